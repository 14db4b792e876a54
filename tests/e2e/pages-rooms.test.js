// What the chat page's room, rename and chatter controls send, against a stand-in for
// the listen port.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { findChromium, launchChromium } from './lib/browser.js';
import { skipUnless } from './lib/needs.js';
import { startFrontDouble } from './lib/front-double.js';
import { formEncode } from './lib/gbk.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const htmlDir = path.resolve(here, '../../html');
const chromiumPath = findChromium();

describe('room and name controls in chromium', { skip: skipUnless({ chromiumPath }) }, () => {
  let browser;
  let front;

  before(async () => {
    front = await startFrontDouble({ htmlDir });
    browser = await launchChromium(chromiumPath);
  });

  after(async () => {
    await browser?.close();
    await front?.close();
  });

  test('the controls post the commands as GBK, and names that cannot be sent stay on the page', async () => {
    front.rooms = '大厅|2||花园|1||';
    const context = await browser.newContext();
    const page = await context.newPage();
    page.setDefaultTimeout(15000);
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    await page.goto(front.url + '/');
    await page.fill('#userBox', '小中');
    await page.fill('#roomBox', '大厅');
    const from = front.requests.length;
    await page.click('button[type=submit]');
    await front.waitForRequest((r) => r.path === '/push', { from });
    const me = await page.evaluate(() => window.usertag);
    const other = 'c'.repeat(32);
    await page.evaluate(([t1, t2]) => {
      window.praseaction('init|小中|no|no|127.0.0.1|大厅|主题');
      window.praseaction(`showuserlist|小中|${t1}|none|no|no|小红|${t2}|女|no|no`);
    }, [me, other]);
    // Every entry fetches the room list.
    await page.waitForFunction(() => document.querySelectorAll('#roomList li[data-room]').length === 2);

    const sent = async (what, act, expect) => {
      const mark = front.requests.length;
      await act();
      const isIt = (r) => r.method === 'POST' && r.params.get('action') !== '/channellist';
      const request = await front.waitForRequest(isIt, { from: mark });
      for (const [name, value] of Object.entries(expect)) assert.equal(request.params.get(name), value, `${what}: ${name}`);
      assert.equal(request.params.get('usertag'), me, what);
      return request;
    };

    const nick = await sent('rename with a password', async () => {
      await page.click('button[data-dialog="nick"]');
      await page.fill('#nickNameBox', '注册名');
      await page.fill('#nickPasswordBox', 'p&w');
      await page.click('#nickOk');
    }, { action: '/nick 注册名 p&w' });
    assert.ok(nick.body.includes('action=' + formEncode('/nick 注册名 p&w')), nick.body);
    assert.equal(await page.isVisible('#nickDialog'), false);

    await sent('rename without a password', async () => {
      await page.click('button[data-dialog="nick"]');
      await page.fill('#nickNameBox', '新名');
      await page.click('#nickOk');
    }, { action: '/nick 新名' });

    // A name with a blank or markup would be cut or refused by the server: the dialog says so.
    const before = front.requests.length;
    await page.click('button[data-dialog="nick"]');
    await page.fill('#nickNameBox', '有 空格');
    await page.click('#nickOk');
    assert.match(await page.textContent('#nickMsg'), /不能包含空格或特殊字符/);
    await page.click('#nickCancel');
    await page.fill('#roomNameBox', '<b>');
    await page.click('#roomOpenBtn');
    assert.match(await page.textContent('#log'), /房间名称不能包含空格或特殊字符/);
    assert.equal(front.requests.slice(before).filter((r) => r.method === 'POST' && r.params.get('action') !== '/channellist').length, 0);

    await sent('open a room by name', async () => {
      await page.fill('#roomNameBox', '新房间');
      await page.press('#roomNameBox', 'Enter');
    }, { action: '/join 新房间', channel: '大厅' });
    await sent('join by a click in the list', () => page.click('#roomList li[data-room="花园"]'), { action: '/join 花园' });

    await page.click(`#userList li[data-tag="${other}"]`);
    assert.equal(await page.textContent('#userActionsName'), '小红');
    for (const [word, expect] of [
      ['/filter', { action: '/filter', tousertag: other }],
      ['/unfilter', { action: '/unfilter', tousertag: other }],
      ['/whois', { action: '/whois 小红', tousertag: '' }],
      ['/invite', { action: '/invite 小红', tousertag: '' }],
    ]) {
      await sent(word, () => page.click(`#userActions button[data-user-cmd="${word}"]`), expect);
    }
    // Nobody chosen: no actions.
    await page.click(`#userList li[data-tag="${other}"]`);
    assert.equal(await page.isVisible('#userActions'), false);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
