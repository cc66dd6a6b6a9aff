// Fixture page: exposes the page bridge module to the tests.
import * as bridge from './bridge.js'

window.__bridge = bridge
window.__events = []
document.getElementById('state').textContent = 'ready'
// Clicks inside this box do not bubble, as in the detail panel.
document.getElementById('stopper').addEventListener('click', (e) => {
  e.stopPropagation()
})
