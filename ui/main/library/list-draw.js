// The Recordings list on the page: the kind chips, the rows (or the empty
// list), the first-run card, the selection mark and the status line.
import { createRowList } from './rows.js';
import { chipsMarkup, rowMarkup, emptyListMarkup } from './list-view.js';
import { statusClass } from './list-state.js';

function markRow(row, on) {
  row.classList.toggle('selected', on);
  row.setAttribute('aria-pressed', String(on));
}

export function createListDraw(d) {
  const rowList = createRowList({ content: (item, search) => rowMarkup(item, search, d), log: d.log });

  function drawChips(counts, kind) {
    const box = d.el('history-kind-filter');
    if (box) box.innerHTML = chipsMarkup(counts, kind, d);
  }

  // `body` is what listBody says the list holds; `finished` a full reload
  // has ended (the first-run card waits for it).
  function drawBody(body, shown, search, finished) {
    const list = d.el('history-list');
    const grid = d.el('history-grid');
    const firstRun = d.el('recordings-first-run');
    if (grid) grid.classList.toggle('empty', body === 'empty');
    if (firstRun) firstRun.hidden = body !== 'empty' || !finished;
    // A retry beside the rows whose sync failed (each says why on its badge).
    const failed = d.el('history-sync-failed');
    if (failed) failed.hidden = !(body === 'rows' && shown.some((item) => item.syncState === 'error'));
    if (!list) return false;
    if (body !== 'rows') {
      rowList.release();
      list.innerHTML = emptyListMarkup(body, d);
      return false;
    }
    rowList.draw(list, shown, search);
    return true;
  }

  function status(text, kind) {
    const line = d.el('history-status');
    if (!line) return;
    line.textContent = text;
    line.className = statusClass(kind);
  }

  return {
    drawChips,
    drawBody,
    status,
    // Marks the row of `key` (or none) as selected.
    mark: (key) => rowList.select(key, markRow),
    node: (key) => rowList.node(key),
    keep: (keys) => rowList.keep(keys),
  };
}
