// A recording stand-in for src/bridge.js: every call lands in `calls`, command
// answers and dialog answers are set per test, and `emit` delivers an event the
// way the native side does ({ event, payload }).
import { flushPromises } from '@vue/test-utils'

export const calls = []
const answers = new Map()
const handlers = new Map()
const refusedEvents = new Set()
let messageFailure = null
let askAnswer = true
let askFailure = null
let holding = false
const held = []

export const DEFAULT_ANSWERS = {
  get_power_settings: () => ({
    battery_threshold: 30,
    power_action: 'none',
    enable_notifications: true,
    auto_start_enabled: false,
  }),
  is_autostart_enabled: () => false,
  get_ups_devices: () => [],
  update_power_settings: () => '设置已更新并保存',
  enable_autostart: () => '开机启动已启用',
  disable_autostart: () => '开机启动已禁用',
  cancel_countdown: () => '倒计时已取消',
}

export function resetBridge() {
  calls.length = 0
  answers.clear()
  handlers.clear()
  refusedEvents.clear()
  messageFailure = null
  askAnswer = true
  askFailure = null
  holding = false
  held.length = 0
}

// While holding, every command call and subscription waits until released,
// one at a time, oldest first: shows whether the page awaits each step.
export function hold() {
  holding = true
}

export async function releaseOne() {
  const next = held.shift()
  if (!next) throw new Error('nothing held')
  next()
  await flushPromises()
}

function gate() {
  return holding ? new Promise((resolve) => held.push(resolve)) : Promise.resolve()
}

// answer(args) returns the value, or throws the rejection reason.
export function answerCommand(cmd, answer) {
  answers.set(cmd, answer)
}

export function failCommand(cmd, reason) {
  answers.set(cmd, () => {
    throw reason
  })
}

export function refuseListen(event) {
  refusedEvents.add(event)
}

export function failMessages(reason) {
  messageFailure = reason
}

export function answerAsk(answer) {
  askAnswer = answer
}

export function failAsk(reason) {
  askFailure = reason
}

export function commandCalls() {
  return calls.filter((c) => c.kind === 'invoke')
}

export function commandNames() {
  return commandCalls().map((c) => c.cmd)
}

export function subscribedEvents() {
  return [...handlers.keys()]
}

export async function emit(event, payload) {
  const handler = handlers.get(event)
  if (!handler) throw new Error(`no subscription for ${event}`)
  handler({ event, payload })
  await flushPromises()
}

export async function invoke(cmd, args) {
  calls.push({ kind: 'invoke', cmd, args })
  await gate()
  const answer = answers.get(cmd) ?? DEFAULT_ANSWERS[cmd]
  if (!answer) throw `Command ${cmd} not found`
  return answer(args)
}

export async function listen(event, handler) {
  calls.push({ kind: 'listen', event })
  await gate()
  if (refusedEvents.has(event)) throw `event.listen not allowed: ${event}`
  handlers.set(event, handler)
  return () => {
    calls.push({ kind: 'unlisten', event })
    handlers.delete(event)
  }
}

export async function message(text, options) {
  calls.push({ kind: 'message', text, options })
  await gate()
  if (messageFailure !== null) throw messageFailure
}

export async function ask(text, options) {
  calls.push({ kind: 'ask', text, options })
  await gate()
  if (askFailure !== null) throw askFailure
  return askAnswer
}
