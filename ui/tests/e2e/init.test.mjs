// Initialisation and event wiring against the real host: the first state,
// the Ctrl/⌘ box selection, undo/redo states, the Alt-click hand-off, the
// status texts, preferences at start and the launch hooks.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { startHost, launchBrowser, openPage, closePage, loadDoc, nodeBox, pressKeys } from './harness.mjs'

const DOC = {
  layout: 'logicalStructure',
  root: {
    data: { text: '中心主题' },
    children: ['甲', '乙', '丙', '丁'].map((text, i) => ({ data: { text, ...(i === 0 ? { mdId: 3 } : {}) }, children: [] })),
  },
  theme: { template: 'orbimindDark', config: {} },
}

let host
let browser
let page
before(async () => {
  host = await startHost()
  browser = await launchBrowser()
  page = await openPage(browser, host.origin)
})
after(async () => {
  await browser.close()
  await host.stop()
})

const active = () => page.evaluate(() => mindMap.renderer.activeNodeList.map((n) => htmlToPlainText(n.getData('text'))).sort())
const clearSelection = () => page.evaluate(() => mindMap.execCommand('CLEAR_ACTIVE_NODE'))
const frames = (n = 2) => page.evaluate((k) => new Promise((r) => {
  const step = () => (k-- > 0 ? requestAnimationFrame(step) : r())
  step()
}), n)
const positions = () => page.evaluate(() => {
  const out = {}
  const walk = (n) => {
    out[htmlToPlainText(n.getData('text'))] = [n.left, n.top]
    for (const c of n.children || []) walk(c)
  }
  walk(mindMap.renderer.root)
  return { out, order: mindMap.getData().children.map((c) => htmlToPlainText(c.data.text)) }
})

async function ctrlDrag(from, to, steps) {
  await page.keyboard.down('Control')
  await page.mouse.move(from.x, from.y)
  await page.mouse.down()
  await page.mouse.move(to.x, to.y, { steps })
  await page.mouse.up()
  await page.keyboard.up('Control')
  await frames()
}

test('a fresh start: empty map, clean document, undo and redo disabled', async () => {
  await page.waitForTimeout(300) // past the engine's delayed echo of the first data
  const first = await page.evaluate(() => ({
    text: htmlToPlainText(mindMap.getData().data.text),
    children: mindMap.getData().children.length,
    dirty: state.dirty,
    dot: $('dirtyDot').hidden,
    saved: $('stSavedText').textContent,
    undo: $('btnUndo').disabled,
    redo: $('btnRedo').disabled,
    layout: $('stLayout').textContent,
    light: document.body.classList.contains('light'),
  }))
  assert.deepEqual(first, {
    text: '中心主题', children: 0, dirty: false, dot: true, saved: '已保存', undo: true, redo: true, layout: '逻辑结构图', light: false,
  })
})

test('undo and redo buttons follow the history', async () => {
  await loadDoc(page, DOC)
  const buttons = () => page.evaluate(() => [$('btnUndo').disabled, $('btnRedo').disabled])
  assert.deepEqual(await buttons(), [true, true])
  const a = await nodeBox(page, '甲')
  await page.mouse.click(a.cx, a.cy)
  await pressKeys(page, 'Tab')
  // The new child opens in its text editor; Enter ends the edit.
  await page.waitForFunction(() => mindMap.renderer.textEdit.isShowTextEdit())
  await pressKeys(page, 'Enter')
  await page.waitForFunction(() => !mindMap.renderer.textEdit.isShowTextEdit())
  await page.waitForFunction(() => !$('btnUndo').disabled)
  assert.deepEqual(await buttons(), [false, true])
  await pressKeys(page, 'Control+z')
  await page.waitForFunction(() => $('btnUndo').disabled)
  assert.deepEqual(await buttons(), [true, false], 'back at the first state')
  await pressKeys(page, 'Control+y')
  await page.waitForFunction(() => $('btnRedo').disabled)
  assert.deepEqual(await buttons(), [false, true], 'at the last state')
  assert.equal(await page.evaluate(() => state.dirty), true)
})

test('Ctrl-drag from a node draws a box and selects what it overlaps; the node stays put', async (t) => {
  await loadDoc(page, DOC)
  const boxes = {}
  for (const k of ['甲', '乙', '丙', '丁']) boxes[k] = await nodeBox(page, k)
  const cases = [
    { name: 'slow drag from 甲 into 乙', from: { x: boxes['甲'].cx, y: boxes['甲'].cy }, to: { x: boxes['乙'].cx, y: boxes['乙'].cy }, steps: 12, want: ['乙', '甲'] },
    { name: 'one fast jump from 甲 to 丙, released at once', from: { x: boxes['甲'].cx, y: boxes['甲'].cy }, to: { x: boxes['丙'].cx, y: boxes['丙'].cy }, steps: 1, want: ['丙', '乙', '甲'] },
    {
      name: 'fast drag from the empty canvas',
      from: { x: boxes['甲'].x - 30, y: boxes['甲'].y - 30 },
      to: { x: boxes['乙'].cx, y: boxes['乙'].cy },
      steps: 1,
      want: ['乙', '甲'],
    },
  ]
  for (const c of cases) {
    await t.test(c.name, async () => {
      await clearSelection()
      const before = await positions()
      await ctrlDrag(c.from, c.to, c.steps)
      assert.deepEqual(await active(), c.want)
      await page.waitForTimeout(400) // nothing may change after the release
      assert.deepEqual(await active(), c.want)
      assert.deepEqual(await positions(), before, 'no node moved')
      assert.equal(await page.evaluate(() => document.querySelectorAll('.smm-node-dragging').length), 0)
    })
  }
  await t.test('after a Ctrl-drag, plain clicks select at the first click', async () => {
    await clearSelection()
    await ctrlDrag({ x: boxes['甲'].cx, y: boxes['甲'].cy }, { x: boxes['乙'].cx, y: boxes['乙'].cy }, 8)
    assert.deepEqual(await active(), ['乙', '甲'])
    await page.mouse.click(boxes['丁'].cx, boxes['丁'].cy)
    await frames()
    assert.deepEqual(await active(), ['丁'])
    // The node the drag started on must not still count as a Ctrl press.
    await page.mouse.click(boxes['甲'].x - 40, boxes['甲'].y - 40)
    await frames()
    assert.deepEqual(await active(), [])
    await page.mouse.click(boxes['甲'].cx, boxes['甲'].cy)
    await frames()
    assert.deepEqual(await active(), ['甲'])
  })
})

test('Ctrl-click adds a node; the next plain click on another selects only that one', async () => {
  await loadDoc(page, DOC)
  const a = await nodeBox(page, '甲')
  const c = await nodeBox(page, '丙')
  await page.mouse.click(a.cx, a.cy)
  await page.keyboard.down('Control')
  await page.mouse.click(c.cx, c.cy)
  await page.keyboard.up('Control')
  await frames()
  assert.deepEqual(await active(), ['丙', '甲'])
  const d = await nodeBox(page, '丁')
  await page.mouse.click(d.cx, d.cy)
  await frames()
  assert.deepEqual(await active(), ['丁'])
})

test('Alt-click hands a Markdown heading to the viewer, but not with Ctrl or Shift', async () => {
  await loadDoc(page, DOC)
  await page.evaluate(() => {
    state.mdDoc = { entries: { 3: { lineNo: 12 } } }
    state.file = { path: '/tmp/笔记.md', name: '笔记.md' }
  })
  const calls = []
  await page.route('**/_zevo-locate**', (r) => {
    calls.push(new URL(r.request().url()).search)
    r.fulfill({ json: { ok: true } })
  })
  const a = await nodeBox(page, '甲')
  const cases = [
    { mods: ['Alt'], want: ['?path=%2Ftmp%2F%E7%AC%94%E8%AE%B0.md&line=12'] },
    { mods: ['Alt', 'Control'], want: [] },
    { mods: ['Alt', 'Shift'], want: [] },
    { mods: [], want: [] },
  ]
  for (const c of cases) {
    calls.length = 0
    await clearSelection()
    for (const m of c.mods) await page.keyboard.down(m)
    await page.mouse.click(a.cx, a.cy)
    for (const m of c.mods.reverse()) await page.keyboard.up(m)
    await page.waitForTimeout(150)
    assert.deepEqual(calls, c.want, c.mods.join('+') || 'plain click')
  }
  await page.unroute('**/_zevo-locate**')
  await page.evaluate(() => {
    state.mdDoc = null
    state.file = null
  })
})

test('status texts and the canvas size follow the engine', async () => {
  await loadDoc(page, DOC)
  await page.evaluate(() => {
    mindMap.setLayout('mindMap')
    mindMap.view.setScale(1.5)
  })
  await page.waitForFunction(() => $('stLayout').textContent === '思维导图')
  assert.deepEqual(await page.evaluate(() => [$('zoomLabel').textContent, $('stZoom').textContent]), ['150%', '150%'])
  await page.setViewportSize({ width: 1000, height: 700 })
  await page.waitForFunction(() => mindMap.width === $('mindMapContainer').clientWidth && mindMap.height === $('mindMapContainer').clientHeight)
  await page.setViewportSize({ width: 1280, height: 800 })
  await page.evaluate(() => mindMap.setLayout('logicalStructure'))
})

test('an initial file the host could not read is reported', async () => {
  const cases = [
    [{ kind: 'error', name: 'a.smm', message: '权限不足' }, '打开失败：权限不足'],
    [{ kind: 'error', name: 'a.smm' }, '打开失败：a.smm'],
    [{ kind: 'error' }, '打开失败：无法读取文件'],
  ]
  for (const [res, text] of cases) {
    await page.evaluate((r) => window.__openInitialFile(r), res)
    assert.equal(await page.evaluate(() => $('toast').textContent), text)
  }
})

test('preferences that cannot be loaded leave every default in force', async () => {
  const p = await openPage(browser, host.origin, {
    beforeGoto: (pg) => pg.route('**/_prefs', (r) => r.fulfill({ status: 500, body: 'down', contentType: 'text/plain' })),
  })
  const seen = await p.evaluate(() => ({
    light: document.body.classList.contains('light'),
    theme: mindMap.getTheme(),
    layout: mindMap.getLayout(),
    overlay: !!$('bootOverlay'),
  }))
  assert.deepEqual(seen, { light: false, theme: 'orbimindDark', layout: 'logicalStructure', overlay: false })
  await closePage(p)
})

// Needs the host's preferences route (GET /_prefs).
test('stored preferences decide appearance, theme, structure and node opacity at start', async () => {
  const h = await startHost({
    files: {
      '.local/share/orbimind/prefs.json': JSON.stringify({ appearance: 'light', theme: 'dark4', layout: 'mindMap', nodeFillOpacity: 40 }),
    },
  })
  try {
    const p = await openPage(browser, h.origin)
    await p.waitForTimeout(200)
    const seen = await p.evaluate(() => ({
      light: document.body.classList.contains('light'),
      theme: mindMap.getTheme(),
      layout: mindMap.getLayout(),
      status: $('stLayout').textContent,
      opacity: [...document.querySelectorAll('#mindMapContainer .smm-node-shape')].map((el) => getComputedStyle(el).fillOpacity),
    }))
    // A dark theme does not belong to the light appearance: its default replaces it.
    assert.deepEqual(seen, { light: true, theme: 'default', layout: 'mindMap', status: '思维导图', opacity: ['0.4'] })
    await closePage(p)
  } finally {
    await h.stop()
  }
})
