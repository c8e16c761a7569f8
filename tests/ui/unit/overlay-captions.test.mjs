import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  createCaptionState, applySync, applyResponse, applyClear, mergeFinalTokens, buildLines, chooseLines, pairLines,
  renderCaptions,
} from '../../../ui/overlay/caption-model.js';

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

  test('translations keep the service text; the source is cleaned', () => {
    const lines = buildLines([src('hello', 0, 100), tr('xin  chào', 0, 100)], {});
    assert.deepEqual(texts(lines), ['Hello', 'xin  chào']);
  });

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
    [2, ['Three.', 'Ba.', 'Four.']],
    [7, ['One.', 'Một.', 'Two.', 'Hai.', 'Three.', 'Ba.', 'Four.']],
  ];
  for (const [n, expected] of cases) {
    test(`${n} lines in view both never split a pair`, () => assert.deepEqual(texts(chooseLines(lines, 'both', n)), expected));
  }

  test('auto-fitted fullscreen shows the last two pairs', () => {
    assert.deepEqual(texts(chooseLines(lines, 'both', 2, true)), ['Three.', 'Ba.', 'Four.']);
    assert.deepEqual(texts(chooseLines(lines, 'source', 2, true)), ['Three.', 'Four.']);
  });

  test('a translation whose segment id matches no source pairs with the nearest source in time', () => {
    const some = buildLines([
      src('early.', 0, 1000, { segmentId: 'a' }), src('late.', 5000, 6000, { segmentId: 'b' }),
      tr('Muộn.', 4800, 6100, { segmentId: 'zz' }),
    ], {});
    const { pairs, unpaired } = pairLines(some);
    assert.deepEqual(pairs.map((p) => [p.source.text, p.translated?.text ?? null]), [['Early.', null], ['Late.', 'Muộn.']]);
    assert.deepEqual(unpaired, []);
  });

  test('a translation without any time takes the first source line still free', () => {
    const some = buildLines([src('a.', 0, 10, { segmentId: 'a' }), src('b.', 20, 30, { segmentId: 'b' }),
      tr('A.', null, null, { segmentId: 'x' }), tr('B.', null, null, { segmentId: 'y' })], {});
    assert.deepEqual(pairLines(some).pairs.map((p) => p.translated?.text), ['A.', 'B.']);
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

  test('the signature follows the shown lines and the default of six lines', () => {
    const state = createCaptionState();
    applySync(state, { finalTokens: Array.from({ length: 8 }, (_, i) => src(`w${i}.`, i * 1000, i * 1000 + 10)) });
    const out = renderCaptions(state, {});
    assert.equal(out.lines.length, 6);
    assert.equal(out.signature, 's2000|s3000|s4000|s5000|s6000|s7000');
  });
});
