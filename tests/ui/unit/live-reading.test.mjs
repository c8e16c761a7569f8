import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  newTextSinceMark, shortenToSentences, splitChunks, readingLanguage, speechLocale, speedBoost, clipPlaybackRate,
  webSpeechRate, pickWebVoice, liveReadingButton, speakableText, lastSpeakableLines, hasSpeakableText,
} from '../../../ui/main/speech/live-text.js';
import { createLiveReading, createCaptureGate } from '../../../ui/main/speech/live-reading.js';

const TAIL = 'The middle of the transcript that the mark ends with, long enough.';
const sentence = (n, length) => `${`Sentence ${n} `.padEnd(length - 1, 'x')}.`;

describe('what live reading reads', () => {
  test('new text since the mark', () => {
    const rows = [
      ['one sentence added', 'Hello there. How are you?', 'Hello there.', 'How are you?'],
      ['nothing new', 'Hello there.', ' Hello there. ', ''],
      ['an empty text', '   ', 'Hello.', ''],
      ['no mark yet', 'Hello there.', '', 'Hello there.'],
      ['the mark found again after an edit', `Edited start. ${TAIL} And more.`, `Original start. ${TAIL}`, 'And more.'],
      ['the mark not found, a longer text', 'Completely different words and more of them.', 'Short old one.', 'ferent words and more of them.'],
      ['the mark not found, a shorter text', 'New.', 'A much longer earlier text.', 'New.'],
    ];
    for (const [name, current, mark, want] of rows) assert.equal(newTextSinceMark(current, mark), want, name);
  });

  test('a 700-character new text is cut to its last whole sentences within 300 characters', () => {
    const text = Array.from({ length: 7 }, (_, i) => sentence(i, 99)).join(' ') + ' Tail.';
    assert.ok(text.length >= 700);
    const out = shortenToSentences(text);
    assert.ok(out.length <= 300, String(out.length));
    assert.equal(out, [sentence(5, 99), sentence(6, 99), 'Tail.'].join(' '));
    assert.equal(shortenToSentences('Short. Text.'), 'Short. Text.');
    const long = 'a'.repeat(400);
    assert.equal(shortenToSentences(`Head. ${long}`), long, 'the last sentence is always taken');
  });

  test('a 250-character sentence without punctuation is read in chunks of at most 110 split at blanks', () => {
    const words = Array.from({ length: 50 }, (_, i) => `w${String(i).padStart(3, '0')}`);
    const text = words.join(' ');
    assert.equal(text.length, 249);
    const chunks = splitChunks(text);
    assert.ok(chunks.length >= 3);
    for (const chunk of chunks) assert.ok(chunk.length <= 110, chunk);
    assert.equal(chunks.join(' '), text, 'no word is lost or cut');
    assert.deepEqual(splitChunks('One, two.  Three!\nFour'), ['One, two. Three! Four']);
    assert.deepEqual(splitChunks('   '), []);
  });

  test('the speech language of a line', () => {
    const pair = { selectedMode: 'transcribe_translate', targetLanguage: 'vi', sourceLanguageHints: ['en'] };
    const src = (language) => ({ text: 'x', language });
    const tr = (language) => ({ text: 'y', language, translationStatus: 'translation' });
    const rows = [
      ['a spoken vi line in the en/vi pair is read in English', pair, [src('en'), tr('vi'), src('vi'), tr('en')], 'en'],
      ['a spoken en line in the en/vi pair is read in Vietnamese', pair, [src('vi'), tr('en'), src('en'), tr('vi')], 'vi'],
      ['no pair: the translation language', { ...pair, sourceLanguageHints: ['auto'] }, [src('fr'), tr('de')], 'de'],
      ['no pair and no translation yet: the target', { ...pair, sourceLanguageHints: [] }, [src('fr')], 'vi'],
      ['a list of hints is no pair', { ...pair, sourceLanguageHints: ['en', 'fr'] }, [src('vi'), tr('ja')], 'ja'],
      ['without translation: the first token language', { selectedMode: 'transcribe_only' }, [{ text: 'a', sourceLanguage: 'ja-JP' }, src('en')], 'ja'],
      ['without translation or tokens: the first hint', { selectedMode: 'transcribe_only', sourceLanguageHints: ['ko'] }, [], 'ko'],
      ['nothing at all', {}, [], 'vi'],
    ];
    for (const [name, settings, tokens, want] of rows) assert.equal(readingLanguage(settings, tokens), want, name);
    assert.deepEqual(['en', 'vi_VN', 'pt', 'xx'].map(speechLocale), ['en-US', 'vi-VN', 'pt-BR', 'xx']);
  });

  test('clip rates, speedBoost and web-speech rates', () => {
    assert.equal(clipPlaybackRate(1.1, 20), 1, 'an answer with a rate plays at 1');
    assert.deepEqual([15, 20, 45, 90, 150, 200].map((n) => clipPlaybackRate(undefined, n)), [1.55, 1.65, 1.78, 1.88, 1.95, 2]);
    assert.deepEqual([0, 80, 200, 320, 900].map(speedBoost), [0, 0, 0.5, 1, 1]);
    assert.deepEqual([['vi', 10], ['en', 20], ['ja', 50], ['th', 150], ['xx', 90], ['en', 150]].map(([l, n]) => webSpeechRate(l, n)),
      [1.15, 1.23, 1.14, 1.21, 1.25, 1.35]);
    assert.equal(webSpeechRate('en-US', 500), 1.35);
  });

  test('a web voice of the language, good names first', () => {
    const voices = [{ name: 'Plain', lang: 'en-GB' }, { name: 'Google US', lang: 'en-US' }, { name: 'Viet', lang: 'vi_VN' }];
    assert.equal(pickWebVoice(voices, 'en-US').name, 'Google US');
    assert.equal(pickWebVoice(voices, 'vi-VN').name, 'Viet');
    assert.equal(pickWebVoice(voices, 'ja-JP'), null);
  });

  test('speakable text: the translated lines when the session translates', () => {
    const tokens = [
      { text: 'Hello there.', language: 'en', startMs: 0, endMs: 500 },
      { text: 'Xin chào.', language: 'vi', translationStatus: 'translation', startMs: 0, endMs: 500 },
      { text: 'Good day.', language: 'en', startMs: 600, endMs: 900 },
      { text: 'Chúc một ngày tốt lành.', language: 'vi', translationStatus: 'translation', startMs: 600, endMs: 900 },
    ];
    const translate = { selectedMode: 'transcribe_translate', targetLanguage: 'vi' };
    assert.equal(speakableText(tokens, translate), 'Xin chào.\n\nChúc một ngày tốt lành.');
    assert.equal(speakableText(tokens.filter((t) => !t.translationStatus), { selectedMode: 'transcribe_only' }), 'Hello there.\n\nGood day.');
    assert.equal(lastSpeakableLines(tokens, translate, 1), 'Chúc một ngày tốt lành.');
    assert.equal(speakableText([], translate), '');
  });

  test('whether there is anything to read agrees with the speakable text, without building it', () => {
    const en = { text: 'Hello there.', language: 'en', startMs: 0, endMs: 500 };
    const vi = { text: 'Xin chào.', language: 'vi', translationStatus: 'translation', startMs: 0, endMs: 500 };
    const marker = { text: '<end>', language: 'en', startMs: 600 };
    const cases = [
      ['nothing', [], {}],
      ['source while transcribing', [en], { selectedMode: 'transcribe_only' }],
      ['source while translating, no translation yet', [en], { selectedMode: 'transcribe_translate' }],
      ['a translation', [en, vi], { selectedMode: 'transcribe_only' }],
      ['an end marker alone', [marker], { selectedMode: 'transcribe_only' }],
    ];
    for (const [name, tokens, settings] of cases) {
      assert.equal(hasSpeakableText(tokens, settings), speakableText(tokens, settings) !== '', name);
    }
  });

  test('the live-reading button works with cloud voices alone', () => {
    const rows = [
      ['signed in without a speech engine', { signedIn: true, hasEngine: false, speakable: 'Hi.' }, false, 'ui.startLiveTts'],
      ['a speech engine, signed out', { signedIn: false, hasEngine: true, speakable: 'Hi.' }, false, 'ui.startLiveTts'],
      ['neither', { signedIn: false, hasEngine: false, speakable: 'Hi.' }, true, 'ui.ttsUnavailable'],
      ['nothing to read', { signedIn: true, hasEngine: true, speakable: ' ' }, true, 'ui.startLiveTts'],
      ['reading with nothing left can still be stopped', { signedIn: true, hasEngine: false, speakable: '', enabled: true }, false, 'ui.stopLiveTts'],
    ];
    for (const [name, input, disabled, titleKey] of rows) {
      const view = liveReadingButton(input);
      assert.equal(view.disabled, disabled, name);
      assert.equal(view.titleKey, titleKey, name);
    }
  });
});

describe('the capture gate', () => {
  test('closing when none is open invokes nothing; two openings give two ids', async () => {
    const calls = [];
    const gate = createCaptureGate({ insideShell: () => true, invoke: async (cmd, args) => calls.push([cmd, args]) });
    gate.close();
    assert.deepEqual(calls, []);
    gate.open(true);
    gate.close();
    gate.close();
    gate.open(false);
    assert.deepEqual(calls, [
      ['set_tts_capture_gate', { active: true, gateId: 1, inProcess: true }],
      ['set_tts_capture_gate', { active: false, gateId: 1, inProcess: false }],
      ['set_tts_capture_gate', { active: true, gateId: 2, inProcess: false }],
    ]);
  });

  test('outside the shell nothing is invoked, but the gate still says it is active', () => {
    const calls = [];
    const gate = createCaptureGate({ insideShell: () => false, invoke: async (...a) => calls.push(a) });
    gate.open(true);
    assert.equal(gate.active(), true);
    gate.close();
    assert.equal(gate.active(), false);
    assert.deepEqual(calls, []);
  });
});

const flush = () => new Promise((resolve) => setImmediate(resolve));

// A reading world: the speakable text is `w.text`; clips end when the test
// says so (w.finishClip()).
function readingWorld({ signedIn = true, synth = null, synthesize } = {}) {
  const w = { text: '', status: 'connected', toasts: [], asked: [], played: [], kept: [], views: [], pendingClip: null };
  w.gate = createCaptureGate({ insideShell: () => true, invoke: async () => {} });
  w.reading = createLiveReading({
    speakable: () => w.text,
    lastLines: () => w.text.split('\n\n').slice(-4).join('\n\n'),
    language: () => 'en',
    sessionStatus: () => w.status,
    signedIn: () => signedIn,
    synth,
    Utterance: class {
      constructor(text) { this.text = text; }
    },
    synthesize: synthesize ?? (async (text, locale, mode, boost) => {
      w.asked.push({ text, locale, mode, boost });
      return { audio: `clip:${text}`, format: 'mp3' };
    }),
    nativeForLive: () => true,
    playNative: (answer, rate) => new Promise((resolve) => {
      w.played.push({ audio: answer.audio, rate });
      w.pendingClip = resolve;
    }),
    playElement: async () => {},
    stopNative: () => {},
    pauseElement: () => {},
    keepClip: (audio, rate) => w.kept.push([audio, rate]),
    gate: w.gate,
    toast: (text) => w.toasts.push(text),
    t: (key) => key,
    format: (key, values) => `${key}:${JSON.stringify(values)}`,
    redraw: (view) => w.views.push(view),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (id) => clearTimeout(id),
  });
  w.finishClip = async () => {
    const resolve = w.pendingClip;
    w.pendingClip = null;
    resolve?.();
    await flush();
    await flush();
  };
  return w;
}

describe('live reading', () => {
  test('signed in without a speech engine it starts, reads the last lines, then only what is new', async () => {
    const w = readingWorld();
    w.text = 'First line.\n\nSecond line.';
    w.reading.toggle();
    await flush();
    assert.deepEqual(w.toasts, ['status.liveTtsEnabled']);
    assert.equal(w.reading.enabled(), true);
    assert.deepEqual(w.asked.map((a) => [a.text, a.locale, a.mode]), [['First line. Second line.', 'en-US', 'overlay']]);
    assert.deepEqual(w.played, [{ audio: 'clip:First line. Second line.', rate: 1.65 }]);
    assert.deepEqual(w.kept, [['clip:First line. Second line.', 1]], 'native clips go to the speech track at rate 1');
    w.text += '\n\nThird line.';
    w.reading.continueReading();
    assert.equal(w.asked.length, 1, 'nothing new starts while a clip plays');
    await w.finishClip();
    assert.deepEqual(w.asked.map((a) => a.text), ['First line. Second line.', 'Third line.']);
    await w.finishClip();
    assert.equal(w.gate.active(), false);
  });

  test('the next chunk is asked for while the current one plays', async () => {
    const w = readingWorld();
    w.text = Array.from({ length: 3 }, (_, i) => sentence(i, 100)).join(' ');
    w.reading.toggle();
    await flush();
    assert.equal(w.played.length, 1);
    assert.equal(w.asked.length, 2, 'one chunk ahead');
    assert.ok(w.asked[0].boost > w.asked[1].boost, 'more text waiting reads faster');
  });

  test('toggling off stops the speech; nothing to read is said so', async () => {
    const w = readingWorld();
    w.reading.toggle();
    assert.deepEqual(w.toasts, ['status.noFinalTranscript']);
    w.text = 'One.';
    w.reading.toggle();
    await flush();
    w.reading.toggle();
    assert.equal(w.reading.enabled(), false);
    assert.equal(w.gate.active(), false);
    assert.equal(w.toasts.at(-1), 'status.liveTtsStopped');
    await w.finishClip();
    w.text += ' Two.';
    w.reading.continueReading();
    assert.equal(w.asked.length, 1, 'stopped reading reads nothing more');
  });

  test('a paused session is not read', async () => {
    const w = readingWorld();
    w.text = 'One.';
    w.reading.toggle();
    await flush();
    await w.finishClip();
    w.status = 'paused';
    w.text += '\n\nTwo.';
    w.reading.continueReading();
    assert.equal(w.asked.length, 1);
    w.status = 'connected';
    w.reading.continueReading();
    await flush();
    assert.equal(w.asked.length, 2);
  });

  test('neither signed in nor a speech engine: it says so and does not start', () => {
    const w = readingWorld({ signedIn: false });
    w.text = 'One.';
    w.reading.toggle();
    assert.deepEqual(w.toasts, ['ui.ttsUnavailable']);
    assert.equal(w.reading.enabled(), false);
  });

  test('a cloud failure without a web voice of the language speaks nothing', async () => {
    const synth = { getVoices: () => [{ name: 'Viet', lang: 'vi-VN' }], speak: () => assert.fail('spoken'), cancel() {} };
    const w = readingWorld({ synth, synthesize: async () => { throw new Error('Cloud TTS HTTP 500'); } });
    w.text = 'One.';
    w.reading.toggle();
    await flush();
    await flush();
    assert.deepEqual(w.toasts.slice(1), ['status.ttsCloudFallback', 'status.ttsCloudRequired:{"lang":"en-US"}']);
    assert.equal(w.gate.active(), false);
  });
});
