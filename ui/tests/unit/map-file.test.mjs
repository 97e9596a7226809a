// Outline formats and text helpers of the map module for texts without
// markup or character references (those need the browser's parser and are
// covered in Chromium), run as the page runs them: classic scripts in one
// context.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { loadModules } from './page-context.mjs'

// The editors module holds the FreeMind marker mapping; its dialogs get
// inert elements here.
function loadPage() {
  const inert = () => ({ addEventListener() {}, hidden: true, classList: { toggle() {} } })
  const { run } = loadModules(['02-theme.js', '04-map-file.js', '08-editors.js'], {
    $: inert,
    els: new Proxy({}, { get: inert }),
    addEventListener() {},
  })
  return { run }
}

const { run } = loadPage()
const call = (fn, ...args) => run(`${fn}(...${JSON.stringify(args)})`)
const node = (text, children = [], extra = {}) => ({ data: { text, ...extra }, children })

test('text helpers', () => {
  assert.equal(call('escapeHtml', `a&b<c>"d"'e'`), 'a&amp;b&lt;c&gt;&quot;d&quot;&#39;e&#39;')
  const rich = [
    ['one', '<p>one</p>'],
    ['a\r\nb\rc\n\nd', '<p>a</p><p>b</p><p>c</p><p><br></p><p>d</p>'],
    ['<x>', '<p>&lt;x&gt;</p>'],
  ]
  for (const [input, want] of rich) assert.equal(call('linesToRichText', input), want)
  const single = [
    ['a\r\n\r\nb', 'a b'],
    ['a\n\n\nb\rc', 'a b c'],
    ['plain', 'plain'],
  ]
  for (const [input, want] of single) assert.equal(call('singleLine', input), want)
  assert.equal(call('utf8ToBase64', '中心主题 ✓'), Buffer.from('中心主题 ✓').toString('base64'))
  assert.equal(call('htmlToPlainText', 'no markup at all'), 'no markup at all')
  assert.equal(call('htmlToPlainText', ''), '')
  assert.equal(call('countNodes', node('r', [node('a', [node('b')]), node('c')])), 4)
})

test('Markdown export of a deep tree', () => {
  let tree = node('L9')
  for (let d = 8; d >= 1; d--) tree = node(`L${d}`, [tree])
  assert.equal(
    call('buildMarkdown', tree),
    [
      '# L1',
      '## L2',
      '### L3',
      '#### L4',
      '##### L5',
      '###### L6',
      '   * L7',
      '      * L8',
      '         * L9',
      '',
    ].join('\n'),
  )
})

test('Markdown export: links, summaries, line breaks', () => {
  const tree = node('Root', [
    node('Linked', [], { hyperlink: 'https://example.org/x' }),
    node('Summed', [], { generalization: [{ text: 'first' }, { text: '' }, { text: 'second' }] }),
    node('One summary', [], { generalization: { text: 'only' } }),
    node('two\nlines'),
  ])
  assert.equal(
    call('buildMarkdown', tree),
    '# Root\n## [Linked](https://example.org/x)\n## Summed [first] [second]\n## One summary [only]\n## two lines\n',
  )
})

test('text outline export', () => {
  const tree = node('Root', [node('A', [node('A1\nmore')]), node('B')])
  assert.equal(call('buildTxtOutline', tree), 'Root\n\tA\n\t\tA1 more\n\tB\n')
})

test('OPML export keeps line breaks as references', () => {
  const tree = node('Title "q"', [node('two\nlines'), node('parent', [node('leaf')])])
  assert.equal(
    call('buildOpml', tree),
    [
      '<?xml version="1.0" encoding="UTF-8"?>',
      '<opml version="2.0">',
      '  <head>',
      '    <title>Title &quot;q&quot;</title>',
      '  </head>',
      '  <body>',
      '    <outline text="Title &quot;q&quot;">',
      '      <outline text="two&#10;lines"/>',
      '      <outline text="parent">',
      '        <outline text="leaf"/>',
      '      </outline>',
      '    </outline>',
      '  </body>',
      '</opml>',
      '',
    ].join('\n'),
  )
})

test('FreeMind export', () => {
  const tree = node('Root', [
    node('folded "x"', [node('kid')], { expand: false, hyperlink: 'https://example.org/?a=1' }),
    node('marked', [], { icon: ['priority_3', 'face_smile', 'priority_10'], note: 'line one\nline two' }),
    node('bare'),
  ])
  assert.equal(
    call('buildFreemind', tree),
    [
      '<?xml version="1.0" encoding="UTF-8"?>',
      '<map version="1.0.1">',
      '  <node TEXT="Root">',
      '    <node TEXT="folded &quot;x&quot;" FOLDED="true" LINK="https://example.org/?a=1">',
      '      <node TEXT="kid"/>',
      '    </node>',
      '    <node TEXT="marked">',
      '      <icon BUILTIN="full-3"/>',
      '      <richcontent TYPE="NOTE"><html><head></head><body><p>line one</p><p>line two</p></body></html></richcontent>',
      '    </node>',
      '    <node TEXT="bare"/>',
      '  </node>',
      '</map>',
      '',
    ].join('\n'),
  )
})

test('file name from a path', () => {
  const cases = [
    ['/home/u/maps/plan.smm', 'plan.smm'],
    ['C:\\maps\\plan.md', 'plan.md'],
    ['relative/dir\\mixed.txt', 'mixed.txt'],
  ]
  for (const [p, name] of cases) {
    run(`setFile(${JSON.stringify(p)})`)
    assert.equal(run('state.file.name'), name)
    assert.equal(run('state.file.path'), p)
  }
  run('setFile("")')
  assert.equal(run('state.file'), null)
})
