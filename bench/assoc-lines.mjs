// Association lines in the editor page, in Chromium and in WebKitGTK (the
// program's web view, through webkit-runner under Xvfb):
//   idle page   the engine's frame clock with nothing to do, against which
//               the frames below are read;
//   knot drag   300 pointer moves (two per frame) on the middle knot of a 4-
//               and an 8-knot line, on maps of 200 and 10,000 nodes: the
//               handling of a frame's move (solve and redraw) and the
//               spline hook's share of it, the script work of each frame,
//               frames longer than 20 ms, the release;
//   node drag   a node with 20 attached lines dragged by 300 moves: the
//               script work of each frame and the drop to its render end,
//               with and without the association-line layers;
//   big map     the 10,000-node map with 30 and with 1,500 lines: load, a
//               text edit, a move of the view (each to its render end), in
//               the page as built and in the same page without the
//               association-line layers (its 23-init.js served without them).
// Usage: node bench/assoc-lines.mjs [path/to/orbimind] [path/to/webkit-runner]
// Environment: ENGINES=chromium,webkit  PARTS=knot,node,big  ROUNDS=3
// Prints figures, never fails.
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { generateDoc } from './big-map-open.mjs'
import { ensureDisplay, startRunner } from './webkit-support.mjs'
import { launchBrowser, startPageServer } from '../ui/tests/e2e/harness.mjs'

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..')
const hostExe = process.argv[2] || path.join(root, 'build/release/host/orbimind')
const runnerExe = process.argv[3] || path.join(path.dirname(path.dirname(hostExe)), 'bench/webkit-runner/webkit-runner')
const engines = (process.env.ENGINES || 'chromium,webkit').split(',')
const rounds = Number(process.env.ROUNDS || 3)
const parts = (process.env.PARTS || 'knot,node,big').split(',')

// ---- the maps -----------------------------------------------------------------

// The generated map with `lines` association lines between its nodes (the
// 30 it has are replaced), a line through `knots` spline knots (its two ends
// and knots - 2 handles, as the spline benchmark counts them) between two
// first-level nodes, and `attached` lines to and from one node.
export function benchDoc(total, { lines = 30, knots = 4, attached = 0 } = {}) {
  const doc = generateDoc(total)
  const all = []
  const walk = (n) => {
    all.push(n)
    n.children.forEach(walk)
  }
  walk(doc.root)
  for (const n of all) {
    delete n.data.associativeLineTargets
    delete n.data.associativeLineTargetControlOffsets
  }
  let seed = 12345
  const rand = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648)
  const others = all.slice(1)
  for (let made = 0; made < lines; ) {
    const from = others[Math.floor(rand() * others.length)]
    const to = others[Math.floor(rand() * others.length)]
    if (from === to || (from.data.associativeLineTargets || []).includes(to.data.uid)) continue
    ;(from.data.associativeLineTargets ||= []).push(to.data.uid)
    made++
  }
  // the line that is dragged: from a first-level node to its sibling
  const [a, b] = doc.root.children
  a.data.uid = 'dragFrom'
  b.data.uid = 'dragTo'
  const offsets = []
  for (let i = 0; i < knots - 2; i++) offsets.push({ x: 60 + 50 * i, y: (i % 2 ? 1 : -1) * 40 })
  offsets[knots - 3] = { x: 80, y: -30 }
  a.data.associativeLineTargets = ['dragTo']
  a.data.associativeLineTargetControlOffsets = [offsets]
  // lines attached to the node that is dragged
  // two leaves side by side: one is dragged onto the other
  const hub = { data: { text: 'dragged node', uid: 'hub' }, children: [] }
  a.children.push(hub, { data: { text: 'drop here', uid: 'dropOn' }, children: [] })
  for (let i = 0; i < attached; i++) {
    const other = others[(i * 97 + 13) % others.length]
    if (other === hub || other === a) continue
    if (i % 2) (hub.data.associativeLineTargets ||= []).push(other.data.uid)
    else (other.data.associativeLineTargets ||= []).push('hub')
  }
  return doc
}

// ---- in the page --------------------------------------------------------------

// Installed in the page (its source text runs there): the measures, each
// resolving with its figures.
export function installAssocMeasures() {
  const mm = window.mindMap
  const renderEnd = (limit = 20000) =>
    new Promise((resolve) => {
      const timer = setTimeout(() => {
        mm.off('node_tree_render_end', done)
        resolve(null)
      }, limit)
      const done = () => {
        clearTimeout(timer)
        mm.off('node_tree_render_end', done)
        resolve(performance.now())
      }
      mm.on('node_tree_render_end', done)
    })
  const idle = (ms = 300) => new Promise((r) => setTimeout(r, ms))
  const timed = async (action) => {
    await idle()
    const end = renderEnd()
    const t0 = performance.now()
    action()
    const t1 = await end
    return t1 == null ? null : t1 - t0
  }
  const median = (xs) => (xs.length ? xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)] : null)
  const max = (xs) => (xs.length ? Math.max(...xs) : null)
  const centreOn = async (uid) => {
    const end = renderEnd(1500)
    mm.renderer.moveNodeToCenter(mm.renderer.nodeCache[uid], false)
    await end
    await idle(200)
  }
  const mouse = (target, type, x, y, buttons) =>
    target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0, buttons }))

  // Drives `moves` pointer moves, two per frame, around (x, y); every
  // animation frame's script work is summed (the moves dispatched in it and
  // every frame callback), the callbacks named `handled` on their own.
  const drive = async (x, y, moves, handled) => {
    const nativeRaf = window.requestAnimationFrame
    const handling = []
    let work = 0
    window.requestAnimationFrame = (cb) =>
      nativeRaf((t) => {
        const s = performance.now()
        cb(t)
        const d = performance.now() - s
        work += d
        if (cb.name === handled) handling.push(d)
      })
    const frameWork = []
    const intervals = []
    try {
      await new Promise((resolve) => {
        let sent = 0
        let last = 0
        const tick = (t) => {
          if (last) {
            intervals.push(t - last)
            frameWork.push(work)
          }
          last = t
          work = 0
          if (sent >= moves) return resolve()
          const s = performance.now()
          for (let k = 0; k < 2 && sent < moves; k++, sent++) {
            const a = (sent / moves) * Math.PI * 2
            mouse(window, 'mousemove', x + 60 * Math.sin(a) + sent * 0.2, y + 40 * (1 - Math.cos(a)), 1)
          }
          work += performance.now() - s
          nativeRaf(tick)
        }
        nativeRaf(tick)
      })
      // the last frame's callbacks
      await new Promise((r) => nativeRaf(() => nativeRaf(r)))
    } finally {
      window.requestAnimationFrame = nativeRaf
    }
    return {
      handlingMedian: median(handling),
      handlingMax: max(handling),
      frameWorkMax: max(frameWork.slice(1)),
      longFrames: intervals.slice(1).filter((v) => v > 20).length,
      intervalMedian: median(intervals.slice(1)),
      frames: intervals.length,
    }
  }

  window.__assocBench = {
    // the frame clock of the engine with nothing to do
    async idleFrames() {
      await idle()
      const intervals = []
      await new Promise((resolve) => {
        let last = 0
        const tick = (t) => {
          if (last) intervals.push(t - last)
          last = t
          if (intervals.length >= 150) return resolve()
          requestAnimationFrame(tick)
        }
        requestAnimationFrame(tick)
      })
      return { longFrames: intervals.filter((v) => v > 20).length, intervalMedian: median(intervals), frames: intervals.length }
    },
    load: (doc) =>
      timed(() => {
        state.pendingEcho = true
        loadSmmText(JSON.stringify(doc))
      }),
    edit: () => timed(() => mm.execCommand('SET_NODE_TEXT', mm.renderer.nodeCache.hub, 'edited ' + performance.now())),
    viewMove: () => timed(() => mm.view.translateXY(420, 260)),
    async knotDrag() {
      await centreOn('dragFrom')
      const plugin = mm.associativeLine
      const line = plugin.lineList.find((l) => l[3].getData('uid') === 'dragFrom' && l[4].getData('uid') === 'dragTo')
      line[1].node.dispatchEvent(new MouseEvent('click', { bubbles: true }))
      await idle(100)
      const circle = plugin._knotCircles[plugin._knotCircles.length > 2 ? 1 : 0]
      const r = circle.getBoundingClientRect()
      const x = r.x + r.width / 2
      const y = r.y + r.height / 2
      // the spline's share of each frame's handling
      const hook = window.__zvAssocSpline
      const spline = []
      window.__zvAssocSpline = (...args) => {
        const s = performance.now()
        try {
          return hook(...args)
        } finally {
          spline.push(performance.now() - s)
        }
      }
      mouse(circle, 'mousedown', x, y, 1)
      let out
      try {
        out = await drive(x, y, 300, 'applyPending')
      } finally {
        window.__zvAssocSpline = hook
      }
      out.splineMedian = median(spline)
      const t0 = performance.now()
      mouse(window, 'mouseup', x, y, 0)
      out.release = performance.now() - t0
      out.handles = plugin._knotCircles.length
      return out
    },
    // dropped onto its sibling, whose child it becomes
    async nodeDrag() {
      await centreOn('hub')
      const node = mm.renderer.nodeCache.hub
      const r = node.group.node.getBoundingClientRect()
      const x = r.x + r.width / 2
      const y = r.y + r.height / 2
      const target = mm.renderer.nodeCache.dropOn
      const t = target.group.node.getBoundingClientRect()
      mouse(node.group.node, 'mousedown', x, y, 1)
      const out = await drive(x + 20, y + 20, 300, '')
      // over the target long enough for the engine's throttled overlap test
      for (let i = 0; i < 10; i++) {
        mouse(window, 'mousemove', t.x + t.width / 2 + i, t.y + t.height / 2, 1)
        await idle(60)
      }
      const end = renderEnd()
      const t0 = performance.now()
      mouse(window, 'mouseup', t.x + t.width / 2, t.y + t.height / 2, 0)
      const t1 = await end
      out.dropToRender = t1 == null ? null : t1 - t0
      out.moved = !!mm.renderer.nodeCache.hub && !!mm.renderer.nodeCache.hub.parent && mm.renderer.nodeCache.hub.parent.uid === target.uid
      out.lines = mm.associativeLine.lineList.filter((l) => l[3].uid === 'hub' || l[4].uid === 'hub').length
      return out
    },
  }
}

// ---- the pages ---------------------------------------------------------------

// The page as built, and the page whose start-up installs none of the
// association-line layers.
function withoutLayers(route, text) {
  if (route !== '/app/23-init.js') return undefined
  return text
    .split('\n')
    .filter((l) => !/^\s*(setupAssoc\w+\(\)|mindMap\.on\('node_tree_render_end', syncAssociativeLineTheme\))\s*$/.test(l))
    .join('\n')
}

const fmt = (v, d = 2) => (v == null ? '—' : v.toFixed(d))
const median = (xs) => {
  const v = xs.filter((x) => x != null).sort((a, b) => a - b)
  return v.length ? v[Math.floor(v.length / 2)] : null
}

// One engine: open(variant) resolves with run(name, arg) and close().
async function chromiumEngine(servers) {
  const browser = await launchBrowser()
  return {
    name: 'Chromium',
    async open(variant) {
      const context = await browser.newContext({ viewport: { width: 1440, height: 900 } })
      await context.addInitScript(() => Object.defineProperty(window, 'ipc', { value: { postMessage() {} } }))
      const page = await context.newPage()
      await page.goto(servers[variant].origin + '/?platform=linux')
      await page.waitForFunction(() => window.mindMap && typeof loadSmmText === 'function', null, { timeout: 30000 })
      await page.waitForTimeout(800)
      await page.evaluate(installAssocMeasures)
      return {
        run: (name, arg) => page.evaluate(([n, a]) => window.__assocBench[n](a), [name, arg]).catch(() => null),
        close: () => context.close(),
      }
    },
    close: () => browser.close(),
  }
}

async function webkitEngine(servers) {
  if (!fs.existsSync(runnerExe)) throw new Error(`runner not found: ${runnerExe} (build the webkit-runner target)`)
  const x = await ensureDisplay()
  return {
    name: 'WebKitGTK',
    async open(variant) {
      const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orbimind-assoc-bench-'))
      fs.writeFileSync(path.join(work, 'setup.js'), `;(async () => {
  const until = (ok) => new Promise((r) => { const poll = () => (ok() ? r() : setTimeout(poll, 20)); poll() })
  await until(() => window.mindMap && typeof loadSmmText === 'function')
  await new Promise((r) => setTimeout(r, 800))
  ;(${installAssocMeasures})()
  window.__benchRun = (id, name, arg) => Promise.resolve(window.__assocBench[name](arg)).then(
    (v) => window.ipc.postMessage(JSON.stringify({ bench: id, v })),
    (e) => window.ipc.postMessage(JSON.stringify({ bench: id, error: String(e && e.message || e) })))
  window.ipc.postMessage('bench-ready')
})()`)
      const runner = startRunner(runnerExe, x.display, [servers[variant].origin + '/?platform=linux', '--script', path.join(work, 'setup.js')], 3600)
      if (!(await runner.next((l) => l === 'bench-ready', 60000))) throw new Error('webkit-runner: the page did not start: ' + runner.errors())
      let seq = 0
      return {
        async run(name, arg) {
          const id = 'r' + seq++
          // the document travels through a file: a stdin line holds one script
          let argText = JSON.stringify(arg === undefined ? null : arg)
          if (argText.length > 4096) {
            const file = path.join(work, id + '.json')
            fs.writeFileSync(file, argText)
            argText = 'JSON.parse(' + JSON.stringify(fs.readFileSync(file, 'utf8')) + ')'
          }
          runner.send(`window.__benchRun(${JSON.stringify(id)}, ${JSON.stringify(name)}, ${argText})`)
          const line = await runner.next((l) => l.startsWith('{"bench":' + JSON.stringify(id)), 120000)
          const res = line ? JSON.parse(line) : null
          return res && !res.error ? res.v : null
        },
        async close() {
          runner.stop()
          fs.rmSync(work, { recursive: true, force: true })
        },
      }
    },
    close: async () => x.stop(),
  }
}

async function measureEngine(engine) {
  const say = (s) => console.log(`${engine.name.padEnd(10)} ${s}`)
  // the frame clock alone
  {
    const page = await engine.open('layers')
    try {
      const idle = await page.run('idleFrames')
      say(`idle page: frames over 20 ms ${fmt(idle && idle.longFrames, 0)} of ${fmt(idle && idle.frames, 0)} (median frame ${fmt(idle && idle.intervalMedian, 1)} ms)`)
    } finally {
      await page.close()
    }
  }
  // knot drags
  for (const nodes of parts.includes('knot') ? [200, 10000] : []) {
    for (const knots of [4, 8]) {
      const results = []
      for (let r = 0; r < rounds; r++) {
        const page = await engine.open('layers')
        try {
          await page.run('load', benchDoc(nodes, { knots }))
          results.push(await page.run('knotDrag'))
        } finally {
          await page.close()
        }
      }
      const m = (k) => median(results.map((x) => x && x[k]))
      say(`knot drag   ${String(nodes).padStart(5)} nodes ${knots} knots (${fmt(m('handles'), 0)} handles): handling median ${fmt(m('handlingMedian'), 3)} ms (spline ${fmt(m('splineMedian'), 3)} ms), max ${fmt(m('handlingMax'))} ms; frame work max ${fmt(m('frameWorkMax'))} ms; frames over 20 ms ${fmt(m('longFrames'), 0)} of ${fmt(m('frames'), 0)} (median frame ${fmt(m('intervalMedian'), 1)} ms); release ${fmt(m('release'))} ms`)
    }
  }
  // node drags, in the page as built and without the layers
  for (const nodes of parts.includes('node') ? [200, 10000] : []) {
    for (const variant of ['layers', 'bare']) {
      const results = []
      for (let r = 0; r < rounds; r++) {
        const page = await engine.open(variant)
        try {
          await page.run('load', benchDoc(nodes, { attached: 20 }))
          results.push(await page.run('nodeDrag'))
        } finally {
          await page.close()
        }
      }
      const m = (k) => median(results.map((x) => x && x[k]))
      say(`node drag   ${String(nodes).padStart(5)} nodes, ${fmt(m('lines'), 0)} lines attached${variant === 'bare' ? ', without layers' : ''}${results.every((x) => x && x.moved) ? '' : ' (not dropped)'}: frame work max ${fmt(m('frameWorkMax'))} ms; frames over 20 ms ${fmt(m('longFrames'), 0)} of ${fmt(m('frames'), 0)} (median frame ${fmt(m('intervalMedian'), 1)} ms); drop to render end ${fmt(m('dropToRender'), 0)} ms`)
    }
  }
  // the big map with and without the layers
  for (const lines of parts.includes('big') ? [30, 1500] : []) {
    const doc = benchDoc(10000, { lines })
    const fig = {}
    for (const variant of ['layers', 'bare']) {
      const res = { load: [], edit: [], viewMove: [] }
      for (let r = 0; r < rounds; r++) {
        const page = await engine.open(variant)
        try {
          for (const k of Object.keys(res)) res[k].push(await page.run(k, k === 'load' ? doc : undefined))
        } finally {
          await page.close()
        }
      }
      fig[variant] = Object.fromEntries(Object.entries(res).map(([k, v]) => [k, median(v)]))
    }
    const ratio = (k) => (fig.layers[k] != null && fig.bare[k] ? (fig.layers[k] / fig.bare[k]).toFixed(2) + '×' : '—')
    say(`big map 10000 nodes ${String(lines).padStart(4)} lines: ` +
      ['load', 'edit', 'viewMove'].map((k) => `${k} ${fmt(fig.layers[k], 0)} ms / without layers ${fmt(fig.bare[k], 0)} ms (${ratio(k)})`).join('; '))
  }
}

async function main() {
  process.env.ORBIMIND_EXE = hostExe
  const servers = {
    layers: await startPageServer(),
    bare: await startPageServer({ transform: withoutLayers }),
  }
  console.log(`association lines, ${rounds} round(s), medians`)
  try {
    for (const name of engines) {
      let engine
      try {
        engine = name === 'webkit' ? await webkitEngine(servers) : await chromiumEngine(servers)
        await measureEngine(engine)
      } catch (e) {
        console.log(`${name}: ${e.message}`)
      } finally {
        if (engine) await engine.close()
      }
    }
  } finally {
    await servers.layers.stop()
    await servers.bare.stop()
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) main().catch((e) => console.log('assoc-lines: ' + e.message))
