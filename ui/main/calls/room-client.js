// The call room client: one room socket at a time, the room protocol both
// ways, reconnecting, and what the user does before, during and after a
// call. The screen draws `state` after every `onChange`; audio and the local
// copy come in as services. The rules live in room-rules.js, the socket in
// room-connection.js, the received messages in room-messages.js, starting a
// call in room-entry.js, the user's actions in it in room-actions.js and the
// account requests around a call in room-after-call.js; this module holds
// the state and the parts they share.
import { LANGUAGES_KEY, initialRoomState, readLanguageChoice } from './room-rules.js';
import { createRoomConnection } from './room-connection.js';
import { createRoomHandlers } from './room-messages.js';
import { createRoomEntry } from './room-entry.js';
import { createRoomActions } from './room-actions.js';
import { createAfterCall } from './room-after-call.js';

// deps: apiBase (the account API base, read when a socket opens), calls (the
// account client's call resources), fetchWsTicket,
// WebSocket, timers {setTimeout, clearTimeout, setInterval, clearInterval},
// now, uiLocale(), catalogue (codes), storage, settings() (the setup view's
// fields), audio, localCopy, ui {onChange, toast, alert, goToCallScreen,
// copy, saveBlob}.
export function createCallRoomClient(deps) {
  const t = deps.timers ?? globalThis;
  const now = deps.now ?? Date.now;
  const { ui, audio, localCopy } = deps;
  let presence = null;
  const state = initialRoomState(readLanguageChoice(deps.storage?.getItem(LANGUAGES_KEY), deps.catalogue, deps.uiLocale()));
  const changed = () => ui.onChange?.(state);

  // The parts the client's modules share; each reads them when it needs them.
  const room = {
    deps, state, t, now, audio, localCopy, ui, changed, send, showView, storeLanguages, displayName, joinMessageFor, setStatus,
    clearLanguageUpdate, failLanguageUpdate, removedByHost,
    presence: () => presence,
    wait: (ms) => new Promise((resolve) => t.setTimeout(resolve, ms)),
  };
  const connection = createRoomConnection(room);
  const handlers = createRoomHandlers(room);
  const after = createAfterCall(room);
  Object.assign(room, connection, after, { handlers: () => handlers });
  const entry = createRoomEntry(room);
  const actions = createRoomActions(room);
  const { socketOpen, leave } = connection;

  function send(message) {
    if (!socketOpen()) return false;
    const out = { ...message, uiLocale: deps.uiLocale() };
    if ((message.type === 'create_room' || message.type === 'join_room') && localCopy.isOn()) out.localSave = true;
    state.socket.send(JSON.stringify(out));
    return true;
  }

  function sendBinary(bytes) {
    if (socketOpen()) state.socket.send(bytes);
  }

  function storeLanguages(choice = state.languages) {
    state.languages = { sourceLanguage: choice.sourceLanguage ?? '', language: choice.language };
    deps.storage?.setItem(LANGUAGES_KEY, JSON.stringify(state.languages));
  }

  function displayName() {
    return String(deps.settings().displayName ?? '').trim() || deps.guestName();
  }

  function showView(view) {
    state.view = view;
    if (view !== 'ended') state.endStatusKey = null;
    if (view === 'active') void localCopy.start(state.roomCode);
    changed();
  }

  function setStatus(key, values = {}) {
    state.statusKey = key;
    state.statusValues = values;
  }

  function clearLanguageUpdate() {
    t.clearTimeout(state.languageUpdate.timer);
    state.languageUpdate.pending = false;
    state.languageUpdate.timer = null;
  }

  function failLanguageUpdate() {
    if (!state.languageUpdate.pending) return;
    clearLanguageUpdate();
    state.languageUpdate.statusKey = 'call.languagesUpdateFailed';
  }

  function removedByHost() {
    if (state.ended) return;
    state.endedRoomCode = state.roomCode;
    leave();
    showView('ended');
    state.endStatusKey = 'call.kickedByHost';
    ui.toast('call.kickedByHost', {}, 4000);
    changed();
  }

  function joinMessageFor(roomCode) {
    const settings = deps.settings();
    return {
      type: 'join_room', roomCode, ...state.languages, displayName: displayName(), ttsEnabled: audio.speechEnabled(),
      clientApp: 'desktop', useClonedVoice: settings.useClonedVoice === true,
    };
  }

  // --- what presence uses ----------------------------------------------------

  const host = {
    dial: entry.dial,
    cancelRinging: entry.cancelRinging,
    join: entry.join,
    isBusy: () => state.socket !== null || state.outgoingRing !== null,
    getReceiveLanguage: () => state.languages.language,
    setReceiveLanguage(code) {
      if (!deps.catalogue.includes(code)) return;
      const same = deps.settings().receiveSameAsSpoken === true;
      storeLanguages({ language: code, sourceLanguage: same ? code : state.languages.sourceLanguage });
      changed();
    },
  };

  return {
    state,
    host,
    send,
    sendBinary,
    socketOpen,
    setPresence: (client) => {
      presence = client;
    },
    ...entry,
    ...actions,
    storeLanguages,
    newCall: () => showView('setup'),
    ...after,
    markLocalSaveFailed: () => send({ type: 'set_local_save', enabled: false }),
    // Signing out leaves any room and drops a ring, so no call outlives the
    // account it was made with.
    leaveForSignOut() {
      state.outgoingRing = null;
      if (state.socket) leave();
      else connection.teardown(true);
      state.blocked.clear();
      showView('setup');
    },
    showView,
  };
}
