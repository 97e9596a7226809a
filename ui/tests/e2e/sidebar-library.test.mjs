// History by local day and favourites against the real host: library.json
// written before the start, the page's clock and zone fixed, save failures
// made real by a folder in the way of the host's temporary file; and the
// file tab on real folders (names that differ only in case, a folder of
// 10,000 files, a name already taken).
import { test, after } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { startHost, launchBrowser, openPage, closePage } from './harness.mjs'

const browser = await launchBrowser()
after(() => browser.close())

const MAP = JSON.stringify({ root: { data: { text: '图' }, children: [] } })

// Seconds of a local time in a zone, found by asking Intl (node's own zone
// may differ).
function zoned(zone, y, m, d, h, min) {
  let guess = Date.UTC(y, m - 1, d, h, min) / 1000
  for (let i = 0; i < 3; i++) {
    const parts = Object.fromEntries(new Intl.DateTimeFormat('en-US', {
      timeZone: zone, hourCycle: 'h23', year: 'numeric', month: 'numeric', day: 'numeric', hour: 'numeric', minute: 'numeric',
    }).formatToParts(new Date(guess * 1000)).map((p) => [p.type, p.value]))
    const seen = Date.UTC(+parts.year, +parts.month - 1, +parts.day, +parts.hour, +parts.minute) / 1000
    guess += Date.UTC(y, m - 1, d, h, min) / 1000 - seen
  }
  return guess
}

// One host and page: HOME with `files` (relative paths), library.json with
// history [[rel, seconds]] and favourites [[rel, kind, seconds]].
async function session({ history = [], favorites = [], files = {}, dirs = [], zone = 'Europe/Berlin', now }) {
  const host = await startHost({ files })
  for (const d of dirs) fs.mkdirSync(path.join(host.home, d), { recursive: true })
  const abs = (p) => path.join(host.home, p)
  const lib = {
    history: history.map(([p, t]) => ({ path: abs(p), last_open: t })),
    favorites: favorites.map(([p, kind, t]) => ({ path: abs(p), kind, added_at: t })),
  }
  // the host loads the library at start: stop, write, start on the same HOME
  await stopKeepingHome(host)
  fs.mkdirSync(host.dataDir, { recursive: true })
  fs.writeFileSync(path.join(host.dataDir, 'library.json'), JSON.stringify(lib))
  const again = await startHost({ env: { HOME: host.home } })
  const page = await openPage(browser, again.origin, {
    contextOptions: { timezoneId: zone },
  })
  if (now) await page.clock.setFixedTime(new Date(now * 1000))
  return { host: again, home: host.home, page, abs, library: () => JSON.parse(fs.readFileSync(path.join(host.dataDir, 'library.json'), 'utf8')) }
}

async function stopKeepingHome(host) {
  const gone = new Promise((r) => host.proc.once('exit', r))
  host.proc.kill('SIGTERM')
  await gone
}

async function end(s) {
  await closePage(s.page)
  await s.host.stop()
  fs.rmSync(s.home, { recursive: true, force: true })
}

const historyView = (page) => page.evaluate(() =>
  [...document.querySelectorAll('#sbHistoryScroll > *')].map((el) =>
    el.classList.contains('sb-ghead') ? '# ' + el.textContent.replace('×', '')
      : el.classList.contains('sb-entry') ? el.querySelector('.sb-label').textContent + (el.classList.contains('missing') ? ' (missing)' : '')
        : el.textContent))
const favView = (page) => page.evaluate(() =>
  [...document.querySelectorAll('#sbFavScroll > *')].map((el) =>
    el.classList.contains('sb-ghead') ? '# ' + el.textContent : el.classList.contains('sb-entry') ? el.querySelector('.sb-label').textContent : el.textContent))
const toast = (page, text) => page.waitForFunction((t) => els.toast.textContent === t, text)

test('history by local day across the short day of 29 March in Berlin; clearing and removing', async () => {
  const Z = 'Europe/Berlin'
  const t = (d, h, m) => zoned(Z, 2026, 3, d, h, m)
  const s = await session({
    files: { 'maps/today.smm': MAP, 'maps/late.smm': MAP, 'maps/early.smm': MAP, 'maps/before.smm': MAP },
    history: [
      ['maps/today.smm', t(30, 0, 1)],
      ['maps/gone.smm', t(29, 23, 59)],
      ['maps/late.smm', t(29, 23, 30)],
      ['maps/early.smm', t(29, 0, 30)],
      ['maps/before.smm', t(28, 23, 30)],
      ['maps/early.smm', t(7, 12, 0)],
    ],
    zone: Z,
    now: t(30, 0, 30),
  })
  try {
    const { page } = s
    await page.evaluate(() => selectSbTab('history', true))
    await page.waitForFunction(() => document.querySelector('#sbHistoryScroll .sb-entry'))
    assert.deepEqual(await historyView(page), [
      '# 今天', 'today.smm', '# 昨天', 'gone.smm (missing)', 'late.smm', 'early.smm', '# 3月28日', 'before.smm', '# 3月7日', 'early.smm',
    ])
    // the missing entry: a toast, and it leaves that day's history
    await page.locator('#sbHistoryScroll .sb-entry.missing').click()
    await toast(page, '文件不存在')
    await page.waitForFunction(() => !document.querySelector('#sbHistoryScroll .missing'))
    assert.equal(s.library().history.length, 5)

    // clearing yesterday, 23 hours long: the entries of today and the day before stay
    await page.locator('#sbHistoryScroll .sb-ghead', { hasText: '昨天' }).locator('.sb-x').click()
    await toast(page, '已清除 2 条记录')
    assert.deepEqual(await historyView(page), ['# 今天', 'today.smm', '# 3月28日', 'before.smm', '# 3月7日', 'early.smm'])
    assert.deepEqual(s.library().history.map((h) => path.basename(h.path)), ['today.smm', 'before.smm', 'early.smm'])

    // one entry of one day: the same file on another day stays
    await page.locator('#sbHistoryScroll .sb-entry', { hasText: 'before.smm' }).locator('.sb-x').click()
    await page.waitForFunction(() => document.querySelectorAll('#sbHistoryScroll .sb-entry').length === 2)
    assert.deepEqual(s.library().history.map((h) => path.basename(h.path)), ['today.smm', 'early.smm'])

    // a click opens the file and the list follows the document change
    await page.locator('#sbHistoryScroll .sb-entry', { hasText: 'early.smm' }).click()
    await page.waitForFunction(() => state.file && state.file.path.endsWith('/maps/early.smm'))
    await page.waitForFunction(() => document.querySelector('#sbHistoryScroll .sb-entry .sb-label').textContent === 'early.smm')
  } finally {
    await end(s)
  }
})

test('the 25-hour day of October and Shanghai\'s days: headings and clearing by local midnight', async () => {
  for (const [Z, y, m, d, hours] of [['Europe/Berlin', 2026, 10, 25, 25], ['Asia/Shanghai', 2026, 3, 29, 24]]) {
    const t = (dd, h, min) => zoned(Z, y, m, dd, h, min)
    const s = await session({
      files: { 'a.smm': MAP, 'b.smm': MAP, 'c.smm': MAP, 'd.smm': MAP },
      history: [['a.smm', t(d + 1, 0, 1)], ['b.smm', t(d, 23, 59)], ['c.smm', t(d, 0, 0)], ['d.smm', t(d - 1, 23, 59)]],
      zone: Z,
      now: t(d + 1, 0, 30),
    })
    try {
      const { page } = s
      const range = await page.evaluate((day) => sbDayRange(day), `${y}-${String(m).padStart(2, '0')}-${d}`)
      assert.equal(range.to - range.from, hours * 3600, Z)
      await page.evaluate(() => selectSbTab('history', true))
      await page.waitForFunction(() => document.querySelector('#sbHistoryScroll .sb-entry'))
      assert.deepEqual(await historyView(page), ['# 今天', 'a.smm', '# 昨天', 'b.smm', 'c.smm', `# ${m}月${d - 1}日`, 'd.smm'], Z)
      await page.locator('#sbHistoryScroll .sb-ghead', { hasText: '昨天' }).locator('.sb-x').click()
      await toast(page, '已清除 2 条记录')
      assert.deepEqual(s.library().history.map((h) => h.path.split('/').pop()), ['a.smm', 'd.smm'], Z)
    } finally {
      await end(s)
    }
  }
})

test('failed saves and loads: the toast, the host\'s state shown again, the list kept', async () => {
  const Z = 'Europe/Berlin'
  const now = zoned(Z, 2026, 3, 30, 12, 0)
  const s = await session({
    files: { 'm/one.smm': MAP, 'm/two.smm': MAP },
    dirs: ['m/sub'],
    history: [['m/one.smm', now - 60], ['m/two.smm', now - 120]],
    favorites: [['m/one.smm', 'file', now - 10]],
    zone: Z,
    now,
  })
  try {
    const { page } = s
    await page.evaluate(() => selectSbTab('history', true))
    await page.waitForFunction(() => document.querySelectorAll('#sbHistoryScroll .sb-entry').length === 2)
    // the host cannot write library.json: it keeps the change in memory and says so
    fs.mkdirSync(path.join(s.home, '.local/share/orbimind/library.json.tmp'))
    await page.locator('#sbHistoryScroll .sb-entry', { hasText: 'two.smm' }).locator('.sb-x').click()
    await page.waitForFunction(() => els.toast.textContent.startsWith('操作失败：历史落盘失败'))
    // reloaded: the list shows what the host now holds
    await page.waitForFunction(() => document.querySelectorAll('#sbHistoryScroll .sb-entry').length === 1)
    await page.locator('#sbHistoryScroll .sb-ghead .sb-x').click()
    await page.waitForFunction(() => els.toast.textContent.startsWith('操作失败：历史落盘失败'))
    await page.waitForFunction(() => document.querySelector('#sbHistoryScroll .sb-empty'))

    // a favourite's removal and a toggle, both refused by the disk
    await page.evaluate(() => selectSbTab('fav', true))
    await page.waitForFunction(() => document.querySelector('#sbFavScroll .sb-entry'))
    await page.locator('#sbFavScroll .sb-entry .sb-x').click()
    await page.waitForFunction(() => els.toast.textContent.startsWith('操作失败：收藏落盘失败'))
    await page.waitForFunction(() => document.querySelector('#sbFavScroll .sb-empty'))
    await page.evaluate((p) => sbToggleFavorite(p, 'dir'), s.abs('m/sub'))
    await page.waitForFunction(() => els.toast.textContent.startsWith('操作失败：收藏落盘失败'))
    await page.waitForFunction(() => document.querySelector('#sbFavScroll .sb-entry .sb-label')?.textContent === 'sub')
    fs.rmdirSync(path.join(s.home, '.local/share/orbimind/library.json.tmp'))

    // a failed load keeps the list shown
    await page.route('**/_library*', (r) => r.abort())
    await page.evaluate(() => sbLoadLibrary())
    await page.waitForFunction(() => els.toast.textContent.startsWith('操作失败：'))
    assert.deepEqual(await favView(page), ['sub'])
    await page.unroute('**/_library*')
  } finally {
    await end(s)
  }
})

test('favourites: newest first, headed only when both kinds exist, toggled from a file row, a folder entered once', async () => {
  const now = 1_800_000_000
  const s = await session({
    files: { 'f/a.smm': MAP, 'f/A.smm': MAP, 'f/in/x.smm': MAP },
    dirs: ['d1', 'd2'],
    favorites: [['d1', 'dir', now - 300], ['d2', 'dir', now - 100]],
    now,
  })
  try {
    const { page } = s
    await page.evaluate(() => selectSbTab('fav', true))
    await page.waitForFunction(() => document.querySelector('#sbFavScroll .sb-entry'))
    assert.deepEqual(await favView(page), ['d2', 'd1'], 'folders only: no heading')

    // favour a.smm (not A.smm) from the file tab's menu
    await page.evaluate((dir) => { selectSbTab('files', true); return sbLoadFiles(dir) }, s.abs('f'))
    await page.waitForFunction(() => [...document.querySelectorAll('#sbFilesList .sb-row .sb-label')].some((e) => e.textContent === 'a.smm'))
    const fileRow = (name) => page.locator('#sbFilesList .sb-row', { has: page.locator('.sb-label', { hasText: new RegExp('^' + name + '$') }) })
    await fileRow('a.smm').click({ button: 'right' })
    await page.locator('.menu .mi', { hasText: '收藏此文件' }).click()
    await toast(page, '已收藏')
    await page.evaluate(() => selectSbTab('fav', true))
    await page.waitForFunction(() => document.querySelectorAll('#sbFavScroll .sb-entry').length === 3)
    assert.deepEqual(await favView(page), ['# 目录', 'd2', 'd1', '# 文件', 'a.smm'])
    assert.equal(await page.locator('#sbFavScroll .sb-entry .sb-label', { hasText: 'a.smm' }).getAttribute('title'), s.abs('f/a.smm'))

    // two quick clicks on a folder: the file tab lists it, entered once
    await page.evaluate(() => {
      window.__lists = []
      const orig = window.fetch
      window.fetch = (url, ...rest) => { if (String(url).includes('/_files')) window.__lists.push(String(url)); return orig(url, ...rest) }
    })
    await page.locator('#sbFavScroll .sb-entry', { hasText: 'd2' }).dblclick()
    await page.waitForFunction(() => sbTabShown('files') && sbFiles.dir && sbFiles.dir.endsWith('/d2'))
    await page.waitForTimeout(400)
    assert.equal(await page.evaluate(() => window.__lists.length), 1)
    assert.equal(await page.evaluate(() => sbFiles.dir.endsWith('/d2')), true)
  } finally {
    await end(s)
  }
})

test('file tab: a.smm and A.smm are two files; a 10,000-file folder draws few rows; keys; a taken name', async () => {
  const files = { 'big/a.smm': MAP, 'big/A.smm': MAP }
  const s = await session({ files })
  try {
    const { page } = s
    const big = s.abs('big')
    for (let i = 0; i < 10000; i++) fs.writeFileSync(path.join(big, `n${String(i).padStart(5, '0')}.smm`), '')
    // open A.smm: the tab marks that one, not a.smm
    await page.evaluate((p) => openPath(p), path.join(big, 'A.smm'))
    await page.waitForFunction(() => state.file && state.file.path.endsWith('/A.smm'))
    await page.evaluate(() => selectSbTab('files', true))
    await page.waitForFunction(() => document.querySelector('#sbFilesList .sb-row.fcur'))
    const marks = await page.evaluate(() => ({
      cur: [...document.querySelectorAll('#sbFilesList .sb-row.fcur .sb-label')].map((e) => e.textContent),
      sel: document.querySelector('#sbFilesList .sb-row.fsel .sb-label').textContent,
      rows: sbFiles.rows.length,
      elements: document.querySelectorAll('#sbFilesList .sb-row').length,
      visible: Math.ceil(document.getElementById('sbFilesList').clientHeight / SB_ROW_H),
    }))
    assert.deepEqual(marks.cur, ['A.smm'])
    assert.equal(marks.sel, 'A.smm')
    assert.equal(marks.rows, 10003)
    assert.ok(marks.elements <= 2 * marks.visible, JSON.stringify(marks))
    // End reaches the last file, drawn and selected
    await page.locator('#sbFilesList').press('End')
    await page.waitForFunction(() => document.querySelector('#sbFilesList .sb-row.fsel .sb-label')?.textContent === 'n09999.smm')
    await page.locator('#sbFilesList').press('Home')
    await page.locator('#sbFilesList').press('ArrowDown')
    assert.equal(await page.evaluate(() => sbFiles.sel), 1)

    // the new-file dialog: a taken name keeps the typed text and says so
    await page.evaluate(() => sbOpenFsNew('file'))
    const input = page.locator('#fsNewInput')
    await input.waitFor()
    await input.fill('a')
    await page.keyboard.press('Enter')
    await page.waitForFunction(() => document.getElementById('fsNewErr') && document.getElementById('fsNewErr').textContent !== '')
    const err = await page.evaluate(() => document.getElementById('fsNewErr').textContent)
    assert.match(err, /已存在/)
    assert.equal(await input.inputValue(), 'a')
    await input.fill('新的')
    await page.keyboard.press('Enter')
    await page.waitForFunction(() => state.file && state.file.path.endsWith('/新的.smm'))
    assert.ok(fs.existsSync(path.join(big, '新的.smm')))
  } finally {
    await end(s)
  }
})

test('file tab: going up selects the folder left; empty, unreadable and missing folders; a file gone after listing; stale replies', async () => {
  const s = await session({ files: { 'w/keep.smm': MAP, 'w/gone.smm': MAP, 'w/sub/in.smm': MAP }, dirs: ['w/empty', 'w/locked'] })
  try {
    const { page } = s
    const w = s.abs('w')
    await page.evaluate((p) => openPath(p), path.join(w, 'keep.smm'))
    await page.waitForFunction(() => state.file && state.file.path.endsWith('/keep.smm'))
    await page.evaluate(() => selectSbTab('files', true))
    await page.waitForFunction((w) => sbFiles.dir === w, w)
    const names = () => page.evaluate(() => sbFiles.rows.map((r) => r.name))
    assert.deepEqual(await names(), ['..', 'empty', 'locked', 'sub', 'gone.smm', 'keep.smm'])
    const message = () => page.evaluate(() => { const m = document.querySelector('#sbFilesList .sb-empty'); return m.hidden ? '' : m.textContent })

    // into sub and back up with the keys: the folder left is selected
    await page.evaluate(() => sbSetSel(sbFiles.rows.findIndex((r) => r.name === 'sub')))
    await page.locator('#sbFilesList').press('Enter')
    await page.waitForFunction((w) => sbFiles.dir === w + '/sub', w)
    await page.locator('#sbFilesList').press('ArrowLeft')
    await page.waitForFunction((w) => sbFiles.dir === w, w)
    assert.equal(await page.evaluate(() => sbFiles.rows[sbFiles.sel].name), 'sub')

    // an empty folder, one that cannot be read (it answers as empty), one that is gone
    await page.evaluate((p) => sbLoadFiles(p), path.join(w, 'empty'))
    assert.equal(await message(), '此目录下没有导图文件')
    // (root reads every folder: there the case shows nothing)
    if (process.getuid() !== 0) {
      fs.writeFileSync(path.join(w, 'locked', 'hidden.smm'), MAP)
      fs.chmodSync(path.join(w, 'locked'), 0)
      await page.evaluate((p) => sbLoadFiles(p), path.join(w, 'locked'))
      assert.equal(await message(), '此目录下没有导图文件')
      fs.chmodSync(path.join(w, 'locked'), 0o755)
    }
    await page.evaluate((p) => sbLoadFiles(p), path.join(w, 'nowhere'))
    assert.equal(await message(), '无法读取该目录')

    // a file deleted after the listing: the toast, and the document stays
    await page.evaluate((p) => sbLoadFiles(p), w)
    assert.equal(await message(), '')
    fs.rmSync(path.join(w, 'gone.smm'))
    await page.locator('#sbFilesList .sb-row', { hasText: 'gone.smm' }).click()
    await page.waitForFunction(() => els.toast.textContent.startsWith('打开失败'))
    assert.equal(await page.evaluate(() => state.file.path.endsWith('/keep.smm')), true)

    // a slow reply for an earlier folder does not replace the later listing
    await page.route('**/_files?dir=*empty*', async (r) => { await new Promise((x) => setTimeout(x, 600)); await r.continue() })
    const slow = page.waitForResponse((r) => r.url().includes('empty'))
    await page.evaluate(([a, b]) => { sbLoadFiles(a); return sbLoadFiles(b) }, [path.join(w, 'empty'), path.join(w, 'sub')])
    await slow
    // the page has read the reply by the end of the next task
    await page.evaluate(() => new Promise((r) => setTimeout(r, 0)))
    assert.equal(await page.evaluate(() => sbFiles.dir), path.join(w, 'sub'))
    await page.unroute('**/_files?dir=*empty*')
  } finally {
    await end(s)
  }
})
