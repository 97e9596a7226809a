// Window controls and toolbar against the real host: the title bar's messages
// and its drag/double-press recognition, the close-time snapshot, the host's
// window-state hook, toolbar focus and actions, the recent-files, save-as and
// export menus, and the live-preview layout and colour menus.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { startHost, launchBrowser, openPage, closePage, loadDoc, nodeBox, readData } from './harness.mjs'

const DOC = {
  layout: 'logicalStructure',
  root: {
    data: { text: '中心主题' },
    children: ['甲', '乙'].map((text) => ({ data: { text }, children: [] })),
  },
  theme: { template: 'orbimindDark', config: {} },
}

// Files the recent list points at: more than the menu shows.
const docsDir = fs.mkdtempSync(path.join(os.tmpdir(), 'orbimind-win-docs-'))
const recent = Array.from({ length: 12 }, (_, i) => {
  const name = `近期${String(i + 1).padStart(2, '0')}.smm`
  const file = path.join(docsDir, name)
  const doc = { ...DOC, root: { data: { text: `文件${i + 1}` }, children: [] } }
  fs.writeFileSync(file, JSON.stringify(doc))
  return file
})

let host
let browser
let page
before(async () => {
  host = await startHost({
    dialogs: [],
    files: {
      '.local/share/orbimind/config.json': JSON.stringify({ recent_files: recent }),
      // Keep the start empty: the recent list must not open its first file.
      '.local/share/orbimind/prefs.json': JSON.stringify({ reopenLastFile: false }),
    },
  })
  browser = await launchBrowser()
  page = await openPage(browser, host.origin)
  await page.waitForTimeout(1800) // the start-up render and the launch check
})
after(async () => {
  if (page) await closePage(page)
  if (browser) await browser.close()
  if (host) await host.stop()
  fs.rmSync(docsDir, { recursive: true, force: true })
})

const clearIpc = () => page.evaluate(() => { window.__ipcLog.length = 0 })
const ipc = () => page.evaluate(() => [...window.__ipcLog])
const answerNextDialog = (answer) => fs.writeFileSync(path.join(host.home, 'dialogs.txt'), answer + '\n')
const plainTree = () => page.evaluate(() => {
  const walk = (n) => ({ t: htmlToPlainText(n.data.text), c: (n.children || []).map(walk) })
  return walk(mindMap.getData())
})
const rootText = () => page.evaluate(() => htmlToPlainText(mindMap.getData().data.text))
const frames = (n = 2) => page.evaluate((k) => new Promise((r) => {
  const step = () => (k-- > 0 ? requestAnimationFrame(step) : r())
  step()
}), n)

// The open menu as rows: items {t, sub, active, disabled}, '—' separators and
// {label} captions.
const openMenuRows = () => page.evaluate(() => {
  if (!openMenuEl) return null
  return [...openMenuEl.children].map((el) => {
    if (el.classList.contains('msep')) return '—'
    if (el.classList.contains('mlabel')) return { label: el.textContent }
    const sub = el.querySelector('.mi-sub')
    return {
      t: el.querySelector('.mi-text').textContent,
      sub: sub ? sub.textContent : null,
      active: el.classList.contains('active'),
      disabled: el.classList.contains('disabled'),
    }
  })
})
const clickMenuItem = (text) => page.locator('.menu .mi', { hasText: text }).first().click()
// The shortcut dispatcher closes an open menu on Escape with this reason.
const escapeMenu = () => page.evaluate(() => closeMenu('esc'))
const closeAnyMenu = () => page.evaluate(() => closeMenu())

async function selectNode(text) {
  const b = await nodeBox(page, text)
  await page.mouse.click(b.cx, b.cy)
  await frames()
}

async function freshDoc(doc = DOC) {
  await closeAnyMenu()
  await loadDoc(page, doc)
  await page.evaluate(() => { state.dirty = false; refreshFileUI() })
}

// ---- title bar ------------------------------------------------------------

test('title-bar buttons post their window messages', async () => {
  const cases = [
    { id: 'winMin', msg: 'win-minimize' },
    { id: 'winMax', msg: 'win-maximize' },
    { id: 'btnFullscreen', msg: 'win-fullscreen' },
  ]
  for (const c of cases) {
    await clearIpc()
    await page.click('#' + c.id)
    assert.deepEqual(await ipc(), [c.msg], c.id)
  }
})

test('title-bar presses: drags, double presses and the button group', async (t) => {
  const drag = await page.locator('#dragArea').boundingBox()
  const at = { x: drag.x + drag.width / 2, y: drag.y + drag.height / 2 }
  // Synthetic presses carry click count 1, so only time and distance decide.
  const syntheticPresses = (offsets, gapMs) => page.evaluate(async ({ x, y, offsets, gapMs }) => {
    const el = document.getElementById('dragArea')
    for (let i = 0; i < offsets.length; i++) {
      if (i) await new Promise((r) => setTimeout(r, gapMs))
      el.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, detail: 1, clientX: x + offsets[i], clientY: y + offsets[i] }))
    }
  }, { ...at, offsets, gapMs })
  const cases = [
    { name: 'one press drags', run: () => page.mouse.click(at.x, at.y), want: ['win-drag'] },
    { name: 'a double click maximises', run: () => page.mouse.dblclick(at.x, at.y), want: ['win-drag', 'win-maximize'] },
    { name: 'a third press is a drag again', run: () => page.mouse.click(at.x, at.y, { clickCount: 3 }), want: ['win-drag', 'win-maximize', 'win-drag'] },
    { name: 'two presses 600 ms apart are two drags', run: () => syntheticPresses([0, 0], 600), want: ['win-drag', 'win-drag'] },
    { name: 'two quick presses 3 px apart maximise', run: () => syntheticPresses([0, 3], 80), want: ['win-drag', 'win-maximize'] },
    { name: 'two quick presses 8 px apart are two drags', run: () => syntheticPresses([0, 8], 80), want: ['win-drag', 'win-drag'] },
    { name: 'a press on the product name drags', run: () => page.click('.tb-product'), want: ['win-drag'] },
    { name: 'a right press does nothing', run: () => page.mouse.click(at.x, at.y, { button: 'right' }), want: [] },
    { name: 'double-clicking a title-bar button neither drags nor maximises', run: () => page.dblclick('#winMin'), want: ['win-minimize', 'win-minimize'] },
  ]
  for (const c of cases) {
    await t.test(c.name, async () => {
      await page.waitForTimeout(650) // the previous case's press is out of reach
      await clearIpc()
      await c.run()
      assert.deepEqual(await ipc(), c.want)
    })
  }
})

test('the host window-state hook drives the maximise and full-screen buttons', async () => {
  const look = () => page.evaluate(() => ({
    maximized: document.body.classList.contains('maximized'),
    fullscreen: document.body.classList.contains('fullscreen'),
    restoreIcon: getComputedStyle(document.querySelector('#winMax .ic-restore')).display !== 'none',
    maxIcon: getComputedStyle(document.querySelector('#winMax .ic-max')).display !== 'none',
    tip: $('btnFullscreen').getAttribute('data-tip'),
    label: $('btnFullscreen').getAttribute('aria-label'),
  }))
  const cases = [
    { call: [true, false], want: { maximized: true, fullscreen: false, restoreIcon: true, maxIcon: false, tip: '全屏', label: '全屏' } },
    { call: [false, true], want: { maximized: false, fullscreen: true, restoreIcon: false, maxIcon: true, tip: '退出全屏', label: '退出全屏' } },
    // Without the full-screen argument only the maximised state changes.
    { call: [true], want: { maximized: true, fullscreen: true, restoreIcon: true, maxIcon: false, tip: '退出全屏', label: '退出全屏' } },
    { call: [false, false], want: { maximized: false, fullscreen: false, restoreIcon: false, maxIcon: true, tip: '全屏', label: '全屏' } },
  ]
  for (const c of cases) {
    // As the host calls it: a script evaluated in the page.
    await page.evaluate(`if(window.__onWinState)window.__onWinState(${c.call.join(',')})`)
    assert.deepEqual(await look(), c.want, JSON.stringify(c.call))
  }
})

// ---- closing ------------------------------------------------------------------

test('closing a clean document posts "win-close" without a snapshot', async () => {
  await freshDoc()
  const posts = []
  const onRequest = (r) => { if (r.url().endsWith('/_autosave') && r.method() === 'POST') posts.push(r) }
  page.on('request', onRequest)
  await clearIpc()
  await page.click('#winClose')
  await page.waitForFunction(() => window.__ipcLog.includes('win-close'))
  page.off('request', onRequest)
  assert.equal(posts.length, 0)
  assert.deepEqual(await ipc(), ['win-close'])
})

test('closing a dirty document stores the snapshot first, then posts "win-close"', async () => {
  await freshDoc()
  await page.evaluate(() => {
    mindMap.execCommand('SET_NODE_TEXT', mindMap.renderer.root, '关闭前的改动')
    markDirty()
  })
  await clearIpc()
  let closedBeforeAnswer = null
  await page.route('**/_autosave', async (route) => {
    if (route.request().method() !== 'POST') return route.continue()
    closedBeforeAnswer = await page.evaluate(() => window.__ipcLog.includes('win-close'))
    await route.continue()
  })
  try {
    await page.click('#winClose')
    await page.waitForFunction(() => window.__ipcLog.includes('win-close'))
  } finally {
    await page.unroute('**/_autosave')
  }
  assert.equal(closedBeforeAnswer, false, 'the page waits for the snapshot')
  assert.deepEqual(await ipc(), ['win-close'])
  const snap = readData(host, 'autosave.json')
  assert.ok(snap, 'autosave.json written')
  assert.equal(snap.data.root.data.text.replace(/<[^>]+>/g, ''), '关闭前的改动')
  assert.equal(snap.name, '未命名')
  assert.equal(snap.path, null)
})

test('a host that never answers the snapshot still lets the window close', async () => {
  await freshDoc()
  await page.evaluate(() => markDirty())
  await clearIpc()
  let seen = false
  await page.route('**/_autosave', (route) => {
    if (route.request().method() === 'POST') seen = true // never answered
    else route.continue()
  })
  try {
    await page.click('#winClose')
    await page.waitForFunction(() => window.__ipcLog.includes('win-close'), null, { timeout: 3000 })
  } finally {
    await page.unroute('**/_autosave')
  }
  assert.equal(seen, true, 'the snapshot was sent')
  assert.deepEqual(await ipc(), ['win-close'])
  // The same snapshot is what the services library awaits before installing.
  assert.equal(await page.evaluate(() => window.__saveHotExitSnapshot === saveHotExitSnapshot), true)
})

// ---- toolbar --------------------------------------------------------------------

test('toolbar buttons never take the focus', async (t) => {
  await freshDoc()
  await t.test('every toolbar button cancels the focus of its press', async () => {
    const taking = await page.evaluate(() => [...document.querySelectorAll('#toolbar button')].filter((b) =>
      b.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0 }))).map((b) => b.id))
    assert.deepEqual(taking, [])
  })
  await t.test('after a toolbar click the engine shortcuts still work', async () => {
    await selectNode('甲')
    await page.click('#btnZoomIn')
    assert.equal(await page.evaluate(() => document.activeElement === document.body), true)
    await page.keyboard.press('Tab')
    await page.waitForFunction(() => mindMap.getData().children[0].children.length === 1)
    await page.keyboard.press('Enter') // ends the new child's text edit
  })
  await t.test('a toolbar click during a text edit keeps the focus in the editor', async () => {
    await freshDoc()
    await selectNode('乙')
    await page.keyboard.press('F2')
    await page.waitForFunction(() => mindMap.renderer.textEdit.isShowTextEdit())
    const editor = () => page.evaluate(() => {
      const a = document.activeElement
      return !!a && a !== document.body && !a.closest('#toolbar')
    })
    assert.equal(await editor(), true)
    await page.dispatchEvent('#btnCenter', 'mousedown', { button: 0 })
    assert.equal(await editor(), true)
    await page.keyboard.press('Escape')
    await page.evaluate(() => mindMap.renderer.textEdit.hideEditTextBox())
  })
})

test('toolbar node and history buttons run their engine commands', async (t) => {
  const leaf = (text) => ({ t: text, c: [] })
  // New nodes carry the engine's default texts for their level.
  const cases = [
    { id: 'btnChild', select: '甲', want: [{ t: '甲', c: [leaf('分支主题')] }, leaf('乙')] },
    { id: 'btnSibling', select: '甲', want: [leaf('甲'), leaf('二级节点'), leaf('乙')] },
    { id: 'btnParent', select: '乙', want: [leaf('甲'), { t: '二级节点', c: [leaf('乙')] }] },
    { id: 'btnDelete', select: '甲', want: [leaf('乙')] },
  ]
  const children = () => plainTree().then((tree) => tree.c)
  for (const c of cases) {
    await t.test(c.id, async () => {
      await freshDoc()
      const before = await children()
      await selectNode(c.select)
      await page.click('#' + c.id)
      await page.waitForFunction(() => !$('btnUndo').disabled)
      await page.evaluate(() => mindMap.renderer.textEdit.hideEditTextBox())
      assert.deepEqual(await children(), c.want)
      await page.click('#btnUndo')
      await page.waitForFunction(() => $('btnUndo').disabled)
      assert.deepEqual(await children(), before, 'undo brings the tree back')
      await page.click('#btnRedo')
      await page.waitForFunction(() => $('btnRedo').disabled)
      assert.deepEqual(await children(), c.want, 'redo repeats it')
    })
  }
})

test('toolbar view buttons: zoom steps about the centre, 100 %, fit and centre', async (t) => {
  await freshDoc()
  const view = () => page.evaluate(() => {
    const v = mindMap.view
    const cx = mindMap.width / 2
    const cy = mindMap.height / 2
    // The map point under the canvas centre.
    return { scale: v.scale, mx: (cx - v.x) / v.scale, my: (cy - v.y) / v.scale, label: $('zoomLabel').textContent, status: $('stZoom').textContent }
  })
  await page.evaluate(() => mindMap.view.reset())
  await t.test('zoom in and out step about the canvas centre', async () => {
    const start = await view()
    await page.click('#btnZoomIn')
    const inn = await view()
    assert.ok(inn.scale > start.scale)
    assert.ok(Math.abs(inn.mx - start.mx) < 0.5 && Math.abs(inn.my - start.my) < 0.5, 'centre stays')
    assert.equal(inn.label, Math.round(inn.scale * 100) + '%')
    await page.click('#btnZoomOut')
    await page.click('#btnZoomOut')
    const out = await view()
    assert.ok(out.scale < start.scale)
    assert.ok(Math.abs(out.mx - start.mx) < 0.5 && Math.abs(out.my - start.my) < 0.5, 'centre stays')
  })
  await t.test('the zoom label resets to 100 % about the centre', async () => {
    const before = await view()
    await page.click('#zoomLabel')
    const got = await view()
    assert.equal(got.scale, 1)
    assert.equal(got.label, '100%')
    assert.equal(got.status, '100%')
    assert.ok(Math.abs(got.mx - before.mx) < 0.5 && Math.abs(got.my - before.my) < 0.5)
  })
  await t.test('fit enlarges a small map into the canvas with 100 px margins', async () => {
    await page.click('#btnFit')
    const fit = await page.evaluate(() => {
      const box = mindMap.draw.rbox()
      const el = mindMap.elRect
      return {
        scale: mindMap.view.scale,
        left: box.x - el.left, top: box.y - el.top, right: el.left + el.width - (box.x + box.width), bottom: el.top + el.height - (box.y + box.height),
      }
    })
    assert.ok(fit.scale > 1, 'a small map is enlarged')
    for (const side of ['left', 'top', 'right', 'bottom']) assert.ok(fit[side] >= 99, `${side} margin ${fit[side]}`)
    assert.ok(Math.min(fit.left, fit.right) < 102 || Math.min(fit.top, fit.bottom) < 102, 'one axis fills the canvas')
  })
  await t.test('centre puts the root at the canvas centre', async () => {
    await page.evaluate(() => mindMap.view.translateXY(310, -170))
    await page.click('#btnCenter')
    const off = await page.evaluate(() => {
      const r = mindMap.renderer.root.shapeNode.node.getBoundingClientRect()
      const el = mindMap.elRect
      return { dx: r.x + r.width / 2 - (el.left + el.width / 2), dy: r.y + r.height / 2 - (el.top + el.height / 2) }
    })
    assert.ok(Math.abs(off.dx) < 2 && Math.abs(off.dy) < 2, JSON.stringify(off))
  })
})

test('the zoom anchor follows the preference at once', async () => {
  const cases = [
    { pref: true, want: true },
    { pref: false, want: false },
    { pref: 'yes', want: false },
    { pref: undefined, want: false },
  ]
  for (const c of cases) {
    const got = await page.evaluate((p) => {
      if (p === undefined) delete prefs.zoomAtCursor
      else prefs.zoomAtCursor = p
      applyZoomAnchor()
      return [zoomAtCursorPref(), mindMap.opt.mouseScaleCenterUseMousePosition]
    }, c.pref)
    assert.deepEqual(got, [c.want, c.want], String(c.pref))
  }
  await page.evaluate(() => { delete prefs.zoomAtCursor; applyZoomAnchor() })
})

test('new replaces a dirty document by an empty untitled one once the user agrees', async () => {
  await freshDoc()
  await page.evaluate(() => { setFile('/tmp/旧文件.smm'); markDirty() })
  await page.click('#btnNew')
  await page.waitForFunction(() => !$('confirmMask').hidden)
  await page.click('#confirmOk')
  await page.waitForFunction(() => mindMap.getData().children.length === 0)
  const got = await page.evaluate(() => ({ file: state.file, dirty: state.dirty, name: $('fileName').textContent }))
  assert.deepEqual(got, { file: null, dirty: false, name: '未命名' })
  assert.equal(await rootText(), '中心主题')
})

// ---- menus -------------------------------------------------------------------------

test('the recent-files menu lists at most ten files and opens one', async (t) => {
  await freshDoc()
  await t.test('lists the host\'s recent files', async () => {
    await page.click('#btnOpenMenu')
    await page.waitForSelector('.menu')
    const rows = await openMenuRows()
    assert.deepEqual(rows.slice(0, 2), [{ t: '浏览文件…', sub: 'Ctrl+O', active: false, disabled: false }, '—'])
    assert.deepEqual(rows.slice(2), recent.slice(0, 10).map((p) => ({ t: path.basename(p), sub: p, active: false, disabled: false })))
    await page.waitForTimeout(150) // past the menu's fade-in
    await page.screenshot({ path: '/tmp/win-recent-menu.png' })
  })
  await t.test('an item opens its file', async () => {
    await clickMenuItem('近期03.smm')
    await page.waitForFunction(() => state.file && state.file.name === '近期03.smm')
    assert.equal(await rootText(), '文件3')
    assert.equal(await page.evaluate(() => state.file.path), recent[2])
  })
  const empty = [
    { name: 'an empty list', reply: { status: 200, body: '{"recent_files":[]}' } },
    { name: 'a failed request', reply: { status: 500, body: '{"error":"坏了"}' } },
    { name: 'a list in a wrong shape', reply: { status: 200, body: '{"recent_files":"x"}' } },
  ]
  for (const c of empty) {
    await t.test(`${c.name} shows "暂无最近文件"`, async () => {
      await closeAnyMenu()
      await page.route('**/_config', (route) => route.fulfill({ status: c.reply.status, contentType: 'application/json', body: c.reply.body }))
      try {
        await page.click('#btnOpenMenu')
        await page.waitForSelector('.menu')
        assert.deepEqual((await openMenuRows()).slice(2), [{ t: '暂无最近文件', sub: null, active: false, disabled: true }])
      } finally {
        await page.unroute('**/_config')
        await closeAnyMenu()
      }
    })
  }
})

test('open and save through the toolbar use the host dialogs', async (t) => {
  await t.test('open', async () => {
    answerNextDialog(recent[4])
    await page.click('#btnOpen')
    await page.waitForFunction(() => state.file && state.file.name === '近期05.smm')
    assert.equal(await rootText(), '文件5')
  })
  await t.test('save writes the open file', async () => {
    // The load's own echo must be past, or the edit would be taken for it.
    await page.waitForFunction(() => !state.pendingEcho)
    await page.evaluate(() => mindMap.execCommand('SET_NODE_TEXT', mindMap.renderer.root, '保存后'))
    await page.waitForFunction(() => state.dirty)
    await page.click('#btnSave')
    await page.waitForFunction(() => !state.dirty)
    assert.match(fs.readFileSync(recent[4], 'utf8'), /保存后/)
  })
  await t.test('the save-as menu saves under a new name', async () => {
    const target = path.join(docsDir, '另存.smm')
    answerNextDialog(target)
    await page.click('#btnSaveMenu')
    assert.deepEqual(await openMenuRows(), [{ t: '另存为…', sub: 'Ctrl+Shift+S', active: false, disabled: false }])
    await clickMenuItem('另存为…')
    await page.waitForFunction(() => state.file && state.file.name === '另存.smm')
    assert.match(fs.readFileSync(target, 'utf8'), /保存后/)
  })
})

test('the export menu: its label, the export items, print', async () => {
  await closeAnyMenu()
  await page.click('#btnExport')
  const rows = await openMenuRows()
  assert.deepEqual(rows[0], { label: '导出' })
  const print = rows.findIndex((r) => r.t === '打印…')
  assert.ok(print > 0)
  assert.equal(rows[print - 1], '—')
  assert.equal(rows[print].sub, 'Ctrl+P')
  assert.ok(rows.slice(1, print - 1).some((r) => r.t === 'PNG 图片…'), 'export items listed')
  const hasWalk = await page.evaluate(() => typeof toggleWalkMode === 'function')
  if (hasWalk) {
    assert.equal(rows[print + 1].t, '演示')
    assert.deepEqual(rows[print + 2], { label: '键盘 ← → ↑ ↓ 控制 · Esc 退出' })
  }
  await page.waitForTimeout(150) // past the menu's fade-in
  await page.screenshot({ path: '/tmp/win-export-menu.png' })
  await closeAnyMenu()
})

test('layout menu: arrows preview, Enter keeps, Escape restores and stores the opening layout', async (t) => {
  await freshDoc()
  await selectNode('甲')
  const layouts = await page.evaluate(() => layouts.map((l) => ({ value: l.value, name: l.name })))
  const state = () => page.evaluate(() => ({
    layout: mindMap.getLayout(),
    pref: prefs.layout,
    highlighted: openMenuEl ? [...openMenuEl.querySelectorAll('.mi.active')].map((b) => b.textContent) : null,
    checks: openMenuEl ? openMenuEl.querySelectorAll('.mi-check').length : null,
    status: $('stLayout').textContent,
  }))
  const openLayoutMenu = async () => {
    await closeAnyMenu()
    await page.click('#btnLayout')
    await page.waitForSelector('.menu')
  }
  await t.test('lists the structures without check marks, the current one highlighted', async () => {
    await openLayoutMenu()
    const rows = await openMenuRows()
    assert.deepEqual(rows[0], { label: '结构 · ↑↓ 实时预览' })
    assert.deepEqual(rows.slice(1).map((r) => r.t), layouts.map((l) => l.name))
    const s = await state()
    assert.deepEqual(s.highlighted, ['逻辑结构图'])
    assert.equal(s.checks, 0)
    await page.waitForTimeout(150) // past the menu's fade-in
    await page.screenshot({ path: '/tmp/win-layout-menu.png' })
  })
  await t.test('Down previews the next structure; the selection stays', async () => {
    await page.keyboard.press('ArrowDown')
    await page.keyboard.press('ArrowDown')
    const s = await state()
    assert.equal(s.layout, layouts[2].value)
    assert.deepEqual(s.highlighted, [layouts[2].name])
    assert.equal(s.pref, layouts[2].value)
    assert.deepEqual(await page.evaluate(() => mindMap.renderer.activeNodeList.map((n) => htmlToPlainText(n.getData('text')))), ['甲'])
  })
  await t.test('Escape brings back and stores the layout at opening', async () => {
    await escapeMenu()
    const s = await state()
    assert.equal(s.layout, 'logicalStructure')
    assert.equal(s.pref, 'logicalStructure')
    assert.equal(s.status, '逻辑结构图')
  })
  await t.test('Up from the first wraps to the last, Down from the last to the first; Enter keeps', async () => {
    await openLayoutMenu()
    await page.keyboard.press('ArrowUp')
    assert.equal((await state()).layout, layouts[layouts.length - 1].value)
    await page.keyboard.press('ArrowDown')
    assert.equal((await state()).layout, layouts[0].value)
    await page.keyboard.press('ArrowDown')
    await page.keyboard.press('Enter')
    const s = await state()
    assert.equal(s.highlighted, null, 'menu closed')
    assert.equal(s.layout, layouts[1].value)
    // The keys go back to the engine once the menu is gone.
    await page.keyboard.press('ArrowDown')
    assert.equal((await state()).layout, layouts[1].value)
  })
  await t.test('a click applies a structure and closes the menu', async () => {
    await openLayoutMenu()
    await clickMenuItem(layouts[3].name)
    const s = await state()
    assert.equal(s.highlighted, null)
    assert.equal(s.layout, layouts[3].value)
    assert.equal(s.pref, layouts[3].value)
    await escapeMenu() // no menu open: nothing to restore
    assert.equal((await state()).layout, layouts[3].value)
  })
  await page.evaluate(() => { mindMap.setLayout('logicalStructure'); prefs.layout = 'logicalStructure' })
})

test('colour menu: arrows preview themes, Escape restores the document\'s custom theme exactly', async (t) => {
  const custom = {
    ...DOC,
    theme: { template: 'orbimindDark', config: { backgroundColor: '#20242c', root: { fillColor: '#c2410c', color: '#fff7ed' }, second: { borderColor: '#f59e0b' } } },
  }
  await freshDoc(custom)
  const look = () => page.evaluate(() => ({
    theme: mindMap.getTheme(),
    config: JSON.parse(JSON.stringify(mindMap.getCustomThemeConfig())),
    pref: prefs.theme,
    highlighted: openMenuEl ? [...openMenuEl.querySelectorAll('.mi.active .mi-text')].map((b) => b.textContent) : null,
    bodyBg: document.body.style.getPropertyValue('--bg'),
  }))
  const themes = await page.evaluate(() => themeGroups()[currentAppearance()].map((x) => ({ value: x.value, name: x.name })))
  const openThemeMenu = async () => {
    await closeAnyMenu()
    await page.click('#btnTheme')
    await page.waitForSelector('.menu')
  }
  const atStart = await look()
  await t.test('lists the custom palette entry and the themes of the appearance', async () => {
    await openThemeMenu()
    const rows = await openMenuRows()
    assert.equal(rows[0].t, '自定义配色…')
    assert.equal(rows[1], '—')
    assert.deepEqual(rows[2], { label: '暗色配色 · ↑↓ 实时预览' })
    assert.deepEqual(rows.filter((r) => r.t && r.t !== '自定义配色…').map((r) => r.t), themes.map((x) => x.name))
    assert.deepEqual((await look()).highlighted, ['Orbimind 深色'])
    const swatch = await page.evaluate(() => getComputedStyle(openMenuEl.querySelector('.mi-swatch')).backgroundImage)
    assert.match(swatch, /conic-gradient/)
    await page.waitForTimeout(150) // past the menu's fade-in
    await page.screenshot({ path: '/tmp/win-theme-menu.png' })
  })
  await t.test('two previews, then Escape: theme and custom settings as at opening', async () => {
    await page.keyboard.press('ArrowDown')
    await page.keyboard.press('ArrowDown')
    const mid = await look()
    assert.equal(mid.theme, themes[2].value)
    assert.deepEqual(mid.highlighted, [themes[2].name])
    assert.notDeepEqual(mid.config, atStart.config, 'the preview dropped the custom settings')
    await escapeMenu()
    const back = await look()
    assert.equal(back.theme, atStart.theme)
    assert.deepEqual(back.config, atStart.config)
    assert.equal(back.bodyBg, atStart.bodyBg, 'the interface palette follows')
    assert.equal(back.pref, atStart.theme)
  })
  await t.test('back to the same theme name by Up/Down, Escape still restores the custom settings', async () => {
    await openThemeMenu()
    await page.keyboard.press('ArrowDown')
    await page.keyboard.press('ArrowUp')
    const mid = await look()
    assert.equal(mid.theme, atStart.theme)
    assert.notDeepEqual(mid.config, atStart.config)
    await escapeMenu()
    assert.deepEqual((await look()).config, atStart.config)
  })
  await t.test('Up from the first theme wraps to the last; Enter keeps it', async () => {
    await openThemeMenu()
    assert.equal((await look()).theme, themes[0].value)
    await page.keyboard.press('ArrowUp')
    await page.keyboard.press('Enter')
    const got = await look()
    assert.equal(got.highlighted, null, 'menu closed')
    assert.equal(got.theme, themes[themes.length - 1].value)
    assert.equal(got.pref, themes[themes.length - 1].value)
  })
  await t.test('a click chooses a theme and closes the menu', async () => {
    await openThemeMenu()
    await clickMenuItem(themes[3].name)
    const got = await look()
    assert.equal(got.highlighted, null)
    assert.equal(got.theme, themes[3].value)
  })
  await page.evaluate(() => applyThemeChoice('orbimindDark'))
})

test('the toolbar and title bar look right', async () => {
  await closeAnyMenu()
  await freshDoc()
  await page.screenshot({ path: '/tmp/win-toolbar.png', clip: { x: 0, y: 0, width: 1280, height: 80 } })
  // Error answers this file stages itself show up as failed loads.
  assert.deepEqual(page.problems.filter((p) => !p.startsWith('Failed to load resource')), [])
})
