// The measures of palette.mjs in WebKitGTK, the web view the program runs:
// the editor page (the host's "/") in a fresh webkit-runner per round, under
// Xvfb (started here when DISPLAY is unset). The page posts each figure
// through the message channel.
// Usage: node bench/palette-webkit.mjs [path/to/orbimind] [path/to/webkit-runner]
//   (build the runner with: cmake --build <dir> --target webkit-runner)
// Environment: ROUNDS=3  LIMIT_S=60
// Prints figures, never fails.
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { ensureDisplay, startRunner } from './webkit-support.mjs'
import { installPaletteMeasures, limitMs, paletteInputs, printRounds, rounds, runRound } from './palette.mjs'
import { startHost } from '../ui/tests/e2e/harness.mjs'

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..')
const hostExe = process.argv[2] || path.join(root, 'build/release/host/orbimind')
const runnerExe = process.argv[3] || path.join(path.dirname(path.dirname(hostExe)), 'bench/webkit-runner/webkit-runner')

// Evaluated in the page once it is up: installs the measures and runs each
// on request, posting {"bench": id, "value": …} (or {"bench": id, "error": …}).
function setupScript() {
  return `;(async () => {
  const until = (ok) => new Promise((r) => { const poll = () => (ok() ? r() : setTimeout(poll, 20)); poll() })
  await until(() => window.mindMap && typeof loadSmmText === 'function')
  await new Promise((r) => setTimeout(r, 800))
  window.__paletteInputs = ${JSON.stringify(paletteInputs())}
  ;(${installPaletteMeasures})()
  const post = (o) => window.ipc.postMessage(JSON.stringify(o))
  window.__benchRun = (id, name, args) => {
    Promise.resolve().then(() => window.__paletteBench[name](...args))
      .then((value) => post({ bench: id, value }), (e) => post({ bench: id, error: String((e && e.message) || e) }))
  }
  window.ipc.postMessage('bench-ready')
})()`
}

async function runOne(display, base) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orbimind-webkit-'))
  fs.writeFileSync(path.join(work, 'setup.js'), setupScript())
  const runner = startRunner(runnerExe, display, [base + '/?platform=linux', '--script', path.join(work, 'setup.js')], 1800)
  let seq = 0
  try {
    if (!(await runner.next((l) => l === 'bench-ready', 60000))) return {}
    return await runRound(async (name, ...args) => {
      const id = 'm' + seq++
      runner.send(`window.__benchRun(${JSON.stringify(id)}, ${JSON.stringify(name)}, ${JSON.stringify(args)})`)
      const line = await runner.next((l) => l.startsWith('{"bench":' + JSON.stringify(id)), limitMs)
      if (!line) return null
      const result = JSON.parse(line)
      if (result.error) throw new Error(result.error)
      return result.value
    })
  } finally {
    runner.stop()
    for (const line of runner.errors().split('\n').filter(Boolean)) console.log(`        ${line}`)
    fs.rmSync(work, { recursive: true, force: true })
  }
}

async function main() {
  if (!fs.existsSync(runnerExe)) throw new Error(`runner not found: ${runnerExe} (build the webkit-runner target)`)
  process.env.ORBIMIND_EXE = hostExe
  const host = await startHost({ files: { '.local/share/orbimind/prefs.json': JSON.stringify({ appearance: 'dark', theme: 'orbimindDark' }) } })
  const x = await ensureDisplay()
  try {
    const results = []
    for (let r = 0; r < rounds; r++) results.push(await runOne(x.display, host.origin))
    printRounds('custom palette, WebKitGTK, 10,000-node map', results)
  } finally {
    x.stop()
    await host.stop()
  }
}

main().catch((e) => console.log('palette-webkit: ' + e.message))
