// What the log-in and registration pages share: their form posted as a GBK form post
// would be, and an error page's reason read without running it. Plain ASCII: the pages'
// own texts stay in the pages.
(function () {
  'use strict';

  // The link parser encodes a query in the page's charset: a character GBK lacks comes
  // out as "&#...;", anything else as its GBK bytes.
  function queryOf(ch) {
    var link = document.createElement('a');
    link.href = '/?' + ch;
    return link.search.substring(1);
  }

  // Each character, a surrogate pair taken whole.
  function eachChar(text, visit) {
    for (var i = 0; i < text.length; i++) {
      var ch = text.charAt(i);
      var code = text.charCodeAt(i);
      if (code >= 0xd800 && code <= 0xdbff && i + 1 < text.length) ch += text.charAt(++i);
      visit(ch, code);
    }
  }

  // Characters a GBK page cannot send arrive as "&#...;" and the text is lost.
  function notInGbk(text) {
    var out = '';
    eachChar(text, function (ch) {
      if (queryOf(ch).indexOf('%26%23') >= 0) out += ch;
    });
    return out;
  }

  function formEncode(text) {
    var out = '';
    eachChar(text, function (ch, code) {
      if (ch === ' ') {
        out += '+';
      } else if (/[*\-._0-9A-Za-z]/.test(ch)) {
        out += ch;
      } else if (code < 0x80) {
        out += '%' + (code < 16 ? '0' : '') + code.toString(16).toUpperCase();
      } else {
        out += queryOf(ch);
      }
    });
    return out;
  }

  // The named fields in the order a form post sends them.
  function formBody(form) {
    var fields = [];
    for (var i = 0; i < form.elements.length; i++) {
      var box = form.elements[i];
      if (!box.name || box.disabled || ((box.type === 'radio' || box.type === 'checkbox') && !box.checked)) continue;
      fields.push(formEncode(box.name) + '=' + formEncode(box.value));
    }
    return fields.join('&');
  }

  // The form's post, its answer decoded as the server writes it.
  function post(form) {
    return fetch(form.getAttribute('action'), {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: formBody(form),
      credentials: 'same-origin',
      cache: 'no-store'
    }).then(function (response) {
      return response.arrayBuffer();
    }).then(function (bytes) {
      return new TextDecoder('gbk').decode(bytes);
    });
  }

  function jsUnescape(text) {
    return text.replace(/\\(x[0-9a-fA-F]{2}|u[0-9a-fA-F]{4}|[\s\S])/g, function (all, code) {
      if (code.length > 1) return String.fromCharCode(parseInt(code.substring(1), 16));
      return { n: '\n', r: '\r', t: '\t' }[code] || code;
    });
  }

  // An error page alerts its reason from a script, or holds it as text in its paragraph's
  // cell (a list in it closes the paragraph); the script's own words are no reason.
  function reasonOf(answer, fallback) {
    var alertText = /alert\("((?:[^"\\]|\\.)*)"\)/.exec(answer);
    var reason = alertText ? jsUnescape(alertText[1]) : '';
    if (!reason) {
      var paragraph = new DOMParser().parseFromString(answer, 'text/html').querySelector('p');
      var cell = paragraph && paragraph.parentNode;
      if (cell) {
        var scripts = cell.querySelectorAll('script');
        for (var i = 0; i < scripts.length; i++) scripts[i].parentNode.removeChild(scripts[i]);
        reason = cell.textContent;
      }
    }
    reason = reason.replace(/\s+/g, ' ').replace(/^\s+|\s+$/g, '');
    return reason || fallback;
  }

  window.velorinForm = { notInGbk: notInGbk, formEncode: formEncode, formBody: formBody, post: post, reasonOf: reasonOf };
})();
