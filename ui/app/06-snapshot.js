'use strict'
// Hot-exit snapshots and their recovery at launch. A snapshot of the document
// being opened anyway (or of an untitled one) comes back silently with the
// status bar capsule as its only notice; one of another file, or one found
// after the start-up file failed, is offered in the recovery bar instead.
//
// Provides: waitRenderIdle, checkLaunchSnapshot and its triggers
// (scheduleLaunchCheck, launchCheckNow, beginInitialFile, endInitialFile),
// initialFileLoading, forgetRecovered, the recovery bar and the
// restored-changes capsule.
// Calls later: sbAfterDocChange (15).

const RENDER_IDLE_LIMIT_MS = 3000
const RENDER_IDLE_POLL_MS = 20
const LAUNCH_RETRY_MS = 200
// File-system timestamps are coarse: a file only this much newer than its
// snapshot was not changed afterwards.
const SNAPSHOT_STALE_MS = 2000

let launchSnapshotChecked = false
// The snapshot stays on the host until a save: it is applied or offered once.
let launchSnapshotHandled = false
let initialFileLoading = false
let launchFileFailed = false
let launchSnapTimer = 0
let recoveredSnap = null
let recoveryBarSnap = null

function snapDelay(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms))
}

// ---- idle renderer -----------------------------------------------------------

function rendererBusy() {
  const r = mindMap ? mindMap.renderer : null
  return !!r && (r.isRendering || r.hasWaitRendering)
}

// A tree loaded inside the engine's asynchronous layout leaves the old tree
// drawn for good. Gives up after `timeout`: going on beats hanging.
async function waitRenderIdle(timeout = RENDER_IDLE_LIMIT_MS) {
  // A render queued just now must have started before the engine looks idle.
  await snapDelay(0)
  const start = performance.now()
  while (rendererBusy() && performance.now() - start < timeout) await snapDelay(RENDER_IDLE_POLL_MS)
}

// ---- snapshot helpers --------------------------------------------------------

function snapPathEnds(path, ending) {
  return typeof path === 'string' && path.toLowerCase().endsWith(ending)
}

function snapshotTimeMs(snap) {
  const t = snap && snap.time
  if (typeof t === 'number') return t
  return typeof t === 'string' ? Date.parse(t) : NaN
}

function formatSnapshotTime(time) {
  if (time === undefined || time === null || time === '') return ''
  try {
    const d = new Date(time)
    return isNaN(d.getTime()) ? '' : d.toLocaleString('zh-CN', { hourCycle: 'h23' })
  } catch (_) {
    return ''
  }
}

// The file was saved or replaced elsewhere after the snapshot was taken.
function snapshotIsStale(snap) {
  if (!snap.path) return false
  const taken = snapshotTimeMs(snap)
  const mtime = snap.fileMtime
  if (typeof mtime !== 'number' || !Number.isFinite(taken)) return false
  return mtime - taken > SNAPSHOT_STALE_MS
}

function snapComparablePath(path) {
  return String(path || '')
    .replace(/\//g, '\\')
    .replace(/\\+$/, '')
    .toLowerCase()
}

function snapSamePath(a, b) {
  return snapComparablePath(a) === snapComparablePath(b)
}

function snapshotDisplayName(snap) {
  const fromPath = snap.path ? pathLastComponent(snap.path) : ''
  return fromPath || snap.name || '未命名'
}

function snapErrorText(e) {
  return e && e.message ? e.message : String(e)
}

// ---- applying ------------------------------------------------------------------

async function applySnapshot(snap) {
  await waitRenderIdle()
  expectLoadEcho()
  try {
    mindMap.setFullData(withDocTheme(snap.data))
    applyThemeDerivations()
    setFile(snap.path || null)
  } catch (e) {
    forgetLoadEcho()
    throw e
  }
  // Without its source structure a .md or .txt must not be overwritten in
  // place by a flattened outline: the save becomes a save as.
  setDocSources(snapPathEnds(snap.path, '.md') ? snap.mdDoc || null : null,
    snapPathEnds(snap.path, '.txt') ? snap.txtDoc || null : null)
  // the host's current document (file tab folder, favourite state) follows
  jsonPost('/_current', { path: snap.path || null }).catch(() => {})
  // Restored content is unsaved work and gets a snapshot timer of its own.
  markDirty()
  sbAfterDocChange()
}

// ---- status bar capsule ----------------------------------------------------------

function showRecoveredCapsule(snap) {
  const capsule = els.stRecovered
  if (!capsule) return
  const time = formatSnapshotTime(snap.time)
  capsule.setAttribute('data-tip', '来自 ' + snapshotDisplayName(snap) + (time ? '，' + time : ''))
  capsule.setAttribute('data-tip-pos', 'top')
  capsule.hidden = false
}

function hideRecoveredCapsule() {
  if (els.stRecovered) els.stRecovered.hidden = true
}

// The document shown is no longer the restored one: saved, opened or new.
function forgetRecovered() {
  recoveredSnap = null
  hideRecoveredCapsule()
}

// Back to the document as it was before the recovery. A file that is gone
// fails to open and the restored content stays, still unsaved.
async function discardRecovered() {
  const snap = recoveredSnap
  hideRecoveredCapsule()
  if (!snap) return
  recoveredSnap = null
  await dropSnapshot()
  if (snap.path) {
    await loadPath(snap.path)
  } else {
    newDoc()
  }
  showToast('已丢弃恢复的内容')
}

// ---- recovery bar ------------------------------------------------------------------

function showRecoveryBar(snap) {
  launchSnapshotHandled = true
  recoveryBarSnap = snap
  els.recName.textContent = snap.name || '未命名'
  els.recTime.textContent = formatSnapshotTime(snap.time)
  els.recoveryBar.hidden = false
}

function hideRecoveryBar() {
  els.recoveryBar.hidden = true
}

async function restoreFromRecoveryBar() {
  const snap = recoveryBarSnap
  hideRecoveryBar()
  recoveryBarSnap = null
  if (!snap) return
  try {
    await applySnapshot(snap)
  } catch (e) {
    showToast('恢复失败：' + snapErrorText(e))
    return
  }
  showToast('已恢复未保存的更改')
}

function discardFromRecoveryBar() {
  hideRecoveryBar()
  recoveryBarSnap = null
  dropSnapshot()
}

;(function wireRecoveryControls() {
  const restore = $('recRestore')
  const discard = $('recDiscard')
  if (restore) restore.addEventListener('click', restoreFromRecoveryBar)
  if (discard) discard.addEventListener('click', discardFromRecoveryBar)
  if (els.stRecoveredDiscard) els.stRecoveredDiscard.addEventListener('click', discardRecovered)
})()

// ---- launch check --------------------------------------------------------------------

async function fetchLaunchSnapshot() {
  try {
    const snap = await api('/_autosave')
    return snap && snap.data && snap.data.root ? snap : null
  } catch (_) {
    return null
  }
}

async function checkLaunchSnapshot() {
  if (launchSnapshotChecked || launchSnapshotHandled || !mindMap) return
  clearTimeout(launchSnapTimer)
  if (initialFileLoading) {
    // state.file is not in place yet; the initial file's hand-over checks again.
    launchSnapTimer = setTimeout(checkLaunchSnapshot, LAUNCH_RETRY_MS)
    return
  }
  launchSnapshotChecked = true
  const snap = await fetchLaunchSnapshot()
  // Two triggers can race: the other one may have dealt with it meanwhile.
  if (!snap || launchSnapshotHandled) return

  if (snapshotIsStale(snap)) {
    launchSnapshotHandled = true
    dropSnapshot()
    return
  }
  // Restoring silently after a broken start-up file would pass the last
  // run's content off as that file.
  if (launchFileFailed && !state.file) {
    showRecoveryBar(snap)
    return
  }
  // The file the user explicitly opened is not overwritten.
  if (state.file && !snapSamePath(state.file.path, snap.path)) {
    showRecoveryBar(snap)
    return
  }

  launchSnapshotHandled = true
  try {
    await applySnapshot(snap)
  } catch (e) {
    showToast('恢复失败：' + snapErrorText(e))
    return
  }
  // No toast: the capsule is the notice and leaves the canvas in peace.
  recoveredSnap = snap
  showRecoveredCapsule(snap)
}

// ---- launch triggers ---------------------------------------------------------------
// The host hands over the start-up file or says there is none; init's timer
// stands in for a host that says neither.

function scheduleLaunchCheck(ms) {
  clearTimeout(launchSnapTimer)
  launchSnapTimer = setTimeout(checkLaunchSnapshot, ms)
}

// No start-up file: check at once.
function launchCheckNow() {
  clearTimeout(launchSnapTimer)
  checkLaunchSnapshot()
}

// No snapshot may be applied while the start-up file is on its way.
function beginInitialFile() {
  clearTimeout(launchSnapTimer)
  initialFileLoading = true
}

// The start-up file has been handed over; `failed` when it could not be shown.
function endInitialFile(failed) {
  if (failed) launchFileFailed = true
  initialFileLoading = false
  launchSnapshotChecked = false
  checkLaunchSnapshot()
}
