import { flushPromises, mount } from '@vue/test-utils'
import { describe, expect, it, vi } from 'vitest'
import UpsMonitor from '../src/components/UpsMonitor.vue'
import * as bridge from './fake-bridge.js'
import { loggedWith, makeDevice, mountMonitor } from './helpers.js'

vi.mock('../src/bridge.js', () => import('./fake-bridge.js'))

const EVENTS = [
  'ups-devices-updated',
  'ups-device-data-updated',
  'ups-devices-removed',
  'ups-low-battery-warning',
  'ups-countdown-update',
  'ups-action-completed',
  'ups-action-error',
  'ups-power-restored',
]

const form = (w) => ({ ...w.vm.settingsForm })

describe('mount', () => {
  it('calls three commands, then subscribes to eight events, each awaited in order', async () => {
    await mountMonitor()
    expect(bridge.calls).toEqual([
      { kind: 'invoke', cmd: 'get_power_settings', args: undefined },
      { kind: 'invoke', cmd: 'is_autostart_enabled', args: undefined },
      { kind: 'invoke', cmd: 'get_ups_devices', args: undefined },
      ...EVENTS.map((event) => ({ kind: 'listen', event })),
    ])
  })

  it('starts each step only after the previous one has answered', async () => {
    bridge.hold()
    const w = await mountMonitor()
    const steps = () => bridge.calls.map((c) => c.cmd ?? c.event)
    const expected = ['get_power_settings', 'is_autostart_enabled', 'get_ups_devices', ...EVENTS]
    for (let n = 1; n <= expected.length; n++) {
      expect(steps()).toEqual(expected.slice(0, n))
      await bridge.releaseOne()
    }
    expect(steps()).toEqual(expected)
    expect(bridge.subscribedEvents()).toEqual(EVENTS)
    w.unmount()
  })

  it('shows the empty state until get_ups_devices answers', async () => {
    bridge.hold()
    bridge.answerCommand('get_ups_devices', () => [makeDevice()])
    const w = await mountMonitor()
    await bridge.releaseOne()
    await bridge.releaseOne()
    expect(w.get('.empty-state').text()).toBe('正在扫描NuvraBloc UPS设备...')
    await bridge.releaseOne()
    expect(w.find('.empty-state').exists()).toBe(false)
    expect(w.findAll('.device-card')).toHaveLength(1)
  })

  it('copies the stored settings into the form', async () => {
    bridge.answerCommand('get_power_settings', () => ({
      battery_threshold: 55,
      power_action: 'shutdown',
      enable_notifications: false,
      auto_start_enabled: true,
    }))
    bridge.answerCommand('is_autostart_enabled', () => true)
    const w = await mountMonitor()
    expect(form(w)).toEqual({
      batteryThreshold: 55,
      powerAction: 'shutdown',
      enableNotifications: false,
      autoStartEnabled: true,
    })
  })

  it('takes login start from is_autostart_enabled over the stored value', async () => {
    bridge.answerCommand('get_power_settings', () => ({
      battery_threshold: 40,
      power_action: 'sleep',
      enable_notifications: true,
      auto_start_enabled: false,
    }))
    bridge.answerCommand('is_autostart_enabled', () => true)
    const w = await mountMonitor()
    expect(form(w).autoStartEnabled).toBe(true)
    expect(w.find('#autoStartEnabled').exists()).toBe(false)
    w.vm.openSettings()
    await w.vm.$nextTick()
    expect(w.get('#autoStartEnabled').element.checked).toBe(true)
  })

  it('falls back to the defaults when get_power_settings fails and still asks for login start', async () => {
    bridge.failCommand('get_power_settings', 'boom')
    const w = await mountMonitor()
    expect(form(w)).toEqual({ batteryThreshold: 30, powerAction: 'none', enableNotifications: true, autoStartEnabled: false })
    expect(bridge.commandNames()).toEqual(['get_power_settings', 'is_autostart_enabled', 'get_ups_devices'])
    expect(loggedWith('log', '从后端获取设置失败，使用默认设置:')).toEqual([['boom']])
  })

  it('keeps the stored login-start value when is_autostart_enabled fails', async () => {
    bridge.answerCommand('get_power_settings', () => ({
      battery_threshold: 30,
      power_action: 'none',
      enable_notifications: true,
      auto_start_enabled: true,
    }))
    bridge.failCommand('is_autostart_enabled', '检查开机启动状态失败: denied')
    const w = await mountMonitor()
    expect(form(w).autoStartEnabled).toBe(true)
    expect(loggedWith('log', '获取开机启动状态失败:')).toEqual([['检查开机启动状态失败: denied']])
  })

  it('logs an unusable settings answer as a load failure and goes on', async () => {
    bridge.answerCommand('get_power_settings', () => undefined)
    const w = await mountMonitor()
    expect(loggedWith('error', '加载设置失败:')).toHaveLength(1)
    expect(bridge.subscribedEvents()).toEqual(EVENTS)
    w.unmount()
  })

  it('keeps the list empty when get_ups_devices fails, and still subscribes', async () => {
    bridge.failCommand('get_ups_devices', 'no service')
    const w = await mountMonitor()
    expect(w.vm.deviceList).toEqual([])
    expect(loggedWith('error', '获取设备列表失败:')).toEqual([['no service']])
    expect(bridge.subscribedEvents()).toEqual(EVENTS)
  })

  it('stops subscribing at the first refused subscription', async () => {
    bridge.refuseListen('ups-low-battery-warning')
    const errors = []
    const w = mount(UpsMonitor, { global: { config: { errorHandler: (e) => errors.push(e) } } })
    await flushPromises()
    expect(bridge.calls.filter((c) => c.kind === 'listen').map((c) => c.event)).toEqual(EVENTS.slice(0, 4))
    expect(bridge.subscribedEvents()).toEqual(EVENTS.slice(0, 3))
    expect(errors).toEqual(['event.listen not allowed: ups-low-battery-warning'])
    w.unmount()
  })
})

describe('unmount', () => {
  it('removes all eight subscriptions in subscription order', async () => {
    const w = await mountMonitor()
    w.unmount()
    expect(bridge.calls.filter((c) => c.kind === 'unlisten').map((c) => c.event)).toEqual(EVENTS)
    expect(bridge.subscribedEvents()).toEqual([])
  })

  it('drops a subscription that completes after an early unmount and makes no more', async () => {
    const w = mount(UpsMonitor)
    w.unmount()
    await flushPromises()
    expect(bridge.subscribedEvents()).toEqual([])
    expect(bridge.calls.filter((c) => c.kind === 'listen')).toHaveLength(1)
  })
})

describe('event handlers', () => {
  const A = makeDevice({ name: 'UPS A', path: 'path-a' })
  const B = makeDevice({ name: 'UPS B', path: 'path-b' }, { 'battery.charge': '40' })

  async function withDevices(list = [A, B]) {
    bridge.answerCommand('get_ups_devices', () => list)
    return mountMonitor()
  }

  it('a device list replaces the cards in payload order and keeps the open panel', async () => {
    const w = await withDevices()
    w.vm.selectedDevice = A
    const C = makeDevice({ name: 'UPS C', path: 'path-c' })
    await bridge.emit('ups-devices-updated', [C, A])
    expect(w.findAll('.device-name').map((n) => n.text())).toEqual(['UPS C', 'UPS A'])
    expect(w.vm.selectedDevice.path).toBe('path-a')
    expect(loggedWith('log', 'NuvraBloc UPS设备列表更新:')).toEqual([[[C, A]]])
  })

  it('a data update merges into the card with the same path only', async () => {
    const w = await withDevices()
    const update = { path: 'path-b', variables: { 'battery.charge': '39' }, last_seen: 'later' }
    await bridge.emit('ups-device-data-updated', update)
    expect(w.vm.deviceList[0]).toEqual(A)
    expect(w.vm.deviceList[1]).toEqual({ ...B, ...update })
    expect(w.findAll('.battery-center-percentage').map((n) => n.text())).toEqual(['85', '39'])
    expect(loggedWith('log', 'NuvraBloc UPS设备数据更新:')).toEqual([[update]])
  })

  it('a data update for an unknown path changes no card and adds none', async () => {
    const w = await withDevices()
    await bridge.emit('ups-device-data-updated', makeDevice({ name: 'Ghost', path: 'path-x' }))
    expect(w.vm.deviceList).toEqual([A, B])
    expect(w.findAll('.device-card')).toHaveLength(2)
  })

  it('the open panel follows updates of its own path', async () => {
    const w = await withDevices()
    await w.findAll('.device-card')[0].trigger('click')
    await bridge.emit('ups-device-data-updated', { path: 'path-a', name: 'UPS A2', serial_number: 'S2' })
    expect(w.get('.detail-panel .modal-header h3').text()).toBe('UPS A2 详细信息')
    expect(w.vm.selectedDevice).toEqual({ ...A, name: 'UPS A2', serial_number: 'S2' })
  })

  it('the open panel ignores updates of another path', async () => {
    const w = await withDevices()
    await w.findAll('.device-card')[0].trigger('click')
    await bridge.emit('ups-device-data-updated', { path: 'path-b', name: 'UPS B2' })
    expect(w.vm.selectedDevice).toEqual(A)
    expect(w.get('.detail-panel .modal-header h3').text()).toBe('UPS A 详细信息')
  })

  it('the open panel follows its path even when no card has that path', async () => {
    const w = await withDevices([B])
    w.vm.selectedDevice = A
    await bridge.emit('ups-device-data-updated', { path: 'path-a', name: 'UPS A3' })
    expect(w.vm.selectedDevice.name).toBe('UPS A3')
    expect(w.vm.deviceList).toEqual([B])
  })

  it.each([
    ['the selected record', [{ path: 'path-a' }], null],
    ['another record', [{ path: 'path-b' }], 'path-a'],
    ['several including the selected one', [{ path: 'path-b' }, { path: 'path-a' }], null],
    ['nothing', [], 'path-a'],
  ])('removal of %s', async (_name, removed, stillSelected) => {
    const w = await withDevices()
    await w.findAll('.device-card')[0].trigger('click')
    await bridge.emit('ups-devices-removed', removed)
    expect(w.vm.selectedDevice?.path ?? null).toBe(stillSelected)
    expect(w.find('.detail-panel').exists()).toBe(stillSelected !== null)
    expect(w.vm.deviceList).toEqual([A, B])
    expect(loggedWith('log', 'NuvraBloc UPS设备已移除:')).toEqual([[removed]])
  })

  it('a removal with no panel open changes nothing', async () => {
    const w = await withDevices()
    await bridge.emit('ups-devices-removed', [{ path: 'path-a' }])
    expect(w.vm.selectedDevice).toBeNull()
    expect(w.vm.deviceList).toEqual([A, B])
  })

  const WARNING = { action: 'shutdown', battery_charge: 25, countdown: 30, device_name: 'UPS A', threshold: 30 }

  it('a warning opens the overlay when notifications are on', async () => {
    const w = await withDevices()
    await bridge.emit('ups-low-battery-warning', WARNING)
    expect(w.vm.showCountdown).toBe(true)
    expect(w.vm.countdownInfo).toEqual({ device_name: 'UPS A', action: 'shutdown', countdown: 30 })
    expect(loggedWith('log', '🔋 收到低电量警告:')).toEqual([[WARNING]])
  })

  it('with notifications loaded off, a warning opens nothing and updates are ignored', async () => {
    bridge.answerCommand('get_power_settings', () => ({
      battery_threshold: 30,
      power_action: 'shutdown',
      enable_notifications: false,
      auto_start_enabled: false,
    }))
    const w = await withDevices()
    await bridge.emit('ups-low-battery-warning', WARNING)
    await bridge.emit('ups-countdown-update', { action: 'shutdown', countdown: 29, device_name: 'UPS A', type: 'countdown' })
    expect(w.vm.showCountdown).toBe(false)
    expect(w.vm.countdownInfo).toEqual({ device_name: '', action: '', countdown: 0 })
    expect(w.find('.countdown-overlay').exists()).toBe(false)
    expect(loggedWith('log', '🕒 收到倒计时更新:')).toHaveLength(1)
  })

  it('an update changes only the number, and only while the overlay is open', async () => {
    const w = await withDevices()
    await bridge.emit('ups-countdown-update', { action: 'sleep', countdown: 12, device_name: 'X', type: 'countdown' })
    expect(w.vm.countdownInfo.countdown).toBe(0)
    await bridge.emit('ups-low-battery-warning', WARNING)
    await bridge.emit('ups-countdown-update', { action: 'sleep', countdown: 29, device_name: 'X', type: 'countdown' })
    expect(w.vm.countdownInfo).toEqual({ device_name: 'UPS A', action: 'shutdown', countdown: 29 })
  })

  it.each([
    ['ups-action-completed', { action: 'sleep', device_name: 'UPS A', type: 'completed' }, '✅ 收到动作完成:', ['log', '睡眠操作已执行']],
    ['ups-action-completed', { action: 'odd', device_name: 'UPS A', type: 'completed' }, '✅ 收到动作完成:', ['log', 'odd操作已执行']],
    [
      'ups-action-error',
      { action: 'shutdown', device_name: 'UPS A', error: 'program not found', type: 'error' },
      '❌ 收到动作错误:',
      ['error', '关机操作执行失败: program not found'],
    ],
    [
      'ups-power-restored',
      { device_name: 'UPS A', message: '电源已恢复，倒计时已取消' },
      '🔌 收到电源恢复:',
      ['log', '电源已恢复，倒计时已静默取消'],
    ],
  ])('%s closes the overlay, open or not, and logs', async (event, payload, first, [level, last]) => {
    const w = await withDevices()
    w.vm.selectedDevice = A
    w.vm.showSettings = true
    await bridge.emit(event, payload)
    expect(w.vm.showCountdown).toBe(false)
    await bridge.emit('ups-low-battery-warning', WARNING)
    expect(w.vm.showCountdown).toBe(true)
    await bridge.emit(event, payload)
    expect(w.vm.showCountdown).toBe(false)
    expect(w.vm.selectedDevice).toEqual(A)
    expect(w.vm.showSettings).toBe(true)
    expect(w.vm.deviceList).toEqual([A, B])
    expect(loggedWith('log', first)).toEqual([[payload], [payload]])
    expect(loggedWith(level, last)).toEqual([[], []])
  })
})
