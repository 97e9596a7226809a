// The engine's fast paths for big maps keep what a render draws: the layout of
// a mixed fixture map in every structure (and after edits that change sizes)
// matches the geometry recorded from the engine before those paths existed,
// and measurements the engine keeps between renders follow every change of
// text, style, image and theme.
// ORBIMIND_RECORD_LAYOUT=1 writes big-map-layout.json instead of comparing.
import { test, before } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { loadDoc, sharedEditor } from './harness.mjs'
import { fixtureRoot } from './big-map-fixture.mjs'

const FIXTURE = path.join(path.dirname(fileURLToPath(import.meta.url)), 'big-map-layout.json')
const RECORD = process.env.ORBIMIND_RECORD_LAYOUT === '1'

const editor = sharedEditor()
let page
before(async () => ({ page } = await editor.ready))

const STRUCTURES = ['logicalStructure', 'mindMap', 'organizationStructure', 'catalogOrganization', 'timeline', 'verticalTimeline', 'fishbone']

// ---- in the page ----------------------------------------------------------------

// The geometry a render leaves: per node its box and a digest of its
// transform, connector paths, expand button and everything drawn inside it;
// then the association lines and outer frames. Numbers are rounded to a
// hundredth of a pixel.
function layoutSnapshot() {
  const r = (v) => Math.round(Number(v) * 100) / 100
  const nums = (s) => String(s || '').replace(/\s+/g, ' ').replace(/-?\d+(\.\d+)?(e-?\d+)?/g, (m) => String(r(m)))
  // FNV-1a, enough to tell two drawings apart
  const digest = (text) => {
    let h = 0x811c9dc5
    for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), 0x01000193)
    return (h >>> 0).toString(16).padStart(8, '0')
  }
  const geometry = (n, extra = '') => {
    const drawn = [
      n.group && n.group.attr('transform'),
      (n._lines || []).map((l) => l.attr('d')).join('|'),
      n._expandBtn && n._expandBtn.node.isConnected ? n._expandBtn.attr('transform') : '',
      n.group && n.group.node.innerHTML,
      extra,
    ]
    return [n.left, n.top, n.width, n.height].map(r).join(',') + ' ' + digest(nums(drawn.join('#')))
  }
  const out = {}
  for (const n of Object.values(mindMap.renderer.nodeCache)) {
    // an inserted node gets a random uid: known by its text instead
    out[/^f\d+$/.test(n.uid) ? n.uid : 'new:' + n.getData('text')] = geometry(n)
    for (const g of n._generalizationList || []) out['g:' + n.uid] = geometry(g.generalizationNode, g.generalizationLine.attr('d'))
  }
  const all = (sel, f) => [...document.querySelectorAll('#mindMapContainer ' + sel)].map(f).sort()
  out.$assoc = digest(nums(all('.smm-associative-line-container path', (p) => p.getAttribute('d')).join('|')))
  out.$frames = all('.smm-outer-frame-container rect', (p) => ['x', 'y', 'width', 'height'].map((a) => r(p.getAttribute(a))).join(',')).join(' ')
  return out
}

// Runs a command and waits for its render.
async function exec(name, ...args) {
  await page.evaluate(
    async ([name, args]) => {
      // a render still running (a load's theme pass) has no tree to look in
      while (!mindMap.renderer.root || mindMap.renderer.isRendering) await new Promise((r) => setTimeout(r, 20))
      const at = (a) => (typeof a === 'string' && a.startsWith('@') ? mindMap.renderer.findNodeByUid(a.slice(1)) : a)
      await new Promise((resolve) => {
        const done = () => {
          mindMap.off('node_tree_render_end', done)
          setTimeout(resolve, 50)
        }
        mindMap.on('node_tree_render_end', done)
        mindMap.execCommand(name, ...args.map((a) => (Array.isArray(a) ? a.map(at) : at(a))))
      })
    },
    [name, args],
  )
}

const snapshot = async () => {
  await page.waitForTimeout(100)
  return page.evaluate(layoutSnapshot)
}

// Edits that change node sizes and so the layout around them.
const EDITS = [
  ['SET_NODE_TEXT', '@f3', '一段更长的文字 a much longer text than before'],
  ['SET_NODE_STYLE', '@f7', 'fontSize', 30],
  ['SET_NODE_EXPAND', '@f48', false],
  ['SET_NODE_TEXT', '@f12', 'x'],
  ['INSERT_CHILD_NODE', false, ['@f20'], { text: '新节点 new' }],
  ['REMOVE_NODE', ['@f9']],
  ['BACK'],
]

async function geometryOf(structure) {
  await loadDoc(page, { layout: structure, root: fixtureRoot(), theme: { template: 'default', config: {} } })
  const loaded = await snapshot()
  const edited = []
  for (const [name, ...args] of EDITS) {
    await exec(name, ...args)
    edited.push(await snapshot())
  }
  return { loaded, edited }
}

test('every structure lays the fixture map out as recorded, also after edits', async () => {
  const recorded = RECORD ? {} : JSON.parse(fs.readFileSync(FIXTURE, 'utf8'))
  for (const structure of STRUCTURES) {
    const got = await geometryOf(structure)
    if (RECORD) {
      recorded[structure] = got
      continue
    }
    assert.deepEqual(got.loaded, recorded[structure].loaded, `${structure}: after load`)
    got.edited.forEach((snap, i) => assert.deepEqual(snap, recorded[structure].edited[i], `${structure}: after ${EDITS[i][0]}`))
  }
  if (RECORD) fs.writeFileSync(FIXTURE, JSON.stringify(recorded))
})

// ---- undo history --------------------------------------------------------------

// Each step's document as the engine exports it, walking back and forth.
test('undo and redo give back every step exactly, also past the history limit', async () => {
  await loadDoc(page, { layout: 'logicalStructure', root: fixtureRoot(), theme: { template: 'default', config: {} } })
  const steps = [
    ['SET_NODE_TEXT', '@f4', '改 一'],
    ['SET_NODE_STYLE', '@f5', 'color', '#ff0000'],
    ['INSERT_CHILD_NODE', false, ['@f6'], { text: '子 child' }],
    ['REMOVE_NODE', ['@f8']],
    ['SET_NODE_TEXT', '@f4', '改 二 with a longer tail'],
    ['SET_NODE_EXPAND', '@f25', false],
  ]
  const docNow = () => page.evaluate(() => JSON.stringify(mindMap.getData(true).root))
  const states = [await docNow()]
  for (const [name, ...args] of steps) {
    await exec(name, ...args)
    // the history takes a step a moment after the command
    await page.waitForTimeout(150)
    states.push(await docNow())
  }
  for (let i = states.length - 2; i >= 0; i--) {
    await exec('BACK')
    assert.equal(await docNow(), states[i], `back to step ${i}`)
  }
  for (let i = 1; i < states.length; i++) {
    await exec('FORWARD')
    assert.equal(await docNow(), states[i], `forward to step ${i}`)
  }
  // with room for three steps only the last three remain reachable
  await page.evaluate(() => {
    mindMap.opt.maxHistoryCount = 3
    mindMap.command.clearHistory()
  })
  try {
    const kept = []
    for (const text of ['a', 'b', 'c', 'd', 'e']) {
      await exec('SET_NODE_TEXT', '@f4', text)
      await page.waitForTimeout(150)
      kept.push(await docNow())
    }
    await exec('BACK')
    await exec('BACK')
    assert.equal(await docNow(), kept[2])
    // nothing before the oldest kept step: no render follows
    await page.evaluate(() => mindMap.execCommand('BACK'))
    await page.waitForTimeout(200)
    assert.equal(await docNow(), kept[2], 'no step before the oldest kept one')
    await exec('FORWARD')
    await exec('FORWARD')
    assert.equal(await docNow(), kept[4])
  } finally {
    await page.evaluate(() => (mindMap.opt.maxHistoryCount = 500))
  }
})

// Edits within the history's wait make one step; far apart in the map, only
// what changed is kept for it, and undo and redo still give it back exactly.
test('one undo step of edits far apart keeps only the changes', async () => {
  await loadDoc(page, { layout: 'logicalStructure', root: fixtureRoot(), theme: { template: 'default', config: {} } })
  const docNow = () => page.evaluate(() => JSON.stringify(mindMap.getData(true).root))
  const before = await docNow()
  const kept = await page.evaluate(async () => {
    const first = mindMap.renderer.findNodeByUid('f1')
    const last = mindMap.renderer.findNodeByUid('f170')
    mindMap.execCommand('SET_NODE_TEXT', first, '第一处 first')
    mindMap.execCommand('SET_NODE_TEXT', last, '最后一处 last')
    await new Promise((r) => setTimeout(r, 400))
    const { history, activeHistoryText } = mindMap.command
    return { step: JSON.stringify(history[history.length - 1]).length, full: activeHistoryText.length }
  })
  assert.ok(kept.step < 1000, `step of ${kept.step} characters for a map of ${kept.full}`)
  const after = await docNow()
  assert.notEqual(after, before)
  await exec('BACK')
  assert.equal(await docNow(), before)
  await exec('FORWARD')
  assert.equal(await docNow(), after)
})

// ---- node width handles --------------------------------------------------------

test('dragging a node width handle resizes that node only while the button is held', async () => {
  await loadDoc(page, { layout: 'logicalStructure', root: fixtureRoot(), theme: { template: 'default', config: {} } })
  const widths = await page.evaluate(async () => {
    while (mindMap.renderer.isRendering) await new Promise((r) => setTimeout(r, 20))
    const node = mindMap.renderer.findNodeByUid('f2')
    // selecting a node shows its handles without a render
    mindMap.execCommand('SET_NODE_ACTIVE', node, true)
    const handle = node._dragHandleNodes[1].node
    const { scaleX } = mindMap.draw.transform()
    const at = (type, target, x) => target.dispatchEvent(new MouseEvent(type, { bubbles: true, clientX: x, clientY: 10 }))
    const rendered = () =>
      new Promise((resolve) => {
        const done = () => {
          mindMap.off('node_tree_render_end', done)
          setTimeout(resolve, 30)
        }
        mindMap.on('node_tree_render_end', done)
      })
    const before = node._textData.width
    at('mousemove', window, 500)
    const idle = node.customTextWidth
    at('mousedown', handle, 100)
    at('mousemove', window, 100 + 40 * scaleX)
    const done = rendered()
    at('mouseup', window, 100 + 40 * scaleX)
    await done
    const after = mindMap.renderer.findNodeByUid('f2')
    const kept = after.getData('customTextWidth')
    at('mousemove', window, 900)
    await new Promise((r) => setTimeout(r, 150))
    return { before, idle, kept, later: mindMap.renderer.findNodeByUid('f2').getData('customTextWidth') }
  })
  assert.equal(widths.idle, undefined, 'moving the pointer without a held handle changes nothing')
  assert.ok(Math.abs(widths.kept - (widths.before + 40)) < 0.5, JSON.stringify(widths))
  assert.equal(widths.later, widths.kept, 'after release the pointer no longer resizes the node')
})

// ---- kept rich-text sizes --------------------------------------------------------

// In the page: each node's drawn text size next to the size its text block
// gets when measured on its own, with nothing kept.
function textSizes(uids) {
  const sizes = mindMap.commonCaches.richTextSizes
  const drawn = uids.map((uid) => {
    const n = mindMap.renderer.findNodeByUid(uid)
    return [n._textData.width, n._textData.height]
  })
  const kept = new Map(sizes)
  sizes.clear()
  const alone = uids.map((uid) => {
    const { width, height } = mindMap.renderer.findNodeByUid(uid).createRichTextNode()
    return [width, height]
  })
  sizes.clear()
  for (const [k, v] of kept) sizes.set(k, v)
  return { drawn, alone }
}

// Texts whose blocks a load measures together: wrapping, custom widths,
// other sizes and weights, paragraphs, Chinese, nothing at all.
const TEXT_CASES = [
  { text: 'short' },
  { text: '一段很长的中文文字，长到一定会在节点的最大宽度处折行，然后继续写下去直到第三行为止，还要再多写一些' },
  { text: 'a long latin text that goes on and on until it has to wrap at the widest a node can be, twice over' },
  { text: 'wrapped at a width of its own, 自定义宽度', customTextWidth: 120 },
  { text: 'narrow', customTextWidth: 300 },
  { text: 'big and bold 大字', fontSize: 30, fontWeight: 'bold' },
  { text: '<p><span style="font-weight: bold;">粗体</span><span> and plain</span></p>', richText: true },
  { text: '<p>first paragraph</p><p>第二段 second</p>', richText: true },
  { text: '' },
]

test('text blocks measured together at load get the sizes they get measured one by one', async () => {
  const root = { data: { text: '中心主题', uid: 't0' }, children: [] }
  TEXT_CASES.forEach((c, i) => {
    const child = { data: { uid: 't' + (i + 1), ...c }, children: [] }
    // the same text one level deeper gets that level's style
    child.children.push({ data: { uid: 'd' + (i + 1), ...c }, children: [] })
    root.children.push(child)
  })
  await loadDoc(page, { layout: 'logicalStructure', root, theme: { template: 'default', config: {} } })
  const uids = TEXT_CASES.flatMap((_, i) => ['t' + (i + 1), 'd' + (i + 1)])
  const { drawn, alone } = await page.evaluate(textSizes, uids)
  uids.forEach((uid, i) => assert.deepEqual(drawn[i], alone[i], `${uid}: ${JSON.stringify(TEXT_CASES[Math.floor(i / 2)])}`))
  // the custom width is the block's width, the wrapped texts stop at the limit
  assert.equal(drawn[uids.indexOf('t4')][0], 120)
  assert.ok(drawn[uids.indexOf('t2')][1] > drawn[uids.indexOf('t1')][1] * 1.5, 'the long text wraps')
})

test('a kept text size follows changes of the text, its style, the theme and the fonts', async () => {
  await loadDoc(page, { layout: 'logicalStructure', root: fixtureRoot(), theme: { template: 'default', config: {} } })
  // f3 and f4 are plain nodes deep in the map; each step must change the
  // size of the one it names, and leave every drawn size a fresh one
  const size = () => page.evaluate(textSizes, ['f3', 'f4'])
  const first = await size()
  assert.deepEqual(first.drawn, first.alone)
  const steps = [
    ['longer text', 0, () => exec('SET_NODE_TEXT', '@f3', '一段更长的文字 a much longer text than before, long enough to wrap somewhere')],
    ['font size', 0, () => exec('SET_NODE_STYLE', '@f3', 'fontSize', 30)],
    ['font family', null, () => exec('SET_NODE_STYLE', '@f3', 'fontFamily', 'monospace')],
    ['undo', null, () => exec('BACK')],
    ['undo', 0, () => exec('BACK')],
    ['theme', 1, () => page.evaluate(() => new Promise((resolve) => {
      const done = () => {
        mindMap.off('node_tree_render_end', done)
        setTimeout(resolve, 50)
      }
      mindMap.on('node_tree_render_end', done)
      mindMap.setThemeConfig({ node: { fontSize: 24 } })
    }))],
  ]
  let last = first.drawn
  for (const [what, changed, step] of steps) {
    await step()
    // the history takes a step a moment after the command
    await page.waitForTimeout(150)
    const now = await size()
    assert.deepEqual(now.drawn, now.alone, what)
    if (changed != null) assert.notDeepEqual(now.drawn[changed], last[changed], `${what} changes the size`)
    last = now.drawn
  }
  // fonts that finish loading make every kept size stale
  const left = await page.evaluate(() => {
    document.fonts.dispatchEvent(new Event('loadingdone'))
    return mindMap.commonCaches.richTextSizes.size
  })
  assert.equal(left, 0)
})

// ---- what a render leaves alone --------------------------------------------------

test('a render redraws changed connectors and moved nodes, also after outside changes', async () => {
  await loadDoc(page, { layout: 'logicalStructure', root: fixtureRoot(), theme: { template: 'default', config: {} } })
  const lineOf = (uid) =>
    page.evaluate((uid) => {
      const n = mindMap.renderer.findNodeByUid(uid)
      return n._lines.map((l) => [l.attr('stroke'), l.attr('stroke-width'), l.attr('stroke-dasharray') || null])
    }, uid)
  const before = await lineOf('f1')
  assert.ok(before.length > 0)
  // the history takes a step a moment after each command
  const step = async (...command) => {
    await exec(...command)
    await page.waitForTimeout(150)
  }
  await step('SET_NODE_STYLE', '@f1', 'lineColor', '#ff0000')
  await step('SET_NODE_STYLE', '@f1', 'lineDasharray', '5,5')
  assert.deepEqual(await lineOf('f1'), before.map(([, w]) => ['#ff0000', w, '5,5']))
  await step('BACK')
  await step('BACK')
  assert.deepEqual(await lineOf('f1'), before)
  // a connector or a node changed from outside is set right by the next render
  const restored = await page.evaluate(async () => {
    const n = mindMap.renderer.findNodeByUid('f2')
    const want = [n._lines[0].attr('stroke'), n.group.attr('transform')]
    n._lines[0].attr('stroke', '#00ff00')
    n.group.attr('transform', 'translate(3,4)')
    await new Promise((resolve) => {
      const done = () => {
        mindMap.off('node_tree_render_end', done)
        resolve()
      }
      mindMap.on('node_tree_render_end', done)
      mindMap.render()
    })
    return { want, got: [n._lines[0].attr('stroke'), n.group.attr('transform')] }
  })
  assert.deepEqual(restored.got, restored.want)
})
