// The whole road on nuvra-sim: units plugged in and out, units that stop
// answering, mains loss ending in the power action or in mains coming back,
// quitting during a countdown, and a bad settings file or config folder.
// Every program runs under Xvfb with a tray host and a notification daemon,
// its own config folder and a systemctl that records its arguments and
// descriptors.
// The countdown takes its real 30 s, so the tests run side by side.
import { describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { withProgram } from './harness.js'
import { featureReport, onBattery, onMains } from './road-report.js'
import {
  STARTED, consoleLines, count, devices, domClick, nativeCalls, rawControls, recordEvents, recordNativeCalls, recorded, road, sleep, texts, trayPick, unit,
  until,
  waitFor, windowTitled,
} from './road-kit.js'

const here = path.dirname(fileURLToPath(import.meta.url))
const repo = path.resolve(here, '../..')
const exe = process.env.NUVRA_SIM_EXE ?? path.join(repo, 'build/src/app/nuvra-sim')
if (!existsSync(exe)) throw new Error(`NUVRA_SIM_EXE must name the built nuvra-sim (looked for ${exe})`)

const P3 = '/dev/hidraw3'
const P4 = '/dev/hidraw4'
const SLEEP_SETTINGS = { battery_threshold: 30, power_action: 'sleep', enable_notifications: true, auto_start_enabled: false }
const DEFAULTS_FILE = '{\n  "battery_threshold": 30,\n  "power_action": "none",\n  "enable_notifications": true,\n  "auto_start_enabled": false\n}'
const DEFAULTS_DEBUG = 'PowerSettings { battery_threshold: 30, power_action: "none", enable_notifications: true, auto_start_enabled: false }'

// Starts nuvra-sim on the road's world with a tray host and a notification
// daemon, and runs body(program) once the service has started.
async function run(r, name, body, more = {}) {
  let scratch = null
  try {
    return await withProgram({
      exe, worldFile: r.world, configHome: r.configHome, env: r.env, tray: true, notifications: true, name, ...more,
    }, async (p) => {
      scratch = p.scratch
      await p.waitForLine(STARTED)
      return body(p)
    })
  } finally {
    // The harness keeps its own scratch folder when given a config home.
    if (scratch) rmSync(scratch, { recursive: true, force: true })
  }
}

// The card's readings are on the page (the page has subscribed by then).
const cardsWithReadings = (page, n) =>
  waitFor(page, (k) => document.querySelectorAll('.device-card').length === k &&
    [...document.querySelectorAll('.device-card')].every((c) => c.querySelectorAll('.measurement').length === 6), n)

const charges = (page) => texts(page, '.battery-center-percentage')

// A countdown step, the longest a notice waits for the daemon, and what a
// busy machine may add to a step.
const STEP_MS = 1000
const NOTICE_WAIT_MS = 250
const SLACK_MS = 500

const countdownLines = (p, name, action) => {
  const re = new RegExp(`^⏰ 设备 ${name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} 将在 (\\d+) 秒后执行${action}$`)
  return p.stdoutLines.map((l) => l.match(re)).filter(Boolean).map((m) => Number(m[1]))
}

test('the report helper encodes the documented example', () => {
  assert.equal(onBattery(85), '02 90 33 24 FA 09 55 14 1E 18 15 FD 00 E0 2E DC 05 00 00 00 00 01 09')
  assert.equal(featureReport({ status: [] }).slice(-5), '00 00')
  assert.equal(onMains(85).slice(-5), '81 0C')
  assert.throws(() => featureReport({ status: ['Mains'] }), /no status bit Mains/)
})

describe('whole road', { concurrency: 4, timeout: 240000 }, () => {
  for (const hotplug of [true, false]) {
    test(`plugging in adds the card without a restart, unplugging removes it and closes its details (hot-plug ${hotplug ? 'on' : 'off'})`, async () => {
      const r = road()
      try {
        r.setWorld({ usb_device_count: 3, hotplug, hid_devices: [] })
        await run(r, `road-plug-${hotplug}`, async (p) => {
          const { page } = p
          await waitFor(page, () => document.querySelector('.empty-state') !== null)
          assert.deepEqual(await devices(page), [])

          r.setWorld({ usb_device_count: 4, hotplug, hid_devices: [unit(P3, onBattery(77))] })
          await p.waitForLine(hotplug ? '🔌 USB设备插入: VID=04d8, PID=d005' : '🔌 检测到USB设备插入: 设备数量 3 → 4', 10000)
          await p.waitForLine('🔌 收到USB设备插入事件，开始扫描UPS设备...')
          await cardsWithReadings(page, 1)
          const [record] = await devices(page)
          assert.equal(record.path, P3)
          assert.ok(p.stdoutLines.includes(`🆕 发现新UPS设备: ${record.name} (${P3})`), 'the arrival line')
          assert.ok(p.stdoutLines.includes(`📱 为新设备 ${P3} 预建句柄缓存`), 'the pre-opened handle')
          assert.deepEqual(await charges(page), ['77'])
          assert.equal(p.stdoutLines.filter((l) => l === STARTED).length, 1, 'no restart')

          // The details follow the readings until the unit goes.
          await domClick(page, '.device-card')
          await waitFor(page, () => document.querySelector('.detail-panel') !== null)
          r.setWorld({ usb_device_count: 3, hotplug, hid_devices: [] })
          await p.waitForLine('🔌 收到USB设备拔出事件，检查UPS设备状态...', 10000)
          const gone = await p.waitForLine((l) => l.startsWith(`🗑️ 检测到UPS设备断开: ${record.name} (${P3}) - 连接时长: `), 10000)
          assert.match(gone, / - 连接时长: \d+秒$/)
          await waitFor(page, () => document.querySelector('.device-card') === null && document.querySelector('.detail-panel') === null)
          assert.equal(await page.evaluate(() => document.querySelector('.empty-state') !== null), true)
          assert.deepEqual(await devices(page), [])
          assert.equal(p.exited(), false)
        })
      } finally {
        r.cleanup()
      }
    })
  }

  test('a unit that stops answering keeps its card and recovers; one that can no longer be opened is dropped', async () => {
    const r = road()
    try {
      const world = (u3, u4) => ({ usb_device_count: 2, hid_devices: [u3, u4] })
      r.setWorld(world(unit(P3, onMains(90)), unit(P4, onMains(60), { serial: 'B2C3D4E5' })))
      await run(r, 'road-failing', async (p) => {
        const { page } = p
        await cardsWithReadings(page, 2)

        // P3 opens but its reads fail: three failures, then only its handle goes.
        r.setWorld(world(unit(P3, onMains(90), { fail_read: true }), unit(P4, onMains(60), { serial: 'B2C3D4E5' })))
        for (const n of [1, 2, 3]) {
          await p.waitForLine(`⚠️ 设备 ${P3} 数据读取失败 (第${n}次): 读取HID报告失败: 无法读取任何指定的HID报告`, 10000)
        }
        await p.waitForLine(`🗑️ 设备 ${P3} 连续失败3次，清理句柄缓存`, 5000)
        assert.ok(p.stdoutLines.includes('❌ 读取 Report ID 2 失败: hidapi error: ioctl (GFEATURE): Input/output error'))
        await p.waitForLine(`⚠️ 设备 ${P3} 数据读取失败 (第1次): 读取HID报告失败: 无法读取任何指定的HID报告`, 10000)
        assert.equal(await count(page, '.device-card'), 2)
        assert.deepEqual((await devices(page)).map((d) => d.path).sort(), [P3, P4])

        // Reads succeed again: the new charge reaches its card.
        r.setWorld(world(unit(P3, onMains(42)), unit(P4, onMains(60), { serial: 'B2C3D4E5' })))
        await waitFor(page, () => [...document.querySelectorAll('.battery-center-percentage')].some((e) => e.textContent.trim() === '42'))
        assert.equal(await count(page, '.device-card'), 2)

        // P4 stops answering and can no longer be opened: declared unplugged.
        const named4 = (await devices(page)).find((d) => d.path === P4)
        r.setWorld(world(unit(P3, onMains(42)), unit(P4, onMains(60), { serial: 'B2C3D4E5', fail_read: true, fail_open: true })))
        await p.waitForLine(`🔌 设备 ${P4} USB已断开，发送设备拔出事件`, 15000)
        await p.waitForLine((l) => l.startsWith(`🗑️ 检测到UPS设备断开: ${named4.name} (${P4}) - 连接时长: `), 5000)
        await waitFor(page, () => document.querySelectorAll('.device-card').length === 1)
        assert.deepEqual((await devices(page)).map((d) => d.path), [P3])
        assert.equal(p.stdoutLines.some((l) => l.startsWith(`🔌 设备 ${P3} USB已断开`)), false)
      })
    } finally {
      r.cleanup()
    }
  })

  test('mains lost at low charge with "sleep": warning, overlay, 30 updates, one suspend and the completed event', async () => {
    const r = road()
    try {
      r.writeSettings(SLEEP_SETTINGS)
      r.setWorld({ usb_device_count: 1, hid_devices: [unit(P3, onBattery(85))] })
      await run(r, 'road-sleep', async (p) => {
        const { page } = p
        const pageLog = consoleLines(page)
        await cardsWithReadings(page, 1)
        await recordEvents(page, ['ups-low-battery-warning', 'ups-countdown-update', 'ups-action-completed', 'ups-power-restored'])
        const [{ name }] = await devices(page)

        r.setWorld({ usb_device_count: 1, hid_devices: [unit(P3, onBattery(25))] })
        await p.waitForLine(`⚠️ 设备 ${name} 电量不足！当前电量: 25%, 阈值: 30%, AC电源: false, 正在放电: true, 启动倒计时`, 10000)
        await p.waitForLine('📢 已发送系统通知: UPS电量不足', 5000)
        await waitFor(page, () => document.querySelector('.countdown-overlay') !== null, undefined, 5000)
        assert.deepEqual(await texts(page, '.countdown-title'), ['UPS电量不足'])
        assert.deepEqual(await texts(page, '.countdown-device'), [name])
        assert.deepEqual(await texts(page, '.countdown-action'), ['即将睡眠'])
        await waitFor(page, () => Number(document.querySelector('.countdown-number')?.textContent) <= 25, undefined, 10000)

        await p.waitForLine(`✅ 设备 ${name} 触发的sleep操作已执行`, 40000)
        // Mains back at once, so no later reading starts another episode that ends in action.
        r.setWorld({ usb_device_count: 1, hid_devices: [unit(P3, onMains(25))] })
        assert.deepEqual(countdownLines(p, name, 'sleep'), Array.from({ length: 30 }, (_, i) => 30 - i))
        const at = (l) => p.stdoutLines.indexOf(l)
        assert.ok(at('💤 执行睡眠操作...') > at(`⏰ 设备 ${name} 将在 1 秒后执行sleep`))
        assert.ok(at('📢 已发送紧急系统通知: 还有10秒') > 0 && at('📢 已发送紧急系统通知: 还有5秒') > at('📢 已发送紧急系统通知: 还有10秒'))
        await p.waitForLine('📢 已发送操作完成系统通知', 5000)
        await waitFor(page, () => document.querySelector('.countdown-overlay') === null, undefined, 5000)

        assert.deepEqual(await recorded(page, 'ups-low-battery-warning'), [
          { device_name: name, battery_charge: 25, threshold: 30, action: 'sleep', countdown: 30 },
        ])
        const updates = await recorded(page, 'ups-countdown-update')
        assert.deepEqual(updates.map((u) => u.countdown), Array.from({ length: 30 }, (_, i) => 30 - i))
        assert.deepEqual(updates[0], { action: 'sleep', countdown: 30, device_name: name, type: 'countdown' })
        assert.deepEqual(await recorded(page, 'ups-action-completed'), [{ action: 'sleep', device_name: name, type: 'completed' }])
        await until(() => pageLog.includes('睡眠操作已执行'), 'the page\'s completed line', 5000)

        const log = p.notifyLog()
        assert.match(log, /string "⚠️ UPS电量不足警告"/)
        assert.ok(log.includes(`设备: ${name}\n还有10秒将执行: 睡眠`), log)
        assert.ok(log.includes(`设备: ${name}\n还有5秒将执行: 睡眠`))
        assert.match(log, /string "🚨 UPS倒计时警告"/)
        assert.match(log, /string "🔴 UPS紧急警告"/)
        assert.match(log, /string "✅ UPS电源操作已执行"/)
        assert.ok(log.includes(`设备: ${name}\n睡眠操作已成功执行`))

        await sleep(3000)
        assert.equal(r.systemctlCalls(), 'suspend\n')
        assert.equal(p.stdoutLines.filter((l) => l === '💤 执行睡眠操作...').length, 1)
        // Standard input, output and error only: none of the program's own.
        assert.deepEqual(r.systemctlFds(), ['0 1 2 3'])
      })
    } finally {
      r.cleanup()
    }
  })

  test('a systemctl that refuses the suspend ends the countdown in the action error; the next, still running at the bound, in the completed action', async () => {
    const r = road()
    try {
      r.writeSettings(SLEEP_SETTINGS)
      r.setWorld({ usb_device_count: 1, hid_devices: [unit(P3, onBattery(85))] })
      const refusal = 'Failed to suspend system via logind: Access denied'
      r.setSystemctl(`echo '${refusal}' >&2\nexit 1\n`)
      const started = path.join(r.dir, 'hanging.started')
      const release = path.join(r.dir, 'hanging.release')
      await run(r, 'road-refused', async (p) => {
        const { page } = p
        const pageLog = consoleLines(page)
        await cardsWithReadings(page, 1)
        await recordEvents(page, ['ups-action-completed', 'ups-action-error'])
        const [{ name }] = await devices(page)
        // The page's command answers the refusal as its failure text.
        const error = `执行睡眠失败: ${refusal} (exit status 1)`
        assert.deepEqual(await page.evaluate(() => window.__NUVRA_IPC__.invoke('execute_power_action', { action: 'sleep' })
          .then((v) => ['ok', v], (e) => ['err', e])), ['err', error])

        r.setWorld({ usb_device_count: 1, hid_devices: [unit(P3, onBattery(25))] })
        await p.waitForLine(`❌ 设备 ${name} 触发的sleep操作执行失败: ${error}`, 45000)
        // Still on battery, so the next reading starts the next countdown:
        // it meets a systemctl that keeps running until the test lets it go.
        r.setSystemctl(`echo $$ "$(date +%s%3N)" > '${started}'\nwhile [ ! -e '${release}' ]; do sleep 0.1; done\n`)
        await p.waitForLine('📢 已发送操作失败系统通知', 5000)
        assert.equal(p.stdoutLines.some((l) => l.startsWith(`✅ 设备 ${name} 触发的`)), false)
        // The event follows the notice's line; the page may not have it yet.
        await until(async () => (await recorded(page, 'ups-action-error')).length === 1, 'the error event', 5000)
        assert.deepEqual(await recorded(page, 'ups-action-error'), [{ action: 'sleep', device_name: name, error, type: 'error' }])
        assert.deepEqual(await recorded(page, 'ups-action-completed'), [])
        await until(() => pageLog.some((l) => l.startsWith('❌ 收到动作错误:')), 'the page\'s error line', 5000)
        await until(() => pageLog.includes(`睡眠操作执行失败: ${error}`), 'the page\'s failure line', 5000)
        await until(() => p.notifyLog().includes(`设备: ${name}\n睡眠操作执行失败: ${error}`), 'the failure notice', 5000)
        assert.match(p.notifyLog(), /string "❌ UPS电源操作失败"/)
        assert.doesNotMatch(p.notifyLog(), /string "✅ UPS电源操作已执行"/)

        try {
          await p.waitForLine(`✅ 设备 ${name} 触发的sleep操作已执行`, 45000)
          const doneAt = Date.now()
          r.setWorld({ usb_device_count: 1, hid_devices: [unit(P3, onMains(25))] })
          // Done once the bound had passed, with the program still running.
          const [pid, ranAt] = readFileSync(started, 'utf8').trim().split(' ')
          assert.ok(doneAt - Number(ranAt) >= 2000, `done ${doneAt - Number(ranAt)} ms after systemctl started`)
          assert.ok(existsSync(`/proc/${pid}`), 'systemctl still runs')
          await p.waitForLine('📢 已发送操作完成系统通知', 5000)
          await until(async () => (await recorded(page, 'ups-action-completed')).length === 1, 'the completed event', 5000)
          assert.deepEqual(await recorded(page, 'ups-action-completed'), [{ action: 'sleep', device_name: name, type: 'completed' }])
          assert.equal((await recorded(page, 'ups-action-error')).length, 1)
          writeFileSync(release, '')
          // Once it ends it is reaped: gone, not left as a zombie.
          await until(() => !existsSync(`/proc/${pid}`), 'systemctl reaped', 10000)
        } finally {
          writeFileSync(release, '')
        }
        assert.equal(r.systemctlCalls(), 'suspend\nsuspend\nsuspend\n')
        assert.deepEqual(r.systemctlFds(), ['0 1 2 3', '0 1 2 3', '0 1 2 3'])
      })
    } finally {
      r.cleanup()
    }
  })

  test('a systemctl that answers after 2.5 s: no countdown starts before the outcome, and the next one\'s overlay opens after it and counts', async () => {
    const r = road()
    try {
      r.writeSettings(SLEEP_SETTINGS)
      r.setWorld({ usb_device_count: 1, hid_devices: [unit(P3, onBattery(85))] })
      r.setSystemctl('sleep 2.5\nexit 0\n')
      await run(r, 'road-slow-answer', async (p) => {
        const { page } = p
        await cardsWithReadings(page, 1)
        const [{ name }] = await devices(page)
        // Every opening and closing of the overlay, with the seconds it shows.
        await page.evaluate(() => {
          window.__overlays = []
          let shown = null
          new MutationObserver(() => {
            const number = document.querySelector('.countdown-overlay .countdown-number')?.textContent ?? null
            if ((number === null) !== (shown === null)) window.__overlays.push(number === null ? 'closed' : 'open')
            if (number !== null && number !== shown) window.__overlays.push(Number(number))
            shown = number
          }).observe(document.body, { childList: true, subtree: true, characterData: true })
        })
        const overlays = () => page.evaluate(() => window.__overlays.slice())
        const started = `⚠️ 设备 ${name} 电量不足！当前电量: 25%, 阈值: 30%, AC电源: false, 正在放电: true, 启动倒计时`
        const outcomes = [`✅ 设备 ${name} 触发的sleep操作已执行`, `❌ 设备 ${name} 触发的sleep操作执行失败: 执行睡眠失败: exit status 1`]

        r.setWorld({ usb_device_count: 1, hid_devices: [unit(P3, onBattery(25))] })
        await p.waitForLine(started, 10000)
        for (const [i, outcome] of outcomes.entries()) {
          await p.waitForLine(outcome, 45000)
          // The next countdown, still on battery, meets the other answer.
          if (i === 0) r.setSystemctl('sleep 2.5\nexit 1\n')
          const acting = p.stdoutLines.lastIndexOf('💤 执行睡眠操作...')
          const done = p.stdoutLines.indexOf(outcome)
          assert.ok(acting >= 0 && acting < done)
          assert.deepEqual(p.stdoutLines.slice(acting, done).filter((l) => l.includes('启动倒计时')), [],
            'no countdown starts while systemctl answers')
          // The next countdown starts after the outcome, and its overlay counts.
          await until(() => p.stdoutLines.filter((l) => l === started).length === i + 2, 'the next countdown', 10000)
          assert.ok(p.stdoutLines.lastIndexOf(started) > done)
          await waitFor(page, () => Number(document.querySelector('.countdown-number')?.textContent) <= 28, undefined, 10000)
        }
        r.setWorld({ usb_device_count: 1, hid_devices: [unit(P3, onMains(25))] })
        await waitFor(page, () => document.querySelector('.countdown-overlay') === null, undefined, 10000)

        // Each episode: opened, counted down from 30 to its last second
        // or to where mains came back, closed.
        const log = await overlays()
        const episodes = []
        for (const entry of log) {
          if (entry === 'open') episodes.push([])
          else if (entry !== 'closed') episodes.at(-1).push(entry)
        }
        assert.deepEqual(log.filter((e) => typeof e === 'string'), ['open', 'closed', 'open', 'closed', 'open', 'closed'], JSON.stringify(log))
        for (const [i, seconds] of episodes.entries()) {
          assert.equal(seconds[0], 30, JSON.stringify(log))
          assert.ok(seconds.every((s, k) => k === 0 || s < seconds[k - 1]), JSON.stringify(log))
          assert.ok(i === 2 ? seconds.at(-1) <= 28 : seconds.at(-1) === 1, JSON.stringify(log))
        }
        assert.equal(r.systemctlCalls(), 'suspend\nsuspend\n')
      })
    } finally {
      r.cleanup()
    }
  })

  test('"取消" pressed while systemctl answers: the cancel is refused, the suspend goes on, and the next overlay opens after the outcome and counts', async () => {
    const r = road()
    try {
      r.writeSettings(SLEEP_SETTINGS)
      r.setWorld({ usb_device_count: 1, hid_devices: [unit(P3, onBattery(85))] })
      // Answers when the test says so (at the latest after 20 s).
      const go = path.join(r.dir, 'go')
      r.setSystemctl(`i=0\nwhile [ ! -e '${go}' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i + 1)); done\nexit 0\n`)
      await run(r, 'road-cancel-while-acting', async (p) => {
        const { page } = p
        const pageLog = consoleLines(page)
        await cardsWithReadings(page, 1)
        const [{ name }] = await devices(page)
        // One timeline of the overlay (opened, its seconds, closed), the
        // events and the page's failure lines, in the order the page met them.
        await page.evaluate(async () => {
          const t = (window.__timeline = [])
          let shown = null
          new MutationObserver(() => {
            const number = document.querySelector('.countdown-overlay .countdown-number')?.textContent ?? null
            if ((number === null) !== (shown === null)) t.push(number === null ? 'closed' : 'open')
            if (number !== null && number !== shown) t.push(Number(number))
            shown = number
          }).observe(document.body, { childList: true, subtree: true, characterData: true })
          for (const event of ['ups-low-battery-warning', 'ups-action-completed']) await window.__NUVRA_IPC__.listen(event, () => t.push(event))
          const error = console.error
          console.error = (...args) => {
            t.push(args.join(' '))
            error(...args)
          }
        })
        const started = `⚠️ 设备 ${name} 电量不足！当前电量: 25%, 阈值: 30%, AC电源: false, 正在放电: true, 启动倒计时`
        const outcome = `✅ 设备 ${name} 触发的sleep操作已执行`

        r.setWorld({ usb_device_count: 1, hid_devices: [unit(P3, onBattery(25))] })
        await p.waitForLine(started, 10000)
        await p.waitForLine('💤 执行睡眠操作...', 45000)
        await until(() => r.systemctlCalls() === 'suspend\n', 'systemctl answering', 5000)
        assert.deepEqual(await texts(page, '.countdown-number'), ['1'])
        await domClick(page, '.cancel-button')
        const refused = '取消倒计时失败: 无法取消倒计时'
        await until(() => pageLog.includes(refused), `the page's line "${refused}"`, 5000)
        // Still open, with no message, while the action runs.
        assert.deepEqual(await texts(page, '.countdown-number'), ['1'])
        assert.equal(p.stdoutLines.includes('🚫 用户取消了倒计时操作'), false)

        writeFileSync(go, '')
        await p.waitForLine(outcome, 10000)
        const acting = p.stdoutLines.indexOf('💤 执行睡眠操作...')
        const done = p.stdoutLines.indexOf(outcome)
        assert.deepEqual(p.stdoutLines.slice(acting, done).filter((l) => l.includes('启动倒计时')), [],
          'no countdown starts while systemctl answers')
        // The next countdown starts after the outcome, and its overlay counts.
        await until(() => p.stdoutLines.filter((l) => l === started).length === 2, 'the next countdown', 10000)
        assert.ok(p.stdoutLines.lastIndexOf(started) > done)
        await waitFor(page, () => Number(document.querySelector('.countdown-number')?.textContent) <= 28, undefined, 10000)
        r.setWorld({ usb_device_count: 1, hid_devices: [unit(P3, onMains(25))] })
        await waitFor(page, () => document.querySelector('.countdown-overlay') === null, undefined, 10000)

        const t = await page.evaluate(() => window.__timeline.slice())
        const shown = JSON.stringify(t)
        const at = (entry, from = 0) => t.indexOf(entry, from)
        const failed = at(refused)
        const completed = at('ups-action-completed')
        const next = at('ups-low-battery-warning', completed)
        assert.ok(failed >= 0 && completed > failed, shown)
        assert.equal(t.slice(0, completed).filter((e) => e === 'closed').length, 0, `open until the outcome: ${shown}`)
        assert.ok(at('closed', completed) < next, shown)
        assert.equal(at('open', next) >= 0 && t[at('open', next) + 1], 30, shown)
        const seconds = t.slice(at('open', next) + 1).filter((e) => typeof e === 'number')
        assert.ok(seconds.length >= 3 && seconds.every((s, k) => k === 0 || s < seconds[k - 1]), shown)
        assert.equal(pageLog.includes('倒计时已取消，电源动作不会执行'), false)
        assert.equal(r.systemctlCalls(), 'suspend\n')
      })
    } finally {
      r.cleanup()
    }
  })

  test('a refusing systemctl whose standard error holds ESC and a lone 0x9B: the failure lines show both escaped, neither reaches a stream raw', async () => {
    const r = road()
    try {
      r.writeSettings(SLEEP_SETTINGS)
      r.setWorld({ usb_device_count: 1, hid_devices: [unit(P3, onBattery(85))] })
      // ESC [ 2 J clears a terminal; 0x9B alone is CSI to one not in UTF-8 mode.
      r.setSystemctl("printf 'Access denied \\033[2J \\233[1m end\\n' >&2\nexit 1\n")
      await run(r, 'road-refused-controls', async (p) => {
        const { page } = p
        await cardsWithReadings(page, 1)
        const [{ name }] = await devices(page)
        r.setWorld({ usb_device_count: 1, hid_devices: [unit(P3, onBattery(25))] })
        await p.waitForLine(`❌ 设备 ${name} 触发的sleep操作执行失败: 执行睡眠失败: Access denied \\x1b[2J \\x9b[1m end (exit status 1)`, 45000)
        // The page gets the text as JSON, where the byte that is not UTF-8 is
        // already U+FFFD; its console line comes through the toolkit's log.
        const jsLine = `js: 睡眠操作执行失败: 执行睡眠失败: Access denied \\x1b[2J \ufffd[1m end (exit status 1)`
        await until(() => p.stderrLines.includes(jsLine), `the page's failure line on standard error: ${jsLine}`, 5000)
        assert.deepEqual(rawControls(p.stdoutBytes()), [], 'standard output')
        assert.deepEqual(rawControls(p.stderrBytes()), [], 'standard error')
        assert.equal(r.systemctlCalls().startsWith('suspend\n'), true)
      })
    } finally {
      r.cleanup()
    }
  })

  // The countdown's steps fall on the moments of the 2 s readings, so both
  // see mains come back at nearly the same time: whoever clears the flag
  // reports, once per episode.
  test('mains back mid-countdown four times, at other moments of a step each time: one line, one event, one notice each, and no action', async () => {
    const r = road()
    try {
      r.writeSettings(SLEEP_SETTINGS)
      r.setWorld({ usb_device_count: 1, hid_devices: [unit(P3, onBattery(85))] })
      await run(r, 'road-mains-back', async (p) => {
        const { page } = p
        const pageLog = consoleLines(page)
        await cardsWithReadings(page, 1)
        await recordEvents(page, ['ups-power-restored', 'ups-action-completed', 'ups-action-error', 'ups-device-data-updated'])
        const [{ name }] = await devices(page)
        const lines = (pred) => p.stdoutLines.filter(pred)
        const isBack = (l) => l === '🔌 电源已恢复，倒计时已取消' || l === '🔌 电源已恢复，取消倒计时'
        const notices = () => p.notifyLog().split('✅ UPS电源已恢复').length - 1
        const readings = async () => (await recorded(page, 'ups-device-data-updated')).length
        // [the seconds left after which mains comes back, ms into the next step]
        const moments = [[28, 0], [27, 250], [26, 500], [25, 750]]
        let cancels = 0
        for (const [i, [left, into]] of moments.entries()) {
          const from = p.stdoutLines.length
          r.setWorld({ usb_device_count: 1, hid_devices: [unit(P3, onBattery(25))] })
          await until(() => lines((l) => l.endsWith('启动倒计时')).length === i + 1, `countdown ${i + 1}`, 10000)
          await waitFor(page, () => document.querySelector('.countdown-overlay') !== null, undefined, 10000)
          await until(() => p.stdoutLines.slice(from).includes(`⏰ 设备 ${name} 将在 ${left} 秒后执行sleep`), `${left} s left`, 10000)
          await sleep(into)
          r.setWorld({ usb_device_count: 1, hid_devices: [unit(P3, onMains(26))] })

          await until(() => lines(isBack).length >= i + 1, `power back ${i + 1}`, 5000)
          const by = lines(isBack)[i]
          // The read cycle first: the countdown ends at its next look, silently.
          if (by === '🔌 电源已恢复，倒计时已取消') cancels += 1
          await until(() => lines((l) => l === '🚫 倒计时已被取消').length === cancels, 'the countdown\'s end', 5000)
          // Two more readings: long enough for the other one to have seen mains too.
          const seen = await readings()
          await until(async () => (await readings()) >= seen + 2, 'two more readings', 10000)
          await until(() => notices() >= i + 1, `notice ${i + 1}`, 5000)
          await waitFor(page, () => document.querySelector('.countdown-overlay') === null, undefined, 5000)

          const what = `episode ${i + 1}, mains back ${into} ms after ${left} s left, reported by: ${JSON.stringify(lines(isBack))}`
          assert.equal(lines(isBack).length, i + 1, what)
          const restored = await recorded(page, 'ups-power-restored')
          assert.equal(restored.length, i + 1, what)
          assert.equal(restored[i].device_name, name)
          assert.equal(restored[i].message, by === '🔌 电源已恢复，倒计时已取消' ? '电源已恢复，倒计时取消' : '电源已恢复，倒计时已取消')
          assert.equal(notices(), i + 1, what)
          assert.equal(lines((l) => l === '🚫 倒计时已被取消').length, cancels, what)
        }
        await until(() => pageLog.filter((l) => l.includes('电源已恢复，倒计时已静默取消')).length === moments.length, 'the page\'s restored lines', 5000)

        // Well past the point where the last countdown would have acted.
        await sleep(21000)
        assert.equal(r.systemctlCalls(), '')
        assert.equal(p.stdoutLines.some((l) => l === '💤 执行睡眠操作...'), false)
        assert.deepEqual(await recorded(page, 'ups-action-completed'), [])
        assert.deepEqual(await recorded(page, 'ups-action-error'), [])
        assert.equal(await count(page, '.countdown-overlay'), 0)
        assert.equal(lines(isBack).length, moments.length)
      })
    } finally {
      r.cleanup()
    }
  })

  test('with two units, the other unit\'s reading on mains ends the countdown', async () => {
    const r = road()
    try {
      r.writeSettings(SLEEP_SETTINGS)
      const other = unit(P4, onMains(95), { serial: 'B2C3D4E5' })
      r.setWorld({ usb_device_count: 2, hid_devices: [unit(P3, onBattery(85)), other] })
      await run(r, 'road-two-units', async (p) => {
        const { page } = p
        await cardsWithReadings(page, 2)
        await recordEvents(page, ['ups-low-battery-warning', 'ups-power-restored'])
        const list = await devices(page)
        const low = list.find((d) => d.path === P3).name
        const mains = list.find((d) => d.path === P4).name

        r.setWorld({ usb_device_count: 2, hid_devices: [unit(P3, onBattery(25)), other] })
        await p.waitForLine(`⚠️ 设备 ${low} 电量不足！当前电量: 25%, 阈值: 30%, AC电源: false, 正在放电: true, 启动倒计时`, 10000)
        await p.waitForLine('🔌 电源已恢复，倒计时已取消', 6000)
        await p.waitForLine('🚫 倒计时已被取消', 3000)
        const [restored] = await until(async () => { const l = await recorded(page, 'ups-power-restored'); return l.length ? l : null }, 'ups-power-restored')
        assert.deepEqual(restored, {
          device_name: mains, battery_charge: 95, ac_present: true, is_discharging: false, message: '电源已恢复，倒计时取消',
        })
        const [warning] = await recorded(page, 'ups-low-battery-warning')
        assert.equal(warning.device_name, low)
        await sleep(1500)
        assert.equal(r.systemctlCalls(), '')
        assert.equal(p.stdoutLines.some((l) => l === `⏰ 设备 ${low} 将在 1 秒后执行sleep`), false)
      })
    } finally {
      r.cleanup()
    }
  })

  test('a notification daemon that never answers: every notice fails within its step, the suspend follows the last step at once and readings keep their 2 s rhythm', async (t) => {
    const r = road()
    try {
      r.writeSettings(SLEEP_SETTINGS)
      r.setWorld({ usb_device_count: 1, hid_devices: [unit(P3, onBattery(85))] })
      // This test's systemctl also records when it ran (ms since the epoch).
      const calls = path.join(r.dir, 'systemctl.times')
      writeFileSync(path.join(r.dir, 'bin', 'systemctl'), `#!/bin/sh\nprintf '%s %s\\n' "$*" "$(date +%s%3N)" >> '${calls}'\n`)
      const actions = () => (existsSync(calls) ? readFileSync(calls, 'utf8').trim().split('\n').map((l) => l.split(' ')) : [])
      await run(r, 'road-stuck-daemon', async (p) => {
        const { page } = p
        await cardsWithReadings(page, 1)
        const [{ name }] = await devices(page)
        // When each reading of the unit, the warning and each countdown step
        // reached the page, and whether on mains, and the seconds left.
        await page.evaluate(() => {
          window.__readings = []
          window.__steps = []
          const ipc = window.__NUVRA_IPC__
          return Promise.all([
            ipc.listen('ups-device-data-updated',
              (e) => window.__readings.push({ at: Date.now(), mains: e.payload.variables['ups.ac_present'] === 'true' })),
            ipc.listen('ups-low-battery-warning', (e) => window.__steps.push({ at: Date.now(), left: e.payload.countdown, warning: true })),
            ipc.listen('ups-countdown-update', (e) => window.__steps.push({ at: Date.now(), left: e.payload.countdown })),
          ])
        })
        const readings = () => page.evaluate(() => window.__readings)

        const warning = `⚠️ 设备 ${name} 电量不足！当前电量: 25%, 阈值: 30%, AC电源: false, 正在放电: true, 启动倒计时`
        const warned = p.waitForLine(warning, 15000).then(() => Date.now())
        await until(async () => (await readings()).length >= 3, 'three readings before the warning', 10000)
        r.setWorld({ usb_device_count: 1, hid_devices: [unit(P3, onBattery(25))] })
        const warnedAt = await warned

        await until(() => actions().length > 0, 'the suspend', 60000)
        r.setWorld({ usb_device_count: 1, hid_devices: [unit(P3, onMains(25))] })
        const [[verb, ran]] = actions()
        const ranAt = Number(ran)
        assert.equal(verb, 'suspend')
        const at = (test) => p.stdoutLines.findIndex(typeof test === 'string' ? (l) => l === test : test)
        const step = (n) => at(`⏰ 设备 ${name} 将在 ${n} 秒后执行sleep`)
        await p.waitForLine('💤 执行睡眠操作...', 5000)
        // Only this countdown's lines: a reading at low charge right after the suspend may start another.
        const before = { stdoutLines: p.stdoutLines.slice(0, at('💤 执行睡眠操作...')) }
        assert.deepEqual(countdownLines(before, name, 'sleep'), Array.from({ length: 30 }, (_, i) => 30 - i))

        // Each notice failed with the timeout's text, in its place.
        const noReply = (prefix) => (l) => l.startsWith(`${prefix}org.freedesktop.DBus.Error.NoReply: `)
        const warningFailed = at(noReply('❌ 发送系统通知失败: '))
        assert.ok(warningFailed > at(warning) && warningFailed < step(30), 'the warning\'s failure line')
        const notices = p.stdoutLines.flatMap((l, i) => (noReply('❌ 发送紧急系统通知失败: ')(l) ? [i] : []))
        assert.equal(notices.length, 2, p.stdoutLines.join('\n'))
        assert.ok(step(11) < notices[0] && notices[0] < step(10) && step(6) < notices[1] && notices[1] < step(5), 'the notices\' failure lines')

        // Each step as it reached the page: its event goes out right before
        // its line, after the notice at 10 and 5 s left. From the warning's
        // event on, each follows the one before within a step plus at most
        // one notice's bounded wait, and the suspend follows the last at once
        // (the warning's own notice holds up the read cycle: the readings'
        // rhythm below). The slack is for the unit's reading at each step and
        // a busy machine; a notice that waited for the daemon (once 5 s)
        // holds its step up far longer. The times are the page's: this
        // process, busy with the other tests, takes lines in up to seconds late.
        const steps = await page.evaluate(() => window.__steps)
        assert.deepEqual(steps.slice(0, 31).map((x) => x.left), [30, ...Array.from({ length: 30 }, (_, i) => 30 - i)])
        assert.equal(steps[0].warning, true)
        const stepGaps = steps.slice(1, 31).map((x, i) => x.at - steps[i].at)
        const suspendAfter = ranAt - steps[30].at
        t.diagnostic(`gaps from the warning through the steps (ms): ${stepGaps.join(' ')}; the suspend ${suspendAfter} ms after the last step`)
        assert.ok(Math.max(...stepGaps) <= STEP_MS + NOTICE_WAIT_MS + SLACK_MS, `gaps from the warning through the steps (ms): ${stepGaps.join(' ')}`)
        assert.ok(suspendAfter <= SLACK_MS, `the suspend ran ${suspendAfter} ms after the last step`)
        await p.waitForLine(noReply('❌ 发送操作完成通知失败: '), 5000)

        // Readings from before the warning until the suspend come every 2 s:
        // a gap may grow by the bounded wait for the warning and by a busy
        // machine's delays, both far below 1 s; the old 5 s wait made it 7 s.
        const stamps = (await readings()).map((x) => x.at).filter((t) => t <= ranAt)
        assert.ok(stamps.filter((t) => t < warnedAt).length >= 2 && ranAt - stamps.at(-1) <= 3000, `readings at ${stamps}`)
        const gaps = stamps.slice(1).map((t, i) => t - stamps[i])
        t.diagnostic(`gaps between readings (ms): ${gaps.join(' ')}`)
        assert.ok(Math.max(...gaps) <= 3000, `gaps between readings (ms): ${gaps.join(' ')}`)

        // Two readings on mains: whatever a reading at low charge right after
        // the suspend set off has been notified by then.
        await until(async () => (await readings()).filter((x) => x.mains).length >= 2, 'two readings on mains', 10000)
        // The held calls, every one the program made, get their answers long
        // after the program stopped waiting: nothing changes, readings go on.
        const failures = p.stdoutLines.filter((l) => l.startsWith('❌ 发送'))
        const answered = await p.runInSession('dbus-send', [
          '--session', '--print-reply', '--dest=org.freedesktop.Notifications', '/org/freedesktop/Notifications', 'org.nuvra.e2e.StuckDaemon.Answer',
        ])
        assert.equal(answered.code, 0, answered.stderr)
        const held = Number(answered.stdout.match(/uint32 (\d+)/)?.[1])
        assert.equal(held, failures.length, `${answered.stdout}\n${failures.join('\n')}`)
        await until(() => (p.notifyLog().match(/member=Notify/g) ?? []).length === held, 'every Notify call on the bus', 5000)
        const seen = (await readings()).length
        await until(async () => (await readings()).length >= seen + 2, 'two readings after the late answers', 10000)
        assert.equal(p.exited(), false)
        assert.equal(p.stdoutLines.some((l) => l.startsWith('📢')), false)
        assert.deepEqual(p.stdoutLines.filter((l) => l.startsWith('❌ 发送')), failures)
        assert.equal(actions().length, 1)
      }, { notifyDaemon: path.join(here, 'stuck_notifyd.py') })
    } finally {
      r.cleanup()
    }
  })

  test('quitting from the tray during a countdown exits 0 with no power action', async () => {
    const r = road()
    try {
      r.writeSettings(SLEEP_SETTINGS)
      r.setWorld({ usb_device_count: 1, hid_devices: [unit(P3, onBattery(85))] })
      await run(r, 'road-quit', async (p) => {
        const { page } = p
        await cardsWithReadings(page, 1)
        const [{ name }] = await devices(page)
        r.setWorld({ usb_device_count: 1, hid_devices: [unit(P3, onBattery(25))] })
        await waitFor(page, () => document.querySelector('.countdown-overlay') !== null, undefined, 10000)
        await p.waitForLine(`⏰ 设备 ${name} 将在 25 秒后执行sleep`, 15000)
        await trayPick(p, 3) // 退出
        assert.equal(await p.exitCode, 0)
        assert.ok(p.stdoutLines.includes('用户通过托盘菜单退出应用程序'))
        assert.ok(p.stdoutLines.includes('应用程序资源清理完成，准备退出'))
        assert.equal(p.stdoutLines.includes('强制退出超时，直接终止进程'), false)
        assert.equal(p.stdoutLines.includes('💤 执行睡眠操作...'), false)
        assert.equal(r.systemctlCalls(), '')
      })
    } finally {
      r.cleanup()
    }
  })

  const corrupt = [
    ['an empty file', '', 'EOF while parsing a value at line 1 column 0'],
    ['half an object', '{"battery_threshold": 45, "power_action": "sleep"', 'EOF while parsing an object at line 1 column 49'],
    ['a short array', '[45, "sleep"]', 'invalid length 2, expected struct PowerSettings with 4 elements at line 1 column 13'],
  ]
  for (const [what, content, reason] of corrupt) {
    test(`settings.json holding ${what} at start: defaults in force and the file rewritten`, async () => {
      const r = road()
      try {
        r.writeSettings(content)
        r.setWorld({ usb_device_count: 1, hid_devices: [unit(P3, onBattery(25))] })
        await run(r, 'road-corrupt', async (p) => {
          const { page } = p
          assert.ok(p.stdoutLines.includes(`⚠️ 配置加载失败，使用默认配置: 解析配置文件失败: ${reason}`), p.stdoutLines.join('\n'))
          assert.equal(p.stdoutLines.some((l) => l.startsWith('✅ 配置初始化完成: ')), false)
          assert.equal(readFileSync(r.settingsFile(), 'utf8'), DEFAULTS_FILE)
          assert.deepEqual(await page.evaluate(() => window.__NUVRA_IPC__.invoke('get_power_settings')), {
            battery_threshold: 30, power_action: 'none', enable_notifications: true, auto_start_enabled: false,
          })
          // "none" in force: a unit on battery at 25 % starts nothing.
          await cardsWithReadings(page, 1)
          await sleep(2500)
          assert.equal(p.stdoutLines.some((l) => l.includes('启动倒计时')), false)
          await domClick(page, '.settings-button')
          await waitFor(page, () => document.querySelector('.settings-panel') !== null)
          assert.deepEqual(await page.evaluate(() => [
            document.querySelector('#batteryThreshold').value, document.querySelector('#powerAction').value,
          ]), ['30', 'none'])
        })
      } finally {
        r.cleanup()
      }
    })
  }

  test('a config folder that cannot be created: defaults at start, and the save failure reaches the page\'s dialog', async () => {
    const r = road()
    try {
      // Under a regular file, so not even root can create it.
      const blocker = path.join(r.dir, 'blocker')
      writeFileSync(blocker, 'a file, not a folder')
      const home = path.join(blocker, 'config')
      const settings = path.join(home, 'Nuvra', 'UPS', 'settings.json')
      r.setWorld({ usb_device_count: 1, hid_devices: [unit(P3, onMains(90))] })
      await run(r, 'road-unwritable', async (p) => {
        const { page } = p
        const pageLog = consoleLines(page)
        // A settings file that cannot even be looked at counts as missing:
        // defaults, and nothing is written.
        assert.ok(p.stdoutLines.includes(`✅ 配置初始化完成: ${DEFAULTS_DEBUG}`), p.stdoutLines.join('\n'))
        assert.equal(p.stdoutLines.some((l) => l.startsWith('⚠️ 配置加载失败') || l.startsWith('⚠️ 保存默认配置失败')), false)
        await cardsWithReadings(page, 1)

        await domClick(page, '.settings-button')
        await waitFor(page, () => document.querySelector('.settings-panel') !== null)
        await page.evaluate(() => {
          const field = document.querySelector('#batteryThreshold')
          field.value = '45'
          field.dispatchEvent(new Event('input', { bubbles: true }))
        })
        await recordNativeCalls(page)
        await domClick(page, '.save-button')
        const box = await until(() => windowTitled(p, '保存失败'), 'the failure dialog', 10000)
        const failure = '创建配置目录失败: Not a directory (os error 20)'
        await until(() => pageLog.includes(`❌ 基本设置保存失败: ${failure}`), 'the page\'s save failure line', 5000)
        assert.deepEqual(await nativeCalls(page, 'plugin:dialog|message'), [
          { message: `❌ 设置保存失败：\n基本设置保存失败: ${failure}`, title: '保存失败', kind: 'error' },
        ])
        // The dialog is up and the panel stays open beneath it.
        assert.equal(await count(page, '.settings-panel'), 1)
        await p.pressKey(box, 'Return')
        await until(async () => (await windowTitled(p, '保存失败')) === null, 'the dialog to close', 5000)
        await until(() => pageLog.includes('❌ 设置保存失败'), 'the page\'s failure line', 5000)
        assert.equal(await count(page, '.settings-panel'), 1)
        // The shell holds the new value although it could not be written.
        assert.equal((await page.evaluate(() => window.__NUVRA_IPC__.invoke('get_power_settings'))).battery_threshold, 45)
        assert.equal(existsSync(settings), false)
      }, { env: { ...r.env, XDG_CONFIG_HOME: home } })
    } finally {
      r.cleanup()
    }
  })
})
