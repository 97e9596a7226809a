// Association lines in the editor: theme colours, the stacking order under
// and over the nodes, text holes, the ends on the nodes' borders, lines kept
// across renders, the line text editor, bad line fields in files, and the
// view export drawing the lines as the editor does.
import { test, before } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { pathToFileURL } from 'node:url'
import { loadDoc, sharedEditor } from './harness.mjs'

const editor = sharedEditor()
let page
let host
let browser
before(async () => ({ page, host, browser } = await editor.ready))

const n = (text, children = [], extra = {}) => ({ data: { text, ...extra }, children })
const doc = (root, { layout = 'logicalStructure', template = 'orbimindDark', config = {} } = {}) => ({ layout, root, theme: { template, config } })
const frames = (count = 2) =>
  page.evaluate((c) => new Promise((r) => {
    const step = (i) => (i ? requestAnimationFrame(() => step(i - 1)) : r())
    step(c)
  }), count)

// Every drawn line: its nodes' uids, path, where its parts sit, its clip.
function lines() {
  return page.evaluate(() =>
    mindMap.associativeLine.lineList.map((l) => ({
      from: l[3].getData('uid'),
      to: l[4].getData('uid'),
      d: l[0].attr('d'),
      colour: l[0].attr('stroke'),
      fontSize: l[2].node.querySelector('text') ? getComputedStyle(l[2].node.querySelector('text')).fontSize : null,
      pathIn: l[0].node.parentNode === mindMap.associativeLine.associativeLineDraw.node ? 'lines'
        : l[0].node.parentNode === mindMap.__zvAssocForeground ? 'foreground' : 'elsewhere',
      textIn: l[2].node.parentNode.getAttribute('class'),
      hitIn: l[1].node.parentNode === mindMap.associativeLine.associativeLineDraw.node ? 'lines' : 'elsewhere',
      clip: l[0].node.getAttribute('clip-path'),
      hitClip: l[1].node.getAttribute('clip-path'),
    })),
  )
}

const ends = (d) => {
  const nums = d.match(/-?\d+(\.\d+)?/g).map(Number)
  return { start: [nums[0], nums[1]], end: [nums[nums.length - 2], nums[nums.length - 1]] }
}

// The layout box of a node by uid.
const boxOf = (uid) => page.evaluate((u) => {
  const nd = mindMap.renderer.nodeCache[u]
  return { left: nd.left, top: nd.top, width: nd.width, height: nd.height }
}, uid)

// Screen point of a canvas point.
const screenOf = (p) => page.evaluate(({ x, y }) => {
  const { scaleX, scaleY, translateX, translateY } = mindMap.draw.transform()
  const r = mindMap.el.getBoundingClientRect()
  return { x: r.left + x * scaleX + translateX, y: r.top + y * scaleY + translateY }
}, p)

test('lines take the theme colour; their own colour and text size win', async () => {
  const tree = () => n('R', [
    n('a', [], { uid: 'a', associativeLineTargets: ['b', 'c'], associativeLineText: { b: '说明', c: '大字' },
      associativeLineStyle: { c: { associativeLineColor: '#ff0000', associativeLineTextFontSize: 20 } } }),
    n('b', [], { uid: 'b' }),
    n('c', [], { uid: 'c' }),
  ])
  // theme, background, no deep-node colour: the grey that reads on it
  const cases = [
    [{ backgroundColor: '#101014', node: { color: '' } }, '#c8ccd8'],
    [{ backgroundColor: '#f4f4f4', node: { color: '' } }, '#555555'],
    [{ backgroundColor: 'rgb(135,135,135)', node: { color: '' } }, '#c8ccd8'], // luminance 135: not above 140
    [{ backgroundColor: 'no colour', node: { color: '' } }, '#c8ccd8'],
    [{ backgroundColor: '#f4f4f4', node: { color: '#123456' } }, '#123456'],
  ]
  await loadDoc(page, doc(tree()))
  for (const [config, colour] of cases) {
    await page.evaluate(async (c) => {
      const rendered = new Promise((r) => {
        const done = () => {
          mindMap.off('node_tree_render_end', done)
          r()
        }
        mindMap.on('node_tree_render_end', done)
      })
      mindMap.setThemeConfig(c)
      await rendered
    }, config)
    await frames()
    const got = await lines()
    assert.equal(got[0].colour, colour, JSON.stringify(config))
    assert.equal(got[0].fontSize, '11px', 'a text without its own size')
    assert.equal(got[1].colour, '#ff0000', 'the line keeps its own colour')
    assert.equal(got[1].fontSize, '20px')
    assert.deepEqual(await page.evaluate(() => [mindMap.opt.associativeLineColor, mindMap.opt.associativeLineTextColor]), [colour, colour])
  }
  // a theme change that keeps the colour draws no line again
  const redraws = await page.evaluate(async () => {
    const plugin = mindMap.associativeLine
    let count = 0
    const own = plugin.drawLine
    plugin.drawLine = function (...a) {
      count++
      return own.apply(this, a)
    }
    syncAssociativeLineTheme()
    const same = count
    mindMap.themeConfig.node.color = '#00aa00'
    syncAssociativeLineTheme()
    plugin.drawLine = own
    return { same, changed: count }
  })
  assert.deepEqual(redraws, { same: 0, changed: 2 })
})

test('the selected node lifts its lines over the nodes; the active line glows; the rest stay under', async () => {
  // a line from a to c runs across b
  const tree = n('R', [
    n('a', [], { uid: 'a', associativeLineTargets: ['c', 'b'], associativeLineTargetControlOffsets: [[]] }),
    n('b wide node text here', [], { uid: 'b' }),
    n('c', [], { uid: 'c' }),
    n('d', [], { uid: 'd', associativeLineTargets: ['c'] }),
  ])
  await loadDoc(page, doc(tree, { layout: 'organizationStructure' }))
  await frames()
  const order = await page.evaluate(() => Array.from(mindMap.draw.node.children).map((c) =>
    c === mindMap.lineDraw.node ? 'tree' : c === mindMap.associativeLineDraw.node ? 'lines' : c === mindMap.nodeDraw.node ? 'nodes'
      : c === mindMap.__zvAssocForeground ? 'foreground' : c === mindMap.__zvAssocOverlay ? 'overlay' : c === mindMap.otherDraw.node ? 'other' : 'x'))
  assert.deepEqual(order.filter((c) => c !== 'x'), ['tree', 'lines', 'nodes', 'foreground', 'overlay', 'other'])
  let got = await lines()
  assert.ok(got.every((l) => l.pathIn === 'lines' && l.hitIn === 'lines'), 'lines start under the nodes')
  assert.ok(got.every((l) => l.textIn === 'smm-assoc-overlay'), 'texts sit on top')

  // select a: its two lines rise, d's stays under the nodes
  const a = await page.evaluate(() => mindMap.renderer.nodeCache.a.group.node.getBoundingClientRect().toJSON())
  await page.mouse.click(a.x + a.width / 2, a.y + a.height / 2)
  await frames(3)
  got = await lines()
  const lifted = got.filter((l) => l.pathIn === 'foreground').map((l) => l.from + l.to)
  assert.deepEqual(lifted.sort(), ['ab', 'ac'])
  assert.ok(got.every((l) => l.hitIn === 'lines'), 'hit paths stay under the nodes')

  // b still takes its own click where a's lifted line crosses it
  const crossing = await page.evaluate(() => {
    const line = mindMap.associativeLine.lineList.find((l) => l[4].getData('uid') === 'c')[0].node
    const b = mindMap.renderer.nodeCache.b.group.node.getBoundingClientRect()
    const len = line.getTotalLength()
    const m = line.getScreenCTM()
    for (let i = 0; i <= 400; i++) {
      const p = line.getPointAtLength((len * i) / 400)
      const x = m.a * p.x + m.c * p.y + m.e
      const y = m.b * p.x + m.d * p.y + m.f
      if (x > b.left + 2 && x < b.right - 2 && y > b.top + 2 && y < b.bottom - 2) return { x, y }
    }
    return null
  })
  assert.ok(crossing, 'the straight line a → c crosses b')
  await page.mouse.click(crossing.x, crossing.y)
  await frames(3)
  assert.deepEqual(await page.evaluate(() => mindMap.renderer.activeNodeList.map((x) => x.getData('uid'))), ['b'])
  got = await lines()
  assert.deepEqual(got.filter((l) => l.pathIn === 'foreground').map((l) => l.from + l.to), ['ab'])

  // select the line d → c: lifted with its glow under it, then dropped back
  await page.evaluate(() => {
    const l = mindMap.associativeLine.lineList.find((x) => x[3].getData('uid') === 'd')
    l[1].node.dispatchEvent(new MouseEvent('click', { bubbles: true }))
  })
  await frames(3)
  const glow = await page.evaluate(() => {
    const l = mindMap.associativeLine.lineList.find((x) => x[3].getData('uid') === 'd')
    const g = document.querySelector('.zv-assoc-active-glow')
    return g && {
      href: g.getAttribute('href'),
      hitId: l[1].node.id,
      before: g.nextSibling === l[0].node,
      parent: g.parentNode === mindMap.__zvAssocForeground,
      pointer: getComputedStyle(g).pointerEvents,
      pathPointer: getComputedStyle(l[0].node).pointerEvents,
    }
  })
  assert.ok(glow, 'a glow under the active line')
  assert.deepEqual(glow, { href: '#' + glow.hitId, hitId: glow.hitId, before: true, parent: true, pointer: 'none', pathPointer: 'none' })
  await page.screenshot({ path: '/tmp/assoc-line-active.png' })
  const empty = await page.evaluate(() => {
    const r = mindMap.el.getBoundingClientRect()
    return { x: r.left + 30, y: r.bottom - 30 }
  })
  await page.mouse.click(empty.x, empty.y)
  await frames(3)
  got = await lines()
  assert.deepEqual(got.filter((l) => l.pathIn === 'foreground'), [])
  assert.equal(await page.evaluate(() => !!document.querySelector('.zv-assoc-active-glow')), false, 'the glow goes with the selection')
})

test('a line is cut where it runs under its own text, and can be clicked there', async () => {
  const tree = n('R', [
    n('a', [], { uid: 'a', associativeLineTargets: ['b', 'c'], associativeLineText: { b: '穿过文字的线' },
      // a knot far beyond a fixed ±100,000 clip
      associativeLineTargetControlOffsets: [[], [{ x: 150000, y: 200 }]] }),
    n('b', [n('b1'), n('b2')], { uid: 'b' }),
    n('c', [], { uid: 'c' }),
  ])
  await loadDoc(page, doc(tree))
  await frames(3)
  const got = await page.evaluate(() => {
    const plugin = mindMap.associativeLine
    const [path, hit, text] = plugin.lineList[0]
    const clip = plugin.__zvTextHoleClip
    const d = clip.firstChild.getAttribute('d')
    const rects = d.match(/M-?[\d.]+ -?[\d.]+H-?[\d.]+V-?[\d.]+H-?[\d.]+Z/g).map((r) => r.match(/-?[\d.]+/g).map(Number))
    // the text's box in canvas coordinates
    const tr = text.node.getBoundingClientRect()
    const m = mindMap.draw.node.getScreenCTM().inverse()
    const toCanvas = (x, y) => ({ x: m.a * x + m.c * y + m.e, y: m.b * x + m.d * y + m.f })
    const tl = toCanvas(tr.left, tr.top)
    const br = toCanvas(tr.right, tr.bottom)
    const far = plugin.lineList[1][0].node.getBBox()
    return {
      rule: clip.firstChild.getAttribute('clip-rule'),
      rects,
      text: [tl.x, tl.y, br.x, br.y],
      far: [far.x, far.y, far.x + far.width, far.y + far.height],
      sameClip: plugin.lineList.every((l) => l[0].node.getAttribute('clip-path') === 'url(#' + clip.id + ')'),
      hitClipped: plugin.lineList.some((l) => l[1].node.hasAttribute('clip-path')),
      centre: { x: (tr.left + tr.right) / 2, y: (tr.top + tr.bottom) / 2 },
    }
  })
  assert.equal(got.rule, 'evenodd')
  assert.ok(got.sameClip)
  assert.equal(got.hitClipped, false, 'hit paths are never clipped')
  const [outer, ...holes] = got.rects
  assert.equal(holes.length, 1)
  const [x1, y1, x2, y2] = holes[0]
  const [tx1, ty1, tx2, ty2] = got.text
  assert.ok(Math.abs(x1 - (tx1 - 4)) < 1.5 && Math.abs(y1 - (ty1 - 4)) < 1.5 && Math.abs(x2 - (tx2 + 4)) < 1.5 && Math.abs(y2 - (ty2 + 4)) < 1.5,
    `hole ${holes[0]} around the text ${got.text}`)
  assert.ok(outer[0] < got.far[0] && outer[1] < got.far[1] && outer[2] > got.far[2] && outer[3] > got.far[3],
    `the clip ${outer} covers a line reaching ${got.far}`)
  await page.screenshot({ path: '/tmp/assoc-line-hole.png' })
  // the path is gone inside the hole but its hit path is there
  await page.mouse.click(got.centre.x, got.centre.y)
  await frames(2)
  assert.equal(await page.evaluate(() => !!mindMap.associativeLine.activeLine), true)
  await page.keyboard.press('Escape')
})

test('ends: columns of a branch, pinned sides, anchors chosen by the first and last knot', async () => {
  const sides = async (uid = 'a') => {
    const got = await lines()
    const l = got.find((x) => x.from === uid)
    const e = ends(l.d)
    return { ...e, from: await boxOf(l.from), to: await boxOf(l.to) }
  }
  const mid = (b, side) => ({ left: [b.left, b.top + b.height / 2], right: [b.left + b.width, b.top + b.height / 2],
    top: [b.left + b.width / 2, b.top], bottom: [b.left + b.width / 2, b.top + b.height] }[side])
  const near = (p, q) => Math.abs(p[0] - q[0]) < 0.02 && Math.abs(p[1] - q[1]) < 0.02
  const cases = [
    // a left-growing branch: two siblings in one column leave and enter on the left
    ['logicalStructureLeft', n('R', [n('a', [], { uid: 'a', associativeLineTargets: ['b'], associativeLineTargetControlOffsets: [[]] }), n('bb', [], { uid: 'b' })]), 'left', 'left'],
    // top-down: the upper node's bottom to the lower node's top
    ['organizationStructure', n('R', [n('a', [n('b', [], { uid: 'b' })], { uid: 'a', associativeLineTargets: ['b'], associativeLineTargetControlOffsets: [[]] })]), 'bottom', 'top'],
    // the start pinned to the top keeps the top's middle whatever its knots say
    ['logicalStructure', n('R', [n('a', [], { uid: 'a', associativeLineTargets: ['b'], associativeLinePoint: [{ startPoint: { dir: 'top', user: true } }],
      associativeLineTargetControlOffsets: [[{ x: 80, y: 120 }, { x: -40, y: -60 }]] }), n('x'), n('bb', [], { uid: 'b' })]), 'top', null],
  ]
  for (const [layout, tree, startSide, endSide] of cases) {
    await loadDoc(page, doc(tree, { layout }))
    await frames()
    const s = await sides()
    assert.ok(near(s.start, mid(s.from, startSide)), `${layout}: start ${s.start} on ${startSide} of ${JSON.stringify(s.from)}`)
    if (endSide) assert.ok(near(s.end, mid(s.to, endSide)), `${layout}: end ${s.end} on ${endSide}`)
    else {
      // the other end follows its last knot: above-left of the target's top-left corner
      assert.ok(near(s.end, [s.to.left, s.to.top]), `the free end ${s.end} on the corner nearest its knot`)
    }
  }
  // a first knot far below-right of the source: the start is its bottom-right corner
  await loadDoc(page, doc(n('R', [n('a', [], { uid: 'a', associativeLineTargets: ['b'], associativeLineTargetControlOffsets: [[{ x: 300, y: 300 }, { x: 0, y: -50 }]] }), n('bb', [], { uid: 'b' })])))
  await frames()
  const s = await sides()
  assert.ok(near(s.start, [s.from.left + s.from.width, s.from.top + s.from.height]), `start ${s.start}`)
})

test('bad line fields draw defaults or nothing, never stop the other lines, and stay in the file', async () => {
  // fields of a type the engine cannot take: the file is refused at opening
  const refused = [
    [{ associativeLineTargets: 'b' }, 'associativeLineTargets'],
    [{ associativeLineTargets: ['b', 7] }, 'associativeLineTargets'],
    [{ associativeLineTargets: ['b'], associativeLineTargetControlOffsets: 'none' }, 'associativeLineTargetControlOffsets'],
    [{ associativeLineTargets: ['b'], associativeLinePoint: 5 }, 'associativeLinePoint'],
    [{ associativeLineTargets: ['b'], associativeLineText: { b: 42 } }, 'associativeLineText'],
  ]
  for (const [extra, field] of refused) {
    const text = JSON.stringify(doc(n('R', [n('a', [], { uid: 'a', ...extra }), n('b', [], { uid: 'b' })])))
    const message = await page.evaluate((t) => {
      try {
        loadSmmText(t)
        return 'opened'
      } catch (e) {
        return e.message
      }
    }, text)
    assert.equal(message, `文件格式错误：节点数据无效（${field}）`, JSON.stringify(extra))
  }
  // the rest reaches the lines
  const fields = {
    a: {},
    b: { associativeLineTargets: ['c', 'c', 'nobody', 'b'], associativeLineTargetControlOffsets: [[{ x: 'x', y: 3 }, null, { x: 10, y: 10 }]] },
    c: { associativeLineTargets: ['d'], associativeLinePoint: [{ startPoint: { anchor: 9, dir: 'left' }, endPoint: 'no' }] },
    d: { associativeLineTargets: ['e'], associativeLineTargetControlOffsets: [7], associativeLinePoint: [null], associativeLineStyle: 'red', associativeLineText: {} },
    e: { associativeLineTargets: ['a'], associativeLinePoint: [{ startPoint: { user: true, dir: 'diagonal' }, endPoint: { user: true } }], associativeLineAutoRoute: [] },
  }
  const tree = n('R', Object.entries(fields).map(([uid, extra]) => n(uid, [], { uid, ...extra })))
  await loadDoc(page, doc(tree))
  await frames(3)
  const got = await lines()
  // b's duplicate, missing and own targets draw nothing
  assert.deepEqual(got.map((l) => l.from + l.to), ['bc', 'cd', 'de', 'ea'])
  for (const l of got) assert.ok(!/NaN/.test(l.d), `${l.from}→${l.to} has a path: ${l.d.slice(0, 40)}`)
  const kept = await page.evaluate(() => {
    const out = {}
    for (const c of mindMap.getData().children) {
      const d = c.data
      out[d.uid] = Object.fromEntries(Object.entries(d).filter(([k]) => k.startsWith('associativeLine')))
    }
    return out
  })
  assert.deepEqual(kept, fields, 'the file keeps what it said')
  assert.deepEqual(page.problems.filter((p) => !p.includes('404')), [])
})

test('unchanged lines are kept through renders, the active one with its handles', async () => {
  const tree = n('R', [
    n('a', [], { uid: 'a', associativeLineTargets: ['b', 'c'] }),
    n('b', [], { uid: 'b' }),
    n('c', [n('c1')], { uid: 'c' }),
  ])
  await loadDoc(page, doc(tree))
  await frames()
  const got = await page.evaluate(async () => {
    const once = (event) => new Promise((r) => {
      const done = () => {
        mindMap.off(event, done)
        r()
      }
      mindMap.on(event, done)
    })
    const plugin = mindMap.associativeLine
    const before = plugin.lineList.map((l) => l[0].node)
    plugin.lineList[0][1].node.dispatchEvent(new MouseEvent('click', { bubbles: true }))
    const handles = plugin._knotCircles.slice()
    const rendered = once('node_tree_render_end')
    mindMap.render()
    await rendered
    await new Promise((r) => setTimeout(r, 50))
    const after = plugin.lineList.map((l) => l[0].node)
    const kept = after.filter((p, i) => p === before[i]).length
    const stillActive = !!plugin.activeLine && plugin.activeLine[0].node === before[0]
    const sameHandles = handles.length > 0 && handles.every((h, i) => h === plugin._knotCircles[i] && h.isConnected)
    // a node that moves redraws only the lines that touch it
    const c = mindMap.renderer.nodeCache.c
    const moved = once('node_tree_render_end')
    mindMap.execCommand('SET_NODE_TEXT', c, 'c now has a much longer text')
    await moved
    await new Promise((r) => setTimeout(r, 50))
    const markers = document.querySelectorAll('marker').length
    return { kept, count: after.length, stillActive, sameHandles, redrawn: plugin.lineList.map((l, i) => l[0].node !== after[i]), markers }
  })
  assert.equal(got.kept, 2)
  assert.ok(got.stillActive, 'the active line stays active')
  assert.ok(got.sameHandles, 'and keeps its handles')
  assert.deepEqual(got.redrawn, [false, true], 'only the line to the moved node is drawn again')
  assert.equal(got.markers, 2, 'a line drawn again leaves no arrow marker behind')
})

test('a reload draws every line the same', async () => {
  const tree = n('R', [
    n('a', [], { uid: 'a', associativeLineTargets: ['b', 'c', 'd'], associativeLineTargetControlOffsets: [[{ x: 40, y: 90 }, { x: -30, y: 20 }], [], [{ x: 10, y: -80 }]],
      associativeLinePoint: [null, { startPoint: { dir: 'bottom', user: true }, endPoint: { x: 0, y: 0, dir: 'left', anchor: 7 } }] }),
    n('b', [n('b1'), n('b2')], { uid: 'b' }),
    n('c', [], { uid: 'c' }),
    n('d', [], { uid: 'd' }),
  ])
  await loadDoc(page, doc(tree, { layout: 'mindMap' }))
  await frames()
  const first = (await lines()).map((l) => l.d)
  const full = await page.evaluate(() => mindMap.getData(true))
  await loadDoc(page, full)
  await frames()
  assert.deepEqual((await lines()).map((l) => l.d), first)
})

test('the line text editor takes the text as text and gives it back unchanged', async () => {
  const text = '<img src=x onerror="window.__lineTextRan=1"><b>粗</b> & 文'
  const tree = n('R', [n('a', [], { uid: 'a', associativeLineTargets: ['b'], associativeLineText: { b: text } }), n('b', [], { uid: 'b' })])
  await loadDoc(page, doc(tree, { template: 'default' }))
  await frames()
  const box = await page.evaluate(() => mindMap.associativeLine.lineList[0][2].node.getBoundingClientRect().toJSON())
  await page.mouse.dblclick(box.x + box.width / 2, box.y + box.height / 2)
  await page.waitForFunction(() => mindMap.associativeLine.showTextEdit)
  const shown = await page.evaluate(() => {
    const el = mindMap.associativeLine.textEditNode
    return { text: el.textContent, elements: el.querySelectorAll('*').length, bg: el.style.backgroundColor, ink: el.style.color, caret: el.style.caretColor }
  })
  assert.equal(shown.text, text)
  assert.equal(shown.elements, 0, 'no markup made of the text')
  assert.equal(shown.ink, shown.caret)
  assert.ok(shown.bg, 'the box takes the background of the theme')
  await page.keyboard.press('Enter')
  await page.waitForFunction(() => !mindMap.associativeLine.showTextEdit)
  await page.waitForTimeout(200)
  assert.equal(await page.evaluate(() => window.__lineTextRan), undefined, "the file's markup never ran")
  assert.equal(await page.evaluate(() => mindMap.renderer.nodeCache.a.getData('associativeLineText').b), text)

  // typed lines come back as lines
  await page.mouse.dblclick(box.x + box.width / 2, box.y + box.height / 2)
  await page.waitForFunction(() => mindMap.associativeLine.showTextEdit)
  await page.keyboard.press('Control+a')
  await page.keyboard.type('一 <i>')
  await page.keyboard.press('Shift+Enter')
  await page.keyboard.type('二')
  await page.keyboard.press('Enter')
  await page.waitForFunction(() => !mindMap.associativeLine.showTextEdit)
  assert.equal(await page.evaluate(() => mindMap.renderer.nodeCache.a.getData('associativeLineText').b), '一 <i>\n二')
})

test('the view export draws the lines as the editor does', async () => {
  // a background of luminance 135 without a deep-node colour counts as dark
  const tree = n('R', [
    n('a', [], { uid: 'a', associativeLineTargets: ['b'], associativeLineText: { b: '文字' }, associativeLineTargetControlOffsets: [[{ x: 200, y: 160 }, { x: 40, y: 60 }]] }),
    n('middle', [n('m')]),
    n('b', [], { uid: 'b' }),
  ])
  await loadDoc(page, doc(tree))
  await page.evaluate(async () => {
    const rendered = new Promise((r) => {
      const done = () => {
        mindMap.off('node_tree_render_end', done)
        r()
      }
      mindMap.on('node_tree_render_end', done)
    })
    mindMap.setThemeConfig({ backgroundColor: 'rgb(135,135,135)', node: { color: '' } })
    await rendered
  })
  await frames(3)
  const inEditor = await lines()
  const html = await page.evaluate(() => buildHtmlExport())
  const file = path.join(host.home, 'assoc-view.html')
  fs.writeFileSync(file, html)
  const context = await browser.newContext({ viewport: { width: 1000, height: 700 }, offline: true })
  const view = await context.newPage()
  const problems = []
  view.on('pageerror', (e) => problems.push(String(e)))
  try {
    await view.goto(pathToFileURL(file).href)
    await view.waitForFunction(() => window.mindMap && window.mindMap.associativeLine && window.mindMap.associativeLine.lineList.length === 1)
    await view.waitForTimeout(300)
    const got = await view.evaluate(() => {
      const m = window.mindMap
      const l = m.associativeLine.lineList[0]
      return {
        d: l[0].attr('d'),
        colour: l[0].attr('stroke'),
        textIn: l[2].node.parentNode.getAttribute('class'),
        layers: !!m.__zvAssocForeground && !!m.__zvAssocOverlay,
        clipped: !!l[0].node.getAttribute('clip-path'),
      }
    })
    assert.deepEqual(problems, [])
    // the view page is placed elsewhere on its canvas: the same curve moved
    const shape = (d) => {
      const nums = d.match(/-?\d+(\.\d+)?/g).map(Number)
      return nums.map((v, i) => v - nums[i % 2])
    }
    const [a, b] = [shape(got.d), shape(inEditor[0].d)]
    assert.equal(a.length, b.length)
    assert.ok(a.every((v, i) => Math.abs(v - b[i]) < 0.05), 'the same ends and curve')
    assert.equal(got.colour, '#c8ccd8')
    assert.equal(inEditor[0].colour, '#c8ccd8')
    assert.ok(got.layers)
    assert.equal(got.textIn, 'smm-assoc-overlay')
    assert.ok(got.clipped, 'with its text hole')
    await view.screenshot({ path: '/tmp/assoc-line-view-export.png' })
  } finally {
    await context.close()
  }
})
