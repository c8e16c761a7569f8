import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createFakeClock } from '../../support/fake-clock.mjs';
import {
  floatToPcm16, pcm16FromBytes, pcm16ToBytes, PcmRingBuffer, CallRecordingMixer, CallTranscriptCollector,
  LocalSaveTracker, createLocalCopy, clipPlaybackRate, clampVolume, RING_CAP_SAMPLES,
} from '../../../../ui/main/calls/local-copy.js';
import { safetyLimitMs, clipMimeType, createCallAudio } from '../../../../ui/main/calls/call-audio.js';

const T0 = 1_700_000_000_000;
const samples = (n, value) => new Int16Array(n).fill(value);

describe('samples', () => {
  test('float samples become 16-bit, clamped', () => {
    const rows = [[1.0, 32767], [-1.0, -32767], [0.5, 16384], [0, 0], [2, 32767], [-2, -32768], [NaN, 0]];
    const out = floatToPcm16(new Float32Array(rows.map(([x]) => x)));
    assert.deepEqual([...out], rows.map(([, want]) => want));
  });

  test('received bytes are little-endian samples, an odd last byte left out', () => {
    assert.deepEqual([...pcm16FromBytes(new Uint8Array([0x01, 0x00, 0xff, 0x7f, 0x00, 0x80, 0x09]))], [1, 32767, -32768]);
    assert.deepEqual([...pcm16ToBytes(new Int16Array([1, -1]))], [0x01, 0x00, 0xff, 0xff]);
  });

  test('clip playback rates and limits', () => {
    const rows = [[{ estimatedDurationMs: 4000 }, 1.9], [{ estimatedDurationMs: 4000, rate: 1.2 }, 1], [{ estimatedDurationMs: 2000 }, 1.7], [{}, 1.7]];
    for (const [message, rate] of rows) assert.equal(clipPlaybackRate(message), rate, JSON.stringify(message));
    assert.deepEqual([safetyLimitMs(undefined), safetyLimitMs(10_000)], [30_000, 40_000]);
    assert.deepEqual([clipMimeType(null), clipMimeType('mp3'), clipMimeType('wav')], ['audio/mpeg', 'audio/mpeg', 'audio/wav']);
    assert.deepEqual([clampVolume('x'), clampVolume(1.5), clampVolume(-1), clampVolume('0.25')], [0, 1, 0, 0.25]);
  });
});

describe('the ring buffer and the mixer', () => {
  test('the ring buffer keeps the newest five seconds', () => {
    const ring = new PcmRingBuffer();
    ring.push(samples(50_000, 1));
    ring.push(samples(50_000, 2));
    assert.equal(ring.length, RING_CAP_SAMPLES);
    const all = ring.take(100_000);
    assert.equal(all.length, RING_CAP_SAMPLES);
    assert.deepEqual([all[0], all[29_999], all[30_000]], [1, 1, 2]);
    assert.equal(ring.take(10).length, 0);
  });

  test('the mix lags half a second, the final drain catches up', () => {
    const mixer = new CallRecordingMixer(T0);
    mixer.mic.push(samples(16_000, 100));
    mixer.remote.push(samples(16_000, 20));
    assert.equal(mixer.drain(T0 + 400), null);
    const first = mixer.drain(T0 + 750);
    assert.equal(first.length, 4000);
    assert.equal(first[0], 120);
    assert.equal(mixer.drain(T0 + 750), null);
    assert.equal(mixer.drain(T0 + 1000, true).length, 12_000);
    assert.equal(mixer.emitted, 16_000);
  });

  test('a silent or muted side counts as zero, and the sum is clamped', () => {
    const rows = [
      ['nothing from the others', [30_000], [], [30_000, 0]],
      ['microphone muted', [], [-500], [-500, 0]],
      ['both loud', [30_000], [30_000], [32_767, 0]],
      ['both loud below', [-30_000], [-30_000], [-32_768, 0]],
    ];
    for (const [name, mic, remote, want] of rows) {
      const mixer = new CallRecordingMixer(T0);
      for (const v of mic) mixer.mic.push(samples(1, v));
      for (const v of remote) mixer.remote.push(samples(1, v));
      const mix = mixer.drain(T0 + 500 + 2 / 16, false) ?? mixer.drain(T0 + 1000, true);
      assert.deepEqual([mix[0], mix[1]], want, name);
    }
  });
});

describe('the transcript collector', () => {
  const final = (over) => ({ isFinal: true, speaker: 'bo', speakerName: 'Bo', original: ' hallo ', translated: 'hello', targetLanguage: 'en', ...over });

  test('final lines become call tokens', () => {
    const c = new CallTranscriptCollector(T0);
    c.add(final({}), T0 + 1500);
    c.add(final({ isFinal: false, original: 'x' }), T0 + 1600);
    c.add(final({ original: '', translated: ' ' }), T0 + 1700);
    c.add(final({ appendToLast: true, fullTranslated: 'hello there' }), T0 + 1800);
    c.add(final({ speaker: 'me', speakerName: '', original: 'ok', translated: '' }), T0 - 5);
    assert.deepEqual(c.tokens(), [
      { isFinal: true, startMs: 1500, endMs: 1500, speaker: 'Bo', confidence: null, sourceLanguage: null, segmentId: 'call-0', isEndpoint: true, isSoftEndpoint: false, text: 'hallo', language: null, translationStatus: 'none' },
      { isFinal: true, startMs: 1500, endMs: 1500, speaker: 'Bo', confidence: null, sourceLanguage: null, segmentId: 'call-0', isEndpoint: true, isSoftEndpoint: false, text: 'hello there', language: 'en', translationStatus: 'translation' },
      { isFinal: true, startMs: 0, endMs: 0, speaker: 'me', confidence: null, sourceLanguage: null, segmentId: 'call-1', isEndpoint: true, isSoftEndpoint: false, text: 'ok', language: null, translationStatus: 'none' },
    ]);
  });
});

describe('local-save notices', () => {
  test('who keeps a copy, as the room reports it', () => {
    const tracker = new LocalSaveTracker(() => 'me');
    tracker.roomJoined({ participants: [{ userId: 'me', localSave: true }, { userId: 'bo', displayName: 'Bo' }], localSaveBy: ['bo'] });
    assert.deepEqual(tracker.notices(true), [['call.localSaveSelf', {}], ['call.localSaveByPeer', { name: 'Bo' }]]);
    tracker.status({ userId: 'bo', displayName: '', localSave: true });
    assert.deepEqual(tracker.notices(false), [['call.localSaveByPeer', { name: 'Bo' }]]);
    tracker.participantJoined({ userId: 'cy', displayName: 'Cy', localSave: true });
    assert.deepEqual(tracker.notices(false), [['call.localSaveByOther', {}]]);
    tracker.participantsSync([{ userId: 'cy', localSave: 'yes' }]);
    assert.deepEqual(tracker.notices(false), [['call.localSaveByPeer', { name: 'Cy' }]]);
    tracker.participantLeft({ userId: 'cy' });
    assert.deepEqual(tracker.notices(false), []);
  });
});

function copyHarness({ durationMs = 5000, failAppend = false } = {}) {
  const clock = createFakeClock(T0);
  const invoked = [];
  const filed = [];
  const failures = [];
  const copy = createLocalCopy({
    invoke: async (name, args) => {
      invoked.push([name, args]);
      if (name === 'call_recording_append' && failAppend) throw new Error('disk full');
      if (name === 'call_recording_finish') return { recordingId: 'r1', filePath: '/r.wav', durationMs, startedAtMs: T0, endedAtMs: T0 + durationMs };
      return null;
    },
    now: clock.now,
    timers: clock,
    saveCall: async (...args) => {
      filed.push(args);
      return { id: 'h1' };
    },
    languages: () => ({ sourceLanguage: '', language: 'vi' }),
    onFailed: () => failures.push(1),
    ownUserId: () => 'me',
  });
  return { clock, invoked, filed, failures, copy };
}

describe('the local copy', () => {
  test('a call is mixed, written every 250 ms and filed with its tokens', async () => {
    const h = copyHarness();
    h.copy.setInvitation('inv-1');
    await h.copy.start('ABC-123-XYZ');
    assert.deepEqual(h.invoked[0], ['call_recording_start', { sampleRateHz: 16000 }]);
    h.copy.pushMic(samples(16_000, 1));
    h.copy.pushRemote(new Uint8Array([2, 0, 2, 0, 7]).buffer);
    h.copy.pushRemote(new Uint8Array([9]).buffer);
    h.copy.addSubtitle({ isFinal: true, speaker: 'bo', speakerName: 'Bo', original: 'hallo', targetLanguage: 'vi' });
    await h.clock.advance(1000);
    const appends = h.invoked.filter(([name]) => name === 'call_recording_append');
    assert.equal(appends.length, 2);
    const first = Buffer.from(appends[0][1].pcmBase64, 'base64');
    assert.equal(first.length, 4000 * 2);
    assert.deepEqual([first.readInt16LE(0), first.readInt16LE(2), first.readInt16LE(4)], [3, 3, 1]);
    await h.copy.finish();
    assert.equal(h.invoked.at(-1)[0], 'call_recording_finish');
    const total = h.invoked.filter(([name]) => name === 'call_recording_append').reduce((n, [, a]) => n + Buffer.from(a.pcmBase64, 'base64').length, 0);
    assert.equal(total, 16_000 * 2);
    assert.equal(h.filed.length, 1);
    const [audio, tokens, call] = h.filed[0];
    assert.equal(audio.recordingId, 'r1');
    assert.equal(tokens[0].segmentId, 'call-0');
    assert.deepEqual(call, { roomCode: 'ABC-123-XYZ', invitationId: 'inv-1', targetLanguage: 'vi', sourceLanguage: null });
  });

  test('a 0.8 s call without a final subtitle is not filed', async () => {
    const h = copyHarness({ durationMs: 800 });
    await h.copy.start('ABC-123-XYZ');
    await h.clock.advance(800);
    await h.copy.finish();
    assert.equal(h.filed.length, 0);
  });

  test('a failed write turns the copy off once and tells the room', async () => {
    const h = copyHarness({ failAppend: true });
    await h.copy.start('ABC-123-XYZ');
    await h.clock.advance(2000);
    assert.equal(h.failures.length, 1);
    assert.deepEqual(h.copy.notices(), [['call.localSaveFailed', {}]]);
    await h.copy.finish();
    assert.equal(h.copy.isOn(), true);
    assert.deepEqual(h.copy.notices(), [['call.localSaveSelf', {}]]);
  });

  test('subtitles that come while the recorder starts are filed with the call', async () => {
    const h = copyHarness();
    const starting = h.copy.start('ABC-123-XYZ');
    h.copy.addSubtitle({ isFinal: true, speaker: 'bo', speakerName: 'Bo', original: 'Guten Morgen', translated: 'Good morning', targetLanguage: 'en' });
    await starting;
    h.copy.addSubtitle({ isFinal: true, speaker: 'bo', speakerName: 'Bo', original: 'Wie geht es?', targetLanguage: 'en' });
    await h.clock.advance(1000);
    await h.copy.finish();
    assert.deepEqual(h.filed[0][1].map((t) => [t.text, t.segmentId, t.startMs]), [
      ['Guten Morgen', 'call-0', 0], ['Good morning', 'call-0', 0], ['Wie geht es?', 'call-1', 0],
    ]);
  });

  test('a finish while the recorder starts closes that recording unfiled', async () => {
    const h = copyHarness();
    const starting = h.copy.start('ABC-123-XYZ');
    await h.copy.finish();
    await starting;
    assert.deepEqual(h.invoked.map(([name]) => name), ['call_recording_start', 'call_recording_finish']);
    assert.equal(h.copy.state.running, null);
    assert.equal(h.filed.length, 0);
  });
});

describe('call audio', () => {
  // A web audio stand-in: buffer sources that record start and stop.
  function fakeMedia() {
    const started = [];
    const elements = [];
    class Context {
      constructor() {
        this.state = 'running';
        this.currentTime = 10;
        this.destination = {};
      }
      createGain() { return { gain: { value: 1 }, connect() {} }; }
      createBuffer(channels, length, rate) {
        const data = new Float32Array(length);
        return { duration: length / rate, getChannelData: () => data };
      }
      createBufferSource() {
        const source = { connect() {}, disconnect() {}, start: (at) => started.push(at), stop() { source.stopped = true; } };
        return source;
      }
      close() { return Promise.resolve(); }
    }
    class Audio {
      constructor() { elements.push(this); }
      play() { return Promise.resolve(); }
      pause() { this.paused = true; }
    }
    return { started, elements, media: { AudioContext: Context, Audio, createObjectURL: () => 'blob:x', revokeObjectURL() {} } };
  }

  function audioHarness() {
    const clock = createFakeClock(T0);
    const fake = fakeMedia();
    const errors = [];
    const audio = createCallAudio({
      invoke: async () => null,
      timers: clock,
      media: fake.media,
      devices: { useNativePlayback: () => false, webOutputId: () => null, nativeOutputId: () => null, inputDeviceId: async () => null },
      isActive: () => true,
      echoCancellation: () => true,
      sendFrame() {},
      localCopy: { pushMic() {} },
      inDesktopShell: () => false,
      onSpeechError: () => errors.push(1),
    });
    return { clock, fake, audio, errors };
  }

  test('original audio frames play back to back, and turning it off stops them all', () => {
    const h = audioHarness();
    h.audio.playOriginal(new ArrayBuffer(8192));
    h.audio.playOriginal(new ArrayBuffer(8192));
    assert.deepEqual(h.fake.started, [10, 10.256]);
    const scheduled = [...h.audio.original.sources];
    h.audio.setOriginalEnabled(false);
    assert.ok(scheduled.every((s) => s.stopped));
    assert.equal(h.audio.original.sources.size, 0);
    h.audio.playOriginal(new ArrayBuffer(8192));
    assert.equal(h.fake.started.length, 2);
  });

  test('two clips play one after the other; a stop in between skips the second', async () => {
    const h = audioHarness();
    h.audio.setSpeechEnabled(true);
    const first = h.audio.queueSpeech({ audio: 'AAAA', estimatedDurationMs: 4000 });
    h.audio.queueSpeech({ audio: 'AAAA' });
    await h.clock.settle();
    assert.equal(h.fake.elements.length, 1);
    assert.equal(h.fake.elements[0].playbackRate, 1.9);
    assert.equal(h.audio.speech.speaking, true);
    h.fake.elements[0].onended();
    await h.clock.settle();
    assert.equal(h.fake.elements.length, 2);
    assert.equal(h.fake.elements[1].playbackRate, 1.7);
    await first;

    const later = audioHarness();
    later.audio.setSpeechEnabled(true);
    later.audio.queueSpeech({ audio: 'AAAA' });
    const second = later.audio.queueSpeech({ audio: 'AAAA' });
    await later.clock.settle();
    later.audio.stopSpeech();
    await second;
    assert.equal(later.fake.elements.length, 1);
    assert.equal(later.audio.speech.speaking, false);
  });
});
