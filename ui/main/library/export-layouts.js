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

// What the subtitles hold: the source, its translation, or both (the
// translation under its source).
export const SUBTITLE_LANGUAGES = Object.freeze(['both', 'source', 'translation']);
export const subtitleLanguages = (value) => (SUBTITLE_LANGUAGES.includes(value) ? value : 'both');

export const MIN_CUE_SPAN_MS = 800;
// Characters a second a reader keeps up with at most, and comfortably.
export const MAX_READING_CPS = 20;
export const COMFORT_READING_CPS = 17;
// Characters of a row in scripts of wide characters (Chinese, Japanese,
// Korean) and in Thai.
export const WIDE_ROW_CHARS = 16;
export const THAI_ROW_CHARS = 20;
// How far before its first word a cue may begin, to give a fast line time.
export const MAX_LEAD_IN_MS = 1000;
const ROWS_PER_LANGUAGE = 2;
const ARROW = '-> ';

// Break opportunities: white space, and the boundary between two words of a
// script written without spaces.
const WORDS = typeof Intl === 'object' && typeof Intl.Segmenter === 'function' ? new Intl.Segmenter('und', { granularity: 'word' }) : null;
const GRAPHEMES = typeof Intl === 'object' && typeof Intl.Segmenter === 'function' ? new Intl.Segmenter('und', { granularity: 'grapheme' }) : null;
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

// Characters as a reader counts them: a letter with its marks is one.
export function readingChars(text) {
  const s = String(text ?? '');
  if (!GRAPHEMES) return [...s].length;
  let n = 0;
  for (const _ of GRAPHEMES.segment(s)) n += 1;
  return n;
}

const WIDE = /[\u1100-\u115f\u2e80-\u303e\u3041-\ua4cf\uac00-\ud7a3\uf900-\ufaff\ufe30-\ufe4f\uff00-\uff60\uffe0-\uffe6\u{20000}-\u{3fffd}]/u;
const WIDE_ALL = new RegExp(WIDE.source, 'gu');
const THAI_ALL = /[\u0e00-\u0e7f]/gu;

// The characters a row of this text holds: fewer where most of its letters
// are wide characters or Thai.
export function rowLimit(text) {
  const letters = String(text ?? '').replace(/[\s\p{P}\p{S}\d]/gu, '');
  const total = [...letters].length;
  if (total === 0) return CUE_ROW_CHARS;
  if ((letters.match(WIDE_ALL)?.length ?? 0) * 2 > total) return WIDE_ROW_CHARS;
  if ((letters.match(THAI_ALL)?.length ?? 0) * 2 > total) return THAI_ROW_CHARS;
  return CUE_ROW_CHARS;
}

const joinRuns = (runs) => runs.map((r, i) => (i > 0 && r.spaced ? ` ${r.text}` : r.text)).join('');
const PHRASE_END = /[,;:.!?，、。！？…]$/u;

// The runs as one row, or as two rows of at most `limit` characters with
// `lead` characters taken before the first (a run longer than a row alone
// on it); two rows are as even as they can be, a break after a phrase's
// punctuation preferred where it costs a few characters; null when they do
// not fit.
function rowsOf(runs, lead, limit) {
  const whole = joinRuns(runs);
  if (runs.length === 1 || lead + readingChars(whole) <= limit) return [whole];
  let best = null;
  for (let k = 1; k < runs.length; k += 1) {
    const rows = [joinRuns(runs.slice(0, k)), joinRuns(runs.slice(k))];
    const first = lead + readingChars(rows[0]);
    const second = readingChars(rows[1]);
    const fits = (first <= limit || k === 1) && (second <= limit || k === runs.length - 1);
    const cost = Math.max(first, second) - (PHRASE_END.test(runs[k - 1].text) ? 4 : 0);
    if (fits && (!best || cost < best.cost)) best = { rows, cost };
  }
  return best?.rows ?? null;
}

// The runs filled into as many rows as they need: for a part that two rows
// cannot hold.
function wrappedRows(runs, lead, limit) {
  const rows = [];
  let row = [];
  for (const run of runs) {
    if (row.length > 0 && (rows.length === 0 ? lead : 0) + readingChars(joinRuns([...row, run])) > limit) {
      rows.push(joinRuns(row));
      row = [];
    }
    row.push(run);
  }
  if (row.length > 0) rows.push(joinRuns(row));
  return rows;
}

// Cut positions (the run index each part begins at, then the end) of `n`
// parts of about equal length, none empty.
function balancedCuts(runs, n) {
  const ends = [];
  let total = 0;
  for (const r of runs) {
    total += readingChars(r.text) + (r.spaced ? 1 : 0);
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

// The texts of a line the subtitles hold: `main` on top (the source, or the
// translation), `under` below it (the translation, in "both"). A line that
// has only one of them shows that one.
function lineTexts(line, languages) {
  if (languages === 'translation') return { main: line.translated !== '' ? line.translated : line.original, under: '' };
  if (languages === 'source') return { main: mainText(line), under: '' };
  return { main: mainText(line), under: both(line) ? line.translated : '' };
}

// One export line as cue parts, cut at word boundaries into as few parts as
// keep each within 7 s of speech and each language within two rows (evened
// out where that holds). A part takes the words under it of the same share
// of the line. `named`: the part that begins the line writes its speaker.
function lineParts(line, index, languages, named) {
  const { start, end } = cueTimes(line, index);
  const { main, under } = lineTexts(line, languages);
  const runs = wordRuns(main);
  if (runs.length === 0) return [];
  const below = under !== '' ? wordRuns(under) : [];
  const mainLimit = rowLimit(main);
  const underLimit = rowLimit(under);
  const lead = named && line.speaker ? readingChars(line.speaker) + 2 : 0;
  const share = (i) => (i <= 0 ? 0 : runs[i].from / main.length);
  const middle = (r) => (r.from + r.to) / 2 / under.length;

  // The part of runs [i, j).
  const part = (i, j) => {
    const last = j >= runs.length;
    const own = below.filter((r) => middle(r) >= share(i) && (last || middle(r) < share(j)));
    const first = i === 0 ? lead : 0;
    return {
      start: i === 0 ? start : timeAt(line, share(i), start, end, 'start'),
      end: last ? end : timeAt(line, runs[j - 1].to / main.length, start, end, 'end'),
      runs: runs.slice(i, j),
      own,
      first,
      main: rowsOf(runs.slice(i, j), first, mainLimit),
      under: own.length > 0 ? rowsOf(own, ARROW.length, underLimit) : [],
    };
  };
  const fits = (c) => c.main !== null && c.under !== null && c.end - c.start <= MAX_CUE_SPAN_MS;

  // As few parts as fit, filled from the start; then as many evened out.
  const greedy = [];
  for (let i = 0; i < runs.length;) {
    let j = i + 1;
    while (j < runs.length && fits(part(i, j + 1))) j += 1;
    greedy.push(part(i, j));
    i = j;
  }
  const cuts = balancedCuts(runs, greedy.length);
  const even = cuts.slice(1).map((j, k) => part(cuts[k], j));
  return (even.every(fits) ? even : greedy).map((c, k) => ({
    start: c.start,
    end: c.end,
    blocks: [{
      speaker: line.speaker,
      named: named && k === 0 && line.speaker !== '',
      main: c.main ?? wrappedRows(c.runs, c.first, mainLimit),
      translated: c.under ?? wrappedRows(c.own, ARROW.length, underLimit),
    }],
  }));
}

const rowCount = (cue, side) => cue.blocks.reduce((n, b) => n + b[side].length, 0);
const cueChars = (cue, side) => readingChars(cue.blocks.flatMap((b) => b[side]).join(' '));

// The time a cue needs on screen at `cps` characters a second (each
// language read on its own), at least the shortest cue.
function needMs(cue, cps) {
  const chars = Math.max(cueChars(cue, 'main'), cueChars(cue, 'translated'));
  return Math.max(MIN_CUE_SPAN_MS, Math.ceil((chars * 1000) / cps));
}

// The cues in time order, none overlapping the next. Each stays at least
// 0.8 s and at most 7 s, and ends after its words are read: at 17
// characters a second where the silence before the next cue allows, at 20
// at most. Time is taken from the silence after it first, then from the
// silence before it; a cue that still lacks time pushes the next one later.
// Parts that start together share a cue while each language keeps two rows.
function timeCues(parts) {
  parts.sort((a, b) => a.start - b.start);
  const cues = [];
  for (const part of parts) {
    const last = cues.at(-1);
    if (last && part.start <= last.start
      && rowCount(last, 'main') + rowCount(part, 'main') <= ROWS_PER_LANGUAGE
      && rowCount(last, 'translated') + rowCount(part, 'translated') <= ROWS_PER_LANGUAGE) {
      last.blocks.push(...part.blocks);
      last.end = Math.max(last.end, part.end);
      continue;
    }
    cues.push({ ...part });
  }
  let before = 0;
  cues.forEach((cue, i) => {
    const next = cues[i + 1];
    const said = cue.end;
    let start = Math.max(cue.start, before);
    const limit = next ? Math.max(next.start, start) : Infinity;
    let end = Math.min(Math.max(said, start + needMs(cue, COMFORT_READING_CPS)), start + MAX_CUE_SPAN_MS, limit);
    const need = needMs(cue, MAX_READING_CPS);
    if (end - start < need) {
      start = Math.max(before, Math.min(start, end - need), cue.start - MAX_LEAD_IN_MS);
      if (end - start < need) end = start + need;
    }
    cue.start = Math.round(start);
    cue.end = Math.round(end);
    if (next && next.start < cue.end) next.start = cue.end;
    before = cue.end;
  });
  return cues;
}

// The cues of export lines: `languages` is what they hold (SUBTITLE_LANGUAGES).
// A line names its speaker where the speaker changes from the line before.
export function subtitleCues(lines, languages = 'both') {
  const choice = subtitleLanguages(languages);
  const ordered = (lines ?? []).map((raw, i) => ({ line: exportLine(raw), i }));
  const starts = ordered.map(({ line, i }) => cueTimes(line, i).start);
  const order = ordered.map((_, k) => k).sort((a, b) => starts[a] - starts[b]);
  const parts = [];
  let speaker = null;
  for (const k of order) {
    const { line, i } = ordered[k];
    if (lineTexts(line, choice).main.trim() === '') continue;
    parts.push(...lineParts(line, i, choice, line.speaker !== speaker));
    speaker = line.speaker;
  }
  return timeCues(parts);
}

// A cue's rows as a text: the source's (the speaker's name before the first
// where it changes), then the translation's after an arrow.
function cueRows(cue, { name, text }) {
  return cue.blocks.flatMap((b) => [
    ...b.main.map((row, k) => (k === 0 ? name(b) + text(row) : text(row))),
    ...b.translated.map((row, k) => (k === 0 ? `${text(ARROW)}${text(row)}` : text(row))),
  ]);
}

export function srtLayout(lines, languages = 'both') {
  const srt = { name: (b) => (b.named ? `${b.speaker}: ` : ''), text: (s) => s };
  return subtitleCues(lines, languages).map((cue, i) => {
    return `${i + 1}\n${timeStamp(cue.start, ',')} --> ${timeStamp(cue.end, ',')}\n${cueRows(cue, srt).join('\n')}`;
  }).join('\n\n');
}

// Cue text is markup in WebVTT: its three special characters are escaped
// (the arrow's too, which some readers would take for the end of a tag). A
// speaker is a voice, named on each of its cues.
const vttText = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
const VTT = { name: (b) => (b.speaker ? `<v ${vttText(b.speaker)}>` : ''), text: vttText };

export function vttLayout(lines, languages = 'both') {
  const cues = subtitleCues(lines, languages).map((cue) => `${timeStamp(cue.start, '.')} --> ${timeStamp(cue.end, '.')}\n${cueRows(cue, VTT).join('\n')}`);
  return ['WEBVTT', '', cues.join('\n\n')].join('\n');
}

// The layout of a non-session item (and of a session's SRT and VTT);
// `languages` is what subtitles hold.
export function linesLayout(format, title, lines, languages = 'both') {
  if (format === 'json') return { body: jsonLayout(title, lines), mime: JSON_MIME };
  if (format === 'srt') return { body: srtLayout(lines, languages), mime: TEXT_MIME };
  if (format === 'vtt') return { body: vttLayout(lines, languages), mime: VTT_MIME };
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
export function sessionExport(format, detail, { settings = {}, speaker = null, untitled = 'Untitled', languages = 'both' } = {}) {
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
  return linesLayout(format, text(detail.title).trim() || untitled, sessionCueLines(finals, settings), languages);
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
