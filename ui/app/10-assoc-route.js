'use strict'
// Association-line routing and knot editing. A line's shape is a list of
// knots on the curve, drawn by the S9 spline through start, knots and end
// (the hook zvAssocSpline, 01). New lines are routed as a shallow arc bulging
// towards the side the branch grows to; the user drags knots, adds one by
// double-clicking the line and removes one by double-clicking it.
//
// Provides: assocOnCurveKnots, assocAbsKnots, assocRelOffsets,
// assocDistToSegment, assocArcKnots, assocAutoRoutePlan,
// setupAssocAutoRouting, rerouteAssocLine, pinAssocLineSide,
// setupAssocSplineEditor.
//
// Offsets and knots convert by one rule: the last knot, when there is more
// than one, is relative to the end point, every other to the start point. An
// empty list is a straight line; a missing entry means the two default knots.
// The parallel lists of the source node stay dense (a hole would be skipped
// by a filter and shift every later line onto another line's knots).

// ---- knots -------------------------------------------------------------------

// The points at t = 1/3 and 2/3 of the engine's default cubic between the ends.
function assocOnCurveKnots(start, end) {
  const sx = start.x
  const sy = start.y
  const ex = end.x
  const ey = end.y
  let c1x = sx + (ex - sx) / 2
  let c1y = sy
  let c2x = c1x
  let c2y = ey
  if (Math.abs(sx - ex) <= 5) {
    c1x = sx + (ey - sy) / 2
    c2x = c1x
  }
  if (Math.abs(sy - ey) <= 5) {
    c1x = sx
    c1y = sy - (ex - sx) / 2
    c2x = ex
    c2y = c1y
  }
  const at = (t) => {
    const u = 1 - t
    const a = u * u * u
    const b = 3 * u * u * t
    const c = 3 * u * t * t
    const d = t * t * t
    return { x: a * sx + b * c1x + c * c2x + d * ex, y: a * sy + b * c1y + c * c2y + d * ey }
  }
  return [at(1 / 3), at(2 / 3)]
}

// Knots whose offsets are no numbers are left out, as the drawing leaves
// them out.
function assocAbsKnots(start, end, offsets) {
  if (!Array.isArray(offsets)) return assocOnCurveKnots(start, end)
  const last = offsets.length - 1
  const out = []
  offsets.forEach((o, i) => {
    const base = last > 0 && i === last ? end : start
    const x = base.x + Number(o && o.x)
    const y = base.y + Number(o && o.y)
    if (Number.isFinite(x) && Number.isFinite(y)) out.push({ x, y })
  })
  return out
}

function assocRelOffsets(start, end, knots) {
  const last = knots.length - 1
  return knots.map((k, i) => {
    const base = last > 0 && i === last ? end : start
    return { x: k.x - base.x, y: k.y - base.y }
  })
}

// Distance to the segment: the projection clamped to it.
function assocDistToSegment(p, a, b) {
  const vx = b.x - a.x
  const vy = b.y - a.y
  const len2 = vx * vx + vy * vy
  let t = len2 > 0 ? ((p.x - a.x) * vx + (p.y - a.y) * vy) / len2 : 0
  t = Math.max(0, Math.min(1, t))
  return Math.hypot(p.x - (a.x + vx * t), p.y - (a.y + vy * t))
}

// ---- routing -------------------------------------------------------------------

// A shallow arc towards the side the branch grows to, its height limited so
// long lines across the map do not loop. Its knots' projections on the chord
// increase strictly, so the spline cannot form a loop.
function assocArcKnots(fromNode, toNode, start, end) {
  const vx = end.x - start.x
  const vy = end.y - start.y
  const length = Math.hypot(vx, vy)
  if (length < 2) return assocOnCurveKnots(start, end)
  let dir = assocBranchDir(fromNode) || assocBranchDir(toNode)
  const root = mindMap.renderer && mindMap.renderer.root
  if (!dir && root) {
    const dx = (start.x + end.x) / 2 - (root.left + root.width / 2)
    const dy = (start.y + end.y) / 2 - (root.top + root.height / 2)
    dir = Math.abs(dx) >= Math.abs(dy) ? (dx < 0 ? 'left' : 'right') : dy < 0 ? 'top' : 'bottom'
  }
  const unit = { left: [-1, 0], right: [1, 0], top: [0, -1], bottom: [0, 1] }[dir] || [1, 0]
  let nx = vy / length
  let ny = -vx / length
  if (nx * unit[0] + ny * unit[1] < 0) {
    nx = -nx
    ny = -ny
  }
  const h = Math.min(140, Math.max(24, 0.12 * length))
  return [1 / 3, 2 / 3].map((t) => {
    const s = Math.sin(Math.PI * t) * h
    return { x: start.x + vx * t + nx * s, y: start.y + vy * t + ny * s }
  })
}

// The knots choose the ends (the nearest anchors) and the ends shape the arc:
// route and snap until the ends settle, at most four times.
function assocAutoRoutePlan(fromNode, toNode, start, end, startFixed, endFixed) {
  let s = start
  let e = end
  let knots = assocArcKnots(fromNode, toNode, s, e)
  const fixed = { start: !!startFixed, end: !!endFixed }
  for (let round = 0; round < 4; round++) {
    const snapped = assocSnapEndpoints(fromNode, toNode, { startPoint: s, endPoint: e }, fixed, knots)
    const same = assocSamePoint(snapped.startPoint, s) && assocSamePoint(snapped.endPoint, e)
    // the same points still bring their anchors along
    s = snapped.startPoint
    e = snapped.endPoint
    if (same) break
    knots = assocArcKnots(fromNode, toNode, s, e)
  }
  const startPoint = assocSnapshotPoint(s)
  const endPoint = assocSnapshotPoint(e)
  if (startFixed) startPoint.user = true
  if (endFixed) endPoint.user = true
  return { startPoint, endPoint, offsets: assocRelOffsets(s, e, knots) }
}

// A copy of a parallel list at least `length` long, holes and missing
// entries written as null.
function assocDenseList(list, length) {
  const src = Array.isArray(list) ? list : []
  const out = []
  for (let i = 0; i < Math.max(length, src.length); i++) out.push(i in src && src[i] !== undefined ? src[i] : null)
  return out
}

function assocLineRecord(node, index) {
  const points = node.getData('associativeLinePoint')
  const rec = Array.isArray(points) ? points[index] : null
  return rec && typeof rec === 'object' ? rec : null
}

function assocPinnedEnd(end) {
  return !!end && typeof end === 'object' && !!end.user && ['left', 'right', 'top', 'bottom'].includes(end.dir)
}

// The auto-route map with `uid` set or removed; undefined once empty.
function assocAutoRouteWith(node, uid, on) {
  const raw = node.getData('associativeLineAutoRoute')
  const map = raw && typeof raw === 'object' && !Array.isArray(raw) ? Object.assign({}, raw) : {}
  if (on) map[uid] = true
  else delete map[uid]
  return Object.keys(map).length ? map : undefined
}

function assocPatchChanges(node, patch) {
  const data = node.getData()
  return Object.keys(patch).some((k) => JSON.stringify(data[k]) !== JSON.stringify(patch[k]))
}

// Only a write that changes something: one that changes nothing would make
// no history step and no data_change.
function assocWriteLineData(node, patch) {
  const changed = assocPatchChanges(node, patch)
  if (changed) mindMap.execCommand('SET_NODE_DATA', node, patch)
  return changed
}

function setupAssocAutoRouting() {
  const plugin = mindMap.associativeLine
  if (!plugin || plugin.__zvOrigAddLine) return
  const origAdd = plugin.addLine
  plugin.__zvOrigAddLine = origAdd
  plugin.addLine = function (fromNode, toNode) {
    if (!fromNode || !toNode) return
    const uid = toNode.getData('uid')
    if (!uid) return origAdd.call(plugin, fromNode, toNode)
    const raw = fromNode.getData('associativeLineTargets')
    const targets = Array.isArray(raw) ? raw.slice() : []
    if (targets.includes(uid)) return
    targets.push(uid)
    const index = targets.length - 1
    // not yet in the data: the base rule gives the ends
    const [start, end] = plugin.updateAllLinesPos(fromNode, toNode, null)
    const plan = assocAutoRoutePlan(fromNode, toNode, start, end, false, false)
    const offsets = assocDenseList(fromNode.getData('associativeLineTargetControlOffsets'), index)
    const points = assocDenseList(fromNode.getData('associativeLinePoint'), index)
    offsets[index] = plan.offsets
    points[index] = { startPoint: plan.startPoint, endPoint: plan.endPoint }
    mindMap.execCommand('SET_NODE_DATA', fromNode, {
      associativeLineTargets: targets,
      associativeLineTargetControlOffsets: offsets,
      associativeLinePoint: points,
      associativeLineAutoRoute: assocAutoRouteWith(fromNode, uid, true),
    })
    showToast('已布浅弧线 · 点线拖圆点可调形，右键改样式')
  }
  const command = mindMap.command
  command.remove('ADD_ASSOCIATIVE_LINE', origAdd)
  command.add('ADD_ASSOCIATIVE_LINE', plugin.addLine)

  // Deleting a line takes its entry out of every parallel list (the engine's
  // filter skipped holes) and its marks out of the maps.
  const origRemove = plugin.removeLine
  plugin.__zvOrigRemoveLine = origRemove
  plugin.removeLine = function () {
    if (!plugin.activeLine) return
    const [, , , node, toNode] = plugin.activeLine
    const index = assocTargetIndex(node, toNode)
    if (index < 0) return
    const uid = toNode.getData('uid')
    plugin.removeControls()
    const without = (key) => {
      const list = node.getData(key)
      if (!Array.isArray(list)) return list
      const out = assocDenseList(list, 0)
      if (index < out.length) out.splice(index, 1)
      return out
    }
    const withoutKey = (key) => {
      const map = node.getData(key)
      if (!map || typeof map !== 'object') return map
      const out = Object.assign({}, map)
      delete out[uid]
      return out
    }
    const targets = node.getData('associativeLineTargets').slice()
    targets.splice(index, 1)
    mindMap.execCommand('SET_NODE_DATA', node, {
      associativeLineTargets: targets,
      associativeLineTargetControlOffsets: without('associativeLineTargetControlOffsets'),
      associativeLinePoint: without('associativeLinePoint'),
      associativeLineText: withoutKey('associativeLineText'),
      associativeLineStyle: withoutKey('associativeLineStyle'),
      associativeLineAutoRoute: assocAutoRouteWith(node, uid, false),
    })
  }
  mindMap.keyCommand.removeShortcut('Del|Backspace', origRemove)
  mindMap.keyCommand.addShortcut('Del|Backspace', plugin.removeLine)
}

// Routes an existing line again from the nodes' current positions (pinned
// ends stay); one undo step. False when the line is not in the data.
function rerouteAssocLine(node, toNode) {
  const plugin = mindMap.associativeLine
  const index = assocTargetIndex(node, toNode)
  if (!plugin || index < 0) return false
  const saved = assocLineRecord(node, index)
  const [start, end] = plugin.updateAllLinesPos(node, toNode, saved)
  const plan = assocAutoRoutePlan(node, toNode, start, end, assocPinnedEnd(saved && saved.startPoint), assocPinnedEnd(saved && saved.endPoint))
  const length = node.getData('associativeLineTargets').length
  const offsets = assocDenseList(node.getData('associativeLineTargetControlOffsets'), length)
  const points = assocDenseList(node.getData('associativeLinePoint'), length)
  offsets[index] = plan.offsets
  points[index] = Object.assign({}, saved, { startPoint: plan.startPoint, endPoint: plan.endPoint })
  assocWriteLineData(node, {
    associativeLineTargetControlOffsets: offsets,
    associativeLinePoint: points,
    associativeLineAutoRoute: assocAutoRouteWith(node, toNode.getData('uid'), true),
  })
  return true
}

// Pins one end of a line to a side ("left", "top", "right", "bottom") or
// frees it (""). A freed end keeps the anchor its knots give it, so the line
// does not jump; an auto-routed line is routed again for its new ends, since
// its old knots would now sit inside the node. One undo step.
function pinAssocLineSide(node, toNode, which, dir) {
  const plugin = mindMap.associativeLine
  const index = assocTargetIndex(node, toNode)
  if (!plugin || index < 0 || (which !== 'startPoint' && which !== 'endPoint')) return false
  const saved = assocLineRecord(node, index)
  const rec = Object.assign({}, saved)
  if (dir) {
    rec[which] = { dir, user: true }
  } else {
    const freed = Object.assign({}, saved)
    delete freed[which]
    const knots = assocKnotsFromData(node, toNode, ...plugin.updateAllLinesPos(node, toNode, saved))
    const ends = assocEndpointsForKnots(node, toNode, freed, knots)
    rec[which] = assocSnapshotPoint(which === 'startPoint' ? ends[0] : ends[1])
  }
  const uid = toNode.getData('uid')
  const length = node.getData('associativeLineTargets').length
  const patch = {}
  const autoRoute = node.getData('associativeLineAutoRoute')
  if (autoRoute && typeof autoRoute === 'object' && autoRoute[uid] === true) {
    const [start, end] = plugin.updateAllLinesPos(node, toNode, rec)
    const plan = assocAutoRoutePlan(node, toNode, start, end, assocPinnedEnd(rec.startPoint), assocPinnedEnd(rec.endPoint))
    const offsets = assocDenseList(node.getData('associativeLineTargetControlOffsets'), length)
    offsets[index] = plan.offsets
    patch.associativeLineTargetControlOffsets = offsets
    rec.startPoint = assocPinnedEnd(rec.startPoint) ? rec.startPoint : plan.startPoint
    rec.endPoint = assocPinnedEnd(rec.endPoint) ? rec.endPoint : plan.endPoint
  }
  const points = assocDenseList(node.getData('associativeLinePoint'), length)
  points[index] = rec
  patch.associativeLinePoint = points
  assocWriteLineData(node, patch)
  return true
}

// ---- knot editor -------------------------------------------------------------------

// The line's state from the data, rebuilt on every use: a render may have
// replaced the node objects. Null when its target is gone.
function assocKnotContext(node, toNode) {
  const plugin = mindMap.associativeLine
  const cache = mindMap.renderer.nodeCache || {}
  const from = cache[node.getData('uid')] || node
  const to = cache[toNode.getData('uid')] || toNode
  const index = assocTargetIndex(from, to)
  if (index < 0) return null
  const savedPoint = assocLineRecord(from, index)
  const [startPoint, endPoint] = plugin.updateAllLinesPos(from, to, savedPoint)
  const knots = assocKnotsFromData(from, to, startPoint, endPoint).map((k) => ({ x: k.x, y: k.y }))
  return { startPoint, endPoint, node: from, toNode: to, knots, savedPoint }
}

function assocCurrentContext() {
  const active = mindMap.associativeLine && mindMap.associativeLine.activeLine
  return active ? assocKnotContext(active[3], active[4]) : null
}

// Is this line (by its nodes' uids) the active one?
function assocActiveLineOf(ctx) {
  const active = mindMap.associativeLine.activeLine
  if (!active || !ctx) return null
  const same = active[3].getData('uid') === ctx.node.getData('uid') && active[4].getData('uid') === ctx.toNode.getData('uid')
  return same ? active : null
}

// Offsets against the context's (followed) ends; a hand-shaped line is never
// routed automatically again. Pinned ends keep their records. With
// `skipRerender` the caller has drawn the line already: the engine's next
// full redraw (which would drop the selection) is skipped, armed only for a
// write that changes something, since an unchanged one makes no data_change
// and would leave the flag to swallow the next real redraw.
function saveKnots(ctx, knots, skipRerender) {
  const plugin = mindMap.associativeLine
  const { node, toNode } = ctx
  const index = assocTargetIndex(node, toNode)
  if (index < 0) return false
  const length = node.getData('associativeLineTargets').length
  const offsets = assocDenseList(node.getData('associativeLineTargetControlOffsets'), length)
  offsets[index] = assocRelOffsets(ctx.startPoint, ctx.endPoint, knots)
  const saved = assocLineRecord(node, index)
  const rec = Object.assign({}, saved)
  rec.startPoint = assocPinnedEnd(saved && saved.startPoint) ? saved.startPoint : assocSnapshotPoint(ctx.startPoint)
  rec.endPoint = assocPinnedEnd(saved && saved.endPoint) ? saved.endPoint : assocSnapshotPoint(ctx.endPoint)
  const points = assocDenseList(node.getData('associativeLinePoint'), length)
  points[index] = rec
  const patch = {
    associativeLineTargetControlOffsets: offsets,
    associativeLinePoint: points,
    associativeLineAutoRoute: assocAutoRouteWith(node, toNode.getData('uid'), false),
  }
  if (!assocPatchChanges(node, patch)) return false
  if (skipRerender) plugin.isNotRenderAllLines = true
  mindMap.execCommand('SET_NODE_DATA', node, patch)
  assocRefreshLineSignature(assocActiveLineOf(ctx))
  return true
}

// The point halfway along a path of straight pieces ("M x,y L x,y ...").
function assocPathMidpoint(d) {
  const v = String(d).match(/-?\d+(?:\.\d+)?(?:e-?\d+)?/g)
  if (!v || v.length < 4) return null
  const n = Math.floor(v.length / 2)
  const lengths = [0]
  for (let i = 1; i < n; i++) lengths.push(lengths[i - 1] + Math.hypot(v[2 * i] - v[2 * i - 2], v[2 * i + 1] - v[2 * i - 1]))
  const half = lengths[n - 1] / 2
  let i = 1
  while (i < n - 1 && lengths[i] < half) i++
  const piece = lengths[i] - lengths[i - 1]
  const t = piece > 0 ? (half - lengths[i - 1]) / piece : 0
  return { x: +v[2 * i - 2] + (v[2 * i] - v[2 * i - 2]) * t, y: +v[2 * i - 1] + (v[2 * i + 1] - v[2 * i - 1]) * t }
}

// Re-plots the active line through the context's knots, in place. While a
// knot is dragged (`dragging`) its text keeps the box measured at the
// drag's first frame and follows the path's middle by a translation:
// measuring the path and the text on every frame costs more than the
// spline; the end of the drag places it as the engine does.
function assocPlotActive(ctx, dragging) {
  const plugin = mindMap.associativeLine
  const line = assocActiveLineOf(ctx)
  if (!line) return false
  const d = window.__zvAssocSpline(ctx.startPoint, ctx.endPoint, ctx.knots)
  if (!d) return false
  const [path, clickPath, text] = line
  path.plot(d)
  clickPath.plot(d)
  const g = text.node
  if (dragging && g.firstChild) {
    if (!ctx.textBox) {
      g.removeAttribute('transform')
      const b = g.getBBox()
      ctx.textBox = { cx: b.x + b.width / 2, cy: b.y + b.height / 2 }
    }
    const mid = assocPathMidpoint(d)
    if (mid) g.setAttribute('transform', 'translate(' + (mid.x - ctx.textBox.cx) + ',' + (mid.y - ctx.textBox.cy) + ')')
  } else if (g.firstChild) {
    // the engine's own placement, which schedules no hole run
    g.removeAttribute('transform')
    ctx.textBox = null
    ;(plugin.__zvOrigUpdateTextPos || plugin.updateTextPos).call(plugin, path, text)
  }
  if (plugin.showTextEdit) plugin.updateTextEditBoxPos(text)
  return true
}

// While a knot is dragged the shared hole clip stays as it is (renewing it
// costs a measure and a repaint of every line per frame); the dragged line
// gets a clip of its own with the hole of its text.
function assocDragHole(ctx) {
  const plugin = mindMap.associativeLine
  const line = assocActiveLineOf(ctx)
  const outer = plugin.__zvHoleOuter
  if (!line || !outer) return
  const path = line[0].node
  const g = line[2].node
  let clip = plugin.__zvDragHoleClip
  const shared = plugin.__zvTextHoleClip
  if (!clip || !clip.isConnected) {
    if (!shared || !shared.parentNode) return
    clip = shared.cloneNode(true)
    clip.id = shared.id + 'Drag'
    shared.parentNode.appendChild(clip)
    plugin.__zvDragHoleClip = clip
  }
  let d = 'M' + outer[0] + ' ' + outer[1] + 'H' + outer[2] + 'V' + outer[3] + 'H' + outer[0] + 'Z'
  if (g.firstChild) {
    try {
      // measured once per drag, moved by the text's translation
      if (!ctx.holeBox) ctx.holeBox = g.getBBox()
      const b = ctx.holeBox
      const list = g.transform && g.transform.baseVal
      const m = list && list.numberOfItems ? list.consolidate().matrix : { e: 0, f: 0 }
      if (b.width > 0 && b.height > 0) {
        const x1 = b.x + m.e - 4
        const y1 = b.y + m.f - 4
        d += 'M' + x1 + ' ' + y1 + 'H' + (x1 + b.width + 8) + 'V' + (y1 + b.height + 8) + 'H' + x1 + 'Z'
      }
    } catch (_) {
      // no hole this frame
    }
  }
  clip.firstChild.setAttribute('d', d)
  const ref = 'url(#' + clip.id + ')'
  if (path.getAttribute('clip-path') !== ref) path.setAttribute('clip-path', ref)
}

function setupAssocSplineEditor() {
  const plugin = mindMap.associativeLine
  if (!plugin || plugin.__zvOrigRenderControls) return
  plugin.__zvOrigRenderControls = plugin.renderControls
  plugin.__zvOrigRemoveControls = plugin.removeControls
  plugin.__zvOrigHideControls = plugin.hideControls
  plugin.__zvOrigShowControls = plugin.showControls
  plugin.__zvOrigOnControlPointMousemove = plugin.onControlPointMousemove
  plugin._knotCircles = []
  plugin._knotDragIdx = null
  plugin._knotDragMoved = false
  plugin._knotCtx = null
  // the latest pointer position of a drag, applied once per frame
  let pending = null
  let frame = 0
  // The canvas's place on the page and its transform, read at the start of
  // a drag and again only when the view moves: reading them per frame
  // would lay the whole page out again on every move.
  let frameOfView = null
  const canvasPos = (clientX, clientY) => {
    if (!frameOfView) {
      const r = mindMap.el.getBoundingClientRect()
      const t = mindMap.draw.transform()
      frameOfView = { left: r.left, top: r.top, scaleX: t.scaleX, scaleY: t.scaleY, translateX: t.translateX, translateY: t.translateY }
    }
    const v = frameOfView
    return { x: (clientX - v.left - v.translateX) / v.scaleX, y: (clientY - v.top - v.translateY) / v.scaleY }
  }
  for (const event of ['scale', 'translate', 'resize']) mindMap.on(event, () => (frameOfView = null))
  // the click that follows a drag's release must not deselect the line
  let swallowClick = false

  const removeHandles = () => {
    for (const c of plugin._knotCircles) c.remove()
    plugin._knotCircles = []
  }

  const drawHandles = (ctx) => {
    removeHandles()
    const overlay = mindMap.__zvAssocOverlay
    if (!overlay || !ctx) return
    const colour = plugin.getStyleConfig(ctx.node, ctx.toNode).associativeLineActiveColor
    const r = plugin.controlPointDiameter / 2
    ctx.knots.forEach((k, i) => {
      const c = document.createElementNS(overlay.namespaceURI, 'circle')
      c.setAttribute('class', 'zv-knot-handle')
      c.setAttribute('r', r)
      c.setAttribute('cx', k.x)
      c.setAttribute('cy', k.y)
      c.setAttribute('fill', '#fff')
      c.setAttribute('stroke', colour)
      c.style.cursor = 'move'
      c.addEventListener('click', (e) => e.stopPropagation())
      c.addEventListener('mousedown', (e) => {
        if (e.button !== 0) return
        e.stopPropagation()
        e.preventDefault()
        startDrag(i)
      })
      c.addEventListener('dblclick', (e) => {
        e.stopPropagation()
        e.preventDefault()
        removeKnot(i)
      })
      overlay.appendChild(c)
      plugin._knotCircles.push(c)
    })
  }

  plugin.renderControls = function (startPoint, endPoint, knots, _unused, node, toNode) {
    if (!mindMap.opt.enableAdjustAssociativeLinePoints) return
    removeHandles()
    const ctx = node && toNode ? assocKnotContext(node, toNode) : null
    plugin._knotCtx = ctx
    drawHandles(ctx)
  }
  plugin.removeControls = function () {
    removeHandles()
    plugin._knotCtx = null
  }
  plugin.hideControls = function () {
    for (const c of plugin._knotCircles) c.style.display = 'none'
  }
  plugin.showControls = function () {
    for (const c of plugin._knotCircles) c.style.display = ''
  }

  const startDrag = (index) => {
    const ctx = assocCurrentContext()
    if (!ctx || !ctx.knots[index]) return
    plugin._knotCtx = ctx
    plugin._knotDragIdx = index
    plugin._knotDragMoved = false
    pending = null
    frameOfView = null
  }

  // One knots array for the whole drag, so the spline continues from its
  // last solution (the hook's warm cache is keyed by the array).
  const applyPending = () => {
    frame = 0
    const ctx = plugin._knotCtx
    const index = plugin._knotDragIdx
    if (!pending || index == null || !ctx || !plugin.activeLine) return
    const { x, y } = canvasPos(pending.clientX, pending.clientY)
    pending = null
    const k = ctx.knots[index]
    if (k.x === x && k.y === y) return
    k.x = x
    k.y = y
    plugin._knotDragMoved = true
    const circle = plugin._knotCircles[index]
    if (circle) {
      circle.setAttribute('cx', x)
      circle.setAttribute('cy', y)
    }
    ;[ctx.startPoint, ctx.endPoint] = assocEndpointsForKnots(ctx.node, ctx.toNode, ctx.savedPoint, ctx.knots)
    if (assocPlotActive(ctx, true)) assocDragHole(ctx)
  }

  const endDrag = () => {
    if (plugin._knotDragIdx == null) return
    if (frame) cancelAnimationFrame(frame)
    // the release saves the last position
    applyPending()
    const ctx = plugin._knotCtx
    const moved = plugin._knotDragMoved
    plugin._knotDragIdx = null
    plugin._knotDragMoved = false
    if (moved && ctx) {
      swallowClick = true
      setTimeout(() => (swallowClick = false), 0)
      // the text where the engine puts it
      assocPlotActive(ctx, false)
      saveKnots(ctx, ctx.knots, true)
    }
    if (plugin.__zvScheduleHoles) plugin.__zvScheduleHoles()
  }

  plugin.onControlPointMousemove = function (e) {
    if (plugin._knotDragIdx == null || !plugin.activeLine) return
    // a release outside the window sends no mouseup
    if (!(e.buttons & 1)) {
      endDrag()
      return
    }
    e.stopPropagation()
    e.preventDefault()
    pending = { clientX: e.clientX, clientY: e.clientY }
    if (!frame) frame = requestAnimationFrame(applyPending)
  }
  mindMap.on('mouseup', () => endDrag())
  mindMap.el.addEventListener('click', (e) => {
    if (!swallowClick) return
    swallowClick = false
    e.stopPropagation()
  }, true)

  // The ends follow the first and last knot; the data is written without a
  // full redraw, and the active line is re-plotted with new handles.
  const applyKnots = (ctx, knots) => {
    ;[ctx.startPoint, ctx.endPoint] = assocEndpointsForKnots(ctx.node, ctx.toNode, ctx.savedPoint, knots)
    ctx.knots = knots
    saveKnots(ctx, knots, true)
    if (assocActiveLineOf(ctx)) {
      assocPlotActive(ctx)
      plugin._knotCtx = ctx
      drawHandles(ctx)
      if (plugin.__zvScheduleHoles) plugin.__zvScheduleHoles()
    }
  }

  const removeKnot = (index) => {
    const ctx = assocCurrentContext()
    if (!ctx || !ctx.knots[index]) return
    const knots = ctx.knots.slice()
    knots.splice(index, 1)
    applyKnots(ctx, knots)
  }

  // A double click on the line adds a knot on the chain segment nearest the
  // pointer (the first of equal ones); one on its text still edits the text.
  plugin.onAssocLineDblclick = function (e, node, toNode) {
    e.stopPropagation()
    e.preventDefault()
    const ctx = assocKnotContext(node, toNode)
    if (!ctx) return
    const p = plugin.getTransformedEventPos(e)
    const chain = [ctx.startPoint].concat(ctx.knots, [ctx.endPoint])
    let best = 0
    let bestD = Infinity
    for (let i = 0; i < chain.length - 1; i++) {
      const d = assocDistToSegment(p, chain[i], chain[i + 1])
      if (d < bestD) {
        bestD = d
        best = i
      }
    }
    const knots = ctx.knots.slice()
    knots.splice(best, 0, { x: p.x, y: p.y })
    applyKnots(ctx, knots)
  }
}
