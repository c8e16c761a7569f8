// The live transcript as the screen draws it, response by response, in a
// real browser on the plain pages: a long session past the rows the live view
// holds and past the token cap reads as the same session drawn at once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useStaticPages, openBlankPage } from '../support/static-pages.mjs';

let page;
useStaticPages({ fixtures: true }, async (started) => {
  page = await openBlankPage(started);
});

// A two-speaker session as the service sends it: each line's words arrive
// provisional twice (now and then with a provisional translation), then
// final with the endpoint; every third line's translation comes two lines
// later; now and then a line is left open, its words continued by the next
// response of its speaker.
function session(lines) {
  const responses = [];
  const late = [];
  for (let i = 0; i < lines; i += 1) {
    const at = 1000 + i * 1500;
    const speaker = i % 5 === 4 ? String(1 + ((i - 1) % 2)) : String(1 + (i % 2));
    const segmentId = `seg-${i}`;
    const open = i % 5 === 3;
    const words = [`Line ${i}`, ' has', open ? ' more' : ' words.'];
    const token = (text, k, extra = {}) => ({ text, startMs: at + k * 300, endMs: at + k * 300 + 250, speaker, language: 'en', segmentId, ...extra });
    const early = i % 4 === 1 ? [{ text: `Tạm ${i}`, startMs: at, speaker, language: 'vi', translationStatus: 'translation', isFinal: false, segmentId }] : [];
    responses.push(
      { tokens: [token(words[0], 0, { isFinal: false })] },
      { tokens: [token(words[0], 0, { isFinal: false }), token(words[1], 1, { isFinal: false }), ...early] },
      { tokens: words.map((w, k) => token(w, k, { isFinal: true })), endpoint: !open },
    );
    if (i % 3 === 0) {
      late.push({ due: i + 2, response: { tokens: [{ text: `Dòng ${i}.`, startMs: at, endMs: at + 900, speaker, language: 'vi',
        translationStatus: 'translation', isFinal: true, segmentId }], endpoint: true } });
    }
    while (late.length > 0 && late[0].due <= i) responses.push(late.shift().response);
  }
  return responses;
}

test('a session drawn response by response shows the rows of one drawn at once, past the view bound and the token cap', async () => {
  const checks = await page.evaluate(async (responses) => {
    const { createLiveContext } = await import('/main/live/context.js');
    const { renderTranscript } = await import('/main/live/transcript-view.js');
    const { UiStateStore } = await import('/shared/store.js');
    const root = document.getElementById('root');
    const screen = () => {
      const container = document.createElement('div');
      container.id = 'transcript-container';
      container.innerHTML = '<div id="final-transcript"></div><div id="provisional-transcript"></div><p id="live-empty-state"></p>';
      return container;
    };
    const drawn = (container) => ({
      finals: [...container.querySelector('#final-transcript').children].map((e) => e.outerHTML),
      provisional: container.querySelector('#provisional-transcript').innerHTML,
    });
    const store = new UiStateStore();
    const live = createLiveContext();
    live.store = store;
    const stepwise = screen();
    root.replaceChildren(stepwise);
    // Each response is drawn as it comes, without waiting for a frame.
    const frame = window.requestAnimationFrame;
    window.requestAnimationFrame = undefined;
    const out = [];
    try {
      responses.forEach((response, i) => {
        store.addTranscriptResponse(response);
        renderTranscript(live, store.getState());
        if (i % 7 !== 6 && i !== responses.length - 1) return;
        // The same state drawn once by a screen of its own (in the same
        // place, as the screen finds its areas by id).
        const once = screen();
        root.replaceChildren(once);
        const fresh = createLiveContext();
        fresh.store = store;
        renderTranscript(fresh, store.getState());
        const want = drawn(once);
        root.replaceChildren(stepwise);
        const got = drawn(stepwise);
        // The view holds more rows than one drawn at once while its first
        // row stays; those it shows besides come first.
        const shown = got.finals.length;
        got.finals = got.finals.slice(shown - want.finals.length);
        const same = shown >= want.finals.length && shown <= 250 && got.provisional === want.provisional
          && got.finals.every((html, k) => html === want.finals[k]);
        out.push({ step: i + 1, tokens: store.getState().finalTokens.length, rows: want.finals.length, shown, ...(same ? {} : { want, got }) });
      });
    } finally {
      window.requestAnimationFrame = frame;
    }
    return out;
  }, session(450));
  assert.ok(checks.some((c) => c.tokens === 1200), 'the session reached the token cap');
  assert.ok(checks.some((c) => c.rows === 200), 'the session reached the rows the live view holds');
  for (const { step, shown, want, got } of checks) {
    assert.ok(shown <= 250, `response ${step}: ${shown} rows shown`);
    if (want) assert.deepEqual(got, want, `response ${step}: ${shown} rows shown`);
  }
});
