'use strict'
// Custom palette: a few anchor colours on the Poline colour wheel, reduced to
// five colours and turned into a complete map theme for the light or the
// dark appearance, applied live while the user drags; named schemes of it;
// the floating panel that edits it; and the OKLab/OKLCH colour maths the
// theme layer shares.
//
// Provides: the colour functions (polineMixOk, polineContrast,
// polineEnsureContrast, polineReadableOn, polineApproachL, polineOkOf,
// polineRgbToHex and the conversions behind them); the models
// (POLINE_DEFAULT_MODEL, polineCleanModel, polineModelColors,
// polineStraightenAnchors) and polineMapTheme; the store (polineStore) with
// its themes (polinePrepareThemes, polineThemeConfig, polineIsCustomTheme,
// polineThemeEntries, polineRegisterTheme, polineBuildFromModel,
// polineApplyActiveTheme); the panel (polineUi, openPolinePanel,
// closePolinePanel, polineRefresh, polineHandleAppearanceChange).

// Linear light (0..1) back to an sRGB channel: the inverse of srgbToLinear
function polineLinearToSrgb(c) {
  return c <= 0.0031308 ? 12.92 * c : 1.055 * Math.pow(c, 1 / 2.4) - 0.055
}

// Any colour parseColor reads, as [r, g, b] with channels 0..1; null otherwise
function polineHexToRgb(hex) {
  const c = parseColor(hex)
  return c ? [c.r / 255, c.g / 255, c.b / 255] : null
}

function polineRgbToHex(rgb) {
  const ch = (v) => {
    const n = Math.round(Math.min(1, Math.max(0, Number(v) || 0)) * 255)
    return n.toString(16).padStart(2, '0')
  }
  return '#' + ch(rgb[0]) + ch(rgb[1]) + ch(rgb[2])
}

// Gamma-encoded sRGB [r, g, b] (0..1) to OKLab [L, a, b]
function polineRgbToOklab(rgb) {
  const r = srgbToLinear(rgb[0])
  const g = srgbToLinear(rgb[1])
  const b = srgbToLinear(rgb[2])
  const l = Math.cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b)
  const m = Math.cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b)
  const s = Math.cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b)
  return [
    0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s,
    1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s,
    0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s,
  ]
}

// OKLab [L, a, b] to linear-light sRGB (unclamped)
function polineOklabToLinear(lab) {
  const l = Math.pow(lab[0] + 0.3963377774 * lab[1] + 0.2158037573 * lab[2], 3)
  const m = Math.pow(lab[0] - 0.1055613458 * lab[1] - 0.0638541728 * lab[2], 3)
  const s = Math.pow(lab[0] - 0.0894841775 * lab[1] - 1.291485548 * lab[2], 3)
  return [
    4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
    -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
    -0.0041960863 * l - 0.7034186147 * m + 1.707614701 * s,
  ]
}

// Linear light to gamma-encoded sRGB, sign kept (out-of-gamut values show)
function polineLinearToRgb(lin) {
  return lin.map((c) => (c < 0 ? -polineLinearToSrgb(-c) : polineLinearToSrgb(c)))
}

// OKLab [L, a, b] to gamma-encoded sRGB (unclamped)
function polineOklabToRgb(lab) {
  return polineLinearToRgb(polineOklabToLinear(lab))
}

function polineOklabToOklch(lab) {
  const h = (Math.atan2(lab[2], lab[1]) * 180) / Math.PI
  return { L: lab[0], C: Math.hypot(lab[1], lab[2]), h: h < 0 ? h + 360 : h }
}

function polineOklchToOklab(L, C, h) {
  const rad = (h * Math.PI) / 180
  return [L, C * Math.cos(rad), C * Math.sin(rad)]
}

// OKLCH of a colour (hue in degrees); black for an unreadable colour
function polineOkOf(hex) {
  return polineOklabToOklch(polineRgbToOklab(polineHexToRgb(hex) || [0, 0, 0]))
}

// a mixed towards b by t in OKLab, as #rrggbb
function polineMixOk(a, b, t) {
  const ra = polineHexToRgb(a)
  const rb = polineHexToRgb(b)
  if (!ra || !rb) return polineRgbToHex(ra || rb || [0, 0, 0])
  const la = polineRgbToOklab(ra)
  const lb = polineRgbToOklab(rb)
  return polineRgbToHex(polineOklabToRgb(la.map((v, i) => v + (lb[i] - v) * t)))
}

// WCAG 2 contrast ratio, 1..21; an unreadable colour counts as black
function polineContrast(a, b) {
  const black = { r: 0, g: 0, b: 0 }
  const la = relLuminance(parseColor(a) || black)
  const lb = relLuminance(parseColor(b) || black)
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05)
}

// Black or white, whichever contrasts more with bg (black on a tie)
function polineReadableOn(bg) {
  return polineContrast('#ffffff', bg) > polineContrast('#000000', bg) ? '#ffffff' : '#000000'
}

// fg moved towards `toward` in steps of 0.08 (at most 40) until it reaches
// `ratio` against bg; black or white when it never does
function polineEnsureContrast(fg, bg, ratio, toward) {
  let c = polineMixOk(fg, fg, 0)
  for (let i = 0; i < 40 && polineContrast(c, bg) < ratio; i++) c = polineMixOk(c, toward, 0.08)
  return polineContrast(c, bg) >= ratio ? c : polineReadableOn(bg)
}

// hex moved in OKLab lightness to `target`: up towards white, or down
// towards a near-black; unchanged when it is already on that side
function polineApproachL(hex, target, towardWhite) {
  const L0 = polineOkOf(hex).L
  if (towardWhite) {
    if (L0 >= target) return polineMixOk(hex, hex, 0)
    return polineMixOk(hex, '#ffffff', Math.min(1, (target - L0) / (1 - L0)))
  }
  if (L0 <= target) return polineMixOk(hex, hex, 0)
  const floor = polineOkOf(POLINE_NEAR_BLACK).L
  return polineMixOk(hex, POLINE_NEAR_BLACK, Math.min(1, (L0 - target) / Math.max(0.01, L0 - floor)))
}

// ---- palette colours ---------------------------------------------------------

const POLINE_DOTS = 5
const POLINE_SEG_POINTS = 3
const POLINE_MIN_ANCHORS = 2
const POLINE_MAX_ANCHORS = 6
const POLINE_SPACES = ['hsl', 'oklch', 'lch']
const POLINE_DEFAULT_MODEL = Object.freeze({
  a: Object.freeze([Object.freeze([130, 0.12, 0.78]), Object.freeze([278, 0.8, 0.55])]),
  n: POLINE_SEG_POINTS,
  sp: 'oklch',
  cl: false,
})
const POLINE_NEAR_BLACK = '#05050a'
// A linear channel this far outside 0..1 is out of the sRGB gamut.
const POLINE_GAMUT_EPS = 0.0001
const POLINE_GAMUT_STEPS = 18

// A stored model as the palette can use it: the default wherever a part is
// unusable; n and cl are fixed (older values are read and dropped).
function polineCleanModel(m) {
  const out = { a: POLINE_DEFAULT_MODEL.a.map((t) => t.slice()), n: POLINE_SEG_POINTS, sp: POLINE_DEFAULT_MODEL.sp, cl: false }
  if (!m || typeof m !== 'object') return out
  const a = m.a
  const triple = (t) => Array.isArray(t) && t.length === 3 && t.every((v) => typeof v === 'number' && Number.isFinite(v))
  if (Array.isArray(a) && a.length >= POLINE_MIN_ANCHORS && a.length <= POLINE_MAX_ANCHORS && a.every(triple)) {
    const unit = (v) => Math.min(1, Math.max(0, v))
    out.a = a.map(([h, s, l]) => [(((h % 360) + 360) % 360), unit(s), unit(l)])
  }
  if (POLINE_SPACES.includes(m.sp)) out.sp = m.sp
  return out
}

function polinePickerLib() {
  const lib = window.polinePicker
  return lib && typeof lib.Poline === 'function' ? lib : null
}

// The picker library's palette object for a cleaned model
function polineNewPalette(model) {
  return new (polinePickerLib().Poline)({
    anchorColors: model.a.map((t) => t.slice()),
    numPoints: POLINE_SEG_POINTS,
    closedLoop: false,
  })
}

function polineInGamut(lin) {
  return lin.every((c) => c >= -POLINE_GAMUT_EPS && c <= 1 + POLINE_GAMUT_EPS)
}

// CIE LCh (D65) to linear-light sRGB
function polineLchToLinear(L, C, h) {
  const rad = (h * Math.PI) / 180
  const a = C * Math.cos(rad)
  const b = C * Math.sin(rad)
  const fy = (L + 16) / 116
  const fx = fy + a / 500
  const fz = fy - b / 200
  const d = 6 / 29
  const inv = (t) => (t > d ? t * t * t : 3 * d * d * (t - 4 / 29))
  const X = 0.95047 * inv(fx)
  const Y = 1.0 * inv(fy)
  const Z = 1.08883 * inv(fz)
  return [
    3.2404542 * X - 1.5371385 * Y - 0.4985314 * Z,
    -0.969266 * X + 1.8760108 * Y + 0.041556 * Z,
    0.0556434 * X - 0.2040259 * Y + 1.0572252 * Z,
  ]
}

function polineHslToRgb(h, s, l) {
  const k = (n) => (n + h / 30) % 12
  const a = s * Math.min(l, 1 - l)
  const f = (n) => l - a * Math.max(-1, Math.min(k(n) - 3, 9 - k(n), 1))
  return [f(0), f(8), f(4)]
}

// One palette colour [hue, saturation, lightness] as #rrggbb in the model's
// space. A colour outside sRGB keeps its lightness and hue and gets the
// largest chroma that fits.
function polineColorHex([h, s, l], space) {
  if (space === 'hsl') return polineRgbToHex(polineHslToRgb(h, s, l))
  const toLinear =
    space === 'lch' ? (C) => polineLchToLinear(l * 100, C, h) : (C) => polineOklabToLinear(polineOklchToOklab(l, C, h))
  const chroma = space === 'lch' ? s * 150 : s * 0.4
  let lin = toLinear(chroma)
  if (!polineInGamut(lin)) {
    let lo = 0
    let hi = chroma
    for (let i = 0; i < POLINE_GAMUT_STEPS; i++) {
      const mid = (lo + hi) / 2
      if (polineInGamut(toLinear(mid))) lo = mid
      else hi = mid
    }
    lin = toLinear(lo)
  }
  return polineRgbToHex(polineLinearToRgb(lin.map((c) => Math.min(1, Math.max(0, c)))))
}

// Exactly five colours from any number: colour i is the one at
// round(i × (count − 1) / 4)
function polineResample(colors) {
  if (colors.length === POLINE_DOTS || colors.length === 0) return colors
  const out = []
  for (let i = 0; i < POLINE_DOTS; i++) out.push(colors[Math.round((i * (colors.length - 1)) / (POLINE_DOTS - 1))])
  return out
}

// The palette object's interpolated colours, as five hex colours
function polinePaletteColors(palette, space) {
  return polineResample(palette.colors.map((c) => polineColorHex(c, space)))
}

function polineModelColors(model) {
  const m = polineCleanModel(model)
  return polinePaletteColors(polineNewPalette(m), m.sp)
}

// Inner anchors projected onto the line from the first anchor to the last
// (their saturation z kept). True when any moved.
function polineStraightenAnchors(palette) {
  const pts = palette.anchorPoints
  if (pts.length < 3) return false
  const A = pts[0]
  const B = pts[pts.length - 1]
  const dx = B.x - A.x
  const dy = B.y - A.y
  const len2 = dx * dx + dy * dy
  if (len2 < 1e-8) return false
  let moved = false
  for (const P of pts.slice(1, -1)) {
    const t = ((P.x - A.x) * dx + (P.y - A.y) * dy) / len2
    const qx = A.x + t * dx
    const qy = A.y + t * dy
    if (Math.hypot(P.x - qx, P.y - qy) <= 1e-4) continue
    palette.updateAnchorPoint({ point: P, xyz: [qx, qy, P.z] })
    moved = true
  }
  return moved
}

// ---- palette to theme ---------------------------------------------------------

function polineRgbDistance(a, b) {
  const p = parseColor(a)
  const q = parseColor(b)
  if (!p || !q) return 255
  return Math.hypot(p.r - q.r, p.g - q.g, p.b - q.b)
}

// The colours a theme needs, from five (or more) palette colours, with
// every text and line at its contrast; null for fewer than two colours.
function polinePaletteRoles(colors, mode) {
  if (!Array.isArray(colors) || colors.length < 2) return null
  const dark = mode !== 'light'
  const toward = dark ? '#ffffff' : '#090910'
  const info = colors.map((hex) => Object.assign({ hex }, polineOkOf(hex)))
  let darkest = info[0]
  let lightest = info[0]
  for (const c of info) {
    if (c.L < darkest.L) darkest = c
    if (c.L > lightest.L) lightest = c
  }
  const bg = dark ? polineApproachL(darkest.hex, 0.2, false) : polineApproachL(lightest.hex, 0.965, true)
  const textBase = dark
    ? polineApproachL(polineMixOk(lightest.hex, '#f2f2f4', 0.55), 0.92, true)
    : polineApproachL(darkest.hex, 0.27, false)
  const text = polineEnsureContrast(textBase, bg, 7, toward)

  const target = dark ? 0.72 : 0.6
  let best = info[0]
  let bestScore = -Infinity
  for (const c of info) {
    const score = c.C * (1 - 1.2 * Math.abs(c.L - target))
    if (score > bestScore) {
      best = c
      bestScore = score
    }
  }
  const primary = polineEnsureContrast(best.hex, bg, 3, toward)
  const secondary = colors[Math.min(colors.length - 1, Math.max(1, Math.floor(colors.length / 3)))]

  const secondFill = polineMixOk(bg, secondary, dark ? 0.24 : 0.16)
  const nodeFill = polineMixOk(bg, primary, dark ? 0.13 : 0.075)
  const line = polineEnsureContrast(polineMixOk(primary, bg, 0.12), bg, 2.5, toward)

  // The theme layer's soft border of third-level nodes, by its own rule, so
  // that a live preview is one configuration update
  let base = primary
  if (polineRgbDistance(primary, bg) < 60 && polineRgbDistance(line, bg) > polineRgbDistance(primary, bg)) base = line
  const alpha = Math.round(Math.min(1, Math.max(0.6, 70 / Math.max(polineRgbDistance(base, bg), 1))) * 100) / 100
  const b = parseColor(base)

  return {
    bg,
    text,
    primary,
    secondFill,
    secondText: polineEnsureContrast(polineMixOk(text, secondary, 0.16), secondFill, 4.5, toward),
    nodeFill,
    nodeText: polineEnsureContrast(polineMixOk(text, primary, 0.15), nodeFill, 4.5, toward),
    line,
    rootText: polineReadableOn(primary),
    hover: polineMixOk(primary, dark ? '#ffffff' : '#000000', 0.12),
    softBorder: `rgba(${b.r}, ${b.g}, ${b.b}, ${alpha})`,
  }
}

// Palette colours to a complete engine theme configuration for the mode
function polineMapTheme(colors, mode) {
  const r = polinePaletteRoles(colors, mode)
  if (!r) return null
  return {
    overrideSecondNodeColors: true,
    backgroundColor: r.bg,
    lineColor: r.line,
    lineWidth: 1.5,
    lineStyle: 'curve',
    generalizationLineWidth: 1.5,
    generalizationLineColor: r.primary,
    associativeLineColor: r.nodeText,
    associativeLineTextColor: r.nodeText,
    root: {
      fillColor: r.primary,
      color: r.rootText,
      fontSize: 20,
      fontWeight: 'bold',
      borderColor: r.primary,
      borderWidth: 0,
      borderRadius: 10,
      lineColor: r.line,
      lineWidth: 2,
      hoverRectColor: r.hover,
      hoverRectRadius: 6,
    },
    second: {
      fillColor: r.secondFill,
      color: r.secondText,
      fontSize: 14,
      fontWeight: 600,
      borderColor: r.primary,
      borderWidth: 1,
      borderRadius: 8,
      hoverRectColor: r.hover,
      hoverRectRadius: 6,
    },
    node: {
      fillColor: r.nodeFill,
      color: r.nodeText,
      fontSize: 12,
      fontWeight: 'normal',
      borderColor: r.softBorder,
      borderWidth: 1,
      borderRadius: 6,
      hoverRectColor: r.hover,
      hoverRectRadius: 6,
    },
    generalization: {
      fillColor: r.nodeFill,
      color: r.nodeText,
      fontSize: 12,
      borderColor: r.primary,
      borderWidth: 1,
      borderRadius: 6,
    },
  }
}

// ---- store and themes --------------------------------------------------------------

const POLINE_LIVE = 'polineLive'
const POLINE_LIVE_NAME = '自定义 · 实时'
const POLINE_SCHEME_PREFIX = 'poline:'
const POLINE_SCHEMES_MAX = 60
const POLINE_NAME_MAX = 40
const POLINE_DEFAULT_NAME = 'Poline 配色'
const POLINE_ID_RE = /^[A-Za-z0-9_-]{1,64}$/
const POLINE_CACHE_MAX = 96

// The live model, the named schemes [{id, name, model}] and the panel's
// place ({x, y} or null for its default place); persisted whole as the
// preference `poline`.
const polineStore = { model: polineCleanModel(null), schemes: [], panel: null }
// mode + "|" + model JSON → {colors, config}, oldest first
const polineCache = new Map()

function polineCopy(v) {
  return JSON.parse(JSON.stringify(v))
}

function polineSchemeName(raw) {
  const name = (typeof raw === 'string' ? raw.trim() : '').slice(0, POLINE_NAME_MAX)
  return name || POLINE_DEFAULT_NAME
}

function polineSchemeOf(value) {
  if (typeof value !== 'string' || !value.startsWith(POLINE_SCHEME_PREFIX)) return null
  const id = value.slice(POLINE_SCHEME_PREFIX.length)
  return polineStore.schemes.find((s) => s.id === id) || null
}

function polineModelOf(value) {
  if (value === POLINE_LIVE) return polineStore.model
  const s = polineSchemeOf(value)
  return s ? s.model : null
}

// Colours and configuration of a model for a mode, cached; null without the
// picker library or on any failure
function polineBuild(model, mode) {
  if (!polinePickerLib()) return null
  try {
    const m = polineCleanModel(model)
    const key = mode + '|' + JSON.stringify(m)
    let hit = polineCache.get(key)
    if (!hit) {
      const colors = polineModelColors(m)
      const config = polineMapTheme(colors, mode)
      if (!config) return null
      while (polineCache.size >= POLINE_CACHE_MAX) polineCache.delete(polineCache.keys().next().value)
      hit = { colors, config }
      polineCache.set(key, hit)
    }
    return hit
  } catch (_) {
    return null
  }
}

function polineBuildFromModel(model, mode) {
  const built = polineBuild(model, mode)
  return built ? polineCopy(built.config) : null
}

function polineIsCustomTheme(value) {
  return !!polinePickerLib() && polineModelOf(value) !== null
}

function polineThemeConfig(value, mode = currentAppearance()) {
  const model = polineModelOf(value)
  return model ? polineBuildFromModel(model, mode) : null
}

// The live slot, then every scheme (themeGroups flags them for the group)
function polineThemeEntries(mode) {
  if (!polinePickerLib()) return []
  return [{ name: POLINE_LIVE_NAME, value: POLINE_LIVE }].concat(
    polineStore.schemes.map((s) => ({ name: s.name, value: POLINE_SCHEME_PREFIX + s.id })),
  )
}

// A second definition of the same value is ignored by the engine: what the
// map shows then comes from its theme configuration.
function polineRegisterTheme(value, mode = currentAppearance()) {
  const config = polineThemeConfig(value, mode)
  if (config) MindMap.defineTheme(value, config)
}

// "p", the time and `tail` in base 36; never one already in use
function polineNewSchemeId(tail) {
  const used = new Set(polineStore.schemes.map((s) => s.id))
  let id = 'p' + Date.now().toString(36) + tail
  while (used.has(id)) id += Math.floor(Math.random() * 36).toString(36)
  return id
}

function polinePersist() {
  prefs.poline = polineStore
  persistPrefs()
}

// At start, after the preferences: the stored palette read and cleaned, the
// live slot and every scheme registered as themes.
function polinePrepareThemes() {
  const stored = prefs.poline
  const src = stored && typeof stored === 'object' && !Array.isArray(stored) ? stored : {}
  const list = Array.isArray(src.schemes) ? src.schemes.slice(0, POLINE_SCHEMES_MAX) : []
  polineStore.schemes = []
  list.forEach((s, i) => {
    if (!s || typeof s !== 'object' || Array.isArray(s)) return
    const used = polineStore.schemes.some((x) => x.id === s.id)
    const id = typeof s.id === 'string' && POLINE_ID_RE.test(s.id) && !used ? s.id : polineNewSchemeId(i.toString(36))
    polineStore.schemes.push({ id, name: polineSchemeName(s.name), model: polineCleanModel(s.model) })
  })
  const p = src.panel
  polineStore.panel =
    p && typeof p === 'object' && Number.isFinite(p.x) && Number.isFinite(p.y) ? { x: Math.round(p.x), y: Math.round(p.y) } : null
  polineStore.model = polineCleanModel(src.model)
  polineCache.clear()
  polineRegisterTheme(POLINE_LIVE)
  for (const s of polineStore.schemes) polineRegisterTheme(POLINE_SCHEME_PREFIX + s.id)
  // Broken parts are mended in the file too, so a regenerated id holds.
  if (stored !== undefined && stored !== null && JSON.stringify(stored) !== JSON.stringify(polineStore)) polinePersist()
}

// When the map shows a custom palette theme: its full configuration for the
// mode as the map's theme configuration, with the line shape, in one render.
function polineApplyActiveTheme(noRender = false, mode = currentAppearance()) {
  if (!mindMap || !polineIsCustomTheme(mindMap.getTheme())) return false
  const config = polineThemeConfig(mindMap.getTheme(), mode)
  if (!config) return false
  mindMap.setThemeConfig(withLineShape(config), noRender)
  applyLineShape(noRender)
  applyChromePalette()
  return true
}

// ---- the panel ------------------------------------------------------------------

const POLINE_HUE_STEP = 4
// Wheel units (1/100 of its box): the zone around an anchor moves it, the
// thin band outside that turns its saturation.
const POLINE_RING_IN = 3.4
const POLINE_RING_OUT = 5
const POLINE_PICKER_STYLE = '.wheel__anchor { r: 3.6px; } .wheel__point { r: 1.4px; }'
// Normalised wheel coordinates (0..1)
const POLINE_MOVE_ZONE = 0.034
const POLINE_PICK_DISTANCE = 0.1
const POLINE_DRAG_THRESHOLD_PX = 3

// The picker's palette object and what the panel tracks about it;
// `original` is the theme and custom settings in force before the live
// preview took over ({theme, config}), or null.
const polineUi = {
  poline: null,
  space: POLINE_DEFAULT_MODEL.sp,
  selIndex: -1,
  dragIndex: -1,
  patched: false,
  raf: 0,
  original: null,
}
// A title-bar press: {x, y, left, top, moved}
let polinePanelDrag = null

function polinePanelOpen() {
  const panel = $('polinePanel')
  return !!panel && !panel.hidden
}

function polineSetPalette(palette) {
  // anchors stay on the wheel while they are dragged
  palette.clampToCircle = true
  polineUi.poline = palette
  polineUi.selIndex = -1
  polineUi.dragIndex = -1
  polineStraightenAnchors(palette)
  $('polinePicker').setPoline(palette)
}

function openPolinePanel() {
  closeMenu()
  const picker = $('polinePicker')
  if (!polineUi.poline) {
    if (!polinePickerLib() || !picker || typeof picker.setPoline !== 'function') {
      showToast('取色器组件加载失败')
      return
    }
    polinePatchPicker(picker)
    polineUi.space = polineStore.model.sp
    polineSetPalette(polineNewPalette(polineStore.model))
    polineRefresh(false)
  }
  const panel = $('polinePanel')
  panel.hidden = false
  polinePlacePanel()
  polineFillSchemes()
  polineRefresh(false)
  panel.focus({ preventScroll: true })
}

// Only hides: the live theme stays, nothing is rolled back.
function closePolinePanel() {
  polineEndPanelDrag()
  $('polinePanel').hidden = true
}

// An open panel shows the preview of the other appearance; the map itself
// is re-themed by the appearance switch.
function polineHandleAppearanceChange(mode) {
  if (polinePanelOpen()) polineRefresh(false, mode)
}

// The current anchors: swatches, preview and texts; with `apply`, the map
// too, in the live slot.
function polineRefresh(apply, mode = currentAppearance()) {
  const ui = polineUi
  if (!ui.poline) return
  const model = polineCleanModel({ a: ui.poline.anchorPoints.map((p) => p.color.slice()), sp: ui.space })
  const built = polineBuild(model, mode)
  if (!built) return
  polineDrawSwatches(built.colors)
  polineDrawPreview(built.config)
  $('polineInfo').textContent = `${built.colors.length} 色 · ${model.a.length} 锚点`
  $('polineMode').textContent = mode === 'light' ? '亮色' : '暗色'
  polineStore.model = model
  if (apply && mindMap) polineApplyLive(polineCopy(built.config))
  polineUpdateControls()
  polinePersist()
}

// Many frames of a drag in a row: one render each, none when nothing moved.
function polineApplyLive(config) {
  const next = withLineShape(config)
  if (mindMap.getTheme() !== POLINE_LIVE) {
    polineUi.original = themeSnapshot()
    mindMap.setThemeConfig(next, true)
    // its listeners clear the line colours, which come back below
    mindMap.setTheme(POLINE_LIVE)
  } else if (JSON.stringify(mindMap.getCustomThemeConfig()) === JSON.stringify(next)) {
    prefs.theme = POLINE_LIVE
    return
  }
  mindMap.setThemeConfig(polineCopy(next))
  applyLineShape()
  applyChromePalette()
  prefs.theme = POLINE_LIVE
}

function polineScheduleRefresh() {
  if (polineUi.raf) return
  polineUi.raf = requestAnimationFrame(() => {
    polineUi.raf = 0
    polineRefresh(true)
  })
}

function polineUpdateControls() {
  for (const b of document.querySelectorAll('#polineSpaces [data-space]')) {
    const on = b.dataset.space === polineUi.space
    b.classList.toggle('on', on)
    b.setAttribute('aria-pressed', on ? 'true' : 'false')
  }
  $('polineRevert').disabled = !polineUi.original
}

function polineDrawSwatches(colors) {
  const box = $('polineSwatches')
  while (box.children.length > colors.length) box.lastElementChild.remove()
  colors.forEach((hex, i) => {
    let b = box.children[i]
    if (!b) {
      b = document.createElement('button')
      b.type = 'button'
      b.className = 'poline-swatch'
      box.appendChild(b)
    }
    const shown = hex.toUpperCase()
    if (b.dataset.hex === shown) return
    b.dataset.hex = shown
    b.textContent = shown
    b.style.background = hex
    b.style.color = polineContrast('#ffffff', hex) >= 3.5 ? '#ffffff' : '#17181f'
    b.setAttribute('data-tip', '复制 ' + shown)
    b.setAttribute('aria-label', '复制 ' + shown)
  })
}

async function polineCopySwatch(hex) {
  if (await writeClipboardText(hex)) showToast('已复制 ' + hex)
  else showToast('复制失败')
}

function polineDrawPreview(cfg) {
  const vars = {
    '--pp-bg': cfg.backgroundColor,
    '--pp-line': cfg.lineColor,
    '--pp-root': cfg.root.fillColor,
    '--pp-root-fg': cfg.root.color,
    '--pp-second': cfg.second.fillColor,
    '--pp-second-fg': cfg.second.color,
    '--pp-border': cfg.second.borderColor,
    '--pp-node': cfg.node.fillColor,
    '--pp-node-fg': cfg.node.color,
  }
  const style = $('polinePreview').style
  for (const [k, v] of Object.entries(vars)) style.setProperty(k, v)
}

// ---- the picker ------------------------------------------------------------------

// Once: no anchors added by pressing on empty wheel areas, the ring band
// narrowed to the outside of an anchor's move zone, and anchors drawn
// larger than the interpolated points.
function polinePatchPicker(picker) {
  if (polineUi.patched) return
  polineUi.patched = true
  picker.setAllowAddPoints(false)
  picker.pickRing = function (nx, ny) {
    const pts = this.poline ? this.poline.anchorPoints : []
    for (let i = 0; i < pts.length; i++) {
      const d = Math.hypot((nx - pts[i].x) * 100, (ny - pts[i].y) * 100)
      if (d > POLINE_RING_IN && d <= POLINE_RING_OUT) return i
    }
    return null
  }
  const style = document.createElement('style')
  style.textContent = POLINE_PICKER_STYLE
  picker.shadowRoot.appendChild(style)

  // The library stops the press in its own handler: seen on the way down.
  picker.addEventListener('pointerdown', polineOnPickerPress, true)
  // A release outside the wheel never reaches the library, which would go
  // on moving the anchor under a pointer with no button down.
  picker.addEventListener('pointermove', (e) => {
    if (e.buttons === 0 && picker.currentPoint) picker.currentPoint = null
  }, true)
  // After the library's own handling of the same events
  picker.addEventListener('pointermove', (e) => {
    if (polineUi.dragIndex < 0) return
    if (e.buttons === 0) polineUi.dragIndex = -1
    else polineKeepStraight()
  })
  for (const type of ['pointerup', 'pointercancel']) {
    picker.addEventListener(type, () => {
      if (polineUi.dragIndex < 0) return
      polineKeepStraight()
      polineUi.dragIndex = -1
    })
  }
  window.addEventListener('pointerup', () => {
    polineUi.dragIndex = -1
  })
  picker.addEventListener('poline-change', polineScheduleRefresh)
  picker.addEventListener('keydown', polineOnPickerKey)
}

function polineOnPickerPress(e) {
  const ui = polineUi
  const svg = $('polinePicker').svg
  if (!ui.poline || !svg || e.button !== 0) return
  const box = svg.getBoundingClientRect()
  const nx = (e.clientX - box.left) / box.width
  const ny = (e.clientY - box.top) / box.height
  let best = -1
  let bestD = Infinity
  ui.poline.anchorPoints.forEach((p, i) => {
    const d = Math.hypot(nx - p.x, ny - p.y)
    if (d < bestD) {
      best = i
      bestD = d
    }
  })
  ui.selIndex = bestD <= POLINE_PICK_DISTANCE ? best : -1
  ui.dragIndex = ui.selIndex >= 0 && bestD <= POLINE_MOVE_ZONE ? best : -1
}

// During an anchor drag the inner anchors slide along the line.
function polineKeepStraight() {
  if (!polineStraightenAnchors(polineUi.poline)) return
  const picker = $('polinePicker')
  picker.updateSVG()
  picker.dispatchPolineChange()
}

function polineOnPickerKey(e) {
  if (e.isComposing || e.ctrlKey || e.metaKey || e.altKey) return
  const actions = {
    Enter: polineAddPoint,
    Delete: polineRemovePoint,
    Backspace: polineRemovePoint,
    ArrowLeft: () => polineShiftHue(-POLINE_HUE_STEP),
    ArrowRight: () => polineShiftHue(POLINE_HUE_STEP),
  }
  const run = actions[e.key]
  if (!run) return
  e.preventDefault()
  e.stopPropagation()
  run()
}

// ---- commands --------------------------------------------------------------------

function polineRedrawAndApply() {
  $('polinePicker').updateSVG()
  polineRefresh(true)
}

// A new anchor in the middle of the longest segment, selected
function polineAddPoint() {
  const ui = polineUi
  if (!ui.poline) return
  const pts = ui.poline.anchorPoints
  if (pts.length >= POLINE_MAX_ANCHORS) {
    showToast(`最多 ${POLINE_MAX_ANCHORS} 个锚点`)
    return
  }
  let at = 0
  let longest = -1
  for (let i = 0; i + 1 < pts.length; i++) {
    const d = Math.hypot(pts[i + 1].x - pts[i].x, pts[i + 1].y - pts[i].y)
    if (d > longest) {
      longest = d
      at = i
    }
  }
  const a = pts[at]
  const b = pts[at + 1]
  let x = (a.x + b.x) / 2
  let y = (a.y + b.y) / 2
  const r = Math.hypot(x - 0.5, y - 0.5)
  if (r > 0.5) {
    x = 0.5 + ((x - 0.5) * 0.5) / r
    y = 0.5 + ((y - 0.5) * 0.5) / r
  }
  ui.poline.addAnchorPoint({ xyz: [x, y, (a.z + b.z) / 2], insertAtIndex: at + 1 })
  ui.selIndex = at + 1
  polineStraightenAnchors(ui.poline)
  polineRedrawAndApply()
}

// The selected anchor, else the last one
function polineRemovePoint() {
  const ui = polineUi
  if (!ui.poline) return
  const count = ui.poline.anchorPoints.length
  if (count <= POLINE_MIN_ANCHORS) {
    showToast(`至少保留 ${POLINE_MIN_ANCHORS} 个锚点`)
    return
  }
  const index = ui.selIndex >= 0 && ui.selIndex < count ? ui.selIndex : count - 1
  ui.poline.removeAnchorPoint({ index })
  ui.selIndex = -1
  polineRedrawAndApply()
}

function polineShiftHue(degrees) {
  if (!polineUi.poline) return
  polineUi.poline.shiftHue(degrees)
  polineRedrawAndApply()
}

function polineSetSpace(space) {
  if (!POLINE_SPACES.includes(space) || space === polineUi.space) return
  polineUi.space = space
  polineRefresh(true)
}

// A new model in place of the current one, shown and applied live
function polineReplaceModel(model) {
  const m = polineCleanModel(model)
  polineUi.space = m.sp
  polineSetPalette(polineNewPalette(m))
  polineRefresh(true)
}

function polineRandomModel() {
  const h = Math.random() * 360
  return {
    a: [
      [h, Math.random(), 0.75 + 0.2 * Math.random()],
      [(h + 60 + 180 * Math.random()) % 360, Math.random(), 0.3 + 0.2 * Math.random()],
    ],
    sp: polineUi.space,
  }
}

// ---- schemes ------------------------------------------------------------------------

function polineSelectedScheme() {
  const id = $('polineSchemeSelect').value
  return polineStore.schemes.find((s) => s.id === id) || null
}

// The list with, selected: `pickId`, else the previous selection while it
// exists, else the scheme whose theme the map shows.
function polineFillSchemes(pickId) {
  const sel = $('polineSchemeSelect')
  const previous = sel.value
  const has = (id) => !!id && polineStore.schemes.some((s) => s.id === id)
  const active = mindMap ? polineSchemeOf(mindMap.getTheme()) : null
  const choice = has(pickId) ? pickId : has(previous) ? previous : active ? active.id : ''
  const first = document.createElement('option')
  first.value = ''
  first.textContent = polineStore.schemes.length ? '选择已存方案…' : '暂无已存方案'
  const options = [first]
  for (const s of polineStore.schemes) {
    const o = document.createElement('option')
    o.value = s.id
    o.textContent = s.name
    options.push(o)
  }
  sel.replaceChildren(...options)
  sel.value = choice
  polineUpdateSchemeButtons()
}

function polineUpdateSchemeButtons() {
  const none = !polineSelectedScheme()
  $('polineSchemeLoad').disabled = none
  $('polineSchemeDelete').disabled = none
}

function polineSaveScheme() {
  const field = $('polineSchemeName')
  const name = polineSchemeName(field.value)
  const model = polineCopy(polineStore.model)
  let scheme = polineStore.schemes.find((s) => s.name === name)
  if (scheme) {
    scheme.model = model
    polineCache.clear()
  } else {
    // the start-up reads no more than these
    if (polineStore.schemes.length >= POLINE_SCHEMES_MAX) {
      showToast(`最多保存 ${POLINE_SCHEMES_MAX} 个配色方案`)
      return
    }
    scheme = { id: polineNewSchemeId(Math.floor(Math.random() * 1296).toString(36)), name, model }
    polineStore.schemes.push(scheme)
  }
  const value = POLINE_SCHEME_PREFIX + scheme.id
  polineRegisterTheme(value)
  applyThemeChoice(value)
  field.value = name
  polineFillSchemes(scheme.id)
  polineUpdateControls()
  polinePersist()
  showToast(`已保存配色方案「${name}」`)
}

function polineLoadScheme() {
  const scheme = polineSelectedScheme()
  if (!scheme) return
  polineReplaceModel(scheme.model)
  applyThemeChoice(POLINE_SCHEME_PREFIX + scheme.id)
  $('polineSchemeName').value = scheme.name
  polineFillSchemes(scheme.id)
  polineUpdateControls()
  showToast(`已载入「${scheme.name}」`)
}

function polineDeleteScheme() {
  const scheme = polineSelectedScheme()
  if (!scheme) return
  if (!window.confirm(`删除配色方案「${scheme.name}」？此操作不可撤销。`)) return
  if (mindMap && mindMap.getTheme() === POLINE_SCHEME_PREFIX + scheme.id) applyThemeChoice(fallbackTheme(currentAppearance()))
  polineStore.schemes = polineStore.schemes.filter((s) => s !== scheme)
  polineCache.clear()
  polineFillSchemes()
  polinePersist()
  showToast(`已删除「${scheme.name}」`)
}

// Back to the theme and custom settings in force before the live preview
function polineRevert() {
  const original = polineUi.original
  if (!original) return
  restoreThemeSnapshot(original)
  polineUi.original = null
  polineUpdateControls()
  polinePersist()
  showToast('已还原到之前的配色')
}

// ---- placement and moving ----------------------------------------------------------

// The stored place or right-aligned under the colour button, kept inside
// the window below the toolbar
function polinePlacePanel() {
  const panel = $('polinePanel')
  const W = window.innerWidth
  const H = window.innerHeight
  const pw = panel.offsetWidth
  let left
  let top
  if (polineStore.panel) {
    left = polineStore.panel.x
    top = polineStore.panel.y
  } else {
    const r = $('btnTheme').getBoundingClientRect()
    left = r.right - pw
    top = r.bottom + 6
  }
  const toolbarBottom = $('toolbar').getBoundingClientRect().bottom
  left = Math.max(8, Math.min(left, W - pw - 8))
  top = Math.max(toolbarBottom + 5, Math.min(top, H - 48))
  panel.style.left = left + 'px'
  panel.style.top = top + 'px'
  panel.style.right = 'auto'
  panel.style.maxHeight = Math.max(220, H - top - 8) + 'px'
}

function polineOnHeadPress(e) {
  if (e.button !== 0 || (e.target instanceof Element && e.target.closest('button, input, select'))) return
  e.preventDefault()
  const r = $('polinePanel').getBoundingClientRect()
  polinePanelDrag = { x: e.clientX, y: e.clientY, left: r.left, top: r.top, moved: false }
}

function polineOnPanelDragMove(e) {
  const d = polinePanelDrag
  if (!d) return
  const dx = e.clientX - d.x
  const dy = e.clientY - d.y
  if (!d.moved && Math.abs(dx) + Math.abs(dy) < POLINE_DRAG_THRESHOLD_PX) return
  d.moved = true
  document.body.classList.add('poline-dragging')
  polineStore.panel = { x: Math.round(d.left + dx), y: Math.round(d.top + dy) }
  polinePlacePanel()
}

function polineEndPanelDrag() {
  const d = polinePanelDrag
  if (!d) return
  polinePanelDrag = null
  document.body.classList.remove('poline-dragging')
  if (!d.moved) return
  const r = $('polinePanel').getBoundingClientRect()
  polineStore.panel = { x: Math.round(r.left), y: Math.round(r.top) }
  polinePersist()
}

;(function wirePolinePanel() {
  const panel = $('polinePanel')
  if (!panel) return
  const clicks = {
    polineClose: closePolinePanel,
    polineAddPoint,
    polineRemovePoint,
    polineHueDown: () => polineShiftHue(-POLINE_HUE_STEP),
    polineHueUp: () => polineShiftHue(POLINE_HUE_STEP),
    polineReset: () => polineReplaceModel(POLINE_DEFAULT_MODEL),
    polineRandom: () => polineReplaceModel(polineRandomModel()),
    polineSchemeSave: polineSaveScheme,
    polineSchemeLoad: polineLoadScheme,
    polineSchemeDelete: polineDeleteScheme,
    polineRevert,
  }
  for (const [id, fn] of Object.entries(clicks)) $(id).addEventListener('click', () => fn())
  $('polineSpaces').addEventListener('click', (e) => {
    const b = e.target instanceof Element && e.target.closest('[data-space]')
    if (b) polineSetSpace(b.dataset.space)
  })
  $('polineSwatches').addEventListener('click', (e) => {
    const b = e.target instanceof Element && e.target.closest('.poline-swatch')
    if (b) polineCopySwatch(b.dataset.hex)
  })
  $('polineSchemeSelect').addEventListener('change', polineUpdateSchemeButtons)
  // The name field keeps its keys; Enter saves, Escape closes.
  $('polineSchemeName').addEventListener('keydown', (e) => {
    e.stopPropagation()
    if (e.isComposing || e.keyCode === 229) return
    if (e.key === 'Enter') {
      e.preventDefault()
      polineSaveScheme()
    } else if (e.key === 'Escape') {
      e.preventDefault()
      closePolinePanel()
    }
  })

  const head = $('polineHead')
  head.addEventListener('mousedown', polineOnHeadPress)
  head.addEventListener('dblclick', (e) => {
    if (e.target instanceof Element && e.target.closest('button, input, select')) return
    polineStore.panel = null
    polinePlacePanel()
    polinePersist()
  })
  window.addEventListener('mousemove', polineOnPanelDragMove)
  window.addEventListener('mouseup', polineEndPanelDrag)
  window.addEventListener('blur', polineEndPanelDrag)
  window.addEventListener('resize', () => {
    if (polinePanelOpen()) polinePlacePanel()
  })
})()
