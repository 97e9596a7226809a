'use strict'
// Image export and printing, step presentation, search.
//
// Provides: renderMapImage, openImageExport, doPrint, searchableText and the
// search bar (openSearch, closeSearch, applySearchFilter, setSearchCounts,
// searchIndex, searchTotal). The step presentation is still to come.

// ---- image rendering --------------------------------------------------------

// The largest canvas the web views draw into: 16384 px a side in some builds,
// about 268 M pixels in all. Past that the canvas stays empty and its PNG is
// a blank "data:," instead of an error.
const EXPORT_CANVAS_MAX_SIDE = 16384
const EXPORT_CANVAS_MAX_AREA = 16384 * 16384

// The engine's export options are shared by every render: one at a time, so
// each restores exactly what it found.
let imageRenderQueue = Promise.resolve()

function clampExportScale(scale) {
  const n = typeof scale === 'number' ? scale : typeof scale === 'string' && scale.trim() !== '' ? Number(scale) : NaN
  return Number.isFinite(n) ? Math.min(8, Math.max(1, n)) : 1
}

// The node that decides a branch export: summaries have no subtree of their own.
function exportTargetNode() {
  const list = (mindMap && mindMap.renderer && mindMap.renderer.activeNodeList) || []
  return list.find((node) => node && !node.isGeneralization) || null
}

function stripDerivedFillsForExport(svgStr) {
  const fills = new Set()
  for (const value of Object.values(derivedFills || {})) {
    const hex = colorHex(value)
    if (hex) fills.add(hex)
  }
  if (!fills.size) return svgStr
  return String(svgStr).replace(/<[^<>]*>/g, (tag) => {
    const cls = /\sclass="([^"]*)"/.exec(tag)
    if (!cls || !cls[1].includes('smm-node-shape')) return tag
    let out = tag
    for (const hex of fills) out = out.replace(' fill="' + hex + '"', ' fill="transparent"')
    return out
  })
}

// The selection outline is editing chrome, not part of the map
function stripSelectionOutline(svgStr) {
  return String(svgStr).replace(/\sclass="([^"]*\bsmm-node\b[^"]*)"/g, (attr, cls) =>
    ' class="' + cls.split(/\s+/).filter((c) => c !== 'active' && c !== 'smm-node-highlight').join(' ') + '"',
  )
}

function setEngineOption(name, value) {
  if (value === undefined) delete mindMap.opt[name]
  else mindMap.opt[name] = value
}

// Size in CSS pixels of the image the engine will draw, as its PNG step
// measures it.
function exportImageSize(svgNode, clipData) {
  if (clipData) return { width: clipData.width + clipData.paddingX * 2, height: clipData.height + clipData.paddingY * 2 }
  return { width: Number(svgNode.width()) || 0, height: Number(svgNode.height()) || 0 }
}

// Scales the image down until its canvas fits the web view's limits. The
// engine's own cap looks at the width first and leaves the height, and the
// area, as they come out; so the cap is set to the width the fitted scale
// yields: the canvas is then always wider than the cap, the engine shrinks it
// to exactly that width and the height follows in proportion.
function fitExportCanvas({ width, height }) {
  if (!(width > 0 && height > 0)) return
  const dpr = Math.max(window.devicePixelRatio || 1, Number(mindMap.opt.minExportImgCanvasScale) || 1)
  // a pixel of slack each way for the rounding of the image's own size
  const w = width + 1
  const h = height + 1
  const fit = Math.min(EXPORT_CANVAS_MAX_SIDE / w, EXPORT_CANVAS_MAX_SIDE / h, Math.sqrt(EXPORT_CANVAS_MAX_AREA / (w * h)))
  if (fit >= dpr) return
  mindMap.opt.maxCanvasSize = Math.max(1, Math.floor(width * fit))
}

function isPngDataUrl(url) {
  return typeof url === 'string' && url.startsWith('data:image/png') && url.length > url.indexOf(',') + 1
}

async function renderImageNow({ transparent, scale, selectionOnly }) {
  const exporter = mindMap && mindMap.doExport
  if (!exporter) return null
  const saved = { minExportImgCanvasScale: mindMap.opt.minExportImgCanvasScale, maxCanvasSize: mindMap.opt.maxCanvasSize }
  try {
    const node = selectionOnly ? exportTargetNode() : null
    const wanted = clampExportScale(scale)
    if (wanted !== (Number(saved.minExportImgCanvasScale) || 1)) mindMap.opt.minExportImgCanvasScale = wanted
    const { str, clipData, node: svgNode } = await exporter.getSvgData(node)
    fitExportCanvas(exportImageSize(svgNode, clipData))
    const plain = stripSelectionOutline(str)
    const blob = await exporter.fixSvgStrAndToBlob(transparent ? stripDerivedFillsForExport(plain) : plain)
    const url = await exporter.svgToPng(blob, !!transparent, clipData)
    return isPngDataUrl(url) ? url : null
  } catch (e) {
    console.warn('[export] image render failed', e)
    return null
  } finally {
    setEngineOption('minExportImgCanvasScale', saved.minExportImgCanvasScale)
    setEngineOption('maxCanvasSize', saved.maxCanvasSize)
  }
}

// A PNG data URL, or null when the image could not be made.
function renderMapImage({ transparent = false, scale = 1, selectionOnly = false } = {}) {
  const run = imageRenderQueue.then(() => renderImageNow({ transparent, scale, selectionOnly }))
  imageRenderQueue = run.catch(() => null)
  return run
}

// ---- image export dialog ---------------------------------------------------------

function nodeFirstLine(node) {
  const line = searchableText(node.getData()).split('\n')[0].trim()
  return line ? line.slice(0, 40) : '（空节点）'
}

function openImageExport() {
  const node = exportTargetNode()
  els.imgSelection.disabled = !node
  if (!node) els.imgSelection.checked = false
  els.imgSelectionName.textContent = node ? '：' + nodeFirstLine(node) : '（未选中节点）'
  els.imgExportNode.textContent = node ? '选中节点可仅导出分支' : '整图'
  els.imgExportMask.hidden = false
  $('imgExportDo').focus()
}

function closeImageExport() {
  els.imgExportMask.hidden = true
}

async function exportImage() {
  const options = {
    transparent: els.imgTransparent.checked,
    scale: Number(els.imgScale.value),
    selectionOnly: !els.imgSelection.disabled && els.imgSelection.checked,
  }
  closeImageExport()
  const url = await renderMapImage(options)
  if (!url) {
    showToast('导出图片失败')
    return
  }
  try {
    const base64 = url.slice(url.indexOf(',') + 1)
    const res = await jsonPost('/_export', { defaultName: fileBaseName() + '.png', kind: 'png', base64 })
    if (res && res.saved) showToast('已导出到 ' + res.path)
  } catch (e) {
    showToast('导出失败：' + e.message)
  }
}

function setupImageExportDialog() {
  const mask = els.imgExportMask
  if (!mask) return
  $('imgExportCancel').addEventListener('click', closeImageExport)
  $('imgExportDo').addEventListener('click', exportImage)
  mask.addEventListener('mousedown', (e) => {
    if (!$('imgExportPanel').contains(e.target)) closeImageExport()
  })
}

// ---- printing ------------------------------------------------------------------

const PRINT_STYLE = '@page{margin:10mm}html,body{margin:0}body{display:flex;justify-content:center}img{max-width:100%;height:auto}'

function printDocument(url) {
  return '<!doctype html><html><head><meta charset="utf-8"><style>' + PRINT_STYLE + '</style></head>' +
    '<body><img src="' + url + '" alt=""></body></html>'
}

async function doPrint() {
  const url = await renderMapImage({ scale: 2 })
  const frame = $('printFrame')
  if (!url || !frame) {
    showToast('打印失败')
    return
  }
  // The frame's load waits for its image, so the dialog never prints a blank page.
  frame.onload = () => {
    frame.onload = null
    try {
      frame.contentWindow.focus()
      frame.contentWindow.print()
    } catch (_) {
      showToast('打印失败')
    }
  }
  frame.srcdoc = printDocument(url)
}

// ---- search ------------------------------------------------------------------------

let searchIndex = -1
let searchTotal = 0
let searchFilterOn = false

const SEARCH_DIM_OPACITY = '0.18'

// The text a search looks at: the node's lines, markup removed.
function searchableText(data) {
  if (!data || data.text == null) return ''
  return data.richText ? htmlToPlainText(data.text) : String(data.text)
}

function escapeRegExp(s) {
  return String(s).replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
}

function summaryEntries(generalization) {
  if (!generalization) return []
  return Array.isArray(generalization) ? generalization : [generalization]
}

// Matches of `query` in the tree, ignoring case, in the plug-in's own order
// (breadth first, a node's summaries right after it) and item shapes (tree
// entries or rendered nodes as given, summaries as {data}).
function findSearchMatches(tree, query, isRendered) {
  const needle = String(query).toLowerCase()
  const hits = (data) => searchableText(data).toLowerCase().includes(needle)
  const found = []
  const queue = [tree]
  for (let i = 0; i < queue.length; i++) {
    const node = queue[i]
    const data = (typeof node.getData === 'function' ? node.getData() : node.data) || {}
    if (hits(data)) found.push(node)
    for (const summary of summaryEntries(data.generalization)) {
      if (isRendered && !isRendered(summary.uid)) continue
      if (hits(summary)) found.push({ data: summary })
    }
    for (const child of node.children || []) queue.push(child)
  }
  return found
}

// Replaces every occurrence of `re` in the text nodes of a rich text; parsed
// inertly, so markup in a node cannot run or fetch anything.
function replaceInRichText(html, re, replacement) {
  const body = new DOMParser().parseFromString(String(html), 'text/html').body
  const walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT)
  const texts = []
  while (walker.nextNode()) texts.push(walker.currentNode)
  for (const t of texts) t.nodeValue = t.nodeValue.replace(re, () => replacement)
  return body.innerHTML
}

// The plug-in matches and replaces with the case as typed, and takes the
// search text as a regular expression when replacing. Both ignore case here
// and take the text literally.
function installSearchMatching(plugin) {
  if (!plugin || plugin.__zvOrigDoSearch) return
  plugin.__zvOrigDoSearch = plugin.doSearch
  plugin.doSearch = function () {
    this.clearHighlightOnReadonly()
    this.updateMatchNodeList([])
    this.currentIndex = -1
    const renderer = this.mindMap.renderer
    const onlyRendered = !!this.mindMap.opt.isOnlySearchCurrentRenderNodes
    const tree = onlyRendered ? renderer.root : renderer.renderTree
    if (!tree || !this.searchText) return
    const isRendered = onlyRendered ? (uid) => !!renderer.findNodeByUid(uid) : null
    this.updateMatchNodeList(findSearchMatches(tree, this.searchText, isRendered))
  }
  plugin.__zvOrigGetReplacedText = plugin.getReplacedText
  plugin.getReplacedText = function (node, searchText, replaceText) {
    const data = (typeof node.getData === 'function' ? node.getData() : node.data) || {}
    const text = data.text == null ? '' : String(data.text)
    // an empty search text would match between every two characters
    if (!searchText) return text
    const re = new RegExp(escapeRegExp(searchText), 'gi')
    const replacement = String(replaceText)
    return data.richText ? replaceInRichText(text, re, replacement) : text.replace(re, () => replacement)
  }
}

function searchPlugin() {
  const plugin = mindMap && mindMap.search
  if (plugin) installSearchMatching(plugin)
  return plugin || null
}

function searchQuery() {
  return els.searchInput.value.trim()
}

function searchMatchCount() {
  const plugin = searchPlugin()
  return plugin ? plugin.matchNodeList.length : 0
}

// Any edit outside the search resets the plug-in's text but keeps its stale
// list: search again before replacing, so a replace never works on that.
function ensureSearchCurrent() {
  const plugin = searchPlugin()
  const query = searchQuery()
  if (plugin && query && (plugin.searchText !== query || !plugin.isSearching)) plugin.search(query)
}

// The plug-in's own report of its matches (its search_info_change event).
function setSearchCounts(index, total) {
  searchIndex = index
  searchTotal = total
  els.searchCount.textContent = total ? index + 1 + '/' + total : '0'
}

function syncSearchCount() {
  const plugin = searchPlugin()
  searchIndex = plugin ? plugin.currentIndex : -1
  searchTotal = plugin ? plugin.matchNodeList.length : 0
  els.searchCount.textContent = searchTotal > 0 && searchIndex >= 0 ? searchIndex + 1 + '/' + searchTotal : '0'
}

function endPluginSearch() {
  try {
    const plugin = searchPlugin()
    if (plugin) plugin.endSearch()
  } catch (_) {
    // nothing left to end
  }
}

function onSearchInput() {
  const query = searchQuery()
  const plugin = searchPlugin()
  if (!plugin) return
  if (query) {
    // a typed space at either end leaves the search where it is
    if (query !== plugin.searchText || !plugin.isSearching) plugin.search(query)
  } else {
    endPluginSearch()
    searchIndex = -1
    searchTotal = 0
    els.searchCount.textContent = ''
  }
  applySearchFilter()
}

function openSearch(showReplace) {
  searchPlugin()
  els.searchBar.hidden = false
  if (showReplace !== undefined) setReplaceRow(!!showReplace)
  els.searchInput.focus()
  els.searchInput.select()
}

function closeSearch() {
  if (els.searchBar.hidden) return
  els.searchBar.hidden = true
  endPluginSearch()
  els.searchInput.value = ''
  els.searchCount.textContent = ''
  searchIndex = -1
  searchTotal = 0
  setReplaceRow(false)
  setSearchFilter(false)
}

function searchNext() {
  const query = searchQuery()
  const plugin = searchPlugin()
  if (!query || !plugin) return
  plugin.search(query)
}

function searchPrev() {
  const plugin = searchPlugin()
  const total = plugin ? plugin.matchNodeList.length : 0
  if (!total) return
  plugin.jump(plugin.currentIndex > 0 ? plugin.currentIndex - 1 : total - 1)
  syncSearchCount()
}

function setReplaceRow(show) {
  els.replaceRow.hidden = !show
  els.searchReplaceToggle.classList.toggle('on', !!show)
}

function replaceCurrent() {
  ensureSearchCurrent()
  if (!searchMatchCount()) {
    showToast('没有匹配项')
    return
  }
  searchPlugin().replace(els.replaceInput.value)
  syncSearchCount()
  applySearchFilter()
}

function replaceAllMatches() {
  ensureSearchCurrent()
  // "all" means what matches now, not what matched when the search began
  const plugin = searchPlugin()
  if (plugin && plugin.isSearching && plugin.searchText) plugin.doSearch()
  const count = searchMatchCount()
  if (!count) {
    showToast('没有匹配项')
    return
  }
  searchPlugin().replaceAll(els.replaceInput.value)
  syncSearchCount()
  showToast('已替换 ' + count + ' 处')
  applySearchFilter()
}

function setSearchFilter(on) {
  searchFilterOn = !!on
  els.searchFilterToggle.classList.toggle('on', searchFilterOn)
  applySearchFilter()
}

function eachRenderedNode(fn) {
  const root = mindMap && mindMap.renderer && mindMap.renderer.root
  const stack = root ? [root] : []
  while (stack.length) {
    const node = stack.pop()
    fn(node)
    for (const g of node._generalizationList || []) if (g && g.generalizationNode) fn(g.generalizationNode)
    for (const child of node.children || []) stack.push(child)
  }
}

// Re-created node elements lose their inline opacity: this runs after every render.
function applySearchFilter() {
  const query = searchQuery().toLowerCase()
  const active = searchFilterOn && !!query && !els.searchBar.hidden
  eachRenderedNode((node) => {
    const el = node.group && node.group.node
    if (!el) return
    const dim = active && !searchableText(node.getData()).toLowerCase().includes(query)
    el.style.opacity = dim ? SEARCH_DIM_OPACITY : ''
  })
}

// Enter, Shift + Enter and Escape act here; no key typed into the bar
// reaches the page's shortcuts. Enter that ends an IME composition is text.
function searchBarKeys(onEnter, onShiftEnter) {
  return (e) => {
    e.stopPropagation()
    if (e.isComposing || e.keyCode === 229) return
    if (e.key === 'Escape') {
      e.preventDefault()
      closeSearch()
    } else if (e.key === 'Enter') {
      e.preventDefault()
      if (e.shiftKey) onShiftEnter()
      else onEnter()
    }
  }
}

function setupSearchBar() {
  if (!els.searchBar) return
  els.searchInput.addEventListener('input', onSearchInput)
  els.searchInput.addEventListener('keydown', searchBarKeys(searchNext, searchPrev))
  els.replaceInput.addEventListener('keydown', searchBarKeys(replaceCurrent, replaceAllMatches))
  for (const input of [els.searchInput, els.replaceInput]) input.addEventListener('keyup', (e) => e.stopPropagation())
  $('searchNext').addEventListener('click', searchNext)
  $('searchPrev').addEventListener('click', searchPrev)
  $('searchClose').addEventListener('click', closeSearch)
  els.searchReplaceToggle.addEventListener('click', () => setReplaceRow(els.replaceRow.hidden))
  els.searchFilterToggle.addEventListener('click', () => setSearchFilter(!searchFilterOn))
  $('replaceOne').addEventListener('click', replaceCurrent)
  $('replaceAll').addEventListener('click', replaceAllMatches)
}

setupImageExportDialog()
setupSearchBar()
