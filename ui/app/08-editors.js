'use strict'
// Node editors: the long text box, the note editor, the hyperlink editor and
// the marker picker, each a modal dialog on one node whose every change is one
// engine command; the note tooltip; the editor's own face markers and the
// FreeMind marker mapping; and the key guard of the modal editing surfaces.
//
// Provides: currentActiveNode, nodePlainText, nodeTitleLine, nodeInMap,
// settingsPanelOpen, commitInlineTextEdit, isComposingKey, guardEditorSurface,
// openLongTextEditor, closeLongTextEditor, openNoteEditor, closeNoteEditor,
// openLinkEditor, closeLinkEditor, normalizeLinkInput, openIconPicker,
// closeIconPicker, renderIconPicker, toggleNodeIcon, nodeIconGroups,
// ORBIMIND_ICON_LIST, freemindIconToSmm, smmIconToFreemind,
// setupNodeNoteHover, showNodeNoteTooltip, hideNodeNoteTooltip.
// Calls later: kmEffective (21), the keys that undo and redo.

// ---- shared by the editors and the style panel ---------------------------------

// The node the user works on: the last one selected.
function currentActiveNode() {
  const list = mindMap ? mindMap.renderer.activeNodeList : null
  return list && list.length ? list[list.length - 1] : null
}

function nodePlainText(node) {
  return plainOfHtml(node.getData('text'))
}

// The first line of a node's text as the dialogs' subtitles show it.
function nodeTitleLine(node, max = 80, empty = '（空节点）') {
  const line = nodePlainText(node).split('\n')[0].trim()
  return line ? Array.from(line).slice(0, max).join('') : empty
}

// Whether a node instance is still part of the map: an undo or a deletion
// while a dialog is open can take it away.
function nodeInMap(node) {
  if (!node || !mindMap) return false
  let n = node.isGeneralization ? node.generalizationBelongNode : node
  while (n && !n.isRoot) {
    const p = n.parent
    if (!p || !p.nodeData || !(p.nodeData.children || []).includes(n.nodeData)) return false
    n = p
  }
  return !!n && n.nodeData === mindMap.renderer.renderTree
}

function settingsPanelOpen() {
  const mask = $('settingsMask')
  return !!mask && !mask.hidden
}

// Ends an inline text edit, which commits its text.
function commitInlineTextEdit() {
  const edit = mindMap && mindMap.renderer.textEdit
  if (edit && edit.isShowTextEdit()) edit.hideEditTextBox()
}

// WebKit ends a composition before the keydown of the Enter that ends it
// and reports that key with code 229.
function isComposingKey(e) {
  return e.isComposing || e.keyCode === 229
}

// Keys typed in a dialog's own field stay there: no page shortcut sees them.
function keepKeysIn(el, onKey) {
  el.addEventListener('keydown', (e) => {
    e.stopPropagation()
    if (!isComposingKey(e)) onKey(e)
  })
}

// ---- the key guard of the editing surfaces --------------------------------------

// While an editor or the style panel is open, a redraw inside it can leave the
// focus on the page body, where the engine would take Delete, Tab or Enter for
// the map. Only undo and redo reach the map then; Escape closes the surface.
const editorSurfaces = []

// `close()` closes the surface whose mask has the id `maskId`; `field`, the
// editor's text field, takes what is typed before it has the focus.
function guardEditorSurface(maskId, close, field = null) {
  const mask = $(maskId)
  if (mask) editorSurfaces.push({ mask, close, field })
}

function openEditorSurface() {
  return editorSurfaces.find((s) => !s.mask.hidden) || null
}

const HISTORY_KEYS = { BACK: ['undo', 'Control+z'], FORWARD: ['redo', 'Control+y'] }

function historyCommandOf(e) {
  for (const [command, [action, fallback]] of Object.entries(HISTORY_KEYS)) {
    const keys = kmEffective(action)
    if (keys && String(keys).split('|').some((k) => mindMap.keyCommand.checkKey(e, k))) return command
  }
  return null
}

function onEditorSurfaceKey(e) {
  const surface = mindMap && openEditorSurface()
  if (!surface || isComposingKey(e)) return
  const t = e.target
  const inside = t instanceof Node && surface.mask.contains(t)
  // the fields handle their own keys
  if (inside && t instanceof Element && t.closest('input, textarea, select')) return
  e.stopImmediatePropagation()
  if (e.key === 'Escape') {
    e.preventDefault()
    surface.close()
    return
  }
  const command = historyCommandOf(e)
  if (command) {
    e.preventDefault()
    mindMap.execCommand(command)
    return
  }
  // Keys outside the dialog act on nothing; Tab brings the focus into it.
  // An editor's field takes the focus a frame after opening: what is typed
  // before goes into the field (the text input follows the focus), not lost.
  if (!inside) {
    if (surface.field && e.key !== 'Tab') {
      surface.field.focus()
      return
    }
    e.preventDefault()
    if (e.key === 'Tab') {
      const first = surface.field || surface.mask.querySelector('input, textarea, button:not([hidden]):not(:disabled)')
      if (first) first.focus()
    }
  }
}
window.addEventListener('keydown', onEditorSurfaceKey, true)

// ---- opening and closing -------------------------------------------------------------

// The node an editor opens on, or null (with the toast when none is selected).
function editorTarget(node, orRoot) {
  if (!mindMap || settingsPanelOpen()) return null
  const target = node || currentActiveNode() || (orRoot ? mindMap.renderer.root : null)
  if (!target) {
    showToast('请先选中一个节点')
    return null
  }
  commitInlineTextEdit()
  return target
}

function showEditorMask(mask, titleEl, node, focus) {
  titleEl.textContent = nodeTitleLine(node)
  mask.hidden = false
  // a field that took keys already keeps its caret
  requestAnimationFrame(() => {
    if (!mask.hidden && !mask.contains(document.activeElement)) focus()
  })
}

function hideEditorMask(mask, input) {
  mask.hidden = true
  if (input) input.blur()
}

// A press on the mask outside the panel closes the dialog without saving.
function closeOnMaskPress(mask, close) {
  mask.addEventListener('mousedown', (e) => {
    if (e.target === mask) close()
  })
}

// ---- long text -------------------------------------------------------------------------

let longTextNode = null

function openLongTextEditor(node) {
  const target = editorTarget(node, true)
  if (!target) return
  longTextNode = target
  const area = els.longTextArea
  area.value = nodePlainText(target)
  showEditorMask(els.longTextMask, els.ltNodeTitle, target, () => {
    area.focus()
    area.setSelectionRange(area.value.length, area.value.length)
    area.scrollTop = area.scrollHeight
  })
}

function closeLongTextEditor(save) {
  const node = longTextNode
  longTextNode = null
  hideEditorMask(els.longTextMask, els.longTextArea)
  if (!save || !nodeInMap(node)) return
  const value = els.longTextArea.value.replace(/\r\n?/g, '\n')
  // an unchanged text keeps its inline formatting
  if (value === nodePlainText(node)) return
  mindMap.execCommand('SET_NODE_TEXT', node, linesToRichText(value), true)
  showToast('节点文本已更新')
}

// ---- note ----------------------------------------------------------------------------------

let noteNode = null

function openNoteEditor(node) {
  const target = editorTarget(node, false)
  if (!target) return
  noteNode = target
  const area = els.noteArea
  area.value = plainOfHtml(target.getData('note'))
  showEditorMask(els.noteMask, els.noteNodeTitle, target, () => {
    area.focus()
    area.setSelectionRange(area.value.length, area.value.length)
  })
}

function closeNoteEditor(save) {
  const node = noteNode
  noteNode = null
  hideEditorMask(els.noteMask, els.noteArea)
  if (!save || !nodeInMap(node)) return
  let value = els.noteArea.value.replace(/\r\n?/g, '\n')
  if (!value.trim()) value = ''
  if (value === plainOfHtml(node.getData('note'))) return
  mindMap.execCommand('SET_NODE_NOTE', node, value ? escapeHtml(value) : '')
  showToast(value ? '备注已保存' : '备注已清除')
}

// ---- hyperlink -------------------------------------------------------------------------------

let linkNode = null

// Web addresses with a scheme, drive and network paths and anything that is
// not a bare domain stay as typed; a bare domain gets "https://".
function normalizeLinkInput(raw) {
  const s = String(raw == null ? '' : raw).trim()
  if (!s) return ''
  if (/^(?:https?|file|mailto|ftp):/i.test(s) || /^[a-z]:[\\/]/i.test(s) || /^(?:\\\\|\/\/)/.test(s)) return s
  if (/^[a-z0-9.-]+\.[a-z]{2,}(?:[/?#]\S*)?$/i.test(s)) return 'https://' + s
  return s
}

function openLinkEditor(node) {
  const target = editorTarget(node, false)
  if (!target) return
  linkNode = target
  const input = els.linkInput
  input.value = target.getData('hyperlink') || ''
  els.linkRemove.hidden = !input.value
  showEditorMask(els.linkMask, els.linkNodeTitle, target, () => {
    input.focus()
    input.select()
  })
}

function closeLinkEditor(save) {
  const node = linkNode
  linkNode = null
  hideEditorMask(els.linkMask, els.linkInput)
  if (!save || !nodeInMap(node)) return
  const value = normalizeLinkInput(els.linkInput.value)
  if (value === (node.getData('hyperlink') || '')) return
  mindMap.execCommand('SET_NODE_HYPERLINK', node, value, value)
  showToast(value ? '超链接已保存' : '超链接已移除')
}

// ---- face markers --------------------------------------------------------------------------------

// Every face is one yellow disc with its features in ink. Drawn without ids
// or definitions: each node holds its own copy of the markup, and an id
// would repeat in the document and in every export.
const FACE_INK = '#604713'
const FACE_RED = '#e0584b'
const FACE_BLUE = '#4aa3e8'
const FACE_BLUSH = '#f29a8f'
const FACE_LINE = `fill="none" stroke="${FACE_INK}" stroke-width="4.5" stroke-linecap="round" stroke-linejoin="round"`
const FACE_EYES = `<circle cx="22" cy="25" r="3" fill="${FACE_INK}"/><circle cx="42" cy="25" r="3" fill="${FACE_INK}"/>`
const FACE_SMILE = `<path d="M20 38q12 11 24 0" ${FACE_LINE}/>`
const FACE_FROWN = `<path d="M22 45q10-8 20 0" ${FACE_LINE}/>`

function faceSvg(features, fill = '#ffd45a') {
  return (
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">' +
    `<circle cx="32" cy="32" r="28" fill="${fill}" stroke="#e6a62e" stroke-width="2"/>` +
    features +
    '</svg>'
  )
}

const FACES = [
  ['smile', '微笑', FACE_EYES + FACE_SMILE],
  [
    'laugh',
    '大笑',
    `<path d="M16 27q6-7 12 0M36 27q6-7 12 0" ${FACE_LINE}/>` +
      `<path d="M16 35h32q-1 17-16 17t-16-17z" fill="${FACE_INK}"/>` +
      `<path d="M23 47q9-6 18 0q-4 5-9 5t-9-5z" fill="${FACE_RED}"/>`,
  ],
  [
    'grin',
    '呲牙',
    FACE_EYES +
      `<rect x="16" y="35" width="32" height="14" rx="6" fill="#fff" stroke="${FACE_INK}" stroke-width="3"/>` +
      `<path d="M17 42h30M24.5 36v12M32 36v12M39.5 36v12" fill="none" stroke="${FACE_INK}" stroke-width="2"/>`,
  ],
  [
    'silly',
    '调皮',
    `<circle cx="22" cy="25" r="3" fill="${FACE_INK}"/><path d="M37 25q5-5 10 0" ${FACE_LINE}/>` +
      `<path d="M27 41v5a5 5 0 0 0 10 0v-5z" fill="${FACE_RED}" stroke="${FACE_INK}" stroke-width="2.5" stroke-linejoin="round"/>` +
      `<path d="M19 39q13 6 26 0" ${FACE_LINE}/>`,
  ],
  ['wink', '眨眼', `<circle cx="22" cy="25" r="3" fill="${FACE_INK}"/><path d="M36 26q6 4 12 0" ${FACE_LINE}/>` + FACE_SMILE],
  [
    'heart_eyes',
    '色',
    `<path d="M22 32c-6-4-9-7-9-10.5a4.5 4.5 0 0 1 9-2a4.5 4.5 0 0 1 9 2c0 3.5-3 6.5-9 10.5zM42 32c-6-4-9-7-9-10.5a4.5 4.5 0 0 1 9-2a4.5 4.5 0 0 1 9 2c0 3.5-3 6.5-9 10.5z" fill="${FACE_RED}"/>` +
      `<path d="M19 39h26q-2 12-13 12t-13-12z" fill="${FACE_INK}"/>`,
  ],
  [
    'kiss',
    '亲亲',
    `<path d="M16 26q6-5 12 0M36 26q6-5 12 0" ${FACE_LINE}/>` +
      `<path d="M29 37q6 0 6 3.5t-4 3.5q4 0 4 3.5t-6 3.5" ${FACE_LINE}/>` +
      `<path d="M48 46c-4-2.8-6-5-6-7.2a3 3 0 0 1 6-1.4a3 3 0 0 1 6 1.4c0 2.2-2 4.4-6 7.2z" fill="${FACE_RED}"/>`,
  ],
  [
    'shy',
    '害羞',
    FACE_EYES +
      `<ellipse cx="15" cy="35" rx="6" ry="3.5" fill="${FACE_BLUSH}"/><ellipse cx="49" cy="35" rx="6" ry="3.5" fill="${FACE_BLUSH}"/>` +
      `<path d="M25 40q7 6 14 0" ${FACE_LINE}/>`,
  ],
  [
    'tear',
    '流泪',
    FACE_EYES + FACE_FROWN + `<path d="M21 30q-5 7-5 10a5 5 0 0 0 10 0q0-3-5-10z" fill="${FACE_BLUE}"/>`,
  ],
  [
    'cry',
    '大哭',
    `<path d="M15 27h10v25q-5 3-10-1zM39 27h10v24q-5 4-10 1z" fill="${FACE_BLUE}"/>` +
      `<path d="M15 24q5 4 10 0M39 24q5 4 10 0" ${FACE_LINE}/>` +
      `<path d="M24 47q8-11 16 0z" fill="${FACE_INK}" stroke="${FACE_INK}" stroke-width="3" stroke-linejoin="round"/>`,
  ],
  [
    'pout',
    '委屈',
    `<path d="M14 18l9-4M50 18l-9-4" ${FACE_LINE}/>` +
      `<circle cx="22" cy="27" r="6" fill="${FACE_INK}"/><circle cx="42" cy="27" r="6" fill="${FACE_INK}"/>` +
      `<circle cx="24" cy="25" r="2.2" fill="#fff"/><circle cx="44" cy="25" r="2.2" fill="#fff"/>` +
      `<path d="M26 45q6-5 12 0" ${FACE_LINE}/>`,
  ],
  [
    'angry',
    '生气',
    `<path d="M14 17l12 5M50 17l-12 5" ${FACE_LINE}/>` + FACE_EYES + FACE_FROWN,
    '#f6bd49',
  ],
  ['surprised', '惊讶', FACE_EYES + `<ellipse cx="32" cy="43" rx="6" ry="8" fill="${FACE_INK}"/>`],
  [
    'fearful',
    '恐惧',
    `<path d="M16 17q6-5 12 0M36 17q6-5 12 0" ${FACE_LINE}/>` +
      FACE_EYES +
      `<path d="M19 45q3-4 6.5 0t6.5 0t6.5 0t6.5 0" ${FACE_LINE}/>`,
  ],
  [
    'sleepy',
    '睡觉',
    `<path d="M16 26q6 5 12 0M36 26q6 5 12 0" ${FACE_LINE}/>` +
      `<ellipse cx="32" cy="43" rx="4" ry="3" fill="${FACE_INK}"/>` +
      `<path d="M41 6h8l-8 9h8M52 15h5l-5 6h5" fill="none" stroke="${FACE_INK}" stroke-width="2.6" stroke-linecap="round" stroke-linejoin="round"/>`,
  ],
  [
    'mask',
    '口罩',
    FACE_EYES +
      `<path d="M13 34L5 30M51 34l8-4M13 46l-6 3M51 46l6 3" fill="none" stroke="#8d98a5" stroke-width="2"/>` +
      `<path d="M13 34q19-5 38 0l-2 12q-17 9-34 0z" fill="#fff" stroke="#8d98a5" stroke-width="2" stroke-linejoin="round"/>` +
      `<path d="M19 39.5h26M20 44h24" fill="none" stroke="#b5bfc9" stroke-width="2" stroke-linecap="round"/>`,
  ],
  [
    'cool',
    '墨镜',
    `<path d="M11 21h18q0 12-9 12t-9-12zM35 21h18q0 12-9 12t-9-12z" fill="${FACE_INK}"/>` +
      `<path d="M28 23h8M8 20h48" fill="none" stroke="${FACE_INK}" stroke-width="3" stroke-linecap="round"/>` +
      `<path d="M22 41q10 8 20 0" ${FACE_LINE}/>`,
  ],
  [
    'thinking',
    '思考',
    `<path d="M16 19l10-2" ${FACE_LINE}/>` +
      FACE_EYES +
      `<path d="M27 42h11" ${FACE_LINE}/>` +
      `<path d="M31 47l6-9a2.6 2.6 0 0 1 4.4 2.8l-3.4 6.2h4a3.5 3.5 0 0 1 0 7h-9a6 6 0 0 1-2-7z" fill="#f3b43c" stroke="${FACE_INK}" stroke-width="2.5" stroke-linejoin="round"/>`,
  ],
  [
    'confused',
    '疑问',
    FACE_EYES +
      `<path d="M23 45q9-5 18-1" ${FACE_LINE}/>` +
      `<path d="M45 9a5.5 5.5 0 1 1 8 5q-3 2-3 5" fill="none" stroke="${FACE_INK}" stroke-width="3.5" stroke-linecap="round"/>` +
      `<circle cx="50" cy="24.5" r="2.2" fill="${FACE_INK}"/>`,
  ],
  [
    'speechless',
    '无语',
    `<path d="M24 7v9M32 6v10M40 7v9" fill="none" stroke="${FACE_INK}" stroke-width="3" stroke-linecap="round"/>` +
      `<path d="M17 26h9M38 26h9" ${FACE_LINE}/>` +
      `<path d="M23 43h18" ${FACE_LINE}/>`,
  ],
  [
    'embarrassed',
    '尴尬',
    FACE_EYES +
      `<path d="M21 42q5.5 4 11 0t11 0" ${FACE_LINE}/>` +
      `<path d="M50 9q-5 7-5 10a5 5 0 0 0 10 0q0-3-5-10z" fill="${FACE_BLUE}" stroke="#2f7fc0" stroke-width="1.5"/>`,
  ],
  [
    'sick',
    '生病',
    `<path d="M16 26q6 4 12 0M36 26q6 4 12 0" ${FACE_LINE}/>` +
      `<path d="M22 44q6-4 12-1" ${FACE_LINE}/>` +
      `<path d="M33 43l19 10" fill="none" stroke="#7d8793" stroke-width="8" stroke-linecap="round"/>` +
      `<path d="M33 43l19 10" fill="none" stroke="#fff" stroke-width="5" stroke-linecap="round"/>` +
      `<circle cx="32" cy="42.5" r="4.5" fill="${FACE_RED}" stroke="#7d8793" stroke-width="1.5"/>`,
    '#d6d85c',
  ],
  [
    'dizzy',
    '晕',
    `<path d="M22 25m-1 0a1 1 0 0 1 2 0a2.5 2.5 0 0 1-5 0a4 4 0 0 1 8 0a5.5 5.5 0 0 1-11 0M42 25m-1 0a1 1 0 0 1 2 0a2.5 2.5 0 0 1-5 0a4 4 0 0 1 8 0a5.5 5.5 0 0 1-11 0" fill="none" stroke="${FACE_INK}" stroke-width="2.4" stroke-linecap="round"/>` +
      `<ellipse cx="32" cy="44" rx="5" ry="4" fill="${FACE_INK}"/>`,
  ],
  [
    'devil',
    '恶魔',
    `<path d="M13 19L9 3l14 8zM51 19l4-16l-14 8z" fill="#6f3fb0" stroke="#4c2a7d" stroke-width="2" stroke-linejoin="round"/>` +
      `<path d="M15 20l11 4M49 20l-11 4" ${FACE_LINE}/>` +
      `<circle cx="23" cy="29" r="3" fill="${FACE_INK}"/><circle cx="41" cy="29" r="3" fill="${FACE_INK}"/>` +
      `<path d="M18 39q14 14 28 0" ${FACE_LINE}/>`,
    '#b493dc',
  ],
]

// The editor's face group, also the engine's own marker list for them.
const ORBIMIND_ICON_LIST = Object.freeze([
  Object.freeze({
    name: '表情图标',
    type: 'face',
    list: Object.freeze(FACES.map(([name, label, features, fill]) => Object.freeze({ name, label, icon: faceSvg(features, fill) }))),
  }),
])

// The picker's groups: the engine's in its order, its faces replaced by the
// editor's ("expression_…" markers of older files still show through the
// engine's own list).
function nodeIconGroups() {
  return MindMap.iconList.map((g) => (g.type === 'expression' ? ORBIMIND_ICON_LIST[0] : g))
}

// FreeMind's numbered priorities ("full-1" … "full-9"); other markers have
// no counterpart and map to "".
function freemindIconToSmm(name) {
  const m = /^full-([1-9])$/.exec(String(name || ''))
  return m ? 'priority_' + m[1] : ''
}

function smmIconToFreemind(name) {
  const m = /^priority_([1-9])$/.exec(String(name || ''))
  return m ? 'full-' + m[1] : ''
}

// ---- marker picker -------------------------------------------------------------------------------

let iconNode = null

function openIconPicker(node) {
  const target = editorTarget(node, false)
  if (!target) return
  iconNode = target
  hookIconPickerRedraw()
  renderIconPicker()
  showEditorMask(els.iconMask, els.iconNodeTitle, target, () => $('iconDone').focus())
}

// An undo while the picker is open (its hint offers one) shows at once.
function hookIconPickerRedraw() {
  if (mindMap.__zvIconPickerRedraw) return
  mindMap.__zvIconPickerRedraw = true
  mindMap.on('node_tree_render_end', () => {
    if (!iconNode) return
    if (nodeInMap(iconNode)) renderIconPicker()
    else closeIconPicker()
  })
}

function closeIconPicker() {
  iconNode = null
  hideEditorMask(els.iconMask, null)
}

function iconMarkup(btn, icon) {
  if (/^\s*<svg/i.test(icon)) {
    btn.innerHTML = icon
    return
  }
  const img = document.createElement('img')
  img.alt = ''
  img.src = icon
  btn.appendChild(img)
}

function renderIconPicker() {
  const node = iconNode
  const body = els.iconBody
  if (!node || !body) return
  const own = new Set(node.getData('icon') || [])
  const frag = document.createDocumentFragment()
  for (const group of nodeIconGroups()) {
    const title = document.createElement('div')
    title.className = 'icon-group-title'
    title.textContent = group.name
    const grid = document.createElement('div')
    grid.className = 'icon-grid'
    for (const item of group.list) {
      const name = group.type + '_' + item.name
      const btn = document.createElement('button')
      btn.type = 'button'
      btn.className = 'icon-btn' + (own.has(name) ? ' on' : '')
      btn.title = item.label || item.name
      btn.dataset.icon = name
      iconMarkup(btn, item.icon)
      grid.appendChild(btn)
    }
    frag.append(title, grid)
  }
  const scroll = body.scrollTop
  body.replaceChildren(frag)
  body.scrollTop = scroll
}

// Present: removed; absent: added at the end. One command, one undo step.
function toggleNodeIcon(name) {
  const node = iconNode
  if (!node) return
  const list = (node.getData('icon') || []).slice()
  const at = list.indexOf(name)
  if (at >= 0) list.splice(at, 1)
  else list.push(name)
  mindMap.execCommand('SET_NODE_ICON', node, list)
  renderIconPicker()
}

function clearNodeIcons() {
  const node = iconNode
  if (!node) return
  if (!(node.getData('icon') || []).length) {
    showToast('当前节点没有标记')
    return
  }
  mindMap.execCommand('SET_NODE_ICON', node, [])
  renderIconPicker()
}

// ---- note tooltip -----------------------------------------------------------------------------------

const NODE_NOTE_HOVER_MS = 1000
const NODE_NOTE_HIDE_GRACE_MS = 180
const NOTE_TOOLTIP_MARGIN = 12

let noteHoverNode = null
let noteHoverTimer = 0
let noteHideTimer = 0
let noteTooltip = null

function noteOf(node) {
  return plainOfHtml(node.getData('note'))
}

function noteHoverBlocked() {
  if (!mindMap || openMenuEl || settingsPanelOpen()) return true
  if (document.querySelector('.modal-mask:not([hidden])')) return true
  const edit = mindMap.renderer.textEdit
  return !!(edit && edit.isShowTextEdit())
}

function noteTooltipElement() {
  if (noteTooltip) return noteTooltip
  const el = document.createElement('div')
  el.className = 'node-note-tooltip'
  el.hidden = true
  const title = document.createElement('div')
  title.className = 'node-note-title'
  const body = document.createElement('div')
  body.className = 'node-note-body'
  el.append(title, body)
  el.addEventListener('mouseenter', () => clearTimeout(noteHideTimer))
  el.addEventListener('mouseleave', () => hideNodeNoteTooltip())
  document.body.appendChild(el)
  noteTooltip = el
  return el
}

// The node's own box on screen (its group also holds the buttons that show
// on hover).
function nodeScreenBox(node) {
  const t = mindMap.draw.transform()
  const el = mindMap.el.getBoundingClientRect()
  const left = el.left + node.left * t.scaleX + t.translateX
  const top = el.top + node.top * t.scaleY + t.translateY
  return { left, top, right: left + node.width * t.scaleX, bottom: top + node.height * t.scaleY }
}

function showNodeNoteTooltip(node) {
  const note = node && node.group ? noteOf(node) : ''
  if (!note.trim()) return
  const el = noteTooltipElement()
  clearTimeout(noteHideTimer)
  el.firstChild.textContent = nodeTitleLine(node, 80, '节点') + ' · 备注'
  el.lastChild.textContent = note
  el.classList.remove('show')
  el.hidden = false
  el.lastChild.scrollTop = 0
  const r = nodeScreenBox(node)
  const w = el.offsetWidth
  const h = el.offsetHeight
  const W = window.innerWidth
  const H = window.innerHeight
  const m = NOTE_TOOLTIP_MARGIN
  let left = r.right + m
  if (left + w > W - m) left = r.left - m - w
  let top = r.top
  if (top + h > H - m) top = r.bottom - h
  el.style.left = Math.max(m, Math.min(left, W - m - w)) + 'px'
  el.style.top = Math.max(m, Math.min(top, H - m - h)) + 'px'
  requestAnimationFrame(() => {
    if (!el.hidden) el.classList.add('show')
  })
}

function hideNodeNoteTooltip() {
  clearTimeout(noteHoverTimer)
  clearTimeout(noteHideTimer)
  noteHoverTimer = 0
  noteHideTimer = 0
  noteHoverNode = null
  if (noteTooltip && !noteTooltip.hidden) {
    noteTooltip.classList.remove('show')
    noteTooltip.hidden = true
  }
}

function onNoteNodeEnter(node) {
  hideNodeNoteTooltip()
  if (noteHoverBlocked() || !noteOf(node).trim()) return
  noteHoverNode = node
  noteHoverTimer = setTimeout(() => {
    noteHoverTimer = 0
    if (noteHoverNode === node && !noteHoverBlocked()) showNodeNoteTooltip(node)
  }, NODE_NOTE_HOVER_MS)
}

// The pointer may be on its way into the tooltip: a short grace first.
function onNoteNodeLeave(node) {
  if (node !== noteHoverNode) return
  clearTimeout(noteHoverTimer)
  noteHoverTimer = 0
  if (noteTooltip && !noteTooltip.hidden) {
    clearTimeout(noteHideTimer)
    noteHideTimer = setTimeout(hideNodeNoteTooltip, NODE_NOTE_HIDE_GRACE_MS)
  } else {
    noteHoverNode = null
  }
}

function setupNodeNoteHover() {
  if (!mindMap || mindMap.__zvNoteHover) return
  mindMap.__zvNoteHover = true
  mindMap.on('node_mouseenter', onNoteNodeEnter)
  mindMap.on('node_mouseleave', onNoteNodeLeave)
  for (const name of ['node_mousedown', 'node_click', 'draw_click', 'node_dragstart', 'view_data_change', 'node_tree_render_end', 'data_change']) {
    mindMap.on(name, hideNodeNoteTooltip)
  }
  window.addEventListener('blur', hideNodeNoteTooltip)
}

// ---- wiring -------------------------------------------------------------------------------------------

;(function wireEditors() {
  const textEditorKeys = (close) => (e) => {
    if (e.key === 'Escape') {
      e.preventDefault()
      close(false)
    } else if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault()
      close(true)
    }
  }
  keepKeysIn(els.longTextArea, textEditorKeys(closeLongTextEditor))
  keepKeysIn(els.noteArea, textEditorKeys(closeNoteEditor))
  keepKeysIn(els.linkInput, (e) => {
    if (e.key === 'Escape') {
      e.preventDefault()
      closeLinkEditor(false)
    } else if (e.key === 'Enter') {
      e.preventDefault()
      closeLinkEditor(true)
    }
  })
  const clicks = {
    ltCancel: () => closeLongTextEditor(false),
    ltSave: () => closeLongTextEditor(true),
    noteCancel: () => closeNoteEditor(false),
    noteSave: () => closeNoteEditor(true),
    linkCancel: () => closeLinkEditor(false),
    linkSave: () => closeLinkEditor(true),
    linkRemove: () => {
      els.linkInput.value = ''
      closeLinkEditor(true)
    },
    iconClear: clearNodeIcons,
    iconDone: closeIconPicker,
  }
  for (const [id, fn] of Object.entries(clicks)) $(id).addEventListener('click', fn)
  closeOnMaskPress(els.longTextMask, () => closeLongTextEditor(false))
  closeOnMaskPress(els.noteMask, () => closeNoteEditor(false))
  closeOnMaskPress(els.linkMask, () => closeLinkEditor(false))
  closeOnMaskPress(els.iconMask, closeIconPicker)
  // A marker button keeps the focus where it was: redrawing the grid would
  // otherwise drop it to the page body.
  els.iconBody.addEventListener('mousedown', (e) => {
    if (e.target instanceof Element && e.target.closest('.icon-btn')) e.preventDefault()
  })
  els.iconBody.addEventListener('click', (e) => {
    const btn = e.target instanceof Element ? e.target.closest('.icon-btn') : null
    if (btn) toggleNodeIcon(btn.dataset.icon)
  })
  guardEditorSurface('longTextMask', () => closeLongTextEditor(false), els.longTextArea)
  guardEditorSurface('noteMask', () => closeNoteEditor(false), els.noteArea)
  guardEditorSurface('linkMask', () => closeLinkEditor(false), els.linkInput)
  guardEditorSurface('iconMask', closeIconPicker)
})()
