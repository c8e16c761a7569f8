// The call room's rules, without a socket or a page: room codes, the socket
// address, reconnect delays, what a received frame is, what a closed socket
// means, the answer of a direct call and the call log of an ended room.

// Sizes no real room message reaches; larger ones are dropped unread. The
// largest text message is a translated-speech clip in base64 (a minute of
// speech is under 1.5 MB); an audio frame holds 4,096 samples of 16 bits.
export const ROOM_MESSAGE_LIMIT = 8 * 1024 * 1024;
export const ROOM_FRAME_LIMIT = 1024 * 1024;

export const VIEWS = Object.freeze(['setup', 'waiting', 'ringing', 'active', 'ended']);
export const LANGUAGES_KEY = 'parlevo.call.languages.v1';
export const REPORT_DETAILS_LIMIT = 500;

// Typed room codes: upper case, letters and digits only, nine at most, in
// groups of three.
export function normalizeRoomCode(text) {
  const raw = String(text ?? '').toUpperCase().replace(/[^A-Z0-9]/g, '').slice(0, 9);
  return raw.match(/.{1,3}/g)?.join('-') ?? '';
}

// A complete code: three groups of three.
export const isFullRoomCode = (code) => code.length === 11;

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

export const emptyInvite = () => ({ link: '', roomCode: '', request: null, statusKey: null, statusText: '' });

// The client's state before any room, with the stored `languages`.
export function initialRoomState(languages) {
  return {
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
    languages,
    languageUpdate: { pending: false, timer: null, statusKey: null },
    invite: emptyInvite(),
    callLogId: null,
    endedRoomCode: '',
    outgoingRing: null,
    view: 'setup',
    subtitles: [],
    speakerColors: new Map(),
  };
}

// What a received frame is: `{ audio }` bytes, a `{ message }` object,
// `{ refused }` (what and how large) when larger than any real one, or
// null for anything else (empty, not JSON, not an object).
export function readFrame(data) {
  if (typeof data !== 'string') {
    const bytes = data instanceof ArrayBuffer ? data : data?.buffer;
    if (!bytes || bytes.byteLength < 1) return null;
    if (bytes.byteLength > ROOM_FRAME_LIMIT) return { refused: `audio frame of ${bytes.byteLength} bytes` };
    return { audio: bytes };
  }
  if (data.length > ROOM_MESSAGE_LIMIT) return { refused: `room message of ${data.length} characters` };
  let message;
  try {
    message = JSON.parse(data);
  } catch {
    return null;
  }
  if (!message || typeof message !== 'object' || Array.isArray(message)) return null;
  return { message };
}

// What a closed room socket means: 'removed' by the host (4001), 'gone' when
// the call was left already, 'ended' or back to 'setup' on a normal close
// (1000, 1001) with or without a room, 'reconnect' on anything else.
export function closeOutcome(code, { ended, hadRoom }) {
  if (code === 4001) return 'removed';
  if (ended) return 'gone';
  if (code === 1000 || code === 1001) return hadRoom ? 'ended' : 'setup';
  return 'reconnect';
}

// A refused direct call by user id is tried again by address when the
// service did not say why (400 or 422 without a call code).
export const retryByTarget = (answer) => !answer.ok && (answer.status === 400 || answer.status === 422) && !answer.code;

// What the caller is shown for a refused direct call: the `result` of a
// busy or unreachable target, or the `error` code's text.
export function dialRefusal(code) {
  if (code === 'CALL_TARGET_UNREACHABLE') return { result: 'unreachable' };
  if (code === 'CALL_TARGET_BUSY') return { result: 'busy' };
  return { error: code };
}

// When an outgoing ring gives up: the invitation's expiry, or `ringMs` from now.
export function ringDeadline(expiresAt, nowMs, ringMs) {
  const parsed = typeof expiresAt === 'number' ? expiresAt : Date.parse(String(expiresAt ?? ''));
  return Number.isFinite(parsed) ? parsed : nowMs + ringMs;
}

// Translated speech is played only when it is on, no language change is on
// its way, and the clip is in the language this side listens to.
export function speechWanted(message, { enabled, updating, language }) {
  if (!enabled || updating) return false;
  return message.language === undefined || message.language === null || message.language === language;
}

// The languages a room confirmed for this side; "auto" is kept as no source.
export function confirmedLanguages(message, current) {
  const source = message.sourceLanguage === 'auto' ? '' : String(message.sourceLanguage ?? '');
  return { sourceLanguage: source, language: String(message.language ?? current.language) };
}

// The id of the call held in a call-log answer for `code`, or null: an
// answer naming another room is not this call.
export function callLogIdFor(body, code) {
  const first = Array.isArray(body?.calls) ? body.calls[0] : null;
  const sameRoom = !first?.roomCode || normalizeRoomCode(first.roomCode) === normalizeRoomCode(code);
  return first?.id && sameRoom ? String(first.id) : null;
}

export const roomErrorKey = (code) => (code === 'CALL_INVALID_LANGUAGE' ? 'call.invalidLanguage' : 'call.callError');
