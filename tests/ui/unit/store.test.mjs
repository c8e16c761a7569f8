import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  UiStateStore, mergeFinalTokens, markResponseEndpoints, tokenIdentityKey,
} from '../../../ui/shared/store.js';
import { transcriptRows } from '../../../ui/main/live/transcript-rows.js';
import { createCaptionState, applySync, renderCaptions } from '../../../ui/overlay/caption-model.js';

const src = (text, startMs, extra = {}) => ({ text, isFinal: true, startMs, endMs: startMs + 100, speaker: '1', ...extra });
const tr = (text, startMs, extra = {}) => src(text, startMs, { translationStatus: 'translation', ...extra });
const prov = (text, startMs, extra = {}) => ({ ...src(text, startMs, extra), isFinal: false });
const texts = (list) => list.map((t) => t.text);
const starts = (list) => list.map((t) => t.startMs);

describe('mergeFinalTokens', () => {
  const cases = [
    ['repeated source token kept once', [src('a', 0)], [src('a', 0)], ['a']],
    ['segment id makes a different token', [src('a', 0, { segmentId: 1 })], [src('a', 0, { segmentId: 2 })], ['a', 'a']],
    ['missing and null fields are the same', [src('a', 0, { language: null })], [src('a', 0)], ['a']],
    ['translated tokens are never de-duplicated', [tr('x', 0)], [tr('x', 0)], ['x', 'x']],
    ['status compared case-insensitively', [], [src('x', 0, { translationStatus: 'TRANSLATED' }), src('x', 0, { translationStatus: 'Translated' })], ['x', 'x']],
    ['late token sorted before later ones', [src('b', 200)], [src('a', 100)], ['a', 'b']],
    ['tokens without start go last, in order', [src('n1', undefined), src('b', 200)], [src('n2', null), src('a', 100)], ['a', 'b', 'n1', 'n2']],
    ['equal starts keep walk order', [src('b', 100)], [src('a', 100)], ['b', 'a']],
    ['a translated token keeps arrival order', [src('b', 200)], [tr('x', 150), src('a', 100)], ['b', 'x', 'a']],
    ['numeric strings are no start', [src('b', '5')], [src('a', 100)], ['a', 'b']],
  ];
  for (const [name, existing, incoming, expected] of cases) {
    test(name, () => assert.deepEqual(texts(mergeFinalTokens(existing, incoming, 1200)), expected));
  }

  test('existing token wins and keeps its endpoint mark', () => {
    const out = mergeFinalTokens([src('a', 0, { isEndpoint: true })], [src('a', 0, { isEndpoint: false })]);
    assert.equal(out.length, 1);
    assert.equal(out[0].isEndpoint, true);
  });

  test('limit keeps the last tokens after sorting', () => {
    const incoming = [src('c', 300), src('a', 100), src('b', 200)];
    assert.deepEqual(texts(mergeFinalTokens([], incoming, 2)), ['b', 'c']);
  });

  test('identity key order and empty fields', () => {
    assert.equal(tokenIdentityKey({ text: 'hi', startMs: 0, segmentId: 7 }), 'hi|0||||||7');
  });
});

describe('markResponseEndpoints', () => {
  test('marks the last final source and last final translated token on copies', () => {
    const tokens = [src('a', 0), src('b', 100), tr('x', 0), tr('y', 100), prov('p', 200)];
    const out = markResponseEndpoints({ tokens, endpoint: true });
    assert.deepEqual(out.map((t) => Boolean(t.isEndpoint)), [false, true, false, true, false]);
    assert.equal(tokens[1].isEndpoint, undefined, 'the caller\'s record is untouched');
  });
  test('without endpoint the tokens pass unchanged', () => {
    const tokens = [src('a', 0)];
    assert.equal(markResponseEndpoints({ tokens, endpoint: false }), tokens);
  });
});

describe('UiStateStore transcript', () => {
  test('subscribe calls at once, notifies in order, and unsubscribes', () => {
    const store = new UiStateStore();
    const calls = [];
    const off = store.subscribe(() => calls.push('a'));
    store.subscribe(() => calls.push('b'));
    store.setConnectionStatus('connected', '');
    off();
    store.setIsRunning(true);
    assert.deepEqual(calls, ['a', 'b', 'a', 'b', 'b']);
  });

  test('1300 distinct tokens: 1200 shown, all archived', () => {
    const store = new UiStateStore();
    const tokens = Array.from({ length: 1300 }, (_, i) => src(`t${i}`, i * 10));
    store.addTranscriptResponse({ tokens });
    const { finalTokens } = store.getState();
    assert.equal(finalTokens.length, 1200);
    assert.equal(finalTokens[0].text, 't100');
    assert.equal(store.getFinalTokenArchiveSize(), 1300);
    assert.equal(store.getFullFinalTokens().length, 1300);
  });

  describe('the shown list after each response is the merge of the list before it and the response', () => {
    // Starts well past the range where a restarted service clock is suspected.
    const T = 100000;
    const batches = (n, size, make) => Array.from({ length: Math.ceil(n / size) }, (_, b) => ({
      tokens: Array.from({ length: Math.min(size, n - b * size) }, (__, k) => make(b * size + k)),
    }));
    const run = (responses, prepare = () => {}) => {
      const store = new UiStateStore();
      prepare(store);
      for (const [i, payload] of responses.entries()) {
        const before = store.getState().finalTokens;
        store.addTranscriptResponse(payload);
        const finals = markResponseEndpoints(payload).filter((t) => t.isFinal);
        if (!finals.some((t) => !t.translationStatus) && payload.endpoint) continue;
        assert.deepEqual(store.getState().finalTokens, mergeFinalTokens(before, finals, 1200), `after response ${i}`);
      }
      return store.getState().finalTokens;
    };
    const cases = [
      ['tokens in order, past the cap', () => batches(1300, 3, (i) => src(`t${i}`, T + i * 10))],
      ['late tokens and repeats of shown ones', () => [
        ...batches(30, 3, (i) => src(`t${i}`, T + i * 10)),
        { tokens: [src('t5', T + 50), src('late', T + 55), src('t29', T + 290)] },
        { tokens: [src('late', T + 55), src('new', T + 1000)], endpoint: true },
      ]],
      ['translations keep the arrival order until the cap drops the last of them; then the list is in start order', () => [
        { tokens: [src('b', T + 200), tr('x', T + 150), src('a', T + 100)] },
        ...batches(1199, 4, (i) => src(`t${i}`, T + 1000 + i * 10)),
        { tokens: [src('early', T + 500)] },
        { tokens: [src('earlier', T + 400), src('last', T + 99999)] },
      ]],
      ['a repeat of a token the cap dropped comes back; one still shown does not', () => [
        ...batches(1250, 5, (i) => src(`t${i}`, T + i * 10)),
        { tokens: [tr('x', T + 12500)] },
        { tokens: [src('t0', T), src('t1249', T + 12490)] },
      ]],
      ['an end of utterance without a final source token, then more', () => [
        ...batches(12, 3, (i) => src(`t${i}`, T + i * 10)),
        { tokens: [], endpoint: true },
        { tokens: [src('t11', T + 110), src('t12', T + 120)] },
      ]],
      ['tokens without a start', () => [
        { tokens: [src('n1', null), src('a', T)] },
        { tokens: [src('n2', undefined), src('n1', null), src('b', T + 10)] },
      ]],
    ];
    for (const [name, responses] of cases) test(name, () => run(responses()));

    test('a replaced list with a repeated token is merged as a whole, then in steps', () => {
      const shown = run([{ tokens: [src('c', T + 30)] }, { tokens: [src('d', T + 40)] }],
        (store) => store.replaceTranscript([src('a', T), src('b', T + 10), src('a', T)]));
      assert.deepEqual(texts(shown), ['a', 'b', 'c', 'd']);
    });
  });

  test('incoming records are never modified', () => {
    const store = new UiStateStore();
    store.addTranscriptResponse({ tokens: [src('a', 95000)] });
    const late = src('b', 300);
    store.addTranscriptResponse({ tokens: [late], endpoint: true });
    assert.equal(late.startMs, 300);
    assert.equal(late.isEndpoint, undefined);
  });

  describe('time epochs', () => {
    const cases = [
      {
        name: 'service clock restart after a long session',
        batches: [[src('a', 90000), src('b', 95000)], [src('c', 300), src('d', 800)]],
        expected: [90000, 95000, 95050, 95550],
      },
      {
        name: 'small restart after 2500 ms is no new epoch',
        batches: [[src('a', 2500)], [src('b', 1500)]],
        expected: [1500, 2500],
      },
      {
        name: 'restart times at 30 s or later are no restart',
        batches: [[src('a', 95000)], [src('b', 30000)]],
        expected: [30000, 95000],
      },
      {
        name: 'translated-only batch never starts an epoch by itself',
        batches: [[src('a', 95000)], [tr('x', 300)]],
        expected: [95000, 300],
      },
      {
        name: 'offset never decreases',
        batches: [[src('a', 95000)], [src('b', 300)], [src('c', 96000)], [src('d', 100)]],
        // after b the offset is 94750; c lands at 190750 and the raw largest start is 96000,
        // so d restarts again from the shifted 190750.
        expected: [95000, 95050, 190750, 190800],
      },
    ];
    for (const { name, batches, expected } of cases) {
      test(name, () => {
        const store = new UiStateStore();
        for (const tokens of batches) store.addTranscriptResponse({ tokens });
        assert.deepEqual(starts(store.getState().finalTokens), expected);
      });
    }

    test('beginTranscriptEpoch places the next batch 50 ms after the shown transcript', () => {
      const store = new UiStateStore();
      store.addTranscriptResponse({ tokens: [src('a', 5000)] });
      store.beginTranscriptEpoch();
      // 4000 alone would not count as a restart of the service's clock.
      store.addTranscriptResponse({ tokens: [src('b', 4000), src('c', 4400)] });
      assert.deepEqual(starts(store.getState().finalTokens), [5000, 5050, 5450]);
      assert.equal(store.getState().finalTokens[1].endMs, 5150, 'end times move with the start');
    });

    test('after beginTranscriptEpoch a batch that is already later keeps its times', () => {
      const store = new UiStateStore();
      store.addTranscriptResponse({ tokens: [src('a', 5000)] });
      store.beginTranscriptEpoch();
      store.addTranscriptResponse({ tokens: [src('b', 7000)] });
      assert.deepEqual(starts(store.getState().finalTokens), [5000, 7000]);
    });

    test('beginTranscriptEpoch on an empty transcript does nothing', () => {
      const store = new UiStateStore();
      store.beginTranscriptEpoch();
      store.addTranscriptResponse({ tokens: [src('a', 7000)] });
      assert.deepEqual(starts(store.getState().finalTokens), [7000]);
    });

    // A session ends; the next one starts while its transcript is still
    // shown. What both windows draw of the next session's first response.
    describe('a new session starts its own lines', () => {
      const settings = { selectedMode: 'transcribe_translate', targetLanguage: 'vi', sourceLanguageHints: ['en'] };
      const earlier = [
        { tokens: [src('the quarterly review.', 0), tr('quý.', 0)], endpoint: true },
        { tokens: [src('and the', 1000)] },
      ];
      const cases = [
        {
          name: 'a provisional translation stays with the new words',
          next: [prov('warranty', 0), prov('保証', 0, { translationStatus: 'translation', language: 'ja' })],
          rows: [['The quarterly review.', 'Quý.', ''], ['And the.', '', '']],
          pending: [['Warranty', '保証']],
        },
        {
          name: 'new words of the same speaker never go on with a line left open',
          next: [prov('warranty terms', 200)],
          rows: [['The quarterly review.', 'Quý.', ''], ['And the.', '', '']],
          pending: [['Warranty terms', '']],
        },
        {
          name: 'new final words start a line of their own',
          next: [src('warranty terms', 200)],
          rows: [['The quarterly review.', 'Quý.', ''], ['And the.', '', ''], ['Warranty terms', '', '']],
          pending: [],
        },
      ];
      for (const { name, next, rows, pending } of cases) {
        test(name, () => {
          const store = new UiStateStore();
          for (const payload of earlier) store.addTranscriptResponse(payload);
          store.beginTranscriptEpoch();
          store.addTranscriptResponse({ tokens: next });
          const { finalTokens, provisionalTokens } = store.getState();
          const drawn = transcriptRows(finalTokens, provisionalTokens, settings);
          assert.deepEqual(drawn.finals.map((r) => [r.original, r.translated, r.pending]), rows);
          assert.deepEqual(drawn.provisional.map((r) => [r.original, r.translated]), pending);
          const overlay = createCaptionState();
          applySync(overlay, { finalTokens, provisionalTokens });
          const shown = renderCaptions(overlay, { ...settings, overlay: { maxVisibleLines: 12 } }).texts;
          assert.deepEqual(shown, [...rows.flatMap(([o, t]) => [o, t]), ...pending.flat()].filter(Boolean));
          // What a save of the new session holds: its own final words alone,
          // never the earlier session's still on screen.
          const ownFinals = next.filter((t) => t.isFinal).map((t) => t.text);
          assert.deepEqual(store.getFullFinalTokens().map((t) => t.text), ownFinals);
          assert.equal(store.getFinalTokenArchiveSize(), ownFinals.length);
        });
      }
    });

    test('clearTranscript resets the epoch state', () => {
      const store = new UiStateStore();
      store.addTranscriptResponse({ tokens: [src('a', 95000)] });
      store.addTranscriptResponse({ tokens: [src('b', 300)] });
      store.clearTranscript();
      store.addTranscriptResponse({ tokens: [src('c', 300)] });
      assert.deepEqual(starts(store.getState().finalTokens), [300]);
    });
  });

  describe('end of utterance without a final source token', () => {
    test('marks the last shown source token and the archive\'s', () => {
      const store = new UiStateStore();
      store.addTranscriptResponse({ tokens: [src('a', 0), src('b', 100), tr('x', 100)] });
      const before = store.getState().finalTokens;
      store.addTranscriptResponse({ tokens: [prov('p', 200)], endpoint: true });
      const after = store.getState().finalTokens;
      assert.notEqual(after, before, 'a new list for listeners');
      assert.deepEqual(after.map((t) => Boolean(t.isEndpoint)), [false, true, false]);
      assert.deepEqual(store.getFullFinalTokens().map((t) => Boolean(t.isEndpoint)), [false, true, false]);
    });
    test('an already marked token leaves the list as it is', () => {
      const store = new UiStateStore();
      store.addTranscriptResponse({ tokens: [src('a', 0)], endpoint: true });
      const before = store.getState().finalTokens;
      store.addTranscriptResponse({ tokens: [], endpoint: true });
      assert.equal(store.getState().finalTokens, before);
    });
  });

  describe('provisional tokens', () => {
    const cases = [
      ['replaced by a payload with source tokens', { tokens: [prov('q', 10)] }, ['q']],
      ['emptied by a source payload without provisional tokens', { tokens: [src('f', 10)] }, []],
      ['kept for a translated-only payload', { tokens: [{ ...tr('x', 10), isFinal: false }] }, ['p']],
      ['emptied by a translated-only payload that is finished', { tokens: [{ ...tr('x', 10), isFinal: false }], finished: true }, []],
      ['kept for an empty payload', { tokens: [] }, ['p']],
    ];
    for (const [name, payload, expected] of cases) {
      test(name, () => {
        const store = new UiStateStore();
        store.addTranscriptResponse({ tokens: [prov('p', 0)] });
        store.addTranscriptResponse(payload);
        assert.deepEqual(texts(store.getState().provisionalTokens), expected);
      });
    }
    test('at most 200 are kept', () => {
      const store = new UiStateStore();
      store.addTranscriptResponse({ tokens: Array.from({ length: 250 }, (_, i) => prov(`p${i}`, i)) });
      const list = store.getState().provisionalTokens;
      assert.equal(list.length, 200);
      assert.equal(list[0].text, 'p50');
    });
  });

  describe('repeated translated batches', () => {
    test('the same batch twice adds its translated tokens once, on every platform', () => {
      const store = new UiStateStore();
      const batch = [src('a', 0), tr('x', 0)];
      store.addTranscriptResponse({ tokens: batch });
      store.addTranscriptResponse({ tokens: batch });
      assert.deepEqual(texts(store.getState().finalTokens), ['a', 'x']);
      assert.equal(store.getFinalTokenArchiveSize(), 3, 'the repeat\'s source token is archived');
    });
    test('the 65th different batch pushes the oldest fingerprint out', () => {
      const store = new UiStateStore();
      const batch = (i) => ({ tokens: [tr(`x${i}`, i)] });
      for (let i = 0; i < 65; i++) store.addTranscriptResponse(batch(i));
      store.addTranscriptResponse(batch(0));
      store.addTranscriptResponse(batch(64));
      const shown = texts(store.getState().finalTokens);
      assert.equal(shown.filter((t) => t === 'x0').length, 2);
      assert.equal(shown.filter((t) => t === 'x64').length, 1);
    });
    test('clearTranscript forgets the batches', () => {
      const store = new UiStateStore();
      store.addTranscriptResponse({ tokens: [tr('x', 0)] });
      store.clearTranscript();
      store.addTranscriptResponse({ tokens: [tr('x', 0)] });
      assert.deepEqual(texts(store.getState().finalTokens), ['x']);
    });
  });

  test('replaceTranscript takes the list as given and continues after it', () => {
    const store = new UiStateStore();
    store.addTranscriptResponse({ tokens: [src('old', 0)] });
    const gen = store.getTranscriptGeneration();
    const list = [...Array.from({ length: 1250 }, (_, i) => src(`t${i}`, 5000 - i))];
    store.replaceTranscript(list, [prov('p', 0)]);
    const state = store.getState();
    assert.equal(state.finalTokens.length, 1200);
    assert.equal(state.finalTokens[0].text, 't50', 'no sort');
    assert.equal(store.getFinalTokenArchiveSize(), 1250);
    assert.deepEqual(texts(state.provisionalTokens), ['p']);
    assert.equal(store.getTranscriptGeneration(), gen + 1);
    // The largest shown start (4950) is the new reference for a restart.
    store.addTranscriptResponse({ tokens: [src('n', 100)] });
    assert.equal(store.getState().finalTokens.at(-1).startMs, 5000);
  });

  test('word highlights bind only to the generation they were read under', () => {
    const store = new UiStateStore();
    const gen = store.getTranscriptGeneration();
    assert.equal(store.bindWordHighlightsSession('s1', gen), true);
    assert.equal(store.getState().wordHighlightsSessionId, 's1');
    store.clearTranscript();
    assert.equal(store.bindWordHighlightsSession('s2', gen), false);
    assert.equal(store.getState().wordHighlightsSessionId, null);
  });

  test('a session start clears the bound highlight session', () => {
    const store = new UiStateStore();
    store.bindWordHighlightsSession('s1', store.getTranscriptGeneration());
    store.setIsRunning(false);
    assert.equal(store.getState().wordHighlightsSessionId, 's1');
    store.setIsRunning(true);
    assert.equal(store.getState().wordHighlightsSessionId, null);
  });

  test('the 201st log entry pushes the oldest out', () => {
    const store = new UiStateStore();
    for (let i = 0; i < 201; i++) store.addLog({ tsMs: i, level: 'info', category: 'x', message: `m${i}` });
    const { logs } = store.getState();
    assert.equal(logs.length, 200);
    assert.equal(logs[0].message, 'm1');
  });
});
