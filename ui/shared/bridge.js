// The page's way to the desktop program: commands by name, events both ways
// and the shell's services ("plugin:<service>|<command>"). The transport is
// installed by the host page (the web view's message handler or the test
// host); without one every call fails with "bridge unavailable".
let transport = null;

export function installBridge(next) {
  transport = next;
}

function current() {
  const t = transport ?? globalThis.__PARLEVO_BRIDGE__ ?? null;
  if (!t) throw new Error('bridge unavailable');
  return t;
}

export async function invoke(command, args = {}) {
  return current().invoke(command, args);
}

// Resolves to a function that removes the listener.
export async function listen(event, handler) {
  return current().listen(event, handler);
}

export async function emit(event, payload) {
  return current().emit(event, payload);
}

// The shell's save dialog: the chosen path, or null when cancelled.
export async function saveDialog(options = {}) {
  const path = await invoke('plugin:dialog|save', { options });
  return typeof path === 'string' && path !== '' ? path : null;
}
