// S9 spline output gate for optimisation work: records the sample() output
// (or the error) of ui/lib/s9.js over 1948 cases (seeded random lines of
// 2..10 knots, the edge cases of the spline, drag sequences of 1-pixel moves
// on one instance) and later checks a changed implementation against that
// record. A changed solver passes when every case has the same error, or the
// same number of samples with every sample within 0.01 px of the recorded one
// and totalLength within 1e-6 relative: a hundredth of a pixel does not show
// at any zoom the editor offers.
//
//   node bench/s9-same-results.mjs --record [FILE]
//   node bench/s9-same-results.mjs --check  [FILE] [--source path/to/s9.js]
//
// FILE defaults to bench/s9-reference.json.br, the committed record of the
// solver that found the knot angles by sweeps alone. It keeps coordinates to
// 1e-6 px (as second differences, brotli-compressed): that rounding is part
// of the differences --check reports. --check prints the largest
// differences and exits 1 when any case fails.
import fs from 'node:fs'
import vm from 'node:vm'
import zlib from 'node:zlib'
import { fileURLToPath } from 'node:url'
import { mulberry32 } from '../ui/tests/seeded-random.mjs'
import { lineWithKnots } from './s9-lines.mjs'

const DEFAULT_SOURCE = fileURLToPath(new URL('../ui/lib/s9.js', import.meta.url))
const DEFAULT_RECORD = fileURLToPath(new URL('./s9-reference.json.br', import.meta.url))
const POSITION_TOLERANCE = 0.01      // px
const RELATIVE_TOLERANCE = 1e-6      // totalLength
const QUANTUM = 1e-6                 // px, the record's coordinate step

// The value after a flag, unless the next word is another flag.
function argument (name) {
  const i = process.argv.indexOf(name)
  if (i < 0) return undefined
  const value = process.argv[i + 1]
  return value !== undefined && !value.startsWith('--') ? value : null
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

// One case's result: the samples' x, y, or the error's text.
function record (spline, points) {
  try {
    spline.setKnots(points)
  } catch (error) {
    return { error: `${error.name}: ${error.message}` }
  }
  const out = spline.sample()
  const flat = new Float64Array(out.points.length * 2)
  out.points.forEach((p, i) => { flat[2 * i] = p.x; flat[2 * i + 1] = p.y })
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

// ---- the record file ---------------------------------------------------------
// {quantum, cases: [{name, error} | {name, count, totalLength}], steps}: the
// coordinates of all cases in order as integers of quantum, x and y each as
// the change of its step from the previous sample (smooth curves make these
// small, so the file compresses well).

function encode (cases) {
  const steps = []
  let px = 0, py = 0, dx = 0, dy = 0
  const heads = cases.map((c) => {
    if (c.error) return { name: c.name, error: c.error }
    for (let i = 0; i < c.points.length; i += 2) {
      const x = Math.round(c.points[i] / QUANTUM), y = Math.round(c.points[i + 1] / QUANTUM)
      if (!Number.isSafeInteger(x) || !Number.isSafeInteger(y)) throw new Error(`${c.name}: sample ${i / 2} cannot be recorded`)
      steps.push(x - px - dx, y - py - dy)
      dx = x - px; dy = y - py; px = x; py = y
    }
    return { name: c.name, count: c.points.length / 2, totalLength: c.totalLength }
  })
  const text = Buffer.from(JSON.stringify({ quantum: QUANTUM, cases: heads, steps }))
  return zlib.brotliCompressSync(text, {
    params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11, [zlib.constants.BROTLI_PARAM_SIZE_HINT]: text.length }
  })
}

function decode (buffer) {
  const { quantum, cases, steps } = JSON.parse(zlib.brotliDecompressSync(buffer))
  let at = 0, px = 0, py = 0, dx = 0, dy = 0
  return cases.map((c) => {
    if (c.error) return c
    const points = new Float64Array(2 * c.count)
    for (let i = 0; i < points.length; i += 2) {
      dx += steps[at++]; dy += steps[at++]
      px += dx; py += dy
      points[i] = px * quantum; points[i + 1] = py * quantum
    }
    return { name: c.name, points, totalLength: c.totalLength }
  })
}

// ---- the check -----------------------------------------------------------------

function relativeDifference (a, b) {
  if (a === b) return 0
  return Math.abs(a - b) / Math.max(Math.abs(a), Math.abs(b), 1e-300)
}

// The worst differences of one case, or a text when they cannot be compared.
function compareCase (expected, actual) {
  if (expected.name !== actual.name) return `case ${JSON.stringify(actual.name)} in place of ${JSON.stringify(expected.name)}`
  if (expected.error || actual.error) {
    return expected.error === actual.error ? null : `error ${JSON.stringify(expected.error)} became ${JSON.stringify(actual.error)}`
  }
  if (expected.points.length !== actual.points.length) {
    return `${expected.points.length / 2} samples became ${actual.points.length / 2}`
  }
  let position = 0
  for (let i = 0; i < expected.points.length; i++) {
    const d = Math.abs(expected.points[i] - actual.points[i])
    position = d > position || Number.isNaN(d) ? (Number.isNaN(d) ? Infinity : d) : position
  }
  return { position, length: relativeDifference(expected.totalLength, actual.totalLength) }
}

function check (reference, S9Spline) {
  const actual = runCases(S9Spline)
  if (actual.length !== reference.length) {
    console.log(`${actual.length} cases, the record has ${reference.length}`)
    return false
  }
  let failures = 0
  const worst = { position: 0, positionCase: '-', length: 0, lengthCase: '-' }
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
      if (result.position > worst.position) { worst.position = result.position; worst.positionCase = reference[i].name }
      if (result.length > worst.length) { worst.length = result.length; worst.lengthCase = reference[i].name }
    }
  }
  console.log(`${reference.length} cases, ${failures} different (limits ${POSITION_TOLERANCE} px, ${RELATIVE_TOLERANCE} relative)`)
  console.log(`largest sample difference ${worst.position.toExponential(2)} px (${worst.positionCase})`)
  console.log(`largest totalLength difference ${worst.length.toExponential(2)} relative (${worst.lengthCase})`)
  return failures === 0
}

const source = argument('--source') ?? DEFAULT_SOURCE
if (process.argv.includes('--record')) {
  const path = argument('--record') ?? DEFAULT_RECORD
  const cases = runCases(loadSpline(source))
  fs.writeFileSync(path, encode(cases))
  console.log(`recorded ${cases.length} cases from ${source} into ${path}`)
} else if (process.argv.includes('--check')) {
  const path = argument('--check') ?? DEFAULT_RECORD
  if (!check(decode(fs.readFileSync(path)), loadSpline(source))) process.exitCode = 1
} else {
  console.log('usage: node bench/s9-same-results.mjs --record [FILE] | --check [FILE] [--source s9.js]')
  process.exitCode = 2
}
