import { test } from 'node:test';
import assert from 'node:assert/strict';
import { formatClockDuration, formatByteSize, recordingErrorCode, recordingErrorText } from '../../../ui/main/screen-recording/format.js';
import { setStringTablesForTests } from '../../../ui/shared/strings.js';

test('clock durations', () => {
  const cases = [
    [0, 'en', '0:00'],
    [-5000, 'en', '0:00'],
    [999, 'en', '0:00'],
    [65_000, 'en', '1:05'],
    [3_723_000, 'en', '1:02:03'],
    [36_000_000, 'en', '10:00:00'],
    [NaN, 'en', '0:00'],
    // Digits follow the locale, without grouping.
    [3_723_000, 'ar-EG', '١:٠٢:٠٣'],
    [1_000 * 60 * 60 * 1234, 'en', '1234:00:00'],
  ];
  for (const [ms, locale, want] of cases) assert.equal(formatClockDuration(ms, locale), want, `${ms} ${locale}`);
});

test('byte sizes count in thousands, with one fraction digit from gigabytes on', () => {
  const cases = [
    [0, 'en', '0 byte'],
    [-10, 'en', '0 byte'],
    [999, 'en', '999 byte'],
    [1_500_000, 'en', '2 MB'],
    [1_400_000, 'en', '1 MB'],
    [2_350_000_000, 'en', '2.4 GB'],
    [2_350_000_000, 'de', '2,4\u00a0GB'],
    [5_000_000_000_000_000, 'en', '5,000 TB'],
  ];
  for (const [bytes, locale, want] of cases) assert.equal(formatByteSize(bytes, locale), want, `${bytes} ${locale}`);
});

test('recorder errors become their texts, unknown or missing codes the generic one', () => {
  setStringTablesForTests({
    en: {
      'live.screenRecording.error.generic': 'GENERIC',
      'live.screenRecording.error.permission_denied': 'DENIED',
      'live.screenRecording.error.source_not_found': 'GONE',
    },
  });
  try {
    const cases = [
      ['SCREEN_RECORDING_PERMISSION_DENIED: not allowed', 'PERMISSION_DENIED', 'DENIED'],
      [new Error('start: SCREEN_RECORDING_SOURCE_NOT_FOUND: window 4'), 'SOURCE_NOT_FOUND', 'GONE'],
      [{ message: 'SCREEN_RECORDING_NEW_THING: x' }, 'NEW_THING', 'GENERIC'],
      ['helper crashed', '', 'GENERIC'],
      [null, '', 'GENERIC'],
      ['screen_recording_permission_denied', '', 'GENERIC'],
    ];
    for (const [error, code, text] of cases) {
      assert.equal(recordingErrorCode(error), code, String(error));
      assert.equal(recordingErrorText(error), text, String(error));
    }
  } finally {
    setStringTablesForTests(null);
  }
});
