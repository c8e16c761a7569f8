// Main window entry and its one composition root: theme and global handlers,
// the store, then every module's dependencies handed over through its
// configure call, then start-up. No module imports this one.
import { initTheme, setUiLanguage, DEFAULT_SETTINGS, errorMessageOf, invoke, emit } from '../shared/index.js';
import { UiStateStore } from '../shared/store.js';
import { configureSettingsModel, applySettingsToForm } from '../shared/settings-model.js';
import { configureLanguageSwitch, applyUiLanguage, refreshThemeControls } from '../shared/language-switch.js';
import { configureAccountSettings } from '../shared/account-settings.js';
import { AccountApiClient, accountApi, onHistoryOwnerChange, onSignOut } from './account.js';
import { elementById, isRegistryBuilt } from './registry.js';
import { installGlobalErrorHandlers, startUiScaling, renderAccountMenu } from './shell.js';
import { configureStartup, startMainWindow, showSignInScreen, registerShellLanguageRefresh } from './startup.js';
import { screens } from './screens.js';
import { bindWindowDragRegions } from './shell-services.js';
import {
  configureLiveScreen, liveController, currentWordHighlights, configureWordHost, createHighlightUploader,
} from './live/index.js';
import { configureHistory, forgetHistoryOwnerState } from './history/index.js';
import { configureLibrary, libraryHooks, forgetLibraryOwnerState } from './library/index.js';
import { configureFileTranscription } from './files/index.js';
import { configureSettingsEnv } from './settings/index.js';
import { applyEngineModeToForm } from './settings/local.js';
import * as localPrep from './live/local-prep.js';
import { renderPresetList } from './settings/context.js';
import { configureUpdateBanner } from './update-banner.js';
import { configureOverlayBridge } from './overlay-bridge.js';
import { configureCalls } from './calls/index.js';
import { configureTranslate } from './translate/index.js';
import { configureAssist, forgetAssistOwnerState } from './assist/index.js';
import { configureLiveSpeech, pauseLiveSpeech, continueLiveSpeech } from './speech/index.js';
import { showSessionConflictDialog, dismissConflictDialogs } from './account/session-conflict.js';
import { trackLiveUsage, configureUsageReporter } from './account/usage-events.js';
import { Organizations } from './account/entries.js';
import {
  configureScreenRecording, liveScreenRecordingHooks, historyScreenRecordingHooks,
} from './screen-recording/index.js';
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

configureSettingsModel({
  store,
  el: (id) => elementById(id),
  invoke,
  emit,
  languageCatalogue: LANGUAGE_CATALOGUE,
  builtInPresets: BUILT_IN_PRESETS,
  applyUiLanguage: () => applyUiLanguage(document),
  showSettingsSaved: () => screens.showSettingsSaved(),
  renderSpeakerLabels: (state, force) => screens.renderSpeakerLabels(state, force),
  refreshOverlayPreview: () => screens.refreshOverlayPreview(),
  setPrivacyBadge: (on) => screens.setPrivacyBadge(on),
  refreshLocalModelPanels: () => screens.refreshLocalModelPanels(),
});
configureLanguageSwitch({
  store,
  el: (id) => elementById(id),
  hasSession: () => AccountApiClient.hasSession(),
  sendPreferredLocale: (locale) => accountApi.account.setPreferredLocale(locale),
  isRegistryBuilt,
  refreshWindowButtons: () => screens.refreshOverlayButtons(),
  renderAccountMenu,
});
configureAccountSettings({
  store,
  hasSession: () => AccountApiClient.hasSession(),
  syncedSettings: accountApi.account,
  applySettingsToForm,
  renderCustomContextList: (settings) => {
    renderPresetList(settings);
    screens.renderCustomVocabularyList(settings);
  },
  applyEngineModeToForm,
});
const history = configureHistory({
  store, invoke, live: () => liveController(), highlights: () => currentWordHighlights(),
  hooks: {
    ...libraryHooks,
    ...historyScreenRecordingHooks,
    openFileTranscription: (path, historyId, title) => screens.openFileTranscription(path, historyId, title),
  },
});
configureLibrary({
  store,
  invoke,
  history,
  live: { stop: () => screens.stopLiveSession() },
  wordHost: { configure: configureWordHost, createHighlightUploader },
  hooks: {
    renderScreenRecordingPlayer: (node, historyId) => screens.renderScreenRecordingPlayer(node, historyId),
    renderMeetingRecapBlock: (node, historyId) => screens.renderMeetingRecapBlock(node, historyId),
    renderAiNotesBlock: (node, historyId) => screens.renderAiNotesBlock(node, historyId),
    loadReadyRecaps: (sessionIds) => screens.loadReadyRecaps(sessionIds),
    openLiveAssistant: () => screens.openLiveAssistant(),
    openFileTranscription: (path, historyId, title, purpose) => screens.openFileTranscription(path, historyId, title, purpose),
  },
});
configureLiveScreen({
  store,
  invoke,
  wordMenuOpen: (host) => screens.isWordMenuOpen(host),
  history: {
    commitFinishedSession: (options) => history.saving.commitFinishedSession(options),
    adoptAutosavedEntry: (id) => history.saving.adoptAutosavedEntry(id),
    sessionAudioSaved: (event) => history.recordings.audioSaved(event),
  },
  openRecap: (entry) => void screens.showRecapAfterSession(entry),
  screenRecording: liveScreenRecordingHooks,
  account: {
    openConflict: (sessions) => showSessionConflictDialog(sessions),
    dismissConflicts: () => dismissConflictDialogs(),
    trackUsage: (kind, data) => trackLiveUsage(kind, data),
    recordSessionOrg: (historyId, orgId) => Organizations.recordSessionOrg(historyId, orgId),
  },
  speech: { pause: () => pauseLiveSpeech(), resume: () => continueLiveSpeech() },
});
configureScreenRecording({
  store,
  invoke,
  startSession: () => liveController()?.start(),
  applyInputSource: (value) => screens.applyLiveInputSource(value),
  saveEmptyHistory: (startMs, endMs) => history.saving.saveScreenVideoEntry(startMs, endMs),
});
configureFileTranscription({
  store,
  invoke,
  history: {
    saveTranscribedFile: (title, tokens, target) => history.saving.saveTranscribedFile(title, tokens, target),
    attachTranscriptToSession: (id, tokens) => history.saving.attachTranscriptToSession(id, tokens),
    countStoredFinalTokens: (id) => history.saving.countStoredFinalTokens(id),
    reloadCloudFiles: () => screens.reloadCloudFiles?.(),
  },
  panels: {
    open: () => screens.openTranscriptQuestions?.(),
    clear: () => screens.clearTranscriptQuestions?.(),
    hide: () => screens.hideTranscriptQuestions?.(),
  },
});
configureAssist({ store, invoke });
configureOverlayBridge({ store });
configureCalls({ store, invoke, screens });
configureLiveSpeech({ store, invoke });
configureTranslate({ invoke });
configureUsageReporter({ invoke });
// One account's transcript never reaches the next.
onSignOut(() => screens.forgetOwnerBoundState());
onHistoryOwnerChange(() => {
  screens.forgetOwnerBoundState();
  forgetHistoryOwnerState();
  forgetLibraryOwnerState();
  forgetAssistOwnerState();
});
configureSettingsEnv({ store, invoke, screens, localPrep, showSignInScreen: (options) => showSignInScreen(options) });
configureUpdateBanner({ clonedVoiceState: () => screens.clonedVoiceState() });
configureStartup({ store, screens });
registerShellLanguageRefresh();

startMainWindow().catch((error) => {
  console.error('[App] Start-up failed:', error);
  window.dispatchEvent(new ErrorEvent('error', { message: errorMessageOf(error), error }));
});
