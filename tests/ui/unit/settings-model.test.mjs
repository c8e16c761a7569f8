import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  configureSettingsModel, settingsToSave, prepareLoadedSettings, parseClampedInt, parseClampedFloat,
  normalizeColorHex, normalizeLanguageHint, scheduleSettingsSave, saveSettingsNow, saveSettingsPatch, queueSettingsSave,
  switchEngineMode, sourceLanguageChoices, sourceLanguagePatch, presetLabelKey, contextDisplayText, presetContextText,
  refreshLanguageSelects,
} from '../../../ui/shared/settings-model.js';
import { UiStateStore } from '../../../ui/shared/store.js';
import { DEFAULT_SETTINGS } from '../../../ui/shared/default-settings.js';

// The language selects of the page: selects that keep the options they are
// given (a value not among them leaves the select empty).
const fakeDoc = { createElement: () => ({ value: '', textContent: '' }) };

function select(value = '') {
  return {
    value, disabled: false, ownerDocument: fakeDoc, options: [], removeAttribute() {},
    replaceChildren(...options) { this.options = options; },
  };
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
    languageControls: () => ({ source: elements['source-language'], target: elements['target-language'] }),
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

describe('value rules', () => {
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

describe('what a save of the whole record sends', () => {
  test('keys no rule names travel unchanged', () => {
    const current = { ...DEFAULT_SETTINGS, apiKey: 'sk-1...abcd', lastMainWindowSize: { width: 1, height: 2 }, ownKeyModeRemovedNotice: true };
    const out = settingsToSave(current, false);
    assert.equal(out.apiKey, current.apiKey);
    assert.deepEqual(out.lastMainWindowSize, current.lastMainWindowSize);
    assert.equal(out.ownKeyModeRemovedNotice, true);
    assert.equal(out.sampleRateHz, 16000);
    assert.equal(out.overlay.fullscreenFontSize, 56);
  });

  const cases = [
    ['session audio stays on unless stored off', { enableAudioCapture: undefined }, (s) => s.enableAudioCapture, true],
    ['session audio stored off', { enableAudioCapture: false }, (s) => s.enableAudioCapture, false],
    ['a stored mode "auto" is saved as cloud', { localAiMode: 'auto' }, (s) => s.localAiMode, 'cloud'],
    ['privacy holds only in local mode', { localAiMode: 'cloud', privacyMode: true }, (s) => s.privacyMode, false],
    ['privacy in local mode', { localAiMode: 'local', privacyMode: true, sourceLanguageHints: ['en'] }, (s) => s.privacyMode, true],
    ['an empty address is the default one', { wsUrl: '  ' }, (s) => s.wsUrl, DEFAULT_SETTINGS.wsUrl],
    ['the stream mode chosen stays without a target', { selectedMode: 'transcribe_translate', targetLanguage: '' }, (s) => s.selectedMode, 'transcribe_translate'],
    ['the stream mode chosen stays with a target', { selectedMode: 'transcribe_only', targetLanguage: 'vi' }, (s) => s.selectedMode, 'transcribe_only'],
    ['the overlay shown is the window\'s, not a field\'s', { showOverlayWindow: false }, (s) => s.showOverlayWindow, true],
    // A one-language local model is given its language, not a stored other one.
    ['a source the local model cannot hear', { localAiMode: 'local', localModelType: 'base.en', sourceLanguageHints: ['vi'] },
      (s) => [s.sourceLanguageHints, s.localSourceLanguage], [['en'], 'en']],
    ['no source for local recognition', { localAiMode: 'local', localModelType: 'small', sourceLanguageHints: [], localSourceLanguage: 'ja' },
      (s) => s.sourceLanguageHints, ['ja']],
  ];
  for (const [name, stored, pick, expected] of cases) {
    test(name, () => assert.deepEqual(pick(settingsToSave({ ...DEFAULT_SETTINGS, ...stored }, true)), expected));
  }

  test('the source language is remembered for the engine mode in use', () => {
    assert.deepEqual(sourceLanguagePatch('EN_VI', { localAiMode: 'cloud' }), { sourceLanguageHints: ['vi+en'], cloudSourceLanguage: 'vi+en' });
    assert.deepEqual(sourceLanguagePatch('', { localAiMode: 'local' }), { sourceLanguageHints: [], localSourceLanguage: '' });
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
      languageControls: () => ({}),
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
    elements['source-language'] = select();
    store.setSettings({ ...DEFAULT_SETTINGS, localAiMode: 'cloud', sourceLanguageHints: ['ja'], localSourceLanguage: 'zh' });
    await switchEngineMode('local');
    assert.deepEqual(store.getState().settings.sourceLanguageHints, ['zh']);
    assert.equal(store.getState().settings.cloudSourceLanguage, 'ja');
    assert.equal(elements['source-language'].value, 'zh', 'the select shows the new mode\'s source');
    store.setSettings({ ...store.getState().settings, sourceLanguageHints: ['ko'] });
    await switchEngineMode('cloud');
    assert.deepEqual(store.getState().settings.sourceLanguageHints, ['ja']);
    assert.equal(store.getState().settings.localSourceLanguage, 'ko');
    assert.deepEqual(saved.map((s) => s.localAiMode), ['local', 'cloud'], 'each switch is saved at once');
  });

  test('switching to cloud with nothing remembered means any language', () => {
    store.setSettings({ ...DEFAULT_SETTINGS, localAiMode: 'local', sourceLanguageHints: ['vi'] });
    switchEngineMode('cloud');
    assert.deepEqual(store.getState().settings.sourceLanguageHints, []);
  });

  test('while a session runs only the mode changes, for the restart that applies it', () => {
    store.setIsRunning(true);
    const before = store.getState().settings;
    switchEngineMode('local');
    assert.deepEqual(store.getState().settings, { ...before, localAiMode: 'local' });
    assert.equal(saved.length, 0);
  });

  test('local choices: no empty or paired codes; a one-language model offers only its language', () => {
    const local = { ...DEFAULT_SETTINGS, localAiMode: 'local', localEngineType: 'whisper', localModelType: 'base.en' };
    assert.deepEqual(sourceLanguageChoices(local).map((c) => c.code), ['en']);
    assert.deepEqual(sourceLanguageChoices({ ...local, localModelType: 'small' }).map((c) => c.code), ['en', 'vi', 'zh', 'ko', 'ja']);
    const sherpa = { ...local, localEngineType: 'sherpa', localModelType: 'streaming-zipformer-ko-2024' };
    assert.deepEqual(sourceLanguageChoices(sherpa).map((c) => c.code), ['ko']);
    assert.equal(sourceLanguageChoices({ ...DEFAULT_SETTINGS }).length, 7, 'cloud offers the whole catalogue');
  });

  test('the local source select shows what will be saved', () => {
    elements['source-language'] = select();
    store.setSettings({ ...DEFAULT_SETTINGS, localAiMode: 'local', localModelType: 'base.en', sourceLanguageHints: ['vi'] });
    refreshLanguageSelects();
    assert.deepEqual(elements['source-language'].options.map((o) => o.value), ['en']);
    assert.equal(elements['source-language'].value, 'en');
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
