// The fixed page (index.html with app.css): the window grid, the toolbar's
// layout and tooltips, and every dialog and panel fitting the window, in both
// appearances and at the smallest window size.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { startHost, launchBrowser, openPage } from './harness.mjs'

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

test('window grid: title 36, toolbar 36, status 24; the sidebar spans toolbar and main area', async () => {
  const r = await page.evaluate(() => {
    const box = (id) => {
      const b = $(id).getBoundingClientRect()
      return [b.left, b.top, b.width, b.height].map(Math.round)
    }
    return {
      title: box('titlebar'), side: box('sidebar'), tool: box('toolbar'), main: box('main'), status: box('statusbar'),
      scroll: [document.documentElement.scrollHeight, document.documentElement.scrollWidth],
    }
  })
  assert.deepEqual(r.title, [0, 0, 1280, 36])
  assert.deepEqual(r.status, [0, 776, 1280, 24])
  assert.equal(r.side[1], 36)
  assert.equal(r.side[3], 740)
  assert.deepEqual(r.tool, [r.side[2], 36, 1280 - r.side[2], 36])
  assert.deepEqual(r.main, [r.side[2], 72, 1280 - r.side[2], 704])
  assert.deepEqual(r.scroll, [800, 1280], 'the page never scrolls')
})

// What the toolbar's markup holds is the toolbar's own business; these check
// what a user meets: named buttons on one row, groups set apart by a divider,
// and tooltips that show and fit the window.
test('toolbar: named buttons on one row, their groups divided by a line', async () => {
  const { bar, items, viewport } = await page.evaluate(() => {
    const box = (el) => {
      const b = el.getBoundingClientRect()
      return { left: b.left, right: b.right, top: b.top, bottom: b.bottom }
    }
    const toolbar = $('toolbar')
    return {
      bar: box(toolbar),
      viewport: window.innerWidth,
      items: [...toolbar.children].map((c) =>
        c.classList.contains('tool-sep')
          ? { sep: box(c) }
          : [...c.querySelectorAll('button')].map((b) => ({
            id: b.id, name: (b.getAttribute('aria-label') || b.textContent).trim(), tip: b.getAttribute('data-tip'), ...box(b),
          }))),
    }
  })
  const groups = items.filter(Array.isArray)
  assert.ok(groups.length > 1 && groups.every((g) => g.length > 0), 'buttons come in groups')
  const buttons = groups.flat()
  for (const b of buttons) {
    assert.ok(b.id && b.name && b.tip, `${b.id} has an id, a name and a tooltip`)
    assert.ok(b.top >= bar.top && b.bottom <= bar.bottom, `${b.id} sits inside the toolbar`)
    assert.ok(b.left >= bar.left && b.right <= viewport, `${b.id} is inside the window`)
  }
  for (let i = 1; i < buttons.length; i++) {
    assert.equal(buttons[i].top, buttons[0].top, `${buttons[i].id} is on the first button's row`)
    assert.ok(buttons[i].left >= buttons[i - 1].right, `${buttons[i].id} follows ${buttons[i - 1].id}`)
  }
  // Every gap between two groups holds one visible divider, and only there.
  items.forEach((item, i) => {
    if (Array.isArray(item)) {
      if (i > 0) assert.ok(!Array.isArray(items[i - 1]), 'two groups without a divider between them')
      return
    }
    const before = items[i - 1]
    const after = items[i + 1]
    assert.ok(Array.isArray(before) && Array.isArray(after), 'a divider stands between two groups')
    const { sep } = item
    assert.ok(sep.right - sep.left >= 1 && sep.bottom - sep.top > 10, 'the divider shows')
    assert.ok(sep.left >= before[before.length - 1].right && sep.right <= after[0].left, 'the divider sits in the gap')
  })
})

test('toolbar: a hovered button shows its tooltip below it, inside the window', async () => {
  // Shown after the hover delay, with the button's own text
  await page.hover('#btnSave')
  await page.waitForFunction(() => getComputedStyle($('btnSave'), '::after').opacity === '1')
  const shown = await page.evaluate(() => {
    const s = getComputedStyle($('btnSave'), '::after')
    return { content: s.content, visibility: s.visibility, tip: $('btnSave').getAttribute('data-tip') }
  })
  assert.deepEqual(shown, { content: JSON.stringify(shown.tip), visibility: 'visible', tip: shown.tip })

  // Every button's tooltip box, without the delay, against the window
  const instant = await page.addStyleTag({ content: '[data-tip]::after { transition: none !important }' })
  try {
    const ids = await page.evaluate(() => [...$('toolbar').querySelectorAll('button')].map((b) => b.id))
    for (const id of ids) {
      await page.hover('#' + id)
      const r = await page.evaluate((id) => {
        const btn = $(id).getBoundingClientRect()
        const s = getComputedStyle($(id), '::after')
        const px = (v) => parseFloat(v) || 0
        const extra = (a, b) => (s.boxSizing === 'border-box' ? 0 : px(s['padding' + a]) + px(s['padding' + b]) +
          px(s['border' + a + 'Width']) + px(s['border' + b + 'Width']))
        const m = new DOMMatrix(s.transform === 'none' ? undefined : s.transform)
        const left = btn.left + px(s.left) + m.e
        const top = btn.top + px(s.top) + m.f
        return {
          content: s.content, tip: $(id).getAttribute('data-tip'), opacity: s.opacity, under: top >= btn.bottom,
          left, top, right: left + px(s.width) + extra('Left', 'Right'), bottom: top + px(s.height) + extra('Top', 'Bottom'),
          width: window.innerWidth, height: window.innerHeight,
        }
      }, id)
      assert.equal(r.content, JSON.stringify(r.tip), id)
      assert.equal(r.opacity, '1', id)
      assert.ok(r.under, `${id}: the tooltip is below the button`)
      assert.ok(r.left >= 0 && r.right <= r.width && r.bottom <= r.height, `${id}: the tooltip fits the window ${JSON.stringify(r)}`)
    }
  } finally {
    await instant.evaluate((el) => el.remove())
    await page.mouse.move(700, 400)
  }
})

const SURFACES = ['settingsMask', 'polinePanel', 'longTextMask', 'noteMask', 'linkMask', 'iconMask', 'styleMask',
  'imgExportMask', 'fsNewMask', 'zevoDlMask', 'confirmMask', 'searchBar', 'recoveryBar', 'walkBar', 'walkHelp']

test('every dialog and panel fits the window in both appearances, down to 900 × 560', async () => {
  for (const size of [{ width: 1280, height: 800 }, { width: 900, height: 560 }]) {
    await page.setViewportSize(size)
    for (const light of [false, true]) {
      await page.evaluate((l) => document.body.classList.toggle('light', l), light)
      for (const id of SURFACES) {
        const r = await page.evaluate((id) => {
          const el = $(id)
          el.hidden = false
          const panel = el.classList.contains('modal-mask') ? el.querySelector('.modal') : el
          const b = panel.getBoundingClientRect()
          const s = getComputedStyle(panel)
          const out = { left: b.left, top: b.top, right: b.right, bottom: b.bottom, bg: s.backgroundColor, color: s.color }
          el.hidden = true
          return out
        }, id)
        const where = `${id} at ${size.width}×${size.height}${light ? ' light' : ''}`
        assert.ok(r.left >= 0 && r.top >= 0 && r.right <= size.width && r.bottom <= size.height, `${where}: ${JSON.stringify(r)}`)
        assert.ok(r.right - r.left > 100 && r.bottom - r.top > 30, `${where} has a size`)
        assert.notEqual(r.bg, 'rgba(0, 0, 0, 0)', `${where} has an opaque panel`)
        assert.notEqual(r.bg, r.color, where)
      }
    }
  }
  await page.evaluate(() => document.body.classList.remove('light'))
  await page.setViewportSize({ width: 1280, height: 800 })
})
