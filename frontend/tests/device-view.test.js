import { describe, expect, it } from 'vitest'
import {
  flag,
  getAcStatusClass,
  getAcStatusText,
  getActionLabel,
  getBatteryChemistry,
  getDeviceDisplayName,
  getDeviceTemperature,
  getRuntimeEstimate,
  leadingDecimal,
  leadingInteger,
  present,
} from '../src/device-view.js'
import { consoleLines } from './setup.js'

const online = (variables, extra = {}) => ({ is_online: true, variables, ...extra })

describe('text conversions', () => {
  it.each([
    ['12.5', 12],
    ['  42', 42],
    ['-201', -201],
    ['+7x', 7],
    ['0', 0],
  ])('leading integer of %j is %d', (text, value) => {
    expect(leadingInteger(text)).toBe(value)
  })

  it('a text without leading digits has no integer', () => {
    expect(leadingInteger('abc')).toBeNaN()
  })

  it.each([
    ['12.300', 12.3],
    ['  -3.5V', -3.5],
    ['10', 10],
  ])('leading decimal of %j is %d', (text, value) => {
    expect(leadingDecimal(text)).toBe(value)
  })

  it.each([
    ['true', true],
    ['false', false],
    ['TRUE', false],
    ['1', false],
    [undefined, false],
  ])('flag %j is %s', (text, value) => {
    expect(flag({ k: text }, 'k')).toBe(value)
  })

  it.each([
    [{ k: '0' }, true],
    [{ k: 'x' }, true],
    [{ k: '' }, false],
    [{}, false],
    [{ k: null }, false],
    [null, false],
  ])('present in %j is %s', (variables, value) => {
    expect(present(variables, 'k')).toBe(value)
  })
})

describe('getRuntimeEstimate', () => {
  const base = {
    'battery.runtime': '1260',
    'battery.charge': '80',
    'battery.current.ma': '-1500',
    'ups.charging': 'false',
    'ups.discharging': 'true',
  }
  it.each([
    ['discharging 1260 s', {}, { text: '还能使用21分钟', colorClass: 'runtime-good' }],
    ['discharging 1200 s', { 'battery.runtime': '1200' }, { text: '还能使用20分钟', colorClass: 'runtime-warning' }],
    ['discharging 660 s', { 'battery.runtime': '660' }, { text: '还能使用11分钟', colorClass: 'runtime-warning' }],
    ['discharging 600 s', { 'battery.runtime': '600' }, { text: '还能使用10分钟', colorClass: 'runtime-critical' }],
    ['discharging 0 s', { 'battery.runtime': '0' }, { text: '还能使用0分钟', colorClass: 'runtime-critical' }],
    ['discharging 3600 s', { 'battery.runtime': '3600' }, { text: '还能使用1时0分', colorClass: 'runtime-good' }],
    ['discharging 5400 s', { 'battery.runtime': '5400' }, { text: '还能使用1时30分', colorClass: 'runtime-good' }],
    ['discharging 1500 s', { 'battery.runtime': '1500' }, { text: '还能使用25分钟', colorClass: 'runtime-good' }],
    ['fractional runtime text', { 'battery.runtime': '1260.9' }, { text: '还能使用21分钟', colorClass: 'runtime-good' }],
    ['current 201 mA', { 'battery.current.ma': '201' }, { text: '还能使用21分钟', colorClass: 'runtime-good' }],
    ['current -201 mA', { 'battery.current.ma': '-201' }, { text: '还能使用21分钟', colorClass: 'runtime-good' }],
    ['current 200 mA', { 'battery.current.ma': '200' }, null],
    ['current -200 mA', { 'battery.current.ma': '-200' }, null],
    ['current missing counts as 0', { 'battery.current.ma': undefined }, null],
    ['current not a number counts as 0', { 'battery.current.ma': 'n/a' }, null],
    [
      'charging at 80, 2 h 5 min',
      { 'ups.charging': 'true', 'ups.discharging': 'false', 'battery.runtime': '7500', 'battery.current.ma': '900' },
      { text: '2时5分后充满', colorClass: 'runtime-charging' },
    ],
    [
      'charging at 99, 45 min',
      { 'ups.charging': 'true', 'ups.discharging': 'false', 'battery.charge': '99', 'battery.runtime': '2700' },
      { text: '45分钟后充满', colorClass: 'runtime-charging' },
    ],
    [
      'charging at 100',
      { 'ups.charging': 'true', 'ups.discharging': 'false', 'battery.charge': '100', 'battery.current.ma': '900' },
      null,
    ],
    [
      'charging at 100 and discharging',
      { 'ups.charging': 'true', 'ups.discharging': 'true', 'battery.charge': '100' },
      { text: '还能使用21分钟', colorClass: 'runtime-good' },
    ],
    [
      'charging below 100 wins over discharging',
      { 'ups.charging': 'true', 'ups.discharging': 'true', 'battery.charge': '60' },
      { text: '21分钟后充满', colorClass: 'runtime-charging' },
    ],
    ['neither charging nor discharging', { 'ups.discharging': 'false' }, null],
    ['runtime missing', { 'battery.runtime': undefined }, null],
    ['runtime empty', { 'battery.runtime': '' }, null],
  ])('%s', (_name, changes, expected) => {
    const variables = { ...base }
    for (const [k, v] of Object.entries(changes)) {
      if (v === undefined) delete variables[k]
      else variables[k] = v
    }
    expect(getRuntimeEstimate(online(variables))).toEqual(expected)
  })

  it('an offline record has no estimate', () => {
    expect(getRuntimeEstimate({ is_online: false, variables: base })).toBeNull()
  })
})

describe('getBatteryChemistry', () => {
  it.each([
    ['string wins over everything', { device_chemistry_string: 'NiMH' }, { 'battery.chemistry': 'PbAc', 'battery.voltage': '13.0' }, 'NiMH'],
    ['empty string falls through to the variable', { device_chemistry_string: '' }, { 'battery.chemistry': 'PbAc' }, 'PbAc'],
    ['null string falls through to the voltage', { device_chemistry_string: null }, { 'battery.voltage': '13.0' }, 'LiFePO4'],
    ['variable wins over the voltage', {}, { 'battery.chemistry': 'PbAc', 'battery.voltage': '13.0' }, 'PbAc'],
    ['12.300 V', {}, { 'battery.voltage': '12.300' }, 'LiFePO4'],
    ['12 V', {}, { 'battery.voltage': '12' }, 'LiFePO4'],
    ['14.4 V', {}, { 'battery.voltage': '14.4' }, 'LiFePO4'],
    ['12.8 V', {}, { 'battery.voltage': '12.8' }, 'LiFePO4'],
    ['13.0 V', {}, { 'battery.voltage': '13.0' }, 'LiFePO4'],
    ['11.9 V', {}, { 'battery.voltage': '11.9' }, 'Li-ion'],
    ['10.8 V', {}, { 'battery.voltage': '10.8' }, 'Li-ion'],
    ['10.600 V', {}, { 'battery.voltage': '10.600' }, 'Lead Acid'],
    ['10.5 V', {}, { 'battery.voltage': '10.5' }, 'Lead Acid'],
    ['10.4 V', {}, { 'battery.voltage': '10.4' }, null],
    ['9.9 V', {}, { 'battery.voltage': '9.9' }, null],
    ['14.5 V', {}, { 'battery.voltage': '14.5' }, null],
    ['empty voltage', {}, { 'battery.voltage': '' }, null],
    ['nothing known', {}, {}, null],
  ])('%s', (_name, record, variables, expected) => {
    expect(getBatteryChemistry(online(variables, record))).toBe(expected)
  })

  it('a record without a variables map has only its string', () => {
    expect(getBatteryChemistry({ is_online: true, variables: null })).toBeNull()
    expect(getBatteryChemistry({ device_chemistry_string: 'LiFePO4', variables: null })).toBe('LiFePO4')
  })
})

describe('mains state', () => {
  it.each([
    ['offline', { is_online: false, variables: { 'ups.ac_present': 'true' } }, '⚡ 未知', 'ac-unknown'],
    ['no variables map', { is_online: true, variables: null }, '⚡ 未知', 'ac-unknown'],
    ['mains present', online({ 'ups.ac_present': 'true' }), '🔌 AC已接入', 'ac-connected'],
    ['mains gone', online({ 'ups.ac_present': 'false' }), '🔋 电池供电', 'ac-disconnected'],
    ['key missing', online({}), '🔋 电池供电', 'ac-disconnected'],
    ['not exactly true', online({ 'ups.ac_present': 'True' }), '🔋 电池供电', 'ac-disconnected'],
  ])('%s', (_name, record, text, cls) => {
    expect(getAcStatusText(record)).toBe(text)
    expect(getAcStatusClass(record)).toBe(cls)
  })
})

describe('getDeviceTemperature', () => {
  it.each([
    ['battery first', online({ 'battery.temperature': '31.5', 'ups.temperature': '40' }), 31.5],
    ['ups next', online({ 'battery.temperature': '', 'ups.temperature': '40.2' }), 40.2],
    ['ambient last', online({ 'ambient.temperature': '22' }), 22],
    ['zero is a temperature', online({ 'battery.temperature': '0' }), 0],
    ['none present', online({}), null],
    ['offline', { is_online: false, variables: { 'battery.temperature': '30' } }, null],
    ['no variables map', { is_online: true, variables: null }, null],
  ])('%s', (_name, record, expected) => {
    expect(getDeviceTemperature(record)).toBe(expected)
  })
})

describe('getActionLabel', () => {
  it.each([
    ['sleep', '睡眠'],
    ['shutdown', '关机'],
    ['none', '无动作'],
    ['hibernate', 'hibernate'],
    ['', ''],
    ['toString', 'toString'],
  ])('%j gives %j', (action, label) => {
    expect(getActionLabel(action)).toBe(label)
  })
})

describe('getDeviceDisplayName', () => {
  it('returns the name and logs its debug line with the record', () => {
    const device = { name: 'UPS A', product_string: 'NuvraBloc Z4K7', path: 'p' }
    expect(getDeviceDisplayName(device)).toBe('UPS A')
    expect(consoleLines).toEqual([
      {
        level: 'log',
        args: ['🔍 设备显示名称调试:', { 设备名称: 'UPS A', 产品字符串: 'NuvraBloc Z4K7', 设备对象: device }],
      },
    ])
  })
})
