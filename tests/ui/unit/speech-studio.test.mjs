import { test } from 'node:test';
import assert from 'node:assert/strict';
import { voiceLabel, speedLabel, audioLength, voiceCatalogue, studioErrorText, STUDIO_SPEEDS } from '../../../ui/main/speech/studio.js';
import { webStudioUrl } from '../../../ui/main/speech/index.js';
import { useNativePlayback, useNativePlaybackForLiveReading, clipMime, safetyLimitMs, synthesizeSpeech } from '../../../ui/main/speech/output.js';
import { accountOver } from '../support/account-api.mjs';

const t = (key) => `<${key}>`;

test('voice names with their styles', () => {
  const rows = [
    [{ id: 'a', label: 'Linh', style: 'Tự nhiên' }, 'Linh - <tts.style.natural>'],
    [{ id: 'b', label: 'Minh', style: 'Tin tức' }, 'Minh - <tts.style.news>'],
    [{ id: 'c', label: 'Anna', style: 'Whisper' }, 'Anna - Whisper'],
    [{ id: 'd', label: 'Plain' }, 'Plain'],
  ];
  for (const [voice, want] of rows) assert.equal(voiceLabel(voice, t), want);
});

test('speeds, lengths and the catalogue', () => {
  assert.deepEqual(STUDIO_SPEEDS.map((s) => speedLabel(s, 'en')), ['0.75×', '0.9×', '1×', '1.1×', '1.25×', '1.5×', '1.75×', '2×']);
  assert.equal(speedLabel(1.25, 'de'), '1,25×');
  assert.deepEqual([0, 59.6, 61, 3599].map(audioLength), ['00:00', '01:00', '01:01', '59:59']);
  assert.deepEqual(voiceCatalogue({ languages: [{ id: 'vi', label: 'Vietnamese', voices: [{ id: 'x' }] }, { id: 'en', label: 'English', voices: [] }] }).map((l) => l.id), ['vi']);
  assert.deepEqual(voiceCatalogue(null), []);
});

test('failure texts', () => {
  const rows = [
    [new TypeError('x'), 'fallback', '<tts.error.network>'],
    [new Error('NetworkError when attempting to fetch'), '', '<tts.error.network>'],
    [new Error('Could not open selected output device: gone'), '', '<error.audioOutputUnavailable>'],
    [new Error('odd'), 'fallback', 'fallback'],
    [new Error('odd'), '', '<tts.error.generic>'],
  ];
  for (const [error, fallback, want] of rows) assert.equal(studioErrorText(error, fallback, t), want, error.message);
});

test('where the speech plays', () => {
  const rows = [
    ['a browser', { insideShell: false, settings: { selectedOutputDeviceId: 'native:x' }, canChoose: false }, false, false],
    ['a native output', { insideShell: true, settings: { selectedOutputDeviceId: 'native:x' }, canChoose: true }, true, true],
    ['no output choice in the web view', { insideShell: true, settings: {}, canChoose: false }, true, true],
    ['a web output', { insideShell: true, settings: { selectedOutputDeviceId: 'abc' }, canChoose: true }, false, false],
    ['system sound without an output', { insideShell: true, settings: { selectedInputSource: 'both' }, canChoose: true }, false, true],
    ['microphone without an output', { insideShell: true, settings: { selectedInputSource: 'microphone' }, canChoose: true }, false, false],
  ];
  for (const [name, env, native, live] of rows) {
    assert.equal(useNativePlayback(env), native, name);
    assert.equal(useNativePlaybackForLiveReading(env), live, name);
  }
  assert.deepEqual(['mp3', undefined, 'wav', 'x/../y'].map(clipMime), ['audio/mpeg', 'audio/mpeg', 'audio/wav', 'audio/mpeg']);
  assert.equal(safetyLimitMs(undefined, 2), 10000);
  assert.equal(safetyLimitMs(3000, 1.5), 9000);
  assert.equal(webStudioUrl('https://account.example/api'), 'https://account.example/dashboard/studio');
});

test('the synthesis request and its failures', async () => {
  const sent = [];
  const answer = (status, body) => accountOver(async (path, init) => {
    sent.push([path, JSON.parse(init.body)]);
    return { ok: status === 200, status, json: async () => body };
  }).speech.synthesize;
  const request = { text: 'Hi', language: 'en-US', mode: 'overlay', speedBoost: 0.5, voiceClone: true };
  assert.deepEqual(await synthesizeSpeech(answer(200, { audio: 'QQ==', format: 'mp3' }), request), { audio: 'QQ==', format: 'mp3' });
  assert.deepEqual(sent[0], ['/account/tts/synthesize', request]);
  await assert.rejects(synthesizeSpeech(answer(402, { error: 'Out of minutes' }), request), /Out of minutes/);
  await assert.rejects(synthesizeSpeech(answer(500, {}), request), /Cloud TTS HTTP 500/);
  await assert.rejects(synthesizeSpeech(answer(200, { audio: '' }), request), /Cloud TTS returned no audio/);
});
