// Real browsers chatting through a real server: the server binary from
// VELORIN_SERVER_BIN runs in a temporary program folder on free loopback ports, and
// headless Chromium pages log in through the shipped pages.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { findChromium, launchChromium } from './lib/browser.js';
import { skipUnless } from './lib/needs.js';
import { startServer } from './lib/running-server.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const repoRoot = path.resolve(here, '../..');
const serverBin = process.env.VELORIN_SERVER_BIN;
const chromiumPath = findChromium();
const skip = skipUnless({ chromiumPath, serverBin, needsServer: true });

describe('chat through a running server', { timeout: 180_000 }, () => {
  let server;
  let browser;
  let base;
  const dialogs = [];

  before(async () => {
    if (skip) return;
    // A closed tab is a dropped event stream; without a grace its chatter leaves at once,
    // and these tests watch chatters leave.
    server = await startServer({ serverBin, htmlDir: path.join(repoRoot, 'html'), args: ['--resume-grace', '0'] });
    base = server.base;
    browser = await launchChromium(chromiumPath);
  });

  after(async () => {
    await browser?.close().catch(() => {});
    await server?.stop();
  });

  // A failure carries what the server printed, which usually says why.
  function withServerLog(body) {
    return async () => {
      try {
        await body();
      } catch (error) {
        error.message += `\n--- server ${server.exited() ? 'ended ' + JSON.stringify(server.exited()) : 'running'}; stderr:\n${server.log().slice(-4000)}`;
        throw error;
      }
    };
  }

  async function newPage() {
    const context = await browser.newContext({ viewport: { width: 1200, height: 760 } });
    const page = await context.newPage();
    page.setDefaultTimeout(10_000);
    page.on('dialog', (dialog) => { dialogs.push(dialog.message()); dialog.accept().catch(() => {}); });
    return { context, page };
  }

  // Logs in through the log-in page and waits for the room's first messages.
  async function enter(user, room, { password = '', sex = '' } = {}) {
    const session = await newPage();
    const { page } = session;
    await page.goto(base + '/');
    await page.fill('#userBox', user);
    await page.fill('#passwordBox', password);
    await page.fill('#roomBox', room);
    await page.check(`input[name=sex][value="${sex}"]`);
    await page.click('button[type=submit]');
    await page.waitForFunction(([u, r]) => document.querySelector('#roomName')?.textContent === r
      && document.querySelector('#myName')?.textContent === u
      && [...document.querySelectorAll('#userList li.self .uname')].some((n) => n.textContent === u), [user, room]);
    session.tag = await page.evaluate(() => window.usertag);
    session.id = await page.evaluate(() => window.userid);
    return session;
  }

  const namesIn = (page) => page.$$eval('#userList li .uname', (n) => n.map((x) => x.textContent));
  const listHas = (page, name, present = true, timeout = 10_000) => page.waitForFunction(
    ([n, p]) => [...document.querySelectorAll('#userList li .uname')].some((x) => x.textContent === n) === p,
    [name, present], { timeout });

  async function say(page, text, { to = '', whisper = false } = {}) {
    await page.selectOption('#toSel', to);
    if (whisper) await page.check('#whisperBox');
    else await page.uncheck('#whisperBox');
    await page.fill('#textBox', text);
    await page.press('#textBox', 'Enter');
  }

  const lineWith = (page, text, cls, timeout) => page.waitForFunction(([t, c]) =>
    [...document.querySelectorAll(`#log .line.${c} .text`)].some((n) => n.textContent === t), [text, cls], { timeout });

  test('chatters see each other, talk, whisper, and leave', { skip }, withServerLog(async () => {
    const room = '测试房间';
    const ming = await enter('小明', room, { sex: '男' });
    const hong = await enter('小红', room, { sex: '女' });
    const gang = await enter('小刚', room);
    for (const { page } of [ming, hong, gang]) {
      for (const name of ['小明', '小红', '小刚']) await listHas(page, name);
    }
    assert.deepEqual(await namesIn(ming.page), ['小明', '小红', '小刚']);

    // Markup typed by a chatter is shown as typed, never run or rendered.
    const line = `你好"世界"'引号'<b>粗体</b>&amp;\\`;
    await say(ming.page, line);
    await lineWith(hong.page, line, 'public');
    const shown = await hong.page.$eval('#log .line.public:last-child', (n) => ({
      bold: n.querySelectorAll('.text b').length,
      time: n.querySelector('.time')?.textContent,
      text: n.textContent,
    }));
    assert.equal(shown.bold, 0);
    assert.match(shown.time, /^\(\d{1,2}:\d{2}:\d{2}\)$/);
    assert.match(shown.text, /小明对大家说：/);
    await lineWith(ming.page, line, 'public.mine');

    const secret = '悄悄话只给小红';
    await say(ming.page, secret, { to: hong.id, whisper: true });
    await lineWith(hong.page, secret, 'whisper', 5000);
    await lineWith(ming.page, secret, 'whisper.mine', 5000);
    // A later line to all that reaches 小刚 shows the whisper had its chance and passed him by.
    await say(ming.page, '标记');
    await lineWith(gang.page, '标记', 'public', 5000);
    assert.ok(!(await gang.page.textContent('#log')).includes(secret));

    await hong.context.close();
    await listHas(ming.page, '小红', false);
    await listHas(gang.page, '小红', false);
    assert.deepEqual(await namesIn(ming.page), ['小明', '小刚']);

    await mkdir(path.join(repoRoot, 'test-artifacts'), { recursive: true });
    await ming.page.screenshot({ path: path.join(repoRoot, 'test-artifacts', 'chat.png') });
    await ming.context.close();
    await gang.context.close();
    assert.deepEqual(dialogs, []);
  }));

  test('a user registered on the registration page logs in verified', { skip }, withServerLog(async () => {
    const { context, page } = await newPage();
    await page.goto(base + '/register.htm');
    await page.fill('#nameBox', '阿丽');
    await page.fill('#passwordBox', 'pw1234');
    await page.fill('#confirmBox', 'pw1234');
    const from = dialogs.length;
    await page.click('button[type=submit]');
    await page.waitForSelector('#loginForm');
    assert.deepEqual(dialogs.slice(from), ['成功注册用户：阿丽！']);
    await context.close();

    const li = await enter('阿丽', '注册房间', { password: 'pw1234' });
    assert.match(await li.page.textContent('#myBadges'), /注册用户/);
    await li.context.close();
  }));
});
