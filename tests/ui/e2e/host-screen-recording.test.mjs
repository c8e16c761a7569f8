// The screen recorder against the real back end and the real helper
// programs: the test host on a private X display and sound server, the tone
// microphone, the fake cloud speech service and the fake account service,
// which takes the cloud copy. An armed recording starts with the session,
// hears its tone microphone, pauses and resumes with it, stops with it, is
// linked to the saved history session and plays in its detail; a standalone
// recording uploads its part, or gives one notice when cloud video storage
// is unavailable; the record button works while the profile loads and after
// signing in again. Screenshots of the dialog, the pill recording, paused
// and standalone, the storage notice and the history video block.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { screenshot, WAIT_MS } from '../support/browser.mjs';
import { PROGRAM, skipWithoutProgram } from '../support/testhost.mjs';
import {
  worldPerTest, openPage, openShell, invokeIn, waitUntil, DEFAULT_SETTINGS,
} from '../support/live-world.mjs';

// The recorder and the sound capture are built beside the program when
// their libraries are installed.
const HELPERS = ['parlevo-screen-recorder', 'parlevo-system-audio-capture'].map((name) => join(dirname(PROGRAM), name));
const missingHelper = HELPERS.find((path) => !existsSync(path));
const skip = skipWithoutProgram || (missingHelper ? `no helper at ${missingHelper}` : false);

// Every recording the fake account is asked for becomes the cloud
// recording "srv-1"; its video and part answers are given per test.
const syncAnswer = (request) => [201, {
  results: (JSON.parse(request.body || '{}').recordings ?? []).map((r) => ({ localId: r.localId, serverId: 'srv-1' })),
}];
const CLOUD_COPY = {
  'POST /api/account/recordings/sync': syncAnswer,
  'POST /api/account/recordings/srv-1/video': () => [200, { ok: true }],
  'PUT /api/account/recordings/srv-1/video/parts/1': () => [200, { ok: true }],
  'POST /api/account/recordings/srv-1/video/finalize': () => [200, { ok: true }],
};

const world = worldPerTest();
const desktopWorld = (accountRoutes = CLOUD_COPY) => world({ desktop: true, settings: DEFAULT_SETTINGS, accountRoutes });

// The video's requests (the session's audio goes up beside them, at its own pace).
const videoRequests = (w) => w.account.requests
  .filter((r) => /^\/api\/account\/recordings\/srv-1\/video(\/|$)/.test(r.path))
  .map((r) => `${r.method} ${r.path}`);

const recordings = (page) => invokeIn(page, 'screen_recording_list');
const indicatorText = (page) => page.locator('#screen-recording-indicator-text').innerText();

// The streams of an MP4 as ffprobe reports them: [codec type, codec name].
function streamsOf(path) {
  const probe = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-print_format', 'json', '-show_streams', path], { timeout: WAIT_MS }));
  return probe.streams.map((s) => [s.codec_type, s.codec_name]);
}

// The loudest sample of an MP4's sound, in dB of full scale.
function maxVolumeOf(path) {
  const { stderr } = spawnSync('ffmpeg', ['-nostdin', '-v', 'info', '-i', path, '-map', '0:a', '-af', 'volumedetect', '-f', 'null', '-'], {
    timeout: WAIT_MS, encoding: 'utf8',
  });
  return Number(/max_volume: (-?[\d.]+) dB/.exec(stderr)?.[1] ?? -Infinity);
}

// Opens the dialog from the dock button and waits for the X screen to be
// offered and chosen.
async function openDialog(page) {
  await page.click('#screen-recording-btn');
  await page.locator('#screen-recording-modal.open').waitFor();
  await page.waitForFunction(() => /^display:\d+$/.test(document.getElementById('screen-recording-source').value));
}

describe('screen recording with the real recorder', { skip }, () => {
  test('an armed recording follows the session, is linked to its history entry and shown in its detail', async () => {
    const w = await desktopWorld();
    const page = await openShell(w);
    await openDialog(page);
    assert.deepEqual(await page.locator('#screen-recording-source option').allInnerTexts(), ['Screen 1 (main)']);
    assert.match(await page.locator('#screen-recording-quality-note').innerText(), /^About \d+ MB per hour on this computer\.$/);
    await screenshot(page, 'host-screen-recording-dialog');
    await page.click('#screen-recording-confirm');
    await page.waitForFunction(() => document.getElementById('start-btn').classList.contains('active'));
    await page.waitForFunction(() => document.querySelectorAll('#final-transcript .live-line').length >= 1);
    await page.locator('#screen-recording-indicator.is-recording').waitFor();
    await page.waitForFunction(() => /^Recording 0:(0[1-9]|[1-5]\d) · \d+ kB$/.test(document.getElementById('screen-recording-indicator-text').textContent));
    assert.equal(await page.locator('#screen-recording-reminder').isVisible(), true);
    await screenshot(page, 'host-screen-recording-recording');

    await page.click('#pause-btn');
    await page.locator('#screen-recording-indicator.is-paused').waitFor();
    assert.match(await indicatorText(page), /^Paused 0:\d\d · \d+ kB$/);
    await screenshot(page, 'host-screen-recording-paused');
    await page.click('#pause-btn');
    await page.locator('#screen-recording-indicator.is-recording').waitFor();
    // A second of video after the pause.
    await page.waitForTimeout(1000);

    await page.click('#start-btn');
    await page.locator('#screen-recording-indicator').waitFor({ state: 'hidden' });
    await page.locator('.toast-message', { hasText: /^Screen recording saved \(\d+ [kM]B\)\.$/ }).waitFor();
    const [session] = await waitUntil(async () => {
      const list = await invokeIn(page, 'list_history_sessions');
      return list.length > 0 ? list : null;
    }, 'the history session');
    const entry = await waitUntil(() => invokeIn(page, 'screen_recording_for_history', { historySessionId: session.id }), 'the linked recording');
    assert.deepEqual(streamsOf(entry.filePath), [['video', 'h264'], ['audio', 'aac']]);
    // The session's tone microphone is heard in the video.
    const loudest = maxVolumeOf(entry.filePath);
    assert.ok(loudest > -20, `max volume ${loudest} dB`);
    assert.ok(entry.durationMs >= 2000, `${entry.durationMs} ms`);
    assert.equal(entry.pauses.length, 1);
    // The whole video fits in its one part, announced as the last.
    await waitUntil(async () => (await recordings(page)).find((r) => r.recordingId === entry.recordingId)?.cloudStatus === 'uploaded', 'the uploaded copy');
    assert.deepEqual(videoRequests(w), [
      'POST /api/account/recordings/srv-1/video', 'PUT /api/account/recordings/srv-1/video/parts/1', 'POST /api/account/recordings/srv-1/video/finalize',
    ]);
    assert.ok(w.account.requests.find((r) => r.method === 'PUT').body.length > 0, 'the part has its bytes');

    await page.click('.app-sidebar [data-goto="recordings"]');
    await page.click(`#history-list [data-key="session:${session.id}"]`);
    const block = page.locator(`[data-screen-video="${entry.recordingId}"]`);
    await block.waitFor();
    assert.match(await block.locator('.screen-video-meta').innerText(), /^0:\d\d · \d+ [kM]B · Also saved in your account$/);
    assert.match(await block.locator('[role="listitem"]').first().getAttribute('aria-label'), /^Jump to 0:\d\d: Good morning everyone\.$/);
    // The player reads the file and plays; its line follows it.
    await page.waitForFunction(() => document.querySelector('[data-screen-video] video').duration >= 1);
    await block.locator('[role="listitem"]').first().click();
    await page.waitForFunction(() => {
      const video = document.querySelector('[data-screen-video] video');
      return !video.paused && video.currentTime > 1;
    });
    await block.locator('[role="listitem"].is-active[aria-current="true"]').waitFor();
    await page.evaluate(() => document.querySelector('[data-screen-video] video').pause());
    await block.scrollIntoViewIfNeeded();
    await screenshot(page, 'host-screen-recording-history-video', { fullPage: false });
    assert.deepEqual(page.errors.filter(notHistoryCopy), []);
  });

  // Stopped from its pill; without a session it gets an empty history entry.
  const standaloneCases = [
    ['uploads its part and ends "uploaded"', { status: 200, body: { ok: true } }, {
      requests: ['POST /api/account/recordings/srv-1/video', 'PUT /api/account/recordings/srv-1/video/parts/1', 'POST /api/account/recordings/srv-1/video/finalize'],
      cloudStatus: 'uploaded', notices: 0, shot: 'host-screen-recording-standalone',
    }],
    ['with cloud video storage unavailable gives one notice and ends "failed"', { status: 503, body: { error: 'VIDEO_STORAGE_UNAVAILABLE' } }, {
      requests: ['POST /api/account/recordings/srv-1/video'], cloudStatus: 'failed', notices: 1, shot: 'host-screen-recording-storage-unavailable',
    }],
  ];
  for (const [name, video, want] of standaloneCases) {
    test(`a standalone recording while signed in ${name}`, async () => {
      const w = await desktopWorld({ ...CLOUD_COPY, 'POST /api/account/recordings/srv-1/video': () => [video.status, video.body] });
      const page = await openShell(w);
      await openDialog(page);
      await page.click('#screen-recording-standalone');
      await page.locator('#screen-recording-indicator.is-recording.is-clickable').waitFor();
      assert.deepEqual(await invokeIn(page, 'list_history_sessions'), []);
      await page.waitForFunction(() => /^Recording 0:(0[2-9]|[1-5]\d)/.test(document.getElementById('screen-recording-indicator-text').textContent));
      assert.equal(await page.locator('#screen-recording-btn').getAttribute('title'), 'Stop screen recording');
      await screenshot(page, want.shot);
      await page.click('#screen-recording-indicator');
      await page.locator('#screen-recording-indicator').waitFor({ state: 'hidden' });
      const [session] = await waitUntil(async () => {
        const list = await invokeIn(page, 'list_history_sessions');
        return list.length > 0 ? list : null;
      }, 'the empty history entry');
      const entry = await waitUntil(() => invokeIn(page, 'screen_recording_for_history', { historySessionId: session.id }), 'the linked recording');
      assert.deepEqual(streamsOf(entry.filePath), [['video', 'h264'], ['audio', 'aac']]);
      await waitUntil(async () => (await recordings(page)).find((r) => r.recordingId === entry.recordingId)?.cloudStatus === want.cloudStatus, want.cloudStatus);
      assert.deepEqual(videoRequests(w), want.requests);
      const notices = page.locator('.toast-message', { hasText: 'Cloud video storage is temporarily unavailable. Recording continues on this computer only.' });
      assert.equal(await notices.count(), want.notices);
      assert.deepEqual(page.errors.filter(notHistoryCopy).filter((e) => !e.startsWith('503 ')), []);
    });
  }
});

// The history keeps a cloud copy of the session itself (its audio, its
// recap), which the fake account does not take: not this suite's concern.
const notHistoryCopy = (error) => !/^404 https:\/\/account\.parlevo\.app\/api\/account\/(meeting-recaps|recordings\/srv-1\/audio)$/.test(error);

describe('the record button', { skip: skipWithoutProgram }, () => {
  const PASSWORD = 'pass word 9';
  const MAIL_SIGN_IN = {
    'POST /api/auth/login': (r) => (JSON.parse(r.body).password === PASSWORD ? [200, { token: 'T-mail', refreshToken: 'R-mail' }] : [401, {}]),
    'POST /api/auth/logout': () => [200, { ok: true }],
  };

  async function signInByMail(page) {
    await page.waitForSelector('#login-box:not([hidden])');
    await page.fill('#auth-email', 'ann.lee@example.com');
    await page.fill('#auth-password', PASSWORD);
    await page.click('#auth-login-btn');
    await page.locator('#screen-recording-btn').waitFor();
  }

  async function opensDialog(page) {
    await page.click('#screen-recording-btn');
    await page.locator('#screen-recording-modal.open').waitFor();
    await page.keyboard.press('Escape');
    await page.locator('#screen-recording-modal').waitFor({ state: 'hidden' });
  }

  test('opens the dialog while the profile still loads, and again after signing out and in on the same page', async () => {
    const w = await world({ accountRoutes: MAIL_SIGN_IN });
    const page = await openPage(w);
    // The profile is held until the dialog has been opened.
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route(/\/api\/(auth\/me|account\/overview)$/, async (route) => {
      await held;
      await route.fallback();
    });
    await signInByMail(page);
    await opensDialog(page);
    assert.equal(await page.locator('[data-acct-name]').first().innerText(), 'No email yet');
    release();
    await page.waitForFunction(() => document.querySelector('[data-acct-name]')?.textContent === 'ann.lee');

    await page.click('#acct-btn');
    await page.click('#acct-menu [data-acct-signout]');
    await page.click('.set-dialog .danger-solid');
    await signInByMail(page);
    await opensDialog(page);
  });
});
