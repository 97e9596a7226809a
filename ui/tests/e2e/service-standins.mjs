// Loopback stand-ins for the maker's servers: the update server (release
// manifest and installers) and the feedback service, which checks every
// request's signature the way the real one does.
import { createHash, createHmac } from 'node:crypto'
import http from 'node:http'

export const FEEDBACK_KEY = 'k'.repeat(32) + '0123456789abcdef0123456789abcdef'

const sha256 = (data) => createHash('sha256').update(data).digest('hex')

function listen(server) {
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(`http://127.0.0.1:${server.address().port}`)))
}

function stopper(server) {
  return () =>
    new Promise((resolve) => {
      server.close(resolve)
      server.closeAllConnections()
    })
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const parts = []
    req.on('data', (c) => parts.push(c))
    req.on('end', () => resolve(Buffer.concat(parts)))
    req.on('error', reject)
  })
}

// `manifest`: the object served as /api/latest.json, or a status number to
// fail with. `installer`: the bytes of every installer. While `hold` is a
// promise, an installer's second half waits for it.
export async function startUpdateServer() {
  const up = { manifest: { version: '1.0.13' }, installer: Buffer.alloc(0), hold: null, requests: [] }
  const server = http.createServer(async (req, res) => {
    up.requests.push(req.url)
    if (req.url === '/api/latest.json') {
      if (typeof up.manifest === 'number') {
        res.writeHead(up.manifest, { 'content-type': 'text/plain' })
        return res.end('broken')
      }
      res.writeHead(200, { 'content-type': 'application/json' })
      return res.end(JSON.stringify(up.manifest))
    }
    if (req.url.startsWith('/download/')) {
      const bytes = up.installer
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': bytes.length })
      const half = Math.floor(bytes.length / 2)
      res.write(bytes.subarray(0, half))
      if (up.hold) await up.hold
      return res.end(bytes.subarray(half))
    }
    res.writeHead(404)
    res.end()
  })
  up.origin = await listen(server)
  up.stop = stopper(server)
  up.sha256 = () => sha256(up.installer)
  return up
}

// The text each kind of request signs, after the service's own rules.
function signedText(endpoint, b) {
  const H = (s) => sha256(Buffer.from(String(s), 'utf8'))
  const join = (...parts) => parts.join('|')
  let base
  if (endpoint === '/submit') {
    base = join(b.legacy_id, b.hw_id, b.edition, b.app_version, b.kind, H(b.content), H(b.contact), b.client_open_count, b.nonce, b.ts)
  } else if (endpoint === '/reply') {
    base = join(b.legacy_id, b.hw_id, b.thread_id, H(b.content), b.nonce, b.ts)
  } else if (endpoint === '/messages') {
    base = join(b.legacy_id, b.hw_id, b.nonce, b.ts)
  } else {
    const ids = b.reply_ids || b.announcement_ids || []
    base = join(b.legacy_id, b.hw_id, H(ids.join(',')), b.nonce, b.ts)
  }
  if (Array.isArray(b.attachments) && b.attachments.length) {
    const lines = b.attachments.map((a) => H(`${a.name}|${a.mime}|${decoded(a).length}|${sha256(decoded(a))}`))
    base += '|' + H(lines.join('\n'))
  }
  return base
}

// An attachment's bytes, behind its data-URL prefix when it has one.
export function decoded(a) {
  const comma = a.data.indexOf(',')
  const data = comma >= 0 && /^data:/i.test(a.data.slice(0, comma)) ? a.data.slice(comma + 1) : a.data
  return Buffer.from(data, 'base64')
}

// Every request is kept in `requests` ({endpoint, body, signed}); answers
// come from `answers[endpoint](body)` (or its promise), which may return a string to send
// as it is (not JSON), or null to drop the connection.
export async function startFeedbackServer() {
  const fb = {
    requests: [],
    threads: [],
    notify: [],
    answers: {
      '/submit': () => ({ success: true, id: 'new' }),
      '/reply': () => ({ success: true }),
      '/messages': () => ({ success: true, threads: fb.threads, feedback_threads: fb.notify, announcements: [] }),
      '/read': () => ({ success: true }),
      '/announcements/read': () => ({ success: true }),
    },
  }
  const server = http.createServer(async (req, res) => {
    const endpoint = new URL(req.url, 'http://x').pathname.replace(/^\/api\/feedback/, '')
    const raw = await readBody(req)
    let body = null
    try {
      body = JSON.parse(raw.toString('utf8'))
    } catch {}
    const signed =
      !!body && body.sig === createHmac('sha256', FEEDBACK_KEY).update(signedText(endpoint, body), 'utf8').digest('hex')
    fb.requests.push({ endpoint, body, signed })
    const answer = signed && fb.answers[endpoint] ? await fb.answers[endpoint](body) : { success: false, error: '签名无效' }
    if (answer === null) return req.socket.destroy()
    res.writeHead(200, { 'content-type': 'application/json' })
    res.end(typeof answer === 'string' ? answer : JSON.stringify(answer))
  })
  fb.origin = await listen(server)
  fb.stop = stopper(server)
  fb.of = (endpoint) => fb.requests.filter((r) => r.endpoint === endpoint)
  return fb
}

// The environment that points a host at these stand-ins.
export function standInEnv(up, fb) {
  const env = { ORBIMIND_FEEDBACK_KEY: FEEDBACK_KEY }
  if (up) env.ORBIMIND_UPDATE_MOCK_BASE = up.origin
  if (fb) env.ORBIMIND_FEEDBACK_MOCK_BASE = fb.origin
  return env
}
