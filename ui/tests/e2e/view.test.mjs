// Image export, printing and search in the editor page: PNG files written by
// the host through its scripted save dialog, the print frame, and the search
// bar with replace and filter over real maps.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import zlib from 'node:zlib'
import { startHost, launchBrowser, openPage, closePage, loadDoc } from './harness.mjs'

let host
let browser
let page

// The print dialog of the frame is replaced by a record of what it would print.
function stubFramePrint() {
  if (window === window.top) return
  window.print = () => {
    const img = document.querySelector('img')
    window.top.__printed.push({
      src: img ? img.src : null,
      width: img ? img.naturalWidth : 0,
      style: document.querySelector('style') ? document.querySelector('style').textContent : '',
      charset: document.characterSet,
    })
  }
}

before(async () => {
  host = await startHost({ dialogs: [] })
  browser = await launchBrowser()
  page = await openPage(browser, host.origin, { init: stubFramePrint })
  await page.waitForTimeout(1500)
  await page.evaluate(() => {
    window.__printed = []
    window.__toasts = []
    new MutationObserver(() => window.__toasts.push(els.toast.textContent)).observe(els.toast, { childList: true, characterData: true, subtree: true })
  })
})

after(async () => {
  if (page) await closePage(page)
  if (browser) await browser.close()
  if (host) await host.stop()
})

// ---- helpers ---------------------------------------------------------------

const MAP = {
  data: { text: 'Root' },
  children: [
    { data: { text: 'Apple pie' }, children: [{ data: { text: 'crust' }, children: [] }, { data: { text: 'apple filling' }, children: [] }] },
    { data: { text: 'banana' }, children: [] },
    { data: { text: 'APPLE tart', generalization: { text: 'apple summary' } }, children: [] },
    { data: { text: '<p>Big <b>APPLE</b></p>', richText: true }, children: [] },
  ],
}

async function freshMap(doc = MAP) {
  await page.evaluate(() => {
    closeSearch()
    closeImageExport()
  })
  await loadDoc(page, doc)
}

// Every rendered node (summaries included) as {text, opacity, active}.
function renderedNodes() {
  return page.evaluate(() => {
    const out = []
    eachRenderedNode((n) =>
      out.push({ text: searchableText(n.getData()), opacity: n.group.node.style.opacity, active: !!n.getData('isActive') }),
    )
    return out
  })
}

async function clickNode(text) {
  const box = await page.evaluate((t) => {
    let found = null
    eachRenderedNode((n) => {
      if (searchableText(n.getData()) === t) found = n.group.node.getBoundingClientRect().toJSON()
    })
    return found
  }, text)
  assert.ok(box, 'node ' + text)
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2)
  await page.waitForFunction((t) => mindMap.renderer.activeNodeList.some((n) => searchableText(n.getData()) === t), text)
}

async function clearSelection() {
  await page.evaluate(() => mindMap.execCommand('CLEAR_ACTIVE_NODE'))
  await page.waitForFunction(() => mindMap.renderer.activeNodeList.length === 0)
}

const toastCount = () => page.evaluate(() => window.__toasts.length)
async function nextToast(since) {
  await page.waitForFunction((n) => window.__toasts.length > n, since, { timeout: 20000 })
  return page.evaluate((n) => window.__toasts[n], since)
}

function answerDialog(line) {
  fs.writeFileSync(path.join(host.home, 'dialogs.txt'), line + '\n')
}

// Width, height and the alpha of the top-left pixel of a PNG file. Only the
// start of the image data is inflated: the first pixel is stored unfiltered
// whatever the row's filter, since its neighbours count as zero.
function readPng(file) {
  const buf = fs.readFileSync(file)
  assert.equal(buf.subarray(0, 8).toString('hex'), '89504e470d0a1a0a', 'PNG signature')
  let off = 8
  let ihdr = null
  const idat = []
  while (off < buf.length) {
    const len = buf.readUInt32BE(off)
    const type = buf.toString('latin1', off + 4, off + 8)
    const data = buf.subarray(off + 8, off + 8 + len)
    if (type === 'IHDR') ihdr = { width: data.readUInt32BE(0), height: data.readUInt32BE(4), colorType: data[9] }
    if (type === 'IDAT') idat.push(data)
    if (type === 'IEND') break
    off += 12 + len
  }
  const head = Buffer.concat(idat).subarray(0, 1024)
  const raw = zlib.inflateSync(head, { finishFlush: zlib.constants.Z_SYNC_FLUSH })
  const alpha = ihdr.colorType === 6 ? raw[4] : 255
  return { width: ihdr.width, height: ihdr.height, alpha }
}

// Runs the dialog the way a user does and returns the toast it ends with.
async function exportThroughDialog({ scale = 1, transparent = false, selection = false, answer }) {
  answerDialog(answer)
  await page.evaluate(() => openImageExport())
  await page.selectOption('#imgScale', String(scale))
  await page.setChecked('#imgTransparent', transparent)
  if (selection) await page.check('#imgSelection')
  const since = await toastCount()
  await page.click('#imgExportDo')
  return nextToast(since)
}

// The on-screen box of the given nodes at zoom 1, plus the export padding.
function expectedSize(texts) {
  return page.evaluate((texts) => {
    const boxes = []
    eachRenderedNode((n) => {
      if (!texts || texts.includes(searchableText(n.getData()))) boxes.push(n.group.node.getBoundingClientRect())
    })
    const width = Math.max(...boxes.map((b) => b.right)) - Math.min(...boxes.map((b) => b.left))
    const height = Math.max(...boxes.map((b) => b.bottom)) - Math.min(...boxes.map((b) => b.top))
    return { width: width + 2 * mindMap.opt.exportPaddingX, height: height + 2 * mindMap.opt.exportPaddingY }
  }, texts)
}

const exportOptions = () =>
  page.evaluate(() => ({ scale: mindMap.opt.minExportImgCanvasScale, max: mindMap.opt.maxCanvasSize }))

// ---- image export ---------------------------------------------------------------

test('the export dialog offers the branch of the selected node only', async () => {
  await freshMap({
    data: { text: 'Root' },
    children: [
      { data: { text: 'Apple pie', generalization: { text: 'summary' } }, children: [] },
      { data: { text: '' }, children: [] },
      { data: { text: 'x'.repeat(50) }, children: [] },
    ],
  })
  const cases = [
    [null, { disabled: true, name: '（未选中节点）', sub: '整图' }],
    ['Apple pie', { disabled: false, name: '：Apple pie', sub: '选中节点可仅导出分支' }],
    ['summary', { disabled: true, name: '（未选中节点）', sub: '整图' }],
    ['', { disabled: false, name: '：（空节点）', sub: '选中节点可仅导出分支' }],
    ['x'.repeat(50), { disabled: false, name: '：' + 'x'.repeat(40), sub: '选中节点可仅导出分支' }],
  ]
  for (const [select, want] of cases) {
    await clearSelection()
    if (select !== null) await clickNode(select)
    const got = await page.evaluate(() => {
      els.imgSelection.disabled = false
      els.imgSelection.checked = true
      openImageExport()
      const r = {
        disabled: els.imgSelection.disabled,
        name: els.imgSelectionName.textContent,
        sub: els.imgExportNode.textContent,
        checked: els.imgSelection.checked,
      }
      closeImageExport()
      return r
    })
    assert.deepEqual({ disabled: got.disabled, name: got.name, sub: got.sub }, want, String(select))
    if (want.disabled) assert.equal(got.checked, false, 'a disabled box is unchecked')
  }
})

test('the dialog closes on cancel and on a press on the mask, not on the panel', async () => {
  await freshMap()
  const hidden = () => page.evaluate(() => els.imgExportMask.hidden)
  await page.evaluate(() => openImageExport())
  await page.click('#imgExportPanel .modal-head')
  assert.equal(await hidden(), false)
  await page.click('#imgExportCancel')
  assert.equal(await hidden(), true)
  await page.evaluate(() => openImageExport())
  await page.mouse.click(5, 400)
  assert.equal(await hidden(), true)
})

test('PNG files of the whole map and of a branch have the size of their scale', async () => {
  await freshMap()
  // measured before the selection outline enlarges the node's box
  const whole = await expectedSize(null)
  const branch = await expectedSize(['Apple pie', 'crust', 'apple filling'])
  await clickNode('Apple pie')
  const cases = [
    { scale: 1, selection: false, size: whole },
    { scale: 3, selection: false, size: whole },
    { scale: 1, selection: true, size: branch },
    { scale: 2, selection: true, size: branch },
  ]
  for (const c of cases) {
    const file = path.join(host.home, `map-${c.scale}-${c.selection}.png`)
    const toast = await exportThroughDialog({ scale: c.scale, selection: c.selection, answer: file })
    assert.equal(toast, '已导出到 ' + file)
    const png = readPng(file)
    const label = JSON.stringify(c)
    assert.ok(Math.abs(png.width - c.size.width * c.scale) <= 2 * c.scale, `${label} width ${png.width}`)
    assert.ok(Math.abs(png.height - c.size.height * c.scale) <= 2 * c.scale, `${label} height ${png.height}`)
  }
  assert.deepEqual(await exportOptions(), { scale: 2, max: 16384 }, 'engine options restored')
})

test('the selection outline stays out of the image', async () => {
  await freshMap()
  await clickNode('Apple pie')
  // pixels in the outline's colour, with and without the selection
  const stroke = await page.evaluate(() => mindMap.renderer.activeNodeList[0].group.node.querySelector('.smm-hover-node').getAttribute('stroke'))
  const outlinePixels = () =>
    page.evaluate(async (colourText) => {
      const colour = parseColor(colourText)
      const img = new Image()
      img.src = await renderMapImage({ scale: 2 })
      await img.decode()
      const canvas = document.createElement('canvas')
      canvas.width = img.width
      canvas.height = img.height
      const ctx = canvas.getContext('2d')
      ctx.drawImage(img, 0, 0)
      const px = ctx.getImageData(0, 0, img.width, img.height).data
      let n = 0
      for (let i = 0; i < px.length; i += 4) {
        if (Math.abs(px[i] - colour.r) + Math.abs(px[i + 1] - colour.g) + Math.abs(px[i + 2] - colour.b) < 24) n++
      }
      return n
    }, stroke)
  const selected = await outlinePixels()
  assert.equal(await page.evaluate(() => mindMap.renderer.activeNodeList.length), 1, 'the node stays selected')
  await clearSelection()
  assert.equal(selected, await outlinePixels())
})

test('a transparent export leaves the background out, an opaque one draws it', async () => {
  await freshMap()
  for (const transparent of [true, false]) {
    const file = path.join(host.home, `corner-${transparent}.png`)
    await exportThroughDialog({ transparent, answer: file })
    assert.equal(readPng(file).alpha, transparent ? 0 : 255, `transparent ${transparent}`)
  }
})

test('a transparent export drops the fills derived from the background and keeps own fills', async () => {
  await page.evaluate(() => {
    applyAppearance('light', false)
    applyThemeChoice('default', false)
  })
  await freshMap({
    data: { text: 'Root' },
    children: [{ data: { text: 'second' }, children: [{ data: { text: 'deep' }, children: [] }, { data: { text: 'own', fillColor: '#ff0000' }, children: [] }] }],
  })
  const got = await page.evaluate(async () => {
    // each shape is labelled with its node's text so the serialised SVG can be read back
    eachRenderedNode((n) => n.group.node.querySelector('.smm-node-shape').setAttribute('data-label', searchableText(n.getData())))
    const { str } = await mindMap.doExport.getSvgData()
    const fills = (s) => {
      const out = {}
      for (const tag of s.match(/<[^<>]*class="[^"]*smm-node-shape[^<>]*>/g) || []) {
        out[/\sdata-label="([^"]*)"/.exec(tag)[1]] = /\sfill="([^"]*)"/.exec(tag)[1]
      }
      return out
    }
    return { derived: colorHex(derivedFills.node), before: fills(str), after: fills(stripDerivedFillsForExport(str)) }
  })
  assert.equal(got.derived, '#fafafa', 'the theme derives the deep fill from its background')
  assert.equal(got.before.deep, '#fafafa')
  assert.deepEqual(got.after, { ...got.before, deep: 'transparent' })
  assert.equal(got.after.own, '#ff0000')
  await page.evaluate(() => {
    applyAppearance('dark', false)
  })
})

test('a failed render ends in a toast and leaves the engine options as they were', async () => {
  await freshMap()
  const got = await page.evaluate(async () => {
    const exporter = mindMap.doExport
    const own = exporter.svgToPng
    exporter.svgToPng = () => Promise.reject(new Error('canvas lost'))
    try {
      const url = await renderMapImage({ scale: 3 })
      return { url, scale: mindMap.opt.minExportImgCanvasScale, max: mindMap.opt.maxCanvasSize }
    } finally {
      exporter.svgToPng = own
    }
  })
  assert.deepEqual(got, { url: null, scale: 2, max: 16384 })

  await page.evaluate(() => {
    const exporter = mindMap.doExport
    const own = exporter.svgToPng
    exporter.svgToPng = () => {
      exporter.svgToPng = own
      return Promise.resolve('data:,')
    }
  })
  const toast = await exportThroughDialog({ answer: path.join(host.home, 'never.png') })
  assert.equal(toast, '导出图片失败', 'an empty canvas is a failure, not a blank file')
  assert.equal(fs.existsSync(path.join(host.home, 'never.png')), false)
})

test('a map too large for one canvas at 8x is scaled down to fit instead of coming out blank', async () => {
  // wide and tall: at 8x both sides pass the canvas limits and the area is
  // more than a canvas can hold
  const chain = (n) => (n ? [{ data: { text: 'level ' + n + ' with a longer text' }, children: chain(n - 1) }] : [])
  const doc = { data: { text: 'Root' }, children: [] }
  for (let i = 0; i < 70; i++) doc.children.push({ data: { text: 'child number ' + i }, children: i === 0 ? chain(11) : [] })
  await freshMap(doc)
  await clearSelection()
  const size = await expectedSize(null)
  const url = await page.evaluate(() => renderMapImage({ scale: 8 }))
  assert.match(url, /^data:image\/png;base64,/)
  const file = path.join(host.home, 'large.png')
  fs.writeFileSync(file, Buffer.from(url.slice(url.indexOf(',') + 1), 'base64'))
  const png = readPng(file)
  assert.ok(png.width <= 16384 && png.height <= 16384, `${png.width}x${png.height}`)
  assert.ok(png.width * png.height <= 16384 * 16384)
  assert.ok(png.height > 16384 * 0.95, 'scaled down no further than needed')
  assert.ok(Math.abs(png.width / png.height - size.width / size.height) < 0.01, 'proportions kept')
  assert.equal(png.alpha, 255, 'the background is drawn')
  assert.deepEqual(await exportOptions(), { scale: 2, max: 16384 })
})

test('the answer of the save dialog decides the toast of an export', async () => {
  await freshMap()
  const since = await toastCount()
  answerDialog('')
  await page.evaluate(() => openImageExport())
  const answered = page.waitForResponse('**/_export')
  await page.click('#imgExportDo')
  assert.deepEqual(await (await answered).json(), { cancelled: true })
  await page.waitForTimeout(200)
  assert.equal(await toastCount(), since, 'a cancelled dialog shows nothing')

  await page.route('**/_export', (route) =>
    route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ error: '磁盘已满' }) }),
  )
  try {
    assert.equal(await exportThroughDialog({ answer: path.join(host.home, 'full.png') }), '导出失败：磁盘已满')
  } finally {
    await page.unroute('**/_export')
  }
  const request = page.waitForRequest('**/_export')
  await exportThroughDialog({ answer: path.join(host.home, 'named.png') })
  const body = JSON.parse((await request).postData())
  assert.equal(body.kind, 'png')
  assert.equal(body.defaultName, '未命名.png')
  assert.equal(Buffer.from(body.base64, 'base64').subarray(1, 4).toString(), 'PNG')
})

// ---- printing ---------------------------------------------------------------------

test('printing loads the map image at 2x into the hidden frame and prints it', async () => {
  await freshMap()
  await clearSelection()
  const whole = await expectedSize(null)
  await page.evaluate(() => {
    window.__printed.length = 0
    return doPrint()
  })
  await page.waitForFunction(() => window.__printed.length === 1)
  const [printed] = await page.evaluate(() => window.__printed)
  assert.match(printed.src, /^data:image\/png;base64,/)
  assert.ok(Math.abs(printed.width - whole.width * 2) <= 4, `image width ${printed.width}`)
  assert.equal(printed.style, '@page{margin:10mm}html,body{margin:0}body{display:flex;justify-content:center}img{max-width:100%;height:auto}')
  assert.equal(printed.charset, 'UTF-8')
  await page.evaluate(() => doPrint())
  await page.waitForFunction(() => window.__printed.length === 2, null, { timeout: 5000 })
  assert.ok((await page.evaluate(() => window.__printed[1].src)) === printed.src, 'the same map prints again')

  const failed = await page.evaluate(async () => {
    const exporter = mindMap.doExport
    const own = exporter.getSvgData
    exporter.getSvgData = () => Promise.reject(new Error('no svg'))
    const since = window.__toasts.length
    try {
      await doPrint()
    } finally {
      exporter.getSvgData = own
    }
    return window.__toasts.slice(since)
  })
  assert.deepEqual(failed, ['打印失败'])
})

// ---- search -----------------------------------------------------------------------

const counter = () => page.evaluate(() => els.searchCount.textContent)

// Plain texts of the document's nodes and summaries, breadth first.
const docTexts = () =>
  page.evaluate(() => {
    const out = []
    const queue = [mindMap.getData()]
    for (let i = 0; i < queue.length; i++) {
      out.push(searchableText(queue[i].data))
      for (const g of summaryEntries(queue[i].data.generalization)) out.push(searchableText(g))
      queue.push(...(queue[i].children || []))
    }
    return out
  })

async function typeQuery(text) {
  await page.evaluate(() => openSearch())
  await page.fill('#searchInput', text)
}

async function waitSearch(count, active) {
  await page.waitForFunction(
    ([count, active]) => {
      const node = mindMap.renderer.activeNodeList[0]
      return els.searchCount.textContent === count && (active === undefined || (node && searchableText(node.getData()) === active))
    },
    [count, active],
  )
}

test('search ignores case and walks the matches with Enter and Shift + Enter', async () => {
  await freshMap()
  await typeQuery('APPLE')
  await waitSearch('1/5', 'Apple pie')
  // breadth first: the second level with each summary after its node, then deeper
  const steps = [
    ['Enter', '2/5', 'APPLE tart'],
    ['Enter', '3/5', 'apple summary'],
    ['Enter', '4/5', 'Big APPLE'],
    ['Shift+Enter', '3/5', 'apple summary'],
    ['Shift+Enter', '2/5', 'APPLE tart'],
    ['Shift+Enter', '1/5', 'Apple pie'],
    ['Shift+Enter', '5/5', 'apple filling'],
    ['Enter', '1/5', 'Apple pie'],
  ]
  for (const [key, count, active] of steps) {
    await page.press('#searchInput', key)
    await waitSearch(count, active)
  }
  await page.click('#searchNext')
  await waitSearch('2/5', 'APPLE tart')
  await page.click('#searchPrev')
  await waitSearch('1/5', 'Apple pie')

  await page.fill('#searchInput', 'apple ')
  await page.waitForTimeout(100)
  assert.equal(await counter(), '1/5', 'a trailing space does not move the search on')
  await page.fill('#searchInput', '')
  assert.equal(await counter(), '')
  await page.fill('#searchInput', 'cherry')
  await waitSearch('0')
  await page.press('#searchInput', 'Escape')
  assert.equal(await page.evaluate(() => els.searchBar.hidden), true)
})

test('the search text is taken literally', async () => {
  await freshMap({
    data: { text: 'Root' },
    children: [{ data: { text: 'a.b (x)' }, children: [] }, { data: { text: 'axb (x)' }, children: [] }],
  })
  await typeQuery('A.B (X')
  await waitSearch('1/1', 'a.b (x)')
  await page.evaluate(() => setReplaceRow(true))
  await page.fill('#replaceInput', '$&-$1')
  await page.press('#replaceInput', 'Shift+Enter')
  await page.waitForFunction(() => searchableText(mindMap.getData().children[0].data) !== 'a.b (x)')
  assert.deepEqual(await docTexts(), ['Root', '$&-$1)', 'axb (x)'])
})

test('replace changes the current match and replace all every match, each one undo step', async () => {
  const original = ['Root', 'Apple pie', 'banana', 'APPLE tart', 'apple summary', 'Big APPLE', 'crust', 'apple filling']
  const cases = [
    { key: 'Enter', replace: 'pear', toast: null, want: ['Root', 'pear pie', 'banana', 'APPLE tart', 'apple summary', 'Big APPLE', 'crust', 'apple filling'] },
    { key: 'Shift+Enter', replace: 'Pear', toast: '已替换 5 处', want: ['Root', 'Pear pie', 'banana', 'Pear tart', 'Pear summary', 'Big Pear', 'crust', 'Pear filling'] },
    { key: 'Shift+Enter', replace: '', toast: '已替换 5 处', want: ['Root', ' pie', 'banana', ' tart', ' summary', 'Big ', 'crust', ' filling'] },
  ]
  for (const c of cases) {
    await freshMap()
    assert.deepEqual(await docTexts(), original)
    await typeQuery('apple')
    await waitSearch('1/5', 'Apple pie')
    await page.evaluate(() => setReplaceRow(true))
    await page.fill('#replaceInput', c.replace)
    const label = `${c.key} "${c.replace}"`
    const since = await toastCount()
    const steps = await page.evaluate(() => mindMap.command.history.length)
    await page.press('#replaceInput', c.key)
    await page.waitForFunction((n) => mindMap.command.history.length > n, steps)
    await page.waitForTimeout(100)
    assert.deepEqual(await docTexts(), c.want, label)
    assert.equal(await page.evaluate(() => mindMap.command.history.length), steps + 1, `${label}: one history step`)
    if (c.toast) assert.equal(await nextToast(since), c.toast)
    else assert.equal(await counter(), '0', 'the replaced match is no longer current')
    const rich = await page.evaluate(() => mindMap.getData().children[3].data.text)
    assert.match(rich, /^<p><span>Big /, `${label}: the rich text keeps its markup`)
    await page.evaluate(() => mindMap.execCommand('BACK'))
    await page.waitForFunction(
      (want) => {
        const out = []
        const queue = [mindMap.getData()]
        for (let i = 0; i < queue.length; i++) {
          out.push(searchableText(queue[i].data))
          for (const g of summaryEntries(queue[i].data.generalization)) out.push(searchableText(g))
          queue.push(...(queue[i].children || []))
        }
        return JSON.stringify(out) === JSON.stringify(want)
      },
      original,
      { timeout: 3000 },
    )
  }
})

test('replacing after an edit elsewhere works on fresh matches', async () => {
  await freshMap({ data: { text: 'Root' }, children: [{ data: { text: 'apple' }, children: [] }, { data: { text: 'kiwi' }, children: [] }] })
  await typeQuery('apple')
  await waitSearch('1/1', 'apple')
  // an edit that is not a replace resets the plug-in's own search text
  await page.evaluate(() => mindMap.renderer.root.children[1].setText('kiwi apple'))
  await page.waitForFunction(() => mindMap.search.searchText === '')
  await page.evaluate(() => setReplaceRow(true))
  await page.fill('#replaceInput', 'X')
  const since = await toastCount()
  await page.click('#replaceAll')
  assert.equal(await nextToast(since), '已替换 2 处')
  await page.waitForTimeout(100)
  assert.deepEqual(await docTexts(), ['Root', 'X', 'kiwi X'])

  await page.fill('#searchInput', 'nothing here')
  for (const button of ['#replaceOne', '#replaceAll']) {
    const before = await toastCount()
    await page.click(button)
    assert.equal(await nextToast(before), '没有匹配项', button)
  }
})

test('the filter dims the nodes that do not match, also after a re-render, until the bar closes', async () => {
  await freshMap()
  await typeQuery('APPLE')
  await waitSearch('1/5')
  await page.click('#searchFilterToggle')
  const dimmed = async () => Object.fromEntries((await renderedNodes()).map((n) => [n.text, n.opacity]))
  const want = {
    Root: '0.18',
    'Apple pie': '',
    crust: '0.18',
    'apple filling': '',
    banana: '0.18',
    'APPLE tart': '',
    'apple summary': '',
    'Big APPLE': '',
  }
  assert.deepEqual(await dimmed(), want)
  assert.equal(await page.evaluate(() => els.searchFilterToggle.classList.contains('on')), true)

  // collapsing and expanding re-creates the branch's node elements
  for (const expand of [false, true]) {
    await page.evaluate((expand) => mindMap.execCommand('SET_NODE_EXPAND', mindMap.renderer.root.children[0], expand), expand)
    await page.waitForFunction(
      (n) => {
        let count = 0
        eachRenderedNode(() => count++)
        return count === n
      },
      expand ? 8 : 6,
    )
  }
  await page.waitForTimeout(100)
  assert.deepEqual(await dimmed(), want)

  await page.click('#searchClose')
  const closed = await page.evaluate(() => ({
    bar: els.searchBar.hidden,
    input: els.searchInput.value,
    count: els.searchCount.textContent,
    replace: els.replaceRow.hidden,
    filter: searchFilterOn,
    index: searchIndex,
    total: searchTotal,
    searching: mindMap.search.isSearching,
  }))
  assert.deepEqual(closed, { bar: true, input: '', count: '', replace: true, filter: false, index: -1, total: 0, searching: false })
  assert.ok((await renderedNodes()).every((n) => n.opacity === ''))
})

test('the bar opens with or without the replace row and a new document closes it', async () => {
  await freshMap()
  const rowHidden = () => page.evaluate(() => els.replaceRow.hidden)
  await page.evaluate(() => openSearch(true))
  assert.equal(await rowHidden(), false)
  assert.equal(await page.evaluate(() => document.activeElement === els.searchInput), true)
  await page.evaluate(() => openSearch())
  assert.equal(await rowHidden(), false, 'no argument keeps the row as it is')
  await page.evaluate(() => openSearch(false))
  assert.equal(await rowHidden(), true)
  await page.click('#searchReplaceToggle')
  assert.equal(await rowHidden(), false)
  await page.fill('#searchInput', 'apple')
  await page.fill('#replaceInput', 'pear')
  await page.evaluate(() => newDoc())
  assert.deepEqual(await page.evaluate(() => ({ bar: els.searchBar.hidden, input: els.searchInput.value })), { bar: true, input: '' })
})
