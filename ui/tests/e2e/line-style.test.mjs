// Line styles and line clicks against the real host: the toolbar's line menu
// (rows applied at once, Up/Down previews, Escape restores, Enter keeps), the
// style panel's tree-line rows (one undo step per pick, opacity kept across a
// colour pick), the hit bands over tree lines (click selects, drag pans,
// right click opens the line panel, bands follow deletions) and the same on
// a map drawn only near the view.
import { test, before } from 'node:test'
import assert from 'node:assert/strict'
import { editingSteps, installNodeHelpers, sharedEditor } from './harness.mjs'
import { fixtureRoot } from './big-map-fixture.mjs'

const editor = sharedEditor()
let page
before(async () => {
  ;({ page } = await editor.ready)
  await page.evaluate(installNodeHelpers)
  await page.evaluate(() => {
    // Screen point halfway along the tree line into the node with this text.
    window.__lineMid = async (text) => {
      const child = await __byText(text)
      const line = child.parent._lines[child.parent.children.indexOf(child)].node
      const p = line.getPointAtLength(line.getTotalLength() / 2)
      const m = line.getScreenCTM()
      return { x: p.x * m.a + p.y * m.c + m.e, y: p.x * m.b + p.y * m.d + m.f }
    }
  })
})

const n = (text, children = [], extra = {}) => ({ data: { text, ...extra }, children })
const DOC = {
  layout: 'logicalStructure',
  root: n('中心主题', [n('甲', [n('甲一'), n('甲二', [], { generalization: [{ text: '概要' }] })]), n('乙', [n('乙一')]), n('丙')]),
  theme: { template: 'default', config: {} },
}

const { loadClean, select, data, historySettles, idle, toast, undo } = editingSteps(() => page)
async function fresh(doc = DOC) {
  await page.evaluate(() => setLineShape('theme'))
  await loadClean(doc)
}
const overrides = () => page.evaluate(() => ({ ...getLineOverrides(), shape: currentLineShape() }))
// The menu's row buttons by tip, and which are marked.
const menuActive = () => page.evaluate(() => [...openMenuEl.querySelectorAll('.mrow-btn.active')].map((b) => b.dataset.tip))
const menuButton = (tip) => page.locator(`.menu .mrow-btn[data-tip="${tip}"]`)
// Openings animate: a screenshot waits for their end.
const animationsEnd = (sel) => page.evaluate((q) => Promise.all(document.querySelector(q).getAnimations({ subtree: true }).map((a) => a.finished)), sel)
const onButtons = (id) => page.evaluate((i) => [...$(i).children].filter((b) => b.classList.contains('on')).map((b) => b.dataset.tip), id)

test('the line menu: its rows, a pick applied with the menu open, opacity kept across a colour, reset', async () => {
  await fresh()
  await page.click('#btnLine')
  const layout = await page.evaluate(() =>
    [...openMenuEl.children].map((el) =>
      el.classList.contains('mlabel') ? el.textContent : el.classList.contains('mrow') ? el.children.length : el.classList.contains('msep') ? '—' : el.textContent,
    ),
  )
  assert.deepEqual(layout, ['连线 · ↑↓ 实时预览', 4, '粗细', 3, '颜色 / 深浅', 8, 3, '形状（全局）', 3, '—', '恢复默认连线'])
  // the default theme: solid, its width, the default swatch, opaque, the theme's shape
  const width = await page.evaluate(() => mindMap.themeConfig.lineWidth)
  const widthTip = { 1: '细 1px', 1.5: '中 1.5px', 2.5: '粗 2.5px' }[width]
  assert.deepEqual(await menuActive(), ['实线', ...(widthTip ? [widthTip] : []), '默认', '深 100%', '各主题自带：Orbimind 深色为柔和曲线，其余为直角折线'])
  await animationsEnd('.menu')
  await page.screenshot({ path: '/tmp/line-style-menu.png' })

  await menuButton('点线').click()
  await menuButton('淡 40%').click()
  await menuButton('#e5484d').click()
  await menuButton('粗 2.5px').click()
  await menuButton('所有主题统一贝塞尔曲线（Orbimind 深色同款）').click()
  assert.equal(await page.evaluate(() => !!openMenuEl), true, 'row buttons leave the menu open')
  assert.deepEqual(await overrides(), { lineColor: 'rgba(229, 72, 77, 0.4)', lineWidth: 2.5, lineDasharray: '1,5', shape: 'curve' })
  assert.deepEqual(await menuActive(), ['点线', '粗 2.5px', '#e5484d', '淡 40%', '所有主题统一贝塞尔曲线（Orbimind 深色同款）'])
  await idle()
  const drawn = await page.evaluate(async () => {
    const c = await __byText('乙')
    const line = c.parent._lines[c.parent.children.indexOf(c)].node
    return [line.getAttribute('stroke'), line.getAttribute('stroke-dasharray'), line.getAttribute('stroke-width')]
  })
  assert.deepEqual(drawn, ['rgba(229, 72, 77, 0.4)', '1,5', '2.5'])
  // the default swatch removes the colour; "恢复默认连线" all of it and the shape
  await menuButton('默认').click()
  assert.equal((await overrides()).lineColor, undefined)
  await page.locator('.menu .mi', { hasText: '恢复默认连线' }).click()
  assert.equal(await page.evaluate(() => !!openMenuEl), false)
  assert.deepEqual(await overrides(), { lineColor: undefined, lineWidth: undefined, lineDasharray: undefined, shape: 'theme' })
})

test('the line menu by keys: Down previews button after button, Escape restores the opening, Enter keeps', async () => {
  await fresh()
  await page.evaluate(() => setLineOverrides({ lineWidth: 2.5 }))
  await page.click('#btnLine')
  const seen = []
  for (let i = 0; i < 3; i++) {
    await page.keyboard.press('ArrowDown')
    seen.push([(await overrides()).lineDasharray, await menuActive()])
  }
  assert.deepEqual(seen, [[undefined, ['实线']], ['5,5', ['虚线']], ['1,5', ['点线']]])
  await page.keyboard.press('Escape')
  assert.equal(await page.evaluate(() => !!openMenuEl), false)
  assert.deepEqual(await overrides(), { lineColor: undefined, lineWidth: 2.5, lineDasharray: undefined, shape: 'theme' })

  // Up from none goes to the last button (a shape), and wraps to the first
  await page.click('#btnLine')
  await page.keyboard.press('ArrowUp')
  assert.equal((await overrides()).shape, 'straight')
  await page.keyboard.press('ArrowDown')
  await page.keyboard.press('ArrowDown')
  await page.keyboard.press('Enter')
  assert.equal(await page.evaluate(() => !!openMenuEl), false)
  assert.deepEqual(await overrides(), { lineColor: undefined, lineWidth: 2.5, lineDasharray: '5,5', shape: 'straight' })
  await page.evaluate(() => {
    clearLineOverrides()
    setLineShape('theme')
  })
})

test('tree-line rows: marks from the node, the theme and the map; each pick one undo step; opacity kept by a colour', async () => {
  await fresh()
  await select('乙')
  await page.evaluate(async () => openStyleEditor(await __byText('乙')))
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#stylePanel .style-line-row')].map((r) => r.offsetParent !== null)), [true, true, true, true])
  const width = await page.evaluate(() => mindMap.themeConfig.lineWidth)
  assert.deepEqual([await onButtons('styleLineDash'), await onButtons('styleLineAlpha')], [['实线'], ['深']])
  assert.deepEqual(await onButtons('styleLineWidth'), { 1: ['细'], 1.5: ['中'], 2.5: ['粗'] }[width] || [])
  assert.equal((await page.evaluate(() => [...$('styleLineColors').children].findIndex((b) => b.classList.contains('on')))), 0)

  // opacity first, then a colour: the colour keeps 0.4
  const picks = [
    ['#styleLineAlpha .seg-btn:nth-child(1)', 'lineColor', `rgba`],
    ['#styleLineColors .swatch:nth-child(2)', 'lineColor', 'rgba(229, 72, 77, 0.4)'],
    ['#styleLineDash .seg-btn:nth-child(4)', 'lineDasharray', '10,4,2,4'],
    ['#styleLineWidth .seg-btn:nth-child(3)', 'lineWidth', 2.5],
  ]
  for (const [sel, key, want] of picks) {
    const before = await page.evaluate(() => __historyAt())
    await page.click(sel)
    await historySettles()
    const got = await data('乙', key)
    if (want === 'rgba') assert.match(got, /^rgba\(.*, 0\.4\)$/)
    else assert.equal(got, want)
    assert.equal(await page.evaluate(() => __historyAt()), before + 1, sel)
  }
  assert.deepEqual([await onButtons('styleLineDash'), await onButtons('styleLineWidth'), await onButtons('styleLineAlpha')], [['点划线'], ['粗'], ['淡']])
  assert.equal((await page.evaluate(() => [...$('styleLineColors').children].findIndex((b) => b.classList.contains('on')))), 1)
  const line = await page.evaluate(async () => {
    const c = await __byText('乙')
    const el = c.parent._lines[c.parent.children.indexOf(c)].node
    return [el.getAttribute('stroke'), el.getAttribute('stroke-dasharray'), el.getAttribute('stroke-width')]
  })
  assert.deepEqual(line, ['rgba(229, 72, 77, 0.4)', '10,4,2,4', '2.5'])
  await animationsEnd('#styleMask')
  await page.screenshot({ path: '/tmp/line-style-panel.png' })

  // undone one step at a time
  await undo()
  assert.equal(await data('乙', 'lineWidth'), undefined)
  assert.equal(await data('乙', 'lineDasharray'), '10,4,2,4')
  // a pick that changes nothing writes nothing
  const at = await page.evaluate(() => __historyAt())
  await page.click('#styleLineDash .seg-btn:nth-child(4)')
  await historySettles()
  assert.equal(await page.evaluate(() => __historyAt()), at)
  // solid removes the node's dash where the map draws solid lines, and writes
  // it out where the map's lines are dashed
  await page.click('#styleLineDash .seg-btn:nth-child(1)')
  assert.equal(await data('乙', 'lineDasharray'), undefined)
  await page.evaluate(() => setLineOverrides({ lineDasharray: '5,5' }))
  await idle()
  assert.deepEqual(await onButtons('styleLineDash'), ['虚线'], 'the map-wide dash shows')
  await page.click('#styleLineDash .seg-btn:nth-child(1)')
  assert.equal(await data('乙', 'lineDasharray'), 'none')
  assert.deepEqual(await onButtons('styleLineDash'), ['实线'])
  await page.evaluate(() => clearLineOverrides())
  await idle()

  // the default swatch removes the colour; "恢复默认" in line mode clears
  // the line keys only
  await page.click('#styleLineColors .swatch.default')
  assert.equal(await data('乙', 'lineColor'), undefined)
  await page.evaluate(async () => {
    closeStyleEditor()
    const n = await __byText('乙')
    mindMap.execCommand('SET_NODE_STYLES', n, { color: '#46a758', lineWidth: 1 })
  })
  await idle()
  await page.evaluate(async () => openStyleEditor(await __byText('乙'), true))
  await page.click('#styleReset')
  assert.deepEqual([await data('乙', 'lineWidth'), await data('乙', 'lineDasharray'), await data('乙', 'color')], [undefined, undefined, '#46a758'])
  await page.evaluate(() => closeStyleEditor())
})

test('a selection takes a line pick on every node in one step', async () => {
  await fresh()
  await select('甲', '乙', '丙')
  await page.evaluate(() => openStyleEditor())
  const before = await page.evaluate(() => __historyAt())
  await page.click('#styleLineDash .seg-btn:nth-child(2)')
  await historySettles()
  assert.deepEqual([await data('甲', 'lineDasharray'), await data('乙', 'lineDasharray'), await data('丙', 'lineDasharray')], ['5,5', '5,5', '5,5'])
  assert.equal(await page.evaluate(() => __historyAt()), before + 1)
  await undo()
  assert.deepEqual([await data('甲', 'lineDasharray'), await data('丙', 'lineDasharray')], [undefined, undefined])
  await page.evaluate(() => closeStyleEditor())
})

// Every drawn tree line has one band just below it with the line's path.
const bandState = () =>
  page.evaluate(() => {
    const group = mindMap.lineDraw.node
    const bands = [...group.querySelectorAll('.zv-line-hit')]
    return {
      bands: bands.length,
      ok: bands.every(
        (b) => b.nextSibling === b.__zvLineSource && b.getAttribute('d') === b.__zvLineSource.getAttribute('d') && b.getAttribute('stroke-width') === '14',
      ),
      lines: group.querySelectorAll('.zv-line').length,
    }
  })

test('hit bands: a click selects the child once, a drag pans, a right click opens the line panel; bands follow deletions', async () => {
  await fresh()
  await page.evaluate(() => new Promise(requestAnimationFrame))
  // one per child (the summary's bracket has none)
  assert.deepEqual(await bandState(), { bands: 6, ok: true, lines: 6 })

  await select('丙')
  const mid = await page.evaluate(() => __lineMid('乙一'))
  // 6 px off the line: still on its band
  await page.mouse.click(mid.x, mid.y + 6)
  assert.deepEqual(await page.evaluate(() => mindMap.renderer.activeNodeList.map((n) => plainOfHtml(n.getData('text')))), ['乙一'])
  assert.equal(await toast(), '右键这条连线可修改样式')
  await page.evaluate(() => __clearToast())
  const m2 = await page.evaluate(() => __lineMid('甲一'))
  await page.mouse.click(m2.x, m2.y)
  assert.deepEqual(await page.evaluate(() => mindMap.renderer.activeNodeList.map((n) => plainOfHtml(n.getData('text')))), ['甲一'])
  assert.equal(await toast(), '', 'the hint shows once')

  // a drag starting on the line pans and selects nothing
  const t0 = await page.evaluate(() => mindMap.draw.transform())
  await page.mouse.move(mid.x, mid.y)
  await page.mouse.down()
  await page.mouse.move(mid.x + 40, mid.y + 30, { steps: 4 })
  await page.mouse.up()
  const t1 = await page.evaluate(() => mindMap.draw.transform())
  assert.ok(Math.abs(t1.translateX - t0.translateX - 40) < 1, JSON.stringify([t0, t1]))
  assert.equal((await page.evaluate(() => mindMap.renderer.activeNodeList.map((n) => plainOfHtml(n.getData('text'))))).includes('乙一'), false)

  // right click: the line panel on the child, no canvas menu
  const m3 = await page.evaluate(() => __lineMid('乙'))
  await page.mouse.click(m3.x, m3.y, { button: 'right' })
  assert.deepEqual(await page.evaluate(() => [els.styleMask.hidden, $('styleTitle').textContent, els.styleNodeTitle.textContent, $('stylePanel').classList.contains('line-only')]), [false, '连线样式', '→ 乙', true])
  assert.deepEqual(await page.evaluate(() => mindMap.renderer.activeNodeList.map((n) => plainOfHtml(n.getData('text')))), ['乙'])
  assert.equal(await page.evaluate(() => !!openMenuEl || !!document.querySelector('.menu')), false)
  await page.evaluate(() => closeStyleEditor())
  // with the settings panel open: selected, no panel
  await page.evaluate(() => ($('settingsMask').hidden = false))
  await page.mouse.click(m3.x, m3.y, { button: 'right' })
  assert.equal(await page.evaluate(() => els.styleMask.hidden), true)
  await page.evaluate(() => ($('settingsMask').hidden = true))

  // the summary's bracket and empty canvas resolve to no child
  const none = await page.evaluate(async () => {
    const g = (await __byText('甲二'))
    const bracket = g._generalizationList[0].generalizationLine.node
    return [lineChildAt(bracket), lineChildAt(mindMap.svg.node)]
  })
  assert.deepEqual(none, [null, null])

  // deleting a node drops its band
  await select('丙')
  await page.evaluate(() => mindMap.execCommand('REMOVE_NODE'))
  await idle()
  await page.evaluate(() => new Promise(requestAnimationFrame))
  assert.deepEqual(await bandState(), { bands: 5, ok: true, lines: 5 })
})

test('on a map drawn only near the view: one band per drawn line after moves of the view, clicks still resolve', async () => {
  await page.evaluate(() => (mindMap.opt.bigMapNodeCount = 40))
  await fresh({ layout: 'logicalStructure', root: fixtureRoot(), theme: { template: 'default', config: {} } })
  const state0 = await page.evaluate(() => ({ perf: mindMap.opt.openPerformance }))
  assert.equal(state0.perf, true, 'drawn only near the view')
  for (const [dx, dy] of [[0, 0], [-600, 0], [0, -500], [600, 500]]) {
    await page.evaluate(([x, y]) => mindMap.view.translateXY(x, y), [dx, dy])
    await idle()
    await page.evaluate(() => new Promise((r) => setTimeout(r, 300)))
    await page.evaluate(() => new Promise(requestAnimationFrame))
    const s = await bandState()
    assert.ok(s.ok && s.bands > 0 && s.bands === s.lines, JSON.stringify([dx, dy, s]))
  }
  // a drawn line on screen: its band resolves to the child
  const target = await page.evaluate(() => {
    for (const band of mindMap.lineDraw.node.querySelectorAll('.zv-line-hit')) {
      const r = band.__zvLineSource.getBoundingClientRect()
      if (r.width > 20 && r.left > 40 && r.right < innerWidth - 40 && r.top > 80 && r.bottom < innerHeight - 80) {
        const line = band.__zvLineSource
        const p = line.getPointAtLength(line.getTotalLength() / 2)
        const m = line.getScreenCTM()
        const x = p.x * m.a + p.y * m.c + m.e
        const y = p.x * m.b + p.y * m.d + m.f
        if (lineChildAt(document.elementFromPoint(x, y)) === band.__zvLineChild) return { x, y, uid: band.__zvLineChild.getData('uid') }
      }
    }
    return null
  })
  assert.ok(target, 'a line in view')
  await page.mouse.click(target.x, target.y, { button: 'right' })
  assert.deepEqual(await page.evaluate(() => [els.styleMask.hidden, styleNode && styleNode.getData('uid')]), [false, target.uid])
  await page.evaluate(() => {
    closeStyleEditor()
    mindMap.opt.bigMapNodeCount = 0
  })
})

// ---- association lines --------------------------------------------------------

const assocDoc = () => ({
  layout: 'logicalStructure',
  root: n('R', [n('起点', [], { uid: 'a' }), n('x', [n('x1'), n('x2')]), n('终点', [], { uid: 'b' })]),
  theme: { template: 'orbimindDark', config: {} },
})
const frames = (count = 2) =>
  page.evaluate((c) => new Promise((r) => {
    const step = (i) => (i ? requestAnimationFrame(() => step(i - 1)) : r())
    step(c)
  }), count)
const lineOf = (uid = 'a') => page.evaluate((u) => {
  const d = mindMap.renderer.nodeCache[u].getData()
  return JSON.parse(JSON.stringify({ style: d.associativeLineStyle, points: d.associativeLinePoint, offsets: d.associativeLineTargetControlOffsets, auto: d.associativeLineAutoRoute }))
}, uid)
// A screen point where the line's hit path is on top, and the line's start.
const assocClickPoint = () => page.evaluate(() => {
  const l = mindMap.associativeLine.lineList[0]
  const el = l[0].node
  const m = el.getScreenCTM()
  for (let i = 0; i <= 100; i++) {
    const p = el.getPointAtLength((el.getTotalLength() * (20 + i * 0.6)) / 100)
    const x = m.a * p.x + m.c * p.y + m.e
    const y = m.b * p.x + m.d * p.y + m.f
    if (document.elementFromPoint(x, y) === l[1].node) return { x, y }
  }
  return null
})
const openAssocPanel = () => page.evaluate(() => openAssocStyleEditor(mindMap.renderer.nodeCache.a, mindMap.renderer.nodeCache.b))

async function freshAssoc() {
  await fresh(assocDoc())
  await page.evaluate(() => mindMap.associativeLine.addLine(mindMap.renderer.nodeCache.a, mindMap.renderer.nodeCache.b))
  await historySettles()
  await frames()
  await page.evaluate(() => __clearToast())
}

test('association mode: title, rows, theme dash shown as "虚线", each pick one step, opacity kept by a colour, reset keeps pinned sides', async () => {
  await freshAssoc()
  await openAssocPanel()
  const frame = await page.evaluate(() => ({
    title: $('styleTitle').textContent,
    sub: els.styleNodeTitle.textContent,
    classes: ['line-only', 'assoc-mode'].map((c) => $('stylePanel').classList.contains(c)),
    shown: [...document.querySelectorAll('#stylePanel .style-row')].filter((r) => r.offsetParent !== null).map((r) => r.querySelector('.style-label').textContent),
    widths: [...$('styleLineWidth').children].map((b) => b.dataset.tip),
  }))
  assert.deepEqual(frame, {
    title: '关联线样式',
    sub: '起点 → 终点',
    classes: [true, true],
    shown: ['连线颜色', '线型', '粗细', '深浅', '起点边框', '终点边框', '路径'],
    widths: ['细', '中', '粗'],
  })
  assert.deepEqual([await onButtons('styleLineDash'), await onButtons('styleLineWidth'), await onButtons('styleLineAlpha'), await onButtons('styleAssocStart'), await onButtons('styleAssocEnd')], [['虚线'], ['中'], ['深'], ['自动'], ['自动']])
  await animationsEnd('#styleMask')
  await page.screenshot({ path: '/tmp/line-style-assoc-panel.png' })

  const picks = [
    ['#styleLineDash .seg-btn:nth-child(1)', { associativeLineDasharray: 'none' }],
    ['#styleLineAlpha .seg-btn:nth-child(1)', { associativeLineDasharray: 'none', associativeLineColor: 'opaque→0.4' }],
    ['#styleLineColors .swatch:nth-child(2)', { associativeLineDasharray: 'none', associativeLineColor: 'rgba(229, 72, 77, 0.4)' }],
    ['#styleLineWidth .seg-btn:nth-child(3)', { associativeLineDasharray: 'none', associativeLineColor: 'rgba(229, 72, 77, 0.4)', associativeLineWidth: 3 }],
  ]
  for (const [sel, want] of picks) {
    const before = await page.evaluate(() => __historyAt())
    await page.click(sel)
    await historySettles()
    const got = (await lineOf()).style.b
    if (want.associativeLineColor === 'opaque→0.4') {
      assert.match(got.associativeLineColor, /^rgba\(.*, 0\.4\)$/)
      want.associativeLineColor = got.associativeLineColor
    }
    assert.deepEqual(got, want, sel)
    assert.equal(await page.evaluate(() => __historyAt()), before + 1, sel)
  }
  assert.deepEqual([await onButtons('styleLineDash'), await onButtons('styleLineWidth'), await onButtons('styleLineAlpha')], [['实线'], ['粗'], ['淡']])
  const drawn = await page.evaluate(() => {
    const p = mindMap.associativeLine.lineList[0][0]
    return [p.attr('stroke'), String(p.attr('stroke-dasharray')), Number(p.attr('stroke-width'))]
  })
  assert.deepEqual(drawn, ['rgba(229, 72, 77, 0.4)', 'none', 3])

  // an undo shows in the panel at once
  await page.evaluate(() => mindMap.execCommand('BACK'))
  await idle()
  await page.waitForFunction(() => [...$('styleLineWidth').children][1].classList.contains('on'))

  // the end pinned, then "恢复默认": style gone, side kept, one step
  await page.click('#styleAssocEnd .seg-btn:nth-child(2)')
  await historySettles()
  assert.deepEqual((await lineOf()).points[0].endPoint, { dir: 'left', user: true })
  assert.deepEqual(await onButtons('styleAssocEnd'), ['左'])
  const before = await page.evaluate(() => __historyAt())
  await page.click('#styleReset')
  await historySettles()
  const after = await lineOf()
  assert.equal(after.style, undefined)
  assert.deepEqual(after.points[0].endPoint, { dir: 'left', user: true })
  assert.equal(await page.evaluate(() => __historyAt()), before + 1)
  assert.deepEqual(await onButtons('styleLineDash'), ['虚线'])
  // again: nothing to remove, nothing written
  await page.click('#styleReset')
  await historySettles()
  assert.equal(await page.evaluate(() => __historyAt()), before + 1)
  await page.evaluate(() => closeStyleEditor())
})

test('association sides and re-routing from the panel: pinning an auto-routed start re-routes it onto the top side; "重新自动布线" toasts', async () => {
  await freshAssoc()
  const routed = await lineOf()
  await openAssocPanel()
  await page.click('#styleAssocStart .seg-btn:nth-child(3)')
  await historySettles()
  await frames()
  const pinned = await lineOf()
  assert.deepEqual(pinned.points[0].startPoint, { dir: 'top', user: true })
  assert.notDeepEqual(pinned.offsets, routed.offsets, 'routed again')
  const [start, top] = await page.evaluate(() => {
    const d = mindMap.associativeLine.lineList[0][0].attr('d')
    const nd = mindMap.renderer.nodeCache.a
    return [d.match(/-?\d+(\.\d+)?/g).slice(0, 2).map(Number), [nd.left + nd.width / 2, nd.top]]
  })
  assert.deepEqual(start, top)
  assert.deepEqual(await onButtons('styleAssocStart'), ['上'])
  // "自动" frees it again
  await page.click('#styleAssocStart .seg-btn:nth-child(1)')
  await historySettles()
  assert.equal(((await lineOf()).points[0].startPoint || {}).user, undefined)
  assert.deepEqual(await onButtons('styleAssocStart'), ['自动'])

  // a hand-shaped line gets the arc again, marked as routed
  await page.evaluate(() => {
    const a = mindMap.renderer.nodeCache.a
    mindMap.execCommand('SET_NODE_DATA', a, { associativeLineTargetControlOffsets: [[{ x: 10, y: 80 }]], associativeLineAutoRoute: undefined })
  })
  await historySettles()
  const before = await page.evaluate(() => __historyAt())
  await page.click('#styleReroute')
  await historySettles()
  assert.equal(await toast(), '已重布浅弧线')
  const rerouted = await lineOf()
  assert.deepEqual(rerouted.auto, { b: true })
  assert.notDeepEqual(rerouted.offsets, [[{ x: 10, y: 80 }]])
  assert.equal(await page.evaluate(() => __historyAt()), before + 1)
  await page.evaluate(() => closeStyleEditor())
})

test('association lines: the first click hints once, a right click opens their panel (line and text), nothing with settings open', async () => {
  await freshAssoc()
  await page.evaluate(() => {
    const a = mindMap.renderer.nodeCache.a
    mindMap.execCommand('SET_NODE_DATA', a, { associativeLineText: { b: '说明' } })
  })
  await historySettles()
  await frames(3)
  let p = await assocClickPoint()
  assert.ok(p, 'a point on the line')
  await page.mouse.click(p.x, p.y)
  await frames()
  assert.equal(await toast(), '右键这条关联线可修改样式')
  await page.evaluate(() => __clearToast())
  // the selected line sits in the foreground now
  p = await assocClickPoint()
  await page.mouse.click(p.x, p.y, { button: 'right' })
  assert.deepEqual(await page.evaluate(() => [els.styleMask.hidden, $('styleTitle').textContent, !!document.querySelector('.menu')]), [false, '关联线样式', false])
  await page.evaluate(() => closeStyleEditor())
  await page.keyboard.press('Escape')
  await page.mouse.click(5, 400)
  await frames()
  await page.mouse.click(p.x, p.y)
  assert.equal(await toast(), '', 'the hint shows once')

  // the text (in the overlay)
  const t = await page.evaluate(() => {
    const r = mindMap.associativeLine.lineList[0][2].node.getBoundingClientRect()
    return { x: r.x + r.width / 2, y: r.y + r.height / 2, hoisted: mindMap.associativeLine.lineList[0][2].node.parentNode === mindMap.__zvAssocOverlay }
  })
  assert.equal(t.hoisted, true)
  await page.mouse.click(t.x, t.y, { button: 'right' })
  assert.equal(await page.evaluate(() => els.styleMask.hidden), false)
  await page.evaluate(() => closeStyleEditor())

  // the settings panel open: no panel
  await page.evaluate(() => ($('settingsMask').hidden = false))
  await page.mouse.click(t.x, t.y, { button: 'right' })
  assert.equal(await page.evaluate(() => els.styleMask.hidden), true)
  await page.evaluate(() => ($('settingsMask').hidden = true))
  // the pair behind an element
  assert.equal(await page.evaluate(() => {
    const pair = findAssocPair(mindMap.associativeLine.lineList[0][1].node)
    return pair && pair.toNode.getData('uid')
  }), 'b')
  assert.equal(await page.evaluate(() => findAssocPair(mindMap.svg.node)), null)
})

test('on a map drawn only near the view: a line to an undrawn node is styled from its panel, which stays through moves of the view', async () => {
  await page.evaluate(() => (mindMap.opt.bigMapNodeCount = 40))
  await fresh({ layout: 'logicalStructure', root: fixtureRoot(), theme: { template: 'orbimindDark', config: {} } })
  await frames(3)
  assert.equal(await page.evaluate(() => mindMap.opt.openPerformance), true)
  // the view moved onto each line's target in turn until its source is undrawn
  let pick = null
  for (let i = 0; i < 6 && !pick; i++) {
    await page.evaluate((k) => {
      const l = mindMap.associativeLine.lineList[k]
      if (!l) return
      const m = mindMap.draw.node.getScreenCTM()
      const t = l[4]
      mindMap.view.translateXY(innerWidth / 2 - (m.a * (t.left + t.width / 2) + m.e), innerHeight / 2 - (m.d * (t.top + t.height / 2) + m.f))
    }, i)
    await idle()
    await frames(3)
    pick = await page.evaluate(() => {
      const drawn = (n) => !!n.group && n.group.node.isConnected
      const l = mindMap.associativeLine.lineList.find((x) => drawn(x[3]) !== drawn(x[4]))
      return l ? { from: l[3].getData('uid'), to: l[4].getData('uid') } : null
    })
  }
  assert.ok(pick, 'a line with one end out of view')
  await page.evaluate(({ from, to }) => openAssocStyleEditor(mindMap.renderer.nodeCache[from], mindMap.renderer.nodeCache[to]), pick)
  await page.click('#styleLineWidth .seg-btn:nth-child(3)')
  await historySettles()
  for (const [dx, dy] of [[-300, 0], [300, -200], [0, 200]]) {
    await page.evaluate(([x, y]) => mindMap.view.translateXY(x, y), [dx, dy])
    await idle()
    await frames()
    assert.equal(await page.evaluate(() => els.styleMask.hidden), false)
    assert.deepEqual(await onButtons('styleLineWidth'), ['粗'])
  }
  await page.click('#styleLineDash .seg-btn:nth-child(3)')
  await historySettles()
  assert.deepEqual(await page.evaluate(({ from, to }) => mindMap.renderer.nodeCache[from].getData('associativeLineStyle')[to], pick), { associativeLineWidth: 3, associativeLineDasharray: '1,5' })
  const stroke = await page.evaluate(({ to }) => {
    const l = mindMap.associativeLine.lineList.find((x) => x[4].getData('uid') === to)
    return [Number(l[0].attr('stroke-width')), String(l[0].attr('stroke-dasharray'))]
  }, pick)
  assert.deepEqual(stroke, [3, '1,5'])
  await page.evaluate(() => {
    closeStyleEditor()
    mindMap.opt.bigMapNodeCount = 0
  })
})
