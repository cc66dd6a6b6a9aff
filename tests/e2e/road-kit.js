// What the whole-road tests share: a scratch folder with the simulated world,
// a recording systemctl, the settings file, the tray and the page.
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..')

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
export const TITLE = 'NuvraBloc UPS Monitor'
export const STARTED = '✅ Nuvra UPS监控服务已自动启动'
export const IDENTIFIER = 'com.nuvra.ups.monitor'

// The XDG data folders for a program: one empty, the other holding the
// application's theme icon (the tree's 32 x 32 one, where the package puts
// it) when `themeIcon`. Given to every test that looks at a notification's
// icon, so that a machine with the package installed gives the same result.
export function dataDirs(dir, themeIcon) {
  const home = path.join(dir, 'data-home')
  const share = path.join(dir, 'data-dirs')
  const apps = path.join(share, 'icons', 'hicolor', '32x32', 'apps')
  mkdirSync(home, { recursive: true })
  mkdirSync(apps, { recursive: true })
  if (themeIcon) copyFileSync(path.join(repo, 'icons', '32x32.png'), path.join(apps, `${IDENTIFIER}.png`))
  return { XDG_DATA_HOME: home, XDG_DATA_DIRS: share }
}

// The image-data hint of a notification that carries the default window
// icon: 32 x 32 RGBA as the configuration embeds it.
export function defaultIconImage() {
  const header = readFileSync(path.join(repo, 'src', 'config', 'default_window_icon_data.h'), 'utf8')
  const bytes = [...header.slice(header.indexOf('{')).matchAll(/0x([0-9a-f]{2})/gi)].map((m) => parseInt(m[1], 16))
  if (bytes.length !== 32 * 32 * 4) throw new Error(`the embedded icon has ${bytes.length} bytes`)
  return [32, 32, 32 * 4, true, 8, 4, Buffer.from(bytes)]
}

// A unit of the maker at `path` answering `report` (hex text).
export const unit = (p, report, more = {}) => ({
  path: p,
  product: 'Z4K7 1500',
  serial: 'A1B2C3D4',
  indexed_strings: { 8: 'LiFePO4' },
  feature_reports: { 2: report },
  ...more,
})

// A scratch folder with the world file, a systemctl that records its
// arguments and its descriptors and then exits 0 (first on PATH), and a
// config home.
export function road(prefix = 'nuvra-road-') {
  const dir = mkdtempSync(path.join(os.tmpdir(), prefix))
  const world = path.join(dir, 'world.json')
  const bin = path.join(dir, 'bin')
  mkdirSync(bin)
  const log = path.join(dir, 'systemctl.log')
  const fds = path.join(dir, 'systemctl.fds')
  const configHome = path.join(dir, 'config')
  const lines = (file) => (existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean) : [])
  // The descriptors as ls sees them: what systemctl was given plus ls's own
  // directory descriptor, the lowest free one. Then `body` decides how it
  // ends. Written whole and renamed, so a start never meets half a script.
  const setSystemctl = (body = '') => {
    const file = path.join(bin, 'systemctl')
    writeFileSync(`${file}.tmp`, `#!/bin/sh\necho $(ls /proc/self/fd) >> '${fds}'\necho "$@" >> '${log}'\n${body}`)
    chmodSync(`${file}.tmp`, 0o755)
    renameSync(`${file}.tmp`, file)
  }
  setSystemctl()
  return {
    dir,
    world,
    configHome,
    env: { PATH: `${bin}:${process.env.PATH}` },
    setSystemctl,
    // One line per start: its descriptor numbers, "0 1 2 3" when it got
    // standard input, output and error only.
    systemctlFds: () => lines(fds),
    // Written whole and renamed, so the watcher never reads half a file.
    setWorld(w) {
      writeFileSync(`${world}.tmp`, JSON.stringify(w))
      renameSync(`${world}.tmp`, world)
    },
    systemctlCalls: () => (existsSync(log) ? readFileSync(log, 'utf8') : ''),
    settingsFile: () => path.join(configHome, 'Nuvra', 'UPS', 'settings.json'),
    writeSettings(text) {
      mkdirSync(path.join(configHome, 'Nuvra', 'UPS'), { recursive: true })
      writeFileSync(path.join(configHome, 'Nuvra', 'UPS', 'settings.json'), typeof text === 'string' ? text : JSON.stringify(text, null, 2))
    },
    cleanup: () => rmSync(dir, { recursive: true, force: true }),
  }
}

export async function until(fn, what, ms = 15000) {
  const deadline = Date.now() + ms
  for (;;) {
    const v = await fn()
    if (v) return v
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`)
    await sleep(100)
  }
}

// page.click() does not work on this engine's Chromium; a DOM click does.
export const domClick = (page, selector) =>
  page.evaluate((s) => {
    const el = document.querySelector(s)
    if (!el) throw new Error(`nothing matches ${s}`)
    el.click()
  }, selector)

export const texts = (page, selector) =>
  page.evaluate((s) => [...document.querySelectorAll(s)].map((e) => e.textContent.trim()), selector)

export const waitFor = (page, fn, arg, timeout = 15000) => page.waitForFunction(fn, arg, { timeout, polling: 100 })

export const count = (page, selector) => page.evaluate((s) => document.querySelectorAll(s).length, selector)

// Records the payloads of the named events in the page (window.__road[name]).
export async function recordEvents(page, names) {
  await page.evaluate(async (list) => {
    window.__road = window.__road ?? {}
    for (const name of list) {
      window.__road[name] = []
      await window.__NUVRA_IPC__.listen(name, (e) => window.__road[name].push(e.payload))
    }
  }, names)
}
export const recorded = (page, name) => page.evaluate((n) => window.__road[n], name)

// The page's console lines as they arrive (over the DevTools connection, so
// a little after the page wrote them: wait with until()).
export function consoleLines(page) {
  const lines = []
  page.on('console', (msg) => lines.push(msg.text()))
  return lines
}

// The card list as the page shows it: a record per card.
export const devices = (page) => page.evaluate(() => window.__NUVRA_IPC__.invoke('get_ups_devices'))

// Docked tray icons of the program: windows named after it that are not the
// 600 x 400 main window, with their centres.
export async function trayIcons(p) {
  const tree = (await p.runInSession('xwininfo', ['-root', '-tree'])).stdout
  const icons = []
  for (const line of tree.split('\n')) {
    // Toolkit helper windows carry the name too, but no class and 1 x 1.
    if (!line.includes(`"${TITLE}": ("`)) continue
    const g = line.match(/(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)/)
    if (!g || Number(g[1]) < 8 || Number(g[1]) > 64) continue
    icons.push({ x: Number(g[3]) + Number(g[1]) / 2, y: Number(g[4]) + Number(g[2]) / 2 })
  }
  return icons
}

// Opens the tray menu with a right press and picks its n-th item (1-based:
// show, hide, quit).
export async function trayPick(p, n) {
  const [icon] = await until(async () => { const i = await trayIcons(p); return i.length ? i : null }, 'the tray icon to dock')
  await p.xdotool('mousemove', String(icon.x), String(icon.y), 'click', '3')
  await sleep(500)
  await p.xdotool('key', ...Array(n).fill('Down'), 'Return')
}

// The visible top-level window titled exactly `title`, or null.
export async function windowTitled(p, title) {
  const r = await p.xdotool('search', '--onlyvisible', '--name', `^${title}$`)
  return r.code === 0 ? r.stdout.trim().split('\n')[0] : null
}

// Records every command the page sends to the native side (dialogs
// included), by wrapping the web channel's transport: { cmd, args }.
export const recordNativeCalls = (page) =>
  page.evaluate(() => {
    const t = qt.webChannelTransport
    const send = t.send.bind(t)
    window.__roadCalls = []
    t.send = (text) => {
      const m = JSON.parse(text)
      if (m.method === 'invoke') window.__roadCalls.push({ cmd: m.args[1], args: JSON.parse(m.args[2]) })
      return send(text)
    }
  })
export const nativeCalls = (page, cmd) => page.evaluate((c) => window.__roadCalls.filter((x) => x.cmd === c).map((x) => x.args), cmd)

// What of a program's output a terminal could take as a control sequence:
// ESC and the C1 code points, and any byte that is not UTF-8 (a lone 0x9B
// is CSI to a terminal not in UTF-8 mode). Empty when there is none. A 0x9B
// inside a valid character (many Chinese ones have it) is text, not CSI.
export function rawControls(bytes) {
  let text
  try {
    text = new TextDecoder('utf-8', { fatal: true }).decode(bytes)
  } catch {
    // Where: the lines that read with U+FFFD (some may hold it as text).
    const lines = bytes.toString('utf8').split('\n').filter((l) => l.includes('\ufffd'))
    return [`bytes that are not UTF-8, in one of: ${JSON.stringify(lines)}`]
  }
  // Told with the code points written out, so that the report itself is safe.
  const shown = (t) => JSON.stringify(t).replace(/[\x80-\x9f]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`)
  return [...text.matchAll(/[\x1b\x80-\x9f]/g)].map((m) => `${shown(m[0])} in ${shown(text.slice(Math.max(0, m.index - 40), m.index + 8))}`)
}
