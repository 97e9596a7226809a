'use strict'
// Initialisation: preferences and appearance before the first paint, the map
// with the editor's options, the feature layers in their order, the engine's
// events, the Ctrl/⌘ box-selection fix, the first interface state, the launch
// hooks of the host, and "ui-ready" last.
//
// Provides: init and the host's launch hooks (window.__openInitialFile,
// __launchReady, __hostOpenPath).
// Waits for, in installFeatureLayers and init: the line interaction layers
// (12) and the step presentation (13). The write here of walkFx becomes a verb
// of its module when it lands.
// Calls later: polinePrepareThemes and polineApplyActiveTheme (20).

// The quick add-child button: an outlined ring with a plus, not a filled disc.
const QUICK_CHILD_ICON =
  '<svg viewBox="0 0 24 24" xmlns="http://www.w3.org/2000/svg">' +
  '<path fill-rule="evenodd" d="M12 2.4a9.6 9.6 0 1 0 0 19.2a9.6 9.6 0 1 0 0-19.2zM12 3.6a8.4 8.4 0 1 1 0 16.8a8.4 8.4 0 1 1 0-16.8z"/>' +
  '<path d="M11.3 6.2h1.4v11.6h-1.4zM6.2 11.3h11.6v1.4H6.2z"/></svg>'

// Above this many shown nodes only the nodes near the view are drawn:
// creating, laying out and painting every node of a big map costs seconds.
// Moving the view draws what comes near it a tenth of a second later.
const BIG_MAP_NODE_COUNT = 1000
const BIG_MAP_VIEW = { time: 100, padding: 100, removeNodeWhenOutCanvas: true }

// A Ctrl/⌘ + left press on a node: a box selection, never a node drag.
let ctrlBoxPress = false
let ctrlBoxRaf = 0
// Canvas nodes before an expand/collapse, played as enter/leave after render.
let foldSnapshot = null

function editorMapOptions() {
  const layout = layouts.some((l) => l.value === prefs.layout) ? prefs.layout : 'logicalStructure'
  const options = {
    el: $('mindMapContainer'),
    data: JSON.parse(JSON.stringify(DEFAULT_DATA)),
    theme: prefs.theme,
    layout,
    enableAutoEnterTextEditWhenKeydown: true,
    autoEmptyTextWhenKeydownEnterEdit: true,
    enableShortcutOnlyWhenMouseInSvg: false,
    customHyperlinkJump: (url) => openTarget(url),
    mousewheelAction: 'zoom',
    mouseScaleCenterUseMousePosition: prefs.zoomAtCursor === true,
    isLimitMindMapInCanvas: false,
    isLimitMindMapInCanvasWhenHasScrollbar: false,
    fitPadding: 100,
    expandBtnNumHandler: (count, node) => node.getChildrenLength(),
    expandBtnSize: 14,
    noteIcon: { style: { size: 0 } },
    iconList: ORBIMIND_ICON_LIST,
    associativeLineIsAlwaysAboveNode: false,
    quickCreateChildBtnIcon: { icon: QUICK_CHILD_ICON },
    beforeDragStart: () => ctrlBoxPress,
    bigMapNodeCount: BIG_MAP_NODE_COUNT,
    performanceConfig: BIG_MAP_VIEW,
  }
  return options
}

function applyCurrentNodeOpacity() {
  applyGlobalNodeFillOpacity(globalNodeFillOpacity())
}

// The boot failure's own overlay (and "ui-ready"), so one window never
// shows two.
function showInitFailure(err) {
  window.__showBootFailure(err)
}

// ---- Ctrl/⌘ box selection ------------------------------------------------

// The node boxes on screen against the box from press point to pointer; a
// node counts when they overlap (touching edges do not). A box dragged
// straight down a column has no width and still selects that column.
function ctrlBoxTestNodes() {
  const sel = mindMap.select
  if (!sel || !sel.isSelecting) return
  const { scaleX, scaleY, translateX, translateY } = mindMap.draw.transform()
  const minX = Math.min(sel.mouseDownX, sel.mouseMoveX)
  const maxX = Math.max(sel.mouseDownX, sel.mouseMoveX)
  const minY = Math.min(sel.mouseDownY, sel.mouseMoveY)
  const maxY = Math.max(sel.mouseDownY, sel.mouseMoveY)
  const renderer = mindMap.renderer
  let changed = false
  const test = (node) => {
    if (!node) return
    const left = node.left * scaleX + translateX
    const top = node.top * scaleY + translateY
    const right = (node.left + node.width) * scaleX + translateX
    const bottom = (node.top + node.height) * scaleY + translateY
    const inside = maxX > left && right > minX && maxY > top && bottom > minY
    const active = !!node.getData('isActive')
    if (inside && !active) {
      renderer.addNodeToActiveList(node)
      changed = true
    } else if (!inside && active) {
      renderer.removeNodeFromActiveList(node)
      changed = true
    }
  }
  const stack = renderer.root ? [renderer.root] : []
  while (stack.length) {
    const node = stack.pop()
    test(node)
    for (const g of node._generalizationList || []) test(g.generalizationNode)
    for (const child of node.children || []) stack.push(child)
  }
  if (changed) renderer.emitNodeActiveEvent()
}

function setupCtrlBoxSelect() {
  const sel = mindMap.select
  const container = $('mindMapContainer')
  if (!sel || !container || sel.__zvOrigCheckInNodes) return
  sel.__zvOrigCheckInNodes = sel.checkInNodes
  // Once per frame while the button is down, always with the latest point
  // (the engine's throttle keeps the first point of each 300 ms window).
  sel.checkInNodes = function () {
    if (ctrlBoxRaf) return
    ctrlBoxRaf = requestAnimationFrame(() => {
      ctrlBoxRaf = 0
      if (sel.isMousedown) ctrlBoxTestNodes()
    })
  }

  // A node's own press handler stops the press before the selection plug-in
  // sees it, so the plug-in is started from here.
  container.addEventListener('mousedown', (e) => {
    ctrlBoxPress = false
    if (e.button !== 0 || !(e.ctrlKey || e.metaKey)) return
    if (typeof walkState !== 'undefined' && walkState && walkState.on) return
    if (mindMap.renderer.textEdit && mindMap.renderer.textEdit.isShowTextEdit()) return
    if (!(e.target instanceof Element) || !e.target.closest('.smm-node')) return
    ctrlBoxPress = true
    sel.onMousedown(e)
  }, true)

  // Before the plug-in's own release handler on the window: settle the box
  // on the release point, which its throttle would miss.
  document.addEventListener('mouseup', (e) => {
    if (ctrlBoxRaf) cancelAnimationFrame(ctrlBoxRaf)
    ctrlBoxRaf = 0
    if (sel.isMousedown && !mindMap.opt.readonly) {
      const { x, y } = mindMap.toPos(e.clientX, e.clientY)
      sel.mouseMoveX = x
      sel.mouseMoveY = y
      if (Math.abs(x - sel.mouseDownX) > 10 || Math.abs(y - sel.mouseDownY) > 10) sel.isSelecting = true
      ctrlBoxTestNodes()
    }
    if (ctrlBoxPress) {
      ctrlBoxPress = false
      // A drag leaves no click to clear the multi-select flag, and the next
      // plain click would be taken as the end of a multi-selection.
      setTimeout(() => {
        const cache = mindMap.renderer.nodeCache || {}
        for (const uid of Object.keys(cache)) if (cache[uid]) cache[uid].isMultipleChoice = false
      }, 0)
    }
  }, true)

  // The click after a box release would reach the engine as a canvas click
  // and clear the selection just made.
  document.addEventListener('click', (e) => {
    if (sel.isSelecting) {
      e.stopPropagation()
      e.preventDefault()
    }
  }, true)
}

// ---- engine events ---------------------------------------------------------

function wireMapEvents() {
  mindMap.on('data_change', () => {
    noteMapDataChange()
    scheduleOutlineRebuild()
  })
  mindMap.on('back_forward', (index, length) => {
    $('btnUndo').disabled = index <= 0
    $('btnRedo').disabled = index >= length - 1
  })
  mindMap.on('scale', (scale) => {
    const text = Math.round(scale * 100) + '%'
    els.zoomLabel.textContent = text
    els.stZoom.textContent = text
  })
  // A file load writes its own line values after this event.
  mindMap.on('view_theme_change', () => {
    applyThirdLevelBorder()
    clearLineOverrides()
    applyLineShape()
    applyChromePalette()
  })
  mindMap.on('layout_change', (layout) => {
    els.stLayout.textContent = layoutName(layout)
  })
  mindMap.on('search_info_change', ({ currentIndex, total }) => setSearchCounts(currentIndex, total))
  mindMap.on('node_tree_render_end', () => {
    scheduleOutlineRebuild()
    applySearchFilter()
    if (typeof walkAfterRender === 'function') walkAfterRender()
    if (foldSnapshot) {
      const snap = foldSnapshot
      foldSnapshot = null
      animateCanvasNodes(snap)
    }
    restorePendingPaste()
  })
  mindMap.on('afterExecCommand', (name) => {
    if (name === 'SET_NODE_STYLE' || name === 'SET_NODE_STYLES') applyCurrentNodeOpacity()
    if (name === 'SET_NODE_EXPAND' || name === 'SB_SUBTREE_EXPAND') {
      sbMarkOutlineFast()
      foldSnapshot = snapshotCanvasNodes()
    }
  })
  mindMap.on('node_active', () => {
    sbOutlineHighlight(true)
  })
  mindMap.on('node_attachmentClick', (node) => {
    openTarget(node.getData('attachmentUrl'))
  })
  // Alt-click hands a Markdown heading to the viewer; with Ctrl/⌘ or Shift
  // it is a selection gesture instead.
  mindMap.on('node_click', (node, e) => {
    if (e && e.altKey && !e.ctrlKey && !e.metaKey && !e.shiftKey) zevoLocateNode(node)
  })
  mindMap.on('contextmenu', (e) => showCanvasContextMenu(e))
  mindMap.on('node_contextmenu', (e, node) => showNodeContextMenu(e, node))
}

// Each later layer wraps what the earlier ones installed; layers of features
// that are not part of this build yet are skipped.
function installFeatureLayers() {
  setupNodeNoteHover()
  mindMap.on('node_tree_render_end', syncAssociativeLineTheme)
  // lines take the theme colours from the first drawing on
  setupAssocLineThemeFallback()
  setupAssocLineReuse()
  setupAssocLineLayering()
  setupAssocTextHoles()
  setupAssocLineEndpoints()
  setupAssocAutoRouting()
  setupAssocSplineEditor()
  setupLineHitEditing()
  setupAssocLineStyleEditing()
  setupAssocLineTextEditStyle()
  if (typeof walkInstallAssocFocusHook === 'function') walkInstallAssocFocusHook()
}

// ---- init -------------------------------------------------------------------

async function init() {
  try {
    await loadPrefs()
    if (typeof walkFxLoad === 'function') walkFx = walkFxLoad(prefs.walkFx)
    // Custom palette themes must be registered before the theme check.
    polinePrepareThemes()

    prepareStartAppearance()

    // Construction emits one delayed data_change: an echo, not an edit.
    expectLoadEcho()
    createMindMap(editorMapOptions())

    // Later listeners of the same frame may redraw node shapes: once more then.
    mindMap.on('node_tree_render_end', () => {
      applyCurrentNodeOpacity()
      requestAnimationFrame(applyCurrentNodeOpacity)
    })
    applyCurrentNodeOpacity()

    installFeatureLayers()

    // Attached without rendering: a render now would fall into the engine's
    // asynchronous first layout and leave the old tree on the canvas.
    polineApplyActiveTheme(true)
    applyThemeDerivations(true)
    waitRenderIdle().then(() => {
      if (!state.file && !initialFileLoading) applyThemeDerivations()
    })

    // Keys are bound before the window shows the editor; the clipboard keys
    // first, so that a key map binding one of them takes it over.
    initPaste()
    kmCaptureDefaults()
    applyKeymap()

    wireMapEvents()
    setupCtrlBoxSelect()
    setupMultiNodeContextMenu()

    new ResizeObserver(() => mindMap.resize()).observe($('mindMapContainer'))

    els.stLayout.textContent = layoutName(mindMap.getLayout())
    refreshFileUI()
    initSidebar()

    // Normally the host calls one of the launch hooks first and cancels this.
    scheduleLaunchCheck(1500)

    ipcPost('ui-ready')
  } catch (e) {
    showInitFailure(e)
  }
}

// ---- host hooks ---------------------------------------------------------------

window.__openInitialFile = async function (res) {
  beginInitialFile()
  let failed = false
  try {
    // A tree loaded inside the first layout would leave the old one drawn.
    await waitRenderIdle()
    const kind = res && res.kind
    if (kind === 'error') {
      failed = true
      showToast('打开失败：' + (res.message || res.name || '无法读取文件'))
    } else if (kind) {
      failed = (await openResult(res)) === false
    }
  } finally {
    endInitialFile(failed)
  }
}

window.__launchReady = function () {
  launchCheckNow()
}

window.__hostOpenPath = function (path) {
  return openPath(path)
}

init()
