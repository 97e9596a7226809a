// Page modules run in node as the page runs them: classic scripts sharing one
// global scope, with the engine's static API, the host and the DOM stubbed.
import path from 'node:path'
import vm from 'node:vm'
import { fileURLToPath } from 'node:url'
import { moduleSource } from '../../build.mjs'

const APP = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../app')

// The stubs the theme and map modules need at load time; `globals` replaces
// any of them.
export function loadModules(files, globals = {}) {
  const ctx = vm.createContext({
    console,
    setTimeout,
    clearTimeout,
    TextEncoder,
    btoa,
    MindMap: {
      defaultTheme: { default: { root: {}, second: {}, node: {}, generalization: {} } },
      defineTheme() {},
      constants: { layoutValueList: [] },
    },
    pluginThemeList: [],
    api: () => Promise.resolve({}),
    jsonPost: () => Promise.resolve({}),
    $: () => null,
    document: { body: { classList: { toggle() {} }, style: { setProperty() {} } } },
    ...globals,
  })
  vm.runInContext('var window = globalThis', ctx)
  // a module's text as the host serves it, its parts joined in
  for (const f of files) vm.runInContext(moduleSource(APP, f).toString('utf8'), ctx, { filename: f })
  const run = (src) => vm.runInContext(src, ctx)
  return { run, ctx }
}
