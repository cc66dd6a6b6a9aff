import { describe, expect, it, vi } from 'vitest'
import * as bridge from './fake-bridge.js'
import { click, loggedWith, makeDevice, mountMonitor } from './helpers.js'

vi.mock('../src/bridge.js', () => import('./fake-bridge.js'))

const warning = (action = 'shutdown', countdown = 30, device_name = 'NuvraBloc Z4K7 1500') => ({
  action,
  battery_charge: 28,
  countdown,
  device_name,
  threshold: 30,
})
const update = (countdown) => ({ action: 'shutdown', countdown, device_name: 'NuvraBloc Z4K7 1500', type: 'countdown' })

async function monitor(enableNotifications = true) {
  bridge.answerCommand('get_power_settings', () => ({
    battery_threshold: 30,
    power_action: 'shutdown',
    enable_notifications: enableNotifications,
    auto_start_enabled: false,
  }))
  bridge.answerCommand('get_ups_devices', () => [makeDevice()])
  const w = await mountMonitor()
  bridge.calls.length = 0
  return w
}

const overlayTexts = (w) => {
  const o = w.get('.countdown-overlay')
  return ['.countdown-icon', '.countdown-title', '.countdown-device', '.countdown-number', '.countdown-unit', '.countdown-action', '.cancel-button'].map(
    (s) => o.get(s).text(),
  )
}

describe('countdown overlay', () => {
  it('a shutdown warning shows 30 seconds and the action', async () => {
    const w = await monitor()
    await bridge.emit('ups-low-battery-warning', warning())
    expect(overlayTexts(w)).toEqual(['⚠️', 'UPS电量不足', 'NuvraBloc Z4K7 1500', '30', '秒', '即将关机', '取消'])
  })

  it.each([
    ['sleep', '即将睡眠'],
    ['none', '即将无动作'],
    ['hibernate', '即将hibernate'],
  ])('action %s is shown as %s', async (action, line) => {
    const w = await monitor()
    await bridge.emit('ups-low-battery-warning', warning(action))
    expect(w.get('.countdown-action').text()).toBe(line)
  })

  it('with notifications loaded off, a warning opens nothing', async () => {
    const w = await monitor(false)
    await bridge.emit('ups-low-battery-warning', warning())
    await bridge.emit('ups-countdown-update', update(29))
    expect(w.find('.countdown-overlay').exists()).toBe(false)
  })

  it('counts down with the updates and keeps device and action', async () => {
    const w = await monitor()
    await bridge.emit('ups-low-battery-warning', warning())
    for (const n of [29, 28, 27]) {
      await bridge.emit('ups-countdown-update', { ...update(n), device_name: 'other', action: 'sleep' })
      expect(w.get('.countdown-number').text()).toBe(String(n))
    }
    expect(w.get('.countdown-device').text()).toBe('NuvraBloc Z4K7 1500')
    expect(w.get('.countdown-action').text()).toBe('即将关机')
  })

  it('a new warning while open replaces all three values', async () => {
    const w = await monitor()
    await bridge.emit('ups-low-battery-warning', warning())
    await bridge.emit('ups-countdown-update', update(12))
    await bridge.emit('ups-low-battery-warning', warning('sleep', 30, 'UPS B'))
    expect(overlayTexts(w).slice(2, 6)).toEqual(['UPS B', '30', '秒', '即将睡眠'])
  })

  it('"取消" cancels the countdown and closes the overlay', async () => {
    const w = await monitor()
    await bridge.emit('ups-low-battery-warning', warning())
    await click(w, '.cancel-button')
    expect(bridge.commandCalls()).toEqual([{ kind: 'invoke', cmd: 'cancel_countdown', args: undefined }])
    expect(w.find('.countdown-overlay').exists()).toBe(false)
    expect(loggedWith('log', '✅ 倒计时已取消')).toEqual([[]])
    expect(loggedWith('log', '倒计时已取消，电源动作不会执行')).toEqual([[]])
  })

  it('a refused cancel keeps the overlay open and can be pressed again', async () => {
    bridge.failCommand('cancel_countdown', '无法取消倒计时')
    const w = await monitor()
    await bridge.emit('ups-low-battery-warning', warning())
    await click(w, '.cancel-button')
    expect(w.find('.countdown-overlay').exists()).toBe(true)
    expect(loggedWith('error', '取消倒计时失败:')).toEqual([['无法取消倒计时']])
    expect(bridge.calls.filter((c) => c.kind === 'message')).toEqual([])
    bridge.answerCommand('cancel_countdown', () => '倒计时已取消')
    await click(w, '.cancel-button')
    expect(w.find('.countdown-overlay').exists()).toBe(false)
    expect(bridge.commandNames()).toEqual(['cancel_countdown', 'cancel_countdown'])
  })

  it('a backdrop click only hides it: nothing is sent and later updates do not bring it back', async () => {
    const w = await monitor()
    await bridge.emit('ups-low-battery-warning', warning())
    await click(w, '.countdown-overlay')
    expect(w.find('.countdown-overlay').exists()).toBe(false)
    await bridge.emit('ups-countdown-update', update(20))
    expect(w.find('.countdown-overlay').exists()).toBe(false)
    expect(bridge.commandCalls()).toEqual([])
    await bridge.emit('ups-low-battery-warning', warning('sleep'))
    expect(overlayTexts(w).slice(3, 6)).toEqual(['30', '秒', '即将睡眠'])
  })

  it('a click inside the box does not close it', async () => {
    const w = await monitor()
    await bridge.emit('ups-low-battery-warning', warning())
    await click(w, '.countdown-modal')
    await click(w, '.countdown-number')
    expect(w.find('.countdown-overlay').exists()).toBe(true)
    expect(bridge.commandCalls()).toEqual([])
  })

  it.each(['ups-power-restored', 'ups-action-completed', 'ups-action-error'])('%s closes it at once', async (event) => {
    const w = await monitor()
    await bridge.emit('ups-low-battery-warning', warning())
    await bridge.emit(event, { action: 'shutdown', device_name: 'x', error: 'e', message: 'm', type: 't' })
    expect(w.find('.countdown-overlay').exists()).toBe(false)
  })

  it('lies above the open detail and settings panels, which stay open', async () => {
    const w = await monitor()
    await click(w, '.device-card')
    w.vm.openSettings()
    await bridge.emit('ups-low-battery-warning', warning())
    const overlays = [...w.element.children].map((e) => e.className).filter((c) => /overlay/.test(c))
    expect(overlays).toEqual(['modal-overlay detail-overlay', 'modal-overlay settings-overlay', 'countdown-overlay'])
    await click(w, '.cancel-button')
    expect(w.find('.detail-panel').exists()).toBe(true)
    expect(w.find('.settings-panel').exists()).toBe(true)
  })
})
