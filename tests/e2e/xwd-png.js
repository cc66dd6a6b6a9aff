// Turns an `xwd` dump of a TrueColor window (the Xvfb root) into a PNG, so
// a test can keep a picture of the whole display, native dialogs included.
import zlib from 'node:zlib'

function chunk(type, data) {
  const head = Buffer.alloc(8)
  head.writeUInt32BE(data.length, 0)
  head.write(type, 4, 'latin1')
  const crc = Buffer.alloc(4)
  crc.writeUInt32BE(zlib.crc32(Buffer.concat([head.subarray(4), data])) >>> 0, 0)
  return Buffer.concat([head, data, crc])
}

const shift = (mask) => {
  let s = 0
  while (mask && !((mask >>> s) & 1)) s++
  return s
}

// `area` {x, y, width, height} keeps only that part of the picture.
export function xwdToPng(xwd, area) {
  const field = (i) => xwd.readUInt32BE(i * 4)
  const [headerSize, version, format] = [field(0), field(1), field(2)]
  const [fullWidth, fullHeight, byteOrder, bitsPerPixel, bytesPerLine] = [field(4), field(5), field(7), field(11), field(12)]
  const masks = [field(14), field(15), field(16)]
  const ncolors = field(19)
  if (version !== 7 || format !== 2 || (bitsPerPixel !== 32 && bitsPerPixel !== 24))
    throw new Error(`unsupported xwd dump: version ${version}, format ${format}, ${bitsPerPixel} bits per pixel`)
  const data = xwd.subarray(headerSize + ncolors * 12)
  const left = Math.max(0, area?.x ?? 0)
  const top = Math.max(0, area?.y ?? 0)
  const width = Math.min(fullWidth - left, area?.width ?? fullWidth)
  const height = Math.min(fullHeight - top, area?.height ?? fullHeight)
  if (width <= 0 || height <= 0) throw new Error('the area lies outside the picture')
  const step = bitsPerPixel / 8
  const rows = Buffer.alloc(height * (1 + width * 3))
  for (let y = 0; y < height; y++) {
    const out = y * (1 + width * 3)
    for (let x = 0; x < width; x++) {
      const at = (top + y) * bytesPerLine + (left + x) * step
      const pixel = step === 4
        ? (byteOrder === 0 ? data.readUInt32LE(at) : data.readUInt32BE(at))
        : (byteOrder === 0 ? data.readUIntLE(at, 3) : data.readUIntBE(at, 3))
      for (let c = 0; c < 3; c++) rows[out + 1 + x * 3 + c] = ((pixel & masks[c]) >>> shift(masks[c])) & 0xff
    }
  }
  const ihdr = Buffer.alloc(13)
  ihdr.writeUInt32BE(width, 0)
  ihdr.writeUInt32BE(height, 4)
  ihdr[8] = 8 // bits per channel
  ihdr[9] = 2 // RGB
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ])
}
