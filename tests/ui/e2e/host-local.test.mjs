// The live screen in local mode against the real back end: the test host
// with the tone microphone and its stand-in recognizer behind the local
// Whisper path. No cloud connection is opened; the captions come from the
// program itself. Screenshots of the running screen.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { launch, screenshot, WAIT_MS } from '../support/browser.mjs';
import { skipWithoutProgram as skip } from '../support/testhost.mjs';
import { listenOnLoopback } from '../support/server.mjs';
import { startWorld, openShell, invokeIn, waitUntil, DEFAULT_SETTINGS } from '../support/live-world.mjs';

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

  // This build has no on-device translator. The program's own preparation
  // fetches the speech model (a generated file; the stand-in recognizer
  // reads none) and no translation pack; the session starts at once with
  // captions only, and the modal says so once.
  test('translate mode without on-device translation: captions at once, one notice, no pack fetched', async () => {
    const requests = [];
    const models = createServer((req, res) => {
      requests.push(req.url);
      // Portuguese takes the base or the small model by the machine's thread count.
      if (!/^\/downloads\/models\/local\/whisper\/ggml-(base|small)\.bin$/.test(req.url)) {
        res.writeHead(404).end();
        return;
      }
      const model = Buffer.alloc(64 * 1024, 7);
      res.writeHead(200, { 'content-length': model.length }).end(model);
    });
    const modelSource = `http://127.0.0.1:${await listenOnLoopback(models)}`;
    const world = await startWorld({
      browser,
      settings: { ...DEFAULT_SETTINGS, sourceLanguageHints: ['pt'], targetLanguage: 'en', selectedMode: 'transcribe_translate', localAiMode: 'local' },
      env: { PARLEVO_TEST_LOCAL_ENGINE: 'captions', PARLEVO_TEST_MODEL_SOURCE: modelSource, PARLEVO_TEST_TRANSLATOR: 'missing' },
    });
    let page;
    try {
      page = await openShell(world);
      const profile = await invokeIn(page, 'get_auto_local_ai_profile_cmd', { sourceLanguage: 'pt', targetLanguage: 'en', streamMode: 'transcribe_translate' });
      // Only the speech model is to come, none of the translation pack.
      assert.deepEqual([profile.translationAvailable, profile.translationUnavailableReason, profile.estimatedDownloadMb],
        [false, 'ONNX Runtime library could not be loaded: libonnxruntime.so: cannot open shared object file', profile.modelSizeMb]);

      await page.click('#start-btn');
      await page.waitForFunction(() => document.querySelectorAll('#final-transcript .live-line').length >= 1);
      const modal = page.locator('#local-prep-modal');
      assert.equal(await modal.isVisible(), true);
      assert.match(await modal.getAttribute('class'), /local-prep-notice/);
      assert.equal(await page.locator('#local-prep-title').innerText(), 'Captions without translation');
      assert.match(await page.locator('#local-prep-message').innerText(), /^On-device translation isn't available in this build, so this session shows captions without translation\./);
      assert.equal(await page.locator('#local-prep-label').isVisible(), false);
      assert.equal(await page.locator('#local-prep-use-cloud').innerText(), 'Use cloud instead');
      assert.match((await page.locator('#final-transcript').innerText()), /Good morning from the local engine\./);
      await screenshot(page, 'host-local-captions-only-en', { fullPage: false });

      assert.equal(requests.length, 1, requests.join(' '));
      assert.match(requests[0], /^\/downloads\/models\/local\/whisper\//);

      // Closed, it stays closed for the session; the next start in another
      // interface language says it again, in that language.
      await page.click('#local-prep-close');
      await modal.waitFor({ state: 'hidden' });
      await invokeIn(page, 'stop_session');
      await page.waitForFunction(() => !document.getElementById('start-btn').classList.contains('active'));
      await page.click('.app-sidebar [data-goto="settings"]');
      await page.click('[data-settings-tab="general"]');
      await page.selectOption('#ui-language', 'ja');
      await page.waitForFunction(() => document.documentElement.lang === 'ja');
      await page.click('.app-sidebar [data-goto="live"]');
      const lines = () => page.locator('#final-transcript .live-line').count();
      const earlier = await lines();
      await page.click('#start-btn');
      await modal.waitFor({ state: 'visible' });
      const ja = await page.evaluate(async () => {
        const { translate } = await import('/shared/strings.js');
        return [translate('settings.localTranslationUnavailableTitle'), translate('settings.localTranslationUnavailable')];
      });
      assert.deepEqual([await page.locator('#local-prep-title').innerText(), await page.locator('#local-prep-message').innerText()], ja);
      await waitUntil(async () => (await lines()) > earlier, 'the new session\'s captions');
      await screenshot(page, 'host-local-captions-only-ja', { fullPage: false });
      assert.equal(requests.length, 1, requests.join(' '));
      assert.equal(world.cloud.connections.length, 0);

      // The way to translated captions: the same session goes on in the cloud.
      await page.click('#local-prep-use-cloud');
      await modal.waitFor({ state: 'hidden' });
      await waitUntil(() => world.cloud.connections.length >= 1, 'the cloud session');
      await invokeIn(page, 'stop_session');
      assert.deepEqual(page.errors.filter((e) => !e.startsWith('404 ')), []);
    } catch (error) {
      error.message += `\nprogram: ${world.host.stderr().slice(-3000)}`;
      throw error;
    } finally {
      await world.close();
      await new Promise((r) => models.close(r));
    }
  });
});
