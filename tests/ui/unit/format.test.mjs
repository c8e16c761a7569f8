import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import {
  formatByteSize, formatByteUnits, formatDurationText, formatHoursMinutes, formatClock,
  capitalizeFirst, escapeHtml, errorMessageOf, clampNumber, normalizeStreamMode, bytesToBase64,
} from '../../../ui/shared/format.js';
import { setUiLanguage } from '../../../ui/shared/strings.js';

afterEach(() => setUiLanguage('en'));

const table = (name, fn, cases) => describe(name, () => {
  for (const [input, want] of cases) {
    test(`${JSON.stringify(input)} -> ${JSON.stringify(want)}`, () => assert.equal(fn(...input), want));
  }
});

table('formatByteSize', formatByteSize, [
  [[0], '0 B'],
  [[1023], '1023 B'],
  [[1024], '1 KB'],
  [[1536], '1.5 KB'],
  [[1048576], '1 MB'],
  [[5 * 1024 ** 4], '5120 GB'],
  [[0.5], '0.5 B'],
  [[-5], '0 B'],
  [[NaN], '0 B'],
]);

table('formatByteUnits (English)', formatByteUnits, [
  [[512], '512 byte'],
  [[1536], '1.5 kB'],
  [[1048576 * 2.25], '2.3 MB'],
  [[1073741824 * 3], '3 GB'],
]);

table('formatDurationText (English)', formatDurationText, [
  [[75.2], '1 min 16 sec'],
  [[120], '2 min'],
  [[59.2], '1 min'],
  [[1], '1 sec'],
  [[0, 'second'], '0 sec'],
  [[0], ''],
  [[-3], ''],
  [[undefined], ''],
  [[Infinity], ''],
  [[null, 'minute'], '0 min'],
]);

table('formatHoursMinutes', formatHoursMinutes, [
  [[0], '0 min'],
  [[3599], '59 min'],
  [[3600], '1 h'],
  [[3660], '1 h 1 min'],
  [[-100], '0 min'],
  [[NaN], '0 min'],
]);

test('formatHoursMinutes takes the given lookup', () => {
  const lookup = (key) => ({ 'account.durationHm': '{h}h{m}m' })[key] ?? key;
  assert.equal(formatHoursMinutes(7380, lookup), '2h3m');
});

table('formatClock', formatClock, [
  [[0], '00:00:00'],
  [[999], '00:00:00'],
  [[61000], '00:01:01'],
  [[3723000], '01:02:03'],
  [[360000000], '100:00:00'],
  [[-5000], '00:00:00'],
  [[NaN], '00:00:00'],
]);

table('capitalizeFirst', capitalizeFirst, [
  [['CONNECTING', 'en'], 'Connecting'],
  [['', 'en'], ''],
  [['istanbul', 'tr'], 'İstanbul'],
  [['ÉTÉ', 'fr'], 'Été'],
  [['𝒜BC', 'en'], '𝒜bc'],
  [['MIXED', 'not a locale!'], 'Mixed'],
]);

table('escapeHtml', escapeHtml, [
  [['<b class="x">Tom & Jerry\'s</b>'], '&lt;b class=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/b&gt;'],
  [['&amp;'], '&amp;amp;'],
  [[null], ''],
  [[42], '42'],
]);

table('errorMessageOf', errorMessageOf, [
  [[new Error('boom')], 'boom'],
  [[new TypeError('')], 'TypeError'],
  [[{ message: 'from the bridge' }], 'from the bridge'],
  [['failed to open history db: locked'], 'failed to open history db: locked'],
  [[null], ''],
  [[undefined], ''],
  [[404], '404'],
]);

table('clampNumber', clampNumber, [
  [[5, 0, 10], 5],
  [[-1, 0, 10], 0],
  [[11, 0, 10], 10],
]);

table('normalizeStreamMode', normalizeStreamMode, [
  [['transcribe_only', 'vi'], 'transcribe_only'],
  [['transcribe_translate', ''], 'transcribe_translate'],
  [['something_else', ' VI '], 'transcribe_translate'],
  [['something_else', '   '], 'something_else'],
  [['something_else', null], 'something_else'],
]);

describe('bytesToBase64', () => {
  // Sizes around the 32,768-byte slice, which is not a multiple of 3: encoding
  // each slice separately would put padding inside the output.
  for (const size of [0, 1, 2, 3, 32767, 32768, 32769, 65536, 98305, 200001]) {
    test(`${size} bytes match a reference encoder`, () => {
      const bytes = new Uint8Array(randomBytes(size));
      assert.equal(bytesToBase64(bytes), Buffer.from(bytes).toString('base64'));
    });
  }
  test('accepts an ArrayBuffer', () => {
    const bytes = Uint8Array.from([0, 255, 128, 7]);
    assert.equal(bytesToBase64(bytes.buffer), 'AP+ABw==');
  });
});
