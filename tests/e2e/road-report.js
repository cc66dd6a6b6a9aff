// Feature report 2 of a unit, built from what it means: the report ID byte,
// then little-endian battery, output, input and status fields. Tests say
// "on battery at 25 %" and get the bytes the simulated unit answers with.

// Status word bits.
export const STATUS = {
  Good: 1 << 0,
  InternalFailure: 1 << 1,
  Overload: 1 << 2,
  OverTemperature: 1 << 3,
  ShutdownImminent: 1 << 4,
  BelowRemainingCapacityLimit: 1 << 5,
  RemainingTimeLimitExpired: 1 << 6,
  Charging: 1 << 7,
  Discharging: 1 << 8,
  NeedReplacement: 1 << 9,
  ACPresent: 1 << 10,
  BatteryPresent: 1 << 11,
}

const u8 = (v) => [v & 0xff]
const u16 = (v) => [v & 0xff, (v >> 8) & 0xff]
const s16 = (v) => u16(v < 0 ? v + 0x10000 : v)

/**
 * featureReport(fields) -> the report as upper-case hex text, report ID first.
 *   batteryMv, batteryMa (signed), designCapacity, charge (%), chargeLow,
 *   chargeWarning, runtimeS, temperatureTenths (signed, 0.1 °C), outputMv,
 *   outputMa (signed), inputMv, inputMa (signed), status (names of STATUS)
 */
export function featureReport({
  batteryMv = 13200, batteryMa = -1500, designCapacity = 9, charge = 85, chargeLow = 20, chargeWarning = 30,
  runtimeS = 5400, temperatureTenths = 253, outputMv = 12000, outputMa = 1500, inputMv = 0, inputMa = 0,
  status = ['Good', 'Discharging', 'BatteryPresent'],
} = {}) {
  const word = status.reduce((w, name) => {
    if (!(name in STATUS)) throw new Error(`no status bit ${name}`)
    return w | STATUS[name]
  }, 0)
  const bytes = [
    ...u8(2), ...u16(batteryMv), ...s16(batteryMa), ...u8(designCapacity), ...u8(charge), ...u8(chargeLow),
    ...u8(chargeWarning), ...u16(runtimeS), ...s16(temperatureTenths), ...u16(outputMv), ...s16(outputMa),
    ...u16(inputMv), ...s16(inputMa), ...u16(word),
  ]
  return bytes.map((b) => b.toString(16).padStart(2, '0').toUpperCase()).join(' ')
}

// Mains gone: the battery feeds the output and discharges.
export const onBattery = (charge, more = {}) =>
  featureReport({ charge, batteryMa: -1500, inputMv: 0, inputMa: 0, status: ['Good', 'Discharging', 'BatteryPresent'], ...more })

// Mains present: input 12.6 V / 2 A, the battery charging.
export const onMains = (charge, more = {}) =>
  featureReport({ charge, batteryMa: 900, inputMv: 12600, inputMa: 2000, status: ['Good', 'Charging', 'ACPresent', 'BatteryPresent'], ...more })
