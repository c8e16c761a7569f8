import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  configureSettingsModel, readSettingsFromForm, prepareLoadedSettings, parseClampedInt, parseClampedFloat,
  normalizeColorHex, normalizeLanguageHint, scheduleSettingsSave, saveSettingsNow, saveSettingsPatch, queueSettingsSave,
  switchEngineMode, sourceLanguageChoices, initPrivacyToggle, applySettingsToForm, presetLabelKey,
  contextDisplayText, presetContextText,
} from '../../../ui/shared/settings-model.js';
import { UiStateStore } from '../../../ui/shared/store.js';
import { DEFAULT_SETTINGS } from '../../../ui/shared/default-settings.js';

// A minimal stand-in for the page: controls by id with value/checked, selects
// that keep the options they are given, radios inside a section.
const fakeDoc = { createElement: () => ({ value: '', textContent: '' }), querySelectorAll: () => [] };

function field(value = '') {
  return { value, checked: false, hidden: false, disabled: false, ownerDocument: fakeDoc, removeAttribute() {} };
}

function select(value = '') {
  return {
    ...field(value),
    options: [],
    replaceChildren(...options) { this.options = options; },
  };
}

function checkbox(checked) {
  const el = field();
  el.checked = checked;
  listenable(el);
  return el;
}

function listenable(el) {
  el.listeners = [];
  el.addEventListener = (_type, fn) => el.listeners.push(fn);
  el.fire = () => el.listeners.forEach((fn) => fn());
  return el;
}

function radios(...values) {
  const list = values.map((value) => ({ type: 'radio', value, checked: false }));
  return { list, ownerDocument: fakeDoc, querySelectorAll: () => list };
}

let elements;
let store;
let saved;
let emitted;
let timers;
let failSave;

beforeEach(() => {
  elements = {};
  store = new UiStateStore();
  saved = [];
  emitted = [];
  timers = [];
  failSave = false;
  configureSettingsModel({
    store,
    el: (id) => elements[id] ?? null,
    invoke: async (command, args) => {
      assert.equal(command, 'save_settings');
      if (failSave) throw new Error('disk full');
      saved.push(args.payload);
      return { ...args.payload, savedByBackEnd: true };
    },
    emit: async (name, payload) => { emitted.push([name, payload]); },
    setTimeout: (fn, ms) => { timers.push({ fn, ms, live: true }); return timers.length - 1; },
    clearTimeout: (id) => { if (timers[id]) timers[id].live = false; },
    languageCatalogue: ['', 'en', 'vi', 'zh', 'ko', 'ja', 'vi+en'].map((code) => ({ code })),
  });
});

function runTimers() {
  for (const t of timers.splice(0)) if (t.live) t.fn();
}

describe('clamps and value rules', () => {
  const cases = [
    ['silence-timeout-seconds', '3', (s) => s.silenceTimeoutSeconds, 5],
    ['silence-timeout-seconds', '900', (s) => s.silenceTimeoutSeconds, 600],
    ['silence-timeout-seconds', 'abc', (s) => s.silenceTimeoutSeconds, 45],
    ['silence-timeout-seconds', '12.9', (s) => s.silenceTimeoutSeconds, 12],
    ['silence-timeout-seconds', '30s', (s) => s.silenceTimeoutSeconds, 30],
    ['silence-threshold-percent', '0.01', (s) => s.silenceThresholdPercent, 0.1],
    ['sample-rate-hz', '96000', (s) => s.sampleRateHz, 48000],
    ['chunk-duration-ms', '5', (s) => s.chunkDurationMs, 20],
    ['overlay-opacity', '0.1', (s) => s.overlay.opacity, 0.2],
    ['overlay-line-spacing', '3', (s) => s.overlay.lineSpacing, 2.2],
    ['overlay-max-lines', '0', (s) => s.overlay.maxVisibleLines, 1],
    ['overlay-font-size', '100', (s) => s.overlay.fontSize, 72],
    ['overlay-font-size', '', (s) => s.overlay.fontSize, 28],
    ['overlay-text-color', '#ABC', (s) => s.overlay.textColorHex, '#abc'],
    ['overlay-text-color', '#12345', (s) => s.overlay.textColorHex, '#ffffff'],
    ['overlay-text-color', 'red', (s) => s.overlay.textColorHex, '#ffffff'],
    ['overlay-text-color', '  ', (s) => s.overlay.textColorHex, '#ffffff'],
    ['ui-language', 'ru', (s) => s.uiLanguage, 'en'],
    ['ui-language', 'th', (s) => s.uiLanguage, 'th'],
    ['ws-url', '   ', (s) => s.wsUrl, DEFAULT_SETTINGS.wsUrl],
    ['ws-url', ' wss://x/ws ', (s) => s.wsUrl, 'wss://x/ws'],
    ['source-language', 'EN_VI', (s) => s.sourceLanguageHints, ['vi+en']],
    ['source-language', '', (s) => s.sourceLanguageHints, []],
    ['line-split-mode', '', (s) => s.lineSplitMode, 'balanced'],
  ];
  for (const [id, text, pick, expected] of cases) {
    test(`${id} ${JSON.stringify(text)}`, () => {
      elements[id] = field(text);
      assert.deepEqual(pick(readSettingsFromForm(DEFAULT_SETTINGS)), expected);
    });
  }

  const direct = [
    [parseClampedInt('  7 ', 1, 9, 0), 7],
    [parseClampedInt('-4', 1, 9, 0), 1],
    [parseClampedInt(undefined, 1, 9, 5), 5],
    [parseClampedFloat('1.5e1', 0, 100, 0), 15],
    [normalizeColorHex(' #AbCdEf '), '#abcdef'],
    [normalizeColorHex('#zzz'), '#zzz'],
    [normalizeLanguageHint('en-vi'), 'vi+en'],
    [normalizeLanguageHint(' vi,EN '), 'vi+en'],
    [normalizeLanguageHint('vi'), 'vi'],
    [normalizeLanguageHint(' ja '), 'ja'],
  ];
  test('direct value rules', () => {
    for (const [actual, expected] of direct) assert.equal(actual, expected);
  });
});

describe('readSettingsFromForm', () => {
  test('keys without a control travel back unchanged', () => {
    const current = { ...DEFAULT_SETTINGS, apiKey: 'sk-1...abcd', lastMainWindowSize: { width: 1, height: 2 }, ownKeyModeRemovedNotice: true };
    const out = readSettingsFromForm(current);
    assert.equal(out.apiKey, current.apiKey);
    assert.deepEqual(out.lastMainWindowSize, current.lastMainWindowSize);
    assert.equal(out.ownKeyModeRemovedNotice, true);
    assert.equal(out.sampleRateHz, 16000);
    assert.equal(out.overlay.fullscreenFontSize, 56);
  });

  test('session audio stays as stored while the form has no switch for it', () => {
    for (const stored of [true, false, undefined]) {
      assert.equal(readSettingsFromForm({ ...DEFAULT_SETTINGS, enableAudioCapture: stored }).enableAudioCapture, stored !== false, String(stored));
    }
  });

  test('a stored mode "auto" is shown as cloud and saved as cloud', () => {
    const section = radios('cloud', 'local');
    elements['local-ai-section'] = section;
    applySettingsToForm({ ...DEFAULT_SETTINGS, localAiMode: 'auto' });
    assert.deepEqual(section.list.map((r) => r.checked), [true, false]);
    assert.equal(readSettingsFromForm({ ...DEFAULT_SETTINGS, localAiMode: 'auto' }).localAiMode, 'cloud');
    section.list.forEach((r) => { r.checked = false; });
    assert.equal(readSettingsFromForm({ ...DEFAULT_SETTINGS, localAiMode: 'auto' }).localAiMode, 'cloud');
    assert.equal(readSettingsFromForm({ ...DEFAULT_SETTINGS, localAiMode: 'local' }).localAiMode, 'local');
  });

  test('source language is remembered for the mode on screen', () => {
    elements['source-language'] = field('ja');
    const cloud = readSettingsFromForm({ ...DEFAULT_SETTINGS, cloudSourceLanguage: 'x', localSourceLanguage: 'y' });
    assert.deepEqual([cloud.cloudSourceLanguage, cloud.localSourceLanguage], ['ja', 'y']);
    const local = readSettingsFromForm({ ...DEFAULT_SETTINGS, localAiMode: 'local', cloudSourceLanguage: 'x', localSourceLanguage: 'y' });
    assert.deepEqual([local.cloudSourceLanguage, local.localSourceLanguage], ['x', 'ja']);
  });

  test('privacy holds only in local mode', () => {
    elements['privacy-mode-toggle'] = checkbox(true);
    assert.equal(readSettingsFromForm({ ...DEFAULT_SETTINGS, localAiMode: 'cloud' }).privacyMode, false);
    assert.equal(readSettingsFromForm({ ...DEFAULT_SETTINGS, localAiMode: 'local' }).privacyMode, true);
  });

  test('speaker names are merged, trimmed, cut to 80 characters and removed when empty', () => {
    const input = (id, value) => ({ value, getAttribute: () => id });
    elements['speaker-label-list'] = {
      querySelectorAll: () => [input(' 1 ', '  Ann  '), input('2', ''), input('', 'nobody'), input('3', 'é'.repeat(90))],
    };
    const out = readSettingsFromForm({ ...DEFAULT_SETTINGS, speakerLabels: { 2: 'Bob', 4: 'Dee' } });
    assert.deepEqual(out.speakerLabels, { 1: 'Ann', 3: 'é'.repeat(80), 4: 'Dee' });
  });

  test('the context preset comes from its select, and an empty select keeps the stored one', () => {
    const cases = [
      ['a chosen preset', 'Study', 'Meeting / Business', 'Study'],
      ['a select without presets', '', 'Meeting / Business', 'Meeting / Business'],
    ];
    for (const [name, chosen, stored, expected] of cases) {
      elements['context-preset'] = select(chosen);
      assert.equal(readSettingsFromForm({ ...DEFAULT_SETTINGS, contextPreset: stored }).contextPreset, expected, name);
    }
  });

  test('stream mode follows the target language', () => {
    elements['selected-mode'] = field('transcribe_translate');
    elements['target-language'] = field('');
    assert.equal(readSettingsFromForm(DEFAULT_SETTINGS).selectedMode, 'transcribe_translate');
    elements['selected-mode'] = field('transcribe_only');
    elements['target-language'] = field('vi');
    assert.equal(readSettingsFromForm(DEFAULT_SETTINGS).selectedMode, 'transcribe_only');
  });
});

test('prepareLoadedSettings forces the start-up values', () => {
  const out = prepareLoadedSettings({
    testMode: 'other', audioCaptureStorageMode: 'cloud', enableAudioCapture: 1,
    overlay: { clickThroughEnabled: true, fontSize: 30 },
  });
  assert.equal(out.overlay.clickThroughEnabled, false);
  assert.equal(out.overlay.fontSize, 30);
  assert.equal(out.testMode, 'mic_test');
  assert.equal(out.audioCaptureStorageMode, 'local');
  assert.equal(out.callRecordingStorageMode, 'local');
  assert.equal(out.enableAudioCapture, true);
  assert.equal(out.saveTranslatedVoice, false);
  assert.deepEqual([out.selectedInputDeviceId, out.selectedOutputDeviceId, out.speakerLabels], ['', '', {}]);
});

describe('saving', () => {
  test('the debounced save runs once, 350 ms after the last call', async () => {
    scheduleSettingsSave();
    scheduleSettingsSave();
    scheduleSettingsSave();
    assert.deepEqual(timers.filter((t) => t.live).map((t) => t.ms), [350]);
    runTimers();
    await new Promise((r) => setImmediate(r));
    assert.equal(saved.length, 1);
  });

  test('saveSettingsNow stores the answer and announces the language even when unchanged', async () => {
    scheduleSettingsSave();
    const answer = await saveSettingsNow();
    assert.equal(store.getState().settings, answer);
    assert.deepEqual(emitted, [['ui-language-updated', { language: 'en' }]]);
    assert.equal(timers.filter((t) => t.live).length, 0, 'the pending timer is cancelled');
  });

  test('a failed save rejects and leaves the store unchanged', async () => {
    failSave = true;
    const before = store.getState().settings;
    await assert.rejects(saveSettingsNow(), /disk full/);
    assert.equal(store.getState().settings, before);
    assert.deepEqual(emitted, []);
  });

  test('saveSettingsPatch lays the patch over the store and never rejects', async () => {
    await saveSettingsPatch({ privacyMode: true });
    assert.equal(saved[0].privacyMode, true);
    assert.equal(saved[0].sampleRateHz, 16000);
    failSave = true;
    const before = store.getState().settings;
    assert.equal(await saveSettingsPatch({ privacyMode: false }), null);
    assert.equal(store.getState().settings, before);
  });

  test('a save that starts while another is answered carries that answer', async () => {
    let release;
    const slow = new Promise((r) => { release = r; });
    configureSettingsModel({
      store,
      el: (id) => elements[id] ?? null,
      invoke: async (command, args) => {
        saved.push(args.payload);
        if (args.payload.customContexts?.length) await slow;
        return { ...args.payload };
      },
      emit: async () => {},
      setTimeout: (fn, ms) => { timers.push({ fn, ms, live: true }); return timers.length - 1; },
      clearTimeout: () => {},
      languageCatalogue: [{ code: 'en' }],
    });
    const preset = { name: 'Ward round', instruction: 'Medical terms' };
    const first = queueSettingsSave(() => ({ ...store.getState().settings, customContexts: [preset] }));
    const second = saveSettingsPatch({ privacyMode: true });
    await new Promise((r) => setImmediate(r));
    assert.equal(saved.length, 1, 'the second save waits for the first answer');
    release();
    await Promise.all([first, second]);
    assert.deepEqual(saved[1].customContexts, [preset]);
    assert.deepEqual(store.getState().settings.customContexts, [preset]);
    assert.equal(store.getState().settings.privacyMode, true);
  });
});

describe('engine mode and privacy', () => {
  test('switching local and back restores each mode\'s source language', async () => {
    elements['source-language'] = select('ja');
    store.setSettings({ ...DEFAULT_SETTINGS, localAiMode: 'cloud', localSourceLanguage: 'zh' });
    switchEngineMode('local');
    assert.deepEqual(store.getState().settings.sourceLanguageHints, ['zh']);
    assert.equal(store.getState().settings.cloudSourceLanguage, 'ja');
    elements['source-language'].value = 'ko';
    await new Promise((r) => setImmediate(r));
    switchEngineMode('cloud');
    assert.deepEqual(store.getState().settings.sourceLanguageHints, ['ja']);
    assert.equal(store.getState().settings.localSourceLanguage, 'ko');
  });

  test('switching to cloud with nothing remembered means any language', () => {
    store.setSettings({ ...DEFAULT_SETTINGS, localAiMode: 'local', sourceLanguageHints: ['vi'] });
    switchEngineMode('cloud');
    assert.deepEqual(store.getState().settings.sourceLanguageHints, []);
  });

  test('nothing changes while a session runs', () => {
    store.setIsRunning(true);
    const before = store.getState().settings;
    switchEngineMode('local');
    assert.equal(store.getState().settings, before);
  });

  test('local choices: no empty or paired codes; a one-language model offers only its language', () => {
    const local = { ...DEFAULT_SETTINGS, localAiMode: 'local', localEngineType: 'whisper', localModelType: 'base.en' };
    assert.deepEqual(sourceLanguageChoices(local).map((c) => c.code), ['en']);
    assert.deepEqual(sourceLanguageChoices({ ...local, localModelType: 'small' }).map((c) => c.code), ['en', 'vi', 'zh', 'ko', 'ja']);
    elements['local-engine-type'] = field('sherpa');
    elements['sherpa-model-type'] = field('streaming-zipformer-ko-2024');
    assert.deepEqual(sourceLanguageChoices(local).map((c) => c.code), ['ko']);
    assert.equal(sourceLanguageChoices({ ...DEFAULT_SETTINGS }).length, 7, 'cloud offers the whole catalogue');
  });

  test('privacy on in cloud mode switches to local and turns context sync off', async () => {
    const toggle = checkbox(false);
    const section = radios('cloud', 'local');
    elements['privacy-mode-toggle'] = toggle;
    elements['local-ai-section'] = section;
    elements['enable-context-sync'] = checkbox(true);
    initPrivacyToggle();
    initPrivacyToggle();
    toggle.checked = true;
    toggle.fire();
    await new Promise((r) => setImmediate(r));
    assert.equal(toggle.listeners.length, 1, 'bound once');
    assert.deepEqual(saved, [{ ...DEFAULT_SETTINGS, privacyMode: true, localAiMode: 'local', enableContextSync: false }]);
    assert.deepEqual(section.list.map((r) => r.checked), [false, true]);
    assert.equal(elements['enable-context-sync'].checked, false);
  });

  test('a stored privacy flag with cloud mode is cleared at start', async () => {
    store.setSettings({ ...DEFAULT_SETTINGS, privacyMode: true, localAiMode: 'cloud' });
    elements['privacy-mode-toggle'] = checkbox(true);
    initPrivacyToggle();
    await new Promise((r) => setImmediate(r));
    assert.equal(elements['privacy-mode-toggle'].checked, false);
    assert.equal(saved.length, 1);
    assert.equal(saved[0].privacyMode, false);
  });
});

describe('context presets', () => {
  const labels = [
    ['Meeting / Business', 'context.presetMeeting'],
    ['Software ENGINEERING', 'context.presetTechnical'],
    ['Customer support', 'context.presetSupport'],
    ['Modern drama', 'context.presetModernDrama'],
    ['My own', null],
  ];
  test('chip labels by the first matching rule', () => {
    for (const [name, key] of labels) assert.equal(presetLabelKey(name), key, name);
  });
  test('preset and stored context texts', () => {
    assert.equal(presetContextText({ instruction: ' Be brief. ', terms: ['API', 'SDK'] }), 'Be brief.\nKey terms: API, SDK');
    assert.equal(presetContextText({ instruction: '', terms: ['API'] }), 'Key terms: API');
    assert.equal(contextDisplayText('{"text":" hi ","terms":["a","b"]}'), 'hi\nKey terms: a, b');
    assert.equal(contextDisplayText('{"other":1}'), '{"other":1}');
    assert.equal(contextDisplayText('{broken}'), '{broken}');
    assert.equal(contextDisplayText('plain'), 'plain');
  });
});
