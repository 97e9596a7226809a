// Unsaved work is replaced by another document only after a question: New,
// the open dialog, a recent file, the shared open path of the sidebar and a
// document handed over by a later launch all ask first. Cancelling keeps the
// document, its unsaved state and its snapshot; a saved document is replaced
// without a question.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { startHost, launchBrowser, openPage, closePage, readData } from './harness.mjs'

let host
let browser
let page
// Requests that read another document or change the current one
const requests = []
const DOCUMENT_ROUTES = ['/_open-path', '/_open-dialog', '/_current']

before(async () => {
  host = await startHost({ dialogs: [] })
  browser = await launchBrowser()
  page = await openPage(browser, host.origin)
  page.on('request', (r) => {
    const route = new URL(r.url()).pathname
    if (DOCUMENT_ROUTES.includes(route)) requests.push(route)
  })
  await page.waitForTimeout(1000)
})
after(async () => {
  if (page) await closePage(page)
  if (browser) await browser.close()
  if (host) await host.stop()
})

function doc(name, root) {
  const file = path.join(host.home, 'docs', name)
  fs.mkdirSync(path.dirname(file), { recursive: true })
  fs.writeFileSync(file, JSON.stringify({ data: { text: root }, children: [] }))
  return file
}

function answerDialogs(...answers) {
  fs.writeFileSync(path.join(host.home, 'dialogs.txt'), answers.map((a) => a + '\n').join(''))
}

// What the user sees of the document, and the question if one is shown.
function screen() {
  return page.evaluate(() => ({
    title: $('fileName').textContent,
    root: exportNodeText(mindMap.getData().data),
    dirty: state.dirty,
    saved: $('stSavedText').textContent,
    question: $('confirmMask').hidden
      ? null
      : {
          title: $('confirmTitle').textContent,
          message: $('confirmText').textContent,
          ok: $('confirmOk').textContent,
          cancel: $('confirmCancel').textContent,
          danger: $('confirmOk').classList.contains('danger'),
        },
  }))
}

// Opens `file` clean, edits it and waits for its snapshot on the host.
async function unsavedWork(file) {
  const opened = await page.evaluate((p) => loadPath(p), file)
  assert.equal(opened, true)
  await page.waitForTimeout(300) // the engine's echo of the load
  await page.evaluate(() => mindMap.execCommand('SET_NODE_TEXT', mindMap.renderer.root, '改过的'))
  await page.waitForFunction(() => state.dirty)
  const t0 = Date.now()
  while (!(readData(host, 'autosave.json') || {}).data && Date.now() - t0 < 5000) await page.waitForTimeout(50)
  return readData(host, 'autosave.json')
}

const settled = () =>
  page.evaluate(async () => {
    await waitRenderIdle()
    await new Promise((r) => setTimeout(r, 300))
  })

test('every way to another document asks before it replaces unsaved work', async (t) => {
  const a = doc('甲.smm', '甲')
  const b = doc('乙.smm', '乙')
  // in the recent files from here on
  await page.evaluate((p) => loadPath(p), b)
  const paths = [
    { name: 'new', run: () => page.click('#btnNew'), result: { title: '未命名', root: '中心主题' } },
    { name: 'the open dialog', dialog: b, run: () => page.click('#btnOpen'), result: { title: '乙.smm', root: '乙' } },
    {
      name: 'a recent file',
      run: async () => {
        await page.click('#btnOpenMenu')
        await page.locator('.menu .mi', { hasText: '乙.smm' }).click()
      },
      result: { title: '乙.smm', root: '乙' },
    },
    { name: 'the shared open path of the sidebar', run: () => page.evaluate((p) => void openPath(p), b), result: { title: '乙.smm', root: '乙' } },
    {
      name: 'a document handed over by a later launch',
      run: () => page.evaluate((p) => void window.__hostOpenPath(p), b),
      result: { title: '乙.smm', root: '乙' },
    },
  ]
  for (const p of paths) {
    await t.test(p.name, async () => {
      const snapshot = await unsavedWork(a)
      const unsaved = { title: '甲.smm', root: '改过的', dirty: true, saved: '未保存' }
      requests.length = 0

      if (p.dialog) answerDialogs(p.dialog)
      await p.run()
      await page.waitForFunction(() => !$('confirmMask').hidden)
      assert.deepEqual(await screen(), {
        ...unsaved,
        question: {
          title: '当前导图尚未保存',
          message: '“甲.smm”的更改尚未保存，继续将丢失这些更改。',
          ok: '不保存并继续',
          cancel: '取消',
          danger: true,
        },
      })
      assert.deepEqual(requests, [], 'nothing asked of the host before the answer')

      await page.click('#confirmCancel')
      await settled()
      assert.deepEqual(await screen(), { ...unsaved, question: null })
      assert.deepEqual(readData(host, 'autosave.json'), snapshot, 'the snapshot stays')
      assert.deepEqual(requests, [], 'nothing asked of the host after a cancel')

      if (p.dialog) answerDialogs(p.dialog)
      await p.run()
      await page.waitForFunction(() => !$('confirmMask').hidden)
      await page.click('#confirmOk')
      await page.waitForFunction((title) => $('fileName').textContent === title, p.result.title)
      await settled()
      assert.deepEqual(await screen(), { ...p.result, dirty: false, saved: '已保存', question: null })

      // From a saved document: no question.
      if (p.name === 'new') await page.evaluate((f) => loadPath(f), a)
      await settled()
      if (p.dialog) answerDialogs(p.dialog)
      await p.run()
      await page.waitForFunction((title) => $('fileName').textContent === title, p.result.title)
      await settled()
      assert.deepEqual(await screen(), { ...p.result, dirty: false, saved: '已保存', question: null })
    })
  }
})

test('requests arriving while the question is open share its answer', async () => {
  const a = doc('丙.smm', '丙')
  const b = doc('丁.smm', '丁')
  await unsavedWork(a)
  const answers = page.evaluate((p) => Promise.all([openPath(p), window.__hostOpenPath(p)]), b)
  await page.waitForFunction(() => !$('confirmMask').hidden)
  await page.click('#confirmCancel')
  assert.deepEqual(await answers, [false, false])
  assert.equal((await screen()).title, '丙.smm')

  const again = page.evaluate((p) => Promise.all([openPath(p), window.__hostOpenPath(p)]), b)
  await page.waitForFunction(() => !$('confirmMask').hidden)
  await page.keyboard.press('Enter')
  assert.deepEqual(await again, [true, true])
  await settled()
  assert.deepEqual(await screen(), { title: '丁.smm', root: '丁', dirty: false, saved: '已保存', question: null })
})

test('an untitled document is named as such in the question', async () => {
  await page.evaluate(() => newDoc())
  await page.waitForTimeout(300)
  await page.evaluate(() => mindMap.execCommand('SET_NODE_TEXT', mindMap.renderer.root, '草稿'))
  await page.waitForFunction(() => state.dirty)
  const asked = page.evaluate(() => doNew())
  await page.waitForFunction(() => !$('confirmMask').hidden)
  assert.equal((await screen()).question.message, '“未命名”的更改尚未保存，继续将丢失这些更改。')
  await page.keyboard.press('Escape')
  assert.equal(await asked, false)
  assert.deepEqual([(await screen()).root, (await screen()).dirty], ['草稿', true])
})
