// Debian's nginx in front of a running server, configured by the shipped dist/nginx.conf
// with a self-signed certificate, on free loopback ports; stopped by its own PID.
import { execFile, spawn } from 'node:child_process';
import { accessSync, constants } from 'node:fs';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { canConnect, freePort } from './running-server.js';

const run = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The shipped file with its public ports, names and certificate swapped for the test's:
// every swap must match, so that a changed file cannot leave the test proxying something else.
function localised(shipped, { httpPort, httpsPort, listenPort, cert, key }) {
  const swaps = [
    [/^\s*listen \[::\]:\d+[^;]*;\n/gm, ''],
    [/listen 80;/g, `listen 127.0.0.1:${httpPort};`],
    [/listen 443 ssl http2;/g, `listen 127.0.0.1:${httpsPort} ssl http2;`],
    [/server 127\.0\.0\.1:8080;/g, `server 127.0.0.1:${listenPort};`],
    [/ssl_certificate \S+;/g, `ssl_certificate ${cert};`],
    [/ssl_certificate_key \S+;/g, `ssl_certificate_key ${key};`],
  ];
  let text = shipped;
  for (const [pattern, replacement] of swaps) {
    if (!pattern.test(text)) throw new Error(`dist/nginx.conf no longer has ${pattern}`);
    pattern.lastIndex = 0;
    text = text.replace(pattern, replacement);
  }
  return text;
}

export function findNginx() {
  for (const file of ['/usr/sbin/nginx', '/usr/bin/nginx']) {
    try {
      accessSync(file, constants.X_OK);
      return file;
    } catch {
      // try the next one
    }
  }
  return null;
}

export async function startNginx({ shippedConf, listenPort, nginxBin }) {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'velorin-nginx-'));
  const cert = path.join(dir, 'cert.pem');
  const key = path.join(dir, 'key.pem');
  await run('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', key, '-out', cert, '-days', '2', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1']);

  let httpsPort;
  let child;
  let state;
  for (let attempt = 1; ; ++attempt) {
    const httpPort = await freePort();
    httpsPort = await freePort();
    while (httpsPort === httpPort) httpsPort = await freePort();
    const site = localised(await readFile(shippedConf, 'utf8'), { httpPort, httpsPort, listenPort, cert, key });
    const temp = (name) => `${name}_temp_path ${path.join(dir, name)};`;
    await writeFile(path.join(dir, 'nginx.conf'), [
      'worker_processes 1;',
      `pid ${path.join(dir, 'nginx.pid')};`,
      `error_log ${path.join(dir, 'error.log')} warn;`,
      'events { worker_connections 256; }',
      'http {',
      '  access_log off;',
      `  ${temp('client_body')} ${temp('proxy')} ${temp('fastcgi')} ${temp('uwsgi')} ${temp('scgi')}`,
      site,
      '}',
      '',
    ].join('\n'));
    state = { log: '', exit: null };
    child = spawn(nginxBin, ['-p', dir, '-c', path.join(dir, 'nginx.conf'), '-e', path.join(dir, 'error.log'),
      '-g', 'daemon off;'], { stdio: ['ignore', 'ignore', 'pipe'] });
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (chunk) => { state.log += chunk; });
    child.on('exit', (code, signal) => { state.exit = { code, signal }; });
    const deadline = Date.now() + 10_000;
    while (!state.exit && !(await canConnect(httpsPort)) && Date.now() < deadline) await sleep(100);
    if (!state.exit && (await canConnect(httpsPort))) break;
    const errors = await readFile(path.join(dir, 'error.log'), 'utf8').catch(() => '');
    if (!state.exit) process.kill(child.pid, 'SIGKILL');
    // A free port can be taken by a parallel test before nginx binds it.
    if (!/Address already in use/.test(state.log + errors) || attempt === 3) {
      await rm(dir, { recursive: true, force: true });
      throw new Error(`nginx did not start (${JSON.stringify(state.exit)}):\n${state.log}\n${errors}`);
    }
  }

  return {
    base: `https://127.0.0.1:${httpsPort}`,
    errors: () => readFile(path.join(dir, 'error.log'), 'utf8').catch(() => ''),
    async stop() {
      if (!state.exit) {
        process.kill(child.pid, 'SIGTERM');
        const until = Date.now() + 5000;
        while (!state.exit && Date.now() < until) await sleep(50);
        if (!state.exit) process.kill(child.pid, 'SIGKILL');
      }
      await rm(dir, { recursive: true, force: true });
    },
  };
}
