'use strict'
// Line styles and line interaction: the style panel's line rows (one tree
// line, stored on its child node; one association line, stored on its source
// node), the toolbar's line menu (the map-wide override and the line shape),
// and clicks on lines: a wide invisible band over every tree line, right
// clicks on tree and association lines opening the panel.
//
// Provides: LINE_DASH_OPTIONS, LINE_WIDTH_OPTIONS, ASSOC_WIDTH_OPTIONS,
// LINE_ALPHA_OPTIONS, STYLE_LINE_COLORS, MENU_LINE_COLORS,
// ASSOC_SIDE_OPTIONS, LINE_SHAPE_OPTIONS, LINE_HIT_STROKE, lineSvg,
// lineShapeSvg, buildLineRows, renderLineRows, applyNodeLineStyles,
// nodeLineAlpha, themeLineColor; association mode: openAssocStyleEditor,
// renderAssocStylePanel, assocEffectiveStyle, assocOwnStyle,
// assocLineAlpha, applyAssocLineStyle, resetAssocLineStyle,
// assocPointOverride, applyAssocSidePoint; setupLineHitEditing,
// syncLineHitPaths, scheduleLineHitSync, lineChildAt,
// setupAssocLineStyleEditing, syncAssocLineTags, findAssocPair,
// showLineMenu (the toolbar's btnLine).
// Calls later: showLivePreviewMenu, wrapStep (17), at run time only.

// ---- option tables -----------------------------------------------------------

// A value of undefined is the theme's solid line.
const LINE_DASH_OPTIONS = Object.freeze([
  { name: '实线', value: undefined },
  { name: '虚线', value: '5,5' },
  { name: '点线', value: '1,5' },
  { name: '点划线', value: '10,4,2,4' },
])
const LINE_WIDTH_OPTIONS = Object.freeze([
  { name: '细', value: 1 },
  { name: '中', value: 1.5 },
  { name: '粗', value: 2.5 },
])
// Association lines are 2 px wide in every theme.
const ASSOC_WIDTH_OPTIONS = Object.freeze([
  { name: '细', value: 1 },
  { name: '中', value: 2 },
  { name: '粗', value: 3 },
])
const LINE_ALPHA_OPTIONS = Object.freeze([
  { name: '淡', value: 0.4 },
  { name: '中', value: 0.7 },
  { name: '深', value: 1 },
])
const STYLE_LINE_COLORS = STYLE_TEXT_COLORS
const MENU_LINE_COLORS = Object.freeze([null, '#e5484d', '#f5a623', '#f7d154', '#46a758', '#3b82f6', '#8b5cf6', '#ffffff'])
const ASSOC_SIDE_OPTIONS = Object.freeze([
  { name: '自动', value: '' },
  { name: '左', value: 'left' },
  { name: '上', value: 'top' },
  { name: '右', value: 'right' },
  { name: '下', value: 'bottom' },
])
const LINE_SHAPE_OPTIONS = Object.freeze([
  { name: '跟随主题', value: 'theme', title: '各主题自带：Orbimind 深色为柔和曲线，其余为直角折线' },
  { name: '柔和曲线', value: 'curve', title: '所有主题统一贝塞尔曲线（Orbimind 深色同款）' },
  { name: '直角折线', value: 'straight', title: '所有主题统一圆角折线' },
])

// A tree line is 1.5 px wide: clicks land on a band this wide around it.
const LINE_HIT_STROKE = 14
// A press that moved further than this on either axis was a canvas drag.
const LINE_CLICK_SLOP_PX = 5

const dashKey = (v) => (v === undefined || v === null || v === '' ? 'none' : String(v).trim())

// ---- button drawings -------------------------------------------------------------

function lineSvg(dash, w = 2) {
  const d = dashKey(dash)
  const dashAttr = d === 'none' ? '' : ` stroke-dasharray="${d}"`
  return (
    '<svg class="line-ic" width="30" height="14" viewBox="0 0 30 14" aria-hidden="true">' +
    `<line x1="2" y1="7" x2="28" y2="7" stroke="currentColor" stroke-width="${w}"${dashAttr}/></svg>`
  )
}

const LINE_SHAPE_PATHS = {
  curve: 'M2 10.5C8 10.5 8 3.5 13 3.5s5 7 11 7',
  straight: 'M2 10.5h8a2.5 2.5 0 0 0 2.5-2.5V6a2.5 2.5 0 0 1 2.5-2.5H24',
}

// "theme" draws what the current theme draws by itself.
function lineShapeSvg(shape) {
  const own = (mindMap && themeOwnConfig(mindMap.getTheme())) || ENGINE_DEFAULT_THEME || {}
  const kind = shape === 'curve' || shape === 'straight' ? shape : own.lineStyle === 'curve' ? 'curve' : 'straight'
  return (
    '<svg class="line-ic" width="26" height="14" viewBox="0 0 26 14" aria-hidden="true">' +
    `<path d="${LINE_SHAPE_PATHS[kind]}" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/></svg>`
  )
}

const widthHtml = (opt) => lineSvg(undefined, opt.value) + `<span>${opt.name}</span>`
const alphaHtml = (opt) => `<span class="alpha-line" style="opacity:${opt.value}"></span><span>${opt.name}</span>`

// ---- tree-line rows ---------------------------------------------------------------

const applyNodeLineStyles = applyNodeStyles

function themeLineColor() {
  return (mindMap.themeConfig || {}).lineColor
}

const alphaOf = (color) => {
  const c = parseColor(color)
  return c ? c.a : 1
}

function nodeLineAlpha(node) {
  const own = node.getData('lineColor')
  return own ? alphaOf(own) : 1
}

// Removing a node's dash shows the map's: where that is no solid line,
// solid is written out.
function nodeSolidDash() {
  return dashKey((mindMap.themeConfig || {}).lineDasharray) === 'none' ? undefined : 'none'
}

// The dash and width rows depend on the mode; colour and opacity rows are
// rebuilt with them so that each redraw only marks buttons.
let lineRowButtons = { dash: [], width: [], alpha: [] }

function buildLineRows(assoc) {
  lineRowButtons = {
    dash: buildSegRow($('styleLineDash'), LINE_DASH_OPTIONS, (opt) => lineSvg(opt.value), (v) => {
      if (assoc) applyAssocLineStyle({ associativeLineDasharray: v === undefined ? 'none' : v })
      else applyNodeLineStyles({ lineDasharray: v === undefined ? nodeSolidDash() : v })
    }),
    width: buildSegRow($('styleLineWidth'), assoc ? ASSOC_WIDTH_OPTIONS : LINE_WIDTH_OPTIONS, widthHtml, (v) => {
      if (assoc) applyAssocLineStyle({ associativeLineWidth: v })
      else applyNodeLineStyles({ lineWidth: v })
    }),
    alpha: buildSegRow($('styleLineAlpha'), LINE_ALPHA_OPTIONS, alphaHtml, (a) => {
      if (assoc) applyAssocLineStyle({ associativeLineColor: colorWithAlpha(assocEffectiveStyle().associativeLineColor || mindMap.opt.associativeLineColor, a) })
      else applyNodeLineStyles((node) => ({ lineColor: colorWithAlpha(node.getData('lineColor') || themeLineColor(), a) }))
    }),
  }
  for (const b of [...lineRowButtons.dash, ...lineRowButtons.width, ...lineRowButtons.alpha]) b.setAttribute('aria-label', b.segOption.name)
}

// Node and line mode: the panel's node decides what is on.
function renderLineRows() {
  const node = styleNode
  const cfg = mindMap.themeConfig || {}
  renderStyleSwatches($('styleLineColors'), STYLE_LINE_COLORS, node.getData('lineColor'), (c) =>
    applyNodeLineStyles((n) => ({ lineColor: c ? colorWithAlpha(c, nodeLineAlpha(n)) : undefined })),
  )
  const own = node.getData('lineDasharray')
  const dash = dashKey(own !== undefined ? own : cfg.lineDasharray)
  setSegOn(lineRowButtons.dash, (v) => dashKey(v) === dash)
  const width = Number(node.getData('lineWidth') !== undefined ? node.getData('lineWidth') : cfg.lineWidth)
  setSegOn(lineRowButtons.width, (v) => v === width)
  const alpha = nodeLineAlpha(node)
  setSegOn(lineRowButtons.alpha, (v) => v === alpha)
}

// ---- association mode -------------------------------------------------------------

function openAssocStyleEditor(node, toNode) {
  if (!mindMap || settingsPanelOpen() || !node || !toNode) return
  const plugin = mindMap.associativeLine
  if (plugin && plugin.showTextEdit) plugin.hideEditTextBox()
  openStylePanelFrame({
    assoc: { node, toNode },
    title: '关联线样式',
    subtitle: nodeTitleLine(node, 40) + ' → ' + nodeTitleLine(toNode, 40),
  })
}

// The panel's line with the node instances of the latest render (a full
// rebuild makes new ones); null once the line is gone.
function assocPanelLine() {
  if (!styleAssoc) return null
  const cache = mindMap.renderer.nodeCache || {}
  const node = cache[styleAssoc.node.getData('uid')] || styleAssoc.node
  const toNode = cache[styleAssoc.toNode.getData('uid')] || styleAssoc.toNode
  if (!nodeInMap(node) || !nodeInMap(toNode) || assocTargetIndex(node, toNode) < 0) return null
  return { node, toNode, uid: toNode.getData('uid') }
}

function assocStyleMap(node) {
  const raw = node.getData('associativeLineStyle')
  return raw && typeof raw === 'object' && !Array.isArray(raw) ? raw : {}
}

function assocOwnStyle(line = assocPanelLine()) {
  if (!line) return {}
  const own = assocStyleMap(line.node)[line.uid]
  return own && typeof own === 'object' && !Array.isArray(own) ? own : {}
}

// What the line is drawn with, the theme fallback included.
function assocEffectiveStyle(line = assocPanelLine()) {
  if (!line) return {}
  return mindMap.associativeLine.getStyleConfig(line.node, line.toNode)
}

function assocLineAlpha(line = assocPanelLine()) {
  return alphaOf(assocEffectiveStyle(line).associativeLineColor)
}

function assocPointOverride(line = assocPanelLine()) {
  if (!line) return null
  const points = line.node.getData('associativeLinePoint')
  const rec = Array.isArray(points) ? points[assocTargetIndex(line.node, line.toNode)] : null
  return rec && typeof rec === 'object' ? rec : null
}

const pinnedSide = (end) => (end && typeof end === 'object' && end.user && end.dir) || ''

function renderAssocStylePanel() {
  const line = assocPanelLine()
  if (!line) {
    closeStyleEditor()
    return
  }
  const own = assocOwnStyle(line)
  const eff = assocEffectiveStyle(line)
  const alpha = assocLineAlpha(line)
  renderStyleSwatches($('styleLineColors'), STYLE_LINE_COLORS, own.associativeLineColor, (c) =>
    applyAssocLineStyle({ associativeLineColor: c ? colorWithAlpha(c, assocLineAlpha()) : undefined }),
  )
  const cur = eff.associativeLineDasharray === undefined || eff.associativeLineDasharray === null ? '' : String(eff.associativeLineDasharray).trim()
  setSegOn(lineRowButtons.dash, (v) =>
    v === undefined ? cur === 'none' || cur === '' || cur === '0' : cur === v || (v === '5,5' && cur === '6,4'),
  )
  const width = Number(eff.associativeLineWidth)
  setSegOn(lineRowButtons.width, (v) => v === width)
  setSegOn(lineRowButtons.alpha, (v) => v === alpha)
  const rec = assocPointOverride(line) || {}
  setSegOn(assocSideButtons.startPoint, (v) => v === pinnedSide(rec.startPoint))
  setSegOn(assocSideButtons.endPoint, (v) => v === pinnedSide(rec.endPoint))
}

// The source node's style map with the line's entry replaced (null: removed);
// undefined once the map is empty.
function assocStyleMapWith(line, entry) {
  const map = Object.assign({}, assocStyleMap(line.node))
  if (entry && Object.keys(entry).length) map[line.uid] = entry
  else delete map[line.uid]
  return Object.keys(map).length ? map : undefined
}

function applyAssocLineStyle(patch) {
  const line = assocPanelLine()
  if (!line) return
  const next = Object.assign({}, assocOwnStyle(line))
  let changed = false
  for (const [k, v] of Object.entries(patch)) {
    if (v === undefined) {
      if (k in next) {
        delete next[k]
        changed = true
      }
    } else if (next[k] !== v) {
      next[k] = v
      changed = true
    }
  }
  if (!changed) return
  mindMap.execCommand('SET_NODE_DATA', line.node, { associativeLineStyle: assocStyleMapWith(line, next) })
  renderStylePanel()
}

// The line's colour, dash and width go; its pinned sides stay.
function resetAssocLineStyle() {
  const line = assocPanelLine()
  if (!line || !(line.uid in assocStyleMap(line.node))) return
  mindMap.execCommand('SET_NODE_DATA', line.node, { associativeLineStyle: assocStyleMapWith(line, null) })
  renderStylePanel()
}

// which: "startPoint" or "endPoint"; dir "" frees that end.
function applyAssocSidePoint(which, dir) {
  const line = assocPanelLine()
  if (!line) return
  pinAssocLineSide(line.node, line.toNode, which, dir)
  renderStylePanel()
}

function rerouteAssocPanelLine() {
  const line = assocPanelLine()
  if (!line) return
  rerouteAssocLine(line.node, line.toNode)
  showToast('已重布浅弧线')
  renderStylePanel()
}

const assocSideButtons = {
  startPoint: buildSegRow($('styleAssocStart'), ASSOC_SIDE_OPTIONS, null, (v) => applyAssocSidePoint('startPoint', v)),
  endPoint: buildSegRow($('styleAssocEnd'), ASSOC_SIDE_OPTIONS, null, (v) => applyAssocSidePoint('endPoint', v)),
}
keepFocusOnPress($('styleReroute'))
$('styleReroute').addEventListener('click', rerouteAssocPanelLine)

// ---- tree-line hit bands ---------------------------------------------------------------

let lineClickToastShown = false
let assocClickToastShown = false

// `fn` once in the next animation frame, however often this is called.
function onceNextFrame(fn) {
  let queued = false
  return () => {
    if (queued) return
    queued = true
    requestAnimationFrame(() => {
      queued = false
      fn()
    })
  }
}

const scheduleLineHitSync = onceNextFrame(() => syncLineHitPaths())

function makeLineHitBand() {
  const band = document.createElementNS(SVG_NS, 'path')
  band.setAttribute('class', 'zv-line-hit')
  band.setAttribute('fill', 'none')
  band.setAttribute('stroke', 'transparent')
  band.setAttribute('stroke-width', String(LINE_HIT_STROKE))
  band.setAttribute('stroke-linecap', 'round')
  band.setAttribute('pointer-events', 'stroke')
  return band
}

// Each drawn tree line gets a band just under it (the visible line keeps its
// own hover), tagged with the line's child node. The layout draws a node's
// lines in child order; extra trunk pieces have no child.
function syncLineHitPaths() {
  if (!mindMap || !mindMap.lineDraw) return
  const group = mindMap.lineDraw.node
  for (const band of group.querySelectorAll('.zv-line-hit')) {
    if (!band.__zvLineSource || !band.__zvLineSource.isConnected) band.remove()
  }
  const stack = [mindMap.renderer.root]
  while (stack.length) {
    const node = stack.pop()
    if (!node) continue
    const children = node.children || []
    const lines = node._lines || []
    for (let i = 0; i < Math.min(lines.length, children.length); i++) {
      const el = lines[i] && lines[i].node
      if (!el || !el.isConnected) continue
      const child = children[i]
      el.__zvLineChild = child
      el.classList.add('zv-line')
      let band = el.__zvLineHit
      if (!band || !band.isConnected || band.__zvLineSource !== el) {
        band = makeLineHitBand()
        band.__zvLineSource = el
        el.__zvLineHit = band
      }
      if (band.nextSibling !== el) el.parentNode.insertBefore(band, el)
      band.__zvLineChild = child
      const d = el.getAttribute('d') || ''
      if (band.getAttribute('d') !== d) band.setAttribute('d', d)
    }
    for (const c of children) stack.push(c)
  }
}

function lineChildAt(target) {
  const el = target instanceof Element ? target.closest('.zv-line-hit, .zv-line') : null
  const child = el && el.__zvLineChild
  return child && !child.isRoot && !child.isGeneralization ? child : null
}

function selectOnlyNode(node) {
  const r = mindMap.renderer
  r.clearActiveNodeList()
  r.addNodeToActiveList(node)
  r.emitNodeActiveEvent(node)
}

const movedPast = (press, e) => !press || Math.abs(e.clientX - press.x) > LINE_CLICK_SLOP_PX || Math.abs(e.clientY - press.y) > LINE_CLICK_SLOP_PX

function setupLineHitEditing() {
  if (!mindMap || mindMap.__zvLineHitEditing) return
  mindMap.__zvLineHitEditing = true
  const group = mindMap.lineDraw.node
  const presses = { 0: null, 2: null }
  group.addEventListener('mousedown', (e) => {
    if (e.button === 0 || e.button === 2) presses[e.button] = { x: e.clientX, y: e.clientY }
  })
  group.addEventListener('click', (e) => {
    if (e.button !== 0 || movedPast(presses[0], e)) return
    const child = lineChildAt(e.target)
    if (!child) return
    e.stopPropagation()
    selectOnlyNode(child)
    if (!lineClickToastShown) {
      lineClickToastShown = true
      showToast('右键这条连线可修改样式')
    }
  })
  group.addEventListener('contextmenu', (e) => {
    if (movedPast(presses[2], e)) return
    const child = lineChildAt(e.target)
    if (!child) return
    e.preventDefault()
    e.stopPropagation()
    selectOnlyNode(child)
    if (!settingsPanelOpen()) openStyleEditor(child, true)
  })
  mindMap.on('node_tree_render_end', scheduleLineHitSync)
  syncLineHitPaths()
}

// ---- association-line right clicks ------------------------------------------------------

const scheduleAssocTagSync = onceNextFrame(() => syncAssocLineTags())

// The visible path, the hit path and the text group of every line carry
// their pair.
function syncAssocLineTags() {
  const plugin = mindMap && mindMap.associativeLine
  if (!plugin) return
  for (const entry of plugin.lineList || []) {
    const [path, clickPath, text, node, toNode] = entry
    const pair = { node, toNode }
    for (const part of [path, clickPath, text]) if (part && part.node) part.node.__zvAssocPair = pair
  }
}

function findAssocPair(element) {
  for (let el = element; el && el instanceof Element; el = el.parentNode) {
    if (el.__zvAssocPair) return el.__zvAssocPair
    if (el === mindMap.svg.node) break
  }
  return null
}

function onAssocContextMenu(e) {
  const pair = findAssocPair(e.target)
  if (!pair) return
  e.preventDefault()
  e.stopPropagation()
  openAssocStyleEditor(pair.node, pair.toNode)
}

function setupAssocLineStyleEditing() {
  if (!mindMap || mindMap.__zvAssocLineStyleEditing) return
  mindMap.__zvAssocLineStyleEditing = true
  // Lines of the selection sit in the foreground, texts and knot handles in
  // the overlay.
  for (const layer of [mindMap.associativeLineDraw.node, mindMap.__zvAssocForeground, mindMap.__zvAssocOverlay]) {
    if (layer) layer.addEventListener('contextmenu', onAssocContextMenu)
  }
  mindMap.on('associative_line_click', () => {
    scheduleAssocTagSync()
    if (assocClickToastShown) return
    assocClickToastShown = true
    showToast('右键这条关联线可修改样式')
  })
  mindMap.on('node_tree_render_end', scheduleAssocTagSync)
  mindMap.on('data_change', scheduleAssocTagSync)
  syncAssocLineTags()
}

// ---- toolbar line menu ----------------------------------------------------------------

// One row of menu buttons; each `choice` is {html, tip, apply, on}.
function addMenuButtonRow(menu, choices, all) {
  const row = document.createElement('div')
  row.className = 'mrow'
  for (const choice of choices) {
    const b = document.createElement('button')
    b.type = 'button'
    b.className = 'mrow-btn'
    b.innerHTML = choice.html
    b.setAttribute('data-tip', choice.tip)
    b.setAttribute('aria-label', choice.tip)
    b.addEventListener('click', (e) => {
      e.stopPropagation()
      choice.apply()
      markLineMenu(all)
    })
    b.lineChoice = choice
    all.push(b)
    row.appendChild(b)
  }
  menu.appendChild(row)
}

function markLineMenu(buttons) {
  for (const b of buttons) b.classList.toggle('active', !!b.lineChoice.on())
}

// What the map draws its tree lines with, overrides included.
function effectiveLineStyle() {
  const cfg = (mindMap && mindMap.themeConfig) || {}
  return { dash: dashKey(cfg.lineDasharray), width: Number(cfg.lineWidth), color: cfg.lineColor, alpha: alphaOf(cfg.lineColor) }
}

function lineMenuButtons(menu, all) {
  const eff = effectiveLineStyle
  addLabel(menu, '连线 · ↑↓ 实时预览')
  addMenuButtonRow(menu, LINE_DASH_OPTIONS.map((o) => ({
    html: lineSvg(o.value),
    tip: o.name,
    apply: () => setLineOverrides({ lineDasharray: o.value }),
    on: () => eff().dash === dashKey(o.value),
  })), all)
  addLabel(menu, '粗细')
  addMenuButtonRow(menu, LINE_WIDTH_OPTIONS.map((o) => ({
    html: widthHtml(o),
    tip: `${o.name} ${o.value}px`,
    apply: () => setLineOverrides({ lineWidth: o.value }),
    on: () => eff().width === o.value,
  })), all)
  addLabel(menu, '颜色 / 深浅')
  addMenuButtonRow(menu, MENU_LINE_COLORS.map((c) => ({
    html: c ? `<span class="msw" style="background:${c}"></span>` : '<span class="msw default"></span>',
    tip: c || '默认',
    apply: () => setLineOverrides({ lineColor: c ? colorWithAlpha(c, eff().alpha) : undefined }),
    on: () => (c ? !!eff().color && normColorKey(c) === normColorKey(eff().color) : getLineOverrides().lineColor === undefined),
  })), all)
  addMenuButtonRow(menu, LINE_ALPHA_OPTIONS.map((o) => ({
    html: alphaHtml(o),
    tip: `${o.name} ${Math.round(o.value * 100)}%`,
    apply: () => setLineOverrides({ lineColor: colorWithAlpha(eff().color, o.value) }),
    on: () => eff().alpha === o.value,
  })), all)
  addLabel(menu, '形状（全局）')
  addMenuButtonRow(menu, LINE_SHAPE_OPTIONS.map((o) => ({
    html: lineShapeSvg(o.value) + `<span>${o.name}</span>`,
    tip: o.title,
    apply: () => setLineShape(o.value),
    on: () => currentLineShape() === o.value,
  })), all)
  addSep(menu)
  addItem(menu, '恢复默认连线', {
    action: () => {
      clearLineOverrides()
      setLineShape('theme')
    },
  })
}

// Escape brings back the overrides and the shape of the opening.
function showLineMenu(anchor) {
  if (!mindMap) return
  const atOpening = getLineOverrides()
  const shapeAtOpening = currentLineShape()
  const buttons = []
  let index = -1
  showLivePreviewMenu(anchor, (menu) => {
    lineMenuButtons(menu, buttons)
    markLineMenu(buttons)
  }, {
    step(dir) {
      index = wrapStep(index, dir, buttons.length)
      const b = buttons[index]
      b.lineChoice.apply()
      for (const other of buttons) other.classList.toggle('active', other === b)
      b.scrollIntoView({ block: 'nearest' })
    },
    restore() {
      setLineOverrides(atOpening)
      setLineShape(shapeAtOpening)
    },
  })
}

$('btnLine').addEventListener('click', () => showLineMenu($('btnLine')))
