// The main window's history services put together: saving sessions and
// entries, the recordings index with its memos and cloud sync, and the
// folder export, sharing one owner, one generation and one store file.
import { translate, formatMessage, formatDateTime, showToast } from '../../shared/index.js';
import { currentOwnerGeneration } from '../../shared/account-settings.js';
import { AccountApiClient, accountApi, currentHistoryOwner, setHistoryOwner } from '../account.js';
import { storeFile } from '../shell-services.js';
import { requireHandedIn } from '../offers.js';
import { createHistorySaving, notSavedKey } from './saving.js';
import { createRecordings } from './recordings.js';
import { createMemoRecorder } from './memo.js';
import { createFolderExport } from './folder-export.js';

const el = (id) => globalThis.document?.getElementById(id) ?? null;
const sessionTitle = (ms) => formatMessage('history.sessionTitle', { date: formatDateTime(ms) });

let saving = null;
let recordings = null;
let folderExport = null;

// What the history is handed: `live` answers the live screen's controller
// (its timing), `highlights` the live session's word highlights, and `hooks`
// the services of the library, the screen recorder and the file
// transcription.
export const HISTORY_HANDED_IN = Object.freeze([
  'invoke', 'live', 'highlights',
  'hooks.redrawLibrary', 'hooks.showLibraryStatus', 'hooks.refreshCloudRecordings', 'hooks.reloadHistoryList',
  'hooks.selectLibraryItem',
  'hooks.screenRecordingPendingNear', 'hooks.saveStandaloneScreenEntry', 'hooks.attachScreenRecording',
  'hooks.openFileTranscription',
]);

// The history's four services and what each is handed, side by side, as they
// call one another.
export function configureHistory(deps) {
  const { store, invoke, live, highlights, hooks } = requireHandedIn('the history', deps, HISTORY_HANDED_IN);
  const shared = {
    invoke,
    store,
    currentOwner: () => currentHistoryOwner(),
    ownerGeneration: () => currentOwnerGeneration(),
    isSignedIn: () => AccountApiClient.hasSession(),
    recordings: accountApi.recordings,
    sessionTitle,
    t: translate,
    format: formatMessage,
  };
  folderExport = createFolderExport({
    ...shared,
    storeFile,
    // Only entries with a saved session have a transcript to export.
    entries: () => recordings.ownerEntries().filter((e) => e.historySessionId),
    chooseFolder: async (title) => {
      const picked = await invoke('plugin:dialog|open', { options: { directory: true, multiple: false, title } });
      return typeof picked === 'string' && picked !== '' ? picked : null;
    },
    screenRecordingPendingNear: (atMs) => hooks.screenRecordingPendingNear(atMs),
  });
  recordings = createRecordings({
    ...shared,
    storeFile,
    exportNew: () => void folderExport.exportNew(),
    redrawLibrary: () => {
      hooks.redrawLibrary();
      folderExport.renderCard();
    },
    showLibraryStatus: hooks.showLibraryStatus,
    reloadHistoryList: hooks.reloadHistoryList,
    refreshCloudRecordings: hooks.refreshCloudRecordings,
  });
  saving = createHistorySaving({
    ...shared,
    setHistoryOwner,
    sessionTiming: () => live()?.timing() ?? { startMs: null, pausedTotal: 0, pauseStart: null, serviceActiveMs: null },
    resetPauseTiming: () => live()?.resetPauseTiming(),
    wordHighlights: highlights,
    screenRecording: {
      saveStandaloneEntry: async (startMs, endMs) => hooks.saveStandaloneScreenEntry(startMs, endMs),
      attachToEntry: async (summary, startedAtMs, windowMs) => hooks.attachScreenRecording(summary, startedAtMs, windowMs),
    },
    linkSessionAudio: (summary) => void recordings.sessionCommitted(summary),
    notSaved: (reason) => showToast(() => translate(notSavedKey(reason)), 'error', 12_000),
    recordingForHistory: (id) => recordings.entryForHistory(id),
    reloadHistoryList: hooks.reloadHistoryList,
    loadFolderExport: () => folderExport.load(),
  });
  const memo = createMemoRecorder({
    invoke,
    isLiveRunning: () => Boolean(store.getState().isRunning),
    inputDeviceId: () => store.getState().settings?.selectedInputDeviceId ?? '',
    toast: (text, kind, ms) => showToast(text, kind, ms),
    setLabel: (text) => {
      const label = el('recordings-record-label');
      if (label) label.textContent = text;
    },
    t: translate,
    format: formatMessage,
    memoTitle: (ms) => formatMessage('recordings.recordTitle', { date: formatDateTime(ms) }),
    saveMemo: (audio, title) => recordings.saveMemo(audio, title),
    afterSave: (summary, audio) => {
      hooks.reloadHistoryList();
      hooks.selectLibraryItem(summary.id);
      hooks.openFileTranscription(audio.filePath, summary.id, summary.title);
    },
  });
  // A new session's audio is linked to that session's entry only.
  let wasRunning = false;
  store.subscribe((state) => {
    if (state.isRunning && !wasRunning) recordings.sessionStarted();
    wasRunning = state.isRunning;
  });
  saving.startAutosave();
  // A session the program filed (or could not file) while no page was there
  // to: its entry joins the lists and its audio the recordings index.
  const filedWithoutPage = (notice) => {
    if (notice?.audio) void recordings.audioSaved(notice.audio);
    const session = notice?.session ?? {};
    void recordings.sessionCommitted(notice?.summary ?? { ...session, id: null, title: sessionTitle(session.startedAtMs) });
    hooks.reloadHistoryList();
  };
  const notSavedText = (reason) => translate(notSavedKey(reason));
  return { saving, recordings, folderExport, memo, filedWithoutPage, notSavedText };
}

// What one account's history services hold goes when the owner changes.
export function forgetHistoryOwnerState() {
  recordings?.forOwnerChange();
  folderExport?.forOwnerChange();
}

export const offers = Object.freeze({
  history: {
    switchHistoryOwner: (ownerId) => saving.switchHistoryOwner(ownerId),
    saveCall: (audio, tokens, call) => recordings.saveCall(audio, tokens, call),
    loadDesktopRecordings: () => recordings.load(),
    startCloudHistorySync: () => recordings.startPeriodicSync(),
  },
});
