// The transcript as HTML (final and provisional areas) and as plain text
// for copying, export rows, live speech, the recent captions and the log
// panel, all built from the caption lines.
import {
  assembleCaptionLines, pairTranslations, speakerLabel, speakerColorClass, isTranslationMode, transcriptView,
} from './caption-lines.js';
import { escapeHtml } from './format.js';
import { translate, getUiLanguage } from './strings.js';

export { escapeHtml };

const two = (n) => String(n).padStart(2, '0');

export function formatLineTime(startMs) {
  if (typeof startMs !== 'number' || !Number.isFinite(startMs) || startMs < 0) return '';
  const seconds = Math.floor(startMs / 1000);
  return `${two(Math.floor(seconds / 3600))}:${two(Math.floor(seconds / 60) % 60)}:${two(seconds % 60)}`;
}

const baseLanguage = (language) => String(language ?? '').trim().toLowerCase().replace('_', '-').split('-')[0];

// The key a source line is known by (its start and its text).
export function lineKey(line) {
  return `${line.startMs ?? ''}|${String(line.text ?? '').trim()}`;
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

function segment(line, state) {
  const text = String(line.text ?? '').trimStart();
  // The whole attribute is escaped: with only its quotes escaped, a text
  // holding "&amp;" would be copied as "&".
  const copy = escapeHtml(text);
  let attrs = '';
  if (line.kind === 'source' && state === 'final') {
    attrs = ` data-word-source="1" data-lang="${escapeHtml(baseLanguage(line.language))}" data-line-key="${escapeHtml(lineKey(line))}"`;
  }
  const kindClass = line.kind === 'translated' ? 'kind-translated no-meta' : `kind-${line.kind}`;
  return `<div class="transcript-segment ${state} ${kindClass}"><div class="segment-content">`
    + `<span class="segment-text ${state}" data-copy-text="${copy}"${attrs}>${escapeHtml(text)}</span></div></div>`;
}

export function renderLine(line, settings, state = 'final') {
  const meta = line.kind === 'translated' ? '' : metaRow(line, settings);
  return `<div class="transcript-line ${state} ${speakerColorClass(line.speaker)}">${meta}${segment(line, state)}</div>`;
}

export function renderPair(pair, settings, state = 'final') {
  const { source, translated } = pair;
  const speaker = source?.speaker ?? translated?.speaker ?? null;
  const hasTranslation = Boolean(translated && String(translated.text ?? '').trimStart() !== '');
  const both = Boolean(source && String(source.text ?? '').trim() !== '' && hasTranslation);
  let html = `<div class="transcript-pair ${state} ${speakerColorClass(speaker)}${both ? ' has-both' : ''}">`;
  if (source) html += metaRow(source, settings) + segment(source, state);
  if (hasTranslation) html += segment({ ...translated, kind: 'translated' }, state);
  return `${html}</div>`;
}

function renderTranscript(tokens, settings, state) {
  const lines = assembleCaptionLines(tokens, settings, transcriptView(tokens, settings));
  if (lines.length === 0) {
    return state === 'final' ? `<div class="transcript-empty">${escapeHtml(translate('transcript.awaitingFinal'))}</div>` : '';
  }
  if (isTranslationMode(lines, settings)) return pairTranslations(lines, settings).map((p) => renderPair(p, settings, state)).join('');
  return lines.map((line) => renderLine(line, settings, state)).join('');
}

export function renderFinalTranscript(tokens, settings = {}) {
  return renderTranscript(tokens, settings, 'final');
}

export function renderProvisionalTranscript(tokens, settings = {}) {
  return renderTranscript(tokens, settings, 'provisional');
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
