// The call screen's rules, without a page: the status lines of the room, the
// invite button, the people one can report, the chosen languages, and what
// the direct-call block and the incoming-call banner say.
import { LANGUAGE_CATALOGUE } from '../../shared/language-catalogue.js';
import { partyName } from './presence-rules.js';

// The codes of the recognition languages a call offers.
export function catalogueCodes() {
  return LANGUAGE_CATALOGUE.map((l) => l.code).filter(Boolean);
}

// A language's name in the interface language, else its catalogue label,
// else its code; no code is detection.
export function languageName(code, uiLanguage, t) {
  if (!code) return t('imageTranslateDesktop.autoDetectOption');
  try {
    const name = new Intl.DisplayNames([uiLanguage], { type: 'language' }).of(code);
    if (name && name !== code) return name;
  } catch {
    // falls back below
  }
  return LANGUAGE_CATALOGUE.find((l) => l.code === code)?.label || code;
}

// The room's status line: who joined or left, else the status itself.
export function roomStatusText(state, t, format) {
  if (!state.statusKey) return '';
  const values = state.statusValues ?? {};
  if (state.statusKey === 'call.joined') return format('call.nameJoined', values);
  if (state.statusKey === 'call.left') return format('call.nameLeft', values);
  return t(state.statusKey);
}

// The translation's status line: the microphone first, then the translation
// of the others' speech, with a failed translated voice after it.
export function translationLine(state, micError, t) {
  if (state.view === 'setup') return '';
  const values = [...state.translationStates.values()];
  let key;
  if (micError) key = 'call.micError';
  else if (state.view !== 'active') key = 'call.translationIdle';
  else if (values.includes('error')) key = 'call.translationError';
  else if (values.includes('recovering')) key = 'call.translationRecovering';
  else if (values.length > 0 && values.every((v) => v === 'ready')) key = 'call.translationReady';
  else key = 'call.translationPreparing';
  const text = t(key);
  return state.speechErrorKey ? `${text} · ${t(state.speechErrorKey)}` : text;
}

export function inviteButtonText(invite, t) {
  if (invite.request) return t('call.generatingInviteLink');
  return invite.link || t('call.createInviteLink');
}

// The others in the room, [id, name], but for those already blocked.
export function reportablePeople(state) {
  return [...state.participants].filter(([id]) => id !== state.ownUserId && !state.blocked.has(id));
}

// The languages the setup's fields choose: heard in the spoken language
// when "same" is ticked and a spoken language is chosen; an empty target
// keeps the current one.
export function chosenLanguages({ source, same, target }, current) {
  const sameAsSpoken = Boolean(same) && Boolean(source);
  return { sourceLanguage: source, language: sameAsSpoken ? source : target || current.language };
}

// How long ago a call was, within the last day; an older or future one by
// its date.
export function relativeTime(iso, nowMs, uiLanguage, formatDate) {
  const at = Date.parse(String(iso ?? ''));
  if (!Number.isFinite(at)) return '';
  const ago = nowMs - at;
  if (ago > 24 * 3600 * 1000 || ago < 0) return formatDate(at);
  const format = new Intl.RelativeTimeFormat(uiLanguage, { numeric: 'auto' });
  if (ago < 60_000) return format.format(0, 'minute');
  if (ago < 3600_000) return format.format(-Math.floor(ago / 60_000), 'minute');
  return format.format(-Math.floor(ago / 3600_000), 'hour');
}

const DIRECTION_KEYS = { outgoing: 'call.direct.directionOutgoing', incoming: 'call.direct.directionIncoming', room: 'call.direct.directionRoom' };

export function directionKey(direction) {
  return DIRECTION_KEYS[direction] ?? DIRECTION_KEYS.outgoing;
}

// Whom a missed call's entry calls back: its other party by handle, else by
// address, with the party's user id when the invitation names one.
export function missedCallParty(invitation) {
  const party = [invitation.peer, invitation.caller, invitation.callee].find((p) => p && typeof p === 'object') ?? invitation;
  const handle = String(party.callHandle ?? '').replace(/^[@＠]/, '');
  return {
    name: partyName(party),
    target: handle ? `@${handle}` : String(party.email ?? ''),
    userId: party !== invitation ? (party.userId ?? party.id ?? null) : null,
  };
}

const RESULT_KEYS = { declined: 'call.direct.declined', unreachable: 'call.direct.unreachable', busy: 'call.direct.busy' };

// What an unanswered direct call says.
export function directResultKey(kind) {
  return RESULT_KEYS[kind] ?? RESULT_KEYS.declined;
}

// The ringing clock: minutes and seconds left, "01:05".
export function ringClock(seconds) {
  return `${String(Math.floor(seconds / 60)).padStart(2, '0')}:${String(seconds % 60).padStart(2, '0')}`;
}
