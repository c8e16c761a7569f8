// The room socket: one at a time, opened on a ticket within a time limit,
// kept alive, read frame by frame, and opened again after an unexpected
// close with the same room's join message. Each attempt has a generation;
// a socket of an older one changes nothing.
import { socketUrl, reconnectDelayMs, readFrame, closeOutcome, emptyInvite } from './room-rules.js';

const CONNECT_LIMIT_MS = 10000;
const KEEPALIVE_MS = 15000;
const OPEN = 1;

// room: the client's parts (deps, state, t (timers), audio, localCopy, ui,
// changed, send, handlers(), showView, removedByHost, lookupCallLogId,
// clearLanguageUpdate), read when they are needed.
export function createRoomConnection(room) {
  const { deps, state, t, audio, localCopy, ui } = room;

  function closeSocket(socket) {
    if (socket && socket.readyState <= OPEN) {
      try {
        socket.close();
      } catch {
        // already closing
      }
    }
  }

  // Everything a dropped socket leaves behind; a full teardown also stops
  // the microphone and finishes the local copy.
  function teardown(full) {
    t.clearInterval(state.keepaliveTimer);
    state.keepaliveTimer = null;
    audio.stopSpeech();
    audio.stopOriginal(true);
    room.clearLanguageUpdate();
    state.translationStates.clear();
    state.speechErrorKey = null;
    audio.clearMicError();
    state.socket = null;
    ui.setCallActive?.(false);
    if (full) {
      audio.stopMic();
      void localCopy.finish();
    }
  }

  function dropSocket(full) {
    const old = state.socket;
    teardown(full);
    closeSocket(old);
  }

  function stopReconnecting() {
    t.clearTimeout(state.reconnectTimer);
    state.reconnectTimer = null;
  }

  // A new attempt: whatever ran before is torn down; its generation is returned.
  function newAttempt() {
    state.generation += 1;
    state.ended = false;
    state.joinMessage = null;
    state.reconnectCount = 0;
    stopReconnecting();
    dropSocket(true);
    return state.generation;
  }

  function leave() {
    state.ended = true;
    state.generation += 1;
    stopReconnecting();
    room.send({ type: 'leave_room' });
    dropSocket(true);
    state.roomCode = '';
    state.invite = emptyInvite();
    state.joinMessage = null;
    state.reconnectCount = 0;
    state.participants.clear();
    state.languageUpdate.statusKey = null;
  }

  function connect(ticket, generation) {
    return new Promise((resolve, reject) => {
      const socket = new deps.WebSocket(socketUrl(deps.apiBase, '/ws/call', ticket));
      socket.binaryType = 'arraybuffer';
      state.socket = socket;
      let settled = false;
      const settle = (error) => {
        if (settled) return false;
        settled = true;
        t.clearTimeout(timer);
        if (error) {
          if (state.socket === socket) state.socket = null;
          reject(new Error(error));
        }
        return true;
      };
      const timer = t.setTimeout(() => {
        if (settle('WebSocket timeout')) closeSocket(socket);
      }, CONNECT_LIMIT_MS);
      socket.onopen = () => {
        if (settled) return;
        if (generation !== state.generation || state.ended || state.socket !== socket) {
          settle('Call connection cancelled');
          closeSocket(socket);
          return;
        }
        settle(null);
        keepAlive(socket);
        ui.setCallActive?.(true);
        resolve(socket);
      };
      socket.onerror = () => settle('WebSocket error');
      socket.onclose = (event) => {
        if (!settle('WebSocket closed')) onClose(socket, event);
      };
      socket.onmessage = (event) => onFrame(socket, event.data);
    });
  }

  function keepAlive(socket) {
    state.keepaliveTimer = t.setInterval(() => {
      if (state.socket === socket) room.send({ type: 'keepalive' });
    }, KEEPALIVE_MS);
  }

  async function ticket() {
    const value = await deps.fetchWsTicket();
    return typeof value === 'string' && value ? value : null;
  }

  function onClose(socket, event) {
    if (socket !== state.socket) return;
    const hadRoom = Boolean(state.roomCode);
    const outcome = closeOutcome(Number(event?.code), { ended: state.ended, hadRoom });
    if (outcome === 'removed') room.removedByHost();
    else if (outcome === 'gone') state.socket = null;
    else if (outcome === 'reconnect') scheduleReconnect();
    else {
      state.endedRoomCode = state.roomCode;
      leave();
      room.showView(outcome);
      if (hadRoom) void room.lookupCallLogId();
    }
  }

  // Joins the same room again on a fresh ticket, with the languages and
  // speech choice of now.
  async function rejoin(generation) {
    try {
      const value = await ticket();
      if (!value) throw new Error('Missing ticket');
      await connect(value, generation);
      audio.setSpeechEnabled(audio.speechEnabled());
      room.send({ ...state.joinMessage, ...state.languages, ttsEnabled: audio.speechEnabled() });
    } catch (error) {
      if (generation !== state.generation || state.ended) return;
      console.warn('[Call] Reconnect failed:', error);
      scheduleReconnect();
    }
  }

  function scheduleReconnect() {
    if (state.ended || !state.joinMessage || state.reconnectTimer) return;
    state.reconnectCount += 1;
    const generation = state.generation;
    dropSocket(false);
    state.statusKey = 'call.translationRecovering';
    state.translationStates.set('connection', 'recovering');
    ui.toast('call.translationRecovering', {}, 2000);
    room.changed();
    state.reconnectTimer = t.setTimeout(() => {
      state.reconnectTimer = null;
      if (generation !== state.generation || state.ended || !state.joinMessage) return;
      void rejoin(generation);
    }, reconnectDelayMs(state.reconnectCount));
  }

  function onFrame(socket, data) {
    if (socket !== state.socket) return;
    const frame = readFrame(data);
    if (!frame) return;
    if (frame.refused) {
      console.warn(`[Call] ${frame.refused} refused`);
      return;
    }
    if (frame.audio) {
      audio.playOriginal(frame.audio);
      localCopy.pushRemote(frame.audio);
      return;
    }
    const handlers = room.handlers();
    if (Object.hasOwn(handlers, frame.message.type)) handlers[frame.message.type](frame.message);
    room.changed();
  }

  return { connect, ticket, newAttempt, leave, teardown, socketOpen: () => state.socket !== null && state.socket.readyState === OPEN };
}
