// The finished session in the local history: the store's transcript saved
// through the back end, and the session's audio recording remembered with
// the entry it belongs to.
import { invoke } from '../../shared/index.js';
import { currentHistoryOwner } from '../account.js';
import { quickProfileFor } from '../../shared/context-presets.js';

const recordingsByEntry = new Map();

// Answers the saved entry, or null when there is nothing to save.
// The entry belongs to the history's current owner; with none known there
// is nowhere to save it. `replaces` is the id of an entry saved earlier for
// the same session: it is deleted once the new entry is saved.
export async function commitSessionToHistory(store, {
  startedAtMs = null, now = Date.now, ownerId = currentHistoryOwner(), replaces = null,
} = {}) {
  const state = store.getState();
  const finalTokens = store.getFullFinalTokens?.() ?? state.finalTokens;
  if (finalTokens.length === 0) return null;
  if (ownerId === null || ownerId === undefined) throw new Error('history owner unavailable');
  const settings = state.settings ?? {};
  const payload = {
    ownerId,
    startedAtMs: Number.isFinite(startedAtMs) ? Math.round(startedAtMs) : null,
    endedAtMs: Math.round(now()),
    source: String(settings.selectedInputSource ?? 'microphone'),
    mode: String(settings.selectedMode ?? 'transcribe_only'),
    quickProfile: quickProfileFor(settings.contextPreset),
    targetLanguage: settings.targetLanguage || null,
    finalTokens,
    provisionalTokens: [],
  };
  const entry = await invoke('save_history_session', { payload });
  if (replaces && replaces !== entry?.id) {
    try {
      await invoke('delete_history_session', { id: replaces });
    } catch (error) {
      console.warn('[Live] earlier history entry not replaced:', error);
    }
  }
  return entry;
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
