// S9 spline solve times: cold solves of 3, 4, 6 and 8 knots, the warm
// re-solve of a drag (one knot moved by a pixel), and sampling throughput;
// with the work behind them: segment evaluations (one segment solved for
// one pair of end angles) per solve, grid passes (grid builds and end-point
// measurements over a grid's nodes) per evaluation, and the time per
// evaluation of a warm re-solve. Prints figures only; never fails.
//
//   node bench/s9-bench.mjs [--quick] [--source path/to/s9.js]
import fs from 'node:fs'
import vm from 'node:vm'
import { fileURLToPath } from 'node:url'
import { mulberry32 } from '../ui/tests/seeded-random.mjs'
import { lineWithKnots } from './s9-lines.mjs'

const QUICK = process.argv.includes('--quick')
const SOURCE_ARGUMENT = process.argv.indexOf('--source')
const SOURCE_PATH = SOURCE_ARGUMENT >= 0
  ? process.argv[SOURCE_ARGUMENT + 1]
  : fileURLToPath(new URL('../ui/lib/s9.js', import.meta.url))

// Targets on the development machine: a drag redrawing twenty lines fits a
// 16 ms frame.
const TARGET_WARM_4_MS = 0.3
const TARGET_COLD_4_MS = 2

function loadSpline () {
  const context = vm.createContext({})
  vm.runInContext(fs.readFileSync(SOURCE_PATH, 'utf8'), context, { filename: 's9.js' })
  return context.S9Spline
}

// The work counts come from a copy of the script with a counter at the start
// of the functions that do one unit of work each; the timed runs use the
// plain script. A function the script does not have counts zero; a group of
// which it has none counts as unknown.
const EVALUATION_FUNCTIONS = ['computeSegmentParameters']
const GRID_PASS_FUNCTIONS = ['buildGrid', 'buildGridAndMeasure', 'measureEndPoint']

function loadCountingSpline () {
  let source = fs.readFileSync(SOURCE_PATH, 'utf8')
  const counts = {}
  for (const name of [...EVALUATION_FUNCTIONS, ...GRID_PASS_FUNCTIONS]) {
    const head = new RegExp(`function ${name}\\s*\\([^)]*\\)\\s*\\{`)
    if (!head.test(source)) continue
    counts[name] = 0
    source = source.replace(head, (m) => `${m} __counts.${name}++;`)
  }
  const context = vm.createContext({ __counts: counts })
  vm.runInContext(source, context, { filename: 's9-counting.js' })
  const total = (names) => names.some((n) => n in counts) ? names.reduce((sum, n) => sum + (counts[n] ?? 0), 0) : NaN
  return {
    S9Spline: context.S9Spline,
    evaluations: () => total(EVALUATION_FUNCTIONS),
    gridPasses: () => total(GRID_PASS_FUNCTIONS)
  }
}

// Work of one cold solve and of one drag step, averaged over the lines.
function countWork (counting, lines, dragSteps) {
  let coldEvaluations = 0, warmEvaluations = 0, warmPasses = 0
  for (const knots of lines) {
    const before = counting.evaluations()
    const spline = new counting.S9Spline()
    spline.setKnots(knots)
    coldEvaluations += counting.evaluations() - before
    const dragged = knots.map((p) => ({ ...p }))
    const evaluationsBefore = counting.evaluations(), passesBefore = counting.gridPasses()
    for (let step = 0; step < dragSteps; step++) {
      dragged[1].x += (Math.floor(step / 20) % 2 === 0) ? 1 : -1
      spline.setKnots(dragged)
    }
    warmEvaluations += counting.evaluations() - evaluationsBefore
    warmPasses += counting.gridPasses() - passesBefore
  }
  return {
    cold: coldEvaluations / lines.length,
    warm: warmEvaluations / (lines.length * dragSteps),
    passesPerEvaluation: warmPasses / warmEvaluations
  }
}

function quantile (sorted, q) {
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]
}

function summary (times) {
  const sorted = [...times].sort((a, b) => a - b)
  return { median: quantile(sorted, 0.5), p99: quantile(sorted, 0.99), count: sorted.length }
}

const fmt = (ms) => `${ms.toFixed(3)} ms`

function run () {
  const S9Spline = loadSpline()
  const counting = loadCountingSpline()
  const random = mulberry32(2024)
  const linesPerCount = QUICK ? 4 : 16
  const repeats = QUICK ? 5 : 25
  const dragSteps = QUICK ? 40 : 200
  const results = {}

  // Warm the JIT on unrelated lines first.
  for (let i = 0; i < (QUICK ? 20 : 100); i++) {
    const s = new S9Spline()
    s.setKnots(lineWithKnots(random, 3 + (i % 6)))
    s.sample()
  }

  console.log('S9 spline benchmark')
  console.log(`node ${process.version}, ${linesPerCount} lines per knot count\n`)
  console.log('knots  cold median  cold p99    warm median  warm p99    samples  ' +
    'evals cold  evals warm  passes/eval  warm us/eval')

  for (const count of [3, 4, 6, 8]) {
    const lines = Array.from({ length: linesPerCount }, () => lineWithKnots(random, count))
    const cold = [], warm = []
    let sampleCount = 0
    for (const knots of lines) {
      for (let r = 0; r < repeats; r++) {
        const t0 = performance.now()
        const spline = new S9Spline()
        spline.setKnots(knots)
        const out = spline.sample()
        cold.push(performance.now() - t0)
        sampleCount = out.points.length
      }
      // A drag: the second knot moves one pixel per mouse move, back and forth.
      const spline = new S9Spline()
      spline.setKnots(knots)
      const dragged = knots.map((p) => ({ ...p }))
      for (let step = 0; step < dragSteps; step++) {
        dragged[1].x += (Math.floor(step / 20) % 2 === 0) ? 1 : -1
        const t0 = performance.now()
        spline.setKnots(dragged)
        spline.sample()
        warm.push(performance.now() - t0)
      }
    }
    const c = summary(cold), w = summary(warm)
    const work = countWork(counting, lines, dragSteps)
    results[count] = { cold: c, warm: w }
    console.log(`${String(count).padStart(5)}  ${fmt(c.median).padStart(11)}  ${fmt(c.p99).padStart(10)}  ` +
      `${fmt(w.median).padStart(11)}  ${fmt(w.p99).padStart(10)}  ${String(sampleCount).padStart(7)}  ` +
      `${work.cold.toFixed(1).padStart(10)}  ${work.warm.toFixed(1).padStart(10)}  ` +
      `${work.passesPerEvaluation.toFixed(2).padStart(11)}  ${(1000 * w.median / work.warm).toFixed(2).padStart(12)}`)
  }

  // Sampling alone: samples produced per second from solved splines.
  {
    const splines = [3, 4, 6, 8].map((count) => {
      const s = new S9Spline()
      s.setKnots(lineWithKnots(random, count))
      return s
    })
    let produced = 0
    const t0 = performance.now()
    let elapsed = 0
    while (elapsed < (QUICK ? 100 : 500)) {
      for (const s of splines) produced += s.sample().points.length
      elapsed = performance.now() - t0
    }
    console.log(`\nsample(): ${(produced / (elapsed / 1000) / 1e6).toFixed(2)} million samples per second`)
  }

  const warm4 = results[4].warm.median, cold4 = results[4].cold.median
  console.log(`\ntargets: warm 4-knot re-solve <= ${TARGET_WARM_4_MS} ms (measured ${fmt(warm4)}, ` +
    `${warm4 <= TARGET_WARM_4_MS ? 'met' : 'not met'}); cold 4-knot <= ${TARGET_COLD_4_MS} ms ` +
    `(measured ${fmt(cold4)}, ${cold4 <= TARGET_COLD_4_MS ? 'met' : 'not met'})`)
}

try {
  run()
} catch (error) {
  console.log(`benchmark stopped: ${error && error.stack ? error.stack : error}`)
}
