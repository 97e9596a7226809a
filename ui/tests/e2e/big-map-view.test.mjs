// A map above the big-map count is drawn only where the view is: the fixture
// map (about 150 nodes) with the count lowered to 40. Layout, fit, outer
// frames, image export and text editing still see the whole map.
import { test, before } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { loadDoc, sharedEditor } from './harness.mjs'
import { fixtureRoot } from './big-map-fixture.mjs'

const RECORDED = JSON.parse(fs.readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), 'big-map-layout.json'), 'utf8'))

const editor = sharedEditor()
let page
before(async () => {
  ;({ page } = await editor.ready)
  await page.evaluate(() => (mindMap.opt.bigMapNodeCount = 40))
})

const loadFixture = (layout = 'logicalStructure') => loadDoc(page, { layout, root: fixtureRoot(), theme: { template: 'default', config: {} } })

// Waits for the next render end after running `action` in the page.
function rendered(action) {
  return page.evaluate(
    (source) =>
      new Promise((resolve) => {
        const done = () => {
          mindMap.off('node_tree_render_end', done)
          setTimeout(resolve, 50)
        }
        mindMap.on('node_tree_render_end', done)
        new Function(source)()
      }),
    action,
  )
}

// Per shown node: its layout box, its box in the canvas element's
// coordinates, and whether it and its connector lines are on the canvas.
function canvasState() {
  return page.evaluate(() => {
    const { scaleX, scaleY, translateX, translateY } = mindMap.draw.transform()
    const nodes = []
    const walk = (n) => {
      const onCanvas = !!n.group && n.group.node.parentNode === mindMap.renderer.root.nodeDraw.node
      nodes.push({
        uid: n.uid,
        layout: [n.left, n.top, n.width, n.height],
        client: [n.left * scaleX + translateX, n.top * scaleY + translateY, n.width * scaleX, n.height * scaleY],
        onCanvas,
        lines: n._lines.filter((l) => l.node.isConnected).length,
        parent: n.parent ? n.parent.uid : null,
        summaries: n._generalizationList.length,
      })
      if (n.getData('expand') !== false) n.children.forEach(walk)
    }
    walk(mindMap.renderer.root)
    return { nodes, width: mindMap.width, height: mindMap.height, padding: mindMap.opt.performanceConfig.padding, performance: mindMap.opt.openPerformance }
  })
}

const near = (s, [x, y, w, h], pad = s.padding) => x + w > -pad && y + h > -pad && x < s.width + pad && y < s.height + pad

test('a big map draws the nodes near the view, laid out as in full, and follows the view', async () => {
  await loadFixture()
  let s = await canvasState()
  assert.equal(s.performance, true)
  // the layout is the one a full drawing gets
  const recorded = RECORDED.logicalStructure.loaded
  for (const n of s.nodes) assert.equal(n.layout.map((v) => Math.round(v * 100) / 100).join(','), recorded[n.uid].split(' ')[0], n.uid)
  const check = (state) => {
    const drawn = state.nodes.filter((n) => n.onCanvas)
    assert.ok(drawn.length > 1 && drawn.length < state.nodes.length, `${drawn.length} of ${state.nodes.length} drawn`)
    for (const n of state.nodes) {
      if (n.parent) assert.equal(n.onCanvas, near(state, n.client), n.uid)
      // a drawn child hangs on a drawn line
      if (n.onCanvas && n.parent) assert.ok(state.nodes.find((p) => p.uid === n.parent).lines > 0, `line to ${n.uid}`)
    }
  }
  check(s)
  // a node far below comes into view and is drawn
  const far = s.nodes.filter((n) => !n.onCanvas).sort((a, b) => b.client[1] - a.client[1])[0]
  await rendered(`mindMap.view.translateXY(${s.width / 2 - far.client[0]}, ${s.height / 2 - far.client[1]})`)
  s = await canvasState()
  assert.equal(s.nodes.find((n) => n.uid === far.uid).onCanvas, true)
  check(s)
  // a map a little under the count keeps being drawn by the view
  await rendered(`mindMap.opt.bigMapNodeCount = ${Math.ceil(s.nodes.length / 0.95)}; mindMap.render()`)
  assert.equal((await canvasState()).performance, true)
  await rendered('mindMap.opt.bigMapNodeCount = 40; mindMap.render()')
  // collapsed to fewer nodes than the count, everything shown is drawn
  const firstLevel = s.nodes.filter((n) => n.parent === s.nodes[0].uid).map((n) => n.uid)
  await rendered(`for (const uid of ${JSON.stringify(firstLevel)}) mindMap.renderer.findNodeByUid(uid).setData({ expand: false }); mindMap.render()`)
  s = await canvasState()
  assert.equal(s.performance, false)
  assert.ok(s.nodes.every((n) => n.onCanvas))
})

test('fit, outer frames, image export and text editing see the whole big map', async () => {
  await loadFixture()
  const s = await canvasState()
  // with the view far off the map, where little of it is drawn, an image
  // export still draws every node, and fit brings every node into view
  await rendered(`mindMap.view.translateXY(${s.width * 3}, 0)`)
  const exported = await page.evaluate(async () => {
    const { str } = await mindMap.doExport.getSvgData()
    const doc = new DOMParser().parseFromString(str, 'image/svg+xml')
    return doc.querySelectorAll('.smm-node').length
  })
  assert.equal(exported, s.nodes.reduce((sum, n) => sum + 1 + n.summaries, 0))
  await rendered(`mindMap.view.translateXY(${s.width * 3}, 0)`)
  await rendered('mindMap.view.fit(() => {}, true)')
  const fitted = await canvasState()
  assert.equal(fitted.performance, true)
  for (const n of fitted.nodes) {
    const [x, y, w, h] = n.client
    assert.ok(x >= -1 && y >= -1 && x + w <= fitted.width + 1 && y + h <= fitted.height + 1, `${n.uid} at ${n.client} in view`)
  }

  // an outer frame reaching out of the view, its nodes partly undrawn, is
  // drawn where a full drawing puts it
  await loadFixture()
  await rendered('mindMap.view.translateXY(-600, 1294)')
  const frames = () =>
    page.evaluate(() =>
      [...document.querySelectorAll('#mindMapContainer .smm-outer-frame-container rect')]
        .map((r) => ['x', 'y', 'width', 'height'].map((a) => Math.round(Number(r.getAttribute(a)) * 10) / 10).join(','))
        .sort(),
    )
  const partly = await page.evaluate(() => {
    const framed = Object.values(mindMap.renderer.nodeCache).filter((n) => n.getData('outerFrame'))
    const drawn = (n) => !!n.group && n.group.node.parentNode === n.nodeDraw.node
    const all = []
    const walk = (n) => (all.push(n), n.children.forEach(walk))
    framed.forEach(walk)
    return [all.some(drawn), all.some((n) => !drawn(n))]
  })
  assert.deepEqual(partly, [true, true], 'framed nodes both drawn and undrawn')
  const culled = await frames()
  assert.ok(culled.length > 0)
  await rendered('mindMap.opt.bigMapNodeCount = 100000; mindMap.render()')
  assert.equal((await canvasState()).performance, false)
  const drawnInFull = await frames()
  await rendered('mindMap.opt.bigMapNodeCount = 40; mindMap.render()')
  for (const f of culled) assert.ok(drawnInFull.includes(f), `frame ${f} among ${drawnInFull.join(' ')}`)

  // editing the text of a node out of view brings it into view and edits it there
  await loadFixture()
  const out = (await canvasState()).nodes.find((n) => !n.onCanvas && n.parent)
  const edit = await page.evaluate(async (uid) => {
    const node = mindMap.renderer.findNodeByUid(uid)
    await mindMap.renderer.textEdit.show({ node })
    await new Promise((r) => setTimeout(r, 100))
    const box = mindMap.richText.textEditNode.getBoundingClientRect()
    const text = node._textData.node.node.getBoundingClientRect()
    const el = mindMap.el.getBoundingClientRect()
    const result = {
      onCanvas: node.group.node.parentNode === node.nodeDraw.node,
      box: [box.left - el.left, box.top - el.top, box.width, box.height],
      text: [text.left - el.left, text.top - el.top],
      size: [el.width, el.height],
    }
    mindMap.renderer.textEdit.hideEditTextBox()
    return result
  }, out.uid)
  assert.equal(edit.onCanvas, true)
  const [x, y, w, h] = edit.box
  assert.ok(w > 0 && h > 0 && x >= 0 && y >= 0 && x + w <= edit.size[0] && y + h <= edit.size[1], `edit box ${edit.box} in view`)
  assert.ok(Math.abs(x - edit.text[0]) < 30 && Math.abs(y - edit.text[1]) < 30, `edit box ${edit.box} over the text at ${edit.text}`)
})

test('an arrow key pressed while a render lays the map out does nothing', async () => {
  await loadFixture()
  await page.evaluate(() => mindMap.renderer.findNodeByUid('f3').active())
  const before = page.problems.length
  const during = await page.evaluate(() => {
    // the layout runs in steps; between them the map has no root
    mindMap.renderer._render()
    const rootless = mindMap.renderer.root === null
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', keyCode: 40, bubbles: true }))
    document.body.dispatchEvent(new KeyboardEvent('keyup', { key: 'ArrowDown', keyCode: 40, bubbles: true }))
    return rootless
  })
  assert.equal(during, true)
  await page.waitForTimeout(300)
  assert.deepEqual(page.problems.slice(before), [])
})
