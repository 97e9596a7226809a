// A document is clean once loaded, whatever the order in which the engine's
// history step and the load's first render come. At launch the map's
// construction leaves a history step on the engine's throttle, and in the
// window that step can fall due before the loaded tree is first drawn; the
// tests force that order by holding the load's rendering back until the
// engine has taken its history step.
import { test, before } from 'node:test'
import assert from 'node:assert/strict'
import { sharedEditor } from './harness.mjs'
import { fixtureRoot } from './big-map-fixture.mjs'

const editor = sharedEditor()
let page
before(async () => {
  ;({ page } = await editor.ready)
  await page.evaluate(installRenderHold)
})

const IMAGE = 'data:image/svg+xml;base64,' + Buffer.from('<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10"/>').toString('base64')

const tree = (data, children = []) => ({ data, children })
const LINKED = { data: { text: '根' }, children: [{ data: { text: '链接', hyperlink: 'https://example.org' }, children: [] }] }
const MIXED = tree({ text: '根' }, [
  tree({ text: '备注', note: '一条备注' }),
  tree({ text: '<p><strong>粗</strong>体</p>', richText: true }),
  tree({ text: '标记', icon: ['priority_1', 'progress_3'] }),
  tree({ text: '图片', image: IMAGE, imageSize: { width: 20, height: 10 } }),
  tree({ text: '收起', expand: false }, [tree({ text: '藏着', hyperlink: 'https://example.org/x' })]),
  tree({ text: '概要', generalization: [{ text: '总结' }] }, [tree({ text: '甲' }), tree({ text: '乙' })]),
])
const FREEMIND = `<?xml version="1.0" encoding="UTF-8"?>
<map version="1.0.1">
<node TEXT="根">
  <node TEXT="链接" LINK="https://example.org"/>
  <node TEXT="备注"><richcontent TYPE="NOTE"><html><head/><body><p>一条备注</p></body></html></richcontent></node>
  <node TEXT="收起" FOLDED="true"><icon BUILTIN="full-2"/><node TEXT="藏着"/></node>
</node>
</map>
`
const text = (name, content) => ({ kind: 'text', name, path: '/docs/' + name, content })

// window.holdRenderUntilHistory(): until the engine next takes a history
// step, rendering is held back; then what was asked for is drawn. Resolves
// after that render.
function installRenderHold() {
  window.holdRenderUntilHistory = () => {
    const renderer = mindMap.renderer
    const render = renderer.render
    const held = []
    renderer.render = (...args) => void held.push(args)
    return new Promise((resolve) => {
      const release = () => {
        mindMap.off('beforeAddHistory', release)
        setTimeout(() => {
          renderer.render = render
          const drawn = () => {
            mindMap.off('node_tree_render_end', drawn)
            resolve()
          }
          mindMap.on('node_tree_render_end', drawn)
          for (const args of held) render.apply(renderer, args)
        }, 0)
      }
      mindMap.on('beforeAddHistory', release)
    })
  }
}

// Opens `res` with its history step taken before its first render; what the
// title bar and status bar show after that render and a while later.
function openWithHistoryFirst(res, via = 'openResult') {
  return page.evaluate(
    async ([res, via]) => {
      const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
      if (res.xmindOf) {
        mindMap.setData(res.xmindOf)
        await waitRenderIdle()
        res = { kind: 'binary', name: 'x.xmind', path: '/docs/x.xmind', contentBase64: await xmindBase64('x') }
      }
      newDoc()
      await sleep(300)
      const drawn = holdRenderUntilHistory()
      const seen = () => ({ dirty: state.dirty, saved: $('stSavedText').textContent, dot: !$('dirtyDot').hidden })
      const ok = await (via === 'launch' ? window.__openInitialFile(res).then(() => true) : openResult(res))
      await drawn
      const rendered = seen()
      await sleep(400) // past the engine's history throttle
      return { ok, rendered, later: seen(), file: state.file && state.file.name }
    },
    [res, via],
  )
}

test('a load is clean even when its history step comes before its first render', async (t) => {
  const cases = [
    { name: 'a .smm tree with a link', res: text('a.smm', JSON.stringify(LINKED)) },
    { name: 'a .smm tree with notes, rich text, markers, an image, a folded branch and a summary', res: text('b.smm', JSON.stringify(MIXED)) },
    {
      name: 'a full .smm document as other tools write it',
      res: text('c.smm', JSON.stringify({ layout: 'mindMap', root: MIXED, theme: { template: 'default', config: {} } })),
    },
    { name: 'a FreeMind map with a link, a note and a folded branch', res: text('d.mm', FREEMIND) },
    { name: 'Markdown with a linked heading', res: text('e.md', '# 根\n## [链接](https://example.org)\n正文\n## 二\n') },
    { name: 'an indented text outline', res: text('f.txt', '根\n\t一\n\t\t一一\n\t二\n') },
    { name: 'an empty Markdown file', res: text('g.md', '') },
    { name: 'an XMind archive', res: { xmindOf: MIXED } },
    { name: 'a big map, drawn only near the view', res: text('big.smm', JSON.stringify(fixtureRoot())), bigMapNodeCount: 40 },
  ]
  for (const c of cases) {
    await t.test(c.name, async () => {
      const count = await page.evaluate((n) => {
        const was = mindMap.opt.bigMapNodeCount
        if (n) mindMap.opt.bigMapNodeCount = n
        return was
      }, c.bigMapNodeCount)
      const got = await openWithHistoryFirst(c.res)
      const drawnNearViewOnly = await page.evaluate((was) => {
        mindMap.opt.bigMapNodeCount = was
        return !!mindMap.opt.openPerformance
      }, count)
      assert.equal(drawnNearViewOnly, !!c.bigMapNodeCount)
      assert.equal(got.ok, true)
      const clean = { dirty: false, saved: '已保存', dot: false }
      assert.deepEqual({ rendered: got.rendered, later: got.later }, { rendered: clean, later: clean })
    })
  }
  await t.test('the same through the launch hook', async () => {
    const got = await openWithHistoryFirst(text('h.smm', JSON.stringify(LINKED)), 'launch')
    assert.deepEqual([got.file, got.later.dirty, got.later.saved], ['h.smm', false, '已保存'])
  })
})

test('the first edit after such a load is one change, and undo goes back to the file as loaded', async () => {
  const got = await page.evaluate(async (content) => {
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
    const drawn = holdRenderUntilHistory()
    await openResult({ kind: 'text', name: 'u.smm', path: '/docs/u.smm', content })
    await drawn
    await sleep(400)
    const steps = mindMap.command.history.length
    mindMap.execCommand('SET_NODE_TEXT', mindMap.renderer.root, '改了')
    await sleep(400)
    const dirty = state.dirty
    mindMap.execCommand('BACK')
    await waitRenderIdle()
    return { steps, after: mindMap.command.history.length, dirty, root: exportNodeText(mindMap.getData().data) }
  }, JSON.stringify(LINKED))
  assert.deepEqual(got, { steps: 1, after: 2, dirty: true, root: '根' })
})

test('a load that fails while the echo of the one before is on its way leaves the document clean', async (t) => {
  const cases = [
    { name: 'after a new document', before: null },
    { name: 'after an opened file', before: text('ok.smm', JSON.stringify(LINKED)) },
  ]
  for (const c of cases) {
    await t.test(c.name, async () => {
      const got = await page.evaluate(async ([first, broken]) => {
        const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
        newDoc()
        await sleep(300)
        // the engine's echo of this replacement comes about 100 ms later
        if (first) await openResult(first)
        else newDoc()
        const ok = await openResult(broken)
        await sleep(400)
        return { ok, dirty: state.dirty, file: state.file && state.file.name, toast: $('toast').textContent }
      }, [c.before, text('broken.smm', '{ not json')])
      assert.deepEqual(got, {
        ok: false,
        dirty: false,
        file: c.before ? 'ok.smm' : null,
        toast: '打开失败：文件格式错误：不是有效的 JSON',
      })
    })
  }
})

test('a file opened while the map is being drawn replaces the drawing', async (t) => {
  for (const wait of [0, 2, 8]) {
    await t.test(`opened ${wait} ms after a theme change`, async () => {
      const got = await page.evaluate(async ([wait, content]) => {
        const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
        newDoc()
        await waitRenderIdle()
        // a theme change draws the whole map again
        applyThemeChoice(mindMap.getTheme() === 'default' ? 'orbimindDark' : 'default', false)
        await sleep(wait)
        const ok = await openResult({ kind: 'text', name: 'w.smm', path: '/docs/w.smm', content })
        await waitRenderIdle()
        await sleep(300)
        return { ok, drawn: document.querySelectorAll('#mindMapContainer .smm-node').length, nodes: countNodes(mindMap.getData()) }
      }, [wait, JSON.stringify(MIXED)])
      assert.deepEqual(got, { ok: true, drawn: got.nodes, nodes: got.nodes })
    })
  }
})
