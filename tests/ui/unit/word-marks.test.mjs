import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  normalizeTerm, comparisonForm, languageKey, fingerprint, lineKeys, matchContext, termMatches, cleanHighlights, findHighlight,
  addHighlight, removeHighlight, keepForeignHighlights, isHighlightBlocked, anchorSelection, renderWordMarks, sentenceContext,
  passesWordTest, readDictionaryEntry, isPhraseLike, patternCacheSize, MAX_HIGHLIGHTS,
} from '../../../ui/shared/word-marks.js';

const escape = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
const marked = (html) => [...html.matchAll(/<mark class="word-hl" data-hl-occ="(\d+)"[^>]*>(.*?)<\/mark>/g)].map((m) => [m[2], Number(m[1])]);
// A highlight anchored the way a selection of `term` at `at` in `line` would anchor it.
const markAt = (line, term, at, lineKey = 'k1', extra = {}) => {
  const anchor = anchorSelection(line, term, at, at + term.length, lineKey);
  assert.ok(anchor, `no anchor for ${term} at ${at}`);
  return { term, lang: 'en', createdAt: '2026-01-01T00:00:00.000Z', ...anchor, ...extra };
};

describe('term normalisation', () => {
  const cases = [
    ['C++', 'C++'], ['#tag', '#tag'], ['@name', '@name'], ['##tag', '#tag'], ['word,', 'word'], ['a+++++', 'a'], ['C#', 'C#'],
    ['a####', 'a'], ['  hello \n  world ', 'hello world'], ['“quoted”', 'quoted'], ['## tag', 'tag'], ['...', null], ['@@', null],
    ['one two three four five', 'one two three four five'], ['one two three four five six', null], ['x'.repeat(60), 'x'.repeat(60)],
    ['x'.repeat(61), null], ['++', null], ['cafe\u0301', 'café'], ['', null], [42, null],
  ];
  for (const [raw, expected] of cases) test(JSON.stringify(raw), () => assert.equal(normalizeTerm(raw), expected));

  test('comparison form and language keys', () => {
    assert.equal(comparisonForm('  New\u00a0 York '), 'new york');
    assert.deepEqual(['pt_BR', ' EN-us ', 'zh-Hant-TW', '', '  ', null].map(languageKey), ['pt', 'en', 'zh', null, null, null]);
  });
});

describe('fingerprints and line keys', () => {
  const cases = [
    ['', 0, '0:811c9dc5'], ['a', 1, '1:e40c292c'], ['foobar', 6, '6:bf9cf968'], ['FOOBAR', 6, '6:bf9cf968'],
    ['foobarbaz', 6, '6:bf9cf968'], ['Hello', 24, '5:4f9f2cab'], ['ăn', 2, '2:5efeeb54'], ['Đi', 2, '2:6221824f'], ['abc', 0, '0:811c9dc5'],
  ];
  for (const [text, n, expected] of cases) test(`FNV-1a of ${JSON.stringify(text)} over ${n}`, () => assert.equal(fingerprint(text, n), expected));

  test('keys by start, by text without one, repeats counted, none for blank lines', () => {
    const lines = [
      { text: 'a', startMs: 1200.4 }, { text: 'b', startMs: 1200 }, { text: '   ', startMs: 5 }, { text: 'Hello', startMs: 0 },
      { text: '  hello', startMs: null }, { original: 'b', startMs: 1199.6 }, { text: 'x', startMs: -3 },
    ];
    assert.deepEqual(lineKeys(lines), ['t1200', 't1200#1', null, 'x5:4f9f2cab', 'x5:4f9f2cab#1', 't1200#2', 'x1:fd0c5087']);
  });

  test('a long text keys on its first 24 code units', () => {
    const [a, b] = lineKeys([{ text: `${'w'.repeat(24)} one` }, { text: `${'w'.repeat(24)} two` }]);
    assert.equal(b, `${a}#1`);
  });
});

describe('matching', () => {
  const cases = [
    ['a term of a letter and two plus signs, only where no word character touches it', 'I like C++, not C++x or xC++.', 'C++', [[7, 10]]],
    ['case-insensitive, whole words only', 'The cat in the concatenation, THE end', 'the', [[0, 3], [11, 14], [30, 33]]],
    ['words of a phrase across any whitespace', 'new\tyork and New  York', 'new york', [[0, 8], [13, 22]]],
    ['Japanese: a term matches inside a run', '私は東京に住んでいます。東京都', '東京', [[2, 4], [12, 14]]],
    ['Thai inside a run', 'ผมชอบกินข้าว', 'กิน', [[5, 8]]],
    ['regex characters are literal', 'a.b a*b (x)', 'a*b', [[4, 7]]],
    ['Vietnamese letters are word characters', 'ăn và bạn ăn', 'ăn', [[0, 2], [10, 12]]],
    ['a text whose lower case changes length', 'İstanbul AND and', 'and', [[9, 12], [13, 16]]],
    ['a word next to a hit that touches a word is still found', 'aab ab', 'ab', [[4, 6]]],
  ];
  for (const [name, text, term, expected] of cases) {
    test(name, () => assert.deepEqual(termMatches(text, term).map((m) => [m.start, m.end]), expected));
  }

  test('the pattern cache is emptied when it grows past 2000 terms', () => {
    for (let i = 0; i < 2100; i += 1) termMatches('w0 w1', `w${i}`);
    assert.ok(patternCacheSize() <= 2000, String(patternCacheSize()));
    assert.deepEqual(termMatches('w0 w1', 'w1').map((m) => m.start), [3]);
  });
});

describe('anchors', () => {
  const line = 'the cat saw the dog and the bird';
  const cases = [
    ['the second of three occurrences', line, 'the', 12, 15, { occurrence: 1 }],
    ['a selection wider than the term takes the match it overlaps most', line, 'the', 11, 16, { occurrence: 1 }],
    ['half a term selected gives none', 'hello world', 'hello', 0, 3, null],
    ['a term that does not occur gives none', line, 'fish', 0, 4, null],
    ['a phrase', line, 'saw the dog', 8, 19, { occurrence: 0 }],
    ['offsets of a decomposed text are taken in its NFC form', 'cafe\u0301 au lait', 'au', 6, 8, { occurrence: 0, context: `${fingerprint('café ', 5)}|` }],
    ['the context holds the six code units after the match when eight follow', 'Say Hello Kitty Now', 'hello', 4, 9,
      { occurrence: 0, context: `${fingerprint('Say ', 4)}| kitty` }],
  ];
  for (const [name, text, term, from, to, expected] of cases) {
    test(name, () => {
      const anchor = anchorSelection(text, term, from, to, 'k1');
      if (expected === null) return assert.equal(anchor, null);
      for (const [key, value] of Object.entries(expected)) assert.deepEqual(anchor[key], value, key);
      assert.equal(anchor.lineKey, 'k1');
      return undefined;
    });
  }

  test('no line key, no anchor', () => assert.equal(anchorSelection('hello', 'hello', 0, 5, ''), null));
  test('the context of a match', () => assert.equal(matchContext('abcdefghijklmnop', 2, 4), `${fingerprint('ab', 2)}|efghij`));
});

describe('render', () => {
  const line = 'the cat saw the dog and the bird flew by';
  const second = markAt(line, 'the', 12);

  test('a word three times in a line, the second marked: only the second is drawn', () => {
    const html = renderWordMarks(line, [second], 'en', escape, true, 'k1');
    assert.deepEqual(marked(html), [['the', 1]]);
    assert.equal(html, 'the cat saw <mark class="word-hl" data-hl-occ="1" tabindex="-1" aria-haspopup="menu">the</mark> dog and the bird flew by');
    assert.doesNotMatch(renderWordMarks(line, [second], 'en', escape, false, 'k1'), /tabindex/);
  });

  const edits = [
    ['an edit more than six units after the mark keeps it', 'the cat saw the dog and THE bird flew by', 1],
    ['an edit before the mark hides it', 'the cat sat by the dog and the bird flew by', 0],
    ['an edit within the six units after it hides it', 'the cat saw the fox and the bird flew by', 0],
    ['an edit of letter case before the mark keeps it', 'THE CAT SAW the dog and the bird flew by', 1],
  ];
  for (const [name, edited, count] of edits) {
    test(name, () => assert.equal(marked(renderWordMarks(edited, [second], 'en', escape, true, 'k1')).length, count));
  }

  test('overlapping highlights: the longer is drawn', () => {
    const text = 'I moved to new york city last year';
    const list = [markAt(text, 'york', 15), markAt(text, 'new york city', 11), markAt(text, 'city', 20)];
    assert.deepEqual(marked(renderWordMarks(text, list, 'en', escape, false, 'k1')), [['new york city', 0]]);
  });

  const hidden = [
    ['another line key', { lineKey: 'k2' }, 'en'],
    ['a language of its own', {}, 'vi'],
    ['a newer format', { v: 2 }, 'en'],
    ['an occurrence the line does not have', { occurrence: 7 }, 'en'],
  ];
  for (const [name, change, lang] of hidden) {
    test(`not drawn: ${name}`, () => assert.deepEqual(marked(renderWordMarks(line, [{ ...second, ...change }], lang, escape, true, 'k1')), []));
  }

  test('everything is escaped, the marked part too', () => {
    const text = '<b> & <b> again';
    const html = renderWordMarks(text, [markAt(text, 'b', 7)], null, escape, false, 'k1');
    assert.equal(html, '&lt;b&gt; &amp; &lt;<mark class="word-hl" data-hl-occ="1">b</mark>&gt; again');
    assert.equal(renderWordMarks(text, [], null, escape, false, 'k1'), '&lt;b&gt; &amp; &lt;b&gt; again');
  });
});

describe('list operations', () => {
  const entry = (i, extra = {}) => ({ term: `word${i}`, lang: 'en', createdAt: '2026-01-01T00:00:00.000Z', lineKey: `t${i}`, occurrence: 0, ...extra });

  test('clean: 600 entries keep the first 500', () => {
    const list = cleanHighlights(Array.from({ length: 600 }, (_, i) => entry(i)));
    assert.equal(list.length, 500);
    assert.equal(list.at(-1).term, 'word499');
  });

  test('clean: an entry of version 2 is kept unchanged, once, and never drawn', () => {
    const newer = { term: 'hello', lang: 'en', lineKey: 'k1', occurrence: 0, v: 2, style: { colour: 'red' } };
    const list = cleanHighlights([newer, { ...newer }, entry(1)]);
    assert.equal(list.length, 2);
    assert.equal(list[0], newer);
    assert.equal(renderWordMarks('hello there', list, 'en', escape, true, 'k1'), 'hello there');
  });

  const cleaned = [
    ['not an array', 'nope', []],
    ['entries without a valid anchor or not objects go', [null, 'x', [], entry(1, { lineKey: '' }), entry(2, { occurrence: -1 }),
      entry(3, { occurrence: 1.5 }), entry(4, { lineKey: 'k'.repeat(33) }), entry(5, { occurrence: 100001 })], []],
    ['a term is normalised and the language cut to its key', [entry(1, { term: ' Hello, ', lang: 'EN_us' })],
      [{ ...entry(1), term: 'Hello' }]],
    ['a missing or over-long time becomes the epoch', [entry(1, { createdAt: 5 }), entry(2, { createdAt: 'x'.repeat(65) })],
      [entry(1, { createdAt: '1970-01-01T00:00:00.000Z' }), entry(2, { createdAt: '1970-01-01T00:00:00.000Z' })]],
    ['repeats of the same term, language and anchor go', [entry(1), entry(1, { term: 'WORD1', createdAt: 'later' })], [entry(1)]],
    ['the context is cut to 40 characters, unknown keys kept', [entry(1, { context: 'c'.repeat(50), note: 'mine' })],
      [entry(1, { context: 'c'.repeat(40), note: 'mine' })]],
    ['a term that does not normalise is dropped unless foreign', [entry(1, { term: '...' })], []],
  ];
  for (const [name, input, expected] of cleaned) test(`clean: ${name}`, () => assert.deepEqual(cleanHighlights(input), expected));

  test('find, add and remove', () => {
    const anchor = { lineKey: 'k1', occurrence: 0, context: '4:abc|' };
    let list = addHighlight([], 'Hello,', 'en-GB', anchor, Date.UTC(2026, 0, 2));
    assert.deepEqual(list, [{ term: 'Hello', lang: 'en', createdAt: '2026-01-02T00:00:00.000Z', lineKey: 'k1', occurrence: 0, context: '4:abc|' }]);
    assert.equal(addHighlight(list, 'hello', null, anchor), list, 'already there');
    assert.ok(findHighlight(list, 'HELLO', 'en', anchor));
    assert.equal(findHighlight(list, 'hello', 'vi', anchor), null);
    assert.equal(findHighlight(list, 'hello', 'en', { lineKey: 'k1', occurrence: 1 }), null);
    list = addHighlight(list, 'world', 'en', { lineKey: 'k1', occurrence: 0 });
    assert.deepEqual(removeHighlight(list, 'hello', null, anchor).map((h) => h.term), ['world']);
  });

  test('the 501st highlight is refused', () => {
    const full = Array.from({ length: MAX_HIGHLIGHTS }, (_, i) => entry(i));
    assert.equal(addHighlight(full, 'more', 'en', { lineKey: 'k9', occurrence: 0 }), full);
  });

  test('keep-foreign carries stored entries this version cannot read, each once', () => {
    const foreign = { term: 'hi', lineKey: 'k1', occurrence: 0, v: 3 };
    const list = [entry(1)];
    const stored = [foreign, { ...foreign }, entry(2), 'junk', foreign];
    assert.deepEqual(keepForeignHighlights(list, stored), [entry(1), foreign, 'junk'].filter((e) => typeof e === 'object'));
    assert.deepEqual(keepForeignHighlights([entry(1), foreign], [foreign]), [entry(1), foreign]);
  });

  test('is-blocked: a new highlight inside a longer drawn one', () => {
    const text = 'I moved to new york city last year';
    const longer = markAt(text, 'new york city', 11);
    const york = anchorSelection(text, 'york', 15, 19, 'k1');
    assert.equal(isHighlightBlocked([longer], text, 'york', 'en', york), true);
    assert.equal(isHighlightBlocked([], text, 'york', 'en', york), false);
    assert.equal(isHighlightBlocked([longer], text, 'year', 'en', anchorSelection(text, 'year', 30, 34, 'k1')), false);
    // The drawn one itself is not blocked (its menu offers "Remove").
    assert.equal(isHighlightBlocked([longer], text, 'new york city', 'en', longer), false);
    assert.equal(isHighlightBlocked([longer], text, 'york', 'en', { lineKey: 'k1', occurrence: 4 }), false);
  });
});

describe('selection helpers', () => {
  const contexts = [
    ['the sentence around the word', 'First one. The cat sat down. Last one.', 15, 18, 'The cat sat down.'],
    ['no sentence end after: 24 characters, cut back to a blank', 'He said that the weather is quite nice today and then', 8, 12,
      'He said that the weather is quite'],
    ['no end, the rest short: kept whole', 'I like apples so much', 7, 13, 'I like apples so much'],
    ['a line feed ends a sentence; whitespace collapsed', 'one\ntwo   three\tfour. five', 10, 15, 'two three four.'],
    ['Japanese sentence ends', '今日は晴れ。東京へ行く。帰る', 6, 8, '東京へ行く。'],
  ];
  for (const [name, text, from, to, expected] of contexts) test(name, () => assert.equal(sentenceContext(text, from, to), expected));

  test('a long sentence gives a 300-character window with the selection in it', () => {
    const text = `${'a '.repeat(300)}target ${'b '.repeat(300)}.`;
    const at = text.indexOf('target');
    const context = sentenceContext(text, at, at + 6);
    assert.equal(context.length, 300);
    assert.ok(Math.abs(context.indexOf('target') + 3 - 150) <= 3, context);
    const start = sentenceContext(`target ${'b '.repeat(300)}.`, 0, 6);
    assert.ok(start.startsWith('target') && start.length === 300);
  });

  const words = [
    ['hello', true], ["don't", true], ['rock’n’roll', true], ['well-known fact', true], ['C++', false], ['123', false],
    ['a b c d e', true], ['a b c d e f', false], ['x'.repeat(61), false], ['\u200bhi\u200b', true], ['', false], ['東京', true],
  ];
  for (const [word, ok] of words) test(`word test ${JSON.stringify(word)}`, () => assert.equal(passesWordTest(word), ok));

  test('phrase-like terms', () => {
    assert.deepEqual(['new york', '東京', '東', 'hello'].map(isPhraseLike), [true, true, false, false]);
  });

  test('a dictionary answer as the page shows it', () => {
    assert.deepEqual(readDictionaryEntry({ ipa: '  həˈloʊ \n', reading: 'r'.repeat(81), partOfSpeech: ' Phrasal Verb ', meaning: ' a  greeting ' }),
      { ipa: 'həˈloʊ', reading: null, partOfSpeech: 'phrasal verb', meaning: 'a greeting' });
    assert.deepEqual(readDictionaryEntry({ partOfSpeech: 'gerund', meaning: 7 }), { ipa: null, reading: null, partOfSpeech: null, meaning: null });
    assert.deepEqual(readDictionaryEntry(null), { ipa: null, reading: null, partOfSpeech: null, meaning: null });
  });
});
