'use strict'
// Window controls, the snapshot before closing, and the toolbar: the title
// bar's buttons and drag area, the host's window-state hook, the toolbar's
// buttons and its recent-files, save-as, export, layout and colour menus.
//
// Provides: saveHotExitSnapshot (window.__saveHotExitSnapshot for the host),
// window.__onWinState, showLivePreviewMenu, the toolbar's actions and
// applyZoomAnchor.
// Calls later: addExportItems (18), openSettings and closeSettings (19),
// openPolinePanel (20), kmMenuSub (21).
// Waits for: toggleWalkMode (13).

const CLOSE_SNAPSHOT_LIMIT_MS = 400
const TITLE_DOUBLE_PRESS_MS = 500
const TITLE_DOUBLE_PRESS_PX = 6
const RECENT_FILES_SHOWN = 10
const CUSTOM_PALETTE_SWATCH = 'conic-gradient(#e5484d,#f7d154,#46a758,#3b82f6,#8b5cf6,#ec4899,#e5484d)'

// The last title-bar press that started a drag, {t, x, y}, or null.
let lastTitlePress = null

// ---- close-time snapshot ----------------------------------------------------

// A slow or absent host must not hold the window open: the snapshot gets at
// most 400 ms, and its failure is ignored.
async function saveHotExitSnapshot() {
  if (!state.dirty || !mindMap) return
  let body
  try {
    body = snapshotPayload()
  } catch (_) {
    return
  }
  const sent = jsonPost('/_autosave', body).catch(() => {})
  await Promise.race([sent, new Promise((resolve) => setTimeout(resolve, CLOSE_SNAPSHOT_LIMIT_MS))])
}
window.__saveHotExitSnapshot = saveHotExitSnapshot

async function closeWindow() {
  await saveHotExitSnapshot()
  ipcPost('win-close')
}

// ---- window state from the host -----------------------------------------------

window.__onWinState = function (maximized, fullscreen) {
  document.body.classList.toggle('maximized', !!maximized)
  if (fullscreen === undefined) return
  document.body.classList.toggle('fullscreen', !!fullscreen)
  const btn = els.btnFullscreen
  if (!btn) return
  const text = fullscreen ? '退出全屏' : '全屏'
  btn.setAttribute('data-tip', text)
  btn.setAttribute('aria-label', text)
}

// ---- title bar ----------------------------------------------------------------

// The host's native drag loop swallows the release, so the page never sees a
// click or dblclick on the title bar: double clicks are told from presses.
function isTitleDoublePress(e) {
  const prev = lastTitlePress
  if (!prev) return false
  if (e.detail > 1) return true
  return (
    e.timeStamp - prev.t < TITLE_DOUBLE_PRESS_MS &&
    Math.abs(e.clientX - prev.x) < TITLE_DOUBLE_PRESS_PX &&
    Math.abs(e.clientY - prev.y) < TITLE_DOUBLE_PRESS_PX
  )
}

function onTitlebarPress(e) {
  if (e.button !== 0) return
  if (e.target instanceof Element && e.target.closest('.tb-btns')) return
  if (isTitleDoublePress(e)) {
    // Forgotten, so a third press starts a drag again.
    lastTitlePress = null
    ipcPost('win-maximize')
    return
  }
  lastTitlePress = { t: e.timeStamp, x: e.clientX, y: e.clientY }
  ipcPost('win-drag')
}

function toggleSettingsPanel() {
  const mask = $('settingsMask')
  if (mask && !mask.hidden) closeSettings()
  else openSettings()
}

function wireTitlebar() {
  if (els.titlebar) els.titlebar.addEventListener('mousedown', onTitlebarPress)
  const clicks = {
    winMin: () => ipcPost('win-minimize'),
    winMax: () => ipcPost('win-maximize'),
    btnFullscreen: () => ipcPost('win-fullscreen'),
    winClose: closeWindow,
    btnSettings: toggleSettingsPanel,
  }
  for (const [id, fn] of Object.entries(clicks)) {
    const btn = $(id)
    if (btn) btn.addEventListener('click', () => fn())
  }
}

// ---- live-preview menus -----------------------------------------------------------

// The layout, colour and line menus share this: while the menu is open, Enter
// closes it keeping what is shown and Up/Down call `step(±1)`; other keys
// pass. The shortcut dispatcher closes menus on Escape with the reason "esc",
// which calls `restore()` to bring back the state at opening.
function showLivePreviewMenu(anchor, build, { step, restore }) {
  let menu = null
  const onKey = (e) => {
    if (openMenuEl !== menu) {
      window.removeEventListener('keydown', onKey, true)
      return
    }
    if (e.isComposing || e.ctrlKey || e.metaKey || e.altKey) return
    if (e.key !== 'Enter' && e.key !== 'ArrowUp' && e.key !== 'ArrowDown') return
    e.preventDefault()
    e.stopImmediatePropagation()
    if (e.key === 'Enter') closeMenu()
    else step(e.key === 'ArrowDown' ? 1 : -1)
  }
  menu = showMenu(anchor, build, (reason) => {
    window.removeEventListener('keydown', onKey, true)
    if (reason === 'esc' && restore) restore()
  })
  window.addEventListener('keydown', onKey, true)
  return menu
}

// Next index in a list of `count` with wrap-around; from none (−1) Down goes
// to the first and Up to the last.
function wrapStep(index, dir, count) {
  if (count <= 0) return -1
  if (index < 0) return dir > 0 ? 0 : count - 1
  return (index + dir + count) % count
}

// Moves the highlight (class `active`, and the check mark where the item has
// a check column) to `items[index]`.
function highlightMenuItem(items, index) {
  items.forEach((btn, i) => {
    const on = i === index
    btn.classList.toggle('active', on)
    const check = btn.querySelector('.mi-check')
    if (check) check.innerHTML = on ? MENU_CHECK_SVG : ''
  })
  if (items[index]) items[index].scrollIntoView({ block: 'nearest' })
}

// ---- layout menu ----------------------------------------------------------------

function showLayoutMenu(anchor) {
  if (!mindMap) return
  const atOpening = mindMap.getLayout()
  const items = []
  let index = layouts.findIndex((l) => l.value === atOpening)
  showLivePreviewMenu(anchor, (menu) => {
    addLabel(menu, '结构 · ↑↓ 实时预览')
    for (const l of layouts) {
      items.push(addItem(menu, l.name, {
        active: l.value === atOpening,
        check: false,
        action: () => applyLayoutChoice(l.value),
      }))
    }
  }, {
    step(dir) {
      // Up/Down continue from the layout actually applied.
      const current = layouts.findIndex((l) => l.value === mindMap.getLayout())
      index = wrapStep(current >= 0 ? current : index, dir, layouts.length)
      highlightMenuItem(items, index)
      applyLayoutChoice(layouts[index].value)
    },
    restore() {
      if (mindMap.getLayout() !== atOpening) applyLayoutChoice(atOpening)
    },
  })
}

// ---- colour menu ------------------------------------------------------------------

function showThemeMenu(anchor) {
  if (!mindMap) return
  // Previewing a theme drops the document's custom settings: only the full
  // snapshot can bring them back.
  const snapshot = themeSnapshot()
  const mode = currentAppearance()
  const themes = themeGroups()[mode]
  const current = mindMap.getTheme()
  const items = []
  let index = themes.findIndex((t) => t.value === current)
  let previewed = false
  showLivePreviewMenu(anchor, (menu) => {
    addItem(menu, '自定义配色…', { swatch: { bg: CUSTOM_PALETTE_SWATCH }, action: openPolinePanel })
    addSep(menu)
    addLabel(menu, (mode === 'light' ? '亮色' : '暗色') + '配色 · ↑↓ 实时预览')
    let customSeen = false
    for (const t of themes) {
      if (!customSeen && isCustomTheme(t.value)) {
        customSeen = true
        addSep(menu)
        addLabel(menu, 'Poline 自定义方案')
      }
      items.push(addItem(menu, t.name, {
        active: t.value === current,
        swatch: { bg: themeSwatchColor(t.value) },
        action: () => applyThemeChoice(t.value),
      }))
    }
  }, {
    step(dir) {
      index = wrapStep(index, dir, themes.length)
      highlightMenuItem(items, index)
      previewed = true
      applyThemeChoice(themes[index].value)
    },
    restore() {
      if (previewed) restoreThemeSnapshot(snapshot)
    },
  })
  if (items[index]) items[index].scrollIntoView({ block: 'nearest' })
}

// ---- file menus ---------------------------------------------------------------------

async function recentFiles() {
  try {
    const got = await api('/_config')
    return Array.isArray(got && got.recent_files) ? got.recent_files.filter((p) => typeof p === 'string' && p) : []
  } catch (_) {
    return []
  }
}

async function showRecentFilesMenu(anchor) {
  const files = (await recentFiles()).slice(0, RECENT_FILES_SHOWN)
  showMenu(anchor, (menu) => {
    addItem(menu, '浏览文件…', Object.assign({}, kmMenuSub('open'), { action: doOpen }))
    addSep(menu)
    if (!files.length) {
      addItem(menu, '暂无最近文件', { disabled: true })
      return
    }
    for (const p of files) {
      addItem(menu, pathLastComponent(p), {
        sub: p,
        action: () => openPath(p),
      })
    }
  })
}

function showSaveAsMenu(anchor) {
  showMenu(anchor, (menu) => {
    addItem(menu, '另存为…', Object.assign({}, kmMenuSub('saveAs'), { action: doSaveAs }))
  })
}

function showExportMenu(anchor) {
  showMenu(anchor, (menu) => {
    addLabel(menu, '导出')
    addExportItems(menu)
    addSep(menu)
    addItem(menu, '打印…', Object.assign({}, kmMenuSub('print'), { action: doPrint }))
    if (typeof toggleWalkMode === 'function') {
      addItem(menu, '演示', Object.assign({}, kmMenuSub('walkPresent'), { action: () => toggleWalkMode() }))
      addLabel(menu, '键盘 ← → ↑ ↓ 控制 · Esc 退出', 'mlabel-right')
    }
  })
}

// ---- toolbar ----------------------------------------------------------------------------

function runMapCommand(name) {
  if (mindMap) mindMap.execCommand(name)
}

function canvasCenter() {
  return { x: mindMap.width / 2, y: mindMap.height / 2 }
}

function zoomStep(enlarge) {
  if (!mindMap) return
  const c = canvasCenter()
  if (enlarge) mindMap.view.enlarge(c.x, c.y)
  else mindMap.view.narrow(c.x, c.y)
}

function resetZoom() {
  if (!mindMap) return
  const c = canvasCenter()
  mindMap.view.setScale(1, c.x, c.y)
}

// Small maps are enlarged too; the margin is the map's `fitPadding`.
function fitMap() {
  if (mindMap) mindMap.view.fit(() => {}, true)
}

function centerRoot() {
  if (mindMap && mindMap.renderer.root) mindMap.renderer.setRootNodeCenter()
}

function toggleSearchBar() {
  const bar = els.searchBar
  if (bar && !bar.hidden) closeSearch()
  else openSearch()
}

function editLongText() {
  if (mindMap) openLongTextEditor()
}

function showStructuralMenu(anchor) {
  if (mindMap) showMenu(anchor, addStructuralMenuItems)
}

// The line menu (`btnLine`) wires itself in its own module.
const TOOLBAR_ACTIONS = {
  btnNew: () => { if (mindMap) doNew() },
  btnOpen: doOpen,
  btnOpenMenu: showRecentFilesMenu,
  btnSave: doSave,
  btnSaveMenu: showSaveAsMenu,
  btnExport: showExportMenu,
  btnUndo: () => runMapCommand('BACK'),
  btnRedo: () => runMapCommand('FORWARD'),
  btnChild: () => runMapCommand('INSERT_CHILD_NODE'),
  btnSibling: () => runMapCommand('INSERT_NODE'),
  btnParent: () => runMapCommand('INSERT_PARENT_NODE'),
  btnDelete: () => runMapCommand('REMOVE_NODE'),
  btnLongText: editLongText,
  btnSummary: showStructuralMenu,
  btnZoomOut: () => zoomStep(false),
  btnZoomIn: () => zoomStep(true),
  zoomLabel: resetZoom,
  btnFit: fitMap,
  btnCenter: centerRoot,
  btnLayout: showLayoutMenu,
  btnTheme: showThemeMenu,
  btnSearch: toggleSearchBar,
}

function wireToolbar() {
  const bar = $('toolbar')
  if (!bar) return
  // The engine's shortcuts need the focus on the page body.
  bar.addEventListener('mousedown', (e) => {
    if (e.target instanceof Element && e.target.closest('button')) e.preventDefault()
  })
  for (const [id, fn] of Object.entries(TOOLBAR_ACTIONS)) {
    const btn = $(id)
    if (btn) btn.addEventListener('click', () => fn(btn))
  }
}

// ---- zoom anchor ---------------------------------------------------------------------------

function zoomAtCursorPref() {
  return prefs.zoomAtCursor === true
}

// The engine reads the option on every wheel event: no re-render needed.
function applyZoomAnchor() {
  if (mindMap) mindMap.opt.mouseScaleCenterUseMousePosition = zoomAtCursorPref()
}

wireTitlebar()
wireToolbar()
