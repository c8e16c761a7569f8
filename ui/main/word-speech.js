// Speaking one word or phrase from the word menu: a system voice of its
// language when the machine has one, else the account's speech synthesis,
// else nothing. In privacy mode nothing leaves the machine: a system voice
// or no voice at all.
import { AccountApiError } from './account/resources.js';

export const VOICE_LOCALES = Object.freeze(Object.fromEntries([
  'ar-SA', 'de-DE', 'en-US', 'es-ES', 'fr-FR', 'hi-IN', 'id-ID', 'it-IT', 'ja-JP', 'ko-KR', 'ms-MY', 'nl-NL', 'pl-PL', 'pt-BR', 'ru-RU',
  'th-TH', 'tr-TR', 'uk-UA', 'vi-VN', 'zh-CN',
].map((locale) => [locale.split('-')[0], locale])));
export const DEFAULT_SPEECH_LANGUAGE = 'en-US';
export const WORD_RATE = 0.9;
export const CLOUD_SPEECH_LIMIT_MS = 15000;

const primary = (tag) => String(tag ?? '').trim().toLowerCase().replace(/_/g, '-').split('-')[0];

// The voice locale of a language key: the table's locale, else a plain two
// or three letter code as it is, else the default.
export function voiceLocale(language) {
  const key = primary(language);
  if (VOICE_LOCALES[key]) return VOICE_LOCALES[key];
  return /^[a-z]{2,3}$/.test(String(language ?? '').trim()) ? String(language).trim() : DEFAULT_SPEECH_LANGUAGE;
}

const PREFERRED = /microsoft|google|natural|neural/i;

// The system voice for a locale: the same locale, else the same primary
// language or a variant of it; among several, a name that sounds better.
export function chooseSystemVoice(voices, locale) {
  const list = Array.isArray(voices) ? voices : [];
  const want = String(locale ?? '').toLowerCase().replace(/_/g, '-');
  const norm = (v) => String(v?.lang ?? '').toLowerCase().replace(/_/g, '-');
  const pick = (candidates) => candidates.find((v) => PREFERRED.test(String(v?.name ?? ''))) ?? candidates[0] ?? null;
  return pick(list.filter((v) => norm(v) === want)) ?? pick(list.filter((v) => primary(norm(v)) === primary(want)));
}

// The language a word is spoken in: the given one, else that of the last
// final source token, else the first source-language hint.
export function speechLanguage(language, finalTokens, settings) {
  if (String(language ?? '').trim() !== '') return language;
  const tokens = Array.isArray(finalTokens) ? finalTokens : [];
  for (let i = tokens.length - 1; i >= 0; i -= 1) {
    const status = String(tokens[i]?.translationStatus ?? '').toLowerCase();
    if (status === 'translation' || status === 'translated') continue;
    if (String(tokens[i]?.language ?? '').trim() !== '') return tokens[i].language;
  }
  return (settings?.sourceLanguageHints ?? []).find((hint) => String(hint ?? '').trim() !== '') ?? null;
}

export class SpeechFailure extends Error {}

// `deps`: synth (the page's speechSynthesis or null), Utterance (its
// utterance class), settings(), finalTokens(), signedIn(), synthesize(body,
// signal) (the account client's synthesis: the answer's body, or an
// AccountApiError when refused), play(src, signal), interrupt() (the window's other speech),
// resumeReading(), notify(text, kind), translate(key).
export function createWordSpeech(deps) {
  let current = null;

  const speakWithVoice = (text, locale, voice, signal) => new Promise((resolve, reject) => {
    const utterance = new deps.Utterance(text);
    utterance.lang = voice.lang || locale;
    utterance.voice = voice;
    utterance.rate = WORD_RATE;
    utterance.onend = () => resolve();
    utterance.onerror = (event) => (signal.aborted || event?.error === 'interrupted' || event?.error === 'canceled'
      ? resolve() : reject(new SpeechFailure(String(event?.error ?? 'speech failed'))));
    deps.synth.speak(utterance);
  });

  async function speakInCloud(text, locale, signal) {
    const limit = new AbortController();
    const timer = setTimeout(() => limit.abort(), CLOUD_SPEECH_LIMIT_MS);
    const stop = () => limit.abort();
    signal.addEventListener('abort', stop);
    try {
      const body = await deps.synthesize({
        text, language: locale, mode: 'word', speedBoost: 0, voiceClone: deps.settings()?.ttsUseClonedVoice === true,
      }, limit.signal).catch((error) => {
        if (!(error instanceof AccountApiError)) throw error;
        throw new SpeechFailure(typeof error.body?.error === 'string' ? error.body.error : `Cloud TTS HTTP ${error.status}`);
      });
      if (typeof body?.audio !== 'string' || body.audio === '') throw new SpeechFailure('Cloud TTS returned no audio');
      const format = typeof body.format === 'string' && /^[a-z0-9]+$/i.test(body.format) ? body.format.toLowerCase() : 'mp3';
      const mime = format === 'mp3' ? 'audio/mpeg' : `audio/${format}`;
      if (limit.signal.aborted) throw new SpeechFailure('word speech stopped');
      await deps.play(`data:${mime};base64,${body.audio}`, limit.signal);
    } finally {
      clearTimeout(timer);
      signal.removeEventListener('abort', stop);
    }
  }

  return {
    // Answers 'spoken', 'no-voice', 'failed' or 'superseded'.
    async speak(text, language) {
      current?.abort();
      const mine = new AbortController();
      current = mine;
      try {
        deps.synth?.cancel();
      } catch {
        // Nothing was being spoken.
      }
      deps.interrupt();
      const locale = voiceLocale(speechLanguage(language, deps.finalTokens(), deps.settings()));
      let result;
      try {
        const voice = chooseSystemVoice(deps.synth?.getVoices?.() ?? [], locale);
        if (voice) {
          await speakWithVoice(text, locale, voice, mine.signal);
          result = 'spoken';
        } else if (deps.settings()?.privacyMode !== true && deps.signedIn()) {
          await speakInCloud(text, locale, mine.signal);
          result = 'spoken';
        } else {
          result = 'no-voice';
        }
      } catch (error) {
        result = mine.signal.aborted ? 'superseded' : 'failed';
        if (result === 'failed') console.warn('[Word] speech failed:', error);
      }
      if (current !== mine || mine.signal.aborted) return 'superseded';
      current = null;
      if (result === 'no-voice') deps.notify(deps.translate('wordMenu.speakNoVoice'), 'warning');
      if (result === 'failed') deps.notify(deps.translate('wordMenu.speakFailed'), 'error');
      deps.resumeReading();
      return result;
    },

    stop() {
      current?.abort();
      current = null;
    },
  };
}

// Plays an audio clip until it ends or `signal` aborts.
export function playAudioClip(src, signal) {
  return new Promise((resolve, reject) => {
    const audio = new Audio(src);
    const stop = () => {
      audio.pause();
      resolve();
    };
    signal?.addEventListener('abort', stop, { once: true });
    audio.onended = () => resolve();
    audio.onerror = () => reject(new SpeechFailure('the clip could not be played'));
    audio.play().catch(reject);
  });
}
