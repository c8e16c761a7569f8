// A page starts with English only and loads another language's strings when it
// is to show them: the sign-in screen draws before the other tables load.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { translate, getUiLanguage, hasStringTable, loadStringTable } from '../../../ui/shared/strings.js';
import { configureSettingsModel } from '../../../ui/shared/settings-model.js';
import { configureLanguageSwitch, changeUiLanguage } from '../../../ui/shared/language-switch.js';
import { UiStateStore } from '../../../ui/shared/store.js';
import { DEFAULT_SETTINGS } from '../../../ui/shared/default-settings.js';

describe('string tables on demand', () => {
  test('English at once, another interface language once loaded, nothing else ever', async () => {
    assert.ok(hasStringTable('en'));
    assert.equal(hasStringTable('de'), false);
    assert.equal(translate('auth.login', 'de'), translate('auth.login', 'en'), 'English until German is there');
    assert.equal(await loadStringTable('de'), true);
    assert.notEqual(translate('auth.login', 'de'), translate('auth.login', 'en'));
    for (const code of ['xx', '../i18n/en', 'keys', '']) {
      assert.equal(await loadStringTable(code), false, code);
      assert.equal(hasStringTable(code), false, code);
    }
  });

  test('a language picked while another still loads is the one applied and saved', async () => {
    const store = new UiStateStore();
    store.setSettings({ ...DEFAULT_SETTINGS, uiLanguage: 'en' });
    const saved = [];
    configureSettingsModel({
      store,
      invoke: async (command, args) => {
        if (command !== 'save_settings') return null;
        saved.push(args.payload.uiLanguage);
        return args.payload;
      },
    });
    configureLanguageSwitch({ store });
    assert.equal(hasStringTable('ja') || hasStringTable('fr'), false);
    await Promise.all([changeUiLanguage('ja'), changeUiLanguage('fr')]);
    assert.equal(getUiLanguage(), 'fr');
    assert.equal(store.getState().settings.uiLanguage, 'fr');
    assert.deepEqual(saved, ['fr']);
    assert.equal(translate('auth.login'), translate('auth.login', 'fr'));
  });
});
