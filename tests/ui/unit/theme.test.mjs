import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  loadThemePreference, saveThemePreference, resolveTheme, systemTheme, applyTheme, THEME_STORAGE_KEY,
} from '../../../ui/shared/theme.js';

const saved = {
  localStorage: Object.getOwnPropertyDescriptor(globalThis, 'localStorage'),
  matchMedia: globalThis.matchMedia,
  document: globalThis.document,
};

afterEach(() => {
  if (saved.localStorage) Object.defineProperty(globalThis, 'localStorage', saved.localStorage);
  else delete globalThis.localStorage;
  globalThis.matchMedia = saved.matchMedia;
  globalThis.document = saved.document;
});

function storage(initial = {}) {
  const data = { ...initial };
  return {
    data,
    getItem: (k) => (Object.hasOwn(data, k) ? data[k] : null),
    setItem: (k, v) => { data[k] = String(v); },
  };
}

function setStorage(value) {
  Object.defineProperty(globalThis, 'localStorage', { value, configurable: true, writable: true });
}

function systemPrefersDark(dark) {
  globalThis.matchMedia = (query) => ({
    matches: query === '(prefers-color-scheme: dark)' && dark,
    addEventListener() {},
  });
}

describe('stored preference', () => {
  const cases = [
    ['light', 'light'],
    ['dark', 'dark'],
    ['system', 'system'],
    ['Dark', 'system'],
    ['', 'system'],
    ['blue', 'system'],
  ];
  for (const [stored, want] of cases) {
    test(`${JSON.stringify(stored)} reads as ${want}`, () => {
      setStorage(storage({ [THEME_STORAGE_KEY]: stored }));
      assert.equal(loadThemePreference(), want);
    });
  }
  test('an empty storage reads as system', () => {
    setStorage(storage());
    assert.equal(loadThemePreference(), 'system');
  });
  test('an unreadable storage reads as system and a failed write is ignored', () => {
    setStorage({ getItem() { throw new Error('denied'); }, setItem() { throw new Error('full'); } });
    assert.equal(loadThemePreference(), 'system');
    assert.doesNotThrow(() => saveThemePreference('dark'));
  });
  test('a save is read back', () => {
    const s = storage();
    setStorage(s);
    saveThemePreference('dark');
    assert.equal(s.data[THEME_STORAGE_KEY], 'dark');
    assert.equal(loadThemePreference(), 'dark');
  });
});

describe('resolveTheme', () => {
  const cases = [
    // preference, system prefers dark (undefined: no media queries), result
    ['light', true, 'light'],
    ['dark', false, 'dark'],
    ['system', true, 'dark'],
    ['system', false, 'light'],
    ['system', undefined, 'dark'],
    ['junk', false, 'light'],
  ];
  for (const [pref, dark, want] of cases) {
    test(`${pref} with system ${dark === undefined ? 'unknown' : dark ? 'dark' : 'light'} -> ${want}`, () => {
      if (dark === undefined) delete globalThis.matchMedia;
      else systemPrefersDark(dark);
      assert.equal(resolveTheme(pref), want);
    });
  }
  test('systemTheme follows the media query', () => {
    systemPrefersDark(true);
    assert.equal(systemTheme(), 'dark');
  });
});

test('applyTheme sets the attribute on the document element and the body', () => {
  const attrs = { root: null, body: null };
  globalThis.document = {
    documentElement: { setAttribute: (n, v) => { if (n === 'data-theme') attrs.root = v; } },
    body: { setAttribute: (n, v) => { if (n === 'data-theme') attrs.body = v; } },
  };
  systemPrefersDark(true);
  assert.equal(applyTheme('system'), 'dark');
  assert.deepEqual(attrs, { root: 'dark', body: 'dark' });
  assert.equal(applyTheme('light'), 'light');
  assert.deepEqual(attrs, { root: 'light', body: 'light' });
});
