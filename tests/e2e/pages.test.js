// The shipped template folder in a real browser, against a stand-in for the listen port:
// the files themselves, what the pages send (GBK form posts, the stream request) and how
// the chat page follows every kind of push message.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { findChromium, launchChromium } from './lib/browser.js';
import { skipUnless } from './lib/needs.js';
import { MARKER, answerPage, contentTypeOf, startFrontDouble } from './lib/front-double.js';
import { charWithTrail, decodeGbk, encodeGbk, formEncode, pushLine } from './lib/gbk.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const htmlDir = path.resolve(here, '../../html');
const chromiumPath = findChromium();

describe('template folder files', () => {
  test('every file is GBK text of a type the server serves as a page or style sheet', async () => {
    const names = await readdir(htmlDir);
    for (const required of ['login.htm', 'index.htm', 'register.htm', 'channellist.htm', 'style.css']) {
      assert.ok(names.includes(required), `${required} is shipped`);
    }
    for (const name of names) {
      const type = contentTypeOf(name);
      assert.ok(['Text/html', 'text/css', 'application/x-javascript'].includes(type), `${name} is served as ${type}`);
      const bytes = await readFile(path.join(htmlDir, name));
      assert.doesNotThrow(() => new TextDecoder('gbk', { fatal: true }).decode(bytes), `${name} decodes as GBK`);
      assert.notDeepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf], `${name} has no UTF-8 mark`);
      if (type === 'Text/html') {
        const head = bytes.subarray(0, 1024).toString('latin1');
        assert.match(head, /<meta http-equiv="content-type" content="text\/html; charset=gb2312">/, `${name} declares gb2312 early`);
        // A page left in UTF-8 would still decode as GBK, but into other characters.
        assert.throws(() => new TextDecoder('utf-8', { fatal: true }).decode(bytes), `${name} is not UTF-8`);
      } else {
        assert.ok(bytes.every((b) => b < 0x80), `${name} is plain ASCII, whatever charset the browser assumes`);
      }
    }
  });

  test('the chat page holds the variable marker once, alone on a line inside a script', async () => {
    const page = (await readFile(path.join(htmlDir, 'index.htm'))).toString('latin1');
    assert.equal(page.split(MARKER).length, 2);
    const scripts = [...page.matchAll(/<script[^>]*>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
    assert.ok(scripts.some((s) => s.split(/\r?\n/).some((line) => line === MARKER)));
  });
});

describe('pages in chromium', { skip: skipUnless({ chromiumPath }) }, () => {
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

  async function newPage() {
    const context = await browser.newContext();
    const page = await context.newPage();
    page.setDefaultTimeout(15000);
    const dialogs = [];
    page.on('dialog', (dialog) => { dialogs.push(dialog.message()); dialog.dismiss().catch(() => {}); });
    page.on('pageerror', (error) => { dialogs.push('pageerror: ' + error.message); });
    return { context, page, dialogs };
  }

  // Logs in through login.htm and waits until the chat page has opened its stream.
  async function enterChat({ user = '小中', room = '大厅', sex = '男', password = '' } = {}) {
    const session = await newPage();
    const streamsBefore = front.streams.length;
    await session.page.goto(front.url + '/');
    await session.page.fill('#userBox', user);
    await session.page.fill('#passwordBox', password);
    await session.page.fill('#roomBox', room);
    await session.page.check(`input[name=sex][value="${sex}"]`);
    await session.page.click('button[type=submit]');
    await session.page.waitForSelector('#userList', { state: 'attached' });
    await until(() => front.streams.length > streamsBefore, 'the chat page opens a stream');
    session.stream = front.streams[front.streams.length - 1];
    session.tag = await session.page.evaluate(() => window.usertag);
    session.id = await session.page.evaluate(() => window.userid);
    return session;
  }

  async function until(condition, what, timeout = 15000) {
    const deadline = Date.now() + timeout;
    while (!condition()) {
      if (Date.now() > deadline) throw new Error(`timed out: ${what}`);
      await new Promise((r) => setTimeout(r, 20));
    }
  }

  const praseaction = (page, message) => page.evaluate((m) => window.praseaction(m), message);
  const lineCount = (page) => page.$$eval('#log .line', (lines) => lines.length);
  const lastLine = (page) => page.$eval('#log .line:last-child', (line) => ({
    cls: line.className,
    text: line.textContent,
    body: line.querySelector('.text')?.textContent ?? null,
    bold: line.querySelectorAll('b').length,
    firstIsTime: line.firstElementChild?.classList.contains('time') ?? false,
    time: line.querySelector('.time')?.textContent ?? null,
    color: line.querySelector('.text')?.style.color ?? '',
    html: line.innerHTML,
  }));
  const userNames = (page) => page.$$eval('#userList li .uname', (items) => items.map((i) => i.textContent));

  test('log-in page posts its fields as GBK and the chat page opens /push with GBK values', async () => {
    front.rooms = '大厅|3|欢迎光临|中文房间|0||';
    const { context, page, dialogs } = await newPage();
    await page.goto(front.url + '/');
    const roomFrame = page.frameLocator('iframe[title=房间列表]');
    await roomFrame.locator('li[data-room="中文房间"]').waitFor();
    assert.deepEqual(await roomFrame.locator('li .rname').allTextContents(), ['大厅', '中文房间']);
    assert.equal(await roomFrame.locator('#roomCount').textContent(), '2 个房间，3 人在线');
    await roomFrame.locator('li[data-room="中文房间"]').click();
    assert.equal(await page.inputValue('#roomBox'), '中文房间');

    const from = front.requests.length;
    await page.fill('#userBox', '小中');
    await page.fill('#passwordBox', 'p&w=1');
    await page.check('input[name=sex][value="男"]');
    await page.click('button[type=submit]');
    const login = await front.waitForRequest((r) => r.method === 'POST', { from });
    assert.match(login.body, /(^|&)action=%2Flogin(&|$)/);
    for (const [name, value] of [['user', '小中'], ['channel', '中文房间'], ['sex', '男'], ['password', 'p&w=1']]) {
      assert.ok(login.body.split('&').includes(`${name}=${formEncode(value)}`), `${name} in ${login.body}`);
    }
    assert.ok(login.body.includes('%D6%D0'), '中 arrives as its GBK bytes');

    const push = await front.waitForRequest((r) => r.path === '/push', { from });
    assert.equal(push.method, 'GET');
    const tag = await page.evaluate(() => window.usertag);
    assert.equal(tag.length, 32);
    assert.deepEqual(Object.fromEntries(push.params), { usertag: tag, channel: '中文房间', user: '小中', password: '', sex: '男' });
    assert.ok(!push.query.includes(formEncode('p&w=1')), 'the stream does not carry the password');
    assert.ok(push.query.includes('channel=' + formEncode('中文房间')), push.query);
    assert.deepEqual(dialogs, []);
    await context.close();
  });

  test('a room picked from the stand-alone room list comes back to the log-in page', async () => {
    front.rooms = '中文房间|1||';
    const { context, page } = await newPage();
    await page.goto(front.url + '/channellist.htm');
    await page.click('li[data-room="中文房间"]');
    await page.waitForURL(/login\.htm#room=/);
    assert.equal(await page.inputValue('#roomBox'), '中文房间');
    await context.close();
  });

  test('praseaction keeps the room, the user list and the chat lines current', async () => {
    front.rooms = '大厅|3||中文房间|1||';
    const { context, page, dialogs } = await enterChat();
    const me = '小中';
    // The lists name this page by its public id, which is not its tag.
    const T1 = await page.evaluate(() => window.userid);
    assert.notEqual(T1, await page.evaluate(() => window.usertag));
    const T2 = 'c'.repeat(32), T3 = 'd'.repeat(32), T4 = 'e'.repeat(32);

    // Each step is pushed in turn; its check sees the page after the step.
    const steps = [
      ['init', `init|${me}|no|no|127.0.0.1|大厅|欢迎光临　　由管理员创建于2024-01-01日.`, async () => {
        assert.equal(await page.textContent('#roomName'), '大厅');
        assert.equal(await page.textContent('#roomDesc'), '欢迎光临　　由管理员创建于2024-01-01日.');
        assert.equal(await page.textContent('#myName'), me);
        assert.match((await lastLine(page)).text, /欢迎 小中 来到房间「大厅」/);
        // The room list comes when asked for; let its answer land before the list is checked.
        await page.click('#roomsRefresh');
        await page.waitForFunction(() => document.querySelectorAll('#roomList li[data-room]').length === 2);
      }],
      ['showuserlist with two chatters', `showuserlist|${me}|${T1}|男|no|no|小红|${T2}|女|yes|yes`, async () => {
        assert.deepEqual(await userNames(page), [me, '小红']);
        assert.equal(await page.textContent('#userCount'), '2');
        assert.equal(await page.textContent(`#userList li[data-tag="${T2}"] .badge.op`), '管');
        assert.equal(await page.getAttribute(`#userList li[data-tag="${T1}"]`, 'class'), 'self');
        assert.deepEqual(await page.$$eval('#toSel option', (o) => o.map((x) => x.textContent)), ['大家', '小红']);
      }],
      ['adduser', `adduser|小刚|${T3}|none|no|no`, async () => {
        assert.deepEqual(await userNames(page), [me, '小红', '小刚']);
        assert.match((await lastLine(page)).text, /小刚 进入了房间$/);
      }],
      ['adduser of oneself after the list', `adduser|${me}|${T1}|男|no|no`, async (linesBefore) => {
        assert.deepEqual(await userNames(page), [me, '小红', '小刚']);
        assert.equal(await lineCount(page), linesBefore);
      }],
      ['public line to all with escaped markup', `public|小红|${T2}|大家||#d93025|1|2|你好&lt;b&gt;"朋友"'们'&amp;<font class="time">(12:01:02)</font>`, async () => {
        const line = await lastLine(page);
        assert.equal(line.body, `你好<b>"朋友"'们'&`);
        assert.equal(line.bold, 0);
        assert.ok(line.firstIsTime);
        assert.equal(line.time, '(12:01:02)');
        assert.equal(line.color, 'rgb(217, 48, 37)');
        assert.match(line.text, /^\(12:01:02\)小红对大家笑着说：\(\^o\^\)\//);
        assert.match(line.cls, /public/);
        assert.doesNotMatch(line.cls, /mine|tome/);
      }],
      ['public line addressed to me', `public|小刚|${T3}|${me}|${T1}||0|0|看这里<font class="time">(12:01:03)</font>`, async () => {
        const line = await lastLine(page);
        assert.equal(line.body, '看这里');
        assert.match(line.cls, /tome/);
        assert.match(line.text, /小刚对小中说：/);
      }],
      ['selfback', `selfback|${T2}|小红|悄悄话<font class="time">(12:01:04)</font>|#1a73e8|0|0|yes`, async () => {
        const line = await lastLine(page);
        assert.equal(line.body, '悄悄话');
        assert.equal(line.time, '(12:01:04)');
        assert.match(line.cls, /whisper/);
        assert.match(line.text, /你悄悄地对小红说：/);
      }],
      ['toyou', `toyou|${T2}|小红|回你<font class="time">(12:01:05)</font>||0|0|yes`, async () => {
        const line = await lastLine(page);
        assert.equal(line.body, '回你');
        assert.match(line.cls, /whisper tome/);
        assert.match(line.text, /小红悄悄地对你说：/);
      }],
      ['system notice keeps its own HTML', 'system|<font color=green>说话内容不能为空！</font>', async () => {
        const line = await lastLine(page);
        assert.match(line.cls, /system/);
        assert.match(line.html, /<font color="green">说话内容不能为空！<\/font>/);
      }],
      ['channellist', 'channellist|大厅|3|中文房间|1|', async () => {
        assert.deepEqual(await page.$$eval('#roomList li', (l) => l.map((x) => x.getAttribute('data-room'))), ['大厅', '中文房间']);
        assert.equal(await page.textContent('#roomList li.current .rname'), '大厅');
        assert.match((await lastLine(page)).text, /房间列表：大厅（3人）、中文房间（1人）/);
      }],
      ['changename', `changename|${T3}|大刚|no|no`, async () => {
        assert.deepEqual(await userNames(page), [me, '小红', '大刚']);
        assert.match((await lastLine(page)).text, /小刚 改名为 大刚/);
      }],
      ['op of another chatter', `op|${T3}`, async () => {
        // Given by /op: a temporary operator, told apart from a standing one.
        assert.equal(await page.textContent(`#userList li[data-tag="${T3}"] .badge.op`), '临');
        assert.equal(await page.evaluate(() => document.body.classList.contains('is-op')), false);
      }],
      ['op of oneself shows the operator tools', `op|${T1}`, async () => {
        assert.equal(await page.evaluate(() => document.body.classList.contains('is-op')), true);
        assert.ok(await page.isVisible('button[data-cmd="/kick"]'));
        assert.match(await page.textContent('#myBadges'), /管理员/);
      }],
      ['unop', `unop|${T1}`, async () => {
        assert.equal(await page.evaluate(() => document.body.classList.contains('is-op')), false);
        assert.equal(await page.isVisible('button[data-cmd="/kick"]'), false);
      }],
      ['userleft', `userleft|${T3}`, async () => {
        assert.deepEqual(await userNames(page), [me, '小红']);
        assert.match((await lastLine(page)).text, /大刚 离开了房间$/);
      }],
      ['leftchannel of the chosen addressee', `leftchannel|${T2}|别处`, async () => {
        assert.deepEqual(await userNames(page), [me]);
        assert.equal(await page.inputValue('#toSel'), '');
        assert.match((await lastLine(page)).text, /小红 去了房间「别处」/);
      }],
      ['addchannel', `addchannel|小白|${T4}|女|no|yes`, async () => {
        assert.deepEqual(await userNames(page), [me, '小白']);
        assert.match((await lastLine(page)).text, /小白 来到了本房间/);
      }],
      ['whois found', `whois|小白|yes|大厅|女|10.1.2.3|no|yes|2024-05-06 07:08:09`, async () => {
        assert.match((await lastLine(page)).text, /【查询】小白：在房间「大厅」 · 性别 女 · IP 10\.1\.2\.3 · 普通聊友 · 注册用户 · 进入于 2024-05-06 07:08:09/);
      }],
      ['whois not found', 'whois|无人|no||||||', async () => {
        assert.match((await lastLine(page)).text, /没有找到聊友 无人/);
      }],
      ['invite with a note', 'invite|小白|花园|快来', async () => {
        const line = await lastLine(page);
        assert.match(line.text, /小白 邀请你去房间「花园」：快来前往$/);
        assert.match(line.html, /data-join="花园"/);
      }],
      ['filterlist', `filterlist|${T4}|`, async () => {
        assert.match((await lastLine(page)).text, /你屏蔽了：小白$/);
      }],
      ['empty filterlist', 'filterlist|', async () => {
        assert.match((await lastLine(page)).text, /你没有屏蔽任何人/);
      }],
      ['listban', 'listban|10.0.0.1|10.0.0.2', async () => {
        assert.match((await lastLine(page)).text, /本房间被封锁的IP：10\.0\.0\.1、10\.0\.0\.2/);
      }],
      ['empty listban', 'listban', async () => {
        assert.match((await lastLine(page)).text, /本房间没有被封锁的IP/);
      }],
      ['broadcast', 'broadcast|今晚开会<font size=2 color=#FF80FF>(管理员)</font>', async () => {
        const line = await lastLine(page);
        assert.match(line.cls, /broadcast/);
        assert.match(line.text, /今晚开会\(管理员\)$/);
      }],
      ['restart notice', '沃岑|<font color=red>由于系统故障，重新启动服务器</font>', async () => {
        const line = await lastLine(page);
        assert.match(line.cls, /alert/);
        assert.match(line.text, /由于系统故障，重新启动服务器$/);
      }],
      ['wrong command', '系统|沃岑提示：错误的命令！', async () => {
        assert.match((await lastLine(page)).text, /沃岑提示：错误的命令！$/);
      }],
      ['keep-alive is ignored', 'Nop|Nop', async (linesBefore) => {
        assert.equal(await lineCount(page), linesBefore);
      }],
      ['an unknown kind is ignored', 'bogus|x|y', async (linesBefore) => {
        assert.equal(await lineCount(page), linesBefore);
      }],
      ['kick', 'kick|管理员', async () => {
        const line = await lastLine(page);
        assert.match(line.cls, /alert/);
        assert.match(line.text, /你被管理员 管理员 踢出了房间/);
      }],
      ['ban', 'ban|管理员', async () => {
        assert.match((await lastLine(page)).text, /管理员 管理员 封锁了你的IP地址/);
      }],
    ];

    // The addressee chosen before it leaves is reset by its leaving.
    for (const [name, message, check] of steps) {
      if (name.startsWith('leftchannel')) await page.selectOption('#toSel', T2);
      const linesBefore = await lineCount(page);
      await praseaction(page, message);
      await check(linesBefore).catch((e) => { e.message = `${name}: ${e.message}`; throw e; });
    }

    await page.evaluate(() => window.listchannel('大厅|2|欢迎&lt;光临&gt;|中文房间|1||'));
    assert.deepEqual(await page.$$eval('#roomList li .rtopic', (t) => t.map((x) => x.textContent)), ['欢迎<光临>']);
    assert.deepEqual(dialogs, []);
    await context.close();
  });

  test('push lines written into the stream reach praseaction as the server sent them', async () => {
    const { context, page, stream, id, dialogs } = await enterChat();
    await page.evaluate(() => {
      const real = window.praseaction;
      window.seen = [];
      window.praseaction = (text) => { window.seen.push(text); real(text); };
    });
    const backslashTrail = charWithTrail(0x5c);
    const quoteLike = charWithTrail(0x7c);
    front.push(`init|小中|no|no|127.0.0.1|大厅|主题`, stream);
    front.push(`showuserlist|小中|${id}|男|no|no`, stream);
    const texts = [
      `单引号'和反斜杠\\还有${backslashTrail}${quoteLike}`,
      '换行\r\n之后',
      '尖括号&lt;/script&gt;之后',
    ];
    for (const text of texts) front.push(`system|${text}`, stream);
    await page.waitForFunction((n) => document.querySelectorAll('#log .line.system').length === n, texts.length);
    assert.deepEqual((await page.evaluate(() => window.seen)).slice(2), texts.map((t) => `system|${t}`));
    const notes = await page.$$eval('#log .line.system .note', (n) => n.map((x) => x.textContent));
    assert.deepEqual(notes, [texts[0], '换行\n之后', '尖括号</script>之后']);
    assert.equal(await page.textContent('#roomName'), '大厅');
    assert.deepEqual(await userNames(page), ['小中']);

    // The stream's end (a kick, a stop) leaves the page visibly offline.
    stream.res.end();
    await page.waitForSelector('#offlineBanner', { state: 'visible' });
    assert.equal(await page.isDisabled('#sendBtn'), true);
    assert.deepEqual(dialogs, []);
    await context.close();
  });

  test('the chat page sends chat lines and commands as GBK form posts', async () => {
    const { context, page, dialogs } = await enterChat();
    const T1 = await page.evaluate(() => window.usertag);
    const me = await page.evaluate(() => window.userid);
    const T2 = 'c'.repeat(32);
    await praseaction(page, `init|小中|yes|no|127.0.0.1|中文房间|主题`);
    await praseaction(page, `showuserlist|小中|${me}|男|no|yes|小红|${T2}|女|no|no`);
    await page.click('#roomsRefresh');
    await front.waitForRequest((r) => r.params.get('action') === '/channellist' && r.params.get('channel') === '中文房间');

    const cases = [
      { name: 'line to all, blanks kept as ideographic spaces', type: '中文 你好',
        sent: { action: '/msg 中文　你好', tousertag: '', whisper: 'no', color: '', act: '0', face: '0' } },
      { name: 'line with colour, action and face', setup: async () => {
        await page.selectOption('#colorSel', '#1a73e8');
        await page.selectOption('#actSel', '2');
        await page.selectOption('#faceSel', '3');
      }, type: '"引号"<b>&amp;',
        sent: { action: '/msg "引号"<b>&amp;', color: '#1a73e8', act: '2', face: '3', whisper: 'no' } },
      { name: 'whisper to the chosen chatter', setup: async () => {
        await page.click(`#userList li[data-tag="${T2}"]`);
        await page.check('#whisperBox');
      }, type: '秘密', sent: { action: '/msg 秘密', tousertag: T2, whisper: 'yes' } },
      { name: 'public line addressed to the chosen chatter', setup: async () => {
        await page.uncheck('#whisperBox');
      }, type: '你好', sent: { action: '/msg 你好', tousertag: T2, whisper: 'no' } },
      { name: 'a typed command is the action', type: '/kick 小红', sent: { action: '/kick 小红', tousertag: '' } },
      { name: 'free text of /topic keeps its blanks', type: '/topic 新的 主题  今天', sent: { action: '/topic 新的　主题　今天' } },
      { name: 'the note of /invite keeps its blanks', type: '/invite 小红 快来 玩', sent: { action: '/invite 小红 快来　玩' } },
      { name: 'a doubled slash says a line that starts with one', setup: async () => {
        await page.selectOption('#toSel', '');
      }, type: '//斜杠', sent: { action: '/msg /斜杠', tousertag: '' } },
      { name: '/filter takes the chosen chatter', setup: async () => {
        await page.selectOption('#toSel', T2);
      }, type: '/filter', sent: { action: '/filter', tousertag: T2 } },
      { name: '/unfilter by name', setup: async () => {
        await page.selectOption('#toSel', '');
      }, type: '/unfilter 小红', sent: { action: '/unfilter', tousertag: T2 } },
      { name: 'a whisper to everyone is not sent', setup: async () => {
        await page.check('#whisperBox');
      }, type: '无人', sent: null, note: /请先选择悄悄话的对象/, keepsText: true },
      { name: '/help stays on the page', setup: async () => {
        await page.uncheck('#whisperBox');
      }, type: '/help', sent: null, note: /可用命令/ },
      { name: 'tool button sends at once', click: 'button[data-cmd="/filterlist"]', sent: { action: '/filterlist' } },
    ];

    const isCommand = (r) => r.method === 'POST' && r.params.get('action') !== '/channellist';
    // A case that sends nothing is checked by the next one that sends: its one post, counted
    // from the quiet case on, must be its own.
    let quietFrom = null;
    for (const c of cases) {
      const from = quietFrom ?? front.requests.length;
      if (c.setup) await c.setup();
      if (c.click) await page.click(c.click);
      else {
        await page.fill('#textBox', c.type);
        await page.press('#textBox', 'Enter');
      }
      if (!c.sent) {
        assert.match((await lastLine(page)).text, c.note, c.name);
        assert.equal(await page.inputValue('#textBox'), c.keepsText ? c.type : '', `${c.name}: text box`);
        quietFrom = from;
        continue;
      }
      quietFrom = null;
      const request = await front.waitForRequest(isCommand, { from });
      assert.equal(front.requests.slice(from).filter(isCommand).length, 1, `${c.name}: one post`);
      assert.equal(request.params.get('usertag'), T1, c.name);
      assert.equal(request.params.get('channel'), '中文房间', c.name);
      for (const [name, value] of Object.entries(c.sent)) {
        assert.equal(request.params.get(name), value, `${c.name}: ${name}`);
      }
      assert.ok(request.body.includes('channel=' + formEncode('中文房间')), `${c.name}: GBK body ${request.body}`);
      assert.equal(await page.inputValue('#textBox'), '', `${c.name}: box emptied`);
    }

    // The tool buttons that need a name fill the command line with the chosen chatter.
    await page.selectOption('#toSel', T2);
    await page.click('button[data-cmd="/whois"]');
    assert.equal(await page.inputValue('#textBox'), '/whois 小红');
    assert.deepEqual(dialogs, []);
    await context.close();
  });

  test('commands in quick succession all arrive, and their answers run in the page', async () => {
    const { context, page, dialogs } = await enterChat();
    await praseaction(page, `init|小中|no|no|127.0.0.1|大厅|主题`);
    const from = front.requests.length;
    // The slow answer is still on its way when the next commands go out.
    front.answer = async (params) => {
      const action = params.get('action');
      if (action === '/whois 无人') {
        await new Promise((r) => setTimeout(r, 400));
        return answerPage(pushLine('whois|无人|no||||||'));
      }
      if (action === '/msg 掉线') return answerPage('<script language=javascript>alert("你已经掉线，请刷新页面！");</script>');
      return undefined;
    };
    try {
      await page.fill('#textBox', '/whois 无人');
      await page.press('#textBox', 'Enter');
      await front.waitForRequest((r) => r.params.get('action') === '/whois 无人', { from });
      for (const text of ['一', '二', '三', '四', '五']) {
        await page.fill('#textBox', text);
        await page.press('#textBox', 'Enter');
      }
      await page.waitForFunction(() => /没有找到聊友 无人/.test(document.querySelector('#log').textContent));
      await page.fill('#textBox', '掉线');
      await page.press('#textBox', 'Enter');
      await front.waitForRequest((r) => r.params.get('action') === '/msg 掉线', { from });
      const deadline = Date.now() + 3000;
      while (!dialogs.length && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
    } finally {
      front.answer = null;
    }
    const sent = front.requests.slice(from).map((r) => r.params.get('action')).filter((a) => a && a.startsWith('/msg'));
    assert.deepEqual(sent, ['/msg 一', '/msg 二', '/msg 三', '/msg 四', '/msg 五', '/msg 掉线']);
    assert.deepEqual(dialogs, ['你已经掉线，请刷新页面！']);
    await context.close();
  });

  test('the registration page sends name and password as words of the action', async () => {
    const cases = [
      { name: '阿丽', password: 'pw1', confirm: 'pw1', sent: '/register 阿丽 pw1' },
      { name: '阿 丽', password: 'pw1', confirm: 'pw1', refused: /不能包含空格/ },
      { name: '阿丽', password: 'pw 1', confirm: 'pw 1', refused: /不能包含空格/ },
      { name: '阿<丽', password: 'pw1', confirm: 'pw1', refused: /不能包含/ },
      { name: '阿丽', password: 'pw1', confirm: 'pw2', refused: /两次输入的密码不一样/ },
      { name: '', password: 'pw1', confirm: 'pw1', refused: /不能为空/ },
    ];
    const { context, page } = await newPage();
    front.answer = (params) => (params.get('action') || '').startsWith('/register')
      ? answerPage('<script language=javascript>history.back(1);</script>') : undefined;
    try {
      for (const c of cases) {
        await page.goto(front.url + '/register.htm');
        const from = front.requests.length;
        await page.fill('#nameBox', c.name);
        await page.fill('#passwordBox', c.password);
        await page.fill('#confirmBox', c.confirm);
        await page.click('button[type=submit]');
        if (c.refused) {
          assert.match(await page.textContent('#registerMsg'), c.refused, JSON.stringify(c));
          assert.equal(front.requests.slice(from).filter((r) => r.method === 'POST').length, 0);
          continue;
        }
        const request = await front.waitForRequest((r) => r.method === 'POST', { from });
        assert.deepEqual([...request.params.keys()], ['action']);
        assert.equal(request.params.get('action'), c.sent);
        assert.equal(request.body, 'action=' + formEncode(c.sent));
        // Closing or leaving the page while the answer's history.back() still runs can hang
        // the browser: go on once it is back on the form.
        await page.waitForURL(front.url + '/register.htm');
      }
    } finally {
      front.answer = null;
    }
    await context.close();
  });

  test('the registration page shows a refusal on its form and runs the registration\'s answer', async () => {
    const rows = [
      { what: 'alert and back', answer: '<script language=javascript>alert("注册失败");history.back(1);</script>', reason: /^注册失败$/ },
      { what: 'escapes in the alert', answer: '<script language=javascript>alert("第一行\\n\\"引号\\"");history.back(1);</script>', reason: /^第一行 "引号"$/ },
      { what: 'a notice without a script', answer: '无效的请求！<ul type=square><li>请求内容过长</li></ul>', reason: /^无效的请求！ ?请求内容过长$/ },
      { what: 'only a script', answer: '<script language=javascript>history.back(1);</script>', reason: /^没能注册，请再试一次。$/ },
      { what: 'registered', answer: '<script language=javascript>alert("成功注册用户：阿丽！");window.location.href="/";</script>', registered: true },
    ];
    const { context, page, dialogs } = await newPage();
    try {
      for (const row of rows) {
        front.answer = (params) => (params.get('action') || '').startsWith('/register') ? answerPage(row.answer) : undefined;
        await page.goto(front.url + '/register.htm');
        dialogs.length = 0;
        await page.fill('#nameBox', '阿丽');
        await page.fill('#passwordBox', 'pw1');
        await page.fill('#confirmBox', 'pw1');
        await page.click('button[type=submit]');
        if (row.registered) {
          await page.waitForSelector('#loginForm');
          assert.deepEqual(dialogs, ['成功注册用户：阿丽！'], row.what);
          continue;
        }
        await page.waitForFunction(() => /\S/.test(document.querySelector('#registerMsg').textContent)
          && !/正在注册/.test(document.querySelector('#registerMsg').textContent));
        assert.match(await page.textContent('#registerMsg'), row.reason, row.what);
        assert.deepEqual(dialogs, [], row.what);
        assert.equal(await page.inputValue('#nameBox'), '阿丽', row.what);
        assert.deepEqual([await page.inputValue('#passwordBox'), await page.inputValue('#confirmBox')], ['', ''], row.what);
        assert.equal(page.url(), front.url + '/register.htm', row.what);
      }
    } finally {
      front.answer = null;
    }
    await context.close();
  });

  test('the chat page without its variables goes back to the log-in page', async () => {
    const { context, page } = await newPage();
    await page.goto(front.url + '/index.htm');
    await page.waitForURL(front.url + '/');
    assert.ok(await page.isVisible('#loginForm'));
    await context.close();
  });
});

// Kept apart so the codec the tests lean on is itself checked.
test('test codec: GBK bytes of known characters', () => {
  assert.deepEqual([...encodeGbk('中a')], [0xd6, 0xd0, 0x61]);
  assert.equal(decodeGbk(encodeGbk('汉字　测试')), '汉字　测试');
  assert.equal(formEncode('/msg 中'), '%2Fmsg+%D6%D0');
  assert.equal(encodeGbk(charWithTrail(0x5c))[1], 0x5c);
});
