// S9 spline output check for optimisation work: records the full sample()
// output (or the error) of ui/lib/s9.js over seeded random lines of 2..10
// knots, the edge cases of the spline and drag sequences of 1-pixel moves,
// and later compares a changed implementation against that record:
// coordinates within 1e-9 px, totalLength within 1e-9 relative. The
// curvature of the samples (not used by the page, and far more sensitive to
// rounding) is reported as its worst relative difference only.
//
//   node bench/s9-same-results.mjs --record /tmp/s9-reference.json
//   node bench/s9-same-results.mjs --check  /tmp/s9-reference.json [--source path/to/s9.js]
//
// Prints what it finds; never fails the process on a difference (exit 0),
// so it can run beside the benchmark.
import fs from 'node:fs'
import vm from 'node:vm'
import { fileURLToPath } from 'node:url'
import { mulberry32 } from '../ui/tests/seeded-random.mjs'
import { lineWithKnots } from './s9-lines.mjs'

const DEFAULT_SOURCE = fileURLToPath(new URL('../ui/lib/s9.js', import.meta.url))
const POSITION_TOLERANCE = 1e-9      // px
const RELATIVE_TOLERANCE = 1e-9      // totalLength

function argument (name) {
  const i = process.argv.indexOf(name)
  return i >= 0 ? process.argv[i + 1] : undefined
}

function loadSpline (path) {
  const context = vm.createContext({})
  vm.runInContext(fs.readFileSync(path, 'utf8'), context, { filename: 's9.js' })
  return context.S9Spline
}

// Points anywhere in a box: hairpins, crossings, very uneven segments.
function scatteredLine (random, count) {
  return Array.from({ length: count }, () => ({ x: random() * 800 - 400, y: random() * 600 - 300 }))
}

// Nearly straight lines with small fractional wiggles.
function wigglyLine (random, count) {
  return Array.from({ length: count }, (_, i) => ({ x: i * 120 + random() * 3, y: 50 + (random() - 0.5) * 8 }))
}

const P = (x, y) => ({ x, y })

const EDGE_CASES = [
  ['two points', [P(0, 0), P(100, 0)]],
  ['two points diagonal', [P(10, 20), P(-30, 70)]],
  ['three collinear', [P(0, 0), P(100, 0), P(200, 0)]],
  ['three collinear uneven', [P(0, 0), P(10, 10), P(300, 300)]],
  ['arch', [P(0, 0), P(100, -50), P(200, 0)]],
  ['arch mirrored', [P(0, 0), P(100, 50), P(200, 0)]],
  ['repeated point', [P(0, 0), P(0, 0), P(100, 40), P(200, 0)]],
  ['repeated point nearly', [P(0, 0), P(1e-13, 0), P(100, 40), P(200, 0)]],
  ['repeated end', [P(0, 0), P(100, 40), P(200, 0), P(200, 0)]],
  ['same point later', [P(0, 0), P(100, 0), P(0, 0)]],
  ['collapsed', [P(0, 0), P(0, 0)]],
  ['single', [P(5, 5)]],
  ['empty', []],
  ['fold back', [P(0, 0), P(200, 0), P(0, 10)]],
  ['fold back tight', [P(0, 0), P(200, 0), P(0, 0.5), P(200, 1)]],
  ['zigzag', [P(0, 0), P(50, 80), P(100, 0), P(150, 80), P(200, 0), P(250, 80)]],
  ['right angles', [P(0, 0), P(100, 0), P(100, 100), P(0, 100), P(0, 200)]],
  ['tiny beside long', [P(0, 0), P(0.001, 0.001), P(500, 300)]],
  ['huge coordinates', [P(1e6, 1e6), P(1e6 + 300, 1e6 - 200), P(1e6 + 700, 1e6 + 50)]],
  ['fractional', [P(0.25, 0.5), P(33.3, -12.7), P(70.1, 44.4), P(99.9, 0.01)]],
  ['loop', [P(0, 0), P(100, 0), P(100, 100), P(0, 100), P(0, 1)]],
  ['ten points spiral', Array.from({ length: 10 }, (_, i) => P(Math.cos(i) * (40 + 20 * i), Math.sin(i) * (40 + 20 * i)))],
  ['not an array', null],
  ['not an array object', { length: 2 }],
  ['NaN coordinate', [P(0, 0), P(Number.NaN, 5), P(10, 10)]],
  ['infinite coordinate', [P(0, 0), P(Infinity, 5)]],
  ['null point', [P(0, 0), null]],
  ['string coordinate', [P(0, 0), { x: '5', y: 5 }]]
]

// One record: the sample() output, or the error's text.
function record (spline, points) {
  try {
    spline.setKnots(points)
  } catch (error) {
    return { error: `${error.name}: ${error.message}` }
  }
  const out = spline.sample()
  const flat = new Array(out.points.length * 3)
  out.points.forEach((p, i) => { flat[3 * i] = p.x; flat[3 * i + 1] = p.y; flat[3 * i + 2] = p.curvature ?? 0 })
  return { points: flat, totalLength: out.totalLength }
}

// Every case in a fixed order, so that shared scratch state evolves the same
// way in both runs.
function runCases (S9Spline) {
  const cases = []
  for (const [name, points] of EDGE_CASES) cases.push({ name, ...record(new S9Spline(), points) })

  const random = mulberry32(20240611)
  const generators = [lineWithKnots, scatteredLine, wigglyLine]
  for (let i = 0; i < 360; i++) {
    const count = 2 + (i % 9)
    const generator = generators[i % 3]
    cases.push({ name: `random ${i} (${generator.name}, ${count})`, ...record(new S9Spline(), generator(random, count)) })
  }

  // Drags: one knot moved a pixel per step on one instance, back and forth,
  // and now and then the point count changes (a cold start mid-drag).
  for (let d = 0; d < 24; d++) {
    const count = 3 + (d % 6)
    const knots = (d % 2 === 0 ? lineWithKnots : scatteredLine)(random, count)
    const spline = new S9Spline()
    cases.push({ name: `drag ${d} start`, ...record(spline, knots) })
    const moved = 1 + (d % (count - 2 || 1))
    const dragged = knots.map((p) => ({ ...p }))
    for (let step = 0; step < 60; step++) {
      const forwards = Math.floor(step / 15) % 2 === 0
      dragged[moved].x += forwards ? 1 : -1
      if (step % 7 === 3) dragged[moved].y += 1
      cases.push({ name: `drag ${d} step ${step}`, ...record(spline, dragged) })
    }
    cases.push({ name: `drag ${d} one point fewer`, ...record(spline, dragged.slice(1)) })
    cases.push({ name: `drag ${d} back`, ...record(spline, dragged) })
    cases.push({ name: `drag ${d} collapsed`, ...record(spline, [P(1, 1), P(1, 1)]) })
    cases.push({ name: `drag ${d} after collapse`, ...record(spline, dragged) })
  }
  return cases
}

function relativeDifference (a, b) {
  if (a === b) return 0
  return Math.abs(a - b) / Math.max(Math.abs(a), Math.abs(b), 1e-300)
}

// The worst differences of one case, or a text when they cannot be compared.
function compareCase (expected, actual) {
  if (expected.error || actual.error) {
    return expected.error === actual.error ? null : `error ${JSON.stringify(expected.error)} became ${JSON.stringify(actual.error)}`
  }
  if (expected.points.length !== actual.points.length) {
    return `${expected.points.length / 3} points became ${actual.points.length / 3}`
  }
  let position = 0, curvature = 0
  for (let i = 0; i < expected.points.length; i += 3) {
    position = Math.max(position, Math.abs(expected.points[i] - actual.points[i]), Math.abs(expected.points[i + 1] - actual.points[i + 1]))
    const ce = expected.points[i + 2], ca = actual.points[i + 2]
    curvature = Math.max(curvature, Math.abs(ce - ca) / Math.max(Math.abs(ce), Math.abs(ca), 1e-6))
  }
  if (Number.isNaN(position)) position = Infinity
  return { position, length: relativeDifference(expected.totalLength, actual.totalLength), curvature }
}

function check (reference, S9Spline) {
  const actual = runCases(S9Spline)
  let failures = 0
  let worst = { position: 0, length: 0, curvature: 0 }
  for (let i = 0; i < reference.length; i++) {
    const result = compareCase(reference[i], actual[i])
    if (result === null) continue
    const bad = typeof result === 'string' ||
      !(result.position <= POSITION_TOLERANCE) || !(result.length <= RELATIVE_TOLERANCE)
    if (bad) {
      failures++
      if (failures <= 20) console.log(`DIFFERENT ${reference[i].name}: ${typeof result === 'string' ? result : JSON.stringify(result)}`)
    }
    if (typeof result !== 'string') {
      for (const key of Object.keys(worst)) worst[key] = Math.max(worst[key], result[key])
    }
  }
  console.log(`${reference.length} cases, ${failures} different; worst position ${worst.position.toExponential(2)} px, ` +
    `length ${worst.length.toExponential(2)} relative, curvature ${worst.curvature.toExponential(2)} relative`)
}

const source = argument('--source') ?? DEFAULT_SOURCE
const recordPath = argument('--record')
const checkPath = argument('--check')
if (recordPath) {
  const cases = runCases(loadSpline(source))
  fs.writeFileSync(recordPath, JSON.stringify(cases))
  console.log(`recorded ${cases.length} cases from ${source} into ${recordPath}`)
} else if (checkPath) {
  check(JSON.parse(fs.readFileSync(checkPath, 'utf8')), loadSpline(source))
} else {
  console.log('usage: node bench/s9-same-results.mjs --record FILE | --check FILE [--source s9.js]')
}
