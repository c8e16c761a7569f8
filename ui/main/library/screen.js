// The Recordings screen: the full reload from the five sources, the list
// with its chips, filters, badges and search marks, and the list-wide
// actions (upload of local sessions, the missing-audio restore, retention,
// deleting one session). Every request remembers the owner generation at
// its start and drops its answer when the owner changed meanwhile.
import { mergeLibrary, loadAllCalls, historyQuery, callLines, cloudLines, mediaJobLines } from './merge.js';
import { visibleItems, kindCounts, badgeKeys, markSearch, retentionDays, olderThanCount, KINDS } from './filters.js';
import { transcriptLines } from '../../shared/transcript-render.js';
import { RECORDINGS_STORE } from '../shell-services.js';
import { flatDetail } from './detail-model.js';
import { failedWith } from '../account.js';
import { createRowList } from './rows.js';

export const MISSING_AUDIO_EVERY_MS = 6 * 3_600_000;
export const MISSING_AUDIO_KEY = 'parlevo-missing-audio-checked-at:';
export const DELETED_BUBBLE_MS = 2500;
const DEVICE_ID = 'desktop-app';
const KIND_KEYS = {
  all: 'settings.libraryFilterAll',
  synced: 'settings.libraryKindSynced',
  local: 'settings.libraryKindLocal',
  cloud: 'settings.libraryKindCloud',
  call: 'history.kindCall',
};
const FILTER_SELECTS = ['history-filter-source', 'history-filter-mode', 'history-filter-target', 'history-filter-profile'];

export const mediaJobLinksKey = (owner) => `mediaJobLinks:${owner}`;

const errorText = (error) => (error instanceof Error ? error.message : String(error ?? ''));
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

  const empty = () => ({
    sessions: [], recordings: [], cloud: [], transcripts: [], jobs: [], jobLinks: {}, calls: [], aiSummaries: new Set(),
  });
  let src = empty();
  let items = [];
  let kind = 'all';
  let selectedKey = null;
  let finished = false;
  let lastStatus = { text: '', kind: 'idle' };
  // A source changed without a redraw: the next one merges again.
  let sourcesMoved = false;
  // Fetched lines of cloud transcripts, media jobs and calls, by item key.
  const lineCache = new Map();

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
      render();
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
    render();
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
      render();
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
      render();
    } catch (error) {
      d.log.warn(`[Library] ${name} not loaded:`, error);
    }
  }

  const loadTranscripts = () => loadQuiet('transcripts', async () => {
    const body = await d.account.transcripts.list().catch(failedWith('Transcripts fetch failed'));
    return Array.isArray(body?.transcripts) ? body.transcripts : [];
  });

  async function readJobLinks() {
    const owner = d.currentOwner();
    if (!owner || !d.storeFile) return {};
    const links = await d.storeFile(RECORDINGS_STORE).get(mediaJobLinksKey(owner));
    return links && typeof links === 'object' && !Array.isArray(links) ? links : {};
  }

  async function loadJobs() {
    if (!d.isSignedIn()) {
      src.jobs = [];
      return;
    }
    try {
      const got = await forOwner(async () => {
        const links = await readJobLinks();
        const body = await d.account.media.list(50).catch(failedWith('Media jobs fetch failed'));
        const jobs = (Array.isArray(body?.jobs) ? body.jobs : []).filter((j) => j?.status === 'completed');
        return { links, jobs };
      });
      if (!got) return;
      src.jobLinks = got.answer.links;
      src.jobs = got.answer.jobs;
      render();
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

  async function reload() {
    status(d.t('history.loading'));
    finished = false;
    const generation = d.ownerGeneration();
    await Promise.all([loadLocal(), loadLocalRecordings(), loadCloud(), loadTranscripts(), loadJobs(), loadCalls()]);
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
    if (!box) return;
    box.innerHTML = KINDS.map((k) => `<button type="button" class="history-kind-chip" data-kind="${k}" aria-pressed="${k === kind}">${d.escape(d.t(KIND_KEYS[k]))} <span class="history-kind-count">${counts[k]}</span></button>`).join('');
  }

  // A row's content; the row itself (its key, kind and selection) is kept
  // by the row list.
  function rowContent(item, search) {
    const badges = badgeKeys(item).map((key) => `<span class="history-badge" data-badge="${d.escape(key)}">${d.escape(d.t(key))}</span>`).join('');
    const full = item.dateMs ? d.formatDate(item.dateMs) : '';
    const day = item.dateMs ? d.formatDay(item.dateMs) : '';
    return `<div class="history-row-main"><span class="history-row-title">${markSearch(item.title, search, d.escape)}</span><time class="history-row-date" title="${d.escape(full)}">${d.escape(day)}</time></div>
      <div class="history-row-meta small-text muted">${d.escape(item.rowMeta || item.subtitle)}</div>
      <div class="history-row-badges">${badges}</div>`;
  }

  const rowList = createRowList({ content: rowContent, log: d.log });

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
    const list = d.el('history-list');
    const grid = d.el('history-grid');
    const firstRun = d.el('recordings-first-run');
    const none = items.length === 0;
    if (grid) grid.classList.toggle('empty', none);
    if (firstRun) firstRun.hidden = !none || !finished;
    if (list) {
      if (none || shown.length === 0) {
        list.innerHTML = none
          ? `<p class="history-empty muted">${d.escape(d.t('settings.noSavedSessionsYet'))}</p>`
          : `<div class="history-empty"><p class="muted">${d.escape(d.t('settings.noMatchingSessionsFound'))}</p><button type="button" class="rec-btn" data-act="reset-filters">${d.escape(d.t('settings.resetFilters'))}</button></div>`;
      } else {
        rowList.draw(list, shown, f.search);
        markRows();
      }
    }
    if (finished) status(d.format('settings.recordingsFound', { count: shown.length }));
    // A selected row can merge into another as the sources arrive (a cloud
    // copy into its local session): the selection then starts again.
    const current = selectedKey === null ? null : items.find((i) => i.key === selectedKey) ?? null;
    if (current) d.detail?.refreshItem(current);
    else if (shown.length > 0) select(shown[0].key);
    else if (selectedKey !== null) clearSelection();
    return shown;
  }

  function render(remerge = true) {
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

  // --- list-wide actions -------------------------------------------------------------

  // The upload of local sessions not in the account yet ("Sync all").
  async function syncAll() {
    const owner = d.currentOwner();
    const generation = d.ownerGeneration();
    const stillOurs = () => owner === d.currentOwner() && generation === d.ownerGeneration();
    try {
      const sessions = await d.invoke('list_history_sessions', { query: query() });
      if (!stillOurs()) return;
      if (!Array.isArray(sessions) || sessions.length === 0) {
        status(d.t('history.noLocalSessions'), 'info');
        return;
      }
      if (!d.isSignedIn() || !owner) return;
      status(d.t('history.syncing'), 'info');
      const listed = await d.account.recordings.list().catch(failedWith('Cloud recordings fetch failed'));
      if (!stillOurs()) return;
      const cloudIds = new Set((listed?.recordings ?? []).map((r) => r?.localId).filter(Boolean));
      const linked = new Set(d.recordingEntries().map((e) => e.historySessionId));
      const records = [];
      for (const summary of sessions) {
        if (linked.has(summary.id) || cloudIds.has(summary.id)) continue;
        const detail = flatDetail(await d.invoke('get_history_session', { id: summary.id }));
        if (!stillOurs()) return;
        records.push(uploadRecord(summary, detail));
      }
      if (records.length > 0) {
        const answer = await d.account.recordings.sync(records, DEVICE_ID).catch(failedWith('Cloud sync failed'));
        const failed = (answer?.results ?? []).find((r) => r?.error);
        if (failed) throw new Error(`Cloud sync failed (${failed.error})`);
      }
      if (!stillOurs()) return;
      status(d.t('history.syncCompleted'), 'success');
      void loadCloud();
    } catch (error) {
      if (stillOurs()) status(d.format('history.syncFailed', { error: errorText(error) }), 'error');
    }
  }

  function uploadRecord(summary, detail) {
    const start = Number(detail?.startedAtMs ?? summary.startedAtMs) || 0;
    const end = Number(detail?.endedAtMs ?? summary.endedAtMs) || 0;
    const created = Number(detail?.createdAtMs ?? summary.createdAtMs);
    const recordedMs = Number.isFinite(created) && created > 0 ? created : start > 0 ? start : d.now();
    return {
      localId: summary.id,
      title: detail?.title ?? summary.title,
      duration: Math.max(0, Math.floor((end - start) / 1000)),
      languages: { source: 'auto', target: detail?.targetLanguage ?? summary.targetLanguage ?? null },
      mode: detail?.mode ?? summary.mode,
      transcript: transcriptLines(detail?.finalTokens, d.settings()),
      bookmarks: detail?.bookmarks ?? [],
      highlights: detail?.highlights ?? [],
      recordedAt: new Date(recordedMs).toISOString(),
      organizationId: d.workspaceOf(summary.id),
    };
  }

  // Supplies the audio of cloud recordings that lack it, at most every six
  // hours per owner.
  async function restoreMissingAudio() {
    const owner = d.currentOwner();
    if (!owner || !d.isSignedIn() || !d.isOnline()) return 0;
    const key = `${MISSING_AUDIO_KEY}${owner}`;
    const last = Number(d.storage?.getItem(key));
    if (Number.isFinite(last) && last > 0 && d.now() - last < MISSING_AUDIO_EVERY_MS) return 0;
    const generation = d.ownerGeneration();
    const going = () => owner === d.currentOwner() && generation === d.ownerGeneration() && d.isSignedIn();
    const body = await d.account.recordings.missingAudio().catch(failedWith('Missing audio fetch failed'));
    const wanted = Array.isArray(body?.recordings) ? body.recordings : [];
    let restored = 0;
    for (const record of wanted) {
      if (!going()) return restored;
      const entry = d.recordingEntries().find((e) => e.id === record?.localId && e.audioPath);
      if (!entry) continue;
      try {
        const audioBase64 = await d.invoke('read_audio_file_base64_cmd', { path: entry.audioPath });
        if (!going()) return restored;
        await d.account.recordings.restoreAudio({ localId: record.localId, mimeType: 'audio/wav', audioBase64 }).catch(failedWith('Restore failed'));
        restored += 1;
      } catch (error) {
        d.log.warn('[Library] audio not restored:', record?.localId, error);
      }
    }
    if (going()) d.storage?.setItem(key, String(d.now()));
    return restored;
  }

  async function applyRetention() {
    const input = d.el('history-retention-input');
    const days = retentionDays(input?.value);
    if (input) input.value = String(days);
    if (days <= 0) return;
    const count = olderThanCount(src.sessions, days, d.now());
    const yes = await d.confirm({
      id: 'history-retention-title',
      title: 'recordings.retentionConfirmTitle',
      body: d.format('recordings.retentionConfirmBody', { days, count }),
      confirm: 'recordings.retentionConfirmOk',
      danger: true,
    });
    if (!yes) return;
    try {
      const removed = await d.invoke('apply_history_retention', { retentionDays: days });
      status(d.format('history.retentionApplied', { count: Number(removed) || 0 }), 'success');
      await loadLocal();
    } catch (error) {
      status(d.format('history.retentionFailed', { error: errorText(error) }), 'error');
    }
  }

  async function deleteSession(item) {
    try {
      await d.invoke('delete_history_session', { id: item.sessionId });
      clearSelection();
      status(d.t('settings.sessionDeleted'), 'success');
      d.toast(d.t('settings.sessionDeleted'), 'success', DELETED_BUBBLE_MS);
      await loadLocal();
      return true;
    } catch (error) {
      status(d.format('history.deleteFailed', { error: errorText(error) }), 'error');
      return false;
    }
  }

  // The link setter of the file transcription flow: the job id names the
  // local session it was saved as, or made for.
  async function setMediaJobLink(jobId, historyId) {
    const owner = d.currentOwner();
    if (!owner || !d.storeFile) return;
    const file = d.storeFile(RECORDINGS_STORE);
    const links = (await file.get(mediaJobLinksKey(owner))) ?? {};
    const next = { ...(typeof links === 'object' && !Array.isArray(links) ? links : {}), [String(jobId)]: String(historyId) };
    await file.set(mediaJobLinksKey(owner), next);
    await file.save();
    if (owner === d.currentOwner()) {
      src.jobLinks = next;
      sourcesMoved = true;
    }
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

  function forOwnerChange() {
    src = empty();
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
