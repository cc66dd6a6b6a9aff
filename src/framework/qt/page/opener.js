// Links meant for a new window (target "_blank", or any link clicked with
// Ctrl or Shift) that lead to another origin over http, https, mailto or
// tel open in the system's handler instead of the view.
(function () {
  'use strict'
  const SCHEMES = ['http:', 'https:', 'mailto:', 'tel:']
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return
    const path = typeof e.composedPath === 'function' ? e.composedPath() : [e.target]
    const a = path.find((el) => el instanceof HTMLAnchorElement || el instanceof SVGAElement)
    if (!a) return
    const href = a instanceof SVGAElement ? a.href.baseVal : a.href
    const target = a instanceof SVGAElement ? a.target.baseVal : a.target
    if (!href || !(target === '_blank' || e.ctrlKey || e.shiftKey)) return
    let url
    try { url = new URL(href, window.location.href) } catch (err) { return }
    if (url.origin === window.location.origin || !SCHEMES.includes(url.protocol)) return
    e.preventDefault()
    window.__NUVRA_IPC__.invoke('plugin:opener|open_url', { url: url.href })
  })
})();
