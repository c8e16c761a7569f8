// The settings form as a view over the store: each control patches its own
// field, every save goes through the one queue in order, a patch made while
// a save is on its way survives its answer, and the form shows the answer.
import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { configureSettingsModel, settingsToSave, saveSettingsNow, patchSettings } from '../../../ui/shared/settings-model.js';
import { configureSettingsEnv } from '../../../ui/main/settings/env.js';
import { bindSettingsForm, SETTINGS_FIELDS } from '../../../ui/main/settings/form.js';
import { initPrivacyToggle, renderAutoLocalProfile } from '../../../ui/main/settings/local-ai.js';
import { applySystemAudioFallback } from '../../../ui/main/live/input-source.js';
import { bindLanguageBar } from '../../../ui/main/live/language-bar.js';
import { UiStateStore } from '../../../ui/shared/store.js';
import { DEFAULT_SETTINGS } from '../../../ui/shared/default-settings.js';
import { screens as screenTable } from '../../../ui/main/screens.js';

const settle = () => new Promise((resolve) => setImmediate(resolve));

// A control: value or checked, and its listeners by event type.
function control(id, extra = {}) {
  const listeners = {};
  return {
    id, value: '', checked: false, hidden: false, disabled: false, options: [],
    ownerDocument: { createElement: () => ({ value: '', textContent: '' }) },
    addEventListener(type, fn) { (listeners[type] ??= []).push(fn); },
    fire(type, target = this) { for (const fn of listeners[type] ?? []) fn({ target }); },
    replaceChildren(...options) { this.options = options; },
    querySelector: () => null,
    querySelectorAll: () => [],
    removeAttribute() {},
    setAttribute() {},
    getAttribute: () => null,
    classList: { toggle() {}, add() {}, remove() {} },
    ...extra,
  };
}

let page;
let store;
let saved;
let timers;
let answer;
let hold;
const realDocument = globalThis.document;

// The program: each save answers its payload through `answer` (the back
// end's own rules), a save while `hold` is set waits until it is released.
async function invoke(command, args) {
  if (command !== 'save_settings') return null;
  saved.push(structuredClone(args.payload));
  if (hold) await hold.promise;
  return answer(structuredClone(args.payload));
}

function holdSaves() {
  let release;
  const promise = new Promise((resolve) => { release = resolve; });
  hold = { promise, release: () => { hold = null; release(); } };
  return hold;
}

// The debounced save runs and its invoke is reached.
async function runTimers() {
  for (const t of timers.splice(0)) if (t.live) t.fn();
  await settle();
}

// The page: the settings screen's controls when `withForm`, else none.
function buildPage(withForm) {
  page = new Map();
  if (withForm) {
    for (const field of SETTINGS_FIELDS) page.set(field.id, control(field.id, field.checked ? { type: 'checkbox' } : {}));
    page.set('speaker-label-list', control('speaker-label-list'));
  }
  globalThis.document = {
    getElementById: (id) => page.get(id) ?? null,
    querySelector: () => null,
    querySelectorAll: () => [],
  };
}

beforeEach(() => {
  store = new UiStateStore();
  store.setSettings({ ...DEFAULT_SETTINGS, speakerLabels: { 2: 'Bob' } });
  saved = [];
  timers = [];
  hold = null;
  answer = (payload) => payload;
  configureSettingsModel({
    store,
    invoke,
    emit: async () => {},
    languageControls: () => ({ source: page.get('source-language') ?? null, target: page.get('target-language') ?? null }),
    setTimeout: (fn, ms) => { timers.push({ fn, ms, live: true }); return timers.length - 1; },
    clearTimeout: (id) => { if (timers[id]) timers[id].live = false; },
    languageCatalogue: ['', 'en', 'vi', 'ja'].map((code) => ({ code })),
  });
  configureSettingsEnv({ store, invoke, screens: screenTable });
  buildPage(true);
  bindSettingsForm();
});

afterEach(() => {
  globalThis.document = realDocument;
});

const without = (record, keys) => Object.fromEntries(Object.entries(record).filter(([k]) => !keys.includes(k)));

describe('a control saves its own field and keeps the others', () => {
  const type = (value) => (c) => { c.value = value; };
  const tick = (on) => (c) => { c.checked = on; };
  const cases = [
    ['an address, trimmed', 'ws-url', type(' wss://x/ws '), { wsUrl: 'wss://x/ws' }],
    ['an emptied address', 'ws-url', type('  '), { wsUrl: DEFAULT_SETTINGS.wsUrl }],
    ['a number under its range', 'silence-timeout-seconds', type('3'), { silenceTimeoutSeconds: 5 }],
    ['a number over its range', 'sample-rate-hz', type('96000'), { sampleRateHz: 48000 }],
    ['a number that is none', 'chunk-duration-ms', type('abc'), { chunkDurationMs: DEFAULT_SETTINGS.chunkDurationMs }],
    ['a fraction', 'silence-threshold-percent', type('0.01'), { silenceThresholdPercent: 0.1 }],
    ['a switch', 'enable-speaker-diarization', tick(!DEFAULT_SETTINGS.enableSpeakerDiarization),
      { enableSpeakerDiarization: !DEFAULT_SETTINGS.enableSpeakerDiarization }],
    ['a switch stored as "on unless off"', 'enable-text-cleanup', tick(false), { enableTextCleanup: false }],
    ['an interface language there is none of', 'ui-language', type('ru'), { uiLanguage: 'en' }],
    ['an empty choice with a fallback', 'line-split-mode', type(''), { lineSplitMode: 'balanced' }],
    ['a device', 'selected-input-device', type('mic-2'), { selectedInputDeviceId: 'mic-2' }],
    ['the context, trimmed', 'context', type('  Board meeting  '), { context: 'Board meeting' }],
  ];
  for (const [name, id, change, expected] of cases) {
    test(name, async () => {
      const before = settingsToSave(store.getState().settings);
      change(page.get(id));
      page.get(id).fire('change');
      await runTimers();
      assert.equal(saved.length, 1);
      const keys = Object.keys(expected);
      assert.deepEqual(Object.fromEntries(keys.map((k) => [k, saved[0][k]])), expected);
      assert.deepEqual(without(saved[0], keys), without(before, keys));
    });
  }

  const overlayCases = [
    ['an overlay number, clamped', 'overlay-opacity', '0.1', 'opacity', 0.2],
    ['an overlay colour, in small letters', 'overlay-text-color', '#ABC', 'textColorHex', '#abc'],
    ['an overlay colour that is blank', 'overlay-text-color', '  ', 'textColorHex', DEFAULT_SETTINGS.overlay.textColorHex],
  ];
  for (const [name, id, text, key, expected] of overlayCases) {
    test(name, async () => {
      const before = settingsToSave(store.getState().settings);
      page.get(id).value = text;
      page.get(id).fire('input');
      await runTimers();
      assert.equal(saved[0].overlay[key], expected);
      assert.deepEqual(without(saved[0].overlay, [key]), without(before.overlay, [key]));
      assert.deepEqual(without(saved[0], ['overlay']), without(before, ['overlay']));
    });
  }

  test('the engine takes the model of its own select', async () => {
    page.get('local-model-type').value = 'base';
    page.get('sherpa-model-type').value = 'zipformer-x';
    page.get('local-engine-type').value = 'whisper';
    page.get('local-engine-type').fire('change');
    await runTimers();
    assert.deepEqual([saved[0].localEngineType, saved[0].localModelType], ['whisper', 'base']);
    // The other engine's select names no model for this one.
    page.get('sherpa-model-type').value = 'zipformer-y';
    page.get('sherpa-model-type').fire('change');
    await runTimers();
    assert.equal(saved.length, 2);
    assert.equal(saved[1].localModelType, 'base');
  });

  test('a speaker name is trimmed, cut to 80 characters, and an emptied one goes', async () => {
    const list = page.get('speaker-label-list');
    const input = (speaker, value) => ({ value, matches: () => true, getAttribute: () => speaker });
    list.fire('input', input(' 1 ', '  Ann  '));
    list.fire('input', input('3', 'é'.repeat(90)));
    list.fire('input', input('2', ''));
    list.fire('input', input('', 'nobody'));
    await runTimers();
    assert.equal(saved.length, 1, 'one debounced save');
    assert.deepEqual(saved[0].speakerLabels, { 1: 'Ann', 3: 'é'.repeat(80) });
  });
});

describe('the one queue of saves', () => {
  test('two quick patches are saved in order, the second carrying the first', async () => {
    const gate = holdSaves();
    const first = patchSettings({ selectedInputSource: 'both' }, { save: 'now' });
    await settle();
    const second = patchSettings({ overlay: { showSpeakerNames: true } }, { save: 'now' });
    await settle();
    assert.equal(saved.length, 1, 'the second waits for the first answer');
    gate.release();
    await Promise.all([first, second]);
    assert.deepEqual(saved.map((s) => [s.selectedInputSource, s.overlay.showSpeakerNames]), [['both', false], ['both', true]]);
    assert.deepEqual(store.getState().settings, saved[1]);
  });

  test('a patch made while a save is on its way is not lost with its answer', async () => {
    const gate = holdSaves();
    const running = saveSettingsNow();
    await settle();
    const box = page.get('silence-timeout-seconds');
    box.value = '90';
    box.fire('input');
    gate.release();
    await running;
    assert.equal(store.getState().settings.silenceTimeoutSeconds, 90, 'the store keeps the change');
    assert.equal(box.value, '90', 'the form still shows it');
    await runTimers();
    assert.equal(saved.length, 2);
    assert.equal(saved[1].silenceTimeoutSeconds, 90, 'and the debounced save sends it');
  });

  test('the back end\'s clamped answer shows in the form; a text standing for the stored value is left', async () => {
    answer = (payload) => ({ ...payload, silenceTimeoutSeconds: Math.min(payload.silenceTimeoutSeconds, 300) });
    const box = page.get('silence-timeout-seconds');
    box.value = '500';
    box.fire('input');
    const address = page.get('ws-url');
    address.value = 'wss://x/ws ';
    address.fire('input');
    await runTimers();
    assert.equal(store.getState().settings.silenceTimeoutSeconds, 300);
    assert.equal(box.value, '300');
    assert.equal(address.value, 'wss://x/ws ', 'typing is not interrupted');
  });
});

describe('the privacy switch', () => {
  test('on in cloud mode moves recognition here and stops the presets\' sync, the form drawing both', async () => {
    const radios = ['cloud', 'local'].map((value) => ({ type: 'radio', value, checked: value === 'cloud' }));
    const section = control('local-ai-section', { querySelectorAll: () => radios });
    const toggle = control('privacy-mode-toggle', { type: 'checkbox' });
    page.set('local-ai-section', section);
    page.set('privacy-mode-toggle', toggle);
    page.get('enable-context-sync').checked = true;
    initPrivacyToggle();
    initPrivacyToggle();
    toggle.checked = true;
    toggle.fire('change');
    await settle();
    assert.equal(saved.length, 1, 'bound once');
    assert.deepEqual([saved[0].privacyMode, saved[0].localAiMode, saved[0].enableContextSync], [true, 'local', false]);
    assert.deepEqual(radios.map((r) => r.checked), [false, true]);
    assert.equal(page.get('enable-context-sync').checked, false);
  });

  test('a stored privacy flag with cloud mode is cleared at start', async () => {
    store.setSettings({ ...DEFAULT_SETTINGS, privacyMode: true, localAiMode: 'cloud' });
    const toggle = control('privacy-mode-toggle', { type: 'checkbox', checked: true });
    page.set('privacy-mode-toggle', toggle);
    initPrivacyToggle();
    await settle();
    assert.equal(toggle.checked, false);
    assert.deepEqual(saved.map((s) => s.privacyMode), [false]);
  });
});

test('the engine and model the local setup chose go with the next save', async () => {
  const realOption = globalThis.Option;
  globalThis.Option = function Option(text, value) { return { text, value }; };
  for (const id of ['local-engine-type', 'local-model-type', 'sherpa-model-type']) {
    const select = page.get(id);
    select.append = (option) => select.options.push(option);
  }
  try {
    renderAutoLocalProfile({ engine: 'whisper', modelId: 'ggml-small-q5', asrSupported: true, ready: true });
  } finally {
    globalThis.Option = realOption;
  }
  assert.deepEqual([page.get('local-engine-type').value, page.get('local-model-type').value], ['whisper', 'small']);
  await saveSettingsNow();
  assert.deepEqual([saved[0].localEngineType, saved[0].localModelType], ['whisper', 'small']);
});

describe('the live screen saves without the settings screen', () => {
  beforeEach(() => buildPage(false));

  test('the fall-back to the microphone', async () => {
    store.setSettings({ ...DEFAULT_SETTINGS, selectedInputSource: 'both' });
    const live = { store, inputStatus: { systemAudioSupported: false } };
    assert.equal(await applySystemAudioFallback(live), true);
    assert.equal(saved.length, 1);
    assert.deepEqual(saved[0], settingsToSave({ ...DEFAULT_SETTINGS, selectedInputSource: 'microphone' }));
  });

  test('a target chosen in the language bar', async () => {
    const source = control('source-language', { value: 'en' });
    const target = control('target-language', { value: 'vi' });
    page.set('source-language', source);
    page.set('target-language', target);
    bindLanguageBar({ store });
    target.value = '';
    target.fire('change');
    await settle();
    assert.equal(saved.length, 1);
    assert.deepEqual([saved[0].targetLanguage, saved[0].selectedMode, saved[0].sourceLanguageHints], ['', 'transcribe_only', ['en']]);
  });
});
