// The about dialog and its update part against the real host, whose update
// server is a loopback stand-in: up to date, a failed check, an update sent
// to the download page, a download's progress picked up again on reopening,
// the install hand-off after the snapshot, and a checksum mismatch healed by
// checking again. Also the dialog's device line, texts and Escape order.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { startHost, launchBrowser, openPage, closePage, ipcMessages } from './harness.mjs'
import { startUpdateServer, standInEnv } from './service-standins.mjs'

const STATE = '.local/share/orbimind/brindle-state.json'
// No start-up check: each test decides when the host checks.
const quietStart = { [STATE]: JSON.stringify({ auto_update_enabled: false }) }

let browser
let up
before(async () => {
  browser = await launchBrowser()
  up = await startUpdateServer()
})
after(async () => {
  await browser.close()
  await up.stop()
})

// Under the page's token wrapper: the local requests the page makes.
function recordRequests() {
  const real = window.fetch.bind(window)
  window.__requests = []
  window.fetch = (input, init) => {
    window.__requests.push({ url: String(input), ipcAt: window.__ipcLog ? window.__ipcLog.length : 0 })
    return real(input, init)
  }
}

async function withPage(fn, options = {}) {
  const host = await startHost({ files: quietStart, env: standInEnv(up, null) })
  const page = await openPage(browser, host.origin, { init: recordRequests, ...options })
  try {
    await fn(page, host)
    assert.deepEqual(page.problems.filter((m) => !/Failed to load resource/.test(m)), [])
  } finally {
    await closePage(page)
    await host.stop()
  }
}

const statusText = (page) => page.locator('#brindle-about-update-status').innerText()
const requestsTo = (page, route) => page.evaluate((r) => window.__requests.filter((q) => q.url.startsWith(r)).length, route)

test('about: up to date, a failed check, and the lines of the dialog', async () => {
  up.manifest = { version: '1.0.13' }
  await withPage(async (page) => {
    await page.evaluate(() => Brindle.openAbout())
    await page.locator('#brindle-about-update-status', { hasText: '当前已是最新版本' }).waitFor()
    const seen = await page.evaluate(() => ({
      title: document.querySelector('.brindle-about-name').textContent,
      badge: document.querySelector('#brindle-about-version-badge').textContent,
      subtitle: document.querySelector('.brindle-about-subtitle').textContent,
      dot: document.querySelector('#brindle-about-update-dot').hidden,
      usage: document.querySelector('#brindle-about-usage-count').hidden,
      links: [...document.querySelectorAll('.brindle-about-links button')].map((b) => b.textContent),
      device: document.querySelector('.brindle-about-device').textContent,
      hint: document.querySelector('.brindle-about-device').title,
    }))
    assert.deepEqual(seen, {
      title: 'Orbimind',
      badge: 'v' + (await page.evaluate(() => APP_VERSION)),
      subtitle: 'Linux 桌面思维导图工具',
      dot: true,
      usage: true,
      links: ['官网', '更新日志'],
      device: '设备编号：' + (await page.evaluate(() => DEVICE_ID)),
      hint: '点击复制设备编号',
    })
    // The badge's double click shows the usage line; closing hides it again.
    await page.dblclick('#brindle-about-version-badge')
    assert.equal(await page.locator('#brindle-about-usage-count').innerText(), '已使用 1 次')
    await page.click('.brindle-about-links button >> text=官网')
    assert.ok((await ipcMessages(page)).includes('external:https://orbimind.app/'))
    await page.mouse.click(5, 400) // the overlay beside the card
    assert.equal(await page.locator('#brindle-about-modal').isHidden(), true)

    up.manifest = 500
    await page.evaluate(() => Brindle.openAbout())
    assert.equal(await page.locator('#brindle-about-usage-count').isHidden(), true)
    await page.locator('#brindle-about-update-status', { hasText: '检查失败' }).waitFor()
  })
})

test('about: an update goes to the download page and downloads nothing', async () => {
  up.manifest = { version: '1.0.14', url: 'https://orbimind.example/release', sha256: 'ab'.repeat(32) }
  await withPage(async (page) => {
    await page.evaluate(() => Brindle.openAbout())
    const link = page.locator('.brindle-update-link')
    await link.waitFor()
    assert.equal(await link.innerText(), '发现新版本 v1.0.14，便携版请前往官网下载新压缩包 →')
    assert.equal(await page.locator('#brindle-about-update-dot').isVisible(), true)
    await link.click()
    assert.deepEqual((await ipcMessages(page)).filter((m) => m.startsWith('external:')), ['external:https://orbimind.app/download'])
    assert.equal(await requestsTo(page, '/_update/download'), 0)
    // A second opening knows the update without asking the server again.
    await page.keyboard.press('Escape')
    const checks = up.requests.length
    await page.evaluate(() => Brindle.openAbout())
    await link.waitFor()
    assert.equal(up.requests.length, checks)
  })
})

// Starts a download through the host's route, its installer held half-way.
async function startHeldDownload(page) {
  let release
  up.hold = new Promise((r) => (release = r))
  const answer = await page.evaluate(async () => {
    await api('/_update/check')
    return jsonPost('/_update/download', {})
  })
  assert.deepEqual(answer, { ok: true })
  return () => {
    up.hold = null
    release()
  }
}

test('about: progress of a running download, polled only while shown; install after the snapshot', async () => {
  up.installer = Buffer.alloc(3 * 1024 * 1024, 7)
  up.manifest = { version: '1.0.14', sha256: up.sha256() }
  await withPage(async (page) => {
    const release = await startHeldDownload(page)
    await page.evaluate(() => Brindle.openAbout())
    await page.locator('#brindle-about-update-status', { hasText: '正在下载新版本 50%（1.5/3.0 MB）…' }).waitFor()
    const polls = await requestsTo(page, '/_update/status')
    await page.waitForTimeout(1000)
    assert.ok((await requestsTo(page, '/_update/status')) - polls >= 2, 'polled while shown')
    await page.keyboard.press('Escape')
    const closedAt = await requestsTo(page, '/_update/status')
    await page.waitForTimeout(700)
    assert.equal(await requestsTo(page, '/_update/status'), closedAt, 'no polls while hidden')

    await page.evaluate(() => Brindle.openAbout())
    await page.locator('#brindle-about-update-status', { hasText: '正在下载新版本 50%' }).waitFor()
    release()
    const install = page.locator('#brindle-about-update-status button', { hasText: '立即安装' })
    await install.waitFor()
    assert.match(await statusText(page), /安装时 Orbimind 将自动退出并重启/)

    // Unsaved work first, then the hand-off; the button comes back after 3 s.
    await page.evaluate(() => markDirty())
    const now = Date.now()
    await page.clock.install({ time: now })
    await page.clock.pauseAt(now + 1000)
    await install.click()
    const button = page.locator('#brindle-about-update-status button')
    assert.equal(await button.innerText(), '正在安装，请稍候…')
    assert.equal(await button.isDisabled(), true)
    await page.waitForFunction(() => window.__ipcLog.some((m) => m.startsWith('update-install:')), null, { polling: 50 })
    const handOff = await page.evaluate(() => ({
      message: window.__ipcLog.find((m) => m.startsWith('update-install:')),
      at: window.__ipcLog.findIndex((m) => m.startsWith('update-install:')),
      snapshot: window.__requests.filter((r) => r.url === '/_autosave').map((r) => r.ipcAt),
    }))
    assert.match(handOff.message, /^update-install:\/.*\/update\/orbimind-setup-1\.0\.14\.exe$/)
    // (The editor's own delayed snapshot of the change may follow later.)
    assert.ok(handOff.snapshot.length >= 1 && handOff.snapshot[0] <= handOff.at, 'the snapshot left before the hand-off')
    await page.clock.runFor(2900)
    assert.equal(await button.isDisabled(), true)
    await page.clock.runFor(200)
    assert.equal(await button.innerText(), '立即安装')
    assert.equal(await button.isDisabled(), false)
  })
})

test('about: a checksum mismatch is healed by checking again and retrying with the new value', async () => {
  up.installer = Buffer.alloc(1024 * 1024, 3)
  up.manifest = { version: '1.0.14', url: 'https://orbimind.example/release', sha256: 'cd'.repeat(32) }
  await withPage(async (page, host) => {
    const release = await startHeldDownload(page)
    await page.evaluate(() => Brindle.openAbout())
    await page.locator('#brindle-about-update-status', { hasText: '正在下载新版本' }).waitFor()
    release()
    await page.locator('#brindle-about-update-status', { hasText: '下载失败：sha256 校验失败（期望 cdcdcdcd…' }).waitFor()
    assert.deepEqual(
      await page.locator('#brindle-about-update-status button').allInnerTexts(),
      ['重新检查并重试', '手动下载'],
    )
    // The server rebuilt its installer meanwhile.
    up.manifest = { version: '1.0.14', sha256: up.sha256() }
    await page.click('text=重新检查并重试')
    await page.locator('#brindle-about-update-status button', { hasText: '立即安装' }).waitFor()
    assert.match(host.log(), /下载完成: v1\.0\.14/)
  })
})

test('texts: overrides win over both tables, a missing key shows itself, {app} is the name', async () => {
  await withPage(async (page) => {
    const texts = await page.evaluate(() => {
      const t = Brindle.t
      const zh = [t('common.close'), t('update.installHint'), t('no.such.key'), t('update.available', { version: '{app}' })]
      Brindle.init({ appName: 'Zed', version: '2.0', lang: 'en', notifications: false, strings: { 'common.close': 'Shut {app}' } })
      const en = [t('common.close'), t('update.installHint'), t('about.usage', { count: 3 }), t('update.downloading', { percent: 5 })]
      return { zh, en }
    })
    assert.deepEqual(texts.zh, ['关闭', '安装时 Orbimind 将自动退出并重启', 'no.such.key', '发现新版本 v{app}，便携版请前往官网下载新压缩包'])
    assert.deepEqual(texts.en, ['Shut Zed', 'Zed will quit and restart automatically', 'Opened 3 times', 'Downloading 5% ({received}/{total} MB)…'])
  })
})

test('Escape closes feedback, then tools, then about; then nothing is left', async () => {
  await withPage(async (page) => {
    const order = await page.evaluate(() => {
      Brindle.openAbout()
      Brindle.openTools()
      Brindle.openFeedback()
      const open = () => ['feedback', 'tools', 'about'].filter((n) => !document.getElementById(`brindle-${n}-modal`).hidden)
      const seen = [open()]
      for (let i = 0; i < 4; i++) seen.push([Brindle.handleEsc(), ...open()])
      return seen
    })
    assert.deepEqual(order, [['feedback', 'tools', 'about'], [true, 'tools', 'about'], [true, 'about'], [true], [false]])
    // The key itself closes the top dialog and goes no further.
    await page.evaluate(() => Brindle.openAbout())
    await page.keyboard.press('Escape')
    assert.equal(await page.locator('#brindle-about-modal').isHidden(), true)
  })
})

test('tools: the host serves no list, so the dialog offers a retry; a served list is drawn safely', async () => {
  await withPage(async (page) => {
    await page.evaluate(() => Brindle.openTools())
    await page.locator('#brindle-tools-modal', { hasText: '清单加载失败' }).waitFor()
    await page.route('**/_tools/manifest', (route) =>
      route.fulfill({
        contentType: 'application/json',
        body: JSON.stringify({
          success: true,
          menu: [
            {
              name: '写作',
              children: [
                { slug: 'tarvel', tagline: '<b>Markdown</b>', url: 'https://tarvel.example/' },
                { name: 'Zevo', name_en: 'Zevo EN', url: 'javascript:alert(1)' },
              ],
            },
          ],
        }),
      }),
    )
    await page.click('#brindle-tools-modal button >> text=重试')
    await page.locator('.brindle-tool').first().waitFor()
    const drawn = await page.evaluate(() => ({
      group: document.querySelector('.brindle-tools-group').textContent,
      tools: [...document.querySelectorAll('.brindle-tool')].map((t) => ({
        text: t.querySelector('.brindle-tool-words').innerText.replace(/\n+/g, '|'),
        buttons: t.querySelectorAll('button').length,
        indent: t.style.marginLeft,
      })),
      bold: document.querySelectorAll('.brindle-tool b').length,
    }))
    assert.deepEqual(drawn, {
      group: '写作',
      tools: [
        { text: 'tarvel|<b>Markdown</b>', buttons: 1, indent: '14px' },
        { text: 'Zevo', buttons: 0, indent: '14px' },
      ],
      bold: 0,
    })
    await page.click('.brindle-tool button')
    assert.ok((await ipcMessages(page)).includes('external:https://tarvel.example/'))
    await page.mouse.click(5, 400)
    assert.equal(await page.locator('#brindle-tools-modal').isHidden(), true)
  })
})
