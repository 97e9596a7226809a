'use strict'
// History and favourites (the host's library), the row menus of every
// sidebar tab, the new-file dialog of the file tab, and the sidebar's start.
//
// A day of history is a local calendar day: from its midnight to the next
// day's midnight, which is not always 86,400 s away (daylight saving).
//
// Provides: sbLib, sbLoadLibrary, sbRenderHistory, sbRenderFav,
// sbRemoveHistory, sbClearHistoryDay, sbRemoveFavorite, sbToggleFavorite,
// sbDayKey, sbDayRange, sbDayHeading, sbMakeEntryRow, sbGroupHead,
// sbBuildRowMenu, sbOpenFsNew, sbSubmitFsNew, sbCloseFsNew, initSidebar.

let sbLib = null
let sbLibReqSeq = 0

// ---- days ---------------------------------------------------------------------

const sbPad2 = (n) => String(n).padStart(2, '0')

function sbDayKey(ts) {
  const d = new Date(ts * 1000)
  return d.getFullYear() + '-' + sbPad2(d.getMonth() + 1) + '-' + sbPad2(d.getDate())
}

// The day's seconds [from, to): local midnight to the next calendar day's
// local midnight. The key is read by its parts (a date-only string would be
// read as UTC).
function sbDayRange(day) {
  const [y, m, d] = String(day).split('-').map(Number)
  const from = new Date(y, m - 1, d).getTime()
  const to = new Date(y, m - 1, d + 1).getTime()
  return { from: Math.floor(from / 1000), to: Math.floor(to / 1000) }
}

function sbDayHeading(ts, now = new Date()) {
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime() / 1000
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1).getTime() / 1000
  if (ts >= today) return '今天'
  if (ts >= yesterday) return '昨天'
  const d = new Date(ts * 1000)
  return d.getMonth() + 1 + '月' + d.getDate() + '日'
}

// ---- the library ----------------------------------------------------------------

// Entries of the wrong shape are left out rather than drawn half.
function sbCleanLibrary(reply) {
  const history = []
  const favorites = []
  for (const h of Array.isArray(reply && reply.history) ? reply.history : []) {
    if (h && typeof h.path === 'string' && h.path && Number.isFinite(h.last_open)) {
      history.push({ path: h.path, last_open: h.last_open, exists: h.exists !== false })
    }
  }
  for (const f of Array.isArray(reply && reply.favorites) ? reply.favorites : []) {
    if (f && typeof f.path === 'string' && f.path) {
      favorites.push({ path: f.path, kind: f.kind === 'dir' ? 'dir' : 'file', added_at: Number.isFinite(f.added_at) ? f.added_at : 0, exists: f.exists !== false })
    }
  }
  return { history, favorites }
}

function sbRedrawLibrary() {
  if (sbTabShown('history')) sbRenderHistory()
  else if (sbTabShown('fav')) sbRenderFav()
}

// A failed load keeps the list shown: the last reply stays.
async function sbLoadLibrary() {
  const seq = ++sbLibReqSeq
  let reply
  try {
    reply = await api('/_library')
  } catch (e) {
    if (seq !== sbLibReqSeq) return
    showToast('操作失败：' + errorText(e))
    sbRedrawLibrary()
    return
  }
  if (seq !== sbLibReqSeq) return
  sbNoteHostPaths(reply)
  sbLib = sbCleanLibrary(reply)
  sbRedrawLibrary()
}

// After a failed change: the host may keep it in memory all the same.
function sbLibraryFailed(e) {
  showToast('操作失败：' + errorText(e))
  sbLoadLibrary()
}

async function sbRemoveHistory(path, day) {
  const { from, to } = sbDayRange(day)
  try {
    await jsonPost('/_history/remove', { path, from, to })
  } catch (e) {
    sbLibraryFailed(e)
    return
  }
  if (!sbLib) return
  sbLib.history = sbLib.history.filter((h) => !(sbSamePath(h.path, path) && sbDayKey(h.last_open) === day))
  if (sbTabShown('history')) sbRenderHistory()
}

async function sbClearHistoryDay(day) {
  const { from, to } = sbDayRange(day)
  let reply
  try {
    reply = await jsonPost('/_history/clear', { from, to })
  } catch (e) {
    sbLibraryFailed(e)
    return
  }
  if (sbLib) sbLib.history = sbLib.history.filter((h) => sbDayKey(h.last_open) !== day)
  if (sbTabShown('history')) sbRenderHistory()
  showToast('已清除 ' + (Number(reply && reply.removed) || 0) + ' 条记录')
}

async function sbRemoveFavorite(path) {
  try {
    await jsonPost('/_favorite', { path })
  } catch (e) {
    sbLibraryFailed(e)
    return
  }
  if (!sbLib) return
  sbLib.favorites = sbLib.favorites.filter((f) => !sbSamePath(f.path, path))
  if (sbTabShown('fav')) sbRenderFav()
}

async function sbToggleFavorite(path, kind) {
  try {
    const reply = await jsonPost('/_favorite', { path, kind })
    showToast(reply && reply.is_favorite === true ? '已收藏' : '已取消收藏')
  } catch (e) {
    showToast('操作失败：' + errorText(e))
  }
  if (sbTabShown('history') || sbTabShown('fav')) sbLoadLibrary()
}

// ---- rows ---------------------------------------------------------------------------

function sbEmptyText(host, line, sub) {
  const box = document.createElement('div')
  box.className = 'sb-empty'
  const a = document.createElement('div')
  a.textContent = line
  const b = document.createElement('div')
  b.className = 'sb-empty-sub'
  b.textContent = sub
  box.append(a, b)
  host.appendChild(box)
}

function sbRemoveButton(tip, onRemove) {
  const x = document.createElement('button')
  x.type = 'button'
  x.className = 'sb-x'
  x.textContent = '×'
  x.title = tip
  x.setAttribute('aria-label', tip)
  x.addEventListener('click', (e) => {
    e.stopPropagation()
    onRemove()
  })
  return x
}

function sbMakeEntryRow(opts) {
  const el = document.createElement('div')
  el.className = 'sb-row sb-entry' + (opts.missing ? ' missing' : '')
  const main = document.createElement('div')
  main.className = 'sb-main'
  if (opts.indent) main.style.paddingLeft = '22px'
  const label = document.createElement('span')
  label.className = 'sb-label'
  label.textContent = opts.text
  label.title = opts.title || ''
  main.append(sbIcon(opts.icon), label)
  if (opts.missing) {
    const tag = document.createElement('span')
    tag.className = 'sb-tag'
    tag.textContent = '文件不存在'
    main.appendChild(tag)
  }
  el.appendChild(main)
  if (opts.onRemove) el.appendChild(sbRemoveButton(opts.removeTip || '移除', opts.onRemove))
  el.addEventListener('click', () => {
    if (sbNavGuarded()) return
    if (opts.missing) {
      if (opts.onMissing) opts.onMissing()
      return
    }
    sbStartNavGuard()
    if (opts.onActivate) opts.onActivate()
    else if (opts.onClick) opts.onClick()
  })
  el.__sbmenu = opts.menu === undefined ? null : opts.menu
  return el
}

function sbGroupHead(label, onClear, clearTip) {
  const el = document.createElement('div')
  el.className = 'sb-ghead'
  const text = document.createElement('span')
  text.textContent = label
  el.appendChild(text)
  if (onClear) el.appendChild(sbRemoveButton(clearTip || '清空', onClear))
  el.__sbmenu = null
  return el
}

function sbRenderHistory() {
  const host = $('sbHistoryScroll')
  host.textContent = ''
  const history = sbLib ? sbLib.history : []
  if (!history.length) {
    sbEmptyText(host, '暂无历史记录', '打开的导图会出现在这里')
    return
  }
  const now = new Date()
  const frag = document.createDocumentFragment()
  let lastDay = null
  for (const h of history) {
    const day = sbDayKey(h.last_open)
    if (day !== lastDay) {
      lastDay = day
      frag.appendChild(sbGroupHead(sbDayHeading(h.last_open, now), () => sbClearHistoryDay(day), '清空这一天'))
    }
    const remove = () => sbRemoveHistory(h.path, day)
    frag.appendChild(sbMakeEntryRow({
      icon: 'i-doc',
      text: sbBaseName(h.path),
      title: h.path,
      missing: !h.exists,
      indent: true,
      onRemove: remove,
      removeTip: '删除该天的记录',
      onClick: () => openPath(h.path),
      onMissing: () => {
        showToast('文件不存在')
        remove()
      },
      menu: { type: 'history', path: h.path, missing: !h.exists, remove },
    }))
  }
  host.appendChild(frag)
}

function sbRenderFav() {
  const host = $('sbFavScroll')
  host.textContent = ''
  const favs = (sbLib ? sbLib.favorites : []).slice().sort((a, b) => b.added_at - a.added_at)
  if (!favs.length) {
    sbEmptyText(host, '暂无收藏', '在文件 / 历史列表中右键即可收藏')
    return
  }
  const dirs = favs.filter((f) => f.kind === 'dir')
  const files = favs.filter((f) => f.kind !== 'dir')
  const both = dirs.length > 0 && files.length > 0
  const frag = document.createDocumentFragment()
  const row = (f) => {
    const isDir = f.kind === 'dir'
    const remove = () => sbRemoveFavorite(f.path)
    return sbMakeEntryRow({
      icon: isDir ? 'i-open' : 'i-doc',
      text: sbBaseName(f.path),
      title: f.path,
      missing: !f.exists,
      onRemove: remove,
      removeTip: '取消收藏',
      onClick: isDir ? () => sbEnterFolder(f.path) : () => openPath(f.path),
      onMissing: () => showToast(isDir ? '目录不存在' : '文件不存在'),
      menu: { type: 'fav', path: f.path, isDir, missing: !f.exists, remove },
    })
  }
  if (both) frag.appendChild(sbGroupHead('目录'))
  for (const f of dirs) frag.appendChild(row(f))
  if (both) frag.appendChild(sbGroupHead('文件'))
  for (const f of files) frag.appendChild(row(f))
  host.appendChild(frag)
}

function sbEnterFolder(path) {
  selectSbTab('files')
  sbLoadFiles(path)
}

// ---- row menus ------------------------------------------------------------------------

// The items every file-like row shares, after a tab's own first items.
function sbAddPathItems(menu, { path, isDir, missing }) {
  addItem(menu, '复制完整路径', { check: false, action: () => sbCopyText(path, '已复制路径') })
  if (!isDir) {
    addItem(menu, '复制文件名', { check: false, action: () => sbCopyText(sbBaseName(path), '已复制文件名') })
    addItem(menu, '复制文件', {
      check: false,
      disabled: !!missing,
      action: () => {
        ipcPost('copyfile:' + path)
        showToast('已复制文件，可在文件管理器中粘贴')
      },
    })
  }
  addSep(menu)
  addItem(menu, '在文件管理器中打开', { check: false, disabled: !!missing, action: () => ipcPost('reveal:' + path) })
}

function sbBuildRowMenu(menu, info) {
  if (info.type === 'outline') {
    addItem(menu, '定位到节点', { check: false, action: () => sbOutlineLocate(info.uid) })
    addItem(menu, '重命名', {
      check: false,
      action: () => {
        const node = sbNodeByUid(info.uid)
        const row = sbOutlineRows.get(info.uid)
        const el = row ? sbOutlineList.elementAt(row.index) : null
        if (node && el) startOutlineEdit(node, el.__sbParts.label)
      },
    })
    addItem(menu, '复制节点文本', {
      check: false,
      action: () => {
        const node = sbNodeByUid(info.uid)
        if (node) sbCopyText(sbNodeLabel(node), '已复制节点文本')
      },
    })
  } else if (info.type === 'files') {
    if (info.isDir) {
      addItem(menu, '进入', { check: false, action: info.enter })
      sbAddPathItems(menu, info)
      addSep(menu)
      addItem(menu, '收藏此文件夹', { check: false, action: () => sbToggleFavorite(info.path, 'dir') })
    } else {
      addItem(menu, '打开', { check: false, action: () => openPath(info.path) })
      sbAddPathItems(menu, info)
      addSep(menu)
      addItem(menu, '收藏此文件', { check: false, action: () => sbToggleFavorite(info.path, 'file') })
    }
  } else if (info.type === 'history') {
    addItem(menu, '移除该记录', { check: false, action: info.remove })
    if (!info.missing) addItem(menu, '打开', { check: false, action: () => openPath(info.path) })
    sbAddPathItems(menu, info)
  } else if (info.type === 'fav') {
    if (info.isDir) addItem(menu, '进入', { check: false, action: () => sbEnterFolder(info.path) })
    else addItem(menu, '打开', { check: false, action: () => openPath(info.path) })
    addItem(menu, '取消收藏', { check: false, action: info.remove })
    sbAddPathItems(menu, info)
  }
}

// ---- new file or folder ------------------------------------------------------------------

let fsNewKind = 'file'
let fsNewBusy = false

function sbOpenFsNew(kind) {
  const dir = sbFilesListedDir()
  if (!dir) return
  fsNewKind = kind === 'dir' ? 'dir' : 'file'
  $('fsNewTitle').textContent = fsNewKind === 'dir' ? '新建文件夹' : '新建导图文件'
  $('fsNewDir').textContent = '将创建在 ' + dir
  const input = $('fsNewInput')
  input.value = ''
  input.placeholder = fsNewKind === 'dir' ? '文件夹名' : '文件名（缺省 .smm 后缀）'
  $('fsNewErr').textContent = ''
  $('fsNewMask').hidden = false
  setTimeout(() => input.focus(), 0)
}

function sbCloseFsNew() {
  $('fsNewMask').hidden = true
}

function sbFsNewError(text, select) {
  $('fsNewErr').textContent = text
  const input = $('fsNewInput')
  input.focus()
  if (select) input.select()
}

// One request at a time; every failure keeps the dialog and the typed name.
async function sbSubmitFsNew() {
  if (fsNewBusy) return
  const input = $('fsNewInput')
  const name = input.value.trim()
  if (!name) {
    input.focus()
    return
  }
  $('fsNewErr').textContent = ''
  // the list may move on while the request runs
  const dir = sbFilesListedDir()
  if (!dir) return
  const kind = fsNewKind
  fsNewBusy = true
  let reply
  try {
    reply = await jsonPost('/_fscreate', { dir, name, kind })
  } catch (e) {
    if (e.status === 409) sbFsNewError('同名条目已存在', true)
    else if (e.status) sbFsNewError(e.reply && e.reply.error ? String(e.reply.error) : '创建失败', true)
    else sbFsNewError('创建失败：' + errorText(e), false)
    return
  } finally {
    fsNewBusy = false
  }
  sbCloseFsNew()
  const path = reply && typeof reply.path === 'string' ? reply.path : ''
  const finalName = (path && sbBaseName(path)) || name
  if (sbFilesListedDir() === dir) sbLoadFiles(dir, { selectName: finalName })
  if (kind === 'file' && path) openPath(path)
}

function sbWireFsNew() {
  const mask = $('fsNewMask')
  const input = $('fsNewInput')
  input.addEventListener('keydown', (e) => {
    e.stopPropagation()
    if (e.key === 'Enter') {
      if (e.isComposing || e.keyCode === 229) return
      e.preventDefault()
      sbSubmitFsNew()
    } else if (e.key === 'Escape') {
      e.preventDefault()
      sbCloseFsNew()
    }
  })
  mask.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return
    e.preventDefault()
    e.stopPropagation()
    sbCloseFsNew()
  })
  $('fsNewCancel').addEventListener('click', sbCloseFsNew)
  $('fsNewCreate').addEventListener('click', sbSubmitFsNew)
}

// ---- start ---------------------------------------------------------------------------

// Once the preferences are in and the map exists.
function initSidebar() {
  sbTakeStoredState(prefs.sidebar)
  sbInitPanel()
  sbInitOutline()
  sbInitFilesView()
  sbWireFsNew()
  registerSbSubtreeCommand()
  applySidebarLayout()
  updateSbToggleGlyph()
  selectSbTab(sbState.tab, true)
  rebuildOutline()
}
