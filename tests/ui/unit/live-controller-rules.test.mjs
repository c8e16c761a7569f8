import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  createSessionState, resetTiming, openPause, closePause, elapsedMs, keptOverride, contextKeyOf, unsupportedLanguageOf,
  hasSpokenFinal, adoptedSession,
} from '../../../ui/main/live/controller-rules.js';

test('the clock leaves out closed and open pauses, and a second open keeps the first start', () => {
  const { timing } = createSessionState();
  assert.equal(elapsedMs(timing, 50), null, 'before a start');
  resetTiming(timing, 1000);
  openPause(timing, 3000);
  openPause(timing, 3500);
  assert.equal(elapsedMs(timing, 4000), 2000, 'open since 3000');
  closePause(timing, 5000);
  closePause(timing, 9000);
  assert.equal(timing.pausedTotal, 2000);
  assert.equal(elapsedMs(timing, 6000), 3000);
  assert.equal(elapsedMs(timing, 500), 0, 'never below zero');
  timing.serviceActiveMs = 7;
  resetTiming(timing);
  assert.deepEqual(timing, { startMs: null, pausedTotal: 0, pauseStart: null, serviceActiveMs: null, serviceActiveAtMs: null });
});

test('a restart keeps the fall-back only in the context it was made for', () => {
  const settings = { localAiMode: 'local', sourceLanguageHints: ['ja'], targetLanguage: 'en', selectedMode: 'transcribe_translate' };
  const memory = { override: 'cloud', key: contextKeyOf(settings) };
  assert.equal(keptOverride(memory, settings), 'cloud');
  assert.equal(keptOverride(memory, { ...settings, targetLanguage: 'vi' }), null);
  assert.equal(keptOverride(null, settings), null);
});

test('what a failed start and a response say', () => {
  assert.equal(unsupportedLanguageOf('start failed: LOCAL_LANGUAGE_UNSUPPORTED:ja (no model)'), 'ja');
  assert.equal(unsupportedLanguageOf('LOCAL_LANGUAGE_UNSUPPORTED:'), null);
  const rows = [
    [[{ isFinal: true, text: ' hi ' }], true],
    [[{ isFinal: true, text: '  ' }, { isFinal: false, text: 'hi' }], false],
    [[null, { isFinal: true }], false],
  ];
  for (const [tokens, spoken] of rows) assert.equal(hasSpokenFinal(tokens), spoken, JSON.stringify(tokens));
});

test('the session a reloaded page finds', () => {
  for (const live of [null, { running: false }, { running: 'yes' }]) assert.equal(adoptedSession(live, 9), null);
  const found = adoptedSession({
    running: true, startedAtMs: Number.NaN, status: 'stopped', detail: 3,
    finalTokens: [{ text: 'a', isFinal: true }, 'x', null], provisionalTokens: 'none',
  }, 9);
  assert.equal(found.startMs, 9, 'no start time: now');
  assert.deepEqual([found.status, found.detail, found.provisional], ['connecting', '', []]);
  assert.equal(found.finals.length, 1);
  assert.deepEqual(adoptedSession({ running: true, startedAtMs: 4, status: 'paused', detail: 'd' }, 9),
    { startMs: 4, finals: [], provisional: [], status: 'paused', detail: 'd' });
});
