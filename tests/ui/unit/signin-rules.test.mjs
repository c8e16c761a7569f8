// The sign-in screen's rules without a page: the e-mail rule, the order of
// the registration checks, how the service's answers read, and the address
// of the browser sign-in pages.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  isValidEmail, normalizeEmail, authErrorMessage, loginOutcome, registrationOutcome, registrationRefusal, loginRefusal,
  browserSignInUrl,
} from '../../../ui/main/signin/rules.js';

test('the e-mail rule', () => {
  const cases = [
    ['ann@example.com', true], ['  ann@example.com  ', true], ['a@b.c', true], ['a.b@c.d.e', true], ['a@b.c.', true],
    ['a@b', false], ['@b.c', false], ['a@.c', false], ['a@b.', false], ['a b@c.d', false], ['a@@b.c', false],
    ['a@b c.d', false], ['', false], ['ann@exa\tmple.com', false],
  ];
  for (const [text, valid] of cases) assert.equal(isValidEmail(text), valid, JSON.stringify(text));
  assert.equal(normalizeEmail('  Ann.Lee@Example.COM '), 'ann.lee@example.com');
});

test('server errors map to their own message; anything else names only the status', () => {
  const cases = [
    ['Invalid credentials', 401, 'login', 'auth.errorInvalidCredentials', {}],
    [' Email is already registered ', 409, 'register', 'auth.errorEmailRegistered', {}],
    ['Invalid email format', 400, 'login', 'auth.errorInvalidEmail', {}],
    ['Password must be at least 8 characters', 400, 'register', 'auth.errorPasswordTooShort', {}],
    ['Email and password required', 400, 'login', 'auth.errorEmailPasswordRequired', {}],
    ['Database exploded at row 7', 500, 'login', 'auth.loginFailedWithStatus', { status: 500 }],
    ['', 502, 'register', 'auth.registerFailedWithStatus', { status: 502 }],
    [undefined, 418, 'login', 'auth.loginFailedWithStatus', { status: 418 }],
  ];
  for (const [text, status, form, key, values] of cases) {
    assert.deepEqual(authErrorMessage(text, status, form), { key, values }, String(text));
  }
});

test('what a sign-in answer means', () => {
  const cases = [
    ['unverified with a challenge', 403, { code: 'EMAIL_NOT_VERIFIED', challengeId: 'c-1', retryAfterSec: 30 },
      { kind: 'verify', challengeId: 'c-1', retryAfterSec: 30 }],
    ['unverified without a challenge is a plain refusal', 403, { code: 'EMAIL_NOT_VERIFIED', error: 'x' },
      { kind: 'refused', markBoth: true, key: 'auth.loginFailedWithStatus', values: { status: 403 } }],
    ['bot check by code', 429, { code: 'CAPTCHA_REQUIRED' }, { kind: 'captcha' }],
    ['bot check by flag', 400, { captchaRequired: true, error: 'Invalid credentials' }, { kind: 'captcha' }],
    ['too many attempts shows the text as sent', 429, { code: 'LOGIN_TOO_MANY_ATTEMPTS', message: 'Wait 5 minutes.' },
      { kind: 'server-text', text: 'Wait 5 minutes.' }],
    ['wrong password', 401, { error: 'Invalid credentials' },
      { kind: 'refused', markBoth: true, key: 'auth.errorInvalidCredentials', values: {} }],
    ['an unreadable answer', 500, null, { kind: 'refused', markBoth: true, key: 'auth.loginFailedWithStatus', values: { status: 500 } }],
    ['signed in', 200, { token: 'T', refreshToken: 'R' }, { kind: 'signed-in', token: 'T', refreshToken: 'R' }],
    ['signed in without a refresh token', 200, { token: 'T' }, { kind: 'signed-in', token: 'T', refreshToken: null }],
    ['success without a token', 200, {}, { kind: 'refused', markBoth: false, key: 'auth.loginFailedWithStatus', values: { status: 200 } }],
  ];
  for (const [name, status, body, expected] of cases) assert.deepEqual(loginOutcome(status, body), expected, name);
});

test('what a registration answer means', () => {
  const cases = [
    ['verification, mail sent', 200, { requiresEmailVerification: true, email: 'b@c.de', challengeId: 'ch', retryAfterSec: 60 },
      { kind: 'verify', email: 'b@c.de', challengeId: 'ch', retryAfterSec: 60, emailSent: true }],
    ['verification, mail not sent, typed address', 200, { requiresEmailVerification: true, verificationEmailSent: false },
      { kind: 'verify', email: 'typed@x.io', challengeId: '', retryAfterSec: 0, emailSent: false }],
    ['signed in at once', 201, { token: 'T' }, { kind: 'signed-in', token: 'T', refreshToken: null }],
    ['refused', 409, { error: 'Email is already registered' }, { kind: 'refused', key: 'auth.errorEmailRegistered', values: {} }],
  ];
  for (const [name, status, body, expected] of cases) assert.deepEqual(registrationOutcome(status, body, 'typed@x.io'), expected, name);
});

test('registration checks run in order; passwords are taken as typed', () => {
  const good = { email: 'ann@example.com', password: 'secret-88', confirm: 'secret-88', privacy: true, dataProcessing: true };
  const cases = [
    ['all good', {}, null],
    ['an invalid address comes first', { email: 'ann@', password: 'x', confirm: 'y', privacy: false }, 'auth.errorInvalidEmail'],
    ['a mismatch before the length', { password: 'short', confirm: 'shorter' }, 'auth.passwordConfirmationMismatch'],
    ['seven characters, matching, before any consent', { password: '1234567', confirm: '1234567', privacy: false }, 'auth.errorPasswordTooShort'],
    ['blanks count as typed', { password: '  pass  ', confirm: '  pass  ' }, null],
    ['an empty address', { email: '' }, 'auth.errorEmailPasswordRequired'],
    ['an empty password', { password: '', confirm: '' }, 'auth.errorEmailPasswordRequired'],
    ['no privacy consent', { privacy: false }, 'auth.privacyConsentRequired'],
    ['no data-processing consent', { dataProcessing: false }, 'auth.privacyConsentRequired'],
  ];
  for (const [name, change, key] of cases) assert.equal(registrationRefusal({ ...good, ...change })?.key ?? null, key, name);
  assert.deepEqual(registrationRefusal({ ...good, password: 'a', confirm: 'b' }).fields, ['password', 'confirm']);
});

test('sign-in checks: both fields needed, then the address rule', () => {
  const cases = [
    [{ email: '', password: '' }, 'auth.errorEmailPasswordRequired', ['email', 'password']],
    [{ email: 'a@b.cd', password: '' }, 'auth.errorEmailPasswordRequired', ['password']],
    [{ email: 'nobody', password: 'x' }, 'auth.errorInvalidEmail', ['email']],
  ];
  for (const [input, key, fields] of cases) assert.deepEqual(loginRefusal(input), { key, fields });
  assert.equal(loginRefusal({ email: 'a@b.cd', password: ' ' }), null);
});

test('the browser sign-in pages carry the one-time state', () => {
  const login = new URL(browserSignInUrl('https://acc.example/api/', 'google', { mode: 'login', locale: 'ja', state: 's1' }));
  assert.equal(`${login.origin}${login.pathname}`, 'https://acc.example/api/auth/google');
  assert.deepEqual(Object.fromEntries(login.searchParams), {
    transport: 'desktop', clientPlatform: 'desktop', mode: 'login', locale: 'ja', state: 's1',
  });
  const register = new URL(browserSignInUrl('https://acc.example/api', 'apple', { mode: 'register', locale: 'en', marketing: false, state: 's&2' }));
  assert.equal(register.pathname, '/api/auth/apple');
  assert.deepEqual(Object.fromEntries(register.searchParams), {
    transport: 'desktop', clientPlatform: 'desktop', mode: 'register', locale: 'en',
    acceptedPrivacy: 'true', acceptedDataProcessing: 'true', acceptedMarketing: 'false', state: 's&2',
  });
});
