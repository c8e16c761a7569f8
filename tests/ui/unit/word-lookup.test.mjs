import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createWordLookupClient, lookupRequest, LIMIT_PAUSE_MS, FAILURE_CACHE_MS } from '../../../ui/main/word-lookup.js';
import { createWordSpeech, voiceLocale, chooseSystemVoice, speechLanguage } from '../../../ui/main/word-speech.js';
import { accountOver } from '../support/account-api.mjs';

const json = (status, body) => ({ ok: status >= 200 && status < 300, status, json: async () => body });

// A fake account service: answers come from `reply(body)`; every request is kept.
function fakeService(reply = () => json(200, { ipa: 'həˈloʊ', partOfSpeech: 'noun', meaning: 'a greeting' })) {
  const service = { requests: [], reply };
  service.account = accountOver((path, init) => {
    const body = JSON.parse(init.body);
    service.requests.push({ path, body, signal: init.signal });
    return service.reply(body, init.signal);
  });
  return service;
}

function world({ reply, signedIn = true, online = true, privacyMode = false } = {}) {
  const clock = { t: 1000 };
  const service = fakeService(reply);
  const client = createWordLookupClient({
    lookupWord: (body, signal) => service.account.words.lookup(body, { signal }), signedIn: () => signedIn, online: () => online, privacyMode: () => privacyMode, now: () => clock.t,
  });
  return { clock, service, client };
}

const req = (word = 'hello', extra = {}) => ({ word, lang: 'en', targetLang: 'vi', context: 'Say hello now.', anchor: null, ...extra });

describe('word look-up client', () => {
  test('a success is read, cached without expiry, and sent with the four keys', async () => {
    const { client, service, clock } = world();
    const first = await client.lookup(req());
    assert.deepEqual(first, { kind: 'entry', entry: { ipa: 'həˈloʊ', reading: null, partOfSpeech: 'noun', meaning: 'a greeting' } });
    assert.deepEqual(service.requests.map((r) => [r.path, r.body]),
      [['/account/words/lookup', { word: 'hello', lang: 'en', targetLang: 'vi', context: 'Say hello now.' }]]);
    clock.t += 10 * 24 * 3600 * 1000;
    assert.deepEqual(await client.lookup(req()), first);
    assert.equal(service.requests.length, 1);
  });

  const limits = [['HTTP 429', () => json(429, {})], ['the daily-limit code', () => json(403, { code: 'WORD_LOOKUP_DAILY_LIMIT' })]];
  for (const [name, reply] of limits) {
    test(`${name} gives "limit" for 120 s with no request, for every word`, async () => {
      const { client, service, clock } = world({ reply });
      assert.equal((await client.lookup(req())).kind, 'limit');
      service.reply = () => json(200, { meaning: 'x' });
      clock.t += LIMIT_PAUSE_MS - 1;
      for (const word of ['hello', 'other', 'third']) assert.equal((await client.lookup(req(word))).kind, 'limit');
      assert.equal(service.requests.length, 1);
      clock.t += 1;
      assert.equal((await client.lookup(req('other'))).kind, 'entry');
      assert.equal(service.requests.length, 2);
    });
  }

  const failures = [['HTTP 500', () => json(500, { code: 'BOOM' })], ['a network failure', () => Promise.reject(new TypeError('Failed to fetch'))]];
  for (const [name, reply] of failures) {
    test(`${name} gives "unavailable", cached for 30 s`, async () => {
      const { client, service, clock } = world({ reply });
      assert.equal((await client.lookup(req())).kind, 'unavailable');
      clock.t += FAILURE_CACHE_MS - 1;
      assert.equal((await client.lookup(req())).kind, 'unavailable');
      assert.equal(service.requests.length, 1);
      clock.t += 1;
      await client.lookup(req());
      assert.equal(service.requests.length, 2);
    });
  }

  test('look-ups of one key in flight share one request', async () => {
    let release;
    const { client, service } = world({ reply: () => new Promise((r) => { release = () => r(json(200, { meaning: 'm' })); }) });
    const both = Promise.all([client.lookup(req()), client.lookup(req())]);
    await Promise.resolve();
    release();
    const [a, b] = await both;
    assert.equal(a, b);
    assert.equal(service.requests.length, 1);
  });

  test('an owner change clears: requests in flight abort to "skipped", the pause ends, the cache empties', async () => {
    const { client, service } = world({ reply: () => json(429, {}) });
    assert.equal((await client.lookup(req())).kind, 'limit');
    client.clear();
    service.reply = (body, signal) => new Promise((resolve, reject) => {
      signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
    });
    const pending = client.lookup(req('fresh'));
    client.clear();
    assert.deepEqual(await pending, { kind: 'skipped' });
    assert.equal(service.requests.at(-1).signal.aborted, true);
    service.reply = () => json(200, { meaning: 'again' });
    assert.equal((await client.lookup(req())).entry.meaning, 'again');
    assert.equal(client.size, 1);
  });

  test('a result that arrives after a clear is dropped', async () => {
    let release;
    const { client } = world({ reply: () => new Promise((r) => { release = () => r(json(200, { meaning: 'late' })); }) });
    const pending = client.lookup(req());
    client.clear();
    release();
    assert.deepEqual(await pending, { kind: 'skipped' });
    assert.equal(client.size, 0);
  });

  // Offline is an outcome of its own: the menu tells the user the look-up
  // could not be made, where a look-up never meant to be made says nothing.
  const unsent = [
    ['signed out', { signedIn: false }, 'skipped'],
    ['in privacy mode', { privacyMode: true }, 'skipped'],
    ['offline and in privacy mode', { online: false, privacyMode: true }, 'skipped'],
    ['offline', { online: false }, 'offline'],
  ];
  for (const [name, options, kind] of unsent) {
    test(`${name} nothing is sent: "${kind}"`, async () => {
      const { client, service } = world(options);
      assert.deepEqual(await client.lookup(req()), { kind });
      assert.equal(service.requests.length, 0);
    });
  }

  const refused = [
    ['a word that fails the word test', req('C++')],
    ['no language', req('hello', { lang: null })],
    ['no target language', req('hello', { targetLang: '' })],
    ['a context over 300 characters', req('hello', { context: 'x'.repeat(301) })],
  ];
  for (const [name, request] of refused) {
    test(`${name}: "unavailable", nothing sent, nothing cached`, async () => {
      const { client, service } = world();
      assert.deepEqual(await client.lookup(request), { kind: 'unavailable' });
      assert.equal(service.requests.length + client.size, 0);
    });
  }

  test('the cache keeps the 300 most recently used outcomes', async () => {
    const { client, service } = world();
    for (let i = 0; i < 300; i += 1) await client.lookup(req(`word${String.fromCharCode(97 + (i % 26))}${i}`));
    await client.lookup(req('worda0'));
    await client.lookup(req('fresh'));
    assert.equal(client.size, 300);
    const sent = service.requests.length;
    await client.lookup(req('worda0'));
    assert.equal(service.requests.length, sent, 'the one used again stays');
    await client.lookup(req('wordb1'));
    assert.equal(service.requests.length, sent + 1, 'the least recently used went');
  });

  test('a highlight is cached by its occurrence, a selection by its sentence', async () => {
    const { client, service } = world();
    const anchor = { lineKey: 't100', occurrence: 1 };
    await client.lookup(req('hello', { anchor, context: 'one' }));
    await client.lookup(req('hello', { anchor, context: 'two' }));
    await client.lookup(req('hello', { context: 'two' }));
    assert.equal(service.requests.length, 2);
  });

  const requests = [
    ['the line\'s language first', { lineLang: 'en-GB', languages: { source: 'de', target: 'vi' }, uiLanguage: 'fr' }, ['en', 'vi']],
    ['else the host\'s source', { lineLang: '', languages: { source: 'de_AT', target: null }, uiLanguage: 'fr' }, ['de', 'fr']],
    ['without a source language, no request', { lineLang: null, languages: { target: 'vi' }, uiLanguage: 'en' }, null],
  ];
  for (const [name, input, expected] of requests) {
    test(`request languages: ${name}`, () => {
      const made = lookupRequest({ word: 'hi', ...input });
      assert.deepEqual(made && [made.lang, made.targetLang], expected);
    });
  }
});

describe('word speech', () => {
  const voices = [
    { name: 'eSpeak English', lang: 'en-GB' }, { name: 'Google US English', lang: 'en-US' }, { name: 'Plain US', lang: 'en_US' },
    { name: 'Tiếng Việt', lang: 'vi-VN' },
  ];

  test('voice locales and the system voice', () => {
    assert.deepEqual(['vi', 'pt-PT', 'haw', 'x-klingon', '', 'zh_TW'].map(voiceLocale), ['vi-VN', 'pt-BR', 'haw', 'en-US', 'en-US', 'zh-CN']);
    assert.equal(chooseSystemVoice(voices, 'en-US').name, 'Google US English');
    assert.equal(chooseSystemVoice(voices, 'en-AU').name, 'Google US English');
    assert.equal(chooseSystemVoice(voices, 'vi-VN').name, 'Tiếng Việt');
    assert.equal(chooseSystemVoice(voices, 'ja-JP'), null);
    assert.equal(chooseSystemVoice([], 'en-US'), null);
  });

  test('the speech language: given, else the last final source token, else the first hint', () => {
    const tokens = [{ language: 'de' }, { language: 'fr' }, { language: 'vi', translationStatus: 'translation' }];
    assert.equal(speechLanguage('ja', tokens, {}), 'ja');
    assert.equal(speechLanguage(null, tokens, {}), 'fr');
    assert.equal(speechLanguage('', [], { sourceLanguageHints: ['', 'ko'] }), 'ko');
  });

  // A page with the given system voices; `settings` and `signedIn` as given.
  function speechWorld({ systemVoices = [], settings = {}, signedIn = true, reply = () => json(200, { audio: 'QUJD', format: 'wav' }) } = {}) {
    const calls = { spoken: [], played: [], notices: [], resumed: 0, interrupted: 0 };
    const service = fakeService(reply);
    class Utterance {
      constructor(text) {
        this.text = text;
      }
    }
    const synth = {
      getVoices: () => systemVoices,
      cancel: () => {},
      speak: (u) => {
        calls.spoken.push({ text: u.text, lang: u.lang, rate: u.rate, voice: u.voice.name });
        setTimeout(() => u.onend(), 0);
      },
    };
    const speech = createWordSpeech({
      synth, Utterance, settings: () => settings, finalTokens: () => [], signedIn: () => signedIn,
      synthesize: (body, signal) => service.account.speech.synthesize(body, { signal }),
      play: async (src) => { calls.played.push(src); },
      interrupt: () => { calls.interrupted += 1; }, resumeReading: () => { calls.resumed += 1; },
      notify: (text, kind) => calls.notices.push([text, kind]), translate: (key) => key,
    });
    return { speech, calls, service };
  }

  test('a system voice at rate 0.9', async () => {
    const { speech, calls, service } = speechWorld({ systemVoices: voices });
    assert.equal(await speech.speak('hello', 'en'), 'spoken');
    assert.deepEqual(calls.spoken, [{ text: 'hello', lang: 'en-US', rate: 0.9, voice: 'Google US English' }]);
    assert.equal(service.requests.length, 0);
    assert.deepEqual([calls.interrupted, calls.resumed], [1, 1]);
  });

  test('no system voice: the account\'s synthesis in word mode, played in its format', async () => {
    const { speech, calls, service } = speechWorld({ settings: { ttsUseClonedVoice: true } });
    assert.equal(await speech.speak('xin chào', 'vi'), 'spoken');
    assert.deepEqual(service.requests.map((r) => [r.path, r.body]),
      [['/account/tts/synthesize', { text: 'xin chào', language: 'vi-VN', mode: 'word', speedBoost: 0, voiceClone: true }]]);
    assert.deepEqual(calls.played, ['data:audio/wav;base64,QUJD']);
  });

  const outcomes = [
    ['signed out: no voice', { signedIn: false }, 'no-voice', ['wordMenu.speakNoVoice', 'warning']],
    ['privacy mode sends nothing: no voice', { settings: { privacyMode: true, localAiMode: 'local' } }, 'no-voice', ['wordMenu.speakNoVoice', 'warning']],
    ['a refused synthesis fails', { reply: () => json(500, { error: 'busy' }) }, 'failed', ['wordMenu.speakFailed', 'error']],
    ['an answer without audio fails', { reply: () => json(200, { format: 'mp3' }) }, 'failed', ['wordMenu.speakFailed', 'error']],
  ];
  for (const [name, options, result, notice] of outcomes) {
    test(name, async () => {
      const { speech, calls, service } = speechWorld(options);
      assert.equal(await speech.speak('word', 'en'), result);
      assert.deepEqual(calls.notices, [notice]);
      if (options.settings?.privacyMode) assert.equal(service.requests.length, 0);
    });
  }

  test('privacy mode still speaks with a system voice', async () => {
    const { speech, calls, service } = speechWorld({ systemVoices: voices, settings: { privacyMode: true } });
    assert.equal(await speech.speak('hello', 'en'), 'spoken');
    assert.equal(calls.spoken.length, 1);
    assert.equal(service.requests.length, 0);
  });

  test('a newer word supersedes an older one silently', async () => {
    let release;
    const { speech, calls } = speechWorld({ reply: () => new Promise((r) => { release = r; }) });
    const older = speech.speak('one', 'en');
    await Promise.resolve();
    const first = release;
    const newer = speech.speak('two', 'en');
    first(json(200, { audio: 'QQ==' }));
    await Promise.resolve();
    release(json(200, { audio: 'Qg==' }));
    assert.equal(await older, 'superseded');
    assert.equal(await newer, 'spoken');
    assert.deepEqual(calls.notices, []);
    assert.deepEqual(calls.played, ['data:audio/mpeg;base64,Qg==']);
    assert.equal(calls.resumed, 1);
  });
});
