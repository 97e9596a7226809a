// Shared by the keyboard tests: small maps, finding and selecting nodes by
// their text, what is selected and edited, the tree as plain texts, and
// typing the way a keyboard does (capitals with Shift held).
import { loadDoc } from './harness.mjs'

export const leaf = (text, data = {}) => ({ data: { text, ...data }, children: [] })
export const branch = (text, children, data = {}) => ({ data: { text, ...data }, children })

export function loadMap(page, root, layout = 'logicalStructure') {
  return loadDoc(page, { layout, root, theme: { template: 'default', config: {} } })
}

// In the page: the laid-out node whose plain text is `text` (one only).
export const FIND_NODE = `(text) => {
  const found = []
  const walk = (n) => {
    if (htmlToPlainText(n.getData('text')) === text) found.push(n)
    if (n.getData('expand') !== false) n.children.forEach(walk)
  }
  walk(mindMap.renderer.root)
  if (found.length !== 1) throw new Error(found.length + ' nodes with text ' + text)
  return found[0]
}`

export function selectNode(page, ...texts) {
  return page.evaluate(
    ([find, texts]) => {
      const nodes = texts.map((t) => new Function('return ' + find)()(t))
      mindMap.renderer.clearActiveNodeList()
      if (nodes.length === 1) nodes[0].active()
      else mindMap.renderer.activeMultiNode(nodes)
    },
    [FIND_NODE, texts],
  )
}

export function activeTexts(page) {
  return page.evaluate(() => mindMap.renderer.activeNodeList.map((n) => htmlToPlainText(n.getData('text'))))
}

// The plain text of the node being edited and what its editor holds, or null.
export function editing(page) {
  return page.evaluate(() => {
    const node = nodeEditingInfo()
    if (!node) return null
    const rich = mindMap.richText
    const held = rich && rich.showTextEdit ? rich.quill.getText().replace(/\n$/, '') : mindMap.renderer.textEdit.getEditText()
    return { node: htmlToPlainText(node.getData('text')), text: held }
  })
}

export function waitEditing(page) {
  return page.waitForFunction(() => !!nodeEditingInfo())
}

// The tree as {t: plain text, c: children}, from the document data.
export function tree(page) {
  return page.evaluate(() => {
    const walk = (n) => ({ t: htmlToPlainText(n.data.text), c: (n.children || []).map(walk) })
    return walk(mindMap.getData())
  })
}

// Resolves after the next render end that follows `action` (page source).
export function afterRender(page, action) {
  return page.evaluate(
    (source) =>
      new Promise((resolve) => {
        const done = () => {
          mindMap.off('node_tree_render_end', done)
          resolve()
        }
        mindMap.on('node_tree_render_end', done)
        new Function(source)()
      }),
    action,
  )
}

// Until no render is running or queued.
export function renderIdle(page) {
  return page.evaluate(() => waitRenderIdle())
}

// Types as a keyboard does: capitals and the shifted symbols with Shift held.
export async function typeKeys(page, text) {
  for (const ch of text) {
    if (/[A-Z]/.test(ch)) await page.keyboard.press('Shift+Key' + ch)
    else await page.keyboard.press(ch)
  }
}

export function undoCount(page) {
  return page.evaluate(() => mindMap.command.history.length)
}
