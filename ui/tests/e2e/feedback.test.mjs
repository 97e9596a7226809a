// The feedback dialog and the reply cards against the real host, whose
// feedback service is a loopback stand-in that checks signatures: unsent
// input kept, the attachment rules in their order, the largest allowed set
// arriving intact, the service's refusals in the dialog's words, threads and
// follow-up replies, and a card shown once per page and acknowledged.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { createHash, randomBytes } from 'node:crypto'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { startHost, launchBrowser, openPage, closePage, ipcMessages, readData } from './harness.mjs'
import { startFeedbackServer, standInEnv, decoded } from './service-standins.mjs'

const MIB = 1024 * 1024
const OFFLINE = '网络不可用，提交失败。可稍后重试，或到反馈中心网页提交。'

let browser
let fb
let host
before(async () => {
  browser = await launchBrowser()
  fb = await startFeedbackServer()
  host = await startHost({ env: standInEnv(null, fb) })
})
after(async () => {
  await browser.close()
  await host.stop()
  await fb.stop()
})

// Under the page's token wrapper: what the page sends, with its options.
function recordRequests() {
  const real = window.fetch.bind(window)
  window.__requests = []
  window.fetch = (input, init) => {
    window.__requests.push({ url: String(input), body: init && init.body, keepalive: !!(init && init.keepalive) })
    return real(input, init)
  }
}

async function withFeedback(fn, { on = host, options } = {}) {
  const page = await openPage(browser, on.origin, { init: recordRequests, ...options })
  try {
    await page.evaluate(() => Brindle.openFeedback())
    await fn(page)
    // (Remote pictures are outside the page's content policy.)
    assert.deepEqual(page.problems.filter((m) => !/Failed to load resource|Content Security Policy/.test(m)), [])
  } finally {
    await closePage(page)
  }
}

const form = '#brindle-feedback-modal'
const fileInput = `${form} .brindle-attach-row input[type=file]`
const chipNames = (page, scope = form + ' .brindle-feedback-body > .brindle-chips') =>
  page.locator(`${scope} .brindle-chip-name`).allInnerTexts()
const banner = (page) => page.locator(`${form} .brindle-banner`).innerText()
const file = (name, size, fill = 0x61) => ({ name, buffer: Buffer.alloc(size, fill) })

// Files are chosen from disk: handing the browser megabytes of bytes
// instead takes long on a busy machine.
const chosenDir = fs.mkdtempSync(path.join(os.tmpdir(), 'orbimind-attach-'))
after(() => fs.rmSync(chosenDir, { recursive: true, force: true }))
function onDisk(files) {
  return files.map(({ name, buffer }) => {
    const at = path.join(chosenDir, name)
    fs.writeFileSync(at, buffer)
    return at
  })
}

test('feedback: unsent input survives ✕, Escape and reopening; the overlay and the wheel stay put', async () => {
  await withFeedback(async (page) => {
    await page.waitForFunction(() => document.activeElement && document.activeElement.matches('.brindle-content'))
    await page.fill(`${form} .brindle-content`, '一段没写完的反馈')
    await page.setInputFiles(fileInput, onDisk([file('notes.txt', 100)]))
    await page.locator(`${form} .brindle-chip-size`, { hasText: '(1KB)' }).waitFor()
    await page.mouse.click(5, 400)
    assert.equal(await page.locator(form).isVisible(), true, 'the overlay does not close it')
    for (const close of [() => page.click(`${form} .brindle-x`), () => page.keyboard.press('Escape')]) {
      await close()
      assert.equal(await page.locator(form).isHidden(), true)
      await page.evaluate(() => Brindle.openFeedback())
      assert.equal(await page.inputValue(`${form} .brindle-content`), '一段没写完的反馈')
      assert.deepEqual(await chipNames(page), ['notes.txt'])
    }

    // A short window makes the body scroll; the wheel moves it and nothing behind.
    await page.setViewportSize({ width: 1000, height: 380 })
    const before = await page.evaluate(() => {
      window.__wheelsBehind = 0
      window.addEventListener('wheel', () => window.__wheelsBehind++)
      return JSON.stringify(mindMap.view.getTransformData())
    })
    await page.hover(`${form} .brindle-device-line`)
    await page.mouse.wheel(0, 300)
    await page.waitForFunction((f) => document.querySelector(f + ' .brindle-feedback-body').scrollTop > 0, form)
    assert.deepEqual(
      await page.evaluate(() => [window.__wheelsBehind, JSON.stringify(mindMap.view.getTransformData())]),
      [0, before],
    )
  })
})

test('attachments: the four tests in order, chips, removal and pasted pictures', async () => {
  await withFeedback(async (page) => {
    const steps = [
      { add: [file('app.exe', 1)], banner: '不支持的附件类型（jpg/png/gif/webp/txt/log/md/pdf/zip）', chips: [] },
      { add: [file('empty.txt', 0)], banner: '附件过大（图片 ≤5MB，文件 ≤10MB）', chips: [] },
      { add: [file('big.png', 5 * MIB + 1)], banner: '附件过大（图片 ≤5MB，文件 ≤10MB）', chips: [] },
      { add: [file('big.log', 10 * MIB + 1)], banner: '附件过大（图片 ≤5MB，文件 ≤10MB）', chips: [] },
      { add: [file('a.log', 10 * MIB), file('b.zip', 10 * MIB)], banner: '', chips: ['a.log', 'b.zip'] },
      { add: [file('c.md', 1)], banner: '附件总大小不能超过 20MB', chips: ['a.log', 'b.zip'] },
      { remove: 'b.zip', add: [file('Shot.PNG', 5 * MIB)], banner: '', chips: ['a.log', 'Shot.PNG'] },
      // Of several files the later ones meet the count first.
      { add: [file('d.txt', 1), file('e.exe', 1)], banner: '最多添加 3 个附件', chips: ['a.log', 'Shot.PNG', 'd.txt'] },
    ]
    for (const step of steps) {
      await page.evaluate(() => document.querySelector('.brindle-banner').replaceChildren())
      if (step.remove) await page.click(`${form} .brindle-chip:has-text("${step.remove}") .brindle-chip-x`)
      await page.setInputFiles(fileInput, onDisk(step.add))
      assert.deepEqual(await chipNames(page), step.chips, step.add[0].name)
      assert.equal(await banner(page), step.banner ? '⚠ ' + step.banner : '', step.add[0].name)
    }
    await page.waitForFunction(() => !document.querySelector('.brindle-chip-size').textContent.includes('读取中'))
    assert.deepEqual(await page.locator(`${form} .brindle-chip-size`).allInnerTexts(), ['(10240KB)', '(5120KB)', '(1KB)'])
    assert.equal(await page.locator(`${form} .brindle-chip img.brindle-chip-thumb`).count(), 1, 'a picture shows itself')

    // A picture pasted into the text is an attachment, named by its type.
    await page.click(`${form} .brindle-chip:has-text("d.txt") .brindle-chip-x`)
    const pasted = await page.evaluate(() => {
      const field = document.querySelector('.brindle-content')
      const data = new DataTransfer()
      data.items.add(new File([new Uint8Array([137, 80, 78, 71])], '', { type: 'image/png' }))
      const event = new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true })
      field.dispatchEvent(event)
      return { taken: event.defaultPrevented, text: field.value }
    })
    assert.deepEqual(pasted, { taken: true, text: '' })
    assert.deepEqual(await chipNames(page), ['a.log', 'Shot.PNG', 'image.png'])
  })
})

const sha = (b) => createHash('sha256').update(b).digest('hex')

// Waits in the test for something outside the page (a stand-in's requests).
async function until(ok, what) {
  const deadline = Date.now() + 10000
  while (!ok()) {
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + what)
    await new Promise((r) => setTimeout(r, 20))
  }
}

test('submit: the largest allowed set arrives intact and signed; the form clears and the threads show', async () => {
  fb.requests.length = 0
  fb.threads = [
    {
      id: 't1',
      kind: 'bug',
      status: 1,
      content: '<img src=x onerror="window.__owned=1">崩溃了',
      created_at: '2026-12-01 10:00',
      attachments: [{ name: 'run.log', mime: 'text/plain', url: 'javascript:window.__owned=2' }],
      replies: [
        { id: 'r1', content: '已修复', created_at: '2026-12-02 09:00', attachments: [{ name: 'fix.png', mime: 'image/png', url: 'https://cdn.example/fix.png' }] },
        { id: 'r2', content: '谢谢', is_admin: false, created_at: '2026-12-02 10:00' },
      ],
    },
    { id: 't2', kind: 'feature', status: 0, content: '想要深色模式', created_at: '2026-12-03 08:00', replies: [] },
  ]
  const files = [
    { name: 'shot.png', buffer: randomBytes(5 * MIB) },
    { name: 'trace.zip', buffer: randomBytes(10 * MIB) },
    { name: 'notes.txt', buffer: randomBytes(5 * MIB) },
  ]
  await withFeedback(async (page) => {
    await page.click(`${form} .brindle-tab >> text=Bug 反馈`)
    await page.fill(`${form} .brindle-content`, '  导出时崩溃了  ')
    await page.fill(`${form} .brindle-contact`, 'me@example.com')
    await page.setInputFiles(fileInput, onDisk(files))
    await page.click(`${form} button >> text=提交反馈`)
    await page.locator(`${form} .brindle-banner`, { hasText: '✓ 已提交，感谢反馈！' }).waitFor({ timeout: 30000 })

    const [sent] = fb.of('/submit')
    assert.equal(sent.signed, true)
    assert.deepEqual([sent.body.kind, sent.body.content, sent.body.contact], ['bug', '导出时崩溃了', 'me@example.com'])
    assert.deepEqual(
      sent.body.attachments.map((a) => [a.name, a.mime, sha(decoded(a))]),
      [
        ['shot.png', 'image/png', sha(files[0].buffer)],
        ['trace.zip', 'application/zip', sha(files[1].buffer)],
        ['notes.txt', 'text/plain', sha(files[2].buffer)],
      ],
    )
    assert.equal(await page.inputValue(`${form} .brindle-content`), '')
    assert.equal(await page.inputValue(`${form} .brindle-contact`), '')
    assert.deepEqual(await chipNames(page), [])

    // The threads, their texts as text and their unsafe addresses inert.
    await page.locator(`${form} .brindle-thread`).first().waitFor()
    const drawn = await page.evaluate(() =>
      [...document.querySelectorAll('.brindle-thread')].map((t) => ({
        head: t.querySelector('.brindle-thread-head').innerText.replace(/\s+/g, ' '),
        content: t.querySelector('.brindle-thread-content').textContent,
        bubbles: [...t.querySelectorAll('.brindle-bubble')].map((b) => [b.className.split(' ')[1], b.querySelector('.brindle-bubble-text').textContent]),
        links: t.querySelectorAll('[role=link]').length,
        images: t.querySelectorAll('img').length,
      })),
    )
    assert.deepEqual(drawn, [
      {
        head: 'BUG 2026-12-01 10:00 · 已公开',
        content: '<img src=x onerror="window.__owned=1">崩溃了',
        bubbles: [['brindle-bubble-admin', '站长回复：已修复'], ['brindle-bubble-me', '我：谢谢']],
        links: 1,
        images: 0,
      },
      { head: '功能建议 2026-12-03 08:00 · 审核中', content: '想要深色模式', bubbles: [], links: 0, images: 0 },
    ])
    await page.click(`${form} .brindle-remote-name`)
    await page.click(`${form} .brindle-remote-link`)
    assert.deepEqual((await ipcMessages(page)).filter((m) => m.startsWith('external:')), ['external:https://cdn.example/fix.png'])
    assert.equal(await page.evaluate(() => window.__owned), undefined)

    // One reply box at a time; an empty reply is refused; a sent one reloads the list.
    const follow = page.locator(`${form} .brindle-followup`)
    await follow.nth(0).click()
    await follow.nth(1).click()
    assert.equal(await page.locator(`${form} .brindle-reply-box`).count(), 1)
    await follow.nth(1).click()
    assert.equal(await page.locator(`${form} .brindle-reply-box`).count(), 0)
    await follow.nth(0).click()
    const box = page.locator(`${form} .brindle-reply-box`)
    await box.locator('button >> text=发送').click()
    assert.equal(await box.locator('.brindle-reply-status').innerText(), '请输入回复内容')
    await box.locator('textarea').fill('补充：只在 PDF 导出时')
    await box.locator('input[type=file]').setInputFiles(onDisk([file('more.md', 10)]))
    await box.locator('.brindle-chip-size', { hasText: '(1KB)' }).waitFor()
    const lists = fb.of('/messages').length
    await box.locator('button >> text=发送').click()
    await page.waitForFunction(() => !document.querySelector('.brindle-reply-box'))
    await until(() => fb.of('/messages').length > lists, 'the list to reload')
    const [reply] = fb.of('/reply')
    assert.deepEqual([reply.signed, reply.body.thread_id, reply.body.content, reply.body.attachments.map((a) => a.name)], [true, 't1', '补充：只在 PDF 导出时', ['more.md']])
  })
})

test('errors: the service refusals in the dialog words; the input stays through every failure', async () => {
  const cases = [
    { answer: { success: false, error: '提交过于频繁，请 60 秒后再试' }, shown: '提交过于频繁，请稍后再试' },
    { answer: { success: false, error: '检测到重复内容' }, shown: '请勿重复提交，稍等片刻再试' },
    { answer: { success: false, error: '反馈内容长度过长' }, shown: '内容过长（最多 2000 字符）' },
    { answer: { success: false, error: 'content too short' }, shown: '内容太短（至少 5 个字符）' },
    { answer: { success: false, error: '服务维护中' }, shown: '服务维护中' },
    { answer: { success: false }, shown: OFFLINE },
    { answer: 'Bad Gateway', shown: OFFLINE },
    { answer: null, shown: OFFLINE },
  ]
  await withFeedback(async (page) => {
    await page.fill(`${form} .brindle-content`, '1234')
    await page.click(`${form} button >> text=提交反馈`)
    assert.equal(await banner(page), '⚠ 内容太短（至少 5 个字符）')
    await page.fill(`${form} .brindle-content`, '这是第五个字')
    await page.setInputFiles(fileInput, onDisk([file('a.txt', 5)]))
    for (const c of cases) {
      fb.answers['/submit'] = () => c.answer
      await page.evaluate(() => document.querySelector('.brindle-banner').replaceChildren())
      await page.click(`${form} button >> text=提交反馈`)
      await page.locator(`${form} .brindle-banner`).filter({ hasText: '⚠' }).waitFor()
      assert.equal(await banner(page), '⚠ ' + c.shown, JSON.stringify(c.answer))
      assert.equal(await page.inputValue(`${form} .brindle-content`), '这是第五个字')
      assert.deepEqual(await chipNames(page), ['a.txt'])
    }
    // The host itself out of reach; and a second press while one is under way.
    await page.route('**/_feedback/submit', (route) => route.abort())
    await page.click(`${form} button >> text=提交反馈`)
    await page.locator(`${form} .brindle-banner`, { hasText: OFFLINE }).waitFor()
    await page.unroute('**/_feedback/submit')
    let answer
    fb.answers['/submit'] = () => new Promise((r) => (answer = r))
    const count = fb.of('/submit').length
    await page.click(`${form} button >> text=提交反馈`)
    assert.equal(await page.locator(`${form} .brindle-feedback-actions .brindle-primary`).innerText(), '提交中…')
    await page.locator(`${form} .brindle-feedback-actions .brindle-primary`).click({ force: true })
    await until(() => answer, 'the submit to arrive')
    answer({ success: true })
    await page.locator(`${form} .brindle-banner`, { hasText: '✓' }).waitFor()
    assert.equal(fb.of('/submit').length, count + 1)
  })
  fb.answers['/submit'] = () => ({ success: true })
})

test('reply cards: one per unseen reply, shown once per page, acknowledged as shown and as read', async () => {
  const stateFile = (h) => path.join(h.dataDir, 'brindle-state.json')
  const thread = (replies) => ({ id: 't9', content: '导出很慢', replies })
  const notifying = await startFeedbackServer()
  notifying.notify = [thread([{ id: 'n1', content: '<b>已优化</b>', show_count: 3, created_at: '12-05' }])]
  const own = await startHost({ env: standInEnv(null, notifying) })
  try {
    await withFeedback(
      async (page) => {
        await page.evaluate(() => Brindle.handleEsc())
        // The first poll starts the host's refresh, a later one finds the reply.
        const card = page.locator('.brindle-notify-card')
        await card.waitFor({ timeout: 12000 })
        assert.equal(await card.locator('.brindle-notify-title').innerText(), '站长回复了你的反馈')
        assert.equal(await card.locator('.brindle-bubble-text').innerText(), '<b>已优化</b>')
        const acks = () => page.evaluate(() => window.__requests.filter((r) => r.url === '/_feedback/ack').map((r) => [JSON.parse(r.body), r.keepalive]))
        await page.waitForFunction(() => window.__requests.some((r) => r.url === '/_feedback/ack'))
        assert.deepEqual(await acks(), [[{ shown_ids: ['n1'] }, true]])

        // Later polls still get n1 (it may show three times) but this page showed it.
        await page.clock.fastForward(12000)
        await page.waitForFunction(() => window.__requests.filter((r) => r.url === '/_feedback/notifications').length >= 4)
        assert.equal(await card.count(), 1)
        // Unanswered, the card leaves by itself without marking anything read.
        await page.clock.fastForward(5000)
        await card.waitFor({ state: 'detached' })
        assert.deepEqual(await acks(), [[{ shown_ids: ['n1'] }, true]])

        // A new reply stored by the host's next refresh comes at the long poll.
        const stored = JSON.parse(fs.readFileSync(stateFile(own), 'utf8'))
        stored.feedback_pending_threads = [thread([{ id: 'n1', show_count: 3 }, { id: 'n2', content: '请更新', show_count: 1 }])]
        fs.writeFileSync(stateFile(own) + '.new', JSON.stringify(stored))
        fs.renameSync(stateFile(own) + '.new', stateFile(own))
        await page.clock.fastForward(180000)
        await card.waitFor()
        assert.deepEqual(await card.locator('.brindle-bubble-text').allInnerTexts(), ['请更新'])
        await card.locator('.brindle-x').click()
        await card.waitFor({ state: 'detached' })
        await page.waitForFunction(() => window.__requests.filter((r) => r.url === '/_feedback/ack').length === 3)
        assert.deepEqual((await acks()).slice(1), [
          [{ shown_ids: ['n2'] }, true],
          [{ reply_ids: ['n2'] }, true],
        ])
      },
      { on: own, options: { beforeGoto: (page) => page.clock.install() } },
    )
    await until(() => notifying.of('/read').length, 'the read mark')
    const [read] = notifying.of('/read')
    assert.deepEqual([read.signed, read.body.reply_ids], [true, ['n2']])
    assert.deepEqual(readData(own, 'brindle-state.json').feedback_seen_reply_ids, ['n2'])
  } finally {
    await own.stop()
    await notifying.stop()
  }
})
