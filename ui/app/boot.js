// Page boot: publishes the engine, loads the colour picker, then runs the
// editor modules one by one as classic scripts sharing one global scope.
// Whatever fails, the host still hears "ui-ready" so the window is shown.
//
// How the modules meet:
// - PARTS below is the load order. A module may use every top-level name of
//   an earlier one while it loads, and call a later one's functions once all
//   have run (from init, an event or a timer).
// - Modules call each other by name, never through a `typeof f === 'function'`
//   probe: a misspelt name then fails boot loudly (the boot test stages one).
//   A probe stays only for a function of a module that is still empty; when
//   that module lands, its callers call the function directly. The order in
//   which the feature layers wrap the engine stays in installFeatureLayers
//   (23-init.js).
// - Each piece of page state is written only by the module that declares it;
//   other modules read it or call that module's verbs.
// - Each module's head comment lists what it provides and what it calls in
//   later modules ("waits for" names the probed ones).
//
// Name prefixes:
//   assoc   association lines (09, 10)
//   km      the key map: shortcut presets and overrides (21)
//   md, txt the Markdown and text-outline sources a document keeps
//           (04-map-file/roundtrip.js)
//   poline  the custom palette and its colour maths (20)
//   sb      the sidebar (14-16)
//   snap    hot-exit snapshots and launch recovery (06)
//   walk    the step presentation (13); walkDataTree (04) is a plain tree walk
//   zv      what the editor hangs on engine objects and export pages:
//           __zvOrig<Name> keeps an engine method a wrapper replaced,
//           window.__zv<Name> a function an export page gets by its source
//   zevo    the Markdown viewer the editor hands headings to
//   element ids: st… status bar, rec… recovery bar, lt… long text editor,
//           img… image export, fsNew… new-file dialog, win… window buttons

// The one list of page modules: ui/build.mjs reads it (quoted names only) and
// fails when ui/app/*.js hold another set; the host serves what the build
// embedded. A new module is a new file and a new entry here.
const PARTS = [
  '01-core.js', '02-theme.js', '04-map-file.js', '05-export-save.js', '06-snapshot.js',
  '07-paste.js', '08-editors.js', '09-assoc-line.js', '10-assoc-route.js', '11-structural.js',
  '12-line-style.js', '13-view.js', '14-sidebar.js', '15-sidebar-files.js', '16-sidebar-lib.js',
  '17-window.js', '18-canvas-menu.js', '19-settings.js', '20-poline.js', '21-keys.js',
  '22-shortcuts.js', '23-init.js',
]

// A runtime error inside a classic script still lets its element fire
// `load`, so errors are collected here and checked once all have run.
const bootErrors = []
window.__bootErrors = bootErrors
window.addEventListener('error', (e) => {
  const file = String(e.filename || '').split('/').pop()
  bootErrors.push((e.message || '脚本执行出错') + ' @ ' + file + ':' + e.lineno)
})

function addClassicScript(src) {
  return new Promise((resolve, reject) => {
    const el = document.createElement('script')
    el.src = src
    el.async = false
    el.onload = () => resolve(el)
    el.onerror = () => reject(new Error('脚本加载失败：' + el.src))
    document.head.appendChild(el)
  })
}

// One overlay for every failure: init's own fallback writes into the same one.
function showBootFailure(err) {
  console.error(err)
  try {
    const text = '初始化失败：' + (err && err.message ? err.message : String(err))
    let el = document.getElementById('bootOverlay')
    if (el) {
      el.textContent += '\n' + text
    } else {
      el = document.createElement('div')
      el.id = 'bootOverlay'
      el.style.cssText =
        'position:fixed;inset:0;display:flex;align-items:center;justify-content:center;' +
        'background:var(--bg);color:var(--text);z-index:999;font-size:14px;padding:40px;' +
        'text-align:center;white-space:pre-wrap;word-break:break-word'
      el.textContent = text
      document.body.appendChild(el)
    }
  } catch (_) { /* nothing more to show */ }
  try {
    if (window.ipc) window.ipc.postMessage('ui-ready')
  } catch (_) { /* the host shows the window after its own timeout */ }
}

async function boot() {
  // Imported dynamically so that a missing engine still reaches the overlay.
  const [engine, themes] = await Promise.all([import('/lib/simple-mind-map.js'), import('/lib/themes.js')])
  window.MindMap = engine.default
  window.pluginThemeList = themes.pluginThemeList
  // s9.js declares its global with `var`: as a module it would stay private.
  await addClassicScript('/lib/s9.js')

  try {
    await addClassicScript('/lib/poline-picker-0.13.1.min.js')
  } catch (_) {
    throw new Error('Poline 取色器加载失败')
  }
  if (!window.polinePicker || !window.polinePicker.Poline) throw new Error('Poline 取色器初始化失败')

  for (const file of PARTS) await addClassicScript('/app/' + file)
  if (bootErrors.length) throw new Error(bootErrors.join(' / '))
}

window.__showBootFailure = showBootFailure
boot().catch(showBootFailure)
