import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import postcss from 'postcss'
import { parse } from 'vue/compiler-sfc'
import { describe, expect, it } from 'vitest'

// selector (as written) -> { property: value }, for rules outside media queries;
// `@media <params>` -> the same for the rules inside.
function rulesOf(css) {
  const out = { '': {} }
  postcss.parse(css).walkRules((rule) => {
    const media = rule.parent.type === 'atrule' && rule.parent.name === 'media' ? rule.parent.params : ''
    if (rule.parent.type === 'atrule' && rule.parent.name === 'keyframes') return
    out[media] ??= {}
    for (const selector of rule.selectors) {
      const decls = (out[media][selector] ??= {})
      rule.walkDecls((d) => (decls[d.prop] = d.value))
    }
  })
  return out
}

function keyframesOf(css) {
  const out = {}
  postcss.parse(css).walkAtRules('keyframes', (at) => {
    out[at.params] = {}
    at.walkRules((r) => {
      const decls = {}
      r.walkDecls((d) => (decls[d.prop] = d.value))
      for (const s of r.selectors) out[at.params][s] = decls
    })
  })
  return out
}

function componentStyles(file) {
  const { descriptor } = parse(readFileSync(join(import.meta.dirname, '../src/components', file), 'utf8'))
  expect(descriptor.styles.every((s) => s.scoped)).toBe(true)
  return descriptor.styles.map((s) => s.content).join('\n')
}

const monitorCss = componentStyles('UpsMonitor.vue')
const gaugeCss = componentStyles('BatteryGauge.vue')
const pageCss = readFileSync(join(import.meta.dirname, '../src/style.css'), 'utf8')
const monitor = rulesOf(monitorCss)
const gauge = rulesOf(gaugeCss)
const page = rulesOf(pageCss)

describe('state colours', () => {
  it.each([
    ['.chemistry-badge', { 'font-size': '14px', 'font-weight': '600', color: '#28a745', background: '#d4edda' }],
    ['.ac-connected', { background: '#28a745' }],
    ['.ac-disconnected', { background: '#ff8c00' }],
    ['.ac-unknown', { background: '#6c757d' }],
    ['.runtime-good', { background: '#28a745' }],
    ['.runtime-warning', { background: '#ffa500' }],
    ['.runtime-critical', { background: '#dc3545' }],
    ['.runtime-charging', { background: '#007bff' }],
    ['.status-text.online', { color: '#28a745', 'font-weight': 'bold' }],
    ['.status-text.offline', { color: '#dc3545', 'font-weight': 'bold' }],
    ['.device-card.offline', { opacity: '0.7' }],
    ['.save-button:disabled', { background: '#6c757d', opacity: '0.6', cursor: 'not-allowed' }],
    ['.modal-overlay', { 'z-index': '1000', background: 'rgba(0, 0, 0, 0.5)' }],
    ['.countdown-overlay', { 'z-index': '1001', background: 'rgba(0, 0, 0, 0.7)', animation: 'fadeIn 0.3s ease-in-out' }],
    ['.countdown-modal', { width: '400px', 'max-width': '95%', animation: 'slideIn 0.3s ease-out' }],
    ['.cancel-button', { background: '#dc3545', padding: '12px 24px', 'border-radius': '6px' }],
  ])('%s', (selector, decls) => {
    expect(monitor[''][selector]).toMatchObject(decls)
  })

  it.each([
    ['.battery-level.low-battery', { background: 'linear-gradient(#ff7043, #f44336)', animation: 'lowBatteryPulse 2s infinite' }],
    ['.battery-level.medium-battery', { background: 'linear-gradient(#ffb74d, #ff9800)' }],
    ['.battery-level.high-battery', { background: 'linear-gradient(#66bb6a, #4caf50)' }],
    ['.battery-gauge.is-charging .battery-level', { animation: 'chargingGlow 2s infinite' }],
    ['.battery-gauge.is-charging .battery-body', { 'box-shadow': '0 0 20px rgba(76, 175, 80, 0.3)' }],
    ['.temp-normal', { color: '#555' }],
    ['.temp-warning', { color: '#ff9800' }],
    ['.temp-critical', { color: '#f44336' }],
    ['.battery-body', { width: '100px', height: '170px', border: '3px solid #444', overflow: 'hidden' }],
    ['.battery-cap', { width: '40px', height: '12px', top: '13px' }],
    ['.charging-icon', { animation: 'chargingPulse 1.5s infinite', color: '#4caf50' }],
  ])('%s', (selector, decls) => {
    expect(gauge[''][selector]).toMatchObject(decls)
  })
})

describe('animations', () => {
  const frames = { ...keyframesOf(gaugeCss), ...keyframesOf(monitorCss) }
  it.each([
    ['chargingPulse', '50%', { opacity: '0.6', transform: 'translateX(-50%) scale(1.1)' }],
    ['chargingGlow', '50%', { filter: 'brightness(1.2) saturate(1.3)' }],
    ['lowBatteryPulse', '50%', { filter: 'brightness(1.3)' }],
    ['fadeIn', 'from', { opacity: '0' }],
    ['slideIn', 'from', { opacity: '0', transform: 'translateY(-50px) scale(0.9)' }],
    ['slideIn', 'to', { opacity: '1', transform: 'translateY(0) scale(1)' }],
  ])('%s at %s', (name, stop, decls) => {
    expect(frames[name][stop]).toEqual(decls)
  })
})

describe('screen density', () => {
  it.each([
    ['(-webkit-min-device-pixel-ratio: 1.25), (min-resolution: 120dpi)', '14px', '300px', '16px'],
    ['(-webkit-min-device-pixel-ratio: 1.5), (min-resolution: 144dpi)', '13px', '280px', '14px'],
    ['(-webkit-min-device-pixel-ratio: 2), (min-resolution: 192dpi)', '12px', '260px', '12px'],
  ])('%s', (media, rootSize, cardHeight, cardPadding) => {
    expect(page[media][':root']).toEqual({ 'font-size': rootSize })
    expect(monitor[media]['.device-card']).toEqual({ 'min-height': cardHeight, padding: cardPadding })
  })

  it('steps up in order, so the densest screen wins', () => {
    expect(Object.keys(page).filter(Boolean).map((m) => page[m][':root']['font-size'])).toEqual(['14px', '13px', '12px'])
  })
})

describe('page layout', () => {
  it('fills the window without scrolling and lays cards in 400 px columns', () => {
    expect(page['']['html']).toMatchObject({ height: '100vh', margin: '0', overflow: 'hidden' })
    expect(monitor['']['.device-grid']).toMatchObject({
      'grid-template-columns': 'repeat(auto-fit, minmax(400px, 1fr))',
      gap: '10px',
      'overflow-x': 'hidden',
      'overflow-y': 'auto',
    })
    expect(monitor['']['.device-card']).toMatchObject({ 'min-height': '320px', padding: '20px', 'border-radius': '0' })
    expect(monitor['']['.summary-grid']).toMatchObject({ 'grid-template-columns': '1fr 2fr', gap: '20px' })
  })
})
