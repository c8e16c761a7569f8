import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  assembleCaptionLines, pairTranslations, normalizeSpeakerId, speakerLabel, speakerColorClass, isTranslatableSource,
} from '../../../ui/shared/caption-lines.js';
import {
  renderFinalTranscript, renderProvisionalTranscript, transcriptCopyText, transcriptExportRows, transcriptSpeechText,
  recentTranscriptText, renderLogLines, escapeHtml,
} from '../../../ui/shared/transcript-render.js';
import { transcriptRows } from '../../../ui/main/live/transcript-rows.js';
import { CAPTION_ORDERS } from './fixtures/caption-orders.mjs';
import { buildLines } from '../../../ui/overlay/caption-model.js';

// Token fixtures: a source word, a translation.
const src = (text, extra = {}) => ({ text, isFinal: true, speaker: '1', ...extra });
const tr = (text, extra = {}) => ({ text, isFinal: true, speaker: '1', translationStatus: 'translation', ...extra });
const texts = (lines) => lines.map((l) => l.text);
const pairTexts = (pairs) => pairs.map((p) => [p.source?.text ?? null, p.translated?.text ?? null]);

describe('line assembly', () => {
  const cases = [
    ['cloud word tokens form one line, ended at the sentence end',
      [src('Hel'), src('lo'), src(' '), src('world'), src('.')], ['Hello world.'], [false]],
    ['an endpoint closes the line and adds the period', [src('see'), src(' you', { isEndpoint: true })], ['See you.'], [true]],
    ['an endpoint after a comma keeps the comma alone', [src('well,', { isEndpoint: true }), src(' then')], ['Well,', 'Then'], [true, false]],
    ['an endpoint after a full-width colon adds nothing', [src('注意：', { isEndpoint: true })], ['注意：'], [true]],
    ['a decimal number in progress', [src('3'), src('.'), src('5')], ['3.5'], [false]],
    ['an ellipsis in progress', [src('Wait'), src('.'), src('.'), src('.')], ['Wait...'], [false]],
    ['a speaker change starts a new line', [src('we'), src(' go', { speaker: '2' })], ['We', 'Go'], [false, false]],
    ['"speaker 0" is no speaker', [src('a', { speaker: 'speaker 0' }), src(' b', { speaker: null })], ['A b'], [false]],
    ['an end marker adds no text but closes', [src('done'), src('<end>', { isEndpoint: true }), src('next')], ['Done.', 'Next'], [true, false]],
    ['an end marker of another speaker still closes the open line', [src('done'), src('<END>', { speaker: '', isEndpoint: true })], ['Done.'], [true]],
    ['local sentence tokens: one line per piece, by segment id',
      [src('First piece', { segmentId: 'local-0-0' }), src('second piece', { segmentId: 'local-0-1' })], ['First piece', 'Second piece'], [false, false]],
    ['a language change starts a new line', [src('hello', { language: 'en' }), src(' xin chào', { language: 'vi' })], ['Hello', 'Xin chào'], [false, false]],
  ];
  for (const [name, tokens, expected, endpoints] of cases) {
    test(name, () => {
      const lines = assembleCaptionLines(tokens, {});
      assert.deepEqual(texts(lines), expected);
      assert.deepEqual(lines.map((l) => l.endedByEndpoint), endpoints);
    });
  }

  const soft = (gap) => [src('and then', { startMs: 0, endMs: 1000, isSoftEndpoint: true }), src('we left', { startMs: 1000 + gap, endMs: 3000 + gap })];
  const softCases = [
    [600, ['And then', 'we left'], [false, false], [false, true]],
    [601, ['And then.', 'We left'], [true, false], [false, false]],
  ];
  for (const [gap, expected, endpoints, afterSoft] of softCases) {
    test(`soft break followed ${gap} ms later`, () => {
      const lines = assembleCaptionLines(soft(gap), {});
      assert.deepEqual(texts(lines), expected);
      assert.deepEqual(lines.map((l) => l.endedByEndpoint), endpoints);
      assert.deepEqual(lines.map((l) => l.startsAfterSoftBreak), afterSoft);
    });
  }

  test('each settings record, language and kind of line is cleaned up with its own options, in the live lines and the overlay', () => {
    const tokens = [src('the kay eight s cluster', { language: 'en', isEndpoint: true }), tr('kay eight s', { language: 'vi' }),
      src('mot hai ba', { language: 'vi', speaker: '2' })];
    const k8s = { customVocabulary: [{ term: 'kay eight s', replacement: 'k8s' }] };
    const cases = [
      [{}, ['The kay eight s cluster.', 'Kay eight s', '123']],
      [k8s, ['The k8s cluster.', 'k8s', '123']],
      [{ ...k8s, enableTextCleanup: false }, ['the kay eight s cluster.', 'kay eight s', 'mot hai ba']],
      [{}, ['The kay eight s cluster.', 'Kay eight s', '123']],
    ];
    for (const [settings, expected] of cases) {
      assert.deepEqual(texts(assembleCaptionLines(tokens, settings)), expected, JSON.stringify(settings));
      const overlay = buildLines(tokens, settings).filter((l) => !l.isTranslated).map((l) => l.text);
      assert.deepEqual(overlay, [expected[0], expected[2]], JSON.stringify(settings));
    }
  });

  test('a translation between the words of a source line never splits it; views keep their kind; indexes point into the input', () => {
    const tokens = [src('Hi', { startMs: 5, endMs: 9 }), tr('Chào'), src(' there', { startMs: 10, endMs: 20 })];
    const lines = assembleCaptionLines(tokens, {}, 'both', true);
    assert.deepEqual(lines.map((l) => [l.kind, l.text, l.tokenIndexes]), [['source', 'Hi there', [0, 2]], ['translated', 'Chào', [1]]]);
    assert.deepEqual(assembleCaptionLines(tokens, {}, 'source', true).map((l) => [l.text, l.tokenIndexes, l.startMs, l.endMs]), [['Hi there', [0, 2], 5, 20]]);
    assert.deepEqual(texts(assembleCaptionLines(tokens, {}, 'translated')), ['Chào']);
    assert.equal('tokenIndexes' in assembleCaptionLines(tokens, {})[0], false);
  });
});

describe('speakers', () => {
  const ids = [['Speaker 2', '2'], ['speaker_01', '1'], ['SPEAKER-007', '7'], ['012', '012'], ['speaker 0', null], ['Speaker_0', null],
    ['  ', null], ['0', null], ['speaker: Ann', 'Ann'], ['s2_3', 's2_3'], [null, null]];
  for (const [raw, id] of ids) test(`id of ${JSON.stringify(raw)}`, () => assert.equal(normalizeSpeakerId(raw), id));

  const format = (key, values) => `${key}:${values[0]}`;
  const labels = [
    ['3', {}, { id: '3', label: 'history.speakerNumber:3', isAlias: false }],
    ['Speaker 03', { speakerLabels: { 3: 'Lan' } }, { id: '3', label: 'Lan', isAlias: true }],
    ['3', { speakerLabels: { 3: '  ' } }, { id: '3', label: 'history.speakerNumber:3', isAlias: false }],
    ['s4_2', {}, { id: 's4_2', label: 'history.speakerNumber:2 (#4)', isAlias: false }],
    ['Guest', {}, { id: 'Guest', label: 'Guest', isAlias: false }],
    ['speaker 0', {}, null],
  ];
  for (const [raw, settings, expected] of labels) test(`label of ${raw}`, () => assert.deepEqual(speakerLabel(raw, settings, format), expected));

  test('the label is localised', () => assert.equal(speakerLabel('2', {}).label, 'Speaker 2'));

  const colours = [['1', 'spk-a'], ['5', 'spk-a'], ['2', 'spk-b'], ['s3_4', 'spk-d'], [null, 'spk-a'], ['0', 'spk-a'], ['Ann', 'spk-b'], ['Cy', 'spk-c'], ['Speaker 10', 'spk-b']];
  for (const [id, cls] of colours) test(`colour of ${id}`, () => assert.equal(speakerColorClass(id), cls));
});

describe('pairing translations', () => {
  const pair = (tokens, settings = {}) => pairTexts(pairTranslations(assembleCaptionLines(tokens, settings), settings));
  const cases = [
    ['by segment id, even when another line is nearer in time',
      [src('One.', { segmentId: 'a', startMs: 0, endMs: 1000 }), src('Two.', { segmentId: 'b', startMs: 5000, endMs: 6000 }),
        tr('Một.', { segmentId: 'a', startMs: 5000, endMs: 6000 }), tr('Hai.', { segmentId: 'b', startMs: 0, endMs: 1000 })],
      [['One.', 'Một.'], ['Two.', 'Hai.']]],
    ['a line still waiting for its translation keeps its own row',
      [src('One.', { segmentId: 'a' }), src('Two.', { segmentId: 'b' }), tr('Một.', { segmentId: 'a' })],
      [['One.', 'Một.'], ['Two.', null]]],
    ['also when a newer line follows the translation',
      [src('Hello.'), src('Bye.'), tr('Xin chào.'), src('Next.'), tr('Tiếp.')],
      [['Hello.', 'Xin chào.'], ['Bye.', null], ['Next.', 'Tiếp.']]],
    ['without ids, the newest line of its speaker starting at or before it',
      [src('One.', { startMs: 0, endMs: 900 }), src('Two.', { startMs: 1000, endMs: 1900 }), src('Three.', { speaker: '2', startMs: 1500, endMs: 2000 }),
        tr('Hai.', { startMs: 1000, endMs: 1300 }), tr('Một.', { startMs: 0, endMs: 300 })],
      [['One.', 'Một.'], ['Two.', 'Hai.'], ['Three.', null]]],
    ['stamped before every line: the nearest in time',
      [src('One.', { startMs: 1000, endMs: 2000 }), src('Two.', { startMs: 5000, endMs: 6000 }), tr('Hai.', { startMs: 900, endMs: 9900 })],
      [['One.', null], ['Two.', 'Hai.']]],
    ['without ids or times: the first pending line without a translation',
      [src('One.'), src('Two.'), tr('Một.'), tr('Hai.')], [['One.', 'Một.'], ['Two.', 'Hai.']]],
    ['with no pending line: the last pair used',
      [src('One.'), tr('Một.'), tr('Nữa.')], [['One.', 'Một. Nữa.']]],
    ['with no source at all, shown alone',
      [tr('Một.'), tr('Hai.', { isEndpoint: true })], [[null, 'Một.'], [null, 'Hai.']]],
    ['two fragments and one translation become one line',
      [src('When we met,', { isEndpoint: true }), src(' it rained', { isEndpoint: true }), tr('Khi gặp nhau, trời mưa.')],
      [['When we met, It rained.', 'Khi gặp nhau, trời mưa.']]],
    ['two translations of one line are joined',
      [src('Hello there.', { segmentId: 's1' }), tr('Xin chào', { segmentId: 's1' }), tr('bạn.', { segmentId: 's1', speaker: '2' })],
      [['Hello there.', 'Xin chào Bạn.']]],
  ];
  for (const [name, tokens, expected] of cases) test(name, () => assert.deepEqual(pair(tokens), expected));

  test('a source line in the target language stays without a translation', () => {
    const settings = { targetLanguage: 'vi', sourceLanguageHints: [] };
    const tokens = [src('Xin chào.', { language: 'vi' }), src('Hello.', { language: 'en' }), tr('Chào.')];
    assert.deepEqual(pair(tokens, settings), [['Xin chào.', null], ['Hello.', 'Chào.']]);
  });

  const translatable = [
    [{ language: 'vi' }, { targetLanguage: 'vi' }, false],
    [{ language: 'en' }, { targetLanguage: 'vi' }, true],
    [{ language: null }, { targetLanguage: 'vi' }, true],
    [{ language: 'vi-VN' }, { targetLanguage: 'VI' }, false],
    [{ language: 'en' }, { targetLanguage: 'auto' }, true],
    [{ language: 'vi' }, { targetLanguage: 'vi', sourceLanguageHints: ['en'] }, true],
    [{ language: 'fr' }, { targetLanguage: 'vi', sourceLanguageHints: ['en'] }, false],
    [{ language: null }, { targetLanguage: 'en', sourceLanguageHints: ['en_US'] }, false],
  ];
  for (const [line, settings, expected] of translatable) {
    test(`translatable ${JSON.stringify(line)} with ${JSON.stringify(settings)}`, () => assert.equal(isTranslatableSource({ kind: 'source', ...line }, settings), expected));
  }

  test('a speaker change inside one utterance keeps every later translation under its own line', () => {
    // One endpoint closes the utterance after the second speaker; counting
    // endpoints put every later translation one line too early.
    const tokens = [
      src('Good morning.'), src(' Thanks.', { speaker: '2', isEndpoint: true }), tr('Chào buổi sáng. Cảm ơn.', { isEndpoint: true }),
      src('Next point.', { isEndpoint: true }), tr('Ý tiếp theo.', { isEndpoint: true }),
      src('Last one.', { isEndpoint: true }), tr('Cuối cùng.', { isEndpoint: true }),
    ];
    const settings = { selectedMode: 'transcribe_translate', targetLanguage: 'vi' };
    const expected = [['Good morning.', 'Chào buổi sáng. Cảm ơn.'], ['Thanks.', null], ['Next point.', 'Ý tiếp theo.'], ['Last one.', 'Cuối cùng.']];
    assert.deepEqual(pair(tokens, settings), expected);
    // Segment ids shared by the two speakers' lines give the same pairs.
    const withIds = tokens.map((t, i) => ({ ...t, segmentId: `u${i < 3 ? 1 : i < 5 ? 2 : 3}` }));
    assert.deepEqual(pair(withIds, settings), expected);
    assert.equal(transcriptCopyText(tokens, settings), '[Speaker 1] Good morning.\nChào buổi sáng. Cảm ơn.\n\n[Speaker 2] Thanks.\n\n'
      + '[Speaker 1] Next point.\nÝ tiếp theo.\n\n[Speaker 1] Last one.\nCuối cùng.');
  });
});

describe('token orders of a session, as the live screen shows them', () => {
  const settings = { selectedMode: 'transcribe_translate', targetLanguage: 'vi', sourceLanguageHints: ['en'] };
  for (const { name, finals, provisional = [], rows } of CAPTION_ORDERS) {
    test(name, () => {
      const shown = transcriptRows(finals, provisional, settings);
      assert.deepEqual([...shown.finals, ...shown.provisional].map((r) => [r.speaker, `${r.original}${r.pending}`, r.translated || null]), rows);
    });
  }
});

describe('rendering and text outputs', () => {
  const settings = { selectedMode: 'transcribe_translate', targetLanguage: 'vi', speakerLabels: { 2: 'Bo <b>' } };
  const tokens = [
    src('Tom & "Jerry"', { startMs: 3723000, endMs: 3724000, segmentId: 'x', isEndpoint: true }),
    tr('Tom & Jerry', { segmentId: 'x', isEndpoint: true }),
    src('1 <b>2</b>', { speaker: '2', startMs: 3725000, endMs: 3726000, segmentId: 'y', isEndpoint: true }),
  ];

  test('the final area renders pairs with their meta row, escaped', () => {
    const html = renderFinalTranscript(tokens, settings);
    assert.equal(html.split('class="transcript-pair final').length - 1, 2);
    assert.match(html, /transcript-pair final spk-a has-both/);
    assert.match(html, /<span class="speaker-chip named">Bo &lt;b&gt;<\/span>/);
    assert.match(html, /<time class="segment-time">01:02:03<\/time>/);
    assert.match(html, /data-copy-text="Tom &amp; &quot;Jerry&quot;."/);
    assert.match(html, /data-copy-text="1 &lt;b&gt;2&lt;\/b&gt;."/);
    assert.match(html, /kind-translated no-meta/);
    assert.doesNotMatch(html, /<b>2/);
    assert.match(html, /data-line-key="t3723000"/);
  });

  test('source text carries the word marks: interactive in the final area only, never on a translation', () => {
    const marks = [{ term: 'Jerry', lang: null, createdAt: '2026-01-01T00:00:00.000Z', lineKey: 't3723000', occurrence: 0 },
      { term: 'Tom', lang: null, createdAt: '2026-01-01T00:00:00.000Z', lineKey: 'x9:0', occurrence: 0 }];
    const final = renderFinalTranscript(tokens, settings, marks);
    assert.match(final, /data-line-key="t3723000">Tom &amp; &quot;<mark class="word-hl" data-hl-occ="0" tabindex="-1" aria-haspopup="menu">Jerry<\/mark>&quot;.<\/span>/);
    assert.equal(final.split('<mark').length - 1, 1);
    const provisional = renderProvisionalTranscript(tokens, settings, marks);
    assert.match(provisional, /<mark class="word-hl" data-hl-occ="0">Jerry<\/mark>/);
    assert.doesNotMatch(provisional, /data-word-source|tabindex/);
  });

  test('lines without a start are keyed by their text, a repeat counted', () => {
    const repeat = [src('Yes.', { isEndpoint: true }), src('Yes.', { isEndpoint: true, speaker: '2' })];
    const keys = [...renderFinalTranscript(repeat, {}).matchAll(/data-line-key="([^"]*)"/g)].map((m) => m[1]);
    assert.equal(keys.length, 2);
    assert.equal(keys[1], `${keys[0]}#1`);
    assert.match(keys[0], /^x4:[0-9a-f]+$/);
  });

  test('transcribe-only without translations renders lines, no pairs', () => {
    const html = renderFinalTranscript([src('hello', { isEndpoint: true })], { selectedMode: 'transcribe_only' });
    assert.match(html, /^<div class="transcript-line final spk-a"><div class="segment-meta"><span class="speaker-chip">Speaker 1<\/span><\/div>/);
    assert.doesNotMatch(html, /transcript-pair|kind-translated/);
  });

  test('empty areas', () => {
    assert.match(renderFinalTranscript([], {}), /Waiting|transcript-empty/);
    assert.equal(renderProvisionalTranscript([], {}), '');
  });

  test('copy text, export rows, speech and recent text', () => {
    assert.equal(transcriptCopyText(tokens, settings), '[Speaker 1] Tom & "Jerry".\nTom & Jerry.\n\n[Bo <b>] 1 <b>2</b>.');
    assert.equal(transcriptCopyText([src('a.'), src('b.', { speaker: '2' })], {}), '[Speaker 1] A.\n[Speaker 2] B.');
    assert.deepEqual(transcriptExportRows(tokens, settings), [
      { speaker: '1', original: 'Tom & "Jerry".', translated: 'Tom & Jerry.', startMs: 3723000, sourceStartMs: 3723000, endMs: 3724000, language: null, sourceTokens: [0], translatedTokens: [1] },
      { speaker: '2', original: '1 <b>2</b>.', translated: '', startMs: 3725000, sourceStartMs: 3725000, endMs: 3726000, language: null, sourceTokens: [2], translatedTokens: [] },
    ]);
    assert.equal('sourceTokens' in transcriptExportRows(tokens, settings, false)[0], false);
    assert.equal(transcriptSpeechText(tokens, settings), 'Tom & Jerry.');
    assert.equal(transcriptSpeechText(tokens, {}), 'Tom & Jerry.');
    const many = [1, 2, 3, 4, 5].map((n) => src(`line ${n}.`, { segmentId: `s${n}` }));
    assert.equal(recentTranscriptText(many, {}, 2), 'Line 4.\n\nLine 5.');
    assert.equal(recentTranscriptText(many, {}, 0), 'Line 5.');
  });

  test('log lines and escaping', () => {
    const html = renderLogLines([{ tsMs: Date.UTC(2026, 0, 1, 13, 4, 5), level: 'warn', category: 'ws', message: '<bad> & "x"' }], 'en');
    assert.match(html, /^<div class="log-line level-warn"><span class="log-ts">\d\d:\d\d:\d\d<\/span> <span class="log-cat">\[ws\]<\/span> <span class="log-msg">&lt;bad&gt; &amp; &quot;x&quot;<\/span><\/div>$/);
    assert.equal(escapeHtml(`&<>"'`), '&amp;&lt;&gt;&quot;&#39;');
  });
});
