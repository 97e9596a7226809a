// Moving through the map by keyboard and typing into it: Up/Down among
// siblings (also while editing), Left/Right through the hierarchy in right-,
// left-growing and two-sided maps, typing that starts editing, keys of an
// input method left alone, the collapse and expand keys with their
// enter/leave animation, and all of it on a big map, where most nodes are
// laid out but not drawn.
import { test, before } from 'node:test'
import assert from 'node:assert/strict'
import { sharedEditor } from './harness.mjs'
import { fixtureRoot } from './big-map-fixture.mjs'
import { leaf, branch, loadMap, selectNode, activeTexts, editing, waitEditing, tree, renderIdle, typeKeys, afterRender, FIND_NODE } from './keys-support.mjs'

const editor = sharedEditor()
let page
before(async () => {
  ;({ page } = await editor.ready)
})

const MAP = branch('中心主题', [
  branch('甲', [leaf('甲一'), leaf('甲二'), leaf('甲三')]),
  leaf('乙'),
  branch('丙', [leaf('丙一')], { expand: false }),
])

async function fresh(root = MAP, layout = 'logicalStructure') {
  await loadMap(page, root, layout)
  await renderIdle(page)
}

async function press(key) {
  await page.keyboard.press(key)
  await renderIdle(page)
}

// Where a node's centre lies from the root's: -1 left, +1 right.
const side = (text) => page.evaluate(([find, t]) => {
  const n = new Function('return ' + find)()(t)
  const r = mindMap.renderer.root
  return Math.sign(n.left + n.width / 2 - (r.left + r.width / 2))
}, [FIND_NODE, text])

test('Up and Down go to the sibling before or after; past the ends the engine moves', async () => {
  await fresh()
  await selectNode(page, '甲一')
  await press('ArrowDown')
  assert.deepEqual(await activeTexts(page), ['甲二'])
  await press('ArrowDown')
  assert.deepEqual(await activeTexts(page), ['甲三'])
  await press('ArrowUp')
  assert.deepEqual(await activeTexts(page), ['甲二'])
  // the last sibling: the engine's spatial navigation finds a node below
  await selectNode(page, '甲三')
  await press('ArrowDown')
  const [below] = await activeTexts(page)
  assert.ok(below && !below.startsWith('甲'), below)
  // with two selected, the engine's navigation handles the key
  await selectNode(page, '乙', '丙')
  await press('ArrowUp')
  assert.equal((await activeTexts(page)).length, 1)
})

test('Up and Down while editing: the text is kept, the sibling is edited with its text selected', async () => {
  await fresh()
  await selectNode(page, '甲一')
  await page.keyboard.press('F2')
  await waitEditing(page)
  await page.keyboard.press('x')
  await page.keyboard.press('ArrowDown')
  await page.waitForFunction(() => nodeEditingInfo() && htmlToPlainText(nodeEditingInfo().getData('text')) === '甲二')
  assert.equal(await page.evaluate(() => {
    const sel = mindMap.richText.quill.getSelection()
    return sel && sel.index === 0 && sel.length === mindMap.richText.quill.getLength() - 1
  }), true)
  await typeKeys(page, 'New')
  await page.keyboard.press('ArrowUp')
  await page.waitForFunction(() => nodeEditingInfo() && htmlToPlainText(nodeEditingInfo().getData('text')) === '甲一x')
  await page.keyboard.press('Escape')
  await renderIdle(page)
  assert.deepEqual((await tree(page)).c[0].c.map((c) => c.t), ['甲一x', 'New', '甲三'])
})

test('Left and Right through the hierarchy in right-, left-growing and two-sided maps', async (t) => {
  await t.test('growing right: into the child nearest vertically, back to the parent; a folded node unfolds first', async () => {
    await fresh()
    await selectNode(page, '甲')
    await press('ArrowRight')
    assert.deepEqual(await activeTexts(page), ['甲二'])
    await press('ArrowLeft')
    assert.deepEqual(await activeTexts(page), ['甲'])
    await press('ArrowLeft')
    assert.deepEqual(await activeTexts(page), ['中心主题'])
    await selectNode(page, '丙')
    await press('ArrowRight')
    assert.deepEqual(await activeTexts(page), ['丙'])
    assert.equal(await page.evaluate(() => mindMap.getData().children[2].data.expand), true)
    await press('ArrowRight')
    assert.deepEqual(await activeTexts(page), ['丙一'])
  })

  await t.test('growing left: Left enters, Right returns', async () => {
    await fresh(MAP, 'logicalStructureLeft')
    assert.equal(await side('甲二'), -1)
    await selectNode(page, '甲')
    await press('ArrowLeft')
    assert.deepEqual(await activeTexts(page), ['甲二'])
    await press('ArrowRight')
    assert.deepEqual(await activeTexts(page), ['甲'])
    await selectNode(page, '丙')
    // Right points away from the folded subtree: to the parent
    await press('ArrowRight')
    assert.deepEqual(await activeTexts(page), ['中心主题'])
    await selectNode(page, '丙')
    await press('ArrowLeft')
    await press('ArrowLeft')
    assert.deepEqual(await activeTexts(page), ['丙一'])
  })

  await t.test('two-sided: from the root into either half, and out again', async () => {
    const root = branch('中心主题', ['东', '南', '西', '北'].map((t) => branch(t, [leaf(t + '一'), leaf(t + '二')])))
    await fresh(root, 'mindMap')
    const halves = {}
    for (const t of ['东', '南', '西', '北']) halves[t] = await side(t)
    assert.ok(Object.values(halves).includes(-1) && Object.values(halves).includes(1), JSON.stringify(halves))
    for (const [key, d] of [['ArrowRight', 1], ['ArrowLeft', -1]]) {
      await selectNode(page, '中心主题')
      await press(key)
      const [first] = await activeTexts(page)
      assert.equal(halves[first], d, `${key} → ${first}`)
      // further out on that side, and back
      await press(key)
      const [deeper] = await activeTexts(page)
      assert.ok(deeper.startsWith(first) && deeper !== first, `${key} → ${deeper}`)
      await press(key === 'ArrowRight' ? 'ArrowLeft' : 'ArrowRight')
      assert.deepEqual(await activeTexts(page), [first])
    }
  })
})

test('typing on a selected node replaces its text; a key reaching the page while editing goes into the editor', async () => {
  await fresh()
  await selectNode(page, '乙')
  await typeKeys(page, 'QWERTY')
  assert.deepEqual(await editing(page), { node: '乙', text: 'QWERTY' })
  // the focus falls back to the page: the next letters still go in
  await page.evaluate(() => document.activeElement.blur())
  await page.keyboard.press('z')
  await page.keyboard.press('Digit7')
  assert.deepEqual(await editing(page), { node: '乙', text: 'QWERTYz7' })
  await page.keyboard.press('Enter')
  await renderIdle(page)
  assert.equal((await tree(page)).c[1].t, 'QWERTYz7')
  // with two nodes selected typing starts nothing
  await selectNode(page, '甲', '丙')
  await page.keyboard.press('k')
  assert.equal(await editing(page), null)
})

test('keys of an input method are left alone', async () => {
  await fresh()
  const cdp = await page.context().newCDPSession(page)
  // a key an input method takes: key code 229 whatever the key
  const imeKey = async (key, code) => {
    await cdp.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', windowsVirtualKeyCode: 229, key, code })
    await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', windowsVirtualKeyCode: 229, key, code })
  }
  await selectNode(page, '乙')
  await page.keyboard.press('F2')
  await waitEditing(page)
  for (const [key, code] of [['Escape', 'Escape'], ['Tab', 'Tab'], ['ArrowDown', 'ArrowDown'], ['Insert', 'Insert']]) await imeKey(key, code)
  await renderIdle(page)
  assert.deepEqual(await editing(page), { node: '乙', text: '乙' })
  assert.deepEqual((await tree(page)).c.map((c) => [c.t, c.c.length]), [['甲', 3], ['乙', 0], ['丙', 1]])
  // composed text arrives as text; Escape during the composition ends only that
  await cdp.send('Input.imeSetComposition', { text: 'zhong', selectionStart: 5, selectionEnd: 5 })
  await imeKey('Escape', 'Escape')
  await cdp.send('Input.insertText', { text: '中' })
  assert.deepEqual(await editing(page), { node: '乙', text: '乙中' })
  await page.keyboard.press('Escape')
  await renderIdle(page)
  assert.equal((await tree(page)).c[1].t, '乙中')
  // nor does the recorder take them
  await page.evaluate(() => {
    $('settingsMask').hidden = false
    for (const el of document.querySelectorAll('.set-sec, .set-nav-item')) el.classList.toggle('on', el.dataset.sec === 'shortcut')
    renderKeymapUI()
  })
  await page.click('#kmList .km-key[data-action="new"]')
  await imeKey('a', 'KeyA')
  assert.equal(await page.evaluate(() => kmRecording && kmRecording.action), 'new')
  await page.keyboard.press('Escape')
  await page.evaluate(() => { $('settingsMask').hidden = true })
  await cdp.detach()
})

test('collapse and expand keys run a command only where something changes; folding animates', async () => {
  await fresh(branch('中心主题', [branch('甲', [branch('甲一', [leaf('甲一一')]), leaf('甲二')]), leaf('乙')]))
  // a stand-in for the sidebar's subtree command: every level below folds
  await page.evaluate(() => {
    window.__runs = []
    mindMap.on('afterExecCommand', (name) => window.__runs.push(name))
    if (!mindMap.command.commands.SB_SUBTREE_EXPAND) {
      mindMap.command.add('SB_SUBTREE_EXPAND', (node, expand) => {
        const walk = (d) => {
          if (d.children && d.children.length) {
            d.data.expand = expand
            d.children.forEach(walk)
          }
        }
        walk(node.nodeData)
        mindMap.render()
      })
    }
  })
  const runs = () => page.evaluate(() => window.__runs.splice(0).filter((n) => n === 'SET_NODE_EXPAND' || n === 'SB_SUBTREE_EXPAND'))
  await selectNode(page, '甲')

  // the leaving children fade out where they were, as copies ignoring the pointer
  const ghosts = () => page.evaluate(() => {
    const drawn = new Set()
    const walk = (n) => {
      if (n.group) drawn.add(n.group.node)
      n.children.forEach(walk)
    }
    walk(mindMap.renderer.root)
    return [...mindMap.renderer.root.nodeDraw.node.children].filter((el) => el.classList.contains('smm-node') && !drawn.has(el))
      .map((el) => el.style.pointerEvents)
  })
  // the boxes of the first branch's descendants, or of their copies
  const boxes = () => page.evaluate(() => {
    const below = new Set()
    const walk = (n) => n.children.forEach((c) => (below.add(c.group && c.group.node), walk(c)))
    walk(mindMap.renderer.root.children[0])
    return [...mindMap.renderer.root.nodeDraw.node.querySelectorAll(':scope > .smm-node')]
      .filter((el) => el.style.pointerEvents === 'none' || below.has(el))
      .map((el) => { const r = el.getBoundingClientRect(); return [r.x, r.y, r.width, r.height].map(Math.round).join(',') }).sort()
  })
  const leavingBoxes = await boxes()
  await afterRender(page, "document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft', keyCode: 37, altKey: true, bubbles: true }))")
  assert.deepEqual(await ghosts(), ['none', 'none', 'none'])
  // at first each copy stands exactly where its node stood
  assert.deepEqual(await boxes(), leavingBoxes)
  await page.waitForFunction(() => ![...mindMap.renderer.root.nodeDraw.node.querySelectorAll('.smm-node')].some((el) => el.style.pointerEvents === 'none'))
  await press('Alt+ArrowLeft')
  assert.deepEqual(await runs(), ['SET_NODE_EXPAND'])
  // the joining children grow in, then keep no inline styles
  const grown = await page.evaluate(() => new Promise((resolve) => {
    const done = () => {
      mindMap.off('node_tree_render_end', done)
      setTimeout(() => resolve(mindMap.renderer.root.children[0].children.map((c) => c.group.node.style.transform)), 0)
    }
    mindMap.on('node_tree_render_end', done)
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', keyCode: 39, altKey: true, bubbles: true }))
  }))
  assert.equal(grown.length, 2)
  for (const tr of grown) assert.match(tr, /scale\(0\.85\)/)
  await page.waitForFunction(() => mindMap.renderer.root.children[0].children.every((c) => !c.group.node.getAttribute('style') || !c.group.node.style.transform))
  await renderIdle(page)
  await press('Alt+ArrowRight')
  assert.deepEqual(await runs(), ['SET_NODE_EXPAND'])

  await press('Control+ArrowLeft')
  assert.equal(await page.evaluate(() => mindMap.getData().children[0].children[0].data.expand), false)
  await press('Control+ArrowLeft')
  await press('Control+ArrowRight')
  await press('Control+ArrowRight')
  assert.deepEqual(await runs(), ['SB_SUBTREE_EXPAND', 'SB_SUBTREE_EXPAND'])
  assert.equal(await page.evaluate(() => mindMap.getData().children[0].children[0].data.expand), true)
  // nodes without children run nothing
  await selectNode(page, '乙')
  await press('Alt+ArrowLeft')
  await press('Control+ArrowLeft')
  assert.deepEqual(await runs(), [])
})

// ---- big maps ---------------------------------------------------------------------

test('big map: an undrawn target ends drawn, active and in view, the engine\'s fallback too', async () => {
  await page.evaluate(() => (mindMap.opt.bigMapNodeCount = 40))
  try {
    await loadMap(page, fixtureRoot())
    await renderIdle(page)
    assert.equal(await page.evaluate(() => mindMap.opt.openPerformance), true)
    const cases = [
      { kind: 'sibling', key: 'ArrowDown', edge: 'bottom' },
      { kind: 'child', key: 'ArrowRight', edge: 'right' },
      { kind: 'parent', key: 'ArrowLeft', edge: 'left' },
      { kind: 'fallback', key: 'ArrowDown', edge: 'bottom' },
      { kind: 'editing', key: 'ArrowDown', edge: 'bottom' },
    ]
    for (const c of cases) {
      // a start node at one edge of the view whose target lies beyond it, undrawn
      const start = await page.evaluate(({ kind, edge }) => {
        const drawn = (n) => !!n.group && n.group.node.parentNode === n.nodeDraw.node
        const last = (n) => n.parent && n.parent.children[n.parent.children.length - 1] === n
        const shown = []
        const walk = (n) => {
          shown.push(n)
          if (n.getData('expand') !== false) n.children.forEach(walk)
        }
        walk(mindMap.renderer.root)
        const target = (n) => {
          if (kind === 'sibling' || kind === 'editing') return !last(n) && n.parent.children[n.parent.children.indexOf(n) + 1]
          if (kind === 'child') return n.getData('expand') !== false && n.children.length ? n.children[0] : null
          if (kind === 'parent') return n.parent.isRoot ? null : n.parent
          return last(n) ? n : null
        }
        for (const n of shown) {
          if (n.isRoot || !target(n)) continue
          const t = mindMap.draw.transform()
          const x = n.left * t.scaleX + t.translateX
          const y = n.top * t.scaleY + t.translateY
          const dx = edge === 'right' ? mindMap.width - 40 - x - n.width : edge === 'left' ? 40 - x : mindMap.width / 2 - x - n.width / 2
          const dy = edge === 'bottom' ? mindMap.height - 40 - y - n.height : mindMap.height / 2 - y - n.height / 2
          mindMap.view.translateXY(dx, dy)
          const tg = target(n)
          if (kind === 'fallback' || !drawn(tg)) return n.uid
        }
        return null
      }, c)
      assert.ok(start, `a start node for ${c.kind}`)
      await renderIdle(page)
      await page.evaluate((uid) => {
        const n = mindMap.renderer.findNodeByUid(uid)
        if (!n.group || n.group.node.parentNode !== n.nodeDraw.node) n.drawOnCanvas()
        n.active()
      }, start)
      if (c.kind === 'editing') {
        await page.keyboard.press('F2')
        await waitEditing(page)
      }
      // checked as the key's handling ends, before any render or redraw of the view
      const got = await page.evaluate(([uid, key]) => {
        const keyCode = { ArrowDown: 40, ArrowRight: 39, ArrowLeft: 37 }[key]
        for (const type of ['keydown', 'keyup']) {
          document.activeElement.dispatchEvent(new KeyboardEvent(type, { key, keyCode, bubbles: true, cancelable: true }))
        }
        const list = mindMap.renderer.activeNodeList
        const n = list[0]
        const t = mindMap.draw.transform()
        const x = n.left * t.scaleX + t.translateX
        const y = n.top * t.scaleY + t.translateY
        return {
          count: list.length,
          moved: n.uid !== uid,
          drawn: !!n.group && n.group.node.parentNode === n.nodeDraw.node && n.group.node.classList.contains('active'),
          inView: x >= 0 && y >= 0 && x + n.width * t.scaleX <= mindMap.width && y + n.height * t.scaleY <= mindMap.height,
        }
      }, [start, c.key])
      assert.deepEqual(got, { count: 1, moved: true, drawn: true, inView: true }, c.kind)
      if (c.kind === 'editing') {
        await page.waitForFunction(() => !!nodeEditingInfo())
        await page.keyboard.press('Escape')
      }
      await renderIdle(page)
    }

    // folding a branch: only nodes leaving the shown tree fade, drawn ones only
    const folded = await page.evaluate(() => new Promise((resolve) => {
      const drawn = (n) => !!n.group && n.group.node.parentNode === n.nodeDraw.node
      const all = []
      const walk = (n) => {
        all.push(n)
        if (n.getData('expand') !== false) n.children.forEach(walk)
      }
      walk(mindMap.renderer.root)
      const branchNode = all.find((n) => n.children.length > 1 && n.children.some(drawn) && n.children.some((c) => !drawn(c)) && n.getData('expand') !== false)
      const below = []
      const walkBelow = (n) => n.children.forEach((c) => (below.push(c), walkBelow(c)))
      walkBelow(branchNode)
      const leaving = below.filter(drawn).length
      const done = () => {
        mindMap.off('node_tree_render_end', done)
        setTimeout(() => {
          const layer = mindMap.renderer.root.nodeDraw.node
          const ghosts = [...layer.children].filter((el) => el.classList.contains('smm-node') && el.style.pointerEvents === 'none').length
          const growing = [...layer.querySelectorAll('.smm-node')].filter((el) => /scale/.test(el.style.transform) && el.style.pointerEvents !== 'none').length
          resolve({ leaving, hidden: below.length, ghosts, growing })
        }, 0)
      }
      mindMap.on('node_tree_render_end', done)
      mindMap.execCommand('SET_NODE_EXPAND', branchNode, false)
    }))
    assert.ok(folded.leaving > 0 && folded.hidden > folded.leaving, JSON.stringify(folded))
    assert.deepEqual([folded.ghosts, folded.growing], [folded.leaving, 0])
  } finally {
    await page.evaluate(() => (mindMap.opt.bigMapNodeCount = 1000))
  }
})
