// The library's export files as text: the normalised export line, cue
// times, the TXT, JSON, SRT, VTT and Markdown layouts, the copy text and
// the proposed file names. Pure functions.
import { normalizeSpeakerId } from '../../shared/caption-lines.js';
import { transcriptCopyText, transcriptExportRows } from '../../shared/transcript-render.js';
import { automaticTitleForm } from './merge.js';

export const MAX_TIME_MS = 86_400_000;
export const POSITION_STEP_MS = 2000;
export const MIN_CUE_MS = 1500;
export const MAX_CUE_MS = 9000;
export const CUE_MS_PER_CHAR = 45;
export const TEXT_MIME = 'text/plain;charset=utf-8';
export const JSON_MIME = 'application/json;charset=utf-8';
export const VTT_MIME = 'text/vtt;charset=utf-8';
export const MARKDOWN_MIME = 'text/markdown;charset=utf-8';

const text = (v) => (v === null || v === undefined ? '' : String(v));

// A time of a line: a finite number from 0 to 24 hours, floored; else null.
export function validTime(value) {
  if (typeof value !== 'number' || !Number.isFinite(value) || value < 0 || value > MAX_TIME_MS) return null;
  return Math.floor(value);
}

const firstValid = (...values) => {
  for (const v of values) {
    const ms = validTime(v);
    if (ms !== null) return ms;
  }
  return null;
};

// Every field of the source line is kept; the export fields are set.
export function exportLine(raw) {
  const line = raw ?? {};
  return {
    ...line,
    speaker: text(line.speaker ?? line.speakerName).trim(),
    original: text(line.original ?? line.text),
    translated: text(line.translated ?? line.translation),
    startMs: firstValid(line.startMs, line.start_ms, line.timeMs, line.offsetMs),
    endMs: firstValid(line.endMs, line.end_ms),
    timestamp: line.timestamp ?? null,
    language: line.language ?? null,
  };
}

export function cueTimes(line, index) {
  const start = line.startMs ?? validTime(line.timestamp) ?? index * POSITION_STEP_MS;
  if (line.endMs !== null && line.endMs !== undefined && line.endMs > start) return { start, end: line.endMs };
  const chars = [...(line.original !== '' ? line.original : line.translated)].length;
  return { start, end: start + Math.max(MIN_CUE_MS, Math.min(MAX_CUE_MS, CUE_MS_PER_CHAR * chars)) };
}

const two = (n) => String(n).padStart(2, '0');

// 00:01:05,250 (or with a dot): hours of at least two digits.
export function timeStamp(ms, separator) {
  const whole = Math.max(0, Math.floor(ms));
  const h = Math.floor(whole / 3_600_000);
  const m = Math.floor(whole / 60_000) % 60;
  const s = Math.floor(whole / 1000) % 60;
  return `${two(h)}:${two(m)}:${two(s)}${separator}${String(whole % 1000).padStart(3, '0')}`;
}

const mainText = (line) => (line.original !== '' ? line.original : line.translated);
const both = (line) => line.original !== '' && line.translated !== '';

export function txtLayout(lines) {
  return lines.map(exportLine).map((line, i) => {
    let out = `[${timeStamp(cueTimes(line, i).start, ',')}] `;
    if (line.speaker) out += `${line.speaker}: `;
    out += mainText(line);
    if (line.translated !== '') out += `\n  -> ${line.translated}`;
    return out;
  }).join('\n\n');
}

export function jsonLayout(title, lines) {
  return JSON.stringify({ title, transcript: lines.map(exportLine) }, null, 2);
}

export function srtLayout(lines) {
  return lines.map(exportLine).map((line, i) => {
    const { start, end } = cueTimes(line, i);
    let body = `${line.speaker ? `${line.speaker}: ` : ''}${mainText(line)}`;
    if (both(line)) body += `\n-> ${line.translated}`;
    return `${i + 1}\n${timeStamp(start, ',')} --> ${timeStamp(end, ',')}\n${body}`;
  }).join('\n\n');
}

// Cue text is markup in WebVTT: its three special characters are escaped.
const vttText = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

export function vttLayout(lines) {
  const cues = lines.map(exportLine).map((line, i) => {
    const { start, end } = cueTimes(line, i);
    let body = `${line.speaker ? `<v ${vttText(line.speaker)}>` : ''}${vttText(mainText(line))}`;
    if (both(line)) body += `\n-> ${vttText(line.translated)}`;
    return `${timeStamp(start, '.')} --> ${timeStamp(end, '.')}\n${body}`;
  });
  return ['WEBVTT', '', cues.join('\n\n')].join('\n');
}

// The layout of a non-session item (and of a session's SRT and VTT).
export function linesLayout(format, title, lines) {
  if (format === 'json') return { body: jsonLayout(title, lines), mime: JSON_MIME };
  if (format === 'srt') return { body: srtLayout(lines), mime: TEXT_MIME };
  if (format === 'vtt') return { body: vttLayout(lines), mime: VTT_MIME };
  return { body: txtLayout(lines), mime: TEXT_MIME };
}

// --- sessions ---------------------------------------------------------------------------

// A session's SRT and VTT: one cue per final token with text.
export function sessionCueLines(finalTokens) {
  return (finalTokens ?? []).filter((t) => text(t?.text).trim() !== '').map((t) => ({
    speaker: t.speaker ?? '',
    original: text(t.text).trim(),
    translated: '',
    startMs: t.startMs ?? 0,
    endMs: t.endMs ?? null,
    language: t.language ?? t.sourceLanguage ?? null,
  }));
}

// A session export's text: `detail` is the loaded session, `speaker` the
// label of a speaker export or null.
export function sessionExport(format, detail, { settings = {}, speaker = null, untitled = 'Untitled' } = {}) {
  const finals = detail.finalTokens ?? [];
  const provisional = detail.provisionalTokens ?? [];
  if (format === 'txt') return { body: transcriptCopyText(finals, settings), mime: TEXT_MIME };
  if (format === 'json') {
    const startedAt = Number.isFinite(detail.startedAtMs) ? new Date(detail.startedAtMs).toISOString() : null;
    const doc = {
      sessionTitle: text(detail.title).trim() || untitled,
      startedAt,
      mode: detail.mode ?? null,
      speaker,
      finalTokens: finals,
      provisionalTokens: provisional,
    };
    return { body: JSON.stringify(doc, null, 2), mime: 'application/json' };
  }
  return linesLayout(format, text(detail.title).trim() || untitled, sessionCueLines(finals));
}

// The tokens of one speaker, matched by its normalised id.
export function speakerTokens(tokens, speaker) {
  const id = normalizeSpeakerId(speaker);
  return (tokens ?? []).filter((t) => normalizeSpeakerId(t?.speaker) === id);
}

// Tokens with the user's names of their speakers as `speaker`.
export function withAliases(tokens, settings = {}) {
  const names = settings?.speakerLabels ?? {};
  return (tokens ?? []).map((t) => {
    const id = normalizeSpeakerId(t?.speaker);
    const alias = id !== null ? names[id] : undefined;
    return typeof alias === 'string' && alias.trim() !== '' ? { ...t, speaker: alias } : t;
  });
}

// --- file names -------------------------------------------------------------------------

const NAME_UNSAFE = /[/\\?%*:|"<>]/g;
const utcDate = (ms) => new Date(ms).toISOString().slice(0, 10);
const pad2 = (n) => String(n).padStart(2, '0');

// The local date and time as "YYYY-MM-DD HH-MM", whatever the locale.
function localStamp(ms) {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())} ${pad2(d.getHours())}-${pad2(d.getMinutes())}`;
}

// "<title>[-<speaker>]-<YYYY-MM-DD>.<extension>". An automatic session title
// ("Session 12/16/26, 8:37 AM") is a date already: the name keeps its words
// with the session's own date and time in place of the locale's date
// ("Session 2026-12-16 08-37"), so the date is not written twice.
export function exportFileName(title, timeMs, extension, { speaker = null, nowMs = Date.now() } = {}) {
  const who = speaker === null ? '' : `-${text(speaker).replace(NAME_UNSAFE, '-')}`;
  const when = Number.isFinite(timeMs) && timeMs > 0 ? timeMs : nowMs;
  const automatic = automaticTitleForm(title);
  if (automatic) {
    const name = `${automatic.prefix}${localStamp(when)}${automatic.suffix}`.replace(NAME_UNSAFE, '-').trim();
    return `${name}${who}.${extension}`;
  }
  const base = text(title).replace(NAME_UNSAFE, '-').trim() || 'transcript';
  return `${base}${who}-${utcDate(when)}.${extension}`;
}

export const todayUtc = (nowMs = Date.now()) => utcDate(nowMs);

// --- copy text and the AI hand-off ----------------------------------------------------------

// The copy text of lines that do not come from a local session.
export function linesCopyText(lines) {
  return (lines ?? []).map(exportLine).map((line) => {
    let out = `${line.speaker ? `[${line.speaker}] ` : ''}${line.original}`;
    if (line.translated !== '') out += `\n  → ${line.translated}`;
    return out;
  }).join('\n\n');
}

// A line's speaker as shown: the user's name, Person A or B, "Speaker N".
export function lineSpeakerName(speaker, { settings = {}, t = (k) => k, format = (k) => k } = {}) {
  const raw = text(speaker).trim();
  if (raw === '') return '';
  const id = normalizeSpeakerId(raw) ?? raw;
  const alias = settings?.speakerLabels?.[id];
  if (typeof alias === 'string' && alias.trim() !== '') return alias.trim();
  if (raw === 'A') return t('history.personA');
  if (raw === 'B') return t('history.personB');
  if (/^\d+$/.test(id)) return format('history.speakerNumber', { 0: id });
  return raw;
}

function clock(ms) {
  const s = Math.floor(ms / 1000);
  return `${two(Math.floor(s / 3600))}:${two(Math.floor(s / 60) % 60)}:${two(s % 60)}`;
}

// A session's lines for the hand-off: its export rows from the final tokens.
export function sessionHandoffLines(finalTokens, settings = {}) {
  return transcriptExportRows(finalTokens ?? [], settings, false).map((row) => ({
    speaker: row.speaker, original: row.original, translated: row.translated, timestamp: row.startMs, language: row.language,
  }));
}

// The Markdown document: heading, a facts line, then one block per line.
// Empty without any line.
export function markdownDocument({ title, facts = [], lines = [], speakerName = (s) => text(s).trim() }) {
  const blocks = [];
  for (const raw of lines) {
    const line = exportLine(raw);
    const main = mainText(line);
    if (main === '') continue;
    const start = line.startMs ?? validTime(line.timestamp);
    const who = speakerName(line.speaker);
    let out = `${start !== null ? `[${clock(start)}] ` : ''}${who ? `${who}: ` : ''}${main}`;
    if (both(line)) out += `\n→ ${line.translated}`;
    blocks.push(out);
  }
  if (blocks.length === 0) return '';
  const head = [`# ${text(title)}`];
  const factsLine = facts.filter((f) => text(f) !== '').join(' · ');
  if (factsLine !== '') head.push(factsLine);
  return [head.join('\n'), ...blocks].join('\n\n');
}

// The audio download's name: the title made safe, cut to 80 characters,
// the track and the extension of its type.
export function audioFileName(title, track, mime) {
  const base = (text(title).trim() || 'recording').replace(/[\\/:*?"<>|]+/g, '_').slice(0, 80);
  const type = text(mime).toLowerCase();
  let ext = 'wav';
  if (type.includes('mpeg') || type.includes('mp3')) ext = 'mp3';
  else if (type.includes('wav')) ext = 'wav';
  else if (type.includes('webm')) ext = 'webm';
  else if (type.includes('ogg')) ext = 'ogg';
  else if (type.includes('mp4') || type.includes('aac')) ext = 'm4a';
  return `${base}-${track === 'tts' ? 'translated' : 'original'}.${ext}`;
}
