import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  lookupString, translate, formatMessage, fillPlaceholders, localizeErrorCodes,
  formatDateTime, setUiLanguage, getUiLanguage, setStringTablesForTests,
} from '../../../ui/shared/strings.js';

const FAKE = {
  en: { 'a.both': 'A en', 'a.enOnly': 'en only', 'a.empty': 'not empty' },
  vi: { 'a.both': 'A vi', 'a.enOnly': 'vi too', 'a.viOnly': 'vi only' },
  de: { 'a.both': 'A de', 'a.empty': '' },
  ja: {
    'localAi.error.file_unreadable': 'ファイルを読めません：{detail}',
  },
};

afterEach(() => {
  setStringTablesForTests(null);
  setUiLanguage('en');
});

describe('lookup fallback chain', () => {
  const cases = [
    ['current language first', 'de', 'a.both', 'A de'],
    ['then English', 'de', 'a.enOnly', 'en only'],
    ['then Vietnamese', 'de', 'a.viOnly', 'vi only'],
    ['an empty text counts as present', 'de', 'a.empty', ''],
    ['a language without a table reads English', 'xx', 'a.both', 'A en'],
    ['a prototype name as language reads English', '__proto__', 'a.both', 'A en'],
    ['a key in no table gives nothing', 'de', 'a.nowhere', undefined],
    ['a prototype name as key gives nothing', 'en', 'constructor', undefined],
    ['toString is not a key', 'de', 'toString', undefined],
  ];
  for (const [name, lang, key, want] of cases) {
    test(name, () => {
      setStringTablesForTests(FAKE);
      assert.equal(lookupString(key, lang), want);
    });
  }

  test('translate answers the key when no table has it, and uses the current language', () => {
    setStringTablesForTests(FAKE);
    assert.equal(translate('a.nowhere'), 'a.nowhere');
    assert.equal(translate('__proto__'), '__proto__');
    setUiLanguage('de');
    assert.equal(getUiLanguage(), 'de');
    assert.equal(translate('a.both'), 'A de');
  });

  test('the real English table is loaded', () => {
    assert.equal(translate('app.brand'), 'Parlevo');
    assert.equal(translate('tray.quit', 'zz'), 'Quit Parlevo');
  });
});

describe('placeholders', () => {
  const cases = [
    ['fills a value', 'Room {code}', { code: 'A1' }, 'Room A1'],
    ['missing value gives nothing', 'Room {code}', {}, 'Room '],
    ['null value gives nothing', 'Room {code}', { code: null }, 'Room '],
    ['zero and false are text', '{a}/{b}', { a: 0, b: false }, '0/false'],
    ['replacement patterns stay literal', 'x {v}', { v: "$& $' $1" }, "x $& $' $1"],
    ['inherited names are not values', '{constructor}{toString}', {}, ''],
    ['positional names', 'Step {0} of 3', { 0: 2 }, 'Step 2 of 3'],
    ['not a marker', '{not a name} {a-b}', { a: 1 }, '{not a name} {a-b}'],
  ];
  for (const [name, text, values, want] of cases) {
    test(name, () => assert.equal(fillPlaceholders(text, values), want));
  }

  test('formatMessage uses the table text', () => {
    assert.equal(formatMessage('history.callRoomTitle'), 'Room ');
    assert.equal(formatMessage('history.callRoomTitle', { code: 'K9' }), 'Room K9');
    assert.equal(formatMessage('no.such.key', { a: 1 }), 'no.such.key');
  });
});

describe('coded local-AI errors', () => {
  const en = (key) => translate(`localAi.error.${key}`, 'en');
  const cases = [
    ['a bare code', 'LOCAL_AI_STOP_LIVE', en('stop_live')],
    ['a code with a detail', 'LOCAL_AI_FILE_UNREADABLE: disk gone', 'Cannot read the media file: disk gone'],
    ['a code without a detail drops the trailing colon', 'LOCAL_AI_FILE_UNREADABLE', 'Cannot read the media file'],
    ['a colon with no detail', 'LOCAL_AI_FILE_UNREADABLE:   ', 'Cannot read the media file'],
    ['an unknown code stays', 'LOCAL_AI_NO_SUCH_THING: x', 'LOCAL_AI_NO_SUCH_THING: x'],
    ['inside other text', 'failed: LOCAL_AI_NOT_A_FILE', `failed: ${en('not_a_file')}`],
    ['two codes on two lines', 'LOCAL_AI_STOP_LIVE\nLOCAL_AI_DECODE_FAILED: bad frame',
      `${en('stop_live')}\nCannot decode the audio: bad frame`],
    ['a detail with replacement patterns', "LOCAL_AI_DECODE_FAILED: $& $' $$", "Cannot decode the audio: $& $' $$"],
    // The decoder's own words ("Invalid argument" for a text file named .mp3) tell the user nothing.
    ['no media file at all', 'LOCAL_AI_FORMAT_UNSUPPORTED: Invalid argument', 'This is not an audio or video file the app can read.'],
    ['nothing coded', 'plain message', 'plain message'],
    ['not a message', undefined, ''],
  ];
  for (const [name, message, want] of cases) {
    test(name, () => assert.equal(localizeErrorCodes(message, 'en'), want));
  }

  test('uses the given language and strips a full-width colon', () => {
    setStringTablesForTests({ ...FAKE, en: { 'localAi.error.stop_live': 'Stop first.' } });
    assert.equal(localizeErrorCodes('LOCAL_AI_FILE_UNREADABLE', 'ja'), 'ファイルを読めません');
    assert.equal(localizeErrorCodes('LOCAL_AI_FILE_UNREADABLE: x', 'ja'), 'ファイルを読めません：x');
    assert.equal(localizeErrorCodes('LOCAL_AI_STOP_LIVE', 'ja'), 'Stop first.');
  });
});

describe('formatDateTime', () => {
  const utc = { dateStyle: 'medium', timeZone: 'UTC' };
  test('formats in the current language', () => {
    assert.equal(formatDateTime(Date.UTC(2024, 0, 2), utc), 'Jan 2, 2024');
    setUiLanguage('de');
    assert.equal(formatDateTime(Date.UTC(2024, 0, 2), utc), '02.01.2024');
  });
  test('an invalid date is the empty text', () => {
    for (const value of ['not a date', NaN, undefined, new Date('x')]) {
      assert.equal(formatDateTime(value), '');
    }
  });
  test('a language code the platform cannot parse does not throw', () => {
    setUiLanguage('en_US!');
    assert.match(formatDateTime(Date.UTC(2024, 0, 2), utc), /2024/);
  });
});
