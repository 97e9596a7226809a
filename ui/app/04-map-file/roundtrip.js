// Markdown and text outlines written back into their own source. A file that
// was only looked at must come back byte for byte, so reading keeps every line
// the map does not show, and writing rebuilds only what the tree changed.
//
// Part of 04-map-file.js: ui/build.mjs joins this file to it, so the page
// loads the two as one module (a boot error here names 04-map-file.js, at its
// line in the joined text).
//
// Provides: parseMarkdown, buildMarkdownSource, parseTxtOutline,
// buildTxtSource and their line helpers (splitSourceLines, indentWidthOf,
// indentedItemsToTree).
// Calls later: blankDocData (05).

const MD_FENCE_RE = /^[ \t]{0,3}(`{3,}|~{3,})/
// [\s\S]: a line may hold U+2028, which '.' does not match
const MD_HEADING_RE = /^([ \t]{0,3}#{1,6})([\s\S]*)$/

function splitSourceLines(body) {
  const s = String(body || '')
  const lines = []
  let start = 0
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i)
    if (c !== 10 && c !== 13) continue
    const eol = c === 13 && s.charCodeAt(i + 1) === 10 ? '\r\n' : s[i]
    lines.push({ text: s.slice(start, i), eol })
    i += eol.length - 1
    start = i + 1
  }
  if (start < s.length) lines.push({ text: s.slice(start), eol: '' })
  return lines
}

function indentWidthOf(prefix) {
  let width = 0
  for (const ch of String(prefix)) {
    if (ch === '\t') width = (Math.floor(width / 4) + 1) * 4
    else if (ch === ' ') width++
  }
  return width
}

// Depth comes from strictly increasing widths only, whatever the unit
function indentedItemsToTree(items, makeNode) {
  const pseudo = { width: -1, node: { children: [] } }
  const stack = [pseudo]
  for (const item of items) {
    while (stack.length > 1 && item.width <= stack[stack.length - 1].width) stack.pop()
    const node = makeNode(item.text)
    stack[stack.length - 1].node.children.push(node)
    stack.push({ width: item.width, node })
  }
  return pseudo.node.children
}

function splitSourceBom(content) {
  const s = String(content == null ? '' : content)
  return s.charCodeAt(0) === 0xfeff ? { bom: '\ufeff', body: s.slice(1) } : { bom: '', body: s }
}

function firstSourceEol(lines) {
  const hit = lines.find((l) => l.eol)
  return hit ? hit.eol : '\n'
}

function sourceTextNode(plain, extra) {
  return { data: { text: escapeHtml(plain), richText: true, ...extra }, children: [] }
}

function sourcePlainLine(node) {
  return singleLine(exportNodeText((node && node.data) || {}))
}

// Runs of blanks are scanned by hand below: a pattern that backtracks over
// them takes time quadratic in a line's length, minutes for a long one.
const isMdBlank = (ch) => ch === ' ' || ch === '\t'

function blanksBefore(s, end) {
  while (end > 0 && isMdBlank(s[end - 1])) end--
  return end
}

function blanksAfter(s, start) {
  while (start < s.length && isMdBlank(s[start])) start++
  return start
}

// Where the closing run of an ATX heading's content starts (blanks, hashes,
// blanks to the end), or -1
function mdClosingStart(after) {
  const end = blanksBefore(after, after.length)
  let hashes = end
  while (hashes > 0 && after[hashes - 1] === '#') hashes--
  if (hashes === end || hashes === 0 || !isMdBlank(after[hashes - 1])) return -1
  return blanksBefore(after, hashes)
}

// Whether a link title ("…", '…' or (…)) fills s from start to its end
function mdTitleFills(s, start) {
  const open = s[start]
  const close = { '"': '"', "'": "'", '(': ')' }[open]
  if (!close || s.length - start < 2 || s[s.length - 1] !== close) return false
  const inner = s.slice(start + 1, -1)
  return open === '(' ? !/[()]/.test(inner) : !inner.includes(open)
}

// One link as the whole content, [label](target "title"), the target in
// angle brackets or without blanks and parentheses: [label, target as
// written] or null
function mdOneLink(inline) {
  const close = inline.indexOf(']')
  if (inline[0] !== '[' || close < 0 || inline[close + 1] !== '(' || inline.length < close + 3) return null
  if (inline[inline.length - 1] !== ')') return null
  const inside = inline.slice(close + 2, -1)
  const start = blanksAfter(inside, 0)
  const core = inside.slice(start, Math.max(start, blanksBefore(inside, inside.length)))
  let target = ''
  if (core[0] === '<') {
    const end = core.indexOf('>')
    if (end < 0 || /[<\r\n]/.test(core.slice(1, end))) return null
    target = core.slice(0, end + 1)
  } else {
    target = /^[^\s()<>]*/.exec(core)[0]
  }
  const rest = core.slice(target.length)
  if (rest) {
    // a title follows blanks; with no target, the blanks before it count
    const at = blanksAfter(rest, 0)
    if (at === 0 && !(target === '' && start > 0)) return null
    if (!mdTitleFills(rest, at)) return null
  }
  return [inline.slice(1, close), target]
}

// An ATX heading split into prefix, content and suffix, or null
function splitMdHeading(text) {
  const m = MD_HEADING_RE.exec(text)
  if (!m || (m[2] !== '' && !isMdBlank(m[2][0]))) return null
  const after = m[2]
  const closingAt = mdClosingStart(after)
  const body = closingAt < 0 ? after : after.slice(0, closingAt)
  const lead = body.slice(0, blanksAfter(body, 0))
  const inline = body.slice(lead.length, Math.max(lead.length, blanksBefore(body, body.length)))
  const trail = body.slice(lead.length + inline.length)
  return {
    level: m[1].replace(/^[ \t]*/, '').length,
    prefix: m[1] + lead,
    inline,
    suffix: trail + (closingAt < 0 ? '' : after.slice(closingAt)),
  }
}

function parseMarkdown(content, name) {
  const { bom, body } = splitSourceBom(content)
  const lines = splitSourceLines(body)
  const entries = {}
  const tops = []
  const stack = [] // [{ id, node }]
  let preamble = ''
  let current = null
  let pending = ''
  let fence = null
  let nextId = 0
  const keep = (line) => {
    if (current) pending += line
    else preamble += line
  }
  lines.forEach((line, i) => {
    const full = line.text + line.eol
    if (fence) {
      const m = MD_FENCE_RE.exec(line.text)
      if (m && m[1][0] === fence.ch && m[1].length >= fence.count) fence = null
      keep(full)
      return
    }
    const open = MD_FENCE_RE.exec(line.text)
    if (open) {
      fence = { ch: open[1][0], count: open[1].length }
      keep(full)
      return
    }
    const h = splitMdHeading(line.text)
    if (!h) {
      keep(full)
      return
    }
    if (current && pending) current.parts.push({ text: pending })
    pending = ''
    while (stack.length && entries[stack[stack.length - 1].id].level >= h.level) stack.pop()
    const parent = stack.length ? stack[stack.length - 1] : null
    const id = nextId++
    const link = mdOneLink(h.inline)
    const target = link ? link[1].replace(/^<([\s\S]*)>$/, '$1') : ''
    const shown = link ? link[0] : h.inline
    const node = sourceTextNode(shown, link ? { mdId: id, hyperlink: target } : { mdId: id })
    const entry = {
      level: h.level,
      lineNo: i + 1,
      rawLine: line.text,
      headingEol: line.eol,
      originalText: shown,
      parts: [],
      parentId: parent ? parent.id : null,
      headingPrefix: h.prefix,
      headingSuffix: h.suffix,
      originalInline: h.inline,
      originalHyperlink: target,
      linkLabel: link ? link[0] : null,
    }
    entries[id] = entry
    if (parent) {
      parent.node.children.push(node)
      entries[parent.id].parts.push({ child: id })
    } else {
      tops.push(node)
    }
    stack.push({ id, node })
    current = entry
  })
  if (current && pending) current.parts.push({ text: pending })
  let root = tops.length === 1 ? tops[0] : null
  if (!root) {
    root = blankDocData(name)
    root.children = tops
  }
  return {
    root,
    mdDoc: { eol: firstSourceEol(lines), bom, preamble, rootText: sourcePlainLine(root), entries },
  }
}

// The heading line of a node that came from the file, rebuilt only as far as
// its text or level changed
function mdHeadingLine(entry, node, text, level) {
  if (text === entry.originalText && level === entry.level) return entry.rawLine + entry.headingEol
  let line = entry.rawLine
  if (text !== entry.originalText) {
    const data = node.data || {}
    const link = data.hyperlink || entry.originalHyperlink || ''
    let content = text
    if (link && link === entry.originalHyperlink && entry.linkLabel !== null) {
      content = '[' + text + entry.originalInline.slice(1 + entry.linkLabel.length)
    } else if (link) {
      content = '[' + text + '](' + link + ')'
    }
    const prefix = /#+[ \t]+$/.test(entry.headingPrefix) ? entry.headingPrefix : entry.headingPrefix + ' '
    line = prefix + content + entry.headingSuffix
  }
  if (level !== entry.level) line = line.replace(/^([ \t]*)#+/, (_, ws) => ws + '#'.repeat(level))
  return line + entry.headingEol
}

function buildMarkdownSource(tree, mdDoc) {
  if (!mdDoc) throw new Error('Markdown 源结构缺失，请另存为 .smm')
  const entries = mdDoc.entries || {}
  const eol = mdDoc.eol || '\n'
  const used = new Set()
  const out = [mdDoc.bom || '']
  let endsOpen = false // the last chunk ends without a line ending
  // a section without a final line ending that gets a neighbour needs one
  const append = (chunk) => {
    if (!chunk) return
    if (endsOpen) out.push(eol)
    out.push(chunk)
    const last = chunk[chunk.length - 1]
    endsOpen = last !== '\n' && last !== '\r'
  }
  const writeNode = (node, parentKey, parentLevel) => {
    const data = node.data || {}
    const id = data.mdId
    // a copied node shares its mdId: only the first one owns the source
    const entry = id !== undefined && id !== null && !used.has(id) && entries[id] ? entries[id] : null
    if (entry) used.add(id)
    const level =
      entry && entry.parentId === parentKey ? entry.level : parentKey === null ? 1 : Math.min(6, parentLevel + 1)
    const text = sourcePlainLine(node)
    if (entry) {
      append(mdHeadingLine(entry, node, text, level))
    } else {
      const content = data.hyperlink ? '[' + text + '](' + data.hyperlink + ')' : text
      append('#'.repeat(level) + ' ' + content + eol)
    }
    const key = entry ? id : node
    const kids = node.children || []
    let next = 0
    for (const part of entry ? entry.parts : []) {
      if (part.child === undefined) append(part.text)
      else if (next < kids.length) writeNode(kids[next++], key, level)
    }
    while (next < kids.length) writeNode(kids[next++], key, level)
  }
  append(mdDoc.preamble)
  const root = tree || { data: {}, children: [] }
  const rootData = root.data || {}
  if (rootData.mdId === undefined || rootData.mdId === null) {
    const text = sourcePlainLine(root)
    if (text !== mdDoc.rootText) append('# ' + text + eol)
    for (const c of root.children || []) writeNode(c, null, 0)
  } else {
    writeNode(root, null, 0)
  }
  return out.join('')
}

// Depth-first without recursion: an outline file may nest thousands deep
function eachOutlineNode(tree, depth, fn) {
  const stack = [[tree, depth]]
  while (stack.length) {
    const [node, d] = stack.pop()
    fn(node, d)
    const kids = (node && node.children) || []
    for (let i = kids.length - 1; i >= 0; i--) stack.push([kids[i], d + 1])
  }
}

function txtTreeSignature(tree) {
  const lines = []
  eachOutlineNode(tree, 0, (node, depth) => lines.push('\t'.repeat(depth) + sourcePlainLine(node)))
  return lines.join('\n')
}

function parseTxtOutline(content, name) {
  const whole = String(content == null ? '' : content)
  const { bom, body } = splitSourceBom(whole)
  const lines = splitSourceLines(body)
  let usesTabs = false
  let shortest = Infinity
  const items = []
  for (const line of lines) {
    if (!line.text.trim()) continue
    const prefix = /^[ \t]*/.exec(line.text)[0]
    if (prefix.includes('\t')) usesTabs = true
    else if (prefix && prefix.length < shortest) shortest = prefix.length
    items.push({ width: indentWidthOf(prefix), text: line.text.slice(prefix.length).trim() })
  }
  const tops = indentedItemsToTree(items, (text) => sourceTextNode(text))
  const virtualRoot = tops.length !== 1
  let root = tops[0]
  if (virtualRoot) {
    root = blankDocData(name)
    root.children = tops
  }
  return {
    root,
    txtDoc: {
      bom,
      eol: firstSourceEol(lines),
      indent: usesTabs || shortest === Infinity ? '\t' : ' '.repeat(shortest),
      trailingEol: /[\r\n]$/.test(whole),
      virtualRoot,
      rootText: sourcePlainLine(root),
      raw: whole,
      canonical: txtTreeSignature(root),
    },
  }
}

function buildTxtSource(tree, txtDoc) {
  if (!txtDoc) throw new Error('TXT 缩进结构缺失，请另存为 .smm')
  if (txtTreeSignature(tree) === txtDoc.canonical) return txtDoc.raw
  const indent = txtDoc.indent || '\t'
  const lines = []
  const emit = (node, depth) => lines.push(indent.repeat(depth) + sourcePlainLine(node))
  if (txtDoc.virtualRoot && sourcePlainLine(tree) === txtDoc.rootText) {
    for (const c of tree.children || []) eachOutlineNode(c, 0, emit)
  } else {
    eachOutlineNode(tree, 0, emit)
  }
  const eol = txtDoc.eol || '\n'
  let out = lines.join(eol)
  if (lines.length && txtDoc.trailingEol) out += eol
  return (txtDoc.bom || '') + out
}
