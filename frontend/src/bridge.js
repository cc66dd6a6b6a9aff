// The page's only way to native code: commands, events and native dialogs,
// over the bridge the framework puts into the page (window.__NUVRA_IPC__).
//   invoke(cmd, args) -> Promise of the command's JSON value; rejected with
//     the reason (the failure text) when the command fails or is refused.
//   listen(event, handler) -> Promise of a stop function; handler gets
//     { event, id, payload } with the payload already parsed.
//   message(text, options) -> Promise resolved when the dialog closes.
//   ask(text, options) -> Promise of true (yes) or false (no).
// options: a title text, or { title, kind: 'info' | 'warning' | 'error',
// okLabel, cancelLabel }.

function ipc() {
  const bridge = typeof window !== 'undefined' ? window.__NUVRA_IPC__ : undefined
  if (!bridge) throw new Error('bridge not connected')
  return bridge
}

export async function invoke(cmd, args = {}) {
  return ipc().invoke(cmd, args)
}

export async function listen(event, handler) {
  return ipc().listen(event, handler)
}

export async function message(text, options = {}) {
  return ipc().message(text, options)
}

export async function ask(text, options = {}) {
  return ipc().ask(text, options)
}
