// The server binary of VELORIN_SERVER_BIN in a temporary program folder, on free
// loopback ports, with its first-run settings; stopped by its own PID.
import { execFile, spawn } from 'node:child_process';
import { cp, mkdir, mkdtemp, rm } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.on('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

function canConnect(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.setTimeout(500);
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('timeout', () => { socket.destroy(); resolve(false); });
    socket.once('error', () => resolve(false));
  });
}

export async function startServer({ serverBin, htmlDir }) {
  const work = await mkdtemp(path.join(os.tmpdir(), 'velorin-e2e-rooms-'));
  const home = path.join(work, 'home');
  const config = path.join(work, 'config');
  await mkdir(home);
  await mkdir(config, { mode: 0o700 });
  await cp(htmlDir, path.join(home, 'html'), { recursive: true });
  const env = { ...process.env, VELORIN_CONFIG_DIR: path.join(config, 'velorin') };
  delete env.VELORIN_HOME;
  const runTool = (args) => new Promise((resolve, reject) => {
    execFile(serverBin, ['--home', home, ...args], { env, cwd: work, timeout: 30_000 }, (error, stdout, stderr) => {
      if (error) reject(new Error(`velorin-server ${args.join(' ')} failed: ${error.message}\n${stderr}`));
      else resolve(stdout);
    });
  });

  const listenPort = await freePort();
  let sendPort = await freePort();
  while (sendPort === listenPort) sendPort = await freePort();
  await runTool(['initdb']);
  await runTool(['config', 'set', 'LsnPort', String(listenPort)]);
  await runTool(['config', 'set', 'SndPort', String(sendPort)]);

  const run = { work, log: '', exit: null, base: `http://127.0.0.1:${listenPort}` };
  const child = spawn(serverBin, ['--home', home], { cwd: work, env, stdio: ['ignore', 'ignore', 'pipe'] });
  child.stderr.setEncoding('latin1');
  child.stderr.on('data', (chunk) => { if (run.log.length < 65536) run.log += chunk; });
  child.on('exit', (code, signal) => { run.exit = { code, signal }; });
  run.stop = async () => {
    if (!run.exit) {
      process.kill(child.pid, 'SIGTERM');
      const deadline = Date.now() + 5000;
      while (!run.exit && Date.now() < deadline) await sleep(50);
      if (!run.exit) process.kill(child.pid, 'SIGKILL');
    }
    await rm(work, { recursive: true, force: true });
  };

  const deadline = Date.now() + 15_000;
  while (!(await canConnect(listenPort))) {
    if (run.exit || Date.now() > deadline) {
      await run.stop();
      throw new Error(`the server did not listen (${JSON.stringify(run.exit)}):\n${run.log}`);
    }
    await sleep(100);
  }
  return run;
}
