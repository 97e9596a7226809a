// S9 spline solve times: cold solves of 3, 4, 6 and 8 knots, the warm
// re-solve of a drag (one knot moved by a pixel), and sampling throughput;
// with the work behind them: segment evaluations (one segment solved for
// one pair of end angles) per solve, grid passes (grid builds and end-point
// measurements over a grid's nodes) per evaluation, and the time per
// evaluation of a warm re-solve. The timed runs are shared with
// bench/s9-webkit.mjs, which runs them in WebKitGTK. Prints figures only;
// never fails. The solver's output is held by bench/s9-same-results.mjs.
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

// The timed runs, self-contained so that a page can run their text too
// (bench/s9-webkit.mjs): cold solves (a new spline, setKnots, sample) and the
// warm re-solves of a drag (the second knot moved one pixel per mouse move,
// back and forth) of `linesPerCount` lines for each knot count, after a JIT
// warm-up on unrelated lines; then sample() throughput. Returns
// {rows: {count: {cold, warm, samples, lines}}, samplesPerSecond, batched,
// resolution}, with the cold and warm times as {median, p99, count} in ms.
// A clock coarser than 10 us (WebKit's performance.now() counts whole
// milliseconds) cannot time one call: then each line's calls are timed in
// batches of at least batchMs, and median and p99 are those of the lines'
// mean times (p99 of 16 lines being the slowest line).
export function measureSplineTimes (S9Spline, lineWithKnots, random, options) {
  const { linesPerCount, repeats, dragSteps, warmUps, sampleMs, batchMs } = options
  const summary = (times) => {
    const sorted = [...times].sort((a, b) => a - b)
    const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]
    return { median: at(0.5), p99: at(0.99), count: sorted.length }
  }
  let resolution = Infinity
  for (let i = 0; i < 5; i++) {
    const t0 = performance.now()
    let t1 = t0
    while (t1 === t0) t1 = performance.now()
    resolution = Math.min(resolution, t1 - t0)
  }
  const batched = resolution > 0.01
  for (let i = 0; i < warmUps; i++) {
    const s = new S9Spline()
    s.setKnots(lineWithKnots(random, 3 + (i % 6)))
    s.sample()
  }
  // One step of the drag: the second knot one pixel further.
  const dragStep = (spline, dragged, step) => {
    dragged[1].x += (Math.floor(step / 20) % 2 === 0) ? 1 : -1
    spline.setKnots(dragged)
    spline.sample()
  }
  const rows = {}
  for (const count of [3, 4, 6, 8]) {
    const lines = Array.from({ length: linesPerCount }, () => lineWithKnots(random, count))
    const cold = [], warm = []
    let samples = 0
    for (const knots of lines) {
      if (batched) {
        const t0 = performance.now()
        let calls = 0, elapsed = 0
        while (elapsed < batchMs) {
          const spline = new S9Spline()
          spline.setKnots(knots)
          samples = spline.sample().points.length
          calls++
          elapsed = performance.now() - t0
        }
        cold.push(elapsed / calls)
      } else {
        for (let r = 0; r < repeats; r++) {
          const t0 = performance.now()
          const spline = new S9Spline()
          spline.setKnots(knots)
          const out = spline.sample()
          cold.push(performance.now() - t0)
          samples = out.points.length
        }
      }
      const spline = new S9Spline()
      spline.setKnots(knots)
      const dragged = knots.map((p) => ({ ...p }))
      if (batched) {
        // Whole back-and-forth rounds of 40 moves, at least dragSteps of them.
        const t0 = performance.now()
        let step = 0, elapsed = 0
        while (step < dragSteps || elapsed < batchMs || step % 40 !== 0) {
          dragStep(spline, dragged, step++)
          elapsed = performance.now() - t0
        }
        warm.push(elapsed / step)
      } else {
        for (let step = 0; step < dragSteps; step++) {
          const t0 = performance.now()
          dragStep(spline, dragged, step)
          warm.push(performance.now() - t0)
        }
      }
    }
    rows[count] = { cold: summary(cold), warm: summary(warm), samples, lines }
  }
  // Sampling alone: samples produced per second from solved splines.
  const splines = [3, 4, 6, 8].map((count) => {
    const s = new S9Spline()
    s.setKnots(lineWithKnots(random, count))
    return s
  })
  let produced = 0, elapsed = 0
  const t0 = performance.now()
  while (elapsed < sampleMs) {
    for (const s of splines) produced += s.sample().points.length
    elapsed = performance.now() - t0
  }
  return { rows, samplesPerSecond: produced / (elapsed / 1000), batched, resolution }
}

export function timingOptions (quick) {
  return {
    linesPerCount: quick ? 4 : 16,
    repeats: quick ? 5 : 25,
    dragSteps: quick ? 40 : 200,
    warmUps: quick ? 20 : 100,
    sampleMs: quick ? 100 : 500,
    batchMs: quick ? 30 : 100
  }
}

const fmt = (ms) => `${ms.toFixed(3)} ms`

// The table of measureSplineTimes' results; work (from countWork, per knot
// count) adds its columns where it is given.
export function printTimes (title, results, work) {
  console.log(title)
  console.log(results.batched
    ? `clock resolution ${results.resolution.toFixed(3)} ms: calls timed in batches, median and p99 of the lines' means\n`
    : `clock resolution ${(1000 * results.resolution).toFixed(2)} us: every call timed\n`)
  console.log('knots  cold median  cold p99    warm median  warm p99    samples' +
    (work ? '  evals cold  evals warm  passes/eval  warm us/eval' : ''))
  for (const count of Object.keys(results.rows)) {
    const { cold: c, warm: w, samples } = results.rows[count]
    let line = `${String(count).padStart(5)}  ${fmt(c.median).padStart(11)}  ${fmt(c.p99).padStart(10)}  ` +
      `${fmt(w.median).padStart(11)}  ${fmt(w.p99).padStart(10)}  ${String(samples).padStart(7)}`
    if (work) {
      const k = work[count]
      line += `  ${k.cold.toFixed(1).padStart(10)}  ${k.warm.toFixed(1).padStart(10)}  ` +
        `${k.passesPerEvaluation.toFixed(2).padStart(11)}  ${(1000 * w.median / k.warm).toFixed(2).padStart(12)}`
    }
    console.log(line)
  }
  console.log(`\nsample(): ${(results.samplesPerSecond / 1e6).toFixed(2)} million samples per second`)
  const warm4 = results.rows[4].warm.median, cold4 = results.rows[4].cold.median
  console.log(`\ntargets: warm 4-knot re-solve <= ${TARGET_WARM_4_MS} ms (measured ${fmt(warm4)}, ` +
    `${warm4 <= TARGET_WARM_4_MS ? 'met' : 'not met'}); cold 4-knot <= ${TARGET_COLD_4_MS} ms ` +
    `(measured ${fmt(cold4)}, ${cold4 <= TARGET_COLD_4_MS ? 'met' : 'not met'})`)
}

function run () {
  const options = timingOptions(QUICK)
  const results = measureSplineTimes(loadSpline(), lineWithKnots, mulberry32(2024), options)
  const counting = loadCountingSpline()
  const work = {}
  for (const count of Object.keys(results.rows)) work[count] = countWork(counting, results.rows[count].lines, options.dragSteps)
  printTimes(`S9 spline benchmark\nnode ${process.version}, ${options.linesPerCount} lines per knot count`, results, work)
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  try {
    run()
  } catch (error) {
    console.log(`benchmark stopped: ${error && error.stack ? error.stack : error}`)
  }
}
