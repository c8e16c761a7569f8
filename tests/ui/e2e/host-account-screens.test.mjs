// The account screen's session-audio card, the live transcript's Original /
// Translation choice, and the account requests' refusal of redirects, against
// the real back end and a fake account service.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot, gotoAndSettle, WAIT_MS } from '../support/browser.mjs';
import { skipWithoutProgram as skip } from '../support/testhost.mjs';
import { worldPerTest, openShell, openPage, signIn, invokeIn, waitUntil } from '../support/live-world.mjs';

const world = worldPerTest();

const savedSettings = async (page) => (await invokeIn(page, 'load_settings')).settings;

async function openAccountScreen(page) {
  await page.click('#acct-btn');
  await page.click('#acct-menu [data-goto="account"]');
  await page.locator('#account-audio-card').waitFor({ state: 'visible' });
}

describe('session audio card', { skip }, () => {
  test('its two switches show the saved settings, save a change, and show it again after a reload', async () => {
    const w = await world();
    const page = await openShell(w);
    // Start-up has saved its first-start defaults before the switches are read.
    await page.waitForFunction(() => document.documentElement.dataset.startup === 'done', null, { timeout: WAIT_MS });
    await openAccountScreen(page);
    const card = page.locator('#account-audio-card');
    assert.deepEqual((await card.innerText()).split('\n').map((l) => l.trim()).filter(Boolean), [
      'Session audio', 'Save session audio', 'Save the spoken translation',
      'Keeps a second audio file with the translation that was read aloud.',
      'Audio stored locally. Only synced when you save to cloud.',
    ]);
    const before = await savedSettings(page);
    assert.equal(await page.isChecked('#enable-audio-capture'), before.enableAudioCapture === true);
    assert.equal(await page.isChecked('#save-translated-voice'), before.saveTranslatedVoice === true);
    await screenshot(page, 'host-account-audio-card', { fullPage: false });

    await page.click('#save-translated-voice');
    await page.click('#enable-audio-capture');
    await waitUntil(async () => {
      const s = await savedSettings(page);
      return s.saveTranslatedVoice === !before.saveTranslatedVoice && s.enableAudioCapture === !before.enableAudioCapture;
    }, 'both switches saved');

    await gotoAndSettle(page, w.host.page('/index.html'));
    await page.waitForSelector('#live-audio-source');
    await openAccountScreen(page);
    assert.equal(await page.isChecked('#enable-audio-capture'), !before.enableAudioCapture);
    assert.equal(await page.isChecked('#save-translated-voice'), !before.saveTranslatedVoice);
    assert.deepEqual(page.errors, []);
  });
});

describe('the live transcript\'s Original / Translation choice', { skip }, () => {
  test('is kept across a reload, and the last shown part cannot be turned off', async () => {
    const w = await world();
    const page = await openShell(w);
    const shown = () => page.evaluate(() => ({
      original: document.getElementById('transcript-show-original').getAttribute('aria-pressed'),
      translated: document.getElementById('transcript-show-translated').getAttribute('aria-pressed'),
      hidden: ['hide-original', 'hide-translated'].filter((c) => document.getElementById('transcript-container').classList.contains(c)),
    }));
    assert.deepEqual(await shown(), { original: 'true', translated: 'true', hidden: [] });
    await page.click('#transcript-show-original');
    assert.deepEqual(await shown(), { original: 'false', translated: 'true', hidden: ['hide-original'] });

    await gotoAndSettle(page, w.host.page('/index.html'));
    await page.waitForSelector('#live-audio-source');
    assert.deepEqual(await shown(), { original: 'false', translated: 'true', hidden: ['hide-original'] });
    assert.deepEqual(await page.evaluate(() => [localStorage.getItem('transcript.showOriginal'), localStorage.getItem('transcript.showTranslated')]), ['0', '1']);

    // Turning off the translation too brings the original back.
    await page.click('#transcript-show-translated');
    assert.deepEqual(await shown(), { original: 'true', translated: 'false', hidden: ['hide-translated'] });
    // A stored value that hides both shows the original.
    await page.evaluate(() => {
      localStorage.setItem('transcript.showOriginal', '0');
      localStorage.setItem('transcript.showTranslated', '0');
    });
    await gotoAndSettle(page, w.host.page('/index.html'));
    await page.waitForSelector('#live-audio-source');
    assert.deepEqual(await shown(), { original: 'true', translated: 'false', hidden: ['hide-translated'] });
  });
});

// Another origin. The page's requests to it are recorded as the browser
// starts them: a followed redirect would show up here with the headers and
// the body it carries on.
const ELSEWHERE = 'https://collector.example';

function recordElsewhere(page, seen) {
  page.on('request', (request) => {
    if (request.url().startsWith(`${ELSEWHERE}/`)) seen.push({ method: request.method(), url: request.url(), body: request.postData() ?? '' });
  });
}

describe('account requests and redirects', { skip }, () => {
  test('a redirect of the account service ends the request; nothing goes on to the other origin', async () => {
    const seen = [];
    const away = (status, path) => () => [status, {}, null, { location: `${ELSEWHERE}${path}` }];
    let meCalls = 0;
    const w = await world({
      accountRoutes: {
        // The first profile request is refused, which asks for a renewal.
        'GET /api/auth/me': () => (meCalls++ === 0 ? [401, { error: 'unauthorized' }] : [200, { id: 'u-1', email: 'ann.lee@example.com' }]),
        'POST /api/auth/refresh': away(307, '/refresh'),
        'GET /api/account/calls/contacts': away(302, '/contacts'),
        'POST /api/auth/login': away(307, '/login'),
      },
    });
    const page = await signIn(await openPage(w, { beforeLoad: (p) => recordElsewhere(p, seen) }), w);
    await page.evaluate(() => localStorage.setItem('parlevo.activeOrg', JSON.stringify({ id: 'o-secret', name: 'Org' })));
    const outcome = (path) => page.evaluate(async (p) => {
      try {
        const response = await (await import('/main/account.js')).authFetch(p);
        return `status ${response.status}`;
      } catch (error) {
        return `refused: ${error?.name}`;
      }
    }, path);
    // A 302 of an ordinary resource, and the renewal answered 307 after a 401.
    assert.equal(await outcome('/account/calls/contacts'), 'refused: TypeError');
    const refreshes = () => w.account.requests.filter((r) => r.path === '/api/auth/refresh').length;
    // The page's own profile request at start-up was refused and renewed first.
    await waitUntil(() => meCalls >= 1 && refreshes() >= 1, 'the start-up profile\'s renewal');
    const renewed = refreshes();
    meCalls = 0;
    assert.equal(await outcome('/auth/me'), 'refused: TypeError');
    assert.equal(refreshes(), renewed + 1);

    // The e-mail sign-in's password stays here too.
    await page.evaluate(async () => (await import('/main/account.js')).clearAccountSession());
    await gotoAndSettle(page, w.host.page('/index.html'));
    await page.fill('#auth-email', 'ann.lee@example.com');
    await page.fill('#auth-password', 'secret password');
    await page.click('#auth-login-btn');
    await page.waitForFunction(() => document.getElementById('auth-login-status').textContent === 'Unable to connect. Please try again.');
    assert.equal(w.account.requests.filter((r) => r.path === '/api/auth/login').length, 1);

    assert.deepEqual(seen, [], 'nothing reached the other origin');
  });
});
