// Presence: the socket that rings this device, the incoming-call banner with
// its ring tone and countdown, dialling people by e-mail or Parlevo ID, the
// recent contacts and missed calls, and the call settings. Calls themselves
// run in the room client, reached through its host interface.
import { socketUrl, callErrorCode } from './room-client.js';
import { AccountApiError } from '../account.js';

// Presence messages are a few hundred characters (an invitation with its
// caller); anything larger is dropped unread.
export const PRESENCE_MESSAGE_LIMIT = 64 * 1024;

export const RING_PREF_KEY = 'parlevo.call.ringOnThisDevice';
const PING_MS = 25000;
const TICK_MS = 500;
const NOTICE_MS = 5000;
const PAGE = 10;
const MISSED_SHOWN = 5;
const HANDLE = /^[a-z0-9][a-z0-9._-]{2,19}$/i;
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export const CALL_ERROR_KEYS = Object.freeze({
  CALL_TARGET_UNREACHABLE: 'call.direct.errorUnreachable',
  CALL_TARGET_BUSY: 'call.direct.errorBusy',
  CALL_SELF_CALL: 'call.direct.errorSelfCall',
  CALL_RATE_LIMITED: 'call.direct.errorRateLimited',
  CALL_INVITATION_EXPIRED: 'call.direct.errorExpired',
  CALL_INVITATION_TAKEN: 'call.direct.errorTaken',
  CALL_HANDLE_TAKEN: 'call.settings.handleTaken',
  CALL_HANDLE_INVALID: 'call.settings.handleInvalid',
  CALL_NEEDS_TARGET: 'call.direct.enterTarget',
});

export const isValidHandle = (text) => HANDLE.test(String(text ?? ''));

const stripAt = (text) => String(text ?? '').trim().replace(/^[@＠]/, '');

// What a typed dial target calls: "@handle" or an address, lower-cased; ''
// when it is neither.
export function normalizeDialTarget(text) {
  const value = String(text ?? '').trim();
  if (/^[@＠]/.test(value)) {
    const handle = value.slice(1).trim();
    return isValidHandle(handle) ? `@${handle.toLowerCase()}` : '';
  }
  if (EMAIL.test(value)) return value.toLowerCase();
  if (isValidHandle(value) && !value.includes('.')) return `@${value.toLowerCase()}`;
  return '';
}

export function maskEmail(email) {
  const value = String(email ?? '').trim();
  const at = value.lastIndexOf('@');
  if (at <= 0) return '';
  const local = value.slice(0, at);
  if (local.includes('*')) return value;
  return `${local[0]}***${value.slice(at)}`;
}

// Folded for matching: no accents, "đ" as "d", lower case.
export function foldText(text) {
  return String(text ?? '')
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .replace(/[đĐ]/g, 'd')
    .toLowerCase()
    .trim();
}

export function partyName(party, fallback = 'Parlevo user') {
  const name = String(party?.displayName ?? party?.name ?? '').trim();
  if (name) return name;
  const handle = stripAt(party?.callHandle);
  if (handle) return `@${handle}`;
  const email = String(party?.email ?? '').trim();
  return email || fallback;
}

export function normalizeContact(raw) {
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return null;
  const direction = ['incoming', 'room', 'outgoing'].includes(raw.lastDirection) ? raw.lastDirection : '';
  return {
    userId: String(raw.userId ?? raw.id ?? ''),
    displayName: String(raw.displayName ?? raw.name ?? '').trim(),
    callHandle: stripAt(raw.callHandle),
    emailHint: typeof raw.emailHint === 'string' && raw.emailHint ? raw.emailHint : maskEmail(raw.email),
    lastCallAt: typeof raw.lastCallAt === 'string' ? raw.lastCallAt : null,
    lastDirection: direction,
    callCount: Number.isFinite(Number(raw.callCount)) ? Number(raw.callCount) : 0,
  };
}

export function filterContacts(contacts, typed) {
  const needle = foldText(String(typed ?? '').trim().replace(/^[@＠]/, ''));
  if (!needle) return contacts;
  return contacts.filter((c) => foldText([c.displayName, c.callHandle, c.emailHint].join(' ')).includes(needle));
}

// The wait before presence reconnect number `attempts`, `r` in [0, 1).
export function presenceBackoffMs(attempts, r) {
  const base = Math.min(30000, 1000 * 2 ** Math.max(0, attempts - 1));
  return Math.round(base * (0.8 + 0.4 * r));
}

export function secondsLeft(expiresAt, nowMs) {
  let at = typeof expiresAt === 'number' ? expiresAt : Number(expiresAt);
  if (!Number.isFinite(at)) at = Date.parse(String(expiresAt ?? ''));
  if (!Number.isFinite(at)) return 0;
  return Math.max(0, Math.ceil((at - nowMs) / 1000));
}

// deps: apiBase (the account API base, read when a socket opens), calls (the
// account client's call resources), fetchWsTicket, bringToFront, WebSocket, timers,
// now, random, storage, view (the page's drawing of the banner, notice,
// lists, status and ringing clock; every method optional), ring (starts the
// ring tone, answers its stop action or null).
export function createPresenceClient(deps) {
  const t = deps.timers ?? globalThis;
  const now = deps.now ?? Date.now;
  const random = deps.random ?? Math.random;
  const view = deps.view ?? {};
  const state = {
    started: false, socket: null, attempts: 0, reconnectTimer: null, pingTimer: null,
    invitation: null, countdownTimer: null, accepting: null, ringStop: null,
    notice: null, noticeTimer: null, host: null, outgoing: null, clockTimer: null,
    errorKey: null, result: null, contacts: [], missed: [], listState: 'loading', shown: PAGE,
    dialing: false, interacted: false,
  };
  const draw = (what) => view[what]?.(state);

  const ringPreference = () => deps.storage?.getItem(RING_PREF_KEY) !== 'false';

  // --- the socket ------------------------------------------------------------

  function scheduleReconnect() {
    if (!state.started || state.reconnectTimer) return;
    state.attempts += 1;
    state.reconnectTimer = t.setTimeout(() => {
      state.reconnectTimer = null;
      void connect();
    }, presenceBackoffMs(state.attempts, random()));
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
      if (state.socket !== socket || typeof event.data !== 'string') return;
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
    };
  }

  function matches(message) {
    const id = message.invitationId;
    if (id === undefined || id === null || id === '') return Boolean(state.invitation);
    return state.invitation !== null && String(id) === state.invitation.invitationId;
  }

  function onMessage(message) {
    switch (message.type) {
      case 'incoming_call':
        incoming(message);
        break;
      case 'call_answered_elsewhere':
        if (state.accepting && (!message.invitationId || String(message.invitationId) === state.accepting)) return;
        if (matches(message)) endInvitation(['call.incoming.answeredElsewhere', {}]);
        break;
      case 'call_cancelled':
        if (matches(message)) endInvitation(['call.incoming.cancelledByCaller', {}]);
        break;
      case 'call_timeout':
        if (matches(message)) endInvitation(['call.incoming.missed', { name: callerName() }]);
        break;
      default:
        break;
    }
  }

  // --- the incoming invitation -----------------------------------------------

  const callerName = () => partyName(state.invitation?.caller);

  function incoming(message) {
    if (!message.invitationId) return;
    clearBanner();
    const caller = message.caller && typeof message.caller === 'object' ? message.caller : {};
    state.invitation = {
      invitationId: String(message.invitationId),
      roomCode: String(message.roomCode ?? ''),
      caller: {
        userId: caller.userId ?? caller.id ?? null,
        displayName: caller.displayName ?? caller.name ?? '',
        callHandle: caller.callHandle ?? '',
        email: caller.email ?? '',
        language: typeof caller.language === 'string' ? caller.language : '',
      },
      expiresAt: message.expiresAt,
      localSave: message.localSave === true,
    };
    draw('banner');
    startRing();
    void Promise.resolve()
      .then(() => deps.bringToFront?.())
      .catch(() => {});
    state.countdownTimer = t.setInterval(tick, TICK_MS);
  }

  function tick() {
    if (!state.invitation) return;
    if (secondsLeft(state.invitation.expiresAt, now()) <= 0) {
      endInvitation(['call.incoming.missed', { name: callerName() }]);
      return;
    }
    draw('banner');
  }

  function startRing() {
    if (state.ringStop || !state.invitation || !ringPreference() || !state.interacted) return;
    try {
      state.ringStop = deps.ring?.() ?? null;
    } catch {
      state.ringStop = null;
    }
  }

  function stopRing() {
    const stop = state.ringStop;
    state.ringStop = null;
    try {
      stop?.();
    } catch {
      // the tone is gone either way
    }
  }

  function clearBanner() {
    t.clearInterval(state.countdownTimer);
    state.countdownTimer = null;
    stopRing();
    state.invitation = null;
    draw('banner');
  }

  function showNotice(notice) {
    t.clearTimeout(state.noticeTimer);
    state.notice = notice ? { key: notice[0], values: notice[1] } : null;
    draw('notice');
    if (!notice) return;
    state.noticeTimer = t.setTimeout(() => {
      state.notice = null;
      state.noticeTimer = null;
      draw('notice');
    }, NOTICE_MS);
  }

  function endInvitation(notice) {
    clearBanner();
    showNotice(notice);
  }

  async function accept(language) {
    const invitation = state.invitation;
    if (!invitation) return;
    state.accepting = invitation.invitationId;
    try {
      let body;
      try {
        body = await deps.calls.invitation(invitation.invitationId, 'accept');
      } catch (error) {
        if (!(error instanceof AccountApiError)) throw error;
        const code = callErrorCode(error.body);
        if (code === 'CALL_INVITATION_TAKEN' || code === 'CALL_INVITATION_EXPIRED') clearBanner();
        showNotice([CALL_ERROR_KEYS[code] ?? 'call.incoming.acceptFailed', {}]);
        return;
      }
      clearBanner();
      if (language) state.host?.setReceiveLanguage(language);
      await state.host?.join(String(body?.roomCode || invitation.roomCode), invitation.invitationId);
    } catch (error) {
      console.warn('[call] accept failed:', error);
      showNotice(['call.incoming.acceptFailed', {}]);
    } finally {
      state.accepting = null;
    }
  }

  async function decline() {
    const invitation = state.invitation;
    if (!invitation) return;
    clearBanner();
    try {
      await deps.calls.invitation(invitation.invitationId, 'decline');
    } catch {
      // a failed decline changes nothing here
    }
  }

  function setRingPreference(on) {
    deps.storage?.setItem(RING_PREF_KEY, on ? 'true' : 'false');
    if (on) startRing();
    else stopRing();
    draw('ringPreference');
  }

  function noteInteraction() {
    state.interacted = true;
  }

  // --- dialling --------------------------------------------------------------

  async function dial(typed, name = '', userId = null) {
    if (state.dialing || state.host?.isBusy()) return;
    const target = normalizeDialTarget(typed);
    if (!target && !userId) {
      state.errorKey = 'call.direct.errorInvalidTarget';
      draw('status');
      return;
    }
    state.errorKey = null;
    state.result = null;
    draw('status');
    state.dialing = true;
    try {
      await state.host?.dial(target, name || target, userId);
    } finally {
      state.dialing = false;
    }
  }

  function beginRinging(name, expiresAtMs) {
    state.outgoing = { name, expiresAt: expiresAtMs };
    t.clearInterval(state.clockTimer);
    draw('ringing');
    state.clockTimer = t.setInterval(() => draw('ringing'), TICK_MS);
  }

  function endRinging() {
    state.outgoing = null;
    t.clearInterval(state.clockTimer);
    state.clockTimer = null;
    draw('ringing');
  }

  function showResult(kind, name, target, userId) {
    state.result = kind === 'cancelled' ? null : { kind, name: name || target, target, userId };
    draw('status');
    void refreshLists();
  }

  function showError(code) {
    state.errorKey = CALL_ERROR_KEYS[code] ?? 'call.direct.errorGeneric';
    draw('status');
  }

  // --- lists and settings ----------------------------------------------------

  async function refreshLists() {
    state.listState = 'loading';
    draw('lists');
    try {
      const [contacts, missed] = await Promise.all([
        deps.calls.contacts(),
        deps.calls.missed(),
      ]);
      state.contacts = (Array.isArray(contacts?.contacts) ? contacts.contacts : []).map(normalizeContact).filter(Boolean);
      state.missed = (Array.isArray(missed?.invitations) ? missed.invitations : []).filter((i) => i && typeof i === 'object');
      state.listState = 'ready';
    } catch (error) {
      console.warn('[call] could not load the call lists:', error);
      state.listState = 'error';
    }
    draw('lists');
  }

  function showMore() {
    state.shown += PAGE;
    draw('lists');
  }

  async function loadSettings() {
    try {
      const body = await deps.calls.settings();
      const settings = body?.settings && typeof body.settings === 'object' ? body.settings : body;
      view.settings?.({
        callHandle: stripAt(settings?.callHandle),
        callReachability: ['everyone', 'contacts', 'nobody'].includes(settings?.callReachability)
          ? settings.callReachability
          : '',
        missedCallEmail: settings?.missedCallEmail !== false,
      });
    } catch {
      view.settingsStatus?.('call.settings.loadFailed');
    }
  }

  async function saveSettings({ callHandle, callReachability, missedCallEmail }) {
    const handle = stripAt(callHandle);
    if (handle && !isValidHandle(handle)) {
      view.settingsStatus?.('call.settings.handleInvalid');
      return false;
    }
    view.settingsStatus?.('call.settings.saving');
    try {
      await deps.calls.saveSettings({
        callHandle: handle || null,
        callReachability: callReachability || 'everyone',
        missedCallEmail: missedCallEmail === true,
      });
      view.settingsStatus?.('call.settings.saved');
      return true;
    } catch (error) {
      view.settingsStatus?.(CALL_ERROR_KEYS[callErrorCode(error?.body)] ?? 'call.settings.saveFailed');
      return false;
    }
  }

  // --- lifecycle ---------------------------------------------------------------

  function start() {
    view.bind?.(client);
    draw('lists');
    void refreshLists();
    void loadSettings();
    if (state.started) return;
    state.started = true;
    void connect();
  }

  function stop() {
    state.started = false;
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
    clearBanner();
    endRinging();
  }

  function rerender() {
    for (const what of ['banner', 'notice', 'ringing', 'status', 'lists']) draw(what);
  }

  const client = {
    state,
    start,
    stop,
    rerender,
    setHost: (host) => {
      state.host = host;
    },
    refreshLists,
    beginRinging,
    endRinging,
    showResult,
    showError,
    accept,
    decline,
    dial,
    showMore,
    saveSettings,
    setRingPreference,
    ringPreference,
    noteInteraction,
  };
  return client;
}
