// Main window entry and its one composition root: theme and global handlers,
// the store, then every module's dependencies handed over through its
// configure call, then start-up. No module imports this one.
import { initTheme, setUiLanguage, DEFAULT_SETTINGS, errorMessageOf, invoke, emit } from '../shared/index.js';
import { UiStateStore } from '../shared/store.js';
import { configureSettingsModel, applySettingsToForm } from '../shared/settings-model.js';
import { configureLanguageSwitch, applyUiLanguage, refreshThemeControls } from '../shared/language-switch.js';
import { configureAccountSettings } from '../shared/account-settings.js';
import { AccountApiClient, authFetch, onHistoryOwnerChange, onSignOut } from './account.js';
import { elementById, isRegistryBuilt } from './registry.js';
import { installGlobalErrorHandlers, startUiScaling, renderAccountMenu } from './shell.js';
import { configureStartup, startMainWindow, showSignInScreen, registerShellLanguageRefresh } from './startup.js';
import { screens } from './screens.js';
import { bindWindowDragRegions } from './shell-services.js';
import { configureLiveScreen, LANGUAGE_CATALOGUE, liveController, currentWordHighlights } from './live/index.js';
import { configureHistory, forgetHistoryOwnerState } from './history/index.js';
import { configureSettingsEnv } from './settings/index.js';
import { applyEngineModeToForm } from './settings/local.js';
import { renderPresetList } from './settings/context.js';
import { configureUpdateBanner } from './update-banner.js';
import { configureOverlayBridge } from './overlay-bridge.js';
import {
  configureScreenRecording, liveScreenRecordingHooks, historyScreenRecordingHooks,
} from './screen-recording/index.js';
import { BUILT_IN_PRESETS } from '../shared/context-presets.js';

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
});
configureLanguageSwitch({
  store,
  el: (id) => elementById(id),
  invoke,
  hasSession: () => AccountApiClient.hasSession(),
  authFetch,
  isRegistryBuilt,
  refreshWindowButtons: () => screens.refreshOverlayButtons(),
  renderAccountMenu,
});
configureAccountSettings({
  store,
  account: AccountApiClient,
  applySettingsToForm,
  renderCustomContextList: (settings) => {
    renderPresetList(settings);
    screens.renderCustomVocabularyList(settings);
  },
  applyEngineModeToForm,
});
const history = configureHistory({
  store, live: () => liveController(), highlights: () => currentWordHighlights(), hooks: { ...historyScreenRecordingHooks },
});
configureLiveScreen({
  store,
  wordMenuOpen: (host) => screens.isWordMenuOpen(host),
  history: {
    commitFinishedSession: (options) => history.saving.commitFinishedSession(options),
    sessionAudioSaved: (event) => history.recordings.audioSaved(event),
  },
  screenRecording: liveScreenRecordingHooks,
});
configureScreenRecording({
  store,
  startSession: () => liveController()?.start(),
  applyInputSource: (value) => screens.applyLiveInputSource(value),
  saveEmptyHistory: (startMs, endMs) => history.saving.saveScreenVideoEntry(startMs, endMs),
});
configureOverlayBridge({ store });
// One account's transcript never reaches the next.
onSignOut(() => screens.forgetOwnerBoundState());
onHistoryOwnerChange(() => {
  screens.forgetOwnerBoundState();
  forgetHistoryOwnerState();
});
configureSettingsEnv({ store, screens, showSignInScreen: () => showSignInScreen() });
configureUpdateBanner({ clonedVoiceState: () => screens.clonedVoiceState() });
configureStartup({ store, screens });
registerShellLanguageRefresh();

startMainWindow().catch((error) => {
  console.error('[App] Start-up failed:', error);
  window.dispatchEvent(new ErrorEvent('error', { message: errorMessageOf(error), error }));
});
