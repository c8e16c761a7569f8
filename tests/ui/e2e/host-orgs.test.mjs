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
const signIn = (env = {}, onSignInScreen = undefined) => signInThroughBrowser(program, { env, onSignInScreen });

describe('organizations after a sign-in', { skip }, () => {
  test('two usable organizations bring up the picker; a choice goes out as X-Org-Id', async () => {
    const { page } = await signIn();
    const picker = page.locator('#org-account-picker');
    await picker.waitFor({ state: 'visible', timeout: WAIT_MS });
    const options = await picker.locator('button').allInnerTexts();
    assert.equal(options.length, 3, 'personal and the two usable organizations');
    assert.match(options[0], /ann\.lee@example\.com/);
    assert.match(options[2], /Beta <b>Works<\/b>/, 'the name shows as typed, not as markup');
    const pickerText = await picker.innerText();
    for (const line of [
      'Which account do you want to use?',
      'Session time is charged to the account you choose. You can switch any time under Account.',
      'Your own hours. Only you can see your records.',
      'Shared hours. Admins can view records.',
    ]) assert.ok(pickerText.includes(line), `${line} in ${pickerText}`);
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
    // The account area names the organization whose hours are used.
    await page.click('#acct-btn');
    await page.click('#acct-menu [data-goto="account"]');
    await page.locator('#org-context-notice').waitFor({ state: 'visible', timeout: WAIT_MS });
    assert.equal(await page.textContent('#org-context-notice'),
      'Sessions use Beta <b>Works</b>\'s shared hours. Records you create belong to the organization and its admins can view them.');
    assert.equal(await page.textContent('#org-context-manage'), 'Manage organization on the web');
    await page.selectOption('#org-context-select', '');
    assert.equal(await page.textContent('#org-context-notice'), 'Sessions use your personal hours.');
    await screenshot(page, 'host-account-area');
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

describe('a desktop whose keyring cannot keep the sign-in', { skip }, () => {
  // No keyring service at all, or one whose keyring is locked (and has no
  // way to ask for its password): each is told as what it is.
  const cases = [
    {
      name: 'no keyring service', env: { PARLEVO_KEYRING_ABSENT: '1' },
      save: 'This computer has no keyring service, so the password can\'t be saved here.',
      notice: 'Your sign-in can\'t be remembered on this computer without a keyring service. You\'ll need to sign in again the next time you start Parlevo.',
    },
    {
      name: 'a locked keyring', env: { PARLEVO_KEYRING_LOCKED: '1' },
      save: 'Your keyring is locked, so the password can\'t be saved. Unlock it to save the password.',
      notice: 'Your keyring is locked, so your sign-in can\'t be remembered on this computer. Unlock the keyring to stay signed in; otherwise your sign-in lasts until Parlevo closes.',
    },
  ];
  for (const c of cases) {
    test(`${c.name}: saving the password is not offered, the sign-in works for this run, is stored nowhere, and the user is told`, async () => {
      const { page } = await signIn(c.env, async (signInPage) => {
        await signInPage.locator('#auth-save-password-reason').waitFor({ state: 'visible', timeout: WAIT_MS });
        assert.equal(await signInPage.locator('#auth-save-password').isDisabled(), true);
        assert.equal(await signInPage.locator('#auth-save-password').isChecked(), false);
        assert.equal(await signInPage.textContent('#auth-save-password-reason'), c.save);
        await screenshot(signInPage, `host-signin-keyring-${c.env.PARLEVO_KEYRING_LOCKED ? 'locked' : 'absent'}`, { fullPage: false });
      });
      const toast = page.locator('.toast', { hasText: 'keyring' });
      await toast.first().waitFor({ state: 'visible', timeout: WAIT_MS });
      assert.equal(await toast.first().locator('.toast-message').textContent(), c.notice);
      const stored = await page.evaluate(() => ({ ...localStorage }));
      assert.ok(!JSON.stringify(stored).includes('T1') && !JSON.stringify(stored).includes('R1'), JSON.stringify(stored));
      const secret = await invokeIn(page, 'read_session_secret');
      assert.ok(secret.error, `the keychain answered ${JSON.stringify(secret)}`);
      await page.locator('#org-account-picker button').first().click();
      await page.click('#acct-btn');
      await page.click('#acct-menu [data-goto="account"]');
      const notice = page.locator('#account-keyring-notice');
      await notice.waitFor({ state: 'visible', timeout: WAIT_MS });
      assert.equal(await notice.textContent(), c.notice);
      await page.close();
    });
  }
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
    const lines = async (row) => (await rows.nth(row).innerText()).split('\n').map((l) => l.trim()).filter(Boolean);
    assert.deepEqual(await lines(0), [
      '🌐', 'Web browser (Chrome · macOS)', 'Tab audio + microphone · transcription + translation',
      'Started 2 h ago · IP 203.0.113.9 · Hours: Alpha <i>Studio</i>',
    ]);
    assert.deepEqual(await lines(1), ['🖥️', 'Desktop app (Linux)', 'Microphone + system audio · transcription only', 'Just started · Personal hours']);
    const dialog = await page.locator('.session-conflict').innerText();
    for (const line of [
      'You already have another session running',
      'If you also start this one, both sessions will use up your hours. What would you like to do?',
      'Running on your account',
      'Close the old session, run this one', 'Recommended: only one session runs, so hours are not used twice.',
      'Run both sessions', 'Both sessions use your hours while they run.',
      'Cancel, don\'t start this session',
    ]) assert.ok(dialog.includes(line), `${line} in ${dialog}`);
    assert.equal(await page.locator('.session-conflict img, .session-conflict i').count(), 0);
    await screenshot(page, 'host-session-conflict-dialog');
    await page.click('.session-conflict-choice[data-choice="continue"]');
    assert.equal(await answer, 'continue');
    await page.close();
  });
});
