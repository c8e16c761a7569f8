// The live screen in a real browser against the fake bridge, playing a
// session: start with a ticket from the fake account service, captions from
// scripted transcript events, pause with the timer frozen, resume, stop; the
// banner for a refused ticket; the conflict dialog. Screenshots of the
// running and the paused screen in light and dark.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot } from '../support/browser.mjs';
import { useStaticPages, openMainPage } from '../support/static-pages.mjs';
import { webSessionFromChromeOnWindows, expectWebSessionRow } from '../support/conflict.mjs';
import { ACCOUNT_ORIGIN } from '../support/fake-bridge.mjs';

let account;
const pages = useStaticPages({ account: {} }, (started) => ({ account } = started));

// This file's answers of the fake bridge: a session that follows the
// session commands with the events the real one sends.
function ownAnswers() {
  localStorage.setItem('parlevo-audio-source-intro-v1', '1');
  // Sends the event a little later; answers the command's null.
  const later = (event, payload, ms = 30) => {
    setTimeout(() => window.__fire(event, payload), ms);
    return null;
  };
  const status = (value) => ({ status: value, detail: null });
  window.__answers = {
    save_settings: ({ payload }) => {
      window.__settings = { ...window.__settings, ...structuredClone(payload) };
      return structuredClone(window.__settings);
    },
    get_input_source_statuses: () => ({ microphoneAvailable: true, systemAudioSupported: true, systemAudioPermissionGranted: true, systemAudioMessage: null, systemAudioPermissionKind: null }),
    start_session: () => {
      later('connection-status', status('connecting'), 10);
      return later('connection-status', status('connected'), 40);
    },
    pause_session: () => later('connection-status', status('paused')),
    resume_session: () => later('connection-status', status('connected')),
    stop_session: () => later('connection-status', status('disconnected')),
    save_live_session: () => ({ id: 'h-1' }),
  };
}

const SETTINGS = {
  uiLanguage: 'en', targetLanguage: 'vi', selectedMode: 'transcribe_translate', sourceLanguageHints: ['en'],
  localAiMode: 'cloud', selectedInputSource: 'microphone', overlay: {}, speakerLabels: {},
};

async function openLive({ colorScheme, ticket = { status: 200, body: { ticket: 'tk-123' } } } = {}) {
  const page = await openMainPage(pages, {
    page: { colorScheme, viewport: { width: 1280, height: 820 } },
    beforeBridge: (opened) => opened.route(`${ACCOUNT_ORIGIN}/api/auth/ws-ticket`, (route) => route.fulfill({
      status: ticket.status,
      contentType: 'application/json',
      headers: { 'access-control-allow-origin': '*' },
      body: JSON.stringify(ticket.body),
    })),
    bridge: { settings: SETTINGS, answers: ownAnswers },
  });
  await page.waitForSelector('#live-audio-source');
  await page.waitForFunction(() => (window.__listeners['transcript-response'] ?? []).length > 0);
  return page;
}

const calls = (page, name) => page.evaluate((n) => window.__calls.filter((c) => c[0] === n).map((c) => c[1]), name);
const fire = (page, event, payload) => page.evaluate(([e, p]) => window.__fire(e, p), [event, payload]);
const text = (page, selector) => page.locator(selector).innerText();

const token = (t, startMs, extra = {}) => ({
  text: t, isFinal: true, startMs, endMs: startMs + 300, speaker: '1', language: 'en', confidence: 0.9,
  sourceLanguage: 'en', translationStatus: 'original', segmentId: null, isEndpoint: false, isSoftEndpoint: false, ...extra,
});
const response = (tokens, endpoint = false) => ({ tokens, sourceLanguage: 'en', finished: false, endpoint, finalProcTimeMs: null, totalProcTimeMs: null, finalAudioProcMs: null, totalAudioProcMs: null });

async function playCaptions(page) {
  await fire(page, 'transcript-response', response([token('Good morning', 0), token(' everyone.', 400)], true));
  await fire(page, 'transcript-response', response([token('Chào buổi sáng mọi người.', 0, { translationStatus: 'translation', language: 'vi' })], true));
  await fire(page, 'transcript-response', response([token("Let's start with the", 1200), token(' roadmap', 1600, { isFinal: false })]));
  // The transcript is drawn at the next frame: its draw was asked for before this one.
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
}

describe('live session', () => {
  for (const scheme of ['light', 'dark']) {
    test(`start, captions, pause, resume and stop (${scheme})`, async () => {
      const page = await openLive({ colorScheme: scheme });
      await page.click('#start-btn');
      await page.waitForFunction(() => document.getElementById('connection-status-text').textContent.includes('Listening'));
      assert.deepEqual(await calls(page, 'start_session'), [{ token: 'tk-123', localAiModeOverride: null }]);
      assert.equal(await page.locator('#start-btn').evaluate((b) => b.classList.contains('active')), true);

      await playCaptions(page);
      await fire(page, 'audio-level', { peakPercent: 36 });
      const lines = await page.locator('#final-transcript .live-line').allInnerTexts();
      assert.equal(lines.length, 2);
      assert.match(lines[0], /Good morning everyone\.\s+Chào buổi sáng mọi người\./);
      // Words still being recognised continue the open line.
      assert.match(lines[1], /Let's start with the roadmap/);
      assert.equal(await page.locator('#final-transcript .live-line-pending').innerText(), ' roadmap');
      assert.equal(await page.locator('#live-audio-level .live-level-fill').evaluate((e) => e.style.width), '60%');
      await page.waitForFunction(() => document.getElementById('live-session-timer').textContent === '00:00:01', null, { timeout: 4000 });
      await screenshot(page, `live-running-${scheme}`);

      await page.click('#pause-btn');
      await page.waitForFunction(() => document.getElementById('pause-btn').dataset.look === 'resume');
      assert.equal(await text(page, '#connection-status-text'), 'Paused');
      const frozen = await text(page, '#live-session-timer');
      await page.waitForTimeout(1300);
      assert.equal(await text(page, '#live-session-timer'), frozen);
      await screenshot(page, `live-paused-${scheme}`);

      await page.click('#pause-btn');
      await page.waitForFunction(() => document.getElementById('pause-btn').dataset.look === 'pause');
      await page.click('#start-btn');
      await page.waitForFunction(() => !document.getElementById('start-btn').classList.contains('active'));
      const saved = await calls(page, 'save_live_session');
      assert.equal(saved.length, 1);
      assert.equal(saved[0].payload.finalTokens.length, 4);
      assert.equal(await page.locator('#pause-btn').isHidden(), true);
      // Other screens' requests to the account service are not this test's.
      assert.deepEqual(page.errors.filter((e) => !e.startsWith(`404 ${ACCOUNT_ORIGIN}/`)), []);
      await page.close();
    });
  }

  test('a refused ticket shows the error banner and starts nothing', async () => {
    const page = await openLive({ ticket: { status: 403, body: { error: 'org_suspended' } } });
    await page.click('#start-btn');
    await page.locator('#connection-detail-banner').waitFor({ state: 'visible' });
    assert.match(await text(page, '#connection-detail-banner'), /This organization is suspended\. The app switched back to your personal hours/);
    assert.deepEqual(await calls(page, 'start_session'), []);
    assert.equal(await page.locator('#start-btn').isEnabled(), true);
    await page.close();
  });

  test('a double press starts one session', async () => {
    const page = await openLive();
    await page.evaluate(() => {
      const button = document.getElementById('start-btn');
      button.click();
      button.click();
    });
    await page.waitForFunction(() => document.getElementById('start-btn').classList.contains('active'));
    assert.equal((await calls(page, 'start_session')).length, 1);
    await page.close();
  });

  test('the conflict dialog lists a web session from Chrome on Windows and sends the answer', async () => {
    const page = await openLive();
    await page.click('#start-btn');
    await page.waitForFunction(() => document.getElementById('start-btn').classList.contains('active'));
    await fire(page, 'active-sessions-conflict', {
      sessions: [webSessionFromChromeOnWindows('s1')],
    });
    await expectWebSessionRow(page);
    await screenshot(page, 'live-conflict-dialog');
    await page.click('.session-conflict-choice[data-choice="replace"]');
    await page.waitForFunction(() => window.__calls.some((c) => c[0] === 'resolve_active_sessions'));
    assert.deepEqual(await calls(page, 'resolve_active_sessions'), [{ action: 'replace' }]);
    assert.equal(await page.locator('.session-conflict').count(), 0);
    await page.close();
  });

  test('an empty transcript exports nothing and clears without asking', async () => {
    const page = await openLive();
    const exported = await page.evaluate(async () => {
      const { exportTranscript } = await import('/main/live/screen.js');
      const result = await exportTranscript('txt');
      return [result, window.__calls.filter((c) => c[0] === 'export_transcript').length];
    });
    assert.deepEqual(exported, [null, 0]);
    assert.equal(await page.locator('#export-status').count() === 0 || (await text(page, '#export-status')).includes('no transcript'), true);
    await page.click('#clear-transcript-btn');
    await page.waitForFunction(() => window.__calls.some((c) => c[0] === 'clear_transcript'));
    assert.equal(await page.locator('.org-picker-backdrop').count(), 0);
    await page.close();
  });
});

describe('a long session', () => {
  test('page work per response at the token cap and the page memory over a flood, printed', async () => {
    const page = await openLive({ colorScheme: 'light' });
    await page.click('#start-btn');
    await page.waitForFunction(() => document.getElementById('connection-status-text').textContent.includes('Listening'));
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable');
    // Ten-token responses from two speakers, every third one translated.
    const flood = (from, count) => page.evaluate(([start, n]) => {
      const times = [];
      for (let r = start; r < start + n; r += 1) {
        const tokens = [];
        for (let k = 0; k < 10; k += 1) {
          const at = r * 4000 + k * 300;
          tokens.push({ text: ` word${r}-${k}${k === 9 ? '.' : ''}`, isFinal: true, startMs: at, endMs: at + 250, speaker: String(1 + (r % 2)), language: 'en',
            sourceLanguage: 'en', translationStatus: 'original', segmentId: `seg-${r}`, isEndpoint: k === 9, isSoftEndpoint: false, confidence: 0.9 });
        }
        if (r % 3 === 0) tokens.push({ text: `Dịch ${r}.`, isFinal: true, startMs: r * 4000, endMs: r * 4000 + 2900, speaker: String(1 + (r % 2)), language: 'vi',
          sourceLanguage: 'en', translationStatus: 'translation', segmentId: `seg-${r}`, isEndpoint: true, isSoftEndpoint: false, confidence: 0.9 });
        const t0 = performance.now();
        window.__fire('transcript-response', { tokens, sourceLanguage: 'en', finished: false, endpoint: true });
        times.push(performance.now() - t0);
      }
      return times;
    }, [from, count]);
    const memory = async () => {
      await cdp.send('HeapProfiler.collectGarbage');
      const { metrics } = await cdp.send('Performance.getMetrics');
      const of = (name) => metrics.find((m) => m.name === name)?.value ?? 0;
      // The browser's count is of every node its renderer holds, also those
      // of a page closed before this one that it has not let go of yet; the
      // document's own nodes are counted by a walk over it.
      const shown = await page.evaluate(() => {
        let n = 0;
        const walker = document.createTreeWalker(document, NodeFilter.SHOW_ALL);
        while (walker.nextNode()) n += 1;
        return n;
      });
      return { heapMb: of('JSHeapUsedSize') / 1048576, nodes: of('Nodes'), shown };
    };
    await flood(0, 500);
    const at5k = await memory();
    const times = await flood(500, 1500);
    const at20k = await memory();
    const sorted = times.slice(-500).sort((a, b) => a - b);
    const median = sorted[sorted.length >> 1];
    console.log(`page work per response at the cap: median ${median.toFixed(2)} ms, p95 ${sorted[Math.floor(sorted.length * 0.95)].toFixed(2)} ms`);
    console.log(`page memory after 5,000 tokens: ${at5k.heapMb.toFixed(1)} MB heap, ${at5k.nodes} nodes (${at5k.shown} in the document); `
      + `after 20,000: ${at20k.heapMb.toFixed(1)} MB heap, ${at20k.nodes} nodes (${at20k.shown} in the document)`);
    // The transcript shows the last 1,200 tokens: its page stays the same
    // size, and the renderer holds no more nodes than it did (fewer when
    // another page's went meanwhile). (The script heap grows with the
    // session's archive of every final token, which the history entry is
    // built from.)
    assert.ok(Math.abs(at20k.shown - at5k.shown) <= at5k.shown * 0.1, `${at5k.shown} → ${at20k.shown} nodes in the document`);
    assert.ok(at20k.nodes <= at5k.nodes * 1.1, `${at5k.nodes} → ${at20k.nodes} nodes`);
    assert.match(await page.locator('#final-transcript .live-line').last().innerText(), /word1999-9\./);
    await page.close();
  });
});
