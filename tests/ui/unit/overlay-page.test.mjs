import { test, describe, mock } from 'node:test';
import assert from 'node:assert/strict';
import {
  steppedFontSize, autoFitCap, fitFontSize, fixedFontSize, createPrefs, createFitScheduler, fullscreenColors, pausePill,
} from '../../../ui/overlay/fullscreen.js';
import {
  statusText, incomingOverlaySettings, styleProperties, loadedSettings, viewOf, keptLines,
} from '../../../ui/overlay/page-rules.js';
import { translate } from '../../../ui/shared/strings.js';
import { listenToMain } from '../../../ui/overlay/page-events.js';
import { createCaptionState, applySync, renderCaptions } from '../../../ui/overlay/caption-model.js';
import { reloadSpeakerLabels } from '../../../ui/overlay/page-settings.js';
import { createDrawn, render } from '../../../ui/overlay/page-render.js';
import { DEFAULT_SETTINGS } from '../../../ui/shared/index.js';
import { createFakeDocument } from '../support/fake-dom.mjs';

describe('fullscreen font arithmetic', () => {
  const steps = [
    ['A+ from 120', 120, true, 134],
    ['A− from 120', 120, false, 107],
    ['A− from 16 stays 16', 16, false, 16],
    ['A+ from 300 stays 300', 300, true, 300],
    ['A+ from 290 stops at 300', 290, true, 300],
  ];
  for (const [name, base, larger, want] of steps) test(name, () => assert.equal(steppedFontSize(base, larger), want));

  const caps = [[800, 80], [300, 48], [100, 48], [5000, 300]];
  for (const [width, cap] of caps) test(`a caption area ${width} px wide caps auto-fit at ${cap}`, () => assert.equal(autoFitCap(width), cap));

  // Content fits up to `largest` px; every applied size is recorded.
  const fitWith = (largest, current, layoutChanged, width = 2000, height = 600) => {
    const applied = [];
    const size = fitFontSize({ width, height, current, layoutChanged, fits: (u) => { applied.push(u); return u <= largest; } });
    return { size, last: applied.at(-1) };
  };
  const fits = [
    ['a fitted 100 stays 100 when a layout change allows 108', 108, 100, true, 100],
    ['a fitted 100 becomes 112 when 112 is the largest that fits', 112, 100, true, 112],
    ['without a layout change the size never grows', 200, 100, false, 100],
    ['without a layout change overflowing text shrinks', 70, 100, false, 70],
    ['the width caps the size', 500, 56, true, 200],
    ['nothing fits: the smallest size', 3, 56, true, 16],
  ];
  for (const [name, largest, current, changed, want] of fits) {
    test(name, () => {
      const { size, last } = fitWith(largest, current, changed);
      assert.equal(size, want);
      assert.equal(last, want, 'the chosen size is the one left applied');
    });
  }

  test('a caption area 800 px wide fits at most 80 px, 300 px at most 48', () => {
    assert.equal(fitWith(1000, 56, true, 800).size, 80);
    assert.equal(fitWith(1000, 56, true, 300).size, 48);
  });

  test('the fixed size is clamped and 0 means 56', () => {
    assert.deepEqual([0, 8, 120, 999].map((s) => fixedFontSize({ fullscreenFontSize: s })), [56, 16, 120, 300]);
  });
});

describe('fullscreen preferences', () => {
  const harness = (overlay, fitted = 120) => {
    const calls = [];
    const prefs = createPrefs({ overlay: () => overlay, fittedSize: () => fitted, invoke: async (name, args) => calls.push([name, args]) });
    return { prefs, calls };
  };

  test('A+ under auto-fit starts from the fitted size and turns auto-fit off', (t) => {
    t.mock.timers.enable({ apis: ['setTimeout'] });
    const overlay = { fullscreenAutoFit: true, fullscreenFontSize: 56, showSpeakerNames: false };
    const { prefs } = harness(overlay);
    prefs.step(true);
    assert.deepEqual([overlay.fullscreenFontSize, overlay.fullscreenAutoFit], [134, false]);
  });

  test('three quick clicks send one save with the final size; pending until it fires', (t) => {
    t.mock.timers.enable({ apis: ['setTimeout'] });
    const overlay = { fullscreenAutoFit: false, fullscreenFontSize: 100, showSpeakerNames: false };
    const { prefs, calls } = harness(overlay);
    for (let i = 0; i < 3; i += 1) {
      prefs.step(true);
      t.mock.timers.tick(100);
    }
    assert.equal(calls.length, 0);
    assert.equal(prefs.pending(), true);
    t.mock.timers.tick(300);
    assert.deepEqual(calls, [['patch_overlay_fullscreen_prefs', { autoFit: false, fontSize: 140, showSpeakerNames: false }]]);
    assert.equal(prefs.pending(), false);
  });

  test('turning auto-fit off keeps the fitted size; the speaker pill flips its preference', (t) => {
    t.mock.timers.enable({ apis: ['setTimeout'] });
    const overlay = { fullscreenAutoFit: true, fullscreenFontSize: 56, showSpeakerNames: false };
    const { prefs, calls } = harness(overlay, 91);
    prefs.toggleAutoFit();
    prefs.toggleSpeaker();
    t.mock.timers.tick(300);
    assert.deepEqual(calls, [['patch_overlay_fullscreen_prefs', { autoFit: false, fontSize: 91, showSpeakerNames: true }]]);
  });
});

describe('fit throttle', () => {
  test('requests within 250 ms make one fit with their layout flags added up', (t) => {
    t.mock.timers.enable({ apis: ['setTimeout', 'Date'] });
    const fits = [];
    const scheduler = createFitScheduler({ fit: (flag) => fits.push(flag), now: () => Date.now() });
    scheduler.request(false);
    t.mock.timers.tick(1);
    assert.deepEqual(fits, [false]);
    scheduler.request(true);
    scheduler.request(false);
    t.mock.timers.tick(100);
    assert.deepEqual(fits, [false]);
    t.mock.timers.tick(160);
    assert.deepEqual(fits, [false, true]);
    scheduler.request(false);
    t.mock.timers.tick(260);
    assert.deepEqual(fits, [false, true, false]);
  });
});

describe('fullscreen colours and the pause pill', () => {
  const colours = [
    ['dark', '#FFFFFF', { '--fs-bg': '#0e1013', '--fs-main': '#ffffff', '--fs-trans': '#7db8ff' }],
    ['light', '', { '--fs-bg': '#ffffff', '--fs-main': '#111827', '--fs-trans': '#2563eb' }],
    ['light', ' #FFCC00 ', { '--fs-bg': '#ffffff', '--fs-main': '#ffcc00', '--fs-trans': '#ffcc00' }],
  ];
  for (const [theme, colour, want] of colours) {
    test(`${theme} with text colour "${colour}"`, () => assert.deepEqual(fullscreenColors(theme, colour), want));
  }

  const pills = [
    ['connected', true, { key: 'overlay.pause', disabled: false }],
    ['pausing', true, { key: 'overlay.pause', disabled: true }],
    ['paused', true, { key: 'overlay.resume', disabled: false }],
    ['resuming', true, { key: 'overlay.resume', disabled: true }],
    ['connecting', true, null],
    ['connected', false, null],
  ];
  for (const [status, running, want] of pills) {
    test(`pause pill when ${status}${running ? '' : ', not running'}`, () => assert.deepEqual(pausePill(status, running), want));
  }
});

describe('overlay status text', () => {
  // A table with the English texts of the status keys, written in odd cases.
  const table = { 'overlay.idle': 'idle', 'live.statusListening': 'LISTENING', 'status.paused': 'paused' };
  const t = (key) => table[key] ?? key;
  const cases = [
    ['disconnected', 'Idle'],
    ['connected', 'Listening'],
    ['paused', 'Paused'],
    ['no-such-state', 'Idle'],
  ];
  for (const [status, want] of cases) test(`status ${status}`, () => assert.equal(statusText(status, t, 'en'), want));

  test('the shipped table gives a text for every session status', () => {
    for (const status of ['connecting', 'paused', 'pausing', 'resuming', 'error']) {
      assert.notEqual(statusText(status, translate, 'en'), statusText('disconnected', translate, 'en'), status);
    }
  });
});

describe('overlay settings broadcasts', () => {
  test('the view chosen in the page survives a broadcast that keeps its view; a new view wins', () => {
    let overlay = { textView: 'both' };
    overlay.textView = 'source';
    overlay = incomingOverlaySettings(overlay, { textView: 'both', fontSize: 30 }, 'both', false);
    assert.deepEqual(overlay, { textView: 'source', fontSize: 30 });
    overlay = incomingOverlaySettings(overlay, { textView: 'translated' }, 'both', false);
    assert.equal(overlay.textView, 'translated');
  });

  test('a pending fullscreen save keeps the page\'s three preferences', () => {
    const current = { textView: 'both', fullscreenAutoFit: false, fullscreenFontSize: 134, showSpeakerNames: true };
    const payload = { textView: 'both', fullscreenAutoFit: true, fullscreenFontSize: 56, showSpeakerNames: false, opacity: 0.5 };
    assert.deepEqual(incomingOverlaySettings(current, payload, 'both', true), { ...current, opacity: 0.5 });
    assert.deepEqual(incomingOverlaySettings(current, payload, 'both', false), payload);
  });

  test('style properties clamp the settings', () => {
    assert.deepEqual(styleProperties({ opacity: 0.05, fontSize: 8, lineSpacing: 3, textAlignment: 'center', maxVisibleLines: 0, textColorHex: '' }), {
      '--overlay-opacity': '0.2', '--overlay-font-size': '12px', '--overlay-line-spacing': '2.2', '--overlay-align': 'center',
      '--overlay-max-lines': '4', '--overlay-text-color': '#ffffff',
    });
    assert.equal(styleProperties({ maxVisibleLines: 40 })['--overlay-max-lines'], '12');
  });
});

describe('the page\'s settings and lines', () => {
  test('loaded settings lie over the page\'s, the overlay field by field; an unknown view reads as both', () => {
    const page = { uiLanguage: 'en', overlay: { opacity: 1, textView: 'both' } };
    assert.deepEqual(loadedSettings(page, { uiLanguage: 'vi', overlay: { textView: 'source' } }),
      { uiLanguage: 'vi', overlay: { opacity: 1, textView: 'source' } });
    assert.deepEqual(loadedSettings(page, { targetLanguage: 'ja' }), { ...page, targetLanguage: 'ja' });
    assert.equal(loadedSettings(page, null), page);
    assert.deepEqual(['source', 'translated', 'both', 'all', undefined].map(viewOf), ['source', 'translated', 'both', 'both', 'both']);
  });

  test('a render keeps each drawn line whose markup it draws again, else one whose text alone changed; each element once, in order', () => {
    // Markup "<shell>:<text>".
    const line = (html, element) => ({ html, shell: html.split(':')[0], element });
    const drawn = [line('s:a', 'A1'), line('s:b', 'B'), line('s:a', 'A2'), line('p:c', 'C')];
    const keep = (element) => ({ element, retext: false });
    const retext = (element) => ({ element, retext: true });
    const rows = [
      ['the same lines', ['s:a', 's:b', 's:a', 'p:c'], [keep('A1'), keep('B'), keep('A2'), keep('C')]],
      ['one changed, one new', ['s:a', 's:x', 's:a', 's:a'], [keep('A1'), retext('B'), keep('A2'), null]],
      ['the first gone', ['s:b', 's:a'], [keep('B'), keep('A1')]],
      ['the words still recognised grew', ['s:a', 's:b', 's:a', 'p:cd'], [keep('A1'), keep('B'), keep('A2'), retext('C')]],
      ['a provisional line became final: another shell', ['s:a', 's:b', 's:a', 's:c'], [keep('A1'), keep('B'), keep('A2'), null]],
      ['a kept line is not taken for another text', ['s:y', 's:a'], [retext('B'), keep('A1')]],
      ['nothing drawn again', ['x:y'], [null]],
    ];
    for (const [name, parts, kept] of rows) assert.deepEqual(keptLines(drawn, parts, parts.map((p) => p.split(':')[0])), kept, name);
  });
});

describe('what the main window sends', () => {
  // The page's parts that its transcript handlers touch, on a fake bus;
  // `holdResponses` keeps the page's subscription to the service's
  // responses waiting until it is let go. `frames` records the frames the
  // messages ask for.
  // With `deferFrames` a frame asked for is drawn only by drawFrame().
  const harness = ({ holdResponses = false, deferFrames = false } = {}) => {
    const handlers = new Map();
    const asked = [];
    let release = () => {};
    const held = new Promise((resolve) => { release = resolve; });
    const frames = [];
    const doc = createFakeDocument();
    const draw = (kind) => {
      frames.push(kind);
      if (!deferFrames) render(o);
    };
    const drawFrame = () => render(o);
    const o = {
      doc, win: {},
      page: { captions: createCaptionState(), settings: structuredClone(DEFAULT_SETTINGS), fullscreen: false },
      drawn: createDrawn(),
      el: { select: { value: 'both' }, stream: doc.createElement('div'), content: { scrollTop: 0, scrollHeight: 0 } },
      overlay: () => o.page.settings.overlay,
      frames: { now: () => draw('now'), provisional: () => draw('provisional') },
      emit: async (name) => asked.push(name),
      listen: async (event, handler) => {
        if (event === 'transcript-response' && holdResponses) await held;
        handlers.set(event, handler);
        return () => handlers.delete(event);
      },
    };
    const send = (event, payload) => handlers.get(event)?.({ event, payload });
    return { o, handlers, send, release, frames, drawFrame, started: listenToMain(o) };
  };
  const token = (text, startMs) => ({ text, isFinal: true, startMs, endMs: startMs + 100, speaker: '1' });
  const texts = (o) => o.page.captions.finalTokens.map((t) => t.text);

  test('the service\'s responses are read until the main window\'s first message, then no longer asked for', async () => {
    const { o, handlers, send, started } = harness();
    await started;
    send('transcript-response', { tokens: [token('Before', 0)] });
    assert.deepEqual(texts(o), ['Before']);
    send('overlay-transcript-sync', { seq: 1, full: true, finalTokens: [token('Before', 0), token(' synced', 100)], provisionalTokens: [] });
    assert.deepEqual(texts(o), ['Before', ' synced']);
    assert.equal(handlers.has('transcript-response'), false);
    send('overlay-transcript-sync', { seq: 2, full: false, drop: 0, keep: 2, tokens: [token(' more', 200)], provisionalTokens: [] });
    assert.deepEqual(texts(o), ['Before', ' synced', ' more']);
  });

  test('a first message that comes while the page subscribes to the responses still ends the subscription', async () => {
    const { o, handlers, send, release, started } = harness({ holdResponses: true });
    for (let i = 0; i < 100 && !handlers.has('overlay-transcript-sync'); i += 1) await new Promise((r) => setImmediate(r));
    assert.ok(handlers.has('overlay-transcript-sync'), 'the page listens to the main window');
    send('overlay-transcript-sync', { seq: 1, full: true, finalTokens: [token('Synced', 0)], provisionalTokens: [] });
    release();
    await started;
    assert.equal(handlers.has('transcript-response'), false);
    assert.deepEqual(texts(o), ['Synced']);
  });

  test('a message asks for a frame only when the overlay would show something else', async () => {
    const { o, send, frames, started } = harness();
    await started;
    const said = [token('Hello', 0), token(' there.', 100)];
    const saying = (text) => [{ ...token(text, 300), isFinal: false }];
    let seq = 0;
    const whole = (finalTokens, provisionalTokens) => send('overlay-transcript-sync', { seq: ++seq, full: true, finalTokens, provisionalTokens });
    const steps = [
      ['the first text: at once', () => whole(said, []), 'now'],
      ['the same transcript again: nothing', () => whole(said, []), null],
      ['words being recognised appear: a provisional frame', () => whole(said, saying('How')), 'provisional'],
      ['the words grow: a provisional frame', () => whole(said, saying('How are')), 'provisional'],
      ['the same words again: nothing', () => whole(said, saying('How are')), null],
      ['the service\'s own response after the sync is not read: nothing', () => send('transcript-response', { tokens: [token('Other', 900)] }), null],
      ['the words become final: at once', () => whole([...said, token(' How are you?', 300)], []), 'now'],
    ];
    for (const [name, act, want] of steps) {
      frames.length = 0;
      const before = o.doc.changes;
      act();
      assert.deepEqual(frames, want ? [want] : [], name);
      if (!want) assert.equal(o.doc.changes, before, `${name}: the page is not touched`);
    }
    assert.deepEqual(o.el.stream.texts('.overlay-text'), ['Hello there.', 'How are you?']);
  });

  test('a frame draws the page as it is when the frame comes, not as it was at the message that asked for it', async () => {
    const translated = { text: 'Hallo da.', isFinal: true, startMs: 0, endMs: 200, speaker: '1', translationStatus: 'translation' };
    const changes = [
      ['nothing changed since', () => {}, ['Hello there.', 'Hallo da.'], []],
      ['the view chosen', (o) => { o.el.select.value = 'source'; }, ['Hello there.'], []],
      ['the overlay settings replaced', (o) => { o.page.settings.overlay = { ...o.page.settings.overlay, showSpeakerNames: true }; },
        ['Hello there.', 'Hallo da.'], ['Speaker 1:']],
      ['the speaker names reloaded', (o) => { o.page.settings = { ...o.page.settings, overlay: { ...o.page.settings.overlay, showSpeakerNames: true }, speakerLabels: { 1: 'Ann' } }; },
        ['Hello there.', 'Hallo da.'], ['Ann:']],
    ];
    for (const [name, change, shown, labels] of changes) {
      const { o, send, frames, drawFrame, started } = harness({ deferFrames: true });
      await started;
      send('overlay-transcript-sync', { seq: 1, full: true, finalTokens: [token('Hello', 0), token(' there.', 100), translated], provisionalTokens: [] });
      assert.deepEqual(frames, ['now'], name);
      change(o);
      drawFrame();
      assert.deepEqual(o.el.stream.texts('.overlay-text'), shown, name);
      assert.deepEqual(o.el.stream.texts('.overlay-speaker'), labels, name);
    }
  });
});

describe('the settings reloaded after a save', () => {
  test('the speaker names and what the clean-up reads come along, in a new record the lines are made again for', async () => {
    const before = { overlay: { maxVisibleLines: 4 }, context: '', speakerLabels: {}, uiLanguage: 'en' };
    const saved = { context: 'Acme Cloud, SupportBot', speakerLabels: { 1: 'Ann' }, uiLanguage: 'de', overlay: { maxVisibleLines: 9 } };
    const o = { page: { settings: before }, invoke: async () => ({ settings: saved }) };
    const captions = createCaptionState();
    applySync(captions, { finalTokens: [{ text: 'we use acme cloud', isFinal: true, startMs: 0, endMs: 100 }] });
    assert.deepEqual(renderCaptions(captions, o.page.settings).texts, ['We use acme cloud']);
    await reloadSpeakerLabels(o);
    assert.notEqual(o.page.settings, before);
    assert.deepEqual(o.page.settings, { ...before, context: saved.context, speakerLabels: saved.speakerLabels });
    assert.deepEqual(renderCaptions(captions, o.page.settings).texts, ['We use Acme Cloud']);
  });
});
