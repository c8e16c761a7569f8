// Interface strings: the current language, lookup with its fallback chain
// (current language, English, Vietnamese, else nothing), placeholder filling,
// date formatting, coded back-end errors, and filling markup from the tables.
import { stringTables } from './string-tables.js';
import { localeFor } from './locale.js';

const hasOwn = (obj, key) => obj != null && Object.prototype.hasOwnProperty.call(obj, key);

let currentLanguage = 'en';
let tables = stringTables;
const dateTimeFormatters = new Map();

// Tests swap in their own tables; null restores the real ones.
export function setStringTablesForTests(next) {
  tables = next ?? stringTables;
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

export function formatMessage(key, values = {}, language = currentLanguage) {
  return fillPlaceholders(translate(key, language), values);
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
