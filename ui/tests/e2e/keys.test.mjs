// The keymap against the real host: a hand-edited prefs.json at start-up,
// effective keys under presets and overrides, key names and their display,
// the recorder of the settings list, and the keymap's faults: engine entries
// taken over and given back, bound keys doing only their action, unusable
// keys, capitals typed on a node, Tab leaving the canvas, the root removed
// with other nodes; and rebinding while a node's text is edited.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { startHost, launchBrowser, openPage, closePage, readData } from './harness.mjs'
import { leaf, branch, loadMap, selectNode, activeTexts, editing, waitEditing, tree, renderIdle, typeKeys } from './keys-support.mjs'

// As a hand edit may leave it: a preset that does not exist, values of the
// wrong type, an unknown action, keys that cannot be written, and keys in
// another spelling.
const HAND_EDITED = {
  keymapPreset: 'emacs',
  keymapCustom: {
    new: 42,
    save: 'control+S',
    undo: null,
    nope: 'F9',
    open: 'Control++',
    redo: 'shift+CTRL+Y',
    zoomIn: 'Control+;',
    zoomOut: 'Control+ä',
    search: ['F3'],
    print: 'Alt+Shift+p|F12',
  },
}

let host
let browser
let page
before(async () => {
  host = await startHost({ files: { '.local/share/orbimind/prefs.json': JSON.stringify(HAND_EDITED) } })
  browser = await launchBrowser()
  page = await openPage(browser, host.origin)
  await page.waitForTimeout(1500) // the start-up render and the launch check
})
after(async () => {
  if (page) await closePage(page)
  if (browser) await browser.close()
  if (host) await host.stop()
})

const MAP = branch('中心主题', [branch('甲', [leaf('甲一'), leaf('甲二')]), leaf('乙'), leaf('丙')])
const freshMap = async () => {
  await loadMap(page, MAP)
  await renderIdle(page)
}
const setKeymap = (preset, custom) => page.evaluate(([p, c]) => {
  prefs.keymapPreset = p
  prefs.keymapCustom = c
  applyKeymap()
}, [preset, custom])
const effective = () => page.evaluate(() => Object.fromEntries(KM_ACTIONS.map((a) => [a.id, kmEffective(a.id)])))
const scale = () => page.evaluate(() => mindMap.view.scale)

test('a hand-edited keymap never stops start-up: what can be used applies, the rest falls back', async () => {
  assert.deepEqual(page.problems.filter((p) => !p.includes('404')), [])
  const keys = await effective()
  assert.equal(await page.evaluate(() => kmPresetName()), 'default')
  assert.equal(keys.new, 'Control+n') // not a string
  assert.equal(keys.save, 'Control+s') // letters lower-cased
  assert.equal(keys.undo, '') // null: unbound
  assert.equal(keys.open, 'Control+o') // "+" as a key splits into garbage
  assert.equal(keys.redo, 'Control+Shift+y') // modifiers in their order
  assert.equal(keys.zoomIn, 'Control+;') // an engine action the engine learns the key of
  assert.equal(keys.zoomOut, 'Control+-') // a key the engine has no code for
  assert.equal(keys.search, 'Control+f')
  assert.equal(keys.print, 'Shift+Alt+p|F12')
  // the pruned, written form replaces the object in memory
  // ("control+S" is the preset's own key once written: no override)
  assert.deepEqual(await page.evaluate(() => prefs.keymapCustom), {
    undo: '', redo: 'Control+Shift+y', zoomIn: 'Control+;', print: 'Shift+Alt+p|F12',
  })
  // the stored engine key works: Control+; zooms in, Control+z no longer undoes
  await freshMap()
  const before = await scale()
  await page.keyboard.press('Control+Semicolon')
  assert.ok((await scale()) > before)
  // a keymap that is not an object counts as no overrides
  await page.evaluate(() => {
    prefs.keymapCustom = 'Control+n'
    applyKeymap()
  })
  assert.deepEqual(await page.evaluate(() => prefs.keymapCustom), {})
  assert.equal((await effective()).zoomIn, 'Control+=')
})

test('effective keys follow the preset and the overrides; names and display texts', async () => {
  const cases = [
    { preset: 'default', custom: {}, want: { insertChild: 'Tab', insertParent: 'Shift+Tab', removeNode: 'Del|Backspace', editText: 'F2|Spacebar', save: 'Control+s' } },
    { preset: 'freemind', custom: {}, want: { insertChild: 'Insert', insertParent: '', removeNode: 'Del', editText: 'F2', save: 'Control+s' } },
    { preset: 'xmind', custom: {}, want: { insertChild: 'Tab', insertParent: 'Control+Enter', removeNode: 'Del', editText: 'F2|Spacebar' } },
    { preset: 'freemind', custom: { insertParent: 'F7', save: '' }, want: { insertChild: 'Insert', insertParent: 'F7', save: '' } },
  ]
  for (const c of cases) {
    await setKeymap(c.preset, c.custom)
    const keys = await effective()
    for (const [id, want] of Object.entries(c.want)) assert.equal(keys[id], want, `${c.preset} ${JSON.stringify(c.custom)} ${id}`)
  }
  const texts = await page.evaluate(() => ({
    text: kmActionKeysText('insertParent'),
    sub: kmMenuSub('insertParent'),
    unboundText: kmActionKeysText('save'),
    unboundSub: kmMenuSub('save') === undefined,
  }))
  assert.deepEqual(texts, { text: 'F7', sub: { sub: 'F7' }, unboundText: null, unboundSub: true })
  // the toolbar's menus show the keys as bound
  await setKeymap('default', { print: 'Control+Shift+p', saveAs: '' })
  const menuKeys = []
  for (const [button, item] of [['#btnExport', '打印…'], ['#btnSaveMenu', '另存为…'], ['#btnOpenMenu', '浏览文件…']]) {
    await page.click(button)
    await page.waitForFunction(() => !!openMenuEl)
    menuKeys.push(await page.evaluate((item) => {
      const row = [...openMenuEl.querySelectorAll('.mi')].find((r) => r.querySelector('.mi-text').textContent === item)
      closeMenu()
      const sub = row && row.querySelector('.mi-sub')
      return sub ? sub.textContent : null
    }, item))
  }
  assert.deepEqual(menuKeys, ['Ctrl+Shift+P', null, 'Ctrl+O'])
  await setKeymap('default', {})

  const display = await page.evaluate(() => ['Control+Shift+e', 'Del|Backspace', 'Spacebar', 'Alt+Up|Alt+Down', 'Control+,', 'F5', ''].map(kmDisplay))
  assert.deepEqual(display, ['Ctrl+Shift+E', 'Delete / Backspace', 'Space', 'Alt+↑ / Alt+↓', 'Ctrl+,', 'F5', ''])
  const hints = []
  for (const custom of [{}, { fontSizeUp: '' }, { fontSizeUp: '', fontSizeDown: '' }]) {
    await setKeymap('default', custom)
    hints.push(await page.evaluate(() => fontSizeKeyHint()))
  }
  assert.deepEqual(hints, ['Shift+= / Shift+-', '未绑定 / Shift+-', '未绑定快捷键'])
  await setKeymap('default', {})

  const names = await page.evaluate(() => [
    { key: 'e', keyCode: 69, ctrlKey: true, shiftKey: true },
    { key: 'e', keyCode: 69, metaKey: true },
    { key: 'ArrowLeft', keyCode: 37, altKey: true },
    { key: ',', keyCode: 188, ctrlKey: true },
    { key: '+', keyCode: 107, ctrlKey: true },
    { key: '|', keyCode: 220, shiftKey: true },
    { key: 'Shift', keyCode: 16, shiftKey: true },
    { key: 'Meta', keyCode: 91, metaKey: true },
    { key: 'F5', keyCode: 116 },
    { key: ' ', keyCode: 32 },
  ].map((init) => kmEventKeyName(new KeyboardEvent('keydown', init))))
  assert.deepEqual(names, ['Control+Shift+e', 'Control+e', 'Alt+Left', 'Control+,', 'Control++', 'Shift+|', null, null, 'F5', 'Spacebar'])
  // macOS shows ⌘ for Control
  const mac = await openPage(browser, host.origin, { query: '?platform=mac' })
  assert.equal(await mac.evaluate(() => kmDisplay('Control+Shift+s')), '⌘+Shift+S')
  await closePage(mac)
})

// ---- the recorder -----------------------------------------------------------------

const showShortcutSettings = () => page.evaluate(() => {
  $('settingsMask').hidden = false
  for (const el of document.querySelectorAll('.set-sec, .set-nav-item')) el.classList.toggle('on', el.dataset.sec === 'shortcut')
  renderKeymapUI()
})
const keyButton = (id) => `#kmList .km-key[data-action="${id}"]`
const buttonText = (id) => page.textContent(keyButton(id))
const errorLine = () => page.evaluate(() => ($('kmError').hidden ? null : $('kmError').textContent))
const recording = () => page.evaluate(() => (kmRecording ? kmRecording.action : null))
const storedPrefs = async (want) => {
  let got
  for (const t0 = Date.now(); Date.now() - t0 < 5000; await new Promise((r) => setTimeout(r, 50))) {
    got = readData(host, 'prefs.json')
    if (want(got)) return got
  }
  return got
}

test('the recorder: conflicts refused, the preset key drops the mark, Backspace restores, Escape only stops', async () => {
  await setKeymap('default', {})
  await showShortcutSettings()
  assert.equal(await buttonText('new'), 'Ctrl+N')
  assert.equal(await buttonText('insertParent'), 'Shift+Tab')

  await page.click(keyButton('new'))
  assert.equal(await buttonText('new'), '按下快捷键…')
  assert.equal(await page.evaluate(() => document.querySelector('#kmList .km-key.recording').dataset.action), 'new')
  // a bare modifier keeps it waiting
  await page.keyboard.press('Shift')
  assert.equal(await recording(), 'new')
  await page.keyboard.press('Control+s')
  assert.equal(await errorLine(), '与「保存」冲突')
  assert.equal(await recording(), null)
  assert.equal(await buttonText('new'), 'Ctrl+N')
  assert.deepEqual(await page.evaluate(() => prefs.keymapCustom), {})
  await page.waitForFunction(() => $('kmError').hidden, null, { timeout: 5000 })

  await page.click(keyButton('new'))
  await page.keyboard.press('F9')
  assert.equal(await buttonText('new'), '• F9')
  assert.equal((await storedPrefs((p) => p && p.keymapCustom && p.keymapCustom.new === 'F9')).keymapCustom.new, 'F9')
  // F9 now makes a new document: the old key is free
  assert.equal(await page.evaluate(() => appKeyMap.F9 === 'new' && !appKeyMap['Control+n']), true)
  // the preset's own key takes the override away
  await page.click(keyButton('new'))
  await page.keyboard.press('Control+n')
  assert.equal(await buttonText('new'), 'Ctrl+N')
  assert.deepEqual(await page.evaluate(() => prefs.keymapCustom), {})
  // Backspace and Delete go back to the preset
  await page.click(keyButton('save'))
  await page.keyboard.press('Alt+s')
  assert.equal(await buttonText('save'), '• Alt+S')
  await page.click(keyButton('save'))
  await page.keyboard.press('Delete')
  assert.equal(await buttonText('save'), 'Ctrl+S')

  // Escape ends the recording and nothing else: the panel stays, nothing changes
  await page.click(keyButton('save'))
  await page.keyboard.press('Escape')
  assert.equal(await recording(), null)
  assert.equal(await buttonText('save'), 'Ctrl+S')
  assert.equal(await page.evaluate(() => $('settingsMask').hidden), false)

  // keys that cannot be written, and a key the engine cannot learn
  for (const [id, key] of [['fit', 'Control+NumpadAdd'], ['fit', 'Shift+Backslash'], ['zoomIn', 'Control+Quote']]) {
    await page.click(keyButton(id))
    await page.keyboard.press(key)
    assert.equal(await errorLine(), id === 'zoomIn' ? null : '该按键不能用作快捷键', key)
    await page.evaluate(() => { $('kmError').hidden = true })
  }
  assert.equal(await buttonText('zoomIn'), "• Ctrl+'")
  // and so is "["
  await page.click(keyButton('zoomOut'))
  await page.keyboard.press('Control+BracketLeft')
  assert.equal(await buttonText('zoomOut'), '• Ctrl+[')
  await page.evaluate(() => { $('settingsMask').hidden = true })
  await freshMap()
  const s0 = await scale()
  await page.keyboard.press("Control+Quote")
  const s1 = await scale()
  await page.keyboard.press('Control+BracketLeft')
  assert.ok(s1 > s0 && (await scale()) < s1, `${s0} ${s1}`)
})

test('presets keep the overrides, "全部重置" clears them, both are stored', async () => {
  await setKeymap('default', { new: 'F9' })
  await showShortcutSettings()
  await page.click('#kmPresets [data-preset="freemind"]')
  assert.equal(await page.evaluate(() => document.querySelector('#kmPresets .on').dataset.preset), 'freemind')
  assert.equal(await buttonText('new'), '• F9')
  assert.equal(await buttonText('insertChild'), 'Insert')
  assert.equal(await buttonText('insertParent'), '未绑定')
  // the list as it looks: the preset on, an action unbound; an override
  // marked and one key recording
  await page.screenshot({ path: '/tmp/keys-settings-list.png' })
  await page.click(keyButton('save'))
  await page.screenshot({ path: '/tmp/keys-settings-recording.png' })
  await page.keyboard.press('Escape')
  let stored = await storedPrefs((p) => p && p.keymapPreset === 'freemind')
  assert.deepEqual([stored.keymapPreset, stored.keymapCustom], ['freemind', { new: 'F9' }])
  await page.click('#kmReset')
  assert.equal(await buttonText('new'), 'Ctrl+N')
  assert.equal(await buttonText('insertChild'), 'Tab')
  stored = await storedPrefs((p) => p && p.keymapPreset === 'default')
  assert.deepEqual([stored.keymapPreset, stored.keymapCustom], ['default', {}])
  await page.evaluate(() => { $('settingsMask').hidden = true })
})

// ---- faults ---------------------------------------------------------------------

test('engine keys outside the registry: taken by a binding, given back when it moves on', async (t) => {
  await t.test('after FreeMind and back, Insert inserts a child; after XMind and back, Control+Enter centres the root', async () => {
    await freshMap()
    await setKeymap('freemind', {})
    await setKeymap('default', {})
    await selectNode(page, '乙')
    await page.keyboard.press('Insert')
    await waitEditing(page)
    await page.keyboard.press('Escape')
    assert.deepEqual((await tree(page)).c[1], { t: '乙', c: [{ t: '分支主题', c: [] }] })

    await setKeymap('xmind', {})
    await setKeymap('default', {})
    await freshMap()
    await page.evaluate(() => mindMap.view.translateXY(300, 200))
    await selectNode(page, '丙')
    await page.keyboard.press('Control+Enter')
    const centred = await page.evaluate(() => {
      const r = mindMap.renderer.root
      const t = mindMap.draw.transform()
      return [Math.round((r.left + r.width / 2) * t.scaleX + t.translateX - mindMap.width / 2), Math.round((r.top + r.height / 2) * t.scaleY + t.translateY - mindMap.height / 2)]
    })
    assert.deepEqual(centred, [0, 0])
    assert.equal((await tree(page)).c.length, 3) // no parent inserted
  })

  await t.test('a bound key does only its action: engine entry, navigation and typing stand aside', async () => {
    await freshMap()
    // the page's copy key, taken by an action and given back
    await setKeymap('default', { fit: 'Control+c' })
    assert.equal(await page.evaluate(() => !mindMap.keyCommand.shortcutMap['Control+c']), true)
    await setKeymap('default', {})
    assert.deepEqual(await page.evaluate(() => mindMap.keyCommand.shortcutMap['Control+c'].map((fn) => fn.name)), ['copyActiveNodesAsIndentedText'])
    // Control+g adds a summary in the engine; bound to fit it only fits
    await setKeymap('default', { fit: 'Control+g', search: 'q', fontSizeUp: 'Down' })
    await selectNode(page, '乙')
    await page.evaluate(() => mindMap.view.translateXY(500, 0))
    const view = () => page.evaluate(() => mindMap.draw.node.getAttribute('transform'))
    const moved = await view()
    await page.keyboard.press('Control+g')
    assert.equal(await page.evaluate(() => !!mindMap.renderer.root.children[1].getData('generalization')), false)
    assert.notEqual(await view(), moved, 'fitted')
    // a bound letter opens the search and starts no editing
    await page.keyboard.press('q')
    assert.equal(await page.evaluate(() => !els.searchBar.hidden), true)
    assert.equal(await editing(page), null)
    await page.evaluate(() => { closeSearch(); document.activeElement.blur() })
    // a bound arrow is not navigation
    await page.keyboard.press('ArrowDown')
    assert.deepEqual(await activeTexts(page), ['乙'])
    // given back: Control+g makes a summary again, Down goes down
    await setKeymap('default', {})
    await page.keyboard.press('ArrowDown')
    assert.deepEqual(await activeTexts(page), ['丙'])
    await page.keyboard.press('Control+g')
    await page.waitForFunction(() => !!mindMap.getData().children[2].data.generalization)
    // the new summary is being edited
    await waitEditing(page)
    await page.keyboard.press('Escape')
    await renderIdle(page)
  })

  await t.test('capitals and shifted digits typed on a selected node are all kept', async () => {
    await freshMap()
    await selectNode(page, '乙')
    await typeKeys(page, 'Hello')
    await page.keyboard.press('Shift+Digit1')
    assert.deepEqual(await editing(page), { node: '乙', text: 'Hello!' })
    await page.keyboard.press('Enter')
    await renderIdle(page)
    await selectNode(page, '丙')
    await typeKeys(page, 'QWERTY')
    await page.keyboard.press('Enter')
    await renderIdle(page)
    assert.deepEqual((await tree(page)).c.map((c) => c.t), ['甲', 'Hello!', 'QWERTY'])
  })

  await t.test('an unbound Tab keeps the focus on the canvas', async () => {
    await freshMap()
    await setKeymap('freemind', {})
    await selectNode(page, '乙')
    for (const key of ['Tab', 'Shift+Tab', 'Tab']) await page.keyboard.press(key)
    assert.equal(await page.evaluate(() => document.activeElement === document.body), true)
    // Enter is FreeMind's sibling insertion, not a press of a focused button
    await page.keyboard.press('Enter')
    await waitEditing(page)
    await page.keyboard.press('Escape')
    assert.deepEqual((await tree(page)).c.map((c) => c.t), ['甲', '乙', '二级节点', '丙'])
    await setKeymap('default', {})
  })

  await t.test('deleting the root with other nodes removes only the others, in one undo step', async () => {
    await freshMap()
    const whole = await tree(page)
    const steps = await page.evaluate(() => mindMap.command.history.length)
    await selectNode(page, '中心主题', '乙', '甲一')
    await page.keyboard.press('Delete')
    // the history takes its step a moment after the command
    await page.waitForFunction((n) => mindMap.command.history.length > n, steps)
    assert.deepEqual(await tree(page), { t: '中心主题', c: [{ t: '甲', c: [{ t: '甲二', c: [] }] }, { t: '丙', c: [] }] })
    await page.evaluate(() => mindMap.execCommand('BACK'))
    await renderIdle(page)
    assert.deepEqual(await tree(page), whole)
  })
})

test('rebinding while a text is edited holds once the editing ends', async () => {
  await freshMap()
  await setKeymap('default', {})
  await selectNode(page, '乙')
  await page.keyboard.press('F2')
  await waitEditing(page)
  // the engine keeps its table aside while editing: that is what changes
  await setKeymap('default', { insertSibling: 'F8', insertChild: 'Enter' })
  await page.keyboard.press('Escape')
  await renderIdle(page)
  await page.keyboard.press('F8')
  await waitEditing(page)
  await page.keyboard.press('Escape')
  await renderIdle(page)
  await selectNode(page, '丙')
  await page.keyboard.press('Enter')
  await waitEditing(page)
  await page.keyboard.press('Escape')
  await renderIdle(page)
  assert.deepEqual((await tree(page)).c.map((c) => [c.t, c.c.length]), [['甲', 2], ['乙', 0], ['二级节点', 0], ['丙', 1]])
  await setKeymap('default', {})
})
