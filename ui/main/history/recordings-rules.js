// The recordings index's rules, without a store or a service: whose entry
// is whose, the entries made for a live session's audio, a call and a memo,
// the history payloads those save, when a live session's audio and its
// history entry belong together, the upload's parts and retries, the
// record a sync sends and what the library is told after it. Pure functions.
export const LINK_WINDOW_MS = 600_000;
export const SYNC_INTERVAL_MS = 300_000;
export const CHUNK_CHARS = 4_194_304;
export const CHUNK_ATTEMPTS = 3;
export const DEVICE_ID = 'desktop-app';
export const SYNCABLE = new Set(['local', 'pending', 'error']);

export const isoOf = (ms) => new Date(ms).toISOString();

export function firstHint(settings) {
  const hints = settings?.sourceLanguageHints;
  return Array.isArray(hints) && hints.length > 0 && hints[0] ? String(hints[0]) : 'auto';
}

export function belongsTo(entry, owner) {
  return owner !== null && (entry?.ownerId ?? null) === owner;
}

// An index entry not yet sent to the account service.
export function newEntry(fields) {
  return { ...fields, syncState: 'local', serverId: null, syncedAt: null, lastSyncError: null };
}

// A chunk is tried again only after a network failure (status 0), a 429 or
// a server error.
export function chunkWorthRetrying(status) {
  if (status >= 200 && status < 300) return false;
  return !(status >= 400 && status < 500 && status !== 429);
}

// Whether a live session's saved audio and its history entry are of one
// session: they ended within the window of each other.
export function sameSession(audio, summary) {
  return Math.abs(Number(audio.endedAtMs) - Number(summary.endedAtMs)) <= LINK_WINDOW_MS;
}

// Whether the owner's index has the session or its audio already (a session
// that could not be saved has no entry id to match).
export function alreadyIndexed(entries, audio, summary) {
  return entries.some((e) => (summary.id !== null && e.historySessionId === summary.id) || e.audioPath === audio.filePath);
}

// The fields of an index entry for a saved audio recording and its history
// entry; `nowMs` dates one without a start.
export function entryOfAudio(audio, summary, { owner, organizationId, nowMs }) {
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
    createdAt: isoOf(startedAtMs || nowMs),
    fileSize: audio.fileSize,
    ownerId: owner,
    organizationId: organizationId ?? null,
  };
}

// The index entry of a live session's audio (under the screen recording's
// id when one was made with it).
export function liveSessionEntry(audio, summary, { screenId, sourceLanguage, ...context }) {
  const fields = entryOfAudio(audio, summary, context);
  return newEntry({
    ...fields,
    id: screenId ?? audio.recordingId,
    sourceLanguage,
    targetLanguage: summary.targetLanguage ?? null,
    mode: summary.mode,
  });
}

// The save_history_session payload of a call or a memo.
export function historyPayload({ owner, title, audio, source, mode, targetLanguage = null, finalTokens = [] }) {
  return {
    ownerId: owner,
    title,
    startedAtMs: audio.startedAtMs,
    endedAtMs: audio.endedAtMs,
    source,
    mode,
    quickProfile: null,
    targetLanguage,
    context: '',
    finalTokens,
    provisionalTokens: [],
    includeProvisional: false,
  };
}

// The parts of an audio too long for one request, the metadata on the last;
// each part is cut when it is asked for.
export function* audioChunks(base64, uploadId, metadata) {
  const total = Math.ceil(base64.length / CHUNK_CHARS);
  for (let index = 0; index < total; index += 1) {
    const body = { uploadId, index, total, chunkBase64: base64.slice(index * CHUNK_CHARS, (index + 1) * CHUNK_CHARS) };
    yield index === total - 1 ? Object.assign(body, metadata) : body;
  }
}

// The record a sync sends for an entry: the service's transcript and marks
// when it has them, else this computer's (`lines`, `history`).
export function syncRecord(entry, server, lines, history) {
  const duration = Math.max(0, Math.floor((Number(entry.durationMs) || 0) / 1000));
  const transcript = Array.isArray(server?.transcript) && server.transcript.length > 0 ? server.transcript : lines;
  return {
    localId: entry.id,
    title: entry.title,
    duration,
    languages: { source: entry.sourceLanguage || 'auto', target: entry.targetLanguage ?? null },
    mode: entry.mode,
    transcript,
    bookmarks: server?.bookmarks ?? history?.bookmarks ?? [],
    highlights: server?.highlights ?? history?.highlights ?? [],
    recordedAt: isoOf(Number(entry.startedAtMs) || 0),
    organizationId: entry.organizationId ?? null,
  };
}

// The metadata sent with an entry's audio once the service named it.
export function audioMetadata(entry, record, serverId) {
  return {
    recordingId: serverId,
    localId: entry.id,
    deviceId: DEVICE_ID,
    title: entry.title,
    duration: record.duration,
    sourceLanguage: entry.sourceLanguage || 'auto',
    targetLanguage: entry.targetLanguage || '',
    transcript: record.transcript,
    mode: entry.mode,
    organizationId: entry.organizationId ?? null,
  };
}

// The service's id for an entry from the sync's answer; a refusal or no id
// is an error.
export function syncedServerId(answer, localId) {
  const result = (Array.isArray(answer?.results) ? answer.results : []).find((r) => r?.localId === localId) ?? null;
  if (result?.error) throw new Error(`Transcript sync failed (${result.error})`);
  const serverId = String(result?.serverId ?? '').trim();
  if (serverId === '') throw new Error('Server did not return recording id');
  return serverId;
}

// What the library's status line says after a sync: a failure, the entries
// still waiting, or the entries synced.
export function syncOutcome(list) {
  if (list.some((e) => e.syncState === 'error')) return { kind: 'error' };
  const waiting = list.filter((e) => e.syncState === 'pending' || e.syncState === 'syncing' || e.syncState === 'local').length;
  if (waiting > 0) return { kind: 'info', count: waiting };
  return { kind: 'success', count: list.filter((e) => e.syncState === 'synced').length };
}
