// The S9 spline timings of s9-bench.mjs in WebKitGTK's JavaScriptCore, the
// engine the program's page runs in: ui/lib/s9.js loaded as a classic page
// script in the bare webkit-runner (no host needed), under Xvfb (started here
// when DISPLAY is unset). The page posts the figures through the message
// channel. The work behind the times is the same in every engine: the node
// run counts it.
// Usage: node bench/s9-webkit.mjs [--quick] [--source path/to/s9.js] [path/to/webkit-runner]
//   (build the runner with: cmake --build <dir> --target webkit-runner)
// Prints figures, never fails.
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { ensureDisplay, startRunner } from './webkit-support.mjs'
import { measureSplineTimes, printTimes, timingOptions } from './s9-bench.mjs'
import { lineWithKnots } from './s9-lines.mjs'
import { mulberry32 } from '../ui/tests/seeded-random.mjs'

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..')
const args = process.argv.slice(2)
const quick = args.includes('--quick')
const sourceAt = args.indexOf('--source')
const sourcePath = sourceAt >= 0 ? args.splice(sourceAt, 2)[1] : path.join(root, 'ui/lib/s9.js')
const runnerExe = args.find((a) => !a.startsWith('--')) ||
  path.join(root, 'build/release/bench/webkit-runner/webkit-runner')
const source = fs.readFileSync(sourcePath, 'utf8')

// Evaluated once the page has loaded: the timed runs, then their figures.
function benchScript() {
  return `setTimeout(() => {
  const post = (o) => window.ipc.postMessage(JSON.stringify(o))
  try {
    const results = (${measureSplineTimes})(S9Spline, ${lineWithKnots}, (${mulberry32})(2024), ${JSON.stringify(timingOptions(quick))})
    for (const count of Object.keys(results.rows)) delete results.rows[count].lines
    post({ s9: results, agent: navigator.userAgent })
  } catch (e) {
    post({ s9error: String((e && e.stack) || e) })
  }
  window.ipc.postMessage('bench-done')
}, 200)`
}

async function main() {
  if (!fs.existsSync(runnerExe)) throw new Error(`runner not found: ${runnerExe} (build the webkit-runner target)`)
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orbimind-s9-'))
  fs.writeFileSync(path.join(work, 'page.html'), `<!doctype html><meta charset="utf-8"><title>s9</title><script>${source}</script>`)
  fs.writeFileSync(path.join(work, 'bench.js'), benchScript())
  const x = await ensureDisplay()
  const runner = startRunner(runnerExe, x.display,
    ['http://127.0.0.1/s9-bench', '--html', path.join(work, 'page.html'), '--wait', 'load', '--script', path.join(work, 'bench.js')], 600)
  try {
    const line = await runner.next((l) => l.startsWith('{"s9'), 600000)
    if (!line) throw new Error('the page sent no figures' + (runner.errors() ? ': ' + runner.errors() : ''))
    const message = JSON.parse(line)
    if (message.s9error) throw new Error(message.s9error)
    const engine = /AppleWebKit\/[\d.]+/.exec(message.agent)?.[0] ?? message.agent
    printTimes(`S9 spline benchmark in WebKitGTK (${engine}), ${timingOptions(quick).linesPerCount} lines per knot count`, message.s9)
  } finally {
    runner.stop()
    x.stop()
    fs.rmSync(work, { recursive: true, force: true })
  }
}

main().catch((e) => console.log('s9-webkit: ' + e.message))
