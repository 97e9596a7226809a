'use strict'
// Custom palette. For now: the OKLab/OKLCH colour functions the theme layer
// uses for the interface palette.
//
// Provides: polineMixOk, polineEnsureContrast, polineContrast, polineOkOf and
// the OKLab conversions behind them.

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

// OKLab [L, a, b] to gamma-encoded sRGB (unclamped: out-of-gamut values show)
function polineOklabToRgb(lab) {
  const l = Math.pow(lab[0] + 0.3963377774 * lab[1] + 0.2158037573 * lab[2], 3)
  const m = Math.pow(lab[0] - 0.1055613458 * lab[1] - 0.0638541728 * lab[2], 3)
  const s = Math.pow(lab[0] - 0.0894841775 * lab[1] - 1.291485548 * lab[2], 3)
  const lin = [
    4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
    -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
    -0.0041960863 * l - 0.7034186147 * m + 1.707614701 * s,
  ]
  return lin.map((c) => (c < 0 ? -polineLinearToSrgb(-c) : polineLinearToSrgb(c)))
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
