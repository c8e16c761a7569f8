// The signed-out screen: a title bar the window is moved by, the interface
// language, e-mail sign-in and registration, Google and Apple in the system
// browser, the one-time code panel and the remembered login. A browser
// sign-in returns through a "parlevo://auth" link that must bring back the
// one-time state this screen sent with it.
import { translate, formatMessage, escapeHtml, invoke, UI_LANGUAGES, setLocalizedText, getUiLanguage } from '../shared/index.js';
import { changeUiLanguage } from '../shared/language-switch.js';
import { flagUrlFor } from '../shared/settings-model.js';
import { AccountApiClient, accountApi, keyringProblem } from './account.js';
import { requireElement } from './registry.js';
import { beginPendingSignIn } from './sign-in-guard.js';
import { isDesktopShell, windowCall } from './shell-services.js';
import { icon } from './icons.js';
import { isStoreDistribution } from './distribution.js';
import {
  normalizeEmail, loginOutcome, registrationOutcome, registrationRefusal, loginRefusal, browserSignInUrl,
} from './signin/rules.js';
import { solveCaptcha } from './signin/captcha.js';
import { OtpPanel } from './signin/otp-panel.js';

const KEYCHAIN_LIMIT_MS = 8000;

const tx = (key) => escapeHtml(translate(key));
const label = (key, attrs = '') => `<span data-i18n="${key}"${attrs}>${tx(key)}</span>`;

function windowButton(id, key, iconName, extraClass = '') {
  return `<button type="button" id="${id}" class="win-btn ${extraClass}" data-i18n-title="${key}" data-i18n-aria-label="${key}" title="${tx(key)}" aria-label="${tx(key)}">${icon(iconName)}</button>`;
}

function field(id, type, placeholderKey, attrs = '') {
  return `<input id="${id}" class="set-input auth-input" type="${type}" data-i18n-placeholder="${placeholderKey}" placeholder="${tx(placeholderKey)}" ${attrs}>`;
}

function check(id, key) {
  return `<label class="auth-check"><input type="checkbox" id="${id}"> ${label(key)}</label>`;
}

function providers(google, apple) {
  return `<div class="auth-divider">${label('auth.or')}</div>
      <button type="button" id="${google}" class="set-btn auth-provider-btn">${label('auth.google')}</button>
      <button type="button" id="${apple}" class="set-btn auth-provider-btn">${label('auth.apple')}</button>`;
}

function sample(speaker, time, srcKey, dstKey) {
  return `<div class="auth-sample">
        <div class="auth-sample-head"><strong translate="no">${speaker}</strong><span class="small-text muted">${time}</span></div>
        <p class="auth-sample-src" data-i18n="${srcKey}">${tx(srcKey)}</p>
        <p class="auth-sample-dst" data-i18n="${dstKey}">${tx(dstKey)}</p>
      </div>`;
}

// The screen's markup in the order it shows, top to bottom; its repeated pieces are
// the helpers above.
export function renderSignInScreen() {
  const options = UI_LANGUAGES.map(({ code, name }) => `<option value="${code}">${escapeHtml(name)}</option>`).join('');
  return `<div class="auth-screen">
  <header class="auth-titlebar" data-window-drag-region>
    <img class="auth-logo" src="/mark.svg" width="20" height="20" alt="" data-window-drag-region>
    <span class="brand" translate="no" data-window-drag-region>Parlevo</span>
    <div class="auth-titlebar-spacer" data-window-drag-region></div>
    ${windowButton('auth-center-btn', 'ui.centerWindow', 'center')}
    ${windowButton('auth-min-btn', 'ui.minimizeWindow', 'minimize')}
    ${windowButton('auth-close-btn', 'ui.closeWindow', 'close', 'danger')}
  </header>
  <div class="auth-body">
    <div class="auth-card">
      <label class="auth-language">
        <img id="auth-lang-flag" class="flag-icon" src="/flags/en.svg" alt="">
        <span class="small-text muted" data-i18n="auth.language">${tx('auth.language')}</span>
        <select id="auth-ui-language" class="set-select">${options}</select>
      </label>
      <form id="login-box" class="auth-form" novalidate>
        <h1 class="title" data-i18n="authScreen.loginTitle">${tx('authScreen.loginTitle')}</h1>
        <p class="muted" data-i18n="auth.subtitle">${tx('auth.subtitle')}</p>
        ${field('auth-email', 'email', 'auth.emailPlaceholder', 'autocomplete="email"')}
        ${field('auth-password', 'password', 'auth.passwordPlaceholder', 'autocomplete="current-password"')}
        <p id="auth-login-status" class="notice error auth-status" role="alert" hidden></p>
        <div class="auth-row">
          ${check('auth-save-password', 'auth.savePassword')}
          <button type="button" id="auth-forgot-btn" class="link-btn">${label('auth.otp.forgot')}</button>
        </div>
        <p id="auth-save-password-reason" class="small-text muted auth-save-reason" hidden></p>
        <button type="button" id="auth-clear-saved-password" class="link-btn" hidden>${label('auth.clearSavedPassword')}</button>
        <button type="submit" id="auth-login-btn" class="set-btn primary auth-submit">${label('auth.login')}</button>
        ${providers('auth-google-btn', 'auth-apple-btn')}
        <p class="small-text auth-switch">${label('auth.noAccount')} <a href="#" id="switch-to-register" data-i18n="auth.registerNow">${tx('auth.registerNow')}</a></p>
      </form>
      <form id="register-box" class="auth-form" novalidate hidden>
        <h1 class="title" data-i18n="authScreen.registerTitle">${tx('authScreen.registerTitle')}</h1>
        ${field('reg-email', 'email', 'auth.emailPlaceholder', 'autocomplete="email"')}
        ${field('reg-password', 'password', 'auth.passwordPlaceholder', 'autocomplete="new-password"')}
        <p class="small-text muted" data-i18n="auth.passwordHint">${tx('auth.passwordHint')}</p>
        ${field('reg-password-confirm', 'password', 'auth.confirmPasswordPlaceholder', 'autocomplete="new-password"')}
        ${check('reg-accepted-privacy', 'auth.agreePrivacyPolicy')}
        ${check('reg-accepted-data-processing', 'auth.agreeDataProcessing')}
        ${check('reg-accepted-marketing', 'auth.agreeMarketing')}
        <p id="auth-register-status" class="notice auth-status" role="alert" hidden></p>
        <button type="submit" id="auth-register-btn" class="set-btn primary auth-submit">${label('auth.register')}</button>
        ${providers('auth-google-register-btn', 'auth-apple-register-btn')}
        <p class="small-text auth-switch">${label('auth.haveAccount')} <a href="#" id="switch-to-login" data-i18n="auth.backToLogin">${tx('auth.backToLogin')}</a></p>
      </form>
      <div id="auth-browser-fallback" class="auth-browser-fallback" hidden>
        <input id="auth-browser-address" class="set-input" type="text" readonly>
      </div>
      <form id="auth-otp-panel" class="auth-form" novalidate hidden>
        <h1 class="title" data-otp-title></h1>
        <p class="muted" data-otp-hint></p>
        <input class="set-input auth-input" type="email" autocomplete="email" data-otp-email data-i18n-placeholder="auth.emailPlaceholder" placeholder="${tx('auth.emailPlaceholder')}">
        <input class="set-input auth-input" type="text" inputmode="numeric" autocomplete="one-time-code" maxlength="6" data-otp-code data-i18n-placeholder="auth.otp.code" placeholder="${tx('auth.otp.code')}">
        <input class="set-input auth-input" type="password" autocomplete="new-password" data-otp-password data-i18n-placeholder="auth.otp.newPassword" placeholder="${tx('auth.otp.newPassword')}">
        <input class="set-input auth-input" type="password" autocomplete="new-password" data-otp-confirm data-i18n-placeholder="auth.confirmPassword" placeholder="${tx('auth.confirmPassword')}">
        <p class="notice error auth-status" role="alert" data-otp-status hidden></p>
        <button type="submit" class="set-btn primary auth-submit" data-otp-submit></button>
        <div class="auth-row">
          <button type="button" class="link-btn" data-otp-resend></button>
          <button type="button" class="link-btn" data-otp-back></button>
        </div>
      </form>
    </div>
    <aside class="auth-preview" aria-hidden="true">
      <h2 data-i18n="authScreen.previewTitle">${tx('authScreen.previewTitle')}</h2>
      ${sample('Mai', '00:11:24', 'authScreen.sampleSrcA', 'authScreen.sampleDstA')}
      ${sample('Tom', '00:12:20', 'authScreen.sampleSrcB', 'authScreen.sampleDstB')}
    </aside>
  </div>
</div>`;
}

// --- the remembered login -------------------------------------------------------------

function withLimit(promise, ms, message) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(message)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

// The remembered login ({email, password} or null) and, when the keyring
// could not be read, why (keyringProblem: "locked" or "absent"; else null).
export async function readSavedLogin() {
  if (!isDesktopShell()) return { saved: null, problem: null };
  try {
    const saved = await invoke('read_saved_login_credential', {});
    if (saved && typeof saved.email === 'string' && typeof saved.password === 'string' && saved.email) {
      return { saved: { email: saved.email, password: saved.password }, problem: null };
    }
  } catch (error) {
    console.warn('[Auth] Saved login credential not readable:', String(error?.message ?? error));
    return { saved: null, problem: keyringProblem(error) };
  }
  return { saved: null, problem: null };
}

export async function saveSavedLogin({ email, password }) {
  if (!isDesktopShell()) return;
  await withLimit(invoke('write_saved_login_credential', { payload: { email, password } }), KEYCHAIN_LIMIT_MS, 'saved login keychain timed out');
}

export async function clearSavedLogin() {
  if (!isDesktopShell()) return;
  await withLimit(invoke('clear_saved_login_credential', {}), KEYCHAIN_LIMIT_MS, 'saved login keychain timed out');
}

// --- the screen ---------------------------------------------------------------------------

// The language picker and its flag show `code`.
export function syncSignInLanguagePicker(code) {
  const select = globalThis.document?.getElementById('auth-ui-language');
  if (select) select.value = code;
  const flag = globalThis.document?.getElementById('auth-lang-flag');
  if (flag) flag.src = flagUrlFor(code);
}

// `onSignedIn()` leaves the screen for the signed-in shell once the tokens
// are held (start-up reports the sign-in and shows the shell).
export function bindSignInScreen({ getLanguage = () => getUiLanguage(), onSignedIn = () => {} } = {}) {
  const $ = requireElement;
  const loginBox = $('login-box');
  const registerBox = $('register-box');
  const otpElement = $('auth-otp-panel');
  const loginStatus = $('auth-login-status');
  const registerStatus = $('auth-register-status');
  const email = $('auth-email');
  const password = $('auth-password');
  const saveBox = $('auth-save-password');
  const saveReason = $('auth-save-password-reason');
  const clearSaved = $('auth-clear-saved-password');
  const loginButton = $('auth-login-btn');
  const registerButton = $('auth-register-btn');
  const regFields = {
    email: $('reg-email'), password: $('reg-password'), confirm: $('reg-password-confirm'),
    privacy: $('reg-accepted-privacy'), dataProcessing: $('reg-accepted-data-processing'), marketing: $('reg-accepted-marketing'),
  };
  const fallback = $('auth-browser-fallback');
  const fallbackAddress = $('auth-browser-address');
  const picker = $('auth-ui-language');
  const screen = loginBox.closest('.auth-screen');
  const shown = () => screen.isConnected;
  let captchaRequired = false;

  // A status line keeps its key, so a language change translates it again;
  // a server's own text stays as sent.
  function showStatus(line, { key, values, text, kind = 'error' }) {
    if (key) setLocalizedText(line, () => (values ? formatMessage(key, values) : translate(key)));
    else setLocalizedText(line, () => text);
    line.classList.toggle('error', kind === 'error');
    line.classList.toggle('success', kind === 'success');
    line.hidden = false;
  }
  function clearStatus(line) {
    setLocalizedText(line, () => '');
    line.hidden = true;
    fallback.hidden = true;
  }
  const mark = (elements) => elements.forEach((e) => e?.classList.add('invalid'));
  const unmark = (form) => form.querySelectorAll('.invalid').forEach((e) => e.classList.remove('invalid'));

  function showBox(box) {
    for (const b of [loginBox, registerBox, otpElement]) b.hidden = b !== box;
  }

  const otp = OtpPanel(otpElement, accountApi.auth, () => {
    password.value = '';
    regFields.password.value = '';
    regFields.confirm.value = '';
    showBox(loginBox);
  }, { language: getLanguage });

  function startOtp({ purpose, email: address = '', challengeId = '', retryAfterSec = 0 }) {
    showBox(otpElement);
    otp.start({
      purpose, email: address, challengeId, retryAfterSec,
      onDone: () => {
        showBox(loginBox);
        if (purpose === 'verify') void signIn();
      },
    });
  }

  async function finishSignIn(token, refreshToken) {
    await AccountApiClient.setSessionTokens(token, refreshToken);
    onSignedIn();
  }

  // --- window and language

  function bindWindowAndLanguage() {
    for (const [id, command] of [['auth-min-btn', 'minimize'], ['auth-center-btn', 'center'], ['auth-close-btn', 'close']]) {
      $(id).addEventListener('click', async () => {
        try {
          await windowCall(command);
        } catch (error) {
          console.warn('[Auth] Window action failed:', error);
        }
      });
    }
    picker.addEventListener('change', async () => {
      await changeUiLanguage(picker.value);
      otp.refresh();
    });
    syncSignInLanguagePicker(getLanguage());
  }

  // --- the remembered login

  function bindSavedLogin() {
    void readSavedLogin().then(({ saved, problem }) => {
      if (!shown()) return;
      // Where nothing can be kept, the password is not offered to be saved,
      // and the box says why.
      if (problem) {
        saveBox.checked = false;
        saveBox.disabled = true;
        const reason = problem === 'locked' ? 'auth.savePasswordKeyringLocked' : 'auth.savePasswordNoKeyring';
        saveReason.setAttribute('data-i18n', reason);
        saveReason.textContent = translate(reason);
        saveReason.hidden = false;
        const box = saveBox.closest('.auth-check');
        box?.setAttribute('data-i18n-title', reason);
        box?.setAttribute('title', translate(reason));
      }
      if (saved) {
        email.value = saved.email;
        password.value = saved.password;
        saveBox.checked = true;
        clearSaved.hidden = false;
        password.focus();
      } else if (email.value) {
        password.focus();
      } else {
        email.focus();
      }
    });
    clearSaved.addEventListener('click', async () => {
      try {
        await clearSavedLogin();
        if (!shown()) return;
        password.value = '';
        saveBox.checked = false;
        clearSaved.hidden = true;
        password.focus();
      } catch (error) {
        console.warn('[Auth] Failed to clear saved password:', String(error?.message ?? error));
      }
    });
  }

  // --- typing clears a form's status; the links move between the boxes

  function bindFormsAndLinks() {
    for (const [form, line] of [[loginBox, loginStatus], [registerBox, registerStatus]]) {
      form.addEventListener('input', (event) => {
        event.target.classList?.remove('invalid');
        clearStatus(line);
      });
    }
    registerBox.addEventListener('change', (event) => {
      if (event.target.type !== 'checkbox') return;
      event.target.classList.remove('invalid');
      clearStatus(registerStatus);
    });

    $('switch-to-register').addEventListener('click', (event) => {
      event.preventDefault();
      clearStatus(loginStatus);
      showBox(registerBox);
      regFields.email.focus();
    });
    $('switch-to-login').addEventListener('click', (event) => {
      event.preventDefault();
      showBox(loginBox);
      email.focus();
    });
    $('auth-forgot-btn').addEventListener('click', () => startOtp({ purpose: 'reset' }));
  }

  bindWindowAndLanguage();
  bindSavedLogin();
  bindFormsAndLinks();

  // --- e-mail sign-in

  async function signIn() {
    if (loginButton.disabled) return;
    const address = normalizeEmail(email.value);
    const secret = password.value;
    clearStatus(loginStatus);
    unmark(loginBox);
    const refusal = loginRefusal({ email: address, password: secret });
    if (refusal) {
      mark(refusal.fields.map((f) => (f === 'email' ? email : password)));
      showStatus(loginStatus, { key: refusal.key });
      return;
    }
    loginButton.disabled = true;
    loginButton.setAttribute('aria-busy', 'true');
    showStatus(loginStatus, { key: 'auth.signingIn', kind: '' });
    try {
      const body = { email: address, password: secret, otp: true };
      if (captchaRequired) body.captchaProof = await solveCaptcha(accountApi.auth, { invoke, isStoreDistribution, language: getLanguage });
      const { status, body: answer } = await accountApi.auth.login(body, { language: getLanguage() });
      const outcome = loginOutcome(status, answer ?? {});
      if (outcome.kind === 'verify') {
        clearStatus(loginStatus);
        startOtp({ purpose: 'verify', email: address, challengeId: outcome.challengeId, retryAfterSec: outcome.retryAfterSec });
      } else if (outcome.kind === 'captcha') {
        captchaRequired = true;
        showStatus(loginStatus, { key: 'auth.otp.captcha' });
      } else if (outcome.kind === 'server-text') {
        showStatus(loginStatus, { text: outcome.text });
      } else if (outcome.kind === 'refused') {
        if (outcome.markBoth) mark([email, password]);
        showStatus(loginStatus, { key: outcome.key, values: outcome.values });
      } else {
        try {
          if (saveBox.checked) await saveSavedLogin({ email: address, password: secret });
          else await clearSavedLogin();
        } catch (error) {
          console.warn('[Auth] Login succeeded but password preference could not be saved:', String(error?.message ?? error));
        }
        await finishSignIn(outcome.token, outcome.refreshToken);
      }
    } catch (error) {
      console.warn('[Auth] Sign-in failed:', String(error?.message ?? error));
      showStatus(loginStatus, { key: 'auth.networkError' });
    } finally {
      loginButton.disabled = false;
      loginButton.removeAttribute('aria-busy');
    }
  }
  loginBox.addEventListener('submit', (event) => {
    event.preventDefault();
    void signIn();
  });

  // --- registration

  async function register() {
    if (registerButton.disabled) return;
    const address = normalizeEmail(regFields.email.value);
    const secret = regFields.password.value;
    clearStatus(registerStatus);
    unmark(registerBox);
    const refusal = registrationRefusal({
      email: address, password: secret, confirm: regFields.confirm.value,
      privacy: regFields.privacy.checked, dataProcessing: regFields.dataProcessing.checked,
    });
    if (refusal) {
      mark(refusal.fields.map((f) => regFields[f]));
      showStatus(registerStatus, { key: refusal.key });
      return;
    }
    registerButton.disabled = true;
    try {
      const { status, body: answer } = await accountApi.auth.register({
        email: address, password: secret, otp: true, acceptedPrivacy: true, acceptedDataProcessing: true,
        acceptedMarketing: regFields.marketing.checked, locale: getLanguage(),
      });
      const outcome = registrationOutcome(status, answer ?? {}, address);
      if (outcome.kind === 'verify') {
        email.value = address;
        password.value = secret;
        startOtp({ purpose: 'verify', email: outcome.email, challengeId: outcome.challengeId, retryAfterSec: outcome.retryAfterSec });
        const registered = () => (outcome.emailSent
          ? translate('auth.verification.registered')
          : `${translate('auth.verification.registered')} ${translate('auth.verification.failed')}`);
        setLocalizedText(registerStatus, registered);
        registerStatus.hidden = false;
        registerStatus.classList.toggle('success', outcome.emailSent);
        registerStatus.classList.toggle('error', !outcome.emailSent);
      } else if (outcome.kind === 'refused') {
        showStatus(registerStatus, { key: outcome.key, values: outcome.values });
      } else {
        await finishSignIn(outcome.token, outcome.refreshToken);
      }
    } catch (error) {
      console.warn('[Auth] Registration failed:', String(error?.message ?? error));
      showStatus(registerStatus, { key: 'auth.networkError' });
    } finally {
      registerButton.disabled = false;
    }
  }
  registerBox.addEventListener('submit', (event) => {
    event.preventDefault();
    void register();
  });

  // --- Google and Apple in the system browser

  async function openProvider(provider, mode) {
    const line = mode === 'register' ? registerStatus : loginStatus;
    clearStatus(line);
    if (mode === 'register' && !(regFields.privacy.checked && regFields.dataProcessing.checked)) {
      mark([regFields.privacy, regFields.dataProcessing]);
      showStatus(line, { key: 'auth.privacyConsentRequired' });
      return;
    }
    const url = browserSignInUrl(AccountApiClient.apiBase, provider, {
      mode, locale: getLanguage(), marketing: regFields.marketing.checked, state: beginPendingSignIn(),
    });
    try {
      await invoke('open_external_url', { url });
    } catch (error) {
      console.warn(`[Auth] Failed to open ${provider} sign-in:`, String(error?.message ?? error));
      showStatus(line, { key: 'auth.openBrowserFailed' });
      // The address to copy into a browser by hand.
      fallbackAddress.value = url;
      fallback.hidden = false;
    }
  }
  $('auth-google-btn').addEventListener('click', () => void openProvider('google', 'login'));
  $('auth-google-register-btn').addEventListener('click', () => void openProvider('google', 'register'));
  $('auth-apple-btn').addEventListener('click', () => void openProvider('apple', 'login'));
  $('auth-apple-register-btn').addEventListener('click', () => void openProvider('apple', 'register'));

  return {
    otp,
    showStatus: (key, kind = 'error') => showStatus(loginStatus, { key, kind }),
    // The address of the account that was signed in, unless one is typed already.
    prefillEmail: (address) => {
      const value = String(address ?? '').trim();
      if (!value || email.value) return;
      email.value = value;
      password.focus();
    },
  };
}

// Shows a message on the sign-in form; answers false when it is not shown.
export function showSignInError(key) {
  const line = document.getElementById('auth-login-status');
  if (!line) return false;
  setLocalizedText(line, () => translate(key));
  line.classList.add('error');
  line.hidden = false;
  return true;
}
