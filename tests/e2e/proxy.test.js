// Chromium through Debian's nginx, configured by the shipped dist/nginx.conf with a
// self-signed certificate, in front of the server binary: log in over HTTPS, chat with a
// second page, and the address the server holds for each chatter is the browser's.
// Both pages reach nginx from 127.0.0.1, so each plays a browser behind a proxy of its
// own that names it in X-Forwarded-For; the server believes 127.0.0.1 only.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { findChromium, launchChromium } from './lib/browser.js';
import { findNginx, startNginx } from './lib/nginx-front.js';
import { skipUnless } from './lib/needs.js';
import { startServer } from './lib/running-server.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const htmlDir = path.resolve(here, '../../html');
const shippedConf = path.resolve(here, '../../dist/nginx.conf');
const serverBin = process.env.VELORIN_SERVER_BIN;
const chromiumPath = findChromium();
const nginxBin = findNginx();
const skip = skipUnless({ chromiumPath, serverBin, needsServer: true,
  otherMissing: nginxBin ? null : 'no nginx in /usr/sbin or /usr/bin' });

describe('chatting through nginx with TLS', { timeout: 120_000 }, () => {
  let server;
  let front;
  let browser;

  before(async () => {
    if (skip) return;
    server = await startServer({ serverBin, htmlDir, args: ['--trusted-proxy', '127.0.0.1'] });
    front = await startNginx({ shippedConf, listenPort: server.listenPort, nginxBin });
    browser = await launchChromium(chromiumPath);
  });

  after(async () => {
    await browser?.close().catch(() => {});
    await front?.stop();
    await server?.stop();
  });

  async function enter(user, room, address) {
    const context = await browser.newContext({
      viewport: { width: 1200, height: 760 },
      ignoreHTTPSErrors: true,  // the certificate is the test's own
      extraHTTPHeaders: { 'X-Forwarded-For': address },
    });
    const page = await context.newPage();
    page.setDefaultTimeout(10_000);
    const dialogs = [];
    page.on('dialog', (dialog) => { dialogs.push(dialog.message()); dialog.accept().catch(() => {}); });
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    await page.goto(front.base + '/');
    assert.ok(page.url().startsWith('https://'), page.url());
    await page.fill('#userBox', user);
    await page.fill('#passwordBox', '');
    await page.fill('#roomBox', room);
    await page.click('button[type=submit]');
    await page.waitForFunction((u) =>
      [...document.querySelectorAll('#userList li.self .uname')].some((n) => n.textContent === u), user);
    return { context, page, dialogs, errors };
  }

  const say = async (page, text) => {
    await page.fill('#textBox', text);
    await page.press('#textBox', 'Enter');
  };
  const logHas = (page, text) => page.waitForFunction((t) => document.querySelector('#log').textContent.includes(t), text);

  test('log in, chat, /whois and ban through the proxy', { skip }, async () => {
    const room = '代理测试';
    const owner = await enter('房主', room, '203.0.113.7');  // made the room, so operates it
    const guest = await enter('访客', room, '198.51.100.1, 203.0.113.8');

    await say(guest.page, '经过代理的问候');
    await logHas(owner.page, '经过代理的问候');

    // The operator sees the whole address: the guest's browser's, not nginx's.
    await say(owner.page, '/whois 访客');
    await logHas(owner.page, 'IP 203.0.113.8');
    await mkdir(path.join(here, '../../test-artifacts'), { recursive: true });
    await owner.page.screenshot({ path: path.join(here, '../../test-artifacts', 'through-nginx.png') });
    await say(guest.page, '/whois 房主');
    await logHas(guest.page, 'IP 203.0.113.*');

    // A ban of that address keeps out that browser, not everyone behind nginx.
    await say(owner.page, '/ban 访客');
    await logHas(guest.page, '封锁了你的IP地址');
    const again = await enter('别人', room, '203.0.113.9');
    const banned = await browser.newContext({ ignoreHTTPSErrors: true, extraHTTPHeaders: { 'X-Forwarded-For': '203.0.113.8' } });
    const bannedPage = await banned.newPage();
    const bannedDialogs = [];
    bannedPage.on('dialog', (dialog) => { bannedDialogs.push(dialog.message()); dialog.accept().catch(() => {}); });
    await bannedPage.goto(front.base + '/');
    await bannedPage.fill('#userBox', '访客二');
    await bannedPage.fill('#roomBox', room);
    await bannedPage.click('button[type=submit]');
    // The refusal ends on the log-in form with its reason, not in a box.
    await bannedPage.waitForFunction(() => /你的IP地址被封锁/.test(document.querySelector('#loginMsg')?.textContent || ''),
      null, { timeout: 10_000 });
    assert.deepEqual(bannedDialogs, []);

    for (const session of [owner, guest, again]) {
      assert.deepEqual(session.errors, []);
      await session.context.close();
    }
    await banned.close();
    assert.equal(await front.errors().then((log) => /\[(error|crit|alert|emerg)\]/.test(log) ? log : ''), '');
  });
});
