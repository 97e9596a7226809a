// Shortcut dispatch against the real host: the Escape chain over the
// surfaces the page has, dialogs and fields keeping their keys, Escape
// committing a node edit, inserting a child while editing, the collapse and
// expand keys mirrored on branches growing to the left, and bound keys
// keeping the browser's defaults away.
import { test, before } from 'node:test'
import assert from 'node:assert/strict'
import { sharedEditor } from './harness.mjs'
import { leaf, branch, loadMap, selectNode, editing, waitEditing, tree, renderIdle, typeKeys } from './keys-support.mjs'

const editor = sharedEditor()
let page
before(async () => {
  ;({ page } = await editor.ready)
  // what the default of each key press became, seen after every listener
  await page.evaluate(() => {
    window.__prevented = []
    window.addEventListener('keydown', (e) => window.__prevented.push([kmEventKeyName(e), e.defaultPrevented]))
  })
})

const MAP = branch('中心主题', [branch('甲', [leaf('甲一')]), leaf('乙'), leaf('丙')])
async function fresh(root = MAP, layout = 'logicalStructure') {
  await loadMap(page, root, layout)
  await renderIdle(page)
}
const shown = (id) => page.evaluate((i) => !$(i).hidden, id)
const menuOpen = () => page.evaluate(() => !!openMenuEl)
const prevented = () => page.evaluate(() => Object.fromEntries(window.__prevented.splice(0).filter(([name]) => name)))

test('Escape closes what is on top, one surface per press, in its order', async (t) => {
  await fresh()
  await t.test('a menu before the image export dialog before the viewer guide', async () => {
    await page.evaluate(() => {
      openZevoGuide()
      openImageExport()
      showMenu($('btnExport'), (m) => addItem(m, '一项', {}))
    })
    await page.keyboard.press('Escape')
    assert.deepEqual([await menuOpen(), await shown('imgExportMask'), await shown('zevoDlMask')], [false, true, true])
    await page.keyboard.press('Escape')
    assert.deepEqual([await shown('imgExportMask'), await shown('zevoDlMask')], [false, true])
    await page.keyboard.press('Escape')
    assert.equal(await shown('zevoDlMask'), false)
  })

  await t.test('the services dialogs come first of all', async () => {
    await page.evaluate(() => {
      window.__escAsked = 0
      window.__realHandleEsc = Brindle.handleEsc
      Brindle.handleEsc = () => ++window.__escAsked === 1
      showMenu($('btnExport'), (m) => addItem(m, '一项', {}))
    })
    await page.keyboard.press('Escape')
    assert.equal(await menuOpen(), true)
    await page.keyboard.press('Escape')
    assert.equal(await menuOpen(), false)
    assert.equal(await page.evaluate(() => window.__escAsked), 2)
    await page.evaluate(() => { Brindle.handleEsc = window.__realHandleEsc })
  })

  await t.test('a menu with a live preview gives back what it showed at opening', async () => {
    await page.click('#btnLayout')
    await page.keyboard.press('ArrowDown')
    assert.notEqual(await page.evaluate(() => mindMap.getLayout()), 'logicalStructure')
    await page.keyboard.press('Escape')
    await renderIdle(page)
    assert.equal(await page.evaluate(() => mindMap.getLayout()), 'logicalStructure')
    assert.equal(await menuOpen(), false)
  })

  await t.test('the search bar closes last; the confirmation and new-entry dialogs keep Escape', async () => {
    await page.evaluate(() => {
      openSearch()
      document.activeElement.blur()
    })
    // the confirmation dialog answers Escape itself and the bar stays
    const answer = page.evaluate(() => appConfirm({ message: '继续？' }))
    await page.waitForFunction(() => !$('confirmMask').hidden)
    await page.keyboard.press('Escape')
    assert.equal(await answer, false)
    assert.equal(await shown('searchBar'), true)
    // the new-entry dialog handles its own keys: nothing else closes
    await page.evaluate(() => { $('fsNewMask').hidden = false })
    await page.keyboard.press('Escape')
    assert.equal(await shown('searchBar'), true)
    await page.evaluate(() => { $('fsNewMask').hidden = true })
    await page.keyboard.press('Escape')
    assert.equal(await shown('searchBar'), false)
  })
})

test('Escape commits a node edit; during an edit the insert-child keys make one child of the edited node', async (t) => {
  await t.test('Escape keeps what was typed, like Enter', async () => {
    await fresh()
    await selectNode(page, '乙')
    await page.keyboard.press('F2')
    await waitEditing(page)
    await typeKeys(page, 'xy')
    await page.keyboard.press('Escape')
    assert.equal(await editing(page), null)
    await renderIdle(page)
    assert.equal((await tree(page)).c[1].t, '乙xy')
  })

  await t.test('Tab while editing: the text is committed and one child of that node is edited, whatever was selected', async () => {
    await fresh()
    await selectNode(page, '甲', '乙', '丙')
    await page.evaluate(() => mindMap.renderer.textEdit.show({ node: mindMap.renderer.root.children[1] }))
    await waitEditing(page)
    await typeKeys(page, 'B')
    await page.keyboard.press('Tab')
    await page.waitForFunction(() => nodeEditingInfo() && htmlToPlainText(nodeEditingInfo().getData('text')) === '分支主题')
    // the new child's text is all selected: typing replaces it
    await typeKeys(page, 'Kid')
    await page.keyboard.press('Escape')
    await renderIdle(page)
    assert.deepEqual((await tree(page)).c.map((c) => [c.t, c.c.map((k) => k.t)]), [['甲', ['甲一']], ['乙B', ['Kid']], ['丙', []]])
  })

  await t.test('rebound: that key and Insert insert while editing, Tab only ends the editing', async () => {
    await fresh()
    await page.evaluate(() => {
      prefs.keymapCustom = { insertChild: 'F3' }
      applyKeymap()
    })
    try {
      await selectNode(page, '乙')
      await page.keyboard.press('F2')
      await waitEditing(page)
      await page.keyboard.press('F3')
      await page.waitForFunction(() => nodeEditingInfo() && nodeEditingInfo().parent && htmlToPlainText(nodeEditingInfo().parent.getData('text')) === '乙')
      await page.keyboard.press('Insert')
      await page.waitForFunction(() => nodeEditingInfo() && nodeEditingInfo().parent && nodeEditingInfo().parent.parent &&
        htmlToPlainText(nodeEditingInfo().parent.parent.getData('text')) === '乙')
      await page.keyboard.press('Tab')
      await page.waitForFunction(() => !nodeEditingInfo())
      await renderIdle(page)
      assert.deepEqual((await tree(page)).c[1], { t: '乙', c: [{ t: '分支主题', c: [{ t: '分支主题', c: [] }] }] })
    } finally {
      await page.evaluate(() => {
        prefs.keymapCustom = {}
        applyKeymap()
      })
    }
  })
})

test('fields keep their keys: no action runs there, but no browser default behind a bound key either', async () => {
  await fresh()
  const saves = []
  const onRequest = (r) => { if (/\/_save/.test(r.url())) saves.push(r.url()) }
  page.on('request', onRequest)
  await page.evaluate(() => {
    const input = document.createElement('input')
    input.id = 'probeField'
    document.body.appendChild(input)
    input.focus()
  })
  try {
    await prevented()
    for (const key of ['Control+s', 'F5', 'Control+ArrowLeft', 'Shift+Equal', 'Alt+ArrowLeft', 'Control+a']) await page.keyboard.press(key)
    assert.deepEqual(await prevented(), {
      'Control+s': true, F5: true, 'Control+Left': false, 'Shift+=': false, 'Alt+Left': true, 'Control+a': false,
    })
    assert.equal(await page.inputValue('#probeField'), '+')
  } finally {
    await page.evaluate(() => $('probeField').remove())
    page.off('request', onRequest)
  }
  assert.deepEqual(saves, [])
  // nor under a dialog that answers its own keys
  const answer = page.evaluate(() => appConfirm({ message: '继续？' }))
  await page.waitForFunction(() => !$('confirmMask').hidden)
  // (it ends every key it does not answer, so the key's fate is read from its dispatch)
  const cancelled = await page.evaluate(() => [
    { key: 'F5', keyCode: 116 }, { key: 'p', keyCode: 80, ctrlKey: true }, { key: 's', keyCode: 83, ctrlKey: true }, { key: 'x', keyCode: 88 },
  ].map((init) => !document.body.dispatchEvent(new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true }))))
  assert.deepEqual(cancelled, [true, true, true, false])
  await page.keyboard.press('Escape')
  assert.equal(await answer, false)
  assert.deepEqual(saves, [])
  // on the canvas a bound key's default goes even when its action has nothing to do
  await page.keyboard.press('F5')
  await page.keyboard.press('F6')
  assert.deepEqual(await prevented(), { F5: true, F6: false })
})

test('on a branch growing to the left the arrow into it expands, the one away collapses', async () => {
  const root = branch('中心主题', ['东', '南', '西', '北'].map((t) => branch(t, [leaf(t + '一')])))
  await fresh(root, 'mindMap')
  const leftward = await page.evaluate(() => mindMap.renderer.root.children.filter((n) => nodeSubtreeDir(n) === -1).map((n) => htmlToPlainText(n.getData('text'))))
  const rightward = await page.evaluate(() => mindMap.renderer.root.children.filter((n) => nodeSubtreeDir(n) === 1).map((n) => htmlToPlainText(n.getData('text'))))
  assert.ok(leftward.length && rightward.length)
  const folded = (text) => page.evaluate((t) => mindMap.getData().children.find((c) => htmlToPlainText(c.data.text) === t).data.expand === false, text)
  const pressOn = async (text, key) => {
    await selectNode(page, text)
    await page.keyboard.press(key)
    await renderIdle(page)
  }
  const [l] = leftward
  const [r] = rightward
  await pressOn(l, 'Alt+ArrowRight')
  assert.equal(await folded(l), true)
  await pressOn(l, 'Alt+ArrowLeft')
  assert.equal(await folded(l), false)
  await pressOn(r, 'Alt+ArrowLeft')
  assert.equal(await folded(r), true)
  await pressOn(r, 'Alt+ArrowRight')
  assert.equal(await folded(r), false)
  // keys that are no arrows keep their meaning
  await page.evaluate(() => {
    prefs.keymapCustom = { collapseChildren: 'Alt+c', expandChildren: 'Alt+e' }
    applyKeymap()
  })
  try {
    await pressOn(l, 'Alt+KeyC')
    assert.equal(await folded(l), true)
    await pressOn(l, 'Alt+KeyE')
    assert.equal(await folded(l), false)
  } finally {
    await page.evaluate(() => {
      prefs.keymapCustom = {}
      applyKeymap()
    })
  }
})
