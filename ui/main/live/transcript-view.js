// The live transcript as drawn: its rows (from transcript-rows.js) patched by
// key into the final and provisional areas once per animation frame, the
// view that follows new text, the empty state and the Original / Translation
// choice.
import { displayPair, readDisplayPair, keepDisplayPair } from '../../shared/display-pair.js';
import { pageStorage } from '../../shared/page-storage.js';
import { placeChildren } from '../../shared/children.js';
import { $ } from './context.js';
import { setHidden, setAttr } from './dom-writes.js';
import { rowSignature, liveViewRows } from './transcript-rows.js';
import { followsNewText } from './captions.js';
import { transcriptIdle } from './rules.js';

// Where the Original / Translation choice of the transcript is kept.
const VIEW_KEYS = ['transcript.showOriginal', 'transcript.showTranslated'];

// A part of a row that holds one text, and what a copy of it takes: the
// words still being recognised trimmed, a translation as it is.
const setText = (part, text, copy) => {
  part.setAttribute('data-copy-text', copy);
  part.textContent = text;
};
const textPart = (tag, className, text, copy) => {
  const part = document.createElement(tag);
  part.className = className;
  setText(part, text, copy);
  return part;
};
const pendingPart = (text) => textPart('span', 'live-line-pending', text, text.trim());
const translatedPart = (text) => textPart('p', 'live-line-translated', text, text);

// The source text as drawn with its word marks (escaped markup), and the
// words of its utterance still being recognised.
function originalPart(row) {
  const original = document.createElement('p');
  original.className = 'live-line-original';
  if (row.original) {
    const source = document.createElement('span');
    source.className = 'live-line-source';
    source.setAttribute('data-copy-text', row.original);
    if (!row.provisional) {
      source.setAttribute('data-word-source', '1');
      source.setAttribute('data-lang', row.lang ?? '');
      source.setAttribute('data-line-key', row.lineKey ?? '');
    }
    source.innerHTML = row.marked;
    original.appendChild(source);
  }
  if (row.pending) original.appendChild(pendingPart(row.pending));
  return original;
}

function rowElement(row) {
  const element = document.createElement('div');
  element.className = `live-line ${row.colorClass}${row.provisional ? ' is-provisional' : ''}`;
  if (row.speakerText) {
    const who = document.createElement('span');
    who.className = 'live-line-speaker';
    who.textContent = row.speakerText;
    element.appendChild(who);
  }
  if (row.original || row.pending) element.appendChild(originalPart(row));
  if (row.translated) element.appendChild(translatedPart(row.translated));
  return element;
}

// Brings a drawn row's element from what `was` showed to what `row` shows
// when only its texts differ (the words still being recognised, a
// translation that arrived, new word marks): the line keeps its element and
// the page lays out and paints the changed text alone. False when the row is
// to be built again (another speaker, kind or set of parts).
function updateRow(element, was, row) {
  if (was.provisional !== row.provisional || was.colorClass !== row.colorClass || was.speakerText !== row.speakerText
    || Boolean(was.original) !== Boolean(row.original) || Boolean(was.original || was.pending) !== Boolean(row.original || row.pending)) {
    return false;
  }
  let at = row.speakerText ? 1 : 0;
  const original = row.original || row.pending ? element.children[at++] : null;
  if (original) {
    const source = row.original ? original.firstElementChild : null;
    if (source) {
      if (was.original !== row.original) source.setAttribute('data-copy-text', row.original);
      if (!row.provisional) {
        setAttr(source, 'data-lang', row.lang ?? '');
        setAttr(source, 'data-line-key', row.lineKey ?? '');
      }
      if (was.marked !== row.marked) source.innerHTML = row.marked;
    }
    const tail = was.pending ? original.lastElementChild : null;
    if (row.pending && tail) {
      if (was.pending !== row.pending) setText(tail, row.pending, row.pending.trim());
    } else if (row.pending) original.appendChild(pendingPart(row.pending));
    else tail?.remove();
  }
  const translated = was.translated ? element.children[at] : null;
  if (row.translated && translated) {
    if (was.translated !== row.translated) setText(translated, row.translated, row.translated);
  } else if (row.translated) element.appendChild(translatedPart(row.translated));
  else translated?.remove();
  return true;
}

// Keeps an area's rows in step with `rows`: a row whose key and signature
// are unchanged keeps its element, one whose texts changed has them written
// into it, so a response redraws only what it changed (the token cap
// dropping the oldest words moves no other row). The area's drawn rows are
// kept in order, each { row, signature, element }: the rows gone at the top
// and the run of rows that are the same objects as drawn are passed over, and
// only the rows after that run are looked at.
function patchRows(drawnRows, area, rows) {
  const drawn = drawnRows.get(area) ?? [];
  let top = 0;
  while (rows.length > 0 && top < drawn.length && drawn[top].row.key !== rows[0].key) top += 1;
  if (top === drawn.length) top = 0;
  let same = 0;
  if (area.childElementCount === drawn.length) {
    while (same < rows.length && top + same < drawn.length && drawn[top + same].row === rows[same]) same += 1;
  }
  const held = new Map();
  for (let i = 0; i < top; i += 1) held.set(drawn[i].row.key, drawn[i]);
  for (let i = top + same; i < drawn.length; i += 1) held.set(drawn[i].row.key, drawn[i]);
  const next = drawn.slice(top, top + same);
  const placed = [];
  for (let i = same; i < rows.length; i += 1) {
    const row = rows[i];
    const was = held.get(row.key);
    let element;
    if (was && was.element.parentNode === area
      && (was.row === row || was.signature === rowSignature(row) || updateRow(was.element, was.row, row))) {
      element = was.element;
      held.delete(row.key);
    } else element = rowElement(row);
    next.push({ row, signature: rowSignature(row), element });
    placed.push(element);
  }
  for (const { element } of held.values()) if (element.parentNode === area) element.remove();
  placeChildren(area, placed, same > 0 ? next[same - 1].element : null);
  drawnRows.set(area, next);
}

// Whether the transcript follows new text: taken when the reader scrolls
// (the layout is done by then), never by measuring in the middle of a draw.
function watchScrolling(live, container) {
  const { follow } = live.transcript;
  if (follow.container === container) return;
  follow.container = container;
  follow.stuck = true;
  container.addEventListener('scroll', () => {
    follow.stuck = followsNewText(container, false);
  }, { passive: true });
  // After the browser has laid out what a draw changed, a transcript that
  // follows new text is scrolled to its end: the size is read after layout,
  // not forced in the middle of it.
  const Observer = globalThis.ResizeObserver;
  if (typeof Observer !== 'function') return;
  follow.observer = new Observer(() => {
    if (follow.stuck && !live.isWordMenuOpen(container)) container.scrollTop = container.scrollHeight;
  });
  follow.observer.observe(container);
  for (const area of container.querySelectorAll('#final-transcript, #provisional-transcript')) follow.observer.observe(area);
}

// The newest final row is watched too: a draw that drops as many rows at
// the top as it adds at the end leaves the areas as high as they were, and
// the browser may keep the rows that were in view there (scroll anchoring),
// but a new newest row is always reported once it is laid out.
function watchNewest(follow, finals) {
  const newest = finals.lastElementChild;
  if (!follow.observer || newest === follow.newest) return;
  if (follow.newest) follow.observer.unobserve(follow.newest);
  follow.newest = newest;
  if (newest) follow.observer.observe(newest);
}

function drawTranscript(live, state) {
  const finals = $('final-transcript');
  const provisional = $('provisional-transcript');
  const container = $('transcript-container');
  if (!finals || !provisional || !container) return;
  watchScrolling(live, container);
  const { drawn, rows: builder, follow } = live.transcript;
  const rows = builder.rows(state.finalTokens, state.provisionalTokens, state.settings, state.wordHighlights);
  const shown = liveViewRows(rows.finals, drawn.get(finals)?.[0]?.row.key);
  patchRows(drawn, finals, shown);
  patchRows(drawn, provisional, rows.provisional);
  watchNewest(follow, finals);
  if (typeof globalThis.ResizeObserver !== 'function' && follow.stuck) container.scrollTop = container.scrollHeight;
  renderIdle(live, state);
}

// Responses come many a second: the transcript is drawn once per frame, from
// the store's state at that moment.
export function renderTranscript(live, state = live.store?.getState()) {
  if (!state || live.transcript.queued) return;
  const frame = globalThis.requestAnimationFrame;
  if (typeof frame !== 'function') {
    drawTranscript(live, state);
    return;
  }
  live.transcript.queued = true;
  frame(() => {
    live.transcript.queued = false;
    if (live.store) drawTranscript(live, live.store.getState());
  });
}

export function renderIdle(live, state) {
  const container = $('transcript-container');
  if (!container) return;
  const idle = transcriptIdle(state);
  container.classList.toggle('is-idle', idle);
  const empty = $('live-empty-state');
  if (empty) setHidden(empty, !idle);
  container.classList.toggle('hide-original', !live.view.original);
  container.classList.toggle('hide-translated', !live.view.translated);
}

// The Original / Translation toggles: kept in the page's storage, at least
// one of the two shown.
export function bindViewToggles(live) {
  const { view } = live;
  const toggles = [['transcript-show-original', 'original'], ['transcript-show-translated', 'translated']];
  const showView = (pair) => {
    view.original = pair.showOriginal;
    view.translated = pair.showTranslated;
    for (const [id, key] of toggles) $(id)?.setAttribute('aria-pressed', String(view[key]));
    renderIdle(live, live.store.getState());
  };
  showView(readDisplayPair(pageStorage(), VIEW_KEYS));
  for (const [id, key] of toggles) {
    $(id)?.addEventListener('click', () => {
      const next = { ...view, [key]: !view[key] };
      const pair = displayPair(next.original, next.translated, key);
      keepDisplayPair(pageStorage(), VIEW_KEYS, pair);
      showView(pair);
    });
  }
}
