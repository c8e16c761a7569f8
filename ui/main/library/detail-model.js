// The detail panel's rules, without a page: which buttons a row offers, the
// lines, bookmarks and word marks it shows, a session's preview around the
// search words, its speaker breakdown, new bookmarks and how a line edit
// reaches a stored session.
import { transcriptCopyText, transcriptExportRows } from '../../shared/transcript-render.js';
import { speakerLabel } from '../../shared/caption-lines.js';
import { isTranslatedToken } from '../../shared/store.js';
import { cleanHighlights, lineKeys } from '../../shared/word-marks.js';
import { applyLineEditsToTokens, sameLines, rebuiltLinesMatch } from '../../shared/line-edits.js';
import { cloudLines } from './merge.js';

// Thrown when the view changed under a write: the write stops silently.
export class Abandoned extends Error {}

export const errorText = (error) => (error instanceof Error ? error.message : String(error ?? ''));

export const PREVIEW_LENGTH = 1000;

// A stored session as get_history_session answers it, with its summary's
// fields (title, times, source, mode, target language) at the top.
export function flatDetail(detail) {
  return detail && typeof detail === 'object' ? { ...(detail.summary ?? {}), ...detail } : detail;
}
export const PREVIEW_BEFORE = 150;
export const PREVIEW_AFTER = 850;
export const BOOKMARK_LABEL_LENGTH = 500;

// The preview of a session: its copy text, runs of bracketed numbers shrunk
// to the last, blanks shrunk; cut around the first search word found.
export function sessionPreview(finalTokens, words = [], settings = {}) {
  let text;
  try {
    text = transcriptCopyText(finalTokens ?? [], settings);
  } catch {
    text = (finalTokens ?? []).map((t) => String(t?.text ?? '')).join(' ');
  }
  text = text.replace(/(?:\[\d+\]\s*){2,}/g, (run) => {
    const all = run.match(/\[\d+\]\s*/g);
    return all[all.length - 1];
  }).replace(/\s+/g, ' ').trim();
  if (words.length === 0) return text.slice(0, PREVIEW_LENGTH);
  const lower = text.toLowerCase();
  let at = -1;
  for (const word of words) {
    const i = lower.indexOf(word.toLowerCase());
    if (i >= 0 && (at < 0 || i < at)) at = i;
  }
  if (at < 0) return text.slice(0, PREVIEW_LENGTH);
  const start = Math.max(0, at - PREVIEW_BEFORE);
  const end = Math.min(text.length, at + PREVIEW_AFTER);
  return `${start > 0 ? '... ' : ''}${text.slice(start, end)}${end < text.length ? ' ...' : ''}`;
}

// Talk time per speaker of the source tokens, longest first.
export function speakerBreakdown(finalTokens, settings = {}, format) {
  const bySpeaker = new Map();
  let total = 0;
  for (const token of finalTokens ?? []) {
    if (isTranslatedToken(token)) continue;
    const label = speakerLabel(token?.speaker, settings, format);
    if (!label) continue;
    const start = Number(token.startMs);
    const end = Number(token.endMs);
    const ms = Number.isFinite(start) && Number.isFinite(end) && end > start ? end - start : 0;
    const row = bySpeaker.get(label.id) ?? { id: label.id, speaker: token.speaker, label: label.label, ms: 0 };
    row.ms += ms;
    bySpeaker.set(label.id, row);
    total += ms;
  }
  return [...bySpeaker.values()]
    .map((row) => ({ ...row, share: total > 0 ? row.ms / total : 0 }))
    .sort((a, b) => b.ms - a.ms);
}

export function talkTimeText(ms) {
  const s = Math.floor(ms / 1000);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

export function newBookmark(line, lineIndex, { nowMs = Date.now(), uuid = () => globalThis.crypto?.randomUUID?.() } = {}) {
  const id = uuid?.() || `bm-${nowMs}-${lineIndex}`;
  const start = Number.isFinite(line?.startMs) ? line.startMs : Number.isFinite(line?.timestamp) ? line.timestamp : null;
  const label = String(line?.original || line?.translated || '').slice(0, BOOKMARK_LABEL_LENGTH);
  return { id, lineIndex, timeMs: start, label, createdAt: new Date(nowMs).toISOString() };
}

// Removes the bookmark of `lineIndex`, or appends a new one.
export function toggledBookmarks(bookmarks, line, lineIndex, options) {
  const list = Array.isArray(bookmarks) ? bookmarks : [];
  if (list.some((b) => b?.lineIndex === lineIndex)) return list.filter((b) => b?.lineIndex !== lineIndex);
  return [...list, newBookmark(line, lineIndex, options)];
}

// The distinct trimmed speakers of the lines.
export function lineSpeakers(lines) {
  return [...new Set((lines ?? []).map((l) => String(l?.speaker ?? '').trim()).filter(Boolean))];
}

// A session listed by its audio alone: its history entry could not be
// saved, so nothing that reads or changes the entry can act on it.
export const isUnsavedSession = (target) => target?.type === 'session' && !target.sessionId;

// The panel's buttons for the selected row (`target`, null when none) and
// its local audio `entry`: `enabled` and `shown` by element id, `exports` by
// format, `exportable` whether the export buttons work. PDF needs a cloud
// copy; DOCX a cloud copy or a media job.
export function detailButtons(target, entry) {
  const unsaved = isUnsavedSession(target);
  const session = target?.type === 'session' && !unsaved;
  const usable = Boolean(target) && !unsaved;
  const cloud = target?.cloudRaw ?? null;
  const tokens = Number(target?.session?.tokenCount) || 0;
  const pdf = Boolean(cloud || target?.cloudTranscriptId);
  const enabled = {};
  const shown = {};
  for (const id of ['history-copy-btn', 'history-ask-ai-btn', 'history-ai-menu-btn']) enabled[id] = usable;
  for (const id of ['history-replay-btn', 'history-open-live-btn', 'history-delete-btn']) {
    shown[id] = !target || target.type === 'session';
    enabled[id] = session;
  }
  shown['history-delete-btn'] = !target || session;
  shown['history-copy-transcript-link-btn'] = Boolean(cloud);
  shown['history-download-audio-btn'] = Boolean(cloud?.hasAudio);
  shown['history-download-transcript-btn'] = Boolean(cloud);
  shown['history-copy-public-link-btn'] = Boolean(cloud?.hasAudio || target?.cloudTranscriptId);
  shown['history-transcribe-btn'] = session && tokens === 0 && Boolean(entry?.audioPath);
  shown['history-retranslate-btn'] = session && tokens > 0 && Boolean(entry?.audioPath);
  const exports = (format) => (format === 'pdf' ? pdf : format === 'docx' ? pdf || target?.type === 'media' : true);
  return { enabled, shown, exports, exportable: usable };
}

// A stored session's transcript rows as lines of the panel.
export function rowsToLines(rows) {
  return (rows ?? []).map((row) => ({ speaker: row.speaker, original: row.original, translated: row.translated, timestamp: row.startMs, language: row.language }));
}

// What the transcript shows for `target`: `fetched` lines for cloud
// transcripts and media jobs; a cloud copy's lines when it has any or no
// stored session is at hand, the stored session's otherwise. `rows` are the
// session's transcript rows; word marks bound to the live view (`live`) win
// over the stored ones, as they are the newer.
export function transcriptContent(target, detail, { fetched = null, rows = null, live = null } = {}) {
  const cloud = target.cloudRaw ?? null;
  let lines = [];
  if (target.type === 'transcript' || target.type === 'media') lines = fetched ?? [];
  else if (cloud && (target.type === 'cloud' || !detail || cloudLines(cloud).length > 0)) lines = cloudLines(cloud);
  else if (detail) lines = rowsToLines(rows);
  const bookmarks = cloud ? (cloud.bookmarks ?? []) : (detail?.bookmarks ?? []);
  const keys = rows && rows.length === lines.length
    ? lineKeys(rows.map((r) => ({ text: r.original, startMs: r.sourceStartMs ?? r.startMs })))
    : lineKeys(lines.map((l) => ({ text: l.original, startMs: l.startMs ?? l.timestamp })));
  const highlights = target.sessionId && live?.wordHighlightsSessionId === target.sessionId
    ? [...(live.wordHighlights ?? [])]
    : cleanHighlights(detail?.highlights ?? cloud?.highlights ?? []);
  return { lines, bookmarks, lineKeys: keys, highlights };
}

// The tools above the transcript: bookmarks where a copy can keep them,
// editing where a copy can take the lines, merging two of several speakers.
export function transcriptTools(target, view) {
  const speakers = lineSpeakers(view.lines);
  const media = target.type === 'media';
  return {
    canBookmark: Boolean(target.sessionId || target.cloudRaw),
    edit: !media && view.lines.length > 0 && Boolean(target.sessionId || target.cloudRaw || target.cloudTranscriptId),
    speakers: speakers.length > 1 && !media ? speakers : [],
    mergeReady: Boolean(view.mergeFrom && view.mergeTo && view.mergeFrom !== view.mergeTo && !view.busy),
  };
}

// How line `edits` reach a stored session: its final tokens edited in place
// when its lines are the ones shown and the edited tokens give the edited
// lines back. Otherwise only a cloud copy takes them (`cloudOnly`), and
// without one the edit fails rather than storing lines the tokens disagree with.
export function sessionEditPlan({ lines, detail, edits, cloudCopy, settings = {} }) {
  const assembled = transcriptExportRows(detail?.finalTokens ?? [], settings, true);
  if (!sameLines(lines, assembled)) {
    if (cloudCopy) return { finalTokens: null, cloudOnly: true };
    throw new Error('lines differ from the tokens');
  }
  const finalTokens = applyLineEditsToTokens(detail.finalTokens, assembled, edits, detail.targetLanguage ?? null);
  if (rebuiltLinesMatch(assembled, transcriptExportRows(finalTokens, settings, false), edits)) return { finalTokens, cloudOnly: false };
  if (cloudCopy) return { finalTokens: null, cloudOnly: true };
  throw new Error('rebuild does not match');
}

// The lines of a row as final tokens for the live view. Fetched lines time
// themselves by `timestamp`, a cloud copy's by `startMs`.
export function linesAsTokens(lines, fetched) {
  return (lines ?? []).map((l) => ({
    text: l.original, isFinal: true, speaker: l.speaker || null,
    startMs: fetched ? Number(l.timestamp ?? l.startMs) || 0 : Number(l.startMs) || 0,
  }));
}
