// Page test harness: the real host in headless mode with its own HOME, the
// page in Debian's Chromium through playwright-core, and a stand-in for the
// window's message channel that records what the page posts.
import { before, after } from 'node:test'
import { spawn, execFileSync } from 'node:child_process'
import fs from 'node:fs'
import http from 'node:http'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'

export const UI_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..')
export const REPO = path.resolve(UI_DIR, '..')
export const VIEWPORT = { width: 1280, height: 800 }

export function hostExe() {
  return process.env.ORBIMIND_EXE || path.join(REPO, 'build/debug/host/orbimind')
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

// ---- host -----------------------------------------------------------------

// The host takes the first free port from 3461 and prints nothing about it:
// find the listening socket among the process's own descriptors.
function listeningPort(pid) {
  const inodes = new Set()
  for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
    try {
      const m = /^socket:\[(\d+)\]$/.exec(fs.readlinkSync(`/proc/${pid}/fd/${fd}`))
      if (m) inodes.add(m[1])
    } catch {}
  }
  for (const table of ['tcp', 'tcp6']) {
    let text = ''
    try {
      text = fs.readFileSync(`/proc/${pid}/net/${table}`, 'utf8')
    } catch {
      continue
    }
    for (const line of text.split('\n').slice(1)) {
      const f = line.trim().split(/\s+/)
      if (f[3] === '0A' && inodes.has(f[9])) return parseInt(f[1].split(':').pop(), 16)
    }
  }
  return null
}

// Starts the host with a fresh HOME. `dialogs`: answers of the file dialogs,
// one per line (an empty string cancels). `files`: {relative path in HOME:
// text}, written before start (for example the data directory's records).
export async function startHost({ dialogs, files, env } = {}) {
  const exe = hostExe()
  if (!fs.existsSync(exe)) throw new Error(`host binary not found: ${exe} (set ORBIMIND_EXE)`)
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'orbimind-e2e-'))
  const dataDir = path.join(home, '.local/share/orbimind')
  for (const [rel, text] of Object.entries(files || {})) {
    fs.mkdirSync(path.dirname(path.join(home, rel)), { recursive: true })
    fs.writeFileSync(path.join(home, rel), text)
  }
  const childEnv = { PATH: process.env.PATH, HOME: home, ORBIMIND_HEADLESS: '1', LANG: 'C.UTF-8', ...env }
  if (dialogs) {
    const script = path.join(home, 'dialogs.txt')
    fs.writeFileSync(script, dialogs.map((l) => l + '\n').join(''))
    childEnv.ORBIMIND_TEST_DIALOGS = script
  }
  const proc = spawn(exe, [], { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'] })
  let log = ''
  proc.stdout.on('data', (d) => (log += d))
  proc.stderr.on('data', (d) => (log += d))
  let exited = null
  proc.on('exit', (code, signal) => (exited = { code, signal }))

  const deadline = Date.now() + 15000
  let port = null
  while (!port) {
    if (exited) throw new Error(`host exited (${JSON.stringify(exited)}) before listening:\n${log}`)
    if (Date.now() > deadline) {
      proc.kill('SIGKILL')
      throw new Error(`host did not listen within 15 s:\n${log}`)
    }
    try {
      port = listeningPort(proc.pid)
    } catch {}
    if (!port) await sleep(20)
  }
  const origin = `http://127.0.0.1:${port}`
  return {
    port,
    origin,
    home,
    dataDir,
    proc,
    log: () => log,
    async stop() {
      if (!exited) {
        const gone = new Promise((r) => proc.once('exit', r))
        proc.kill('SIGTERM')
        await Promise.race([gone, sleep(3000).then(() => proc.kill('SIGKILL'))])
      }
      fs.rmSync(home, { recursive: true, force: true })
    },
  }
}

// A record of the data directory, parsed when it is JSON; null when absent.
export function readData(host, name) {
  let text
  try {
    text = fs.readFileSync(path.join(host.dataDir, name), 'utf8')
  } catch (e) {
    if (e.code === 'ENOENT') return null
    throw e
  }
  return name.endsWith('.json') ? JSON.parse(text) : text
}

// ---- browser ----------------------------------------------------------------

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, name)
      try {
        fs.accessSync(p, fs.constants.X_OK)
        return p
      } catch {}
    }
  }
  throw new Error('chromium not found on PATH')
}

export async function launchBrowser() {
  const args = []
  if (typeof process.getuid === 'function' && process.getuid() === 0) args.push('--no-sandbox')
  return chromium.launch({ executablePath: chromiumPath(), args })
}

// Like the host's channel: a frozen, non-configurable window.ipc. What the
// page posts is kept in window.__ipcLog.
function installFakeIpc() {
  const log = []
  Object.defineProperty(window, '__ipcLog', { value: log, configurable: false, writable: false })
  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({ postMessage: (m) => void log.push(String(m)) }),
    configurable: false,
    writable: false,
    enumerable: true,
  })
}

// Opens the page in a fresh context. `ipc` false leaves the page without a
// host channel; `init` runs before any page script (a function or source);
// `beforeGoto(page)` can install request routes before the page loads;
// `contextOptions` go to the browser context (timezoneId, permissions).
export async function openPage(browser, origin, { ipc = true, viewport = VIEWPORT, query = '?platform=linux', wait = true, init, beforeGoto, colorScheme, contextOptions } = {}) {
  const context = await browser.newContext({ viewport, colorScheme, ...contextOptions })
  if (ipc) await context.addInitScript(installFakeIpc)
  if (init) await context.addInitScript(init)
  const page = await context.newPage()
  page.problems = []
  page.on('pageerror', (e) => page.problems.push(String(e && e.stack ? e.stack : e)))
  page.on('console', (m) => {
    if (m.type() === 'error') page.problems.push(m.text())
  })
  if (beforeGoto) await beforeGoto(page)
  await page.goto(origin + '/' + query)
  if (wait) await waitReady(page)
  return page
}

export async function closePage(page) {
  await page.context().close()
}

export async function ipcMessages(page) {
  return page.evaluate(() => (window.__ipcLog ? [...window.__ipcLog] : []))
}

export async function waitReady(page, timeout = 15000) {
  await page.waitForFunction(() => window.__ipcLog && window.__ipcLog.includes('ui-ready'), null, { timeout })
}

// Loads a document the way a .smm file is read, then waits for its render
// and for the engine's delayed echo of the load.
export async function loadDoc(page, doc) {
  await page.evaluate(async (text) => {
    state.pendingEcho = true
    loadSmmText(text)
    // The engine reports the end of a render for other work too: the pass of
    // an edit still running, a node measured again without a render. Only
    // the end of a pass that drew this tree and left none waiting counts.
    const renderer = mindMap.renderer
    const tree = renderer.renderTree
    await new Promise((resolve) => {
      const done = () => {
        if (rendererBusy() || !renderer.root || renderer.root.nodeData !== tree) return
        mindMap.off('node_tree_render_end', done)
        resolve()
      }
      mindMap.on('node_tree_render_end', done)
    })
    const t0 = performance.now()
    while (state.pendingEcho && performance.now() - t0 < 1000) await new Promise((r) => setTimeout(r, 20))
  }, JSON.stringify(doc))
}

export async function pressKeys(page, ...keys) {
  for (const k of keys) await page.keyboard.press(k)
}

// Screen box of a rendered node, found by its text.
export async function nodeBox(page, text) {
  const box = await page.evaluate((t) => {
    const found = []
    const walk = (n) => {
      if (!n) return
      if (n.getData('text') === t || htmlText(n.getData('text')) === t) found.push(n)
      for (const c of n.children || []) walk(c)
    }
    const htmlText = (h) => {
      const d = document.createElement('div')
      d.innerHTML = String(h || '')
      return d.textContent
    }
    walk(mindMap.renderer.root)
    if (found.length !== 1) return null
    const r = found[0].group.node.getBoundingClientRect()
    return { x: r.x, y: r.y, width: r.width, height: r.height }
  }, text)
  if (!box) throw new Error(`no single node with text ${JSON.stringify(text)}`)
  return { ...box, cx: box.x + box.width / 2, cy: box.y + box.height / 2 }
}

// Page-side helpers of the editing tests: a node by its plain text (once a
// render in progress has rebuilt the node tree), its data, selecting nodes,
// the history position and the toast.
export function installNodeHelpers() {
  const find = (root, textOf, text) => {
    const stack = [root]
    while (stack.length) {
      const n = stack.pop()
      if (!n) continue
      if (plainOfHtml(textOf(n)) === text) return n
      stack.push(...(n.children || []))
    }
    throw new Error('no node ' + text)
  }
  window.__byText = async (text) => {
    await waitRenderIdle()
    return find(mindMap.renderer.root, (n) => n.getData('text'), text)
  }
  window.__dataOf = (text) => find(mindMap.renderer.renderTree, (n) => n.data.text, text).data
  window.__select = async (...texts) => {
    await waitRenderIdle()
    mindMap.renderer.clearActiveNodeList()
    for (const t of texts) mindMap.renderer.addNodeToActiveList(await __byText(t))
    mindMap.renderer.emitNodeActiveEvent()
  }
  window.__historyAt = () => mindMap.command.activeHistoryIndex
  window.__toast = () => (els.toast.hidden ? '' : els.toast.textContent)
  window.__clearToast = () => {
    els.toast.textContent = ''
    els.toast.hidden = true
  }
}

// Test-side steps over installNodeHelpers for the page `pageOf()` gives: a
// document loaded with no panel, menu or toast left open, selecting, a
// node's data key, the history's settling (its 100 ms throttle and its
// data_change), the render's end, the toast, an undo.
export function editingSteps(pageOf) {
  const historySettles = () => pageOf().waitForTimeout(160)
  const idle = () => pageOf().evaluate(() => waitRenderIdle())
  return {
    loadClean: async (doc) => {
      await pageOf().evaluate(() => {
        closeStyleEditor()
        closeMenu()
        $('settingsMask').hidden = true
      })
      await loadDoc(pageOf(), doc)
      await pageOf().evaluate(() => __clearToast())
    },
    select: (...texts) => pageOf().evaluate((t) => __select(...t), texts),
    data: (text, key) => pageOf().evaluate(([t, k]) => __dataOf(t)[k], [text, key]),
    historySettles,
    idle,
    toast: () => pageOf().evaluate(() => __toast()),
    undo: async () => {
      await historySettles()
      await pageOf().evaluate(() => mindMap.execCommand('BACK'))
      await idle()
    },
  }
}

// ---- a stand-in for the host's page serving ---------------------------------

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
}
const PAGE_POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; " +
  "font-src 'self' data:; media-src 'self' data: blob:; connect-src 'self'; object-src 'none'; " +
  "base-uri 'none'; form-action 'none'; frame-ancestors 'none'"

// The tree of files the host compiles in (ui/build.mjs output).
let builtTree = null
export function pageTree() {
  if (process.env.ORBIMIND_UI_DIST) return process.env.ORBIMIND_UI_DIST
  const beside = path.resolve(path.dirname(hostExe()), '../ui/dist')
  if (fs.existsSync(path.join(beside, 'index.html'))) return beside
  if (!builtTree) {
    builtTree = fs.mkdtempSync(path.join(os.tmpdir(), 'orbimind-ui-tree-'))
    execFileSync(process.execPath, [path.join(UI_DIR, 'build.mjs'), '--out', builtTree], { stdio: 'ignore' })
    process.on('exit', () => fs.rmSync(builtTree, { recursive: true, force: true }))
  }
  return builtTree
}

// Serves the page tree the way the host does, without substituting the
// placeholders, so that boot cases the host cannot produce can be staged:
// `transform(route, text)` rewrites a file, `delay(route)` holds its answer
// (ms), `missing` lists routes answered 404. Routes under /_ answer 404.
export async function startPageServer({ transform, delay, missing = [] } = {}) {
  const root = pageTree()
  const requests = []
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://x')
    let route = url.pathname
    const rec = { route, headers: req.headers, start: performance.now(), end: 0 }
    requests.push(rec)
    const finish = (status, type, body, extra = {}) => {
      res.writeHead(status, { 'content-type': type, 'cache-control': 'no-store', ...extra })
      res.end(body, () => (rec.end = performance.now()))
    }
    if (route.startsWith('/_')) return finish(404, 'application/json', '{"error":"not found"}')
    if (route === '/') route = '/index.html'
    if (route.startsWith('/app/')) route = '/app/' + route.split('/').pop()
    rec.route = route
    const wait = delay ? delay(route) : 0
    if (wait) await sleep(wait)
    const file = path.join(root, route)
    if (missing.includes(route) || !file.startsWith(root + path.sep) || !fs.existsSync(file)) {
      return finish(404, 'text/plain; charset=utf-8', 'not found')
    }
    let body = fs.readFileSync(file)
    const type = TYPES[path.extname(file)] || 'application/octet-stream'
    if (transform && type.startsWith('text/')) {
      const out = transform(route, body.toString('utf8'))
      if (out !== undefined) body = Buffer.from(out)
    }
    finish(200, type, body, route === '/index.html' ? { 'content-security-policy': PAGE_POLICY } : {})
  })
  await new Promise((r) => server.listen(0, '127.0.0.1', r))
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    requests,
    stop: () =>
      new Promise((r) => {
        server.close(r)
        server.closeAllConnections()
      }),
  }
}

// One host, browser and editor page shared by the tests of a file, opened
// before the first test once the page's own start-up render has settled.
// A file's own root-level hook may run before this one has finished, so it
// waits for `editor.ready`. `host`: the options of startHost.
export function sharedEditor({ settle = 1800, host } = {}) {
  const editor = {}
  let opened
  editor.ready = new Promise((resolve, reject) => (opened = { resolve, reject }))
  before(async () => {
    try {
      editor.host = await startHost(host)
      editor.browser = await launchBrowser()
      editor.page = await openPage(editor.browser, editor.host.origin)
      await editor.page.waitForTimeout(settle)
      opened.resolve(editor)
    } catch (err) {
      opened.reject(err)
      throw err
    }
  })
  after(async () => {
    if (editor.page) await closePage(editor.page)
    if (editor.browser) await editor.browser.close()
    if (editor.host) await editor.host.stop()
  })
  return editor
}
