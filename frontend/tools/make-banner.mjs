// Draws the contact banner shown at the bottom of the detail panel and writes
// it as a 1710 x 624, 32-bit BMP (V5 header) to src/assets/nuvra_wechat.png.
// The name keeps the ".png" ending the page has always used for it.
// Run: node tools/make-banner.mjs
import { writeFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'

const W = 1710
const H = 624
const px = new Uint8Array(W * H * 4) // B, G, R, A; row 0 is the top here

function put(x, y, [r, g, b], a = 1) {
  if (x < 0 || y < 0 || x >= W || y >= H) return
  const i = (y * W + x) * 4
  px[i] = Math.round(px[i] * (1 - a) + b * a)
  px[i + 1] = Math.round(px[i + 1] * (1 - a) + g * a)
  px[i + 2] = Math.round(px[i + 2] * (1 - a) + r * a)
  px[i + 3] = 255
}

function rect(x0, y0, w, h, colour, radius = 0) {
  for (let y = y0; y < y0 + h; y++) {
    for (let x = x0; x < x0 + w; x++) {
      const dx = Math.max(x0 + radius - x - 0.5, x - (x0 + w - radius) + 0.5, 0)
      const dy = Math.max(y0 + radius - y - 0.5, y - (y0 + h - radius) + 0.5, 0)
      const d = Math.hypot(dx, dy)
      if (radius === 0 || d <= radius - 0.5) put(x, y, colour)
      else if (d < radius + 0.5) put(x, y, colour, radius + 0.5 - d)
    }
  }
}

function disc(cx, cy, r, colour) {
  for (let y = Math.floor(cy - r - 1); y <= cy + r + 1; y++) {
    for (let x = Math.floor(cx - r - 1); x <= cx + r + 1; x++) {
      const d = Math.hypot(x - cx, y - cy)
      if (d <= r - 0.5) put(x, y, colour)
      else if (d < r + 0.5) put(x, y, colour, r + 0.5 - d)
    }
  }
}

function polygon(points, colour) {
  const ys = points.map((p) => p[1])
  for (let y = Math.min(...ys); y <= Math.max(...ys); y++) {
    for (let x = 0; x < W; x++) {
      let inside = false
      for (let i = 0, j = points.length - 1; i < points.length; j = i++) {
        const [xi, yi] = points[i]
        const [xj, yj] = points[j]
        if (yi > y !== yj > y && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) inside = !inside
      }
      if (inside) put(x, y, colour)
    }
  }
}

// Background: soft green to white, left to right.
for (let y = 0; y < H; y++) {
  for (let x = 0; x < W; x++) {
    const t = x / (W - 1)
    const s = y / (H - 1)
    put(x, y, [
      Math.round(212 + (248 - 212) * t - 6 * s),
      Math.round(237 + (250 - 237) * t - 6 * s),
      Math.round(218 + (252 - 218) * t - 6 * s),
    ])
  }
}

const GREEN = [40, 167, 69]
const DARK = [51, 51, 51]
const GREY = [108, 117, 125]
const WHITE = [255, 255, 255]

// A battery standing on the left: cap, body, three green cells and a bolt.
rect(150, 120, 90, 30, [120, 120, 120], 10)
rect(100, 146, 190, 360, DARK, 28)
rect(114, 160, 162, 332, WHITE, 18)
for (let i = 0; i < 3; i++) rect(130, 380 - i * 104, 130, 92, GREEN, 10)
polygon(
  [
    [212, 196],
    [150, 330],
    [192, 330],
    [172, 452],
    [244, 300],
    [202, 300],
    [232, 196],
  ],
  [255, 214, 0],
)

// Word-like bars: a heading and three lines of smaller "text".
rect(380, 170, 560, 64, GREEN, 14)
rect(380, 270, 720, 30, GREY, 10)
rect(380, 330, 640, 30, GREY, 10)
rect(380, 390, 480, 30, GREY, 10)
for (let i = 0; i < 5; i++) disc(400 + i * 56, 480, 16, i % 2 ? GREY : GREEN)

// A square code box on the right, drawn from a fixed pseudo-random pattern.
const BOX = 420
const bx = W - BOX - 110
const by = (H - BOX) / 2
rect(bx - 20, by - 20, BOX + 40, BOX + 40, WHITE, 24)
const N = 29
const cell = Math.floor(BOX / N)
let seed = 0x4e75
const next = () => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) >> 16) & 1
const finder = (cx, cy) =>
  cx < 7 && cy < 7 && (cx === 0 || cy === 0 || cx === 6 || cy === 6 || (cx > 1 && cx < 5 && cy > 1 && cy < 5))
for (let cy = 0; cy < N; cy++) {
  for (let cx = 0; cx < N; cx++) {
    const inCorner = (cx < 8 && cy < 8) || (cx >= N - 8 && cy < 8) || (cx < 8 && cy >= N - 8)
    let on
    if (inCorner) {
      const lx = cx >= N - 8 ? cx - (N - 7) : cx
      const ly = cy >= N - 8 ? cy - (N - 7) : cy
      on = lx >= 0 && ly >= 0 && finder(lx, ly)
    } else {
      on = next() === 1
    }
    if (on) rect(bx + cx * cell, by + cy * cell, cell, cell, DARK)
  }
}
disc(bx + BOX / 2 - 4, by + BOX / 2 - 4, 30, WHITE)
disc(bx + BOX / 2 - 4, by + BOX / 2 - 4, 22, GREEN)

// BMP with a BITMAPV5HEADER: 14 + 124 header bytes, then bottom-up rows.
const HEADER = 14 + 124
const size = HEADER + px.length
const out = Buffer.alloc(size)
out.write('BM', 0, 'ascii')
out.writeUInt32LE(size, 2)
out.writeUInt32LE(HEADER, 10)
out.writeUInt32LE(124, 14)
out.writeInt32LE(W, 18)
out.writeInt32LE(H, 22)
out.writeUInt16LE(1, 26)
out.writeUInt16LE(32, 28)
out.writeUInt32LE(3, 30) // BI_BITFIELDS
out.writeUInt32LE(px.length, 34)
out.writeInt32LE(2835, 38)
out.writeInt32LE(2835, 42)
out.writeUInt32LE(0x00ff0000, 54) // red mask
out.writeUInt32LE(0x0000ff00, 58) // green mask
out.writeUInt32LE(0x000000ff, 62) // blue mask
out.writeUInt32LE(0xff000000, 66) // alpha mask
out.write('BGRs', 70, 'ascii') // LCS_sRGB, stored little-endian
out.writeUInt32LE(4, 122) // LCS_GM_IMAGES
for (let y = 0; y < H; y++) {
  const src = (H - 1 - y) * W * 4
  out.set(px.subarray(src, src + W * 4), HEADER + y * W * 4)
}

const target = fileURLToPath(new URL('../src/assets/nuvra_wechat.png', import.meta.url))
writeFileSync(target, out)
console.log(`${target}: ${W} x ${H}, ${size} bytes`)
