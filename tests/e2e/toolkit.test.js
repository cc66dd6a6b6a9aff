// Where the toolkit could show through the page: the glyphs the page is
// drawn with, zooming, the web view's context menu and the native dialogs'
// buttons. nuvra-sim under Xvfb, driven with real X input (xdotool) where
// the web engine treats real input differently from DevTools input.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, readFileSync } from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { withProgram } from './harness.js'
import { differingPixels, ink, pngPixels } from './pictures.js'
import { TITLE, domClick, road, trayPick, unit, until, waitFor, windowTitled } from './road-kit.js'
import { onBattery } from './road-report.js'

const here = path.dirname(fileURLToPath(import.meta.url))
const repo = path.resolve(here, '../..')
const exe = process.env.NUVRA_SIM_EXE ?? path.join(repo, 'build/src/app/nuvra-sim')
if (!existsSync(exe)) throw new Error(`NUVRA_SIM_EXE must name the built nuvra-sim (looked for ${exe})`)
const artifacts = process.env.NUVRA_E2E_ARTIFACTS ?? path.join(repo, 'build/tests/e2e/artifacts')

const ON_BATTERY = onBattery(85)
// The example world's unit, on battery.
function exampleOnBattery(charge = 85) {
  const world = JSON.parse(readFileSync(path.join(repo, 'packaging/example-world.json'), 'utf8'))
  world.hid_devices = world.hid_devices.map((d) => ({ ...d, feature_reports: { 2: onBattery(charge) } }))
  return world
}

const cardReady = (page) => waitFor(page, () => document.querySelectorAll('.device-card .measurement').length === 6)

// Two frames after the input that came before: what that input changed has
// been laid out and drawn.
const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))

const viewport = (page) =>
  page.evaluate(() => ({ width: innerWidth, height: innerHeight, ratio: devicePixelRatio, pinch: visualViewport.scale }))
const UNZOOMED = { width: 600, height: 400, ratio: 1, pinch: 1 }

test('the card\'s Chinese texts and emoji are drawn with real glyphs, not the missing-glyph box', async () => {
  const r = road('nuvra-glyphs-')
  try {
    r.setWorld(exampleOnBattery())
    await withProgram({ exe, worldFile: r.world, configHome: r.configHome, name: 'glyphs' }, async (app) => {
      const { page } = app
      await cardReady(page)
      // Every grapheme of the card's text beyond ASCII, drawn on a canvas in
      // the font its element is set in, next to a code point no font has.
      const glyphs = await page.evaluate(() => {
        const canvas = document.createElement('canvas')
        canvas.width = canvas.height = 64
        const ctx = canvas.getContext('2d', { willReadFrequently: true })
        const draw = (text, font) => {
          ctx.clearRect(0, 0, 64, 64)
          ctx.font = font
          ctx.textBaseline = 'middle'
          ctx.fillStyle = '#000'
          ctx.fillText(text, 4, 32)
          return ctx.getImageData(0, 0, 64, 64).data
        }
        const segmenter = new Intl.Segmenter('zh', { granularity: 'grapheme' })
        const out = new Map()
        const walk = document.createTreeWalker(document.querySelector('.device-card'), NodeFilter.SHOW_TEXT)
        for (let node; (node = walk.nextNode());) {
          const s = getComputedStyle(node.parentElement)
          const font = `${s.fontStyle} ${s.fontWeight} 40px ${s.fontFamily}`
          for (const { segment } of segmenter.segment(node.textContent)) {
            if (/^[\x00-\x7f]+$/.test(segment) || out.has(segment)) continue
            const pixels = draw(segment, font)
            const box = draw('\u{10FFFD}', font)
            let ink = false
            let colour = false
            for (let i = 0; i < pixels.length; i += 4) {
              if (pixels[i + 3] === 0) continue
              ink = true
              if (pixels[i] !== pixels[i + 1] || pixels[i + 1] !== pixels[i + 2]) colour = true
            }
            out.set(segment, { font, ink, colour, asBox: pixels.every((v, i) => v === box[i]) })
          }
        }
        return Object.fromEntries(out)
      })
      for (const t of ['电', '池', '供', '🔋', '输', '压']) assert.ok(glyphs[t], `"${t}" is on the card`)
      const boxes = Object.entries(glyphs).filter(([, g]) => g.asBox || !g.ink).map(([t, g]) => `${t} (${g.font})`)
      assert.deepEqual(boxes, [], 'drawn as the missing-glyph box or not at all')
      assert.equal(glyphs['🔋'].colour, true, 'the emoji is drawn in colour')

      const card = await page.evaluate(() => {
        const r = document.querySelector('.device-card').getBoundingClientRect()
        return { x: r.x, y: r.y, width: r.width, height: r.height }
      })
      await page.screenshot({ path: path.join(artifacts, 'card-glyphs.png'), clip: card, timeout: 5000 })
    })
  } finally {
    r.cleanup()
  }
})

// The program speaks Chinese whatever the desktop's locale. Bold Chinese
// texts of the settings and detail panels and of the countdown: the faces
// that draw them, and their Chinese drawn at their own weight against the
// same at 400.
const CJK_FACE = /^Noto Sans CJK (SC|TC|JP|KR|HK)$/
const HAN = /\p{Script=Han}+/u
for (const locale of ['en_US.UTF-8', 'C.UTF-8', 'zh_CN.UTF-8']) {
  test(`under ${locale} the panels' bold Chinese is drawn with Simplified Chinese faces, and bold`, async () => {
    const r = road('nuvra-han-')
    try {
      r.setWorld(exampleOnBattery())
      r.writeSettings({ battery_threshold: 30, power_action: 'sleep', enable_notifications: true, auto_start_enabled: false })
      const env = { ...r.env, LANG: locale, LC_ALL: locale, LANGUAGE: null }
      await withProgram({ exe, worldFile: r.world, configHome: r.configHome, env, name: `han-${locale}` }, async (app) => {
        const { page } = app
        await cardReady(page)
        const cdp = await page.context().newCDPSession(page)
        await cdp.send('DOM.enable')
        await cdp.send('CSS.enable')

        // The faces of every element `selector` matches, and the ink of the
        // first run of Chinese characters of each at its weight and at 400.
        const look = async (selector) => {
          // The panels and the overlay fade and slide in.
          await page.evaluate(() => Promise.all(document.getAnimations()
            .filter((a) => a.effect.getComputedTiming().iterations !== Infinity).map((a) => a.finished)))
          const { root } = await cdp.send('DOM.getDocument', { depth: -1 })
          const { nodeIds } = await cdp.send('DOM.querySelectorAll', { nodeId: root.nodeId, selector })
          assert.ok(nodeIds.length > 0, `nothing matches ${selector}`)
          const found = []
          for (const [i, nodeId] of nodeIds.entries()) {
            const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId })
            const drawn = async (weight) => {
              const box = await page.evaluate(({ s, i, weight, han }) => {
                const el = document.querySelectorAll(s)[i]
                el.style.fontWeight = weight ?? ''
                const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT)
                for (let node; (node = walk.nextNode());) {
                  const m = new RegExp(han, 'u').exec(node.textContent)
                  if (!m) continue
                  const range = document.createRange()
                  range.setStart(node, m.index)
                  range.setEnd(node, m.index + m[0].length)
                  const b = range.getBoundingClientRect()
                  return { text: m[0], weight: getComputedStyle(el).fontWeight, x: b.x, y: b.y, width: b.width, height: b.height }
                }
                return null
              }, { s: selector, i, weight, han: HAN.source })
              assert.ok(box, `no Chinese in ${selector}`)
              await frames(page)
              const clip = { x: Math.floor(box.x), y: Math.floor(box.y), width: Math.ceil(box.width) + 1, height: Math.ceil(box.height) + 1 }
              const picture = pngPixels(await page.screenshot({ clip, timeout: 5000 }))
              return { ...box, ink: ink(picture) }
            }
            const own = await drawn(null)
            const regular = await drawn('400')
            await drawn(null)
            found.push({ fonts, own, regular })
          }
          return found
        }

        const check = (what, found) => {
          for (const { fonts, own, regular } of found) {
            const label = `${what} "${own.text}" under ${locale}`
            const cjk = fonts.filter((f) => CJK_FACE.test(f.familyName))
            assert.deepEqual(cjk.map((f) => f.familyName), ['Noto Sans CJK SC'], `the CJK faces of ${label}: ${JSON.stringify(fonts)}`)
            assert.ok(cjk[0].glyphCount >= [...own.text].length, `${label}: ${JSON.stringify(fonts)}`)
            assert.ok(Number(own.weight) >= 600, `${label} is set at ${own.weight}`)
            assert.ok(own.ink > 1.2 * regular.ink, `${label} at ${own.weight} carries ${Math.round(own.ink)} of ink, at 400 ${Math.round(regular.ink)}`)
          }
        }

        const panels = [
          { name: 'settings', open: '.settings-button', close: '.settings-panel .close-button', texts: [
            ['the settings label', '.settings-panel .row-label'], ['the settings title', '.settings-panel .modal-header h3']] },
          { name: 'detail', open: '.device-card', close: '.detail-panel .close-button', texts: [
            ['the detail title', '.detail-panel .modal-header h3'], ['the detail section title', '.detail-panel .section-title']] },
        ]
        for (const panel of panels) {
          await domClick(page, panel.open)
          await waitFor(page, (s) => document.querySelector(s) !== null, panel.texts[0][1])
          for (const [what, selector] of panel.texts) check(what, await look(selector))
          await page.screenshot({ path: path.join(artifacts, `han-${panel.name}-${locale}.png`), timeout: 5000 })
          await domClick(page, panel.close)
        }

        r.setWorld(exampleOnBattery(25))
        await waitFor(page, () => document.querySelector('.countdown-overlay .countdown-title') !== null)
        check('the countdown title', await look('.countdown-title'))
        await domClick(page, '.cancel-button')
        await app.waitForLine('🚫 用户取消了倒计时操作')
        assert.equal(r.systemctlCalls(), '')
      })
    } finally {
      r.cleanup()
    }
  })
}

test('Ctrl+wheel, the zoom keys and pinching leave the page at 600 x 400 and ratio 1', { timeout: 120000 }, async () => {
  const r = road('nuvra-zoom-')
  try {
    r.setWorld({ usb_device_count: 1, hid_devices: [unit('/dev/hidraw3', ON_BATTERY)] })
    await withProgram({ exe, worldFile: r.world, configHome: r.configHome, name: 'zoom' }, async (app) => {
      const { page } = app
      await cardReady(page)
      await page.evaluate(() => {
        window.__input = []
        const note = (kind) => (e) => window.__input.push(`${kind}${e.ctrlKey ? ' ctrl' : ''}${e.key ? ` ${e.key}` : ''}`)
        addEventListener('keydown', note('key'), true)
        addEventListener('wheel', note('wheel'), { capture: true, passive: true })
        addEventListener('touchend', note('touchend'), true)
      })
      const seen = (what) => until(() => page.evaluate((w) => window.__input.includes(w), what), `the page to see "${what}"`)
      const win = await windowTitled(app, TITLE)
      assert.ok(win, 'the window is on the display')
      await app.xdotool('windowfocus', '--sync', win)
      await app.xdotool('mousemove', '--window', win, '300', '200')

      const wheel = (button) => async () => {
        await app.xdotool('keydown', 'ctrl')
        await app.xdotool('click', '--repeat', '3', '--delay', '50', button)
        await app.xdotool('keyup', 'ctrl')
        // A plain wheel step after them: once the page has it, the steps
        // before it have been through the engine.
        await page.evaluate(() => { window.__input = [] })
        await app.xdotool('click', '5')
        await seen('wheel')
      }
      const key = (combo, pageKey) => async () => {
        await page.evaluate(() => { window.__input = [] })
        await app.xdotool('key', combo, 'x')
        await seen(`key ctrl ${pageKey}`)
        await seen('key x')
      }
      const cases = [
        ['Ctrl+wheel up', wheel('4')],
        ['Ctrl+wheel down', wheel('5')],
        ['Ctrl+plus', key('ctrl+plus', '+')],
        ['Ctrl+=', key('ctrl+equal', '=')],
        ['Ctrl+minus', key('ctrl+minus', '-')],
        ['Ctrl+0', key('ctrl+0', '0')],
        ['Ctrl+keypad plus', key('ctrl+KP_Add', '+')],
        ['Ctrl+keypad minus', key('ctrl+KP_Subtract', '-')],
      ]
      for (const [name, input] of cases) {
        await input()
        await frames(page)
        assert.deepEqual(await viewport(page), UNZOOMED, name)
      }

      // No touch screen under Xvfb: two fingers spread over the card through
      // the DevTools protocol, which the engine takes as a pinch.
      const cdp = await page.context().newCDPSession(page)
      const fingers = (d) => [{ x: 300 - d, y: 200, id: 1 }, { x: 300 + d, y: 200, id: 2 }]
      await page.evaluate(() => { window.__input = [] })
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: fingers(20) })
      for (let d = 25; d <= 150; d += 5) await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: fingers(d) })
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] })
      await seen('touchend')
      await frames(page)
      assert.deepEqual(await viewport(page), UNZOOMED, 'pinch')
    })
  } finally {
    r.cleanup()
  }
})

test('a right click opens no menu: the page keeps the keyboard and no popup appears', async () => {
  const r = road('nuvra-menu-')
  try {
    r.setWorld({ usb_device_count: 1, hid_devices: [unit('/dev/hidraw3', ON_BATTERY)] })
    await withProgram({ exe, worldFile: r.world, configHome: r.configHome, name: 'context-menu' }, async (app) => {
      const { page } = app
      await cardReady(page)
      const visibleWindows = async () => (await app.xdotool('search', '--onlyvisible', '--name', '.*')).stdout.trim().split('\n')
      const before = await visibleWindows()
      await page.evaluate(() => {
        window.__input = []
        addEventListener('contextmenu', () => window.__input.push('contextmenu'), true)
        addEventListener('keydown', (e) => window.__input.push(`key ${e.key}`), true)
      })
      const seen = (what) => until(() => page.evaluate((w) => window.__input.includes(w), what), `the page to see "${what}"`)
      const win = await windowTitled(app, TITLE)
      await app.xdotool('windowfocus', '--sync', win)
      await app.xdotool('mousemove', '--window', win, '300', '200', 'click', '3')
      await seen('contextmenu')
      // An open menu would take this key.
      await app.xdotool('key', 'x')
      await seen('key x')
      assert.deepEqual(await visibleWindows(), before)
    })
  } finally {
    r.cleanup()
  }
})

// The program with its settings panel open, and what the dialogs tests ask
// of it: `buttons(title)` (the buttons the box with that title named on
// stdout), `answer(title, key)` (the key pressed on that box, which must
// close it), `saveRefused()` (a threshold the command refuses, saved).
// `options` go to the program's start (`tray`).
async function withSettingsPanel(name, body, options = {}) {
  const r = road(`nuvra-${name}-`)
  try {
    r.setWorld({ usb_device_count: 1, hid_devices: [unit('/dev/hidraw3', ON_BATTERY)] })
    const env = { ...r.env, NUVRA_E2E_DIALOGS: '1' }
    await withProgram({ exe, worldFile: r.world, configHome: r.configHome, env, name, ...options }, async (app) => {
      const { page } = app
      await cardReady(page)
      await domClick(page, '.settings-button')
      await waitFor(page, () => document.querySelector('.settings-panel') !== null)
      const buttons = async (title) => {
        const line = await app.waitForLine((l) => l.startsWith(`dialog "${title}": `))
        return line.slice(`dialog "${title}": `.length).split(' | ').sort()
      }
      const answer = async (title, key) => {
        const dialog = await until(() => windowTitled(app, title), `the dialog "${title}"`)
        await app.pressKey(dialog, key)
        await until(async () => !(await windowTitled(app, title)), `the dialog "${title}" to close`)
      }
      const saveRefused = async () => {
        await page.evaluate(() => {
          const field = document.querySelector('#batteryThreshold')
          field.value = '45.5'
          field.dispatchEvent(new Event('input', { bubbles: true }))
        })
        await domClick(page, '.save-button')
      }
      await body(app, r, { buttons, answer, saveRefused })
    })
  } finally {
    r.cleanup()
  }
}

test('the settings panel\'s dialogs answer with "是"/"否" and "确定"', { timeout: 120000 }, async () => {
  await withSettingsPanel('dialogs', async (app, r, { buttons, answer, saveRefused }) => {
    const { page } = app
    // Reset asks first; "否" (Escape) keeps everything.
    await domClick(page, '.reset-button')
    assert.deepEqual(await buttons('确认重置'), ['否', '是'].sort())
    await until(() => windowTitled(app, '确认重置'), 'the ask dialog on the display')
    await app.screenCapture(path.join(artifacts, 'settings-dialog.png'), await windowTitled(app, TITLE))
    await answer('确认重置', 'Escape')
    assert.equal(existsSync(r.settingsFile()), false)
    assert.equal(await page.evaluate(() => document.querySelector('.settings-panel') !== null), true)

    // A threshold the command refuses: the failure is shown with one "确定".
    await saveRefused()
    assert.deepEqual(await buttons('保存失败'), ['确定'])
    await answer('保存失败', 'Return')
    assert.equal(await page.evaluate(() => document.querySelector('.settings-panel') !== null), true)
  })
})

// Held down, a key repeats to whichever window has the focus: the Escape
// that answered the reset question, still down when the save fails, must
// not answer the failure box the user has not seen yet.
test('a key still held from the box before answers no box: the next one waits for its own answer', { timeout: 120000 }, async () => {
  await withSettingsPanel('held-key', async (app, r, { buttons, saveRefused }) => {
    const { page } = app
    const closed = []
    page.on('console', (m) => { if (m.text() === '❌ 设置保存失败') closed.push(Date.now()) })
    await domClick(page, '.reset-button')
    await buttons('确认重置')
    await until(() => windowTitled(app, '确认重置'), 'the ask dialog on the display')
    // Real key input (XTEST) to the box that has the focus, so the server repeats it.
    await app.xdotool('keydown', 'Escape')
    let released = false
    try {
      await until(async () => !(await windowTitled(app, '确认重置')), 'the ask dialog to close')
      assert.equal(existsSync(r.settingsFile()), false)
      await saveRefused()
      assert.deepEqual(await buttons('保存失败'), ['确定'])
      const box = await until(() => windowTitled(app, '保存失败'), 'the failure dialog on the display')
      // The server repeats a held key 25 times a second after 660 ms.
      await new Promise((resolve) => setTimeout(resolve, 1500))
      assert.equal(await windowTitled(app, '保存失败'), box, 'the failure dialog is still up while Escape is held')
      await app.xdotool('keyup', 'Escape')
      released = true
      assert.deepEqual(closed, [], 'the page was told the box was answered')
      // The user's own key answers it, and only then does the page go on.
      const pressed = Date.now()
      await app.pressKey(box, 'Return')
      await until(async () => !(await windowTitled(app, '保存失败')), 'the failure dialog to close')
      await until(() => closed.length > 0, 'the page to see the answer')
      assert.ok(closed[0] >= pressed, `answered ${pressed - closed[0]} ms before its key`)
    } finally {
      if (!released) await app.xdotool('keyup', 'Escape')
    }
  })
})

// What a person sees is the window as the display draws it, which a page
// screenshot does not show. It holds the page's frame once the page has
// settled: the two agree pixel for pixel.
async function drawnAsPage(app, window, when) {
  let differing
  const file = path.join(artifacts, `window-${when.replace(/\W+/g, '-')}.png`)
  try {
    await until(async () => {
      await frames(app.page)
      const page = pngPixels(await app.page.screenshot({ timeout: 5000 }))
      differing = differingPixels(page, await app.displayPixels(window))
      return differing === 0
    }, `the window to show the page ${when}`, 10000)
  } catch (err) {
    await app.screenCapture(file, window)
    err.message += `: ${differing} pixels differ (the window as shown: ${file})`
    throw err
  }
}

test('after a box is answered the window on the display follows the page: the panel closes, readings change, also once the tray has hidden and shown it', { timeout: 180000 }, async () => {
  await withSettingsPanel('drawn-after-box', async (app, r, { answer }) => {
    const { page } = app
    const win = await windowTitled(app, TITLE)
    await drawnAsPage(app, win, 'with the panel open')
    const reading = (charge) => {
      r.setWorld({ usb_device_count: 1, hid_devices: [unit('/dev/hidraw3', onBattery(charge))] })
      return waitFor(page, (c) => document.querySelector('.battery-center-percentage')?.textContent.trim() === String(c), charge)
    }

    await domClick(page, '.reset-button')
    await answer('确认重置', 'Escape')
    await domClick(page, '.settings-panel .close-button')
    await waitFor(page, () => document.querySelector('.settings-panel') === null)
    await drawnAsPage(app, win, 'with the panel closed after the box')
    await reading(62)
    await drawnAsPage(app, win, 'with new readings after the box')

    await trayPick(app, 2)  // 隐藏窗口
    await until(async () => !(await windowTitled(app, TITLE)), 'the tray\'s hide')
    await trayPick(app, 1)  // 显示窗口
    const shown = await until(() => windowTitled(app, TITLE), 'the tray\'s show')
    await drawnAsPage(app, shown, 'shown again from the tray')
    await reading(47)
    await drawnAsPage(app, shown, 'with new readings, shown again from the tray')
  }, { tray: true })
})

// The display's windows from the top of its stack down, its root, and the
// window with the keyboard (X ids).
async function stackedFromTop(app) {
  const tree = (await app.runInSession('xwininfo', ['-root', '-children'])).stdout
  return [...tree.matchAll(/^\s+(0x[0-9a-f]+) /gm)].map((m) => String(Number(m[1])))
}
const rootWindow = async (app) => String(Number((await app.runInSession('xwininfo', ['-root'])).stdout.match(/Window id: (0x[0-9a-f]+)/)[1]))
const keyboardOn = async (app) => (await app.xdotool('getwindowfocus')).stdout.trim()

test('a box keeps the keyboard: shown from the tray its window stays beneath it, and the next box gets it once the top one is answered', { timeout: 180000 }, async () => {
  await withSettingsPanel('boxes-keep-keys', async (app) => {
    const { page } = app
    const win = await windowTitled(app, TITLE)
    const root = await rootWindow(app)
    const answers = []
    const open = async (kind, title) => {
      page.evaluate(({ kind, title }) => window.__NUVRA_IPC__[kind](title, { title }), { kind, title })
        .then((a) => answers.push([title, a]), () => {})
      const box = await until(() => windowTitled(app, title), `the box "${title}"`)
      await until(async () => (await keyboardOn(app)) === box, `the keyboard on the new box "${title}"`)
      return box
    }
    const first = await open('ask', '第一个问题')
    const second = await open('message', '第二个消息')
    // Above the window in the order they opened, the top one with the keyboard.
    const boxesOnTop = async (when) => {
      let seen
      try {
        await until(async () => {
          const stack = await stackedFromTop(app)
          const at = (id) => stack.indexOf(id)
          const keyboard = await keyboardOn(app)
          seen = `stacked ${stack}, the keyboard on ${keyboard}`
          return at(second) >= 0 && at(second) < at(first) && at(first) < at(win) && keyboard === second
        }, `${when}: the boxes ${second} then ${first} above the window ${win}, the keyboard on the top one`)
      } catch (err) {
        err.message += ` (last seen: ${seen})`
        throw err
      }
    }
    await boxesOnTop('both up')
    // The window above the boxes and the keyboard on the root: only the
    // tray's show can set them right again.
    const disarrange = async () => {
      await app.xdotool('windowraise', win)
      await app.xdotool('windowfocus', '--sync', root)
    }

    await disarrange()
    await trayPick(app, 1)  // 显示窗口, while the window is up
    await boxesOnTop('after the tray showed the window')
    await trayPick(app, 2)  // 隐藏窗口
    await until(async () => !(await windowTitled(app, TITLE)), 'the tray\'s hide')
    await disarrange()
    await trayPick(app, 1)  // 显示窗口
    await boxesOnTop('after the tray hid and showed the window')

    // Keys as typed, to whatever has the keyboard.
    await app.xdotool('key', 'Return')
    await until(async () => !(await windowTitled(app, '第二个消息')), 'the top box to close on Return')
    await until(async () => (await keyboardOn(app)) === first, 'the keyboard on the box still up')
    await app.xdotool('key', 'Escape')
    await until(async () => !(await windowTitled(app, '第一个问题')), 'the next box to close on Escape')
    await until(() => answers.length === 2, 'both answers on the page')
    assert.deepEqual(answers, [['第二个消息', null], ['第一个问题', false]])
  }, { tray: true })
})
