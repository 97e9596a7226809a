// The sidebar's pure rules in node: path rules of the file tab, and the
// local days of the history (a day is not always 86,400 s long).
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { loadModules } from './page-context.mjs'

const { run } = loadModules(['15-sidebar-files.js', '16-sidebar-lib.js'])

test('path rules: base name, parent, folder; both separators', () => {
  const cases = [
    // [fn, input, expected]
    ['sbBaseName', '/home/u/a.smm', 'a.smm'],
    ['sbBaseName', '/home/u/docs/', 'docs'],
    ['sbBaseName', 'C:\\maps\\plan.md', 'plan.md'],
    ['sbBaseName', '/', '/'],
    ['sbBaseName', 'plain', 'plain'],
    ['sbParentOf', '/home/u', '/home'],
    ['sbParentOf', '/home', '/'],
    ['sbParentOf', '/home/', '/'],
    ['sbParentOf', '/', null],
    ['sbParentOf', 'C:\\maps', 'C:\\'],
    ['sbParentOf', 'C:\\', null],
    ['sbParentOf', 'relative', null],
    ['sbDirOf', '/home/u/a.smm', '/home/u'],
    ['sbDirOf', '/a.smm', '/'],
    ['sbDirOf', 'a.smm', ''],
  ]
  for (const [fn, input, want] of cases) {
    assert.equal(run(`${fn}(${JSON.stringify(input)})`), want, `${fn}(${input})`)
  }
})

test('paths compare as the host says: exactly here, ASCII folded where names fold', () => {
  assert.equal(run(`sbSamePath('/m/a.smm', '/m/a.smm')`), true)
  assert.equal(run(`sbSamePath('/m/a.smm', '/m/A.smm')`), false)
  assert.equal(run(`sbSamePath(null, null)`), false)
  run(`sbNoteHostPaths({ paths_ignore_case: true })`)
  assert.equal(run(`sbSamePath('/m/a.smm', '/M/A.SMM')`), true)
  assert.equal(run(`sbSamePath('/m/ä.smm', '/m/Ä.smm')`), false)
  // a reply without the fact changes nothing
  run(`sbNoteHostPaths({})`)
  assert.equal(run(`sbSamePath('/m/a.smm', '/M/A.SMM')`), true)
  run(`sbNoteHostPaths({ paths_ignore_case: false })`)
  assert.equal(run(`sbSamePath('/m/a.smm', '/M/A.SMM')`), false)
})

// Each zone's days, including the daylight-saving ones: [zone, day, hours].
const DAYS = [
  ['Europe/Berlin', '2026-03-29', 23],
  ['Europe/Berlin', '2026-10-25', 25],
  ['Europe/Berlin', '2026-03-07', 24],
  ['Asia/Shanghai', '2026-03-29', 24],
  ['America/Sao_Paulo', '2018-11-04', 23], // midnight itself was skipped
  ['UTC', '2026-12-31', 24],
]

test('a day runs from its local midnight to the next day\'s, whatever its length', () => {
  const saved = process.env.TZ
  try {
    for (const [zone, day, hours] of DAYS) {
      process.env.TZ = zone
      const { from, to } = run(`sbDayRange(${JSON.stringify(day)})`)
      assert.ok(Number.isInteger(from) && Number.isInteger(to), `${zone} ${day}: whole seconds`)
      assert.equal(to - from, hours * 3600, `${zone} ${day}`)
      // the bounds belong to this day and the next one
      assert.equal(run(`sbDayKey(${from})`), day, `${zone} ${day}: from`)
      assert.equal(run(`sbDayKey(${to - 1})`), day, `${zone} ${day}: last second`)
      assert.notEqual(run(`sbDayKey(${to})`), day, `${zone} ${day}: to`)
    }
  } finally {
    if (saved === undefined) delete process.env.TZ
    else process.env.TZ = saved
  }
})

test('day headings: today, yesterday across a short day, else month and day', () => {
  const saved = process.env.TZ
  try {
    process.env.TZ = 'Europe/Berlin'
    // 30 March 2026, 00:30 local; 29 March had 23 hours
    const now = new Date(2026, 2, 30, 0, 30)
    const at = (y, m, d, h, min) => new Date(y, m - 1, d, h, min).getTime() / 1000
    const cases = [
      [at(2026, 3, 30, 0, 1), '今天'],
      [at(2026, 3, 29, 23, 59), '昨天'],
      [at(2026, 3, 29, 0, 0), '昨天'],
      [at(2026, 3, 28, 23, 59), '3月28日'],
      [at(2026, 3, 7, 12, 0), '3月7日'],
      [at(2025, 12, 31, 12, 0), '12月31日'],
    ]
    for (const [ts, want] of cases) {
      assert.equal(run(`sbDayHeading(${ts}, new Date(${now.getTime()}))`), want, new Date(ts * 1000).toString())
    }
  } finally {
    if (saved === undefined) delete process.env.TZ
    else process.env.TZ = saved
  }
})
