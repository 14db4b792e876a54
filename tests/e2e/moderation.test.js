// An operator keeping order from the chat page, through a real server: the user list's
// operator menu kicks and bans, the removed chatter's page says why and goes offline,
// the others see the warning and the list without that chatter, and a banned chatter's
// next log-in to the room is refused.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { findChromium, launchChromium } from './lib/browser.js';
import { skipUnless } from './lib/needs.js';
import { startServer } from './lib/running-server.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const htmlDir = path.resolve(here, '../../html');
const serverBin = process.env.VELORIN_SERVER_BIN;
const chromiumPath = findChromium();
const skip = skipUnless({ chromiumPath, serverBin, needsServer: true });

describe('moderation from the chat page', { timeout: 120_000 }, () => {
  let server;
  let browser;

  before(async () => {
    if (skip) return;
    server = await startServer({ serverBin, htmlDir });
    browser = await launchChromium(chromiumPath);
  });

  after(async () => {
    await browser?.close().catch(() => {});
    await server?.stop();
  });

  async function openPage() {
    const context = await browser.newContext({ viewport: { width: 1200, height: 760 } });
    const page = await context.newPage();
    page.setDefaultTimeout(10_000);
    const dialogs = [];
    page.on('dialog', (dialog) => { dialogs.push(dialog.message()); dialog.accept().catch(() => {}); });
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    return { context, page, dialogs, errors };
  }

  async function logIn(session, user, room) {
    await session.page.goto(server.base + '/');
    await session.page.fill('#userBox', user);
    await session.page.fill('#passwordBox', '');
    await session.page.fill('#roomBox', room);
    await session.page.click('button[type=submit]');
  }

  async function enter(user, room) {
    const session = await openPage();
    await logIn(session, user, room);
    await session.page.waitForFunction((u) =>
      [...document.querySelectorAll('#userList li.self .uname')].some((n) => n.textContent === u), user);
    return session;
  }

  const listHas = (page, name, present = true) => page.waitForFunction(
    ([n, p]) => [...document.querySelectorAll('#userList li .uname')].some((x) => x.textContent === n) === p,
    [name, present]);
  const noteWith = (page, text) => page.waitForFunction(
    (t) => [...document.querySelectorAll('#log .line .note')].some((n) => n.textContent.includes(t)), text);

  async function fromMenu(page, name, item) {
    await page.click(`#userList li:has(.uname:text-is("${name}"))`, { button: 'right' });
    await page.waitForSelector('#opMenu', { state: 'visible' });
    assert.equal(await page.textContent('#opMenuTitle'), name);
    await page.click(`#opMenu button:text-is("${item}")`);
    await page.waitForSelector('#opMenu', { state: 'hidden' });
    // Kick and ban ask first.
    await page.waitForSelector('#confirmDialog', { state: 'visible' });
    assert.match(await page.textContent('#confirmText'), new RegExp(name));
    await page.click('#confirmOk');
  }

  test('an operator kicks and bans from the user list', { skip }, async () => {
    const room = '管理测试';
    const owner = await enter('房主', room);  // made the room, so operates it
    const black = await enter('小黑', room);
    const white = await enter('小白', room);
    for (const { page } of [owner, black, white]) {
      for (const name of ['房主', '小黑', '小白']) await listHas(page, name);
    }
    await owner.page.waitForFunction(() => document.body.classList.contains('is-op'));

    // A chatter who is no operator gets no menu, where the operator's same click opens it.
    const whiteRow = '#userList li:has(.uname:text-is("小白"))';
    await owner.page.click(whiteRow, { button: 'right' });
    await owner.page.waitForSelector('#opMenu', { state: 'visible' });
    await owner.page.keyboard.press('Escape');
    await black.page.click(whiteRow, { button: 'right' });
    await assert.rejects(black.page.waitForSelector('#opMenu', { state: 'visible', timeout: 1000 }),
      'no menu for a chatter who is no operator');

    await fromMenu(owner.page, '小黑', '踢出房间');
    await noteWith(black.page, '你被管理员 房主 踢出了房间');
    await black.page.waitForSelector('#offlineBanner', { state: 'visible' });
    assert.match(await black.page.textContent('#offlineBanner'), /踢出了房间/);
    assert.equal(await black.page.isDisabled('#sendBtn'), true);
    // Offline, the page no longer shows the room as it was, itself included.
    assert.deepEqual(await black.page.$$eval('#userList li .uname', (n) => n.map((x) => x.textContent)), []);
    for (const list of ['#userList', '#roomList']) assert.match(await black.page.textContent(list), /已离线/);
    for (const { page } of [owner, white]) {
      await noteWith(page, '警告：小黑由于违反了聊天规则，被管理员房主踢出房间!');
      await listHas(page, '小黑', false);
    }

    await fromMenu(owner.page, '小白', '封锁IP并踢出');
    await noteWith(white.page, '封锁了你的IP地址');
    await white.page.waitForSelector('#offlineBanner', { state: 'visible' });
    assert.match(await white.page.textContent('#offlineBanner'), /封锁了你的IP地址/);
    await noteWith(owner.page, '封锁：小白由于违反了聊天规则，IP地址被房主封锁!将不能进入本房间！');
    await listHas(owner.page, '小白', false);

    // Every page here comes from 127.0.0.1, the address just banned from this room.
    const again = await openPage();
    await logIn(again, '小白', room);
    // The refusal ends on the log-in form, with its reason and what was typed.
    await again.page.waitForFunction(() => /你的IP地址被封锁/.test(document.querySelector('#loginMsg')?.textContent || ''));
    assert.equal(await again.page.inputValue('#userBox'), '小白');
    assert.equal(await again.page.inputValue('#roomBox'), room);
    assert.deepEqual(again.dialogs, []);
    assert.deepEqual(await owner.page.$$eval('#userList li .uname', (n) => n.map((x) => x.textContent)), ['房主']);

    for (const session of [owner, black, white, again]) {
      assert.deepEqual(session.errors, []);
      await session.context.close();
    }
    assert.deepEqual(owner.dialogs, []);
  });
});
