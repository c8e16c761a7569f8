// The recordings index: the audio that belongs to history entries (a live
// session's WAV file, a saved call, a voice memo), kept in one key-value
// store file for every owner, and its upload to the account service.
import { transcriptLines } from '../../shared/transcript-render.js';
import { AccountApiError, failedWith, refusedAs } from '../account.js';
import { RECORDINGS_STORE } from '../shell-services.js';

export const LINK_WINDOW_MS = 600_000;
export const SYNC_INTERVAL_MS = 300_000;
export const CHUNK_CHARS = 4_194_304;
export const CHUNK_ATTEMPTS = 3;
const DEVICE_ID = 'desktop-app';
const SYNCABLE = new Set(['local', 'pending', 'error']);

const isoOf = (ms) => new Date(ms).toISOString();

function firstHint(settings) {
  const hints = settings?.sourceLanguageHints;
  return Array.isArray(hints) && hints.length > 0 && hints[0] ? String(hints[0]) : 'auto';
}

export function belongsTo(entry, owner) {
  return owner !== null && (entry?.ownerId ?? null) === owner;
}

function newEntry(fields) {
  return { ...fields, syncState: 'local', serverId: null, syncedAt: null, lastSyncError: null };
}

// A chunk is tried again only after a network failure (status 0), a 429 or
// a server error.
export function chunkWorthRetrying(status) {
  if (status >= 200 && status < 300) return false;
  return !(status >= 400 && status < 500 && status !== 429);
}

export function createRecordings(options) {
  const d = {
    invoke: async () => null,
    store: null,
    storeFile: null,
    now: () => Date.now(),
    setInterval: (fn, ms) => setInterval(fn, ms),
    clearInterval: (id) => clearInterval(id),
    randomUUID: () => globalThis.crypto.randomUUID(),
    currentOwner: () => null,
    ownerGeneration: () => 0,
    isSignedIn: () => false,
    isOnline: () => globalThis.navigator?.onLine !== false,
    // The account client's recordings resources.
    recordings: null,
    rememberWorkspace: noop,
    workspaceOf: () => null,
    currentWorkspace: () => null,
    // The current screen recording's id when it has a cloud recording and
    // ended within the window of `atMs`, else null.
    screenRecordingIdNear: () => null,
    exportNew: noop,
    redrawLibrary: noop,
    showLibraryStatus: noop,
    refreshCloudRecordings: noop,
    t: (key) => key,
    format: (key) => key,
    sessionTitle: () => '',
    log: console,
    ...options,
  };

  let items = [];
  const pending = { audio: null, summary: null };
  let timer = null;

  const file = () => d.storeFile(RECORDINGS_STORE);
  const settings = () => d.store?.getState().settings ?? {};

  async function readAll() {
    const value = await file().get('items');
    return Array.isArray(value) ? value : [];
  }

  // --- the index ------------------------------------------------------------------

  async function load() {
    const generation = d.ownerGeneration();
    const owner = d.currentOwner();
    const all = await readAll();
    if (generation !== d.ownerGeneration()) return items;
    items = all.filter((e) => belongsTo(e, owner));
    d.redrawLibrary();
    return items;
  }

  const ownerEntries = () => items.slice();

  // Writes the owner's list behind the other owners' entries; nothing after
  // an owner change.
  async function replaceOwnerEntries(list, generation) {
    const owner = d.currentOwner();
    if (owner === null || generation !== d.ownerGeneration()) return false;
    const all = await readAll();
    if (generation !== d.ownerGeneration()) return false;
    await file().set('items', [...all.filter((e) => !belongsTo(e, owner)), ...list]);
    await file().save();
    if (generation !== d.ownerGeneration()) return false;
    items = list.slice();
    d.redrawLibrary();
    return true;
  }

  async function addEntry(entry, generation) {
    const fresh = await readAll();
    const owner = d.currentOwner();
    const mine = fresh.filter((e) => belongsTo(e, owner));
    return replaceOwnerEntries([entry, ...mine], generation);
  }

  function forOwnerChange() {
    items = [];
    pending.audio = null;
    pending.summary = null;
  }

  // --- linking a live session's audio ------------------------------------------------

  function sessionStarted() {
    pending.audio = null;
    pending.summary = null;
  }

  async function tryLink() {
    const { audio, summary } = pending;
    const owner = d.currentOwner();
    if (!audio || !summary || owner === null) return;
    if (Math.abs(Number(audio.endedAtMs) - Number(summary.endedAtMs)) > LINK_WINDOW_MS) return;
    pending.audio = null;
    pending.summary = null;
    const generation = d.ownerGeneration();
    const known = (await readAll()).filter((e) => belongsTo(e, owner));
    if (known.some((e) => e.historySessionId === summary.id || e.audioPath === audio.filePath)) return;
    const screenId = d.screenRecordingIdNear(audio.endedAtMs);
    const startedAtMs = Number(audio.startedAtMs) || 0;
    const entry = newEntry({
      id: screenId ?? audio.recordingId,
      historySessionId: summary.id,
      title: summary.title,
      audioPath: audio.filePath,
      ttsAudioPath: audio.ttsFilePath ?? null,
      startedAtMs,
      endedAtMs: audio.endedAtMs,
      durationMs: audio.durationMs,
      sourceLanguage: firstHint(settings()),
      targetLanguage: summary.targetLanguage ?? null,
      mode: summary.mode,
      createdAt: isoOf(startedAtMs || d.now()),
      fileSize: audio.fileSize,
      ownerId: owner,
      organizationId: d.workspaceOf(summary.id) ?? null,
    });
    if (!(await addEntry(entry, generation))) return;
    d.exportNew();
    await automaticSync();
  }

  function audioSaved(event) {
    pending.audio = event ?? null;
    return tryLink();
  }

  function sessionCommitted(summary) {
    pending.summary = summary ?? null;
    return tryLink();
  }

  // --- calls and memos --------------------------------------------------------------

  async function saveCall(audio, tokens, { roomCode, invitationId = null, targetLanguage = null, sourceLanguage = null } = {}) {
    const owner = d.currentOwner();
    const generation = d.ownerGeneration();
    const title = d.sessionTitle(audio.startedAtMs);
    const summary = await d.invoke('save_history_session', {
      payload: {
        ownerId: owner,
        title,
        startedAtMs: audio.startedAtMs,
        endedAtMs: audio.endedAtMs,
        source: 'call',
        mode: 'transcribe_translate',
        quickProfile: null,
        targetLanguage: targetLanguage || null,
        context: '',
        finalTokens: tokens ?? [],
        provisionalTokens: [],
        includeProvisional: false,
      },
    });
    if (generation !== d.ownerGeneration()) return summary;
    d.rememberWorkspace(summary.id, d.currentWorkspace());
    await addEntry(newEntry({
      ...entryOfAudio(audio, summary, owner),
      sourceLanguage: sourceLanguage || 'auto',
      targetLanguage: summary.targetLanguage ?? (targetLanguage || null),
      mode: 'transcribe_translate',
      call: { roomCode, invitationId },
    }), generation);
    d.exportNew();
    return summary;
  }

  function entryOfAudio(audio, summary, owner) {
    const startedAtMs = Number(audio.startedAtMs) || 0;
    return {
      id: audio.recordingId,
      historySessionId: summary.id,
      title: summary.title,
      audioPath: audio.filePath,
      ttsAudioPath: audio.ttsFilePath ?? null,
      startedAtMs,
      endedAtMs: audio.endedAtMs,
      durationMs: audio.durationMs,
      createdAt: isoOf(startedAtMs || d.now()),
      fileSize: audio.fileSize,
      ownerId: owner,
      organizationId: d.workspaceOf(summary.id) ?? null,
    };
  }

  // The memo's history entry and index entry; null when nothing was saved.
  async function saveMemo(audio, title) {
    const owner = d.currentOwner();
    if (owner === null) return null;
    const generation = d.ownerGeneration();
    const summary = await d.invoke('save_history_session', {
      payload: {
        ownerId: owner,
        title,
        startedAtMs: audio.startedAtMs,
        endedAtMs: audio.endedAtMs,
        source: 'microphone',
        mode: 'transcribe_only',
        quickProfile: null,
        targetLanguage: null,
        context: '',
        finalTokens: [],
        provisionalTokens: [],
        includeProvisional: false,
      },
    });
    if (generation !== d.ownerGeneration()) return null;
    d.rememberWorkspace(summary.id, d.currentWorkspace());
    const added = await addEntry(newEntry({
      ...entryOfAudio(audio, summary, owner),
      sourceLanguage: firstHint(settings()),
      targetLanguage: null,
      mode: 'transcribe_only',
    }), generation);
    if (!added) return null;
    d.exportNew();
    return summary;
  }

  // --- cloud sync -----------------------------------------------------------------------

  async function uploadAudio(guard, serverId, base64, metadata) {
    if (base64.length <= CHUNK_CHARS) {
      await guard.account((r) => r.uploadAudio(serverId, { ...metadata, audioBase64: base64 })).catch(failedWith('Audio upload failed'));
      return;
    }
    const total = Math.ceil(base64.length / CHUNK_CHARS);
    const uploadId = d.randomUUID();
    for (let index = 0; index < total; index += 1) {
      const body = { uploadId, index, total, chunkBase64: base64.slice(index * CHUNK_CHARS, (index + 1) * CHUNK_CHARS) };
      if (index === total - 1) Object.assign(body, metadata);
      let status = 0;
      for (let attempt = 0; attempt < CHUNK_ATTEMPTS; attempt += 1) {
        try {
          await guard.account((r) => r.uploadAudioChunk(serverId, body));
          status = 200;
        } catch (error) {
          if (guard.changed(error)) throw error;
          status = error instanceof AccountApiError ? error.status : 0;
        }
        if (!chunkWorthRetrying(status)) break;
      }
      if (!(status >= 200 && status < 300)) {
        throw new Error(`Audio upload failed (${status === 0 ? 'network' : status}) at part ${index + 1}/${total}`);
      }
    }
  }

  async function syncOne(guard, entry) {
    const detail = await guard.invoke('get_history_session', { id: entry.historySessionId });
    const lines = transcriptLines(detail?.finalTokens, settings());
    const again = await guard.invoke('get_history_session', { id: entry.historySessionId });
    let server = null;
    if (entry.serverId) {
      const body = await guard.account((r) => r.list()).catch(refusedAs(d.t('history.editFailed')));
      const records = Array.isArray(body?.recordings) ? body.recordings : [];
      server = records.find((r) => r?.serverId === entry.serverId || r?.id === entry.serverId) ?? null;
    }
    const duration = Math.max(0, Math.floor((Number(entry.durationMs) || 0) / 1000));
    const transcript = Array.isArray(server?.transcript) && server.transcript.length > 0 ? server.transcript : lines;
    const record = {
      localId: entry.id,
      title: entry.title,
      duration,
      languages: { source: entry.sourceLanguage || 'auto', target: entry.targetLanguage ?? null },
      mode: entry.mode,
      transcript,
      bookmarks: server?.bookmarks ?? again?.bookmarks ?? [],
      highlights: server?.highlights ?? again?.highlights ?? [],
      recordedAt: isoOf(Number(entry.startedAtMs) || 0),
      organizationId: entry.organizationId ?? null,
    };
    const answer = await guard.account((r) => r.sync([record], DEVICE_ID)).catch(failedWith('Transcript sync failed'));
    const result = (Array.isArray(answer?.results) ? answer.results : []).find((r) => r?.localId === entry.id) ?? null;
    if (result?.error) throw new Error(`Transcript sync failed (${result.error})`);
    const serverId = String(result?.serverId ?? '').trim();
    if (serverId === '') throw new Error('Server did not return recording id');

    const base64 = String(await guard.invoke('read_audio_file_base64_cmd', { path: entry.audioPath }) ?? '');
    await uploadAudio(guard, serverId, base64, {
      recordingId: serverId,
      localId: entry.id,
      deviceId: DEVICE_ID,
      title: entry.title,
      duration,
      sourceLanguage: entry.sourceLanguage || 'auto',
      targetLanguage: entry.targetLanguage || '',
      transcript,
      mode: entry.mode,
      organizationId: entry.organizationId ?? null,
    });
    if (entry.ttsAudioPath) {
      let tts = null;
      try {
        tts = await guard.invoke('read_audio_file_base64_cmd', { path: entry.ttsAudioPath });
      } catch (error) {
        if (guard.changed(error)) throw error;
        tts = null;
      }
      if (tts) {
        await guard.account((r) => r.uploadAudio(serverId, {
          recordingId: serverId, localId: entry.id, deviceId: DEVICE_ID, track: 'tts', mimeType: 'audio/wav', audioBase64: tts,
        })).catch((error) => {
          // A 403: the account keeps no translated voice.
          if (error instanceof AccountApiError && error.status === 403) return;
          failedWith('Translated voice upload failed')(error);
        });
      }
    }
    return serverId;
  }

  // Every call of one sync fails once the owner or the sign-in changed.
  function syncGuard(owner, generation) {
    const ACCOUNT_CHANGED = 'account_changed';
    const check = () => {
      if (owner !== d.currentOwner() || generation !== d.ownerGeneration() || !d.isSignedIn()) throw new Error(ACCOUNT_CHANGED);
    };
    const wrap = (fn) => async (...args) => {
      check();
      const answer = await fn(...args);
      check();
      return answer;
    };
    return {
      invoke: wrap((name, args) => d.invoke(name, args)),
      account: wrap((request) => request(d.recordings)),
      changed: (error) => error?.message === ACCOUNT_CHANGED,
    };
  }

  let syncing = null;

  async function runSync() {
    const owner = d.currentOwner();
    if (!d.isSignedIn() || !d.isOnline() || typeof owner !== 'string' || owner === '') return;
    const generation = d.ownerGeneration();
    const guard = syncGuard(owner, generation);
    const list = ownerEntries().map((e) => ({ ...e }));
    if (!list.some((e) => SYNCABLE.has(e.syncState))) return;
    for (const entry of list) {
      if (!SYNCABLE.has(entry.syncState)) continue;
      entry.syncState = 'syncing';
      entry.lastSyncError = null;
      try {
        entry.serverId = await syncOne(guard, entry);
        entry.syncState = 'synced';
        entry.syncedAt = isoOf(d.now());
        entry.lastSyncError = null;
      } catch (error) {
        entry.syncState = 'error';
        entry.lastSyncError = String(error);
      }
    }
    if (owner !== d.currentOwner() || !d.isSignedIn()) return;
    if (!(await replaceOwnerEntries(list, generation))) return;
    const failed = list.some((e) => e.syncState === 'error');
    const waiting = list.filter((e) => e.syncState === 'pending' || e.syncState === 'syncing' || e.syncState === 'local').length;
    if (failed) d.showLibraryStatus(d.t('history.queueSyncError'), 'error');
    else if (waiting > 0) d.showLibraryStatus(d.format('history.queuePending', { count: waiting }), 'info');
    else d.showLibraryStatus(d.format('history.queueSynced', { count: list.filter((e) => e.syncState === 'synced').length }), 'success');
    d.refreshCloudRecordings();
  }

  // The library's retry and "Sync all" call this directly; one sync at a time.
  function syncRecordings() {
    if (syncing) return syncing;
    syncing = runSync()
      .catch((error) => d.log.warn('[History] recordings sync failed:', error))
      .finally(() => {
        syncing = null;
      });
    return syncing;
  }

  // The automatic sync never runs in privacy mode: it forces local
  // processing, so recordings stay on this computer until the user sends
  // them from the library.
  function automaticSync() {
    if (settings().privacyMode === true) return undefined;
    if (!d.isSignedIn() || !d.isOnline()) return undefined;
    return syncRecordings();
  }

  function startPeriodicSync() {
    if (timer !== null) d.clearInterval(timer);
    timer = null;
    if (!d.isSignedIn()) return undefined;
    timer = d.setInterval(() => void automaticSync(), SYNC_INTERVAL_MS);
    return automaticSync();
  }

  return {
    load,
    ownerEntries,
    replaceOwnerEntries,
    forOwnerChange,
    sessionStarted,
    audioSaved,
    sessionCommitted,
    saveCall,
    saveMemo,
    syncRecordings,
    startPeriodicSync,
    entryForHistory: (historyId) => items.find((e) => e.historySessionId === historyId) ?? null,
  };
}

function noop() {}
