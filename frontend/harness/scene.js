// Drives the harness scenes that need a click or an event after loading.
const scene = new URLSearchParams(location.search).get('scene') ?? 'card'
const later = (ms) => new Promise((r) => setTimeout(r, ms))

async function play() {
  await later(300)
  if (scene === 'detail' || scene === 'banner') document.querySelector('.device-card')?.click()
  if (scene === 'banner') {
    await later(100)
    const body = document.querySelector('.modal-body')
    body.scrollTop = body.scrollHeight
  }
  if (scene === 'settings') document.querySelector('.settings-button')?.click()
  if (scene === 'countdown') {
    window.harnessEmit('ups-low-battery-warning', {
      action: 'shutdown', battery_charge: 18, countdown: 30, device_name: 'NuvraBloc Z4K7 1500', threshold: 30,
    })
    await later(100)
    window.harnessEmit('ups-countdown-update', {
      action: 'shutdown', countdown: 27, device_name: 'NuvraBloc Z4K7 1500', type: 'countdown',
    })
  }
  document.body.dataset.sceneReady = 'true'
}
play()

// Box sizes of the main parts, for checking the layout from a DOM dump.
setTimeout(() => {
  const boxes = {}
  for (const sel of ['.device-grid', '.device-card', '.device-header', '.device-body', '.summary-grid', '.gauge-cell', '.battery-gauge', '.measurement-grid']) {
    boxes[sel] = [...document.querySelectorAll(sel)].map((e) => {
      const r = e.getBoundingClientRect()
      return [Math.round(r.top), Math.round(r.height), Math.round(r.width)]
    })
  }
  document.body.dataset.layout = JSON.stringify(boxes)
}, 1000)
