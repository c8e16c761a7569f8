import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { UiStateStore } from '../../../ui/shared/store.js';
import { createRecordings } from '../../../ui/main/history/recordings.js';
import { chunkWorthRetrying, CHUNK_CHARS, SYNC_INTERVAL_MS } from '../../../ui/main/history/recordings-rules.js';
import { accountOver } from '../support/account-api.mjs';

const MIN = 60_000;
const END = 1_700_000_000_000;

// One key-value store file in memory, shared by every handle on it.
function memoryStoreFile(initial = {}) {
  const data = structuredClone(initial);
  let saves = 0;
  return {
    data,
    saves: () => saves,
    open: () => ({
      get: async (key) => structuredClone(data[key]),
      set: async (key, value) => { data[key] = structuredClone(value); },
      save: async () => { saves += 1; },
    }),
  };
}

const audioEvent = (over = {}) => ({
  recordingId: 'rec-1', filePath: '/rec/a.wav', fileSize: 4096, sampleRateHz: 16000, durationMs: 60_000,
  startedAtMs: END - MIN, endedAtMs: END, ttsFilePath: null, ...over,
});
const summaryOf = (over = {}) => ({ id: 'h1', title: 'Session', endedAtMs: END, targetLanguage: 'vi', mode: 'transcribe_translate', ...over });

const okJson = (body, status = 200) => ({ ok: status >= 200 && status < 300, status, json: async () => body });

function harness({ owner = 'u1', items = [], settings = {}, fetch, answers = {}, ...deps } = {}) {
  const store = new UiStateStore();
  store.setSettings({ sourceLanguageHints: ['en'], privacyMode: false, ...settings });
  const file = memoryStoreFile({ items });
  const world = { owner, generation: 1, signedIn: true, clock: END, intervals: [], cleared: [] };
  const calls = [];
  const requests = [];
  const exports = [];
  const statuses = [];
  const recordings = createRecordings({
    store,
    storeFile: () => file.open(),
    now: () => world.clock,
    setInterval: (fn, ms) => { world.intervals.push([fn, ms]); return world.intervals.length; },
    clearInterval: (id) => world.cleared.push(id),
    randomUUID: () => 'upload-1',
    currentOwner: () => world.owner,
    ownerGeneration: () => world.generation,
    isSignedIn: () => world.signedIn,
    isOnline: () => true,
    exportNew: () => exports.push(1),
    showLibraryStatus: (text, kind) => statuses.push([text, kind]),
    t: (key) => key,
    format: (key, values) => `${key} ${JSON.stringify(values)}`,
    sessionTitle: (ms) => `title@${ms}`,
    invoke: async (name, args) => {
      calls.push([name, args]);
      const answer = answers[name];
      if (typeof answer === 'function') return answer(args);
      if (answer !== undefined) return answer;
      if (name === 'save_history_session') return { id: 'h-new', title: args.payload.title, targetLanguage: args.payload.targetLanguage };
      return null;
    },
    recordings: accountOver(async (url, init = {}) => {
      const body = init.body ? JSON.parse(init.body) : null;
      requests.push({ url, method: init.method ?? 'GET', body });
      return fetch ? fetch(url, init, body, requests.length) : okJson({});
    }).recordings,
    log: { warn() {}, error() {}, info() {} },
    ...deps,
  });
  const stored = () => file.data.items;
  return { recordings, file, world, calls, requests, exports, statuses, stored, store };
}

const indexed = (over = {}) => ({
  id: 'rec-1', historySessionId: 'h1', title: 'Session', audioPath: '/rec/a.wav', ttsAudioPath: null,
  startedAtMs: END - MIN, endedAtMs: END, durationMs: 61_500, sourceLanguage: 'en', targetLanguage: 'vi',
  mode: 'transcribe_translate', createdAt: new Date(END - MIN).toISOString(), fileSize: 10, syncState: 'local',
  serverId: null, syncedAt: null, lastSyncError: null, ownerId: 'u1', organizationId: null, ...over,
});

// A service that accepts every record under server id "srv-1".
function service({ chunkStatuses = [], audioStatus = 200 } = {}) {
  let chunk = 0;
  return (url, init, body) => {
    if (url === '/account/recordings/sync' && init.method === 'POST') return okJson({ results: [{ localId: body.recordings[0].localId, serverId: 'srv-1' }] });
    if (url.endsWith('/audio-chunk')) {
      const status = chunkStatuses[chunk] ?? 200;
      chunk += 1;
      if (status === 'network') throw new TypeError('Failed to fetch');
      return okJson({}, status);
    }
    if (url.endsWith('/audio')) return okJson({}, audioStatus);
    return okJson({});
  };
}

describe('linking session audio to the saved entry', () => {
  test('the audio is linked only within ten minutes of the commit', async () => {
    const cases = [
      ['announced with the commit', 0, 1],
      ['9 minutes later', 9 * MIN, 1],
      ['11 minutes later', 11 * MIN, 0],
    ];
    for (const [name, late, entries] of cases) {
      const h = harness();
      await h.recordings.sessionCommitted(summaryOf());
      await h.recordings.audioSaved(audioEvent({ endedAtMs: END + late }));
      assert.equal(h.stored().length, entries, name);
      assert.equal(h.exports.length, entries, name);
    }
  });

  test('the same audio announced twice adds one entry', async () => {
    const h = harness();
    h.world.signedIn = false;
    await h.recordings.audioSaved(audioEvent());
    await h.recordings.sessionCommitted(summaryOf());
    await h.recordings.audioSaved(audioEvent());
    await h.recordings.sessionCommitted(summaryOf({ id: 'h2' }));
    assert.equal(h.stored().length, 1);
    const [entry] = h.stored();
    assert.deepEqual(
      [entry.id, entry.historySessionId, entry.audioPath, entry.sourceLanguage, entry.targetLanguage, entry.syncState, entry.ownerId, entry.createdAt],
      ['rec-1', 'h1', '/rec/a.wav', 'en', 'vi', 'local', 'u1', new Date(END - MIN).toISOString()],
    );
  });

  test('other owners keep their entries; a screen recording with a cloud copy lends its id', async () => {
    const h = harness({ items: [indexed({ id: 'other', ownerId: 'u2', historySessionId: 'hx', audioPath: '/x.wav' })], screenRecordingIdNear: () => 'screen-7' });
    await h.recordings.sessionCommitted(summaryOf());
    await h.recordings.audioSaved(audioEvent());
    assert.deepEqual(h.stored().map((e) => [e.id, e.ownerId]), [['other', 'u2'], ['screen-7', 'u1']]);
    assert.deepEqual(h.recordings.ownerEntries().map((e) => e.id), ['screen-7']);
  });

  test('no owner, or a new session started in between: nothing is linked', async () => {
    const none = harness({ owner: null });
    await none.recordings.sessionCommitted(summaryOf());
    await none.recordings.audioSaved(audioEvent());
    assert.equal(none.stored().length, 0);
    const restarted = harness();
    await restarted.recordings.sessionCommitted(summaryOf());
    restarted.recordings.sessionStarted();
    await restarted.recordings.audioSaved(audioEvent());
    assert.equal(restarted.stored().length, 0);
  });
});

describe('calls', () => {
  test('a call is saved with its room and put first in the index', async () => {
    const h = harness({ items: [indexed()] });
    await h.recordings.load();
    await h.recordings.saveCall(audioEvent({ recordingId: 'call-1', filePath: '/rec/call.wav' }), [], { roomCode: 'R1', invitationId: 'i1', targetLanguage: 'de', sourceLanguage: '' });
    const payload = h.calls.find((c) => c[0] === 'save_history_session')[1].payload;
    assert.deepEqual([payload.source, payload.mode, payload.quickProfile, payload.targetLanguage, payload.context], ['call', 'transcribe_translate', null, 'de', '']);
    assert.deepEqual(h.stored().map((e) => e.id), ['call-1', 'rec-1']);
    assert.deepEqual([h.stored()[0].call, h.stored()[0].sourceLanguage], [{ roomCode: 'R1', invitationId: 'i1' }, 'auto']);
  });
});

describe('the cloud sync', () => {
  test('a large file goes up in chunks, retried only where a retry can help', async () => {
    const big = 'A'.repeat(7_000_000);
    const cases = [
      ['5 MiB in 2 chunks', [], 'synced', 2, null],
      ['a 429 is retried', [429, 200, 200], 'synced', 3, null],
      ['a 400 is not', [200, 400], 'error', 2, 'Error: Audio upload failed (400) at part 2/2'],
      ['three network failures', ['network', 'network', 'network'], 'error', 3, 'Error: Audio upload failed (network) at part 1/2'],
      ['a 503 three times', [503, 503, 503], 'error', 3, 'Error: Audio upload failed (503) at part 1/2'],
    ];
    for (const [name, chunkStatuses, state, chunkRequests, error] of cases) {
      const h = harness({ items: [indexed()], fetch: service({ chunkStatuses }), answers: { read_audio_file_base64_cmd: big, get_history_session: { finalTokens: [] } } });
      await h.recordings.load();
      await h.recordings.syncRecordings();
      const chunks = h.requests.filter((r) => r.url.endsWith('/audio-chunk'));
      assert.equal(chunks.length, chunkRequests, name);
      assert.deepEqual([h.stored()[0].syncState, h.stored()[0].lastSyncError], [state, error], name);
      if (state === 'synced') {
        const last = chunks.at(-1).body;
        assert.deepEqual([last.uploadId, last.index, last.total, last.chunkBase64.length, last.recordingId], ['upload-1', 1, 2, 7_000_000 - CHUNK_CHARS, 'srv-1'], name);
        assert.equal(chunks[0].body.title, undefined, name);
        assert.equal(h.stored()[0].serverId, 'srv-1', name);
      }
    }
  });

  test('each failure is stored with its text and the others go on', async () => {
    const cases = [
      ['history entry deleted', { get_history_session: () => { throw new Error('not found'); } }, service(), 'Error: not found'],
      ['sync refused', {}, (url) => (url.endsWith('/sync') ? okJson({}, 500) : okJson({})), 'Error: Transcript sync failed (500)'],
      ['record refused', {}, (url, init, body) => okJson({ results: [{ localId: body.recordings[0].localId, error: 'quota' }] }), 'Error: Transcript sync failed (quota)'],
      ['no server id', {}, (url, init, body) => okJson({ results: [{ localId: body.recordings[0].localId, serverId: '  ' }] }), 'Error: Server did not return recording id'],
      ['single upload refused', {}, service({ audioStatus: 413 }), 'Error: Audio upload failed (413)'],
    ];
    for (const [name, answers, fetch, error] of cases) {
      const h = harness({ items: [indexed(), indexed({ id: 'rec-2', historySessionId: 'h2', syncState: 'synced', serverId: 'done' })], fetch, answers: { read_audio_file_base64_cmd: 'QUJD', get_history_session: { finalTokens: [] }, ...answers } });
      await h.recordings.load();
      await h.recordings.syncRecordings();
      assert.deepEqual([h.stored()[0].syncState, h.stored()[0].lastSyncError], ['error', error], name);
      assert.equal(h.stored()[1].syncState, 'synced', name);
      assert.deepEqual(h.statuses.at(-1), ['history.queueSyncError', 'error'], name);
    }
  });

  test('the spoken-translation track is sent after the audio; a 403 there is accepted', async () => {
    for (const [status, state] of [[403, 'synced'], [500, 'error']]) {
      let audio = 0;
      const fetch = (url, init, body) => {
        if (url.endsWith('/audio')) {
          audio += 1;
          return okJson({}, body.track === 'tts' ? status : 200);
        }
        return service()(url, init, body);
      };
      const h = harness({ items: [indexed({ ttsAudioPath: '/rec/a.tts.wav' })], fetch, answers: { read_audio_file_base64_cmd: 'QUJD', get_history_session: { finalTokens: [] } } });
      await h.recordings.load();
      await h.recordings.syncRecordings();
      assert.equal(audio, 2);
      assert.equal(h.stored()[0].syncState, state, String(status));
    }
  });

  test('the record sent carries whole seconds, the languages and the built lines', async () => {
    const h = harness({ items: [indexed()], fetch: service(), answers: { read_audio_file_base64_cmd: 'QUJD', get_history_session: { finalTokens: [{ text: 'Hi.', isFinal: true, startMs: 5, speaker: '1', isEndpoint: true }], bookmarks: [{ at: 1 }] } } });
    await h.recordings.load();
    await h.recordings.syncRecordings();
    const sync = h.requests.find((r) => r.url === '/account/recordings/sync' && r.method === 'POST').body;
    const record = sync.recordings[0];
    assert.equal(sync.deviceId, 'desktop-app');
    assert.deepEqual([record.localId, record.duration, record.languages, record.bookmarks, record.highlights], ['rec-1', 61, { source: 'en', target: 'vi' }, [{ at: 1 }], []]);
    assert.deepEqual(record.transcript, [{ speaker: '1', original: 'Hi.', translated: '', timestamp: 5 }]);
    const upload = h.requests.find((r) => r.url === '/account/recordings/srv-1/audio').body;
    assert.deepEqual([upload.audioBase64, upload.targetLanguage, upload.localId], ['QUJD', 'vi', 'rec-1']);
    assert.deepEqual(h.statuses.at(-1), ['history.queueSynced {"count":1}', 'success']);
  });

  test('signing out during a sync writes no entry state', async () => {
    const items = [indexed(), indexed({ id: 'rec-2', historySessionId: 'h2' })];
    let h = null;
    const upstream = service();
    let seen = 0;
    // The first request answers after the sign-out.
    const fetch = (url, init, body) => {
      seen += 1;
      if (seen === 1) Object.assign(h.world, { signedIn: false, owner: '', generation: h.world.generation + 1 });
      return upstream(url, init, body);
    };
    h = harness({ items, fetch, answers: { read_audio_file_base64_cmd: 'QUJD', get_history_session: { finalTokens: [] } } });
    await h.recordings.load();
    const saves = h.file.saves();
    await h.recordings.syncRecordings();
    assert.deepEqual(h.stored(), items);
    assert.equal(h.file.saves(), saves);
    assert.equal(seen, 1);
  });
});

describe('when the sync runs by itself', () => {
  test('privacy mode stops the automatic sync; the explicit one still runs', async () => {
    const cases = [
      ['privacy off', false, 1],
      ['privacy on', true, 0],
    ];
    for (const [name, privacyMode, automatic] of cases) {
      const h = harness({ items: [indexed()], settings: { privacyMode }, fetch: service(), answers: { read_audio_file_base64_cmd: 'QUJD', get_history_session: { finalTokens: [] } } });
      await h.recordings.load();
      await h.recordings.startPeriodicSync();
      await h.world.intervals[0][0]();
      const posts = () => h.requests.filter((r) => r.url === '/account/recordings/sync').length;
      assert.equal(posts(), automatic, name);
      assert.equal(h.world.intervals[0][1], SYNC_INTERVAL_MS, name);
      await h.recordings.syncRecordings();
      assert.equal(h.stored()[0].syncState, 'synced', name);
    }
  });

  test('a newly linked recording is sent at once, unless privacy mode is on', async () => {
    for (const [privacyMode, posts] of [[false, 1], [true, 0]]) {
      const h = harness({ settings: { privacyMode }, fetch: service(), answers: { read_audio_file_base64_cmd: 'QUJD', get_history_session: { finalTokens: [] } } });
      await h.recordings.sessionCommitted(summaryOf());
      await h.recordings.audioSaved(audioEvent());
      assert.equal(h.requests.filter((r) => r.url === '/account/recordings/sync').length, posts, String(privacyMode));
    }
  });

  test('signed out: no timer and no sync; a new start cancels the previous timer', async () => {
    const h = harness();
    h.world.signedIn = false;
    await h.recordings.startPeriodicSync();
    assert.equal(h.world.intervals.length, 0);
    h.world.signedIn = true;
    await h.recordings.startPeriodicSync();
    await h.recordings.startPeriodicSync();
    assert.deepEqual(h.world.cleared, [1]);
  });

  test('which chunk answers are worth another try', () => {
    const cases = [[0, true], [200, false], [204, false], [400, false], [404, false], [429, true], [500, true], [503, true]];
    for (const [status, retry] of cases) assert.equal(chunkWorthRetrying(status), retry, String(status));
  });
});
