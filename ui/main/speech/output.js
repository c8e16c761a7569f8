// Where the program's speech is played: the back end's native player (the
// chosen output is a native device, or the web view cannot choose outputs)
// or an audio element routed to the chosen web output; and the account's
// speech synthesis that both live reading and the studio use.
import { NATIVE_OUTPUT_PREFIX, nativeOutputId } from '../../shared/devices.js';
import { AccountApiError } from '../account.js';


export function canChooseOutput(Element = globalThis.HTMLMediaElement) {
  return typeof Element?.prototype?.setSinkId === 'function';
}

// `env`: insideShell, settings (selectedOutputDeviceId, selectedInputSource),
// canChoose (whether the web view can choose an output).
export function useNativePlayback({ insideShell, settings, canChoose }) {
  if (!insideShell) return false;
  return String(settings?.selectedOutputDeviceId ?? '').startsWith(NATIVE_OUTPUT_PREFIX) || !canChoose;
}

// Live reading also plays natively when the capture includes the system
// sound and no output is chosen, so that the gate can mute the program's voice.
export function useNativePlaybackForLiveReading(env) {
  if (useNativePlayback(env)) return true;
  const source = env.settings?.selectedInputSource;
  return Boolean(env.insideShell) && (source === 'system_audio' || source === 'both') && !env.settings?.selectedOutputDeviceId;
}

export function nativeOutputDeviceId(settings) {
  return nativeOutputId(settings?.selectedOutputDeviceId);
}

// Sets the element's output to the chosen web device; false when there is
// none to set.
export function routeToSelectedOutput(audio, settings) {
  const id = String(settings?.selectedOutputDeviceId ?? '');
  if (!id || id.startsWith(NATIVE_OUTPUT_PREFIX) || typeof audio?.setSinkId !== 'function') return false;
  audio.setSinkId(id).catch((error) => console.warn('[Audio] output device not set:', error));
  return true;
}

// The clip format as a MIME type ("mp3" or none is MPEG audio); only a plain
// word is taken from the answer.
export function clipMime(format) {
  const value = String(format ?? '').toLowerCase();
  if (value === '' || value === 'mp3' || !/^[a-z0-9]+$/.test(value)) return 'audio/mpeg';
  return `audio/${value}`;
}

// The synthesis through the account client's `synthesize(body)`; answers
// {audio, format, estimatedDurationMs, rate}.
export async function synthesizeSpeech(synthesize, { text, language, mode, speedBoost, voiceClone }) {
  let body;
  try {
    body = await synthesize({ text, language, mode, speedBoost, voiceClone: Boolean(voiceClone) });
  } catch (error) {
    if (!(error instanceof AccountApiError)) throw error;
    throw new Error(error.serverError || `Cloud TTS HTTP ${error.status}`);
  }
  if (typeof body?.audio !== 'string' || body.audio === '') throw new Error('Cloud TTS returned no audio');
  return body;
}

// The safety limit of an element's playback.
export function safetyLimitMs(estimatedDurationMs, rate) {
  return Math.round((Number(estimatedDurationMs) || 5000) / rate * 2) + 5000;
}
