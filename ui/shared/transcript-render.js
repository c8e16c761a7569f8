// The transcript as HTML (final and provisional areas) and as plain text
// for copying, export rows, live speech, the recent captions and the log
// panel, all built from the caption lines; and the two forms a stored
// transcript travels in: the back end's tokens and the lines of an entry.
import {
  assembleCaptionLines, pairTranslations, speakerLabel, speakerColorClass, isTranslationMode, transcriptView,
} from './caption-lines.js';
import { escapeHtml } from './format.js';
import { translate, getUiLanguage } from './strings.js';
import { lineKeys, renderWordMarks, languageKey } from './word-marks.js';

export { escapeHtml };

const two = (n) => String(n).padStart(2, '0');

export function formatLineTime(startMs) {
  if (typeof startMs !== 'number' || !Number.isFinite(startMs) || startMs < 0) return '';
  const seconds = Math.floor(startMs / 1000);
  return `${two(Math.floor(seconds / 3600))}:${two(Math.floor(seconds / 60) % 60)}:${two(seconds % 60)}`;
}

function metaRow(line, settings) {
  const label = speakerLabel(line.speaker, settings);
  const parts = [];
  if (label) parts.push(`<span class="speaker-chip${label.isAlias ? ' named' : ''}">${escapeHtml(label.label)}</span>`);
  if (settings?.enableLanguageIdentification && line.language) {
    parts.push(`<span class="language-chip">${escapeHtml(String(line.language).toUpperCase())}</span>`);
  }
  const time = formatLineTime(line.startMs);
  if (time) parts.push(`<time class="segment-time">${time}</time>`);
  return parts.length ? `<div class="segment-meta">${parts.join('')}</div>` : '';
}

// `marks`: the word highlights and the line's key, for a source line.
function segment(line, state, marks = null) {
  const text = String(line.text ?? '').trimStart();
  // The whole attribute is escaped: with only its quotes escaped, a text
  // holding "&amp;" would be copied as "&".
  const copy = escapeHtml(text);
  let attrs = '';
  let body = escapeHtml(text);
  if (line.kind === 'source') {
    const lang = languageKey(line.language);
    const key = marks?.lineKey ?? null;
    body = renderWordMarks(text, marks?.highlights ?? [], lang, escapeHtml, state === 'final', key);
    if (state === 'final') {
      attrs = ` data-word-source="1" data-lang="${escapeHtml(lang ?? '')}" data-line-key="${escapeHtml(key ?? '')}"`;
    }
  }
  const kindClass = line.kind === 'translated' ? 'kind-translated no-meta' : `kind-${line.kind}`;
  return `<div class="transcript-segment ${state} ${kindClass}"><div class="segment-content">`
    + `<span class="segment-text ${state}" data-copy-text="${copy}"${attrs}>${body}</span></div></div>`;
}

export function renderLine(line, settings, state = 'final', marks = null) {
  const meta = line.kind === 'translated' ? '' : metaRow(line, settings);
  return `<div class="transcript-line ${state} ${speakerColorClass(line.speaker)}">${meta}${segment(line, state, marks)}</div>`;
}

export function renderPair(pair, settings, state = 'final', marks = null) {
  const { source, translated } = pair;
  const speaker = source?.speaker ?? translated?.speaker ?? null;
  const hasTranslation = Boolean(translated && String(translated.text ?? '').trimStart() !== '');
  const both = Boolean(source && String(source.text ?? '').trim() !== '' && hasTranslation);
  let html = `<div class="transcript-pair ${state} ${speakerColorClass(speaker)}${both ? ' has-both' : ''}">`;
  if (source) html += metaRow(source, settings) + segment(source, state, marks);
  if (hasTranslation) html += segment({ ...translated, kind: 'translated' }, state);
  return `${html}</div>`;
}

// The source lines' keys, handed out in line order over one render.
function keyedMarks(sources, highlights) {
  const keys = lineKeys(sources.map((line) => ({ text: String(line?.text ?? '').trimStart(), startMs: line?.startMs })));
  return keys.map((lineKey) => ({ lineKey, highlights }));
}

function renderTranscript(tokens, settings, state, wordHighlights) {
  const lines = assembleCaptionLines(tokens, settings, transcriptView(tokens, settings));
  if (lines.length === 0) {
    return state === 'final' ? `<div class="transcript-empty">${escapeHtml(translate('transcript.awaitingFinal'))}</div>` : '';
  }
  const highlights = Array.isArray(wordHighlights) ? wordHighlights : [];
  if (isTranslationMode(lines, settings)) {
    const pairs = pairTranslations(lines, settings);
    const marks = keyedMarks(pairs.map((p) => p.source), highlights);
    return pairs.map((p, i) => renderPair(p, settings, state, p.source ? marks[i] : null)).join('');
  }
  const marks = keyedMarks(lines.map((l) => (l.kind === 'source' ? l : null)), highlights);
  return lines.map((line, i) => renderLine(line, settings, state, marks[i])).join('');
}

export function renderFinalTranscript(tokens, settings = {}, wordHighlights = []) {
  return renderTranscript(tokens, settings, 'final', wordHighlights);
}

export function renderProvisionalTranscript(tokens, settings = {}, wordHighlights = []) {
  return renderTranscript(tokens, settings, 'provisional', wordHighlights);
}

const labelPrefix = (line, settings) => {
  const label = line ? speakerLabel(line.speaker, settings) : null;
  return label ? `[${label.label}] ` : '';
};

export function transcriptCopyText(tokens, settings = {}) {
  const lines = assembleCaptionLines(tokens, settings, transcriptView(tokens, settings));
  if (isTranslationMode(lines, settings)) {
    return pairTranslations(lines, settings).map(({ source, translated }) => {
      const parts = [];
      if (source) parts.push(`${labelPrefix(source, settings)}${String(source.text).trim()}`);
      if (translated) parts.push(String(translated.text).trim());
      return parts.join('\n');
    }).filter(Boolean).join('\n\n');
  }
  return lines.map((line) => `${line.kind === 'translated' ? '' : labelPrefix(line, settings)}${String(line.text).trim()}`).join('\n');
}

function earlier(a, b) {
  if (a === null || a === undefined) return b ?? null;
  if (b === null || b === undefined) return a;
  return Math.min(a, b);
}

function later(a, b) {
  if (a === null || a === undefined) return b ?? null;
  if (b === null || b === undefined) return a;
  return Math.max(a, b);
}

export function transcriptExportRows(tokens, settings = {}, withTokenIndexes = true) {
  const lines = assembleCaptionLines(tokens, settings, 'both', withTokenIndexes);
  const pairs = isTranslationMode(lines, settings)
    ? pairTranslations(lines, settings)
    : lines.map((line) => (line.kind === 'translated' ? { source: null, translated: line } : { source: line, translated: null }));
  const rows = [];
  for (const { source, translated } of pairs) {
    const row = {
      speaker: source?.speaker ?? translated?.speaker ?? '',
      original: String(source?.text ?? '').trim(),
      translated: String(translated?.text ?? '').trim(),
      startMs: earlier(source?.startMs, translated?.startMs),
      sourceStartMs: source?.startMs ?? null,
      endMs: later(source?.endMs, translated?.endMs),
      language: source?.language ?? translated?.language ?? null,
    };
    if (withTokenIndexes) {
      row.sourceTokens = source?.tokenIndexes ?? [];
      row.translatedTokens = translated?.tokenIndexes ?? [];
    }
    if (row.original !== '' || row.translated !== '') rows.push(row);
  }
  return rows;
}

const textsOf = (lines) => lines.map((l) => String(l.text ?? '').trim()).filter(Boolean);

export function transcriptSpeechText(tokens, settings = {}) {
  const lines = assembleCaptionLines(tokens, settings, 'both');
  const translated = textsOf(lines.filter((l) => l.kind === 'translated'));
  if (isTranslationMode(lines, settings) && translated.length > 0) return translated.join('\n\n');
  return textsOf(lines.filter((l) => l.kind === 'source')).join('\n\n');
}

export function recentTranscriptText(tokens, settings = {}, count = 4) {
  const lines = assembleCaptionLines(tokens, settings, 'both');
  const n = Math.max(1, count);
  const translated = textsOf(lines.filter((l) => l.kind === 'translated'));
  const source = textsOf(lines.filter((l) => l.kind === 'source'));
  const chosen = isTranslationMode(lines, settings) && translated.length > 0 ? translated : source;
  return chosen.slice(-n).join('\n\n');
}

export function renderLogLines(logs, language = getUiLanguage()) {
  const clock = new Intl.DateTimeFormat(language, { hour: '2-digit', minute: '2-digit', second: '2-digit', hourCycle: 'h23' });
  return (Array.isArray(logs) ? logs : []).map((entry) => {
    const at = new Date(entry?.tsMs ?? Date.now());
    const ts = Number.isNaN(at.getTime()) ? '' : clock.format(at);
    const level = String(entry?.level ?? 'info').replace(/[^A-Za-z0-9_-]/g, '');
    return `<div class="log-line level-${level}"><span class="log-ts">${escapeHtml(ts)}</span> `
      + `<span class="log-cat">[${escapeHtml(entry?.category ?? '')}]</span> <span class="log-msg">${escapeHtml(entry?.message ?? '')}</span></div>`;
  }).join('');
}

const EXPORT_NULLABLE = ['startMs', 'endMs', 'speaker', 'language', 'confidence', 'sourceLanguage', 'translationStatus', 'segmentId'];

// The back end's token form: twelve keys in a fixed order.
export function toExportTokens(tokens) {
  return (Array.isArray(tokens) ? tokens : []).map((token) => {
    const t = token ?? {};
    const out = { text: t.text === undefined || t.text === null ? '' : String(t.text), isFinal: Boolean(t.isFinal) };
    for (const key of EXPORT_NULLABLE) out[key] = t[key] ?? null;
    out.isEndpoint = Boolean(t.isEndpoint);
    out.isSoftEndpoint = Boolean(t.isSoftEndpoint);
    return out;
  });
}

// The lines an entry's transcript is sent and written as.
export function transcriptLines(finalTokens, settings = {}) {
  return transcriptExportRows(Array.isArray(finalTokens) ? finalTokens : [], settings, false).map((row) => {
    const line = { speaker: row.speaker, original: row.original, translated: row.translated, timestamp: row.startMs ?? 0 };
    if (row.language) line.language = row.language;
    return line;
  });
}
