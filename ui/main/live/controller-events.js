// The session events' handlers, which keep the store, the clock and the
// banners in step with the program, and the adoption of a session a
// reloaded page finds running. Each takes the controller's parts `k`
// ({d, store, state, log, s}).
import {
  SESSION_EVENTS, isRunningStatus, levelFillPercent, resetTiming, openPause, closePause, elapsedMs, hasSpokenFinal,
  adoptedSession,
} from './controller-rules.js';
import { commit } from './controller-stop.js';

function drawBanners(k) {
  k.d.refreshBanners({ ...k.s.banners });
}

function clearCaptureBanners(k) {
  const { banners } = k.s;
  banners.degradation = null;
  banners.silence = null;
  banners.permission = null;
  drawBanners(k);
  k.d.setLevel(0);
}

// A status of the connection: the clock's pauses, the running flag, and at
// a session's end its commit (unless our own stop commits it).
function connectionStatus(k, payload) {
  const { d, store, state, s } = k;
  const status = String(payload?.status ?? '');
  const running = isRunningStatus(status);
  d.screenRecording.followStatus(status);
  if (status === 'pausing' || status === 'paused') {
    openPause(s.timing, d.now());
    d.stopSpeech();
  } else if (status === 'connected') {
    closePause(s.timing, d.now());
  }
  // The newest status during a start says whether its session still runs.
  if (s.inFlight) s.endedWhileStarting = !running;
  const was = state().isRunning;
  if (was !== running) store.setIsRunning(running);
  store.setConnectionStatus(status, payload?.detail ?? '', typeof payload?.code === 'string' ? payload.code : null);
  if (was !== running) clearCaptureBanners(k);
  if (!was || running) return undefined;
  s.onEnded?.();
  const committed = s.stopFlag ? Promise.resolve(null) : commit(k);
  s.stopFlag = false;
  s.restartMemory = null;
  resetTiming(s.timing);
  return committed;
}

// The service's state of the session: its active time, paused or active.
function sessionState(k, payload) {
  const { d, store, state, s } = k;
  const active = payload?.activeMs;
  if (typeof active === 'number' && Number.isFinite(active)) {
    s.timing.serviceActiveMs = Math.max(0, active);
    s.timing.serviceActiveAtMs = elapsedMs(s.timing, d.now());
  }
  if (payload?.state === 'paused') {
    openPause(s.timing, d.now());
    d.stopSpeech();
    if (state().status !== 'paused') {
      store.setIsRunning(true);
      store.setConnectionStatus('paused', 'Session paused');
    }
  } else if (payload?.state === 'active') {
    closePause(s.timing, d.now());
    if (state().status === 'paused' || state().status === 'resuming') {
      store.setIsRunning(true);
      store.setConnectionStatus('connected', 'Session resumed');
    }
  }
}

async function sessionsConflict(k, payload) {
  const { d, s } = k;
  try {
    const action = await d.openConflict(Array.isArray(payload?.sessions) ? payload.sessions : []);
    await d.invoke('resolve_active_sessions', { action });
    if (action !== 'cancel') s.timing.startMs = d.now();
  } catch (error) {
    console.error('Failed to resolve active transcription sessions:', error);
  }
}

function transcriptResponse(k, payload) {
  const { d, store, state, s } = k;
  const tokens = Array.isArray(payload?.tokens) ? payload.tokens : [];
  if (!s.transcribedReported && hasSpokenFinal(tokens)) {
    s.transcribedReported = true;
    d.trackUsage('first_transcribed');
  }
  if (state().finalTokens.length === 0) {
    k.log('debug', 'transcript', `received tokens=${tokens.length} final=${tokens.filter((t) => t?.isFinal).length}`);
  }
  store.addTranscriptResponse(payload);
}

// The handler of each session event, by name.
export function createHandlers(k) {
  const { d, store, s } = k;
  const banner = (name, value) => {
    s.banners[name] = value;
    drawBanners(k);
  };
  return {
    'connection-status': (payload) => connectionStatus(k, payload),
    'session-state': (payload) => sessionState(k, payload),
    'active-sessions-conflict': (payload) => sessionsConflict(k, payload),
    'ws-log': (payload) => store.addLog(payload),
    'audio-level': (payload) => d.setLevel(levelFillPercent(payload?.peakPercent)),
    'audio-silence': (payload) => banner('silence', payload?.active === true ? payload : null),
    'audio-capture-permission': (payload) => banner('permission', payload?.waiting === true ? payload : null),
    'audio-capture-degraded': (payload) => banner('degradation', payload ?? null),
    'transcript-response': (payload) => transcriptResponse(k, payload),
    'session-audio-recording-saved': (payload) => {
      s.lastRecording = payload ?? null;
      d.attachRecording(s.lastRecording, s.lastEntry);
    },
  };
}

export async function bindEvents(handlers, listen) {
  for (const name of SESSION_EVENTS) {
    await listen(name, (event) => handlers[name](event?.payload ?? null));
  }
}

// A page that loads while a session runs (it was reloaded) shows that
// session again from the program's record of it: the transcript so far,
// the status and the timer; its Stop then ends and saves it as usual.
export function adopt(k, live) {
  const { d, store, state, s } = k;
  const found = adoptedSession(live, d.now());
  if (!found) return false;
  resetTiming(s.timing, found.startMs);
  s.stopFlag = false;
  s.lastEntry = null;
  s.restartMemory = null;
  s.sourceAtStart = state().settings?.selectedInputSource ?? null;
  store.replaceTranscript(found.finals, found.provisional);
  store.setIsRunning(true);
  store.setConnectionStatus(found.status, found.detail);
  if (found.status === 'paused') openPause(s.timing, d.now());
  return true;
}
