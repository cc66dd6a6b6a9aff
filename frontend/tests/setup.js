import { afterEach, beforeEach, vi } from 'vitest'
import { resetBridge } from './fake-bridge.js'

// Console lines are part of what the page does; tests read them from here.
export const consoleLines = []

function capture(level) {
  return (...args) => consoleLines.push({ level, args })
}

beforeEach(() => {
  resetBridge()
  consoleLines.length = 0
  vi.spyOn(console, 'log').mockImplementation(capture('log'))
  vi.spyOn(console, 'error').mockImplementation(capture('error'))
  vi.spyOn(console, 'warn').mockImplementation(capture('warn'))
})

afterEach(() => {
  vi.restoreAllMocks()
  vi.unstubAllGlobals()
  document.body.innerHTML = ''
})
