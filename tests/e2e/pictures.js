// Pictures for the tests: an `xwd` dump of a TrueColor window (the Xvfb
// root) as pixels or as a PNG, so that a test can see and keep what the
// display shows, native dialogs included; and a PNG (a page screenshot) as
// pixels, to hold the one against the other.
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

// The dump's pixels as { width, height, rgb } (3 bytes a pixel, rows top
// down); `area` {x, y, width, height} keeps only that part of the picture.
export function xwdPixels(xwd, area) {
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
  const rgb = Buffer.alloc(height * width * 3)
  for (let y = 0; y < height; y++) {
    const out = y * width * 3
    for (let x = 0; x < width; x++) {
      const at = (top + y) * bytesPerLine + (left + x) * step
      const pixel = step === 4
        ? (byteOrder === 0 ? data.readUInt32LE(at) : data.readUInt32BE(at))
        : (byteOrder === 0 ? data.readUIntLE(at, 3) : data.readUIntBE(at, 3))
      for (let c = 0; c < 3; c++) rgb[out + x * 3 + c] = ((pixel & masks[c]) >>> shift(masks[c])) & 0xff
    }
  }
  return { width, height, rgb }
}

export function xwdToPng(xwd, area) {
  const { width, height, rgb } = xwdPixels(xwd, area)
  // Each row starts with its filter byte, 0: none.
  const rows = Buffer.alloc(height * (1 + width * 3))
  for (let y = 0; y < height; y++) rgb.copy(rows, y * (1 + width * 3) + 1, y * width * 3, (y + 1) * width * 3)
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

const paeth = (a, b, c) => {
  const p = a + b - c
  const [pa, pb, pc] = [Math.abs(p - a), Math.abs(p - b), Math.abs(p - c)]
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c
}

// A PNG of 8-bit RGB or RGBA, not interlaced (what Chromium's screenshots
// are), as { width, height, rgb }; alpha is dropped.
export function pngPixels(png) {
  if (png.readUInt32BE(0) !== 0x89504e47) throw new Error('not a PNG')
  let width, height, depth, type, interlace
  const idat = []
  for (let at = 8; at < png.length;) {
    const length = png.readUInt32BE(at)
    const kind = png.toString('latin1', at + 4, at + 8)
    const data = png.subarray(at + 8, at + 8 + length)
    if (kind === 'IHDR') [width, height, depth, type, interlace] = [data.readUInt32BE(0), data.readUInt32BE(4), data[8], data[9], data[12]]
    else if (kind === 'IDAT') idat.push(data)
    else if (kind === 'IEND') break
    at += 12 + length
  }
  const channels = { 2: 3, 6: 4 }[type]
  if (depth !== 8 || !channels || interlace) throw new Error(`unsupported PNG: depth ${depth}, colour type ${type}, interlace ${interlace}`)
  const raw = zlib.inflateSync(Buffer.concat(idat))
  const stride = width * channels
  let previous = Buffer.alloc(stride)
  let line = Buffer.alloc(stride)
  const rgb = Buffer.alloc(width * height * 3)
  for (let y = 0; y < height; y++) {
    const at = y * (stride + 1)
    const filter = raw[at]
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? line[i - channels] : 0
      const b = previous[i]
      const c = i >= channels ? previous[i - channels] : 0
      const predicted = [0, a, b, (a + b) >> 1, paeth(a, b, c)][filter]
      if (predicted === undefined) throw new Error(`unknown PNG filter ${filter} in row ${y}`)
      line[i] = (raw[at + 1 + i] + predicted) & 0xff
    }
    for (let x = 0; x < width; x++) line.copy(rgb, (y * width + x) * 3, x * channels, x * channels + 3)
    ;[previous, line] = [line, previous]
  }
  return { width, height, rgb }
}

// How many pixels of two pictures of one size differ by more than
// `tolerance` in some channel.
export function differingPixels(a, b, tolerance = 8) {
  if (a.width !== b.width || a.height !== b.height) throw new Error(`${a.width}x${a.height} against ${b.width}x${b.height}`)
  let count = 0
  for (let i = 0; i < a.rgb.length; i += 3) {
    if (Math.abs(a.rgb[i] - b.rgb[i]) > tolerance || Math.abs(a.rgb[i + 1] - b.rgb[i + 1]) > tolerance ||
        Math.abs(a.rgb[i + 2] - b.rgb[i + 2]) > tolerance) count++
  }
  return count
}

// How much ink a picture of dark text on a light ground carries: by how much
// each pixel is darker than the lightest one, summed over the picture.
export function ink(picture) {
  const { rgb } = picture
  let ground = 0
  for (let i = 0; i < rgb.length; i += 3) ground = Math.max(ground, rgb[i] + rgb[i + 1] + rgb[i + 2])
  let sum = 0
  for (let i = 0; i < rgb.length; i += 3) sum += ground - (rgb[i] + rgb[i + 1] + rgb[i + 2])
  return sum / 3
}
