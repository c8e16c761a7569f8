// The detail panel's pure parts: a session's preview around the search
// words, its speaker breakdown, new bookmarks and the player file names.
import { transcriptCopyText } from '../../shared/transcript-render.js';
import { speakerLabel } from '../../shared/caption-lines.js';
import { isTranslatedToken } from '../../shared/store.js';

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
