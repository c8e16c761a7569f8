import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  buildVideoTranscriptLines, transcriptToVideoMs, videoToTranscriptMs, activeLineAt,
} from '../../../ui/main/screen-recording/video-time.js';

const plain = { audioOffsetMs: 0, pauses: [], pausesKeptInVideo: false };
const kept = (pauses, audioOffsetMs = 0) => ({ audioOffsetMs, pauses, pausesKeptInVideo: true });

test('transcript time and video time', () => {
  const pause = { atMs: 10_000, durationMs: 5_000 };
  const cases = [
    // [timing, transcript ms, video ms of it, video ms, transcript ms of it]
    [{ ...plain, audioOffsetMs: 1500 }, 0, 1500, 1000, 0],
    [{ ...plain, audioOffsetMs: -300 }, 200, 200, 200, 200],
    [{ ...plain, pauses: [pause] }, 12_000, 12_000, 12_000, 12_000],
    [kept([pause]), 12_000, 17_000, 12_000, 10_000],
    [kept([pause]), 9_000, 9_000, 17_000, 12_000],
    [kept([pause]), 10_000, 10_000, 10_000, 10_000],
    [kept([pause], 1000), 9_500, 15_500, 15_500, 9_500],
    // Zero-length pauses are ignored, and pauses are taken in time order.
    [kept([{ atMs: 2_000, durationMs: 0 }, pause]), 5_000, 5_000, 5_000, 5_000],
    [kept([{ atMs: 30_000, durationMs: 1_000 }, pause]), 26_000, 32_000, 32_000, 26_000],
    [kept([pause]), -50, 0, -50, 0],
  ];
  for (const [timing, t, v, v2, t2] of cases) {
    const label = JSON.stringify([timing, t, v2]);
    assert.equal(transcriptToVideoMs(t, timing), v, label);
    assert.equal(videoToTranscriptMs(v2, timing), t2, label);
  }
});

test('the line spoken at a video time', () => {
  const lines = [{ startMs: 0 }, { startMs: 4_000 }, { startMs: 9_000 }, { startMs: 20_000 }];
  const cases = [
    [lines, 1000, { ...plain, audioOffsetMs: 1500 }, -1],
    [lines, 1500, { ...plain, audioOffsetMs: 1500 }, 0],
    [lines, 5500, { ...plain, audioOffsetMs: 1500 }, 1],
    [lines, 3999, plain, 0],
    [lines, 4000, plain, 1],
    [lines, 60_000, plain, 3],
    [lines, 24_000, kept([{ atMs: 8_000, durationMs: 5_000 }]), 2],
    [[{ startMs: 2_000 }], 1_000, plain, -1],
    [[], 1_000, plain, -1],
  ];
  for (const [list, v, timing, want] of cases) assert.equal(activeLineAt(list, v, timing), want, `${v} ${JSON.stringify(timing)}`);
});

const tok = (text, startMs, endMs, extra = {}) => ({ text, startMs, endMs, speaker: '1', ...extra });
const line = (startMs, endMs, original, translated = '', speaker = '1') => ({ startMs, endMs, speaker, original, translated });

test('transcript lines from final tokens', () => {
  const cases = [
    ['one speaker 500 ms apart is one line', [tok('Hello', 0, 400), tok(' world', 900, 1200)], [line(0, 1200, 'Hello world')]],
    ['a 2500 ms gap starts a line', [tok('One', 0, 500), tok('Two', 3000, 3500)], [line(0, 500, 'One'), line(3000, 3500, 'Two')]],
    ['a speaker change starts a line', [tok('A', 0, 100), tok('B', 200, 300, { speaker: 2 })], [line(0, 100, 'A'), line(200, 300, 'B', '', '2')]],
    ['a translation closes its line', [tok('Hi', 0, 100), tok('Chào', 0, 0, { translationStatus: 'TRANSLATION' }), tok(' again', 200, 300)],
      [line(0, 100, 'Hi', 'Chào'), line(200, 300, 'again')]],
    ['translations of one line are joined', [tok('Hi', 0, 100), tok('Xin ', 0, 0, { translationStatus: 'translated' }), tok('chào', 0, 0, { translationStatus: 'translated' })],
      [line(0, 100, 'Hi', 'Xin chào')]],
    ['a translation before any token is dropped', [tok('Lost', 0, 0, { translationStatus: 'translation' }), tok('Kept', 10, 20)], [line(10, 20, 'Kept')]],
    ['missing times follow the latest end', [tok('A', 0, 700), { text: 'B', speaker: '1' }], [line(0, 700, 'AB')]],
    ['empty and blank lines go', [tok('', 0, 10), tok('  ', 5000, 5100), tok('X', 5200, 5300)], [line(5000, 5300, 'X')]],
    ['no speaker is ""', [{ text: 'Q', startMs: -5, endMs: 10 }], [line(0, 10, 'Q', '', '')]],
    ['not a list', null, []],
  ];
  for (const [name, tokens, want] of cases) assert.deepEqual(buildVideoTranscriptLines(tokens), want, name);
});
