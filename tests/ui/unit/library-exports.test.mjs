import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import {
  linesLayout, sessionExport, markdownDocument, lineSpeakerName, sessionHandoffLines, withAliases, speakerTokens,
  exportFileName, audioFileName, cueTimes, exportLine, timeStamp, linesCopyText,
} from '../../../ui/main/library/export-layouts.js';

const golden = (name) => readFileSync(new URL(`./fixtures/library-exports/${name}`, import.meta.url), 'utf8');

// A cloud transcript's lines: a timed line with a translation, a line
// without any time, a translation-only line whose times are over 24 hours,
// and a line whose end lies before its start.
const CLOUD_LINES = [
  { speaker: ' Ann ', original: 'Hello there.', translated: 'Xin chào.', startMs: 65250, endMs: 67000, lineId: 'l1' },
  { speakerName: 'Bo', text: 'No times here at all' },
  { original: '', translated: 'Only a translation', startMs: 90000000, timestamp: 86400001 },
  { speaker: 'Ann', original: 'A <b> & c', start_ms: 10000.7, end_ms: 9000 },
];

const tok = (text, startMs, over = {}) => ({
  text, isFinal: true, startMs, endMs: startMs + 900, speaker: '1', language: 'en', translationStatus: null, ...over,
});
const SESSION = {
  id: 'h1', title: 'Weekly sync', startedAtMs: Date.UTC(2026, 2, 10, 9), mode: 'transcribe_translate',
  finalTokens: [
    tok('Good morning', 0), tok(' everyone.', 1000), tok('  ', 1900),
    tok('Chào buổi sáng mọi người.', 0, { translationStatus: 'translation', language: 'vi' }),
    tok('Thanks, Ann.', 62_000, { speaker: '2' }),
  ],
  provisionalTokens: [tok('still talking', 70_000, { isFinal: false })],
};
const SETTINGS = { speakerLabels: { 2: 'Bo' } };

describe('golden export files', () => {
  for (const format of ['txt', 'json', 'srt', 'vtt']) {
    test(`${format} of cloud lines`, () => {
      assert.equal(linesLayout(format, 'Standup: week 1?', CLOUD_LINES).body, golden(`cloud.${format}`));
    });
  }
  for (const format of ['srt', 'vtt']) {
    test(`${format} of a session has one cue per token with text`, () => {
      const detail = { ...SESSION, finalTokens: withAliases(SESSION.finalTokens, SETTINGS) };
      assert.equal(sessionExport(format, detail, { settings: SETTINGS }).body, golden(`session.${format}`));
    });
  }
  test('md of a session', () => {
    const doc = markdownDocument({
      title: 'Weekly sync',
      facts: ['3/10/26', '1 min', 'English → Vietnamese'],
      lines: sessionHandoffLines(SESSION.finalTokens, SETTINGS),
      speakerName: (s) => lineSpeakerName(s, { settings: SETTINGS, format: (k, v) => `Speaker ${v[0]}` }),
    });
    assert.equal(doc, golden('session.md'));
  });
});

describe('cue times', () => {
  const rows = [
    ['a valid start and end', { startMs: 65250, endMs: 67000 }, 5, [65250, 67000]],
    ['no time at all: the position and the length', { original: 'x'.repeat(100) }, 3, [6000, 6000 + 4500]],
    ['a short line lasts 1.5 s', { original: 'hi' }, 0, [0, 1500]],
    ['a long line lasts at most 9 s', { original: 'x'.repeat(1000) }, 1, [2000, 11000]],
    ['the timestamp when the start is missing', { timestamp: 4000, original: 'abc' }, 9, [4000, 5500]],
    ['a start over 24 hours counts as missing', { startMs: 86_400_001, original: 'abc' }, 2, [4000, 5500]],
    ['exactly 24 hours is kept', { startMs: 86_400_000, endMs: 86_400_000, original: 'abc' }, 2, [86_400_000, 86_401_500]],
    ['an end before the start is replaced', { startMs: 5000, endMs: 4000, translated: 'x'.repeat(40) }, 0, [5000, 6800]],
    ['a negative start counts as missing', { startMs: -5, original: 'abc' }, 1, [2000, 3500]],
  ];
  for (const [name, raw, index, [start, end]] of rows) {
    test(name, () => assert.deepEqual(cueTimes(exportLine(raw), index), { start, end }));
  }

  test('time stamps', () => {
    assert.equal(timeStamp(65_250, ','), '00:01:05,250');
    assert.equal(timeStamp(65_250, '.'), '00:01:05.250');
    assert.equal(timeStamp(86_400_000, ','), '24:00:00,000');
  });
});

describe('session exports', () => {
  test('the JSON export carries the provisional tokens, in the key order', () => {
    const { body, mime } = sessionExport('json', SESSION, { speaker: 'Bo' });
    const doc = JSON.parse(body);
    assert.deepEqual(Object.keys(doc), ['sessionTitle', 'startedAt', 'mode', 'speaker', 'finalTokens', 'provisionalTokens']);
    assert.equal(doc.startedAt, '2026-03-10T09:00:00.000Z');
    assert.equal(doc.provisionalTokens.length, 1);
    assert.equal(mime, 'application/json');
    assert.ok(body.startsWith('{\n  "sessionTitle": "Weekly sync"'));
  });

  test('a speaker export keeps the tokens of that speaker only', () => {
    assert.deepEqual(speakerTokens(SESSION.finalTokens, 'speaker_2').map((t) => t.text), ['Thanks, Ann.']);
    assert.deepEqual(speakerTokens(SESSION.finalTokens, '7'), []);
  });
});

describe('file names', () => {
  const at = Date.UTC(2026, 2, 10, 23, 30);
  const rows = [
    ['Standup: week 1?', {}, 'Standup- week 1--2026-03-10.txt'],
    ['  a/b\\c%d*e|f"g<h>i  ', {}, 'a-b-c-d-e-f-g-h-i-2026-03-10.txt'],
    ['   ', {}, 'transcript-2026-03-10.txt'],
    ['Call', { speaker: ' Ann/B ' }, 'Call- Ann-B -2026-03-10.txt'],
  ];
  for (const [title, options, want] of rows) {
    test(JSON.stringify(title), () => assert.equal(exportFileName(title, at, 'txt', options), want));
  }
  test('an automatic session title gives its words and the session\'s local date and time once', () => {
    const local = new Date(2026, 11, 16, 12, 37).getTime();
    const rows = [
      ['Session 12/16/26, 8:37 AM', null, 'Session 2026-12-16 12-37.txt'],
      ['Session 12/16/26, 8:37 AM', 'Ann', 'Session 2026-12-16 12-37-Ann.txt'],
      ['Session du 16/12/2026 08:37', null, 'Session du 2026-12-16 12-37.txt'],
      ['セッション 2026/12/16 8:37', null, 'セッション 2026-12-16 12-37.txt'],
      // A title of the user's that only looks like a date stays as typed.
      ['Session notes', null, 'Session notes-2026-12-16.txt'],
    ];
    for (const [title, speaker, want] of rows) assert.equal(exportFileName(title, local, 'txt', { speaker }), want, title);
  });
  test('an unknown time takes today', () => {
    assert.equal(exportFileName('x', 0, 'md', { nowMs: Date.UTC(2027, 0, 2) }), 'x-2027-01-02.md');
  });
  test('audio downloads', () => {
    const rows = [
      ['a:b/c?', 'original', 'audio/wav', 'a_b_c_-original.wav'],
      ['', 'tts', 'audio/mpeg', 'recording-translated.mp3'],
      ['t', 'original', 'audio/mp4', 't-original.m4a'],
      ['t', 'original', 'audio/ogg; codecs=opus', 't-original.ogg'],
      ['t', 'original', 'application/octet-stream', 't-original.wav'],
      ['x'.repeat(100), 'original', 'audio/webm', `${'x'.repeat(80)}-original.webm`],
    ];
    for (const [title, track, mime, want] of rows) assert.equal(audioFileName(title, track, mime), want);
  });
});

describe('copy text and hand-off', () => {
  test('the copy text of lines', () => {
    assert.equal(linesCopyText([{ speaker: 'Ann', original: 'Hi', translated: 'Chào' }, { original: 'Yes' }]), '[Ann] Hi\n  → Chào\n\nYes');
  });

  test('speaker names', () => {
    const names = { settings: { speakerLabels: { 3: 'Cai' } }, t: (k) => k, format: (k, v) => `${k}:${v[0]}` };
    const rows = [['A', 'history.personA'], ['B', 'history.personB'], ['4', 'history.speakerNumber:4'], ['speaker_3', 'Cai'], ['Dana', 'Dana'], ['', '']];
    for (const [raw, want] of rows) assert.equal(lineSpeakerName(raw, names), want, raw);
  });

  test('a document without any text is empty and takes no positional times', () => {
    assert.equal(markdownDocument({ title: 'x', lines: [{ original: '', translated: '' }] }), '');
    assert.equal(markdownDocument({ title: 'x', facts: ['', ''], lines: [{ original: 'a' }, { original: 'b', timestamp: 3_723_000 }] }), '# x\n\na\n\n[01:02:03] b');
  });
});
