// The signed-out screen: the brand, the interface language picker and one
// button that opens the account service's sign-in page in the browser. The
// browser hands the session back through a "parlevo://auth" link.
import { translate, escapeHtml, invoke, UI_LANGUAGES } from '../shared/index.js';
import { changeUiLanguage, syncSignInLanguagePicker } from '../shared/language-switch.js';
import { ACCOUNT_SERVER } from './account.js';
import { requireElement } from './registry.js';
import { beginPendingSignIn } from './sign-in-guard.js';

export function signInUrl(state, language) {
  const url = new URL('/desktop/sign-in', ACCOUNT_SERVER);
  url.searchParams.set('state', state);
  url.searchParams.set('redirect', 'parlevo://auth');
  if (language) url.searchParams.set('lang', language);
  return url.toString();
}

export function renderSignInScreen() {
  const options = UI_LANGUAGES.map(({ code, name }) => `<option value="${code}">${escapeHtml(name)}</option>`).join('');
  return `<div class="auth-screen">
  <div class="auth-card">
    <img class="auth-logo" src="/mark.svg" width="48" height="48" alt="">
    <h1 class="title" data-i18n="app.brand" translate="no">Parlevo</h1>
    <p class="muted" data-i18n="auth.subtitle">${escapeHtml(translate('auth.subtitle'))}</p>
    <button type="button" id="auth-browser-btn" class="set-btn primary auth-browser-btn" data-i18n="auth.login">${escapeHtml(translate('auth.login'))}</button>
    <p id="auth-error" class="notice error auth-error" role="alert" hidden></p>
    <label class="auth-language">
      <img id="auth-lang-flag" class="flag-icon" src="/flags/auto.svg" alt="">
      <span class="small-text muted" data-i18n="auth.language">${escapeHtml(translate('auth.language'))}</span>
      <select id="auth-ui-language" class="set-select">${options}</select>
    </label>
  </div>
</div>`;
}

// Shows a message on the sign-in screen; answers false when it is not shown.
export function showSignInError(key) {
  const line = document.getElementById('auth-error');
  if (!line) return false;
  line.textContent = translate(key);
  line.setAttribute('data-i18n', key);
  line.hidden = false;
  return true;
}

async function openInBrowser(url) {
  try {
    await invoke('open_external_url', { url });
    return true;
  } catch {
    const opened = globalThis.open?.(url, '_blank');
    if (!opened) return false;
    try {
      opened.opener = null;
    } catch {
      // A cross-origin window keeps no handle to this page anyway.
    }
    return true;
  }
}

export function bindSignInScreen({ getLanguage = () => 'en' } = {}) {
  const button = requireElement('auth-browser-btn');
  const picker = requireElement('auth-ui-language');
  const error = requireElement('auth-error');
  button.addEventListener('click', async () => {
    error.hidden = true;
    const state = beginPendingSignIn();
    if (!(await openInBrowser(signInUrl(state, getLanguage())))) showSignInError('auth.openBrowserFailed');
  });
  picker.addEventListener('change', () => {
    void changeUiLanguage(picker.value);
  });
  syncSignInLanguagePicker(getLanguage());
}
