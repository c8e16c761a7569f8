// The call room client: one room socket at a time, the room protocol both
// ways, reconnecting, and what the user does before, during and after a
// call. The screen draws `state` after every `onChange`; audio and the local
// copy come in as services. The rules live in room-rules.js, the socket in
// room-connection.js, the received messages in room-messages.js and the
// account requests around a call in room-after-call.js.
import {
  LANGUAGES_KEY, REPORT_DETAILS_LIMIT, initialRoomState, readLanguageChoice, normalizeRoomCode, isFullRoomCode, callErrorCode,
  retryByTarget, dialRefusal, ringDeadline,
} from './room-rules.js';
import { createRoomConnection } from './room-connection.js';
import { createRoomHandlers } from './room-messages.js';
import { createAfterCall } from './room-after-call.js';

// The call screen and presence read these from the client's module.
export { normalizeRoomCode, socketUrl, callErrorCode } from './room-rules.js';

const LANGUAGE_UPDATE_LIMIT_MS = 10000;
const HOST_END_WAIT_MS = 600;
const DIAL_RING_MS = 45000;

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
    deps, state, t, audio, localCopy, ui, changed, send, showView, storeLanguages, displayName, joinMessageFor, setStatus,
    clearLanguageUpdate, failLanguageUpdate, removedByHost,
    presence: () => presence,
    wait: (ms) => new Promise((resolve) => t.setTimeout(resolve, ms)),
  };
  const connection = createRoomConnection(room);
  const handlers = createRoomHandlers(room);
  const after = createAfterCall(room);
  Object.assign(room, connection, after, { handlers: () => handlers });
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

  // --- starting a call -------------------------------------------------------

  function roomSettings() {
    const s = deps.settings();
    audio.setSpeechEnabled(s.ttsEnabled === true);
    return s;
  }

  // Opens the room socket on a fresh ticket as a new attempt, then runs
  // `enter()`; a missing ticket or a failed connection goes to `fail(key)`.
  // Nothing happens once a newer attempt has begun.
  async function enterRoom(enter, fail) {
    const generation = connection.newAttempt();
    try {
      const value = await connection.ticket();
      if (generation !== state.generation) return;
      if (!value) {
        fail('call.loginRequired');
        return;
      }
      await connection.connect(value, generation);
      enter();
    } catch (error) {
      if (generation !== state.generation) return;
      console.error('[call] connection error:', error);
      fail('call.connectionError');
    }
  }

  const setupFailed = (key) => {
    state.setupErrorKey = key;
    changed();
  };

  function createRoom(choice) {
    state.setupErrorKey = null;
    return enterRoom(() => {
      storeLanguages(choice ?? state.languages);
      const s = roomSettings();
      send({
        type: 'create_room', ...state.languages, displayName: displayName(), ttsEnabled: s.ttsEnabled === true,
        useClonedVoice: s.useClonedVoice === true, saveTranscript: s.saveTranscript !== false,
        recording: s.recording === true, clientApp: 'desktop',
      });
      setStatus('call.connecting');
      showView('waiting');
    }, setupFailed);
  }

  // Sends `message` as the room's join message and waits for the room.
  function joinWith(message) {
    state.joinMessage = message;
    send(message);
    setStatus('call.joining');
    changed();
  }

  async function joinByCode(typed, choice) {
    state.setupErrorKey = null;
    const roomCode = normalizeRoomCode(typed);
    if (!isFullRoomCode(roomCode)) {
      setupFailed('call.invalidRoomCode');
      return;
    }
    await enterRoom(() => {
      storeLanguages(choice ?? state.languages);
      roomSettings();
      joinWith(joinMessageFor(roomCode));
    }, setupFailed);
  }

  // Joins an invitation accepted through presence.
  function join(roomCode, invitationId) {
    ui.goToCallScreen?.();
    return enterRoom(() => {
      storeLanguages();
      const s = roomSettings();
      localCopy.setInvitation(invitationId);
      joinWith({
        type: 'join_room', roomCode: normalizeRoomCode(roomCode), ...state.languages, displayName: displayName(),
        ttsEnabled: s.ttsEnabled === true, clientApp: 'desktop', invitationId,
      });
    }, (key) => ui.alert(key));
  }

  async function postDirect(body) {
    const answer = await deps.calls.direct(body);
    return { ...answer, code: callErrorCode(answer.body) };
  }

  // Asks the service to ring a user (by id, else by address); null when
  // the user id was refused and there is no address to try.
  async function requestDirect(base, target, userId) {
    const answer = await postDirect(userId ? { ...base, toUserId: userId } : { ...base, to: target });
    if (!userId || !retryByTarget(answer)) return answer;
    return target ? postDirect({ ...base, to: target }) : null;
  }

  // Joins the ringing room as its caller.
  async function ring(answer, generation, { name, target, userId }) {
    const { invitationId, roomCode, expiresAt } = answer.body ?? {};
    if (!invitationId || !roomCode) throw new Error('direct call answer without an invitation');
    const value = await connection.ticket();
    if (generation !== state.generation) return;
    if (!value) {
      ui.alert('call.loginRequired');
      return;
    }
    state.outgoingRing = { invitationId: String(invitationId), name, target, userId };
    localCopy.setInvitation(String(invitationId));
    await connection.connect(value, generation);
    roomSettings();
    state.joinMessage = {
      type: 'join_room', roomCode: normalizeRoomCode(roomCode), ...state.languages, displayName: displayName(),
      ttsEnabled: audio.speechEnabled(), clientApp: 'desktop',
    };
    send(state.joinMessage);
    showView('ringing');
    presence?.beginRinging(name, ringDeadline(expiresAt, now(), DIAL_RING_MS));
  }

  async function dial(target, name, userId) {
    const generation = connection.newAttempt();
    storeLanguages();
    const s = deps.settings();
    const base = { ...state.languages, ttsEnabled: s.ttsEnabled === true, localSave: true };
    try {
      const answer = await requestDirect(base, target, userId);
      if (answer === null) {
        presence?.showError('CALL_NEEDS_TARGET');
        return;
      }
      if (generation !== state.generation) return;
      if (!answer.ok) {
        const refusal = dialRefusal(answer.code);
        if (refusal.result) presence?.showResult(refusal.result, name, target, userId);
        else presence?.showError(refusal.error);
        return;
      }
      await ring(answer, generation, { name, target, userId });
    } catch (error) {
      state.outgoingRing = null;
      if (generation !== state.generation) return;
      console.error('[call] direct call error:', error);
      presence?.showError(null);
    }
  }

  async function cancelRinging() {
    const ring = state.outgoingRing;
    if (!ring) return;
    try {
      await deps.calls.invitation(ring.invitationId, 'cancel');
    } catch {
      // the ring ends either way
    }
    // Ends as when the room says the ring was cancelled.
    handlers.call_cancelled();
  }

  // --- in the call -----------------------------------------------------------

  function applyLanguages(choice) {
    if (state.view === 'ended') return;
    if (!state.roomCode && !socketOpen()) {
      storeLanguages(choice);
      changed();
      return;
    }
    if (!socketOpen() || state.languageUpdate.pending) return;
    state.languageUpdate.pending = true;
    state.languageUpdate.statusKey = 'call.languagesUpdating';
    audio.stopSpeech();
    send({ type: 'update_languages', sourceLanguage: choice.sourceLanguage, language: choice.language });
    state.languageUpdate.timer = t.setTimeout(() => {
      state.languageUpdate.timer = null;
      failLanguageUpdate();
      changed();
    }, LANGUAGE_UPDATE_LIMIT_MS);
    changed();
  }

  function toggleMute() {
    const muted = !audio.isMuted();
    audio.setMuted(muted);
    if (muted) audio.stopMic();
    else audio.startMic();
    send({ type: 'toggle_mute', muted });
    changed();
  }

  function toggleSpeech() {
    const enabled = !audio.speechEnabled();
    audio.setSpeechEnabled(enabled);
    if (!enabled) audio.stopSpeech();
    state.speechErrorKey = null;
    send({ type: 'toggle_tts', enabled });
    changed();
  }

  function blockUser(userId) {
    send({ type: 'block_user', userId });
  }

  function reportUser(userId, reason, details, block) {
    send({ type: 'report_user', userId, reason, details: String(details ?? '').trim().slice(0, REPORT_DETAILS_LIMIT), block: block === true });
  }

  async function endCall() {
    state.endedRoomCode = state.roomCode;
    state.endStatusKey = 'call.loading';
    changed();
    if (state.isHost && socketOpen()) {
      const generation = state.generation;
      send({ type: 'save_transcript' });
      send({ type: 'close_room' });
      await room.wait(HOST_END_WAIT_MS);
      // A room_closed that came in meanwhile has ended the call already.
      if (generation !== state.generation) return;
    }
    leave();
    showView('ended');
    state.endStatusKey = 'call.loading';
    changed();
    await after.lookupCallLogId();
  }

  function cancelWaiting() {
    leave();
    showView('setup');
  }

  // --- what presence uses ----------------------------------------------------

  const host = {
    dial,
    cancelRinging,
    join,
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
    createRoom,
    joinByCode,
    join,
    dial,
    cancelRinging,
    applyLanguages,
    storeLanguages,
    toggleMute,
    toggleSpeech,
    blockUser,
    reportUser,
    endCall,
    cancelWaiting,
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
