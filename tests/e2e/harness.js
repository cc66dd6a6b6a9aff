// Starts a program of ours under Xvfb inside a private D-Bus session and
// connects to its web engine over the DevTools protocol. See README.md.
import { spawn, execFile } from 'node:child_process'
import { mkdtempSync, mkdirSync, readFileSync, existsSync, rmSync, chmodSync, writeFileSync } from 'node:fs'
import net from 'node:net'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { StringDecoder } from 'node:string_decoder'
import { promisify } from 'node:util'
import { chromium } from 'playwright-core'
import { xwdPixels, xwdToPng } from './pictures.js'

const here = path.dirname(fileURLToPath(import.meta.url))

// Process groups still running; killed if this process ends without stop().
const running = new Set()
process.on('exit', () => {
  for (const pid of running) try { process.kill(-pid, 'SIGKILL') } catch { /* gone */ }
})
for (const sig of ['SIGINT', 'SIGTERM']) process.on(sig, () => process.exit(130))
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer()
    srv.unref()
    srv.on('error', reject)
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address()
      srv.close(() => resolve(port))
    })
  })
}

// A display that cannot be opened: a number no X server here has a socket
// or a lock file for, far above the ones xvfb-run -a hands out (99 up). A
// test that serves a display itself looks in a range of its own (`from`),
// so that no other test takes its display for one with nothing there.
export function unusedDisplay(from = 4700) {
  const sockets = readFileSync('/proc/net/unix', 'utf8')
  for (let n = from; n < from + 100; n++) {
    const name = `/tmp/.X11-unix/X${n}`
    if (existsSync(name) || existsSync(`/tmp/.X${n}-lock`) || sockets.includes(`@${name}\n`)) continue
    return `:${n}`
  }
  throw new Error(`no unused X display number in ${from}-${from + 99}`)
}

function matcher(what) {
  if (typeof what === 'function') return what
  if (what instanceof RegExp) return (line) => what.test(line)
  return (line) => line === what
}

// Lines as UTF-8 text; `bytes` gets every chunk as it came, for what the
// decoding would hide (a byte that is not UTF-8 reads as U+FFFD).
function lineCollector(stream, lines, waiters, echo, bytes) {
  let rest = ''
  const decoder = new StringDecoder('utf8')
  stream.on('data', (chunk) => {
    bytes.push(chunk)
    rest += decoder.write(chunk)
    let nl
    while ((nl = rest.indexOf('\n')) >= 0) {
      const line = rest.slice(0, nl)
      rest = rest.slice(nl + 1)
      lines.push(line)
      if (echo) process.stderr.write(`  | ${line}\n`)
      for (const w of [...waiters]) if (w.test(line)) w.done(line)
    }
  })
}

// One D-Bus value in dbus-monitor's text, read from `at`: [value, end]. A
// string, number or boolean as such, a struct or an array as the array of
// its items, a dict entry as [key, value], an array of bytes as a Buffer.
// Text that ends inside the value (a message still being written) throws
// Incomplete.
class Incomplete extends Error {}
const VALUE_LINE = String.raw`[ \t]*(?:string |object path |signature |u?int(?:16|32|64) |byte |double |boolean |variant |array |struct \{|dict entry\(|[\]})])`
// A string ends at a quote that ends its line, before the next value's line.
const STRING_END = new RegExp(String.raw`"\n(?=${VALUE_LINE}|$)`, 'g')
const VALUE = new RegExp([
  String.raw`[ \t\n]*(?:`,
  String.raw`(string|object path|signature) "`,
  String.raw`|(u?int(?:16|32|64)|byte|double|boolean) ([^\n]*)\n`,
  String.raw`|(variant)[ \t]+`,
  String.raw`|array of bytes "([^"\n]*)"( \+ \\0)?\n`,
  String.raw`|(array of bytes \[|array \[|struct \{|dict entry\()`,
  ')',
].join(''), 'y')
const CLOSERS = { 'array of bytes [': ']', 'array [': ']', 'struct {': '}', 'dict entry(': ')' }

function dbusValue(text, at) {
  VALUE.lastIndex = at
  const m = VALUE.exec(text)
  if (!m) {
    if (!text.slice(at).trimStart().includes('\n')) throw new Incomplete()
    throw new Error(`dbus-monitor text not understood at ${JSON.stringify(text.slice(at, at + 80))}`)
  }
  const [, quoted, number, numberText, variant, byteText, nul, opener] = m
  const end = VALUE.lastIndex
  if (quoted) {
    STRING_END.lastIndex = end
    const close = STRING_END.exec(text)
    if (!close) throw new Incomplete()
    return [text.slice(end, close.index), close.index + 2]
  }
  if (number) return [number === 'boolean' ? numberText === 'true' : Number(numberText), end]
  if (variant) return dbusValue(text, end)
  if (byteText !== undefined) return [Buffer.from(byteText + (nul ? '\0' : ''), 'latin1'), end]
  const closer = CLOSERS[opener]
  if (opener === 'array of bytes [') {
    const close = text.indexOf(closer, end)
    if (close < 0) throw new Incomplete()
    return [Buffer.from(text.slice(end, close).replace(/\s+/g, ''), 'hex'), close + 1]
  }
  const items = []
  for (let next = end; ;) {
    const rest = text.slice(next)
    const gap = rest.length - rest.trimStart().length
    if (rest.trimStart().startsWith(closer)) return [items, next + gap + 1]
    if (!rest.trim()) throw new Incomplete()
    const [item, after] = dbusValue(text, next)
    items.push(item)
    next = after
  }
}

const HEADER = /^(?:method call|method return|signal|error) time=[^\n]*\n/gm

/**
 * parseNotifyLog(text): the Notify calls in dbus-monitor's text, in order, as
 * { appName, replacesId, icon, summary, body, actions, hints, timeout }.
 * `hints` maps each hint's name to its value: a string, number or boolean as
 * such, a struct as the array of its fields, an array of bytes as a Buffer
 * (image-data: [width, height, rowstride, hasAlpha, bitsPerSample,
 * channels, Buffer]). A call still being written is left out. dbus-monitor
 * writes texts as they are: one with a line that ends in a quote, followed
 * by a line that starts like one of the monitor's own, reads wrong.
 */
export function parseNotifyLog(text) {
  const heads = [...text.matchAll(HEADER)]
  const calls = []
  heads.forEach((head, n) => {
    if (!head[0].startsWith('method call') || !head[0].endsWith('; member=Notify\n')) return
    const last = n + 1 === heads.length
    const message = text.slice(head.index + head[0].length, last ? text.length : heads[n + 1].index)
    const args = []
    try {
      for (let at = 0; args.length < 8;) {
        const [value, next] = dbusValue(message, at)
        args.push(value)
        at = next
      }
    } catch (err) {
      if (err instanceof Incomplete && last) return
      throw err
    }
    const [appName, replacesId, icon, summary, body, actions, hints, timeout] = args
    calls.push({ appName, replacesId, icon, summary, body, actions, hints: Object.fromEntries(hints), timeout })
  })
  return calls
}

async function waitForCdp(port, exited, timeoutMs) {
  const deadline = Date.now() + timeoutMs
  while (Date.now() < deadline) {
    if (exited()) throw new Error('the program ended before its web engine came up')
    try {
      const res = await fetch(`http://127.0.0.1:${port}/json/list`)
      const list = await res.json()
      if (list.some((t) => t.type === 'page')) return
    } catch {
      // not listening yet
    }
    await sleep(100)
  }
  throw new Error(`no DevTools endpoint on port ${port} after ${timeoutMs} ms`)
}

/**
 * start(options) -> program
 *   exe         the executable to run (required)
 *   args        its arguments
 *   env         extra environment variables
 *   worldFile   a simulated-world JSON file (sets NUVRA_SIM_WORLD)
 *   configHome  XDG_CONFIG_HOME to use (default: a fresh temporary folder)
 *   runtimeDir  XDG_RUNTIME_DIR to use (default: a fresh one; it holds the
 *               single-instance socket); null leaves it unset
 *   tmpDir      TMPDIR to use (default: inherited)
 *   tray        start a tray host (trayer) on the display
 *   notifications  start a notification daemon; program.notifyLog() reads
 *               the recorded Notify calls as dbus-monitor wrote them,
 *               program.notifyCalls() as parseNotifyLog reads them
 *   notifyDaemon  an executable to run as the notification daemon instead of
 *               dunst (it owns the name before the program starts); Notify
 *               calls are recorded as with `notifications`
 *   noBus       give the program no reachable session bus
 *   connect     false: do not connect over CDP (for programs that end early)
 *   display     false: run without any display (no Xvfb; DISPLAY,
 *               WAYLAND_DISPLAY and QT_QPA_PLATFORM are not passed on,
 *               unless `env` names them)
 *   echo        copy the program's output to this process's stderr
 * The program gets QTWEBENGINE_DISABLE_SANDBOX=1, --disable-gpu and remote
 * debugging on a free local port. An `env` value of null removes that
 * variable.
 */
export async function start(options = {}) {
  const { exe, args = [], env = {}, worldFile, tray = false, notifyDaemon, connect = true } = options
  const notifications = options.notifications || Boolean(notifyDaemon)
  const withDisplay = options.display ?? true
  // Note: dunst is installed, so the private bus starts it on the first
  // notification even without `notifications`; use noBus for "no daemon".
  if (!exe) throw new Error('start: exe is required')
  const scratch = mkdtempSync(path.join(os.tmpdir(), 'nuvra-e2e-'))
  const configHome = options.configHome ?? path.join(scratch, 'config')
  const runtimeDir = options.runtimeDir === null ? null : (options.runtimeDir ?? path.join(scratch, 'runtime'))
  mkdirSync(configHome, { recursive: true })
  if (runtimeDir) {
    mkdirSync(runtimeDir, { recursive: true })
    chmodSync(runtimeDir, 0o700)
  }
  const port = await freePort()
  const displayFile = path.join(scratch, 'display')
  const notifyLog = path.join(scratch, 'notify.log')

  const inherited = { ...process.env }
  for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', ...(withDisplay ? [] : ['QT_QPA_PLATFORM'])]) delete inherited[name]
  const childEnv = {
    ...inherited,
    XDG_CONFIG_HOME: configHome,
    XDG_RUNTIME_DIR: runtimeDir,
    QTWEBENGINE_DISABLE_SANDBOX: '1',
    // No GPU under Xvfb; and the engine asks nothing of the network on its own.
    QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu --disable-background-networking --disable-component-update --disable-sync --disable-quic',
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
    NUVRA_E2E_DISPLAY_FILE: displayFile,
    ...(worldFile ? { NUVRA_SIM_WORLD: worldFile } : {}),
    ...(tray ? { NUVRA_E2E_TRAY: '1' } : {}),
    ...(notifications ? { NUVRA_E2E_NOTIFY_LOG: notifyLog } : {}),
    ...(notifyDaemon ? { NUVRA_E2E_NOTIFY_DAEMON: notifyDaemon } : {}),
    ...(options.noBus ? { NUVRA_E2E_NO_BUS: path.join(scratch, 'no-bus') } : {}),
    ...(options.tmpDir ? { TMPDIR: options.tmpDir } : {}),
    ...env,
  }
  if (!runtimeDir) delete childEnv.XDG_RUNTIME_DIR
  for (const [name, value] of Object.entries(env)) if (value === null) delete childEnv[name]
  // Xvfb's own display takes its place; without one, only a display asked for.
  if (withDisplay || env.DISPLAY == null) delete childEnv.DISPLAY
  delete childEnv.DBUS_SESSION_BUS_ADDRESS

  const session = ['dbus-run-session', '--', path.join(here, 'session.sh'), exe, ...args]
  const child = spawn(
    withDisplay ? 'xvfb-run' : session[0],
    withDisplay ? ['-a', '-s', '-screen 0 1280x1024x24', ...session] : session.slice(1),
    { env: childEnv, detached: true, stdio: ['ignore', 'pipe', 'pipe'] },
  )
  running.add(child.pid)
  const stdoutLines = []
  const stderrLines = []
  const waiters = new Set()
  const stdoutChunks = []
  const stderrChunks = []
  lineCollector(child.stdout, stdoutLines, waiters, options.echo, stdoutChunks)
  lineCollector(child.stderr, stderrLines, new Set(), options.echo, stderrChunks)

  let code = null
  const exitCode = new Promise((resolve) => {
    child.on('exit', (c, signal) => {
      code = c ?? (signal ? 128 : -1)
      for (const w of [...waiters]) w.fail(new Error(`the program ended (code ${code}) while waiting for "${w.what}"`))
      resolve(code)
    })
  })

  function waitForLine(what, timeoutMs = 15000) {
    const test = matcher(what)
    const seen = stdoutLines.find(test)
    if (seen !== undefined) return Promise.resolve(seen)
    if (code !== null) return Promise.reject(new Error(`the program ended (code ${code}) before "${what}"`))
    return new Promise((resolve, reject) => {
      const w = {
        what: String(what),
        test,
        done: (line) => { clearTimeout(timer); waiters.delete(w); resolve(line) },
        fail: (err) => { clearTimeout(timer); waiters.delete(w); reject(err) },
      }
      const timer = setTimeout(() => w.fail(new Error(`no line "${what}" within ${timeoutMs} ms; got:\n${stdoutLines.join('\n')}`)), timeoutMs)
      waiters.add(w)
    })
  }

  // The X display (and its authority file) the program runs on.
  function displayInfo() {
    if (!existsSync(displayFile)) return { display: null, xauthority: null, bus: null }
    const [d, x, b] = readFileSync(displayFile, 'utf8').split('\n')
    return { display: d || null, xauthority: x || null, bus: b || null }
  }
  const display = () => displayInfo().display

  // Runs a command on the program's display and bus folder (xdotool, a
  // second start of the program, ...): { code, stdout, stderr }. An
  // `extraEnv` value of null removes that variable.
  function runInSession(file, fileArgs = [], extraEnv = {}) {
    return new Promise((resolve) => {
      const { display: d, xauthority, bus } = displayInfo()
      const sessionEnv = {
        ...childEnv, DISPLAY: d,
        ...(xauthority ? { XAUTHORITY: xauthority } : {}),
        ...(bus ? { DBUS_SESSION_BUS_ADDRESS: bus } : {}),
        ...extraEnv,
      }
      for (const [name, value] of Object.entries(extraEnv)) if (value === null) delete sessionEnv[name]
      execFile(file, fileArgs, { env: sessionEnv, timeout: 30000 },
        (err, stdout, stderr) => resolve({ code: err ? (err.code ?? 1) : 0, stdout, stderr }))
    })
  }

  // The X display's root as an xwd dump, and the part of it a window covers.
  async function dumpDisplay(windowId) {
    let area
    if (windowId) {
      const info = (await runInSession('xwininfo', ['-id', String(windowId)])).stdout
      const value = (label) => Number(info.match(new RegExp(`${label}:\\s+(-?\\d+)`))?.[1])
      area = { x: value('Absolute upper-left X'), y: value('Absolute upper-left Y'), width: value('Width'), height: value('Height') }
      if (Object.values(area).some(Number.isNaN)) throw new Error(`no window ${windowId}: ${info}`)
    }
    const { display: d, xauthority } = displayInfo()
    const captureEnv = { ...childEnv, DISPLAY: d, ...(xauthority ? { XAUTHORITY: xauthority } : {}) }
    const xwd = await new Promise((resolve, reject) => {
      execFile('xwd', ['-root', '-silent'], { env: captureEnv, encoding: 'buffer', maxBuffer: 64 << 20, timeout: 30000 },
        (err, stdout) => (err ? reject(err) : resolve(stdout)))
    })
    return { xwd, area }
  }

  // What the X display shows as a PNG, native dialogs included (unlike a
  // page screenshot); with `windowId`, only that window's part of it.
  async function screenCapture(file, windowId) {
    const { xwd, area } = await dumpDisplay(windowId)
    mkdirSync(path.dirname(file), { recursive: true })
    writeFileSync(file, xwdToPng(xwd, area))
    return file
  }

  // The same as pixels: { width, height, rgb }.
  async function displayPixels(windowId) {
    const { xwd, area } = await dumpDisplay(windowId)
    return xwdPixels(xwd, area)
  }

  const program = {
    child, port, configHome, runtimeDir, scratch, stdoutLines, stderrLines, exitCode,
    browser: null, page: null,
    waitForLine, display, runInSession, screenCapture, displayPixels,
    // Everything so far on each stream, as bytes.
    stdoutBytes: () => Buffer.concat(stdoutChunks),
    stderrBytes: () => Buffer.concat(stderrChunks),
    xdotool: (...a) => runInSession('xdotool', a),
    // The keys pressed and released on window `id` as a keyboard does it:
    // the window gets the focus, then real key input (XTEST). Sent to a
    // window instead (XSendEvent), a key whose press closes the window
    // would have its release lost and stay down in the server.
    async pressKey(id, ...keys) {
      const focused = await runInSession('xdotool', ['windowfocus', '--sync', String(id)])
      if (focused.code !== 0) throw new Error(`no focus on window ${id}: ${focused.stderr}`)
      const typed = await runInSession('xdotool', ['key', ...keys])
      if (typed.code !== 0) throw new Error(`keys ${keys.join(' ')}: ${typed.stderr}`)
    },
    // Asks the visible window titled exactly `title` to close, as a window
    // manager's close button does; resolves false when there is none.
    async closeWindow(title) {
      const found = await runInSession('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`])
      if (found.code !== 0) return false
      const id = found.stdout.trim().split('\n')[0]
      return (await runInSession('python3', [path.join(here, 'x11_close.py'), id])).code === 0
    },
    notifyLog: () => (existsSync(notifyLog) ? readFileSync(notifyLog, 'utf8') : ''),
    notifyCalls: () => parseNotifyLog(program.notifyLog()),
    exited: () => code !== null,
    async screenshot(file) {
      if (!program.page) return null
      mkdirSync(path.dirname(file), { recursive: true })
      try {
        await program.page.screenshot({ path: file, timeout: 5000 })
        return file
      } catch {
        return null
      }
    },
    async stop() {
      if (program.browser) await program.browser.close().catch(() => {})
      program.browser = null
      if (code === null) {
        try { process.kill(-child.pid, 'SIGTERM') } catch { /* gone */ }
        const ended = await Promise.race([exitCode.then(() => true), sleep(5000).then(() => false)])
        if (!ended) try { process.kill(-child.pid, 'SIGKILL') } catch { /* gone */ }
        await exitCode
      }
      // Helpers of the session (Xvfb, the bus, daemons) share the group.
      try { process.kill(-child.pid, 'SIGKILL') } catch { /* all gone */ }
      running.delete(child.pid)
      // Folders the caller passed in live elsewhere; the scratch folder is ours.
      rmSync(scratch, { recursive: true, force: true })
      return code
    },
  }

  if (connect) {
    try {
      await waitForCdp(port, () => code !== null, 45000)
      program.browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`, { noDefaults: true })
      const pages = program.browser.contexts().flatMap((c) => c.pages())
      program.page = pages.find((p) => !p.url().startsWith('devtools:')) ?? pages[0]
      if (!program.page) throw new Error('no page in the web engine')
    } catch (err) {
      await program.stop()
      throw new Error(`${err.message}\nstdout:\n${stdoutLines.join('\n')}\nstderr:\n${stderrLines.slice(-30).join('\n')}`)
    }
  }
  return program
}

/**
 * withProgram(options, body): starts the program, runs body(program), and
 * always stops it. On failure a screenshot of the window goes to
 * $NUVRA_E2E_ARTIFACTS (default: the system's temporary folder) as
 * <options.name or "failure">-<time>.png.
 */
export async function withProgram(options, body) {
  const program = await start(options)
  try {
    return await body(program)
  } catch (err) {
    const dir = process.env.NUVRA_E2E_ARTIFACTS ?? os.tmpdir()
    const shot = await program.screenshot(path.join(dir, `${options.name ?? 'failure'}-${Date.now()}.png`))
    if (shot) err.message += `\nscreenshot: ${shot}`
    err.message += `\nstdout:\n${program.stdoutLines.join('\n')}`
    throw err
  } finally {
    await program.stop()
  }
}

export const exec = promisify(execFile)
