// The recording dialog of the cloned voice, without its markup: the
// microphone, the media recorder, the 250 ms tick, the level meter, consent
// and the upload, as one state machine ('idle', 'recording', 'recorded',
// 'uploading'). The dialog code draws view() after every onRender.
import { CLONE_MIN_MS, CLONE_MAX_MS, CloneRequestError } from './status.js';

export const TICK_MS = 250;
export const TOO_SHORT_MS = 29500;
const METER_GAIN = 2.2;
const DEFAULT_TYPE = 'audio/webm';

// m:ss of a time in milliseconds, whole seconds down.
export function clock(ms) {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

// The meter's level for one analyser frame of unsigned bytes around 128.
export function meterLevel(bytes) {
  let peak = 0;
  for (const value of bytes) peak = Math.max(peak, Math.abs(value - 128) / 128);
  return Math.min(1, peak * METER_GAIN);
}

function refusal(error) {
  const name = String(error?.name ?? '');
  return name === 'NotAllowedError' || name === 'SecurityError';
}

// `deps`: getUserMedia(constraints) or null, MediaRecorder (class) or null,
// AudioContext (class) or null, now(), setInterval, clearInterval,
// requestAnimationFrame, cancelAnimationFrame, createObjectURL(blob),
// revokeObjectURL(url), Blob (class), readBase64(blob), create(base64, mime),
// onCreated(), onRender().
export function createCloneRecorder(deps) {
  const s = {
    state: 'idle', startedAt: 0, elapsed: 0, chunks: [], blob: null, previewUrl: '',
    stream: null, recorder: null, tick: null, frame: null, context: null, level: 0,
    hintKey: '', errorKey: '', consent: false,
  };
  const render = () => deps.onRender();

  function releaseMicrophone() {
    if (s.tick !== null) deps.clearInterval(s.tick);
    s.tick = null;
    if (s.frame !== null) deps.cancelAnimationFrame(s.frame);
    s.frame = null;
    for (const track of s.stream?.getTracks?.() ?? []) track.stop();
    s.stream = null;
    s.context?.close?.().catch?.(() => {});
    s.context = null;
    s.level = 0;
  }

  function discardRecording() {
    if (s.previewUrl) deps.revokeObjectURL(s.previewUrl);
    s.previewUrl = '';
    s.blob = null;
    s.chunks = [];
  }

  function startMeter(stream) {
    if (!deps.AudioContext) return;
    try {
      const context = new deps.AudioContext();
      const analyser = context.createAnalyser();
      analyser.fftSize = 512;
      context.createMediaStreamSource(stream).connect(analyser);
      const bytes = new Uint8Array(analyser.fftSize);
      s.context = context;
      const frame = () => {
        if (s.state !== 'recording') return;
        analyser.getByteTimeDomainData(bytes);
        s.level = meterLevel(bytes);
        render();
        s.frame = deps.requestAnimationFrame(frame);
      };
      s.frame = deps.requestAnimationFrame(frame);
    } catch (error) {
      console.warn('[VoiceClone] level meter not started:', error);
    }
  }

  function recorderStopped(recorder) {
    releaseMicrophone();
    if (s.recorder === recorder) s.recorder = null;
    // A recording abandoned by closing or recording again is dropped.
    if (s.state !== 'recording') return;
    s.elapsed = deps.now() - s.startedAt;
    const chunks = s.chunks;
    if (s.elapsed < TOO_SHORT_MS || chunks.length === 0) {
      s.chunks = [];
      s.state = 'idle';
      s.errorKey = 'voiceClone.error.tooShort';
      render();
      return;
    }
    s.blob = new deps.Blob(chunks, { type: recorder.mimeType || DEFAULT_TYPE });
    s.previewUrl = deps.createObjectURL(s.blob);
    s.state = 'recorded';
    render();
  }

  function onTick() {
    if (s.state !== 'recording') return;
    s.elapsed = deps.now() - s.startedAt;
    if (s.elapsed >= CLONE_MAX_MS) stopRecorder();
    render();
  }

  function stopRecorder() {
    const recorder = s.recorder;
    if (!recorder || recorder.state === 'inactive') return;
    if (s.tick !== null) deps.clearInterval(s.tick);
    s.tick = null;
    recorder.stop();
  }

  async function start() {
    s.hintKey = '';
    s.errorKey = '';
    if (!deps.getUserMedia || !deps.MediaRecorder) {
      s.hintKey = 'voiceClone.micUnavailable';
      render();
      return;
    }
    let stream;
    try {
      stream = await deps.getUserMedia({ audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: true } });
    } catch (error) {
      s.hintKey = refusal(error) ? 'voiceClone.micDenied' : 'voiceClone.micUnavailable';
      render();
      return;
    }
    // Closed while the microphone was being opened.
    if (s.state !== 'idle' || !s.opened) {
      for (const track of stream.getTracks?.() ?? []) track.stop();
      return;
    }
    let recorder;
    try {
      recorder = new deps.MediaRecorder(stream);
    } catch (error) {
      for (const track of stream.getTracks?.() ?? []) track.stop();
      s.hintKey = 'voiceClone.micUnavailable';
      render();
      return;
    }
    s.stream = stream;
    s.recorder = recorder;
    s.chunks = [];
    recorder.ondataavailable = (event) => {
      if (s.recorder === recorder && s.state === 'recording' && event.data && event.data.size > 0) s.chunks.push(event.data);
    };
    recorder.onstop = () => recorderStopped(recorder);
    s.state = 'recording';
    s.startedAt = deps.now();
    s.elapsed = 0;
    recorder.start(TICK_MS);
    s.tick = deps.setInterval(onTick, TICK_MS);
    startMeter(stream);
    render();
  }

  // Everything back to a fresh dialog; a running recording is abandoned.
  function reset() {
    s.state = 'idle';
    const recorder = s.recorder;
    s.recorder = null;
    if (recorder && recorder.state !== 'inactive') recorder.stop();
    releaseMicrophone();
    discardRecording();
    s.hintKey = '';
    s.errorKey = '';
    s.consent = false;
    s.elapsed = 0;
  }

  return {
    open() {
      reset();
      s.opened = true;
      render();
    },

    // The record button: start from idle, stop once 30 s are reached.
    async press() {
      if (s.state === 'idle') return start();
      if (s.state === 'recording' && deps.now() - s.startedAt >= CLONE_MIN_MS) stopRecorder();
      return undefined;
    },

    recordAgain() {
      if (s.state === 'uploading') return;
      discardRecording();
      s.state = 'idle';
      s.errorKey = '';
      render();
    },

    setConsent(on) {
      if (s.state === 'uploading') return;
      s.consent = Boolean(on);
      render();
    },

    // Answers whether the dialog may close (not while uploading).
    close() {
      if (s.state === 'uploading') return false;
      reset();
      s.opened = false;
      render();
      return true;
    },

    async create() {
      if (s.state !== 'recorded' || !s.blob || !s.consent) return false;
      s.state = 'uploading';
      s.errorKey = '';
      render();
      try {
        const base64 = await deps.readBase64(s.blob);
        await deps.create(base64, s.blob.type || DEFAULT_TYPE);
      } catch (error) {
        s.state = 'recorded';
        s.errorKey = `voiceClone.error.${error instanceof CloneRequestError ? error.kind : 'generic'}`;
        render();
        return false;
      }
      discardRecording();
      s.state = 'idle';
      s.consent = false;
      s.opened = false;
      render();
      deps.onCreated();
      return true;
    },

    view() {
      const recording = s.state === 'recording';
      const hasRecording = s.state === 'recorded' || s.state === 'uploading';
      const uploading = s.state === 'uploading';
      const left = Math.ceil((CLONE_MIN_MS - s.elapsed) / 1000);
      let hint;
      if (recording) {
        hint = left > 0
          ? { key: 'voiceClone.keepReading', values: { seconds: left } }
          : { key: 'voiceClone.canStop', values: { max: CLONE_MAX_MS / 1000 } };
      } else if (s.hintKey) {
        hint = { key: s.hintKey, values: {}, error: true };
      } else if (hasRecording) {
        hint = { key: 'voiceClone.listenHint', values: {} };
      } else {
        hint = { key: 'voiceClone.recordHint', values: { min: CLONE_MIN_MS / 1000, max: CLONE_MAX_MS / 1000 } };
      }
      return {
        state: s.state,
        timer: `${clock(s.elapsed)} / ${clock(CLONE_MAX_MS)}`,
        timerHidden: hasRecording,
        meterHidden: !recording,
        level: s.level,
        hint,
        recordKey: recording ? 'voiceClone.stop' : 'voiceClone.record',
        recordHidden: hasRecording,
        recordDisabled: recording && s.elapsed < CLONE_MIN_MS,
        previewUrl: s.previewUrl,
        previewHidden: !hasRecording,
        redoHidden: !hasRecording,
        redoDisabled: uploading,
        consent: s.consent,
        consentDisabled: uploading,
        submitHidden: !hasRecording,
        submitDisabled: !s.consent || uploading,
        submitKey: uploading ? 'voiceClone.creating' : 'voiceClone.createSubmit',
        cancelDisabled: uploading,
        progressHidden: !uploading,
        errorKey: s.errorKey,
      };
    },
  };
}
