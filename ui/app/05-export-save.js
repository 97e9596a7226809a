'use strict'
// Open, save and export flows, serialisation, the SVG export's node texts and
// the single-page HTML exports.
// The page never touches the disk: contents travel to and from the host's
// document routes as text or Base64.
//
// Provides: stripLastExtension, blankDocData, fileBaseName, errorText,
// dropSnapshot, openResult, doNew, doOpen, openPath, loadPath, doSave,
// doSaveAs, doExport, svgExportWithText and buildHtmlExport.
// Calls later: the association-line layers the view page carries (09, 10),
// ORBIMIND_ICON_LIST (08), closeSearch (13), sbAfterDocChange (15).
// Waits for: buildWalkHtmlExport (the step presentation, 13).

// The one default-export clause of the engine bundle; blanks allowed between
// the parts.
const ENGINE_DEFAULT_EXPORT_RE = /export\s*\{\s*([\w$]+)\s+as\s+default\s*\}(?:\s*;)?/g

// 32 × 32 rounded square with a white dot joined to two pale ones: inline, so
// a page opened from disk never asks for a missing favicon.
const HTML_EXPORT_ICON_SVG =
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32">' +
  '<rect width="32" height="32" rx="7" fill="#2563eb"/>' +
  '<path d="M9.5 16C15 16 17 10.5 23.5 10.5M9.5 16C15 16 17 21.5 23.5 21.5" fill="none" stroke="#ffffff" stroke-opacity="0.35" stroke-width="1.4"/>' +
  '<circle cx="9.5" cy="16" r="3" fill="#ffffff"/>' +
  '<circle cx="23.5" cy="10.5" r="2.2" fill="#e5edff"/>' +
  '<circle cx="23.5" cy="21.5" r="2.2" fill="#e5edff"/>' +
  '</svg>'

// Without the reset the browser's paragraph margins push rich node text out
// of its fixed-height box; the expand buttons are forced over the engine's
// attributes.
const HTML_EXPORT_RESET_CSS = [
  '*{margin:0;padding:0;box-sizing:border-box}',
  'html,body{width:100%;height:100%;overflow:hidden}',
  "body{font-family:'Segoe UI', Roboto, 'Microsoft YaHei', 'PingFang SC', system-ui, sans-serif;font-size:13px}",
  '#map{width:100%;height:100%}',
  'svg{display:block}',
  '.smm-expand-btn-circle{fill:var(--zv-exp-fill)!important;stroke:var(--zv-exp-line)!important;stroke-width:1px!important}',
  '.smm-expand-btn-icon{fill:var(--zv-exp-ink)!important}',
  '.smm-expand-btn-text{fill:var(--zv-exp-ink)!important;font-size:10px!important}',
  '.smm-assoc-foreground,.zv-assoc-foreground-path,.zv-assoc-active-glow{pointer-events:none}',
].join('\n')

// ---- names -----------------------------------------------------------------

// A leading dot starts a hidden name, not an extension
function stripLastExtension(name) {
  const s = String(name || '')
  const dot = s.lastIndexOf('.')
  return dot > 0 ? s.slice(0, dot) : s
}

function blankDocData(name) {
  const stem = stripLastExtension(name).trim()
  return { data: { text: stem || '中心主题' }, children: [] }
}

function fileBaseName() {
  return state.file && state.file.name ? stripLastExtension(state.file.name) : '未命名'
}

function errorText(e) {
  return e && e.message ? e.message : String(e)
}

// The snapshot is no longer needed once the file holds the document
function dropSnapshot() {
  return api('/_autosave', { method: 'DELETE' }).catch(() => {})
}

// ---- opening ---------------------------------------------------------------

function applyTree(tree) {
  prepareMapData(tree)
  mindMap.setData(tree)
  mindMap.view.reset()
}

// Parses everything first and touches the map last, so a broken file leaves
// the open document and its source structures as they were.
async function applyLoaded(res) {
  const name = String((res && res.name) || '')
  const lower = name.toLowerCase()
  const kind = res && res.kind
  let mdDoc = null
  let txtDoc = null
  if (kind === 'text') {
    const content = typeof res.content === 'string' ? res.content : ''
    if (!content.trim()) {
      // a file created empty: saving writes the map into it in its own format
      if (lower.endsWith('.md')) mdDoc = parseMarkdown(content, name).mdDoc
      else if (lower.endsWith('.txt')) txtDoc = parseTxtOutline(content, name).txtDoc
      applyTree(blankDocData(name))
    } else if (lower.endsWith('.md')) {
      const parsed = parseMarkdown(content, name)
      mdDoc = parsed.mdDoc
      applyTree(parsed.root)
    } else if (lower.endsWith('.txt')) {
      const parsed = parseTxtOutline(content, name)
      txtDoc = parsed.txtDoc
      applyTree(parsed.root)
    } else if (lower.endsWith('.mm')) {
      applyTree(parseFreemind(content))
    } else {
      loadSmmText(content)
    }
  } else if (kind === 'binary') {
    if (!lower.endsWith('.xmind')) throw new Error('不支持的二进制文件类型')
    applyTree(await parseXmindBase64(res.contentBase64 || ''))
  } else {
    throw new Error('未知的数据类型')
  }
  expectLoadEcho()
  setDocSources(mdDoc, txtDoc)
  setFile(res.path)
  clearDirty()
  closeSearch()
}

// A failed load replaced nothing, so it leaves the echo flag alone: the echo
// of the replacement before it (at launch, the map's construction) may still
// be on its way.
async function openResult(res) {
  try {
    await applyLoaded(res)
  } catch (e) {
    showToast('打开失败：' + errorText(e))
    return false
  }
  sbAfterDocChange()
  return true
}

async function doNew() {
  if (!(await mayReplaceDocument())) return false
  newDoc()
  return true
}

async function doOpen() {
  if (!(await mayReplaceDocument())) return false
  let res
  try {
    res = await api('/_open-dialog', { method: 'POST' })
  } catch (e) {
    showToast('打开失败：' + errorText(e))
    return false
  }
  if (!res || res.cancelled) return false
  return openResult(res)
}

// The open path of recent files, the sidebar and documents handed over by
// a later launch.
async function openPath(path) {
  if (!(await mayReplaceDocument())) return false
  return loadPath(path)
}

// Reads and opens `path` without asking.
async function loadPath(path) {
  let res
  try {
    res = await jsonPost('/_open-path', { path })
  } catch (e) {
    showToast('打开失败：' + errorText(e))
    return false
  }
  return openResult(res)
}

// ---- saving ----------------------------------------------------------------

async function serializeForSave(name) {
  const lower = String(name || '').toLowerCase()
  if (lower.endsWith('.xmind')) return { contentBase64: await xmindBase64(stripLastExtension(name)) }
  if (lower.endsWith('.mm')) return { content: buildFreemind(mindMap.getData()) }
  if (lower.endsWith('.md')) return { content: buildMarkdownSource(mindMap.getData(), state.mdDoc) }
  if (lower.endsWith('.txt')) return { content: buildTxtSource(mindMap.getData(), state.txtDoc) }
  return { content: smmText() }
}

// Runs a write of the document and tells whether the document changed while
// it was on its way: such a change is not in the file and must stay dirty,
// and its snapshot must stay on the host.
async function writeTracked(write) {
  let changed = false
  // The engine's echo of a load can still be on its way; the map's own
  // listener clears pendingEcho before this one runs, so take it now.
  let echoExpected = !!state.pendingEcho
  const onChange = () => {
    if (echoExpected) echoExpected = false
    else changed = true
  }
  mindMap.on('data_change', onChange)
  try {
    const res = await write()
    return { res, changed }
  } finally {
    mindMap.off('data_change', onChange)
  }
}

function markSaved(changedMeanwhile) {
  if (changedMeanwhile) {
    markDirty()
    return
  }
  clearDirty()
  dropSnapshot()
}

function missingSourceNotice(lower) {
  if (lower.endsWith('.md') && !state.mdDoc) return '旧快照缺少 Markdown 源结构，请另存为 .smm'
  if (lower.endsWith('.txt') && !state.txtDoc) return '旧快照缺少 TXT 缩进结构，请另存为 .smm'
  return ''
}

async function doSave() {
  if (!state.file) return doSaveAs()
  const { path, name } = state.file
  const notice = missingSourceNotice(String(name).toLowerCase())
  if (notice) {
    showToast(notice, 3600)
    return doSaveAs()
  }
  let outcome
  try {
    outcome = await writeTracked(async () => jsonPost('/_save', Object.assign({ path }, await serializeForSave(name))))
  } catch (e) {
    showToast('保存失败：' + errorText(e))
    return false
  }
  markSaved(outcome.changed)
  showToast('已保存')
  return true
}

// Always a .smm file: the document leaves its Markdown or text source behind
async function doSaveAs() {
  let outcome
  try {
    outcome = await writeTracked(() => jsonPost('/_save-as', { defaultName: fileBaseName() + '.smm', content: smmText() }))
  } catch (e) {
    showToast('另存失败：' + errorText(e))
    return false
  }
  const res = outcome.res
  if (!res || res.cancelled || !res.path) return false
  setFile(res.path)
  setDocSources(null, null)
  markSaved(outcome.changed)
  showToast('已保存到 ' + res.path)
  return true
}

// ---- exporting -------------------------------------------------------------

function exportFileName(kind) {
  return kind === 'walkhtml' ? fileBaseName() + '-演示.html' : fileBaseName() + '.' + kind
}

function dataUrlBase64(url) {
  if (typeof url !== 'string') return ''
  const comma = url.indexOf(',')
  return comma < 0 ? '' : url.slice(comma + 1)
}

// Base64 of the export's content; '' or an exception when it cannot be built
async function exportContent(kind, name) {
  const tree = () => mindMap.getData()
  switch (kind) {
    case 'svg':
      return dataUrlBase64(await svgExportWithText(name))
    case 'pdf':
      return dataUrlBase64(await mindMap.export(kind, false, name))
    case 'html':
      return utf8ToBase64(await buildHtmlExport())
    case 'walkhtml':
      if (typeof buildWalkHtmlExport !== 'function') throw new Error('演示导出不可用')
      return utf8ToBase64(await buildWalkHtmlExport())
    case 'xmind':
      return xmindBase64(fileBaseName())
    case 'mm':
      return utf8ToBase64(buildFreemind(tree()))
    case 'md':
      return utf8ToBase64(buildMarkdown(tree()))
    case 'opml':
      return utf8ToBase64(buildOpml(tree()))
    case 'txt':
      return utf8ToBase64(buildTxtOutline(tree()))
    default:
      throw new Error('未知的导出类型：' + kind)
  }
}

async function doExport(kind) {
  const name = exportFileName(kind)
  let base64 = ''
  try {
    base64 = await exportContent(kind, name)
  } catch (e) {
    console.warn('export', e)
    base64 = ''
  }
  if (!base64) {
    showToast('导出失败')
    return false
  }
  let res
  try {
    res = await jsonPost('/_export', { defaultName: name, kind: kind === 'walkhtml' ? 'html' : kind, base64 })
  } catch (e) {
    showToast('导出失败：' + errorText(e))
    return false
  }
  if (!res || !res.saved) return false
  showToast('已导出到 ' + res.path)
  return true
}

// ---- SVG export: node texts as SVG text ------------------------------------------
// The engine holds node text as HTML inside foreignObject, which only browsers
// draw: image viewers, office suites and vector editors show empty boxes. The
// export's copy is laid out once where the map is, apart from the editor's
// style sheets, and every laid-out piece of text becomes a tspan at the place
// and in the style the page gives it. The file carries the page's language,
// which picks the fonts a browser falls back to.

const SVG_NS = 'http://www.w3.org/2000/svg'
const XML_NS = 'http://www.w3.org/XML/1998/namespace'

// Content a text element cannot stand for keeps its foreignObject
const SVG_TEXT_KEEPS_HTML = 'img, svg, canvas, video, iframe, object, embed, .ql-formula'

function svgExportWithText(name) {
  const saved = mindMap.opt.handleBeingExportSvg
  mindMap.opt.handleBeingExportSvg = (svg) => {
    foreignTextToSvgText(svg.node, mindMap.el)
    return svg
  }
  return mindMap.export('svg', false, name).finally(() => {
    mindMap.opt.handleBeingExportSvg = saved
  })
}

// Share of a text box above the baseline, for a font as the layout resolves
// it where the probe is: a box of zero height sits on the baseline
function baselineShare(style, baselines) {
  const key = [style.fontStyle, style.fontWeight, style.fontSize, style.fontFamily].join('|')
  let share = baselines.shares.get(key)
  if (share === undefined) {
    const { probe } = baselines
    Object.assign(probe.style, { fontStyle: style.fontStyle, fontWeight: style.fontWeight, fontSize: style.fontSize, fontFamily: style.fontFamily })
    const [text, mark] = probe.children
    const box = text.getBoundingClientRect()
    share = box.height > 0 ? (mark.getBoundingClientRect().top - box.top) / box.height : 0.8
    baselines.shares.set(key, share)
  }
  return share
}

// A CSS colour as an SVG paint and its opacity
function svgPaint(cssColour) {
  const m = /^rgba?\(\s*([\d.]+)[\s,]+([\d.]+)[\s,]+([\d.]+)(?:[\s,/]+([\d.]+%?))?\s*\)$/.exec(String(cssColour).trim())
  if (!m) return { fill: cssColour, opacity: 1 }
  const alpha = m[4] === undefined ? 1 : m[4].endsWith('%') ? parseFloat(m[4]) / 100 : parseFloat(m[4])
  return { fill: `rgb(${m[1]},${m[2]},${m[3]})`, opacity: alpha }
}

// Decoration lines drawn over a text: its own element's and its ancestors' up
// to the foreignObject
function textDecorationLines(el, stop) {
  const lines = new Set()
  for (let e = el; e && e !== stop; e = e.parentElement) {
    for (const line of getComputedStyle(e).textDecorationLine.split(/\s+/)) if (line && line !== 'none') lines.add(line)
  }
  return [...lines].join(' ')
}

// How far a character's box may start left of the previous one's end and
// still continue its piece: WebKit gives text boxes in whole pixels
const TEXT_PIECE_OVERLAP = 2

// The text of a text node split where the layout put it: one piece per line
// (and per jump of a right-to-left run), in client coordinates. Collapsed
// white space has no box and is left out.
function laidOutTextPieces(textNode, range, segmenter) {
  // most texts sit on one line with nothing to collapse: one box says it all
  const data = textNode.data
  if (!/^\s|\s$|\s\s|[^\S ]/.test(data)) {
    range.selectNodeContents(textNode)
    const boxes = range.getClientRects()
    if (boxes.length === 1 && boxes[0].width > 0) {
      const r = boxes[0]
      return [{ text: data, left: r.left, right: r.right, top: r.top, height: r.height }]
    }
  }
  const pieces = []
  let cur = null
  for (const { index, segment } of segmenter.segment(data)) {
    range.setStart(textNode, index)
    range.setEnd(textNode, index + segment.length)
    // a character broken onto the next line also leaves an empty box at
    // the end of the first one
    let r = null
    for (const box of range.getClientRects()) if (!r || box.width > r.width) r = box
    const blank = /^\s+$/.test(segment)
    if (!r) continue
    if (blank && r.width === 0) {
      // the space a line was broken at: kept for whoever reads the text
      if (cur && !cur.text.endsWith(' ')) cur.text += ' '
      continue
    }
    const text = blank ? ' ' : segment
    if (cur && Math.abs(r.top - cur.top) < cur.height / 2 && r.left >= cur.right - TEXT_PIECE_OVERLAP) {
      cur.text += text
      cur.right = Math.max(cur.right, r.right)
    } else {
      cur = { text, left: r.left, right: r.right, top: r.top, height: r.height }
      pieces.push(cur)
    }
  }
  return pieces
}

// What one foreignObject draws, in its own user space: the boxes of its
// backgrounds, then its pieces of text with their style and baseline
function measureForeignText(fo, range, segmenter, baselines) {
  const toLocal = fo.getScreenCTM().inverse()
  const local = (x, y) => new DOMPoint(x, y).matrixTransform(toLocal)
  const localBox = (r) => {
    const a = local(r.left, r.top)
    const b = local(r.right, r.bottom)
    return { x: a.x, y: a.y, width: b.x - a.x, height: b.y - a.y }
  }
  // backgrounds end at the foreignObject's edges, as its content does
  const num = (name) => Number(fo.getAttribute(name)) || 0
  const [left, top] = [num('x'), num('y')]
  const [right, bottom] = [left + num('width'), top + num('height')]
  const backs = []
  for (const el of fo.querySelectorAll('*')) {
    const paint = svgPaint(getComputedStyle(el).backgroundColor)
    if (!paint.opacity || /transparent/.test(paint.fill)) continue
    for (const r of el.getClientRects()) {
      const b = localBox(r)
      const x = Math.max(left, b.x)
      const y = Math.max(top, b.y)
      const width = Math.min(right, b.x + b.width) - x
      const height = Math.min(bottom, b.y + b.height) - y
      if (width > 0 && height > 0) backs.push({ box: { x, y, width, height }, paint })
    }
  }
  const texts = []
  const walker = fo.ownerDocument.createTreeWalker(fo, NodeFilter.SHOW_TEXT)
  while (walker.nextNode()) {
    const node = walker.currentNode
    const el = node.parentElement
    if (!el || el.closest('style')) continue
    const pieces = laidOutTextPieces(node, range, segmenter)
    if (!pieces.length) continue
    const style = getComputedStyle(el)
    const share = baselineShare(style, baselines)
    const decoration = textDecorationLines(el, fo)
    const paint = svgPaint(style.color)
    for (const p of pieces) {
      const a = local(p.left, p.top)
      const b = local(p.right, p.top + p.height)
      texts.push({
        text: p.text,
        x: a.x,
        y: a.y + (b.y - a.y) * share,
        font: { family: style.fontFamily, size: style.fontSize, weight: style.fontWeight, style: style.fontStyle },
        letterSpacing: style.letterSpacing,
        decoration,
        paint,
      })
    }
  }
  return { backs, texts }
}

const roundSvg = (n) => String(Math.round(n * 100) / 100)

// A group holding the backgrounds and the text of a foreignObject, to stand
// in its place
function svgTextGroup(fo, { backs, texts }) {
  const doc = fo.ownerDocument
  const g = doc.createElementNS(SVG_NS, 'g')
  const transform = fo.getAttribute('transform')
  if (transform) g.setAttribute('transform', transform)
  for (const { box, paint } of backs) {
    const rect = doc.createElementNS(SVG_NS, 'rect')
    for (const k of ['x', 'y', 'width', 'height']) rect.setAttribute(k, roundSvg(box[k]))
    rect.setAttribute('fill', paint.fill)
    if (paint.opacity < 1) rect.setAttribute('fill-opacity', roundSvg(paint.opacity))
    g.appendChild(rect)
  }
  const text = doc.createElementNS(SVG_NS, 'text')
  text.setAttributeNS(XML_NS, 'xml:space', 'preserve')
  for (const p of texts) {
    const span = doc.createElementNS(SVG_NS, 'tspan')
    span.setAttribute('x', roundSvg(p.x))
    span.setAttribute('y', roundSvg(p.y))
    span.setAttribute('font-family', p.font.family)
    span.setAttribute('font-size', p.font.size)
    if (p.font.weight !== '400') span.setAttribute('font-weight', p.font.weight)
    if (p.font.style !== 'normal') span.setAttribute('font-style', p.font.style)
    if (p.letterSpacing && p.letterSpacing !== 'normal') span.setAttribute('letter-spacing', p.letterSpacing)
    span.setAttribute('fill', p.paint.fill)
    if (p.paint.opacity < 1) span.setAttribute('fill-opacity', roundSvg(p.paint.opacity))
    if (p.decoration) span.setAttribute('text-decoration', p.decoration)
    span.textContent = p.text
    text.appendChild(span)
  }
  if (texts.length) g.appendChild(text)
  return g
}

// Replaces the text-only foreignObjects of an exported SVG element (in no
// document) by SVG text, laid out inside `place` as the page lays out the map.
// Style sheets held inside them move to the root, where they still reach what
// is left.
function foreignTextToSvgText(svgEl, place) {
  const lang = document.documentElement.lang
  if (lang) {
    svgEl.setAttribute('lang', lang)
    svgEl.setAttributeNS(XML_NS, 'xml:lang', lang)
  }
  const fos = Array.from(svgEl.getElementsByTagNameNS(SVG_NS, 'foreignObject'))
  if (!fos.length) return
  // a shadow tree: the editor's style sheets stay out, inherited text
  // properties and the language come in as they reach the map
  const host = document.createElement('div')
  host.style.cssText = 'position:fixed;left:-999999px;top:0;width:0;height:0;overflow:hidden;visibility:hidden;pointer-events:none'
  const parent = svgEl.parentNode
  const next = svgEl.nextSibling
  const shadow = host.attachShadow({ mode: 'open' })
  const probe = document.createElement('div')
  probe.style.cssText = 'position:absolute;left:0;top:0;white-space:nowrap;line-height:normal'
  probe.innerHTML = '<span>Hg</span><span style="display:inline-block;width:0;height:0"></span>'
  shadow.append(probe, svgEl)
  place.appendChild(host)
  let measured
  try {
    const range = document.createRange()
    const segmenter = new Intl.Segmenter(undefined, { granularity: 'grapheme' })
    const baselines = { probe, shares: new Map() }
    measured = fos.map((fo) =>
      fo.querySelector(SVG_TEXT_KEEPS_HTML) || !fo.getScreenCTM() ? null : measureForeignText(fo, range, segmenter, baselines),
    )
  } finally {
    host.remove()
    if (parent) parent.insertBefore(svgEl, next)
    else svgEl.remove()
  }
  fos.forEach((fo, i) => {
    if (!measured[i]) return
    for (const style of Array.from(fo.getElementsByTagName('style'))) svgEl.insertBefore(style, svgEl.firstChild)
    fo.replaceWith(svgTextGroup(fo, measured[i]))
  })
}

// ---- single-page HTML: shared pieces ------------------------------------------

async function fetchLibraryText(path) {
  let res
  try {
    res = await fetch(path)
  } catch (_) {
    throw new Error('读取渲染库失败')
  }
  if (!res.ok) throw new Error('读取渲染库失败')
  return res.text()
}

// A page opened from disk may not import modules from files or blobs, so the
// engine runs inline and hands its default export to the window instead.
function inlineEngineText(text) {
  const hits = Array.from(String(text).matchAll(ENGINE_DEFAULT_EXPORT_RE))
  if (hits.length !== 1) throw new Error('渲染库构建格式不支持')
  const m = hits[0]
  return text.slice(0, m.index) + 'window.MindMap = ' + m[1] + ';' + text.slice(m.index + m[0].length)
}

// The tag name keeps its case: it may sit inside a string the code compares
function scriptSafe(text) {
  return String(text).replace(/<\/(script)/gi, '<\\/$1')
}

function styleSafe(text) {
  return String(text).replace(/<\/(style)/gi, '<\\/$1')
}

// JSON that can sit inside a script element
function payloadJson(payload) {
  return JSON.stringify(payload)
    .replace(/</g, '\\u003c')
    .replace(/\u2028/g, '\\u2028')
    .replace(/\u2029/g, '\\u2029')
}

function exportPayload() {
  const full = mindMap.getData(true)
  const themeConfig = JSON.parse(JSON.stringify(mergedThemeConfig()))
  themeConfig.associativeLineTextFontSize = ASSOC_LINE_TEXT_FONT_SIZE
  return {
    layout: full.layout || mindMap.getLayout(),
    root: full.root,
    themeConfig,
    iconList: ORBIMIND_ICON_LIST,
    nodeFillOpacity: globalNodeFillOpacity(),
    zoomAtCursor: prefs.zoomAtCursor === true,
  }
}

function exportTitle(root, suffix = '') {
  const text = singleLine(exportNodeText((root && root.data) || {})).trim()
  return escapeHtml((text || fileBaseName()) + suffix)
}

function exportIconHref() {
  return 'data:image/svg+xml,' + encodeURIComponent(HTML_EXPORT_ICON_SVG)
}

// The association-line layers the view page installs as the editor does, so
// its lines look exactly as in the editor: colours, layers, text holes, ends.
function htmlViewAssocFuncs() {
  return [
    syncAssociativeLineTheme, setupAssocLineThemeFallback, setupAssocLineLayering, syncAssocLineForeground,
    __zvAssocTextHoles, setupAssocTextHoles, assocSidePoint, assocAnchors, assocDist2, assocNearestAnchor,
    assocSnapshotPoint, assocBaseEndpoints, assocEndpointSeeds, assocKnotsFromData, assocSnapEndpoints,
    setupAssocLineEndpoints, assocBranchDir, assocOnCurveKnots, assocArcKnots, assocAbsKnots, assocTargetIndex,
  ]
}

// Editor functions the view page carries by their source.
function htmlViewRuntime() {
  const parts = [
    'const ASSOC_LINE_TEXT_FONT_SIZE = ' + JSON.stringify(ASSOC_LINE_TEXT_FONT_SIZE),
    parseColor.toString(),
    'window.__zvAssocSpline = (' + zvAssocSpline.toString() + ')',
    'window.__zvNodeFillOpacity = (' + applyGlobalNodeFillOpacity.toString() + ')',
  ]
  for (const f of htmlViewAssocFuncs()) parts.push(f.toString())
  parts.push('window.__zvAssocTextHoles = __zvAssocTextHoles')
  return parts.join(';\n') + ';'
}

// ---- single-page view export ---------------------------------------------------

// Start code of the view page. Never called here: its source text runs in the
// exported page, next to the engine and the functions of htmlViewRuntime.
function htmlViewStart() {
  const payload = JSON.parse(document.getElementById('zv-data').textContent)
  const cfg = payload.themeConfig || {}
  const bg = parseColor(cfg.backgroundColor)
  const dark = !!bg && 0.299 * bg.r + 0.587 * bg.g + 0.114 * bg.b < 128
  const rootStyle = document.documentElement.style
  rootStyle.setProperty('--zv-exp-line', dark ? '#55555f' : '#d3d3da')
  rootStyle.setProperty('--zv-exp-fill', dark ? '#26262e' : '#ffffff')
  rootStyle.setProperty('--zv-exp-ink', dark ? '#8a8a95' : '#a6a6b0')

  // read-only pages have no hover hints: hidden buttons would never be found
  const map = new window.MindMap({
    el: document.getElementById('map'),
    data: payload.root,
    layout: payload.layout,
    theme: 'default',
    themeConfig: cfg,
    readonly: true,
    fit: true,
    fitPadding: 100,
    mousewheelAction: 'zoom',
    mouseScaleCenterUseMousePosition: payload.zoomAtCursor === true,
    isLimitMindMapInCanvas: false,
    isLimitMindMapInCanvasWhenHasScrollbar: false,
    expandBtnSize: 14,
    expandBtnNumHandler: (count, node) => node.getChildrenLength(),
    alwaysShowExpandBtn: true,
    iconList: payload.iconList || [],
    associativeLineIsAlwaysAboveNode: false,
  })
  window.mindMap = map

  setupAssocLineThemeFallback()

  const applyOpacity = () => window.__zvNodeFillOpacity(payload.nodeFillOpacity)
  applyOpacity()
  map.on('node_tree_render_end', applyOpacity)

  map.on('node_tree_render_end', syncAssociativeLineTheme)
  syncAssociativeLineTheme()
  setupAssocLineLayering()
  setupAssocTextHoles()
  setupAssocLineEndpoints()

  // The engine's fit only shrinks: a small map should fill the window too.
  // A new canvas size re-lays the tree out around the new centre, so the fit
  // waits for that render.
  const fitEnlarged = () => map.view.fit(undefined, true)
  const fitAfterRender = () => {
    map.off('node_tree_render_end', fitAfterRender)
    fitEnlarged()
  }
  let resizeTimer = 0
  window.addEventListener('resize', () => {
    clearTimeout(resizeTimer)
    resizeTimer = setTimeout(() => {
      const [width, height] = [map.width, map.height]
      map.off('node_tree_render_end', fitAfterRender)
      map.on('node_tree_render_end', fitAfterRender)
      map.resize()
      if (map.width === width && map.height === height) fitAfterRender()
    }, 200)
  })
}

async function buildHtmlExport() {
  const [engine, css, s9] = await Promise.all([
    fetchLibraryText('/lib/simple-mind-map.js'),
    fetchLibraryText('/lib/simple-mind-map.css'),
    fetchLibraryText('/lib/s9.js'),
  ])
  const engineText = inlineEngineText(engine)
  const payload = exportPayload()
  // The start code sits in a block of its own, so none of its names can meet
  // a top-level name of the engine bundle.
  const script = [
    scriptSafe(s9),
    ';',
    scriptSafe(engineText),
    ';{',
    scriptSafe(htmlViewRuntime()),
    '(' + scriptSafe(htmlViewStart.toString()) + ')()',
    '}',
  ].join('\n')
  return [
    '<!doctype html>',
    '<html lang="zh-CN">',
    '<head>',
    '<meta charset="utf-8">',
    '<meta name="viewport" content="width=device-width, initial-scale=1">',
    '<title>' + exportTitle(payload.root) + '</title>',
    '<link rel="icon" href="' + escapeHtml(exportIconHref()) + '">',
    '<style>' + styleSafe(css) + '</style>',
    '<style>' + styleSafe(HTML_EXPORT_RESET_CSS) + '</style>',
    '</head>',
    '<body>',
    '<div id="map"></div>',
    '<script type="application/json" id="zv-data">' + payloadJson(payload) + '</script>',
    '<script type="module">',
    script,
    '</script>',
    '</body>',
    '</html>',
    '',
  ].join('\n')
}
