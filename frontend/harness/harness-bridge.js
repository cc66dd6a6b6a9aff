// Stand-in for the native bridge in the look-only harness build.
import { makeDevice as unit } from '../tests/device-fixture.js'

const scene = new URLSearchParams(location.search).get('scene') ?? 'card'
const handlers = new Map()

const DEVICES = {
  empty: [],
  card: [unit()],
  detail: [unit()],
  banner: [unit()],
  settings: [unit()],
  countdown: [unit({}, { 'battery.charge': '18', 'battery.runtime': '540' })],
  charging: [unit({}, { 'ups.charging': 'true', 'ups.discharging': 'false', 'ups.ac_present': 'true', 'battery.charge': '15', 'battery.current.ma': '900', 'input.voltage': '229.8' })],
  two: [unit(), unit({ name: 'NuvraBloc Z4K7 1000', path: '/dev/hidraw5' }, { 'battery.charge': '42', 'battery.temperature': '46' })],
  offline: [unit({ is_online: false }), unit({ name: 'NuvraBloc Z4K7 1000', path: '/dev/hidraw5' })],
}

const ANSWERS = {
  get_power_settings: () => ({ battery_threshold: 30, power_action: 'shutdown', enable_notifications: true, auto_start_enabled: false }),
  is_autostart_enabled: () => false,
  get_ups_devices: () => DEVICES[scene] ?? DEVICES.card,
  update_power_settings: () => '设置已更新并保存',
  enable_autostart: () => '开机启动已启用',
  disable_autostart: () => '开机启动已禁用',
  cancel_countdown: () => '倒计时已取消',
}

export async function invoke(cmd, args) {
  console.log('harness invoke', cmd, args)
  const answer = ANSWERS[cmd]
  if (!answer) throw `Command ${cmd} not found`
  return answer(args)
}

export async function listen(event, handler) {
  handlers.set(event, handler)
  return () => handlers.delete(event)
}

export async function message(text) {
  window.alert(text)
}

export async function ask(text) {
  return window.confirm(text)
}

// Lets the scene script play events once the page has subscribed.
window.harnessEmit = (event, payload) => handlers.get(event)?.({ event, payload })
window.harnessScene = scene
