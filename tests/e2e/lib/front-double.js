// A stand-in for the listen port, enough to load the shipped pages in a browser without
// the server: it serves the template folder as the server types it, records every
// request's raw bytes, answers a log-in with the chat page and its variable block, and
// keeps push streams open for the test to write push lines into.
import http from 'node:http';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { encodeGbk, parseForm, percentDecode, pushLine, rawForm } from './gbk.js';

const TYPES = {
  css: 'text/css', htm: 'Text/html', html: 'Text/html', jpg: 'image/jpeg', jpeg: 'image/jpeg',
  gif: 'image/gif', ico: 'image/x-icon', bmp: 'image/bmp', js: 'application/x-javascript',
  avi: 'video/x-msvideo', wav: 'audio/wav',
};

export const MARKER = '//[*initinfo]';

const STREAM_HEAD = '<html><head>\r<meta http-equiv="content-type" content="text/html; charset=gb2312">\r'
  + '<title>stream</title></head><body bgcolor="#eeeeee">\r<!--stream-->\r';

export function contentTypeOf(name) {
  const dot = name.indexOf('.');
  return TYPES[dot < 0 ? '' : name.slice(dot + 1)] || 'application/x-msdownload';
}

// A byte text (latin1 string) written as the contents of a JavaScript string literal,
// walking whole GBK characters.
function jsLiteralBytes(bytes) {
  let out = '';
  for (let i = 0; i < bytes.length; i++) {
    const b = bytes[i];
    if (b >= 0x81 && b <= 0xfe && i + 1 < bytes.length) {
      out += String.fromCharCode(b, bytes[++i]);
      continue;
    }
    const ch = String.fromCharCode(b);
    if (ch === '\\') out += '\\\\';
    else if (ch === '"') out += '\\"';
    else if (ch === '\r') out += '\\r';
    else if (ch === '\n') out += '\\n';
    else if (ch === '<') out += '\\x3C';
    else out += ch;
  }
  return out;
}

// The chat page as the log-in answers it: lines ended by CR, the marker replaced.
export async function filledChatPage(htmlDir, rawParams, { usertag, userid, port = 8010 }) {
  const page = (await readFile(path.join(htmlDir, 'index.htm'))).toString('latin1');
  const lines = page.split(/\r?\n/);
  if (lines[lines.length - 1] === '') lines.pop();
  const template = lines.map((l) => l + '\r').join('');
  const value = (name) => jsLiteralBytes(percentDecode(rawParams.get(name) || ''));
  const block = `var usertag="${usertag}";\r`
    + `var user="${value('user')}";\r`
    // The server checks the password at /login and never writes it into the page.
    + 'var password="";\r'
    + `var channel="${value('channel')}";\r`
    + `var sex="${value('sex')}";\r\r`
    + `var port="${port}";\r`
    + `var userid="${userid}";\r`;
  return Buffer.from(template.split(MARKER).join(block), 'latin1');
}

// A page body the way the server wraps its answers; no charset of its own.
export function answerPage(message) {
  return Buffer.concat([
    Buffer.from('\r\n<HTML><HEAD><TITLE>answer</TITLE></HEAD><BODY><P>\r'),
    Buffer.isBuffer(message) ? message : encodeGbk(message),
    Buffer.from('</P></BODY></HTML>'),
  ]);
}

export async function startFrontDouble({ htmlDir }) {
  const requests = [];
  const streams = [];
  const waiters = [];
  let tagSeq = 0;

  const front = {
    requests,
    streams,
    // Set by a test: params Map -> answer body (Buffer, or a promise of one), or
    // undefined for the default answer.
    answer: null,
    rooms: '',
    url: '',

    push(message, stream = streams[streams.length - 1]) {
      stream.res.write(pushLine(message));
    },
    endStreams() {
      for (const s of streams) s.res.end();
    },
    // Resolves with the first recorded request (from `from` on) that the test accepts.
    waitForRequest(accept, { from = 0, timeout = 15000 } = {}) {
      return new Promise((resolve, reject) => {
        const check = () => {
          for (let i = from; i < requests.length; i++) if (accept(requests[i])) return requests[i];
          return null;
        };
        const found = check();
        if (found) return resolve(found);
        const waiter = { check, resolve, reject };
        waiter.timer = setTimeout(() => {
          waiters.splice(waiters.indexOf(waiter), 1);
          reject(new Error('no matching request within ' + timeout + ' ms'));
        }, timeout);
        waiters.push(waiter);
      });
    },
    close() {
      for (const s of streams) s.res.destroy();
      return new Promise((resolve) => server.close(resolve));
    },
  };

  function record(entry) {
    requests.push(entry);
    for (const waiter of waiters.slice()) {
      const found = waiter.check();
      if (found) {
        clearTimeout(waiter.timer);
        waiters.splice(waiters.indexOf(waiter), 1);
        waiter.resolve(found);
      }
    }
  }

  async function answerFile(res, name) {
    const file = name || 'login.htm';
    try {
      const body = await readFile(path.join(htmlDir, path.basename(file)));
      res.writeHead(200, { 'Content-Type': contentTypeOf(file), 'Content-Length': body.length, Connection: 'close' });
      res.end(body);
    } catch {
      res.writeHead(200, { 'Content-Type': 'text/html', Connection: 'close' });
      res.end(answerPage('missing file: ' + file));
    }
  }

  async function answerAction(req, res, rawText) {
    const raw = rawForm(rawText);
    const params = parseForm(rawText);
    const action = params.get('action') || '';
    const custom = front.answer && await front.answer(params);
    if (custom) {
      res.writeHead(200, { Connection: 'close' });
      res.end(custom);
    } else if (action === '/login') {
      const seq = String(++tagSeq);
      const usertag = 'tag' + seq.padStart(29, 'b');
      // Other chatters see a public id in the tag's place; the page finds itself by it.
      const userid = 'pid' + seq.padStart(29, 'c');
      const page = await filledChatPage(htmlDir, raw, { usertag, userid });
      res.writeHead(200, { 'Content-Type': 'text/html', Connection: 'close' });
      res.end(page);
    } else if (action === '/channellist') {
      res.writeHead(200, { 'Content-Type': 'text/html', Connection: 'close' });
      res.end(answerPage(`<script language="javascript">parent.listchannel('${front.rooms}');</script>`));
    } else {
      res.writeHead(200, { Connection: 'close' });
      res.end();
    }
  }

  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const url = new URL(req.url, 'http://front');
      const body = Buffer.concat(chunks).toString('latin1');
      const query = url.search.slice(1);
      const entry = { method: req.method, path: url.pathname, query, body, params: parseForm(req.method === 'POST' ? body : query) };
      record(entry);
      // A front without event streams: the chat page falls back to the push stream.
      if (req.method === 'GET' && url.pathname === '/events') {
        res.writeHead(404, { Connection: 'close' });
        res.end();
        return;
      }
      if (req.method === 'GET' && url.pathname === '/push') {
        res.writeHead(200, { 'Content-Type': 'Text/html' });
        res.write(STREAM_HEAD);
        streams.push({ res, params: entry.params, query });
        return;
      }
      const done = req.method === 'GET' && !query ? answerFile(res, decodeURIComponent(url.pathname.slice(1)))
        : answerAction(req, res, req.method === 'POST' ? body : query);
      done.catch((e) => { res.destroy(e); });
    });
  });

  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  front.url = `http://127.0.0.1:${server.address().port}`;
  return front;
}
