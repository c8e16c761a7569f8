// The file transcription flow and the "Translate files" screen put together:
// the trigger buttons, the drops on the live panel and on the files screen,
// the progress listener and the hand-offs other screens call.
import {
  listen, translate, formatMessage, formatDateTime, showToast, localizeErrorCodes, errorMessageOf, clampPercent,
  invokeUnavailable,
  formatByteUnits, formatDurationText, openFileDialog, saveBlobAs, getUiLanguage,
} from '../../shared/index.js';
import { languageName, flagUrlFor } from '../../shared/settings-model.js';
import { confirmDialog } from '../../shared/confirm-dialogs.js';
import { localeFor } from '../../shared/locale.js';
import { registerLanguageRefresh } from '../../shared/language-switch.js';
import { currentOwnerGeneration } from '../../shared/account-settings.js';
import { AccountApiClient, accountApi, currentHistoryOwner, onSignOut, orgErrorMessageKey } from '../account.js';
import { storeFile } from '../shell-services.js';
import { requireHandedIn } from '../offers.js';
import { goToScreen, onScreenShown } from '../shell.js';
import { LANGUAGE_CATALOGUE } from '../../shared/language-catalogue.js';
import { createFileFlow } from './flow.js';
import { createJobLinks } from './job-links.js';
import { createFileJobsScreen } from './jobs-screen.js';
import { MEDIA_FILE_FILTERS, listenForFileDrops, pickSupportedPath, probeMediaDuration, mediaFileSize } from './media.js';

const byId = (id) => globalThis.document?.getElementById(id) ?? null;
// The Recordings screen's file buttons come through `openFileTranscription`.
const TRIGGERS = ['media-transcription-select-btn', 'live-translate-file-btn'];

let deps = null;
const invoke = (command, args) => (deps?.invoke ?? invokeUnavailable)(command, args);
let flow = null;
let bound = false;
let jobs = null; // {root, screen, stopOrgWatch}

// `store` is the page's store; `invoke` the program's commands; `history`
// the history services (saving and counting) and the library's cloud files,
// `panels` the assistant rail's AI panel.
export const FILES_HANDED_IN = Object.freeze([
  'invoke', 'history.saveTranscribedFile', 'history.attachTranscriptToSession', 'history.countStoredFinalTokens',
  'history.reloadCloudFiles', 'panels.open', 'panels.clear', 'panels.hide',
]);

export function configureFileTranscription(options) {
  deps = requireHandedIn('the file transcription', options, FILES_HANDED_IN);
}

export const jobLinks = createJobLinks({ storeFile, currentOwner: () => currentHistoryOwner() });

function createFlow() {
  const { store, history, panels } = deps;
  return createFileFlow({
    doc: document,
    t: translate,
    format: formatMessage,
    invoke,
    store,
    languages: LANGUAGE_CATALOGUE,
    languageName: (code) => languageName(code),
    formatFileSize: (bytes) => formatByteUnits(bytes),
    formatDuration: (seconds) => formatDurationText(seconds),
    formatDateTime: (value) => formatDateTime(value),
    clampPercent,
    localize: (text) => localizeErrorCodes(text),
    messageOf: (error) => errorMessageOf(error),
    toast: (text, kind, ms) => showToast(text, kind, ms),
    settings: () => store.getState().settings,
    isLiveRunning: () => Boolean(store.getState().isRunning),
    liveSource: () => byId('source-language')?.value ?? '',
    liveTarget: () => byId('target-language')?.value ?? '',
    triggerButtons: () => TRIGGERS.map(byId),
    statusLine: () => byId('media-transcription-status'),
    progressBar: () => ({ track: byId('media-transcription-progress'), bar: byId('media-transcription-progress-bar') }),
    pickFile: () => openFileDialog({
      multiple: false, directory: false, title: translate('settings.mediaTranscriptionTitle'), filters: MEDIA_FILE_FILTERS,
    }),
    probeDuration: (path) => probeMediaDuration(path),
    fileSize: (path) => mediaFileSize(path, invoke),
    hasSession: () => AccountApiClient.hasSession(),
    accessToken: () => AccountApiClient.accessToken,
    activeOrgId: () => AccountApiClient.getActiveOrg()?.id ?? null,
    clearActiveOrg: () => AccountApiClient.setActiveOrg(null),
    orgErrorKey: orgErrorMessageKey,
    watchUploadProgress: (path, callback) => AccountApiClient.watchUploadProgress(path, callback),
    watchUploadTokenExpiry: () => AccountApiClient.watchUploadTokenExpiry(),
    media: accountApi.media,
    saveBlobAs,
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    history: {
      ownerGeneration: () => currentOwnerGeneration(),
      currentOwner: () => currentHistoryOwner(),
      saveTranscribedFile: (title, tokens, target) => history.saveTranscribedFile(title, tokens, target),
      replaceSessionTranscript: (id, tokens) => history.attachTranscriptToSession(id, tokens),
      countSessionTokens: (id) => history.countStoredFinalTokens(id),
      loadMediaJobLinks: () => jobLinks.load(),
      linkMediaJob: (jobId, sessionId) => jobLinks.link(jobId, sessionId),
      reloadCloudFiles: () => history.reloadCloudFiles(),
    },
    goTo: (screen) => goToScreen(screen),
    closeSettings: () => byId('settings-modal')?.classList.remove('open'),
    openAiPanel: () => panels.open(),
    clearAiConversation: () => panels.clear(),
    hideAiPanel: () => panels.hide(),
  });
}

// The catalogue entry's name in the interface language, with its English
// label in brackets when the two differ.
function languageOptionLabel(entry) {
  if (!entry.code) return entry.label;
  const name = languageName(entry.code);
  return name && name !== entry.label ? `${name} (${entry.label})` : entry.label;
}

function openJobInLive(id) {
  return flow?.openCloudJob(id);
}

function uploadFromJobsScreen({ path, sourceLanguage, processingMode, targetLanguage }) {
  const accessToken = AccountApiClient.accessToken;
  if (!accessToken) return Promise.reject({ code: 'not_signed_in', message: 'Not signed in' });
  const stopExpiry = AccountApiClient.watchUploadTokenExpiry();
  return invoke('upload_media_transcript_cmd', {
    path, accessToken, sourceLanguage, processingMode, targetLanguage: targetLanguage ?? null,
    organizationId: AccountApiClient.getActiveOrg()?.id ?? null,
  }).finally(() => stopExpiry?.());
}

// The "Translate files" screen of the current shell; made again when the shell was drawn anew.
function bindFileJobsScreen() {
  const root = globalThis.document.getElementById('file-jobs-screen');
  if (!root || jobs?.root === root) return;
  jobs?.stopOrgWatch?.();
  const orgListeners = new Set();
  const screen = createFileJobsScreen(root, {
    t: translate,
    format: formatMessage,
    number: (n) => new Intl.NumberFormat(localeFor(getUiLanguage())).format(n),
    language: () => getUiLanguage(),
    formatDateTime: (value, options) => formatDateTime(value, options),
    languageName: (code) => languageName(code),
    languageOptionLabel,
    flagImagePath: flagUrlFor,
    media: accountApi.media,
    hasSession: () => AccountApiClient.hasSession(),
    pickFile: () => openFileDialog({ multiple: false, directory: false, title: translate('fileJobs.pickTitle'), filters: MEDIA_FILE_FILTERS }),
    fileSize: (path) => mediaFileSize(path, invoke),
    probeDurationMs: (path) => probeMediaDuration(path),
    upload: uploadFromJobsScreen,
    onUploadProgress: (path, callback) => AccountApiClient.watchUploadProgress(path, callback),
    onOrgChange: (listener) => orgListeners.add(listener),
    confirm: ({ title, body, okLabel, danger }) => confirmDialog({
      id: 'file-jobs-delete-title', title, body, cancel: 'settings.cancel', confirm: okLabel, confirmClass: danger ? 'danger-solid' : '',
    }),
    toast: (text, kind) => showToast(text, kind, kind === 'error' ? 7000 : 4000),
    openInTranscript: (id) => openJobInLive(id),
    onStaleOrg: () => AccountApiClient.setActiveOrg(null),
    saveBlobAs,
    createObjectUrl: (blob) => URL.createObjectURL(blob),
    revokeObjectUrl: (url) => URL.revokeObjectURL(url),
    sourceLanguages: LANGUAGE_CATALOGUE,
    targetLanguages: LANGUAGE_CATALOGUE,
    defaultSource: 'auto',
    defaultTarget: () => byId('target-language')?.value || 'en',
  });
  const stopOrgWatch = AccountApiClient.onActiveOrgChange(() => orgListeners.forEach((listener) => listener()));
  jobs = { root, screen, stopOrgWatch };
  // Shown before the screen was bound: it opens now.
  if (visible(root)) screen.open();
}

function visible(element) {
  return Boolean(element && element.isConnected && element.getClientRects().length > 0);
}

function bindLiveDrop() {
  const panel = () => globalThis.document.querySelector('[data-screen-panel="live"] .live-panel');
  listenForFileDrops({
    isActive: () => visible(panel()),
    onHover: (on) => {
      const target = panel();
      if (!target) return;
      target.classList.toggle('is-drop-target', on);
      if (on) target.setAttribute('data-drop-hint', translate('live.dropHint'));
      else target.removeAttribute('data-drop-hint');
    },
    onDrop: (paths) => flow.dropOnLive(paths, pickSupportedPath),
  }).catch((error) => console.warn('[Drop] File drop listener failed:', error));
}

// Binds the flow once per page, when the settings card is in it.
export function bindMediaTranscription() {
  if (!deps || !byId('media-transcription-select-btn')) return;
  if (!flow) flow = createFlow();
  bindFileJobsScreen();
  if (bound) return;
  bound = true;
  // The buttons are looked up on each click: the shell may render them again.
  globalThis.document.addEventListener('click', (event) => {
    const trigger = event.target.closest?.(TRIGGERS.map((id) => `#${id}`).join(', '));
    if (!trigger || trigger.disabled) return;
    void flow.openFileFlow();
  });
  listen('media-transcription-progress', (event) => flow.onLocalProgress(event?.payload ?? event)).catch((error) =>
    console.warn('[MediaTranscription] progress not watched:', error));
  bindLiveDrop();
  bindJobsDrop();
  onScreenShown('fileJobs', () => {
    bindFileJobsScreen();
    jobs?.screen.open();
  });
  onSignOut(() => jobs?.screen.reset());
  registerLanguageRefresh('file-flow', () => {
    flow.redraw();
    jobs?.screen.rerender();
  });
}

function bindJobsDrop() {
  const panel = () => globalThis.document.getElementById('file-jobs-screen');
  listenForFileDrops({
    isActive: () => visible(panel()),
    onHover: (on) => panel()?.classList.toggle('is-drop-target', on),
    onDrop: (paths) => {
      const path = pickSupportedPath(paths);
      if (!path) {
        showToast(translate('live.dropUnsupported'), 'error', 6000);
        return;
      }
      bindFileJobsScreen();
      jobs?.screen.selectPath(path);
    },
  }).catch((error) => console.warn('[Drop] File drop listener failed:', error));
}

export const offers = Object.freeze({
  files: {
    bindMediaTranscription,
    // The Recordings screen's and the voice memo's hand-off: "translate" opens the
    // Translate files screen with that file; otherwise the dialog, for that file
    // (into the given session) or for one the user picks.
    openFileTranscription: (path, historyId, title, purpose) => {
      if (purpose === 'translate' && path) {
        goToScreen('fileJobs');
        jobs?.screen.selectForTranslation(path);
        return undefined;
      }
      return flow?.openFileFlow(path ?? undefined, { sessionId: historyId ?? undefined, title: title ?? undefined });
    },
  },
});
