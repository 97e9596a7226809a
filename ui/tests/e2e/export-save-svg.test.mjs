// The SVG export outside a browser: node texts are SVG text, so librsvg
// (rsvg-convert, the renderer of desktop image viewers) draws them where the
// page has them; in Chromium the file looks as the engine's HTML text did.
import { test, before } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { loadDoc, sharedEditor } from './harness.mjs'
import { fixtureRoot } from './big-map-fixture.mjs'

const editor = sharedEditor({ settle: 1500, host: { dialogs: [] } })
let host
let page
before(async () => {
  ;({ host, page } = await editor.ready)
  // the pixels of an image, drawn on a canvas: { width, height, px }
  await page.evaluate(() => {
    window.__imagePixels = async (src) => {
      const img = new Image()
      img.src = src
      await img.decode()
      const canvas = document.createElement('canvas')
      canvas.width = img.naturalWidth
      canvas.height = img.naturalHeight
      const ctx = canvas.getContext('2d')
      ctx.drawImage(img, 0, 0)
      return { width: canvas.width, height: canvas.height, px: ctx.getImageData(0, 0, canvas.width, canvas.height).data }
    }
  })
})

const LONG_TEXT = '很长的一段文字 that wraps: ' + 'lorem ipsum dolor sit amet '.repeat(6).trim()
const rich = (html) => ({ text: html, richText: true })
// node data, and the text its tspans must spell (white space collapsed)
const TEXTS = [
  [{ text: '中心主题 Centre' }, '中心主题 Centre'],
  [{ text: 'plain words' }, 'plain words'],
  [rich('<p>两行文字</p><p>second line</p>'), '两行文字second line'],
  [rich('<p><strong>粗体 bold</strong> then <em>斜体 italic</em></p>'), '粗体 bold then 斜体 italic'],
  [rich('<p><span style="color: rgb(220, 20, 60);">红色 crimson</span> and <span style="font-size: 28px;">大字 big</span></p>'), '红色 crimson and 大字 big'],
  [rich('<p><u>under</u> <s>struck</s> <span style="background-color: rgb(255, 230, 0);">高亮</span></p>'), 'under struck 高亮'],
  [rich('<p>a &lt;tag&gt; &amp; &quot;quotes&quot;</p><p><br></p><p>after   an empty line</p>'), 'a <tag> & "quotes"after an empty line'],
  [{ text: LONG_TEXT }, LONG_TEXT],
  [{ text: 'node style', fontSize: 22, fontWeight: 'bold', fontStyle: 'italic', color: '#1e6fd9' }, 'node style'],
]

function textsDoc(template = 'default') {
  const [first, ...rest] = TEXTS.map(([data]) => data)
  const root = { smmVersion: '0.14.0-fix.3', data: { ...first }, children: rest.map((data) => ({ data: { ...data }, children: [] })) }
  root.children[1].data.generalization = [{ text: '概要 summary' }]
  return { layout: 'logicalStructure', root, theme: { template, config: {} } }
}

// Exports through the editor's flow into a file and returns its text
async function exportSvg(name) {
  const target = path.join(host.home, 'svg', name)
  fs.mkdirSync(path.dirname(target), { recursive: true })
  fs.writeFileSync(path.join(host.home, 'dialogs.txt'), target + '\n')
  assert.equal(await page.evaluate(() => doExport('svg')), true)
  return fs.readFileSync(target, 'utf8')
}

// The engine's own export, text as HTML in foreignObject, with the page's
// language (which picks the fallback fonts) as the new export carries it
function engineSvg() {
  return page.evaluate(async () => {
    const url = await mindMap.export('svg', false, 'x')
    const bytes = Uint8Array.from(atob(url.slice(url.indexOf(',') + 1)), (c) => c.charCodeAt(0))
    return new TextDecoder().decode(bytes).replace('<svg ', '<svg lang="zh-CN" ')
  })
}

// Where each foreignObject of an SVG text sits in the image, with the
// colours the text is drawn in and the fill of its node
function textBoxes(svgText) {
  return page.evaluate((text) => {
    const holder = document.createElement('div')
    holder.style.cssText = 'position:fixed;left:-99999px;top:0'
    holder.innerHTML = text
    document.body.appendChild(holder)
    const svg = holder.querySelector('svg')
    const boxes = [...svg.querySelectorAll('foreignObject')].map((fo) => {
      const m = fo.getCTM()
      const x = Number(fo.getAttribute('x')) || 0
      const y = Number(fo.getAttribute('y')) || 0
      const colours = new Set([getComputedStyle(fo).color])
      for (const el of fo.querySelectorAll('[style*="color"]')) colours.add(getComputedStyle(el).color)
      return {
        x: m.e + x * m.a,
        y: m.f + y * m.d,
        width: Number(fo.getAttribute('width')) * m.a,
        height: Number(fo.getAttribute('height')) * m.d,
        text: [...fo.children].filter((e) => e.localName !== 'style').map((e) => e.textContent).join('').replace(/\s+/g, ' ').trim(),
        colours: [...colours].map((c) => c.match(/\d+/g).slice(0, 3).map(Number)),
      }
    })
    holder.remove()
    return boxes
  }, svgText)
}

// Per box: the pixels within it far from its background (the colour most of
// it has), their bounds, centre and count, in the image of `url`
function inkIn(url, boxes) {
  return page.evaluate(
    async ([src, list]) => {
      const image = await window.__imagePixels(src)
      return list.map((b) => {
        const x0 = Math.max(0, Math.floor(b.x) - 3)
        const y0 = Math.max(0, Math.floor(b.y) - 3)
        const w = Math.min(image.width - x0, Math.ceil(b.width) + 6)
        const h = Math.min(image.height - y0, Math.ceil(b.height) + 6)
        const px = new Uint8ClampedArray(w * h * 4)
        for (let y = 0; y < h; y++) px.set(image.px.subarray(((y0 + y) * image.width + x0) * 4, ((y0 + y) * image.width + x0 + w) * 4), y * w * 4)
        const counts = new Map()
        for (let i = 0; i < px.length; i += 4) {
          const key = (px[i] << 16) | (px[i + 1] << 8) | px[i + 2]
          counts.set(key, (counts.get(key) || 0) + 1)
        }
        const bg = [...counts].sort((a, c) => c[1] - a[1])[0][0]
        const [br, bgc, bb] = [bg >> 16, (bg >> 8) & 255, bg & 255]
        let n = 0
        let sx = 0
        let sy = 0
        let minX = Infinity
        let minY = Infinity
        let maxX = -Infinity
        let maxY = -Infinity
        let coloured = 0
        for (let i = 0; i < px.length; i += 4) {
          const d = Math.abs(px[i] - br) + Math.abs(px[i + 1] - bgc) + Math.abs(px[i + 2] - bb)
          if (d < 120) continue
          const x = x0 + ((i / 4) % w)
          const y = y0 + Math.floor(i / 4 / w)
          n++
          sx += x
          sy += y
          minX = Math.min(minX, x)
          minY = Math.min(minY, y)
          maxX = Math.max(maxX, x)
          maxY = Math.max(maxY, y)
          if (b.colours.some(([r, g, bl]) => Math.abs(px[i] - r) + Math.abs(px[i + 1] - g) + Math.abs(px[i + 2] - bl) < 90)) coloured++
        }
        return n ? { n, coloured, cx: sx / n, cy: sy / n, minX, minY, maxX, maxY } : { n: 0, coloured: 0 }
      })
    },
    [url, boxes],
  )
}

const svgUrl = (text) => 'data:image/svg+xml;base64,' + Buffer.from(text).toString('base64')

test('the SVG export writes node texts as SVG text', async () => {
  await loadDoc(page, textsDoc())
  const svg = await exportSvg('文字.svg')
  const shown = await page.evaluate(() => {
    const texts = []
    const walk = (n) => {
      texts.push(n.group.node.querySelector('foreignObject').textContent)
      for (const g of n._generalizationList) texts.push(g.generalizationNode.group.node.querySelector('foreignObject').textContent)
      n.children.forEach(walk)
    }
    walk(mindMap.renderer.root)
    return texts
  })
  const parsed = await page.evaluate((text) => {
    const doc = new DOMParser().parseFromString(text, 'image/svg+xml')
    const styleOf = (span) => Object.fromEntries(['font-weight', 'font-style', 'font-size', 'fill', 'text-decoration'].map((a) => [a, span.getAttribute(a)]))
    return {
      error: doc.querySelector('parsererror') ? doc.querySelector('parsererror').textContent : null,
      foreignObjects: doc.querySelectorAll('foreignObject').length,
      lang: doc.documentElement.getAttribute('xml:lang'),
      title: doc.querySelector('title').textContent,
      texts: [...doc.querySelectorAll('text')]
        .filter((t) => t.querySelector('tspan'))
        .map((t) => ({ text: t.textContent, spans: [...t.querySelectorAll('tspan')].map((s) => ({ text: s.textContent, ...styleOf(s) })) })),
    }
  }, svg)
  assert.equal(parsed.error, null)
  assert.equal(parsed.foreignObjects, 0)
  assert.equal(parsed.lang, 'zh-CN')
  assert.equal(parsed.title, '未命名.svg')
  // one text per node and summary, in drawing order, spelling what it shows
  assert.equal(parsed.texts.length, TEXTS.length + 1)
  const wanted = TEXTS.map(([, text]) => text)
  wanted.splice(2, 0, '概要 summary')
  assert.deepEqual(parsed.texts.map((t) => t.text).sort(), [...wanted].sort())
  assert.equal(shown.length, wanted.length)
  const spans = parsed.texts.flatMap((t) => t.spans)
  const span = (text) => spans.find((s) => s.text.includes(text)) || assert.fail(`no tspan with ${text}`)
  assert.ok(Number(span('粗体')['font-weight']) >= 700, span('粗体')['font-weight'])
  assert.equal(span('斜体')['font-style'], 'italic')
  assert.equal(span('红色').fill, 'rgb(220,20,60)')
  assert.equal(span('大字')['font-size'], '28px')
  assert.equal(span('under')['text-decoration'], 'underline')
  assert.equal(span('struck')['text-decoration'], 'line-through')
  // the wrapped text is one tspan per line, each line on its own baseline
  const wrapped = parsed.texts[TEXTS.length - 1].spans
  assert.ok(wrapped.length >= 2, JSON.stringify(wrapped))
  const lines = parsed.texts.find((t) => t.text.startsWith('两行')).spans
  assert.deepEqual(
    lines.map((s) => s.text),
    ['两行文字', 'second line'],
  )
  const node = parsed.texts.find((t) => t.text === 'node style').spans[0]
  assert.deepEqual([node['font-size'], node['font-weight'], node['font-style'], node.fill], ['22px', '700', 'italic', 'rgb(30,111,217)'])
})

// rsvg-convert's image of an SVG text, as a data URL
function rsvgPng(svgText) {
  const file = path.join(host.home, 'svg', 'rsvg-in.svg')
  fs.writeFileSync(file, svgText)
  return 'data:image/png;base64,' + execFileSync('rsvg-convert', [file]).toString('base64')
}

// A load right after an appearance change can leave nodes drawn twice, so
// the change's own render is waited for
function setAppearance(mode) {
  return page.evaluate(
    (m) =>
      new Promise((resolve) => {
        if (currentAppearance() === m) return resolve()
        const done = () => {
          mindMap.off('node_tree_render_end', done)
          resolve()
        }
        mindMap.on('node_tree_render_end', done)
        applyAppearance(m, false)
      }),
    mode,
  )
}

test('librsvg draws every node text where the page has it', async () => {
  for (const mode of ['light', 'dark']) {
    await setAppearance(mode)
    await loadDoc(page, textsDoc())
    const boxes = await textBoxes(await engineSvg())
    assert.equal(boxes.length, TEXTS.length + 1)
    const ink = await inkIn(rsvgPng(await exportSvg(`rsvg-${mode}.svg`)), boxes)
    boxes.forEach((b, i) => {
      const got = ink[i]
      const label = `${mode} ${b.text}: ${JSON.stringify(got)} in ${JSON.stringify(b)}`
      const area = b.width * b.height
      // words, in the text's colours, starting at the box's left edge and
      // within its height (librsvg's fonts may run wider than the page's)
      assert.ok(got.n >= 0.1 * area, label)
      assert.ok(got.coloured >= 0.02 * area, label)
      assert.ok(got.minX >= b.x - 2 && got.minX <= b.x + 4, label)
      assert.ok(got.minY >= b.y - 2 && got.maxY <= b.y + b.height + 2, label)
    })
  }
  await setAppearance('dark')
})

// Pixels of two images of one size that differ, outside the given boxes
function differingOutside(urlA, urlB, boxes) {
  return page.evaluate(
    async ([a, b, list]) => {
      const [pa, pb] = [await window.__imagePixels(a), await window.__imagePixels(b)]
      if (pa.width !== pb.width || pa.height !== pb.height) return -1
      const inBox = (x, y) => list.some((r) => x >= r.x - 3 && x <= r.x + r.width + 3 && y >= r.y - 3 && y <= r.y + r.height + 3)
      let n = 0
      for (let i = 0; i < pa.px.length; i += 4) {
        const d = Math.abs(pa.px[i] - pb.px[i]) + Math.abs(pa.px[i + 1] - pb.px[i + 1]) + Math.abs(pa.px[i + 2] - pb.px[i + 2])
        if (d > 30 && !inBox((i / 4) % pa.width, Math.floor(i / 4 / pa.width))) n++
      }
      return n
    },
    [urlA, urlB, boxes],
  )
}

test('in Chromium the export looks as the engine drew its text', async () => {
  await loadDoc(page, textsDoc())
  const engine = await engineSvg()
  const boxes = await textBoxes(engine)
  const exported = await exportSvg('chromium.svg')
  const [before, after] = [await inkIn(svgUrl(engine), boxes), await inkIn(svgUrl(exported), boxes)]
  boxes.forEach((b, i) => {
    const [was, now] = [before[i], after[i]]
    const label = `${b.text}: ${JSON.stringify(was)} → ${JSON.stringify(now)}`
    assert.ok(was.n > 0, label)
    // the same words at the same place; decoration lines are drawn a little
    // differently by SVG text
    assert.ok(Math.abs(now.n - was.n) <= 0.15 * was.n, label)
    assert.ok(Math.abs(now.cx - was.cx) <= 4 && Math.abs(now.cy - was.cy) <= 1, label)
    for (const k of ['minX', 'minY', 'maxX', 'maxY']) assert.ok(Math.abs(now[k] - was[k]) <= 2, `${k} ${label}`)
  })
  // and nothing else changed
  assert.equal(await differingOutside(svgUrl(engine), svgUrl(exported), boxes), 0)
})

test('a big map exports every node text, drawn or not', async () => {
  const count = await page.evaluate(() => mindMap.opt.bigMapNodeCount)
  await page.evaluate(() => (mindMap.opt.bigMapNodeCount = 40))
  try {
    await loadDoc(page, { layout: 'logicalStructure', root: { ...fixtureRoot(), smmVersion: '0.14.0-fix.3' }, theme: { template: 'default', config: {} } })
    const state = await page.evaluate(() => {
      const texts = []
      const walk = (n) => {
        texts.push(htmlToPlainText(n.data.text).replace(/\s+/g, ''))
        if (n.data.expand !== false) n.children.forEach(walk)
      }
      walk(mindMap.renderer.renderTree)
      return { texts, big: mindMap.opt.openPerformance, drawn: document.querySelectorAll('#mindMapContainer .smm-node').length }
    })
    assert.equal(state.big, true)
    assert.ok(state.drawn < state.texts.length, `${state.drawn} of ${state.texts.length} drawn`)
    const svg = await exportSvg('大图.svg')
    const got = await page.evaluate((text) => {
      const doc = new DOMParser().parseFromString(text, 'image/svg+xml')
      return {
        foreignObjects: doc.querySelectorAll('foreignObject').length,
        texts: [...doc.querySelectorAll('text')].map((t) => t.textContent.replace(/\s+/g, '')),
      }
    }, svg)
    assert.equal(got.foreignObjects, 0)
    const exported = new Set(got.texts)
    for (const t of state.texts) assert.ok(exported.has(t), t)
  } finally {
    await page.evaluate((n) => (mindMap.opt.bigMapNodeCount = n), count)
  }
})
