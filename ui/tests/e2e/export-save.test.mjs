// Open, save, save as and export against the real host: files in a temporary
// HOME, the host's dialogs answered from its script, and the single-page
// HTML view opened from disk in an offline browser.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { pathToFileURL } from 'node:url'
import { startHost, launchBrowser, openPage, closePage, readData } from './harness.mjs'

let host
let browser
let page
const requests = []

before(async () => {
  host = await startHost({ dialogs: [] })
  browser = await launchBrowser()
  page = await openPage(browser, host.origin)
  page.on('request', (r) => {
    if (new URL(r.url()).pathname.startsWith('/_')) requests.push({ route: new URL(r.url()).pathname, body: r.postData() })
  })
  await page.waitForTimeout(1500)
})
after(async () => {
  if (page) await closePage(page)
  if (browser) await browser.close()
  if (host) await host.stop()
})

// ---- helpers -----------------------------------------------------------------

function homeFile(rel, content) {
  const file = path.join(host.home, rel)
  fs.mkdirSync(path.dirname(file), { recursive: true })
  if (content !== undefined) fs.writeFileSync(file, content)
  return file
}

// The answers of the next file dialogs, one per dialog ('' cancels)
function answerDialogs(...answers) {
  fs.writeFileSync(path.join(host.home, 'dialogs.txt'), answers.map((a) => a + '\n').join(''))
}

function lastRequest(route) {
  const hit = requests.filter((r) => r.route === route).pop()
  return hit && hit.body ? JSON.parse(hit.body) : null
}

// Runs a page flow (a global function) with the toast cleared first; gives
// its result and the toast
async function flow(fn, ...args) {
  return page.evaluate(
    async ([name, a]) => {
      els.toast.textContent = ''
      const result = await window[name](...a)
      // the engine's echo of a load arrives about 100 ms later
      const t0 = performance.now()
      while (state.pendingEcho && performance.now() - t0 < 1000) await new Promise((r) => setTimeout(r, 20))
      await new Promise((r) => setTimeout(r, 150))
      return { result, toast: els.toast.textContent }
    },
    [fn, args],
  )
}

const plain = (html) => String(html).replace(/<[^>]*>/g, '')

// Opens without the question about unsaved work (export-save-replace.test.mjs)
const openFile = (file) => flow('loadPath', file)

function docState() {
  return page.evaluate(() => ({
    name: $('fileName').textContent,
    dirty: state.dirty,
    root: exportNodeText(mindMap.getData().data),
    children: mindMap.getData().children.map((c) => exportNodeText(c.data)),
    mdDoc: !!state.mdDoc,
    txtDoc: !!state.txtDoc,
  }))
}

// One user edit per text: a child of the root
async function addChildren(...texts) {
  await page.evaluate(async (list) => {
    for (const text of list) {
      mindMap.execCommand('INSERT_CHILD_NODE', false, [mindMap.renderer.root], { text })
      await new Promise((r) => {
        const done = () => {
          mindMap.off('node_tree_render_end', done)
          r()
        }
        mindMap.on('node_tree_render_end', done)
      })
    }
    const t0 = performance.now()
    while (!state.dirty && performance.now() - t0 < 2000) await new Promise((r) => setTimeout(r, 20))
  }, texts)
}

// ---- opening -----------------------------------------------------------------

test('empty files open as a map named by the file and save in their own format', async () => {
  const cases = [
    { rel: 'empty/会议记录.md', content: '', want: '# 甲\n# 乙\n' },
    { rel: 'empty/清单.txt', content: ' \n', want: '甲\n乙\n' },
    { rel: 'empty/计划.smm', content: '', json: true },
    { rel: 'empty/ .md', content: '\n', root: '中心主题', want: '\n# 甲\n# 乙\n' },
  ]
  for (const c of cases) {
    const file = homeFile(c.rel, c.content)
    const opened = await openFile(file)
    assert.equal(opened.result, true, c.rel + ': ' + opened.toast)
    const stem = path.basename(c.rel).replace(/\.[^.]*$/, '')
    assert.deepEqual(await docState(), {
      name: path.basename(c.rel),
      dirty: false,
      root: c.root || stem,
      children: [],
      mdDoc: c.rel.endsWith('.md'),
      txtDoc: c.rel.endsWith('.txt'),
    })
    await addChildren('甲', '乙')
    const saved = await flow('doSave')
    assert.deepEqual(saved, { result: true, toast: '已保存' }, c.rel)
    const written = fs.readFileSync(file, 'utf8')
    if (c.json) {
      const doc = JSON.parse(written)
      assert.deepEqual([plain(doc.root.data.text), doc.root.children.map((c) => plain(c.data.text))], [stem, ['甲', '乙']])
    } else {
      assert.equal(written, c.want, c.rel)
    }
    assert.equal((await docState()).dirty, false)
  }
})

test('a file that cannot be read leaves the open document, its source and its state', async () => {
  const md = homeFile('keep/笔记.md', 'intro\n# 根\n## 一\ntext\n')
  assert.equal((await openFile(md)).result, true)
  await addChildren('新')
  const before = await docState()
  const mdDocBefore = await page.evaluate(() => JSON.stringify(state.mdDoc))
  assert.equal(before.dirty, true)

  const cases = [
    [homeFile('bad/broken.smm', '{"root": '), '打开失败：文件格式错误：不是有效的 JSON'],
    [homeFile('bad/empty-object.json', '{}'), '打开失败：文件格式错误：未找到思维导图数据'],
    [homeFile('bad/broken.xmind', 'not a zip'), '打开失败：文件格式错误：.xmind 解析失败（文件可能已损坏，或不是有效的 XMind 文件）'],
    [homeFile('bad/broken.mm', '<map><node TEXT="x"></map>'), '打开失败：文件格式错误：不是有效的 FreeMind XML'],
    [homeFile('bad/paper.pdf', '%PDF-1.4'), '打开失败：不支持的文件类型：.pdf'],
    [path.join(host.home, 'bad/missing.smm'), '打开失败：文件不存在'],
  ]
  for (const [file, toast] of cases) {
    const got = await openFile(file)
    assert.deepEqual(got, { result: false, toast }, file)
    assert.deepEqual(await docState(), before, file)
    assert.equal(await page.evaluate(() => JSON.stringify(state.mdDoc)), mdDocBefore, file)
  }

  // answers the page cannot load
  const answers = [
    [{ kind: 'binary', name: 'x.smm', path: '/x.smm', contentBase64: 'AA==' }, '打开失败：不支持的二进制文件类型'],
    [{ kind: 'weird', name: 'x.smm', path: '/x.smm' }, '打开失败：未知的数据类型'],
  ]
  for (const [res, toast] of answers) {
    assert.deepEqual(await flow('openResult', res), { result: false, toast })
    assert.deepEqual(await docState(), before)
  }
  // the next real change still counts
  assert.equal(await page.evaluate(() => state.pendingEcho), false)
})

test('the open dialog: a choice opens it, a cancel does nothing', async () => {
  const file = homeFile('dialog/选中.smm', JSON.stringify({ data: { text: '选中的图' }, children: [] }))
  await flow('newDoc')
  answerDialogs(file)
  assert.equal((await flow('doOpen')).result, true)
  assert.deepEqual((await docState()).name, '选中.smm')
  answerDialogs('')
  assert.deepEqual(await flow('doOpen'), { result: false, toast: '' })
  assert.equal((await docState()).root, '选中的图')
})

// ---- saving ------------------------------------------------------------------

test('saving writes the format of the opened file', async () => {
  const xmindB64 = await page.evaluate(async () => {
    mindMap.setData({ data: { text: 'X 根' }, children: [{ data: { text: 'x 子' }, children: [] }] })
    return xmindBase64('源')
  })
  const cases = [
    {
      rel: 'formats/源.xmind',
      content: Buffer.from(xmindB64, 'base64'),
      check: (bytes) => assert.equal(bytes.subarray(0, 2).toString('latin1'), 'PK'),
      reopen: true,
    },
    {
      rel: 'formats/bare.json',
      content: JSON.stringify({ data: { text: 'J 根' }, children: [] }),
      check: (bytes) => {
        const doc = JSON.parse(bytes.toString('utf8'))
        assert.equal(doc.root.smmVersion, '0.14.0-fix.3')
        assert.ok(doc.layout && doc.theme, 'a full .smm document')
        assert.match(bytes.toString('utf8'), /^\{\n {2}"/)
      },
    },
    {
      rel: 'formats/free.mm',
      content: '<map version="1.0.1"><node TEXT="M 根"/></map>',
      check: (bytes) => assert.match(bytes.toString('utf8'), /^<\?xml version="1.0" encoding="UTF-8"\?>\n<map version="1.0.1">\n {2}<node TEXT="M 根">\n {4}<node TEXT="加"\/>/),
    },
  ]
  for (const c of cases) {
    const file = homeFile(c.rel, c.content)
    assert.equal((await openFile(file)).result, true, c.rel)
    await addChildren('加')
    assert.deepEqual(await flow('doSave'), { result: true, toast: '已保存' }, c.rel)
    assert.equal(lastRequest('/_save').path, file)
    c.check(fs.readFileSync(file))
    if (c.reopen) {
      assert.equal((await openFile(file)).result, true)
      assert.deepEqual((await docState()).children, ['x 子', '加'])
    }
  }
})

test('Markdown and text files only looked at are written back byte for byte', async () => {
  const cases = [
    ['same/doc.md', '\ufeffpreface\r\n\r\n#  Title  #\r\n```\r\n# not a heading\r\n```\r\n## [site](<https://x.org/a b>)\r\nbody\r\n'],
    ['same/two-roots.md', '# a\n# b\n### deep\n'],
    ['same/list.txt', '\ufeffroot\r\n  child\r\n\t\tgrand\r\n  other'],
    ['same/multi.txt', 'a\nb\n\n\tc\n'],
  ]
  for (const [rel, content] of cases) {
    const file = homeFile(rel, content)
    assert.equal((await openFile(file)).result, true, rel)
    assert.deepEqual(await flow('doSave'), { result: true, toast: '已保存' }, rel)
    assert.equal(fs.readFileSync(file, 'utf8'), content, rel)
  }
})

test('a failed save keeps the document dirty and its snapshot', async () => {
  const file = homeFile('fail/ok.smm', JSON.stringify({ data: { text: '存' }, children: [] }))
  assert.equal((await openFile(file)).result, true)
  await addChildren('改')
  await page.evaluate(() => fetch('/_autosave', { method: 'POST', body: JSON.stringify(snapshotPayload()) }))
  assert.ok(readData(host, 'autosave.json'))

  const cases = [
    [path.join(file, 'x.smm'), /^保存失败：.+/],
    ['relative/x.smm', /^保存失败：保存路径必须是绝对路径$/],
    [path.join(host.home, 'fail/x.png'), /^保存失败：不支持保存为该类型：\.png$/],
  ]
  for (const [target, toast] of cases) {
    await page.evaluate((p) => setFile(p), target)
    const got = await flow('doSave')
    assert.equal(got.result, false, target)
    assert.match(got.toast, toast)
    assert.equal((await docState()).dirty, true)
    assert.ok(readData(host, 'autosave.json'), 'snapshot kept')
  }
  // and a good save drops it
  await page.evaluate((p) => setFile(p), file)
  assert.deepEqual(await flow('doSave'), { result: true, toast: '已保存' })
  assert.equal(readData(host, 'autosave.json'), null)
})

test('a change made while the save is on its way stays unsaved', async () => {
  const file = homeFile('slow/慢.smm', JSON.stringify({ data: { text: '慢' }, children: [] }))
  assert.equal((await openFile(file)).result, true)
  await addChildren('先')
  await page.evaluate(() => fetch('/_autosave', { method: 'POST', body: JSON.stringify(snapshotPayload()) }))
  await page.route('**/_save', async (route) => {
    await new Promise((r) => setTimeout(r, 600))
    await route.continue()
  })
  try {
    const saving = page.evaluate(() => doSave())
    await page.waitForTimeout(100)
    await addChildren('后')
    assert.equal(await saving, true)
  } finally {
    await page.unroute('**/_save')
  }
  const written = JSON.parse(fs.readFileSync(file, 'utf8'))
  assert.deepEqual(written.root.children.map((c) => plain(c.data.text)), ['先'])
  assert.equal((await docState()).dirty, true)
  assert.ok(readData(host, 'autosave.json'), 'snapshot kept')
})

test("the engine's late echo of a load, arriving while a save is on its way, is not a change", async () => {
  const file = homeFile('echo/回声.smm', JSON.stringify({ data: { text: '回声' }, children: [] }))
  await page.route('**/_save', async (route) => {
    await new Promise((r) => setTimeout(r, 400))
    await route.continue()
  })
  try {
    assert.equal(await page.evaluate(async (p) => (await loadPath(p)) && doSave(), file), true)
  } finally {
    await page.unroute('**/_save')
  }
  assert.equal((await docState()).dirty, false)
})

test('save as writes .smm, proposes the stem and leaves the Markdown source behind', async () => {
  const md = homeFile('as/大纲.md', '# 根\n## 一\n')
  assert.equal((await openFile(md)).result, true)
  await addChildren('二')

  answerDialogs('')
  assert.deepEqual(await flow('doSaveAs'), { result: false, toast: '' })
  assert.equal(lastRequest('/_save-as').defaultName, '大纲.smm')
  assert.deepEqual(await docState(), { name: '大纲.md', dirty: true, root: '根', children: ['一', '二'], mdDoc: true, txtDoc: false })

  const target = homeFile('as/大纲-副本.smm')
  answerDialogs(target)
  assert.deepEqual(await flow('doSaveAs'), { result: true, toast: '已保存到 ' + target })
  assert.deepEqual(await docState(), { name: '大纲-副本.smm', dirty: false, root: '根', children: ['一', '二'], mdDoc: false, txtDoc: false })
  assert.equal(fs.readFileSync(md, 'utf8'), '# 根\n## 一\n', 'the Markdown file is untouched')

  await addChildren('三')
  assert.deepEqual(await flow('doSave'), { result: true, toast: '已保存' })
  const doc = JSON.parse(fs.readFileSync(target, 'utf8'))
  assert.deepEqual(doc.root.children.map((c) => plain(c.data.text)), ['一', '二', '三'])
})

test('a Markdown or text document without its source structure is saved as .smm', async () => {
  const cases = [
    ['nosrc/旧.md', '# a\n', () => (state.mdDoc = null), '旧快照缺少 Markdown 源结构，请另存为 .smm'],
    ['nosrc/旧.txt', 'a\n', () => (state.txtDoc = null), '旧快照缺少 TXT 缩进结构，请另存为 .smm'],
  ]
  for (const [rel, content, drop, notice] of cases) {
    const file = homeFile(rel, content)
    assert.equal((await openFile(file)).result, true)
    await page.evaluate(`(${drop})()`)
    await addChildren('b')
    answerDialogs('')
    const got = await page.evaluate(async () => {
      els.toast.textContent = ''
      const toasts = []
      const seen = new MutationObserver(() => toasts.push(els.toast.textContent))
      seen.observe(els.toast, { childList: true, characterData: true, subtree: true })
      const result = await doSave()
      seen.disconnect()
      return { result, toasts }
    })
    assert.deepEqual(got, { result: false, toasts: [notice] }, rel)
    assert.equal(lastRequest('/_save-as').defaultName, path.basename(rel).replace(/\.[^.]*$/, '') + '.smm')
    assert.equal(fs.readFileSync(file, 'utf8'), content)
    assert.equal((await docState()).dirty, true)
  }
})

// ---- exporting ---------------------------------------------------------------

const EXPORT_DOC = {
  layout: 'logicalStructure',
  root: {
    data: { text: '导出 & 根' },
    children: [
      { data: { text: '分支一' }, children: [{ data: { text: '叶' }, children: [] }] },
      { data: { text: '分支二', hyperlink: 'https://example.org/' }, children: [] },
    ],
  },
  theme: { template: 'orbimindDark', config: {} },
}

test('every export kind reaches the disk under its default name', async () => {
  const file = homeFile('export/报告.smm', JSON.stringify(EXPORT_DOC))
  assert.equal((await openFile(file)).result, true)
  const text = (b) => b.toString('utf8')
  const cases = [
    ['svg', '报告.svg', (b) => assert.match(text(b), /<svg[\s\S]*导出 &amp; 根[\s\S]*<\/svg>/)],
    ['pdf', '报告.pdf', (b) => assert.equal(b.subarray(0, 5).toString('latin1'), '%PDF-')],
    ['xmind', '报告.xmind', (b) => assert.equal(b.subarray(0, 2).toString('latin1'), 'PK')],
    ['mm', '报告.mm', (b) => assert.match(text(b), /<node TEXT="导出 &amp; 根">/)],
    ['md', '报告.md', (b) => assert.equal(text(b), '# 导出 & 根\n## 分支一\n### 叶\n## [分支二](https://example.org/)\n')],
    ['opml', '报告.opml', (b) => assert.match(text(b), /<opml version="2.0">[\s\S]*<outline text="叶"\/>/)],
    ['txt', '报告.txt', (b) => assert.equal(text(b), '导出 & 根\n\t分支一\n\t\t叶\n\t分支二\n')],
    ['html', '报告.html', (b) => assert.match(text(b), /^<!doctype html>\n<html lang="zh-CN">/)],
  ]
  for (const [kind, name, check] of cases) {
    const target = path.join(host.home, 'export/out', name)
    fs.mkdirSync(path.dirname(target), { recursive: true })
    answerDialogs(target)
    const got = await flow('doExport', kind)
    assert.deepEqual(got, { result: true, toast: '已导出到 ' + target }, kind)
    assert.deepEqual(
      (({ defaultName, kind: k }) => ({ defaultName, kind: k }))(lastRequest('/_export')),
      { defaultName: name, kind },
    )
    check(fs.readFileSync(target))
  }
  // the exported XMind file opens again
  assert.equal((await openFile(path.join(host.home, 'export/out/报告.xmind'))).result, true)
  assert.deepEqual((await docState()).children, ['分支一', '分支二'])
  // exports never change the document's state
  assert.equal((await docState()).dirty, false)
})

test('export refusals and cancels', async () => {
  await page.evaluate(() => setFile(null))
  const before = requests.filter((r) => r.route === '/_export').length
  // no presentation in this build: nothing to send
  assert.deepEqual(await flow('doExport', 'walkhtml'), { result: false, toast: '导出失败' })
  assert.equal(requests.filter((r) => r.route === '/_export').length, before)
  answerDialogs('')
  assert.deepEqual(await flow('doExport', 'txt'), { result: false, toast: '' })
  assert.equal(lastRequest('/_export').defaultName, '未命名.txt')

  // the engine bundle as the view export finds it
  const engineCases = [
    [(t) => t.replace(/export\s*\{\s*[\w$]+\s+as\s+default\s*\}\s*;?/, ''), 'no clause'],
    [(t) => t + '\nexport { Other as default };', 'two clauses'],
    [null, 'not found'],
  ]
  for (const [rewrite, label] of engineCases) {
    await page.route('**/lib/simple-mind-map.js', async (route) => {
      if (!rewrite) return route.fulfill({ status: 404, body: 'gone' })
      const res = await route.fetch()
      return route.fulfill({ response: res, body: rewrite(await res.text()) })
    })
    const got = await flow('doExport', 'html')
    await page.unroute('**/lib/simple-mind-map.js')
    assert.deepEqual(got, { result: false, toast: '导出失败' }, label)
  }
  const why = await page.evaluate(async () => {
    const msgs = []
    for (const text of ['x', 'a;export{A as default};export {B as default}']) {
      try {
        inlineEngineText(text)
      } catch (e) {
        msgs.push(e.message)
      }
    }
    return msgs
  })
  assert.deepEqual(why, ['渲染库构建格式不支持', '渲染库构建格式不支持'])

  // the host refuses a kind it does not know
  const refused = await page.evaluate(async () => {
    els.toast.textContent = ''
    await jsonPost('/_export', { defaultName: 'x.y', kind: 'PNG', base64: 'AA==' }).catch((e) => showToast('导出失败：' + e.message))
    return els.toast.textContent
  })
  assert.equal(refused, '导出失败：不支持的导出格式：PNG')
})

test('the export menu lists the kinds in order with their endings', async () => {
  const items = await page.evaluate(() => {
    const menu = showMenu($('btnExport'), addExportItems)
    const out = Array.from(menu.querySelectorAll('.mi')).map((b) => [
      b.querySelector('.mi-text').textContent,
      b.querySelector('.mi-sub').textContent,
    ])
    closeMenu()
    return out
  })
  assert.deepEqual(items, [
    ['PNG 图片…', '.png'],
    ['SVG 矢量图', '.svg'],
    ['PDF 文档', '.pdf'],
    ['HTML 网页（可交互）', '.html'],
    ['XMind 文件', '.xmind'],
    ['FreeMind 文件', '.mm'],
    ['Markdown 文件', '.md'],
    ['OPML 大纲', '.opml'],
    ['TXT 大纲', '.txt'],
  ])
  // an item runs its export
  const target = path.join(host.home, 'export/menu.md')
  answerDialogs(target)
  await page.evaluate(() => showMenu($('btnExport'), addExportItems))
  await page.locator('.menu .mi', { hasText: 'Markdown 文件' }).click()
  await page.waitForFunction(() => els.toast.textContent.startsWith('已导出到 '))
  assert.ok(fs.existsSync(target))
})

// ---- the single-page view ---------------------------------------------------------

function bigDoc() {
  const kids = []
  for (let i = 0; i < 14; i++) {
    kids.push({
      data: {
        text: i === 0 ? '危险 </script><b>x</b> \u2028 文本' : '分支 ' + i,
        uid: 'branch-' + i,
        ...(i === 2 ? { expand: false } : {}),
        ...(i === 1 ? { associativeLineTargets: ['branch-5'] } : {}),
      },
      children: [
        { data: { text: '子 ' + i + '-a' }, children: [] },
        { data: { text: '子 ' + i + '-b' }, children: [] },
      ],
    })
  }
  return { layout: 'mindMap', root: { data: { text: '视图导出' }, children: kids }, theme: { template: 'orbimindDark', config: {} } }
}

test('the view export opened from disk draws the map with the engine, offline', async () => {
  const file = homeFile('view/视图.smm', JSON.stringify(bigDoc()))
  assert.equal((await openFile(file)).result, true)
  const target = path.join(host.home, 'view/视图.html')
  answerDialogs(target)
  assert.equal((await flow('doExport', 'html')).result, true)
  const html = fs.readFileSync(target, 'utf8')
  assert.equal((html.match(/<\/script>/gi) || []).length, 2, 'only the two script elements end')
  assert.match(html, /<title>视图导出<\/title>/)
  assert.match(html, /<link rel="icon" href="data:image\/svg\+xml,%3Csvg/)

  const context = await browser.newContext({ viewport: { width: 900, height: 600 }, offline: true })
  const view = await context.newPage()
  const problems = []
  const fetched = []
  view.on('pageerror', (e) => problems.push(String(e)))
  view.on('console', (m) => m.type() === 'error' && problems.push(m.text()))
  view.on('request', (r) => !r.url().startsWith('file:') && !r.url().startsWith('data:') && fetched.push(r.url()))
  try {
    await view.goto(pathToFileURL(target).href)
    await view.waitForFunction(() => window.mindMap && document.querySelectorAll('.smm-node').length > 0)
    await view.waitForTimeout(600)
    const got = await view.evaluate(() => {
      const texts = Array.from(document.querySelectorAll('.smm-node')).map((n) => n.textContent)
      const map = document.getElementById('map').getBoundingClientRect()
      const box = window.mindMap.draw.rbox()
      const circle = document.querySelector('.smm-expand-btn-circle')
      return {
        texts,
        buttons: document.querySelectorAll('.smm-expand-btn').length,
        circleFill: circle ? getComputedStyle(circle).fill : null,
        readonly: window.mindMap.opt.readonly,
        lines: window.mindMap.associativeLine.lineList.length,
        lineColour: [window.mindMap.opt.associativeLineColor, window.mindMap.opt.associativeLineTextColor],
        margins: [box.x - map.x, map.right - box.x - box.width, box.y - map.y, map.bottom - box.y - box.height],
        scale: window.mindMap.view.scale,
      }
    })
    assert.deepEqual(problems, [])
    assert.deepEqual(fetched, [], 'nothing fetched')
    assert.ok(got.texts.some((t) => t.includes('危险 </script><b>x</b>')), 'the dangerous text is shown as text')
    assert.ok(got.texts.some((t) => t.includes('分支 2')))
    assert.ok(!got.texts.some((t) => t.includes('子 2-a')), 'a collapsed branch stays collapsed')
    assert.ok(got.texts.some((t) => t.includes('子 3-a')))
    assert.equal(got.buttons, 15, 'every parent shows its expand button, the root too')
    assert.equal(got.circleFill, 'rgb(38, 38, 46)', 'dark-theme button fill')
    assert.equal(got.readonly, true)
    assert.equal(got.lines, 1, 'the association line is drawn')
    assert.deepEqual(got.lineColour, ['#9a9aa5', '#9a9aa5'], "the theme's node text colour")
    assert.ok(got.scale < 1, 'shrunk to fit')
    for (const m of got.margins) assert.ok(m >= 95, 'margin ' + got.margins)
    assert.ok(Math.min(...got.margins) < 110, 'fitted to the 100 px padding ' + got.margins)
    await view.screenshot({ path: '/tmp/flows-view-export.png' })

    // a click on an expand button opens the collapsed branch
    const button = await view.evaluate(() => {
      const r = window.mindMap.renderer.root.children[2]._expandBtn.node.getBoundingClientRect()
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 }
    })
    await view.mouse.click(button.x, button.y)
    await view.waitForFunction(() => Array.from(document.querySelectorAll('.smm-node')).some((n) => n.textContent.includes('子 2-a')))

    // a larger window: the map is fitted again, enlarged if need be
    await view.setViewportSize({ width: 1600, height: 1000 })
    await view.waitForTimeout(700)
    const after = await view.evaluate(() => {
      const map = document.getElementById('map').getBoundingClientRect()
      const box = window.mindMap.draw.rbox()
      return [box.x - map.x, map.right - box.x - box.width, box.y - map.y, map.bottom - box.y - box.height]
    })
    await view.screenshot({ path: '/tmp/flows-view-export-resized.png' })
    for (const m of after) assert.ok(m >= 95, 'margin after resize ' + after)
    assert.ok(Math.min(...after) < 110, 'refitted ' + after)
  } finally {
    await context.close()
  }
})

test('the view export on a light theme, with a small map enlarged on resize', async () => {
  const doc = { layout: 'logicalStructure', root: { data: { text: '小图' }, children: [{ data: { text: '一' }, children: [] }] }, theme: { template: 'default', config: {} } }
  const file = homeFile('view/小图.smm', JSON.stringify(doc))
  await page.evaluate(() => applyAppearance('light', false))
  assert.equal((await openFile(file)).result, true)
  const html = await page.evaluate(() => buildHtmlExport())
  await page.evaluate(() => applyAppearance('dark', false))
  const target = homeFile('view/小图.html', html)
  const context = await browser.newContext({ viewport: { width: 800, height: 500 }, offline: true })
  const view = await context.newPage()
  const problems = []
  view.on('pageerror', (e) => problems.push(String(e)))
  try {
    await view.goto(pathToFileURL(target).href)
    await view.waitForFunction(() => window.mindMap && document.querySelectorAll('.smm-node').length === 2)
    const vars = await view.evaluate(() => ['--zv-exp-line', '--zv-exp-fill', '--zv-exp-ink'].map((v) => document.documentElement.style.getPropertyValue(v)))
    assert.deepEqual(vars, ['#d3d3da', '#ffffff', '#a6a6b0'])
    await view.setViewportSize({ width: 900, height: 560 })
    await view.waitForTimeout(700)
    const scale = await view.evaluate(() => window.mindMap.view.scale)
    assert.ok(scale > 1, 'a small map fills the window: ' + scale)
    assert.deepEqual(problems, [])
  } finally {
    await context.close()
  }
})

test('no script errors in the editor along the way', () => {
  // refused requests are logged by the browser itself
  assert.deepEqual(page.problems.filter((p) => !p.startsWith('Failed to load resource')), [])
})
