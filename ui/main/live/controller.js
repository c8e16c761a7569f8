// The live session controller: start (with the local pre-check, the ticket
// and the fall-backs), the coalesced restart, stop, pause and resume, and the
// handlers of the session events that keep the store and the banners in
// step. Everything outside the controller comes in through `deps`, so the
// controller runs the same against the page and against a test double.
import { errorMessageOf } from '../../shared/format.js';
import { mergeFinalTokens } from '../../shared/store.js';

export const RESTART_DELAY_MS = 80;
export const AUDIO_SOURCE_INTRO_KEY = 'parlevo-audio-source-intro-v1';
export const STUCK_SESSION_DETAIL = 'Recovered from a stuck previous session. Press Start again.';
const READINESS_POLLS = 300;
const READINESS_POLL_MS = 2000;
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

function firstHint(settings) {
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

const noop = () => {};

export function createSessionController(options) {
  const d = {
    now: () => Date.now(),
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    t: (key) => key,
    format: (key) => key,
    toast: noop,
    saveSettings: async () => null,
    isSignedIn: () => false,
    fetchTicket: async () => null,
    selectedOrgId: () => null,
    askLocalFallback: async () => false,
    openConflict: async () => 'cancel',
    prep: { open: noop, update: noop, error: noop, close: noop, resetCancel: noop, cancelled: () => false },
    commitHistory: async () => null,
    attachRecording: noop,
    trackUsage: noop,
    pushOverlay: noop,
    refreshOverlayButtons: noop,
    setOverlayShown: noop,
    stopSpeech: noop,
    screenRecording: { startArmed: async () => {}, followStatus: noop },
    openRecap: noop,
    refreshBanners: noop,
    setLevel: noop,
    onStartingChange: noop,
    warn: (...args) => console.warn(...args),
    ...options,
  };
  const { store } = d;
  const state = () => store.getState();

  // serviceActiveAtMs: this session's own active time when the service last
  // reported its count, which goes on growing while the session runs.
  const timing = { startMs: null, pausedTotal: 0, pauseStart: null, serviceActiveMs: null, serviceActiveAtMs: null };
  const banners = { degradation: null, silence: null, permission: null };
  let stopFlag = false;
  let sourceAtStart = null;
  let restartMemory = null;
  let orgAtStart = null;
  let lastEntry = null;
  let lastRecording = null;
  let transcribedReported = false;
  let inFlight = null;
  const pending = { message: null, loop: null };

  const log = (level, category, message) => store.addLog({ tsMs: d.now(), level, category, message });
  // What the browser engine said about a request that failed on its way
  // goes to the log; the user reads the error's own, readable text.
  const logCause = (error) => {
    if (error?.cause !== undefined) log('warn', 'start', errorMessageOf(error.cause));
  };

  function resetTiming(startMs = null) {
    timing.startMs = startMs;
    timing.pausedTotal = 0;
    timing.pauseStart = null;
    timing.serviceActiveMs = null;
    timing.serviceActiveAtMs = null;
  }

  function openPause() {
    if (timing.pauseStart === null) timing.pauseStart = d.now();
  }

  function closePause() {
    if (timing.pauseStart === null) return;
    timing.pausedTotal += Math.max(0, d.now() - timing.pauseStart);
    timing.pauseStart = null;
  }

  function elapsedMs(at = d.now()) {
    if (timing.startMs === null) return null;
    const open = timing.pauseStart === null ? 0 : Math.max(0, at - timing.pauseStart);
    return Math.max(0, at - timing.startMs - timing.pausedTotal - open);
  }

  // A session that reconnects is committed at each break and again at its
  // end: every later commit of the same session replaces the earlier entry
  // and keeps its start time, so the history holds one entry per session.
  async function commit() {
    const earlier = lastEntry;
    try {
      const entry = await d.commitHistory({
        startedAtMs: timing.startMs ?? earlier?.startedAtMs ?? null,
        orgId: orgAtStart,
        replaces: earlier?.id ?? null,
      });
      lastEntry = entry ?? earlier;
    } catch (error) {
      d.warn('[Live] history commit failed:', error);
      lastEntry = earlier;
    }
    return lastEntry;
  }

  // --- start ---------------------------------------------------------------

  async function localPreCheck(settings) {
    const request = {
      sourceLanguage: firstHint(settings) || 'auto',
      targetLanguage: settings.targetLanguage || 'vi',
      streamMode: settings.selectedMode,
    };
    let profile = await d.invoke('get_auto_local_ai_profile_cmd', request);
    let opened = false;
    if (!profile?.ready) {
      d.prep.resetCancel();
      d.prep.open({
        title: d.t('settings.localPrepTitle'),
        message: d.t('settings.localPrepChecking'),
        label: d.t('settings.localPrepWorking'),
        detail: d.t('settings.localPrepFirstRunHint'),
        indeterminate: true,
      });
      opened = true;
      profile = (await d.invoke('prepare_auto_local_ai_cmd', request))?.profile ?? profile;
    }
    if (profile?.asrSupported === false) {
      d.prep.close();
      if (await d.askLocalFallback(profile.sourceLanguage ?? '', Boolean(settings.privacyMode))) await runStart('cloud');
      return false;
    }
    // A translator that this build has is given time to start; one that it
    // lacks is never waited for (the profile is ready without it).
    if (!profile?.ready && profile?.translationRequired && profile?.translationAvailable !== false) {
      for (let i = 0; i < READINESS_POLLS && !profile?.ready && !d.prep.cancelled(); i += 1) {
        const starting = d.t('settings.localPrepStartingTranslation');
        d.prep.update({ message: starting, label: starting });
        await d.sleep(READINESS_POLL_MS);
        profile = await d.invoke('get_auto_local_ai_profile_cmd', request);
      }
    }
    if (!profile?.ready) {
      const text = d.t('settings.localPrepNotReady');
      d.prep.error(text);
      d.toast(text, 5000, 'error');
      d.trackUsage('session_failed', { reason: 'local_ai_not_ready' });
      return false;
    }
    if (opened) d.prep.close();
    if (profile.translationRequired && profile.translationAvailable === false) {
      // Captions only: said once, with the way to translated captions.
      d.prep.resetCancel();
      d.prep.open({
        title: () => d.t('settings.localTranslationUnavailableTitle'),
        message: () => d.t('settings.localTranslationUnavailable'),
        state: 'notice',
      });
    }
    return true;
  }

  async function handleStartFailure(text, settings) {
    const unsupported = UNSUPPORTED_LANGUAGE.exec(text);
    if (unsupported) {
      d.prep.close();
      if (await d.askLocalFallback(unsupported[1], Boolean(settings?.privacyMode))) await runStart('cloud');
      return;
    }
    if (text.includes('Session is already running')) {
      try {
        await d.invoke('stop_session', {});
      } catch {
        // The stuck session may already be gone.
      }
      store.setIsRunning(false);
      store.setConnectionStatus('disconnected', STUCK_SESSION_DETAIL);
      d.toast(d.t('status.sessionRecovered'), 2600, 'info');
      return;
    }
    d.trackUsage('session_failed', { reason: text });
    log('error', 'start', text);
    store.setConnectionStatus('error', text);
    d.prep.error(text, d.t('settings.localPrepFailed'));
  }

  async function runStart(override = null) {
    let settings = state().settings;
    if (settings?.selectedMode === 'transcribe_only' && settings?.overlay?.textView === 'translated') {
      d.toast(d.t('status.translationOnlyConflict'), 4200, 'warning');
    }
    if (!state().isRunning && state().finalTokens.length > 0) store.beginTranscriptEpoch();
    try {
      await d.saveSettings();
      settings = state().settings;
      sourceAtStart = settings?.selectedInputSource ?? null;
      const local = settings?.localAiMode === 'local' && !override;
      if (local && !(await localPreCheck(settings))) return;

      let token = null;
      if (d.isSignedIn()) {
        try {
          token = await d.fetchTicket();
        } catch (error) {
          if (!local) throw error;
          logCause(error);
          const text = d.format('localFallback.cloudStartFailed', { 0: errorMessageOf(error) });
          log('warn', 'connection', text);
          d.toast(text, 3600, 'warning');
          token = null;
        }
      }

      resetTiming(d.now());
      orgAtStart = d.selectedOrgId();
      stopFlag = false;
      lastEntry = null;
      lastRecording = null;
      restartMemory = null;
      transcribedReported = false;
      try {
        await d.screenRecording.startArmed();
      } catch (error) {
        d.warn('[Live] armed screen recording did not start:', error);
      }
      await d.invoke('start_session', { token, localAiModeOverride: override });

      d.trackUsage('first_session');
      if (override) restartMemory = { override, key: contextKeyOf(state().settings) };
      store.setIsRunning(true);
      d.setOverlayShown(false);
      d.refreshOverlayButtons();
      d.pushOverlay();
    } catch (error) {
      logCause(error);
      // A screen recording armed for this session ends with it: no status
      // of a session that never ran would stop it.
      d.screenRecording.followStatus('disconnected');
      await handleStartFailure(errorMessageOf(error), settings);
    }
  }

  // One start at a time: a press while a start is in flight joins it.
  function start(override = null) {
    if (inFlight) return inFlight;
    d.onStartingChange(true);
    inFlight = runStart(override).finally(() => {
      inFlight = null;
      d.onStartingChange(false);
    });
    return inFlight;
  }

  // --- restart ---------------------------------------------------------------

  async function restartOnce(message) {
    if (inFlight) await inFlight;
    if (!state().isRunning) return;
    try {
      const text = d.t(message);
      d.toast(text, 2200, 'info');
      await d.saveSettings();
      stopFlag = true;
      try {
        await d.invoke('stop_session', {});
      } catch (error) {
        log('warn', 'restart', `Failed to stop before restart: ${errorMessageOf(error)}`);
      }
      resetTiming();
      store.setIsRunning(false);
      store.setConnectionStatus('connecting', text);
      const remembered = restartMemory;
      restartMemory = null;
      const keep = remembered && remembered.key === contextKeyOf(state().settings) ? remembered.override : null;
      await start(keep);
    } catch (error) {
      const text = d.format('status.restartFailed', { error: errorMessageOf(error) });
      log('error', 'restart', text);
      store.setConnectionStatus('error', text);
    }
  }

  // The newest message wins; changes within the delay cause one restart.
  function requestRestart(message) {
    pending.message = message;
    if (pending.loop) return pending.loop;
    pending.loop = (async () => {
      try {
        while (pending.message !== null) {
          await d.sleep(RESTART_DELAY_MS);
          const next = pending.message;
          pending.message = null;
          if (next !== null) await restartOnce(next);
        }
      } finally {
        pending.loop = null;
      }
    })();
    return pending.loop;
  }

  // --- stop ------------------------------------------------------------------

  async function stop({ recap = false } = {}) {
    stopFlag = true;
    try {
      await d.invoke('stop_session', {});
    } catch {
      // Nothing was running.
    }
    try {
      await d.invoke('set_overlay_visibility', { visible: false });
    } catch {
      // The overlay stays as it is.
    }
    d.setOverlayShown(false);
    const entry = await commit();
    timing.startMs = null;
    restartMemory = null;
    store.setIsRunning(false);
    store.setConnectionStatus('disconnected', 'Stopped');
    if (entry && recap) d.openRecap(entry);
  }

  // --- pause and resume --------------------------------------------------------

  async function togglePause() {
    const status = state().status;
    if (status === 'connected') {
      d.stopSpeech();
      openPause();
      store.setConnectionStatus('pausing', d.t('ui.pausingSession'));
      try {
        await d.invoke('pause_session', {});
      } catch (error) {
        const text = errorMessageOf(error);
        log('error', 'connection', text);
        store.setConnectionStatus('connected', '');
        timing.pauseStart = null;
        d.toast(text, 3600, 'error');
      }
    } else if (status === 'paused') {
      store.setConnectionStatus('resuming', d.t('ui.resumingSession'));
      try {
        await d.invoke('resume_session', {});
      } catch (error) {
        const text = errorMessageOf(error);
        log('error', 'connection', text);
        store.setConnectionStatus('paused', '');
        d.toast(text, 3600, 'error');
      }
    }
  }

  // --- session events ----------------------------------------------------------

  function clearCaptureBanners() {
    banners.degradation = null;
    banners.silence = null;
    banners.permission = null;
    d.refreshBanners({ ...banners });
    d.setLevel(0);
  }

  const handlers = {
    'connection-status': (payload) => {
      const status = String(payload?.status ?? '');
      const running = isRunningStatus(status);
      d.screenRecording.followStatus(status);
      if (status === 'pausing' || status === 'paused') {
        openPause();
        d.stopSpeech();
      } else if (status === 'connected') {
        closePause();
      }
      const was = state().isRunning;
      if (was !== running) store.setIsRunning(running);
      store.setConnectionStatus(status, payload?.detail ?? '');
      if (was !== running) clearCaptureBanners();
      if (was && !running) {
        const committed = stopFlag ? Promise.resolve(null) : commit();
        stopFlag = false;
        restartMemory = null;
        resetTiming();
        return committed;
      }
      return undefined;
    },
    'session-state': (payload) => {
      const active = payload?.activeMs;
      if (typeof active === 'number' && Number.isFinite(active)) {
        timing.serviceActiveMs = Math.max(0, active);
        timing.serviceActiveAtMs = elapsedMs();
      }
      if (payload?.state === 'paused') {
        openPause();
        d.stopSpeech();
        if (state().status !== 'paused') {
          store.setIsRunning(true);
          store.setConnectionStatus('paused', 'Session paused');
        }
      } else if (payload?.state === 'active') {
        closePause();
        if (state().status === 'paused' || state().status === 'resuming') {
          store.setIsRunning(true);
          store.setConnectionStatus('connected', 'Session resumed');
        }
      }
    },
    'active-sessions-conflict': async (payload) => {
      try {
        const action = await d.openConflict(Array.isArray(payload?.sessions) ? payload.sessions : []);
        await d.invoke('resolve_active_sessions', { action });
        if (action !== 'cancel') timing.startMs = d.now();
      } catch (error) {
        console.error('Failed to resolve active transcription sessions:', error);
      }
    },
    'ws-log': (payload) => store.addLog(payload),
    'audio-level': (payload) => d.setLevel(levelFillPercent(payload?.peakPercent)),
    'audio-silence': (payload) => {
      banners.silence = payload?.active === true ? payload : null;
      d.refreshBanners({ ...banners });
    },
    'audio-capture-permission': (payload) => {
      banners.permission = payload?.waiting === true ? payload : null;
      d.refreshBanners({ ...banners });
    },
    'audio-capture-degraded': (payload) => {
      banners.degradation = payload ?? null;
      d.refreshBanners({ ...banners });
    },
    'transcript-response': (payload) => {
      const tokens = Array.isArray(payload?.tokens) ? payload.tokens : [];
      if (!transcribedReported && tokens.some((t) => t?.isFinal && String(t.text ?? '').trim() !== '')) {
        transcribedReported = true;
        d.trackUsage('first_transcribed');
      }
      if (state().finalTokens.length === 0) {
        log('debug', 'transcript', `received tokens=${tokens.length} final=${tokens.filter((t) => t?.isFinal).length}`);
      }
      store.addTranscriptResponse(payload);
    },
    'session-audio-recording-saved': (payload) => {
      lastRecording = payload ?? null;
      d.attachRecording(lastRecording, lastEntry);
    },
  };

  // A page that loads while a session runs (it was reloaded) shows that
  // session again from the program's record of it: the transcript so far,
  // the status and the timer; its Stop then ends and saves it as usual.
  function adopt(live) {
    if (!live || live.running !== true) return false;
    const tokens = (list) => (Array.isArray(list) ? list.filter((t) => t && typeof t === 'object') : []);
    resetTiming(typeof live.startedAtMs === 'number' && Number.isFinite(live.startedAtMs) ? live.startedAtMs : d.now());
    stopFlag = false;
    lastEntry = null;
    restartMemory = null;
    sourceAtStart = state().settings?.selectedInputSource ?? null;
    store.replaceTranscript(mergeFinalTokens([], tokens(live.finalTokens), Infinity), tokens(live.provisionalTokens));
    const status = isRunningStatus(live.status) ? live.status : 'connecting';
    store.setIsRunning(true);
    store.setConnectionStatus(status, typeof live.detail === 'string' ? live.detail : '');
    if (status === 'paused') openPause();
    return true;
  }

  async function bindEvents(listen) {
    for (const name of SESSION_EVENTS) {
      await listen(name, (event) => handlers[name](event?.payload ?? null));
    }
  }

  // The start button: stop while running, else the first-use introduction
  // or a start.
  async function pressStart({ openIntro = async () => true, storage = null } = {}) {
    if (inFlight) return inFlight;
    if (state().isRunning) return stop({ recap: true });
    let seen = null;
    try {
      seen = storage?.getItem(AUDIO_SOURCE_INTRO_KEY) ?? null;
    } catch {
      seen = null;
    }
    if (seen !== '1') {
      if (!(await openIntro())) return undefined;
    }
    return start();
  }

  return {
    start,
    stop,
    pressStart,
    requestRestart,
    togglePause,
    bindEvents,
    adopt,
    handlers,
    elapsedMs,
    isStarting: () => inFlight !== null,
    sourceAtStart: () => sourceAtStart,
    forgetRestartMemory: () => {
      restartMemory = null;
    },
    // The entry and recording of the last commit belong to the account that
    // made them; a later commit under another account must not replace them.
    forgetSavedEntry: () => {
      lastEntry = null;
      lastRecording = null;
    },
    timing: () => ({ ...timing }),
    // The history commit takes the pauses and the service's active time
    // into the saved entry, then starts them afresh.
    resetPauseTiming: () => {
      timing.pausedTotal = 0;
      timing.pauseStart = null;
      timing.serviceActiveMs = null;
      timing.serviceActiveAtMs = null;
    },
    banners: () => ({ ...banners }),
    lastRecording: () => lastRecording,
  };
}
