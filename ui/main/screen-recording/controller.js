// The screen recorder's state and its rules, without the page: the armed
// choice, the running recording and the ones whose upload still finishes,
// start and stop, following the live session, linking the finished video to
// its history entry, and the statuses of the cloud copy. Everything outside
// comes in through `deps`, so the same code runs against a test double.
import { createCloudUpload, PART_SIZE_BYTES } from './upload.js';
import { recordingErrorCode, recordingErrorText, formatByteSize } from './format.js';

export const ATTACH_WINDOW_MS = 120000;
export const CLOUD_MATCH_WINDOW_MS = 600000;
// The cloud session reports "error" for an attempt it then retries: a
// "connecting" within this time means the session goes on.
export const ERROR_GRACE_MS = 3000;
const ERROR_TOAST_MS = 9000;
const SAVED_TOAST_MS = 5000;

// "kind:id" of the source select as {kind, id}; the id is everything after
// the first colon. Null unless the kind is known and the id not empty.
export function parseSourceValue(value) {
  const text = String(value ?? '');
  const colon = text.indexOf(':');
  if (colon < 0) return null;
  const kind = text.slice(0, colon);
  const id = text.slice(colon + 1);
  if ((kind !== 'display' && kind !== 'window') || id === '') return null;
  return { kind, id };
}

function deferred() {
  let resolve;
  const promise = new Promise((r) => {
    resolve = r;
  });
  return { promise, resolve };
}

const noop = () => {};

export function createScreenRecordingController(options) {
  const d = {
    invoke: async () => null,
    // The account client's recordings resources (throws before the host is set).
    recordings: () => {
      throw new Error('screen recording is not initialised');
    },
    toast: noop,
    t: (key) => key,
    format: (key) => key,
    locale: () => 'en',
    sessionTitle: (ms) => String(ms),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (id) => clearTimeout(id),
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    redraw: noop,
    log: console,
    ...options,
  };
  let host = null;
  let armed = null;
  let active = null;
  const tracked = new Map();
  let lastStop = null;
  let pendingStop = null;
  // A stop asked for by an "error" status, waiting out the grace time.
  let errorStop = null;

  const hostCall = (name, ...args) => host?.[name]?.(...args);

  // --- statuses of the cloud copy --------------------------------------------

  // The index has no entry for a recording before its stop answered one, so
  // a status written earlier would be refused: the last one is kept and
  // written once the entry exists.
  async function setCloud(rec, cloudRecordingId, status) {
    rec.cloudStatus = { cloudRecordingId, status };
    if (!rec.entryWritten) return;
    await writeCloud(rec);
  }

  async function writeCloud(rec) {
    const { cloudRecordingId, status } = rec.cloudStatus;
    try {
      await d.invoke('screen_recording_set_cloud', { recordingId: rec.recordingId, cloudRecordingId, status });
    } catch (error) {
      d.log.warn('[ScreenRecording] failed to store cloud status:', error);
    }
  }

  const upload = createCloudUpload({
    invoke: (...args) => d.invoke(...args),
    recordings: () => d.recordings(),
    sleep: (ms) => d.sleep(ms),
    toast: (...args) => d.toast(...args),
    t: (key) => d.t(key),
    sessionTitle: (ms) => d.sessionTitle(ms),
    languages: () => hostCall('getLanguages') ?? { source: 'auto', target: null, mode: undefined },
    organizationId: () => hostCall('getOrganizationId') ?? null,
    log: d.log,
    tracked,
    setCloud,
  });

  // --- start -------------------------------------------------------------------

  async function startRecording(choice, standaloneAudio) {
    const cloud = Boolean(hostCall('hasCloudSync'));
    let started;
    try {
      started = await d.invoke('screen_recording_start', {
        standaloneAudio,
        config: {
          sourceKind: choice.kind,
          sourceId: choice.id,
          quality: choice.quality,
          fps: 30,
          includeMic: choice.includeMic,
          partSizeBytes: cloud ? PART_SIZE_BYTES : 0,
          audioSampleRateHz: hostCall('getAudioSampleRateHz'),
        },
      });
    } catch (error) {
      d.toast(recordingErrorText(error), 'error', ERROR_TOAST_MS);
      if (recordingErrorCode(error) === 'PERMISSION_DENIED') hostCall('openScreenRecordingSettings');
      return null;
    }
    const last = deferred();
    const rec = {
      recordingId: String(started.recordingId),
      startedAtMs: Number(started.startedAtMs),
      stats: null,
      saving: false,
      uploader: null,
      pendingParts: [],
      cloud,
      cloudServerId: null,
      uploadNoticeShown: false,
      lastPart: last.promise,
      markLastPart: last.resolve,
      cloudReady: null,
      standalone: standaloneAudio !== null,
      entryWritten: false,
      cloudStatus: null,
      // Resolved with the stop's promise once this recording's stop begins.
      stopped: deferred(),
    };
    active = rec;
    tracked.set(rec.recordingId, rec);
    d.redraw();
    if (cloud) rec.cloudReady = upload.startCloudUpload(rec, started);
    return rec;
  }

  async function startArmedRecording() {
    if (!armed || !host || active) return;
    const choice = armed;
    armed = null;
    d.redraw();
    await startRecording(choice, null);
  }

  // The session reads its audio source from the saved settings, so it
  // starts once the source is applied.
  async function arm(choice) {
    if (!parseSourceValue(`${choice?.kind}:${choice?.id}`) || hostCall('isSessionRunning')) return false;
    armed = { kind: choice.kind, id: choice.id, quality: choice.quality, includeMic: Boolean(choice.includeMic) };
    d.redraw();
    try {
      await hostCall('applyInputSource', armed.includeMic ? 'both' : 'system_audio');
    } catch (error) {
      d.log.error('[ScreenRecording] failed to apply audio source:', error);
    }
    await hostCall('startSession');
    return true;
  }

  function startStandalone(choice) {
    if (active || hostCall('isSessionRunning') || !parseSourceValue(`${choice?.kind}:${choice?.id}`)) return null;
    armed = null;
    const mic = Boolean(choice.includeMic);
    return startRecording({ ...choice, includeMic: mic }, mic ? 'both' : 'system_audio');
  }

  function disarm() {
    armed = null;
    d.redraw();
  }

  // --- the live session ----------------------------------------------------------

  // Ends the wait of an "error": with the stop that followed it, or with
  // null when the session went on.
  function settleErrorStop(outcome = null) {
    if (!errorStop) return;
    d.clearTimeout(errorStop.timer);
    errorStop.settle(outcome);
    errorStop = null;
  }

  function followSessionStatus(status) {
    if (!active || active.standalone) return;
    if (status === 'connecting') {
      settleErrorStop();
    } else if (status === 'paused') {
      d.invoke('screen_recording_pause', {}).catch(noop);
    } else if (status === 'connected') {
      settleErrorStop();
      d.invoke('screen_recording_resume', {}).catch(noop);
    } else if (status === 'disconnected') {
      settleErrorStop(stopRecording());
    } else if (status === 'error' && !errorStop) {
      const waiting = deferred();
      errorStop = {
        settle: waiting.resolve,
        promise: waiting.promise,
        timer: d.setTimeout(() => {
          errorStop = null;
          waiting.resolve(stopRecording());
        }, ERROR_GRACE_MS),
      };
    }
  }

  // --- stop ------------------------------------------------------------------------

  function stopRecording() {
    if (!active || active.saving) return lastStop?.promise ?? Promise.resolve(null);
    const rec = active;
    rec.saving = true;
    const pending = { startedAtMs: rec.startedAtMs };
    pendingStop = pending;
    d.redraw();
    const stop = { promise: null };
    stop.promise = (async () => {
      let entry = null;
      try {
        entry = await d.invoke('screen_recording_stop', {});
        const size = formatByteSize(entry?.fileSize, d.locale());
        if (typeof entry?.indexError === 'string') {
          // The video is complete; the back end keeps its entry for the next save.
          d.log.warn('[ScreenRecording] the recordings list could not be saved:', entry.indexError);
          d.toast(d.format('live.screenRecording.savedNotListed', { size }), 'warning', ERROR_TOAST_MS);
        } else {
          d.toast(d.format('live.screenRecording.saved', { size }), 'success', SAVED_TOAST_MS);
        }
      } catch (error) {
        d.toast(recordingErrorText(error), 'error', ERROR_TOAST_MS);
      }
      if (active === rec) active = null;
      d.redraw();
      if (entry) {
        rec.entryWritten = true;
        if (rec.cloudStatus) await writeCloud(rec);
      }
      if (rec.cloudReady) await rec.cloudReady;
      if (entry && rec.uploader && rec.cloud) {
        void upload.finishCloudUpload(rec);
      } else {
        for (const part of rec.pendingParts) void upload.discard(part.path);
        rec.pendingParts = [];
        tracked.delete(rec.recordingId);
      }
      return entry ?? null;
    })();
    lastStop = stop;
    rec.stopped.resolve(stop.promise);
    stop.promise.then(() => {
      if (lastStop === stop && pendingStop === pending) pendingStop = null;
    });
    return stop.promise;
  }

  async function stopStandalone() {
    if (!active?.standalone) return;
    const entry = await stopRecording();
    if (entry) await attachEmptyHistory();
  }

  // The entry of the stop that ends the current recording: a stop waiting
  // out the grace time is waited for (null when the session went on).
  async function settledEntry() {
    if (errorStop) return errorStop.promise;
    return lastStop ? lastStop.promise : null;
  }

  // Runs `apply` with the entry of the stop that ends the current recording.
  // A session stopped by the user is saved to the history before its
  // "disconnected" stops the video: then `apply` runs once the video is
  // saved, without holding up the caller.
  async function withStoppedEntry(apply) {
    if (!errorStop && active && !active.standalone && !active.saving) {
      void active.stopped.promise.then(apply);
      return;
    }
    await apply(await settledEntry());
  }

  function attachEmptyHistory() {
    return withStoppedEntry(linkEmptyHistory);
  }

  function attachRecordingToSession(historySessionId, sessionStartMs) {
    return withStoppedEntry((entry) => linkToSession(entry, historySessionId, sessionStartMs));
  }

  async function linkEmptyHistory(entry) {
    if (!entry || entry.historySessionId) return;
    const id = await hostCall('saveEmptyHistory', entry.startedAtMs, entry.endedAtMs);
    if (!id) return;
    try {
      await d.invoke('screen_recording_attach_history', { recordingId: entry.recordingId, historySessionId: id });
      entry.historySessionId = id;
    } catch (error) {
      d.log.warn('[ScreenRecording] failed to attach the recording to its history entry:', error);
    }
  }

  async function linkToSession(entry, historySessionId, sessionStartMs) {
    if (!entry || entry.historySessionId) return;
    if (Math.abs(Number(entry.startedAtMs) - Number(sessionStartMs)) > ATTACH_WINDOW_MS) return;
    try {
      await d.invoke('screen_recording_attach_history', { recordingId: entry.recordingId, historySessionId });
      entry.historySessionId = historySessionId;
    } catch (error) {
      d.log.warn('[ScreenRecording] failed to attach the recording to its history session:', error);
    }
  }

  async function cloudRecordingFor(endMs) {
    const entry = await settledEntry();
    if (!entry || !entry.cloudStatus || entry.cloudStatus === 'none' || !entry.cloudRecordingId) return null;
    if (Math.abs(Number(entry.endedAtMs) - Number(endMs)) > CLOUD_MATCH_WINDOW_MS) return null;
    return entry.recordingId;
  }

  function isRecordingNear(startMs) {
    const near = (at) => Number.isFinite(at) && Math.abs(at - Number(startMs)) <= ATTACH_WINDOW_MS;
    return near(active?.startedAtMs) || near(pendingStop?.startedAtMs);
  }

  // --- events ------------------------------------------------------------------------

  function onStats(stats) {
    if (!active || stats?.recordingId !== active.recordingId) return;
    active.stats = stats;
    if (stats.state === 'error' && stats.error) d.toast(recordingErrorText(stats.error), 'error', ERROR_TOAST_MS);
    d.redraw();
  }

  return {
    setHost: (next) => {
      host = next;
    },
    host: () => host,
    armed: () => armed,
    active: () => active,
    tracked,
    arm,
    disarm,
    startStandalone,
    startArmedRecording,
    followSessionStatus,
    stopRecording,
    stopStandalone,
    attachEmptyHistory,
    attachRecordingToSession,
    cloudRecordingFor,
    isRecordingNear,
    onStats,
    onPart: (payload) => upload.routePart(payload),
  };
}
