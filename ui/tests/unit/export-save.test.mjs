// The pure parts of the open/save/export flows: names derived from the file,
// the engine's default-export rewrite and the escaping that lets texts sit
// inside the exported page's script and style elements.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { loadModules } from './page-context.mjs'

const state = { file: null }
const { ctx } = loadModules(['05-export-save.js'], { state })

test('names from the file', () => {
  const cases = [
    [null, '未命名', '中心主题'],
    ['计划.smm', '计划', '计划'],
    ['a.b.md', 'a.b', 'a.b'],
    ['  空格  .txt', '  空格  ', '空格'],
    [' .md', ' ', '中心主题'],
    ['.hidden', '.hidden', '.hidden'],
    ['README', 'README', 'README'],
  ]
  for (const [name, base, root] of cases) {
    state.file = name === null ? null : { path: '/d/' + name, name }
    assert.equal(ctx.fileBaseName(), base, String(name))
    assert.deepEqual(JSON.parse(JSON.stringify(ctx.blankDocData(name || ''))), { data: { text: root }, children: [] })
  }
})

test('the engine hands its default export to the window', () => {
  const ok = [
    ['var X=1;export{X as default};', 'var X=1;window.MindMap = X;'],
    ['var $a=1;\nexport {  $a  as  default }\n', 'var $a=1;\nwindow.MindMap = $a;\n'],
    ['let A;export{A as default}', 'let A;window.MindMap = A;'],
  ]
  for (const [text, want] of ok) assert.equal(ctx.inlineEngineText(text), want, text)
  const refused = ['var X=1;', 'export{A as default};export{B as default}', 'export default X', 'export{A as B}']
  for (const text of refused) assert.throws(() => ctx.inlineEngineText(text), { message: '渲染库构建格式不支持' }, text)
})

test('texts that would end their element are escaped', () => {
  assert.equal(ctx.scriptSafe('a</script>b</SCRIPT >c</style>'), 'a<\\/script>b<\\/SCRIPT >c</style>')
  assert.equal(ctx.styleSafe('a</style>b</STYLE>c</script>'), 'a<\\/style>b<\\/STYLE>c</script>')
  const payload = { root: { data: { text: '</script><!-- \u2028\u2029 & >' } } }
  const json = ctx.payloadJson(payload)
  assert.ok(!/[<\u2028\u2029]/.test(json), json)
  assert.deepEqual(JSON.parse(json), payload)
})
