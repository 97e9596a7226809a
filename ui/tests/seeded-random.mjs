// Seeded pseudo-random numbers in [0, 1) (mulberry32), so a generated case
// that fails can be reproduced from its seed.
export function mulberry32(seed) {
  let a = seed >>> 0
  return () => {
    a = (a + 0x6d2b79f5) >>> 0
    let t = a
    t = Math.imul(t ^ (t >>> 15), t | 1)
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61)
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296
  }
}

// A linear congruential generator: the big-map fixture and benchmark maps
// are drawn from it (the recorded fixture geometry depends on its sequence).
export function linearCongruential(seed) {
  return () => {
    seed = (seed * 1664525 + 1013904223) >>> 0
    return seed / 2 ** 32
  }
}
