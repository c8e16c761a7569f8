import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  lookupString, translate, formatMessage, fillPlaceholders, localizeErrorCodes,
  formatDateTime, formatDayMonth, setUiLanguage, getUiLanguage, setStringTablesForTests, pluralForm,
} from '../../../ui/shared/strings.js';
import { stringTables } from '../../../ui/shared/string-tables.js';
import { UI_LANGUAGES } from '../../../ui/shared/languages.js';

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

describe('plural forms', () => {
  // Each language's own forms in its own words: "one" only where the
  // language has it (French and Portuguese count 0 as one), the general
  // text for every other count and in the languages without forms.
  const rows = [
    ['en', 'history.speakerCount', [[0, '0 speakers'], [1, '1 speaker'], [2, '2 speakers'], [21, '21 speakers']]],
    ['en', 'settings.recordingsFound', [[1, '1 recording found.'], [12, '12 recordings found.']]],
    ['de', 'settings.recordingsFound', [[1, '1 Aufnahme gefunden.'], [3, '3 Aufnahmen gefunden.']]],
    ['es', 'history.speakerCount', [[1, '1 hablante'], [2, '2 hablantes'], [1_000_000, '1000000 hablantes']]],
    ['fr', 'history.speakerCount', [[0, '0 intervenant'], [1, '1 intervenant'], [2, '2 intervenants'], [1_000_000, '1000000 intervenants']]],
    ['fr', 'settings.recordingsFound', [[1, '1 enregistrement trouvé.'], [5, '5 enregistrements trouvés.']]],
    ['it', 'history.lineCount', [[1, '1 riga'], [2, '2 righe']]],
    ['pt', 'settings.recordingsFound', [[0, '0 gravação encontrada.'], [1, '1 gravação encontrada.'], [2, '2 gravações encontradas.']]],
    ['vi', 'history.speakerCount', [[1, '1 người nói'], [3, '3 người nói']]],
    ['ja', 'history.speakerCount', [[1, '話者1人'], [3, '話者3人']]],
    ['zh', 'settings.recordingsFound', [[1, '找到 1 个录音。']]],
    ['ko', 'history.callParticipantCount', [[1, '참가자 1명']]],
    ['id', 'history.lineCount', [[1, '1 baris']]],
    ['th', 'history.speakerCount', [[1, 'ผู้พูด 1 คน']]],
  ];
  for (const [lang, key, counts] of rows) {
    test(`${lang} ${key}`, () => {
      for (const [count, want] of counts) assert.equal(formatMessage(key, { count }, lang), want, String(count));
    });
  }

  test('every counted text of every language comes from that language\'s own forms of the key', () => {
    const counted = Object.keys(stringTables.en).filter((k) => k.endsWith('.one')).map((k) => k.slice(0, -'.one'.length));
    assert.ok(counted.length >= 10, counted.join());
    for (const { code } of UI_LANGUAGES) {
      const table = stringTables[code];
      for (const key of counted) {
        const own = [table[key], table[`${key}.one`]].filter((t) => typeof t === 'string');
        for (const count of [0, 1, 2, 3, 5, 11, 21, 101, 1.5, 1_000_000]) {
          const text = formatMessage(key, { count, s: '4.2' }, code);
          assert.ok(own.some((t) => fillPlaceholders(t, { count, s: '4.2' }) === text), `${code} ${key} ${count}: ${text}`);
        }
      }
    }
  });

  test('a language borrows no form of another; a count given as text counts', () => {
    setStringTablesForTests({
      en: { n: '{count} things', 'n.one': '{count} thing', e: '{count} en' },
      de: { n: '{count} Dinge' },
    });
    assert.equal(formatMessage('n', { count: 1 }, 'de'), '1 Dinge', 'the German text, not the English form');
    assert.equal(formatMessage('e', { count: 1 }, 'de'), '1 en', 'the English table serves both');
    assert.equal(formatMessage('n', { count: '1' }, 'en'), '1 thing');
    assert.equal(formatMessage('n', { count: 'many' }, 'en'), 'many things');
    assert.equal(formatMessage('n', {}, 'en'), ' things');
    assert.equal(pluralForm(1, 'not a language!'), 'one');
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

describe('formatDayMonth', () => {
  // The list's day and month read as the detail's short date does, in every language.
  test('is the short date without its year, in its order and separators', () => {
    const at = Date.UTC(2026, 11, 17, 12);
    const cases = [['vi', '17/12'], ['en', '12/17'], ['de', '17.12'], ['ja', '12/17'], ['ko', '12. 17.'], ['fr', '17/12']];
    for (const [language, expected] of cases) {
      setUiLanguage(language);
      assert.equal(formatDayMonth(at), expected, language);
    }
    for (const language of UI_LANGUAGES) {
      setUiLanguage(language);
      assert.doesNotMatch(formatDayMonth(at), /2026|\b26\b|2569|\b69\b/, `${language}: no year`);
    }
    assert.equal(formatDayMonth('not a date'), '');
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

describe('form of address', () => {
  // The words that address the reader familiarly, per language that has a
  // polite form; texts written in the user's own voice (sent to an AI chat
  // as the user's request) are left out by key.
  const FAMILIAR = {
    de: /\b(du|dich|dir|dein\w*|hast|kannst|musst|bist|willst|möchtest)\b|(^|[.!?]\s+)(Wähle|Klicke|Tippe|Öffne|Prüfe|Versuche|Melde|Sag|Lass|Nimm|Schalte|Markiere|Bestätige|Füge|Frag|Warte)\b/i,
    es: /\b(tu|tus|tienes|puedes|grabas|Inténtalo|Vuelve|Comprueba|Selecciona|Elige|Inicia sesión|Verifica|Espera)\b/,
  };
  const OWN_VOICE = new Set(['recordings.aiHandoffPreface']);
  for (const [language, familiar] of Object.entries(FAMILIAR)) {
    test(`${language}: every text addresses the reader politely`, () => {
      const faults = Object.entries(stringTables[language])
        .filter(([key, text]) => !OWN_VOICE.has(key) && familiar.test(text))
        .map(([key, text]) => `${key}: ${text}`);
      assert.deepEqual(faults, []);
    });
  }
});
