// The sign-in screen against the real back end: the program's test host
// serves the page and records the addresses it is asked to open, a private
// keyring keeps the session, and a fake account service on 127.0.0.1 answers
// sign-in, registration, one-time codes and the bot check, and hands the
// browser sign-in's state back in its link.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { newPage, gotoAndSettle, screenshot, WAIT_MS } from '../support/browser.mjs';
import { startTestHost, skipWithoutProgram as skip } from '../support/testhost.mjs';
import { routeAccountService } from '../support/fake-account.mjs';
import { waitUntil } from '../support/live-world.mjs';
import { useProgramPages } from '../support/program-pages.mjs';
import { outsideTables } from '../support/table-texts.mjs';

const ACCOUNT_ORIGIN = 'https://account.parlevo.app';
const PASSWORD = ' pass word 9 ';

let browser;
let account;
// Per test: how the service answers a sign-in, and the bot check's state.
let world;

function freshWorld() {
  return { captchaFirst: false, checkPolls: 0, verified: false, admin: false };
}

const { hosts } = useProgramPages({
  account: {
    routes: {
      'POST /api/auth/login': (r) => {
        const body = JSON.parse(r.body);
        if (body.email !== 'ann.lee@example.com' || body.password !== PASSWORD) return [401, { error: 'Invalid credentials' }];
        if (world.captchaFirst && body.captchaProof !== 'chk-1') return [429, { code: 'CAPTCHA_REQUIRED' }];
        if (world.needsVerification && !world.verified) {
          return [403, { code: 'EMAIL_NOT_VERIFIED', challengeId: 'ch-login', retryAfterSec: 30 }];
        }
        return [200, { token: 'T-mail', refreshToken: 'R-mail' }];
      },
      'POST /api/auth/captcha/start': () => [200, { url: 'https://check.example/solve?id=chk-1', id: 'chk-1' }],
      'GET /api/auth/captcha/poll/chk-1': () => {
        world.checkPolls += 1;
        return [200, { solved: world.checkPolls >= 2 }];
      },
      'POST /api/auth/register': (r) => {
        const body = JSON.parse(r.body);
        world.needsVerification = true;
        return [200, { requiresEmailVerification: true, email: body.email, challengeId: 'ch-reg', retryAfterSec: 45, verificationEmailSent: true }];
      },
      'POST /api/auth/otp/verify': (r) => {
        const body = JSON.parse(r.body);
        if (body.code !== '246810') return [400, { code: 'OTP_INVALID' }];
        world.verified = true;
        return [200, {}];
      },
      // The browser page signs in and sends the user back with its state.
      'GET /api/auth/google': (r) => [200, { link: `parlevo://auth?token=T-google&refreshToken=R-google&state=${r.query.state}` }],
      'POST /api/auth/logout': () => [200, { ok: true }],
      'POST /api/account/change-password': () => [200, { ok: true }],
      'GET /api/auth/me': (r) => [200, profileFor(r)],
      'GET /api/account/overview': (r) => [200, { user: profileFor(r) }],
      'GET /api/admin/overview': () => [200, { metrics: { userCount: 2, sessionCount: 1 } }],
      'GET /api/admin/users': () => [200, [{ email: '<img src=x onerror=alert(1)>@example.com' }, { email: 'bo@example.com' }]],
      'GET /api/admin/sessions': () => [200, [{ user: { email: 'bo@example.com' }, durationSec: 95, closeReason: '<b>client</b> closed' }]],
    },
  },
}, (started) => ({ browser, account } = started));

function profileFor() {
  return { id: 'u-1', email: 'ann.lee@example.com', preferredLocale: 'en', hasLocalAuth: true, isAdmin: world.admin };
}

async function openSignIn({ beforeLoad, ...options } = {}) {
  world = freshWorld();
  const host = await startTestHost({ keyring: true });
  hosts.push(host);
  const page = await newPage(browser, { viewport: { width: 1200, height: 820 }, ...options });
  await routeAccountService(page, ACCOUNT_ORIGIN, account);
  await beforeLoad?.(page);
  await gotoAndSettle(page, host.page('/index.html'));
  await page.waitForSelector('#login-box:not([hidden])');
  return { host, page };
}

const invokeIn = (page, command, args = {}) =>
  page.evaluate(async ([c, a]) => (await import('/shared/bridge.js')).invoke(c, a), [command, args]);
const readSecret = (page) => invokeIn(page, 'read_session_secret');
const sent = (path) => account.requests.filter((r) => r.path === `/api${path}`);

const statusText = (page, id) => page.evaluate((i) => {
  const line = document.getElementById(i);
  return line && !line.hidden ? line.textContent : '';
}, id);

async function signInByMail(page) {
  await page.fill('#auth-email', '  Ann.Lee@Example.com ');
  await page.fill('#auth-password', PASSWORD);
  await page.press('#auth-password', 'Enter');
}

describe('sign-in screen', { skip }, () => {
  test('e-mail sign-in reaches the shell, keeps the tokens in the keychain and a new page restores them', async () => {
    const { host, page } = await openSignIn();
    await screenshot(page, 'signin-en');
    await page.fill('#auth-email', 'nobody');
    await page.fill('#auth-password', 'x');
    await page.click('#auth-login-btn');
    assert.equal(await statusText(page, 'auth-login-status'), 'Invalid email format.');
    await page.fill('#auth-password', 'wrong');
    await page.fill('#auth-email', 'ann.lee@example.com');
    await page.click('#auth-login-btn');
    await page.waitForFunction(() => document.getElementById('auth-login-status').textContent === 'Email or password is incorrect.');
    assert.equal(await page.evaluate(() => document.querySelectorAll('#login-box .invalid').length), 2);
    assert.deepEqual(await outsideTables(page, ['#login-box']), []);

    await signInByMail(page);
    await page.waitForSelector('.shell');
    assert.deepEqual(JSON.parse(sent('/auth/login').at(-1).body), { email: 'ann.lee@example.com', password: PASSWORD, otp: true });
    assert.deepEqual(await readSecret(page), { accessToken: 'T-mail', refreshToken: 'R-mail' });

    const again = await newPage(browser);
    await routeAccountService(again, ACCOUNT_ORIGIN, account);
    await gotoAndSettle(again, host.page('/index.html'));
    await again.waitForSelector('.shell');
    await waitUntil(() => sent('/auth/me').some((r) => r.authorization === 'Bearer T-mail'), 'the profile with the restored token');
    assert.deepEqual([page.errors.filter((e) => !e.endsWith('/api/auth/login')), again.errors], [[], []]);
    await again.close();
    await page.close();
  });

  test('after CAPTCHA_REQUIRED the next attempt runs the bot check in the browser and sends its proof', async () => {
    const { host, page } = await openSignIn();
    world.captchaFirst = true;
    await signInByMail(page);
    await page.waitForFunction(() => document.getElementById('auth-login-status').textContent === 'Verify you are human');
    assert.deepEqual(await host.opened(), []);
    await page.click('#auth-login-btn');
    await page.waitForSelector('.shell', { timeout: WAIT_MS * 2 });
    assert.deepEqual(await host.opened(), ['https://check.example/solve?id=chk-1']);
    assert.equal(world.checkPolls, 2);
    assert.equal(JSON.parse(sent('/auth/login').at(-1).body).captchaProof, 'chk-1');
    assert.deepEqual(page.errors.filter((e) => !/429/.test(e)), []);
    await page.close();
  });

  test('a registration that needs verification goes through the code panel to the shell', async () => {
    const { page } = await openSignIn();
    await page.click('#switch-to-register');
    await page.fill('#reg-email', 'ann.lee@example.com');
    await page.fill('#reg-password', PASSWORD);
    await page.fill('#reg-password-confirm', PASSWORD);
    await page.click('#auth-register-btn');
    assert.equal(await statusText(page, 'auth-register-status'), 'Please agree to the Privacy Policy and Data Processing Notice.');
    await page.check('#reg-accepted-privacy');
    await page.check('#reg-accepted-data-processing');
    await page.click('#auth-register-btn');
    await page.waitForSelector('#auth-otp-panel:not([hidden])');
    const register = JSON.parse(sent('/auth/register').at(-1).body);
    assert.deepEqual(register, {
      email: 'ann.lee@example.com', password: PASSWORD, otp: true, acceptedPrivacy: true, acceptedDataProcessing: true,
      acceptedMarketing: false, locale: 'en',
    });
    await page.fill('[data-otp-code]', '12-34');
    assert.equal(await page.inputValue('[data-otp-code]'), '1234');
    assert.equal(await page.isDisabled('[data-otp-submit]'), true);
    assert.match(await page.textContent('[data-otp-resend]'), /^Resend in 4[45] seconds$/);
    await page.fill('[data-otp-code]', '999999');
    await page.click('[data-otp-submit]');
    await page.waitForFunction(() => document.querySelector('[data-otp-status]').textContent === 'The code is incorrect or expired.');
    await screenshot(page, 'signin-code-panel');
    await page.fill('[data-otp-code]', '246810');
    await page.click('[data-otp-submit]');
    await page.waitForSelector('.shell');
    assert.deepEqual(await readSecret(page), { accessToken: 'T-mail', refreshToken: 'R-mail' });
    await page.close();
  });

  test('Google opens the service page with a one-time state; only the link that brings it back signs in', async () => {
    const { host, page } = await openSignIn();
    await page.click('#auth-google-btn');
    const opened = new URL(await waitUntil(async () => (await host.opened()).at(0), 'the Google page'));
    assert.equal(`${opened.origin}${opened.pathname}`, `${ACCOUNT_ORIGIN}/api/auth/google`);
    assert.deepEqual({ ...Object.fromEntries(opened.searchParams), state: '' }, {
      transport: 'desktop', clientPlatform: 'desktop', mode: 'login', locale: 'en', state: '',
    });
    // The service page, as the browser would load it, answers with the link.
    const echo = await (await fetch(`${account.url}${opened.pathname}${opened.search}`)).json();

    for (const forged of ['parlevo://auth?token=EVIL&refreshToken=R', `parlevo://auth?token=EVIL&state=${'f'.repeat(32)}`]) {
      await host.deepLink(forged);
      await page.waitForSelector('#auth-login-status:not([hidden])');
      await page.evaluate(() => { document.getElementById('auth-login-status').hidden = true; });
      assert.equal(await page.locator('.shell').count(), 0, forged);
      assert.equal(await readSecret(page), null, forged);
    }
    await host.deepLink(echo.link);
    await page.waitForSelector('.shell');
    assert.deepEqual(await readSecret(page), { accessToken: 'T-google', refreshToken: 'R-google' });

    // Signed in, a link with a state nobody is waiting for changes nothing.
    await host.deepLink(`parlevo://auth?token=EVIL2&state=${opened.searchParams.get('state')}`);
    await page.locator('.toast-error').first().waitFor({ state: 'visible' });
    assert.deepEqual(await readSecret(page), { accessToken: 'T-google', refreshToken: 'R-google' });
    await page.close();
  });

  test('when the system browser cannot be started the screen says so and offers the address to copy', async () => {
    // The program's bridge refuses to open anything, as when no browser starts.
    const refuseOpening = (page) => page.routeWebSocket(/\/__parlevo\/ipc/, (ws) => {
      const server = ws.connectToServer();
      ws.onMessage((message) => {
        const msg = JSON.parse(message);
        if (msg.kind === 'invoke' && msg.cmd === 'open_external_url') {
          ws.send(JSON.stringify({ kind: 'answer', id: msg.id, type: 'error', body: 'failed to open browser' }));
        } else server.send(message);
      });
    });
    const { host, page } = await openSignIn({ beforeLoad: refuseOpening });
    await page.click('#auth-apple-btn');
    await page.waitForSelector('#auth-browser-fallback:not([hidden])');
    assert.equal(await statusText(page, 'auth-login-status'), 'Unable to open the default browser. Please try again.');
    const address = new URL(await page.inputValue('#auth-browser-address'));
    assert.equal(address.pathname, '/api/auth/apple');
    assert.match(address.searchParams.get('state'), /^[0-9a-f]{32}$/);
    assert.deepEqual(await host.opened(), []);
    // The address still completes the sign-in when opened by hand.
    await host.deepLink(`parlevo://auth?token=T-apple&state=${address.searchParams.get('state')}`);
    await page.waitForSelector('.shell');
    await page.close();
  });

  test('the sign-in screen in Japanese, and the window buttons reach the window', async () => {
    const { page } = await openSignIn();
    await page.selectOption('#auth-ui-language', 'ja');
    await page.waitForFunction(() => document.documentElement.lang === 'ja');
    assert.equal(await page.getAttribute('#auth-lang-flag', 'src'), '/flags/ja.svg');
    assert.notEqual(await page.textContent('#login-box h1'), 'Sign in');
    await screenshot(page, 'signin-ja');
    for (const id of ['auth-center-btn', 'auth-min-btn', 'auth-close-btn']) await page.click(`#${id}`);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

describe('leaving the account', { skip }, () => {
  async function signedInShell() {
    const opened = await openSignIn();
    await signInByMail(opened.page);
    await opened.page.waitForSelector('.shell');
    await opened.page.waitForFunction(() => document.querySelector('[data-acct-name]')?.textContent === 'ann.lee', null, { timeout: WAIT_MS });
    return opened;
  }

  async function openSecurity(page) {
    await page.click('#acct-btn');
    await page.click('#acct-menu [data-goto="settings"][data-goto-area="security"]');
  }

  async function assertCleared(page) {
    await page.waitForSelector('#login-box:not([hidden])');
    assert.equal(await page.locator('.shell').count(), 0);
    assert.equal(await readSecret(page), null);
    const left = await page.evaluate(() => ({ org: localStorage.getItem('parlevo.activeOrg'), email: document.getElementById('auth-email').value }));
    assert.deepEqual(left, { org: null, email: '' });
  }

  test('sign-out lands on the sign-in screen with everything cleared', async () => {
    const { page } = await signedInShell();
    await page.click('#acct-btn');
    await page.click('#acct-menu [data-acct-signout]');
    await page.click('.set-dialog .danger-solid');
    await assertCleared(page);
    await waitUntil(() => sent('/auth/logout').some((r) => JSON.parse(r.body).refreshToken === 'R-mail'), 'the logout request');
    await page.close();
  });

  test('a saved password fills the form after sign-out; clearing it forgets it', async () => {
    const { page } = await openSignIn();
    await page.check('#auth-save-password');
    await signInByMail(page);
    await page.waitForSelector('.shell');
    await page.waitForFunction(() => document.querySelector('[data-acct-name]')?.textContent === 'ann.lee', null, { timeout: WAIT_MS });
    assert.deepEqual(await invokeIn(page, 'read_saved_login_credential'), { email: 'ann.lee@example.com', password: PASSWORD });
    await page.click('#acct-btn');
    await page.click('#acct-menu [data-acct-signout]');
    await page.click('.set-dialog .danger-solid');
    await page.waitForSelector('#auth-clear-saved-password:not([hidden])');
    const filled = () => page.evaluate(() => ({
      email: document.getElementById('auth-email').value, password: document.getElementById('auth-password').value,
      saved: document.getElementById('auth-save-password').checked, focus: document.activeElement?.id,
    }));
    assert.deepEqual(await filled(), { email: 'ann.lee@example.com', password: PASSWORD, saved: true, focus: 'auth-password' });
    await page.click('#auth-clear-saved-password');
    await page.waitForSelector('#auth-clear-saved-password[hidden]', { state: 'attached' });
    assert.deepEqual(await filled(), { email: 'ann.lee@example.com', password: '', saved: false, focus: 'auth-password' });
    assert.equal(await invokeIn(page, 'read_saved_login_credential'), null);
    await page.close();
  });

  test('a password change signs out; the passwords go as typed', async () => {
    const { page } = await signedInShell();
    await openSecurity(page);
    await page.fill('#current-password-input', PASSWORD);
    await page.fill('#new-password-input', ' new pass 1 ');
    await page.fill('#confirm-password-input', ' new pass 1 ');
    await page.click('#change-password-btn');
    await assertCleared(page);
    assert.deepEqual(JSON.parse(sent('/account/change-password').at(-1).body), {
      currentPassword: PASSWORD, nextPassword: ' new pass 1 ', confirmPassword: ' new pass 1 ',
    });
    await page.close();
  });

  test('an administrator sees the console; service texts stay text', async () => {
    const { page } = await openSignIn();
    world.admin = true;
    await signInByMail(page);
    await page.waitForSelector('.shell');
    await page.click('.app-sidebar [data-goto="settings"]');
    await page.click('[data-settings-tab="general"]');
    await page.waitForFunction(() => document.getElementById('admin-action-status')?.textContent === 'Management tools ready.');
    const console_ = await page.evaluate(() => ({
      hidden: document.getElementById('admin-section').hidden,
      overview: document.getElementById('admin-overview-list').innerText.split('\n'),
      users: document.getElementById('admin-users-list').innerText.split('\n'),
      sessions: document.getElementById('admin-sessions-list').innerText,
      markup: document.querySelectorAll('#admin-section img, #admin-section b').length,
    }));
    assert.deepEqual(console_, {
      hidden: false,
      overview: ['Users 2', 'Sessions 1'],
      users: ['<img src=x onerror=alert(1)>@example.com', 'bo@example.com'],
      sessions: 'bo@example.com 95s • <b>client</b> closed',
      markup: 0,
    });
    await page.evaluate(() => document.getElementById('admin-section').scrollIntoView());
    await screenshot(page, 'account-admin-console', { fullPage: false });
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
