// A running session's end and pauses: its commit to the history, Stop, and
// Pause / Resume. Each takes the controller's parts `k` ({d, store, state,
// log, s}).
import { errorMessageOf } from '../../shared/format.js';
import { openPause, oneAtATime, STOP_END_WAIT_MS } from './controller-rules.js';

// A session that reconnects is committed at each break and again at its
// end: every later commit of the same session replaces the earlier entry
// and keeps its start time, so the history holds one entry per session.
export async function commit(k) {
  const { d, s } = k;
  const earlier = s.lastEntry;
  try {
    const entry = await d.commitHistory({
      startedAtMs: s.timing.startMs ?? earlier?.startedAtMs ?? null,
      orgId: s.orgAtStart,
      replaces: earlier?.id ?? null,
    });
    s.lastEntry = entry ?? earlier;
  } catch (error) {
    d.warn('[Live] history commit failed:', error);
    s.lastEntry = earlier;
  }
  return s.lastEntry;
}

// Asks the program to stop the running session and waits for its end: the
// program ends it once the service has sent what it still had (the last
// translation above all), and what comes meanwhile belongs to this session.
// Rejects when the stop command does.
export async function stopAndAwaitEnd(k) {
  const { d, s } = k;
  const ended = k.state().isRunning ? new Promise((resolve) => { s.onEnded = resolve; }) : null;
  try {
    await d.invoke('stop_session', {});
    if (ended) await Promise.race([ended, d.sleep(STOP_END_WAIT_MS)]);
  } finally {
    s.onEnded = null;
  }
}

// Stop, then the commit of the whole session.
async function runStop(k, { recap = false } = {}) {
  const { d, store, s } = k;
  s.stopFlag = true;
  // The wait for the service's last results shows as such, not as listening.
  if (k.state().isRunning) store.setConnectionStatus('stopping', '');
  try {
    await stopAndAwaitEnd(k);
  } catch {
    // Nothing was running.
  }
  // An overlay shown at the session's end comes back with the next one.
  s.overlayAtStop = d.isOverlayShown();
  try {
    await d.invoke('set_overlay_visibility', { visible: false });
  } catch {
    // The overlay stays as it is.
  }
  d.setOverlayShown(false);
  const entry = await commit(k);
  s.timing.startMs = null;
  s.restartMemory = null;
  store.setIsRunning(false);
  store.setConnectionStatus('disconnected', 'Stopped');
  if (entry && recap) d.openRecap(entry);
}

// One stop at a time: a press while a stop waits for the session's end
// joins it. The start button waits meanwhile (see onBusyChange).
export function stop(k, how) {
  return oneAtATime(k.s, 'stopping', () => runStop(k, how), k.d.onBusyChange);
}

// A command of Pause or Resume that failed: its words logged, the status it
// left put back, and the interface's own text to show.
function pauseFailed(k, error, status) {
  k.log('error', 'connection', errorMessageOf(error));
  k.store.setConnectionStatus(status, '');
  return k.d.t('error.pauseFailed');
}

export async function togglePause(k) {
  const { d, store, state, s } = k;
  const status = state().status;
  if (status === 'connected') {
    d.stopSpeech();
    openPause(s.timing, d.now());
    store.setConnectionStatus('pausing', d.t('ui.pausingSession'));
    try {
      await d.invoke('pause_session', {});
    } catch (error) {
      const text = pauseFailed(k, error, 'connected');
      s.timing.pauseStart = null;
      d.toast(text, 3600, 'error');
    }
  } else if (status === 'paused') {
    store.setConnectionStatus('resuming', d.t('ui.resumingSession'));
    try {
      await d.invoke('resume_session', {});
    } catch (error) {
      d.toast(pauseFailed(k, error, 'paused'), 3600, 'error');
    }
  }
}
