import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  createScreenRecordingController, parseSourceValue, ERROR_GRACE_MS,
} from '../../../ui/main/screen-recording/controller.js';
import { recordingErrorText } from '../../../ui/main/screen-recording/format.js';
import { accountAnswering } from '../support/account-api.mjs';

const START = 1_700_000_000_000;
const flush = () => new Promise((resolve) => setImmediate(resolve));
async function settle(times = 20) {
  for (let i = 0; i < times; i += 1) await flush();
}

// The recorder against fake commands, a fake account and a hand-driven timer.
function harness({ commands = {}, account = {}, host: hostOver = {}, signedIn = false } = {}) {
  const calls = [];
  const requests = [];
  const toasts = [];
  const logs = [];
  const sleeps = [];
  const timers = new Map();
  let nextTimer = 1;
  const answers = {
    screen_recording_start: () => ({ recordingId: 'rec-1', startedAtMs: START, width: 1280, height: 720, filePath: '/rec/rec-1.mp4' }),
    screen_recording_stop: () => ({ recordingId: 'rec-1', startedAtMs: START, endedAtMs: START + 60_000, fileSize: 1_500_000, cloudStatus: 'none', historySessionId: null }),
    screen_recording_read_part: () => new Uint8Array([7]).buffer,
    ...commands,
  };
  const world = { sleepWaiters: [] };
  const host = {
    hasCloudSync: () => signedIn,
    getLanguages: () => ({ source: 'en', target: 'vi', mode: 'transcribe_translate' }),
    getOrganizationId: () => null,
    getAudioSampleRateHz: () => 16000,
    isSessionRunning: () => false,
    startSession: async () => calls.push(['startSession']),
    applyInputSource: async (value) => calls.push(['applyInputSource', value]),
    saveEmptyHistory: async (s, e) => {
      calls.push(['saveEmptyHistory', s, e]);
      return 'h-empty';
    },
    openScreenRecordingSettings: () => calls.push(['openScreenRecordingSettings']),
    ...hostOver,
  };
  const controller = createScreenRecordingController({
    invoke: async (name, args) => {
      calls.push([name, args]);
      const answer = answers[name];
      if (answer instanceof Error) throw answer;
      return typeof answer === 'function' ? answer(args) : answer ?? null;
    },
    recordings: () => accountAnswering(async (method, path, body) => {
      requests.push([method, path, body]);
      const answer = account[`${method} ${path}`] ?? account[method] ?? { status: 200, body: null };
      return typeof answer === 'function' ? answer(body) : answer;
    }).recordings,
    toast: (text, kind, ms) => toasts.push([text, kind, ms]),
    t: (key) => key,
    format: (key, values) => `${key} ${JSON.stringify(values)}`,
    sessionTitle: (ms) => `Session ${ms}`,
    setTimeout: (fn, ms) => {
      const id = nextTimer++;
      timers.set(id, { fn, ms });
      return id;
    },
    clearTimeout: (id) => timers.delete(id),
    // The 5 s wait for the last part is answered by hand; retry waits at once.
    sleep: (ms) => {
      sleeps.push(ms);
      if (ms === 5000) return new Promise((resolve) => world.sleepWaiters.push(resolve));
      return Promise.resolve();
    },
    log: { warn: (...a) => logs.push(a), error: (...a) => logs.push(a), info: () => {} },
  });
  controller.setHost(host);
  const fireTimers = () => {
    const due = [...timers.values()];
    timers.clear();
    for (const t of due) t.fn();
    return due.map((t) => t.ms);
  };
  const named = (name) => calls.filter(([n]) => n === name).map(([, a]) => a);
  return { controller, calls, requests, toasts, logs, sleeps, timers, fireTimers, named, world, host };
}

const choice = { kind: 'display', id: '1', quality: '720p', includeMic: true };

async function armedAndRunning(h) {
  await h.controller.arm(choice);
  await h.controller.startArmedRecording();
  assert.ok(h.controller.active());
}

test('source values split at the first colon', () => {
  const cases = [
    ['display:1', { kind: 'display', id: '1' }],
    ['window:app:42:x', { kind: 'window', id: 'app:42:x' }],
    ['window:', null],
    ['camera:1', null],
    ['', null],
    ['display', null],
  ];
  for (const [value, want] of cases) assert.deepEqual(parseSourceValue(value), want, value);
});

test('arming applies the audio source before the session starts, and the next start records', async () => {
  for (const [includeMic, source] of [[true, 'both'], [false, 'system_audio']]) {
    const h = harness();
    assert.equal(await h.controller.arm({ ...choice, includeMic }), true);
    assert.deepEqual(h.calls.slice(0, 2), [['applyInputSource', source], ['startSession']]);
    await h.controller.startArmedRecording();
    const [start] = h.named('screen_recording_start');
    assert.deepEqual(start, {
      standaloneAudio: null,
      config: { sourceKind: 'display', sourceId: '1', quality: '720p', fps: 30, includeMic, partSizeBytes: 0, audioSampleRateHz: 16000 },
    });
    assert.equal(h.controller.armed(), null, 'the choice is used up');
  }
});

test('nothing is armed while a session runs', async () => {
  const h = harness({ host: { isSessionRunning: () => true } });
  assert.equal(await h.controller.arm(choice), false);
  assert.equal(h.controller.armed(), null);
  assert.deepEqual(h.calls, []);
});

test('a failed start shows its text, and a permission failure opens the settings', async () => {
  const cases = [
    ['SCREEN_RECORDING_PERMISSION_DENIED: no', true],
    ['SCREEN_RECORDING_START_FAILED: helper exited', false],
  ];
  for (const [error, opens] of cases) {
    const h = harness({ commands: { screen_recording_start: new Error(error) } });
    assert.equal(await h.controller.startStandalone(choice), null);
    assert.equal(h.toasts.length, 1);
    assert.deepEqual(h.toasts[0].slice(1), ['error', 9000]);
    assert.equal(h.named('openScreenRecordingSettings').length, opens ? 1 : 0);
    assert.equal(h.controller.active(), null);
  }
});

describe('following the session', () => {
  test('pause and resume follow, their failures are ignored', async () => {
    const h = harness({ commands: { screen_recording_resume: new Error('SCREEN_RECORDING_NOT_RUNNING') } });
    await armedAndRunning(h);
    h.controller.followSessionStatus('connected');
    h.controller.followSessionStatus('paused');
    await settle();
    assert.equal(h.named('screen_recording_resume').length, 1);
    assert.equal(h.named('screen_recording_pause').length, 1);
    assert.ok(h.controller.active());
    assert.deepEqual(h.toasts, []);
  });

  const cases = [
    ['"disconnected" stops at once', ['disconnected'], false, 1],
    ['"error" with no retry stops after the grace time', ['error'], true, 1],
    ['"error" followed by "connecting" goes on', ['error', 'connecting'], true, 0],
    ['"error" followed by "connected" goes on', ['error', 'connected'], true, 0],
    ['a second "error" does not stretch the wait', ['error', 'error'], true, 1],
    ['"connecting" alone changes nothing', ['connecting'], true, 0],
  ];
  for (const [name, statuses, fire, stops] of cases) {
    test(name, async () => {
      const h = harness();
      await armedAndRunning(h);
      for (const status of statuses) h.controller.followSessionStatus(status);
      await settle();
      if (fire) assert.deepEqual(h.fireTimers().filter((ms) => ms === ERROR_GRACE_MS).length, statuses.includes('connecting') || statuses.includes('connected') ? 0 : 1);
      await settle();
      assert.equal(h.named('screen_recording_stop').length, stops);
    });
  }

  test('a standalone recording ignores the session', async () => {
    const h = harness();
    await h.controller.startStandalone(choice);
    for (const status of ['paused', 'connected', 'disconnected', 'error']) h.controller.followSessionStatus(status);
    h.fireTimers();
    await settle();
    assert.deepEqual([h.named('screen_recording_stop'), h.named('screen_recording_pause')], [[], []]);
  });
});

describe('linking the video to the history', () => {
  const cases = [
    ['a session started 119 s from the video is linked', START + 119_000, true],
    ['one 119 s before it too', START - 119_000, true],
    ['one 125 s away is not', START + 125_000, false],
  ];
  for (const [name, sessionStart, linked] of cases) {
    test(name, async () => {
      const h = harness();
      await armedAndRunning(h);
      h.controller.followSessionStatus('disconnected');
      await h.controller.attachRecordingToSession('h1', sessionStart);
      assert.deepEqual(h.named('screen_recording_attach_history'), linked ? [{ recordingId: 'rec-1', historySessionId: 'h1' }] : []);
      // A second session never takes a linked video.
      await h.controller.attachRecordingToSession('h2', START);
      assert.equal(h.named('screen_recording_attach_history').length, 1);
    });
  }

  test('the history commit at an "error" is linked once the grace time has stopped the video', async () => {
    const h = harness();
    await armedAndRunning(h);
    h.controller.followSessionStatus('error');
    const linking = h.controller.attachRecordingToSession('h1', START);
    await settle();
    assert.deepEqual(h.named('screen_recording_attach_history'), []);
    h.fireTimers();
    await linking;
    assert.deepEqual(h.named('screen_recording_attach_history'), [{ recordingId: 'rec-1', historySessionId: 'h1' }]);
  });

  test('a session the user stops is saved before its "disconnected": the video is linked once saved', async () => {
    for (const [attach, want] of [
      [(c) => c.attachRecordingToSession('h1', START), 'h1'],
      [(c) => c.attachEmptyHistory(), 'h-empty'],
    ]) {
      const h = harness();
      await armedAndRunning(h);
      // The history's commit does not wait for the video.
      await attach(h.controller);
      assert.deepEqual(h.named('screen_recording_stop'), []);
      h.controller.followSessionStatus('disconnected');
      await settle();
      assert.deepEqual(h.named('screen_recording_attach_history'), [{ recordingId: 'rec-1', historySessionId: want }]);
    }
  });

  test('a commit at an "error" the session recovers from links nothing', async () => {
    const h = harness();
    await armedAndRunning(h);
    h.controller.followSessionStatus('error');
    const linking = h.controller.attachRecordingToSession('h1', START);
    h.controller.followSessionStatus('connecting');
    await linking;
    assert.deepEqual(h.named('screen_recording_attach_history'), []);
    assert.ok(h.controller.active(), 'still recording');
  });

  test('stopping a standalone recording saves an empty entry and links it', async () => {
    const h = harness();
    await h.controller.startStandalone({ ...choice, includeMic: false });
    assert.equal(h.named('screen_recording_start')[0].standaloneAudio, 'system_audio');
    await h.controller.stopStandalone();
    assert.deepEqual(h.calls.filter(([n]) => n === 'saveEmptyHistory'), [['saveEmptyHistory', START, START + 60_000]]);
    assert.deepEqual(h.named('screen_recording_attach_history'), [{ recordingId: 'rec-1', historySessionId: 'h-empty' }]);
  });

  test('a standalone stop that answers no entry saves nothing', async () => {
    const h = harness({ commands: { screen_recording_stop: new Error('SCREEN_RECORDING_WRITE_FAILED') } });
    await h.controller.startStandalone(choice);
    await h.controller.stopStandalone();
    assert.deepEqual(h.calls.filter(([n]) => n === 'saveEmptyHistory'), []);
    assert.equal(h.controller.active(), null, 'a failed stop ends the recording too');
    assert.equal(h.toasts.at(-1)[1], 'error');
  });

  test('isRecordingNear looks at the running recording and the stop under way', async () => {
    const h = harness({ commands: { screen_recording_stop: () => new Promise(() => {}) } });
    assert.equal(h.controller.isRecordingNear(START), false);
    await armedAndRunning(h);
    h.controller.followSessionStatus('disconnected');
    const cases = [[START, true], [START + 120_000, true], [START - 120_001, false]];
    for (const [at, want] of cases) assert.equal(h.controller.isRecordingNear(at), want, String(at));
  });

  test('cloudRecordingFor answers a cloud entry that ended within 10 minutes', async () => {
    const entry = { recordingId: 'rec-1', startedAtMs: START, endedAtMs: START, cloudStatus: 'uploaded', cloudRecordingId: 'srv-1' };
    const cases = [
      [entry, START + 600_000, 'rec-1'],
      [entry, START - 600_001, null],
      [{ ...entry, cloudStatus: 'none' }, START, null],
      [{ ...entry, cloudRecordingId: null }, START, null],
    ];
    for (const [answer, at, want] of cases) {
      const h = harness({ commands: { screen_recording_stop: () => ({ ...answer }) } });
      await armedAndRunning(h);
      await h.controller.stopRecording();
      assert.equal(await h.controller.cloudRecordingFor(at), want);
    }
  });
});

test('a second stop while one is under way answers the same promise', async () => {
  let finish;
  const h = harness({ commands: { screen_recording_stop: () => new Promise((resolve) => { finish = resolve; }) } });
  await armedAndRunning(h);
  const first = h.controller.stopRecording();
  const second = h.controller.stopRecording();
  assert.equal(first, second);
  finish({ recordingId: 'rec-1', fileSize: 1 });
  assert.deepEqual(await first, { recordingId: 'rec-1', fileSize: 1 });
  assert.equal(h.named('screen_recording_stop').length, 1);
});

test('a stop whose entry could not be listed says so once and still links the video', async () => {
  const indexError = 'SCREEN_RECORDING_WRITE_FAILED: failed to save recording index: No space left on device';
  const h = harness({
    commands: {
      screen_recording_stop: () => ({ recordingId: 'rec-1', startedAtMs: START, endedAtMs: START + 60_000, fileSize: 1_500_000, cloudStatus: 'none', historySessionId: null, indexError }),
    },
  });
  await armedAndRunning(h);
  await h.controller.stopRecording();
  await h.controller.attachRecordingToSession('h-1', START);
  assert.deepEqual(h.toasts, [['live.screenRecording.savedNotListed {"size":"2 MB"}', 'warning', 9000]]);
  assert.deepEqual(h.logs, [['[ScreenRecording] the recordings list could not be saved:', indexError]]);
  assert.deepEqual(h.named('screen_recording_attach_history'), [{ recordingId: 'rec-1', historySessionId: 'h-1' }]);
});

test('a statistics event in state "error" shows its text once', async () => {
  const h = harness();
  await armedAndRunning(h);
  h.controller.onStats({ recordingId: 'other', state: 'error', error: 'SCREEN_RECORDING_WRITE_FAILED' });
  h.controller.onStats({ recordingId: 'rec-1', state: 'recording', durationMs: 1000, fileSize: 10, error: null });
  h.controller.onStats({ recordingId: 'rec-1', state: 'error', durationMs: 1000, fileSize: 10, error: 'SCREEN_RECORDING_WRITE_FAILED: disk' });
  assert.equal(h.toasts.length, 1);
  assert.deepEqual(h.toasts[0], [recordingErrorText('SCREEN_RECORDING_WRITE_FAILED'), 'error', 9000]);
  assert.equal(h.controller.active().stats.state, 'error');
});

// --- the cloud copy --------------------------------------------------------------

const SYNC_OK = { status: 201, body: { results: [{ serverId: 'srv 1' }] } };
const BASE = '/account/recordings/srv%201';
const partEvent = (seq, isLast = false, recordingId = 'rec-1') => ({ recordingId, seq, path: `/parts/${recordingId}-${seq}`, offset: 0, size: 8, isLast });

describe('uploading while signed in', () => {
  test('the whole path: parts during the recording, finalize after the stop, "uploaded" in the index', async () => {
    const h = harness({ signedIn: true, account: { 'POST /account/recordings/sync': SYNC_OK } });
    await armedAndRunning(h);
    h.controller.onPart(partEvent(1));
    await settle();
    const [sync] = h.requests;
    assert.equal(sync[1], '/account/recordings/sync');
    assert.deepEqual(sync[2].json.recordings[0].languages, { source: 'en', target: 'vi' });
    assert.equal(sync[2].json.recordings[0].recordedAt, new Date(START).toISOString());
    assert.equal(h.named('screen_recording_start')[0].config.partSizeBytes, 8388608);
    h.controller.onPart(partEvent(2, true));
    await h.controller.stopRecording();
    await settle();
    assert.deepEqual(h.requests.slice(1).map(([m, p]) => `${m} ${p}`), [
      `POST ${BASE}/video`, `PUT ${BASE}/video/parts/1`, `PUT ${BASE}/video/parts/2`, `POST ${BASE}/video/finalize`,
    ]);
    // The status written before the index had the entry is written after the stop.
    assert.deepEqual(h.named('screen_recording_set_cloud').map((a) => a.status), ['uploading', 'uploaded']);
    assert.ok(h.calls.findIndex(([n]) => n === 'screen_recording_set_cloud') > h.calls.findIndex(([n]) => n === 'screen_recording_stop'));
    assert.deepEqual(h.named('screen_recording_delete_parts'), [{ recordingId: 'rec-1' }]);
    assert.equal(h.controller.tracked.size, 0);
    assert.deepEqual(h.toasts.map(([, kind]) => kind), ['success']);
  });

  test('parts announced before the cloud recording exists go up after opening, in seq order', async () => {
    let created;
    const h = harness({ signedIn: true, account: { 'POST /account/recordings/sync': () => new Promise((r) => { created = r; }) } });
    await armedAndRunning(h);
    h.controller.onPart(partEvent(2));
    h.controller.onPart(partEvent(1));
    await settle();
    assert.equal(h.requests.length, 1);
    created(SYNC_OK);
    await settle();
    assert.deepEqual(h.requests.slice(2).map(([, p]) => p.split('/').pop()), ['1', '2']);
  });

  test('a sync answered with empty results stops before any part, once, and the video is still saved', async () => {
    const h = harness({ signedIn: true, account: { 'POST /account/recordings/sync': { status: 201, body: { results: [] } } } });
    await armedAndRunning(h);
    h.controller.onPart(partEvent(1));
    await settle();
    h.controller.onPart(partEvent(2, true));
    const entry = await h.controller.stopRecording();
    await settle();
    assert.equal(entry.recordingId, 'rec-1');
    assert.equal(h.requests.length, 1, 'no part was sent');
    assert.deepEqual(h.named('screen_recording_delete_part').map((a) => a.path), ['/parts/rec-1-1', '/parts/rec-1-2']);
    assert.deepEqual(h.toasts.map(([text, kind]) => [text, kind]), [
      ['live.screenRecording.upload.failed', 'warning'],
      ['live.screenRecording.saved {"size":"2 MB"}', 'success'],
    ]);
    assert.deepEqual(h.named('screen_recording_set_cloud'), [{ recordingId: 'rec-1', cloudRecordingId: null, status: 'failed' }]);
  });

  test('the storage being unavailable gives one notice, whatever fails after it', async () => {
    const h = harness({
      signedIn: true,
      account: { 'POST /account/recordings/sync': SYNC_OK, POST: { status: 503, body: { error: 'VIDEO_STORAGE_UNAVAILABLE' } } },
    });
    await armedAndRunning(h);
    h.controller.onPart(partEvent(1));
    await settle();
    h.controller.onPart(partEvent(2, true));
    await h.controller.stopRecording();
    await settle();
    const warnings = h.toasts.filter(([, kind]) => kind === 'warning');
    assert.deepEqual(warnings, [['live.screenRecording.upload.unavailable', 'warning', 9000]]);
    assert.deepEqual(h.named('screen_recording_set_cloud').map((a) => a.status), ['failed']);
  });

  test('a part lost on its way makes the cloud copy "failed", never "uploaded"', async () => {
    const h = harness({ signedIn: true, account: { 'POST /account/recordings/sync': SYNC_OK } });
    await armedAndRunning(h);
    h.controller.onPart(partEvent(1));
    h.controller.onPart(partEvent(3, true));
    await h.controller.stopRecording();
    await settle();
    assert.ok(!h.requests.some(([, p]) => p.endsWith('/finalize')));
    assert.deepEqual(h.named('screen_recording_set_cloud').map((a) => a.status), ['uploading', 'failed']);
    assert.equal(h.toasts.filter(([, kind]) => kind === 'warning').length, 1);
  });

  test('after the stop, finishing starts after 5 s when the last part never arrives', async () => {
    const h = harness({ signedIn: true, account: { 'POST /account/recordings/sync': SYNC_OK } });
    await armedAndRunning(h);
    h.controller.onPart(partEvent(1));
    await h.controller.stopRecording();
    await settle();
    assert.deepEqual(h.sleeps, [5000]);
    assert.equal(h.controller.tracked.size, 1, 'still finishing');
    h.world.sleepWaiters.shift()();
    await settle();
    assert.equal(h.controller.tracked.size, 0);
    assert.deepEqual(h.named('screen_recording_delete_parts'), [{ recordingId: 'rec-1' }]);
  });

  test('a part of a recording that is not tracked is deleted', async () => {
    const h = harness();
    h.controller.onPart(partEvent(4, false, 'gone'));
    await settle();
    assert.deepEqual(h.named('screen_recording_delete_part'), [{ path: '/parts/gone-4' }]);
  });
});
