#!/usr/bin/env node
// Checks the interface string tables in ui/i18n: every <lang>.json is a flat
// object of texts holding exactly the keys listed in keys.txt, with no key
// written twice; every text uses each {placeholder} at most once; and every
// translation uses the same placeholders as the English text. A plural form
// (a listed key "<key>.one", "<key>.few" and so on beside the listed <key>) is
// held exactly by the tables whose language has that form.
import { readFileSync, readdirSync } from 'node:fs';
import { join, dirname, basename } from 'node:path';
import { fileURLToPath } from 'node:url';

const DEFAULT_DIR = join(dirname(fileURLToPath(import.meta.url)), '..', 'ui', 'i18n');
const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

// Names of the object's own keys in document order, as written (JSON.parse
// keeps only the last of repeated keys, so they are found here).
function topLevelKeys(source) {
  const keys = [];
  let depth = 0;
  for (let i = 0; i < source.length; i++) {
    const c = source[i];
    if (c === '{' || c === '[') depth++;
    else if (c === '}' || c === ']') depth--;
    else if (c === '"') {
      let j = i + 1;
      while (source[j] !== '"') j += source[j] === '\\' ? 2 : 1;
      const raw = source.slice(i, j + 1);
      let k = j + 1;
      while (/\s/.test(source[k] ?? '')) k++;
      if (depth === 1 && source[k] === ':') keys.push(JSON.parse(raw));
      i = j;
    }
  }
  return keys;
}

export function placeholdersOf(text) {
  return [...String(text).matchAll(PLACEHOLDER)].map((m) => m[1]);
}

const PLURAL_FORMS = new Set(['zero', 'one', 'two', 'few', 'many']);

// The plural form a listed key stands for, or null when it is an ordinary key.
export function pluralFormOf(key, inventory) {
  const at = key.lastIndexOf('.');
  if (at < 0 || !PLURAL_FORMS.has(key.slice(at + 1))) return null;
  return inventory.has(key.slice(0, at)) ? key.slice(at + 1) : null;
}

export function languageHasForm(lang, form) {
  return new Intl.PluralRules(lang).resolvedOptions().pluralCategories.includes(form);
}

export function readInventory(dir = DEFAULT_DIR) {
  return readFileSync(join(dir, 'keys.txt'), 'utf8')
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l && !l.startsWith('#'));
}

export function checkStrings(dir = DEFAULT_DIR) {
  const errors = [];
  const inventory = readInventory(dir);
  const expected = new Set(inventory);
  if (expected.size !== inventory.length) errors.push('keys.txt: a key is listed twice');

  const tables = {};
  for (const file of readdirSync(dir).filter((f) => f.endsWith('.json')).sort()) {
    const lang = basename(file, '.json');
    const source = readFileSync(join(dir, file), 'utf8');
    let table;
    try {
      table = JSON.parse(source);
    } catch (e) {
      errors.push(`${file}: not valid JSON (${e.message})`);
      continue;
    }
    if (table === null || typeof table !== 'object' || Array.isArray(table)) {
      errors.push(`${file}: not a JSON object`);
      continue;
    }
    const seen = new Set();
    for (const key of topLevelKeys(source)) {
      if (seen.has(key)) errors.push(`${file}: key written twice: ${key}`);
      seen.add(key);
    }
    const wanted = (key) => {
      const form = pluralFormOf(key, expected);
      return form === null || languageHasForm(lang, form);
    };
    for (const [key, text] of Object.entries(table)) {
      if (!expected.has(key)) errors.push(`${file}: key not in the inventory: ${key}`);
      else if (!wanted(key)) errors.push(`${file}: plural form the language does not have: ${key}`);
      if (typeof text !== 'string') {
        errors.push(`${file}: ${key}: text is not a string`);
        continue;
      }
      const names = placeholdersOf(text);
      const repeated = [...new Set(names.filter((n, i) => names.indexOf(n) !== i))];
      if (repeated.length) errors.push(`${file}: ${key}: placeholder repeated: {${repeated.join('}, {')}}`);
    }
    for (const key of inventory) {
      if (!Object.hasOwn(table, key) && wanted(key)) errors.push(`${file}: missing key: ${key}`);
    }
    tables[lang] = table;
  }

  const en = tables.en;
  if (!en) {
    errors.push('en.json: the English table is missing');
  } else {
    for (const [lang, table] of Object.entries(tables)) {
      if (lang === 'en') continue;
      for (const key of inventory) {
        if (typeof en[key] !== 'string' || typeof table[key] !== 'string') continue;
        const want = [...new Set(placeholdersOf(en[key]))].sort().join(',');
        const got = [...new Set(placeholdersOf(table[key]))].sort().join(',');
        if (want !== got) {
          errors.push(`${lang}.json: ${key}: placeholders {${got || '-'}} differ from English {${want || '-'}}`);
        }
      }
    }
  }
  return { errors, languages: Object.keys(tables), keyCount: inventory.length };
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const { errors, languages, keyCount } = checkStrings(process.argv[2] ?? DEFAULT_DIR);
  for (const e of errors) console.error(e);
  if (errors.length) {
    console.error(`string tables: ${errors.length} problem(s)`);
    process.exit(1);
  }
  console.log(`string tables ok: ${languages.join(', ')} (${keyCount} keys each)`);
}
