// The settings screen, the account-scoped settings, the update banner and the
// security area against the real back end: the program's test host serves
// the pages and runs the commands, on a private keyring; the account service
// and the update server are fakes on 127.0.0.1.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, newPage, screenshot, WAIT_MS } from '../support/browser.mjs';
import { startTestHost, skipWithoutProgram as skip } from '../support/testhost.mjs';
import { startFakeAccount, routeAccountService } from '../support/fake-account.mjs';
import { startFakeUpdate } from '../support/fake-update.mjs';
import { waitUntil } from '../support/live-world.mjs';

const ACCOUNT_ORIGIN = 'https://account.parlevo.app';

// Two accounts, told apart by their access token.
const USERS = {
  'tok-a': { id: 'u-a', email: 'ann.lee@example.com', preferredLocale: 'en', hasLocalAuth: true, authProviders: ['password'] },
  'tok-b': { id: 'u-b', email: 'bo.chan@example.com', preferredLocale: 'en', hasLocalAuth: true, authProviders: ['password'] },
  'tok-p': { id: 'u-p', email: 'u-p@placeholder.invalid', emailIsPlaceholder: true, preferredLocale: 'en', hasLocalAuth: true, authProviders: ['password'] },
};

function userOf(request) {
  return USERS[request.authorization.replace(/^Bearer /, '')] ?? null;
}

let browser;
let account;
const accountAnswers = {};
const closers = [];
let scratch;

before(async () => {
  if (skip) return;
  scratch = mkdtempSync(join(tmpdir(), 'parlevo-host-settings-'));
  browser = await launch();
  const answer = (path) => (request) => (accountAnswers[path] ? accountAnswers[path](request) : [404, { error: 'not found' }]);
  account = await startFakeAccount({
    routes: {
      'GET /api/auth/me': (r) => (userOf(r) ? [200, userOf(r)] : [401, { error: 'unauthorized' }]),
      'GET /api/account/overview': (r) => (userOf(r) ? [200, { user: userOf(r) }] : [401, { error: 'unauthorized' }]),
      'POST /api/auth/logout': () => [200, {}],
      'POST /api/account/change-password': answer('/account/change-password'),
      'POST /api/auth/email/request': answer('/auth/email/request'),
    },
  });
});

after(async () => {
  for (const close of closers.reverse()) await close().catch(() => {});
  await browser?.close();
  await account?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

// Records every message the page sends over the bridge's socket.
function recordBridgeMessages() {
  window.__sent = [];
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function recorded(data) {
    try {
      const msg = JSON.parse(data);
      if (msg.kind === 'invoke') window.__sent.push({ cmd: msg.cmd, args: msg.args, at: performance.now() });
    } catch {
      // Not a call.
    }
    return send.call(this, data);
  };
}

// A fresh program on a private keyring, with the given environment.
async function openHost(env = {}) {
  const host = await startTestHost({ keyring: true, env: { PARLEVO_TEST_AUDIO: 'tone', ...env } });
  closers.push(host.close);
  return host;
}

async function openPage(host, { viewport } = {}) {
  const page = await newPage(browser, { viewport });
  closers.push(() => page.close());
  await routeAccountService(page, ACCOUNT_ORIGIN, account);
  await page.addInitScript(recordBridgeMessages);
  await page.goto(host.page('/index.html'), { waitUntil: 'load', timeout: WAIT_MS });
  return page;
}

// The page's errors, without the failed answers a test asked the fakes for.
const errorsBut = (page, ...expected) => page.errors.filter((e) => !expected.some((x) => e.includes(x)));

const sent = (page, cmd) => page.evaluate((c) => window.__sent.filter((m) => m.cmd === c), cmd);
const invoke = (page, cmd, args = {}) =>
  page.evaluate(([c, a]) => import('/shared/bridge.js').then((b) => b.invoke(c, a)), [cmd, args]);

// Signs in the way the shell does: the sign-in button opens the browser at
// the account service, which hands the session back as a deep link.
async function signIn(page, host, token) {
  await page.waitForSelector('#auth-google-btn');
  const seen = (await host.opened()).length;
  await page.click('#auth-google-btn');
  let link;
  const until = Date.now() + WAIT_MS;
  while (!link && Date.now() < until) {
    link = (await host.opened()).slice(seen).find((u) => u.includes('/auth/google'));
    if (!link) await new Promise((r) => setTimeout(r, 50));
  }
  assert.ok(link, 'the sign-in page was opened');
  const state = new URL(link).searchParams.get('state');
  await host.deepLink(`parlevo://auth?token=${token}&refreshToken=r-${token}&state=${state}`);
  await page.waitForSelector('#settings-modal', { state: 'attached' });
}

// Waits until the store file names `owner` as the owner of the settings file
// (polled from here: waitForFunction takes a promise for a true answer).
async function waitForOwner(page, owner) {
  await waitUntil(() => page.evaluate(async (o) => {
    const bridge = await import('/shared/bridge.js');
    const rid = await bridge.invoke('plugin:store|load', { path: 'desktop-account-settings.json' });
    const [value] = await bridge.invoke('plugin:store|get', { rid, key: 'owner' });
    return value === o;
  }, owner), `${owner} as the settings owner`);
  await page.evaluate(async () => (await import('/shared/account-settings.js')).whenAccountSettingsSwitched());
}

async function openSettingsArea(page, area) {
  await page.click('.app-sidebar [data-goto="settings"]');
  await page.click(`[data-settings-tab="${area}"]`);
  await page.waitForSelector(`[data-settings-panel="${area}"]:not([hidden])`);
}

const settingsFile = (host) => JSON.parse(readFileSync(host.settingsPath, 'utf8'));

// Signed in as `token`, with the profile applied and the account the owner
// of the settings file.
async function signedInPage(host, token = 'tok-a', options = {}) {
  const page = await openPage(host, options);
  await signIn(page, host, token);
  await waitForOwner(page, USERS[token].id);
  if (USERS[token].emailIsPlaceholder) await page.waitForSelector('#add-email-section:not([hidden])', { state: 'attached' });
  else await page.waitForFunction((n) => document.querySelector('[data-acct-name]')?.textContent === n, USERS[token].email.split('@')[0]);
  return page;
}

async function signOut(page) {
  await openSettingsArea(page, 'security');
  await page.click('#logout-btn');
  await page.click('.set-dialog .danger-solid');
  await page.waitForSelector('#auth-google-btn');
}

// Waits until the settings file satisfies `holds`; answers the file.
async function waitForFile(host, holds) {
  const until = Date.now() + WAIT_MS;
  for (;;) {
    const file = existsSync(host.settingsPath) ? settingsFile(host) : null;
    if (file && holds(file)) return file;
    if (Date.now() > until) assert.fail(`the settings file never matched: ${JSON.stringify(file)}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const textOf = (page, selector) => page.textContent(selector).then((t) => t.trim());

describe('areas', { skip }, () => {
  let host;
  let page;
  before(async () => {
    host = await openHost();
    page = await signedInPage(host, 'tok-a', { viewport: { width: 1320, height: 900 } });
  });

  test('each area shows alone, filled from the real back end; screenshots', async () => {
    const areas = await page.$$eval('[data-settings-tab]:not([hidden])', (tabs) => tabs.map((t) => t.dataset.settingsTab));
    assert.deepEqual(areas, ['audio', 'context', 'recognition', 'overlay', 'local', 'cleanup', 'assist', 'general', 'security']);
    for (const area of areas) {
      await openSettingsArea(page, area);
      assert.deepEqual(await page.$$eval('[data-settings-panel]:not([hidden])', (p) => p.map((x) => x.dataset.settingsPanel)), [area]);
      await screenshot(page, `host-settings-${area}`, { fullPage: false });
    }
    // The tone microphone of the test host is listed; the key caps read Ctrl and Shift.
    const inputs = await page.$$eval('#selected-input-device option', (o) => o.map((x) => x.textContent));
    assert.ok(inputs.some((label) => label.includes('Test tone')), inputs.join(', '));
    // The input cards say what the back end found: a microphone, and system sound on this desktop.
    assert.deepEqual(
      await page.$$eval(['#input-status-microphone-detail', '#input-status-system-audio-detail'].join(','), (d) => d.map((x) => x.textContent)),
      ['Microphone available', 'System audio available'],
    );
    assert.deepEqual(await page.$$eval('[data-shortcut-mod], [data-shortcut-shift]', (k) => k.map((x) => x.textContent)), ['Ctrl', 'Shift', 'Ctrl', 'Shift']);
    await page.click('[data-goto="help"]');
    await page.waitForSelector('#app-update-card');
    await screenshot(page, 'host-settings-help', { fullPage: false });
    assert.deepEqual(page.errors, []);
  });

  test('launch at login and the local engine through their commands', async () => {
    await openSettingsArea(page, 'general');
    const loginStatus = (text) => page.waitForFunction((t) => document.getElementById('launch-at-login-status').textContent === t, text);
    await loginStatus('Parlevo will not open when you log in.');
    await page.click('#launch-at-login-toggle');
    await loginStatus('Parlevo will open when you log in.');
    assert.equal(await page.isChecked('#launch-at-login-toggle'), true);
    assert.equal(await invoke(page, 'get_launch_at_login_enabled'), true);
    await page.click('#launch-at-login-toggle');
    await loginStatus('Parlevo will not open when you log in.');
    assert.equal(await invoke(page, 'get_launch_at_login_enabled'), false);

    // The speech packages are not there yet: choosing the local engine shows
    // the area's error state, and the choice is still saved.
    await openSettingsArea(page, 'local');
    await page.check('input[name="local-ai-mode"][value="local"]');
    await page.waitForFunction(() => /couldn't/i.test(document.getElementById('auto-local-status').textContent));
    assert.equal(await page.isVisible('#local-model-controls'), true);
    assert.equal(await page.isDisabled('#prepare-auto-local-btn'), false);
    await screenshot(page, 'host-settings-local-error', { fullPage: false });
    await waitForFile(host, (file) => file.localAiMode === 'local');
    assert.deepEqual(page.errors, []);
  });
});

// Waits until no save_settings has gone out for a second, so the saves that
// follow a sign-in (the account's engine mode, the first draw of an area)
// are over on a busy machine too; answers how many went out.
async function savesSettled(page) {
  const end = Date.now() + WAIT_MS;
  let count = -1;
  let since = Date.now();
  for (;;) {
    const now = (await sent(page, 'save_settings')).length;
    if (now !== count) [count, since] = [now, Date.now()];
    else if (Date.now() - since >= 1000) return count;
    if (Date.now() > end) throw new Error('the settings saves did not settle');
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

describe('saving', { skip }, () => {
  test('an edit sends one save_settings 350 ms later, and the file holds the clamped values', async () => {
    const host = await openHost();
    const page = await signedInPage(host);
    await openSettingsArea(page, 'recognition');
    await page.click('.set-details summary');
    const earlier = await savesSettled(page);
    const editedAt = await page.evaluate(() => performance.now());
    // The three edits as one burst, typed and left with Tab, inside the
    // debounce even when the machine is slow to answer each step.
    await page.evaluate((edits) => {
      for (const [id, value] of edits) {
        const field = document.getElementById(id);
        field.focus();
        field.value = value;
        field.dispatchEvent(new Event('input', { bubbles: true }));
        field.dispatchEvent(new Event('change', { bubbles: true }));
        field.blur();
      }
    }, [['sample-rate-hz', '99999'], ['chunk-duration-ms', '5'], ['silence-threshold-percent', '0.01']]);
    await page.waitForFunction(() => /Saved/.test(document.querySelector('[data-settings-panel="recognition"] [data-settings-saved]').textContent));
    await page.waitForTimeout(600);
    const saves = (await sent(page, 'save_settings')).slice(earlier);
    assert.equal(saves.length, 1, 'one save for the burst of edits');
    assert.ok(saves[0].at - editedAt >= 340, `saved ${Math.round(saves[0].at - editedAt)} ms after the first edit`);
    assert.deepEqual(
      [saves[0].args.payload.sampleRateHz, saves[0].args.payload.chunkDurationMs, saves[0].args.payload.silenceThresholdPercent],
      [48000, 20, 0.1],
    );
    const file = settingsFile(host);
    assert.deepEqual([file.sampleRateHz, file.chunkDurationMs, file.silenceThresholdPercent], [48000, 20, 0.1]);
    assert.deepEqual(page.errors, []);
  });
});

// The store file's entries as the back end keeps them.
const storeEntry = (page, key) => page.evaluate(async (k) => {
  const bridge = await import('/shared/bridge.js');
  const rid = await bridge.invoke('plugin:store|load', { path: 'desktop-account-settings.json' });
  return (await bridge.invoke('plugin:store|get', { rid, key: k }))[0];
}, key);

describe('account-scoped settings', { skip }, () => {
  test('owner A, then B, then A restores A\'s private settings; shared ones stay', async () => {
    const host = await openHost();
    const page = await signedInPage(host, 'tok-a');
    await openSettingsArea(page, 'context');
    await page.fill('#context', 'A talks about budgets');
    await page.fill('#custom-context-name', 'Board');
    await page.fill('#custom-context-instruction', 'formal tone');
    await page.fill('#custom-context-terms', 'EBITDA, capex');
    await page.click('#custom-context-save-btn');
    await page.waitForFunction(() => /Saved preset/.test(document.getElementById('custom-context-status').textContent));
    await openSettingsArea(page, 'overlay');
    await page.fill('#overlay-font-size', '40');
    await waitForFile(host, (f) => f.context === 'A talks about budgets' && f.customContexts.length === 1 && f.overlay.fontSize === 40);
    await waitForFile(host, (f) => f.context === 'A talks about budgets' && f.customContexts.length === 1 && f.overlay.fontSize === 40);

    await signOut(page);
    await signIn(page, host, 'tok-b');
    await waitForOwner(page, 'u-b');
    let file = await waitForFile(host, (f) => f.context === '');
    assert.deepEqual([file.customContexts, file.contextPreset, file.overlay.fontSize], [[], 'Meeting / Business', 40]);
    await openSettingsArea(page, 'context');
    await page.waitForFunction(() => document.getElementById('context').value === '');
    await page.fill('#context', 'B plans a trip');
    await waitForFile(host, (f) => f.context === 'B plans a trip');

    await signOut(page);
    await signIn(page, host, 'tok-a');
    await waitForOwner(page, 'u-a');
    file = await waitForFile(host, (f) => f.context === 'A talks about budgets');
    assert.deepEqual(file.customContexts, [{ name: 'Board', description: '', instruction: 'formal tone', terms: ['EBITDA', 'capex'] }]);
    assert.equal(file.overlay.fontSize, 40);
    await openSettingsArea(page, 'context');
    await page.waitForFunction(() => document.getElementById('context').value === 'A talks about budgets');
    const slots = await storeEntry(page, 'slots');
    assert.equal(slots['u-b'].context, 'B plans a trip');
    assert.equal(slots['legacy:unassigned'].context, '');
    assert.deepEqual(page.errors, []);
  });
});

describe('update banner', { skip }, () => {
  test('a bad signature ends in the error state; the retry walks available → downloading → ready; restart is refused', async () => {
    const update = await startFakeUpdate();
    closers.push(update.close);
    update.useSignature('bad');
    const installPath = join(scratch, 'parlevo-installed');
    const host = await openHost({
      PARLEVO_TEST_UPDATER_ENDPOINT: update.endpoint,
      PARLEVO_TEST_UPDATER_PUBKEY: update.pubkeyBase64,
      PARLEVO_TEST_UPDATER_INSTALL_PATH: installPath,
    });
    const page = await signedInPage(host, 'tok-a', { viewport: { width: 1320, height: 900 } });
    const banner = '#app-update-banner';
    const card = '#app-update-card';

    // The first check runs by itself a few seconds after start.
    await page.waitForSelector(`${banner}:not([hidden]) [data-update-action="install"]`);
    assert.match(await textOf(page, banner), /Parlevo 0\.3\.0 is available/);
    const manifest = update.requests.find((r) => r.path.startsWith('/release/'));
    assert.match(manifest.path, /^\/release\/[^/]+\/[^/]+\/0\.2\.69$/);
    await screenshot(page, 'host-settings-update-available', { fullPage: false });

    await page.click(`${banner} [data-update-action="install"]`);
    await page.waitForSelector(`${banner}[hidden]`, { state: 'attached' });
    await page.click('[data-goto="help"]');
    await page.waitForSelector(`${card} .upd-status.is-error`);
    assert.equal(existsSync(installPath), false, 'nothing is installed from a package with a bad signature');
    await screenshot(page, 'host-settings-update-error', { fullPage: false });

    update.useSignature('good');
    await page.click(`${card} [data-update-action="check"]`);
    await page.waitForSelector(`${card} [data-update-action="install"]`);
    // Every percentage the banner shows while the package arrives.
    await page.evaluate(() => {
      window.__percents = [];
      new MutationObserver(() => {
        const value = document.querySelector('#app-update-banner .upd-meter')?.getAttribute('aria-valuenow');
        if (value !== undefined && value !== null && window.__percents.at(-1) !== Number(value)) window.__percents.push(Number(value));
      }).observe(document.getElementById('app-update-banner'), { childList: true, subtree: true });
    });
    await page.click('.app-sidebar [data-goto="settings"]');
    await page.click(`${banner} [data-update-action="install"]`);
    await page.waitForSelector(`${banner} .upd-meter[aria-valuenow]`);
    await screenshot(page, 'host-settings-update-downloading', { fullPage: false });
    await page.waitForSelector(`${banner} [data-update-action="restart"]`);
    await screenshot(page, 'host-settings-update-ready', { fullPage: false });
    const percents = await page.evaluate(() => window.__percents);
    assert.ok(percents.length >= 3, `progress shown: ${percents}`);
    assert.deepEqual([...percents].sort((a, b) => a - b), percents, 'the percentage only grows');
    assert.equal(percents.at(-1), 100);
    assert.ok(readFileSync(installPath).equals(update.package), 'the verified package is installed');

    // The test host refuses to restart: the banner asks for a manual restart.
    await page.click(`${banner} [data-update-action="restart"]`);
    await page.waitForFunction(() => /quit and reopen/i.test(document.getElementById('app-update-banner').textContent));
    assert.equal(await page.locator(`${banner} [data-update-action]`).count(), 0);
    await screenshot(page, 'host-settings-update-manual-restart', { fullPage: false });
    assert.deepEqual(page.errors, []);
  });
});

describe('security area', { skip }, () => {
  test('password checks come before any request; passwords go out as typed; a refusal keeps the fields; a change signs out', async () => {
    accountAnswers['/account/change-password'] = (r) => {
      const { currentPassword } = JSON.parse(r.body);
      if (currentPassword === ' old pass ') return [200, { ok: true }];
      if (currentPassword === 'crash') return [500, {}];
      return [400, { error: 'The current password is wrong' }];
    };
    const host = await openHost();
    const page = await signedInPage(host, 'tok-a');
    await openSettingsArea(page, 'security');
    const requests = () => account.requests.filter((r) => r.path === '/api/account/change-password');
    const status = () => page.evaluate(() => {
      const line = document.getElementById('password-change-status');
      return [line.textContent, line.classList.contains('error') ? 'error' : line.classList.contains('success') ? 'success' : ''];
    });
    const attempt = async (current, next, confirm) => {
      await page.fill('#current-password-input', current);
      await page.fill('#new-password-input', next);
      await page.fill('#confirm-password-input', confirm);
      await page.press('#confirm-password-input', 'Enter');
    };
    const refusals = [
      ['old', 'short77', 'short77', /at least 8/],
      ['old', 'longenough1', 'longenough2', /does not match/],
      ['', 'longenough1', 'longenough1', /fill in all/],
      ['old', '', '', /fill in all/],
    ];
    const asked = requests().length;
    for (const [current, next, confirm, expected] of refusals) {
      await attempt(current, next, confirm);
      const [text, kind] = await status();
      assert.match(text, expected);
      assert.equal(kind, 'error');
    }
    assert.equal(requests().length, asked, 'no request before the checks pass');

    // "pass123 " is long enough only with its trailing blank.
    for (const [current, expected] of [['wrong', 'The current password is wrong'], ['crash', 'Password update failed with 500']]) {
      await attempt(current, 'pass123 ', 'pass123 ');
      await page.waitForFunction((t) => document.getElementById('password-change-status').textContent === t, expected);
      assert.deepEqual(await status(), [expected, 'error']);
      assert.equal(await page.inputValue('#new-password-input'), 'pass123 ', 'the fields keep what was typed');
      assert.equal(await page.isDisabled('#change-password-btn'), false);
    }

    await attempt(' old pass ', ' new pass 1 ', ' new pass 1 ');
    await page.waitForSelector('#auth-google-btn');
    // The sign-in screen that replaced the card tells the user what happened.
    const notice = page.locator('#auth-login-status');
    assert.equal(await notice.isVisible(), true);
    assert.equal(await notice.textContent(), 'Password updated. Please sign in again.');
    assert.equal(await notice.evaluate((e) => e.classList.contains('success') && !e.classList.contains('error')), true);
    await screenshot(page, 'host-signin-after-password-change', { fullPage: false });
    assert.deepEqual(JSON.parse(requests().at(-1).body), { currentPassword: ' old pass ', nextPassword: ' new pass 1 ', confirmPassword: ' new pass 1 ' });
    assert.equal(requests().at(-1).authorization, 'Bearer tok-a');
    assert.equal(await invoke(page, 'read_session_secret'), null, 'the keychain no longer holds the session');
    assert.deepEqual(errorsBut(page, '/api/account/change-password'), []);
  });

  test('add e-mail trims the address, shows the cool-down as success and the service\'s message as an error; logout asks first', async () => {
    let sends = 0;
    accountAnswers['/auth/email/request'] = (r) => {
      const { email } = JSON.parse(r.body);
      if (email === 'taken@example.com') return [409, { message: 'This address is already in use' }];
      sends += 1;
      return [200, { cooldownActive: sends > 1 }];
    };
    const host = await openHost();
    const page = await signedInPage(host, 'tok-p', { viewport: { width: 1320, height: 900 } });
    await openSettingsArea(page, 'security');
    await page.waitForSelector('#add-email-section:not([hidden])');
    const status = () => page.evaluate(() => {
      const line = document.getElementById('add-email-status');
      return [line.textContent, line.className.includes('success') ? 'success' : line.className.includes('error') ? 'error' : ''];
    });
    const send = async (text, expected) => {
      await page.fill('#add-email-input', text);
      await page.click('#add-email-btn');
      await page.waitForFunction((t) => document.getElementById('add-email-status').textContent === t, expected[0]);
      assert.deepEqual(await status(), expected);
    };
    await send('  new@example.com ', ['We sent an activation link to new@example.com. Open the email to finish.', 'success']);
    const sent = account.requests.filter((r) => r.path === '/api/auth/email/request');
    assert.deepEqual(JSON.parse(sent.at(-1).body), { email: 'new@example.com', locale: 'en' });
    await send('new@example.com', ['A link was just sent. Please wait a moment and try again.', 'success']);
    await send('taken@example.com', ['This address is already in use', 'error']);
    await screenshot(page, 'host-settings-security-add-email', { fullPage: false });

    await page.click('#logout-btn');
    await page.click('.set-dialog .set-btn:not(.danger-solid)');
    assert.equal(await page.locator('body > .set-scrim').count(), 0);
    assert.equal(await page.locator('#settings-modal').count(), 1, 'cancel keeps the user signed in');
    assert.ok(await invoke(page, 'read_session_secret'));
    await page.click('#logout-btn');
    await page.click('.set-dialog .danger-solid');
    await page.waitForSelector('#auth-google-btn');
    const logout = account.requests.filter((r) => r.path === '/api/auth/logout').at(-1);
    assert.deepEqual(JSON.parse(logout.body), { refreshToken: 'r-tok-p' });
    assert.equal(await invoke(page, 'read_session_secret'), null);
    assert.deepEqual(errorsBut(page, '/api/auth/email/request'), []);
  });
});
