'use strict'
// Association lines: colours that follow the theme, the stacking order (lines
// under the nodes, the selected node's and the active line over them, texts
// and knot handles on top), holes where a line runs under its own text, the
// ends on the nodes' borders, and lines kept across renders that leave them
// unchanged.
//
// Provides: syncAssociativeLineTheme, setupAssocLineThemeFallback,
// setupAssocLineReuse, setupAssocLineLayering, syncAssocLineForeground,
// __zvAssocTextHoles, setupAssocTextHoles, setupAssocLineTextEditStyle,
// setupAssocLineEndpoints, assocTargetIndex and the geometry functions
// (assocSidePoint, assocAnchors, assocDist2, assocNearestAnchor,
// assocSnapshotPoint, assocBaseEndpoints, assocEndpointSeeds,
// assocKnotsFromData, assocSnapEndpoints, assocEndpointsForKnots,
// assocSamePoint, assocBranchDir).
// Calls later: assocAbsKnots, assocOnCurveKnots (10), at run time only.
//
// Every function the single-page view and presentation pages copy by their
// source text (all but setupAssocLineReuse, setupAssocLineTextEditStyle,
// assocEndpointsForKnots and assocSamePoint) refers only to mindMap,
// walkState, parseColor, ASSOC_LINE_TEXT_FONT_SIZE, the other copied
// functions and browser globals, and holds no two slashes in a string.
//
// Lines live in the source node's data, in lists parallel to
// associativeLineTargets: associativeLineTargetControlOffsets (knots),
// associativeLinePoint ({startPoint, endPoint} records: dir, anchor, user),
// and the maps by target uid associativeLineStyle, associativeLineText,
// associativeLineAutoRoute. Files may hold anything there: every reader here
// takes a bad field as absent and leaves it as it is.

// ---- colours -----------------------------------------------------------------

// The theme's deep-node text colour, else a grey that reads on its background.
function syncAssociativeLineTheme() {
  const theme = mindMap.themeConfig || {}
  let colour = theme.node && typeof theme.node.color === 'string' && theme.node.color ? theme.node.color : ''
  if (!colour) {
    const bg = parseColor(theme.backgroundColor)
    const luminance = bg ? 0.299 * bg.r + 0.587 * bg.g + 0.114 * bg.b : 0
    colour = luminance > 140 ? '#555555' : '#c8ccd8'
  }
  if (colour === mindMap.opt.associativeLineColor) return
  // updateConfig does not render the tree again, so this cannot loop.
  mindMap.updateConfig({ associativeLineColor: colour, associativeLineTextColor: colour })
  try {
    if (mindMap.associativeLine) mindMap.associativeLine.renderAllLines()
  } catch (_) {
    // the lines keep their last colour
  }
}

// The engine's style lookup reads only the theme, whose line colour is a dark
// grey; the option set above fills in wherever the line has no colour of its
// own. A value of the line's own (also one from a file) always wins.
function setupAssocLineThemeFallback() {
  const plugin = mindMap.associativeLine
  if (!plugin || plugin.__zvOrigGetStyleConfig) return
  const orig = plugin.getStyleConfig
  plugin.__zvOrigGetStyleConfig = orig
  plugin.getStyleConfig = function (node, toNode) {
    const res = orig.call(this, node, toNode)
    if (!node || !toNode) return res
    const all = node.getData('associativeLineStyle')
    const entry = all && typeof all === 'object' ? all[toNode.getData('uid')] : null
    const own = entry && typeof entry === 'object' ? entry : {}
    const opt = mindMap.opt
    if (own.associativeLineColor == null && opt.associativeLineColor) res.associativeLineColor = opt.associativeLineColor
    if (own.associativeLineTextColor == null && opt.associativeLineTextColor) res.associativeLineTextColor = opt.associativeLineTextColor
    if (own.associativeLineTextFontSize == null) res.associativeLineTextFontSize = ASSOC_LINE_TEXT_FONT_SIZE
    return res
  }
}

// ---- lines kept across renders ---------------------------------------------------

// Index of the line's target in the source's target list, -1 when absent.
function assocTargetIndex(node, toNode) {
  if (!node || !toNode) return -1
  const targets = node.getData('associativeLineTargets')
  if (!Array.isArray(targets)) return -1
  return targets.indexOf(toNode.getData('uid'))
}

// What a line's drawing depends on: both node instances (a full rebuild makes
// new ones, and the engine's click handlers hold the old), its ends, stored
// knots, style and text.
function assocLineSignature(plugin, node, toNode, start, end, index) {
  const offsets = node.getData('associativeLineTargetControlOffsets')
  return JSON.stringify([
    start.x, start.y, end.x, end.y,
    Array.isArray(offsets) ? offsets[index] : null,
    plugin.getStyleConfig(node, toNode),
    plugin.getText(node, toNode),
  ])
}

// The marker of a line's arrow sits in the drawing's defs, one per line.
function assocRemoveLineElements(line) {
  const path = line[0] && line[0].node
  const ref = path && path.getAttribute('marker-end')
  const m = ref && /^url\(#(.+)\)$/.exec(ref)
  const marker = m && document.getElementById(m[1])
  if (marker) marker.remove()
  for (let i = 0; i < 3; i++) if (line[i]) line[i].remove()
}

// The engine rebuilds every line on each render and drops the active one. On
// a big map every move of the view is a render, and a solved spline per line
// and render costs more than the move itself: lines whose drawing would not
// change stay as they are, the active one with its handles included.
function setupAssocLineReuse() {
  const plugin = mindMap.associativeLine
  if (!plugin || plugin.__zvOrigRenderAllLines) return
  const orig = plugin.renderAllLines
  plugin.__zvOrigRenderAllLines = orig
  const render = function () {
    if (plugin.isNotRenderAllLines) {
      plugin.isNotRenderAllLines = false
      return
    }
    const root = mindMap.renderer.root
    const old = new Map()
    for (const line of plugin.lineList) {
      const key = line.__zvPair
      if (key && !old.has(key)) old.set(key, line)
      else assocRemoveLineElements(line)
    }
    const byUid = new Map()
    const sources = []
    const stack = root ? [root] : []
    while (stack.length) {
      const node = stack.pop()
      const uid = node.getData('uid')
      if (uid && !byUid.has(uid)) byUid.set(uid, node)
      const targets = node.getData('associativeLineTargets')
      if (Array.isArray(targets) && targets.length) sources.push(node)
      const children = node.children
      if (children) for (let i = children.length - 1; i >= 0; i--) stack.push(children[i])
    }
    const active = plugin.activeLine
    let keepActive = false
    const list = []
    plugin.lineList = list
    for (const node of sources) {
      const from = node.getData('uid')
      const targets = node.getData('associativeLineTargets')
      const points = node.getData('associativeLinePoint')
      const seen = new Set()
      targets.forEach((uid, index) => {
        if (typeof uid !== 'string' || seen.has(uid)) return
        seen.add(uid)
        const toNode = byUid.get(uid)
        if (!toNode || toNode === node) return
        const pair = from + '\u0001' + uid
        let saved = Array.isArray(points) ? points[index] : null
        if (!saved || typeof saved !== 'object') saved = null
        let start, end, sig
        try {
          ;[start, end] = plugin.updateAllLinesPos(node, toNode, saved)
          sig = assocLineSignature(plugin, node, toNode, start, end, index)
        } catch (_) {
          return
        }
        const prev = old.get(pair)
        if (prev && prev.__zvSig === sig && prev[3] === node && prev[4] === toNode && prev[0].node.isConnected) {
          old.delete(pair)
          list.push(prev)
          if (active && active[0] === prev[0]) keepActive = true
          return
        }
        try {
          plugin.drawLine(start, end, node, toNode)
        } catch (_) {
          return
        }
        const line = list[list.length - 1]
        if (line) {
          line.__zvPair = pair
          line.__zvSig = sig
        }
      })
    }
    if (active && !keepActive) {
      // clearActiveLine reads the old entry; it must go before its elements.
      plugin.lineList = list.concat(Array.from(old.values()))
      plugin.clearActiveLine()
      plugin.lineList = list
    }
    if (!plugin.activeLine) plugin.removeControls()
    for (const line of old.values()) assocRemoveLineElements(line)
  }
  plugin.renderAllLines = render
  // A line text from a file that is no string draws as no text.
  const origText = plugin.getText
  plugin.__zvOrigGetText = origText
  plugin.getText = function (node, toNode) {
    const text = origText.call(this, node, toNode)
    return typeof text === 'string' ? text : ''
  }
  for (const event of ['node_tree_render_end', 'data_change']) {
    mindMap.off(event, orig)
    mindMap.on(event, render)
  }
}

// After a line was redrawn in place from data just written: the next render
// finds it unchanged and keeps it (and its selection).
function assocRefreshLineSignature(line) {
  if (!line) return
  const plugin = mindMap.associativeLine
  const [, , , node, toNode] = line
  const index = assocTargetIndex(node, toNode)
  if (index < 0) return
  const points = node.getData('associativeLinePoint')
  const saved = Array.isArray(points) && points[index] && typeof points[index] === 'object' ? points[index] : null
  const [start, end] = plugin.updateAllLinesPos(node, toNode, saved)
  line.__zvSig = assocLineSignature(plugin, node, toNode, start, end, index)
}

// ---- layers ----------------------------------------------------------------------

// Bottom to top: tree lines, ordinary association lines, nodes, the
// foreground (lines of the selection and the active line), the overlay (line
// texts, knot handles), otherDraw (highlight boxes, drag placeholders).
function setupAssocLineLayering() {
  const plugin = mindMap.associativeLine
  if (!plugin || plugin.__zvOrigFront) return
  const root = mindMap.draw.node
  const ns = root.namespaceURI
  const overlay = document.createElementNS(ns, 'g')
  overlay.setAttribute('class', 'smm-assoc-overlay')
  root.insertBefore(overlay, mindMap.otherDraw.node)
  const foreground = document.createElementNS(ns, 'g')
  foreground.setAttribute('class', 'smm-assoc-foreground')
  root.insertBefore(foreground, overlay)
  mindMap.__zvAssocOverlay = overlay
  mindMap.__zvAssocForeground = foreground

  // Lifting the whole line group above the nodes would let every line swallow
  // the clicks of the nodes it crosses.
  plugin.__zvOrigFront = plugin.front
  plugin.front = function () {}
  plugin.__zvOrigBack = plugin.back
  plugin.back = function () {
    plugin.__zvOrigBack.call(plugin)
    syncAssocLineForeground()
  }

  let frame = 0
  const scheduleSync = () => {
    if (frame) return
    frame = requestAnimationFrame(() => {
      frame = 0
      syncAssocLineForeground()
    })
  }
  // Texts leave the line group for the overlay, so they read above nodes.
  const hoistTexts = () => {
    for (const line of plugin.lineList) {
      const text = line[2] && line[2].node
      if (text && text.parentNode !== overlay) overlay.appendChild(text)
    }
    scheduleSync()
  }
  plugin.__zvSyncForeground = syncAssocLineForeground
  plugin.__zvHoistTexts = hoistTexts
  // The plug-in's own redraw listener was registered first and has run.
  mindMap.on('node_tree_render_end', hoistTexts)
  mindMap.on('data_change', hoistTexts)
  for (const event of ['node_active', 'associative_line_click', 'associative_line_deactivate']) mindMap.on(event, scheduleSync)
  hoistTexts()
}

function syncAssocLineForeground() {
  const plugin = mindMap.associativeLine
  const foreground = mindMap.__zvAssocForeground
  const overlay = mindMap.__zvAssocOverlay
  if (!plugin || !foreground) return
  const related = new Set()
  if (typeof walkState !== 'undefined' && walkState && walkState.on) {
    if (walkState.uid) related.add(walkState.uid)
  } else {
    for (const node of mindMap.renderer.activeNodeList || []) {
      const uid = node && node.getData ? node.getData('uid') : null
      if (uid) related.add(uid)
    }
  }
  const root = mindMap.draw.node
  const lineGroup = plugin.associativeLineDraw.node
  const nodeGroup = mindMap.nodeDraw.node
  const otherGroup = mindMap.otherDraw.node
  if (nodeGroup.previousSibling !== lineGroup) root.insertBefore(lineGroup, nodeGroup)
  if (overlay && otherGroup.previousSibling !== overlay) root.insertBefore(overlay, otherGroup)
  if (overlay && overlay.previousSibling !== foreground) root.insertBefore(foreground, overlay)

  const active = plugin.activeLine
  let glowUsed = false
  for (const line of plugin.lineList) {
    const path = line[0] && line[0].node
    if (!path) continue
    const hit = line[1] && line[1].node
    const isActive = !!active && active[0] === line[0]
    const from = line[3] && line[3].getData('uid')
    const to = line[4] && line[4].getData('uid')
    if (isActive || related.has(from) || related.has(to)) {
      if (path.parentNode !== foreground) foreground.appendChild(path)
      path.classList.add('zv-assoc-foreground-path')
      if (isActive && hit) {
        // The engine strokes the active hit path as a soft halo; a mirror of
        // it shows the halo above the nodes while the hit path stays below.
        if (!hit.id) {
          mindMap.__zvAssocHitSeq = (mindMap.__zvAssocHitSeq || 0) + 1
          hit.id = 'zvAssocHit' + mindMap.__zvAssocHitSeq
        }
        let glow = foreground.__zvGlow
        if (!glow) {
          glow = document.createElementNS(foreground.namespaceURI, 'use')
          glow.setAttribute('class', 'zv-assoc-active-glow')
          foreground.__zvGlow = glow
        }
        if (glow.getAttribute('href') !== '#' + hit.id) glow.setAttribute('href', '#' + hit.id)
        if (path.previousSibling !== glow) foreground.insertBefore(glow, path)
        glowUsed = true
      }
    } else {
      if (hit && hit.parentNode === lineGroup) {
        if (hit.previousSibling !== path) lineGroup.insertBefore(path, hit)
      } else if (path.parentNode !== lineGroup) {
        lineGroup.appendChild(path)
      }
      path.classList.remove('zv-assoc-foreground-path')
    }
  }
  const glow = foreground.__zvGlow
  if (!glowUsed && glow && glow.parentNode) glow.remove()
}

// ---- text holes --------------------------------------------------------------------

// One even-odd clip over every visible line: a rectangle around all lines
// with a hole per line text, padded by 4 px. Hit paths are never clipped, so
// clicks and drags still work over a text. Text boxes are measured again only
// when a text moved or changed.
function __zvAssocTextHoles(map) {
  const plugin = map && map.associativeLine
  if (!plugin || !plugin.lineList || !plugin.lineList.length || !map.draw) return
  const rootNode = map.draw.node
  const svg = rootNode.ownerSVGElement
  if (!svg) return
  const paths = []
  let holes = ''
  let minX = Infinity
  let minY = Infinity
  let maxX = -Infinity
  let maxY = -Infinity
  const grow = (x1, y1, x2, y2) => {
    if (x1 < minX) minX = x1
    if (y1 < minY) minY = y1
    if (x2 > maxX) maxX = x2
    if (y2 > maxY) maxY = y2
  }
  for (const line of plugin.lineList) {
    const path = line[0] && line[0].node
    if (!path) continue
    paths.push(path)
    const g = line[2] && line[2].node
    if (!g || !g.firstChild) continue
    const first = g.firstChild
    const key = (g.getAttribute('transform') || '') + '|' + g.childNodes.length + '|' +
      (first.getAttribute ? first.getAttribute('x') + ',' + first.getAttribute('y') + ',' + first.getAttribute('style') : '') + '|' + g.textContent
    if (g.__zvHoleKey !== key) {
      let rect = null
      try {
        const b = g.getBBox()
        if (b.width > 0 && b.height > 0) {
          // the group's own translation is not in its box
          const list = g.transform && g.transform.baseVal
          const m = list && list.numberOfItems ? list.consolidate().matrix : null
          const corners = [[b.x, b.y], [b.x + b.width, b.y], [b.x, b.y + b.height], [b.x + b.width, b.y + b.height]].map(([x, y]) =>
            m ? [m.a * x + m.c * y + m.e, m.b * x + m.d * y + m.f] : [x, y])
          rect = [
            Math.min(...corners.map((c) => c[0])) - 4,
            Math.min(...corners.map((c) => c[1])) - 4,
            Math.max(...corners.map((c) => c[0])) + 4,
            Math.max(...corners.map((c) => c[1])) + 4,
          ]
        }
      } catch (_) {
        rect = null
      }
      // A hidden text (nodes being dragged) measures nothing: measure again.
      g.__zvHoleKey = rect ? key : null
      g.__zvHoleRect = rect
    }
    const r = g.__zvHoleRect
    if (!r) continue
    holes += 'M' + r[0] + ' ' + r[1] + 'H' + r[2] + 'V' + r[3] + 'H' + r[0] + 'Z'
    grow(r[0], r[1], r[2], r[3])
  }
  // The outer rectangle covers every line however far it runs, with room
  // for strokes and arrows.
  for (const group of [plugin.associativeLineDraw && plugin.associativeLineDraw.node, map.__zvAssocForeground]) {
    if (!group) continue
    try {
      const b = group.getBBox()
      if (b.width > 0 || b.height > 0) grow(b.x, b.y, b.x + b.width, b.y + b.height)
    } catch (_) {
      // an undrawn group adds nothing
    }
  }
  if (!(minX <= maxX && minY <= maxY)) {
    minX = minY = -100000
    maxX = maxY = 100000
  }
  const pad = 1000
  const x1 = Math.floor(minX - pad)
  const y1 = Math.floor(minY - pad)
  const x2 = Math.ceil(maxX + pad)
  const y2 = Math.ceil(maxY + pad)
  plugin.__zvHoleOuter = [x1, y1, x2, y2]
  const d = 'M' + x1 + ' ' + y1 + 'H' + x2 + 'V' + y2 + 'H' + x1 + 'Z' + holes

  let clip = plugin.__zvTextHoleClip
  if (!clip || !clip.isConnected || clip.ownerSVGElement !== svg) {
    const ns = rootNode.namespaceURI
    let defs = null
    for (const child of svg.children) {
      if (child.localName === 'defs') {
        defs = child
        break
      }
    }
    if (!defs) {
      defs = document.createElementNS(ns, 'defs')
      svg.insertBefore(defs, svg.firstChild)
    }
    clip = document.createElementNS(ns, 'clipPath')
    clip.id = 'zvAssocTextHoles' + Math.random().toString(36).slice(2, 10)
    clip.setAttribute('clipPathUnits', 'userSpaceOnUse')
    const clipPath = document.createElementNS(ns, 'path')
    clipPath.setAttribute('clip-rule', 'evenodd')
    clip.appendChild(clipPath)
    defs.appendChild(clip)
    plugin.__zvTextHoleClip = clip
  }
  const shape = clip.firstChild
  if (shape.getAttribute('d') !== d) shape.setAttribute('d', d)
  const ref = 'url(#' + clip.id + ')'
  for (const path of paths) if (path.getAttribute('clip-path') !== ref) path.setAttribute('clip-path', ref)
}

// Knot drags and text edits change the geometry without an event; lines are
// hidden while nodes are dragged, so their texts measure nothing until then.
// A knot drag keeps a clip of its own for the dragged line (the full run
// would cost a measure of every line per frame) and runs this at its end.
function setupAssocTextHoles() {
  const plugin = mindMap.associativeLine
  if (!plugin || plugin.__zvHolesReady) return
  plugin.__zvHolesReady = true
  const schedule = () => {
    if (plugin.__zvHoleRaf || plugin._knotDragIdx != null) return
    plugin.__zvHoleRaf = requestAnimationFrame(() => {
      plugin.__zvHoleRaf = 0
      try {
        __zvAssocTextHoles(mindMap)
      } catch (_) {
        // holes are cosmetic
      }
    })
  }
  plugin.__zvScheduleHoles = schedule
  for (const name of ['updateTextPos', 'renderText']) {
    const orig = plugin[name]
    plugin['__zvOrig' + name[0].toUpperCase() + name.slice(1)] = orig
    plugin[name] = function (...args) {
      const result = orig.apply(this, args)
      schedule()
      return result
    }
  }
  for (const event of ['node_tree_render_end', 'data_change', 'node_dragend']) mindMap.on(event, schedule)
  schedule()
}

// ---- text editing box ---------------------------------------------------------------

function setupAssocLineTextEditStyle() {
  const plugin = mindMap.associativeLine
  if (!plugin || plugin.__zvTextEditStyleReady) return
  plugin.__zvTextEditStyleReady = true
  const orig = plugin.showEditTextBox
  plugin.__zvOrigShowEditTextBox = orig
  plugin.showEditTextBox = function (...args) {
    const result = orig.apply(this, args)
    try {
      const box = plugin.textEditNode
      const theme = mindMap.themeConfig || {}
      const light = document.body.classList.contains('light')
      const background = parseColor(theme.backgroundColor) ? theme.backgroundColor : light ? '#ffffff' : '#1e1e24'
      let ink = ''
      const active = plugin.activeLine
      if (active) ink = plugin.getStyleConfig(active[3], active[4]).associativeLineTextColor || ''
      if (!ink) ink = (theme.node && theme.node.color) || (light ? '#333333' : '#e6e6eb')
      box.style.backgroundColor = background
      box.style.color = ink
      box.style.caretColor = ink
    } catch (_) {
      // the box keeps the engine's look
    }
    return result
  }
}

// ---- endpoints -------------------------------------------------------------------

function assocSidePoint(node, dir) {
  const { left, top, width: w, height: h } = node
  if (dir === 'left') return { x: left, y: top + h / 2, dir: 'left' }
  if (dir === 'top') return { x: left + w / 2, y: top, dir: 'top' }
  if (dir === 'bottom') return { x: left + w / 2, y: top + h, dir: 'bottom' }
  return { x: left + w, y: top + h / 2, dir: 'right' }
}

// Clockwise from the top-left corner; the index is the stored anchor.
function assocAnchors(node) {
  const { left, top, width: w, height: h } = node
  return [
    { x: left, y: top, dir: '' },
    { x: left + w / 2, y: top, dir: 'top' },
    { x: left + w, y: top, dir: '' },
    { x: left + w, y: top + h / 2, dir: 'right' },
    { x: left + w, y: top + h, dir: '' },
    { x: left + w / 2, y: top + h, dir: 'bottom' },
    { x: left, y: top + h, dir: '' },
    { x: left, y: top + h / 2, dir: 'left' },
  ]
}

function assocDist2(a, b) {
  const dx = a.x - b.x
  const dy = a.y - b.y
  return dx * dx + dy * dy
}

// Ties go to the lower index. A corner's record names the side whose middle
// the reference is nearer to (the horizontal one on a tie).
function assocNearestAnchor(node, ref) {
  const anchors = assocAnchors(node)
  let best = 0
  let bestD = Infinity
  anchors.forEach((a, i) => {
    const d = assocDist2(a, ref)
    if (d < bestD) {
      bestD = d
      best = i
    }
  })
  const a = anchors[best]
  let dir = a.dir
  if (!dir) {
    const horizontal = a.x === node.left ? 7 : 3
    const vertical = a.y === node.top ? 1 : 5
    dir = assocDist2(ref, anchors[horizontal]) <= assocDist2(ref, anchors[vertical]) ? anchors[horizontal].dir : anchors[vertical].dir
  }
  return { x: a.x, y: a.y, dir, anchor: best }
}

function assocSnapshotPoint(p) {
  const out = { x: p.x, y: p.y, dir: p.dir || '' }
  if (Number.isInteger(p.anchor)) out.anchor = p.anchor
  return out
}

function assocSamePoint(a, b) {
  return !!a && !!b && Math.abs(a.x - b.x) < 1e-9 && Math.abs(a.y - b.y) < 1e-9
}

// The side a node's branch grows to: its own layout direction, else the
// first clear step between a node and its parent on the way to the root.
function assocBranchDir(node) {
  if (node && ['left', 'right', 'top', 'bottom'].includes(node.dir)) return node.dir
  let cur = node
  while (cur && cur.parent) {
    const p = cur.parent
    const dx = cur.left + cur.width / 2 - (p.left + p.width / 2)
    const dy = cur.top + cur.height / 2 - (p.top + p.height / 2)
    if (dx < -1) return 'left'
    if (dx > 1) return 'right'
    if (dy > 1) return 'bottom'
    if (dy < -1) return 'top'
    cur = p
  }
  return ''
}

// The engine's sides, then for two nodes in one column the sides their
// branches grow to (both on the outer side, or facing each other in a
// vertical layout), then the sides the user pinned.
function assocBaseEndpoints(node, toNode, saved) {
  const plugin = mindMap.associativeLine
  const engine = plugin && plugin.__zvOrigUpdateAllLinesPos
  let start, end
  try {
    ;[start, end] = engine ? engine.call(plugin, node, toNode, saved) : []
  } catch (_) {
    start = end = null
  }
  start = start ? { x: start.x, y: start.y, dir: start.dir || '' } : assocSidePoint(node, 'right')
  end = end ? { x: end.x, y: end.y, dir: end.dir || '' } : assocSidePoint(toNode, 'right')
  const gap = Math.abs(node.left + node.width / 2 - (toNode.left + toNode.width / 2))
  if (gap <= Math.min(node.width, toNode.width) / 2) {
    let a = assocBranchDir(node)
    let b = assocBranchDir(toNode)
    const horizontal = (d) => d === 'left' || d === 'right'
    const vertical = (d) => d === 'top' || d === 'bottom'
    if (horizontal(a) || horizontal(b)) {
      if (!horizontal(a)) a = b
      if (!horizontal(b)) b = a
      start = assocSidePoint(node, a)
      end = assocSidePoint(toNode, b)
    } else if (vertical(a) || vertical(b)) {
      const sourceHigher = node.top + node.height / 2 <= toNode.top + toNode.height / 2
      start = assocSidePoint(node, sourceHigher ? 'bottom' : 'top')
      end = assocSidePoint(toNode, sourceHigher ? 'top' : 'bottom')
    }
  }
  // only the four sides pin an end
  const rec = saved && typeof saved === 'object' ? saved : null
  const pinned = (e) => (e && typeof e === 'object' && e.user && ['left', 'right', 'top', 'bottom'].includes(e.dir) ? e.dir : '')
  const startSide = pinned(rec && rec.startPoint)
  const endSide = pinned(rec && rec.endPoint)
  if (startSide) start = assocSidePoint(node, startSide)
  if (endSide) end = assocSidePoint(toNode, endSide)
  return { startPoint: start, endPoint: end, startFixed: !!startSide, endFixed: !!endSide }
}

// The stored anchor of each free end (routing and knot editing store the
// one they used), else the base point.
function assocEndpointSeeds(node, toNode, saved, base) {
  const rec = saved && typeof saved === 'object' ? saved : null
  const seed = (which, owner, fixed, basePoint) => {
    const end = rec && rec[which]
    if (fixed || !end || typeof end !== 'object' || end.user) return basePoint
    const anchor = Number.isInteger(end.anchor) ? assocAnchors(owner)[end.anchor] : null
    if (!anchor) return basePoint
    const dir = typeof end.dir === 'string' && end.dir ? end.dir : anchor.dir
    return { x: anchor.x, y: anchor.y, dir, anchor: end.anchor }
  }
  return {
    startPoint: seed('startPoint', node, base.startFixed, base.startPoint),
    endPoint: seed('endPoint', toNode, base.endFixed, base.endPoint),
  }
}

// The line's absolute knots against the given ends; none when the target is
// not (or no longer) in the data.
function assocKnotsFromData(node, toNode, start, end) {
  const index = assocTargetIndex(node, toNode)
  if (index < 0) return []
  const all = node.getData('associativeLineTargetControlOffsets')
  const offsets = Array.isArray(all) ? all[index] : undefined
  return Array.isArray(offsets) ? assocAbsKnots(start, end, offsets) : assocOnCurveKnots(start, end)
}

// Each free end moves to the anchor nearest its knot: the first knot for the
// start, the last for the end.
function assocSnapEndpoints(node, toNode, seeds, fixed, knots) {
  const usable = (knots || []).filter((k) => k && Number.isFinite(k.x) && Number.isFinite(k.y))
  if (!usable.length) return { startPoint: seeds.startPoint, endPoint: seeds.endPoint }
  const f = fixed || {}
  return {
    startPoint: f.start ? seeds.startPoint : assocNearestAnchor(node, usable[0]),
    endPoint: f.end ? seeds.endPoint : assocNearestAnchor(toNode, usable[usable.length - 1]),
  }
}

// The ends for knots the caller holds (a knot dragged, added or removed).
function assocEndpointsForKnots(node, toNode, saved, knots) {
  const base = assocBaseEndpoints(node, toNode, saved)
  const seeds = assocEndpointSeeds(node, toNode, saved, base)
  const ends = assocSnapEndpoints(node, toNode, seeds, { start: base.startFixed, end: base.endFixed }, knots)
  return [ends.startPoint, ends.endPoint]
}

// One pass: knots laid on the seeds choose the anchors, and the engine then
// lays the stored offsets onto the chosen ends. Routing and knot editing store
// the anchor they used, so a line redraws exactly as it was left.
function setupAssocLineEndpoints() {
  const plugin = mindMap.associativeLine
  if (!plugin || plugin.__zvOrigUpdateAllLinesPos) return
  const orig = plugin.updateAllLinesPos
  plugin.__zvOrigUpdateAllLinesPos = orig
  plugin.updateAllLinesPos = function (node, toNode, saved) {
    if (!node || !toNode) return orig.call(this, node, toNode, saved)
    const base = assocBaseEndpoints(node, toNode, saved)
    const seeds = assocEndpointSeeds(node, toNode, saved, base)
    const knots = assocKnotsFromData(node, toNode, seeds.startPoint, seeds.endPoint)
    const ends = assocSnapEndpoints(node, toNode, seeds, { start: base.startFixed, end: base.endFixed }, knots)
    return [ends.startPoint, ends.endPoint]
  }
}
