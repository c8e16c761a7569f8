// Loads the per-language string tables (ui/i18n/<code>.json). The same JSON
// documents are embedded by the native side for its tray and menu texts.
// English is always present; a language whose document is absent simply has
// no table, and lookups fall back to English.
import en from '../i18n/en.json' with { type: 'json' };
import { UI_LANGUAGES } from './languages.js';

async function loadTable(code) {
  try {
    const mod = await import(`../i18n/${code}.json`, { with: { type: 'json' } });
    return [code, mod.default];
  } catch {
    return null;
  }
}

const others = await Promise.all(
  UI_LANGUAGES.map((l) => l.code).filter((c) => c !== 'en').map(loadTable),
);

export const stringTables = Object.freeze(
  Object.fromEntries([['en', en], ...others.filter(Boolean)]),
);
