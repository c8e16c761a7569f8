// The Recordings list's controls: the refresh button, the search box, the
// filters and their panel, the kind chips, the rows (by click or key) and
// the list-wide buttons. `h` holds what they do.
import { SEARCH_INPUT, DATE_FIELDS, SORT_SELECT, QUERY_SELECTS } from './list-state.js';

function toggleFilterPanel(d) {
  const panel = d.el('history-filter-panel');
  if (!panel) return;
  panel.hidden = !panel.hidden;
  d.el('history-filter-toggle')?.setAttribute('aria-expanded', String(!panel.hidden));
}

// `h`: reload(), redraw(), search() (the box changed), reloadLocal(),
// chooseKind(kind), select(key), resetFilters(), syncAll(), applyRetention().
export function bindListControls(d, h) {
  const on = (id, type, fn) => d.el(id)?.addEventListener(type, fn);
  on('history-refresh-btn', 'click', () => void h.reload());
  on(SEARCH_INPUT, 'input', () => {
    h.redraw();
    h.search();
  });
  for (const id of [...DATE_FIELDS, SORT_SELECT]) on(id, 'change', h.redraw);
  for (const id of QUERY_SELECTS) on(id, 'change', () => void h.reloadLocal());
  on('history-filter-toggle', 'click', () => toggleFilterPanel(d));
  on('history-kind-filter', 'click', (event) => {
    const chip = event.target.closest?.('[data-kind]');
    if (chip) h.chooseKind(chip.getAttribute('data-kind'));
  });
  on('history-list', 'click', (event) => {
    if (event.target.closest?.('[data-act="reset-filters"]')) {
      h.resetFilters();
      return;
    }
    const row = event.target.closest?.('.history-row');
    if (row) h.select(row.getAttribute('data-key'));
  });
  on('history-list', 'keydown', (event) => {
    const row = event.target.closest?.('.history-row');
    if (row && (event.key === 'Enter' || event.key === ' ')) {
      event.preventDefault();
      h.select(row.getAttribute('data-key'));
    }
  });
  on('history-sync-all-btn', 'click', () => void h.syncAll());
  on('history-retry-failed-btn', 'click', () => void d.syncRecordings());
  on('history-sync-retry-btn', 'click', () => void d.syncRecordings());
  on('history-retention-apply-btn', 'click', () => void h.applyRetention());
}
