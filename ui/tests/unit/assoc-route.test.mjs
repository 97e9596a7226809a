// The geometry of association lines, in node: anchors and their records,
// branch directions, the knot offset rule, the default knots, the shallow
// arc and the route plan that settles the ends.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { loadModules } from './page-context.mjs'

// Nodes as the layout leaves them: a box, a layout direction, a parent.
const box = (left, top, width, height, extra = {}) => ({ left, top, width, height, getData: () => undefined, ...extra })

function geometry(root = null) {
  const { run, ctx } = loadModules(['09-assoc-line.js', '10-assoc-route.js'], {
    mindMap: { renderer: { root }, associativeLine: null, opt: {} },
  })
  return { run, ctx }
}

const close = (a, b, eps = 1e-9) => Math.abs(a - b) <= eps
// values made in the page's realm, compared as data
const plain = (v) => JSON.parse(JSON.stringify(v))

test('anchors: the nearest wins, ties go to the lower index, corners name the nearer side', () => {
  const { ctx } = geometry()
  const node = box(100, 100, 80, 40)
  const cases = [
    // reference point, anchor, dir of the record
    [{ x: 300, y: 300 }, 4, 'right'], // far below-right: the corner, nearer the right side's middle
    [{ x: 175, y: 200 }, 4, 'bottom'], // below the corner: the bottom side's middle is nearer
    [{ x: 140, y: 60 }, 1, 'top'],
    [{ x: 60, y: 120 }, 7, 'left'],
    [{ x: 140, y: 120 }, 1, 'top'], // the centre: top middle and bottom middle tie, the lower index wins
    [{ x: 80, y: 80 }, 0, 'left'], // the corner's two sides tie: the horizontal one
  ]
  for (const [ref, anchor, dir] of cases) {
    const got = ctx.assocNearestAnchor(node, ref)
    assert.equal(got.anchor, anchor, JSON.stringify(ref))
    assert.equal(got.dir, dir, JSON.stringify(ref))
    const a = ctx.assocAnchors(node)[anchor]
    assert.deepEqual([got.x, got.y], [a.x, a.y])
  }
  assert.deepEqual(plain(ctx.assocSnapshotPoint({ x: 1, y: 2, dir: 'top', anchor: 1, extra: 9 })), { x: 1, y: 2, dir: 'top', anchor: 1 })
  assert.deepEqual(plain(ctx.assocSnapshotPoint({ x: 1, y: 2, dir: 'left' })), { x: 1, y: 2, dir: 'left' })
  assert.deepEqual(plain(ctx.assocSidePoint(node, 'nonsense')), { x: 180, y: 120, dir: 'right' })
})

test('branch direction: the layout direction, else the first clear step towards the root', () => {
  const { ctx } = geometry()
  const root = box(0, 0, 100, 40)
  const right = box(200, 0, 60, 30, { parent: root })
  const belowRight = box(200, 100, 60, 30, { parent: right }) // straight below its parent: no clear step there
  const above = box(20, -120, 60, 30, { parent: root })
  assert.equal(ctx.assocBranchDir(right), 'right')
  assert.equal(ctx.assocBranchDir(belowRight), 'bottom')
  assert.equal(ctx.assocBranchDir(box(0, 0, 1, 1, { dir: 'left', parent: root })), 'left')
  assert.equal(ctx.assocBranchDir(above), 'top')
  assert.equal(ctx.assocBranchDir(box(10, 5, 80, 30, { parent: root })), '', 'centred on the root: no direction')
  assert.equal(ctx.assocBranchDir(root), '')
})

test('offsets: the last of several knots is relative to the end, the others to the start', () => {
  const { ctx } = geometry()
  const s = { x: 10, y: 20 }
  const e = { x: 300, y: 100 }
  const knots = [{ x: 50, y: 0 }, { x: 150, y: 80 }, { x: 280, y: 140 }]
  const offsets = ctx.assocRelOffsets(s, e, knots)
  assert.deepEqual(plain(offsets), [{ x: 40, y: -20 }, { x: 140, y: 60 }, { x: -20, y: 40 }])
  assert.deepEqual(plain(ctx.assocAbsKnots(s, e, offsets)), knots)
  assert.deepEqual(plain(ctx.assocRelOffsets(s, e, [{ x: 15, y: 25 }])), [{ x: 5, y: 5 }], 'a single knot is relative to the start')
  assert.deepEqual(plain(ctx.assocAbsKnots(s, e, [])), [], 'an empty list: no knots, a straight line')
  assert.deepEqual(plain(ctx.assocAbsKnots(s, e, undefined)), plain(ctx.assocOnCurveKnots(s, e)), 'a missing entry: the default knots')
  // a knot that is no number is left out, as the drawing leaves it out
  assert.equal(ctx.assocAbsKnots(s, e, [{ x: "a", y: 1 }, null, { x: 5, y: 5 }]).length, 2)
})

test("default knots are the engine's cubic at a third and two thirds", () => {
  const { ctx } = geometry()
  const cubic = (s, c1, c2, e, t) => {
    const u = 1 - t
    return {
      x: u * u * u * s.x + 3 * u * u * t * c1.x + 3 * u * t * t * c2.x + t * t * t * e.x,
      y: u * u * u * s.y + 3 * u * u * t * c1.y + 3 * u * t * t * c2.y + t * t * t * e.y,
    }
  }
  const cases = [
    [{ x: 0, y: 0 }, { x: 300, y: 120 }, { x: 150, y: 0 }, { x: 150, y: 120 }],
    [{ x: 0, y: 0 }, { x: 3, y: 200 }, { x: 100, y: 0 }, { x: 100, y: 200 }], // near-vertical chord
    [{ x: 0, y: 0 }, { x: 300, y: 4 }, { x: 0, y: -150 }, { x: 300, y: -150 }], // near-horizontal chord
  ]
  for (const [s, e, c1, c2] of cases) {
    const got = ctx.assocOnCurveKnots(s, e)
    ;[1 / 3, 2 / 3].forEach((t, i) => {
      const want = cubic(s, c1, c2, e, t)
      assert.ok(close(got[i].x, want.x) && close(got[i].y, want.y), `${JSON.stringify(e)} t=${t}: ${JSON.stringify(got[i])}`)
    })
  }
})

test('the shallow arc: its height and the side it bulges to', () => {
  const root = box(-50, -20, 100, 40)
  const { ctx } = geometry(root)
  const up = box(0, 0, 10, 10, { dir: 'top' })
  const sin60 = Math.sin(Math.PI / 3)
  for (const [length, height] of [[600, 72], [100, 24], [2000, 140], [1, null]]) {
    const s = { x: 0, y: 0 }
    const e = { x: length, y: 0 }
    const knots = ctx.assocArcKnots(up, up, s, e)
    if (height === null) {
      assert.deepEqual(plain(knots), plain(ctx.assocOnCurveKnots(s, e)), 'a chord below 2 px takes the default knots')
      continue
    }
    assert.ok(close(knots[0].y, -height * sin60) && close(knots[1].y, -height * sin60), `${length} px: ${JSON.stringify(knots)}`)
    assert.ok(close(knots[0].x, length / 3) && close(knots[1].x, (2 * length) / 3))
  }
  // a vertical chord bulges to the right for a right-growing source
  const k = ctx.assocArcKnots(box(0, 0, 1, 1, { dir: 'right' }), up, { x: 0, y: 0 }, { x: 0, y: 300 })
  assert.ok(k[0].x > 0 && k[1].x > 0)
  // no direction anywhere: from the root's centre towards the chord's middle
  const lost = box(0, 0, 1, 1)
  const left = ctx.assocArcKnots(lost, lost, { x: -400, y: 0 }, { x: -400, y: 300 })
  assert.ok(left[0].x < -400, 'left of the root it bulges left')
  const below = ctx.assocArcKnots(lost, lost, { x: -100, y: 400 }, { x: 100, y: 420 })
  assert.ok(below[0].y > 400, 'below the root it bulges down')
})

test('the route plan settles the ends on anchors and stores offsets against them', () => {
  const { ctx } = geometry(box(0, 0, 100, 40))
  // plugin-free base: the plan only snaps
  const from = box(200, 0, 80, 30, { dir: 'right' })
  const to = box(200, 300, 80, 30, { dir: 'right' })
  const start = ctx.assocSidePoint(from, 'right')
  const end = ctx.assocSidePoint(to, 'right')
  const plan = ctx.assocAutoRoutePlan(from, to, start, end, false, false)
  assert.ok(Number.isInteger(plan.startPoint.anchor) && Number.isInteger(plan.endPoint.anchor))
  assert.equal(plan.startPoint.user, undefined)
  // the knots of the plan snap to the same ends again
  const s = ctx.assocAnchors(from)[plan.startPoint.anchor]
  const e = ctx.assocAnchors(to)[plan.endPoint.anchor]
  const knots = ctx.assocAbsKnots(s, e, plan.offsets)
  assert.equal(ctx.assocNearestAnchor(from, knots[0]).anchor, plan.startPoint.anchor)
  assert.equal(ctx.assocNearestAnchor(to, knots[knots.length - 1]).anchor, plan.endPoint.anchor)
  // the knots' projections on the chord increase: no loop
  const vx = e.x - s.x
  const vy = e.y - s.y
  const proj = [s, ...knots, e].map((p) => (p.x - s.x) * vx + (p.y - s.y) * vy)
  for (let i = 1; i < proj.length; i++) assert.ok(proj[i] > proj[i - 1])
  // a pinned end stays where it was and says so
  const pinned = ctx.assocAutoRoutePlan(from, to, ctx.assocSidePoint(from, 'top'), end, true, false)
  assert.deepEqual([pinned.startPoint.x, pinned.startPoint.y, pinned.startPoint.user], [240, 0, true])
  assert.equal(ctx.assocDistToSegment({ x: -5, y: 3 }, { x: 0, y: 0 }, { x: 10, y: 0 }), Math.hypot(5, 3), 'clamped to the segment')
  assert.equal(ctx.assocDistToSegment({ x: 4, y: 3 }, { x: 0, y: 0 }, { x: 10, y: 0 }), 3)
})
