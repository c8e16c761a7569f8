// The sign-in screen's rules that need no page: the e-mail rule, the checks
// before a registration, how the account service's answers read, and the
// address of the browser sign-in pages.

export const MIN_PASSWORD_LENGTH = 8;

// One or more characters that are neither white space nor "@", the "@", and
// after it such characters with a full stop that leaves some on both sides.
const EMAIL_RULE = /^[^\s@]+@[^\s@]+\.[^\s@]+$/u;

export function isValidEmail(text) {
  return EMAIL_RULE.test(String(text ?? '').trim());
}

// The e-mail as it is sent: trimmed and in lower case. Passwords are never
// changed.
export function normalizeEmail(text) {
  return String(text ?? '').trim().toLowerCase();
}

const SERVER_ERROR_KEYS = new Map([
  ['Invalid credentials', 'auth.errorInvalidCredentials'],
  ['Email is already registered', 'auth.errorEmailRegistered'],
  ['Invalid email format', 'auth.errorInvalidEmail'],
  ['Password must be at least 8 characters', 'auth.errorPasswordTooShort'],
  ['Email and password required', 'auth.errorEmailPasswordRequired'],
]);

// The message of a refused sign-in or registration: a known server text
// becomes its own message; anything else names only the HTTP status, never
// the server's words. Answers {key, values}.
export function authErrorMessage(errorText, status, form = 'login') {
  const key = SERVER_ERROR_KEYS.get(String(errorText ?? '').trim());
  if (key) return { key, values: {} };
  return { key: form === 'register' ? 'auth.registerFailedWithStatus' : 'auth.loginFailedWithStatus', values: { status } };
}

const ok = (status) => status >= 200 && status <= 299;
const text = (value) => (typeof value === 'string' ? value : '');

// What an answer of POST /auth/login means for the screen.
export function loginOutcome(status, body) {
  const answer = body && typeof body === 'object' ? body : {};
  if (!ok(status)) {
    if (answer.code === 'EMAIL_NOT_VERIFIED' && answer.challengeId) {
      return { kind: 'verify', challengeId: String(answer.challengeId), retryAfterSec: Number(answer.retryAfterSec) || 0 };
    }
    if (answer.code === 'CAPTCHA_REQUIRED' || answer.captchaRequired === true) return { kind: 'captcha' };
    if (answer.code === 'LOGIN_TOO_MANY_ATTEMPTS' && text(answer.message)) return { kind: 'server-text', text: answer.message };
    return { kind: 'refused', markBoth: true, ...authErrorMessage(answer.error, status, 'login') };
  }
  if (text(answer.token)) return { kind: 'signed-in', token: answer.token, refreshToken: text(answer.refreshToken) || null };
  return { kind: 'refused', markBoth: false, ...authErrorMessage('No token in response', status, 'login') };
}

// What an answer of POST /auth/register means for the screen.
export function registrationOutcome(status, body, typedEmail) {
  const answer = body && typeof body === 'object' ? body : {};
  if (!ok(status)) return { kind: 'refused', ...authErrorMessage(answer.error, status, 'register') };
  if (answer.requiresEmailVerification) {
    return {
      kind: 'verify',
      email: text(answer.email) || typedEmail,
      challengeId: answer.challengeId ? String(answer.challengeId) : '',
      retryAfterSec: Number(answer.retryAfterSec) || 0,
      emailSent: answer.verificationEmailSent !== false,
    };
  }
  if (text(answer.token)) return { kind: 'signed-in', token: answer.token, refreshToken: text(answer.refreshToken) || null };
  return { kind: 'refused', ...authErrorMessage('No token in response', status, 'register') };
}

// The first check a registration fails, in the screen's order, with the
// fields it marks; null when the form may be sent.
export function registrationRefusal({ email, password, confirm, privacy, dataProcessing }) {
  if (email !== '' && !isValidEmail(email)) return { key: 'auth.errorInvalidEmail', fields: ['email'] };
  if (password !== '' && password !== confirm) {
    return { key: 'auth.passwordConfirmationMismatch', fields: ['password', 'confirm'] };
  }
  if (password !== '' && Array.from(password).length < MIN_PASSWORD_LENGTH) {
    return { key: 'auth.errorPasswordTooShort', fields: ['password'] };
  }
  if (email === '' || password === '') {
    return { key: 'auth.errorEmailPasswordRequired', fields: [email === '' ? 'email' : null, password === '' ? 'password' : null].filter(Boolean) };
  }
  if (!privacy || !dataProcessing) return { key: 'auth.privacyConsentRequired', fields: ['privacy', 'dataProcessing'] };
  return null;
}

// The first check an e-mail sign-in fails, with the fields it marks.
export function loginRefusal({ email, password }) {
  if (email === '' || password === '') {
    return { key: 'auth.errorEmailPasswordRequired', fields: [email === '' ? 'email' : null, password === '' ? 'password' : null].filter(Boolean) };
  }
  if (!isValidEmail(email)) return { key: 'auth.errorInvalidEmail', fields: ['email'] };
  return null;
}

// The account service's sign-in page for "google" or "apple". `state` is
// the one-time value the returning link must bring back.
export function browserSignInUrl(apiBase, provider, { mode, locale, marketing = false, state }) {
  const url = new URL(`${String(apiBase).replace(/\/+$/, '')}/auth/${provider}`);
  const query = url.searchParams;
  query.set('transport', 'desktop');
  query.set('clientPlatform', 'desktop');
  query.set('mode', mode);
  query.set('locale', locale);
  if (mode === 'register') {
    query.set('acceptedPrivacy', 'true');
    query.set('acceptedDataProcessing', 'true');
    query.set('acceptedMarketing', marketing ? 'true' : 'false');
  }
  query.set('state', state);
  return url.toString();
}
