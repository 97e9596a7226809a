// Host figures for a feedback submit carrying the largest allowed set of
// attachments (5 MiB picture, 10 MiB and 5 MiB files, as the page sends
// them in Base64) to a loopback feedback stand-in: the time from the first
// byte sent to the answer, and the host's peak resident memory above its
// level before the request, against the body's size.
// Usage: node bench/feedback-submit.mjs [path/to/orbimind]   (prints, never fails)
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { startHost } from '../ui/tests/e2e/harness.mjs';
import { startFeedbackServer, standInEnv } from '../ui/tests/e2e/service-standins.mjs';

process.env.ORBIMIND_EXE = process.argv[2] || path.resolve('build/release/host/orbimind');
const rounds = Number(process.env.ROUNDS || 8);
const MIB = 1024 * 1024;

function request(port, { method = 'GET', route, headers = {}, body }) {
  return new Promise((ok, fail) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: route, headers: { host: `127.0.0.1:${port}`, ...headers } }, (res) => {
      const parts = [];
      res.on('data', (c) => parts.push(c));
      res.on('end', () => ok({ status: res.statusCode, text: Buffer.concat(parts).toString('utf8') }));
    });
    req.on('error', fail);
    req.end(body);
  });
}

const kib = (pid, field) => Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024;

const fb = await startFeedbackServer();
const host = await startHost({ env: standInEnv(null, fb) });
const { port } = host;
const child = host.proc;
const page = await request(port, { route: '/' });
const token = /name="orbimind-token" content="([0-9a-f]{32})"/.exec(page.text)[1];

const body = Buffer.from(JSON.stringify({
  kind: 'bug',
  content: '导出时崩溃了，附上截图和日志',
  contact: '',
  attachments: [
    { name: 'shot.png', mime: 'image/png', data: randomBytes(5 * MIB).toString('base64') },
    { name: 'trace.log', mime: 'text/plain', data: randomBytes(10 * MIB).toString('base64') },
    { name: 'notes.txt', mime: 'text/plain', data: randomBytes(5 * MIB).toString('base64') },
  ],
}));

const times = [];
const extras = [];
for (let i = 0; i < rounds; i++) {
  fs.writeFileSync(`/proc/${child.pid}/clear_refs`, '5'); // restarts the peak at the current level
  const base = kib(child.pid, 'VmRSS');
  const t0 = process.hrtime.bigint();
  const r = await request(port, {
    method: 'POST',
    route: '/_feedback/submit',
    headers: { 'content-type': 'application/json', 'x-orbimind-token': token, 'content-length': body.length },
    body,
  });
  times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  extras.push(kib(child.pid, 'VmHWM') - base);
  const answer = JSON.parse(r.text);
  const got = fb.of('/submit').at(-1);
  if (!answer.success || !got || !got.signed) throw new Error('submit failed: ' + r.text);
}
const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const mb = (n) => (n / 1e6).toFixed(1) + ' MB';
console.log(`body ${mb(body.length)}; ${rounds} submits`);
console.log(`time to answer: median ${median(times).toFixed(0)} ms, worst ${Math.max(...times).toFixed(0)} ms`);
console.log(`host peak memory above its level before: median ${mb(median(extras))} (${(median(extras) / body.length).toFixed(2)}× the body), worst ${mb(Math.max(...extras))} (${(Math.max(...extras) / body.length).toFixed(2)}×)`);
await host.stop();
await fb.stop();
