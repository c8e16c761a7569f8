// The detail panel's own state and the rules of its controls, without a
// page: the view of a selected row, what a click in the panel does, the
// inline delete question, the buttons of an empty panel, the line editor's
// labels and the languages of a word lookup. Pure functions.
import { isUnsavedSession } from './detail-model.js';

// The view of the row with `key`, shown for the owner generation of then.
export function newDetailView(key, generation) {
  return {
    key, generation, lines: [], bookmarks: [], lineKeys: [], highlights: [], detail: null,
    onlyBookmarked: false, busy: false, editing: false, mergeFrom: '', mergeTo: '', rows: null,
  };
}

// What a click inside the panel does, by the data attribute of the nearest
// element that carries one, in this order: [action, the attribute's value].
export const PANEL_CLICKS = [
  ['data-bookmark', 'bookmark'],
  ['data-act', 'act'],
  ['data-track-mode', 'track-mode'],
  ['data-track-download', 'track-download'],
  ['data-media-audio', 'media-audio'],
  ['data-call-download', 'call-download'],
];

// `closest(selector)` finds the element a click is inside of (or null).
export function panelClick(closest) {
  for (const [name, action] of PANEL_CLICKS) {
    const node = closest(`[${name}]`);
    if (node) return [action, node.getAttribute(name)];
  }
  return null;
}

// The inline delete question: while it is asked the question shows and the
// delete button hides; the button shows only for a local session that has
// a history entry to delete.
export function deleteControls(asking, item) {
  return { questionHidden: !asking, buttonShown: !asking && item?.type === 'session' && !isUnsavedSession(item) };
}

// With no row selected these buttons are off.
export const EMPTY_PANEL_OFF = ['history-copy-btn', 'history-ask-ai-btn', 'history-ai-menu-btn', 'history-replay-btn', 'history-open-live-btn', 'history-delete-btn'];

export function editorLabels(t) {
  return {
    save: t('transcriptEdit.save'), cancel: t('settings.cancel'), speaker: t('transcriptEdit.speaker'),
    time: t('transcriptEdit.time'), original: t('transcriptEdit.originalText'), translated: t('transcriptEdit.translated'),
  };
}

// The languages a word lookup on the shown lines uses: the cloud copy's
// source, and the stored session's target before the cloud copy's.
export function lookupLanguages(target, view) {
  return {
    source: target.cloudRaw?.languages?.source ?? null,
    target: view.detail?.targetLanguage ?? target.cloudRaw?.languages?.target ?? null,
  };
}
