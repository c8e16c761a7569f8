// The saves of the settings file made outside the settings screen: each is
// started while a form save still waits for its answer, goes after it, and is
// built from that answer, so nothing older is written and the last answer is
// what the window holds.
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { configureSettingsModel, saveSettingsPatch } from '../../../ui/shared/settings-model.js';
import { configureLanguageSwitch, changeUiLanguage } from '../../../ui/shared/language-switch.js';
import {
  configureAccountSettings, applySyncedEngineModePreference, switchAccountSettings, currentOwnerGeneration,
  resetAccountSettingsStoreForTests,
} from '../../../ui/shared/account-settings.js';
import { configureShellStartup, saveFirstStartDefaults } from '../../../ui/main/shell-startup.js';
import { screens as screenTable } from '../../../ui/main/screens.js';
import { UiStateStore } from '../../../ui/shared/store.js';
import { DEFAULT_SETTINGS } from '../../../ui/shared/default-settings.js';

const settle = () => new Promise((resolve) => setImmediate(resolve));

let store;
let written;
let release;
let storeFiles;

// The program: the first save waits until released; every answer is the
// payload with the number of the save that wrote it.
async function invoke(command, args) {
  if (command === 'save_settings') {
    written.push(structuredClone(args.payload));
    const number = written.length;
    if (number === 1) await new Promise((resolve) => (release = resolve));
    return { ...args.payload, savedBy: number };
  }
  if (command === 'load_settings') return { settings: store.getState().settings, hasApiKey: false };
  if (command === 'plugin:store|load') return 0;
  if (command === 'plugin:store|get') return Object.hasOwn(storeFiles, args.key) ? [storeFiles[args.key], true] : [null, false];
  if (command === 'plugin:store|set') storeFiles[args.key] = args.value;
  return null;
}

beforeEach(() => {
  store = new UiStateStore();
  store.setSettings({ ...DEFAULT_SETTINGS, uiLanguage: 'en', localAiMode: 'cloud', privacyMode: false, context: 'A talks' });
  written = [];
  storeFiles = { owner: 'u-1' };
  resetAccountSettingsStoreForTests();
  configureSettingsModel({ store, invoke });
  configureLanguageSwitch({ store, hasSession: () => false });
  configureAccountSettings({
    store,
    invoke,
    hasSession: () => true,
    syncedSettings: { syncedSettings: async () => ({ settings: { localAiMode: 'local' } }) },
    hasLiveScreen: () => false,
  });
  configureShellStartup({ store, screens: screenTable });
});

describe('every save waits for the one before it', () => {
  const savers = [
    ['the interface language', () => changeUiLanguage('de'), (s) => s.uiLanguage === 'de'],
    ['the engine mode synced from the account', () => applySyncedEngineModePreference(), (s) => s.localAiMode === 'local'],
    ['the switch to another account', () => switchAccountSettings('u-2', currentOwnerGeneration()),
      (s) => s.context === DEFAULT_SETTINGS.context],
    ['the first start\'s defaults', () => saveFirstStartDefaults(store.getState().settings),
      (s) => s.enableAudioCapture === true && s.audioCaptureStorageMode === 'local'],
  ];
  for (const [name, save, carries] of savers) {
    test(name, async () => {
      const first = saveSettingsPatch({ privacyMode: true });
      await settle();
      const second = save();
      await settle();
      assert.equal(written.length, 1, 'nothing more is sent while the first save waits');
      release();
      await Promise.all([first, second]);
      assert.equal(written.length, 2);
      assert.equal(written[1].privacyMode, true, 'built from the answer before it');
      assert.ok(carries(written[1]), JSON.stringify(written[1]));
      assert.deepEqual(store.getState().settings, { ...written[1], savedBy: 2 }, 'the last answer is the window\'s');
    });
  }
});

// The switch to another account draws its answer into the settings form.
// A switch the user flipped while it ran must stay as flipped: the form's
// debounced save reads the form, so drawing the older answer over it would
// write the change away.
describe('the switch to another account and the form', () => {
  const cases = [
    ['a change waiting for its save is kept; the new owner\'s private keys come in',
      { enableAudioCapture: false, context: 'A talks' }, { enableAudioCapture: false, context: DEFAULT_SETTINGS.context }],
    ['without a waiting change the switch\'s answer is drawn', null, { enableAudioCapture: true, context: DEFAULT_SETTINGS.context }],
  ];
  for (const [name, unsaved, shown] of cases) {
    test(name, async () => {
      store.setSettings({ ...store.getState().settings, enableAudioCapture: true });
      const drawn = [];
      configureAccountSettings({
        hasLiveScreen: () => true,
        applySettingsToForm: (settings) => drawn.push(settings),
        unsavedFormSettings: () => (unsaved ? { ...store.getState().settings, ...unsaved } : null),
      });
      const switched = switchAccountSettings('u-2', currentOwnerGeneration());
      await settle();
      release();
      await switched;
      assert.equal(drawn.length, 1);
      assert.deepEqual({ enableAudioCapture: drawn[0].enableAudioCapture, context: drawn[0].context }, shown);
    });
  }
});
