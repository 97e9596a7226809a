// Documents built to break the page: archives that inflate to hundreds of
// megabytes (with honest and with lying headers), maps nested 100,000 levels
// deep in every format, a 64 MiB .smm of each shape, nodes whose fields have
// types the engine cannot take. Each either opens or is refused with a clear
// message, leaving the open document as it was; never a hung or crashed page. (Markdown headings that made the reader's patterns
// backtrack are read in map-file-roundtrip.test.mjs: Chromium's regular
// expressions fall back to a linear engine, WebKit's do not.)
import { test, before } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { sharedEditor } from './harness.mjs'
import { openWatched } from './open-watch.mjs'
import { zipArchive, xmindContentParts } from './zip-archive.mjs'

const editor = sharedEditor({ settle: 1500 })
let host
let page
before(async () => {
  ;({ host, page } = await editor.ready)
  page.on('crash', () => assert.fail('the page crashed'))
})

const MiB = 1024 * 1024
// Only a hang takes this long; an open that ends in time may still be slow
const HANG_MS = 60000

const TOO_LARGE = '打开失败：文件过大：.xmind 解压后超过 256 MiB'
const TOO_DEEP = '打开失败：导图层级过深（超过 256 层）'
const TOO_MANY = '打开失败：导图过大（超过 100000 个节点）'
const TOO_MUCH_TEXT = '打开失败：导图文字过多（超过 800 万字）'

function homeFile(name, content) {
  const file = path.join(host.home, 'docs', name)
  fs.mkdirSync(path.dirname(file), { recursive: true })
  fs.writeFileSync(file, content)
  return file
}

// Opens a file as the sidebar and recent files do
const openFile = (file) => openWatched(page, { path: file }, HANG_MS)

const keeper = () => homeFile('保留.smm', JSON.stringify({ data: { text: '保留的导图' }, children: [{ data: { text: '子' }, children: [] }] }))

// Opens the keeper, then `file`: refused with `toast`, the keeper untouched
async function assertRefused(file, toast) {
  const kept = await openFile(keeper())
  assert.equal(kept.end, 'opened', JSON.stringify(kept))
  const got = await openFile(file)
  const label = `${path.basename(file)}: ${JSON.stringify(got)}`
  assert.deepEqual(
    { end: got.end, toast: got.toast, kept: got.kept, root: got.root, children: got.children, file: got.file, dirty: got.dirty, problems: got.problems },
    { end: 'refused', toast, kept: true, root: '保留的导图', children: 1, file: '保留.smm', dirty: false, problems: [] },
    label,
  )
}

async function assertOpens(file, root) {
  const got = await openFile(file)
  const label = `${path.basename(file)}: ${JSON.stringify(got).slice(0, 400)}`
  assert.equal(got.end, 'opened', label)
  assert.equal(got.root, root, label)
  assert.equal(got.file, path.basename(file), label)
  assert.deepEqual(got.problems, [], label)
}

test('archives that inflate past 256 MiB are refused, lying headers too', async () => {
  const mib = { data: 'a'.repeat(MiB), times: 0 }
  const times = (n) => ({ ...mib, times: n })
  const cases = [
    ['honest.xmind', [{ name: 'content.json', parts: xmindContentParts([times(400)]) }]],
    // the header says a kilobyte; inflating stops at the bound
    ['lying.xmind', [{ name: 'content.json', parts: xmindContentParts([times(300)]), declaredSize: 1024 }]],
    // the bound is on all entries together
    [
      'entries.xmind',
      [
        { name: 'content.json', parts: xmindContentParts(['根']) },
        { name: 'resources/a.png', parts: [times(150)] },
        { name: 'resources/b.png', parts: [times(150)] },
      ],
    ],
  ]
  for (const [name, entries] of cases) {
    const bytes = zipArchive(entries)
    assert.ok(bytes.length < 512 * 1024, `${name} is ${bytes.length} bytes`)
    await assertRefused(homeFile(name, bytes), TOO_LARGE)
  }
  // under the bound an archive opens; an entry nobody reads is not inflated
  const fine = zipArchive([
    { name: 'content.json', parts: xmindContentParts(['大附件的导图']) },
    { name: 'Thumbnails/big.bin', parts: [times(200)] },
  ])
  await assertOpens(homeFile('fine.xmind', fine), '大附件的导图')
})

// The text of a chain `depth` levels deep, each level opened by open(d) and
// closed by close(d) around the next; the last level holds `leaf`. Written
// as text: serialising so deep an object overflows the stack.
function chainText(depth, open, leaf, close) {
  const parts = []
  for (let d = 0; d < depth; d++) parts.push(open(d))
  parts.push(leaf)
  for (let d = depth - 1; d >= 0; d--) parts.push(close(d))
  return parts.join('')
}

test('maps nested 100,000 levels deep are refused in every format, 256 levels open', async () => {
  const title = (d) => (d ? 'n' + d : '深')
  const smm = (depth) =>
    chainText(depth - 1, (d) => `{"data":{"text":"${title(d)}"},"children":[`, `{"data":{"text":"leaf"},"children":[]}`, () => ']}')
  const mm = (depth) => '<map version="1.0.1">' + '<node TEXT="n">'.repeat(depth) + '</node>'.repeat(depth) + '</map>'
  const txt = (depth) => Array.from({ length: depth }, (_, d) => ' '.repeat(d) + (d ? 'n' + d : '深')).join('\n')
  // XMind topics nest through children.attached
  const topic = (depth) =>
    chainText(depth - 1, (d) => `{"id":"t${d}","title":"${title(d)}","children":{"attached":[`, '{"id":"leaf","title":"leaf"}', () => ']}}')
  const xmind = (depth) => zipArchive([{ name: 'content.json', parts: ['[{"id":"s","rootTopic":', topic(depth), '}]'] }])
  const refused = [
    ['deep.smm', smm(100000)],
    ['limit.smm', smm(257)],
    ['deep.mm', mm(100000)],
    ['limit.mm', mm(300)],
    ['deep.txt', txt(3000)],
    ['deep.xmind', xmind(100000)],
  ]
  for (const [name, content] of refused) await assertRefused(homeFile(name, content), TOO_DEEP)
  const opens = [
    ['ok.smm', smm(256)],
    ['ok.txt', txt(256)],
    ['ok.xmind', xmind(256)],
    ['ok.mm', mm(200).replace('<node TEXT="n">', '<node TEXT="深">')],
  ]
  for (const [name, content] of opens) await assertOpens(homeFile(name, content), '深')
  // Markdown nests only six heading levels; nested lists and quotes are
  // text the map keeps
  const md = '# 深\n' + Array.from({ length: 2000 }, (_, d) => ' '.repeat(2 * d) + '- x').join('\n') + '\n' + '>'.repeat(100000) + ' q\n'
  await assertOpens(homeFile('deep.md', md), '深')
})

test('a .smm of 64 MiB opens or is refused with a message, by its shape', async () => {
  const fill = (n) => 'x'.repeat(n)
  const doc = (data, children = []) => JSON.stringify({ data: { text: '大文件', ...data }, children })
  const big = 64 * MiB - 1024
  const manyNodes = () => {
    const kids = []
    let size = 0
    for (let i = 0; size < big - 200; i++) {
      const kid = JSON.stringify({ data: { text: '节点 ' + i }, children: [] })
      kids.push(kid)
      size += kid.length + 1
    }
    return `{"data":{"text":"大文件"},"children":[${kids.join(',')}]}`
  }
  const shapes = [
    ['text.smm', doc({ text: fill(big) }), TOO_MUCH_TEXT],
    ['nodes.smm', manyNodes(), TOO_MANY],
    ['note.smm', doc({ note: fill(big) }), null],
    ['image.smm', doc({ image: 'data:image/png;base64,' + 'A'.repeat(big), imageSize: { width: 40, height: 30 } }), null],
  ]
  for (const [name, content, refusal] of shapes) {
    assert.ok(content.length >= 63 * MiB && content.length <= 64 * MiB, `${name}: ${content.length}`)
    const file = homeFile(name, content)
    if (refusal) await assertRefused(file, refusal)
    else await assertOpens(file, '大文件')
    fs.rmSync(file)
  }
})

test('nodes whose fields the engine cannot take are refused, naming the field', async () => {
  const node = (data, children = []) => ({ data: { text: '节点', ...data }, children })
  const full = (root, extra = {}) => ({ layout: 'mindMap', root, theme: { template: 'default', config: {} }, ...extra })
  const cases = [
    ['text.smm', node({ text: 42 }), '节点数据无效（text）'],
    ['notext.smm', { data: {}, children: [] }, '节点数据无效（text）'],
    ['data.smm', node({}, [{ data: 'x', children: [] }]), '节点数据无效（data）'],
    ['child.smm', node({}, [null]), '节点数据无效（children）'],
    ['children.smm', { data: { text: 'x' }, children: 'many' }, '节点数据无效（children）'],
    ['tag.smm', node({ tag: 'one' }), '节点数据无效（tag）'],
    ['icon.smm', node({ icon: [1] }), '节点数据无效（icon）'],
    ['frame.smm', node({}, [node({ outerFrame: { groupId: 'g', text: ['外框'] } })]), '节点数据无效（outerFrame）'],
    ['summary.smm', node({ generalization: [{ text: null }] }), '节点数据无效（generalization）'],
    ['size.smm', node({ image: 'data:image/png;base64,', imageSize: { width: '40px' } }), '节点数据无效（imageSize）'],
    ['view.smm', full(node({}), { view: { transform: {} } }), '导图数据无效（view）'],
    ['theme.smm', full(node({}), { theme: { template: 'default', config: 'dark' } }), '导图数据无效（theme）'],
    ['layout.smm', full(node({}), { layout: ['mindMap'] }), '导图数据无效（layout）'],
  ]
  for (const [name, doc, message] of cases) await assertRefused(homeFile(name, JSON.stringify(doc)), '打开失败：文件格式错误：' + message)
  // a node without a children list is a leaf
  await assertOpens(homeFile('leaves.smm', JSON.stringify({ data: { text: '叶子' }, children: [{ data: { text: 'a' } }] })), '叶子')
})
