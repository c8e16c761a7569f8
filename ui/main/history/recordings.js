// The recordings index: the audio that belongs to history entries (a live
// session's WAV file, a saved call, a voice memo), kept in one key-value
// store file for every owner, and its upload to the account service.
// The rules are in recordings-rules.js; the store file in
// recordings-index.js, what is saved into it in recordings-save.js and the
// upload in recordings-sync.js, each taking the index's parts.
import { RECORDINGS_STORE } from '../shell-services.js';
import { load, replaceOwnerEntries } from './recordings-index.js';
import { forgetPending, audioSaved, sessionCommitted, saveCall, saveMemo } from './recordings-save.js';
import { syncRecordings, startPeriodicSync } from './recordings-sync.js';

function noop() {}

// The index's services; each one its caller leaves out does nothing (or
// answers nothing).
function withDefaults(options) {
  return {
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
    // No screen keeps a session's workspace through the history: indexed without one.
    rememberWorkspace: noop,
    workspaceOf: () => null,
    currentWorkspace: () => null,
    // The current screen recording's id when it has a cloud recording and
    // ended within the window of `atMs`, else null; the recorder does not tell it yet.
    screenRecordingIdNear: () => null,
    exportNew: noop,
    redrawLibrary: noop,
    reloadHistoryList: noop,
    showLibraryStatus: noop,
    refreshCloudRecordings: noop,
    t: (key) => key,
    format: (key) => key,
    sessionTitle: () => '',
    log: console,
    ...options,
  };
}

export function createRecordings(options) {
  const d = withDefaults(options);
  // The parts the index's modules share: the services, the state (the
  // owner's entries, a live session's audio and history entry waiting for
  // each other, the sync's timer and the sync running), the store file and
  // the settings.
  const r = {
    d,
    s: { items: [], pending: { audio: null, summary: null }, timer: null, syncing: null },
    file: () => d.storeFile(RECORDINGS_STORE),
    settings: () => d.store?.getState().settings ?? {},
  };
  return {
    load: () => load(r),
    ownerEntries: () => r.s.items.slice(),
    replaceOwnerEntries: (list, generation) => replaceOwnerEntries(r, list, generation),
    forOwnerChange: () => {
      r.s.items = [];
      forgetPending(r);
    },
    sessionStarted: () => forgetPending(r),
    audioSaved: (event) => audioSaved(r, event),
    sessionCommitted: (summary) => sessionCommitted(r, summary),
    saveCall: (audio, tokens, call) => saveCall(r, audio, tokens, call),
    saveMemo: (audio, title) => saveMemo(r, audio, title),
    syncRecordings: () => syncRecordings(r),
    startPeriodicSync: () => startPeriodicSync(r),
    entryForHistory: (historyId) => r.s.items.find((e) => e.historySessionId === historyId) ?? null,
  };
}
