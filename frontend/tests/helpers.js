import { flushPromises, mount } from '@vue/test-utils'
import UpsMonitor from '../src/components/UpsMonitor.vue'
import { consoleLines } from './setup.js'

export async function mountMonitor() {
  const wrapper = mount(UpsMonitor, { attachTo: document.body })
  await flushPromises()
  return wrapper
}

// A healthy online unit on battery: every variable a card reads.
export function makeDevice(overrides = {}, variables = {}) {
  return {
    name: 'NuvraBloc Z4K7 1500',
    description: 'NuvraBloc UPS',
    status: '在线',
    vendor_id: 1240,
    product_id: 53253,
    serial_number: 'A1B2C3D4',
    manufacturer: 'Nuvra',
    product_string: 'NuvraBloc Z4K7 1500',
    manufacturer_string: 'Nuvra',
    device_chemistry_string: 'LiFePO4',
    interface_number: 0,
    release_number: 256,
    usage_page: 132,
    usage: 4,
    is_online: true,
    connected_at: '2026-12-15 06:00:00 UTC',
    last_seen: '2026-12-15 06:00:02 UTC',
    path: '/dev/hidraw3',
    ...overrides,
    variables: {
      'battery.charge': '85',
      'battery.runtime': '5400',
      'battery.current.ma': '-1500',
      'battery.voltage': '13.200',
      'battery.temperature': '31.5',
      'ups.charging': 'false',
      'ups.discharging': 'true',
      'ups.ac_present': 'false',
      'input.voltage': '0.0',
      'input.current': '0.00',
      'output.voltage': '220.5',
      'output.current': '1.20',
      'output.power': '264',
      'ups.load': '35',
      ...variables,
    },
  }
}

// Console lines of one level as plain texts (arguments joined by a blank).
export function lines(level) {
  return consoleLines
    .filter((l) => l.level === level)
    .map((l) => l.args.map((a) => (typeof a === 'string' ? a : JSON.stringify(a))).join(' '))
}

export function loggedWith(level, text) {
  return consoleLines.filter((l) => l.level === level && l.args[0] === text).map((l) => l.args.slice(1))
}

// A click and everything it sets off (command calls, dialogs) run to their end.
export async function click(wrapper, selector) {
  await wrapper.get(selector).trigger('click')
  await flushPromises()
}
