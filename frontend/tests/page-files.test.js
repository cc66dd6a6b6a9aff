import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'

const here = (p) => join(import.meta.dirname, '..', p)

describe('page shell', () => {
  const html = readFileSync(here('index.html'), 'utf8')
  const doc = new DOMParser().parseFromString(html, 'text/html')
  const meta = (name) => doc.querySelector(`meta[name="${name}"]`)?.getAttribute('content')

  it('declares its language, character set, viewport and colours', () => {
    expect(html.startsWith('<!doctype html>')).toBe(true)
    expect(doc.documentElement.getAttribute('lang')).toBe('en')
    expect(doc.querySelector('meta[charset]').getAttribute('charset')).toBe('UTF-8')
    expect(meta('viewport')).toBe('width=device-width, initial-scale=1.0, maximum-scale=1.0, user-scalable=no')
    expect(meta('theme-color')).toBe('#ffffff')
    expect(meta('color-scheme')).toBe('light')
  })

  it('links the logo as its icon and has one empty mount element', () => {
    expect(doc.querySelector('link[rel="icon"]').getAttribute('href')).toBe('/nuvra-logo.svg')
    expect(readFileSync(here('public/nuvra-logo.svg'), 'utf8')).toContain('<svg')
    expect(readFileSync(here('public/nuvra-mark.svg'), 'utf8')).toContain('<svg')
    const app = doc.body.querySelector('#app')
    expect(app.children).toHaveLength(0)
    expect(app.textContent).toBe('')
    expect(doc.body.querySelectorAll('div')).toHaveLength(1)
  })
})

describe('contact banner', () => {
  it('is a 1710 x 624, 32-bit BMP of the full size', () => {
    const bmp = readFileSync(here('src/assets/nuvra_wechat.png'))
    expect(bmp.toString('ascii', 0, 2)).toBe('BM')
    expect(bmp.length).toBe(4268298)
    expect(bmp.readUInt32LE(2)).toBe(bmp.length)
    expect(bmp.readUInt32LE(10)).toBe(138)
    expect(bmp.readUInt32LE(14)).toBe(124)
    expect([bmp.readInt32LE(18), bmp.readInt32LE(22), bmp.readUInt16LE(28)]).toEqual([1710, 624, 32])
  })
})
