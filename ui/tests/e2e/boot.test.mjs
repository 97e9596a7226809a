// Page boot against a stand-in server that serves the compiled page tree
// without the host's substitution, so failures can be staged file by file.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { launchBrowser, openPage, closePage, ipcMessages, startPageServer } from './harness.mjs'

// The test's own copy of boot.js's list, so a changed order shows here.
const MODULES = [
  '01-core.js', '02-theme.js', '04-map-file.js', '05-export-save.js', '06-snapshot.js', '07-paste.js',
  '08-editors.js', '09-assoc-line.js', '10-assoc-route.js', '11-structural.js', '12-line-style.js',
  '13-view.js', '14-sidebar.js', '15-sidebar-files.js', '16-sidebar-lib.js', '17-window.js',
  '18-canvas-menu.js', '19-settings.js', '20-poline.js', '21-keys.js', '22-shortcuts.js', '23-init.js',
]

let browser
before(async () => { browser = await launchBrowser() })
after(async () => { await browser.close() })

async function overlays(page) {
  return page.evaluate(() =>
    [...document.body.children]
      .filter((el) => getComputedStyle(el).position === 'fixed' && getComputedStyle(el).zIndex === '999')
      .map((el) => el.textContent))
}

test('boots with every placeholder left unreplaced', async () => {
  const srv = await startPageServer()
  try {
    const page = await openPage(browser, srv.origin)
    const seen = await page.evaluate(() => ({
      version: $('appVersion').textContent,
      usage: USAGE_COUNT,
      portable: IS_PORTABLE,
      update: CACHED_UPDATE,
      aboutDot: $('navAboutDot').hidden,
      map: !!window.mindMap,
      errors: window.__bootErrors.length,
    }))
    assert.deepEqual(seen, {
      version: 'v__APP_VERSION__', usage: 0, portable: false, update: null, aboutDot: true, map: true, errors: 0,
    })
    assert.deepEqual(await overlays(page), [])
    // The unreplaced token is still sent as the token.
    const prefs = srv.requests.find((r) => r.route === '/_prefs')
    assert.ok(prefs, 'the page asked for its preferences')
    assert.equal(prefs.headers['x-orbimind-token'], '__API_TOKEN__')
    await closePage(page)
  } finally {
    await srv.stop()
  }
})

test('a module that throws at top level: one overlay naming it, later modules run, ui-ready posted', async () => {
  const srv = await startPageServer({
    // Its function declarations still bind (they are made before the
    // script runs), so init can call them.
    transform: (route, text) => (route === '/app/07-paste.js' ? "'use strict'\nthrow new Error('boom')\n" + text : undefined),
  })
  try {
    const page = await openPage(browser, srv.origin)
    await page.waitForFunction(() => document.getElementById('bootOverlay'))
    const shown = await overlays(page)
    assert.equal(shown.length, 1)
    assert.match(shown[0], /^初始化失败：.*boom @ 07-paste\.js:2$/)
    assert.ok(await page.evaluate(() => !!window.mindMap), 'the modules after it still ran')
    assert.ok((await ipcMessages(page)).includes('ui-ready'))
    await closePage(page)
  } finally {
    await srv.stop()
  }
})

test('a misspelt module function fails boot loudly: one overlay naming it, ui-ready posted', async (t) => {
  const cases = [
    {
      name: 'called while its module loads',
      route: '/app/13-view.js', from: '\nsetupSearchBar()\n', to: '\nsetupSerchBar()\n',
      text: /^初始化失败：.*setupSerchBar is not defined @ 13-view\.js:\d+$/,
    },
    {
      name: 'called by init',
      route: '/app/23-init.js', from: '    wireMapEvents()\n', to: '    wireMapEvnets()\n',
      text: /^初始化失败：.*wireMapEvnets is not defined$/,
    },
  ]
  for (const c of cases) {
    await t.test(c.name, async () => {
      let replaced = false
      const srv = await startPageServer({
        transform: (route, text) => {
          if (route !== c.route) return undefined
          replaced = text.includes(c.from)
          return text.replace(c.from, c.to)
        },
      })
      try {
        const page = await openPage(browser, srv.origin)
        assert.ok(replaced, `${c.route} calls the function the case misspells`)
        await page.waitForFunction(() => document.getElementById('bootOverlay'))
        const shown = await overlays(page)
        assert.equal(shown.length, 1)
        assert.match(shown[0], c.text)
        assert.ok((await ipcMessages(page)).includes('ui-ready'))
        await closePage(page)
      } finally {
        await srv.stop()
      }
    })
  }
})

test('load failures stop the boot where they happen and still post ui-ready', async (t) => {
  const cases = [
    {
      name: 'a module that cannot be fetched',
      opts: { missing: ['/app/08-editors.js'] },
      text: (origin) => '初始化失败：脚本加载失败：' + origin + '/app/08-editors.js',
      lastModule: '08-editors.js',
    },
    {
      name: 'the colour picker missing',
      opts: { missing: ['/lib/poline-picker-0.13.1.min.js'] },
      text: () => '初始化失败：Poline 取色器加载失败',
      lastModule: null,
    },
    {
      name: 'the colour picker without its palette class',
      opts: { transform: (route) => (route === '/lib/poline-picker-0.13.1.min.js' ? 'var polinePicker = {}\n' : undefined) },
      text: () => '初始化失败：Poline 取色器初始化失败',
      lastModule: null,
    },
    {
      name: 'the engine missing',
      opts: { missing: ['/lib/simple-mind-map.js'] },
      text: null,
      lastModule: null,
    },
  ]
  for (const c of cases) {
    await t.test(c.name, async () => {
      const srv = await startPageServer(c.opts)
      try {
        const page = await openPage(browser, srv.origin)
        await page.waitForFunction(() => document.getElementById('bootOverlay'))
        const shown = await overlays(page)
        assert.equal(shown.length, 1)
        if (c.text) assert.equal(shown[0], c.text(srv.origin))
        else assert.match(shown[0], /^初始化失败：.+/)
        const asked = srv.requests.filter((r) => r.route.startsWith('/app/') && r.route !== '/app/boot.js').map((r) => r.route.slice(5))
        const upTo = c.lastModule ? MODULES.indexOf(c.lastModule) + 1 : 0
        assert.deepEqual(asked, MODULES.slice(0, upTo))
        await closePage(page)
      } finally {
        await srv.stop()
      }
    })
  }
})

test('modules run in list order even when earlier files are slower to arrive', async () => {
  const srv = await startPageServer({
    // Earlier modules answer later, so a parallel loader would run them out of order.
    delay: (route) => (route.startsWith('/app/') && route !== '/app/boot.js' ? (MODULES.length - MODULES.indexOf(route.slice(5))) * 12 : 0),
    transform: (route, text) =>
      route.startsWith('/app/') && route !== '/app/boot.js'
        ? text + `\n;(window.__ranOrder = window.__ranOrder || []).push(${JSON.stringify(route.slice(5))})\n`
        : undefined,
  })
  try {
    const page = await openPage(browser, srv.origin)
    assert.deepEqual(await page.evaluate(() => window.__ranOrder), MODULES)
    const reqs = srv.requests.filter((r) => r.route.startsWith('/app/') && r.route !== '/app/boot.js')
    for (let i = 1; i < reqs.length; i++) {
      assert.ok(reqs[i].start >= reqs[i - 1].end, `${reqs[i].route} was requested before ${reqs[i - 1].route} arrived`)
    }
    assert.deepEqual(await overlays(page), [])
    await closePage(page)
  } finally {
    await srv.stop()
  }
})

test('without a host channel the page still boots', async () => {
  const srv = await startPageServer()
  try {
    const page = await openPage(browser, srv.origin, { ipc: false, wait: false })
    await page.waitForFunction(() => window.mindMap && window.mindMap.renderer && window.mindMap.renderer.root)
    assert.equal(await page.evaluate(() => typeof window.ipc), 'undefined')
    assert.deepEqual(await overlays(page), [])
    assert.deepEqual(await page.evaluate(() => window.__bootErrors), [])
    await closePage(page)
  } finally {
    await srv.stop()
  }
})
