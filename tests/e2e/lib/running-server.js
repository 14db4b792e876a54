// The server binary of VELORIN_SERVER_BIN in a temporary program folder on free
// loopback ports, with a fresh database and settings; stopped by its own PID.
import { execFile, spawn } from 'node:child_process';
import { cp, mkdir, mkdtemp, rm } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.on('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

export function canConnect(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.setTimeout(500);
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('timeout', () => { socket.destroy(); resolve(false); });
    socket.once('error', () => resolve(false));
  });
}

// stderr is read as latin1, so the server's UTF-8 text is matched in that form.
const kPortTaken = Buffer.from('端口被占用', 'utf8').toString('latin1');

function spawnServer(serverBin, home, work, env, args) {
  const state = { log: '', exit: null };
  const child = spawn(serverBin, ['--home', home, ...args], { cwd: work, env, stdio: ['ignore', 'ignore', 'pipe'] });
  child.stderr.setEncoding('latin1');
  child.stderr.on('data', (chunk) => { if (state.log.length < 65536) state.log += chunk; });
  child.on('exit', (code, signal) => { state.exit = { code, signal }; });
  return { child, state };
}

// True once the server says it listens and its port answers; false when it ended first.
// The server's own line counts, not the connect alone: another program could hold the port.
async function untilListening(state, listenPort) {
  const deadline = Date.now() + 15_000;
  while (!state.log.includes('listening on port') || !(await canConnect(listenPort))) {
    if (state.exit) return false;
    if (Date.now() > deadline) throw new Error(`listen port ${listenPort} never accepted:\n${state.log}`);
    await sleep(100);
  }
  return true;
}

// prepare, when given, runs after initdb and before the start with
// shell(args, input): one more command on this folder, input on its standard input.
// args are more options of the server's start.
export async function startServer({ serverBin, htmlDir, prepare, args = [] }) {
  const work = await mkdtemp(path.join(os.tmpdir(), 'velorin-e2e-'));
  const home = path.join(work, 'home');
  const config = path.join(work, 'config');
  await mkdir(home);
  await mkdir(config, { mode: 0o700 });
  await cp(htmlDir, path.join(home, 'html'), { recursive: true });
  const env = { ...process.env, VELORIN_CONFIG_DIR: path.join(config, 'velorin') };
  delete env.VELORIN_HOME;
  const runTool = (args, input) => new Promise((resolve, reject) => {
    const tool = execFile(serverBin, args, { env, cwd: work, timeout: 30_000 }, (error, stdout, stderr) => {
      if (error) reject(new Error(`velorin-server ${args.join(' ')} failed: ${error.message}\n${stderr}`));
      else resolve(stdout);
    });
    tool.stdin.end(input ?? '');
  });

  await runTool(['--home', home, 'initdb']);
  if (prepare) await prepare((args, input) => runTool(['--home', home, ...args], input));

  // A free port can be taken by a parallel test before the server binds it: then the
  // server ends with its port-taken message and the start goes again on new ports.
  let listenPort;
  let child;
  let state;
  for (let attempt = 1; ; ++attempt) {
    listenPort = await freePort();
    let sendPort = await freePort();
    while (sendPort === listenPort) sendPort = await freePort();
    await runTool(['--home', home, 'config', 'set', 'LsnPort', String(listenPort)]);
    await runTool(['--home', home, 'config', 'set', 'SndPort', String(sendPort)]);
    ({ child, state } = spawnServer(serverBin, home, work, env, args));
    const started = await untilListening(state, listenPort);
    if (started) break;
    if (!state.log.includes(kPortTaken) || attempt === 3) {
      throw new Error(`server ended at start (${JSON.stringify(state.exit)}):\n${state.log}`);
    }
  }

  async function end() {
    if (state.exit) return;
    process.kill(child.pid, 'SIGTERM');
    const until = Date.now() + 5000;
    while (!state.exit && Date.now() < until) await sleep(50);
    if (!state.exit) process.kill(child.pid, 'SIGKILL');
  }

  return {
    base: `http://127.0.0.1:${listenPort}`,
    listenPort,
    log: () => state.log,
    exited: () => state.exit,
    // The same folder and ports again, as after a crash and a restart: every tag is gone.
    async restart() {
      await end();
      ({ child, state } = spawnServer(serverBin, home, work, env, args));
      if (!(await untilListening(state, listenPort))) throw new Error(`server ended at restart:\n${state.log}`);
    },
    async stop() {
      await end();
      await rm(work, { recursive: true, force: true });
    },
  };
}
