// Rooms, names, invitations and filters through a running server, in Chromium: at the
// desk's width and at a phone's.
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
// The room the first run makes; it lets several pages from one address in.
const LOBBY = '大厅';
const skip = skipUnless({ chromiumPath, serverBin, needsServer: true });

describe('rooms and names through a running server', { timeout: 180_000 }, () => {
  let server;
  let browser;
  const dialogs = [];

  before(async () => {
    if (skip) return;
    server = await startServer({ serverBin, htmlDir });
    browser = await launchChromium(chromiumPath);
  });

  after(async () => {
    await browser?.close().catch(() => {});
    await server?.stop();
  });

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

  async function enter(user, room, viewport = { width: 1200, height: 760 }) {
    const context = await browser.newContext({ viewport });
    const page = await context.newPage();
    page.setDefaultTimeout(10_000);
    page.on('dialog', (dialog) => { dialogs.push(dialog.message()); dialog.accept().catch(() => {}); });
    page.on('pageerror', (error) => { dialogs.push('pageerror: ' + error.message); });
    await page.goto(server.base + '/');
    await page.fill('#userBox', user);
    await page.fill('#roomBox', room);
    await page.click('button[type=submit]');
    await inRoom(page, room);
    return { context, page, tag: await page.evaluate(() => window.usertag), id: await page.evaluate(() => window.userid) };
  }

  const inRoom = (page, room) => page.waitForFunction((r) => document.querySelector('#roomName')?.textContent === r
    && [...document.querySelectorAll('#userList li.self')].length === 1, room);
  const listHas = (page, name, present = true) => page.waitForFunction(
    ([n, p]) => [...document.querySelectorAll('#userList li .uname')].some((x) => x.textContent === n) === p,
    [name, present]);
  const logHas = (page, pattern) => page.waitForFunction(
    (p) => new RegExp(p).test(document.querySelector('#log').textContent), pattern.source);
  const roomListed = (page, room, count) => page.waitForFunction(([r, c]) =>
    [...document.querySelectorAll('#roomList li[data-room]')].some((li) =>
      li.getAttribute('data-room') === r && li.querySelector('.rcount').textContent === c + ' 人'), [room, count]);

  test('a room opened from the page is joined from another page by a click', { skip }, withServerLog(async () => {
    // Every page comes from one address: they enter the room that allows that, and open
    // rooms from the page.
    const ann = await enter('阿安', LOBBY);
    const bob = await enter('阿博', LOBBY);
    await listHas(ann.page, '阿博');

    await ann.page.fill('#roomNameBox', '花园');
    await ann.page.click('#roomOpenBtn');
    await inRoom(ann.page, '花园');
    assert.match(await ann.page.textContent('#roomDesc'), /阿安的温馨小屋　　由阿安创建于/);
    assert.deepEqual(await ann.page.$$eval('#userList li .uname', (n) => n.map((x) => x.textContent)), ['阿安']);
    await logHas(bob.page, /阿安 去了房间「花园」/);
    await listHas(bob.page, '阿安', false);

    await bob.page.click('#roomsRefresh');
    await roomListed(bob.page, '花园', 1);
    await bob.page.click('#roomList li[data-room="花园"]');
    await inRoom(bob.page, '花园');
    await listHas(ann.page, '阿博');
    await logHas(ann.page, /阿博 来到了本房间/);

    // A rename shows in the other page's list.
    await bob.page.click('button[data-dialog="nick"]');
    await bob.page.fill('#nickNameBox', '博士');
    await bob.page.click('#nickOk');
    await listHas(ann.page, '博士');
    await listHas(ann.page, '阿博', false);
    await logHas(ann.page, /阿博 改名为 博士/);
    assert.equal(await bob.page.textContent('#myName'), '博士');

    // A registered name needs its password, typed into the dialog's second field.
    const registration = await browser.newContext();
    const form = await registration.newPage();
    form.on('dialog', (dialog) => dialog.accept().catch(() => {}));
    await form.goto(server.base + '/register.htm');
    await form.fill('#nameBox', '注册名');
    await form.fill('#passwordBox', 'pw5678');
    await form.fill('#confirmBox', 'pw5678');
    await form.click('button[type=submit]');
    await form.waitForSelector('#loginForm');
    await registration.close();
    await bob.page.click('button[data-dialog="nick"]');
    await bob.page.fill('#nickNameBox', '注册名');
    await bob.page.click('#nickOk');
    await logHas(bob.page, /名称:注册名已经被注册！/);
    await bob.page.click('button[data-dialog="nick"]');
    await bob.page.fill('#nickNameBox', '注册名');
    await bob.page.fill('#nickPasswordBox', 'pw5678');
    await bob.page.click('#nickOk');
    await listHas(ann.page, '注册名');
    await bob.page.waitForFunction(() => /注册用户/.test(document.querySelector('#myBadges').textContent));

    // A name taken is refused with the server's notice, shown on the page.
    await bob.page.click('button[data-dialog="nick"]');
    await bob.page.fill('#nickNameBox', '阿安');
    await bob.page.click('#nickOk');
    await logHas(bob.page, /系统目前已经有此名称:阿安/);

    await ann.context.close();
    await bob.context.close();
    assert.deepEqual(dialogs, []);
  }));

  test('an invitation moves the invited chatter; a filtered whisper does not arrive', { skip }, withServerLog(async () => {
    const cat = await enter('阿猫', LOBBY);
    const dog = await enter('阿狗', LOBBY);
    await cat.page.fill('#roomNameBox', '书房');
    await cat.page.press('#roomNameBox', 'Enter');
    await inRoom(cat.page, '书房');

    await cat.page.fill('#textBox', '/invite 阿狗 一起 聊天');
    await cat.page.press('#textBox', 'Enter');
    await logHas(cat.page, /成功向:阿狗发出邀请/);
    await logHas(dog.page, /阿猫 邀请你去房间「书房」：一起　聊天/);
    await dog.page.click('#log .line.invite button[data-join="书房"]');
    await inRoom(dog.page, '书房');
    await listHas(cat.page, '阿狗');

    // 阿猫 filters 阿狗 from the user list; 阿狗's whisper is refused, 阿猫 never sees it.
    await cat.page.click(`#userList li[data-tag="${dog.id}"]`);
    await cat.page.click('#userActions button[data-user-cmd="/filter"]');
    await logHas(cat.page, /您成功的将阿狗屏蔽！/);
    await cat.page.click('#userActions button[data-user-cmd="/whois"]');
    await logHas(cat.page, /【查询】阿狗：在房间「书房」.*IP 127\.0\.0\.1 /);  // the room's opener is its operator
    await dog.page.fill('#textBox', '/whois 阿猫');
    await dog.page.press('#textBox', 'Enter');
    await logHas(dog.page, /【查询】阿猫：在房间「书房」.*IP 127\.0\.0\.\* /);
    await dog.page.selectOption('#toSel', cat.id);
    await dog.page.check('#whisperBox');
    await dog.page.fill('#textBox', '秘密一句');
    await dog.page.press('#textBox', 'Enter');
    await logHas(dog.page, /阿猫已经将你屏蔽！你的话他看不到！/);
    await dog.page.uncheck('#whisperBox');
    await dog.page.selectOption('#toSel', '');
    await dog.page.fill('#textBox', '大家好');
    await dog.page.press('#textBox', 'Enter');
    await logHas(cat.page, /大家好/);
    assert.doesNotMatch(await cat.page.textContent('#log'), /秘密一句/);

    await cat.page.click('button[data-cmd="/filterlist"]');
    await logHas(cat.page, /你屏蔽了：阿狗/);
    await cat.page.click('#userActions button[data-user-cmd="/unfilter"]');
    await logHas(cat.page, /您成功的将阿狗解除屏蔽！/);

    await cat.context.close();
    await dog.context.close();
    assert.deepEqual(dialogs, []);
  }));

  test('on a phone the user list and the room list open as a panel', { skip }, withServerLog(async () => {
    const desk = await enter('桌面', LOBBY);
    const phone = await enter('手机', LOBBY, { width: 390, height: 844 });
    assert.equal(await phone.page.isVisible('#userList'), false, 'hidden until asked for');
    assert.equal(await phone.page.isVisible('#sideToggle'), true);
    assert.equal(await desk.page.isVisible('#sideToggle'), false, 'the desk shows the panel anyway');

    await phone.page.click('#sideToggle');
    assert.equal(await phone.page.isVisible('#userList'), true);
    const box = await phone.page.locator('#side').boundingBox();
    assert.ok(box.x >= 0 && box.x + box.width <= 390 + 0.5, `the panel fits the screen: ${JSON.stringify(box)}`);
    await listHas(phone.page, '桌面');
    await phone.page.fill('#roomNameBox', '厨房');
    await phone.page.click('#roomOpenBtn');
    await inRoom(phone.page, '厨房');
    assert.equal(await phone.page.isVisible('#userList'), false, 'the panel closes after the move');
    await listHas(desk.page, '手机', false);

    await phone.page.click('#sideToggle');
    await roomListed(phone.page, LOBBY, 1);
    await phone.page.click(`#roomList li[data-room="${LOBBY}"]`);
    await inRoom(phone.page, LOBBY);
    await listHas(desk.page, '手机');

    await phone.page.click('#sideToggle');
    await listHas(phone.page, '桌面');
    await phone.page.click('#sideClose');
    assert.equal(await phone.page.isVisible('#userList'), false);

    await phone.context.close();
    await desk.context.close();
    assert.deepEqual(dialogs, []);
  }));
});
