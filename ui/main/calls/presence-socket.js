// Presence's socket: opened on a fresh ticket, kept alive, its messages read
// (none larger than the limit), and opened again after a close with a
// growing, jittered wait while presence runs.
import { socketUrl } from './room-rules.js';
import { PRESENCE_MESSAGE_LIMIT, presenceBackoffMs } from './presence-rules.js';

const PING_MS = 25000;

// p: presence's parts (deps, state, t (timers), random); onMessage takes
// each message read.
export function createPresenceSocket(p, onMessage) {
  const { deps, state, t } = p;

  function scheduleReconnect() {
    if (!state.started || state.reconnectTimer) return;
    state.attempts += 1;
    state.reconnectTimer = t.setTimeout(() => {
      state.reconnectTimer = null;
      void connect();
    }, presenceBackoffMs(state.attempts, p.random()));
  }

  function read(event) {
    if (typeof event.data !== 'string') return;
    if (event.data.length > PRESENCE_MESSAGE_LIMIT) {
      console.warn(`[Call] presence message of ${event.data.length} characters refused`);
      return;
    }
    let message;
    try {
      message = JSON.parse(event.data);
    } catch {
      return;
    }
    if (message && typeof message === 'object') onMessage(message);
  }

  function follow(socket) {
    socket.onopen = () => {
      if (state.socket !== socket || !state.started) return;
      state.attempts = 0;
      t.clearInterval(state.pingTimer);
      state.pingTimer = t.setInterval(() => {
        if (state.socket === socket && socket.readyState === 1) socket.send(JSON.stringify({ type: 'ping' }));
      }, PING_MS);
    };
    socket.onclose = () => {
      if (state.socket !== socket) return;
      state.socket = null;
      t.clearInterval(state.pingTimer);
      state.pingTimer = null;
      scheduleReconnect();
    };
    socket.onmessage = (event) => {
      if (state.socket === socket) read(event);
    };
  }

  async function connect() {
    if (!state.started) return;
    let ticket;
    try {
      ticket = await deps.fetchWsTicket();
    } catch {
      ticket = null;
    }
    if (!state.started) return;
    if (!ticket) {
      scheduleReconnect();
      return;
    }
    let socket;
    try {
      socket = new deps.WebSocket(socketUrl(deps.apiBase, '/ws/presence', ticket));
    } catch {
      scheduleReconnect();
      return;
    }
    state.socket = socket;
    follow(socket);
  }

  // Stops reconnecting and pinging, and closes the socket.
  function close() {
    t.clearTimeout(state.reconnectTimer);
    state.reconnectTimer = null;
    t.clearInterval(state.pingTimer);
    state.pingTimer = null;
    const socket = state.socket;
    state.socket = null;
    try {
      socket?.close();
    } catch {
      // closing anyway
    }
  }

  return { connect, close };
}
