// A 10,000-node map through the whole document flow in the editor page: the
// file opened by path (host read, parse, first complete render) and saved
// again (serialisation, host write), in Chromium against the real host.
// Usage: node bench/document-flow.mjs [path/to/orbimind]   (prints, never fails)
// NODES (default 10000) and ROUNDS (default 3) change the run.
import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { generateDoc } from './big-map-open.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
process.env.ORBIMIND_EXE = path.resolve(process.argv[2] || path.join(here, '../build/release/host/orbimind'))
const { startHost, launchBrowser, openPage, closePage } = await import(path.join(here, '../ui/tests/e2e/harness.mjs'))

const nodes = Number(process.env.NODES || 10000)
const rounds = Number(process.env.ROUNDS || 3)

// Runs in the page: open by path to the first render end, then save.
async function openAndSave(file) {
  const renderEnd = () =>
    new Promise((resolve) => {
      const done = () => {
        mindMap.off('node_tree_render_end', done)
        resolve(performance.now())
      }
      mindMap.on('node_tree_render_end', done)
    })
  const t0 = performance.now()
  const rendered = renderEnd()
  if (!(await openPath(file))) throw new Error('open failed: ' + $('toast').textContent)
  const opened = performance.now()
  const drawn = await rendered
  await waitRenderIdle()
  const t1 = performance.now()
  if (!(await doSave())) throw new Error('save failed: ' + $('toast').textContent)
  return { load: opened - t0, render: drawn - t0, save: performance.now() - t1 }
}

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const ms = (x) => x.toFixed(0).padStart(7) + ' ms'

const host = await startHost()
const browser = await launchBrowser()
try {
  const doc = generateDoc(nodes)
  const file = path.join(host.home, 'big.smm')
  fs.writeFileSync(file, JSON.stringify(doc, null, 2))
  const bytes = fs.statSync(file).size
  const runs = []
  for (let round = 0; round < rounds; round++) {
    const page = await openPage(browser, host.origin)
    try {
      await page.evaluate(() => new Promise((r) => setTimeout(r, 500)))
      runs.push(await page.evaluate(openAndSave, file))
    } finally {
      await closePage(page)
    }
  }
  console.log(`Document flow, ${nodes} nodes, ${(bytes / 1024 / 1024).toFixed(1)} MB .smm, median of ${rounds}`)
  console.log(`  open by path (read + parse + load)   ${ms(median(runs.map((r) => r.load)))}`)
  console.log(`  open to first complete render        ${ms(median(runs.map((r) => r.render)))}`)
  console.log(`  save (serialise + write)             ${ms(median(runs.map((r) => r.save)))}`)
} finally {
  await browser.close()
  await host.stop()
}
