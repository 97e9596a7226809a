// The custom palette on a generated 10,000-node map (big-map-open.mjs's
// generator) in the editor page in Chromium; palette-webkit.mjs runs the
// same measures in WebKitGTK. Each figure is milliseconds from the action to
// the render end that shows it:
// - a text edit of a first-level node (the yardstick of a live update);
// - a live palette update (a hue step of the wheel) and the renders it took;
// - a fast drag: 40 changes of the wheel 4 ms apart, the renders they took
//   and the time from the last change to its render; whether a node drawn
//   only after the drag (scrolled into view) carries the new colours;
// - an appearance switch with the live theme (light ↔ dark);
// - loading a saved scheme;
// - an opacity-slider step (input event → the next frame, all shapes set).
// Usage: node bench/palette.mjs [path/to/orbimind]   (prints, never fails)
// Environment: ROUNDS=3  LIMIT_S=60
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { generateDoc } from './big-map-open.mjs'
import { fmt, median, withLimit } from './paste-copy.mjs'
import { launchBrowser, startHost } from '../ui/tests/e2e/harness.mjs'

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..')
export const rounds = Number(process.env.ROUNDS || 3)
export const limitMs = Number(process.env.LIMIT_S || 60) * 1000
export const MAP_NODES = 10000
export const paletteInputs = () => ({ doc: generateDoc(MAP_NODES) })

// Installed in the editor page once window.__paletteInputs holds
// paletteInputs(); every measure resolves with milliseconds (or an object).
export function installPaletteMeasures() {
  const mm = window.mindMap
  let renders = 0
  mm.on('node_tree_render_start', () => renders++)
  // the render end after which nothing more is pending
  const quiet = () =>
    new Promise((resolve) => {
      const done = () => {
        if (mm.renderer.isRendering || mm.renderer.hasWaitRendering) return
        mm.off('node_tree_render_end', done)
        resolve(performance.now())
      }
      mm.on('node_tree_render_end', done)
    })
  const idle = () => new Promise((r) => setTimeout(r, 300))
  const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())))
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
  const measure = async (act) => {
    await idle()
    const end = quiet()
    const before = renders
    const t0 = performance.now()
    act()
    const t1 = await end
    return { ms: t1 - t0, renders: renders - before }
  }
  const picker = () => $('polinePicker')
  window.__paletteBench = {
    load: async () => {
      await idle()
      const end = quiet()
      const t0 = performance.now()
      state.pendingEcho = true
      loadSmmText(JSON.stringify(window.__paletteInputs.doc))
      return (await end) - t0
    },
    open: async () => {
      openPolinePanel()
      await measure(() => polineShiftHue(4))
      return 0
    },
    textEdit: async () => {
      const node = mm.renderer.root.children[0]
      return (await measure(() => node.setText('palette ' + renders))).ms
    },
    live: () => measure(() => polineShiftHue(4)),
    // changes as a pointer sends them, faster than frames
    drag: async () => {
      await idle()
      const p = polineUi.poline
      const before = renders
      const end0 = performance.now()
      let lastChange = 0
      for (let i = 0; i < 40; i++) {
        const a = p.anchorPoints[0]
        const t = (i + 1) / 40
        p.updateAnchorPoint({ point: a, xyz: [0.3 + 0.2 * t, 0.35 + 0.1 * t, a.z] })
        picker().dispatchPolineChange()
        lastChange = performance.now()
        await sleep(4)
      }
      const end = quiet()
      const t1 = await end
      // a node far from the view, drawn only once scrolled to: its fill is
      // the one the theme gives it now
      const far = Object.values(mm.renderer.nodeCache).find((n) => !n.isRoot && n.layerIndex >= 2 && !(n.group && n.group.node.isConnected))
      let laterDrawn = false
      if (far) {
        const drawn = new Promise((r) => {
          const d = () => {
            mm.off('node_tree_render_end', d)
            r()
          }
          mm.on('node_tree_render_end', d)
        })
        mm.renderer.moveNodeToCenter(far)
        await Promise.race([drawn, sleep(5000)])
        await frame()
        const shape = far.group && far.group.node.isConnected && far.group.node.querySelector('.smm-node-shape')
        laterDrawn = !!shape && shape.getAttribute('fill') === far.style.merge('fillColor')
        mm.view.reset()
        await sleep(300)
      }
      return { renders: renders - before, ms: t1 - end0, lag: t1 - lastChange, laterDrawn }
    },
    appearance: (mode) => measure(() => applyAppearance(mode, false)),
    scheme: async () => {
      if (!polineStore.schemes.length) {
        $('polineSchemeName').value = 'bench'
        polineSaveScheme()
        await quiet()
      }
      polineShiftHue(4)
      await quiet()
      $('polineSchemeSelect').value = polineStore.schemes[0].id
      return measure(() => polineLoadScheme())
    },
    opacity: async (value) => {
      await idle()
      const slider = $('prefNodeFillOpacity')
      const t0 = performance.now()
      slider.value = String(value)
      slider.dispatchEvent(new Event('input', { bubbles: true }))
      const t1 = performance.now()
      const t2 = await frame()
      const shapes = mm.svg.node.getElementsByClassName('smm-node-shape')
      const ok = [...shapes].every((s) => s.style.fillOpacity === String(value / 100))
      if (!ok) throw new Error('a shape kept its opacity')
      return { script: t1 - t0, frame: t2 - t0, shapes: shapes.length }
    },
  }
}

// One fresh page: the map, then each measure a few times.
export async function runRound(call) {
  const out = {}
  const step = async (key, name, ...args) => {
    const v = await withLimit(call(name, ...args), limitMs)
    if (v == null || v.error) {
      console.log(`        ${key}: ${v ? v.error : 'no end within ' + limitMs / 1000 + ' s'}`)
      throw new Error('stopped')
    }
    ;(out[key] ||= []).push(v)
  }
  try {
    await step('load', 'load')
    await step('open', 'open')
    for (let i = 0; i < 3; i++) {
      await step('textEdit', 'textEdit')
      await step('live', 'live')
    }
    await step('drag', 'drag')
    for (let i = 0; i < 2; i++) {
      await step('toLight', 'appearance', 'light')
      await step('toDark', 'appearance', 'dark')
    }
    for (let i = 0; i < 3; i++) await step('scheme', 'scheme')
    for (const v of [95, 90, 85, 90, 95, 100]) await step('opacity', 'opacity', v)
  } catch (e) {
    if (e.message !== 'stopped') throw e
  }
  return out
}

export function printRounds(title, results) {
  const all = (k, f = (v) => v) => results.flatMap((r) => (r[k] || []).map(f)).filter((v) => v != null)
  const med = (k, f) => median(all(k, f))
  const max = (k, f) => (all(k, f).length ? Math.max(...all(k, f)) : null)
  console.log(title)
  const edit = med('textEdit')
  const live = med('live', (v) => v.ms)
  console.log(`text edit → render: ${fmt(edit)} ms; live palette update → render: ${fmt(live)} ms (${edit && live ? fmt(live / edit, 2) : '—'}×), renders per update: ${fmt(max('live', (v) => v.renders))} at most`)
  console.log(
    `fast drag, 40 changes 4 ms apart: ${fmt(med('drag', (v) => v.renders))} renders, last change → render ${fmt(med('drag', (v) => v.lag))} ms, ` +
      `a node drawn later has the new fill: ${all('drag', (v) => v.laterDrawn).every(Boolean) ? 'yes' : 'no'}`,
  )
  console.log(`appearance switch → render: to light ${fmt(med('toLight', (v) => v.ms))} ms, to dark ${fmt(med('toDark', (v) => v.ms))} ms (renders ${fmt(max('toLight', (v) => v.renders))}/${fmt(max('toDark', (v) => v.renders))})`)
  console.log(`scheme load → render: ${fmt(med('scheme', (v) => v.ms))} ms (renders ${fmt(max('scheme', (v) => v.renders))})`)
  console.log(
    `opacity-slider step: script ${fmt(med('opacity', (v) => v.script), 1)} ms (max ${fmt(max('opacity', (v) => v.script), 1)}), to the next frame ${fmt(med('opacity', (v) => v.frame), 1)} ms (max ${fmt(max('opacity', (v) => v.frame), 1)}); ${fmt(med('opacity', (v) => v.shapes))} shapes drawn`,
  )
  console.log(`(map load ${fmt(med('load'))} ms; medians of ${results.length} round(s))`)
}

async function main() {
  process.env.ORBIMIND_EXE = process.argv[2] || process.env.ORBIMIND_EXE || path.join(root, 'build/release/host/orbimind')
  const host = await startHost({ files: { '.local/share/orbimind/prefs.json': JSON.stringify({ appearance: 'dark', theme: 'orbimindDark' }) } })
  const browser = await launchBrowser()
  try {
    const results = []
    for (let r = 0; r < rounds; r++) {
      const ctx = await browser.newContext({ viewport: { width: 1440, height: 900 } })
      await ctx.addInitScript(() => Object.defineProperty(window, 'ipc', { value: { postMessage() {} } }))
      const page = await ctx.newPage()
      await page.goto(host.origin + '/?platform=linux')
      await page.waitForFunction(() => window.mindMap && typeof loadSmmText === 'function', null, { timeout: 30000 })
      await page.waitForTimeout(800)
      await page.evaluate((inputs) => (window.__paletteInputs = inputs), paletteInputs())
      await page.evaluate(installPaletteMeasures)
      results.push(await runRound((name, ...args) => page.evaluate(([n, a]) => window.__paletteBench[n](...a), [name, args])))
      await ctx.close()
    }
    printRounds('custom palette, Chromium, 10,000-node map', results)
  } finally {
    await browser.close()
    await host.stop()
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) main().catch((e) => console.log('palette: ' + e.message))
