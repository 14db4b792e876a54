// The chat page's operator menu on its own, against the stand-in for the listen port:
// who gets it, what it offers for which chatter, what it posts, and the offline banner
// of a removed chatter.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { findChromium, launchChromium } from './lib/browser.js';
import { skipUnless } from './lib/needs.js';
import { startFrontDouble } from './lib/front-double.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const htmlDir = path.resolve(here, '../../html');
const chromiumPath = findChromium();

describe('operator menu', { skip: skipUnless({ chromiumPath }) }, () => {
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

  async function until(condition, what, timeout = 15000) {
    const deadline = Date.now() + timeout;
    while (!condition()) {
      if (Date.now() > deadline) throw new Error(`timed out: ${what}`);
      await new Promise((r) => setTimeout(r, 20));
    }
  }

  // A chat page in 大厅 with four others beside it: 小红 a guest, 小蓝 registered, 小绿 a
  // guest operator (given the right by /op) and 小紫 a registered operator (a standing
  // one). `me` is how this page holds its right: 'none', 'temp' (by /op), 'owner' (made
  // the room) or 'standing' (a registered operator on entry).
  const OTHERS = { 小红: ['c', 'no', 'no'], 小蓝: ['d', 'no', 'yes'], 小绿: ['e', 'yes', 'no'], 小紫: ['f', 'yes', 'yes'] };
  async function chatPage({ me = 'none', verified = me === 'standing' } = {}) {
    const context = await browser.newContext();
    const page = await context.newPage();
    page.setDefaultTimeout(15000);
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    page.on('dialog', (dialog) => { errors.push('dialog: ' + dialog.message()); dialog.dismiss().catch(() => {}); });
    const streamsBefore = front.streams.length;
    await page.goto(front.url + '/');
    await page.fill('#userBox', '小中');
    await page.fill('#roomBox', '大厅');
    await page.click('button[type=submit]');
    await until(() => front.streams.length > streamsBefore, 'the chat page opens a stream');
    const tag = await page.evaluate(() => window.usertag);
    const id = await page.evaluate(() => window.userid);
    const flag = verified ? 'yes' : 'no';
    const opAtEntry = me === 'owner' || me === 'standing' ? 'yes' : 'no';
    const owner = me === 'owner' ? '小中' : '管理员';
    const list = [`小中|${id}|男|${opAtEntry}|${flag}`];
    for (const [name, [c, op, v]] of Object.entries(OTHERS)) list.push(`${name}|${c.repeat(32)}|女|${op}|${v}`);
    await page.evaluate((lines) => lines.forEach((m) => window.praseaction(m)), [
      `init|小中|${flag}|${opAtEntry}|127.0.0.1|大厅|主题　　由${owner}创建于2024-01-01日.`,
      `showuserlist|${list.join('|')}`,
    ]);
    if (me === 'temp') await page.evaluate((t) => window.praseaction(`op|${t}`), id);
    return { context, page, errors, tag, id, red: OTHERS.小红[0].repeat(32), stream: front.streams[front.streams.length - 1] };
  }

  const offered = (page) => page.$$eval('#opMenu:not([hidden]) button[data-op]', (b) => b.filter((x) => x.offsetParent !== null).map((x) => x.getAttribute('data-op')));
  const row = (name) => `#userList li:has(.uname:text-is("${name}"))`;
  const redRow = row('小红');

  test('the menu offers what this chatter may do to that one, for each pair of roles', async () => {
    // [my right, the chatter] -> what is offered; [] means no menu at all.
    const table = [
      ['none', '小红', []], ['none', '小紫', []],
      ['temp', '小红', ['/kick', '/ban']], ['temp', '小蓝', ['/kick', '/ban']], ['temp', '小绿', []], ['temp', '小紫', []],
      ['owner', '小红', ['/kick', '/ban']], ['owner', '小蓝', ['/kick', '/ban']], ['owner', '小绿', []],
      ['standing', '小红', ['/kick', '/ban', '/op']],
      ['standing', '小蓝', ['/kick', '/ban', '/op', '/setop', '/setsysop']],
      ['standing', '小绿', ['/unop']],
      ['standing', '小紫', []],
    ];
    const pages = {};
    for (const me of ['none', 'temp', 'owner', 'standing']) pages[me] = await chatPage({ me });
    const badges = await pages.standing.page.$$eval('#userList li .badge.op', (b) => b.map((x) => x.textContent + ':' + x.title));
    assert.deepEqual(badges, ['管:管理员', '临:临时管理员', '管:管理员']);
    assert.match(await pages.owner.page.textContent('#myBadges'), /房主/);
    assert.match(await pages.temp.page.textContent('#myBadges'), /临时管理员/);
    for (const [me, name, items] of table) {
      const { page } = pages[me];
      await page.click(row(name), { button: 'right' });
      assert.deepEqual(await offered(page), items, `${me} -> ${name}`);
      assert.equal(await page.isVisible('#opMenu'), items.length > 0, `${me} -> ${name}`);
      await page.keyboard.press('Escape');
    }
    for (const { context, errors } of Object.values(pages)) {
      assert.deepEqual(errors, []);
      await context.close();
    }
  });

  test('it opens and closes as a menu does, and posts for the chosen chatter', async () => {
    const { context, page, errors, tag } = await chatPage({ me: 'standing' });
    await page.click(redRow);  // a plain click only chooses the chatter
    assert.equal(await page.isVisible('#opMenu'), false, 'a plain click only chooses the chatter');
    await page.click('#userActionsManage');
    assert.equal(await page.textContent('#opMenuTitle'), '小红');
    await page.click('#userActionsManage');
    assert.equal(await page.isVisible('#opMenu'), false, 'a second press closes it');
    await page.click('#userActionsManage');
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#opMenu'), false);
    await page.click(redRow, { button: 'right' });
    await page.click('#log');
    assert.equal(await page.isVisible('#opMenu'), false, 'a click elsewhere closes it');
    await page.click('#userList li.self', { button: 'right' });
    assert.equal(await page.isVisible('#opMenu'), false, 'no menu on oneself');

    const from = front.requests.length;
    await page.click(row('小绿'), { button: 'right' });
    await page.click('#opMenu button[data-op="/unop"]');
    const sent = await front.waitForRequest((r) => r.method === 'POST', { from });
    assert.equal(sent.params.get('action'), '/unop 小绿');
    assert.equal(sent.params.get('usertag'), tag);
    assert.equal(sent.params.get('channel'), '大厅');
    assert.equal(await page.isVisible('#opMenu'), false);

    // Kick asks first; cancelled, nothing goes out.
    const before = front.requests.length;
    await page.click(redRow, { button: 'right' });
    await page.click('#opMenu button[data-op="/kick"]');
    await page.waitForSelector('#confirmDialog', { state: 'visible' });
    assert.match(await page.textContent('#confirmText'), /小红/);
    await page.click('#confirmCancel');
    await page.waitForTimeout(300);
    assert.equal(front.requests.slice(before).filter((r) => r.method === 'POST' && /^\/kick/.test(r.params.get('action') || '')).length, 0);
    await page.click(redRow, { button: 'right' });
    await page.click('#opMenu button[data-op="/kick"]');
    await page.click('#confirmOk');
    const kick = await front.waitForRequest((r) => r.method === 'POST' && r.params.get('action') === '/kick 小红', { from: before });
    assert.equal(kick.params.get('usertag'), tag);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a verified operator is offered the lasting rights; a removed page says why', async () => {
    const { context, page, errors, stream } = await chatPage({ me: 'standing' });
    await page.click(row('小蓝'), { button: 'right' });
    assert.deepEqual(await offered(page), ['/kick', '/ban', '/op', '/setop', '/setsysop']);
    const from = front.requests.length;
    await page.click('#opMenu button[data-op="/setsysop"]');
    const sent = await front.waitForRequest((r) => r.method === 'POST', { from });
    assert.equal(sent.params.get('action'), '/setsysop 小蓝');

    await page.evaluate(() => window.praseaction('kick|房主'));
    stream.res.end();
    await page.waitForSelector('#offlineBanner', { state: 'visible' });
    assert.match(await page.textContent('#offlineBanner'), /你被管理员 房主 踢出了房间/);
    // Offline, the list shows no chatters to open a menu on, and its line opens none.
    assert.equal(await page.locator(redRow).count(), 0);
    await page.click('#userList li.empty', { button: 'right' });
    assert.equal(await page.isVisible('#opMenu'), false, 'no menu once offline');
    assert.deepEqual(errors, []);
    await context.close();
  });
});
