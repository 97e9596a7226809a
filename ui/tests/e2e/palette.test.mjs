// The custom palette panel in Chromium: anchors dragged on the wheel stay on
// one straight line and theme the map live, the anchor limits, five colours
// whatever the anchors, the drawn map's contrasts, keys on the wheel,
// schemes (save, overwrite, load, delete, the stored limit), going back to
// the previous theme, the panel's place, and what start-up reads.
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { isDeepStrictEqual } from 'node:util'
import { startHost, launchBrowser, openPage, closePage, loadDoc, readData, sharedEditor } from './harness.mjs'

const editor = sharedEditor()
let host
let page
before(async () => ({ host, page } = await editor.ready))

const tree = () => ({
  data: { text: 'R' },
  children: [
    { data: { text: 'second' }, children: [{ data: { text: 'third' }, children: [] }] },
    { data: { text: 'other' }, children: [] },
  ],
})
const toast = (p = page) => p.evaluate(() => $('toast').textContent)
// the refresh that follows a change on the wheel runs at the next frame
const frame = (p = page) => p.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))

// the frame's refresh done and the map drawn
async function settled(p = page) {
  await frame(p)
  await p.waitForFunction(() => !mindMap.renderer.isRendering && !mindMap.renderer.hasWaitRendering && mindMap.renderer.root)
}

async function openWith(model, p = page) {
  await p.evaluate((m) => {
    openPolinePanel()
    if (m) polineReplaceModel(m)
  }, model)
}

// A model on the wheel and in the preview, the map left as it is
const showModel = (model, p = page) =>
  p.evaluate((m) => {
    openPolinePanel()
    const clean = polineCleanModel(m)
    polineUi.space = clean.sp
    polineSetPalette(polineNewPalette(clean))
    polineRefresh(false)
  }, model)

// Anchors in page pixels and in the wheel's normalised coordinates
const anchors = (p = page) =>
  p.evaluate(() => {
    const box = $('polinePicker').svg.getBoundingClientRect()
    return polineUi.poline.anchorPoints.map((a) => ({
      x: box.left + a.x * box.width,
      y: box.top + a.y * box.height,
      nx: a.x,
      ny: a.y,
    }))
  })
// distance of q from the line through a and b, normalised wheel units
const offLine = (a, b, q) => {
  const dx = b.nx - a.nx
  const dy = b.ny - a.ny
  return Math.abs(dx * (q.ny - a.ny) - dy * (q.nx - a.nx)) / Math.hypot(dx, dy)
}

async function drag(from, to, p = page) {
  await p.mouse.move(from.x, from.y)
  await p.mouse.down()
  await p.mouse.move(to.x, to.y, { steps: 6 })
  await p.mouse.up()
  await frame(p)
}

const THREE = { a: [[200, 0.3, 0.8], [260, 0.6, 0.6], [320, 0.9, 0.4]], sp: 'oklch' }

describe('the wheel', () => {
  before(async () => {
    await page.evaluate(() => {
      applyAppearance('dark', false)
      applyThemeChoice('orbimindDark', false)
    })
    await loadDoc(page, { layout: 'logicalStructure', root: tree() })
  })

  test('a middle anchor dragged sideways snaps back onto the line; an end anchor turns it; the map goes live', async () => {
    // a built-in theme with a setting of its own, kept until the wheel is touched
    await page.evaluate(() => {
      const c = JSON.parse(JSON.stringify(mindMap.getCustomThemeConfig()))
      c.lineWidth = 7
      mindMap.setThemeConfig(c)
    })
    await showModel(THREE)
    assert.deepEqual(await page.evaluate(() => [mindMap.getTheme(), $('polineRevert').disabled]), ['orbimindDark', true])
    let [a, m, b] = await anchors()
    await drag(m, { x: m.x + 40, y: m.y - 40 })
    let now = await anchors()
    assert.ok(offLine(now[0], now[2], now[1]) < 1e-3, 'the middle anchor is on the line')
    assert.deepEqual([now[0].nx, now[2].nx], [a.nx, b.nx], 'the ends stay')

    // an end anchor moved: the line turns, the inner anchor slides with it
    ;[a, m, b] = now
    await drag(b, { x: b.x - 30, y: b.y + 45 })
    now = await anchors()
    assert.notEqual(now[2].nx, b.nx)
    assert.ok(offLine(now[0], now[2], now[1]) < 1e-3, 'the inner anchor follows the turned line')

    const live = await page.evaluate(() => ({
      theme: mindMap.getTheme(),
      pref: prefs.theme,
      name: themeGroups().dark.find((e) => e.value === mindMap.getTheme()).name,
      bg: getComputedStyle(mindMap.el).backgroundColor,
      config: polineThemeConfig('polineLive').backgroundColor,
      revert: $('polineRevert').disabled,
      stored: prefs.poline.model.a.length,
    }))
    assert.deepEqual(
      { ...live, bg: undefined, config: undefined },
      { theme: 'polineLive', pref: 'polineLive', name: '自定义 · 实时', bg: undefined, config: undefined, revert: false, stored: 3 },
    )
    const hex = live.config.replace('#', '')
    const rgb = [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16))
    assert.equal(live.bg, `rgb(${rgb.join(', ')})`, 'the canvas shows the live background')

    // "还原": the built-in theme and its own setting come back
    await page.click('#polineRevert')
    const back = await page.evaluate(() => ({
      theme: mindMap.getTheme(),
      pref: prefs.theme,
      width: mindMap.getCustomThemeConfig().lineWidth,
      revert: $('polineRevert').disabled,
      toast: $('toast').textContent,
    }))
    assert.deepEqual(back, { theme: 'orbimindDark', pref: 'orbimindDark', width: 7, revert: true, toast: '已还原到之前的配色' })
  })

  test('a press on an empty part of the wheel adds no anchor and selects none', async () => {
    await openWith(THREE)
    const before = await anchors()
    const box = await page.evaluate(() => {
      const r = $('polinePicker').svg.getBoundingClientRect()
      return { x: r.left, y: r.top, w: r.width, h: r.height }
    })
    // far from every anchor
    const empty = before.every((q) => Math.hypot(q.nx - 0.15, q.ny - 0.5) > 0.2) ? [0.15, 0.5] : [0.85, 0.5]
    await page.mouse.click(box.x + empty[0] * box.w, box.y + empty[1] * box.h)
    await frame()
    assert.equal((await anchors()).length, 3)
    assert.equal(await page.evaluate(() => polineUi.selIndex), -1)
  })

  test('anchor limits: six refuse another, two refuse removal; the selected anchor is the one removed', async () => {
    const six = { a: [0, 1, 2, 3, 4, 5].map((i) => [i * 50, 0.5, 0.3 + i * 0.1]), sp: 'hsl' }
    await openWith(six)
    await page.click('#polineAddPoint')
    assert.equal(await toast(), '最多 6 个锚点')
    assert.equal((await anchors()).length, 6)

    await openWith(THREE)
    const pts = await anchors()
    await page.mouse.click(pts[0].x, pts[0].y)
    await frame()
    assert.equal(await page.evaluate(() => polineUi.selIndex), 0)
    const secondBefore = await page.evaluate(() => polineUi.poline.anchorPoints[1].color.slice())
    await page.click('#polineRemovePoint')
    const left = await page.evaluate(() => polineUi.poline.anchorPoints.map((a) => a.color.slice()))
    assert.equal(left.length, 2)
    assert.deepEqual(left[0], secondBefore, 'the selected first anchor went')
    await page.click('#polineRemovePoint')
    assert.equal(await toast(), '至少保留 2 个锚点')
    assert.equal((await anchors()).length, 2)
  })

  test('any number of anchors in any space gives five swatches that copy their colour', async () => {
    for (const sp of ['hsl', 'oklch', 'lch']) {
      for (let n = 2; n <= 6; n++) {
        const model = { a: Array.from({ length: n }, (_, i) => [(i * 67) % 360, 0.2 + 0.13 * i, 0.85 - 0.12 * i]), sp }
        await openWith(model)
        const got = await page.evaluate(() => ({
          swatches: [...document.querySelectorAll('#polineSwatches .poline-swatch')].map((b) => b.dataset.hex),
          info: $('polineInfo').textContent,
          on: document.querySelector('#polineSpaces .on').dataset.space,
        }))
        assert.equal(got.swatches.length, 5, `${sp} × ${n}`)
        assert.ok(got.swatches.every((h) => /^#[0-9A-F]{6}$/.test(h)), got.swatches.join())
        assert.equal(got.info, `5 色 · ${n} 锚点`)
        assert.equal(got.on, sp)
      }
    }
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'])
    const hex = await page.evaluate(() => document.querySelector('.poline-swatch').dataset.hex)
    await page.click('.poline-swatch')
    assert.equal(await toast(), '已复制 ' + hex)
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), hex)
  })

  test('keys on the focused wheel edit the anchors and reach nothing else', async () => {
    await showModel(THREE)
    await settled()
    await page.evaluate(() => {
      mindMap.renderer.root.children[0].active()
      window.__keysPassed = 0
      document.addEventListener('keydown', () => window.__keysPassed++)
    })
    const nodes = () => page.evaluate(() => mindMap.renderer.root.children.length + mindMap.renderer.root.children[0].children.length)
    const count = await nodes()
    await page.focus('#polinePicker')
    const hue = () => page.evaluate(() => polineUi.poline.anchorPoints[0].color[0])
    const h0 = await hue()
    await page.keyboard.press('ArrowRight')
    assert.ok(Math.abs(((await hue()) - h0 + 360) % 360 - 4) < 1e-6, 'a 4° turn')
    await page.keyboard.press('ArrowLeft')
    assert.ok(Math.abs((await hue()) - h0) < 1e-6)
    await page.keyboard.press('Enter')
    assert.equal((await anchors()).length, 4)
    await page.keyboard.press('Delete')
    await page.keyboard.press('Backspace')
    assert.equal((await anchors()).length, 2)
    await frame()
    assert.equal(await nodes(), count, 'no node was added or removed')
    assert.equal(await page.evaluate(() => window.__keysPassed), 0, 'every key was consumed')
  })

  test('the drawn map keeps its contrasts in both appearances', async () => {
    const parse = (c) => {
      const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(c)
      if (m) return [1, 2, 3].map((i) => parseInt(m[i], 16))
      const n = /rgba?\(([^)]+)\)/.exec(c)
      if (!n) throw new Error('colour ' + c)
      return n[1].split(',').slice(0, 3).map(Number)
    }
    const lum = (c) => {
      const [r, g, b] = parse(c).map((v) => {
        v /= 255
        return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4
      })
      return 0.2126 * r + 0.7152 * g + 0.0722 * b
    }
    const ratio = (a, b) => {
      const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p)
      return (x + 0.05) / (y + 0.05)
    }
    const models = [
      THREE,
      { a: [[0, 0, 0], [0, 0, 1]], sp: 'hsl' },
      { a: [[40, 1, 0.5], [100, 1, 0.55], [160, 1, 0.6]], sp: 'lch' },
      { a: [[300, 0.05, 0.5], [310, 0.05, 0.52]], sp: 'oklch' },
    ]
    for (const mode of ['dark', 'light']) {
      await page.evaluate((m) => applyAppearance(m, false), mode)
      for (const model of models) {
        await openWith(model)
        await page.evaluate(() => polineRefresh(true))
        await settled()
        const drawn = await page.evaluate(() => {
          const r = mindMap.renderer.root
          const second = r.children[0]
          const third = second.children[0]
          const fill = (n) => n.group.node.querySelector('.smm-node-shape').getAttribute('fill')
          const text = (n) => getComputedStyle(n.group.node.querySelector('foreignObject p')).color
          return {
            bg: getComputedStyle(mindMap.el).backgroundColor,
            line: mindMap.lineDraw.node.querySelector('path:not(.zv-line-hit)').getAttribute('stroke'),
            root: [fill(r), text(r)],
            second: [fill(second), text(second)],
            third: [fill(third), text(third)],
          }
        })
        const what = `${mode} ${JSON.stringify(model.a)}`
        assert.ok(ratio(drawn.second[1], drawn.second[0]) >= 4.5, 'second level ' + what)
        assert.ok(ratio(drawn.third[1], drawn.third[0]) >= 4.5, 'node ' + what)
        assert.ok(ratio(drawn.root[1], drawn.root[0]) >= 4.5, 'root ' + what)
        assert.ok(ratio(drawn.root[0], drawn.bg) >= 3, 'primary ' + what)
        assert.ok(ratio(drawn.line, drawn.bg) >= 2.5, 'line ' + what)
      }
    }
    await page.evaluate(() => applyAppearance('dark', false))
  })
})

describe('schemes', () => {
  test('save, save again under the name, load, delete the active one', async () => {
    await page.evaluate(() => {
      applyAppearance('dark', false)
      applyThemeChoice('orbimindDark', false)
    })
    await openWith(THREE)
    await page.fill('#polineSchemeName', '  海 ')
    await page.press('#polineSchemeName', 'Enter')
    const saved = await page.evaluate(() => ({
      schemes: polineStore.schemes.map((s) => s.name),
      theme: mindMap.getTheme(),
      selected: $('polineSchemeSelect').selectedOptions[0].textContent,
      field: $('polineSchemeName').value,
      toast: $('toast').textContent,
      listed: themeGroups().dark.some((e) => e.name === '海'),
    }))
    assert.deepEqual(saved.schemes, ['海'])
    assert.match(saved.theme, /^poline:p[0-9a-z]+$/)
    assert.deepEqual([saved.selected, saved.field, saved.toast, saved.listed], ['海', '海', '已保存配色方案「海」', true])

    // the same name again: one scheme, the newer model, drawn
    await page.click('#polineHueUp')
    await page.click('#polineSchemeSave')
    const again = await page.evaluate(() => ({
      n: polineStore.schemes.length,
      hue: polineStore.schemes[0].model.a[0][0],
      live: polineStore.model.a[0][0],
      bg: mindMap.getThemeConfig().backgroundColor,
      want: polineThemeConfig(mindMap.getTheme()).backgroundColor,
    }))
    assert.equal(again.n, 1)
    assert.equal(again.hue, again.live)
    assert.equal(again.bg, again.want)

    // an empty name gets the default one
    await page.fill('#polineSchemeName', '   ')
    await page.click('#polineSchemeSave')
    assert.deepEqual(await page.evaluate(() => polineStore.schemes.map((s) => s.name)), ['海', 'Poline 配色'])

    // load the first: its model on the wheel, its theme on the map
    await page.evaluate(() => polineReplaceModel({ a: [[10, 0.5, 0.5], [90, 0.5, 0.6]], sp: 'hsl' }))
    await page.selectOption('#polineSchemeSelect', { label: '海' })
    await page.click('#polineSchemeLoad')
    const loaded = await page.evaluate(() => ({
      theme: mindMap.getTheme(),
      id: 'poline:' + polineStore.schemes[0].id,
      model: polineStore.model,
      scheme: polineStore.schemes[0].model,
      toast: $('toast').textContent,
    }))
    assert.equal(loaded.theme, loaded.id)
    assert.deepEqual(loaded.model.a, loaded.scheme.a)
    assert.equal(loaded.toast, '已载入「海」')

    // delete it while active: the appearance's default theme, after a confirmation
    let asked = ''
    page.once('dialog', (d) => {
      asked = d.message()
      d.accept()
    })
    await page.click('#polineSchemeDelete')
    const gone = await page.evaluate(() => ({
      names: polineStore.schemes.map((s) => s.name),
      theme: mindMap.getTheme(),
      pref: prefs.theme,
      toast: $('toast').textContent,
    }))
    assert.equal(asked, '删除配色方案「海」？此操作不可撤销。')
    assert.deepEqual(gone, { names: ['Poline 配色'], theme: 'orbimindDark', pref: 'orbimindDark', toast: '已删除「海」' })
    // a dismissed confirmation keeps it
    await page.selectOption('#polineSchemeSelect', { label: 'Poline 配色' })
    page.once('dialog', (d) => d.dismiss())
    await page.click('#polineSchemeDelete')
    assert.equal(await page.evaluate(() => polineStore.schemes.length), 1)
  })

  test('start-up reads 60 of 70 stored schemes and cleans broken entries; a new 61st is refused', async () => {
    const model = { a: [[30, 0.5, 0.6], [200, 0.7, 0.4]], sp: 'oklch' }
    const schemes = Array.from({ length: 70 }, (_, i) => ({ id: 's' + i, name: 'S' + i, model }))
    schemes[1] = { id: 's0', name: '  ' + 'x'.repeat(50), model: { a: 'broken', n: 9, cl: true, sp: 'rgb' } }
    const poline = { model: { a: [[400, 2, -1], [10, 0.5, 0.5]], n: 7, cl: true, sp: 'lch' }, schemes, panel: { x: 'a', y: 2 } }
    const own = await startHost({ files: { '.local/share/orbimind/prefs.json': JSON.stringify({ poline }) } })
    const browser = await launchBrowser()
    try {
      const p = await openPage(browser, own.origin)
      const got = await p.evaluate(() => ({
        n: polineStore.schemes.length,
        last: polineStore.schemes.at(-1).name,
        second: polineStore.schemes[1],
        live: polineStore.model,
        panel: polineStore.panel,
        listed: themeGroups().dark.filter((e) => polineIsCustomTheme(e.value)).length,
      }))
      assert.equal(got.n, 60)
      assert.equal(got.last, 'S59')
      assert.notEqual(got.second.id, 's0', 'a repeated id is replaced')
      assert.equal(got.second.name, 'x'.repeat(40))
      assert.deepEqual(got.second.model, { a: [[130, 0.12, 0.78], [278, 0.8, 0.55]], n: 3, sp: 'oklch', cl: false })
      assert.deepEqual(got.live, { a: [[40, 1, 0], [10, 0.5, 0.5]], n: 3, sp: 'lch', cl: false })
      assert.equal(got.panel, null)
      assert.equal(got.listed, 61, 'the live slot and every scheme')
      assert.deepEqual(p.problems.filter((m) => !/404/.test(m)), [])

      await openWith(null, p)
      await p.fill('#polineSchemeName', 'new one')
      await p.click('#polineSchemeSave')
      assert.equal(await toast(p), '最多保存 60 个配色方案')
      assert.equal(await p.evaluate(() => polineStore.schemes.length), 60)
      // an existing name is still replaced
      await p.fill('#polineSchemeName', 'S5')
      await p.click('#polineSchemeSave')
      assert.equal(await toast(p), '已保存配色方案「S5」')
      await closePage(p)
    } finally {
      await browser.close()
      await own.stop()
    }
  })
})

describe('the panel', () => {
  test('placed under the colour button, moved by its title bar and stored, put back by a double click', async () => {
    await page.evaluate(() => {
      polineStore.panel = null
      closePolinePanel()
      openPolinePanel()
    })
    const place = () =>
      page.evaluate(() => {
        const r = $('polinePanel').getBoundingClientRect()
        const b = $('btnTheme').getBoundingClientRect()
        const bar = $('toolbar').getBoundingClientRect().bottom
        return { left: r.left, top: r.top, right: r.right, btnRight: b.right, btnBottom: b.bottom, toolbarBottom: bar }
      })
    const at = await place()
    assert.equal(Math.round(at.right), Math.round(at.btnRight))
    assert.equal(Math.round(at.top), Math.round(Math.max(at.btnBottom + 6, at.toolbarBottom + 5)))

    const head = await page.locator('#polineHead').boundingBox()
    await page.mouse.move(head.x + 40, head.y + head.height / 2)
    await page.mouse.down()
    await page.mouse.move(head.x + 41, head.y + head.height / 2 + 1)
    assert.equal((await place()).left, at.left, 'under 3 px it does not move')
    await page.mouse.move(head.x + 40 - 200, head.y + head.height / 2 + 100, { steps: 5 })
    assert.equal(await page.evaluate(() => document.body.classList.contains('poline-dragging')), true)
    await page.mouse.up()
    const moved = await place()
    assert.deepEqual([moved.left - at.left, moved.top - at.top], [-200, 100])
    assert.deepEqual(await page.evaluate(() => polineStore.panel), { x: Math.round(moved.left), y: Math.round(moved.top) })
    // stored, so the next opening comes back there
    await page.evaluate(() => {
      closePolinePanel()
      openPolinePanel()
    })
    assert.equal((await place()).left, moved.left)
    // a smaller window keeps it inside
    await page.setViewportSize({ width: 700, height: 500 })
    await page.waitForFunction(() => innerWidth === 700)
    await frame()
    const small = await place()
    assert.ok(small.right <= 700 - 8 + 0.5, JSON.stringify(small))
    await page.setViewportSize({ width: 1280, height: 800 })
    // the sidebar takes its new width in a transition, moving the toolbar's buttons
    await page.waitForFunction(() => innerWidth === 1280 && $('sidebar').getAnimations().length === 0)

    const head2 = await page.locator('#polineHead').boundingBox()
    await page.mouse.dblclick(head2.x + 40, head2.y + head2.height / 2)
    const back = await place()
    assert.equal(Math.round(back.right), Math.round(back.btnRight))
    assert.equal(await page.evaluate(() => polineStore.panel), null)
    await page.evaluate(() => closePolinePanel())
  })

  test('the store reaches prefs.json; an appearance switch re-previews an open panel without applying', async () => {
    await page.evaluate(() => {
      applyAppearance('dark', false)
      applyThemeChoice('orbimindDark', false)
    })
    await openWith(THREE)
    await page.evaluate(() => {
      applyThemeChoice('orbimindDark', false)
      applyAppearance('light', false)
    })
    const got = await page.evaluate(() => ({
      mode: $('polineMode').textContent,
      theme: mindMap.getTheme(),
      preview: $('polinePreview').style.getPropertyValue('--pp-bg'),
      want: polineThemeConfig('polineLive', 'light').backgroundColor,
    }))
    assert.equal(got.mode, '亮色')
    assert.equal(got.theme, 'default', 'the map was not switched to the palette')
    assert.equal(got.preview, got.want)
    await page.evaluate(() => {
      closePolinePanel()
      applyAppearance('dark', false)
    })
    const want = await page.evaluate(() => polineStore)
    const t0 = Date.now()
    let stored
    while (Date.now() - t0 < 5000) {
      stored = readData(host, 'prefs.json')
      if (stored && isDeepStrictEqual(stored.poline, want)) break
      await new Promise((r) => setTimeout(r, 50))
    }
    assert.deepEqual(stored.poline, want)
  })
})
