// The served assets as build.mjs writes them, and its check of the module list.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync, spawnSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { moduleListOf, moduleListProblems } from '../../build.mjs'

const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..')
const out = fs.mkdtempSync(path.join(os.tmpdir(), 'orbimind-ui-'))
process.on('exit', () => fs.rmSync(out, { recursive: true, force: true }))

const runBuild = () =>
  execFileSync(process.execPath, [path.join(ui, 'build.mjs'), '--out', out], { encoding: 'utf8' })
const read = (rel) => fs.readFileSync(path.join(out, rel))
const listFiles = (dir, rel = '') =>
  fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? listFiles(path.join(dir, e.name), `${rel}${e.name}/`) : [`${rel}${e.name}`])

runBuild()

test('engine bundle: full build less the minimap, one trailing default export', () => {
  const js = read('lib/simple-mind-map.js').toString('utf8')
  assert.match(js, /export\{[\w$]+ as default\};\s*$/)
  assert.equal(js.match(/export\s*\{/g).length, 1)
  assert.doesNotMatch(js, /^\s*import[\s{*"']/m, 'a self-contained module imports nothing')
  assert.doesNotMatch(js, /instanceName\s*=\s*"miniMap"/)
  assert.match(js, /instanceName\s*=\s*"associativeLine"/)
  assert.match(read('lib/simple-mind-map.css').toString(), /\.ql-editor\s*\{/)

  // The entry must track the package's own full build, minus the minimap.
  const full = fs.readFileSync(path.join(ui, 'node_modules/simple-mind-map/full.js'), 'utf8')
  const entry = fs.readFileSync(path.join(ui, 'engine-entry.mjs'), 'utf8')
  const plugins = (s) => [...s.matchAll(/usePlugin\((\w+)\)/g)].map((m) => m[1])
  const statics = (s) => s.match(/^MindMap\.\w+ = .*$/gm)
  assert.deepEqual(plugins(entry), plugins(full).filter((p) => p !== 'MiniMap'))
  assert.equal(plugins(entry).length, 20)
  assert.deepEqual(statics(entry), statics(full))
})

test('theme list: 56 themes from the package, grouped by backdrop brightness', async () => {
  // As a data: URL it loads as a module wherever the build tree is.
  const src = read('lib/themes.js').toString('base64')
  const { pluginThemeList: list } = await import(`data:text/javascript;base64,${src}`)
  assert.equal(list.length, 56)
  for (const e of list) assert.deepEqual(Object.keys(e).sort(), ['config', 'dark', 'name', 'value'], e.value)
  assert.equal(new Set(list.map((e) => e.value)).size, 56)
  const dark = list.filter((e) => e.dark).map((e) => e.value)
  assert.deepEqual(dark, ['classic', 'blackHumour', 'lateNightOffice', 'blackGold', 'orangeJuice', 'neonLamp',
    'darkNightLceBlade', 'dark', 'dark2', 'dark3', 'dark4', 'dark5', 'dark6', 'dark7', 'oreo'])
  assert.equal(list.length - dark.length, 41)
  const byValue = Object.fromEntries(list.map((e) => [e.value, e]))
  assert.equal(byValue.brainImpairedPink.name, '玫瑰粉')
  assert.equal(byValue.skyGreen.name, '天清绿')
  assert.equal(byValue.oreo.config.root.fillColor, 'rgb(22, 22, 22)')
})

test('copied assets are byte-identical', () => {
  assert.ok(read('lib/poline-picker-0.13.1.min.js').equals(
    fs.readFileSync(path.join(ui, 'node_modules/poline/dist/picker.min.js'))))
  assert.ok(read('icon.png').equals(fs.readFileSync(path.join(ui, 'icon.png'))))
})

test('rebuilds touch only what changed and drop what is no longer built', () => {
  const mtimes = () => Object.fromEntries(listFiles(out).map((f) => [f, fs.statSync(path.join(out, f)).mtimeMs]))
  const before = mtimes()
  assert.match(runBuild(), / 0 written, 0 removed/)
  assert.deepEqual(mtimes(), before)

  fs.writeFileSync(path.join(out, 'lib/themes.js'), 'damaged')
  fs.writeFileSync(path.join(out, 'lib/old-engine.js'), 'stale')
  fs.mkdirSync(path.join(out, 'gone/deeper'), { recursive: true })
  fs.writeFileSync(path.join(out, 'gone/deeper/x.css'), 'stale')
  assert.match(runBuild(), / 1 written, 2 removed/)
  assert.deepEqual(listFiles(out).sort(), Object.keys(before).sort())
  assert.match(read('lib/themes.js').toString(), /export const pluginThemeList/)
})

test('the module list is boot.js\'s, and the files in ui/app must match it', () => {
  const listed = moduleListOf(fs.readFileSync(path.join(ui, 'app/boot.js'), 'utf8'))
  assert.ok(listed.length > 1)
  assert.deepEqual(listFiles(path.join(out, 'app')).sort(), ['boot.js', ...listed].sort())

  assert.deepEqual(moduleListOf("x\nconst PARTS = [\n  'a.js', 'b.js',\n  'c.js',\n]\n"), ['a.js', 'b.js', 'c.js'])
  for (const text of ["const PARTS = ['a.js', // 'b.js'\n]", "const PARTS = ['a.js', B]", "const parts = ['a.js']"]) {
    assert.throws(() => moduleListOf(text), /^Error: boot\.js: /, text)
  }

  const cases = [
    [['a.js', 'b.js'], ['b.js', 'boot.js', 'a.js'], []],
    [['a.js', 'b.js'], ['a.js', 'boot.js'], ['boot.js lists b.js, which ui/app does not have']],
    [['a.js'], ['a.js', 'c.js', 'boot.js'], ["ui/app/c.js is not in boot.js's list"]],
    [['a.js', 'a.js'], ['a.js', 'boot.js'], ['boot.js lists a.js twice']],
    [[], ['a.js'], ["ui/app/a.js is not in boot.js's list", 'ui/app/boot.js is missing']],
  ]
  for (const [list, files, want] of cases) assert.deepEqual(moduleListProblems(list, files), want, files.join(' '))
  assert.deepEqual(moduleListProblems(['a.js'], ['a.js', 'boot.js'], ['a']), [])
  assert.deepEqual(moduleListProblems(['a.js'], ['a.js', 'boot.js'], ['a', 'b']), ['ui/app/b/ belongs to no listed module'])
})

test('a module is served with the parts in its folder joined after its own text', () => {
  const own = fs.readFileSync(path.join(ui, 'app/04-map-file.js'))
  const part = fs.readFileSync(path.join(ui, 'app/04-map-file/roundtrip.js'))
  assert.ok(read('app/04-map-file.js').equals(Buffer.concat([own, Buffer.from('\n'), part])))
  assert.ok(!listFiles(out).some((f) => f.startsWith('app/04-map-file/')), 'parts are not served on their own')
})

test('a module missing from the list fails the build before it writes anything', () => {
  // The build's sources beside a copy of its app folder holding one stray module
  const src = fs.mkdtempSync(path.join(os.tmpdir(), 'orbimind-ui-src-'))
  const dest = path.join(src, 'dist')
  try {
    for (const name of fs.readdirSync(ui)) {
      if (name === 'app' || name === 'tests') continue
      fs.symlinkSync(path.join(ui, name), path.join(src, name))
    }
    fs.rmSync(path.join(src, 'build.mjs'))
    fs.copyFileSync(path.join(ui, 'build.mjs'), path.join(src, 'build.mjs'))
    fs.cpSync(path.join(ui, 'app'), path.join(src, 'app'), { recursive: true })
    fs.writeFileSync(path.join(src, 'app/24-stray.js'), "'use strict'\n")
    const run = spawnSync(process.execPath, [path.join(src, 'build.mjs'), '--out', dest], { encoding: 'utf8' })
    assert.equal(run.status, 1)
    assert.equal(run.stderr, "[ui] build failed: ui/app/24-stray.js is not in boot.js's list\n")
    assert.ok(!fs.existsSync(dest), 'nothing written')
  } finally {
    fs.rmSync(src, { recursive: true, force: true })
  }
})
