// Opening a large map: a generated 10,000-node .smm (varied text lengths,
// depth 6, a few hundred notes, links and association lines), timed from the
// load call to the first node_tree_render_end, then one text edit to its
// render, in the editor page and in a bare page that runs the same engine
// bundle with default options, in the same run. Also the editor page's boot
// to "ui-ready".
// Usage: node bench/big-map-open.mjs [path/to/orbimind]   (prints, never fails)
import { spawn } from 'node:child_process'
import fs from 'node:fs'
import net from 'node:net'
import os from 'node:os'
import path from 'node:path'
import { createRequire } from 'node:module'
import { fileURLToPath } from 'node:url'

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..')
const exe = process.argv[2] || path.join(root, 'build/release/host/orbimind')
const rounds = Number(process.env.ROUNDS || 3)
const { chromium } = createRequire(path.join(root, 'ui/package.json'))('playwright-core')

// ---- the document ---------------------------------------------------------

// Deterministic pseudo-random numbers, so every run opens the same map.
function rng(seed) {
  return () => {
    seed = (seed * 1664525 + 1013904223) >>> 0
    return seed / 2 ** 32
  }
}

function generateDoc(total = 10000) {
  const rand = rng(7)
  const words = '思维 导图 节点 计划 目标 任务 会议 笔记 研究 设计 测试 发布 review plan draft idea scope budget'.split(' ')
  const text = () => {
    const n = 1 + Math.floor(rand() * rand() * 14)
    return Array.from({ length: n }, () => words[Math.floor(rand() * words.length)]).join(' ')
  }
  let made = 1
  const all = []
  const rootNode = { data: { text: 'Big map', uid: 'n0' }, children: [] }
  // breadth-first to depth 6 with a fan-out that lands on the total
  let level = [rootNode]
  for (let depth = 1; depth <= 6 && made < total; depth++) {
    const next = []
    const fan = Math.ceil(Math.pow(total, 1 / 6))
    for (const parent of level) {
      for (let i = 0; i < fan && made < total; i++) {
        const node = { data: { text: text(), uid: 'n' + made, richText: false }, children: [] }
        made++
        parent.children.push(node)
        next.push(node)
        all.push(node)
      }
    }
    level = next
  }
  for (let i = 0; i < 300; i++) all[Math.floor(rand() * all.length)].data.note = '备注 ' + text()
  for (let i = 0; i < 300; i++) all[Math.floor(rand() * all.length)].data.hyperlink = 'https://example.org/' + i
  for (let i = 0; i < 120; i++) {
    const from = all[Math.floor(rand() * all.length)]
    const to = all[Math.floor(rand() * all.length)]
    if (from === to) continue
    ;(from.data.associativeLineTargets ||= []).push(to.data.uid)
  }
  return { layout: 'logicalStructure', root: rootNode, theme: { template: 'default', config: {} }, view: null }
}

// ---- the host -------------------------------------------------------------

function listeningPort(pid) {
  const inodes = new Set()
  for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
    try {
      const m = /^socket:\[(\d+)\]$/.exec(fs.readlinkSync(`/proc/${pid}/fd/${fd}`))
      if (m) inodes.add(m[1])
    } catch {}
  }
  for (const line of fs.readFileSync(`/proc/${pid}/net/tcp`, 'utf8').split('\n').slice(1)) {
    const f = line.trim().split(/\s+/)
    if (f[3] === '0A' && inodes.has(f[9])) return parseInt(f[1].split(':')[1], 16)
  }
  return null
}

async function startHost() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'orbimind-bench-'))
  // The light appearance keeps the document's default theme, so both pages
  // draw the same theme.
  const data = path.join(home, '.local/share/orbimind')
  fs.mkdirSync(data, { recursive: true })
  fs.writeFileSync(path.join(data, 'prefs.json'), JSON.stringify({ appearance: 'light', theme: 'default' }))
  const child = spawn(exe, [], { env: { HOME: home, ORBIMIND_HEADLESS: '1', PATH: process.env.PATH }, stdio: 'ignore' })
  const until = Date.now() + 10000
  while (Date.now() < until) {
    let port = null
    try {
      port = listeningPort(child.pid)
    } catch {}
    if (port) {
      await new Promise((ok, fail) => net.connect(port, '127.0.0.1', ok).on('error', fail))
      return { child, port, home }
    }
    await new Promise((r) => setTimeout(r, 10))
  }
  child.kill()
  throw new Error('host did not start listening')
}

// ---- the pages --------------------------------------------------------------

const BARE_PAGE = `<!doctype html><html><head><meta charset="utf-8">
<link rel="stylesheet" href="/lib/simple-mind-map.css">
<style>html,body{margin:0;height:100%}#c{width:100%;height:100%}</style></head>
<body><div id="c"></div><script type="module">
import MindMap from '/lib/simple-mind-map.js'
window.mindMap = new MindMap({ el: document.getElementById('c'), data: { data: { text: '中心主题' }, children: [] } })
window.bareReady = true
</script></body></html>`

// Runs in the page: load, then one edit, each to its first render end.
async function timeLoadAndEdit([doc, editor]) {
  const mm = window.mindMap
  const renderEnd = () =>
    new Promise((resolve) => {
      const done = () => {
        mm.off('node_tree_render_end', done)
        resolve(performance.now())
      }
      mm.on('node_tree_render_end', done)
    })
  const idle = () => new Promise((r) => setTimeout(r, 300))
  await idle()
  const t0 = performance.now()
  const loaded = renderEnd()
  if (editor) {
    state.pendingEcho = true
    loadSmmText(JSON.stringify(doc))
  } else {
    mm.setFullData(doc)
  }
  const load = (await loaded) - t0
  await idle()
  const node = mm.renderer.root.children[0]
  const t1 = performance.now()
  const edited = renderEnd()
  mm.execCommand('SET_NODE_TEXT', node, 'edited ' + t1)
  const edit = (await edited) - t1
  return { load, edit }
}

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const fmt = (ms) => ms.toFixed(0).padStart(6) + ' ms'

async function main() {
  const total = Number(process.env.NODES || 10000)
  const doc = generateDoc(total)
  const host = await startHost()
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [],
  })
  const base = `http://127.0.0.1:${host.port}`
  const results = { editor: { load: [], edit: [] }, bare: { load: [], edit: [] }, boot: [] }
  try {
    for (let round = 0; round < rounds; round++) {
      // The editor page, with a stand-in for the host's message channel.
      const ctx = await browser.newContext({ viewport: { width: 1440, height: 900 } })
      await ctx.addInitScript(() => {
        Object.defineProperty(window, 'ipc', {
          value: {
            postMessage(m) {
              if (m === 'ui-ready' && !window.__uiReadyAt) window.__uiReadyAt = performance.now()
            },
          },
        })
      })
      const page = await ctx.newPage()
      await page.goto(base + '/')
      await page.waitForFunction(() => window.__uiReadyAt && window.mindMap, null, { timeout: 30000 })
      results.boot.push(await page.evaluate(() => window.__uiReadyAt))
      const e = await page.evaluate(timeLoadAndEdit, [doc, true])
      await ctx.close()

      // The bare engine page on the same origin, served through a route.
      const bctx = await browser.newContext({ viewport: { width: 1440, height: 900 } })
      await bctx.route(base + '/__bare', (r) => r.fulfill({ contentType: 'text/html', body: BARE_PAGE }))
      const bpage = await bctx.newPage()
      await bpage.goto(base + '/__bare')
      await bpage.waitForFunction(() => window.bareReady)
      const b = await bpage.evaluate(timeLoadAndEdit, [doc, false])
      await bctx.close()

      results.editor.load.push(e.load)
      results.editor.edit.push(e.edit)
      results.bare.load.push(b.load)
      results.bare.edit.push(b.edit)
    }
  } finally {
    await browser.close()
    host.child.kill()
    fs.rmSync(host.home, { recursive: true, force: true })
  }
  const el = median(results.editor.load)
  const bl = median(results.bare.load)
  const ee = median(results.editor.edit)
  const be = median(results.bare.edit)
  console.log(`big map: ${total} nodes, ${rounds} rounds, medians`)
  console.log(`  load → first render   editor ${fmt(el)}   bare ${fmt(bl)}   ratio ${(el / bl).toFixed(2)}×`)
  console.log(`  text edit → render    editor ${fmt(ee)}   bare ${fmt(be)}   ratio ${(ee / be).toFixed(2)}×`)
  console.log(`  editor boot → ui-ready ${fmt(median(results.boot))}`)
}

main().catch((e) => console.log('big-map-open: ' + e.message))
