'use strict'
// Paste and copy with the system clipboard, and the guarded opener of link
// and attachment targets.
//
// Copying writes an indented text outline (one tab per level) that reads
// well anywhere; the engine's full copy of the same subtrees is stashed, so
// pasting that text back brings styles, notes, markers and images along.
// Pasting turns indented text into a subtree, web addresses into linked
// nodes, images into image nodes and files from the file manager into linked
// file nodes, all in one insert (one undo step).
//
// Provides: initPaste, handlePasteEvent, pasteFromMenu, pasteInsertContent,
// pasteTextToNodes, pasteLineNode, normalizePasteUrl, imageFileNode,
// filePathNode, insertPastedNodes, restorePasteActive, restorePendingPaste,
// copyActiveNodesAsIndentedText, cutActiveNodesAsIndentedText,
// writeClipboardText, matchCopyStash, insertImageFromFile, openTarget,
// trustedLocalPaths with markTrustedLocalPath, LOCAL_DANGEROUS_EXTS.

// Longest side of a pasted or inserted image as first shown (resizable later).
const PASTE_MAX_IMG = 320
const COPY_INDENT = '\t'
// A pending permission request would hold an asynchronous read forever.
const CLIPBOARD_READ_LIMIT_MS = 800
// "-", "*", "+", "•", "·", or digits with ".", ")" and blanks; after the
// Chinese enumeration comma "、" no blank is written.
const PASTE_LIST_MARKER_RE = /^(?:(?:[-*+•·]|\d+[.)])[ \t\u3000]+|\d+、[ \t\u3000]*)/
// Characters an address in running text cannot hold: blanks, angle brackets,
// quotes and the full-width punctuation around it in Chinese text.
const PASTE_URL_IN_TEXT_RE = /https?:\/\/[^\s<>"'，。；！？、（）【】「」『』《》]+/i
// Punctuation that ends a sentence rather than the address before it.
const PASTE_URL_TRAILING_RE = /[.,;:!?)\]}]+$/

// Programs and scripts a link never opens: Windows' list and, on Linux,
// launchers and scripts (the host also refuses any file with an execute bit).
const LOCAL_DANGEROUS_EXTS = new Set([
  'exe', 'com', 'bat', 'cmd', 'ps1', 'psm1', 'vbs', 'vbe', 'js', 'jse', 'wsf', 'wsh', 'msi', 'msp', 'scr', 'pif',
  'lnk', 'url', 'hta', 'cpl', 'reg', 'jar', 'ahk', 'scf', 'inf', 'gadget', 'application', 'appref-ms',
  'desktop', 'sh', 'bash', 'run', 'bin', 'appimage', 'py', 'pl',
])
const UNSAFE_LINK_SCHEME_RE = /^(?:javascript|data|vbscript|about|blob|chrome|resource):/i

// Dialogs that own the keyboard and the clipboard while they are open.
const PASTE_BLOCKING_MASKS = [
  'settingsMask', 'longTextMask', 'noteMask', 'linkMask', 'iconMask', 'styleMask', 'imgExportMask', 'zevoDlMask',
  'confirmMask',
]

// {text, data} of the last copy or cut: its outline text and the engine's
// full copy of the same subtrees.
let copyStash = null
// Local paths pasted or picked in this run: they open without a question.
// Keys keep their case (Linux file names are case-sensitive).
const trustedLocalPaths = new Set()
// The node to select again once the render that shows a paste has ended.
let pasteRestoreTarget = null

// ---- set-up ---------------------------------------------------------------

function initPaste() {
  if (initPaste.done) return
  initPaste.done = true
  const keys = mindMap.keyCommand
  // The engine pastes plain text only and copies JSON other programs cannot use.
  keys.removeShortcut('Control+v')
  keys.removeShortcut('Control+c')
  keys.removeShortcut('Control+x')
  keys.addShortcut('Control+c', copyActiveNodesAsIndentedText)
  keys.addShortcut('Control+x', cutActiveNodesAsIndentedText)
  window.addEventListener('paste', handlePasteEvent, true)
  // WebKit offers Paste outside editable content only when this is cancelled.
  window.addEventListener('beforepaste', (e) => {
    if (!isEditableTarget(e.target) && !pasteBlocked()) e.preventDefault()
  }, true)
}

function isEditableTarget(target) {
  const el = target instanceof Element ? target : target && target.parentElement
  if (!el) return false
  return el.isContentEditable || !!el.closest('input, textarea, select, [contenteditable]')
}

function pasteBlocked() {
  if (!mindMap) return true
  return PASTE_BLOCKING_MASKS.some((id) => {
    const mask = $(id)
    return !!mask && !mask.hidden
  })
}

// The last selected node, or the root when nothing is selected; a summary
// pastes into the node it belongs to.
function pasteTarget() {
  const renderer = mindMap.renderer
  const list = renderer.activeNodeList
  let node = list.length ? list[list.length - 1] : renderer.root
  if (node && node.isGeneralization) node = node.generalizationBelongNode || renderer.root
  return node || null
}

// ---- paste ----------------------------------------------------------------

function handlePasteEvent(e) {
  if (isEditableTarget(e.target) || pasteBlocked()) return
  const clip = e.clipboardData
  const files = clip ? Array.from(clip.files || []) : []
  let text = clip ? clip.getData('text/plain') : ''
  if (!files.length && !text && clip) text = plainOfHtml(clip.getData('text/html'))
  e.preventDefault()
  const target = pasteTarget()
  if (!target) {
    showToast('请先选中一个节点再粘贴')
    return
  }
  e.stopPropagation()
  if (!files.length && !String(text).trim()) {
    // WebKit's paste event carries neither pictures nor file lists; the
    // key press still lets the asynchronous clipboard be read.
    pasteOtherwise(target).then((done) => {
      if (!done) showToast('没有可粘贴的内容')
    })
    return
  }
  pasteInsertContent(files, text, target).then((result) => {
    if (!result.inserted) showToast('没有可粘贴的内容')
  })
}

// A menu click has no paste event: the asynchronous clipboard is read (the
// click counts as user activation).
async function pasteFromMenu() {
  if (pasteBlocked()) return
  const target = pasteTarget()
  if (!target) {
    showToast('请先选中一个节点再粘贴')
    return
  }
  if (!(await pasteOtherwise(target))) showToast('剪贴板没有可粘贴的内容')
}

// Pastes what the asynchronous clipboard holds, else the files on the
// system clipboard (file managers' lists never reach the web clipboard),
// else the engine's copied data (a copy that never reached the system
// clipboard). True when something was inserted.
async function pasteOtherwise(target) {
  const { files, text } = await readClipboardContent()
  if ((files.length || text.trim()) && (await pasteInsertContent(files, text, target)).inserted) return true
  const paths = await clipboardPaths()
  if (paths.length) {
    for (const p of paths) markTrustedLocalPath(p)
    const n = insertPastedNodes(paths.map(filePathNode), target)
    if (n) {
      showToast('已粘贴 ' + n + ' 个文件')
      return true
    }
  }
  return !!mindMap.renderer.beingCopyData && pasteCopiedData(target)
}

function withinLimit(promise, ms) {
  let timer = 0
  const limit = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error('剪贴板读取超时')), ms)
  })
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer))
}

// {files, text} of the asynchronous clipboard: all items, else plain text
// alone, each read within its limit; nothing when both fail.
async function readClipboardContent() {
  const readItems = async () => {
    const items = await navigator.clipboard.read()
    let text = ''
    let file = null
    for (const item of items) {
      for (const type of item.types) {
        if (type === 'text/plain') {
          text = await (await item.getType(type)).text()
        } else if (type === 'text/html') {
          if (!text) text = plainOfHtml(await (await item.getType(type)).text())
        } else if (type.startsWith('image/') && !file) {
          const blob = await item.getType(type)
          file = new File([blob], 'clipboard.' + (type.slice(6) || 'png'), { type })
        }
      }
    }
    return { files: file ? [file] : [], text }
  }
  try {
    return await withinLimit(readItems(), CLIPBOARD_READ_LIMIT_MS)
  } catch (_) {
    try {
      return { files: [], text: await withinLimit(navigator.clipboard.readText(), CLIPBOARD_READ_LIMIT_MS) }
    } catch (_) {
      return { files: [], text: '' }
    }
  }
}

// Full paths of the files on the system clipboard (the page sees only names).
async function clipboardPaths() {
  try {
    const res = await api('/_clipboard-files')
    return Array.isArray(res && res.paths) ? res.paths.filter((p) => typeof p === 'string' && p) : []
  } catch (_) {
    return []
  }
}

function nonBlankLines(text) {
  return String(text)
    .split(/\r\n?|\n/)
    .map((l) => l.trim())
    .filter(Boolean)
}

// The path of a file:// address of this machine, or null.
function fileUrlPath(url) {
  const m = /^file:\/\/(?:localhost)?(\/.*)$/i.exec(url)
  if (!m) return null
  try {
    return decodeURIComponent(m[1])
  } catch (_) {
    return m[1]
  }
}

// Text that is only file:// addresses or absolute paths: what file managers
// put beside their file lists.
function textLooksLikePaths(text) {
  const lines = nonBlankLines(text)
  return lines.length > 0 && lines.every((l) => l.startsWith('/') || /^file:\/\//i.test(l))
}

// File managers (and the editor's own file copy) offer the copied paths as
// text too: with files on the clipboard that text is noise, not nodes.
function pasteTextIsNoise(text, files) {
  if (!files.length) return false
  const t = String(text).trim()
  if (!t || t === files[0].name) return true
  if (files.length === 1 && normalizePasteUrl(t)) return true
  const names = new Set(files.map((f) => f.name))
  return (
    textLooksLikePaths(t) &&
    nonBlankLines(t).every((l) => /^file:\/\//i.test(l) || names.has(pathLastComponent(l)))
  )
}

async function pasteInsertContent(files, text, target) {
  const result = { inserted: 0, images: 0, files: 0 }
  try {
    const all = Array.from(files || [])
    const source = String(text == null ? '' : text)
    const isImage = (f) => /^image\//i.test(f.type || '')
    const others = all.filter((f) => !isImage(f))
    let paths = null
    const hostPaths = async () => paths || (paths = await clipboardPaths())

    let textNodes = []
    const extra = []
    let images = 0
    let fileCount = 0
    let noise = pasteTextIsNoise(source, all)
    if (!noise && !all.length && textLooksLikePaths(source)) {
      // The paths of files copied in the file manager, offered as text alone
      const known = await hostPaths()
      const set = new Set(known)
      if (known.length && nonBlankLines(source).every((l) => set.has(l) || set.has(fileUrlPath(l)))) {
        noise = true
        for (const p of known) {
          markTrustedLocalPath(p)
          extra.push(filePathNode(p))
          fileCount++
        }
      }
    }
    if (!noise && source.trim()) textNodes = engineClipboardNodes(source) || matchCopyStash(source) || pasteTextToNodes(source)

    for (const file of all) {
      if (isImage(file)) {
        const node = await imageFileNode(file).catch(() => null)
        if (node) {
          extra.push(node)
          images++
        }
        continue
      }
      const known = await hostPaths()
      const i = others.indexOf(file)
      const path = known.length === others.length ? known[i] : known[all.indexOf(file)]
      if (path) {
        markTrustedLocalPath(path)
        extra.push(filePathNode(path))
        fileCount++
      } else {
        extra.push(pasteLineNode(file.name))
      }
    }

    const inserted = insertPastedNodes(textNodes.concat(extra), target)
    if (!inserted) return result
    Object.assign(result, { inserted, images, files: fileCount })
    const parts = []
    const textDerived = inserted - images - fileCount
    if (textDerived > 0) parts.push(textDerived + ' 个节点')
    if (images) parts.push(images + ' 张图片')
    if (fileCount) parts.push(fileCount + ' 个文件')
    if (inserted > 1 || images || fileCount) showToast('已粘贴 ' + parts.join(' / '))
  } catch (e) {
    console.error('[paste]', e)
  }
  return result
}

// ---- clipboard text to nodes ---------------------------------------------------

function pasteTextToNodes(text) {
  let s = String(text == null ? '' : text)
  if (s.charCodeAt(0) === 0xfeff) s = s.slice(1)
  const lines = s.replace(/\r\n?|[\u2028\u2029]/g, '\n').split('\n')
  while (lines.length && !lines[0].trim()) lines.shift()
  while (lines.length && !lines[lines.length - 1].trim()) lines.pop()
  if (!lines.length) return []
  if (lines.length === 1) return [pasteLineNode(lines[0].trim())]
  const items = []
  for (const line of lines) {
    if (!line.trim()) continue
    const prefix = /^[ \t]*/.exec(line)[0]
    items.push({ width: indentWidthOf(prefix), text: line.slice(prefix.length).trim() })
  }
  // Only a marker on every line makes a list: a hyphen in running text stays.
  if (items.every((item) => PASTE_LIST_MARKER_RE.test(item.text))) {
    for (const item of items) item.text = item.text.replace(PASTE_LIST_MARKER_RE, '').trim()
  }
  return indentedItemsToTree(items, pasteLineNode)
}

// A node for one line: its text always the whole line, linked when the line
// is a web address or holds one.
function pasteLineNode(text) {
  const line = String(text)
  const data = { text: escapeHtml(line), richText: true }
  const url = normalizePasteUrl(line) || webAddressIn(line)
  if (url) {
    data.hyperlink = url
    data.hyperlinkTitle = url
  }
  return { data, children: [] }
}

function normalizePasteUrl(text) {
  const t = String(text == null ? '' : text).trim()
  if (!t || /\s/.test(t)) return null
  const web = /^(https?):\/\/([^\s<>"']+)$/i.exec(t)
  if (web) return web[1].toLowerCase() + '://' + web[2]
  if (/^www\.[^\s<>"']+\.[^\s<>"']+$/i.test(t)) return 'https://' + t
  if (/^file:\/\/[^\s<>"']+$/i.test(t)) return t
  return null
}

// The first web address inside running text, without the sentence's closing
// punctuation.
function webAddressIn(line) {
  const m = PASTE_URL_IN_TEXT_RE.exec(line)
  if (!m) return null
  const url = m[0].replace(PASTE_URL_TRAILING_RE, '')
  const rest = url.slice(url.indexOf('://') + 3)
  return rest ? url.slice(0, url.indexOf(':')).toLowerCase() + url.slice(url.indexOf(':')) : null
}

// The engine's own clipboard format, {simpleMindMap, data}: outside input,
// so only well-formed node trees count (else the text pastes as text).
function engineClipboardNodes(text) {
  const t = String(text).trim()
  if (!t.startsWith('{')) return null
  let parsed
  try {
    parsed = JSON.parse(t)
  } catch (_) {
    return null
  }
  if (!parsed || typeof parsed !== 'object' || !parsed.simpleMindMap || !parsed.data) return null
  return freshNodeCopies(Array.isArray(parsed.data) ? parsed.data : [parsed.data])
}

function isPlainObject(v) {
  return !!v && typeof v === 'object' && !Array.isArray(v)
}

// Deep copies of node trees with new ids for every node and summary (the
// insert keeps given ids, and two nodes with one id break the map), none
// active, texts of plain-text nodes escaped (the insert marks all as HTML).
// Null when any entry is not a {data, children[]} tree throughout.
function freshNodeCopies(list) {
  if (!Array.isArray(list) || !list.length) return null
  const stack = list.slice()
  while (stack.length) {
    const node = stack.pop()
    if (!isPlainObject(node) || !isPlainObject(node.data) || !Array.isArray(node.children)) return null
    for (const c of node.children) stack.push(c)
  }
  const copies = JSON.parse(JSON.stringify(list))
  const work = copies.slice()
  while (work.length) {
    const node = work.pop()
    const data = node.data
    data.uid = newNodeUid()
    data.isActive = false
    if (typeof data.text !== 'string') data.text = data.text == null ? '' : String(data.text)
    if (!data.richText) {
      data.text = escapeHtml(data.text)
      data.richText = true
    }
    const summaries = Array.isArray(data.generalization) ? data.generalization : data.generalization ? [data.generalization] : []
    for (const g of summaries) if (isPlainObject(g)) g.uid = newNodeUid()
    for (const c of node.children) work.push(c)
  }
  return copies
}

function newNodeUid() {
  if (window.crypto && typeof crypto.randomUUID === 'function') return crypto.randomUUID()
  return 'p' + Date.now().toString(36) + Math.random().toString(36).slice(2)
}

function unifiedClipText(text) {
  let s = String(text == null ? '' : text)
  if (s.charCodeAt(0) === 0xfeff) s = s.slice(1)
  return s.replace(/\r\n?/g, '\n').trim()
}

// The stashed subtrees when `text` is the last copy's text (another
// program may have changed the clipboard since), else null.
function matchCopyStash(text) {
  if (!copyStash || !copyStash.data || !copyStash.data.length) return null
  if (unifiedClipText(text) !== unifiedClipText(copyStash.text)) return null
  return freshNodeCopies(copyStash.data)
}

// The engine's copied data (a copy that never reached the system clipboard).
function pasteCopiedData(target) {
  const nodes = freshNodeCopies([].concat(mindMap.renderer.beingCopyData || []))
  return !!nodes && insertPastedNodes(nodes, target) > 0
}

// ---- images and files ------------------------------------------------------------

function readFileAsDataUrl(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader()
    reader.onload = () => resolve(String(reader.result))
    reader.onerror = () => reject(reader.error || new Error('读取图片失败'))
    reader.readAsDataURL(file)
  })
}

// The size an image is first shown at: its own, the longest side at most
// PASTE_MAX_IMG. Rejects when the image cannot be decoded.
function pasteImageSize(url) {
  return new Promise((resolve, reject) => {
    const img = new Image()
    img.onload = () => {
      let width = img.naturalWidth
      let height = img.naturalHeight
      if (!width || !height) width = height = PASTE_MAX_IMG
      const longest = Math.max(width, height)
      if (longest > PASTE_MAX_IMG) {
        const k = PASTE_MAX_IMG / longest
        width = Math.max(1, Math.round(width * k))
        height = Math.max(1, Math.round(height * k))
      }
      resolve({ width, height })
    }
    img.onerror = () => reject(new Error('读取图片失败'))
    img.src = url
  })
}

function imageNode(url, size, title) {
  return {
    data: { text: '', image: url, imageSize: { width: size.width, height: size.height, custom: true }, imageTitle: title || '' },
    children: [],
  }
}

async function imageFileNode(file) {
  const url = await readFileAsDataUrl(file)
  return imageNode(url, await pasteImageSize(url), file.name || '')
}

function filePathNode(path) {
  const p = String(path)
  return { data: { text: escapeHtml(pathLastComponent(p)), richText: true, hyperlink: p, hyperlinkTitle: p }, children: [] }
}

async function insertImageFromFile() {
  const target = pasteTarget()
  if (!target) return
  let res
  try {
    res = await api('/_pick-image')
  } catch (e) {
    // the host's reasons (the size limit) are written for the user
    showToast('插入图片失败' + (e && e.message ? '：' + e.message : ''))
    return
  }
  if (!res || res.cancelled) return
  if (!res.base64) {
    showToast('读取图片失败')
    return
  }
  const url = 'data:' + (res.mime || 'image/png') + ';base64,' + res.base64
  let size
  try {
    size = await pasteImageSize(url)
  } catch (_) {
    showToast('读取图片失败')
    return
  }
  const name = res.name || ''
  if (insertPastedNodes([imageNode(url, size, name)], target)) showToast('已插入图片' + (name ? '：' + name : ''))
  else showToast('插入图片失败')
}

// ---- inserting ----------------------------------------------------------------

// One insert command (one undo step) puts the nodes under the target as its
// last children. The number inserted, descendants included; 0 and the map
// unchanged when the insert fails.
function insertPastedNodes(nodes, target) {
  const list = (nodes || []).filter(Boolean)
  if (!list.length || !target || !target.nodeData) return 0
  const kids = target.nodeData.children || []
  const before = kids.length
  const behaviour = mindMap.opt.createNewNodeBehavior
  pasteRestoreTarget = target
  // The insert would make every new node active, descendants too (thousands
  // of activations for a big paste); the user continues from the target.
  mindMap.opt.createNewNodeBehavior = MindMap.constants.CONSTANTS.CREATE_NEW_NODE_BEHAVIOR.NOT_ACTIVE
  try {
    mindMap.execCommand('INSERT_MULTI_CHILD_NODE', [target], list)
  } catch (e) {
    console.error('[paste] insert failed', e)
    if (target.nodeData.children) target.nodeData.children.length = before
    pasteRestoreTarget = null
    return 0
  } finally {
    mindMap.opt.createNewNodeBehavior = behaviour
  }
  let n = 0
  for (const tree of list) n += countNodes(tree)
  return n
}

// Called on every render end: selects the target of the paste it shows.
function restorePendingPaste() {
  if (!pasteRestoreTarget) return
  const target = pasteRestoreTarget
  pasteRestoreTarget = null
  restorePasteActive(target)
}

// The target alone is selected (its active event emitted again when it
// already is), so the user continues from where they pasted.
function restorePasteActive(target) {
  const renderer = mindMap.renderer
  const node = (target && renderer.findNodeByUid(target.getData('uid'))) || target
  if (!node) return
  for (const other of renderer.activeNodeList.slice()) if (other !== node) renderer.removeNodeFromActiveList(other)
  renderer.addNodeToActiveList(node)
  const last = renderer.lastActiveNodeList || []
  if (last.length === 1 && last[0] && last[0].uid === node.uid) mindMap.emit('node_active', node, [node])
  else renderer.emitNodeActiveEvent(node)
}

// ---- copy and cut ------------------------------------------------------------------

// Selected nodes without those whose ancestor is selected too, in map order;
// null when nothing is selected.
function topSelectedNodes() {
  const active = mindMap.renderer.activeNodeList
  if (!active.length) return null
  const selected = new Set(active)
  const tops = active.filter((node) => {
    for (let p = node.parent; p; p = p.parent) if (selected.has(p)) return false
    return true
  })
  const pathOf = (node) => {
    const at = []
    for (let n = node; n && n.parent; n = n.parent) {
      const siblings = (n.parent.nodeData && n.parent.nodeData.children) || []
      at.unshift(siblings.indexOf(n.nodeData))
    }
    return at
  }
  const keyed = tops.map((node) => ({ node, at: pathOf(node) }))
  keyed.sort((a, b) => {
    for (let i = 0; i < Math.min(a.at.length, b.at.length); i++) if (a.at[i] !== b.at[i]) return a.at[i] - b.at[i]
    return a.at.length - b.at.length
  })
  return keyed.map((k) => k.node)
}

// One line per node, depth-first over the data (collapsed children have no
// rendered instances), one COPY_INDENT per level below each top node.
function indentedTextOf(tops) {
  const lines = []
  for (const top of tops) {
    const stack = [[top.nodeData, 0]]
    while (stack.length) {
      const [tree, depth] = stack.pop()
      const data = (tree && tree.data) || {}
      const line = plainOfHtml(data.text).replace(/[ \t\u3000]*[\r\n\u2028\u2029]+[ \t\u3000]*/g, ' ').trim()
      if (line) lines.push(COPY_INDENT.repeat(depth) + line)
      const kids = (tree && tree.children) || []
      for (let i = kids.length - 1; i >= 0; i--) stack.push([kids[i], depth + 1])
    }
  }
  return lines.join('\n')
}

function copyActiveNodesAsIndentedText() {
  const tops = topSelectedNodes()
  if (!tops) return false
  const text = indentedTextOf(tops)
  let data = null
  try {
    data = mindMap.renderer.copyNode()
  } catch (_) {
    data = null
  }
  stashAndWrite(text, data, '复制')
  return true
}

// The root cannot be cut; with only the root selected nothing happens.
function cutActiveNodesAsIndentedText() {
  const tops = topSelectedNodes()
  if (!tops) return false
  const cut = tops.filter((node) => !node.isRoot)
  if (!cut.length) return true
  const text = indentedTextOf(cut)
  mindMap.execCommand('CUT_NODE', (data) => stashAndWrite(text, data, '剪切'))
  return true
}

// Pictures are kept once per map, by key, and a key no node uses any more
// is dropped at the next history step: a stash holds the pictures
// themselves, so a cut or a paste into another map keeps them.
function withPicturesInline(data) {
  const pictures = (mindMap.renderer.renderTree && mindMap.renderer.renderTree.data.imgMap) || {}
  const stack = (data || []).slice()
  while (stack.length) {
    const node = stack.pop()
    const image = node && node.data && node.data.image
    if (typeof image === 'string' && Object.prototype.hasOwnProperty.call(pictures, image)) node.data.image = pictures[image]
    for (const c of (node && node.children) || []) stack.push(c)
  }
  return data
}

function stashAndWrite(text, data, verb) {
  data = withPicturesInline(data)
  copyStash = { text, data }
  mindMap.renderer.beingCopyData = data
  let n = 0
  if (data) for (const tree of data) n += countNodes(tree)
  else n = text ? text.split('\n').length : 0
  writeClipboardText(text).then((ok) => {
    if (!ok) showToast('复制到剪贴板失败，可在本窗口内粘贴')
    else showToast(n > 1 ? '已' + verb + ' ' + n + ' 个节点（缩进文本）' : '已' + verb + '节点（缩进文本）')
  })
}

// The document's copy command runs inside the key press and keeps tabs; the
// text goes through its copy event (an off-screen text area holding a big
// outline would be laid out line by line first). Only when the command is
// refused the asynchronous API is tried (it may ask for permission). True
// when the text reached the clipboard.
async function writeClipboardText(text) {
  const value = String(text == null ? '' : text)
  if (copyThroughCopyEvent(value)) return true
  try {
    await navigator.clipboard.writeText(value)
    return true
  } catch (_) {
    return false
  }
}

function copyThroughCopyEvent(value) {
  let written = false
  // Cancelling beforecopy enables the command without a selection.
  const enable = (e) => e.preventDefault()
  const fill = (e) => {
    if (!e.clipboardData) return
    e.clipboardData.setData('text/plain', value)
    e.preventDefault()
    e.stopImmediatePropagation()
    written = true
  }
  window.addEventListener('beforecopy', enable, true)
  window.addEventListener('copy', fill, true)
  let ok = false
  try {
    ok = document.execCommand('copy') === true
  } catch (_) {
    ok = false
  } finally {
    window.removeEventListener('beforecopy', enable, true)
    window.removeEventListener('copy', fill, true)
  }
  return ok && written
}

// ---- opening link targets ----------------------------------------------------------

function trustKey(path) {
  return String(path).replace(/\\/g, '/').trim()
}

function markTrustedLocalPath(path) {
  if (path) trustedLocalPaths.add(trustKey(path))
}

// A local file path of this machine, from a path or a file:// address;
// {foreign: true} for drive and network paths, which Linux cannot open;
// null for anything else.
function localTargetPath(target) {
  let p = target
  if (/^file:\/\//i.test(p)) {
    p = p.slice(7)
    try {
      p = decodeURIComponent(p)
    } catch (_) { /* kept as written */ }
    p = p.replace(/^localhost(?=\/)/i, '').replace(/^\/(?=[A-Za-z]:[\\/])/, '')
  }
  if (/^[A-Za-z]:[\\/]/.test(p) || p.startsWith('\\\\')) return { foreign: true }
  if (p.startsWith('/')) return { path: p }
  return null
}

// The refused name when the file's ending is a program's or a script's. A
// stream suffix, trailing blanks and dots could hide the ending from
// Windows, and ":" is part of a Linux name: both readings are checked.
function dangerousFileName(path) {
  const name = path.slice(path.lastIndexOf('/') + 1)
  const colon = name.indexOf(':')
  for (const candidate of colon < 0 ? [name] : [name.slice(0, colon), name]) {
    const cleaned = candidate.replace(/[\s.]+$/, '')
    const dot = cleaned.lastIndexOf('.')
    if (dot >= 0 && LOCAL_DANGEROUS_EXTS.has(cleaned.slice(dot + 1).toLowerCase())) return cleaned
  }
  return null
}

// Opens a link or attachment target: web addresses in the system browser,
// local files with their default application after a confirmation (unless
// pasted or picked in this run); programs, scripts and unsafe schemes never.
async function openTarget(target) {
  const t = String(target == null ? '' : target).trim()
  if (!t || t.startsWith('#')) return
  const shown = t.slice(0, 60)
  const web = /^(https?):(\/\/[\s\S]*)$/i.exec(t)
  if (web) {
    // the host takes lower-case schemes only
    ipcPost('external:' + web[1].toLowerCase() + ':' + web[2])
    return
  }
  if (UNSAFE_LINK_SCHEME_RE.test(t)) {
    showToast('已忽略不安全的链接：' + shown, 3600)
    return
  }
  const local = localTargetPath(t)
  if (!local || local.foreign) {
    // mail addresses too: no mail program is handed anything
    showToast('无法打开该链接：' + shown, 3600)
    return
  }
  const refused = dangerousFileName(local.path)
  if (refused) {
    showToast('出于安全考虑，不打开可执行文件或脚本：' + refused, 4200)
    return
  }
  if (!trustedLocalPaths.has(trustKey(local.path))) {
    const ok = await appConfirm({
      title: '打开本地文件？',
      message: '这个链接指向本机文件，将由系统默认程序打开。确认要打开吗？',
      detail: local.path,
      okText: '打开',
      danger: true,
    })
    if (!ok) return
  }
  ipcPost('openfile:' + local.path)
}
