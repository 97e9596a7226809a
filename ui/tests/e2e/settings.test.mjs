// The settings panel: opening, closing and moving it, the file association
// section on this platform and in the states a supporting host reports, the
// about entry's update dot, and every setting stored in prefs.json and
// honoured by the next launch.
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { startHost, launchBrowser, openPage, closePage, readData, sharedEditor } from './harness.mjs'

const editor = sharedEditor()
let host
let page
before(async () => ({ host, page } = await editor.ready))

// after the opening animation, which moves the panel while it runs
const panelBox = () => page.evaluate(async () => {
  await Promise.all(document.getAnimations().map((a) => a.finished))
  const r = $('settingsPanel').getBoundingClientRect()
  return { x: r.x, y: r.y, w: r.width, h: r.height, transform: $('settingsPanel').style.transform }
})
const shown = (p = page) =>
  p.evaluate(() => ({
    open: !$('settingsMask').hidden,
    sec: [...document.querySelectorAll('#settingsPanel .set-sec.on')].map((s) => s.dataset.sec),
    nav: [...document.querySelectorAll('#settingsPanel .set-nav-item.on')].map((s) => s.dataset.sec),
  }))
const toastText = (p = page) => p.evaluate(() => $('toast').textContent)

describe('opening, closing and moving', () => {
  test('a second opening shows the appearance section, centred, after a move and another section', async () => {
    await page.click('#btnSettings')
    assert.deepEqual(await shown(), { open: true, sec: ['appearance'], nav: ['appearance'] })
    assert.equal(await page.evaluate(() => document.activeElement.id), 'settingsPanel')
    const centred = await panelBox()
    await page.click('.set-nav-item[data-sec="canvas"]')
    assert.deepEqual((await shown()).sec, ['canvas'])

    // a drag by the title bar moves it; far beyond the window it keeps 48 px inside
    await page.mouse.move(centred.x + 60, centred.y + 20)
    await page.mouse.down()
    await page.mouse.move(centred.x + 160, centred.y + 70, { steps: 4 })
    const moved = await panelBox()
    assert.deepEqual([moved.x - centred.x, moved.y - centred.y], [100, 50])
    await page.mouse.move(5000, -5000, { steps: 3 })
    await page.mouse.up()
    const clamped = await panelBox()
    const vw = await page.evaluate(() => [innerWidth, innerHeight])
    assert.equal(Math.round(clamped.x), vw[0] - 48, 'the left 48 px stay inside')
    assert.equal(Math.round(clamped.y + clamped.h), 48, 'the bottom 48 px stay inside')

    // the settings button (under the mask) closes the open panel and does not reopen it
    const btn = await page.locator('#btnSettings').boundingBox()
    await page.mouse.click(btn.x + btn.width / 2, btn.y + btn.height / 2)
    assert.equal((await shown()).open, false)
    await page.click('#btnSettings')
    assert.deepEqual(await shown(), { open: true, sec: ['appearance'], nav: ['appearance'] })
    const again = await panelBox()
    assert.deepEqual([again.x, again.y, again.transform], [centred.x, centred.y, ''])

    // a double click on the title bar centres it again
    await page.mouse.move(centred.x + 60, centred.y + 20)
    await page.mouse.down()
    await page.mouse.move(centred.x + 20, centred.y + 120, { steps: 3 })
    await page.mouse.up()
    await page.mouse.dblclick(centred.x + 20 + 60 - 40, centred.y + 120 + 20)
    assert.equal((await panelBox()).transform, '')
    await page.evaluate(() => closeSettings())
  })

  test('a press on the mask closes; a drag from the panel that ends on the mask does not', async () => {
    await page.evaluate(() => openSettings())
    const box = await panelBox()
    await page.mouse.move(box.x + box.w / 2, box.y + box.h / 2)
    await page.mouse.down()
    await page.mouse.move(10, 400, { steps: 3 })
    await page.mouse.up()
    assert.equal((await shown()).open, true, 'a drag ending on the mask')
    // a press on the close button and the title-bar buttons
    await page.click('#settingsClose')
    assert.equal((await shown()).open, false)
    await page.evaluate(() => openSettings('assoc'))
    assert.deepEqual((await shown()).sec, ['assoc'])
    await page.mouse.click(10, 400)
    assert.equal((await shown()).open, false, 'a press on the mask')
  })

  test('the controls show the current settings at each opening and change them', async () => {
    await page.evaluate(() => {
      applyAppearance('light', false)
      setGlobalNodeFillOpacity(35)
      prefs.reopenLastFile = false
      prefs.zoomAtCursor = true
      openSettings()
    })
    const controls = () =>
      page.evaluate(() => ({
        appearance: document.querySelector('input[name="appearance"]:checked').value,
        opacity: [$('prefNodeFillOpacity').value, $('prefNodeFillOpacityValue').textContent],
        reopen: $('prefReopenLast').checked,
        zoom: document.querySelector('input[name="zoomAnchor"]:checked').value,
      }))
    assert.deepEqual(await controls(), { appearance: 'light', opacity: ['35', '35%'], reopen: false, zoom: 'cursor' })

    await page.click('label:has(input[name="appearance"][value="dark"])')
    await page.click('#prefNodeFillOpacityReset')
    await page.click('.set-nav-item[data-sec="canvas"]')
    await page.click('label:has(input[name="zoomAnchor"][value="center"])')
    const got = await page.evaluate(() => ({
      dark: !document.body.classList.contains('light'),
      appearance: prefs.appearance,
      opacity: prefs.nodeFillOpacity,
      zoom: [prefs.zoomAtCursor, mindMap.opt.mouseScaleCenterUseMousePosition],
    }))
    assert.deepEqual(got, { dark: true, appearance: 'dark', opacity: 100, zoom: [false, false] })
    assert.deepEqual(await controls(), { appearance: 'dark', opacity: ['100', '100%'], reopen: false, zoom: 'center' })
    await page.evaluate(() => {
      prefs.reopenLastFile = true
      closeSettings()
    })
  })
})

describe('file association', () => {
  test('this platform: nothing to bind, the automatic box unchecked and disabled even when config.json says true', async () => {
    const own = await startHost({ files: { '.local/share/orbimind/config.json': JSON.stringify({ assoc_auto: true }) } })
    const browser = await launchBrowser()
    try {
      const p = await openPage(browser, own.origin)
      await p.evaluate(() => openSettings('assoc'))
      await p.waitForFunction(() => $('assocStatus').textContent !== '检查中…')
      const got = await p.evaluate(() => ({
        bind: $('assocBind').hidden,
        unbind: $('assocUnbind').hidden,
        checked: $('prefAssocAuto').checked,
        disabled: $('prefAssocAuto').disabled,
        status: $('assocStatus').textContent,
        note: $('assocNote').textContent,
      }))
      assert.deepEqual(got, {
        bind: true,
        unbind: true,
        checked: false,
        disabled: true,
        status: '当前平台的文件关联由安装包 / 系统声明，无需在此设置',
        note: '本页只在 Windows 上提供程序化绑定，其他平台由安装包声明（双击 .smm 即可打开）。',
      })
      // the host's refusal carries its own prefix: shown once
      await p.evaluate(() => bindAssoc())
      assert.equal(await toastText(p), '绑定失败：文件关联仅支持 Windows')
      await p.evaluate(() => unbindAssoc())
      assert.equal(await toastText(p), '解绑失败：文件关联仅支持 Windows')
      await closePage(p)
    } finally {
      await browser.close()
      await own.stop()
    }
  })

  // Replies of a host that can bind, played by routes of the page
  async function routedAssoc(replies) {
    const seen = []
    await page.route('**/_assoc/**', async (route) => {
      const name = new URL(route.request().url()).pathname.split('/').pop()
      seen.push([name, route.request().postData()])
      const r = replies[name]
      await route.fulfill({ status: r.status || 200, contentType: 'application/json', body: JSON.stringify(r.body) })
    })
    return seen
  }
  const section = () =>
    page.evaluate(() => ({
      bind: !$('assocBind').hidden,
      unbind: !$('assocUnbind').hidden,
      auto: [$('prefAssocAuto').checked, $('prefAssocAuto').disabled],
      status: $('assocStatus').textContent,
      note: $('assocNote').textContent,
    }))
  const st = (o) => ({ supported: true, bound: false, auto: false, portable: false, exts: ['smm'], ...o })

  test('a supporting host: states, bind with pending extensions, unbind, failures shown once', async () => {
    const unbound = st({})
    const bound = st({ bound: true, auto: true, portable: true })
    const seen = await routedAssoc({
      status: { body: unbound },
      bind: { body: { ...bound, pending: ['smm', 'xmind'] } },
      unbind: { status: 500, body: { error: '解绑失败：注册表写入被拒绝' } },
    })
    try {
      await page.evaluate(() => openSettings('assoc'))
      await page.waitForFunction(() => $('assocStatus').textContent.startsWith('未绑定'))
      assert.deepEqual(await section(), {
        bind: true,
        unbind: false,
        auto: [false, false],
        status: '未绑定 — 双击 .smm 文件使用系统当前的默认程序打开',
        note: '绑定后双击 .smm 文件即用 Orbimind 打开；解除绑定会恢复原来的打开方式，并自动关闭自动绑定。',
      })
      await page.click('#assocBind')
      await page.waitForFunction(() => !$('assocUnbind').hidden)
      assert.deepEqual(await section(), {
        bind: false,
        unbind: true,
        auto: [true, false],
        status: '已绑定 — 双击 .smm 文件用 Orbimind 打开',
        note: '便携版默认不自动绑定（关联会指向解压位置，换目录即失效）；需要时常驻位置使用请点「绑定到 Orbimind」。',
      })
      assert.equal(await toastText(), '部分扩展名未生效：.smm .xmind 仍指向其他程序，可在系统「默认应用」里改成 Orbimind')
      assert.equal(await page.evaluate(() => $('assocBind').disabled), false, 'the button is usable again')
      await page.click('#assocUnbind')
      await page.waitForFunction(() => $('toast').textContent.startsWith('解绑失败'))
      assert.equal(await toastText(), '解绑失败：注册表写入被拒绝')
      assert.equal((await section()).unbind, true, 'a failed unbind leaves the section as it was')
      assert.deepEqual(seen.map((s) => s[0]), ['status', 'bind', 'unbind'])
    } finally {
      await page.unroute('**/_assoc/**')
      await page.evaluate(() => closeSettings())
    }
  })

  test('the automatic box: stored, a warning shown, a failure puts the box back', async () => {
    const cases = [
      // [reply, checked after, toast]
      [{ body: st({ auto: true }) }, true, '已开启自动绑定：之后每次启动都保持 .smm 关联'],
      [{ body: st({ auto: true, warning: '自动绑定失败：被策略阻止' }) }, true, '自动绑定失败：被策略阻止'],
      [{ status: 500, body: { error: '自动绑定设置保存失败：磁盘已满' } }, false, '保存失败：自动绑定设置保存失败：磁盘已满'],
    ]
    for (const [reply, checked, toast] of cases) {
      const seen = await routedAssoc({ status: { body: st({}) }, auto: reply })
      try {
        await page.evaluate(() => openSettings('assoc'))
        await page.waitForFunction(() => !$('prefAssocAuto').disabled)
        await page.click('label:has(#prefAssocAuto)')
        await page.waitForFunction((t) => $('toast').textContent === t, toast)
        assert.deepEqual(await page.evaluate(() => [$('prefAssocAuto').checked, $('prefAssocAuto').disabled]), [checked, false], toast)
        assert.deepEqual(seen.at(-1), ['auto', JSON.stringify({ enabled: true })])
      } finally {
        await page.unroute('**/_assoc/**')
        await page.evaluate(() => closeSettings())
      }
    }
    // switching it off
    await routedAssoc({ status: { body: st({ auto: true }) }, auto: { body: st({ auto: false }) } })
    try {
      await page.evaluate(() => openSettings('assoc'))
      await page.waitForFunction(() => $('prefAssocAuto').checked)
      await page.click('label:has(#prefAssocAuto)')
      await page.waitForFunction(() => $('toast').textContent === '已关闭自动绑定（现有绑定不变，需要时点「解除绑定」）')
    } finally {
      await page.unroute('**/_assoc/**')
      await page.evaluate(() => closeSettings())
    }
  })

  test('a status the host cannot give reads as a failure', async () => {
    await routedAssoc({ status: { status: 500, body: { error: 'x' } } })
    try {
      await page.evaluate(() => openSettings('assoc'))
      await page.waitForFunction(() => $('assocStatus').textContent === '状态获取失败')
    } finally {
      await page.unroute('**/_assoc/**')
      await page.evaluate(() => closeSettings())
    }
  })
})

test('the feedback and about entries open the services dialogs', async () => {
  const browser = await launchBrowser()
  try {
    const p = await openPage(browser, host.origin, {
      // the services library played by a stand-in that records what it is asked
      beforeGoto: (p) =>
        p.route('**/brindle.js', (route) =>
          route.fulfill({
            contentType: 'text/javascript',
            body: 'window.__asked = []; window.Brindle = { init() {}, openFeedback() { __asked.push("feedback") }, openAbout() { __asked.push("about") } }',
          }),
        ),
    })
    await p.evaluate(() => openSettings())
    await p.click('#navFeedback')
    await p.click('#navAbout')
    assert.deepEqual(await p.evaluate(() => window.__asked), ['feedback', 'about'])
    assert.equal(await p.evaluate(() => !$('settingsMask').hidden), true, 'the panel stays under them')
    await closePage(p)
  } finally {
    await browser.close()
  }
})

describe('about dot', () => {
  test('an update the host knows of shows the dot 8 s after start-up, and at an opening', async () => {
    const browser = await launchBrowser()
    let cached = { has_update: true, version: '9.9.9' }
    try {
      const p = await openPage(browser, host.origin, {
        beforeGoto: async (p) => {
          await p.clock.install()
          await p.route('**/_update/cached', (route) =>
            route.fulfill({ contentType: 'application/json', body: JSON.stringify(cached) }),
          )
        },
      })
      const dot = () => p.evaluate(() => $('navAboutDot').hidden)
      assert.equal(await dot(), true, 'no update was injected into the page')
      await p.clock.fastForward(7000)
      assert.equal(await dot(), true)
      await p.clock.fastForward(1100)
      await p.waitForFunction(() => !$('navAboutDot').hidden)
      // an opening asks again; an error leaves the dot as it is
      cached = { has_update: false }
      await p.evaluate(() => openSettings())
      await p.waitForFunction(() => $('navAboutDot').hidden)
      await p.evaluate(() => closeSettings())
      await p.unroute('**/_update/cached')
      await p.route('**/_update/cached', (route) => route.fulfill({ status: 500, body: '{}' }))
      await p.evaluate(() => {
        $('navAboutDot').hidden = false
        return refreshAboutDot()
      })
      assert.equal(await dot(), false)
      await closePage(p)
    } finally {
      await browser.close()
    }
  })
})

test('every setting is written to prefs.json and honoured by the next launch', async () => {
  const first = await startHost()
  const browser = await launchBrowser()
  let second
  try {
    const p = await openPage(browser, first.origin)
    await p.evaluate(() => openSettings())
    await p.click('label:has(input[name="appearance"][value="light"])')
    await p.$eval('#prefNodeFillOpacity', (el) => {
      el.value = '40'
      el.dispatchEvent(new Event('input', { bubbles: true }))
    })
    await p.click('.set-nav-item[data-sec="startup"]')
    await p.click('label:has(#prefReopenLast)')
    await p.click('.set-nav-item[data-sec="canvas"]')
    await p.click('label:has(input[name="zoomAnchor"][value="cursor"])')
    const want = { appearance: 'light', nodeFillOpacity: 40, reopenLastFile: false, zoomAtCursor: true }
    const pick = (o) => Object.fromEntries(Object.keys(want).map((k) => [k, o && o[k]]))
    const t0 = Date.now()
    let stored
    while (Date.now() - t0 < 5000) {
      stored = readData(first, 'prefs.json')
      if (JSON.stringify(pick(stored)) === JSON.stringify(want)) break
      await new Promise((r) => setTimeout(r, 50))
    }
    assert.deepEqual(pick(stored), want)
    await closePage(p)

    second = await startHost({ files: { '.local/share/orbimind/prefs.json': JSON.stringify(stored) } })
    const q = await openPage(browser, second.origin)
    await q.waitForFunction(() => document.querySelector('.smm-node-shape'))
    await q.evaluate(() => openSettings())
    const got = await q.evaluate(() => ({
      light: document.body.classList.contains('light'),
      appearance: document.querySelector('input[name="appearance"]:checked').value,
      opacity: $('prefNodeFillOpacityValue').textContent,
      drawnOpacity: document.querySelector('.smm-node-shape').style.fillOpacity,
      reopen: $('prefReopenLast').checked,
      zoom: [document.querySelector('input[name="zoomAnchor"]:checked').value, mindMap.opt.mouseScaleCenterUseMousePosition],
    }))
    assert.deepEqual(got, {
      light: true,
      appearance: 'light',
      opacity: '40%',
      drawnOpacity: '0.4',
      reopen: false,
      zoom: ['cursor', true],
    })
    await closePage(q)
  } finally {
    await browser.close()
    await first.stop()
    if (second) await second.stop()
  }
})
