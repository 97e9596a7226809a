// Page boot figures: navigation to "ui-ready" in Chromium against the real
// host (headless), with the module chain and engine import split out.
// Usage: node bench/page-boot.mjs [path/to/orbimind]   (prints, never fails)
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const here = path.dirname(fileURLToPath(import.meta.url))
if (process.argv[2]) process.env.ORBIMIND_EXE = path.resolve(process.argv[2])
const { startHost, launchBrowser, openPage, closePage } = await import(path.join(here, '../ui/tests/e2e/harness.mjs'))

const rounds = Number(process.env.ROUNDS || 12)

// Records when the page reports ready, on the page's own clock.
function timedIpc() {
  window.__readyAt = null
  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({ postMessage: (m) => { if (m === 'ui-ready' && window.__readyAt === null) window.__readyAt = performance.now() } }),
    configurable: false,
    writable: false,
  })
}

const pct = (xs, p) => xs.slice().sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(p * xs.length))]
const fmt = (xs) => `median ${pct(xs, 0.5).toFixed(1)} ms, p90 ${pct(xs, 0.9).toFixed(1)} ms, max ${Math.max(...xs).toFixed(1)} ms`

const host = await startHost()
const browser = await launchBrowser()
try {
  const ready = []
  const chain = []
  const engine = []
  let bytes = 0
  for (let i = 0; i < rounds; i++) {
    const page = await openPage(browser, host.origin, { ipc: false, wait: false, init: timedIpc })
    await page.waitForFunction(() => window.__readyAt !== null, null, { timeout: 20000 })
    const t = await page.evaluate(() => {
      const res = performance.getEntriesByType('resource')
      const end = (suffix) => (res.find((r) => r.name.endsWith(suffix)) || {}).responseEnd || NaN
      return {
        ready: window.__readyAt,
        chain: end('/app/23-init.js') - end('/app/01-core.js'),
        engine: end('/lib/simple-mind-map.js') - end('/app/boot.js'),
        bytes: res.reduce((n, r) => n + (r.transferSize || r.encodedBodySize || 0), 0),
      }
    })
    // The first round warms the browser's code cache; count the others.
    if (i > 0) {
      ready.push(t.ready)
      chain.push(t.chain)
      engine.push(t.engine)
    }
    bytes = t.bytes
    await closePage(page)
  }
  console.log(`page boot to ui-ready (${rounds - 1} rounds, fresh context each): ${fmt(ready)}`)
  console.log(`  engine and themes import after boot.js: ${fmt(engine)}`)
  console.log(`  22 editor modules, one after another: ${fmt(chain)}`)
  console.log(`  resources transferred per load: ${(bytes / 1024).toFixed(0)} KiB`)
} finally {
  await browser.close()
  await host.stop()
}
