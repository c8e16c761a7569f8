// The translate screen, the speech studio and the cloned voice against the
// real back end and a fake account service: typed text translated on the
// device or by the service, a picture's job followed to its overlay, a studio
// job created, followed and played, and a cloned voice recorded (Chromium's
// fake microphone, the page clock for the 30 seconds) and created.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { screenshot, UI_ROOT } from '../support/browser.mjs';
import { skipWithoutProgram as skip } from '../support/testhost.mjs';
import { worldPerTest, openPage, openShell, signIn, startCaptions, waitUntil, DEFAULT_SETTINGS } from '../support/live-world.mjs';
import { wavBytes } from '../support/wav.mjs';

const PNG = readFileSync(join(UI_ROOT, 'mascot.png'));

// One second of silence as a 16 kHz WAV clip.
const silentWav = () => wavBytes(16000, 16000);

const world = worldPerTest({ fakeMedia: true });

const requestsTo = (w, method, path) => w.account.requests.filter((r) => r.method === method && r.path === path);

async function withDiagnostics(page, w, run) {
  try {
    await run();
  } catch (error) {
    const shown = await page?.evaluate(() => document.querySelector('[data-screen-panel]:not([hidden])')?.innerText.slice(0, 800)).catch(() => '');
    error.message += `\nscreen: ${shown}\npage errors: ${JSON.stringify(page?.errors ?? [])}\nprogram: ${w.host.stderr().slice(-3000)}`;
    throw error;
  }
}

// The HOME the program runs under: the keyring wrapper gives it a fresh one,
// found through the program's environment (the settings path is unique).
function programHome(host) {
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    let environ;
    try {
      // The program itself, not the wrapper that started it.
      if (!readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0].endsWith('/parlevo-test-host')) continue;
      environ = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
    } catch {
      continue;
    }
    if (!environ.includes(`RUZADO_TEST_CONFIG_PATH=${host.settingsPath}`)) continue;
    const home = environ.find((entry) => entry.startsWith('HOME='));
    if (home && existsSync(home.slice(5))) return home.slice(5);
  }
  throw new Error('the program\'s home was not found');
}

// The translation pack's files, present so that the device translates (the
// program's stand-in translator answers "[target] text").
function placeTranslationPack(host) {
  const root = join(programHome(host), '.cache', 'parlevo', 'translation');
  const files = [
    'nllb-200-distilled-600M-onnx-int8/config.json', 'nllb-200-distilled-600M-onnx-int8/encoder_model_quantized.onnx',
    'nllb-200-distilled-600M-onnx-int8/decoder_model_merged_quantized.onnx', 'nllb-200-distilled-600M-tokenizer/config.json',
    'nllb-200-distilled-600M-tokenizer/sentencepiece.bpe.model', 'nllb-200-distilled-600M-tokenizer/special_tokens_map.json',
    'nllb-200-distilled-600M-tokenizer/tokenizer.json', 'nllb-200-distilled-600M-tokenizer/tokenizer_config.json',
  ];
  for (const file of files) {
    mkdirSync(dirname(join(root, file)), { recursive: true });
    writeFileSync(join(root, file), '{}');
  }
}

describe('translate screen', { skip }, () => {
  test('typed text goes to the service when the device cannot translate, and stays on the device when it can', async () => {
    const w = await world({
      env: { PARLEVO_TEST_TRANSLATOR: 'fake' },
      accountRoutes: { 'POST /api/image-translate/translate-text': () => [200, { blocks: [{ id: 'typed-text', translated: 'Xin chào thế giới' }] }] },
    });
    const page = await openShell(w);
    await withDiagnostics(page, w, async () => {
      await page.click('.app-sidebar [data-goto="translate"]');
      await page.fill('#image-translate-text-input', 'Hello world');
      await page.click('#image-translate-text-process');
      await page.waitForFunction(() => document.getElementById('image-translate-translated-text').textContent === 'Xin chào thế giới');
      const asked = requestsTo(w, 'POST', '/api/image-translate/translate-text');
      assert.equal(asked.length, 1);
      assert.deepEqual(JSON.parse(asked[0].body), { blocks: [{ id: 'typed-text', source: 'Hello world' }], sourceLanguage: 'auto', targetLanguage: 'vi' });

      placeTranslationPack(w.host);
      await page.click('#image-translate-text-process');
      await page.waitForFunction(() => document.getElementById('image-translate-translated-text').textContent === '[vi] Hello world');
      assert.equal(await page.textContent('#image-translate-status'), 'Done.');
      assert.equal(requestsTo(w, 'POST', '/api/image-translate/translate-text').length, 1, 'the device answer stands');
    });
  });

  test('when neither the device nor the service translates, the screen says so in its language and shows no translation', async () => {
    const w = await world({
      settings: { ...DEFAULT_SETTINGS, uiLanguage: 'de' },
      accountRoutes: { 'POST /api/image-translate/translate-text': () => [404, { error: 'not found' }] },
    });
    const page = await openShell(w);
    await withDiagnostics(page, w, async () => {
      await page.click('.app-sidebar [data-goto="translate"]');
      await page.fill('#image-translate-text-input', 'Hello world');
      await page.click('#image-translate-text-process');
      await page.waitForFunction(() => document.getElementById('image-translate-status').textContent
        === 'Der Text konnte nicht übersetzt werden. Prüfen Sie Ihre Verbindung und versuchen Sie es erneut.');
      assert.equal(await page.isDisabled('#image-translate-text-process'), false);
      assert.equal(await page.textContent('#image-translate-translated-text'), '');
      assert.equal(await page.textContent('#image-translate-source-text'), 'Hello world');
      assert.ok(!(await page.locator('.translate-screen').innerText()).includes('not found'), 'the service\'s own words stay out of the screen');
      assert.equal(requestsTo(w, 'POST', '/api/image-translate/translate-text').length, 1);
      await screenshot(page, 'host-translate-text-failed', { fullPage: false });
    });
  });

  test('a picture is sent, its job polled to done, and its blocks laid over it', async () => {
    let polls = 0;
    const job = { id: 'img-1', createdAt: '2026-12-15T10:00:00Z', hasImage: true };
    const result = {
      blocks: [
        { source: 'OPEN DAILY', translated: 'MỞ CỬA HẰNG NGÀY', confidence: 92, bbox: { left: 60, top: 40, width: 300, height: 48 } },
        { source: 'Coffee', translated: 'Cà phê', bbox: { left: 80, top: 300, width: 200, height: 40 } },
        { source: 'smudge', translated: 'vết', confidence: 39, bbox: { left: 10, top: 10, width: 50, height: 20 } },
      ],
    };
    const w = await world({
      accountRoutes: {
        'POST /api/image-translate/jobs': () => [200, { job: { ...job, status: 'queued' } }],
        'GET /api/image-translate/history': () => {
          polls += 1;
          const status = polls < 3 ? 'processing' : 'completed';
          return [200, { jobs: [{ ...job, status, translatedText: status === 'completed' ? 'MỞ CỬA HẰNG NGÀY' : '' }] }];
        },
        'GET /api/image-translate/history/img-1': () => [200, { job: { ...job, status: 'completed', result } }],
        'GET /api/image-translate/history/img-1/image': () => [200, PNG, 'image/png'],
      },
    });
    const page = await openShell(w, { viewport: { width: 1360, height: 960 } });
    await withDiagnostics(page, w, async () => {
      await page.click('.app-sidebar [data-goto="translate"]');
      await page.click('#image-translate-mode-image');
      await page.setInputFiles('#image-translate-file', { name: 'sign.png', mimeType: 'image/png', buffer: PNG });
      await page.waitForFunction(() => document.getElementById('image-translate-status').textContent === 'Ready to recognize.');
      await page.click('#image-translate-process');
      await page.waitForFunction(() => document.getElementById('image-translate-status').textContent.startsWith('Done ·'));
      assert.match(await page.textContent('#image-translate-status'), /^Done · \d+\.\ds · 3 text lines$/);
      assert.ok(polls >= 3, 'the history was polled until the job was done');
      const sent = requestsTo(w, 'POST', '/api/image-translate/jobs')[0];
      for (const part of ['name="image"', 'name="sourceLanguage"', 'name="targetLanguage"', 'name="layoutMode"']) assert.ok(sent.body.includes(part), part);
      assert.equal(await page.locator('#image-translate-overlay .translate-block').count(), 2, 'the block with confidence 39 is left out');
      assert.deepEqual(await page.locator('#image-translate-overlay .translate-block-translation').allTextContents(), ['MỞ CỬA HẰNG NGÀY', 'Cà phê']);
      await page.check('#image-translate-show-source');
      await page.check('#image-translate-show-translation');
      await page.click('#image-translate-zoom-in');
      assert.equal(await page.textContent('#image-translate-zoom-level'), '150%');
      await page.click('#image-translate-zoom-fit');
      assert.equal(await page.locator('#image-translate-history-list .translate-job').count(), 1);
      await screenshot(page, 'translate-overlay');
    });
  });
});

describe('speech studio', { skip }, () => {
  test('a job is created, followed until it is done and played', async () => {
    let listed = 0;
    const created = { id: 'tts-7', language: 'vi', voiceId: 'vi-linh', createdAt: '2026-12-15T10:00:00Z' };
    const w = await world({
      accountRoutes: {
        'GET /api/tts/voices': () => [200, { languages: [
          { id: 'vi', label: 'Tiếng Việt', voices: [{ id: 'vi-linh', label: 'Linh', style: 'Tự nhiên' }, { id: 'vi-nam', label: 'Nam', style: 'Tin tức' }] },
          { id: 'en', label: 'English', voices: [{ id: 'en-ann', label: 'Ann', style: 'Expressive' }] },
          { id: 'fr', label: 'Français', voices: [] },
        ] }],
        'POST /api/tts/jobs': () => [200, { job: { ...created, status: 'queued' } }],
        'GET /api/tts/jobs': () => {
          listed += 1;
          if (listed === 1) return [200, { jobs: [] }];
          const status = listed < 4 ? 'processing' : 'completed';
          return [200, { jobs: [{ ...created, status, durationSeconds: status === 'completed' ? 65 : null }] }];
        },
        'GET /api/tts/jobs/tts-7/audio': () => [200, silentWav(), 'audio/wav'],
      },
    });
    const page = await openShell(w, { viewport: { width: 1360, height: 900 } });
    await withDiagnostics(page, w, async () => {
      await page.waitForSelector('#tts-create-btn', { state: 'attached' });
      await page.click('.app-sidebar [data-goto="tts"]');
      await page.waitForFunction(() => document.querySelectorAll('#tts-language-select option').length === 2);
      assert.deepEqual(await page.locator('#tts-voice-select option').allTextContents(), ['Linh - Natural', 'Nam - News']);
      await page.selectOption('#tts-language-select', 'en');
      assert.deepEqual(await page.locator('#tts-voice-select option').allTextContents(), ['Ann - Expressive']);
      await page.selectOption('#tts-language-select', 'vi');
      await page.click('#tts-create-btn');
      assert.equal(await page.textContent('#tts-status'), 'Please enter some text.');
      await page.fill('#tts-text-input', 'Xin chào, đây là bản đọc thử.');
      assert.equal(await page.textContent('#tts-char-count'), '29 / 5,000 characters');
      await page.selectOption('#tts-speed-select', '1.25');
      await page.click('#tts-create-btn');
      await page.waitForFunction(() => document.getElementById('tts-status').textContent === 'Completed');
      assert.deepEqual(JSON.parse(requestsTo(w, 'POST', '/api/tts/jobs')[0].body),
        { text: 'Xin chào, đây là bản đọc thử.', language: 'vi', voiceId: 'vi-linh', speed: 1.25 });
      await waitUntil(() => requestsTo(w, 'GET', '/api/tts/jobs/tts-7/audio').length === 1, 'the audio to be fetched');
      await page.waitForFunction(() => {
        const player = document.getElementById('tts-audio-player');
        return !player.hidden && player.src.startsWith('blob:');
      });
      const row = page.locator('#tts-jobs-list .tts-job');
      assert.match(await row.textContent(), /Linh - Natural/);
      assert.match(await row.textContent(), /01:05/);
      assert.equal(await row.locator('.pill').textContent(), 'Completed');
      const polls = listed;
      await new Promise((r) => setTimeout(r, 3000));
      assert.equal(listed, polls, 'polling stops once no job is unfinished');
      await screenshot(page, 'speech-studio');
    });
  });
});

describe('cloned voice', { skip }, () => {
  test('a 31-second recording is made with consent and sent, and the voice is ready', async () => {
    let hasProfile = false;
    const w = await world({
      accountRoutes: {
        'GET /api/account/tts/ruzado-voice/status': () => [200, hasProfile ? { hasProfile: true, profile: { name: '' } } : { hasProfile: false }],
        'POST /api/account/tts/ruzado-voice/create': () => {
          hasProfile = true;
          return [200, { profile: { name: '' } }];
        },
      },
    });
    const page = await openShell(w, { viewport: { width: 1280, height: 900 } });
    await withDiagnostics(page, w, async () => {
      await page.clock.install();
      await page.click('.app-sidebar [data-goto="settings"]');
      await page.click('[data-settings-tab="audio"]');
      await page.waitForFunction(() => document.getElementById('voice-clone-status').dataset.state === 'none');
      assert.equal(await page.textContent('#voice-clone-status'), 'No cloned voice yet.');
      await page.click('#voice-clone-create-btn');
      await page.waitForSelector('#voice-clone-modal:not([hidden])');
      await page.click('#voice-clone-record-btn');
      await page.waitForFunction(() => document.getElementById('voice-clone-record-btn').textContent === 'Stop');
      assert.equal(await page.isDisabled('#voice-clone-record-btn'), true, 'no stop before 30 s');
      // Real time for the recorder's first slices, page time for the rest.
      await page.waitForTimeout(800);
      await page.clock.fastForward(31000);
      await page.waitForFunction(() => !document.getElementById('voice-clone-record-btn').disabled);
      assert.match(await page.textContent('#voice-clone-record-hint'), /You can stop now, or keep reading until 60 s\./);
      await page.click('#voice-clone-record-btn');
      await page.waitForSelector('#voice-clone-preview:not([hidden])');
      assert.equal(await page.isDisabled('#voice-clone-submit'), true, 'consent first');
      await page.check('#voice-clone-consent');
      await screenshot(page, 'cloned-voice-dialog');
      await page.click('#voice-clone-submit');
      await page.waitForSelector('#voice-clone-modal', { state: 'hidden' });
      await page.waitForFunction(() => document.getElementById('voice-clone-status').dataset.state === 'ready');
      assert.equal(await page.textContent('#voice-clone-status'), 'Ready: My voice');
      const sent = JSON.parse(requestsTo(w, 'POST', '/api/account/tts/ruzado-voice/create')[0].body);
      assert.match(sent.mimeType, /^audio\//);
      assert.ok(Buffer.from(sent.audioBase64, 'base64').length > 100, 'the recording is sent');
      assert.equal(await page.textContent('#voice-clone-create-btn'), 'Record again');
    });
  });
});

describe('live reading', { skip }, () => {
  test('a signed-in user starts it in a web view without a speech engine, and the translation is read by the service', async () => {
    const w = await world({
      accountRoutes: {
        'POST /api/account/tts/synthesize': () => [200, { audio: silentWav().toString('base64'), format: 'wav', estimatedDurationMs: 1000 }],
      },
    });
    const page = await openPage(w);
    await withDiagnostics(page, w, async () => {
      await page.addInitScript(() => {
        delete window.speechSynthesis;
        delete Object.getPrototypeOf(window).speechSynthesis;
      });
      await signIn(page, w);
      assert.equal(await page.evaluate(() => 'speechSynthesis' in window), false);
      await startCaptions(page);
      await page.waitForFunction(() => /Chào buổi sáng/.test(document.getElementById('final-transcript').innerText));
      await page.waitForFunction(() => !document.getElementById('tts-btn').disabled);
      assert.equal(await page.getAttribute('#tts-btn', 'title'), 'Start live TTS');
      await page.click('#tts-btn');
      await waitUntil(() => requestsTo(w, 'POST', '/api/account/tts/synthesize').length > 0, 'the synthesis request');
      const body = JSON.parse(requestsTo(w, 'POST', '/api/account/tts/synthesize')[0].body);
      assert.equal(body.text, 'Chào buổi sáng mọi người.');
      assert.equal(body.mode, 'overlay');
      assert.equal(body.language, 'vi-VN');
      assert.equal(await page.getAttribute('#tts-btn', 'title'), 'Stop live TTS');
      await page.click('#tts-btn');
      await page.waitForFunction(() => !document.getElementById('tts-btn').classList.contains('active'));
    });
  });
});
