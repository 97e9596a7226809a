'use strict'
// Summaries and outer frames on the selection, with their menu; the node style
// panel (its frame: state, modes, titles, drag and closing; and its node rows)
// and the font-size steps of the selection.
//
// Provides: structuralActiveNodes, activeGeneralizationMap, addSummary,
// removeActiveSummaries, addOuterFrame, removeActiveOuterFrames,
// activeOuterFrameGroups, addStructuralMenuItems; the panel state (styleNode,
// styleAssoc, styleLineOnly, styleOpenedAt, styleDragPos) with its verbs
// openStyleEditor, openStylePanelFrame, closeStyleEditor, stylePanelOpen,
// renderStylePanel, resetNodeStyle; STYLE_TEXT_COLORS, STYLE_FILL_COLORS,
// nodeStyleTargets, applyNodeStyles, adjustFontSizeFor,
// adjustActiveFontSize, renderStyleSwatches, buildSegRow, setSegOn,
// isBoldNode, nodeEffectiveFillColor, nodeFillOpacity, applyNodeFillOpacity,
// resetNodeFillOpacity, nodeEffectiveFontSize, themeLevelStyle.
//
// The line rows ("连线颜色", "线型", "粗细", "深浅": class `style-line-row`;
// the association rows: class `style-assoc-only`) belong to the line-style
// module, which the panel calls:
//   buildLineRows(assoc)     on every opening, before the first redraw
//   renderLineRows()         at the end of each redraw in node and line mode
//   renderAssocStylePanel()  as the whole redraw in association mode
//   resetAssocLineStyle()    as "恢复默认" in association mode
// Association mode opens through openStylePanelFrame({ assoc: {node, toNode},
// title, subtitle }); its line writes go through applyNodeStyles or one
// SET_NODE_DATA followed by renderStylePanel().
// Calls later: fontSizeKeyHint, kmActionKeysText (21); buildLineRows,
// renderLineRows, renderAssocStylePanel, resetAssocLineStyle (12).

// ---- summaries and frames ----------------------------------------------------------

// The selection without the root and without summary nodes: what the engine
// itself accepts before adding a summary.
function structuralActiveNodes() {
  if (!mindMap) return []
  return mindMap.renderer.activeNodeList.filter((n) => !n.isRoot && !n.isGeneralization)
}

function generalizationList(node) {
  const g = node.getData('generalization')
  return Array.isArray(g) ? g : g ? [g] : []
}

const hasNoRange = (entry) => !entry || !Array.isArray(entry.range) || entry.range.length <= 0

// Holder node → indices of its summary entries that contain a selected node:
// the parent's entries whose range covers the node (or that have none), and
// the node's own summary, which a lone node gets from "添加概要".
function activeGeneralizationMap() {
  const found = new Map()
  const record = (holder, i) => {
    if (!found.has(holder)) found.set(holder, new Set())
    found.get(holder).add(i)
  }
  const indexOf = new Map()
  for (const node of structuralActiveNodes()) {
    generalizationList(node).forEach((g, i) => {
      if (hasNoRange(g)) record(node, i)
    })
    const parent = node.parent
    if (!parent) continue
    const list = generalizationList(parent)
    if (!list.length) continue
    if (!indexOf.has(parent)) indexOf.set(parent, new Map((parent.nodeData.children || []).map((c, i) => [c, i])))
    const index = indexOf.get(parent).get(node.nodeData)
    list.forEach((g, i) => {
      if (hasNoRange(g) || (g.range[0] <= index && index <= g.range[1])) record(parent, i)
    })
  }
  return found
}

function activeOuterFrameGroups() {
  const groups = new Set()
  if (!mindMap) return groups
  for (const node of mindMap.renderer.activeNodeList) {
    const frame = node.getData('outerFrame')
    if (frame && frame.groupId != null) groups.add(frame.groupId)
  }
  return groups
}

function structuralTargetsOrToast() {
  if (structuralActiveNodes().length) return true
  showToast('请先选中节点（多选请按住 Ctrl 点选或框选）')
  return false
}

function addSummary() {
  if (!structuralTargetsOrToast()) return
  commitInlineTextEdit()
  mindMap.execCommand('ADD_GENERALIZATION')
}

function addOuterFrame() {
  if (!structuralTargetsOrToast()) return
  commitInlineTextEdit()
  mindMap.execCommand('ADD_OUTER_FRAME')
  mindMap.render()
}

function removeActiveSummaries() {
  const found = activeGeneralizationMap()
  if (!found.size) {
    showToast('选中的节点不在任何概要范围内')
    return
  }
  commitInlineTextEdit()
  for (const [holder, gone] of found) {
    const keep = generalizationList(holder).filter((_, i) => !gone.has(i))
    mindMap.execCommand('SET_NODE_DATA', holder, { generalization: keep.length ? keep : null })
  }
  mindMap.render()
}

// The whole frame goes, also where only one of its nodes is selected.
function removeActiveOuterFrames() {
  const groups = activeOuterFrameGroups()
  if (!groups.size) {
    showToast('选中的节点不在任何外框内')
    return
  }
  commitInlineTextEdit()
  const stack = [mindMap.renderer.root]
  while (stack.length) {
    const node = stack.pop()
    if (!node) continue
    const frame = node.getData('outerFrame')
    if (frame && groups.has(frame.groupId)) mindMap.execCommand('SET_NODE_DATA', node, { outerFrame: null })
    for (const c of node.children || []) stack.push(c)
  }
  mindMap.render()
}

// The toolbar's "概要 / 外框" menu and the node menu's submenu of that name.
function addStructuralMenuItems(menu) {
  const eligible = structuralActiveNodes().length > 0
  addItem(menu, '添加概要', { check: false, disabled: !eligible, action: addSummary })
  addItem(menu, '删除概要', { check: false, disabled: !activeGeneralizationMap().size, action: removeActiveSummaries })
  addSep(menu)
  addItem(menu, '添加外框', { check: false, disabled: !eligible, action: addOuterFrame })
  addItem(menu, '移除外框', { check: false, disabled: !activeOuterFrameGroups().size, action: removeActiveOuterFrames })
}

// ---- node styles ----------------------------------------------------------------------------

const STYLE_TEXT_COLORS = Object.freeze([null, '#e5484d', '#f5a623', '#f7d154', '#46a758', '#3b82f6', '#8b5cf6', '#9a9aa5', '#ffffff', '#000000'])
const STYLE_FILL_COLORS = Object.freeze([null, '#7c5cff', '#2c2c36', '#fef3c7', '#dcfce7', '#dbeafe', '#fce7f3', '#f3f4f6'])
const NODE_FONT_SIZE_MIN = 8
const NODE_FONT_SIZE_MAX = 72
const NODE_FONT_SIZE_FALLBACK = 14
const STYLE_FALLBACK_BACKGROUND = { r: 30, g: 30, b: 36 }
const STYLE_NODE_KEYS = ['color', 'fillColor', 'fontWeight', 'fontSize', 'lineColor', 'lineWidth', 'lineDasharray']
const STYLE_LINE_KEYS = ['lineColor', 'lineWidth', 'lineDasharray']

// The theme's value for the node's level (root, second, deeper, summary),
// else the theme's general one: what the node shows without its own value.
function themeLevelStyle(node, prop) {
  const cfg = mindMap.themeConfig || {}
  const section = node.isGeneralization
    ? cfg.generalization
    : node.isRoot || node.layerIndex === 0
      ? cfg.root
      : node.layerIndex === 1
        ? cfg.second
        : cfg.node
  return section && section[prop] !== undefined ? section[prop] : cfg[prop]
}

const isBoldWeight = (w) => w === 'bold' || w === 'bolder' || Number(w) >= 600

function isBoldNode(node) {
  return isBoldWeight(node.style.merge('fontWeight'))
}

function nodeEffectiveFontSize(node) {
  const n = parseFloat(node.style.merge('fontSize'))
  return n > 0 ? n : NODE_FONT_SIZE_FALLBACK
}

function nodeEffectiveFillColor(node) {
  try {
    const v = node.style.merge('fillColor')
    if (v) return v
  } catch (_) {
    // a node between renders: its own value, then the theme's
  }
  return node.getData('fillColor') || themeLevelStyle(node, 'fillColor') || 'transparent'
}

// What the slider shows: the node's own alpha times the global percentage.
function nodeFillOpacity(node) {
  const fill = nodeEffectiveFillColor(node)
  if (isClearColor(fill)) return 0
  const c = parseColor(fill)
  return Math.round((c ? c.a : 1) * globalNodeFillOpacity())
}

function themeBackgroundRgb() {
  const c = parseColor((mindMap.themeConfig || {}).backgroundColor)
  return c && c.a > 0 ? c : STYLE_FALLBACK_BACKGROUND
}

function applyNodeFillOpacity(percent) {
  const wanted = Math.min(100, Math.max(0, Number(percent) || 0)) / 100
  const global = globalNodeFillOpacity() / 100
  const alpha = global > 0 ? Math.min(1, wanted / global) : 0
  const a = Math.round(alpha * 10000) / 10000
  const bg = themeBackgroundRgb()
  applyNodeStyles((node) => {
    const fill = nodeEffectiveFillColor(node)
    const c = (!isClearColor(fill) && parseColor(fill)) || bg
    const [r, g, b] = [c.r, c.g, c.b].map(Math.round)
    return { fillColor: a >= 1 ? `rgb(${r}, ${g}, ${b})` : `rgba(${r}, ${g}, ${b}, ${a})` }
  })
}

function resetNodeFillOpacity() {
  applyNodeStyles({ fillColor: undefined })
}

function styleTargetsOf(node) {
  if (!node || !mindMap) return []
  const list = mindMap.renderer.activeNodeList
  return list.includes(node) ? list.slice() : [node]
}

// The panel's node with the rest of the selection when it is part of it.
function nodeStyleTargets() {
  return styleTargetsOf(styleNode)
}

const styleValueChanges = (node, patch) => Object.keys(patch).some((k) => node.getData(k) !== patch[k])

// `patchOf(node)` gives each target's style patch (or null: none), or is the
// patch itself. A patch that changes nothing is not written. One node takes
// the engine's style command, which re-measures it at once. Many nodes get
// their data first and then one render, which measures them together: the
// style command per node would measure each in turn (a layout each) and
// announce a render end per node, which every listener answers. The writes
// run synchronously, so the history's wait folds them into one undo step.
function applyNodeStyles(patchOf, targets = nodeStyleTargets()) {
  const writes = []
  for (const node of targets) {
    const patch = typeof patchOf === 'function' ? patchOf(node) : patchOf
    if (patch && styleValueChanges(node, patch)) writes.push([node, patch])
  }
  if (writes.length === 1) {
    mindMap.execCommand('SET_NODE_STYLES', ...writes[0])
  } else if (writes.length > 1) {
    for (const [node, patch] of writes) mindMap.execCommand('SET_NODE_DATA', node, patch)
    mindMap.render()
  }
  renderStylePanel()
  return writes.length
}

// Each node steps from its own size, so a mixed selection keeps its
// differences; a node the step would not change is left alone.
function adjustFontSizeFor(nodes, delta) {
  if (!nodes || !nodes.length) {
    showToast('请先选中一个节点')
    return
  }
  applyNodeStyles((node) => {
    const cur = Math.round(nodeEffectiveFontSize(node))
    const next = Math.min(NODE_FONT_SIZE_MAX, Math.max(NODE_FONT_SIZE_MIN, cur + delta))
    return next === cur || node.getData('fontSize') === next ? null : { fontSize: next }
  }, nodes)
}

function adjustActiveFontSize(delta) {
  adjustFontSizeFor(mindMap ? mindMap.renderer.activeNodeList.slice() : [], delta)
}

// On when every target is bold. Off again removes the override, or writes
// "normal" where the theme itself is bold (the default root).
function toggleNodeBold() {
  const targets = nodeStyleTargets()
  const allBold = targets.length > 0 && targets.every(isBoldNode)
  applyNodeStyles(
    (node) => (allBold ? { fontWeight: isBoldWeight(themeLevelStyle(node, 'fontWeight')) ? 'normal' : undefined } : { fontWeight: 'bold' }),
    targets,
  )
}

// A picked fill keeps the node's own opacity.
function pickNodeFill(color) {
  applyNodeStyles((node) => {
    if (!color) return { fillColor: undefined }
    const own = parseColor(node.getData('fillColor'))
    return { fillColor: colorWithAlpha(color, own ? own.a : 1) }
  })
}

function resetNodeStyle() {
  if (styleAssoc) {
    resetAssocLineStyle()
    return
  }
  const keys = styleLineOnly ? STYLE_LINE_KEYS : STYLE_NODE_KEYS
  applyNodeStyles(Object.fromEntries(keys.map((k) => [k, undefined])))
}

// ---- panel controls shared with the line rows ---------------------------------------------------

// A press on a control keeps the focus where it is: the redraw that follows
// would otherwise drop it to the page body.
function keepFocusOnPress(el) {
  el.addEventListener('mousedown', (e) => e.preventDefault())
}

// One button per colour (null: the theme's); the one equal to `current` (by
// its RGB part) is on, the default one when there is no current value.
function renderStyleSwatches(box, colors, current, onPick) {
  const key = current ? normColorKey(current) : null
  const buttons = colors.map((c) => {
    const b = document.createElement('button')
    b.type = 'button'
    const on = c === null ? !current : !!current && normColorKey(c) === key
    b.className = 'swatch' + (c === null ? ' default' : '') + (on ? ' on' : '')
    if (c) b.style.background = c
    b.setAttribute('data-tip', c || '默认')
    b.setAttribute('aria-label', c || '默认')
    keepFocusOnPress(b)
    b.addEventListener('click', () => onPick(c))
    return b
  })
  box.replaceChildren(...buttons)
  return buttons
}

// Segment buttons for `options` ({name, value, title}); `htmlOf(option)` gives
// a button's markup (null: its name as text). The buttons carry their option
// as `segOption` for setSegOn.
function buildSegRow(box, options, htmlOf, onPick) {
  const buttons = options.map((opt) => {
    const b = document.createElement('button')
    b.type = 'button'
    b.className = 'seg-btn'
    b.setAttribute('data-tip', opt.title || opt.name)
    const html = htmlOf ? htmlOf(opt) : null
    if (html) b.innerHTML = html
    else b.textContent = opt.name
    b.segOption = opt
    keepFocusOnPress(b)
    b.addEventListener('click', () => onPick(opt.value, opt))
    return b
  })
  box.replaceChildren(...buttons)
  return buttons
}

function setSegOn(btns, pred) {
  for (const b of btns) b.classList.toggle('on', !!pred(b.segOption ? b.segOption.value : undefined, b.segOption))
}

// ---- the panel frame ----------------------------------------------------------------------------------

const STYLE_MASK_GRACE_MS = 300
const STYLE_DRAG_KEEP_PX = 48

let styleNode = null
let styleAssoc = null
let styleLineOnly = false
let styleOpenedAt = 0
let styleDragPos = { x: 0, y: 0 }
let styleDrag = null

function stylePanelOpen() {
  return !!els.styleMask && !els.styleMask.hidden
}

function placeStylePanel() {
  $('stylePanel').style.transform = styleDragPos.x || styleDragPos.y ? `translate(${styleDragPos.x}px, ${styleDragPos.y}px)` : ''
}

// At least 48 px of the panel stay inside the window on every side.
function clampStyleDrag(x, y) {
  const panel = $('stylePanel')
  const w = panel.offsetWidth
  const h = panel.offsetHeight
  const W = window.innerWidth
  const H = window.innerHeight
  const keep = STYLE_DRAG_KEEP_PX * 2
  return {
    x: Math.min((W + w - keep) / 2, Math.max((keep - W - w) / 2, x)),
    y: Math.min((H + h - keep) / 2, Math.max((keep - H - h) / 2, y)),
  }
}

function centreStylePanel() {
  styleDragPos = { x: 0, y: 0 }
  placeStylePanel()
}

// The frame of every mode: state, classes, line rows, titles, centred,
// shown. `node` for node and line mode, `assoc` ({node, toNode}) for an
// association line. False when the panel may not open now.
function openStylePanelFrame({ node = null, assoc = null, lineOnly = false, title, subtitle }) {
  if (!mindMap || settingsPanelOpen()) return false
  commitInlineTextEdit()
  hideNodeNoteTooltip()
  styleNode = assoc ? null : node
  styleAssoc = assoc
  styleLineOnly = !!(lineOnly || assoc)
  const panel = $('stylePanel')
  panel.classList.toggle('line-only', styleLineOnly)
  panel.classList.toggle('assoc-mode', !!assoc)
  buildLineRows(!!assoc)
  $('styleTitle').textContent = title
  els.styleNodeTitle.textContent = subtitle
  hookStylePanelRedraw()
  els.styleMask.hidden = false
  renderStylePanel()
  centreStylePanel()
  styleOpenedAt = Date.now()
  return true
}

function openStyleEditor(node, lineOnly = false) {
  if (!mindMap || settingsPanelOpen()) return
  const target = node || currentActiveNode()
  if (!target) {
    showToast('请先选中一个节点')
    return
  }
  const n = styleTargetsOf(target).length
  const title = lineOnly ? (n > 1 ? `连线样式（${n} 个节点）` : '连线样式') : n > 1 ? `批量节点样式（${n} 个节点）` : '节点样式'
  const subtitle = n > 1 ? '样式修改将应用到全部选中节点' : (lineOnly ? '→ ' : '') + nodeTitleLine(target)
  openStylePanelFrame({ node: target, lineOnly, title, subtitle })
}

function closeStyleEditor() {
  if (els.styleMask) els.styleMask.hidden = true
  styleNode = null
  styleAssoc = null
  styleDrag = null
  document.body.classList.remove('style-dragging')
  els.styleFontSize.blur()
}

// An undo while the panel is open (or a change from elsewhere) shows at once.
function hookStylePanelRedraw() {
  if (mindMap.__zvStylePanelRedraw) return
  mindMap.__zvStylePanelRedraw = true
  mindMap.on('node_tree_render_end', () => {
    if (stylePanelOpen()) renderStylePanel()
  })
}

function fontSizeTip(action, verb) {
  return `${verb}（${kmActionKeysText(action) || '未绑定快捷键'}）`
}

function renderStylePanel() {
  if (!stylePanelOpen()) return
  if (styleAssoc) {
    renderAssocStylePanel()
    return
  }
  const node = styleNode
  if (!nodeInMap(node)) {
    closeStyleEditor()
    return
  }
  const targets = nodeStyleTargets()
  renderStyleSwatches($('styleTextColors'), STYLE_TEXT_COLORS, node.getData('color'), (c) => applyNodeStyles({ color: c || undefined }))
  renderStyleSwatches($('styleFillColors'), STYLE_FILL_COLORS, node.getData('fillColor'), pickNodeFill)
  const opacity = nodeFillOpacity(node)
  els.styleFillOpacity.value = String(opacity)
  els.styleFillOpacityValue.textContent = opacity + '%'
  const field = els.styleFontSize
  if (document.activeElement !== field) {
    const own = Number(node.getData('fontSize'))
    field.value = own > 0 ? String(own) : ''
  }
  const hint = fontSizeKeyHint()
  els.styleFontHint.textContent = hint
  els.styleFontHint.hidden = !hint
  els.styleFontInc.setAttribute('data-tip', fontSizeTip('fontSizeUp', '增大字号'))
  els.styleFontDec.setAttribute('data-tip', fontSizeTip('fontSizeDown', '减小字号'))
  els.styleBold.classList.toggle('on', targets.length > 0 && targets.every(isBoldNode))
  renderLineRows()
}

// ---- wiring ---------------------------------------------------------------------------------------------

function onStyleSizeChange() {
  const field = els.styleFontSize
  const raw = field.value.trim()
  const n = Number(raw)
  if (raw !== '' && Number.isInteger(n) && n >= NODE_FONT_SIZE_MIN && n <= NODE_FONT_SIZE_MAX) {
    field.value = String(n)
    applyNodeStyles({ fontSize: n })
  } else {
    field.value = ''
    applyNodeStyles({ fontSize: undefined })
  }
}

function startStyleDrag(e) {
  if (e.button !== 0 || (e.target instanceof Element && e.target.closest('button'))) return
  e.preventDefault()
  styleDrag = { x: e.clientX, y: e.clientY, from: { ...styleDragPos } }
  document.body.classList.add('style-dragging')
}

function moveStyleDrag(e) {
  if (!styleDrag) return
  styleDragPos = clampStyleDrag(styleDrag.from.x + e.clientX - styleDrag.x, styleDrag.from.y + e.clientY - styleDrag.y)
  placeStylePanel()
}

function endStyleDrag() {
  if (!styleDrag) return
  styleDrag = null
  document.body.classList.remove('style-dragging')
}

;(function wireStylePanel() {
  const mask = els.styleMask
  // The press that follows a double click which opened the panel is no close.
  mask.addEventListener('mousedown', (e) => {
    if (e.target === mask && Date.now() - styleOpenedAt > STYLE_MASK_GRACE_MS) closeStyleEditor()
  })
  const head = $('styleHead')
  head.addEventListener('mousedown', startStyleDrag)
  head.addEventListener('dblclick', (e) => {
    if (!(e.target instanceof Element && e.target.closest('button'))) centreStylePanel()
  })
  window.addEventListener('mousemove', moveStyleDrag)
  window.addEventListener('mouseup', endStyleDrag)
  window.addEventListener('blur', endStyleDrag)
  window.addEventListener('resize', () => {
    if (!stylePanelOpen() || (!styleDragPos.x && !styleDragPos.y)) return
    styleDragPos = clampStyleDrag(styleDragPos.x, styleDragPos.y)
    placeStylePanel()
  })

  const slider = els.styleFillOpacity
  slider.addEventListener('input', () => {
    els.styleFillOpacityValue.textContent = slider.value + '%'
  })
  slider.addEventListener('change', () => applyNodeFillOpacity(Number(slider.value)))
  els.styleFillOpacityReset.addEventListener('click', resetNodeFillOpacity)

  const field = els.styleFontSize
  field.addEventListener('change', onStyleSizeChange)
  keepKeysIn(field, (e) => {
    if (e.key === 'Enter') {
      e.preventDefault()
      field.blur()
    } else if (e.key === 'Escape') {
      e.preventDefault()
      closeStyleEditor()
    }
  })
  els.styleFontDec.addEventListener('click', () => adjustFontSizeFor(nodeStyleTargets(), -1))
  els.styleFontInc.addEventListener('click', () => adjustFontSizeFor(nodeStyleTargets(), 1))
  els.styleBold.addEventListener('click', toggleNodeBold)
  for (const el of [els.styleFontDec, els.styleFontInc, els.styleBold, els.styleFillOpacityReset]) keepFocusOnPress(el)
  $('styleReset').addEventListener('click', resetNodeStyle)
  $('styleDone').addEventListener('click', closeStyleEditor)
  guardEditorSurface('styleMask', closeStyleEditor)
})()
