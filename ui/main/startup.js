// The main window's start-up: settings, the account session, deep links, the
// choice between the sign-in screen and the shell, and the sign-in screen.
// The screens and the shell's own start-up (shell-startup.js) come from the
// loader main.js hands in: the sign-in screen is drawn without them and they
// load once it is on screen; the shell waits for them. What start-up asks of
// the screens before they are there is done once they are, in its order.
import {
  invoke, listen, translate, errorMessageOf, showToast, setUiLanguage, loadStringTable,
} from '../shared/index.js';
import { prepareLoadedSettings, setOverlayShown } from '../shared/settings-model.js';
import { applyUiLanguage } from '../shared/language-switch.js';
import { AccountApiClient, configureAccountClient } from './account.js';
import { enforceMinWindowSize, setMainWindowHandle } from './shell.js';
import { renderSignInScreen, bindSignInScreen, showSignInError, syncSignInLanguagePicker } from './signin.js';
import { takePendingSignIn } from './sign-in-guard.js';
import { distributionChannel } from './distribution.js';
import { isDesktopShell, mainWindow, launchDeepLinks } from './shell-services.js';
import { useMakerSite } from './links.js';

const OWN_KEY_NOTICE_MS = 6000;
const LOOPBACK_HOSTS = new Set(['localhost', '127.0.0.1', '::1', '[::1]']);
const TEST_MODE_PARAM = 'parlevoLocalPrepE2E';

// What start-up calls on the screens once they are loaded (the parts'
// `screens` are these, taken from the screens table by main.js).
export const STARTUP_NEEDS = Object.freeze([
  'account.markWorkspaceChoicePending', 'account.noticeAfterSignIn', 'account.reportAppOpen', 'account.reportSignInShown',
  'account.reportSignedIn', 'calls.bindCallNotifications', 'history.switchHistoryOwner', 'live.showStatusBubble',
]);

// The window's store and the loader of the shell's parts come in through
// configureStartup. The parts: { screens, showAppShell, loadAccountProfile,
// stopPresence }.
let store = null;
let loadShellParts = () => Promise.reject(new Error('the shell is not configured'));
let shell = null;
let shellLoading = null;
// What waits for the parts, in the order it was asked.
let waitingForShell = [];
let deepLinksBound = false;
let previewNoticeShown = false;
let overlayPageAsked = false;

export function configureStartup(options) {
  store = options.store;
  if (options.loadShell) loadShellParts = options.loadShell;
  // A session that could not be renewed while the shell shows: sign in
  // again, told why, with the account's address filled in when the service
  // refused the renewal.
  configureAccountClient({
    signInNeeded: () => {
      if (!document.getElementById('start-btn')) return;
      const expired = AccountApiClient.takeExpiredSignIn();
      showSignInScreen(AccountApiClient.hasSession() ? {} : { expired: expired ?? { email: '' } });
    },
  });
}

// --- the shell's parts ---------------------------------------------------------------

// Loads the shell's parts once; what waited for them runs first, in order.
function loadShell() {
  shellLoading ??= loadShellParts().then((parts) => {
    while (waitingForShell.length > 0) waitingForShell.shift().run(parts);
    shell = parts;
    return parts;
  }, (error) => {
    for (const waiting of waitingForShell.splice(0)) waiting.fail(error);
    throw error;
  });
  return shellLoading;
}

// Runs `use(parts)` at once when the parts are there, else once they have
// loaded (without starting their load); resolves with its answer.
function afterShellLoads(use) {
  if (shell) {
    try {
      return Promise.resolve(use(shell));
    } catch (error) {
      return Promise.reject(error);
    }
  }
  return new Promise((resolve, reject) => {
    waitingForShell.push({
      run: (parts) => {
        try {
          resolve(use(parts));
        } catch (error) {
          reject(error);
        }
      },
      fail: reject,
    });
  });
}

// The same, loading the parts when they are not there yet.
function withShell(use) {
  const done = afterShellLoads(use);
  loadShell().catch(() => {});
  return done;
}

// Start-up's calls to the screens; a failing one is logged.
function withScreens(call) {
  afterShellLoads((parts) => call(parts.screens)).catch((error) => console.error('[App] Start-up step failed:', error));
}

// Resolves once the next frame is drawn (at once in a page that is not shown).
function afterNextFrame() {
  return new Promise((resolve) => {
    if (document.visibilityState === 'hidden' || typeof requestAnimationFrame !== 'function') resolve();
    else requestAnimationFrame(() => setTimeout(resolve, 0));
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

export function showPreviewNotice() {
  if (isDesktopShell() || previewNoticeShown) return;
  previewNoticeShown = true;
  const notice = document.createElement('div');
  notice.className = 'desktop-preview-notice';
  notice.setAttribute('data-i18n', 'app.desktopPreviewNotice');
  notice.textContent = translate('app.desktopPreviewNotice');
  document.body.appendChild(notice);
}

// The interface font's first use sets up the page's fonts, which takes a
// tenth of a second or more; begun while the first screen's calls are
// answered, the first screen's drawing does not wait for it.
function prepareInterfaceFont() {
  const family = getComputedStyle(document.body).fontFamily;
  if (family && document.fonts) document.fonts.load(`1em ${family}`).catch(() => {});
}

function storeLanguage() {
  return store.getState().settings.uiLanguage || 'en';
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
  const desktop = isDesktopShell();
  // What the first screen needs is asked for side by side: the settings (with
  // the services' addresses and the language, whose strings load next), the
  // distribution channel and the window's minimum size; the stored session
  // meanwhile.
  let preferences = Promise.resolve();
  const firstScreenNeeds = [];
  if (desktop) {
    setMainWindowHandle(mainWindow);
    withScreens((screens) => void screens.bindCallNotifications());
    preferences = hydrateUiPreferences();
    firstScreenNeeds.push(distributionChannel(), enforceMinWindowSize());
  }
  firstScreenNeeds.push(preferences.then(() => loadStringTable(storeLanguage())));
  prepareInterfaceFont();
  let hadStoredSession = false;
  try {
    await AccountApiClient.restoreSessionTokens();
    hadStoredSession = Boolean(AccountApiClient.accessToken || AccountApiClient.refreshToken);
    withScreens((screens) => screens.reportAppOpen({ hadStoredSession }));
    // A link's sign-in and the renewal go to the account server the settings name.
    await preferences;
    if (desktop) await bindDeepLinks();
    if (!AccountApiClient.accessToken) await AccountApiClient.refreshSession();
  } catch (error) {
    console.error('[App] Failed to restore session at startup:', error);
    withScreens((screens) => screens.reportAppOpen({ hadStoredSession }));
  }
  await Promise.all(firstScreenNeeds);
  if (AccountApiClient.accessToken || inBrowserTestMode()) await withShell((parts) => parts.showAppShell());
  // A stored sign-in the service no longer renews is said to have expired.
  else showSignInScreen({ expired: AccountApiClient.takeExpiredSignIn() });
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
    await withShell(async ({ screens, loadAccountProfile, showAppShell }) => {
      screens.reportSignedIn();
      screens.markWorkspaceChoicePending();
      screens.noticeAfterSignIn();
      if (document.getElementById('start-btn')) await loadAccountProfile();
      else showAppShell();
    });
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
    await withShell(({ screens }) => screens.showStatusBubble(translate('status.ruzadoKeyDeepLinkRemoved'), OWN_KEY_NOTICE_MS));
  } catch (error) {
    console.error('Failed to handle ruzado-key deep link:', error);
  }
}

// --- the sign-in screen ---------------------------------------------------------------

// `notice`: a string key shown on the sign-in form as a success (a password
// just changed), since the screen that did it is gone.
export function showSignInScreen({ notice = null, expired = null } = {}) {
  withScreens((screens) => screens.reportSignInShown());
  shell?.stopPresence();
  withScreens((screens) => void screens.switchHistoryOwner(''));
  const app = root();
  // Texts built while rendering come in the store's language at once.
  setUiLanguage(storeLanguage());
  app.innerHTML = renderSignInScreen();
  applyUiLanguage(app);
  syncSignInLanguagePicker(store.getState().settings.uiLanguage);
  try {
    const form = bindSignInScreen({
      getLanguage: () => storeLanguage(),
      onSignedIn: () => {
        withShell(({ screens, showAppShell }) => {
          screens.markWorkspaceChoicePending();
          screens.reportSignedIn();
          screens.noticeAfterSignIn();
          showAppShell();
        }).catch(dispatchPageError);
      },
    });
    if (notice) form.showStatus(notice, 'success');
    if (expired) {
      form.showStatus('auth.sessionExpired', 'error');
      form.prefillEmail(expired.email);
    }
  } catch (error) {
    console.error('[Auth] Failed to bind sign-in screen:', error);
    dispatchPageError(error);
  }
  showPreviewNotice();
  setOverlayShown(false);
  const overlayHidden = invoke('set_overlay_visibility', { visible: false }).catch(() => {});
  // The screens load once the form is on screen, so that it is drawn first.
  const screensCalled = afterNextFrame().then(loadShell).catch((error) => {
    console.error('[App] The screens did not load:', error);
  });
  Promise.all([overlayHidden, screensCalled]).finally(markStartupDone);
}

// The document says when the page's start-up calls are made (the desktop tests
// wait for it before pressing the global shortcuts). The overlay's page, which
// the shell holds back so that it does not load beside this one, loads then.
export function markStartupDone() {
  document.documentElement.dataset.startup = 'done';
  if (overlayPageAsked || !isDesktopShell()) return;
  overlayPageAsked = true;
  invoke('plugin:window|load_page', { label: 'overlay' }).catch(() => {});
}
