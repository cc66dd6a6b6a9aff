import { describe, expect, it, vi } from 'vitest'
import { JD_SHOP_URL, TAOBAO_SHOP_URL } from '../src/shops.js'
import * as bridge from './fake-bridge.js'
import { loggedWith, makeDevice, mountMonitor } from './helpers.js'

vi.mock('../src/bridge.js', () => import('./fake-bridge.js'))

async function showing(...devices) {
  bridge.answerCommand('get_ups_devices', () => devices)
  return mountMonitor()
}

const badges = (card) => card.findAll('.device-badges > span').map((b) => [b.text(), b.classes()])

describe('empty state', () => {
  it('shows only the scanning line while the list is empty', async () => {
    const w = await showing()
    expect(w.text()).toBe('正在扫描NuvraBloc UPS设备...')
    expect(w.find('.device-card').exists()).toBe(false)
  })

  it('comes back when a device list empties the view', async () => {
    const w = await showing(makeDevice())
    await bridge.emit('ups-devices-updated', [])
    expect(w.text()).toBe('正在扫描NuvraBloc UPS设备...')
  })
})

describe('card', () => {
  it('shows title, badges, gauge and the six measurements of an online unit', async () => {
    const w = await showing(makeDevice())
    const card = w.get('.device-card')
    expect(card.classes()).toEqual(['device-card', 'online'])
    expect(card.get('.device-name').text()).toBe('NuvraBloc Z4K7 1500')
    expect(badges(card)).toEqual([
      ['LiFePO4', ['chemistry-badge']],
      ['🔋 电池供电', ['ac-power-status', 'ac-disconnected']],
      ['还能使用1时30分', ['runtime-info', 'runtime-good']],
    ])
    expect(card.get('.battery-center-percentage').text()).toBe('85')
    expect(card.get('.battery-gauge').classes()).not.toContain('is-charging')
    expect(card.get('.battery-temperature').text()).toBe('31.5°C')
    expect(card.findAll('.measurement').map((m) => [m.get('.measurement-label').text(), m.get('.measurement-value').text()])).toEqual([
      ['输入电压:', '0.0V'],
      ['输入电流:', '0.00A'],
      ['输出电压:', '220.5V'],
      ['输出电流:', '1.20A'],
      ['输出功率:', '264W'],
      ['负载:', '35%'],
    ])
    const button = card.get('.settings-button')
    expect(button.element.textContent).toBe(' ⚙ ')
    expect(button.attributes('title')).toBe('设置')
  })

  it('shows a measurement only when its variable is present', async () => {
    const w = await showing(makeDevice({}, { 'input.current': '', 'output.power': undefined, 'ups.load': '0' }))
    const labels = w.findAll('.measurement-label').map((l) => l.text())
    expect(labels).toEqual(['输入电压:', '输出电压:', '输出电流:', '负载:'])
    expect(w.findAll('.measurement-value').at(-1).text()).toBe('0%')
  })

  it('an online unit with an empty variables map', async () => {
    const w = await showing({ ...makeDevice({ device_chemistry_string: '' }), variables: {} })
    const card = w.get('.device-card')
    expect(badges(card)).toEqual([
      ['电池类型未知', ['chemistry-badge']],
      ['🔋 电池供电', ['ac-power-status', 'ac-disconnected']],
    ])
    expect(card.find('.battery-gauge').exists()).toBe(false)
    expect(card.get('.measurement-grid').findAll('.measurement')).toHaveLength(0)
  })

  it('an offline card shows only its header', async () => {
    const w = await showing(makeDevice({ is_online: false }))
    const card = w.get('.device-card')
    expect(card.classes()).toEqual(['device-card', 'offline'])
    expect(badges(card)).toEqual([
      ['LiFePO4', ['chemistry-badge']],
      ['⚡ 未知', ['ac-power-status', 'ac-unknown']],
    ])
    expect(card.find('.device-body').exists()).toBe(false)
    expect(card.find('.settings-button').exists()).toBe(true)
  })

  it.each([
    ['charge 0 draws an empty gauge', { 'battery.charge': '0' }, '0', 'low-battery'],
    ['charge 12.5 draws 12', { 'battery.charge': '12.5' }, '12', 'low-battery'],
    ['charge 51', { 'battery.charge': '51' }, '51', 'high-battery'],
  ])('%s', async (_name, variables, number, level) => {
    const w = await showing(makeDevice({}, variables))
    expect(w.get('.battery-center-percentage').text()).toBe(number)
    expect(w.get('.battery-level').classes()).toContain(level)
  })

  it('draws no gauge without a charge reading, and a charging gauge from ups.charging', async () => {
    const w = await showing(
      makeDevice({ path: 'a' }, { 'battery.charge': '' }),
      makeDevice({ path: 'b' }, { 'ups.charging': 'true', 'battery.temperature': undefined }),
    )
    const [a, b] = w.findAll('.device-card')
    expect(a.find('.battery-gauge').exists()).toBe(false)
    expect(b.get('.battery-gauge').classes()).toContain('is-charging')
    expect(b.find('.battery-temperature').exists()).toBe(false)
  })

  it.each([
    ['-200 mA hides the runtime badge', { 'battery.current.ma': '-200' }, null],
    ['-201 mA while discharging shows it', { 'battery.current.ma': '-201', 'battery.runtime': '600' }, ['还能使用10分钟', 'runtime-critical']],
    [
      'charging at 100 hides it',
      { 'ups.charging': 'true', 'ups.discharging': 'false', 'battery.charge': '100', 'battery.current.ma': '800' },
      null,
    ],
    [
      'charging at 60 shows the time to full',
      { 'ups.charging': 'true', 'ups.discharging': 'false', 'battery.charge': '60', 'battery.current.ma': '800', 'battery.runtime': '3000' },
      ['50分钟后充满', 'runtime-charging'],
    ],
  ])('%s', async (_name, variables, expected) => {
    const w = await showing(makeDevice({}, variables))
    const badge = w.find('.runtime-info')
    if (expected === null) expect(badge.exists()).toBe(false)
    else expect([badge.text(), badge.classes()[1]]).toEqual(expected)
  })

  it.each([
    ['12.300', 'LiFePO4'],
    ['10.600', 'Lead Acid'],
    ['13.0', 'LiFePO4'],
    ['9.9', '电池类型未知'],
  ])('with no chemistry string, %s V shows %s', async (volts, text) => {
    const w = await showing(makeDevice({ device_chemistry_string: null }, { 'battery.voltage': volts }))
    expect(w.get('.chemistry-badge').text()).toBe(text)
  })

  it('shows mains present as a green badge', async () => {
    const w = await showing(makeDevice({}, { 'ups.ac_present': 'true' }))
    expect(w.get('.ac-power-status').classes()).toEqual(['ac-power-status', 'ac-connected'])
    expect(w.get('.ac-power-status').text()).toBe('🔌 AC已接入')
  })

  it('keys cards by path and keeps the list order', async () => {
    const w = await showing(makeDevice({ name: 'B', path: 'b' }), makeDevice({ name: 'A', path: 'a' }))
    expect(w.findAll('.device-name').map((n) => n.text())).toEqual(['B', 'A'])
  })

  it('logs the display-name debug line when a card is drawn', async () => {
    const device = makeDevice()
    await showing(device)
    const logged = loggedWith('log', '🔍 设备显示名称调试:')
    expect(logged.length).toBeGreaterThanOrEqual(1)
    expect(logged[0]).toEqual([{ 设备名称: device.name, 产品字符串: device.product_string, 设备对象: device }])
  })
})

describe('settings button', () => {
  it('opens the settings panel, not the detail panel, and logs', async () => {
    const w = await showing(makeDevice({ is_online: false, path: 'a' }), makeDevice({ path: 'b' }))
    await w.findAll('.settings-button')[0].trigger('click')
    expect(w.find('.settings-panel').exists()).toBe(true)
    expect(w.find('.detail-panel').exists()).toBe(false)
    expect(loggedWith('log', '设置按钮被点击')).toEqual([[]])
    expect(loggedWith('log', 'showSettings设置为:')).toEqual([[true]])
  })
})

describe('detail panel', () => {
  const rows = (w) =>
    w.findAll('.detail-row').map((r) => [r.find('.row-label').exists() ? r.get('.row-label').text() : null, r.find('.row-value').exists() ? r.get('.row-value').text().replace(/\s+/g, ' ') : null])

  it('opens on a card click with the rows in order', async () => {
    const w = await showing(makeDevice())
    await w.get('.device-card').trigger('click')
    expect(w.get('.detail-panel .modal-header h3').text()).toBe('NuvraBloc Z4K7 1500 详细信息')
    expect(w.get('.detail-panel .close-button').text()).toBe('×')
    expect(w.get('.section-title').text()).toBe('基本信息')
    expect(rows(w)).toEqual([
      ['设备名称:', 'NuvraBloc Z4K7 1500'],
      ['厂商:', 'Nuvra'],
      ['产品:', 'NuvraBloc Z4K7 1500'],
      ['序列号:', 'A1B2C3D4'],
      ['状态:', '在线'],
      ['电池化学类型:', 'LiFePO4'],
      ['软件版本:', '0.2.6'],
      ['官方店铺:', '淘宝 京东'],
      [null, null],
    ])
    expect(w.get('.status-text').classes()).toEqual(['row-value', 'status-text', 'online'])
    const links = w.findAll('.shop-links a')
    expect(links.map((a) => [a.text(), a.attributes('href'), a.attributes('target')])).toEqual([
      ['淘宝', TAOBAO_SHOP_URL, '_blank'],
      ['京东', JD_SHOP_URL, '_blank'],
    ])
    const banner = w.get('.contact-banner')
    expect(banner.attributes('alt')).toBe('官方公众号')
    expect(banner.attributes('src')).toMatch(/nuvra_wechat\.png$/)
  })

  it.each([
    ['missing', undefined],
    ['null', null],
    ['empty', ''],
  ])('uses the fallbacks when the fields are %s', async (_name, value) => {
    const w = await showing(
      makeDevice({ manufacturer: value, product_string: value, serial_number: value, device_chemistry_string: value, is_online: false }),
    )
    await w.get('.device-card').trigger('click')
    expect(rows(w).slice(0, 6)).toEqual([
      ['设备名称:', 'NuvraBloc Z4K7 1500'],
      ['厂商:', 'NuvraBloc'],
      ['产品:', 'NuvraBloc UPS'],
      ['序列号:', '无'],
      ['状态:', '离线'],
      ['软件版本:', '0.2.6'],
    ])
    expect(w.get('.status-text').classes()).toEqual(['row-value', 'status-text', 'offline'])
  })

  it('shows the chemistry row only from the chemistry string, never from the voltage', async () => {
    const w = await showing(makeDevice({ device_chemistry_string: '' }, { 'battery.voltage': '13.0' }))
    expect(w.get('.chemistry-badge').text()).toBe('LiFePO4')
    await w.get('.device-card').trigger('click')
    expect(w.text()).not.toContain('电池化学类型:')
  })

  it('shows no variables, path or USB identifiers', async () => {
    const w = await showing(makeDevice())
    await w.get('.device-card').trigger('click')
    const text = w.get('.detail-panel').text()
    for (const hidden of ['/dev/hidraw3', '1240', '53253', '220.5', '输出电压']) expect(text).not.toContain(hidden)
  })

  it.each([
    ['the close button', '.detail-panel .close-button', false],
    ['the backdrop', '.detail-overlay', false],
    ['inside the panel', '.detail-panel .modal-body', true],
    ['a shop link', '.shop-links a', true],
    ['the banner', '.contact-banner', true],
  ])('a click on %s', async (_name, selector, staysOpen) => {
    const w = await showing(makeDevice())
    await w.get('.device-card').trigger('click')
    await w.get(selector).trigger('click')
    expect(w.find('.detail-panel').exists()).toBe(staysOpen)
    expect(w.vm.selectedDevice === null).toBe(!staysOpen)
  })
})
