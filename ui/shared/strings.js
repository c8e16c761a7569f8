// Interface strings: the per-language tables (ui/i18n/<code>.json; the same
// documents are embedded by the native side for its tray and menu texts), the
// current language, lookup with its fallback chain (current language,
// English, Vietnamese, else nothing), placeholder filling, date formatting,
// coded back-end errors, and filling markup from the tables.
import en from '../i18n/en.json' with { type: 'json' };
import { UI_LANGUAGES } from './languages.js';
import { localeFor } from './locale.js';

const hasOwn = (obj, key) => obj != null && Object.prototype.hasOwnProperty.call(obj, key);

// English is always there; another language's table once loadStringTable
// has brought it in (a page loads the one it shows before it draws).
const loadedTables = { en };
const loadingTables = new Map();
let currentLanguage = 'en';
let tables = loadedTables;
const dateTimeFormatters = new Map();

// Tests swap in their own tables; null restores the real ones.
export function setStringTablesForTests(next) {
  tables = next ?? loadedTables;
}

export function hasStringTable(code) {
  return hasOwn(loadedTables, code);
}

// Loads the table of the interface language `code` unless it is there.
// Resolves true once it is, false for a code that is no interface language or
// whose document is absent (lookups then fall back to English).
export function loadStringTable(code) {
  if (hasStringTable(code)) return Promise.resolve(true);
  if (!UI_LANGUAGES.some((language) => language.code === code)) return Promise.resolve(false);
  let loading = loadingTables.get(code);
  if (!loading) {
    loading = import(`../i18n/${code}.json`, { with: { type: 'json' } }).then((mod) => {
      loadedTables[code] = mod.default;
      return true;
    }, () => false);
    loadingTables.set(code, loading);
  }
  return loading;
}

// Every interface language's table, English first, then in the order of the
// languages; resolves once each has loaded or failed to.
export async function loadStringTables() {
  await Promise.all(UI_LANGUAGES.map(({ code }) => loadStringTable(code)));
  return Object.fromEntries(['en', ...UI_LANGUAGES.map(({ code }) => code).filter((code) => code !== 'en')]
    .filter(hasStringTable).map((code) => [code, loadedTables[code]]));
}

export function setUiLanguage(code) {
  currentLanguage = code;
}

export function getUiLanguage() {
  return currentLanguage;
}

function tableHas(code, key) {
  return hasOwn(tables, code) && hasOwn(tables[code], key);
}

export function lookupString(key, language = currentLanguage) {
  for (const code of [language, 'en', 'vi']) {
    if (tableHas(code, key)) return tables[code][key];
  }
  return undefined;
}

// The key whose text in `language`'s own table is exactly `text`, or null.
// Empty texts and texts of other tables have no key.
export function keyOfText(text, language = currentLanguage) {
  const table = hasOwn(tables, language) ? tables[language] : null;
  if (!table || !text) return null;
  for (const [key, value] of Object.entries(table)) if (value === text) return key;
  return null;
}

export function translate(key, language = currentLanguage) {
  const text = lookupString(key, language);
  return text === undefined ? key : text;
}

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

// Replaces every {name} marker by the text of values[name]; a missing or null
// value leaves nothing in the marker's place.
export function fillPlaceholders(text, values) {
  return String(text).replace(PLACEHOLDER, (_, name) => {
    const value = hasOwn(values, name) ? values[name] : undefined;
    return value === undefined || value === null ? '' : String(value);
  });
}

// A text with a count comes in the plural forms of its language: the key
// holds the general ("other") form, and `<key>.<form>` each further form the
// language's plural rules have (English and German "one", French "one" for 0
// and 1 as well). The form follows `values.count`, and comes from the same
// table as the general text, so a language never borrows another's form.
const pluralRules = new Map();

export function pluralForm(count, language) {
  let rules = pluralRules.get(language);
  if (!rules) {
    try {
      rules = new Intl.PluralRules(localeFor(language));
    } catch {
      rules = new Intl.PluralRules('en');
    }
    pluralRules.set(language, rules);
  }
  return rules.select(count);
}

function countOf(values) {
  const count = values?.count;
  if (typeof count === 'number') return Number.isFinite(count) ? count : null;
  if (typeof count === 'string' && count.trim() !== '' && Number.isFinite(Number(count))) return Number(count);
  return null;
}

function messageText(key, values, language) {
  const count = countOf(values);
  for (const code of [language, 'en', 'vi']) {
    if (!tableHas(code, key)) continue;
    if (count !== null) {
      const form = `${key}.${pluralForm(count, code)}`;
      if (tableHas(code, form)) return tables[code][form];
    }
    return tables[code][key];
  }
  return key;
}

export function formatMessage(key, values = {}, language = currentLanguage) {
  return fillPlaceholders(messageText(key, values, language), values);
}

export function formatDateTime(value, options = { dateStyle: 'short', timeStyle: 'short' }) {
  const date = value instanceof Date ? new Date(value.getTime()) : new Date(value);
  if (Number.isNaN(date.getTime())) return '';
  const cacheKey = `${currentLanguage}|${JSON.stringify(options)}`;
  let formatter = dateTimeFormatters.get(cacheKey);
  if (!formatter) {
    formatter = new Intl.DateTimeFormat(localeFor(currentLanguage), options);
    dateTimeFormatters.set(cacheKey, formatter);
  }
  return formatter.format(date);
}

// A day and month in the order and with the separators of the language's
// short date ("17/12" beside "17/12/2026", "12/17" beside "12/17/26"):
// the short date without its year and the separator next to the year. The
// platform's own day-and-month form can differ from it ("17-12").
export function formatDayMonth(value) {
  const date = value instanceof Date ? new Date(value.getTime()) : new Date(value);
  if (Number.isNaN(date.getTime())) return '';
  const cacheKey = `${currentLanguage}|day-month`;
  let formatter = dateTimeFormatters.get(cacheKey);
  if (!formatter) {
    formatter = new Intl.DateTimeFormat(localeFor(currentLanguage), { dateStyle: 'short' });
    dateTimeFormatters.set(cacheKey, formatter);
  }
  const parts = formatter.formatToParts(date);
  const year = parts.findIndex((p) => p.type === 'year');
  if (year < 0) return parts.map((p) => p.value).join('');
  const first = year === 0;
  const drop = new Set([year]);
  const beside = first ? year + 1 : year - 1;
  if (parts[beside]?.type === 'literal') drop.add(beside);
  return parts.filter((_, i) => !drop.has(i)).map((p) => p.value).join('').trim();
}

// LOCAL_AI_<CODE>, optionally followed by ":", spaces and a detail running to
// the end of the line.
const LOCAL_AI_CODE = /LOCAL_AI_([A-Z_]+)(?::[ \t]*([^\r\n]*))?/g;

export function localizeErrorCodes(message, language = currentLanguage) {
  return String(message ?? '').replace(LOCAL_AI_CODE, (match, code, detail) => {
    const text = lookupString(`localAi.error.${code.toLowerCase()}`, language);
    if (text === undefined) return match;
    // A function replacement keeps "$&" and friends in the detail literal.
    return text
      .replace('{detail}', () => detail ?? '')
      .replace(/[:：][ \t]*$/, '')
      .trim();
  });
}

export function setElementText(element, text) {
  if (element.children.length === 0) {
    element.textContent = text;
    return;
  }
  const textNodes = [...element.childNodes].filter((n) => n.nodeType === 3);
  if (textNodes.length > 0) {
    textNodes[textNodes.length - 1].textContent = ` ${text}`;
  } else {
    element.appendChild(element.ownerDocument.createTextNode(` ${text}`));
  }
}

const ATTRIBUTE_BINDINGS = [
  ['data-i18n-placeholder', 'placeholder'],
  ['data-i18n-title', 'title'],
  ['data-i18n-tooltip', 'data-tooltip'],
  ['data-i18n-aria-label', 'aria-label'],
  ['data-i18n-alt', 'alt'],
];

function boundElements(root, attribute) {
  const found = [...root.querySelectorAll(`[${attribute}]`)];
  if (root.nodeType === 1 && root.hasAttribute(attribute)) found.unshift(root);
  return found;
}

export function applyTranslations(root = document, language = currentLanguage) {
  for (const element of boundElements(root, 'data-i18n')) {
    const key = element.getAttribute('data-i18n');
    const text = key ? lookupString(key, language) : undefined;
    if (text) setElementText(element, text);
  }
  for (const [source, target] of ATTRIBUTE_BINDINGS) {
    for (const element of boundElements(root, source)) {
      const key = element.getAttribute(source);
      const text = key ? lookupString(key, language) : undefined;
      if (text) element.setAttribute(target, text);
    }
  }
}
