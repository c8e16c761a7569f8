// The Recordings list's state between merges, without a page: the merged
// list with what every draw reads of it, its keys, the filters as the
// controls hold them, what the controls are reset to, and the status
// line's class. Pure functions.
import { kindCounts, sortedItems, filterItems } from './filters.js';

export const SEARCH_INPUT = 'history-search-input';
export const DATE_FIELDS = ['history-filter-from', 'history-filter-to'];
export const SORT_SELECT = 'history-sort';
// The selects that narrow the local list's query.
export const QUERY_SELECTS = ['history-filter-source', 'history-filter-mode', 'history-filter-target', 'history-filter-profile'];

// The merged list and what the draws until the next merge read of it: the
// kind counts and the items in each sort order, sorted when first asked for.
// A merge that gave the very items of the one before keeps its model
// (`before`).
export function listModel(items, before = null) {
  const same = before !== null && (before.items === items || (before.items.length === items.length && items.every((item, i) => before.items[i] === item)));
  return same ? before : { items, counts: kindCounts(items), sorted: new Map() };
}

// The keys of the items, as a set made when first asked.
export function keysOf(items) {
  let keys = null;
  return { has: (key) => (keys ??= new Set(items.map((i) => i.key))).has(key) };
}

// The items a draw shows, in order. The sorted list is kept for the next
// draw; without a filter it is what is shown.
export function shownItems(model, filters) {
  let sorted = model.sorted.get(filters.sort);
  if (!sorted) {
    sorted = sortedItems(model.items, filters.sort);
    model.sorted.set(filters.sort, sorted);
  }
  return filterItems(sorted, filters);
}

// The filters from the controls' values (`value(id)`, '' for none) and the
// chosen kind chip.
export function listFilters(kind, value) {
  return {
    kind,
    search: value(SEARCH_INPUT),
    from: value(DATE_FIELDS[0]),
    to: value(DATE_FIELDS[1]),
    sort: value(SORT_SELECT) === 'oldest' ? 'oldest' : 'newest',
  };
}

// The local list's query reads the selects only.
export const querySelects = (value) => ({
  source: value(QUERY_SELECTS[0]),
  mode: value(QUERY_SELECTS[1]),
  targetLanguage: value(QUERY_SELECTS[2]),
  quickProfile: value(QUERY_SELECTS[3]),
});

// "Reset filters": every control's value afterwards, by id.
export function resetValues() {
  const values = { [SEARCH_INPUT]: '' };
  for (const id of [...DATE_FIELDS, ...QUERY_SELECTS]) values[id] = '';
  values[SORT_SELECT] = 'newest';
  return values;
}

// The status line's class for a kind of message ('idle', 'info', 'success',
// 'error').
export const statusClass = (kind) => `history-status small-text${kind === 'idle' ? '' : ` ${kind}`}`;
