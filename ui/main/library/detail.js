// The library's detail panel: the selected recording's header, preview or
// transcript lines, speaker breakdown, audio tracks, and the changes made
// from it (bookmarks, speaker merge, text correction, word marks), plus the
// moves into the live screen (open, replay, ask AI). Every write checks
// that the same item is still shown for the same owner generation. The
// rules live in detail-model.js and detail-state.js, the markup in
// detail-view.js, the header and transcript in detail-draw.js, the buttons
// in detail-buttons.js, the controls in detail-wiring.js, and the players,
// writes and live moves in their own modules; this one holds the selection
// and puts them together.
import { Abandoned, flatDetail } from './detail-model.js';
import { newDetailView } from './detail-state.js';
import { emptyDetailHtml } from './detail-view.js';
import { drawButtons, buttonsOff } from './detail-buttons.js';
import { drawHeader, loadTranscript, drawTranscript } from './detail-draw.js';
import { bindDetailPanel } from './detail-wiring.js';
import { createDetailAudio } from './detail-audio.js';
import { createDetailWrites } from './detail-writes.js';
import { createDetailLive } from './detail-live.js';
import { requireHandedIn } from '../offers.js';

const noop = () => {};

// What other screens hand the panel: the history's recording of a session,
// the live screen's stop, screen and word host, the folder export's hint,
// and the blocks and moves of the recorder, the assistant and the file
// transcription. Each must be there.
export const DETAIL_HANDED_IN = Object.freeze([
  'recordingFor', 'stopLiveSession', 'showLiveScreen', 'openAssistant', 'folderExportHint', 'attachWordHost',
  'uploadHighlights', 'renderScreenRecordingPlayer', 'renderMeetingRecapBlock', 'renderAiNotesBlock', 'openFileTranscription',
]);

// The panel's own services and page texts; each one its caller leaves out
// does nothing (or answers nothing).
function withDefaults(options) {
  return {
    invoke: async () => null,
    // The account client's resources.
    account: null,
    isSignedIn: () => false,
    currentOwner: () => null,
    ownerGeneration: () => 0,
    library: () => null,
    settings: () => ({}),
    store: null,
    bindHighlights: noop,
    confirm: async () => false,
    toast: noop,
    t: (key) => key,
    format: (key) => key,
    formatDate: (ms) => new Date(ms).toLocaleString(),
    languageName: (code) => code,
    locale: undefined,
    escape: (s) => String(s),
    el: (id) => globalThis.document?.getElementById(id) ?? null,
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    now: () => Date.now(),
    uuid: () => globalThis.crypto?.randomUUID?.(),
    createObjectUrl: (blob) => URL.createObjectURL(blob),
    revokeObjectUrl: (url) => URL.revokeObjectURL(url),
    saveBlob: async () => false,
    log: console,
    ...options,
  };
}

// The panel `p` its parts share: d (the options), state (the row shown, its
// view and the word host's detach), and what the parts ask of the panel.
// The library is handed in as a function: it is made after this panel.
function panelOf(d) {
  const state = { item: null, view: null, detachHost: noop };
  const lib = () => d.library();
  return {
    d,
    state,
    lib,
    item: () => state.item,
    view: () => state.view,
    status: (text, kind = 'idle') => lib()?.status(text, kind),
    search: () => String(d.el('history-search-input')?.value ?? ''),
    texts: () => ({ t: d.t, format: d.format, escape: d.escape, formatDate: d.formatDate, languageName: d.languageName, locale: d.locale }),
    body: () => d.el('history-detail'),
    audioEntry: (target) => (target?.sessionId ? d.recordingFor(target.sessionId) : null),
    loadSession: async (id) => flatDetail(await d.invoke('get_history_session', { id })),
    // A check that throws Abandoned once `view` is no longer the one shown.
    guard: (view) => () => {
      if (state.view !== view || state.item?.key !== view.key || d.ownerGeneration() !== view.generation) throw new Abandoned();
    },
    detachWords() {
      state.detachHost();
      state.detachHost = noop;
    },
  };
}

function detach(p) {
  p.detachWords();
  p.audio.release();
}

// Shows `next`; a row selected again (`changed` false) keeps its view.
async function select(p, next, changed = true) {
  const { d, state } = p;
  const again = !changed && Boolean(state.view);
  if (!again) {
    detach(p);
    state.view = newDetailView(next.key, d.ownerGeneration());
  }
  state.item = next;
  d.el('history-detail-panel')?.classList.add('open');
  d.el('history-delete-confirm')?.setAttribute('hidden', '');
  drawButtons(d, next, p.audioEntry(next));
  const { view } = state;
  const check = p.guard(view);
  try {
    await drawHeader(p, next, view, check, again);
    if (next.type === 'call') return;
    await loadTranscript(p, next, view, check);
    check();
    p.audio.drawTracks(next);
    check();
    p.audio.drawMedia(next);
    if (next.type === 'session') {
      d.renderScreenRecordingPlayer(p.body(), next.sessionId);
      d.folderExportHint(p.body(), next.sessionId);
    }
  } catch (error) {
    if (!(error instanceof Abandoned)) throw error;
  }
}

// The list re-rendered with fresh sources: the same row keeps its view.
function refreshItem(p, next) {
  if (p.state.item && next.key === p.state.item.key) {
    p.state.item = next;
    drawButtons(p.d, next, p.audioEntry(next));
  }
}

function clear(p) {
  const { d, state } = p;
  detach(p);
  state.item = null;
  state.view = null;
  d.el('history-detail-panel')?.classList.remove('open');
  const node = p.body();
  if (node) node.innerHTML = emptyDetailHtml(p.texts());
  buttonsOff(d);
}

export function createDetailPanel(options) {
  const p = panelOf(withDefaults(requireHandedIn('the library\'s detail', options, DETAIL_HANDED_IN)));
  p.redraw = (target, view) => drawTranscript(p, target, view);
  p.audio = createDetailAudio(p);
  p.writes = createDetailWrites(p);
  p.live = createDetailLive(p);
  return {
    bind: () => bindDetailPanel(p),
    select: (next, changed) => select(p, next, changed),
    refreshItem: (next) => refreshItem(p, next),
    clear: () => clear(p),
    ...p.writes,
    ...p.live,
    setTrackMode: p.audio.setTrackMode,
    view: p.view,
    item: p.item,
  };
}
