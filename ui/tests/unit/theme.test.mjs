// The theme module's pure parts, run as the page runs it (with the palette
// module it calls): classic scripts in one context, with the engine's static
// API and the host calls stubbed.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { loadModules } from './page-context.mjs'

const PLUGIN_FIXTURE = [
  { name: '天空蓝', value: 'skyGreen', dark: false, config: { backgroundColor: '#fff', root: { fillColor: '#0a0' } } },
  {
    name: '霓虹灯',
    value: 'neonLamp',
    dark: true,
    config: { backgroundColor: '#010101', second: { fillColor: '#222', borderColor: '#333', borderWidth: 3 } },
  },
  { name: '经典2', value: 'classic2', dark: false, config: { backgroundColor: '#eee' } },
]

function loadPage({ api } = {}) {
  const defined = []
  const timers = []
  const posted = []
  const engineDefault = { iconSize: 20, root: { fillColor: '#549688' }, second: {}, node: {}, generalization: {} }
  const { run, ctx } = loadModules(['02-theme.js', '20-poline.js'], {
    setTimeout: (fn, ms) => timers.push({ fn, ms }) && timers.length,
    clearTimeout: (id) => id && (timers[id - 1].fn = null),
    MindMap: {
      defaultTheme: { default: engineDefault },
      defineTheme: (name, config) => defined.push({ name, config, iconSize: engineDefault.iconSize }),
      constants: { layoutValueList: ['logicalStructure', 'mindMap', 'fishbone', 'somethingNew'] },
    },
    pluginThemeList: JSON.parse(JSON.stringify(PLUGIN_FIXTURE)),
    api: api || (() => Promise.resolve({})),
    jsonPost: (url, body) => {
      posted.push({ url, body: JSON.parse(JSON.stringify(body)) })
      return Promise.resolve({})
    },
  })
  // values copied into this realm, so deep equality sees plain objects
  const get = (src) => {
    const json = run(`JSON.stringify(${src})`)
    return json === undefined ? undefined : JSON.parse(json)
  }
  const flush = () => {
    for (const t of timers.splice(0)) if (t.fn) t.fn()
  }
  return { run, get, ctx, defined, timers, posted, flush }
}

test('parsing colours', () => {
  const { get } = loadPage()
  const cases = [
    ['#abc', { r: 170, g: 187, b: 204, a: 1 }],
    ['#A0b1C2', { r: 160, g: 177, b: 194, a: 1 }],
    ['rgb(1, 2, 3)', { r: 1, g: 2, b: 3, a: 1 }],
    ['rgb(1 2 3)', { r: 1, g: 2, b: 3, a: 1 }],
    ['rgba(1,2,3,.5)', { r: 1, g: 2, b: 3, a: 0.5 }],
    ['rgb(1 2 3 / 0.25)', { r: 1, g: 2, b: 3, a: 0.25 }],
    ['  rgba(10, 20, 30, 0)  ', { r: 10, g: 20, b: 30, a: 0 }],
    ['red', null],
    ['transparent', null],
    ['#abcd', null],
    ['rgb(1, 2)', null],
    [12, null],
    [null, null],
  ]
  for (const [input, want] of cases) {
    assert.deepEqual(get(`parseColor(${JSON.stringify(input)})`), want, String(input))
  }
})

test('colour keys, alpha and luminance', () => {
  const { run } = loadPage()
  const j = (v) => JSON.stringify(v)
  const keys = [
    ['#ff0000', '255,0,0'],
    ['rgba(255, 0, 0, 0.3)', '255,0,0'],
    ['blue', 'blue'],
  ]
  for (const [c, k] of keys) assert.equal(run(`normColorKey(${j(c)})`), k)
  const alphas = [
    ['#336699', 1, '#336699'],
    ['rgba(51, 102, 153, 0.5)', 1, 'rgb(51, 102, 153)'],
    ['#336699', 0.4, 'rgba(51, 102, 153, 0.4)'],
    ['tomato', 0.4, 'tomato'],
  ]
  for (const [c, a, want] of alphas) assert.equal(run(`colorWithAlpha(${j(c)}, ${a})`), want)
  // the light/dark threshold of 0.5 falls between these greys
  assert.ok(run('relLuminance({ r: 188, g: 188, b: 188 })') >= 0.5)
  assert.ok(run('relLuminance({ r: 186, g: 186, b: 186 })') < 0.5)
})

test('registration: icon size first, fixes merged into copies', () => {
  const { run, get, defined } = loadPage()
  assert.ok(defined.every((d) => d.iconSize === 14), 'every theme is defined after the icon size changed')
  const neon = JSON.parse(JSON.stringify(defined.find((d) => d.name === 'neonLamp').config))
  assert.deepEqual(neon.second, { fillColor: '#222', borderColor: 'rgb(255, 0, 214)', borderWidth: 1 })
  assert.deepEqual(get('pluginThemeList[1].config.second'), PLUGIN_FIXTURE[1].config.second, 'the list is untouched')
  assert.equal(defined.find((d) => d.name === 'orbimindDark').config.backgroundColor, '#1e1e24')
  assert.equal(run("themeSwatchColor('skyGreen')"), '#0a0')
  assert.equal(run("themeSwatchColor('classic2')"), '#42b983')
  assert.equal(run("themeSwatchColor('default')"), '#549688')
})

test('groups and structures', () => {
  const { run, get } = loadPage()
  const groups = get('themeGroups()')
  assert.deepEqual(
    groups.light.map((e) => e.value),
    ['default', 'skyGreen', 'classic2'],
  )
  assert.deepEqual(
    groups.dark.map((e) => e.value),
    ['orbimindDark', 'neonLamp'],
  )
  assert.equal(groups.dark[0].name, 'Orbimind 深色')
  assert.deepEqual(
    get('layouts.map((l) => l.value)'),
    ['logicalStructure', 'mindMap', 'fishbone'],
    'only structures the engine has, in the editor order',
  )
  assert.equal(run("layoutName('fishbone')"), '鱼骨图')
  assert.equal(run("layoutName('somethingNew')"), 'somethingNew')
})

test('reconciling a document theme with the appearance', () => {
  const { run, get } = loadPage()
  const reconcile = (appearance, prefTheme, docTheme) => {
    run(`prefs = ${JSON.stringify({ appearance, theme: prefTheme })}`)
    return get(`reconcileDocTheme(${JSON.stringify(docTheme)}) ?? null`)
  }
  const darkCfg = { backgroundColor: '#101010', root: { fillColor: '#f0f' } }
  const lightCfg = { backgroundColor: '#fafafa' }
  const cases = [
    // [appearance, prefs.theme, document theme, result]
    ['light', 'skyGreen', { template: 'neonLamp', config: darkCfg }, { template: 'skyGreen', config: {} }],
    ['light', 'neonLamp', { template: 'neonLamp', config: darkCfg }, { template: 'default', config: {} }],
    ['light', 'x', { template: 'classic2', config: lightCfg }, { template: 'classic2', config: lightCfg }],
    ['dark', 'neonLamp', { template: 'classic2', config: lightCfg }, { template: 'neonLamp', config: {} }],
    ['dark', undefined, { template: 'gone', config: darkCfg }, { template: 'orbimindDark', config: {} }],
    ['dark', 'x', { template: 'poline:abc', config: lightCfg }, { template: 'orbimindDark', config: {} }],
    ['dark', 'x', { template: 'poline:abc', config: darkCfg }, { template: 'poline:abc', config: darkCfg }],
    ['dark', 'x', { config: lightCfg }, { config: lightCfg }],
    ['dark', 'x', null, null],
  ]
  for (const [appearance, pref, doc, want] of cases) {
    assert.deepEqual(reconcile(appearance, pref, doc), want, `${appearance} ${pref} ${JSON.stringify(doc)}`)
  }
  run(`prefs = { appearance: 'light' }`)
  const full = get(`withDocTheme({ layout: 'mindMap', root: { data: {} }, theme: { template: 'neonLamp', config: {} } })`)
  assert.equal(full.layout, 'mindMap')
  assert.equal(full.theme.template, 'default')
})

test('preferences: one debounced write with every page key', async () => {
  const { run, timers, posted, flush } = loadPage()
  run(`prefs = { theme: 'skyGreen', layout: '', nodeFillOpacity: 0, zoomAtCursor: false,
        reopenLastFile: null, keymapCustom: {}, zevoPath: '/opt/zevo' }`)
  run('persistPrefs(); persistPrefs(); persistPrefs()')
  assert.equal(timers.filter((t) => t.fn).length, 1)
  assert.equal(timers.find((t) => t.fn).ms, 300)
  flush()
  assert.equal(posted.length, 1)
  assert.equal(posted[0].url, '/_prefs')
  assert.deepEqual(posted[0].body, {
    theme: 'skyGreen',
    layout: null,
    appearance: null,
    lineShape: null,
    keymapPreset: null,
    keymapCustom: {},
    sidebar: null,
    walkFx: null,
    poline: null,
    nodeFillOpacity: 0,
    zoomAtCursor: false,
    reopenLastFile: null,
    walkHelpSeen: null,
  })
})

test('preferences: a failed load leaves them empty', async () => {
  const { run } = loadPage({ api: () => Promise.reject(new Error('offline')) })
  run('prefs = { theme: "stale" }')
  await run('loadPrefs()')
  assert.deepEqual(run('JSON.stringify(prefs)'), '{}')
  const array = loadPage({ api: () => Promise.resolve([1]) })
  await array.run('loadPrefs()')
  assert.equal(array.run('JSON.stringify(prefs)'), '{}')
})

test('global node opacity values', () => {
  const { run } = loadPage()
  const stored = [
    [0, 0],
    ['0', 0],
    [42.6, 43],
    [150, 100],
    [-5, 0],
    ['abc', 100],
    ['', 100],
    [null, 100],
  ]
  for (const [input, want] of stored) {
    assert.equal(run(`setGlobalNodeFillOpacity(${JSON.stringify(input)}); prefs.nodeFillOpacity`), want, String(input))
  }
  const read = [
    [undefined, 100],
    [0, 0],
    ['35', 35],
    [true, 100],
  ]
  for (const [v, want] of read) {
    assert.equal(run(`prefs.nodeFillOpacity = ${JSON.stringify(v)}; globalNodeFillOpacity()`), want, String(v))
  }
})
