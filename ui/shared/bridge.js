// The page's way to the desktop program: commands by name, events both ways
// and the shell's services ("plugin:<service>|<command>").
//
// Inside the desktop program the web view's message handler carries the
// calls; a page served by the program's test host talks to it over a
// WebSocket instead. A transport given to installBridge() replaces either
// (tests); without any, every call fails with "bridge unavailable".
//
// A call resolves with the command's JSON result (an ArrayBuffer for a binary
// result) and rejects with the program's rejection value (usually a string).
// An event handler receives { event, payload }.
import { pageStorage } from './page-storage.js';
import { callFault } from './boundary.js';

let transport = null;
// Whether calls are checked against the program's declarations before they go
// out: everywhere but the desktop window (the test host, a test's own bridge),
// so a test meets a slip at once instead of an answer it may not look at.
let checked = true;

export function installBridge(next) {
  transport = next;
}

function current() {
  const t = transport ?? globalThis.__PARLEVO_BRIDGE__ ?? detectTransport();
  if (!t) throw new Error('bridge unavailable');
  return t;
}

// What a module calls the program with until the composition root hands it
// the bridge's invoke: every call fails as it does without a bridge.
export async function invokeUnavailable() {
  throw new Error('bridge unavailable');
}

export async function invoke(command, args = {}) {
  const t = current();
  const fault = checked ? callFault(command, args) : null;
  if (fault) throw fault;
  return t.invoke(command, args);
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

// The shell's open dialog: a path, a list of paths (several allowed), or null when cancelled.
export async function openFileDialog(options = {}) {
  const picked = await invoke('plugin:dialog|open', { options });
  if (Array.isArray(picked)) return picked.length > 0 ? picked : null;
  return typeof picked === 'string' && picked !== '' ? picked : null;
}

// The address under which a media element of our page loads a local file.
// The shell (and the test host) serve only files of the local-file scope:
// the recordings folder and the files the user opened or dropped. In the
// desktop window the shell names its loopback media address before the page
// runs (its media player reads no custom scheme).
export function assetUrl(path) {
  const encoded = encodeURIComponent(String(path ?? ''));
  const mediaBase = globalThis.__PARLEVO_MEDIA_BASE__;
  if (typeof mediaBase === 'string' && mediaBase !== '') return `${mediaBase}/${encoded}`;
  if (!globalThis.webkit?.messageHandlers?.parlevo && servedByProgramTestHost()) return `/__parlevo/asset?path=${encoded}`;
  return `asset://localhost/${encoded}`;
}

// ---- the program's transports ----------------------------------------------

const IPC_PATH = '/__parlevo/ipc';

function base64ToBuffer(text) {
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i += 1) out[i] = bin.charCodeAt(i);
  return out.buffer;
}

function bufferToBase64(data) {
  const bytes = data instanceof ArrayBuffer ? new Uint8Array(data) : new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  let bin = '';
  for (let i = 0; i < bytes.length; i += 32768) bin += String.fromCharCode(...bytes.subarray(i, i + 32768));
  return btoa(bin);
}

// The message protocol shared by both transports: `send` takes the JSON text
// of one call; the program's answers and events come back through receive().
function createChannel(send) {
  let nextId = 1;
  const pending = new Map();
  const handlers = new Map();

  function receive(message) {
    const msg = typeof message === 'string' ? JSON.parse(message) : message;
    if (msg?.kind === 'answer') {
      const call = pending.get(msg.id);
      if (!call) return;
      pending.delete(msg.id);
      if (msg.type === 'json') call.resolve(msg.body);
      else if (msg.type === 'bytes') call.resolve(base64ToBuffer(msg.body));
      else call.reject(msg.body);
    } else if (msg?.kind === 'event') {
      for (const handler of [...(handlers.get(msg.event) ?? [])]) {
        try {
          handler({ event: msg.event, payload: msg.payload });
        } catch (error) {
          console.error('[Bridge] event handler failed:', error);
        }
      }
    }
  }

  function invokeCall(command, args = {}) {
    return new Promise((resolve, reject) => {
      const id = nextId;
      nextId += 1;
      const msg = { kind: 'invoke', id, cmd: String(command) };
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) msg.bytes = bufferToBase64(args);
      else msg.args = args ?? {};
      pending.set(id, { resolve, reject });
      try {
        send(JSON.stringify(msg));
      } catch (error) {
        pending.delete(id);
        reject(String(error?.message ?? error));
      }
    });
  }

  async function listenTo(event, handler) {
    let set = handlers.get(event);
    if (!set) {
      set = new Set();
      handlers.set(event, set);
    }
    const entry = (e) => handler(e);
    set.add(entry);
    try {
      await invokeCall('plugin:event|listen', { event });
    } catch (error) {
      set.delete(entry);
      throw error;
    }
    let active = true;
    return () => {
      if (!active) return;
      active = false;
      set.delete(entry);
      invokeCall('plugin:event|unlisten', { event }).catch(() => {});
    };
  }

  function failAll(reason) {
    for (const call of pending.values()) call.reject(reason);
    pending.clear();
  }

  return {
    invoke: invokeCall,
    listen: listenTo,
    emit: (event, payload) => invokeCall('plugin:event|emit', { event, payload: payload ?? null }),
    receive,
    failAll,
  };
}

// The web view's message handler; the program answers by calling
// window.__PARLEVO_IPC__.receive(message).
function webkitTransport(handler) {
  const channel = createChannel((text) => handler.postMessage(text));
  globalThis.__PARLEVO_IPC__ = { receive: channel.receive, invoke: channel.invoke };
  return channel;
}

// The test host's WebSocket, opened on first use; calls made while it opens wait.
function webSocketTransport(location) {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const label = /(^|\/)overlay(\.html)?$/.test(location.pathname) ? 'overlay' : 'main';
  const url = `${scheme}//${location.host}${IPC_PATH}?window=${label}`;
  let socket = null;
  let queue = [];
  const channel = createChannel((text) => {
    if (!socket || socket.readyState > 1) open();
    if (socket.readyState === 1) socket.send(text);
    else queue.push(text);
  });
  function open() {
    socket = new WebSocket(url);
    socket.addEventListener('open', () => {
      const waiting = queue;
      queue = [];
      for (const text of waiting) socket.send(text);
    });
    socket.addEventListener('message', (e) => channel.receive(e.data));
    socket.addEventListener('close', () => {
      queue = [];
      channel.failAll('bridge unavailable');
    });
  }
  return channel;
}

// The test host admits a page first through its token in the address; the
// origin is remembered so its other pages (the overlay) use the socket too.
// Any other http page (a plain static server) has no bridge.
const TEST_HOST_MARK = 'parlevo.testHost';
function servedByTestHost(location) {
  const storage = pageStorage();
  if (/[?&]token=[0-9a-f]{64}(&|$)/.test(location.search ?? '')) {
    try {
      storage?.setItem(TEST_HOST_MARK, '1');
    } catch {
      // storage refused: this page still uses the socket
    }
    return true;
  }
  try {
    return storage?.getItem(TEST_HOST_MARK) === '1';
  } catch {
    return false;
  }
}

// True for a page of the program's test host: it stands in for the desktop
// program, so the page behaves as it does there.
export function servedByProgramTestHost() {
  const location = globalThis.location;
  if (!location || (location.protocol !== 'http:' && location.protocol !== 'https:')) return false;
  return servedByTestHost(location);
}

function detectTransport() {
  const handler = globalThis.webkit?.messageHandlers?.parlevo;
  if (handler) {
    transport = webkitTransport(handler);
    checked = false;
    return transport;
  }
  const location = globalThis.location;
  if (location && (location.protocol === 'http:' || location.protocol === 'https:') && typeof WebSocket === 'function' &&
      servedByTestHost(location)) {
    transport = webSocketTransport(location);
    return transport;
  }
  return null;
}

// Inside the desktop program the channel is set up at once, so the program
// can answer the page from its first call on.
if (globalThis.webkit?.messageHandlers?.parlevo) detectTransport();
