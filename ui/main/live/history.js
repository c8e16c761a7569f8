// The finished session in the local history: the store's transcript saved
// through the back end, and the session's audio recording remembered with
// the entry it belongs to.
import { invoke } from '../../shared/index.js';

const recordingsByEntry = new Map();

// Answers the saved entry, or null when there is nothing to save.
export async function commitSessionToHistory(store, { startedAtMs = null, now = Date.now } = {}) {
  const state = store.getState();
  const finalTokens = store.getFullFinalTokens?.() ?? state.finalTokens;
  if (finalTokens.length === 0) return null;
  const settings = state.settings ?? {};
  const payload = {
    startedAtMs: Number.isFinite(startedAtMs) ? Math.round(startedAtMs) : null,
    endedAtMs: Math.round(now()),
    source: String(settings.selectedInputSource ?? 'microphone'),
    mode: String(settings.selectedMode ?? 'transcribe_only'),
    targetLanguage: settings.targetLanguage || null,
    finalTokens,
    provisionalTokens: [],
  };
  return invoke('save_history_session', { payload });
}

export function attachRecordingToHistory(recording, entry) {
  if (!recording || !entry?.id) return;
  const list = recordingsByEntry.get(entry.id) ?? [];
  list.push(recording);
  recordingsByEntry.set(entry.id, list);
}

export function recordingsOf(entryId) {
  return recordingsByEntry.get(entryId) ?? [];
}
