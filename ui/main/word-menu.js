// The word menu and the dictionary tooltip of the window's transcript areas.
// Each area (a host) hands over its root element and what it can do with
// highlights; selecting a word, clicking a highlight or pressing Enter on one
// opens the menu (one at a time), resting on a highlight shows the tooltip.
import { escapeHtml } from '../shared/format.js';
import {
  normalizeTerm, isSingleWord, isPhraseLike, languageKey, anchorSelection, sentenceContext, findHighlight, addHighlight,
  removeHighlight, isHighlightBlocked, isEmptyDictionaryEntry, MAX_HIGHLIGHTS,
} from '../shared/word-marks.js';
import { lookupRequest } from './word-lookup.js';

export const TOOLTIP_DELAY_MS = 400;
export const PHRASE_LOOKUP_DELAY_MS = 250;
const MENU_GAP = 8;
const TOOLTIP_GAP = 6;
const EDGE = 8;

let deps = {
  lookup: null,
  translate: (key) => key,
  format: (key) => key,
  writeClipboard: async () => {},
  uiLanguage: () => 'en',
  closeOtherMenus: () => {},
};
const hosts = new Map();
let menu = null;
let tooltip = null;
let globalBound = false;
let openings = 0;

// How many times a word menu has opened in this window.
export function wordMenuOpenings() {
  return openings;
}

export function configureWordMenu(next) {
  deps = { ...deps, ...next };
  bindWindow();
}

// --- selections ----------------------------------------------------------------

function offsetIn(element, node, offset) {
  const range = element.ownerDocument.createRange();
  range.selectNodeContents(element);
  try {
    range.setEnd(node, offset);
  } catch {
    return 0;
  }
  return range.toString().length;
}

// What a selection or a mark stands for: the term, its line and where it sits.
function describe(root, sourceElement, start, end, rect, term) {
  const lineText = sourceElement.textContent ?? '';
  const lineKey = sourceElement.getAttribute('data-line-key') || null;
  return {
    root,
    term,
    lang: languageKey(sourceElement.getAttribute('data-lang')),
    lineText,
    lineKey,
    anchor: lineKey ? anchorSelection(lineText, term, start, end, lineKey) : null,
    context: sentenceContext(lineText, start, end),
    rect,
  };
}

function selectionTarget(root) {
  const selection = root.ownerDocument.getSelection();
  if (!selection || selection.rangeCount === 0 || selection.isCollapsed) return null;
  const range = selection.getRangeAt(0);
  const el = (node) => (node?.nodeType === 1 ? node : node?.parentElement)?.closest?.('[data-word-source]') ?? null;
  const source = el(range.startContainer);
  if (!source || source !== el(range.endContainer) || !root.contains(source)) return null;
  const term = normalizeTerm(selection.toString());
  if (!term) return null;
  const start = offsetIn(source, range.startContainer, range.startOffset);
  const end = offsetIn(source, range.endContainer, range.endOffset);
  return { ...describe(root, source, start, end, range.getBoundingClientRect(), term), rects: [...range.getClientRects()] };
}

function markTarget(root, mark) {
  const source = mark.closest('[data-word-source]');
  const term = normalizeTerm(mark.textContent ?? '');
  if (!source || !term || !root.contains(source)) return null;
  const start = offsetIn(source, mark, 0);
  const target = describe(root, source, start, start + (mark.textContent ?? '').length, mark.getBoundingClientRect(), term);
  const occurrence = Number(mark.getAttribute('data-hl-occ'));
  if (target.lineKey && Number.isInteger(occurrence)) target.anchor = { lineKey: target.lineKey, occurrence };
  target.mark = mark;
  return target;
}

// --- the dictionary ------------------------------------------------------------

function requestFor(host, target) {
  const languages = host.lookupLanguages?.() ?? {};
  return lookupRequest({
    word: target.term, lineLang: target.lang, languages, uiLanguage: deps.uiLanguage(), context: target.context,
    anchor: target.mark && target.anchor ? target.anchor : null,
  });
}

function entryHtml(entry, sourceLang, targetLang) {
  const t = deps.translate;
  const sound = entry.ipa ? `/${entry.ipa}/` : entry.reading;
  const pos = entry.partOfSpeech ? t(`wordLookup.pos.${entry.partOfSpeech === 'phrasal verb' ? 'phrasalVerb' : entry.partOfSpeech}`) : '';
  const head = [
    sound ? `<span class="word-dict-sound" lang="${escapeHtml(sourceLang ?? '')}">${escapeHtml(sound)}</span>` : '',
    pos ? `<span class="word-dict-pos">${escapeHtml(pos)}</span>` : '',
  ].filter(Boolean).join(' ');
  const meaning = entry.meaning ? `<div class="word-dict-meaning" lang="${escapeHtml(targetLang ?? '')}">${escapeHtml(entry.meaning)}</div>` : '';
  return `${head ? `<div class="word-dict-head">${head}</div>` : ''}${meaning}`;
}

const usable = (outcome) => outcome?.kind === 'entry' && !isEmptyDictionaryEntry(outcome.entry);

// --- placement -------------------------------------------------------------------

function place(element, rect, gap) {
  const view = element.ownerDocument.defaultView;
  const width = element.offsetWidth;
  const height = element.offsetHeight;
  let top = rect.top - gap - height;
  if (top < EDGE) top = rect.bottom + gap;
  const maxLeft = view.innerWidth - width - EDGE;
  const left = Math.max(EDGE, Math.min(maxLeft, rect.left + rect.width / 2 - width / 2));
  element.style.left = `${Math.round(left)}px`;
  element.style.top = `${Math.round(Math.max(EDGE, Math.min(view.innerHeight - height - EDGE, top)))}px`;
}

// --- the menu --------------------------------------------------------------------

export function isWordMenuOpen(container = null) {
  if (!menu) return false;
  return !container || container === menu.root || container.contains(menu.root) || menu.root.contains(container);
}

export function closeWordMenu(reason = 'dismissed') {
  if (!menu) return;
  const closing = menu;
  menu = null;
  clearTimeout(closing.lookupTimer);
  closing.element.remove();
  closing.host.onOpenChange?.(false, reason);
}

function sameMenu(host, target) {
  return menu && menu.host === host && menu.target.term === target.term && menu.target.lang === target.lang
    && menu.target.anchor?.lineKey === target.anchor?.lineKey && menu.target.anchor?.occurrence === target.anchor?.occurrence;
}

function button(label, aria, action) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = 'word-menu-btn';
  b.setAttribute('role', 'menuitem');
  b.textContent = label;
  b.setAttribute('aria-label', aria);
  b.dataset.wordAction = action;
  return b;
}

// A look-up that could not be made or failed says so; a word without an
// entry, or one that was not looked up at all, leaves no block.
const FAILED_LOOKUP_KEYS = { unavailable: 'wordLookup.unavailable', offline: 'wordLookup.unavailable', limit: 'wordLookup.limit' };

function showDictionary(element, block, outcome, target, languages) {
  if (usable(outcome)) {
    block.innerHTML = entryHtml(outcome.entry, target.lang ?? languageKey(languages.source), languageKey(languages.target) ?? deps.uiLanguage());
  } else if (FAILED_LOOKUP_KEYS[outcome?.kind]) {
    block.textContent = deps.translate(FAILED_LOOKUP_KEYS[outcome.kind]);
    block.classList.add('is-failed');
  } else {
    block.remove();
    return;
  }
  if (!block.isConnected) element.insertBefore(block, element.querySelector('.word-menu-actions'));
}

// --- speaking ----------------------------------------------------------------------

function speakButtonOf(element) {
  return element.querySelector('[data-word-action="speak"]');
}

function setSpeaking(element, on) {
  const b = speakButtonOf(element);
  if (!b) return;
  b.textContent = deps.translate(on ? 'wordMenu.speaking' : 'wordMenu.speak');
  b.classList.toggle('is-busy', on);
  if (on) b.setAttribute('aria-busy', 'true');
  else b.removeAttribute('aria-busy');
}

function showNote(element, text, kind) {
  let note = element.querySelector('.word-menu-note');
  if (!note) {
    note = document.createElement('p');
    note.className = 'word-menu-note';
    note.setAttribute('role', 'status');
    element.appendChild(note);
  }
  note.textContent = text;
  note.dataset.kind = kind;
}

// Shows a notice of the word menu (such as a word that could not be spoken)
// inside the open menu; false when no menu is open to show it.
export function noteInWordMenu(text, kind = 'info') {
  if (!menu) return false;
  showNote(menu.element, String(text ?? ''), kind);
  place(menu.element, menu.target.rect, MENU_GAP);
  return true;
}

// Shows the word's dictionary entry, looked up unless known already (a phrase
// after a short wait); answers the wait's timer, or null.
function startLookup(element, host, target) {
  const languages = host.lookupLanguages?.() ?? {};
  const request = requestFor(host, target);
  const block = document.createElement('div');
  block.className = 'word-menu-dict';
  let lookupTimer = null;
  const known = request && deps.lookup ? deps.lookup.peek(request) : null;
  if (known) {
    showDictionary(element, block, known, target, languages);
  } else if (request && deps.lookup) {
    block.textContent = deps.translate('wordLookup.loading');
    element.appendChild(block);
    const run = () => deps.lookup.lookup(request).then((outcome) => {
      if (menu?.element === element) showDictionary(element, block, outcome, target, languages);
    });
    if (target.term.includes(' ')) lookupTimer = setTimeout(run, PHRASE_LOOKUP_DELAY_MS);
    else void run();
  }
  return lookupTimer;
}

function actionButtons(host, target) {
  const t = deps.translate;
  const f = deps.format;
  const word = target.term;
  const buttons = document.createElement('div');
  buttons.className = 'word-menu-actions';
  const list = host.getHighlights?.() ?? [];
  if (host.setHighlights && target.anchor && !isHighlightBlocked(list, target.lineText, word, target.lang, target.anchor)) {
    const exists = Boolean(findHighlight(list, word, target.lang, target.anchor));
    buttons.appendChild(exists
      ? button(t('wordMenu.removeHighlight'), f('wordMenu.removeHighlightAria', { word }), 'remove')
      : button(t('wordMenu.highlight'), f('wordMenu.highlightAria', { word }), 'add'));
  }
  buttons.appendChild(button(t('wordMenu.copy'), f('wordMenu.copyAria', { word }), 'copy'));
  buttons.appendChild(button(t('wordMenu.speak'), f('wordMenu.speakAria', { word }), 'speak'));
  return buttons;
}

function runAction(element, host, target, action) {
  const word = target.term;
  if (action === 'speak') {
    // The button says the word is being spoken until it has been; a
    // failure is told in the menu (through the host's notice).
    if (speakButtonOf(element)?.getAttribute('aria-busy') === 'true') return;
    element.querySelector('.word-menu-note')?.remove();
    setSpeaking(element, true);
    Promise.resolve()
      .then(() => host.speak?.(word, target.lang))
      .catch((error) => console.warn('[Word] speech failed:', error))
      .finally(() => setSpeaking(element, false));
    return;
  }
  if (action === 'add') addTo(host, target);
  if (action === 'remove') host.setHighlights(removeHighlight(host.getHighlights(), word, target.lang, target.anchor));
  if (action === 'copy') {
    deps.writeClipboard(word).then(() => host.notify?.(deps.translate('wordMenu.copied'), 'success'))
      .catch((error) => console.warn('[Word] copy failed:', error));
  }
  closeWordMenu('action');
}

function onMenuKey(element, event) {
  const items = [...element.querySelectorAll('[data-word-action]')];
  const at = items.indexOf(document.activeElement);
  if (event.key === 'Escape') {
    event.preventDefault();
    closeWordMenu('escape');
  } else if (['ArrowDown', 'ArrowRight', 'ArrowUp', 'ArrowLeft'].includes(event.key)) {
    event.preventDefault();
    const step = event.key === 'ArrowDown' || event.key === 'ArrowRight' ? 1 : -1;
    items[(at + step + items.length) % items.length]?.focus();
  }
}

export function openWordMenu(host, target) {
  if (sameMenu(host, target)) return;
  closeWordMenu('dismissed');
  closeTooltip();
  deps.closeOtherMenus?.();
  const word = target.term;
  const element = document.createElement('div');
  element.className = 'word-menu';
  element.setAttribute('role', 'menu');
  element.setAttribute('aria-label', deps.format('wordMenu.ariaLabel', { word }));
  const head = document.createElement('div');
  head.className = 'word-menu-term';
  head.textContent = word;
  if (target.lang) head.lang = target.lang;
  element.appendChild(head);

  const lookupTimer = startLookup(element, host, target);
  element.appendChild(actionButtons(host, target));
  element.addEventListener('click', (event) => {
    const action = event.target.closest?.('[data-word-action]')?.dataset.wordAction;
    if (action) runAction(element, host, target, action);
  });
  element.addEventListener('keydown', (event) => onMenuKey(element, event));

  document.body.appendChild(element);
  place(element, target.rect, MENU_GAP);
  menu = { element, host, target, root: target.root, lookupTimer };
  openings += 1;
  host.onOpenChange?.(true, 'open');
  element.querySelector('[data-word-action]')?.focus({ preventScroll: true });
}

function addTo(host, target) {
  const list = host.getHighlights() ?? [];
  if (findHighlight(list, target.term, target.lang, target.anchor)) return;
  if (list.length >= MAX_HIGHLIGHTS) {
    host.notify?.(deps.format('wordMenu.limitReached', { max: MAX_HIGHLIGHTS }), 'warning');
    return;
  }
  host.setHighlights(addHighlight(list, target.term, target.lang, target.anchor));
}

// --- the tooltip -----------------------------------------------------------------

function closeTooltip() {
  if (!tooltip) return;
  clearTimeout(tooltip.timer);
  clearInterval(tooltip.watch);
  tooltip.element?.remove();
  tooltip = null;
}

function showTooltip(host, mark) {
  if (menu) return;
  const target = markTarget(host.root, mark);
  const request = target ? requestFor(host, target) : null;
  if (!request || !deps.lookup) return;
  const t = deps.translate;
  const element = document.createElement('div');
  element.className = 'word-tooltip';
  element.setAttribute('role', 'tooltip');
  element.setAttribute('aria-label', deps.format('wordLookup.ariaLabel', { word: target.term }));
  element.textContent = t('wordLookup.loading');
  document.body.appendChild(element);
  place(element, mark.getBoundingClientRect(), TOOLTIP_GAP);
  tooltip.element = element;
  const mine = tooltip;
  void deps.lookup.lookup(request).then((outcome) => {
    if (tooltip !== mine) return;
    if (outcome.kind === 'skipped') {
      closeTooltip();
      return;
    }
    if (usable(outcome)) element.innerHTML = entryHtml(outcome.entry, request.lang, request.targetLang);
    else if (outcome.kind === 'limit') element.textContent = t('wordLookup.limit');
    else if (outcome.kind === 'entry') element.textContent = t('wordLookup.empty');
    else element.textContent = t('wordLookup.unavailable');
    place(element, mark.getBoundingClientRect(), TOOLTIP_GAP);
  });
}

function scheduleTooltip(host, mark, delay) {
  if (menu || tooltip?.mark === mark) return;
  closeTooltip();
  tooltip = { mark, element: null, timer: null, watch: null };
  const mine = tooltip;
  mine.timer = setTimeout(() => {
    if (tooltip === mine) showTooltip(host, mark);
  }, delay);
  mine.watch = setInterval(() => {
    if (!mark.isConnected) closeTooltip();
  }, TOOLTIP_DELAY_MS);
}

// --- hosts -------------------------------------------------------------------------

function marksOf(root) {
  return [...root.querySelectorAll('[data-word-source] mark.word-hl')];
}

const MARK = 'mark.word-hl';
const holdsMark = (nodes) => {
  for (const node of nodes) if (node.nodeType === 1 && (node.matches(MARK) || node.querySelector(MARK))) return true;
  return false;
};

// Exactly one highlight of the area is in the tab order: the focused one,
// else the first.
function restoreTabOrder(root) {
  const marks = marksOf(root);
  const focused = marks.find((m) => m === root.ownerDocument.activeElement) ?? marks[0];
  for (const mark of marks) mark.tabIndex = mark === focused ? 0 : -1;
}

// `host`: getHighlights, setHighlights (absent where highlights cannot be
// changed), speak(text, lang), notify(text, kind), lookupLanguages() and
// optionally onOpenChange(open, reason). Answers the detach function.
export function attachWordHost(root, host) {
  const entry = { ...host, root };
  hosts.set(root, entry);
  let phrase = null;
  let keyboard = false;
  let frame = 0;

  const onDblClick = () => {
    const target = selectionTarget(root);
    if (!target || !isSingleWord(target.term)) return;
    const list = entry.getHighlights?.() ?? [];
    if (entry.setHighlights && target.anchor && !findHighlight(list, target.term, target.lang, target.anchor)
      && !isHighlightBlocked(list, target.lineText, target.term, target.lang, target.anchor)) addTo(entry, target);
    openWordMenu(entry, target);
  };
  const onMouseDown = (event) => {
    phrase = null;
    keyboard = false;
    closeTooltip();
    if (event.button !== 0 || event.detail !== 1 || event.ctrlKey || event.metaKey || event.altKey || event.shiftKey) return;
    const target = selectionTarget(root);
    if (!target || !isPhraseLike(target.term)) return;
    const inside = target.rects.some((r) => event.clientX >= r.left - 1 && event.clientX <= r.right + 1
      && event.clientY >= r.top - 1 && event.clientY <= r.bottom + 1);
    if (inside) phrase = { target, x: event.clientX, y: event.clientY };
  };
  const onClick = (event) => {
    if (phrase && Math.hypot(event.clientX - phrase.x, event.clientY - phrase.y) <= 4) {
      const { target } = phrase;
      phrase = null;
      openWordMenu(entry, target);
      return;
    }
    phrase = null;
    const mark = event.target.closest?.('mark.word-hl');
    if (!mark || !root.contains(mark) || event.detail > 1) return;
    const selection = root.ownerDocument.getSelection();
    if (selection && !selection.isCollapsed) return;
    const target = markTarget(root, mark);
    if (target) openWordMenu(entry, target);
  };
  const onKeyDown = (event) => {
    keyboard = true;
    const mark = event.target.closest?.('mark.word-hl');
    if (!mark || !root.contains(mark)) return;
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      const target = markTarget(root, mark);
      if (target) openWordMenu(entry, target);
      return;
    }
    const step = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 }[event.key];
    if (!step) return;
    event.preventDefault();
    const marks = marksOf(root);
    const next = marks[marks.indexOf(mark) + step];
    if (next) {
      for (const m of marks) m.tabIndex = m === next ? 0 : -1;
      next.focus();
    }
  };
  const onFocusIn = (event) => {
    const mark = event.target.closest?.('mark.word-hl');
    if (mark && keyboard) scheduleTooltip(entry, mark, 0);
  };
  const onFocusOut = (event) => {
    if (tooltip?.mark === event.target) closeTooltip();
  };
  const onOver = (event) => {
    const mark = event.target.closest?.('mark.word-hl');
    if (mark && root.contains(mark)) scheduleTooltip(entry, mark, TOOLTIP_DELAY_MS);
  };
  const onOut = (event) => {
    const mark = event.target.closest?.('mark.word-hl');
    if (mark && tooltip?.mark === mark && !mark.contains(event.relatedTarget)) closeTooltip();
  };
  // The tab order changes only with the marks: a change that adds or takes
  // away none (new caption rows without highlights) leaves it as it is.
  const observer = new MutationObserver((records) => {
    if (frame || !records.some((r) => holdsMark(r.addedNodes) || holdsMark(r.removedNodes))) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      restoreTabOrder(root);
    });
  });
  observer.observe(root, { childList: true, subtree: true, characterData: true });
  restoreTabOrder(root);
  const listeners = [['dblclick', onDblClick], ['mousedown', onMouseDown], ['click', onClick], ['keydown', onKeyDown],
    ['focusin', onFocusIn], ['focusout', onFocusOut], ['mouseover', onOver], ['mouseout', onOut]];
  for (const [name, fn] of listeners) root.addEventListener(name, fn);
  return () => {
    for (const [name, fn] of listeners) root.removeEventListener(name, fn);
    observer.disconnect();
    hosts.delete(root);
    if (menu?.host === entry) closeWordMenu('dismissed');
  };
}

// --- the window --------------------------------------------------------------------

function bindWindow() {
  if (globalBound || typeof window === 'undefined') return;
  globalBound = true;
  document.addEventListener('mousedown', (event) => {
    closeTooltip();
    if (!menu || menu.element.contains(event.target)) return;
    closeWordMenu(menu.root.contains(event.target) ? 'press-in-transcript' : 'outside');
  }, true);
  document.addEventListener('scroll', (event) => {
    closeTooltip();
    if (menu && !menu.element.contains(event.target)) closeWordMenu('scroll');
  }, true);
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    closeTooltip();
    if (menu) closeWordMenu('escape');
  });
  window.addEventListener('resize', () => {
    closeTooltip();
    closeWordMenu('dismissed');
  });
  window.addEventListener('blur', () => {
    closeTooltip();
    closeWordMenu('dismissed');
  });
}

// A change of the interface language or of the account closes what is open.
export function dismissWordMarks(reason) {
  closeTooltip();
  closeWordMenu(reason);
}
