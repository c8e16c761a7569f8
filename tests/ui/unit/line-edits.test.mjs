import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  makeEditRows, computeLineEdits, applyLineEdits, remapBookmarks, applyLineEditsToTokens, sameLines, rebuiltLinesMatch,
  renameSpeaker, linesToShow, restartNeededAfterSourceChange, parseStartSeconds,
} from '../../../ui/shared/line-edits.js';
import { transcriptExportRows } from '../../../ui/shared/transcript-render.js';

const settings = { selectedMode: 'transcribe_translate', targetLanguage: 'vi', sourceLanguageHints: ['en'], enableTextCleanup: false };
const src = (text, startMs, extra = {}) => ({ text, startMs, endMs: startMs + 200, speaker: '1', language: 'en', confidence: 0.9, isFinal: true, ...extra });
const tr = (text, startMs, extra = {}) => src(text, startMs, { translationStatus: 'translation', language: 'vi', sourceLanguage: 'en', ...extra });
const rowsOf = (tokens) => transcriptExportRows(tokens, settings);

describe('edit rows and line edits', () => {
  const line = { speaker: '1', original: 'Hello there.', translated: 'Xin chào.', startMs: 12340, endMs: 13000 };

  test('edit rows: the start in seconds with one decimal, none without a start', () => {
    const rows = makeEditRows([line, { speaker: null, original: 'x', translated: '', timestamp: 5000 }, { original: 'y', timestamp: 1.7e12 }]);
    assert.deepEqual(rows.map((r) => [r.speaker, r.startSec, r.timed]), [['1', '12.3', true], ['', '5', true], ['', '', false]]);
  });

  const edit = (change) => computeLineEdits([line], [{ ...makeEditRows([line])[0], ...change }]);
  const cases = [
    ['no change records nothing', {}, []],
    ['a blank row removes the line', { original: '  ', translated: '\n' }, [{ index: 0, remove: true }]],
    ['12.34 s to 12.3 s records nothing', { startSec: '12.3' }, []],
    ['to 12.5 s records 12,500 ms', { startSec: '12.5' }, [{ index: 0, remove: false, startMs: 12500 }]],
    ['"12,5" reads as 12.5 s', { startSec: ' 12,5 ' }, [{ index: 0, remove: false, startMs: 12500 }]],
    ['"-1" leaves the start', { startSec: '-1' }, []],
    ['"abc" leaves the start', { startSec: 'abc' }, []],
    ['only changed fields, trimmed', { speaker: ' 2 ', original: ' Hello there. ', translated: ' Chào. ' },
      [{ index: 0, remove: false, speaker: '2', translated: 'Chào.' }]],
  ];
  for (const [name, change, expected] of cases) test(name, () => assert.deepEqual(edit(change), expected));

  const starts = [['12.5', 12500], ['0', 0], ['.5', 500], ['', null], ['1e3', null], ['12,5,1', null], ['+3', 3000]];
  for (const [text, ms] of starts) test(`start field ${JSON.stringify(text)}`, () => assert.equal(parseStartSeconds(text), ms));
});

describe('applying edits to lines and bookmarks', () => {
  const lines = [0, 1, 2, 3, 4, 5].map((i) => ({ speaker: '1', original: `line ${i}`, translated: '', startMs: i * 1000, endMs: i * 1000 + 500 }));

  test('a removed line maps to null; bookmark 5 becomes 4; unchanged bookmarks stay the same objects', () => {
    const { lines: next, indexMap } = applyLineEdits(lines, [{ index: 2, remove: true }]);
    assert.deepEqual(indexMap, [0, 1, null, 2, 3, 4]);
    assert.equal(next.length, 5);
    const keep = { lineIndex: 1 };
    const bookmarks = [keep, { lineIndex: 2, note: 'gone' }, { lineIndex: 5, note: 'moves' }, { note: 'no line' }, { lineIndex: 9 }];
    const remapped = remapBookmarks(bookmarks, indexMap);
    assert.equal(remapped[0], keep);
    assert.deepEqual(remapped, [keep, { lineIndex: 4, note: 'moves' }, { note: 'no line' }, { lineIndex: 9 }]);
  });

  test('a new start moves the end by as much, never before the start; a timestamp stays a timestamp', () => {
    const { lines: next } = applyLineEdits(
      [lines[1], { original: 'cloud', timestamp: 4000, endMs: 4100 }],
      [{ index: 0, remove: false, startMs: 1500, original: 'moved' }, { index: 1, remove: false, startMs: 9000 }],
    );
    assert.deepEqual(next[0], { speaker: '1', original: 'moved', translated: '', startMs: 1500, endMs: 2000 });
    assert.deepEqual(next[1], { original: 'cloud', timestamp: 9000, endMs: 9100 });
    const { lines: [back] } = applyLineEdits([{ original: 'x', startMs: 5000, endMs: 5100 }], [{ index: 0, remove: false, startMs: 0 }]);
    assert.deepEqual([back.startMs, back.endMs], [0, 100]);
  });
});

describe('carrying edits into the tokens', () => {
  const tokens = [
    src('Good', 12340), src(' morning', 12600), src(' all', 12900, { isEndpoint: true }),
    tr('Chào mọi người.', 12340, { isEndpoint: true }),
    src('Next', 15000, { isEndpoint: true, speaker: '2' }),
  ];

  const rebuiltAfter = (edits, tokenList = tokens) => {
    const lines = rowsOf(tokenList);
    const next = applyLineEditsToTokens(tokenList, lines, edits, 'vi');
    return { lines, next, rebuilt: rowsOf(next) };
  };

  test('replacing a three-token source: the first token\'s fields, the whole span, no confidence', () => {
    const { next, lines, rebuilt } = rebuiltAfter([{ index: 0, remove: false, original: 'Good evening all' }]);
    assert.deepEqual(next[0], { ...tokens[0], text: 'Good evening all', startMs: 12340, endMs: 13100, confidence: null, isEndpoint: true, isSoftEndpoint: false });
    assert.equal(next.length, 3);
    assert.equal(rebuiltLinesMatch(lines, rebuilt, [{ index: 0, remove: false, original: 'Good evening all.' }]), true);
  });

  const flags = [
    ['a soft endpoint last stays a soft endpoint whatever its text', { isSoftEndpoint: true }, 'Done.', [false, true]],
    ['without sentence punctuation the replacement is an endpoint', {}, 'not done', [true, false]],
    ['with it, it is not', {}, 'Done.', [false, false]],
    ['an endpoint last stays an endpoint', { isEndpoint: true }, 'Done.', [true, false]],
  ];
  for (const [name, last, text, expected] of flags) {
    test(`endpoint flags: ${name}`, () => {
      const list = [src('a', 0), src(' b', 300, last)];
      const next = applyLineEditsToTokens(list, [{ sourceTokens: [0, 1], translatedTokens: [], startMs: 0 }], [{ index: 0, remove: false, original: text }]);
      assert.deepEqual([next[0].isEndpoint, next[0].isSoftEndpoint], expected);
    });
  }

  test('a line with only a translation gets a source token before it, in the translation\'s source language', () => {
    const list = [tr('Chỉ bản dịch.', 1000, { isEndpoint: true })];
    const next = applyLineEditsToTokens(list, [{ sourceTokens: [], translatedTokens: [0], startMs: 1000 }], [{ index: 0, remove: false, original: 'Only the translation' }]);
    assert.deepEqual(next.map((t) => [t.text, t.translationStatus, t.language, t.confidence, t.isEndpoint]),
      [['Only the translation', null, 'en', null, true], ['Chỉ bản dịch.', 'translation', 'vi', 0.9, true]]);
  });

  test('a line without a translation gets one after its last source token, in the target language', () => {
    const { next, lines, rebuilt } = rebuiltAfter([{ index: 1, remove: false, translated: 'Tiếp theo.' }]);
    assert.deepEqual(next.slice(-2).map((t) => [t.text, t.translationStatus, t.language, t.speaker]),
      [['Next', undefined, 'en', '2'], ['Tiếp theo.', 'translation', 'vi', '2']]);
    assert.equal(rebuiltLinesMatch(lines, rebuilt, [{ index: 1, remove: false, translated: 'Tiếp theo.' }]), true);
  });

  test('a start moved by +160 ms moves every token of the line; a removal drops its tokens', () => {
    const { next } = rebuiltAfter([{ index: 0, remove: false, startMs: 12500 }, { index: 1, remove: true }]);
    assert.deepEqual(next.map((t) => [t.startMs, t.endMs]), [[12500, 12700], [12760, 12960], [13060, 13260], [12500, 12700]]);
  });

  test('a speaker edit renames the line\'s tokens; blank makes them speakerless', () => {
    const lines = rowsOf(tokens);
    assert.deepEqual(applyLineEditsToTokens(tokens, lines, [{ index: 0, remove: false, speaker: '3' }]).map((t) => t.speaker), ['3', '3', '3', '3', '2']);
    assert.deepEqual(applyLineEditsToTokens(tokens, lines, [{ index: 1, remove: false, speaker: '' }]).map((t) => t.speaker).at(-1), null);
  });

  test('the rebuilt-lines check fails on a line that changed unasked or went missing', () => {
    const lines = rowsOf(tokens);
    const merged = rowsOf([...tokens.slice(0, 4), src(' next', 15000, { isEndpoint: true })]);
    assert.equal(rebuiltLinesMatch(lines, merged, []), false);
    assert.equal(rebuiltLinesMatch(lines, lines.slice(0, 1), []), false);
    assert.equal(rebuiltLinesMatch(lines, [...lines, lines[0]], []), false);
    assert.equal(rebuiltLinesMatch(lines, lines.slice(1), [{ index: 0, remove: true }]), true);
  });
});

describe('small helpers', () => {
  test('same lines compare texts with whitespace collapsed', () => {
    assert.equal(sameLines([{ original: 'a  b', translated: ' c' }], [{ original: 'a b ', translated: 'c', speaker: 'x' }]), true);
    assert.equal(sameLines([{ original: 'a' }], [{ original: 'b' }]), false);
    assert.equal(sameLines([{ original: 'a' }], []), false);
  });

  const renames = [['to the same name', '1', ' 1 '], ['to blanks', '1', '   '], ['from blanks', ' ', '2']];
  for (const [name, from, to] of renames) {
    test(`renaming a speaker ${name} changes nothing`, () => {
      const tokens = [src('a', 0), src('b', 100, { speaker: null })];
      assert.equal(renameSpeaker(tokens, from, to), tokens);
    });
  }

  test('renaming a speaker', () => {
    assert.deepEqual(renameSpeaker([src('a', 0, { speaker: ' Ann ' }), src('b', 1), src('c', 2, { speaker: null })], 'Ann', ' Bo ').map((t) => t.speaker), ['Bo', '1', null]);
  });

  test('lines to show', () => {
    const lines = ['a', 'b', 'c'];
    assert.deepEqual(linesToShow(lines, [{ lineIndex: 2 }, { lineIndex: 0 }], true), [{ line: 'a', index: 0 }, { line: 'c', index: 2 }]);
    assert.equal(linesToShow(lines, [], false).length, 3);
  });

  const restarts = [[true, 'microphone', 'system', true], [true, 'microphone', 'microphone', false], [false, 'microphone', 'system', false],
    [true, null, 'system', false]];
  for (const [running, atStart, chosen, expected] of restarts) {
    test(`restart needed: running ${running}, ${atStart} to ${chosen}`, () => assert.equal(restartNeededAfterSourceChange(running, atStart, chosen), expected));
  }
});
