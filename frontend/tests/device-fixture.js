// A device record as the native side sends it, shared by the page tests
// and the look-only harness.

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
