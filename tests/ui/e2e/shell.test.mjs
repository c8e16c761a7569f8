// The main window's start-up, sign-in links, screen shell, navigation and
// language switching in a real browser. The page talks to the shared fake
// bridge and to a fake account service on 127.0.0.1.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot, WAIT_MS } from '../support/browser.mjs';
import { useStaticPages, openMainPage } from '../support/static-pages.mjs';
import { ACCOUNT_ORIGIN } from '../support/fake-bridge.mjs';

let account;
const pages = useStaticPages({ account: {} }, (started) => ({ account } = started));

// The sidebar's stored state, before the page's scripts read it.
function storeRail(rail) {
  if (rail !== undefined) localStorage.setItem('parlevo_sidebar_rail', rail);
}

async function openMain(options = {}) {
  return openMainPage(pages, {
    page: options,
    bridge: {
      secret: options.secret ?? null,
      settings: { uiLanguage: 'en', targetLanguage: 'vi', selectedMode: 'transcribe_only', overlay: {}, ...options.settings },
      answers: storeRail,
      args: options.rail,
    },
  });
}

const calls = (page, name) => page.evaluate((n) => window.__calls.filter((c) => c[0] === n).map((c) => c[1]), name);
const fireLink = (page, url) => page.evaluate((u) => window.__fire('deep-link://new-url', [u]), url);

describe('sign-in', () => {
  test('without a session the sign-in screen shows and links need a pending sign-in', async () => {
    const page = await openMain();
    await page.waitForSelector('#auth-google-btn');
    assert.equal(await page.locator('.shell').count(), 0);

    // A link nobody asked for is refused with a visible message.
    await fireLink(page, 'parlevo://auth?token=EVIL&refreshToken=R');
    await page.locator('#auth-login-status').waitFor({ state: 'visible' });
    assert.deepEqual(await calls(page, 'write_session_secret'), []);

    await page.click('#auth-google-btn');
    const [{ url }] = await calls(page, 'open_external_url');
    const opened = new URL(url);
    assert.equal(opened.origin, ACCOUNT_ORIGIN);
    const state = opened.searchParams.get('state');
    assert.match(state, /^[0-9a-f]{32}$/);

    // A wrong state is refused and leaves the genuine sign-in pending.
    await fireLink(page, `parlevo://auth?token=EVIL&state=${'0'.repeat(32)}`);
    await page.locator('#auth-login-status').waitFor({ state: 'visible' });
    assert.deepEqual(await calls(page, 'write_session_secret'), []);

    await fireLink(page, `parlevo://auth?token=T1&refreshToken=R1&state=${state}`);
    await page.waitForSelector('.shell');
    assert.deepEqual(await calls(page, 'write_session_secret'), [{ payload: { accessToken: 'T1', refreshToken: 'R1' } }]);

    // The sign-in is used up: the same link again is refused.
    await fireLink(page, `parlevo://auth?token=T2&state=${state}`);
    await page.locator('.toast-error').waitFor({ state: 'visible' });
    assert.equal((await calls(page, 'write_session_secret')).length, 1);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('a pending sign-in refuses a link without its state and ignores links without a token', async () => {
    const page = await openMain();
    await page.click('#auth-google-btn');
    const [{ url }] = await calls(page, 'open_external_url');
    const state = new URL(url).searchParams.get('state');
    await fireLink(page, 'parlevo://auth?refreshToken=R');
    await fireLink(page, 'https://auth/?token=T');
    await fireLink(page, 'parlevo://auth?token=T3');
    await page.locator('#auth-login-status').waitFor({ state: 'visible' });
    assert.deepEqual(await calls(page, 'write_session_secret'), []);
    await fireLink(page, `parlevo://auth?token=T3&state=${state}`);
    await page.waitForSelector('.shell');
    assert.deepEqual(await calls(page, 'write_session_secret'), [{ payload: { accessToken: 'T3', refreshToken: null } }]);
    await page.close();
  });
});

describe('shell', () => {
  const SCREENS = ['live', 'recordings', 'meetings', 'translate', 'fileJobs', 'call', 'tts', 'settings', 'help'];

  test('navigation shows one screen at a time and marks its item', async () => {
    const page = await openMain({ secret: { accessToken: 'A', refreshToken: 'R' } });
    await page.waitForSelector('.shell');
    for (const id of SCREENS) {
      await page.click(`.app-sidebar [data-goto="${id}"]`);
      const state = await page.evaluate(() => ({
        screen: document.querySelector('.shell').dataset.screen,
        shown: [...document.querySelectorAll('[data-screen-panel]')].filter((s) => !s.hidden).map((s) => s.dataset.screenPanel),
        current: [...document.querySelectorAll('.app-sidebar [aria-current="page"]')].map((b) => b.dataset.goto),
      }));
      assert.deepEqual(state, { screen: id, shown: [id], current: [id] }, id);
    }
    await page.click('.app-sidebar [data-goto="studio"]');
    assert.equal(await page.evaluate(() => document.querySelector('.shell').dataset.screen), 'help');

    await page.click('#acct-btn');
    await page.locator('#acct-menu').waitFor({ state: 'visible' });
    await page.click('#acct-menu [data-goto="account"]');
    const account = await page.evaluate(() => ({
      screen: document.querySelector('.shell').dataset.screen,
      current: document.querySelectorAll('.app-sidebar [aria-current]').length,
      marked: document.getElementById('acct-btn').classList.contains('is-current'),
      menuHidden: document.getElementById('acct-menu').hidden,
    }));
    assert.deepEqual(account, { screen: 'account', current: 0, marked: true, menuHidden: true });
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('the rail survives a restart; the screen does not', async () => {
    const page = await openMain({ secret: { accessToken: 'A', refreshToken: 'R' } });
    await page.waitForSelector('.shell');
    await page.click('.app-sidebar [data-goto="tts"]');
    await page.click('#sidebar-toggle-btn');
    await page.reload();
    await page.waitForSelector('.shell');
    const state = await page.evaluate(() => ({
      sidebar: document.querySelector('.shell').dataset.sidebar,
      expanded: document.getElementById('sidebar-toggle-btn').getAttribute('aria-expanded'),
      screen: document.querySelector('.shell').dataset.screen,
    }));
    assert.deepEqual(state, { sidebar: 'rail', expanded: 'false', screen: 'live' });
    await page.close();
  });

  test('error banner: ResizeObserver noise ignored, a second error replaces the first', async () => {
    const page = await openMain({ secret: { accessToken: 'A', refreshToken: 'R' } });
    await page.waitForSelector('.shell');
    const count = await page.evaluate(() => {
      const fire = (message) => window.dispatchEvent(new ErrorEvent('error', { message }));
      fire('RESIZEOBSERVER LOOP completed with undelivered notifications');
      const afterNoise = document.querySelectorAll('.app-error-banner').length;
      fire('first');
      fire('second');
      return [afterNoise, document.querySelectorAll('.app-error-banner').length, document.getElementById('app-error-banner').title];
    });
    assert.deepEqual(count, [0, 1, 'second']);
    await page.close();
  });

  test('a language change is applied, saved, announced and sent to the account once', async () => {
    account.requests.length = 0;
    const page = await openMain({ secret: { accessToken: 'A', refreshToken: 'R' } });
    await page.waitForSelector('.shell');
    // The profile names "en" as the account's language: nothing to send yet.
    await page.waitForFunction(() => window.__calls.some((c) => c[0] === 'set_history_owner' && c[1].ownerId === 'u-1'), null, { timeout: WAIT_MS });
    const patches = () => account.requests.filter((r) => r.path === '/api/account/preferred-locale');
    assert.equal(patches().length, 0);

    await page.click('#acct-btn');
    await page.selectOption('#am-locale', 'vi');
    await page.waitForFunction(() => window.__calls.some((c) => c[0] === 'emit:ui-language-updated'), null, { timeout: WAIT_MS });
    if (await page.locator('#acct-menu').isHidden()) await page.click('#acct-btn');
    await page.selectOption('#am-locale', 'vi');
    await page.waitForTimeout(500);

    assert.equal(patches().length, 1);
    assert.deepEqual(JSON.parse(patches()[0].body), { locale: 'vi' });
    assert.equal(patches()[0].authorization, 'Bearer A');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'vi');
    assert.equal(await page.evaluate(() => window.__settings.uiLanguage), 'vi');
    const announced = await page.evaluate(() => window.__calls.filter((c) => c[0] === 'emit:ui-language-updated').map((c) => c[1]));
    assert.deepEqual(announced.at(-1), { language: 'vi' });
    await page.close();
  });
});

describe('start-up rules', () => {
  test('click-through is turned off and the overlay stays hidden at every start', async () => {
    const page = await openMain({
      secret: { accessToken: 'A', refreshToken: 'R' },
      settings: { overlay: { clickThroughEnabled: true, fontSize: 30 } },
    });
    await page.waitForSelector('.shell');
    await page.waitForFunction(() => window.__calls.some((c) => c[0] === 'update_overlay_settings'), null, { timeout: WAIT_MS });
    const [overlay] = await calls(page, 'update_overlay_settings');
    assert.equal(overlay.overlay.clickThroughEnabled, false);
    assert.equal(overlay.overlay.fontSize, 30);
    const visibility = await calls(page, 'set_overlay_visibility');
    assert.ok(visibility.length > 0 && visibility.every((v) => v.visible === false));
    await page.close();
  });
});

describe('screenshots', () => {
  for (const colorScheme of ['light', 'dark']) {
    test(`shell in ${colorScheme}`, async () => {
      const page = await openMain({ secret: { accessToken: 'A', refreshToken: 'R' }, colorScheme, rail: '0' });
      await page.waitForSelector('.shell');
      await page.waitForFunction(() => document.querySelector('[data-acct-name]')?.textContent === 'ann.lee', null, { timeout: WAIT_MS });
      await page.click('#acct-btn');
      await page.locator('#acct-menu').waitFor({ state: 'visible' });
      await page.waitForTimeout(200);
      await screenshot(page, `shell-${colorScheme}`);
      await page.close();
    });
  }
  test('sign-in screen', async () => {
    const page = await openMain({ colorScheme: 'light' });
    await page.waitForSelector('#auth-google-btn');
    await screenshot(page, 'sign-in-light');
    await page.close();
  });
});
