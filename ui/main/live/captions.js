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
