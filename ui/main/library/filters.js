// What of the merged library list is shown and how: the kind of a row, the
// chips' counts, the date, kind and search filters, the sort, the badges,
// the search marks and the retention field. Pure functions.
import { searchTermOf } from './merge.js';

export const KINDS = Object.freeze(['all', 'synced', 'local', 'cloud', 'call']);
export const RETENTION_MAX_DAYS = 3650;
export const MAX_MARK_WORDS = 8;
const DAY_MS = 86_400_000;

export function displayKind(item) {
  if (item.type === 'call') return 'call';
  if (item.type === 'transcript' || item.type === 'media') return 'cloud';
  return item.hasCloudCopy ? 'synced' : 'local';
}

// Every kind's count over all merged items, not over the filtered rows.
export function kindCounts(items) {
  let synced = 0;
  let local = 0;
  let cloud = 0;
  let call = 0;
  for (const item of items) {
    const kind = displayKind(item);
    if (kind === 'synced') synced += 1;
    else if (kind === 'local') local += 1;
    else if (kind === 'cloud') cloud += 1;
    else call += 1;
  }
  return { all: items.length, synced, local, cloud, call };
}

// A date field's value ("YYYY-MM-DD") as the epoch time of that day's local
// midnight; `days` later days are added on the calendar, so a day with a
// clock change keeps its length. Null when empty or malformed.
export function localDayStart(value, days = 0) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(value ?? ''));
  if (!m) return null;
  const ms = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]) + days).getTime();
  return Number.isNaN(ms) ? null : ms;
}

// The items by date, newest first or ("oldest") oldest first; items of the
// same date keep their order.
// A list already in that order is copied as it is, and one in the strictly
// opposite order (no two of the same date) reversed.
export function sortedItems(items, sort = 'newest') {
  const sign = sort === 'oldest' ? 1 : -1;
  let ordered = true;
  let opposite = true;
  for (let i = 1; i < items.length && (ordered || opposite); i += 1) {
    const step = sign * ((items[i].dateMs || 0) - (items[i - 1].dateMs || 0));
    if (step < 0) ordered = false;
    if (!(step < 0)) opposite = false;
  }
  if (ordered) return items.slice();
  if (opposite) return items.slice().reverse();
  return items.slice().sort((a, b) => sign * ((a.dateMs || 0) - (b.dateMs || 0)));
}

// The search box's text as the list compares it.
export const searchNeedle = (search) => String(search ?? '').trim().toLowerCase();

// A local session the history found by its words for `needle`.
const foundFor = (item, needle) => item.session?.foundFor === needle;

// The words around what the search found in a session's transcript or
// translation, when the history found it for this search; else null.
export function matchLine(item, search) {
  const needle = searchNeedle(search);
  if (needle === '' || !foundFor(item, needle)) return null;
  const line = item.session.matchPreview;
  return typeof line === 'string' && line !== '' ? line : null;
}

// The items that pass the filters: kind, search (the box's text), from and
// to (date fields); in their order. Without a filter, `items` itself.
export function filterItems(items, { kind = 'all', search = '', from = '', to = '' } = {}) {
  const needle = searchNeedle(search);
  const start = localDayStart(from);
  const end = localDayStart(to, 1);
  if (kind === 'all' && needle === '' && start === null && end === null) return items;
  return items.filter((item) => {
    if (kind !== 'all' && displayKind(item) !== kind) return false;
    if (needle !== '' && !searchTermOf(item).includes(needle) && !foundFor(item, needle)) return false;
    if (start !== null && !(item.dateMs >= start)) return false;
    if (end !== null && !(item.dateMs < end)) return false;
    return true;
  });
}

// Filters and sort ("newest" or "oldest"); a sort keeps the order of
// items of the same date, so sorting first and filtering the sorted list
// shows the same.
export function visibleItems(items, filters = {}) {
  return filterItems(sortedItems(items, filters.sort), filters);
}

// The row's badges as string keys, in order.
export function badgeKeys(item) {
  const keys = [];
  if (item.type === 'call') keys.push('history.kindCall');
  else if (item.type === 'transcript' || item.type === 'media') keys.push('settings.libraryKindCloud');
  else if (item.syncState === 'error') keys.push('settings.badgeSyncError');
  else if (item.syncState === 'pending' || item.syncState === 'syncing') keys.push('settings.badgeSyncing');
  else if (item.hasCloudCopy || item.syncState === 'synced') keys.push('settings.libraryKindSynced');
  else keys.push('settings.libraryKindLocal');
  if (item.hasAiSummary) keys.push('settings.badgeAiSummary');
  return keys;
}

// Why a recording could not be synced, as a string key, from the failure
// its index entry keeps (the request's text with the answer's status, or a
// failed read of its files): the person sees what happened, not that text.
export function syncErrorReasonKey(error) {
  const text = String(error ?? '');
  const status = Number(/\((\d{3})\)\s*$/.exec(text)?.[1] ?? 0);
  if (status === 401 || status === 403) return 'recordings.syncReason.signIn';
  if (status === 413) return 'recordings.syncReason.tooLarge';
  if (status) return 'recordings.syncReason.server';
  if (/TypeError|Failed to fetch|NetworkError|Load failed|Timeout|timed out|AbortError|offline/i.test(text)) return 'recordings.syncReason.offline';
  if (/read|file|path|No such/i.test(text)) return 'recordings.syncReason.file';
  return 'recordings.syncReason.server';
}

// The search words that are marked: up to eight, longest first.
export function markWords(search) {
  const words = [...new Set(String(search ?? '').trim().toLowerCase().split(/\s+/).filter(Boolean))];
  return words.sort((a, b) => b.length - a.length).slice(0, MAX_MARK_WORDS);
}

const regexEscape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// `text` escaped, with every search word wrapped in a mark.
export function markSearch(text, search, escape) {
  const value = String(text ?? '');
  const words = markWords(search);
  if (words.length === 0) return escape(value);
  const pattern = new RegExp(words.map(regexEscape).join('|'), 'giu');
  let out = '';
  let at = 0;
  for (const match of value.matchAll(pattern)) {
    if (match[0] === '') continue;
    out += escape(value.slice(at, match.index));
    out += `<mark class="history-search-mark">${escape(match[0])}</mark>`;
    at = match.index + match[0].length;
  }
  return out + escape(value.slice(at));
}

// The retention field: whole days from 0 to 3650; anything unreadable is 0.
export function retentionDays(value) {
  const n = Number.parseInt(String(value ?? '').trim(), 10);
  if (!Number.isFinite(n) || n <= 0) return 0;
  return Math.min(n, RETENTION_MAX_DAYS);
}

// How many of the listed local sessions started more than `days` ago.
export function olderThanCount(sessions, days, nowMs) {
  const limit = nowMs - days * DAY_MS;
  return sessions.filter((s) => Number(s.startedAtMs) < limit).length;
}
