// The application shell on the whole program: start-up lines, the second
// start, closing and the tray, quitting, and the low-battery notification.
// nuvra-sim under Xvfb with a simulated unit; a tray host and a notification
// daemon on the private display and bus where a test needs them.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { unusedDisplay, withProgram } from './harness.js'
import { IDENTIFIER, dataDirs, defaultIconImage, recordEvents, recorded, trayIcons, trayPick } from './road-kit.js'

const here = path.dirname(fileURLToPath(import.meta.url))
const repo = path.resolve(here, '../..')
const exe = process.env.NUVRA_SIM_EXE ?? path.join(repo, 'build/src/app/nuvra-sim')
if (!existsSync(exe)) throw new Error(`NUVRA_SIM_EXE must name the built nuvra-sim (looked for ${exe})`)

const TITLE = 'NuvraBloc UPS Monitor'
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

// A healthy unit on battery at the given charge (the sim's report with the
// charge byte replaced); with no `charge`, the sim's own healthy report.
const onBattery = (charge) =>
  `02 90 33 24 FA 09 ${charge.toString(16).padStart(2, '0').toUpperCase()} 14 1E 18 15 FD 00 E0 2E DC 05 00 00 00 00 01 09`

function scratch() {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'nuvra-shell-'))
  const world = path.join(dir, 'world.json')
  return {
    dir,
    world,
    setWorld(w) {
      writeFileSync(`${world}.tmp`, JSON.stringify(w))
      renameSync(`${world}.tmp`, world)
    },
    cleanup: () => rmSync(dir, { recursive: true, force: true }),
  }
}

const oneUnit = (report) => ({
  usb_device_count: 1,
  hotplug: false,
  hid_devices: [{ path: '/dev/hidraw3', ...(report ? { feature_reports: { 2: report } } : {}) }],
})

async function until(fn, what, ms = 10000) {
  const deadline = Date.now() + ms
  for (;;) {
    const v = await fn()
    if (v) return v
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`)
    await sleep(100)
  }
}

// The program's visible top-level window "main" (the page window).
const mainVisible = async (p) => {
  const r = await p.xdotool('search', '--onlyvisible', '--name', `^${TITLE}$`)
  return r.stdout.trim().split('\n').filter(Boolean).length > 0
}

const STARTED = '✅ Nuvra UPS监控服务已自动启动'

test('start-up prints its first line, the settings and service lines, and the page gets the unit', async () => {
  const s = scratch()
  try {
    s.setWorld(oneUnit())
    await withProgram({ exe, worldFile: s.world, name: 'shell-startup' }, async (p) => {
      await p.waitForLine(STARTED)
      const lines = p.stdoutLines
      assert.equal(lines[0], 'NuvraBloc UPS Monitor Start')
      const at = (l) => lines.indexOf(l)
      const settings = at('✅ 配置初始化完成: PowerSettings { battery_threshold: 30, power_action: "none", enable_notifications: true, auto_start_enabled: false }')
      assert.ok(at('🔄 应用启动时自动初始化并启动UPS监控服务') > 0)
      assert.ok(settings > at('🔄 应用启动时自动初始化并启动UPS监控服务'))
      assert.ok(at('🔌 启动NuvraBloc UPS监控后台服务...') > settings)
      assert.ok(at(STARTED) > at('✅ NuvraBloc UPS监控后台服务启动成功'))
      // No settings file on a first start.
      assert.equal(existsSync(path.join(p.configHome, 'Nuvra', 'UPS', 'settings.json')), false)

      const devices = await until(async () => {
        const d = await p.page.evaluate(() => window.__NUVRA_IPC__.invoke('get_ups_devices'))
        return d.length ? d : null
      }, 'the simulated unit')
      assert.equal(devices.length, 1)
      assert.equal(devices[0].path, '/dev/hidraw3')
      assert.equal(devices[0].product_string, 'Z4K7 1500')
      assert.equal(await p.page.evaluate(() => window.__NUVRA_IPC__.invoke('is_ups_monitor_running')), true)
      await p.page.waitForFunction(() => document.querySelectorAll('.device-card').length === 1, null, { timeout: 15000 })
    })
  } finally {
    s.cleanup()
  }
})

test('a second start hands over and exits 0; the hidden window comes back and no second icon appears', { timeout: 120000 }, async () => {
  const s = scratch()
  try {
    s.setWorld(oneUnit())
    await withProgram({ exe, worldFile: s.world, tray: true, name: 'shell-second' }, async (p) => {
      await p.waitForLine(STARTED)
      await until(async () => (await trayIcons(p)).length === 1, 'the tray icon')
      await p.page.evaluate(() => window.__NUVRA_IPC__.invoke('hide_window'))
      await until(async () => !(await mainVisible(p)), 'the window to hide')

      const second = await p.runInSession(exe, [])
      assert.equal(second.code, 0, second.stderr)
      assert.ok(!second.stdout.includes(STARTED), second.stdout)
      await until(() => mainVisible(p), 'the window to come back')
      await sleep(1000)
      assert.equal((await trayIcons(p)).length, 1)
      assert.equal(p.exited(), false)
      // The first instance still answers the page.
      assert.equal(await p.page.evaluate(() => window.__NUVRA_IPC__.invoke('is_ups_monitor_running')), true)
    })
  } finally {
    s.cleanup()
  }
})

// A second start shows nothing itself, so it needs no display of its own.
const displaysOfASecondStart = [
  ['no display at all', () => ({ DISPLAY: null, WAYLAND_DISPLAY: null, QT_QPA_PLATFORM: null })],
  ['a display that cannot be opened', () => ({ DISPLAY: unusedDisplay(), WAYLAND_DISPLAY: null, QT_QPA_PLATFORM: null })],
]
for (const [what, env] of displaysOfASecondStart) {
  test(`a second start with ${what} hands over and exits 0 without a word; the hidden window comes back`, { timeout: 120000 }, async () => {
    const s = scratch()
    try {
      s.setWorld(oneUnit())
      await withProgram({ exe, worldFile: s.world, name: 'shell-second-no-display' }, async (p) => {
        await p.waitForLine(STARTED)
        await p.page.evaluate(() => window.__NUVRA_IPC__.invoke('hide_window'))
        await until(async () => !(await mainVisible(p)), 'the window to hide')

        const second = await p.runInSession(exe, [], env())
        assert.equal(second.code, 0, second.stderr)
        assert.equal(second.stdout, 'NuvraBloc UPS Monitor Start\n')
        // Only the sim's line about its world file.
        const said = second.stderr.split('\n').filter((l) => l && !l.startsWith('nuvra-sim: world file'))
        assert.deepEqual(said, [])
        await until(() => mainVisible(p), 'the window to come back')
        assert.equal(p.exited(), false)
        assert.equal(await p.page.evaluate(() => window.__NUVRA_IPC__.invoke('is_ups_monitor_running')), true)
      })
    } finally {
      s.cleanup()
    }
  })
}

test('closing hides the window and the program runs on; the tray\'s show brings it back', { timeout: 120000 }, async () => {
  const s = scratch()
  try {
    s.setWorld(oneUnit())
    await withProgram({ exe, worldFile: s.world, tray: true, name: 'shell-close' }, async (p) => {
      await p.waitForLine(STARTED)
      assert.equal(await p.closeWindow(TITLE), true)
      await until(async () => !(await mainVisible(p)), 'the window to hide')
      await sleep(1500)
      assert.equal(p.exited(), false)
      assert.equal((await trayIcons(p)).length, 1)
      assert.equal(await p.page.evaluate(() => window.__NUVRA_IPC__.invoke('is_ups_monitor_running')), true)

      await trayPick(p, 1)  // 显示窗口
      await until(() => mainVisible(p), 'the tray\'s show')
      await trayPick(p, 2)  // 隐藏窗口
      await until(async () => !(await mainVisible(p)), 'the tray\'s hide')
      assert.equal(p.exited(), false)
    })
  } finally {
    s.cleanup()
  }
})

test('the tray\'s quit prints the quit lines in order and exits 0', { timeout: 120000 }, async () => {
  const s = scratch()
  try {
    s.setWorld(oneUnit())
    await withProgram({ exe, worldFile: s.world, tray: true, name: 'shell-quit' }, async (p) => {
      await p.waitForLine(STARTED)
      await trayPick(p, 3)  // 退出
      assert.equal(await p.exitCode, 0)
      const shell = [
        '用户通过托盘菜单退出应用程序', '强制退出应用程序...', '开始优雅关闭应用程序...', '停止UPS监控服务...',
        '应用程序资源清理完成，准备退出',
      ]
      assert.deepEqual(p.stdoutLines.filter((l) => shell.includes(l)), shell)
      const at = (l) => p.stdoutLines.indexOf(l)
      assert.ok(at('🛑 停止NuvraBloc UPS监控后台服务...') > at('停止UPS监控服务...'))
      assert.ok(at('✅ NuvraBloc UPS监控后台服务已完全停止') < at('应用程序资源清理完成，准备退出'))
      assert.equal(p.stdoutLines.includes('强制退出超时，直接终止进程'), false)
    })
  } finally {
    s.cleanup()
  }
})

test('a unit on battery below the threshold with an action set reaches the notification daemon', { timeout: 120000 }, async () => {
  const s = scratch()
  try {
    // A systemctl that only records, in case the countdown ran out.
    const bin = path.join(s.dir, 'bin')
    mkdirSync(bin)
    writeFileSync(path.join(bin, 'systemctl'), `#!/bin/sh\necho "$@" >> '${path.join(s.dir, 'systemctl.log')}'\n`)
    chmodSync(path.join(bin, 'systemctl'), 0o755)
    const configHome = path.join(s.dir, 'config')
    mkdirSync(path.join(configHome, 'Nuvra', 'UPS'), { recursive: true })
    writeFileSync(path.join(configHome, 'Nuvra', 'UPS', 'settings.json'),
      JSON.stringify({ battery_threshold: 30, power_action: 'sleep', enable_notifications: true, auto_start_enabled: false }, null, 2))
    s.setWorld(oneUnit(onBattery(85)))
    // No theme icon in the data folders: the notice carries the icon's pixels.
    const env = { PATH: `${bin}:${process.env.PATH}`, ...dataDirs(s.dir, false) }
    await withProgram({ exe, worldFile: s.world, configHome, notifications: true, env, name: 'shell-notify' }, async (p) => {
      await p.waitForLine(STARTED)
      await p.waitForLine(/^🔋 电池: .*85%$/, 15000)
      assert.equal(p.notifyLog().includes('UPS电量不足警告'), false)

      s.setWorld(oneUnit(onBattery(25)))
      await p.waitForLine('📢 已发送系统通知: UPS电量不足', 20000)
      const [warning] = await until(() => { const n = p.notifyCalls(); return n.length ? n : null }, 'the Notify call')
      assert.equal(warning.appName, 'NuvraBloc UPS Monitor')
      assert.equal(warning.icon, '')
      assert.deepEqual(warning.hints, { 'desktop-entry': IDENTIFIER, 'image-data': defaultIconImage() })
      assert.equal(warning.summary, '⚠️ UPS电量不足警告')
      assert.match(warning.body, /当前电量: 25%/)
      assert.match(warning.body, /阈值: 30%/)
      assert.match(warning.body, /将在30秒后执行: 睡眠/)
      // Cancel before the countdown runs out.
      assert.equal(await p.page.evaluate(() => window.__NUVRA_IPC__.invoke('cancel_countdown')), '倒计时已取消')
      await p.waitForLine('🚫 用户取消了倒计时操作')
    })
  } finally {
    s.cleanup()
  }
})

// The program's standard output is a pipe whose reader has already ended,
// so even its first line meets a broken pipe.
const BROKEN_STDOUT = [
  '-c',
  'mkfifo "$1"; true < "$1" & exec 3> "$1"; wait $!; rm -f "$1"; exec "$0" >&3 3>&-',
]

test('with its standard output piped into a reader that ended, it runs on, reads the unit and answers a second start', { timeout: 120000 }, async () => {
  const s = scratch()
  try {
    s.setWorld(oneUnit(onBattery(85)))
    await withProgram({
      exe: '/bin/sh', args: [...BROKEN_STDOUT, exe, path.join(s.dir, 'stdout')], worldFile: s.world, name: 'shell-broken-stdout',
    }, async (p) => {
      await recordEvents(p.page, ['ups-device-data-updated'])
      const charges = () => recorded(p.page, 'ups-device-data-updated')
        .then((list) => list.map((d) => d.variables['battery.charge']))
      await until(async () => (await charges()).includes('85'), 'a reading of the unit')
      s.setWorld(oneUnit(onBattery(60)))
      await until(async () => (await charges()).includes('60'), 'a reading after the world changed')

      await p.page.evaluate(() => window.__NUVRA_IPC__.invoke('hide_window'))
      await until(async () => !(await mainVisible(p)), 'the window to hide')
      const second = await p.runInSession(exe, [])
      assert.equal(second.code, 0, second.stderr)
      await until(() => mainVisible(p), 'the window to come back')

      assert.equal(p.exited(), false)
      // Nothing of the program reached the harness's own pipe.
      assert.deepEqual(p.stdoutLines, [])
      assert.equal(p.stderrLines.some((l) => l.includes('fatal error')), false, p.stderrLines.join('\n'))
    })
  } finally {
    s.cleanup()
  }
})

// A unit whose product and serial texts carry terminal control sequences:
// the log shows them escaped, on one line each, while the page still gets
// the unit's own texts.
test('a unit\'s control characters reach the log escaped and the page as they are', { timeout: 120000 }, async () => {
  const s = scratch()
  const product = 'Z4K7\u001b]0;owned\u0007 1500\u001b[2J'
  const serial = 'A1\nB2\u009b31m\u007f'
  try {
    s.setWorld({ usb_device_count: 1, hotplug: false, hid_devices: [{ path: '/dev/hidraw3', product, serial }] })
    await withProgram({ exe, worldFile: s.world, name: 'shell-control-chars' }, async (p) => {
      await p.waitForLine('🏷️ 序列号: A1\\x0aB2\\u009b31m\\x7f')
      assert.ok(p.stdoutLines.includes('✅ NuvraBloc UPS设备信息读取完成: NuvraBloc Z4K7\\x1b]0;owned\\x07 1500\\x1b[2J - A1\\x0aB2\\u009b31m\\x7f (PID:D005)'),
        p.stdoutLines.join('\n'))
      const raw = p.stdoutLines.filter((l) => /[\u0000-\u0008\u000a-\u001f\u007f-\u009f]/.test(l))
      assert.deepEqual(raw, [])
      const devices = await until(async () => {
        const d = await p.page.evaluate(() => window.__NUVRA_IPC__.invoke('get_ups_devices'))
        return d.length ? d : null
      }, 'the simulated unit')
      assert.equal(devices[0].product_string, product)
      assert.equal(devices[0].serial_number, serial)
    })
  } finally {
    s.cleanup()
  }
})
