'use strict'
// Sidebar layout and the outline: the panel's width, collapse and hover
// toggle, the tabs, the right-click mechanism every tab shares, the copy
// helper, the auto-hiding scroll bars, the windowed row list the outline and
// the file tab draw into, and the outline itself (rows, highlight, renaming,
// drag-and-drop and the two engine commands behind it).
//
// Provides: sbState with sbTakeStoredState, applySidebarLayout,
// setSidebarVisible, updateSbToggleGlyph, persistSb, sbMaxW, sbCurWidth,
// sbInitPanel, selectSbTab, sbTabShown, showMenuAt, sbCopyText, sbRowList,
// sbScrollIntoView, sbIcon, scheduleOutlineRebuild, sbMarkOutlineFast,
// rebuildOutline, sbOutlineHighlight, sbOutlineRows, sbNodeLabel,
// sbNodeByUid, sbOutlineLocate, startOutlineEdit, sbInitOutline,
// registerSbSubtreeCommand (SB_SUBTREE_EXPAND, SB_MOVE_NODE).
// Calls later: sbShowFilesTab (15), sbLoadLibrary and sbBuildRowMenu (16).

const SB_MIN_W = 120
const SB_MAX_W = 600
const SB_DEFAULT_W = 260
// What the rest of the window keeps for the toolbar.
const SB_TOOLBAR_RESERVE = 770
const SB_TOGGLE_W = 16
// The toggle's button is wider than its arrow: moved left by the arrow's
// inner padding, the drawn arrow sits SB_TOGGLE_GAP px from the border.
const SB_TOGGLE_GAP = 3
const SB_TOGGLE_INK_PAD = 5.7
const SB_TABS = ['outline', 'files', 'history', 'fav']
const SB_OUTLINE_DEBOUNCE_MS = 300
// Every list row has this height: a list of 10,000 rows draws only the ones
// in view, placed by their index.
const SB_ROW_H = 26
// Rows drawn beyond each edge of the view, so a scroll step shows no gap.
const SB_ROW_OVERSCAN = 6
const SB_ROW_MARGIN = 20
const SB_INDENT_BASE = 6
const SB_INDENT_STEP = 12
const SB_INDENT_MAX_DEPTH = 8
const SB_DROP_ZONE = 0.3
const SB_ANIM_CLEANUP_MS = 260
// A drag held this close to the list's top or bottom scrolls the list.
const SB_DRAG_EDGE = 28
const SB_DRAG_SCROLL_STEP = 10
const SB_SCROLLBAR_HIDE_MS = 2000
const SB_SCROLLBAR_FADE_STEP_MS = 75
const SB_SCROLLBAR_FADE_SHARES = [88, 75, 63, 50, 38, 25, 13]
const SB_SCROLLBAR_HOLD_PX = 8
const SB_THUMB_RULE = '#sbBody .sb-scroll::-webkit-scrollbar-thumb { background: var(--panel-3); }'

let sbState = { visible: true, width: SB_DEFAULT_W, tab: 'outline' }

// ---- state and layout ------------------------------------------------------

// The defaults overlaid with the stored preference, key by key: a stored
// value of the wrong kind keeps its default.
function sbTakeStoredState(stored) {
  const s = { visible: true, width: SB_DEFAULT_W, tab: 'outline' }
  if (stored && typeof stored === 'object' && !Array.isArray(stored)) {
    if (typeof stored.visible === 'boolean') s.visible = stored.visible
    if (typeof stored.width === 'number' && Number.isFinite(stored.width)) {
      s.width = Math.min(SB_MAX_W, Math.max(SB_MIN_W, Math.round(stored.width)))
    }
    if (SB_TABS.includes(stored.tab)) s.tab = stored.tab
  }
  sbState = s
  return s
}

function persistSb() {
  setSidebarPrefs({ visible: sbState.visible, width: sbState.width, tab: sbState.tab })
  persistPrefs()
}

function sbMaxW() {
  const w = window.innerWidth
  return Math.max(SB_MIN_W, Math.min(SB_MAX_W, Math.floor(0.75 * w), w - SB_TOOLBAR_RESERVE))
}

// A small window narrows what is shown, never what is stored.
function sbCurWidth() {
  return Math.min(sbState.width, sbMaxW())
}

function applySidebarLayout() {
  const panel = $('sidebar')
  const w = sbCurWidth()
  $('sbInner').style.width = w + 'px'
  panel.style.width = (sbState.visible ? w : 0) + 'px'
  panel.classList.toggle('collapsed', !sbState.visible)
  $('sbToggle').style.left = SB_TOGGLE_GAP - SB_TOGGLE_INK_PAD + 'px'
}

function updateSbToggleGlyph() {
  const t = $('sbToggle')
  t.classList.toggle('closed', !sbState.visible)
  t.setAttribute('aria-label', sbState.visible ? '收起侧边栏' : '展开侧边栏')
}

// One frame without the width animation, then animating again.
function sbSkipAnimationOnce(...elements) {
  for (const el of elements) el.classList.add('no-anim')
  requestAnimationFrame(() => requestAnimationFrame(() => {
    for (const el of elements) el.classList.remove('no-anim')
  }))
}

function setSidebarVisible(visible, immediate) {
  sbState.visible = !!visible
  if (immediate) sbSkipAnimationOnce($('sidebar'), $('sbToggle'))
  applySidebarLayout()
  updateSbToggleGlyph()
  persistSb()
  if (sbState.visible && sbState.tab === 'outline' && sbOutlineStale) scheduleOutlineRebuild()
}

// The toggle shows while the pointer is in the panel, on the toggle, or
// near the panel's edge.
let sbPointerNearEdge = false
let sbPointerInPanel = false

function sbUpdateToggleShown() {
  $('sbToggle').classList.toggle('show', sbPointerNearEdge || sbPointerInPanel)
}

function sbTrackPointer(e) {
  const toggle = $('sbToggle')
  const target = e.target instanceof Node ? e.target : null
  sbPointerInPanel = !!target && ($('sidebar').contains(target) || toggle.contains(target))
  const x = e.clientX
  if (sbState.visible) {
    const edge = sbCurWidth()
    const left = SB_TOGGLE_GAP - SB_TOGGLE_INK_PAD
    sbPointerNearEdge = x >= edge + left - 10 && x <= edge + left + SB_TOGGLE_W + 12
  } else {
    sbPointerNearEdge = x <= SB_TOGGLE_GAP - SB_TOGGLE_INK_PAD + SB_TOGGLE_W + 12
  }
  sbUpdateToggleShown()
}

// The handle over the content's right edge: the width follows the pointer
// from the width shown at the press, within the allowed range.
function sbWireResize() {
  const handle = document.createElement('div')
  handle.className = 'sb-resize'
  $('sidebar').appendChild(handle)
  let drag = null
  handle.addEventListener('pointerdown', (e) => {
    if (e.button !== 0 || !sbState.visible) return
    e.preventDefault()
    drag = { x: e.clientX, w: sbCurWidth(), id: e.pointerId }
    handle.setPointerCapture(e.pointerId)
    document.body.classList.add('sb-resizing')
    $('sidebar').classList.add('no-anim')
  })
  handle.addEventListener('pointermove', (e) => {
    if (!drag || e.pointerId !== drag.id) return
    sbState.width = Math.min(sbMaxW(), Math.max(SB_MIN_W, Math.round(drag.w + e.clientX - drag.x)))
    applySidebarLayout()
  })
  const end = (e) => {
    if (!drag || e.pointerId !== drag.id) return
    drag = null
    document.body.classList.remove('sb-resizing')
    $('sidebar').classList.remove('no-anim')
    persistSb()
  }
  handle.addEventListener('pointerup', end)
  handle.addEventListener('pointercancel', end)
}

// ---- tabs ------------------------------------------------------------------

function sbTabShown(id) {
  return sbState.tab === id
}

function selectSbTab(id, silent) {
  const tab = SB_TABS.includes(id) ? id : 'outline'
  sbState.tab = tab
  for (const b of document.querySelectorAll('#sbTabs .sb-tab')) b.classList.toggle('on', b.dataset.tab === tab)
  const views = { outline: 'sbOutline', files: 'sbFiles', history: 'sbHistory', fav: 'sbFav' }
  for (const [t, viewId] of Object.entries(views)) $(viewId).classList.toggle('on', t === tab)
  if (tab === 'outline') {
    rebuildOutline()
    sbOutlineHighlight(true)
  } else if (tab === 'files') {
    sbShowFilesTab()
  } else {
    sbLoadLibrary()
  }
  if (!silent) persistSb()
}

// ---- menus and copying -----------------------------------------------------

// A menu whose top-left corner is the pointer, moved left and up to end
// 4 px inside the window, never nearer than 4 px to its top-left corner.
function showMenuAt(x, y, build, onClose) {
  // showMenu places a menu below an anchor's box: a point's box stands in.
  const menu = showMenu({ getBoundingClientRect: () => new DOMRect(x, y, 0, 0) }, build, onClose)
  const left = Math.max(4, Math.min(x, window.innerWidth - menu.offsetWidth - 4))
  const top = Math.max(4, Math.min(y, window.innerHeight - menu.offsetHeight - 4))
  menu.style.left = left + 'px'
  menu.style.top = top + 'px'
  return menu
}

// The document's copy command, through a hidden text area; it answers
// false (or throws) when the browser refuses.
function sbCopyThroughCommand(text) {
  const area = document.createElement('textarea')
  area.value = text
  area.setAttribute('readonly', '')
  area.style.cssText = 'position:fixed;left:-9999px;top:0;opacity:0'
  document.body.appendChild(area)
  const focused = document.activeElement
  area.select()
  let ok = false
  try {
    ok = document.execCommand('copy') === true
  } catch (_) {
    ok = false
  }
  area.remove()
  if (focused && focused instanceof HTMLElement && focused !== document.body) focused.focus({ preventScroll: true })
  return ok
}

async function sbCopyText(text, okMsg) {
  const value = String(text == null ? '' : text)
  if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
    try {
      await navigator.clipboard.writeText(value)
      showToast(okMsg)
      return true
    } catch (_) { /* refused: the copy command below */ }
  }
  const ok = sbCopyThroughCommand(value)
  showToast(ok ? okMsg : '复制失败')
  return ok
}

// A right click anywhere in the panel never reaches the canvas menu. The
// nearest element with a menu descriptor decides; null means no menu.
function sbOnContextMenu(e) {
  const panel = $('sidebar')
  e.stopPropagation()
  const target = e.target instanceof Element ? e.target : null
  // Text fields keep the browser's own menu (copy, paste).
  if (target && target.closest('input, textarea')) return
  e.preventDefault()
  for (let el = target; el && el !== panel; el = el.parentElement) {
    if (el.__sbmenu === undefined) continue
    const info = el.__sbmenu
    if (info) showMenuAt(e.clientX, e.clientY, (menu) => sbBuildRowMenu(menu, info))
    return
  }
}

// ---- auto-hiding scroll bars ----------------------------------------------

let sbSbTimer = 0
let sbSbFadeTimer = 0
let sbSbHeld = false

function sbSetThumbRule(text) {
  let el = $('sbSbDyn')
  if (!el) {
    el = document.createElement('style')
    el.id = 'sbSbDyn'
    document.head.appendChild(el)
  }
  if (el.textContent === text) return
  el.textContent = text
  // The engine keeps a scroll bar drawn until its box is laid out again:
  // only boxes that overflow have one to redraw.
  for (const box of document.querySelectorAll('#sbBody .sb-scroll')) {
    if (box.scrollHeight <= box.clientHeight) continue
    const top = box.scrollTop
    box.style.overflowY = 'hidden'
    void box.offsetWidth
    box.style.overflowY = ''
    if (box.scrollTop !== top) box.scrollTop = top
  }
}

function sbShowScrollbars() {
  clearTimeout(sbSbFadeTimer)
  sbSbFadeTimer = 0
  sbSetThumbRule(SB_THUMB_RULE)
  clearTimeout(sbSbTimer)
  sbSbTimer = setTimeout(sbHideScrollbars, SB_SCROLLBAR_HIDE_MS)
}

function sbHideScrollbars() {
  if (sbSbHeld) {
    sbSbTimer = setTimeout(sbHideScrollbars, SB_SCROLLBAR_HIDE_MS)
    return
  }
  sbSbTimer = 0
  let step = 0
  const tick = () => {
    if (step < SB_SCROLLBAR_FADE_SHARES.length) {
      const share = SB_SCROLLBAR_FADE_SHARES[step++]
      sbSetThumbRule(SB_THUMB_RULE.replace('var(--panel-3)', `color-mix(in srgb, var(--panel-3) ${share}%, transparent)`))
      sbSbFadeTimer = setTimeout(tick, SB_SCROLLBAR_FADE_STEP_MS)
    } else {
      sbSbFadeTimer = 0
      sbSetThumbRule('')
    }
  }
  sbSbFadeTimer = setTimeout(tick, SB_SCROLLBAR_FADE_STEP_MS)
}

function sbWireScrollbars() {
  // Element scrolls do not bubble.
  document.addEventListener('scroll', (e) => {
    if (e.target instanceof Element && e.target.classList.contains('sb-scroll')) sbShowScrollbars()
  }, true)
  document.addEventListener('pointerdown', (e) => {
    const box = e.target instanceof Element ? e.target.closest('.sb-scroll') : null
    if (!box || box.scrollHeight <= box.clientHeight) return
    const cs = getComputedStyle(box)
    const inner = box.getBoundingClientRect().right - parseFloat(cs.borderRightWidth) - parseFloat(cs.paddingRight)
    if (e.clientX >= inner - SB_SCROLLBAR_HOLD_PX) sbSbHeld = true
  }, true)
  const release = () => { sbSbHeld = false }
  document.addEventListener('pointerup', release, true)
  document.addEventListener('pointercancel', release, true)
  window.addEventListener('blur', release)
}

// ---- windowed rows ---------------------------------------------------------

// A list of fixed-height rows in a scroll box: only the rows in view and a
// few beyond are in the document, in a block placed at the first one's
// offset; the rest is an empty spacer, so a list of 10,000 rows costs what
// forty cost. `paint(el, index)` makes a row element show row `index` and
// must set everything a row shows (elements are reused for other rows).
// A pinned element (a drag source, a row being renamed) is never reused nor
// moved: when its row leaves the view it stays, parked out of the flow.
function sbRowList(host, { make, paint }) {
  const sizer = document.createElement('div')
  sizer.className = 'sb-sizer'
  const win = document.createElement('div')
  win.className = 'sb-window'
  sizer.appendChild(win)
  host.appendChild(sizer)
  const shown = new Map() // index -> element
  const parked = new Map() // index -> pinned element out of view
  const pool = []
  const pinned = new Set()
  const list = { host, sizer, win, count: 0, first: 0 }

  function range() {
    const top = host.scrollTop - sizer.offsetTop
    const first = Math.max(0, Math.floor(top / SB_ROW_H) - SB_ROW_OVERSCAN)
    const last = Math.min(list.count - 1, Math.ceil((top + host.clientHeight) / SB_ROW_H) + SB_ROW_OVERSCAN)
    return [first, last]
  }

  function park(i, el) {
    el.classList.add('sb-parked')
    parked.set(i, el)
  }

  // repaint: every shown row is painted again (the rows' models changed).
  list.refresh = (repaint) => {
    const [first, last] = list.count ? range() : [0, -1]
    for (const [i, el] of shown) {
      if (i >= first && i <= last) continue
      shown.delete(i)
      if (pinned.has(el)) park(i, el)
      else pool.push(el)
    }
    const order = []
    for (let i = first; i <= last; i++) {
      let el = shown.get(i)
      let fresh = false
      if (!el && parked.has(i)) {
        el = parked.get(i)
        parked.delete(i)
        el.classList.remove('sb-parked')
        el.style.top = ''
        shown.set(i, el)
      } else if (!el) {
        el = pool.pop() || make()
        shown.set(i, el)
        fresh = true
      }
      if (fresh || repaint) paint(el, i)
      order.push(el)
    }
    // In index order without moving elements already in place (a moved
    // drag source may lose its drag).
    let ref = win.firstChild
    for (const el of order) {
      while (ref && ref !== el && ref.classList.contains('sb-parked')) ref = ref.nextSibling
      if (ref === el) {
        ref = ref.nextSibling
        continue
      }
      win.insertBefore(el, ref)
    }
    const kept = new Set(order)
    for (const el of Array.from(win.children)) {
      if (!kept.has(el) && !pinned.has(el)) el.remove()
    }
    for (const [i, el] of parked) el.style.top = (i - first) * SB_ROW_H + 'px'
    list.first = first
    win.style.top = first * SB_ROW_H + 'px'
  }

  list.setCount = (n) => {
    list.count = n
    sizer.style.height = n * SB_ROW_H + 'px'
    // indices that no longer exist
    for (const [i, el] of shown) {
      if (i < n) continue
      shown.delete(i)
      if (pinned.has(el)) park(i, el)
      else pool.push(el)
    }
  }

  // The element showing row `index`, when it is drawn.
  list.elementAt = (index) => shown.get(index) || null
  list.forEachShown = (fn) => {
    for (const [i, el] of shown) fn(el, i)
  }
  // Box of row `index` in the host's scroll content.
  list.rowBox = (index) => ({ top: sizer.offsetTop + index * SB_ROW_H, height: SB_ROW_H })
  list.scrollToIndex = (index) => {
    if (index < 0 || index >= list.count) return
    sbScrollIntoView(list.rowBox(index), host)
    list.refresh(false)
  }
  list.pin = (el) => pinned.add(el)
  list.unpin = (el) => {
    pinned.delete(el)
    for (const [i, p] of parked) {
      if (p !== el) continue
      parked.delete(i)
      el.classList.remove('sb-parked')
      el.style.top = ''
      el.remove()
      pool.push(el)
    }
  }

  host.addEventListener('scroll', () => list.refresh(false), { passive: true })
  new ResizeObserver(() => list.refresh(false)).observe(host)
  return list
}

// Scrolls `host` so that the row lies SB_ROW_MARGIN px inside its box.
// `row` is one of its elements, or the box {top, height} of a row in its
// scroll content (a windowed list's row that is not drawn).
function sbScrollIntoView(row, host) {
  let top
  let height
  if (row instanceof Element) {
    top = row.getBoundingClientRect().top - host.getBoundingClientRect().top - host.clientTop + host.scrollTop
    height = row.offsetHeight
  } else {
    top = row.top
    height = row.height
  }
  const viewTop = host.scrollTop + SB_ROW_MARGIN
  const viewBottom = host.scrollTop + host.clientHeight - SB_ROW_MARGIN
  if (top < viewTop) host.scrollTop -= viewTop - top
  else if (top + height > viewBottom) host.scrollTop += top + height - viewBottom
}

const SB_SVG_NS = 'http://www.w3.org/2000/svg'

// An icon of the page's sprite.
function sbIcon(id) {
  const svg = document.createElementNS(SB_SVG_NS, 'svg')
  svg.setAttribute('class', 'ic')
  const use = document.createElementNS(SB_SVG_NS, 'use')
  use.setAttribute('href', '#' + id)
  svg.appendChild(use)
  return svg
}

// ---- outline: rows --------------------------------------------------------

// The outline's rows as models {uid, depth, arrow, text, image, imageTitle,
// hasKids, index}, in order; sbOutlineRows maps uid -> model.
let sbOutlineModel = []
let sbOutlineRows = new Map()
let sbOutlineCurrent = null
let sbOutlineStale = true
let sbOutlineTimer = 0
let sbOutlineFast = false
let sbDragNode = null
let sbOutlineList = null
// uid of the row whose label is being edited
let sbOutlineEditing = null
// A highlight that asked to scroll before its row existed scrolls after the
// next rebuild.
let sbOutlineScrollPending = false
let sbOutlineAnim = null
// Label by node text: making one parses HTML, so it is made only for rows
// shown, and once per text.
const sbLabelCache = new Map()
const SB_LABEL_CACHE_MAX = 20000

// A rich text is markup; a plain one is shown as it is.
function sbLabelOf(text, rich, image, imageTitle) {
  const key = text + '\u0000' + (rich ? '1' : '0') + (image ? '1' : '0') + (imageTitle || '')
  let label = sbLabelCache.get(key)
  if (label !== undefined) return label
  const source = text == null ? '' : String(text)
  label = (rich ? htmlToPlainText(source) : source).replace(/\s+/g, ' ').trim()
  if (!label && image) {
    const title = String(imageTitle || '').replace(/\.[^.]*$/, '').trim()
    label = title || '（图片）'
  }
  if (!label) label = '（空）'
  if (sbLabelCache.size >= SB_LABEL_CACHE_MAX) sbLabelCache.clear()
  sbLabelCache.set(key, label)
  return label
}

function sbNodeLabel(node) {
  const d = node.nodeData.data
  return sbLabelOf(d.text, !!d.richText, d.image, d.imageTitle)
}

// The node instance now showing this uid (a full render replaces them).
function sbNodeByUid(uid) {
  if (!mindMap || uid == null) return null
  const cache = mindMap.renderer.nodeCache
  return (cache && cache[uid]) || mindMap.renderer.findNodeByUid(uid) || null
}

function sbOutlineShown() {
  return sbState.visible && sbState.tab === 'outline'
}

// While a label is edited or a row dragged the list must stay as it is: a
// rebuild would take the field away or the drag's source element.
function sbOutlineHeld() {
  return sbOutlineEditing !== null || sbDragNode !== null
}

// The next rebuild comes at once and animated: an expand or collapse.
function sbMarkOutlineFast() {
  sbOutlineFast = true
}

function scheduleOutlineRebuild() {
  sbOutlineStale = true
  if (!sbOutlineShown() || sbOutlineHeld() || !mindMap) return
  if (sbOutlineFast) {
    // The data of a fold changes before the render shows it: the render's
    // end brings the rows.
    if (mindMap.renderer.isRendering) return
    sbOutlineFast = false
    clearTimeout(sbOutlineTimer)
    sbOutlineTimer = 0
    rebuildOutline(true)
    return
  }
  clearTimeout(sbOutlineTimer)
  sbOutlineTimer = setTimeout(() => {
    sbOutlineTimer = 0
    rebuildOutline()
  }, SB_OUTLINE_DEBOUNCE_MS)
}

// Walks the rendered tree, comparing with the rows shown; the models are
// made only from the first difference on, so a tree that did not change
// (every pan of a big map ends in a render event) costs a walk.
function sbOutlineWalk() {
  const old = sbOutlineModel
  const root = mindMap && mindMap.renderer.root
  if (!root) return old.length ? [] : null
  let rows = null
  let i = 0
  const stack = [root, 0]
  while (stack.length) {
    const depth = stack.pop()
    const node = stack.pop()
    const nd = node.nodeData
    const d = nd.data
    const hasKids = !!(nd.children && nd.children.length)
    const expanded = d.expand !== false
    const arrow = hasKids ? (expanded ? '▾' : '▸') : ''
    const text = d.text == null ? '' : d.text
    const uid = node.uid
    const rich = !!d.richText
    if (!rows) {
      const o = old[i]
      if (!o || o.uid !== uid || o.depth !== depth || o.arrow !== arrow || o.text !== text || o.rich !== rich || o.image !== !!d.image ||
          o.imageTitle !== (d.imageTitle || '')) {
        rows = old.slice(0, i)
      }
    }
    if (rows) rows.push({ uid, depth, arrow, text, rich, image: !!d.image, imageTitle: d.imageTitle || '', hasKids, index: i })
    i++
    if (expanded && node.children) {
      for (let c = node.children.length - 1; c >= 0; c--) stack.push(node.children[c], depth + 1)
    }
  }
  if (!rows && i !== old.length) rows = old.slice(0, i)
  return rows
}

function rebuildOutline(animate = false) {
  if (!sbOutlineList || !mindMap) return
  if (sbOutlineHeld()) {
    sbOutlineStale = true
    return
  }
  clearTimeout(sbOutlineTimer)
  sbOutlineTimer = 0
  sbOutlineStale = false
  const rows = sbOutlineWalk()
  if (rows) {
    const before = animate ? sbOutlineShownRows() : null
    const prev = sbOutlineRows
    sbOutlineModel = rows
    sbOutlineRows = new Map()
    for (const r of rows) sbOutlineRows.set(r.uid, r)
    sbOutlineList.setCount(rows.length)
    sbOutlineList.refresh(true)
    if (before) sbAnimateOutline(before, prev)
  }
  const scroll = sbOutlineScrollPending
  sbOutlineScrollPending = false
  sbOutlineHighlight(scroll)
}

function sbIndent(depth) {
  return SB_INDENT_BASE + Math.min(depth, SB_INDENT_MAX_DEPTH) * SB_INDENT_STEP
}

function sbMakeOutlineRow() {
  const el = document.createElement('div')
  const main = document.createElement('div')
  main.className = 'sb-main'
  const arrow = document.createElement('span')
  arrow.className = 'sb-arrow'
  const label = document.createElement('span')
  label.className = 'sb-label'
  main.append(arrow, label)
  const acts = document.createElement('div')
  acts.className = 'sb-acts'
  for (const [text, expand] of [['展开全部', true], ['收起全部', false]]) {
    const b = document.createElement('button')
    b.type = 'button'
    b.className = 'sb-act'
    b.textContent = text
    b.dataset.expand = String(expand)
    acts.appendChild(b)
  }
  el.append(main, acts)
  el.__sbParts = { main, arrow, label, acts }
  return el
}

function sbPaintOutlineRow(el, index) {
  const row = sbOutlineModel[index]
  const p = el.__sbParts
  // Everything a reused element carried (highlight, drop and animation
  // marks) goes with its old row.
  el.className = 'sb-row' + (row.depth === 0 ? ' root' : '') + (row.uid === sbOutlineCurrent ? ' cur' : '')
  el.dataset.uid = row.uid
  el.draggable = row.depth > 0
  el.__sbmenu = { type: 'outline', uid: row.uid }
  p.main.style.paddingLeft = sbIndent(row.depth) + 'px'
  p.arrow.textContent = row.arrow
  const label = sbLabelOf(row.text, row.rich, row.image, row.imageTitle)
  p.label.textContent = label
  el.title = label
  p.acts.hidden = !(row.depth === 0 && row.hasKids)
}

// The rows drawn now, in order, with copies of their elements: the ones a
// rebuild removes are put back as copies to slide out.
function sbOutlineShownRows() {
  const out = []
  sbOutlineList.forEachShown((el, i) => out.push({ uid: sbOutlineModel[i].uid, index: i, copy: el.cloneNode(true) }))
  out.sort((a, b) => a.index - b.index)
  return out
}

function sbFinishOutlineAnim() {
  if (!sbOutlineAnim) return
  clearTimeout(sbOutlineAnim.timer)
  for (const el of sbOutlineAnim.grown) el.classList.remove('a-anim', 'a-in')
  for (const el of sbOutlineAnim.ghosts) el.remove()
  sbOutlineAnim = null
}

// Rows not listed before grow in from height 0; rows drawn before that are
// gone shrink out where they were. Only rows in view take part.
function sbAnimateOutline(before, prev) {
  sbFinishOutlineAnim()
  const grown = []
  const ghosts = []
  const shownNow = []
  sbOutlineList.forEachShown((el, i) => shownNow.push([i, el]))
  shownNow.sort((a, b) => a[0] - b[0])
  for (const [i, el] of shownNow) {
    if (prev.has(sbOutlineModel[i].uid)) continue
    el.classList.add('a-anim', 'a-in')
    grown.push(el)
  }
  const elementOf = new Map(shownNow.map(([i, el]) => [sbOutlineModel[i].uid, el]))
  for (let k = 0; k < before.length; k++) {
    const gone = before[k]
    if (sbOutlineRows.has(gone.uid)) continue
    let next = null
    for (let j = k + 1; j < before.length && !next; j++) next = elementOf.get(before[j].uid) || null
    const ghost = gone.copy
    ghost.classList.remove('cur', 'drop-before', 'drop-after', 'drop-child')
    ghost.classList.add('a-anim')
    ghost.__sbmenu = null
    ghost.draggable = false
    if (next) next.parentNode.insertBefore(ghost, next)
    else sbOutlineList.win.appendChild(ghost)
    ghosts.push(ghost)
  }
  if (!grown.length && !ghosts.length) return
  const anim = { grown, ghosts, timer: 0 }
  sbOutlineAnim = anim
  requestAnimationFrame(() => requestAnimationFrame(() => {
    if (sbOutlineAnim !== anim) return
    for (const el of grown) el.classList.remove('a-in')
    for (const el of ghosts) el.classList.add('a-out')
  }))
  anim.timer = setTimeout(() => {
    if (sbOutlineAnim === anim) sbFinishOutlineAnim()
  }, SB_ANIM_CLEANUP_MS)
}

// ---- outline: highlight and acting on rows --------------------------------

function sbOutlineHighlight(scroll) {
  const list = mindMap ? mindMap.renderer.activeNodeList : []
  const node = list.length ? list[list.length - 1] : null
  const uid = node ? node.uid : null
  if (uid === sbOutlineCurrent && !(scroll && node)) return
  sbOutlineCurrent = uid
  if (sbOutlineList) {
    sbOutlineList.forEachShown((el, i) => el.classList.toggle('cur', sbOutlineModel[i].uid === uid))
  }
  if (!scroll || !node || !sbOutlineShown() || !sbOutlineList) return
  const row = sbOutlineRows.get(uid)
  if (!row || sbOutlineStale) {
    sbOutlineScrollPending = true
    if (!row) return
  }
  sbOutlineList.scrollToIndex(row.index)
}

// Activates the node and brings it to the view's centre; a big map draws
// it there, active.
function sbOutlineLocate(uid) {
  const node = sbNodeByUid(uid)
  if (!node) return
  try {
    node.active()
    mindMap.renderer.moveNodeToCenter(node)
  } catch (_) { /* a node that cannot be centred stays where it is */ }
}

function sbOutlineRowOf(target) {
  const el = target instanceof Element ? target.closest('.sb-row') : null
  return el && el.parentNode === sbOutlineList.win ? el : null
}

function sbOnOutlineClick(e) {
  const el = sbOutlineRowOf(e.target)
  if (!el || el.classList.contains('a-out')) return
  const row = sbOutlineRows.get(el.dataset.uid)
  if (!row) return
  const act = e.target.closest('.sb-act')
  if (act) {
    const node = sbNodeByUid(row.uid)
    if (node) mindMap.execCommand('SB_SUBTREE_EXPAND', node, act.dataset.expand === 'true')
    return
  }
  if (e.target.closest('.sb-arrow') && row.arrow) {
    const node = sbNodeByUid(row.uid)
    if (node) mindMap.execCommand('SET_NODE_EXPAND', node, row.arrow === '▸')
    return
  }
  if (e.target.closest('.sb-edit')) return
  sbOutlineLocate(row.uid)
}

function sbOnOutlineDblclick(e) {
  const el = sbOutlineRowOf(e.target)
  if (!el || !e.target.closest('.sb-label')) return
  const node = sbNodeByUid(el.dataset.uid)
  if (node) startOutlineEdit(node, el.__sbParts.label)
}

// ---- outline: renaming -----------------------------------------------------

// Replaces the label by a text field; Enter or leaving it commits, Escape
// cancels. The row stays in the document until the field closes.
function startOutlineEdit(node, label) {
  if (!label || label.querySelector('.sb-edit') || sbOutlineEditing !== null) return
  const rowEl = label.closest('.sb-row')
  const uid = node.uid
  const old = sbNodeLabel(node)
  const input = document.createElement('input')
  input.type = 'text'
  input.className = 'sb-edit'
  input.spellcheck = false
  input.value = old === '（空）' ? '' : old
  sbOutlineEditing = uid
  sbOutlineList.pin(rowEl)
  rowEl.draggable = false
  label.textContent = ''
  label.appendChild(input)
  input.focus()
  input.select()
  let done = false
  const finish = (commit) => {
    if (done) return
    done = true
    const value = input.value.trim()
    input.remove()
    sbOutlineEditing = null
    let shown = old
    if (commit) {
      const target = sbNodeByUid(uid)
      const wasEmpty = old === '（空）'
      if (target && value !== old && !(wasEmpty && value === '')) {
        const rich = !!target.getData('richText')
        mindMap.execCommand('SET_NODE_TEXT', target, rich ? '<p>' + escapeHtml(value) + '</p>' : value, rich)
        shown = value.replace(/\s+/g, ' ') || '（空）'
      }
    }
    label.textContent = shown
    rowEl.title = shown
    sbOutlineList.unpin(rowEl)
    if (rowEl.isConnected) rowEl.draggable = !rowEl.classList.contains('root')
    if (sbOutlineStale) scheduleOutlineRebuild()
  }
  input.addEventListener('keydown', (e) => {
    e.stopPropagation()
    if (e.key === 'Enter') {
      // the input method's own Enter ends its composition
      if (e.isComposing || e.keyCode === 229) return
      e.preventDefault()
      finish(true)
    } else if (e.key === 'Escape') {
      e.preventDefault()
      finish(false)
    }
  })
  input.addEventListener('keyup', (e) => e.stopPropagation())
  input.addEventListener('blur', () => finish(true))
  for (const type of ['mousedown', 'click', 'dblclick']) input.addEventListener(type, (e) => e.stopPropagation())
}

// ---- outline: drag-and-drop ------------------------------------------------

let sbDragEdgeDir = 0
let sbDragEdgeRaf = 0

// Whether `node` lies in the subtree of `top` (walking up from the node:
// the subtree of a big branch is long, the way up is short).
function sbInSubtree(node, top) {
  for (let n = node; n; n = n.parent) if (n.uid === top.uid) return true
  return false
}

function sbDropPos(el, e) {
  const row = sbOutlineRows.get(el.dataset.uid)
  if (!row || !sbDragNode) return null
  const src = sbNodeByUid(sbDragNode.uid)
  const target = sbNodeByUid(row.uid)
  if (!src || !target || target.uid === src.uid || sbInSubtree(target, src)) return null
  if (row.depth === 0) return 'child'
  const r = el.getBoundingClientRect()
  const y = (e.clientY - r.top) / r.height
  if (y < SB_DROP_ZONE) return 'before'
  if (y > 1 - SB_DROP_ZONE) return 'after'
  return 'child'
}

function sbClearDropMarks() {
  for (const el of sbOutlineList.win.querySelectorAll('.drop-before, .drop-after, .drop-child')) {
    el.classList.remove('drop-before', 'drop-after', 'drop-child')
  }
}

function sbDragEdgeScroll() {
  sbDragEdgeRaf = 0
  if (!sbDragEdgeDir || !sbDragNode) return
  const host = sbOutlineList.host
  const before = host.scrollTop
  host.scrollTop += sbDragEdgeDir * SB_DRAG_SCROLL_STEP
  if (host.scrollTop !== before) sbDragEdgeRaf = requestAnimationFrame(sbDragEdgeScroll)
}

function sbSetDragEdge(dir) {
  sbDragEdgeDir = dir
  if (dir && !sbDragEdgeRaf) sbDragEdgeRaf = requestAnimationFrame(sbDragEdgeScroll)
  if (!dir && sbDragEdgeRaf) {
    cancelAnimationFrame(sbDragEdgeRaf)
    sbDragEdgeRaf = 0
  }
}

function sbEndDrag() {
  if (!sbDragNode) return
  const el = sbDragNode.el
  sbDragNode = null
  sbSetDragEdge(0)
  sbClearDropMarks()
  el.classList.remove('dragging')
  sbOutlineList.unpin(el)
  if (sbOutlineStale) scheduleOutlineRebuild()
}

function sbWireOutlineDrag(host) {
  host.addEventListener('dragstart', (e) => {
    const el = sbOutlineRowOf(e.target)
    const row = el && sbOutlineRows.get(el.dataset.uid)
    if (!row || row.depth === 0 || sbOutlineEditing !== null) {
      e.preventDefault()
      return
    }
    sbDragNode = { uid: row.uid, el }
    sbOutlineList.pin(el)
    el.classList.add('dragging')
    e.dataTransfer.effectAllowed = 'move'
    e.dataTransfer.setData('text/plain', row.uid)
  })
  // WebKitGTK may send only a dragenter for the last motion before the
  // release: both events mark the row and accept the drop.
  const over = (e) => {
    if (!sbDragNode) return
    const r = host.getBoundingClientRect()
    sbSetDragEdge(e.clientY < r.top + SB_DRAG_EDGE ? -1 : e.clientY > r.bottom - SB_DRAG_EDGE ? 1 : 0)
    const el = sbOutlineRowOf(e.target)
    const pos = el && !el.classList.contains('a-out') ? sbDropPos(el, e) : null
    for (const other of sbOutlineList.win.querySelectorAll('.drop-before, .drop-after, .drop-child')) {
      if (other !== el) other.classList.remove('drop-before', 'drop-after', 'drop-child')
    }
    if (!pos) return
    e.preventDefault()
    e.dataTransfer.dropEffect = 'move'
    for (const p of ['before', 'after', 'child']) el.classList.toggle('drop-' + p, p === pos)
  }
  host.addEventListener('dragenter', over)
  host.addEventListener('dragover', over)
  host.addEventListener('dragleave', (e) => {
    if (!sbDragNode) return
    const el = sbOutlineRowOf(e.target)
    if (el && !(e.relatedTarget instanceof Node && el.contains(e.relatedTarget))) {
      el.classList.remove('drop-before', 'drop-after', 'drop-child')
    }
    if (!(e.relatedTarget instanceof Node && host.contains(e.relatedTarget))) sbSetDragEdge(0)
  })
  host.addEventListener('drop', (e) => {
    if (!sbDragNode) return
    e.preventDefault()
    e.stopPropagation()
    const el = sbOutlineRowOf(e.target)
    const pos = el ? sbDropPos(el, e) : null
    const src = sbNodeByUid(sbDragNode.uid)
    const target = el ? sbNodeByUid(el.dataset.uid) : null
    sbEndDrag()
    if (pos && src && target) mindMap.execCommand('SB_MOVE_NODE', src, target, pos)
  })
  host.addEventListener('dragend', sbEndDrag)
}

// ---- outline: the engine commands -----------------------------------------

// Moves src's data before or after target, or to target's last child, in
// the document tree; the data keeps its uid, so the sources of Markdown and
// text documents see a move.
function sbMoveNode(src, target, pos) {
  if (!src || !target || src.isRoot || src.uid === target.uid || sbInSubtree(target, src)) return
  const parent = src.parent
  if (!parent) return
  const siblings = parent.nodeData.children
  const si = siblings.indexOf(src.nodeData)
  if (si < 0) return
  if (pos === 'child') {
    siblings.splice(si, 1)
    target.nodeData.children.push(src.nodeData)
    target.nodeData.data.expand = true
  } else {
    const tparent = target.parent
    if (!tparent) return
    const tsiblings = tparent.nodeData.children
    const ti = tsiblings.indexOf(target.nodeData)
    if (ti < 0) return
    siblings.splice(si, 1)
    let at = tsiblings === siblings && si < ti ? ti - 1 : ti
    if (pos === 'after') at++
    tsiblings.splice(at, 0, src.nodeData)
  }
  mindMap.render()
}

// Sets `expand` on the node and every descendant that has children; a
// render only when something changed.
function sbSubtreeExpand(node, expand) {
  if (!node || !node.nodeData) return
  const want = !!expand
  let changed = false
  const stack = [node.nodeData]
  while (stack.length) {
    const d = stack.pop()
    const kids = d.children
    if (!kids || !kids.length) continue
    if ((d.data.expand !== false) !== want) {
      d.data.expand = want
      changed = true
    }
    for (const k of kids) stack.push(k)
  }
  if (changed) mindMap.render()
}

function registerSbSubtreeCommand() {
  try {
    const cmd = mindMap.command
    if (cmd.commands.SB_MOVE_NODE) return
    cmd.add('SB_SUBTREE_EXPAND', sbSubtreeExpand)
    cmd.add('SB_MOVE_NODE', sbMoveNode)
  } catch (e) {
    console.error('[sidebar] 注册子树命令失败', e)
  }
}

// ---- set-up ----------------------------------------------------------------

function sbInitOutline() {
  const host = $('sbOutlineScroll')
  sbOutlineList = sbRowList(host, { make: sbMakeOutlineRow, paint: sbPaintOutlineRow })
  host.addEventListener('click', sbOnOutlineClick)
  host.addEventListener('dblclick', sbOnOutlineDblclick)
  sbWireOutlineDrag(host)
}

// The panel's own listeners: tabs, toggle, handle, menus, scroll bars.
function sbInitPanel() {
  const tabs = $('sbTabs')
  // A tab takes no focus: the editor's keys stay with the canvas.
  tabs.addEventListener('mousedown', (e) => {
    if (e.target instanceof Element && e.target.closest('.sb-tab')) e.preventDefault()
  })
  for (const b of tabs.querySelectorAll('.sb-tab')) b.addEventListener('click', () => selectSbTab(b.dataset.tab))
  const toggle = $('sbToggle')
  toggle.addEventListener('mousedown', (e) => e.preventDefault())
  toggle.addEventListener('click', () => setSidebarVisible(!sbState.visible))
  document.addEventListener('mousemove', sbTrackPointer, { passive: true })
  document.documentElement.addEventListener('mouseleave', () => {
    sbPointerNearEdge = false
    sbPointerInPanel = false
    sbUpdateToggleShown()
  })
  window.addEventListener('blur', () => {
    sbPointerNearEdge = false
    sbUpdateToggleShown()
  })
  window.addEventListener('resize', applySidebarLayout)
  $('sidebar').addEventListener('contextmenu', sbOnContextMenu)
  sbWireResize()
  sbWireScrollbars()
}
