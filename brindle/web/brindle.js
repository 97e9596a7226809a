// The application services' dialogs, drawn on top of any host page: about
// (version, device number, update status and controls), feedback (with
// attachments, the user's threads and follow-up replies), notification
// cards for new replies, and tool recommendations. Dependency-free; all it
// needs comes from Brindle.init's options, the /_update/ and /_feedback/
// routes, and the host's message channel ("external:", "update-install:").
//
// Requests go through window.fetch looked up at request time: the host page
// wraps fetch (adding its token) after this script has run.
;(function () {
  'use strict'
  // A second load keeps the first instance and its state.
  if (window.Brindle) return

  const MIB = 1024 * 1024
  const IMAGE_TYPES = ['jpg', 'jpeg', 'png', 'gif', 'webp']
  const FILE_TYPES = ['txt', 'log', 'md', 'pdf', 'zip']
  const ATTACH = { count: 3, image: 5 * MIB, file: 10 * MIB, total: 20 * MIB }
  const MIME_BY_TYPE = {
    jpg: 'image/jpeg',
    jpeg: 'image/jpeg',
    png: 'image/png',
    gif: 'image/gif',
    webp: 'image/webp',
    txt: 'text/plain',
    log: 'text/plain',
    md: 'text/markdown',
    pdf: 'application/pdf',
    zip: 'application/zip',
  }
  const PROGRESS_POLL_MS = 300
  const INSTALL_RESTORE_MS = 3000
  const NOTIFY_FIRST_POLLS_MS = [1000, 4000, 9000, 15000]
  const NOTIFY_POLL_MS = 180000
  const CARD_LIFE_MS = 15000
  const CARD_SLIDE_MS = 350
  const TOAST_MS = 2000

  // key: [Chinese, English]
  const TEXTS = {
    'common.close': ['关闭', 'Close'],
    'common.cancel': ['取消', 'Cancel'],
    'common.operationFailed': ['操作失败: {msg}', 'Operation failed: {msg}'],
    'about.deviceId': ['设备编号：{id}', 'Device ID: {id}'],
    'about.deviceIdCopied': ['设备编号已复制', 'Device ID copied'],
    'about.deviceIdCopyHint': ['点击复制设备编号', 'Click to copy device ID'],
    'about.usage': ['已使用 {count} 次', 'Opened {count} times'],
    'about.homepage': ['官网', 'Website'],
    'about.changelog': ['更新日志', 'Changelog'],
    'feedback.title': ['问题反馈', 'Feedback'],
    'feedback.type.feature': ['功能建议', 'Feature suggestion'],
    'feedback.type.bug': ['Bug 反馈', 'Bug report'],
    'feedback.contentPlaceholder': [
      '请描述你遇到的问题或想要的功能…（5~2000 字）',
      "Describe the issue or the feature you'd like… (5–2000 chars)",
    ],
    'feedback.attach': ['添加附件', 'Attach files'],
    'feedback.attachHint': ['最多 3 个：图片 ≤5MB，文件 ≤10MB，共 ≤20MB', 'Up to 3: image ≤5MB, file ≤10MB, total ≤20MB'],
    'feedback.attachTooMany': ['最多添加 3 个附件', 'Up to 3 attachments'],
    'feedback.attachBadType': [
      '不支持的附件类型（jpg/png/gif/webp/txt/log/md/pdf/zip）',
      'Unsupported file type (jpg/png/gif/webp/txt/log/md/pdf/zip)',
    ],
    'feedback.attachTooLarge': ['附件过大（图片 ≤5MB，文件 ≤10MB）', 'Attachment too large (image ≤5MB, file ≤10MB)'],
    'feedback.attachTotalTooLarge': ['附件总大小不能超过 20MB', 'Total attachments must be ≤20MB'],
    'feedback.attachReading': ['附件读取中，请稍候…', 'Reading attachments, please wait…'],
    'feedback.contactPlaceholder': ['联系方式（选填）：邮箱 / 微信 / QQ', 'Contact (optional): email / Discord / X'],
    'feedback.deviceInfo': ['设备信息', 'Device info'],
    'feedback.submit': ['提交反馈', 'Submit'],
    'feedback.submitting': ['提交中…', 'Submitting…'],
    'feedback.myFeedback': ['我的反馈', 'My feedback'],
    'feedback.offline': [
      '网络不可用，提交失败。可稍后重试，或到反馈中心网页提交。',
      'Network unavailable. Try again later or use the web feedback center.',
    ],
    'feedback.openWeb': ['打开反馈中心网页', 'Open feedback website'],
    'feedback.rateLimited': ['提交过于频繁，请稍后再试', 'Too many submissions, please try later'],
    'feedback.duplicate': ['请勿重复提交，稍等片刻再试', 'You already submitted this. Please wait a moment.'],
    'feedback.tooLong': ['内容过长（最多 2000 字符）', 'Content too long (max 2000 chars)'],
    'feedback.tooShort': ['内容太短（至少 5 个字符）', 'Content too short (min 5 chars)'],
    'feedback.submitted': ['已提交，感谢反馈！', 'Submitted. Thank you!'],
    'feedback.approved': ['已公开', 'Published'],
    'feedback.rejected': ['未通过', 'Not approved'],
    'feedback.pending': ['审核中', 'Pending review'],
    'feedback.empty': ['还没有提交过反馈', 'No feedback yet'],
    'feedback.reply': ['站长回复：', 'Reply:'],
    'feedback.me': ['我：', 'Me:'],
    'feedback.followup': ['继续回复', 'Reply'],
    'feedback.followupPlaceholder': [
      '补充说明或回复站长…（1~2000 字，可带附件）',
      'Add details or reply… (1–2000 chars, attachments supported)',
    ],
    'feedback.send': ['发送', 'Send'],
    'feedback.sending': ['发送中…', 'Sending…'],
    'feedback.emptyReply': ['请输入回复内容', 'Please enter your reply'],
    'feedback.notifyTitle': ['站长回复了你的反馈', 'New reply to your feedback'],
    'feedback.notifyMine': ['我的反馈：', 'My feedback:'],
    'feedback.notifyGotIt': ['我知道了', 'Got it'],
    'update.checking': ['正在检查…', 'Checking…'],
    'update.checkFailed': ['检查失败', 'Check failed'],
    'update.upToDate': ['当前已是最新版本', "You're on the latest version"],
    'update.available': ['有新版本可用 v{version}', 'New version v{version} available'],
    'update.downloading': [
      '正在下载新版本 {percent}%（{received}/{total} MB）…',
      'Downloading {percent}% ({received}/{total} MB)…',
    ],
    'update.installNow': ['立即安装', 'Install now'],
    'update.installing': ['正在安装，请稍候…', 'Installing…'],
    'update.installHint': ['安装时 {app} 将自动退出并重启', '{app} will quit and restart automatically'],
    'update.downloadFailed': ['下载失败：{msg}', 'Download failed: {msg}'],
    'update.retryDownload': ['重新检查并重试', 'Recheck and retry'],
    'update.manualDownload': ['手动下载', 'Download manually'],
    'tools.title': ['工具推荐', 'More tools'],
    'tools.visit': ['访问主页', 'Visit'],
    'tools.empty': ['暂无推荐', 'Nothing here yet'],
    'tools.loadFailed': ['清单加载失败', 'Failed to load'],
    'tools.retry': ['重试', 'Retry'],
  }

  let opts = {}
  const upd = { version: '', url: '', setupUrl: '', sha256: '' }
  const own = (o, k) => o != null && Object.prototype.hasOwnProperty.call(o, k)

  // ---- shared helpers -------------------------------------------------------

  function t(key, params) {
    const column = opts.lang === 'en' ? 1 : 0
    let text
    if (own(opts.strings, key)) text = opts.strings[key]
    else if (own(TEXTS, key)) text = TEXTS[key][column]
    else text = key
    // One pass, so a parameter's own text is never substituted again.
    return String(text).replace(/\{(\w+)\}/g, (whole, name) => {
      if (own(params, name)) return String(params[name])
      if (name === 'app' && opts.appName) return String(opts.appName)
      return whole
    })
  }

  function esc(value) {
    return String(value == null ? '' : value).replace(/[&<>"']/g, (c) => '&#' + c.charCodeAt(0) + ';')
  }

  // Only web addresses leave the page; control characters would let one
  // smuggle more than an address into the host's message.
  function safeUrl(url) {
    const s = url == null ? '' : String(url)
    return /^https?:\/\//i.test(s) && !/[\u0000-\u001f\u007f]/.test(s) ? s : ''
  }

  function sender() {
    return opts.ipc || window.ipc || null
  }

  function openExternal(url) {
    const safe = safeUrl(url)
    if (!safe) return
    const channel = sender()
    if (channel) {
      try {
        channel.postMessage('external:' + safe)
        return
      } catch (_) {}
    }
    window.open(safe, '_blank')
  }

  function firstSafe(...urls) {
    for (const u of urls) if (safeUrl(u)) return u
    return ''
  }

  let toastEl = null
  let toastTimer = 0
  function toast(text) {
    if (!toastEl) {
      toastEl = el('div', 'brindle-toast')
      toastEl.id = 'brindle-toast'
      toastEl.setAttribute('role', 'status')
      document.body.appendChild(toastEl)
    }
    toastEl.textContent = String(text)
    toastEl.classList.add('brindle-toast-show')
    clearTimeout(toastTimer)
    toastTimer = setTimeout(() => toastEl.classList.remove('brindle-toast-show'), TOAST_MS)
  }

  function el(tag, cls, text) {
    const e = document.createElement(tag)
    if (cls) e.className = cls
    if (text != null) e.textContent = String(text)
    return e
  }

  // Line icons of this library's own (emoji may have no font to draw them).
  const ICONS = {
    clip: '<path d="m20 11.5-7.8 7.8a5 5 0 0 1-7.1-7.1l8.2-8.2a3.3 3.3 0 0 1 4.7 4.7l-8.2 8.2a1.7 1.7 0 0 1-2.4-2.4l7.5-7.5"/>',
    doc: '<path d="M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z"/><path d="M14 3v5h5M9 13h6M9 17h4"/>',
    image: '<rect x="3.5" y="4.5" width="17" height="15" rx="2"/><circle cx="9" cy="10" r="1.6"/><path d="m20.5 16-5-5-9 8.5"/>',
  }
  function icon(name) {
    const span = el('span', 'brindle-ic')
    span.innerHTML =
      '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' +
      ICONS[name] +
      '</svg>'
    return span
  }

  function button(cls, text, onClick) {
    const b = el('button', 'brindle-btn' + (cls ? ' ' + cls : ''), text)
    b.type = 'button'
    if (onClick) b.addEventListener('click', onClick)
    return b
  }

  // The JSON answer of a local route; rejects on a network failure, an
  // error status or a body that is not JSON.
  async function request(path, body) {
    const init = body === undefined ? {} : { method: 'POST', headers: { 'Content-Type': 'application/json' }, body }
    const res = await window.fetch(path, init)
    if (!res.ok) throw new Error('HTTP ' + res.status)
    return res.json()
  }
  const getJson = (path) => request(path)
  const postJson = (path, value) => request(path, JSON.stringify(value))

  // A full-window overlay with its card, hidden until shown.
  function modal(id, cardClass) {
    const overlay = el('div', 'brindle-modal')
    overlay.id = id
    overlay.hidden = true
    const card = el('div', 'brindle-card ' + cardClass)
    card.setAttribute('role', 'dialog')
    card.setAttribute('aria-modal', 'true')
    overlay.appendChild(card)
    document.body.appendChild(overlay)
    return { overlay, card }
  }

  const shown = (m) => !!m && !m.overlay.hidden

  // Wheel turns over a dialog stay in it: a scrollable text field scrolls
  // first, then the dialog's body; the page behind never sees them (a held
  // Ctrl or Alt lets a zoom gesture through).
  function keepWheel(overlay, body) {
    overlay.addEventListener(
      'wheel',
      (e) => {
        if (e.ctrlKey || e.altKey) return
        e.preventDefault()
        e.stopPropagation()
        const unit = e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? body.clientHeight : 1
        const dy = e.deltaY * unit
        const field = e.target instanceof Element ? e.target.closest('textarea') : null
        if (field && canScroll(field, dy)) field.scrollTop += dy
        else body.scrollTop += dy
      },
      { passive: false },
    )
  }

  function canScroll(node, dy) {
    if (node.scrollHeight <= node.clientHeight) return false
    return dy < 0 ? node.scrollTop > 0 : node.scrollTop + node.clientHeight < node.scrollHeight
  }

  function closeButton(onClick) {
    const b = button('brindle-x', '✕', onClick)
    b.setAttribute('aria-label', t('common.close'))
    return b
  }

  // ---- attachments ------------------------------------------------------------

  const typeOf = (name) => {
    const dot = name.lastIndexOf('.')
    return dot < 0 ? '' : name.slice(dot + 1).toLowerCase()
  }

  // A list of attachments of one form (the feedback form or a reply box),
  // drawn as chips into `chips`; refusals go to `report`.
  function attachmentList(chips, report) {
    return { items: [], chips, report }
  }

  function addFiles(list, files) {
    for (const file of files) {
      const name = file.name
      const type = typeOf(name)
      const image = IMAGE_TYPES.includes(type)
      const total = list.items.reduce((sum, a) => sum + a.size, 0)
      let refusal = ''
      if (list.items.length >= ATTACH.count) refusal = 'feedback.attachTooMany'
      else if (!image && !FILE_TYPES.includes(type)) refusal = 'feedback.attachBadType'
      else if (file.size === 0 || file.size > (image ? ATTACH.image : ATTACH.file)) refusal = 'feedback.attachTooLarge'
      else if (total + file.size > ATTACH.total) refusal = 'feedback.attachTotalTooLarge'
      if (refusal) {
        list.report(t(refusal))
        continue
      }
      const entry = {
        name,
        mime: String(file.type || '').trim().toLowerCase() || MIME_BY_TYPE[type] || 'application/octet-stream',
        size: file.size,
        image,
        loading: true,
        data: '',
        thumb: '',
      }
      list.items.push(entry)
      readInto(list, entry, file)
    }
    drawChips(list)
  }

  function readInto(list, entry, file) {
    const reader = new FileReader()
    reader.onload = () => {
      if (!list.items.includes(entry)) return
      const url = String(reader.result || '')
      entry.data = url.slice(url.indexOf(',') + 1)
      if (entry.image) entry.thumb = url
      entry.loading = false
      drawChips(list)
    }
    reader.onerror = () => {
      const at = list.items.indexOf(entry)
      if (at >= 0) list.items.splice(at, 1)
      drawChips(list)
    }
    reader.readAsDataURL(file)
  }

  function drawChips(list) {
    list.chips.replaceChildren(
      ...list.items.map((entry) => {
        const chip = el('div', 'brindle-chip')
        if (entry.thumb) {
          const img = el('img', 'brindle-chip-thumb')
          img.src = entry.thumb
          img.alt = ''
          chip.appendChild(img)
        } else {
          const symbol = icon(entry.image ? 'image' : 'doc')
          symbol.classList.add('brindle-chip-doc')
          chip.appendChild(symbol)
        }
        chip.appendChild(el('span', 'brindle-chip-name', entry.name))
        chip.appendChild(
          el('span', 'brindle-chip-size', entry.loading ? t('feedback.attachReading') : '(' + Math.ceil(entry.size / 1024) + 'KB)'),
        )
        chip.appendChild(
          button('brindle-chip-x', '✕', () => {
            const at = list.items.indexOf(entry)
            if (at >= 0) list.items.splice(at, 1)
            drawChips(list)
          }),
        )
        return chip
      }),
    )
    list.chips.hidden = list.items.length === 0
  }

  const stillLoading = (list) => list.items.some((a) => a.loading)
  const outgoing = (list) => list.items.map((a) => ({ name: a.name, mime: a.mime, data: a.data }))

  // A pasted picture often has no usable name: it is named by its type.
  const EXT_BY_IMAGE_MIME = { 'image/jpeg': 'jpg', 'image/png': 'png', 'image/gif': 'gif', 'image/webp': 'webp' }
  function namedPicture(file) {
    if (file.name && file.name.includes('.')) return file
    const mime = String(file.type).toLowerCase()
    const ext = EXT_BY_IMAGE_MIME[mime] || mime.split('/')[1] || 'png'
    return new File([file], (file.name || 'image') + '.' + ext, { type: file.type })
  }

  // Pictures pasted into `field` become attachments of `list` instead of text.
  function takePastedPictures(field, list) {
    field.addEventListener('paste', (e) => {
      const data = e.clipboardData
      const files = (data ? [...data.items] : [])
        .filter((it) => it.kind === 'file' && /^image\//i.test(it.type))
        .map((it) => it.getAsFile())
        .filter(Boolean)
      if (files.length) {
        e.preventDefault()
        addFiles(list, files.map(namedPicture))
        return
      }
      // A web view may hand the event nothing at all when the clipboard
      // holds only a picture (WebKitGTK does): the clipboard is read instead.
      if (data && data.types.length === 0 && navigator.clipboard && navigator.clipboard.read) {
        e.preventDefault()
        clipboardPictures().then(
          (found) => found.length && addFiles(list, found),
          () => {},
        )
      }
    })
  }

  async function clipboardPictures() {
    const files = []
    for (const item of await navigator.clipboard.read()) {
      const type = item.types.find((t) => /^image\//i.test(t))
      if (type) files.push(namedPicture(new File([await item.getType(type)], '', { type })))
    }
    return files
  }

  // An attach button with its hidden file input, feeding `list`.
  function attachControls(list) {
    const input = el('input', 'brindle-file-input')
    input.type = 'file'
    input.multiple = true
    input.accept = [...IMAGE_TYPES, ...FILE_TYPES].map((x) => '.' + x).join(',')
    input.hidden = true
    input.addEventListener('change', () => {
      const files = [...input.files]
      input.value = ''
      addFiles(list, files)
    })
    const open = button('brindle-attach', t('feedback.attach'), () => input.click())
    open.prepend(icon('clip'))
    return { input, open }
  }

  // Attachments of a thread or reply as the service lists them: a picture
  // with a web address shows a thumbnail, another file a link, anything
  // without a safe address its bare name, which does nothing when clicked.
  function remoteAttachments(list) {
    const row = el('div', 'brindle-remote-files')
    for (const a of Array.isArray(list) ? list : []) {
      if (!a || typeof a !== 'object') continue
      const name = a.name == null ? '' : String(a.name)
      const url = safeUrl(a.url)
      const isImage = /^image\//i.test(String(a.mime || ''))
      if (!url) {
        const plain = el('span', 'brindle-remote-name', name)
        plain.prepend(icon('doc'))
        row.appendChild(plain)
        continue
      }
      const link = remoteLink(name, url)
      if (!isImage) {
        row.appendChild(link)
        continue
      }
      // A picture the page may not load (its content policy, the network)
      // falls back to its link.
      const thumb = el('img', 'brindle-remote-thumb')
      thumb.alt = name
      thumb.title = name
      thumb.addEventListener('click', () => openExternal(url))
      thumb.addEventListener('error', () => thumb.replaceWith(link))
      thumb.src = url
      row.appendChild(thumb)
    }
    return row
  }

  function remoteLink(name, url) {
    const link = el('span', 'brindle-remote-link', name)
    link.prepend(icon('doc'))
    link.title = name
    link.tabIndex = 0
    link.setAttribute('role', 'link')
    link.addEventListener('click', () => openExternal(url))
    link.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') openExternal(url)
    })
    return link
  }

  // ---- about dialog -----------------------------------------------------------

  const about = { m: null, gen: 0, poll: 0 }

  function buildAbout() {
    const m = modal('brindle-about-modal', 'brindle-about-card')
    const c = m.card
    if (opts.logoUrl) {
      const logo = el('img', 'brindle-about-logo')
      logo.src = String(opts.logoUrl)
      logo.alt = ''
      c.appendChild(logo)
    }
    const title = el('div', 'brindle-about-title')
    title.appendChild(el('span', 'brindle-about-name', opts.edition || opts.appName || ''))
    const badge = el('span', 'brindle-about-badge', 'v' + (opts.version || ''))
    badge.id = 'brindle-about-version-badge'
    const dot = el('span', 'brindle-about-dot')
    dot.id = 'brindle-about-update-dot'
    dot.hidden = true
    badge.appendChild(dot)
    title.appendChild(badge)
    c.appendChild(title)
    if (opts.subtitle) c.appendChild(el('div', 'brindle-about-subtitle', opts.subtitle))
    const usage = el('div', 'brindle-pill brindle-about-usage')
    usage.id = 'brindle-about-usage-count'
    usage.hidden = true
    c.appendChild(usage)
    const path = el('div', 'brindle-about-path')
    path.hidden = true
    c.appendChild(path)
    c.appendChild(button('brindle-block brindle-about-close', t('common.close'), closeAbout))
    const status = el('div', 'brindle-about-status')
    status.id = 'brindle-about-update-status'
    c.appendChild(status)
    const links = el('div', 'brindle-about-links')
    for (const [key, url] of [
      ['about.homepage', opts.homepageUrl],
      ['about.changelog', opts.changelogUrl],
    ]) {
      if (safeUrl(url)) links.appendChild(button('brindle-link', t(key), () => openExternal(url)))
    }
    if (links.children.length) c.appendChild(links)
    c.appendChild(el('div', 'brindle-divider'))
    const device = el('div', 'brindle-about-device')
    device.hidden = true
    device.addEventListener('click', copyDeviceId)
    c.appendChild(device)
    if (opts.footer) c.appendChild(el('div', 'brindle-about-footer', String(opts.footer).toUpperCase()))

    badge.addEventListener('dblclick', () => {
      const show = usage.hidden
      usage.hidden = !show
      path.hidden = !show || !path.textContent
    })
    m.overlay.addEventListener('click', (e) => {
      if (e.target === m.overlay) closeAbout()
    })
    Object.assign(about, { m, status, usage, path, device, dot })
  }

  function openAbout() {
    if (!about.m) buildAbout()
    about.path.textContent = opts.exePath ? String(opts.exePath) : ''
    about.path.hidden = true
    about.usage.textContent = t('about.usage', { count: opts.usageCount == null ? 0 : opts.usageCount })
    about.usage.hidden = true
    const id = opts.deviceId == null ? '' : String(opts.deviceId)
    about.device.textContent = id ? t('about.deviceId', { id }) : ''
    about.device.title = t('about.deviceIdCopyHint')
    about.device.hidden = !id
    about.m.overlay.hidden = false
    about.gen++
    stopPolling()
    about.status.hidden = opts.update === false
    if (opts.update !== false) updateStatus()
  }

  function closeAbout() {
    if (!about.m) return
    about.m.overlay.hidden = true
    about.usage.hidden = true
    about.path.hidden = true
    about.gen++
    stopPolling()
  }

  async function copyDeviceId() {
    const id = String(opts.deviceId)
    let copied = false
    try {
      if (navigator.clipboard && navigator.clipboard.writeText) {
        await navigator.clipboard.writeText(id)
        copied = true
      }
    } catch (_) {}
    if (!copied) copied = copyByCommand(id)
    toast(copied ? t('about.deviceIdCopied') : t('common.operationFailed', { msg: '' }))
  }

  function copyByCommand(text) {
    const area = el('textarea', 'brindle-offscreen')
    area.value = text
    area.setAttribute('readonly', '')
    document.body.appendChild(area)
    area.select()
    let ok = false
    try {
      ok = document.execCommand('copy')
    } catch (_) {}
    area.remove()
    return ok
  }

  // The update part of the about dialog: every answer is dropped when the
  // dialog was closed or reopened since its request left (`gen`).
  function setStatus(...nodes) {
    about.status.title = ''
    about.status.replaceChildren(...nodes)
  }
  const statusLine = (key, faint) => setStatus(el('div', faint ? 'brindle-faint' : '', t(key)))

  async function updateStatus() {
    const gen = about.gen
    let s = null
    try {
      s = await getJson('/_update/status')
    } catch (_) {}
    if (gen !== about.gen) return
    if (s && s.available_version && !upd.version) {
      Object.assign(upd, {
        version: String(s.available_version),
        url: s.update_url || '',
        setupUrl: s.setup_url || '',
        sha256: s.setup_sha256 || '',
      })
    }
    if (s && s.phase === 'downloading') return showProgress(s)
    if (s && s.phase === 'downloaded') return showInstall(s.path)
    if ((s && s.phase === 'failed') || upd.version) return showAvailable()
    statusLine('update.checking', true)
    let c = null
    try {
      c = await getJson('/_update/check')
    } catch (_) {}
    if (gen !== about.gen) return
    if (c && c.has_update) {
      Object.assign(upd, {
        version: c.latest_version || '',
        url: c.url || '',
        setupUrl: c.setup_url || '',
        sha256: c.setup_sha256 || '',
      })
      showAvailable()
    } else if (!c || c.error) {
      statusLine('update.checkFailed')
      if (c) about.status.title = String(c.error)
    } else {
      statusLine('update.upToDate')
    }
  }

  function showAvailable() {
    about.dot.hidden = false
    setStatus(button('brindle-link brindle-update-link', t('update.available', { version: upd.version }) + ' →', onAvailable))
  }

  function onAvailable() {
    if (opts.isWindows === false || opts.portable === true) {
      openExternal(firstSafe(opts.portable === true ? opts.downloadPageUrl : '', upd.url, opts.downloadPageUrl))
    } else {
      startDownload()
    }
  }

  async function startDownload() {
    const gen = about.gen
    let r = null
    try {
      r = await postJson('/_update/download', { url: upd.setupUrl || '', version: upd.version || '', sha256: upd.sha256 || '' })
    } catch (_) {}
    if (gen !== about.gen) return
    if (r && r.ok) showProgress({ received: 0, total: 0 })
    else showFailed(r && r.error ? r.error : '')
  }

  const megabytes = (n) => (n > 0 ? (n / MIB).toFixed(1) : '0')

  function drawProgress(s) {
    const received = Number(s.received) || 0
    const total = Number(s.total) || 0
    const percent = total > 0 ? Math.min(100, Math.floor((received * 100) / total)) : 0
    const bar = el('div', 'brindle-progress')
    const fill = el('div', 'brindle-progress-fill')
    fill.style.width = percent + '%'
    bar.appendChild(fill)
    setStatus(bar, el('div', 'brindle-faint', t('update.downloading', { percent, received: megabytes(received), total: megabytes(total) })))
  }

  function showProgress(s) {
    drawProgress(s)
    stopPolling()
    const gen = about.gen
    let busy = false
    about.poll = setInterval(async () => {
      if (busy) return
      busy = true
      let next = null
      try {
        next = await getJson('/_update/status')
      } catch (_) {}
      busy = false
      if (gen !== about.gen || !next) return
      if (next.phase === 'downloading') return drawProgress(next)
      stopPolling()
      if (next.phase === 'downloaded') showInstall(next.path)
      else if (next.phase === 'failed') showFailed(next.error)
    }, PROGRESS_POLL_MS)
  }

  function stopPolling() {
    clearInterval(about.poll)
    about.poll = 0
  }

  function showInstall(path) {
    const install = button('brindle-primary brindle-block', t('update.installNow'))
    install.addEventListener('click', () => {
      install.disabled = true
      install.classList.add('brindle-busy')
      install.textContent = t('update.installing')
      try {
        const channel = sender()
        if (channel) channel.postMessage('update-install:' + (path || ''))
      } catch (_) {}
      // The installer may have been refused: the button comes back.
      setTimeout(() => {
        if (!install.isConnected) return
        install.disabled = false
        install.classList.remove('brindle-busy')
        install.textContent = t('update.installNow')
      }, INSTALL_RESTORE_MS)
    })
    setStatus(install, el('div', 'brindle-faint', t('update.installHint')))
  }

  function showFailed(message) {
    const row = el('div', 'brindle-row')
    row.appendChild(button('brindle-primary', t('update.retryDownload'), recheckAndRetry))
    row.appendChild(button('', t('update.manualDownload'), () => openExternal(firstSafe(upd.url, opts.downloadPageUrl))))
    setStatus(el('div', 'brindle-error-text', t('update.downloadFailed', { msg: message == null ? '' : message })), row)
  }

  // A failed download may come from an installer rebuilt since the last
  // check: check again and retry with what the server says now.
  async function recheckAndRetry() {
    const gen = about.gen
    statusLine('update.checking', true)
    let c = null
    try {
      c = await getJson('/_update/check')
    } catch (_) {}
    if (gen !== about.gen) return
    if (c && c.has_update) {
      Object.assign(upd, {
        version: c.latest_version || '',
        url: c.url || upd.url,
        setupUrl: c.setup_url || '',
        sha256: c.setup_sha256 || '',
      })
      return startDownload()
    }
    if (c && !c.error) return statusLine('update.upToDate')
    startDownload()
  }

  // ---- feedback dialog --------------------------------------------------------

  const fb = { m: null, kind: 'feature', busy: false, reply: null }

  function buildFeedback() {
    const m = modal('brindle-feedback-modal', 'brindle-feedback-card')
    const head = el('div', 'brindle-feedback-head')
    head.appendChild(el('div', 'brindle-feedback-title', t('feedback.title')))
    head.appendChild(closeButton(closeFeedback))
    const tabs = el('div', 'brindle-tabs')
    const tabFor = {}
    for (const kind of ['feature', 'bug']) {
      const tab = button('brindle-tab', t('feedback.type.' + kind), () => selectKind(kind))
      tab.dataset.kind = kind
      tabFor[kind] = tab
      tabs.appendChild(tab)
    }
    const body = el('div', 'brindle-feedback-body')
    const content = el('textarea', 'brindle-field brindle-content')
    content.maxLength = 2000
    content.rows = 6
    content.placeholder = t('feedback.contentPlaceholder')
    const chips = el('div', 'brindle-chips')
    const banner = el('div', 'brindle-banner')
    const files = attachmentList(chips, (text) => setBanner('error', text))
    takePastedPictures(content, files)
    const attach = attachControls(files)
    const attachRow = el('div', 'brindle-attach-row')
    attachRow.append(attach.open, el('span', 'brindle-faint brindle-attach-hint', t('feedback.attachHint')), attach.input)
    const contact = el('input', 'brindle-field brindle-contact')
    contact.type = 'text'
    contact.maxLength = 200
    contact.placeholder = t('feedback.contactPlaceholder')
    const deviceLine = el(
      'div',
      'brindle-faint brindle-device-line',
      t('feedback.deviceInfo') + ': ' + (opts.edition ? opts.edition + ' ' : '') + 'v' + (opts.version || ''),
    )
    const submit = button('brindle-primary', t('feedback.submit'), submitFeedback)
    const mine = button('', t('feedback.myFeedback'), () => loadThreads(false))
    const actions = el('div', 'brindle-row brindle-feedback-actions')
    actions.append(submit, mine)
    const threads = el('div', 'brindle-threads')
    threads.hidden = true
    body.append(content, attachRow, chips, contact, deviceLine, actions, banner, threads)
    m.card.append(head, tabs, body)
    drawChips(files)
    keepWheel(m.overlay, body)
    Object.assign(fb, { m, tabFor, body, content, contact, files, submit, banner, threads })
    selectKind(fb.kind)
  }

  function selectKind(kind) {
    fb.kind = kind
    for (const [k, tab] of Object.entries(fb.tabFor)) tab.classList.toggle('brindle-tab-on', k === kind)
  }

  function openFeedback() {
    if (!fb.m) buildFeedback()
    setBanner('', '')
    fb.threads.hidden = true
    fb.m.overlay.hidden = false
    setTimeout(() => {
      if (shown(fb.m)) fb.content.focus({ preventScroll: true })
    }, 50)
  }

  // Unsent input stays for the next opening.
  function closeFeedback() {
    if (!fb.m) return
    closeReplyBox()
    fb.m.overlay.hidden = true
  }

  function mapError(error) {
    const s = error == null ? '' : String(error)
    if (!s || s === 'offline') return t('feedback.offline')
    if (s.includes('频繁')) return t('feedback.rateLimited')
    if (s.includes('重复')) return t('feedback.duplicate')
    if (s.includes('长度') || s.includes('short') || s.includes('long')) {
      return t(s.includes('长') && s.includes('过') ? 'feedback.tooLong' : 'feedback.tooShort')
    }
    return s
  }

  function setBanner(kind, text) {
    const b = fb.banner
    b.replaceChildren()
    b.className = 'brindle-banner' + (kind ? ' brindle-banner-' + kind : '')
    b.hidden = !text
    if (!text) return
    b.appendChild(el('div', '', (kind === 'error' ? '⚠ ' : '✓ ') + text))
    if (kind === 'error' && text === t('feedback.offline') && safeUrl(opts.webFeedbackUrl)) {
      b.appendChild(button('brindle-banner-web', t('feedback.openWeb'), () => openExternal(opts.webFeedbackUrl)))
    }
  }

  const charCount = (s) => [...s].length

  async function submitFeedback() {
    if (fb.busy) return
    if (charCount(fb.content.value.trim()) < 5) return setBanner('error', t('feedback.tooShort'))
    if (stillLoading(fb.files)) return setBanner('error', t('feedback.attachReading'))
    fb.busy = true
    fb.submit.disabled = true
    fb.submit.textContent = t('feedback.submitting')
    const body = { kind: fb.kind, content: fb.content.value, contact: fb.contact.value }
    if (fb.files.items.length) body.attachments = outgoing(fb.files)
    let answer = null
    try {
      answer = await postJson('/_feedback/submit', body)
    } catch (_) {}
    fb.busy = false
    fb.submit.disabled = false
    fb.submit.textContent = t('feedback.submit')
    if (answer && answer.success) {
      setBanner('success', t('feedback.submitted'))
      fb.content.value = ''
      fb.contact.value = ''
      fb.files.items.length = 0
      drawChips(fb.files)
      loadThreads(true)
    } else {
      setBanner('error', answer ? mapError(answer.error) : t('feedback.offline'))
    }
  }

  // The user's threads; `keepBanner` leaves a success line in place.
  async function loadThreads(keepBanner) {
    closeReplyBox()
    if (!keepBanner) setBanner('', '')
    let answer = null
    try {
      answer = await postJson('/_feedback/list', {})
    } catch (_) {}
    if (!answer || !answer.success) {
      setBanner('error', answer ? mapError(answer.error) : t('feedback.offline'))
      return
    }
    closeReplyBox()
    const list = Array.isArray(answer.threads) ? answer.threads : []
    fb.threads.replaceChildren(...(list.length ? list.map(threadCard) : [el('div', 'brindle-faint brindle-empty', t('feedback.empty'))]))
    fb.threads.hidden = false
  }

  const STATUS_KEYS = { 1: 'feedback.approved', 2: 'feedback.rejected' }
  const text = (v) => (v == null ? '' : String(v))

  function threadCard(thread) {
    const th = thread && typeof thread === 'object' ? thread : {}
    const card = el('div', 'brindle-thread')
    const head = el('div', 'brindle-thread-head')
    const bug = th.kind === 'bug'
    head.appendChild(el('span', 'brindle-badge ' + (bug ? 'brindle-badge-bug' : 'brindle-badge-feature'), bug ? 'BUG' : t('feedback.type.feature')))
    head.appendChild(el('span', 'brindle-faint', text(th.created_at) + ' · ' + t(STATUS_KEYS[th.status] || 'feedback.pending')))
    card.append(head, el('div', 'brindle-thread-content', text(th.content)), remoteAttachments(th.attachments))
    for (const r of Array.isArray(th.replies) ? th.replies : []) {
      if (!r || typeof r !== 'object') continue
      const admin = r.is_admin !== false
      const bubble = el('div', 'brindle-bubble ' + (admin ? 'brindle-bubble-admin' : 'brindle-bubble-me'))
      const who = el('b', '', t(admin ? 'feedback.reply' : 'feedback.me'))
      const line = el('div', 'brindle-bubble-text')
      line.append(who, document.createTextNode(text(r.content)))
      bubble.append(line, remoteAttachments(r.attachments), el('div', 'brindle-faint brindle-time', text(r.created_at)))
      card.appendChild(bubble)
    }
    const slot = el('div', 'brindle-reply-slot')
    const follow = button('brindle-followup', t('feedback.followup'), () => toggleReplyBox(text(th.id), slot))
    card.append(follow, slot)
    return card
  }

  function toggleReplyBox(threadId, slot) {
    const open = fb.reply && fb.reply.slot === slot
    closeReplyBox()
    if (!open) openReplyBox(threadId, slot)
  }

  function closeReplyBox() {
    if (!fb.reply) return
    fb.reply.box.remove()
    fb.reply = null
  }

  function openReplyBox(threadId, slot) {
    const box = el('div', 'brindle-reply-box')
    const field = el('textarea', 'brindle-field')
    field.maxLength = 2000
    field.rows = 3
    field.placeholder = t('feedback.followupPlaceholder')
    const chips = el('div', 'brindle-chips')
    const status = el('div', 'brindle-error-text brindle-reply-status')
    const files = attachmentList(chips, (msg) => (status.textContent = msg))
    takePastedPictures(field, files)
    const attach = attachControls(files)
    const send = button('brindle-primary', t('feedback.send'))
    const row = el('div', 'brindle-row brindle-reply-actions')
    row.append(attach.open, attach.input, el('span', 'brindle-fill'), button('', t('common.cancel'), closeReplyBox), send)
    box.append(field, chips, status, row)
    drawChips(files)
    slot.appendChild(box)
    const reply = { box, slot, busy: false }
    fb.reply = reply
    send.addEventListener('click', async () => {
      if (reply.busy) return
      status.textContent = ''
      const content = field.value.trim()
      if (!content) return (status.textContent = t('feedback.emptyReply'))
      if (stillLoading(files)) return (status.textContent = t('feedback.attachReading'))
      reply.busy = true
      send.disabled = true
      send.textContent = t('feedback.sending')
      const body = { thread_id: threadId, content: field.value }
      if (files.items.length) body.attachments = outgoing(files)
      let answer = null
      try {
        answer = await postJson('/_feedback/reply', body)
      } catch (_) {}
      reply.busy = false
      if (answer && answer.success) {
        if (fb.reply === reply) closeReplyBox()
        loadThreads(false)
        return
      }
      send.disabled = false
      send.textContent = t('feedback.send')
      status.textContent = answer ? mapError(answer.error) : t('feedback.offline')
    })
    setTimeout(() => field.focus({ preventScroll: true }), 0)
  }

  // ---- notification cards ---------------------------------------------------

  const notify = { box: null, started: false, notified: new Set(), cards: [] }

  function startNotifications() {
    if (notify.started) return
    notify.started = true
    notify.box = el('div', 'brindle-notify-container')
    notify.box.id = 'brindle-notify-container'
    document.body.appendChild(notify.box)
    for (const ms of NOTIFY_FIRST_POLLS_MS) setTimeout(checkNotifications, ms)
    setTimeout(() => setInterval(checkNotifications, NOTIFY_POLL_MS), NOTIFY_FIRST_POLLS_MS[NOTIFY_FIRST_POLLS_MS.length - 1])
  }

  async function checkNotifications() {
    let answer = null
    try {
      answer = await getJson('/_feedback/notifications')
    } catch (_) {
      return
    }
    if (!answer || !answer.success || !Array.isArray(answer.threads)) return
    for (const thread of answer.threads) {
      if (!thread || typeof thread !== 'object' || !Array.isArray(thread.replies)) continue
      const fresh = thread.replies.filter((r) => r && r.id != null && r.id !== '' && !notify.notified.has(String(r.id)))
      if (!fresh.length) continue
      for (const r of fresh) notify.notified.add(String(r.id))
      showCard(thread, fresh)
    }
  }

  // Acknowledgements must reach the host even when the page is closing;
  // sendBeacon cannot carry the page's token header, a keepalive fetch can.
  function acknowledge(record) {
    try {
      window
        .fetch('/_feedback/ack', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify(record),
          keepalive: true,
        })
        .catch(() => {})
    } catch (_) {}
  }

  function showCard(thread, replies) {
    if (!notify.box) return
    const ids = replies.map((r) => String(r.id))
    const card = el('div', 'brindle-notify-card')
    const head = el('div', 'brindle-notify-head')
    head.appendChild(el('div', 'brindle-notify-title', t('feedback.notifyTitle')))
    const entry = { card, ids, done: false, timer: 0 }
    head.appendChild(closeButton(() => dismissCard(entry, true)))
    const mine = el('div', 'brindle-notify-mine')
    mine.append(el('b', '', t('feedback.notifyMine')), document.createTextNode(text(thread.content)))
    card.append(head, mine, remoteAttachments(thread.attachments))
    for (const r of replies) {
      const bubble = el('div', 'brindle-bubble brindle-bubble-admin')
      bubble.append(el('div', 'brindle-bubble-text', text(r.content)), remoteAttachments(r.attachments), el('div', 'brindle-faint brindle-time', text(r.created_at)))
      card.appendChild(bubble)
    }
    const row = el('div', 'brindle-row brindle-notify-actions')
    row.appendChild(button('brindle-primary', t('feedback.notifyGotIt'), () => dismissCard(entry, true)))
    card.appendChild(row)
    notify.box.appendChild(card)
    notify.cards.push(entry)
    requestAnimationFrame(() => requestAnimationFrame(() => card.classList.add('brindle-notify-in')))
    acknowledge({ shown_ids: ids })
    entry.timer = setTimeout(() => dismissCard(entry, false), CARD_LIFE_MS)
  }

  function dismissCard(entry, read) {
    if (entry.done) return
    entry.done = true
    clearTimeout(entry.timer)
    notify.cards = notify.cards.filter((e) => e !== entry)
    if (read) acknowledge({ reply_ids: entry.ids })
    entry.card.classList.remove('brindle-notify-in')
    entry.card.classList.add('brindle-notify-out')
    setTimeout(() => entry.card.remove(), CARD_SLIDE_MS)
  }

  // ---- tool dialog ------------------------------------------------------------

  const tools = { m: null, gen: 0 }

  function buildTools() {
    const m = modal('brindle-tools-modal', 'brindle-tools-card')
    const head = el('div', 'brindle-feedback-head')
    head.append(el('div', 'brindle-feedback-title', t('tools.title')), closeButton(closeTools))
    const body = el('div', 'brindle-tools-body')
    m.card.append(head, body)
    m.overlay.addEventListener('click', (e) => {
      if (e.target === m.overlay) closeTools()
    })
    keepWheel(m.overlay, body)
    Object.assign(tools, { m, body })
  }

  function openTools() {
    if (!tools.m) buildTools()
    tools.m.overlay.hidden = false
    loadTools()
  }

  function closeTools() {
    if (!tools.m) return
    tools.m.overlay.hidden = true
    tools.gen++
  }

  async function loadTools() {
    const gen = ++tools.gen
    tools.body.replaceChildren(el('div', 'brindle-faint', t('update.checking')))
    let answer = null
    try {
      answer = await getJson('/_tools/manifest')
    } catch (_) {}
    if (gen !== tools.gen) return
    if (!answer || !answer.success || !answer.menu || typeof answer.menu !== 'object') {
      const failed = el('div', 'brindle-tools-failed')
      failed.append(el('div', 'brindle-faint', t('tools.loadFailed')), button('', t('tools.retry'), loadTools))
      return tools.body.replaceChildren(failed)
    }
    const nodes = Array.isArray(answer.menu) ? answer.menu : Array.isArray(answer.menu.children) ? answer.menu.children : []
    const drawn = []
    drawTools(nodes, 0, drawn)
    tools.body.replaceChildren(...(drawn.length ? drawn : [el('div', 'brindle-faint', t('tools.empty'))]))
  }

  const english = () => opts.lang === 'en'

  function drawTools(nodes, depth, out) {
    for (const node of nodes) {
      if (!node || typeof node !== 'object') continue
      const name = text((english() && node.name_en) || node.name || node.slug)
      let item
      if (Array.isArray(node.children) && node.children.length) {
        item = el('div', 'brindle-tools-group', name)
        item.style.marginLeft = depth * 14 + 'px'
        out.push(item)
        drawTools(node.children, depth + 1, out)
        continue
      }
      item = el('div', 'brindle-tool')
      item.style.marginLeft = depth * 14 + 'px'
      const words = el('div', 'brindle-tool-words')
      words.append(el('div', 'brindle-tool-name', name), el('div', 'brindle-faint', text((english() && node.tagline_en) || node.tagline)))
      item.appendChild(words)
      if (safeUrl(node.url)) item.appendChild(button('', t('tools.visit'), () => openExternal(node.url)))
      out.push(item)
    }
  }

  // ---- Escape and set-up ------------------------------------------------------

  function handleEsc() {
    if (shown(fb.m)) {
      closeFeedback()
      return true
    }
    if (shown(tools.m)) {
      closeTools()
      return true
    }
    if (shown(about.m)) {
      closeAbout()
      return true
    }
    if (notify.cards.length) {
      for (const entry of [...notify.cards]) dismissCard(entry, true)
      return true
    }
    return false
  }

  // Escape reaches these dialogs before the host page's own keys: what it
  // closed here goes no further.
  window.addEventListener(
    'keydown',
    (e) => {
      if (e.key !== 'Escape' || e.isComposing || e.defaultPrevented) return
      if (!shown(fb.m) && !shown(tools.m) && !shown(about.m)) return
      if (handleEsc()) {
        e.preventDefault()
        e.stopPropagation()
      }
    },
    true,
  )

  function init(options) {
    opts = Object.assign({}, options)
    const known = opts.hasUpdate
    if (known && typeof known === 'object' && known.version) {
      upd.version = String(known.version)
      upd.url = known.url ? String(known.url) : ''
    }
    if (opts.notifications !== false) startNotifications()
  }

  window.Brindle = { init, openAbout, openFeedback, openTools, checkNotifications, handleEsc, t }
})()
