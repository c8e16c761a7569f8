// Starting a session: the local pre-check with its preparation dialog, the
// ticket, the fall-backs of a failed start, one start at a time, the first
// press of Start and the coalesced restart. Each takes the controller's
// parts `k` ({d, store, state, log, logCause, s}).
import { errorMessageOf } from '../../shared/format.js';
import {
  RESTART_DELAY_MS, AUDIO_SOURCE_INTRO_KEY, STUCK_SESSION_DETAIL, READINESS_POLLS, READINESS_POLL_MS, contextKeyOf,
  localProfileRequest, unsupportedLanguageOf, resetTiming, keptOverride, oneAtATime,
} from './controller-rules.js';
import { stop, stopAndAwaitEnd } from './controller-stop.js';
import { failureText } from './banner.js';

// A translator that this build has is given time to start; one that it
// lacks is never waited for (the profile is ready without it).
async function awaitTranslator(k, profile, request) {
  const { d } = k;
  if (profile?.ready || !profile?.translationRequired || profile?.translationAvailable === false) return profile;
  let current = profile;
  for (let i = 0; i < READINESS_POLLS && !current?.ready && !d.prep.cancelled(); i += 1) {
    const starting = d.t('settings.localPrepStartingTranslation');
    d.prep.update({ message: starting, label: starting });
    await d.sleep(READINESS_POLL_MS);
    current = await d.invoke('get_auto_local_ai_profile_cmd', request);
  }
  return current;
}

// The local profile, prepared under the preparation dialog when it is not
// ready yet (`opened`).
async function preparedProfile(k, request) {
  const { d } = k;
  const profile = await d.invoke('get_auto_local_ai_profile_cmd', request);
  if (profile?.ready) return { profile, opened: false };
  d.prep.resetCancel();
  d.prep.open({
    title: d.t('settings.localPrepTitle'),
    message: d.t('settings.localPrepChecking'),
    label: d.t('settings.localPrepWorking'),
    detail: d.t('settings.localPrepFirstRunHint'),
    indeterminate: true,
  });
  return { profile: (await d.invoke('prepare_auto_local_ai_cmd', request))?.profile ?? profile, opened: true };
}

// Whether the local models are ready for a start; a language they cannot
// recognise offers the cloud instead.
async function localPreCheck(k, settings) {
  const { d } = k;
  const request = localProfileRequest(settings);
  const prepared = await preparedProfile(k, request);
  const { opened } = prepared;
  let { profile } = prepared;
  if (profile?.asrSupported === false) {
    d.prep.close();
    if (await d.askLocalFallback(profile.sourceLanguage ?? '', Boolean(settings.privacyMode))) await runStart(k, 'cloud');
    return false;
  }
  profile = await awaitTranslator(k, profile, request);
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

// A start that failed: the user reads the text of its code (the ticket's
// organisation code, no network, else a failed start); the error's own
// words go to the log.
async function handleStartFailure(k, error, settings) {
  const { d, store } = k;
  const text = errorMessageOf(error);
  const unsupported = unsupportedLanguageOf(text);
  if (unsupported !== null) {
    d.prep.close();
    if (await d.askLocalFallback(unsupported, Boolean(settings?.privacyMode))) await runStart(k, 'cloud');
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
  k.log('error', 'start', text);
  // The sign-in ran out while starting (its ticket and renewal refused): the
  // sign-in screen says so; a start failure beside it would send the user to
  // their connection instead.
  if (!d.isSignedIn()) {
    store.setConnectionStatus('disconnected');
    return;
  }
  const code = typeof error?.code === 'string' ? error.code : 'start_failed';
  store.setConnectionStatus('error', text, code);
  d.prep.error(failureText(code, d.t), d.t('settings.localPrepFailed'));
}

// The session's ticket when signed in; a local session starts without one
// when it cannot be had.
async function ticketFor(k, local) {
  const { d } = k;
  if (!d.isSignedIn()) return null;
  try {
    return await d.fetchTicket();
  } catch (error) {
    if (!local) throw error;
    k.logCause(error);
    k.log('warn', 'connection', d.format('localFallback.cloudStartFailed', { 0: errorMessageOf(error) }));
    d.toast(d.format('localFallback.cloudStartFailed', { 0: failureText(error?.code ?? 'start_failed', d.t) }), 3600, 'warning');
    return null;
  }
}

// What a new session starts from: its clock, its organization, no entry,
// recording or remembered fall-back yet.
function beginSession(k) {
  const { s, d } = k;
  resetTiming(s.timing, d.now());
  s.orgAtStart = d.selectedOrgId();
  s.stopFlag = false;
  s.endedWhileStarting = false;
  s.lastEntry = null;
  s.lastRecording = null;
  s.restartMemory = null;
  s.transcribedReported = false;
}

// The overlay at a session's start: shown again when it was shown as the
// last session ended or is shown now (a restart, or shown between
// sessions); else it is believed hidden. A show that fails leaves it hidden.
async function showOverlayAgain(k) {
  const { d, s } = k;
  const shown = s.overlayAtStop || d.isOverlayShown();
  s.overlayAtStop = false;
  if (shown) {
    try {
      await d.invoke('set_overlay_visibility', { visible: true });
      d.setOverlayShown(true);
      return;
    } catch (error) {
      d.warn('[Live] overlay not shown again:', error);
    }
  }
  d.setOverlayShown(false);
}

async function runStart(k, override = null) {
  const { d, store, state, s } = k;
  let settings = state().settings;
  if (settings?.selectedMode === 'transcribe_only' && settings?.overlay?.textView === 'translated') {
    d.toast(d.t('status.translationOnlyConflict'), 4200, 'warning');
  }
  if (!state().isRunning && state().finalTokens.length > 0) store.beginTranscriptEpoch();
  try {
    await d.saveSettings();
    settings = state().settings;
    s.sourceAtStart = settings?.selectedInputSource ?? null;
    const local = settings?.localAiMode === 'local' && !override;
    if (local && !(await localPreCheck(k, settings))) return;
    const token = await ticketFor(k, local);
    beginSession(k);
    try {
      await d.screenRecording.startArmed();
    } catch (error) {
      d.warn('[Live] armed screen recording did not start:', error);
    }
    await d.invoke('start_session', { token, localAiModeOverride: override });
    d.trackUsage('first_session');
    if (override) s.restartMemory = { override, key: contextKeyOf(state().settings) };
    // A session that failed at once (no microphone, say) has said so by now.
    if (!s.endedWhileStarting) store.setIsRunning(true);
    await showOverlayAgain(k);
    d.refreshOverlayButtons();
    d.pushOverlay();
  } catch (error) {
    k.logCause(error);
    // A screen recording armed for this session ends with it: no status
    // of a session that never ran would stop it.
    d.screenRecording.followStatus('disconnected');
    await handleStartFailure(k, error, settings);
  }
}

// One start at a time: a press while a start is in flight joins it.
export function start(k, override = null) {
  return oneAtATime(k.s, 'inFlight', () => runStart(k, override), k.d.onBusyChange);
}

// The start button: stop while running, else the first-use introduction
// or a start.
export async function pressStart(k, { openIntro = async () => true, storage = null } = {}) {
  if (k.s.inFlight) return k.s.inFlight;
  if (k.state().isRunning) return stop(k, { recap: true });
  let seen = null;
  try {
    seen = storage?.getItem(AUDIO_SOURCE_INTRO_KEY) ?? null;
  } catch {
    seen = null;
  }
  if (seen !== '1') {
    if (!(await openIntro())) return undefined;
  }
  return start(k);
}

async function restartOnce(k, message) {
  const { d, store, state, s } = k;
  if (s.inFlight) await s.inFlight;
  if (!state().isRunning) return;
  try {
    const text = d.t(message);
    d.toast(text, 2200, 'info');
    await d.saveSettings();
    s.stopFlag = true;
    try {
      await stopAndAwaitEnd(k);
    } catch (error) {
      k.log('warn', 'restart', `Failed to stop before restart: ${errorMessageOf(error)}`);
    }
    resetTiming(s.timing);
    store.setIsRunning(false);
    store.setConnectionStatus('connecting', text);
    const keep = keptOverride(s.restartMemory, state().settings);
    s.restartMemory = null;
    await start(k, keep);
  } catch (error) {
    const text = d.format('status.restartFailed', { error: errorMessageOf(error) });
    k.log('error', 'restart', text);
    store.setConnectionStatus('error', text, 'start_failed');
  }
}

// The newest message wins; changes within the delay cause one restart.
export function requestRestart(k, message) {
  const { pending } = k.s;
  pending.message = message;
  if (pending.loop) return pending.loop;
  pending.loop = (async () => {
    try {
      while (pending.message !== null) {
        await k.d.sleep(RESTART_DELAY_MS);
        const next = pending.message;
        pending.message = null;
        if (next !== null) await restartOnce(k, next);
      }
    } finally {
      pending.loop = null;
    }
  })();
  return pending.loop;
}
