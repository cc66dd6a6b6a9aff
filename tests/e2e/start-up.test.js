// Starting the program as a person on a fresh machine does: as root (the web
// engine's sandbox), through the run command with no display (offscreen),
// and by hand with no display. Both programs: nuvra-sim with a simulated
// unit, and the real nuvra, which finds no unit here but shows the case by
// its start-up lines and exit code.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync, spawn } from 'node:child_process'
import { chmodSync, copyFileSync, existsSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import net from 'node:net'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { start, unusedDisplay, withProgram } from './harness.js'
import { STARTED, TITLE, rawControls, road, unit, until, waitFor, windowTitled } from './road-kit.js'
import { onBattery } from './road-report.js'

const here = path.dirname(fileURLToPath(import.meta.url))
const repo = path.resolve(here, '../..')
const buildDir = process.env.NUVRA_BUILD_DIR ?? path.join(repo, 'build')
const programs = [
  { name: 'nuvra-sim', exe: process.env.NUVRA_SIM_EXE ?? path.join(buildDir, 'src/app/nuvra-sim'), sim: true },
  { name: 'nuvra', exe: process.env.NUVRA_EXE ?? path.join(buildDir, 'src/app/nuvra'), sim: false },
]
for (const p of programs) if (!existsSync(p.exe)) throw new Error(`${p.name} is not built (looked for ${p.exe})`)
const startScript = path.join(repo, 'scripts/start')
// A plugin folder whose platforms/ holds a stand-in for Qt's Wayland
// platform plugin (its metadata over no platform): given as QT_PLUGIN_PATH,
// Qt counts Wayland among its platforms. If Qt loads it, it says
// STANDIN_LOADED on standard error and Qt goes on to its next platform.
const standinRoot = process.env.NUVRA_TEST_PLUGINS ?? path.join(buildDir, 'tests/platform_plugins/wayland_standin')
if (!existsSync(path.join(standinRoot, 'platforms'))) throw new Error(`the Wayland stand-in is not built (looked in ${standinRoot})`)
const STANDIN_LOADED = 'wayland stand-in loaded'
const NO_WAYLAND_PLUGIN = '未找到 Qt 的 wayland 平台插件'

// Qt's own Wayland plugins (qt6-wayland) would spoil the cases without one.
// Such a case runs its program in a private mount namespace where a copy of
// Qt's platforms folder without them covers the real one (as root; copies,
// not links into the folder they cover).
const qtPlugins = execFileSync('qtpaths6', ['--query', 'QT_INSTALL_PLUGINS'], { encoding: 'utf8' }).trim()
const qtPlatforms = path.join(qtPlugins, 'platforms')
const qtWayland = readdirSync(qtPlatforms).filter((f) => f.includes('wayland'))
const cannotHideQtWayland = qtWayland.length > 0 && process.getuid() !== 0 &&
  "hiding Qt's Wayland plugins from the program takes root"
let platformsWithoutWayland = null
function withoutQtWayland(exe, args = []) {
  if (qtWayland.length === 0) return { exe, args }
  if (!platformsWithoutWayland) {
    platformsWithoutWayland = mkdtempSync(path.join(os.tmpdir(), 'nuvra-platforms-'))
    process.on('exit', () => rmSync(platformsWithoutWayland, { recursive: true, force: true }))
    for (const f of readdirSync(qtPlatforms)) if (!qtWayland.includes(f)) copyFileSync(path.join(qtPlatforms, f), path.join(platformsWithoutWayland, f))
  }
  const script = 'mount --bind "$1" "$2" && shift 2 && exec "$@"'
  return { exe: 'unshare', args: ['-m', 'sh', '-c', script, 'sh', platformsWithoutWayland, qtPlatforms, exe, ...args] }
}

const SANDBOX_LINE = '以 root 身份运行：网页引擎不使用沙盒'
const NO_WINDOW_LINE = '没有图形显示（DISPLAY 和 WAYLAND_DISPLAY 均未设置）：程序在 offscreen 平台上运行，不显示窗口'
const NO_DISPLAY_FATAL =
  'fatal error on the main thread: 没有图形显示（DISPLAY 和 WAYLAND_DISPLAY 均未设置），无法显示窗口；不显示窗口运行请设置 QT_QPA_PLATFORM=offscreen'
const cannotConnectFatal = (shown) =>
  `fatal error on the main thread: 无法连接图形显示（${shown}），无法显示窗口；不显示窗口运行请设置 QT_QPA_PLATFORM=offscreen`
const READING = /^🔋 电池: /
const ENGINE_ROOT_TEXT = 'Running as root without --no-sandbox is not supported'

const count = (lines, line) => lines.filter((l) => l === line).length
// The page the program shows: the card of the sim's unit, the scanning line
// of the real program that finds none.
const pageShown = (page, sim) =>
  sim
    ? waitFor(page, () => document.querySelectorAll('.device-card').length === 1)
    : waitFor(page, () => document.querySelector('#app')?.innerText.trim() === '正在扫描NuvraBloc UPS设备...')

for (const p of programs) {
  test(`${p.name} as root turns the engine's sandbox off, says so once, and shows its window`,
    { skip: process.getuid() !== 0 && 'runs as root only', timeout: 120000 }, async () => {
      const r = road('nuvra-root-')
      try {
        r.setWorld({ usb_device_count: 1, hid_devices: [unit('/dev/hidraw3', onBattery(85))] })
        const options = { exe: p.exe, worldFile: r.world, configHome: r.configHome, env: { QTWEBENGINE_DISABLE_SANDBOX: null } }
        await withProgram({ ...options, name: `root-${p.name}` }, async (app) => {
          await app.waitForLine(STARTED)
          await pageShown(app.page, p.sim)
          assert.ok(await windowTitled(app, TITLE), 'the window is on the display')
          assert.equal(count(app.stderrLines, SANDBOX_LINE), 1)
          assert.equal(app.stderrLines.some((l) => l.includes(ENGINE_ROOT_TEXT)), false)
          assert.equal(app.exited(), false)
        })
      } finally {
        r.cleanup()
      }
    })
}

for (const p of programs) {
  test(`the run command with no display starts ${p.name} offscreen, says no window can be shown, and it reads on`,
    { timeout: 120000 }, async () => {
      // The example world for --sim, as the README says.
      const env = { BUILD_DIR: buildDir, NUVRA_SIM_WORLD: null }
      await withProgram({ exe: startScript, args: p.sim ? ['--sim'] : [], env, display: false, name: `no-display-${p.name}` },
        async (app) => {
          await app.waitForLine(STARTED)
          if (p.sim) {
            await until(() => app.stdoutLines.filter((l) => READING.test(l)).length >= 2, 'two reading cycles')
          } else {
            await app.waitForLine('🔍 设备扫描完成，发现 0 个NuvraBloc UPS设备')
          }
          await pageShown(app.page, p.sim)
          assert.equal(app.stdoutLines[0], 'NuvraBloc UPS Monitor Start')
          assert.equal(count(app.stderrLines, NO_WINDOW_LINE), 1)
          // The harness turned the sandbox off itself: nothing to say then.
          assert.equal(count(app.stderrLines, SANDBOX_LINE), 0)
          assert.equal(app.exited(), false)
        })
    })
}

// Before, start-up waited for ever on the pipe: no service, no page, and
// every later start handed over to the stuck instance.
test('a settings.json that is a named pipe: nuvra-sim starts on the defaults, shows its page and leaves the pipe', { timeout: 120000 }, async () => {
  const r = road('nuvra-fifo-')
  try {
    mkdirSync(path.dirname(r.settingsFile()), { recursive: true })
    execFileSync('mkfifo', [r.settingsFile()])
    r.setWorld({ usb_device_count: 1, hid_devices: [unit('/dev/hidraw3', onBattery(85))] })
    await withProgram({ exe: programs[0].exe, worldFile: r.world, configHome: r.configHome, name: 'fifo-settings' }, async (app) => {
      await app.waitForLine(STARTED)
      await pageShown(app.page, true)
      const reason = 'Not a regular file (named pipe)'
      const settingsLines = app.stdoutLines.filter((l) => l.includes('配置'))
      assert.deepEqual(settingsLines, [
        `⚠️ 配置加载失败，使用默认配置: 读取配置文件失败: ${reason}`,
        `⚠️ 保存默认配置失败: 写入配置文件失败: ${reason}`,
      ])
      assert.deepEqual(await app.page.evaluate(() => window.__NUVRA_IPC__.invoke('get_power_settings')), {
        battery_threshold: 30, power_action: 'none', enable_notifications: true, auto_start_enabled: false,
      })
      assert.ok(lstatSync(r.settingsFile()).isFIFO())
    })
  } finally {
    r.cleanup()
  }
})

test('offscreen through the run command, a low battery still ends in the power action', { timeout: 150000 }, async () => {
  const r = road('nuvra-offscreen-')
  try {
    r.setWorld({ usb_device_count: 1, hid_devices: [unit('/dev/hidraw3', onBattery(85))] })
    r.writeSettings({ battery_threshold: 30, power_action: 'sleep', enable_notifications: true, auto_start_enabled: false })
    const env = { ...r.env, BUILD_DIR: buildDir }
    await withProgram({ exe: startScript, args: ['--sim'], worldFile: r.world, configHome: r.configHome, env, display: false, name: 'offscreen-action' },
      async (app) => {
        await app.waitForLine(/^🔋 电池: .*85%$/)
        r.setWorld({ usb_device_count: 1, hid_devices: [unit('/dev/hidraw3', onBattery(25))] })
        await app.waitForLine('💤 执行睡眠操作...', 60000)
        await until(() => r.systemctlCalls() === 'suspend\n', 'the suspend call')
        assert.equal(count(app.stderrLines, NO_WINDOW_LINE), 1)
      })
  } finally {
    r.cleanup()
  }
})

// Its first line on standard output and the fatal line on standard error,
// nothing else. Its last line, and the one before on the other stream, may
// still be in the pipes when it has ended.
async function saidOnlyTheLine(app, fatalLine) {
  await until(() => app.stderrLines.includes(fatalLine), 'the fatal line')
  await until(() => app.stdoutLines.length > 0, 'the first line')
  assert.deepEqual(app.stdoutLines, ['NuvraBloc UPS Monitor Start'])
  // Besides the private bus's daemon and the sim's world line.
  const own = app.stderrLines.filter((l) => !l.startsWith('dbus-daemon[') && !l.startsWith('nuvra-sim: world file'))
  assert.deepEqual(own, [fatalLine])
}

// Started by hand with no display, or one that cannot be opened: one line
// and code 101 (not Qt's abort), unless a platform is asked for.
const dead = unusedDisplay()
const byHand = [
  ...programs.map((p) => [p, {}, 101, NO_DISPLAY_FATAL]),
  ...programs.map((p) => [p, { DISPLAY: dead }, 101, cannotConnectFatal(`DISPLAY=${dead}`)]),
  // Qt tries Wayland first then, and falls back to X.
  ...programs.map((p) => [p, { DISPLAY: dead, WAYLAND_DISPLAY: 'wayland-none', QT_PLUGIN_PATH: standinRoot }, 101,
    cannotConnectFatal(`WAYLAND_DISPLAY=wayland-none 和 DISPLAY=${dead}`)]),
  // Without its plugin Qt goes straight to X; asked for alone, it aborted.
  ...programs.map((p) => [p, { DISPLAY: dead, WAYLAND_DISPLAY: 'wayland-none' }, 101,
    cannotConnectFatal(`${NO_WAYLAND_PLUGIN} 和 DISPLAY=${dead}`), { hideQtWayland: true }]),
  ...programs.map((p) => [p, { QT_QPA_PLATFORM: 'wayland' }, 101, cannotConnectFatal(NO_WAYLAND_PLUGIN), { hideQtWayland: true }]),
  // As root it ends before the web engine's sandbox is decided on: still the one line.
  ...(process.getuid() === 0
    ? programs.map((p) => [p, { DISPLAY: dead, QTWEBENGINE_DISABLE_SANDBOX: null }, 101, cannotConnectFatal(`DISPLAY=${dead}`)])
    : []),
  ...programs.map((p) => [p, { QT_QPA_PLATFORM: 'offscreen' }, 'runs']),
  ...programs.map((p) => [p, { QT_QPA_PLATFORM: 'offscreen', DISPLAY: dead }, 'runs']),
]
for (const [p, env, outcome, fatalLine, { hideQtWayland = false } = {}] of byHand) {
  const platform = env.QT_QPA_PLATFORM ? `QT_QPA_PLATFORM=${env.QT_QPA_PLATFORM}` : 'no platform'
  const display = [env.WAYLAND_DISPLAY && `WAYLAND_DISPLAY=${env.WAYLAND_DISPLAY}`, env.DISPLAY && `DISPLAY=${env.DISPLAY} with nothing there`]
    .filter(Boolean).join(', ') || 'no display'
  const asRoot = 'QTWEBENGINE_DISABLE_SANDBOX' in env ? ' as root with no sandbox setting' : ''
  const plugin = env.WAYLAND_DISPLAY || env.QT_QPA_PLATFORM === 'wayland' ? (env.QT_PLUGIN_PATH ? ', a Wayland plugin' : ', no Wayland plugin') : ''
  test(`${p.name} started by hand${asRoot} with ${display}${plugin} and ${platform}: ${outcome === 'runs' ? 'it runs' : `one line, exit code ${outcome}`}`,
    { skip: hideQtWayland && cannotHideQtWayland, timeout: 120000 }, async () => {
      const r = road('nuvra-by-hand-')
      try {
        r.setWorld({ usb_device_count: 1, hid_devices: [unit('/dev/hidraw3', onBattery(85))] })
        const run = hideQtWayland ? withoutQtWayland(p.exe) : { exe: p.exe, args: [] }
        const app = await start({ ...run, worldFile: r.world, configHome: r.configHome, env, display: false, connect: false })
        try {
          if (outcome === 'runs') {
            await app.waitForLine(STARTED)
            if (p.sim) await app.waitForLine(READING)
            assert.equal(app.stderrLines.some((l) => l.includes('没有图形显示') || l.includes('无法连接图形显示')), false)
            assert.equal(app.exited(), false)
          } else {
            assert.equal(await app.exitCode, outcome)
            await saidOnlyTheLine(app, fatalLine)
          }
        } finally {
          await app.stop()
        }
      } finally {
        r.cleanup()
      }
    })
}

// A display that takes the connection and never answers, as a frozen X
// server or a stale forwarded display does: a listener on X's socket path
// for ":n", or on TCP port 6000 + n for "127.0.0.1:n". Its numbers are
// apart from the unused displays of the other tests.
const SILENT_FROM = 4900
async function silentDisplay(over) {
  const held = new Set()
  let accepted = 0
  const server = net.createServer((socket) => {
    accepted++
    held.add(socket)
    socket.on('error', () => {})
    socket.on('close', () => held.delete(socket))
  })
  const listen = (where) => new Promise((resolve, reject) => {
    server.once('error', reject)
    server.listen(where, () => { server.off('error', reject); resolve() })
  })
  let display
  if (over === 'socket path') {
    if (!existsSync('/tmp/.X11-unix')) {
      // As an X server makes it; left in place for the next one.
      mkdirSync('/tmp/.X11-unix', { recursive: true })
      chmodSync('/tmp/.X11-unix', 0o1777)
    }
    display = unusedDisplay(SILENT_FROM)
    await listen(`/tmp/.X11-unix/X${display.slice(1)}`)
  } else {
    for (let n = SILENT_FROM; !display; n++) {
      if (n >= SILENT_FROM + 100) throw new Error(`no free port for a display in ${SILENT_FROM}-${SILENT_FROM + 99}`)
      try {
        await listen({ host: '127.0.0.1', port: 6000 + n, exclusive: true })
        display = `127.0.0.1:${n}`
      } catch (err) {
        if (err.code !== 'EADDRINUSE') throw err
      }
    }
  }
  return {
    display,
    accepted: () => accepted,
    close: () => new Promise((resolve) => {
      for (const socket of held) socket.destroy()
      server.close(() => resolve())
    }),
  }
}

// Rejects when `promise` has not settled within `ms`.
async function within(promise, ms, what) {
  let timer
  const late = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`${what} within ${ms} ms`)), ms) })
  try {
    return await Promise.race([promise, late])
  } finally {
    clearTimeout(timer)
  }
}

// Before, start-up waited for ever in the display check, silent; a second
// start waited there too and never handed over.
for (const over of ['socket path', 'TCP']) {
  for (const p of programs) {
    test(`${p.name} started by hand on a display that takes the connection and never answers (${over}): one line naming it, exit code 101`,
      { timeout: 120000 }, async () => {
        const r = road('nuvra-silent-x-')
        const x = await silentDisplay(over)
        try {
          r.setWorld({ usb_device_count: 1, hid_devices: [unit('/dev/hidraw3', onBattery(85))] })
          const app = await start({ exe: p.exe, worldFile: r.world, configHome: r.configHome, env: { DISPLAY: x.display }, display: false, connect: false })
          try {
            assert.equal(await within(app.exitCode, 30000, 'the end of the program'), 101)
            await saidOnlyTheLine(app, cannotConnectFatal(`DISPLAY=${x.display}`))
            assert.ok(x.accepted() > 0, 'it connected to the display')
          } finally {
            await app.stop()
          }
        } finally {
          await x.close()
          r.cleanup()
        }
      })
  }
}

// A compositor's socket held by a helper of ours, at a path of its own:
// 'listen' takes connections into its queue, 'full' has a full queue, so
// that a connect waits, as on a compositor that has stopped taking them.
async function heldSocket(mode) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'nuvra-compositor-'))
  const socketPath = path.join(dir, 'wayland-held')
  const child = spawn('python3', [path.join(here, 'hold_socket.py'), mode, socketPath], { stdio: ['pipe', 'pipe', 'inherit'] })
  const ended = new Promise((resolve) => child.once('exit', resolve))
  const close = async () => {
    child.stdin.end()
    await within(ended, 10000, 'the socket helper to end').catch(() => child.kill('SIGKILL'))
    rmSync(dir, { recursive: true, force: true })
  }
  try {
    await within(new Promise((resolve, reject) => {
      child.stdout.once('data', resolve)
      ended.then((code) => reject(new Error(`hold_socket.py ${mode} ended with ${code}`)))
    }), 10000, 'the socket helper to be ready')
  } catch (err) {
    await close()
    throw err
  }
  return { path: socketPath, close }
}

// Weston on its headless backend in a runtime folder of its own: a real
// compositor for Qt's own Wayland plugin. freeze() stops it (SIGSTOP), as a
// hung compositor: its socket still takes connections. close() resumes and
// ends it and its clients, and so does this process's end.
const westons = new Set()
process.on('exit', () => {
  for (const pid of westons) for (const sig of ['SIGCONT', 'SIGKILL']) try { process.kill(-pid, sig) } catch { /* gone */ }
})
async function startWeston() {
  if (qtWayland.length === 0) throw new Error(`no Qt Wayland platform plugin in ${qtPlatforms} (scripts/install-deps installs qt6-wayland)`)
  const runtime = mkdtempSync(path.join(os.tmpdir(), 'nuvra-weston-'))
  chmodSync(runtime, 0o700)
  const socketPath = path.join(runtime, 'wayland-weston')
  const env = { ...process.env, XDG_RUNTIME_DIR: runtime }
  for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'WAYLAND_SOCKET']) delete env[name]
  const child = spawn('weston', ['--backend=headless-backend.so', `--socket=${path.basename(socketPath)}`],
    { env, detached: true, stdio: ['ignore', 'ignore', 'pipe'] })
  let log = ''
  child.stderr.on('data', (chunk) => { log = (log + chunk).slice(-4000) })
  const ended = new Promise((resolve) => child.once('exit', resolve))
  if (child.pid) westons.add(child.pid)
  const weston = {
    socketPath,
    freeze: () => process.kill(child.pid, 'SIGSTOP'),
    async close() {
      for (const sig of ['SIGCONT', 'SIGTERM']) try { process.kill(-child.pid, sig) } catch { /* gone */ }
      await within(ended, 10000, 'weston to end').catch(() => { try { process.kill(-child.pid, 'SIGKILL') } catch { /* gone */ } })
      westons.delete(child.pid)
      rmSync(runtime, { recursive: true, force: true })
    },
  }
  try {
    await until(() => existsSync(socketPath) || child.exitCode !== null, "weston's socket")
    if (!existsSync(socketPath)) throw new Error(`weston ended (${child.exitCode}):\n${log}`)
  } catch (err) {
    await weston.close()
    throw err
  }
  return weston
}

// The connections to a Unix socket at `socketPath`, taken or still queued.
const connectionsTo = (socketPath) =>
  readFileSync('/proc/net/unix', 'utf8').split('\n').filter((l) => l.endsWith(` ${socketPath}`)).length - 1

// Before, the check counted Wayland whether Qt could load its plugin or
// not: it passed, and Qt aborted; and so did a Wayland plugin of a newer Qt:
// Qt was started on the compositor, refused the plugin and, with no X,
// aborted (134). Qt's own Wayland plugins are hidden from the program.
const newerQtStandinRoot = `${standinRoot}_newer_minor`
const noLoadableWaylandPlugin = [
  ['a listening socket', () => heldSocket('listen'), 'no Wayland plugin', {}],
  ['a running weston', async () => {
    if (!existsSync(path.join(newerQtStandinRoot, 'platforms'))) throw new Error(`no stand-in of a newer Qt in ${newerQtStandinRoot}`)
    const weston = await startWeston()
    return { path: weston.socketPath, close: () => weston.close() }
  }, 'only a Wayland plugin of a newer Qt', { QT_PLUGIN_PATH: newerQtStandinRoot }],
]
for (const [what, serve, plugin, pluginEnv] of noLoadableWaylandPlugin) {
  for (const p of programs) {
    test(`${p.name} started by hand with WAYLAND_DISPLAY on ${what}, ${plugin} and no DISPLAY: one line, exit code 101`,
      { skip: cannotHideQtWayland, timeout: 120000 }, async () => {
        const compositor = await serve()
        const r = road('nuvra-no-plugin-')
        try {
          r.setWorld({ usb_device_count: 1, hid_devices: [unit('/dev/hidraw3', onBattery(85))] })
          const env = { WAYLAND_DISPLAY: compositor.path, ...pluginEnv }
          const app = await start({ ...withoutQtWayland(p.exe), worldFile: r.world, configHome: r.configHome, env, display: false, connect: false })
          try {
            assert.equal(await within(app.exitCode, 30000, 'the end of the program'), 101)
            await saidOnlyTheLine(app, cannotConnectFatal(`${NO_WAYLAND_PLUGIN} 和 DISPLAY 未设置`))
          } finally {
            await app.stop()
          }
        } finally {
          await compositor.close()
          r.cleanup()
        }
      })
  }
}

// Before, the compositor's connect had no bound: start-up waited for ever,
// silent, and so did a second start. A socket that took the connection and
// then never answered, or closed it, counted as a compositor: Qt was
// started on it, found no platform in the stand-in, and aborted (134).
const STUCK_WAIT = 5000
const heldCompositors = [
  ['a compositor whose queue is full', 'full', STUCK_WAIT],
  ['a socket that takes connections and never answers', 'listen', STUCK_WAIT],
  ['a socket that closes each connection', 'close', 0],
]
for (const [what, mode, wait] of heldCompositors) {
  for (const p of programs) {
    test(`${p.name} started by hand with WAYLAND_DISPLAY on ${what}, a Wayland plugin and no DISPLAY: ${wait ? 'after the wait, ' : ''}one line naming both, exit code 101`,
      { timeout: 120000 }, async () => {
        const r = road('nuvra-held-compositor-')
        const compositor = await heldSocket(mode)
        try {
          r.setWorld({ usb_device_count: 1, hid_devices: [unit('/dev/hidraw3', onBattery(85))] })
          const env = { WAYLAND_DISPLAY: compositor.path, QT_PLUGIN_PATH: standinRoot }
          const started = Date.now()
          const app = await start({ exe: p.exe, worldFile: r.world, configHome: r.configHome, env, display: false, connect: false })
          try {
            assert.equal(await within(app.exitCode, 30000, 'the end of the program'), 101)
            const took = Date.now() - started
            assert.ok(took >= wait && took < wait + 10000, `ended after ${took} ms`)
            await saidOnlyTheLine(app, cannotConnectFatal(`WAYLAND_DISPLAY=${compositor.path} 和 DISPLAY 未设置`))
          } finally {
            await app.stop()
          }
        } finally {
          await compositor.close()
          r.cleanup()
        }
      })
  }
}

// Qt starts on X, told so by the check: it never meets the compositor that
// does not answer, nor the Wayland plugin (before, the stand-in was loaded
// on a compositor that was not there, and start-up hung on one stuck, a
// frozen weston with Qt's own Wayland plugin among them).
const frozenWeston = async () => {
  const weston = await startWeston()
  weston.freeze()
  return { path: weston.socketPath, close: () => weston.close() }
}
const compositorsBeforeX = [
  ['no compositor there', async () => ({ path: 'wayland-none', close: async () => {} }), 0, 'a Wayland plugin', { QT_PLUGIN_PATH: standinRoot }],
  ['a compositor whose queue is full', () => heldSocket('full'), STUCK_WAIT, 'a Wayland plugin', { QT_PLUGIN_PATH: standinRoot }],
  ['a frozen weston', frozenWeston, STUCK_WAIT, "Qt's own Wayland plugin", {}],
]
for (const [what, serve, wait, plugin, pluginEnv] of compositorsBeforeX) {
  test(`nuvra-sim with WAYLAND_DISPLAY on ${what}, ${plugin} and an X display: Qt starts on X and shows the window`,
    { timeout: 120000 }, async () => {
      const r = road('nuvra-wayland-then-x-')
      const compositor = await serve()
      try {
        r.setWorld({ usb_device_count: 1, hid_devices: [unit('/dev/hidraw3', onBattery(85))] })
        const env = { WAYLAND_DISPLAY: compositor.path, ...pluginEnv }
        const started = Date.now()
        await withProgram({ exe: programs[0].exe, worldFile: r.world, configHome: r.configHome, env, name: 'wayland-then-x' }, async (app) => {
          await app.waitForLine(STARTED)
          assert.ok(Date.now() - started >= wait, 'the compositor had the wait')
          await pageShown(app.page, true)
          assert.ok(await windowTitled(app, TITLE), 'the window is on the X display')
          const aboutPlugins = app.stderrLines.filter((l) => l === STANDIN_LOADED || l.includes('Qt platform plugin'))
          assert.deepEqual(aboutPlugins, [])
          assert.equal(app.exited(), false)
        })
      } finally {
        await compositor.close()
        r.cleanup()
      }
    })
}

// On a real compositor with Qt's own Wayland plugin. Before, a frozen one
// held start-up for ever: with no X, with an X display beside it (Qt was
// started on Wayland), and in a second start, which never handed over.
test("nuvra-sim with WAYLAND_DISPLAY on a running weston, Qt's own Wayland plugin and no DISPLAY: it starts on Wayland and its page loads",
  { timeout: 120000 }, async () => {
    const r = road('nuvra-weston-')
    const weston = await startWeston()
    try {
      r.setWorld({ usb_device_count: 1, hid_devices: [unit('/dev/hidraw3', onBattery(85))] })
      const env = { WAYLAND_DISPLAY: weston.socketPath }
      await withProgram({ exe: programs[0].exe, worldFile: r.world, configHome: r.configHome, env, display: false, name: 'weston' }, async (app) => {
        await app.waitForLine(STARTED)
        await pageShown(app.page, true)
        assert.ok(connectionsTo(weston.socketPath) > 0, "it is a client of weston's")
        assert.equal(app.exited(), false)
      })
    } finally {
      await weston.close()
      r.cleanup()
    }
  })

for (const p of programs) {
  test(`${p.name} started by hand with WAYLAND_DISPLAY on a frozen weston, Qt's own Wayland plugin and no DISPLAY: after the wait, one line naming both, exit code 101`,
    { timeout: 120000 }, async () => {
      const r = road('nuvra-weston-frozen-')
      const weston = await startWeston()
      try {
        weston.freeze()
        r.setWorld({ usb_device_count: 1, hid_devices: [unit('/dev/hidraw3', onBattery(85))] })
        const env = { WAYLAND_DISPLAY: weston.socketPath }
        const started = Date.now()
        const app = await start({ exe: p.exe, worldFile: r.world, configHome: r.configHome, env, display: false, connect: false })
        try {
          assert.equal(await within(app.exitCode, 15000, 'the end of the program'), 101)
          assert.ok(Date.now() - started >= STUCK_WAIT, 'the compositor had the wait')
          await saidOnlyTheLine(app, cannotConnectFatal(`WAYLAND_DISPLAY=${weston.socketPath} 和 DISPLAY 未设置`))
        } finally {
          await app.stop()
        }
      } finally {
        await weston.close()
        r.cleanup()
      }
    })
}

// Before, the check's own -platform followed the user's arguments: a bare
// -platform at the end took it for its value, and Qt looked for a platform
// named "-platform" and aborted (134). An empty argument reaches Qt as
// none, so '-platform ""' at the end is a bare -platform too.
for (const args of [['-platform'], ['-platform', '']]) {
  const shown = args.map((a) => a || '""').join(' ')
  test(`nuvra-sim started with ${shown} at the end, WAYLAND_DISPLAY naming no compositor, a Wayland plugin and an X display: it starts on X and shows the window`,
    { timeout: 120000 }, async () => {
      const r = road('nuvra-bare-platform-')
      try {
        r.setWorld({ usb_device_count: 1, hid_devices: [unit('/dev/hidraw3', onBattery(85))] })
        const env = { WAYLAND_DISPLAY: 'wayland-none', QT_PLUGIN_PATH: standinRoot }
        await withProgram({ exe: programs[0].exe, args, worldFile: r.world, configHome: r.configHome, env, name: 'bare-platform' }, async (app) => {
          await app.waitForLine(STARTED)
          await pageShown(app.page, true)
          assert.ok(await windowTitled(app, TITLE), 'the window is on the X display')
          assert.equal(app.exited(), false)
        })
      } finally {
        r.cleanup()
      }
    })
}

// Screen 5 of the harness's one-screen Xvfb; the program is started on it
// through a shell that appends the screen number.
const onScreen5 = (exe) => ['-c', 'DISPLAY="$DISPLAY.5" exec "$0"', exe]
for (const p of programs) {
  test(`${p.name} started on a screen its display does not have: one line naming it, exit code 101`, { timeout: 120000 }, async () => {
    const r = road('nuvra-no-screen-')
    try {
      r.setWorld({ usb_device_count: 1, hid_devices: [unit('/dev/hidraw3', onBattery(85))] })
      const app = await start({ exe: '/bin/sh', args: onScreen5(p.exe), worldFile: r.world, configHome: r.configHome, connect: false })
      try {
        assert.equal(await within(app.exitCode, 30000, 'the end of the program'), 101)
        await until(() => app.display(), 'the display the harness started')
        await saidOnlyTheLine(app, cannotConnectFatal(`DISPLAY=${app.display()}.5`))
      } finally {
        await app.stop()
      }
    } finally {
      r.cleanup()
    }
  })
}

// A second start hands over whatever its display, once the check has ended.
const onX = async (x) => ({ ...x, env: { DISPLAY: x.display } })
const secondStartDisplays = [
  ['a display that takes the connection and never answers (socket path)', async () => onX(await silentDisplay('socket path'))],
  ['a display that takes the connection and never answers (TCP)', async () => onX(await silentDisplay('TCP'))],
  ['a screen its display does not have', async (app) => ({ env: { DISPLAY: `${app.display()}.5` }, close: async () => {} })],
  ['a compositor whose queue is full, a Wayland plugin and no DISPLAY', async () => {
    const compositor = await heldSocket('full')
    return { env: { WAYLAND_DISPLAY: compositor.path, QT_PLUGIN_PATH: standinRoot }, close: compositor.close }
  }],
  ["a frozen weston, Qt's own Wayland plugin and no DISPLAY", async () => {
    const weston = await startWeston()
    weston.freeze()
    return { env: { WAYLAND_DISPLAY: weston.socketPath }, close: weston.close }
  }],
]
for (const [what, serve] of secondStartDisplays) {
  test(`a second start on ${what} hands over and exits 0 without a word; the hidden window comes back`, { timeout: 120000 }, async () => {
    const r = road('nuvra-second-')
    try {
      r.setWorld({ usb_device_count: 1, hid_devices: [unit('/dev/hidraw3', onBattery(85))] })
      await withProgram({ exe: programs[0].exe, worldFile: r.world, configHome: r.configHome, name: 'second-start-display' }, async (app) => {
        await app.waitForLine(STARTED)
        await app.page.evaluate(() => window.__NUVRA_IPC__.invoke('hide_window'))
        await until(async () => !(await windowTitled(app, TITLE)), 'the window to hide')
        const x = await serve(app)
        try {
          const second = await app.runInSession(programs[0].exe, [], { DISPLAY: null, WAYLAND_DISPLAY: null, QT_QPA_PLATFORM: null, ...x.env })
          assert.equal(second.code, 0, second.stderr)
          assert.equal(second.stdout, 'NuvraBloc UPS Monitor Start\n')
          const said = second.stderr.split('\n').filter((l) => l && !l.startsWith('nuvra-sim: world file'))
          assert.deepEqual(said, [])
          if (x.accepted) assert.ok(x.accepted() > 0, 'it connected to the display')
        } finally {
          await x.close()
        }
        await until(() => windowTitled(app, TITLE), 'the window to come back')
        assert.equal(app.exited(), false)
      })
    } finally {
      r.cleanup()
    }
  })
}

// A DISPLAY that holds ESC and a byte that is not UTF-8: the fatal line
// names it with both escaped, and neither reaches a stream raw.
for (const p of programs) {
  test(`${p.name} started by hand with a DISPLAY holding ESC and a lone 0x9B: the fatal line shows both escaped`,
    { timeout: 120000 }, async () => {
      const r = road('nuvra-odd-display-')
      try {
        r.setWorld({ usb_device_count: 1, hid_devices: [unit('/dev/hidraw3', onBattery(85))] })
        // Node hands environment values over as UTF-8; a wrapper sets the raw byte.
        const wrapper = path.join(r.dir, 'odd-display')
        writeFileSync(wrapper, `#!/bin/sh\nexport DISPLAY="$(printf ':\\033[2J\\233')"\nexec '${p.exe}'\n`, { mode: 0o755 })
        const fatalLine = cannotConnectFatal('DISPLAY=:\\x1b[2J\\x9b')
        const app = await start({ exe: wrapper, worldFile: r.world, configHome: r.configHome, display: false, connect: false })
        try {
          assert.equal(await app.exitCode, 101)
          await until(() => app.stderrLines.includes(fatalLine), `the fatal line ${fatalLine}`)
          await until(() => app.stdoutLines.length > 0, 'the first line')
          assert.deepEqual(app.stdoutLines, ['NuvraBloc UPS Monitor Start'])
          assert.deepEqual(rawControls(app.stdoutBytes()), [], 'standard output')
          assert.deepEqual(rawControls(app.stderrBytes()), [], 'standard error')
        } finally {
          await app.stop()
        }
      } finally {
        r.cleanup()
      }
    })
}
