// Zip archives written byte by byte for the document reader tests. A part of
// an entry may repeat many times without being held in memory (each copy is
// deflated on its own, so the copies can be laid end to end), which makes a
// file of a few hundred kilobytes that inflates to hundreds of megabytes; an
// entry may also declare a size it does not have.
import zlib from 'node:zlib'

const FULL_FLUSH = { finishFlush: zlib.constants.Z_FULL_FLUSH }

// entries: [{ name, parts: [text | Buffer | { data, times }], declaredSize }]
export function zipArchive(entries) {
  const locals = []
  const central = []
  let offset = 0
  for (const entry of entries) {
    const name = Buffer.from(entry.name)
    const deflated = []
    let size = 0
    let crc = 0
    for (const part of entry.parts) {
      const { data, times = 1 } = typeof part === 'string' || Buffer.isBuffer(part) ? { data: part } : part
      const bytes = Buffer.from(data)
      const packed = zlib.deflateRawSync(bytes, FULL_FLUSH)
      for (let i = 0; i < times; i++) {
        deflated.push(packed)
        crc = zlib.crc32(bytes, crc)
      }
      size += bytes.length * times
    }
    deflated.push(zlib.deflateRawSync(Buffer.alloc(0)))
    const body = Buffer.concat(deflated)
    const declared = entry.declaredSize ?? size
    const common = (h, at) => {
      h.writeUInt16LE(20, at) // version needed
      h.writeUInt16LE(0, at + 2) // flags
      h.writeUInt16LE(8, at + 4) // deflate
      h.writeUInt16LE(0, at + 6) // time
      h.writeUInt16LE(0x21, at + 8) // date: 1980-01-01
      h.writeUInt32LE(crc >>> 0, at + 10)
      h.writeUInt32LE(body.length, at + 14)
      h.writeUInt32LE(declared, at + 18)
      h.writeUInt16LE(name.length, at + 22)
      h.writeUInt16LE(0, at + 24) // extra
    }
    const local = Buffer.alloc(30)
    local.writeUInt32LE(0x04034b50, 0)
    common(local, 4)
    locals.push(local, name, body)
    const head = Buffer.alloc(46)
    head.writeUInt32LE(0x02014b50, 0)
    head.writeUInt16LE(20, 4) // version made by
    common(head, 6)
    head.writeUInt32LE(offset, 42)
    central.push(head, name)
    offset += local.length + name.length + body.length
  }
  const dir = Buffer.concat(central)
  const end = Buffer.alloc(22)
  end.writeUInt32LE(0x06054b50, 0)
  end.writeUInt16LE(entries.length, 8)
  end.writeUInt16LE(entries.length, 10)
  end.writeUInt32LE(dir.length, 12)
  end.writeUInt32LE(offset, 16)
  return Buffer.concat([...locals, dir, end])
}

// The content.json of an XMind sheet whose root title is `title` (parts as
// above), with a child
export function xmindContentParts(titleParts) {
  return [
    '[{"id":"s","class":"sheet","title":"s","rootTopic":{"id":"r","class":"topic","title":"',
    ...titleParts,
    '","children":{"attached":[{"id":"c","title":"子主题"}]}}}]',
  ]
}
