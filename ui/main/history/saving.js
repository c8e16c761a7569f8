// The main window's side of the local history: the running live session is
// saved every two minutes, the finished one is committed when it stops, and
// the other kinds of entries (a screen video, a transcribed file, a
// transcript added later) are stored here. Every await that can outlive an
// owner change checks the owner generation before it acts on its answer.
import { quickProfileFor } from '../../shared/context-presets.js';
import { toExportTokens, transcriptLines } from '../../shared/transcript-render.js';

export const AUTOSAVE_INTERVAL_MS = 120_000;
export const SCREEN_ATTACH_WINDOW_MS = 120_000;

export function sessionFields(settings = {}) {
  return {
    source: String(settings.selectedInputSource ?? 'microphone'),
    mode: String(settings.selectedMode ?? 'transcribe_only'),
    quickProfile: quickProfileFor(settings.contextPreset),
    targetLanguage: settings.targetLanguage || null,
    context: typeof settings.context === 'string' ? settings.context : '',
  };
}

// Duration and stored start of a finished session: the service's active
// time when it reported one, else the wall time less the pauses. The service
// reports its count at a pause and a resume only: `activeAtMs`, the session's
// own active time at that report, lets the time run on since then be added.
export function sessionSpan({ startMs, nowMs, pausedMs, activeMs, activeAtMs = null }) {
  const local = Math.max(0, nowMs - startMs - pausedMs);
  const since = Number.isFinite(activeAtMs) ? Math.max(0, local - activeAtMs) : 0;
  const duration = activeMs > 0 ? activeMs + since : local;
  const adjusted = pausedMs > 0 || (activeMs !== null && activeMs !== undefined);
  return { durationMs: duration, startedAtMs: adjusted ? Math.max(startMs, nowMs - duration) : startMs };
}

const noop = () => {};

// What the program answers a live session's failed save with:
// "keyringLocked", "keyringUnavailable" or "failed".
export function notSavedReason(error) {
  const text = String(error?.message ?? error ?? '');
  return text === 'keyringLocked' || text === 'keyringUnavailable' ? text : 'failed';
}

// The string-table key that tells the user why a session was not saved.
export function notSavedKey(reason) {
  if (reason === 'keyringLocked') return 'history.notSavedKeyringLocked';
  if (reason === 'keyringUnavailable') return 'history.notSavedNoKeyring';
  return 'history.notSaved';
}

export function createHistorySaving(options) {
  const d = {
    invoke: async () => null,
    store: null,
    now: () => Date.now(),
    setInterval: (fn, ms) => setInterval(fn, ms),
    clearInterval: (id) => clearInterval(id),
    currentOwner: () => null,
    ownerGeneration: () => 0,
    setHistoryOwner: async () => {},
    // The live screen's timing: { startMs, pausedTotal, pauseStart, serviceActiveMs, serviceActiveAtMs }.
    sessionTiming: () => ({ startMs: null, pausedTotal: 0, pauseStart: null, serviceActiveMs: null }),
    resetPauseTiming: noop,
    // No screen keeps a session's workspace through the history: filed without one.
    workspaceAtStart: () => null,
    currentWorkspace: () => null,
    rememberWorkspace: noop,
    // The live session's word highlights; none until word marks provide them.
    wordHighlights: () => [],
    // Marks made while the session is saved stay in the store only: no screen saves them here.
    saveWordHighlights: async () => {},
    screenRecording: { saveStandaloneEntry: async () => {}, attachToEntry: async () => {} },
    linkSessionAudio: noop,
    // Tells the user a session was not saved and why (notSavedReason).
    notSaved: noop,
    recordingForHistory: () => null,
    isSignedIn: () => false,
    // The account client's recordings resources.
    recordings: null,
    // No screen hands in a way to drop an open detail's transcript.
    dropOpenTranscript: noop,
    reloadHistoryList: noop,
    loadFolderExport: noop,
    sessionTitle: () => '',
    log: console,
    ...options,
  };

  let autosaveRecord = null;
  let autosaveRun = null;
  let committing = false;
  let timer = null;
  let lastSaved = null;

  const settings = () => d.store?.getState().settings ?? {};

  // --- owner -------------------------------------------------------------------

  async function switchHistoryOwner(ownerId) {
    const next = typeof ownerId === 'string' ? ownerId.trim() : null;
    if (next === d.currentOwner()) return;
    lastSaved = null;
    autosaveRecord = null;
    await d.setHistoryOwner(ownerId);
    if (d.currentOwner() !== next) return;
    d.reloadHistoryList();
    // The export runs on its own; the switch does not wait for it.
    Promise.resolve(d.loadFolderExport()).catch((error) => d.log.warn('[FolderExport] load failed:', error));
  }

  // --- autosave ----------------------------------------------------------------

  async function runAutosave() {
    const timing = d.sessionTiming();
    const owner = d.currentOwner();
    if (committing || timing.startMs === null || timing.startMs === undefined || owner === null) return;
    if (!d.store.getState().isRunning) return;
    if (autosaveRecord && autosaveRecord.startedAtMs !== timing.startMs) autosaveRecord = null;
    const size = d.store.getFinalTokenArchiveSize();
    if (size === 0 || size === autosaveRecord?.tokenCount) return;
    const tokens = toExportTokens(d.store.getFullFinalTokens());
    const generation = d.ownerGeneration();
    if (autosaveRecord) {
      const record = autosaveRecord;
      await d.invoke('update_history_session_edits', {
        id: record.id, ownerId: owner, finalTokens: tokens, provisionalTokens: [], bookmarks: null,
      });
      record.tokenCount = size;
      return;
    }
    const startedAtMs = timing.startMs;
    const entry = await d.invoke('save_live_session', {
      payload: {
        ownerId: owner,
        title: d.sessionTitle(startedAtMs),
        startedAtMs,
        endedAtMs: d.now(),
        ...sessionFields(settings()),
        finalTokens: tokens,
        provisionalTokens: [],
        includeProvisional: false,
      },
    });
    d.rememberWorkspace(entry?.id, d.workspaceAtStart());
    if (generation !== d.ownerGeneration() || !entry?.id) return;
    // The program knows the entry: its own filing of the session goes there too.
    autosaveRecord = { id: entry.id, startedAtMs, tokenCount: size };
  }

  // A page that loads during a session (it was reloaded) carries on with the
  // entry the session was autosaved in: its autosaves update it and its
  // commit takes its place.
  function adoptAutosavedEntry(id) {
    const { startMs } = d.sessionTiming();
    if (typeof id !== 'string' || id === '' || !Number.isFinite(startMs)) return;
    autosaveRecord = { id, startedAtMs: startMs, tokenCount: null };
  }

  // One autosave at a time: a tick while one runs is skipped.
  function autosaveTick() {
    if (autosaveRun) return autosaveRun;
    autosaveRun = runAutosave()
      .catch((error) => d.log.warn('[History] Autosave failed:', error))
      .finally(() => {
        autosaveRun = null;
      });
    return autosaveRun;
  }

  function startAutosave() {
    if (timer !== null) return;
    timer = d.setInterval(() => void autosaveTick(), AUTOSAVE_INTERVAL_MS);
  }

  function stopAutosave() {
    if (timer === null) return;
    d.clearInterval(timer);
    timer = null;
  }

  // --- final commit ----------------------------------------------------------------

  // A session that reconnects is committed at each break and again at its
  // end, each time into the session's one entry (the program keeps it):
  // `replaces` names the entry of the earlier commit, whose start the new one
  // keeps, as it keeps `startedAtMs`.
  async function commitFinishedSession({ replaces = null, startedAtMs = null } = {}) {
    committing = true;
    try {
      return await commitSteps({ replaces, startedAtMs });
    } finally {
      committing = false;
    }
  }

  // The session's span as the clock reads it now; its pause ends here.
  function endTiming() {
    const nowMs = d.now();
    const timing = d.sessionTiming();
    const startMs = timing.startMs ?? nowMs;
    const running = timing.pauseStart === null || timing.pauseStart === undefined ? 0 : Math.max(0, nowMs - timing.pauseStart);
    const pausedMs = (timing.pausedTotal ?? 0) + running;
    const activeMs = timing.serviceActiveMs ?? null;
    const activeAtMs = timing.serviceActiveAtMs ?? null;
    d.resetPauseTiming();
    return { startMs, nowMs, pausedMs, activeMs, activeAtMs };
  }

  // An entry that takes the place of an earlier commit keeps that entry's start.
  function entryStart(replaces, earlierStart, span) {
    const earlier = replaces && lastSaved?.id === replaces && Number.isFinite(lastSaved.startedAtMs)
      ? lastSaved.startedAtMs
      : earlierStart;
    return replaces && Number.isFinite(earlier) ? earlier : sessionSpan(span).startedAtMs;
  }

  // What follows a saved commit: the highlights marked while it was saved,
  // the workspace, the autosave's end, the screen video and the audio.
  async function afterCommit(summary, { highlights, transcriptGeneration, startedAtMs }) {
    if (d.store.bindWordHighlightsSession(summary.id, transcriptGeneration)) {
      const current = d.wordHighlights() ?? [];
      if (current !== highlights) await d.saveWordHighlights(summary.id, current);
    }
    d.rememberWorkspace(summary.id, d.workspaceAtStart());
    if (autosaveRun) await autosaveRun;
    autosaveRecord = null;
    lastSaved = summary;
    try {
      await d.screenRecording.attachToEntry(summary, startedAtMs, SCREEN_ATTACH_WINDOW_MS);
    } catch (error) {
      d.log.warn('[History] screen recording not attached:', error);
    }
    d.linkSessionAudio(summary);
    d.log.info('[History] Session saved successfully.');
  }

  async function commitSteps({ replaces, startedAtMs: earlierStart }) {
    const generation = d.ownerGeneration();
    const state = d.store.getState();
    const transcriptGeneration = d.store.getTranscriptGeneration();
    const highlights = d.wordHighlights() ?? [];
    const span = endTiming();
    const { startMs, nowMs } = span;

    const finals = d.store.getFullFinalTokens();
    const provisional = state.provisionalTokens ?? [];
    if (finals.length === 0 && provisional.length === 0) {
      try {
        await d.screenRecording.saveStandaloneEntry(startMs, nowMs);
      } catch (error) {
        d.log.warn('[History] failed to save the entry for a screen video:', error);
      }
      return null;
    }
    const startedAtMs = entryStart(replaces, earlierStart, span);
    const fields = sessionFields(state.settings ?? {});
    try {
      const summary = await d.invoke('save_live_session', {
        payload: {
          ownerId: d.currentOwner(),
          title: d.sessionTitle(startMs),
          startedAtMs,
          endedAtMs: nowMs,
          ...fields,
          finalTokens: toExportTokens(finals),
          provisionalTokens: toExportTokens(provisional),
          includeProvisional: true,
          highlights,
        },
      });
      if (generation !== d.ownerGeneration()) return null;
      await afterCommit(summary, { highlights, transcriptGeneration, startedAtMs });
      return summary;
    } catch (error) {
      d.log.error('[History] Failed to save session:', error);
      if (generation !== d.ownerGeneration()) return null;
      d.notSaved(notSavedReason(error));
      // Its audio is listed in Recordings all the same, with no entry to open.
      d.linkSessionAudio({
        id: null, title: d.sessionTitle(startMs), startedAtMs, endedAtMs: nowMs, mode: fields.mode, targetLanguage: fields.targetLanguage,
      });
      return null;
    }
  }

  // --- other entries --------------------------------------------------------------------

  async function saveScreenVideoEntry(startMs, endMs) {
    try {
      const entry = await d.invoke('save_history_session', {
        payload: {
          ownerId: d.currentOwner(),
          title: d.sessionTitle(startMs),
          startedAtMs: startMs,
          endedAtMs: endMs,
          ...sessionFields(settings()),
          finalTokens: [],
          provisionalTokens: [],
          includeProvisional: true,
        },
      });
      d.rememberWorkspace(entry?.id, d.currentWorkspace());
      return entry?.id ?? null;
    } catch (error) {
      d.log.warn('[History] failed to save the entry for a screen video:', error);
      return null;
    }
  }

  async function saveTranscribedFile(title, tokens, targetLanguage) {
    try {
      const generation = d.ownerGeneration();
      const nowMs = d.now();
      const list = Array.isArray(tokens) ? tokens : [];
      const longest = list.reduce((max, t) => (Number.isFinite(t?.endMs) && t.endMs > max ? t.endMs : max), 0);
      const s = settings();
      const summary = await d.invoke('save_history_session', {
        payload: {
          ownerId: d.currentOwner(),
          title,
          startedAtMs: nowMs - Math.round(longest), // whole milliseconds, as the store keeps them
          endedAtMs: nowMs,
          source: 'file',
          mode: targetLanguage ? 'transcribe_translate' : 'transcribe_only',
          quickProfile: quickProfileFor(s.contextPreset),
          targetLanguage: targetLanguage ?? null,
          context: typeof s.context === 'string' ? s.context : '',
          finalTokens: toExportTokens(list),
          provisionalTokens: [],
          includeProvisional: false,
        },
      });
      if (generation !== d.ownerGeneration()) return null;
      d.reloadHistoryList();
      return summary;
    } catch (error) {
      d.log.error('[History] Failed to save transcribed file:', error);
      return null;
    }
  }

  async function attachTranscriptToSession(historyId, tokens) {
    const owner = d.currentOwner();
    if (owner === null) return false;
    const generation = d.ownerGeneration();
    try {
      await d.invoke('update_history_session_edits', {
        id: historyId, ownerId: owner, finalTokens: toExportTokens(tokens), provisionalTokens: [], bookmarks: null,
      });
    } catch (error) {
      d.log.error('[History] Failed to add the transcript to the recording:', error);
      return false;
    }
    if (generation !== d.ownerGeneration()) return true;
    d.dropOpenTranscript(historyId);
    const indexed = d.recordingForHistory(historyId);
    if (indexed?.serverId && d.isSignedIn()) {
      try {
        const detail = await d.invoke('get_history_session', { id: historyId });
        await d.recordings.setTranscript(indexed.serverId, transcriptLines(detail?.finalTokens, settings()));
      } catch (error) {
        d.log.warn('[History] Cloud transcript update failed:', error);
      }
    }
    d.reloadHistoryList();
    return true;
  }

  async function countStoredFinalTokens(historyId) {
    try {
      const detail = await d.invoke('get_history_session', { id: historyId });
      return Array.isArray(detail?.finalTokens) ? detail.finalTokens.length : null;
    } catch {
      return null;
    }
  }

  return {
    switchHistoryOwner,
    autosaveTick,
    adoptAutosavedEntry,
    startAutosave,
    stopAutosave,
    commitFinishedSession,
    saveScreenVideoEntry,
    saveTranscribedFile,
    attachTranscriptToSession,
    countStoredFinalTokens,
    lastSavedEntry: () => lastSaved,
    autosaveRecord: () => (autosaveRecord ? { ...autosaveRecord } : null),
  };
}
