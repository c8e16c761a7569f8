// What live reading reads and how: the speakable text of the transcript, the
// part of it that is new since the spoken mark, its shortening and its
// chunks, the language it is spoken in, and the rates of cloud clips and of
// the page's own speech engine. Pure functions.
import { assembleCaptionLines, isTranslationMode, tokenKind } from '../../shared/caption-lines.js';

export const NEW_TEXT_LIMIT = 300;
export const CHUNK_LIMIT = 110;
const MARK_PROBE = 60;

function lineTexts(tokens, settings) {
  const lines = assembleCaptionLines(tokens, settings);
  const translated = lines.filter((line) => line.kind === 'translated').map((line) => line.text.trim()).filter(Boolean);
  const source = lines.filter((line) => line.kind === 'source').map((line) => line.text.trim()).filter(Boolean);
  return { lines, translated, source };
}

// The final transcript as it is read aloud: the translated lines when
// translation applies, else the source lines, joined by empty lines.
export function speakableText(tokens, settings = {}) {
  const { lines, translated, source } = lineTexts(tokens, settings);
  return (isTranslationMode(lines, settings) ? translated : source).join('\n\n');
}

// Whether the speakable text holds anything, told from the tokens alone.
export function hasSpeakableText(tokens, settings = {}) {
  let source = false;
  let translated = false;
  for (const token of Array.isArray(tokens) ? tokens : []) {
    if (!token || String(token.text ?? '').replace(/<end>|<fin>/gi, '').trim() === '') continue;
    if (tokenKind(token) === 'translated') translated = true;
    else source = true;
    if (translated) break;
  }
  return settings?.selectedMode === 'transcribe_translate' || translated ? translated : source;
}

// The last `count` lines of the same, falling back to the source lines
// when nothing is translated.
export function lastSpeakableLines(tokens, settings = {}, count = 1) {
  const { translated, source } = lineTexts(tokens, settings);
  const pick = translated.length > 0 ? translated : source;
  return pick.slice(-Math.max(1, count)).join('\n\n');
}

// What the speakable text gained since the mark.
export function newTextSinceMark(current, mark) {
  const text = String(current ?? '').trim();
  const before = String(mark ?? '').trim();
  if (text === '' || text === before) return '';
  if (before === '') return text;
  if (text.startsWith(before)) return text.slice(before.length).trim();
  const probe = before.slice(-MARK_PROBE);
  const at = text.lastIndexOf(probe);
  if (at >= 0) return text.slice(at + probe.length).trim();
  if (text.length < before.length) return text;
  return text.slice(before.length).trim();
}

const SENTENCE_SPLIT = /(?<=[.!?。！？…])\s+/u;

// The last whole sentences within `limit` characters; the last sentence is
// always kept.
export function shortenToSentences(text, limit = NEW_TEXT_LIMIT) {
  const value = String(text ?? '');
  if (value.length <= limit) return value;
  const sentences = value.split(SENTENCE_SPLIT).filter((s) => s !== '');
  const taken = [];
  let length = 0;
  for (let i = sentences.length - 1; i >= 0; i -= 1) {
    const extra = sentences[i].length + (taken.length > 0 ? 1 : 0);
    if (taken.length > 0 && length + extra > limit) break;
    taken.unshift(sentences[i]);
    length += extra;
  }
  return taken.join(' ');
}

function pack(pieces, limit) {
  const out = [];
  let current = '';
  for (const piece of pieces) {
    if (current === '') current = piece;
    else if (current.length + 1 + piece.length <= limit) current = `${current} ${piece}`;
    else {
      out.push(current);
      current = piece;
    }
  }
  if (current !== '') out.push(current);
  return out;
}

// Chunks of at most `limit` characters, split after punctuation, and at
// blanks where a piece is still too long.
export function splitChunks(text, limit = CHUNK_LIMIT) {
  const flat = String(text ?? '').replace(/\s+/g, ' ').trim();
  if (flat === '') return [];
  const pieces = flat.split(/(?<=[.!?;:,。！？…])\s+/u).filter(Boolean);
  const chunks = [];
  for (const chunk of pack(pieces, limit)) {
    if (chunk.length <= limit) chunks.push(chunk);
    else chunks.push(...pack(chunk.split(' ').filter(Boolean), limit));
  }
  return chunks;
}

export const SPEECH_LOCALES = Object.freeze({
  ar: 'ar-SA', de: 'de-DE', en: 'en-US', es: 'es-ES', fr: 'fr-FR', hi: 'hi-IN', id: 'id-ID', it: 'it-IT', ja: 'ja-JP',
  ko: 'ko-KR', ms: 'ms-MY', nl: 'nl-NL', pl: 'pl-PL', pt: 'pt-BR', ru: 'ru-RU', th: 'th-TH', tr: 'tr-TR', uk: 'uk-UA',
  vi: 'vi-VN', zh: 'zh-CN',
});

export const baseLanguage = (code) => String(code ?? '').trim().toLowerCase().replace(/_/g, '-').split('-')[0];

export function speechLocale(code) {
  const base = baseLanguage(code);
  return SPEECH_LOCALES[base] ?? String(code ?? '');
}

const tokenLanguage = (token) => token?.language || token?.sourceLanguage || '';

// The language a new piece of the transcript is spoken in (a base code).
export function readingLanguage(settings = {}, tokens = []) {
  const list = Array.isArray(tokens) ? tokens : [];
  const hints = Array.isArray(settings.sourceLanguageHints) ? settings.sourceLanguageHints : [];
  const target = baseLanguage(settings.targetLanguage);
  if (settings.selectedMode === 'transcribe_translate' && target) {
    const latest = (kind) => {
      for (let i = list.length - 1; i >= 0; i -= 1) {
        if (tokenKind(list[i]) === kind && tokenLanguage(list[i])) return baseLanguage(tokenLanguage(list[i]));
      }
      return '';
    };
    const translated = latest('translated');
    const spoken = latest('source');
    const hint = String(hints[0] ?? '').trim();
    const single = hints.length === 1 && hint !== '' && hint.toLowerCase() !== 'auto' && !/[+,]/.test(hint);
    const partner = single && baseLanguage(hint) !== target ? baseLanguage(hint) : '';
    if (partner && spoken === target) return partner;
    if (partner && spoken === partner) return target;
    return translated || target;
  }
  const first = list.find((token) => tokenLanguage(token));
  if (first) return baseLanguage(tokenLanguage(first));
  const hint = hints.find((h) => String(h ?? '').trim() !== '');
  return hint ? baseLanguage(hint) : 'vi';
}

// How hard the service should hurry a chunk: more text waiting reads faster.
export function speedBoost(remaining) {
  return Math.min(1, Math.max(0, (remaining - 80) / 240));
}

const CLIP_RATES = [[15, 1.55], [30, 1.65], [60, 1.78], [100, 1.88], [160, 1.95]];

// A clip plays at 1 when the service set its rate, else faster for short chunks.
export function clipPlaybackRate(answerRate, chunkLength) {
  if (answerRate !== undefined && answerRate !== null && answerRate !== '') return 1;
  return (CLIP_RATES.find(([upTo]) => chunkLength <= upTo) ?? [0, 2])[1];
}

const WEB_BASE_RATES = {
  vi: 1.15, en: 1.2, ja: 1.08, zh: 1.08, ko: 1.12, fr: 1.18, de: 1.14, es: 1.2, th: 1.06, ru: 1.14, pt: 1.18, it: 1.18,
  ar: 1.06, hi: 1.1, id: 1.15,
};
const WEB_EXTRA = [[15, 0], [30, 0.03], [60, 0.06], [100, 0.1]];

export function webSpeechRate(language, chunkLength) {
  const base = WEB_BASE_RATES[baseLanguage(language)] ?? 1.15;
  const extra = (WEB_EXTRA.find(([upTo]) => chunkLength <= upTo) ?? [0, 0.15])[1];
  return Math.min(1.5, Math.max(1, Math.round((base + extra) * 100) / 100));
}

// A web voice for the locale: its language equal to the locale, to its base,
// or a variant of the base; well-known good names first.
export function pickWebVoice(voices, locale) {
  const want = String(locale ?? '').toLowerCase();
  const base = baseLanguage(locale);
  const fits = (Array.isArray(voices) ? voices : []).filter((voice) => {
    const lang = String(voice?.lang ?? '').toLowerCase().replace(/_/g, '-');
    return lang === want || lang === base || lang.startsWith(`${base}-`);
  });
  return fits.find((voice) => /microsoft|google|natural|neural/i.test(String(voice?.name ?? ''))) ?? fits[0] ?? null;
}

// The live-reading button: usable when the user is signed in (cloud voices)
// or the page has a speech engine, and there is something to read (the
// speakable text, or whether there is any) (while
// reading is on it can always be stopped).
export function liveReadingButton({ signedIn, hasEngine, speakable, enabled }) {
  const available = Boolean(signedIn) || Boolean(hasEngine);
  let titleKey = 'ui.ttsUnavailable';
  if (available) titleKey = enabled ? 'ui.stopLiveTts' : 'ui.startLiveTts';
  const empty = typeof speakable === 'boolean' ? !speakable : String(speakable ?? '').trim() === '';
  return { disabled: !available || (empty && !enabled), active: Boolean(enabled), titleKey };
}
