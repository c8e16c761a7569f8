// What the shell tells about its state, against the real back end: the
// mascot's glow, the key and account badge of the account screen, the status
// bubble for a failure whose banner is out of sight, the retired own-key
// link, the organisation in the conflict dialog, and a start without
// warnings about missing elements. Screenshots of the live screen with the
// bubble and of the account screen, in light and dark.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { screenshot, REPO_ROOT, WAIT_MS } from '../support/browser.mjs';
import { skipWithoutProgram as skip } from '../support/testhost.mjs';
import { worldPerTest, openPage, openShell, signIn, startCaptions, DEFAULT_SETTINGS } from '../support/live-world.mjs';

const en = JSON.parse(readFileSync(join(REPO_ROOT, 'ui', 'i18n', 'en.json'), 'utf8'));

const world = worldPerTest();

// Faults of the page, without the account service's answers to other
// screens' requests (the fake has no such resources).
const faults = (page) => page.errors.filter((e) => !e.startsWith('404 https://account.parlevo.app/'));

const glow = (page) => page.locator('#mascot-img').evaluate((img) => img.style.filter);

async function openAccountScreen(page) {
  await page.click('#acct-btn');
  await page.click('#acct-menu [data-goto="account"]');
  await page.waitForSelector('[data-settings-panel="account"]:not([hidden])');
}

const badge = (page) => page.evaluate(() => ({
  letter: document.getElementById('user-avatar').textContent,
  source: document.getElementById('api-key-source').textContent,
  name: document.getElementById('user-name').textContent,
  password: document.getElementById('password-change-status').textContent,
}));

// The texts of the toasts on screen and of the bubble, when shown.
const notices = (page) => page.evaluate(() => ({
  toasts: [...document.querySelectorAll('.toast:not(.toast-out) .toast-message')].map((t) => t.textContent),
  bubble: document.getElementById('mascot-bubble')?.hidden === false ? document.getElementById('mascot-bubble').textContent : null,
}));

describe('state shown by the shell', { skip }, () => {
  const cases = [
    { name: 'a signed-in account without an own key', env: {}, letter: 'S', source: en['settings.apiKeyServerManaged'] },
    { name: 'an own key from the environment', env: { PARLEVO_ALLOW_DIRECT_WS: '1', RUZADO_API_KEY: 'rk-test-0123456789' }, settings: { localAiMode: 'auto' }, letter: 'A', source: en['settings.apiKeyActive'].replace('{source}', 'ENV') },
  ];
  for (const c of cases) {
    test(`the account screen's badge for ${c.name}`, async () => {
      const w = await world({ env: c.env, settings: { ...DEFAULT_SETTINGS, ...c.settings } });
      const page = await openShell(w);
      await openAccountScreen(page);
      // The profile is drawn once its requests are answered.
      await page.waitForFunction(() => document.getElementById('user-name').textContent.includes('@'), null, { timeout: WAIT_MS });
      assert.deepEqual(await badge(page), { letter: c.letter, source: c.source, name: 'ann.lee@example.com', password: en['settings.passwordLocalOnly'] });
      assert.deepEqual(faults(page), []);
      await page.close();
    });
  }

  test('the shell starts without missing elements; the mascot glows by status; screenshots', async () => {
    const w = await world();
    const page = await openShell(w);
    await page.waitForTimeout(300);
    assert.deepEqual(page.warnings.filter((m) => m.includes('Missing element')), []);
    assert.equal(await glow(page), 'drop-shadow(0 0 10px var(--accent-glow))');
    await startCaptions(page);
    await page.waitForFunction(() => document.getElementById('mascot-img').style.filter.includes('--accent-cyan'));
    // A retired own-key link while the shell is shown: the bubble says so.
    await w.host.deepLink('parlevo://ruzado-key?key=old');
    await page.waitForFunction((text) => document.getElementById('mascot-bubble').textContent === text && !document.getElementById('mascot-bubble').hidden,
      en['status.ruzadoKeyDeepLinkRemoved'], { timeout: WAIT_MS });
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      await screenshot(page, `host-status-live-bubble-${scheme}`);
    }
    await page.click('#start-btn');
    await page.waitForFunction(() => !document.getElementById('start-btn').classList.contains('active'));
    await openAccountScreen(page);
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      await screenshot(page, `host-status-account-badge-${scheme}`);
    }
    assert.deepEqual(faults(page), []);
    await page.close();
  });

  test('a failure is told once in the bubble while its banner is out of sight, never beside the banner', async () => {
    const w = await world();
    const page = await openShell(w);
    const fail = async () => {
      // The session's own connection: the last one ended with the last failure
      // (the lines it left make the captions' wait answer at once).
      const before = w.cloud.connections.length;
      await startCaptions(page);
      const conn = await w.cloud.waitFor(() => w.cloud.connections[before], WAIT_MS, 'the session\'s connection');
      return {
        send: () => {
          conn.sendJson({ error_code: 401, error_message: 'Invalid or expired ticket' });
          conn.close(4001, 'unauthorized');
        },
      };
    };
    // On the live screen the banner tells it; nothing else does.
    (await fail()).send();
    await page.waitForFunction(() => !document.getElementById('connection-detail-banner').hidden);
    const banner = (await page.locator('#connection-detail-banner').innerText()).trim();
    assert.ok(banner.length > 0);
    await page.waitForTimeout(400);
    assert.deepEqual((await notices(page)).toasts, []);
    assert.notEqual((await notices(page)).bubble, banner);

    // On the settings screen the same failure comes as one toast.
    const second = await fail();
    await page.click('.app-sidebar [data-goto="settings"]');
    await page.waitForSelector('[data-screen-panel="live"][hidden]', { state: 'attached' });
    second.send();
    await page.waitForFunction((text) => [...document.querySelectorAll('.toast-message')].some((t) => t.textContent === text), banner, { timeout: WAIT_MS });
    await page.waitForTimeout(400);
    assert.deepEqual((await notices(page)).toasts.filter((t) => t === banner), [banner]);
    assert.deepEqual(faults(page), []);
    await page.close();
  });

  test('a retired own-key link that started the program shows nothing, on the sign-in screen or after', async () => {
    const w = await world({ args: ['parlevo://ruzado-key?key=old'] });
    const page = await openPage(w);
    await page.waitForSelector('#auth-google-btn');
    await page.waitForTimeout(1500);
    assert.deepEqual(await notices(page), { toasts: [], bubble: null });
    await signIn(page, w);
    await page.waitForTimeout(1500);
    const shown = await notices(page);
    assert.deepEqual(shown.toasts, []);
    assert.notEqual(shown.bubble, en['status.ruzadoKeyDeepLinkRemoved']);
    assert.deepEqual(faults(page), []);
    await page.close();
  });

  test('the conflict dialog names the organisation whose hours the other session uses', async () => {
    const other = {
      sessionId: 's-org', clientApp: 'desktop', mode: 'transcribe', source: 'microphone', startedAtMs: Date.now() - 120_000,
      ipAddress: '198.51.100.4', userAgent: 'Parlevo/0.1 (X11; Linux x86_64)', organizationId: 'org-7', organizationName: 'Acme Studio',
    };
    const w = await world({ conflict: [other] });
    const page = await openShell(w);
    await page.click('#start-btn');
    const row = page.locator('.session-conflict-row');
    await row.waitFor();
    assert.match(await row.innerText(), /Started 2 min ago · IP 198\.51\.100\.4 · Hours: Acme Studio/);
    await page.click('.session-conflict-cancel');
    assert.deepEqual(faults(page), []);
    await page.close();
  });
});
