'use strict'
// Canvas and node context menus.
//
// Provides: addExportItems (the export menu's kinds).
// Waits for: buildWalkHtmlExport (the step presentation, 13).

// The export kinds in menu order, each with its file ending on the right.
// The presentation file is offered only where the presentation exists.
function addExportItems(menu) {
  addItem(menu, 'PNG 图片…', { sub: '.png', action: openImageExport })
  const kinds = [
    ['svg', 'SVG 矢量图', '.svg'],
    ['pdf', 'PDF 文档', '.pdf'],
    ['html', 'HTML 网页（可交互）', '.html'],
    ['walkhtml', 'HTML 演示文件（逐级演示）', '.html'],
    ['xmind', 'XMind 文件', '.xmind'],
    ['mm', 'FreeMind 文件', '.mm'],
    ['md', 'Markdown 文件', '.md'],
    ['opml', 'OPML 大纲', '.opml'],
    ['txt', 'TXT 大纲', '.txt'],
  ]
  for (const [kind, text, sub] of kinds) {
    if (kind === 'walkhtml' && typeof buildWalkHtmlExport !== 'function') continue
    addItem(menu, text, { sub, action: () => doExport(kind) })
  }
}
