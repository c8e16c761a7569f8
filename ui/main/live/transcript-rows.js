// The live transcript's rows: the caption lines of the final tokens, each
// with the translation paired to it, and the words still being recognised,
// which continue the last row while its utterance is open. Each row carries a
// signature, so the screen redraws only the rows a response changed.
import {
  assembleCaptionLines, pairTranslations, speakerLabel, speakerColorClass, isTranslationMode, transcriptView, joinTexts,
} from '../../shared/caption-lines.js';
import { cleanTranscriptText } from '../../shared/transcript-cleanup.js';
import { lineKeys, renderWordMarks, languageKey } from '../../shared/word-marks.js';
import { escapeHtml } from '../../shared/format.js';

const OPEN_LINE_END = /[.!?。！？…]\s*$/;

function isOpen(line) {
  return Boolean(line) && !line.endedByEndpoint && !line.endedBySoftBreak && !OPEN_LINE_END.test(String(line.text ?? ''));
}

function rowOf({ source, translated }, settings, provisional) {
  const line = source ?? translated;
  const label = speakerLabel(line.speaker, settings);
  const row = {
    // A row keeps its key while tokens come and go around it.
    key: `${provisional ? 'p' : 'f'}|${line.startMs ?? ''}|${line.speaker ?? ''}|${line.segmentId ?? ''}|${line.kind}`,
    provisional,
    speaker: line.speaker,
    speakerText: label?.label ?? '',
    named: Boolean(label?.isAlias),
    colorClass: speakerColorClass(line.speaker),
    original: String(source?.text ?? '').trim(),
    translated: String(translated?.text ?? '').trim(),
    pending: '',
    // The source text's word marks: its language key, its line key and the
    // text as drawn with them (escaped).
    lang: languageKey(source?.language),
    lineKey: null,
    marked: escapeHtml(String(source?.text ?? '').trim()),
  };
  return row;
}

// Hands out the line keys of the final rows in order and draws their marks.
function markRows(rows, sources, highlights) {
  const keys = lineKeys(rows.map((row, i) => (row.original ? { text: row.original, startMs: sources[i]?.startMs } : null)));
  rows.forEach((row, i) => {
    row.lineKey = keys[i];
    row.marked = renderWordMarks(row.original, highlights, row.lang, escapeHtml, true, row.lineKey);
  });
}

function pairsOf(lines, settings) {
  if (isTranslationMode(lines, settings)) return pairTranslations(lines, settings);
  return lines.map((line) => (line.kind === 'translated' ? { source: null, translated: line } : { source: line, translated: null }));
}

export function rowSignature(row) {
  return [row.provisional ? 'p' : 'f', row.colorClass, row.named ? 1 : 0, row.speakerText, row.original, row.translated, row.pending,
    row.lang ?? '', row.lineKey ?? '', row.marked].join('\u0001');
}

// Answers { finals, provisional }: the rows of the two areas. The final
// rows' source texts carry the word highlights. A translation still being
// recognised finds its source line among the final lines too.
export function transcriptRows(finalTokens, provisionalTokens, settings = {}, wordHighlights = []) {
  const view = transcriptView([...finalTokens, ...provisionalTokens], settings);
  const finalLines = assembleCaptionLines(finalTokens, settings, view);
  const pendingTokens = provisionalTokens.map((t) => ({ ...t, isEndpoint: false }));
  const pendingLines = assembleCaptionLines(pendingTokens, settings, view).map((line) => ({ ...line, provisional: true }));
  const pairs = pairsOf([...finalLines, ...pendingLines], settings);
  const isPending = (pair) => Boolean((pair.source ?? pair.translated).provisional);
  const finalPairs = pairs.filter((pair) => !isPending(pair));
  const finals = finalPairs.map((pair) => rowOf(pair, settings, false));
  markRows(finals, finalPairs.map((pair) => pair.source), Array.isArray(wordHighlights) ? wordHighlights : []);
  let rest = pairs.filter(isPending);
  const last = finalPairs.at(-1)?.source;
  const first = rest[0]?.source;
  if (last && isOpen(last) && first && (first.speaker === null || first.speaker === last.speaker)) {
    // The tail keeps the recognised letter case: it continues a sentence.
    const raw = assembleCaptionLines(pendingTokens, { ...settings, enableTextCleanup: false }, view).find((l) => l.kind === 'source')?.text ?? '';
    const tail = cleanTranscriptText(raw, { ...settings, capitalizeInitial: false }).trim();
    const row = finals.at(-1);
    if (tail) row.pending = ` ${tail}`;
    const translated = String(rest[0].translated?.text ?? '').trim();
    if (translated) row.translated = joinTexts(row.translated, translated);
    rest = rest.slice(1);
  }
  const provisional = rest.map((pair) => rowOf(pair, settings, true));
  return { finals: uniqueKeys(finals), provisional: uniqueKeys(provisional) };
}

// Rows without times share a key: the later ones get a count behind it.
function uniqueKeys(rows) {
  const seen = new Map();
  for (const row of rows) {
    const n = seen.get(row.key) ?? 0;
    seen.set(row.key, n + 1);
    if (n > 0) row.key = `${row.key}#${n}`;
  }
  return rows;
}
