// The signed-in shell's start-up: drawing the shell, every screen's binder in
// its fixed order, the main window's settings and events, the account
// profile, and the store subscription that keeps the window in step. It loads
// with the screens, after the sign-in screen is on screen (start-up.js).
import {
  invoke, translate, formatMessage, capitalizeFirst, errorMessageOf,
  normalizeStreamMode, showToast, getUiLanguage, setUiLanguage, setLocalizedText, adoptStatusTexts,
} from '../shared/index.js';
import {
  prepareLoadedSettings, saveSettingsNow, scheduleSettingsSave, refreshLanguageSelects, refreshLanguageBar,
  setOverlayShown, isOverlayShown, queueSettingsSave,
} from '../shared/settings-model.js';
import {
  applyUiLanguage, changeUiLanguage, refreshThemeControls, syncPreferredLocale,
  lastAppliedLanguage, registerLanguageRefresh, forgetSentPreferredLocale,
} from '../shared/language-switch.js';
import { AccountApiClient, accountApi, onSignOut } from './account.js';
import { buildElementRegistry, elementById, uiElements } from './registry.js';
import {
  bindShellNavigation, enforceMinWindowSize, watchMinWindowSize, mainWindowHandle, updateAccountSummary,
  renderAccountMenu,
} from './shell.js';
import { renderAppShell } from './shell-markup.js';
import { markStartupDone, showPreviewNotice } from './startup.js';
import { createProfileLoader } from './account/profile.js';
import { distributionChannel } from './distribution.js';
import { describeConnectionBanner } from './live/banner.js';
import { renderLogLines } from '../shared/transcript-render.js';
import { bindOverlayEvents } from './overlay-bridge.js';
import { applySettingsToForm } from './settings/form.js';
import { initPrivacyToggle } from './settings/local-ai.js';
import { renderContextPresetRow, refreshContextPresetSelects } from './settings/context.js';
import { neededFrom } from './offers.js';

const AUDIO_CAPTURE_DEFAULT_KEY = 'parlevo-audio-capture-local-default-v1';
const GEOMETRY_INTERVAL_MS = 4000;
const STATUS_BUBBLE_DELAY_MS = 1000;
const ERROR_BUBBLE_MS = 5000;

// What the shell's start-up calls on the screens: the binders in their
// order, the window's events and the store's subscription.
export const SHELL_STARTUP_NEEDS = Object.freeze([
  'account.bindWorkspaceControls', 'account.loadWorkspaces', 'account.selectWorkspace', 'account.showAdminConsole',
  'assist.bindLiveSidePanels', 'assist.watchReplyAssist',
  'calls.bindTranslationCall', 'calls.createPresenceClient',
  'files.bindMediaTranscription',
  'history.loadDesktopRecordings', 'history.startCloudHistorySync', 'history.switchHistoryOwner',
  'library.reloadRecordingsLibrary',
  'live.applySystemAudioFallback', 'live.bindLiveScreenControls', 'live.bindSessionEvents', 'live.bindWordMenu',
  'live.loadInputSourceStatuses', 'live.refreshAudioDevices', 'live.refreshStartControls', 'live.renderTranscript',
  'live.showStatusBubble',
  'meetings.bindMeetingsScreen',
  'notices.bindLivestreamCard', 'notices.initializeUpdater', 'notices.startMaintenanceNoticePoll',
  'overlay.pushTranscriptToOverlay', 'overlay.refreshOverlayButtons',
  'screenRecording.bindScreenRecording',
  'settings.bindCustomVocabulary', 'settings.bindHelpLinks', 'settings.bindLocalAiEvents', 'settings.bindMainWindowActions',
  'settings.bindSettingsAreaController', 'settings.renderCustomContextList', 'settings.syncLocalAiMode',
  'speech.bindSpeechStudio', 'speech.refreshLiveSpeech',
  'translate.bindTranslateScreen',
  'voiceClone.bindVoiceClone', 'voiceClone.refreshClonedVoiceState',
]);

// The window's store and the screens table come in through configureShellStartup.
let store = null;
let screens = null;
let presenceClient = null;
let geometryTimer = null;
let loadedSettingsNotice = false;
let soundServerDown = false;

export function configureShellStartup(options) {
  store = options.store;
  screens = neededFrom(options.screens, 'shell start-up', SHELL_STARTUP_NEEDS);
}

// Ends the presence of this window for the account (a sign-out leaves the shell).
export function stopPresence() {
  presenceClient?.stop?.();
  presenceClient = null;
}

function setLanguageFromMenu(code) {
  const select = elementById('ui-language');
  if (select) {
    select.value = code;
    select.dispatchEvent(new Event('change', { bubbles: true }));
    return;
  }
  // Without the settings screen's select the menu does what its change
  // handler would: apply at once and save with the debounced save.
  void changeUiLanguage(code);
  scheduleSettingsSave();
}

export function showAppShell() {
  if (AccountApiClient.hasSession() && !AccountApiClient.profile) void screens.switchHistoryOwner(null);
  const app = document.getElementById('app');
  setUiLanguage(store.getState().settings.uiLanguage || 'en');
  app.innerHTML = renderAppShell();
  adoptStatusTexts(app);
  buildElementRegistry();
  bindShellNavigation({
    reloadRecordings: () => screens.reloadRecordingsLibrary(),
    accountMenu: {
      t: translate,
      format: formatMessage,
      getLanguage: () => store.getState().settings.uiLanguage,
      setLanguage: setLanguageFromMenu,
      setScope: (org) => screens.selectWorkspace(AccountApiClient.profile?.id ?? null, org),
      onThemeChange: () => refreshThemeControls(),
    },
  });
  screens.bindSettingsAreaController();
  screens.bindLiveScreenControls();
  screens.bindLiveSidePanels();
  // The word marks work as soon as captions show, not only after the profile
  // and the local engine's mode have answered.
  try {
    screens.bindWordMenu();
  } catch (error) {
    warnStep('Smart Clipboard init error:', error);
  }
  screens.bindMeetingsScreen();
  screens.bindWorkspaceControls();
  screens.bindHelpLinks();
  // The record button works at once, not only after the profile and the
  // main window's set-up have answered.
  void screens.bindScreenRecording({ recordings: accountApi.recordings, showToast });
  applyUiLanguage(app);
  refreshThemeControls();
  void initializeAppShell();
  showPreviewNotice();
  screens.startMaintenanceNoticePoll();
}

function warnStep(message, error) {
  console.warn(message, error);
}

export async function initializeAppShell() {
  refreshLanguageSelects();
  await initializeMainWindow();
  // The settings form saves what the user changes as soon as it holds the
  // loaded settings, not only after the account's profile and engine mode
  // have answered (a change made before then was never saved).
  console.info('[App] Binding UI events...');
  screens.bindMainWindowActions();
  await loadAccountProfile();
  try {
    await screens.syncLocalAiMode();
  } catch (error) {
    warnStep('Resilient init: Local AI mode sync failed, but proceeding.', error);
  }
  screens.bindVoiceClone({ voice: accountApi.voice, hasSession: () => AccountApiClient.hasSession(), showToast });
  screens.bindLivestreamCard();
  screens.bindSpeechStudio();
  screens.bindTranslateScreen();
  screens.bindMediaTranscription();
  screens.startCloudHistorySync();
  void screens.loadDesktopRecordings();
  try {
    initPrivacyToggle();
  } catch (error) {
    warnStep('Privacy Mode init error:', error);
  }
  try {
    screens.bindCustomVocabulary();
  } catch (error) {
    warnStep('Custom Vocabulary init error:', error);
  }
  stopPresence();
  presenceClient = screens.createPresenceClient({
    bringToFront: async () => {
      const handle = mainWindowHandle();
      await handle?.unminimize();
      await handle?.show();
      await handle?.setFocus();
    },
  });
  try {
    screens.bindTranslationCall();
  } catch (error) {
    warnStep('Translation Call init error:', error);
  }
  presenceClient?.start?.();
  try {
    if ((await distributionChannel()) === 'direct') await screens.initializeUpdater();
  } catch (error) {
    warnStep('[Updater] not started:', error);
  }
}

function readFlag(key) {
  try {
    return globalThis.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeFlag(key, value) {
  try {
    globalThis.localStorage.setItem(key, value);
  } catch {
    // Disabled storage: the step runs again next time.
  }
}

// The first start on this computer keeps session audio on the computer.
// The loaded settings go into the store first; the save is queued behind any
// save still running and built from the store when its turn comes.
export async function saveFirstStartDefaults(settings) {
  if (readFlag(AUDIO_CAPTURE_DEFAULT_KEY) === '1') return settings;
  const defaults = { enableAudioCapture: true, audioCaptureStorageMode: 'local' };
  store.setSettings(settings);
  let saved = null;
  try {
    saved = await queueSettingsSave(() => ({ ...store.getState().settings, ...defaults }));
  } catch (error) {
    console.warn('[App] Audio-capture default not saved at startup:', error);
  }
  writeFlag(AUDIO_CAPTURE_DEFAULT_KEY, '1');
  return saved ? prepareLoadedSettings(saved) : { ...prepareLoadedSettings(store.getState().settings), ...defaults };
}

// What the mascot's bubble says once start-up is over ({ key, ms }; ms
// undefined: the bubble's own time), or null: a notice about the loaded
// settings first; else nothing over a notice the bubble already shows (a
// link's, a failure's, which came in the meantime); else, when no sound
// server answers, that it is not running (nothing is ready then); else the
// greeting.
export function startupGreeting({ settingsNotice, bubbleShown, hasApiKey, hasSession, soundServerDown = false }) {
  if (settingsNotice) return { key: 'settings.ownKeyModeRemoved', ms: 10000 };
  if (bubbleShown) return null;
  if (soundServerDown) return { key: 'settings.soundServerNotRunning', ms: 10000 };
  return { key: !hasApiKey && !hasSession ? 'status.welcomeSetup' : 'status.systemsReady', ms: undefined };
}

let storeSubscribed = false;

// The saved settings, their stream mode fitted to their target language, in
// the store and the form; `modeChanged` when that fitting changed them.
async function loadSettingsAtStart() {
  const response = await invoke('load_settings', {});
  console.info('[App] Settings loaded:', response.hasApiKey ? 'API Key Present' : 'Missing API Key');
  let settings = await saveFirstStartDefaults(prepareLoadedSettings(response.settings));
  const mode = normalizeStreamMode(settings.selectedMode, settings.targetLanguage);
  const modeChanged = mode !== settings.selectedMode;
  settings = { ...settings, selectedMode: mode };
  store.setSettings(settings);
  store.setApiState(response.hasApiKey, response.apiKeySource, response.configPath);
  applySettingsToForm(settings);
  loadedSettingsNotice = Boolean(response.settings?.ownKeyModeRemovedNotice);
  if (loadedSettingsNotice) {
    store.addLog({ tsMs: Date.now(), level: 'info', category: 'settings', message: translate('settings.ownKeyModeRemoved') });
  }
  return { settings, modeChanged };
}

function showStartupGreeting() {
  const greeting = startupGreeting({
    settingsNotice: loadedSettingsNotice,
    bubbleShown: uiElements.mascotBubble?.hidden === false,
    hasApiKey: store.getState().hasApiKey,
    hasSession: AccountApiClient.hasSession(),
    soundServerDown,
  });
  if (greeting) screens.showStatusBubble(translate(greeting.key), greeting.ms);
}

export async function initializeMainWindow() {
  try {
    console.info('[App] Running initialize sequence...');
    const { settings, modeChanged } = await loadSettingsAtStart();
    await screens.refreshAudioDevices(settings);
    void refreshLaunchAtLogin();
    setOverlayShown(false);
    if (modeChanged) {
      try {
        await saveSettingsNow();
      } catch (error) {
        console.warn('[App] Mode adjustment not saved at startup:', error);
      }
    }
    try {
      await invoke('update_overlay_settings', { overlay: settings.overlay });
    } catch (error) {
      console.warn('[App] Overlay settings not applied at startup:', error);
    }
    await invoke('set_overlay_visibility', { visible: false }).catch(() => {});
    soundServerDown = (await screens.loadInputSourceStatuses())?.soundServerRunning === false;
    if (await screens.applySystemAudioFallback()) screens.refreshStartControls();
    await screens.bindLocalAiEvents();
    await screens.bindSessionEvents();
    await bindOverlaySettingsEvents();
    await enforceMinWindowSize();
    watchMinWindowSize();
    screens.refreshOverlayButtons();
    if (isOverlayShown()) screens.pushTranscriptToOverlay();
    if (!storeSubscribed) {
      storeSubscribed = true;
      store.subscribe(createStoreRenderer());
    }
    observeLogPanel();
    syncMainWindowGeometry();
    console.info('[App] Initialization complete.');
    markStartupDone();
    setTimeout(showStartupGreeting, STATUS_BUBBLE_DELAY_MS);
  } catch (error) {
    const message = errorMessageOf(error);
    console.error('[App] Initialization failed:', error);
    store.addLog({ tsMs: Date.now(), level: 'error', category: 'init', message });
    store.setConnectionStatus('error', message, 'start_failed');
  }
}

async function refreshLaunchAtLogin() {
  const toggle = uiElements.launchAtLoginToggle;
  const status = uiElements.launchAtLoginStatus;
  if (!toggle) return;
  const show = (render, colour) => {
    if (!status) return;
    setLocalizedText(status, render);
    status.style.color = colour;
  };
  show(() => translate('settings.launchAtLoginChecking'), '');
  try {
    const enabled = Boolean(await invoke('get_launch_at_login_enabled', {}));
    toggle.checked = enabled;
    show(() => translate(enabled ? 'settings.launchAtLoginEnabled' : 'settings.launchAtLoginDisabled'),
      enabled ? 'var(--accent-cyan)' : 'var(--text-muted)');
  } catch (error) {
    const detail = errorMessageOf(error);
    show(() => `${translate('settings.launchAtLoginFailed')}: ${detail}`, 'var(--danger)');
  }
}

let overlayEventsBound = false;

async function bindOverlaySettingsEvents() {
  if (overlayEventsBound) return;
  overlayEventsBound = true;
  try {
    await bindOverlayEvents();
  } catch (error) {
    overlayEventsBound = false;
    console.warn('[App] Overlay events not subscribed:', error);
  }
}

// --- the store subscription ------------------------------------------------------

function renderLog(state, memory) {
  const list = uiElements.wsLog;
  if (!list) return;
  list.innerHTML = renderLogLines(state.logs);
  memory.logCount = state.logs.length;
  memory.lastLog = state.logs.at(-1);
}

const logMemory = { logCount: -1, lastLog: undefined };

function observeLogPanel() {
  const panel = uiElements.logPanel;
  if (!panel || panel.dataset.observed === '1') return;
  panel.dataset.observed = '1';
  new MutationObserver(() => {
    if (panel.classList.contains('open')) renderLog(store.getState(), logMemory);
  }).observe(panel, { attributes: true, attributeFilter: ['class'] });
}

function statusText(state) {
  if (state.status === 'disconnected') {
    return state.hasApiKey || AccountApiClient.hasSession() ? translate('status.ready') : translate('status.locked');
  }
  if (state.status === 'connected') return translate('live.statusListening');
  const key = `status.${state.status}`;
  const text = translate(key);
  return text === key ? String(state.status).toUpperCase() : text;
}

function createStoreRenderer() {
  const last = {
    settings: undefined, marks: undefined, finals: undefined, provisional: undefined, running: undefined, status: undefined,
  };
  return (state) => {
    const status = `${state.status}|${state.statusDetail}|${state.statusCode}|${state.hasApiKey}|${AccountApiClient.hasSession()}|${getUiLanguage()}`;
    const changed = {
      settings: state.settings !== last.settings,
      marks: state.wordHighlights !== last.marks,
      finals: state.finalTokens !== last.finals,
      provisional: state.provisionalTokens !== last.provisional,
      running: state.isRunning !== last.running,
      status: status !== last.status,
    };
    Object.assign(last, {
      settings: state.settings, marks: state.wordHighlights, finals: state.finalTokens,
      provisional: state.provisionalTokens, running: state.isRunning, status,
    });
    if (state.settings?.uiLanguage !== lastAppliedLanguage()) applyUiLanguage(document);
    // A response changes only the transcript: what follows the settings and
    // the status is drawn when they change.
    const settled = !changed.settings && !changed.running && !changed.status;
    if (!settled) refreshLanguageBar();

    const indicator = uiElements.connectionIndicator;
    if (indicator?.isConnected && indicator.className !== `status-indicator ${state.status}`) indicator.className = `status-indicator ${state.status}`;
    const text = uiElements.connectionStatusText;
    if (text?.isConnected && (!settled || !text.textContent)) {
      text.textContent = capitalizeFirst(statusText(state), getUiLanguage());
      text.style.color = state.status === 'disconnected' && !state.hasApiKey && !AccountApiClient.hasSession() ? 'var(--negative)' : '';
    }
    const panel = uiElements.logPanel;
    if (panel?.classList.contains('open') && (state.logs.length !== logMemory.logCount || state.logs.at(-1) !== logMemory.lastLog)) {
      renderLog(state, logMemory);
    }
    if (changed.finals || changed.provisional || changed.settings || changed.marks) {
      screens.renderTranscript(state, changed);
    }
    renderMascotGlow(state.status);
    renderKeyBadge(state);
    bubbleHiddenError(state);
    const start = uiElements.startBtn;
    if (start?.isConnected) start.classList.toggle('active', state.isRunning);
    screens.refreshStartControls();
    const copy = uiElements.copyTextBtn;
    if (copy?.isConnected) copy.disabled = state.finalTokens.length === 0 && state.provisionalTokens.length === 0;
    if (changed.finals || changed.provisional) screens.pushTranscriptToOverlay();
    if (changed.settings) {
      renderContextPresetRow(state.settings);
      screens.renderCustomContextList(state.settings);
    }
    screens.refreshLiveSpeech(state, changed);
    screens.watchReplyAssist(state, changed);
  };
}

const MASCOT_GLOW = {
  connected: 'drop-shadow(0 0 15px var(--accent-cyan))',
  error: 'drop-shadow(0 0 15px var(--danger))',
};

function renderMascotGlow(status) {
  const mascot = uiElements.mascotImg;
  const glow = MASCOT_GLOW[status] ?? 'drop-shadow(0 0 10px var(--accent-glow))';
  // Drawn on every change of the store: written only when the status changed it.
  if (mascot?.isConnected && mascot.dataset.glow !== glow) {
    mascot.dataset.glow = glow;
    mascot.style.filter = glow;
  }
}

// How the speech service is reached: an own key, the account, or neither.
export function keyBadgeFor({ hasApiKey, apiKeySource, signedIn }) {
  if (hasApiKey) {
    const source = String(apiKeySource ?? '').toUpperCase();
    return {
      text: () => formatMessage('settings.apiKeyActive', { source }), colour: 'var(--success)', letter: 'A',
      letterColour: 'var(--accent-cyan)', password: signedIn ? null : 'settings.passwordSignInToManage',
    };
  }
  if (signedIn) {
    return {
      text: () => translate('settings.apiKeyServerManaged'), colour: 'var(--success)', letter: 'S',
      letterColour: 'var(--accent-cyan)', password: 'settings.passwordLocalOnly',
    };
  }
  return {
    text: () => translate('settings.apiKeyMissing'), colour: 'var(--danger)', letter: '?',
    letterColour: '#555', letterInk: '#fff', password: 'settings.passwordSignInToManage',
  };
}

// Drawn when the key, its source, the session or the shell changes, so a
// status the password form wrote stays until one of them does.
const badgeMemory = { look: '', element: null };

function renderKeyBadge(state) {
  const source = uiElements.apiKeySource;
  if (!source?.isConnected) return;
  const signedIn = AccountApiClient.hasSession();
  const look = `${state.hasApiKey}|${state.apiKeySource}|${signedIn}`;
  if (look === badgeMemory.look && source === badgeMemory.element) return;
  Object.assign(badgeMemory, { look, element: source });
  const badge = keyBadgeFor({ hasApiKey: state.hasApiKey, apiKeySource: state.apiKeySource, signedIn });
  setLocalizedText(source, badge.text);
  source.style.color = badge.colour;
  const avatar = uiElements.userAvatar;
  if (avatar) {
    avatar.textContent = badge.letter;
    avatar.style.background = badge.letterColour;
    avatar.style.color = badge.letterInk ?? '';
  }
  const password = uiElements.passwordChangeStatus;
  if (password && badge.password) setLocalizedText(password, () => translate(badge.password));
}

// A failure whose banner the user cannot see (another screen is shown) is
// told in the bubble, once per failure.
let lastBubbledError = '';

function bubbleHiddenError(state) {
  const failure = state.status === 'error' ? `${state.statusCode ?? ''}|${state.statusDetail ?? ''}` : '';
  if (failure === lastBubbledError) return;
  lastBubbledError = failure;
  if (!failure) return;
  const banner = uiElements.connectionDetailBanner;
  const seen = banner?.isConnected && !banner.hidden && !banner.closest('[hidden]');
  if (seen) return;
  const { text } = describeConnectionBanner(state.status, state.statusCode, translate);
  if (text) screens.showStatusBubble(text, ERROR_BUBBLE_MS);
}

export function syncMainWindowGeometry() {
  if (geometryTimer !== null) return;
  geometryTimer = setInterval(async () => {
    const handle = mainWindowHandle();
    if (!handle) return;
    try {
      const [position, size] = await Promise.all([handle.outerPosition(), handle.outerSize()]);
      await invoke('sync_window_state', {
        payload: { label: 'main', position: { x: position.x, y: position.y }, size: { width: size.width, height: size.height } },
      });
    } catch {
      // The next report tries again.
    }
  }, GEOMETRY_INTERVAL_MS);
}

// --- the account profile ---------------------------------------------------------

export const loadAccountProfile = createProfileLoader({
  client: AccountApiClient,
  adopt: async (user) => {
    void screens.refreshClonedVoiceState();
    if (user?.id !== undefined && user?.id !== null && user?.id !== '') await screens.switchHistoryOwner(String(user.id));
    await syncPreferredLocale(user?.preferredLocale);
  },
  show: async (user) => {
    applyProfile(user);
    await screens.showAdminConsole(user);
    screens.startCloudHistorySync();
    await screens.loadWorkspaces();
  },
});

function applyProfile(user) {
  if (!user) return;
  if (uiElements.addEmailSection) uiElements.addEmailSection.hidden = user.emailIsPlaceholder !== true;
  if (user.email) {
    const email = String(user.email);
    setLocalizedText(uiElements.userName, () => (user.emailIsPlaceholder ? translate('settings.noEmailShort') : email));
    updateAccountSummary({ email: user.email, emailIsPlaceholder: Boolean(user.emailIsPlaceholder) });
    setLocalizedText(uiElements.passwordChangeStatus, () => translate('settings.passwordLocalOnly'));
    const providers = Array.isArray(user.authProviders) ? user.authProviders : [];
    const social = providers.includes('google') || providers.includes('apple');
    if (uiElements.changePasswordBtn) uiElements.changePasswordBtn.disabled = user.hasLocalAuth === false && !social;
    if (uiElements.currentPasswordInput) uiElements.currentPasswordInput.hidden = social || user.hasLocalAuth === false;
  }
}

// --- language refresh of the shell's own parts --------------------------------

export function registerShellLanguageRefresh() {
  registerLanguageRefresh('language-selects', () => {
    refreshLanguageSelects();
    refreshLanguageBar();
  });
  registerLanguageRefresh('account-menu', () => renderAccountMenu());
  registerLanguageRefresh('context-presets', () => {
    const settings = store.getState().settings;
    renderContextPresetRow(settings);
    refreshContextPresetSelects(settings);
  });
  onSignOut(() => forgetSentPreferredLocale());
}
