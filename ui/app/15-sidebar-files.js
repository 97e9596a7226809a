'use strict'
// The sidebar's file tab: one folder at a time (its sub-folders and map
// files, as the host lists them) with a ".." row, the volumes above the
// top, a selection moved by the keyboard, and the guard that keeps the
// second press of a double click from acting on the freshly listed folder.
//
// Provides: sbFiles, the path rules (sbBaseName, sbParentOf, sbDirOf,
// sbSamePath, sbNoteHostPaths), sbInitFilesView, sbShowFilesTab,
// sbLoadFiles, sbLoadDrives, sbSelectAfterLoad, sbSetSel, sbActivate,
// sbGoUp, sbRenderFilesHead, sbRenderFilesBody, sbMakeFileRow,
// sbSyncFilesAfterOpen, sbAfterDocChange, the navigation guard
// (sbNavGuarded, sbStartNavGuard) and sbFilesListedDir.
// Calls later: sbOpenFsNew and sbLoadLibrary (16).

// After a click that navigated, row clicks within this time are ignored.
const SB_NAV_GUARD_MS = 350

const sbFiles = { dir: null, driveView: false, ready: false, current: null, rows: [], sel: -1, reqSeq: 0 }
let sbFilesList = null
let sbFilesMsg = null
let sbNavGuardUntil = 0
// The host tells whether paths name the same file ignoring letter case (a
// trait of the file system: never on Linux).
let sbPathsIgnoreCase = false

// ---- path rules -------------------------------------------------------------

function sbTrimSeparators(p) {
  return String(p == null ? '' : p).replace(/[\\/]+$/, '')
}

function sbBaseName(p) {
  const trimmed = sbTrimSeparators(p)
  const last = trimmed.split(/[\\/]/).pop()
  return last || String(p == null ? '' : p)
}

function sbParentOf(dir) {
  const trimmed = sbTrimSeparators(dir)
  const cut = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'))
  if (cut < 0) return null
  const head = trimmed.slice(0, cut)
  if (/^[A-Za-z]:$/.test(head)) return head + '\\'
  return head || '/'
}

function sbDirOf(p) {
  const s = String(p == null ? '' : p)
  const cut = Math.max(s.lastIndexOf('/'), s.lastIndexOf('\\'))
  return cut < 0 ? '' : s.slice(0, cut) || s.slice(0, 1)
}

function sbFoldAscii(s) {
  return String(s).replace(/[A-Z]/g, (c) => c.toLowerCase())
}

// Paths compare as the host compares them.
function sbSamePath(a, b) {
  if (a == null || b == null) return false
  return sbPathsIgnoreCase ? sbFoldAscii(a) === sbFoldAscii(b) : String(a) === String(b)
}

function sbNoteHostPaths(reply) {
  if (reply && typeof reply.paths_ignore_case === 'boolean') sbPathsIgnoreCase = reply.paths_ignore_case
}

// ---- navigation guard ---------------------------------------------------------

function sbNavGuarded() {
  return performance.now() < sbNavGuardUntil
}

function sbStartNavGuard() {
  sbNavGuardUntil = performance.now() + SB_NAV_GUARD_MS
}

// ---- listing ------------------------------------------------------------------

// The folder the tab lists now, or null in the volume view.
function sbFilesListedDir() {
  return sbFiles.driveView ? null : sbFiles.dir
}

function sbEntriesOf(reply) {
  if (!reply || !Array.isArray(reply.entries)) return null
  const out = []
  for (const e of reply.entries) {
    if (!e || typeof e.name !== 'string' || typeof e.path !== 'string') continue
    out.push({ name: e.name, path: e.path, is_dir: e.is_dir === true })
  }
  return out
}

async function sbFetchListing(url) {
  try {
    return await api(url)
  } catch (_) {
    return null
  }
}

function sbShowUnreadable() {
  sbFiles.rows = []
  sbFiles.sel = -1
  sbRenderFilesHead()
  sbRenderFilesBody(null)
}

async function sbLoadFiles(dirPath, opts = {}) {
  const seq = ++sbFiles.reqSeq
  const url = dirPath ? '/_files?dir=' + encodeURIComponent(dirPath) : '/_files'
  const reply = await sbFetchListing(url)
  if (seq !== sbFiles.reqSeq) return
  sbFiles.ready = true
  const entries = sbEntriesOf(reply)
  if (!entries || typeof reply.dir !== 'string' || !reply.dir) {
    sbShowUnreadable()
    return
  }
  sbNoteHostPaths(reply)
  sbFiles.driveView = false
  sbFiles.dir = reply.dir
  if (typeof reply.current_path === 'string' && reply.current_path) sbFiles.current = reply.current_path
  const parent = sbParentOf(reply.dir)
  sbFiles.rows = [{ name: '..', path: parent || '', is_dir: true, isParent: true, upDrive: !parent }].concat(entries)
  sbRenderFilesHead()
  sbRenderFilesBody(reply)
  sbSelectAfterLoad(opts)
}

async function sbLoadDrives(opts = {}) {
  const seq = ++sbFiles.reqSeq
  const reply = await sbFetchListing('/_drives')
  if (seq !== sbFiles.reqSeq) return
  sbFiles.ready = true
  const entries = sbEntriesOf(reply)
  if (!entries) {
    sbShowUnreadable()
    return
  }
  sbFiles.driveView = true
  sbFiles.dir = null
  sbFiles.rows = entries.map((e) => ({ name: e.name, path: e.path, is_dir: true }))
  sbRenderFilesHead()
  sbRenderFilesBody(reply)
  sbSelectAfterLoad(opts)
}

function sbSelectAfterLoad(opts = {}) {
  const rows = sbFiles.rows
  let idx = -1
  if (opts.selectName != null) idx = rows.findIndex((r) => !r.isParent && sbSamePath(r.name, opts.selectName))
  if (idx < 0 && opts.selectPath != null) idx = rows.findIndex((r) => !r.isParent && sbSamePath(r.path, opts.selectPath))
  if (idx < 0 && opts.locate) idx = rows.findIndex((r) => !r.is_dir && sbSamePath(r.path, sbFiles.current))
  sbSetSel(idx < 0 ? 0 : idx, true)
}

function sbSetSel(idx, noScroll) {
  const n = sbFiles.rows.length
  sbFiles.sel = n ? Math.max(0, Math.min(n - 1, idx)) : -1
  sbFilesList.forEachShown((el, i) => el.classList.toggle('fsel', i === sbFiles.sel))
  if (!noScroll && sbFiles.sel >= 0) sbFilesList.scrollToIndex(sbFiles.sel)
}

// ---- drawing ----------------------------------------------------------------------

function sbRenderFilesHead() {
  const crumb = $('sbFilesHead').querySelector('.crumb')
  crumb.textContent = sbFiles.driveView ? '此电脑' : sbFiles.dir ? sbBaseName(sbFiles.dir) : ''
  crumb.title = sbFiles.driveView ? '此电脑' : sbFiles.dir || ''
}

// The rows come from sbFiles.rows; `res` null means the folder could not be read.
function sbRenderFilesBody(res) {
  const rows = sbFiles.rows
  sbFilesList.setCount(rows.length)
  sbFilesList.host.scrollTop = 0
  sbFilesList.refresh(true)
  let msg = ''
  if (!res || !rows.length) msg = '无法读取该目录'
  else if (rows.length === 1 && rows[0].isParent) msg = '此目录下没有导图文件'
  sbFilesMsg.textContent = msg
  sbFilesMsg.hidden = !msg
}

function sbMakeFileRow() {
  const el = document.createElement('div')
  const main = document.createElement('div')
  main.className = 'sb-main'
  const name = document.createElement('span')
  name.className = 'sb-label'
  main.append(document.createElement('span'), name)
  el.appendChild(main)
  el.__sbParts = { main, name, icon: null, iconId: '' }
  return el
}

function sbPaintFileRow(el, idx) {
  const m = sbFiles.rows[idx]
  const p = el.__sbParts
  el.className = 'sb-row sb-file' + (m.isParent ? ' parent' : '') + (idx === sbFiles.sel ? ' fsel' : '') +
    (!m.is_dir && sbSamePath(m.path, sbFiles.current) ? ' fcur' : '')
  const iconId = m.isParent ? 'i-arrow-up' : m.is_dir ? 'i-open' : 'i-doc'
  if (p.iconId !== iconId) {
    const icon = sbIcon(iconId)
    p.main.replaceChild(icon, p.main.firstChild)
    p.iconId = iconId
  }
  p.name.textContent = m.name
  el.title = m.isParent ? (m.upDrive ? '此电脑' : '上一级') : m.path
  el.__sbmenu = m.isParent ? null : { type: 'files', path: m.path, isDir: m.is_dir, enter: () => sbLoadFiles(m.path) }
}

// ---- acting ---------------------------------------------------------------------

function sbActivate(idx) {
  const m = sbFiles.rows[idx]
  if (!m) return
  if (m.isParent) {
    sbGoUp()
  } else if (m.is_dir) {
    sbSetSel(idx, true)
    sbLoadFiles(m.path)
  } else {
    openPath(m.path)
  }
}

function sbGoUp() {
  if (sbFiles.driveView || !sbFiles.dir) return
  const left = sbFiles.dir
  const parent = sbParentOf(left)
  if (parent) sbLoadFiles(parent, { selectName: sbBaseName(left) })
  else sbLoadDrives({ selectPath: left })
}

function sbOnFilesClick(e) {
  const el = e.target instanceof Element ? e.target.closest('.sb-row') : null
  if (!el || el.parentNode !== sbFilesList.win) return
  // the second press of a double click lands on what the first one listed
  if (sbNavGuarded()) return
  const idx = sbFilesRowIndex(el)
  if (idx < 0) return
  sbStartNavGuard()
  sbActivate(idx)
}

function sbFilesRowIndex(el) {
  let found = -1
  sbFilesList.forEachShown((row, i) => { if (row === el) found = i })
  return found
}

function sbOnFilesKey(e) {
  if (e.ctrlKey || e.altKey || e.metaKey) return
  const n = sbFiles.rows.length
  const sel = sbFiles.sel
  const cur = sbFiles.rows[sel]
  let handled = true
  switch (e.key) {
    case 'ArrowDown': sbSetSel(sel + 1); break
    case 'ArrowUp': sbSetSel(sel - 1); break
    case 'ArrowRight': if (cur && (cur.is_dir || cur.isParent)) sbActivate(sel); break
    case 'ArrowLeft': sbGoUp(); break
    case 'Enter': if (cur) sbActivate(sel); break
    case 'Home': sbSetSel(0); break
    case 'End': sbSetSel(n - 1); break
    default: handled = false
  }
  if (!handled) return
  e.preventDefault()
  e.stopPropagation()
}

// The tab is shown: its first showing lists the current document's folder.
function sbShowFilesTab() {
  if (!sbFiles.ready) sbLoadFiles(null, { locate: true })
  sbFilesList.host.focus({ preventScroll: true })
}

// ---- after a document change ------------------------------------------------------

function sbSyncFilesAfterOpen() {
  if (!sbFiles.ready) return
  sbFiles.current = state.file ? state.file.path : null
  if (!sbTabShown('files') || sbFiles.driveView || !sbFiles.dir) {
    sbFilesList.refresh(true)
    return
  }
  // A new document has no folder: the listing stays.
  if (!sbFiles.current) {
    sbFilesList.refresh(true)
    return
  }
  const idx = sbFiles.rows.findIndex((r) => !r.is_dir && sbSamePath(r.path, sbFiles.current))
  if (idx >= 0) {
    sbFilesList.refresh(true)
    sbSetSel(idx)
  } else {
    sbLoadFiles(null, { locate: true })
  }
}

function sbAfterDocChange() {
  sbSyncFilesAfterOpen()
  if (sbTabShown('history')) sbLoadLibrary()
}

// ---- set-up -----------------------------------------------------------------------

function sbInitFilesView() {
  const view = $('sbFiles')
  const head = document.createElement('div')
  head.className = 'sb-fhead'
  head.id = 'sbFilesHead'
  const crumb = document.createElement('span')
  crumb.className = 'crumb'
  head.appendChild(crumb)
  const buttons = [
    ['新建文件夹', 'i-folder-new', () => sbOpenFsNew('dir')],
    ['新建导图文件', 'i-new', () => sbOpenFsNew('file')],
    ['定位当前文档所在目录', 'i-center', () => sbLoadFiles(null, { locate: true })],
  ]
  for (const [tip, icon, action] of buttons) {
    const b = document.createElement('button')
    b.type = 'button'
    b.className = 'sb-fbtn'
    b.dataset.tip = tip
    b.setAttribute('aria-label', tip)
    b.appendChild(sbIcon(icon))
    b.addEventListener('mousedown', (e) => e.preventDefault())
    b.addEventListener('click', action)
    head.appendChild(b)
  }
  const body = document.createElement('div')
  body.className = 'sb-scroll sb-flist'
  body.id = 'sbFilesList'
  body.tabIndex = 0
  view.append(head, body)
  sbFilesList = sbRowList(body, { make: sbMakeFileRow, paint: sbPaintFileRow })
  sbFilesMsg = document.createElement('div')
  sbFilesMsg.className = 'sb-empty'
  sbFilesMsg.hidden = true
  body.appendChild(sbFilesMsg)
  body.addEventListener('click', sbOnFilesClick)
  body.addEventListener('keydown', sbOnFilesKey)
}
