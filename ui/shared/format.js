// Text helpers shared by every screen: sizes, durations, clocks, escaping and
// small value rules. None of them touches the page.
import { getUiLanguage, translate, fillPlaceholders } from './strings.js';
import { localeFor } from './locale.js';

const BYTE_UNITS = ['B', 'KB', 'MB', 'GB'];

export function formatByteSize(bytes) {
  const n = Number(bytes);
  if (!Number.isFinite(n) || n <= 0) return '0 B';
  const index = Math.min(3, Math.max(0, Math.floor(Math.log(n) / Math.log(1024))));
  const value = Math.round((n / 1024 ** index) * 10) / 10;
  return `${value} ${BYTE_UNITS[index]}`;
}

function unitFormat(value, unit, maximumFractionDigits) {
  return new Intl.NumberFormat(localeFor(getUiLanguage()), {
    style: 'unit',
    unit,
    unitDisplay: 'short',
    maximumFractionDigits,
  }).format(value);
}

export function formatByteUnits(bytes) {
  const n = Number(bytes) || 0;
  if (n >= 1073741824) return unitFormat(n / 1073741824, 'gigabyte', 1);
  if (n >= 1048576) return unitFormat(n / 1048576, 'megabyte', 1);
  if (n >= 1024) return unitFormat(n / 1024, 'kilobyte', 1);
  return unitFormat(n, 'byte', 0);
}

export function formatDurationText(seconds, zeroUnit) {
  const value = Number(seconds);
  if (seconds === null || seconds === undefined || !Number.isFinite(value) || value <= 0) {
    return zeroUnit ? unitFormat(0, zeroUnit, 0) : '';
  }
  const whole = Math.ceil(value);
  if (whole < 60) return unitFormat(whole, 'second', 0);
  const minutes = Math.floor(whole / 60);
  const rest = whole % 60;
  const text = unitFormat(minutes, 'minute', 0);
  return rest === 0 ? text : `${text} ${unitFormat(rest, 'second', 0)}`;
}

export function formatHoursMinutes(seconds, lookup = translate) {
  const value = Number(seconds);
  const minutes = Math.max(0, Math.floor((Number.isFinite(value) ? value : 0) / 60));
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  if (h > 0 && m > 0) return fillPlaceholders(lookup('account.durationHm'), { h, m });
  if (h > 0) return fillPlaceholders(lookup('account.durationH'), { h });
  return fillPlaceholders(lookup('account.durationM'), { m });
}

const pad2 = (n) => String(n).padStart(2, '0');

export function formatClock(milliseconds) {
  const value = Number(milliseconds);
  const s = Math.max(0, Math.floor((Number.isFinite(value) ? value : 0) / 1000));
  const hours = Math.floor(s / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  return `${pad2(hours)}:${pad2(minutes)}:${pad2(s % 60)}`;
}

// A time within a transcript: "mm:ss", from one hour on "h:mm:ss"; nothing
// for a value that is not a number of 0 or more.
export function formatTimestamp(milliseconds) {
  if (milliseconds === null || milliseconds === undefined || milliseconds === '') return '';
  const value = Number(milliseconds);
  if (!Number.isFinite(value) || value < 0) return '';
  const s = Math.floor(value / 1000);
  const hours = Math.floor(s / 3600);
  const rest = `${pad2(Math.floor((s % 3600) / 60))}:${pad2(s % 60)}`;
  return hours > 0 ? `${hours}:${rest}` : rest;
}

// A short length: "45 sec", "12 min", "2 hr", "1 hr 5 min" in the locale's
// own words and digits.
export function formatSecondsShort(seconds, locale = localeFor(getUiLanguage())) {
  const value = Math.max(0, Number(seconds) || 0);
  const unit = (n, name) => new Intl.NumberFormat(locale, { style: 'unit', unit: name, unitDisplay: 'short', maximumFractionDigits: 0 }).format(n);
  if (value < 60) return unit(Math.round(value), 'second');
  let hours = Math.floor(value / 3600);
  let minutes = Math.round((value - hours * 3600) / 60);
  if (minutes === 60) {
    hours += 1;
    minutes = 0;
  }
  if (hours === 0) return unit(minutes, 'minute');
  return minutes === 0 ? unit(hours, 'hour') : `${unit(hours, 'hour')} ${unit(minutes, 'minute')}`;
}

export function capitalizeFirst(text, language) {
  const locale = localeFor(language);
  const lower = String(text ?? '').toLocaleLowerCase(locale);
  const [first = '', ...rest] = lower;
  return first.toLocaleUpperCase(locale) + rest.join('');
}

const HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escapeHtml(text) {
  return String(text ?? '').replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]);
}

export function errorMessageOf(value) {
  if (value === null || value === undefined) return '';
  if (value instanceof Error || (typeof value === 'object' && typeof value.message === 'string')) {
    return value.message || String(value.name ?? '');
  }
  return String(value);
}

export function clampNumber(value, minimum, maximum) {
  return Math.min(maximum, Math.max(minimum, value));
}

// A progress figure as a percentage from 0 to 100; anything unreadable is 0.
export function clampPercent(value) {
  const n = Number(value);
  if (value === null || value === undefined || !Number.isFinite(n)) return 0;
  return Math.min(100, Math.max(0, n));
}

export function normalizeStreamMode(mode, targetLanguage) {
  if (mode === 'transcribe_only') return mode;
  if (String(targetLanguage ?? '').trim().toLowerCase() !== '') return 'transcribe_translate';
  return mode;
}

const BASE64_SLICE = 32768;

// Builds the whole binary string slice by slice (a single apply over a large
// array exceeds the engine's argument limit) and encodes it once; encoding
// each slice on its own would put padding in the middle of the output.
export function bytesToBase64(bytes) {
  const view = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const parts = [];
  for (let i = 0; i < view.length; i += BASE64_SLICE) {
    parts.push(String.fromCharCode.apply(null, view.subarray(i, i + BASE64_SLICE)));
  }
  return btoa(parts.join(''));
}
