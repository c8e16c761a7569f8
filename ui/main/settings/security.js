// The security area: adding an e-mail address, changing the password, the
// data-rights page and logging out.
import {
  translate, formatMessage, errorMessageOf, getUiLanguage, submitOnEnter, showMessageText,
} from '../../shared/index.js';
import { confirmLogout } from '../../shared/confirm-dialogs.js';
import { AccountApiClient, AccountApiError, accountApi, clearAccountSession } from '../account.js';
import { group, text, button, statusLine, textInput } from './kit.js';
import { el, isSessionRunning, service, showSignInScreen, invoke } from './env.js';
import { makerSiteUrl, DATA_RIGHTS_PATH, openExternal } from '../links.js';

export const MIN_PASSWORD_LENGTH = 8;

export function markup() {
  return [
    group({ title: 'settings.noEmailTitle', hintKey: 'settings.noEmailHint', id: 'add-email-section', hidden: true }, `
  ${textInput('add-email-input', { type: 'email', placeholderKey: 'settings.noEmailTitle', attrs: 'autocomplete="email"' })}
  <div class="set-actions">${button('add-email-btn', 'settings.noEmailSend', 'set-btn primary')}</div>
  ${statusLine('add-email-status')}`),
    group({ title: 'settings.accountSecurity' }, `
  ${textInput('current-password-input', { type: 'password', labelKey: 'settings.currentPassword', placeholderKey: 'settings.currentPasswordPlaceholder', attrs: 'autocomplete="current-password"' })}
  ${textInput('new-password-input', { type: 'password', labelKey: 'settings.newPassword', placeholderKey: 'settings.newPasswordPlaceholder', attrs: 'autocomplete="new-password"' })}
  ${textInput('confirm-password-input', { type: 'password', labelKey: 'settings.confirmNewPassword', placeholderKey: 'settings.confirmNewPasswordPlaceholder', attrs: 'autocomplete="new-password"' })}
  <div class="set-actions">${button('change-password-btn', 'settings.changePassword', 'set-btn primary')}</div>
  ${statusLine('password-change-status', 'settings.passwordLocalOnly')}`),
    group({ title: 'settings.dataRights', hintKey: 'settings.dataRightsDesc' }, `
  <div class="set-actions">${button('open-data-rights-btn', 'settingsScreen.openDataRights')}</div>`),
    group({ title: 'settingsScreen.logout', hintKey: 'settingsScreen.logoutHint' }, `
  <div class="set-actions">${button('logout-btn', 'settingsScreen.logout', 'set-btn danger')}</div>`),
  ].join('\n');
}

function showStatus(id, message, kind = '') {
  const line = el(id);
  if (!line) return;
  showMessageText(line, message);
  line.classList.toggle('success', kind === 'success');
  line.classList.toggle('error', kind === 'error');
}

function socialProvider(profile) {
  const providers = Array.isArray(profile?.authProviders) ? profile.authProviders : [];
  return providers.includes('google') || providers.includes('apple');
}

// Which password change the profile allows. An account with a Google or
// Apple provider may set a password without the current one; an account
// with neither a password nor such a provider has nothing to change.
export function passwordRules(profile) {
  const social = socialProvider(profile);
  const local = profile?.hasLocalAuth !== false;
  return { refused: !local && !social, needsCurrent: local && !social };
}

// The checks before a password change, in order; answers the refusal's key
// or null. Passwords are compared and measured exactly as typed.
export function passwordRefusal({ signedIn, profile, current, next, confirm }) {
  if (!signedIn) return 'settings.passwordSignInRequired';
  const rules = passwordRules(profile);
  if (rules.refused) return 'settings.passwordGoogleOnly';
  if ((rules.needsCurrent && current === '') || next === '' || confirm === '') return 'settings.passwordFillAll';
  if (next !== confirm) return 'auth.passwordConfirmationMismatch';
  if (Array.from(next).length < MIN_PASSWORD_LENGTH) return 'settings.passwordTooShort';
  return null;
}

async function finishSignOut() {
  service('dropPendingRestartOverride');
  await clearAccountSession();
  showSignInScreen();
}

export async function logout() {
  if (!(await confirmLogout())) return false;
  const refreshToken = AccountApiClient.refreshToken;
  if (refreshToken) {
    try {
      await accountApi.auth.logout(refreshToken);
    } catch {
      // Logging out completes locally whatever the service answers.
    }
  }
  if (isSessionRunning()) {
    // Stopped as the start button stops it, while this account still owns
    // the history: its transcript is saved there before the sign-out.
    try {
      await (service('stopLiveSession') ?? invoke('stop_session', {}));
    } catch {
      // Same: the local sign-out goes on.
    }
  }
  await finishSignOut();
  return true;
}

export async function addEmail() {
  const input = el('add-email-input');
  const buttonEl = el('add-email-btn');
  const email = String(input?.value ?? '').trim();
  if (!email || !AccountApiClient.hasSession()) return;
  if (buttonEl) buttonEl.disabled = true;
  showStatus('add-email-status', '');
  try {
    const body = await accountApi.auth.requestEmail(email, getUiLanguage()).catch((error) => {
      if (!(error instanceof AccountApiError)) throw error;
      throw new Error(error.body?.message || error.body?.error || `HTTP ${error.status}`);
    });
    const message = body?.cooldownActive === true
      ? translate('settings.noEmailWait')
      : formatMessage('settings.noEmailSent', { email });
    showStatus('add-email-status', message, 'success');
  } catch (error) {
    showStatus('add-email-status', errorMessageOf(error), 'error');
  } finally {
    if (buttonEl) buttonEl.disabled = false;
  }
}

export async function changePassword() {
  const fields = ['current-password-input', 'new-password-input', 'confirm-password-input'].map(el);
  const [current, next, confirm] = fields.map((f) => String(f?.value ?? ''));
  const refusal = passwordRefusal({ signedIn: AccountApiClient.hasSession(), profile: AccountApiClient.profile, current, next, confirm });
  if (refusal) {
    showStatus('password-change-status', translate(refusal), 'error');
    return;
  }
  const buttonEl = el('change-password-btn');
  if (buttonEl) buttonEl.disabled = true;
  showStatus('password-change-status', translate('settings.passwordUpdating'));
  try {
    await accountApi.account.changePassword({ currentPassword: current, nextPassword: next, confirmPassword: confirm }).catch((error) => {
      if (!(error instanceof AccountApiError)) throw error;
      throw new Error(error.body?.error || `Password update failed with ${error.status}`);
    });
    for (const field of fields) if (field) field.value = '';
    service('dropPendingRestartOverride');
    await clearAccountSession();
    // The sign-in screen takes the place of this card: it tells the user.
    showSignInScreen({ notice: 'settings.passwordUpdated' });
  } catch (error) {
    showStatus('password-change-status', errorMessageOf(error), 'error');
  } finally {
    if (buttonEl?.isConnected) buttonEl.disabled = false;
  }
}

export function bind() {
  el('logout-btn')?.addEventListener('click', () => void logout());
  el('add-email-btn')?.addEventListener('click', () => void addEmail());
  const change = el('change-password-btn');
  change?.addEventListener('click', () => void changePassword());
  for (const id of ['current-password-input', 'new-password-input', 'confirm-password-input']) {
    const input = el(id);
    if (input) submitOnEnter(input, change);
  }
  el('open-data-rights-btn')?.addEventListener('click', () => void openExternal(makerSiteUrl(DATA_RIGHTS_PATH)));
}
