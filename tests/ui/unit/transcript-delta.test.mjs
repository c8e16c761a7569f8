import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { transcriptMessage, applyTranscriptMessage, listChange } from '../../../ui/shared/transcript-delta.js';
import { createOverlaySync } from '../../../ui/main/overlay-bridge.js';
import { captionWindow } from '../../../ui/overlay/page-rules.js';
import { renderCaptions, createCaptionState, applySync } from '../../../ui/overlay/caption-model.js';

const word = (text, startMs, extra = {}) => ({ text, isFinal: true, startMs, endMs: startMs + 200, speaker: '1', ...extra });
const EMPTY = { seq: null, finalTokens: [], provisionalTokens: [] };
// What the receiver gets: a copy, as the bus delivers it.
const wire = (message) => JSON.parse(JSON.stringify(message));

describe('the transcript messages to the overlay', () => {
  const a = word('a', 0);
  const b = word(' b.', 200, { isEndpoint: true });
  const c = word('c', 400);
  const c2 = word('C.', 400, { isEndpoint: true });
  const d = word('d', 600);
  // Each step is the sender's list after a change, and what the change is.
  const steps = [
    ['words appended', [a, b], { drop: 0, keep: 0, tokens: [a, b] }],
    ['more words appended', [a, b, c], { drop: 0, keep: 2, tokens: [c] }],
    ['the last word replaced', [a, b, c2, d], { drop: 0, keep: 2, tokens: [c2, d] }],
    ['the cap drops the oldest', [b, c2, d], { drop: 1, keep: 3, tokens: [] }],
    ['dropped and appended at once', [c2, d, a], { drop: 1, keep: 2, tokens: [a] }],
    ['cleared', [], null],
  ];

  test('a series of changes leaves the receiver with the sender\'s list; only the first and a clear are whole', () => {
    let sent = [];
    let held = applyTranscriptMessage(EMPTY, wire(transcriptMessage(1, null, [], [])));
    let seq = 1;
    for (const [name, list, change] of steps) {
      seq += 1;
      const message = transcriptMessage(seq, sent, list, [word('pending', 900, { isFinal: false })]);
      assert.equal(message.full, change === null && sent.length > 0, name);
      if (change) assert.deepEqual(listChange(sent, list), change, name);
      held = applyTranscriptMessage(held, wire(message));
      assert.ok(held, name);
      assert.deepEqual(held.finalTokens, wire(list), name);
      assert.deepEqual(held.provisionalTokens.map((t) => t.text), ['pending'], name);
      sent = list;
    }
  });

  const refused = [
    ['a missed number', { seq: 5, full: false, drop: 0, keep: 1, tokens: [] }],
    ['the same number again', { seq: 3, full: false, drop: 0, keep: 1, tokens: [] }],
    ['more dropped than held', { seq: 4, full: false, drop: 3, keep: 0, tokens: [] }],
    ['more kept than held', { seq: 4, full: false, drop: 1, keep: 2, tokens: [] }],
    ['a count that is no whole number', { seq: 4, full: false, drop: '1', keep: 0, tokens: [] }],
    ['tokens that are no list', { seq: 4, full: false, drop: 0, keep: 2, tokens: 'x' }],
    ['no message', null],
  ];
  for (const [name, message] of refused) {
    test(`${name} is refused, so the whole list is asked for`, () => {
      const held = { seq: 3, finalTokens: [a, b], provisionalTokens: [] };
      assert.equal(applyTranscriptMessage(held, message), null);
    });
  }

  test('before a whole list no change applies; a whole list starts a new series', () => {
    assert.equal(applyTranscriptMessage(EMPTY, { seq: 1, full: false, drop: 0, keep: 0, tokens: [a] }), null);
    const held = applyTranscriptMessage({ seq: 9, finalTokens: [a], provisionalTokens: [] }, { seq: 1, full: true, finalTokens: [c] });
    assert.deepEqual(held, { seq: 1, finalTokens: [c], provisionalTokens: [] });
    assert.ok(applyTranscriptMessage(held, { seq: 2, full: false, drop: 0, keep: 1, tokens: [d] }));
  });
});

describe('the main window\'s side of the series', () => {
  function harness() {
    const state = { finalTokens: [], provisionalTokens: [], status: 'disconnected', isRunning: false };
    const sent = [];
    const sync = createOverlaySync({
      store: { getState: () => state },
      emit: async (event, payload) => { sent.push(wire(payload)); },
      overlayVisible: async () => true,
    });
    return { state, sent, sync };
  }
  const settle = () => new Promise((resolve) => setImmediate(resolve));

  test('numbered changes after a whole list; an overlay that asks gets the whole list again', async () => {
    const { state, sent, sync } = harness();
    const tokens = [word('one', 0), word(' two.', 200, { isEndpoint: true }), word('three', 400)];
    state.finalTokens = tokens.slice(0, 1);
    sync.request();
    await settle();
    state.finalTokens = tokens.slice(0, 3);
    sync.request();
    await settle();
    sync.requestWhole();
    await settle();
    assert.deepEqual(sent.map((m) => [m.seq, m.full, m.full ? m.finalTokens.length : m.tokens.length]), [[1, true, 1], [2, false, 2], [3, true, 3]]);
    let held = EMPTY;
    for (const m of sent) held = applyTranscriptMessage(held, m);
    assert.deepEqual(held.finalTokens.map((t) => t.text), ['one', ' two.', 'three']);
  });

  test('a message that could not be delivered is followed by the whole list', async () => {
    const { state } = harness();
    const sent = [];
    let fail = true;
    const failing = createOverlaySync({
      store: { getState: () => state },
      emit: async (event, payload) => {
        sent.push(wire(payload));
        if (fail) throw new Error('no overlay page');
      },
      overlayVisible: async () => true,
    });
    state.finalTokens = [word('one', 0)];
    failing.request();
    await settle();
    fail = false;
    state.finalTokens = [word('one', 0), word('two', 100)];
    failing.request();
    await settle();
    assert.deepEqual(sent.map((m) => m.full), [true, true]);
  });
});

describe('the lines the overlay reads', () => {
  // A long session: 300 lines of three words, every third translated.
  const tokens = [];
  for (let i = 0; i < 300; i += 1) {
    const at = i * 1000;
    tokens.push(word(`Line ${i}`, at, { segmentId: `s${i}` }), word(' goes', at + 200, { segmentId: `s${i}` }),
      word(' on.', at + 400, { segmentId: `s${i}`, isEndpoint: true }));
    if (i % 3 === 2) tokens.push(word(`Dòng ${i}.`, at, { segmentId: `s${i}`, translationStatus: 'translation', isEndpoint: true }));
  }
  const settings = { overlay: { maxVisibleLines: 4 }, sourceLanguageHints: ['en'] };
  const render = (list, options) => {
    const state = createCaptionState();
    applySync(state, { finalTokens: list, provisionalTokens: [word('next', 400000, { isFinal: false })] });
    return renderCaptions(state, settings, options).html;
  };

  for (const view of ['both', 'source', 'translated']) {
    test(`view ${view}: the newest tokens show what the whole list shows`, () => {
      const window = captionWindow(tokens, 4);
      assert.ok(window.length < 60, `${window.length} tokens`);
      assert.equal(render(window, { view }), render(tokens, { view }));
      assert.equal(render(captionWindow(tokens, 2), { view, lastTwoPairs: true }), render(tokens, { view, lastTwoPairs: true }));
    });
  }

  test('a list without closed lines is read whole', () => {
    const open = tokens.map((t) => ({ ...t, isEndpoint: false, text: t.text.replace('.', '') }));
    assert.equal(captionWindow(open, 4), open);
  });
});
