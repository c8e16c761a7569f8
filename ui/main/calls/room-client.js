// The call room client: one room socket at a time, the room protocol both
// ways, reconnecting, the views and what the user does before, during and
// after a call. The screen draws `state` after every `onChange`; audio and
// the local copy come in as services.

import { applySubtitle } from './subtitles.js';
import { AccountApiError } from '../account.js';

// Sizes no real room message reaches; larger ones are dropped unread. The
// largest text message is a translated-speech clip in base64 (a minute of
// speech is under 1.5 MB); an audio frame holds 4,096 samples of 16 bits.
export const ROOM_MESSAGE_LIMIT = 8 * 1024 * 1024;
export const ROOM_FRAME_LIMIT = 1024 * 1024;

export const VIEWS = Object.freeze(['setup', 'waiting', 'ringing', 'active', 'ended']);
export const LANGUAGES_KEY = 'parlevo.call.languages.v1';
const CONNECT_LIMIT_MS = 10000;
const KEEPALIVE_MS = 15000;
const LANGUAGE_UPDATE_LIMIT_MS = 10000;
const HOST_END_WAIT_MS = 600;
const LOOKUP_TRIES = 8;
const LOOKUP_GAP_MS = 500;
const DIAL_RING_MS = 45000;
const OPEN = 1;

// Typed room codes: upper case, letters and digits only, nine at most, in
// groups of three.
export function normalizeRoomCode(text) {
  const raw = String(text ?? '').toUpperCase().replace(/[^A-Z0-9]/g, '').slice(0, 9);
  return raw.match(/.{1,3}/g)?.join('-') ?? '';
}

// The account service's socket address for `path`: the API base without its
// "/api", on the WebSocket scheme that matches its HTTP scheme.
export function socketUrl(apiBase, path, ticket) {
  const base = String(apiBase).replace(/\/+$/, '').replace(/\/api$/, '');
  const ws = base.replace(/^http(s?):/i, (_, secure) => `ws${secure}:`);
  return `${ws}${path}?token=${encodeURIComponent(ticket)}`;
}

export const reconnectDelayMs = (count) => Math.min(1200 * count, 5000);

// An account service error body's call error code, or null.
export function callErrorCode(body) {
  for (const value of [body?.code, body?.errorCode, body?.error]) {
    if (typeof value === 'string' && /^CALL_[A-Z_]+$/.test(value)) return value;
  }
  return null;
}

// A stored language choice, kept only when the catalogue has its languages.
export function readLanguageChoice(stored, catalogue, uiLanguage) {
  const known = new Set(catalogue);
  const fallback = known.has(uiLanguage) ? uiLanguage : 'en';
  let value = null;
  try {
    value = JSON.parse(stored ?? 'null');
  } catch {
    value = null;
  }
  const language = typeof value?.language === 'string' ? value.language : '';
  const sourceLanguage = typeof value?.sourceLanguage === 'string' ? value.sourceLanguage : '';
  if (known.has(language) && (sourceLanguage === '' || known.has(sourceLanguage))) return { sourceLanguage, language };
  return { sourceLanguage: fallback, language: fallback };
}

// deps: apiBase (the account API base, read when a socket opens), calls (the
// account client's call resources), fetchWsTicket,
// WebSocket, timers {setTimeout, clearTimeout, setInterval, clearInterval},
// now, uiLocale(), catalogue (codes), storage, settings() (the setup view's
// fields), audio, localCopy, ui {onChange, toast, alert, goToCallScreen,
// copy, saveBlob}.
export function createCallRoomClient(deps) {
  const t = deps.timers ?? globalThis;
  const now = deps.now ?? Date.now;
  const ui = deps.ui;
  const audio = deps.audio;
  const localCopy = deps.localCopy;
  let presence = null;
  const wait = (ms) => new Promise((resolve) => t.setTimeout(resolve, ms));

  const state = {
    socket: null,
    generation: 0,
    ended: false,
    joinMessage: null,
    reconnectCount: 0,
    reconnectTimer: null,
    keepaliveTimer: null,
    roomCode: '',
    isHost: false,
    ownUserId: '',
    participants: new Map(),
    blocked: new Set(),
    translationStates: new Map(),
    statusKey: null,
    statusValues: {},
    speechErrorKey: null,
    setupErrorKey: null,
    endStatusKey: null,
    safetyStatusKey: null,
    safetyDialogOpen: false,
    languages: readLanguageChoice(deps.storage?.getItem(LANGUAGES_KEY), deps.catalogue, deps.uiLocale()),
    languageUpdate: { pending: false, timer: null, statusKey: null },
    invite: { link: '', roomCode: '', request: null, statusKey: null, statusText: '' },
    callLogId: null,
    endedRoomCode: '',
    outgoingRing: null,
    view: 'setup',
    subtitles: [],
    speakerColors: new Map(),
  };

  const changed = () => ui.onChange?.(state);
  const socketOpen = () => state.socket !== null && state.socket.readyState === OPEN;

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

  // --- teardown and attempts -------------------------------------------------

  function clearLanguageUpdate() {
    t.clearTimeout(state.languageUpdate.timer);
    state.languageUpdate.pending = false;
    state.languageUpdate.timer = null;
  }

  // Everything a dropped socket leaves behind; a full teardown also stops
  // the microphone and finishes the local copy.
  function teardown(full) {
    t.clearInterval(state.keepaliveTimer);
    state.keepaliveTimer = null;
    audio.stopSpeech();
    audio.stopOriginal(true);
    clearLanguageUpdate();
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

  function closeSocket(socket) {
    if (socket && socket.readyState <= OPEN) {
      try {
        socket.close();
      } catch {
        // already closing
      }
    }
  }

  function newAttempt() {
    state.generation += 1;
    state.ended = false;
    state.joinMessage = null;
    state.reconnectCount = 0;
    t.clearTimeout(state.reconnectTimer);
    state.reconnectTimer = null;
    const old = state.socket;
    teardown(true);
    closeSocket(old);
    return state.generation;
  }

  function leave() {
    state.ended = true;
    state.generation += 1;
    t.clearTimeout(state.reconnectTimer);
    state.reconnectTimer = null;
    send({ type: 'leave_room' });
    const old = state.socket;
    teardown(true);
    closeSocket(old);
    state.roomCode = '';
    state.invite = { link: '', roomCode: '', request: null, statusKey: null, statusText: '' };
    state.joinMessage = null;
    state.reconnectCount = 0;
    state.participants.clear();
    state.languageUpdate.statusKey = null;
  }

  // --- the socket --------------------------------------------------------------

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
        state.keepaliveTimer = t.setInterval(() => {
          if (state.socket === socket) send({ type: 'keepalive' });
        }, KEEPALIVE_MS);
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

  async function ticket() {
    const value = await deps.fetchWsTicket();
    return typeof value === 'string' && value ? value : null;
  }

  function onClose(socket, event) {
    if (socket !== state.socket) return;
    const code = Number(event?.code);
    if (code === 4001) {
      removedByHost();
      return;
    }
    if (code === 1000 || code === 1001 || state.ended) {
      if (state.ended) {
        state.socket = null;
        return;
      }
      const hadRoom = Boolean(state.roomCode);
      state.endedRoomCode = state.roomCode;
      leave();
      showView(hadRoom ? 'ended' : 'setup');
      if (hadRoom) void lookupCallLogId();
      return;
    }
    scheduleReconnect();
  }

  function scheduleReconnect() {
    if (state.ended || !state.joinMessage || state.reconnectTimer) return;
    state.reconnectCount += 1;
    const generation = state.generation;
    const old = state.socket;
    teardown(false);
    closeSocket(old);
    state.statusKey = 'call.translationRecovering';
    state.translationStates.set('connection', 'recovering');
    ui.toast('call.translationRecovering', {}, 2000);
    changed();
    state.reconnectTimer = t.setTimeout(async () => {
      state.reconnectTimer = null;
      if (generation !== state.generation || state.ended || !state.joinMessage) return;
      try {
        const value = await ticket();
        if (!value) throw new Error('Missing ticket');
        await connect(value, generation);
        audio.setSpeechEnabled(audio.speechEnabled());
        send({ ...state.joinMessage, ...state.languages, ttsEnabled: audio.speechEnabled() });
      } catch (error) {
        if (generation !== state.generation || state.ended) return;
        console.warn('[Call] Reconnect failed:', error);
        scheduleReconnect();
      }
    }, reconnectDelayMs(state.reconnectCount));
  }

  // --- received messages -----------------------------------------------------

  function onFrame(socket, data) {
    if (socket !== state.socket) return;
    if (typeof data !== 'string') {
      const bytes = data instanceof ArrayBuffer ? data : data?.buffer;
      if (!bytes || bytes.byteLength < 1) return;
      if (bytes.byteLength > ROOM_FRAME_LIMIT) {
        console.warn(`[Call] audio frame of ${bytes.byteLength} bytes refused`);
        return;
      }
      audio.playOriginal(bytes);
      localCopy.pushRemote(bytes);
      return;
    }
    if (data.length > ROOM_MESSAGE_LIMIT) {
      console.warn(`[Call] room message of ${data.length} characters refused`);
      return;
    }
    let message;
    try {
      message = JSON.parse(data);
    } catch {
      return;
    }
    if (!message || typeof message !== 'object' || Array.isArray(message)) return;
    const handler = HANDLERS[message.type];
    if (handler) handler(message);
    changed();
  }

  function replaceParticipants(list) {
    state.participants.clear();
    for (const p of Array.isArray(list) ? list : []) {
      const id = String(p?.userId ?? '');
      if (id) state.participants.set(id, String(p?.displayName ?? ''));
    }
  }

  function joinMessageFor(roomCode) {
    const settings = deps.settings();
    return {
      type: 'join_room', roomCode, ...state.languages, displayName: displayName(), ttsEnabled: audio.speechEnabled(),
      clientApp: 'desktop', useClonedVoice: settings.useClonedVoice === true,
    };
  }

  function clearAfterCall() {
    state.callLogId = null;
    state.endedRoomCode = '';
    state.invite = { link: '', roomCode: '', request: null, statusKey: null, statusText: '' };
  }

  function endOutgoingRing(kind) {
    const ring = state.outgoingRing;
    if (!ring) return;
    state.outgoingRing = null;
    send({ type: 'close_room' });
    leave();
    showView('setup');
    presence?.endRinging();
    presence?.showResult(kind, ring.name, ring.target, ring.userId);
  }

  function endRingState() {
    if (!state.outgoingRing) return;
    state.outgoingRing = null;
    presence?.endRinging();
  }

  function setStatus(key, values = {}) {
    state.statusKey = key;
    state.statusValues = values;
  }

  function failLanguageUpdate() {
    if (!state.languageUpdate.pending) return;
    clearLanguageUpdate();
    state.languageUpdate.statusKey = 'call.languagesUpdateFailed';
  }

  const HANDLERS = {
    welcome(m) {
      state.ownUserId = String(m.userId ?? '');
    },
    room_created(m) {
      state.isHost = true;
      state.roomCode = normalizeRoomCode(m.roomCode);
      // The host counts among the participants, so that one guest leaving
      // a room of three keeps the call going.
      state.participants.clear();
      if (state.ownUserId) state.participants.set(state.ownUserId, displayName());
      clearAfterCall();
      state.joinMessage = joinMessageFor(state.roomCode);
      state.reconnectCount = 0;
      showView('waiting');
      void createInviteLink().catch(() => {});
    },
    room_joined(m) {
      state.roomCode = normalizeRoomCode(m.roomCode) || state.roomCode;
      state.isHost = Boolean(state.ownUserId) && String(m.creatorId ?? '') === state.ownUserId;
      setStatus('call.roomConnected');
      if (audio.isMuted()) send({ type: 'toggle_mute', muted: true });
      clearAfterCall();
      state.joinMessage = joinMessageFor(state.roomCode);
      state.reconnectCount = 0;
      replaceParticipants(m.participants);
      state.translationStates.clear();
      localCopy.tracker.roomJoined(m);
      state.subtitles = [];
      state.speakerColors.clear();
      if (m.callActive === true) showView('active');
      else showView(state.outgoingRing ? 'ringing' : 'waiting');
      if (m.callActive === true) audio.startMic();
      else audio.stopMic();
    },
    call_declined: () => endOutgoingRing('declined'),
    call_busy: () => endOutgoingRing('busy'),
    call_timeout: () => endOutgoingRing('unreachable'),
    call_cancelled: () => endOutgoingRing('cancelled'),
    call_active(m) {
      endRingState();
      setStatus('call.roomConnected');
      state.translationStates.delete('connection');
      if (Array.isArray(m.participants)) replaceParticipants(m.participants);
      showView('active');
      audio.startMic();
    },
    participant_joined(m) {
      endRingState();
      const id = String(m.userId ?? '');
      const name = String(m.displayName ?? '');
      if (id) state.participants.set(id, name);
      localCopy.tracker.participantJoined(m);
      showView('active');
      setStatus('call.joined', { name });
      ui.toast('call.joinedCall', { name }, 2000);
      audio.startMic();
    },
    participant_left(m) {
      const id = String(m.userId ?? '');
      state.participants.delete(id);
      state.translationStates.delete(id);
      localCopy.tracker.participantLeft(m);
      if (state.participants.size < 2) {
        audio.stopMic();
        audio.stopSpeech();
        showView('waiting');
      }
      setStatus('call.left', { name: String(m.displayName ?? '') });
    },
    participants_sync(m) {
      localCopy.tracker.participantsSync(m.participants);
    },
    local_save_status(m) {
      localCopy.tracker.status(m);
    },
    subtitle(m) {
      if (state.blocked.has(String(m.speaker ?? ''))) return;
      if (m.isFinal) localCopy.addSubtitle(m);
      state.subtitles = applySubtitle(state.subtitles, m, state.speakerColors);
    },
    translation_status(m) {
      state.translationStates.set(String(m.userId ?? ''), String(m.status ?? ''));
      state.translationStates.delete('connection');
    },
    tts_audio(m) {
      if (!audio.speechEnabled() || state.languageUpdate.pending) return;
      if (m.language !== undefined && m.language !== null && m.language !== state.languages.language) return;
      audio.queueSpeech(m);
    },
    tts_skipped(m) {
      if (m.reason === 'stale' || m.reason === 'stale_after_synthesis') return;
      state.speechErrorKey = 'call.ttsUnavailable';
    },
    participant_languages_updated(m) {
      audio.stopSpeech();
      if (String(m.userId ?? '') !== state.ownUserId || !state.ownUserId) return;
      clearLanguageUpdate();
      const source = m.sourceLanguage === 'auto' ? '' : String(m.sourceLanguage ?? '');
      storeLanguages({ sourceLanguage: source, language: String(m.language ?? state.languages.language) });
      if (state.joinMessage) state.joinMessage = { ...state.joinMessage, ...state.languages };
      state.languageUpdate.statusKey = 'call.languagesUpdated';
    },
    transcript_saved(m) {
      if (m.callLogId) state.callLogId = String(m.callLogId);
      state.endStatusKey = m.success === false ? 'call.noTranscript' : 'call.savedToCloud';
    },
    transcript_shared(m) {
      state.endStatusKey = m.success ? 'call.transcriptSent' : 'call.transcriptSendFailed';
    },
    report_submitted() {
      state.safetyDialogOpen = false;
      state.safetyStatusKey = 'call.safety.reportSent';
    },
    user_blocked(m) {
      state.blocked.add(String(m.userId ?? ''));
      state.safetyDialogOpen = false;
      state.safetyStatusKey = 'call.safety.blocked';
    },
    safety_error(m) {
      state.safetyStatusKey = m.code === 'rate_limited' ? 'call.safety.rateLimited' : 'call.safety.failed';
    },
    kicked: () => removedByHost(),
    room_closed() {
      state.endedRoomCode = state.roomCode || state.endedRoomCode;
      leave();
      showView('ended');
      void lookupCallLogId();
      ui.toast('call.roomClosed', {}, 2000);
    },
    error(m) {
      const key = m.code === 'CALL_INVALID_LANGUAGE' ? 'call.invalidLanguage' : 'call.callError';
      setStatus(key);
      failLanguageUpdate();
      ui.toast(key, {}, 3000);
    },
  };

  function removedByHost() {
    if (state.ended) return;
    state.endedRoomCode = state.roomCode;
    leave();
    showView('ended');
    state.endStatusKey = 'call.kickedByHost';
    ui.toast('call.kickedByHost', {}, 4000);
    changed();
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
    const generation = newAttempt();
    try {
      const value = await ticket();
      if (generation !== state.generation) return;
      if (!value) {
        fail('call.loginRequired');
        return;
      }
      await connect(value, generation);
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

  async function joinByCode(typed, choice) {
    state.setupErrorKey = null;
    const roomCode = normalizeRoomCode(typed);
    if (roomCode.length !== 11) {
      setupFailed('call.invalidRoomCode');
      return;
    }
    await enterRoom(() => {
      storeLanguages(choice ?? state.languages);
      roomSettings();
      state.joinMessage = joinMessageFor(roomCode);
      send(state.joinMessage);
      setStatus('call.joining');
      changed();
    }, setupFailed);
  }

  // Joins an invitation accepted through presence.
  function join(roomCode, invitationId) {
    ui.goToCallScreen?.();
    return enterRoom(() => {
      storeLanguages();
      const s = roomSettings();
      localCopy.setInvitation(invitationId);
      state.joinMessage = {
        type: 'join_room', roomCode: normalizeRoomCode(roomCode), ...state.languages, displayName: displayName(),
        ttsEnabled: s.ttsEnabled === true, clientApp: 'desktop', invitationId,
      };
      send(state.joinMessage);
      setStatus('call.joining');
      changed();
    }, (key) => ui.alert(key));
  }

  async function postDirect(body) {
    const answer = await deps.calls.direct(body);
    return { ...answer, code: callErrorCode(answer.body) };
  }

  async function dial(target, name, userId) {
    const generation = newAttempt();
    storeLanguages();
    const s = deps.settings();
    const base = { ...state.languages, ttsEnabled: s.ttsEnabled === true, localSave: true };
    try {
      let answer = await postDirect(userId ? { ...base, toUserId: userId } : { ...base, to: target });
      if (!answer.ok && userId && (answer.status === 400 || answer.status === 422) && !answer.code) {
        if (!target) {
          presence?.showError('CALL_NEEDS_TARGET');
          return;
        }
        answer = await postDirect({ ...base, to: target });
      }
      if (generation !== state.generation) return;
      if (!answer.ok) {
        if (answer.code === 'CALL_TARGET_UNREACHABLE') presence?.showResult('unreachable', name, target, userId);
        else if (answer.code === 'CALL_TARGET_BUSY') presence?.showResult('busy', name, target, userId);
        else presence?.showError(answer.code);
        return;
      }
      const { invitationId, roomCode, expiresAt } = answer.body ?? {};
      if (!invitationId || !roomCode) throw new Error('direct call answer without an invitation');
      const value = await ticket();
      if (generation !== state.generation) return;
      if (!value) {
        ui.alert('call.loginRequired');
        return;
      }
      state.outgoingRing = { invitationId: String(invitationId), name, target, userId };
      localCopy.setInvitation(String(invitationId));
      await connect(value, generation);
      roomSettings();
      state.joinMessage = {
        type: 'join_room', roomCode: normalizeRoomCode(roomCode), ...state.languages, displayName: displayName(),
        ttsEnabled: audio.speechEnabled(), clientApp: 'desktop',
      };
      send(state.joinMessage);
      showView('ringing');
      const parsed = typeof expiresAt === 'number' ? expiresAt : Date.parse(String(expiresAt ?? ''));
      presence?.beginRinging(name, Number.isFinite(parsed) ? parsed : now() + DIAL_RING_MS);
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
    endOutgoingRing('cancelled');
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
    send({ type: 'report_user', userId, reason, details: String(details ?? '').trim().slice(0, 500), block: block === true });
  }

  async function endCall() {
    state.endedRoomCode = state.roomCode;
    state.endStatusKey = 'call.loading';
    changed();
    if (state.isHost && socketOpen()) {
      const generation = state.generation;
      send({ type: 'save_transcript' });
      send({ type: 'close_room' });
      await wait(HOST_END_WAIT_MS);
      // A room_closed that came in meanwhile has ended the call already.
      if (generation !== state.generation) return;
    }
    leave();
    showView('ended');
    state.endStatusKey = 'call.loading';
    changed();
    await lookupCallLogId();
  }

  function cancelWaiting() {
    leave();
    showView('setup');
  }

  function newCall() {
    showView('setup');
  }

  // The id of the call that just ended, asked for by that room's code only:
  // without a code there is no call to name, and the account's newest call
  // may be another one.
  async function lookupCallLogId() {
    if (state.callLogId) return state.callLogId;
    const code = state.endedRoomCode || state.roomCode;
    if (!code) return null;
    for (let i = 0; i < LOOKUP_TRIES; i += 1) {
      if (i > 0) await wait(LOOKUP_GAP_MS);
      if (state.callLogId) return state.callLogId;
      if ((state.endedRoomCode || state.roomCode) !== code) return null;
      try {
        const body = await deps.calls.ofRoom(code).catch((error) => {
          if (error instanceof AccountApiError) return null;
          throw error;
        });
        const first = Array.isArray(body?.calls) ? body.calls[0] : null;
        const sameRoom = !first?.roomCode || normalizeRoomCode(first.roomCode) === normalizeRoomCode(code);
        if (first?.id && sameRoom) {
          state.callLogId = String(first.id);
          return state.callLogId;
        }
      } catch {
        // asked again below
      }
    }
    return null;
  }

  async function afterCall(run) {
    state.endStatusKey = 'call.loading';
    changed();
    try {
      state.endStatusKey = await run();
    } catch (error) {
      console.warn('[call] after-call request failed:', error);
      state.endStatusKey = 'call.callError';
    }
    changed();
  }

  const saveTranscript = () => afterCall(async () => ((await lookupCallLogId()) ? 'call.savedToCloud' : 'call.noCallHistory'));

  const downloadRecording = (dateText) =>
    afterCall(async () => {
      const id = await lookupCallLogId();
      if (!id) throw new Error('no call log id');
      const info = await deps.calls.get(id);
      if (info?.isRecorded === false) return 'call.noRecording';
      const recording = await deps.calls.recordingWithToken(id);
      const saved = await ui.saveBlob(recording, `call-recording-${dateText}.wav`);
      return saved ? 'call.fileSaved' : null;
    });

  function shareByEmail(email) {
    if (!String(email ?? '').includes('@')) {
      state.endStatusKey = 'call.invalidEmail';
      changed();
      return Promise.resolve(false);
    }
    let sent = false;
    return afterCall(async () => {
      const id = await lookupCallLogId();
      if (!id) throw new Error('no call log id');
      sent = await deps.calls.share(id, String(email).trim()).then(() => true, (error) => {
        if (error instanceof AccountApiError) return false;
        throw error;
      });
      return sent ? 'call.transcriptSent' : 'call.transcriptSendFailed';
    }).then(() => sent);
  }

  // --- the invite link -------------------------------------------------------

  async function createInviteLink() {
    const roomCode = state.roomCode;
    if (!roomCode) {
      state.invite.statusKey = 'call.invalidRoomCode';
      setStatus('call.invalidRoomCode');
      changed();
      throw new Error('no room code');
    }
    if (state.invite.link && state.invite.roomCode === roomCode) return state.invite.link;
    if (state.invite.request) return state.invite.request;
    const request = (async () => {
      const fallback = 'Could not create guest invite link';
      const body = await deps.calls.invite(roomCode).catch((error) => {
        throw error instanceof AccountApiError ? new Error(error.serverError || fallback) : error;
      });
      const link = typeof body?.inviteUrl === 'string' ? body.inviteUrl : '';
      if (!link) throw new Error(typeof body?.error === 'string' ? body.error : fallback);
      return link;
    })();
    state.invite.request = request;
    changed();
    try {
      const link = await request;
      if (state.roomCode !== roomCode) return link;
      state.invite.link = link;
      state.invite.roomCode = roomCode;
      state.invite.statusKey = 'call.inviteReady';
      return link;
    } catch (error) {
      console.warn('[call] invite link failed:', error);
      if (state.roomCode === roomCode) state.invite.statusKey = 'call.inviteFailed';
      throw error;
    } finally {
      if (state.invite.request === request) state.invite.request = null;
      changed();
    }
  }

  async function copyInviteLink() {
    const link = await createInviteLink();
    await ui.copy(link);
    state.invite.statusKey = 'call.inviteCopied';
    ui.toast('call.inviteCopied', {}, 2000);
    changed();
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
    newCall,
    lookupCallLogId,
    saveTranscript,
    downloadRecording,
    shareByEmail,
    createInviteLink,
    copyInviteLink,
    markLocalSaveFailed: () => send({ type: 'set_local_save', enabled: false }),
    // Signing out leaves any room and drops a ring, so no call outlives the
    // account it was made with.
    leaveForSignOut() {
      state.outgoingRing = null;
      if (state.socket) leave();
      else teardown(true);
      state.blocked.clear();
      showView('setup');
    },
    showView,
  };
}
