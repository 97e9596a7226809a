// The sidebar panel against the real host: the width rule of small windows,
// the resize handle, collapsing and the toggle's hover zone, tabs that take
// no focus, the stored state, menus kept inside the window, the copy
// helper's failure, and scroll bars that fade two seconds after a scroll.
import { test, before } from 'node:test'
import assert from 'node:assert/strict'
import { loadDoc, sharedEditor, readData } from './harness.mjs'

const editor = sharedEditor()
let page
before(async () => {
  ;({ page } = await editor.ready)
})

const shown = () => page.evaluate(() => ({
  panel: document.getElementById('sidebar').getBoundingClientRect().width,
  inner: document.getElementById('sbInner').getBoundingClientRect().width,
  stored: sbState.width,
}))
const storedPrefs = async (want) => {
  // the host writes prefs.json after the page's post
  for (;;) {
    const p = readData(editor.host, 'prefs.json')
    if (p && p.sidebar && want(p.sidebar)) return p.sidebar
    await page.waitForTimeout(50)
  }
}

test('width: a small window narrows what is shown, never what is stored; the handle stops at 120', async () => {
  await page.evaluate(() => { sbState.width = 400; applySidebarLayout() })
  // [window width, width shown]: max(120, min(600, 0.75 w, w − 770))
  for (const [w, want] of [[1280, 400], [1100, 330], [900, 130], [880, 120], [2000, 400]]) {
    await page.setViewportSize({ width: w, height: 800 })
    await page.waitForFunction((want) => document.getElementById('sbInner').getBoundingClientRect().width === want, want)
    assert.deepEqual(await page.evaluate(() => [sbCurWidth(), sbState.width]), [want, 400], 'window ' + w)
  }
  await page.setViewportSize({ width: 1280, height: 800 })
  await page.waitForFunction(() => document.getElementById('sidebar').getBoundingClientRect().width === 400)

  // the handle: 6 px at the content's right edge; far left stops at the minimum
  const h = await page.locator('#sidebar .sb-resize').boundingBox()
  assert.equal(h.width, 6)
  await page.mouse.move(h.x + 3, h.y + 100)
  await page.mouse.down()
  await page.mouse.move(h.x - 100, h.y + 100, { steps: 3 })
  assert.equal((await shown()).inner, 297)
  await page.mouse.move(20, h.y + 100, { steps: 3 })
  assert.deepEqual(await shown(), { panel: 120, inner: 120, stored: 120 })
  await page.mouse.up()
  await storedPrefs((s) => s.width === 120)
  // and wider than the window allows stops at the widest allowed
  const h2 = await page.locator('#sidebar .sb-resize').boundingBox()
  await page.mouse.move(h2.x + 3, h2.y + 100)
  await page.mouse.down()
  await page.mouse.move(1200, h2.y + 100, { steps: 4 })
  await page.mouse.up()
  assert.equal((await shown()).stored, 510)
  await page.evaluate(() => { sbState.width = 260; applySidebarLayout(); persistSb() })
  // the panel's width animates
  await page.waitForFunction(() => document.getElementById('sidebar').getBoundingClientRect().width === 260)
})

test('collapse and the toggle: hidden until the pointer is near the edge; one frame without animation', async () => {
  const toggleShown = () => page.evaluate(() => document.getElementById('sbToggle').classList.contains('show'))
  const edge = (await shown()).inner
  // the zone runs from edge − 12.7 to edge + 25.3
  for (const [x, want] of [[edge - 13.5, true], [edge - 12, true], [edge + 25, true], [edge + 26, false], [600, false]]) {
    await page.mouse.move(x, 400)
    assert.equal(await toggleShown(), want, 'x ' + x)
  }
  await page.mouse.move(edge + 5, 400)
  assert.equal(await toggleShown(), true)
  assert.equal(await page.getAttribute('#sbToggle', 'aria-label'), '收起侧边栏')
  await page.click('#sbToggle')
  await page.waitForFunction(() => document.getElementById('sidebar').getBoundingClientRect().width === 0)
  assert.equal(await page.getAttribute('#sbToggle', 'aria-label'), '展开侧边栏')
  assert.equal((await storedPrefs((s) => s.visible === false)).visible, false)
  for (const [x, want] of [[25, true], [27, false]]) {
    await page.mouse.move(x, 400)
    assert.equal(await toggleShown(), want, 'closed, x ' + x)
  }
  // immediate: the width jumps, and animates again two frames later
  const frames = await page.evaluate(async () => {
    setSidebarVisible(true, true)
    const out = [document.getElementById('sidebar').classList.contains('no-anim'), document.getElementById('sidebar').getBoundingClientRect().width]
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(r))))
    out.push(document.getElementById('sidebar').classList.contains('no-anim'))
    return out
  })
  assert.deepEqual(frames, [true, 260, false])
})

test('tabs take no focus, store the choice, and show their views', async () => {
  for (const tab of ['files', 'history', 'fav', 'outline']) {
    await page.locator(`#sbTabs .sb-tab[data-tab="${tab}"]`).click()
    const info = await page.evaluate((t) => ({
      on: document.querySelector('#sbTabs .sb-tab.on').dataset.tab,
      views: [...document.querySelectorAll('#sbBody .sb-view.on')].map((v) => v.id),
      focusTab: document.activeElement.classList.contains('sb-tab'),
    }), tab)
    assert.equal(info.on, tab)
    assert.equal(info.views.length, 1)
    assert.equal(info.focusTab, false)
    assert.equal((await storedPrefs((s) => s.tab === tab)).tab, tab)
  }
})

test('menus stay 4 px inside the window; a refused copy says so', async () => {
  await loadDoc(page, { root: { data: { text: '根' }, children: [{ data: { text: '子' }, children: [] }] } })
  await page.waitForFunction(() => [...document.querySelectorAll('#sbOutlineScroll .sb-label')].some((e) => e.textContent === '子'))
  const place = (x, y) => page.evaluate(([x, y]) => {
    const m = showMenuAt(x, y, (menu) => { addItem(menu, '一项', { check: false, action: () => {} }); addItem(menu, '二项', { check: false, action: () => {} }) })
    const r = m.getBoundingClientRect()
    const out = { left: r.left, top: r.top, right: innerWidth - r.right, bottom: innerHeight - r.bottom }
    closeMenu()
    return out
  }, [x, y])
  const mid = await place(300, 200)
  assert.deepEqual([mid.left, mid.top], [300, 200])
  const corner = await place(1279, 799)
  assert.deepEqual([corner.right, corner.bottom], [4, 4])
  const origin = await place(0, 0)
  assert.deepEqual([origin.left, origin.top], [4, 4])

  // no clipboard API and a copy command that answers false
  const result = await page.evaluate(async () => {
    const saved = Object.getOwnPropertyDescriptor(Navigator.prototype, 'clipboard')
    Object.defineProperty(navigator, 'clipboard', { value: undefined, configurable: true })
    const exec = document.execCommand
    document.execCommand = () => false
    try {
      return await sbCopyText('x', '已复制')
    } finally {
      document.execCommand = exec
      delete navigator.clipboard
      if (saved) Object.defineProperty(Navigator.prototype, 'clipboard', saved)
    }
  })
  assert.equal(result, false)
  assert.equal(await page.evaluate(() => els.toast.textContent), '复制失败')
})

test('scroll bars: shown by a scroll, faded in eight steps after 2 s, held while pressed', async () => {
  const kids = Array.from({ length: 60 }, (_, i) => ({ data: { text: '行 ' + i }, children: [] }))
  await loadDoc(page, { root: { data: { text: '根' }, children: kids } })
  await page.evaluate(() => selectSbTab('outline', true))
  await page.waitForFunction(() => document.getElementById('sbOutlineScroll').scrollHeight > document.getElementById('sbOutlineScroll').clientHeight)
  await page.clock.install()
  const rule = () => page.evaluate(() => (document.getElementById('sbSbDyn') || {}).textContent || '')
  await page.evaluate(() => { document.getElementById('sbOutlineScroll').scrollTop = 100 })
  await page.waitForFunction(() => (document.getElementById('sbSbDyn') || {}).textContent)
  assert.match(await rule(), /background: var\(--panel-3\)/)
  await page.clock.runFor(1999)
  assert.match(await rule(), /background: var\(--panel-3\)/)
  await page.clock.runFor(1 + 75)
  assert.match(await rule(), /88%/)
  await page.clock.runFor(75 * 6)
  assert.match(await rule(), /13%/)
  await page.clock.runFor(75)
  assert.equal(await rule(), '')

  // held: a press on the bar keeps it until the release
  await page.evaluate(() => { document.getElementById('sbOutlineScroll').scrollTop = 200 })
  await page.waitForFunction(() => (document.getElementById('sbSbDyn') || {}).textContent)
  // the bar lies left of the resize handle
  const box = await page.locator('#sbOutlineScroll').boundingBox()
  const handle = await page.locator('#sidebar .sb-resize').boundingBox()
  assert.ok(box.x + box.width <= handle.x, JSON.stringify([box, handle]))
  await page.mouse.move(box.x + box.width - 4, box.y + 50)
  await page.mouse.down()
  await page.clock.runFor(5000)
  assert.match(await rule(), /background: var\(--panel-3\)/)
  await page.mouse.up()
  await page.clock.runFor(2000 + 8 * 75)
  assert.equal(await rule(), '')
})
