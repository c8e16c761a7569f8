// The live screen's speakers (their saved names and the list to name them
// in the settings) and when the transcript follows new text. The lines
// themselves come from the shared caption assembly.
import { listChange } from '../../shared/transcript-delta.js';

// The speaker-key rule the settings apply to their speaker names: "Speaker 2",
// "speaker_02" and "2" all name speaker "2".
export function normalizeSpeakerKey(raw) {
  let key = String(raw ?? '').trim();
  if (key.toLowerCase().startsWith('speaker')) key = key.slice(7).replace(/^[ #\-:_]+/, '');
  key = key.trim().replace(/^0+/, '').trim();
  if (key === '') return null;
  return Array.from(key).slice(0, 32).join('');
}

// A token's speaker key, worked out once per token: the list is read on
// every response.
const speakerKeys = new WeakMap();

function tokenSpeakerKey(token) {
  if (token === null || typeof token !== 'object') return null;
  let key = speakerKeys.get(token);
  if (key === undefined) {
    key = normalizeSpeakerKey(token.speaker);
    speakerKeys.set(token, key);
  }
  return key;
}

export function speakerName(speaker, settings) {
  const key = normalizeSpeakerKey(speaker);
  if (key === null) return null;
  const labels = settings?.speakerLabels ?? {};
  return labels[key] ?? null;
}

// The speakers the transcript knows: those with a saved name and those found
// in the tokens, by their normalised keys. With diarization on, tokens that
// carry no speaker at all are taken for one speaker, "1". Numbers sort as
// numbers, other keys as text. `finalKeys`, when given, are the keys of the
// final tokens (a speaker tally's answer), read instead of the tokens.
export function knownSpeakers({ settings, finalTokens = [], provisionalTokens = [] } = {}, finalKeys = null) {
  const keys = new Set();
  for (const key of Object.keys(settings?.speakerLabels ?? {})) {
    const k = normalizeSpeakerKey(key);
    if (k) keys.add(k);
  }
  for (const list of finalKeys ? [provisionalTokens] : [finalTokens, provisionalTokens]) {
    for (const token of list) {
      const k = tokenSpeakerKey(token);
      if (k) keys.add(k);
    }
  }
  for (const k of finalKeys ?? []) keys.add(k);
  if (keys.size === 0 && settings?.enableSpeakerDiarization && finalTokens.length + provisionalTokens.length > 0) keys.add('1');
  return [...keys].sort((a, b) => {
    const na = Number(a);
    const nb = Number(b);
    return Number.isFinite(na) && Number.isFinite(nb) ? na - nb : a.localeCompare(b);
  });
}

// The speaker keys of the final tokens, counted as the list changes: it
// loses tokens at its head and changes at its tail, so each new list is read
// where it differs from the last one, not token by token from the start.
// Answers a function of the list that answers its keys.
export function createSpeakerTally() {
  let list = [];
  const counts = new Map();
  const count = (token, n) => {
    const key = tokenSpeakerKey(token);
    if (key === null) return;
    const c = (counts.get(key) ?? 0) + n;
    if (c > 0) counts.set(key, c);
    else counts.delete(key);
  };
  return (tokens) => {
    if (tokens === list) return counts.keys();
    const change = listChange(list, tokens);
    if (change) {
      for (let i = 0; i < change.drop; i += 1) count(list[i], -1);
      for (let i = change.drop + change.keep; i < list.length; i += 1) count(list[i], -1);
      for (const token of change.tokens) count(token, 1);
    } else {
      counts.clear();
      for (const token of tokens) count(token, 1);
    }
    list = tokens;
    return counts.keys();
  };
}

// How a speaker without a name is shown: "Speaker 2"; a speaker of a later
// audio stream of the same session (key "s3_2": stream 3, speaker 2) shows
// its number and the stream: "Speaker 2 (#3)".
export function speakerNumberLabel(key, format) {
  const later = /^s(\d+)_(.+)$/.exec(String(key));
  if (later) return `${format('history.speakerNumber', { 0: later[2] })} (#${later[1]})`;
  return format('history.speakerNumber', { 0: key });
}

// The id of a speaker's name field: the key with every character outside
// letters, digits, "_" and "-" replaced by "-".
export function speakerFieldId(key) {
  return `speaker-label-${String(key).replace(/[^A-Za-z0-9_-]/g, '-')}`;
}

// The transcript keeps following new text while the reader is at most this
// far above its bottom, and never while a word menu is open on it (the menu
// would move away from its word).
export const FOLLOW_WITHIN_PX = 120;

export function followsNewText({ scrollHeight, scrollTop, clientHeight }, wordMenuOpen = false) {
  return !wordMenuOpen && scrollHeight - scrollTop - clientHeight <= FOLLOW_WITHIN_PX;
}
