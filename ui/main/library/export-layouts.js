// The library's export files as text: the normalised export line, cue
// times, the TXT, JSON, SRT, VTT and Markdown layouts, the copy text and
// the proposed file names. Pure functions.
import { normalizeSpeakerId, speakerLabel, tokenKind, END_MARKERS } from '../../shared/caption-lines.js';
import { transcriptCopyText, transcriptExportRows } from '../../shared/transcript-render.js';
import { automaticTitleForm } from './merge.js';

export const MAX_TIME_MS = 86_400_000;
export const POSITION_STEP_MS = 2000;
export const MIN_CUE_MS = 1500;
export const MAX_CUE_MS = 9000;
export const CUE_MS_PER_CHAR = 45;
export const MAX_CUE_SPAN_MS = 7000;
export const CUE_ROW_CHARS = 42;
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

// --- subtitle cues ----------------------------------------------------------------------

// Break opportunities: white space, and the boundary between two words of a
// script written without spaces.
const WORDS = typeof Intl === 'object' && typeof Intl.Segmenter === 'function' ? new Intl.Segmenter('und', { granularity: 'word' }) : null;
const SPACE = /^\s+$/u;

// A text's unbreakable runs: {text, spaced (white space before it), from, to}
// with `from` and `to` offsets into the text.
function wordRuns(text) {
  const pieces = WORDS ? [...WORDS.segment(text)] : [...text.matchAll(/\s+|\S+/gu)].map((m) => ({ segment: m[0], index: m.index, isWordLike: false }));
  const runs = [];
  let run = null;
  let spaced = false;
  let lastWordLike = false;
  for (const { segment, index, isWordLike } of pieces) {
    if (SPACE.test(segment)) {
      if (run) runs.push(run);
      run = null;
      spaced = true;
      continue;
    }
    if (run && !(isWordLike && lastWordLike)) {
      run.text += segment;
      run.to = index + segment.length;
    } else {
      if (run) runs.push(run);
      run = { text: segment, spaced, from: index, to: index + segment.length };
    }
    lastWordLike = Boolean(isWordLike);
    spaced = false;
  }
  if (run) runs.push(run);
  return runs;
}

// East Asian wide characters take two columns.
const WIDE = /[\u1100-\u115f\u2e80-\u303e\u3041-\ua4cf\uac00-\ud7a3\uf900-\ufaff\ufe30-\ufe4f\uff00-\uff60\uffe0-\uffe6\u{20000}-\u{3fffd}]/u;
function columns(text) {
  let n = 0;
  for (const ch of text) n += WIDE.test(ch) ? 2 : 1;
  return n;
}

const joinRuns = (runs) => runs.map((r, i) => (i > 0 && r.spaced ? ` ${r.text}` : r.text)).join('');

// The runs as one row, or as two balanced rows, each at most 42 columns with
// `lead` columns taken before the first (a run longer than a row alone on
// it); null when they do not fit.
function rowsOf(runs, lead) {
  const whole = joinRuns(runs);
  if (runs.length === 1 || lead + columns(whole) <= CUE_ROW_CHARS) return [whole];
  let best = null;
  for (let k = 1; k < runs.length; k += 1) {
    const rows = [joinRuns(runs.slice(0, k)), joinRuns(runs.slice(k))];
    const first = lead + columns(rows[0]);
    const second = columns(rows[1]);
    const fits = (first <= CUE_ROW_CHARS || k === 1) && (second <= CUE_ROW_CHARS || k === runs.length - 1);
    if (fits && (!best || Math.max(first, second) < best.widest)) best = { rows, widest: Math.max(first, second) };
  }
  return best?.rows ?? null;
}

// The runs filled into as many rows of 42 columns as they need: for a part
// that two rows cannot hold.
function wrappedRows(runs, lead) {
  const rows = [];
  let row = [];
  for (const run of runs) {
    if (row.length > 0 && (rows.length === 0 ? lead : 0) + columns(joinRuns([...row, run])) > CUE_ROW_CHARS) {
      rows.push(joinRuns(row));
      row = [];
    }
    row.push(run);
  }
  if (row.length > 0) rows.push(joinRuns(row));
  return rows;
}

// Cut positions (the run index each part begins at, then the end) of `n`
// parts of about equal width, none empty.
function balancedCuts(runs, n) {
  const ends = [];
  let total = 0;
  for (const r of runs) {
    total += columns(r.text) + (r.spaced ? 1 : 0);
    ends.push(total);
  }
  const cuts = [0];
  for (let k = 1; k < n; k += 1) {
    const target = (total * k) / n;
    let cut = cuts.at(-1) + 1;
    for (let j = cut + 1; j <= runs.length - (n - k); j += 1) {
      if (Math.abs(ends[j - 1] - target) < Math.abs(ends[cut - 1] - target)) cut = j;
    }
    cuts.push(cut);
  }
  cuts.push(runs.length);
  return cuts;
}

// The time at a share of a line's text: by its tokens' times where the line
// carries them (`spans`: the characters and times of each token), else in
// proportion between its start and end. At a token boundary a start reads
// the next token's start, an end the previous token's end.
function timeAt(line, share, start, end, edge) {
  const spans = Array.isArray(line.spans) ? line.spans.filter((s) => s.chars > 0) : [];
  const timed = spans.length > 0 && spans.every((s) => validTime(s.startMs) !== null && validTime(s.endMs) !== null && s.endMs >= s.startMs)
    && spans.at(-1).endMs > spans[0].startMs;
  let t = start + (end - start) * share;
  if (timed) {
    let pos = share * spans.reduce((n, s) => n + s.chars, 0);
    t = spans.at(-1).endMs;
    for (const s of spans) {
      if (edge === 'start' ? pos < s.chars : pos <= s.chars) {
        // The blank a token's text starts with is no speech of its own.
        const lead = Math.min(s.lead ?? 0, s.chars - 1);
        t = s.startMs + ((s.endMs - s.startMs) * Math.max(0, pos - lead)) / (s.chars - lead);
        break;
      }
      pos -= s.chars;
    }
  }
  return Math.round(Math.min(end, Math.max(start, t)));
}

// One export line as cues: its text under its speaker, the translation's
// "-> " rows under it, cut at word boundaries into as few cues as keep each
// within 7 s and each text within two rows of about 42 columns (evened out
// where that holds). A cue takes the translation's words of the same share
// of the line.
function lineCues(line, index) {
  const { start, end } = cueTimes(line, index);
  const main = mainText(line);
  const runs = wordRuns(main);
  if (runs.length === 0) return [];
  const translated = both(line) ? wordRuns(line.translated) : [];
  const lead = line.speaker ? columns(line.speaker) + 2 : 0;
  const share = (i) => (i <= 0 ? 0 : runs[i].from / main.length);
  const middle = (r) => (r.from + r.to) / 2 / line.translated.length;

  // The cue of runs [i, j).
  const part = (i, j) => {
    const last = j >= runs.length;
    const own = translated.filter((r) => middle(r) >= share(i) && (last || middle(r) < share(j)));
    return {
      start: i === 0 ? start : timeAt(line, share(i), start, end, 'start'),
      end: last ? end : timeAt(line, runs[j - 1].to / main.length, start, end, 'end'),
      runs: runs.slice(i, j),
      own,
      main: rowsOf(runs.slice(i, j), lead),
      translated: own.length > 0 ? rowsOf(own, 3) : [],
    };
  };
  const fits = (c) => c.main !== null && c.translated !== null && c.end - c.start <= MAX_CUE_SPAN_MS;

  // As few cues as fit, filled from the start; then as many evened out.
  const greedy = [];
  for (let i = 0; i < runs.length;) {
    let j = i + 1;
    while (j < runs.length && fits(part(i, j + 1))) j += 1;
    greedy.push(part(i, j));
    i = j;
  }
  const cuts = balancedCuts(runs, greedy.length);
  const even = cuts.slice(1).map((j, k) => part(cuts[k], j));
  return (even.every(fits) ? even : greedy).map((c) => ({
    start: c.start,
    end: c.end,
    blocks: [{ speaker: line.speaker, main: c.main ?? wrappedRows(c.runs, lead), translated: c.translated ?? wrappedRows(c.own, 3) }],
  }));
}

// The cues of export lines in time order, none overlapping the next: a cue
// ends where the next begins, and cues starting together share one.
export function subtitleCues(lines) {
  const cues = (lines ?? []).map(exportLine).flatMap((line, i) => lineCues(line, i));
  cues.sort((a, b) => a.start - b.start);
  const out = [];
  for (const cue of cues) {
    const last = out.at(-1);
    if (last && cue.start <= last.start) {
      last.blocks.push(...cue.blocks);
      last.end = Math.max(last.end, cue.end);
      continue;
    }
    if (last && last.end > cue.start) last.end = cue.start;
    out.push(cue);
  }
  return out;
}

export function srtLayout(lines) {
  return subtitleCues(lines).map((cue, i) => {
    const body = cue.blocks.flatMap((b) => [
      ...b.main.map((row, k) => (k === 0 && b.speaker ? `${b.speaker}: ${row}` : row)),
      ...b.translated.map((row, k) => (k === 0 ? `-> ${row}` : row)),
    ]);
    return `${i + 1}\n${timeStamp(cue.start, ',')} --> ${timeStamp(cue.end, ',')}\n${body.join('\n')}`;
  }).join('\n\n');
}

// Cue text is markup in WebVTT: its three special characters are escaped
// (the arrow's too, which some readers would take for the end of a tag).
const vttText = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

export function vttLayout(lines) {
  const cues = subtitleCues(lines).map((cue) => {
    const body = cue.blocks.flatMap((b) => [
      ...b.main.map((row, k) => (k === 0 && b.speaker ? `<v ${vttText(b.speaker)}>${vttText(row)}` : vttText(row))),
      ...b.translated.map((row, k) => (k === 0 ? `-&gt; ${vttText(row)}` : vttText(row))),
    ]);
    return `${timeStamp(cue.start, '.')} --> ${timeStamp(cue.end, '.')}\n${body.join('\n')}`;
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

// A session's SRT and VTT lines: its caption lines as the live screen
// assembles them, each under its speaker's shown name, from its first
// token's start to its last token's end, with the tokens' times for cutting
// a long line.
export function sessionCueLines(finalTokens, settings = {}) {
  const tokens = finalTokens ?? [];
  return transcriptExportRows(tokens, settings, true).map((row) => {
    const own = (row.original !== '' ? row.sourceTokens : row.translatedTokens).map((i) => tokens[i]);
    const starts = own.map((t) => validTime(t.startMs)).filter((v) => v !== null);
    const ends = own.map((t) => validTime(t.endMs)).filter((v) => v !== null);
    return {
      speaker: speakerLabel(row.speaker, settings)?.label ?? '',
      original: row.original,
      translated: row.translated,
      startMs: starts.length > 0 ? starts.reduce((a, b) => Math.min(a, b)) : null,
      endMs: ends.length > 0 ? ends.reduce((a, b) => Math.max(a, b)) : null,
      language: row.language,
      spans: own.map((t) => {
        const said = text(t.text).replace(END_MARKERS, '');
        return { chars: said.length, lead: said.length - said.trimStart().length, startMs: t.startMs, endMs: t.endMs };
      }),
    };
  });
}

// The mode a session had: one that holds a translation translated, whatever
// mode its entry was filed with.
export function sessionMode(mode, tokens) {
  const translated = (tokens ?? []).some((t) => t && tokenKind(t) === 'translated' && text(t.text).replace(END_MARKERS, '').trim() !== '');
  return translated ? 'transcribe_translate' : mode ?? null;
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
      mode: sessionMode(detail.mode, [...finals, ...provisional]),
      speaker,
      finalTokens: finals,
      provisionalTokens: provisional,
    };
    return { body: JSON.stringify(doc, null, 2), mime: 'application/json' };
  }
  return linesLayout(format, text(detail.title).trim() || untitled, sessionCueLines(finals, settings));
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
