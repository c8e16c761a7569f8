// The call's local copy: both sides mixed into one mono 16 kHz recording
// written by the native call recorder, the transcript of the final subtitles,
// and who else in the room keeps such a copy.
import { bytesToBase64 } from '../../shared/format.js';

export const CALL_SAMPLE_RATE = 16000;
export const RING_CAP_SAMPLES = 80000;
const MIX_LAG_MS = 500;
const DRAIN_EVERY_MS = 250;
const SHORTEST_FILED_MS = 1000;

const clamp16 = (value) => (value > 32767 ? 32767 : value < -32768 ? -32768 : value);

// One microphone buffer as 16-bit samples.
export function floatToPcm16(samples) {
  const out = new Int16Array(samples.length);
  for (let i = 0; i < samples.length; i += 1) {
    const value = Number(samples[i]);
    out[i] = Number.isFinite(value) ? clamp16(Math.round(value * 32767)) : 0;
  }
  return out;
}

// A received frame's bytes as 16-bit little-endian samples, an odd last byte
// left out.
export function pcm16FromBytes(buffer) {
  const bytes = buffer instanceof Uint8Array ? buffer : new Uint8Array(buffer);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const out = new Int16Array(bytes.byteLength >> 1);
  for (let i = 0; i < out.length; i += 1) out[i] = view.getInt16(i * 2, true);
  return out;
}

export function pcm16ToBytes(samples) {
  const bytes = new Uint8Array(samples.length * 2);
  const view = new DataView(bytes.buffer);
  for (let i = 0; i < samples.length; i += 1) view.setInt16(i * 2, samples[i], true);
  return bytes;
}

// Keeps the newest `cap` samples at most, so a side that stops delivering
// cannot grow memory.
export class PcmRingBuffer {
  constructor(cap = RING_CAP_SAMPLES) {
    this.cap = cap;
    this.chunks = [];
    this.length = 0;
  }

  push(chunk) {
    if (!chunk?.length) return;
    this.chunks.push(chunk);
    this.length += chunk.length;
    while (this.length > this.cap) {
      const extra = this.length - this.cap;
      const head = this.chunks[0];
      if (head.length <= extra) {
        this.chunks.shift();
        this.length -= head.length;
      } else {
        this.chunks[0] = head.subarray(extra);
        this.length -= extra;
      }
    }
  }

  take(n) {
    const out = new Int16Array(Math.max(0, Math.min(n, this.length)));
    let at = 0;
    while (at < out.length) {
      const head = this.chunks[0];
      const part = Math.min(head.length, out.length - at);
      out.set(head.subarray(0, part), at);
      at += part;
      if (part === head.length) this.chunks.shift();
      else this.chunks[0] = head.subarray(part);
    }
    this.length -= out.length;
    return out;
  }
}

// Mixes the microphone and the others' audio by wall clock, half a second
// behind so that both sides have arrived; the final drain catches up.
export class CallRecordingMixer {
  constructor(startedAtMs) {
    this.startedAtMs = startedAtMs;
    this.mic = new PcmRingBuffer();
    this.remote = new PcmRingBuffer();
    this.emitted = 0;
  }

  drain(nowMs, final = false) {
    const lag = final ? 0 : MIX_LAG_MS;
    const due = Math.floor(((nowMs - this.startedAtMs - lag) * CALL_SAMPLE_RATE) / 1000);
    const count = due - this.emitted;
    if (count <= 0) return null;
    const mic = this.mic.take(count);
    const remote = this.remote.take(count);
    const mix = new Int16Array(count);
    for (let i = 0; i < count; i += 1) mix[i] = clamp16((mic[i] ?? 0) + (remote[i] ?? 0));
    this.emitted += count;
    return mix;
  }
}

// The final subtitles of the call, as history tokens.
export class CallTranscriptCollector {
  constructor(startedAtMs) {
    this.startedAtMs = startedAtMs;
    this.lines = [];
  }

  add(message, arrivalMs) {
    if (!message?.isFinal) return;
    const speaker = String(message.speaker ?? '');
    const target = message.targetLanguage ?? null;
    const full = String(message.fullTranslated ?? '').trim();
    if (message.appendToLast === true && full) {
      for (let i = this.lines.length - 1; i >= 0; i -= 1) {
        const line = this.lines[i];
        if (line.speaker === speaker && line.target === target) {
          line.translated = full;
          return;
        }
      }
      return;
    }
    const original = String(message.original ?? '').trim();
    const translated = String(message.translated ?? '').trim();
    if (!original && !translated) return;
    this.lines.push({
      speaker,
      name: String(message.speakerName || speaker),
      original,
      translated,
      target,
      atMs: Math.max(0, arrivalMs - this.startedAtMs),
    });
  }

  tokens() {
    const out = [];
    this.lines.forEach((line, i) => {
      const base = {
        isFinal: true, startMs: line.atMs, endMs: line.atMs, speaker: line.name, confidence: null, sourceLanguage: null,
        segmentId: `call-${i}`, isEndpoint: true, isSoftEndpoint: false,
      };
      if (line.original) out.push({ ...base, text: line.original, language: null, translationStatus: 'none' });
      if (line.translated) {
        out.push({ ...base, text: line.translated, language: line.target || null, translationStatus: 'translation' });
      }
    });
    return out;
  }
}

// Who else in the room keeps a local copy: user id to display name. The own
// user id is never tracked.
export class LocalSaveTracker {
  constructor(ownUserId) {
    this.ownUserId = ownUserId;
    this.saving = new Map();
  }

  clear() {
    this.saving.clear();
  }

  mark(userId, name, localSave) {
    const id = String(userId ?? '');
    if (!id || id === this.ownUserId()) return;
    if (localSave !== true) {
      this.saving.delete(id);
      return;
    }
    const given = String(name ?? '').trim();
    this.saving.set(id, given || this.saving.get(id) || '');
  }

  roomJoined(message) {
    this.clear();
    const participants = Array.isArray(message?.participants) ? message.participants : [];
    const names = new Map(participants.map((p) => [String(p?.userId ?? ''), p?.displayName]));
    for (const id of Array.isArray(message?.localSaveBy) ? message.localSaveBy : []) this.mark(id, names.get(String(id)), true);
    for (const p of participants) if (p?.localSave === true) this.mark(p.userId, p.displayName, true);
  }

  participantJoined(message) {
    this.mark(message?.userId, message?.displayName, message?.localSave === true);
  }

  status(message) {
    this.participantJoined(message);
  }

  participantLeft(message) {
    this.saving.delete(String(message?.userId ?? ''));
  }

  participantsSync(list) {
    const participants = Array.isArray(list) ? list : [];
    const present = new Set(participants.map((p) => String(p?.userId ?? '')));
    for (const id of [...this.saving.keys()]) if (!present.has(id)) this.saving.delete(id);
    for (const p of participants) if (typeof p?.localSave === 'boolean') this.mark(p.userId, p.displayName, p.localSave);
  }

  // Notices as [key, values] pairs.
  notices(selfSaving) {
    const out = [];
    if (selfSaving) out.push(['call.localSaveSelf', {}]);
    const names = [...this.saving.values()];
    if (names.length === 1 && names[0]) out.push(['call.localSaveByPeer', { name: names[0] }]);
    else if (names.length > 0) out.push(['call.localSaveByOther', {}]);
    return out;
  }
}

// The local copy of one call at a time. `saveCall` files a finished copy into
// the history; `onFailed` tells the room that this device stopped saving.
export function createLocalCopy({ invoke, now = Date.now, timers = globalThis, saveCall, languages, onFailed, ownUserId }) {
  // `early`: the subtitles that came while the recorder was starting, with
  // their arrival times; the copy takes them once it exists.
  const state = { on: true, failed: false, generation: 0, starting: false, running: null, invitationId: null, early: [] };
  const tracker = new LocalSaveTracker(ownUserId);

  function markFailed(error) {
    console.warn('[Call] Local save failed:', error);
    if (!state.on) return;
    state.on = false;
    state.failed = true;
    onFailed?.();
  }

  function write(copy, mix) {
    if (!mix) return;
    const pcmBase64 = bytesToBase64(pcm16ToBytes(mix));
    // A write failing after the copy was finished leaves the next call's
    // copy alone.
    const failed = (error) => (state.running === copy ? markFailed(error) : console.warn('[Call] Local save failed:', error));
    copy.writes = copy.writes.then(() => invoke('call_recording_append', { pcmBase64 })).catch(failed);
  }

  async function start(roomCode) {
    if (state.running || state.starting || !state.on) return;
    state.starting = true;
    const generation = state.generation;
    try {
      await invoke('call_recording_start', { sampleRateHz: CALL_SAMPLE_RATE });
      if (generation !== state.generation) {
        await invoke('call_recording_finish', {}).catch(() => null);
        return;
      }
      const startedAtMs = now();
      const copy = {
        mixer: new CallRecordingMixer(startedAtMs),
        collector: new CallTranscriptCollector(startedAtMs),
        startedAtMs,
        roomCode,
        invitationId: state.invitationId,
        writes: Promise.resolve(),
        timer: null,
      };
      copy.timer = timers.setInterval(() => write(copy, copy.mixer.drain(now())), DRAIN_EVERY_MS);
      for (const [message, at] of state.early) copy.collector.add(message, at);
      state.running = copy;
    } catch (error) {
      markFailed(error);
    } finally {
      state.starting = false;
      state.early = [];
    }
  }

  async function finish() {
    state.generation += 1;
    const copy = state.running;
    state.running = null;
    state.on = true;
    state.failed = false;
    state.invitationId = null;
    tracker.clear();
    if (!copy) return null;
    timers.clearInterval(copy.timer);
    write(copy, copy.mixer.drain(now(), true));
    await copy.writes;
    try {
      const saved = await invoke('call_recording_finish', {});
      if (!saved) return null;
      const duration = Number(saved.durationMs) || 0;
      if (duration < SHORTEST_FILED_MS && copy.collector.lines.length === 0) return null;
      const { language, sourceLanguage } = languages();
      return await saveCall(saved, copy.collector.tokens(), {
        roomCode: copy.roomCode,
        invitationId: copy.invitationId,
        targetLanguage: language || null,
        sourceLanguage: sourceLanguage || null,
      });
    } catch (error) {
      console.warn('[Call] Could not file the local copy:', error);
      return null;
    }
  }

  return {
    state,
    tracker,
    start,
    finish,
    markFailed,
    isOn: () => state.on,
    setInvitation: (id) => {
      state.invitationId = id ?? null;
    },
    pushMic: (samples) => state.running?.mixer.mic.push(samples),
    pushRemote: (buffer) => {
      if (!state.running || buffer.byteLength <= 1) return;
      state.running.mixer.remote.push(pcm16FromBytes(buffer));
    },
    addSubtitle: (message) => {
      if (state.running) state.running.collector.add(message, now());
      else if (state.starting) state.early.push([message, now()]);
    },
    notices: () => {
      const list = tracker.notices(state.on);
      if (state.failed) list.push(['call.localSaveFailed', {}]);
      return list;
    },
  };
}

// The playback rate of a translated clip: the service's own when it gave one
// (played as is), else faster for long clips.
export function clipPlaybackRate(message) {
  if (message?.rate !== undefined && message?.rate !== null) return 1;
  return Number(message?.estimatedDurationMs) > 3500 ? 1.9 : 1.7;
}

export function clampVolume(value) {
  const n = Number(value);
  if (!Number.isFinite(n)) return 0;
  return Math.min(1, Math.max(0, n));
}
