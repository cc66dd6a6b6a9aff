// Starting the program as a person on a fresh machine does: as root (the web
// engine's sandbox), through the run command with no display (offscreen),
// and by hand with no display. Both programs: nuvra-sim with a simulated
// unit, and the real nuvra, which finds no unit here but shows the case by
// its start-up lines and exit code.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, lstatSync, mkdirSync, writeFileSync } from 'node:fs'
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

// Started by hand with no display, or one that cannot be opened: one line
// and code 101 (not Qt's abort), unless a platform is asked for.
const dead = unusedDisplay()
const byHand = [
  ...programs.map((p) => [p, {}, 101, NO_DISPLAY_FATAL]),
  ...programs.map((p) => [p, { DISPLAY: dead }, 101, cannotConnectFatal(`DISPLAY=${dead}`)]),
  // Qt tries Wayland first then, and falls back to X.
  ...programs.map((p) => [p, { DISPLAY: dead, WAYLAND_DISPLAY: 'wayland-none' }, 101,
    cannotConnectFatal(`WAYLAND_DISPLAY=wayland-none 和 DISPLAY=${dead}`)]),
  // As root it ends before the web engine's sandbox is decided on: still the one line.
  ...(process.getuid() === 0
    ? programs.map((p) => [p, { DISPLAY: dead, QTWEBENGINE_DISABLE_SANDBOX: null }, 101, cannotConnectFatal(`DISPLAY=${dead}`)])
    : []),
  ...programs.map((p) => [p, { QT_QPA_PLATFORM: 'offscreen' }, 'runs']),
  ...programs.map((p) => [p, { QT_QPA_PLATFORM: 'offscreen', DISPLAY: dead }, 'runs']),
]
for (const [p, env, outcome, fatalLine] of byHand) {
  const platform = env.QT_QPA_PLATFORM ? `QT_QPA_PLATFORM=${env.QT_QPA_PLATFORM}` : 'no platform'
  const display = [env.WAYLAND_DISPLAY && `WAYLAND_DISPLAY=${env.WAYLAND_DISPLAY}`, env.DISPLAY && `DISPLAY=${env.DISPLAY} with nothing there`]
    .filter(Boolean).join(', ') || 'no display'
  const asRoot = 'QTWEBENGINE_DISABLE_SANDBOX' in env ? ' as root with no sandbox setting' : ''
  test(`${p.name} started by hand${asRoot} with ${display} and ${platform}: ${outcome === 'runs' ? 'it runs' : `one line, exit code ${outcome}`}`,
    { timeout: 120000 }, async () => {
      const r = road('nuvra-by-hand-')
      try {
        r.setWorld({ usb_device_count: 1, hid_devices: [unit('/dev/hidraw3', onBattery(85))] })
        const app = await start({ exe: p.exe, worldFile: r.world, configHome: r.configHome, env, display: false, connect: false })
        try {
          if (outcome === 'runs') {
            await app.waitForLine(STARTED)
            if (p.sim) await app.waitForLine(READING)
            assert.equal(app.stderrLines.some((l) => l.includes('没有图形显示') || l.includes('无法连接图形显示')), false)
            assert.equal(app.exited(), false)
          } else {
            assert.equal(await app.exitCode, outcome)
            // Its last line, and the one before on the other stream, may still be in the pipes.
            await until(() => app.stderrLines.includes(fatalLine), 'the fatal line')
            await until(() => app.stdoutLines.length > 0, 'the first line')
            assert.deepEqual(app.stdoutLines, ['NuvraBloc UPS Monitor Start'])
            // Besides the private bus's daemon and the sim's world line.
            const own = app.stderrLines.filter((l) => !l.startsWith('dbus-daemon[') && !l.startsWith('nuvra-sim: world file'))
            assert.deepEqual(own, [fatalLine])
          }
        } finally {
          await app.stop()
        }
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
