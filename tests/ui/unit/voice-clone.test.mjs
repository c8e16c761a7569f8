import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createCloneRecorder, meterLevel, clock } from '../../../ui/main/voice-clone/recorder.js';
import {
  createClonedVoice, errorKindOf, settingsHint, callHintShown, CloneRequestError,
} from '../../../ui/main/voice-clone/status.js';
import { accountOver } from '../support/account-api.mjs';

const CLONE_PATH = '/account/tts/ruzado-voice';

// A media recorder that hands out one chunk per 250 ms slice when asked and
// fires stop as the browser does, after the last data.
class FakeRecorder {
  static last = null;
  constructor(stream) {
    this.stream = stream;
    this.state = 'inactive';
    this.mimeType = 'audio/ogg';
    FakeRecorder.last = this;
  }
  start(slice) {
    this.slice = slice;
    this.state = 'recording';
  }
  emit(size = 10) {
    this.ondataavailable?.({ data: { size, part: true } });
  }
  stop() {
    if (this.state === 'inactive') return;
    this.state = 'inactive';
    this.onstop?.();
  }
}

class FakeBlob {
  constructor(parts, { type }) {
    this.parts = parts;
    this.type = type;
  }
}

// Fake clock and interval: advance(ms) runs the ticks that fall due.
function world({ getUserMedia, create = async () => ({}), readBase64 = async () => 'QUJD' } = {}) {
  const w = { now: 0, intervals: new Map(), nextId: 1, renders: 0, created: 0, stopped: [], uploads: [], revoked: [] };
  const stream = { getTracks: () => [{ stop: () => w.stopped.push('track') }] };
  w.recorder = createCloneRecorder({
    getUserMedia: getUserMedia === undefined ? async () => stream : getUserMedia,
    MediaRecorder: FakeRecorder,
    AudioContext: null,
    now: () => w.now,
    setInterval: (fn, ms) => {
      const id = w.nextId++;
      w.intervals.set(id, { fn, ms, due: w.now + ms });
      return id;
    },
    clearInterval: (id) => w.intervals.delete(id),
    requestAnimationFrame: () => 0,
    cancelAnimationFrame: () => {},
    createObjectURL: () => 'blob:preview',
    revokeObjectURL: (url) => w.revoked.push(url),
    Blob: FakeBlob,
    readBase64,
    create: async (base64, mime) => {
      w.uploads.push({ base64, mime });
      return create(base64, mime);
    },
    onCreated: () => { w.created += 1; },
    onRender: () => { w.renders += 1; },
  });
  w.advance = (ms) => {
    const end = w.now + ms;
    for (;;) {
      const next = [...w.intervals.entries()].sort((a, b) => a[1].due - b[1].due)[0];
      if (!next || next[1].due > end) break;
      w.now = next[1].due;
      next[1].due += next[1].ms;
      FakeRecorder.last?.emit();
      next[1].fn();
    }
    w.now = end;
  };
  return w;
}

async function recordFor(w, ms) {
  w.recorder.open();
  await w.recorder.press();
  w.advance(ms);
}

describe('cloned-voice recording dialog', () => {
  test('the stop button is disabled for the first 30 s and a stop before then is ignored', async () => {
    const w = world();
    await recordFor(w, 29000);
    let v = w.recorder.view();
    assert.equal(v.state, 'recording');
    assert.equal(v.recordKey, 'voiceClone.stop');
    assert.equal(v.recordDisabled, true);
    assert.deepEqual(v.hint, { key: 'voiceClone.keepReading', values: { seconds: 1 } });
    await w.recorder.press();
    assert.equal(w.recorder.view().state, 'recording');
    w.advance(1000);
    v = w.recorder.view();
    assert.equal(v.recordDisabled, false);
    assert.deepEqual(v.hint, { key: 'voiceClone.canStop', values: { max: 60 } });
    await w.recorder.press();
    v = w.recorder.view();
    assert.equal(v.state, 'recorded');
    assert.equal(v.previewUrl, 'blob:preview');
    assert.equal(v.timerHidden, true);
    assert.deepEqual(w.stopped, ['track'], 'the microphone is released');
  });

  test('a recorder that ends at 29.4 s is too short and returns to idle', async () => {
    const w = world();
    await recordFor(w, 29400);
    FakeRecorder.last.stop();
    const v = w.recorder.view();
    assert.equal(v.state, 'idle');
    assert.equal(v.errorKey, 'voiceClone.error.tooShort');
    assert.equal(v.previewHidden, true);
  });

  test('a recorder that ends without data is too short even after 30 s', async () => {
    const w = world();
    w.recorder.open();
    await w.recorder.press();
    w.now = 31000;
    FakeRecorder.last.stop();
    assert.equal(w.recorder.view().errorKey, 'voiceClone.error.tooShort');
  });

  test('at 60 s the recording stops by itself and the preview appears', async () => {
    const w = world();
    await recordFor(w, 60000);
    const v = w.recorder.view();
    assert.equal(v.state, 'recorded');
    assert.equal(v.previewHidden, false);
    assert.equal(v.submitHidden, false);
    assert.equal(FakeRecorder.last.state, 'inactive');
    assert.equal(FakeRecorder.last.slice, 250);
    assert.equal(w.intervals.size, 0, 'the tick stops');
  });

  test('create stays disabled until consent is ticked, and sends the recording once it is', async () => {
    const w = world();
    await recordFor(w, 60000);
    assert.equal(w.recorder.view().submitDisabled, true);
    assert.equal(await w.recorder.create(), false);
    assert.deepEqual(w.uploads, []);
    w.recorder.setConsent(true);
    assert.equal(w.recorder.view().submitDisabled, false);
    assert.equal(await w.recorder.create(), true);
    assert.deepEqual(w.uploads, [{ base64: 'QUJD', mime: 'audio/ogg' }]);
    assert.equal(w.created, 1);
    assert.equal(w.recorder.view().state, 'idle');
    assert.deepEqual(w.revoked, ['blob:preview']);
  });

  test('a failed create keeps the recording with the kind of failure', async () => {
    for (const [error, key] of [
      [new CloneRequestError('too_large'), 'voiceClone.error.too_large'],
      [new CloneRequestError('network'), 'voiceClone.error.network'],
      [new Error('odd'), 'voiceClone.error.generic'],
    ]) {
      const w = world({ create: async () => { throw error; } });
      await recordFor(w, 60000);
      w.recorder.setConsent(true);
      assert.equal(await w.recorder.create(), false);
      const v = w.recorder.view();
      assert.equal(v.state, 'recorded', key);
      assert.equal(v.errorKey, key);
      assert.equal(v.previewUrl, 'blob:preview');
      assert.equal(v.consent, true);
      assert.equal(w.created, 0);
    }
  });

  test('an empty sample is refused before it is sent and the recording kept', async () => {
    const sent = [];
    const voice = createClonedVoice({ voice: accountOver(async (path) => { sent.push(path); return json(200, {}); }).voice, hasSession: () => true, generation: () => 0, onChange() {} });
    const w = world({ readBase64: async () => '', create: (base64, mime) => voice.create(base64, mime) });
    await recordFor(w, 60000);
    w.recorder.setConsent(true);
    assert.equal(await w.recorder.create(), false);
    assert.equal(w.recorder.view().state, 'recorded');
    assert.equal(w.recorder.view().errorKey, 'voiceClone.error.sample_required');
    assert.deepEqual(sent, []);
  });

  test('while uploading nothing can be changed or closed', async () => {
    let finish;
    const w = world({ create: () => new Promise((resolve) => { finish = resolve; }) });
    await recordFor(w, 60000);
    w.recorder.setConsent(true);
    const pending = w.recorder.create();
    await new Promise((resolve) => setImmediate(resolve));
    const v = w.recorder.view();
    assert.equal(v.state, 'uploading');
    assert.equal(v.submitKey, 'voiceClone.creating');
    assert.deepEqual([v.redoDisabled, v.consentDisabled, v.cancelDisabled, v.progressHidden], [true, true, true, false]);
    assert.equal(w.recorder.close(), false);
    w.recorder.recordAgain();
    w.recorder.setConsent(false);
    assert.equal(w.recorder.view().state, 'uploading');
    finish({});
    assert.equal(await pending, true);
  });

  test('closing during a recording abandons it and releases the microphone', async () => {
    const w = world();
    await recordFor(w, 45000);
    assert.equal(w.recorder.close(), true);
    const v = w.recorder.view();
    assert.equal(v.state, 'idle');
    assert.equal(v.errorKey, '', 'the abandoned data is not judged');
    assert.equal(v.consent, false);
    assert.deepEqual(w.stopped, ['track']);
  });

  test('microphone problems stay in the hint line as errors', async () => {
    const cases = [
      ['a refusal', async () => { throw Object.assign(new Error('no'), { name: 'NotAllowedError' }); }, 'voiceClone.micDenied'],
      ['a security error', async () => { throw Object.assign(new Error('no'), { name: 'SecurityError' }); }, 'voiceClone.micDenied'],
      ['no device', async () => { throw Object.assign(new Error('no'), { name: 'NotFoundError' }); }, 'voiceClone.micUnavailable'],
      ['no microphone access at all', null, 'voiceClone.micUnavailable'],
    ];
    for (const [name, getUserMedia, key] of cases) {
      const w = world({ getUserMedia });
      w.recorder.open();
      await w.recorder.press();
      const v = w.recorder.view();
      assert.equal(v.state, 'idle', name);
      assert.deepEqual(v.hint, { key, values: {}, error: true }, name);
    }
  });

  test('the timer and the level meter', () => {
    assert.deepEqual([clock(0), clock(29999), clock(60000), clock(-5)], ['0:00', '0:29', '1:00', '0:00']);
    assert.equal(meterLevel(new Uint8Array([128, 128])), 0);
    assert.equal(meterLevel(new Uint8Array([128, 160])), 0.55);
    assert.equal(meterLevel(new Uint8Array([0, 255])), 1);
    const w = world();
    w.recorder.open();
    assert.equal(w.recorder.view().timer, '0:00 / 1:00');
    assert.deepEqual(w.recorder.view().hint, { key: 'voiceClone.recordHint', values: { min: 30, max: 60 } });
  });
});

const json = (status, body) => ({ ok: status >= 200 && status < 300, status, json: async () => body });

describe('cloned-voice status', () => {
  test('the status follows the service, and a failed look-up changes nothing', async () => {
    const answers = [json(200, { hasProfile: true, profile: { name: 'Anna' } }), json(500, {}), json(200, { hasProfile: false })];
    const paths = [];
    let changes = 0;
    const voice = createClonedVoice({
      voice: accountOver(async (path) => { paths.push(path); return answers.shift(); }).voice,
      hasSession: () => true, generation: () => 0, onChange: () => { changes += 1; },
    });
    assert.equal(voice.status(), 'unknown');
    assert.equal(await voice.load(), 'ready');
    assert.equal(voice.name(), 'Anna');
    assert.equal(await voice.load(), 'ready');
    assert.equal(await voice.load(), 'none');
    assert.deepEqual(paths, Array(3).fill(`${CLONE_PATH}/status`));
    assert.equal(changes, 2);
  });

  test('signed out asks nothing; an answer for an earlier owner is dropped', async () => {
    let generation = 0;
    let signedIn = false;
    const voice = createClonedVoice({
      voice: accountOver(async () => { generation += 1; return json(200, { hasProfile: true }); }).voice,
      hasSession: () => signedIn, generation: () => generation, onChange() {},
    });
    assert.equal(await voice.load(), 'unknown');
    signedIn = true;
    assert.equal(await voice.load(), 'unknown');
  });

  test('deleting while a deletion runs does nothing', async () => {
    let release;
    const calls = [];
    const voice = createClonedVoice({
      voice: accountOver((path, init) => { calls.push([path, init?.method]); return new Promise((resolve) => { release = () => resolve(json(204, {})); }); }).voice,
      hasSession: () => true, generation: () => 0, onChange() {},
    });
    const first = voice.remove();
    assert.equal(voice.deleting(), true);
    assert.equal(await voice.remove(), false);
    release();
    assert.equal(await first, true);
    assert.equal(voice.status(), 'none');
    assert.deepEqual(calls, [[CLONE_PATH, 'DELETE']]);
  });

  test('failed requests are sorted into their kinds', async () => {
    const cases = [
      [400, { code: 'TTS_SAMPLE_REQUIRED' }, 'sample_required'], [401, {}, 'unauthorized'], [403, {}, 'unauthorized'],
      [413, {}, 'too_large'], [429, {}, 'rate_limited'], [500, {}, 'generic'],
    ];
    for (const [status, body, kind] of cases) {
      assert.equal(errorKindOf(status, body.code), kind);
      const voice = createClonedVoice({ voice: accountOver(async () => json(status, body)).voice, hasSession: () => true, generation: () => 0, onChange() {} });
      await assert.rejects(voice.create('QUJD', 'audio/webm'), (e) => e.kind === kind);
    }
    const offline = createClonedVoice({ voice: accountOver(async () => { throw new TypeError('Failed to fetch'); }).voice, hasSession: () => true, generation: () => 0, onChange() {} });
    await assert.rejects(offline.create('QUJD', 'audio/webm'), (e) => e.kind === 'network');
  });

  test('the hints of the settings switch and the call screen', () => {
    const rows = [
      [false, 'ready', 'settings.ttsUseClonedVoiceHintApp', false],
      [true, 'unknown', 'settings.ttsUseClonedVoiceHintApp', false],
      [true, 'ready', 'settings.ttsClonedVoiceReady', false],
      [true, 'none', 'settings.ttsClonedVoiceMissingApp', true],
      [false, 'none', 'settings.ttsUseClonedVoiceHintApp', false],
    ];
    for (const [on, status, key, call] of rows) {
      assert.equal(settingsHint(on, status), key, `${on} ${status}`);
      assert.equal(callHintShown(on, status), call, `${on} ${status}`);
    }
  });
});
