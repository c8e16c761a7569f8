// The session controller's state and rules, without a page or a program:
// which statuses count as running, the level meter's fill, a session's
// context key, the clock that leaves out the pauses, the fall-back a
// restart keeps and how a reloaded page reads the session it finds. Pure
// functions; the clock's functions change only the `timing` handed in, and
// oneAtATime only the field of the state handed in.
import { mergeFinalTokens } from '../../shared/store.js';

export const RESTART_DELAY_MS = 80;
// How long Stop waits for the session's end: the program's own wait for the
// service's last results (3 s) and its close.
export const STOP_END_WAIT_MS = 4500;
export const AUDIO_SOURCE_INTRO_KEY = 'parlevo-audio-source-intro-v1';
export const STUCK_SESSION_DETAIL = 'Recovered from a stuck previous session. Press Start again.';
export const READINESS_POLLS = 300;
export const READINESS_POLL_MS = 2000;
const RUNNING_STATUSES = new Set(['connecting', 'connected', 'pausing', 'paused', 'resuming']);
const UNSUPPORTED_LANGUAGE = /LOCAL_LANGUAGE_UNSUPPORTED:(\S+)/;

export const SESSION_EVENTS = Object.freeze([
  'connection-status', 'session-state', 'active-sessions-conflict', 'ws-log', 'audio-level', 'audio-silence',
  'audio-capture-permission', 'audio-capture-degraded', 'transcript-response', 'session-audio-recording-saved',
]);

export function isRunningStatus(status) {
  return RUNNING_STATUSES.has(status);
}

export function levelFillPercent(peakPercent) {
  const peak = Math.max(0, Number(peakPercent) || 0);
  return Math.min(100, Math.round(Math.sqrt(peak / 100) * 100));
}

export function firstHint(settings) {
  const hints = settings?.sourceLanguageHints;
  return Array.isArray(hints) && hints.length > 0 && hints[0] ? String(hints[0]) : '';
}

export function contextKeyOf(settings) {
  return JSON.stringify([
    settings?.localAiMode || 'cloud',
    firstHint(settings) || 'auto',
    settings?.targetLanguage || 'vi',
    settings?.selectedMode,
  ]);
}

// The request of the local pre-check's commands.
export function localProfileRequest(settings) {
  return {
    sourceLanguage: firstHint(settings) || 'auto',
    targetLanguage: settings.targetLanguage || 'vi',
    streamMode: settings.selectedMode,
  };
}

// The language a failed start names as one this computer cannot recognise,
// else null.
export function unsupportedLanguageOf(text) {
  return UNSUPPORTED_LANGUAGE.exec(text)?.[1] ?? null;
}

// The session's state between calls: the clock, the capture banners, and
// what one start hands to the events and the stop that follow it.
export function createSessionState() {
  return {
    // serviceActiveAtMs: this session's own active time when the service
    // last reported its count, which goes on growing while the session runs.
    timing: { startMs: null, pausedTotal: 0, pauseStart: null, serviceActiveMs: null, serviceActiveAtMs: null },
    banners: { degradation: null, silence: null, permission: null },
    // Whether the session's end comes from our own stop (which commits it),
    // and what that stop calls once the end has come.
    stopFlag: false,
    onEnded: null,
    sourceAtStart: null,
    // The fall-back a start ran with and the context it was for: a restart
    // in the same context keeps it.
    restartMemory: null,
    orgAtStart: null,
    // The history entry and audio recording of the last commit.
    lastEntry: null,
    lastRecording: null,
    transcribedReported: false,
    // Whether the overlay was shown when the last session stopped.
    overlayAtStop: false,
    // The start in flight, and whether the session it started has already
    // ended (its end can reach the page before start_session's answer).
    inFlight: null,
    endedWhileStarting: false,
    // The stop in flight, which waits for the session's end.
    stopping: null,
    // The coalesced restart: its newest message and its running loop.
    pending: { message: null, loop: null },
  };
}

// Runs `run()` as the one `s[field]` in flight: a call while it is in flight
// gets the same promise. `changed()` is called when it begins and ends.
export function oneAtATime(s, field, run, changed) {
  if (s[field]) return s[field];
  s[field] = run().finally(() => {
    s[field] = null;
    changed();
  });
  changed();
  return s[field];
}

export function resetTiming(timing, startMs = null) {
  timing.startMs = startMs;
  resetPauses(timing);
}

// The pauses and the service's active time start afresh.
export function resetPauses(timing) {
  timing.pausedTotal = 0;
  timing.pauseStart = null;
  timing.serviceActiveMs = null;
  timing.serviceActiveAtMs = null;
}

export function openPause(timing, now) {
  if (timing.pauseStart === null) timing.pauseStart = now;
}

export function closePause(timing, now) {
  if (timing.pauseStart === null) return;
  timing.pausedTotal += Math.max(0, now - timing.pauseStart);
  timing.pauseStart = null;
}

// The session's running time at `at`, without its pauses; null before a start.
export function elapsedMs(timing, at) {
  if (timing.startMs === null) return null;
  const open = timing.pauseStart === null ? 0 : Math.max(0, at - timing.pauseStart);
  return Math.max(0, at - timing.startMs - timing.pausedTotal - open);
}

// The fall-back a restart starts with: the remembered one while the context
// is the same, else none.
export function keptOverride(memory, settings) {
  return memory && memory.key === contextKeyOf(settings) ? memory.override : null;
}

// Whether a response carries the first recognised words worth reporting.
export function hasSpokenFinal(tokens) {
  return tokens.some((t) => t?.isFinal && String(t.text ?? '').trim() !== '');
}

// The session a reloaded page finds in the program's record of it, or null
// when none runs: its start, its transcript so far and its status.
export function adoptedSession(live, now) {
  if (!live || live.running !== true) return null;
  const tokens = (list) => (Array.isArray(list) ? list.filter((t) => t && typeof t === 'object') : []);
  return {
    startMs: typeof live.startedAtMs === 'number' && Number.isFinite(live.startedAtMs) ? live.startedAtMs : now,
    finals: mergeFinalTokens([], tokens(live.finalTokens), Infinity),
    provisional: tokens(live.provisionalTokens),
    status: isRunningStatus(live.status) ? live.status : 'connecting',
    detail: typeof live.detail === 'string' ? live.detail : '',
  };
}
