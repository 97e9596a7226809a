// The node editors against the real host: the long text box, the note editor
// and its tooltip, the hyperlink editor, the marker picker with the editor's
// faces, and the keys that reach the map while one of them is open.
import { test, before } from 'node:test'
import assert from 'node:assert/strict'
import { installNodeHelpers, loadDoc, nodeBox, sharedEditor } from './harness.mjs'

const editor = sharedEditor()
let page
before(async () => {
  ;({ page } = await editor.ready)
  await page.evaluate(installNodeHelpers)
})

const BOLD_TEXT = '<p><span style="font-weight: bold;">粗体</span>文字</p>'
const DOC = {
  layout: 'logicalStructure',
  root: {
    // written by this engine: its rich text is taken as it is
    smmVersion: '0.14.0-fix.3',
    data: { text: '中心主题' },
    children: [
      { data: { text: BOLD_TEXT, richText: true }, children: [] },
      // a pasted node: escaped text without markup
      { data: { text: '甲 &amp; 乙', richText: true }, children: [] },
      { data: { text: '备注节点', note: '<p>a &amp;lt; b</p>' }, children: [] },
      { data: { text: '旧表情', icon: ['expression_1', 'priority_2'] }, children: [] },
    ],
  },
  theme: { template: 'orbimindDark', config: {} },
}

async function fresh(doc = DOC) {
  await page.evaluate(() => {
    for (const close of [() => closeLongTextEditor(false), () => closeNoteEditor(false), () => closeLinkEditor(false), closeIconPicker]) close()
    closeMenu()
    hideNodeNoteTooltip()
  })
  await loadDoc(page, doc)
  await page.evaluate(() => __clearToast())
}

const frames = (n = 2) =>
  page.evaluate(
    (k) =>
      new Promise((r) => {
        const step = () => (k-- > 0 ? requestAnimationFrame(step) : r())
        step()
      }),
    n,
  )
// The history folds commands within 100 ms into one step.
const historySettles = () => page.waitForTimeout(160)
const shown = (id) => page.evaluate((i) => !$(i).hidden, id)
const data = (text, key) => page.evaluate(([t, k]) => __dataOf(t)[k], [text, key])
const focused = () => page.evaluate(() => (document.activeElement === document.body ? 'body' : document.activeElement.id))

test('long text: plain text in, a paragraph per line out, an unchanged text keeps its formatting', async () => {
  await fresh()
  await page.evaluate(() => __select('粗体文字'))
  await page.click('#btnLongText')
  await frames()
  assert.equal(await shown('longTextMask'), true)
  assert.deepEqual(
    await page.evaluate(() => [els.ltNodeTitle.textContent, els.longTextArea.value, els.longTextArea.selectionStart]),
    ['粗体文字', '粗体文字', 4],
  )
  assert.equal(await focused(), 'longTextArea')
  // Ctrl+Enter with the text as it was: nothing written, the bold stays
  const before = await page.evaluate(() => __historyAt())
  await page.keyboard.press('Control+Enter')
  assert.equal(await shown('longTextMask'), false)
  assert.equal(await focused(), 'body')
  await historySettles()
  assert.equal(await data('粗体文字', 'text'), BOLD_TEXT)
  assert.equal(await page.evaluate(() => __historyAt()), before)

  // escaped text shows its characters, in the box and in the title
  await page.evaluate(() => __select('甲 & 乙'))
  await page.click('#btnLongText')
  await frames()
  assert.deepEqual(await page.evaluate(() => [els.ltNodeTitle.textContent, els.longTextArea.value]), ['甲 & 乙', '甲 & 乙'])
  // Enter is a line break; three lines with an empty middle one
  await page.keyboard.press('Control+a')
  await page.keyboard.type('一 <b>')
  await page.keyboard.press('Enter')
  await page.keyboard.press('Enter')
  await page.keyboard.type('三')
  assert.equal(await shown('longTextMask'), true)
  await page.keyboard.press('Control+Enter')
  assert.equal(await data('一 <b>\n\n三', 'text'), '<p>一 &lt;b&gt;</p><p><br></p><p>三</p>')
  assert.equal(await page.evaluate(() => __toast()), '节点文本已更新')

  // Escape and a press on the mask cancel
  await page.evaluate(() => __select('一 <b>\n\n三'))
  for (const cancel of [() => page.keyboard.press('Escape'), () => page.mouse.click(8, 400)]) {
    await page.click('#btnLongText')
    await frames()
    await page.keyboard.type('丢弃')
    await cancel()
    assert.equal(await shown('longTextMask'), false)
    assert.equal(await data('一 <b>\n\n三', 'text'), '<p>一 &lt;b&gt;</p><p><br></p><p>三</p>')
  }

  // keys typed while the focus is still outside the box (it moves in a
  // frame after opening) land in the box, at its end, and never on the map
  await page.click('#btnLongText')
  await frames()
  await page.evaluate(() => document.activeElement.blur())
  await page.keyboard.type('续x')
  await page.keyboard.press('Enter')
  assert.equal(await focused(), 'longTextArea')
  assert.equal(await page.evaluate(() => els.longTextArea.value), '一 <b>\n\n三续x\n')
  await page.keyboard.press('Escape')
  assert.equal(await page.evaluate(() => mindMap.getData().children.length), 4)

  // nothing selected: the root; the settings panel open: nothing
  await page.evaluate(() => mindMap.renderer.clearActiveNodeList())
  await page.evaluate(() => openLongTextEditor())
  assert.equal(await page.evaluate(() => els.ltNodeTitle.textContent), '中心主题')
  await page.evaluate(() => closeLongTextEditor(false))
  await page.evaluate(() => {
    $('settingsMask').hidden = false
    openLongTextEditor()
    openNoteEditor(mindMap.renderer.root)
  })
  assert.deepEqual([await shown('longTextMask'), await shown('noteMask')], [false, false])
  await page.evaluate(() => ($('settingsMask').hidden = true))
})

test('note: text in and out escaped once, an empty save removes it, the tooltip shows it as text', async () => {
  await fresh()
  await page.evaluate(() => mindMap.renderer.clearActiveNodeList())
  await page.evaluate(() => openNoteEditor())
  assert.equal(await shown('noteMask'), false)
  assert.equal(await page.evaluate(() => __toast()), '请先选中一个节点')

  // a note as HTML from another file: its text, decoded once
  await page.evaluate(async () => openNoteEditor(await __byText('备注节点')))
  assert.equal(await page.evaluate(() => els.noteArea.value), 'a &lt; b')
  await page.evaluate(() => closeNoteEditor(false))

  const note = '<b>粗</b> & 1\n2'
  await page.evaluate(async () => openNoteEditor(await __byText('粗体文字')))
  await frames()
  await page.fill('#noteArea', '<b>粗</b> & 1\r\n2')
  await page.click('#noteSave')
  assert.equal(await data('粗体文字', 'note'), '&lt;b&gt;粗&lt;/b&gt; &amp; 1\n2')
  assert.equal(await page.evaluate(() => __toast()), '备注已保存')
  await historySettles()
  const at = await page.evaluate(() => __historyAt())
  await page.evaluate(async () => openNoteEditor(await __byText('粗体文字')))
  assert.equal(await page.evaluate(() => els.noteArea.value), note)
  await page.evaluate(() => closeNoteEditor(true))
  await historySettles()
  assert.equal(await page.evaluate(() => __historyAt()), at, 'an unchanged note writes nothing')

  // the tooltip: a second on the node, the note as plain text, right of it
  const box = await nodeBox(page, '粗体文字')
  const t0 = Date.now()
  await page.mouse.move(box.cx, box.cy)
  await page.waitForFunction(() => document.querySelector('.node-note-tooltip.show'), null, { timeout: 5000 })
  assert.ok(Date.now() - t0 >= 950, 'shown after a second')
  const tip = await page.evaluate(() => {
    const el = document.querySelector('.node-note-tooltip')
    return { title: el.firstChild.textContent, body: el.lastChild.textContent, html: el.lastChild.innerHTML, left: parseFloat(el.style.left), top: parseFloat(el.style.top) }
  })
  assert.equal(tip.title, '粗体文字 · 备注')
  assert.equal(tip.body, note)
  assert.ok(!tip.html.includes('<b>'))
  const own = await page.evaluate(async () => nodeScreenBox(await __byText('粗体文字')))
  assert.ok(Math.abs(tip.left - (own.right + 12)) < 1 && Math.abs(tip.top - own.top) < 1, JSON.stringify({ tip, own }))
  // zooming hides it at once
  await page.evaluate(() => mindMap.view.enlarge())
  assert.equal(await page.evaluate(() => document.querySelector('.node-note-tooltip').hidden), true)

  // the pointer may move into it within the grace; leaving it hides it
  await page.evaluate(() => mindMap.view.reset())
  await frames()
  const b2 = await nodeBox(page, '粗体文字')
  await page.mouse.move(5, 400)
  await page.mouse.move(b2.cx, b2.cy)
  await page.waitForFunction(() => document.querySelector('.node-note-tooltip.show'), null, { timeout: 5000 })
  const r = await page.evaluate(() => document.querySelector('.node-note-tooltip').getBoundingClientRect().toJSON())
  // one move: leaving the node and entering the tooltip come in one task
  await page.mouse.move(r.x + 20, r.y + 20)
  await page.waitForTimeout(300)
  assert.equal(await page.evaluate(() => document.querySelector('.node-note-tooltip').hidden), false)
  await page.mouse.move(r.x + r.width + 80, r.y + r.height + 80)
  assert.equal(await page.evaluate(() => document.querySelector('.node-note-tooltip').hidden), true)

  // not while a menu is open
  await page.evaluate(() => showMenu($('btnExport'), (m) => addItem(m, '项')))
  await page.mouse.move(b2.cx, b2.cy)
  await page.waitForTimeout(1300)
  assert.equal(await page.evaluate(() => document.querySelector('.node-note-tooltip').hidden), true)
  await page.evaluate(() => closeMenu())
  await page.mouse.move(5, 400)

  // blank saves remove it; no tooltip afterwards
  await page.evaluate(async () => openNoteEditor(await __byText('粗体文字')))
  await frames()
  await page.fill('#noteArea', '  \n ')
  await page.keyboard.press('Control+Enter')
  assert.equal(await data('粗体文字', 'note'), '')
  assert.equal(await page.evaluate(() => __toast()), '备注已清除')
  await page.mouse.move(b2.cx, b2.cy)
  await page.waitForTimeout(1300)
  assert.equal(await page.evaluate(() => document.querySelector('.node-note-tooltip').hidden), true)
  await page.mouse.move(5, 400)
})

test('hyperlink: the input normalised, Enter saves, remove, an Enter ending a composition saves nothing', async () => {
  const cases = [
    ['', ''],
    ['  example.com/docs?a=1 ', 'https://example.com/docs?a=1'],
    ['www.example.org', 'https://www.example.org'],
    ['sub.example.co.uk#top', 'https://sub.example.co.uk#top'],
    ['HTTP://Example.com', 'HTTP://Example.com'],
    ['mailto:a@b.cn', 'mailto:a@b.cn'],
    ['FTP://host/x', 'FTP://host/x'],
    ['file:///home/me/a.pdf', 'file:///home/me/a.pdf'],
    ['D:\\资料\\说明.pdf', 'D:\\资料\\说明.pdf'],
    ['\\\\server\\share\\a.txt', '\\\\server\\share\\a.txt'],
    ['//server/share', '//server/share'],
    ['/home/me/资料/说明.pdf', '/home/me/资料/说明.pdf'],
    ['example', 'example'],
    ['a.b', 'a.b'],
    ['1.2.3.4', '1.2.3.4'],
    ['example.com path', 'example.com path'],
  ]
  for (const [input, want] of cases) assert.equal(await page.evaluate((s) => normalizeLinkInput(s), input), want, input)

  await fresh()
  await page.evaluate(() => __select('粗体文字'))
  await page.evaluate(() => openLinkEditor())
  await frames()
  assert.equal(await page.evaluate(() => els.linkRemove.hidden), true)
  assert.equal(await focused(), 'linkInput')
  await page.keyboard.type('example.com/a')
  await page.keyboard.press('Enter')
  assert.deepEqual([await data('粗体文字', 'hyperlink'), await data('粗体文字', 'hyperlinkTitle')], ['https://example.com/a', 'https://example.com/a'])
  assert.equal(await page.evaluate(() => __toast()), '超链接已保存')

  // the current link, all selected; an Enter that ends a composition
  await page.evaluate(() => openLinkEditor())
  await frames()
  assert.deepEqual(await page.evaluate(() => [els.linkInput.selectionStart, els.linkInput.selectionEnd, els.linkRemove.hidden]), [0, 21, false])
  await page.fill('#linkInput', '例子.org')
  for (const composing of [{ isComposing: true }, { keyCode: 229 }]) {
    await page.evaluate((c) => {
      const e = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true, isComposing: !!c.isComposing })
      if (c.keyCode) Object.defineProperty(e, 'keyCode', { value: c.keyCode })
      els.linkInput.dispatchEvent(e)
    }, composing)
    assert.equal(await shown('linkMask'), true, JSON.stringify(composing))
  }
  assert.equal(await data('粗体文字', 'hyperlink'), 'https://example.com/a')
  await page.keyboard.press('Escape')
  assert.equal(await shown('linkMask'), false)
  assert.equal(await data('粗体文字', 'hyperlink'), 'https://example.com/a')

  await page.evaluate(() => openLinkEditor())
  await page.click('#linkRemove')
  assert.equal(await shown('linkMask'), false)
  assert.equal(await data('粗体文字', 'hyperlink'), '')
  assert.equal(await page.evaluate(() => __toast()), '超链接已移除')
})

test('markers: the groups, a click per marker and an undo step each, clear, and only undo reaching the map', async () => {
  await fresh()
  await page.evaluate(async () => openIconPicker(await __byText('粗体文字')))
  await frames()
  const groups = await page.evaluate(() =>
    [...els.iconBody.querySelectorAll('.icon-group-title')].map((t) => [t.textContent, t.nextElementSibling.querySelectorAll('.icon-btn').length]),
  )
  assert.deepEqual(groups, [['优先级图标', 10], ['进度图标', 8], ['表情图标', 24], ['标记图标', 23]])
  assert.deepEqual(
    await page.evaluate(() => [...els.iconBody.querySelectorAll('.icon-btn')].slice(18, 21).map((b) => [b.dataset.icon, b.title])),
    [['face_smile', '微笑'], ['face_laugh', '大笑'], ['face_grin', '呲牙']],
  )
  const click = (name) => page.click(`#iconBody .icon-btn[data-icon="${name}"]`)
  const onButtons = () => page.evaluate(() => [...els.iconBody.querySelectorAll('.icon-btn.on')].map((b) => b.dataset.icon))
  await click('face_heart_eyes')
  await historySettles()
  await click('priority_1')
  await historySettles()
  assert.deepEqual(await data('粗体文字', 'icon'), ['face_heart_eyes', 'priority_1'])
  assert.deepEqual(await onButtons(), ['priority_1', 'face_heart_eyes'])

  // focus on the page body: Delete, Enter and Tab do not reach the map;
  // Tab brings the focus back into the picker
  const count = () => page.evaluate(() => mindMap.getData().children.length)
  await page.evaluate(() => document.activeElement.blur())
  for (const key of ['Delete', 'Enter', 'Backspace', 'Tab']) await page.keyboard.press(key)
  await historySettles()
  assert.equal(await count(), 4)
  assert.equal(await shown('iconMask'), true)
  assert.equal(await page.evaluate(() => els.iconBody.contains(document.activeElement)), true)
  assert.deepEqual(await data('粗体文字', 'icon'), ['face_heart_eyes', 'priority_1'])
  // undo does, one marker per step, and the picker follows
  await page.evaluate(() => document.activeElement.blur())
  await page.keyboard.press('Control+z')
  await page.waitForFunction(() => document.querySelectorAll('#iconBody .icon-btn.on').length === 1)
  assert.deepEqual(await data('粗体文字', 'icon'), ['face_heart_eyes'])
  await page.keyboard.press('Control+z')
  await page.waitForFunction(() => document.querySelectorAll('#iconBody .icon-btn.on').length === 0)
  assert.equal(await data('粗体文字', 'icon'), undefined)
  await page.keyboard.press('Control+y')
  await page.waitForFunction(() => document.querySelectorAll('#iconBody .icon-btn.on').length === 1)

  await click('face_heart_eyes')
  await page.click('#iconClear')
  assert.equal(await page.evaluate(() => __toast()), '当前节点没有标记')
  await click('sign_3')
  await page.click('#iconClear')
  assert.deepEqual(await data('粗体文字', 'icon'), [])
  // Escape from the body closes it
  await page.evaluate(() => document.activeElement.blur())
  await page.keyboard.press('Escape')
  assert.equal(await shown('iconMask'), false)

  // markers of older files: still drawn, cleared with the rest
  assert.equal(await page.evaluate(async () => (await __byText('旧表情')).group.node.querySelectorAll('svg').length), 2)
  await page.evaluate(async () => openIconPicker(await __byText('旧表情')))
  assert.deepEqual(await onButtons(), ['priority_2'])
  await page.click('#iconDone')
  assert.equal(await shown('iconMask'), false)
})

test('faces: every marker draws in the node, without ids or definitions, and exports', async () => {
  const faces = await page.evaluate(() => ORBIMIND_ICON_LIST[0].list.map((f) => ({ name: f.name, label: f.label, icon: f.icon })))
  assert.equal(faces.length, 24)
  for (const f of faces) {
    assert.ok(!/\sid=|<defs|url\(#/.test(f.icon), f.name)
    assert.match(f.icon, /^<svg xmlns="http:\/\/www\.w3\.org\/2000\/svg" viewBox="0 0 64 64"><circle cx="32" cy="32" r="28" fill="#(ffd45a|f6bd49|d6d85c|b493dc)" stroke="#e6a62e" stroke-width="2"\/>/, f.name)
  }
  const fills = Object.fromEntries(faces.map((f) => [f.name, /fill="(#[0-9a-f]+)"/.exec(f.icon)[1]]))
  assert.deepEqual([fills.angry, fills.sick, fills.devil, fills.smile], ['#f6bd49', '#d6d85c', '#b493dc', '#ffd45a'])
  await fresh({
    layout: 'logicalStructure',
    root: { smmVersion: '0.14.0-fix.3', data: { text: '表情' }, children: [{ data: { text: '全部', icon: faces.map((f) => 'face_' + f.name) }, children: [] }] },
    theme: { template: 'default', config: {} },
  })
  const drawn = await page.evaluate(async () => [...(await __byText('全部')).group.node.querySelectorAll('svg')].map((s) => [s.getAttribute('width'), s.querySelector('circle').getAttribute('r')]))
  assert.equal(drawn.length, 24)
  for (const [w, r] of drawn) assert.deepEqual([w, r], ['14', '28'])
  const svg = await page.evaluate(async () => atob(await exportContent('svg', 'x.svg')))
  assert.equal(svg.match(/<circle cx="32" cy="32" r="28"/g).length, 24)
})
