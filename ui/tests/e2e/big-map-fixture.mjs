// The mixed fixture map of the big-map tests: about 150 nodes carrying every
// kind of content a node can have, summaries, outer frames, association
// lines and a collapsed branch; seeded, so every run draws the same map.
import { linearCongruential as rng } from '../seeded-random.mjs'

const WORDS = '思维 导图 节点 计划 目标 任务 会议 笔记 研究 设计 review plan draft idea scope budget'.split(' ')
const IMAGE =
  'data:image/svg+xml;base64,' +
  Buffer.from('<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30"><rect width="40" height="30" fill="#8ac"/></svg>').toString('base64')

// About 150 nodes with every kind of content a node can carry.
export function fixtureRoot() {
  const rand = rng(11)
  const pick = (xs) => xs[Math.floor(rand() * xs.length)]
  let uid = 0
  const text = () => {
    const want = 2 + Math.floor(rand() * rand() * 70)
    let s = pick(WORDS)
    while (s.length < want) s += (rand() < 0.5 ? ' ' : '') + pick(WORDS)
    return s.slice(0, want)
  }
  const all = []
  const make = (depth) => {
    const n = { data: { text: text(), uid: 'f' + uid++ }, children: [] }
    all.push(n)
    if (depth < 4) {
      const fan = depth === 0 ? 5 : 1 + Math.floor(rand() * 4)
      for (let i = 0; i < fan; i++) n.children.push(make(depth + 1))
    }
    return n
  }
  const root = make(0)
  root.data.text = '中心主题'
  const others = all.slice(1)
  const kinds = [
    (d) => Object.assign(d, { richText: true, text: `<p><span style="font-weight: bold;">${d.text.slice(0, 3)}</span><span>${d.text.slice(3)}</span></p>` }),
    (d) => Object.assign(d, { note: '备注 ' + d.text }),
    (d) => Object.assign(d, { hyperlink: 'https://example.org/' + d.uid, hyperlinkTitle: 'link' }),
    (d) => Object.assign(d, { image: IMAGE, imageSize: { width: 40, height: 30 } }),
    (d) => Object.assign(d, { tag: ['标签', 'tag'] }),
    (d) => Object.assign(d, { icon: ['priority_1'] }),
    (d) => Object.assign(d, { fontSize: 22, fontWeight: 'bold' }),
    (d) => Object.assign(d, { text: d.text + '\n第二行 second line' }),
    (d) => Object.assign(d, { customTextWidth: 120, text: d.text + ' 很长的文字 a rather long wrapped text' }),
  ]
  others.forEach((n, i) => {
    if (i % 4 === 0) kinds[(i / 4) % kinds.length](n.data)
  })
  const parents = others.filter((n) => n.children.length >= 2)
  parents.slice(0, 3).forEach((p, i) => (p.children[0].data.generalization = [{ text: '概要 ' + i + ' 说明' }]))
  parents.slice(3, 5).forEach((p, i) => p.children.slice(-2).forEach((c) => (c.data.outerFrame = { groupId: 'g' + i, text: '外框' })))
  for (let i = 0; i < 6; i++) (others[i * 7].data.associativeLineTargets ||= []).push(others[i * 11 + 5].data.uid)
  const collapsed = parents[6]
  collapsed.data.expand = false
  return root
}
