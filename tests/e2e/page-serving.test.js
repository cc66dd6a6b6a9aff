// The real page build served from the compiled-in asset table by the
// framework's page scheme: request rules, exact sizes and media types.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { readdirSync, readFileSync, statSync } from 'node:fs'
import path from 'node:path'
import { withProgram } from './harness.js'

const exe = process.env.NUVRA_PAGE_HARNESS_EXE
const dist = process.env.NUVRA_PAGE_DIR

function files(dir, prefix = '') {
  return readdirSync(dir).flatMap((name) => {
    const full = path.join(dir, name)
    return statSync(full).isDirectory() ? files(full, `${prefix}/${name}`) : [`${prefix}/${name}`]
  })
}

test('every page file is served exactly, and unknown paths get the shell', { skip: !exe && 'no page build' }, async () => {
  await withProgram({ exe, name: 'page-serving' }, async (p) => {
    const keys = files(dist)
    const shell = readFileSync(path.join(dist, 'index.html'), 'utf8')
    const got = await p.page.evaluate(async (keys) => {
      const out = {}
      // fetch() is not open to custom schemes in this engine; XHR is.
      const get = (url) => new Promise((resolve, reject) => {
        const x = new XMLHttpRequest()
        x.open('GET', url)
        x.responseType = 'arraybuffer'
        x.onload = () => resolve(x)
        x.onerror = () => reject(new Error(`request for ${url} failed`))
        x.send()
      })
      for (const k of [...keys, '/', '/settings/route', '/missing.js']) {
        const r = await get(k)
        const bytes = new Uint8Array(r.response)
        out[k] = { status: r.status, type: r.getResponseHeader('content-type'), size: bytes.length,
          head: Array.from(bytes.slice(0, 2)), text: k.endsWith('.html') || !k.includes('.') || k.endsWith('missing.js') ? new TextDecoder().decode(bytes) : null }
      }
      return out
    }, keys)
    for (const k of keys) {
      assert.equal(got[k].status, 200, k)
      assert.equal(got[k].size, statSync(path.join(dist, k)).size, k)
    }
    for (const k of ['/', '/settings/route', '/missing.js']) assert.equal(got[k].text, shell, k)
    assert.match(got['/index.html'].type, /^text\/html/)
    for (const k of keys.filter((x) => x.endsWith('.js'))) assert.match(got[k].type, /^text\/javascript/, k)
    for (const k of keys.filter((x) => x.endsWith('.css'))) assert.match(got[k].type, /^text\/css/, k)
    const banner = '/assets/nuvra_wechat-C5WEVPo_.png'
    if (got[banner]) {
      assert.deepEqual(got[banner].head, [0x42, 0x4d]) // "BM"
      assert.match(got[banner].type, /^image\/bmp/)
    }
    assert.equal(p.page.url(), 'nuvra://localhost/index.html')
  })
})
