'use strict'
// Keyboard navigation and shortcut customisation: key names and their
// display, the rebindable actions with their presets and the user's
// overrides bound into the engine's shortcut table, the recorder of the
// settings panel, arrow navigation through the tree, typing that starts
// editing, and the enter/leave animation of folding.
//
// Provides: the key tables (KM_KEYCODES, KM_CODE2KEY, KM_PRETTY, KM_ACTIONS)
// with kmDisplay, kmEventKeyName, kmPresetName, kmPresetEffective,
// kmEffective, kmActionKeysText, kmMenuSub, fontSizeKeyHint and
// kmFindConflict; kmCaptureDefaults and applyKeymap, appKeyMap, kmKeyBound;
// runAppAction, collapseActiveChildren and expandActiveChildren; the settings
// list (renderKeymapUI, kmStartRecording, kmStopRecording, kmShowError);
// nodeEditingInfo, nodeEditorElement, keyBlockingSurfaceOpen, kmComposing and
// kmConsume for the dispatcher; nodeSubtreeDir, ensureNodeVisible,
// snapshotCanvasNodes and animateCanvasNodes.
// Calls later: openLongTextEditor and openLinkEditor (08),
// adjustActiveFontSize (11), setSidebarVisible and sbState (14).
// Waits for: toggleWalkMode (13). The sidebar's command SB_SUBTREE_EXPAND (14) is run by
// name: the engine does nothing with a command nobody registered.

// ---- key names -------------------------------------------------------------

// Name → key code, as the engine's shortcut table names keys.
const KM_KEYCODES = (() => {
  const t = {
    Backspace: 8, Tab: 9, Enter: 13, Shift: 16, Control: 17, Alt: 18, CapsLock: 20, Esc: 27, Spacebar: 32,
    PageUp: 33, PageDown: 34, End: 35, Home: 36, Left: 37, Up: 38, Right: 39, Down: 40, Insert: 45, Del: 46,
    NumLock: 144, '`': 192, '=': 187, '-': 189, '/': 191, '.': 190,
  }
  for (let i = 1; i <= 12; i++) t['F' + i] = 111 + i
  for (let i = 0; i <= 9; i++) t[String(i)] = 48 + i
  for (let i = 0; i < 26; i++) t[String.fromCharCode(97 + i)] = 65 + i
  return Object.freeze(t)
})()
const KM_CODE2KEY = Object.freeze(Object.fromEntries(Object.entries(KM_KEYCODES).map(([name, code]) => [code, name])))

// Keys outside the engine's table that its actions can still be bound to:
// the engine learns them (`extendKeyMap`) with the code both web views give
// on a US layout. Other keys can only drive the page's own actions.
const KM_EXTRA_KEYCODES = Object.freeze({
  ',': 188, '<': 188, ';': 186, ':': 186, "'": 222, '"': 222, '[': 219, '{': 219, ']': 221, '}': 221, '\\': 220,
})

const KM_MODIFIERS = ['Control', 'Shift', 'Alt']
// Modifier spellings a hand-edited preference may use; Command counts as Control.
const KM_MODIFIER_NAMES = Object.freeze({
  control: 'Control', ctrl: 'Control', cmd: 'Control', command: 'Control', meta: 'Control',
  shift: 'Shift', alt: 'Alt', option: 'Alt',
})
const KM_NAME_BY_LOWER = new Map(Object.keys(KM_KEYCODES).map((name) => [name.toLowerCase(), name]))
const KM_BARE_MODIFIER_CODES = [16, 17, 18, 91]

const KM_PRETTY = Object.freeze({
  Control: IS_MAC ? '⌘' : 'Ctrl', Shift: 'Shift', Alt: 'Alt', Del: 'Delete', Spacebar: 'Space',
  Up: '↑', Down: '↓', Left: '←', Right: '→',
})

const KM_UNUSABLE_KEY = '该按键不能用作快捷键'

// One key in its written form ("Control+Shift+e"), or null when it cannot be
// written: a main key "+" or "|" would split into garbage, and an engine
// action (`forEngine`) needs a main key the engine has a code for.
function kmCanonicalKey(text, forEngine) {
  if (typeof text !== 'string') return null
  const mods = new Set()
  let main = null
  for (const raw of text.split('+')) {
    const part = raw.trim()
    if (!part) return null
    const mod = KM_MODIFIER_NAMES[part.toLowerCase()]
    if (mod) {
      mods.add(mod)
      continue
    }
    if (main !== null || /[|\s]/.test(part)) return null
    main = KM_NAME_BY_LOWER.get(part.toLowerCase()) || part.toLowerCase()
  }
  if (main === null || KM_MODIFIERS.includes(main)) return null
  if (forEngine && !(main in KM_KEYCODES) && !(main in KM_EXTRA_KEYCODES)) return null
  return KM_MODIFIERS.filter((m) => mods.has(m)).concat(main).join('+')
}

// A binding ("Del|Backspace"), written; "" is unbound; null when unwritable.
function kmCanonicalKeys(text, forEngine) {
  if (text === '') return ''
  if (typeof text !== 'string') return null
  const keys = []
  for (const alt of text.split('|')) {
    const key = kmCanonicalKey(alt, forEngine)
    if (key === null) return null
    if (!keys.includes(key)) keys.push(key)
  }
  return keys.join('|')
}

function kmSplit(keys) {
  return keys ? String(keys).split('|').filter(Boolean) : []
}

// The key name of a key press, or null for a bare modifier.
function kmEventKeyName(e) {
  if (KM_BARE_MODIFIER_CODES.includes(e.keyCode) || ['Shift', 'Control', 'Alt', 'Meta', 'AltGraph', 'OS'].includes(e.key)) return null
  const main = KM_CODE2KEY[e.keyCode] || String(e.key || '').toLowerCase()
  if (!main) return null
  return (e.ctrlKey || e.metaKey ? 'Control+' : '') + (e.shiftKey ? 'Shift+' : '') + (e.altKey ? 'Alt+' : '') + main
}

function kmDisplay(name) {
  const part = (p) => KM_PRETTY[p] || p.charAt(0).toUpperCase() + p.slice(1)
  return kmSplit(name).map((alt) => alt.split('+').map(part).join('+')).join(' / ')
}

// Input methods send their keys as code 229; WebKit ends a composition with
// one whose isComposing is false.
function kmComposing(e) {
  return e.isComposing || e.keyCode === 229
}

// ---- actions ------------------------------------------------------------------

// In the settings list's order. `freemind` / `xmind`: the preset's key, null
// for unbound, absent for the default key.
const KM_ACTIONS = Object.freeze([
  { id: 'insertChild', label: '插入子节点', type: 'lib', keys: 'Tab', freemind: 'Insert', xmind: 'Tab' },
  { id: 'insertSibling', label: '插入同级节点', type: 'lib', keys: 'Enter', freemind: 'Enter', xmind: 'Enter' },
  { id: 'insertParent', label: '插入父节点', type: 'lib', keys: 'Shift+Tab', freemind: null, xmind: 'Control+Enter' },
  { id: 'removeNode', label: '删除节点', type: 'lib', keys: 'Del|Backspace', freemind: 'Del', xmind: 'Del' },
  { id: 'editText', label: '编辑节点文本', type: 'lib', keys: 'F2|Spacebar', freemind: 'F2', xmind: 'F2|Spacebar' },
  { id: 'longTextEdit', label: '长文本编辑', type: 'app', keys: 'Control+Shift+e' },
  { id: 'hyperlinkEdit', label: '编辑超链接', type: 'app', keys: 'Control+k', freemind: 'Control+k', xmind: 'Control+k' },
  { id: 'undo', label: '撤销', type: 'lib', keys: 'Control+z' },
  { id: 'redo', label: '重做', type: 'lib', keys: 'Control+y' },
  { id: 'selectAll', label: '全选节点', type: 'lib', keys: 'Control+a' },
  { id: 'moveUp', label: '节点上移', type: 'lib', keys: 'Control+Up' },
  { id: 'moveDown', label: '节点下移', type: 'lib', keys: 'Control+Down' },
  { id: 'collapseChildren', label: '收起当前子节点', type: 'app', keys: 'Alt+Left' },
  { id: 'collapseAllChildren', label: '收起全部子节点', type: 'app', keys: 'Control+Left' },
  { id: 'expandChildren', label: '展开当前子节点', type: 'app', keys: 'Alt+Right' },
  { id: 'expandAllChildren', label: '展开全部子节点', type: 'app', keys: 'Control+Right' },
  { id: 'zoomIn', label: '放大', type: 'lib', keys: 'Control+=' },
  { id: 'zoomOut', label: '缩小', type: 'lib', keys: 'Control+-' },
  { id: 'fontSizeUp', label: '增大字号', type: 'app', keys: 'Shift+=' },
  { id: 'fontSizeDown', label: '减小字号', type: 'app', keys: 'Shift+-' },
  { id: 'new', label: '新建', type: 'app', keys: 'Control+n' },
  { id: 'open', label: '打开', type: 'app', keys: 'Control+o' },
  { id: 'save', label: '保存', type: 'app', keys: 'Control+s' },
  { id: 'saveAs', label: '另存为', type: 'app', keys: 'Control+Shift+s' },
  { id: 'search', label: '搜索', type: 'app', keys: 'Control+f' },
  { id: 'replace', label: '搜索替换', type: 'app', keys: 'Control+h' },
  { id: 'print', label: '打印', type: 'app', keys: 'Control+p' },
  { id: 'zevoLocate', label: '在 Zevo 中查看', type: 'app', keys: 'Alt+v' },
  { id: 'walkPresent', label: '演示', type: 'app', keys: 'F5' },
  { id: 'fit', label: '适应画布', type: 'app', keys: 'Control+0' },
  { id: 'sidebar', label: '侧边栏', type: 'app', keys: 'Control+Shift+l' },
  { id: 'settings', label: '设置', type: 'app', keys: 'Control+,' },
])
const KM_ACTION_BY_ID = new Map(KM_ACTIONS.map((a) => [a.id, a]))

const KM_PRESETS = Object.freeze([
  { id: 'default', label: 'Orbimind 默认' },
  { id: 'freemind', label: 'FreeMind' },
  { id: 'xmind', label: 'XMind' },
])

// key name → `app` action id
let appKeyMap = {}
// `lib` action id → the engine's handlers captured for its default keys
let kmDefaultHandlers = null
// `lib` action id → the keys it is bound to now
let kmAppliedKeys = {}
// every key some action is bound to now: the engine, the navigation and
// typing stand aside for these
let kmBoundKeys = new Set()
// engine entries of keys outside the registry's defaults that an action has
// taken over (Insert, Control+g, an arrow…): key → handlers, put back when
// no action binds the key any more
let kmTakenEntries = {}
// {action, button} while a key is being recorded
let kmRecording = null
let kmErrorTimer = 0

function kmPresetName() {
  const name = prefs.keymapPreset
  return KM_PRESETS.some((p) => p.id === name) ? name : 'default'
}

function kmPresetEffective(action) {
  const a = KM_ACTION_BY_ID.get(action)
  if (!a) return ''
  const preset = kmPresetName()
  if (preset !== 'default' && a[preset] !== undefined) return a[preset] === null ? '' : a[preset]
  return a.keys
}

// The user's overrides as they can be used: a value that is not a string
// (null: unbound), an unknown action or a key that cannot be written is
// left out, so the preset applies.
function kmOverrides() {
  const raw = prefs.keymapCustom
  const out = {}
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return out
  for (const a of KM_ACTIONS) {
    if (!Object.prototype.hasOwnProperty.call(raw, a.id)) continue
    const value = raw[a.id] === null ? '' : kmCanonicalKeys(raw[a.id], a.type === 'lib')
    if (value !== null) out[a.id] = value
  }
  return out
}

function kmEffective(action) {
  const custom = kmOverrides()
  return Object.prototype.hasOwnProperty.call(custom, action) ? custom[action] : kmPresetEffective(action)
}

// The display text of an action's keys, or null when it is unbound.
function kmActionKeysText(id) {
  return kmDisplay(kmEffective(id)) || null
}

// For a menu item bound to an action: its keys on the right.
function kmMenuSub(id) {
  const text = kmActionKeysText(id)
  return text ? { sub: text } : undefined
}

function fontSizeKeyHint() {
  const up = kmActionKeysText('fontSizeUp')
  const down = kmActionKeysText('fontSizeDown')
  if (!up && !down) return '未绑定快捷键'
  return (up || '未绑定') + ' / ' + (down || '未绑定')
}

// The other action whose keys include exactly `name`, or null.
function kmFindConflict(name, selfId) {
  for (const a of KM_ACTIONS) {
    if (a.id !== selfId && kmSplit(kmEffective(a.id)).includes(name)) return a
  }
  return null
}

function kmKeyBound(name) {
  return !!name && kmBoundKeys.has(name)
}

// ---- binding into the engine ----------------------------------------------------

// While a node's text is edited the engine keeps its table aside and puts
// it back when editing ends: that stash is the table to change then.
function kmShortcutTable() {
  const kc = mindMap.keyCommand
  return Object.keys(kc.shortcutMapCache).length > 0 ? kc.shortcutMapCache : kc.shortcutMap
}

// Once, before any rebinding: the engine's handlers of every engine action,
// and the editor's auto-typing check taught to stand aside for bound keys.
function kmCaptureDefaults() {
  if (kmDefaultHandlers) return
  const table = kmShortcutTable()
  kmDefaultHandlers = {}
  for (const a of KM_ACTIONS) {
    if (a.type !== 'lib') continue
    const handlers = []
    for (const key of kmSplit(a.keys)) for (const fn of table[key] || []) if (!handlers.includes(fn)) handlers.push(fn)
    kmDefaultHandlers[a.id] = handlers
  }
  const textEdit = mindMap.renderer.textEdit
  if (!textEdit.__zvOrigCheckIsAutoEnterTextEditKey) {
    textEdit.__zvOrigCheckIsAutoEnterTextEditKey = textEdit.checkIsAutoEnterTextEditKey
    textEdit.checkIsAutoEnterTextEditKey = function (e) {
      return !kmKeyBound(kmEventKeyName(e)) && textEdit.__zvOrigCheckIsAutoEnterTextEditKey.call(this, e)
    }
  }
}

// The keys each action gets: its effective keys, less those an action
// earlier in the list already holds (only a hand-edited file can make two
// share one).
function kmBindings() {
  const held = new Set()
  const out = {}
  for (const a of KM_ACTIONS) {
    out[a.id] = kmSplit(kmEffective(a.id)).filter((k) => !held.has(k))
    for (const k of out[a.id]) held.add(k)
  }
  return out
}

function applyKeymap() {
  // an override equal to the preset's key would only show a stale mark
  const custom = kmOverrides()
  for (const id of Object.keys(custom)) if (custom[id] === kmPresetEffective(id)) delete custom[id]
  setKeymapPrefs({ custom })
  if (!mindMap || !kmDefaultHandlers) return

  const table = kmShortcutTable()
  const bindings = kmBindings()
  const libActions = KM_ACTIONS.filter((a) => a.type === 'lib')
  // the table as the engine made it, less the entries of the engine actions
  for (const a of libActions) for (const key of kmAppliedKeys[a.id] || []) delete table[key]
  for (const [key, handlers] of Object.entries(kmTakenEntries)) table[key] = handlers
  kmTakenEntries = {}
  for (const a of libActions) for (const key of kmSplit(a.keys)) delete table[key]
  // a bound key does only its action: the engine's own entry is kept aside
  appKeyMap = {}
  kmBoundKeys = new Set()
  for (const a of KM_ACTIONS) {
    for (const key of bindings[a.id]) {
      kmBoundKeys.add(key)
      if (a.type === 'app') appKeyMap[key] = a.id
      if (table[key]) {
        kmTakenEntries[key] = table[key]
        delete table[key]
      }
    }
  }
  for (const a of libActions) {
    for (const key of bindings[a.id]) {
      const main = key.split('+').pop()
      if (!(main in KM_KEYCODES)) mindMap.keyCommand.extendKeyMap(main, KM_EXTRA_KEYCODES[main])
      table[key] = kmDefaultHandlers[a.id].slice()
    }
    kmAppliedKeys[a.id] = bindings[a.id]
  }
}

// ---- app actions -------------------------------------------------------------------

function kmSelectedNodes() {
  return (mindMap && mindMap.renderer.activeNodeList) || []
}

function kmDataHasChildren(node) {
  return !!(node && node.nodeData && node.nodeData.children && node.nodeData.children.length)
}

// Whether `node` or a descendant with children has its `expand` at `expanded`.
function kmSubtreeHasFold(node, expanded) {
  const stack = [node.nodeData]
  while (stack.length) {
    const d = stack.pop()
    if (!d.children || !d.children.length) continue
    if ((d.data.expand !== false) === expanded) return true
    for (const c of d.children) stack.push(c)
  }
  return false
}

// Folds (`expand` false) or unfolds each selected node with children; a
// command runs only where it changes something, so no empty undo steps.
function kmSetActiveChildren(expand, all) {
  for (const node of kmSelectedNodes().slice()) {
    if (!kmDataHasChildren(node)) continue
    if (all) {
      if (kmSubtreeHasFold(node, !expand)) mindMap.execCommand('SB_SUBTREE_EXPAND', node, expand)
    } else if ((node.getData('expand') !== false) !== expand) {
      mindMap.execCommand('SET_NODE_EXPAND', node, expand)
    }
  }
}

function collapseActiveChildren(all) {
  kmSetActiveChildren(false, all)
}

function expandActiveChildren(all) {
  kmSetActiveChildren(true, all)
}

// Functions of modules not built yet are looked up when the key comes, so
// their actions stay inert until then.
const KM_APP_RUN = {
  new: () => newDoc(),
  open: () => doOpen(),
  save: () => doSave(),
  saveAs: () => doSaveAs(),
  search: () => openSearch(),
  replace: () => openSearch(true),
  print: () => doPrint(),
  zevoLocate: () => {
    const list = kmSelectedNodes()
    zevoLocateNode(list.length === 1 ? list[0] : null)
  },
  walkPresent: () => { if (typeof toggleWalkMode === 'function') toggleWalkMode() },
  fit: () => fitMap(),
  longTextEdit: () => openLongTextEditor(),
  hyperlinkEdit: () => openLinkEditor(),
  sidebar: () => setSidebarVisible(!sbState.visible),
  collapseChildren: () => collapseActiveChildren(false),
  collapseAllChildren: () => collapseActiveChildren(true),
  expandChildren: () => expandActiveChildren(false),
  expandAllChildren: () => expandActiveChildren(true),
  fontSizeUp: () => adjustActiveFontSize(1),
  fontSizeDown: () => adjustActiveFontSize(-1),
  settings: () => toggleSettingsPanel(),
}

function runAppAction(id) {
  const run = KM_APP_RUN[id]
  if (run && mindMap) run()
}

// ---- the settings list and the recorder ------------------------------------------

function kmShowError(message) {
  const el = $('kmError')
  if (!el) return
  el.textContent = message
  el.hidden = false
  clearTimeout(kmErrorTimer)
  kmErrorTimer = setTimeout(() => {
    el.hidden = true
    el.textContent = ''
  }, 2000)
}

function kmKeyButtonText(id) {
  const custom = kmOverrides()
  const mark = Object.prototype.hasOwnProperty.call(custom, id) ? '• ' : ''
  return mark + (kmActionKeysText(id) || '未绑定')
}

function renderKeymapUI() {
  const presets = $('kmPresets')
  const list = $('kmList')
  if (!presets || !list) return
  const current = kmPresetName()
  for (const btn of presets.querySelectorAll('[data-preset]')) btn.classList.toggle('on', btn.dataset.preset === current)
  const rows = document.createDocumentFragment()
  for (const a of KM_ACTIONS) {
    const row = document.createElement('div')
    row.className = 'km-row'
    const label = document.createElement('span')
    label.className = 'km-label'
    label.textContent = a.label
    const key = document.createElement('button')
    key.type = 'button'
    key.className = 'km-key'
    key.dataset.action = a.id
    key.textContent = kmKeyButtonText(a.id)
    if (kmRecording && kmRecording.action === a.id) {
      key.classList.add('recording')
      key.textContent = '按下快捷键…'
      kmRecording.button = key
    }
    row.append(label, key)
    rows.appendChild(row)
  }
  list.replaceChildren(rows)
}

function kmStartRecording(action, button) {
  kmStopRecording()
  kmRecording = { action, button }
  button.classList.add('recording')
  button.textContent = '按下快捷键…'
}

function kmStopRecording() {
  const rec = kmRecording
  kmRecording = null
  if (rec && rec.button && rec.button.isConnected) {
    rec.button.classList.remove('recording')
    rec.button.textContent = kmKeyButtonText(rec.action)
  }
}

// After a change of preset or overrides: bind, store, show.
function kmCommit() {
  applyKeymap()
  persistPrefs()
  kmStopRecording()
  renderKeymapUI()
}

function kmSetOverride(id, value) {
  const custom = kmOverrides()
  if (value === undefined) delete custom[id]
  else custom[id] = value
  setKeymapPrefs({ custom })
  kmCommit()
}

function kmRecordKey(e) {
  const { action } = kmRecording
  const a = KM_ACTION_BY_ID.get(action)
  if (e.key === 'Escape' || e.keyCode === 27) {
    kmStopRecording()
    return
  }
  const name = kmEventKeyName(e)
  if (!name) return
  if (name === 'Backspace' || name === 'Del') {
    kmSetOverride(action, undefined)
    return
  }
  const key = kmCanonicalKey(name, a.type === 'lib')
  if (!key) {
    kmStopRecording()
    kmShowError(KM_UNUSABLE_KEY)
    return
  }
  const other = kmFindConflict(key, action)
  if (other) {
    kmStopRecording()
    kmShowError('与「' + other.label + '」冲突')
    return
  }
  kmSetOverride(action, key === kmPresetEffective(action) ? undefined : key)
}

function wireKeymapUI() {
  const presets = $('kmPresets')
  const list = $('kmList')
  const reset = $('kmReset')
  if (!presets || !list || !reset) return
  presets.addEventListener('click', (e) => {
    const btn = e.target instanceof Element && e.target.closest('[data-preset]')
    if (!btn) return
    // the overrides stay in force under any preset
    setKeymapPrefs({ preset: btn.dataset.preset })
    kmCommit()
  })
  reset.addEventListener('click', () => {
    setKeymapPrefs({ preset: 'default', custom: {} })
    kmCommit()
  })
  list.addEventListener('click', (e) => {
    const btn = e.target instanceof Element && e.target.closest('.km-key')
    if (btn) kmStartRecording(btn.dataset.action, btn)
  })
}

// The next key press anywhere belongs to the recorder: it runs before any
// other listener and nothing else sees the key.
window.addEventListener('keydown', (e) => {
  if (!kmRecording || kmComposing(e)) return
  e.preventDefault()
  e.stopImmediatePropagation()
  kmRecordKey(e)
}, true)

// ---- navigation --------------------------------------------------------------------

// The node whose text is being edited (rich-text or plain editor), or null.
function nodeEditingInfo() {
  if (!mindMap) return null
  const rich = mindMap.richText
  if (rich && rich.showTextEdit) return rich.node || null
  const plain = mindMap.renderer.textEdit
  return plain && plain.showTextEdit ? plain.currentNode || null : null
}

function nodeEditorElement() {
  const rich = mindMap.richText
  if (rich && rich.showTextEdit) return rich.textEditNode
  const plain = mindMap.renderer.textEdit
  return plain && plain.showTextEdit ? plain.textEditNode : null
}

// Open menus, panels and dialogs, over which the canvas keys stand aside.
const KM_BLOCKING_SURFACES = [
  'polinePanel', 'settingsMask', 'longTextMask', 'noteMask', 'linkMask', 'iconMask', 'styleMask',
  'imgExportMask', 'zevoDlMask', 'fsNewMask', 'confirmMask',
]

function keyBlockingSurfaceOpen() {
  if (openMenuEl) return true
  return KM_BLOCKING_SURFACES.some((id) => {
    const el = $(id)
    return !!el && !el.hidden
  })
}

// Whether a key may act on the map: the map is laid out (a render has a
// root), no surface is open, nothing records, and the key is nobody's.
function kmCanvasKeyFree(e) {
  return !kmComposing(e) && !kmRecording && !!mindMap && !!mindMap.renderer.root &&
    !keyBlockingSurfaceOpen() && !kmKeyBound(kmEventKeyName(e))
}

function kmConsume(e) {
  e.preventDefault()
  e.stopImmediatePropagation()
}

// Whether a key comes from the page itself: the body, or a node editor that
// has just closed (the focus falls back to the body only at the next
// rendering update, and a key typed before that would be lost).
function kmKeyFromPage(e) {
  if (e.target === document.body) return true
  return !nodeEditingInfo() && e.target instanceof Element && !!e.target.closest('.smm-richtext-node-edit-wrap, .smm-node-edit-wrap')
}

// A node's shown children: those the layout placed (on a big map not all of
// them are drawn).
function kmShownChildren(node) {
  return node.getData('expand') !== false && node.children ? node.children : []
}

const kmCentreX = (n) => n.left + n.width / 2
const kmCentreY = (n) => n.top + n.height / 2

// +1 when the node's subtree grows to the right, -1 to the left.
function nodeSubtreeDir(node) {
  if (!mindMap || !node) return 1
  const centreX = (n) => n.left + n.width / 2
  const kids = node.getData('expand') !== false && node.children ? node.children : []
  if (kids.length) return centreX(kids[0]) >= centreX(node) ? 1 : -1
  const root = mindMap.renderer.root
  if (node.isRoot || !root) return /Left/.test(mindMap.getLayout()) ? -1 : 1
  return centreX(node) < centreX(root) ? -1 : 1
}

// Shifts the view just enough that the node's box lies `margin` inside it;
// one translation, no zoom, no centring.
function ensureNodeVisible(node, margin = 30) {
  if (!mindMap || !node) return
  const { scaleX, scaleY, translateX, translateY } = mindMap.renderer.drawTransform()
  const shift = (start, size, view) => {
    if (start < margin) return margin - start
    if (start + size > view - margin) return Math.max(margin - start, view - margin - start - size)
    return 0
  }
  const dx = shift(node.left * scaleX + translateX, node.width * scaleX, mindMap.width)
  const dy = shift(node.top * scaleY + translateY, node.height * scaleY, mindMap.height)
  if (dx || dy) mindMap.view.translateXY(dx, dy)
}

// On a big map the target may be laid out but not drawn: it is drawn now,
// before it becomes active (its active look comes with the drawing).
function kmGoToNode(node) {
  if (!node.group || node.group.node.parentNode !== node.nodeDraw.node) node.drawOnCanvas()
  node.active()
  ensureNodeVisible(node)
}

// Opens the editor on `node` with all of its text selected, so typing
// replaces it; the box follows the node when the pending render moves it.
function kmEditSelectingAll(node) {
  const textEdit = mindMap.renderer.textEdit
  const selectAll = () => {
    if (nodeEditingInfo() !== node) return
    const rich = mindMap.richText
    if (rich && rich.showTextEdit && rich.quill) rich.quill.setSelection(0, rich.quill.getLength(), 'user')
    else if (textEdit.textEditNode) {
      const range = document.createRange()
      range.selectNodeContents(textEdit.textEditNode)
      const sel = window.getSelection()
      sel.removeAllRanges()
      sel.addRange(range)
    }
  }
  const shown = textEdit.show({ node })
  if (nodeEditingInfo() === node) selectAll()
  else Promise.resolve(shown).then(selectAll)
  const follow = () => {
    mindMap.off('node_tree_render_end', follow)
    if (nodeEditingInfo() === node) textEdit.updateTextEditNode()
  }
  mindMap.on('node_tree_render_end', follow)
}

// Up/Down: the previous or next sibling, also while editing.
function onSiblingKey(e) {
  if (e.keyCode !== 38 && e.keyCode !== 40) return
  if (e.ctrlKey || e.metaKey || e.altKey || !kmCanvasKeyFree(e)) return
  const editing = nodeEditingInfo()
  const editor = editing && nodeEditorElement()
  if (editing ? !(e.target === document.body || (e.target instanceof Node && editor.contains(e.target))) : !kmKeyFromPage(e)) return
  const list = mindMap.renderer.activeNodeList
  const node = editing || (list.length === 1 ? list[0] : null)
  if (!node || !node.parent || node.isGeneralization) return
  const siblings = kmShownChildren(node.parent)
  const index = siblings.indexOf(node)
  const target = index < 0 ? null : siblings[index + (e.keyCode === 38 ? -1 : 1)]
  if (!target) return
  kmConsume(e)
  kmGoToNode(target)
  if (editing) kmEditSelectingAll(target)
}

// Left/Right: into the children on that side (a collapsed node expands
// first), else to the parent when it lies on that side.
function onHierarchyKey(e) {
  if (e.keyCode !== 37 && e.keyCode !== 39) return
  if (e.ctrlKey || e.metaKey || e.altKey || !kmCanvasKeyFree(e)) return
  if (nodeEditingInfo() || !kmKeyFromPage(e)) return
  const list = mindMap.renderer.activeNodeList
  if (list.length !== 1 || list[0].isGeneralization) return
  const node = list[0]
  const d = e.keyCode === 39 ? 1 : -1
  if (kmDataHasChildren(node) && node.getData('expand') === false && nodeSubtreeDir(node) === d) {
    kmConsume(e)
    mindMap.execCommand('SET_NODE_EXPAND', node, true)
    ensureNodeVisible(node)
    return
  }
  const cx = kmCentreX(node)
  const cy = kmCentreY(node)
  let target = null
  for (const child of kmShownChildren(node)) {
    if ((kmCentreX(child) - cx) * d <= 0) continue
    if (!target || Math.abs(kmCentreY(child) - cy) < Math.abs(kmCentreY(target) - cy)) target = child
  }
  if (!target && node.parent && (kmCentreX(node.parent) - cx) * d > 0) target = node.parent
  if (!target) return
  kmConsume(e)
  kmGoToNode(target)
}

// ---- typing ---------------------------------------------------------------------------

// A typed character at the editor's caret (at its end without one), the
// caret after it.
function kmInsertIntoEditor(ch) {
  const rich = mindMap.richText
  if (rich && rich.showTextEdit && rich.quill) {
    const quill = rich.quill
    const sel = quill.getSelection()
    const index = sel ? sel.index : Math.max(0, quill.getLength() - 1)
    if (sel && sel.length) quill.deleteText(sel.index, sel.length, 'user')
    quill.insertText(index, ch, 'user')
    quill.setSelection(index + ch.length, 0, 'user')
    return
  }
  const plain = mindMap.renderer.textEdit
  if (plain.showTextEdit && plain.textEditNode) {
    plain.textEditNode.focus()
    document.execCommand('insertText', false, ch)
  }
}

// A letter or digit typed on the one selected node (Shift allowed: capitals
// count) opens its editor, emptied, and goes in as the first character; one
// reaching the page while an editor is open goes into that editor. The key
// ends here: the engine would otherwise open the editor again and empty it.
function onTypingKey(e) {
  if (e.ctrlKey || e.metaKey || e.altKey || !kmKeyFromPage(e)) return
  const code = e.keyCode
  if (!((code >= 65 && code <= 90) || (code >= 48 && code <= 57))) return
  const ch = e.key
  if (typeof ch !== 'string' || [...ch].length !== 1 || !kmCanvasKeyFree(e)) return
  if (!mindMap.opt.enableAutoEnterTextEditWhenKeydown || mindMap.opt.readonly) return
  if (nodeEditingInfo()) {
    kmConsume(e)
    kmInsertIntoEditor(ch)
    return
  }
  const list = mindMap.renderer.activeNodeList
  if (list.length !== 1) return
  const node = list[0]
  kmConsume(e)
  const insert = () => { if (nodeEditingInfo() === node) kmInsertIntoEditor(ch) }
  const shown = mindMap.renderer.textEdit.show({ node, isFromKeyDown: true })
  if (nodeEditingInfo() === node) insert()
  else Promise.resolve(shown).then(insert)
}

window.addEventListener('keydown', onSiblingKey, true)
window.addEventListener('keydown', onHierarchyKey, true)
window.addEventListener('keydown', onTypingKey, true)

// ---- fold animation ----------------------------------------------------------------------

// The shown tree before a render: every laid-out uid, and for the nodes on
// the canvas their element, its parent and their box. The node instances
// are those of the last layout (a fold just commanded is not laid out yet).
// (Also copied into the presentation export: only `mindMap` and browser
// names here.)
function snapshotCanvasNodes() {
  const root = mindMap && mindMap.renderer.root
  if (!root) return null
  const shown = new Set()
  const drawn = new Map()
  const stack = [root]
  while (stack.length) {
    const node = stack.pop()
    shown.add(node.uid)
    const el = node.group && node.group.node
    if (el && el.parentNode) drawn.set(node.uid, { el, parent: el.parentNode, x: node.left, y: node.top, w: node.width, h: node.height })
    for (const child of node.children || []) stack.push(child)
  }
  return { shown, drawn }
}

// After the render: nodes that left the shown tree fade and shrink where
// they were, nodes that joined it grow in; nodes that only left or entered
// the view (a big map draws only what is near it) and nodes that merely
// moved are not animated.
function animateCanvasNodes(snap, skipUid) {
  const root = mindMap && mindMap.renderer.root
  if (!snap || !root) return
  const place = (el, box, scale) => {
    el.style.transformOrigin = box.w / 2 + 'px ' + box.h / 2 + 'px'
    el.style.transform = 'translate(' + box.x + 'px, ' + box.y + 'px) scale(' + scale + ')'
  }
  const twoFrames = (fn) => requestAnimationFrame(() => requestAnimationFrame(fn))
  const now = new Set()
  const joined = []
  const stack = [root]
  while (stack.length) {
    const node = stack.pop()
    now.add(node.uid)
    const el = node.group && node.group.node
    if (el && el.parentNode && !snap.shown.has(node.uid) && node.uid !== skipUid) joined.push({ node, el })
    for (const child of node.children || []) stack.push(child)
  }
  for (const [uid, old] of snap.drawn) {
    if (now.has(uid) || !old.parent.isConnected) continue
    const ghost = old.el.cloneNode(true)
    ghost.style.pointerEvents = 'none'
    place(ghost, old, 1)
    old.parent.appendChild(ghost)
    twoFrames(() => {
      ghost.style.transition = 'opacity 0.16s, transform 0.16s'
      ghost.style.opacity = '0'
      place(ghost, old, 0.85)
    })
    setTimeout(() => ghost.remove(), 220)
  }
  for (const { node, el } of joined) {
    const box = { x: node.left, y: node.top, w: node.width, h: node.height }
    const before = ['opacity', 'transform', 'transformOrigin', 'transition'].map((p) => el.style[p])
    el.style.opacity = '0'
    place(el, box, 0.85)
    // the opacity goes back to the node's own (the search filter dims some)
    twoFrames(() => {
      el.style.transition = 'opacity 0.18s, transform 0.18s'
      el.style.opacity = before[0]
      place(el, box, 1)
    })
    setTimeout(() => {
      el.style.transform = before[1]
      el.style.transformOrigin = before[2]
      el.style.transition = before[3]
    }, 240)
  }
}

wireKeymapUI()
