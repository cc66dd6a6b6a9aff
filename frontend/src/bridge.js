// The page's only way to native code: commands, events and native dialogs.
// invoke(cmd, args) -> Promise of the command's JSON value (rejected with
// the reason text); listen(event, handler) -> Promise of a stop function;
// message(text, options) and ask(text, options) -> native dialogs.

export async function invoke(cmd, args = {}) {
  throw new Error(`bridge not connected: ${cmd} ${JSON.stringify(args)}`)
}

export async function listen(event, handler) {
  void event
  void handler
  throw new Error('bridge not connected')
}

export async function message(text, options = {}) {
  void options
  throw new Error(`bridge not connected: ${text}`)
}

export async function ask(text, options = {}) {
  void options
  throw new Error(`bridge not connected: ${text}`)
}
