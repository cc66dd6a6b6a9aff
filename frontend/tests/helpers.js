import { flushPromises, mount } from '@vue/test-utils'
import UpsMonitor from '../src/components/UpsMonitor.vue'
import { consoleLines } from './setup.js'

export async function mountMonitor() {
  const wrapper = mount(UpsMonitor, { attachTo: document.body })
  await flushPromises()
  return wrapper
}

export { makeDevice } from './device-fixture.js'

// Console lines of one level as plain texts (arguments joined by a blank).
export function lines(level) {
  return consoleLines
    .filter((l) => l.level === level)
    .map((l) => l.args.map((a) => (typeof a === 'string' ? a : JSON.stringify(a))).join(' '))
}

export function loggedWith(level, text) {
  return consoleLines.filter((l) => l.level === level && l.args[0] === text).map((l) => l.args.slice(1))
}

// A click and everything it sets off (command calls, dialogs) run to their end.
export async function click(wrapper, selector) {
  await wrapper.get(selector).trigger('click')
  await flushPromises()
}
