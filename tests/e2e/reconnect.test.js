// A chat page whose event stream is cut comes back by itself without losing or doubling a
// line, and a page whose server started anew goes back to the log-in form, filled in.
// The browsers reach the server through a relay that can cut their event streams.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { findChromium, launchChromium } from './lib/browser.js';
import { startCuttingProxy } from './lib/cutting-proxy.js';
import { skipUnless } from './lib/needs.js';
import { startServer } from './lib/running-server.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const htmlDir = path.resolve(here, '../../html');
const artifacts = path.resolve(here, '../../test-artifacts');
const serverBin = process.env.VELORIN_SERVER_BIN;
const chromiumPath = findChromium();
const skip = skipUnless({ chromiumPath, serverBin, needsServer: true });

const PASSWORD = 'willow42';
const ROOM = '长谈';

describe('a dropped connection', { timeout: 120_000 }, () => {
  let server;
  let proxy;
  let browser;
  const contexts = [];

  before(async () => {
    if (skip) return;
    await mkdir(artifacts, { recursive: true });
    server = await startServer({
      serverBin,
      htmlDir,
      args: ['--resume-grace', '10'],
      prepare: async (shell) => {
        await shell(['user', 'add', '阿柳'], PASSWORD + '\n');
        // Every browser here comes from 127.0.0.1.
        await shell(['room', 'add', ROOM, '--topic', '断了也接得上']);
        await shell(['room', 'set', ROOM, 'MoreIpInto', '1']);
      },
    });
    proxy = await startCuttingProxy(server.listenPort);
    browser = await launchChromium(chromiumPath);
  });

  after(async () => {
    for (const c of contexts) await c.close().catch(() => {});
    await browser?.close().catch(() => {});
    await proxy?.close();
    await server?.stop();
  });

  async function enter(user, password = '', viewport = { width: 1280, height: 800 }) {
    const context = await browser.newContext({ viewport, hasTouch: viewport.width < 720 });
    contexts.push(context);
    const page = await context.newPage();
    page.setDefaultTimeout(10_000);
    const session = { context, page, errors: [] };
    page.on('pageerror', (error) => session.errors.push(error.message));
    page.on('dialog', (dialog) => { session.errors.push('dialog: ' + dialog.message()); dialog.dismiss().catch(() => {}); });
    await page.goto(proxy.base + '/');
    await page.fill('#userBox', user);
    await page.fill('#passwordBox', password);
    await page.fill('#roomBox', ROOM);
    await page.click('button[type=submit]');
    await page.waitForFunction((u) => document.querySelector('#userList li.self .uname')?.textContent === u, user);
    return session;
  }

  async function say(session, text) {
    await session.page.fill('#textBox', text);
    await session.page.press('#textBox', 'Enter');
  }

  const linesWith = (page, text) => page.$$eval('#log .line .text', (n, t) => n.filter((x) => x.textContent === t).length, text);
  const untilLine = (page, text) => page.waitForFunction(
    (t) => [...document.querySelectorAll('#log .line .text')].some((x) => x.textContent === t), text);

  test('a cut stream shows the banner, comes back within 3 s, and every line arrives once', { skip }, async () => {
    const reader = await enter('阿读', '', { width: 390, height: 844 });
    const writer = await enter('阿写');
    await say(writer, '切断之前');
    await untilLine(reader.page, '切断之前');
    await reader.page.fill('#textBox', '写了一半的');

    assert.equal(proxy.cutEventStreams() >= 1, true, 'the reader has an event stream to cut');
    const cutAt = Date.now();
    await reader.page.waitForSelector('#reconnectBanner', { state: 'visible', timeout: 2000 });
    await reader.page.screenshot({ path: path.join(artifacts, 'reconnect-banner.png') });
    const meanwhile = ['断开时第一句', '断开时第二句', '断开时第三句'];
    for (const text of meanwhile) await say(writer, text);

    await reader.page.waitForSelector('#reconnectBanner', { state: 'hidden', timeout: 3000 });
    assert.ok(Date.now() - cutAt <= 3000, `back within 3 s: ${Date.now() - cutAt} ms`);
    await say(writer, '接上之后');
    await untilLine(reader.page, '接上之后');
    for (const text of ['切断之前', ...meanwhile, '接上之后']) {
      assert.equal(await linesWith(reader.page, text), 1, `${text} exactly once`);
    }
    assert.equal(await reader.page.inputValue('#textBox'), '写了一半的', 'half-typed text kept');
    assert.equal(await reader.page.isVisible('#offlineBanner'), false);

    // The room heard nothing: no departure, no second entry.
    const writerLog = await writer.page.textContent('#log');
    assert.doesNotMatch(writerLog, /阿读 (离开|进入)了房间/);
    for (const s of [reader, writer]) assert.deepEqual(s.errors, []);
    for (const s of [reader, writer]) await s.context.close();
  });

  test('after a restart of the server the page is back on the log-in form, filled in', { skip }, async () => {
    const willow = await enter('阿柳', PASSWORD);
    await server.restart();
    await willow.page.waitForFunction(() => /已经重新启动：请重新登录/.test(document.querySelector('#loginMsg')?.textContent || ''),
      null, { timeout: 15_000 });
    assert.equal(await willow.page.inputValue('#userBox'), '阿柳');
    assert.equal(await willow.page.inputValue('#roomBox'), ROOM);
    assert.equal(await willow.page.inputValue('#passwordBox'), '', 'a registered user types the password again');
    assert.deepEqual(willow.errors, []);
  });
});
