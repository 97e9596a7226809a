// The fixed page: the window grid, the toolbar, and every dialog and panel
// fitting the window, in both appearances and at the smallest window size.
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

test('toolbar: buttons in their groups and order, with their tooltips', async () => {
  const groups = await page.evaluate(() =>
    [...$('toolbar').querySelectorAll('.tool-group')].map((g) =>
      [...g.querySelectorAll('button')].map((b) => [b.id, b.getAttribute('data-tip')])))
  assert.deepEqual(groups, [
    [['btnNew', '新建 (Ctrl+N)'], ['btnOpen', '打开 (Ctrl+O)'], ['btnOpenMenu', '最近文件'], ['btnSave', '保存 (Ctrl+S)'],
      ['btnSaveMenu', '另存为 (Ctrl+Shift+S)'], ['btnExport', '导出']],
    [['btnUndo', '撤销 (Ctrl+Z)'], ['btnRedo', '重做 (Ctrl+Y)']],
    [['btnChild', '插入子节点 (Tab)'], ['btnSibling', '插入同级节点 (Enter)'], ['btnParent', '插入父节点'], ['btnDelete', '删除节点 (Del)'],
      ['btnLongText', '长文本编辑 (Ctrl+Shift+E)'], ['btnSummary', '概要 / 外框']],
    [['btnZoomOut', '缩小 (Ctrl+-)'], ['zoomLabel', '重置为 100%'], ['btnZoomIn', '放大 (Ctrl+=)'], ['btnFit', '适应画布 (Ctrl+0)'], ['btnCenter', '回到中心']],
    [['btnLayout', '结构'], ['btnTheme', '配色'], ['btnLine', '连线'], ['btnSearch', '搜索 (Ctrl+F)']],
  ])
  const seps = await page.evaluate(() => [...$('toolbar').children].map((c) => (c.classList.contains('tool-sep') ? '|' : 'g')).join(''))
  assert.equal(seps, 'g|g|g|g|g')
  // The tooltip is drawn below the button on hover, and fits the window.
  await page.hover('#btnSave')
  await page.waitForTimeout(700)
  const tip = await page.evaluate(() => {
    const s = getComputedStyle($('btnSave'), '::after')
    return { content: s.content, opacity: s.opacity, visibility: s.visibility }
  })
  assert.deepEqual(tip, { content: '"保存 (Ctrl+S)"', opacity: '1', visibility: 'visible' })
  await page.mouse.move(700, 400)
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
