// Every refused or changed entry, through a real server: the page ends on the log-in form
// with the reason on it and what was typed kept, or says in the chat how it entered. The
// same run checks the three pages with axe-core and leaves screenshots in test-artifacts/.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { findChromium, launchChromium } from './lib/browser.js';
import { skipUnless } from './lib/needs.js';
import { formEncode } from './lib/gbk.js';
import { startServer } from './lib/running-server.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const htmlDir = path.resolve(here, '../../html');
const artifacts = path.resolve(here, '../../test-artifacts');
const axePath = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
const serverBin = process.env.VELORIN_SERVER_BIN;
const chromiumPath = findChromium();
const skip = skipUnless({ chromiumPath, serverBin, needsServer: true });

const PASSWORD = 'orchid7';

describe('refusals end on the log-in form', { timeout: 180_000 }, () => {
  let server;
  let browser;
  const sessions = [];

  before(async () => {
    if (skip) return;
    await mkdir(artifacts, { recursive: true });
    server = await startServer({
      serverBin,
      htmlDir,
      prepare: async (shell) => {
        await shell(['user', 'add', '阿兰'], PASSWORD + '\n');
        await shell(['user', 'add', '贝拉'], PASSWORD + '\n');
        await shell(['user', 'add', 'Willow'], PASSWORD + '\n');
        // Room for one more than its size: a size of 0 takes one chatter.
        await shell(['room', 'add', '小屋', '--topic', '只坐得下一个人', '--ops', '阿兰']);
        await shell(['room', 'set', '小屋', 'max', '0']);
        await shell(['room', 'set', '小屋', 'MoreIpInto', '1']);
        // Every browser here comes from 127.0.0.1: rooms that let one address in twice.
        await shell(['room', 'add', '封房', '--topic', '管理员在', '--ops', '贝拉']);
        await shell(['room', 'set', '封房', 'MoreIpInto', '1']);
        for (const room of ['大房', '二房']) {
          await shell(['room', 'add', room, '--topic', '大家的房间', '--ops', '阿兰']);
          await shell(['room', 'set', room, 'MoreIpInto', '1']);
        }
      },
    });
    browser = await launchChromium(chromiumPath);
  });

  after(async () => {
    for (const s of sessions) await s.context.close().catch(() => {});
    await browser?.close().catch(() => {});
    await server?.stop();
  });

  async function openPage(viewport = { width: 1280, height: 800 }, more = {}) {
    const context = await browser.newContext({ viewport, ...more });
    const page = await context.newPage();
    page.setDefaultTimeout(10_000);
    const session = { context, page, dialogs: [], errors: [] };
    page.on('dialog', (dialog) => { session.dialogs.push(dialog.message()); dialog.dismiss().catch(() => {}); });
    page.on('pageerror', (error) => session.errors.push(error.message));
    sessions.push(session);
    return session;
  }

  async function fillForm(session, user, room, password = '', base = server.base) {
    await session.page.goto(base + '/');
    await session.page.fill('#userBox', user);
    await session.page.fill('#passwordBox', password);
    await session.page.fill('#roomBox', room);
  }

  async function logIn(session, user, room, password = '', base = server.base) {
    await fillForm(session, user, room, password, base);
    await session.page.click('button[type=submit]');
  }

  async function enter(user, room, password = '', base = server.base) {
    const session = await openPage();
    await logIn(session, user, room, password, base);
    await session.page.waitForSelector('#userList li.self').catch(async (e) => {
      e.message = `${user} into ${room}: ${await session.page.textContent('#loginMsg').catch(() => '')} ${e.message}`;
      throw e;
    });
    return session;
  }

  async function endsOnForm(session, reason, user, room) {
    await session.page.waitForFunction((r) => new RegExp(r).test(document.querySelector('#loginMsg')?.textContent || ''),
      reason.source, { timeout: 10_000 });
    assert.equal(await session.page.inputValue('#userBox'), user);
    assert.equal(await session.page.inputValue('#roomBox'), room);
    assert.deepEqual(session.dialogs, [], 'no alert where the form says it');
    assert.deepEqual(session.errors, []);
    assert.equal(new URL(session.page.url()).pathname, '/', 'on the form, not gone back or away');
    assert.ok(await session.page.isVisible('#loginForm'));
  }

  async function leaveAll() {
    for (const s of sessions.splice(0)) await s.context.close().catch(() => {});
  }

  async function say(session, text) {
    await session.page.fill('#textBox', text);
    await session.page.press('#textBox', 'Enter');
  }

  async function axeCheck(page, what) {
    await page.addScriptTag({ path: axePath });
    const result = await page.evaluate(async () => {
      // eslint-disable-next-line no-undef
      const r = await axe.run(document, { resultTypes: ['violations'] });
      return r.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.slice(0, 3).map((n) => n.target.join(' ')) }));
    });
    const grave = result.filter((v) => v.impact === 'serious' || v.impact === 'critical');
    assert.deepEqual(grave, [], `${what}: ${JSON.stringify(grave)}`);
  }

  test('a table of refusals, each on the form with its reason', { skip }, async () => {
    const owner = await enter('甲', '锁房');
    await say(owner, '/lock');
    await owner.page.waitForFunction(() => /将房间锁定/.test(document.querySelector('#log').textContent));
    await enter('阿兰', '小屋', PASSWORD);
    // The room's operator bans the address every page here comes from.
    const keeper = await enter('贝拉', '封房', PASSWORD);
    const banned = await enter('己', '封房');
    await say(keeper, '/ban 己');
    await banned.page.waitForSelector('#offlineBanner', { state: 'visible' });

    const rows = [
      ['locked room', '乙', '锁房', '', /此房间已经被管理员锁定/],
      ['full room', '丙', '小屋', '', /此房间人数已经满/],
      ['name already in the room', '阿兰', '小屋', PASSWORD, /请不要重复登录/],
      ['banned address', '己', '封房', '', /你的IP地址被封锁/],
    ];
    for (const [what, user, room, password, reason] of rows) {
      const session = await openPage();
      await logIn(session, user, room, password);
      await endsOnForm(session, reason, user, room).catch((e) => { e.message = `${what}: ${e.message}`; throw e; });
      if (what === 'locked room') {
        await session.page.screenshot({ path: path.join(artifacts, 'login-refused.png') });
        await axeCheck(session.page, 'log-in page');
      }
    }

    // Back and Forward bring back a chat page whose tag is used up.
    const gone = await enter('丁', '大房');
    await gone.page.goto(server.base + '/register.htm');
    await axeCheck(gone.page, 'registration page');
    await gone.page.goBack().catch(() => {});
    await endsOnForm(gone, /请重新登录/, '丁', '大房');
    // A reload asks for the chat page's address again, which is the form's.
    const reloaded = await enter('戊', '大房');
    await reloaded.page.reload();
    await endsOnForm(reloaded, /请重新登录/, '戊', '大房');
    await leaveAll();
  });

  // Log-ins as the form posts them, straight to the listen port, to spend an address's budget.
  async function postLogins(base, count, user, password) {
    const body = ['action=' + formEncode('/login'), 'user=' + formEncode(user), 'password=' + formEncode(password),
      'channel=' + formEncode('大厅'), 'sex='].join('&');
    const answers = await Promise.all(Array.from({ length: count }, () => fetch(base + '/', {
      method: 'POST', headers: { 'Content-Type': 'application/x-www-form-urlencoded' }, body,
    }).then(async (r) => new TextDecoder('gbk').decode(await r.arrayBuffer()))));
    return answers;
  }

  test('refusals of the log-in itself end on the form with their reason', { skip }, async () => {
    await leaveAll();
    // Each row has a server of its own, started with the limit it runs into.
    const rows = [
      { what: 'server full', args: ['--max-online', '1'], user: '辛', reason: /系统已经达到最大人数！ 请稍候登录！/,
        spend: (base) => enter('庚', '大厅', '', base), screenshot: 'login-refused-server-full.png' },
      { what: 'too many log-ins from the address', args: ['--login-rate', '1'], user: '辛', reason: /从你的地址登录的次数过多/,
        spend: (base) => postLogins(base, 4, '辛', ''), spent: /从你的地址登录的次数过多/ },
      { what: 'too many password attempts', args: ['--password-rate', '1'], user: '阿兰', password: 'wrong',
        reason: /登录尝试过于频繁，请稍后再试/, spend: (base) => postLogins(base, 6, '阿兰', 'wrong'), spent: /登录尝试过于频繁/ },
    ];
    for (const row of rows) {
      const own = await startServer({
        serverBin, htmlDir, args: row.args,
        prepare: (shell) => shell(['user', 'add', '阿兰'], PASSWORD + '\n'),
      });
      try {
        const session = await openPage();
        await fillForm(session, row.user, '大厅', row.password ?? '', own.base);
        // The budget is spent just before the click: it comes back within a second.
        const answers = await row.spend(own.base);
        if (row.spent) assert.ok(answers.some((a) => row.spent.test(a)), `${row.what}: the budget was spent`);
        await session.page.click('button[type=submit]');
        await endsOnForm(session, row.reason, row.user, '大厅').catch((e) => { e.message = `${row.what}: ${e.message}`; throw e; });
        if (row.screenshot) await session.page.screenshot({ path: path.join(artifacts, row.screenshot) });
        // The form goes again once the limit is gone.
        assert.equal(await session.page.isDisabled('button[type=submit]'), false);
      } finally {
        await leaveAll();
        await own.stop();
      }
    }
  });

  async function register(session, name, password, base = server.base) {
    await session.page.goto(base + '/register.htm');
    await session.page.fill('#nameBox', name);
    await session.page.fill('#passwordBox', password);
    await session.page.fill('#confirmBox', password);
    await session.page.click('button[type=submit]');
  }

  // A refusal of the server empties the passwords; one of the page itself leaves them.
  async function endsOnRegistration(session, reason, name, password = '') {
    await session.page.waitForFunction((r) => new RegExp(r).test(document.querySelector('#registerMsg')?.textContent || ''),
      reason.source, { timeout: 10_000 });
    assert.equal(await session.page.inputValue('#nameBox'), name, 'the name is kept');
    assert.equal(await session.page.inputValue('#passwordBox'), password, 'the password field');
    assert.equal(await session.page.inputValue('#confirmBox'), password);
    assert.deepEqual(session.dialogs, [], 'no alert where the form says it');
    assert.deepEqual(session.errors, []);
    assert.equal(new URL(session.page.url()).pathname, '/register.htm', 'on the form, not gone back or away');
    assert.ok(await session.page.isVisible('#registerForm'));
    assert.equal(await session.page.isDisabled('button[type=submit]'), false);
  }

  test('refusals of the registration end on its form with their reason', { skip }, async () => {
    await leaveAll();
    const rows = [
      ['name taken', '阿兰', /此用户名称:阿兰已经被注册，请选择其他的用户名称！/],
      ['look-alike of a registered name', 'WILL0W', /此用户名称:WILL0W已经被注册/],
      // The page lets DEL through; the server refuses the name.
      ['name the server refuses', 'Zo\x7fe', /用户名称和密码不能为空！/],
      ['characters a GBK page cannot send', 'Zoë😀', /名称不能使用这些字符：ë😀/, 'pw1234'],
    ];
    for (const [what, name, reason, passwordLeft] of rows) {
      const session = await openPage();
      await register(session, name, 'pw1234');
      await endsOnRegistration(session, reason, name, passwordLeft).catch((e) => { e.message = `${what}: ${e.message}`; throw e; });
      if (what === 'name taken') await session.page.screenshot({ path: path.join(artifacts, 'register-refused.png') });
    }
    await leaveAll();

    // The password budget is the address's, spent by log-ins just before the click.
    const own = await startServer({
      serverBin, htmlDir, args: ['--password-rate', '1'],
      prepare: (shell) => shell(['user', 'add', '阿兰'], PASSWORD + '\n'),
    });
    try {
      const session = await openPage();
      await session.page.goto(own.base + '/register.htm');
      await session.page.fill('#nameBox', '新人');
      await session.page.fill('#passwordBox', 'pw1234');
      await session.page.fill('#confirmBox', 'pw1234');
      const answers = await postLogins(own.base, 6, '阿兰', 'wrong');
      assert.ok(answers.some((a) => /登录尝试过于频繁/.test(a)), 'the budget was spent');
      await session.page.click('button[type=submit]');
      await endsOnRegistration(session, /登录尝试过于频繁，请稍后再试！/, '新人');
    } finally {
      await leaveAll();
      await own.stop();
    }
  });

  test('a name the entry rules change is explained in the chat, and the way back keeps it', { skip }, async () => {
    const rows = [
      ['wrong password', 'wrong', /密码错误，你已作为过客「过客\w+」进入/],
      ['registered name without a password', '', /注册的名字，要有密码才能用/],
    ];
    for (const [what, password, note] of rows) {
      const session = await enter('阿兰', '大房', password);
      await session.page.waitForFunction((n) => new RegExp(n).test(document.querySelector('#log').textContent), note.source)
        .catch((e) => { e.message = `${what}: ${e.message}`; throw e; });
      await session.page.click('#log button:text-is("用原来的名字重新登录")');
      await endsOnForm(session, /密码错误|注册的名字/, '阿兰', '大房');
    }
    const zoe = await openPage();
    await zoe.page.goto(server.base + '/');
    await zoe.page.fill('#userBox', 'Zoë😀');
    await zoe.page.click('button[type=submit]');
    assert.match(await zoe.page.textContent('#loginMsg'), /不能使用这些字符：ë😀/);
    assert.equal(new URL(zoe.page.url()).pathname, '/', 'the form stays');
  });

  test('the chat page: topic, grouping, rooms, links, unread count, axe', { skip }, async () => {
    await leaveAll();
    const ann = await enter('阿兰', '大房', PASSWORD);
    const bob = await enter('鲍', '大房');
    assert.equal(await ann.page.evaluate(() => document.readyState), 'complete', 'the chat page finishes loading');

    await say(ann, '/topic 今天读诗');
    for (const { page } of [ann, bob]) {
      await page.waitForFunction(() => /^今天读诗　　由/.test(document.querySelector('#roomDesc').textContent));
    }

    for (const text of ['第一句', '第二句', '看 https://example.com/诗?x=1 和 javascript:alert(1)']) await say(ann, text);
    await bob.page.waitForFunction(() => document.querySelectorAll('#log .line.public').length === 3);
    const shown = await bob.page.$$eval('#log .line.public', (lines) => lines.map((l) => ({
      grouped: l.classList.contains('grouped'),
      whoShown: !!l.querySelector('.who') && l.querySelector('.who').offsetParent !== null,
    })));
    assert.deepEqual(shown.map((s) => s.grouped), [false, true, true]);
    assert.deepEqual(shown.map((s) => s.whoShown), [true, false, false]);
    const links = await bob.page.$$eval('#log a', (a) => a.map((x) => ({ href: x.getAttribute('href'), rel: x.rel, target: x.target })));
    assert.deepEqual(links, [{ href: 'https://example.com/诗?x=1', rel: 'noopener noreferrer', target: '_blank' }]);
    assert.match(await bob.page.textContent('#log'), /javascript:alert\(1\)/, 'stays text');

    // Scrolled up, a new line shows the pill instead of moving the view.
    await bob.page.evaluate(() => {
      const log = document.querySelector('#log');
      for (let i = 0; i < 60; i++) window.praseaction(`system|填充${i}`);
      log.scrollTop = 0;
    });
    await say(ann, '新的一句');
    await bob.page.waitForSelector('#newPill', { state: 'visible' });
    assert.equal(await bob.page.evaluate(() => document.querySelector('#log').scrollTop), 0);
    await bob.page.click('#newPill');
    await bob.page.waitForSelector('#newPill', { state: 'hidden' });

    // In the background the title counts unread lines.
    await bob.page.evaluate(() => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    });
    await say(ann, '你在吗');
    await say(ann, '在吗');
    await bob.page.waitForFunction(() => /^\(2\) /.test(document.title));
    await bob.page.evaluate(() => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => false });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await bob.page.waitForFunction(() => !/^\(/.test(document.title));
    await bob.page.screenshot({ path: path.join(artifacts, 'chat-desktop.png') });
    await axeCheck(bob.page, 'chat page');

    // Another room starts its own list.
    await say(bob, '/join 二房');
    await bob.page.waitForFunction(() => document.querySelector('#roomName').textContent === '二房');
    assert.doesNotMatch(await bob.page.textContent('#log'), /第一句/);

    for (const s of [ann, bob]) assert.deepEqual(s.errors, []);
  });
});
