// The engine's own behaviour as the program changes it, seen in the editor
// page: root expand button, stale instances, expand button details, no
// minimap, line endpoints and knots, second-level colour override, summary
// brace and summary style.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { loadDoc, sharedEditor } from './harness.mjs'

const editor = sharedEditor()
let host
let page
before(async () => ({ host, page } = await editor.ready))

const n = (text, children = [], extra = {}) => ({ data: { text, ...extra }, children })
const doc = (root, layout = 'logicalStructure') => ({ layout, root, theme: { template: 'orbimindDark', config: {} } })

// The engine shows a node's expand button a task after rendering.
const settle = () => page.evaluate(() => new Promise((r) => setTimeout(r, 60)))

test('the root has an expand button that folds the whole first level', async () => {
  await loadDoc(page, doc(n('R', [n('a', [n('a1')]), n('b'), n('c')])))
  await page.evaluate(() => mindMap.execCommand('SET_NODE_ACTIVE', mindMap.renderer.root, true))
  await page.waitForFunction(() => {
    const btn = mindMap.renderer.root && mindMap.renderer.root._expandBtn
    return btn && btn.node.isConnected && btn.node.getBoundingClientRect().width > 0
  })
  await settle()
  const box = await page.evaluate(() => {
    const btn = mindMap.renderer.root._expandBtn
    const r = btn && btn.node.isConnected ? btn.node.getBoundingClientRect() : null
    return r && { x: r.x + r.width / 2, y: r.y + r.height / 2 }
  })
  assert.ok(box, 'the root shows an expand button')
  await page.mouse.click(box.x, box.y)
  await page.waitForFunction(() => mindMap.getData().data.expand === false)
  await page.waitForFunction(() => document.querySelectorAll('#mindMapContainer .smm-node').length === 1)
  const shown = await page.evaluate(() =>
    [...document.querySelectorAll('#mindMapContainer .smm-node')].map((g) => g.textContent),
  )
  // only the root is drawn, its button showing the three hidden children
  assert.deepEqual(shown, ['R3'])
})

test('a render asked for while a pass lays the map out draws the latest tree once', async () => {
  const cases = [
    // a resize while a load lays its tree out: one copy of it
    'a resize during a load',
    // a load while a re-render lays the old tree out: none of the old tree
    'a load during a re-render',
  ]
  for (const name of cases) {
    const got = await page.evaluate(async (name) => {
      const el = document.getElementById('mindMapContainer')
      const tree = (p) => ({
        data: { text: p + 'root' },
        children: Array.from({ length: 12 }, (_, i) => ({ data: { text: p + 'n' + i }, children: [{ data: { text: p + 'k' + i }, children: [] }] })),
      })
      const wait = (ms) => new Promise((r) => setTimeout(r, ms))
      // The engine lays a map out over several tasks before it draws it.
      const layingOut = async () => {
        while (!mindMap.renderer.isRendering) await wait(0)
      }
      // The end of the last pass: a pass that finds another one asked for
      // starts it instead of reporting its end.
      const rendered = () =>
        new Promise((resolve) => {
          const done = () => {
            mindMap.off('node_tree_render_end', done)
            resolve()
          }
          mindMap.on('node_tree_render_end', done)
        })
      const load = (t) => {
        state.pendingEcho = true
        mindMap.setData(t)
      }
      const drawn = () => [...el.querySelectorAll('.smm-node')].map((g) => g.textContent)
      let want
      let ended
      if (name === 'a resize during a load') {
        want = tree('a')
        const width = el.style.width
        load(want)
        await layingOut()
        ended = rendered()
        el.style.width = el.clientWidth - 40 + 'px'
        mindMap.resize()
        await ended
        const shown = drawn()
        ended = rendered()
        el.style.width = width
        mindMap.resize()
        await ended
        return { shown, prefix: 'a', expected: countNodes(want) }
      }
      ended = rendered()
      load(tree('old'))
      await ended
      mindMap.reRender()
      await layingOut()
      want = tree('new')
      ended = rendered()
      load(want)
      await ended
      return { shown: drawn(), prefix: 'new', expected: countNodes(want) }
    }, name)
    assert.equal(got.shown.length, got.expected, name)
    assert.deepEqual(got.shown.filter((t) => !t.startsWith(got.prefix)), [], name)
  }
})

test('expand button: count text, classes and the 1 px outward shift', async () => {
  const cases = [
    // [structure, outward unit vector from the node's centre]
    ['logicalStructure', [1, 0]],
    ['logicalStructureLeft', [-1, 0]],
    ['organizationStructure', [0, 1]],
  ]
  for (const [layout, [ux, uy]] of cases) {
    const tree = n('R', [n('folded', [n('x'), n('y'), n('z', [n('z1')])], { expand: false, uid: 'f' }), n('open', [n('o1')], { uid: 'o' })])
    await loadDoc(page, doc(tree, layout))
    await page.evaluate(() => mindMap.execCommand('SET_NODE_ACTIVE', mindMap.renderer.nodeCache.o, true))
    await settle()
    const got = await page.evaluate(() => {
      const read = (node) => {
        const btn = node._expandBtn
        const t = btn.transform()
        const text = btn.node.querySelector('.smm-expand-btn-text')
        return {
          translate: [t.translateX, t.translateY],
          box: [node.width, node.height],
          text: text && { value: text.textContent, x: text.getAttribute('x'), y: text.getAttribute('y'), anchor: text.getAttribute('text-anchor'), baseline: text.getAttribute('dominant-baseline') },
          circle: !!btn.node.querySelector('.smm-expand-btn-circle'),
          icon: !!btn.node.querySelector('.smm-expand-btn-icon'),
        }
      }
      return { folded: read(mindMap.renderer.nodeCache.f), open: read(mindMap.renderer.nodeCache.o) }
    })
    const { folded, open } = got
    assert.deepEqual(folded.text, { value: '3', x: '7', y: '1.5', anchor: 'middle', baseline: 'middle' }, layout)
    assert.ok(folded.circle && open.circle && open.icon, `${layout}: classes`)
    // where the structure puts a 14 px button, before the shift
    const place = ([w, h]) =>
      layout === 'logicalStructure' ? [w, h / 2] : layout === 'logicalStructureLeft' ? [-14, h / 2] : [w / 2 - 7, h + 7]
    const [fx, fy] = place(folded.box)
    assert.ok(Math.abs(folded.translate[0] - (fx + ux)) < 1e-6 && Math.abs(folded.translate[1] - (fy + uy)) < 1e-6, `${layout}: count button ${folded.translate}`)
    assert.deepEqual(open.translate, place(open.box), `${layout}: a minus button stays where the structure put it`)
  }
})

test('no minimap plug-in', async () => {
  assert.equal(await page.evaluate(() => typeof mindMap.miniMap), 'undefined')
})

test('nodes in one column join right side to right side', async () => {
  const tree = n('R', [
    n('abc', [], { uid: 'a', associativeLineTargets: ['b'], associativeLinePoint: [{ startPoint: { dir: 'left', range: 0 }, endPoint: { dir: 'top', range: 0 } }] }),
    n('abcd', [], { uid: 'b' }),
    n('far', [n('much further right', [], { uid: 'c' })]),
  ])
  await loadDoc(page, doc(tree))
  const got = await page.evaluate(() => {
    const plugin = mindMap.associativeLine
    const engineEnds = plugin.__zvOrigUpdateAllLinesPos || plugin.updateAllLinesPos
    const c = mindMap.renderer.nodeCache
    const box = (nd) => ({ left: nd.left, top: nd.top, width: nd.width, height: nd.height })
    const saved = c.a.getData('associativeLinePoint')[0]
    return {
      a: box(c.a),
      b: box(c.b),
      oneColumn: engineEnds.call(plugin, c.a, c.b, saved),
      apart: engineEnds.call(plugin, c.a, c.c, null),
    }
  })
  const { a, b } = got
  assert.notEqual(a.width, b.width)
  const [s, e] = got.oneColumn
  assert.deepEqual([s.x, s.y, s.dir], [a.left + a.width, a.top + a.height / 2, 'right'], 'the stored side is ignored')
  assert.deepEqual([e.x, e.y, e.dir], [b.left + b.width, b.top + b.height / 2, 'right'])
  assert.deepEqual(got.apart.map((p) => p.dir), ['right', 'top'], 'other positions keep the engine rule')
})

// Distance from a point to the polyline or curve of an SVG path element
function pathChecks(d, points) {
  const el = document.createElementNS('http://www.w3.org/2000/svg', 'path')
  el.setAttribute('d', d)
  const len = el.getTotalLength()
  const samples = []
  for (let i = 0; i <= 2000; i++) samples.push(el.getPointAtLength((len * i) / 2000))
  return points.map((p) => Math.min(...samples.map((q) => Math.hypot(q.x - p.x, q.y - p.y))))
}

test('association lines pass through their knots', async () => {
  const offsets = [
    { x: 40, y: -30 },
    { x: 120, y: 60 },
    { x: -30, y: 25 },
  ]
  const tree = n('R', [
    n('from', [], { uid: 'a', associativeLineTargets: ['b', 'c'], associativeLineTargetControlOffsets: [offsets, []] }),
    n('middle', [n('m1'), n('m2')]),
    n('to', [n('target', [], { uid: 'b' })]),
    n('third', [], { uid: 'c' }),
  ])
  await loadDoc(page, doc(tree))
  const got = await page.evaluate(
    ([checkSrc, offsets]) => {
      const check = new Function('return ' + checkSrc)()
      const plugin = mindMap.associativeLine
      const paths = plugin.lineList.map((l) => l[0].attr('d'))
      const ends = (d) => {
        const nums = d.match(/-?\d+(\.\d+)?/g).map(Number)
        return [{ x: nums[0], y: nums[1] }, { x: nums[nums.length - 2], y: nums[nums.length - 1] }]
      }
      const [s, e] = ends(paths[0])
      const knots = [
        { x: s.x + offsets[0].x, y: s.y + offsets[0].y },
        { x: s.x + offsets[1].x, y: s.y + offsets[1].y },
        { x: e.x + offsets[2].x, y: e.y + offsets[2].y },
      ]
      const [s2, e2] = ends(paths[1])
      const mid = (t) => ({ x: s2.x + (e2.x - s2.x) * t, y: s2.y + (e2.y - s2.y) * t })
      // the engine's own curve when the page gives no path, drawn by the
      // engine's own redraw (the page keeps lines whose data is unchanged)
      const hook = window.__zvAssocSpline
      window.__zvAssocSpline = null
      ;(plugin.__zvOrigRenderAllLines || plugin.renderAllLines).call(plugin)
      const fallback = plugin.lineList[0][0].attr('d')
      window.__zvAssocSpline = hook
      plugin.renderAllLines()
      return {
        spline: check(paths[0], knots),
        hitPathSame: plugin.lineList[0][1].attr('d') === paths[0],
        straight: check(paths[1], [mid(0.25), mid(0.5), mid(0.75)]),
        straightPathPoints: paths[1],
        fallbackIsCubic: /\bC\b/.test(fallback),
        fallback: check(fallback, knots.slice(0, 2)),
      }
    },
    [pathChecks.toString(), offsets],
  )
  got.spline.forEach((d, i) => assert.ok(d < 0.6, `knot ${i} is ${d} px off the line`))
  assert.ok(got.hitPathSame, 'the hit path follows the visible one')
  got.straight.forEach((d) => assert.ok(d < 0.6, `a line without knots runs straight (${got.straightPathPoints})`))
  assert.ok(got.fallbackIsCubic)
  got.fallback.forEach((d, i) => assert.ok(d < 0.6, `fallback curve misses knot ${i} by ${d}`))
})

test('a selected line: halo under the dashes, handles on the knots, no tangent lines', async () => {
  const tree = n('R', [
    n('from', [], { uid: 'a', associativeLineTargets: ['b'], associativeLineTargetControlOffsets: [[{ x: 50, y: 40 }, { x: 20, y: -20 }]] }),
    n('to', [n('target', [], { uid: 'b' })]),
  ])
  await loadDoc(page, doc(tree))
  const got = await page.evaluate(() => {
    const plugin = mindMap.associativeLine
    const calls = []
    const own = plugin.renderControls
    plugin.renderControls = function (...args) {
      calls.push(args[2])
      return own.apply(this, args)
    }
    const [path, clickPath] = plugin.lineList[0]
    clickPath.node.dispatchEvent(new MouseEvent('click', { bubbles: true }))
    plugin.renderControls = own
    return {
      knots: calls[0] && calls[0].map((k) => [Math.round(k.x), Math.round(k.y)]),
      start: path.attr('d').match(/-?\d+(\.\d+)?/g).slice(0, 2).map((v) => Math.round(Number(v))),
      haloOpacity: clickPath.attr('stroke-opacity'),
      haloColour: clickPath.attr('stroke'),
      tangentOpacity: plugin.controlLine1 ? plugin.controlLine1.attr('stroke-opacity') : null,
    }
  })
  assert.equal(got.knots.length, 2, 'the handle renderer gets the knot list')
  assert.deepEqual(got.knots[0], [got.start[0] + 50, got.start[1] + 40])
  assert.equal(Number(got.haloOpacity), 0.25)
  assert.notEqual(got.haloColour, 'transparent')
  if (got.tangentOpacity !== null) assert.equal(Number(got.tangentOpacity), 0)
})

test('overrideSecondNodeColors: the theme recolours second-level nodes with own colours', async () => {
  const tree = n('R', [n('red', [n('deep', [], { uid: 'd', fillColor: '#00ff00' })], { uid: 's', fillColor: '#ff0000', color: '#ffff00' })])
  await loadDoc(page, doc(tree))
  const fills = async (flag) =>
    page.evaluate(async (flag) => {
      const cfg = JSON.parse(JSON.stringify(mindMap.getCustomThemeConfig()))
      cfg.second = Object.assign({}, cfg.second, { fillColor: '#123456', color: '#abcdef' })
      if (flag) cfg.overrideSecondNodeColors = true
      else delete cfg.overrideSecondNodeColors
      const done = new Promise((r) => mindMap.on('node_tree_render_end', function f() {
        mindMap.off('node_tree_render_end', f)
        r()
      }))
      mindMap.setThemeConfig(cfg)
      await done
      const c = mindMap.renderer.nodeCache
      return {
        second: c.s.group.node.querySelector('.smm-node-shape').getAttribute('fill'),
        text: c.s.getStyle('color'),
        deep: c.d.group.node.querySelector('.smm-node-shape').getAttribute('fill'),
        data: c.s.getData('fillColor'),
      }
    }, flag)
  assert.deepEqual(await fills(false), { second: '#ff0000', text: '#ffff00', deep: '#00ff00', data: '#ff0000' })
  assert.deepEqual(await fills(true), { second: '#123456', text: '#abcdef', deep: '#00ff00', data: '#ff0000' })
})

test('summary brace: shape and size by structure', async () => {
  const tall = '<p>one</p><p>two</p><p>three</p><p>four</p>'
  for (const layout of ['logicalStructure', 'logicalStructureLeft', 'organizationStructure']) {
    const tree = n('R', [n('s', [], { uid: 'x', generalization: [{ text: tall, richText: true }] }), n('other')])
    await loadDoc(page, doc(tree, layout))
    const got = await page.evaluate(() => {
      const node = mindMap.renderer.nodeCache.x
      const g = node._generalizationList[0]
      const nums = g.generalizationLine.attr('d').match(/-?\d+(\.\d+)?/g).map(Number)
      const xs = []
      const ys = []
      const d = g.generalizationLine.attr('d')
      // every end point of the path's commands
      for (const m of d.matchAll(/([ML])\s*(-?[\d.]+),(-?[\d.]+)|A\s*[\d.]+,[\d.]+\s+0\s+0\s+[01]\s+(-?[\d.]+),(-?[\d.]+)/g)) {
        xs.push(Number(m[2] ?? m[4]))
        ys.push(Number(m[3] ?? m[5]))
      }
      const gn = g.generalizationNode
      return {
        d,
        nums: nums.length,
        xs,
        ys,
        node: { left: node.left, top: node.top, width: node.width, height: node.height },
        summary: { left: gn.left, top: gn.top, width: gn.width, height: gn.height },
        caps: [g.generalizationLine.attr('stroke-linecap'), g.generalizationLine.attr('stroke-linejoin')],
      }
    })
    assert.deepEqual(got.caps, ['round', 'round'], layout)
    const span = (v) => Math.max(...v) - Math.min(...v)
    if (layout === 'organizationStructure') {
      assert.ok(got.summary.width > got.node.width)
      assert.ok(Math.abs(span(got.xs) - got.summary.width) < 0.01, `${layout}: brace as wide as the summary`)
      const base = Math.min(...got.ys)
      assert.ok(Math.abs(base - (got.node.top + got.node.height + 6)) < 0.01, `${layout}: cusp 6 px below the nodes`)
      assert.ok(Math.abs(span(got.ys) - 20) < 0.01, `${layout}: depth 20`)
    } else {
      assert.ok(got.summary.height > got.node.height, 'the summary is taller than its node')
      assert.ok(Math.abs(span(got.ys) - got.summary.height) < 0.01, `${layout}: brace as tall as the summary (${got.d})`)
      assert.ok(Math.abs(span(got.xs) - 20) < 0.01, `${layout}: depth 20`)
      const right = layout === 'logicalStructure'
      const cusp = right ? Math.min(...got.xs) : Math.max(...got.xs)
      const edge = right ? got.node.left + got.node.width + 6 : got.node.left - 6
      assert.ok(Math.abs(cusp - edge) < 0.01, `${layout}: cusp 6 px from the node`)
      const outer = right ? Math.max(...got.xs) : Math.min(...got.xs)
      const near = right ? got.summary.left : got.summary.left + got.summary.width
      assert.ok(Math.abs(outer - near) < 0.01, `${layout}: the summary sits on the brace's outer side`)
    }
  }
})

test('summaries show 12 px text without a frame', async () => {
  const tree = n('R', [
    n('a', [], { uid: 'a', generalization: [{ text: 'big framed', fontSize: 18, borderColor: '#ff0000', borderWidth: 3, borderDasharray: '5,5' }] }),
    n('b', [], { uid: 'b', generalization: { text: 'small', fontSize: 9 } }),
  ])
  await loadDoc(page, doc(tree))
  const got = await page.evaluate(() => {
    const read = (uid) => {
      const g = mindMap.renderer.nodeCache[uid]._generalizationList[0].generalizationNode
      const shape = g.group.node.querySelector('.smm-node-shape')
      const textEl = g.group.node.querySelector('foreignObject div, text')
      return {
        size: parseFloat(getComputedStyle(textEl).fontSize),
        stroke: shape.getAttribute('stroke'),
        width: shape.getAttribute('stroke-width'),
        data: g.getData('fontSize'),
      }
    }
    return { a: read('a'), b: read('b') }
  })
  assert.deepEqual(got.a, { size: 12, stroke: 'transparent', width: '0', data: 18 })
  assert.equal(got.b.size, 9, 'smaller sizes stay')
})
