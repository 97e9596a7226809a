// The measures of palette.mjs in WebKitGTK, the web view the program runs:
// the editor page (the host's "/") in a fresh webkit-runner per round, under
// Xvfb (started here when DISPLAY is unset). The page posts each figure
// through the message channel.
// Usage: node bench/palette-webkit.mjs [path/to/orbimind] [path/to/webkit-runner]
//   (build the runner with: cmake --build <dir> --target webkit-runner)
// Environment: ROUNDS=3  LIMIT_S=60
// Prints figures, never fails.
import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { ensureDisplay, withEditorMeasures } from './webkit-support.mjs'
import { installPaletteMeasures, limitMs, paletteInputs, printRounds, rounds, runRound } from './palette.mjs'
import { startHost } from '../ui/tests/e2e/harness.mjs'

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..')
const hostExe = process.argv[2] || path.join(root, 'build/release/host/orbimind')
const runnerExe = process.argv[3] || path.join(path.dirname(path.dirname(hostExe)), 'bench/webkit-runner/webkit-runner')

function runOne(display, base) {
  const measures = { runnerExe, display, base, inputsName: '__paletteInputs', inputs: paletteInputs(), install: installPaletteMeasures, benchName: '__paletteBench', limitMs }
  return withEditorMeasures(measures, (call) => runRound(call))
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
