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
