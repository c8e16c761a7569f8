// The meeting library's records as the account service sends them, made
// uniform, and the texts a row or an item shows.
import { formatDateTime, formatTimestamp } from '../../shared/index.js';

export const SOURCE_TYPES = Object.freeze(['recording', 'cloud', 'call', 'media']);
export const SOURCE_KEYS = Object.freeze({
  recording: 'meetings.sourceRecording', cloud: 'meetings.sourceCloud', call: 'meetings.sourceCall', media: 'meetings.sourceMedia',
});

const text = (value) => (typeof value === 'string' && value.trim() ? value.trim() : null);
const idOf = (value) => (typeof value === 'string' && value ? value : typeof value === 'number' && Number.isFinite(value) ? String(value) : null);
const finite = (value) => (typeof value === 'number' && Number.isFinite(value) ? value : null);

export function sourceTypeOf(value) {
  return SOURCE_TYPES.includes(value) ? value : 'recording';
}

export function normalizeMeeting(raw) {
  if (!raw || typeof raw !== 'object') return null;
  const id = idOf(raw.id) ?? idOf(raw.meetingId);
  if (!id) return null;
  return {
    id,
    sourceType: sourceTypeOf(raw.sourceType),
    title: text(raw.title),
    recordedAt: typeof raw.recordedAt === 'string' ? raw.recordedAt : null,
    durationSec: finite(raw.durationSec) ?? 0,
    isOwn: raw.isOwn !== false,
    hasRecap: raw.hasRecap === true,
  };
}

export function normalizeLine(raw) {
  return {
    startMs: finite(raw?.startMs),
    speaker: text(raw?.speaker),
    original: typeof raw?.original === 'string' ? raw.original : '',
    translated: typeof raw?.translated === 'string' ? raw.translated : '',
  };
}

export function normalizeHit(raw) {
  if (!raw || typeof raw !== 'object') return null;
  const meeting = normalizeMeeting({ ...raw, id: raw.meetingId });
  if (!meeting) return null;
  return {
    meeting,
    kind: raw.kind === 'recap' ? 'recap' : 'transcript',
    startMs: finite(raw.startMs),
    lines: (Array.isArray(raw.lines) ? raw.lines : []).map(normalizeLine),
  };
}

export function normalizeItem(raw) {
  if (!raw || typeof raw !== 'object') return null;
  const id = idOf(raw.id);
  const meeting = raw.meeting && typeof raw.meeting === 'object' ? raw.meeting : null;
  const meetingId = meeting ? idOf(meeting.id) : null;
  if (!id || !meetingId) return null;
  return {
    id,
    task: typeof raw.task === 'string' ? raw.task : '',
    owner: text(raw.owner),
    dueDate: text(raw.dueDate),
    due: text(raw.due),
    startMs: finite(raw.startMs),
    status: raw.status === 'done' ? 'done' : 'open',
    canEdit: raw.canEdit === true,
    meeting: {
      id: meetingId,
      sourceType: sourceTypeOf(meeting.sourceType),
      title: text(meeting.title),
      recordedAt: typeof meeting.recordedAt === 'string' ? meeting.recordedAt : null,
      isOwn: meeting.isOwn !== false,
    },
  };
}

export const formatMeetingDate = (value) => (value ? formatDateTime(value, { dateStyle: 'medium', timeStyle: 'short' }) : '');

// A calendar day ("2025-03-07") is that day at local midnight, so it shows as
// the same day in every time zone; other texts are read as they are.
export function formatDueDate(value) {
  if (!value) return '';
  const day = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value);
  const date = day ? new Date(Number(day[1]), Number(day[2]) - 1, Number(day[3])) : new Date(value);
  return formatDateTime(date, { dateStyle: 'medium' });
}

// Whole minutes, rounded, at least 1, with the short unit.
export function formatMeetingDuration(seconds, locale) {
  const minutes = Math.max(1, Math.round((Number(seconds) || 0) / 60));
  return new Intl.NumberFormat(locale, { style: 'unit', unit: 'minute', unitDisplay: 'short' }).format(minutes);
}

export const formatLineTime = (ms) => formatTimestamp(ms);

export function meetingTitle(meeting, { t, format }) {
  if (meeting.title) return meeting.title;
  if (meeting.sourceType === 'call') return format('meetings.untitledCall', { date: formatMeetingDate(meeting.recordedAt) });
  return t('meetings.untitled');
}

export function meetingSubline(meeting, { t, locale }) {
  const parts = [formatMeetingDate(meeting.recordedAt), formatMeetingDuration(meeting.durationSec, locale), t(SOURCE_KEYS[meeting.sourceType])].filter(Boolean);
  if (meeting.isOwn === false) parts.push(t('meetings.teammateBadge'));
  return parts.join(' · ');
}

// The line a target time points at: the last one starting at or before it.
export function targetLineIndex(lines, targetMs) {
  if (targetMs === null || targetMs === undefined) return -1;
  let found = -1;
  lines.forEach((line, index) => {
    if (line.startMs !== null && line.startMs <= targetMs) found = index;
  });
  return found;
}

// The text of a refused request's answer: its message, else its error, else
// the generic one.
export function errorTextOf(body, t) {
  const message = typeof body?.message === 'string' && body.message ? body.message : typeof body?.error === 'string' && body.error ? body.error : '';
  return message || t('meetings.genericError');
}
