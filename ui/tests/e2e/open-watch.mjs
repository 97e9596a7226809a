// The open flow run in the page under watch: every error the page raises
// meanwhile is recorded, a bound that only a hang reaches ends the wait, and
// a document that opened is followed through its render, the engine's echo
// of the load and a save to text. `how` is { path } (read by the host, as the
// sidebar opens a file) or { answer } (a document answer as the host gives
// it, straight to the open flow).
export function openWatched(page, how, limitMs) {
  return page.evaluate(
    async ([{ path, answer }, limit]) => {
      els.toast.textContent = ''
      const before = JSON.stringify(mindMap.getData(true))
      const problems = []
      const onError = (e) => problems.push(String(e.message || (e.reason && (e.reason.stack || e.reason.message)) || e.reason))
      window.addEventListener('error', onError)
      window.addEventListener('unhandledrejection', onError)
      let timer = 0
      const hung = new Promise((r) => (timer = setTimeout(() => r('hung'), limit)))
      const rendered = new Promise((resolve) => {
        const done = () => {
          mindMap.off('node_tree_render_end', done)
          resolve(true)
        }
        mindMap.on('node_tree_render_end', done)
      })
      let outcome
      try {
        const opened = await Promise.race([path ? openPath(path) : openResult(answer), hung])
        if (opened === 'hung') outcome = { end: 'hung' }
        else if (opened === true) {
          const drawn = await Promise.race([rendered, hung])
          const t0 = performance.now()
          while (state.pendingEcho && performance.now() - t0 < 1000) await new Promise((r) => setTimeout(r, 10))
          JSON.parse(smmText())
          outcome = { end: drawn === true ? 'opened' : 'no render' }
        } else {
          outcome = { end: 'refused', toast: els.toast.textContent, kept: JSON.stringify(mindMap.getData(true)) === before }
        }
      } catch (e) {
        outcome = { end: 'threw', error: String(e && e.stack ? e.stack : e) }
      }
      clearTimeout(timer)
      window.removeEventListener('error', onError)
      window.removeEventListener('unhandledrejection', onError)
      const data = mindMap.getData()
      return {
        ...outcome,
        problems,
        root: exportNodeText(data.data),
        children: (data.children || []).length,
        file: state.file && state.file.name,
        dirty: state.dirty,
      }
    },
    [how, limitMs],
  )
}
