// Markdown round trip of a generated 5 MB file: parseMarkdown then
// buildMarkdownSource of the unedited tree, against commonmark.js parsing the
// same text, in one node process. The page's map module runs as the page runs
// it (a classic script in a shared context).
// Usage: (cd bench/markdown && npm ci) && node bench/markdown/roundtrip.mjs
// Prints figures; never fails on speed.
import { createRequire } from 'node:module'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { loadModules } from '../../ui/tests/unit/page-context.mjs'
import { mulberry32 } from '../../ui/tests/seeded-random.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
const commonmark = createRequire(path.join(here, 'package.json'))('commonmark')
const targetBytes = Number(process.env.MD_BYTES || 5 * 1024 * 1024)
const rounds = Number(process.env.ROUNDS || 7)

// Decoding escaped node text needs only this much of a textarea.
function decodeRefs(s) {
  const named = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" }
  return s.replace(/&(#x[0-9a-f]+|#[0-9]+|[a-z]+);/gi, (m, ref) => {
    if (ref[0] !== '#') return named[ref.toLowerCase()] ?? m
    return String.fromCodePoint(ref[1] === 'x' || ref[1] === 'X' ? parseInt(ref.slice(2), 16) : parseInt(ref.slice(1), 10))
  })
}
const textarea = () => {
  let value = ''
  return {
    set innerHTML(v) {
      value = decodeRefs(String(v))
    },
    get value() {
      return value
    },
  }
}
const { run } = loadModules(['02-theme.js', '04-map-file.js', '05-export-save.js'], {
  document: {
    body: { classList: { toggle() {} }, style: { setProperty() {} } },
    implementation: { createHTMLDocument: () => ({ createElement: textarea }) },
  },
})
const parseMarkdown = run('parseMarkdown')
const buildMarkdownSource = run('buildMarkdownSource')

// A notes file as people write them: headings of every level with prose,
// lists, quotes, tables, fenced code (with "#" lines inside), links,
// emphasis, Chinese and English text.
function generate(bytes, rand) {
  const pick = (xs) => xs[Math.floor(rand() * xs.length)]
  const words = ['map', 'node', 'idea', 'plan', 'review', 'draft', '项目', '计划', '思维导图', '会议纪要', '需求', '设计', 'release', 'notes']
  const phrase = (n) => Array.from({ length: n }, () => pick(words)).join(' ')
  const inline = () => pick([phrase(3), `**${phrase(2)}**`, `*${phrase(2)}*`, `\`${pick(words)}\``, `[${phrase(2)}](https://example.org/${pick(words)})`])
  const para = () => Array.from({ length: 2 + Math.floor(rand() * 6) }, inline).join(' ') + '.'
  const out = []
  let size = 0
  let level = 1
  while (size < bytes) {
    level = Math.max(1, Math.min(6, level + pick([-2, -1, 0, 1, 1])))
    const block = [`${'#'.repeat(level)} ${phrase(1 + Math.floor(rand() * 5))}${rand() < 0.05 ? ' ##' : ''}`, '']
    const kinds = 1 + Math.floor(rand() * 4)
    for (let k = 0; k < kinds; k++) {
      const r = rand()
      if (r < 0.45) block.push(para(), '')
      else if (r < 0.65) {
        for (let i = 0; i < 3; i++) block.push(`${'  '.repeat(Math.floor(rand() * 2))}- ${para()}`)
        block.push('')
      } else if (r < 0.75) block.push(`> ${para()}`, '')
      else if (r < 0.85) block.push('| a | b |', '|---|---|', `| ${pick(words)} | ${pick(words)} |`, '')
      else block.push('```sh', `# ${phrase(2)}`, `echo ${pick(words)}`, '```', '')
    }
    const text = block.join('\n') + '\n'
    out.push(text)
    size += Buffer.byteLength(text)
  }
  return out.join('')
}

const pct = (xs, p) => xs.slice().sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(p * xs.length))]
function time(fn) {
  const t = []
  let result
  for (let i = 0; i < rounds; i++) {
    const s = performance.now()
    result = fn()
    t.push(performance.now() - s)
  }
  return { median: pct(t, 0.5), min: Math.min(...t), result }
}

const source = generate(targetBytes, mulberry32(20261231))
const mb = Buffer.byteLength(source) / 1024 / 1024
const parsed = time(() => parseMarkdown(source, 'notes.md'))
const { root: tree, mdDoc } = parsed.result
const rebuilt = time(() => buildMarkdownSource(tree, mdDoc))
const reader = new commonmark.Parser()
const cm = time(() => reader.parse(source))

let nodes = 0
const stack = [tree]
while (stack.length) {
  const n = stack.pop()
  nodes++
  stack.push(...n.children)
}
const ours = parsed.median + rebuilt.median
console.log(`Markdown round trip, ${mb.toFixed(2)} MB, ${nodes} nodes, median of ${rounds}`)
console.log(`  parseMarkdown           ${parsed.median.toFixed(1)} ms (min ${parsed.min.toFixed(1)})`)
console.log(`  buildMarkdownSource     ${rebuilt.median.toFixed(1)} ms (min ${rebuilt.min.toFixed(1)})`)
console.log(`  round trip              ${ours.toFixed(1)} ms, ${(mb / (ours / 1000)).toFixed(1)} MB/s`)
console.log(`  commonmark.js parse     ${cm.median.toFixed(1)} ms (min ${cm.min.toFixed(1)})`)
console.log(`  ratio round trip / commonmark parse: ${(ours / cm.median).toFixed(2)} (target ≤ 0.5)`)
console.log(`  unedited write-back identical: ${rebuilt.result === source}`)
