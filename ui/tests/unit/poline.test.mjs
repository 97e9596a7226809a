// The palette's colour functions, run as the page runs them: classic scripts
// in one context after the theme module that provides parseColor and the
// luminance.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { loadModules } from './page-context.mjs'

const { run: page } = loadModules(['02-theme.js', '20-poline.js'])
const call = (fn, ...args) => page(`${fn}(...${JSON.stringify(args)})`)

test('OKLCH of reference colours', () => {
  // Published OKLab values (Ottosson): white L 1, red L .628 C .258 h 29.2
  const cases = [
    ['#ffffff', 1, 0, null],
    ['#000000', 0, 0, null],
    ['#ff0000', 0.628, 0.258, 29.23],
    ['#0000ff', 0.452, 0.313, 264.05],
  ]
  for (const [hex, L, C, h] of cases) {
    const ok = call('polineOkOf', hex)
    assert.ok(Math.abs(ok.L - L) < 0.002, `${hex} L ${ok.L}`)
    assert.ok(Math.abs(ok.C - C) < 0.002, `${hex} C ${ok.C}`)
    if (h !== null) assert.ok(Math.abs(ok.h - h) < 0.1, `${hex} h ${ok.h}`)
    assert.ok(ok.h >= 0 && ok.h < 360)
  }
})

test('hex output clamps and rounds each channel', () => {
  const cases = [
    [[0, 0.5, 1], '#0080ff'],
    [[-0.2, 1.7, 0.999], '#00ffff'],
    [[NaN, 0.0019, 0.002], '#000001'],
  ]
  for (const [rgb, hex] of cases) assert.equal(call('polineRgbToHex', rgb), hex)
})

test('mixing in OKLab', () => {
  assert.equal(call('polineMixOk', '#336699', '#ffffff', 0), '#336699')
  assert.equal(call('polineMixOk', '#336699', '#ffffff', 1), '#ffffff')
  // Halfway between black and white is perceptual mid-grey, not #808080
  const mid = call('polineOkOf', call('polineMixOk', '#000000', '#ffffff', 0.5))
  assert.ok(Math.abs(mid.L - 0.5) < 0.005)
  assert.ok(mid.C < 0.001)
  // rgb() input is read like hex
  assert.equal(call('polineMixOk', 'rgb(51, 102, 153)', '#000', 0), '#336699')
})

test('contrast ratio', () => {
  const cases = [
    ['#ffffff', '#000000', 21],
    ['#000000', '#ffffff', 21],
    ['#777777', '#777777', 1],
    ['#767676', '#ffffff', 4.54],
  ]
  for (const [a, b, r] of cases) assert.ok(Math.abs(call('polineContrast', a, b) - r) < 0.01, `${a} on ${b}`)
})

test('ensuring contrast', () => {
  // already enough: unchanged
  assert.equal(call('polineEnsureContrast', '#ffffff', '#1e1e24', 7, '#ffffff'), '#ffffff')
  // moves towards white until the ratio holds, and stops there
  const fg = call('polineEnsureContrast', '#444455', '#1e1e24', 7, '#ffffff')
  const ratio = call('polineContrast', fg, '#1e1e24')
  assert.ok(ratio >= 7 && ratio < 8, `ratio ${ratio}`)
  // a ratio no colour reaches gives black or white, the better one
  const cases = [
    ['#808080', '#7f7f7f', 22, '#000000'],
    ['#101010', '#202020', 22, '#ffffff'],
  ]
  for (const [f, bg, ratio, want] of cases) assert.equal(call('polineEnsureContrast', f, bg, ratio, f), want)
})

// ---- models, palettes and themes, with the picker library's palette class ----

const { Poline } = await import('../../node_modules/poline/dist/index.mjs')
const { mulberry32 } = await import('../seeded-random.mjs')

// The palette module with the picker library, a recorder for the engine's
// theme registrations and the preferences write, and timers run by hand.
function loadPalette({ prefs, picker = true } = {}) {
  const defined = []
  const posted = []
  const timers = []
  const { run, ctx } = loadModules(['02-theme.js', '20-poline.js'], {
    polinePicker: picker ? { Poline } : undefined,
    MindMap: {
      defaultTheme: { default: { root: {}, second: {}, node: {}, generalization: {} } },
      defineTheme: (name, config) => defined.push({ name, config: JSON.parse(JSON.stringify(config)) }),
      constants: { layoutValueList: [] },
    },
    setTimeout: (fn) => timers.push(fn),
    clearTimeout: () => {},
    jsonPost: (url, body) => {
      posted.push({ url, body: JSON.parse(JSON.stringify(body)) })
      return Promise.resolve({})
    },
  })
  if (prefs !== undefined) ctx.__prefs = prefs
  if (prefs !== undefined) run('prefs = globalThis.__prefs')
  const get = (src) => {
    const json = run(`JSON.stringify(${src})`)
    return json === undefined ? undefined : JSON.parse(json)
  }
  const flush = () => {
    for (const fn of timers.splice(0)) fn()
  }
  return { run, ctx, get, defined, posted, flush }
}

const palette = loadPalette()
const pal = (fn, ...args) => palette.get(`${fn}(...${JSON.stringify(args)})`)

test('cleaning a stored model', () => {
  const def = { a: [[130, 0.12, 0.78], [278, 0.8, 0.55]], n: 3, sp: 'oklch', cl: false }
  const cases = [
    [undefined, def],
    ['oklch', def],
    [[], def],
    [{ a: [[10, 0.5, 0.5]] }, def],
    [{ a: Array(7).fill([10, 0.5, 0.5]) }, def],
    [{ a: [[10, 0.5, 0.5], [20, 0.5]] }, def],
    [{ a: [[10, 0.5, 0.5], [20, NaN, 0.5]] }, def],
    [{ a: [[10, 0.5, 0.5], [20, '0.5', 0.5]] }, def],
    [{ a: [[10, 0.5, 0.5], [20, 0.5, 0.5]], sp: 'cmyk', n: 9, cl: true }, { ...def, a: [[10, 0.5, 0.5], [20, 0.5, 0.5]] }],
    [{ a: [[-30, -1, 2], [720, 1.5, -0.5]], sp: 'lch' }, { ...def, a: [[330, 0, 1], [0, 1, 0]], sp: 'lch' }],
    [{ a: [[360, 0.2, 0.3], [45, 0.2, 0.3], [90, 0.2, 0.3]], sp: 'hsl' }, { ...def, a: [[0, 0.2, 0.3], [45, 0.2, 0.3], [90, 0.2, 0.3]], sp: 'hsl' }],
  ]
  for (const [input, want] of cases) assert.deepEqual(pal('polineCleanModel', input), want, JSON.stringify(input))
})

test('any number of anchors gives exactly five colours', () => {
  for (const sp of ['hsl', 'oklch', 'lch']) {
    for (let n = 2; n <= 6; n++) {
      const a = Array.from({ length: n }, (_, i) => [i * 67, 0.6, 0.2 + (i * 0.6) / n])
      const colors = pal('polineModelColors', { a, sp })
      assert.equal(colors.length, 5, `${sp} ${n}`)
      for (const c of colors) assert.match(c, /^#[0-9a-f]{6}$/)
      // the ends of the line are its first and last colour
      assert.equal(colors[0], pal('polineColorHex', a[0], sp))
      assert.equal(colors[4], pal('polineColorHex', a[n - 1], sp))
    }
  }
})

// Reference CIE Lab (D65) of an sRGB hex colour, for the LCh space
function cieLab(hex) {
  const lin = [1, 3, 5].map((i) => {
    const c = parseInt(hex.slice(i, i + 2), 16) / 255
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4
  })
  const [r, g, b] = lin
  const X = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047
  const Y = 0.2126729 * r + 0.7151522 * g + 0.072175 * b
  const Z = (0.0193339 * r + 0.119192 * g + 0.9503041 * b) / 1.08883
  const f = (t) => (t > (6 / 29) ** 3 ? Math.cbrt(t) : t / (3 * (6 / 29) ** 2) + 4 / 29)
  const L = 116 * f(Y) - 16
  const A = 500 * (f(X) - f(Y))
  const B = 200 * (f(Y) - f(Z))
  const h = (Math.atan2(B, A) * 180) / Math.PI
  return { L, C: Math.hypot(A, B), h: h < 0 ? h + 360 : h }
}

const hueGap = (a, b) => Math.abs(((a - b + 540) % 360) - 180)

test('a colour outside sRGB keeps its lightness and hue and loses only chroma', () => {
  const random = mulberry32(0x5eed_21)
  let mapped = 0
  for (let i = 0; i < 400; i++) {
    const h = random() * 360
    const l = 0.25 + random() * 0.65
    for (const sp of ['oklch', 'lch']) {
      const hex = pal('polineColorHex', [h, 1, l], sp)
      const got = sp === 'oklch' ? pal('polineOkOf', hex) : cieLab(hex)
      const wantL = sp === 'oklch' ? l : l * 100
      const wantC = sp === 'oklch' ? 0.4 : 150
      // rounding to 8 bits moves a colour by a fraction of a step
      assert.ok(Math.abs(got.L - wantL) < (sp === 'oklch' ? 0.006 : 0.6), `${sp} ${h} ${l}: L ${got.L}`)
      if (got.C > (sp === 'oklch' ? 0.03 : 8)) assert.ok(hueGap(got.h, h) < 2.5, `${sp} ${h} ${l}: h ${got.h}`)
      assert.ok(got.C < wantC)
      mapped++
    }
  }
  assert.equal(mapped, 800)
  // a colour inside the gamut comes through unchanged
  assert.equal(pal('polineColorHex', [264.05, 0.313 / 0.4, 0.452], 'oklch'), '#0000ff')
  assert.equal(pal('polineColorHex', [0, 0, 0.5], 'hsl'), '#808080')
  assert.equal(pal('polineColorHex', [120, 1, 0.25], 'hsl'), '#008000')
})

// Seeded models across the spaces, with greys, black, white and chroma far
// outside the gamut among them
function* seededModels(seed, count) {
  const random = mulberry32(seed)
  const specials = [
    [[0, 0, 0], [0, 0, 1]],
    [[0, 0, 0], [0, 0, 0]],
    [[0, 0, 1], [0, 0, 1]],
    [[200, 0, 0.5], [20, 0, 0.52]],
    [[30, 1, 0.5], [150, 1, 0.9], [270, 1, 0.1]],
    [[60, 1, 0.97], [61, 1, 0.99]],
    [[250, 1, 0.03], [255, 1, 0.05]],
  ]
  for (const sp of ['hsl', 'oklch', 'lch']) for (const a of specials) yield { a, sp }
  for (let i = 0; i < count; i++) {
    const n = 2 + Math.floor(random() * 5)
    const sp = ['hsl', 'oklch', 'lch'][i % 3]
    yield { a: Array.from({ length: n }, () => [random() * 360, random(), random()]), sp }
  }
}

test('generated themes keep their contrasts in both appearances', () => {
  let checked = 0
  for (const model of seededModels(0xc0_1045, 300)) {
    for (const mode of ['dark', 'light']) {
      const where = `${mode} ${JSON.stringify(model)}`
      const r = palette.get(`polinePaletteRoles(polineModelColors(${JSON.stringify(model)}), ${JSON.stringify(mode)})`)
      const cfg = pal('polineBuildFromModel', model, mode)
      const c = (a, b) => pal('polineContrast', a, b)
      assert.ok(c(r.text, r.bg) >= 7, `text ${where}`)
      assert.ok(c(cfg.node.color, cfg.node.fillColor) >= 4.5, `node text ${where}`)
      assert.ok(c(cfg.second.color, cfg.second.fillColor) >= 4.5, `second text ${where}`)
      assert.ok(c(cfg.lineColor, cfg.backgroundColor) >= 2.5, `line ${where}`)
      assert.ok(c(cfg.root.fillColor, cfg.backgroundColor) >= 3, `primary ${where}`)
      assert.ok(c(cfg.root.color, cfg.root.fillColor) >= 4.5, `root text ${where}`)
      // dark backgrounds are dark and light ones light (8-bit rounding aside)
      const L = pal('polineOkOf', cfg.backgroundColor).L
      assert.ok(mode === 'dark' ? L <= 0.206 : L >= 0.959, `background L ${L} ${where}`)
      checked++
    }
  }
  assert.ok(checked >= 600)
})

test('the theme layer derives nothing more from a palette configuration', () => {
  // applyThirdLevelBorder on a map showing the live slot: the palette's own
  // soft border and fills are already what it would write
  for (const model of seededModels(0xb0_4de4, 40)) {
    for (const mode of ['dark', 'light']) {
      const writes = palette.run(`(() => {
        polineStore.model = polineCleanModel(${JSON.stringify(model)})
        prefs.appearance = ${JSON.stringify(mode)}
        const cfg = polineThemeConfig('polineLive')
        let writes = 0
        globalThis.mindMap = {
          getTheme: () => 'polineLive',
          initTheme() {},
          getThemeConfig: () => cfg,
          getCustomThemeConfig: () => cfg,
          setThemeConfig: () => { writes++ },
        }
        applyThirdLevelBorder()
        delete globalThis.mindMap
        return writes
      })()`)
      assert.equal(writes, 0, `${mode} ${JSON.stringify(model)}`)
    }
  }
})

test('palette mapping needs two colours; without the picker library nothing resolves', () => {
  assert.equal(pal('polineMapTheme', ['#123456'], 'dark'), null)
  assert.ok(pal('polineMapTheme', ['#123456', '#abcdef'], 'dark'))
  const bare = loadPalette({ picker: false })
  assert.equal(bare.get("polineBuildFromModel(POLINE_DEFAULT_MODEL, 'dark')"), null)
  assert.equal(bare.get("polineThemeConfig('polineLive')"), null)
  assert.equal(bare.get("polineIsCustomTheme('polineLive')"), false)
  assert.deepEqual(bare.get("polineThemeEntries('dark')"), [])
})

test('straightening projects inner anchors onto the line through the ends', () => {
  const out = palette.run(`(() => {
    const p = polineNewPalette(polineCleanModel({ a: [[0, 0.3, 0.9], [90, 0.6, 0.5], [180, 0.9, 0.9]] }))
    const before = p.anchorPoints.map((a) => [a.x, a.y, a.z])
    const moved = polineStraightenAnchors(p)
    const again = polineStraightenAnchors(p)
    return { moved, again, before, after: p.anchorPoints.map((a) => [a.x, a.y, a.z]) }
  })()`)
  assert.equal(out.moved, true)
  assert.equal(out.again, false)
  const [[ax, ay], [, , z], [bx, by]] = out.after
  const [mx, my, mz] = out.after[1]
  // on the line, saturation kept, ends untouched
  assert.ok(Math.abs((bx - ax) * (my - ay) - (by - ay) * (mx - ax)) < 1e-9)
  assert.equal(mz, out.before[1][2])
  assert.equal(z, out.before[1][2])
  assert.deepEqual(out.after[0], out.before[0])
  assert.deepEqual(out.after[2], out.before[2])
  // two anchors, or ends on one spot: nothing to do
  const none = palette.run(`[
    polineStraightenAnchors(polineNewPalette(polineCleanModel({ a: [[0, 0.3, 0.9], [90, 0.6, 0.5]] }))),
    polineStraightenAnchors(polineNewPalette(polineCleanModel({ a: [[10, 0.3, 0.5], [90, 0.6, 0.5], [10, 0.9, 0.5]] }))),
  ]`)
  assert.deepEqual([...none], [false, false])
})

test('start-up reads at most 60 schemes, mends ids and names, and registers every theme', () => {
  const model = { a: [[10, 0.5, 0.5], [200, 0.5, 0.5]], sp: 'hsl' }
  const schemes = Array.from({ length: 70 }, (_, i) => ({ id: 's' + i, name: '方案' + i, model }))
  schemes[1] = { id: 's0', name: '  重复的编号  ', model: 'broken' }
  schemes[2] = { id: 'bad id!', name: '', model }
  schemes[3] = { id: 'x'.repeat(65), name: '长'.repeat(50), model }
  schemes[4] = 'not a scheme'
  const p = loadPalette({ prefs: { poline: { model: { a: 'nope' }, schemes, panel: { x: 10.6, y: -3.2 } } } })
  p.run('polinePrepareThemes()')
  const store = p.get('polineStore')
  assert.equal(store.schemes.length, 59)
  assert.deepEqual(store.panel, { x: 11, y: -3 })
  assert.deepEqual(store.model, pal('polineCleanModel', null))
  const ids = store.schemes.map((s) => s.id)
  assert.equal(new Set(ids).size, ids.length)
  for (const id of ids) assert.match(id, /^[A-Za-z0-9_-]{1,64}$/)
  assert.equal(ids[0], 's0')
  assert.notEqual(ids[1], 's0')
  assert.equal(store.schemes[1].name, '重复的编号')
  assert.deepEqual(store.schemes[1].model, pal('polineCleanModel', null))
  assert.equal(store.schemes[2].name, 'Poline 配色')
  assert.equal(store.schemes[3].name, '长'.repeat(40))
  assert.equal(store.schemes.at(-1).name, '方案59')
  assert.deepEqual(
    p.defined.map((d) => d.name).filter((n) => n.startsWith('poline')),
    ['polineLive', ...ids.map((id) => 'poline:' + id)],
  )
  assert.deepEqual(
    p.get("themeGroups().dark.filter((t) => t.value.startsWith('poline')).map((t) => t.name)"),
    ['自定义 · 实时', ...store.schemes.map((s) => s.name)],
  )
  // what was mended is written back, so the regenerated ids hold
  p.flush()
  assert.equal(p.posted.length, 1)
  assert.deepEqual(p.posted[0].body.poline, store)
})

test('broken palette preferences are cleaned silently; sound ones are not rewritten', () => {
  for (const poline of ['text', 7, [], { schemes: 'x', panel: { x: 'a', y: 1 }, model: null }]) {
    const p = loadPalette({ prefs: { poline } })
    p.run('polinePrepareThemes()')
    assert.deepEqual(p.get('polineStore'), { model: pal('polineCleanModel', null), schemes: [], panel: null })
    p.flush()
    assert.equal(p.posted.length, 1, JSON.stringify(poline))
  }
  const sound = { model: pal('polineCleanModel', null), schemes: [{ id: 'a1', name: '海', model: pal('polineCleanModel', null) }], panel: null }
  for (const prefs of [{}, { poline: sound }]) {
    const p = loadPalette({ prefs })
    p.run('polinePrepareThemes()')
    p.flush()
    assert.equal(p.posted.length, 0, JSON.stringify(prefs))
  }
})

test('the configuration cache holds about 96 models and hands out copies', () => {
  const p = loadPalette()
  p.run(`for (let i = 0; i < 150; i++) polineBuildFromModel({ a: [[i, 0.5, 0.5], [i + 90, 0.5, 0.5]] }, 'dark')`)
  assert.ok(p.get('polineCache.size') <= 96)
  assert.equal(p.run(`(() => {
    const a = polineBuildFromModel(POLINE_DEFAULT_MODEL, 'dark')
    a.root.fillColor = 'changed'
    return polineBuildFromModel(POLINE_DEFAULT_MODEL, 'dark').root.fillColor !== 'changed'
  })()`), true)
})
