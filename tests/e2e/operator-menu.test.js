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

  // A chat page in 大厅 with 小红 beside it; verified as asked.
  async function chatPage({ verified }) {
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
    const me = await page.evaluate(() => window.userid);
    const red = 'c'.repeat(32);
    const flag = verified ? 'yes' : 'no';
    await page.evaluate((lines) => lines.forEach((m) => window.praseaction(m)), [
      `init|小中|${flag}|no|127.0.0.1|大厅|主题`,
      `showuserlist|小中|${me}|男|no|${flag}|小红|${red}|女|no|no`,
    ]);
    return { context, page, errors, tag, me, red, stream: front.streams[front.streams.length - 1] };
  }

  const offered = (page) => page.$$eval('#opMenu button[data-op]', (b) => b.filter((x) => !x.hidden).map((x) => x.getAttribute('data-op')));
  const redRow = '#userList li:has(.uname:text-is("小红"))';

  test('only an operator gets it, with what applies to the chatter', async () => {
    const { context, page, errors, tag, me, red } = await chatPage({ verified: false });
    await page.click(redRow, { button: 'right' });
    assert.equal(await page.isVisible('#opMenu'), false, 'no menu for a chatter who is no operator');
    await page.click(redRow);
    assert.equal(await page.isVisible('#userActionsManage'), false, 'nor its button among the actions');

    await page.evaluate((t) => window.praseaction(`op|${t}`), me);
    await page.click(redRow);  // a second click lets the chatter go, a third chooses it again
    await page.click(redRow);
    assert.equal(await page.isVisible('#opMenu'), false, 'a plain click only chooses the chatter');
    await page.click('#userActionsManage');
    assert.equal(await page.textContent('#opMenuTitle'), '小红');
    assert.deepEqual(await offered(page), ['/kick', '/ban', '/op']);
    await page.click('#userActionsManage');
    assert.equal(await page.isVisible('#opMenu'), false, 'a second press closes it');
    await page.click('#userActionsManage');
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#opMenu'), false);

    await page.evaluate((t) => window.praseaction(`op|${t}`), red);
    await page.click(redRow, { button: 'right' });
    assert.deepEqual(await offered(page), ['/kick', '/ban', '/unop']);
    await page.click('#log');
    assert.equal(await page.isVisible('#opMenu'), false, 'a click elsewhere closes it');

    await page.click('#userList li.self', { button: 'right' });
    assert.equal(await page.isVisible('#opMenu'), false, 'no menu on oneself');

    const from = front.requests.length;
    await page.click(redRow, { button: 'right' });
    await page.click('#opMenu button[data-op="/unop"]');
    const sent = await front.waitForRequest((r) => r.method === 'POST', { from });
    assert.equal(sent.params.get('action'), '/unop 小红');
    assert.equal(sent.params.get('usertag'), tag);
    assert.equal(sent.params.get('channel'), '大厅');
    assert.equal(await page.isVisible('#opMenu'), false);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a verified operator is offered the lasting rights; a removed page says why', async () => {
    const { context, page, errors, me, stream } = await chatPage({ verified: true });
    await page.evaluate((t) => window.praseaction(`op|${t}`), me);
    await page.click(redRow, { button: 'right' });
    assert.deepEqual(await offered(page), ['/kick', '/ban', '/op', '/setop', '/setsysop']);
    const from = front.requests.length;
    await page.click('#opMenu button[data-op="/setsysop"]');
    const sent = await front.waitForRequest((r) => r.method === 'POST', { from });
    assert.equal(sent.params.get('action'), '/setsysop 小红');

    await page.evaluate(() => window.praseaction('kick|房主'));
    stream.res.end();
    await page.waitForSelector('#offlineBanner', { state: 'visible' });
    assert.match(await page.textContent('#offlineBanner'), /你被管理员 房主 踢出了房间/);
    await page.click(redRow, { button: 'right' });
    assert.equal(await page.isVisible('#opMenu'), false, 'no menu once offline');
    assert.deepEqual(errors, []);
    await context.close();
  });
});
