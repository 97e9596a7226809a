// The map document in the editor page: text helpers on real markup, FreeMind
// both ways, outline exports of rich text, .smm and .xmind reading, dirty
// marking and the debounced snapshot, the new document, the viewer hand-off.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { loadDoc, readData, sharedEditor } from './harness.mjs'

const editor = sharedEditor()
let host
let page
before(async () => ({ host, page } = await editor.ready))

const call = (fn, ...args) => page.evaluate(([fn, args]) => window[fn](...args), [fn, args])
const thrown = (fn, ...args) =>
  page.evaluate(
    async ([fn, args]) => {
      try {
        await window[fn](...args)
        return null
      } catch (e) {
        return e.message
      }
    },
    [fn, args],
  )

test('plain text of node markup', async () => {
  const cases = [
    ['<p>a</p><p>b</p>', 'a\nb'],
    ['<p>a<br>b</p>', 'a\nb'],
    ['<p><br></p><p>x</p>', '\nx'],
    ['<div><p>a</p><p>b</p></div>', 'a\nb'],
    ['<ul><li>x</li><li><p>y</p></li></ul>', 'x\ny'],
    ['<h2>t</h2>tail', 't\ntail'],
    ['<p>a &amp; b</p>', 'a & b'],
    ['a &amp; b', 'a &amp; b'],
    ['<p>x</p>\n\n', 'x'],
  ]
  for (const [html, want] of cases) assert.equal(await call('htmlToPlainText', html), want, html)
  const exported = [
    [{ text: 'a &amp; b', richText: true }, 'a & b'],
    [{ text: '<p>typed &amp;lt; literally</p>', richText: true }, 'typed &lt; literally'],
    [{ text: '<p>one</p><p>two</p>' }, 'one\ntwo'],
    [{}, ''],
  ]
  for (const [data, want] of exported) assert.equal(await call('exportNodeText', data), want, data.text)
  assert.equal(await call('decodeEntities', '&lt;b&gt; &#39;q&#39; &amp;amp; &#x4e2d;'), "<b> 'q' &amp; 中")
})

test('markup is parsed inertly', async () => {
  const got = await page.evaluate(async () => {
    const text = htmlToPlainText('<p>x<img src="/_nothing" onerror="window.__ran = 1"></p>')
    decodeEntities('&amp;<img src="/_nothing" onerror="window.__ran = 3">')
    await new Promise((r) => setTimeout(r, 200))
    return { text, ran: window.__ran ?? null }
  })
  assert.deepEqual(got, { text: 'x', ran: null })
})

const FREEMIND = `<?xml version="1.0" encoding="UTF-8"?>
<map version="1.0.1">
<node TEXT="Root">
  <node TEXT="salt &amp; pepper" FOLDED="TRUE" LINK="#ID_1">
    <icon BUILTIN="full-3"/>
    <icon BUILTIN="idea"/>
    <node TEXT="kid"/>
  </node>
  <node TEXT="two&#10;lines" LINK="https://example.org/a?b=1&amp;c=2"/>
  <node TEXT="  ">
    <richcontent TYPE="node"><html>
  <head>
  </head>
  <body>
    <p>
      rich one
    </p>
    <p>rich <b>two</b></p>
  </body>
</html></richcontent>
    <richcontent TYPE="NOTE"><html>
  <head/>
  <body>
    <p>note &lt;x&gt;</p>
    <p>second   line</p>
  </body>
</html></richcontent>
    <cloud/>
    <arrowlink DESTINATION="ID_1"/>
  </node>
</node>
</map>
`

test('FreeMind import', async () => {
  const tree = await call('parseFreemind', FREEMIND)
  assert.deepEqual(tree, {
    data: { text: 'Root', richText: true },
    children: [
      {
        data: { text: 'salt &amp; pepper', richText: true, expand: false, icon: ['priority_3'] },
        children: [{ data: { text: 'kid', richText: true }, children: [] }],
      },
      { data: { text: '<p>two</p><p>lines</p>', richText: true, hyperlink: 'https://example.org/a?b=1&c=2' }, children: [] },
      {
        data: { text: '<p>rich one</p><p>rich two</p>', richText: true, note: 'note &lt;x&gt;\nsecond line' },
        children: [],
      },
    ],
  })
})

test('FreeMind: canvas text and the way back', async () => {
  const got = await page.evaluate(async (xml) => {
    const done = new Promise((r) =>
      mindMap.on('node_tree_render_end', function f() {
        mindMap.off('node_tree_render_end', f)
        r()
      }),
    )
    state.pendingEcho = true
    mindMap.setData(parseFreemind(xml))
    await done
    const salt = mindMap.renderer.root.children[0]
    return { shown: salt.group.node.querySelector('foreignObject, text').textContent, out: buildFreemind(mindMap.getData()) }
  }, FREEMIND)
  assert.equal(got.shown, 'salt & pepper')
  const lines = got.out.split('\n')
  assert.ok(lines.includes('    <node TEXT="salt &amp; pepper" FOLDED="true">'), got.out)
  assert.ok(lines.includes('      <icon BUILTIN="full-3"/>'))
  assert.ok(lines.includes('    <node TEXT="two&#10;lines" LINK="https://example.org/a?b=1&amp;c=2"/>'))
  assert.ok(
    got.out.includes('<richcontent TYPE="NOTE"><html><head></head><body><p>note &lt;x&gt;</p><p>second line</p></body></html></richcontent>'),
  )
  // and it reads back into the same tree
  const again = await call('parseFreemind', got.out)
  assert.equal(again.children[1].data.text, '<p>two</p><p>lines</p>')
  assert.equal(again.children[0].data.text, 'salt &amp; pepper')
})

test('FreeMind import errors', async () => {
  const cases = [
    ['<map><node TEXT="x"></map>', '文件格式错误：不是有效的 FreeMind XML'],
    ['not xml at all', '文件格式错误：不是有效的 FreeMind XML'],
    ['<mindmap><node TEXT="x"/></mindmap>', '文件格式错误：未找到 <map> 根元素'],
    ['<map version="1.0.1"><attribute_registry/></map>', '文件格式错误：FreeMind 文件没有节点'],
  ]
  for (const [xml, message] of cases) assert.equal(await thrown('parseFreemind', xml), message, xml)
})

test('outline exports of rich text', async () => {
  const tree = {
    data: { text: '<p>Root &amp; co</p>', richText: true },
    children: [
      {
        data: { text: '<p>line one</p><p>line two</p>', richText: true, generalization: [{ text: '<p>sum</p>' }, { text: 'b &amp; c' }] },
        children: [],
      },
    ],
  }
  assert.equal(await call('buildMarkdown', tree), '# Root & co\n## line one line two [sum] [b & c]\n')
  assert.equal(await call('buildTxtOutline', tree), 'Root & co\n\tline one line two\n')
  const opml = await call('buildOpml', tree)
  assert.ok(opml.includes('    <title>Root &amp; co</title>'))
  assert.ok(opml.includes('      <outline text="line one&#10;line two"/>'), opml)
})

test('.smm reading', async () => {
  const cases = [
    ['{', '文件格式错误：不是有效的 JSON'],
    ['', '文件格式错误：不是有效的 JSON'],
    ['{"layout":"mindMap","theme":{}}', '文件格式错误：未找到思维导图数据'],
    ['[]', '文件格式错误：未找到思维导图数据'],
    ['null', '文件格式错误：未找到思维导图数据'],
  ]
  for (const [text, message] of cases) assert.equal(await thrown('loadSmmText', text), message, text)
  await loadDoc(page, { data: { text: 'bare tree' }, children: [{ data: { text: 'c' }, children: [] }] })
  assert.equal(await page.evaluate(() => exportNodeText(mindMap.getData().data)), 'bare tree')
  await loadDoc(page, { layout: 'organizationStructure', root: { data: { text: 'full' }, children: [] }, theme: { template: 'orbimindDark', config: {} } })
  const got = await page.evaluate(() => JSON.parse(smmText()))
  assert.equal(got.layout, 'organizationStructure')
  assert.equal(await call('exportNodeText', got.root.data), 'full')
  assert.equal(got.root.smmVersion, '0.14.0-fix.3')
  assert.equal(got.theme.template, 'orbimindDark')
})

test('.xmind through the engine', async () => {
  const got = await page.evaluate(async () => {
    // a load like the page's own: its echo may come during the next test
    state.pendingEcho = true
    mindMap.setData({ data: { text: 'X root' }, children: [{ data: { text: 'x child' }, children: [] }] })
    const b64 = await xmindBase64('名字')
    const tree = await parseXmindBase64(b64)
    return { root: tree.data.text, child: tree.children[0].data.text, zip: atob(b64).slice(0, 2) }
  })
  assert.deepEqual(got, { root: 'X root', child: 'x child', zip: 'PK' })
  assert.equal(
    await thrown('parseXmindBase64', btoa('not a zip')),
    '文件格式错误：.xmind 解析失败（文件可能已损坏，或不是有效的 XMind 文件）',
  )
})

test('opening a document does not make it dirty', async () => {
  await loadDoc(page, { layout: 'logicalStructure', root: { data: { text: 'clean' }, children: [] }, theme: { template: 'orbimindDark', config: {} } })
  await page.waitForTimeout(400) // past the engine's delayed echo
  const got = await page.evaluate(() => ({ dirty: state.dirty, dot: document.getElementById('dirtyDot').hidden }))
  assert.deepEqual(got, { dirty: false, dot: true })
  await page.evaluate(() => mindMap.execCommand('SET_NODE_TEXT', mindMap.renderer.root, 'changed'))
  await page.waitForFunction(() => state.dirty === true)
  const ui = await page.evaluate(() => ({
    dot: document.getElementById('dirtyDot').hidden,
    status: document.getElementById('stSavedText').textContent,
    cls: document.getElementById('stDot').classList.contains('dirty'),
  }))
  assert.deepEqual(ui, { dot: false, status: '未保存', cls: true })
})

test('fast edits send one snapshot, 2 s after the last', async () => {
  await loadDoc(page, { layout: 'logicalStructure', root: { data: { text: 'typing' }, children: [] }, theme: { template: 'orbimindDark', config: {} } })
  await page.evaluate(() => clearDirty())
  const posts = []
  const onRequest = (r) => {
    if (r.method() === 'POST' && new URL(r.url()).pathname === '/_autosave') posts.push(Date.now())
  }
  page.on('request', onRequest)
  let last = 0
  for (let i = 1; i <= 6; i++) {
    await page.evaluate((i) => mindMap.execCommand('SET_NODE_TEXT', mindMap.renderer.root, 'typed ' + 'x'.repeat(i)), i)
    last = Date.now()
    await page.waitForTimeout(120)
  }
  await page.waitForTimeout(2800)
  page.off('request', onRequest)
  assert.equal(posts.length, 1, 'one snapshot')
  assert.ok(posts[0] - last >= 1900, `sent ${posts[0] - last} ms after the last change`)
  const snap = readData(host, 'autosave.json')
  assert.equal(snap.data.root.data.text, 'typed xxxxxx')
  assert.equal(snap.name, '未命名')
  assert.equal(snap.path, null)
  assert.ok(!Number.isNaN(Date.parse(snap.time)))
})

test('new document with unsaved changes', async () => {
  const current = []
  const onRequest = (r) => {
    if (r.method() === 'POST' && new URL(r.url()).pathname === '/_current') current.push(r.postDataJSON())
  }
  page.on('request', onRequest)
  const got = await page.evaluate(async () => {
    setFile('/home/u/plan.smm')
    state.mdDoc = { entries: {} }
    mindMap.execCommand('SET_NODE_TEXT', mindMap.renderer.root, 'unsaved')
    await new Promise((r) => setTimeout(r, 300))
    const wasDirty = state.dirty
    newDoc()
    await new Promise((r) => setTimeout(r, 400))
    return {
      wasDirty,
      dirty: state.dirty,
      file: state.file,
      mdDoc: state.mdDoc,
      name: document.getElementById('fileName').textContent,
      dot: document.getElementById('dirtyDot').hidden,
      tree: mindMap.getData(),
    }
  })
  page.off('request', onRequest)
  assert.equal(got.wasDirty, true)
  assert.deepEqual(
    { dirty: got.dirty, file: got.file, mdDoc: got.mdDoc, name: got.name, dot: got.dot },
    { dirty: false, file: null, mdDoc: null, name: '未命名', dot: true },
  )
  assert.equal(await call('exportNodeText', got.tree.data), '中心主题')
  assert.deepEqual(got.tree.children, [])
  assert.deepEqual(current, [{ path: null }])
})

test('handing a Markdown heading to the viewer', async () => {
  const asked = []
  let answer = { ok: true }
  await page.route(/\/_zevo-locate/, (route) => {
    asked.push(new URL(route.request().url()).search)
    route.fulfill({ contentType: 'application/json', body: JSON.stringify(answer) })
  })
  const locate = (mdId) =>
    page.evaluate((mdId) => zevoLocateNode({ getData: (k) => (k === 'mdId' ? mdId : undefined) }), mdId)
  await page.evaluate(() => {
    setFile(null)
    state.mdDoc = null
  })
  assert.equal(await locate(0), false, 'not a Markdown document')
  await page.evaluate(() => {
    setFile('/home/u/笔记 a.md')
    state.mdDoc = { entries: { 0: { lineNo: 12 }, 1: {} } }
  })
  assert.equal(await locate(0), true)
  assert.equal(await locate(1), true)
  assert.equal(await locate(undefined), true)
  await page.waitForTimeout(200)
  const file = '?path=' + encodeURIComponent('/home/u/笔记 a.md')
  assert.deepEqual(asked, [file + '&line=12', file, file])

  answer = { ok: false, error: '未找到 Tarvel', notFound: true }
  await locate(0)
  await page.waitForFunction(() => !document.getElementById('zevoDlMask').hidden)
  await page.evaluate(() => document.getElementById('zevoDlCancel').click())
  assert.equal(await page.evaluate(() => document.getElementById('zevoDlMask').hidden), true)

  answer = { ok: false, error: 'Tarvel 启动失败: x', notFound: false }
  await locate(0)
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Tarvel 启动失败: x')
  await page.unroute(/\/_zevo-locate/)
  await page.evaluate(() => {
    setFile(null)
    state.mdDoc = null
  })
})
