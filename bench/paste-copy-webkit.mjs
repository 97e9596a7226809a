// The measures of paste-copy.mjs in WebKitGTK, the web view the program
// runs: the editor page (the host's "/") in a fresh webkit-runner per round,
// under Xvfb (started here when DISPLAY is unset). The page posts each figure
// through the message channel. Memory is the web process's resident set
// (WebKit lets no page force a collection or read its heap).
// Usage: node bench/paste-copy-webkit.mjs [path/to/orbimind] [path/to/webkit-runner]
//   (build the runner with: cmake --build <dir> --target webkit-runner)
// Environment: ROUNDS=3  LIMIT_S=60  LINES=500,5000,20000
// Prints figures, never fails.
import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { ensureDisplay, webProcessRssMB, withEditorMeasures } from './webkit-support.mjs'
import { installPasteMeasures, limitMs, pasteInputs, printRounds, rounds, runRound } from './paste-copy.mjs'
import { startHost } from '../ui/tests/e2e/harness.mjs'

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..')
const hostExe = process.argv[2] || path.join(root, 'build/release/host/orbimind')
const runnerExe = process.argv[3] || path.join(path.dirname(path.dirname(hostExe)), 'bench/webkit-runner/webkit-runner')

function runOne(display, base) {
  const measures = { runnerExe, display, base, inputsName: '__pasteInputs', inputs: pasteInputs(), install: installPasteMeasures, benchName: '__pasteBench', limitMs }
  return withEditorMeasures(measures, (call, runner) => runRound({ call, memory: async () => webProcessRssMB(runner.child.pid) }))
}

async function main() {
  if (!fs.existsSync(runnerExe)) throw new Error(`runner not found: ${runnerExe} (build the webkit-runner target)`)
  process.env.ORBIMIND_EXE = hostExe
  const host = await startHost({ files: { '.local/share/orbimind/prefs.json': JSON.stringify({ appearance: 'light', theme: 'default' }) } })
  const x = await ensureDisplay()
  try {
    const results = []
    for (let r = 0; r < rounds; r++) results.push(await runOne(x.display, host.origin))
    printRounds('paste and copy, WebKitGTK, 10,000-node map', results, 'web process RSS MB')
  } finally {
    x.stop()
    await host.stop()
  }
}

main().catch((e) => console.log('paste-copy-webkit: ' + e.message))
