// Main window entry and its one composition root: theme and global handlers,
// the store, then every module's dependencies handed over through its
// configure call, then start-up. No module imports this one.
//
// What the sign-in screen needs is imported here; the screens and the shell's
// own start-up are loaded by loadShell, which start-up runs once the sign-in
// screen is on screen or when it shows the shell, and are configured there.
import { initTheme, setUiLanguage, DEFAULT_SETTINGS, errorMessageOf, invoke, emit } from '../shared/index.js';
import { UiStateStore } from '../shared/store.js';
import { configureSettingsModel } from '../shared/settings-model.js';
import { configureLanguageSwitch, applyUiLanguage, refreshThemeControls } from '../shared/language-switch.js';
import { configureAccountSettings } from '../shared/account-settings.js';
import { AccountApiClient, accountApi, onHistoryOwnerChange, onSignOut } from './account.js';
import { elementById, isRegistryBuilt } from './registry.js';
import { installGlobalErrorHandlers, startUiScaling, renderAccountMenu, refreshButtonTitles } from './shell.js';
import { configureStartup, startMainWindow, showSignInScreen, STARTUP_NEEDS } from './startup.js';
import { syncSignInLanguagePicker } from './signin.js';
import { bindWindowDragRegions } from './shell-services.js';
import { BUILT_IN_PRESETS } from '../shared/context-presets.js';
import { LANGUAGE_CATALOGUE } from '../shared/language-catalogue.js';

setUiLanguage(DEFAULT_SETTINGS.uiLanguage);
initTheme((resolved) => refreshThemeControls(resolved));
installGlobalErrorHandlers();
document.addEventListener('submit', (event) => event.preventDefault(), true);

const app = document.getElementById('app');
if (!app) throw new Error('#app root not found');
startUiScaling();
bindWindowDragRegions();

export const store = new UiStateStore();

// What the screens need of each other that this root hands over (the rest
// they take from the screens table themselves).
const MAIN_NEEDS = Object.freeze([
  'account.configureUsageEvents',
  'assist.clearTranscriptQuestions', 'assist.hideTranscriptQuestions', 'assist.loadReadyRecaps', 'assist.openLiveAssistant',
  'assist.openTranscriptQuestions', 'assist.renderAiNotesBlock', 'assist.renderMeetingRecapBlock',
  'assist.showRecapAfterSession',
  'files.openFileTranscription',
  'library.reloadMediaJobs',
  'live.applyLiveInputSource', 'live.forgetOwnerBoundState', 'live.isWordMenuOpen', 'live.renderSpeakerLabels',
  'live.stopLiveSession',
  'overlay.refreshOverlayButtons',
  'screenRecording.renderScreenRecordingPlayer',
  'settings.refreshLocalModelPanels', 'settings.refreshOverlayPreview', 'settings.renderCustomVocabularyList',
  'settings.setPrivacyBadge', 'settings.showSettingsSaved',
  'voiceClone.clonedVoiceState',
]);

// The screens' offers once loaded; until then the language switch has no
// overlay buttons to refresh, as no screen is on screen.
let screens = null;

// The language selects of the live screen's bar and of the text and image
// translation, wherever they are on the page.
const languageControls = () => ({
  source: elementById('source-language'),
  target: elementById('target-language'),
  swap: elementById('language-bar-swap'),
  notice: elementById('language-bar-notice'),
  imageSource: elementById('image-translate-source'),
  imageTarget: elementById('image-translate-target'),
});
// The signed-in shell is on screen once its live screen is.
const shellOnScreen = () => Boolean(elementById('start-btn'));

configureSettingsModel({
  store,
  languageControls,
  invoke,
  emit,
  languageCatalogue: LANGUAGE_CATALOGUE,
  builtInPresets: BUILT_IN_PRESETS,
  applyUiLanguage: () => applyUiLanguage(document),
});
configureLanguageSwitch({
  store,
  hasSession: () => AccountApiClient.hasSession(),
  sendPreferredLocale: (locale) => accountApi.account.setPreferredLocale(locale),
  isRegistryBuilt,
  refreshWindowButtons: () => {
    refreshButtonTitles();
    screens?.refreshOverlayButtons();
  },
  renderAccountMenu,
  shellOnScreen,
  showSignInLanguage: syncSignInLanguagePicker,
});
configureAccountSettings({
  store,
  hasSession: () => AccountApiClient.hasSession(),
  syncedSettings: accountApi.account,
  hasLiveScreen: shellOnScreen,
});

// The screens' modules, by name. Every language's strings first: a screen
// may show or match any of them. Then the screens, then the rest (mostly
// loaded with them by then): one after another, as JavaScriptCore evaluates
// module graphs loaded side by side out of order when they reach the
// strings' module, which waits for its tables (a top-level await).
async function loadScreenModules() {
  await import('../shared/string-tables.js');
  const table = await import('./screens.js');
  const modules = {
    shellStartup: import('./shell-startup.js'),
    live: import('./live/index.js'),
    history: import('./history/index.js'),
    library: import('./library/index.js'),
    files: import('./files/index.js'),
    settings: import('./settings/index.js'),
    local: import('./settings/local.js'),
    localPrep: import('./live/local-prep.js'),
    context: import('./settings/context.js'),
    updateBanner: import('./update-banner.js'),
    overlayBridge: import('./overlay-bridge.js'),
    calls: import('./calls/index.js'),
    translateScreen: import('./translate/index.js'),
    assist: import('./assist/index.js'),
    speech: import('./speech/index.js'),
    conflict: import('./account/session-conflict.js'),
    usage: import('./account/usage-events.js'),
    entries: import('./account/entries.js'),
    screenRecording: import('./screen-recording/index.js'),
  };
  const loaded = await Promise.all(Object.values(modules));
  return { table, ...Object.fromEntries(Object.keys(modules).map((name, i) => [name, loaded[i]])) };
}

// The settings model's and the account settings' calls into the screens.
function configureSettingsViews(m) {
  configureSettingsModel({
    showSettingsSaved: () => screens.showSettingsSaved(),
  });
  configureAccountSettings({
    renderCustomContextList: (s) => {
      m.context.renderPresetList(s);
      screens.renderCustomVocabularyList(s);
    },
    applyEngineModeToForm: m.local.applyEngineModeToForm,
    applySettingsToForm: m.settings.applySettingsToForm,
  });
  configureLanguageSwitch({ showThemeMode: m.settings.showThemeMode });
}

// The history's services, and the library over them; answers the history's parts.
function configureHistoryAndLibrary({ history, library, live, screenRecording }) {
  const historyParts = history.configureHistory({
    store, invoke, live: () => live.liveController(), highlights: () => live.currentWordHighlights(),
    hooks: {
      ...library.libraryHooks,
      ...screenRecording.historyScreenRecordingHooks,
      openFileTranscription: (path, historyId, title) => screens.openFileTranscription(path, historyId, title),
    },
  });
  library.configureLibrary({
    store,
    invoke,
    history: historyParts,
    live: { stop: () => screens.stopLiveSession() },
    wordHost: { configure: live.configureWordHost, createHighlightUploader: live.createHighlightUploader },
    hooks: {
      renderScreenRecordingPlayer: (node, historyId) => screens.renderScreenRecordingPlayer(node, historyId),
      renderMeetingRecapBlock: (node, historyId) => screens.renderMeetingRecapBlock(node, historyId),
      renderAiNotesBlock: (node, historyId) => screens.renderAiNotesBlock(node, historyId),
      loadReadyRecaps: (sessionIds) => screens.loadReadyRecaps(sessionIds),
      openLiveAssistant: () => screens.openLiveAssistant(),
      openFileTranscription: (path, historyId, title, purpose) => screens.openFileTranscription(path, historyId, title, purpose),
    },
  });
  return historyParts;
}

// The live screen, with the history, the account's dialogs and reports, the
// screen recorder and live reading it works with.
function configureLive({ live, screenRecording, conflict, usage, entries, speech }, historyParts) {
  live.configureLiveScreen({
    store,
    invoke,
    wordMenuOpen: (host) => screens.isWordMenuOpen(host),
    history: {
      commitFinishedSession: (options) => historyParts.saving.commitFinishedSession(options),
      adoptAutosavedEntry: (id) => historyParts.saving.adoptAutosavedEntry(id),
      sessionAudioSaved: (event) => historyParts.recordings.audioSaved(event),
      filedWithoutPage: (notice) => historyParts.filedWithoutPage(notice),
      notSavedText: (reason) => historyParts.notSavedText(reason),
    },
    openRecap: (entry) => void screens.showRecapAfterSession(entry),
    screenRecording: screenRecording.liveScreenRecordingHooks,
    account: {
      openConflict: (sessions) => conflict.showSessionConflictDialog(sessions),
      dismissConflicts: () => conflict.dismissConflictDialogs(),
      trackUsage: (kind, data) => usage.trackLiveUsage(kind, data),
      recordSessionOrg: (historyId, orgId) => entries.Organizations.recordSessionOrg(historyId, orgId),
    },
    speech: { pause: () => speech.pauseLiveSpeech(), resume: () => speech.continueLiveSpeech() },
  });
  screenRecording.configureScreenRecording({
    store,
    invoke,
    startSession: () => live.liveController()?.start(),
    applyInputSource: (value) => screens.applyLiveInputSource(value),
    saveEmptyHistory: (startMs, endMs) => historyParts.saving.saveScreenVideoEntry(startMs, endMs),
  });
}

// The file transcription, with the history it files into, the library's
// cloud files and the live screen's questions panel.
function configureFiles({ files }, historyParts) {
  files.configureFileTranscription({
    store,
    invoke,
    history: {
      saveTranscribedFile: (title, tokens, target) => historyParts.saving.saveTranscribedFile(title, tokens, target),
      attachTranscriptToSession: (id, tokens) => historyParts.saving.attachTranscriptToSession(id, tokens),
      countStoredFinalTokens: (id) => historyParts.saving.countStoredFinalTokens(id),
      reloadCloudFiles: () => screens.reloadMediaJobs(),
    },
    panels: {
      open: () => screens.openTranscriptQuestions(),
      clear: () => screens.clearTranscriptQuestions(),
      hide: () => screens.hideTranscriptQuestions(),
    },
  });
}

async function loadShell() {
  const m = await loadScreenModules();
  const { table } = m;
  screens = table.neededFrom(table.screens, 'the main window', MAIN_NEEDS);
  m.settings.configureSettingsEnv({
    store, invoke, screens: table.screens, localPrep: m.localPrep, showSignInScreen: (options) => showSignInScreen(options),
  });
  configureSettingsViews(m);
  const historyParts = configureHistoryAndLibrary(m);
  configureLive(m, historyParts);
  configureFiles(m, historyParts);
  m.assist.configureAssist({ store, invoke });
  m.overlayBridge.configureOverlayBridge({ store });
  m.calls.configureCalls({ store, invoke, screens: table.screens });
  m.speech.configureLiveSpeech({ store, invoke });
  m.translateScreen.configureTranslate({ invoke });
  m.usage.configureUsageReporter({ invoke });
  // One account's transcript never reaches the next.
  onSignOut(() => screens.forgetOwnerBoundState());
  onHistoryOwnerChange(() => {
    screens.forgetOwnerBoundState();
    m.history.forgetHistoryOwnerState();
    m.library.forgetLibraryOwnerState();
    m.assist.forgetAssistOwnerState();
  });
  m.updateBanner.configureUpdateBanner({ clonedVoiceState: () => screens.clonedVoiceState() });
  m.shellStartup.configureShellStartup({ store, screens: table.screens });
  m.shellStartup.registerShellLanguageRefresh();
  screens.configureUsageEvents({ sendEvent: accountApi.auth.appEvent, disabled: false });
  return {
    screens: table.neededFrom(table.screens, 'start-up', STARTUP_NEEDS),
    showAppShell: m.shellStartup.showAppShell,
    loadAccountProfile: m.shellStartup.loadAccountProfile,
    stopPresence: m.shellStartup.stopPresence,
  };
}

configureStartup({ store, loadShell });

startMainWindow().catch((error) => {
  console.error('[App] Start-up failed:', error);
  window.dispatchEvent(new ErrorEvent('error', { message: errorMessageOf(error), error }));
});
