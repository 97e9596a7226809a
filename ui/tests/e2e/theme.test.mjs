// Themes in the editor page: a document's theme against the appearance, the
// values derived into the custom configuration, line shape, node opacity
// (on screen and in an export), the interface accent, and what is persisted.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { loadDoc, readData, sharedEditor } from './harness.mjs'

const editor = sharedEditor()
let host
let page
before(async () => ({ host, page } = await editor.ready))

const tree = () => ({
  data: { text: 'R' },
  children: [{ data: { text: 'second' }, children: [{ data: { text: 'third' }, children: [] }] }],
})

// The wait for the next render end is armed before the action that causes
// it: a render of this small map can end before a later wait would start.
const armRender = () =>
  page.evaluate(() => {
    window.__nextRenderEnd = new Promise((r) =>
      mindMap.on('node_tree_render_end', function done() {
        mindMap.off('node_tree_render_end', done)
        r()
      }),
    )
  })
const waitRender = () => page.evaluate(() => window.__nextRenderEnd)

async function appearance(mode, theme) {
  await armRender()
  await page.evaluate(
    ([mode, theme]) => {
      applyAppearance(mode, false)
      if (theme) applyThemeChoice(theme, false)
      prefs.theme = theme || prefs.theme
    },
    [mode, theme],
  )
  await waitRender()
}

test('a dark file opened in the light appearance shows the chosen light theme', async () => {
  await appearance('light', 'classic2')
  const dark = { template: 'neonLamp', config: { backgroundColor: 'rgb(17, 17, 84)', second: { fillColor: '#222' } } }
  await loadDoc(page, { layout: 'logicalStructure', root: tree(), theme: dark })
  const got = await page.evaluate(() => ({
    theme: mindMap.getTheme(),
    bg: mindMap.getThemeConfig().backgroundColor,
    custom: mindMap.getCustomThemeConfig(),
    light: document.body.classList.contains('light'),
    canvas: getComputedStyle(mindMap.el).backgroundColor,
  }))
  assert.equal(got.theme, 'classic2')
  assert.equal(got.bg, '#fff')
  assert.equal(got.custom.backgroundColor, undefined, "the file's dark colours are not carried over")
  assert.equal(got.light, true)
  assert.equal(got.canvas, 'rgb(255, 255, 255)')
})

test('a light file opened in the light appearance keeps its theme and configuration', async () => {
  await appearance('light', 'default')
  const light = { template: 'classic2', config: { backgroundColor: '#fffcf2', lineWidth: 4, second: { fontSize: 19 } } }
  await loadDoc(page, { layout: 'logicalStructure', root: tree(), theme: light })
  const got = await page.evaluate(() => ({ theme: mindMap.getTheme(), custom: mindMap.getCustomThemeConfig() }))
  assert.equal(got.theme, 'classic2')
  assert.equal(got.custom.backgroundColor, '#fffcf2')
  assert.equal(got.custom.lineWidth, 4)
  assert.equal(got.custom.second.fontSize, 19)
})

test("the soft border leaves with its theme; a file's own border stays", async () => {
  await appearance('dark', 'orbimindDark')
  const got = await page.evaluate(async () => {
    const render = () =>
      new Promise((r) =>
        mindMap.on('node_tree_render_end', function done() {
          mindMap.off('node_tree_render_end', done)
          r()
        }),
      )
    // a theme whose second level has neither border nor fill
    MindMap.defineTheme('zvTestBare', { second: { borderColor: 'transparent', fillColor: 'transparent' } })
    const withBorder = JSON.parse(JSON.stringify(mindMap.getCustomThemeConfig().node || {}))
    mindMap.setTheme('zvTestBare')
    await render()
    const { borderColor, borderWidth } = mindMap.getCustomThemeConfig().node || {}
    const afterSwitch = { borderColor, borderWidth }
    // a border the document brought
    const cfg = JSON.parse(JSON.stringify(mindMap.getCustomThemeConfig()))
    cfg.node = { borderColor: '#13579b', borderWidth: 2 }
    mindMap.setThemeConfig(cfg)
    applyThirdLevelBorder()
    await render()
    const fileNode = mindMap.getCustomThemeConfig().node || {}
    const fileBorder = { borderColor: fileNode.borderColor, borderWidth: fileNode.borderWidth }
    const shape = mindMap.renderer.root.children[0].children[0].group.node.querySelector('.smm-node-shape')
    return { withBorder, afterSwitch, fileBorder, drawn: shape.getAttribute('stroke') }
  })
  assert.deepEqual(got.withBorder, { borderColor: 'rgba(124, 92, 255, 0.6)', borderWidth: 1 })
  assert.deepEqual(got.afterSwitch, { borderColor: 'transparent', borderWidth: 0 })
  assert.deepEqual(got.fileBorder, { borderColor: '#13579b', borderWidth: 2 })
  assert.equal(got.drawn, '#13579b')
  await appearance('dark', 'orbimindDark')
})

test('soft border colour and alpha', async () => {
  await appearance('light', 'default')
  const cases = [
    // [second-level border, line colour, soft border] on #fafafa
    ['#f2f2f2', '#333333', 'rgba(51, 51, 51, 0.6)'],
    ['#f2f2f2', '#e0e0e0', 'rgba(224, 224, 224, 1)'],
    ['#c8c8c8', '#333333', 'rgba(200, 200, 200, 0.81)'],
    ['#f2f2f2', '#f5f5f5', 'rgba(242, 242, 242, 1)'],
  ]
  for (const [border, line, want] of cases) {
    const got = await page.evaluate(
      ([border, line]) => {
        const cfg = JSON.parse(JSON.stringify(mindMap.getCustomThemeConfig()))
        Object.assign(cfg, { backgroundColor: '#fafafa', lineColor: line, second: { borderColor: border } })
        mindMap.setThemeConfig(cfg, true)
        applyThirdLevelBorder(true)
        return mindMap.getCustomThemeConfig().node
      },
      [border, line],
    )
    assert.equal(got.borderColor, want, `${border} / ${line}`)
    assert.equal(got.borderWidth, 1)
  }
  await appearance('light', 'default')
})

test('opaque fills replace transparent ones and are taken back', async () => {
  await appearance('dark', 'neonLamp')
  await armRender()
  const got = await page.evaluate(async () => {
    const fills = () => {
      const c = mindMap.getCustomThemeConfig()
      return ['second', 'node', 'generalization'].map((s) => (c[s] || {}).fillColor)
    }
    const onNeon = fills()
    applyThemeChoice('orbimindDark', false)
    return { onNeon, onOwn: fills() }
  })
  // neonLamp's second level and deeper nodes are transparent on its canvas
  assert.deepEqual(got.onNeon, ['rgb(17, 17, 84)', 'rgb(17, 17, 84)', undefined])
  assert.deepEqual(got.onOwn, [undefined, undefined, undefined])
  await waitRender()
})

test("straight lines win over a file's curves", async () => {
  await appearance('light', 'default')
  await page.evaluate(() => setLineShape('straight'))
  await loadDoc(page, { layout: 'logicalStructure', root: tree(), theme: { template: 'default', config: { lineStyle: 'curve' } } })
  const got = await page.evaluate(() => ({
    style: mindMap.getThemeConfig().lineStyle,
    keep: mindMap.getThemeConfig().rootLineStartPositionKeepSameInCurve,
    curved: [...mindMap.lineDraw.node.querySelectorAll('path')].some((p) => /[CQ]/.test(p.getAttribute('d') || '')),
  }))
  assert.deepEqual(got, { style: 'straight', keep: true, curved: false })
  await page.evaluate(() => setLineShape('theme'))
})

test('node opacity 0: backgrounds gone on screen and in the SVG export, texts and borders stay', async () => {
  await appearance('dark', 'orbimindDark')
  await loadDoc(page, { layout: 'logicalStructure', root: tree(), theme: { template: 'orbimindDark', config: {} } })
  const got = await page.evaluate(async () => {
    setGlobalNodeFillOpacity('0')
    const shapes = [...document.querySelectorAll('#mindMapContainer .smm-node-shape')]
    const url = await mindMap.export('svg', false)
    const svg = decodeURIComponent(escape(atob(url.slice(url.indexOf(',') + 1))))
    const doc = new DOMParser().parseFromString(svg, 'image/svg+xml')
    const exported = [...doc.querySelectorAll('.smm-node-shape')]
    const result = {
      screen: shapes.map((s) => getComputedStyle(s).fillOpacity),
      exported: exported.map((s) => s.style.fillOpacity),
      stroke: exported.map((s) => s.getAttribute('stroke-width')),
      texts: ['R', 'second', 'third'].every((t) => doc.documentElement.textContent.includes(t)),
    }
    setGlobalNodeFillOpacity(100)
    return result
  })
  assert.ok(got.screen.length >= 3 && got.screen.every((v) => v === '0'), String(got.screen))
  assert.ok(got.exported.length >= 3 && got.exported.every((v) => v === '0'), String(got.exported))
  assert.ok(got.stroke.some((w) => Number(w) > 0), 'borders are still drawn')
  assert.ok(got.texts)
})

test('interface accent from the theme', async () => {
  await appearance('light', 'default')
  const cases = [
    // [root fill, root border, second border, accent]
    ['#fdfdfd', '#d0306a', '#cccccc', '#d0306a'], // near-white fill, coloured border
    ['#2b7a4b', '#d0306a', '#cccccc', '#2b7a4b'], // a coloured fill comes first
    ['#fdfdfd', '#777777', '#666666', '#777777'], // nothing coloured: the first usable
    ['#fdfdfd', 'transparent', '#fefefe', null], // nothing usable
  ]
  for (const [fill, border, second, want] of cases) {
    const got = await page.evaluate(
      ([fill, border, second]) => {
        mindMap.setThemeConfig(
          {
            backgroundColor: '#ffffff',
            lineColor: '#fefefe',
            root: { fillColor: fill, borderColor: border },
            second: { borderColor: second, fillColor: '#fefefe' },
            generalization: { borderColor: 'transparent' },
          },
          true,
        )
        applyChromePalette()
        return {
          accent: document.body.style.getPropertyValue('--accent'),
          fg: document.body.style.getPropertyValue('--accent-fg'),
          text: document.body.style.getPropertyValue('--text'),
          panel: document.body.style.getPropertyValue('--panel'),
        }
      },
      [fill, border, second],
    )
    const expected = want || (await page.evaluate(() => polineEnsureContrast('#7c5cff', '#ffffff', 3, '#111111')))
    assert.equal(got.accent, expected, `${fill} ${border} ${second}`)
    const contrast = await page.evaluate(([a, b]) => polineContrast(a, b), [got.text, got.panel])
    assert.ok(contrast >= 7, 'text is readable on panels')
  }
  await appearance('light', 'default')
})

test('switching the appearance replaces a theme of the other group', async () => {
  await appearance('dark', 'neonLamp')
  await armRender()
  const got = await page.evaluate(async () => {
    applyAppearance('light', false)
    return { theme: mindMap.getTheme(), pref: prefs.theme, appearance: prefs.appearance, light: document.body.classList.contains('light') }
  })
  assert.deepEqual(got, { theme: 'default', pref: 'default', appearance: 'light', light: true })
  await waitRender()
})

test('the opacity slider at 0 is stored as 0', async () => {
  await page.evaluate(() => setGlobalNodeFillOpacity('0'))
  const deadline = Date.now() + 3000
  let stored
  while (Date.now() < deadline) {
    stored = readData(host, 'prefs.json')
    if (stored && stored.nodeFillOpacity === 0) break
    await new Promise((r) => setTimeout(r, 50))
  }
  assert.equal(stored && stored.nodeFillOpacity, 0)
  await page.evaluate(() => setGlobalNodeFillOpacity(100))
})
