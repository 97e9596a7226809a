// Knot sets for the S9 spline benchmarks.
// Association lines as users bend them: whole-pixel knots 60..260 px apart,
// turning by up to 100 degrees at a knot.
export function lineWithKnots (random, count) {
  const knots = [{ x: 100, y: 300 }]
  let heading = (random() - 0.5) * Math.PI
  while (knots.length < count) {
    const last = knots[knots.length - 1]
    const step = 60 + random() * 200
    knots.push({ x: Math.round(last.x + step * Math.cos(heading)), y: Math.round(last.y + step * Math.sin(heading)) })
    heading += (random() - 0.5) * (200 * Math.PI / 180)
  }
  return knots
}
