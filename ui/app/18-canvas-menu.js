'use strict'
// Canvas and node context menus: the blank-canvas menu (document commands,
// export, the favourite toggle, the application's entries), the node menu
// and the batch menu of a multiple selection, each at the pointer. Items
// bound to a key action show its current keys.
//
// Provides: showCanvasContextMenu, showNodeContextMenu,
// setupMultiNodeContextMenu, showMultiNodeContextMenu, addWalkBarRestoreItem,
// addAppMenuItems and addExportItems (the export menu's kinds, also the
// toolbar's).
// Calls later: openAssocStyleEditor (12), kmMenuSub and
// collapseActiveChildren (21), the services library's dialogs
// (Brindle.openFeedback, Brindle.openAbout).
// Waits for: the step presentation (13: walkState, with openWalkFxMenuAt and
// walkSetBar; toggleWalkMode, buildWalkHtmlExport).

// How long a blank-canvas menu waits for the library to say whether the open
// file is a favourite; no answer by then counts as not a favourite.
const FAVORITE_LOOKUP_MS = 500
const ASSOC_TARGET_TEXT_MAX = 24
const CREATE_ASSOC_LINE_TIP = '点击目标节点完成连线 · 自动布浅弧 · 右键线可改样式/端点 · Del 删除'

// Bumped by every right click and every press: a menu that waited for the
// library opens only when nothing came after its own click.
let canvasMenuSeq = 0

// ---- shared --------------------------------------------------------------------

function walkOn() {
  return typeof walkState !== 'undefined' && !!walkState && walkState.on === true
}

function itemKeys(id, options) {
  return Object.assign({}, kmMenuSub(id), options)
}

function fixedKeys(text, options) {
  return Object.assign({ sub: keysText(text) }, options)
}

// In presentation mode every menu starts with the focus effects and, while
// the bar is hidden, the way to bring it back.
function addWalkBarRestoreItem(menu, x, y) {
  if (!walkOn()) return
  addItem(menu, '焦点效果…', { action: () => openWalkFxMenuAt(x, y) })
  if (walkState.barHidden) addItem(menu, '显示工具栏', { action: () => walkSetBar(true) })
  addSep(menu)
}

// The services library's dialogs
function addAppMenuItems(menu) {
  addItem(menu, '问题反馈', { action: () => Brindle.openFeedback() })
  addItem(menu, '关于 Orbimind', { action: () => Brindle.openAbout() })
}

// The export kinds in menu order, each with its file ending on the right.
// The presentation file is offered only where the presentation exists.
function addExportItems(menu) {
  addItem(menu, 'PNG 图片…', { sub: '.png', action: openImageExport })
  const kinds = [
    ['svg', 'SVG 矢量图', '.svg'],
    ['pdf', 'PDF 文档', '.pdf'],
    ['html', 'HTML 网页（可交互）', '.html'],
    ['walkhtml', 'HTML 演示文件（逐级演示）', '.html'],
    ['xmind', 'XMind 文件', '.xmind'],
    ['mm', 'FreeMind 文件', '.mm'],
    ['md', 'Markdown 文件', '.md'],
    ['opml', 'OPML 大纲', '.opml'],
    ['txt', 'TXT 大纲', '.txt'],
  ]
  for (const [kind, text, sub] of kinds) {
    if (kind === 'walkhtml' && typeof buildWalkHtmlExport !== 'function') continue
    addItem(menu, text, { sub, action: () => doExport(kind) })
  }
}

// ---- blank canvas -----------------------------------------------------------------

// Whether the library lists `path` as a favourite file, compared as the host
// compares paths; false when it does not answer in time.
async function isFavoriteFile(path) {
  const timeout = new Promise((resolve) => setTimeout(resolve, FAVORITE_LOOKUP_MS, null))
  const reply = await Promise.race([api('/_library').catch(() => null), timeout])
  if (!reply || !Array.isArray(reply.favorites)) return false
  sbNoteHostPaths(reply)
  return reply.favorites.some((f) => f && f.kind !== 'dir' && sbSamePath(f.path, path))
}

async function showCanvasContextMenu(e) {
  const seq = ++canvasMenuSeq
  const x = e.clientX
  const y = e.clientY
  const path = state.file && state.file.path ? state.file.path : null
  const favorite = path ? await isFavoriteFile(path) : false
  if (seq !== canvasMenuSeq) return
  showMenuAt(x, y, (menu) => {
    addWalkBarRestoreItem(menu, x, y)
    addItem(menu, '撤销', itemKeys('undo', { disabled: $('btnUndo').disabled, action: () => runMapCommand('BACK') }))
    addItem(menu, '重做', itemKeys('redo', { disabled: $('btnRedo').disabled, action: () => runMapCommand('FORWARD') }))
    addSep(menu)
    addItem(menu, '保存', itemKeys('save', { action: doSave }))
    addItem(menu, '另存为…', itemKeys('saveAs', { action: doSaveAs }))
    addItem(menu, '插入图片…', { action: insertImageFromFile })
    addSep(menu)
    addItem(menu, '打印…', itemKeys('print', { action: doPrint }))
    const canPresent = typeof toggleWalkMode === 'function'
    addItem(menu, '演示', itemKeys('walkPresent', { disabled: !canPresent, action: () => toggleWalkMode() }))
    addLabel(menu, '键盘 ← → ↑ ↓ 控制 · Esc 退出', 'mlabel-right')
    addSubmenu(menu, '导出', addExportItems)
    addSep(menu)
    addItem(menu, favorite ? '取消收藏' : '收藏此文件', {
      disabled: !path,
      action: () => sbToggleFavorite(path, 'file'),
    })
    addSep(menu)
    addAppMenuItems(menu)
  })
}

// ---- node -------------------------------------------------------------------------

// The laid-out nodes among `uids` (undrawn ones too on a big map), by uid:
// the last render's nodes that are still in the map.
function laidOutNodesByUid(uids) {
  const cache = mindMap.renderer.nodeCache || {}
  const found = new Map()
  for (const uid of uids) {
    const node = cache[uid]
    if (node && !found.has(uid) && nodeInMap(node)) found.set(uid, node)
  }
  return found
}

// One entry per distinct target that is in the map, in the lines' order.
function addAssocLineItems(menu, node, targets) {
  const nodes = laidOutNodesByUid(targets)
  for (const uid of new Set(targets)) {
    const to = nodes.get(uid)
    if (!to) continue
    addItem(menu, '→ ' + nodeTitleLine(to, ASSOC_TARGET_TEXT_MAX), { action: () => openAssocStyleEditor(node, to) })
  }
}

// The line starts at `node`; the next node clicked becomes its end.
function startAssocLineFrom(node) {
  commitInlineTextEdit()
  mindMap.associativeLine.createLine(node)
  showToast(CREATE_ASSOC_LINE_TIP)
}

function addNodeEditItems(menu, node) {
  addItem(menu, '编辑长文本', itemKeys('longTextEdit', { action: () => openLongTextEditor(node) }))
  addItem(menu, '编辑备注', { action: () => openNoteEditor(node) })
  const linked = !!node.getData('hyperlink')
  addItem(menu, linked ? '编辑超链接 ●' : '编辑超链接', itemKeys('hyperlinkEdit', { action: () => openLinkEditor(node) }))
  addItem(menu, '节点样式…', { action: () => openStyleEditor(node) })
  if (walkOn()) return
  addItem(menu, '增大字号', itemKeys('fontSizeUp', { action: () => adjustActiveFontSize(1) }))
  addItem(menu, '减小字号', itemKeys('fontSizeDown', { action: () => adjustActiveFontSize(-1) }))
}

function addNodeInsertItems(menu, node) {
  addItem(menu, '插入图片…', { action: insertImageFromFile })
  const icons = node.getData('icon')
  const count = Array.isArray(icons) ? icons.length : 0
  addItem(menu, count > 0 ? `标记（${count}）…` : '插入标记…', { action: () => openIconPicker(node) })
  addItem(menu, '创建关联线…', { action: () => startAssocLineFrom(node) })
}

// The engine has already made `node` the only selected node, so commands
// without arguments act on it. The root and summaries cannot move, get a
// sibling or (summaries) a child.
function showNodeContextMenu(e, node) {
  ++canvasMenuSeq
  const x = e.clientX
  const y = e.clientY
  const fixed = node.isRoot || node.isGeneralization
  const hasChildren = (node.nodeData.children || []).length > 0
  const targets = node.getData('associativeLineTargets')
  const lineTargets = Array.isArray(targets) ? targets : []
  showMenuAt(x, y, (menu) => {
    addWalkBarRestoreItem(menu, x, y)
    addItem(menu, '上移', itemKeys('moveUp', { disabled: fixed, action: () => runMapCommand('UP_NODE') }))
    addItem(menu, '下移', itemKeys('moveDown', { disabled: fixed, action: () => runMapCommand('DOWN_NODE') }))
    addSep(menu)
    addItem(menu, '插入同级节点', itemKeys('insertSibling', { disabled: fixed, action: () => runMapCommand('INSERT_NODE') }))
    addItem(menu, '插入下级节点', itemKeys('insertChild', {
      disabled: !!node.isGeneralization,
      action: () => runMapCommand('INSERT_CHILD_NODE'),
    }))
    if (hasChildren) {
      addItem(menu, '收起当前子节点', itemKeys('collapseChildren', { action: () => collapseActiveChildren(false) }))
      addItem(menu, '收起全部子节点', itemKeys('collapseAllChildren', { action: () => collapseActiveChildren(true) }))
    }
    addSep(menu)
    // the engine's removal of the root would empty the map
    addItem(menu, '删除当前节点', itemKeys('removeNode', { disabled: !!node.isRoot, action: () => runMapCommand('REMOVE_NODE') }))
    addSep(menu)
    addSubmenu(menu, '编辑', (sub) => addNodeEditItems(sub, node))
    addSubmenu(menu, '插入', (sub) => addNodeInsertItems(sub, node))
    addSubmenu(menu, '概要 / 外框', addStructuralMenuItems)
    if (lineTargets.length) {
      addSubmenu(menu, `关联线样式（${lineTargets.length}）…`, (sub) => addAssocLineItems(sub, node, lineTargets))
    }
    if (state.mdDoc && state.file) {
      addSep(menu)
      addItem(menu, '在 Zevo 中查看', itemKeys('zevoLocate', { action: () => zevoLocateNode(node) }))
    }
    addSep(menu)
    addItem(menu, '复制', fixedKeys('Ctrl+C', { action: copyActiveNodesAsIndentedText }))
    addItem(menu, '粘贴', fixedKeys('Ctrl+V', { action: pasteFromMenu }))
  })
}

// ---- multiple selection -----------------------------------------------------------

// `node` is one of the selected `nodes`: the style panel opened on it
// applies to all of them.
function showMultiNodeContextMenu(e, nodes, node) {
  ++canvasMenuSeq
  const x = e.clientX
  const y = e.clientY
  showMenuAt(x, y, (menu) => {
    addLabel(menu, `已选 ${nodes.length} 个节点 · 批量编辑`)
    addItem(menu, '节点样式…', { action: () => openStyleEditor(node) })
    addItem(menu, '增大字号', itemKeys('fontSizeUp', { action: () => adjustActiveFontSize(1) }))
    addItem(menu, '减小字号', itemKeys('fontSizeDown', { action: () => adjustActiveFontSize(-1) }))
    addSubmenu(menu, '概要 / 外框', addStructuralMenuItems)
    addSep(menu)
    addItem(menu, '删除所选节点', itemKeys('removeNode', {
      disabled: nodes.every((n) => n.isRoot),
      action: () => runMapCommand('REMOVE_NODE'),
    }))
    addSep(menu)
    addItem(menu, '复制', fixedKeys('Ctrl+C', { action: copyActiveNodesAsIndentedText }))
  })
}

// A right click on one node of a multiple selection must not reach the
// engine, which would select that node alone: it is taken in the capture
// phase and opens the batch menu. Elsewhere it falls through to the engine.
function setupMultiNodeContextMenu() {
  const container = $('mindMapContainer')
  if (!container || container.__zvMultiMenu) return
  container.__zvMultiMenu = true
  container.addEventListener('contextmenu', (e) => {
    if (walkOn() || !mindMap) return
    const list = mindMap.renderer.activeNodeList
    if (list.length < 2 || !(e.target instanceof Node)) return
    const node = list.find((n) => n.group && n.group.node.contains(e.target))
    if (!node) return
    e.preventDefault()
    e.stopPropagation()
    showMultiNodeContextMenu(e, list.slice(), node)
  }, true)
}

// A press after a right click (a click elsewhere, another right click)
// cancels a menu still waiting for the library.
document.addEventListener('mousedown', () => { ++canvasMenuSeq }, true)
