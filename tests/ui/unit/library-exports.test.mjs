import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';
import {
  linesLayout, sessionExport, markdownDocument, lineSpeakerName, sessionHandoffLines, withAliases, speakerTokens,
  exportFileName, audioFileName, cueTimes, exportLine, timeStamp, linesCopyText, subtitleCues, sessionCueLines,
  MAX_CUE_SPAN_MS,
} from '../../../ui/main/library/export-layouts.js';
import { createLibraryExports } from '../../../ui/main/library/exports.js';
import { cloudLines, callLines, mediaJobLines } from '../../../ui/main/library/merge.js';

const T0 = Date.UTC(2026, 2, 10, 9);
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
    test(`${format} of a session has one cue per caption line, the translation under its source`, () => {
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

// The characters a row may hold: 42, or 16 in Chinese, Japanese and Korean.
const WIDE_CHAR = /[\u2e80-\ua4cf\uac00-\ud7a3\uff00-\uff60]/u;
const rowChars = (row) => [...row].filter((ch) => !/\p{M}/u.test(ch)).length;
const rowLimitOf = (row) => ([...row].filter((ch) => WIDE_CHAR.test(ch)).length * 2 > rowChars(row.replace(/[\s\p{P}]/gu, '')) ? 16 : 42);
const words = (text) => text.split(/\s+/).filter(Boolean);

// What a reader of the cues must find: every word of each text once and in
// order (cut only between words), no cue longer than 7 s or overlapping the
// next, each text in at most two rows of 42 characters, 16 in Chinese,
// Japanese and Korean (a run longer than a row alone on its row).
function assertReadable(cues, lines) {
  const compact = (texts) => texts.join('').replace(/\s+/g, '');
  const said = cues.flatMap((c) => c.blocks.flatMap((b) => b.main));
  const translated = cues.flatMap((c) => c.blocks.flatMap((b) => b.translated));
  const wantSaid = lines.map((l) => l.original || l.translated);
  const wantTranslated = lines.map((l) => (l.original && l.translated ? l.translated : ''));
  assert.equal(compact(said), compact(wantSaid));
  assert.equal(compact(translated), compact(wantTranslated));
  if (wantSaid.some((t) => /\s/.test(t.trim()))) assert.deepEqual(words(said.join(' ')), words(wantSaid.join(' ')));
  if (wantTranslated.some((t) => /\s/.test(t.trim()))) assert.deepEqual(words(translated.join(' ')), words(wantTranslated.join(' ')));
  cues.forEach((cue, i) => {
    assert.ok(cue.end > cue.start && cue.end - cue.start <= MAX_CUE_SPAN_MS, `cue ${i} lasts ${cue.end - cue.start} ms`);
    if (i > 0) assert.ok(cue.start >= cues[i - 1].end, `cue ${i} overlaps the one before`);
    for (const b of cue.blocks) {
      const lead = b.named ? b.speaker.length + 2 : 0;
      assert.ok(b.main.length <= 2 && b.translated.length <= 2, `cue ${i} has ${b.main.length} + ${b.translated.length} rows`);
      b.main.forEach((row, k) => assert.ok((k === 0 ? lead : 0) + rowChars(row) <= rowLimitOf(row) || words(row).length === 1, row));
      b.translated.forEach((row, k) => assert.ok((k === 0 ? 3 : 0) + rowChars(row) <= rowLimitOf(row) || words(row).length === 1, row));
    }
  });
}

describe('subtitle cues', () => {
  const LONG = 'So the plan for this quarter is to ship the new overlay, fix the export of subtitles, '
    + 'and then look at what users asked for in the survey we ran last month across all the teams.';
  const LONG_VI = 'Vậy kế hoạch quý này là phát hành lớp phủ mới, sửa việc xuất phụ đề, '
    + 'rồi xem người dùng đã yêu cầu gì trong cuộc khảo sát tháng trước ở tất cả các nhóm.';
  const cases = [
    ['a long line with its translation is cut at word boundaries',
      [{ speaker: 'Speaker 1', original: LONG, translated: LONG_VI, startMs: 0, endMs: 16_000 }], 3],
    ['a line in a script without spaces is cut between its words',
      [{ speaker: '王', original: '我们今天要讨论的是下一个季度的产品路线图以及新的字幕导出功能还有用户在调查中提出的问题。', startMs: 0, endMs: 6000 }], 2],
    ['a run longer than a row stays whole on a row of its own',
      [{ original: `See https://example.com/${'x'.repeat(60)} now`, startMs: 0, endMs: 3000 }], 2],
    ['short lines stay one cue each, in time order',
      [{ original: 'Second.', startMs: 5000, endMs: 6000 }, { original: 'First.', startMs: 0, endMs: 1000 }], 2],
  ];
  for (const [name, lines, count] of cases) {
    test(name, () => {
      const cues = subtitleCues(lines);
      assert.equal(cues.length, count);
      assertReadable(cues, [...lines].sort((a, b) => a.startMs - b.startMs));
    });
  }

  test('a line overlapping the next ends where it begins; lines starting together share a cue', () => {
    const cues = subtitleCues([
      { speaker: 'Ann', original: 'Long talk.', startMs: 0, endMs: 3000 }, { speaker: 'Bo', original: 'Yes.', startMs: 1000, endMs: 2000 },
      { speaker: 'Ann', original: 'Both.', startMs: 4000, endMs: 5000 }, { speaker: 'Bo', original: 'At once.', startMs: 4000, endMs: 4500 },
    ]);
    assert.deepEqual(cues.map((c) => [c.start, c.end, c.blocks.map((b) => `${b.speaker}: ${b.main.join(' ')}`)]),
      [[0, 1000, ['Ann: Long talk.']], [1000, 2000, ['Bo: Yes.']], [4000, 5000, ['Ann: Both.', 'Bo: At once.']]]);
  });

  test('a session line is cut at its tokens\' times, under the speaker\'s shown name', () => {
    // Ten words, a pause of five seconds, ten more: one caption line of 13 s.
    const tokens = Array.from({ length: 20 }, (_, i) => {
      const at = i < 10 ? i * 400 : 9000 + (i - 10) * 400;
      return tok(`${i === 0 ? '' : ' '}word${i}${i === 19 ? '.' : ''}`, at, { endMs: at + 350 });
    });
    const { body } = sessionExport('srt', { finalTokens: tokens }, { settings: {} });
    const cues = body.split('\n\n').map((cue) => cue.split('\n'));
    assert.equal(cues.length, 2);
    // The last cue is read at 17 characters a second in the silence after it.
    assert.deepEqual(cues.map((c) => c[1]), ['00:00:00,000 --> 00:00:03,950', '00:00:09,000 --> 00:00:13,118']);
    assert.match(cues[0][2], /^Speaker 1: Word0 word1/);
    assert.match(cues[1][2], /^word10/, 'the same speaker is not named again');
  });
});

// ffmpeg's reading of a subtitle file: its events as {start, end, rows}
// (milliseconds, to its hundredths), and what it complained about.
function ffmpegReads(path) {
  const run = spawnSync('ffmpeg', ['-nostdin', '-hide_banner', '-v', 'warning', '-i', path, '-f', 'ass', '-'], { encoding: 'utf8', timeout: 20_000 });
  const ms = (t) => {
    const [h, m, sec] = t.split(':');
    return Math.round(((Number(h) * 60 + Number(m)) * 60 + Number(sec)) * 1000);
  };
  const events = run.stdout.split(/\r?\n/).filter((l) => l.startsWith('Dialogue: ')).map((l) => {
    const f = l.slice('Dialogue: '.length).split(',');
    return { start: ms(f[1]), end: ms(f[2]), rows: f.slice(9).join(',').replace(/\{[^}]*\}/g, '').split('\\N') };
  });
  return { status: run.status, complaints: run.stderr.trim(), events };
}
const hasFfmpeg = spawnSync('ffmpeg', ['-version'], { timeout: 20_000 }).status === 0;

// Every export path that writes SRT and VTT, each with two speakers, a
// translation per line and a line long enough to be cut.
describe('subtitle files of every export path, as ffmpeg reads them', { skip: !hasFfmpeg && 'ffmpeg is not installed' }, () => {
  const LONG = 'Then we look at the roadmap for the next quarter and decide which of the three features ships first.';
  const LONG_VI = 'Sau đó chúng ta xem lộ trình quý tới và quyết định tính năng nào trong ba tính năng ra mắt trước.';
  const LINES = [
    { speaker: 'Ann', original: 'Good morning everyone.', translated: 'Chào buổi sáng mọi người.', startMs: 0, endMs: 1400 },
    { speaker: 'Bo', original: 'How are you?', translated: 'Bạn khỏe không?', startMs: 1500, endMs: 2400 },
    { speaker: 'Ann', original: LONG, translated: LONG_VI, startMs: 3000, endMs: 12_000 },
  ];
  // The same talk as a local session's tokens, word by word, each
  // translation stamped at its source's start.
  const sessionTokens = LINES.flatMap((line, n) => {
    const said = words(line.original);
    const step = (line.endMs - line.startMs) / said.length;
    const speaker = String(n === 1 ? 2 : 1);
    return [
      ...said.map((w, i) => tok(`${i ? ' ' : ''}${w}`, line.startMs + i * step, { endMs: line.startMs + (i + 1) * step - 20, speaker })),
      tok(line.translated, line.startMs, { endMs: line.endMs, speaker, translationStatus: 'translation', language: 'vi' }),
    ];
  });
  const raw = LINES.map(({ speaker, original, translated, startMs, endMs }) => ({ speakerName: speaker, text: original, translation: translated, startMs, endMs }));
  const paths = [
    ['a local session', { type: 'session', sessionId: 'h1', title: 'Weekly sync', dateMs: T0 }, null],
    ['a cloud transcript', { type: 'transcript', cloudTranscriptId: 't1', title: 'Weekly sync', dateMs: T0 }, () => cloudLines({ transcript: raw })],
    ['a media job', { type: 'media', mediaRaw: { id: 'j1' }, title: 'Weekly sync', dateMs: T0 }, () => mediaJobLines({ transcript: { lines: raw } })],
    ['a call', { type: 'call', callRaw: { id: 'c1' }, title: 'Weekly sync', dateMs: T0 }, () => callLines({ lines: raw })],
    ['a cloud recording', { type: 'cloud', cloudRaw: { serverId: 's1', transcript: raw }, title: 'Weekly sync', dateMs: T0 }, null],
  ];
  const dir = mkdtempSync(join(tmpdir(), 'parlevo-subtitles-'));
  after(() => rmSync(dir, { recursive: true, force: true }));

  for (const [name, item, fetchLines] of paths) {
    for (const format of ['srt', 'vtt']) {
      test(`${format.toUpperCase()} of ${name}`, async () => {
        const saved = [];
        const api = createLibraryExports({
          invoke: async (command) => (command === 'get_history_session' ? { id: 'h1', title: 'Weekly sync', finalTokens: sessionTokens, provisionalTokens: [] } : null),
          library: () => ({ status: () => {}, selected: () => item, fetchLines: async () => fetchLines() }),
          saveBlob: async (blob, fileName) => saved.push([fileName, await blob.text()]) > 0,
          setTimeout: () => {},
          now: () => T0,
        });
        await api.exportItem(format, { item });
        assert.equal(saved.length, 1);
        const [fileName, body] = saved[0];
        assert.equal(fileName, `Weekly sync-2026-03-10.${format}`);
        const path = join(dir, `${name.replace(/\W+/g, '-')}.${format}`);
        writeFileSync(path, body);
        const read = ffmpegReads(path);
        assert.equal(read.status, 0, read.complaints);
        assert.equal(read.complaints, '');

        // The cues as written, then as ffmpeg reads them: the same times and
        // rows (VTT's voice tag is not text). A session's lines are its caption
        // lines under the speakers' shown names, timed by their tokens.
        const cues = subtitleCues(item.type === 'session' ? sessionCueLines(sessionTokens, {}) : LINES);
        assert.ok(cues.length > LINES.length, 'the long line is cut');
        assertReadable(cues, LINES);
        const names = item.type === 'session' ? ['Speaker 1', 'Speaker 2', 'Speaker 1'] : ['Ann', 'Bo', 'Ann'];
        assert.deepEqual([...new Set(cues.map((c) => c.blocks[0].speaker))], [...new Set(names)]);
        assert.equal(read.events.length, cues.length);
        read.events.forEach((e, i) => {
          assert.ok(Math.abs(e.start - cues[i].start) <= 10 && Math.abs(e.end - cues[i].end) <= 10, `cue ${i}: ${JSON.stringify([e, cues[i]])}`);
          if (i > 0) assert.ok(e.start >= read.events[i - 1].end, `cue ${i} overlaps the one before as ffmpeg reads it`);
        });
        const rows = (c) => c.blocks.flatMap((b) => [
          ...b.main.map((row, k) => (k === 0 && format === 'srt' && b.named ? `${b.speaker}: ${row}` : row)),
          ...b.translated.map((row, k) => (k === 0 ? `-> ${row}` : row)),
        ]);
        assert.deepEqual(read.events.map((e) => e.rows), cues.map(rows));
      });
    }
  }
});

// A strict reading of an SRT file: cues numbered from 1, one time line
// each, at least one row, one empty line between cues and nothing else.
const stampMs = (h, m, s, frac) => ((Number(h) * 60 + Number(m)) * 60 + Number(s)) * 1000 + Number(frac);
function parseSrt(body) {
  assert.ok(!body.includes('\r') && !body.endsWith('\n') && !body.startsWith('\n'), 'line breaks');
  return body.split('\n\n').map((block, i) => {
    const [number, timing, ...rows] = block.split('\n');
    assert.equal(number, String(i + 1), `cue ${i + 1}'s number`);
    const m = /^(\d{2,}):([0-5]\d):([0-5]\d),(\d{3}) --> (\d{2,}):([0-5]\d):([0-5]\d),(\d{3})$/.exec(timing);
    assert.ok(m, `cue ${i + 1}'s times: ${timing}`);
    assert.ok(rows.length > 0 && rows.every((r) => r.trim() !== '' && !r.includes('-->')), `cue ${i + 1}'s rows: ${rows}`);
    return { start: stampMs(...m.slice(1, 5)), end: stampMs(...m.slice(5, 9)), rows, voice: null };
  });
}

// A strict reading of a WebVTT file as this program writes it: the
// signature line, cues of a time line and rows, no settings; in the rows
// only a voice tag at the start and the three escapes of markup.
function parseVtt(body) {
  assert.ok(body.startsWith('WEBVTT\n\n') && !body.includes('\r') && !body.endsWith('\n'), 'signature and line breaks');
  return body.slice('WEBVTT\n\n'.length).split('\n\n').map((block, i) => {
    const [timing, ...rows] = block.split('\n');
    const m = /^(\d{2,}):([0-5]\d):([0-5]\d)\.(\d{3}) --> (\d{2,}):([0-5]\d):([0-5]\d)\.(\d{3})$/.exec(timing);
    assert.ok(m, `cue ${i + 1}'s times: ${timing}`);
    assert.ok(rows.length > 0, `cue ${i + 1} has rows`);
    let voice = null;
    const text = rows.map((row, k) => {
      let rest = row;
      const tag = k === 0 ? /^<v ([^<>&]*|(?:[^<>&]|&(?:amp|lt|gt);)*)>/.exec(rest) : null;
      if (tag) {
        voice = tag[1];
        rest = rest.slice(tag[0].length);
      }
      assert.ok(rest.trim() !== '' && !rest.includes('-->'), `cue ${i + 1}'s row ${k}: ${row}`);
      assert.ok(!/[<>]/.test(rest) && !/&(?!(?:amp|lt|gt);)/.test(rest), `cue ${i + 1}'s row ${k} has raw markup: ${row}`);
      return rest.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&');
    });
    return { start: stampMs(...m.slice(1, 5)), end: stampMs(...m.slice(5, 9)), rows: text, voice };
  });
}

// Every rule a subtitler asks of the cues read back from a file, against
// the caption lines they come from (in time order) and what they hold.
function assertSubtitleRules(cues, lines, { format, languages }) {
  const names = [...new Set(lines.map((l) => l.speaker).filter(Boolean))];
  const mainOf = (l) => (languages === 'translation' ? l.translated || l.original : l.original || l.translated);
  const underOf = (l) => (languages === 'both' && l.original && l.translated ? l.translated : '');
  const seen = { main: [], under: [], named: [] };
  cues.forEach((cue, i) => {
    const span = cue.end - cue.start;
    assert.ok(span >= 800 && span <= 7000, `cue ${i + 1} lasts ${span} ms`);
    if (i > 0) assert.ok(cue.start >= cues[i - 1].end, `cue ${i + 1} overlaps the one before`);
    const cut = cue.rows.findIndex((r) => r.startsWith('-> '));
    const main = cut < 0 ? [...cue.rows] : cue.rows.slice(0, cut);
    const under = cut < 0 ? [] : cue.rows.slice(cut);
    assert.ok(main.length <= 2 && under.length <= 2, `cue ${i + 1} has ${main.length} + ${under.length} rows`);
    const fits = (row, text) => rowChars(row) <= rowLimitOf(text) || words(text).length === 1;
    main.forEach((row) => assert.ok(fits(row, row), `cue ${i + 1}: ${row}`));
    under.forEach((row) => assert.ok(fits(row, row.replace(/^-> /, '')), `cue ${i + 1}: ${row}`));
    const name = format === 'srt' ? names.find((n) => main[0].startsWith(`${n}: `)) : cue.voice;
    if (format === 'srt' && name) main[0] = main[0].slice(name.length + 2);
    if (name && seen.named.at(-1) !== name) seen.named.push(name);
    const texts = { main: main.join(' '), under: under.join(' ').replace(/^-> /, '') };
    for (const side of ['main', 'under']) {
      if (texts[side] === '') continue;
      seen[side].push(texts[side]);
      const cps = (rowChars(texts[side]) * 1000) / span;
      assert.ok(cps <= 20.05, `cue ${i + 1} reads at ${cps.toFixed(1)} characters a second`);
      const roomLeft = i + 1 < cues.length && cues[i + 1].start > cue.end && span < 7000;
      if (roomLeft) assert.ok(cps <= 17.05, `cue ${i + 1} reads at ${cps.toFixed(1)} with silence after it`);
    }
  });
  const same = (got, want) => {
    if (want.some((t) => /\s/.test(t.trim()))) assert.deepEqual(words(got.join(' ')), words(want.join(' ')));
    assert.equal(got.join('').replace(/\s+/g, ''), want.join('').replace(/\s+/g, ''));
  };
  same(seen.main, lines.map(mainOf));
  same(seen.under, lines.map(underOf).filter(Boolean));
  const changes = lines.map((l) => l.speaker).filter((s, k, all) => s && s !== all[k - 1]);
  assert.deepEqual(seen.named, changes, 'the speaker is named where it changes');
}

const ffprobeFormat = (path) => spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'format=format_name', '-of', 'csv=p=0', path], { encoding: 'utf8', timeout: 20_000 });

describe('subtitles of token timelines, read back from the files', () => {
  // Words spread over [from, to], each a token; the line's translation as
  // one token stamped over the same time.
  const spoken = (text, from, to, over = {}) => {
    const list = /\s/.test(text) ? text.split(' ') : [...text.matchAll(/.{1,3}/gu)].map((m) => m[0]);
    const step = (to - from) / list.length;
    const sep = /\s/.test(text) ? ' ' : '';
    return list.map((w, i) => tok(`${i ? sep : ''}${w}`, from + i * step, { endMs: from + (i + 1) * step - 30, ...over }));
  };
  const translation = (text, from, to, over = {}) => tok(text, from, { endMs: to, translationStatus: 'translation', language: 'vi', ...over });
  const talk = (entries) => entries.flatMap(([said, translated, from, to, over = {}]) => [
    ...spoken(said, from, to, over), ...(translated ? [translation(translated, from, to, { speaker: over.speaker ?? '1' })] : []),
  ]);
  const SENTENCE = 'So the plan for this quarter is to ship the new overlay, fix the export of subtitles, and then look at what users asked for in the survey we ran last month across all of the teams here.';
  const SENTENCE_VI = 'Vậy kế hoạch quý này là phát hành lớp phủ mới, sửa việc xuất phụ đề, rồi xem người dùng đã hỏi gì trong cuộc khảo sát tháng trước ở mọi nhóm.';
  const timelines = [
    ['interjections with gaps', talk([
      ['Thanks.', 'Cảm ơn.', 0, 280], ['Yeah.', 'Vâng.', 580, 800], ['OK, let\'s go.', 'Được, đi thôi.', 2500, 3300], ['Right.', 'Đúng.', 6000, 6200],
    ])],
    ['a 200-character sentence over 8 s', talk([[SENTENCE, SENTENCE_VI, 0, 8000]])],
    ['two speakers', talk([
      ['Did you see the numbers?', 'Bạn đã xem số liệu chưa?', 0, 1500],
      ['Yes, they look good.', 'Có, trông ổn đấy.', 1600, 2800, { speaker: '2' }],
      ['Great, let\'s ship it then.', 'Tuyệt, vậy phát hành thôi.', 3000, 4500],
      ['Agreed.', 'Đồng ý.', 4600, 4900, { speaker: '2' }],
    ])],
    ['CJK', talk([
      ['我们今天要讨论的是下一个季度的产品路线图以及新的字幕导出功能还有用户在调查中提出的问题。', 'Today we discuss the product roadmap for next quarter, the new subtitle export, and the questions users raised in the survey.', 0, 6000, { language: 'zh' }],
    ])],
    ['a translation longer than its source', talk([
      ['OK, send it.', 'Được rồi, anh cứ gửi nó đi cho tôi ngay bây giờ nhé, cảm ơn anh rất nhiều vì đã giúp.', 0, 900],
      ['Next item.', 'Mục tiếp theo.', 1200, 1800],
    ])],
  ];
  const dir = mkdtempSync(join(tmpdir(), 'parlevo-subtitle-rules-'));
  after(() => rmSync(dir, { recursive: true, force: true }));

  for (const [name, tokens] of timelines) {
    for (const languages of ['both', 'source', 'translation']) {
      for (const format of ['srt', 'vtt']) {
        test(`${name}: ${format.toUpperCase()} of ${languages}`, () => {
          const { body } = sessionExport(format, { title: 'Talk', finalTokens: tokens }, { settings: {}, languages });
          const lines = sessionCueLines(tokens, {}).sort((a, b) => a.startMs - b.startMs);
          assertSubtitleRules(format === 'srt' ? parseSrt(body) : parseVtt(body), lines, { format, languages });
          if (!hasFfmpeg) return;
          const path = join(dir, `${name.replace(/\W+/g, '-')}-${languages}.${format}`);
          writeFileSync(path, body);
          const probe = ffprobeFormat(path);
          assert.equal(probe.stderr.trim(), '');
          assert.equal(probe.stdout.trim(), format === 'srt' ? 'srt' : 'webvtt');
        });
      }
    }
  }

  test('the choice of what subtitles hold is shown as stored, used by the exports and stored again when changed', async () => {
    const stored = new Map([['subtitleLanguages', 'translation']]);
    let saves = 0;
    const file = { get: async (k) => stored.get(k), set: async (k, v) => void stored.set(k, v), save: async () => void (saves += 1) };
    const select = Object.assign(new EventTarget(), { value: 'both' });
    const panel = new EventTarget();
    const saved = [];
    const item = { type: 'session', sessionId: 'h1', title: 'Talk', dateMs: T0 };
    const api = createLibraryExports({
      storeFile: (name) => (name === 'desktop-recordings.json' ? file : null),
      invoke: async (command) => (command === 'get_history_session' ? { id: 'h1', title: 'Talk', finalTokens: timelines[0][1], provisionalTokens: [] } : null),
      library: () => ({ status: () => {}, selected: () => item }),
      saveBlob: async (blob) => saved.push(await blob.text()) > 0,
      setTimeout: () => {},
      now: () => T0,
    });
    api.bind((id) => ({ 'history-detail-panel': panel, 'history-subtitle-languages': select })[id] ?? null);
    await new Promise((resolve) => setImmediate(resolve));
    assert.equal(select.value, 'translation');
    await api.exportItem('srt');
    assert.match(saved[0], /Cảm ơn/);
    assert.doesNotMatch(saved[0], /Thanks/);

    select.value = 'source';
    select.dispatchEvent(new Event('change'));
    await new Promise((resolve) => setImmediate(resolve));
    assert.deepEqual([stored.get('subtitleLanguages'), saves], ['source', 1]);
    await api.exportItem('vtt');
    assert.match(saved[1], /Thanks/);
    assert.doesNotMatch(saved[1], /Cảm ơn/);
  });

  test('the choice of languages: an unknown one holds both', () => {
    const tokens = timelines[0][1];
    const of = (languages) => sessionExport('srt', { finalTokens: tokens }, { settings: {}, languages }).body;
    assert.equal(of('klingon'), of('both'));
    assert.match(of('both'), /Thanks\.\n-> Cảm ơn\./);
    assert.doesNotMatch(of('source'), /Cảm ơn/);
    assert.doesNotMatch(of('translation'), /Thanks/);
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

  const said = (text, extra = {}) => ({ text, isFinal: true, startMs: 0, endMs: 100, ...extra });
  const modes = [
    ['a translated session filed as transcribe only', 'transcribe_only', [said('Hi.'), said('Chào.', { translationStatus: 'translation' })], 'transcribe_translate'],
    ['a session whose translation is still provisional', 'transcribe_only', [said('Hi.')], 'transcribe_translate',
      [said('Chào', { isFinal: false, translationStatus: 'translated' })]],
    ['a transcribe-only session', 'transcribe_only', [said('Hi.')], 'transcribe_only'],
    ['translations holding only end markers', 'transcribe_only', [said('Hi.'), said(' <end>', { translationStatus: 'translation' })], 'transcribe_only'],
    ['a translating session nothing was translated in yet', 'transcribe_translate', [said('Hi.')], 'transcribe_translate'],
    ['an entry without a mode', undefined, [said('Hi.')], null],
  ];
  for (const [name, mode, finalTokens, expected, provisionalTokens = []] of modes) {
    test(`the JSON export names the mode the session had: ${name}`, () => {
      const { body } = sessionExport('json', { ...SESSION, mode, finalTokens, provisionalTokens });
      assert.equal(JSON.parse(body).mode, expected);
    });
  }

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
