// The automatic local setup against the real back end: the local area's
// prepare button, the preparation modal and the progress it shows, while the
// speech package and the translation pack come from a loopback server. The
// test host's stand-in translator starts once the pack is on disk.
import { test, before, after, afterEach, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { writeFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { launch, screenshot, WAIT_MS } from '../support/browser.mjs';
import { skipWithoutProgram as skip } from '../support/testhost.mjs';
import { listenOnLoopback } from '../support/server.mjs';
import { startWorld, openShell, invokeIn, waitUntil } from '../support/live-world.mjs';
import { outsideTables } from '../support/table-texts.mjs';

const SPEECH = '/downloads/models/local/vi-rnnt-v1.5/';
const SPEECH_FILES = ['int8/encoder.onnx', 'int8/decoder.onnx', 'int8/joiner.onnx', 'tokens.txt', 'config.json'];
const MIRROR = '/downloads/models/translation/';
const PACK_FILES = [
  'nllb-200-distilled-600M-onnx-int8/config.json', 'nllb-200-distilled-600M-onnx-int8/encoder_model_quantized.onnx',
  'nllb-200-distilled-600M-onnx-int8/decoder_model_merged_quantized.onnx', 'nllb-200-distilled-600M-tokenizer/config.json',
  'nllb-200-distilled-600M-tokenizer/sentencepiece.bpe.model', 'nllb-200-distilled-600M-tokenizer/special_tokens_map.json',
  'nllb-200-distilled-600M-tokenizer/tokenizer.json', 'nllb-200-distilled-600M-tokenizer/tokenizer_config.json',
];
const DECODER = 'decoder_model_merged_quantized.onnx';
const BIG = 3 * 1024 * 1024;

// The download server. The mirror has no decoder, so that file comes from
// the hub; `held` keeps answers to matching paths back until released;
// `missing` names paths every source answers 404 for.
async function startModelServer() {
  const served = [];
  const state = { held: null, release: null, missing: new Set(), stalled: null };
  const body = (path) => Buffer.alloc(path.endsWith('encoder.onnx') || path.endsWith(DECODER) ? BIG : 2048, 7);
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    served.push(path);
    const file = path.startsWith(MIRROR) ? path.slice(MIRROR.length) : null;
    const hubFile = /\/resolve\/main\/(.+)$/.exec(path)?.[1] ?? null;
    const known = (path.startsWith(SPEECH) && SPEECH_FILES.includes(path.slice(SPEECH.length)))
      || (file && PACK_FILES.includes(file) && !file.endsWith(`/${DECODER}`))
      || hubFile === `onnx/${DECODER}`;
    const missing = [...state.missing].some((m) => path.endsWith(m));
    if (!known || missing) {
      res.writeHead(404).end();
      return;
    }
    if (state.held && state.held.test(path)) await new Promise((r) => { state.waiting = r; });
    const data = body(path);
    res.writeHead(200, { 'content-length': data.length, 'content-type': 'application/octet-stream' });
    // A stalled path sends its first half and then nothing, the connection left open.
    if (state.stalled && state.stalled.test(path)) {
      res.write(data.subarray(0, data.length / 2));
      return;
    }
    // Two halves, so the progress of a large file is seen before its end.
    res.write(data.subarray(0, data.length / 2));
    setTimeout(() => res.end(data.subarray(data.length / 2)), 150);
  });
  const url = `http://127.0.0.1:${await listenOnLoopback(server)}`;
  return {
    url,
    served,
    state,
    hold: (pattern) => { state.held = pattern; },
    stall: (pattern) => { state.stalled = pattern; },
    release: () => {
      state.held = null;
      state.waiting?.();
      state.waiting = null;
    },
    close: () => new Promise((r) => server.close(r)),
  };
}

const SETTINGS = {
  uiLanguage: 'en', sourceLanguageHints: ['vi'], targetLanguage: 'en', selectedMode: 'transcribe_translate',
  selectedInputSource: 'microphone', localAiMode: 'local',
};

let browser;
const closers = [];

before(async () => {
  if (skip) return;
  browser = await launch();
});

afterEach(async () => {
  for (const close of closers.splice(0).reverse()) await close().catch(() => {});
});

after(async () => {
  for (const close of closers.splice(0).reverse()) await close().catch(() => {});
  await browser?.close();
});

async function setUp(settings = SETTINGS) {
  const models = await startModelServer();
  closers.push(models.close);
  const world = await startWorld({
    browser, settings, env: { PARLEVO_TEST_MODEL_SOURCE: models.url, PARLEVO_TEST_TRANSLATOR: 'fake' },
  });
  closers.push(world.close);
  writeFileSync(world.host.settingsPath, JSON.stringify(settings));
  const page = await openShell(world);
  // Start-up subscribes the page to the back end's events late; its last
  // step greets the user.
  await page.waitForFunction(() => document.body.textContent.includes('All systems ready'));
  page.prepEvents = [];
  await page.exposeFunction('__prepEvent', (payload) => page.prepEvents.push(payload));
  await page.evaluate(async () => {
    const { listen } = await import('/shared/bridge.js');
    await listen('local-ai-prepare-status', (event) => window.__prepEvent(event.payload.phase));
    // Every text the modal's detail line shows, however briefly.
    window.__details = [];
    const detail = document.getElementById('local-prep-detail');
    new MutationObserver(() => window.__details.push(detail.textContent)).observe(detail, { childList: true, characterData: true, subtree: true });
  });
  return { models, world, page };
}

const text = (page, selector) => page.locator(selector).innerText();
const modal = (page) => page.locator('#local-prep-modal');

async function openLocalArea(page) {
  await page.click('.app-sidebar [data-goto="settings"]');
  await page.click('[data-settings-tab="local"]');
  await page.waitForSelector('[data-settings-panel="local"]:not([hidden])');
  await page.waitForSelector('#local-model-controls:not([hidden])');
}

async function goLive(page) {
  await page.click('.app-sidebar [data-goto="live"]');
  await page.waitForSelector('[data-screen-panel="live"]:not([hidden])');
}

describe('local AI preparation', { skip }, () => {
  test('prepare from the local area: per-file progress, then ready closes the modal 1.6 s later', async () => {
    const { models, page } = await setUp();
    await openLocalArea(page);
    await page.waitForFunction(() => /linux\/(x86_64|aarch64), \d+ CPU threads/.test(document.getElementById('auto-local-summary').textContent));
    await page.waitForFunction(() => /needs a download/.test(document.getElementById('auto-local-status').textContent));
    await screenshot(page, 'host-local-ai-area', { fullPage: false });

    models.hold(/\/resolve\/main\/onnx\/decoder_model_merged_quantized\.onnx$/);
    await page.click('#prepare-auto-local-btn');
    assert.equal(await page.isDisabled('#prepare-auto-local-btn'), true);
    await goLive(page);
    await modal(page).waitFor({ state: 'visible' });
    // The pack's model file comes from the hub after the mirror refused it.
    const shown = (pattern) => page.waitForFunction((source) => window.__details.some((d) => new RegExp(source).test(d)), pattern.source);
    await shown(/^decoder_model_merged_quantized\.onnx - Source: Parlevo - Switching to: HuggingFace$/);
    assert.equal(await text(page, '#local-prep-label'), 'Trying another download source…');
    // A source switch carries no size, so the bar runs without a percent.
    assert.equal(await text(page, '#local-prep-percent'), '...');
    await screenshot(page, 'host-local-ai-downloading', { fullPage: false });
    models.release();
    await shown(/^decoder_model_merged_quantized\.onnx - Source: HuggingFace - 1 MB \/ 3 MB - [\d.]+ (KB|MB|GB)\/s/);
    // The speech package's files were shown one by one, with their sizes.
    await shown(/^encoder\.onnx - 1 MB \/ 3 MB/);

    await page.waitForFunction(() => document.getElementById('local-prep-modal').classList.contains('local-prep-done'));
    const readyAt = Date.now();
    assert.equal(await text(page, '#local-prep-percent'), '100%');
    assert.equal(await text(page, '#local-prep-label'), 'Ready');
    await screenshot(page, 'host-local-ai-ready', { fullPage: false });
    await modal(page).waitFor({ state: 'hidden', timeout: WAIT_MS });
    const hiddenAfter = Date.now() - readyAt;
    assert.ok(hiddenAfter >= 1200 && hiddenAfter < 4000, `hidden after ${hiddenAfter} ms`);
    assert.deepEqual(page.prepEvents, [
      'detecting', 'selected', 'downloading', 'translation-downloading', 'translation-starting', 'translation-ready', 'ready',
    ]);
    assert.equal(await page.isDisabled('#prepare-auto-local-btn'), false);
    for (const f of SPEECH_FILES) assert.ok(models.served.includes(SPEECH + f), f);
    assert.ok(models.served.some((p) => p.endsWith(`/resolve/main/onnx/${DECODER}`)));

    // Ready now: the profile says so, and the stand-in translator answers.
    const profile = await invokeIn(page, 'get_auto_local_ai_profile_cmd', { sourceLanguage: 'vi', targetLanguage: 'en', streamMode: 'transcribe_translate' });
    assert.equal(profile.ready, true);
    assert.equal(await invokeIn(page, 'translate_text_cmd', { text: ' xin chào ', sourceLanguage: 'vi', targetLanguage: 'en' }), '[en] xin chào');
    await openLocalArea(page);
    await page.waitForFunction(() => document.getElementById('auto-local-status').textContent === 'Local AI is ready.');
  });

  test('dismissed during a download, the modal stays closed until the next preparation', async () => {
    const { models, page } = await setUp();
    await goLive(page);
    models.hold(/encoder\.onnx$/);
    const first = invokeIn(page, 'prepare_auto_local_ai_cmd', { sourceLanguage: 'vi', targetLanguage: 'en', streamMode: 'transcribe_only' });
    // In local mode the download phase opens the modal by itself.
    await modal(page).waitFor({ state: 'visible' });
    await page.click('#local-prep-close');
    await modal(page).waitFor({ state: 'hidden' });
    models.release();
    assert.equal((await first).profile.ready, true);
    await waitUntil(() => page.prepEvents.at(-1) === 'ready', 'the ready phase');
    assert.equal(await modal(page).isVisible(), false);
    // The area still followed the download.
    await openLocalArea(page);
    assert.equal(await text(page, '#auto-local-download-percent'), '100%');

    // A new preparation ("detecting") may open it again.
    await invokeIn(page, 'delete_sherpa_model_cmd', { modelId: 'vi-local-rnnt-v1' });
    await goLive(page);
    models.hold(/encoder\.onnx$/);
    const second = invokeIn(page, 'prepare_auto_local_ai_cmd', { sourceLanguage: 'vi', targetLanguage: 'en', streamMode: 'transcribe_only' });
    await modal(page).waitFor({ state: 'visible' });
    models.release();
    await second;
  });

  test('in cloud mode a hidden modal stays hidden; a percent of 140 shows as 100%', async () => {
    const { page } = await setUp({ ...SETTINGS, localAiMode: 'cloud' });
    await goLive(page);
    const result = await invokeIn(page, 'prepare_auto_local_ai_cmd', { sourceLanguage: 'vi', targetLanguage: 'en', streamMode: 'transcribe_only' });
    assert.equal(result.downloaded, true);
    assert.ok(page.prepEvents.includes('downloading'));
    assert.equal(await modal(page).isVisible(), false);

    await page.evaluate(async () => {
      const prep = await import('/main/live/local-prep.js');
      prep.openLocalPrep({ percent: 140, label: 'x' });
    });
    assert.equal(await text(page, '#local-prep-percent'), '100%');
    assert.equal(await page.locator('#local-prep-bar').evaluate((b) => b.style.width), '100%');
    await page.evaluate(async () => (await import('/main/live/local-prep.js')).openLocalPrep({ percent: 'many' }));
    assert.equal(await text(page, '#local-prep-percent'), '0%');
  });

  test('a failed pack download says so in the modal, with the bar emptied; a language change redraws the bound texts', async () => {
    const { models, page } = await setUp();
    models.state.missing.add('tokenizer_config.json');
    await openLocalArea(page);
    await page.click('#prepare-auto-local-btn');
    await goLive(page);
    await page.waitForFunction(() => document.getElementById('local-prep-modal').classList.contains('local-prep-error'));
    // What happened in the interface language, not the back end's wording.
    assert.equal(await text(page, '#local-prep-message'), 'The packs could not be downloaded from any source. Try again later.');
    assert.equal(await text(page, '#local-prep-label'), 'Preparation failed.');
    assert.equal(await page.$eval('#local-prep-bar', (b) => [b.style.width, b.classList.contains('indeterminate')].join()), '0%,false');
    assert.deepEqual(await outsideTables(page, ['#local-prep-modal']), []);
    await screenshot(page, 'host-local-ai-error', { fullPage: false });

    await page.click('#local-prep-close');
    await modal(page).waitFor({ state: 'hidden' });
    await page.click('.app-sidebar [data-goto="settings"]');
    await page.click('[data-settings-tab="general"]');
    await page.selectOption('#ui-language', 'de');
    await page.waitForFunction(() => document.documentElement.lang === 'de');
    const de = await page.evaluate(async () => {
      const { translate } = await import('/shared/strings.js');
      return [translate('settings.localPrepFailed'), translate('settings.localPrepFirstRunHint'), translate('settings.autoLocalPrepareFailed'),
        translate('settings.autoLocalNeedsTranslation'), translate('settings.autoLocalSummary'), translate('settings.localPrepFailedDownload')];
    });
    assert.notEqual(de[0], 'Preparation failed.');
    const shownText = (selector) => page.locator(selector).evaluate((node) => node.textContent);
    await waitUntil(async () => (await shownText('#local-prep-label')) === de[0], 'the German label');
    assert.equal(await shownText('#local-prep-detail'), de[1]);
    assert.equal(await shownText('#local-prep-message'), de[5]);
    await openLocalArea(page);
    // The form was filled again in the new language, which checks the profile
    // ("checking…" until it answers).
    await waitUntil(async () => [de[2], de[3]].includes(await text(page, '#auto-local-status')), 'the German profile status');
    // The summary is drawn once the machine profile has answered again.
    const summary = await waitUntil(async () => {
      const shown = await text(page, '#auto-local-summary');
      return /^linux\//.test(shown) ? shown : null;
    }, 'the machine summary in German');
    assert.equal(summary.replace(/^linux\/\w+, \d+/, ''), de[4].replace(/^\{os\}\/\{arch\}, \{cpu\}/, ''));
  });
  // The speech package's files and the translation pack's, each under the folder it is kept in
  // (the pack's below the home folder's cache).
  const STALLED = [
    { name: 'speech package', file: /encoder\.onnx$/, folder: 'data', mine: /vi-local-rnnt|\.downloading$/ },
    { name: 'translation pack', file: /decoder_model_merged_quantized\.onnx$/, folder: 'home', mine: /nllb-200|\.downloading$/ },
  ];
  for (const c of STALLED) {
    test(`a stalled ${c.name} download says so without a speed and is cancelled, leaving nothing`, async () => {
      const { models, world, page } = await setUp();
      await openLocalArea(page);
      await page.waitForFunction(() => /needs a download/.test(document.getElementById('auto-local-status').textContent));
      models.stall(c.file);
      await page.click('#prepare-auto-local-btn');
      await goLive(page);
      await modal(page).waitFor({ state: 'visible' });
      // A few seconds of silence are told long before the attempt gives up.
      await page.waitForFunction(() => document.getElementById('local-prep-label').textContent === 'The server stopped sending; retrying…',
        null, { timeout: WAIT_MS * 2 });
      const detail = await text(page, '#local-prep-detail');
      assert.match(detail, /stalled/);
      assert.doesNotMatch(detail, /\/s|left/);
      assert.match(await page.locator('#auto-local-download-size').textContent(), /stalled/);
      await screenshot(page, `host-local-ai-stalled-${c.name.replace(' ', '-')}`, { fullPage: false });

      await page.click('#local-prep-cancel-download');
      await page.waitForFunction(() => document.getElementById('local-prep-message').textContent === 'The download was cancelled.',
        null, { timeout: WAIT_MS }).catch(async (e) => {
        throw new Error(`${e.message}: ${await text(page, '#local-prep-message')} / ${page.prepEvents.join()}`);
      });
      assert.equal(await page.isVisible('#local-prep-cancel-download'), false);
      assert.equal(await invokeIn(page, 'is_sherpa_model_available', { modelId: 'vi-local-rnnt-v1' }), c.folder !== 'data');
      // Nothing of it is left on the disk: no folder, no partial file.
      const left = [];
      const walk = (dir) => {
        for (const entry of readdirSync(dir, { withFileTypes: true })) {
          const path = join(dir, entry.name);
          if (c.mine.test(entry.name)) left.push(path);
          if (entry.isDirectory()) walk(path);
        }
      };
      walk(join(world.host.home, c.folder));
      assert.deepEqual(left, []);
    });
  }
});
