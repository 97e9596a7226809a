// Big maps: generated maps of several sizes (seeded, depth 6-8, texts of 2-60
// characters incl. Chinese, 5% rich text, notes, links, images, association
// lines, summaries and outer frames), opened in the editor page and in a bare
// page that runs the same engine bundle with default options, in the same run.
// Per size and page: load → first node_tree_render_end, one text edit on a
// deep node, inserting a child, deleting a node, collapsing and expanding a
// branch of about 2,000 nodes, one undo step (each → its render end), and the
// JS heap after load and after 100 edits. A measure that does not finish in
// its time limit prints "—" (and the page's later measures are skipped).
// The editor page also takes the arrow keys: from a node at the edge of the
// view to a sibling, a child and a parent beyond it, and Down on a last
// sibling (the engine's spatial fallback), key press → the target active,
// drawn and in view, median and worst of KEY_ROUNDS presses each; and the
// context menus: right click → the menu in the page and laid out (the blank
// canvas of a map without a file, so no library lookup; a drawn node; one of
// three selected nodes; the line-style submenu of a node with lines),
// median and worst of MENU_ROUNDS each.
// Usage: node bench/big-map-open.mjs [path/to/orbimind]   (prints, never fails)
// Environment: SIZES=1000,2000,5000,10000,20000  ROUNDS=1  LIMIT_S=60  KEY_ROUNDS=50
//   MENU_ROUNDS=50
import { spawn } from 'node:child_process'
import fs from 'node:fs'
import net from 'node:net'
import os from 'node:os'
import path from 'node:path'
import { createRequire } from 'node:module'
import { fileURLToPath } from 'node:url'
// deterministic, so every run opens the same maps
import { linearCongruential as rng } from '../ui/tests/seeded-random.mjs'

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..')
const exe = process.argv[2] || path.join(root, 'build/release/host/orbimind')
const rounds = Number(process.env.ROUNDS || 1)
const sizes = (process.env.SIZES || '1000,2000,5000,10000,20000').split(',').map(Number)
const limitMs = Number(process.env.LIMIT_S || 60) * 1000
const { chromium } = createRequire(path.join(root, 'ui/package.json'))('playwright-core')

// ---- the document ---------------------------------------------------------


const WORDS = '思维 导图 节点 计划 目标 任务 会议 笔记 研究 设计 测试 发布 review plan draft idea scope budget'.split(' ')
const IMAGE =
  'data:image/svg+xml;base64,' +
  Buffer.from('<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30"><rect width="40" height="30" fill="#8ac"/></svg>').toString('base64')

export function generateDoc(total, seed = 7) {
  const rand = rng(seed)
  const pick = (xs) => xs[Math.floor(rand() * xs.length)]
  // 2-60 characters
  const text = () => {
    const want = 2 + Math.floor(rand() * rand() * 59)
    let s = pick(WORDS)
    while (s.length < want) s += (rand() < 0.5 ? ' ' : '') + pick(WORDS)
    return s.slice(0, want)
  }
  let made = 0
  const all = []
  const node = (data) => {
    const n = { data: { text: text(), uid: 'n' + made++, ...data }, children: [] }
    all.push(n)
    return n
  }
  const rootNode = node({ text: 'Big map' })
  // Depth 6 to 8: a few first-level branches, each given a share of the
  // nodes and a depth of its own, filled breadth-first.
  const branches = 8
  for (let b = 0; b < branches; b++) {
    const depth = 6 + (b % 3)
    const share = Math.floor((total - 1) / branches) + (b < (total - 1) % branches ? 1 : 0)
    if (share <= 0) continue
    const top = node({})
    rootNode.children.push(top)
    const fan = Math.max(2, Math.ceil(Math.pow(share, 1 / (depth - 1))))
    let level = [top]
    let left = share - 1
    for (let d = 2; d <= depth && left > 0; d++) {
      const next = []
      for (const parent of level) {
        for (let i = 0; i < fan && left > 0; i++, left--) {
          const child = node({})
          parent.children.push(child)
          next.push(child)
        }
      }
      level = next
    }
    // whatever the fan-out left over goes under the deepest level
    for (let i = 0; left > 0; i++, left--) level[i % level.length].children.push(node({}))
  }
  const others = all.slice(1)
  for (const n of others) {
    if (rand() < 0.05) {
      n.data.richText = true
      n.data.text = `<p><span style="font-weight: bold;">${n.data.text.slice(0, 4)}</span><span>${n.data.text.slice(4)}</span></p>`
    }
  }
  for (let i = 0; i < 200; i++) pick(others).data.note = '备注 ' + text()
  for (let i = 0; i < 100; i++) pick(others).data.hyperlink = 'https://example.org/' + i
  for (let i = 0; i < 20; i++) Object.assign(pick(others).data, { image: IMAGE, imageSize: { width: 40, height: 30 } })
  for (let lines = 0; lines < 30; ) {
    const from = pick(others)
    const to = pick(others)
    if (from === to) continue
    ;(from.data.associativeLineTargets ||= []).push(to.data.uid)
    lines++
  }
  const parents = others.filter((n) => n.children.length >= 2)
  for (let i = 0; i < 5 && parents.length; i++) {
    const p = pick(parents)
    p.children[0].data.generalization = [{ text: '概要 ' + i }]
    const frame = p.children.slice(-2)
    for (const c of frame) c.data.outerFrame = { groupId: 'frame' + i, text: '外框 ' + i }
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

export const BARE_PAGE = `<!doctype html><html><head><meta charset="utf-8">
<link rel="stylesheet" href="/lib/simple-mind-map.css">
<style>html,body{margin:0;height:100%}#c{width:100%;height:100%}</style></head>
<body><div id="c"></div><script type="module">
import MindMap from '/lib/simple-mind-map.js'
window.mindMap = new MindMap({ el: document.getElementById('c'), data: { data: { text: '中心主题' }, children: [] } })
window.bareReady = true
</script></body></html>`

// Installed in the page: each measure runs one action and resolves with the
// milliseconds from the action to the next node_tree_render_end.
export function installMeasures() {
  const mm = window.mindMap
  const renderEnd = () =>
    new Promise((resolve) => {
      const done = () => {
        mm.off('node_tree_render_end', done)
        resolve(performance.now())
      }
      mm.on('node_tree_render_end', done)
    })
  const idle = () => new Promise((r) => setTimeout(r, 200))
  const timed = async (action) => {
    await idle()
    const end = renderEnd()
    const t0 = performance.now()
    action()
    return (await end) - t0
  }
  const nodes = () => Object.values(mm.renderer.nodeCache)
  const subtreeSize = (n) => 1 + n.children.reduce((s, c) => s + subtreeSize(c), 0)
  const deepest = () => nodes().reduce((a, b) => (b.layerIndex > a.layerIndex ? b : a))
  const byUid = (uid) => mm.renderer.findNodeByUid(uid)
  let seq = 0
  window.__bench = {
    load: (doc, editor) =>
      timed(() => {
        if (editor) {
          state.pendingEcho = true
          loadSmmText(JSON.stringify(doc))
        } else {
          mm.setFullData(doc)
        }
      }),
    edit: () => {
      const n = deepest()
      return timed(() => mm.execCommand('SET_NODE_TEXT', n, 'edited ' + seq++))
    },
    insert: () => {
      const n = deepest()
      return timed(() => mm.execCommand('INSERT_CHILD_NODE', false, [n], { text: 'new child' }))
    },
    remove: () => {
      const n = deepest()
      return timed(() => mm.execCommand('REMOVE_NODE', [n]))
    },
    // the branch whose size is nearest 2,000 nodes, its size kept for expand
    collapse: () => {
      let best = null
      let bestGap = Infinity
      for (const n of nodes()) {
        if (n.isRoot || n.isGeneralization) continue
        const gap = Math.abs(subtreeSize(n) - 2000)
        if (gap < bestGap) [best, bestGap] = [n, gap]
      }
      window.__benchBranch = best.uid
      return timed(() => mm.execCommand('SET_NODE_EXPAND', best, false))
    },
    expand: () => timed(() => mm.execCommand('SET_NODE_EXPAND', byUid(window.__benchBranch), true)),
    undo: () => timed(() => mm.execCommand('BACK')),
    // Each press starts from a node placed just inside one edge of the view,
    // so the node it goes to lies beyond that edge, laid out but not drawn.
    keys: async (rounds) => {
      const press = (keyCode, key) => {
        for (const type of ['keydown', 'keyup']) {
          document.body.dispatchEvent(new KeyboardEvent(type, { key, keyCode, which: keyCode, bubbles: true, cancelable: true }))
        }
      }
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()))
      const settle = () => new Promise((r) => setTimeout(r, 150))
      const shown = (n) => {
        for (let p = n.parent; p; p = p.parent) if (p.getData('expand') === false) return false
        return true
      }
      const drawn = (n) => !!n.group && n.group.node.parentNode === n.nodeDraw.node
      const box = (n) => {
        const t = mm.draw.transform()
        return { x: n.left * t.scaleX + t.translateX, y: n.top * t.scaleY + t.translateY, w: n.width * t.scaleX, h: n.height * t.scaleY }
      }
      const inView = (n) => {
        const b = box(n)
        return b.x >= 0 && b.y >= 0 && b.x + b.w <= mm.width && b.y + b.h <= mm.height
      }
      const kids = (n) => (n.getData('expand') !== false ? n.children : [])
      const last = (n) => n.parent && n.parent.children[n.parent.children.length - 1] === n
      // [key code, key, edge the start node sits at, start nodes]
      const kinds = {
        sibling: [40, 'ArrowDown', 'bottom', (n) => n.parent && !last(n)],
        child: [39, 'ArrowRight', 'right', (n) => kids(n).length > 0],
        parent: [37, 'ArrowLeft', 'left', (n) => n.parent && !n.parent.isRoot],
        fallback: [40, 'ArrowDown', 'bottom', (n) => last(n)],
      }
      const all = nodes().filter((n) => !n.isRoot && !n.isGeneralization && shown(n))
      const out = {}
      for (const [kind, [keyCode, key, edge, fits]] of Object.entries(kinds)) {
        const starts = all.filter(fits)
        const times = []
        for (let i = 0; i < rounds && starts.length; i++) {
          const start = starts[(i * 7919) % starts.length]
          const b = box(start)
          const dx = edge === 'right' ? mm.width - 40 - b.x - b.w : edge === 'left' ? 40 - b.x : mm.width / 2 - b.x - b.w / 2
          const dy = edge === 'bottom' ? mm.height - 40 - b.y - b.h : mm.height / 2 - b.y - b.h / 2
          mm.view.translateXY(dx, dy)
          await settle()
          start.active()
          await settle()
          const t0 = performance.now()
          press(keyCode, key)
          const arrived = () => {
            const list = mm.renderer.activeNodeList
            return list.length === 1 && list[0] !== start && drawn(list[0]) && inView(list[0])
          }
          while (!arrived() && performance.now() - t0 < 2000) await frame()
          times.push(performance.now() - t0)
        }
        times.sort((a, b) => a - b)
        out[kind] = times.length ? [times[Math.floor(times.length / 2)], times[times.length - 1]] : null
      }
      return out
    },
    menus: async (rounds) => {
      const settle = () => new Promise((r) => setTimeout(r, 50))
      const drawn = (n) => !!n.group && n.group.node.parentNode === n.nodeDraw.node
      const centre = (n) => {
        const r = n.group.node.getBoundingClientRect()
        return [r.x + r.width / 2, r.y + r.height / 2]
      }
      const inView = (n) => {
        const [x, y] = centre(n)
        return x > 0 && y > 0 && x < mm.width && y < mm.height
      }
      const rightClick = (el, [x, y]) =>
        el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 2 }))
      const laidOut = (el) => el && el.getBoundingClientRect().width > 0
      const time = async (open, prepare) => {
        const times = []
        for (let i = 0; i < rounds; i++) {
          closeMenu()
          mm.renderer.clearActiveNodeList()
          if (prepare) prepare(i)
          await settle()
          const t0 = performance.now()
          const el = open(i)
          if (!laidOut(el)) return null
          times.push(performance.now() - t0)
        }
        closeMenu()
        times.sort((a, b) => a - b)
        return [times[Math.floor(times.length / 2)], times[times.length - 1]]
      }
      const shown = nodes().filter((n) => !n.isRoot && !n.isGeneralization && drawn(n) && inView(n))
      const out = {}
      out.canvas = await time(() => {
        rightClick(mm.svg.node, [8, mm.height - 8])
        return openMenuEl
      })
      out.node = await time((i) => {
        const n = shown[i % shown.length]
        rightClick(n.group.node, centre(n))
        return openMenuEl
      })
      // the selection made before the clock starts
      let three = []
      out.multi = await time(
        (i) => {
          rightClick(three[1].group.node, centre(three[1]))
          return openMenuEl
        },
        (i) => {
          three = [0, 1, 2].map((k) => shown[(i + k) % shown.length])
          mm.renderer.activeMultiNode(three)
        },
      )
      // a node with lines brought into view, drawn; the submenu lists the
      // lines' ends (only the list is timed)
      const source = nodes().find((n) => (n.getData('associativeLineTargets') || []).length && !n.isGeneralization)
      if (source) {
        mm.renderer.goTargetNode(source)
        await new Promise((r) => setTimeout(r, 300))
        out.lines = await time(() => {
          rightClick(source.group.node, centre(source))
          const parent = Array.from(openMenuEl.querySelectorAll(':scope > .mi-parent')).find((b) => b.textContent.startsWith('关联线样式'))
          parent.dispatchEvent(new MouseEvent('mouseenter'))
          return openMenuEl.querySelector('.menu-fly')
        })
      } else {
        out.lines = null
      }
      return out
    },
    edits: async (count) => {
      const all = nodes().filter((n) => !n.isGeneralization)
      for (let i = 0; i < count; i++) {
        const end = renderEnd()
        mm.execCommand('SET_NODE_TEXT', all[(i * 7919) % all.length], 'edit ' + seq++)
        await end
      }
    },
  }
}

export const MEASURES = ['load', 'edit', 'insert', 'remove', 'collapse', 'expand', 'undo']
export const KEY_KINDS = ['sibling', 'child', 'parent', 'fallback']
export const KEY_ROUNDS = Number(process.env.KEY_ROUNDS || 50)
export const MENU_KINDS = ['canvas', 'node', 'multi', 'lines']
export const MENU_ROUNDS = Number(process.env.MENU_ROUNDS || 50)

async function heapMB(cdp) {
  await cdp.send('HeapProfiler.collectGarbage')
  const { usedSize } = await cdp.send('Runtime.getHeapUsage')
  return usedSize / 2 ** 20
}

// A page-side promise raced against a limit: a page stuck in a long script
// cannot resolve its own timer, so the limit runs here.
function withLimit(promise, ms) {
  let timer
  const limit = new Promise((resolve) => (timer = setTimeout(() => resolve(null), ms)))
  return Promise.race([promise.catch(() => null), limit]).finally(() => clearTimeout(timer))
}

async function openPage(browser, base, editor) {
  const ctx = await browser.newContext({ viewport: { width: 1440, height: 900 } })
  if (editor) {
    // a stand-in for the host's message channel
    await ctx.addInitScript(() => {
      Object.defineProperty(window, 'ipc', { value: { postMessage() {} } })
    })
  } else {
    await ctx.route(base + '/__bare', (r) => r.fulfill({ contentType: 'text/html', body: BARE_PAGE }))
  }
  const page = await ctx.newPage()
  await page.goto(base + (editor ? '/' : '/__bare'))
  await page.waitForFunction(editor ? () => window.mindMap && typeof loadSmmText === 'function' : () => window.bareReady, null, {
    timeout: 30000,
  })
  // let the editor's start-up renders settle
  await page.waitForTimeout(800)
  await page.evaluate(installMeasures)
  return { ctx, page, cdp: await ctx.newCDPSession(page) }
}

async function runPage(browser, base, doc, editor) {
  const out = {}
  const { ctx, page, cdp } = await openPage(browser, base, editor)
  try {
    for (const m of MEASURES) {
      const call = m === 'load' ? page.evaluate(([d, e]) => window.__bench.load(d, e), [doc, editor]) : page.evaluate((k) => window.__bench[k](), m)
      const ms = await withLimit(call, m === 'load' ? limitMs : limitMs / 2)
      if (ms == null) return out
      out[m] = ms
      if (m === 'load') out.heapLoad = await heapMB(cdp)
    }
    if (editor) out.keys = await withLimit(page.evaluate((n) => window.__bench.keys(n), KEY_ROUNDS), limitMs * 2)
    if (editor) out.menus = await withLimit(page.evaluate((n) => window.__bench.menus(n), MENU_ROUNDS), limitMs)
    const done = await withLimit(
      page.evaluate(() => window.__bench.edits(100)).then(() => true),
      limitMs
    )
    if (done) out.heapEdits = await heapMB(cdp)
    return out
  } finally {
    await ctx.close().catch(() => {})
  }
}

const median = (xs) => (xs.length ? xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)] : null)
const cell = (v) => (v == null ? '—' : v.toFixed(0)).padStart(8)

// The table both browsers' runs print: per size, the editor and the bare
// engine on the same generated map, `rounds` times each, as medians.
// `runPage(doc, editor, tag)` resolves with one page's figures by column.
export async function printSizeTable({ title, cols, sizes, rounds, runPage }) {
  const print = (row) => console.log(row.map((c, i) => (i < 2 ? String(c).padEnd(7) : c)).join(' '))
  console.log(title)
  print(['nodes', 'page', ...cols.map((c) => c.padStart(8))])
  for (const total of sizes) {
    const doc = generateDoc(total)
    const res = { editor: [], bare: [] }
    for (let r = 0; r < rounds; r++) {
      for (const kind of ['editor', 'bare']) res[kind].push(await runPage(doc, kind === 'editor', `${total}-${kind}`))
    }
    const med = {}
    for (const kind of ['editor', 'bare']) {
      med[kind] = {}
      for (const c of cols) med[kind][c] = median(res[kind].map((x) => x[c]).filter((v) => v != null))
      print([total, kind, ...cols.map((c) => cell(med[kind][c]))])
    }
    const ratio = med.editor.load != null && med.bare.load ? (med.editor.load / med.bare.load).toFixed(2) + '×' : '—'
    console.log(`${''.padEnd(7)} load editor/bare ${ratio}`)
    // the first round's key figures: each is already a median over its presses
    const keys = res.editor.map((x) => x.keys).find(Boolean)
    if (keys) {
      const fig = (k) => (keys[k] ? keys[k].map((v) => v.toFixed(1)).join(' / ') : '—')
      console.log(`${''.padEnd(7)} keys ms, median / worst of ${KEY_ROUNDS}: ` + KEY_KINDS.map((k) => `${k} ${fig(k)}`).join('  '))
    }
    const menus = res.editor.map((x) => x.menus).find(Boolean)
    if (menus) {
      const fig = (k) => (menus[k] ? menus[k].map((v) => v.toFixed(1)).join(' / ') : '—')
      console.log(`${''.padEnd(7)} menus ms, median / worst of ${MENU_ROUNDS}: ` + MENU_KINDS.map((k) => `${k} ${fig(k)}`).join('  '))
    }
  }
}

async function main() {
  const host = await startHost()
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [],
  })
  const base = `http://127.0.0.1:${host.port}`
  try {
    await printSizeTable({
      title: `big map, Chromium, ${rounds} round(s), medians; ms to render end; heap MB after load / after 100 edits`,
      cols: [...MEASURES, 'heapLoad', 'heapEdits'],
      sizes,
      rounds,
      runPage: (doc, editor) => runPage(browser, base, doc, editor),
    })
  } finally {
    await browser.close()
    host.child.kill()
    fs.rmSync(host.home, { recursive: true, force: true })
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) main().catch((e) => console.log('big-map-open: ' + e.message))
