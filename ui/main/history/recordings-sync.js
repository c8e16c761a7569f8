// The recordings' upload to the account service: each entry's transcript
// record, then its audio (in parts when long, each part retried) and its
// translated voice; one sync at a time, stopped by an owner or sign-in
// change, and the automatic one on a timer. Each takes the index's parts `r`.
import { transcriptLines } from '../../shared/transcript-render.js';
import { AccountApiError, failedWith, refusedAs } from '../account.js';
import {
  CHUNK_CHARS, CHUNK_ATTEMPTS, DEVICE_ID, SYNCABLE, SYNC_INTERVAL_MS, isoOf, chunkWorthRetrying, audioChunks, syncRecord,
  audioMetadata, syncedServerId, syncOutcome,
} from './recordings-rules.js';
import { replaceOwnerEntries } from './recordings-index.js';

const ACCOUNT_CHANGED = 'account_changed';

// Every call of one sync fails once the owner or the sign-in changed.
function syncGuard(r, owner, generation) {
  const { d } = r;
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

// One part sent, tried again after the failures worth it; its last status.
async function sendChunk(guard, serverId, body) {
  let status = 0;
  for (let attempt = 0; attempt < CHUNK_ATTEMPTS; attempt += 1) {
    try {
      await guard.account((a) => a.uploadAudioChunk(serverId, body));
      status = 200;
    } catch (error) {
      if (guard.changed(error)) throw error;
      status = error instanceof AccountApiError ? error.status : 0;
    }
    if (!chunkWorthRetrying(status)) break;
  }
  return status;
}

async function uploadAudio(r, guard, serverId, base64, metadata) {
  if (base64.length <= CHUNK_CHARS) {
    await guard.account((a) => a.uploadAudio(serverId, { ...metadata, audioBase64: base64 })).catch(failedWith('Audio upload failed'));
    return;
  }
  for (const body of audioChunks(base64, r.d.randomUUID(), metadata)) {
    const status = await sendChunk(guard, serverId, body);
    if (!(status >= 200 && status < 300)) {
      throw new Error(`Audio upload failed (${status === 0 ? 'network' : status}) at part ${body.index + 1}/${body.total}`);
    }
  }
}

// The translated voice, when the entry has one that can be read; an account
// that keeps none (403) is no failure.
async function uploadVoice(guard, entry, serverId) {
  let tts = null;
  try {
    tts = await guard.invoke('read_audio_file_base64_cmd', { path: entry.ttsAudioPath });
  } catch (error) {
    if (guard.changed(error)) throw error;
    tts = null;
  }
  if (!tts) return;
  await guard.account((a) => a.uploadAudio(serverId, {
    recordingId: serverId, localId: entry.id, deviceId: DEVICE_ID, track: 'tts', mimeType: 'audio/wav', audioBase64: tts,
  })).catch((error) => {
    if (error instanceof AccountApiError && error.status === 403) return;
    failedWith('Translated voice upload failed')(error);
  });
}

// The service's copy of an entry already sent, or null.
async function serverCopy(r, guard, entry) {
  if (!entry.serverId) return null;
  const body = await guard.account((a) => a.list()).catch(refusedAs(r.d.t('history.editFailed')));
  const records = Array.isArray(body?.recordings) ? body.recordings : [];
  return records.find((rec) => rec?.serverId === entry.serverId || rec?.id === entry.serverId) ?? null;
}

async function syncOne(r, guard, entry) {
  const detail = await guard.invoke('get_history_session', { id: entry.historySessionId });
  const lines = transcriptLines(detail?.finalTokens, r.settings());
  const again = await guard.invoke('get_history_session', { id: entry.historySessionId });
  const record = syncRecord(entry, await serverCopy(r, guard, entry), lines, again);
  const answer = await guard.account((a) => a.sync([record], DEVICE_ID)).catch(failedWith('Transcript sync failed'));
  const serverId = syncedServerId(answer, entry.id);
  const base64 = String(await guard.invoke('read_audio_file_base64_cmd', { path: entry.audioPath }) ?? '');
  await uploadAudio(r, guard, serverId, base64, audioMetadata(entry, record, serverId));
  if (entry.ttsAudioPath) await uploadVoice(guard, entry, serverId);
  return serverId;
}

function reportOutcome(r, list) {
  const { d } = r;
  const outcome = syncOutcome(list);
  if (outcome.kind === 'error') d.showLibraryStatus(d.t('history.queueSyncError'), 'error');
  else if (outcome.kind === 'info') d.showLibraryStatus(d.format('history.queuePending', { count: outcome.count }), 'info');
  else d.showLibraryStatus(d.format('history.queueSynced', { count: outcome.count }), 'success');
}

async function runSync(r) {
  const { d } = r;
  const owner = d.currentOwner();
  if (!d.isSignedIn() || !d.isOnline() || typeof owner !== 'string' || owner === '') return;
  const generation = d.ownerGeneration();
  const guard = syncGuard(r, owner, generation);
  const list = r.s.items.map((e) => ({ ...e }));
  // An entry whose session could not be saved has no transcript to send.
  const due = (e) => SYNCABLE.has(e.syncState) && Boolean(e.historySessionId);
  if (!list.some(due)) return;
  for (const entry of list) {
    if (!due(entry)) continue;
    entry.syncState = 'syncing';
    entry.lastSyncError = null;
    try {
      entry.serverId = await syncOne(r, guard, entry);
      entry.syncState = 'synced';
      entry.syncedAt = isoOf(d.now());
      entry.lastSyncError = null;
    } catch (error) {
      entry.syncState = 'error';
      entry.lastSyncError = String(error);
    }
  }
  if (owner !== d.currentOwner() || !d.isSignedIn()) return;
  if (!(await replaceOwnerEntries(r, list, generation))) return;
  reportOutcome(r, list);
  d.refreshCloudRecordings();
}

// The library's retry and "Sync all" call this directly; one sync at a time.
export function syncRecordings(r) {
  const { s } = r;
  if (s.syncing) return s.syncing;
  s.syncing = runSync(r)
    .catch((error) => r.d.log.warn('[History] recordings sync failed:', error))
    .finally(() => {
      s.syncing = null;
    });
  return s.syncing;
}

// The automatic sync never runs in privacy mode: it forces local
// processing, so recordings stay on this computer until the user sends
// them from the library.
export function automaticSync(r) {
  const { d } = r;
  if (r.settings().privacyMode === true) return undefined;
  if (!d.isSignedIn() || !d.isOnline()) return undefined;
  return syncRecordings(r);
}

export function startPeriodicSync(r) {
  const { d, s } = r;
  if (s.timer !== null) d.clearInterval(s.timer);
  s.timer = null;
  if (!d.isSignedIn()) return undefined;
  s.timer = d.setInterval(() => void automaticSync(r), SYNC_INTERVAL_MS);
  return automaticSync(r);
}
