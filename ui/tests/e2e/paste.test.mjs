// Paste and copy in the editor page: clipboard events carrying text, HTML,
// pictures and files; the host's file list; the menu's asynchronous read;
// copying and cutting as indented text with the full subtrees stashed; the
// engine's clipboard data as outside input; the guarded opener of links.
import { test, before } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import zlib from 'node:zlib'
import { closePage, ipcMessages, launchBrowser, loadDoc, nodeBox, openPage, sharedEditor, startHost } from './harness.mjs'
import { fixtureRoot } from './big-map-fixture.mjs'

const editor = sharedEditor()
let host
let page
before(async () => {
  ;({ host, page } = await editor.ready)
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: host.origin })
})

const THEME = { template: 'default', config: {} }
const doc = (children) => ({ layout: 'logicalStructure', root: { data: { text: '根' }, children }, theme: THEME })
const leaf = (text, data = {}) => ({ data: { text, ...data }, children: [] })

// A PNG of one colour, `width` × `height`
function png(width, height) {
  const chunk = (type, data) => {
    const len = Buffer.alloc(4)
    len.writeUInt32BE(data.length)
    const crc = Buffer.alloc(4)
    crc.writeUInt32BE(zlib.crc32(Buffer.concat([Buffer.from(type), data])))
    return Buffer.concat([len, Buffer.from(type), data, crc])
  }
  const head = Buffer.alloc(13)
  head.writeUInt32BE(width, 0)
  head.writeUInt32BE(height, 4)
  head.set([8, 2, 0, 0, 0], 8)
  const row = Buffer.concat([Buffer.from([0]), Buffer.alloc(width * 3, 0x60)])
  const raw = Buffer.concat(Array.from({ length: height }, () => row))
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', head),
    chunk('IDAT', zlib.deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ])
}

// The host's clipboard file list for this page, until changed again.
async function hostClipboard(paths) {
  await page.unroute('**/_clipboard-files')
  await page.route('**/_clipboard-files', (route) =>
    route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ paths }) }),
  )
}

// A fresh map, nothing selected, no toast, no stash from an earlier test.
async function fresh(children = [leaf('甲')]) {
  await loadDoc(page, doc(children))
  await hostClipboard([])
  await page.evaluate(() => {
    mindMap.renderer.clearActiveNode()
    els.toast.textContent = ''
    window.__ipcLog.length = 0
  })
}

async function select(...texts) {
  await page.evaluate((texts) => {
    const plain = (h) => new DOMParser().parseFromString(String(h || ''), 'text/html').body.textContent
    const found = []
    const walk = (n) => {
      if (texts.includes(plain(n.getData('text')))) found.push(n)
      n.children.forEach(walk)
    }
    walk(mindMap.renderer.root)
    mindMap.renderer.clearActiveNodeList()
    for (const n of found) mindMap.renderer.addNodeToActiveList(n)
    mindMap.renderer.emitNodeActiveEvent()
  }, texts)
}

// Dispatches a paste event with `content` ({text, html, files: [{name,
// type, base64 | text}]}) on `on` and waits for what the paste leads to:
// the render showing it, or a toast.
async function paste(content, { on = 'body', until = 'render' } = {}) {
  return page.evaluate(
    async ({ content, on, until }) => {
      const dt = new DataTransfer()
      if (content.text != null) dt.setData('text/plain', content.text)
      if (content.html != null) dt.setData('text/html', content.html)
      for (const f of content.files || []) {
        const body = f.base64 ? Uint8Array.from(atob(f.base64), (c) => c.charCodeAt(0)) : f.text || ''
        dt.items.add(new File([body], f.name, { type: f.type || '' }))
      }
      const settled = waitFor(until)
      const e = new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true })
      document.querySelector(on).dispatchEvent(e)
      return { prevented: e.defaultPrevented, how: await settled }

      function waitFor(what) {
        return new Promise((resolve) => {
          const finish = (how) => {
            clearTimeout(timer)
            mindMap.off('node_tree_render_end', onRender)
            watch.disconnect()
            setTimeout(() => resolve(how), 30)
          }
          const onRender = () => what === 'render' && finish('render')
          const watch = new MutationObserver(() => what === 'toast' && finish('toast'))
          // an ignored paste schedules nothing: there is nothing to wait for
          const timer = setTimeout(() => finish('nothing'), what === 'nothing' ? 0 : 5000)
          mindMap.on('node_tree_render_end', onRender)
          watch.observe(els.toast, { childList: true, characterData: true, subtree: true })
        })
      }
    },
    { content, on, until },
  )
}

// The root's subtree as lines: a tab per level, the node's plain text, and
// its link after " -> ".
function outline() {
  return page.evaluate(() => {
    const plain = (h) => new DOMParser().parseFromString(String(h || ''), 'text/html').body.textContent
    const lines = []
    const walk = (n, depth) => {
      lines.push('\t'.repeat(depth) + plain(n.data.text) + (n.data.hyperlink ? ' -> ' + n.data.hyperlink : ''))
      for (const c of n.children) walk(c, depth + 1)
    }
    for (const c of mindMap.getData().children) walk(c, 0)
    return lines
  })
}

const toast = () => page.evaluate(() => els.toast.textContent)
const activeTexts = () =>
  page.evaluate(() => mindMap.renderer.activeNodeList.map((n) => new DOMParser().parseFromString(n.getData('text'), 'text/html').body.textContent))
const clipboardText = () => page.evaluate(() => navigator.clipboard.readText())

test('indented text, list markers, addresses and every line ending become a subtree under the selection', async () => {
  const cases = [
    // a tab is a tab stop of 4; two spaces are not deeper than it
    ['one\n\ttwo\n  three', ['one', '\ttwo', '\tthree']],
    ['r\n\ta\n  \tb\n\t c', ['r', '\ta', '\tb', '\t\tc']],
    ['- a\n- b', ['a', 'b']],
    ['- a\nb', ['- a', 'b']],
    ['1. x\n2) y\n3、z', ['x', 'y', 'z']],
    ['\ufeffa\r\nb\rc\u2028d\u2029e', ['a', 'b', 'c', 'd', 'e']],
    ['\n\n   solo line  \n\n', ['solo line']],
    ['www.example.org/a', ['www.example.org/a -> https://www.example.org/a']],
    ['HTTPS://Example.org/Q?x=1', ['HTTPS://Example.org/Q?x=1 -> https://Example.org/Q?x=1']],
    ['看 https://example.org/x。然后', ['看 https://example.org/x。然后 -> https://example.org/x']],
    ['see (https://example.org/y).', ['see (https://example.org/y). -> https://example.org/y']],
    ['a & <b>', ['a & <b>']],
  ]
  for (const [text, want] of cases) {
    await fresh([])
    await select('根')
    const r = await paste({ text })
    assert.equal(r.prevented, true, text)
    assert.deepEqual(await outline(), want, JSON.stringify(text))
    // the user continues from where they pasted
    assert.deepEqual(await activeTexts(), ['根'], text)
  }
  const stored = await page.evaluate(() => mindMap.getData().children[0].data)
  assert.equal(stored.text, 'a &amp; &lt;b&gt;')
  assert.equal(stored.richText, true)
})

test('without a selection a paste lands on the root, and the toast counts what came', async () => {
  await fresh([leaf('甲')])
  await paste({ text: 'x\n\ty\n\t\tz' })
  assert.deepEqual(await outline(), ['甲', 'x', '\ty', '\t\tz'])
  assert.equal(await toast(), '已粘贴 3 个节点')
  // one node: no toast; past the history's wait, its own undo step
  await page.waitForTimeout(300)
  await select('甲')
  await page.evaluate(() => (els.toast.textContent = ''))
  await paste({ text: 'only' })
  assert.deepEqual(await outline(), ['甲', '\tonly', 'x', '\ty', '\t\tz'])
  assert.equal(await toast(), '')
  // one insert, one undo step
  await page.waitForTimeout(300)
  await page.evaluate(() => mindMap.execCommand('BACK'))
  await page.waitForTimeout(300)
  assert.deepEqual(await outline(), ['甲', 'x', '\ty', '\t\tz'])
})

test('HTML alone gives its text, escaped once, and copies back without entities', async () => {
  await fresh([])
  await paste({ html: '<ul><li>salt &amp; pepper</li><li>&lt;tag&gt; <b>bold</b></li></ul>' })
  const kids = await page.evaluate(() => mindMap.getData().children.map((c) => c.data.text))
  assert.deepEqual(kids, ['salt &amp; pepper', '&lt;tag&gt; bold'])
  await select('salt & pepper', '<tag> bold')
  await page.keyboard.press('Control+c')
  await page.waitForTimeout(100)
  assert.equal(await clipboardText(), 'salt & pepper\n<tag> bold')
  assert.equal(await toast(), '已复制 2 个节点（缩进文本）')
})

test('a screenshot becomes one image node at most 320 px long; a picture that cannot load is skipped', async () => {
  await fresh([])
  await paste({ files: [{ name: 'shot.png', type: 'image/png', base64: png(640, 200).toString('base64') }] })
  const image = await page.evaluate(() => {
    const d = mindMap.getData().children[0].data
    return { text: d.text, size: d.imageSize, title: d.imageTitle, png: String(mindMap.renderer.renderTree.data.imgMap[d.image] || d.image).startsWith('data:image/png') }
  })
  assert.deepEqual(image, { text: '', size: { width: 320, height: 100, custom: true }, title: 'shot.png', png: true })
  assert.equal(await toast(), '已粘贴 1 张图片')

  await paste({ files: [{ name: 'small.png', type: 'image/png', base64: png(30, 20).toString('base64') }] })
  assert.deepEqual(await page.evaluate(() => mindMap.getData().children[1].data.imageSize), { width: 30, height: 20, custom: true })

  await fresh([])
  const r = await paste({ files: [{ name: 'broken.png', type: 'image/png', text: 'not a picture' }] }, { until: 'toast' })
  assert.equal(r.prevented, true)
  assert.equal(await toast(), '没有可粘贴的内容')
  assert.deepEqual(await outline(), [])
})

test('files from the file manager: linked nodes by position, their paths as text are noise, and they open unasked', async () => {
  const home = '/home/用户/文档'
  await fresh([])
  await hostClipboard([`${home}/报告 1.txt`, `${home}/b.pdf`])
  await paste({
    text: `${home}/报告 1.txt\n${home}/b.pdf`,
    files: [{ name: '报告 1.txt', text: 'x' }, { name: 'b.pdf', text: 'y' }],
  })
  assert.deepEqual(await outline(), [`报告 1.txt -> ${home}/报告 1.txt`, `b.pdf -> ${home}/b.pdf`])
  assert.equal(await toast(), '已粘贴 2 个文件')
  await page.evaluate((p) => openTarget(p), `${home}/b.pdf`)
  assert.equal(await page.evaluate(() => $('confirmMask').hidden), true)
  assert.deepEqual(await ipcMessages(page), [`openfile:${home}/b.pdf`])

  // A picture among the files: the host's list holds the other files only,
  // or every file; a name without a path stays a plain node.
  const shot = { name: 'shot.png', type: 'image/png', base64: png(10, 10).toString('base64') }
  const cases = [
    [['/a/one.txt'], [{ name: 'one.txt' }, shot], ['one.txt -> /a/one.txt', ''], '已粘贴 1 张图片 / 1 个文件'],
    [['/a/one.txt', '/a/shot.png', '/a/two.txt'], [{ name: 'one.txt' }, shot, { name: 'two.txt' }], ['one.txt -> /a/one.txt', '', 'two.txt -> /a/two.txt'], '已粘贴 1 张图片 / 2 个文件'],
    [[], [{ name: 'lost.txt' }], ['lost.txt'], null],
    [['/a/x.txt'], [{ name: 'x.txt' }], ['x.txt -> /a/x.txt'], '已粘贴 1 个文件'],
  ]
  for (const [paths, files, want, said] of cases) {
    await fresh([])
    await hostClipboard(paths)
    await paste({ text: files[0].name, files: files.map((f) => ({ text: '', ...f })) })
    assert.deepEqual(await outline(), want, JSON.stringify(paths))
    if (said) assert.equal(await toast(), said)
  }

  // Only the paths as text (what WebKit's paste event holds): file nodes.
  await fresh([])
  await hostClipboard(['/srv/a b.txt', '/srv/c.txt'])
  await paste({ text: 'file:///srv/a%20b.txt\n/srv/c.txt' })
  assert.deepEqual(await outline(), ['a b.txt -> /srv/a b.txt', 'c.txt -> /srv/c.txt'])
  // paths that are not the clipboard's files are text
  await hostClipboard([])
  await paste({ text: '/etc/hosts' })
  assert.deepEqual((await outline()).slice(2), ['/etc/hosts'])
  // an empty paste event (and an empty clipboard): the host's files
  await page.evaluate(() => navigator.clipboard.writeText(''))
  await hostClipboard(['/srv/d.txt'])
  await paste({})
  assert.deepEqual((await outline()).slice(3), ['d.txt -> /srv/d.txt'])
})

test('clipboard engine data counts only as well-formed trees, and every paste gets new ids', async () => {
  const tree = {
    data: { text: '<p>复制</p>', richText: true, uid: 'same', generalization: [{ text: '概要', uid: 'g-same' }] },
    children: [{ data: { text: 'kid', uid: 'kid-same' }, children: [] }],
  }
  await fresh([])
  const text = JSON.stringify({ simpleMindMap: true, data: [tree] })
  await paste({ text })
  await paste({ text })
  const ids = await page.evaluate(() => {
    const out = []
    const walk = (n) => {
      out.push(n.data.uid)
      for (const g of [].concat(n.data.generalization || [])) out.push(g.uid)
      n.children.forEach(walk)
    }
    walk(mindMap.getData())
    return out
  })
  assert.equal(ids.length, 7)
  assert.equal(new Set(ids).size, 7)
  assert.equal(ids.includes('same') || ids.includes('g-same') || ids.includes('kid-same'), false)
  assert.deepEqual(await outline(), ['复制', '\tkid', '复制', '\tkid'])
  // a plain-text node's text is escaped: the insert marks every text as HTML
  assert.equal(await page.evaluate(() => mindMap.getData().children[0].children[0].data.text), 'kid')

  const bad = [
    { simpleMindMap: true, data: { data: { text: 'x' } } },
    { simpleMindMap: true, data: { data: { text: 'x' }, children: {} } },
    { simpleMindMap: true, data: [{ data: { text: 'x' }, children: [{ children: [] }] }] },
    { simpleMindMap: true, data: [{ data: 'x', children: [] }] },
    { simpleMindMap: true, data: [] },
  ]
  for (const value of bad) {
    await fresh([])
    const json = JSON.stringify(value)
    await paste({ text: json })
    assert.deepEqual(await outline(), [json], json)
  }
  await fresh([])
  await paste({ text: JSON.stringify({ simpleMindMap: true, data: { data: { text: '<img src=x>' }, children: [] } }) })
  assert.equal(await page.evaluate(() => mindMap.getData().children[0].data.text), '&lt;img src=x&gt;')
})

const IMAGE =
  'data:image/svg+xml;base64,' +
  Buffer.from('<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30"><rect width="40" height="30" fill="#8ac"/></svg>').toString('base64')

const BRANCH = {
  data: { text: '分支', expand: false, fontWeight: 'bold', color: '#ff0000', note: '备注 &amp; 说明', icon: ['priority_2'], image: IMAGE, imageSize: { width: 40, height: 30 } },
  children: [{ data: { text: '叶一' }, children: [leaf('深处')] }, leaf('叶二<br>下行', { richText: true })],
}

test('copy writes a tab outline of the top selected nodes, collapsed children included, and pastes back whole', async () => {
  await fresh([JSON.parse(JSON.stringify(BRANCH)), leaf('乙')])
  await select('分支', '深处')
  await page.keyboard.press('Control+c')
  await page.waitForTimeout(100)
  assert.equal(await clipboardText(), '分支\n\t叶一\n\t\t深处\n\t叶二 下行')
  assert.equal(await toast(), '已复制 4 个节点（缩进文本）')

  await select('乙')
  await page.mouse.move(10, 400)
  await page.keyboard.press('Control+v')
  await page.waitForTimeout(400)
  const copy = await page.evaluate(() => {
    const d = mindMap.getData().children[1].children[0]
    const img = mindMap.renderer.renderTree.data.imgMap
    return { ...d.data, image: img[d.data.image] || d.data.image, uid: undefined, isActive: undefined, kids: d.children.length }
  })
  assert.equal(copy.fontWeight, 'bold')
  assert.equal(copy.color, '#ff0000')
  assert.equal(copy.note, '备注 &amp; 说明')
  assert.deepEqual(copy.icon, ['priority_2'])
  assert.equal(copy.image, IMAGE)
  assert.equal(copy.kids, 2)
  assert.deepEqual(await activeTexts(), ['乙'])

  // The clipboard changed in another program: the text is read as indentation.
  await page.evaluate(() => navigator.clipboard.writeText('分支\n\t叶一'))
  await select('根')
  await page.keyboard.press('Control+v')
  await page.waitForTimeout(400)
  const last = await page.evaluate(() => mindMap.getData().children.at(-1))
  assert.equal(last.data.fontWeight, undefined)
  assert.equal(last.children.length, 1)

  // Copying the root copies the whole outline, as the text export writes it.
  await select('根')
  await page.keyboard.press('Control+c')
  await page.waitForTimeout(100)
  const exported = await page.evaluate(() => buildTxtOutline(mindMap.getData()))
  assert.equal((await clipboardText()) + '\n', exported)
})

test('cut leaves the root, takes a branch away with its pictures and pastes it back', async () => {
  await fresh([JSON.parse(JSON.stringify(BRANCH)), leaf('乙')])
  const whole = await outline()
  await select('根')
  await page.keyboard.press('Control+x')
  await page.waitForTimeout(150)
  assert.deepEqual(await outline(), whole)

  await select('分支')
  await page.keyboard.press('Control+x')
  await page.waitForTimeout(300)
  assert.deepEqual(await outline(), ['乙'])
  assert.equal(await toast(), '已剪切 4 个节点（缩进文本）')
  assert.equal(await clipboardText(), '分支\n\t叶一\n\t\t深处\n\t叶二 下行')
  // the history step has dropped the picture no node uses any more
  assert.equal(await page.evaluate(() => Object.keys(mindMap.renderer.renderTree.data.imgMap || {}).length), 0)

  await select('乙')
  await page.keyboard.press('Control+v')
  await page.waitForTimeout(400)
  const back = await page.evaluate(() => {
    const d = mindMap.getData().children[0].children[0].data
    return mindMap.renderer.renderTree.data.imgMap[d.image]
  })
  assert.equal(back, IMAGE)
  assert.equal((await outline()).length, 5)
})

test('a copy that reaches no clipboard says so and still pastes in this window', async () => {
  await fresh([leaf('甲', { note: 'n' }), leaf('乙')])
  await page.evaluate(() => {
    window.__realExec = document.execCommand
    document.execCommand = () => false
    navigator.clipboard.__realWrite = navigator.clipboard.writeText
    navigator.clipboard.writeText = () => Promise.reject(new DOMException('denied', 'NotAllowedError'))
    navigator.clipboard.__realRead = navigator.clipboard.read
    navigator.clipboard.__realReadText = navigator.clipboard.readText
    navigator.clipboard.read = () => Promise.reject(new DOMException('denied', 'NotAllowedError'))
    navigator.clipboard.readText = () => Promise.reject(new DOMException('denied', 'NotAllowedError'))
  })
  try {
    await select('甲')
    await page.keyboard.press('Control+c')
    await page.waitForTimeout(100)
    assert.equal(await toast(), '复制到剪贴板失败，可在本窗口内粘贴')
    await select('乙')
    await paste({})
    assert.deepEqual(await outline(), ['甲', '乙', '\t甲'])
    assert.equal(await page.evaluate(() => mindMap.getData().children[1].children[0].data.note), 'n')
  } finally {
    await page.evaluate(() => {
      document.execCommand = window.__realExec
      navigator.clipboard.writeText = navigator.clipboard.__realWrite
      navigator.clipboard.read = navigator.clipboard.__realRead
      navigator.clipboard.readText = navigator.clipboard.__realReadText
    })
  }
})

test('paste leaves text fields and open dialogs alone', async () => {
  await fresh([leaf('甲')])
  for (const mask of ['noteMask', 'longTextMask', 'linkMask', 'iconMask', 'styleMask', 'settingsMask', 'imgExportMask', 'zevoDlMask']) {
    await page.evaluate((id) => ($(id).hidden = false), mask)
    const r = await paste({ text: 'x' }, { until: 'nothing' })
    await page.evaluate((id) => ($(id).hidden = true), mask)
    assert.equal(r.prevented, false, mask)
    assert.deepEqual(await outline(), ['甲'], mask)
  }
  const r = await paste({ text: 'typed' }, { on: '#searchInput', until: 'nothing' })
  assert.equal(r.prevented, false)
  assert.deepEqual(await outline(), ['甲'])
})

test('menu paste reads the clipboard when allowed, falls back to the host files, and gives up on a hanging read', async () => {
  await fresh([])
  await page.evaluate(async () => {
    const html = new Blob(['<p>网页 &amp; 文字</p>'], { type: 'text/html' })
    const picture = await (await fetch('/icon.png')).blob()
    await navigator.clipboard.write([new ClipboardItem({ 'text/html': html, 'image/png': picture })])
  })
  await page.evaluate(() => pasteFromMenu())
  await page.waitForTimeout(300)
  assert.deepEqual(await outline(), ['网页 & 文字', ''])
  assert.equal(await page.evaluate(() => mindMap.getData().children[1].data.imageTitle), 'clipboard.png')

  const stub = (how) =>
    page.evaluate((how) => {
      const answer = () => (how === 'refuse' ? Promise.reject(new DOMException('denied', 'NotAllowedError')) : new Promise(() => {}))
      navigator.clipboard.read = answer
      navigator.clipboard.readText = answer
    }, how)
  const unstub = () => page.evaluate(() => {
    delete navigator.clipboard.read
    delete navigator.clipboard.readText
  })
  try {
    for (const how of ['refuse', 'hang']) {
      await fresh([])
      await stub(how)
      await hostClipboard(['/docs/a.txt'])
      await page.evaluate(() => pasteFromMenu())
      await page.waitForTimeout(300)
      assert.deepEqual(await outline(), ['a.txt -> /docs/a.txt'], how)
      assert.equal(await toast(), '已粘贴 1 个文件')
      await hostClipboard([])
      await page.evaluate(() => (mindMap.renderer.beingCopyData = null))
      await page.evaluate(() => pasteFromMenu())
      assert.equal(await toast(), '剪贴板没有可粘贴的内容', how)
      assert.deepEqual(await outline(), ['a.txt -> /docs/a.txt'])
    }
  } finally {
    await unstub()
  }
})

test('inserting a picture from the file dialog: picked, cancelled, failed, too large, not a picture', async () => {
  const h = await startHost({ dialogs: [] })
  const browser = await launchBrowser()
  const p = await openPage(browser, h.origin)
  try {
    const pics = path.join(h.home, 'pics')
    fs.mkdirSync(pics)
    fs.writeFileSync(path.join(pics, '大图.png'), png(800, 400))
    fs.writeFileSync(path.join(pics, 'fake.png'), 'text')
    fs.writeFileSync(path.join(pics, 'huge.png'), Buffer.alloc(31457281))
    const answers = [path.join(pics, '大图.png'), '', path.join(pics, 'gone.png'), path.join(pics, 'huge.png'), path.join(pics, 'fake.png')]
    fs.writeFileSync(path.join(h.home, 'dialogs.txt'), answers.map((a) => a + '\n').join(''))
    const said = []
    for (let i = 0; i < answers.length; i++) {
      said.push(
        await p.evaluate(async () => {
          els.toast.textContent = ''
          await insertImageFromFile()
          await new Promise((r) => setTimeout(r, 50))
          return els.toast.textContent
        }),
      )
    }
    assert.deepEqual(said, [
      '已插入图片：大图.png',
      '',
      '插入图片失败：读取图片失败：No such file or directory (os error 2)',
      '插入图片失败：图片过大（上限 30MB）',
      '读取图片失败',
    ])
    const nodes = await p.evaluate(() => mindMap.getData().children.map((c) => ({ size: c.data.imageSize, title: c.data.imageTitle })))
    assert.deepEqual(nodes, [{ size: { width: 320, height: 160, custom: true }, title: '大图.png' }])
  } finally {
    await closePage(p)
    await browser.close()
    await h.stop()
  }
})

test('links: web addresses to the browser, unsafe and foreign targets refused, local files confirmed unless pasted', async () => {
  await fresh([])
  const opened = async (target, answer) => {
    await page.evaluate(() => {
      window.__ipcLog.length = 0
      els.toast.textContent = ''
    })
    const done = page.evaluate((t) => openTarget(t), target)
    let asked = null
    if (answer !== undefined) {
      await page.waitForFunction(() => !$('confirmMask').hidden)
      asked = await page.evaluate(() => ({ title: $('confirmTitle').textContent, text: $('confirmText').textContent, detail: $('confirmDetail').textContent, ok: $('confirmOk').textContent }))
      await page.click(answer ? '#confirmOk' : '#confirmCancel')
    }
    await done
    return { sent: await ipcMessages(page), said: await toast(), asked }
  }
  const cases = [
    ['  https://example.org/a  ', ['external:https://example.org/a'], ''],
    ['HTTP://Example.org/B', ['external:http://Example.org/B'], ''],
    ['mailto:someone@example.org', [], '无法打开该链接：mailto:someone@example.org'],
    ['http:no-slashes', [], '无法打开该链接：http:no-slashes'],
    ['#section', [], ''],
    ['', [], ''],
    ['JavaScript:alert(1)', [], '已忽略不安全的链接：JavaScript:alert(1)'],
    ['data:text/html,' + 'x'.repeat(80), [], '已忽略不安全的链接：data:text/html,' + 'x'.repeat(45)],
    ['docs/notes.txt', [], '无法打开该链接：docs/notes.txt'],
    ['C:\\Users\\a\\notes.pdf', [], '无法打开该链接：C:\\Users\\a\\notes.pdf'],
    ['\\\\server\\share\\a.pdf', [], '无法打开该链接：\\\\server\\share\\a.pdf'],
    ['file:///C:/x/a.pdf', [], '无法打开该链接：file:///C:/x/a.pdf'],
    ['/tmp/SETUP.EXE', [], '出于安全考虑，不打开可执行文件或脚本：SETUP.EXE'],
    ['/tmp/x.exe. ', [], '出于安全考虑，不打开可执行文件或脚本：x.exe'],
    ['/tmp/Tool.EXE ', [], '出于安全考虑，不打开可执行文件或脚本：Tool.EXE'],
    ['/tmp/tool.js:stream', [], '出于安全考虑，不打开可执行文件或脚本：tool.js'],
    ['/tmp/notes:install.sh', [], '出于安全考虑，不打开可执行文件或脚本：notes:install.sh'],
    ['file:///tmp/run%20me.desktop', [], '出于安全考虑，不打开可执行文件或脚本：run me.desktop'],
    ['/opt/Tool.AppImage', [], '出于安全考虑，不打开可执行文件或脚本：Tool.AppImage'],
  ]
  for (const [target, sent, said] of cases) assert.deepEqual(await opened(target), { sent, said, asked: null }, target)

  const local = await opened('file://localhost/home/u/%E6%8A%A5%E5%91%8A.pdf', false)
  assert.deepEqual(local, {
    sent: [],
    said: '',
    asked: { title: '打开本地文件？', text: '这个链接指向本机文件，将由系统默认程序打开。确认要打开吗？', detail: '/home/u/报告.pdf', ok: '打开' },
  })
  assert.deepEqual((await opened('/home/u/报告.pdf', true)).sent, ['openfile:/home/u/报告.pdf'])
  // trusted paths keep their case: another file by Linux's reading
  await page.evaluate(() => markTrustedLocalPath('/home/u/Pasted.txt'))
  assert.deepEqual((await opened('/home/u/Pasted.txt')).sent, ['openfile:/home/u/Pasted.txt'])
  assert.deepEqual((await opened('/home/u/pasted.txt', false)).sent, [])
})

test('big maps: a paste that crosses the big-map count and a target off the view', async () => {
  await page.evaluate(() => (mindMap.opt.bigMapNodeCount = 40))
  try {
    await fresh(Array.from({ length: 30 }, (_, i) => leaf('n' + i)))
    await select('n3')
    const lines = Array.from({ length: 60 }, (_, i) => (i % 3 ? '\t' : '') + '行 ' + i).join('\n')
    await paste({ text: lines })
    const state = await page.evaluate(() => ({
      big: mindMap.opt.openPerformance,
      count: countNodes(mindMap.getData()),
    }))
    assert.deepEqual(state, { big: true, count: 91 })
    assert.deepEqual(await activeTexts(), ['n3'])

    await loadDoc(page, { layout: 'logicalStructure', root: fixtureRoot(), theme: THEME })
    const target = await page.evaluate(() => {
      const deep = Object.values(mindMap.renderer.nodeCache).find((n) => n.layerIndex === 4)
      mindMap.renderer.clearActiveNodeList()
      mindMap.renderer.addNodeToActiveList(deep)
      // the view far away: the target is laid out, not drawn
      mindMap.view.translateXY(-100000, -100000)
      return deep.getData('uid')
    })
    await page.waitForTimeout(300)
    await paste({ text: 'far\n\taway' })
    const after = await page.evaluate((uid) => {
      const n = mindMap.renderer.findNodeByUid(uid)
      return {
        drawn: !!n.group && n.group.node.isConnected,
        kids: n.children.map((c) => c.getData('text')).slice(-1),
        active: mindMap.renderer.activeNodeList.map((a) => a.getData('uid')),
      }
    }, target)
    assert.deepEqual(after, { drawn: false, kids: ['far'], active: [target] })
  } finally {
    await page.evaluate(() => (mindMap.opt.bigMapNodeCount = 1000))
  }
  assert.deepEqual(page.problems.filter((p) => !p.includes('Failed to load resource')), [])
})

test('the plain text of simple markup, read without a parse, is what the parse reads', async () => {
  const texts = [
    '<p>中心主题</p>',
    '<p>a</p><p>b</p>',
    '<p></p><p>x</p>',
    '<p><span style="font-weight: bold;">粗</span><span>体 &amp; more</span></p>',
    '<p>typed &amp;lt; literally</p>',
    '<p>&quot;q&quot; &#39;s&#39; a&nbsp;b</p>',
    'a &amp; b',
    'plain',
    '<p>&copy; kept for the parse</p>',
    '<p>a<br>b</p>',
    '<p><span><br></span></p><p>y</p>',
    '<p>a\r\nb</p>',
    '<div>d</div>',
  ]
  const got = await page.evaluate(
    (texts) => texts.map((t) => [plainOfHtml(t), /[<>]/.test(t) ? htmlToPlainText(t) : decodeEntities(t)]),
    texts,
  )
  for (let i = 0; i < texts.length; i++) assert.equal(got[i][0], got[i][1], JSON.stringify(texts[i]))
})

test('link and attachment titles are text, whatever they hold', async () => {
  const odd = '/tmp/<b>粗</b> &amp; <img src=x>.txt'
  await fresh([leaf('附件', { attachmentUrl: '/tmp/a.pdf', attachmentName: '<i>斜</i>.pdf' })])
  await hostClipboard([odd])
  await paste({ files: [{ name: '<b>粗</b> &amp; <img src=x>.txt', text: '' }] })
  const titles = await page.evaluate(() =>
    [...document.querySelectorAll('#mindMapContainer title')].map((t) => ({ text: t.textContent, children: t.childElementCount })),
  )
  assert.deepEqual(
    titles.filter((t) => t.text.includes('.')),
    [
      { text: '<i>斜</i>.pdf', children: 0 },
      { text: odd, children: 0 },
    ],
  )
})

test('an insert that throws leaves the map as it was', async () => {
  await fresh([leaf('甲')])
  await select('甲')
  const seen = page.problems.length
  await page.evaluate(() => mindMap.command.commands.INSERT_MULTI_CHILD_NODE.push(() => { throw new Error('insert broke') }))
  try {
    await paste({ text: 'a\nb' }, { until: 'toast' })
  } finally {
    await page.evaluate(() => mindMap.command.commands.INSERT_MULTI_CHILD_NODE.pop())
  }
  await page.waitForTimeout(200)
  assert.deepEqual(await outline(), ['甲'])
  assert.equal(await toast(), '没有可粘贴的内容')
  assert.equal(await page.evaluate(() => pasteRestoreTarget), null)
  assert.ok(page.problems.slice(seen).some((p) => p.includes('insert broke')))
  page.problems.length = seen
})
