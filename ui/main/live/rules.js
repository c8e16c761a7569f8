// The live screen's rules, without a page: what the dock, the language bar,
// the source buttons, the input cards, the word look-up and the export show
// or do for a state. The banners' rules are in banner.js.
import { speakerName } from './captions.js';

const PAUSE_LOOK = {
  connected: ['ui.pauseSession', 'pause'],
  paused: ['ui.resumeSession', 'resume'],
  pausing: ['ui.pausingSession', 'pausing'],
  resuming: ['ui.resumingSession', 'resuming'],
};

// The pause button of a running session: its label, its look and whether it
// waits (for the service's answer, or for the session's end after Stop, when
// a pause would go to a session that is ending); null hides it.
export function pauseLook({ isRunning, status }, { stopping = false } = {}) {
  const look = isRunning ? PAUSE_LOOK[status] : undefined;
  if (!look) return null;
  return { labelKey: look[0], look: look[1], disabled: stopping || status === 'pausing' || status === 'resuming' };
}

// The start button: the stop look while a session runs; disabled while a
// start is in flight and while a stop waits for the session's end (the
// service's last results), which it shows as busy.
export function startLook({ isRunning }, { starting, stopping }) {
  return { active: Boolean(isRunning), disabled: starting || stopping, busy: stopping };
}

// The transcript's meta line: when the running session started and how many
// speakers the transcript has.
export function metaLine({ running, startedMs, speakerCount }, format, formatTime) {
  const parts = [];
  if (running && startedMs !== null) parts.push(format('live.sessionStartedAt', { 0: formatTime(startedMs) }));
  if (speakerCount > 0) parts.push(format('history.speakerCount', { count: speakerCount }));
  return parts.join(' · ');
}

// The transcript shows its empty state while nothing was recognised and no
// session runs.
export function transcriptIdle({ finalTokens, provisionalTokens, isRunning }) {
  return finalTokens.length === 0 && provisionalTokens.length === 0 && !isRunning;
}

// The language bar's choices wait while a session runs or connects.
export function languagesLocked({ isRunning, status }) {
  return Boolean(isRunning) || status === 'connecting';
}

// The mode a target language means: none transcribes only.
export function modeForTarget(target) {
  return target ? 'transcribe_translate' : 'transcribe_only';
}

// The pair the bar names: "English → German", the source alone without a
// target.
export function languagePairText(sourceLabel, target, targetLabel) {
  return target ? `${sourceLabel} → ${targetLabel}` : sourceLabel;
}

// A source button: pressed when it is the chosen source; where this computer
// has no system sound, only the microphone can be chosen.
export function sourceButtonState(value, current, inputStatus) {
  const unsupported = inputStatus ? !inputStatus.systemAudioSupported : false;
  return { pressed: value === current, disabled: value !== 'microphone' && unsupported };
}

const onMacOnly = (status) => /macos/i.test(String(status.systemAudioMessage ?? ''));

function missingPermissionKey(status) {
  return status.systemAudioPermissionKind === 'system_audio_recording'
    ? 'settings.systemAudioMissingPermissionAudio' : 'settings.systemAudioMissingPermission';
}

// The settings card of the system sound: what it says, and whether the
// permission is missing (the card then offers its actions and hint). Without
// a sound server answering nothing is available, whatever else holds.
export function systemAudioCard(status) {
  if (status.soundServerRunning === false) return { key: 'settings.soundServerNotRunning', missing: false };
  const supported = Boolean(status.systemAudioSupported);
  const granted = Boolean(status.systemAudioPermissionGranted);
  let key = 'settings.systemAudioAvailable';
  if (!supported) key = onMacOnly(status) ? 'settings.systemAudioUnsupportedPlatform' : 'settings.systemAudioUnavailable';
  else if (!granted) key = missingPermissionKey(status);
  return { key, missing: supported && !granted };
}

// What choosing `value` as the source comes to, from the statuses read after
// asking for the system sound: the source the form keeps, the notice shown,
// whether the permission is waited for and whether the source can run now.
export function sourceCheck(value, status) {
  const runs = { source: value, noticeKey: null, watch: false, usable: true };
  if (value === 'microphone' || !status) return runs;
  if (!status.systemAudioSupported) {
    return { ...runs, source: 'microphone', noticeKey: onMacOnly(status) ? 'settings.systemAudioUnsupportedPlatform' : 'status.inputBothFallback' };
  }
  if (!status.systemAudioPermissionGranted) return { ...runs, noticeKey: missingPermissionKey(status), watch: true, usable: false };
  return runs;
}

// A saved source other than the microphone falls back to it where the system
// sound is not supported.
export function needsMicrophoneFallback(status, source) {
  return Boolean(status) && !status.systemAudioSupported && Boolean(source) && source !== 'microphone';
}

// The word look-up's languages: the first source-language hint that is not
// "auto", and the target language.
export function lookupLanguages(settings = {}) {
  const source = (settings.sourceLanguageHints ?? []).find((hint) => hint && String(hint).toLowerCase() !== 'auto') ?? null;
  return { source, target: settings.targetLanguage || null };
}

// The tokens with each named speaker's name in place of its key.
export function namedSpeakers(tokens, settings) {
  return tokens.map((token) => {
    const name = speakerName(token.speaker, settings);
    return name ? { ...token, speaker: name } : token;
  });
}

// The export command's payload: the speakers by their names; only JSON keeps
// the words still being recognised.
export function exportPayload(format, { finalTokens, provisionalTokens, settings }) {
  return {
    format,
    finalTokens: namedSpeakers(finalTokens, settings),
    provisionalTokens: namedSpeakers(provisionalTokens, settings),
    includeProvisional: format === 'json',
  };
}
