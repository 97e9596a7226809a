// Host figures: headless start-up to listening, serving the engine module
// and a substituted page module over loopback, and resident memory.
// Usage: node bench/host-serving.mjs [path/to/orbimind]   (prints, never fails)
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const exe = process.argv[2] || path.resolve('build/release/host/orbimind');
const rounds = Number(process.env.ROUNDS || 400);

function listeningPort(pid) {
  const inodes = new Set();
  for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
    try {
      const m = /^socket:\[(\d+)\]$/.exec(fs.readlinkSync(`/proc/${pid}/fd/${fd}`));
      if (m) inodes.add(m[1]);
    } catch {}
  }
  for (const line of fs.readFileSync(`/proc/${pid}/net/tcp`, 'utf8').split('\n').slice(1)) {
    const f = line.trim().split(/\s+/);
    if (f[3] === '0A' && inodes.has(f[9])) return parseInt(f[1].split(':')[1], 16);
  }
  return null;
}

async function start() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'orbimind-bench-'));
  const t0 = process.hrtime.bigint();
  const child = spawn(exe, [], { env: { HOME: home, ORBIMIND_HEADLESS: '1', ORBIMIND_TEST_HIDDEN: '' }, stdio: 'ignore' });
  for (;;) {
    let port = null;
    try { port = listeningPort(child.pid); } catch {}
    if (port) {
      // Listening in the kernel's table; confirm a connection is accepted.
      await new Promise((ok, fail) => net.connect(port, '127.0.0.1', ok).on('error', fail));
      return { child, port, home, ms: Number(process.hrtime.bigint() - t0) / 1e6 };
    }
    await new Promise((r) => setImmediate(r));
  }
}

function get(agent, port, route) {
  return new Promise((ok, fail) => {
    const t0 = process.hrtime.bigint();
    http.get({ host: '127.0.0.1', port, path: route, agent, headers: { host: `127.0.0.1:${port}` } }, (res) => {
      let n = 0;
      res.on('data', (c) => (n += c.length));
      res.on('end', () => ok({ ms: Number(process.hrtime.bigint() - t0) / 1e6, bytes: n, status: res.statusCode }));
    }).on('error', fail);
  });
}

const pct = (xs, p) => xs.slice().sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(p * xs.length))];

const startups = [];
for (let i = 0; i < 10; i++) {
  const s = await start();
  startups.push(s.ms);
  s.child.kill('SIGKILL');
  fs.rmSync(s.home, { recursive: true, force: true });
}
console.log(`start-up to listening: median ${pct(startups, 0.5).toFixed(1)} ms, max ${Math.max(...startups).toFixed(1)} ms`);

const s = await start();
const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
const rss = () => Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${s.child.pid}/status`, 'utf8'))[1]) / 1024;
console.log(`RSS after start-up: ${rss().toFixed(1)} MB`);
for (const route of ['/lib/simple-mind-map.js', '/app/01-core.js', '/']) {
  const times = [];
  let last;
  for (let i = 0; i < rounds; i++) times.push((last = await get(agent, s.port, route)).ms);
  if (last.status !== 200) { console.log(`${route}: ${last.status} (not built)`); continue; }
  console.log(`${route} (${last.bytes} bytes): median ${pct(times, 0.5).toFixed(3)} ms, p99 ${pct(times, 0.99).toFixed(3)} ms`);
}
console.log(`RSS after serving: ${rss().toFixed(1)} MB`);
s.child.kill('SIGKILL');
fs.rmSync(s.home, { recursive: true, force: true });
