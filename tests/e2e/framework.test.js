// The framework on Qt, end to end: the harness program under Xvfb, its page
// served from the asset table, calls over the bridge, the access rules, the
// window, events, dialogs, notifications and the single instance.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { start, withProgram } from './harness.js'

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

// Presses Return on the dialog titled `title` until `settled` reports the
// page's promise settled.
async function answerDialog(title, settled) {
  for (let i = 0; i < 60 && !settled(); i++) {
    await sleep(150)
    const r = await app.xdotool('search', '--onlyvisible', '--name', `^${title}$`)
    if (r.code !== 0) continue
    await app.xdotool('key', '--window', r.stdout.trim().split('\n')[0], 'Return')
  }
  return settled()
}

test('message and ask open native dialogs owned by the window', { timeout: 60000 }, () => guarded('dialogs', async () => {
  let done = false
  const asked = app.page.evaluate(() => window.__bridge.ask('重置设置?', { title: '确认', kind: 'warning' }))
    .finally(() => { done = true })
  assert.ok(await answerDialog('确认', () => done), 'the ask dialog appeared and was answered')
  assert.equal(await asked, true)

  done = false
  const shown = app.page.evaluate(() => window.__bridge.message('设置已保存', '提示')).finally(() => { done = true })
  assert.ok(await answerDialog('提示', () => done), 'the message dialog appeared and was closed')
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

test('new-window links to other origins go to the system handler', { timeout: 60000 }, async () => {
  const bin = mkdtempSync(path.join(os.tmpdir(), 'nuvra-opener-'))
  const record = path.join(bin, 'opened')
  writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${record}'\n`, { mode: 0o755 })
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
      const want = [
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

test('notifications go to the daemon under the identifier', async () => {
  await withProgram({ exe, notifications: true, name: 'notify-daemon' }, async (p) => {
    await p.page.waitForFunction(() => window.__bridge !== undefined, null, { timeout: 15000 })
    const got = await calls(p.page, [['notify', { title: '电池电量低', body: '剩余 20%' }]])
    assert.deepEqual(got, [['ok', null]])
    await sleep(300)
    const log = p.notifyLog()
    assert.match(log, /string "com\.nuvra\.ups\.monitor"/)
    assert.match(log, /string "电池电量低"/)
    assert.match(log, /string "剩余 20%"/)
    // From a thread of the program's own, as the service shows them.
    await calls(p.page, [['notify_from_thread', { title: '倒计时', body: '30秒后关机' }]])
    await p.waitForLine('notified from thread', 10000)
    await sleep(300)
    assert.match(p.notifyLog(), /string "30秒后关机"/)
  })
})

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
