// The document readers under seeded mutation: FreeMind XML, XMind archives
// (both sheet formats), .smm JSON, Markdown and text outlines. Every mutated
// fixture goes through the open flow and ends in a map that renders and saves,
// or in one of the open flow's "打开失败：" messages with the open document
// kept; nothing throws past the flow. A case that fails names its seed;
// FUZZ_SEED (the first seed) and FUZZ_CASES (cases per format) run others.
import { test, before } from 'node:test'
import assert from 'node:assert/strict'
import { sharedEditor } from './harness.mjs'
import { openWatched } from './open-watch.mjs'
import { mulberry32 } from '../seeded-random.mjs'
import { zipArchive } from './zip-archive.mjs'

const CASES_PER_FORMAT = Number(process.env.FUZZ_CASES || 30)
const FIRST_SEED = Number(process.env.FUZZ_SEED || 1)
// Only a hang takes this long
const HANG_MS = 20000

// What the open flow may answer a broken file with
const DOCUMENTED = [
  '文件格式错误：不是有效的 FreeMind XML',
  '文件格式错误：未找到 <map> 根元素',
  '文件格式错误：FreeMind 文件没有节点',
  '文件格式错误：不是有效的 JSON',
  '文件格式错误：未找到思维导图数据',
  '文件格式错误：.xmind 解析失败（文件可能已损坏，或不是有效的 XMind 文件）',
  '文件过大：.xmind 解压后超过 256 MiB',
  '导图层级过深（超过 256 层）',
  '导图过大（超过 100000 个节点）',
  '导图文字过多（超过 800 万字）',
].map((m) => '打开失败：' + m)
// and a field the engine cannot take, named
const DOCUMENTED_FIELD = /^打开失败：文件格式错误：(节点|导图)数据无效（[a-zA-Z]+）$/
const documented = (toast) => DOCUMENTED.includes(toast) || DOCUMENTED_FIELD.test(toast)

const editor = sharedEditor({ settle: 1500 })
let page
before(async () => {
  ;({ page } = await editor.ready)
  page.on('crash', () => assert.fail('the page crashed'))
})

// ---- fixtures ---------------------------------------------------------------

const FREEMIND = `<?xml version="1.0" encoding="UTF-8"?>
<map version="1.0.1">
<node TEXT="根 &amp; root" LINK="https://example.org/?a=1&amp;b=2">
  <node TEXT="folded" FOLDED="true"><icon BUILTIN="full-2"/><icon BUILTIN="idea"/>
    <node TEXT="two&#10;lines"/>
  </node>
  <node TEXT=" ">
    <richcontent TYPE="NODE"><html><head/><body><p>rich <b>one</b></p><p>two</p></body></html></richcontent>
    <richcontent TYPE="NOTE"><html><head/><body><p>note &lt;x&gt;</p></body></html></richcontent>
  </node>
  <node TEXT="link inside" LINK="#ID_1"><cloud/><arrowlink DESTINATION="ID_1"/></node>
</node>
</map>
`

const SMM_FULL = {
  layout: 'mindMap',
  root: {
    smmVersion: '0.14.0-fix.3',
    data: { text: '<p>中心 <strong>主题</strong></p>', richText: true, expand: true, uid: 'r' },
    children: [
      {
        data: { text: '链接', hyperlink: 'https://example.org', hyperlinkTitle: 't', note: '备注 &lt;', icon: ['priority_1', 'face_smile'], tag: ['标签'], uid: 'a' },
        children: [{ data: { text: 'leaf', generalization: [{ text: '概要' }], uid: 'b' }, children: [] }],
      },
      {
        data: { text: 'frame', outerFrame: { groupId: 'g', text: '外框' }, associativeLineTargets: ['a'], fontSize: 20, color: '#c00', uid: 'c' },
        children: [],
      },
    ],
  },
  theme: { template: 'default', config: { lineWidth: 2 } },
  view: { transform: { scaleX: 1, scaleY: 1, translateX: 0, translateY: 0 }, state: { scale: 1, x: 0, y: 0, sx: 0, sy: 0 } },
}

const SMM_BARE = { data: { text: 'bare tree' }, children: [{ data: { text: 'c', expand: false }, children: [{ data: { text: 'd' }, children: [] }] }] }

const MARKDOWN = [
  '\ufeffPreamble line',
  '# Title ##',
  'body *text* with [a link](x.md)',
  '```js',
  '# not a heading',
  '```',
  '## [Linked](https://example.org "t")',
  '### Deep',
  '> quote',
  '- item',
  '## Second',
  '',
].join('\r\n')

const OUTLINE = ['root', '\tchild one', '\t\tgrand & <child>', '\tchild two', '    spaced', '', 'another top'].join('\n')

const XMIND_SHEET = [
  {
    id: 's',
    class: 'sheet',
    title: 'sheet',
    rootTopic: {
      id: 'r',
      class: 'topic',
      title: '中心主题',
      notes: { plain: { content: 'note' } },
      href: 'https://example.org',
      labels: ['l'],
      children: {
        attached: [
          { id: 'a', title: 'A', children: { attached: [{ id: 'a1', title: 'A1' }, { id: 'a2', title: 'A2' }] } },
          { id: 'b', title: 'B' },
        ],
      },
      summaries: [{ id: 'su', range: '(0,1)', topicId: 'st' }],
    },
  },
]
XMIND_SHEET[0].rootTopic.children.summary = [{ id: 'st', title: '概要' }]

const XMIND8 = `<?xml version="1.0" encoding="UTF-8" standalone="no"?>
<xmap-content xmlns="urn:xmind:xmap:xmlns:content:2.0" xmlns:xlink="http://www.w3.org/1999/xlink" version="2.0">
<sheet id="s"><topic id="r"><title>中心主题</title>
<children><topics type="attached">
<topic id="a" xlink:href="https://example.org"><title>A</title><notes><plain><content>n</content></plain></notes></topic>
<topic id="b"><title>B</title><labels><label>l</label></labels></topic>
</topics></children></topic><title>sheet</title></sheet></xmap-content>`

// ---- mutations ----------------------------------------------------------------

const SYNTAX = ['<', '>', '&', '"', "'", '#', '[', ']', '(', ')', '{', '}', ':', ',', '\n', '\r', '\t', ' ', '\\', '/', '=', '-', '*', '`', '~', '\u0000', '\ufeff', '\u2028', '中', '😀', '&#10;', '&amp;', ']]>', '<!--', '<node>', '</node>', '"text"', 'null', '[]', '{}', '1e999']

function randomInt(rand, n) {
  return Math.floor(rand() * n)
}

// Edits of a text at random places: cuts, copies, inserts of syntax pieces,
// swaps, truncation and a slice repeated many times (deep nesting, long runs)
function mutateText(text, rand) {
  let s = text
  const edits = rand() < 0.6 ? 1 : 2 + randomInt(rand, 3)
  for (let e = 0; e < edits; e++) {
    const at = randomInt(rand, s.length + 1)
    const len = randomInt(rand, Math.min(40, s.length - at) + 1)
    switch (randomInt(rand, 7)) {
      case 0:
        s = s.slice(0, at) + s.slice(at + len)
        break
      case 1:
        s = s.slice(0, at) + s.slice(at, at + len) + s.slice(at)
        break
      case 2:
        s = s.slice(0, at) + SYNTAX[randomInt(rand, SYNTAX.length)] + s.slice(at)
        break
      case 3: {
        const other = randomInt(rand, s.length + 1)
        const [a, b] = at < other ? [at, other] : [other, at]
        s = s.slice(0, a) + s.slice(b, b + len) + s.slice(a + len, b) + s.slice(a, a + len) + s.slice(b + len)
        break
      }
      case 4:
        s = s.slice(0, at)
        break
      case 5:
        s = s.slice(0, at) + s.slice(at, at + Math.max(1, len)).repeat(2 + randomInt(rand, 3000)) + s.slice(at + len)
        break
      default:
        s = s.slice(0, at) + String.fromCharCode(randomInt(rand, 0x3000)) + s.slice(at + 1)
    }
  }
  return s
}

const ODD_VALUES = [null, 0, -1, 1e308, '', 'x', '<b>x</b>', true, [], [null], {}, { text: 1 }, [{}], '__proto__']

// Structural edits of a JSON value: keys dropped or given odd values, arrays
// emptied or filled with odd items, subtrees copied into themselves along
// nest(node), the way the format nests its nodes
function mutateJson(value, rand, nest) {
  const copy = JSON.parse(JSON.stringify(value))
  const spots = []
  const walk = (v, depth) => {
    if (v && typeof v === 'object' && depth < 40) {
      spots.push(v)
      for (const k of Object.keys(v)) walk(v[k], depth + 1)
    }
  }
  walk(copy, 0)
  const edits = rand() < 0.6 ? 1 : 2 + randomInt(rand, 3)
  for (let e = 0; e < edits; e++) {
    const spot = spots[randomInt(rand, spots.length)]
    const keys = Object.keys(spot)
    const key = keys.length && rand() < 0.8 ? keys[randomInt(rand, keys.length)] : ['data', 'children', 'text', 'root', 'generalization', 'rootTopic', 'attached'][randomInt(rand, 7)]
    switch (randomInt(rand, 5)) {
      case 0:
        delete spot[key]
        break
      case 1:
        spot[key] = JSON.parse(JSON.stringify(ODD_VALUES[randomInt(rand, ODD_VALUES.length)]))
        break
      case 2: {
        // a subtree copied under itself, a few levels deep
        let node = JSON.parse(JSON.stringify(spot))
        for (let d = randomInt(rand, 300); d > 0; d--) node = { ...node, ...nest(node) }
        spot[key] = node
        break
      }
      case 3:
        if (Array.isArray(spot[key])) spot[key] = spot[key].concat(Array.from({ length: randomInt(rand, 5) }, () => spot[key][0]))
        else spot[key] = [spot[key]]
        break
      default:
        spot[key] = typeof spot[key] === 'string' ? mutateText(spot[key], rand) : String(spot[key])
    }
  }
  return JSON.stringify(copy)
}

// The values of a markup's attributes and the text between its tags mutated
// (a fifth of them), escaped again and kept to the characters XML allows, so
// that the markup stays well formed; the XML declaration is left alone
function mutateMarkupValues(markup, rand) {
  const clean = (v) =>
    v
      .replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f\ufffe\uffff]/g, '')
      .replace(/&/g, '&amp;')
      .replace(/</g, '&lt;')
      .replace(/"/g, '&quot;')
  const head = markup.startsWith('<?xml') ? markup.slice(0, markup.indexOf('?>') + 2) : ''
  const body = markup.slice(head.length).replace(/"([^"]*)"|>([^<]+)</g, (whole, attr, text) => {
    if (rand() >= 0.2) return whole
    if (attr !== undefined) return '"' + clean(mutateText(attr, rand)) + '"'
    return '>' + clean(mutateText(text, rand)) + '<'
  })
  return head + body
}

// Bytes of an archive changed in place, cut short or grown
function mutateBytes(bytes, rand) {
  const b = Buffer.from(bytes)
  const edits = 1 + randomInt(rand, 6)
  let out = b
  for (let e = 0; e < edits; e++) {
    const at = randomInt(rand, out.length)
    switch (randomInt(rand, 4)) {
      case 0:
        out[at] = randomInt(rand, 256)
        break
      case 1:
        out = out.subarray(0, at)
        break
      case 2:
        out = Buffer.concat([out.subarray(0, at), out.subarray(at, at + 64), out.subarray(at)])
        break
      default:
        // a size, count or offset field set to an extreme
        if (at + 4 <= out.length) out.writeUInt32LE([0, 0xffffffff, 0x7fffffff, 1][randomInt(rand, 4)], at)
    }
  }
  return out
}

const SMM_NEST = (node) => ({ children: [node] })
const XMIND_NEST = (node) => ({ children: { attached: [node] } })

const xmindArchive = (contentJson) => zipArchive([{ name: 'content.json', parts: [contentJson] }, { name: 'metadata.json', parts: ['{}'] }])

// One mutated document of each format, for a seed
const FORMATS = {
  mm: (rand) => ({ kind: 'text', name: 'fuzz.mm', content: rand() < 0.6 ? mutateMarkupValues(FREEMIND, rand) : mutateText(FREEMIND, rand) }),
  smm: (rand) => ({
    kind: 'text',
    name: 'fuzz.smm',
    content: rand() < 0.75 ? mutateJson(rand() < 0.7 ? SMM_FULL : SMM_BARE, rand, SMM_NEST) : mutateText(JSON.stringify(SMM_FULL, null, 2), rand),
  }),
  md: (rand) => ({ kind: 'text', name: 'fuzz.md', content: mutateText(MARKDOWN, rand) }),
  txt: (rand) => ({ kind: 'text', name: 'fuzz.txt', content: mutateText(OUTLINE, rand) }),
  xmind: (rand) => {
    const pick = rand()
    let bytes
    if (pick < 0.15) bytes = mutateBytes(xmindArchive(JSON.stringify(XMIND_SHEET)), rand)
    else if (pick < 0.65) bytes = xmindArchive(mutateJson(XMIND_SHEET, rand, XMIND_NEST))
    else if (pick < 0.85) bytes = zipArchive([{ name: 'content.xml', parts: [rand() < 0.7 ? mutateMarkupValues(XMIND8, rand) : mutateText(XMIND8, rand)] }])
    else bytes = xmindArchive(mutateText(JSON.stringify(XMIND_SHEET), rand))
    return { kind: 'binary', name: 'fuzz.xmind', contentBase64: bytes.toString('base64') }
  },
}

// ---- the open flow, watched ---------------------------------------------------

// Opens a document answer as the open flow does
const openAnswer = (res) => openWatched(page, { answer: { path: '/fuzz/' + res.name, ...res } }, HANG_MS)

// A document the page opens first, so that every case starts from a map
const KEEPER = { kind: 'text', name: 'keeper.smm', content: JSON.stringify(SMM_BARE) }

for (const [format, make] of Object.entries(FORMATS)) {
  test(`mutated ${format} documents open as maps or are refused with the open flow's messages`, async () => {
    const seen = new Map()
    assert.equal((await openAnswer(KEEPER)).end, 'opened')
    for (let seed = FIRST_SEED; seed < FIRST_SEED + CASES_PER_FORMAT; seed++) {
      const rand = mulberry32(seed * 7919 + format.length)
      const res = make(rand)
      const got = await openAnswer(res)
      const label = `${format} seed ${seed}: ${JSON.stringify(got).slice(0, 600)}`
      assert.deepEqual(got.problems, [], label)
      if (got.end === 'refused') {
        assert.ok(documented(got.toast), label)
        assert.equal(got.kept, true, label)
      } else {
        assert.equal(got.end, 'opened', label)
      }
      const key = got.end === 'refused' ? got.toast : got.end
      seen.set(key, (seen.get(key) || 0) + 1)
    }
    // the mutations reach both ends (Markdown and text outlines read any text)
    if (CASES_PER_FORMAT < 30) return
    if (format !== 'md' && format !== 'txt') assert.ok([...seen.keys()].some((k) => k !== 'opened'), JSON.stringify([...seen]))
    assert.ok(seen.has('opened'), JSON.stringify([...seen]))
  })
}
