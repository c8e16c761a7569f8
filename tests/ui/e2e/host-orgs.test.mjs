// Organizations and the account's keychain copy against the real back end:
// the program's test host serves the pages and carries the commands, a
// private keyring keeps (or, absent, cannot keep) the session, and a fake
// account service on 127.0.0.1 answers the account requests.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot, WAIT_MS } from '../support/browser.mjs';
import { skipWithoutProgram as skip } from '../support/testhost.mjs';
import { useProgramPages, signInThroughBrowser, invokeIn } from '../support/program-pages.mjs';

const ORGS = {
  organizations: [
    { id: 'o-a', name: 'Alpha Studio', status: 'active', role: 'admin' },
    { id: 'o-b', name: 'Beta <b>Works</b>', status: 'active', role: 'member' },
    { id: 'o-v', name: 'Viewers', status: 'active', role: 'viewer' },
  ],
};

let account;
const program = useProgramPages({ account: { routes: { 'GET /api/orgs': () => [200, ORGS] } } }, (started) => ({ account } = started));

// Starts a program and signs in through the browser sign-in and its link back.
const signIn = (env = {}) => signInThroughBrowser(program, { env });

describe('organizations after a sign-in', { skip }, () => {
  test('two usable organizations bring up the picker; a choice goes out as X-Org-Id', async () => {
    const { page } = await signIn();
    const picker = page.locator('#org-account-picker');
    await picker.waitFor({ state: 'visible', timeout: WAIT_MS });
    const options = await picker.locator('button').allInnerTexts();
    assert.equal(options.length, 3, 'personal and the two usable organizations');
    assert.match(options[0], /ann\.lee@example\.com/);
    assert.match(options[2], /Beta <b>Works<\/b>/, 'the name shows as typed, not as markup');
    assert.equal(await picker.locator('b').count(), 0);
    await screenshot(page, 'host-org-picker');

    const sent = account.requests.length;
    await picker.locator('button', { hasText: 'Beta' }).click();
    assert.equal(await picker.count(), 0);
    await page.evaluate(async () => (await import('/main/account.js')).authFetch('/auth/me'));
    const next = account.requests.slice(sent).find((r) => r.path === '/api/auth/me');
    assert.equal(next?.orgId, 'o-b');
    assert.equal(next?.authorization, 'Bearer T1');
    assert.equal(await page.evaluate(() => localStorage.getItem('parlevo.orgPickPending')), null);
    assert.equal(await page.locator('#org-context-select').inputValue(), 'o-b');
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

describe('a desktop without a keyring service', { skip }, () => {
  test('the sign-in works for this run, is stored nowhere, and the user is told', async () => {
    const { page } = await signIn({ PARLEVO_KEYRING_ABSENT: '1' });
    const toast = page.locator('.toast', { hasText: 'keyring' });
    await toast.first().waitFor({ state: 'visible', timeout: WAIT_MS });
    const stored = await page.evaluate(() => ({ ...localStorage }));
    assert.ok(!JSON.stringify(stored).includes('T1') && !JSON.stringify(stored).includes('R1'), JSON.stringify(stored));
    const secret = await invokeIn(page, 'read_session_secret');
    assert.ok(secret.error, `the keychain answered ${JSON.stringify(secret)}`);
    await page.locator('#org-account-picker button').first().click();
    await page.click('#acct-btn');
    await page.click('#acct-menu [data-goto="account"]');
    await page.locator('#account-keyring-notice').waitFor({ state: 'visible', timeout: WAIT_MS });
    await page.close();
  });
});

describe('the session conflict dialog', { skip }, () => {
  test('rows of other sessions, their texts as text', async () => {
    const { page } = await signIn();
    await page.locator('#org-account-picker button').first().click();
    const answer = page.evaluate(async () => {
      const { showSessionConflictDialog } = await import('/main/account/session-conflict.js');
      return showSessionConflictDialog([
        {
          clientApp: 'web', source: 'tab_mic', mode: 'transcribe_translate', startedAtMs: Date.now() - 90 * 60_000,
          ipAddress: '::ffff:203.0.113.9', organizationId: 'o-a', organizationName: 'Alpha <i>Studio</i>',
          userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_4) Chrome/124.0 Safari/537.36 <img src=x>',
        },
        { clientApp: 'desktop', source: 'both', mode: 'transcribe', startedAtMs: Date.now() - 20_000, userAgent: 'X11; Linux x86_64' },
      ]);
    });
    const rows = page.locator('.session-conflict-row');
    await rows.nth(1).waitFor({ timeout: WAIT_MS });
    const first = await rows.nth(0).innerText();
    assert.match(first, /\(Chrome · macOS\)/);
    assert.match(first, /IP 203\.0\.113\.9/);
    assert.match(first, /Alpha <i>Studio<\/i>/);
    assert.equal(await page.locator('.session-conflict img, .session-conflict i').count(), 0);
    await screenshot(page, 'host-session-conflict-dialog');
    await page.click('.session-conflict-choice[data-choice="continue"]');
    assert.equal(await answer, 'continue');
    await page.close();
  });
});
