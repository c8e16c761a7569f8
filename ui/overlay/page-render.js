// The overlay's captions drawn: in the frames page-frames.js grants (a
// message that changes nothing shown asks for none), the lines
// whose markup changed replaced and the others kept, the newest line
// followed from a ResizeObserver (sizes read after layout, never during a
// render), and the fullscreen text fitted to the caption area. Each takes
// the page's parts `o`.
import { translate } from '../shared/index.js';
import { placeChildren } from '../shared/children.js';
import { renderCaptions, escapeHtml, visibleLineCount, createLineMemo } from './caption-model.js';
import { createFitScheduler, fitFontSize, fixedFontSize } from './fullscreen.js';
import { captionWindow, keptLines, viewOf } from './page-rules.js';
import { createFrameSchedule } from './page-frames.js';

const hasResizeObserver = (o) => typeof o.win.ResizeObserver === 'function';

// What the last render drew: its markup (null with the waiting note, which
// `waiting` tells), the markup of its final lines, its signature and text
// length (a change of either refits), the lines with their elements, and the
// lines built from the token lists it read; and what the last message worked
// out for the next frame (`next`, see outForFrame).
export function createDrawn() {
  return {
    html: null, waiting: false, finals: null, signature: '', length: 0, lines: [], memo: createLineMemo(), next: null,
  };
}

export const currentView = (o) => viewOf(o.el.select.value);

const pageHidden = (o) => o.doc.visibilityState === 'hidden';

// The page's frames: drawn by render, none while the page is hidden, the
// missed one when it is shown again.
export function createFrames(o) {
  const frames = createFrameSchedule({
    frame: o.frame, draw: () => render(o), hidden: () => pageHidden(o),
    now: () => Date.now(), setTimer: (f, ms) => o.win.setTimeout(f, ms), clearTimer: (id) => o.win.clearTimeout(id),
  });
  o.doc.addEventListener('visibilitychange', () => frames.visibilityChanged());
  return frames;
}

// A change of settings, view, language or the whole transcript: drawn in the
// next frame.
export function requestRender(o) {
  o.drawn.next = null;
  o.frames.now();
}

// The markup of the final lines of a render's output.
const finalMarkup = (out) => out.parts.filter((_, i) => !out.marks[i].caret).join('');

function captionsOut(o) {
  const { page, drawn } = o;
  const lines = Math.max(2, visibleLineCount(page.settings));
  const shown = { ...page.captions, finalTokens: captionWindow(page.captions.finalTokens, lines) };
  return renderCaptions(shown, page.settings, {
    view: currentView(o), lastTwoPairs: page.fullscreen && Boolean(o.overlay().fullscreenAutoFit), memo: drawn.memo,
  });
}

// What the shown captions are worked out from; the records are replaced,
// never changed in place, when they change.
function captionInputs(o) {
  const { page } = o;
  return [page.captions.finalTokens, page.captions.provisionalTokens, page.settings, page.settings.overlay, currentView(o), page.fullscreen];
}

// The shown captions for a frame: those the last message worked out, when
// nothing they were worked out from has changed since, else worked out anew.
function outForFrame(o) {
  const { next } = o.drawn;
  o.drawn.next = null;
  const inputs = captionInputs(o);
  if (next && next.inputs.every((v, i) => v === inputs[i])) return next.out;
  return captionsOut(o);
}

// A transcript message: nothing when the overlay would show what it shows;
// the next frame when a final line changed; else, as only the words still
// being recognised changed, a provisional frame.
export function requestCaptions(o) {
  const { drawn } = o;
  const out = captionsOut(o);
  drawn.next = { out, inputs: captionInputs(o) };
  if (out.html === null ? drawn.waiting : out.html === drawn.html) return;
  if (out.html !== null && drawn.html !== null && finalMarkup(out) === drawn.finals) o.frames.provisional();
  else o.frames.now();
}

const span = (doc, className, text) => {
  const node = doc.createElement('span');
  node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
};

// A line's element as its markup reads (caption-model.js), made from the
// markup's parts rather than by parsing it.
function lineElement(o, { classes, label, text, caret }) {
  const element = o.doc.createElement('div');
  element.className = classes;
  if (label) element.append(span(o.doc, 'overlay-speaker', `${label}:`));
  element.append(span(o.doc, 'overlay-text', text));
  if (caret) element.append(span(o.doc, 'overlay-caret'));
  return element;
}

// A render keeps the lines whose markup it draws again, writes the new text
// into a line whose text alone changed (the words still being recognised)
// and makes only the other lines anew.
function patchLines(o, { parts, shells, texts, marks }) {
  const { stream } = o.el;
  const kept = keptLines(o.drawn.lines, parts, shells);
  const next = parts.map((html, i) => {
    const line = kept[i];
    if (line?.retext) line.element.querySelector('.overlay-text').textContent = texts[i];
    return { html, shell: shells[i], element: line?.element ?? lineElement(o, marks[i]) };
  });
  placeChildren(stream, next.map(({ element }) => element));
  o.drawn.lines = next;
}

// The waiting note, unless it is what the area shows already.
function showWaiting(o) {
  const { stream } = o.el;
  const waiting = translate('overlay.waiting');
  const shown = stream.firstElementChild;
  if (!(stream.childElementCount === 1 && shown.classList.contains('overlay-empty') && shown.textContent === waiting)) {
    stream.innerHTML = `<div class="overlay-empty">${escapeHtml(waiting)}</div>`;
  }
  o.drawn.lines = [];
  o.drawn.html = null;
  o.drawn.finals = null;
  o.drawn.waiting = true;
}

export function render(o) {
  const { drawn } = o;
  const out = outForFrame(o);
  if (out.html === null) {
    showWaiting(o);
    return;
  }
  drawn.waiting = false;
  if (out.html !== drawn.html) {
    patchLines(o, out);
    drawn.html = out.html;
    drawn.finals = finalMarkup(out);
  }
  if (!hasResizeObserver(o)) toEnd(o);
  const changed = out.signature !== drawn.signature || out.textLength < drawn.length;
  drawn.signature = out.signature;
  drawn.length = out.textLength;
  requestFit(o, changed);
}

// The newest line is at the end: once the browser has laid out a change,
// the captions are scrolled there.
function toEnd(o) {
  o.el.content.scrollTop = o.el.content.scrollHeight;
}

export function followNewest(o) {
  if (!hasResizeObserver(o)) return;
  const follow = new o.win.ResizeObserver(() => toEnd(o));
  follow.observe(o.el.stream);
  follow.observe(o.el.content);
}

// ---- the fullscreen fit -------------------------------------------------------

const setFontSize = (o, px) => o.el.content.style.setProperty('--fs-font-size', `${px}px`);

function overflows({ el: { content } }) {
  return content.scrollHeight > content.clientHeight + 1 || content.scrollWidth > content.clientWidth + 1;
}

function fit(o, layoutChanged) {
  const { page, el } = o;
  if (!page.fullscreen) return;
  if (!o.overlay().fullscreenAutoFit) {
    page.fitted = fixedFontSize(o.overlay());
    setFontSize(o, page.fitted);
    return;
  }
  if (el.stream.querySelector('.overlay-empty')) return;
  page.fitted = fitFontSize({
    width: el.content.clientWidth, height: el.content.clientHeight, current: page.fitted, layoutChanged,
    fits: (u) => {
      setFontSize(o, u);
      return !overflows(o);
    },
  });
}

export function requestFit(o, layoutChanged) {
  if (!o.page.fullscreen) return;
  if (!o.overlay().fullscreenAutoFit) {
    fit(o, false);
    return;
  }
  if (overflows(o)) fit(o, false);
  o.fitScheduler.request(layoutChanged);
}

// The fit's throttle, and a refit whenever the caption area changes size.
export function followFit(o) {
  o.fitScheduler = createFitScheduler({ fit: (changed) => fit(o, changed), frame: o.frame });
  if (hasResizeObserver(o)) new o.win.ResizeObserver(() => requestFit(o, true)).observe(o.el.content);
}
