'use strict'
// Themes and their light/dark groups, structures, the values derived into the
// document's custom theme configuration, appearance switching, the interface
// palette, global node opacity and preferences.
//
// Provides: prefs with loadPrefs and persistPrefs, the colour helpers
// (parseColor, colorHex, colorWithAlpha, srgbToLinear, relLuminance,
// isClearColor), the theme registry and groups, layouts with applyLayoutChoice,
// the derivations (applyThemeDerivations and its parts),
// prepareStartAppearance, applyAppearance, applyThemeChoice, the theme
// snapshot, withDocTheme, the node opacity functions, setKeymapPrefs and
// setSidebarPrefs.
// Calls later: mindMap (04); the palette's colour functions and themes
// (polineMixOk, polineEnsureContrast, polineContrast, polineOkOf,
// polineIsCustomTheme, polineThemeConfig, polineThemeEntries,
// polineApplyActiveTheme, polineHandleAppearanceChange: 20), renderStylePanel
// (11).

// ---- preferences ----------------------------------------------------------

let prefs = {}
let prefsTimer = 0

async function loadPrefs() {
  try {
    const got = await api('/_prefs')
    prefs = got && typeof got === 'object' && !Array.isArray(got) ? got : {}
  } catch (_) {
    prefs = {}
  }
  return prefs
}

// Debounced: one write 300 ms after the last call. The host merges key by key
// and drops null keys, so keys the page does not know (zevoPath) survive.
function persistPrefs() {
  clearTimeout(prefsTimer)
  prefsTimer = setTimeout(() => {
    prefsTimer = 0
    const orNull = (v) => v || null
    const keepFalsy = (v) => (v === undefined || v === null ? null : v)
    const body = {
      theme: orNull(prefs.theme),
      layout: orNull(prefs.layout),
      appearance: orNull(prefs.appearance),
      lineShape: orNull(prefs.lineShape),
      keymapPreset: orNull(prefs.keymapPreset),
      keymapCustom: orNull(prefs.keymapCustom),
      sidebar: orNull(prefs.sidebar),
      walkFx: orNull(prefs.walkFx),
      poline: orNull(prefs.poline),
      nodeFillOpacity: keepFalsy(prefs.nodeFillOpacity),
      zoomAtCursor: keepFalsy(prefs.zoomAtCursor),
      reopenLastFile: keepFalsy(prefs.reopenLastFile),
      walkHelpSeen: keepFalsy(prefs.walkHelpSeen),
    }
    jsonPost('/_prefs', body).catch(() => {})
  }, 300)
}

// ---- colours --------------------------------------------------------------

// {r, g, b, a} for "#rgb", "#rrggbb" and rgb()/rgba(); null for anything else
function parseColor(c) {
  if (typeof c !== 'string') return null
  const s = c.trim()
  let m = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/i.exec(s)
  if (m) return { r: parseInt(m[1] + m[1], 16), g: parseInt(m[2] + m[2], 16), b: parseInt(m[3] + m[3], 16), a: 1 }
  m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(s)
  if (m) return { r: parseInt(m[1], 16), g: parseInt(m[2], 16), b: parseInt(m[3], 16), a: 1 }
  const num = '([+-]?(?:\\d+\\.?\\d*|\\.\\d+))'
  const re = new RegExp(
    `^rgba?\\(\\s*${num}\\s*[,\\s]\\s*${num}\\s*[,\\s]\\s*${num}\\s*(?:[,/\\s]\\s*${num}\\s*)?\\)$`,
    'i',
  )
  m = re.exec(s)
  if (!m) return null
  return { r: Number(m[1]), g: Number(m[2]), b: Number(m[3]), a: m[4] === undefined ? 1 : Number(m[4]) }
}

function normColorKey(c) {
  const p = parseColor(c)
  return p ? `${p.r},${p.g},${p.b}` : String(c)
}

function colorWithAlpha(base, a) {
  const p = parseColor(base)
  if (!p) return base
  if (a >= 1) return /^#/.test(base.trim()) ? base : `rgb(${p.r}, ${p.g}, ${p.b})`
  return `rgba(${p.r}, ${p.g}, ${p.b}, ${a})`
}

// sRGB channel (0..1) to linear light
function srgbToLinear(c) {
  return c <= 0.04045 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4)
}

// WCAG 2 relative luminance of {r, g, b} (0..255)
function relLuminance({ r, g, b }) {
  return 0.2126 * srgbToLinear(r / 255) + 0.7152 * srgbToLinear(g / 255) + 0.0722 * srgbToLinear(b / 255)
}

// A fill or border that shows nothing
function isClearColor(c) {
  if (c === undefined || c === null || c === '' || c === 'transparent' || c === 'none') return true
  const p = parseColor(c)
  return !!p && p.a === 0
}

// Opaque #rrggbb of a parseable colour
function colorHex(c) {
  const p = parseColor(c)
  if (!p) return null
  const h = (v) => Math.round(Math.min(255, Math.max(0, v))).toString(16).padStart(2, '0')
  return '#' + h(p.r) + h(p.g) + h(p.b)
}

// ---- theme registry -------------------------------------------------------

const ORBIMIND_DARK_THEME_CONFIG = {
  backgroundColor: '#1e1e24',
  lineColor: '#4d4d5c',
  lineWidth: 1.5,
  lineStyle: 'curve',
  generalizationLineWidth: 1.5,
  generalizationLineColor: '#947aff',
  root: {
    fillColor: '#7c5cff',
    color: '#ffffff',
    fontSize: 20,
    fontWeight: 'bold',
    borderColor: 'transparent',
    borderWidth: 0,
    borderRadius: 10,
    lineColor: '#4d4d5c',
    lineWidth: 2,
    hoverRectColor: '#947aff',
    hoverRectRadius: 6,
  },
  second: {
    fillColor: '#2c2c36',
    color: '#e6e6eb',
    fontSize: 14,
    fontWeight: 600,
    borderColor: '#7c5cff',
    borderWidth: 1,
    borderRadius: 8,
    hoverRectColor: '#947aff',
    hoverRectRadius: 6,
  },
  node: {
    fillColor: '#26262e',
    color: '#9a9aa5',
    fontSize: 12,
    fontWeight: 'normal',
    borderColor: 'transparent',
    borderWidth: 0,
    borderRadius: 6,
    hoverRectColor: '#947aff',
    hoverRectRadius: 6,
  },
  generalization: {
    fillColor: '#26262e',
    color: '#e6e6eb',
    fontSize: 12,
    borderColor: '#947aff',
    borderWidth: 1,
    borderRadius: 6,
  },
}

// Borders that make nodes visible where the package's fill or border is too
// close to the canvas. Merged into copies; the package's data stays as it is.
const THEME_CONTRAST_FIXES = {
  neonLamp: { second: { borderColor: 'rgb(255, 0, 214)', borderWidth: 1 } },
  dark4: { second: { borderColor: 'rgb(1, 192, 116)', borderWidth: 1 } },
  classicGreen: { root: { borderColor: 'rgb(123, 199, 120)', borderWidth: 1 } },
  classicBlue: {
    root: { borderColor: 'rgb(51, 51, 51)', borderWidth: 1 },
    second: { borderColor: 'rgb(51, 51, 51)', borderWidth: 1 },
  },
  oreo: { root: { borderColor: 'rgb(85, 85, 85)' }, second: { borderColor: 'rgb(51, 51, 51)', borderWidth: 2 } },
  shallowSea: { root: { borderColor: 'rgb(74, 139, 170)' } },
  seaBlueLine: { second: { borderColor: 'rgb(96, 189, 255)', borderWidth: 2 } },
  vitalityOrange: { second: { borderColor: 'rgb(254, 146, 0)', borderWidth: 1 } },
  greenLeaf: { second: { borderColor: 'rgb(40, 193, 84)', borderWidth: 1 } },
  classic2: { second: { borderColor: 'rgb(51, 51, 51)', borderWidth: 1 } },
  classic9: { second: { borderColor: '#343334', borderWidth: 1 } },
  morandi: {
    root: { borderColor: 'rgb(144, 114, 110)' },
    generalization: { borderColor: 'rgb(144, 114, 110)' },
  },
  classic6: { generalization: { borderColor: 'rgb(0, 0, 0)', borderWidth: 1 } },
  classic7: { generalization: { borderColor: 'rgb(237, 185, 81)', borderWidth: 1 } },
  mint: { second: { borderColor: 'rgb(104, 204, 202)' } },
}

// The engine's default theme object (every registered theme is merged onto it)
const ENGINE_DEFAULT_THEME = MindMap.defaultTheme.default

// value -> {name, value, dark, config (with the fixes merged in)}
const PLUGIN_THEMES = new Map()

function withThemeFix(config, fix) {
  const copy = JSON.parse(JSON.stringify(config || {}))
  for (const [section, keys] of Object.entries(fix || {})) {
    copy[section] = Object.assign({}, copy[section], keys)
  }
  return copy
}

function registerBuiltinThemes() {
  // 20 px icons are too large next to 12 px text; every theme inherits this
  ENGINE_DEFAULT_THEME.iconSize = 14
  MindMap.defineTheme('orbimindDark', ORBIMIND_DARK_THEME_CONFIG)
  const list = Array.isArray(window.pluginThemeList) ? window.pluginThemeList : []
  for (const e of list) {
    const config = withThemeFix(e.config, THEME_CONTRAST_FIXES[e.value])
    PLUGIN_THEMES.set(e.value, { name: e.name, value: e.value, dark: !!e.dark, config })
    MindMap.defineTheme(e.value, config) // an existing registration is kept
  }
}
registerBuiltinThemes()

function isCustomTheme(value) {
  return polineIsCustomTheme(value)
}

function customThemeConfig(value, mode) {
  return mode === undefined ? polineThemeConfig(value) : polineThemeConfig(value, mode)
}

function currentAppearance() {
  return prefs.appearance === 'light' ? 'light' : 'dark'
}

function fallbackTheme(mode) {
  return mode === 'light' ? 'default' : 'orbimindDark'
}

function themeGroups() {
  const light = [{ name: '默认', value: 'default', dark: false }]
  const dark = [{ name: 'Orbimind 深色', value: 'orbimindDark', dark: true }]
  for (const e of PLUGIN_THEMES.values()) (e.dark ? dark : light).push({ name: e.name, value: e.value, dark: e.dark })
  for (const e of polineThemeEntries('light')) light.push(Object.assign({}, e, { dark: false }))
  for (const e of polineThemeEntries('dark')) dark.push(Object.assign({}, e, { dark: true }))
  return { light, dark }
}

function themeInGroup(value, mode) {
  return themeGroups()[mode].some((e) => e.value === value)
}

function themeSwatchColor(value) {
  if (isCustomTheme(value)) {
    const c = customThemeConfig(value)
    return (c && c.root && c.root.fillColor) || '#7c5cff'
  }
  if (value === 'default') return (ENGINE_DEFAULT_THEME.root && ENGINE_DEFAULT_THEME.root.fillColor) || '#42b983'
  if (value === 'orbimindDark') return '#7c5cff'
  const e = PLUGIN_THEMES.get(value)
  return (e && e.config.root && e.config.root.fillColor) || '#42b983'
}

// A theme's own configuration, before the engine merges it onto its default
function themeOwnConfig(value) {
  if (value === 'orbimindDark') return ORBIMIND_DARK_THEME_CONFIG
  if (PLUGIN_THEMES.has(value)) return PLUGIN_THEMES.get(value).config
  if (isCustomTheme(value)) return customThemeConfig(value)
  return null
}

// ---- structures -----------------------------------------------------------

const layouts = [
  { value: 'logicalStructure', name: '逻辑结构图' },
  { value: 'logicalStructureLeft', name: '向左逻辑结构图' },
  { value: 'mindMap', name: '思维导图' },
  { value: 'organizationStructure', name: '组织结构图' },
  { value: 'catalogOrganization', name: '目录组织图' },
  { value: 'timeline', name: '时间轴' },
  { value: 'timeline2', name: '时间轴2' },
  { value: 'fishbone', name: '鱼骨图' },
  { value: 'verticalTimeline', name: '竖向时间轴' },
].filter((l) => (MindMap.constants.layoutValueList || []).includes(l.value))

function layoutName(value) {
  const l = layouts.find((x) => x.value === value)
  return l ? l.name : value
}

// The key map's preset and the user's overrides (the key map, 21, reads
// and checks them); stored by the next persistPrefs.
function setKeymapPrefs({ preset = prefs.keymapPreset, custom = prefs.keymapCustom } = {}) {
  prefs.keymapPreset = preset
  prefs.keymapCustom = custom
}

// The sidebar's state (the sidebar, 14, keeps and checks it); stored by the
// next persistPrefs.
function setSidebarPrefs(value) {
  prefs.sidebar = value
}

// A structure chosen by the user: shown, and kept for the next start
function applyLayoutChoice(value) {
  if (!mindMap) return
  if (mindMap.getLayout() !== value) mindMap.setLayout(value)
  prefs.layout = value
  persistPrefs()
}

// ---- derived values in the custom configuration ----------------------------

// What this layer last wrote, so it can tell its own values from a file's
let softBorderColor = null
let derivedFills = {}
let lastChromeKey = ''

function customConfigCopy() {
  return JSON.parse(JSON.stringify((mindMap && mindMap.getCustomThemeConfig()) || {}))
}

// The merged configuration as the next render will see it (the engine only
// re-merges when it renders, and several writes here skip the render)
function mergedThemeConfig() {
  if (!mindMap) return {}
  try {
    mindMap.initTheme()
  } catch (_) {
    // a half-built map keeps its last merge
  }
  return mindMap.getThemeConfig() || {}
}

function applyThirdLevelBorder(noRender = false) {
  if (!mindMap) return
  const theme = mindMap.getTheme()
  const cfg = mergedThemeConfig()
  const next = customConfigCopy()
  const bg = typeof cfg.backgroundColor === 'string' ? cfg.backgroundColor : null
  const bgRgb = parseColor(bg)
  const distToBg = (c) => {
    const p = parseColor(c)
    if (!bgRgb || !p) return 255
    return Math.hypot(p.r - bgRgb.r, p.g - bgRgb.g, p.b - bgRgb.b)
  }
  const usable = (c) => !isClearColor(c) && !!parseColor(c)
  let changed = false

  // Soft border for third-level and deeper nodes
  const second = cfg.second || {}
  let base = null
  if (usable(second.borderColor)) base = second.borderColor
  else if (usable(second.fillColor) && second.fillColor !== derivedFills.second) base = second.fillColor
  if (base && distToBg(base) < 60 && usable(cfg.lineColor) && distToBg(cfg.lineColor) > distToBg(base)) {
    base = cfg.lineColor
  }
  next.node = Object.assign({}, next.node)
  if (base) {
    const p = parseColor(base)
    const alpha = Math.round(Math.min(1, Math.max(0.6, 70 / Math.max(distToBg(base), 1))) * 100) / 100
    const soft = `rgba(${p.r}, ${p.g}, ${p.b}, ${alpha})`
    if (next.node.borderColor !== soft || next.node.borderWidth !== 1) {
      next.node.borderColor = soft
      next.node.borderWidth = 1
      changed = true
    }
    softBorderColor = soft
  } else if (softBorderColor && next.node.borderColor === softBorderColor) {
    // Only the editor's own border goes; a file's or theme's border stays
    next.node.borderColor = 'transparent'
    next.node.borderWidth = 0
    softBorderColor = null
    changed = true
  }

  // Opaque fills where the theme's own fill is transparent, so association
  // lines running under the nodes do not show through their text
  for (const section of ['second', 'node', 'generalization']) {
    const sec = Object.assign({}, next[section])
    const current = sec.fillColor
    if (current !== undefined && current !== derivedFills[section] && !isClearColor(current)) continue
    const own = themeOwnConfig(theme)
    const ownFill =
      own && own[section] && own[section].fillColor !== undefined
        ? own[section].fillColor
        : (ENGINE_DEFAULT_THEME[section] || {}).fillColor
    const wanted = isClearColor(ownFill) && bgRgb ? bg : undefined
    if (wanted === current) {
      derivedFills[section] = wanted
      continue
    }
    if (wanted === undefined) {
      delete sec.fillColor
      delete derivedFills[section]
    } else {
      sec.fillColor = wanted
      derivedFills[section] = wanted
    }
    next[section] = sec
    changed = true
  }
  if (!next.node || Object.keys(next.node).length === 0) delete next.node
  if (changed) mindMap.setThemeConfig(next, noRender)
}

// ---- line overrides and line shape ------------------------------------------

const LINE_OVERRIDE_KEYS = ['lineColor', 'lineWidth', 'lineDasharray']

function getLineOverrides() {
  const cur = (mindMap && mindMap.getCustomThemeConfig()) || {}
  const out = {}
  for (const k of LINE_OVERRIDE_KEYS) out[k] = cur[k]
  return out
}

function setLineOverrides(patch) {
  if (!mindMap || !patch) return
  const next = customConfigCopy()
  let changed = false
  for (const k of LINE_OVERRIDE_KEYS) {
    if (!(k in patch)) continue
    if (patch[k] === undefined) {
      if (k in next) {
        delete next[k]
        changed = true
      }
    } else if (next[k] !== patch[k]) {
      next[k] = patch[k]
      changed = true
    }
  }
  if (changed) mindMap.setThemeConfig(next)
}

function clearLineOverrides() {
  if (!mindMap) return
  const next = customConfigCopy()
  if (!LINE_OVERRIDE_KEYS.some((k) => k in next)) return
  for (const k of LINE_OVERRIDE_KEYS) delete next[k]
  mindMap.setThemeConfig(next)
}

function currentLineShape() {
  return prefs.lineShape === 'curve' || prefs.lineShape === 'straight' ? prefs.lineShape : 'theme'
}

function setLineShape(v) {
  const shape = v === 'curve' || v === 'straight' ? v : 'theme'
  if (shape === currentLineShape()) return
  prefs.lineShape = shape
  persistPrefs()
  applyLineShape()
}

// `config` with the line shape's keys as this layer writes them
function withLineShape(config) {
  const shape = currentLineShape()
  if (shape === 'theme') delete config.lineStyle
  else config.lineStyle = shape
  // Root lines start from the edge facing the children, like every node's
  config.rootLineStartPositionKeepSameInCurve = true
  return config
}

function applyLineShape(noRender = false) {
  if (!mindMap) return
  const shape = currentLineShape()
  const wanted = shape === 'theme' ? undefined : shape
  const cur = mindMap.getCustomThemeConfig() || {}
  const styleOk = wanted === undefined ? cur.lineStyle === undefined : cur.lineStyle === wanted
  if (styleOk && mergedThemeConfig().rootLineStartPositionKeepSameInCurve === true) return
  mindMap.setThemeConfig(withLineShape(customConfigCopy()), noRender)
}

// ---- interface palette ----------------------------------------------------

function applyChromePalette() {
  if (!mindMap) return
  const cfg = mergedThemeConfig()
  const bgRgb = parseColor(cfg.backgroundColor)
  if (!bgRgb) return
  const bg = colorHex(cfg.backgroundColor)
  const light = relLuminance(bgRgb) >= 0.5
  const toward = light ? '#111111' : '#ffffff'
  const pick = (l, d) => (light ? l : d)
  const panel = polineMixOk(bg, '#ffffff', pick(0.75, 0.035))
  const text = polineEnsureContrast(polineMixOk(bg, toward, 0.9), panel, 7, toward)
  const dim = polineEnsureContrast(polineMixOk(text, bg, 0.35), panel, 4.5, toward)

  const sec = (s) => cfg[s] || {}
  const candidates = [
    sec('root').fillColor,
    sec('root').borderColor,
    sec('second').borderColor,
    sec('second').fillColor,
    cfg.lineColor,
    sec('generalization').borderColor,
  ]
    .filter((c) => !isClearColor(c) && parseColor(c))
    .map(colorHex)
    .filter((c) => polineContrast(c, panel) >= 1.5)
  let accent = candidates.find((c) => polineOkOf(c).C >= 0.04) || candidates[0] || '#7c5cff'
  accent = polineEnsureContrast(accent, panel, 3, toward)

  const vars = {
    '--bg': bg,
    '--panel': panel,
    '--panel-2': polineMixOk(bg, toward, pick(0.035, 0.07)),
    '--panel-3': polineMixOk(bg, toward, pick(0.065, 0.11)),
    '--border': polineMixOk(bg, toward, pick(0.13, 0.12)),
    '--text': text,
    '--dim': dim,
    '--accent': accent,
    '--accent-h': polineMixOk(accent, toward, pick(0.08, 0.12)),
    '--accent-text': polineEnsureContrast(accent, panel, 4.5, toward),
    // white on the accent by convention; dark only on pale accents
    '--accent-fg': polineContrast('#ffffff', accent) >= 3 ? '#ffffff' : '#111111',
    '--accent-dim': colorWithAlpha(accent, pick(0.12, 0.16)),
    '--brindle-accent-glow': colorWithAlpha(accent, 0.35),
  }
  const key = Object.values(vars).join('|')
  // A palette drag recomputes this every frame; unchanged values cost nothing
  if (key === lastChromeKey) return
  lastChromeKey = key
  for (const [k, v] of Object.entries(vars)) document.body.style.setProperty(k, v)
}

function applyThemeDerivations(noRender = false) {
  applyThirdLevelBorder(noRender)
  applyLineShape(noRender)
  applyChromePalette()
}

// ---- appearance and theme choice ------------------------------------------

function resetInheritedThemeConfig() {
  if (!mindMap) return
  mindMap.setThemeConfig({}, true)
  softBorderColor = null
  derivedFills = {}
}

// Before the map exists: the appearance's class on the body, and a theme of
// that appearance to start with (the stored one when it belongs there).
function prepareStartAppearance() {
  const mode = currentAppearance()
  document.body.classList.toggle('light', mode === 'light')
  if (!themeInGroup(prefs.theme, mode)) prefs.theme = fallbackTheme(mode)
}

function applyAppearance(mode, persist = true) {
  mode = mode === 'light' ? 'light' : 'dark'
  document.body.classList.toggle('light', mode === 'light')
  prefs.appearance = mode
  if (mindMap) {
    const theme = mindMap.getTheme()
    if (!themeInGroup(theme, mode)) {
      resetInheritedThemeConfig()
      mindMap.setTheme(fallbackTheme(mode))
      prefs.theme = fallbackTheme(mode)
    } else if (isCustomTheme(theme)) {
      polineApplyActiveTheme(false, mode) // same anchors, the other lightness
    }
  }
  polineHandleAppearanceChange(mode)
  if (persist) persistPrefs()
}

// The chosen theme wins over whatever the document carried
function applyThemeChoice(value, persist = true) {
  if (!mindMap) return
  resetInheritedThemeConfig()
  mindMap.setTheme(value)
  if (isCustomTheme(value)) {
    // The full configuration travels with the file to machines without it.
    // Drawn now: the engine's copy of the theme is the one registered first.
    const c = customThemeConfig(value)
    if (c) mindMap.setThemeConfig(withLineShape(c))
  }
  applyThirdLevelBorder(true)
  applyLineShape(true)
  if (persist) {
    prefs.theme = value
    persistPrefs()
  }
  applyChromePalette()
}

function themeSnapshot() {
  if (!mindMap) return null
  return { theme: mindMap.getTheme(), config: customConfigCopy() }
}

function restoreThemeSnapshot(snap) {
  if (!mindMap || !snap) return
  mindMap.setTheme(snap.theme)
  mindMap.setThemeConfig(JSON.parse(JSON.stringify(snap.config || {})))
  applyThirdLevelBorder()
  applyLineShape()
  applyChromePalette()
  prefs.theme = snap.theme
  persistPrefs()
}

// The theme a loaded document is shown with under the current appearance
function reconcileDocTheme(docTheme) {
  if (!docTheme || !docTheme.template) return docTheme
  const mode = currentAppearance()
  const tpl = docTheme.template
  const bg = parseColor(docTheme.config && docTheme.config.backgroundColor)
  const fileLight = bg ? relLuminance(bg) >= 0.5 : null
  if (/^poline:/.test(tpl)) {
    if (fileLight === null || fileLight === (mode === 'light')) return docTheme
    const regenerated = isCustomTheme(tpl) ? customThemeConfig(tpl, mode) : null
    if (regenerated) return { template: tpl, config: regenerated }
  } else if (!isCustomTheme(tpl) && themeInGroup(tpl, mode)) {
    return docTheme
  }
  const pick = prefs.theme && themeInGroup(prefs.theme, mode) ? prefs.theme : fallbackTheme(mode)
  // the file's configuration carries the other appearance's colours
  const config = isCustomTheme(pick) ? customThemeConfig(pick, mode) || {} : {}
  return { template: pick, config }
}

function withDocTheme(full) {
  if (!full || !full.theme) return full
  return Object.assign({}, full, { theme: reconcileDocTheme(full.theme) })
}

// ---- global node opacity --------------------------------------------------

const NODE_FILL_OPACITY_DEFAULT = 100

function globalNodeFillOpacity() {
  const v = prefs.nodeFillOpacity
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN
  return Number.isFinite(n) ? Math.min(100, Math.max(0, n)) : NODE_FILL_OPACITY_DEFAULT
}

// Self-contained: the view export copies this declaration's source text.
function applyGlobalNodeFillOpacity(percent) {
  const n = typeof percent === 'number' && !isNaN(percent) ? percent : 100
  const alpha = Math.min(1, Math.max(0, n / 100))
  if (typeof mindMap === 'undefined' || !mindMap) return
  const value = String(alpha)
  // Runs after every render: only what differs is written, since each write
  // restyles the shape (the group's variable: every node below it).
  const group = mindMap.nodeDraw && mindMap.nodeDraw.node
  if (group && group.style.getPropertyValue('--node-fill-opacity') !== value) {
    group.style.setProperty('--node-fill-opacity', value)
  }
  const host = (mindMap.svg && mindMap.svg.node) || mindMap.el
  if (host) {
    // inline, so PNG, SVG and HTML exports without the style sheet agree
    const shapes = host.getElementsByClassName('smm-node-shape')
    for (let i = 0; i < shapes.length; i++) {
      const style = shapes[i].style
      if (style.getPropertyValue('fill-opacity') !== value) style.setProperty('fill-opacity', value)
    }
  }
  const plugin = mindMap.associativeLine
  if (plugin && typeof plugin.__zvSyncForeground === 'function') {
    try {
      plugin.__zvSyncForeground()
    } catch (_) {
      // stacking is cosmetic
    }
  }
}

function setGlobalNodeFillOpacity(value) {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN
  prefs.nodeFillOpacity = Number.isFinite(n) ? Math.round(Math.min(100, Math.max(0, n))) : NODE_FILL_OPACITY_DEFAULT
  persistPrefs()
  applyGlobalNodeFillOpacity(prefs.nodeFillOpacity)
  // an open style panel shows global × node opacity
  const mask = $('styleMask')
  if (mask && !mask.hidden) renderStylePanel()
}
