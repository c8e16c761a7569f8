// The main window's start-up, browser sign-in, screen shell, navigation and
// language switching against the real back end: the program's test host
// serves the pages and carries the commands, a private keyring keeps the
// session, and a fake account service on 127.0.0.1 answers the account
// requests.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { newPage, gotoAndSettle, screenshot, REPO_ROOT, WAIT_MS } from '../support/browser.mjs';
import { startTestHost, skipWithoutProgram as skip } from '../support/testhost.mjs';
import { routeAccountService } from '../support/fake-account.mjs';
import { waitUntil } from '../support/live-world.mjs';
import { useProgramPages } from '../support/program-pages.mjs';

const ACCOUNT_ORIGIN = 'https://account.parlevo.app';
const SCREENS = ['live', 'recordings', 'meetings', 'translate', 'fileJobs', 'call', 'tts', 'settings', 'help'];
const strings = (code) => JSON.parse(readFileSync(join(REPO_ROOT, 'ui', 'i18n', `${code}.json`), 'utf8'));

let browser;
let account;
let refreshAnswer = [500, {}];
let ticketAnswer = [200, { ticket: 'tk-0123456789' }];
// Every test runs its own program; it ends with the test, failed or not.
const { hosts } = useProgramPages({
  account: {
    routes: {
      'POST /api/auth/logout': () => [200, { ok: true }],
      'POST /api/auth/refresh': () => refreshAnswer,
      'POST /api/auth/ws-ticket': () => ticketAnswer,
    },
  },
}, (started) => ({ browser, account } = started));

async function startHost(options = {}) {
  const host = await startTestHost({ keyring: true, ...options });
  hosts.push(host);
  return host;
}

async function openMain(host, options = {}) {
  const page = await newPage(browser, options);
  await routeAccountService(page, ACCOUNT_ORIGIN, account);
  await gotoAndSettle(page, host.page('/index.html'));
  return page;
}

// Commands as the page sends them, through its own bridge to the back end.
const invokeIn = (page, command, args = {}) =>
  page.evaluate(async ([c, a]) => (await import('/shared/bridge.js')).invoke(c, a), [command, args]);

const readSecret = (page) => invokeIn(page, 'read_session_secret');

// A host whose keychain already holds a session: the sign-in screen shows
// first, the page stores the tokens, and the reload signs in from them.
async function signedIn(options = {}) {
  const host = await startHost();
  const page = await openMain(host, options);
  await page.waitForSelector('#auth-google-btn');
  await invokeIn(page, 'write_session_secret', { payload: { accessToken: 'A', refreshToken: 'R' } });
  await page.reload({ waitUntil: 'load' });
  await page.waitForSelector('.shell');
  await page.waitForFunction(() => document.querySelector('[data-acct-name]')?.textContent === 'ann.lee', null, { timeout: WAIT_MS });
  return { host, page };
}

const refusal = (page) =>
  page.waitForFunction(() => {
    const line = document.getElementById('auth-login-status');
    return (line && !line.hidden && line.textContent.trim()) || document.querySelector('.toast-error')?.textContent.trim();
  }, null, { timeout: WAIT_MS });

describe('sign-in', { skip }, () => {
  test('the browser sign-in completes through the state-bound link and is kept in the keychain', async () => {
    const host = await startHost();
    const page = await openMain(host);
    await page.waitForSelector('#auth-google-btn');
    assert.equal(await page.locator('.shell').count(), 0);
    assert.equal(await readSecret(page), null);

    // Nothing pending: refused, visibly, nothing stored.
    await host.deepLink('parlevo://auth?token=EVIL&refreshToken=R');
    await refusal(page);
    assert.equal(await page.locator('.shell').count(), 0);
    assert.equal(await readSecret(page), null);

    await page.click('#auth-google-btn');
    const opened = await waitUntil(async () => (await host.opened()).at(0), 'the sign-in address');
    const url = new URL(opened);
    assert.equal(url.origin, ACCOUNT_ORIGIN);
    assert.equal(url.pathname, '/api/auth/google');
    assert.equal(url.searchParams.get('transport'), 'desktop');
    const state = url.searchParams.get('state');
    assert.match(state, /^[0-9a-f]{32}$/);

    // A wrong state is refused; the genuine sign-in stays pending.
    await page.evaluate(() => { document.getElementById('auth-login-status').hidden = true; });
    await host.deepLink(`parlevo://auth?token=EVIL&refreshToken=R&state=${'0'.repeat(32)}`);
    await refusal(page);
    assert.equal(await page.locator('.shell').count(), 0);
    assert.equal(await readSecret(page), null);

    await host.deepLink(`parlevo://auth?token=T1&refreshToken=R1&state=${state}`);
    await page.waitForSelector('.shell');
    assert.deepEqual(await readSecret(page), { accessToken: 'T1', refreshToken: 'R1' });
    await waitUntil(() => account.requests.some((r) => r.path === '/api/auth/me' && r.authorization === 'Bearer T1'), 'the profile request');

    // Used up: the same link again changes nothing.
    await host.deepLink(`parlevo://auth?token=T2&state=${state}`);
    await page.locator('.toast-error').first().waitFor({ state: 'visible' });
    assert.deepEqual(await readSecret(page), { accessToken: 'T1', refreshToken: 'R1' });
    assert.deepEqual(page.errors, []);

    // A fresh page of the same program signs in from the keychain.
    const again = await openMain(host);
    await again.waitForSelector('.shell');
    assert.equal(await again.locator('#auth-google-btn').count(), 0);
    assert.deepEqual(again.errors, []);
    await again.close();
    await page.close();
  });

  test('a sign-in link that started the program is refused', async () => {
    const host = await startHost({ args: ['parlevo://auth?token=EVIL&refreshToken=R'] });
    const page = await openMain(host);
    await page.waitForSelector('#auth-google-btn');
    await refusal(page);
    assert.equal(await page.locator('.shell').count(), 0);
    assert.equal(await readSecret(page), null);
    await page.close();
  });
});

describe('an expired sign-in', { skip }, () => {
  test('a refused ticket and a refused renewal: the sign-in screen says so, with the address filled in', async () => {
    const { page } = await signedIn();
    const address = await page.evaluate(() => import('/main/account.js').then((m) => m.AccountApiClient.profile?.email));
    assert.match(address ?? '', /@/);
    ticketAnswer = [401, { error: 'unauthorized' }];
    refreshAnswer = [401, { error: 'Invalid refresh token' }];
    try {
      await page.evaluate(() => import('/main/account.js').then((m) => m.fetchWsTicket()).catch(() => null));
      await page.waitForSelector('#auth-login-status:not([hidden])');
      assert.equal(await page.textContent('#auth-login-status'), 'Your sign-in has expired. Sign in again to go on.');
      assert.equal(await page.inputValue('#auth-email'), address);
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'auth-password');
      await screenshot(page, 'host-signin-expired', { fullPage: false });
      assert.equal(await readSecret(page), null);
    } finally {
      ticketAnswer = [200, { ticket: 'tk-0123456789' }];
      refreshAnswer = [500, {}];
    }
    await page.close();
  });
});

describe('start-up from a stored refresh token', { skip }, () => {
  const cases = [
    { name: 'renewed', answer: [200, { token: 'T9', refreshToken: 'R9' }], shell: true, kept: { accessToken: 'T9', refreshToken: 'R9' } },
    { name: 'rejected', answer: [401, { error: 'Invalid refresh token' }], shell: false, kept: null },
  ];
  for (const c of cases) {
    test(`a ${c.name} refresh token`, async () => {
      refreshAnswer = c.answer;
      const host = await startHost();
      const page = await openMain(host);
      await page.waitForSelector('#auth-google-btn');
      await invokeIn(page, 'write_session_secret', { payload: { accessToken: '', refreshToken: 'R-old' } });
      const sent = account.requests.length;
      await page.reload({ waitUntil: 'load' });
      await page.waitForSelector(c.shell ? '.shell' : '#auth-google-btn');
      const refreshes = account.requests.slice(sent).filter((r) => r.path === '/api/auth/refresh');
      assert.deepEqual(refreshes.map((r) => JSON.parse(r.body)), [{ refreshToken: 'R-old' }]);
      assert.deepEqual(await readSecret(page), c.kept);
      // A refused renewal is said to have expired, not left as an empty form.
      if (!c.shell) assert.equal(await page.textContent('#auth-login-status'), 'Your sign-in has expired. Sign in again to go on.');
      await page.close();
    });
  }
});

describe('shell', { skip }, () => {
  test('every screen of the sidebar shows without a fault; studio leaves the screen as it is', async () => {
    const { page } = await signedIn();
    for (const id of SCREENS) {
      await page.click(`.app-sidebar [data-goto="${id}"]`);
      await page.waitForTimeout(300);
      const state = await page.evaluate(() => ({
        screen: document.querySelector('.shell').dataset.screen,
        shown: [...document.querySelectorAll('[data-screen-panel]')].filter((s) => !s.hidden).map((s) => s.dataset.screenPanel),
        current: [...document.querySelectorAll('.app-sidebar [aria-current="page"]')].map((b) => b.dataset.goto),
        filled: document.querySelector('[data-screen-panel]:not([hidden])')?.textContent.trim().length > 0,
        faults: [...document.querySelectorAll('.section-error, .app-error-banner')].map((e) => e.textContent.trim()),
      }));
      assert.deepEqual(state, { screen: id, shown: [id], current: [id], filled: true, faults: [] }, id);
    }
    await page.click('.app-sidebar [data-goto="studio"]');
    assert.equal(await page.evaluate(() => document.querySelector('.shell').dataset.screen), 'help');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('the rail is remembered across a reload; the screen is not', async () => {
    const { page } = await signedIn();
    await page.click('.app-sidebar [data-goto="tts"]');
    await page.click('#sidebar-toggle-btn');
    const rail = () => page.evaluate(() => ({
      sidebar: document.querySelector('.shell').dataset.sidebar,
      expanded: document.getElementById('sidebar-toggle-btn').getAttribute('aria-expanded'),
      screen: document.querySelector('.shell').dataset.screen,
      labels: [...document.querySelectorAll('.app-sidebar .nav-label')].filter((l) => l.offsetWidth > 0).length,
    }));
    assert.deepEqual(await rail(), { sidebar: 'rail', expanded: 'false', screen: 'tts', labels: 0 });
    await page.reload({ waitUntil: 'load' });
    await page.waitForSelector('.shell');
    assert.deepEqual(await rail(), { sidebar: 'rail', expanded: 'false', screen: 'live', labels: 0 });
    await page.click('#sidebar-toggle-btn');
    assert.equal((await rail()).sidebar, 'expanded');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('the account menu shows the account, opens the account screen and closes on Escape', async () => {
    const { page } = await signedIn();
    await page.click('#acct-btn');
    await page.locator('#acct-menu').waitFor({ state: 'visible' });
    const menu = await page.evaluate(() => ({
      expanded: document.getElementById('acct-btn').getAttribute('aria-expanded'),
      initials: document.querySelector('#acct-menu [data-acct-initials]')?.textContent,
      email: document.querySelector('#acct-menu [data-acct-email]')?.textContent,
      locale: document.getElementById('am-locale').value,
    }));
    assert.deepEqual(menu, { expanded: 'true', initials: 'AL', email: 'ann.lee@example.com', locale: 'en' });
    await page.keyboard.press('Escape');
    await page.locator('#acct-menu').waitFor({ state: 'hidden' });

    await page.click('#acct-btn');
    await page.click('#acct-menu [data-goto="account"]');
    const shown = await page.evaluate(() => ({
      screen: document.querySelector('.shell').dataset.screen,
      current: document.querySelectorAll('.app-sidebar [aria-current]').length,
      marked: document.getElementById('acct-btn').classList.contains('is-current'),
      menuHidden: document.getElementById('acct-menu').hidden,
    }));
    assert.deepEqual(shown, { screen: 'account', current: 0, marked: true, menuHidden: true });
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('signing out from the account menu clears the keychain and shows the sign-in screen', async () => {
    const { page } = await signedIn();
    await page.click('#acct-btn');
    await page.click('#acct-menu [data-acct-signout]');
    await page.click('.set-dialog .danger-solid');
    await page.waitForSelector('#auth-google-btn');
    assert.equal(await page.locator('.shell').count(), 0);
    assert.equal(await readSecret(page), null);
    await waitUntil(() => account.requests.some((r) => r.path === '/api/auth/logout' && JSON.parse(r.body || '{}').refreshToken === 'R'), 'the logout request');
    await page.reload({ waitUntil: 'load' });
    await page.waitForSelector('#auth-google-btn');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('a language change is applied, saved and sent to the account once per new language', async () => {
    const { host, page } = await signedIn();
    const patches = () => account.requests.filter((r) => r.path === '/api/account/preferred-locale' && r.authorization === 'Bearer A');
    const before = patches().length;
    const liveLabel = () => page.locator('.app-sidebar [data-goto="live"] .nav-label').textContent();
    const saved = () => JSON.parse(readFileSync(host.settingsPath, 'utf8')).uiLanguage;
    // The account already prefers English: nothing to send.
    assert.equal(await liveLabel(), strings('en')['nav.live']);

    // From the account menu.
    await page.click('#acct-btn');
    await page.selectOption('#am-locale', 'vi');
    // The page redraws its texts once the save has answered, a moment after the file is written.
    await waitUntil(() => saved() === 'vi', 'the saved language');
    await waitUntil(async () => (await liveLabel()) === strings('vi')['nav.live'], 'the Vietnamese labels');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'vi');

    // From the settings screen, then the same language once more.
    await page.focus('#am-locale');
    await page.keyboard.press('Escape');
    await page.locator('#acct-menu').waitFor({ state: 'hidden' });
    await page.click('.app-sidebar [data-goto="settings"]');
    await page.click('[data-settings-tab="general"]');
    await page.selectOption('#ui-language', 'de');
    await waitUntil(() => saved() === 'de', 'the saved language');
    await waitUntil(async () => (await page.locator('.app-sidebar [data-goto="settings"] .nav-label').textContent()) === strings('de')['nav.settings'], 'the German labels');
    await page.selectOption('#ui-language', 'de');
    await waitUntil(() => patches().length >= before + 2, 'the second locale request');
    await page.waitForTimeout(600);

    assert.deepEqual(patches().slice(before).map((r) => JSON.parse(r.body)), [{ locale: 'vi' }, { locale: 'de' }]);
    assert.deepEqual(page.errors, []);

    // The next start comes up in the saved language.
    await page.reload({ waitUntil: 'load' });
    await page.waitForSelector('.shell');
    assert.equal(await page.locator('.app-sidebar [data-goto="settings"] .nav-label').textContent(), strings('de')['nav.settings']);
    await page.close();
  });
});

describe('screenshots', { skip }, () => {
  for (const colorScheme of ['light', 'dark']) {
    test(`the shell in ${colorScheme}`, async () => {
      const { page } = await signedIn({ colorScheme });
      await page.click('#acct-btn');
      await page.locator('#acct-menu').waitFor({ state: 'visible' });
      await page.waitForTimeout(200);
      await screenshot(page, `host-shell-${colorScheme}`);
      assert.deepEqual(page.errors, []);
      await page.close();
    });
  }
});
