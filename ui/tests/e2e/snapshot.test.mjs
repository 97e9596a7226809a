// Hot-exit snapshots at launch against the real host: silent restore with the
// status bar capsule, the recovery bar for another or an unreadable start-up
// file, stale snapshots, the capsule's discard, Markdown snapshots with and
// without their source structure, and applying one over a tree still being
// laid out. Every launch is a fresh page on the host's data directory,
// handed its start-up file as the host hands it.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { startHost, launchBrowser, openPage, closePage, readData } from './harness.mjs'

let host
let browser
before(async () => {
  host = await startHost({ dialogs: [] })
  browser = await launchBrowser()
})
after(async () => {
  if (browser) await browser.close()
  if (host) await host.stop()
})

const docPath = (name) => path.join(host.home, 'docs', name)

function smmDoc(root, children) {
  return {
    layout: 'logicalStructure',
    root: { data: { text: root }, children: children.map((text) => ({ data: { text }, children: [] })) },
    theme: { template: 'orbimindDark', config: {} },
  }
}

function writeDoc(name, content, mtimeMs) {
  const file = docPath(name)
  fs.mkdirSync(path.dirname(file), { recursive: true })
  fs.writeFileSync(file, typeof content === 'string' ? content : JSON.stringify(content, null, 2))
  if (mtimeMs !== undefined) fs.utimesSync(file, mtimeMs / 1000, mtimeMs / 1000)
  return file
}

const snapshotFile = () => path.join(host.dataDir, 'autosave.json')

// The record as the page posts it: no `fileMtime`, the host adds that.
function writeSnapshot({ file = null, root, children, time = new Date().toISOString() }) {
  const snap = {
    data: smmDoc(root, children),
    path: file,
    name: file ? path.basename(file) : '未命名',
    mdDoc: null,
    txtDoc: null,
    time,
  }
  fs.mkdirSync(host.dataDir, { recursive: true })
  fs.writeFileSync(snapshotFile(), JSON.stringify(snap))
  return snap
}

// The answer with which the host hands over a start-up file it could read.
function openAnswer(file) {
  return { kind: 'text', name: path.basename(file), path: file, content: fs.readFileSync(file, 'utf8') }
}

// A fresh page, handed its start-up file right after "ui-ready" as the host
// does. `initial`: the path of a readable file, an answer object, or
// undefined for a launch without a document; `hook` false leaves the
// check to the page's own fallback timer, as without a host channel.
async function launch({ initial, hook = true } = {}) {
  if (!hook) {
    const page = await openPage(browser, host.origin, { ipc: false, wait: false })
    await page.waitForFunction(() => window.mindMap)
    return page
  }
  const page = await openPage(browser, host.origin)
  const answer = typeof initial === 'string' ? openAnswer(initial) : initial
  if (answer) await page.evaluate((res) => window.__openInitialFile(res), answer)
  else await page.evaluate(() => window.__launchReady())
  return page
}

// Waits for the launch check to reach `outcome`, then for the canvas to settle.
async function settle(page, outcome) {
  const conditions = {
    capsule: () => !$('stRecovered').hidden,
    bar: () => !$('recoveryBar').hidden,
    handled: () => launchSnapshotHandled,
  }
  await page.waitForFunction(conditions[outcome], null, { timeout: 8000 })
  await page.evaluate(() => waitRenderIdle())
}

// What the user sees: the map as drawn, the title, the status bar, the bar.
function screen(page) {
  return page.evaluate(() => {
    const tree = mindMap.getData()
    return {
      root: htmlToPlainText(tree.data.text),
      children: tree.children.map((c) => htmlToPlainText(c.data.text)),
      // every node drawn once: no tree left over from before a load
      drawn: document.querySelectorAll('#mindMapContainer .smm-node').length === countNodes(tree),
      file: state.file && state.file.path,
      title: $('fileName').textContent,
      dirty: state.dirty,
      dot: !$('dirtyDot').hidden,
      capsule: !$('stRecovered').hidden,
      bar: !$('recoveryBar').hidden,
      toast: $('toast').hidden ? '' : $('toast').textContent,
    }
  })
}

// Five past midnight, local time: a 24-hour clock shows 00, not 24.
const TAKEN = new Date(2024, 4, 6, 0, 5, 9)
const TAKEN_TEXT = '2024/5/6 00:05:09'

async function until(check, timeout = 8000) {
  const t0 = Date.now()
  for (;;) {
    try {
      if (check()) return
    } catch {}
    if (Date.now() - t0 > timeout) throw new Error('condition not reached: ' + check)
    await new Promise((r) => setTimeout(r, 50))
  }
}

const waitFile = (file, present) => until(() => fs.existsSync(file) === present)

test('an untitled snapshot comes back silently, once, with the capsule and its tooltip', async () => {
  for (const hook of [true, false]) {
    writeSnapshot({ root: '草稿', children: ['想法一', '想法二'], time: TAKEN.toISOString() })
    const page = await launch({ hook })
    try {
      await settle(page, 'capsule')
      assert.deepEqual(await screen(page), {
        root: '草稿', children: ['想法一', '想法二'], drawn: true, file: null, title: '未命名',
        dirty: true, dot: true, capsule: true, bar: false, toast: '',
      }, `hook ${hook}`)
      const tip = await page.evaluate(() => $('stRecovered').getAttribute('data-tip'))
      assert.equal(tip, '来自 未命名，' + TAKEN_TEXT)
      assert.ok(fs.existsSync(snapshotFile()), 'the snapshot stays until a save')

      // A later trigger of the check must not apply it over newer edits.
      await page.evaluate(() => mindMap.execCommand('INSERT_CHILD_NODE', false, [mindMap.renderer.root], { text: '之后' }))
      await page.evaluate(async () => {
        launchSnapshotChecked = false
        await checkLaunchSnapshot()
        window.__launchReady()
        await waitRenderIdle()
      })
      assert.deepEqual((await screen(page)).children, ['想法一', '想法二', '之后'])
    } finally {
      await closePage(page)
    }
  }
})

test('the capsule tooltip names the file, and its discard goes back to the file on disk', async () => {
  const file = writeDoc('a.smm', smmDoc('磁盘上的', ['原来']), TAKEN.getTime() - 1000)
  writeSnapshot({ file, root: '磁盘上的', children: ['原来', '未保存的'], time: TAKEN.toISOString() })
  const page = await launch({ initial: file })
  try {
    await settle(page, 'capsule')
    const restored = await screen(page)
    assert.deepEqual([restored.children, restored.file, restored.title, restored.dirty], [['原来', '未保存的'], file, 'a.smm', true])
    assert.equal(await page.evaluate(() => $('stRecovered').getAttribute('data-tip')), '来自 a.smm，' + TAKEN_TEXT)

    await page.click('#stRecoveredDiscard')
    await page.waitForFunction(() => $('toast').textContent === '已丢弃恢复的内容' && !state.dirty)
    await page.evaluate(() => waitRenderIdle())
    assert.deepEqual(await screen(page), {
      root: '磁盘上的', children: ['原来'], drawn: true, file, title: 'a.smm',
      dirty: false, dot: false, capsule: false, bar: false, toast: '已丢弃恢复的内容',
    })
    await waitFile(snapshotFile(), false)
  } finally {
    await closePage(page)
  }
})

test('discarding an untitled restore starts a new document', async () => {
  writeSnapshot({ root: '草稿', children: ['丢掉我'] })
  const page = await launch()
  try {
    await settle(page, 'capsule')
    await page.click('#stRecoveredDiscard')
    await page.waitForFunction(() => $('toast').textContent === '已丢弃恢复的内容')
    await page.evaluate(() => waitRenderIdle())
    const s = await screen(page)
    assert.deepEqual([s.root, s.children, s.file, s.dirty, s.capsule], ['中心主题', [], null, false, false])
    await waitFile(snapshotFile(), false)
  } finally {
    await closePage(page)
  }
})

test('a discard whose file is gone keeps the restored content, unsaved and no longer marked', async () => {
  const file = writeDoc('gone.smm', smmDoc('将被删除', []))
  writeSnapshot({ file, root: '将被删除', children: ['只在快照里'] })
  const page = await launch({ initial: file })
  try {
    await settle(page, 'capsule')
    fs.rmSync(file)
    await page.click('#stRecoveredDiscard')
    await page.waitForFunction(() => $('toast').textContent === '已丢弃恢复的内容')
    const s = await screen(page)
    assert.deepEqual([s.children, s.dirty, s.capsule], [['只在快照里'], true, false])
    await waitFile(snapshotFile(), false)
  } finally {
    await closePage(page)
  }
})

test('a snapshot of another file is offered in the recovery bar', async () => {
  for (const choice of ['recRestore', 'recDiscard']) {
    const a = writeDoc('a.smm', smmDoc('甲文件', []), TAKEN.getTime() - 1000)
    const b = writeDoc('b.smm', smmDoc('乙文件', ['乙的分支']))
    writeSnapshot({ file: a, root: '甲文件', children: ['甲的改动'], time: TAKEN.toISOString() })
    const page = await launch({ initial: b })
    try {
      await settle(page, 'bar')
      const offered = await page.evaluate(() => [$('recName').textContent, $('recTime').textContent])
      assert.deepEqual(offered, ['a.smm', TAKEN_TEXT])
      const before = await screen(page)
      assert.deepEqual([before.root, before.file, before.dirty, before.capsule], ['乙文件', b, false, false])

      await page.click('#' + choice)
      if (choice === 'recRestore') {
        await page.waitForFunction(() => $('toast').textContent === '已恢复未保存的更改')
        await page.evaluate(() => waitRenderIdle())
        assert.deepEqual(await screen(page), {
          root: '甲文件', children: ['甲的改动'], drawn: true, file: a, title: 'a.smm',
          dirty: true, dot: true, capsule: false, bar: false, toast: '已恢复未保存的更改',
        })
        assert.ok(fs.existsSync(snapshotFile()))
        // the host's current document is the restored one: toggling it as a favourite marks a.smm
        const fav = await page.evaluate(() => api('/_favorite', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' }))
        assert.equal(fav.is_current, true)
        const lib = await page.evaluate(() => api('/_library'))
        assert.deepEqual(lib.favorites.map((f) => f.path), [fs.realpathSync(a)])
      } else {
        await waitFile(snapshotFile(), false)
        const s = await screen(page)
        assert.deepEqual([s.root, s.file, s.dirty, s.bar], ['乙文件', b, false, false])
      }
    } finally {
      await closePage(page)
    }
  }
})

test('paths are compared without regard to case, separators or a trailing separator', async () => {
  const file = writeDoc('Same.smm', smmDoc('同一个', []))
  writeSnapshot({ file: file.toUpperCase().replace(/\//g, '\\') + '\\', root: '同一个', children: ['快照里的'] })
  const page = await launch({ initial: file })
  try {
    await settle(page, 'capsule')
    assert.deepEqual((await screen(page)).children, ['快照里的'])
  } finally {
    await closePage(page)
  }
})

test('a file changed after its snapshot wins; one as old as its snapshot does not', async () => {
  const taken = Date.now() - 60000
  const cases = [
    { newer: 5000, stale: true },
    { newer: 1500, stale: false },
  ]
  for (const { newer, stale } of cases) {
    const file = writeDoc('c.smm', smmDoc('磁盘版本', ['别处改的']), taken + newer)
    writeSnapshot({ file, root: '快照版本', children: [], time: new Date(taken).toISOString() })
    const page = await launch({ initial: file })
    try {
      await settle(page, stale ? 'handled' : 'capsule')
      const s = await screen(page)
      if (stale) {
        await waitFile(snapshotFile(), false)
        assert.deepEqual([s.root, s.children, s.dirty, s.capsule, s.bar, s.toast], ['磁盘版本', ['别处改的'], false, false, false, ''])
      } else {
        assert.deepEqual([s.root, s.dirty, s.capsule], ['快照版本', true, true], `newer by ${newer} ms`)
      }
    } finally {
      await closePage(page)
    }
  }
})

test('a start-up file that cannot be read shows its error and offers the snapshot', async () => {
  const cases = [
    {
      label: 'the host could not read it',
      initial: () => ({ kind: 'error', name: 'locked.smm', path: docPath('locked.smm'), message: '权限不足' }),
      toast: '打开失败：权限不足',
    },
    {
      label: 'its content is broken',
      initial: () => writeDoc('broken.smm', '{ not json'),
      toast: '打开失败：文件格式错误：不是有效的 JSON',
    },
  ]
  for (const c of cases) {
    writeSnapshot({ root: '上次的工作', children: ['还在'] })
    const page = await launch({ initial: c.initial() })
    try {
      await settle(page, 'bar')
      const s = await screen(page)
      assert.deepEqual([s.root, s.file, s.dirty, s.capsule, s.toast], ['中心主题', null, false, false, c.toast], c.label)
      assert.equal(await page.evaluate(() => $('recName').textContent), '未命名')
      await page.click('#recRestore')
      await page.waitForFunction(() => $('toast').textContent === '已恢复未保存的更改')
      assert.deepEqual((await screen(page)).children, ['还在'], c.label)
    } finally {
      await closePage(page)
    }
  }
})

test('a Markdown snapshot restores as Markdown; one without its source structure saves as .smm', async () => {
  const SOURCE = '# 计划\n\n前言段落，地图上看不到。\n\n## 第一步\n\n细节。\n'
  const file = writeDoc('plan.md', SOURCE)
  fs.rmSync(snapshotFile(), { force: true })

  // First run: open the file, edit it, let the snapshot timer post it.
  const first = await launch({ initial: file })
  try {
    // past the load's echo, so that the edit counts
    await first.waitForFunction(() => !state.pendingEcho)
    await first.evaluate(() => waitRenderIdle())
    await first.evaluate(() => mindMap.execCommand('INSERT_CHILD_NODE', false, [mindMap.renderer.root], { text: '第二步' }))
    await until(() => {
      const snap = JSON.parse(fs.readFileSync(snapshotFile(), 'utf8'))
      return snap.mdDoc && snap.path === file
    })
  } finally {
    await closePage(first)
  }
  const posted = readData(host, 'autosave.json')

  for (const withSource of [true, false]) {
    const snap = { ...posted }
    if (!withSource) delete snap.mdDoc
    fs.writeFileSync(snapshotFile(), JSON.stringify(snap))
    // the file as it was when the snapshot was taken, not changed since
    writeDoc('plan.md', SOURCE, Date.parse(posted.time) - 1000)
    const target = docPath('plan-copy.smm')
    fs.writeFileSync(path.join(host.home, 'dialogs.txt'), withSource ? '' : target + '\n')

    const page = await launch({ initial: file })
    try {
      await settle(page, 'capsule')
      assert.equal(await page.evaluate(() => !!state.mdDoc), withSource)
      assert.deepEqual((await screen(page)).children, ['第一步', '第二步'])
      // past the restore's echo, so that the save sees no change on its way
      await page.waitForFunction(() => !state.pendingEcho)
      await page.evaluate(() => doSave())
      if (withSource) {
        await page.waitForFunction(() => !state.dirty)
        const saved = fs.readFileSync(file, 'utf8')
        assert.ok(saved.startsWith('# 计划\n\n前言段落，地图上看不到。\n\n## 第一步\n\n细节。\n'), saved)
        assert.match(saved, /## 第二步/)
      } else {
        await waitFile(target, true)
        assert.equal(fs.readFileSync(file, 'utf8'), SOURCE, 'the Markdown source is not overwritten')
        const copy = JSON.parse(fs.readFileSync(target, 'utf8'))
        assert.deepEqual(copy.root.children.map((c) => c.data.text.replace(/<[^>]+>/g, '')), ['第一步', '第二步'])
        assert.equal(await page.evaluate(() => state.file.path), target)
      }
    } finally {
      await closePage(page)
    }
  }
})

test('a snapshot applied while the last load is still being laid out replaces its drawing', async () => {
  const page = await launch()
  try {
    await page.evaluate(() => waitRenderIdle())
    const loaded = smmDoc('刚打开的', ['一', '二', '三'])
    const snap = { data: smmDoc('快照', ['唯一']), path: null, name: '未命名', time: TAKEN.toISOString() }
    const renderer = await page.evaluate(async ([text, snap]) => {
      loadSmmText(text)
      // inside the engine's asynchronous layout of that tree
      await new Promise((r) => setTimeout(r, 1))
      const busyBefore = mindMap.renderer.isRendering
      await applySnapshot(snap)
      await waitRenderIdle()
      return { busyBefore, idleAfter: !mindMap.renderer.isRendering && !mindMap.renderer.hasWaitRendering }
    }, [JSON.stringify(loaded), snap])
    assert.deepEqual(renderer, { busyBefore: true, idleAfter: true })
    const s = await screen(page)
    assert.deepEqual([s.root, s.children, s.drawn, s.dirty], ['快照', ['唯一'], true, true])
  } finally {
    await closePage(page)
  }
})
