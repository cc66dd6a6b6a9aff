// The framework on Qt, end to end: the harness program under Xvfb, its page
// served from the asset table, calls over the bridge, the access rules, the
// window, events, dialogs, notifications and the single instance.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync, spawn } from 'node:child_process'
import { chmodSync, chownSync, existsSync, lstatSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { start, withProgram } from './harness.js'
import { IDENTIFIER, dataDirs, defaultIconImage, until as poll, windowTitled } from './road-kit.js'

const exe = process.env.NUVRA_HARNESS_EXE
if (!exe || !existsSync(exe)) throw new Error('NUVRA_HARNESS_EXE must name the built nuvra_framework_harness')

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

// One program for the tests that only talk to it.
let app
before(async () => {
  app = await start({ exe, name: 'framework' })
  await app.waitForLine('harness setup done')
  await app.page.waitForFunction(() => window.__bridge !== undefined, null, { timeout: 15000 })
})
after(async () => {
  if (app) await app.stop()
})

// Runs the calls in the page; each entry ends as ['ok', value] or ['err', reason].
async function calls(page, list) {
  return page.evaluate(async (list) => {
    const out = []
    for (const [cmd, args] of list) {
      try {
        out.push(['ok', await window.__bridge.invoke(cmd, args)])
      } catch (e) {
        out.push(['err', e])
      }
    }
    return out
  }, list)
}

async function guarded(name, body) {
  try {
    await body()
  } catch (err) {
    const dir = process.env.NUVRA_E2E_ARTIFACTS ?? '/tmp'
    const shot = await app.screenshot(path.join(dir, `${name}-${Date.now()}.png`))
    if (shot) err.message += `\nscreenshot: ${shot}`
    throw err
  }
}

test('the page comes from the asset table over the page scheme', () => guarded('page', async () => {
  assert.equal(app.page.url(), 'nuvra://localhost/index.html')
  // The module script (crossorigin) and the bridge module it imports ran.
  assert.equal(await app.page.textContent('#state'), 'ready')
  assert.equal(await app.page.title(), 'framework fixture')
}))

test('commands resolve, fail and are refused with their exact texts', () => guarded('commands', async () => {
  const cases = [
    [['ping', {}], ['ok', 'pong']],
    [['echo', { a: [1, 'x'], b: null }], ['ok', { a: [1, 'x'], b: null }]],
    [['fail', {}], ['err', 'harness failure']],
    [['threshold', { batteryThreshold: 50 }], ['ok', 50]],
    [['threshold', { batteryThreshold: 256 }],
      ['err', 'invalid args `batteryThreshold` for command `threshold`: invalid value: integer `256`, expected u8']],
    [['threshold', {}],
      ['err', 'invalid args `batteryThreshold` for command `threshold`: command threshold missing required key batteryThreshold']],
    [['no_such_command', {}], ['err', 'Command no_such_command not found']],
    [['Ping', {}], ['err', 'Command Ping not found']],
    [['plugin:window|set_title', { title: 'changed' }], ['err', 'Command plugin:window|set_title not allowed by ACL']],
    [['plugin:window|close', {}], ['err', 'Command plugin:window|close not allowed by ACL']],
    [['plugin:notification|notify', { title: 't' }], ['err', 'Command plugin:notification|notify not allowed by ACL']],
    [['plugin:dialog|confirm', { message: 'm' }], ['err', 'Command plugin:dialog|confirm not allowed by ACL']],
    [['plugin:window|title', {}], ['ok', 'NuvraBloc UPS Monitor']],
    [['plugin:window|is_visible', {}], ['ok', true]],
    [['plugin:app|name', {}], ['ok', 'NuvraBloc UPS Monitor']],
    [['plugin:app|version', {}], ['ok', '0.2.6']],
    [['plugin:app|identifier', {}], ['ok', 'com.nuvra.ups.monitor']],
    [['plugin:opener|open_url', { url: 'file:///etc/passwd' }], ['err', 'Not allowed to open url file:///etc/passwd']],
  ]
  const got = await calls(app.page, cases.map((c) => c[0]))
  cases.forEach(([call, want], i) => assert.deepEqual(got[i], want, `${call[0]}`))
  // The refused set_title changed nothing.
  assert.deepEqual(await calls(app.page, [['plugin:window|title', {}]]), [['ok', 'NuvraBloc UPS Monitor']])
}))

test('window "main" is 600 x 400 and cannot be resized or maximised', () => guarded('window', async () => {
  const got = await calls(app.page, [
    ['plugin:window|inner_size', {}],
    ['plugin:window|is_resizable', {}],
    ['plugin:window|is_maximizable', {}],
    ['plugin:window|is_minimizable', {}],
    ['plugin:window|is_closable', {}],
  ])
  assert.deepEqual(got, [['ok', { width: 600, height: 400 }], ['ok', false], ['ok', false], ['ok', true], ['ok', true]])
  assert.deepEqual(await app.page.evaluate(() => [window.innerWidth, window.innerHeight]), [600, 400])

  // The window's size hints pin it: minimum and maximum are both 600 x 400.
  const found = await app.xdotool('search', '--onlyvisible', '--name', '^NuvraBloc UPS Monitor$')
  assert.equal(found.code, 0, found.stderr)
  const id = found.stdout.trim().split('\n')[0]
  const hints = await app.runInSession('xprop', ['-id', id, 'WM_NORMAL_HINTS'])
  assert.match(hints.stdout, /program specified minimum size: 600 by 400/)
  assert.match(hints.stdout, /program specified maximum size: 600 by 400/)
  assert.match((await app.xdotool('getwindowgeometry', id)).stdout, /Geometry: 600x400/)

  // A resize from outside (no window manager here to refuse it) is undone.
  await app.xdotool('windowsize', id, '900', '700')
  let geometry
  for (let i = 0; i < 30; i++) {
    await sleep(100)
    geometry = (await app.xdotool('getwindowgeometry', id)).stdout
    if (/Geometry: 600x400/.test(geometry)) break
  }
  assert.match(geometry, /Geometry: 600x400/)
  await app.page.waitForFunction(() => window.innerWidth === 600 && window.innerHeight === 400, null, { timeout: 3000 })
}))

test('events reach the page listeners until they stop', () => guarded('events', async () => {
  const result = await app.page.evaluate(async () => {
    const seen = []
    const stop = await window.__bridge.listen('harness-event', (e) => seen.push(e))
    const waitFor = async (n) => {
      for (let i = 0; i < 200 && seen.length < n; i++) await new Promise((r) => setTimeout(r, 10))
    }
    await window.__bridge.invoke('emit', { event: 'harness-event', payload: { n: 1, text: '电量' } })
    await waitFor(1)
    await window.__bridge.invoke('emit', { event: 'other-event', payload: 2 })
    await stop()
    await window.__bridge.invoke('emit', { event: 'harness-event', payload: { n: 3 } })
    await new Promise((r) => setTimeout(r, 300))
    let bad
    try { await window.__bridge.listen('bad name', () => {}) } catch (e) { bad = e }
    return { seen: seen.map((e) => [e.event, e.payload]), bad }
  })
  assert.deepEqual(result.seen, [['harness-event', { n: 1, text: '电量' }]])
  assert.equal(result.bad, "only alphanumeric, '-', '/', ':', '_' permitted for event names")
}))

test('the view does not leave its own origin', () => guarded('navigation', async () => {
  await app.page.evaluate(() => { window.location.href = 'https://example.invalid/elsewhere' })
  await sleep(500)
  assert.equal(app.page.url(), 'nuvra://localhost/index.html')
  await app.page.evaluate(() => { window.location.href = 'data:text/html,<p>x</p>' })
  await sleep(300)
  assert.equal(app.page.url(), 'nuvra://localhost/index.html')
  assert.deepEqual(await calls(app.page, [['ping', {}]]), [['ok', 'pong']])
}))

// Presses Return on the dialog titled `title` once it is up, and waits for
// `settled` to report the page's promise settled.
async function answerDialog(title, settled) {
  const box = await poll(() => windowTitled(app, title), `the dialog "${title}"`)
  await app.pressKey(box, 'Return')
  await until(settled, `the page's answer from the dialog "${title}"`)
}

test('message and ask open native dialogs owned by the window', { timeout: 60000 }, () => guarded('dialogs', async () => {
  let done = false
  const asked = app.page.evaluate(() => window.__bridge.ask('重置设置?', { title: '确认', kind: 'warning' }))
    .finally(() => { done = true })
  await answerDialog('确认', () => done)
  assert.equal(await asked, true)

  done = false
  const shown = app.page.evaluate(() => window.__bridge.message('设置已保存', '提示')).finally(() => { done = true })
  await answerDialog('提示', () => done)
  assert.equal(await shown, null)
}))

test('a close request goes to the window hooks, which may cancel it', { timeout: 60000 }, async () => {
  await withProgram({ exe, name: 'close' }, async (p) => {
    await p.waitForLine('harness setup done')
    await p.page.waitForFunction(() => window.__bridge !== undefined, null, { timeout: 15000 })
    assert.ok(await p.closeWindow('NuvraBloc UPS Monitor'))
    await p.waitForLine('close requested: main', 5000)
    const visible = () => p.page.evaluate(() => window.__bridge.invoke('plugin:window|is_visible'))
    for (let i = 0; i < 20 && (await visible()); i++) await sleep(100)
    assert.equal(await visible(), false)
    assert.equal(p.exited(), false)
    // A second start brings the same window back.
    const second = await p.runInSession(exe, [], { QTWEBENGINE_REMOTE_DEBUGGING: '' })
    assert.equal(second.code, 0)
    for (let i = 0; i < 20 && !(await visible()); i++) await sleep(100)
    assert.equal(await visible(), true)
  })
})

test('window operations from another thread reach the window', () => guarded('window-thread', async () => {
  await calls(app.page, [['hide_window_from_thread', {}]])
  await app.waitForLine('hidden from thread', 5000)
  assert.deepEqual(await calls(app.page, [['plugin:window|is_visible', {}]]), [['ok', false]])
}))

test('new-window links to other origins and revealed folders go to the system handler, which gets none of our descriptors', { timeout: 60000 }, async () => {
  const bin = mkdtempSync(path.join(os.tmpdir(), 'nuvra-opener-'))
  const record = path.join(bin, 'opened')
  // Each start first lists its descriptors as ls sees them: what it was
  // given plus ls's own directory descriptor, the lowest free one.
  const fds = path.join(bin, 'fds')
  writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\necho $(ls /proc/self/fd) >> '${fds}'\nprintf '%s\\n' "$*" >> '${record}'\n`, { mode: 0o755 })
  try {
    await withProgram({ exe, env: { PATH: `${bin}:${process.env.PATH}` }, name: 'opener' }, async (p) => {
      await p.page.waitForFunction(() => window.__bridge !== undefined, null, { timeout: 15000 })
      const prevented = await p.page.evaluate(() => {
        const click = (id, init = {}) => {
          const ev = new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...init })
          document.getElementById(id).dispatchEvent(ev)
          return ev.defaultPrevented
        }
        return {
          external: click('external'),
          mail: click('mail'),
          plainCtrl: click('plain', { ctrlKey: true }),
          plain: click('plain'),
          altHeld: click('external', { altKey: true }),
          middle: click('external', { button: 1 }),
          same: click('same'),
        }
      })
      // The script takes exactly the new-window links to other origins.
      assert.deepEqual(prevented, { external: true, mail: true, plainCtrl: true, plain: false, altHeld: false, middle: false, same: false })
      // A click that does not bubble never reaches the script; its link's
      // own new-window request goes to the framework, which opens it too.
      assert.equal(await p.page.evaluate(() => {
        const ev = new MouseEvent('click', { bubbles: true, cancelable: true, button: 0 })
        document.getElementById('stopped').dispatchEvent(ev)
        return ev.defaultPrevented
      }), false)
      // Revealing an item opens its folder the same way.
      assert.deepEqual(await calls(p.page, [['plugin:opener|reveal_item_in_dir', { path: path.join(bin, 'xdg-open') }]]), [['ok', null]])
      const want = [
        `file://${bin}`,                    // the revealed item's folder
        'https://example.invalid/plain',    // Ctrl-click, by the script
        'https://example.invalid/shop',     // by the script
        'https://example.invalid/shop',     // Alt held: new-window request
        'https://example.invalid/shop',     // middle button: new-window request
        'https://example.invalid/stopped',  // new-window request
        'mailto:service@example.invalid',   // by the script
      ]
      let opened = []
      for (let i = 0; i < 50 && opened.length < want.length; i++) {
        await sleep(100)
        opened = existsSync(record) ? readFileSync(record, 'utf8').split('\n').filter(Boolean) : []
      }
      await sleep(300)
      opened = readFileSync(record, 'utf8').split('\n').filter(Boolean)
      // The plain click navigated nowhere and opened nothing; the same-origin
      // new-window link opened nothing either.
      assert.deepEqual(opened.sort(), want)
      assert.equal(p.page.url(), 'nuvra://localhost/index.html')
      // Standard input, output and error only: none of the program's own.
      assert.deepEqual(readFileSync(fds, 'utf8').split('\n').filter(Boolean), want.map(() => '0 1 2 3'))
    })
  } finally {
    rmSync(bin, { recursive: true, force: true })
  }
})

test('a notification with no session bus fails with a text', async () => {
  await withProgram({ exe, noBus: true, name: 'notify-no-bus' }, async (p) => {
    await p.page.waitForFunction(() => window.__bridge !== undefined, null, { timeout: 15000 })
    const [[kind, reason]] = await calls(p.page, [['notify', { title: 't', body: 'b' }]])
    assert.equal(kind, 'err')
    assert.match(reason, /^no D-Bus session bus: /)
  })
})

// Shown from the page's call and from a thread of the program's own, as the
// service shows them: the product's name, its desktop entry, and its icon
// by theme name where installed, else as pixels.
const NOTICES = [
  { name: 'with the theme icon installed in a data folder: named, no pixels', themeIcon: true, icon: IDENTIFIER, image: {} },
  { name: 'with no theme icon: the default window icon as image-data', themeIcon: false, icon: '', image: { 'image-data': defaultIconImage() } },
]
for (const c of NOTICES) {
  test(`notifications name the product and its desktop entry, ${c.name}`, async () => {
    const dir = mkdtempSync(path.join(os.tmpdir(), 'nuvra-notify-'))
    try {
      await withProgram({ exe, notifications: true, env: dataDirs(dir, c.themeIcon), name: 'notify-daemon' }, async (p) => {
        await p.page.waitForFunction(() => window.__bridge !== undefined, null, { timeout: 15000 })
        assert.deepEqual(await calls(p.page, [['notify', { title: '电池电量低', body: '剩余 20%' }]]), [['ok', null]])
        await calls(p.page, [['notify_from_thread', { title: '倒计时', body: '30秒后关机' }]])
        await p.waitForLine('notified from thread', 10000)
        const shown = await poll(() => { const n = p.notifyCalls(); return n.length === 2 ? n : null }, 'both Notify calls', 5000)
        const notice = (summary, body) => ({
          appName: 'NuvraBloc UPS Monitor', replacesId: 0, icon: c.icon, summary, body, actions: [],
          hints: { 'desktop-entry': IDENTIFIER, ...c.image }, timeout: -1,
        })
        assert.deepEqual(shown, [notice('电池电量低', '剩余 20%'), notice('倒计时', '30秒后关机')])
      })
    } finally {
      rmSync(dir, { recursive: true, force: true })
    }
  })
}

test('a second start hands over to the first and ends with 0', async () => {
  await withProgram({ exe, name: 'single-instance' }, async (p) => {
    await p.waitForLine('harness setup done')
    const began = Date.now()
    const second = await p.runInSession(exe, ['--from-test', 'x y'], { QTWEBENGINE_REMOTE_DEBUGGING: '' })
    assert.equal(second.code, 0, second.stderr)
    assert.ok(Date.now() - began < 10000)
    assert.doesNotMatch(second.stdout, /harness setup done/)
    const line = await p.waitForLine((l) => l.startsWith('second start:'), 5000)
    assert.equal(line, `second start: ${exe} --from-test x y in ${process.cwd()}`)
  })
})

test('a stale instance socket does not block the start', async () => {
  const runtimeDir = execFileSync('mktemp', ['-d']).toString().trim()
  // A socket file nobody listens on, as a killed run leaves it.
  execFileSync('python3', ['-c',
    `import socket; s = socket.socket(socket.AF_UNIX); s.bind(${JSON.stringify(path.join(runtimeDir, 'com.nuvra.ups.monitor.instance'))})`])
  try {
    await withProgram({ exe, runtimeDir, name: 'stale-socket' }, async (p) => {
      await p.waitForLine('harness setup done')
      await p.page.waitForFunction(() => window.__bridge !== undefined, null, { timeout: 15000 })
      assert.equal(await p.page.evaluate(() => window.__bridge.invoke('ping')), 'pong')
    })
  } finally {
    execFileSync('rm', ['-rf', runtimeDir])
  }
})

// Single instance and other users. The other user (uid 12345) keeps the
// right to pass root's closed folders, so it can reach the socket at all:
// the checks at the two ends of the socket are what must stop it.
const SOCKET_NAME = 'com.nuvra.ups.monitor.instance'
const OTHER_UID = 12345

function asOtherUser(script, args) {
  const child = spawn('setpriv', [`--reuid=${OTHER_UID}`, `--regid=${OTHER_UID}`, '--clear-groups',
    '--inh-caps=+dac_override', '--ambient-caps=+dac_override', 'python3', '-c', script, ...args],
  { stdio: ['ignore', 'pipe', 'pipe'] })
  const lines = []
  const waiters = new Set()
  let stderr = ''
  let rest = ''
  child.stdout.setEncoding('utf8')
  child.stdout.on('data', (chunk) => {
    rest += chunk
    let nl
    while ((nl = rest.indexOf('\n')) >= 0) {
      lines.push(rest.slice(0, nl))
      rest = rest.slice(nl + 1)
      for (const w of [...waiters]) w()
    }
  })
  child.stderr.on('data', (d) => { stderr += d })
  const exit = new Promise((resolve) => child.on('exit', (code) => { for (const w of [...waiters]) w(); resolve(code) }))
  let ended = false
  exit.then(() => { ended = true })
  return {
    exit,
    kill: () => child.kill('SIGKILL'),
    // The first line that matches, waiting for it.
    line: (match, timeoutMs = 15000) => new Promise((resolve, reject) => {
      const check = () => {
        const found = lines.find(match)
        if (found !== undefined) return done(() => resolve(found))
        if (ended) return done(() => reject(new Error(`the other user's program ended; stdout:\n${lines.join('\n')}\nstderr:\n${stderr}`)))
      }
      const timer = setTimeout(() => done(() => reject(new Error(`no such line within ${timeoutMs} ms; stdout:\n${lines.join('\n')}\nstderr:\n${stderr}`))), timeoutMs)
      const done = (fn) => { clearTimeout(timer); waiters.delete(check); fn() }
      waiters.add(check)
      check()
    }),
  }
}

// A server that takes whatever a client sends and tells how many bytes it got.
const FOREIGN_SERVER = `
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.bind(sys.argv[1])
s.listen(4)
print('listening', flush=True)
while True:
    c, _ = s.accept()
    got = b''
    while True:
        chunk = c.recv(4096)
        if not chunk:
            break
        got += chunk
    print('connection', len(got), flush=True)
    c.close()
`

// A client that asks the running instance to act, then waits until the
// connection ends.
const FOREIGN_CLIENT = `
import json, socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
try:
    s.sendall(json.dumps({'args': ['--from-other-user'], 'cwd': '/'}).encode() + b'\\n')
    s.recv(1)
except OSError:
    pass
print('ended', flush=True)
`

// Polls a condition of the program's state until it holds.
async function until(cond, what, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs
  while (!cond()) {
    if (Date.now() > deadline) throw new Error(`not within ${timeoutMs} ms: ${what}`)
    await sleep(50)
  }
}

// Where the socket lives: the runtime folder, or without one the user's own
// folder in the temporary folder.
const socketPlaces = [
  {
    name: 'runtime folder',
    make(dir) {
      const runtimeDir = path.join(dir, 'runtime')
      mkdirSync(runtimeDir, { mode: 0o700 })
      return { options: { runtimeDir }, socket: path.join(runtimeDir, SOCKET_NAME) }
    },
  },
  {
    name: 'no runtime folder',
    make(dir, { withFallback }) {
      const tmpDir = path.join(dir, 'tmp')
      mkdirSync(tmpDir, { mode: 0o700 })
      const own = path.join(tmpDir, `nuvra-${process.getuid()}`)
      // The program makes it itself; a test that must be there first makes it as the program would.
      if (withFallback) mkdirSync(own, { mode: 0o700 })
      return { options: { runtimeDir: null, tmpDir }, socket: path.join(own, SOCKET_NAME) }
    },
  },
]

async function inScratch(body) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'nuvra-single-'))
  try {
    return await body(dir)
  } finally {
    rmSync(dir, { recursive: true, force: true })
  }
}

for (const place of socketPlaces) {
  test(`a server of another user gets nothing; the start becomes the first instance (${place.name})`, { timeout: 60000 }, () => inScratch(async (dir) => {
    const { options, socket } = place.make(dir, { withFallback: true })
    const foreign = asOtherUser(FOREIGN_SERVER, [socket])
    try {
      await foreign.line((l) => l === 'listening')
      assert.equal(lstatSync(socket).uid, OTHER_UID)
      await withProgram({ exe, ...options, name: 'single-foreign-server' }, async (p) => {
        // It connected, saw whose server it was and left without a word.
        assert.equal(await foreign.line((l) => l.startsWith('connection ')), 'connection 0')
        await p.waitForLine('harness setup done')
        // Now it is the first instance: a start of this user hands over to it.
        const second = await p.runInSession(exe, ['--own'], { QTWEBENGINE_REMOTE_DEBUGGING: '' })
        assert.equal(second.code, 0, second.stderr)
        assert.equal(await p.waitForLine((l) => l.startsWith('second start:'), 5000), `second start: ${exe} --own in ${process.cwd()}`)
        assert.equal(lstatSync(socket).uid, process.getuid())
      })
    } finally {
      foreign.kill()
    }
  }))

  test(`the first instance ignores a client of another user (${place.name})`, { timeout: 60000 }, () => inScratch(async (dir) => {
    const { options, socket } = place.make(dir, { withFallback: false })
    await withProgram({ exe, ...options, name: 'single-foreign-client' }, async (p) => {
      await p.waitForLine('harness setup done')
      await p.page.waitForFunction(() => window.__bridge !== undefined, null, { timeout: 15000 })
      await calls(p.page, [['hide_window_from_thread', {}]])
      await p.waitForLine('hidden from thread', 5000)
      assert.deepEqual(await calls(p.page, [['plugin:window|is_visible', {}]]), [['ok', false]])

      const foreign = asOtherUser(FOREIGN_CLIENT, [socket])
      await foreign.line((l) => l === 'ended')
      assert.equal(await foreign.exit, 0)
      // The window stays hidden, and the first hand-over the instance acts on
      // is the next start of this user.
      assert.deepEqual(await calls(p.page, [['plugin:window|is_visible', {}]]), [['ok', false]])
      const second = await p.runInSession(exe, ['--own'], { QTWEBENGINE_REMOTE_DEBUGGING: '' })
      assert.equal(second.code, 0, second.stderr)
      assert.equal(await p.waitForLine((l) => l.startsWith('second start:'), 5000), `second start: ${exe} --own in ${process.cwd()}`)
      assert.ok(!p.stdoutLines.some((l) => l.includes('--from-other-user')), p.stdoutLines.join('\n'))
      assert.deepEqual(await calls(p.page, [['plugin:window|is_visible', {}]]), [['ok', true]])
    })
  }))
}

const plantedFallbacks = [
  { name: 'owned by another user', uid: OTHER_UID, mode: 0o700, reason: `is owned by uid ${OTHER_UID}, not ${process.getuid()}` },
  { name: 'open to others', uid: process.getuid(), mode: 0o777, reason: 'has mode 0777, open to others' },
]
for (const planted of plantedFallbacks) {
  test(`a planted folder ${planted.name} is left alone; the start runs without a single-instance socket`, { timeout: 60000 }, () => inScratch(async (dir) => {
    const tmpDir = path.join(dir, 'tmp')
    mkdirSync(tmpDir, { mode: 0o700 })
    const own = path.join(tmpDir, `nuvra-${process.getuid()}`)
    mkdirSync(own)
    chmodSync(own, planted.mode)
    chownSync(own, planted.uid, planted.uid)
    await withProgram({ exe, runtimeDir: null, tmpDir, name: 'single-planted' }, async (p) => {
      await p.waitForLine('harness setup done')
      await p.page.waitForFunction(() => window.__bridge !== undefined, null, { timeout: 15000 })
      assert.equal(await p.page.evaluate(() => window.__bridge.invoke('ping')), 'pong')
      const said = () => p.stderrLines.filter((l) => l.startsWith('single instance'))
      await until(() => said().length > 0, 'a line on standard error about the single instance')
      assert.deepEqual(said(), [`single instance off: ${own} ${planted.reason}`])
      const st = lstatSync(own)
      assert.ok(st.isDirectory())
      assert.equal(st.mode & 0o7777, planted.mode)
      assert.equal(st.uid, planted.uid)
      assert.deepEqual(readdirSync(own), [])
    })
  }))
}

test('a failing setup hook ends the process with 101', async () => {
  const p = await start({ exe, env: { NUVRA_HARNESS_FAIL_SETUP: '1' }, connect: false })
  try {
    assert.equal(await p.exitCode, 101)
    assert.ok(
      p.stderrLines.some((l) => l.includes('Failed to setup app: error encountered during setup hook: harness setup refused')),
      p.stderrLines.join('\n'),
    )
  } finally {
    await p.stop()
  }
})

test('an exception in a command handler ends the process with 101', async () => {
  const p = await start({ exe, name: 'crash' })
  try {
    await p.page.waitForFunction(() => window.__bridge !== undefined, null, { timeout: 15000 })
    p.page.evaluate(() => window.__bridge.invoke('crash')).catch(() => {})
    assert.equal(await p.exitCode, 101)
    assert.ok(p.stderrLines.some((l) => l.includes('harness handler crashed')))
  } finally {
    await p.stop()
  }
})

test('the tray menu opens on a left and a right press; items reach the handler', { timeout: 90000 }, async () => {
  await withProgram({ exe, tray: true, name: 'tray' }, async (p) => {
    await p.waitForLine('harness setup done')
    // The icon docks in the tray host at the top right corner.
    let icon
    for (let i = 0; i < 50 && !icon; i++) {
      await sleep(100)
      const tree = (await p.runInSession('xwininfo', ['-root', '-tree'])).stdout
      const m = tree.match(/"NuvraBloc UPS Monitor": \("nuvra_framework_harness" "NuvraBloc UPS Monitor"\)\s+(\d+)x(\d+)\+\d+\+\d+\s+\+(\d+)\+(\d+)/g)
      const docked = (m ?? []).map((l) => l.match(/(\d+)x(\d+)\+\d+\+\d+\s+\+(\d+)\+(\d+)/)).find((g) => g[1] !== '600')
      if (docked) icon = { x: Number(docked[3]) + Number(docked[1]) / 2, y: Number(docked[4]) + Number(docked[2]) / 2 }
    }
    assert.ok(icon, 'the tray icon docked')
    const visible = async () => (await p.xdotool('search', '--onlyvisible', '--classname', 'nuvra_framework_harness')).stdout.trim().split('\n').filter(Boolean).length
    const windows = await visible()

    await p.xdotool('mousemove', String(icon.x), String(icon.y), 'click', '1')
    await p.waitForLine('tray icon event: click left down', 5000)
    for (let i = 0; i < 20 && (await visible()) === windows; i++) await sleep(100)
    assert.equal(await visible(), windows + 1, 'the menu opened on the left press')
    await p.xdotool('key', 'Escape')
    for (let i = 0; i < 20 && (await visible()) !== windows; i++) await sleep(100)

    await p.xdotool('mousemove', String(icon.x), String(icon.y), 'click', '3')
    await p.waitForLine('tray icon event: click right down', 5000)
    for (let i = 0; i < 20 && (await visible()) === windows; i++) await sleep(100)
    assert.equal(await visible(), windows + 1, 'the menu opened on the right press')
    await p.xdotool('key', 'Down', 'Down', 'Return')  // the second item
    await p.waitForLine('tray menu: hide', 5000)
    const shown = () => p.page.evaluate(() => window.__bridge.invoke('plugin:window|is_visible'))
    for (let i = 0; i < 20 && (await shown()); i++) await sleep(100)
    assert.equal(await shown(), false)
  })
})
