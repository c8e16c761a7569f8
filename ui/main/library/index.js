// The Recordings screen put together: the list, the detail panel and the
// exports, sharing one status line, one owner and one generation. The
// screen is bound the first time it is shown; before that nothing of it
// asks the account service anything.
import {
  translate, formatMessage, formatDateTime, formatDayMonth, escapeHtml, showToast, getUiLanguage, saveBlobAs,
} from '../../shared/index.js';
import { localeFor } from '../../shared/locale.js';
import { currentOwnerGeneration } from '../../shared/account-settings.js';
import { confirmDialog } from '../../shared/confirm-dialogs.js';
import { languageName } from '../../shared/settings-model.js';
import { AccountApiClient, accountApi, currentHistoryOwner } from '../account.js';
import { storeFile } from '../shell-services.js';
import { requireHandedIn } from '../offers.js';
import { writeClipboard } from '../clipboard.js';
import { attachWordHost } from '../word-menu.js';
import { goToScreen, showSectionError, clearSectionError } from '../shell.js';
import { createLibrary } from './screen.js';
import { createDetailPanel } from './detail.js';
import { createLibraryExports } from './exports.js';

let library = null;
let detail = null;
let exportsApi = null;
let bound = false;
let reloadForNewOwner = false;
let bindHistoryControls = null;

// What other screens hand in: the history services (recordings index,
// voice memo and folder export), the live screen's stop and its word host
// (the highlight uploader, and the word host's view of the library's
// recordings), and the hooks of the screen-recording player, the meeting
// recap and AI notes with the ready-recap lookup, the live assistant and
// the file transcription.
export const LIBRARY_HANDED_IN = Object.freeze([
  'invoke', 'live.stop', 'wordHost.configure', 'wordHost.createHighlightUploader',
  'history.recordings.entryForHistory', 'history.recordings.load', 'history.recordings.ownerEntries',
  'history.recordings.syncRecordings', 'history.memo.toggle', 'history.folderExport.renderDetailHint',
  'history.folderExport.bindCard',
  'hooks.renderScreenRecordingPlayer', 'hooks.renderMeetingRecapBlock', 'hooks.renderAiNotesBlock', 'hooks.loadReadyRecaps',
  'hooks.openLiveAssistant', 'hooks.openFileTranscription',
]);

// What the list, the detail and the exports share: the calls, the account
// and its owner, the texts and formats, the files and the dialogs.
function sharedServices(store, invoke) {
  const el = (id) => globalThis.document?.getElementById(id) ?? null;
  const isSignedIn = () => AccountApiClient.hasSession();
  const settings = () => store.getState().settings ?? {};
  return {
    invoke,
    account: accountApi,
    isSignedIn,
    currentOwner: () => currentHistoryOwner(),
    ownerGeneration: () => currentOwnerGeneration(),
    settings,
    el,
    t: translate,
    format: formatMessage,
    formatDate: (ms) => formatDateTime(ms),
    languageName: (code) => languageName(code),
    get locale() {
      return localeFor(getUiLanguage());
    },
    uiLanguage: () => getUiLanguage(),
    escape: escapeHtml,
    toast: (text, kind, ms) => showToast(text, kind, ms),
    saveBlob: (blob, name) => saveBlobAs(blob, name),
    confirm: ({ id, title, body, confirm, danger }) => confirmDialog({
      id, title, body, cancel: 'settings.cancel', confirm, confirmClass: danger ? 'danger-solid' : 'primary',
    }),
  };
}

export function configureLibrary(deps) {
  const { store, invoke, history, live, wordHost, hooks } = requireHandedIn('the library', deps, LIBRARY_HANDED_IN);
  const shared = sharedServices(store, invoke);
  const { el, isSignedIn } = shared;
  const uploader = wordHost.createHighlightUploader({ setHighlights: accountApi.recordings.setHighlights, signedIn: isSignedIn });
  detail = createDetailPanel({
    ...shared,
    library: () => library,
    recordingFor: (historyId) => history.recordings.entryForHistory(historyId) ?? null,
    store,
    stopLiveSession: async () => live.stop(),
    showLiveScreen: () => goToScreen('live'),
    bindHighlights: (sessionId) => store.bindWordHighlightsSession(sessionId, store.getTranscriptGeneration()),
    openAssistant: () => hooks.openLiveAssistant(),
    folderExportHint: (node, historyId) => history.folderExport.renderDetailHint(node, historyId),
    attachWordHost,
    uploadHighlights: (recordingId, list) => uploader.upload(recordingId, list),
    renderScreenRecordingPlayer: hooks.renderScreenRecordingPlayer,
    renderMeetingRecapBlock: hooks.renderMeetingRecapBlock,
    renderAiNotesBlock: hooks.renderAiNotesBlock,
    openFileTranscription: hooks.openFileTranscription,
  });
  library = createLibrary({
    ...shared,
    storeFile,
    loadRecordings: () => history.recordings.load(),
    recordingEntries: () => history.recordings.ownerEntries() ?? [],
    syncRecordings: () => history.recordings.syncRecordings(),
    loadReadyRecaps: async (sessionIds) => (await hooks.loadReadyRecaps(sessionIds)) ?? null,
    formatDay: (ms) => formatDayMonth(ms),
    sectionError: (error, retry) => showSectionError('recordings', error, retry),
    clearSectionError: () => clearSectionError('recordings'),
    detail,
  });
  exportsApi = createLibraryExports({
    ...shared,
    storeFile,
    library: () => library,
    writeClipboard,
    openExternal: (url) => invoke('open_external_url', { url }),
  });
  // The live transcript bound to a stored session: its cloud copy and an
  // open detail of it.
  wordHost.configure({
    cloudRecordingFor: (historyId) => library.items().find((i) => i.sessionId === historyId)?.cloudRecordingId ?? null,
    onSessionHighlights: (historyId, list) => {
      const view = detail.view();
      if (view && detail.item()?.sessionId === historyId) view.highlights = list;
    },
  });
  // The screen's controls of the history services: the voice memo, the
  // folder-export card, the file transcription button.
  bindHistoryControls = () => {
    el('recordings-record-btn')?.addEventListener('click', () => void history.memo.toggle());
    for (const id of ['recordings-translate-file-btn', 'recordings-first-run-file-btn']) {
      el(id)?.addEventListener('click', () => void hooks.openFileTranscription(null, null, null, 'pick'));
    }
    history.folderExport.bindCard();
  };
  return { library, detail, exports: exportsApi };
}

function bindOnce() {
  if (bound || !library || !globalThis.document?.getElementById('history-list')) return bound;
  bound = true;
  library.bind();
  detail.bind();
  bindHistoryControls();
  exportsApi.bind((id) => globalThis.document.getElementById(id));
  return true;
}

function reloadRecordingsLibrary() {
  if (!bindOnce()) return undefined;
  reloadForNewOwner = false;
  return library.reload();
}

// The history's services call these; before the screen was shown they do
// nothing.
export const libraryHooks = Object.freeze({
  redrawLibrary: () => (bound ? library.render() : undefined),
  showLibraryStatus: (text, kind) => (bound ? library.status(text, kind) : undefined),
  refreshCloudRecordings: () => (bound ? library.refreshCloud() : undefined),
  reloadHistoryList: () => {
    if (!bound) return undefined;
    if (reloadForNewOwner) return reloadRecordingsLibrary();
    return library.reloadLocal();
  },
  selectLibraryItem: (historyId) => (bound ? library.selectSession(historyId) : undefined),
});

// An owner change empties every list and cache; the full reload follows
// once the new owner is set.
export function forgetLibraryOwnerState() {
  if (!library) return;
  library.forOwnerChange();
  reloadForNewOwner = true;
}

export const offers = Object.freeze({
  library: {
    reloadRecordingsLibrary,
    reloadMediaJobs: () => (bound ? library.reloadMediaJobs() : undefined),
    // Called after reloadRecordingsLibrary: shows the entry with that key.
    openRecordingsEntry: (key) => (bound ? library.open(key) : false),
  },
});
