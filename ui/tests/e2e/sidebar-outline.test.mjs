// The outline against the real host: rows and labels, folding with the row
// animation, highlight and locating, inline renaming, drag-and-drop with its
// undo step, the row menu, the scheduling of rebuilds; and a 10,000-node map
// drawn only near the view, whose outline draws only the rows in view.
import { test, before } from 'node:test'
import assert from 'node:assert/strict'
import { loadDoc, sharedEditor, nodeBox } from './harness.mjs'

const editor = sharedEditor()
let page
before(async () => {
  ;({ page } = await editor.ready)
})

const node = (text, children = [], data = {}) => ({ data: { text, ...data }, children })
const doc = (root) => ({ layout: 'logicalStructure', root, theme: { template: 'default', config: {} } })

const IMG = 'data:image/svg+xml;base64,' + Buffer.from('<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20"/>').toString('base64')

// The rows drawn now, in order: label text, depth (from the indent), arrow, classes.
const drawnRows = () => page.evaluate(() => {
  const rows = [...document.querySelectorAll('#sbOutlineScroll .sb-window > .sb-row:not(.sb-parked):not(.a-out)')]
  return rows.map((el) => ({
    uid: el.dataset.uid,
    label: el.querySelector('.sb-label').textContent,
    arrow: el.querySelector('.sb-arrow').textContent,
    indent: parseFloat(el.querySelector('.sb-main').style.paddingLeft),
    cur: el.classList.contains('cur'),
    root: el.classList.contains('root'),
    bold: getComputedStyle(el.querySelector('.sb-label')).fontWeight,
    title: el.title,
  }))
})
const labels = async () => (await drawnRows()).map((r) => r.label)

// Runs `action` (a function of the test, or page source) and waits for the
// render it causes to end and the outline to follow.
async function rendered(action) {
  await page.evaluate(() => {
    window.__rendered = new Promise((resolve) => {
      const done = () => {
        mindMap.off('node_tree_render_end', done)
        resolve()
      }
      mindMap.on('node_tree_render_end', done)
    })
  })
  if (typeof action === 'string') await page.evaluate(action)
  else await action()
  await page.evaluate(() => window.__rendered)
  await settled()
}

// Rendering done, no rebuild pending and no row animation running.
const settled = () => page.waitForFunction(() =>
  mindMap.renderer.root && !mindMap.renderer.isRendering && !sbOutlineStale && !sbOutlineTimer &&
  !document.querySelector('#sbOutlineScroll .a-anim'), null, { timeout: 20000 })

async function show(root) {
  await loadDoc(page, doc(root))
  await page.evaluate(() => selectSbTab('outline'))
  await settled()
}

const rowLocator = (label) => page.locator('#sbOutlineScroll .sb-window > .sb-row', { has: page.locator('.sb-label', { hasText: new RegExp('^' + label.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '$') }) })

const dataTree = () => page.evaluate(() => {
  const walk = (n) => ({ t: htmlToPlainText(n.data.text), u: n.data.uid, c: (n.children || []).map(walk) })
  return walk(mindMap.getData())
})
const childTexts = async () => (await dataTree()).c.map((c) => c.t)

test('rows: labels as text, indent, arrows, a bold root and its two buttons', async () => {
  await show(node('中心主题', [
    node('甲', [node('甲一', [node('深', [node('更深', [node('5', [node('6', [node('7', [node('8', [node('9 层')])])])])])])])]),
    node('<p>乙 <strong>粗</strong>\n  二</p>', [], { richText: true }),
    node('', [], { image: IMG, imageTitle: '照片.png', imageSize: { width: 20, height: 20 } }),
    node('', [], { image: IMG, imageSize: { width: 20, height: 20 } }),
    node(''),
    node('<img src=x onerror="window.__pwned=1">'),
    node('收起', [node('看不见')], { expand: false }),
  ]))
  const rows = await drawnRows()
  assert.deepEqual(rows.map((r) => r.label), [
    '中心主题', '甲', '甲一', '深', '更深', '5', '6', '7', '8', '9 层',
    '乙 粗 二', '照片', '（图片）', '（空）', '<img src=x onerror="window.__pwned=1">', '收起',
  ])
  assert.equal(await page.evaluate(() => window.__pwned), undefined)
  // 6 + min(depth, 8) × 12
  assert.deepEqual(rows.slice(0, 10).map((r) => r.indent), [6, 18, 30, 42, 54, 66, 78, 90, 102, 102])
  assert.deepEqual(rows.map((r) => r.arrow).slice(0, 3), ['▾', '▾', '▾'])
  assert.equal(rows[9].arrow, '')
  assert.equal(rows.at(-1).arrow, '▸')
  assert.ok(rows[0].root && Number(rows[0].bold) >= 600 && Number(rows[1].bold) < 600)
  assert.equal(rows[10].title, '乙 粗 二')
  // the root's hover buttons
  await rowLocator('中心主题').hover()
  assert.deepEqual(await rowLocator('中心主题').locator('.sb-act').allTextContents(), ['展开全部', '收起全部'])
  assert.ok(await rowLocator('中心主题').locator('.sb-acts').isVisible())
  assert.equal(await rowLocator('甲').locator('.sb-acts').isVisible(), false)
})

test('folding: the arrow folds without selecting; new rows slide in; expand and collapse all', async () => {
  await show(node('中心主题', [node('A', [node('A1', [node('A11')]), node('A2')], { expand: false }), node('B')]))
  assert.deepEqual(await labels(), ['中心主题', 'A', 'B'])
  const before = await page.evaluate(() => mindMap.renderer.activeNodeList.length)
  // the animation classes of the rows that come in, seen as they are added
  await page.evaluate(() => {
    window.__grown = []
    const host = document.getElementById('sbOutlineScroll')
    window.__obs = new MutationObserver((list) => {
      for (const m of list) if (m.target.classList && m.target.classList.contains('a-in')) window.__grown.push(m.target.dataset.uid && m.target.querySelector('.sb-label').textContent)
    })
    window.__obs.observe(host, { subtree: true, attributes: true, attributeFilter: ['class'] })
  })
  await rendered(() => rowLocator('A').locator('.sb-arrow').click())
  assert.deepEqual(await labels(), ['中心主题', 'A', 'A1', 'A11', 'A2', 'B'])
  assert.deepEqual([...new Set(await page.evaluate(() => window.__grown))].sort(), ['A1', 'A11', 'A2'])
  assert.equal(await page.evaluate(() => mindMap.renderer.activeNodeList.length), before, 'the arrow selects nothing')
  // after the clean-up no row keeps an animation class, and none is left over
  await page.waitForFunction(() => !document.querySelector('#sbOutlineScroll .a-anim'))
  // collapsing: rows that go slide out as copies, then are removed
  await rendered(() => rowLocator('A').locator('.sb-arrow').click())
  assert.deepEqual(await labels(), ['中心主题', 'A', 'B'])
  await page.waitForFunction(() => !document.querySelector('#sbOutlineScroll .a-out'))
  await page.evaluate(() => window.__obs.disconnect())

  // the root's buttons fold the whole tree, one undo step each
  await rowLocator('中心主题').hover()
  await rendered(() => rowLocator('中心主题').locator('.sb-act', { hasText: '展开全部' }).click())
  assert.deepEqual(await labels(), ['中心主题', 'A', 'A1', 'A11', 'A2', 'B'])
  await rowLocator('中心主题').hover()
  await rendered(() => rowLocator('中心主题').locator('.sb-act', { hasText: '收起全部' }).click())
  assert.deepEqual(await labels(), ['中心主题'])
  await rendered("mindMap.execCommand('BACK')")
  assert.deepEqual(await labels(), ['中心主题', 'A', 'A1', 'A11', 'A2', 'B'])
  // nothing to change: no render, no step
  const steps = await page.evaluate(() => mindMap.command.history.length)
  await page.evaluate(() => mindMap.execCommand('SB_SUBTREE_EXPAND', mindMap.renderer.root, true))
  await page.waitForTimeout(250)
  assert.equal(await page.evaluate(() => mindMap.command.history.length), steps)
})

test('highlight follows the canvas selection; a row click selects and centres its node', async () => {
  await show(node('中心主题', [node('左'), node('右', [node('右下')])]))
  const b = await nodeBox(page, '右下')
  await page.mouse.click(b.cx, b.cy)
  await page.waitForFunction(() => document.querySelector('#sbOutlineScroll .sb-row.cur'))
  assert.deepEqual((await drawnRows()).filter((r) => r.cur).map((r) => r.label), ['右下'])
  await rowLocator('左').click()
  await page.waitForTimeout(150)
  const state = await page.evaluate(() => {
    const n = mindMap.renderer.activeNodeList[0]
    // the node's own box (an active node draws its buttons beside it)
    const t = mindMap.draw.transform()
    const cx = (n.left + n.width / 2) * t.scaleX + t.translateX
    const cy = (n.top + n.height / 2) * t.scaleY + t.translateY
    return { text: htmlToPlainText(n.getData('text')), dx: cx - mindMap.width / 2, dy: cy - mindMap.height / 2 }
  })
  assert.equal(state.text, '左')
  assert.ok(Math.abs(state.dx) < 2 && Math.abs(state.dy) < 2, JSON.stringify(state))
  assert.deepEqual((await drawnRows()).filter((r) => r.cur).map((r) => r.label), ['左'])
})

// Starts renaming the row with this label by a double click on it.
async function rename(label) {
  await rowLocator(label).locator('.sb-label').dblclick()
  const input = page.locator('#sbOutlineScroll .sb-edit')
  await input.waitFor()
  return input
}

test('renaming: plain text as typed, rich text escaped in one paragraph, unchanged text writes nothing', async () => {
  await show(node('中心主题', [node('纯文本'), node('<p>富<strong>文本</strong></p>', [], { richText: true }), node('')]))
  // the editor keeps loaded texts as rich text: this one is made plain
  await page.evaluate(() => {
    const d = mindMap.renderer.root.children[0].nodeData.data
    d.text = '纯文本'
    d.richText = false
  })
  const texts = () => page.evaluate(() => mindMap.getData().children.map((c) => c.data.text))
  const steps = () => page.evaluate(() => mindMap.command.history.length)

  let input = await rename('纯文本')
  assert.equal(await input.inputValue(), '纯文本')
  assert.equal(await page.evaluate(() => document.activeElement.selectionStart === 0 && document.activeElement.selectionEnd === 3), true)
  await input.fill('  a < b & <i>c</i>  ')
  await rendered(() => input.press('Enter'))
  assert.equal((await texts())[0], 'a < b & <i>c</i>', JSON.stringify(await texts()))
  assert.ok((await labels()).includes('a < b & <i>c</i>'))

  input = await rename('富文本')
  await input.fill('x <y>')
  await rendered(() => input.press('Enter'))
  assert.equal((await texts())[1], '<p>x &lt;y&gt;</p>')
  assert.equal(await page.evaluate(() => mindMap.getData().children[1].data.richText), true)

  // the same text, or nothing for an empty node, writes no step
  await page.waitForTimeout(150)
  const n = await steps()
  input = await rename('x <y>')
  await input.press('Enter')
  input = await rename('（空）')
  assert.equal(await input.inputValue(), '')
  await input.press('Enter')
  await page.waitForTimeout(250)
  assert.equal(await steps(), n)

  // Escape cancels; losing the focus commits
  input = await rename('x <y>')
  await input.fill('不要')
  await input.press('Escape')
  assert.equal(await page.locator('#sbOutlineScroll .sb-edit').count(), 0)
  assert.equal((await texts())[1], '<p>x &lt;y&gt;</p>')
  input = await rename('x <y>')
  await input.fill('失焦')
  await rendered(() => page.mouse.click(700, 600))
  assert.equal((await texts())[1], '<p>失焦</p>')
})

test('renaming: an Enter that ends a composition does not commit; keys stay in the field', async () => {
  await show(node('中心主题', [node('输入法')]))
  const input = await rename('输入法')
  await input.fill('zhong')
  // the input method's Enter: composing, key code 229
  for (const init of [{ isComposing: true }, { keyCode: 229 }]) {
    await input.evaluate((el, init) => {
      const e = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true, ...init })
      if (init.keyCode) Object.defineProperty(e, 'keyCode', { value: init.keyCode })
      el.dispatchEvent(e)
    }, init)
    assert.equal(await page.locator('#sbOutlineScroll .sb-edit').count(), 1, JSON.stringify(init))
  }
  // a key the editor would take (Delete removes the selected node) stays here
  await page.evaluate(() => mindMap.renderer.root.children[0].active())
  await input.focus()
  await input.press('Delete')
  await input.fill('中文')
  await rendered(() => input.press('Enter'))
  assert.deepEqual(await page.evaluate(() => mindMap.getData().children.map((c) => htmlToPlainText(c.data.text))), ['中文'])
})

test('a rebuild waits while a label is edited and keeps the scroll position', async () => {
  const kids = Array.from({ length: 80 }, (_, i) => node('行' + i))
  await show(node('中心主题', kids))
  await page.evaluate(() => { document.getElementById('sbOutlineScroll').scrollTop = 600 })
  await page.waitForTimeout(50)
  const input = await rename('行30')
  // an edit elsewhere asks for a rebuild
  await page.evaluate(() => mindMap.execCommand('SET_NODE_TEXT', mindMap.renderer.root.children[0], '改了'))
  await page.waitForTimeout(600)
  assert.equal(await page.locator('#sbOutlineScroll .sb-edit').count(), 1)
  assert.equal(await page.evaluate(() => document.activeElement.className), 'sb-edit')
  await input.fill('新名')
  await rendered(() => input.press('Enter'))
  const ls = await labels()
  assert.ok(ls.includes('新名') && !ls.includes('行0'), ls.join())
  assert.equal(await page.evaluate(() => document.getElementById('sbOutlineScroll').scrollTop), 600)
})

// Drags the row labelled `from` onto the row labelled `to` at `at` of its
// height (0.1 before, 0.5 child, 0.9 after), with the mouse; the drop mark
// seen before the release.
async function dragRow(from, to, at) {
  const a = await rowLocator(from).boundingBox()
  const b = await rowLocator(to).boundingBox()
  const x = a.x + 50
  const y = b.y + b.height * at
  await page.evaluate(() => {
    window.__over = null
    if (window.__overSeen) return
    window.__overSeen = true
    document.getElementById('sbOutlineScroll').addEventListener('dragover', (e) => { window.__over = [e.clientX, e.clientY] }, true)
  })
  await page.mouse.move(a.x + 40, a.y + a.height / 2)
  await page.mouse.down()
  await page.mouse.move(a.x + 44, a.y + a.height / 2 + 4, { steps: 2 })
  await page.mouse.move(x, y, { steps: 4 })
  // A step that enters another element brings only a dragenter; one more
  // move over the same element brings the dragover that sets the mark.
  await page.mouse.move(x, y)
  // the browser's drag has reached the end point
  await page.waitForFunction(([x, y]) => window.__over && Math.abs(window.__over[0] - x) < 1 && Math.abs(window.__over[1] - y) < 1, [x, y])
  const mark = await page.evaluate(() => {
    const el = document.querySelector('#sbOutlineScroll .drop-before, #sbOutlineScroll .drop-after, #sbOutlineScroll .drop-child')
    return el ? el.className.match(/drop-\w+/)[0] + ' ' + el.querySelector('.sb-label').textContent : null
  })
  if (mark) await rendered(() => page.mouse.up())
  else await page.mouse.up()
  return mark
}

test('drag-and-drop reorders siblings, moves into a node, refuses its own subtree; one undo step', async () => {
  const abcd = () => node('中心主题', [node('A', [node('A1')]), node('B'), node('C'), node('D')])
  await show(abcd())
  const uidA = (await dataTree()).c[0].u
  assert.equal(await dragRow('A', 'C', 0.9), 'drop-after C')
  assert.deepEqual(await childTexts(), ['B', 'C', 'A', 'D'])
  // the moved data keeps its uid (and children)
  const moved = (await dataTree()).c[2]
  assert.equal(moved.u, uidA)
  assert.deepEqual(moved.c.map((c) => c.t), ['A1'])
  assert.deepEqual(await labels(), ['中心主题', 'B', 'C', 'A', 'A1', 'D'])
  await rendered("mindMap.execCommand('BACK')")
  assert.deepEqual(await childTexts(), ['A', 'B', 'C', 'D'])

  assert.equal(await dragRow('D', 'A', 0.1), 'drop-before A')
  assert.deepEqual(await childTexts(), ['D', 'A', 'B', 'C'])
  // into a node as its last child, which opens
  await show(node('中心主题', [node('A', [node('A1')], { expand: false }), node('B')]))
  assert.equal(await dragRow('B', 'A', 0.5), 'drop-child A')
  const t = await dataTree()
  assert.deepEqual(t.c.map((c) => c.t), ['A'])
  assert.deepEqual(t.c[0].c.map((c) => c.t), ['A1', 'B'])
  assert.deepEqual(await labels(), ['中心主题', 'A', 'A1', 'B'])
  // onto the root: always a child
  assert.equal(await dragRow('A1', '中心主题', 0.1), 'drop-child 中心主题')
  assert.deepEqual((await dataTree()).c.map((c) => c.t), ['A', 'A1'])
  // onto its own descendant, or itself: no mark, nothing happens
  const before = await dataTree()
  assert.equal(await dragRow('A', 'B', 0.5), null)
  assert.equal(await dragRow('A', 'A', 0.9), null)
  assert.deepEqual(await dataTree(), before)
  // the root does not drag
  assert.equal(await page.evaluate(() => document.querySelector('#sbOutlineScroll .sb-row.root').draggable), false)
  await page.waitForFunction(() => !document.querySelector('#sbOutlineScroll .dragging, #sbOutlineScroll [class*="drop-"]'))
})

test('the move command refuses what would break the tree', async () => {
  await show(node('中心主题', [node('A', [node('A1', [node('A11')])]), node('B')]))
  const result = await page.evaluate(async () => {
    const by = (t) => { let f = null; const w = (n) => { if (htmlToPlainText(n.getData('text')) === t) f = n; n.children.forEach(w) }; w(mindMap.renderer.root); return f }
    const text = () => JSON.stringify(mindMap.getData())
    const start = text()
    const tries = [
      ['A', 'A11', 'child'], ['A', 'A1', 'after'], ['中心主题', 'B', 'before'], ['B', '中心主题', 'before'], ['A', 'A', 'child'],
    ]
    const out = []
    for (const [s, t, pos] of tries) {
      mindMap.execCommand('SB_MOVE_NODE', by(s), by(t), pos)
      await new Promise((r) => setTimeout(r, 30))
      out.push(text() === start)
    }
    return out
  })
  assert.deepEqual(result, [true, true, true, true, true])
})

test('the row menu: locate, rename, copy the label; the empty panel shows no menu at all', async () => {
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: editor.host.origin })
  await show(node('中心主题', [node('<p>菜单 <em>行</em></p>', [], { richText: true }), node('其他')]))
  const row = rowLocator('菜单 行')
  await row.click({ button: 'right' })
  const items = await page.evaluate(() => [...openMenuEl.querySelectorAll('.mi-text')].map((e) => e.textContent))
  assert.deepEqual(items, ['定位到节点', '重命名', '复制节点文本'])
  await page.locator('.menu .mi', { hasText: '复制节点文本' }).click()
  await page.waitForFunction(() => els.toast.textContent === '已复制节点文本')
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '菜单 行')
  await row.click({ button: 'right' })
  await page.locator('.menu .mi', { hasText: '定位到节点' }).click()
  assert.equal(await page.evaluate(() => htmlToPlainText(mindMap.renderer.activeNodeList[0].getData('text'))), '菜单 行')
  await row.click({ button: 'right' })
  await page.locator('.menu .mi', { hasText: '重命名' }).click()
  assert.equal(await page.locator('#sbOutlineScroll .sb-edit').inputValue(), '菜单 行')
  await page.keyboard.press('Escape')

  // below the rows: consumed, no menu, and the canvas menu does not open either
  const box = await page.locator('#sbOutlineScroll').boundingBox()
  const seen = await page.evaluate(() => {
    window.__ctx = 0
    const count = () => window.__ctx++
    mindMap.on('contextmenu', count)
    return true
  })
  assert.ok(seen)
  await page.mouse.click(box.x + 60, box.y + box.height - 40, { button: 'right' })
  assert.equal(await page.evaluate(() => openMenuEl), null)
  assert.equal(await page.evaluate(() => window.__ctx), 0)
  const defaultPrevented = await page.evaluate(() => {
    const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 50, clientY: 700 })
    document.getElementById('sbOutlineScroll').dispatchEvent(e)
    return e.defaultPrevented
  })
  assert.equal(defaultPrevented, true)
})

test('rebuilds wait 300 ms after the last change, and wait for the outline to be shown', async () => {
  await show(node('中心主题', [node('一')]))
  const rename = (text) => page.evaluate((t) => mindMap.execCommand('SET_NODE_TEXT', mindMap.renderer.root.children[0], t), text)
  await rename('二')
  await page.waitForFunction(() => sbOutlineTimer !== 0)
  assert.deepEqual(await labels(), ['中心主题', '一'], 'not before the debounce')
  await settled()
  assert.deepEqual(await labels(), ['中心主题', '二'])
  // hidden: nothing happens until the tab comes back
  await page.evaluate(() => selectSbTab('history', true))
  await rename('三')
  await page.waitForTimeout(500)
  assert.equal(await page.evaluate(() => sbOutlineStale && !sbOutlineTimer), true)
  assert.deepEqual(await labels(), ['中心主题', '二'])
  await page.evaluate(() => selectSbTab('outline', true))
  await settled()
  assert.deepEqual(await labels(), ['中心主题', '三'])
})

// ---- a 10,000-node map ------------------------------------------------------

// 1 + 99 branches of 100 leaves: 10,000 nodes, all shown.
function bigRoot() {
  let k = 0
  const kids = Array.from({ length: 99 }, (_, b) => node('分支 ' + b, Array.from({ length: 100 }, () => node('叶 ' + k++))))
  return node('大图', kids)
}

test('10,000 nodes: only the rows in view are drawn; far rows and nodes are reached', { timeout: 240000 }, async () => {
  await page.evaluate(() => selectSbTab('outline', true))
  await loadDoc(page, doc(bigRoot()))
  await settled()
  const info = await page.evaluate(() => {
    const host = document.getElementById('sbOutlineScroll')
    return {
      model: sbOutlineModel.length,
      elements: host.querySelectorAll('.sb-row').length,
      visible: Math.ceil(host.clientHeight / SB_ROW_H),
      big: mindMap.opt.openPerformance,
    }
  })
  assert.equal(info.model, 10000)
  assert.equal(info.big, true)
  assert.ok(info.elements <= 2 * info.visible, JSON.stringify(info))

  // the last row: scrolled to, drawn, and its node centred and drawn active
  await page.evaluate(() => { const h = document.getElementById('sbOutlineScroll'); h.scrollTop = h.scrollHeight })
  // the rows drawn follow the scroll
  await page.waitForFunction(() => { const h = document.getElementById('sbOutlineScroll'); const first = h.querySelector('.sb-window > .sb-row:not(.sb-parked)'); return first && Math.abs(sbOutlineRows.get(first.dataset.uid).index * SB_ROW_H - h.scrollTop) < (SB_ROW_OVERSCAN + 2) * SB_ROW_H })
  assert.equal((await labels()).at(-1), '叶 9899')
  await rowLocator('叶 9899').click()
  await page.waitForFunction(() => {
    const n = mindMap.renderer.activeNodeList[0]
    return n && htmlToPlainText(n.getData('text')) === '叶 9899' && n.group && n.group.node.isConnected && n.group.hasClass('active')
  }, null, { timeout: 10000 })
  const centred = await page.evaluate(() => {
    const n = mindMap.renderer.activeNodeList[0]
    const t = mindMap.draw.transform()
    const cx = (n.left + n.width / 2) * t.scaleX + t.translateX
    const cy = (n.top + n.height / 2) * t.scaleY + t.translateY
    return Math.abs(cx - mindMap.width / 2) < 2 && Math.abs(cy - mindMap.height / 2) < 2
  })
  assert.ok(centred)

  // a canvas selection far from the rows shown scrolls its row in
  await page.evaluate(() => { document.getElementById('sbOutlineScroll').scrollTop = 0 })
  // the rows drawn follow the scroll
  await page.waitForFunction(() => { const h = document.getElementById('sbOutlineScroll'); const first = h.querySelector('.sb-window > .sb-row:not(.sb-parked)'); return first && Math.abs(sbOutlineRows.get(first.dataset.uid).index * SB_ROW_H - h.scrollTop) < (SB_ROW_OVERSCAN + 2) * SB_ROW_H })
  await page.evaluate(() => mindMap.renderer.nodeCache[sbOutlineModel[5000].uid].active())
  await page.waitForFunction(() => document.querySelector('#sbOutlineScroll .sb-row.cur'))
  const cur = await page.evaluate(() => {
    const el = document.querySelector('#sbOutlineScroll .sb-row.cur')
    const h = document.getElementById('sbOutlineScroll').getBoundingClientRect()
    const r = el.getBoundingClientRect()
    return { label: el.querySelector('.sb-label').textContent, inside: r.top >= h.top && r.bottom <= h.bottom, curs: document.querySelectorAll('#sbOutlineScroll .cur').length }
  })
  assert.deepEqual(cur, { label: await page.evaluate(() => htmlToPlainText(sbOutlineModel[5000].text)), inside: true, curs: 1 })
  // scrolling back, reused rows do not carry the highlight along
  await page.evaluate(() => { document.getElementById('sbOutlineScroll').scrollTop = 0 })
  // the rows drawn follow the scroll
  await page.waitForFunction(() => { const h = document.getElementById('sbOutlineScroll'); const first = h.querySelector('.sb-window > .sb-row:not(.sb-parked)'); return first && Math.abs(sbOutlineRows.get(first.dataset.uid).index * SB_ROW_H - h.scrollTop) < (SB_ROW_OVERSCAN + 2) * SB_ROW_H })
  assert.equal(await page.evaluate(() => document.querySelectorAll('#sbOutlineScroll .cur').length), 0)

  // a pan ends in a render event: the rows are compared, not drawn again
  const mutations = await page.evaluate(async () => {
    await new Promise((r) => setTimeout(r, 400))
    let n = 0
    const obs = new MutationObserver((l) => { n += l.length })
    obs.observe(document.getElementById('sbOutlineScroll'), { subtree: true, childList: true, attributes: true, characterData: true })
    const ended = new Promise((r) => {
      const done = () => { mindMap.off('node_tree_render_end', done); r() }
      mindMap.on('node_tree_render_end', done)
    })
    mindMap.view.translateX(-300)
    await ended
    await new Promise((r) => setTimeout(r, 450))
    obs.disconnect()
    return { n, stale: sbOutlineStale }
  })
  assert.deepEqual(mutations, { n: 0, stale: false })
})

test('10,000 nodes: a drop near the list\'s end, its undo, and a drag held at the edge scrolls', { timeout: 240000 }, async () => {
  if (!(await page.evaluate(() => sbOutlineModel.length === 10000))) {
    await loadDoc(page, doc(bigRoot()))
    await settled()
  }
  await page.evaluate(() => { const h = document.getElementById('sbOutlineScroll'); h.scrollTop = h.scrollHeight })
  // the rows drawn follow the scroll
  await page.waitForFunction(() => { const h = document.getElementById('sbOutlineScroll'); const first = h.querySelector('.sb-window > .sb-row:not(.sb-parked)'); return first && Math.abs(sbOutlineRows.get(first.dataset.uid).index * SB_ROW_H - h.scrollTop) < (SB_ROW_OVERSCAN + 2) * SB_ROW_H })
  assert.equal(await dragRow('叶 9898', '叶 9890', 0.1), 'drop-before 叶 9890')
  const lastBranch = async () => page.evaluate(() => mindMap.getData().children[98].children.slice(-10).map((c) => htmlToPlainText(c.data.text)))
  assert.deepEqual(await lastBranch(), ['叶 9889', '叶 9898', '叶 9890', '叶 9891', '叶 9892', '叶 9893', '叶 9894', '叶 9895', '叶 9896', '叶 9897', '叶 9899'].slice(1))
  await rendered("mindMap.execCommand('BACK')")
  assert.deepEqual(await lastBranch(), ['叶 9890', '叶 9891', '叶 9892', '叶 9893', '叶 9894', '叶 9895', '叶 9896', '叶 9897', '叶 9898', '叶 9899'])

  // held at the top edge, the list scrolls up on its own
  await page.evaluate(() => { document.getElementById('sbOutlineScroll').scrollTop = 4000 })
  await page.waitForTimeout(80)
  const host = await page.locator('#sbOutlineScroll').boundingBox()
  const first = page.locator('#sbOutlineScroll .sb-window > .sb-row').nth(10)
  const a = await first.boundingBox()
  await page.mouse.move(a.x + 40, a.y + a.height / 2)
  await page.mouse.down()
  await page.mouse.move(a.x + 44, a.y + 20, { steps: 3 })
  await page.mouse.move(host.x + 60, host.y + 8, { steps: 4 })
  await page.waitForTimeout(400)
  const scrolled = await page.evaluate(() => document.getElementById('sbOutlineScroll').scrollTop)
  // the drag source stays in the document while its row is out of view
  const source = await page.evaluate(() => { const d = document.querySelector('#sbOutlineScroll .dragging'); return !!d && d.isConnected })
  await page.mouse.move(host.x + 60, host.y + host.height / 2, { steps: 2 })
  await page.mouse.up()
  assert.ok(scrolled < 4000 - 100, 'scrolled to ' + scrolled)
  assert.equal(source, true)
  await page.waitForFunction(() => !document.querySelector('#sbOutlineScroll .dragging') && sbDragNode === null)
})
