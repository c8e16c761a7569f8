// Texts of the screen recorder: clock durations, decimal byte sizes and the
// readable text of a recorder error. None of them touches the page.
import { lookupString, translate } from '../../shared/strings.js';
import { errorMessageOf } from '../../shared/format.js';
import { localeFor } from '../../shared/locale.js';

function plainNumber(value, locale, digits = 1) {
  return new Intl.NumberFormat(localeFor(locale), { useGrouping: false, minimumIntegerDigits: digits }).format(value);
}

// "m:ss", or "h:mm:ss" from one hour on; digits in the locale's own script.
export function formatClockDuration(ms, locale) {
  const total = Math.max(0, Math.floor((Number(ms) || 0) / 1000));
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = plainNumber(total % 60, locale, 2);
  if (hours > 0) return `${plainNumber(hours, locale)}:${plainNumber(minutes, locale, 2)}:${seconds}`;
  return `${plainNumber(minutes, locale)}:${seconds}`;
}

const BYTE_UNITS = ['byte', 'kilobyte', 'megabyte', 'gigabyte', 'terabyte'];

// Decimal units (1000), one fraction digit from gigabytes on.
export function formatByteSize(bytes, locale) {
  let value = Math.max(0, Number(bytes) || 0);
  let unit = 0;
  while (value >= 1000 && unit < BYTE_UNITS.length - 1) {
    value /= 1000;
    unit += 1;
  }
  return new Intl.NumberFormat(localeFor(locale), {
    style: 'unit',
    unit: BYTE_UNITS[unit],
    unitDisplay: 'short',
    maximumFractionDigits: unit >= 3 ? 1 : 0,
  }).format(value);
}

const CODE = /SCREEN_RECORDING_([A-Z_]+)/;

// The recorder's code in an error ("PERMISSION_DENIED"), or "".
export function recordingErrorCode(error) {
  return CODE.exec(errorMessageOf(error))?.[1] ?? '';
}

// The readable text of a recorder error: its code's text, else the generic one.
export function recordingErrorText(error) {
  const code = recordingErrorCode(error);
  const key = `live.screenRecording.error.${code.toLowerCase()}`;
  if (code === '' || lookupString(key) === undefined) return translate('live.screenRecording.error.generic');
  return translate(key);
}
