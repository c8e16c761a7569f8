// The Recordings list's markup: the kind chips, one row's content and the
// empty list. Texts come through `d` (t, escape, formatDate, formatDay),
// escaped.
import { badgeKeys, markSearch, matchLine, KINDS, syncErrorReasonKey } from './filters.js';

const KIND_KEYS = {
  all: 'settings.libraryFilterAll',
  synced: 'settings.libraryKindSynced',
  local: 'settings.libraryKindLocal',
  cloud: 'settings.libraryKindCloud',
  call: 'history.kindCall',
};

export function chipsMarkup(counts, kind, d) {
  return KINDS.map((k) => `<button type="button" class="history-kind-chip" data-kind="${k}" aria-pressed="${k === kind}">${d.escape(d.t(KIND_KEYS[k]))} <span class="history-kind-count">${counts[k]}</span></button>`).join('');
}

// A row's content, with the words a search found in its transcript; the row itself (its key, kind and selection) is kept
// by the row list.
export function rowMarkup(item, search, d) {
  const badges = badgeKeys(item).map((key) => {
    if (key !== 'settings.badgeSyncError') return `<span class="history-badge" data-badge="${d.escape(key)}">${d.escape(d.t(key))}</span>`;
    // The reason shows on hover (the tooltip) and while the row has focus,
    // and is read with the row.
    const reason = d.escape(d.t(syncErrorReasonKey(item.syncError)));
    return `<span class="history-badge" data-badge="${d.escape(key)}" title="${reason}">${d.escape(d.t(key))}<span class="history-badge-sep">: </span><span class="history-badge-reason">${reason}</span></span>`;
  }).join('');
  const full = item.dateMs ? d.formatDate(item.dateMs) : '';
  const day = item.dateMs ? d.formatDay(item.dateMs) : '';
  const said = matchLine(item, search);
  const match = said === null ? '' : `
      <div class="history-row-match small-text">${markSearch(said, search, d.escape)}</div>`;
  return `<div class="history-row-main"><span class="history-row-title">${markSearch(item.title, search, d.escape)}</span><time class="history-row-date" title="${d.escape(full)}">${d.escape(day)}</time></div>
      <div class="history-row-meta small-text muted">${d.escape(item.rowMeta || item.subtitle)}</div>${match}
      <div class="history-row-badges">${badges}</div>`;
}

// The list's body when it has no row to show: `body` is 'empty' or
// 'unmatched' (with the button that resets the filters).
export function emptyListMarkup(body, d) {
  return body === 'empty'
    ? `<p class="history-empty muted">${d.escape(d.t('settings.noSavedSessionsYet'))}</p>`
    : `<div class="history-empty"><p class="muted">${d.escape(d.t('settings.noMatchingSessionsFound'))}</p><button type="button" class="rec-btn" data-act="reset-filters">${d.escape(d.t('settings.resetFilters'))}</button></div>`;
}
