import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  createCaptionState, applySync, applyResponse, applyClear, mergeFinalTokens, buildLines, chooseLines, pairLines,
  renderCaptions, createLineMemo,
} from '../../../ui/overlay/caption-model.js';
import { assembleCaptionLines } from '../../../ui/shared/caption-lines.js';
import { CAPTION_ORDERS } from './fixtures/caption-orders.mjs';

const src = (text, startMs, endMs, extra = {}) => ({ text, isFinal: true, startMs, endMs, ...extra });
const tr = (text, startMs, endMs, extra = {}) => ({ ...src(text, startMs, endMs, extra), translationStatus: 'translation' });
const texts = (lines) => lines.map((l) => l.text);

describe('overlay line grouping', () => {
  const cases = [
    ['a pause of 800 ms without segment ids splits the line', [src('hello', 0, 500), src(' there', 1300, 1600)], ['Hello', 'There']],
    ['a pause of 600 ms keeps one line', [src('hello', 0, 500), src(' there', 1100, 1400)], ['Hello there']],
    ['a digit and a period before a digit continue the number', [src('costs 3.', 0, 100), src('5', 150, 200)], ['Costs 3.5']],
    ['a word and a period before a word end the sentence', [src('see you.', 0, 100), src(' next', 150, 200)], ['See you.', 'Next']],
    ['a segment id holds a line together across a long pause',
      [src('one', 0, 100, { segmentId: 'a' }), src(' two', 5000, 5100, { segmentId: 'a' })], ['One two']],
    ['a segment change splits even without a pause',
      [src('one', 0, 100, { segmentId: 'a' }), src(' two', 110, 200, { segmentId: 'b' })], ['One', 'Two']],
    ['a speaker change splits', [src('yes', 0, 100, { speaker: '1' }), src(' no', 110, 200, { speaker: '2' })], ['Yes', 'No']],
    ['an endpoint adds the closing period, after the end markers are dropped',
      [src('done', 0, 100), src('<END>', 110, 120, { isEndpoint: true })], ['Done.']],
    ['an endpoint after a comma adds no period', [src('well,', 0, 100, { isEndpoint: true })], ['Well,']],
    ['tokens arriving out of order are placed by time', [src(' world', 300, 400), src('hello', 0, 200)], ['Hello world']],
  ];
  for (const [name, tokens, expected] of cases) {
    test(name, () => assert.deepEqual(texts(buildLines(tokens, {})), expected));
  }

  test('a soft break followed by new speech 700 ms later becomes a sentence; 300 ms later it does not', () => {
    const soft = (gap) => [src('and then', 0, 1000, { isSoftEndpoint: true }), src('we left', 1000 + gap, 1500 + gap)];
    const late = buildLines(soft(700), {});
    assert.deepEqual(texts(late), ['And then.', 'We left']);
    assert.deepEqual(late.map((l) => [l.endedByEndpoint, l.endedBySoftBreak]), [[true, false], [false, false]]);
    const early = buildLines(soft(300), {});
    assert.deepEqual(texts(early), ['And then', 'we left']);
    assert.equal(early[1].startsAfterSoftBreak, true);
  });

  // The main window's lines of the same tokens: both windows show the same
  // words, translations included.
  const mainTexts = (tokens, settings) => assembleCaptionLines(tokens, settings, 'both').map((l) => l.text);
  const sameWords = [
    ['a translation is spaced and capitalised', [src('hello', 0, 100), tr('xin  chào', 0, 100)], ['Hello', 'Xin chào']],
    ['a percentage keeps its figure together', [src('sales rose 12 %', 0, 100), tr('doanh số tăng 12 %', 0, 100)],
      ['Sales rose 12%', 'Doanh số tăng 12%']],
    ['a translation after a soft break keeps its letter case',
      [tr('và rồi', 0, 1000, { isSoftEndpoint: true }), tr(' chúng tôi đi', 1300, 1500)], ['Và rồi', 'chúng tôi đi']],
  ];
  for (const [name, tokens, expected] of sameWords) {
    test(`both windows: ${name}`, () => {
      assert.deepEqual(texts(buildLines(tokens, {})), expected);
      assert.deepEqual(mainTexts(tokens, {}), expected);
    });
  }

  const views = [
    ['source', ['Hi']],
    ['translated', ['Chào']],
    ['both', ['Hi', 'Chào']],
  ];
  for (const [view, expected] of views) {
    test(`view ${view}`, () => assert.deepEqual(texts(buildLines([src('hi', 0, 100), tr('Chào', 0, 100)], {}, view)), expected));
  }

  test('view translated shows source text spoken after the last translation, else the source', () => {
    const tokens = [src('hi.', 0, 100), tr('Chào.', 0, 100), src(' next words', 200, 300)];
    assert.deepEqual(texts(buildLines(tokens, {}, 'translated')), ['Next words']);
    assert.deepEqual(texts(buildLines([src('only source', 0, 100)], {}, 'translated')), ['Only source']);
  });
});

describe('overlay pairs and line choice', () => {
  // Three translated pairs P1..P3 and a newer untranslated source line S4.
  const tokens = [
    src('one.', 0, 100, { segmentId: '1' }), tr('Một.', 0, 0, { segmentId: '1' }),
    src('two.', 1000, 1100, { segmentId: '2' }), tr('Hai.', 0, 0, { segmentId: '2' }),
    src('three.', 2000, 2100, { segmentId: '3' }), tr('Ba.', 0, 0, { segmentId: '3' }),
    src('four.', 3000, 3100, { segmentId: '4' }),
  ];
  const lines = buildLines(tokens, {});
  const cases = [
    [4, ['Three.', 'Ba.', 'Four.']],
    [5, ['Two.', 'Hai.', 'Three.', 'Ba.', 'Four.']],
    [2, ['Four.']],
    [7, ['One.', 'Một.', 'Two.', 'Hai.', 'Three.', 'Ba.', 'Four.']],
  ];
  for (const [n, expected] of cases) {
    test(`${n} lines in view both never split a pair`, () => assert.deepEqual(texts(chooseLines(lines, 'both', n)), expected));
  }

  test('an untranslated line between translated ones is shown', () => {
    const gap = buildLines([
      src('one.', 0, 100, { segmentId: '1' }), tr('Một.', 0, 0, { segmentId: '1' }),
      src('two.', 1000, 1100, { segmentId: '2' }),
      src('three.', 2000, 2100, { segmentId: '3' }), tr('Ba.', 0, 0, { segmentId: '3' }),
    ], {});
    assert.deepEqual(texts(chooseLines(gap, 'both', 4)), ['Two.', 'Three.', 'Ba.']);
    assert.deepEqual(texts(chooseLines(gap, 'both', 5)), ['One.', 'Một.', 'Two.', 'Three.', 'Ba.']);
  });

  test('auto-fitted fullscreen shows the last two pairs', () => {
    assert.deepEqual(texts(chooseLines(lines, 'both', 2, true)), ['Three.', 'Ba.', 'Four.']);
    assert.deepEqual(texts(chooseLines(lines, 'source', 2, true)), ['Three.', 'Four.']);
  });

  const timed = [
    ['a segment id that matches no source line: the newest line starting at or before it',
      [src('early.', 0, 1000, { segmentId: 'a' }), src('late.', 5000, 6000, { segmentId: 'b' }), tr('Muộn.', 5000, 6100, { segmentId: 'zz' })],
      [['Early.', null], ['Late.', 'Muộn.']]],
    ['of that speaker only',
      [src('mine.', 0, 900, { speaker: '1' }), src('yours.', 1000, 1900, { speaker: '2' }), tr('Của tôi.', 0, 300, { speaker: '1' }),
        tr('Của bạn.', 1000, 1300, { speaker: '2' })],
      [['Mine.', 'Của tôi.'], ['Yours.', 'Của bạn.']]],
    ['stamped before every line: the nearest in time',
      [src('early.', 1000, 2000), src('late.', 5000, 6000), tr('Muộn.', 900, 9900)], [['Early.', null], ['Late.', 'Muộn.']]],
  ];
  for (const [name, tokens, expected] of timed) {
    test(name, () => {
      const { pairs, unpaired } = pairLines(buildLines(tokens, {}));
      assert.deepEqual(pairs.map((p) => [p.source.text, p.translated?.text ?? null]), expected);
      assert.deepEqual(unpaired, []);
    });
  }

  test('a translation without any time takes the first source line still free', () => {
    const some = buildLines([src('a.', 0, 10, { segmentId: 'a' }), src('b.', 20, 30, { segmentId: 'b' }),
      tr('A.', null, null, { segmentId: 'x' }), tr('B.', null, null, { segmentId: 'y' })], {});
    assert.deepEqual(pairLines(some).pairs.map((p) => p.translated?.text), ['A.', 'B.']);
  });
});

// The overlay's lines as rows of [speaker, source, translation], a
// translation line taken as the one under the source line before it.
function rowsOf(lines) {
  const rows = [];
  for (const line of lines) {
    if (!line.isTranslated) rows.push([line.speaker, line.text, null]);
    else if (rows.length > 0 && rows.at(-1)[2] === null) rows.at(-1)[2] = line.text;
    else rows.push([line.speaker, null, line.text]);
  }
  return rows;
}

describe('token orders of a session, as the overlay shows them', () => {
  const settings = { overlay: { maxVisibleLines: 12 }, sourceLanguageHints: ['en'] };
  for (const { name, finals, provisional = [], rows } of CAPTION_ORDERS) {
    test(name, () => {
      const state = createCaptionState();
      applySync(state, { finalTokens: finals, provisionalTokens: provisional });
      assert.deepEqual(rowsOf(renderCaptions(state, settings).lines), rows);
    });
  }

  test('with four lines, the newest lines: speaker 2\'s final line stays when speaker 1\'s provisional translation arrives', () => {
    const state = createCaptionState();
    const finals = [
      src('Good morning everyone.', 0, 300, { speaker: '1' }), tr('Chào buổi sáng mọi người.', 0, 300, { speaker: '1' }),
      src('How are you?', 1000, 1300, { speaker: '2' }),
    ];
    const settings4 = { overlay: { maxVisibleLines: 4 } };
    applySync(state, { finalTokens: finals, provisionalTokens: [
      { text: 'I am', isFinal: false, startMs: 1800, endMs: 2100, speaker: '1' },
      { text: 'Tôi', isFinal: false, startMs: 1800, endMs: 2100, speaker: '1', translationStatus: 'translation' },
    ] });
    assert.deepEqual(texts(renderCaptions(state, settings4).lines), ['How are you?', 'I am', 'Tôi']);
    applySync(state, { finalTokens: [...finals, tr('Bạn khỏe không?', 1000, 1300, { speaker: '2' })], provisionalTokens: [] });
    assert.deepEqual(texts(renderCaptions(state, settings4).lines),
      ['Good morning everyone.', 'Chào buổi sáng mọi người.', 'How are you?', 'Bạn khỏe không?']);
  });
});

describe('overlay token intake', () => {
  test('a provisional response of translations only keeps the provisional source', () => {
    const state = createCaptionState();
    applyResponse(state, { tokens: [{ text: 'hel', isFinal: false, startMs: 0 }] });
    applyResponse(state, { tokens: [{ text: 'xin', isFinal: false, translationStatus: 'translation' }] });
    assert.deepEqual(state.provisionalTokens.map((t) => t.text), ['hel']);
    applyResponse(state, { tokens: [{ text: 'hello', isFinal: true, startMs: 0 }], endpoint: true });
    assert.deepEqual(state.provisionalTokens, []);
    assert.equal(state.finalTokens[0].isEndpoint, true);
  });

  test('after the first sync, responses are ignored for good; clear empties both lists', () => {
    const state = createCaptionState();
    applySync(state, { finalTokens: [src('a', 0, 1)], provisionalTokens: 'bad' });
    assert.equal(applyResponse(state, { tokens: [src('b', 5, 6)] }), false);
    assert.deepEqual(state.finalTokens.map((t) => t.text), ['a']);
    assert.deepEqual(state.provisionalTokens, []);
    applyClear(state);
    assert.equal(applyResponse(state, { tokens: [src('c', 5, 6)] }), false);
    assert.deepEqual(state.finalTokens, []);
  });

  test('sync keeps the newest 2000 final and 200 provisional tokens', () => {
    const state = createCaptionState();
    const many = (n) => Array.from({ length: n }, (_, i) => src(`w${i}`, i, i));
    applySync(state, { finalTokens: many(2500), provisionalTokens: many(300) });
    assert.equal(state.finalTokens.length, 2000);
    assert.equal(state.finalTokens[0].text, 'w500');
    assert.equal(state.provisionalTokens.length, 200);
  });

  test('merge drops duplicates, also inside one batch, and orders by start without translations', () => {
    const merged = mergeFinalTokens([src('b', 20, 30)], [src('a', 0, 10), src('a', 0, 10), src('c', null, null), src('b', 20, 30)]);
    assert.deepEqual(merged.map((t) => t.text), ['a', 'b', 'c']);
    const withTranslation = mergeFinalTokens([src('b', 20, 30)], [tr('x', 0, 0), tr('x', 0, 0), src('a', 0, 10)]);
    assert.deepEqual(withTranslation.map((t) => t.text), ['b', 'x', 'a']);
  });
});

describe('a sentence across the final and provisional words', () => {
  const prov = (text, startMs, endMs, extra = {}) => ({ ...src(text, startMs, endMs, extra), isFinal: false });
  const cases = [
    ['open final words go on with the provisional ones', [src('and', 0, 200), src(' the', 250, 400)],
      [prov(' warranty', 450, 700), prov(' terms', 750, 900)], [['And the warranty terms', 'provisional']]],
    ['a sentence end closes the final line', [src('and the end.', 0, 400)], [prov(' warranty terms', 450, 900)],
      [['And the end.', 'final'], ['Warranty terms', 'provisional']]],
    ['an endpoint closes the final line', [src('and the', 0, 400, { isEndpoint: true })], [prov(' warranty terms', 450, 900)],
      [['And the.', 'final'], ['Warranty terms', 'provisional']]],
    ['another speaker starts a line of their own', [src('and the', 0, 400, { speaker: '1' })],
      [prov(' warranty terms', 450, 900, { speaker: '2' })], [['And the', 'final'], ['Warranty terms', 'provisional']]],
    ['a pause of 800 ms splits as it does within a list', [src('and the', 0, 400)], [prov(' warranty terms', 1200, 1500)],
      [['And the', 'final'], ['Warranty terms', 'provisional']]],
    ['another segment splits', [src('and the', 0, 400, { segmentId: 'a' })], [prov(' warranty terms', 450, 900, { segmentId: 'b' })],
      [['And the', 'final'], ['Warranty terms', 'provisional']]],
    ['one segment goes on after a long pause', [src('and the', 0, 400, { segmentId: 'a' })],
      [prov(' warranty terms', 3000, 3300, { segmentId: 'a' })], [['And the warranty terms', 'provisional']]],
  ];
  for (const [name, finalTokens, provisionalTokens, expected] of cases) {
    test(name, () => {
      const state = createCaptionState();
      applySync(state, { finalTokens, provisionalTokens });
      const { lines } = renderCaptions(state, {}, { memo: createLineMemo() });
      assert.deepEqual(lines.map((l) => [l.text, l.provisional ? 'provisional' : 'final']), expected);
    });
  }

  test('the translation of the sentence stays under it', () => {
    const state = createCaptionState();
    applySync(state, {
      finalTokens: [src('and the', 0, 400, { speaker: '1' }), tr('và', 0, 400, { speaker: '1' })],
      provisionalTokens: [prov(' warranty terms', 450, 900, { speaker: '1' }), prov('các điều khoản', 0, 900, { speaker: '1', translationStatus: 'translation' })],
    });
    assert.deepEqual(renderCaptions(state, {}).texts, ['And the warranty terms', 'Và các điều khoản']);
  });
});

describe('overlay markup', () => {
  test('waiting when there is nothing; escaped text, speaker label and caret otherwise', () => {
    assert.equal(renderCaptions(createCaptionState(), {}).html, null);
    const state = createCaptionState();
    applySync(state, {
      finalTokens: [src('<b>&"it\'s"', 0, 10, { speaker: 'speaker_02' })],
      provisionalTokens: [{ text: '  more', isFinal: false, startMs: 2000, speaker: '3' }],
    });
    const settings = { overlay: { showSpeakerNames: true }, speakerLabels: { 3: ' Ann ' }, enableTextCleanup: false };
    assert.equal(renderCaptions(state, settings).html,
      '<div class="overlay-line kind-source final"><span class="overlay-speaker">Speaker 2:</span>'
      + '<span class="overlay-text">&lt;b&gt;&amp;&quot;it&#39;s&quot;</span></div>'
      + '<div class="overlay-line kind-source provisional"><span class="overlay-speaker">Ann:</span>'
      + '<span class="overlay-text">more</span><span class="overlay-caret"></span></div>');
  });

  test('the signature follows the shown lines; four lines unless set, twelve at most', () => {
    const state = createCaptionState();
    applySync(state, { finalTokens: Array.from({ length: 20 }, (_, i) => src(`w${i}.`, i * 1000, i * 1000 + 10)) });
    const out = renderCaptions(state, {});
    assert.equal(out.lines.length, 4);
    assert.equal(out.signature, 's16000|s17000|s18000|s19000');
    assert.equal(renderCaptions(state, { overlay: { maxVisibleLines: 40 } }).lines.length, 12);
  });
});

describe('lines taken again from the last render', () => {
  // A session as the main window hands it on: each line's words arrive
  // provisional, then final; every other line's translation follows; one
  // word comes late and sorts into the line before; one final word is
  // replaced by a copy marked as the end.
  const messages = [];
  let finals = [];
  const say = (provisional) => messages.push({ finalTokens: finals, provisionalTokens: provisional });
  for (let i = 0; i < 12; i += 1) {
    const at = i * 1000;
    const speaker = String(1 + (i % 2));
    const head = src(`line ${i}`, at, at + 300, { speaker, segmentId: `s${i}` });
    const rest = src(' goes on.', at + 300, at + 600, { speaker, segmentId: `s${i}` });
    say([{ ...head, isFinal: false }]);
    say([{ ...head, isFinal: false }, { ...rest, isFinal: false }]);
    finals = [...finals, head, rest];
    say([]);
    if (i % 2 === 1) {
      finals = [...finals, tr(`Dòng ${i}.`, at, at + 600, { speaker, segmentId: `s${i}` })];
      say([]);
    }
    if (i === 6) {
      finals = [...finals.slice(0, -3), src(' late', at + 250, at + 290, { speaker, segmentId: `s${i}` }), ...finals.slice(-3)];
      say([]);
    }
    if (i === 9) {
      finals = finals.map((t, k) => (k === finals.length - 2 ? { ...t, isEndpoint: true } : t));
      say([]);
    }
  }
  const settings = { overlay: { maxVisibleLines: 4, showSpeakerNames: true }, sourceLanguageHints: ['en'] };
  const options = [
    ['view both', { view: 'both' }],
    ['view source', { view: 'source' }],
    ['view translated', { view: 'translated' }],
    ['the last two pairs', { view: 'both', lastTwoPairs: true }],
  ];
  for (const [name, opts] of options) {
    test(`${name}: after every message the same as a render of its own`, () => {
      const memo = createLineMemo();
      messages.forEach((message, i) => {
        const state = createCaptionState();
        applySync(state, message);
        assert.deepEqual(renderCaptions(state, settings, { ...opts, memo }), renderCaptions(state, settings, opts), `message ${i}`);
      });
    });
  }

  test('another view or another settings record builds the lines again', () => {
    const memo = createLineMemo();
    const state = createCaptionState();
    applySync(state, messages.at(-1));
    const other = { ...settings, enableTextCleanup: false };
    for (const [view, s] of [['both', settings], ['source', settings], ['source', other], ['both', other]]) {
      assert.deepEqual(renderCaptions(state, s, { view, memo }), renderCaptions(state, s, { view }), `${view} ${s === other ? 'without clean-up' : ''}`);
    }
  });
});
