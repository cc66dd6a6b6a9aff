// The page on the whole program: nuvra-sim under Xvfb with a simulated unit,
// its window driven over the DevTools protocol. Covers what the page shows
// and sends against the real shell, settings file and countdown.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, renameSync, rmSync, writeFileSync } from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { withProgram } from './harness.js'

const here = path.dirname(fileURLToPath(import.meta.url))
const repo = path.resolve(here, '../..')
const exe = process.env.NUVRA_SIM_EXE ?? path.join(repo, 'build/src/app/nuvra-sim')
if (!existsSync(exe)) throw new Error(`NUVRA_SIM_EXE must name the built nuvra-sim (looked for ${exe})`)
const artifacts = process.env.NUVRA_E2E_ARTIFACTS ?? path.join(repo, 'build/tests/e2e/artifacts')

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

// Feature report 2 of the unit: 13.2 V, -1500 mA, charge as given, 5400 s,
// 25.3 °C, output 12 V / 1.5 A, no input; status Good + Discharging +
// BatteryPresent (on battery).
const onBattery = (charge) =>
  `02 90 33 24 FA 09 ${charge.toString(16).padStart(2, '0').toUpperCase()} 14 1E 18 15 FD 00 E0 2E DC 05 00 00 00 00 01 09`
// Mains back: +900 mA, input 12.6 V / 2 A, Good + Charging + ACPresent + BatteryPresent.
const ON_MAINS = '02 90 33 84 03 09 55 14 1E 18 15 FD 00 E0 2E DC 05 38 31 D0 07 81 0C'

const unit = (report) => ({
  path: '/dev/hidraw3',
  product: 'Z4K7 1500',
  serial: 'A1B2C3D4',
  indexed_strings: { 8: 'LiFePO4' },
  feature_reports: { 2: report },
})

class World {
  constructor(dir) {
    this.file = path.join(dir, 'world.json')
  }

  // Written whole and renamed, so the watcher never reads half a file.
  set(world) {
    const tmp = `${this.file}.tmp`
    writeFileSync(tmp, JSON.stringify(world))
    renameSync(tmp, this.file)
  }
}

function scratch() {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'nuvra-page-'))
  return { dir, cleanup: () => rmSync(dir, { recursive: true, force: true }) }
}

// A systemctl that only records how it was called.
function fakeSystemctl(dir) {
  const bin = path.join(dir, 'bin')
  mkdirSync(bin)
  const log = path.join(dir, 'systemctl.log')
  writeFileSync(path.join(bin, 'systemctl'), `#!/bin/sh\necho "$@" >> '${log}'\n`)
  chmodSync(path.join(bin, 'systemctl'), 0o755)
  return { env: { PATH: `${bin}:${process.env.PATH}` }, calls: () => (existsSync(log) ? readFileSync(log, 'utf8') : '') }
}

function settingsFile(configHome) {
  return path.join(configHome, 'Nuvra', 'UPS', 'settings.json')
}

function writeSettings(configHome, settings) {
  mkdirSync(path.dirname(settingsFile(configHome)), { recursive: true })
  writeFileSync(settingsFile(configHome), JSON.stringify(settings, null, 2))
}

// page.click() does not work on this engine's Chromium; a DOM click does.
const domClick = (page, selector) =>
  page.evaluate((s) => {
    const el = document.querySelector(s)
    if (!el) throw new Error(`nothing matches ${s}`)
    el.click()
  }, selector)

const texts = (page, selector) => page.evaluate((s) => [...document.querySelectorAll(s)].map((e) => e.textContent.trim()), selector)

const waitFor = (page, fn, arg, timeout = 15000) => page.waitForFunction(fn, arg, { timeout, polling: 100 })

const exists = (page, selector) => page.evaluate((s) => document.querySelector(s) !== null, selector)

test('with no unit attached the page shows only the scanning line', async () => {
  const s = scratch()
  try {
    const world = new World(s.dir)
    world.set({ usb_device_count: 0, hid_devices: [] })
    await withProgram({ exe, worldFile: world.file, name: 'page-empty' }, async (app) => {
      const { page } = app
      await waitFor(page, () => document.querySelector('.empty-state') !== null)
      // Two read cycles later nothing has come.
      await sleep(4500)
      assert.equal(await page.evaluate(() => document.querySelector('#app').innerText.trim()), '正在扫描NuvraBloc UPS设备...')
      assert.equal(await exists(page, '.device-card'), false)
    })
  } finally {
    s.cleanup()
  }
})

test('a unit shows as a card, opens its details, and saves the settings', async () => {
  const s = scratch()
  try {
    const world = new World(s.dir)
    world.set({ usb_device_count: 1, hid_devices: [unit(onBattery(85))] })
    const configHome = path.join(s.dir, 'config')
    await withProgram({ exe, worldFile: world.file, configHome, name: 'page-card' }, async (app) => {
      const { page } = app

      // The card with the first reading.
      await waitFor(page, () => document.querySelectorAll('.device-card .measurement').length === 6)
      const [record] = await page.evaluate(() => window.__NUVRA_IPC__.invoke('get_ups_devices'))
      assert.equal(await page.evaluate(() => document.querySelectorAll('.device-card').length), 1)
      assert.deepEqual(await texts(page, '.device-name'), [record.name])
      assert.deepEqual(await texts(page, '.device-badges > span'), ['LiFePO4', '🔋 电池供电', '还能使用1时30分'])
      assert.deepEqual(await texts(page, '.battery-center-percentage'), ['85'])
      assert.deepEqual(await texts(page, '.battery-temperature'), ['25.3°C'])
      assert.deepEqual(await texts(page, '.measurement'), [
        '输入电压:0.000V',
        '输入电流:0.000A',
        '输出电压:12.000V',
        '输出电流:1.500A',
        '输出功率:18.00W',
        '负载:15.0%',
      ])
      mkdirSync(artifacts, { recursive: true })
      await page.screenshot({ path: path.join(artifacts, 'page-one-card.png'), timeout: 5000 })
      const size = await page.evaluate(() => [window.innerWidth, window.innerHeight])
      assert.deepEqual(size, [600, 400])

      // Details: opened by a click on the card, closed by the backdrop.
      await domClick(page, '.device-card')
      await waitFor(page, () => document.querySelector('.detail-panel') !== null)
      assert.deepEqual(await texts(page, '.detail-panel .modal-header h3'), [`${record.name} 详细信息`])
      const rows = await texts(page, '.detail-row .row-label')
      assert.deepEqual(rows, ['设备名称:', '厂商:', '产品:', '序列号:', '状态:', '电池化学类型:', '软件版本:', '官方店铺:'])
      assert.deepEqual(await texts(page, '.status-text'), ['在线'])
      const banner = await page.evaluate(async () => {
        const img = document.querySelector('.contact-banner')
        await img.decode()
        return [img.naturalWidth, img.naturalHeight, img.alt]
      })
      assert.deepEqual(banner, [1710, 624, '官方公众号'])
      await domClick(page, '.detail-overlay')
      await waitFor(page, () => document.querySelector('.detail-panel') === null)

      // Settings: threshold 45, sleep, login start on.
      await domClick(page, '.settings-button')
      await waitFor(page, () => document.querySelector('.settings-panel') !== null)
      assert.equal(await exists(page, '.detail-panel'), false)
      await page.evaluate(() => {
        const field = document.querySelector('#batteryThreshold')
        field.value = '45'
        field.dispatchEvent(new Event('input', { bubbles: true }))
        const list = document.querySelector('#powerAction')
        list.value = 'sleep'
        list.dispatchEvent(new Event('change', { bubbles: true }))
        document.querySelector('#autoStartEnabled').click()
      })
      await domClick(page, '.save-button')
      await waitFor(page, () => document.querySelector('.settings-panel') === null)

      assert.equal(
        readFileSync(settingsFile(configHome), 'utf8'),
        '{\n  "battery_threshold": 45,\n  "power_action": "sleep",\n  "enable_notifications": true,\n  "auto_start_enabled": true\n}',
      )
      const autostart = path.join(configHome, 'autostart')
      const entries = existsSync(autostart) ? readdirSync(autostart) : []
      assert.deepEqual(entries, ['NuvraBloc UPS Monitor.desktop'])
      const entry = readFileSync(path.join(autostart, entries[0]), 'utf8')
      assert.match(entry, /^Exec=.*nuvra-sim/m)
      assert.equal(await page.evaluate(() => window.__NUVRA_IPC__.invoke('is_autostart_enabled')), true)

      // The panel opens again with what was saved; switching login start off.
      await domClick(page, '.settings-button')
      await waitFor(page, () => document.querySelector('.settings-panel') !== null)
      assert.deepEqual(
        await page.evaluate(() => [
          document.querySelector('#batteryThreshold').value,
          document.querySelector('#powerAction').value,
          document.querySelector('#autoStartEnabled').checked,
        ]),
        ['45', 'sleep', true],
      )
      await domClick(page, '#autoStartEnabled')
      await domClick(page, '.save-button')
      await waitFor(page, () => document.querySelector('.settings-panel') === null)
      assert.equal(
        readFileSync(settingsFile(configHome), 'utf8'),
        '{\n  "battery_threshold": 45,\n  "power_action": "sleep",\n  "enable_notifications": true,\n  "auto_start_enabled": false\n}',
      )
      assert.equal(await page.evaluate(() => window.__NUVRA_IPC__.invoke('is_autostart_enabled')), false)
    })
  } finally {
    s.cleanup()
  }
})

test('a low battery opens the countdown, and "取消" stops it before any power action', async () => {
  const s = scratch()
  try {
    const world = new World(s.dir)
    world.set({ usb_device_count: 1, hid_devices: [unit(onBattery(85))] })
    const configHome = path.join(s.dir, 'config')
    writeSettings(configHome, { battery_threshold: 30, power_action: 'shutdown', enable_notifications: true, auto_start_enabled: false })
    const systemctl = fakeSystemctl(s.dir)
    await withProgram({ exe, worldFile: world.file, configHome, env: systemctl.env, name: 'page-countdown' }, async (app) => {
      const { page } = app
      // A warning sent before the page has subscribed is not seen: drain the
      // battery only once the page shows the unit's readings.
      await waitFor(page, () => document.querySelectorAll('.device-card .measurement').length === 6)
      await sleep(500)
      world.set({ usb_device_count: 1, hid_devices: [unit(onBattery(25))] })
      await waitFor(page, () => document.querySelector('.countdown-overlay') !== null)
      const [record] = await page.evaluate(() => window.__NUVRA_IPC__.invoke('get_ups_devices'))
      assert.deepEqual(await texts(page, '.countdown-title'), ['UPS电量不足'])
      assert.deepEqual(await texts(page, '.countdown-device'), [record.name])
      assert.deepEqual(await texts(page, '.countdown-unit'), ['秒'])
      assert.deepEqual(await texts(page, '.countdown-action'), ['即将关机'])

      // It counts down with the service's updates.
      const first = Number((await texts(page, '.countdown-number'))[0])
      assert.ok(first <= 30 && first > 20, `first number ${first}`)
      await waitFor(page, (n) => Number(document.querySelector('.countdown-number')?.textContent) < n, first, 5000)
      const later = Number((await texts(page, '.countdown-number'))[0])
      assert.ok(later < first && later > 15, `later number ${later}`)

      await domClick(page, '.cancel-button')
      // Mains back at once, so the next reading cannot start a new episode.
      world.set({ usb_device_count: 1, hid_devices: [unit(ON_MAINS)] })
      await waitFor(page, () => document.querySelector('.countdown-overlay') === null, undefined, 5000)
      await app.waitForLine('🚫 倒计时已被取消', 5000)

      // Every episode that started has ended without acting.
      const started = () => app.stdoutLines.filter((l) => l.includes('启动倒计时')).length
      const ended = () =>
        app.stdoutLines.filter((l) => l === '🚫 倒计时已被取消' || l === '🔌 电源已恢复，取消倒计时').length
      const deadline = Date.now() + 10000
      while (ended() < started() && Date.now() < deadline) await sleep(200)
      assert.equal(ended(), started())
      await sleep(1500)
      assert.equal(systemctl.calls(), '')
      assert.equal(app.stdoutLines.some((l) => l.startsWith('⏰') && l.includes(' 1 秒后执行')), false)
      assert.equal(await exists(page, '.countdown-overlay'), false)
    })
  } finally {
    s.cleanup()
  }
})

// The program's own process (below xvfb-run, dbus-run-session and the session script).
function programPid(rootPid, name) {
  const kids = new Map()
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8')
      const close = stat.lastIndexOf(')')
      const ppid = Number(stat.slice(close + 2).split(' ')[1])
      if (!kids.has(ppid)) kids.set(ppid, [])
      kids.get(ppid).push({ pid: Number(d), comm: stat.slice(stat.indexOf('(') + 1, close) })
    } catch { /* gone */ }
  }
  const walk = (pid) => {
    for (const k of kids.get(pid) ?? []) {
      if (k.comm === name.slice(0, 15)) return k.pid
      const found = walk(k.pid)
      if (found) return found
    }
    return null
  }
  return walk(rootPid)
}

const rssAnonKiB = (pid) => Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(/^RssAnon:\s+(\d+)/m)[1])

test('the 4 MB banner of the details leaves no copy of itself in the program\'s memory once it is shown', async () => {
  const s = scratch()
  try {
    const world = new World(s.dir)
    world.set({ usb_device_count: 1, hid_devices: [unit(onBattery(85))] })
    await withProgram({ exe, worldFile: world.file, configHome: path.join(s.dir, 'config'), name: 'page-banner-memory' }, async (app) => {
      const { page } = app
      await waitFor(page, () => document.querySelectorAll('.device-card .measurement').length === 6)
      const pid = programPid(app.child.pid, path.basename(exe))
      assert.ok(pid, 'the program process')
      const before = rssAnonKiB(pid)

      await domClick(page, '.device-card')
      await waitFor(page, () => document.querySelector('.contact-banner') !== null)
      await page.evaluate(() => document.querySelector('.contact-banner').decode())
      await domClick(page, '.detail-overlay')
      await waitFor(page, () => document.querySelector('.detail-panel') === null)

      // Whole copies of the file (4 168 KiB each) used to stay in the
      // program's heap; unpacked piece by piece, what stays is the engine's
      // own bookkeeping (up to about 1.6 MiB seen).
      const limit = 3072
      let grown = rssAnonKiB(pid) - before
      for (const end = Date.now() + 5000; grown >= limit && Date.now() < end; await sleep(100)) grown = rssAnonKiB(pid) - before
      assert.ok(grown < limit, `the program's anonymous memory grew by ${grown} KiB`)
    })
  } finally {
    s.cleanup()
  }
})
