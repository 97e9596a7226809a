// Association-line routing and knot editing in the editor, by real clicks,
// drags and keys: a new line routed as an arc in one undo step, knot drags
// that follow the pointer once per frame and save one step, knots added and
// removed by double clicks, pinned sides, deletion, the parallel lists kept
// dense, and lines on a map above the big-map count.
import { test, before } from 'node:test'
import assert from 'node:assert/strict'
import { loadDoc, sharedEditor } from './harness.mjs'
import { fixtureRoot } from './big-map-fixture.mjs'

const editor = sharedEditor()
let page
before(async () => ({ page } = await editor.ready))

const n = (text, children = [], extra = {}) => ({ data: { text, ...extra }, children })
const doc = (root, layout = 'logicalStructure') => ({ layout, root, theme: { template: 'orbimindDark', config: {} } })
const frames = (count = 2) =>
  page.evaluate((c) => new Promise((r) => {
    const step = (i) => (i ? requestAnimationFrame(() => step(i - 1)) : r())
    step(c)
  }), count)
const settle = async () => {
  await page.waitForTimeout(180) // the history's throttle (100 ms) and its data_change
  await frames()
}

const lineData = (uid = 'a') => page.evaluate((u) => {
  const d = mindMap.renderer.nodeCache[u].getData()
  return JSON.parse(JSON.stringify({
    targets: d.associativeLineTargets,
    offsets: d.associativeLineTargetControlOffsets,
    points: d.associativeLinePoint,
    auto: d.associativeLineAutoRoute,
    style: d.associativeLineStyle,
    text: d.associativeLineText,
  }))
}, uid)
const historyLength = () => page.evaluate(() => mindMap.command.history.length)

// Screen point at a share of the line's length (and the line's d).
const onLine = (to, share) => page.evaluate(([t, s]) => {
  const l = mindMap.associativeLine.lineList.find((x) => x[4].getData('uid') === t)
  const el = l[0].node
  const p = el.getPointAtLength(el.getTotalLength() * s)
  const m = el.getScreenCTM()
  return { x: m.a * p.x + m.c * p.y + m.e, y: m.b * p.x + m.d * p.y + m.f, d: l[0].attr('d') }
}, [to, share])

const handles = () => page.evaluate(() => mindMap.associativeLine._knotCircles.map((c) => {
  const r = c.getBoundingClientRect()
  return { x: r.x + r.width / 2, y: r.y + r.height / 2, cx: Number(c.getAttribute('cx')), cy: Number(c.getAttribute('cy')) }
}))

const activeTarget = () => page.evaluate(() => {
  const a = mindMap.associativeLine.activeLine
  return a ? a[4].getData('uid') : null
})

const startOf = (d) => d.match(/-?\d+(\.\d+)?/g).slice(0, 2).map(Number)

const nodeCentre = (uid) => page.evaluate((u) => {
  const r = mindMap.renderer.nodeCache[u].group.node.getBoundingClientRect()
  return { x: r.x + r.width / 2, y: r.y + r.height / 2 }
}, uid)

// The first point from share `from` towards `until` where the line itself
// is on top.
const clickable = (to, from, until = from + 0.99) => page.evaluate(([t, from, until]) => {
  const l = mindMap.associativeLine.lineList.find((x) => x[4].getData('uid') === t)
  const el = l[0].node
  const m = el.getScreenCTM()
  for (let i = 0; i <= 200; i++) {
    const s = (((from + ((until - from) * i) / 200) % 1) + 1) % 1
    const p = el.getPointAtLength(el.getTotalLength() * s)
    const x = m.a * p.x + m.c * p.y + m.e
    const y = m.b * p.x + m.d * p.y + m.f
    const top = document.elementFromPoint(x, y)
    if (top === l[1].node) return { x, y, share: s }
  }
  return null
}, [to, from, until])

async function selectLine(to, share = 0.35) {
  const p = await clickable(to, share)
  assert.ok(p, 'a point where the line can be clicked')
  await page.mouse.click(p.x, p.y)
  await frames()
  assert.equal(await activeTarget(), to, 'the line is selected')
}

test('a new line is routed as an arc in one undo step; a second one to the same node does nothing', async () => {
  const tree = n('R', [n('a', [], { uid: 'a' }), n('mid', [n('m1'), n('m2')]), n('b', [n('b1', [], { uid: 'b' })])])
  await loadDoc(page, doc(tree))
  await settle()
  const steps = await historyLength()
  const create = async () => {
    const a = await nodeCentre('a')
    await page.mouse.click(a.x, a.y)
    await page.evaluate(() => mindMap.associativeLine.createLineFromActiveNode())
    const b = await nodeCentre('b')
    await page.mouse.move(b.x - 20, b.y, { steps: 4 })
    await page.mouse.move(b.x, b.y, { steps: 2 })
    await page.mouse.click(b.x, b.y)
    await settle()
  }
  await create()
  const data = await lineData()
  assert.deepEqual(data.targets, ['b'])
  assert.deepEqual(data.auto, { b: true })
  assert.equal(data.offsets[0].length, 2)
  const { startPoint, endPoint } = data.points[0]
  assert.ok(Number.isInteger(startPoint.anchor) && Number.isInteger(endPoint.anchor), 'the ends sit on anchors')
  assert.equal(await page.evaluate(() => document.getElementById('toast').textContent), '已布浅弧线 · 点线拖圆点可调形，右键改样式')
  assert.equal((await historyLength()) - steps, 1, 'one undo step')
  // the first drawing shows the planned ends and passes through the planned knots
  const { d } = await onLine('b', 0.5)
  const nums = d.match(/-?\d+(\.\d+)?/g).map(Number)
  assert.ok(Math.abs(nums[0] - startPoint.x) < 0.01 && Math.abs(nums[1] - startPoint.y) < 0.01, `starts at ${nums.slice(0, 2)}`)
  assert.ok(Math.abs(nums.at(-2) - endPoint.x) < 0.01 && Math.abs(nums.at(-1) - endPoint.y) < 0.01)
  // the arc bulges towards the right-growing branch: its first knot lies right of the chord
  const k = { x: startPoint.x + data.offsets[0][0].x, y: startPoint.y + data.offsets[0][0].y }
  const cross = (endPoint.x - startPoint.x) * (k.y - startPoint.y) - (endPoint.y - startPoint.y) * (k.x - startPoint.x)
  assert.ok(cross < 0, 'bulging to the right of a downward chord')

  await create()
  assert.deepEqual((await lineData()).targets, ['b'], 'no second line')
  assert.equal((await historyLength()) - steps, 1)

  // undo takes line, knots, ends and mark away together
  await page.keyboard.press('Escape')
  await page.evaluate(() => mindMap.execCommand('BACK'))
  await settle()
  const undone = await lineData()
  assert.deepEqual([undone.targets, undone.offsets, undone.points, undone.auto], [undefined, undefined, undefined, undefined])
  assert.equal(await page.evaluate(() => mindMap.associativeLine.lineList.length), 0)
})

test('a knot drag follows the pointer once per frame, moves the end live and saves one step', async () => {
  const tree = n('R', [
    n('a', [], { uid: 'a', associativeLineTargets: ['b'], associativeLineTargetControlOffsets: [[{ x: 60, y: -50 }, { x: 60, y: -40 }]], associativeLineAutoRoute: { b: true } }),
    n('mid', [n('m1'), n('m2')]),
    n('b', [n('b1', [], { uid: 'b' })]),
  ])
  await loadDoc(page, doc(tree))
  await settle()
  await selectLine('b', 0.2)
  const [first] = await handles()
  const steps = await historyLength()
  const box = await page.evaluate(() => {
    const a = mindMap.renderer.nodeCache.a
    return { left: a.left, top: a.top, width: a.width, height: a.height }
  })
  await page.evaluate(() => {
    // count solves, frames, writes and the knot arrays the hook sees
    const w = (window.__dragProbe = { solves: 0, frames: 0, writes: 0, arrays: new Set(), running: true })
    const setKnots = S9Spline.prototype.setKnots
    S9Spline.prototype.__probeOrig = setKnots
    S9Spline.prototype.setKnots = function (...a) {
      w.solves++
      return setKnots.apply(this, a)
    }
    const hook = window.__zvAssocSpline
    window.__zvAssocSpline = function (s, e, k) {
      w.arrays.add(k)
      return hook(s, e, k)
    }
    window.__dragProbe.hook = hook
    const exec = mindMap.execCommand
    mindMap.__probeExec = exec
    mindMap.execCommand = function (...a) {
      w.writes++
      return exec.apply(this, a)
    }
    const tick = () => {
      w.frames++
      if (w.running) requestAnimationFrame(tick)
    }
    requestAnimationFrame(tick)
  })
  await page.mouse.move(first.x, first.y)
  await page.mouse.down()
  // many small moves, as a hand makes them, ending far below-right of the source
  const target = await page.evaluate((b) => {
    const { scaleX, translateX, translateY } = mindMap.draw.transform()
    const r = mindMap.el.getBoundingClientRect()
    return { x: r.left + (b.left + b.width + 120) * scaleX + translateX, y: r.top + (b.top + b.height + 120) * scaleX + translateY }
  }, box)
  await page.mouse.move(target.x, target.y, { steps: 60 })
  await frames(2)
  const live = await page.evaluate(() => {
    const w = window.__dragProbe
    return { d: mindMap.associativeLine.activeLine[0].attr('d'), solves: w.solves, frames: w.frames, writes: w.writes, arrays: w.arrays.size }
  })
  await page.mouse.up()
  await settle()
  const probe = await page.evaluate(() => {
    const w = window.__dragProbe
    w.running = false
    S9Spline.prototype.setKnots = S9Spline.prototype.__probeOrig
    window.__zvAssocSpline = w.hook
    mindMap.execCommand = mindMap.__probeExec
    return { writes: w.writes }
  })
  assert.ok(live.solves <= live.frames + 1, `${live.solves} solves in ${live.frames} frames`)
  assert.ok(live.solves >= 2, 'the line followed the pointer')
  assert.equal(live.writes, 0, 'no data written while dragging')
  assert.equal(live.arrays, 1, 'one knot array for the whole drag')
  const corner = [box.left + box.width, box.top + box.height]
  assert.deepEqual(startOf(live.d), corner, 'the start moved to the bottom-right corner live')
  assert.equal(probe.writes, 1, 'the release writes once')
  assert.equal((await historyLength()) - steps, 1, 'one undo step')
  assert.equal(await activeTarget(), 'b', 'the line stays selected after the release')
  const data = await lineData()
  assert.equal(data.points[0].startPoint.anchor, 4)
  assert.equal(data.auto, undefined, 'a hand-shaped line is no longer auto-routed')
  // the redraw shows the same start
  await page.evaluate(() => mindMap.render())
  await settle()
  assert.deepEqual(startOf((await onLine('b', 0.5)).d), corner)
  // undo gives the old knots back
  await page.evaluate(() => mindMap.execCommand('BACK'))
  await settle()
  assert.deepEqual((await lineData()).offsets, [[{ x: 60, y: -50 }, { x: 60, y: -40 }]])
})

test('a knot dragged back where it was writes nothing, and later changes still redraw the lines', async () => {
  const tree = n('R', [n('a', [], { uid: 'a', associativeLineTargets: ['b'] }), n('x'), n('b', [], { uid: 'b' })])
  await loadDoc(page, doc(tree))
  await settle()
  // knots on whole pixels of the screen, so the pointer can come back exactly
  await page.evaluate(async () => {
    const t = mindMap.draw.transform()
    mindMap.view.translateXY(Math.round(t.translateX) - t.translateX, Math.round(t.translateY) - t.translateY)
    const [a, b] = [mindMap.renderer.nodeCache.a, mindMap.renderer.nodeCache.b]
    const [s, e] = mindMap.associativeLine.updateAllLinesPos(a, b, null)
    const k = [{ x: Math.round(s.x + 60), y: Math.round(s.y) }, { x: Math.round(e.x + 40), y: Math.round(e.y) }]
    const offsets = [[{ x: k[0].x - s.x, y: k[0].y - s.y }, { x: k[1].x - e.x, y: k[1].y - e.y }]]
    // the records a first save would write
    const points = [{ startPoint: assocSnapshotPoint(assocNearestAnchor(a, k[0])), endPoint: assocSnapshotPoint(assocNearestAnchor(b, k[1])) }]
    mindMap.execCommand('SET_NODE_DATA', a, { associativeLineTargetControlOffsets: offsets, associativeLinePoint: points })
  })
  await settle()
  await selectLine('b', 0.5)
  const before = await lineData()
  const steps = await historyLength()
  const [h] = await handles()
  await page.mouse.move(h.x, h.y)
  await page.mouse.down()
  await page.mouse.move(h.x + 40, h.y + 30, { steps: 5 })
  await frames()
  await page.mouse.move(h.x, h.y, { steps: 5 })
  await frames()
  await page.mouse.up()
  await settle()
  assert.equal(await historyLength(), steps, 'no history step')
  assert.equal(await page.evaluate(() => mindMap.associativeLine.isNotRenderAllLines), false, 'the redraw is not held back')
  assert.deepEqual((await lineData()).offsets, before.offsets)
  // a change of the source's size moves the line's start with it
  const d0 = (await onLine('b', 0.5)).d
  await page.evaluate(() => mindMap.execCommand('SET_NODE_TEXT', mindMap.renderer.nodeCache.a, 'a with a far longer text now'))
  await settle()
  assert.notEqual((await onLine('b', 0.5)).d, d0)
})

test('knots: a double click adds one on the nearest stretch, on a knot removes it, down to a straight line', async () => {
  const tree = n('R', [n('a', [], { uid: 'a', associativeLineTargets: ['b'], associativeLineTargetControlOffsets: [[{ x: 160, y: 40 }, { x: 160, y: 90 }]] }), n('x', [n('x1'), n('x2')]), n('b', [], { uid: 'b' })])
  await loadDoc(page, doc(tree))
  await settle()
  await selectLine('b', 0.3)
  const knotsBefore = await handles()
  // near the end: the new knot goes between the second knot and the end
  const p = await clickable('b', 0.97, 0.85)
  assert.ok(p, 'the last stretch can be clicked')
  await page.mouse.dblclick(p.x, p.y)
  await settle()
  let h = await handles()
  assert.equal(h.length, 3)
  assert.deepEqual(h.slice(0, 2).map((k) => [k.cx, k.cy]), knotsBefore.map((k) => [k.cx, k.cy]), JSON.stringify({ p, h, knotsBefore }))
  assert.equal((await lineData()).offsets[0].length, 3)
  assert.equal(await activeTarget(), 'b')
  assert.equal(await page.evaluate(() => !!mindMap.associativeLine.showTextEdit), false, 'no text editor')
  // every knot away: a straight line, and the data keeps an empty list
  while ((h = await handles()).length) {
    await page.mouse.dblclick(h[0].x, h[0].y)
    await settle()
  }
  assert.deepEqual((await lineData()).offsets, [[]])
  const d = (await onLine('b', 0.5)).d
  const nums = d.match(/-?\d+(\.\d+)?/g).map(Number)
  const [sx, sy, ex, ey] = [nums[0], nums[1], nums.at(-2), nums.at(-1)]
  for (let i = 0; i < nums.length; i += 2) {
    const off = Math.abs((ex - sx) * (nums[i + 1] - sy) - (ey - sy) * (nums[i] - sx)) / Math.hypot(ex - sx, ey - sy)
    assert.ok(off < 0.05, 'straight')
  }
})

test('a knot dragged past its neighbour keeps the order of passage', async () => {
  const tree = n('R', [n('a', [], { uid: 'a', associativeLineTargets: ['b'], associativeLineTargetControlOffsets: [[{ x: 60, y: 40 }, { x: -60, y: -40 }]] }), n('x', [n('x1'), n('x2'), n('x3')]), n('b', [], { uid: 'b' })])
  await loadDoc(page, doc(tree))
  await settle()
  await selectLine('b', 0.5)
  const [k0, k1] = await handles()
  await page.mouse.move(k0.x, k0.y)
  await page.mouse.down()
  await page.mouse.move(k1.x + 50, k1.y + 30, { steps: 12 })
  await page.mouse.up()
  await settle()
  const after = await handles()
  assert.ok(Math.abs(after[0].x - (k1.x + 50)) < 1.5 && Math.abs(after[0].y - (k1.y + 30)) < 1.5, 'the dragged knot is still the first')
  assert.ok(Math.abs(after[1].x - k1.x) < 1.5 && Math.abs(after[1].y - k1.y) < 1.5)
})

test('a release outside the window ends the drag at the next move without a button', async () => {
  const tree = n('R', [n('a', [], { uid: 'a', associativeLineTargets: ['b'], associativeLineTargetControlOffsets: [[{ x: 60, y: 40 }, { x: 30, y: -20 }]] }), n('x'), n('b', [], { uid: 'b' })])
  await loadDoc(page, doc(tree))
  await settle()
  await selectLine('b', 0.5)
  const steps = await historyLength()
  const [h] = await handles()
  await page.mouse.move(h.x, h.y)
  await page.mouse.down()
  await page.mouse.move(h.x + 30, h.y + 50, { steps: 6 })
  await frames()
  // the button went up outside: no mouseup, the next move has no button
  const cdp = await page.context().newCDPSession(page)
  await cdp.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: h.x + 200, y: h.y + 120, button: 'none', buttons: 0 })
  await settle()
  assert.equal(await page.evaluate(() => mindMap.associativeLine._knotDragIdx), null, 'the drag ended')
  assert.equal((await historyLength()) - steps, 1, 'and saved')
  const [moved] = await handles()
  assert.ok(Math.abs(moved.x - (h.x + 30)) < 1.5 && Math.abs(moved.y - (h.y + 50)) < 1.5, 'the knot stays where the button went up')
  await cdp.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: h.x + 260, y: h.y + 160, button: 'none', buttons: 0 })
  await frames()
  const [still] = await handles()
  assert.deepEqual([still.x, still.y], [moved.x, moved.y], 'later moves leave it')
  await page.mouse.up()
  await cdp.detach()
})

test('pinned sides: an auto-routed line is routed again, a hand-shaped one only moves its end; unpinning keeps the other end', async () => {
  const tree = () => n('R', [n('a', [], { uid: 'a' }), n('x', [n('x1'), n('x2')]), n('b', [], { uid: 'b' })])
  await loadDoc(page, doc(tree()))
  await settle()
  await page.evaluate(() => mindMap.associativeLine.addLine(mindMap.renderer.nodeCache.a, mindMap.renderer.nodeCache.b))
  await settle()
  const routed = await lineData()
  const steps = await historyLength()
  await page.evaluate(() => pinAssocLineSide(mindMap.renderer.nodeCache.a, mindMap.renderer.nodeCache.b, 'startPoint', 'top'))
  await settle()
  let data = await lineData()
  assert.equal((await historyLength()) - steps, 1, 'one step')
  assert.deepEqual(data.points[0].startPoint, { dir: 'top', user: true })
  assert.notDeepEqual(data.offsets, routed.offsets, 'routed again for the new start')
  assert.deepEqual(data.auto, { b: true })
  const a = await page.evaluate(() => {
    const nd = mindMap.renderer.nodeCache.a
    return [nd.left + nd.width / 2, nd.top]
  })
  assert.deepEqual(startOf((await onLine('b', 0.5)).d), a, 'the start on the top side')

  // after a hand edit: pinning keeps the knots
  await selectLine('b', 0.5)
  const [h] = await handles()
  await page.mouse.move(h.x, h.y)
  await page.mouse.down()
  await page.mouse.move(h.x + 10, h.y + 25, { steps: 4 })
  await page.mouse.up()
  await settle()
  const hand = await lineData()
  assert.equal(hand.auto, undefined)
  await page.evaluate(() => pinAssocLineSide(mindMap.renderer.nodeCache.a, mindMap.renderer.nodeCache.b, 'startPoint', 'bottom'))
  await settle()
  data = await lineData()
  assert.deepEqual(data.offsets, hand.offsets, 'no re-routing after a hand edit')
  // unpinning the last pinned end keeps the other end's record and the drawing of that end
  const endBefore = (await onLine('b', 0.5)).d.match(/-?\d+(\.\d+)?/g).slice(-2).join(',')
  await page.evaluate(() => pinAssocLineSide(mindMap.renderer.nodeCache.a, mindMap.renderer.nodeCache.b, 'startPoint', ''))
  await settle()
  data = await lineData()
  assert.deepEqual(data.points[0].endPoint, hand.points[0].endPoint, 'the free end keeps its anchor')
  assert.ok(Number.isInteger(data.points[0].startPoint.anchor) && !data.points[0].startPoint.user)
  assert.equal((await onLine('b', 0.5)).d.match(/-?\d+(\.\d+)?/g).slice(-2).join(','), endBefore, 'the end does not jump')
})

test('the parallel lists stay dense: deleting a line leaves the others their knots and drops its mark', async () => {
  // a file whose targets outnumber its offsets and endpoint records
  const tree = n('R', [
    n('a', [], { uid: 'a', associativeLineTargets: ['b', 'c'], associativeLineTargetControlOffsets: [[{ x: 40, y: 60 }]], associativeLineText: { b: 'to b', c: 'to c' } }),
    n('b', [], { uid: 'b' }), n('c', [n('c1')], { uid: 'c' }), n('d', [], { uid: 'd' }),
  ])
  await loadDoc(page, doc(tree))
  await settle()
  const cd = await page.evaluate(() => mindMap.associativeLine.lineList.find((l) => l[4].getData('uid') === 'c')[0].attr('d'))
  await page.evaluate(() => mindMap.associativeLine.addLine(mindMap.renderer.nodeCache.a, mindMap.renderer.nodeCache.d))
  await settle()
  let data = await lineData()
  const dense = (list) => Array.isArray(list) && list.every((_, i) => i in list)
  assert.ok(dense(data.offsets) && dense(data.points), JSON.stringify(data))
  assert.equal(data.offsets.length, 3)
  const dKnots = data.offsets[2]
  // delete the line to b with the key, as the user does
  await selectLine('b', 0.5)
  await page.keyboard.press('Delete')
  await settle()
  data = await lineData()
  assert.deepEqual(data.targets, ['c', 'd'])
  assert.deepEqual(data.offsets, [null, dKnots], 'c keeps its default knots, d its arc')
  assert.deepEqual(data.text, { c: 'to c' })
  assert.equal(await page.evaluate(() => mindMap.associativeLine.lineList.find((l) => l[4].getData('uid') === 'c')[0].attr('d')), cd)
  await selectLine('d', 0.5)
  await page.keyboard.press('Delete')
  await settle()
  data = await lineData()
  assert.deepEqual(data.targets, ['c'])
  assert.equal(data.auto, undefined, 'the deleted line takes its auto-route mark along')
})

test('a big map: a line to an undrawn node is drawn, kept through view moves, still selected and editable', async () => {
  await page.evaluate(() => (mindMap.opt.bigMapNodeCount = 40))
  try {
    const root = fixtureRoot()
    // a line from the root to the last node, far from the view at first
    const all = []
    const walk = (x) => {
      all.push(x)
      x.children.forEach(walk)
    }
    walk(root)
    const far = all.at(-1)
    root.data.associativeLineTargets = [far.data.uid]
    root.data.associativeLineTargetControlOffsets = [[{ x: 60, y: -80 }, { x: -60, y: -60 }]]
    root.data.uid = 'root'
    await loadDoc(page, { layout: 'logicalStructure', root, theme: { template: 'default', config: {} } })
    await page.evaluate(() => mindMap.view.setScale(1))
    await settle()
    const state = () => page.evaluate((uid) => {
      const plugin = mindMap.associativeLine
      const line = plugin.lineList.find((l) => l[4].getData('uid') === uid)
      const node = mindMap.renderer.nodeCache[uid]
      return {
        performance: mindMap.opt.openPerformance,
        targetDrawn: !!node.group && node.group.node.parentNode === mindMap.nodeDraw.node,
        d: line && line[0].attr('d'),
        path: line && line[0].node,
        active: !!plugin.activeLine && plugin.activeLine[4].getData('uid') === uid,
        handles: plugin._knotCircles.length,
      }
    }, far.data.uid)
    // keep the source in view, the target away from it
    await page.evaluate(() => mindMap.renderer.moveNodeToCenter(mindMap.renderer.root, false))
    await settle()
    let s = await state()
    assert.equal(s.performance, true, 'drawn in the big-map mode')
    assert.equal(s.targetDrawn, false, 'the target is not drawn')
    assert.ok(s.d, 'the line to it is')
    const d0 = s.d
    await selectLine(far.data.uid, 0.08)
    s = await state()
    assert.ok(s.active && s.handles === 2)
    const marked = await page.evaluate(() => (window.__keptPath = mindMap.associativeLine.activeLine[0].node) && true)
    assert.ok(marked)
    // move the view to the target
    await page.evaluate((uid) => {
      const rendered = new Promise((r) => {
        const done = () => {
          mindMap.off('node_tree_render_end', done)
          r()
        }
        mindMap.on('node_tree_render_end', done)
      })
      mindMap.renderer.moveNodeToCenter(mindMap.renderer.nodeCache[uid], false)
      return rendered
    }, far.data.uid)
    await settle()
    s = await state()
    assert.equal(s.targetDrawn, true, 'now the target is drawn')
    assert.equal(s.d, d0, 'the line meets it where it did')
    assert.ok(s.active && s.handles === 2, 'still selected, with its handles')
    assert.equal(await page.evaluate(() => window.__keptPath === mindMap.associativeLine.activeLine[0].node), true, 'the line was not drawn again')
    // and its knots can be dragged
    const h = await handles()
    const last = h[1]
    await page.mouse.move(last.x, last.y)
    await page.mouse.down()
    await page.mouse.move(last.x - 30, last.y + 20, { steps: 5 })
    await page.mouse.up()
    await settle()
    const offsets = await page.evaluate(() => mindMap.renderer.root.getData('associativeLineTargetControlOffsets')[0])
    assert.ok(Math.abs(offsets[1].x - -90) < 1.5 && Math.abs(offsets[1].y - -40) < 1.5, JSON.stringify(offsets))
  } finally {
    await page.evaluate(() => (mindMap.opt.bigMapNodeCount = 1000))
  }
})

test('rendering 1,100 unchanged lines again solves none of them', async () => {
  const kids = Array.from({ length: 120 }, (_, i) => n('n' + i, [], { uid: 'n' + i }))
  kids.forEach((k, i) => {
    const targets = []
    for (let j = 1; j <= 10 && targets.length < 10; j++) if (i * 10 + j <= 1100) targets.push('n' + ((i + j) % 120))
    if (i < 110) k.data.associativeLineTargets = targets
  })
  await loadDoc(page, doc(n('R', kids)))
  await settle()
  const got = await page.evaluate(async () => {
    let solves = 0
    const own = S9Spline.prototype.setKnots
    S9Spline.prototype.setKnots = function (...a) {
      solves++
      return own.apply(this, a)
    }
    const rendered = new Promise((r) => {
      const done = () => {
        mindMap.off('node_tree_render_end', done)
        r()
      }
      mindMap.on('node_tree_render_end', done)
    })
    mindMap.render()
    await rendered
    mindMap.associativeLine.renderAllLines()
    S9Spline.prototype.setKnots = own
    return { solves, lines: mindMap.associativeLine.lineList.length }
  })
  assert.equal(got.lines, 1100)
  assert.equal(got.solves, 0)
})
