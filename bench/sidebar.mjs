// The sidebar on big inputs, in Chromium and in WebKitGTK (the web view the
// program runs): a map of 10,000 nodes, all expanded, in the outline; a
// folder of 10,000 files in the file tab. One page-side function measures
// everything and answers one object of figures (ms unless named otherwise);
// Chromium adds the JS heap after 100 rebuilds (forced collections through
// the debugging protocol), WebKit the web process's resident set.
// Usage: node bench/sidebar.mjs [path/to/orbimind] [path/to/webkit-runner]
// Environment: ROUNDS=3  ENGINES=chromium,webkit
// Prints figures, never fails.
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { ensureDisplay, startRunner, webProcessRssMB } from './webkit-support.mjs'
import { startHost, launchBrowser, openPage, closePage } from '../ui/tests/e2e/harness.mjs'

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..')
const hostExe = process.argv[2] || path.join(root, 'build/release/host/orbimind')
const runnerExe = process.argv[3] || path.join(path.dirname(path.dirname(hostExe)), 'bench/webkit-runner/webkit-runner')
const rounds = Number(process.env.ROUNDS || 3)
const engines = (process.env.ENGINES || 'chromium,webkit').split(',')

// 1 + 99 branches of 100 leaves.
function bigDoc() {
  let k = 0
  const node = (text, children = []) => ({ data: { text }, children })
  const kids = Array.from({ length: 99 }, (_, b) => node('分支 ' + b, Array.from({ length: 100 }, () => node('叶 ' + k++))))
  return { layout: 'logicalStructure', root: node('大图', kids), theme: { template: 'default', config: {} } }
}

// Runs in the page (serialised): `n` full rebuilds of the outline (a change
// of the first row makes every row model again).
async function rebuilds(n) {
  const first = () => mindMap.renderer.root.children[0]
  for (let i = 0; i < n; i++) {
    const ended = new Promise((resolve) => {
      const done = () => { mindMap.off('node_tree_render_end', done); resolve() }
      mindMap.on('node_tree_render_end', done)
    })
    mindMap.execCommand('SET_NODE_TEXT', first(), '<p>改 ' + Math.random() + '</p>', true)
    await ended
    rebuildOutline()
  }
  while (mindMap.renderer.isRendering || sbOutlineTimer) await new Promise((r) => setTimeout(r, 20))
}

// Runs in the page (serialised): the measures, in the order a user meets them.
async function measureSidebar(docText, bigDir) {
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()))
  const painted = async () => { await frame(); await frame() }
  const renderEnd = () => new Promise((resolve) => {
    const done = () => { mindMap.off('node_tree_render_end', done); resolve(performance.now()) }
    mindMap.on('node_tree_render_end', done)
  })
  const until = async (ok, limit = 30000) => {
    const t0 = performance.now()
    while (!ok()) {
      if (performance.now() - t0 > limit) throw new Error('timed out')
      await new Promise((r) => setTimeout(r, 5))
    }
  }
  const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)]
  const time = (fn) => { const t0 = performance.now(); fn(); return performance.now() - t0 }
  const host = document.getElementById('sbOutlineScroll')
  const idle = () => until(() => !mindMap.renderer.isRendering && !sbOutlineTimer && !sbOutlineStale)
  const out = {}

  // the map loads while another tab is shown; then the outline tab
  selectSbTab('history', true)
  const loaded = renderEnd()
  loadSmmText(docText)
  await loaded
  await new Promise((r) => setTimeout(r, 500))
  let t0 = performance.now()
  selectSbTab('outline', true)
  await painted()
  out.tabPainted = performance.now() - t0
  out.rowElements = host.querySelectorAll('.sb-row').length
  out.rowsVisible = Math.ceil(host.clientHeight / SB_ROW_H)

  // an edit: the rebuild after the debounce (the wait left out)
  const first = () => mindMap.renderer.root.children[0]
  let ended = renderEnd()
  mindMap.execCommand('SET_NODE_TEXT', first(), '<p>改名</p>', true)
  await ended
  out.editRebuild = time(() => rebuildOutline())
  await idle()

  // the outline's work at the end of a pan: the tree did not change
  const pans = []
  for (let i = 0; i < 20; i++) {
    ended = renderEnd()
    mindMap.view.translateX(i % 2 ? 200 : -200)
    await ended
    pans.push(time(() => rebuildOutline()))
  }
  out.perPan = median(pans)
  await idle()

  // a canvas selection 5,000 rows away: its row scrolled in and marked
  host.scrollTop = 0
  await painted()
  const far = sbOutlineModel[5000].uid
  t0 = performance.now()
  mindMap.renderer.nodeCache[far].active()
  await until(() => { const el = host.querySelector('.sb-row.cur'); return el && el.dataset.uid === far }, 5000)
  out.selectFar = performance.now() - t0
  await idle()

  // renaming a row: the label, then the render end
  const row = host.querySelector('.sb-row.cur')
  startOutlineEdit(sbNodeByUid(far), row.__sbParts.label)
  const input = host.querySelector('.sb-edit')
  input.value = '新名字'
  ended = renderEnd()
  t0 = performance.now()
  input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }))
  out.renameLabel = performance.now() - t0
  out.renameRender = (await ended) - t0
  await idle()

  // a drop: the render end, then the rebuild that shows the new order
  const leaves = mindMap.renderer.root.children[50].children
  ended = renderEnd()
  t0 = performance.now()
  mindMap.execCommand('SB_MOVE_NODE', leaves[10], leaves[2], 'before')
  out.dropRender = (await ended) - t0
  out.dropRebuild = time(() => rebuildOutline())
  await idle()

  // collapse all and expand all (immediate rebuilds, animated)
  ended = renderEnd()
  t0 = performance.now()
  mindMap.execCommand('SB_SUBTREE_EXPAND', mindMap.renderer.root, false)
  await ended
  await painted()
  out.collapseAll = performance.now() - t0
  await idle()
  ended = renderEnd()
  t0 = performance.now()
  mindMap.execCommand('SB_SUBTREE_EXPAND', mindMap.renderer.root, true)
  await ended
  await painted()
  out.expandAll = performance.now() - t0
  await idle()
  await new Promise((r) => setTimeout(r, 400))

  // scrolling: the work of one frame (rows painted and laid out)
  const frames = []
  host.scrollTop = 0
  for (let i = 0; i < 60; i++) {
    await frame()
    frames.push(time(() => {
      host.scrollTop += 480
      host.dispatchEvent(new Event('scroll'))
      void host.querySelector('.sb-window').getBoundingClientRect().height
    }))
  }
  out.scrollFrameMax = Math.max(...frames)
  out.scrollFrameMedian = median(frames)

  await rebuilds(100)

  // the file tab: a folder of 10,000 files, listed from its parent
  selectSbTab('files', true)
  t0 = performance.now()
  await api('/_files?dir=' + encodeURIComponent(bigDir))
  out.filesRoute = performance.now() - t0
  const parent = bigDir.replace(/\/[^/]+$/, '')
  await sbLoadFiles(parent)
  await painted()
  const list = document.getElementById('sbFilesList')
  const folderRow = [...list.querySelectorAll('.sb-row')].find((el) => el.querySelector('.sb-label').textContent === bigDir.split('/').pop())
  await new Promise((r) => setTimeout(r, 400))
  t0 = performance.now()
  folderRow.click()
  await until(() => sbFiles.dir === bigDir && sbFiles.rows.length > 10000)
  await painted()
  out.folderPainted = performance.now() - t0
  const key = (k) => time(() => {
    list.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }))
    void list.querySelector('.sb-window').getBoundingClientRect().height
  })
  const downs = []
  for (let i = 0; i < 30; i++) { await frame(); downs.push(key('ArrowDown')) }
  out.keyDown = median(downs)
  await frame()
  out.keyEnd = key('End')
  out.fileRowElements = list.querySelectorAll('.sb-row').length
  return out
}

function folderHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'orbimind-bench-sb-'))
  const dir = path.join(home, 'maps', 'big')
  fs.mkdirSync(dir, { recursive: true })
  for (let i = 0; i < 10000; i++) fs.writeFileSync(path.join(dir, `m${String(i).padStart(5, '0')}.smm`), '')
  return { home, dir }
}

async function chromiumRound(host, bigDir, docText) {
  const browser = await launchBrowser()
  try {
    const page = await openPage(browser, host.origin)
    await page.waitForTimeout(1500)
    const cdp = await page.context().newCDPSession(page)
    const heap = async () => {
      await cdp.send('HeapProfiler.collectGarbage')
      return (await cdp.send('Runtime.getHeapUsage')).usedSize / 1048576
    }
    await page.evaluate(`window.rebuilds = ${rebuilds}`)
    const out = await page.evaluate(`(${measureSidebar})(${JSON.stringify(docText)}, ${JSON.stringify(bigDir)})`)
    // flat: the heap after the measures (with their 100 rebuilds), then after 100 more twice
    out.heapMB0 = await heap()
    await page.evaluate('rebuilds(100)')
    out.heapMB100 = await heap()
    await page.evaluate('rebuilds(100)')
    out.heapMB200 = await heap()
    await closePage(page)
    return out
  } finally {
    await browser.close()
  }
}

async function webkitRound(host, bigDir, docText, display) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orbimind-webkit-sb-'))
  const script = `;(async () => {
    window.rebuilds = ${rebuilds}
    const until = (ok) => new Promise((r) => { const poll = () => (ok() ? r() : setTimeout(poll, 20)); poll() })
    await until(() => window.mindMap && typeof sbOutlineList !== 'undefined' && sbOutlineList)
    await new Promise((r) => setTimeout(r, 1500))
    try {
      const out = await (${measureSidebar})(${JSON.stringify(docText)}, ${JSON.stringify(bigDir)})
      window.ipc.postMessage(JSON.stringify({ bench: 'sidebar', out }))
    } catch (e) {
      window.ipc.postMessage(JSON.stringify({ bench: 'sidebar', error: String(e && e.message || e) }))
    }
  })()`
  fs.writeFileSync(path.join(work, 'setup.js'), script)
  const runner = startRunner(runnerExe, display, [host.origin + '/?platform=linux', '--script', path.join(work, 'setup.js')], 240)
  try {
    const line = await runner.next((l) => l.startsWith('{"bench":"sidebar"'), 200000)
    const result = line ? JSON.parse(line) : { error: 'no answer' }
    if (result.error) throw new Error(result.error)
    result.out.rssMB = webProcessRssMB(runner.child.pid)
    return result.out
  } finally {
    runner.stop()
    fs.rmSync(work, { recursive: true, force: true })
  }
}

async function main() {
  process.env.ORBIMIND_EXE = hostExe
  const { home, dir } = folderHome()
  // the host runs in the HOME that holds the big folder
  const host = await startHost({ env: { HOME: home } })
  const docText = JSON.stringify(bigDoc())
  const x = engines.includes('webkit') ? await ensureDisplay() : null
  try {
    for (const engine of engines) {
      if (engine === 'webkit' && !fs.existsSync(runnerExe)) {
        console.log(`webkit: runner not found: ${runnerExe} (build the webkit-runner target)`)
        continue
      }
      const results = []
      for (let r = 0; r < rounds; r++) {
        try {
          results.push(engine === 'chromium' ? await chromiumRound(host, dir, docText) : await webkitRound(host, dir, docText, x.display))
        } catch (e) {
          console.log(`${engine} round ${r + 1}: ${e.message}`)
        }
      }
      if (!results.length) continue
      console.log(`sidebar, ${engine}, ${results.length} round(s), medians (ms unless named)`)
      for (const k of Object.keys(results[0])) {
        const xs = results.map((o) => o[k]).filter((v) => typeof v === 'number').sort((a, b) => a - b)
        if (xs.length) console.log(`  ${k.padEnd(18)} ${xs[Math.floor(xs.length / 2)].toFixed(k.startsWith('row') || k.endsWith('Elements') ? 0 : 2)}`)
      }
    }
  } finally {
    if (x) x.stop()
    await host.stop()
    fs.rmSync(home, { recursive: true, force: true })
  }
}

main().catch((e) => console.log('sidebar bench: ' + e.message))
