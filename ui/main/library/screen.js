// The Recordings screen: the full reload from the five sources, the list
// with its chips, filters, badges and search marks, and its wiring; the
// rules live in list-rules.js, the markup in list-view.js and the
// list-wide actions in list-actions.js. Every request remembers the owner
// generation at its start and drops its answer when the owner changed
// meanwhile.
import { mergeLibrary, loadAllCalls, historyQuery, callLines, cloudLines, mediaJobLines } from './merge.js';
import { visibleItems, kindCounts } from './filters.js';
import { failedWith } from '../account.js';
import { createRowList } from './rows.js';
import { emptySources, listBody, selectionAfter } from './list-rules.js';
import { chipsMarkup, rowMarkup, emptyListMarkup } from './list-view.js';
import { createListActions, errorText } from './list-actions.js';

export { MISSING_AUDIO_EVERY_MS } from './list-rules.js';
export { MISSING_AUDIO_KEY, DELETED_BUBBLE_MS, mediaJobLinksKey } from './list-actions.js';

const FILTER_SELECTS = ['history-filter-source', 'history-filter-mode', 'history-filter-target', 'history-filter-profile'];
const noop = () => {};


export function createLibrary(options) {
  const d = {
    invoke: async () => null,
    // The account client's resources.
    account: null,
    isSignedIn: () => false,
    isOnline: () => globalThis.navigator?.onLine !== false,
    currentOwner: () => null,
    ownerGeneration: () => 0,
    loadRecordings: async () => undefined,
    recordingEntries: () => [],
    syncRecordings: async () => undefined,
    loadReadyRecaps: async () => null,
    storeFile: null,
    storage: globalThis.localStorage ?? null,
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
    escape: (s) => String(s),
    confirm: async () => false,
    toast: noop,
    sectionError: noop,
    clearSectionError: noop,
    detail: null,
    log: console,
    ...options,
  };

  let src = emptySources();
  let items = [];
  let kind = 'all';
  let selectedKey = null;
  let finished = false;
  let lastStatus = { text: '', kind: 'idle' };
  // A source changed without a redraw: the next one merges again.
  let sourcesMoved = false;
  // Fetched lines of cloud transcripts, media jobs and calls, by item key.
  const lineCache = new Map();
  // While a full reload gathers its sources, each source that arrives asks
  // for one redraw in a later task, so sources answered together are
  // merged and drawn once; the reload's own redraw at the end makes it.
  let gathering = 0;
  let pending = null;

  const env = () => ({ t: d.t, format: d.format, formatDate: d.formatDate, languageName: d.languageName, locale: d.locale });
  const value = (id) => String(d.el(id)?.value ?? '');

  function status(text, kindName = 'idle') {
    lastStatus = { text, kind: kindName };
    const line = d.el('history-status');
    if (!line) return;
    line.textContent = text;
    line.className = `history-status small-text${kindName === 'idle' ? '' : ` ${kindName}`}`;
  }

  function filters() {
    return {
      kind,
      search: value('history-search-input'),
      from: value('history-filter-from'),
      to: value('history-filter-to'),
      sort: value('history-sort') === 'oldest' ? 'oldest' : 'newest',
    };
  }

  const query = () => historyQuery({
    source: value('history-filter-source'),
    mode: value('history-filter-mode'),
    targetLanguage: value('history-filter-target'),
    quickProfile: value('history-filter-profile'),
  });

  // Runs `work` for the owner of now; its answer is dropped after a change.
  async function forOwner(work) {
    const generation = d.ownerGeneration();
    const answer = await work();
    return generation === d.ownerGeneration() ? { answer } : null;
  }

  // --- loaders -----------------------------------------------------------------------

  async function loadLocal() {
    try {
      const got = await forOwner(() => d.invoke('list_history_sessions', { query: query() }));
      if (!got) return;
      src.sessions = Array.isArray(got.answer) ? got.answer : [];
      arrived();
    } catch (error) {
      status(d.format('history.loadHistoryFailed', { error: errorText(error) }), 'error');
    }
  }

  async function loadLocalRecordings() {
    const got = await forOwner(async () => {
      await d.loadRecordings();
      return d.recordingEntries();
    });
    if (!got) return;
    src.recordings = got.answer ?? [];
    arrived();
  }

  async function loadCloud() {
    if (!d.isSignedIn()) {
      src.cloud = [];
      return;
    }
    try {
      const got = await forOwner(() => d.account.recordings.list().catch(failedWith('Cloud recordings fetch failed')));
      if (!got) return;
      src.cloud = Array.isArray(got.answer?.recordings) ? got.answer.recordings : [];
      arrived();
      void restoreMissingAudio().catch((error) => d.log.warn('[Library] missing-audio restore failed:', error));
    } catch (error) {
      status(d.format('history.cloudLoadFailed', { error: errorText(error) }), 'error');
    }
  }

  // Cloud transcripts, media jobs and calls: a failure is only logged.
  async function loadQuiet(name, load) {
    if (!d.isSignedIn()) {
      src[name] = name === 'jobLinks' ? {} : [];
      return;
    }
    try {
      const got = await forOwner(load);
      if (!got) return;
      src[name] = got.answer;
      arrived();
    } catch (error) {
      d.log.warn(`[Library] ${name} not loaded:`, error);
    }
  }

  const loadTranscripts = () => loadQuiet('transcripts', async () => {
    const body = await d.account.transcripts.list().catch(failedWith('Transcripts fetch failed'));
    return Array.isArray(body?.transcripts) ? body.transcripts : [];
  });

  async function loadJobs() {
    if (!d.isSignedIn()) {
      src.jobs = [];
      return;
    }
    try {
      const got = await forOwner(async () => {
        const links = await actions.readJobLinks();
        const body = await d.account.media.list(50).catch(failedWith('Media jobs fetch failed'));
        const jobs = (Array.isArray(body?.jobs) ? body.jobs : []).filter((j) => j?.status === 'completed');
        return { links, jobs };
      });
      if (!got) return;
      src.jobLinks = got.answer.links;
      src.jobs = got.answer.jobs;
      arrived();
    } catch (error) {
      d.log.warn('[Library] media jobs not loaded:', error);
    }
  }

  const loadCalls = () => loadQuiet('calls', () => loadAllCalls((page) => d.account.calls.list(page).catch(failedWith('Calls fetch failed'))));

  // The sessions with a ready meeting recap; null (a failure or an answer
  // for another owner) keeps the set as it was.
  async function loadAiSummaries() {
    const ready = await d.loadReadyRecaps(src.sessions.map((s) => s.id));
    if (ready) src.aiSummaries = ready;
  }

  function arrived() {
    if (gathering === 0) render();
    else pending ??= setTimeout(() => {
      pending = null;
      render();
    }, 0);
  }

  async function gather() {
    gathering += 1;
    try {
      await Promise.all([loadLocal(), loadLocalRecordings(), loadCloud(), loadTranscripts(), loadJobs(), loadCalls()]);
    } finally {
      gathering -= 1;
    }
  }

  async function reload() {
    status(d.t('history.loading'));
    finished = false;
    const generation = d.ownerGeneration();
    await gather();
    if (generation !== d.ownerGeneration()) return;
    await loadAiSummaries();
    if (generation !== d.ownerGeneration()) return;
    finished = true;
    render();
    // The detail is drawn again too, in the language of now.
    if (selectedKey !== null) select(selectedKey);
  }

  // --- rendering ---------------------------------------------------------------------

  function renderChips(counts) {
    const box = d.el('history-kind-filter');
    if (box) box.innerHTML = chipsMarkup(counts, kind, d);
  }

  const rowList = createRowList({ content: (item, search) => rowMarkup(item, search, d), log: d.log });

  // `remerge` false keeps the merged items: a filter, the search or the sort
  // changed, not the sources.
  function renderList(remerge) {
    if (remerge || sourcesMoved) {
      sourcesMoved = false;
      items = mergeLibrary(src, env());
      rowList.keep(new Set(items.map((i) => i.key)));
    }
    const f = filters();
    const shown = visibleItems(items, f);
    renderChips(kindCounts(items));
    drawBody(listBody(items, shown), shown, f.search);
    if (finished) status(d.format('settings.recordingsFound', { count: shown.length }));
    const next = selectionAfter(items, shown, selectedKey);
    if (next?.refresh) d.detail?.refreshItem(next.refresh);
    else if (next?.select) select(next.select);
    else if (next?.clear) clearSelection();
    return shown;
  }

  function drawBody(body, shown, search) {
    const list = d.el('history-list');
    const grid = d.el('history-grid');
    const firstRun = d.el('recordings-first-run');
    if (grid) grid.classList.toggle('empty', body === 'empty');
    if (firstRun) firstRun.hidden = body !== 'empty' || !finished;
    if (!list) return;
    if (body !== 'rows') {
      list.innerHTML = emptyListMarkup(body, d);
      return;
    }
    rowList.draw(list, shown, search);
    markRows();
  }

  function render(remerge = true) {
    clearTimeout(pending);
    pending = null;
    try {
      d.clearSectionError();
      return renderList(remerge);
    } catch (error) {
      d.sectionError(error, () => void reload());
      return [];
    }
  }

  const redraw = () => render(false);

  function markRow(row, on) {
    row.classList.toggle('selected', on);
    row.setAttribute('aria-pressed', String(on));
  }

  const markRows = () => rowList.select(selectedKey, markRow);

  function select(key) {
    const item = items.find((i) => i.key === key);
    if (!item) return;
    const changed = key !== selectedKey;
    selectedKey = key;
    markRows();
    Promise.resolve(d.detail?.select(item, changed)).catch((error) => d.sectionError(error, () => void reload()));
  }

  // Another screen's way in ("View in Recordings"): the entry with that key
  // is selected and its row brought into view; an unknown key changes
  // nothing.
  function open(key) {
    if (!items.some((i) => i.key === key)) return false;
    select(key);
    rowList.node(key)?.scrollIntoView?.({ block: 'nearest' });
    return true;
  }

  function clearSelection() {
    selectedKey = null;
    markRows();
    d.detail?.clear();
  }

  function resetFilters() {
    for (const id of ['history-search-input', 'history-filter-from', 'history-filter-to', ...FILTER_SELECTS]) {
      const node = d.el(id);
      if (node) node.value = '';
    }
    const sort = d.el('history-sort');
    if (sort) sort.value = 'newest';
    kind = 'all';
    redraw();
    void loadLocal();
  }

  // The lines of a cloud transcript, media job or call, fetched once per
  // owner; an edit replaces them.
  async function fetchLines(item) {
    if (lineCache.has(item.key)) return lineCache.get(item.key);
    let request;
    let read;
    if (item.type === 'transcript') [request, read] = [() => d.account.transcripts.get(item.cloudTranscriptId), (b) => cloudLines(b?.transcript && !Array.isArray(b.transcript) && !b.transcript.lines ? b.transcript : b)];
    else if (item.type === 'media') [request, read] = [() => d.account.media.get(item.mediaRaw.id), (b) => mediaJobLines(b?.job ?? b)];
    else if (item.type === 'call') [request, read] = [() => d.account.calls.get(item.callRaw.id), (b) => callLines(b?.call ?? b)];
    else return null;
    const got = await forOwner(async () => read(await request().catch(failedWith('Transcript fetch failed'))));
    if (!got) return null;
    lineCache.set(item.key, got.answer);
    return got.answer;
  }

  const actions = createListActions(d, {
    status,
    query,
    reloadLocal: () => loadLocal(),
    refreshCloud: () => loadCloud(),
    clearSelection: () => clearSelection(),
    sessions: () => src.sessions,
    linksChanged(links) {
      src.jobLinks = links;
      sourcesMoved = true;
    },
  });
  const { syncAll, restoreMissingAudio, applyRetention, deleteSession, setMediaJobLink } = actions;

  function forOwnerChange() {
    src = emptySources();
    items = [];
    lineCache.clear();
    finished = false;
    selectedKey = null;
    d.detail?.clear();
    rowList.keep();
    render();
  }

  // --- wiring -------------------------------------------------------------------------

  function bind() {
    const on = (id, type, fn) => d.el(id)?.addEventListener(type, fn);
    on('history-refresh-btn', 'click', () => void reload());
    on('history-search-input', 'input', redraw);
    for (const id of ['history-filter-from', 'history-filter-to', 'history-sort']) on(id, 'change', redraw);
    for (const id of FILTER_SELECTS) on(id, 'change', () => void loadLocal());
    on('history-filter-toggle', 'click', () => {
      const panel = d.el('history-filter-panel');
      if (!panel) return;
      panel.hidden = !panel.hidden;
      d.el('history-filter-toggle')?.setAttribute('aria-expanded', String(!panel.hidden));
    });
    on('history-kind-filter', 'click', (event) => {
      const chip = event.target.closest?.('[data-kind]');
      if (!chip) return;
      kind = chip.getAttribute('data-kind');
      redraw();
    });
    on('history-list', 'click', (event) => {
      if (event.target.closest?.('[data-act="reset-filters"]')) {
        resetFilters();
        return;
      }
      const row = event.target.closest?.('.history-row');
      if (row) select(row.getAttribute('data-key'));
    });
    on('history-list', 'keydown', (event) => {
      const row = event.target.closest?.('.history-row');
      if (row && (event.key === 'Enter' || event.key === ' ')) {
        event.preventDefault();
        select(row.getAttribute('data-key'));
      }
    });
    on('history-sync-all-btn', 'click', () => void syncAll());
    on('history-retry-failed-btn', 'click', () => void d.syncRecordings());
    on('history-retention-apply-btn', 'click', () => void applyRetention());
  }

  return {
    bind,
    reload,
    render: () => render(),
    reloadLocal: loadLocal,
    reloadMediaJobs: loadJobs,
    refreshCloud: loadCloud,
    setMediaJobLink,
    select,
    open,
    selectSession: (historyId) => select(`session:${historyId}`),
    clearSelection,
    deleteSession,
    fetchLines,
    replaceLines: (key, lines) => lineCache.set(key, lines),
    cachedLines: (key) => lineCache.get(key) ?? null,
    status,
    lastStatus: () => ({ ...lastStatus }),
    syncAll,
    restoreMissingAudio,
    applyRetention,
    forOwnerChange,
    items: () => items,
    selected: () => items.find((i) => i.key === selectedKey) ?? null,
    sources: () => src,
  };
}
