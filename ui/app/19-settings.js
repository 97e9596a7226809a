'use strict'
// The settings panel: a movable modal dialog with the appearance, start-up,
// file association, canvas and shortcut sections, and the entries that open
// the services library's feedback and about dialogs above it.
//
// Provides: openSettings, closeSettings, switchSettingsSec, settingsDragPos,
// the section syncs (syncAppearanceRadios, syncStartupPrefs, syncCanvasPrefs,
// syncNodeFillOpacityPref), renderAssocStatus, refreshAssocStatus and
// refreshAboutDot.
// Calls later: renderKeymapUI and kmStopRecording (21); Brindle.openFeedback
// and Brindle.openAbout (the services library).

const SETTINGS_SECTIONS = ['appearance', 'startup', 'assoc', 'canvas', 'shortcut']
const ABOUT_DOT_FIRST_CHECK_MS = 8000
const ASSOC_TOAST_MS = 3600
const ASSOC_PENDING_TOAST_MS = 4200

// The panel's translation from its centred place
const settingsDragPos = { x: 0, y: 0 }
let settingsMover = null

function openSettings(sec = 'appearance') {
  closeMenu()
  switchSettingsSec(sec)
  syncAppearanceRadios()
  syncNodeFillOpacityPref()
  syncStartupPrefs()
  syncCanvasPrefs()
  refreshAssocStatus()
  renderKeymapUI()
  refreshAboutDot()
  settingsMover.centre()
  $('settingsMask').hidden = false
  $('settingsPanel').focus({ preventScroll: true })
}

function closeSettings() {
  kmStopRecording()
  settingsMover.end()
  $('settingsMask').hidden = true
}

function switchSettingsSec(sec) {
  const shown = SETTINGS_SECTIONS.includes(sec) ? sec : SETTINGS_SECTIONS[0]
  // a recording left in a hidden list would take the next key
  if (shown !== 'shortcut') kmStopRecording()
  for (const el of document.querySelectorAll('#settingsPanel .set-nav-item[data-sec], #settingsPanel .set-sec')) {
    el.classList.toggle('on', el.dataset.sec === shown)
  }
}

// ---- the sections' controls ------------------------------------------------------

function syncAppearanceRadios() {
  const mode = currentAppearance()
  for (const r of document.querySelectorAll('input[name="appearance"]')) r.checked = r.value === mode
}

function syncNodeFillOpacityPref() {
  const v = globalNodeFillOpacity()
  $('prefNodeFillOpacity').value = String(v)
  $('prefNodeFillOpacityValue').textContent = v + '%'
}

function syncStartupPrefs() {
  $('prefReopenLast').checked = prefs.reopenLastFile !== false
}

function syncCanvasPrefs() {
  const value = zoomAtCursorPref() ? 'cursor' : 'center'
  for (const r of document.querySelectorAll('input[name="zoomAnchor"]')) r.checked = r.value === value
}

function setNodeFillOpacityFromPanel(value) {
  setGlobalNodeFillOpacity(value)
  syncNodeFillOpacityPref()
}

// ---- about dot -------------------------------------------------------------------

// Local: the update state the host already has. A failure leaves the dot.
async function refreshAboutDot() {
  try {
    const r = await api('/_update/cached')
    $('navAboutDot').hidden = !(r && r.has_update === true)
  } catch (_) {
    // the dot stays as it was
  }
}

// ---- file association --------------------------------------------------------------

const ASSOC_UNSUPPORTED_NOTE = '本页只在 Windows 上提供程序化绑定，其他平台由安装包声明（双击 .smm 即可打开）。'
const ASSOC_PORTABLE_NOTE = '便携版默认不自动绑定（关联会指向解压位置，换目录即失效）；需要时常驻位置使用请点「绑定到 Orbimind」。'
const ASSOC_BOUND_NOTE = '绑定后双击 .smm 文件即用 Orbimind 打开；解除绑定会恢复原来的打开方式，并自动关闭自动绑定。'

// The route's error already names the operation on some hosts: the prefix
// is shown once.
function assocFailureText(prefix, err) {
  const message = String((err && err.message) || err || '')
  return message.startsWith(prefix) ? message : prefix + message
}

function renderAssocStatus(st) {
  const bind = $('assocBind')
  const unbind = $('assocUnbind')
  const auto = $('prefAssocAuto')
  const status = $('assocStatus')
  const note = $('assocNote')
  if (!st || !st.supported) {
    bind.hidden = true
    unbind.hidden = true
    auto.checked = false
    auto.disabled = true
    status.textContent = IS_MAC
      ? 'macOS 的文件关联由应用包 Info.plist 声明，双击 .smm 即用 Orbimind 打开'
      : '当前平台的文件关联由安装包 / 系统声明，无需在此设置'
    note.textContent = ASSOC_UNSUPPORTED_NOTE
    return
  }
  auto.disabled = false
  auto.checked = !!st.auto
  bind.hidden = !!st.bound
  unbind.hidden = !st.bound
  status.textContent = st.bound ? '已绑定 — 双击 .smm 文件用 Orbimind 打开' : '未绑定 — 双击 .smm 文件使用系统当前的默认程序打开'
  note.textContent = st.portable ? ASSOC_PORTABLE_NOTE : ASSOC_BOUND_NOTE
}

async function refreshAssocStatus() {
  try {
    renderAssocStatus(await api('/_assoc/status'))
  } catch (_) {
    $('assocStatus').textContent = '状态获取失败'
  }
}

async function bindAssoc() {
  const btn = $('assocBind')
  btn.disabled = true
  try {
    const st = await api('/_assoc/bind', { method: 'POST' })
    renderAssocStatus(st)
    const pending = Array.isArray(st && st.pending) ? st.pending : []
    if (pending.length) {
      const exts = pending.map((e) => '.' + e).join(' ')
      showToast('部分扩展名未生效：' + exts + ' 仍指向其他程序，可在系统「默认应用」里改成 Orbimind', ASSOC_PENDING_TOAST_MS)
    } else {
      showToast('绑定成功，双击 .smm 文件即可用 Orbimind 打开')
    }
  } catch (e) {
    showToast(assocFailureText('绑定失败：', e), ASSOC_TOAST_MS)
  } finally {
    btn.disabled = false
  }
}

async function unbindAssoc() {
  try {
    renderAssocStatus(await api('/_assoc/unbind', { method: 'POST' }))
    showToast('已解除绑定，.smm 恢复原来的打开方式')
  } catch (e) {
    showToast(assocFailureText('解绑失败：', e), ASSOC_TOAST_MS)
  }
}

// The box never shows a choice that was not stored.
async function setAssocAuto() {
  const box = $('prefAssocAuto')
  const enabled = box.checked
  box.disabled = true
  try {
    const st = await jsonPost('/_assoc/auto', { enabled })
    renderAssocStatus(st)
    if (st && st.warning) showToast(st.warning, ASSOC_TOAST_MS)
    else showToast(enabled ? '已开启自动绑定：之后每次启动都保持 .smm 关联' : '已关闭自动绑定（现有绑定不变，需要时点「解除绑定」）')
  } catch (e) {
    box.checked = !enabled
    box.disabled = false
    showToast(assocFailureText('保存失败：', e), ASSOC_TOAST_MS)
  }
}

// ---- wiring ------------------------------------------------------------------------

;(function wireSettings() {
  const mask = $('settingsMask')
  const panel = $('settingsPanel')
  settingsMover = movableDialog({ panel, head: $('settingsHead'), pos: settingsDragPos })

  // A press that starts on the mask closes; a drag that only ends there not.
  mask.addEventListener('mousedown', (e) => {
    if (e.target === mask) closeSettings()
  })
  $('settingsClose').addEventListener('click', closeSettings)
  for (const b of panel.querySelectorAll('.set-nav-item[data-sec]')) {
    b.addEventListener('click', () => switchSettingsSec(b.dataset.sec))
  }
  // the services library's dialogs open above the panel
  $('navFeedback').addEventListener('click', () => Brindle.openFeedback())
  $('navAbout').addEventListener('click', () => Brindle.openAbout())

  for (const r of document.querySelectorAll('input[name="appearance"]')) {
    r.addEventListener('change', () => {
      if (!r.checked) return
      applyAppearance(r.value)
      syncAppearanceRadios()
    })
  }
  const slider = $('prefNodeFillOpacity')
  for (const type of ['input', 'change']) slider.addEventListener(type, () => setNodeFillOpacityFromPanel(Number(slider.value)))
  $('prefNodeFillOpacityReset').addEventListener('click', () => setNodeFillOpacityFromPanel(NODE_FILL_OPACITY_DEFAULT))

  $('prefReopenLast').addEventListener('change', (e) => {
    prefs.reopenLastFile = e.target.checked
    persistPrefs()
  })
  for (const r of document.querySelectorAll('input[name="zoomAnchor"]')) {
    r.addEventListener('change', () => {
      if (!r.checked) return
      prefs.zoomAtCursor = r.value === 'cursor'
      applyZoomAnchor()
      persistPrefs()
    })
  }

  $('assocBind').addEventListener('click', bindAssoc)
  $('assocUnbind').addEventListener('click', unbindAssoc)
  $('prefAssocAuto').addEventListener('change', setAssocAuto)

  // after the host's start-up update check has had time to finish
  setTimeout(refreshAboutDot, ABOUT_DOT_FIRST_CHECK_MS)
})()
