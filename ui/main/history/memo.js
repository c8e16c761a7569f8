// The voice memo recorder of the recordings screen: the microphone at
// 16 kHz through a script processor, its blocks written to the back end's
// memo recorder in order every half second, and the finished file saved as
// a history entry with its recordings-index entry.
export const MEMO_SAMPLE_RATE = 16_000;
export const MEMO_BLOCK_SAMPLES = 4096;
export const MEMO_FLUSH_MS = 500;
export const MEMO_LABEL_MS = 1000;
export const MEMO_MIN_MS = 1000;

// -1..1 floats as 16-bit samples.
export function toPcm16(samples) {
  const out = new Int16Array(samples.length);
  for (let i = 0; i < samples.length; i += 1) {
    const v = Math.round(samples[i] * 32767);
    out[i] = v > 32767 ? 32767 : v < -32768 ? -32768 : v;
  }
  return out;
}

export function joinBlocks(blocks) {
  const length = blocks.reduce((n, b) => n + b.length, 0);
  const out = new Int16Array(length);
  let at = 0;
  for (const block of blocks) {
    out.set(block, at);
    at += block.length;
  }
  return out;
}

// Little-endian bytes of the samples as base64.
export function pcmBase64(samples) {
  const bytes = new Uint8Array(samples.length * 2);
  const view = new DataView(bytes.buffer);
  samples.forEach((v, i) => view.setInt16(i * 2, v, true));
  let text = '';
  const STEP = 0x8000;
  for (let i = 0; i < bytes.length; i += STEP) text += String.fromCharCode(...bytes.subarray(i, i + STEP));
  return btoa(text);
}

// m:ss, or h:mm:ss from one hour on.
export function elapsedLabel(ms) {
  const total = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

function constraints(deviceId) {
  const audio = {
    sampleRate: MEMO_SAMPLE_RATE,
    channelCount: 1,
    echoCancellation: false,
    noiseSuppression: false,
    autoGainControl: { ideal: true },
  };
  if (deviceId) audio.deviceId = { exact: deviceId };
  return { audio };
}

const noop = () => {};

export function createMemoRecorder(options) {
  const d = {
    invoke: async () => null,
    mediaDevices: () => globalThis.navigator?.mediaDevices,
    AudioContext: () => globalThis.AudioContext,
    now: () => Date.now(),
    setInterval: (fn, ms) => setInterval(fn, ms),
    clearInterval: (id) => clearInterval(id),
    isLiveRunning: () => false,
    inputDeviceId: () => '',
    toast: noop,
    setLabel: noop,
    t: (key) => key,
    format: (key) => key,
    memoTitle: () => '',
    saveMemo: async () => null,
    afterSave: noop,
    log: console,
    ...options,
  };

  let memo = null;
  let busy = false;

  function flush(m) {
    if (m.blocks.length === 0) return m.chain;
    const base64 = pcmBase64(joinBlocks(m.blocks));
    m.blocks = [];
    m.chain = m.chain
      .then(() => d.invoke('memo_recording_append', { pcmBase64: base64 }))
      .catch((error) => {
        m.failed = true;
        d.log.warn('[MemoRecording] Could not write audio:', error);
      });
    return m.chain;
  }

  async function openMicrophone() {
    const devices = d.mediaDevices();
    const id = d.inputDeviceId();
    if (id) {
      try {
        return await devices.getUserMedia(constraints(id));
      } catch (error) {
        d.log.warn('[MemoRecording] Selected microphone unavailable, using the default input:', error);
      }
    }
    return devices.getUserMedia(constraints(''));
  }

  function release(m) {
    for (const track of m.stream?.getTracks?.() ?? []) track.stop();
    try {
      m.source?.disconnect();
      m.processor?.disconnect();
    } catch {
      // Already disconnected.
    }
    if (m.processor) m.processor.onaudioprocess = null;
  }

  async function start() {
    if (memo || busy) return;
    if (d.isLiveRunning()) {
      d.toast(d.t('recordings.recordStopLiveFirst'), 'error', 6000);
      return;
    }
    busy = true;
    const m = { blocks: [], chain: Promise.resolve(), failed: false, startedAt: d.now(), timers: [] };
    let started = false;
    try {
      m.stream = await openMicrophone();
      await d.invoke('memo_recording_start', { sampleRateHz: MEMO_SAMPLE_RATE });
      started = true;
      const Context = d.AudioContext();
      m.context = new Context({ sampleRate: MEMO_SAMPLE_RATE });
      m.source = m.context.createMediaStreamSource(m.stream);
      m.processor = m.context.createScriptProcessor(MEMO_BLOCK_SAMPLES, 1, 1);
      m.processor.onaudioprocess = (event) => {
        m.blocks.push(toPcm16(event.inputBuffer.getChannelData(0)));
      };
      m.source.connect(m.processor);
      m.processor.connect(m.context.destination);
      m.timers.push(d.setInterval(() => void flush(m), MEMO_FLUSH_MS));
      const relabel = () => d.setLabel(d.format('recordings.recordStop', { time: elapsedLabel(d.now() - m.startedAt) }));
      m.timers.push(d.setInterval(relabel, MEMO_LABEL_MS));
      relabel();
      memo = m;
    } catch (error) {
      release(m);
      try {
        await m.context?.close();
      } catch {
        // Not opened.
      }
      if (started) {
        try {
          await d.invoke('memo_recording_finish', {});
        } catch {
          // Nothing to finish.
        }
      }
      d.log.error('[MemoRecording] Could not start:', error);
      d.toast(d.t('recordings.recordMicFailed'), 'error', 8000);
    } finally {
      busy = false;
    }
  }

  async function stop() {
    const m = memo;
    if (!m || busy) return null;
    busy = true;
    memo = null;
    try {
      for (const id of m.timers) d.clearInterval(id);
      release(m);
      try {
        await m.context?.close();
      } catch {
        // Closed already.
      }
      await flush(m);
      const audio = await d.invoke('memo_recording_finish', {});
      d.setLabel(d.t('recordings.record'));
      if (!audio || !(Number(audio.durationMs) >= MEMO_MIN_MS)) {
        d.toast(d.t('recordings.recordEmpty'), 'warning', 6000);
        return null;
      }
      const title = d.memoTitle(audio.startedAtMs);
      const summary = await d.saveMemo(audio, title);
      if (!summary) return null;
      d.toast(d.format('recordings.recordSaved', { title }), m.failed ? 'warning' : 'success', 6000);
      d.afterSave(summary, audio);
      return summary;
    } catch (error) {
      d.log.error('[MemoRecording] Could not save:', error);
      d.toast(d.t('recordings.recordSaveFailed'), 'error', 8000);
      return null;
    } finally {
      busy = false;
    }
  }

  return {
    start,
    stop,
    toggle: () => (memo ? stop() : start()),
    isRecording: () => memo !== null,
  };
}
