// Presence's rules, without a socket or a page: dial targets and handles,
// the names and contacts the lists show, the reconnect delay and the
// countdown of an invitation.

// Presence messages are a few hundred characters (an invitation with its
// caller); anything larger is dropped unread.
export const PRESENCE_MESSAGE_LIMIT = 64 * 1024;

export const RING_PREF_KEY = 'parlevo.call.ringOnThisDevice';
// The banner's countdown and the ringing clock are drawn twice a second.
export const CLOCK_TICK_MS = 500;

// The recent contacts come ten at a time; five missed calls are shown.
export const CONTACTS_PAGE = 10;
export const MISSED_SHOWN = 5;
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

export const stripAt = (text) => String(text ?? '').trim().replace(/^[@＠]/, '');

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
