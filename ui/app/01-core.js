'use strict'
// Shared page utilities: platform texts, host bridge, token fetch, services
// library set-up, toasts, the confirm dialog, menus and the spline hook.
//
// Provides: the platform and injected values (IS_MAC, APP_VERSION, …), $, els,
// ipcPost, keysText, api, jsonPost, showToast, appConfirm, the menus (showMenu,
// closeMenu, openMenuEl, addItem, addSep, addLabel, addSubmenu,
// MENU_CHECK_SVG), movableDialog and zvAssocSpline.
// Calls later: saveHotExitSnapshot (17) before an installer hand-off.

// ---- platform and injected values ----------------------------------------

const IS_MAC = new URLSearchParams(location.search).get('platform') === 'mac'
const API_TOKEN = (() => {
  const meta = document.querySelector('meta[name="orbimind-token"]')
  return (meta && meta.getAttribute('content')) || ''
})()
// The host replaces these literals when it serves this file; unreplaced they
// fall back to harmless values below.
const APP_VERSION = "__APP_VERSION__"
const DEVICE_ID = '__DEVICE_ID__'
const USAGE_COUNT = Number('__USAGE_COUNT__') || 0
const IS_PORTABLE = '__IS_PORTABLE__' === 'true'
const CACHED_UPDATE = (() => {
  try {
    const v = JSON.parse('__HAS_UPDATE_JSON__')
    return v && typeof v === 'object' ? v : null
  } catch (_) {
    return null
  }
})()
const ASSOC_LINE_TEXT_FONT_SIZE = 11

// Product web pages handed to the services library (build settings).
const SITE_HOME_URL = 'https://orbimind.app/'
const SITE_DOWNLOAD_URL = 'https://orbimind.app/download'
const SITE_CHANGELOG_URL = 'https://orbimind.app/changelog'

function $(id) {
  return document.getElementById(id)
}

function ipcPost(message) {
  try {
    if (window.ipc) window.ipc.postMessage(message)
  } catch (_) { /* no host: the message is dropped */ }
}

function keysText(s) {
  return IS_MAC ? String(s).replace(/Ctrl/g, '⌘') : String(s)
}

// Static texts are written for other platforms; the macOS page shows ⌘.
;(function applyPlatformTexts() {
  if (!IS_MAC) return
  for (const el of document.querySelectorAll('[data-tip]')) el.setAttribute('data-tip', keysText(el.getAttribute('data-tip')))
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT)
  const nodes = []
  while (walker.nextNode()) if (walker.currentNode.nodeValue.includes('Ctrl')) nodes.push(walker.currentNode)
  for (const n of nodes) n.nodeValue = keysText(n.nodeValue)
})()

const els = {}
for (const id of [
  'titlebar', 'fileName', 'dirtyDot', 'appVersion', 'winMin', 'winMax', 'winClose', 'btnFullscreen', 'zoomLabel',
  'searchBar', 'searchInput', 'searchCount', 'replaceRow', 'replaceInput', 'searchFilterToggle', 'searchReplaceToggle',
  'recoveryBar', 'recName', 'recTime', 'toast', 'stLayout', 'stZoom', 'stDot', 'stSavedText', 'stRecovered',
  'stRecoveredDiscard', 'longTextMask', 'longTextArea', 'ltNodeTitle', 'noteMask', 'noteArea', 'noteNodeTitle',
  'linkMask', 'linkInput', 'linkNodeTitle', 'linkRemove', 'zevoDlMask', 'zevoDlGo', 'zevoDlCancel', 'iconMask',
  'iconBody', 'iconNodeTitle', 'styleMask', 'styleNodeTitle', 'styleFontSize', 'styleBold', 'styleFontDec',
  'styleFontInc', 'styleFontHint', 'styleFillOpacity', 'styleFillOpacityValue', 'styleFillOpacityReset',
  'imgExportMask', 'imgExportNode', 'imgTransparent', 'imgScale', 'imgSelection', 'imgSelectionName', 'walkBar',
  'walkBack', 'walkPrev', 'walkNext', 'walkInto', 'walkFs', 'walkHelp', 'walkHelpOk',
]) els[id] = $(id)

// ---- token on local requests ----------------------------------------------

// Installed before the services library starts: its update check may send a
// request at once, and every caller gets the token without knowing of it.
;(function installTokenFetch() {
  if (!API_TOKEN) return
  const nativeFetch = window.fetch.bind(window)
  const apiPrefix = location.origin + '/_'
  window.fetch = function (input, init) {
    const isRequest = input instanceof Request
    const url = typeof input === 'string' ? input : input instanceof URL ? input.href : isRequest ? input.url : ''
    if (!(url.startsWith('/_') || url.startsWith(apiPrefix))) return nativeFetch(input, init)
    const headers = new Headers(init && init.headers)
    if (isRequest) input.headers.forEach((value, name) => headers.set(name, value))
    headers.set('X-Orbimind-Token', API_TOKEN)
    // A request object cannot be reused once its body is read: make a new one.
    if (isRequest) return nativeFetch(new Request(input, Object.assign({}, init, { headers })))
    return nativeFetch(input, Object.assign({}, init, { headers }))
  }
})()

async function api(path, options) {
  const res = await fetch(path, options)
  let body
  try {
    body = JSON.parse(await res.text())
  } catch (_) {
    body = {}
  }
  if (!res.ok) {
    const message = body && body.error ? String(body.error) : ''
    const err = new Error(message || '请求失败 (' + res.status + ')')
    // callers tell refusals apart by status (409: the name is taken)
    err.status = res.status
    err.reply = body
    throw err
  }
  return body
}

// A POST of `body` as JSON, answered as api() answers (a body that cannot be
// serialised rejects too).
async function jsonPost(path, body) {
  return api(path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  })
}

// ---- services library -------------------------------------------------------

// Unsaved work must survive the installer's restart as it survives a close.
const brindleIpc = {
  postMessage(msg) {
    const text = String(msg)
    if (text.startsWith('update-install:')) {
      Promise.resolve()
        .then(() => saveHotExitSnapshot())
        .catch(() => {})
        .then(() => ipcPost(text))
      return
    }
    ipcPost(text)
  },
}

if (window.Brindle && typeof window.Brindle.init === 'function') {
  try {
    window.Brindle.init({
      slug: 'orbimind',
      appName: 'Orbimind',
      version: APP_VERSION,
      lang: 'zh',
      subtitle: 'Linux 桌面思维导图工具',
      logoUrl: '/icon.png',
      deviceId: DEVICE_ID,
      usageCount: USAGE_COUNT,
      // The update server offers Windows installers only: a newer version
      // is fetched from the download page instead.
      isWindows: false,
      portable: IS_PORTABLE,
      downloadPageUrl: SITE_DOWNLOAD_URL,
      homepageUrl: SITE_HOME_URL,
      changelogUrl: SITE_CHANGELOG_URL,
      hasUpdate: CACHED_UPDATE,
      strings: IS_PORTABLE ? { 'update.available': '发现新版本 v{version}，便携版请前往官网下载新压缩包' } : null,
      ipc: brindleIpc,
    })
  } catch (e) {
    console.warn('[brindle] init failed', e)
  }
}
if (CACHED_UPDATE && CACHED_UPDATE.version && $('navAboutDot')) $('navAboutDot').hidden = false
if (els.appVersion) els.appVersion.textContent = 'v' + APP_VERSION

// ---- toast ------------------------------------------------------------------

let toastTimer = 0
let toastHideTimer = 0

function showToast(message, ms = 2200) {
  const el = els.toast
  if (!el) return
  el.textContent = String(message)
  clearTimeout(toastTimer)
  clearTimeout(toastHideTimer)
  el.hidden = false
  requestAnimationFrame(() => el.classList.add('show'))
  toastTimer = setTimeout(() => {
    el.classList.remove('show')
    toastHideTimer = setTimeout(() => { el.hidden = true }, 250)
  }, ms)
}

// ---- confirm dialog -----------------------------------------------------------

function appConfirm(options) {
  const o = options || {}
  const title = o.title || '确认操作'
  const message = o.message || ''
  const detail = o.detail || ''
  const mask = $('confirmMask')
  if (!mask) return Promise.resolve(window.confirm(message || title))
  const panel = $('confirmPanel')
  const ok = $('confirmOk')
  const cancel = $('confirmCancel')
  $('confirmTitle').textContent = title
  $('confirmText').textContent = message
  $('confirmDetail').textContent = detail
  $('confirmDetail').hidden = !detail
  ok.textContent = o.okText || '继续'
  ok.classList.toggle('danger', !!o.danger)
  cancel.textContent = o.cancelText || '取消'
  mask.hidden = false
  // Focus on cancel: a stray Enter is handled below, not by default focus.
  requestAnimationFrame(() => { if (!mask.hidden) cancel.focus() })

  return new Promise((resolve) => {
    let done = false
    const finish = (result) => {
      if (done) return
      done = true
      mask.hidden = true
      ok.removeEventListener('click', onOk)
      cancel.removeEventListener('click', onCancel)
      mask.removeEventListener('mousedown', onMaskDown)
      window.removeEventListener('keydown', onKey, true)
      resolve(result)
    }
    const onOk = () => finish(true)
    const onCancel = () => finish(false)
    const onMaskDown = (e) => { if (!panel.contains(e.target)) finish(false) }
    // Keys must not create nodes or fire shortcuts behind the dialog.
    const onKey = (e) => {
      if (e.key === 'Escape' || e.key === 'Enter') {
        e.preventDefault()
        e.stopImmediatePropagation()
        finish(e.key === 'Enter')
        return
      }
      if (e.key === 'Tab') {
        // Focus cycles between the two buttons instead of leaving the dialog.
        const order = [cancel, ok]
        const i = order.indexOf(document.activeElement)
        e.preventDefault()
        order[(i < 0 ? 0 : i + (e.shiftKey ? order.length - 1 : 1)) % order.length].focus()
        return
      }
      // nor the browser's (F5 would reload the page, Ctrl+P print it)
      if (e.ctrlKey || e.metaKey || e.altKey || /^F\d+$/.test(e.key)) e.preventDefault()
      e.stopImmediatePropagation()
    }
    ok.addEventListener('click', onOk)
    cancel.addEventListener('click', onCancel)
    mask.addEventListener('mousedown', onMaskDown)
    window.addEventListener('keydown', onKey, true)
  })
}

// ---- drop-down menus -----------------------------------------------------------

let openMenuEl = null
let onMenuClose = null

// While the main area is full screen only its subtree is drawn.
function menuHost() {
  return document.fullscreenElement || document.body
}

function closeFlyouts(menu) {
  for (const fly of Array.from(menu.children)) {
    if (fly.classList.contains('menu-fly')) fly.remove()
  }
  for (const item of menu.querySelectorAll(':scope > .fly-open')) item.classList.remove('fly-open')
}

// `onClose(reason)` runs once when this menu closes ("dismiss", or the
// reason given to closeMenu).
function showMenu(anchor, build, onClose) {
  closeMenu()
  const menu = document.createElement('div')
  menu.className = 'menu'
  build(menu)
  menuHost().appendChild(menu)
  const r = anchor.getBoundingClientRect()
  const mw = menu.offsetWidth
  const mh = menu.offsetHeight
  const left = Math.max(8, Math.min(r.left, window.innerWidth - mw - 8))
  let top = r.bottom + 6
  if (top + mh > window.innerHeight - 8) top = Math.max(8, r.top - mh - 6)
  menu.style.left = left + 'px'
  menu.style.top = top + 'px'
  openMenuEl = menu
  onMenuClose = onClose || null
  document.body.classList.add('menu-open')
  return menu
}

function closeMenu(reason = 'dismiss') {
  if (!openMenuEl) return false
  openMenuEl.remove()
  openMenuEl = null
  document.body.classList.remove('menu-open')
  const hook = onMenuClose
  onMenuClose = null
  if (hook) hook(reason)
  return true
}

document.addEventListener('mousedown', (e) => {
  if (openMenuEl && !openMenuEl.contains(e.target)) closeMenu()
}, true)
window.addEventListener('resize', () => closeMenu())

const MENU_CHECK_SVG =
  '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="m5 12.5 4.5 4.5L19 7.5"/></svg>'

function addItem(menu, text, options) {
  const { active, disabled, check, swatch, sub, action } = options || {}
  const b = document.createElement('button')
  b.type = 'button'
  b.className = 'mi' + (active ? ' active' : '') + (disabled ? ' disabled' : '')
  if (disabled) b.setAttribute('aria-disabled', 'true')
  if (check !== false) {
    const c = document.createElement('span')
    c.className = 'mi-check'
    if (active) c.innerHTML = MENU_CHECK_SVG
    b.appendChild(c)
  }
  if (swatch) {
    const s = document.createElement('span')
    s.className = 'mi-swatch'
    s.style.background = swatch.bg || 'transparent'
    if (swatch.border) s.style.borderColor = swatch.border
    b.appendChild(s)
  }
  const t = document.createElement('span')
  t.className = 'mi-text'
  t.textContent = text
  b.appendChild(t)
  if (sub) {
    const s = document.createElement('span')
    s.className = 'mi-sub'
    s.textContent = sub
    b.appendChild(s)
  }
  b.addEventListener('mouseenter', () => closeFlyouts(menu))
  b.addEventListener('click', (e) => {
    e.stopPropagation()
    if (disabled) return
    closeMenu()
    if (action) action()
  })
  menu.appendChild(b)
  return b
}

function addSep(menu) {
  const d = document.createElement('div')
  d.className = 'msep'
  d.addEventListener('mouseenter', () => closeFlyouts(menu))
  menu.appendChild(d)
  return d
}

function addLabel(menu, text, extraClass) {
  const d = document.createElement('div')
  d.className = 'mlabel' + (extraClass ? ' ' + extraClass : '')
  d.textContent = text
  d.addEventListener('mouseenter', () => closeFlyouts(menu))
  menu.appendChild(d)
  return d
}

function addSubmenu(menu, text, build) {
  const b = document.createElement('button')
  b.type = 'button'
  b.className = 'mi mi-parent'
  const c = document.createElement('span')
  c.className = 'mi-check'
  b.appendChild(c)
  const t = document.createElement('span')
  t.className = 'mi-text'
  t.textContent = text
  b.appendChild(t)
  const arrow = document.createElement('span')
  arrow.className = 'mi-arrow'
  arrow.innerHTML = '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="m9.5 6 6 6-6 6"/></svg>'
  b.appendChild(arrow)
  let fly = null
  const open = () => {
    if (fly && fly.parentNode === menu) return
    closeFlyouts(menu)
    fly = document.createElement('div')
    fly.className = 'menu menu-fly'
    build(fly)
    // Hung on the parent menu, so closing the parent removes it too.
    menu.appendChild(fly)
    const r = b.getBoundingClientRect()
    const w = fly.offsetWidth
    const h = fly.offsetHeight
    let left = r.right - 2
    if (left + w > window.innerWidth - 4) left = Math.max(4, r.left - w + 2)
    let top = r.top - 6
    if (top + h > window.innerHeight - 4) top = Math.max(4, window.innerHeight - h - 4)
    fly.style.left = left + 'px'
    fly.style.top = top + 'px'
    b.classList.add('fly-open')
  }
  b.addEventListener('mouseenter', open)
  b.addEventListener('click', (e) => {
    e.stopPropagation()
    open()
  })
  menu.appendChild(b)
  return b
}

// ---- movable dialogs ---------------------------------------------------------------

// A dialog moved by its title bar, as a translation from the place its mask
// centres it in. At least `keep` px of it stay inside the window on every
// side. A left press on the bar (not on a button) starts a drag, a release
// anywhere ends it, a double click centres the dialog. `pos` ({x, y}) is
// the caller's record of the translation, kept current here.
function movableDialog({ panel, head, pos, keep = 48, draggingClass = '' }) {
  let drag = null
  const onButton = (e) => e.target instanceof Element && !!e.target.closest('button')
  const place = () => {
    panel.style.transform = pos.x || pos.y ? `translate(${pos.x}px, ${pos.y}px)` : ''
  }
  const clampTo = (x, y) => {
    const w = panel.offsetWidth
    const h = panel.offsetHeight
    const W = window.innerWidth
    const H = window.innerHeight
    pos.x = Math.min((W + w) / 2 - keep, Math.max(keep - (W + w) / 2, x))
    pos.y = Math.min((H + h) / 2 - keep, Math.max(keep - (H + h) / 2, y))
    place()
  }
  const end = () => {
    if (!drag) return
    drag = null
    if (draggingClass) document.body.classList.remove(draggingClass)
  }
  const centre = () => {
    end()
    pos.x = 0
    pos.y = 0
    place()
  }
  head.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || onButton(e)) return
    e.preventDefault()
    drag = { x: e.clientX, y: e.clientY, fromX: pos.x, fromY: pos.y }
    if (draggingClass) document.body.classList.add(draggingClass)
  })
  head.addEventListener('dblclick', (e) => {
    if (!onButton(e)) centre()
  })
  window.addEventListener('mousemove', (e) => {
    if (drag) clampTo(drag.fromX + e.clientX - drag.x, drag.fromY + e.clientY - drag.y)
  })
  window.addEventListener('mouseup', end)
  window.addEventListener('blur', end)
  // a smaller window keeps the moved dialog reachable
  window.addEventListener('resize', () => {
    if (panel.offsetParent !== null && (pos.x || pos.y)) clampTo(pos.x, pos.y)
  })
  return { centre, end }
}

// ---- S9 spline hook --------------------------------------------------------------

// The engine draws every association line through this hook and falls back to
// its own curve on null. Caches live on the function itself, so a copy made
// from this source text (the HTML exports) carries caches of its own.
function zvAssocSpline(start, end, knots) {
  try {
    const self = zvAssocSpline
    if (window.__zvAssocSplineOverride != null) {
      knots = window.__zvAssocSplineOverride
      window.__zvAssocSplineOverride = null
    }
    if (typeof S9Spline !== 'function') return null
    const isArray = Array.isArray(knots)
    const points = []
    // Knots keep their order: sorting would swap two when one is dragged past
    // the other and make the curve jump.
    for (const p of [start].concat(isArray ? knots : [], [end])) {
      if (p && Number.isFinite(p.x) && Number.isFinite(p.y)) points.push({ x: p.x, y: p.y })
    }
    if (points.length < 2) return null
    const key = points.map((p) => p.x + ',' + p.y).join(';')
    const cache = self.geometryCache || (self.geometryCache = new Map())
    const warm = self.warmCache || (self.warmCache = new WeakMap())
    const hit = cache.get(key)
    if (hit) {
      if (isArray) warm.set(knots, hit)
      cache.delete(key)
      cache.set(key, hit)
      return hit.path
    }
    // A drag mutates one knot array: continue from its last solved spline.
    let entry = isArray ? warm.get(knots) : null
    if (entry) {
      if (cache.get(entry.key) === entry) cache.delete(entry.key)
    } else {
      entry = { spline: new S9Spline(), key: '', path: '' }
    }
    entry.spline.setKnots(points)
    const samples = entry.spline.sample().points
    if (!samples || samples.length < 2) return null
    const r2 = (v) => Math.round(v * 100) / 100
    entry.key = key
    entry.path = 'M ' + samples.map((p) => r2(p.x) + ',' + r2(p.y)).join(' L ')
    if (isArray) warm.set(knots, entry)
    cache.set(key, entry)
    while (cache.size > 1024) cache.delete(cache.keys().next().value)
    return entry.path
  } catch (_) {
    return null
  }
}
window.__zvAssocSpline = zvAssocSpline
