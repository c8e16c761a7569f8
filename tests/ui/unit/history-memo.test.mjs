import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createMemoRecorder, toPcm16, pcmBase64, elapsedLabel, MEMO_FLUSH_MS, MEMO_BLOCK_SAMPLES } from '../../../ui/main/history/memo.js';

// A fake audio graph: the processor's handler is fed by `feed`.
function fakeAudio() {
  const graph = { processor: null, closed: false, rate: null, blockSize: null };
  class Context {
    constructor({ sampleRate }) { graph.rate = sampleRate; this.destination = {}; }
    createMediaStreamSource() { return { connect() {}, disconnect() {} }; }
    createScriptProcessor(size) {
      graph.blockSize = size;
      graph.processor = { connect() {}, disconnect() {}, onaudioprocess: null };
      return graph.processor;
    }
    async close() { graph.closed = true; }
  }
  const feed = (samples) => graph.processor.onaudioprocess({ inputBuffer: { getChannelData: () => Float32Array.from(samples) } });
  return { graph, Context, feed };
}

function harness({ duration = 5000, answers = {}, devices = {}, live = false } = {}) {
  const audio = fakeAudio();
  const calls = [];
  const toasts = [];
  const labels = [];
  const intervals = [];
  const stopped = [];
  const asked = [];
  let clock = 1_000_000;
  const memo = createMemoRecorder({
    mediaDevices: () => ({
      getUserMedia: async (c) => {
        asked.push(c.audio);
        if (devices.fail?.(c.audio)) throw new Error('NotFoundError');
        return { getTracks: () => [{ stop: () => stopped.push(1) }] };
      },
    }),
    AudioContext: () => audio.Context,
    now: () => clock,
    setInterval: (fn, ms) => { intervals.push({ fn, ms }); return intervals.length; },
    clearInterval: () => {},
    isLiveRunning: () => live,
    inputDeviceId: () => devices.id ?? '',
    toast: (text, kind, ms) => toasts.push([text, kind, ms]),
    setLabel: (text) => labels.push(text),
    t: (key) => key,
    format: (key, values) => `${key} ${JSON.stringify(values)}`,
    memoTitle: (ms) => `memo@${ms}`,
    saveMemo: async (a, title) => ({ id: 'h1', title }),
    invoke: async (name, args) => {
      calls.push([name, args]);
      await new Promise((resolve) => setImmediate(resolve));
      if (answers[name]) return answers[name](args);
      if (name === 'memo_recording_finish') return { durationMs: duration, startedAtMs: 5, endedAtMs: 5 + duration, filePath: '/m.wav' };
      return null;
    },
    log: { warn() {}, error() {} },
  });
  const flush = () => intervals.find((i) => i.ms === MEMO_FLUSH_MS).fn();
  return { memo, audio, calls, toasts, labels, intervals, stopped, asked, flush, advance: (ms) => { clock += ms; } };
}

describe('the voice memo', () => {
  test('blocks reach the back end in order, and finish comes after the last one', async () => {
    const h = harness();
    await h.memo.start();
    assert.deepEqual([h.audio.graph.rate, h.audio.graph.blockSize], [16_000, MEMO_BLOCK_SAMPLES]);
    assert.deepEqual(h.calls[0], ['memo_recording_start', { sampleRateHz: 16_000 }]);
    h.audio.feed([0.5]);
    h.flush();
    h.audio.feed([-0.5]);
    h.audio.feed([1]);
    const saved = await h.memo.stop();
    assert.equal(saved.id, 'h1');
    const appends = h.calls.filter((c) => c[0] === 'memo_recording_append').map((c) => c[1].pcmBase64);
    assert.deepEqual(appends, [pcmBase64(Int16Array.of(16384)), pcmBase64(Int16Array.of(-16383, 32767))]);
    assert.deepEqual(h.calls.at(-1)[0], 'memo_recording_finish');
    assert.deepEqual([h.audio.graph.closed, h.stopped.length], [true, 1]);
    assert.deepEqual(h.toasts, [['recordings.recordSaved {"title":"memo@5"}', 'success', 6000]]);
  });

  test('what the recorder answers at stop', async () => {
    const cases = [
      ['a memo of 0.8 s', { duration: 800 }, ['recordings.recordEmpty', 'warning', 6000], false],
      ['no recording at all', { answers: { memo_recording_finish: () => null } }, ['recordings.recordEmpty', 'warning', 6000], false],
      ['exactly one second', { duration: 1000 }, ['recordings.recordSaved {"title":"memo@5"}', 'success', 6000], true],
      ['a failed write', { answers: { memo_recording_append: () => { throw new Error('disk'); } } }, ['recordings.recordSaved {"title":"memo@5"}', 'warning', 6000], true],
    ];
    for (const [name, opts, toast, saved] of cases) {
      const h = harness(opts);
      await h.memo.start();
      h.audio.feed([0.1]);
      const result = await h.memo.stop();
      assert.deepEqual(h.toasts.at(-1), toast, name);
      assert.equal(result !== null, saved, name);
    }
  });

  test('a start is refused while live, and a broken microphone finishes what was started', async () => {
    const live = harness({ live: true });
    await live.memo.start();
    assert.deepEqual([live.calls, live.toasts], [[], [['recordings.recordStopLiveFirst', 'error', 6000]]]);
    const broken = harness({ devices: { fail: () => true } });
    await broken.memo.start();
    assert.deepEqual(broken.calls, []);
    assert.deepEqual(broken.toasts, [['recordings.recordMicFailed', 'error', 8000]]);
    assert.equal(broken.memo.isRecording(), false);
  });

  test('an unavailable chosen microphone falls back to the default input', async () => {
    const h = harness({ devices: { id: 'usb-1', fail: (audio) => Boolean(audio.deviceId) } });
    await h.memo.start();
    assert.equal(h.memo.isRecording(), true);
    assert.deepEqual(h.asked.map((a) => a.deviceId ?? null), [{ exact: 'usb-1' }, null]);
    assert.deepEqual([h.asked[1].sampleRate, h.asked[1].channelCount, h.asked[1].echoCancellation, h.asked[1].noiseSuppression], [16_000, 1, false, false]);
  });

  test('samples, bytes and the elapsed label', () => {
    assert.deepEqual(Array.from(toPcm16([0, 1, -1, 2, -2, 0.5])), [0, 32767, -32767, 32767, -32768, 16384]);
    assert.equal(pcmBase64(Int16Array.of(1, -2)), Buffer.from([1, 0, 0xfe, 0xff]).toString('base64'));
    const cases = [[0, '0:00'], [59_999, '0:59'], [61_000, '1:01'], [3_600_000, '1:00:00'], [3_725_000, '1:02:05']];
    for (const [ms, label] of cases) assert.equal(elapsedLabel(ms), label, String(ms));
  });
});
