// What the WebKitGTK page benchmarks share: an X server when there is none,
// the bare runner (bench/webkit-runner) with the page's messages, and the
// memory of its web process.
import { spawn } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import readline from 'node:readline'

// ---- the display ------------------------------------------------------------

// An X server of our own when there is none: -displayfd writes the number of
// the display it picked to fd 3.
export async function ensureDisplay() {
  if (process.env.DISPLAY) return { display: process.env.DISPLAY, stop() {} }
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  })
  const number = await new Promise((resolve, reject) => {
    let text = ''
    const timer = setTimeout(() => reject(new Error('Xvfb did not start a display')), 20000)
    xvfb.on('error', (e) => reject(new Error('Xvfb cannot be started: ' + e.message)))
    xvfb.stdio[3].on('data', (d) => {
      text += d
      if (text.includes('\n')) {
        clearTimeout(timer)
        resolve(text.trim())
      }
    })
  })
  return { display: ':' + number, stop: () => xvfb.kill() }
}

// ---- the runner -------------------------------------------------------------

// The web process the runner started, by its parent and its (cut) name.
export function webProcessRssMB(runnerPid) {
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8')
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'))
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1])
      if (ppid !== runnerPid || !name.startsWith('WebKitWebProces')) continue
      const kb = /VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${entry}/status`, 'utf8'))
      if (kb) return Number(kb[1]) / 1024
    } catch {}
  }
  return null
}

// Spawns the runner `exe` and hands out the page's messages: next(match, ms)
// resolves with the first message `match` accepts, or null at the limit or
// when the runner has gone.
export function startRunner(exe, display, args, timeoutS) {
  const child = spawn(exe, [...args, '--timeout', String(timeoutS)], {
    env: { ...process.env, DISPLAY: display },
    stdio: ['pipe', 'pipe', 'pipe'],
  })
  const seen = []
  let waiter = null
  let gone = false
  let errors = ''
  child.stderr.on('data', (d) => (errors += d))
  const settle = (value) => {
    if (!waiter) return
    const { resolve, timer } = waiter
    waiter = null
    clearTimeout(timer)
    resolve(value)
  }
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    if (waiter && waiter.match(line)) settle(line)
    else seen.push(line)
  })
  child.on('exit', () => {
    gone = true
    settle(null)
  })
  child.on('error', (e) => {
    errors += e.message
    gone = true
    settle(null)
  })
  child.stdin.on('error', () => {})
  return {
    child,
    errors: () => errors.trim(),
    send: (script) => !gone && child.stdin.write(script + '\n'),
    next(match, ms) {
      const i = seen.findIndex(match)
      if (i >= 0) return Promise.resolve(seen.splice(i, 1)[0])
      if (gone) return Promise.resolve(null)
      return new Promise((resolve) => {
        waiter = { match, resolve, timer: setTimeout(() => settle(null), ms) }
      })
    },
    stop() {
      if (!gone) child.kill('SIGKILL')
    },
  }
}

// ---- measures in the editor page ----------------------------------------------

// One editor page (`base` + "/") in a fresh runner: once the page is up,
// `inputs` is set as window[inputsName], `install` (a function) runs, and
// `use(call, runner)` gets `call(name, ...args)`, which runs
// window[benchName][name](...args) in the page and resolves with what it
// resolved with (null past `limitMs`; its error rethrown). {} when the page
// never came up.
export async function withEditorMeasures({ runnerExe, display, base, inputsName, inputs, install, benchName, limitMs }, use) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orbimind-webkit-'))
  fs.writeFileSync(
    path.join(work, 'setup.js'),
    `;(async () => {
  const until = (ok) => new Promise((r) => { const poll = () => (ok() ? r() : setTimeout(poll, 20)); poll() })
  await until(() => window.mindMap && typeof loadSmmText === 'function')
  await new Promise((r) => setTimeout(r, 800))
  window[${JSON.stringify(inputsName)}] = ${JSON.stringify(inputs)}
  ;(${install})()
  const post = (o) => window.ipc.postMessage(JSON.stringify(o))
  window.__benchRun = (id, name, args) => {
    Promise.resolve().then(() => window[${JSON.stringify(benchName)}][name](...args))
      .then((value) => post({ bench: id, value }), (e) => post({ bench: id, error: String((e && e.message) || e) }))
  }
  window.ipc.postMessage('bench-ready')
})()`,
  )
  const runner = startRunner(runnerExe, display, [base + '/?platform=linux', '--script', path.join(work, 'setup.js')], 1800)
  let seq = 0
  try {
    if (!(await runner.next((l) => l === 'bench-ready', 60000))) return {}
    const call = async (name, ...args) => {
      const id = 'm' + seq++
      runner.send(`window.__benchRun(${JSON.stringify(id)}, ${JSON.stringify(name)}, ${JSON.stringify(args)})`)
      const line = await runner.next((l) => l.startsWith('{"bench":' + JSON.stringify(id)), limitMs)
      if (!line) return null
      const result = JSON.parse(line)
      if (result.error) throw new Error(result.error)
      return result.value
    }
    return await use(call, runner)
  } finally {
    runner.stop()
    for (const line of runner.errors().split('\n').filter(Boolean)) console.log(`        ${line}`)
    fs.rmSync(work, { recursive: true, force: true })
  }
}
