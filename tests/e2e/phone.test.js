// The chat page on a phone (390×844, touch) through a real server: one row for composing
// with the rest behind "+", and the side panel as a drawer that closes when a chatter is
// picked or the user taps outside, below the connection banner. Leaves screenshots of the
// phone page, the drawer and the operator menu in test-artifacts/.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { findChromium, launchChromium } from './lib/browser.js';
import { skipUnless } from './lib/needs.js';
import { startServer } from './lib/running-server.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const htmlDir = path.resolve(here, '../../html');
const artifacts = path.resolve(here, '../../test-artifacts');
const serverBin = process.env.VELORIN_SERVER_BIN;
const chromiumPath = findChromium();
const skip = skipUnless({ chromiumPath, serverBin, needsServer: true });

const ROOM = '掌上';
const PHONE = { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true };

describe('the chat page on a phone', { timeout: 120_000 }, () => {
  let server;
  let browser;
  const contexts = [];

  before(async () => {
    if (skip) return;
    await mkdir(artifacts, { recursive: true });
    // A closed page leaves at once, so nobody lingers between the tests.
    server = await startServer({ serverBin, htmlDir, args: ['--resume-grace', '0'] });
    browser = await launchChromium(chromiumPath);
  });

  after(async () => {
    for (const c of contexts) await c.close().catch(() => {});
    await browser?.close().catch(() => {});
    await server?.stop();
  });

  async function enter(user, options = { viewport: { width: 1280, height: 800 } }) {
    const context = await browser.newContext(options);
    contexts.push(context);
    const page = await context.newPage();
    page.setDefaultTimeout(10_000);
    const session = { context, page, errors: [] };
    page.on('pageerror', (error) => session.errors.push(error.message));
    page.on('dialog', (dialog) => { session.errors.push('dialog: ' + dialog.message()); dialog.dismiss().catch(() => {}); });
    await page.goto(server.base + '/');
    await page.fill('#userBox', user);
    await page.fill('#roomBox', ROOM);
    await page.click('button[type=submit]');
    await page.waitForFunction((u) => document.querySelector('#userList li.self .uname')?.textContent === u, user);
    session.id = await page.evaluate(() => window.userid);
    return session;
  }

  const shown = (page, ids) => page.evaluate((list) => list.filter((id) => {
    const node = document.getElementById(id);
    return node && node.offsetParent !== null && node.getBoundingClientRect().width > 0;
  }), ids);

  test('one row for composing; action, face and colour behind "+"', { skip }, async () => {
    const desk = await enter('桌前');
    const phone = await enter('掌中', PHONE);
    await phone.page.waitForFunction(() => document.querySelectorAll('#userList li').length === 2);
    await phone.page.fill('#textBox', '在手机上打字');

    const extras = ['toSel', 'whisperBox', 'actSel', 'faceSel', 'colorSel', 'tools'];
    assert.deepEqual(await shown(phone.page, ['moreToggle', 'textBox', 'sendBtn', ...extras]), ['moreToggle', 'textBox', 'sendBtn']);
    const boxes = await Promise.all(['#moreToggle', '#textBox', '#sendBtn'].map((s) => phone.page.locator(s).boundingBox()));
    const middles = boxes.map((b) => b.y + b.height / 2);
    assert.ok(Math.max(...middles) - Math.min(...middles) < 4, `one row: ${JSON.stringify(boxes)}`);
    assert.ok(boxes.every((b) => b.x >= 0 && b.x + b.width <= 390), `fits the screen: ${JSON.stringify(boxes)}`);
    assert.ok(boxes[1].width > 200, `the text box takes the row: ${boxes[1].width}`);
    await phone.page.screenshot({ path: path.join(artifacts, 'chat-phone.png') });

    await phone.page.tap('#moreToggle');
    assert.deepEqual(await shown(phone.page, extras), extras);
    assert.equal(await phone.page.getAttribute('#moreToggle', 'aria-expanded'), 'true');
    await phone.page.selectOption('#faceSel', '1');
    await phone.page.tap('#moreToggle');
    assert.deepEqual(await shown(phone.page, extras), []);
    await phone.page.tap('#sendBtn');
    await desk.page.waitForFunction(() => [...document.querySelectorAll('#log .line.public .text')].some((n) => n.textContent === '在手机上打字'));
    assert.match(await desk.page.textContent('#log .line.public:last-child'), /\(\^_\^\)/, 'the face chosen behind "+" went along');

    // The desk's own page on its width keeps everything in sight and has no "+".
    assert.deepEqual(await shown(desk.page, ['moreToggle']), []);
    assert.deepEqual(await shown(desk.page, extras), extras);
    for (const s of [desk, phone]) assert.deepEqual(s.errors, []);
    for (const s of [desk, phone]) await s.context.close();
  });

  test('the drawer closes on a pick or a tap outside and never covers the banner', { skip }, async () => {
    const owner = await enter('房主甲');
    const phone = await enter('掌中乙', PHONE);
    await owner.page.waitForFunction(() => document.querySelectorAll('#userList li').length === 2);

    // The operator menu of the room's maker, on the desk.
    await owner.page.click('#userList li:has(.uname:text-is("掌中乙"))', { button: 'right' });
    await owner.page.waitForSelector('#opMenu', { state: 'visible' });
    await owner.page.screenshot({ path: path.join(artifacts, 'operator-menu.png') });
    await owner.page.keyboard.press('Escape');

    const side = (page) => page.evaluate(() => document.querySelector('#side').checkVisibility());
    await phone.page.tap('#sideToggle');
    assert.equal(await side(phone.page), true);
    await phone.page.screenshot({ path: path.join(artifacts, 'drawer.png') });
    await phone.page.tap('#userList li:has(.uname:text-is("房主甲"))');
    assert.equal(await side(phone.page), false, 'closed by the pick');
    assert.equal(await phone.page.inputValue('#toSel'), owner.id, 'the pick is the addressee');

    await phone.page.tap('#sideToggle');
    assert.equal(await side(phone.page), true);
    const drawer = await phone.page.locator('#side').boundingBox();
    await phone.page.touchscreen.tap(Math.max(4, drawer.x / 2), 600);
    assert.equal(await side(phone.page), false, 'closed by a tap outside');

    // Removed from the room, the page shows its banner; the drawer opens below it.
    await owner.page.fill('#textBox', '/kick 掌中乙');
    await owner.page.press('#textBox', 'Enter');
    await phone.page.waitForSelector('#offlineBanner', { state: 'visible' });
    await phone.page.tap('#sideToggle');
    const banner = await phone.page.locator('#offlineBanner').boundingBox();
    const opened = await phone.page.locator('#side').boundingBox();
    assert.ok(opened.y >= banner.y + banner.height - 0.5, `banner ${JSON.stringify(banner)}, drawer ${JSON.stringify(opened)}`);
    assert.equal(await phone.page.isVisible('#offlineBanner'), true);
    await phone.page.screenshot({ path: path.join(artifacts, 'drawer-below-banner.png') });
    for (const s of [owner, phone]) assert.deepEqual(s.errors, []);
  });
});
