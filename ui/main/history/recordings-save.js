// What goes into the recordings index: a live session's audio once both it
// and the session's history entry are saved, a call with its transcript and
// a voice memo. Each takes the index's parts `r`.
import {
  firstHint, newEntry, sameSession, alreadyIndexed, entryOfAudio, liveSessionEntry, historyPayload,
} from './recordings-rules.js';
import { addEntry, storedOwnerEntries } from './recordings-index.js';
import { automaticSync } from './recordings-sync.js';

export function forgetPending(r) {
  r.s.pending.audio = null;
  r.s.pending.summary = null;
}

async function tryLink(r) {
  const { d, s } = r;
  const { audio, summary } = s.pending;
  const owner = d.currentOwner();
  if (!audio || !summary || owner === null) return;
  if (!sameSession(audio, summary)) return;
  forgetPending(r);
  const generation = d.ownerGeneration();
  if (alreadyIndexed(await storedOwnerEntries(r, owner), audio, summary)) return;
  const entry = liveSessionEntry(audio, summary, {
    screenId: d.screenRecordingIdNear(audio.endedAtMs),
    sourceLanguage: firstHint(r.settings()),
    owner,
    organizationId: d.workspaceOf(summary.id),
    nowMs: d.now(),
  });
  if (!(await addEntry(r, entry, generation))) return;
  // A session that could not be saved is listed by this entry alone: the
  // library reads its sources again to show it.
  if (summary.id === null) d.reloadHistoryList();
  d.exportNew();
  await automaticSync(r);
}

export function audioSaved(r, event) {
  r.s.pending.audio = event ?? null;
  return tryLink(r);
}

export function sessionCommitted(r, summary) {
  r.s.pending.summary = summary ?? null;
  return tryLink(r);
}

const audioContext = (r, summary, owner) => ({ owner, organizationId: r.d.workspaceOf(summary.id), nowMs: r.d.now() });

export async function saveCall(r, audio, tokens, { roomCode, invitationId = null, targetLanguage = null, sourceLanguage = null } = {}) {
  const { d } = r;
  const owner = d.currentOwner();
  const generation = d.ownerGeneration();
  const title = d.sessionTitle(audio.startedAtMs);
  const summary = await d.invoke('save_history_session', {
    payload: historyPayload({
      owner, title, audio, source: 'call', mode: 'transcribe_translate', targetLanguage: targetLanguage || null, finalTokens: tokens ?? [],
    }),
  });
  if (generation !== d.ownerGeneration()) return summary;
  d.rememberWorkspace(summary.id, d.currentWorkspace());
  await addEntry(r, newEntry({
    ...entryOfAudio(audio, summary, audioContext(r, summary, owner)),
    sourceLanguage: sourceLanguage || 'auto',
    targetLanguage: summary.targetLanguage ?? (targetLanguage || null),
    mode: 'transcribe_translate',
    call: { roomCode, invitationId },
  }), generation);
  d.exportNew();
  return summary;
}

// The memo's history entry and index entry; null when nothing was saved.
export async function saveMemo(r, audio, title) {
  const { d } = r;
  const owner = d.currentOwner();
  if (owner === null) return null;
  const generation = d.ownerGeneration();
  const summary = await d.invoke('save_history_session', {
    payload: historyPayload({ owner, title, audio, source: 'microphone', mode: 'transcribe_only' }),
  });
  if (generation !== d.ownerGeneration()) return null;
  d.rememberWorkspace(summary.id, d.currentWorkspace());
  const added = await addEntry(r, newEntry({
    ...entryOfAudio(audio, summary, audioContext(r, summary, owner)),
    sourceLanguage: firstHint(r.settings()),
    targetLanguage: null,
    mode: 'transcribe_only',
  }), generation);
  if (!added) return null;
  d.exportNew();
  return summary;
}
