// Markdown and text files written back into their own source: unedited files
// come back byte for byte, edits change only what they touch
// (04-map-file/roundtrip.js). The map module runs as the page runs it, its
// parts joined: a classic script in one shared context.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { loadModules } from './page-context.mjs'
import { mulberry32 } from '../seeded-random.mjs'
import vm from 'node:vm'

// The little of a textarea that decoding escaped node text needs
function decodeRefs(s) {
  const named = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" }
  return s.replace(/&(#x[0-9a-f]+|#[0-9]+|[a-z]+);/gi, (m, ref) => {
    if (ref[0] !== '#') return named[ref.toLowerCase()] ?? m
    return String.fromCodePoint(ref[1] === 'x' || ref[1] === 'X' ? parseInt(ref.slice(2), 16) : parseInt(ref.slice(1), 10))
  })
}

function loadPage() {
  const { run, ctx } = loadModules(['02-theme.js', '04-map-file.js'], {
    document: {
      body: { classList: { toggle() {} }, style: { setProperty() {} } },
      implementation: {
        createHTMLDocument: () => ({
          createElement: () => {
            let value = ''
            return {
              set innerHTML(v) {
                value = decodeRefs(String(v))
              },
              get value() {
                return value
              },
            }
          },
        }),
      },
    },
  })
  // the open flow's blank tree, which the readers use for a virtual root
  run(
    `if (typeof blankDocData !== 'function') {
      globalThis.blankDocData = function (name) {
        const stem = String(name || '').replace(/\\.[^.]*$/, '').trim()
        return { data: { text: stem || '中心主题' }, children: [] }
      }
    }`,
  )
  return { run, ctx }
}

const { run, ctx: pageContext } = loadPage()
// Values cross the context as JSON, as the source structures do in a snapshot
const call = (fn, ...args) => JSON.parse(run(`JSON.stringify(${fn}(...${JSON.stringify(args)}))`) ?? 'null')
const esc = (s) => call('escapeHtml', s)

const md = (content, name = 'notes.md') => call('parseMarkdown', content, name)
const mdBuild = (root, mdDoc) => call('buildMarkdownSource', root, mdDoc)
const txt = (content, name = 'list.txt') => call('parseTxtOutline', content, name)
const txtBuild = (root, txtDoc) => call('buildTxtSource', root, txtDoc)
const signature = (tree) => call('txtTreeSignature', tree)

function findNode(tree, plain) {
  const want = esc(plain)
  const stack = [tree]
  while (stack.length) {
    const n = stack.pop()
    if (n.data.text === want) return n
    stack.push(...n.children)
  }
  throw new Error('no node ' + plain)
}

function parentOf(tree, child) {
  const stack = [tree]
  while (stack.length) {
    const n = stack.pop()
    if (n.children.includes(child)) return n
    stack.push(...n.children)
  }
  return null
}

function detach(tree, plain) {
  const node = findNode(tree, plain)
  const parent = parentOf(tree, node)
  parent.children.splice(parent.children.indexOf(node), 1)
  return node
}

const rename = (tree, from, to) => {
  findNode(tree, from).data.text = esc(to)
}
const added = (plain, extra = {}) => ({ data: { text: esc(plain), richText: true, ...extra }, children: [] })

test('source lines, indentation width and the indentation rule', () => {
  const lines = [
    ['', []],
    ['a', [['a', '']]],
    ['a\n', [['a', '\n']]],
    ['a\r\nb\rc\n\nd', [['a', '\r\n'], ['b', '\r'], ['c', '\n'], ['', '\n'], ['d', '']]],
    ['\r\r\n', [['', '\r'], ['', '\r\n']]],
    ['\n\r', [['', '\n'], ['', '\r']]],
  ]
  for (const [input, want] of lines) {
    assert.deepEqual(
      call('splitSourceLines', input),
      want.map(([text, eol]) => ({ text, eol })),
      JSON.stringify(input),
    )
  }
  const widths = [
    ['', 0],
    ['   ', 3],
    ['\t', 4],
    ['  \t', 4],
    ['    \t', 8],
    ['\t  ', 6],
    [' \t \t', 8],
  ]
  for (const [prefix, want] of widths) assert.equal(call('indentWidthOf', prefix), want, JSON.stringify(prefix))

  const shape = (items) => {
    const tops = run(`JSON.stringify(indentedItemsToTree(${JSON.stringify(items)}, (text) => ({ text, children: [] })))`)
    const out = []
    const walk = (n, d) => {
      out.push('.'.repeat(d) + n.text)
      n.children.forEach((c) => walk(c, d + 1))
    }
    JSON.parse(tops).forEach((n) => walk(n, 0))
    return out.join(' ')
  }
  const trees = [
    [[[0, 'a'], [2, 'b'], [4, 'c'], [2, 'd'], [0, 'e']], 'a .b ..c .d e'],
    // no fixed unit: uneven steps still nest by increase alone
    [[[0, 'a'], [3, 'b'], [1, 'c'], [8, 'd']], 'a .b .c ..d'],
    [[[4, 'a'], [0, 'b'], [4, 'c']], 'a b .c'],
    [[[2, 'a'], [2, 'b']], 'a b'],
  ]
  for (const [items, want] of trees) assert.equal(shape(items.map(([width, text]) => ({ width, text }))), want)
})

// Real-world shapes; each must come back byte for byte
const MD_SHAPES = {
  empty: '',
  'only prose': 'Just a paragraph.\nAnother line.\n',
  'prose without final line ending': 'one\ntwo',
  'single heading': '# Title\n',
  'heading without final line ending': '# Title\n\nBody text',
  'last line is a heading without ending': '# A\n## B',
  'CR LF endings': '# Title\r\n\r\nIntro.\r\n\r\n## Part\r\ntext\r\n',
  'CR endings': '# Title\rbody\r## Sub\r',
  'mixed endings': '# A\r\nx\n## B\ry\r\n',
  'byte-order mark': '\ufeff# Title\nBody\n',
  'byte-order mark before prose': '\ufeffprose only',
  'closing hash runs': '# Title #\n## Sub ###   \n### Three#\n#### Spaced ##  \n',
  'several spaces after hashes': '#    Wide\n##\t\tTabbed\n### \t Mixed\n',
  'trailing blanks': '# Title   \n## Sub\t\n',
  'empty headings': '#\n##   \n### ###\n# #\n',
  'indented headings': ' # One\n  ## Two\n   ### Three\n    # code, not a heading\n\t# tab\n',
  'not headings': '#hashtag\n####### seven\n#5 item\n',
  'code fence with headings inside': '# Doc\n\n```md\n# not a heading\n## nor this\n```\n\n## Real\n',
  'tilde fence and shorter closer': '# Doc\n~~~~\n# inside\n~~~\n# still inside\n~~~~~\n# Out\n',
  'backtick fence not closed by tildes': '# A\n```\n~~~\n# inside\n```\n# B\n',
  'unclosed fence runs to the end': '# A\n```\n# inside\n## inside too\n',
  'indented fence': '# A\n   ```\n# inside\n   ```\n# B\n',
  'preamble and front matter': '---\ntitle: x\n---\n\nIntro\n\n# First\n',
  'skipped levels': '# Top\n### Deep\n##### Deeper\n## Back\n',
  'level six and beyond': '###### Six\n####### Seven is text\n',
  'details interleaved with sub-headings': '# A\na1\n## B\nb1\nb2\n## C\n\nc1\n# D\n',
  'one-link headings': '# [Home](https://example.org "Home page")\n## [Spaced](<a b.md>)\n## [Plain](x.md)\n',
  'mixed links stay text': '# See [a](x) and [b](y)\n## **bold** `code`\n',
  'several top-level headings': '# One\n# Two\n# Three\n',
  'lists and quotes': '# T\n- a\n  - b\n> quote\n> # quoted heading marker\n1. one\n',
  'tabs and spaces mixed': '# T\n\t- tab\n  \t- mixed\n    - four\n',
  'blank lines everywhere': '\n\n# A\n\n\n## B\n\n\n',
  'unicode text': '# 中心主题\n## Ünïcødé ✓\n内容\n',
  'html and entities': '# A &amp; B <b>x</b>\n<div>#</div>\n',
  'line separator inside a heading': '# a\u2028b\n## c\n',
}

test('Markdown shapes come back byte for byte', () => {
  for (const [name, input] of Object.entries(MD_SHAPES)) {
    const { root, mdDoc } = md(input)
    assert.equal(mdBuild(root, mdDoc), input, name)
  }
})

test('Markdown headings are recognised by their exact rule', () => {
  const cases = [
    ['code fence with headings inside', 'Doc\n\tReal'],
    ['tilde fence and shorter closer', 'notes\n\tDoc\n\tOut'],
    ['backtick fence not closed by tildes', 'notes\n\tA\n\tB'],
    // a tab counts as one of the three leading whitespace characters
    ['indented headings', 'notes\n\tOne\n\t\tTwo\n\t\t\tThree\n\ttab'],
    ['not headings', 'notes'],
    ['closing hash runs', 'Title\n\tSub\n\t\tThree#\n\t\t\tSpaced'],
    ['skipped levels', 'Top\n\tDeep\n\t\tDeeper\n\tBack'],
    ['empty headings', 'notes\n\t\n\t\t\n\t\t\t\n\t'],
    ['one-link headings', 'Home\n\tSpaced\n\tPlain'],
    ['mixed links stay text', 'See [a](x) and [b](y)\n\t**bold** `code`'],
    ['html and entities', 'A &amp; B <b>x</b>'],
    ['line separator inside a heading', 'a\u2028b\n\tc'],
  ]
  for (const [name, want] of cases) assert.equal(signature(md(MD_SHAPES[name]).root), want, name)

  const links = md(MD_SHAPES['one-link headings']).root
  assert.deepEqual(
    [links, ...links.children].map((n) => n.data.hyperlink),
    ['https://example.org', 'a b.md', 'x.md'],
  )
  const { root, mdDoc } = md('\ufeffintro\r\n# A ##\r\nbody\r\n## B\r\n')
  assert.equal(mdDoc.bom, '\ufeff')
  assert.equal(mdDoc.eol, '\r\n')
  assert.equal(mdDoc.preamble, 'intro\r\n')
  assert.equal(root.data.mdId, 0)
  assert.deepEqual(mdDoc.entries[0], {
    level: 1,
    lineNo: 2,
    rawLine: '# A ##',
    headingEol: '\r\n',
    originalText: 'A',
    parts: [{ text: 'body\r\n' }, { child: 1 }],
    parentId: null,
    headingPrefix: '# ',
    headingSuffix: ' ##',
    originalInline: 'A',
    originalHyperlink: '',
    linkLabel: null,
  })
  assert.equal(mdDoc.entries[1].parentId, 0)
})

// The patterns the heading reader used before it scanned blanks by hand:
// the same answers, but time quadratic in a run of blanks
const OLD_CLOSING = /[ \t]+#+[ \t]*$/
const OLD_ONE_LINK = /^\[([^\]]*)\]\([ \t]*(<[^<>\r\n]*>|[^\s()<>]*)(?:[ \t]+(?:"[^"]*"|'[^']*'|\([^()]*\)))?[ \t]*\)$/

function oldSplitHeading(text) {
  const m = /^([ \t]{0,3}#{1,6})([\s\S]*)$/.exec(text)
  if (!m || (m[2] !== '' && !/^[ \t]/.test(m[2]))) return null
  const after = m[2]
  const closing = OLD_CLOSING.exec(after)
  const body = closing ? after.slice(0, closing.index) : after
  const lead = /^[ \t]*/.exec(body)[0]
  const inline = body.slice(lead.length).replace(/[ \t]+$/, '')
  const trail = body.slice(lead.length + inline.length)
  return { level: m[1].replace(/^[ \t]*/, '').length, prefix: m[1] + lead, inline, suffix: trail + (closing ? closing[0] : '') }
}

test('heading and link reading answers as the patterns did, on seeded random lines', () => {
  const rand = mulberry32(20260)
  const alphabet = [' ', ' ', '\t', '#', '#', '[', ']', '(', ')', '<', '>', '"', "'", 'a', '中', '\n', '\r', '\u00a0']
  for (let i = 0; i < 40000; i++) {
    let s = ''
    for (let n = Math.floor(rand() * 14); n > 0; n--) s += alphabet[Math.floor(rand() * alphabet.length)]
    if (rand() < 0.5) s = '[' + s
    if (rand() < 0.3) s = s.replace(/^([\s\S])/, '$1](')
    const line = rand() < 0.6 ? ' '.repeat(Math.floor(rand() * 4)) + '#'.repeat(1 + Math.floor(rand() * 7)) + s : s
    const link = OLD_ONE_LINK.exec(s)
    assert.deepEqual(call('splitMdHeading', line), oldSplitHeading(line), JSON.stringify(line))
    assert.deepEqual(call('mdOneLink', s), link ? [link[1], link[2]] : null, JSON.stringify(s))
  }
})

// A generous bound that only a hang reaches (the patterns took hours here);
// the context's own timeout stops a reader that hangs
test('headings with a million blanks read at once', () => {
  const blanks = ' \t'.repeat(500000)
  const cases = [
    ['# 标题' + blanks + 'x', '标题' + blanks + 'x', undefined],
    ['## 结尾' + ' #'.repeat(500000) + ' x', '结尾' + ' #'.repeat(500000) + ' x', undefined],
    ['### 尾部' + blanks + '#' + blanks, '尾部', undefined],
    ['# [链接](' + blanks + 'x' + blanks + ')', '链接', 'x'],
    ['# [链接](u' + blanks + '"t' + blanks, '[链接](u' + blanks + '"t', undefined],
  ]
  for (const [line, shown, link] of cases) {
    const src = `JSON.stringify(parseMarkdown(${JSON.stringify(line + '\n')}, 'a.md'))`
    const { root } = JSON.parse(vm.runInContext(src, pageContext, { timeout: 30000 }))
    // compared without printing a million blanks
    assert.ok(root.data.text === esc(shown), `${JSON.stringify(line.slice(0, 12))}: ${JSON.stringify(root.data.text.slice(0, 12))}`)
    assert.equal(root.data.hyperlink, link)
  }
})

// Random documents built from the pieces real files are made of
function randomMarkdown(rand) {
  const pick = (xs) => xs[Math.floor(rand() * xs.length)]
  const words = ['alpha', 'beta', '中文', 'x & y', '<tag>', 'a#b', '`code`', '**bold**', 'C#', '']
  const heading = () =>
    pick(['', '', ' ', '   ', '\t']) +
    '#'.repeat(1 + Math.floor(rand() * 6)) +
    pick([' ', ' ', '  ', '\t', ' \t ']) +
    pick([...words, '[label](https://e.org/p "t")', '[sp](<a b>)', '[x](y) z']) +
    pick(['', '', ' #', ' ###  ', '   ', '#', ' \t#'])
  const other = () =>
    pick([
      '',
      '',
      '   ',
      'plain paragraph',
      '#hashtag',
      '####### seven',
      '    # indented code',
      '- item',
      '\t- tabbed item',
      '> quote',
      '#',
      '##  ',
    ])
  const lines = []
  const n = Math.floor(rand() * 40)
  for (let i = 0; i < n; i++) {
    const r = rand()
    if (r < 0.35) lines.push(heading())
    else if (r < 0.45) {
      const f = pick(['```', '````', '~~~', '~~~~~', '``` js'])
      lines.push(pick(['', ' ', '   ']) + f)
      for (let k = Math.floor(rand() * 4); k > 0; k--) lines.push(rand() < 0.5 ? heading() : other())
      if (rand() < 0.8) lines.push(pick([f, f[0].repeat(3), f[0] === '`' ? '~~~~' : '```', f + '`~']))
    } else lines.push(other())
  }
  const eols = rand() < 0.5 ? [pick(['\n', '\r\n', '\r'])] : ['\n', '\r\n', '\r']
  let out = rand() < 0.2 ? '\ufeff' : ''
  lines.forEach((l, i) => {
    out += l + (i === lines.length - 1 && rand() < 0.3 ? '' : pick(eols))
  })
  return out
}

test('random Markdown documents come back byte for byte; a rename touches one line', () => {
  for (let seed = 1; seed <= 400; seed++) {
    const rand = mulberry32(seed)
    const input = randomMarkdown(rand)
    const { root, mdDoc } = md(input)
    assert.equal(mdBuild(root, mdDoc), input, `seed ${seed}`)

    const ids = Object.keys(mdDoc.entries)
    if (!ids.length) continue
    const id = Number(ids[Math.floor(rand() * ids.length)])
    const stack = [root]
    let target = null
    while (stack.length && !target) {
      const n = stack.pop()
      if (n.data.mdId === id) target = n
      stack.push(...n.children)
    }
    target.data.text = esc('Renamed')
    const output = mdBuild(root, mdDoc)
    const before = call('splitSourceLines', input)
    const after = call('splitSourceLines', output)
    const lineNo = mdDoc.entries[id].lineNo
    assert.equal(after.length, before.length, `seed ${seed}`)
    after.forEach((l, i) => {
      if (i !== lineNo - 1) assert.deepEqual(l, before[i], `seed ${seed} line ${i + 1}`)
    })
    assert.equal(after[lineNo - 1].eol, before[lineNo - 1].eol, `seed ${seed}`)
    const again = md(output)
    assert.equal(signature(again.root), signature(root), `seed ${seed}`)
    assert.equal(again.mdDoc.entries[id].level, mdDoc.entries[id].level, `seed ${seed}`)
  }
})

test('Markdown edits change only what they touch', () => {
  const edits = [
    {
      name: 'rename keeps closing run, spacing and line ending',
      input: '# Doc\r\n##   Old ##\r\ntext\r\n## Other\r\n',
      edit: (t) => rename(t, 'Old', 'New'),
      want: '# Doc\r\n##   New ##\r\ntext\r\n## Other\r\n',
    },
    {
      name: 'one-link heading keeps target and title',
      input: '# Doc\n## [Old](<a b.md> "Title")\n',
      edit: (t) => rename(t, 'Old', 'New'),
      want: '# Doc\n## [New](<a b.md> "Title")\n',
    },
    {
      name: 'a changed link alone keeps the line',
      input: '# Doc\n## [Label](x.md)\n## Plain\n',
      edit: (t) => {
        findNode(t, 'Label').data.hyperlink = 'y.md'
        findNode(t, 'Plain').data.hyperlink = 'z.md'
      },
      want: '# Doc\n## [Label](x.md)\n## Plain\n',
    },
    {
      name: 'renamed one-link heading with a new target',
      input: '# Doc\n## [Old](old.md "T") ##\n',
      edit: (t) => {
        const n = findNode(t, 'Old')
        n.data.text = esc('New')
        n.data.hyperlink = 'new.md'
      },
      want: '# Doc\n## [New](new.md) ##\n',
    },
    {
      name: 'renamed heading with a new link',
      input: '# Doc\n## Plain\n',
      edit: (t) => {
        const n = findNode(t, 'Plain')
        n.data.text = esc('Linked')
        n.data.hyperlink = 'https://e.org'
      },
      want: '# Doc\n## [Linked](https://e.org)\n',
    },
    {
      name: 'an empty heading gets its space',
      input: '# Doc\n##\n',
      edit: (t) => {
        t.children[0].data.text = esc('Filled')
      },
      want: '# Doc\n## Filled\n',
    },
    {
      name: 'level 3 moved under a top-level heading becomes level 2 with its paragraphs',
      input: '# A\n## B\n### C\nc text\n\n#### D\n## E\n',
      edit: (t) => {
        const c = detach(t, 'C')
        t.children.push(c)
      },
      want: '# A\n## B\n## E\n## C\nc text\n\n#### D\n',
    },
    {
      name: 'an unmoved skipped level stays, a new sibling takes the next level',
      input: '# A\n### Deep\n',
      edit: (t) => t.children.push(added('New')),
      want: '# A\n### Deep\n## New\n',
    },
    {
      name: 'a child added under level 6 is level 6',
      input: '# A\n###### Six\nbody\n',
      edit: (t) => findNode(t, 'Six').children.push(added('Seven', { hyperlink: 'l.md' })),
      want: '# A\n###### Six\nbody\n###### [Seven](l.md)\n',
    },
    {
      name: 'deleting a heading removes its details and sub-headings',
      input: '# A\nintro\n## B\nb text\n### B1\n## C\nc text\n',
      edit: (t) => detach(t, 'B'),
      want: '# A\nintro\n## C\nc text\n',
    },
    {
      name: 'details keep their place before the children; a freed slot is skipped',
      input: '# A\nfirst\n## B\nb text\n## C\nafter\n',
      edit: (t) => detach(t, 'B'),
      want: '# A\nfirst\n## C\nafter\n',
    },
    {
      name: 'reordered children take the slots in order',
      input: '# A\n## B\nb\n## C\nc\n',
      edit: (t) => t.children.reverse(),
      want: '# A\n## C\nc\n## B\nb\n',
    },
    {
      name: 'a section without a final line ending gets one before a neighbour',
      input: '# A\n## B\nlast',
      edit: (t) => t.children.push(added('New')),
      want: '# A\n## B\nlast\n## New\n',
    },
    {
      name: 'added headings use the file line ending',
      input: '\ufeff# A\r\n',
      edit: (t) => t.children.push(added('B')),
      want: '\ufeff# A\r\n## B\r\n',
    },
    {
      name: 'renamed virtual root becomes a first heading after the preamble',
      input: 'intro\n# One\n# Two\n',
      edit: (t) => {
        t.data.text = 'Book'
      },
      want: 'intro\n# Book\n# One\n# Two\n',
    },
    {
      name: 'virtual root of prose only, renamed, after text without ending',
      input: 'just prose',
      edit: (t) => {
        t.data.text = 'Book'
      },
      want: 'just prose\n# Book\n',
    },
    {
      name: 'an empty file gets its headings',
      input: '',
      edit: (t) => t.children.push(added('A'), added('B')),
      want: '# A\n# B\n',
    },
    {
      name: 'a fenced block stays with the heading above it when that moves',
      input: '# A\n## B\n```\n# not\n```\n## C\n',
      edit: (t) => {
        const b = detach(t, 'B')
        findNode(t, 'C').children.push(b)
      },
      want: '# A\n## C\n### B\n```\n# not\n```\n',
    },
    {
      name: 'a copied heading does not copy the source',
      input: '# A\n## B\nb text\n',
      edit: (t) => t.children.push(JSON.parse(JSON.stringify(t.children[0]))),
      want: '# A\n## B\nb text\n## B\n',
    },
  ]
  for (const { name, input, edit, want } of edits) {
    const { root, mdDoc } = md(input, 'file.md')
    edit(root)
    assert.equal(mdBuild(root, mdDoc), want, name)
  }
  assert.equal(signature(md('# One\n# Two\n', 'My plan.v2.md').root), 'My plan.v2\n\tOne\n\tTwo')
})

test('writers refuse to run without their source structure', () => {
  const tree = added('x')
  assert.throws(() => run(`buildMarkdownSource(${JSON.stringify(tree)}, null)`), {
    message: 'Markdown 源结构缺失，请另存为 .smm',
  })
  assert.throws(() => run(`buildTxtSource(${JSON.stringify(tree)}, null)`), {
    message: 'TXT 缩进结构缺失，请另存为 .smm',
  })
})

const TXT_SHAPES = {
  empty: ['', 'list'],
  'one line': ['Root', 'Root'],
  'one line with ending': ['Root\n', 'Root'],
  'two-space outline': ['Root\n  A\n    A1\n  B\n', 'Root\n\tA\n\t\tA1\n\tB'],
  'tab outline, CR LF, BOM': ['\ufeffRoot\r\n\tA\r\n\t\tA1\r\n', 'Root\n\tA\n\t\tA1'],
  'mixed tabs and spaces': ['R\n\tA\n    B\n  \t  B1\n', 'R\n\tA\n\tB\n\t\tB1'],
  'blank lines and trailing blanks': ['\nR  \n\n   \n  A\t\n\n', 'R\n\tA'],
  'prose lines become a virtual root': ['First line.\nSecond line.\nThird', 'list\n\tFirst line.\n\tSecond line.\n\tThird'],
  'list markers stay': ['- a\n  - b\n* [x](y)\n', 'list\n\t- a\n\t\t- b\n\t* [x](y)'],
  'CR endings, first line indented': ['  a\r  b\r c\r', 'list\n\ta\n\tb\n\tc'],
  'entities and markup stay text': ['a &amp; <b>\n', 'a &amp; <b>'],
}

test('text outlines: shapes come back byte for byte and read as trees', () => {
  for (const [name, [input, sig]] of Object.entries(TXT_SHAPES)) {
    const { root, txtDoc } = txt(input)
    assert.equal(signature(root), sig, name)
    assert.equal(txtBuild(root, txtDoc), input, name)
    assert.equal(txtDoc.canonical, sig, name)
  }
  const units = [
    ['Root\n  A\n    A1\n', '  '],
    ['Root\n    A\n      A1\n', '    '],
    ['Root\n   A\n\tB\n', '\t'],
    ['Root', '\t'],
  ]
  for (const [input, indent] of units) assert.equal(txt(input).txtDoc.indent, indent, JSON.stringify(input))
})

test('text outline edits rewrite in the file unit', () => {
  const edits = [
    {
      name: 'two spaces stay two spaces',
      input: 'Root\n  A\n\n    A1\n  B\n',
      edit: (t) => rename(t, 'A1', 'A one'),
      want: 'Root\n  A\n    A one\n  B\n',
    },
    {
      name: 'tabs stay tabs, CR LF and BOM kept, no final ending stays so',
      input: '\ufeffRoot\r\n\tA\r\n\tB',
      edit: (t) => findNode(t, 'B').children.push(added('B1')),
      want: '\ufeffRoot\r\n\tA\r\n\tB\r\n\t\tB1',
    },
    {
      name: 'a one-line file is rewritten with tabs',
      input: 'Root\n',
      edit: (t) => t.children.push(added('Kid')),
      want: 'Root\n\tKid\n',
    },
    {
      name: 'an unchanged virtual root is not written',
      input: 'a\nb\n',
      edit: (t) => detach(t, 'a'),
      want: 'b\n',
    },
    {
      name: 'a renamed virtual root is written at depth 0',
      input: '  x\n  y\n',
      edit: (t) => {
        t.data.text = 'Top'
      },
      want: 'Top\n  x\n  y\n',
    },
    {
      name: 'a move changes the shape',
      input: 'R\n\tA\n\t\tA1\n\tB\n',
      edit: (t) => findNode(t, 'B').children.push(detach(t, 'A1')),
      want: 'R\n\tA\n\tB\n\t\tA1\n',
    },
    {
      name: 'hyperlinks and notes do not change the file',
      input: 'R\n   odd indent\n\n',
      edit: (t) => {
        t.children[0].data.hyperlink = 'https://e.org'
        t.children[0].data.note = 'n'
      },
      want: 'R\n   odd indent\n\n',
    },
    {
      name: 'a line break in a node stays on one line',
      input: 'R\n',
      edit: (t) => {
        t.data.text = esc('two\nlines')
      },
      want: 'two lines\n',
    },
    {
      name: 'an empty file gets its lines without a final ending',
      input: '',
      edit: (t) => t.children.push(added('A'), added('B')),
      want: 'A\nB',
    },
  ]
  for (const { name, input, edit, want } of edits) {
    const { root, txtDoc } = txt(input, 'list.txt')
    edit(root)
    assert.equal(txtBuild(root, txtDoc), want, name)
  }
})

test('random text outlines come back byte for byte and read back after an edit', () => {
  for (let seed = 1; seed <= 300; seed++) {
    const rand = mulberry32(seed * 7919)
    const pick = (xs) => xs[Math.floor(rand() * xs.length)]
    const eols = rand() < 0.5 ? [pick(['\n', '\r\n', '\r'])] : ['\n', '\r\n', '\r']
    let input = rand() < 0.2 ? '\ufeff' : ''
    const n = Math.floor(rand() * 25)
    for (let i = 0; i < n; i++) {
      const indent = Array.from({ length: Math.floor(rand() * 4) }, () => pick(['\t', ' ', '  ', '    '])).join('')
      const text = pick(['', '   ', 'item', '- marker', '中文', 'a &amp; b', 'x  y', '#', '<i>'])
      input += indent + text + (i === n - 1 && rand() < 0.4 ? '' : pick(eols))
    }
    const { root, txtDoc } = txt(input)
    assert.equal(txtBuild(root, txtDoc), input, `seed ${seed}`)

    const nodes = []
    const walk = (t) => {
      nodes.push(t)
      t.children.forEach(walk)
    }
    root.children.forEach(walk)
    if (!nodes.length) continue
    pick(nodes).data.text = esc('Edited')
    const again = txt(txtBuild(root, txtDoc))
    assert.equal(signature(again.root), signature(root), `seed ${seed}`)
  }
})
