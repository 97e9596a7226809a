// Paste, copy and cut on a generated 10,000-node map (big-map-open.mjs's
// generator), in the editor page in Chromium; paste-copy-webkit.mjs runs the
// same measures in WebKitGTK. Indented text of 500, 5,000 and 20,000 lines
// (depth up to 6, Chinese words, some addresses) pasted under a first-level
// node as a clipboard event → the render end with that node selected again;
// undoing the 5,000-line paste; the JS heap over 20 paste-undo rounds;
// copying the root; cutting a branch of about 2,000 nodes and pasting it back.
// Each figure is milliseconds from the action to its end; a measure that does
// not end within its limit prints "—" (and the page's later measures are
// skipped).
// Usage: node bench/paste-copy.mjs [path/to/orbimind]   (prints, never fails)
// Environment: ROUNDS=3  LIMIT_S=60  LINES=500,5000,20000
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { generateDoc } from './big-map-open.mjs'
import { linearCongruential as rng } from '../ui/tests/seeded-random.mjs'
import { launchBrowser, startHost } from '../ui/tests/e2e/harness.mjs'

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..')
export const rounds = Number(process.env.ROUNDS || 3)
export const limitMs = Number(process.env.LIMIT_S || 60) * 1000
export const lineCounts = (process.env.LINES || '500,5000,20000').split(',').map(Number)
export const MAP_NODES = 10000
// the paste of each paste-undo round
const ROUND_LINES = 5000

const WORDS = '计划 目标 任务 会议 笔记 研究 设计 测试 发布 预算 风险 里程碑 评审 总结'.split(' ')

// `count` lines of indented text, depth 0 to 5 (a line is at most one level
// deeper than the one before), every 20th line holding an address.
export function pasteText(count, seed = 3) {
  const rand = rng(seed)
  const lines = []
  let depth = 0
  for (let i = 0; i < count; i++) {
    depth = i === 0 ? 0 : Math.max(0, Math.min(5, depth + (rand() < 0.45 ? 1 : rand() < 0.5 ? 0 : -1 - Math.floor(rand() * 2))))
    let text = WORDS[Math.floor(rand() * WORDS.length)] + ' ' + WORDS[Math.floor(rand() * WORDS.length)] + ' ' + i
    if (i % 20 === 7) text += ' https://example.org/doc/' + i
    lines.push('\t'.repeat(depth) + text)
  }
  return lines.join('\n')
}

// The inputs the page reads by name: the map and the texts by line count.
export function pasteInputs() {
  const texts = {}
  for (const n of new Set([...lineCounts, ROUND_LINES])) texts[n] = pasteText(n)
  return { doc: generateDoc(MAP_NODES), texts }
}

// Installed in the editor page once window.__pasteInputs holds
// pasteInputs(); every measure resolves with milliseconds.
export function installPasteMeasures() {
  const mm = window.mindMap
  const renderEnd = () =>
    new Promise((resolve) => {
      const done = () => {
        mm.off('node_tree_render_end', done)
        resolve(performance.now())
      }
      mm.on('node_tree_render_end', done)
    })
  const toastShown = () =>
    new Promise((resolve) => {
      const watch = new MutationObserver(() => {
        watch.disconnect()
        resolve(performance.now())
      })
      watch.observe(els.toast, { childList: true, characterData: true, subtree: true })
    })
  // past the history's wait, so each action is a step of its own
  const idle = () => new Promise((r) => setTimeout(r, 250))
  const select = (node) => {
    mm.renderer.clearActiveNodeList()
    mm.renderer.addNodeToActiveList(node)
  }
  const pasteEvent = (text) => {
    const dt = new DataTransfer()
    dt.setData('text/plain', text)
    document.body.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }))
  }
  const subtreeSize = (n) => 1 + n.children.reduce((s, c) => s + subtreeSize(c), 0)
  const target = () => mm.renderer.root.children[1]
  let branchParentUid = null
  window.__pasteBench = {
    load: async () => {
      await idle()
      const end = renderEnd()
      const t0 = performance.now()
      state.pendingEcho = true
      loadSmmText(JSON.stringify(window.__pasteInputs.doc))
      return (await end) - t0
    },
    // to the render end that shows the paste, the target selected again
    paste: async (lines) => {
      await idle()
      const node = target()
      select(node)
      const end = renderEnd()
      const t0 = performance.now()
      pasteEvent(window.__pasteInputs.texts[lines])
      const t1 = await end
      const active = mm.renderer.activeNodeList
      if (active.length !== 1 || active[0].getData('uid') !== node.getData('uid')) throw new Error('target not selected')
      return t1 - t0
    },
    undo: async () => {
      await idle()
      const end = renderEnd()
      const t0 = performance.now()
      mm.execCommand('BACK')
      return (await end) - t0
    },
    copyRoot: async () => {
      await idle()
      select(mm.renderer.root)
      const shown = toastShown()
      const t0 = performance.now()
      copyActiveNodesAsIndentedText()
      return (await shown) - t0
    },
    // the branch nearest 2,000 nodes
    cutBranch: async () => {
      await idle()
      let best = null
      let gap = Infinity
      for (const n of Object.values(mm.renderer.nodeCache)) {
        if (n.isRoot || n.isGeneralization) continue
        const g = Math.abs(subtreeSize(n) - 2000)
        if (g < gap) [best, gap] = [n, g]
      }
      branchParentUid = best.parent.getData('uid')
      select(best)
      const end = renderEnd()
      const t0 = performance.now()
      cutActiveNodesAsIndentedText()
      return (await end) - t0
    },
    pasteBack: async () => {
      await idle()
      select(mm.renderer.findNodeByUid(branchParentUid))
      const end = renderEnd()
      const t0 = performance.now()
      pasteEvent(copyStash.text)
      return (await end) - t0
    },
    nodes: () => countNodes(mm.getData()),
  }
}

// A page-side promise raced against a limit: a page stuck in a long script
// cannot resolve its own timer, so the limit runs here.
export function withLimit(promise, ms) {
  let timer
  const limit = new Promise((resolve) => (timer = setTimeout(() => resolve(null), ms)))
  return Promise.race([promise.catch((e) => ({ error: String(e && e.message) })), limit]).finally(() => clearTimeout(timer))
}

async function heapMB(cdp) {
  await cdp.send('HeapProfiler.collectGarbage')
  const { usedSize } = await cdp.send('Runtime.getHeapUsage')
  return usedSize / 2 ** 20
}

// One fresh page: the map, the pastes of each size with their undos, 20
// paste-undo rounds, copying the root, the branch cut and pasted back.
// `call(name, ...args)` runs a measure in the page; `memory()` reads what
// the browser lets us read of its memory (null: nothing).
export async function runRound({ call, memory }) {
  const out = {}
  const step = async (key, name, ...args) => {
    const ms = await withLimit(call(name, ...args), limitMs)
    if (ms == null || ms.error) {
      console.log(`        ${key}: ${ms ? ms.error : 'no end within ' + limitMs / 1000 + ' s'}`)
      throw new Error('stopped')
    }
    out[key] = ms
  }
  try {
    await step('load', 'load')
    for (const n of lineCounts) {
      await step('paste' + n, 'paste', n)
      await step('undo' + n, 'undo')
    }
    out.heapBefore = await memory()
    for (let i = 0; i < 20; i++) {
      await step('round', 'paste', ROUND_LINES)
      await step('round', 'undo')
    }
    out.heapAfter = await memory()
    await step('copyRoot', 'copyRoot')
    await step('cutBranch', 'cutBranch')
    await step('pasteBack', 'pasteBack')
  } catch (e) {
    if (e.message !== 'stopped') throw e
  }
  delete out.round
  return out
}

export const median = (xs) => (xs.length ? xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)] : null)
export const fmt = (v, digits = 0) => (v == null ? '—' : v.toFixed(digits))

export function printRounds(title, results, memoryLabel) {
  const med = (k) => median(results.map((r) => r[k]).filter((v) => v != null))
  console.log(title)
  console.log('lines    paste ms   per 1,000   undo ms')
  for (const n of lineCounts) {
    const p = med('paste' + n)
    console.log(`${String(n).padEnd(8)} ${fmt(p).padStart(8)} ${(p == null ? '—' : fmt((p / n) * 1000, 1)).padStart(11)} ${fmt(med('undo' + n)).padStart(9)}`)
  }
  console.log(`${memoryLabel} before / after 20 paste-undo rounds of 5,000 lines: ${fmt(med('heapBefore'), 1)} / ${fmt(med('heapAfter'), 1)}`)
  console.log(`copy the root: ${fmt(med('copyRoot'))} ms; cut a 2,000-node branch: ${fmt(med('cutBranch'))} ms; paste it back: ${fmt(med('pasteBack'))} ms`)
  console.log(`(map load ${fmt(med('load'))} ms; medians of ${results.length} round(s))`)
}

async function main() {
  process.env.ORBIMIND_EXE = process.argv[2] || process.env.ORBIMIND_EXE || path.join(root, 'build/release/host/orbimind')
  const host = await startHost({ files: { '.local/share/orbimind/prefs.json': JSON.stringify({ appearance: 'light', theme: 'default' }) } })
  const browser = await launchBrowser()
  try {
    const results = []
    for (let r = 0; r < rounds; r++) {
      const ctx = await browser.newContext({ viewport: { width: 1440, height: 900 } })
      await ctx.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: host.origin })
      await ctx.addInitScript(() => Object.defineProperty(window, 'ipc', { value: { postMessage() {} } }))
      const page = await ctx.newPage()
      await page.goto(host.origin + '/?platform=linux')
      await page.waitForFunction(() => window.mindMap && typeof loadSmmText === 'function', null, { timeout: 30000 })
      await page.waitForTimeout(800)
      await page.evaluate((inputs) => (window.__pasteInputs = inputs), pasteInputs())
      await page.evaluate(installPasteMeasures)
      const cdp = await ctx.newCDPSession(page)
      results.push(
        await runRound({
          call: (name, ...args) => page.evaluate(([n, a]) => window.__pasteBench[n](...a), [name, args]),
          memory: () => heapMB(cdp),
        }),
      )
      await ctx.close()
    }
    printRounds('paste and copy, Chromium, 10,000-node map', results, 'JS heap MB')
  } finally {
    await browser.close()
    await host.stop()
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) main().catch((e) => console.log('paste-copy: ' + e.message))
