// The page's default settings against the back end's field lists
// (fixtures/page-records.json, written by the settings tests of the back end).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import { DEFAULT_SETTINGS } from '../../../ui/shared/default-settings.js';

const RECORDS = JSON.parse(readFileSync(new URL('./fixtures/page-records.json', import.meta.url), 'utf8'));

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
