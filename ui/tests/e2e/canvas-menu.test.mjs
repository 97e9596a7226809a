// The canvas context menus against the real host, opened by real right
// clicks: the blank-canvas menu (its keys following the key map, the undo
// state, the favourite lookup with a slow or refused library, only the latest
// right click opening), the node menu (the root, children, editors,
// markers, association lines found in the tree, starting a line), the batch
// menu keeping the selection, the presentation's entries, placement at the
// window's edge, and a map drawn only near the view.
import { test, before, beforeEach } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { sharedEditor, nodeBox } from './harness.mjs'
import { leaf, branch, loadMap, selectNode, activeTexts, tree, renderIdle, waitEditing, typeKeys, undoCount } from './keys-support.mjs'
import { fixtureRoot } from './big-map-fixture.mjs'

const editor = sharedEditor()
let page
before(async () => {
  ;({ page } = await editor.ready)
})

const MAP = branch('中心主题', [
  branch('甲', [leaf('甲一'), leaf('甲二')], { uid: 'a' }),
  leaf('乙', { uid: 'b', hyperlink: 'https://example.org/', icon: ['priority_1', 'progress_3'] }),
  leaf('丙', { uid: 'c', associativeLineTargets: ['d', 'd', 'gone'] }),
  leaf('', { uid: 'd' }),
  leaf('一个很长很长的节点标题用来检查菜单里的截断效果是否正确 second line', { uid: 'e' }),
])

async function fresh(root = MAP) {
  await page.evaluate(() => closeMenu())
  await loadMap(page, root)
  await renderIdle(page)
}

// The rows of the open menu (or of its open flyout): kind, text, right-hand
// text and whether disabled.
function rows(fly = false) {
  return page.evaluate((fly) => {
    const host = fly ? openMenuEl && openMenuEl.querySelector('.menu-fly') : openMenuEl
    if (!host) return null
    return Array.from(host.children)
      .filter((el) => !el.classList.contains('menu-fly'))
      .map((el) => {
        if (el.classList.contains('msep')) return '—'
        if (el.classList.contains('mlabel')) return { label: el.textContent }
        const text = el.querySelector('.mi-text').textContent
        const sub = el.querySelector('.mi-sub')
        const row = { text }
        if (sub) row.sub = sub.textContent
        if (el.classList.contains('disabled')) row.disabled = true
        if (el.classList.contains('mi-parent')) row.submenu = true
        if (el.querySelector('.mi-check svg')) row.check = true
        return row
      })
  }, fly)
}
const texts = (list) => list.map((r) => (r === '—' ? r : r.label ? '[' + r.label + ']' : r.text))
const row = (list, text) => list.find((r) => r.text === text)

async function blankPoint() {
  const r = await page.evaluate(() => {
    const b = $('mindMapContainer').getBoundingClientRect()
    return { x: b.left + 40, y: b.bottom - 40 }
  })
  return r
}
// An open menu is closed first: it may cover the point.
async function rightClickBlank(at) {
  await page.evaluate(() => closeMenu())
  const p = at || (await blankPoint())
  await page.mouse.click(p.x, p.y, { button: 'right' })
}
async function rightClickNode(text) {
  await page.evaluate(() => closeMenu())
  const b = await nodeBox(page, text)
  await page.mouse.click(b.cx, b.cy, { button: 'right' })
}
const menuOpen = () => page.waitForFunction(() => !!openMenuEl)
async function openSub(text) {
  await page.evaluate((t) => {
    const b = Array.from(openMenuEl.querySelectorAll(':scope > .mi-parent')).find((el) => el.querySelector('.mi-text').textContent === t)
    b.dispatchEvent(new MouseEvent('mouseenter'))
  }, text)
  return rows(true)
}
// Clicks an item of the open menu (or its flyout) by its text.
async function choose(text, fly = false) {
  const handle = await page.evaluateHandle(([t, fly]) => {
    const host = fly ? openMenuEl.querySelector('.menu-fly') : openMenuEl
    return Array.from(host.querySelectorAll(':scope > .mi')).find((el) => el.querySelector('.mi-text').textContent === t)
  }, [text, fly])
  await handle.asElement().click()
}
const toast = () => page.evaluate(() => els.toast.textContent)
// The engine commands run from now on, by name; selecting is left out.
function recordCommands() {
  return page.evaluate(() => {
    window.__commands = []
    if (window.__commandsHooked) return
    window.__commandsHooked = true
    mindMap.on('afterExecCommand', (name, node, data) => {
      if (name === 'SET_NODE_ACTIVE') return
      if (name === 'SET_NODE_DATA' && data && Object.keys(data).every((k) => k === 'isActive')) return
      window.__commands.push(name === 'SET_NODE_DATA' ? name + ' ' + Object.keys(data || {}) : name)
    })
  })
}
const commands = () => page.evaluate(() => window.__commands.splice(0))
const waitUndoCount = (n) => page.waitForFunction((n) => mindMap.command.history.length === n, n)
// After the menus' fade-in.
async function shot(name) {
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'))
  await page.screenshot({ path: `/tmp/canvas-menu-${name}.png` })
}
// The open menu and its flyout lie inside the window.
function assertInside() {
  return page.evaluate(() => {
    for (const m of document.querySelectorAll('.menu')) {
      const r = m.getBoundingClientRect()
      if (r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight) return 'outside: ' + JSON.stringify(r)
      if (m.scrollHeight > m.clientHeight + 1) return 'clipped'
    }
    return 'ok'
  })
}
const setKeymap = (custom) => page.evaluate((c) => {
  setKeymapPrefs({ preset: 'default', custom: c })
  applyKeymap()
}, custom)

beforeEach(async () => {
  if (page) await setKeymap({})
})

test('blank canvas: the document commands with their keys, export, favourites and the application entries', async (t) => {
  await fresh()
  await page.evaluate(() => { state.file = null })

  await t.test('the rows in order; on an unsaved map the favourite toggle is disabled', async () => {
    await rightClickBlank()
    await menuOpen()
    const list = await rows()
    assert.deepEqual(texts(list), [
      '撤销', '重做', '—', '保存', '另存为…', '插入图片…', '—', '打印…', '演示',
      '[键盘 ← → ↑ ↓ 控制 · Esc 退出]', '导出', '—', '收藏此文件', '—', '问题反馈', '关于 Orbimind',
    ])
    assert.deepEqual(
      ['撤销', '重做', '保存', '另存为…', '打印…', '演示'].map((t) => row(list, t).sub),
      ['Ctrl+Z', 'Ctrl+Y', 'Ctrl+S', 'Ctrl+Shift+S', 'Ctrl+P', 'F5'],
    )
    assert.equal(row(list, '收藏此文件').disabled, true)
    assert.equal(row(list, '插入图片…').sub, undefined)
    assert.ok(!list.some((r) => r.check), 'no item carries a check mark')
    assert.equal(await assertInside(), 'ok')
    await shot('blank')
  })

  await t.test('the export submenu lists every kind with its file ending', async () => {
    await rightClickBlank()
    await menuOpen()
    const sub = await openSub('导出')
    const want = [
      ['PNG 图片…', '.png'], ['SVG 矢量图', '.svg'], ['PDF 文档', '.pdf'], ['HTML 网页（可交互）', '.html'],
      ['XMind 文件', '.xmind'], ['FreeMind 文件', '.mm'], ['Markdown 文件', '.md'], ['OPML 大纲', '.opml'], ['TXT 大纲', '.txt'],
    ]
    const presentation = await page.evaluate(() => typeof buildWalkHtmlExport === 'function')
    if (presentation) want.splice(4, 0, ['HTML 演示文件（逐级演示）', '.html'])
    assert.deepEqual(sub.map((r) => [r.text, r.sub]), want)
    assert.equal(await assertInside(), 'ok')
    await shot('blank-export')
    await choose('PNG 图片…', true)
    assert.equal(await page.evaluate(() => !$('imgExportMask').hidden), true)
    await page.evaluate(() => closeImageExport())
  })

  await t.test('undo and redo follow the toolbar buttons and run the history', async () => {
    await selectNode(page, '乙')
    await page.evaluate(() => mindMap.execCommand('INSERT_CHILD_NODE', false, [], { text: '新' }))
    // the engine records the step a moment after the command
    await page.waitForFunction(() => !$('btnUndo').disabled)
    await rightClickBlank()
    await menuOpen()
    let list = await rows()
    assert.deepEqual([row(list, '撤销').disabled, row(list, '重做').disabled], [undefined, true])
    await choose('撤销')
    await renderIdle(page)
    assert.deepEqual((await tree(page)).c[1].c, [])
    await rightClickBlank()
    await menuOpen()
    list = await rows()
    assert.equal(row(list, '重做').disabled, undefined)
    await page.evaluate(() => closeMenu())
  })

  await t.test('keys follow the key map: a rebound save shows its key, an unbound undo none, print its own', async () => {
    await setKeymap({ save: 'Control+Shift+k', undo: '', print: 'F12' })
    await rightClickBlank()
    await menuOpen()
    const list = await rows()
    assert.equal(row(list, '保存').sub, 'Ctrl+Shift+K')
    assert.equal(row(list, '撤销').sub, undefined)
    assert.equal(row(list, '打印…').sub, 'F12')
    await page.evaluate(() => closeMenu())
    // the toolbar's export menu shows the same print key
    await page.click('#btnExport')
    assert.equal(row(await rows(), '打印…').sub, 'F12')
    await page.evaluate(() => closeMenu())
  })

  await t.test('the application entries wait for the services library, then open its dialogs', async () => {
    await page.evaluate(() => {
      window.__brindleWas = window.Brindle
      window.__opened = []
      window.Brindle = { openFeedback: () => window.__opened.push('feedback'), openAbout: () => window.__opened.push('about') }
    })
    try {
      for (const item of ['问题反馈', '关于 Orbimind']) {
        await rightClickBlank()
        await menuOpen()
        assert.equal(row(await rows(), item).disabled, undefined)
        await choose(item)
      }
      assert.deepEqual(await page.evaluate(() => window.__opened), ['feedback', 'about'])
    } finally {
      await page.evaluate(() => { window.Brindle = window.__brindleWas })
    }
  })
})

test('favourites: the library asked about the open file, at most 500 ms; only the latest right click opens', async (t) => {
  const file = path.join(editor.host.home, 'Maps', 'Plan.smm')
  fs.mkdirSync(path.dirname(file), { recursive: true })
  fs.writeFileSync(file, JSON.stringify({ layout: 'logicalStructure', root: MAP, theme: { template: 'default', config: {} } }))
  // a clean map: opening asks nothing
  await page.evaluate(() => {
    closeMenu()
    state.dirty = false
    refreshFileUI()
  })
  await page.evaluate((p) => openPath(p), file)
  await page.waitForFunction((p) => state.file && state.file.path === p, file)
  await renderIdle(page)
  // held library replies: released by the test, or never
  const held = []
  const hold = async () => {
    await page.route('**/_library', (route) => held.push(route))
  }
  // the lookup gives up after 500 ms: by then a menu that will open has
  const pastLookup = () => page.waitForTimeout(600)
  // counts the menus added to the page from now on
  const countMenus = () => page.evaluate(() => {
    window.__menusShown = 0
    new MutationObserver((records) => {
      for (const r of records) for (const n of r.addedNodes) if (n.classList && n.classList.contains('menu') && !n.classList.contains('menu-fly')) window.__menusShown++
    }).observe(document.body, { childList: true })
  })
  const release = async () => {
    await page.unroute('**/_library')
    for (const r of held.splice(0)) await r.continue().catch(() => {})
  }

  await t.test('a favourite shows "取消收藏"; choosing it asks the host and toasts', async () => {
    await page.evaluate((p) => jsonPost('/_favorite', { path: p, kind: 'file' }), file)
    await rightClickBlank()
    await menuOpen()
    assert.equal(row(await rows(), '取消收藏').disabled, undefined)
    await choose('取消收藏')
    await page.waitForFunction(() => els.toast.textContent === '已取消收藏')
    await rightClickBlank()
    await menuOpen()
    const list = await rows()
    assert.ok(row(list, '收藏此文件'))
    await choose('收藏此文件')
    await page.waitForFunction(() => els.toast.textContent === '已收藏')
  })

  await t.test('paths compare as the host compares them: ASCII case only where the host folds it', async () => {
    const cases = [
      { ignoreCase: false, favourite: file.replace('Plan', 'plan'), want: '收藏此文件' },
      { ignoreCase: true, favourite: file.replace('Plan', 'PLAN').replace('Maps', 'maps'), want: '取消收藏' },
      { ignoreCase: true, favourite: file.replace('Plan', 'Plän'), want: '收藏此文件' },
      { ignoreCase: true, favourite: file, kind: 'dir', want: '收藏此文件' },
    ]
    for (const c of cases) {
      await page.route('**/_library', (route) =>
        route.fulfill({
          contentType: 'application/json',
          body: JSON.stringify({ favorites: [{ path: c.favourite, kind: c.kind || 'file' }], history: [], paths_ignore_case: c.ignoreCase }),
        }),
      )
      await rightClickBlank()
      await menuOpen()
      assert.ok(row(await rows(), c.want), JSON.stringify(c))
      await page.evaluate(() => closeMenu())
      await page.unroute('**/_library')
    }
  })

  await t.test('a library that does not answer: the menu opens without it, as not a favourite', async () => {
    await hold()
    const t0 = Date.now()
    await rightClickBlank()
    await menuOpen()
    const waited = Date.now() - t0
    assert.equal(held.length, 1, 'the library was asked')
    assert.ok(waited >= 450, `waited ${waited} ms for the library`)
    assert.ok(row(await rows(), '收藏此文件'))
    await release()
    await page.evaluate(() => closeMenu())
  })

  await t.test('a failed lookup counts as not a favourite', async () => {
    await page.route('**/_library', (route) => route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"坏了"}' }))
    await rightClickBlank()
    await menuOpen()
    assert.ok(row(await rows(), '收藏此文件'))
    await page.evaluate(() => closeMenu())
    await page.unroute('**/_library')
  })

  await t.test('a node right-clicked while the canvas menu waits: only the node menu opens', async () => {
    await hold()
    await rightClickBlank()
    await rightClickNode('乙')
    await menuOpen()
    await release()
    await pastLookup()
    assert.equal(texts(await rows())[0], '上移')
    await page.evaluate(() => closeMenu())
  })

  await t.test('two right clicks on the canvas: one menu, at the second place; a press in between cancels', async () => {
    await hold()
    const first = await blankPoint()
    const second = { x: first.x + 60, y: first.y - 200 }
    await countMenus()
    await rightClickBlank(first)
    await rightClickBlank(second)
    await menuOpen()
    await release()
    await pastLookup()
    assert.deepEqual(await page.evaluate(() => [window.__menusShown, openMenuEl.getBoundingClientRect().left]), [1, second.x])
    await page.evaluate(() => closeMenu())
    await hold()
    await rightClickBlank(first)
    await page.mouse.click(second.x, second.y)
    await pastLookup()
    assert.equal(await page.evaluate(() => !!openMenuEl), false)
    await release()
  })
})

test('node menu: structure commands, folding, editors, markers, association lines and the clipboard', async (t) => {
  await fresh()

  await t.test('the root: moving, a sibling and deleting disabled; a child inserted', async () => {
    await rightClickNode('中心主题')
    await menuOpen()
    const list = await rows()
    assert.deepEqual(texts(list).slice(0, 9), ['上移', '下移', '—', '插入同级节点', '插入下级节点', '收起当前子节点', '收起全部子节点', '—', '删除当前节点'])
    assert.deepEqual(['上移', '下移', '插入同级节点', '删除当前节点', '插入下级节点'].map((t) => !!row(list, t).disabled), [true, true, true, true, false])
    assert.deepEqual(['上移', '下移', '插入同级节点', '插入下级节点', '删除当前节点'].map((t) => row(list, t).sub), ['Ctrl+↑', 'Ctrl+↓', 'Enter', 'Tab', 'Delete / Backspace'])
    assert.deepEqual([row(list, '复制').sub, row(list, '粘贴').sub], ['Ctrl+C', 'Ctrl+V'])
    assert.ok(!list.some((r) => r.text === '在 Zevo 中查看'))
    await shot('node-root')
    await choose('插入下级节点')
    await renderIdle(page)
    await page.keyboard.press('Escape')
    await renderIdle(page)
    assert.equal((await tree(page)).c.length, 6)
  })

  await t.test('a leaf has neither collapse item; a parent folds once, without an empty undo step', async () => {
    await fresh()
    await rightClickNode('乙')
    await menuOpen()
    assert.ok(!(await rows()).some((r) => /^收起/.test(r.text)))
    await page.evaluate(() => closeMenu())
    await rightClickNode('甲')
    await menuOpen()
    const list = await rows()
    assert.deepEqual([row(list, '收起当前子节点').sub, row(list, '收起全部子节点').sub], ['Alt+←', 'Ctrl+←'])
    await recordCommands()
    await choose('收起当前子节点')
    await renderIdle(page)
    assert.equal(await page.evaluate(() => mindMap.renderer.findNodeByUid('a').getData('expand')), false)
    assert.equal((await commands()).pop(), 'SET_NODE_EXPAND')
    // still shown on a collapsed node, and choosing it again runs nothing
    await rightClickNode('甲')
    await menuOpen()
    await choose('收起当前子节点')
    await renderIdle(page)
    assert.deepEqual(await commands(), [])
    await rightClickNode('甲')
    await menuOpen()
    await choose('收起全部子节点')
    await renderIdle(page)
    assert.deepEqual(await commands(), [])
  })

  await t.test('「编辑」: the editors on this node, the link marked, font sizes', async () => {
    await fresh()
    await rightClickNode('乙')
    await menuOpen()
    const sub = await openSub('编辑')
    assert.deepEqual(sub.map((r) => [r.text, r.sub]), [
      ['编辑长文本', 'Ctrl+Shift+E'], ['编辑备注', undefined], ['编辑超链接 ●', 'Ctrl+K'], ['节点样式…', undefined],
      ['增大字号', 'Shift+='], ['减小字号', 'Shift+-'],
    ])
    assert.equal(await assertInside(), 'ok')
    await shot('node-edit')
    const opens = [['编辑长文本', 'longTextMask', '乙'], ['编辑备注', 'noteMask', '乙'], ['编辑超链接 ●', 'linkMask', '乙'], ['节点样式…', 'styleMask', '乙']]
    for (const [item, mask] of opens) {
      await selectNode(page, '丙')
      await rightClickNode('乙')
      await menuOpen()
      await openSub('编辑')
      await choose(item, true)
      await page.waitForFunction((id) => !$(id).hidden, mask)
      await page.keyboard.press('Escape')
      await page.waitForFunction((id) => $(id).hidden, mask)
    }
    await rightClickNode('丙')
    await menuOpen()
    assert.equal(row(await openSub('编辑'), '编辑超链接').sub, 'Ctrl+K')
    await choose('增大字号', true)
    await renderIdle(page)
    assert.ok((await page.evaluate(() => mindMap.renderer.findNodeByUid('c').getData('fontSize'))) > 0)
  })

  await t.test('「插入」: markers counted, a line started from this node with its tip', async () => {
    await fresh()
    await rightClickNode('乙')
    await menuOpen()
    assert.deepEqual(texts(await openSub('插入')), ['插入图片…', '标记（2）…', '创建关联线…'])
    await choose('标记（2）…', true)
    await page.waitForFunction(() => !$('iconMask').hidden)
    await page.keyboard.press('Escape')
    await rightClickNode('甲一')
    await menuOpen()
    assert.deepEqual(texts(await openSub('插入')), ['插入图片…', '插入标记…', '创建关联线…'])
    await shot('node-insert')
    await page.evaluate(() => closeMenu())

    // a text being edited is committed first; the next node clicked is the end
    await selectNode(page, '乙')
    await page.keyboard.press('F2')
    await waitEditing(page)
    await typeKeys(page, 'xy')
    await page.evaluate(() => {
      const n = mindMap.renderer.findNodeByUid('b')
      showNodeContextMenu(new MouseEvent('contextmenu', { clientX: 300, clientY: 300 }), n)
    })
    await openSub('插入')
    await choose('创建关联线…', true)
    assert.equal(await toast(), '点击目标节点完成连线 · 自动布浅弧 · 右键线可改样式/端点 · Del 删除')
    assert.equal(await page.evaluate(() => mindMap.renderer.textEdit.isShowTextEdit()), false)
    const target = await nodeBox(page, '甲二')
    await page.mouse.move(target.cx - 20, target.cy)
    await page.mouse.click(target.cx, target.cy)
    await renderIdle(page)
    const made = await page.evaluate(() => {
      const [a, b] = mindMap.getData().children
      return [htmlToPlainText(b.data.text), b.data.associativeLineTargets, [a.children[1].data.uid]]
    })
    assert.deepEqual(made.slice(0, 2), ['乙xy', made[2]])
  })

  await t.test('「概要 / 外框」 has the four structural items', async () => {
    await fresh()
    await rightClickNode('乙')
    await menuOpen()
    assert.deepEqual(texts(await openSub('概要 / 外框')), ['添加概要', '删除概要', '—', '添加外框', '移除外框'])
  })

  await t.test('「关联线样式（n）…」: n lines, one entry per target in the tree, cut to 24 characters', async () => {
    await fresh(
      branch('中心主题', [
        leaf('丙', { uid: 'c', associativeLineTargets: ['d', 'd', 'gone', 'e'] }),
        leaf('', { uid: 'd' }),
        leaf('一个很长很长的节点标题用来检查菜单里的截断效果是否正确 second line', { uid: 'e' }),
      ]),
    )
    await page.evaluate(() => {
      window.__assocCalls = []
      window.__assocWas = window.openAssocStyleEditor
      window.openAssocStyleEditor = (node, to) => window.__assocCalls.push([node.uid, to.uid])
    })
    try {
      await rightClickNode('丙')
      await menuOpen()
      const list = await rows()
      assert.ok(row(list, '关联线样式（4）…').submenu)
      const sub = await openSub('关联线样式（4）…')
      assert.deepEqual(texts(sub), ['→ （空节点）', '→ 一个很长很长的节点标题用来检查菜单里的截断效果是'])
      await shot('node-lines')
      await choose('→ （空节点）', true)
      assert.deepEqual(await page.evaluate(() => window.__assocCalls), [['c', 'd']])
      // a node without lines has no such submenu
      await rightClickNode('一个很长很长的节点标题用来检查菜单里的截断效果是否正确 second line')
      await menuOpen()
      assert.ok(!(await rows()).some((r) => /^关联线样式/.test(r.text)))
    } finally {
      await page.evaluate(() => {
        closeMenu()
        window.openAssocStyleEditor = window.__assocWas
      })
    }
  })

  await t.test('a Markdown document with a file offers the viewer with its key', async () => {
    await fresh()
    await page.evaluate(() => {
      window.__zevoWas = zevoLocateNode
      window.__zevo = []
      window.zevoLocateNode = (n) => window.__zevo.push(n.uid)
      window.__stateWas = [state.mdDoc, state.file]
      state.mdDoc = { entries: {} }
      state.file = { path: '/tmp/x.md', name: 'x.md' }
    })
    try {
      await rightClickNode('乙')
      await menuOpen()
      const list = await rows()
      const i = texts(list).indexOf('在 Zevo 中查看')
      assert.deepEqual([list[i - 1], list[i].sub, list[i + 1]], ['—', 'Alt+V', '—'])
      await choose('在 Zevo 中查看')
      assert.deepEqual(await page.evaluate(() => window.__zevo), ['b'])
    } finally {
      await page.evaluate(() => {
        window.zevoLocateNode = window.__zevoWas
        ;[state.mdDoc, state.file] = window.__stateWas
      })
    }
  })

  await t.test('copy puts the branch on the clipboard as indented text', async () => {
    await fresh()
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: editor.host.origin })
    await rightClickNode('甲')
    await menuOpen()
    await choose('复制')
    await page.waitForFunction(() => els.toast.textContent === '已复制 3 个节点（缩进文本）')
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '甲\n\t甲一\n\t甲二')
  })
})

test('several selected nodes: the batch menu keeps the selection; an unselected node gets its own menu', async (t) => {
  await fresh()
  await selectNode(page, '甲', '乙', '丙')

  await t.test('right-clicking one of three keeps all three and counts them', async () => {
    await rightClickNode('乙')
    await menuOpen()
    const list = await rows()
    assert.deepEqual(texts(list), ['[已选 3 个节点 · 批量编辑]', '节点样式…', '增大字号', '减小字号', '概要 / 外框', '—', '删除所选节点', '—', '复制'])
    assert.deepEqual(['增大字号', '减小字号', '删除所选节点', '复制'].map((t) => row(list, t).sub), ['Shift+=', 'Shift+-', 'Delete / Backspace', 'Ctrl+C'])
    assert.deepEqual(await activeTexts(page), ['甲', '乙', '丙'])
    assert.equal(await assertInside(), 'ok')
    await shot('multi')
  })

  await t.test('the style panel opens on the clicked node for all of them; sizes step for all', async () => {
    await rightClickNode('乙')
    await menuOpen()
    await choose('增大字号')
    await renderIdle(page)
    const sizes = await page.evaluate(() => ['a', 'b', 'c'].map((u) => mindMap.renderer.findNodeByUid(u).getData('fontSize')))
    assert.ok(sizes.every((s) => s > 0), JSON.stringify(sizes))
    await rightClickNode('乙')
    await menuOpen()
    await choose('节点样式…')
    await page.waitForFunction(() => !$('styleMask').hidden)
    assert.match(await page.evaluate(() => $('styleTitle').textContent), /3/)
    await page.evaluate(() => closeStyleEditor())
  })

  await t.test('deleting removes the three in one undo step; with the root, only the others', async () => {
    await selectNode(page, '甲', '乙', '丙')
    const steps = await undoCount(page)
    await recordCommands()
    await rightClickNode('乙')
    await menuOpen()
    await choose('删除所选节点')
    await renderIdle(page)
    assert.deepEqual((await tree(page)).c.map((c) => c.t), ['', '一个很长很长的节点标题用来检查菜单里的截断效果是否正确 second line'])
    assert.deepEqual(await commands(), ['REMOVE_NODE'])
    await waitUndoCount(steps + 1)
    await fresh()
    await selectNode(page, '中心主题', '乙')
    await rightClickNode('中心主题')
    await menuOpen()
    assert.equal(row(await rows(), '删除所选节点').disabled, undefined)
    await choose('删除所选节点')
    await renderIdle(page)
    assert.deepEqual((await tree(page)).c.map((c) => c.t).slice(0, 2), ['甲', '丙'])
  })

  await t.test('a fourth, unselected node: its node menu, and only it selected', async () => {
    await fresh()
    await selectNode(page, '甲', '乙', '丙')
    await rightClickNode('甲一')
    await menuOpen()
    assert.equal(texts(await rows())[0], '上移')
    assert.deepEqual(await activeTexts(page), ['甲一'])
    await page.evaluate(() => closeMenu())
  })
})

test('presentation mode: the focus effects first, the bar brought back, no font sizes, no batch menu', async () => {
  await fresh()
  // the step presentation is not part of this build: its state and verbs are stood in for
  const real = await page.evaluate(() => typeof walkState !== 'undefined')
  if (real) return
  await page.evaluate(() => {
    window.walkState = { on: true, barHidden: true }
    window.__walk = []
    window.openWalkFxMenuAt = (x, y) => window.__walk.push(['fx', x, y])
    window.walkSetBar = (show) => window.__walk.push(['bar', show])
  })
  try {
    const at = await blankPoint()
    await rightClickBlank(at)
    await menuOpen()
    assert.deepEqual(texts(await rows()).slice(0, 4), ['焦点效果…', '显示工具栏', '—', '撤销'])
    await shot('walk-blank')
    await choose('焦点效果…')
    await rightClickBlank(at)
    await menuOpen()
    await choose('显示工具栏')
    assert.deepEqual(await page.evaluate(() => window.__walk), [['fx', at.x, at.y], ['bar', true]])

    await page.evaluate(() => { walkState.barHidden = false })
    await selectNode(page, '甲', '乙')
    await rightClickNode('乙')
    await menuOpen()
    const list = await rows()
    assert.deepEqual(texts(list).slice(0, 3), ['焦点效果…', '—', '上移'])
    assert.deepEqual(await activeTexts(page), ['乙'])
    assert.deepEqual(texts(await openSub('编辑')), ['编辑长文本', '编辑备注', '编辑超链接 ●', '节点样式…'])
  } finally {
    await page.evaluate(() => {
      closeMenu()
      delete window.walkState
      delete window.openWalkFxMenuAt
      delete window.walkSetBar
    })
  }
})

test('menus stay inside the window at its edges, submenus too', async () => {
  await fresh()
  const size = page.viewportSize()
  const corner = await page.evaluate(() => {
    const b = $('mindMapContainer').getBoundingClientRect()
    return { x: b.right - 6, y: b.bottom - 6 }
  })
  assert.ok(corner.x > size.width - 40 && corner.y > size.height - 80, JSON.stringify(corner))
  await rightClickBlank(corner)
  await menuOpen()
  await openSub('导出')
  assert.equal(await assertInside(), 'ok')
  await shot('blank-corner')
  await page.evaluate(() => closeMenu())
})

test('a map drawn only near the view: lines to undrawn targets listed, the batch menu counts undrawn nodes', async () => {
  await page.evaluate(() => (mindMap.opt.bigMapNodeCount = 40))
  try {
    await page.evaluate(() => closeMenu())
    await loadMap(page, fixtureRoot())
    await renderIdle(page)
    // at full size only the nodes near the root are drawn
    await page.evaluate(() => mindMap.view.reset())
    await page.waitForFunction(() => {
      let drawn = 0
      let undrawn = 0
      const walk = (n) => {
        if (n.group && n.group.node.parentNode === mindMap.renderer.root.nodeDraw.node) drawn++
        else undrawn++
        if (n.getData('expand') !== false) n.children.forEach(walk)
      }
      walk(mindMap.renderer.root)
      return drawn > 3 && undrawn > 10
    })
    // a drawn node with a line, its target laid out but not drawn
    const setup = await page.evaluate(() => {
      const drawn = (n) => !!n.group && n.group.node.parentNode === mindMap.renderer.root.nodeDraw.node
      const all = []
      const walk = (n) => {
        all.push(n)
        if (n.getData('expand') !== false) n.children.forEach(walk)
      }
      walk(mindMap.renderer.root)
      // drawn also means in the margin around the view: one on screen
      const box = $('mindMapContainer').getBoundingClientRect()
      const onScreen = (n) => {
        const r = n.group.node.getBoundingClientRect()
        return r.left > box.left && r.top > box.top && r.right < box.right && r.bottom < box.bottom
      }
      const source = all.find((n) => drawn(n) && !n.isRoot && onScreen(n))
      const target = all.find((n) => !drawn(n) && !n.isRoot)
      mindMap.execCommand('SET_NODE_DATA', source, { associativeLineTargets: [target.getData('uid')] })
      // (the text cut is checked on the small map)
      return { source: source.getData('uid'), target: target.getData('uid'), entry: '→ ' + nodeTitleLine(target, 24) }
    })
    await renderIdle(page)
    await page.evaluate(() => {
      window.__assocWas = window.openAssocStyleEditor
      window.__assocCalls = []
      window.openAssocStyleEditor = (node, to) => window.__assocCalls.push([node.getData('uid'), to.getData('uid')])
    })
    const src = await page.evaluate((uid) => {
      const n = mindMap.renderer.findNodeByUid(uid)
      const r = n.group.node.getBoundingClientRect()
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 }
    }, setup.source)
    await page.mouse.click(src.x, src.y, { button: 'right' })
    await menuOpen()
    const sub = await openSub('关联线样式（1）…')
    assert.deepEqual(texts(sub), [setup.entry])
    await choose(texts(sub)[0], true)
    assert.deepEqual(await page.evaluate(() => window.__assocCalls), [[setup.source, setup.target]])

    // the selection holds an undrawn node too
    await page.evaluate(([a, b]) => {
      mindMap.renderer.clearActiveNodeList()
      mindMap.renderer.activeMultiNode([mindMap.renderer.findNodeByUid(a), mindMap.renderer.findNodeByUid(b)])
    }, [setup.source, setup.target])
    await page.mouse.click(src.x, src.y, { button: 'right' })
    await menuOpen()
    assert.deepEqual((await rows())[0], { label: '已选 2 个节点 · 批量编辑' })
    assert.equal((await activeTexts(page)).length, 2)
    await shot('big-map-multi')
  } finally {
    await page.evaluate(() => {
      closeMenu()
      window.openAssocStyleEditor = window.__assocWas
      mindMap.opt.bigMapNodeCount = BIG_MAP_NODE_COUNT
    })
  }
})

test('a click or right click on the bare canvas draws the lines again only when it deactivates one', async () => {
  await fresh()
  await page.evaluate(() => {
    const plugin = mindMap.associativeLine
    window.__linesDrawn = 0
    window.__drawLinesWas = plugin.renderAllLines
    plugin.renderAllLines = function (...args) {
      window.__linesDrawn++
      return window.__drawLinesWas.apply(this, args)
    }
  })
  try {
    await rightClickBlank()
    await menuOpen()
    // above the menu, on the bare canvas
    const at = await blankPoint()
    at.y -= 420
    await page.mouse.click(at.x, at.y)
    assert.equal(await page.evaluate(() => !!openMenuEl), false)
    assert.equal(await page.evaluate(() => window.__linesDrawn), 0)
    // the line 丙 → （空） activated, then a click on the canvas
    await page.evaluate(() => {
      const line = mindMap.associativeLine.lineList.find((l) => l[3].getData('uid') === 'c')
      line[1].node.dispatchEvent(new MouseEvent('click', { bubbles: true }))
    })
    assert.ok(await page.evaluate(() => !!mindMap.associativeLine.activeLine))
    await page.mouse.click(at.x, at.y)
    assert.deepEqual(await page.evaluate(() => [window.__linesDrawn > 0, mindMap.associativeLine.activeLine]), [true, null])
  } finally {
    await page.evaluate(() => { mindMap.associativeLine.renderAllLines = window.__drawLinesWas })
  }
})

test('no page errors', () => {
  // the refused library lookup is the test's own
  assert.deepEqual(page.problems.filter((p) => !/status of (404|500)/.test(p)), [])
})
