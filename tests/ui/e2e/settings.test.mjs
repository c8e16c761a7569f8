// The settings screen, its dialogs, the account-scoped settings and the
// update notices in a real browser. The page talks to the shared fake
// bridge, which answers the commands of subsystems that are not there with
// "<name> is not available yet"; account requests go to a fake service on
// 127.0.0.1.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot, WAIT_MS } from '../support/browser.mjs';
import { useStaticPages, openMainPage } from '../support/static-pages.mjs';
import { ACCOUNT_ORIGIN } from '../support/fake-bridge.mjs';

let account;
const pages = useStaticPages({ account: {} }, (started) => ({ account } = started));

// This file's own answers of the fake bridge: the commands of the missing
// subsystems refuse, a save fails while window.__failSaves is set, the save
// dialog answers window.__savePath.
function ownAnswers({ missing, inputStatus }) {
  window.__inputStatus = inputStatus ?? null;
  const notYet = (command) => () => {
    throw `${command} is not available yet`;
  };
  window.__answers = {
    ...Object.fromEntries(missing.map((command) => [command, notYet(command)])),
    save_settings: ({ payload }) => {
      if (window.__failSaves) throw window.__failSaves;
      window.__settings = structuredClone(payload);
      return structuredClone(window.__settings);
    },
    get_input_source_statuses: () => structuredClone(window.__inputStatus),
    request_system_audio_access: () => {
      if (window.__inputStatus) window.__inputStatus.systemAudioPermissionGranted = true;
      return null;
    },
    'plugin:process|restart': () => {
      throw 'restart refused';
    },
    'plugin:dialog|save': () => window.__savePath ?? null,
  };
}

const BASE_SETTINGS = {
  uiLanguage: 'en', targetLanguage: 'vi', selectedMode: 'transcribe_translate', sampleRateHz: 16000,
  context: '', contextPreset: 'Meeting / Business', customContexts: [], speakerLabels: {}, customVocabulary: [],
  overlay: { fontSize: 28, opacity: 0.85, lineSpacing: 1.25, maxVisibleLines: 4, textColorHex: '#ffffff', textAlignment: 'left', textView: 'both' },
};

const MISSING = [
  'get_auto_local_ai_profile_cmd', 'prepare_auto_local_ai_cmd', 'list_sherpa_models_cmd', 'is_sherpa_model_available',
  'set_launch_at_login_enabled', 'get_launch_at_login_enabled',
];

// Account requests of this screen, answered from `answers` (path → [status, body]).
async function routeScreenRequests(page, given) {
  const answers = { '/config/maintenance-notice': [200, { active: false }], '/account/settings/sync': [200, { settings: {} }], ...given };
  const quiet = new Set(['/config/maintenance-notice', '/account/settings/sync']);
  page.accountRequests = [];
  await page.route(`${ACCOUNT_ORIGIN}/api/**`, async (route) => {
    const request = route.request();
    const path = new URL(request.url()).pathname.replace(/^\/api/, '');
    const answer = answers[path];
    if (!answer || request.method() === 'OPTIONS') return route.fallback();
    if (!quiet.has(path) || given[path]) page.accountRequests.push({ path, method: request.method(), body: request.postData() });
    const [status, body] = typeof answer === 'function' ? answer(page.accountRequests) : answer;
    await route.fulfill({ status, contentType: 'application/json', headers: { 'access-control-allow-origin': '*' }, body: JSON.stringify(body) });
  });
}

// By default the signed-in account is already the owner of the settings file.
async function openSettings({ settings = {}, answers = {}, area = 'audio', viewport, owner = 'u-1', inputStatus } = {}) {
  const stores = owner ? { 'desktop-account-settings.json': { owner } } : {};
  const page = await openMainPage(pages, {
    page: { viewport },
    beforeBridge: (opened) => routeScreenRequests(opened, answers),
    bridge: {
      settings: { ...BASE_SETTINGS, ...settings },
      secret: { accessToken: 'A1', refreshToken: 'R1' },
      stores,
      answers: ownAnswers,
      args: { missing: MISSING, inputStatus },
    },
  });
  await page.waitForSelector('#settings-modal', { state: 'attached' });
  // The page's start-up is over (its calls made) before the settings open.
  await page.waitForFunction(() => document.documentElement.dataset.startup === 'done', null, { timeout: WAIT_MS });
  await page.click('.app-sidebar [data-goto="settings"]');
  await page.click(`[data-settings-tab="${area}"]`);
  return page;
}

const calls = (page, name) => page.evaluate((n) => window.__calls.filter((c) => c[0] === n).map((c) => c[1]), name);
const savedSettings = (page) => page.evaluate(() => window.__settings);

describe('areas', () => {
  test('each area shows alone, with Ctrl and Shift key caps; screenshots', async () => {
    const page = await openSettings({ viewport: { width: 1320, height: 900 } });
    const areas = await page.$$eval('[data-settings-tab]:not([hidden])', (tabs) => tabs.map((t) => t.dataset.settingsTab));
    assert.deepEqual(areas, ['audio', 'context', 'recognition', 'overlay', 'local', 'cleanup', 'assist', 'general', 'security']);
    for (const area of areas) {
      await page.click(`[data-settings-tab="${area}"]`);
      const shown = await page.$$eval('[data-settings-panel]:not([hidden])', (p) => p.map((x) => x.dataset.settingsPanel));
      assert.deepEqual(shown, [area]);
      assert.equal(await page.getAttribute(`[data-settings-tab="${area}"]`, 'aria-selected'), 'true');
      await screenshot(page, `settings-${area}`, { fullPage: false });
    }
    assert.deepEqual(await page.$$eval('[data-shortcut-mod], [data-shortcut-shift]', (k) => k.map((x) => x.textContent)), ['Ctrl', 'Shift', 'Ctrl', 'Shift']);

    // The account menu's security entry opens that area; the help item shows the help panel.
    await page.click('[data-goto="help"]');
    assert.equal(await page.isVisible('[data-settings-panel="help"]'), true);
    await screenshot(page, 'settings-help', { fullPage: false });
    await page.click('.app-sidebar [data-goto="settings"]');
    assert.equal(await page.isVisible('[data-settings-panel="audio"]'), true, 'back from help the default area shows');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('the input cards: what is missing, and checking again', async () => {
    const page = await openSettings({
      inputStatus: {
        microphoneAvailable: false, systemAudioSupported: true, systemAudioPermissionGranted: false,
        systemAudioMessage: null, systemAudioPermissionKind: 'system_audio_recording',
      },
    });
    await page.waitForFunction(() => document.getElementById('input-status-system-audio-actions').children.length === 3);
    const texts = (sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent));
    assert.deepEqual(await texts('#input-status-microphone-detail, #input-status-system-audio-detail'), [
      'Microphone not available', 'No system sound is available. Check the output device in your desktop\'s sound settings.',
    ]);
    assert.deepEqual(await texts('#input-status-system-audio-actions button'), ['Open sound settings', 'Check again', 'Restart Parlevo']);
    assert.equal(await page.isVisible('#input-status-system-audio-hint'), true);

    await page.click('#input-status-system-audio-actions button:nth-child(3)');
    await page.waitForSelector('.toast-warning');
    await page.click('#input-status-system-audio-actions button:nth-child(2)');
    await page.waitForFunction(() => document.getElementById('input-status-system-audio-detail').textContent === 'System audio available');
    assert.equal(await page.isVisible('#input-status-system-audio-actions'), false);
    assert.equal(await page.isVisible('#input-status-system-audio-hint'), false);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('commands that are not there yet show the area error state', async () => {
    const page = await openSettings({ area: 'local' });
    await page.check('input[name="local-ai-mode"][value="local"]');
    await page.waitForFunction(() => /couldn't be prepared/i.test(document.getElementById('auto-local-status').textContent));
    assert.equal(await page.isVisible('#local-model-controls'), true);
    assert.equal(await page.isDisabled('#prepare-auto-local-btn'), false);
    assert.equal((await savedSettings(page)).localAiMode, 'local');

    await page.click('[data-settings-tab="general"]');
    await page.waitForFunction(() => /couldn't change/i.test(document.getElementById('launch-at-login-status').textContent));
    await page.click('#launch-at-login-toggle');
    await page.waitForFunction(() => /not available yet/.test(document.getElementById('launch-at-login-status').textContent));
    assert.equal(await page.isChecked('#launch-at-login-toggle'), false, 'a failed request returns the switch');
    assert.equal(await page.isDisabled('#launch-at-login-toggle'), false);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

describe('saving', () => {
  test('an edit saves once 350 ms later with clamped values', async () => {
    const page = await openSettings({ area: 'recognition' });
    await page.click('.set-details summary');
    const before = (await calls(page, 'save_settings')).length;
    const editedAt = await page.evaluate(() => performance.now());
    await page.fill('#sample-rate-hz', '99999');
    await page.fill('#chunk-duration-ms', '5');
    await page.press('#chunk-duration-ms', 'Tab');
    await page.waitForTimeout(900);
    const saves = await page.evaluate((n) => window.__calls.filter((c) => c[0] === 'save_settings').slice(n), before);
    assert.equal(saves.length, 1);
    assert.ok(saves[0][2] - editedAt >= 340, `saved after ${saves[0][2] - editedAt} ms`);
    assert.equal(saves[0][1].payload.sampleRateHz, 48000);
    assert.equal(saves[0][1].payload.chunkDurationMs, 20);
    assert.match(await page.textContent('[data-settings-panel="recognition"] [data-settings-saved]'), /Saved/);
    await page.close();
  });

  test('the form shows what is saved: a number once it is left, the program\'s answer, a choice made on the live screen', async () => {
    const page = await openSettings({ area: 'recognition' });
    await page.click('.set-details summary');
    await page.fill('#silence-timeout-seconds', '900');
    await page.press('#silence-timeout-seconds', 'Tab');
    assert.equal(await page.inputValue('#silence-timeout-seconds'), '600');
    await page.waitForFunction(() => window.__settings?.silenceTimeoutSeconds === 600);
    // The program keeps the threshold lower than the field allows.
    await page.evaluate(() => {
      const plain = window.__answers.save_settings;
      window.__answers.save_settings = (args) => ({ ...plain(args), silenceThresholdPercent: Math.min(args.payload.silenceThresholdPercent, 5) });
    });
    await page.fill('#silence-threshold-percent', '8');
    await page.waitForFunction(() => document.getElementById('silence-threshold-percent').value === '5');
    assert.equal((await savedSettings(page)).silenceTimeoutSeconds, 600, 'the earlier change stays saved');
    await screenshot(page, 'settings-saved-values', { fullPage: false });
    // No translation chosen in the live screen's bar: the settings' mode shows it.
    await page.click('.app-sidebar [data-goto="live"]');
    await page.selectOption('#target-language', '');
    await page.waitForFunction(() => window.__settings?.targetLanguage === '' && window.__settings.selectedMode === 'transcribe_only');
    await page.click('.app-sidebar [data-goto="settings"]');
    await page.click('[data-settings-tab="recognition"]');
    assert.equal(await page.inputValue('#selected-mode'), 'transcribe_only');
    await page.close();
  });

  test('overlay preview and the hex colour field', async () => {
    const page = await openSettings({ area: 'overlay' });
    const labels = () => page.evaluate(() => ['overlay-font-size-val', 'overlay-opacity-val', 'overlay-line-spacing-val', 'overlay-max-lines-val']
      .map((id) => document.getElementById(id).textContent));
    assert.deepEqual(await labels(), ['28 px', '85%', '1.25×', '4'], 'a stored 0.85 is kept');
    await page.fill('#overlay-line-spacing', '2');
    await page.fill('#overlay-opacity', '0.3');
    await page.fill('#overlay-font-size', '72');
    assert.deepEqual(await labels(), ['72 px', '30%', '2.0×', '4']);
    assert.equal(await page.$eval('.set-overlay-preview', (b) => b.style.getPropertyValue('--pv-font-size')), '32px');

    await page.fill('#overlay-text-color-hex', '#ABCDEF');
    assert.equal(await page.inputValue('#overlay-text-color'), '#abcdef');
    await page.fill('#overlay-text-color-hex', 'abc');
    assert.equal(await page.getAttribute('#overlay-text-color-hex', 'aria-invalid'), 'true');
    assert.equal(await page.inputValue('#overlay-text-color'), '#abcdef');
    await page.click('#overlay-max-lines');
    assert.equal(await page.inputValue('#overlay-text-color-hex'), '#ABCDEF');
    await page.waitForFunction(() => window.__settings.overlay.textColorHex === '#abcdef');

    await page.click('#overlay-text-view + .set-seg [data-value="translated"]');
    assert.equal(await page.isHidden('.set-overlay-src'), true);
    assert.equal((await savedSettings(page)).overlay.fontSize, 72);
    await page.close();
  });

  test('personal presets: same name replaces, a selected preset is renamed in place', async () => {
    const presets = [{ name: 'Alpha', description: '', instruction: 'one', terms: [] }, { name: 'Beta', description: '', instruction: 'two', terms: [] }];
    const page = await openSettings({ area: 'context', settings: { customContexts: presets } });
    await page.fill('#custom-context-name', ' Beta ');
    await page.fill('#custom-context-instruction', 'changed');
    await page.fill('#custom-context-terms', ' a, ,b ');
    await page.click('#custom-context-save-btn');
    await page.waitForFunction(() => window.__settings.customContexts[1].instruction === 'changed');
    assert.deepEqual((await savedSettings(page)).customContexts[1], { name: 'Beta', description: '', instruction: 'changed', terms: ['a', 'b'] });

    await page.click('[data-custom-context-index="0"]');
    await page.fill('#custom-context-name', 'Gamma');
    await page.click('#custom-context-save-btn');
    await page.waitForFunction(() => window.__settings.customContexts[0].name === 'Gamma');
    assert.equal((await savedSettings(page)).customContexts.length, 2);

    await page.click('#custom-context-delete-btn');
    assert.match(await page.textContent('#custom-context-status'), /Select a preset/);
    await page.fill('#custom-context-instruction', '');
    await page.click('#custom-context-save-btn');
    assert.match(await page.textContent('#custom-context-status'), /Enter a preset name/);
    await page.close();
  });
});

describe('account-scoped settings', () => {
  test('owner A, then B, then A restores A\'s private settings', async () => {
    const page = await openSettings({ owner: null, settings: { context: 'before any owner', speakerLabels: { '1': 'Old' } } });
    const stores = () => page.evaluate(() => window.__stores['desktop-account-settings.json']);
    // Start-up made the profile's account (u-1) the owner.
    assert.equal((await stores()).owner, 'u-1');
    assert.equal((await stores()).slots['legacy:unassigned'].context, 'before any owner');
    assert.equal((await savedSettings(page)).context, '');
    assert.equal((await savedSettings(page)).contextPreset, 'Meeting / Business');

    const switchTo = (owner) => page.evaluate(async (o) => {
      const m = await import('/shared/account-settings.js');
      await m.queueAccountSettingsSwitch(o, m.nextOwnerGeneration());
    }, owner);
    await page.evaluate(async () => {
      const { store } = await import('/main/main.js');
      store.setSettings({ ...window.__settings, context: 'A talks', customContexts: [{ name: 'A1', instruction: 'x', terms: [] }], customVocabulary: [{ term: 'a', replacement: 'b' }] });
      window.__settings = structuredClone(store.getState().settings);
    });
    await switchTo('u-2');
    assert.equal((await savedSettings(page)).context, '');
    assert.deepEqual((await savedSettings(page)).customContexts, []);
    await switchTo('u-1');
    const back = await savedSettings(page);
    assert.equal(back.context, 'A talks');
    assert.deepEqual(back.customContexts, [{ name: 'A1', instruction: 'x', terms: [] }]);
    assert.deepEqual(back.customVocabulary, [{ term: 'a', replacement: 'b' }]);
    assert.equal(await page.inputValue('#context'), 'A talks');
    assert.equal((await stores()).slots['legacy:unassigned'].context, 'before any owner');

    // A switch whose owner change has been replaced does nothing.
    const stale = await page.evaluate(async () => {
      const m = await import('/shared/account-settings.js');
      const old = m.nextOwnerGeneration();
      m.nextOwnerGeneration();
      await m.queueAccountSettingsSwitch('u-3', old);
      return window.__stores['desktop-account-settings.json'].owner;
    });
    assert.equal(stale, 'u-1');
    await page.close();
  });
});

describe('dialogs', () => {
  test('confirmation dialogs answer by button and Escape', async () => {
    const page = await openSettings();
    const ask = (fn, ...args) => page.evaluate(([f, a]) => import('/shared/confirm-dialogs.js').then((m) => {
      window.__answer = m[f](...a);
    }), [fn, args]);
    const answer = () => page.evaluate(() => window.__answer);

    await ask('confirmLogout');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Cancel');
    await page.keyboard.press('Escape');
    assert.equal(await answer(), false);
    assert.equal(await page.locator('body > .set-scrim').count(), 0);

    await ask('confirmReplaceLiveTranscript');
    assert.equal(await page.getAttribute('body > .set-scrim .set-dialog', 'aria-labelledby'), 'set-replace-live-title');
    await page.click('body > .set-scrim .set-btn.primary');
    assert.equal(await answer(), true);

    await ask('confirmClearTranscript');
    await page.keyboard.press('Enter');
    assert.equal(await answer(), false, 'Enter activates the focused cancel button');

    await ask('askLocalFallback', 'vi+en', true);
    assert.equal(await page.locator('.session-conflict-choice').count(), 0);
    assert.match(await page.textContent('.org-picker-card'), /Vietnamese \+ English/);
    await page.click('.session-conflict-cancel');
    assert.equal(await answer(), false);

    await ask('askLocalFallback', 'vi', false);
    await page.keyboard.press('Escape');
    assert.equal(await answer(), false, 'Escape is "cancel": the cloud is not chosen');
    await page.close();
  });

  // Each dialog the page opens, opened from a focused control: focus moves
  // in, Tab and Shift+Tab stay inside, the rest of the page is inert (so
  // aria-modal is true), Escape cancels where that is safe and focus goes
  // back. No hidden dialog claims to be modal.
  test('every dialog keeps the keyboard inside and gives focus back', async () => {
    const page = await openSettings();
    const inPage = (fn, ...args) => page.evaluate(fn, args);
    const imported = (path, fn, ...args) => () => inPage(([p, f, a]) => import(p).then((m) => {
      window.__answer = m[f](...a);
    }), path, fn, args);
    const click = (selector) => () => page.click(selector);
    // [name, how it opens, the screen and control it opens from, its first focus]
    const SETTINGS = ['settings', '[data-settings-tab="audio"]'];
    const LIVE = ['live', '#clear-transcript-btn'];
    const dialogs = [
      ['sign-out confirmation', imported('/shared/confirm-dialogs.js', 'confirmLogout'), SETTINGS, 'Cancel'],
      ['clear confirmation', imported('/shared/confirm-dialogs.js', 'confirmClearTranscript'), LIVE, 'Cancel'],
      ['local fall-back question', imported('/shared/confirm-dialogs.js', 'askLocalFallback', 'vi', false), LIVE],
      ['session conflict', imported('/main/account/session-conflict.js', 'showSessionConflictDialog', []), LIVE],
      ['local AI preparation', imported('/main/live/local-prep.js', 'openLocalPrep', {}), LIVE, 'Close'],
      ['cloned voice', click('#voice-clone-create-btn'), ['settings', '#voice-clone-create-btn']],
      ['screen recording', click('#screen-recording-btn'), ['live', '#screen-recording-btn']],
      ['first Start: the source question', () => page.keyboard.press('Enter'), ['live', '#start-btn']],
    ];
    const state = () => inPage(() => {
      const modal = [...document.querySelectorAll('[aria-modal="true"]')];
      const open = modal.filter((d) => d.checkVisibility());
      const dialog = open.at(-1);
      return {
        hiddenModal: modal.length - open.length,
        open: open.length,
        focusInside: Boolean(dialog?.contains(document.activeElement)),
        focused: document.activeElement?.textContent?.trim() ?? '',
        backgroundInert: Boolean(document.querySelector('.app-sidebar')?.closest('[inert]')),
        stops: dialog ? [...dialog.querySelectorAll('button:not([disabled]), input:not([disabled]), select, a[href]')].filter((e) => e.checkVisibility()).length : 0,
      };
    });
    for (const [name, open, [screen, from], focusOn] of dialogs) {
      await page.click(`.app-sidebar [data-goto="${screen}"]`);
      if (screen === 'settings') await page.click('[data-settings-tab="audio"]');
      await page.focus(from);
      await open();
      await page.waitForFunction(() => [...document.querySelectorAll('[aria-modal="true"]')].some((d) => d.checkVisibility()))
        .catch((error) => assert.fail(`${name} did not open: ${error.message}`));
      const opened = await state();
      assert.deepEqual([opened.open, opened.hiddenModal, opened.focusInside, opened.backgroundInert], [1, 0, true, true], name);
      if (focusOn) assert.equal(opened.focused, focusOn, `${name}: first focus`);
      for (let i = 0; i <= opened.stops; i += 1) {
        await page.keyboard.press('Tab');
        assert.equal((await state()).focusInside, true, `${name}: Tab ${i + 1} stays inside`);
      }
      await page.keyboard.press('Shift+Tab');
      assert.equal((await state()).focusInside, true, `${name}: Shift+Tab stays inside`);
      await page.keyboard.press('Escape');
      const closed = await state();
      assert.deepEqual([closed.open, closed.backgroundInert], [0, false], `${name}: Escape closes it`);
      assert.equal(await page.evaluate((sel) => document.activeElement === document.querySelector(sel), from), true, `${name}: focus returns`);
    }

    // Opened while the live screen is away, the preparation dialog leaves
    // the page usable, and takes the keyboard once the live screen shows.
    await page.click('.app-sidebar [data-goto="settings"]');
    await inPage(() => import('/main/live/local-prep.js').then((m) => {
      m.clearLocalPrepDismissal();
      m.openLocalPrep({});
    }));
    assert.equal((await state()).backgroundInert, false, 'nothing is inert behind a dialog not on screen');
    await page.click('.app-sidebar [data-goto="live"]');
    await page.waitForFunction(() => document.activeElement?.id === 'local-prep-close');
    assert.equal((await state()).backgroundInert, true);
    await page.keyboard.press('Escape');
    assert.equal((await state()).open, 0);
    // A failure that leaves the cloud out of reach too does not offer it.
    await inPage(() => import('/main/live/local-prep.js').then((m) => {
      m.clearLocalPrepDismissal();
      m.openLocalPrep({ state: 'error', cloudOffer: false });
    }));
    assert.equal(await page.isHidden('#local-prep-use-cloud'), true);
    await page.keyboard.press('Escape');
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

describe('notices', () => {
  test('a toast stands above the live screen\'s Start, not over it', async () => {
    const page = await openSettings({ viewport: { width: 1040, height: 700 } });
    await page.click('.app-sidebar [data-goto="live"]');
    await page.evaluate(() => import('/shared/toast.js').then((m) => m.showToast('The sign-in is kept for this run only, as no keyring answered. '.repeat(2), 'warning', 8000)));
    const [toast, start] = await page.evaluate(() => [document.querySelector('.toast'), document.getElementById('start-btn')]
      .map((e) => { const r = e.getBoundingClientRect(); return { top: r.top, bottom: r.bottom, left: r.left, right: r.right }; }));
    const overlaps = toast.left < start.right && start.left < toast.right && toast.top < start.bottom && start.top < toast.bottom;
    assert.equal(overlaps, false, `toast ${JSON.stringify(toast)} over Start ${JSON.stringify(start)}`);
    assert.ok(toast.bottom <= start.top, 'the toast is above the dock');
    await page.close();
  });
});

describe('security area', () => {
  test('password rules, untrimmed passwords, sign-out after a change', async () => {
    const page = await openSettings({
      area: 'security',
      answers: { '/account/change-password': [200, { ok: true }], '/auth/logout': [200, {}] },
    });
    const status = () => page.textContent('#password-change-status');
    const fillAll = async (current, next, confirm) => {
      await page.fill('#current-password-input', current);
      await page.fill('#new-password-input', next);
      await page.fill('#confirm-password-input', confirm);
      await page.click('#change-password-btn');
    };
    const cases = [
      ['old', 'short77', 'short77', /at least 8/],
      ['old', 'longenough1', 'longenough2', /does not match/],
      ['', 'longenough1', 'longenough1', /fill in all/],
    ];
    for (const [current, next, confirm, expected] of cases) {
      await fillAll(current, next, confirm);
      assert.match(await status(), expected);
    }
    assert.deepEqual(page.accountRequests, [], 'no request before the checks pass');

    await fillAll(' old pass ', ' new pass 1 ', ' new pass 1 ');
    await page.waitForSelector('#auth-google-btn');
    const [sent] = page.accountRequests.filter((r) => r.path === '/account/change-password');
    assert.deepEqual(JSON.parse(sent.body), { currentPassword: ' old pass ', nextPassword: ' new pass 1 ', confirmPassword: ' new pass 1 ' });
    assert.ok((await calls(page, 'clear_session_secret')).length >= 1);
    await page.close();
  });

  test('add e-mail trims the address and shows the cool-down as success; logout asks first', async () => {
    let n = 0;
    const page = await openSettings({
      area: 'security',
      answers: {
        '/auth/email/request': () => [200, { cooldownActive: n++ > 0 }],
        '/auth/logout': [200, {}],
      },
    });
    // The profile decides whether the section shows; it is shown here once
    // the profile has been applied, so the profile does not hide it again.
    await page.waitForFunction(() => document.querySelector('[data-acct-name]')?.textContent === 'ann.lee');
    await page.evaluate(() => { document.getElementById('add-email-section').hidden = false; });
    await page.fill('#add-email-input', '  new@example.com ');
    await page.click('#add-email-btn');
    await page.waitForFunction(() => document.getElementById('add-email-status').classList.contains('success'));
    assert.match(await page.textContent('#add-email-status'), /new@example\.com/);
    assert.deepEqual(JSON.parse(page.accountRequests[0].body), { email: 'new@example.com', locale: 'en' });
    await page.click('#add-email-btn');
    await page.waitForFunction(() => /wait/.test(document.getElementById('add-email-status').textContent));

    await page.click('#logout-btn');
    await page.click('.set-dialog .set-btn:not(.danger-solid)');
    assert.equal(await page.locator('#settings-modal').count(), 1, 'cancel keeps the user signed in');
    await page.click('#logout-btn');
    await page.click('.set-dialog .danger-solid');
    await page.waitForSelector('#auth-google-btn');
    assert.ok(page.accountRequests.some((r) => r.path === '/auth/logout' && JSON.parse(r.body).refreshToken === 'R1'));
    await page.close();
  });
});

describe('update banner', () => {
  test('available → downloading → ready, dismissal, failed restart', async () => {
    const page = await openSettings();
    await page.evaluate(async () => {
      const m = await import('/main/update-banner.js');
      window.__upd = m;
      window.__progress = null;
      window.__offer = '2.0.0';
      await m.initializeUpdater({
        force: true,
        firstMs: 0,
        functions: {
          getVersion: async () => '1.0.0',
          relaunch: async () => { throw new Error('no restart'); },
          check: async () => {
            if (window.__checkFails) throw new Error('offline');
            return window.__offer ? {
              version: window.__offer,
              downloadAndInstall: (onEvent) => new Promise((resolve) => { window.__progress = { onEvent, resolve }; }),
            } : null;
          },
        },
      });
    });
    const banner = '#app-update-banner';
    await page.waitForSelector(`${banner}:not([hidden]) [data-update-action="install"]`);
    assert.match(await page.textContent(banner), /2\.0\.0/);

    await page.click(`${banner} [data-update-action="install"]`);
    await page.waitForFunction(() => window.__progress);
    assert.equal(await page.$eval('.upd-meter-bar', (b) => b.style.width), '30%', 'unknown size');
    await page.evaluate(() => {
      window.__progress.onEvent({ event: 'Started', data: { contentLength: 200 } });
      window.__progress.onEvent({ event: 'Progress', data: { chunkLength: 50 } });
    });
    assert.equal(await page.getAttribute('.upd-meter', 'aria-valuenow'), '25');
    await page.evaluate(() => window.__progress.onEvent({ event: 'Progress', data: { chunkLength: 500 } }));
    assert.equal(await page.getAttribute('.upd-meter', 'aria-valuenow'), '100');
    await page.evaluate(() => window.__progress.resolve());
    await page.waitForSelector(`${banner} [data-update-action="restart"]`);
    await screenshot(page, 'settings-update-ready', { fullPage: false });

    await page.click(`${banner} [data-update-action="restart"]`);
    await page.waitForFunction(() => window.__upd.updateState().manualRestart === true);
    assert.equal(await page.locator(`${banner} [data-update-action]`).count(), 0);

    // A dismissed version stays hidden at the next check; a newer one shows.
    await page.evaluate(() => window.__upd.setUpdateState({ kind: 'idle' }));
    await page.evaluate(() => window.__upd.checkForUpdate());
    await page.click(`${banner} [data-update-action="dismiss"]`);
    assert.equal(await page.isHidden(banner), true);
    await page.evaluate(() => window.__upd.checkForUpdate());
    assert.equal(await page.isHidden(banner), true);
    await page.evaluate(() => { window.__offer = '2.1.0'; return window.__upd.checkForUpdate(); });
    assert.equal(await page.isVisible(banner), true);

    await page.click('[data-goto="help"]');
    assert.match(await page.textContent('#app-update-card'), /1\.0\.0/);

    // A timed check that fails says nothing (no update was asked for); a
    // check the user asked for says it failed and offers to try again.
    await page.evaluate(() => {
      window.__checkFails = true;
      window.__upd.setUpdateState({ kind: 'idle' });
      return window.__upd.checkForUpdate();
    });
    assert.equal(await page.evaluate(() => window.__upd.updateState().kind), 'idle');
    assert.equal(await page.locator('#app-update-card .upd-status.is-error').count(), 0);
    await page.click('#app-update-card [data-update-action="check"]');
    await page.waitForSelector('#app-update-card .upd-status.is-error');
    await page.close();
  });
});

describe('long translations', () => {
  // Every visible label, button and tab of each area stays inside its panel and
  // is not cut by its own box.
  function clippedLabels() {
    const out = [];
    for (const panel of document.querySelectorAll('[data-settings-panel]:not([hidden])')) {
      const box = panel.getBoundingClientRect();
      for (const el of panel.querySelectorAll('label, button, h1, h2, h3, h4, legend, p, span, option, [data-settings-tab]')) {
        const r = el.getBoundingClientRect();
        if (!r.width || !r.height || !el.textContent.trim()) continue;
        const style = getComputedStyle(el);
        const cut = style.overflowX !== 'visible' && el.scrollWidth > el.clientWidth + 1;
        if (cut || r.right > box.right + 1 || r.left < box.left - 1) out.push(`${el.tagName.toLowerCase()}: ${el.textContent.trim().slice(0, 40)}`);
      }
    }
    for (const tab of document.querySelectorAll('[data-settings-tab]:not([hidden])')) {
      if (tab.scrollWidth > tab.clientWidth + 1) out.push(`tab: ${tab.textContent.trim()}`);
    }
    return out;
  }

  for (const lang of ['de', 'ja', 'th']) {
    test(`${lang}: no label of the settings screen is cut or spills out`, async () => {
      const page = await openSettings({ settings: { uiLanguage: lang }, viewport: { width: 1320, height: 900 } });
      const areas = await page.$$eval('[data-settings-tab]:not([hidden])', (tabs) => tabs.map((t) => t.dataset.settingsTab));
      for (const area of areas) {
        await page.click(`[data-settings-tab="${area}"]`);
        assert.deepEqual(await page.evaluate(clippedLabels), [], `${lang} ${area}`);
        if (area === 'audio' || area === 'general') await screenshot(page, `settings-${area}-${lang}`, { fullPage: false });
      }
      await page.close();
    });
  }
});

describe('context presets and the custom vocabulary', () => {
  const fixture = new URL('./fixtures/vocabulary.csv', import.meta.url).pathname;

  test('chips, personal presets, a failed save, the download that replaces them; screenshots', async () => {
    const mine = [{ name: 'Standup', description: '', instruction: 'Daily standup of the platform team, short updates.', terms: ['Kafka'] }];
    const fromAccount = [{ name: 'Board', description: 'Quarterly board', instruction: 'Formal tone.', terms: ['EBITDA'], id: 'x' }, { name: 'Lab', instruction: 'Chemistry', terms: 'none' }];
    const page = await openSettings({ area: 'context', settings: { customContexts: mine }, answers: { '/account/context-presets': [200, fromAccount] } });
    await page.waitForFunction(() => document.querySelectorAll('[data-custom-context-index]').length === 1);
    const chips = await page.locator('#context-presets-row .preset-chip').allInnerTexts();
    assert.equal(chips.length, 17);
    assert.equal(chips.at(-1), 'Standup');
    assert.match(await page.innerText('#custom-context-list'), /Standup\s+Daily standup of the platform team, short updates\./);
    await page.click('#context-presets-row .preset-chip[data-preset-name="Technical / Engineering"]');
    assert.equal(await page.inputValue('#context'), 'Prioritize technical correctness and preserve domain terms, version numbers, and acronyms.');

    // A save the program refuses without a reason still says so.
    await page.evaluate(() => { window.__failSaves = {}; });
    await page.fill('#custom-context-name', 'Retro');
    await page.fill('#custom-context-instruction', 'Sprint retrospective.');
    await page.click('#custom-context-save-btn');
    await page.waitForFunction(() => /Couldn't save the preset/.test(document.getElementById('custom-context-status').textContent));
    assert.deepEqual(page.errors, []);
    await page.evaluate(() => { window.__failSaves = null; });

    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      await screenshot(page, `settings-context-presets-${scheme}`);
    }
    await page.click('#context-sync-pull-btn');
    await page.waitForFunction(() => /Downloaded 2 presets/.test(document.getElementById('context-sync-status').textContent));
    assert.deepEqual((await savedSettings(page)).customContexts, [
      { name: 'Board', description: 'Quarterly board', instruction: 'Formal tone.', terms: ['EBITDA'] },
      { name: 'Lab', description: '', instruction: 'Chemistry', terms: [] },
    ]);
    assert.equal(await page.locator('[data-custom-context-index]').count(), 2);
    assert.deepEqual(page.accountRequests.map((r) => [r.method, r.path]), [['GET', '/account/context-presets']]);
    await page.close();
  });

  test('a refused download keeps the presets and says why', async () => {
    const mine = [{ name: 'Keep', description: '', instruction: 'x', terms: [] }];
    const page = await openSettings({ area: 'context', settings: { customContexts: mine }, answers: { '/account/context-presets': [503, { error: 'down' }] } });
    await page.click('#context-sync-pull-btn');
    await page.waitForFunction(() => /Download failed: Pull failed \(503\)/.test(document.getElementById('context-sync-status').textContent));
    assert.deepEqual((await savedSettings(page)).customContexts, mine);
    await page.close();
  });

  test('vocabulary: add, refuse a duplicate, export through the save dialog, import a file, delete; screenshots', async () => {
    const page = await openSettings({ area: 'cleanup' });
    assert.match(await page.innerText('#vocab-list'), /No terms yet/);
    await page.fill('#vocab-term-input', ' Acme, Inc. ');
    await page.fill('#vocab-replacement-input', 'Acme "Cloud"');
    await page.click('#vocab-add-btn');
    await page.waitForFunction(() => window.__settings.customVocabulary.length === 1);
    assert.equal(await page.inputValue('#vocab-term-input'), '');
    await page.fill('#vocab-term-input', 'acme, inc.');
    await page.click('#vocab-add-btn');
    assert.match(await page.innerText('#vocab-status'), /already in the list/);

    await page.evaluate(() => { window.__savePath = '/tmp/chosen.csv'; });
    await page.click('#vocab-export-btn');
    await page.waitForFunction(() => /Exported 1 term\./.test(document.getElementById('vocab-status').textContent));
    const [written] = await calls(page, 'save_file_base64_cmd');
    assert.equal(written.path, '/tmp/chosen.csv');
    assert.equal(Buffer.from(written.dataBase64, 'base64').toString('utf8'), 'term,replacement\n"Acme, Inc.","Acme ""Cloud"""');
    assert.deepEqual((await calls(page, 'plugin:dialog|save'))[0].options, { defaultPath: 'parlevo-vocabulary.csv' });

    const chooser = page.waitForEvent('filechooser');
    await page.click('#vocab-import-btn');
    await (await chooser).setFiles(fixture);
    await page.waitForFunction(() => /Imported 3 new terms/.test(document.getElementById('vocab-status').textContent));
    assert.deepEqual((await savedSettings(page)).customVocabulary, [
      { term: 'Acme, Inc.', replacement: 'Acme "Cloud"' }, { term: 'old-style', replacement: 'say hi' }, { term: 'Kubernetes' }, { term: 'acme' },
    ]);
    assert.match(await page.innerText('#vocab-list'), /Acme, Inc\.\s*→ Acme "Cloud"/);
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      await screenshot(page, `settings-vocabulary-${scheme}`);
    }
    await page.click('[data-vocab-index="1"]');
    await page.waitForFunction(() => window.__settings.customVocabulary.length === 3);
    page.once('dialog', (dialog) => dialog.accept());
    await page.click('#vocab-clear-btn');
    await page.waitForFunction(() => window.__settings.customVocabulary.length === 0);
    assert.match(await page.innerText('#vocab-status'), /All terms removed/);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
