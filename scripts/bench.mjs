// Resource benchmark of nuvra-sim with one unit at the 2 s read cycle:
// start-up times, CPU and wake-ups of the program, thread by thread, and of
// its web engine over an idle minute, memory of the process tree against two
// bare web engine windows measured over the same minute (the floors: one
// showing digits, one also drawing the page's characters), and how fast a
// mains loss reaches the page. Not a test: it prints figures and says
// which targets they meet.
//
//   node scripts/bench.mjs [--exe path] [--floor path] [--seconds 60] [--trials 5] [--attached] [--json file]
//
// Start-up and mains loss are measured on one nuvra-sim through DevTools;
// the idle minute on a second one that DevTools never attached to (as the
// program runs for a user), beside the floors. --attached keeps DevTools on
// all of them during the idle minute instead.
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, renameSync, rmSync, writeFileSync, chmodSync, existsSync } from 'node:fs'
import { execFile } from 'node:child_process'
import { createRequire } from 'node:module'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath, pathToFileURL } from 'node:url'
import { start } from '../tests/e2e/harness.js'

const here = path.dirname(fileURLToPath(import.meta.url))
const repo = path.resolve(here, '..')
const e2eRequire = createRequire(path.join(repo, 'tests/e2e/package.json'))
const playwright = await import(pathToFileURL(e2eRequire.resolve('playwright-core')).href)
const chromium = playwright.chromium ?? playwright.default.chromium

// ---- options ----
const argv = process.argv.slice(2)
const opt = (name, dflt) => {
  const i = argv.indexOf(`--${name}`)
  return i >= 0 ? argv[i + 1] : dflt
}
const exe = path.resolve(opt('exe', process.env.NUVRA_SIM_EXE ?? path.join(repo, 'build-bench/src/app/nuvra-sim')))
const floorExe = path.resolve(opt('floor', process.env.NUVRA_FLOOR_EXE ?? path.join(repo, 'build-bench/tests/bench/bench_webengine_floor')))
const IDLE_SECONDS = Number(opt('seconds', 60))
const TRIALS = Number(opt('trials', 5))
const ATTACHED = argv.includes('--attached')
const JSON_OUT = opt('json', null)
if (!existsSync(exe)) throw new Error(`no nuvra-sim at ${exe}`)
if (!existsSync(floorExe)) throw new Error(`no floor program at ${floorExe}`)

const TITLE = 'NuvraBloc UPS Monitor'
const READ_INTERVAL_MS = 2000
const ON_BATTERY_TEXT = '🔋 电池供电'
const ON_MAINS_TEXT = '🔌 AC已接入'
const TICK = 100 // USER_HZ of /proc stat times
const SETTLE_MS = 10000 // after a page is up or DevTools has left, before memory is measured
// Our own threads (the idle countdown thread does not exist), and the simulator's.
const OUR_THREADS = ['ups-read', 'usb-hotplug', 'usb-poll', 'ups-countdown', 'ups-initial-scan']
const WATCHER_THREAD = 'world-watcher'
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
const now = () => performance.timeOrigin + performance.now()

// ---- the simulated world ----
// The example unit on mains (status 0x0C01: Good, ACPresent, BatteryPresent)
// and the same unit on battery (0x0901: Good, Discharging, BatteryPresent,
// 1.5 A out of the battery, no input). Charge stays 100 % so no countdown.
const ON_MAINS = '02 20 35 00 00 09 64 14 1E 18 15 FD 00 E0 2E DC 05 38 31 D0 07 01 0C'
const ON_BATTERY = '02 20 35 24 FA 09 64 14 1E 18 15 FD 00 E0 2E DC 05 00 00 00 00 01 09'
const world = (report) => ({
  usb_device_count: 1,
  hotplug: true,
  hid_devices: [{ path: '/dev/hidraw3', feature_reports: { 2: report } }],
})

const scratch = mkdtempSync(path.join(os.tmpdir(), 'nuvra-bench-'))
const worldFile = path.join(scratch, 'world.json')
function setWorld(report) {
  writeFileSync(`${worldFile}.tmp`, JSON.stringify(world(report)))
  renameSync(`${worldFile}.tmp`, worldFile)
  return now()
}
// Power actions are real process starts: a stand-in systemctl just in case.
const fakeBin = path.join(scratch, 'bin')
mkdirSync(fakeBin, { recursive: true })
writeFileSync(path.join(fakeBin, 'systemctl'), `#!/bin/sh\necho "$@" >> ${scratch}/systemctl.log\n`)
chmodSync(path.join(fakeBin, 'systemctl'), 0o755)

// ---- /proc ----
const readText = (f) => { try { return readFileSync(f, 'utf8') } catch { return null } }
function procStat(pid, file = `/proc/${pid}/stat`) {
  const s = readText(file)
  if (!s) return null
  const close = s.lastIndexOf(')')
  const comm = s.slice(s.indexOf('(') + 1, close)
  const f = s.slice(close + 2).split(' ') // f[0] is field 3 (state)
  return { pid, comm, ppid: Number(f[1]), utime: Number(f[11]), stime: Number(f[12]), starttime: Number(f[19]) }
}
function allProcs() {
  const out = []
  for (const d of readdirSync('/proc')) if (/^\d+$/.test(d)) { const s = procStat(Number(d)); if (s) out.push(s) }
  return out
}
function descendants(root, procs = allProcs()) {
  const kids = new Map()
  for (const p of procs) { if (!kids.has(p.ppid)) kids.set(p.ppid, []); kids.get(p.ppid).push(p) }
  const out = []
  const walk = (pid) => { for (const k of kids.get(pid) ?? []) { out.push(k); walk(k.pid) } }
  walk(root)
  return out
}
// The web engine rewrites its command line into one string: find --type= in it.
function cmdType(pid) {
  const c = (readText(`/proc/${pid}/cmdline`) ?? '').replaceAll('\0', ' ')
  const t = c.match(/--type=(\S+)/)
  return t ? t[1] : path.basename(c.split(' ')[0] || '?')
}
// Nanoseconds a thread has run (exact, unlike the tick-sampled stat times).
function runNs(pid, tid) {
  const s = readText(`/proc/${pid}/task/${tid}/schedstat`)
  const [ns, , slices] = s ? s.split(' ').map(Number) : [0, 0, 0]
  return { ns, slices }
}
// USS (pages of this process alone) does not move with what else runs on the
// machine; PSS does, as other processes map the same libraries.
function memOf(pid) {
  const s = readText(`/proc/${pid}/smaps_rollup`)
  if (!s) return null
  const kb = (k) => Number((s.match(new RegExp(`^${k}:\\s+(\\d+) kB`, 'm')) ?? [0, 0])[1])
  return { rss: kb('Rss'), pss: kb('Pss'), uss: kb('Private_Clean') + kb('Private_Dirty') }
}
function threads(pid) {
  const out = new Map()
  let tids = []
  try { tids = readdirSync(`/proc/${pid}/task`) } catch { return out }
  for (const t of tids) {
    const s = procStat(Number(t), `/proc/${pid}/task/${t}/stat`)
    // A wake-up ends in a voluntary switch; preemptions by a loaded machine are not counted.
    const wakes = Number(((readText(`/proc/${pid}/task/${t}/status`) ?? '').match(/^voluntary_ctxt_switches:\s+(\d+)/m) ?? [0, 0])[1])
    if (s) out.set(s.pid, { ...s, ...runNs(pid, t), wakes })
  }
  return out
}
// Epoch ms of the moment the machine booted (stat start times count from it).
function bootEpoch() {
  let best = Infinity
  for (let i = 0; i < 5; i++) {
    const up = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0])
    best = Math.min(best, now() - up * 1000)
  }
  return best
}
const cpuSec = (s) => (s ? (s.utime + s.stime) / TICK : 0)

// The program's tree: nuvra-sim and the web engine processes below it.
let simPid = null
let xvfbPid = null
function tree(procs = allProcs()) {
  const engine = descendants(simPid, procs)
  return { sim: procs.find((p) => p.pid === simPid), engine, xvfb: procs.find((p) => p.pid === xvfbPid) }
}
function memoryOf(procs) {
  const sum = { rss: 0, pss: 0, uss: 0 }
  for (const p of procs) {
    const m = p && memOf(p.pid)
    if (m) for (const k of Object.keys(sum)) sum[k] += m[k]
  }
  return sum
}
// The floors: bare web engine windows (tests/bench/webengine_floor.cpp) and
// their engine processes, measured over the same idle minute. The bare one
// shows digits only; the second also draws the characters the page shows,
// in the page's fonts, weights and sizes, so that what drawing Chinese text
// and emoji costs is on both sides.
const floors = [
  { name: 'bare', what: 'bare web engine window 600x400, one text changed every 2 s', args: [], pid: null },
  { name: 'text', what: 'the same window also drawing the page\'s characters', args: null, pid: null },
]
function floorTree(floor, procs = allProcs()) {
  return { root: procs.find((p) => p.pid === floor.pid), engine: descendants(floor.pid, procs) }
}
const memSamples = []
const floorSamples = []
function sampleMemory(phase) {
  const procs = allProcs()
  const t = tree(procs)
  const sample = { t: now(), phase, ...memoryOf([t.sim, ...t.engine]) }
  memSamples.push(sample)
  // Taken at the same moment as ours, so that all see the same sharing.
  if (phase !== 'idle' && phase !== 'details') return
  for (const floor of floors) {
    if (!floor.pid) continue
    const f = floorTree(floor, procs)
    floorSamples.push({ t: now(), phase, floor: floor.name, ...memoryOf([f.root, ...f.engine]), ours: sample })
  }
}

// What a thread that wakes 10 times a second and does nothing is charged on
// this machine: the floor under any periodic wake-up of the program.
function calibrate(seconds) {
  const code = [
    'import time',
    'def st(): return [int(x) for x in open("/proc/thread-self/schedstat").read().split()]',
    'a = st()',
    `for _ in range(${Math.max(10, Math.round(seconds * 10))}): time.sleep(0.1)`,
    'b = st()',
    'print(b[0] - a[0], b[2] - a[2])',
  ].join('\n')
  return new Promise((resolve) => {
    execFile('python3', ['-c', code], (err, out) => {
      if (err) return resolve(null)
      const [ns, runs] = out.trim().split(' ').map(Number)
      const usPerRun = ns / 1000 / runs
      resolve({ usPerRun, pctAt10Hz: (usPerRun * 10 / 1e6) * 100 })
    })
  })
}

// ---- the page side ----
// Records when the first unit card enters the DOM, every AC status text the
// page shows and when each data event reached the page's own handler.
function pageProbe() {
  if (window.__bench) return
  const b = (window.__bench = { installedAt: performance.timeOrigin + performance.now(), origin: performance.timeOrigin,
    card: null, cardFrame: null, ac: [], updates: [] })
  const t = () => performance.timeOrigin + performance.now()
  let lastAc = null
  const check = () => {
    if (!b.card && document.querySelector('.device-card')) {
      b.card = t()
      requestAnimationFrame(() => requestAnimationFrame(() => { b.cardFrame = t() }))
    }
    const ac = document.querySelector('.ac-power-status')
    const text = ac ? ac.textContent.trim() : null
    if (text !== lastAc) { lastAc = text; b.ac.push({ t: t(), text }) }
  }
  new MutationObserver(check).observe(document, { childList: true, subtree: true, characterData: true })
  check()
  const log = console.log
  console.log = function (...a) {
    if (typeof a[0] === 'string' && a[0].startsWith('NuvraBloc UPS设备数据更新')) b.updates.push(t())
    return log.apply(this, a)
  }
}

// Each visible text of the page as a span in its computed font, weight and
// size: the text floor's page.
function pageTextHtml() {
  const esc = (t) => t.replace(/[&<>"]/g, (c) => `&#${c.charCodeAt(0)};`)
  const out = []
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT)
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const text = n.textContent.trim()
    const el = n.parentElement
    if (!text || !el || !el.getClientRects().length) continue
    const st = getComputedStyle(el)
    out.push(`<span style="font-family:${esc(st.fontFamily)};font-weight:${st.fontWeight};font-size:${st.fontSize}">${esc(text)}</span>`)
  }
  return out.join(' ')
}

async function connect(port) {
  const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`, { noDefaults: true })
  return browser
}
function mainPage(browser) {
  const pages = browser.contexts().flatMap((c) => c.pages())
  return pages.find((p) => !p.url().startsWith('devtools:') && !p.url().startsWith('about:')) ?? null
}

// ---- run ----
const fmt = (v, d = 0) => (v == null || Number.isNaN(v) ? 'n/a' : v.toFixed(d))
const result = { startup: {}, cpu: {}, memory: {}, mains: [], notes: [] }
const stderrTimes = []

const loadAtStart = os.loadavg()
setWorld(ON_MAINS)
const tSpawn = now()
let program = await start({
  exe, worldFile, connect: false,
  env: { PATH: `${fakeBin}:${process.env.PATH}` },
})
program.child.stderr.on('data', (chunk) => {
  const t = now()
  for (const line of String(chunk).split('\n')) if (line.includes('applied:')) stderrTimes.push(t)
})

let page = null
try {
  // Start-up: poll the process table, the window and the DevTools endpoint.
  const boot = bootEpoch()
  const deadline = now() + 60000
  let tWindow = null
  let tCdpUp = null
  let tTarget = null
  let browser = null
  let connecting = null
  let xdoBusy = false
  while (now() < deadline && !(tWindow && page)) {
    if (program.exited()) throw new Error(`nuvra-sim ended during start-up:\n${program.stderrLines.join('\n')}`)
    if (!simPid) {
      const d = descendants(program.child.pid)
      const s = d.find((p) => p.comm === 'nuvra-sim')
      if (s) { simPid = s.pid; result.startup.procStart = boot + (s.starttime / TICK) * 1000 }
      const x = d.find((p) => p.comm === 'Xvfb')
      if (x) xvfbPid = x.pid
    }
    if (simPid && !tWindow && !xdoBusy && program.display()) {
      xdoBusy = true
      program.xdotool('search', '--onlyvisible', '--name', `^${TITLE}$`).then((r) => {
        if (r.code === 0 && r.stdout.trim() && !tWindow) tWindow = now()
        xdoBusy = false
      })
    }
    if (!tCdpUp || !tTarget) {
      try {
        const list = await (await fetch(`http://127.0.0.1:${program.port}/json/list`)).json()
        if (!tCdpUp) tCdpUp = now()
        if (!tTarget && list.some((x) => x.type === 'page')) tTarget = now()
      } catch { /* not up yet */ }
    }
    // Attach as early as possible, so the probe is in the page from its first document on.
    if (tCdpUp && !connecting) {
      connecting = connect(program.port).then(async (b) => {
        browser = b
        await b.contexts()[0].addInitScript(pageProbe)
      })
    }
    if (browser && !page) {
      page = mainPage(browser)
    }
    await sleep(10)
  }
  if (!page) {
    await connecting
    for (let i = 0; i < 200 && !(page = mainPage(browser)); i++) await sleep(25)
  }
  if (!page) throw new Error('no page target')
  program.browser = browser
  const tConnected = now()
  // The probe came with the document, or (when the document was older) now.
  await page.waitForFunction(() => document.readyState !== 'loading', null, { timeout: 20000 })
  let probeEarly = await page.evaluate(() => !!window.__bench)
  if (!probeEarly) {
    await page.evaluate(pageProbe)
    result.notes.push('the page document predates the DevTools attach: the probe saw the card late; the engine\'s paint record gives the card time')
  }
  await page.waitForFunction(() => window.__bench.card, null, { timeout: 20000 })
  const probe = await page.evaluate(() => window.__bench)
  // The engine's own paint records go back to the document's start.
  const paints = await page.evaluate(() => new Promise((resolve) => {
    const out = []
    const keep = (e) => ({ type: e.entryType, name: e.name, t: performance.timeOrigin + (e.renderTime || e.startTime),
      inCard: !!(e.element && e.element.closest && e.element.closest('.device-card')), what: e.element ? `${e.element.tagName}.${e.element.className}` : null })
    for (const e of performance.getEntriesByType('paint')) out.push(keep(e))
    new PerformanceObserver((l) => { for (const e of l.getEntries()) out.push(keep(e)) })
      .observe({ type: 'largest-contentful-paint', buffered: true })
    setTimeout(() => resolve(out), 200)
  }))
  result.startup.paints = paints
  const cardPaint = paints.find((p) => p.inCard)
  sampleMemory('start')
  Object.assign(result.startup, {
    spawn: tSpawn, window: tWindow, cdpUp: tCdpUp, target: tTarget, connected: tConnected,
    navigationStart: probe.origin, card: probe.card, cardFrame: probe.cardFrame, probeEarly,
    cardPaint: cardPaint ? cardPaint.t : null, fcp: paints.find((p) => p.name === 'first-contentful-paint')?.t ?? null,
  })

  // Mains loss and back, at random points of the read cycle.
  const waitAc = async (text, since) => {
    const end = now() + 15000
    while (now() < end) {
      const hit = await page.evaluate(([x, s]) => window.__bench.ac.find((e) => e.text === x && e.t >= s), [text, since])
      if (hit) return hit.t
      sampleMemory('mains')
      await sleep(50)
    }
    return null
  }
  // A found unit shows "on battery" until its first reading: start from a reading on mains.
  if (!(await waitAc(ON_MAINS_TEXT, 0))) throw new Error('the page never showed the unit on mains')
  floors[1].args = [await page.evaluate(pageTextHtml)]
  for (let i = 0; i < TRIALS; i++) {
    await sleep(500 + Math.random() * READ_INTERVAL_MS)
    const nApplied = stderrTimes.length
    const tWrite = setWorld(ON_BATTERY)
    const tPage = await waitAc(ON_BATTERY_TEXT, tWrite)
    const tApplied = stderrTimes.length > nApplied ? stderrTimes[nApplied] : null
    const updates = await page.evaluate(() => window.__bench.updates)
    const tEvent = tApplied ? updates.find((u) => u >= tApplied) ?? null : null
    result.mains.push({ tWrite, tApplied, tEvent, tPage })
    await sleep(300 + Math.random() * 500)
    const tBack = setWorld(ON_MAINS)
    await waitAc(ON_MAINS_TEXT, tBack)
  }
  sampleMemory('end')
  await program.stop()

  // The idle minute on a fresh nuvra-sim that DevTools never touched (as a
  // user runs it), beside the floor, started alike and at the same time.
  program = await start({ exe, worldFile, connect: ATTACHED, env: { PATH: `${fakeBin}:${process.env.PATH}` } })
  for (const f of floors) f.proc = await start({ exe: floorExe, args: f.args, connect: ATTACHED })
  // Listing the targets attaches nothing: wait for both pages, then let them settle.
  const pageUp = async (port) => {
    for (const end = now() + 45000; now() < end; await sleep(100)) {
      try { if ((await (await fetch(`http://127.0.0.1:${port}/json/list`)).json()).some((x) => x.type === 'page')) return } catch { /* not yet */ }
    }
    throw new Error(`no page on port ${port}`)
  }
  await Promise.all([program, ...floors.map((f) => f.proc)].map((p) => pageUp(p.port)))
  const rootOf = (p, file) => descendants(p.child.pid).find((q) => q.comm === path.basename(file).slice(0, 15))?.pid ?? null
  simPid = rootOf(program, exe)
  xvfbPid = descendants(program.child.pid).find((q) => q.comm === 'Xvfb')?.pid ?? null
  for (const f of floors) f.pid = rootOf(f.proc, floorExe)
  if (!simPid || floors.some((f) => !f.pid)) throw new Error('nuvra-sim or a floor program is not running')
  await sleep(SETTLE_MS)

  // Idle minute: nothing changes, one read every 2 s.
  const before = tree()
  const floorsBefore = floors.map((f) => floorTree(f))
  const thrBefore = threads(simPid)
  const engineBefore = new Map(before.engine.map((p) => [p.pid, p]))
  const calibration = calibrate(IDLE_SECONDS - 1) // alongside the same minute
  const t0 = now()
  while (now() - t0 < IDLE_SECONDS * 1000) {
    sampleMemory('idle')
    const left = IDLE_SECONDS * 1000 - (now() - t0)
    if (left > 0) await sleep(Math.min(left, 1000 - ((now() - t0) % 1000)))
  }
  const t1 = now()
  const after = tree()
  const floorsAfter = floors.map((f) => floorTree(f))
  const thrAfter = threads(simPid)
  const wall = (t1 - t0) / 1000
  // Processes of a tree that lived through the minute: CPU seconds spent in it.
  const treeCpu = (b, a) => {
    const was = new Map([b.root ?? b.sim, ...b.engine].filter(Boolean).map((p) => [p.pid, p]))
    return [a.root ?? a.sim, ...a.engine].filter(Boolean).reduce((sum, p) => sum + cpuSec(p) - cpuSec(was.get(p.pid)), 0)
  }
  result.ours = { cpu: treeCpu(before, after) }
  result.floors = floors.map((f, i) => ({
    name: f.name, what: f.what,
    cpu: treeCpu(floorsBefore[i], floorsAfter[i]),
    perProcess: [floorsAfter[i].root, ...floorsAfter[i].engine].filter(Boolean)
      .map((p) => ({ pid: p.pid, name: p.pid === f.pid ? 'floor' : cmdType(p.pid), ...memOf(p.pid) })),
  }))
  const engineRows = after.engine.map((p) => {
    const b = engineBefore.get(p.pid)
    return { pid: p.pid, type: cmdType(p.pid), cpu: cpuSec(p) - cpuSec(b), total: cpuSec(p), newcomer: !b }
  })
  const gone = before.engine.filter((p) => !after.engine.some((q) => q.pid === p.pid))
  if (gone.length) result.notes.push(`${gone.length} web engine process(es) ended during the minute; their last minute is not counted`)
  // The world watcher names itself; an older build's is unnamed, and the
  // first thread after main, since nuvra-sim makes it before anything else.
  const pidMax = Number(readText('/proc/sys/kernel/pid_max') ?? 4194304)
  const made = (t) => (t - simPid + pidMax) % pidMax // ids wrap around
  const watcherTid = [...thrAfter.values()].find((t) => t.comm === WATCHER_THREAD)?.pid ??
    [...thrAfter.values()].filter((t) => t.pid !== simPid && t.comm === 'nuvra-sim' && thrBefore.has(t.pid))
      .sort((a, b) => made(a.pid) - made(b.pid))[0]?.pid
  const threadRows = [...thrAfter.values()].map((s) => {
    const b = thrBefore.get(s.pid)
    const name = s.pid === simPid ? 'main' : s.pid === watcherTid && [WATCHER_THREAD, 'nuvra-sim'].includes(s.comm) ? 'world watcher' : s.comm
    return { tid: s.pid, name, cpu: (s.ns - (b?.ns ?? 0)) / 1e9, runs: s.slices - (b?.slices ?? 0),
      wakes: s.wakes - (b?.wakes ?? 0), newcomer: !b }
  }).sort((a, b) => b.wakes - a.wakes || b.cpu - a.cpu)
  result.cpu = {
    wall,
    program: cpuSec(after.sim) - cpuSec(before.sim),
    programTotal: cpuSec(after.sim),
    engine: engineRows.reduce((s, r) => s + r.cpu, 0),
    engineTotal: engineRows.reduce((s, r) => s + r.total, 0),
    xvfb: cpuSec(after.xvfb) - cpuSec(before.xvfb),
    engineRows, threadRows,
  }
  result.cpu.wakeCost = await calibration
  result.memory.perProcess = [after.sim, ...after.engine].map((p) => ({ pid: p.pid, name: p.pid === simPid ? 'nuvra-sim' : cmdType(p.pid), ...memOf(p.pid) }))
  // Each process's own high-water mark: their sum bounds the tree's peak RSS from above.
  result.memory.hwmSum = [after.sim, ...after.engine].reduce((sum, p) =>
    sum + Number(((readText(`/proc/${p.pid}/status`) ?? '').match(/^VmHWM:\s+(\d+)/m) ?? [0, 0])[1]), 0)

  // A user looks at the unit once: the detail panel (with the contact
  // banner) opens and closes. What stays of it, against the same floors;
  // DevTools comes to all and leaves all.
  const trees = [program, ...floors.map((f) => f.proc)]
  for (const p of trees) if (!p.browser) { p.browser = await connect(p.port); p.page = mainPage(p.browser) }
  page = program.page
  for (const f of floors) await f.proc.page.evaluate(() => document.getElementById('t').textContent)
  await page.evaluate(() => document.querySelector('.device-card').click())
  await page.waitForFunction(() => document.querySelector('.contact-banner'), null, { timeout: 10000 })
  await page.evaluate(() => document.querySelector('.contact-banner').decode())
  await page.evaluate(() => document.querySelector('.detail-overlay').click())
  await page.waitForFunction(() => !document.querySelector('.detail-panel'), null, { timeout: 10000 })
  if (!ATTACHED) for (const p of trees) { await p.browser.close(); p.browser = null }
  await sleep(SETTLE_MS)
  for (let i = 0; i < 10; i++) { sampleMemory('details'); await sleep(1000) }
} finally {
  for (const f of floors) await f.proc?.stop()
  await program.stop()
  rmSync(scratch, { recursive: true, force: true })
}

// ---- report ----
const s = result.startup
const ms = (a, b) => (a != null && b != null ? b - a : null)
const pct = (cpu) => (cpu / result.cpu.wall) * 100
const idle = memSamples.filter((m) => m.phase === 'idle')
const steady = idle.slice(Math.floor(idle.length / 2))
const avg = (xs) => xs.reduce((a, b) => a + b, 0) / (xs.length || 1)
const peak = (k) => Math.max(...memSamples.map((m) => m[k]))
const mb = (kb) => fmt(kb / 1024, 1)
const median = (xs) => { const v = xs.filter((x) => x != null).sort((a, b) => a - b); return v.length ? v[Math.floor((v.length - 1) / 2)] : null }
const mx = (xs) => { const v = xs.filter((x) => x != null); return v.length ? Math.max(...v) : null }

const rows = []
const row = (what, value, target = '', verdict = '') => rows.push([what, value, target, verdict])
const pass = (ok) => (ok == null ? '?' : ok ? 'PASS' : 'MISS')

const windowAt = s.window
const progCpuPct = pct(result.cpu.program)
row('start-up', '', '', '')
row('  bench spawn -> program process start', `${fmt(ms(s.spawn, s.procStart))} ms`)
row('  program start -> window mapped', `${fmt(ms(s.procStart, s.window))} ms`)
row('  program start -> DevTools endpoint up', `${fmt(ms(s.procStart, s.cdpUp))} ms`)
row('  program start -> page navigation start', `${fmt(ms(s.procStart, s.navigationStart))} ms`)
row('  program start -> first contentful paint', `${fmt(ms(s.procStart, s.fcp))} ms`)
row('  program start -> first card painted', `${fmt(ms(s.procStart, s.cardPaint))} ms`)
row(`  program start -> first card seen by the probe${s.probeEarly ? '' : ' (late probe)'}`, `${fmt(ms(s.procStart, s.card))} ms`)
// The engine's paint record when it names the card, else the probe's sighting.
const cardAt = s.cardPaint ?? s.card
const w2c = ms(windowAt, cardAt)
const bound = s.cardPaint == null && !s.probeEarly ? '<= ' : ''
row(`  window mapped -> first card (${s.cardPaint != null ? 'paint record' : 'probe'})`, `${bound}${fmt(w2c)} ms`, '<= 1000 ms', pass(w2c != null ? w2c <= 1000 : null))
row('  DevTools page reachable -> first card', `${bound}${fmt(ms(s.target, cardAt))} ms`)
row(`cpu over ${fmt(result.cpu.wall, 1)} s idle`, '', '', '')
row('  nuvra-sim process', `${fmt(result.cpu.program, 2)} s = ${fmt(progCpuPct, 3)} % of a core`, '< 0.2 %', pass(progCpuPct < 0.2))
const watcher = result.cpu.threadRows.find((r) => r.name === 'world watcher')
const ownPct = pct(result.cpu.program - (watcher?.cpu ?? 0))
row('  nuvra-sim without the world watcher (sim only)', `${fmt(ownPct, 3)} % of a core`, '< 0.2 %', pass(ownPct < 0.2))
const perMin = (n) => (n * 60) / result.cpu.wall
const ours = result.cpu.threadRows.filter((r) => OUR_THREADS.includes(r.name))
const oursWakes = perMin(ours.reduce((a, r) => a + r.wakes, 0))
const oursPct = pct(ours.reduce((a, r) => a + r.cpu, 0))
row(`  our threads (${ours.map((r) => r.name).join(', ') || 'none'})`, `${fmt(oursWakes)} wake-ups/min, ${fmt(oursPct, 4)} %`,
  '<= 150 /min, <= 0.03 %', pass(oursWakes <= 150 && oursPct <= 0.03))
const watcherWakes = watcher ? perMin(watcher.wakes) : null
row('  simulator world watcher', `${fmt(watcherWakes)} wake-ups/min, ${fmt(watcher ? pct(watcher.cpu) : null, 4)} %`,
  '<= 30 /min', pass(watcherWakes == null ? null : watcherWakes <= 30))
row('  web engine processes', `${fmt(result.cpu.engine, 2)} s = ${fmt(pct(result.cpu.engine), 3)} %`)
for (const r of result.cpu.engineRows) row(`    QtWebEngineProcess ${r.type} (${r.pid})`, `${fmt(r.cpu, 2)} s`)
row('  Xvfb (display server, not ours)', `${fmt(result.cpu.xvfb, 2)} s = ${fmt(pct(result.cpu.xvfb), 3)} %`)
row('  since start: nuvra-sim / web engine', `${fmt(result.cpu.programTotal, 2)} s / ${fmt(result.cpu.engineTotal, 2)} s`)
row('memory of the tree (nuvra-sim + web engine)', '', '', '')
row(`  peak RSS / PSS (${memSamples.length} samples)`, `${mb(peak('rss'))} / ${mb(peak('pss'))} MiB`)
row('  sum of per-process peak RSS (VmHWM)', `${mb(result.memory.hwmSum)} MiB`)
row('  steady RSS / PSS (mean, last half of idle)', `${mb(avg(steady.map((m) => m.rss)))} / ${mb(avg(steady.map((m) => m.pss)))} MiB`)
for (const p of result.memory.perProcess) row(`    ${p.name} (${p.pid}) RSS / PSS / USS`, `${mb(p.rss)} / ${mb(p.pss)} / ${mb(p.uss)} MiB`)
// Last half of the idle minute; each floor sample is paired with ours of the same moment.
for (const fl of result.floors ?? []) {
  const mine = floorSamples.filter((f) => f.floor === fl.name)
  const floorIdle = mine.filter((f) => f.phase === 'idle')
  const floorSteady = floorIdle.slice(Math.floor(floorIdle.length / 2))
  const floorDetails = mine.filter((f) => f.phase === 'details')
  const both = (k) => `${mb(median(floorSteady.map((f) => f.ours[k])))} / ${mb(median(floorSteady.map((f) => f[k])))} MiB`
  const above = (k) => median(floorSteady.map((f) => f.ours[k] - f[k]))
  row(`against the ${fl.name} floor (${fl.what}), same minute`, '', '', '')
  row('  CPU of the tree: nuvra-sim / floor', `${fmt(pct(result.ours.cpu), 3)} % / ${fmt(pct(fl.cpu), 3)} % of a core`)
  row('  steady RSS: nuvra-sim / floor (medians)', both('rss'))
  row('  steady USS: nuvra-sim / floor (medians)', both('uss'))
  row('  USS above the floor (median of paired samples)', `${mb(above('uss'))} MiB`)
  row('  steady PSS: nuvra-sim / floor (medians)', both('pss'))
  const pssAbove = above('pss')
  row('  PSS above the floor (median of paired samples)', `${mb(pssAbove)} MiB`, '<= 10 MiB', pass(pssAbove == null ? null : pssAbove <= 10 * 1024))
  for (const p of fl.perProcess) row(`    ${p.name} (${p.pid}) RSS / PSS / USS`, `${mb(p.rss)} / ${mb(p.pss)} / ${mb(p.uss)} MiB`)
  const aboveAfter = (k) => median(floorDetails.map((f) => f.ours[k] - f[k]))
  row('  after the detail panel (banner) was opened and closed once: RSS / USS / PSS above the floor',
    `${mb(aboveAfter('rss'))} / ${mb(aboveAfter('uss'))} / ${mb(aboveAfter('pss'))} MiB`)
}
row(`mains loss, ${result.mains.length} trials (min / median / max)`, '', '', '')
const trio = (xs) => { const v = xs.filter((x) => x != null); return v.length ? `${fmt(Math.min(...v))} / ${fmt(median(v))} / ${fmt(Math.max(...v))} ms` : 'n/a' }
const m = result.mains
const limit = READ_INTERVAL_MS + 200
row('  file written -> world applied (sim watcher)', trio(m.map((x) => ms(x.tWrite, x.tApplied))))
row('  world applied -> data event at page', trio(m.map((x) => ms(x.tApplied, x.tEvent))))
row('  data event -> "🔋 电池供电" in DOM', trio(m.map((x) => ms(x.tEvent, x.tPage))))
const a2p = m.map((x) => ms(x.tApplied, x.tPage))
row('  world applied -> page shows it', trio(a2p), `<= ${limit} ms`, pass(m.length ? mx(a2p) <= limit && a2p.every((x) => x != null) : null))
const w2p = m.map((x) => ms(x.tWrite, x.tPage))
row('  file written -> page shows it', trio(w2p), `<= ${limit} ms`, pass(m.length ? mx(w2p) <= limit && w2p.every((x) => x != null) : null))

const widths = [0, 1, 2, 3].map((i) => Math.max(...rows.map((r) => [...r[i]].length)))
const pad = (t, w) => t + ' '.repeat(Math.max(0, w - [...t].length))
console.log(`\nnuvra-sim resource benchmark (${exe})`)
console.log(`load average at the start: ${loadAtStart.map((x) => x.toFixed(2)).join(' ')}, at the end: ${os.loadavg().map((x) => x.toFixed(2)).join(' ')} on ${os.cpus().length} cores\n`)
console.log([pad('measure', widths[0]), pad('value', widths[1]), pad('target', widths[2]), 'verdict'].join('  '))
for (const r of rows) console.log(r.map((c, i) => pad(c, widths[i])).join('  '))
// Every thread: wake-ups are voluntary switches, which a loaded machine does
// not change; run time and time slices from schedstat.
console.log('\nnuvra-sim threads over the idle minute (wake-ups: voluntary switches; cpu: schedstat run time):')
console.log('')
console.log('| thread | tid | wake-ups a minute | % of one core | slices a minute | whose |')
console.log('|---|---|---|---|---|---|')
for (const r of result.cpu.threadRows) {
  const whose = OUR_THREADS.includes(r.name) ? 'ours' : r.name === 'world watcher' ? 'simulator' : r.name === 'main' ? 'Qt event loop' : 'Qt / web engine'
  console.log(`| ${r.name}${r.newcomer ? ' (new)' : ''} | ${r.tid} | ${fmt(perMin(r.wakes))} | ${fmt(pct(r.cpu), 4)} | ${fmt(perMin(r.runs))} | ${whose} |`)
}
const wc = result.cpu.wakeCost
if (wc) console.log(`\nthis machine charges a do-nothing 10 Hz sleeper ${fmt(wc.usPerRun)} us per wake-up = ${fmt(wc.pctAt10Hz, 3)} % of a core`)
for (const n of result.notes) console.log(`note: ${n}`)
console.log(`note: the idle minute ran on a second nuvra-sim beside the floors, all ${ATTACHED ? 'with DevTools attached' : 'never attached to by DevTools'}; start-up and mains loss on the first`)
console.log('note: PSS shares pages with every other process mapping the same libraries (other Qt programs running at the same time lower it)')
if (JSON_OUT) writeFileSync(JSON_OUT, JSON.stringify({ result, memSamples, floorSamples }, null, 2))
