import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { transcriptRows, rowSignature } from '../../../ui/main/live/transcript-rows.js';
import { transcriptCopyText } from '../../../ui/shared/transcript-render.js';

const src = (text, startMs, extra = {}) => ({ text, startMs, endMs: startMs + 300, speaker: '1', isFinal: true, ...extra });
const tr = (text, startMs, extra = {}) => src(text, startMs, { translationStatus: 'translation', language: 'vi', ...extra });
const settings = { selectedMode: 'transcribe_translate', targetLanguage: 'vi', sourceLanguageHints: ['en'], speakerLabels: { 2: 'Bo' } };

describe('live transcript rows', () => {
  const finals = [src('Good morning', 0), src(' everyone.', 400, { isEndpoint: true }), tr('Chào mọi người.', 0, { isEndpoint: true }),
    src("Let's start with the", 1200)];

  test('a translation sits under its line; words still recognised continue an open line', () => {
    const { finals: rows, provisional } = transcriptRows(finals, [src(' roadmap', 1600, { isFinal: false })], settings);
    assert.deepEqual(rows.map((r) => [r.speakerText, r.original, r.translated, r.pending]),
      [['Speaker 1', 'Good morning everyone.', 'Chào mọi người.', ''], ['Speaker 1', "Let's start with the", '', ' roadmap']]);
    assert.deepEqual(provisional, []);
  });

  const pendingCases = [
    ['after a finished sentence the words start their own row', [src('Done.', 0, { isEndpoint: true })], [src('next', 500)], 1],
    ['another speaker starts their own row', [src('open', 0)], [src(' words', 500, { speaker: '2' })], 1],
    ['the same speaker continues the open row', [src('open', 0)], [src(' words', 500)], 0],
  ];
  for (const [name, f, p, rowsBelow] of pendingCases) {
    test(name, () => assert.equal(transcriptRows(f, p, settings).provisional.length, rowsBelow));
  }

  test('rows keep their keys and signatures when the oldest tokens drop off', () => {
    const many = [];
    for (let i = 0; i < 6; i += 1) many.push(src(`Line ${i} one`, i * 1000), src(' two.', i * 1000 + 400, { isEndpoint: true }));
    const before = transcriptRows(many, [], settings).finals;
    const after = transcriptRows(many.slice(1), [], settings).finals;
    assert.deepEqual(after.slice(1).map((r) => [r.key, rowSignature(r)]), before.slice(1).map((r) => [r.key, rowSignature(r)]));
    assert.notEqual(rowSignature(after[0]), rowSignature(before[0]));
    // Rows without times still get keys of their own.
    const untimed = transcriptRows([src('a.', null, { isEndpoint: true }), src('b.', null, { isEndpoint: true })], [], settings).finals;
    assert.equal(new Set(untimed.map((r) => r.key)).size, 2);
  });

  test('copy labels every speaker, a named one by its name, and keeps a translation under its line', () => {
    const tokens = [...finals, src('Thanks.', 2000, { speaker: '2', isEndpoint: true })];
    assert.equal(transcriptCopyText(tokens, settings),
      "[Speaker 1] Good morning everyone.\nChào mọi người.\n\n[Speaker 1] Let's start with the\n\n[Bo] Thanks.");
  });
});
