// The overlay page against the real back end: the program's test host, whose
// stand-in windows answer the window commands. A scripted cloud session's
// responses become overlay lines; the main window's toggle shows and hides
// the overlay and hands it the transcript; a two-speaker session read in
// both windows, each source line whole with its translation under it, and
// screenshots of both; the fullscreen fit at fixed
// widths; drags by the header and the resize handle. Screenshots of the
// floating box, the band and the fullscreen presentation in dark and light,
// and the time of one render of a long transcript.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { newPage, gotoAndSettle, screenshot, WAIT_MS } from '../support/browser.mjs';
import { skipWithoutProgram as skip } from '../support/testhost.mjs';
import { worldPerTest, openShell, startCaptions, waitUntil, DEFAULT_SETTINGS } from '../support/live-world.mjs';

const world = worldPerTest();

async function openOverlay(w, { width = 900, height = 300, colorScheme = 'dark', theme = null } = {}) {
  const page = await newPage(w.browser, { colorScheme, viewport: { width, height } });
  w.pages.push(page);
  if (theme) await page.addInitScript((t) => localStorage.setItem('parlevo_theme', t), theme);
  await gotoAndSettle(page, w.host.page('/overlay.html'));
  await page.waitForSelector('#overlay-stream .overlay-empty');
  // What is sent from here on is heard.
  await page.waitForFunction(() => document.documentElement.dataset.startup === 'done', null, { timeout: WAIT_MS });
  return page;
}

const windows = async (w) => {
  const res = await fetch(`${w.host.url}/__parlevo/test/windows`, {
    headers: { authorization: `Bearer ${w.host.token}` }, signal: AbortSignal.timeout(WAIT_MS),
  });
  assert.equal(res.status, 200);
  return res.json();
};
const lineTexts = (page) => page.locator('#overlay-stream .overlay-line .overlay-text').allInnerTexts();
// Hands the overlay a transcript as the main window does.
const sync = (page, finalTokens, provisionalTokens = []) =>
  page.evaluate(async (p) => (await import('/shared/bridge.js')).emit('overlay-transcript-sync', p), { finalTokens, provisionalTokens });
const enterFullscreen = async (page) => {
  await page.click('#overlay-cover-btn');
  await page.waitForFunction(() => document.body.classList.contains('is-fullscreen'));
};
// The fitted size once two reads 300 ms apart agree (fits are throttled to
// one per 250 ms).
const fittedSize = async (page) => {
  const read = () => page.evaluate(() => document.getElementById('overlay-content').style.getPropertyValue('--fs-font-size'));
  const end = Date.now() + WAIT_MS;
  let last = await read();
  for (;;) {
    await new Promise((r) => setTimeout(r, 300));
    const now = await read();
    if (now && now === last) return now;
    if (Date.now() > end) throw new Error(`the fit did not settle: ${now}`);
    last = now;
  }
};

const SESSION_LINES = ['Good morning everyone.', 'Chào buổi sáng mọi người.'];
const word = (text, startMs, extra = {}) => ({ text, isFinal: true, startMs, endMs: startMs + 300, speaker: '1', language: 'en', ...extra });

describe('overlay page through the test host', { skip }, () => {
  test('a scripted session reaches the overlay; the toggle shows it, syncs it and hides it', async () => {
    const w = await world();
    const main = await openShell(w);
    const overlay = await openOverlay(w);
    await overlay.evaluate(async () => {
      window.syncs = [];
      await (await import('/shared/bridge.js')).listen('overlay-transcript-sync', (e) => window.syncs.push(e.payload.finalTokens.length));
    });
    assert.equal((await windows(w)).windows.overlay.visible, false);

    await startCaptions(main);
    await waitUntil(async () => (await lineTexts(overlay)).includes('Chào buổi sáng mọi người.'), 'the translated line');
    // The service stamps the translation with the first words' times: it
    // sorts between them, yet the source line stays whole above it.
    assert.deepEqual(await lineTexts(overlay), SESSION_LINES);
    assert.equal(await overlay.locator('#overlay-status').innerText(), 'Listening');
    assert.deepEqual(await overlay.evaluate(() => window.syncs), [], 'a hidden overlay is sent nothing');

    await main.click('#overlay-toggle-btn');
    await waitUntil(async () => (await windows(w)).windows.overlay.visible, 'the overlay shown');
    await overlay.waitForFunction(() => window.syncs.length === 1);
    assert.ok((await overlay.evaluate(() => window.syncs[0])) >= 2, 'the whole transcript');
    await main.waitForFunction(() => document.getElementById('overlay-toggle-btn').classList.contains('active'));
    assert.deepEqual(await lineTexts(overlay), SESSION_LINES);

    await main.click('#overlay-toggle-btn');
    await waitUntil(async () => !(await windows(w)).windows.overlay.visible, 'the overlay hidden');
    await main.waitForFunction(() => document.getElementById('overlay-toggle-btn').title === 'Show overlay window');
    await screenshot(overlay, 'overlay-floating', { fullPage: false });
    assert.deepEqual(overlay.errors, []);
  });

  // Speaker 1's translation arrives between speaker 2's words; a provisional
  // translation is stamped inside provisional words; every translation
  // carries its source's start, as the service stamps it.
  const say = (text, startMs, extra = {}) => ({ text, is_final: true, start_ms: startMs, end_ms: startMs + 300, speaker: '1', language: 'en', ...extra });
  const vi = (text, startMs, extra = {}) => say(text, startMs, { translation_status: 'translation', language: 'vi', ...extra });
  const two = { speaker: '2' };
  const open = { is_final: false };
  const STEPS = [
    {
      messages: [
        { tokens: [say('Good morning', 0), say(' everyone.', 400)], endpoint: true },
        { tokens: [say('How are', 1000, two), say(' you', 1300, { ...two, ...open })] },
        { tokens: [vi('Chào buổi sáng mọi người.', 0)] },
        { tokens: [say(' you?', 1300, two)], endpoint: true },
        { tokens: [say('I', 1800, open), vi('Tôi', 2000, open), say(' am', 2200, open)] },
      ],
      live: [['Speaker 1', 'Good morning everyone.', 'Chào buổi sáng mọi người.'], ['Speaker 2', 'How are you?', ''], ['Speaker 1', 'I am', 'Tôi']],
      overlay: [['Speaker 2', 'How are you?', null], ['Speaker 1', 'I am', 'Tôi']],
      shot: 'provisional',
    },
    {
      messages: [{ tokens: [vi('Bạn khỏe không?', 1000, two)] }],
      live: [['Speaker 1', 'Good morning everyone.', 'Chào buổi sáng mọi người.'], ['Speaker 2', 'How are you?', 'Bạn khỏe không?'],
        ['Speaker 1', 'I am', 'Tôi']],
      overlay: [['Speaker 2', 'How are you?', 'Bạn khỏe không?'], ['Speaker 1', 'I am', 'Tôi']],
    },
    {
      messages: [
        { tokens: [say('I', 1800), say(' am', 2200), say(' here.', 2500)], endpoint: true },
        { tokens: [vi('Tôi ở đây.', 1800)], endpoint: true },
      ],
      live: [['Speaker 1', 'Good morning everyone.', 'Chào buổi sáng mọi người.'], ['Speaker 2', 'How are you?', 'Bạn khỏe không?'],
        ['Speaker 1', 'I am here.', 'Tôi ở đây.']],
      overlay: [['Speaker 2', 'How are you?', 'Bạn khỏe không?'], ['Speaker 1', 'I am here.', 'Tôi ở đây.']],
      shot: 'final',
    },
  ];
  // The live screen's rows as [speaker, source, translation].
  const liveRows = (page) => page.$$eval('#final-transcript .live-line, #provisional-transcript .live-line', (rows) => rows.map((row) => [
    row.querySelector('.live-line-speaker')?.textContent ?? '',
    row.querySelector('.live-line-original')?.textContent.trim() ?? '',
    row.querySelector('.live-line-translated')?.textContent ?? '',
  ]));
  // The overlay's lines as rows: a translation line under the source line before it.
  const overlayRows = (page) => page.$$eval('#overlay-stream .overlay-line', (lines) => {
    const rows = [];
    for (const line of lines) {
      const text = line.querySelector('.overlay-text').textContent;
      if (line.classList.contains('kind-source')) rows.push([line.querySelector('.overlay-speaker')?.textContent.replace(/:$/, '') ?? '', text, null]);
      else if (rows.length > 0 && rows.at(-1)[2] === null) rows.at(-1)[2] = text;
      else rows.push(['', null, text]);
    }
    return rows;
  });

  test('a two-speaker session: both windows show each source line whole, its translation under it, the newest four overlay lines', async () => {
    const settings = { ...DEFAULT_SETTINGS, overlay: { maxVisibleLines: 4, showSpeakerNames: true } };
    const w = await world({ settings, script: [] });
    const main = await openShell(w);
    const overlay = await openOverlay(w, { width: 640, height: 300 });
    await main.click('#overlay-toggle-btn');
    await waitUntil(async () => (await windows(w)).windows.overlay.visible, 'the overlay shown');
    await main.click('#start-btn');
    const connection = await w.cloud.waitFor(() => w.cloud.connections.find((c) => c.admitted && c.audioFrames > 0), WAIT_MS, 'audio at the cloud');
    for (const [i, step] of STEPS.entries()) {
      for (const message of step.messages) connection.sendJson(message);
      const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
      await waitUntil(async () => same(await liveRows(main), step.live) && same(await overlayRows(overlay), step.overlay), `step ${i + 1} in both windows`)
        .catch(async (error) => {
          assert.deepEqual({ live: await liveRows(main), overlay: await overlayRows(overlay) }, { live: step.live, overlay: step.overlay }, error.message);
        });
      if (step.shot) {
        await screenshot(main, `two-speakers-live-${step.shot}`, { fullPage: false });
        await screenshot(overlay, `two-speakers-overlay-${step.shot}`, { fullPage: false });
      }
    }
    assert.deepEqual(main.errors, []);
    assert.deepEqual(overlay.errors, []);
  });

  const widths = [[800, '80px'], [300, '48px']];
  for (const [width, cap] of widths) {
    test(`fullscreen auto-fit in a caption area ${width} px wide stops at ${cap}`, async () => {
      const w = await world();
      const overlay = await openOverlay(w, { width, height: 700 });
      await sync(overlay, [word('Hi.', 0)]);
      await overlay.waitForSelector('.overlay-line');
      await enterFullscreen(overlay);
      assert.equal(await fittedSize(overlay), cap);
      assert.deepEqual(overlay.errors, []);
    });
  }

  test('drags: the header moves the window, the handle resizes it, only its height in the band, nothing in fullscreen', async () => {
    const w = await world();
    const overlay = await openOverlay(w);
    await overlay.locator('#overlay-title').dispatchEvent('mousedown', { button: 0 });
    await overlay.locator('.overlay-seg-btn').first().dispatchEvent('mousedown', { button: 0 });
    await overlay.locator('#overlay-resize-handle').dispatchEvent('mousedown', { button: 0 });
    await overlay.click('#overlay-fullwidth-btn');
    await overlay.waitForFunction(() => document.body.classList.contains('is-fullwidth'));
    await overlay.locator('#overlay-resize-handle').dispatchEvent('mousedown', { button: 0 });
    await sync(overlay, [word('Band text.', 0)]);
    await overlay.waitForSelector('.overlay-line');
    await screenshot(overlay, 'overlay-band', { fullPage: false });
    await enterFullscreen(overlay);
    await overlay.locator('.overlay-status-wrap').dispatchEvent('mousedown', { button: 0 });
    await new Promise((r) => setTimeout(r, 300));
    assert.deepEqual((await windows(w)).drags, [
      { label: 'overlay', kind: 'move' },
      { label: 'overlay', kind: 'resize', direction: 'SouthEast' },
      { label: 'overlay', kind: 'resize', direction: 'South' },
    ]);
    assert.deepEqual(overlay.errors, []);
  });

  for (const theme of ['dark', 'light']) {
    test(`fullscreen presentation, ${theme}`, async () => {
      const w = await world();
      const overlay = await openOverlay(w, { width: 1280, height: 720, colorScheme: theme, theme });
      await sync(overlay, [
        word('Good morning everyone.', 0, { segmentId: 'a' }),
        word('Chào buổi sáng mọi người.', 0, { segmentId: 'a', translationStatus: 'translation', language: 'vi' }),
        word('Today we look at the roadmap.', 1500, { segmentId: 'b' }),
        word('Hôm nay chúng ta xem lộ trình.', 1500, { segmentId: 'b', translationStatus: 'translation', language: 'vi' }),
      ], [word('and the launch', 4000, { isFinal: false })]);
      await enterFullscreen(overlay);
      await fittedSize(overlay);
      assert.equal(await overlay.evaluate(() => document.body.dataset.fsTheme), theme);
      assert.deepEqual(await lineTexts(overlay), ['Today we look at the roadmap.', 'Hôm nay chúng ta xem lộ trình.', 'And the launch']);
      await screenshot(overlay, `overlay-fullscreen-${theme}`, { fullPage: false });
      await overlay.keyboard.press('Escape');
      await overlay.waitForFunction(() => !document.body.classList.contains('is-fullscreen'));
      assert.equal((await windows(w)).windows.overlay.fullscreen, false);
      assert.deepEqual(overlay.errors, []);
    });
  }

  test('one render of 2,000 final and 200 provisional tokens with translations', async () => {
    const w = await world();
    const overlay = await openOverlay(w);
    const ms = await overlay.evaluate(async () => {
      const { createCaptionState, applySync, renderCaptions } = await import('/overlay/caption-model.js');
      const words = (n, from, extra) => Array.from({ length: n }, (_, i) => ({
        text: i % 12 === 11 ? ' end.' : ` word${i}`, isFinal: extra.isFinal, startMs: (from + i) * 200, endMs: (from + i) * 200 + 150,
        speaker: String(1 + (Math.floor(i / 40) % 2)), language: 'en', segmentId: `s${Math.floor((from + i) / 12)}`, ...extra,
      }));
      const finals = [];
      for (let k = 0; k < 1000; k += 12) {
        finals.push(...words(12, k, { isFinal: true }));
        finals.push(...words(12, k, { isFinal: true, translationStatus: 'translation', language: 'vi' }));
      }
      const state = createCaptionState();
      applySync(state, { finalTokens: finals.slice(-2000), provisionalTokens: words(200, 2000, { isFinal: false }) });
      const settings = { overlay: { maxVisibleLines: 6, showSpeakerNames: true }, speakerLabels: {} };
      const stream = document.getElementById('overlay-stream');
      const times = [];
      for (let run = 0; run < 15; run += 1) {
        const t0 = performance.now();
        stream.innerHTML = renderCaptions(state, settings, { view: 'both' }).html;
        times.push(performance.now() - t0);
      }
      const sorted = times.slice(1).sort((a, b) => a - b);
      return { first: times[0], median: sorted[Math.floor(sorted.length / 2)], final: state.finalTokens.length, provisional: state.provisionalTokens.length };
    });
    console.log(`overlay render of ${ms.final} final and ${ms.provisional} provisional tokens: `
      + `first ${ms.first.toFixed(2)} ms, median ${ms.median.toFixed(2)} ms`);
    assert.equal(ms.final, 2000);
    assert.ok(ms.median < 40, `one render took ${ms.median} ms`);
  });
});

// The session state reaches an overlay that asks for it, unchanged or not.
describe('session state for a starting overlay', { skip }, () => {
  test('the overlay asking right after it starts hears the current status', async () => {
    const w = await world();
    await openShell(w);
    const overlay = await openOverlay(w);
    await overlay.evaluate(async () => {
      window.states = [];
      const bridge = await import('/shared/bridge.js');
      await bridge.listen('overlay-session-state', (e) => window.states.push(e.payload));
      await bridge.emit('overlay-request-session-state');
    });
    await overlay.waitForFunction(() => window.states.length >= 1);
    assert.deepEqual(await overlay.evaluate(() => window.states[0]), { status: 'disconnected', isRunning: false });
  });
});
