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
import { configureStartup, startMainWindow, showSignInScreen } from './startup.js';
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

// The screens table once loaded; until then the screens' parts of the
// settings and the language switch do nothing, as no screen is on screen.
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

async function loadShell() {
  // Every language's strings first: a screen may show or match any of them.
  // Then the screens, then the rest (mostly loaded with them by then): one
  // after another, as JavaScriptCore evaluates module graphs loaded side by
  // side out of order when they reach the strings' module, which waits for
  // its tables (a top-level await).
  await import('../shared/string-tables.js');
  const screensModule = await import('./screens.js');
  const [
    shellStartup, live, history, library, files, settings, local, localPrep, context,
    updateBanner, overlayBridge, calls, translateScreen, assist, speech, conflict, usage, entries, screenRecording,
  ] = await Promise.all([
    import('./shell-startup.js'),
    import('./live/index.js'),
    import('./history/index.js'),
    import('./library/index.js'),
    import('./files/index.js'),
    import('./settings/index.js'),
    import('./settings/local.js'),
    import('./live/local-prep.js'),
    import('./settings/context.js'),
    import('./update-banner.js'),
    import('./overlay-bridge.js'),
    import('./calls/index.js'),
    import('./translate/index.js'),
    import('./assist/index.js'),
    import('./speech/index.js'),
    import('./account/session-conflict.js'),
    import('./account/usage-events.js'),
    import('./account/entries.js'),
    import('./screen-recording/index.js'),
  ]);
  screens = screensModule.screens;
  configureSettingsModel({
    showSettingsSaved: () => screens.showSettingsSaved(),
  });
  configureAccountSettings({
    renderCustomContextList: (s) => {
      context.renderPresetList(s);
      screens.renderCustomVocabularyList(s);
    },
    applyEngineModeToForm: local.applyEngineModeToForm,
    applySettingsToForm: settings.applySettingsToForm,
  });
  configureLanguageSwitch({ showThemeMode: settings.showThemeMode });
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
  files.configureFileTranscription({
    store,
    invoke,
    history: {
      saveTranscribedFile: (title, tokens, target) => historyParts.saving.saveTranscribedFile(title, tokens, target),
      attachTranscriptToSession: (id, tokens) => historyParts.saving.attachTranscriptToSession(id, tokens),
      countStoredFinalTokens: (id) => historyParts.saving.countStoredFinalTokens(id),
      reloadCloudFiles: () => screens.reloadCloudFiles?.(),
    },
    panels: {
      open: () => screens.openTranscriptQuestions?.(),
      clear: () => screens.clearTranscriptQuestions?.(),
      hide: () => screens.hideTranscriptQuestions?.(),
    },
  });
  assist.configureAssist({ store, invoke });
  overlayBridge.configureOverlayBridge({ store });
  calls.configureCalls({ store, invoke, screens });
  speech.configureLiveSpeech({ store, invoke });
  translateScreen.configureTranslate({ invoke });
  usage.configureUsageReporter({ invoke });
  // One account's transcript never reaches the next.
  onSignOut(() => screens.forgetOwnerBoundState());
  onHistoryOwnerChange(() => {
    screens.forgetOwnerBoundState();
    history.forgetHistoryOwnerState();
    library.forgetLibraryOwnerState();
    assist.forgetAssistOwnerState();
  });
  settings.configureSettingsEnv({ store, invoke, screens, localPrep, showSignInScreen: (options) => showSignInScreen(options) });
  updateBanner.configureUpdateBanner({ clonedVoiceState: () => screens.clonedVoiceState() });
  shellStartup.configureShellStartup({ store, screens });
  shellStartup.registerShellLanguageRefresh();
  screens.configureUsageEvents({ sendEvent: accountApi.auth.appEvent, disabled: false });
  return {
    screens,
    showAppShell: shellStartup.showAppShell,
    loadAccountProfile: shellStartup.loadAccountProfile,
    stopPresence: shellStartup.stopPresence,
  };
}

configureStartup({ store, loadShell });

startMainWindow().catch((error) => {
  console.error('[App] Start-up failed:', error);
  window.dispatchEvent(new ErrorEvent('error', { message: errorMessageOf(error), error }));
});
