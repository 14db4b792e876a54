// Hostile input from one chatter arrives on the other chatter's page, through a real
// server, as text: no script runs (no dialog, the flag the payloads set stays unset, no
// element they name appears) and no field of a push line splits (every field of the
// pushed kind arrives as it was sent). The texts go through every argument a chatter
// controls: /msg's text, color, act, face and whisper, the log-in's name and room, and
// the arguments of the other commands.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { findChromium, launchChromium } from './lib/browser.js';
import { skipUnless } from './lib/needs.js';
import { charWithTrail, decodeGbk, encodeGbk } from './lib/gbk.js';
import { startServer } from './lib/running-server.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const htmlDir = path.resolve(here, '../../html');
const serverBin = process.env.VELORIN_SERVER_BIN;
const chromiumPath = findChromium();
const skip = skipUnless({ chromiumPath, serverBin, needsServer: true });

const gbk = (text) => Array.from(encodeGbk(text));
const ascii = (text) => [...text].map((c) => c.charCodeAt(0));
const backslashTrail = charWithTrail(0x5c);
const barTrail = charWithTrail(0x7c);

// name; text (a string, sent as GBK) or bytes (sent as they are); shown: what the other
// page shows, when not the text itself (null: whatever the browser makes of the bytes).
const PAYLOADS = [
  { name: 'img onerror', text: '<img src=x onerror="top.__ran=1">' },
  { name: 'svg onload', text: '<svg/onload=top.__ran=1>' },
  { name: 'script element', text: '<script>top.__ran=1</script>' },
  { name: 'javascript: link', text: '<a href="javascript:top.__ran=1">go</a>' },
  { name: 'bare javascript: text', text: 'javascript:top.__ran=1' },
  { name: 'entities that spell a tag', text: '&lt;script&gt;top.__ran=1&lt;/script&gt;' },
  { name: 'decimal references', text: '&#60;img src=x onerror=top.__ran=1&#62;', shown: '<img src=x onerror=top.__ran=1>' },
  { name: 'hex references', text: '&#x3C;svg onload=top.__ran=1&#x3E;', shown: '<svg onload=top.__ran=1>' },
  { name: 'a reference without its semicolon', text: '&#60img src=x onerror=top.__ran=1>' },
  { name: 'quote that would end the push string', text: "');top.__ran=1;//" },
  { name: 'the push line\'s own end', text: "')</script><script>top.__ran=1</script>" },
  { name: 'bars', text: 'a|b||c|' },
  { name: 'backslash before a quote', text: "\\');top.__ran=1;//\\" },
  { name: 'trail byte 0x5C before a quote', text: backslashTrail + "');top.__ran=1;//" },
  { name: 'trail byte 0x7C between bars', text: barTrail + '|' + barTrail },
  { name: 'lone lead byte before a quote', bytes: [0x81, ...ascii("');top.__ran=1;//")], shown: "?');top.__ran=1;//" },
  { name: 'lead byte at the end', bytes: [...ascii('ab'), 0x81], shown: 'ab?' },
  { name: 'lead byte with an invalid trail', bytes: [0x81, 0x30, ...ascii('<b>x')], shown: '?0<b>x' },
  { name: 'overlong UTF-8 of < and \'', bytes: [0xc0, 0xbc, 0xc0, 0xa7, ...ascii('x')], shown: decodeGbk(Uint8Array.of(0xc0, 0xbc, 0xc0, 0xa7)) + 'x' },
  { name: 'byte 0xFF', bytes: [0xff, ...ascii("'|<")], shown: null },
];

const bytesOf = (p) => p.bytes ?? gbk(p.text);
const shownOf = (p) => (p.shown !== undefined ? p.shown : p.text);
// The chat page sends blanks in free text as ideographic spaces: the server splits words on blanks.
const asWord = (bytes) => bytes.flatMap((b) => (b === 0x20 ? gbk('\u3000') : [b]));
const asWordText = (text) => (text === null ? null : text.replace(/ /g, '\u3000'));
const percent = (bytes) => bytes.map((b) => '%' + b.toString(16).toUpperCase().padStart(2, '0')).join('');
const form = (fields) => Object.entries(fields).map(([k, v]) => `${k}=${percent(Array.isArray(v) ? v : gbk(v))}`).join('&');

// Names and rooms a chatter logs in with; the entry rules refuse some (a guest name, the first room).
const NAMES = ['javascript:alert(1)', '${top.__ran=1}', backslashTrail + '\\', barTrail + barTrail, '%3Cscript%3E',
  '<img src=x onerror=top.__ran=1>', "o'neil", 'a|b'];
// The room of the pair who exchange everything: the texts a room name may hold, all in one,
// since a new room takes no second stream from one address.
const ROOM = 'javascript:top.__ran=1;${top.__ran=1}' + backslashTrail + '\\' + barTrail + '%3Cb%3E';
const REFUSED_ROOMS = ['<img src=x onerror=alert(1)>', "x');alert(1);//", 'a|b', '&#60;b&#62;'];
const acceptable = (text) => !/[<>&"'|\u0000-\u001f\u007f]/.test(text);

// Commands with an argument other than /msg: the words before the text, whose page shows
// the text (if any), the pushed kind that carries it as one field (count fields, the text
// at `at`), and a post that puts things back afterwards. One row per command word.
const COMMANDS = [
  { word: '/topic', reaches: 'receiver' },
  { word: '/broadcast', reaches: 'receiver' },
  { word: '/invite 乙方', reaches: 'receiver', kind: 'invite', count: 3, at: 2 },
  { word: '/invite', reaches: null },
  { word: '/whois', reaches: 'sender' },
  { word: '/unban', reaches: 'sender' },
  { word: '/kick', reaches: null },
  { word: '/ban', reaches: null },
  { word: '/op', reaches: null },
  { word: '/unop', reaches: null },
  { word: '/setop', reaches: null },
  { word: '/setsysop', reaches: null },
  { word: '/restart', reaches: null },
  { word: '/filter', reaches: null },
  { word: '/unfilter', reaches: null },
  { word: '/filterlist', reaches: null },
  { word: '/list', reaches: null },
  { word: '/channellist', reaches: null },
  // An acceptable name opens a room and moves the sender there: back by a post that names
  // no room (the sender is looked for in every room).
  { word: '/join', reaches: null, restore: { action: '/join ' + ROOM, channel: '' } },
  // Last: a name taken here must not be the target of the rows above.
  { word: '/nick', reaches: null, restore: { action: '/nick 甲方' } },
];

// Records every push message as it comes, before the page's handler reads it.
function recordPushes() {
  window.__pushed = [];
  window.__ran = 0;
  let handler;
  Object.defineProperty(window, 'praseaction', {
    configurable: true,
    get() { return handler; },
    set(fn) {
      handler = function (text) {
        window.__pushed.push(String(text));
        return fn.apply(this, arguments);
      };
    },
  });
}

describe('hostile input in the chat page', { timeout: 240_000 }, () => {
  let server;
  let browser;
  let sender;
  let receiver;

  before(async () => {
    if (skip) return;
    server = await startServer({ serverBin, htmlDir });
    browser = await launchChromium(chromiumPath);
    sender = await enter('甲方', ROOM);  // made the room, so operates it
    receiver = await enter('乙方', ROOM);
    open = [];
  });

  // Every page a test opened is closed when it ends, passed or failed, so that the next
  // test's new room is not refused for the address's open streams.
  let open = [];
  afterEach(async () => {
    for (const s of open) await s.context.close().catch(() => {});
    open = [];
    await new Promise((r) => setTimeout(r, 200));
  });

  after(async () => {
    await browser?.close().catch(() => {});
    await server?.stop();
  });

  async function openPage() {
    const context = await browser.newContext();
    await context.addInitScript(recordPushes);
    const page = await context.newPage();
    page.setDefaultTimeout(10_000);
    const session = { context, page, dialogs: [], errors: [] };
    page.on('dialog', (dialog) => { session.dialogs.push(dialog.message()); dialog.dismiss().catch(() => {}); });
    page.on('pageerror', (error) => session.errors.push(error.message));
    return session;
  }

  // A new room takes no stream from an address with two open: the server may not have
  // seen the last test's pages go yet, so an entry is tried again a few times.
  async function enter(user, room) {
    for (let attempt = 1; ; attempt++) {
      const session = await openPage();
      const { page } = session;
      await page.goto(server.base + '/');
      // As a hostile client would: past the boxes' length limits and the page's own check.
      await page.evaluate(([u, r]) => {
        document.getElementById('userBox').value = u;
        document.getElementById('roomBox').value = r;
        document.getElementById('loginForm').submit();
      }, [user, room]);
      try {
        await page.waitForFunction(() => window.__pushed?.some((m) => m.startsWith('init|')), null, { timeout: 3000 });
      } catch (e) {
        const seen = await page.evaluate(() => document.body.innerText.slice(0, 200)).catch(() => '');
        e.message += ` (page: ${JSON.stringify(seen)}, dialogs: ${JSON.stringify(session.dialogs)})`;
        await session.context.close();
        if (attempt === 5) throw new Error(`${user} could not enter ${room}: ${e.message}`);
        await new Promise((r) => setTimeout(r, 300));
        continue;
      }
      open.push(session);
      session.tag = await page.evaluate(() => window.usertag);
      session.id = await page.evaluate(() => window.userid);
      session.room = await page.textContent('#roomName');
      return session;
    }
  }

  // A form post as the sender's page makes it, with raw bytes where a field holds them.
  // Read to its end: the answer's header comes before the command runs, its close after.
  async function post(session, fields) {
    const body = form({ usertag: session.tag, channel: session.room, ...fields });
    await session.page.evaluate(async (b) => {
      const answer = await fetch('/', { method: 'POST', headers: { 'Content-Type': 'application/x-www-form-urlencoded' }, body: b });
      await answer.arrayBuffer();
    }, body);
  }

  let marks = 0;
  // Every line the server queued before now has reached both pages.
  async function settle(sender, receiver) {
    const mark = `mark${++marks}`;
    await post(sender, { action: `/msg ${mark}` });
    for (const s of [sender, receiver]) {
      await s.page.waitForFunction((m) => window.__pushed.some((x) => x.includes(m)), mark);
    }
  }

  async function assertNothingRan(session) {
    const found = await session.page.evaluate(() => ({
      ran: window.__ran,
      elements: document.querySelectorAll('#log img, #log svg, #log script, #log a, #log [onerror], #log [onload]').length,
    }));
    assert.deepEqual(found, { ran: 0, elements: 0 });
    assert.deepEqual(session.dialogs, []);
    assert.deepEqual(session.errors, []);
  }

  // The pushed message's fields as the page splits them, each decoded as the page decodes text.
  const lastPush = (session, kind) => session.page.evaluate((k) => {
    const decode = (html) => new DOMParser().parseFromString(html, 'text/html').body.textContent;
    const message = [...window.__pushed].reverse().find((m) => m.startsWith(k + '|') && !/mark\d+/.test(m));
    return message ? message.split('|').slice(1).map(decode) : null;
  }, kind);

  test('chat lines and their look', { skip }, async () => {
    // public|from|fromTag|to|toTag|color|act|face|text, toyou|fromTag|from|text|color|act|face|whisper
    const FIELDS = [
      { field: 'text', kind: 'public', at: 7 },
      { field: 'color', kind: 'public', at: 4 },
      { field: 'act', kind: 'public', at: 5 },
      { field: 'face', kind: 'public', at: 6 },
      { field: 'whisper', kind: 'toyou', at: 6 },
    ];
    for (const { field, kind, at } of FIELDS) {
      for (const p of PAYLOADS) {
        const label = `${field}: ${p.name}`;
        const fields = { action: [...gbk('/msg '), ...(field === 'text' ? asWord(bytesOf(p)) : gbk('plain'))] };
        if (field !== 'text') fields[field] = bytesOf(p);
        if (kind === 'toyou') fields.tousertag = receiver.id;
        await post(sender, fields);
        await settle(sender, receiver);
        const got = await lastPush(receiver, kind);
        assert.ok(got, label);
        // Nothing split: exactly the kind's fields (the text is the last, and ends with the time stamp).
        assert.equal(got.length, kind === 'public' ? 8 : 7, `${label}: ${JSON.stringify(got)}`);
        assert.equal(got[kind === 'public' ? 1 : 0], sender.id, label);
        const shown = field === 'text' ? asWordText(shownOf(p)) : shownOf(p);
        const value = field === 'text' ? got[at].replace(/\(\d\d:\d\d:\d\d\)$/, '') : got[at];
        if (shown !== null) assert.equal(value, shown, label);
        if (field === 'text' && shown !== null) {
          const text = await receiver.page.$$eval('#log .line.public .text',
            (n) => n.map((x) => x.textContent).filter((t) => !/^mark\d+$/.test(t)).at(-1));
          assert.equal(text, shown, label);
        }
        await assertNothingRan(receiver);
        await assertNothingRan(sender);
      }
    }
  });

  test('room names', { skip }, async () => {
    for (const s of [sender, receiver]) {
      assert.equal(s.room, ROOM);
      assert.equal((await lastPush(s, 'init'))[4], ROOM);
      await assertNothingRan(s);
    }
    // A refused room name enters the first room, which takes many streams from one address.
    for (const room of REFUSED_ROOMS) {
      const other = await enter('路人', room);
      assert.equal(other.room, '大厅', room);
      await assertNothingRan(other);
      await other.context.close();
      open = [];
    }
  });

  test('log-in names', { skip }, async () => {
    for (const name of NAMES) {
      const other = await enter(name, ROOM);
      await settle(sender, receiver);
      const listed = await receiver.page.$$eval('#userList li .uname', (n) => n.map((x) => x.textContent));
      // A refused name enters as a guest.
      if (acceptable(name)) assert.ok(listed.includes(name), `${name}: ${JSON.stringify(listed)}`);
      else assert.ok(!listed.includes(name) && listed.every((x) => !x.includes('|')), `${name}: ${JSON.stringify(listed)}`);
      const added = await lastPush(receiver, 'adduser');
      assert.equal(added.length, 5, `${name}: ${JSON.stringify(added)}`);
      assert.equal(added[1], other.id, name);
      if (acceptable(name)) assert.equal(added[0], name);
      await assertNothingRan(receiver);
      await assertNothingRan(other);
      await other.context.close();
      open = [];
    }
  });

  test('the arguments of every other command', { skip }, async () => {
    for (const { word, reaches, kind, count, at, restore } of COMMANDS) {
      for (const p of PAYLOADS) {
        const label = `${word}: ${p.name}`;
        const page = reaches === 'sender' ? sender.page : receiver.page;
        const linesBefore = await page.$$eval('#log .line', (n) => n.length);
        await post(sender, { action: [...gbk(word + ' '), ...asWord(bytesOf(p))] });
        if (restore) await post(sender, restore);
        await settle(sender, receiver);
        const shown = asWordText(shownOf(p));
        if (reaches && shown !== null) {
          const added = await page.$$eval('#log .line', (n, from) => n.slice(from).map((x) => x.textContent).join('\n'), linesBefore);
          assert.ok(added.includes(shown), `${label}: ${JSON.stringify(shown)} not in ${JSON.stringify(added)}`);
        }
        if (kind && shown !== null) {
          const got = await lastPush(receiver, kind);
          assert.equal(got?.length, count, `${label}: ${JSON.stringify(got)}`);
          assert.equal(got[at], shown, label);
        }
        await assertNothingRan(receiver);
        await assertNothingRan(sender);
      }
    }
    // Both are still there: no argument named either of them.
    const listed = await receiver.page.$$eval('#userList li .uname', (n) => n.map((x) => x.textContent));
    assert.ok(listed.includes('甲方') && listed.includes('乙方'), JSON.stringify(listed));
    for (const s of [sender, receiver]) assert.equal(await s.page.textContent('#roomName'), ROOM);
  });
});
