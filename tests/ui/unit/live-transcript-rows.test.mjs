import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { transcriptRows, rowSignature, liveViewRows, LIVE_VIEW_ROWS, LIVE_VIEW_SLACK } from '../../../ui/main/live/transcript-rows.js';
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

  test('the translation still being recognised goes on with the open translation in its letter case', () => {
    const pending = (text, startMs, extra = {}) => src(text, startMs, { isFinal: false, ...extra });
    const { finals: rows } = transcriptRows([src('and the', 0), tr('và', 0)],
      [pending(' warranty terms', 400), pending(' các điều khoản', 0, { translationStatus: 'translation', language: 'vi' })], settings);
    assert.deepEqual(rows.map((r) => [r.original, r.pending, r.translated]), [['And the', ' warranty terms', 'Và các điều khoản']]);
  });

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

describe('rows built again only where the tokens changed', async () => {
  const { UiStateStore } = await import('../../../ui/shared/store.js');
  const { createRowBuilder } = await import('../../../ui/main/live/transcript-rows.js');

  // A session as the service sends it: each line's words arrive provisional
  // first (now and then with a provisional translation), then final with the
  // endpoint; every third line's translation,
  // stamped with its source's start, comes two lines later (with the
  // segment id on every other one); now and then a soft endpoint.
  function* session(lines) {
    const late = [];
    for (let i = 0; i < lines; i += 1) {
      const at = i * 1500;
      const speaker = String(1 + (i % 2));
      const segmentId = `seg-${i}`;
      const words = [`Line ${i}`, ' has', i % 7 === 3 ? ' a pause,' : ' words.'];
      const token = (text, k, extra = {}) => ({ text, startMs: at + k * 300, endMs: at + k * 300 + 250, speaker, language: 'en', segmentId, ...extra });
      yield { tokens: [token(words[0], 0, { isFinal: false })] };
      // Every fourth line's translation shows while its words are still recognised.
      const early = i % 4 === 1 ? [{ text: `Tạm ${i}`, startMs: at, speaker, language: 'vi', translationStatus: 'translation', isFinal: false, segmentId }] : [];
      yield { tokens: [token(words[0], 0, { isFinal: false }), token(words[1], 1, { isFinal: false }), ...early] };
      const soft = i % 7 === 3;
      yield { tokens: words.map((w, k) => token(w, k, { isFinal: true, isSoftEndpoint: soft && k === 2 })), endpoint: !soft };
      if (i % 3 === 0) {
        late.push({ due: i + 2, tokens: [{ text: `Dòng ${i}.`, startMs: at, endMs: at + 900, speaker, language: 'vi',
          translationStatus: 'translation', isFinal: true, segmentId: i % 2 === 0 ? segmentId : null }], endpoint: true });
      }
      while (late.length > 0 && late[0].due <= i) yield late.shift();
    }
  }
  const view = (rows) => rows.map((r) => [r.key, r.speakerText, r.original, r.translated, r.pending, r.lineKey].join(' | '));

  for (const [name, mode] of [['translating', 'transcribe_translate'], ['transcribing', 'transcribe_only']]) {
    test(`${name}: every response gives the rows a whole build gives, past the token cap`, () => {
      const store = new UiStateStore();
      const s = { ...settings, selectedMode: mode };
      const builder = createRowBuilder();
      let step = 0;
      let capped = false;
      for (const response of session(450)) {
        store.addTranscriptResponse(response);
        const { finalTokens, provisionalTokens } = store.getState();
        const got = builder.rows(finalTokens, provisionalTokens, s);
        capped ||= finalTokens.length === 1200;
        step += 1;
        if (step % 40 !== 0 && step < 1300) continue;
        const want = transcriptRows(finalTokens, provisionalTokens, s);
        // A row goes once its first words fell to the token cap, where a
        // whole build shows what is left of it (and may hang a translation
        // whose line fell to the cap under the next line).
        const cut = want.finals.length - got.finals.length;
        assert.ok(cut >= 0 && cut <= 2, `response ${step}: ${cut} rows cut`);
        assert.deepEqual(view(got.finals).slice(1), view(want.finals).slice(cut + 1), `response ${step}`);
        assert.equal(got.finals[0]?.original, want.finals[cut]?.original);
        assert.deepEqual(view(got.provisional), view(want.provisional), `response ${step}`);
      }
      assert.ok(capped, 'the session reached the token cap');
    });
  }

  test('a provisional response keeps every final row; a final one keeps all but the newest rows', () => {
    const store = new UiStateStore();
    const builder = createRowBuilder();
    const responses = [...session(40)];
    for (const r of responses.slice(0, -3)) {
      store.addTranscriptResponse(r);
      builder.rows(store.getState().finalTokens, store.getState().provisionalTokens, settings);
    }
    const before = builder.rows(store.getState().finalTokens, store.getState().provisionalTokens, settings).finals;
    store.addTranscriptResponse({ tokens: [{ text: 'more', startMs: 999999, speaker: '1', isFinal: false }] });
    const provisional = builder.rows(store.getState().finalTokens, store.getState().provisionalTokens, settings).finals;
    assert.deepEqual(provisional.slice(0, -1).map((r, i) => r === before[i]), provisional.slice(0, -1).map(() => true));
    store.addTranscriptResponse({ tokens: [{ text: 'More.', startMs: 999999, speaker: '1', isFinal: true }], endpoint: true });
    const after = builder.rows(store.getState().finalTokens, store.getState().provisionalTokens, settings).finals;
    const same = after.filter((r, i) => r === before[i]).length;
    assert.ok(same >= before.length - 12, `${same} of ${before.length} rows kept`);
  });
});

describe('rows that share a key, as the oldest rows go', async () => {
  const { createRowBuilder } = await import('../../../ui/main/live/transcript-rows.js');
  // A line of its own; without a start it shares its row key with every
  // other such line, and its line key with those of the same text.
  const line = (text, startMs) => src(text, startMs, { endMs: startMs === null ? null : startMs + 300, isEndpoint: true });
  const timed = Array.from({ length: 10 }, (_, i) => line(`Line ${i} here.`, 10000 + i * 1000));
  const keyOf = (r) => [r.key, r.lineKey, r.original, r.marked, rowSignature(r)].join(' | ');
  // Each case: its tokens and the steps, each the part of them a response
  // leaves (whole lines go at the top, new ones come at the end).
  const cases = [
    ['lines without a start, two of one text', [line('Okay.', null), line('Okay.', null), ...timed, line('Okay.', null), line('Fine.', null)],
      [[0, 12], [0, 13], [1, 13], [1, 14], [2, 14]]],
    ['lines of one start', [line('First.', 500), line('Second.', 500), ...timed, line('Third.', 500)],
      [[0, 12], [1, 12], [1, 13], [2, 13]]],
    ['a line at zero among lines without a start', [line('Zero.', 0), line('Blank start.', null), ...timed, line('Zero.', 0), line('Blank start.', null)],
      [[0, 12], [0, 13], [1, 13], [1, 14], [2, 14]]],
  ];
  for (const [name, tokens, steps] of cases) {
    for (const mode of ['transcribe_translate', 'transcribe_only']) {
      test(`${name} (${mode}): each step gives the keys of a whole build, and rows handed out before stay as they were`, () => {
        const s = { ...settings, selectedMode: mode };
        const builder = createRowBuilder();
        let before = null;
        for (const [from, to] of steps) {
          const part = tokens.slice(from, to);
          const held = before?.map(keyOf);
          const got = builder.rows(part, [], s).finals;
          assert.deepEqual(got.map(keyOf), transcriptRows(part, [], s).finals.map(keyOf), `tokens ${from}-${to}`);
          if (held) assert.deepEqual(before.map(keyOf), held, `tokens ${from}-${to}: rows of the answer before`);
          before = got;
        }
      });
    }
  }
});

describe('the rows the live view holds', () => {
  const rows = (from, to) => Array.from({ length: to - from }, (_, i) => ({ key: `r${from + i}` }));
  const first = (shown) => shown[0]?.key;
  const cases = [
    ['a short session shows every row', rows(0, 150), undefined, 'r0', 150],
    ['past the bound the newest rows are shown', rows(0, 260), undefined, 'r60', LIVE_VIEW_ROWS],
    ['the first row shown stays while the slack lasts', rows(0, 240), 'r0', 'r0', 240],
    ['past the slack the newest rows are shown again', rows(0, 251), 'r0', 'r51', LIVE_VIEW_ROWS],
    ['a first row the session dropped gives the newest rows', rows(5, 300), 'r2', 'r100', LIVE_VIEW_ROWS],
  ];
  for (const [name, list, shownFirst, wantFirst, wantCount] of cases) {
    test(name, () => {
      const shown = liveViewRows(list, shownFirst);
      assert.deepEqual([first(shown), shown.length], [wantFirst, wantCount]);
    });
  }

  test('a long session drops old rows a batch at a time, never one per line', () => {
    let shownFirst;
    let moves = 0;
    for (let n = 1; n <= 1000; n += 1) {
      const shown = liveViewRows(rows(0, n), shownFirst);
      assert.ok(shown.length <= LIVE_VIEW_ROWS + LIVE_VIEW_SLACK);
      assert.equal(shown.at(-1).key, `r${n - 1}`);
      if (shownFirst !== undefined && first(shown) !== shownFirst) moves += 1;
      shownFirst = first(shown);
    }
    assert.ok(moves <= Math.ceil((1000 - LIVE_VIEW_ROWS) / LIVE_VIEW_SLACK), `the first row moved ${moves} times`);
  });
});
