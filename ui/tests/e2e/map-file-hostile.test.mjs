// Documents built to break the page: archives that inflate to hundreds of
// megabytes, with honest and with lying headers. Each either opens or is
// refused with a clear message, leaving the open document as it was; never a
// hung or crashed page.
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
