// The sound of a call: the microphone captured at 16 kHz and sent as 4,096-
// sample frames, the others' original audio played back to back and ducked
// under translated speech, and the translated clips played one after another,
// natively when the desktop shell plays them.
import { CALL_SAMPLE_RATE, floatToPcm16, pcm16ToBytes, clipPlaybackRate, clampVolume } from './local-copy.js';

const FRAME_SAMPLES = 4096;
const DUCKED = 0.2;

export function safetyLimitMs(estimatedDurationMs) {
  const estimate = Number(estimatedDurationMs) > 0 ? Number(estimatedDurationMs) : 5000;
  return Math.max(30000, 4 * estimate);
}

export function clipMimeType(format) {
  const f = String(format ?? '').trim().toLowerCase();
  return !f || f === 'mp3' ? 'audio/mpeg' : `audio/${f}`;
}

function base64ToBytes(text) {
  const binary = atob(String(text ?? ''));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// deps: invoke, timers, media {getUserMedia, AudioContext, Audio, createObjectURL,
// revokeObjectURL} (the browser's by default), devices {inputDeviceId(),
// useNativePlayback(), nativeOutputId(), webOutputId()}, isActive(),
// echoCancellation(), sendFrame(bytes), localCopy, inDesktopShell(),
// onChange(), onSpeechError().
export function createCallAudio(deps) {
  const t = deps.timers ?? globalThis;
  const media = deps.media ?? {
    getUserMedia: (c) => globalThis.navigator.mediaDevices.getUserMedia(c),
    AudioContext: globalThis.AudioContext,
    Audio: globalThis.Audio,
    createObjectURL: (b) => URL.createObjectURL(b),
    revokeObjectURL: (u) => URL.revokeObjectURL(u),
  };
  const mic = { stream: null, context: null, source: null, processor: null, generation: 0, starting: false, muted: false, error: false };
  const original = { enabled: true, volume: 0.7, context: null, gain: null, sources: new Set(), nextStart: 0 };
  const speech = {
    enabled: false, volume: 0.8, queue: Promise.resolve(), generation: 0, element: null, finish: null, timer: null, speaking: false,
  };

  // --- microphone ------------------------------------------------------------

  function stopTracks(stream) {
    for (const track of stream?.getTracks?.() ?? []) track.stop();
  }

  function stopMic() {
    mic.generation += 1;
    mic.starting = false;
    try {
      mic.processor?.disconnect();
      mic.source?.disconnect();
    } catch {
      // already disconnected
    }
    if (mic.processor) mic.processor.onaudioprocess = null;
    void mic.context?.close?.().catch?.(() => {});
    stopTracks(mic.stream);
    mic.stream = null;
    mic.context = null;
    mic.source = null;
    mic.processor = null;
  }

  async function openStream(deviceId) {
    const audio = {
      sampleRate: CALL_SAMPLE_RATE,
      channelCount: 1,
      echoCancellation: deps.echoCancellation(),
      noiseSuppression: { ideal: true },
      autoGainControl: { ideal: true },
    };
    if (deviceId) audio.deviceId = { exact: deviceId };
    return media.getUserMedia({ audio, video: false });
  }

  function onBuffer(event) {
    if (mic.muted) return;
    const pcm = floatToPcm16(event.inputBuffer.getChannelData(0));
    deps.localCopy.pushMic(pcm);
    deps.sendFrame(pcm16ToBytes(pcm));
  }

  async function startMic() {
    if (!deps.isActive() || mic.stream || mic.starting || mic.muted) return;
    mic.starting = true;
    mic.generation += 1;
    const generation = mic.generation;
    try {
      const deviceId = await deps.devices.inputDeviceId();
      let stream;
      try {
        stream = await openStream(deviceId);
      } catch (error) {
        if (!deviceId) throw error;
        console.warn('[Call] Selected microphone unavailable, falling back to default input:', error);
        stream = await openStream(null);
      }
      if (generation !== mic.generation || mic.muted || !deps.isActive()) {
        stopTracks(stream);
        return;
      }
      for (const track of stream.getTracks()) track.enabled = !mic.muted;
      const context = new media.AudioContext({ sampleRate: CALL_SAMPLE_RATE });
      if (context.state === 'suspended') await context.resume();
      mic.stream = stream;
      mic.context = context;
      mic.error = false;
      mic.source = context.createMediaStreamSource(stream);
      mic.processor = context.createScriptProcessor(FRAME_SAMPLES, 1, 1);
      mic.processor.onaudioprocess = onBuffer;
      mic.source.connect(mic.processor);
      mic.processor.connect(context.destination);
      console.info('[Call] Mic capture started');
    } catch (error) {
      console.warn('[Call] Mic error:', error);
      stopMic();
      mic.error = true;
    } finally {
      if (generation === mic.generation) mic.starting = false;
      deps.onChange?.();
    }
  }

  // --- original audio --------------------------------------------------------

  function applyGain() {
    if (!original.gain) return;
    const level = original.enabled ? original.volume * (speech.speaking ? DUCKED : 1) : 0;
    original.gain.gain.value = level;
  }

  function stopOriginal(closeContext = false) {
    for (const source of original.sources) {
      try {
        source.stop();
        source.disconnect();
      } catch {
        // already stopped
      }
    }
    original.sources.clear();
    original.nextStart = 0;
    if (closeContext) {
      void original.context?.close?.().catch?.(() => {});
      original.context = null;
      original.gain = null;
    }
  }

  function playOriginal(bytes) {
    if (!original.enabled || original.volume <= 0 || bytes.byteLength < 1) return;
    try {
      if (!original.context || original.context.state === 'closed') {
        original.context = new media.AudioContext({ sampleRate: CALL_SAMPLE_RATE });
        original.gain = original.context.createGain();
        original.gain.connect(original.context.destination);
        original.nextStart = 0;
        applyGain();
      }
      const context = original.context;
      if (context.state === 'suspended') void context.resume();
      const view = new DataView(bytes, 0, bytes.byteLength - (bytes.byteLength % 2));
      const count = view.byteLength / 2;
      if (count === 0) return;
      const buffer = context.createBuffer(1, count, CALL_SAMPLE_RATE);
      const channel = buffer.getChannelData(0);
      for (let i = 0; i < count; i += 1) channel[i] = view.getInt16(i * 2, true) / 32768;
      const source = context.createBufferSource();
      source.buffer = buffer;
      source.connect(original.gain);
      const at = Math.max(context.currentTime, original.nextStart);
      original.nextStart = at + buffer.duration;
      original.sources.add(source);
      source.onended = () => original.sources.delete(source);
      source.start(at);
    } catch (error) {
      console.warn('[Call] Original audio play error:', error);
    }
  }

  function setOriginalEnabled(enabled) {
    original.enabled = enabled;
    if (!enabled) stopOriginal(false);
    applyGain();
  }

  function setOriginalVolume(value) {
    original.volume = clampVolume(value);
    applyGain();
  }

  // --- translated speech -----------------------------------------------------

  function endClip() {
    const finish = speech.finish;
    speech.finish = null;
    finish?.();
  }

  function stopSpeech() {
    speech.generation += 1;
    endClip();
    if (speech.element) {
      speech.element.pause?.();
      speech.element = null;
    }
    t.clearTimeout(speech.timer);
    speech.timer = null;
    speech.speaking = false;
    if (deps.inDesktopShell()) {
      Promise.resolve()
        .then(() => deps.invoke('stop_tts_audio_native', {}))
        .catch((error) => console.warn('[Call] Native TTS stop error:', error));
    }
    applyGain();
  }

  function playNative(message, rate) {
    deps
      .invoke('play_tts_audio_native', {
        base64Audio: String(message.audio ?? ''),
        format: message.format ?? null,
        playbackRate: rate,
        volume: speech.volume,
        outputDeviceId: deps.devices.nativeOutputId(),
      })
      .then(endClip, (error) => {
        console.warn('[Call] Native TTS play error:', error);
        deps.onSpeechError();
        endClip();
      });
  }

  // `clip.url` holds the clip's object address, given back when it ends.
  function playInPage(message, rate, clip) {
    try {
      clip.url = media.createObjectURL(new Blob([base64ToBytes(message.audio)], { type: clipMimeType(message.format) }));
      const element = new media.Audio();
      speech.element = element;
      element.src = clip.url;
      element.playbackRate = rate;
      element.volume = speech.volume;
      element.onended = endClip;
      element.onerror = () => {
        deps.onSpeechError();
        endClip();
      };
      const sink = deps.devices.webOutputId();
      const ready = sink && element.setSinkId ? element.setSinkId(sink) : Promise.resolve();
      Promise.resolve(ready)
        .then(() => element.play())
        .catch(() => {
          deps.onSpeechError();
          endClip();
        });
    } catch {
      deps.onSpeechError();
      endClip();
    }
  }

  function playClip(message, generation) {
    return new Promise((resolve) => {
      const rate = clipPlaybackRate(message);
      const clip = { url: null };
      const done = () => {
        t.clearTimeout(speech.timer);
        speech.timer = null;
        if (clip.url) media.revokeObjectURL(clip.url);
        if (generation === speech.generation) {
          speech.speaking = false;
          speech.element = null;
          applyGain();
        }
        resolve();
      };
      speech.finish = done;
      speech.speaking = true;
      applyGain();
      speech.timer = t.setTimeout(() => {
        if (deps.devices.useNativePlayback()) void deps.invoke('stop_tts_audio_native', {}).catch(() => {});
        endClip();
      }, safetyLimitMs(message.estimatedDurationMs));
      if (deps.devices.useNativePlayback()) playNative(message, rate);
      else playInPage(message, rate, clip);
    });
  }

  function queueSpeech(message) {
    const generation = speech.generation;
    speech.queue = speech.queue.then(() => {
      if (generation !== speech.generation || !speech.enabled || speech.volume <= 0) return undefined;
      return playClip(message, generation);
    });
    return speech.queue;
  }

  function setSpeechVolume(value) {
    speech.volume = clampVolume(value);
    if (speech.volume === 0) stopSpeech();
    if (speech.element) speech.element.volume = speech.volume;
  }

  return {
    mic,
    original,
    speech,
    startMic,
    stopMic,
    isMuted: () => mic.muted,
    setMuted: (muted) => {
      mic.muted = muted;
    },
    micError: () => mic.error,
    clearMicError: () => {
      mic.error = false;
    },
    playOriginal,
    stopOriginal,
    setOriginalEnabled,
    setOriginalVolume,
    queueSpeech,
    stopSpeech,
    speechEnabled: () => speech.enabled,
    setSpeechEnabled: (enabled) => {
      speech.enabled = enabled;
    },
    setSpeechVolume,
  };
}
