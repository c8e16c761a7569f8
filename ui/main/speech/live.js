// Live reading on the live captions screen: the button, the store that feeds
// it, the account's synthesis and the two ways a clip is played.
import { translate, formatMessage, showToast, invokeUnavailable } from '../../shared/index.js';
import { AccountApiClient, accountApi } from '../account.js';
import { isDesktopShell } from '../shell-services.js';
import { createLiveReading, createCaptureGate } from './live-reading.js';
import { speakableText, hasSpeakableText, lastSpeakableLines, readingLanguage } from './live-text.js';
import {
  synthesizeSpeech, useNativePlaybackForLiveReading, nativeOutputDeviceId, routeToSelectedOutput, canChooseOutput,
  clipMime, safetyLimitMs,
} from './output.js';

let store = null;
// The program's commands, handed in with the store.
let invoke = invokeUnavailable;
let reading = null;
let currentAudio = null;
let lastGeneration = null;
const speakable = { tokens: null, settings: null, text: '' };

const settingsNow = () => store?.getState().settings ?? {};

function speakableNow() {
  const state = store?.getState();
  if (!state) return '';
  if (state.finalTokens !== speakable.tokens || state.settings !== speakable.settings) {
    Object.assign(speakable, { tokens: state.finalTokens, settings: state.settings, text: speakableText(state.finalTokens, state.settings) });
  }
  return speakable.text;
}

const anySpeakable = { tokens: null, settings: null, any: false };

function hasSpeakableNow() {
  const state = store?.getState();
  if (!state) return false;
  if (state.finalTokens !== anySpeakable.tokens || state.settings !== anySpeakable.settings) {
    Object.assign(anySpeakable, { tokens: state.finalTokens, settings: state.settings, any: hasSpeakableText(state.finalTokens, state.settings) });
  }
  return anySpeakable.any;
}

function outputEnv() {
  return { insideShell: isDesktopShell(), settings: settingsNow(), canChoose: canChooseOutput() };
}

// A clip for the speech track of the running session's recording.
function keepClip(base64Mp3, playbackRate) {
  const settings = settingsNow();
  if (!isDesktopShell() || !store?.getState().isRunning || !settings.enableAudioCapture || !settings.saveTranslatedVoice) return;
  invoke('append_tts_track_clip', { base64Mp3, playbackRate }).catch((error) => {
    console.warn('[Audio] Could not append TTS clip to recording:', error);
  });
}

async function playNative(answer, rate) {
  try {
    await invoke('play_tts_audio_native', {
      base64Audio: answer.audio, format: answer.format ?? null, playbackRate: rate, volume: 1,
      outputDeviceId: nativeOutputDeviceId(settingsNow()),
    });
  } catch (error) {
    console.warn('[Audio] Native cloud TTS playback failed:', error);
  }
}

function base64Blob(base64, type) {
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  return new Blob([bytes], { type });
}

function playElement(answer, rate, onStart) {
  return new Promise((resolve) => {
    const url = URL.createObjectURL(base64Blob(answer.audio, clipMime(answer.format)));
    const audio = new Audio();
    currentAudio = audio;
    let timer = null;
    const end = () => {
      clearTimeout(timer);
      audio.onended = null;
      audio.onerror = null;
      audio.onplaying = null;
      URL.revokeObjectURL(url);
      if (currentAudio === audio) currentAudio = null;
      resolve();
    };
    audio.onended = end;
    audio.onerror = end;
    audio.onpause = () => {
      if (!audio.ended) end();
    };
    audio.onplaying = () => {
      audio.onplaying = null;
      onStart();
    };
    audio.src = url;
    audio.playbackRate = rate;
    audio.volume = 1;
    routeToSelectedOutput(audio, settingsNow());
    timer = setTimeout(end, safetyLimitMs(answer.estimatedDurationMs, rate));
    audio.play().catch(end);
  });
}

function redrawButton(view) {
  const button = document.getElementById('tts-btn');
  if (!button) return;
  button.disabled = view.disabled;
  button.classList.toggle('active', view.active);
  const title = translate(view.titleKey);
  // Redrawn on every response: only what differs is written.
  const attributes = {
    'aria-pressed': String(view.active), 'data-i18n-title': view.titleKey, 'data-i18n-aria-label': view.titleKey, title, 'aria-label': title,
  };
  for (const [name, value] of Object.entries(attributes)) if (button.getAttribute(name) !== value) button.setAttribute(name, value);
}

function ensureReading() {
  if (reading || !store) return reading;
  reading = createLiveReading({
    speakable: speakableNow,
    hasSpeakable: hasSpeakableNow,
    lastLines: (count) => lastSpeakableLines(store.getState().finalTokens, settingsNow(), count),
    language: () => readingLanguage(settingsNow(), store.getState().finalTokens),
    sessionStatus: () => store.getState().status,
    signedIn: () => AccountApiClient.hasSession(),
    synth: globalThis.speechSynthesis ?? null,
    Utterance: globalThis.SpeechSynthesisUtterance,
    synthesize: (text, language, mode, speedBoost) => synthesizeSpeech(accountApi.speech.synthesize, {
      text, language, mode, speedBoost, voiceClone: settingsNow().ttsUseClonedVoice === true,
    }),
    nativeForLive: () => useNativePlaybackForLiveReading(outputEnv()),
    playNative,
    playElement,
    stopNative: () => {
      if (!isDesktopShell()) return;
      invoke('stop_tts_audio_native', {}).catch((error) => console.warn('[TTS] native speech not stopped:', error));
    },
    pauseElement: () => currentAudio?.pause(),
    keepClip,
    gate: createCaptureGate({ insideShell: isDesktopShell, invoke: (command, args) => invoke(command, args) }),
    toast: (text, ms, kind) => showToast(text, kind, ms),
    t: translate,
    format: formatMessage,
    redraw: redrawButton,
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (id) => clearTimeout(id),
  });
  return reading;
}

export function liveSpeechSettings() {
  return settingsNow();
}

export function configureLiveSpeech({ store: windowStore, invoke: programInvoke }) {
  store = windowStore;
  invoke = programInvoke;
}

function bindButton() {
  const button = document.getElementById('tts-btn');
  if (!button || button.dataset.bound === '1') return;
  button.dataset.bound = '1';
  button.addEventListener('click', () => ensureReading()?.toggle());
}

// Called on every store change: a cleared transcript stops reading, a new
// final text is read, and the button follows.
export function refreshLiveSpeech(state) {
  const live = ensureReading();
  if (!live || !state) return;
  bindButton();
  const generation = store.getTranscriptGeneration();
  if (lastGeneration !== null && generation !== lastGeneration && live.enabled()) live.stop();
  lastGeneration = generation;
  live.continueReading();
  live.redraw();
}

// The live screen's pause of speech: reading stays on.
export function pauseLiveSpeech() {
  reading?.pause();
}

// After a word was spoken from the word menu.
export function continueLiveSpeech() {
  reading?.continueReading();
}
