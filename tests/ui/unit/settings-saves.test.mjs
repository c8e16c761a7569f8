// The saves of the settings file made outside the settings screen: each is
// started while a form save still waits for its answer, goes after it, and is
// built from that answer, so nothing older is written and the last answer is
// what the window holds.
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { configureSettingsModel, saveSettingsPatch, patchSettings, saveSettingsNow } from '../../../ui/shared/settings-model.js';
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

// The switch to another account and a change made while it runs: a switch
// the user flipped stays as flipped (its save still to come), while a
// private key typed for the previous owner gives way to the new owner's and
// is never sent for them.
describe('the switch to another account and a change made while it runs', () => {
  const cases = [
    ['a change waiting for its save is kept; the new owner\'s private keys come in',
      { enableAudioCapture: false, context: 'A talks more' }, { enableAudioCapture: false, context: DEFAULT_SETTINGS.context }],
    ['without a waiting change the switch\'s answer is drawn', null, { enableAudioCapture: true, context: DEFAULT_SETTINGS.context }],
  ];
  for (const [name, unsaved, shown] of cases) {
    test(name, async () => {
      store.setSettings({ ...store.getState().settings, enableAudioCapture: true });
      const drawn = [];
      configureAccountSettings({ hasLiveScreen: () => true, applySettingsToForm: (settings) => drawn.push(settings) });
      const first = saveSettingsPatch({ privacyMode: true });
      await settle();
      const switched = switchAccountSettings('u-2', currentOwnerGeneration());
      await settle();
      if (unsaved) void patchSettings(unsaved, { save: 'none' });
      release();
      await Promise.all([first, switched]);
      const pick = (s) => ({ enableAudioCapture: s.enableAudioCapture, context: s.context });
      assert.equal(drawn.length, 1);
      assert.deepEqual(pick(drawn[0]), shown);
      assert.deepEqual(pick(store.getState().settings), shown);
      await saveSettingsPatch({ privacyMode: false });
      assert.deepEqual(pick(store.getState().settings), shown, 'another save\'s answer brings back no key of the previous owner');
      await saveSettingsNow();
      assert.deepEqual(pick(written.at(-1)), shown, 'the next save sends what is shown');
    });
  }
});
