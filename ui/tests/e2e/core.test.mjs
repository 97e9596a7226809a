// Core page utilities against the real host: injected values, the token on
// local requests, api(), menus, the confirm dialog, platform texts, the
// services-library message shim and the spline hook.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { startHost, launchBrowser, openPage, closePage, ipcMessages, nodeBox } from './harness.mjs'

let host
let browser
let page
before(async () => {
  host = await startHost()
  browser = await launchBrowser()
  page = await openPage(browser, host.origin, { init: recordFetch })
})
after(async () => {
  await browser.close()
  await host.stop()
})

// Sits under the page's own wrapper: records what reaches the browser's
// fetch and answers requests to other origins without a network.
function recordFetch() {
  const real = window.fetch.bind(window)
  window.__sent = []
  window.fetch = async (input, init) => {
    const req = new Request(input instanceof Request ? input.clone() : input, init)
    window.__sent.push({
      url: req.url,
      token: req.headers.get('x-orbimind-token'),
      own: req.headers.get('x-own'),
      body: req.method === 'GET' ? null : await req.clone().text(),
    })
    if (new URL(req.url).origin !== location.origin) return new Response('{}')
    return real(input, init)
  }
}

// The version the build gives the program, from its one source.
const builtVersion = readFileSync(new URL('../../../CMakeLists.txt', import.meta.url), 'utf8').match(
  /^project\(orbimind VERSION ([0-9.]+)/m,
)[1]

const loadProblems = (p) => p.problems.filter((m) => !/Failed to load resource/.test(m))

test('served by the host: injected values and a clean boot', async () => {
  const seen = await page.evaluate(() => ({
    version: $('appVersion').textContent,
    token: API_TOKEN,
    usage: USAGE_COUNT,
    portable: IS_PORTABLE,
    update: CACHED_UPDATE,
    errors: window.__bootErrors,
    overlay: !!$('bootOverlay'),
    globals: [typeof MindMap, typeof S9Spline, typeof polinePicker.Poline, Array.isArray(pluginThemeList)],
  }))
  assert.equal(seen.version, 'v' + builtVersion)
  assert.match(seen.token, /^[0-9a-f]{32}$/)
  assert.equal(seen.usage, 1, 'first launch in a fresh HOME')
  assert.equal(seen.portable, true)
  assert.equal(seen.update, null)
  assert.deepEqual(seen.errors, [])
  assert.equal(seen.overlay, false)
  assert.deepEqual(seen.globals, ['function', 'function', 'function', true])
  assert.deepEqual(loadProblems(page), [])
  assert.deepEqual(await ipcMessages(page), ['ui-ready'])
})

test('the token travels on local API requests only', async () => {
  const cases = [
    { name: 'path', call: "fetch('/_prefs')", token: true },
    { name: 'page origin', call: "fetch(location.origin + '/_prefs')", token: true },
    { name: 'asset', call: "fetch('/app.css')", token: false },
    { name: 'other origin', call: "fetch('http://other.example/_prefs')", token: false },
    { name: 'URL object', call: "fetch(new URL('/_prefs', location.href))", token: true },
    { name: 'init headers kept', call: "fetch('/_prefs', { headers: { 'X-Own': 'kept' } })", token: true, own: 'kept' },
    { name: 'request headers kept', call: "fetch(new Request('/_prefs', { headers: { 'X-Own': 'kept' } }))", token: true, own: 'kept' },
    {
      name: 'request with a body',
      call: "fetch(new Request('/_nothing', { method: 'POST', body: 'payload', headers: { 'X-Own': 'kept' } }))",
      token: true,
      own: 'kept',
      body: 'payload',
    },
  ]
  for (const c of cases) {
    const sent = await page.evaluate(async (call) => {
      window.__sent.length = 0
      await eval(call).catch(() => {})
      return window.__sent
    }, c.call)
    assert.equal(sent.length, 1, c.name)
    const token = await page.evaluate(() => API_TOKEN)
    assert.equal(sent[0].token, c.token ? token : null, c.name)
    assert.equal(sent[0].own, c.own ?? null, c.name)
    if (c.body) assert.equal(sent[0].body, c.body, c.name)
  }
  // The host accepts it: a guarded request reaches routing (404, not 403).
  const status = await page.evaluate(async () => ({
    wrapped: (await fetch('/_no-such-route')).status,
    bare: (await new Promise((r) => {
      const x = new XMLHttpRequest()
      x.open('GET', '/_no-such-route')
      x.onload = () => r(x.status)
      x.send()
    })),
  }))
  assert.deepEqual(status, { wrapped: 404, bare: 403 })
})

test('api() resolves parsed bodies and rejects failures with the service text', async () => {
  const cases = [
    { status: 500, body: 'Internal Server Error', type: 'text/plain', error: '请求失败 (500)' },
    { status: 409, body: '{}', type: 'application/json', error: '请求失败 (409)' },
    { status: 400, body: '{"error":"文件不存在"}', type: 'application/json', error: '文件不存在' },
    { status: 200, body: '{"saved":true}', type: 'application/json', value: { saved: true } },
    { status: 200, body: 'not json', type: 'text/plain', value: {} },
    { status: 204, body: '', type: 'text/plain', value: {} },
  ]
  for (const [i, c] of cases.entries()) {
    const route = `/_api-case-${i}`
    await page.route('**' + route, (r) => r.fulfill({ status: c.status, body: c.body, contentType: c.type }))
    const got = await page.evaluate(async (path) => {
      try {
        return { value: await api(path) }
      } catch (e) {
        return { error: e.message }
      }
    }, route)
    assert.deepEqual(got, c.error ? { error: c.error } : { value: c.value }, `${c.status} ${c.body}`)
  }
})

test('menus: placement at the window edges, one flyout per level, closing', async () => {
  const vw = 1280
  const vh = 800
  // Near the right edge: the menu ends 8 px before it.
  const right = await page.evaluate(() => {
    const m = showMenu($('btnSettings'), (menu) => addItem(menu, '一个相当长的菜单项，用来撑开宽度', { sub: 'Ctrl+Shift+S' }))
    const r = m.getBoundingClientRect()
    const a = $('btnSettings').getBoundingClientRect()
    return { right: r.right, top: r.top, anchorBottom: a.bottom }
  })
  assert.ok(Math.abs(right.right - (vw - 8)) < 1, `right edge at ${right.right}`)
  assert.ok(Math.abs(right.top - (right.anchorBottom + 6)) < 1)

  // Near the bottom edge: it opens above the anchor.
  const bottom = await page.evaluate(() => {
    const m = showMenu($('stZoom'), (menu) => { for (let i = 0; i < 6; i++) addItem(menu, '项 ' + i) })
    return { bottom: m.getBoundingClientRect().bottom, anchorTop: $('stZoom').getBoundingClientRect().top }
  })
  assert.ok(Math.abs(bottom.bottom - (bottom.anchorTop - 6)) < 1, JSON.stringify(bottom))

  // Flyouts: opening one closes its siblings; nested levels stay one each.
  await page.evaluate(() => {
    showMenu($('btnSettings'), (menu) => {
      addItem(menu, '普通项')
      addSubmenu(menu, '甲', (f) => {
        addItem(f, '甲一')
        addSubmenu(f, '甲二', (g) => addItem(g, '甲二一'))
      })
      addSubmenu(menu, '乙', (f) => addItem(f, '乙一'))
    })
  })
  const flyouts = () => page.evaluate(() => [...document.querySelectorAll('.menu-fly')].map((f) => f.firstElementChild.textContent))
  const hover = async (text) => page.locator('.mi', { hasText: new RegExp('^' + text + '$') }).first().hover()
  await hover('甲')
  assert.deepEqual(await flyouts(), ['甲一'])
  await hover('甲二')
  assert.deepEqual(await flyouts(), ['甲一', '甲二一'])
  // An item of a flyout closes the flyouts below it.
  await hover('甲一')
  assert.deepEqual(await flyouts(), ['甲一'])
  await hover('乙')
  assert.deepEqual(await flyouts(), ['乙一'])
  assert.equal(await page.locator('.fly-open').count(), 1)
  // At the right edge the flyout opens to the left of its parent item.
  const side = await page.evaluate(() => {
    const parent = document.querySelector('.mi-parent.fly-open').getBoundingClientRect()
    const fly = document.querySelector('.menu-fly').getBoundingClientRect()
    return { flyRight: fly.right, parentLeft: parent.left, flyLeft: fly.left }
  })
  assert.ok(side.flyLeft >= 4 && Math.abs(side.flyRight - (side.parentLeft + 2)) < 1, JSON.stringify(side))
  await hover('普通项')
  assert.deepEqual(await flyouts(), [])

  // A flyout that would pass the bottom edge is pulled up to end 4 px above it.
  const low = await page.evaluate(() => {
    showMenu($('stZoom'), (menu) => addSubmenu(menu, '很多', (f) => { for (let i = 0; i < 12; i++) addItem(f, '行 ' + i) }))
    return null
  })
  assert.equal(low, null)
  await hover('很多')
  const flyBottom = await page.evaluate(() => document.querySelector('.menu-fly').getBoundingClientRect().bottom)
  assert.ok(Math.abs(flyBottom - (vh - 4)) < 1, `flyout bottom ${flyBottom}`)

  // Closing: a press outside, an explicit reason, an item click; tooltips
  // are suppressed only while a menu is open.
  const closing = await page.evaluate(async () => {
    const reasons = []
    const log = []
    const tipShown = () => getComputedStyle($('btnSave'), '::after').display !== 'none'
    const onClose = (r) => reasons.push(r)
    showMenu($('btnNew'), (menu) => {
      addItem(menu, '<b>纯文本</b>', { action: () => log.push(['action', openMenuEl === null]) })
      addItem(menu, '禁用', { disabled: true, action: () => log.push(['disabled']) })
    }, onClose)
    const duringMenu = tipShown()
    const texts = [...openMenuEl.querySelectorAll('.mi-text')].map((t) => [t.textContent, t.children.length])
    openMenuEl.querySelectorAll('.mi')[1].click()
    const stillOpen = !!openMenuEl
    openMenuEl.querySelectorAll('.mi')[0].click()
    showMenu($('btnNew'), (menu) => addItem(menu, 'x'), onClose)
    document.getElementById('main').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
    showMenu($('btnNew'), (menu) => addItem(menu, 'x'), onClose)
    const closedNow = closeMenu('esc')
    const closedAgain = closeMenu('esc')
    return { reasons, log, texts, stillOpen, duringMenu, after: tipShown(), closedNow, closedAgain, menus: document.querySelectorAll('.menu').length, bodyClass: document.body.classList.contains('menu-open') }
  })
  assert.deepEqual(closing, {
    reasons: ['dismiss', 'dismiss', 'esc'],
    log: [['action', true]],
    texts: [['<b>纯文本</b>', 0], ['禁用', 0]],
    stillOpen: true,
    duringMenu: false,
    after: true,
    closedNow: true,
    closedAgain: false,
    menus: 0,
    bodyClass: false,
  })
})

test('confirm dialog: keys stay inside it, Tab cycles the buttons, every way out resolves once', async () => {
  // Select the root: behind the dialog a letter would start editing it and
  // Tab would insert a child.
  const root = await nodeBox(page, '中心主题')
  await page.mouse.click(root.cx, root.cy)
  const open = (opts) => page.evaluate((o) => {
    window.__confirmResult = undefined
    appConfirm(o).then((v) => (window.__confirmResult = v))
  }, opts)
  const focused = () => page.evaluate(() => document.activeElement && document.activeElement.id)
  const result = () => page.evaluate(() => window.__confirmResult)

  await open({ message: '当前文档有未保存的更改，<b>继续</b>将丢失。' })
  const texts = await page.evaluate(() => ({
    title: $('confirmTitle').textContent,
    text: $('confirmText').textContent,
    detailHidden: $('confirmDetail').hidden,
    ok: $('confirmOk').textContent,
    cancel: $('confirmCancel').textContent,
    danger: $('confirmOk').classList.contains('danger'),
  }))
  assert.deepEqual(texts, {
    title: '确认操作', text: '当前文档有未保存的更改，<b>继续</b>将丢失。', detailHidden: true, ok: '继续', cancel: '取消', danger: false,
  })
  await page.waitForFunction(() => document.activeElement === $('confirmCancel'))
  await page.keyboard.type('abc')
  await page.keyboard.press('Delete')
  assert.equal(await page.evaluate(() => mindMap.renderer.textEdit.isShowTextEdit()), false)
  assert.equal(await page.evaluate(() => mindMap.getData().children.length), 0)
  await page.keyboard.press('Tab')
  assert.equal(await focused(), 'confirmOk')
  await page.keyboard.press('Tab')
  assert.equal(await focused(), 'confirmCancel')
  await page.keyboard.press('Shift+Tab')
  assert.equal(await focused(), 'confirmOk')
  assert.equal(await page.evaluate(() => mindMap.getData().children.length), 0)
  assert.equal(await result(), undefined)
  await page.keyboard.press('Escape')
  assert.equal(await result(), false)

  const ways = [
    { name: 'Enter', act: () => page.keyboard.press('Enter'), want: true },
    { name: 'Escape', act: () => page.keyboard.press('Escape'), want: false },
    { name: 'OK button', act: () => page.click('#confirmOk'), want: true },
    { name: 'cancel button', act: () => page.click('#confirmCancel'), want: false },
    { name: 'press on the mask', act: () => page.mouse.click(20, 400), want: false },
  ]
  for (const w of ways) {
    await open({ title: '删除文件', message: 'a.smm', detail: '/tmp/a.smm', okText: '删除', cancelText: '保留', danger: true })
    await page.waitForFunction(() => document.activeElement === $('confirmCancel'))
    await w.act()
    assert.equal(await result(), w.want, w.name)
    assert.equal(await page.evaluate(() => $('confirmMask').hidden), true, w.name)
  }

  // Once closed, keys reach the page again: typing edits the selected node.
  await page.keyboard.press('x')
  assert.equal(await page.evaluate(() => mindMap.renderer.textEdit.isShowTextEdit()), true)
  await page.keyboard.press('Escape')
})

test('platform texts: Ctrl reads ⌘ on the macOS page only', async () => {
  const read = (p) => p.evaluate(() => ({
    tip: $('btnSave').getAttribute('data-tip'),
    saveAs: $('btnSaveMenu').getAttribute('data-tip'),
    hint: document.querySelector('#longTextMask .modal-hint').textContent,
    keys: keysText('Ctrl+Shift+E'),
  }))
  const mac = await openPage(browser, host.origin, { query: '?platform=mac' })
  assert.deepEqual(await read(mac), {
    tip: '保存 (⌘+S)',
    saveAs: '另存为 (⌘+Shift+S)',
    hint: 'Enter 换行 · ⌘+Enter 保存 · Esc 取消（保存后行内样式转为纯文本）',
    keys: '⌘+Shift+E',
  })
  await closePage(mac)
  assert.deepEqual(await read(page), {
    tip: '保存 (Ctrl+S)',
    saveAs: '另存为 (Ctrl+Shift+S)',
    hint: 'Enter 换行 · Ctrl+Enter 保存 · Esc 取消（保存后行内样式转为纯文本）',
    keys: 'Ctrl+Shift+E',
  })
})

test('services-library messages: an installer hand-off waits for the snapshot first', async () => {
  const order = await page.evaluate(async () => {
    const seen = []
    window.__ipcLog.length = 0
    let finish
    const realSnapshot = saveHotExitSnapshot
    saveHotExitSnapshot = () => new Promise((r) => (finish = r)).then(() => seen.push('snapshot'))
    brindleIpc.postMessage('update-install:/tmp/setup.exe')
    brindleIpc.postMessage('external:https://example.com')
    await new Promise((r) => setTimeout(r, 50))
    seen.push(...window.__ipcLog)
    finish()
    await new Promise((r) => setTimeout(r, 20))
    // A failed snapshot does not hold the message back.
    saveHotExitSnapshot = () => Promise.reject(new Error('disk full'))
    brindleIpc.postMessage('update-install:/tmp/again.exe')
    await new Promise((r) => setTimeout(r, 20))
    saveHotExitSnapshot = realSnapshot
    return { seen, log: [...window.__ipcLog] }
  })
  assert.deepEqual(order.seen, ['external:https://example.com', 'snapshot'])
  assert.deepEqual(order.log, ['external:https://example.com', 'update-install:/tmp/setup.exe', 'update-install:/tmp/again.exe'])
})

test('toast: shows, replaces its text, hides after its time', async () => {
  const states = await page.evaluate(async () => {
    const el = $('toast')
    const wait = (ms) => new Promise((r) => setTimeout(r, ms))
    const snap = () => [el.hidden, el.classList.contains('show'), el.textContent]
    const out = []
    showToast('已保存', 600)
    await wait(100)
    out.push(snap())
    showToast('已导出', 600)
    await wait(450)
    out.push(snap()) // the second toast restarted the timer
    await wait(300)
    out.push(snap()) // fading out
    await wait(400)
    out.push(snap())
    return out
  })
  assert.deepEqual(states, [
    [false, true, '已保存'],
    [false, true, '已导出'],
    [false, false, '已导出'],
    [true, false, '已导出'],
  ])
})

test('spline hook: knots in their order, bad knots dropped, override once, bounded cache', async () => {
  const r = await page.evaluate(() => {
    const s = { x: 0, y: 0 }
    const e = { x: 100, y: 0 }
    const vertices = (path) => path.slice(2).split(' L ')
    const straight = zvAssocSpline(s, e, [])
    const withNaN = zvAssocSpline(s, e, [{ x: NaN, y: 5 }, null, { x: 3 }])
    // Given right-to-left: sorting by x would visit them the other way.
    const crossed = vertices(zvAssocSpline(s, e, [{ x: 70, y: 20 }, { x: 30, y: -20 }]))
    window.__zvAssocSplineOverride = [{ x: 50, y: 40 }]
    const overridden = vertices(zvAssocSpline(s, e, []))
    const afterOverride = zvAssocSpline(s, e, [])
    const keep = S9Spline
    S9Spline = undefined
    const noSpline = zvAssocSpline(s, e, [])
    S9Spline = keep
    return {
      straightEnds: [straight.startsWith('M 0,0 L '), straight.endsWith(' L 100,0')],
      straightVertices: vertices(straight).length,
      withNaN: withNaN === straight,
      crossed: [crossed.indexOf('70,20'), crossed.indexOf('30,-20')],
      overridden: overridden.includes('50,40'),
      overrideCleared: window.__zvAssocSplineOverride == null,
      afterOverride: afterOverride === straight,
      noSpline,
      tooFew: zvAssocSpline(null, e, [{ x: NaN, y: 0 }]),
      notArray: zvAssocSpline(s, e, 'x') === straight,
    }
  })
  assert.deepEqual(r.straightEnds, [true, true])
  assert.equal(r.straightVertices, 65)
  assert.equal(r.withNaN, true)
  assert.ok(r.crossed[0] > 0 && r.crossed[1] > r.crossed[0], `knots visited in order: ${r.crossed}`)
  assert.equal(r.overridden, true)
  assert.equal(r.overrideCleared, true)
  assert.equal(r.afterOverride, true)
  assert.equal(r.noSpline, null)
  assert.equal(r.tooFew, null)
  assert.equal(r.notArray, true)

  // 1025 geometries drop the least recently used one; a hit refreshes it.
  const cache = await page.evaluate(() => {
    const key = (i) => `0,0;${i},${i % 7};1000,0`
    const draw = (i) => zvAssocSpline({ x: 0, y: 0 }, { x: 1000, y: 0 }, [{ x: i, y: i % 7 }])
    const c = () => zvAssocSpline.geometryCache
    for (let i = 1; i <= 1024; i++) draw(i)
    const full = [c().has(key(1)), c().size]
    draw(1) // touch the oldest
    draw(1025)
    const afterTouch = [c().has(key(1)), c().has(key(2)), c().size]
    for (let i = 1026; i <= 2049; i++) draw(i)
    return { full, afterTouch, oneOld: c().has(key(1)) }
  })
  assert.deepEqual(cache.full, [true, 1024])
  assert.deepEqual(cache.afterTouch, [true, false, 1024])
  assert.equal(cache.oneOld, false)

  // A dragged knot array continues from its own entry instead of adding one.
  const drag = await page.evaluate(() => {
    const knots = [{ x: 40, y: 30 }]
    const s = { x: 0, y: 0 }
    const e = { x: 200, y: 0 }
    zvAssocSpline(s, e, knots)
    const before = zvAssocSpline.geometryCache.size
    const entry = zvAssocSpline.warmCache.get(knots)
    for (let i = 0; i < 20; i++) {
      knots[0].x += 3
      zvAssocSpline(s, e, knots)
    }
    return {
      sameSize: zvAssocSpline.geometryCache.size === before,
      sameEntry: zvAssocSpline.warmCache.get(knots) === entry,
      current: zvAssocSpline.geometryCache.has('0,0;100,30;200,0'),
      oldGone: !zvAssocSpline.geometryCache.has('0,0;40,30;200,0'),
    }
  })
  assert.deepEqual(drag, { sameSize: true, sameEntry: true, current: true, oldGone: true })
})
