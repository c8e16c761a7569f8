// The screen recorder in a real browser against the shared fake bridge: the dialog
// with its sources, the permission block, an armed recording that starts
// with the session and stops with it, a standalone recording, and the video
// block of the history detail. Screenshots of the dialog, the pill while
// recording and paused, and the video block.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { readFileSync } from 'node:fs';
import { screenshot, REPO_ROOT } from '../support/browser.mjs';
import { startFakeAccount } from '../support/fake-account.mjs';
import { useStaticPages, openBlankPage, openMainPage } from '../support/static-pages.mjs';

const START = 1_700_000_000_000;
const AXE = readFileSync(join(REPO_ROOT, 'node_modules', 'axe-core', 'axe.min.js'), 'utf8');

// The serious and critical accessibility faults inside `selector`.
async function axeFaults(page, selector) {
  await page.evaluate(AXE);
  return page.evaluate(async (within) => {
    const result = await window.axe.run(document.querySelector(within), { resultTypes: ['violations'] });
    return result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.target.join(' ')}`));
  }, selector);
}

let account;
// The account's side of the cloud copy: the recording, its video, its parts.
const RECORDINGS = {
  'POST /api/auth/ws-ticket': () => [200, { ticket: 'tk-1' }],
  'POST /api/account/recordings/sync': () => [201, { results: [{ localId: 'rec-1', serverId: 'srv-1' }] }],
  'POST /api/account/recordings/srv-1/video': () => [200, { ok: true }],
  'PUT /api/account/recordings/srv-1/video/parts/1': () => [200, { ok: true }],
  'PUT /api/account/recordings/srv-1/video/parts/2': () => [200, { ok: true }],
  'POST /api/account/recordings/srv-1/video/finalize': () => [200, { ok: true }],
};
const pages = useStaticPages({ fixtures: true, account: { routes: RECORDINGS } }, (started) => ({ account } = started));

const SOURCES = {
  permission: { supported: true, granted: true, requestable: false },
  sources: [
    { kind: 'display', id: '1', title: '', width: 1920, height: 1080, isPrimary: false },
    { kind: 'display', id: '2', title: '', width: 2560, height: 1440, isPrimary: true },
    { kind: 'window', id: 'w:7', title: 'Notes', width: 800, height: 600, isPrimary: false, appName: 'Editor' },
    { kind: 'window', id: '9', title: 'Terminal', width: 800, height: 600, isPrimary: false, appName: 'Terminal' },
  ],
  estimatedBytesPerHour: { '720p': 561600000, '1080p': 1101600000 },
};

// This file's answers of the fake bridge: the recorder's sources, a
// recording that starts and stops, and a session that follows the session
// commands.
function ownAnswers({ sources, start }) {
  localStorage.setItem('parlevo-audio-source-intro-v1', '1');
  window.__sources = sources;
  const later = (status, ms = 30) => {
    setTimeout(() => window.__fire('connection-status', { status, detail: null }), ms);
    return null;
  };
  window.__answers = {
    save_settings: ({ payload }) => {
      window.__settings = { ...window.__settings, ...structuredClone(payload) };
      return structuredClone(window.__settings);
    },
    screen_recording_read_part: () => new Uint8Array([1, 2, 3, 4]).buffer,
    get_input_source_statuses: () => ({ microphoneAvailable: true, systemAudioSupported: true, systemAudioPermissionGranted: true, systemAudioMessage: null, systemAudioPermissionKind: null }),
    screen_recording_list_sources: () => {
      if (typeof window.__sources === 'string') throw window.__sources;
      return structuredClone(window.__sources);
    },
    screen_recording_request_permission: () => ({ supported: true, granted: false, requestable: true }),
    screen_recording_start: () => ({ ...start, produces_parts: false }),
    screen_recording_stop: () => ({ recordingId: start.recordingId, startedAtMs: start.startedAtMs, endedAtMs: start.startedAtMs + 65000, fileSize: 2350000000, historySessionId: null, cloudStatus: 'none' }),
    start_session: () => {
      later('connecting', 10);
      return later('connected', 40);
    },
    stop_session: () => later('disconnected'),
    save_history_session: ({ payload }) => ({ id: payload.finalTokens.length ? 'h-session' : 'h-empty', title: 'Session', endedAtMs: Date.now() }),
    save_live_session: () => ({ id: 'h-session', title: 'Session', endedAtMs: Date.now() }),
  };
}

const SETTINGS = {
  uiLanguage: 'en', targetLanguage: 'vi', selectedMode: 'transcribe_translate', sourceLanguageHints: ['en'],
  localAiMode: 'cloud', selectedInputSource: 'microphone', overlay: {}, speakerLabels: {}, sampleRateHz: 16000,
};

async function openLive({ sources = SOURCES, colorScheme, service = account } = {}) {
  const start = { recordingId: 'rec-1', filePath: '/rec/rec-1.mp4', startedAtMs: Date.now(), width: 1280, height: 720 };
  const page = await openMainPage({ ...pages, account: service }, {
    page: { colorScheme, viewport: { width: 1280, height: 820 } },
    bridge: { settings: SETTINGS, loaded: { hasApiKey: true, apiKeySource: 'env' }, answers: ownAnswers, args: { sources, start } },
  });
  await page.waitForFunction(() => (window.__listeners['screen-recording-stats'] ?? []).length > 0);
  return page;
}

const calls = (page, name) => page.evaluate((n) => window.__calls.filter((c) => c[0] === n).map((c) => c[1]), name);
const fire = (page, event, payload) => page.evaluate(([e, p]) => window.__fire(e, p), [event, payload]);
const text = (page, selector) => page.locator(selector).innerText();

async function openDialog(page) {
  await page.click('#screen-recording-btn');
  await page.locator('#screen-recording-modal.open').waitFor();
  await page.waitForFunction(() => document.getElementById('screen-recording-source').options.length > 1
    || document.getElementById('screen-recording-source').options[0]?.value !== '' || !document.getElementById('screen-recording-permission').hidden
    || !document.getElementById('screen-recording-error').hidden
    || document.getElementById('screen-recording-source').options[0]?.textContent.startsWith('No '));
}

describe('the dialog', () => {
  test('sources are grouped, the main screen is chosen and the notes follow the quality', async () => {
    const page = await openLive();
    await openDialog(page);
    const groups = await page.locator('#screen-recording-source optgroup').evaluateAll((list) => list.map((g) => [g.label, [...g.children].map((o) => [o.value, o.textContent])]));
    assert.deepEqual(groups, [
      ['Screens', [['display:1', 'Screen 1'], ['display:2', 'Screen 2 (main)']]],
      ['Windows', [['window:w:7', 'Notes – Editor'], ['window:9', 'Terminal']]],
    ]);
    assert.equal(await page.locator('#screen-recording-source').inputValue(), 'display:2');
    assert.equal(await text(page, '#screen-recording-quality-note'), 'About 562 MB per hour on this computer.');
    await page.check('input[name="screen-recording-quality"][value="1080p"]');
    assert.equal(await text(page, '#screen-recording-quality-note'), '1080p uses about 1.1 GB per hour. Check that you have enough free disk space.');
    assert.equal(await page.locator('#screen-recording-quality-note').evaluate((e) => e.classList.contains('is-warning')), true);
    assert.equal(await text(page, '#screen-recording-storage-note'), 'The video is saved on this computer. While you record, it is also synced to your account.');
    assert.equal(await page.locator('#screen-recording-confirm').isEnabled(), true);
    assert.equal(await page.locator('#screen-recording-disarm').isHidden(), true);
    await screenshot(page, 'screen-recording-dialog');
    assert.deepEqual(await axeFaults(page, '#screen-recording-modal'), []);
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#screen-recording-modal').evaluate((e) => e.classList.contains('open')), false);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  const cases = [
    ['no sources offer only the empty note', { ...SOURCES, sources: [] }, { option: 'No screens or windows found.', permission: false, error: null }],
    ['a listing refused for permission shows the permission block', 'SCREEN_RECORDING_PERMISSION_DENIED: not allowed', { option: 'No screens or windows found.', permission: true, error: null }],
    ['an uncoded failure shows the generic text', 'helper crashed', { option: 'No screens or windows found.', permission: false, error: 'Screen recording failed. Live translation continues without it.' }],
  ];
  // One page for the table: each case opens the dialog anew on its answer.
  let page;
  before(async () => { page = await openLive(); });
  after(async () => { await page?.close(); });
  for (const [name, sources, want] of cases) {
    test(name, async () => {
      await page.evaluate((answer) => { window.__sources = answer; }, sources);
      await openDialog(page);
      assert.deepEqual(await page.locator('#screen-recording-source option').allInnerTexts(), [want.option]);
      assert.equal(await page.locator('#screen-recording-confirm').isDisabled(), true);
      assert.equal(await page.locator('#screen-recording-standalone').isDisabled(), true);
      assert.equal(await page.locator('#screen-recording-permission').isVisible(), want.permission);
      if (want.permission) {
        assert.equal(await page.locator('#screen-recording-request-permission').isVisible(), true);
        // Nothing to open on Linux: the desktop session decides.
        assert.equal(await page.locator('#screen-recording-open-settings').isHidden(), true);
        assert.match(await text(page, '#screen-recording-permission'), /X11 desktop session/);
        assert.equal(await page.locator('#screen-recording-form').isHidden(), true);
      }
      assert.equal(await page.locator('#screen-recording-error').isVisible(), want.error !== null);
      if (want.error) assert.equal(await text(page, '#screen-recording-error-text'), want.error);
      await page.click('#screen-recording-cancel');
    });
  }
});

describe('recording', () => {
  test('an armed recording starts before the session, follows it and is linked to its history entry', async () => {
    const page = await openLive();
    await openDialog(page);
    await page.selectOption('#screen-recording-source', 'window:w:7');
    await page.uncheck('#screen-recording-mic');
    await page.click('#screen-recording-confirm');
    await page.waitForFunction(() => document.getElementById('start-btn').classList.contains('active'));
    const order = await page.evaluate(() => window.__calls.map((c) => c[0]).filter((n) => n === 'screen_recording_start' || n === 'start_session'));
    assert.deepEqual(order, ['screen_recording_start', 'start_session']);
    assert.deepEqual((await calls(page, 'screen_recording_start'))[0], {
      standaloneAudio: null,
      config: { sourceKind: 'window', sourceId: 'w:7', quality: '720p', fps: 30, includeMic: false, partSizeBytes: 8388608, audioSampleRateHz: 16000 },
    });
    assert.equal(await page.evaluate(() => window.__settings.selectedInputSource), 'system_audio');
    assert.equal(await page.locator('#screen-recording-btn').getAttribute('aria-pressed'), 'true');

    await fire(page, 'screen-recording-stats', { recordingId: 'rec-1', state: 'recording', durationMs: 65000, fileSize: 1500000, partsEmitted: 0, error: null });
    assert.equal(await text(page, '#screen-recording-indicator-text'), 'Recording 1:05 · 2 MB');
    assert.equal(await page.locator('#screen-recording-reminder').isVisible(), true);
    await screenshot(page, 'screen-recording-indicator-recording');
    await fire(page, 'connection-status', { status: 'paused', detail: null });
    await fire(page, 'screen-recording-stats', { recordingId: 'rec-1', state: 'paused', durationMs: 3723000, fileSize: 2350000000, partsEmitted: 0, error: null });
    assert.equal(await text(page, '#screen-recording-indicator-text'), 'Paused 1:02:03 · 2.4 GB');
    assert.equal(await page.locator('#screen-recording-indicator').evaluate((e) => e.className), 'screen-recording-indicator is-paused');
    await screenshot(page, 'screen-recording-indicator-paused');
    await fire(page, 'connection-status', { status: 'connected', detail: null });
    // The first connection resumes too; the calls follow the events a moment later.
    await page.waitForFunction(() => window.__calls.filter((c) => c[0] === 'screen_recording_resume').length >= 2);
    assert.equal((await calls(page, 'screen_recording_pause')).length, 1);

    // Signed in, the parts go to the account while the recording runs.
    await fire(page, 'screen-recording-part', { recordingId: 'rec-1', seq: 1, path: '/parts/rec-1-00001.part', offset: 0, size: 4, isLast: false });
    await fire(page, 'transcript-response', {
      tokens: [{ text: 'Hello', isFinal: true, startMs: 0, endMs: 300, speaker: '1', language: 'en', confidence: 0.9, sourceLanguage: 'en', translationStatus: 'original', segmentId: null, isEndpoint: true, isSoftEndpoint: false }],
      sourceLanguage: 'en', finished: false, endpoint: true, finalProcTimeMs: null, totalProcTimeMs: null, finalAudioProcMs: null, totalAudioProcMs: null,
    });
    await page.click('#start-btn');
    await fire(page, 'screen-recording-part', { recordingId: 'rec-1', seq: 2, path: '/parts/rec-1-00002.part', offset: 4, size: 4, isLast: true });
    await page.waitForFunction(() => window.__calls.some((c) => c[0] === 'screen_recording_attach_history'));
    assert.equal((await calls(page, 'screen_recording_stop')).length, 1);
    await page.waitForFunction(() => window.__calls.some((c) => c[0] === 'screen_recording_delete_parts'));
    const sent = account.requests.filter((r) => r.path.startsWith('/api/account/recordings')).map((r) => `${r.method} ${r.path}`);
    assert.deepEqual(sent, [
      'POST /api/account/recordings/sync', 'POST /api/account/recordings/srv-1/video',
      'PUT /api/account/recordings/srv-1/video/parts/1', 'PUT /api/account/recordings/srv-1/video/parts/2',
      'POST /api/account/recordings/srv-1/video/finalize',
    ]);
    assert.deepEqual((await calls(page, 'screen_recording_set_cloud')).map((a) => a.status), ['uploading', 'uploaded']);
    assert.deepEqual(await calls(page, 'screen_recording_attach_history'), [{ recordingId: 'rec-1', historySessionId: 'h-session' }]);
    await page.locator('#screen-recording-indicator').waitFor({ state: 'hidden' });
    assert.equal(await page.locator('#screen-recording-btn').getAttribute('aria-pressed'), 'false');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('a standalone recording stops from its pill and gets an empty history entry', async () => {
    const page = await openLive();
    await openDialog(page);
    await page.click('#screen-recording-standalone');
    await page.locator('#screen-recording-indicator').waitFor();
    assert.equal((await calls(page, 'screen_recording_start'))[0].standaloneAudio, 'both');
    assert.deepEqual(await calls(page, 'start_session'), []);
    assert.equal(await page.locator('#screen-recording-btn').getAttribute('title'), 'Stop screen recording');
    await page.click('#screen-recording-indicator');
    await page.waitForFunction(() => window.__calls.some((c) => c[0] === 'screen_recording_attach_history'));
    assert.deepEqual(await calls(page, 'screen_recording_attach_history'), [{ recordingId: 'rec-1', historySessionId: 'h-empty' }]);
    const saved = await calls(page, 'save_history_session');
    assert.equal(saved.length, 1);
    assert.deepEqual(saved[0].payload.finalTokens, []);
    await page.locator('.toast', { hasText: 'Screen recording saved (2.4 GB).' }).waitFor();
    await page.close();
  });

  test('cloud video storage being unavailable gives one notice and "failed" in the index', async () => {
    const storage = await startFakeAccount({
      routes: {
        ...RECORDINGS,
        'POST /api/account/recordings/srv-1/video': () => [503, { error: 'VIDEO_STORAGE_UNAVAILABLE' }],
      },
    });
    try {
      const page = await openLive({ service: storage });
      await openDialog(page);
      await page.click('#screen-recording-standalone');
      await page.locator('#screen-recording-indicator').waitFor();
      const notice = page.locator('.toast', { hasText: 'Cloud video storage is temporarily unavailable. Recording continues on this computer only.' });
      await notice.waitFor();
      await fire(page, 'screen-recording-part', { recordingId: 'rec-1', seq: 1, path: '/parts/rec-1-00001.part', offset: 0, size: 4, isLast: true });
      await page.click('#screen-recording-indicator');
      await page.waitForFunction(() => window.__calls.some((c) => c[0] === 'screen_recording_set_cloud'));
      assert.deepEqual((await calls(page, 'screen_recording_set_cloud')).map((a) => a.status), ['failed']);
      assert.deepEqual((await calls(page, 'screen_recording_delete_part')).map((a) => a.path), ['/parts/rec-1-00001.part']);
      assert.equal(await notice.count(), 1);
      assert.ok(!storage.requests.some((r) => r.method === 'PUT'), 'no part was sent');
      await page.close();
    } finally {
      await storage.close();
    }
  });
});

// --- the history video --------------------------------------------------------------

// A short WebM made in the page (the browser has no H.264), served as the
// recording's file.
async function makeVideo(page) {
  return page.evaluate(async () => {
    const canvas = document.createElement('canvas');
    canvas.width = 160;
    canvas.height = 90;
    const g = canvas.getContext('2d');
    const stream = canvas.captureStream(30);
    const recorder = new MediaRecorder(stream, { mimeType: 'video/webm' });
    const chunks = [];
    recorder.ondataavailable = (e) => chunks.push(e.data);
    const done = new Promise((resolve) => { recorder.onstop = resolve; });
    recorder.start();
    const t0 = performance.now();
    await new Promise((resolve) => {
      const draw = () => {
        g.fillStyle = `hsl(${(performance.now() - t0) / 10}, 70%, 50%)`;
        g.fillRect(0, 0, 160, 90);
        if (performance.now() - t0 < 4000) requestAnimationFrame(draw);
        else resolve();
      };
      draw();
    });
    recorder.stop();
    await done;
    window.__video = URL.createObjectURL(new Blob(chunks, { type: 'video/webm' }));
    return true;
  });
}

async function openDetail({ entry = {}, tokens, confirmAnswer = true, deleteFails = false } = {}) {
  const page = await openBlankPage(pages, { viewport: { width: 900, height: 900 } });
  await page.evaluate(async ([over, list, answer, fails, start]) => {
    const { createHistoryVideo } = await import('/main/screen-recording/history-video.js');
    const shared = await import('/shared/index.js');
    window.__calls = [];
    window.__toasts = [];
    const entry = {
      recordingId: 'rec-9', filePath: '/rec/rec-9.mp4', durationMs: 65000, fileSize: 1500000, cloudStatus: 'bogus',
      startedAtMs: start, audioOffsetMs: 1500, pauses: [], pausesKeptInVideo: false, ...over,
    };
    window.__entry = entry;
    window.__render = createHistoryVideo({
      invoke: async (name, args) => {
        window.__calls.push([name, args]);
        if (name === 'screen_recording_for_history') return { ...window.__entry };
        if (name === 'get_history_session') return { id: args.id, finalTokens: list };
        if (name === 'screen_recording_delete' && fails) throw 'SCREEN_RECORDING_WRITE_FAILED: busy';
        return null;
      },
      t: shared.translate,
      format: shared.formatMessage,
      locale: () => 'en',
      toast: (text, kind) => window.__toasts.push([text, kind]),
      confirm: async (text) => {
        window.__asked = text;
        return answer;
      },
      assetUrl: (path) => (path === '/rec/rec-9.mp4' ? window.__video ?? '' : '/missing.mp4'),
      userAgent: () => navigator.userAgent,
    });
    document.getElementById('root').innerHTML = '<div id="detail" class="history-detail"><h2>Session</h2><p>Transcript</p></div>';
  }, [entry, tokens, confirmAnswer, deleteFails, START]);
  return page;
}

const TOKENS = [
  { text: 'Good morning', startMs: 0, endMs: 900, speaker: '1', translationStatus: 'original' },
  { text: ' everyone.', startMs: 1000, endMs: 1600, speaker: '1', translationStatus: 'original' },
  { text: 'Chào buổi sáng mọi người.', startMs: 0, endMs: 0, speaker: '1', translationStatus: 'translation' },
  { text: "Let's look at the roadmap.", startMs: 2000, endMs: 2500, speaker: '2', translationStatus: 'original' },
];

describe('the video in the history detail', () => {
  test('plays, lines jump the player and follow it', async () => {
    const page = await openDetail({ tokens: TOKENS });
    await makeVideo(page);
    await page.evaluate(() => window.__render(document.getElementById('detail'), 'h-1', () => true));
    const block = page.locator('#detail [data-screen-video="rec-9"]');
    await block.waitFor();
    // After the detail's first element.
    assert.deepEqual(await page.locator('#detail > *').evaluateAll((l) => l.map((e) => e.tagName)), ['H2', 'DIV', 'P']);
    assert.equal(await block.locator('.screen-video-meta').innerText(), '1:05 · 2 MB · Saved on this computer only');
    const rows = block.locator('[role="listitem"]');
    assert.deepEqual(await rows.evaluateAll((l) => l.map((e) => e.getAttribute('aria-label'))), [
      'Jump to 0:01: Good morning everyone.', 'Jump to 0:03: Let\'s look at the roadmap.',
    ]);
    assert.equal(await rows.nth(0).locator('.screen-video-translated').innerText(), 'Chào buổi sáng mọi người.');
    const video = block.locator('video');
    await page.waitForFunction(() => document.querySelector('video').readyState >= 1);
    await rows.nth(1).click();
    await page.waitForFunction(() => document.querySelector('video').currentTime >= 3.5);
    await page.waitForFunction(() => document.querySelectorAll('.screen-video-line')[1].classList.contains('is-active'));
    assert.equal(await rows.nth(1).getAttribute('aria-current'), 'true');
    assert.equal(await rows.nth(0).getAttribute('aria-current'), null);
    await video.evaluate((v) => v.pause());
    await screenshot(page, 'screen-recording-history-video');
    assert.deepEqual(await axeFaults(page, '[data-screen-video]'), []);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('drawn again as it stands, the block and its playing player stay; a changed entry is drawn anew', async () => {
    const page = await openDetail({ tokens: TOKENS });
    await makeVideo(page);
    const render = () => page.evaluate(() => window.__render(document.getElementById('detail'), 'h-1', () => true));
    await render();
    await page.waitForFunction(() => document.querySelector('video').readyState >= 1);
    await page.locator('.screen-video-line').nth(1).click();
    await page.waitForFunction(() => document.querySelector('video').currentTime >= 3.5);
    await page.evaluate(() => { window.__player = document.querySelector('video'); });
    await render();
    assert.deepEqual(await page.evaluate(() => {
      const video = document.querySelector('#detail video');
      return [document.querySelectorAll('[data-screen-video]').length, video === window.__player, video.paused];
    }), [1, true, false]);
    await page.evaluate(() => { window.__entry.cloudStatus = 'uploaded'; });
    await render();
    assert.deepEqual(await page.evaluate(() => [
      document.querySelectorAll('[data-screen-video]').length,
      document.querySelector('#detail video') === window.__player,
      document.querySelector('.screen-video-meta').textContent,
    ]), [1, false, '1:05 · 2 MB · Also saved in your account']);
    await page.close();
  });

  // The Recordings detail draws its entry again (the list finished loading,
  // the row clicked again) while an earlier draw's player is still on its way.
  test('the Recordings detail drawn again keeps the player an earlier draw put there while it waited', async () => {
    const page = await openBlankPage(pages);
    const kept = await page.evaluate(async () => {
      const { createDetailPanel, DETAIL_HANDED_IN } = await import('/main/library/detail.js');
      const { mergeLibrary } = await import('/main/library/merge.js');
      document.getElementById('root').innerHTML = '<div id="history-detail-panel"><div id="history-detail"></div></div>';
      const held = [];
      const hold = () => new Promise((resolve) => held.push(resolve));
      const summary = { id: 'h1', title: 'Standup', startedAtMs: 1, endedAtMs: 60_001, source: 'microphone', mode: 'transcribe_only', tokenCount: 0 };
      const players = [];
      const nothing = () => {};
      const panel = createDetailPanel({
        ...Object.fromEntries(DETAIL_HANDED_IN.map((name) => [name, nothing])),
        attachWordHost: () => nothing,
        invoke: async (name) => {
          if (name !== 'get_history_session') return null;
          await hold();
          return { summary, finalTokens: [], provisionalTokens: [], bookmarks: [], highlights: [], context: null };
        },
        // As the recorder's block does: drawn once it is read, kept while shown.
        renderScreenRecordingPlayer: async (node) => {
          if (node.querySelector('[data-screen-video]')) return;
          await hold();
          const block = document.createElement('div');
          block.setAttribute('data-screen-video', 'rec-1');
          node.insertBefore(block, node.firstElementChild?.nextSibling ?? null);
          players.push(block);
        },
      });
      const t = (k) => k;
      const [item] = mergeLibrary({ sessions: [summary], cloud: [] }, { t, format: t, formatDate: () => 'date', languageName: (c) => c });
      const settle = () => new Promise((resolve) => setTimeout(resolve, 20));
      const first = panel.select(item, true);
      await settle();
      held.shift()();
      await first;
      // The same entry again: its session is read while the first draw's player arrives.
      const again = panel.select(item, false);
      await settle();
      held.shift()();
      await settle();
      held.shift()();
      await again;
      await settle();
      const shown = [...document.querySelectorAll('#history-detail [data-screen-video]')];
      return [players.length, shown.length, shown[0] === players[0]];
    });
    assert.deepEqual(kept, [1, 1, true]);
    await page.close();
  });

  test('a file that does not play shows the unplayable line', async () => {
    const page = await openDetail({ entry: { filePath: '/rec/broken.mp4' }, tokens: [] });
    page.errors.length = 0;
    await page.evaluate(() => window.__render(document.getElementById('detail'), 'h-1', () => true));
    await page.locator('.screen-video-unplayable').waitFor();
    assert.equal(await page.locator('video').isHidden(), true);
    assert.match(await page.locator('.screen-video-unplayable').innerText(), /GStreamer/);
    assert.equal(await page.locator('.screen-video-lines').innerText(), 'This recording has no transcript.');
    await page.close();
  });

  test('nothing is drawn for a detail that moved on', async () => {
    const page = await openDetail({ tokens: TOKENS });
    const drawn = await page.evaluate(async () => {
      await window.__render(document.getElementById('detail'), 'h-1', () => false);
      return document.querySelectorAll('[data-screen-video]').length;
    });
    assert.equal(drawn, 0);
    await page.close();
  });

  test('the Recordings detail hook draws only the entry its node shows last', async () => {
    const page = await openBlankPage(pages);
    const drawn = await page.evaluate(async () => {
      const slow = { h1: 200, h2: 0 };
      window.__PARLEVO_BRIDGE__ = {
        invoke: async (name, args) => {
          if (name === 'screen_recording_for_history') {
            await new Promise((r) => setTimeout(r, slow[args.historySessionId]));
            return { recordingId: `rec-${args.historySessionId}`, filePath: '', durationMs: 1000, fileSize: 1, cloudStatus: 'none' };
          }
          if (name === 'get_history_session') return { finalTokens: [] };
          return null;
        },
        listen: async () => () => {},
        emit: async () => {},
      };
      const { offers } = await import('/main/screen-recording/index.js');
      const node = document.getElementById('root');
      node.innerHTML = '<h2>Detail</h2>';
      await Promise.all([
        offers.screenRecording.renderScreenRecordingPlayer(node, 'h1'),
        offers.screenRecording.renderScreenRecordingPlayer(node, 'h2'),
      ]);
      return [...node.querySelectorAll('[data-screen-video]')].map((e) => e.dataset.screenVideo);
    });
    assert.deepEqual(drawn, ['rec-h2']);
    await page.close();
  });

  const deletes = [
    ['deleting after yes removes the block', true, false, 0, ['Video deleted from this computer.', 'success']],
    ['a refused delete keeps the block', true, true, 1, ['The video could not be written to disk. Check your free space.', 'error']],
    ['no keeps everything', false, false, 1, null],
  ];
  for (const [name, answer, fails, left, toast] of deletes) {
    test(name, async () => {
      const page = await openDetail({ tokens: TOKENS, confirmAnswer: answer, deleteFails: fails });
      await page.evaluate(() => window.__render(document.getElementById('detail'), 'h-1', () => true));
      await page.click('.screen-video-actions .danger');
      await page.waitForFunction(() => window.__asked !== undefined);
      await page.waitForTimeout(50);
      assert.equal(await page.locator('[data-screen-video]').count(), left);
      const deleted = await page.evaluate(() => window.__calls.filter((c) => c[0] === 'screen_recording_delete').map((c) => c[1]));
      assert.deepEqual(deleted, answer ? [{ recordingId: 'rec-9' }] : []);
      assert.deepEqual(await page.evaluate(() => window.__toasts.at(-1) ?? null), toast);
      await page.close();
    });
  }
});
