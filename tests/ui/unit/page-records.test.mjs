// The page's settings against the back end's field lists (the generated
// boundary module): the default settings, the page's lists of settings keys
// and what the settings form saves.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { DEFAULT_SETTINGS } from '../../../ui/shared/default-settings.js';
import {
  prepareLoadedSettings, settingsToSave, applySettingsPatch, OVERLAY_FULLSCREEN_KEYS,
} from '../../../ui/shared/settings-model.js';
import { PRIVATE_SETTINGS_KEYS } from '../../../ui/shared/account-settings.js';
import { SETTINGS_FIELDS, fieldPatch } from '../../../ui/main/settings/form.js';
import { buildElementRegistry } from '../../../ui/main/registry.js';
import { RECORDS } from '../../../ui/shared/boundary.generated.js';


// The faults of `value` against the field list of `record`, as "path: reason".
function faults(record, value, path) {
  const fields = RECORDS[record];
  assert.ok(fields, `no field list for ${record}`);
  const out = [];
  const known = new Set(fields.map((f) => f.key));
  for (const key of Object.keys(value)) {
    if (!known.has(key)) out.push(`${path}.${key}: not a field of ${record}`);
  }
  for (const field of fields) {
    const at = `${path}.${field.key}`;
    if (!(field.key in value)) {
      if (field.required) out.push(`${at}: required, no default`);
      continue;
    }
    out.push(...typeFaults(field.type, value[field.key], at, field));
  }
  return out;
}

function typeFaults(type, v, at, field = {}) {
  if (v === null) return field.nullable ? [] : [`${at}: null`];
  if (typeof type === 'string') {
    const fits = {
      string: typeof v === 'string',
      boolean: typeof v === 'boolean',
      integer: Number.isInteger(v) && v >= 0,
      number: typeof v === 'number' && Number.isFinite(v),
      map: typeof v === 'object' && !Array.isArray(v) && Object.values(v).every((x) => typeof x === 'string'),
    }[type];
    if (!fits) return [`${at}: ${JSON.stringify(v)} is not a ${type}`];
    if (field.min !== undefined && v < field.min) return [`${at}: ${v} below ${field.min}`];
    if (field.max !== undefined && v > field.max) return [`${at}: ${v} above ${field.max}`];
    return [];
  }
  if (type.enum) return type.enum.includes(v) ? [] : [`${at}: ${JSON.stringify(v)} is not one of ${type.enum}`];
  if (type.list) {
    if (!Array.isArray(v)) return [`${at}: not a list`];
    return v.flatMap((item, i) => typeFaults(type.list, item, `${at}[${i}]`));
  }
  if (type.record) {
    if (typeof v !== 'object' || Array.isArray(v)) return [`${at}: not a ${type.record}`];
    return faults(type.record, v, at);
  }
  return [`${at}: unknown type ${JSON.stringify(type)}`];
}

test('the default settings are a valid settings record', () => {
  assert.deepEqual(faults('UpdateSettingsPayload', DEFAULT_SETTINGS, 'DEFAULT_SETTINGS'), []);
});

test('the default overlay names every overlay field', () => {
  const missing = RECORDS.OverlaySettings.map((f) => f.key).filter((k) => !(k in DEFAULT_SETTINGS.overlay));
  assert.deepEqual(missing, []);
});

test('the check finds a wrong default', () => {
  const cases = [
    [{ ...DEFAULT_SETTINGS, silenceTimeoutSeconds: 2 }, 'DEFAULT_SETTINGS.silenceTimeoutSeconds: 2 below 5'],
    [{ ...DEFAULT_SETTINGS, selectedMode: 'translate' }, 'DEFAULT_SETTINGS.selectedMode: "translate" is not one of'],
    [{ ...DEFAULT_SETTINGS, overlay: { ...DEFAULT_SETTINGS.overlay, fontSize: '28' } }, 'DEFAULT_SETTINGS.overlay.fontSize'],
    [{ ...DEFAULT_SETTINGS, silenceTimeout: 45 }, 'DEFAULT_SETTINGS.silenceTimeout: not a field'],
    [(({ wsUrl, ...rest }) => rest)(DEFAULT_SETTINGS), 'DEFAULT_SETTINGS.wsUrl: required, no default'],
  ];
  for (const [value, expected] of cases) {
    const found = faults('UpdateSettingsPayload', value, 'DEFAULT_SETTINGS');
    assert.equal(found.length, 1, JSON.stringify(found));
    assert.ok(found[0].startsWith(expected), found[0]);
  }
});

// The settings fields the page has no default for: each engine's source
// language is remembered once the user picks one; the key and the notice come
// only from the back end.
const WITHOUT_DEFAULT = ['apiKey', 'cloudSourceLanguage', 'localSourceLanguage', 'ownKeyModeRemovedNotice'];

const fieldsOf = (record) => RECORDS[record].map((f) => f.key);

test('every settings field has a default, but for those the page learns later', () => {
  const missing = fieldsOf('UpdateSettingsPayload').filter((k) => !(k in DEFAULT_SETTINGS));
  assert.deepEqual(missing.sort(), WITHOUT_DEFAULT);
});

test("the page's lists of settings keys name fields of the settings", () => {
  const cases = [
    ['the settings private to an account', PRIVATE_SETTINGS_KEYS, 'UpdateSettingsPayload'],
    ['the overlay keys the overlay window saves', OVERLAY_FULLSCREEN_KEYS, 'OverlaySettings'],
  ];
  for (const [name, keys, record] of cases) {
    const fields = new Set(fieldsOf(record));
    assert.deepEqual(keys.filter((k) => !fields.has(k)), [], name);
  }
});

// Each control of the form, showing the loaded settings, makes a patch that
// changes nothing: what a control shows is read back as the same field.
test('the settings form saves the fields it shows and keeps the others', () => {
  const loaded = prepareLoadedSettings(DEFAULT_SETTINGS);
  assert.deepEqual(faults('UpdateSettingsPayload', loaded, 'loaded'), []);
  const saved = settingsToSave(loaded, false);
  assert.deepEqual(faults('UpdateSettingsPayload', saved, 'saved'), []);
  for (const field of SETTINGS_FIELDS) {
    const shown = field.show?.(loaded);
    if (shown === null || shown === undefined) continue;
    const control = field.checked ? { checked: Boolean(shown) } : { value: String(shown) };
    const patched = settingsToSave(applySettingsPatch(loaded, fieldPatch(field, control, loaded)), false);
    assert.deepEqual(faults('UpdateSettingsPayload', patched, field.id), []);
    assert.deepEqual(patched, saved, field.id);
  }

  // Each control of the form is one the element registry looks up.
  const looked = new Set();
  const quiet = console.info;
  console.info = () => {};
  try {
    buildElementRegistry({ querySelector: (selector) => { looked.add(selector); return {}; }, querySelectorAll: () => [] });
  } finally {
    console.info = quiet;
  }
  assert.deepEqual(SETTINGS_FIELDS.map((f) => f.id).filter((id) => !looked.has(`#${id}`)), []);
});
