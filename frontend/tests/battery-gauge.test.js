import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import BatteryGauge from '../src/components/BatteryGauge.vue'

const gauge = (props) => mount(BatteryGauge, { props })

describe('BatteryGauge', () => {
  it.each([
    [0, 'low-battery'],
    [20, 'low-battery'],
    [21, 'medium-battery'],
    [50, 'medium-battery'],
    [51, 'high-battery'],
    [100, 'high-battery'],
    [130, 'high-battery'],
  ])('percentage %d gives level class %s and a fill of that height', (percentage, cls) => {
    const level = gauge({ percentage }).get('.battery-level')
    expect(level.classes()).toEqual(['battery-level', cls])
    expect(level.attributes('style')).toBe(`height: ${percentage}%;`)
  })

  it('shows the bare number, without a percent sign', () => {
    expect(gauge({ percentage: 0 }).get('.battery-center-percentage').text()).toBe('0')
    expect(gauge({ percentage: 85 }).get('.battery-center-percentage').text()).toBe('85')
  })

  it.each([
    [40, 'temp-normal'],
    [-5, 'temp-normal'],
    [40.1, 'temp-warning'],
    [50, 'temp-warning'],
    [50.1, 'temp-critical'],
  ])('temperature %d gives %s', (temperature, cls) => {
    const badge = gauge({ percentage: 60, temperature }).get('.battery-temperature')
    expect(badge.classes()).toEqual(['battery-temperature', cls])
    expect(badge.get('.temp-value').text()).toBe(`${temperature}°C`)
  })

  it('shows 0 °C and hides the badge only for null', () => {
    expect(gauge({ percentage: 60, temperature: 0 }).get('.battery-temperature').text()).toBe('0°C')
    expect(gauge({ percentage: 60, temperature: null }).find('.battery-temperature').exists()).toBe(false)
    expect(gauge({ percentage: 60 }).find('.battery-temperature').exists()).toBe(false)
  })

  it('a charging gauge at 15% is red and shows the charging mark', () => {
    const w = gauge({ percentage: 15, isCharging: true })
    expect(w.classes()).toEqual(['battery-gauge', 'is-charging'])
    expect(w.get('.battery-level').classes()).toContain('low-battery')
    expect(w.get('.charging-icon').text()).toBe('⚡')
  })

  it('a gauge that is not charging has no mark and no charging class', () => {
    const w = gauge({ percentage: 15 })
    expect(w.classes()).toEqual(['battery-gauge'])
    expect(w.find('.charging-icon').exists()).toBe(false)
  })

  it('keeps the parts in their drawing order', () => {
    const w = gauge({ percentage: 70, isCharging: true, temperature: 30 })
    expect(w.element.children[0].className).toBe('battery-cap')
    expect(w.element.children[1].className).toBe('battery-body')
    expect([...w.get('.battery-body').element.children].map((e) => e.classList[0])).toEqual([
      'battery-level',
      'charging-icon',
      'battery-center-percentage',
      'battery-temperature',
    ])
  })
})
