// The live screen's rules without a page: each table gives a state and what
// the user sees or gets for it, in the English texts.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { translate, formatMessage } from '../../../ui/shared/strings.js';
import {
  pauseLook, startLook, metaLine, transcriptIdle, languagesLocked, modeForTarget, languagePairText, sourceButtonState,
  systemAudioCard, sourceCheck, needsMicrophoneFallback, lookupLanguages, exportPayload,
} from '../../../ui/main/live/rules.js';
import { captureBannerKey, silenceBannerText } from '../../../ui/main/live/banner.js';

const textOf = (key) => (key ? translate(key) : null);
const tokens = (n) => Array.from({ length: n }, (_, i) => ({ text: `w${i}` }));

describe('the dock', () => {
  test('the pause button', () => {
    const rows = [
      [{ isRunning: true, status: 'connected' }, { label: 'Pause session', look: 'pause', disabled: false }],
      [{ isRunning: true, status: 'paused' }, { label: 'Resume session', look: 'resume', disabled: false }],
      [{ isRunning: true, status: 'pausing' }, { label: 'Pausing session…', look: 'pausing', disabled: true }],
      [{ isRunning: true, status: 'resuming' }, { label: translate('ui.resumingSession'), look: 'resuming', disabled: true }],
      [{ isRunning: true, status: 'connecting' }, null],
      [{ isRunning: false, status: 'connected' }, null],
      // Stop waits for the session's end: a pause would go to a session that is ending.
      [{ isRunning: true, status: 'connected', stopping: true }, { label: 'Pause session', look: 'pause', disabled: true }],
    ];
    for (const [{ stopping, ...state }, want] of rows) {
      const look = pauseLook(state, { stopping });
      assert.deepEqual(look && { label: translate(look.labelKey), look: look.look, disabled: look.disabled }, want, JSON.stringify(state));
    }
  });

  test('the start button', () => {
    const rows = [
      ['idle', { isRunning: false }, {}, { active: false, disabled: false, busy: false }],
      ['starting', { isRunning: false }, { starting: true }, { active: false, disabled: true, busy: false }],
      ['running', { isRunning: true }, {}, { active: true, disabled: false, busy: false }],
      ['stopping: waits for the end', { isRunning: true }, { stopping: true }, { active: true, disabled: true, busy: true }],
    ];
    for (const [name, state, busy, want] of rows) assert.deepEqual(startLook(state, { starting: false, stopping: false, ...busy }), want, name);
  });

  test('the meta line above the transcript', () => {
    const at = (ms) => (ms === 0 ? '10:00' : '?');
    const rows = [
      [{ running: true, startedMs: 0, speakerCount: 0 }, 'Session started 10:00'],
      [{ running: true, startedMs: 0, speakerCount: 2 }, 'Session started 10:00 · 2 speakers'],
      [{ running: false, startedMs: 0, speakerCount: 2 }, '2 speakers'],
      [{ running: true, startedMs: null, speakerCount: 0 }, ''],
    ];
    for (const [facts, want] of rows) assert.equal(metaLine(facts, formatMessage, at), want, JSON.stringify(facts));
  });

  test('the empty state shows only with no words and no session', () => {
    const rows = [
      [{ finalTokens: [], provisionalTokens: [], isRunning: false }, true],
      [{ finalTokens: [], provisionalTokens: [], isRunning: true }, false],
      [{ finalTokens: tokens(1), provisionalTokens: [], isRunning: false }, false],
      [{ finalTokens: [], provisionalTokens: tokens(1), isRunning: false }, false],
    ];
    for (const [state, want] of rows) assert.equal(transcriptIdle(state), want, JSON.stringify(state));
  });
});

describe('the language bar and the source buttons', () => {
  test('the languages can be changed only while no session runs or connects', () => {
    const rows = [
      [{ isRunning: false, status: 'idle' }, false],
      [{ isRunning: false, status: 'error' }, false],
      [{ isRunning: false, status: 'connecting' }, true],
      [{ isRunning: true, status: 'connected' }, true],
    ];
    for (const [state, want] of rows) assert.equal(languagesLocked(state), want, JSON.stringify(state));
  });

  test('a target language turns translation on', () => {
    const rows = [['de', 'transcribe_translate'], ['', 'transcribe_only'], [null, 'transcribe_only']];
    for (const [target, want] of rows) assert.equal(modeForTarget(target), want, String(target));
  });

  test('the pair the bar names', () => {
    const rows = [
      [['English', 'de', 'German'], 'English → German'],
      [['English', '', 'None'], 'English'],
      [['Auto', undefined, ''], 'Auto'],
    ];
    for (const [args, want] of rows) assert.equal(languagePairText(...args), want);
  });

  test('a source button', () => {
    const here = { systemAudioSupported: true };
    const without = { systemAudioSupported: false };
    const rows = [
      [['microphone', 'microphone', here], { pressed: true, disabled: false }],
      [['both', 'microphone', here], { pressed: false, disabled: false }],
      [['system_audio', 'system_audio', without], { pressed: true, disabled: true }],
      [['microphone', 'both', without], { pressed: false, disabled: false }],
      [['both', 'both', null], { pressed: true, disabled: false }],
    ];
    for (const [args, want] of rows) assert.deepEqual(sourceButtonState(...args), want, args.join(' '));
  });
});

describe('the input sources', () => {
  const ok = { systemAudioSupported: true, systemAudioPermissionGranted: true };
  const missing = { systemAudioSupported: true, systemAudioPermissionGranted: false };
  const missingAudio = { ...missing, systemAudioPermissionKind: 'system_audio_recording' };
  const unsupported = { systemAudioSupported: false, systemAudioMessage: 'no monitor source' };
  const macOnly = { systemAudioSupported: false, systemAudioMessage: 'needs macOS 13' };

  test('the system sound card', () => {
    const rows = [
      [ok, 'System audio available', false],
      [unsupported, 'System audio not available', false],
      [macOnly, 'System audio capture is not supported on this system.', false],
      [missing, translate('settings.systemAudioMissingPermission'), true],
      [missingAudio, translate('settings.systemAudioMissingPermissionAudio'), true],
      // No sound server answers: nothing is available, whatever the rest says.
      [{ ...ok, soundServerRunning: false }, translate('settings.soundServerNotRunning'), false],
      [{ ...missing, soundServerRunning: false }, translate('settings.soundServerNotRunning'), false],
      [{ ...ok, soundServerRunning: true }, 'System audio available', false],
    ];
    for (const [status, text, actions] of rows) {
      const card = systemAudioCard(status);
      assert.deepEqual([translate(card.key), card.missing], [text, actions], JSON.stringify(status));
    }
  });

  test('choosing a source', () => {
    const runs = { source: 'both', notice: null, watch: false, usable: true };
    const rows = [
      [['microphone', unsupported], { ...runs, source: 'microphone' }],
      [['both', ok], runs],
      [['both', null], runs],
      [['both', unsupported], { ...runs, source: 'microphone', notice: 'Using one audio source only.' }],
      [['system_audio', macOnly], { ...runs, source: 'microphone', notice: 'System audio capture is not supported on this system.' }],
      [['both', missing], { ...runs, notice: translate('settings.systemAudioMissingPermission'), watch: true, usable: false }],
    ];
    for (const [[value, status], want] of rows) {
      const { source, noticeKey, watch, usable } = sourceCheck(value, status);
      assert.deepEqual({ source, notice: textOf(noticeKey), watch, usable }, want, `${value} ${JSON.stringify(status)}`);
    }
  });

  test('a saved source falls back to the microphone only where the system sound is unsupported', () => {
    const rows = [
      [[unsupported, 'both'], true],
      [[unsupported, 'system_audio'], true],
      [[unsupported, 'microphone'], false],
      [[unsupported, ''], false],
      [[ok, 'both'], false],
      [[null, 'both'], false],
    ];
    for (const [args, want] of rows) assert.equal(needsMicrophoneFallback(...args), want, JSON.stringify(args));
  });
});

describe('the capture banners', () => {
  test('a source that records only in part', () => {
    const rows = [
      [{}, null],
      [{ degradation: { effective: 'microphone' } }, translate('live.captureFallback.microphoneOnly')],
      [{ degradation: { effective: 'system_audio' } }, translate('live.captureFallback.systemAudioOnly')],
      [{ degradation: { effective: 'both' } }, null],
    ];
    for (const [banners, want] of rows) assert.equal(textOf(captureBannerKey(banners)), want, JSON.stringify(banners));
  });

  test('a silent source or a permission waited for', () => {
    const rows = [
      [{}, ''],
      [{ silence: { source: 'microphone', silentMs: 12_900 } }, formatMessage('live.silence.microphone', { seconds: 12 })],
      [{ silence: { source: 'both', silentMs: 5000 } }, formatMessage('live.silence.both', { seconds: 5 })],
      [{ silence: { source: 'elsewhere' } }, formatMessage('live.silence.microphone', { seconds: 0 })],
      [{ permission: { kind: 'system_audio' }, silence: { source: 'both', silentMs: 1 } }, 'Waiting for access to the system sound…'],
      [{ permission: { kind: 'screen_recording' } }, translate('live.permission.waitingScreenRecording')],
    ];
    for (const [banners, want] of rows) assert.equal(silenceBannerText(banners, translate, formatMessage), want, JSON.stringify(banners));
  });
});

describe('the word look-up and the export', () => {
  test('the look-up languages', () => {
    const rows = [
      [{ sourceLanguageHints: ['auto', 'de'], targetLanguage: 'en' }, { source: 'de', target: 'en' }],
      [{ sourceLanguageHints: ['AUTO', '', null], targetLanguage: '' }, { source: null, target: null }],
      [{}, { source: null, target: null }],
    ];
    for (const [settings, want] of rows) assert.deepEqual(lookupLanguages(settings), want, JSON.stringify(settings));
  });

  test('the export payload', () => {
    const settings = { speakerLabels: { 2: 'Ana' } };
    const finalTokens = [{ text: 'Hi', speaker: 'Speaker 2' }, { text: 'Yo', speaker: '3' }];
    const provisionalTokens = [{ text: 'so', speaker: '02' }];
    const rows = [
      ['txt', { speakers: ['Ana', '3'], provisional: ['Ana'], includeProvisional: false }],
      ['json', { speakers: ['Ana', '3'], provisional: ['Ana'], includeProvisional: true }],
    ];
    for (const [format, want] of rows) {
      const payload = exportPayload(format, { finalTokens, provisionalTokens, settings });
      assert.deepEqual({
        speakers: payload.finalTokens.map((t) => t.speaker),
        provisional: payload.provisionalTokens.map((t) => t.speaker),
        includeProvisional: payload.includeProvisional,
      }, want, format);
      assert.equal(payload.format, format);
    }
    assert.equal(finalTokens[0].speaker, 'Speaker 2', 'the transcript itself keeps its keys');
  });
});
