// GBK bytes for the tests: the browser sends and expects them, Node only decodes them.
const decoder = new TextDecoder('gbk');

let table = null;

// Code point -> two GBK bytes, built once from the decoder.
function encodeTable() {
  if (table) return table;
  table = new Map();
  for (let lead = 0x81; lead <= 0xfe; lead++) {
    for (let trail = 0x40; trail <= 0xfe; trail++) {
      if (trail === 0x7f) continue;
      const text = decoder.decode(Uint8Array.of(lead, trail));
      if (text.length !== 1 || text === '\ufffd') continue;
      if (!table.has(text)) table.set(text, [lead, trail]);
    }
  }
  return table;
}

export function encodeGbk(text) {
  const map = encodeTable();
  const bytes = [];
  for (const ch of text) {
    const code = ch.codePointAt(0);
    if (code < 0x80) {
      bytes.push(code);
      continue;
    }
    const pair = map.get(ch);
    if (!pair) throw new Error(`no GBK form for U+${code.toString(16)}`);
    bytes.push(pair[0], pair[1]);
  }
  return Buffer.from(bytes);
}

export function decodeGbk(bytes) {
  return decoder.decode(bytes);
}

// A character whose GBK trail byte is the given ASCII byte (for example a backslash).
export function charWithTrail(byte) {
  for (const [ch, pair] of encodeTable()) {
    if (pair[1] === byte && /\p{Script=Han}/u.test(ch)) return ch;
  }
  throw new Error(`no Han character with trail byte ${byte}`);
}

// Form URL encoding of GBK bytes, as a browser writes a form in a GBK page.
export function formEncode(text) {
  let out = '';
  for (const byte of encodeGbk(text)) {
    const ch = String.fromCharCode(byte);
    if (byte === 0x20) out += '+';
    else if (/[*\-._0-9A-Za-z]/.test(ch)) out += ch;
    else out += '%' + byte.toString(16).toUpperCase().padStart(2, '0');
  }
  return out;
}

// Bytes of one form value ("+" a blank, %XX a byte).
export function percentDecode(value) {
  const bytes = [];
  for (let i = 0; i < value.length; i++) {
    const ch = value[i];
    if (ch === '+') bytes.push(0x20);
    else if (ch === '%' && /^[0-9a-fA-F]{2}$/.test(value.slice(i + 1, i + 3))) {
      bytes.push(parseInt(value.slice(i + 1, i + 3), 16));
      i += 2;
    } else bytes.push(ch.charCodeAt(0));
  }
  return Buffer.from(bytes);
}

// name=value&... as a Map of the raw, still encoded values (first occurrence wins).
export function rawForm(text) {
  const pairs = new Map();
  for (const pair of text.split('&')) {
    if (!pair) continue;
    const at = pair.indexOf('=');
    const name = at < 0 ? pair : pair.slice(0, at);
    if (!pairs.has(name)) pairs.set(name, at < 0 ? '' : pair.slice(at + 1));
  }
  return pairs;
}

// name=value&... with GBK values, as a Map of decoded texts.
export function parseForm(text) {
  const params = new Map();
  for (const [name, value] of rawForm(text)) params.set(name, decodeGbk(percentDecode(value)));
  return params;
}

// The push line of a message, framed as the server frames it: escapes on whole GBK
// characters, so a trail byte equal to a backslash or quote stays as it is.
export function pushLine(message) {
  const bytes = encodeGbk(message);
  const out = [];
  const ascii = (s) => { for (const c of s) out.push(c.charCodeAt(0)); };
  ascii('<script language="javascript">top.praseaction(\'');
  for (let i = 0; i < bytes.length; i++) {
    const b = bytes[i];
    if (b >= 0x81 && b <= 0xfe && i + 1 < bytes.length) {
      out.push(b, bytes[++i]);
      continue;
    }
    if (b === 0x5c) ascii('\\\\');
    else if (b === 0x27) ascii("\\'");
    else if (b === 0x0d) ascii('\\r');
    else if (b === 0x0a) ascii('\\n');
    else if (b === 0x3c) ascii('\\x3C');
    else out.push(b);
  }
  ascii("')</script>\r");
  return Buffer.from(out);
}
