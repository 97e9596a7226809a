'use strict'
// The map instance, dirty marking with its debounced snapshot to the host, the
// new-document operation, the text helpers every conversion shares, and the
// external formats: .smm, .xmind (through the engine), FreeMind, and the
// Markdown, OPML and text outline exports; the hand-off to the Markdown viewer.
// The Markdown and text-outline round trip is in 04-map-file/roundtrip.js,
// which the build joins to this file.
//
// Provides: mindMap with createMindMap, DEFAULT_DATA, the document state record
// with its verbs (expectLoadEcho, forgetLoadEcho, noteMapDataChange,
// setDocSources, setFile, markDirty, clearDirty), pathLastComponent,
// refreshFileUI, snapshotPayload, newDoc, mayReplaceDocument, countNodes,
// walkDataTree, prepareMapData (what a document must be to reach the engine),
// the text helpers (escapeHtml, htmlToPlainText, plainOfHtml, exportNodeText,
// singleLine, utf8ToBase64, …), the readers and writers of the external
// formats (parseFreemind, buildMarkdown, loadSmmText, …) and zevoLocateNode.
// Calls later: forgetRecovered (06), openTarget (07), freemindIconToSmm and
// smmIconToFreemind (08), closeSearch (13), sbAfterDocChange (15).

let mindMap = null

// The one map instance, made by init once the preferences are in.
function createMindMap(options) {
  mindMap = new MindMap(options)
  window.mindMap = mindMap
  return mindMap
}

const DEFAULT_DATA = Object.freeze({ data: Object.freeze({ text: '中心主题' }), children: Object.freeze([]) })

const AUTOSAVE_DELAY_MS = 2000

// Where the download guide sends users who lack the Markdown viewer
const ZEVO_DOWNLOAD_URL = 'https://zevo.app/download'

let autosaveTimer = 0

// ---- document state -------------------------------------------------------

// The open document: its file ({path, name} or null), unsaved changes, the
// Markdown or text source structure it was read from, and whether the
// engine's next data_change is the echo of a programmatic load. Written here
// only: the other modules call the verbs of this section.
const state = { file: null, dirty: false, mdDoc: null, txtDoc: null, pendingEcho: false }

// Replacing the document by code (new, open, recover, the map's
// construction) makes the engine emit one delayed data_change: an echo, not
// an edit. Set just before such a replacement, taken back when it fails.
function expectLoadEcho() {
  state.pendingEcho = true
}

function forgetLoadEcho() {
  state.pendingEcho = false
}

// The engine's data_change: the awaited echo of a load, or an edit.
function noteMapDataChange() {
  if (state.pendingEcho) state.pendingEcho = false
  else markDirty()
}

// The structures a .md or .txt document is written back into; null for the
// other formats.
function setDocSources(mdDoc, txtDoc) {
  state.mdDoc = mdDoc
  state.txtDoc = txtDoc
}

function refreshFileUI() {
  const name = $('fileName')
  if (name) name.textContent = (state.file && state.file.name) || '未命名'
  const dot = $('dirtyDot')
  if (dot) dot.hidden = !state.dirty
  const stDot = $('stDot')
  if (stDot) stDot.classList.toggle('dirty', state.dirty)
  const text = $('stSavedText')
  if (text) text.textContent = state.dirty ? '未保存' : '已保存'
}

// The last component of a path, after either separator
function pathLastComponent(p) {
  return String(p).split(/[\\/]/).pop()
}

function setFile(path) {
  state.file = path ? { path, name: pathLastComponent(path) } : null
  refreshFileUI()
}

// The record the host keeps as the hot-exit snapshot
function snapshotPayload() {
  return {
    data: mindMap.getData(true),
    path: (state.file && state.file.path) || null,
    name: (state.file && state.file.name) || '未命名',
    mdDoc: state.mdDoc || null,
    txtDoc: state.txtDoc || null,
    time: new Date().toISOString(),
  }
}

function scheduleAutosave() {
  clearTimeout(autosaveTimer)
  autosaveTimer = setTimeout(() => {
    autosaveTimer = 0
    if (!state.dirty || !mindMap) return
    // a failure leaves the document dirty; the next change retries
    jsonPost('/_autosave', snapshotPayload()).catch(() => {})
  }, AUTOSAVE_DELAY_MS)
}

function markDirty() {
  if (!state.dirty) {
    state.dirty = true
    refreshFileUI()
  }
  scheduleAutosave()
}

function clearDirty() {
  state.dirty = false
  clearTimeout(autosaveTimer)
  autosaveTimer = 0
  forgetRecovered()
  refreshFileUI()
}

// Replaces the document without asking; the user's New is doNew().
function newDoc() {
  clearTimeout(autosaveTimer)
  autosaveTimer = 0
  expectLoadEcho()
  mindMap.setData(JSON.parse(JSON.stringify(DEFAULT_DATA)))
  mindMap.view.reset()
  setFile(null)
  setDocSources(null, null)
  clearDirty()
  closeSearch()
  // the service must stop treating the old file as current
  jsonPost('/_current', { path: null }).catch(() => {})
  sbAfterDocChange()
}

// ---- replacing unsaved work -------------------------------------------------

// The open question, shared by every request that comes while it is shown.
let replaceQuestion = null

// Whether the open document may be replaced by another: at once when it is
// saved, else once the user agreed to lose its changes. Every user path to
// another document asks here before anything is read or changed.
function mayReplaceDocument() {
  if (!state.dirty) return Promise.resolve(true)
  if (!replaceQuestion) {
    const name = (state.file && state.file.name) || '未命名'
    replaceQuestion = appConfirm({
      title: '当前导图尚未保存',
      message: '“' + name + '”的更改尚未保存，继续将丢失这些更改。',
      okText: '不保存并继续',
      cancelText: '取消',
      danger: true,
    }).finally(() => {
      replaceQuestion = null
    })
  }
  return replaceQuestion
}

function countNodes(tree) {
  let n = 0
  const stack = tree ? [tree] : []
  while (stack.length) {
    const t = stack.pop()
    n++
    if (t && Array.isArray(t.children)) for (const c of t.children) stack.push(c)
  }
  return n
}

// ---- what the editor opens -----------------------------------------------------
// The engine walks a map recursively and lays every node and its text out on
// each render: deeper than this overflows its stack or takes seconds per
// render in the timeline and fishbone structures, and more nodes or text hold
// the page for minutes. It also takes each node's fields as the types it
// writes them, and a field of another type throws inside a render, leaving
// the page without a map. Such a document is refused with a message instead.

const MAP_DEPTH_LIMIT = 256 // levels, the root's being the first
const MAP_NODE_LIMIT = 100000 // nodes and summaries
const MAP_TEXT_LIMIT = 8000000 // characters of node and summary text

const isText = (v) => typeof v === 'string'
const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v)
const isTextList = (v) => Array.isArray(v) && v.every(isText)
const isTagList = (v) => Array.isArray(v) && v.every((t) => isText(t) || (isRecord(t) && isText(t.text)))
const isSummaries = (v) => isRecord(v) || (Array.isArray(v) && v.every(isRecord))
const absentOr = (ok) => (v) => v === undefined || v === null || ok(v)
const isNumber = (v) => typeof v === 'number'
// a record whose named fields pass their tests when present
const recordOf = (fields) => (v) => isRecord(v) && Object.entries(fields).every(([k, ok]) => absentOr(ok)(v[k]))
const isTextRecord = (v) => isRecord(v) && Object.values(v).every(isText)

// Node data fields the engine reads, by the test of the type it needs; a
// missing field is fine but for the text
const NODE_FIELD_TYPES = {
  text: isText,
  note: isText,
  hyperlink: isText,
  hyperlinkTitle: isText,
  image: isText,
  imageTitle: isText,
  attachmentUrl: isText,
  attachmentName: isText,
  icon: isTextList,
  tag: isTagList,
  generalization: isSummaries,
  imageSize: recordOf({ width: isNumber, height: isNumber }),
  outerFrame: recordOf({ text: isText, groupId: isText }),
  associativeLineTargets: isTextList,
  associativeLineText: isTextRecord,
  associativeLineTargetControlOffsets: Array.isArray,
  associativeLinePoint: Array.isArray,
}

const mapTooDeep = () => new Error(`导图层级过深（超过 ${MAP_DEPTH_LIMIT} 层）`)
const badNodeData = (field) => new Error(`文件格式错误：节点数据无效（${field}）`)

function summaryList(data) {
  const g = data && data.generalization
  return Array.isArray(g) ? g : g ? [g] : []
}

// The first field of node data the engine cannot take, or ''
function badNodeField(data) {
  if (!isRecord(data)) return 'data'
  if (!isText(data.text)) return 'text'
  for (const [field, ok] of Object.entries(NODE_FIELD_TYPES)) if (!absentOr(ok)(data[field])) return field
  return ''
}

// Fields of a full document the engine reads, by the test of the type it needs
const DOC_FIELD_TYPES = {
  layout: isText,
  theme: recordOf({ template: isText, config: isRecord }),
  view: (v) => isRecord(v) && isRecord(v.state) && isRecord(v.transform),
}

// The first field of a full document the engine cannot take, or ''
function badDocField(doc) {
  for (const [field, ok] of Object.entries(DOC_FIELD_TYPES)) if (!absentOr(ok)(doc[field])) return field
  return ''
}

// Throws the user's message when a data tree is beyond those limits or holds
// a node the engine cannot take, and gives a node without children an empty
// list, as the engine's own nodes have (a render under way reads it). Walks
// without recursion: the tree may be nested any depth.
function prepareMapData(tree) {
  const stack = [[tree, 1]]
  let nodes = 0
  let text = 0
  while (stack.length) {
    const [node, depth] = stack.pop()
    if (depth > MAP_DEPTH_LIMIT) throw mapTooDeep()
    if (!isRecord(node)) throw badNodeData('children')
    const field = badNodeField(node.data)
    if (field) throw badNodeData(field)
    const summaries = summaryList(node.data)
    for (const summary of summaries) if (badNodeField(summary)) throw badNodeData('generalization')
    nodes += 1 + summaries.length
    text += node.data.text.length + summaries.reduce((n, s) => n + s.text.length, 0)
    if (nodes > MAP_NODE_LIMIT) throw new Error(`导图过大（超过 ${MAP_NODE_LIMIT} 个节点）`)
    if (text > MAP_TEXT_LIMIT) throw new Error(`导图文字过多（超过 ${MAP_TEXT_LIMIT / 10000} 万字）`)
    if (node.children === undefined) node.children = []
    if (!Array.isArray(node.children)) throw badNodeData('children')
    for (const c of node.children) stack.push([c, depth + 1])
  }
}

// Depth-first, parents before children; fn(node, depth)
function walkDataTree(tree, fn, depth = 0) {
  fn(tree, depth)
  for (const c of (tree && tree.children) || []) walkDataTree(c, fn, depth + 1)
}

// ---- text helpers ---------------------------------------------------------

function escapeHtml(s) {
  return String(s)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;')
}

const PLAIN_TEXT_BLOCKS = new Set(['P', 'DIV', 'LI', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'BLOCKQUOTE', 'PRE', 'TR'])

function htmlToPlainText(html) {
  if (!html) return ''
  const s = String(html)
  if (!/[<>]/.test(s)) return s
  // DOMParser documents are inert: no script runs, nothing is fetched
  const body = new DOMParser().parseFromString(s, 'text/html').body
  const isBlock = (el) => PLAIN_TEXT_BLOCKS.has(el.tagName)
  // decide every br first: replacing one changes its siblings' view
  const brs = Array.from(body.querySelectorAll('br')).map((br) => {
    const parent = br.parentNode
    const other = Array.from(parent.childNodes).some(
      (n) => n !== br && !(n.nodeType === Node.TEXT_NODE && !n.nodeValue.trim()),
    )
    return [br, other]
  })
  const blocks = Array.from(body.querySelectorAll('*')).filter(
    (el) => isBlock(el) && !Array.from(el.children).some(isBlock),
  )
  for (const [br, line] of brs) {
    if (line) br.replaceWith('\n')
    else br.remove()
  }
  for (const el of blocks) el.append('\n')
  return body.textContent.replace(/\n+$/, '')
}

function linesToRichText(value) {
  return String(value)
    .replace(/\r\n?/g, '\n')
    .split('\n')
    .map((line) => (line ? `<p>${escapeHtml(line)}</p>` : '<p><br></p>'))
    .join('')
}

function decodeEntities(s) {
  const text = String(s)
  if (!text.includes('&')) return text
  const area = document.implementation.createHTMLDocument('').createElement('textarea')
  area.innerHTML = text
  return area.value
}

// Plain text of stored node HTML. Markup is parsed (which decodes its
// character references once); escaped text without markup is decoded.
function plainOfHtml(html) {
  const s = String(html || '')
  const simple = plainOfSimpleHtml(s)
  if (simple !== null) return simple
  return /[<>]/.test(s) ? htmlToPlainText(s) : decodeEntities(s)
}

// Most node texts are paragraphs of text and spans with the five escapes:
// their plain text is read without a parse, which for every node of a big
// map (a copy of its root, an outline export) costs most of a second. Null
// for anything else.
const SIMPLE_PARAGRAPHS_RE = /^(?:<p>(?:[^<>]|<span(?:\s[^<>]*)?>[^<>]*<\/span>)*<\/p>)+$/
const SIMPLE_ENTITY_RE = /&(amp|lt|gt|quot|#39|nbsp);/g
const SIMPLE_ENTITIES = { amp: '&', lt: '<', gt: '>', quot: '"', '#39': "'", nbsp: '\u00a0' }

function plainOfSimpleHtml(s) {
  let text = s
  // a parse turns CR into LF and drops NUL
  if (/[\r\0]/.test(s) && /[<>&]/.test(s)) return null
  if (/[<>]/.test(s)) {
    if (!SIMPLE_PARAGRAPHS_RE.test(s)) return null
    text = s.replace(/<\/p>/g, '\n').replace(/<[^<>]*>/g, '').replace(/\n+$/, '')
  }
  if (!text.includes('&')) return text
  if (text.replace(SIMPLE_ENTITY_RE, '').includes('&')) return null
  return text.replace(SIMPLE_ENTITY_RE, (_, name) => SIMPLE_ENTITIES[name])
}

function exportNodeText(data) {
  return plainOfHtml(data && data.text)
}

function singleLine(s) {
  return String(s)
    .replace(/\r\n?/g, '\n')
    .replace(/\n+/g, ' ')
}

function utf8ToBase64(s) {
  const bytes = new TextEncoder().encode(String(s))
  let bin = ''
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000))
  return btoa(bin)
}

function blobToBase64(blob) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader()
    reader.onload = () => {
      const url = String(reader.result)
      resolve(url.slice(url.indexOf(',') + 1))
    }
    reader.onerror = () => reject(reader.error || new Error('读取失败'))
    reader.readAsDataURL(blob)
  })
}

function base64ToBytes(b64) {
  const bin = atob(String(b64))
  const bytes = new Uint8Array(bin.length)
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i)
  return bytes
}

// Attribute values in the XML outline formats: line breaks as &#10;
function escapeXmlAttr(s) {
  return String(s)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/\r\n?/g, '\n')
    .replace(/\n/g, '&#10;')
}

// ---- FreeMind -------------------------------------------------------------

function xmlChildElements(el, localName) {
  return Array.from(el.children).filter((c) => c.localName === localName)
}

// Text of a richcontent element. FreeMind writes it as pretty-printed HTML,
// so layout whitespace is collapsed first, as a browser would show it.
function freemindRichText(richcontent) {
  const copy = richcontent.cloneNode(true)
  const walker = copy.ownerDocument.createTreeWalker(copy, NodeFilter.SHOW_TEXT)
  const texts = []
  while (walker.nextNode()) texts.push(walker.currentNode)
  for (const t of texts) {
    if (t.parentNode.closest && t.parentNode.closest('pre')) continue
    t.nodeValue = t.nodeValue.replace(/[ \t\r\n]+/g, ' ')
  }
  const serializer = new XMLSerializer()
  const markup = Array.from(copy.childNodes)
    .map((n) => serializer.serializeToString(n))
    .join('')
  const lines = htmlToPlainText(markup)
    .split('\n')
    .map((l) => l.trim())
  while (lines.length && !lines[0]) lines.shift()
  while (lines.length && !lines[lines.length - 1]) lines.pop()
  return lines.join('\n')
}

function richcontentOf(el, type) {
  return xmlChildElements(el, 'richcontent').find((r) => String(r.getAttribute('TYPE') || '').toUpperCase() === type)
}

function parseFreemind(xmlText) {
  const doc = new DOMParser().parseFromString(String(xmlText), 'application/xml')
  const error = doc.getElementsByTagNameNS('*', 'parsererror')[0] || doc.getElementsByTagName('parsererror')[0]
  if (error) {
    // the XML parser's own nesting limit lies far beyond the map's
    if (/excessive (node )?(nesting|depth)/i.test(error.textContent)) throw mapTooDeep()
    throw new Error('文件格式错误：不是有效的 FreeMind XML')
  }
  const map = doc.documentElement
  if (!map || map.localName !== 'map') throw new Error('文件格式错误：未找到 <map> 根元素')
  const rootEl = xmlChildElements(map, 'node')[0]
  if (!rootEl) throw new Error('文件格式错误：FreeMind 文件没有节点')

  const convert = (el) => {
    let text = el.getAttribute('TEXT') || ''
    if (!text.trim()) {
      const rich = richcontentOf(el, 'NODE')
      const body = rich && rich.getElementsByTagNameNS('*', 'body')[0]
      text = body ? freemindRichText(body) : ''
    }
    const data = { text: text.includes('\n') ? linesToRichText(text) : escapeHtml(text), richText: true }
    if (String(el.getAttribute('FOLDED') || '').toLowerCase() === 'true') data.expand = false
    const link = el.getAttribute('LINK') || ''
    if (link && !link.startsWith('#')) data.hyperlink = link // links inside the map are dropped
    const noteEl = richcontentOf(el, 'NOTE')
    const note = noteEl ? freemindRichText(noteEl) : ''
    if (note) data.note = escapeHtml(note)
    const icons = xmlChildElements(el, 'icon')
      .map((i) => freemindIconToSmm(i.getAttribute('BUILTIN')))
      .filter(Boolean)
    if (icons.length) data.icon = icons
    return { data, children: [] }
  }
  // from a stack, not by recursion: the nesting is the file's to choose
  const root = convert(rootEl)
  const pending = [[rootEl, root]]
  while (pending.length) {
    const [el, node] = pending.pop()
    for (const child of xmlChildElements(el, 'node')) {
      const kid = convert(child)
      node.children.push(kid)
      pending.push([child, kid])
    }
  }
  return root
}

function buildFreemind(tree) {
  const lines = ['<?xml version="1.0" encoding="UTF-8"?>', '<map version="1.0.1">']
  const emit = (node, depth) => {
    const data = node.data || {}
    const pad = ' '.repeat(2 * (depth + 1))
    let attrs = ` TEXT="${escapeXmlAttr(exportNodeText(data))}"`
    if (data.expand === false) attrs += ' FOLDED="true"'
    if (data.hyperlink) attrs += ` LINK="${escapeXmlAttr(data.hyperlink)}"`
    const inner = []
    for (const icon of Array.isArray(data.icon) ? data.icon : []) {
      const builtin = smmIconToFreemind(icon)
      if (builtin) inner.push(`${pad}  <icon BUILTIN="${builtin}"/>`)
    }
    const note = data.note ? plainOfHtml(data.note) : ''
    if (note) {
      const ps = note
        .split('\n')
        .map((l) => `<p>${escapeHtml(l)}</p>`)
        .join('')
      inner.push(`${pad}  <richcontent TYPE="NOTE"><html><head></head><body>${ps}</body></html></richcontent>`)
    }
    const kids = node.children || []
    if (!inner.length && !kids.length) {
      lines.push(`${pad}<node${attrs}/>`)
      return
    }
    lines.push(`${pad}<node${attrs}>`, ...inner)
    for (const c of kids) emit(c, depth + 1)
    lines.push(`${pad}</node>`)
  }
  emit(tree, 0)
  lines.push('</map>')
  return lines.join('\n') + '\n'
}

// ---- outline exports ------------------------------------------------------

function buildMarkdown(tree) {
  const lines = []
  walkDataTree(tree, (node, d) => {
    const data = node.data || {}
    const depth = d + 1
    const marker = depth <= 6 ? '#'.repeat(depth) : '   '.repeat(depth - 6) + '*'
    let text = singleLine(exportNodeText(data))
    if (data.hyperlink) text = `[${text}](${data.hyperlink})`
    let summaries = ''
    for (const g of summaryList(data)) {
      const t = singleLine(exportNodeText(g || {}))
      if (t) summaries += ` [${t}]`
    }
    lines.push(`${marker} ${text}${summaries}`)
  })
  return lines.join('\n') + '\n'
}

function buildOpml(tree) {
  const lines = [
    '<?xml version="1.0" encoding="UTF-8"?>',
    '<opml version="2.0">',
    '  <head>',
    `    <title>${escapeXmlAttr(exportNodeText((tree && tree.data) || {}))}</title>`,
    '  </head>',
    '  <body>',
  ]
  const emit = (node, depth) => {
    const pad = ' '.repeat(2 * (depth + 2))
    const text = escapeXmlAttr(exportNodeText(node.data || {}))
    const kids = node.children || []
    if (!kids.length) {
      lines.push(`${pad}<outline text="${text}"/>`)
      return
    }
    lines.push(`${pad}<outline text="${text}">`)
    for (const c of kids) emit(c, depth + 1)
    lines.push(`${pad}</outline>`)
  }
  emit(tree, 0)
  lines.push('  </body>', '</opml>')
  return lines.join('\n') + '\n'
}

function buildTxtOutline(tree) {
  const lines = []
  walkDataTree(tree, (node, depth) => lines.push('\t'.repeat(depth) + singleLine(exportNodeText(node.data || {}))))
  return lines.join('\n') + '\n'
}

// ---- .smm and .xmind ------------------------------------------------------

// Loads .smm text into the map: a full document (theme reconciled with the
// appearance, then re-derived) or a bare tree. Throws with the user's message.
function loadSmmText(text) {
  let doc
  try {
    doc = JSON.parse(text)
  } catch (_) {
    throw new Error('文件格式错误：不是有效的 JSON')
  }
  if (doc && typeof doc === 'object' && doc.root) {
    const field = badDocField(doc)
    if (field) throw new Error(`文件格式错误：导图数据无效（${field}）`)
    prepareMapData(doc.root)
    mindMap.setFullData(withDocTheme(doc))
    applyThemeDerivations()
    return 'full'
  }
  if (doc && typeof doc === 'object' && doc.data) {
    prepareMapData(doc)
    mindMap.setData(doc)
    mindMap.view.reset()
    return 'tree'
  }
  throw new Error('文件格式错误：未找到思维导图数据')
}

function smmText() {
  return JSON.stringify(mindMap.getData(true), null, 2)
}

async function parseXmindBase64(b64) {
  try {
    return await MindMap.xmind.parseXmindFile(base64ToBytes(b64))
  } catch (e) {
    console.warn('xmind', e)
    if (e && e.code === 'XMIND_TOO_LARGE') throw new Error(`文件过大：.xmind 解压后超过 ${e.limit / 1048576} MiB`)
    throw new Error('文件格式错误：.xmind 解析失败（文件可能已损坏，或不是有效的 XMind 文件）')
  }
}

async function xmindBase64(name) {
  return blobToBase64(await mindMap.doExportXMind.xmind(mindMap.getData(), name))
}

// ---- Markdown viewer hand-off ---------------------------------------------

function zevoLocateNode(node) {
  if (!state.mdDoc || !state.file || !state.file.path) return false
  const mdId = node && typeof node.getData === 'function' ? node.getData('mdId') : undefined
  const entries = state.mdDoc.entries || {}
  const entry = mdId !== undefined && mdId !== null ? entries[mdId] : null
  let url = '/_zevo-locate?path=' + encodeURIComponent(state.file.path)
  if (entry && Number.isInteger(entry.lineNo)) url += '&line=' + entry.lineNo
  fetch(url)
    .then((r) => r.json())
    .then((res) => {
      if (res && res.ok === true) return
      if (res && res.notFound) openZevoGuide()
      else showToast((res && res.error) || '无法调用 Zevo', 3600)
    })
    .catch(() => {})
  return true
}

function openZevoGuide() {
  const mask = $('zevoDlMask')
  if (!mask) return
  mask.hidden = false
  const go = $('zevoDlGo')
  if (go) requestAnimationFrame(() => go.focus())
}

function closeZevoGuide() {
  const mask = $('zevoDlMask')
  if (mask) mask.hidden = true
}

;(function wireZevoGuide() {
  const mask = $('zevoDlMask')
  if (!mask) return
  mask.addEventListener('mousedown', (e) => {
    if (e.target === mask) closeZevoGuide()
  })
  const cancel = $('zevoDlCancel')
  if (cancel) cancel.addEventListener('click', closeZevoGuide)
  const go = $('zevoDlGo')
  if (go) {
    go.addEventListener('click', () => {
      closeZevoGuide()
      openTarget(ZEVO_DOWNLOAD_URL)
    })
  }
})()
