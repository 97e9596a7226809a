// Styling every node of a big map (the generated maps of big-map-open.mjs) in
// the editor page, in Chromium and in WebKitGTK (a webkit-runner under Xvfb,
// started here when DISPLAY is unset): with all nodes selected, opening the
// style panel and the structural menu (each → the next frame, next to the
// frame after a one-word change of the status bar), a colour pick
// and a font step on all of them and the undo of the step (each → its render
// end). Medians of ROUNDS fresh pages; a measure that does not finish within
// LIMIT_S prints "—".
// Usage: node bench/style-steps.mjs [path/to/orbimind] [path/to/webkit-runner]
// Environment: SIZES=1000,10000  ROUNDS=3  LIMIT_S=60  BROWSERS=chromium,webkit
// Prints figures, never fails.
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { generateDoc } from './big-map-open.mjs'
import { ensureDisplay, startRunner } from './webkit-support.mjs'
import { startHost, launchBrowser, openPage, closePage } from '../ui/tests/e2e/harness.mjs'

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..')
const hostExe = process.argv[2] || path.join(root, 'build/release/host/orbimind')
const runnerExe = process.argv[3] || path.join(path.dirname(path.dirname(hostExe)), 'bench/webkit-runner/webkit-runner')
const rounds = Number(process.env.ROUNDS || 3)
const sizes = (process.env.SIZES || '1000,10000').split(',').map(Number)
const limitMs = Number(process.env.LIMIT_S || 60) * 1000
const browsers = (process.env.BROWSERS || 'chromium,webkit').split(',')

const MEASURES = ['frame', 'panel', 'menu', 'colour', 'font', 'undo']

// Installed in the editor page. Each measure resolves with milliseconds:
// the panel and the menu to the next frame after opening, the steps and
// the undo to the next render end.
function installStyleMeasures() {
  const mm = window.mindMap
  const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())))
  const renderEnd = () =>
    new Promise((resolve) => {
      const done = () => {
        mm.off('node_tree_render_end', done)
        resolve(performance.now())
      }
      mm.on('node_tree_render_end', done)
    })
  const settle = () => new Promise((r) => setTimeout(r, 300))
  const toEnd = async (action) => {
    await settle()
    const end = renderEnd()
    const t0 = performance.now()
    action()
    return (await end) - t0
  }
  const toFrame = async (action) => {
    await settle()
    const t0 = performance.now()
    action()
    return (await frame()) - t0
  }
  const selectAll = async () => {
    mm.execCommand('SELECT_ALL')
    await waitRenderIdle()
  }
  window.__styleBench = {
    load: async (doc) => {
      const end = renderEnd()
      state.pendingEcho = true
      loadSmmText(JSON.stringify(doc))
      await end
      await waitRenderIdle()
      await selectAll()
      return mm.renderer.activeNodeList.length
    },
    // a baseline: the next frame after a change of one status-bar text
    frame: () => toFrame(() => (els.stZoom.textContent += ' ')),
    panel: () => toFrame(() => openStyleEditor(mm.renderer.root)),
    menu: async () => {
      closeStyleEditor()
      const ms = await toFrame(() => showMenu(document.getElementById('btnSummary'), addStructuralMenuItems))
      closeMenu()
      openStyleEditor(mm.renderer.root)
      return ms
    },
    colour: () => toEnd(() => document.querySelector('#styleTextColors .swatch:nth-child(6)').click()),
    font: () => toEnd(() => document.getElementById('styleFontInc').click()),
    undo: async () => {
      // past the history's wait, so the step is recorded
      await new Promise((r) => setTimeout(r, 200))
      return toEnd(() => mm.execCommand('BACK'))
    },
  }
}

function withLimit(promise, ms) {
  let timer
  const limit = new Promise((resolve) => (timer = setTimeout(() => resolve(null), ms)))
  return Promise.race([promise.catch(() => null), limit]).finally(() => clearTimeout(timer))
}

// ---- Chromium ---------------------------------------------------------------

async function chromiumRound(browser, origin, doc) {
  const page = await openPage(browser, origin)
  try {
    await page.evaluate(installStyleMeasures)
    const out = { selected: await withLimit(page.evaluate((d) => window.__styleBench.load(d), doc), limitMs) }
    if (out.selected == null) return out
    for (const m of MEASURES) {
      const ms = await withLimit(page.evaluate((k) => window.__styleBench[k](), m), limitMs)
      if (ms == null) return out
      out[m] = ms
    }
    return out
  } finally {
    await closePage(page)
  }
}

// ---- WebKitGTK --------------------------------------------------------------

function webkitSetup(doc) {
  return `;(async () => {
  const until = (ok) => new Promise((r) => { const poll = () => (ok() ? r() : setTimeout(poll, 20)); poll() })
  await until(() => window.mindMap && typeof loadSmmText === 'function')
  await new Promise((r) => setTimeout(r, 800))
  ;(${installStyleMeasures})()
  const doc = ${JSON.stringify(doc)}
  const post = (o) => window.ipc.postMessage(JSON.stringify(o))
  window.__benchRun = (name) => {
    const run = name === 'load' ? window.__styleBench.load(doc) : window.__styleBench[name]()
    run.then((ms) => post({ bench: name, ms }), (e) => post({ bench: name, error: String((e && e.message) || e) }))
  }
  window.ipc.postMessage('bench-ready')
})()`
}

async function webkitRound(display, origin, doc) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orbimind-style-bench-'))
  fs.writeFileSync(path.join(work, 'setup.js'), webkitSetup(doc))
  const runner = startRunner(runnerExe, display, [origin + '/?platform=linux', '--script', path.join(work, 'setup.js')], Math.ceil((limitMs * 7) / 1000) + 60)
  const out = {}
  try {
    if (!(await runner.next((l) => l === 'bench-ready', 30000))) return out
    for (const m of ['load', ...MEASURES]) {
      runner.send(`window.__benchRun(${JSON.stringify(m)})`)
      const line = await runner.next((l) => l.startsWith('{"bench":' + JSON.stringify(m)), limitMs)
      const result = line ? JSON.parse(line) : null
      if (!result || result.error) return out
      out[m === 'load' ? 'selected' : m] = result.ms
    }
    return out
  } finally {
    runner.stop()
    fs.rmSync(work, { recursive: true, force: true })
  }
}

// ---- the table ---------------------------------------------------------------

const median = (xs) => (xs.length ? xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)] : null)
const cell = (v) => (v == null ? '—' : v.toFixed(0)).padStart(8)

async function main() {
  process.env.ORBIMIND_EXE = hostExe
  // the light appearance keeps the generated document's default theme
  const host = await startHost({ files: { '.local/share/orbimind/prefs.json': JSON.stringify({ appearance: 'light', theme: 'default' }) } })
  const browser = browsers.includes('chromium') ? await launchBrowser() : null
  const x = browsers.includes('webkit') ? await ensureDisplay() : null
  try {
    console.log(`style steps on all nodes, ${rounds} round(s), medians; ms (frame, panel, menu: to the next frame; steps, undo: to render end)`)
    console.log(['nodes', 'browser', 'selected', ...MEASURES].map((c, i) => (i < 2 ? c.padEnd(9) : c.padStart(8))).join(' '))
    for (const total of sizes) {
      const doc = generateDoc(total)
      for (const name of browsers) {
        const runs = []
        for (let r = 0; r < rounds; r++) {
          runs.push(name === 'chromium' ? await chromiumRound(browser, host.origin, doc) : await webkitRound(x.display, host.origin, doc))
        }
        const med = (k) => median(runs.map((o) => o[k]).filter((v) => v != null))
        console.log([String(total).padEnd(9), name.padEnd(9), cell(med('selected')), ...MEASURES.map((m) => cell(med(m)))].join(' '))
      }
    }
  } finally {
    if (browser) await browser.close()
    if (x) x.stop()
    await host.stop()
  }
}

main().catch((e) => console.log('style-steps: ' + e.message))
