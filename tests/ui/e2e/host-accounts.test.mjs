// Two accounts on one page, against the real back end: account A records a
// session and signs out while it runs, account B signs in through the
// browser sign-in on the same page. B must find an empty screen, and each
// history must hold its own account's words only.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { launch, newPage, gotoAndSettle, WAIT_MS } from '../support/browser.mjs';
import { startTestHost, skipWithoutProgram as skip } from '../support/testhost.mjs';
import { startFakeAccount, routeAccountService } from '../support/fake-account.mjs';
import { startFakeCloud } from '../support/fake-cloud.mjs';
import { waitUntil } from '../support/live-world.mjs';

const ACCOUNT_ORIGIN = 'https://account.parlevo.app';
const ACCOUNTS = {
  'Bearer access-a': { id: 'u-a', email: 'ann.lee@example.com', preferredLocale: 'en', ticket: 'tk-a-0123456789' },
  'Bearer access-b': { id: 'u-b', email: 'bo.kim@example.com', preferredLocale: 'en', ticket: 'tk-b-0123456789' },
};
const SETTINGS = {
  uiLanguage: 'en', sourceLanguageHints: ['en'], targetLanguage: 'vi', selectedMode: 'transcribe_translate',
  selectedInputSource: 'microphone',
};

const token = (text, startMs, extra = {}) => ({
  text, is_final: true, start_ms: startMs, end_ms: startMs + 300, speaker: '1', language: 'en', ...extra,
});
const WORDS_A = [
  { tokens: [token('Alpha reports first.', 0)], endpoint: true },
  { tokens: [token('Still being said', 900, { is_final: false })] },
];
const WORDS_B = [{ tokens: [token('Bravo speaks now.', 0)], endpoint: true }];

let browser;
const closers = [];
before(async () => {
  if (skip) return;
  browser = await launch();
});
after(async () => {
  await browser?.close();
  for (const close of closers.reverse()) await close().catch(() => {});
});

const invoke = (page, command, args = {}) =>
  page.evaluate(async ([c, a]) => (await import('/shared/bridge.js')).invoke(c, a), [command, args], { timeout: WAIT_MS });

const shownLines = (page) => page.locator('#final-transcript .live-line-original, #provisional-transcript .live-line-original').allInnerTexts();
const savedTexts = async (page) => {
  const sessions = await invoke(page, 'list_history_sessions');
  const details = await Promise.all(sessions.map((s) => invoke(page, 'get_history_session', { id: s.id })));
  return details.map((d) => d.finalTokens.map((t) => t.text).join(''));
};

describe('one page, two accounts', { skip }, () => {
  test('after A signs out and B signs in, B sees nothing of A and each history keeps its own words', async () => {
    // The cloud plays the words of whoever starts next.
    const script = [];
    const cloud = await startFakeCloud({ tickets: Object.values(ACCOUNTS).map((a) => a.ticket), script });
    closers.push(() => cloud.close());
    const profile = (request) => {
      const { ticket, ...user } = ACCOUNTS[request.authorization] ?? {};
      return user.id ? [200, user] : [401, { error: 'unauthorized' }];
    };
    const account = await startFakeAccount({
      routes: {
        'GET /api/auth/me': profile,
        'GET /api/account/overview': (request) => {
          const [status, user] = profile(request);
          return status === 200 ? [200, { user }] : [status, user];
        },
        'POST /api/auth/ws-ticket': (request) => [200, { ticket: ACCOUNTS[request.authorization]?.ticket ?? '' }],
        'POST /api/auth/logout': () => [200, { ok: true }],
      },
    });
    closers.push(() => account.close());
    const host = await startTestHost({ keyring: true, env: { PARLEVO_TEST_AUDIO: 'tone', RUZADO_PROXY_WS_URL: cloud.url } });
    closers.push(() => host.close());
    writeFileSync(host.settingsPath, JSON.stringify(SETTINGS));

    const page = await newPage(browser, { viewport: { width: 1280, height: 820 } });
    try {
      await routeAccountService(page, ACCOUNT_ORIGIN, account);
      await page.addInitScript(() => localStorage.setItem('parlevo-audio-source-intro-v1', '1'));
      await gotoAndSettle(page, host.page('/index.html'));
      await invoke(page, 'write_session_secret', { payload: { accessToken: 'access-a', refreshToken: 'refresh-a' } });
      await gotoAndSettle(page, host.page('/index.html'));
      await page.waitForFunction(() => document.querySelector('[data-acct-name]')?.textContent === 'ann.lee');

      // A records, and signs out while the session runs.
      script.splice(0, script.length, ...WORDS_A);
      await page.click('#start-btn');
      await page.waitForFunction(() => /Alpha reports first/.test(document.getElementById('transcript-container').innerText)
        && /Still being said/.test(document.getElementById('transcript-container').innerText));
      await page.click('#acct-btn');
      await page.click('#acct-menu [data-acct-signout]');
      await page.click('.set-dialog .danger-solid');
      await page.waitForSelector('#auth-google-btn');
      await cloud.waitFor(() => cloud.latest().closed, WAIT_MS, 'A\'s session to end');

      // B signs in through the browser, on the same page.
      await page.click('#auth-google-btn');
      const opened = await waitUntil(async () => (await host.opened()).find((u) => u.includes('state=')), 'the sign-in address');
      const state = new URL(opened).searchParams.get('state');
      await host.deepLink(`parlevo://auth?token=access-b&refreshToken=refresh-b&state=${state}`);
      await page.waitForSelector('#start-btn');
      await page.waitForFunction(() => document.querySelector('[data-acct-name]')?.textContent === 'bo.kim');
      assert.deepEqual(await shownLines(page), []);
      assert.equal(await page.locator('#live-empty-state').isVisible(), true);
      assert.equal(await page.locator('#copy-text-btn').isDisabled(), true);

      // B's own session, and B's history.
      script.splice(0, script.length, ...WORDS_B);
      await page.click('#start-btn');
      await page.waitForFunction(() => /Bravo speaks now/.test(document.getElementById('final-transcript').innerText));
      assert.deepEqual(await shownLines(page), ['Bravo speaks now.']);
      await page.click('#start-btn');
      await page.waitForFunction(() => !document.getElementById('start-btn').classList.contains('active'));
      assert.equal(cloud.latest().token, ACCOUNTS['Bearer access-b'].ticket);
      await waitUntil(async () => (await savedTexts(page)).length === 1, 'B\'s history entry');
      assert.deepEqual(await savedTexts(page), ['Bravo speaks now.']);

      // A's words were saved for A before the sign-out.
      await invoke(page, 'set_history_owner', { ownerId: 'u-a' });
      assert.deepEqual(await savedTexts(page), ['Alpha reports first.']);
      assert.deepEqual(page.errors.filter((e) => !e.startsWith(`404 ${ACCOUNT_ORIGIN}/`)), []);
    } catch (error) {
      error.message += `\npage errors: ${JSON.stringify(page.errors)}\nprogram: ${host.stderr().slice(-3000)}`;
      throw error;
    } finally {
      await page.close();
    }
  });
});
