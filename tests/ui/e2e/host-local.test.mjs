// The live screen in local mode against the real back end: the test host
// with the tone microphone and its stand-in recognizer behind the local
// Whisper path. No cloud connection is opened; the captions come from the
// program itself. A screenshot of the running screen.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { launch, screenshot, WAIT_MS } from '../support/browser.mjs';
import { skipWithoutProgram as skip } from '../support/testhost.mjs';
import { startWorld, openShell, invokeIn, DEFAULT_SETTINGS } from '../support/live-world.mjs';

let browser;
before(async () => {
  if (skip) return;
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

describe('local session against the test host', { skip }, () => {
  test('captions from the on-device engine, then stop', async () => {
    const world = await startWorld({
      browser,
      settings: { ...DEFAULT_SETTINGS, selectedMode: 'transcribe_only', localAiMode: 'local' },
      env: { PARLEVO_TEST_LOCAL_ENGINE: 'fake' },
    });
    let page;
    try {
      page = await openShell(world);
      // Started by the command itself: the Start button first asks the
      // automatic-profile commands, which look at the real package store.
      await invokeIn(page, 'start_session', { token: null, localAiModeOverride: null });
      // The tone is steady speech to the detector; the first stretch is cut
      // at its longest and recognised on the worker.
      await page.waitForFunction(() => document.querySelectorAll('#final-transcript .live-line').length >= 1, null, { timeout: 30000 });
      const lines = await page.locator('#final-transcript .live-line').allInnerTexts();
      assert.match(lines[0], /Good morning from the local engine\./);
      await screenshot(page, 'host-local-running');
      assert.equal(world.cloud.connections.length, 0);

      await invokeIn(page, 'stop_session');
      await page.waitForFunction(() => /Local Session finished|Ready|Disconnected/i.test(
        document.getElementById('connection-status-text').textContent + document.body.innerText), null, { timeout: WAIT_MS });
      assert.deepEqual(page.errors.filter((e) => !e.startsWith('404 ')), []);
    } catch (error) {
      const shown = await page?.evaluate(() => ({
        status: document.getElementById('connection-status-text')?.textContent,
        banner: document.getElementById('connection-detail-banner')?.innerText,
      })).catch(() => null);
      error.message += `\npage: ${JSON.stringify(shown)}\nprogram: ${world.host.stderr().slice(-3000)}`;
      throw error;
    } finally {
      await world.close();
    }
  });
});
