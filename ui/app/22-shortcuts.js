'use strict'
// Shortcut dispatch: the page's own keyboard actions, the Escape chain that
// closes whatever is on top, fields keeping their keys, the collapse/expand
// keys mirrored on branches growing to the left; and the insert-child keys
// while a node's text is edited.
//
// Provides: insertChildEditKeys and the two key listeners.
// Calls later, in the Escape chain: Brindle.handleEsc (the services library),
// closeLongTextEditor, closeNoteEditor, closeLinkEditor and closeIconPicker
// (08), closeStyleEditor (11), closeSettings (19), closePolinePanel (20).

// The keys that insert a child while editing: those of `insertChild`, and
// Insert, which the engine binds to inserting a child too, unless another
// action has taken it.
function insertChildEditKeys() {
  const keys = kmSplit(kmEffective('insertChild'))
  if (!keys.includes('Insert') && !kmKeyBound('Insert')) keys.push('Insert')
  return keys
}

function isFieldTarget(target) {
  return target instanceof Element && !!target.closest('input, textarea, select, [contenteditable=""], [contenteditable="true"]')
}

// Before the engine's editor, which while editing knows only Enter and Tab
// (both end the editing): commit the text and edit a new child of the
// edited node, however many nodes were selected before.
function onInsertWhileEditing(e) {
  if (kmComposing(e) || kmRecording || !mindMap || keyBlockingSurfaceOpen()) return
  const target = e.target
  if (target !== document.body) {
    const editor = nodeEditorElement()
    if (!(editor && target instanceof Node && editor.contains(target)) && isFieldTarget(target)) return
  }
  const node = nodeEditingInfo()
  if (!node || !insertChildEditKeys().includes(kmEventKeyName(e))) return
  kmConsume(e)
  mindMap.execCommand('INSERT_CHILD_NODE', true, [node])
}

// ---- Escape chain -----------------------------------------------------------

function closeIfShown(el, close) {
  if (!el || el.hidden) return false
  close()
  return true
}

// First match wins.
const ESC_CLOSERS = [
  () => !!Brindle.handleEsc(),
  // a menu with a live preview restores what it showed at opening
  () => closeMenu('esc'),
  () => closeIfShown(els.longTextMask, () => closeLongTextEditor(false)),
  () => closeIfShown(els.noteMask, () => closeNoteEditor(false)),
  () => closeIfShown(els.linkMask, () => closeLinkEditor(false)),
  () => closeIfShown(els.iconMask, closeIconPicker),
  () => closeIfShown(els.styleMask, closeStyleEditor),
  () => closeIfShown(els.imgExportMask, closeImageExport),
  () => closeIfShown(els.zevoDlMask, closeZevoGuide),
  () => closeIfShown($('settingsMask'), closeSettings),
  () => closeIfShown($('polinePanel'), closePolinePanel),
]

// ---- keys in fields ----------------------------------------------------------

// Keys a text field uses itself: a bound action never takes these from it.
const FIELD_EDIT_KEYS = new Set(['Left', 'Right', 'Up', 'Down', 'Home', 'End', 'Backspace', 'Del', 'Insert', 'a', 'c', 'v', 'x', 'z', 'y'])

// In a field a bound key does not run its action, but one with no text
// meaning (F5, Ctrl+P, Alt+Left) must not reach the browser either.
function blocksBrowserInField(name) {
  const parts = name.split('+')
  const main = parts.pop()
  if (/^F\d+$/.test(main)) return true
  if (parts.includes('Control')) return !FIELD_EDIT_KEYS.has(main)
  if (parts.includes('Alt')) return main !== 'Backspace' && main !== 'Del'
  return false
}

// ---- dispatch ------------------------------------------------------------------

const MIRRORED_FOLD_ACTIONS = {
  collapseChildren: 'expandChildren',
  expandChildren: 'collapseChildren',
  collapseAllChildren: 'expandAllChildren',
  expandAllChildren: 'collapseAllChildren',
}

// On a branch growing to the left the arrow pointing into it expands and
// the one pointing away collapses. Which way a branch grows is known only
// once the map is laid out: while a render runs such a key does nothing.
function mirroredFoldAction(id, name) {
  if (!MIRRORED_FOLD_ACTIONS[id] || !/(Control|Alt|Shift)\+(Left|Right)$/.test(name)) return id
  if (!mindMap.renderer.root) return null
  const list = kmSelectedNodes()
  return list.length === 1 && nodeSubtreeDir(list[0]) === -1 ? MIRRORED_FOLD_ACTIONS[id] : id
}

function isModalOpen(id) {
  const el = $(id)
  return !!el && !el.hidden
}

function onShortcutKey(e) {
  if (kmComposing(e) || kmRecording) return
  const escape = e.key === 'Escape' || e.keyCode === 27
  if (escape && ESC_CLOSERS.some((close) => close())) {
    e.preventDefault()
    return
  }
  const name = kmEventKeyName(e)
  // a key no action of a field's may reach the browser (F5 would reload)
  const keepFromBrowser = () => {
    if (name && appKeyMap[name] && blocksBrowserInField(name)) e.preventDefault()
  }
  // these dialogs answer their own keys
  if (isModalOpen('fsNewMask') || isModalOpen('confirmMask')) {
    keepFromBrowser()
    return
  }
  const target = e.target
  const editor = mindMap ? nodeEditorElement() : null
  const fromEditor = !!editor && target instanceof Node && editor.contains(target)
  // before the field rule: the node editor is an editable element itself
  if (escape && editor && (fromEditor || target === document.body)) {
    e.preventDefault()
    mindMap.renderer.textEdit.hideEditTextBox()
    return
  }
  if (target !== document.body && isFieldTarget(target)) {
    keepFromBrowser()
    return
  }
  if (escape) {
    closeSearch()
    return
  }
  // an unbound Tab would move the focus onto a chrome button that Enter
  // then presses: it stays on the canvas
  if (e.keyCode === 9 && target === document.body) e.preventDefault()
  const id = name && appKeyMap[name]
  if (!id) return
  e.preventDefault()
  const run = mirroredFoldAction(id, name)
  if (run) runAppAction(run)
}

window.addEventListener('keydown', onInsertWhileEditing, true)
window.addEventListener('keydown', onShortcutKey)
