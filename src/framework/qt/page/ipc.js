// window.__NUVRA_IPC__: the page's bridge to native code over Qt's web
// channel. invoke() answers with the command's JSON value or rejects with
// its reason; events arrive as { event, id, payload }.
(function () {
  'use strict'
  if (window.__NUVRA_IPC__) return

  const pending = new Map()
  const handlers = new Map() // event name -> Map(listener id -> handler)
  let nextCall = 1
  let nextListener = 1
  let resolveNative
  const native = new Promise((resolve) => { resolveNative = resolve })

  function parse(text) {
    try { return JSON.parse(text) } catch (e) { return text }
  }

  function onAnswer(id, ok, text) {
    const call = pending.get(id)
    if (!call) return
    pending.delete(id) // each call is settled once
    if (ok) call.resolve(parse(text))
    else call.reject(parse(text))
  }

  function onEvent(name, payload) {
    const list = handlers.get(name)
    if (!list) return
    const value = parse(payload)
    for (const [id, handler] of Array.from(list)) {
      try { handler({ event: name, id, payload: value }) } catch (e) { console.error(e) }
    }
  }

  function connect() {
    new QWebChannel(qt.webChannelTransport, (channel) => {
      const obj = channel.objects.nuvra
      obj.answered.connect(onAnswer)
      obj.event.connect(onEvent)
      resolveNative(obj)
    })
  }

  function start(tries) {
    if (typeof qt !== 'undefined' && qt.webChannelTransport) {
      if (typeof QWebChannel !== 'undefined') return connect()
      const s = document.createElement('script')
      s.src = 'qrc:///qtwebchannel/qwebchannel.js'
      s.onload = connect
      ;(document.head || document.documentElement).appendChild(s)
      return
    }
    if (tries > 0) setTimeout(() => start(tries - 1), 10)
  }
  start(500)

  function invoke(cmd, args) {
    return native.then((obj) => new Promise((resolve, reject) => {
      const id = nextCall++
      pending.set(id, { resolve, reject })
      obj.invoke(id, String(cmd), JSON.stringify(args === undefined ? {} : args))
    }))
  }

  async function listen(event, handler) {
    const id = nextListener++
    if (!handlers.has(event)) handlers.set(event, new Map())
    handlers.get(event).set(id, handler)
    const drop = () => {
      const list = handlers.get(event)
      if (list) { list.delete(id); if (list.size === 0) handlers.delete(event) }
    }
    try {
      await invoke('plugin:event|listen', { event, handler: id })
    } catch (e) {
      drop()
      throw e
    }
    return () => {
      drop()
      return invoke('plugin:event|unlisten', { event, eventId: id })
    }
  }

  function dialogOptions(options) {
    return typeof options === 'string' ? { title: options } : (options || {})
  }

  function message(text, options) {
    const o = dialogOptions(options)
    return invoke('plugin:dialog|message', { message: String(text), title: o.title, kind: o.kind, okButtonLabel: o.okLabel })
  }

  function ask(text, options) {
    const o = dialogOptions(options)
    return invoke('plugin:dialog|ask', {
      message: String(text), title: o.title, kind: o.kind, yesButtonLabel: o.okLabel, noButtonLabel: o.cancelLabel,
    })
  }

  Object.defineProperty(window, '__NUVRA_IPC__', {
    value: Object.freeze({ invoke, listen, message, ask }),
    writable: false,
    configurable: false,
  })
})();
