// The Recordings screen: the full reload from the five sources, the list
// with its chips, filters, badges and search marks, and the selection. The
// sources live in list-sources.js, the list's state in list-state.js, its
// drawing in list-draw.js, its controls in list-wiring.js, the fetched
// lines in list-lines.js and the list-wide actions in list-actions.js.
import { mergeLibrary, createMergeMemo, historyQuery } from './merge.js';
import {
  listModel, keysOf, shownItems, listFilters, querySelects, resetValues, SEARCH_INPUT,
} from './list-state.js';
import { searchNeedle } from './filters.js';
import { listBody, selectionAfter } from './list-rules.js';
import { createListDraw } from './list-draw.js';
import { createListSources, createArrivals } from './list-sources.js';
import { createLineCache } from './list-lines.js';
import { createListActions } from './list-actions.js';
import { bindListControls } from './list-wiring.js';
import { requireHandedIn } from '../offers.js';

export { MISSING_AUDIO_EVERY_MS } from './list-rules.js';

// The pause after the last key before the history is asked for the words.
export const SEARCH_DELAY_MS = 150;
export { MISSING_AUDIO_KEY, DELETED_BUBBLE_MS, mediaJobLinksKey } from './list-actions.js';

const noop = () => {};

// What the history (its recordings index) and the assistant (the recaps
// ready for sessions) hand the screen. Each must be there.
export const LIST_HANDED_IN = Object.freeze(['loadRecordings', 'recordingEntries', 'syncRecordings', 'loadReadyRecaps']);

// The screen's own services and page texts; each one its caller leaves out
// does nothing (or answers nothing).
function withDefaults(options) {
  return {
    invoke: async () => null,
    // The account client's resources.
    account: null,
    isSignedIn: () => false,
    isOnline: () => globalThis.navigator?.onLine !== false,
    currentOwner: () => null,
    ownerGeneration: () => 0,
    storeFile: null,
    storage: globalThis.localStorage ?? null,
    // No screen tells the list a session's workspace yet: synced without one.
    workspaceOf: () => null,
    settings: () => ({}),
    now: () => Date.now(),
    el: (id) => globalThis.document?.getElementById(id) ?? null,
    t: (key) => key,
    format: (key) => key,
    formatDate: (ms) => new Date(ms).toLocaleString(),
    formatDay: (ms) => new Date(ms).toLocaleDateString(undefined, { day: '2-digit', month: '2-digit' }),
    languageName: (code) => code,
    locale: undefined,
    uiLanguage: () => undefined,
    escape: (s) => String(s),
    confirm: async () => false,
    toast: noop,
    sectionError: noop,
    clearSectionError: noop,
    detail: null,
    log: console,
    ...options,
  };
}

// The screen's parts share `c`: d (the options), state, draw (list-draw.js),
// sources (list-sources.js), lines (list-lines.js), actions
// (list-actions.js), arrivals, status(text, kind) and query().

const valueOf = (d) => (id) => String(d.el(id)?.value ?? '');
// `language`: the interface language of now (the texts' functions stay the
// same ones when it changes, so the merge is told).
const pageTexts = (d) => ({
  t: d.t, format: d.format, formatDate: d.formatDate, languageName: d.languageName, locale: d.locale, language: d.uiLanguage(),
});
const failed = (c) => (error) => c.d.sectionError(error, () => void reload(c));
const itemOf = (c, key) => c.state.model.items.find((i) => i.key === key);

function select(c, key) {
  const item = itemOf(c, key);
  if (!item) return;
  const changed = key !== c.state.selectedKey;
  c.state.selectedKey = key;
  c.draw.mark(key);
  Promise.resolve(c.d.detail?.select(item, changed)).catch(failed(c));
}

function clearSelection(c) {
  c.state.selectedKey = null;
  c.draw.mark(null);
  c.d.detail?.clear();
}

// A new merge of the sources; a merge that changed nothing keeps the model.
function remerge(c) {
  const { state } = c;
  const model = listModel(mergeLibrary(c.sources.current(), pageTexts(c.d), state.memo), state.model);
  if (model !== state.model) c.draw.keep(keysOf(model.items));
  state.model = model;
}

// `merge` false keeps the merged items: a filter, the search or the sort
// changed, not the sources.
function drawList(c, merge) {
  const { d, state, draw } = c;
  if (merge || state.sourcesMoved) {
    state.sourcesMoved = false;
    remerge(c);
  }
  const { items, counts } = state.model;
  const filters = listFilters(state.kind, valueOf(d));
  const shown = shownItems(state.model, filters);
  draw.drawChips(counts, state.kind);
  if (draw.drawBody(listBody(items, shown), shown, filters.search, state.finished)) draw.mark(state.selectedKey);
  if (state.finished) c.status(d.format('settings.recordingsFound', { count: shown.length }));
  const next = selectionAfter(items, shown, state.selectedKey);
  if (next?.refresh) d.detail?.refreshItem(next.refresh);
  else if (next?.select) select(c, next.select);
  else if (next?.clear) clearSelection(c);
  return shown;
}

function render(c, merge = true) {
  c.arrivals.drawn();
  try {
    c.d.clearSectionError();
    return drawList(c, merge);
  } catch (error) {
    failed(c)(error);
    return [];
  }
}

async function reload(c) {
  const { d, state, sources } = c;
  c.status(d.t('history.loading'));
  state.finished = false;
  const generation = d.ownerGeneration();
  await c.arrivals.gathering(sources.loadAll);
  if (generation !== d.ownerGeneration()) return;
  await sources.loadAiSummaries();
  if (generation !== d.ownerGeneration()) return;
  state.finished = true;
  render(c);
  // The detail is drawn again too, in the language of now.
  if (state.selectedKey !== null) select(c, state.selectedKey);
}

function resetFilters(c) {
  for (const [id, value] of Object.entries(resetValues())) {
    const node = c.d.el(id);
    if (node) node.value = value;
  }
  c.state.kind = 'all';
  render(c, false);
  void c.sources.loadLocal();
}

// The history asked for the box's words once typing pauses.
function searchSoon(c) {
  clearTimeout(c.state.searchTimer);
  c.state.searchTimer = setTimeout(() => void c.sources.searchLocal(c.needle()), SEARCH_DELAY_MS);
}

// An owner change empties every list and cache.
function forOwnerChange(c) {
  c.sources.reset();
  c.lines.clear();
  Object.assign(c.state, { model: listModel([]), memo: createMergeMemo(), finished: false, selectedKey: null });
  c.d.detail?.clear();
  c.draw.keep();
  render(c);
}

// Another screen's way in ("View in Recordings"): the entry with that key is
// selected and its row brought into view; an unknown key changes nothing.
function open(c, key) {
  if (!itemOf(c, key)) return false;
  select(c, key);
  c.draw.node(key)?.scrollIntoView?.({ block: 'nearest' });
  return true;
}

function bind(c) {
  const redraw = () => render(c, false);
  bindListControls(c.d, {
    reload: () => reload(c),
    redraw,
    search: () => searchSoon(c),
    reloadLocal: c.sources.loadLocal,
    select: (key) => select(c, key),
    chooseKind(kind) {
      c.state.kind = kind;
      redraw();
    },
    resetFilters: () => resetFilters(c),
    syncAll: c.actions.syncAll,
    applyRetention: c.actions.applyRetention,
  });
}

// The parts the list-wide actions use.
function actionParts(c) {
  return {
    status: c.status,
    query: c.query,
    reloadLocal: () => c.sources.loadLocal(),
    refreshCloud: () => c.sources.loadCloud(),
    clearSelection: () => clearSelection(c),
    sessions: () => c.sources.current().sessions,
    linksChanged(links) {
      c.sources.setJobLinks(links);
      c.state.sourcesMoved = true;
    },
  };
}

function libraryApi(c) {
  const { state, sources, actions, lines } = c;
  return {
    bind: () => bind(c),
    reload: () => reload(c),
    render: () => render(c),
    reloadLocal: sources.loadLocal,
    reloadMediaJobs: sources.loadJobs,
    refreshCloud: sources.loadCloud,
    setMediaJobLink: actions.setMediaJobLink,
    select: (key) => select(c, key),
    open: (key) => open(c, key),
    selectSession: (historyId) => select(c, `session:${historyId}`),
    clearSelection: () => clearSelection(c),
    deleteSession: actions.deleteSession,
    fetchLines: lines.fetch,
    replaceLines: lines.replace,
    cachedLines: lines.cached,
    status: c.status,
    lastStatus: () => ({ ...state.status }),
    syncAll: actions.syncAll,
    restoreMissingAudio: actions.restoreMissingAudio,
    applyRetention: actions.applyRetention,
    forOwnerChange: () => forOwnerChange(c),
    items: () => state.model.items,
    selected: () => itemOf(c, state.selectedKey) ?? null,
    sources: sources.current,
  };
}

export function createLibrary(options) {
  const d = withDefaults(requireHandedIn('the library\'s list', options, LIST_HANDED_IN));
  const c = {
    d,
    draw: createListDraw(d),
    state: {
      model: listModel([]), memo: createMergeMemo(), kind: 'all', selectedKey: null, finished: false, sourcesMoved: false,
      status: { text: '', kind: 'idle' }, searchTimer: null,
    },
  };
  c.status = (text, kind = 'idle') => {
    c.state.status = { text, kind };
    c.draw.status(text, kind);
  };
  c.query = () => historyQuery(querySelects(valueOf(d)));
  c.needle = () => searchNeedle(valueOf(d)(SEARCH_INPUT));
  c.arrivals = createArrivals(() => render(c));
  c.actions = createListActions(d, actionParts(c));
  c.sources = createListSources(d, {
    status: c.status, query: c.query, needle: c.needle, arrived: c.arrivals.arrived, readJobLinks: c.actions.readJobLinks, restoreMissingAudio: c.actions.restoreMissingAudio,
  });
  c.lines = createLineCache(d, c.sources.forOwner);
  return libraryApi(c);
}
