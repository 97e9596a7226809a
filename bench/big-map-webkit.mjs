// Big maps in WebKitGTK, the web view the program runs: the maps and measures
// of big-map-open.mjs, opened in the editor page (the host's "/") and in the
// bare engine page, each in a fresh webkit-runner under Xvfb (started here
// when DISPLAY is unset). The page posts each figure through the message
// channel; a measure that does not answer within its limit prints "—" and the
// page's later measures are skipped. Memory is the web process's resident set
// (WebKit lets no page force a collection or read its heap).
// The editor page also takes the arrow keys and opens the context menus as in
// big-map-open.mjs.
// Usage: node bench/big-map-webkit.mjs [path/to/orbimind] [path/to/webkit-runner]
//   (build the runner with: cmake --build <dir> --target webkit-runner)
// Environment: SIZES=1000,2000,5000,10000  ROUNDS=1  LIMIT_S=60  SNAPSHOTS=dir  KEY_ROUNDS=50
//   MENU_ROUNDS=50
// Prints figures, never fails.
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { ensureDisplay, startRunner, webProcessRssMB } from './webkit-support.mjs'
import { installMeasures, MEASURES, BARE_PAGE, KEY_ROUNDS, MENU_ROUNDS, printSizeTable } from './big-map-open.mjs'
import { startHost } from '../ui/tests/e2e/harness.mjs'

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..')
const hostExe = process.argv[2] || path.join(root, 'build/release/host/orbimind')
const runnerExe = process.argv[3] || path.join(path.dirname(path.dirname(hostExe)), 'bench/webkit-runner/webkit-runner')
const rounds = Number(process.env.ROUNDS || 1)
const sizes = (process.env.SIZES || '1000,2000,5000,10000').split(',').map(Number)
const limitMs = Number(process.env.LIMIT_S || 60) * 1000
const snapshots = process.env.SNAPSHOTS || null

// Evaluated in the page once it is up: waits for the engine as the Chromium
// run does, installs the measures and runs each on request, posting
// {"bench": name, "ms": …} (or {"bench": name, "error": …}).
function setupScript(doc, editor) {
  return `;(async () => {
  const until = (ok) => new Promise((r) => { const poll = () => (ok() ? r() : setTimeout(poll, 20)); poll() })
  await until(${editor ? "() => window.mindMap && typeof loadSmmText === 'function'" : '() => window.bareReady'})
  await new Promise((r) => setTimeout(r, 800))
  ;(${installMeasures})()
  const doc = ${JSON.stringify(doc)}
  const post = (o) => window.ipc.postMessage(JSON.stringify(o))
  window.__benchRun = (name) => {
    const run = name === 'load' ? window.__bench.load(doc, ${editor}) : name === 'edits' ? window.__bench.edits(100).then(() => 0)
      : name === 'keys' ? window.__bench.keys(${KEY_ROUNDS}) : name === 'menus' ? window.__bench.menus(${MENU_ROUNDS}) : window.__bench[name]()
    run.then((ms) => post({ bench: name, ms }), (e) => post({ bench: name, error: String(e && e.message || e) }))
  }
  window.ipc.postMessage('bench-ready')
})()`
}

const isResult = (name) => (line) => line.startsWith('{"bench":' + JSON.stringify(name))

async function runPage(display, base, doc, editor, tag) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orbimind-webkit-'))
  const out = {}
  const args = []
  if (editor) {
    args.push(base + '/?platform=linux')
  } else {
    fs.writeFileSync(path.join(work, 'bare.html'), BARE_PAGE)
    // the host's origin, so the engine's module loads pass the request guard
    args.push(base + '/__bare', '--html', path.join(work, 'bare.html'), '--wait', 'load')
  }
  fs.writeFileSync(path.join(work, 'setup.js'), setupScript(doc, editor))
  args.push('--script', path.join(work, 'setup.js'))
  if (snapshots) args.push('--snapshot', path.join(snapshots, `${tag}.png`))
  const overall = Math.ceil((limitMs * (MEASURES.length + 3)) / 1000) + 60
  const runner = startRunner(runnerExe, display, args, overall)
  try {
    if (!(await runner.next((l) => l === 'bench-ready', 30000))) return out
    for (const m of [...MEASURES, ...(editor ? ['keys', 'menus'] : []), 'edits']) {
      runner.send(`window.__benchRun(${JSON.stringify(m)})`)
      const line = await runner.next(isResult(m), m === 'load' || m === 'edits' ? limitMs : m === 'keys' ? limitMs * 2 : limitMs / 2)
      const result = line ? JSON.parse(line) : null
      if (!result || result.error) {
        if (result) console.log(`        ${tag} ${m}: ${result.error}`)
        return out
      }
      if (m === 'edits') out.rssEdits = webProcessRssMB(runner.child.pid)
      else out[m] = result.ms
      if (m === 'load') out.rssLoad = webProcessRssMB(runner.child.pid)
    }
    runner.send("window.ipc.postMessage('bench-done')")
    await runner.next(() => false, 30000)
    return out
  } finally {
    runner.stop()
    for (const line of runner.errors().split('\n').filter(Boolean)) console.log(`        ${tag}: ${line}`)
    fs.rmSync(work, { recursive: true, force: true })
  }
}

async function main() {
  if (!fs.existsSync(runnerExe)) throw new Error(`runner not found: ${runnerExe} (build the webkit-runner target)`)
  process.env.ORBIMIND_EXE = hostExe
  // the light appearance keeps the document's default theme on both pages
  const host = await startHost({ files: { '.local/share/orbimind/prefs.json': JSON.stringify({ appearance: 'light', theme: 'default' }) } })
  const x = await ensureDisplay()
  if (snapshots) fs.mkdirSync(snapshots, { recursive: true })
  try {
    await printSizeTable({
      title: `big map, WebKitGTK, ${rounds} round(s), medians; ms to render end; web process RSS MB after load / after 100 edits`,
      cols: [...MEASURES, 'rssLoad', 'rssEdits'],
      sizes,
      rounds,
      runPage: (doc, editor, tag) => runPage(x.display, host.origin, doc, editor, tag),
    })
  } finally {
    x.stop()
    await host.stop()
  }
}

main().catch((e) => console.log('big-map-webkit: ' + e.message))
