// Copies every new recording of the recordings index into a folder the user
// chose, with its transcript, its metadata and, when there is one, its
// screen video: per-owner settings and export records, which items are due,
// the run with its retry waits, and the settings card and detail hint.
import { transcriptLines } from '../../shared/transcript-render.js';

export const RETRY_WAITS_MS = Object.freeze([30_000, 60_000, 120_000, 300_000, 600_000]);
export const VIDEO_PENDING_RERUN_MS = 15_000;
export const VIDEO_WAIT_MS = 900_000;
export const VIDEO_MATCH_MS = 120_000;
export const STOPPING_CODES = Object.freeze(['folder_missing', 'not_writable', 'disk_full']);
const KNOWN_CODES = [...STOPPING_CODES, 'source_missing'];
const TITLE_MAX = 80;

export const settingsKey = (owner) => `folderExportSettings:${owner}`;
export const recordsKey = (owner) => `folderExportRecords:${owner}`;

export function retryWaitMs(failures) {
  return RETRY_WAITS_MS[Math.min(Math.max(failures, 1), RETRY_WAITS_MS.length) - 1];
}

// A failed command's text as an error code, with the detail of an unknown one.
export function parseExportError(error) {
  const text = String(error?.message ?? error ?? '').trim();
  for (const code of KNOWN_CODES) {
    if (text === code || text.startsWith(`${code}:`)) return { code, detail: null };
  }
  const detail = text.replace(/^io:\s*/, '').slice(0, 200);
  return { code: 'unknown', detail: detail === '' ? null : detail };
}

const two = (n) => String(n).padStart(2, '0');

export function monthFolder(startMs) {
  const at = new Date(startMs);
  return `${at.getFullYear()}-${two(at.getMonth() + 1)}`;
}

// eslint-disable-next-line no-control-regex
const FORBIDDEN = /[\u0000-\u001f\u007f/\\:*?"<>|]/g;

export function cleanTitle(title, untitled) {
  let text = String(title ?? '').replace(FORBIDDEN, ' ').replace(/\s+/g, ' ').trim();
  text = Array.from(text).slice(0, TITLE_MAX).join('').replace(/[.\s]+$/, '');
  return text === '' ? untitled : text;
}

export function itemFolder(startMs, title, untitled) {
  const at = new Date(startMs);
  const stamp = `${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())} ${two(at.getHours())}.${two(at.getMinutes())}`;
  return `${stamp} - ${cleanTitle(title, untitled)}`;
}

// Which index entries a run of `kind` ("new" or "all") exports.
export function isDue(entry, record, kind, enabledAtMs) {
  if (record?.state === 'exported') return false;
  if (record?.error === 'source_missing') return kind === 'all';
  if (record) return true;
  return kind === 'all' || Number(entry.startedAtMs) >= enabledAtMs;
}

export function exportSummary(entries, records, enabledAtMs) {
  const counts = { exported: 0, waiting: 0, failed: 0, older: 0 };
  for (const entry of entries) {
    const record = records[entry.id];
    if (record?.state === 'exported') counts.exported += 1;
    else if (record?.state === 'error') counts.failed += 1;
    else if (record) counts.waiting += 1;
    else if (Number(entry.startedAtMs) < enabledAtMs) counts.older += 1;
    else counts.waiting += 1;
  }
  return counts;
}

const isoOrNull = (ms) => (Number.isFinite(ms) && ms > 0 ? new Date(ms).toISOString() : null);

export function transcriptJson(entry, detail, settings) {
  const lines = transcriptLines(detail?.finalTokens, settings).map((l) => ({
    speaker: l.speaker, original: l.original, translated: l.translated, startMs: l.timestamp, language: l.language ?? null,
  }));
  return JSON.stringify({
    version: 1,
    recordingId: entry.id,
    title: entry.title,
    startedAt: isoOrNull(Number(entry.startedAtMs)),
    sourceLanguage: entry.sourceLanguage || 'auto',
    targetLanguage: entry.targetLanguage ?? null,
    lines,
    bookmarks: Array.isArray(detail?.bookmarks) ? detail.bookmarks : [],
  }, null, 2);
}

export function metaJson(entry, hasVideo, nowMs) {
  const started = Number(entry.startedAtMs);
  const ended = Number(entry.endedAtMs);
  const meta = {
    version: 1,
    recordingId: entry.id,
    title: entry.title,
    startedAt: isoOrNull(started),
    sourceLanguage: entry.sourceLanguage || 'auto',
    targetLanguage: entry.targetLanguage ?? null,
    app: 'Parlevo Desktop',
    endedAt: isoOrNull(ended) ?? isoOrNull(started) ?? new Date(nowMs).toISOString(),
    durationMs: entry.durationMs ?? null,
    mode: entry.mode,
    hasVideo: Boolean(hasVideo),
  };
  if (entry.call) Object.assign(meta, { source: 'call', roomCode: entry.call.roomCode, invitationId: entry.call.invitationId ?? null, localSave: true });
  return JSON.stringify(meta, null, 2);
}

const noop = () => {};

export function createFolderExport(options) {
  const d = {
    invoke: async () => null,
    storeFile: null,
    store: null,
    now: () => Date.now(),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (id) => clearTimeout(id),
    currentOwner: () => null,
    ownerGeneration: () => 0,
    entries: () => [],
    chooseFolder: async () => null,
    // Whether a screen recording that started within the window of `atMs`
    // is still running or being finished.
    screenRecordingPendingNear: () => false,
    t: (key) => key,
    format: (key) => key,
    el: (id) => globalThis.document?.getElementById(id) ?? null,
    log: console,
    ...options,
  };

  const empty = () => ({ folder: null, enabledAtMs: 0 });
  let config = empty();
  let records = { folder: null, items: {} };
  const run = { running: false, queued: null, stopping: null, firstError: null, timer: null, failures: 0 };
  let onRedraw = noop;

  const file = () => d.storeFile('desktop-recordings.json');
  const untitled = () => d.t('desktopQueue.untitled');

  async function save(owner, generation) {
    if (generation !== d.ownerGeneration()) return;
    const f = file();
    await f.set(settingsKey(owner), config);
    await f.set(recordsKey(owner), records);
    await f.save();
  }

  function cancelTimer() {
    if (run.timer !== null) d.clearTimeout(run.timer);
    run.timer = null;
  }

  function forOwnerChange() {
    cancelTimer();
    config = empty();
    records = { folder: null, items: {} };
    Object.assign(run, { queued: null, stopping: null, firstError: null, failures: 0 });
    redraw();
  }

  async function load() {
    const owner = d.currentOwner();
    if (owner === null) return;
    const generation = d.ownerGeneration();
    const f = file();
    const storedConfig = await f.get(settingsKey(owner));
    const storedRecords = await f.get(recordsKey(owner));
    if (generation !== d.ownerGeneration()) return;
    config = storedConfig?.folder ? { folder: String(storedConfig.folder), enabledAtMs: Number(storedConfig.enabledAtMs) || 0 } : empty();
    const items = {};
    for (const [id, record] of Object.entries(storedRecords?.items ?? {})) {
      items[id] = record?.state === 'exporting' ? { ...record, state: 'pending' } : record;
    }
    records = { folder: storedRecords?.folder ?? null, items };
    run.stopping = null;
    redraw();
    await runExport('new');
  }

  async function chooseFolder() {
    const owner = d.currentOwner();
    if (owner === null) return;
    const generation = d.ownerGeneration();
    let folder = null;
    try {
      folder = await d.chooseFolder(d.t('settings.folderExport.title'));
    } catch (error) {
      d.log.warn('[FolderExport] folder dialog failed:', error);
      return;
    }
    if (!folder || generation !== d.ownerGeneration()) return;
    if (folder !== records.folder) records = { folder, items: {} };
    records.folder = folder;
    try {
      await d.invoke('recording_export_remember_folder', { root: folder });
    } catch (error) {
      d.log.warn('[FolderExport] bookmark failed:', error);
    }
    config = { folder, enabledAtMs: d.now() };
    run.stopping = null;
    run.firstError = null;
    await save(owner, generation);
    redraw();
    await runExport('new');
  }

  async function stopExport() {
    const owner = d.currentOwner();
    if (owner === null) return;
    config = empty();
    run.stopping = null;
    run.firstError = null;
    cancelTimer();
    await save(owner, d.ownerGeneration());
    redraw();
  }

  async function findVideo(entry) {
    try {
      const linked = await d.invoke('screen_recording_for_history', { historySessionId: entry.historySessionId });
      if (linked?.filePath || linked?.videoPath) return { path: linked.filePath ?? linked.videoPath, pending: false };
    } catch {
      // Counted as not found.
    }
    try {
      const list = await d.invoke('screen_recording_list', {});
      const near = (Array.isArray(list) ? list : []).find((r) => !r?.historySessionId
        && Math.abs(Number(r?.startedAtMs) - Number(entry.startedAtMs)) <= VIDEO_MATCH_MS && (r?.filePath || r?.videoPath));
      if (near) return { path: near.filePath ?? near.videoPath, pending: false };
    } catch {
      // Counted as not found.
    }
    return { path: null, pending: Boolean(d.screenRecordingPendingNear(entry.startedAtMs)) };
  }

  async function exportItem(entry, settings) {
    let detail;
    try {
      detail = await d.invoke('get_history_session', { id: entry.historySessionId });
    } catch {
      throw new Error('source_missing');
    }
    const video = await findVideo(entry);
    const answer = await d.invoke('recording_export_write', {
      request: {
        root: config.folder,
        month: monthFolder(Number(entry.startedAtMs)),
        folder: itemFolder(Number(entry.startedAtMs), entry.title, untitled()),
        id: entry.id,
        audioPath: entry.audioPath,
        videoPath: video.path,
        transcriptJson: transcriptJson(entry, detail, settings),
        metaJson: metaJson(entry, Boolean(video.path), d.now()),
      },
    });
    return { ...answer, videoPending: !answer?.hasVideo && video.pending };
  }

  // Exports each entry that is due; null once the owner or the folder changed.
  async function exportDue(entries, kind, settings, put, still) {
    let stopping = null;
    let firstError = null;
    for (const entry of entries) {
      if (!still()) return null;
      if (!isDue(entry, records.items[entry.id], kind, config.enabledAtMs)) continue;
      await put(entry.id, { state: 'exporting' });
      try {
        const done = await exportItem(entry, settings);
        if (!(await put(entry.id, {
          state: 'exported', exportedAt: new Date(d.now()).toISOString(), dir: done.dir, hasVideo: Boolean(done.hasVideo), videoPending: done.videoPending,
        }))) return null;
      } catch (error) {
        const { code, detail } = parseExportError(error);
        if (code !== 'source_missing' && !firstError) firstError = { code, detail };
        if (!(await put(entry.id, { state: 'error', error: code, errorDetail: detail }))) return null;
        if (STOPPING_CODES.includes(code)) {
          stopping = code;
          break;
        }
      }
    }
    return { stopping, firstError };
  }

  // Adds the videos still being written when their entries were exported;
  // null once the owner or the folder changed.
  async function addLateVideos(entries, folder, put, still) {
    let stopping = null;
    let pendingVideos = 0;
    for (const entry of entries) {
      const record = records.items[entry.id];
      if (!still()) return null;
      if (record?.state !== 'exported' || !record.videoPending) continue;
      const video = await findVideo(entry);
      try {
        if (video.path) {
          await d.invoke('recording_export_add_video', {
            request: { root: folder, dir: record.dir, videoPath: video.path, metaJson: metaJson(entry, true, d.now()) },
          });
          await put(entry.id, { ...record, hasVideo: true, videoPending: false });
        } else if (video.pending && d.now() - Number(entry.endedAtMs) < VIDEO_WAIT_MS) {
          pendingVideos += 1;
        } else {
          await put(entry.id, { ...record, hasVideo: false, videoPending: false });
        }
      } catch (error) {
        const { code } = parseExportError(error);
        if (STOPPING_CODES.includes(code)) {
          stopping = code;
          break;
        }
        await put(entry.id, { ...record, videoPending: false });
      }
    }
    return { stopping, pendingVideos };
  }

  async function runSteps(owner, generation, folder, kind) {
    const still = () => generation === d.ownerGeneration() && folder === config.folder;
    const settings = d.store?.getState().settings ?? {};
    const put = async (id, record) => {
      if (!still()) return false;
      records.items[id] = record;
      await save(owner, generation);
      redraw();
      return true;
    };
    try {
      await d.invoke('recording_export_check_folder', { root: folder });
    } catch (error) {
      return { stopping: parseExportError(error).code, firstError: null, pendingVideos: 0 };
    }
    const entries = d.entries();
    const exported = await exportDue(entries, kind, settings, put, still);
    if (!exported) return null;
    if (exported.stopping) return { stopping: exported.stopping, firstError: null, pendingVideos: 0 };
    const videos = await addLateVideos(entries, folder, put, still);
    if (!videos) return null;
    return { stopping: videos.stopping, firstError: videos.stopping ? null : exported.firstError, pendingVideos: videos.pendingVideos };
  }

  async function runExport(kind = 'new', retry = false) {
    const owner = d.currentOwner();
    const folder = config.folder;
    if (!folder || owner === null) return;
    if (!retry) run.failures = 0;
    if (run.running) {
      run.queued = run.queued === 'all' || kind === 'all' ? 'all' : 'new';
      return;
    }
    const generation = d.ownerGeneration();
    cancelTimer();
    run.running = true;
    run.stopping = null;
    run.firstError = null;
    redraw();
    let wait = null;
    try {
      const outcome = await runSteps(owner, generation, folder, kind);
      if (outcome) {
        run.stopping = outcome.stopping;
        run.firstError = outcome.firstError;
        if (outcome.stopping || outcome.firstError) {
          run.failures += 1;
          wait = retryWaitMs(run.failures);
        } else {
          run.failures = 0;
          if (outcome.pendingVideos > 0) wait = VIDEO_PENDING_RERUN_MS;
        }
      }
    } catch (error) {
      d.log.warn('[FolderExport] run failed:', error);
      run.failures += 1;
      wait = retryWaitMs(run.failures);
    }
    run.running = false;
    redraw();
    if (run.queued) {
      const next = run.queued;
      run.queued = null;
      await runExport(next, true);
      return;
    }
    if (wait !== null && folder === config.folder && generation === d.ownerGeneration()) {
      run.timer = d.setTimeout(() => {
        run.timer = null;
        void runExport('new', true);
      }, wait);
    }
  }

  // --- texts and the card ----------------------------------------------------------------

  function errorText(error) {
    if (!error) return '';
    if (error.code === 'unknown') return d.format('settings.folderExport.error.unknown', { detail: error.detail ?? '' });
    return d.t(`settings.folderExport.error.${error.code}`);
  }

  function itemStatusText(historyId) {
    const entry = d.entries().find((e) => e.historySessionId === historyId);
    if (!entry) return '';
    const record = records.items[entry.id];
    if (record) {
      if (record.state === 'error' && record.error) return `${d.t('settings.folderExport.status.error')}: ${errorText({ code: record.error, detail: record.errorDetail })}`;
      if (record.state === 'exported' && record.videoPending) return d.t('settings.folderExport.status.videoPending');
      return d.t(`settings.folderExport.status.${record.state}`);
    }
    if (!config.folder) return '';
    return d.t(Number(entry.startedAtMs) < config.enabledAtMs ? 'settings.folderExport.status.older' : 'settings.folderExport.status.pending');
  }

  // The export state of one history entry in the library's detail panel.
  function renderDetailHint(detail, historyId) {
    if (!detail) return;
    detail.querySelector(':scope > .account-status-hint')?.remove();
    const text = itemStatusText(historyId);
    if (!text) return;
    const hint = detail.ownerDocument.createElement('div');
    hint.className = 'account-status-hint';
    hint.textContent = text;
    const preview = detail.querySelector('.history-detail-preview, #history-detail-preview');
    if (preview?.parentNode === detail) detail.insertBefore(hint, preview);
    else detail.append(hint);
  }

  function renderCard() {
    const card = d.el('folder-export-card');
    if (!card) return;
    const on = Boolean(config.folder);
    const show = (id, visible) => {
      const node = d.el(id);
      if (node) node.hidden = !visible;
      return node;
    };
    show('folder-export-choose-btn', !on);
    for (const id of ['folder-export-change-btn', 'folder-export-stop-btn', 'folder-export-status-row', 'folder-export-older-btn', 'folder-export-summary']) show(id, on);
    const state = d.el('folder-export-state');
    if (state) state.textContent = d.t(on ? 'settings.folderExport.stateOn' : 'settings.folderExport.stateOff');
    const path = d.el('folder-export-path');
    if (path) path.textContent = config.folder ?? '';
    const counts = exportSummary(d.entries(), records.items, config.enabledAtMs);
    const summary = d.el('folder-export-summary');
    if (summary) summary.textContent = d.format('settings.folderExport.summary', counts);
    const older = d.el('folder-export-older-btn');
    if (older) {
      older.disabled = run.running || (counts.older === 0 && counts.failed === 0 && counts.waiting === 0);
      older.textContent = d.t(run.running ? 'settings.folderExport.exporting' : 'settings.folderExport.exportOlder');
    }
    const text = on ? (run.stopping ? errorText({ code: run.stopping }) : errorText(run.firstError)) : '';
    const notice = show('folder-export-notice', text !== '');
    if (notice) notice.textContent = text;
    show('folder-export-retry-btn', text !== '');
  }

  function redraw() {
    renderCard();
    onRedraw();
  }

  function bindCard() {
    const on = (id, fn) => d.el(id)?.addEventListener('click', () => void fn());
    on('folder-export-choose-btn', chooseFolder);
    on('folder-export-change-btn', chooseFolder);
    on('folder-export-stop-btn', stopExport);
    on('folder-export-older-btn', () => runExport('all'));
    on('folder-export-retry-btn', () => runExport('new'));
    renderCard();
  }

  return {
    load,
    forOwnerChange,
    chooseFolder,
    stop: stopExport,
    run: runExport,
    exportNew: () => runExport('new'),
    itemStatusText,
    renderDetailHint,
    renderCard,
    bindCard,
    onRedraw: (fn) => {
      onRedraw = fn;
    },
    state: () => ({ config: { ...config }, records: structuredClone(records), running: run.running, stopping: run.stopping, firstError: run.firstError, failures: run.failures, timerSet: run.timer !== null }),
  };
}
