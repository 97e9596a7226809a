// S9 spline: the curve behind association lines. The script is loaded the
// way the page loads it: its text run as a classic script in a fresh global.
import { test, describe } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import vm from 'node:vm'
import { fileURLToPath } from 'node:url'
import { mulberry32 } from '../seeded-random.mjs'

const SOURCE_PATH = fileURLToPath(new URL('../../lib/s9.js', import.meta.url))
const SOURCE = fs.readFileSync(SOURCE_PATH, 'utf8')

function loadScript () {
  const context = vm.createContext({})
  vm.runInContext(SOURCE, context, { filename: 's9.js' })
  return { context, S9Spline: context.S9Spline }
}

const { S9Spline, context: PAGE } = loadScript()
// The script's errors come from its own global.
const PageTypeError = vm.runInContext('TypeError', PAGE)

// ---------------------------------------------------------------------------
// Helpers

function solve (points) {
  const spline = new S9Spline()
  spline.setKnots(points)
  return spline.sample()
}

const P = (x, y) => ({ x, y })

// Results are objects of the script's own global; compare them as plain data.
const plain = (value) => structuredClone(value)

function polylineLength (points) {
  let length = 0
  for (let i = 1; i < points.length; i++) {
    length += Math.hypot(points[i].x - points[i - 1].x, points[i].y - points[i - 1].y)
  }
  return length
}

function distanceToSegment (p, a, b) {
  const dx = b.x - a.x, dy = b.y - a.y
  const l2 = dx * dx + dy * dy
  const t = l2 > 0 ? Math.max(0, Math.min(1, ((p.x - a.x) * dx + (p.y - a.y) * dy) / l2)) : 0
  return Math.hypot(p.x - a.x - t * dx, p.y - a.y - t * dy)
}

// Largest distance from a point of one polyline to the other polyline, both ways.
function polylineDistance (a, b) {
  const oneWay = (from, to) => {
    let worst = 0
    for (const p of from) {
      let best = Infinity
      for (let i = 1; i < to.length; i++) best = Math.min(best, distanceToSegment(p, to[i - 1], to[i]))
      worst = Math.max(worst, best)
    }
    return worst
  }
  return Math.max(oneWay(a, b), oneWay(b, a))
}

// Index of every knot in the samples: the first sample, each inner knot's
// pair of equal samples, the last sample. Fails when the curve misses one.
function knotIndices (samples, knots) {
  const indices = [0]
  let at = 0
  for (let j = 1; j < knots.length - 1; j++) {
    let found = -1
    for (let i = at + 1; i + 1 < samples.length; i++) {
      if (samples[i].x === knots[j].x && samples[i].y === knots[j].y &&
          samples[i + 1].x === knots[j].x && samples[i + 1].y === knots[j].y) { found = i; break }
    }
    assert.ok(found > 0, `inner knot ${j} (${knots[j].x}, ${knots[j].y}) is emitted twice in a row`)
    indices.push(found)
    at = found + 1
  }
  indices.push(samples.length - 1)
  return indices
}

// Signed curvature of the circle through three screen points (y down).
function threePointCurvature (a, b, c) {
  const cross = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x)
  return 2 * cross / (Math.hypot(b.x - a.x, b.y - a.y) * Math.hypot(c.x - b.x, c.y - b.y) * Math.hypot(c.x - a.x, c.y - a.y))
}

// A random line as a user draws it: whole-pixel knots, chords of 40..250 px,
// never folding back by more than maxTurnDegrees at a knot.
function randomKnots (random, maxTurnDegrees = 150) {
  const count = 3 + Math.floor(random() * 6)
  const knots = [P(Math.round(random() * 400), Math.round(random() * 300))]
  let heading = random() * 2 * Math.PI
  while (knots.length < count) {
    const last = knots[knots.length - 1]
    const length = 40 + random() * 210
    const next = P(Math.round(last.x + length * Math.cos(heading)), Math.round(last.y + length * Math.sin(heading)))
    const chord = Math.atan2(next.y - last.y, next.x - last.x)
    if (knots.length >= 2) {
      const prev = knots[knots.length - 2]
      const before = Math.atan2(last.y - prev.y, last.x - prev.x)
      let turn = chord - before
      turn -= 2 * Math.PI * Math.round(turn / (2 * Math.PI))
      if (Math.abs(turn) > maxTurnDegrees * Math.PI / 180) { heading = before + (random() - 0.5) * Math.PI; continue }
    }
    knots.push(next)
    heading = chord + (random() - 0.5) * 2 * (maxTurnDegrees * Math.PI / 180)
  }
  return knots
}

const RANDOM_CASES = (() => {
  const random = mulberry32(0x59_5b_1e)
  return Array.from({ length: 40 }, () => randomKnots(random))
})()

// ---------------------------------------------------------------------------

describe('loading as a page script', () => {
  test('defines the S9Spline global, reachable by later scripts of the page', () => {
    const { context } = loadScript()
    assert.equal(typeof context.S9Spline, 'function')
    const later = vm.runInContext('typeof S9Spline === "function" && new S9Spline() instanceof S9Spline', context)
    assert.equal(later, true)
  })

  test('can be inlined into an exported page', () => {
    assert.doesNotMatch(SOURCE, /<\/script/i, 'would end the inline script element')
    assert.doesNotMatch(SOURCE, /<!--|<script/i, 'would switch the HTML parser into escaped script text')
    assert.doesNotMatch(SOURCE, /^\s*(import|export)\b/m, 'a classic script has no module syntax')
    // Inlined after other strict page scripts in the same global.
    const context = vm.createContext({})
    vm.runInContext('"use strict"; const DEFAULT_DATA = {}; let state = {};', context)
    vm.runInContext(SOURCE, context)
    const count = vm.runInContext('var s = new S9Spline(); s.setKnots([{x:0,y:0},{x:10,y:5},{x:20,y:0}]); s.sample().points.length', context)
    assert.ok(count > 0)
  })
})

describe('input validation', () => {
  const notArrays = [undefined, null, {}, 'abc', 5, { length: 2, 0: P(0, 0), 1: P(1, 1) }]
  for (const input of notArrays) {
    test(`rejects ${JSON.stringify(input) ?? String(input)} as not an array`, () => {
      assert.throws(() => new S9Spline().setKnots(input),
        (e) => e instanceof PageTypeError && e.message === 'S9Spline.setKnots expects an array')
    })
  }

  const badKnots = [
    ['NaN x', [P(0, 0), P(NaN, 5)]],
    ['NaN y', [P(0, 0), P(5, NaN), P(10, 0)]],
    ['infinite y', [P(0, 0), P(5, Infinity)]],
    ['missing y', [P(0, 0), { x: 5 }]],
    ['coordinate given as text', [P(0, 0), P('5', 5)]],
    ['null point', [P(0, 0), null]],
    ['number instead of a point', [P(0, 0), 7]],
  ]
  for (const [name, points] of badKnots) {
    test(`rejects a knot with ${name}`, () => {
      assert.throws(() => new S9Spline().setKnots(points),
        (e) => e instanceof PageTypeError && e.message === 'S9Spline knot must have finite x and y')
    })
  }

  test('a rejected call leaves the previous curve in place', () => {
    const spline = new S9Spline()
    spline.setKnots([P(0, 0), P(100, -50), P(200, 0)])
    const before = spline.sample()
    assert.throws(() => spline.setKnots([P(0, 0), P(NaN, 1)]), PageTypeError)
    assert.deepEqual(spline.sample(), before)
  })
})

describe('degenerate and repeated points', () => {
  const empty = [
    ['before any knots are set', null],
    ['no points', []],
    ['one point', [P(3, 4)]],
    ['two equal points', [P(0, 0), P(0, 0)]],
    ['three equal points', [P(7, 7), P(7, 7), P(7, 7)]],
    ['points closer than 1e-12', [P(1, 1), P(1 + 1e-13, 1)]],
  ]
  for (const [name, points] of empty) {
    test(`${name}: no samples`, () => {
      const spline = new S9Spline()
      if (points) spline.setKnots(points)
      assert.deepEqual(plain(spline.sample()), { points: [], totalLength: 0 })
    })
  }

  test('a collapsed point list after a solved one gives no samples', () => {
    const spline = new S9Spline()
    spline.setKnots([P(0, 0), P(50, 50)])
    spline.setKnots([P(0, 0), P(0, 0)])
    assert.deepEqual(plain(spline.sample()), { points: [], totalLength: 0 })
  })

  const repeats = [
    ['repeated inner point', [P(0, 0), P(50, 20), P(50, 20), P(100, 0)], [P(0, 0), P(50, 20), P(100, 0)]],
    ['repeated end point', [P(0, 0), P(50, 20), P(100, 0), P(100, 0)], [P(0, 0), P(50, 20), P(100, 0)]],
    ['repeated start point', [P(0, 0), P(0, 0), P(50, 20), P(100, 0)], [P(0, 0), P(50, 20), P(100, 0)]],
    ['near-duplicate', [P(0, 0), P(60, -30), P(60 + 1e-13, -30), P(120, 10)], [P(0, 0), P(60, -30), P(120, 10)]],
  ]
  for (const [name, withRepeat, cleaned] of repeats) {
    test(`${name} is ignored`, () => {
      assert.deepEqual(solve(withRepeat), solve(cleaned))
    })
  }

  test('the same point again later in the line is kept', () => {
    const loop = [P(0, 0), P(100, 0), P(100, 100), P(0, 0), P(-50, 60)]
    const samples = solve(loop).points
    knotIndices(samples, loop)
  })
})

describe('straight lines', () => {
  const cases = [
    ['two points, horizontal', [P(0, 0), P(100, 0)], 65],
    ['two points, diagonal upwards-left', [P(10, 20), P(-30, -70)], 65],
    ['two points, vertical down', [P(5, 0), P(5, 300)], 65],
    ['three collinear points', [P(0, 0), P(50, 0), P(200, 0)], 130],
    ['three collinear points, diagonal, unequal gaps', [P(0, 0), P(30, 40), P(300, 400)], 130],
    ['four collinear points', [P(0, 0), P(-20, 10), P(-40, 20), P(-200, 100)], 195],
  ]
  for (const [name, knots, count] of cases) {
    test(`${name}: ${count} samples on the chord`, () => {
      const { points, totalLength } = solve(knots)
      assert.equal(points.length, count)
      const first = knots[0], last = knots[knots.length - 1]
      const chord = Math.hypot(last.x - first.x, last.y - first.y)
      for (const p of points) assert.ok(distanceToSegment(p, first, last) < 1e-9 * chord, `(${p.x}, ${p.y}) on the line`)
      // Arc-length parameterised: evenly spaced along each segment.
      const along = points.map((p) => ((p.x - first.x) * (last.x - first.x) + (p.y - first.y) * (last.y - first.y)) / chord)
      for (let i = 1; i < along.length; i++) assert.ok(along[i] >= along[i - 1] - 1e-9, 'samples run forwards')
      assert.ok(Math.abs(totalLength - chord) < 1e-9 * chord)
      assert.deepEqual([points[0].x, points[0].y], [first.x, first.y])
      assert.deepEqual([points.at(-1).x, points.at(-1).y], [last.x, last.y])
    })
  }
})

describe('the arch (0,0) (100,-50) (200,0)', () => {
  const knots = [P(0, 0), P(100, -50), P(200, 0)]
  const { points } = solve(knots)
  const top = knotIndices(points, knots)[1]

  test('passes through the middle point and bends upwards on screen', () => {
    assert.equal(points[top].x, 100)
    assert.equal(points[top].y, -50)
    assert.ok(points[top].curvature > 0, 'turning clockwise on screen (y down)')
  })

  test('is mirror-symmetric about x = 100', () => {
    const mirrored = points.map((p) => P(200 - p.x, p.y)).reverse()
    assert.ok(polylineDistance(points, mirrored) < 0.01)
  })

  test('is horizontal at its top', () => {
    for (const p of points) assert.ok(p.y >= -50 - 1e-6, 'no sample above the top')
    const before = points[top - 1], after = points[top + 2]
    const slopeBefore = (points[top].y - before.y) / (points[top].x - before.x)
    const slopeAfter = (after.y - points[top].y) / (after.x - points[top].x)
    // One sample step either side; a horizontal tangent makes these slopes
    // opposite and of the size of the step's curvature term only.
    assert.ok(Math.abs(slopeBefore + slopeAfter) < 1e-3)
    assert.ok(Math.abs(slopeBefore) < 0.1)
  })

  test('has the same curvature on both sides of the middle point', () => {
    const left = points[top].curvature, right = points[top + 1].curvature
    assert.ok(Math.abs(left - right) <= 1e-4 * Math.abs(left), `${left} vs ${right}`)
    // And the mirror images of samples share their curvature.
    const firstHalf = points.slice(0, top + 1), secondHalf = points.slice(top + 1).reverse()
    assert.equal(firstHalf.length, secondHalf.length)
    for (let i = 0; i < firstHalf.length; i++) {
      assert.ok(Math.abs(firstHalf[i].curvature - secondHalf[i].curvature) <= 1e-4 * Math.abs(left))
    }
  })
})

describe('warm starts', () => {
  const knots = [P(0, 0), P(100, -80), P(250, 30), P(300, -10)]
  const moved = knots.map((p, i) => (i === 1 ? P(p.x + 1, p.y) : p))

  test('a 1-pixel move of a knot gives nearly the same curve', () => {
    const spline = new S9Spline()
    spline.setKnots(knots)
    const before = spline.sample().points
    spline.setKnots(moved)
    const after = spline.sample().points
    assert.ok(polylineDistance(before, after) < 2)
    knotIndices(after, moved)
  })

  test('the re-solve starts from the previous solution and agrees with a cold solve', () => {
    const spline = new S9Spline()
    spline.setKnots(knots)
    spline.setKnots(moved)
    const warm = spline.sample()
    const cold = solve(moved)
    // Agreement to well below a pixel, but not bit for bit: a deterministic
    // cold solve from the same knots would repeat itself exactly.
    assert.ok(polylineDistance(warm.points, cold.points) < 0.01)
    assert.ok(Math.abs(warm.totalLength - cold.totalLength) < 1e-3)
    assert.notDeepEqual(warm, cold)
  })

  // Long drags on one instance: every step must land on the curve a cold
  // solve of its knots gives, whatever the warm state carried over (the
  // last step's angles, their change, the knot equations' slopes).
  const drags = [
    ['one knot back and forth', knots, (step) => [[1, step % 20 < 10 ? 1 : -1, 0]]],
    ['one knot along a diagonal, steps of varying size', knots, (step) => [[2, 1 + (step % 3), -(step % 2)]]],
    ['the knot being dragged changes halfway', [P(0, 0), P(80, 60), P(160, -40), P(260, 50), P(340, 0), P(420, 70)],
      (step) => [[step < 15 ? 1 : 3, 2, 1]]],
    ['two knots at once, in opposite directions', knots, (step) => [[1, 1, 1], [2, -1, -1]]],
    ['a sharp hairpin tightening', [P(0, 0), P(200, 0), P(10, 30), P(210, 60)], (step) => [[2, 0, -1]]],
  ]
  for (const [name, start, moves] of drags) {
    test(`every step of a drag matches a cold solve: ${name}`, () => {
      const spline = new S9Spline()
      const dragged = start.map((p) => P(p.x, p.y))
      spline.setKnots(dragged)
      for (let step = 0; step < 30; step++) {
        for (const [index, dx, dy] of moves(step)) { dragged[index].x += dx; dragged[index].y += dy }
        spline.setKnots(dragged)
        const warm = spline.sample()
        const cold = solve(dragged)
        assert.equal(warm.points.length, cold.points.length, `step ${step}`)
        assert.ok(polylineDistance(warm.points, cold.points) < 0.01, `step ${step}`)
        assert.ok(Math.abs(warm.totalLength - cold.totalLength) <= 1e-6 * cold.totalLength, `step ${step}`)
        knotIndices(warm.points, dragged)
      }
    })
  }

  test('a re-solve after every point moved far away matches a fresh solve', () => {
    // Same point count, so everything kept from the old curve is stale.
    const elsewhere = [P(400, 300), P(380, 150), P(520, 120), P(600, 260)]
    const spline = new S9Spline()
    spline.setKnots(knots)
    spline.setKnots(elsewhere)
    const warm = spline.sample()
    const cold = solve(elsewhere)
    knotIndices(warm.points, elsewhere)
    assert.ok(polylineDistance(warm.points, cold.points) < 0.01)
    assert.ok(Math.abs(warm.totalLength - cold.totalLength) < 1e-3)
  })

  test('splines solved in turn do not disturb each other', () => {
    // Several lines redrawn in one frame: each drag must give what it gives alone.
    const lines = [[P(0, 0), P(60, -40), P(150, 20)], [P(10, 10), P(200, 90), P(260, -30), P(300, 40)]]
    const drag = (line, step) => line.map((p, i) => (i === 1 ? P(p.x + step, p.y - step) : p))
    const alone = lines.map((line) => {
      const spline = new S9Spline()
      return [1, 2, 3, 4].map((step) => { spline.setKnots(drag(line, step)); return spline.sample() })
    })
    const splines = lines.map(() => new S9Spline())
    for (const [k, step] of [1, 2, 3, 4].entries()) {
      for (const [n, line] of lines.entries()) {
        splines[n].setKnots(drag(line, step))
        const together = splines[n].sample()
        assert.ok(polylineDistance(together.points, alone[n][k].points) < 1e-6, `line ${n}, step ${step}`)
        assert.ok(Math.abs(together.totalLength - alone[n][k].totalLength) < 1e-9)
      }
    }
  })

  const freshStarts = [
    ['a different number of points', [[P(0, 0), P(40, 40), P(80, 0)]]],
    ['a point list that collapsed to one point', [knots, [P(0, 0), P(0, 0)]]],
  ]
  for (const [name, history] of freshStarts) {
    test(`after ${name} the solve starts afresh`, () => {
      const spline = new S9Spline()
      for (const previous of history) spline.setKnots(previous)
      spline.setKnots(moved)
      assert.deepEqual(spline.sample(), solve(moved))
    })
  }
})

describe('properties over random lines', () => {
  for (const [n, knots] of RANDOM_CASES.entries()) {
    const label = `line ${n} (${knots.length} knots)`
    test(label, () => {
      const spline = new S9Spline()
      spline.setKnots(knots)
      const { points, totalLength } = spline.sample()

      for (const p of points) assert.ok(Number.isFinite(p.x) && Number.isFinite(p.y) && Number.isFinite(p.curvature))

      // Through every knot, ends exact.
      assert.deepEqual([points[0].x, points[0].y], [knots[0].x, knots[0].y])
      assert.deepEqual([points.at(-1).x, points.at(-1).y], [knots.at(-1).x, knots.at(-1).y])
      const indices = knotIndices(points, knots)

      // Curvature continuous at the inner knots.
      for (let j = 1; j < knots.length - 1; j++) {
        const i = indices[j]
        const before = points[i].curvature, after = points[i + 1].curvature
        const chord = Math.min(Math.hypot(knots[j].x - knots[j - 1].x, knots[j].y - knots[j - 1].y),
          Math.hypot(knots[j + 1].x - knots[j].x, knots[j + 1].y - knots[j].y))
        const scale = Math.max(Math.abs(before), Math.abs(after), 1 / chord)
        assert.ok(Math.abs(before - after) <= 2e-3 * scale, `knot ${j}: curvature ${before} vs ${after}`)
      }

      // The reported curvature is the curvature of the sampled curve.
      for (let i = 1; i + 1 < points.length; i++) {
        if (indices.includes(i) || indices.includes(i - 1)) continue
        const measured = threePointCurvature(points[i - 1], points[i], points[i + 1])
        // The circle through three samples sees the curvature across the
        // whole stencil; allow for how much it varies there.
        const variation = Math.abs(points[i + 1].curvature - points[i - 1].curvature)
        assert.ok(Math.abs(measured - points[i].curvature) <= 0.01 * Math.abs(points[i].curvature) + variation + 1e-6,
          `sample ${i}: ${points[i].curvature} vs measured ${measured}`)
      }

      // Arc length: the sample polyline is a slightly shorter inscribed path.
      const polyline = polylineLength(points)
      assert.ok(polyline <= totalLength * (1 + 1e-12))
      assert.ok(totalLength - polyline <= 2e-3 * totalLength, `${totalLength} vs polyline ${polyline}`)

      // A warm re-solve of the same knots lands on the same curve.
      spline.setKnots(knots.map((p) => ({ ...p })))
      const again = spline.sample()
      assert.ok(polylineDistance(again.points, points) < 0.01)
      // So does a warm solve after a 1-pixel move compared with a cold one.
      const moved = knots.map((p, i) => (i === 1 ? P(p.x, p.y + 1) : p))
      spline.setKnots(moved)
      const warm = spline.sample()
      const cold = solve(moved)
      assert.ok(polylineDistance(warm.points, cold.points) < 0.01)
      assert.ok(Math.abs(warm.totalLength - cold.totalLength) <= 1e-5 * cold.totalLength + 1e-3)
    })
  }

  test('lines that fold back sharply still draw through every knot', () => {
    const random = mulberry32(99)
    for (let n = 0; n < 15; n++) {
      const knots = Array.from({ length: 3 + Math.floor(random() * 5) }, () => P(Math.round(random() * 600), Math.round(random() * 400)))
      const { points, totalLength } = solve(knots)
      for (const p of points) assert.ok(Number.isFinite(p.x) && Number.isFinite(p.y))
      knotIndices(points, knots)
      assert.ok(Number.isFinite(totalLength) && totalLength >= polylineLength(knots) * (1 - 1e-9))
    }
  })

  test('extreme scales: a tiny segment beside a long one, huge coordinates', () => {
    const cases = [
      [P(0, 0), P(0.001, 0.001), P(500, 0)],
      [P(0, 0), P(1e-6, 0), P(1e-6, 1e-6)],
      [P(1e7, 1e7), P(1e7 + 300, 1e7 - 120), P(1e7 + 600, 1e7)],
      [P(0, 0), P(100, 0), P(0, 1)],
    ]
    for (const knots of cases) {
      const { points } = solve(knots)
      for (const p of points) assert.ok(Number.isFinite(p.x) && Number.isFinite(p.y))
      knotIndices(points, knots)
    }
  })
})
