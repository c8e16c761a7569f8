// The Recordings screen against the real back end, with local sessions
// saved through the history commands and a fake account service holding a
// cloud copy of one of them, another cloud recording, a cloud transcript, a
// media job and a call. The test host's save dialog answers a folder of the
// test, and the page's bridge is tapped: every command is recorded.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { launch, screenshot, WAIT_MS } from '../support/browser.mjs';
import { skipWithoutProgram as skip } from '../support/testhost.mjs';
import { tapBridge } from '../support/bridge-tap.mjs';
import { startWorld, openPage, signIn, startCaptions, invokeIn, waitUntil } from '../support/live-world.mjs';
import { wavBytes } from '../support/wav.mjs';

const DAY = 86_400_000;
const NOW = Date.now();
const iso = (ms) => new Date(ms).toISOString();
const tok = (text, startMs, over = {}) => ({
  text, isFinal: true, startMs, endMs: startMs + 800, speaker: '1', language: 'en', confidence: null, sourceLanguage: null,
  translationStatus: null, segmentId: null, isEndpoint: true, isSoftEndpoint: false, ...over,
});
const LOCAL = [
  {
    title: 'Weekly sync', startedAtMs: NOW - 2 * DAY, endedAtMs: NOW - 2 * DAY + 125_000, mode: 'transcribe_only',
    finalTokens: [tok('Good morning everyone.', 0), tok('Numbers look fine.', 2000, { speaker: '2' })],
  },
  {
    title: 'Design review', startedAtMs: NOW - DAY, endedAtMs: NOW - DAY + 60_000, mode: 'transcribe_only',
    finalTokens: [tok('The review starts now.', 0)],
  },
];
const line = (original, timestamp, speaker = 'Ann') => ({ speaker, original, translated: '', timestamp });

// `seconds` of a quiet tone at 8 kHz; `mark` makes the bytes of two files
// differ.
const toneWav = (seconds, mark = 1) =>
  wavBytes(8000, Math.round(8000 * seconds), (i) => 600 * mark * Math.sin((2 * Math.PI * 330 * i) / 8000));
const ORIGINAL_WAV = toneWav(6, 1);
const TRANSLATED_WAV = toneWav(6, 2);
const JOB_AUDIO = Buffer.from('ID3 not really an mp3');

// The account's records; the cloud copy of the second local session takes
// its id once it is saved.
// With `media`, the cloud-only recording has a translated voice, the media
// job still has its file and the call was recorded with a translated voice.
function accountRecords(ids, { many = false, media = false } = {}) {
  const cloud = [
    { serverId: 'c-l2', localId: ids[1], title: 'Design review', recordedAt: iso(NOW - DAY), mode: 'transcribe_only', languages: { source: 'en', target: null }, duration: 60, transcript: [line('The review starts now.', 0)], bookmarks: [], highlights: [], hasAudio: true },
    { serverId: 'c-9', localId: null, title: 'Cloud only talk', recordedAt: iso(NOW - 3 * DAY), mode: 'transcribe_only', languages: { source: 'en', target: null }, duration: 300, transcript: [line('Only in the cloud.', 0), line('Second cloud line.', 4000)], bookmarks: [], highlights: [], hasAudio: true, hasTtsAudio: false },
  ];
  const transcripts = [{ id: 't-1', title: 'Imported transcript', createdAt: iso(NOW - 4 * DAY), sourceLanguage: 'en', targetLanguage: null, lineCount: 3, durationSeconds: 900 }];
  const jobs = [{ id: 'j-1', status: 'completed', originalFilename: 'interview.mp3', durationSeconds: 1800, sourceLanguage: 'auto', targetLanguage: 'vi', createdAt: iso(NOW - 5 * DAY), hasAudio: false, lineCount: 4 }];
  const calls = [{ id: 'k-1', roomCode: 'QX7', participants: [{ displayName: 'Minh', language: 'vi' }, { displayName: 'Sarah', language: 'en' }], durationSeconds: 45, lineCount: 2, startedAt: iso(NOW - 6 * DAY), isRecorded: false }];
  if (media) {
    cloud[1].hasTtsAudio = true;
    Object.assign(jobs[0], { hasAudio: true, retainFileUntil: iso(NOW + 10 * DAY) });
    Object.assign(calls[0], { isRecorded: true, hasTtsAudio: true });
  }
  if (many) {
    for (let i = 0; i < 298; i += 1) cloud.push({ ...cloud[1], serverId: `cm-${i}`, title: `Cloud ${i}`, recordedAt: iso(NOW - (10 + i) * DAY) });
    for (let i = 0; i < 99; i += 1) transcripts.push({ ...transcripts[0], id: `tm-${i}`, title: `Transcript ${i}`, lineCount: 10 + i });
    for (let i = 0; i < 49; i += 1) jobs.push({ ...jobs[0], id: `jm-${i}`, originalFilename: `file-${i}.mp3`, lineCount: 50 + i });
    for (let i = 0; i < 499; i += 1) calls.push({ ...calls[0], id: `km-${i}`, roomCode: `R${i}` });
  }
  return { cloud, transcripts, jobs, calls };
}

function routesFor(ids, shares, options) {
  const records = () => accountRecords(ids, options);
  return {
    'GET /api/account/recordings/sync': () => [200, { recordings: records().cloud }],
    // A session saved during a case is offered to the cloud; the service keeps none.
    'POST /api/account/recordings/sync': () => [200, { results: [] }],
    'GET /api/account/transcripts': () => [200, { transcripts: records().transcripts }],
    'GET /api/account/transcripts/t-1': () => [200, { transcript: { lines: [line('Imported one.', 0), line('Imported two.', 1000), line('Imported three.', 2000)] } }],
    'GET /api/media-transcripts': () => [200, { jobs: records().jobs }],
    'GET /api/account/calls': (request) => {
      const all = records().calls;
      const page = Number(request.query.page) || 1;
      return [200, { calls: all.slice((page - 1) * 50, page * 50), total: all.length }];
    },
    'GET /api/account/recordings/c-9/audio': (request) => [200, request.query.track === 'tts' ? TRANSLATED_WAV : ORIGINAL_WAV, 'audio/wav'],
    'GET /api/media-transcripts/j-1/audio': () => [200, JOB_AUDIO, 'audio/mpeg'],
    'GET /api/account/calls/k-1': () => [200, { call: { ...records().calls[0], transcript: [{ speakerName: 'Minh', original: 'Xin chào', translated: 'Hello' }] } }],
    'GET /api/account/calls/k-1/recording': (request) => (request.query.track === 'tts' ? [500, { error: 'storage' }] : [200, ORIGINAL_WAV, 'audio/wav']),
    'POST /api/account/recordings/c-9/share-link': () => {
      shares.push('c-9');
      return [200, { shareUrl: 'https://share.parlevo.app/r/c-9' }];
    },
  };
}

let browser;
const worlds = [];
before(async () => {
  if (skip) return;
  browser = await launch({ args: ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'] });
});
after(async () => {
  for (const w of worlds.splice(0)) await w.close();
  await browser?.close();
});

// A signed-in page with the local sessions saved and the Recordings screen open.
async function libraryWorld(options = {}) {
  const ids = [];
  const shares = [];
  // The test host's save dialog answers the proposed name in this folder.
  const saveDir = mkdtempSync(join(tmpdir(), 'parlevo-saves-'));
  const w = await startWorld({ browser, accountRoutes: routesFor(ids, shares, options), env: { PARLEVO_TEST_SAVE_DIR: saveDir } });
  worlds.push({ close: async () => { await w.close(); rmSync(saveDir, { recursive: true, force: true }); } });
  let tap;
  const page = await openPage(w, {
    beforeLoad: async (p) => {
      tap = await tapBridge(p);
    },
  });
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: w.host.url });
  await signIn(page, w);
  // The history belongs to the account once the back end has taken its id.
  await waitUntil(() => page.evaluate(async () => (await import('/main/account.js')).currentHistoryOwner() === 'u-1'), 'the history owner');
  for (const s of LOCAL) {
    const saved = await invokeIn(page, 'save_history_session', {
      payload: { ownerId: 'u-1', source: 'microphone', quickProfile: null, targetLanguage: null, context: '', provisionalTokens: [], includeProvisional: false, ...s },
    });
    ids.push(saved.id);
  }
  await page.click('.app-sidebar [data-goto="recordings"]');
  await page.waitForFunction(() => /\d+ recording/.test(document.getElementById('history-status').textContent));
  return { w, page, ids, shares, tap, saveDir };
}

const rowKeys = (page) => page.$$eval('#history-list .history-row', (rows) => rows.map((r) => r.dataset.key));
const chipCounts = (page) => page.$$eval('#history-kind-filter [data-kind]', (chips) => Object.fromEntries(chips.map((c) => [c.dataset.kind, Number(c.querySelector('.history-kind-count').textContent)])));

describe('recordings library', { skip }, () => {
  test('the list holds all five kinds, and the chips and the search narrow it', async () => {
    const { page, ids } = await libraryWorld();
    await waitUntil(async () => (await rowKeys(page)).length === 6, 'six rows');
    assert.deepEqual(await rowKeys(page), [`session:${ids[1]}`, `session:${ids[0]}`, 'cloud:c-9', 'transcript:t-1', 'media:j-1', 'call:k-1']);
    assert.deepEqual(await chipCounts(page), { all: 6, synced: 2, local: 1, cloud: 2, call: 1 });
    const badges = await page.$$eval('#history-list .history-row', (rows) => rows.map((r) => [...r.querySelectorAll('.history-badge')].map((b) => b.textContent)));
    assert.deepEqual(badges, [['Synced'], ['On this device'], ['Synced'], ['Cloud transcript'], ['Cloud transcript'], ['Call']]);
    await screenshot(page, 'library-list');

    await page.click('#history-kind-filter [data-kind="call"]');
    assert.deepEqual(await rowKeys(page), ['call:k-1']);
    await page.click('#history-kind-filter [data-kind="all"]');
    await page.fill('#history-search-input', 'REVIEW');
    assert.deepEqual(await rowKeys(page), [`session:${ids[1]}`]);
    assert.equal(await page.locator('#history-list mark.history-search-mark').first().innerText(), 'review');
    await page.fill('#history-search-input', 'nothing like this');
    await page.click('#history-list [data-act="reset-filters"]');
    await waitUntil(async () => (await rowKeys(page)).length === 6, 'all rows again');
    assert.equal(await page.inputValue('#history-search-input'), '');
    assert.deepEqual(page.errors, []);
  });

  test('the search finds a session by a word of its third line and of its translation, and the row shows that line', async () => {
    const { page, ids } = await libraryWorld();
    await waitUntil(async () => (await rowKeys(page)).length === 6, 'six rows');
    // The first two lines fill the preview the list holds, so only the
    // history's own index knows the third line and the translation.
    const long = 'We went through every open item of the last quarter and agreed on the order of the next steps for the team';
    const saved = await invokeIn(page, 'save_history_session', {
      payload: {
        ownerId: 'u-1', source: 'microphone', quickProfile: null, targetLanguage: 'vi', context: '', provisionalTokens: [], includeProvisional: false,
        title: 'Quarterly call', startedAtMs: NOW - 3 * DAY, endedAtMs: NOW - 3 * DAY + 90_000, mode: 'transcribe_translate',
        finalTokens: [
          tok(`${long}.`, 0), tok(`${long} once more.`, 3000), tok('The regional <b>numbers</b> grew.', 6000),
          tok('Doanh số khu vực đã tăng.', 6000, { translationStatus: 'translation', language: 'vi' }),
        ],
      },
    });
    await page.click('#history-refresh-btn');
    await waitUntil(async () => (await rowKeys(page)).length === 7, 'seven rows');
    const matchOf = (key) => page.$eval(`#history-list [data-key="${key}"] .history-row-match`, (n) => ({
      text: n.textContent, marks: [...n.querySelectorAll('mark')].map((m) => m.textContent), tags: n.querySelectorAll('b').length,
    })).catch(() => null);
    const key = `session:${saved.id}`;
    for (const [search, said, marks] of [['Regional', /the regional <b>numbers<\/b> grew\./, ['regional']], ['khu vực', /doanh số khu vực đã tăng\./, ['khu', 'vực']]]) {
      await page.fill('#history-search-input', search);
      await waitUntil(async () => (await rowKeys(page)).join() === key && (await matchOf(key)) !== null, `the session found by "${search}"`);
      const match = await matchOf(key);
      assert.match(match.text, said);
      assert.deepEqual([match.marks, match.tags], [marks, 0]);
    }
    await screenshot(page, 'library-search-said');
    await page.fill('#history-search-input', 'review');
    await waitUntil(async () => (await rowKeys(page)).join() === `session:${ids[1]}`, 'the title search');
    assert.equal(await matchOf(key), null);
    await page.fill('#history-search-input', '');
    await waitUntil(async () => (await rowKeys(page)).length === 7, 'all rows again');
    assert.equal(await page.locator('#history-list .history-row-match').count(), 0);
    assert.deepEqual(page.errors, []);
  });

  test('a redraw keeps the rows that did not change, with one selection and fresh search marks', async () => {
    const { page, ids } = await libraryWorld();
    await waitUntil(async () => (await rowKeys(page)).length === 6, 'six rows');
    await page.click('#history-list [data-key="cloud:c-9"]');
    const marks = () => page.$$eval('#history-list .history-row', (rows) => rows.map((r) => [
      r.dataset.key, r.classList.contains('selected'), r.getAttribute('aria-pressed'), r.querySelectorAll('.history-row-title mark').length,
    ]).filter(([, on, pressed, found]) => on || pressed !== 'false' || found > 0));
    await page.evaluate(() => { window.rowsBefore = [...document.querySelectorAll('#history-list .history-row')]; });
    await page.evaluate(async () => (await import('/main/library/index.js')).libraryHooks.redrawLibrary());
    assert.equal(await page.evaluate(() => [...document.querySelectorAll('#history-list .history-row')].every((r, i) => r === window.rowsBefore[i])), true);
    assert.deepEqual(await marks(), [['cloud:c-9', true, 'true', 0]]);

    await page.fill('#history-search-input', 'review');
    assert.deepEqual(await marks(), [[`session:${ids[1]}`, false, 'false', 1]]);
    await page.fill('#history-search-input', '');
    assert.deepEqual(await marks(), [['cloud:c-9', true, 'true', 0]]);
    await page.click(`#history-list [data-key="session:${ids[0]}"]`);
    await page.evaluate(async () => (await import('/main/library/index.js')).libraryHooks.redrawLibrary());
    assert.deepEqual(await marks(), [[`session:${ids[0]}`, true, 'true', 0]]);
    assert.deepEqual(page.errors, []);
  });

  test('a local session\'s detail: an edited line is saved and shown again', async () => {
    const { page, ids, tap } = await libraryWorld();
    await page.click(`#history-list [data-key="session:${ids[0]}"]`);
    await page.waitForSelector('#history-detail .history-detail-title:text("Weekly sync")').catch(async (error) => {
      throw new Error(`${error.message}\n${await page.locator('#history-detail-panel').innerHTML()}\n${page.errors.join('\n')}\n${page.warnings.join('\n')}`);
    });
    await page.waitForSelector('#history-transcript .history-line-original');
    await screenshot(page, 'library-detail');
    await page.click('#history-transcript [data-act="edit"]');
    const first = page.locator('#history-transcript [data-edit-line="0"] textarea[data-edit-field="original"]');
    await first.fill('Good morning, dear colleagues.');
    await screenshot(page, 'library-editor');
    await page.click('#history-transcript [data-transcript-edit-save]');
    await page.waitForFunction(() => document.getElementById('history-status').textContent === 'Changes saved.').catch(async (e) => {
      throw new Error(`${e.message}: ${await page.locator('#history-status').innerText()} ${JSON.stringify(tap.of('update_history_session_edits'))} ${page.warnings.join(' | ')}`);
    });
    const [payload] = tap.of('update_history_session_edits');
    assert.equal(payload.id, ids[0]);
    assert.equal(payload.ownerId, 'u-1');
    assert.equal(payload.provisionalTokens, null);
    assert.equal(payload.bookmarks, null);
    assert.deepEqual(payload.finalTokens.map((t) => [t.text, t.speaker]), [['Good morning, dear colleagues.', '1'], ['Numbers look fine.', '2']]);
    const detail = await invokeIn(page, 'get_history_session', { id: ids[0] });
    assert.deepEqual(detail.finalTokens.map((t) => t.text), ['Good morning, dear colleagues.', 'Numbers look fine.']);
    await page.click(`#history-list [data-key="session:${ids[1]}"]`);
    await page.click(`#history-list [data-key="session:${ids[0]}"]`);
    await page.waitForSelector('#history-transcript .history-line-original:text("Good morning, dear colleagues.")');
    assert.deepEqual(page.errors, []);
  });

  test('TXT export writes the bytes to the path the save dialog answers', async () => {
    const { page, ids, saveDir, tap } = await libraryWorld();
    await page.click(`#history-list [data-key="session:${ids[0]}"]`);
    await page.waitForSelector('#history-transcript .history-line-original');
    await page.click('#history-detail-panel [data-export="txt"]');
    await waitUntil(() => tap.of('plugin:dialog|save').length === 1, 'the save dialog');
    const savePath = join(saveDir, tap.of('plugin:dialog|save')[0].options.defaultPath);
    await waitUntil(() => existsSync(savePath), 'the saved file').catch(async (error) => {
      throw new Error(`${error.message}: ${await page.locator('#history-status').innerText()} ${JSON.stringify(tap.calls.slice(-4))}`);
    });
    assert.equal(readFileSync(savePath, 'utf8'), '[Speaker 1] Good morning everyone.\n\n[Speaker 2] Numbers look fine.');
    const [dialog] = tap.of('plugin:dialog|save');
    assert.match(dialog.options.defaultPath, /^Weekly sync-\d{4}-\d{2}-\d{2}\.txt$/);
    await waitUntil(() => tap.of('export_transcript').length === 1, 'the side copy');
    assert.equal(tap.of('export_transcript')[0].payload.includeProvisional, false);
    await page.waitForFunction(() => document.getElementById('history-status').textContent.startsWith('File saved: Weekly sync-'));
  });

  test('a public link is made only after its question, then copied', async () => {
    const { page, shares } = await libraryWorld();
    await page.click('#history-list [data-key="cloud:c-9"]');
    await page.waitForSelector('#history-detail .history-detail-title:text("Cloud only talk")');
    await page.click('#history-more-btn');
    await page.click('#history-copy-public-link-btn');
    await page.click('[role="alertdialog"] .set-btn:not(.primary)');
    assert.deepEqual(shares, []);
    await page.click('#history-more-btn');
    await page.click('#history-copy-public-link-btn');
    await page.click('[role="alertdialog"] .set-btn.primary');
    await page.waitForFunction(() => document.getElementById('history-status').textContent === 'Public audio link copied to the clipboard.');
    assert.deepEqual(shares, ['c-9']);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'https://share.parlevo.app/r/c-9');
  });

  test('Open in Live while a session runs, declined, leaves both untouched', async () => {
    const { page, ids } = await libraryWorld();
    await page.click('.app-sidebar [data-goto="live"]');
    await startCaptions(page);
    const live = await page.locator('#final-transcript .live-line-original').allInnerTexts();
    await page.click('.app-sidebar [data-goto="recordings"]');
    await page.click(`#history-list [data-key="session:${ids[0]}"]`);
    await page.waitForSelector('#history-open-live-btn:not([disabled])');
    await page.click('#history-open-live-btn');
    await page.waitForSelector('[role="alertdialog"]');
    await page.keyboard.press('Escape');
    await page.click('.app-sidebar [data-goto="live"]');
    assert.deepEqual(await page.locator('#final-transcript .live-line-original').allInnerTexts(), live);
    assert.equal(await page.evaluate(() => document.getElementById('start-btn').classList.contains('active')), true);
    assert.equal((await invokeIn(page, 'list_history_sessions')).length, 2);
    await page.click('#start-btn');
  });

  test('the audio tracks of a session with a translated voice', async () => {
    const { page } = await libraryWorld();
    // A voice memo from the fake microphone puts a recording in the
    // program's own recordings folder; its translated voice is written
    // beside it.
    await page.click('#recordings-record-btn');
    await page.waitForFunction(() => /\d/.test(document.getElementById('recordings-record-label').textContent));
    await page.waitForTimeout(1600);
    await page.click('#recordings-record-btn');
    const memo = await waitUntil(async () => (await page.evaluate(async () => {
      const { storeFile } = await import('/main/shell-services.js');
      return (await storeFile('desktop-recordings.json').get('items')) ?? [];
    })).find((i) => i.audioPath) ?? null, 'the memo');
    // A saved memo is offered for transcription; this case does not need it.
    await page.locator('#file-flow-dialog .file-flow-close').click();
    await page.locator('#file-flow-dialog').waitFor({ state: 'hidden' });
    const translated = join(dirname(memo.audioPath), 'translated.wav');
    writeFileSync(translated, readFileSync(memo.audioPath));
    await page.evaluate(async ([id, path]) => {
      const { storeFile } = await import('/main/shell-services.js');
      const file = storeFile('desktop-recordings.json');
      const items = (await file.get('items')).map((i) => (i.id === id ? { ...i, ttsAudioPath: path } : i));
      await file.set('items', items);
      await file.save();
    }, [memo.id, translated]);
    await page.click('#history-refresh-btn');
    await page.waitForFunction(() => /\d+ recording/.test(document.getElementById('history-status').textContent));
    await page.click(`#history-list [data-key="session:${memo.historySessionId}"]`);
    await page.waitForSelector('#history-audio-block [data-track-mode="both"]');
    await page.click('#history-audio-block [data-track-mode="both"]');
    await page.waitForFunction(() => [...document.querySelectorAll('#history-audio-block audio')].every((a) => a.src.startsWith('blob:')));
    const rows = await page.$$eval('#history-audio-block [data-track]', (list) => list.map((r) => [r.dataset.track, r.hidden]));
    assert.deepEqual(rows, [['original', false], ['tts', false]]);
    await page.locator('#history-audio-block').scrollIntoViewIfNeeded();
    await screenshot(page, 'library-audio');
  });

  test('"Both" plays the two tracks together: play, pause, seek and rate follow, from either player', async () => {
    const { page } = await libraryWorld({ media: true });
    await page.click('#history-list [data-key="cloud:c-9"]');
    await page.waitForSelector('#history-audio-block [data-player="original"][src^="blob:"]');
    const players = () => page.$$eval('#history-audio-block audio', (list) => Object.fromEntries(list.map((a) => [a.dataset.player, {
      at: Math.round(a.currentTime * 10) / 10, paused: a.paused, rate: a.playbackRate, shown: !a.closest('[data-track]').hidden,
    }])));
    const on = (track, script, arg) => page.$eval(`#history-audio-block [data-player="${track}"]`, script, arg);
    const seeked = (track, to) => on(track, (a, t) => new Promise((resolve) => {
      a.addEventListener('seeked', resolve, { once: true });
      a.currentTime = t;
    }), to);
    // Moved alone while only the original shows; "Both" starts the
    // translated voice there.
    await on('original', (a) => (a.readyState > 0 ? null : new Promise((r) => a.addEventListener('loadedmetadata', r, { once: true }))));
    await seeked('original', 2);
    await page.click('#history-audio-block [data-track-mode="both"]');
    await page.waitForSelector('#history-audio-block [data-player="tts"][src^="blob:"]');
    await waitUntil(async () => (await players()).tts.at === 2, 'the translated voice at 2 s');
    assert.equal(await page.textContent('#history-audio-block [data-track-status]'), '');
    await page.locator('#history-audio-block').scrollIntoViewIfNeeded();
    await screenshot(page, 'library-audio-both');

    const cases = [
      ['play', 'original', (a) => a.play(), (p) => !p.original.paused && !p.tts.paused],
      ['pause', 'tts', (a) => a.pause(), (p) => p.original.paused && p.tts.paused],
      ['rate', 'original', (a) => { a.playbackRate = 1.5; }, (p) => p.tts.rate === 1.5],
      ['rate back', 'tts', (a) => { a.playbackRate = 1; }, (p) => p.original.rate === 1],
    ];
    for (const [name, track, act, done] of cases) {
      await on(track, act);
      await waitUntil(async () => done(await players()), `${name} from the ${track} player`);
    }
    await seeked('original', 4);
    await waitUntil(async () => (await players()).tts.at === 4, 'the seek from the original');
    await seeked('tts', 1);
    await waitUntil(async () => (await players()).original.at === 1, 'the seek from the translated voice');

    // Back to one track: the other is hidden and no longer follows.
    await page.click('#history-audio-block [data-track-mode="original"]');
    await on('original', (a) => a.play());
    await waitUntil(async () => !(await players()).original.paused, 'the original plays');
    const alone = await players();
    assert.deepEqual([alone.tts.shown, alone.tts.paused], [false, true]);
    await on('original', (a) => a.pause());
    assert.deepEqual(page.errors, []);
  });

  test('a media job\'s original file: played in its player, downloaded under its name, fetched once', async () => {
    const { page, w, saveDir } = await libraryWorld({ media: true });
    await page.click('#history-list [data-key="media:j-1"]');
    await page.waitForSelector('#history-media-audio [data-media-audio="play"]');
    assert.match(await page.textContent('#history-media-audio'), /The server keeps the original file until .+\. The transcript stays after that date\./);
    assert.equal(await page.locator('#history-media-audio [data-player="media"]').isHidden(), true);
    assert.deepEqual(await page.$$eval('#history-media-audio h3, #history-media-audio button', (n) => n.map((e) => e.textContent)),
      ['Original file in the cloud', 'Play original file', 'Download']);
    await page.click('#history-media-audio [data-media-audio="play"]');
    await page.waitForSelector('#history-media-audio [data-player="media"][src^="blob:"]', { state: 'visible' });
    // Playing again gives the player a new address and releases the former one.
    const player = '#history-media-audio [data-player="media"]';
    const first = await page.getAttribute(player, 'src');
    await page.evaluate(() => {
      window.releasedUrls = [];
      const release = URL.revokeObjectURL.bind(URL);
      URL.revokeObjectURL = (url) => {
        window.releasedUrls.push(url);
        release(url);
      };
    });
    await page.click('#history-media-audio [data-media-audio="play"]');
    await page.waitForFunction(([sel, was]) => document.querySelector(sel).src !== was, [player, first]);
    assert.deepEqual(await page.evaluate(() => window.releasedUrls), [first]);
    await page.click('#history-media-audio [data-media-audio="download"]');
    const saved = join(saveDir, 'interview.mp3');
    await waitUntil(() => existsSync(saved), 'the saved file');
    assert.deepEqual(readFileSync(saved), JOB_AUDIO);
    assert.equal(w.account.requests.filter((r) => r.path === '/api/media-transcripts/j-1/audio').length, 1);
  });

  test('the call\'s downloads save the recording under the room code; a failed one says why', async () => {
    const { page, saveDir } = await libraryWorld({ media: true });
    await page.click('#history-list [data-key="call:k-1"]');
    await page.waitForSelector('#history-transcript .history-line:has-text("Xin chào")');
    await page.click('#history-detail [data-call-download="recording"]');
    await page.waitForFunction(() => document.getElementById('history-status').textContent === 'Audio downloaded.').catch(async (e) => {
      throw new Error(`${e.message}: ${await page.textContent('#history-status')} ${page.warnings.join(' | ')}`);
    });
    assert.deepEqual(readFileSync(join(saveDir, 'call-recording-QX7.wav')), ORIGINAL_WAV);
    await page.click('#history-detail [data-call-download="tts"]');
    await page.waitForFunction(() => document.getElementById('history-status').textContent === 'Failed to download audio: Download failed (500)');
    assert.equal(existsSync(join(saveDir, 'call-recording-QX7-tts.mp3')), false);
  });

  test('Ask AI while a session runs: declined leaves it; confirmed stops it and opens the assistant on the recording', async () => {
    const { page, ids, tap } = await libraryWorld();
    await page.click('.app-sidebar [data-goto="live"]');
    await startCaptions(page);
    const live = await page.locator('#final-transcript .live-line-original').allInnerTexts();
    const assistantOpen = () => page.evaluate(() => !document.getElementById('recordings-ai-overlay').classList.contains('hidden'));
    await page.click('.app-sidebar [data-goto="recordings"]');
    await page.click(`#history-list [data-key="session:${ids[0]}"]`);
    await page.waitForSelector('#history-ask-ai-btn:not([disabled])');

    await page.click('#history-ask-ai-btn');
    await page.click('[role="alertdialog"] .set-btn:not(.danger-solid)');
    assert.equal(await assistantOpen(), false);
    assert.deepEqual(tap.of('stop_session'), []);
    await page.click('.app-sidebar [data-goto="live"]');
    assert.deepEqual(await page.locator('#final-transcript .live-line-original').allInnerTexts(), live);
    assert.equal(await page.evaluate(() => document.getElementById('start-btn').classList.contains('active')), true);

    await page.click('.app-sidebar [data-goto="recordings"]');
    await page.click('#history-ask-ai-btn');
    await page.click('[role="alertdialog"] .set-btn.danger-solid');
    await waitUntil(assistantOpen, 'the assistant');
    assert.equal(tap.of('stop_session').length, 1);
    assert.deepEqual(tap.of('set_overlay_visibility').at(-1), { visible: false });
    assert.equal(await page.evaluate(() => document.getElementById('start-btn').classList.contains('active')), false);
    assert.equal(await page.locator('[data-screen-panel="live"]').isVisible(), true);
    assert.deepEqual(await page.locator('#final-transcript .live-line-original').allInnerTexts(), ['Good morning everyone.', 'Numbers look fine.']);
    // The running session was saved before the recording replaced it.
    await waitUntil(async () => (await invokeIn(page, 'list_history_sessions')).length === 3, 'the stopped session saved');
    assert.deepEqual(page.errors, []);
  });

  test('render time of a full library', async () => {
    const { page, ids } = await libraryWorld({ many: true });
    await waitUntil(async () => (await chipCounts(page)).call === 500, '500 calls');
    const counts = await chipCounts(page);
    assert.deepEqual(counts, { all: 951, synced: 300, local: 1, cloud: 150, call: 500 });
    const times = await page.evaluate(async () => {
      const { libraryHooks } = await import('/main/library/index.js');
      const out = [];
      for (let i = 0; i < 5; i += 1) {
        const start = performance.now();
        libraryHooks.redrawLibrary();
        out.push(performance.now() - start);
      }
      return out;
    }, null, { timeout: WAIT_MS });
    const best = Math.min(...times);
    console.log(`library render of 952 items: best ${best.toFixed(1)} ms, all ${times.map((t) => t.toFixed(1)).join(', ')} ms`);
    // From one row back to all of them: every other row is drawn anew.
    const rebuilt = await page.evaluate(() => {
      const chip = (kind) => document.querySelector(`#history-kind-filter [data-kind="${kind}"]`);
      const out = [];
      for (let i = 0; i < 5; i += 1) {
        chip('local').click();
        const start = performance.now();
        chip('all').click();
        out.push(performance.now() - start);
      }
      return out;
    });
    console.log(`library render of 951 rows after a one-row filter: best ${Math.min(...rebuilt).toFixed(1)} ms, all ${rebuilt.map((t) => t.toFixed(1)).join(', ')} ms`);
    assert.equal(await page.textContent('#history-status'), '951 recordings found.');
    assert.deepEqual((await rowKeys(page)).slice(0, 2), [`session:${ids[1]}`, `session:${ids[0]}`]);
  });

  test('a long list scrolled to its end: the last entry is opened, keeps its mark after a scroll back, and the keyboard goes on from it', async () => {
    const { page } = await libraryWorld({ many: true });
    await waitUntil(async () => (await chipCounts(page)).all === 951, 'the whole library');
    const panel = '.history-list-panel';
    const scroll = (to) => page.$eval(panel, (p, top) => { p.scrollTop = top === 'end' ? p.scrollHeight : top; }, to);
    // The scroll bar reflects all 951 rows, though only those in view are drawn.
    const size = await page.$eval(panel, (p) => ({ height: p.scrollHeight, row: p.querySelector('.history-row').offsetHeight }));
    assert.ok(size.height > 951 * size.row, `${size.height} px for rows of ${size.row} px`);
    const last = '#history-list .history-row[data-key="cloud:cm-297"]';
    await scroll('end');
    await page.waitForSelector(last);
    assert.ok((await rowKeys(page)).length < 60);
    await page.click(last);
    await page.waitForSelector('#history-detail .history-detail-title:text("Cloud 297")');
    await screenshot(page, 'library-long-list');

    // The clicked row keeps focus and so stays drawn; with focus elsewhere it
    // leaves the page as the list scrolls away from it.
    await page.focus('#history-search-input');
    await scroll(0);
    await page.waitForSelector('#history-list .history-row[data-key="cloud:c-9"]');
    assert.equal(await page.locator(last).count(), 0);
    await scroll('end');
    await page.waitForSelector(`${last}.selected[aria-pressed="true"]`);
    assert.equal(await page.locator('#history-list .history-row.selected').count(), 1);

    // Tab from the last row drawn goes on through rows drawn as it comes to
    // them, each scrolled into view.
    await scroll(0);
    await page.waitForSelector('#history-list .history-row[data-key="cloud:c-9"]');
    const start = await page.$$eval('#history-list .history-row', (rows) => rows.at(-1).dataset.key);
    await page.focus(`#history-list .history-row[data-key="${start}"]`);
    const visited = [];
    for (let i = 0; i < 30; i += 1) {
      await page.keyboard.press('Tab');
      visited.push(await page.evaluate(() => {
        const row = document.activeElement;
        const box = row.closest('.history-list-panel')?.getBoundingClientRect();
        const at = row.getBoundingClientRect();
        return [row.dataset.key, Boolean(box) && at.top >= box.top - 1 && at.bottom <= box.bottom + 1];
      }));
    }
    assert.equal(new Set([start, ...visited.map(([key]) => key)]).size, 31);
    assert.deepEqual(visited.filter(([, shown]) => !shown), []);

    await scroll('end');
    await page.focus(last);
    await page.keyboard.press('Shift+Tab');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.key), 'cloud:cm-296');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#history-detail .history-detail-title:text("Cloud 296")');
    await page.waitForSelector('#history-list .history-row.selected[data-key="cloud:cm-296"]');
    assert.deepEqual(page.errors, []);
  });
});
