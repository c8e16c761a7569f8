// Caption lines: the final tokens grouped into lines (a new line at the end
// of an utterance or when the speaker changes), each with its original text
// and the translation that arrived for it, and their plain-text form.
import { isTranslatedToken } from '../../shared/store.js';

// The speaker-key rule the settings apply to their speaker names: "Speaker 2",
// "speaker_02" and "2" all name speaker "2".
export function normalizeSpeakerKey(raw) {
  let key = String(raw ?? '').trim();
  if (key.toLowerCase().startsWith('speaker')) key = key.slice(7).replace(/^[ #\-:_]+/, '');
  key = key.trim().replace(/^0+/, '').trim();
  if (key === '') return null;
  return Array.from(key).slice(0, 32).join('');
}

export function speakerName(speaker, settings) {
  const key = normalizeSpeakerKey(speaker);
  if (key === null) return null;
  const labels = settings?.speakerLabels ?? {};
  return labels[key] ?? null;
}

// The speakers the transcript knows: those with a saved name and those found
// in the tokens, by their normalised keys. With diarization on, tokens that
// carry no speaker at all are taken for one speaker, "1". Numbers sort as
// numbers, other keys as text.
export function knownSpeakers({ settings, finalTokens = [], provisionalTokens = [] } = {}) {
  const keys = new Set();
  for (const key of Object.keys(settings?.speakerLabels ?? {})) {
    const k = normalizeSpeakerKey(key);
    if (k) keys.add(k);
  }
  const tokens = [...finalTokens, ...provisionalTokens];
  for (const token of tokens) {
    const k = normalizeSpeakerKey(token?.speaker);
    if (k) keys.add(k);
  }
  if (keys.size === 0 && settings?.enableSpeakerDiarization && tokens.length > 0) keys.add('1');
  return [...keys].sort((a, b) => {
    const na = Number(a);
    const nb = Number(b);
    return Number.isFinite(na) && Number.isFinite(nb) ? na - nb : a.localeCompare(b);
  });
}

// How a speaker without a name is shown: "Speaker 2"; a speaker of a later
// audio stream of the same session (key "s3_2": stream 3, speaker 2) shows
// its number and the stream: "Speaker 2 (#3)".
export function speakerNumberLabel(key, format) {
  const later = /^s(\d+)_(.+)$/.exec(String(key));
  if (later) return `${format('history.speakerNumber', { 0: later[2] })} (#${later[1]})`;
  return format('history.speakerNumber', { 0: key });
}

// The id of a speaker's name field: the key with every character outside
// letters, digits, "_" and "-" replaced by "-".
export function speakerFieldId(key) {
  return `speaker-label-${String(key).replace(/[^A-Za-z0-9_-]/g, '-')}`;
}

const textOf = (token) => String(token?.text ?? '');

// Answers [{ speaker, original, translated, ended }] in order; `ended` says
// that the line's utterance is over.
export function assembleCaptionLines(finalTokens) {
  const lines = [];
  let current = null;
  let translationLine = 0;
  for (const token of finalTokens ?? []) {
    if (isTranslatedToken(token)) {
      if (lines.length === 0) lines.push(current = { speaker: token.speaker ?? null, original: '', translated: '', closed: false });
      const line = lines[Math.min(translationLine, lines.length - 1)];
      line.translated += textOf(token);
      if (token.isEndpoint === true && translationLine < lines.length) translationLine += 1;
      continue;
    }
    const speaker = token.speaker ?? null;
    if (!current || current.closed || (speaker !== null && current.speaker !== null && speaker !== current.speaker)) {
      if (current) current.closed = true;
      current = { speaker, original: '', translated: '', closed: false };
      lines.push(current);
    }
    if (current.speaker === null) current.speaker = speaker;
    current.original += textOf(token);
    if (token.isEndpoint === true) current.closed = true;
  }
  return lines
    .map(({ speaker, original, translated, closed }) => ({ speaker, original: original.trim(), translated: translated.trim(), ended: closed }))
    .filter((line) => line.original !== '' || line.translated !== '');
}

// One text line per caption line: "Name: original", the translation on the
// next line when there is one.
export function assembleTranscriptText(finalTokens, settings) {
  return assembleCaptionLines(finalTokens).map((line) => {
    const name = speakerName(line.speaker, settings);
    const head = name ? `${name}: ${line.original}` : line.original;
    return line.translated ? `${head}\n${line.translated}` : head;
  }).join('\n').trim();
}

// The transcript keeps following new text while the reader is at most this
// far above its bottom, and never while a word menu is open on it (the menu
// would move away from its word).
export const FOLLOW_WITHIN_PX = 120;

export function followsNewText({ scrollHeight, scrollTop, clientHeight }, wordMenuOpen = false) {
  return !wordMenuOpen && scrollHeight - scrollTop - clientHeight <= FOLLOW_WITHIN_PX;
}
