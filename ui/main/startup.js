// The main window's start-up: settings, the account session, deep links, the
// choice between the sign-in screen and the shell, every screen's binder in
// its fixed order, and the store subscription that keeps the window in step.
import {
  invoke, listen, translate, formatMessage, capitalizeFirst, errorMessageOf,
  normalizeStreamMode, showToast, getUiLanguage, setUiLanguage, setLocalizedText, adoptStatusTexts,
} from '../shared/index.js';
import {
  prepareLoadedSettings, applySettingsToForm, saveSettingsNow, scheduleSettingsSave, refreshLanguageSelects,
  refreshLanguageBar, initPrivacyToggle, setOverlayShown, isOverlayShown, renderContextPresetRow,
  refreshContextPresetSelects, queueSettingsSave,
} from '../shared/settings-model.js';
import {
  applyUiLanguage, changeUiLanguage, refreshThemeControls, syncSignInLanguagePicker, syncPreferredLocale,
  lastAppliedLanguage, registerLanguageRefresh, forgetSentPreferredLocale,
} from '../shared/language-switch.js';
import { AccountApiClient, accountApi, onSignOut, configureAccountClient } from './account.js';
import { buildElementRegistry, elementById, uiElements } from './registry.js';
import {
  renderAppShell, bindShellNavigation, enforceMinWindowSize, watchMinWindowSize, setMainWindowHandle,
  mainWindowHandle, updateAccountSummary, renderAccountMenu, goToScreen, selectSettingsArea,
} from './shell.js';
import { renderSignInScreen, bindSignInScreen, showSignInError } from './signin.js';
import { takePendingSignIn } from './sign-in-guard.js';
import { createProfileLoader } from './account/profile.js';
import { distributionChannel } from './distribution.js';
import { isDesktopShell, mainWindow, launchDeepLinks } from './shell-services.js';
import { useMakerSite } from './links.js';
import { describeConnectionBanner } from './live/banner.js';
import { renderLogLines } from '../shared/transcript-render.js';
import { bindOverlayEvents } from './overlay-bridge.js';

const AUDIO_CAPTURE_DEFAULT_KEY = 'parlevo-audio-capture-local-default-v1';
const GEOMETRY_INTERVAL_MS = 4000;
const STATUS_BUBBLE_DELAY_MS = 1000;
const OWN_KEY_NOTICE_MS = 6000;
const ERROR_BUBBLE_MS = 5000;
const LOOPBACK_HOSTS = new Set(['localhost', '127.0.0.1', '::1', '[::1]']);
const TEST_MODE_PARAM = 'parlevoLocalPrepE2E';

// The window's store and the screens table come in through configureStartup.
let store = null;
let screens = null;
let presenceClient = null;
let deepLinksBound = false;
let geometryTimer = null;
let previewNoticeShown = false;
let loadedSettingsNotice = false;

export function configureStartup(options) {
  store = options.store;
  screens = options.screens;
  // A session that could not be renewed while the shell shows: sign in again.
  configureAccountClient({
    signInNeeded: () => {
      if (document.getElementById('start-btn')) showSignInScreen();
    },
  });
}

function root() {
  return document.getElementById('app');
}

function dispatchPageError(error) {
  const message = errorMessageOf(error);
  window.dispatchEvent(new ErrorEvent('error', { message, error }));
}

function inBrowserTestMode() {
  if (isDesktopShell()) return false;
  return LOOPBACK_HOSTS.has(location.hostname) && new URLSearchParams(location.search).has(TEST_MODE_PARAM);
}

function showPreviewNotice() {
  if (isDesktopShell() || previewNoticeShown) return;
  previewNoticeShown = true;
  const notice = document.createElement('div');
  notice.className = 'desktop-preview-notice';
  notice.setAttribute('data-i18n', 'app.desktopPreviewNotice');
  notice.textContent = translate('app.desktopPreviewNotice');
  document.body.appendChild(notice);
}

// The settings and the addresses of the services the page talks to, as the
// program names them before anything is sent to the account service.
export async function hydrateUiPreferences() {
  try {
    const response = await invoke('load_settings', {});
    AccountApiClient.useServer(response?.services?.accountServer);
    useMakerSite(response?.services?.site);
    store.setSettings(prepareLoadedSettings(response.settings));
  } catch (error) {
    console.warn('[App] Failed to hydrate UI preferences before auth:', error);
  }
}

export async function startMainWindow() {
  screens.configureUsageEvents({ sendEvent: accountApi.auth.appEvent, disabled: false });
  if (isDesktopShell()) {
    setMainWindowHandle(mainWindow);
    void screens.bindCallNotifications();
    await hydrateUiPreferences();
    await distributionChannel();
    await enforceMinWindowSize();
  }
  let hadStoredSession = false;
  try {
    await AccountApiClient.restoreSessionTokens();
    hadStoredSession = Boolean(AccountApiClient.accessToken || AccountApiClient.refreshToken);
    screens.reportAppOpen({ hadStoredSession });
    if (isDesktopShell()) await bindDeepLinks();
    if (!AccountApiClient.accessToken) await AccountApiClient.refreshSession();
  } catch (error) {
    console.error('[App] Failed to restore session at startup:', error);
    screens.reportAppOpen({ hadStoredSession });
  }
  if (AccountApiClient.accessToken || inBrowserTestMode()) showAppShell();
  else showSignInScreen();
}

// --- deep links -----------------------------------------------------------------

export async function bindDeepLinks() {
  await processLaunchDeepLinks();
  if (deepLinksBound) return;
  await listen('deep-link://new-url', (event) => {
    const urls = Array.isArray(event?.payload) ? event.payload : Array.isArray(event) ? event : [];
    for (const url of urls) {
      void handleAuthDeepLink(url);
      void handleOwnKeyDeepLink(url);
    }
  });
  deepLinksBound = true;
}

export async function processLaunchDeepLinks() {
  try {
    for (const url of await launchDeepLinks()) {
      await handleAuthDeepLink(url);
      await handleOwnKeyDeepLink(url);
    }
  } catch {
    // A launch without links, or a link that failed, changes nothing.
  }
}

function parseLink(url) {
  try {
    return new URL(String(url));
  } catch {
    return null;
  }
}

function refuseSignInLink(reason) {
  console.warn('[Auth] Sign-in link refused:', reason);
  const key = 'auth.otp.invalid';
  if (!showSignInError(key)) showToast(translate(key), 'error', 6000);
}

export async function handleAuthDeepLink(url) {
  try {
    const link = parseLink(url);
    if (!link || link.protocol !== 'parlevo:' || link.hostname !== 'auth') return;
    const token = link.searchParams.get('token');
    if (!token) return;
    // Only a sign-in that this page opened in the browser may be completed:
    // the link must bring back its one-time state.
    const state = link.searchParams.get('state');
    const verdict = state ? takePendingSignIn(state) : 'no state';
    if (verdict !== 'accepted') {
      refuseSignInLink(verdict);
      return;
    }
    await AccountApiClient.setSessionTokens(token, link.searchParams.get('refreshToken') || null);
    screens.reportSignedIn();
    screens.markWorkspaceChoicePending();
    screens.noticeAfterSignIn();
    if (document.getElementById('start-btn')) await loadAccountProfile();
    else showAppShell();
  } catch (error) {
    console.error('Failed to handle deep link:', error);
  }
}

export async function handleOwnKeyDeepLink(url) {
  try {
    const link = parseLink(url);
    if (!link || link.protocol !== 'parlevo:' || link.hostname !== 'ruzado-key') return;
    // The notice belongs to the shell: a link that arrives with the sign-in
    // screen or before any screen (at launch) is dropped without a word.
    if (!document.getElementById('start-btn')) return;
    screens.showStatusBubble(translate('status.ruzadoKeyDeepLinkRemoved'), OWN_KEY_NOTICE_MS);
  } catch (error) {
    console.error('Failed to handle ruzado-key deep link:', error);
  }
}

// --- the two screens ---------------------------------------------------------------

// `notice`: a string key shown on the sign-in form as a success (a password
// just changed), since the screen that did it is gone.
export function showSignInScreen({ notice = null } = {}) {
  screens.reportSignInShown();
  presenceClient?.stop?.();
  presenceClient = null;
  void screens.switchHistoryOwner('');
  const app = root();
  // Texts built while rendering come in the store's language at once.
  setUiLanguage(store.getState().settings.uiLanguage || 'en');
  app.innerHTML = renderSignInScreen();
  applyUiLanguage(app);
  syncSignInLanguagePicker(store.getState().settings.uiLanguage);
  try {
    const form = bindSignInScreen({
      getLanguage: () => store.getState().settings.uiLanguage || 'en',
      onSignedIn: () => {
        screens.markWorkspaceChoicePending();
        screens.reportSignedIn();
        screens.noticeAfterSignIn();
        showAppShell();
      },
    });
    if (notice) form.showStatus(notice, 'success');
  } catch (error) {
    console.error('[Auth] Failed to bind sign-in screen:', error);
    dispatchPageError(error);
  }
  showPreviewNotice();
  setOverlayShown(false);
  invoke('set_overlay_visibility', { visible: false })
    .catch(() => {})
    .finally(markStartupDone);
}

// The document says when the page's start-up calls are made (the desktop tests
// wait for it before pressing the global shortcuts).
function markStartupDone() {
  document.documentElement.dataset.startup = 'done';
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
  const app = root();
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
  presenceClient?.stop?.();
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

let storeSubscribed = false;

export async function initializeMainWindow() {
  try {
    console.info('[App] Running initialize sequence...');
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
    await screens.loadInputSourceStatuses();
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
    setTimeout(() => {
      const state = store.getState();
      if (loadedSettingsNotice) screens.showStatusBubble(translate('settings.ownKeyModeRemoved'), 10000);
      else if (!state.hasApiKey && !AccountApiClient.hasSession()) screens.showStatusBubble(translate('status.welcomeSetup'));
      else screens.showStatusBubble(translate('status.systemsReady'));
    }, STATUS_BUBBLE_DELAY_MS);
  } catch (error) {
    const message = errorMessageOf(error);
    console.error('[App] Initialization failed:', error);
    store.addLog({ tsMs: Date.now(), level: 'error', category: 'init', message });
    store.setConnectionStatus('error', message);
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
    const status = `${state.status}|${state.statusDetail}|${state.hasApiKey}|${AccountApiClient.hasSession()}|${getUiLanguage()}`;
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
  const failure = state.status === 'error' && state.statusDetail ? String(state.statusDetail) : '';
  if (failure === lastBubbledError) return;
  lastBubbledError = failure;
  if (!failure) return;
  const banner = uiElements.connectionDetailBanner;
  const seen = banner?.isConnected && !banner.hidden && !banner.closest('[hidden]');
  if (seen) return;
  const { text } = describeConnectionBanner(state.status, failure, translate);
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

export { goToScreen, selectSettingsArea };
