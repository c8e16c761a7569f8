// The library list's rows, drawn only where the list is in view. The list is
// as high as all its rows, so the scroll bar reflects the whole list; the
// rows the panel shows, and a margin of them either side, sit at their places
// in it and are drawn again as the panel scrolls. A row is kept by its
// entry's key: one that leaves the view waits among the spare rows with its
// content, for its entry to come back or for another entry to take it, so
// that a scroll or a filter moves and refills a few rows instead of making
// them anew. Rows are measured as they are drawn; a row not measured yet
// counts as high as the lowest measured one (at first the list's
// --history-row-height). The focused row stays drawn wherever it is, and Tab
// on a row draws the next one first, so that focus can go along the whole
// list.
import { placeChildren } from '../../shared/children.js';
import { rowTops, listHeight, rowsInView, anchorShift } from './list-window.js';

// How far beyond the visible part of the list rows are drawn, in pixels.
const AHEAD_PX = 600;
// The most rows kept spare.
const SPARE_ROWS = 64;
// The row height taken when the list's style gives none.
const FALLBACK_HEIGHT = 80;

// `content(item, search)` is a row's inner markup, its texts escaped;
// a row whose content throws is left out (hidden) and logged.
export function createRowList({ content, log = console }) {
  // Every row kept, by key: those drawn and the spare ones (least recently
  // drawn first).
  const rows = new Map();
  const spare = new Map();
  const rowOfNode = new WeakMap();
  // The measured heights by key; the entries whose content threw, with the
  // search it threw for.
  const heights = new Map();
  const broken = new WeakMap();
  let list = null;
  let scroller = null;
  let observer = null;
  // The entries drawn, each key once, with their places; the search.
  let order = [];
  let index = new Map();
  let search = '';
  let tops = new Float64Array(1);
  let height = 0;
  let gap = 0;
  let guess = FALLBACK_HEIGHT;
  let lowest = Infinity;
  // The rows in the page, in order; the range and the rows out of it last
  // placed; the entry to draw at the next placing whatever the view.
  let showing = false;
  let drawn = [];
  let placed = null;
  let asked = -1;
  // The selected key, its marker and the row that carries the mark.
  let chosen = null;
  let marker = null;
  let marked = null;

  const heightOf = (key) => heights.get(key) ?? guess;
  // A row's content has been left out or drawn again since the tops were
  // worked out.
  let reshaped = false;

  function setMark(row, on) {
    marker(row.node, on);
    row.on = on;
    if (on) marked = row;
    else if (marked === row) marked = null;
  }

  // Sets a row's content; a row whose content throws is hidden and takes
  // no room.
  function fill(row, item) {
    row.item = item;
    row.search = search;
    let html = null;
    if (broken.get(item) !== search) {
      try {
        html = content(item, search);
      } catch (error) {
        log.warn('[Library] row skipped:', item.key, error);
        broken.set(item, search);
      }
    }
    row.node.hidden = html === null;
    if (html === null) {
      reshaped ||= heights.get(item.key) !== 0;
      heights.set(item.key, 0);
      return;
    }
    if (heights.get(item.key) === 0) {
      heights.delete(item.key);
      reshaped = true;
    }
    if (html !== row.html) {
      row.node.innerHTML = html;
      row.html = html;
    }
  }

  // An empty row, copied for every new one.
  let model = null;
  function make() {
    if (model?.ownerDocument !== list.ownerDocument) {
      model = list.ownerDocument.createElement('div');
      model.className = 'history-row';
      model.setAttribute('role', 'button');
      model.setAttribute('tabindex', '0');
      model.setAttribute('aria-pressed', 'false');
    }
    const row = { key: null, node: model.cloneNode(false), item: null, search: '', html: null, kind: null, top: null, index: -1, on: false };
    rowOfNode.set(row.node, row);
    observer?.observe(row.node);
    return row;
  }

  function drop(row) {
    rows.delete(row.key);
    spare.delete(row.key);
    observer?.unobserve(row.node);
    if (marked === row) marked = null;
  }

  function position(row) {
    const top = tops[row.index];
    if (row.top === top) return;
    row.top = top;
    row.node.style.top = `${top}px`;
  }

  // Gives `row` the entry at `at`.
  function bind(row, at) {
    const item = order[at];
    if (row.key !== item.key) {
      if (row.on) setMark(row, false);
      rows.delete(row.key);
      row.key = item.key;
      rows.set(item.key, row);
      row.node.setAttribute('data-key', item.key);
      row.item = null;
    }
    if (row.kind !== item.type) {
      row.kind = item.type;
      row.node.setAttribute('data-kind', item.type);
    }
    if (row.item !== item || row.search !== search) fill(row, item);
    if (chosen === item.key && !row.on) {
      if (marked) setMark(marked, false);
      setMark(row, true);
    }
    row.index = at;
    position(row);
  }

  // The part of the list the panel shows: its top from the list's start and
  // its height (nothing while the list is not laid out).
  function view() {
    const at = list.getBoundingClientRect();
    if (!scroller) return { top: -at.top, height: list.ownerDocument.defaultView?.innerHeight ?? 0 };
    const box = scroller.getBoundingClientRect();
    return { top: box.top + scroller.clientTop - at.top, height: scroller.clientHeight };
  }

  // The entry of the focused row, or -1.
  function focusedAt() {
    const active = list.ownerDocument.activeElement;
    if (!active || active === list || !list.contains(active)) return -1;
    const row = rowOfNode.get(active.closest?.('.history-row'));
    return row ? (index.get(row.key) ?? -1) : -1;
  }

  // Draws the rows in view with their margin, the focused one and the one
  // asked for; the others become spare. `again` places the rows even when
  // the range is the same as before.
  function place(again = false) {
    if (!showing) return;
    const { first, end } = rowsInView(tops, view(), AHEAD_PX);
    const extra = [...new Set([focusedAt(), asked])].filter((at) => at >= 0 && (at < first || at >= end)).sort((a, b) => a - b);
    asked = -1;
    if (!again && placed && placed.first === first && placed.end === end && placed.extra.join() === extra.join()) return;
    placed = { first, end, extra };
    const wanted = [...extra.filter((at) => at < first)];
    for (let at = first; at < end; at += 1) wanted.push(at);
    wanted.push(...extra.filter((at) => at >= end));
    const keys = new Set(wanted.map((at) => order[at].key));
    for (const row of drawn) {
      if (keys.has(row.key) || rows.get(row.key) !== row) continue;
      spare.delete(row.key);
      spare.set(row.key, row);
    }
    // The rows of these entries first, then spare rows or new ones for the
    // rest. A spare row leaves its place in the page first, so that the rows
    // kept (the focused one among them) need not move.
    const next = wanted.map((at) => {
      const row = rows.get(order[at].key) ?? null;
      if (row) spare.delete(row.key);
      return row;
    });
    next.forEach((row, i) => {
      if (!row) {
        const free = spare.values().next().value;
        if (free) {
          spare.delete(free.key);
          free.node.remove();
        }
        next[i] = free ?? make();
      }
      bind(next[i], wanted[i]);
    });
    drawn = next;
    placeChildren(list, drawn.map((row) => row.node));
    for (const row of spare.values()) {
      if (spare.size <= SPARE_ROWS) break;
      drop(row);
    }
    if (reshaped) lay();
  }

  // Works out the rows' tops again and moves the list's height and the rows
  // drawn to them.
  function lay() {
    reshaped = false;
    tops = rowTops(order.length, (at) => heightOf(order[at].key), gap);
    const next = listHeight(tops, gap);
    if (next !== height) {
      height = next;
      list.style.height = `${next}px`;
    }
    for (const row of drawn) if (row.index < order.length && order[row.index].key === row.key) position(row);
  }

  // Rows measured anew move the rows after them, keeping the row at the top
  // of the view where it is; a change above the list moves the view over it.
  function resized(entries) {
    let changed = false;
    let moved = false;
    for (const entry of entries) {
      const row = rowOfNode.get(entry.target);
      if (!row) {
        moved = true;
        continue;
      }
      const size = entry.borderBoxSize?.[0]?.blockSize ?? entry.contentRect.height;
      if (!(size > 0) || row.node.hidden || !row.node.isConnected || rows.get(row.key) !== row) continue;
      if (size < lowest) {
        lowest = size;
        changed ||= guess !== size;
        guess = size;
      }
      // A row as high as it was counted moves nothing.
      changed ||= heightOf(row.key) !== size;
      heights.set(row.key, size);
    }
    if (changed) {
      // Read before the list's height changes, which can pull the view up.
      const before = tops;
      const { top } = view();
      const scrolled = scroller?.scrollTop ?? 0;
      lay();
      const shift = anchorShift(before, tops, top);
      if (shift && scroller) scroller.scrollTop = scrolled + shift;
    }
    if (changed || moved) place();
  }

  // Tab on a row draws the entry it goes to, so that focus finds it. The
  // desktop window's web view names Shift+Tab's key "Unidentified"; its code
  // is still Tab.
  function onKey(event) {
    if ((event.key !== 'Tab' && event.code !== 'Tab') || event.altKey || event.ctrlKey || event.metaKey) return;
    const row = rowOfNode.get(event.target);
    if (!row || rows.get(row.key) !== row) return;
    const at = row.index + (event.shiftKey ? -1 : 1);
    if (at < 0 || at >= order.length || drawn.some((r) => r.index === at)) return;
    asked = at;
    place(true);
  }

  const onScroll = () => place();

  // The list's scrolling panel, and what above the list in it can move it.
  function attach(target) {
    if (list === target) return;
    observer?.disconnect();
    (scroller ?? list?.ownerDocument.defaultView)?.removeEventListener('scroll', onScroll);
    list?.removeEventListener('keydown', onKey);
    rows.clear();
    spare.clear();
    showing = false;
    drawn = [];
    placed = null;
    marked = null;
    height = 0;
    list = target;
    scroller = target.closest('.history-list-panel');
    const view = target.ownerDocument.defaultView;
    const style = view?.getComputedStyle(target);
    gap = Number.parseFloat(style?.getPropertyValue('--history-row-gap')) || 0;
    guess = Number.parseFloat(style?.getPropertyValue('--history-row-height')) || FALLBACK_HEIGHT;
    lowest = Infinity;
    (scroller ?? view)?.addEventListener('scroll', onScroll, { passive: true });
    target.addEventListener('keydown', onKey);
    observer = view?.ResizeObserver ? new view.ResizeObserver(resized) : null;
    if (!observer || !scroller) return;
    observer.observe(scroller);
    for (let node = target; node && node !== scroller; node = node.parentElement) {
      for (let before = node.previousElementSibling; before; before = before.previousElementSibling) observer.observe(before);
    }
  }

  // The entries of `shown` with each key once and their places, worked out
  // once for each list drawn (a list is not changed once drawn).
  const orders = new WeakMap();
  function orderOf(shown) {
    let got = orders.get(shown);
    if (got) return got;
    const places = new Map();
    const items = [];
    for (const item of shown) {
      if (places.has(item.key)) continue;
      places.set(item.key, items.length);
      items.push(item);
    }
    got = { items: items.length === shown.length ? shown : items, places };
    orders.set(shown, got);
    return got;
  }

  // Puts the rows of `shown` into `target`, in order, where the list is in view.
  function draw(target, shown, searchText) {
    attach(target);
    const next = orderOf(shown);
    order = next.items;
    index = next.places;
    search = searchText;
    showing = true;
    lay();
    place(true);
  }

  // The list shows something else than rows: the rows drawn become spare.
  function release() {
    if (!showing) return;
    showing = false;
    for (const row of drawn) {
      if (rows.get(row.key) === row) spare.set(row.key, row);
    }
    drawn = [];
    placed = null;
    order = [];
    index = new Map();
    tops = new Float64Array(1);
    height = 0;
    list.style.removeProperty('height');
  }

  // Forgets the rows of entries no longer in the library (`keys` those
  // that are), or every row.
  function keep(keys = null) {
    for (const row of [...rows.values()]) {
      if (keys?.has(row.key)) continue;
      if (chosen === row.key) chosen = null;
      drop(row);
    }
    drawn = drawn.filter((row) => rows.get(row.key) === row);
    placed = null;
    if (!keys) {
      heights.clear();
      return;
    }
    for (const key of [...heights.keys()]) if (!keys.has(key)) heights.delete(key);
  }

  // Marks the row of `key` (or none) with `markWith(node, on)`, unmarking the
  // one marked before; a row drawn later for `key` is marked when drawn.
  function select(key, markWith) {
    marker = markWith;
    chosen = key;
    if (marked && marked.key !== key) setMark(marked, false);
    const row = key === null ? null : rows.get(key);
    if (row && !row.on) setMark(row, true);
  }

  // The row of `key` in the list, drawn when it was not.
  function node(key) {
    const at = list ? index.get(key) : undefined;
    if (at === undefined) return null;
    if (!drawn.some((row) => row.index === at && row.key === key)) {
      asked = at;
      place(true);
    }
    return rows.get(key)?.node ?? null;
  }

  return { draw, release, keep, select, node };
}
