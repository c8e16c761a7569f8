// The live transcript's word marks: the highlights of the current session,
// kept in the window's store and saved with the stored session they are
// bound to; the word menu's host for the final lines; click-to-copy of a
// line and the selection's copy menu.
import { invokeUnavailable } from '../../shared/bridge.js';
import { speakerLabel } from '../../shared/caption-lines.js';
import { keepForeignHighlights } from '../../shared/word-marks.js';
import { currentHistoryOwner, failedWith } from '../account.js';
import { attachWordHost, isWordMenuOpen, wordMenuOpenings } from '../word-menu.js';
import { FOLLOW_WITHIN_PX } from './captions.js';

export const CLICK_COPY_DELAY_MS = 300;
const SCROLL_BACK_REASONS = new Set(['escape', 'action', 'outside', 'language']);

let store = null;
let deps = {
  // The program's commands.
  invoke: invokeUnavailable,
  speak: async () => {},
  notify: () => {},
  log: () => {},
  writeClipboard: async () => {},
  translate: (key) => key,
  // The library's cloud recording of a stored session (its server id), when it knows one.
  cloudRecordingFor: () => null,
  uploadHighlights: null,
  // An open library detail of the session takes the new list.
  onSessionHighlights: () => {},
};

export function bindWordHostStore(windowStore) {
  store = windowStore;
}

export function configureWordHost(next) {
  deps = { ...deps, ...next };
}

// The current session's highlights, as a new plain array (empty before the
// store is bound).
export function currentWordHighlights() {
  const list = store?.getState().wordHighlights;
  return Array.isArray(list) ? [...list] : [];
}

// Takes a new list. Bound to a stored session while no session runs, the
// list is saved with it (a failure only warns) and sent to its cloud copy.
export async function setLiveHighlights(list) {
  if (!store) return;
  store.setWordHighlights(list);
  const { wordHighlightsSessionId: id, isRunning } = store.getState();
  const ownerId = currentHistoryOwner();
  if (!id || isRunning || ownerId === null || ownerId === undefined) return;
  try {
    await deps.invoke('update_history_session_edits', { id, ownerId, highlights: list });
  } catch (error) {
    console.warn('[Live] highlights not saved:', error);
  }
  deps.onSessionHighlights(id, list);
  const recording = deps.cloudRecordingFor(id);
  if (recording && deps.uploadHighlights) {
    deps.uploadHighlights(recording, list).catch((error) => console.warn('[Live] highlights not sent:', error));
  }
}

// Highlight uploads to cloud recordings: one at a time per recording, later
// ones queued behind it; each sends the list with the entries of the cloud
// copy this version cannot read.
// `setHighlights(recordingId, highlights)`: the account client's request,
// answering the cloud copy's list.
export function createHighlightUploader({ setHighlights, signedIn }) {
  const chains = new Map();
  const known = new Map();
  return {
    upload(recordingId, list) {
      const id = String(recordingId);
      const previous = chains.get(id) ?? Promise.resolve();
      const next = previous.catch(() => {}).then(async () => {
        if (!signedIn()) throw new Error('signed_out');
        const body = await setHighlights(id, keepForeignHighlights(list, known.get(id) ?? []))
          .catch(failedWith('Highlight sync failed'));
        if (Array.isArray(body?.highlights)) known.set(id, body.highlights);
      });
      chains.set(id, next);
      next.finally(() => {
        if (chains.get(id) === next) chains.delete(id);
      }).catch(() => {});
      return next;
    },
  };
}

// --- the selection's copy menu ------------------------------------------------------

const SENTENCE_MARK = /[.?!]/;

function clock(ms) {
  if (typeof ms !== 'number' || !Number.isFinite(ms) || ms < 0) return ' ';
  const seconds = Math.floor(ms / 1000);
  return `[${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}] `;
}

// The selected text composed from the final tokens it holds: with times
// ("timestamps") or with speaker labels ("speakers"); the selection itself
// when no token matches.
export function selectionCopyText(tokens, selected, mode, settings = {}, unknownLabel = 'Unknown') {
  const text = String(selected ?? '');
  const matching = (Array.isArray(tokens) ? tokens : []).filter((token) => {
    const t = String(token?.text ?? '').trim();
    return t !== '' && text.includes(t);
  });
  if (matching.length === 0) return text;
  const lines = [];
  let line = null;
  let speaker;
  for (const token of matching) {
    if (mode === 'timestamps') {
      line = line === null ? clock(token.startMs) + String(token.text).trimStart() : line + token.text;
      if (token.isEndpoint === true || SENTENCE_MARK.test(String(token.text))) {
        lines.push(line);
        line = null;
      }
    } else {
      const label = speakerLabel(token.speaker, settings)?.label ?? unknownLabel;
      if (line === null || label !== speaker) {
        if (line !== null) lines.push(line);
        line = `[${label}] ${String(token.text).trimStart()}`;
        speaker = label;
      } else {
        line += token.text;
      }
    }
  }
  if (line !== null) lines.push(line);
  return lines.map((l) => l.trim()).filter(Boolean).join('\n');
}

let copyMenu = null;

export function closeSelectionCopyMenu() {
  copyMenu?.remove();
  copyMenu = null;
}

function openSelectionCopyMenu(event, selected) {
  closeSelectionCopyMenu();
  const t = deps.translate;
  const menu = document.createElement('div');
  menu.className = 'selection-copy-menu';
  menu.setAttribute('role', 'menu');
  const state = store.getState();
  const items = [
    ['transcript.copyText', () => selected],
    ['transcript.copyWithTimestamps', () => selectionCopyText(state.finalTokens, selected, 'timestamps', state.settings)],
    ['transcript.copyWithSpeakers', () => selectionCopyText(state.finalTokens, selected, 'speakers', state.settings)],
  ];
  for (const [key, text] of items) {
    const item = document.createElement('button');
    item.type = 'button';
    item.className = 'selection-copy-item';
    item.setAttribute('role', 'menuitem');
    item.dataset.copyAction = key.split('.')[1];
    item.textContent = t(key);
    item.addEventListener('click', () => {
      closeSelectionCopyMenu();
      deps.writeClipboard(text()).then(() => deps.notify(t('wordMenu.copied'), 'success'))
        .catch((error) => console.warn('[Live] copy failed:', error));
    });
    menu.appendChild(item);
  }
  document.body.appendChild(menu);
  const view = document.defaultView;
  menu.style.left = `${Math.max(8, Math.min(view.innerWidth - menu.offsetWidth - 8, event.clientX))}px`;
  menu.style.top = `${Math.max(8, Math.min(view.innerHeight - menu.offsetHeight - 8, event.clientY))}px`;
  copyMenu = menu;
  menu.querySelector('button')?.focus({ preventScroll: true });
}

// --- binding to the live screen's areas ----------------------------------------------

// `container` scrolls; `finals` and `provisional` hold the lines.
export function bindLiveTranscriptHost({ container, finals, provisional, lookupLanguages }) {
  let nearEnd = false;
  const host = {
    getHighlights: () => store.getState().wordHighlights,
    setHighlights: (list) => void setLiveHighlights(list),
    speak: (text, lang) => deps.speak(text, lang),
    notify: (text, kind) => deps.notify(text, kind),
    lookupLanguages,
    onOpenChange: (open, reason) => {
      if (open) {
        nearEnd = container.scrollHeight - container.scrollTop - container.clientHeight <= FOLLOW_WITHIN_PX;
      } else if (nearEnd && SCROLL_BACK_REASONS.has(reason)) {
        container.scrollTop = container.scrollHeight;
      }
    },
  };
  const detach = attachWordHost(finals, host);

  // Click to copy: a single click on a line's text copies it after a short
  // wait, unless a double click or the word menu comes in between.
  let pending = null;
  const cancel = () => {
    clearTimeout(pending?.timer);
    pending = null;
  };
  const onClick = (event) => {
    if (event.detail > 1) {
      cancel();
      return;
    }
    const element = event.target.closest?.('[data-copy-text]');
    if (!element || event.target.closest?.('mark.word-hl') || isWordMenuOpen()) return;
    const selection = document.getSelection();
    if (selection && !selection.isCollapsed) return;
    const text = element.getAttribute('data-copy-text').trim();
    if (!text) return;
    cancel();
    const openings = wordMenuOpenings();
    const mine = { timer: null };
    mine.timer = setTimeout(() => {
      pending = null;
      if (isWordMenuOpen() || wordMenuOpenings() !== openings) return;
      deps.writeClipboard(text).then(() => deps.log({ level: 'info', category: 'clipboard', message: 'Copied to clipboard' }))
        .catch((error) => console.warn('[Live] copy failed:', error));
    }, CLICK_COPY_DELAY_MS);
    pending = mine;
  };
  const onDblClick = () => cancel();
  for (const area of [finals, provisional]) area.addEventListener('click', onClick);
  finals.addEventListener('dblclick', onDblClick);

  const onContextMenu = (event) => {
    const selection = document.getSelection();
    const selected = selection?.toString() ?? '';
    if (!selected.trim() || !container.contains(selection.anchorNode)) return;
    event.preventDefault();
    openSelectionCopyMenu(event, selected);
  };
  container.addEventListener('contextmenu', onContextMenu);
  const onPress = (event) => {
    if (copyMenu && !copyMenu.contains(event.target)) closeSelectionCopyMenu();
  };
  document.addEventListener('mousedown', onPress, true);

  return () => {
    detach();
    cancel();
    for (const area of [finals, provisional]) area.removeEventListener('click', onClick);
    finals.removeEventListener('dblclick', onDblClick);
    container.removeEventListener('contextmenu', onContextMenu);
    document.removeEventListener('mousedown', onPress, true);
    closeSelectionCopyMenu();
  };
}
