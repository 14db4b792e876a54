// What the shell's room and user commands store is what a browser meets after a start.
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

describe('rooms and users added from the shell', { timeout: 120_000 }, () => {
  let server;
  let browser;
  const shellOutput = [];

  before(async () => {
    if (skip) return;
    server = await startServer({
      serverBin,
      htmlDir,
      prepare: async (shell) => {
        shellOutput.push(await shell(['room', 'add', '茶室', '--topic', '喝茶聊天的地方', '--ops', '阿茶']));
        shellOutput.push(await shell(['user', 'add', '阿茶', '--sysop'], 'tea pot 1\n'));
      },
    });
    browser = await launchChromium(chromiumPath);
  });

  after(async () => {
    await browser?.close().catch(() => {});
    await server?.stop();
  });

  async function enter(user, password, room) {
    const context = await browser.newContext({ viewport: { width: 1200, height: 760 } });
    const page = await context.newPage();
    page.setDefaultTimeout(10_000);
    const dialogs = [];
    page.on('dialog', (dialog) => { dialogs.push(dialog.message()); dialog.accept().catch(() => {}); });
    await page.goto(server.base + '/');
    await page.fill('#userBox', user);
    await page.fill('#passwordBox', password);
    await page.fill('#roomBox', room);
    await page.click('button[type=submit]');
    await page.waitForFunction((r) => document.querySelector('#roomName')?.textContent === r
      && document.querySelectorAll('#userList li.self').length === 1, room);
    return { context, page, dialogs };
  }

  test('the room shows its topic and the user enters verified, as a system operator', { skip }, async () => {
    assert.deepEqual(shellOutput, ['room 茶室 added\n', 'system operator 阿茶 added\n']);
    const tea = await enter('阿茶', 'tea pot 1', '茶室');
    try {
      assert.match(await tea.page.textContent('#roomDesc'), /^喝茶聊天的地方　　由系统管理员创建于/);
      await tea.page.waitForSelector('#myBadges .badge.verified');
      await tea.page.waitForSelector('#myBadges .badge.op');
      assert.deepEqual(tea.dialogs, []);
    } finally {
      await tea.context.close();
    }
  });
});
