// Summaries, outer frames and the node style panel against the real host: the
// structural menu and its selection rules, removal of what contains the
// selection, the panel's targets, font steps, opacity, bold, size field,
// reset, titles, drag and closing, and the same on a map drawn only near the
// view.
import { test, before } from 'node:test'
import assert from 'node:assert/strict'
import { editingSteps, installNodeHelpers, sharedEditor } from './harness.mjs'
import { fixtureRoot } from './big-map-fixture.mjs'

const editor = sharedEditor()
let page
before(async () => {
  ;({ page } = await editor.ready)
  await page.evaluate(installNodeHelpers)
})

const kids = (...names) => names.map((n) => (typeof n === 'string' ? { data: { text: n }, children: [] } : n))
const DOC = {
  layout: 'logicalStructure',
  root: {
    smmVersion: '0.14.0-fix.3',
    data: { text: '中心主题' },
    children: kids(
      { data: { text: '甲' }, children: kids('甲一', '甲二', '甲三', '甲四') },
      { data: { text: '乙', fontSize: 72 }, children: kids('乙一') },
      { data: { text: '丙', fontSize: 12 }, children: [] },
      { data: { text: '丁', fontSize: 20 }, children: [] },
    ),
  },
  theme: { template: 'default', config: {} },
}

const { loadClean, select, data, historySettles, idle, toast, undo } = editingSteps(() => page)
const fresh = (doc = DOC) => loadClean(doc)

// The structural menu under the toolbar button, as [text, disabled] rows.
async function structuralMenu() {
  await page.click('#btnSummary')
  return page.evaluate(() =>
    [...openMenuEl.children].map((el) => (el.classList.contains('msep') ? '—' : [el.textContent, el.classList.contains('disabled')])),
  )
}
// The panel's opening animation has ended (it moves the panel meanwhile).
const panelSettles = () => page.evaluate(() => Promise.all($('stylePanel').getAnimations().map((a) => a.finished)))
const menuItem = (text) => page.locator('.menu .mi', { hasText: text }).first()

test('the structural menu follows the selection; disabled items take no clicks', async () => {
  await fresh()
  await select('中心主题')
  assert.deepEqual(await structuralMenu(), [['添加概要', true], ['删除概要', true], '—', ['添加外框', true], ['移除外框', true]])
  await menuItem('添加概要').click({ force: true })
  assert.equal(await page.evaluate(() => !!openMenuEl), true, 'a disabled item leaves the menu open')
  await page.evaluate(() => closeMenu())
  assert.equal(await data('中心主题', 'generalization'), undefined)
  // called anyway: the toast, nothing changed
  for (const fn of ['addSummary', 'addOuterFrame']) {
    await page.evaluate((f) => {
      __clearToast()
      window[f]()
    }, fn)
    assert.equal(await toast(), '请先选中节点（多选请按住 Ctrl 点选或框选）')
  }
  await page.evaluate(() => removeActiveSummaries())
  assert.equal(await toast(), '选中的节点不在任何概要范围内')
  await page.evaluate(() => removeActiveOuterFrames())
  assert.equal(await toast(), '选中的节点不在任何外框内')

  await select('甲一', '甲三')
  assert.deepEqual(await structuralMenu(), [['添加概要', false], ['删除概要', true], '—', ['添加外框', false], ['移除外框', true]])
  await page.evaluate(() => closeMenu())
})

test('summaries: one over the selected range, removed from any node inside it; a lone node holds its own', async () => {
  await fresh()
  await select('甲一', '甲二', '甲三')
  await page.click('#btnSummary')
  await menuItem('添加概要').click()
  await idle()
  await page.evaluate(() => commitInlineTextEdit())
  const gen = await data('甲', 'generalization')
  assert.equal(gen.length, 1)
  assert.deepEqual(gen[0].range, [0, 2])

  // the middle one alone: the summary over the range contains it
  await select('甲二')
  assert.deepEqual((await structuralMenu())[1], ['删除概要', false])
  await menuItem('删除概要').click()
  await idle()
  assert.equal(await data('甲', 'generalization'), null)
  // outside any range: nothing to remove
  await select('甲四')
  assert.deepEqual((await structuralMenu())[1], ['删除概要', true])
  await page.evaluate(() => closeMenu())

  // a lone node's own summary, removed when it is selected
  await select('丙')
  await page.evaluate(() => addSummary())
  await idle()
  await page.evaluate(() => commitInlineTextEdit())
  const own = await data('丙', 'generalization')
  assert.equal(own.length, 1)
  assert.ok(!own[0].range || own[0].range.length === 0)
  await select('丙')
  await page.evaluate(() => removeActiveSummaries())
  await idle()
  assert.equal(await data('丙', 'generalization'), null)

  // two ranges on one parent: only the one holding the selection goes
  await page.evaluate(async () => {
    const jia = await __byText('甲')
    mindMap.execCommand('SET_NODE_DATA', jia, { generalization: [{ text: '前', range: [0, 1] }, { text: '后', range: [2, 3] }] })
    mindMap.render()
  })
  await select('甲四')
  await page.evaluate(() => removeActiveSummaries())
  await idle()
  assert.deepEqual((await data('甲', 'generalization')).map((g) => g.text), ['前'])
})

test('frames: added round the selection, removed whole from one of its nodes', async () => {
  await fresh()
  await select('甲二', '甲三')
  await page.click('#btnSummary')
  await menuItem('添加外框').click()
  await idle()
  const g2 = await data('甲二', 'outerFrame')
  const g3 = await data('甲三', 'outerFrame')
  assert.ok(g2 && g2.groupId && g3 && g2.groupId === g3.groupId)
  await select('甲三')
  assert.deepEqual((await structuralMenu())[4], ['移除外框', false])
  await menuItem('移除外框').click()
  await idle()
  assert.deepEqual([await data('甲二', 'outerFrame'), await data('甲三', 'outerFrame')], [null, null])
})

test('font steps: each node from its own size, none past the limits, one undo step for the batch', async () => {
  await fresh()
  await select('乙')
  await historySettles()
  const at = await page.evaluate(() => __historyAt())
  await page.evaluate(() => adjustActiveFontSize(1))
  await historySettles()
  assert.equal(await data('乙', 'fontSize'), 72)
  assert.equal(await page.evaluate(() => __historyAt()), at, 'a step that changes nothing writes nothing')

  await select('丙', '丁', '甲一')
  const themeSize = await page.evaluate(async () => nodeEffectiveFontSize(await __byText('甲一')))
  await page.evaluate(() => adjustActiveFontSize(1))
  await idle()
  assert.deepEqual([await data('丙', 'fontSize'), await data('丁', 'fontSize'), await data('甲一', 'fontSize')], [13, 21, themeSize + 1])
  await undo()
  assert.deepEqual([await data('丙', 'fontSize'), await data('丁', 'fontSize'), await data('甲一', 'fontSize')], [12, 20, undefined])
  // nothing selected
  await page.evaluate(() => {
    mindMap.renderer.clearActiveNodeList()
    adjustActiveFontSize(-1)
  })
  assert.equal(await toast(), '请先选中一个节点')
})

test('the style panel: targets, titles, swatches, opacity against the global value, bold, size field, reset', async () => {
  await fresh()
  // the panel's node outside the selection: that node alone
  await select('丙', '丁')
  await page.evaluate(async () => openStyleEditor(await __byText('甲一')))
  assert.deepEqual(await page.evaluate(() => [$('styleTitle').textContent, els.styleNodeTitle.textContent, nodeStyleTargets().length]), ['节点样式', '甲一', 1])
  await page.evaluate(() => closeStyleEditor())
  // inside it: the whole selection
  await select('丙', '丁', '甲一')
  await page.evaluate(() => openStyleEditor())
  assert.deepEqual(await page.evaluate(() => [$('styleTitle').textContent, els.styleNodeTitle.textContent]), ['批量节点样式（3 个节点）', '样式修改将应用到全部选中节点'])
  assert.equal(await page.evaluate(() => $('stylePanel').classList.contains('line-only')), false)
  // node mode shows the line rows too
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#stylePanel .style-line-row')].map((r) => r.offsetParent === null)), [false, false, false, false])

  // text colour: every target, the swatch marked, the default swatch removes it
  const swatches = (id) => page.evaluate((i) => [...$(i).children].map((b) => b.classList.contains('on')), id)
  assert.deepEqual((await swatches('styleTextColors')).indexOf(true), 0)
  await page.click('#styleTextColors .swatch:nth-child(2)')
  assert.deepEqual([await data('丙', 'color'), await data('丁', 'color'), await data('甲一', 'color')], ['#e5484d', '#e5484d', '#e5484d'])
  assert.equal((await swatches('styleTextColors')).indexOf(true), 1)
  await page.click('#styleTextColors .swatch.default')
  assert.equal(await data('丁', 'color'), undefined)

  // opacity: with the global value at 50 %, 40 % is alpha 0.8 and 60 % opaque
  await page.evaluate(() => {
    prefs.nodeFillOpacity = 50
  })
  await page.click('#styleFillColors .swatch:nth-child(4)')
  assert.equal(await data('丙', 'fillColor'), '#fef3c7')
  for (const [percent, want] of [[40, 'rgba(254, 243, 199, 0.8)'], [60, 'rgb(254, 243, 199)']]) {
    await page.evaluate((p) => {
      els.styleFillOpacity.value = String(p)
      els.styleFillOpacity.dispatchEvent(new Event('change'))
    }, percent)
    assert.equal(await data('丁', 'fillColor'), want, String(percent))
  }
  await page.evaluate(() => applyNodeFillOpacity(40))
  assert.deepEqual(await page.evaluate(() => [els.styleFillOpacity.value, els.styleFillOpacityValue.textContent]), ['40', '40%'])
  // a picked fill keeps the opacity; "默认" removes the fill
  await page.click('#styleFillColors .swatch:nth-child(6)')
  assert.equal(await data('丙', 'fillColor'), 'rgba(219, 234, 254, 0.8)')
  await page.click('#styleFillOpacityReset')
  assert.equal(await data('丙', 'fillColor'), undefined)
  await page.evaluate(() => {
    prefs.nodeFillOpacity = 100
  })

  // bold: on for all; off again removes it, or writes "normal" where the
  // theme is bold itself (its second level)
  assert.equal(await page.evaluate(() => els.styleBold.classList.contains('on')), false)
  await page.click('#styleBold')
  assert.deepEqual([await data('丙', 'fontWeight'), await data('甲一', 'fontWeight')], ['bold', 'bold'])
  assert.equal(await page.evaluate(() => els.styleBold.classList.contains('on')), true)
  await page.click('#styleBold')
  assert.deepEqual([await data('丙', 'fontWeight'), await data('甲一', 'fontWeight')], ['normal', undefined])
  assert.equal(await page.evaluate(() => els.styleBold.classList.contains('on')), false)

  // the size field: an integer in range, anything else back to the theme;
  // Enter ending a composition does nothing
  const typeSize = async (text) => {
    await page.fill('#styleFontSize', text)
    await page.keyboard.press('Enter')
  }
  await typeSize('30')
  assert.deepEqual([await data('丙', 'fontSize'), await data('丁', 'fontSize')], [30, 30])
  assert.equal(await page.evaluate(() => document.activeElement === els.styleFontSize), false, 'Enter leaves the field')
  await page.fill('#styleFontSize', '40')
  await page.evaluate(() => {
    const e = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true })
    Object.defineProperty(e, 'keyCode', { value: 229 })
    els.styleFontSize.dispatchEvent(e)
  })
  assert.equal(await page.evaluate(() => document.activeElement === els.styleFontSize), true)
  assert.equal(await data('丙', 'fontSize'), 30)
  await typeSize('100')
  assert.deepEqual([await data('丙', 'fontSize'), await page.evaluate(() => els.styleFontSize.value)], [undefined, ''])
  await typeSize('18')
  // keys typed in the field stay there
  await page.focus('#styleFontSize')
  await page.keyboard.press('Delete')
  await page.keyboard.press('Tab')
  assert.equal(await page.evaluate(() => mindMap.getData().children.length), 4)

  // "恢复默认": every override of the node rows goes
  await page.click('#styleTextColors .swatch:nth-child(3)')
  await page.click('#styleReset')
  for (const key of ['color', 'fillColor', 'fontWeight', 'fontSize']) assert.equal(await data('丙', key), undefined, key)
  await page.click('#styleDone')
  assert.equal(await page.evaluate(() => els.styleMask.hidden), true)
})

test('bold on a node the theme makes bold writes "normal"', async () => {
  await fresh()
  await select('中心主题')
  await page.evaluate(() => openStyleEditor())
  assert.equal(await page.evaluate(() => els.styleBold.classList.contains('on')), true)
  await page.click('#styleBold')
  assert.equal(await data('中心主题', 'fontWeight'), 'normal')
  assert.equal(await page.evaluate(async () => isBoldNode(await __byText('中心主题'))), false)
  await page.click('#styleBold')
  assert.equal(await data('中心主题', 'fontWeight'), 'bold')
  await page.evaluate(() => closeStyleEditor())
})

test('the style panel frame: the mask grace, Escape, drag within the window, double click centres, settings block it', async () => {
  await fresh()
  await select('丙')
  // a press right after opening (the second press of a double click) stays
  await page.evaluate(() => {
    openStyleEditor()
    els.styleMask.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, clientX: 20, clientY: 780 }))
  })
  assert.equal(await page.evaluate(() => els.styleMask.hidden), false)
  await page.waitForTimeout(320)
  await page.mouse.click(20, 780)
  assert.equal(await page.evaluate(() => els.styleMask.hidden), true)

  // Escape from the page body, and from the size field
  for (const focus of [() => page.evaluate(() => document.activeElement.blur()), () => page.focus('#styleFontSize')]) {
    await page.evaluate(() => openStyleEditor())
    await focus()
    await page.keyboard.press('Escape')
    assert.equal(await page.evaluate(() => els.styleMask.hidden), true)
  }

  // dragged by its title bar, never further than 48 px inside the window
  await page.evaluate(() => openStyleEditor())
  await panelSettles()
  const head = await page.locator('#styleHead').boundingBox()
  const panel0 = await page.locator('#stylePanel').boundingBox()
  await page.mouse.move(head.x + 60, head.y + 10)
  await page.mouse.down()
  await page.mouse.move(head.x + 60 + 3000, head.y + 10 + 3000, { steps: 4 })
  await page.mouse.up()
  const panel1 = await page.locator('#stylePanel').boundingBox()
  const vp = page.viewportSize()
  assert.ok(Math.abs(panel1.x - (vp.width - 48)) < 1 && Math.abs(panel1.y - (vp.height - 48)) < 1, JSON.stringify(panel1))
  // its title bar still in reach: a double click there centres it
  await page.mouse.dblclick(panel1.x + 20, panel1.y + 10)
  assert.deepEqual(await page.locator('#stylePanel').boundingBox(), panel0)
  await page.mouse.move(head.x + 60, head.y + 10)
  await page.mouse.down()
  await page.mouse.move(-4000, -4000, { steps: 4 })
  await page.mouse.up()
  const panel2 = await page.locator('#stylePanel').boundingBox()
  assert.ok(Math.abs(panel2.x + panel2.width - 48) < 1 && Math.abs(panel2.y + panel2.height - 48) < 1, JSON.stringify(panel2))
  assert.equal(await page.evaluate(() => els.styleMask.hidden), false, 'a drag is no press on the mask')
  // every opening centres it
  await page.evaluate(() => closeStyleEditor())
  await page.evaluate(() => openStyleEditor())
  await panelSettles()
  assert.deepEqual(await page.locator('#stylePanel').boundingBox(), panel0)
  await page.evaluate(() => closeStyleEditor())

  // the settings panel open: nothing opens
  await page.evaluate(() => {
    $('settingsMask').hidden = false
    openStyleEditor()
  })
  assert.equal(await page.evaluate(() => els.styleMask.hidden), true)
  await page.evaluate(() => ($('settingsMask').hidden = true))
  // nothing selected
  await page.evaluate(() => {
    mindMap.renderer.clearActiveNodeList()
    __clearToast()
    openStyleEditor()
  })
  assert.equal(await toast(), '请先选中一个节点')
})

test('with only undo and redo reaching the map, an undo while the panel is open shows at once', async () => {
  await fresh()
  await select('丙')
  await page.evaluate(() => openStyleEditor())
  await page.click('#styleTextColors .swatch:nth-child(5)')
  await historySettles()
  assert.equal(await page.evaluate(() => document.activeElement === document.body), true)
  for (const key of ['Delete', 'Enter', 'Tab', 'Insert']) await page.keyboard.press(key)
  await page.evaluate(() => document.activeElement.blur())
  assert.equal(await page.evaluate(() => mindMap.getData().children.length), 4)
  await page.keyboard.press('Control+z')
  await page.waitForFunction(() => $('styleTextColors').children[0].classList.contains('on'))
  assert.equal(await data('丙', 'color'), undefined)
  await page.keyboard.press('Control+y')
  await page.waitForFunction(() => $('styleTextColors').children[4].classList.contains('on'))
  await page.evaluate(() => closeStyleEditor())
})

test('on a map drawn only near the view: frames with undrawn members, the panel and its steps on all nodes', async () => {
  await page.evaluate(() => (mindMap.opt.bigMapNodeCount = 40))
  try {
    await fresh({ layout: 'logicalStructure', root: { smmVersion: '0.14.0-fix.3', ...fixtureRoot() }, theme: { template: 'default', config: {} } })
    assert.equal(await page.evaluate(() => !!mindMap.opt.openPerformance), true)
    // a frame of the fixture, its nodes moved out of view
    const frame = await page.evaluate(async () => {
      await waitRenderIdle()
      const framed = Object.values(mindMap.renderer.nodeCache).filter((n) => n.getData('outerFrame'))
      const group = framed[0].getData('outerFrame').groupId
      const members = framed.filter((n) => n.getData('outerFrame').groupId === group)
      mindMap.view.translateXY(-100000, -100000)
      await waitRenderIdle()
      const drawn = members.map((n) => !!n.group && n.group.node.isConnected)
      mindMap.renderer.clearActiveNodeList()
      mindMap.renderer.addNodeToActiveList(members[0])
      return { group, uids: members.map((n) => n.uid), drawn }
    })
    assert.ok(frame.uids.length >= 2)
    assert.deepEqual(frame.drawn, frame.uids.map(() => false))
    assert.deepEqual((await structuralMenu())[4], ['移除外框', false])
    await menuItem('移除外框').click()
    await idle()
    assert.deepEqual(
      await page.evaluate((uids) => uids.map((u) => mindMap.renderer.findNodeByUid(u).getData('outerFrame')), frame.uids),
      frame.uids.map(() => null),
    )
    await page.evaluate(() => mindMap.view.reset())

    // all nodes: the panel, a colour and a font step on each, one undo each
    const all = await page.evaluate(async () => {
      mindMap.execCommand('SELECT_ALL')
      await waitRenderIdle()
      openStyleEditor(mindMap.renderer.root)
      return { n: mindMap.renderer.activeNodeList.length, title: $('styleTitle').textContent }
    })
    assert.ok(all.n > 100)
    assert.equal(all.title, `批量节点样式（${all.n} 个节点）`)
    const colours = () => page.evaluate(() => mindMap.renderer.activeNodeList.map((n) => n.getData('color')))
    await page.click('#styleTextColors .swatch:nth-child(6)')
    assert.deepEqual(await colours(), Array(all.n).fill('#3b82f6'))
    // every laid-out node by uid: its size and colour
    const looks = () =>
      page.evaluate(async () => {
        await waitRenderIdle()
        const out = {}
        for (const n of Object.values(mindMap.renderer.nodeCache)) out[n.uid] = [Math.round(nodeEffectiveFontSize(n)), n.getData('color')]
        return out
      })
    const coloured = await looks()
    await historySettles()
    await page.click('#styleFontInc')
    const stepped = await looks()
    for (const [uid, [size, color]] of Object.entries(coloured)) assert.deepEqual(stepped[uid], [Math.min(72, size + 1), color], uid)
    // the layout measured every node for its new size, undrawn ones too: a
    // rebuild from scratch gives the same boxes
    const boxes = () =>
      page.evaluate(async () => {
        await waitRenderIdle()
        const out = {}
        for (const n of Object.values(mindMap.renderer.nodeCache)) out[n.uid] = [n.width, n.height, !!n.group && n.group.node.isConnected]
        return out
      })
    const steppedBoxes = await boxes()
    assert.ok(Object.values(steppedBoxes).some(([, , drawn]) => !drawn), 'some nodes are not drawn')
    await page.evaluate(() => mindMap.reRender())
    const rebuilt = await boxes()
    for (const [uid, [w, h]] of Object.entries(steppedBoxes)) assert.deepEqual(rebuilt[uid].slice(0, 2), [w, h], uid)
    await undo()
    assert.deepEqual(await looks(), coloured)
    await undo()
    for (const [, color] of Object.values(await looks())) assert.equal(color, undefined)
  } finally {
    await page.evaluate(() => {
      closeStyleEditor()
      mindMap.opt.bigMapNodeCount = 1000
    })
  }
})
