// How a device record's text readings become what a card shows.

// Leading integer of a text: blanks skipped, optional sign, digits ("12.5" -> 12).
export function leadingInteger(text) {
  return Number.parseInt(text, 10)
}

// Leading decimal number of a text.
export function leadingDecimal(text) {
  return Number.parseFloat(text)
}

export function flag(variables, key) {
  return !!variables && variables[key] === 'true'
}

// A reading is present when its key exists with a non-empty text; "0" counts.
export function present(variables, key) {
  if (!variables) return false
  const value = variables[key]
  return value !== undefined && value !== null && value !== ''
}

export function getDeviceDisplayName(device) {
  console.log('🔍 设备显示名称调试:', {
    设备名称: device.name,
    产品字符串: device.product_string,
    设备对象: device,
  })
  return device.name
}

// First matching rule wins; the voltage ranges overlap on purpose.
const CHEMISTRY_BY_VOLTAGE = [
  { min: 12, max: 14.4, name: 'LiFePO4' },
  { min: 10.8, max: 12.6, name: 'Li-ion' },
  { min: 10.5, max: 12.8, name: 'Lead Acid' },
]

export function getBatteryChemistry(device) {
  const chemistry = device.device_chemistry_string
  if (typeof chemistry === 'string' && chemistry !== '') return chemistry
  const variables = device.variables
  if (present(variables, 'battery.chemistry')) return variables['battery.chemistry']
  if (present(variables, 'battery.voltage')) {
    const volts = leadingDecimal(variables['battery.voltage'])
    const range = CHEMISTRY_BY_VOLTAGE.find((r) => volts >= r.min && volts <= r.max)
    if (range) return range.name
  }
  return null
}

function acState(device) {
  if (!device.is_online || !device.variables) return 'unknown'
  return device.variables['ups.ac_present'] === 'true' ? 'connected' : 'disconnected'
}

const AC_TEXT = {
  unknown: '⚡ 未知',
  connected: '🔌 AC已接入',
  disconnected: '🔋 电池供电',
}

export function getAcStatusText(device) {
  return AC_TEXT[acState(device)]
}

export function getAcStatusClass(device) {
  return `ac-${acState(device)}`
}

function integerOrZero(variables, key) {
  const value = leadingInteger(variables[key])
  return Number.isNaN(value) ? 0 : value
}

export function getRuntimeEstimate(device) {
  const variables = device.variables
  if (!device.is_online || !present(variables, 'battery.runtime')) return null
  const seconds = integerOrZero(variables, 'battery.runtime')
  const charge = integerOrZero(variables, 'battery.charge')
  const current = integerOrZero(variables, 'battery.current.ma')
  const charging = flag(variables, 'ups.charging')
  const discharging = flag(variables, 'ups.discharging')
  // Below this current the unit is idling and its runtime figure means little.
  if (Math.abs(current) <= 200) return null

  const minutes = Math.floor(seconds / 60)
  const hours = Math.floor(minutes / 60)
  const rest = minutes % 60

  if (charging && charge < 100) {
    return {
      text: hours > 0 ? `${hours}时${rest}分后充满` : `${rest}分钟后充满`,
      colorClass: 'runtime-charging',
    }
  }
  if (discharging) {
    let colorClass = 'runtime-critical'
    if (minutes > 20) colorClass = 'runtime-good'
    else if (minutes > 10) colorClass = 'runtime-warning'
    return {
      text: hours > 0 ? `还能使用${hours}时${rest}分` : `还能使用${rest}分钟`,
      colorClass,
    }
  }
  return null
}

const TEMPERATURE_KEYS = ['battery.temperature', 'ups.temperature', 'ambient.temperature']

export function getDeviceTemperature(device) {
  const variables = device.variables
  if (!device.is_online || !variables) return null
  const key = TEMPERATURE_KEYS.find((k) => present(variables, k))
  return key === undefined ? null : leadingDecimal(variables[key])
}

const ACTION_LABELS = { sleep: '睡眠', shutdown: '关机', none: '无动作' }

export function getActionLabel(action) {
  return Object.hasOwn(ACTION_LABELS, action) ? ACTION_LABELS[action] : action
}

// Measurements of a card, in display order.
export const MEASUREMENTS = [
  { label: '输入电压:', key: 'input.voltage', unit: 'V' },
  { label: '输入电流:', key: 'input.current', unit: 'A' },
  { label: '输出电压:', key: 'output.voltage', unit: 'V' },
  { label: '输出电流:', key: 'output.current', unit: 'A' },
  { label: '输出功率:', key: 'output.power', unit: 'W' },
  { label: '负载:', key: 'ups.load', unit: '%' },
]
