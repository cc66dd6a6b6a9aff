// The real page build served from the compiled-in asset table by the
// framework's page scheme: request rules, exact sizes and media types.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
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
      const get = (url, range) => new Promise((resolve, reject) => {
        const x = new XMLHttpRequest()
        x.open('GET', url)
        if (range) x.setRequestHeader('Range', range)
        x.responseType = 'arraybuffer'
        x.onload = () => resolve(x)
        x.onerror = () => reject(new Error(`request for ${url} failed`))
        x.send()
      })
      const hex = async (bytes) => Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', bytes)), (b) => b.toString(16).padStart(2, '0')).join('')
      // A part of a file: the files are unpacked as they are read, so a
      // range means unpacking up to its start.
      const banner = '/assets/nuvra_wechat-C5WEVPo_.png'
      if (keys.includes(banner)) {
        for (const range of ['bytes=100-199', 'bytes=2000000-']) {
          const r = await get(banner, range)
          out[`${banner} ${range}`] = { status: r.status, size: r.response.byteLength, sha256: await hex(r.response) }
        }
      }
      for (const k of [...keys, '/', '/settings/route', '/missing.js']) {
        const r = await get(k)
        const bytes = new Uint8Array(r.response)
        out[k] = { status: r.status, type: r.getResponseHeader('content-type'), size: bytes.length, sha256: await hex(bytes),
          head: Array.from(bytes.slice(0, 2)), text: k.endsWith('.html') || !k.includes('.') || k.endsWith('missing.js') ? new TextDecoder().decode(bytes) : null }
      }
      return out
    }, keys)
    for (const k of keys) {
      assert.equal(got[k].status, 200, k)
      assert.equal(got[k].size, statSync(path.join(dist, k)).size, k)
      assert.equal(got[k].sha256, createHash('sha256').update(readFileSync(path.join(dist, k))).digest('hex'), k)
    }
    for (const k of ['/', '/settings/route', '/missing.js']) assert.equal(got[k].text, shell, k)
    assert.match(got['/index.html'].type, /^text\/html/)
    for (const k of keys.filter((x) => x.endsWith('.js'))) assert.match(got[k].type, /^text\/javascript/, k)
    for (const k of keys.filter((x) => x.endsWith('.css'))) assert.match(got[k].type, /^text\/css/, k)
    const banner = '/assets/nuvra_wechat-C5WEVPo_.png'
    if (got[banner]) {
      assert.deepEqual(got[banner].head, [0x42, 0x4d]) // "BM"
      assert.match(got[banner].type, /^image\/bmp/)
      const file = readFileSync(path.join(dist, banner))
      const sha = (b) => createHash('sha256').update(b).digest('hex')
      assert.deepEqual(got[`${banner} bytes=100-199`], { status: 206, size: 100, sha256: sha(file.subarray(100, 200)) })
      assert.deepEqual(got[`${banner} bytes=2000000-`], { status: 206, size: file.length - 2000000, sha256: sha(file.subarray(2000000)) })
    }
    assert.equal(p.page.url(), 'nuvra://localhost/index.html')
  })
})
