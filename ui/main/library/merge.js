// The recordings library's one list: local history sessions, the user's
// cloud recordings, cloud transcripts, completed media jobs and calls,
// merged so that one recording appears once. Pure functions of their
// inputs; the texts come through `env` (t, format, formatDate, languageName).
import { stringTables } from '../../shared/string-tables.js';

export const UNTITLED_KEY = 'history.untitled';
export const CALL_PAGE_SIZE = 50;
export const CALL_PAGE_LIMIT = 10;
export const LIST_LIMIT = 50;
const MATCH_WINDOW_MS = 120_000;

const text = (v) => (v === null || v === undefined ? '' : String(v));
const trimmed = (v) => text(v).trim();
const positive = (v) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0);

// Epoch milliseconds of an ISO time or a number, or null when it does not parse.
export function timeOf(value) {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value !== 'string' || value === '') return null;
  const ms = Date.parse(value);
  return Number.isNaN(ms) ? null : ms;
}

// --- lines ----------------------------------------------------------------------

function readLine(raw, speakerKeys) {
  const line = raw ?? {};
  const speaker = trimmed(line[speakerKeys[0]] ?? line[speakerKeys[1]]);
  return {
    speaker,
    original: text(line.original ?? line.text),
    translated: text(line.translated ?? line.translation),
    language: line.language ?? null,
    timestamp: line.timestamp ?? null,
    startMs: line.startMs ?? null,
    endMs: line.endMs ?? null,
  };
}

// A cloud transcript's or recording's lines: an array in `transcript`, or in
// `transcript.lines`.
export function cloudLines(record) {
  const raw = Array.isArray(record?.transcript) ? record.transcript : record?.transcript?.lines;
  return Array.isArray(raw) ? raw.map((l) => readLine(l, ['speaker', 'speakerName'])) : [];
}

export function callLines(call) {
  const raw = Array.isArray(call?.transcript) ? call.transcript : call?.transcript?.lines ?? call?.lines;
  return Array.isArray(raw) ? raw.map((l) => readLine(l, ['speakerName', 'speaker'])) : [];
}

export function mediaJobLines(job) {
  return cloudLines(job);
}

// --- titles -------------------------------------------------------------------------

// The automatic title's prefix and suffix around {date} in every table.
const TITLE_FORMS = (() => {
  const forms = new Map();
  for (const table of Object.values(stringTables)) {
    const pattern = table?.['history.sessionTitle'];
    if (typeof pattern !== 'string' || !pattern.includes('{date}')) continue;
    const [prefix, suffix] = pattern.split('{date}');
    forms.set(`${prefix}\u0000${suffix}`, { prefix, suffix });
  }
  forms.set('Session \u0000', { prefix: 'Session ', suffix: '' });
  return [...forms.values()];
})();

const DAY_PERIODS = /a\.\s?m\.|p\.\s?m\.|\b[ap]\.?m\.?\b|오전|오후|午前|午後|上午|下午|ก่อนเที่ยง|หลังเที่ยง/giu;
const DATE_CHARS = /^[\d\s/.,:\-–年月日]+$/u;

// True when `title` has the form of an automatic session title in any of
// the interface languages: its date part, without day-period markers, holds
// only date characters and at least four groups of digits.
export function isAutomaticTitle(title) {
  return automaticTitleForm(title) !== null;
}

// The form ({prefix, suffix} around the date) of an automatic title, or null.
export function automaticTitleForm(title) {
  const value = text(title).trim();
  for (const form of TITLE_FORMS) {
    const { prefix, suffix } = form;
    if (!value.startsWith(prefix) || !value.endsWith(suffix) || value.length <= prefix.length + suffix.length) continue;
    const date = value.slice(prefix.length, value.length - suffix.length).replace(DAY_PERIODS, ' ').trim();
    if (date !== '' && DATE_CHARS.test(date) && (date.match(/\d+/g) ?? []).length >= 4) return form;
  }
  return null;
}

// An automatic title is shown again in the current language with the item's
// time; any other title as stored.
export function localizedTitle(title, timeMs, env) {
  if (isAutomaticTitle(title) && timeMs) return env.format('history.sessionTitle', { date: env.formatDate(timeMs) });
  return trimmed(title);
}

// --- labels -------------------------------------------------------------------------

const SOURCE_KEYS = {
  both: 'history.sourceBoth',
  'microphone+system_audio': 'history.sourceBoth',
  system_audio: 'settings.systemAudio',
  microphone: 'settings.microphone',
  file: 'history.sourceFile',
  call: 'ui.translationCall',
};
const MODE_KEYS = {
  transcribe_translate: 'history.modeTranscribeTranslate',
  transcribe_only: 'settings.transcribeOnly',
  local: 'history.modeLocal',
  cloud: 'history.modeCloud',
};

export function sourceLabel(source, env) {
  const key = SOURCE_KEYS[text(source)];
  return key ? env.t(key) : text(source);
}

export function modeLabel(mode, env) {
  const key = MODE_KEYS[text(mode)];
  return key ? env.t(key) : '';
}

// "{h} h {m} min", "{h} h" or "{m} min" from whole minutes.
export function durationText(seconds, env) {
  const minutes = Math.floor(positive(seconds) / 60);
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  if (h > 0 && m > 0) return env.format('account.durationHm', { h, m });
  if (h > 0) return env.format('account.durationH', { h });
  return env.format('account.durationM', { m });
}

// Calls under a minute in whole seconds (rounded up), else in minutes, with
// the locale's long unit names.
const unitFormats = new Map();

export function callDurationText(seconds, locale) {
  const s = positive(seconds);
  const [value, unit] = s < 60 ? [Math.ceil(s), 'second'] : [Math.round(s / 60), 'minute'];
  const key = `${locale ?? ''}|${unit}`;
  try {
    let format = unitFormats.get(key);
    if (!format) {
      format = new Intl.NumberFormat(locale, { style: 'unit', unit, unitDisplay: 'long' });
      unitFormats.set(key, format);
    }
    return format.format(value);
  } catch {
    return `${value} ${unit}${value === 1 ? '' : 's'}`;
  }
}

function languagePair(source, target, env, { skipAuto = false } = {}) {
  const from = trimmed(source);
  const to = trimmed(target);
  const names = [];
  if (from && !(skipAuto && from === 'auto')) names.push(env.languageName(from));
  if (to) names.push(env.languageName(to));
  return names.join(' → ');
}

const joinParts = (parts, separator) => parts.filter((p) => p !== '' && p !== null && p !== undefined).join(separator);

// --- matching rules ---------------------------------------------------------------

const durationsClose = (a, b) => Math.abs(a - b) <= Math.max(5, Math.ceil(0.2 * Math.max(a, b)));
const joinedOriginals = (lines) => lines.map((l) => trimmed(l.original).toLowerCase()).join(' ').trim();

// What the two rules read of a cloud recording, worked out once per merge.
export function recordingFacts(recording) {
  const lines = cloudLines(recording);
  return {
    lines,
    lineCount: lines.length,
    countForTranscripts: lines.length > 0 ? lines.length : positive(recording?.lineCount),
    duration: positive(recording?.duration),
    recordedAt: timeOf(recording?.recordedAt),
    anyTime: timeOf(recording?.recordedAt ?? recording?.createdAt ?? recording?.updatedAt),
    source: trimmed(recording?.languages?.source ?? recording?.languages?.from).toLowerCase(),
    text: lines.length > 0 ? joinedOriginals(lines) : null,
  };
}

// Rule A: a media job made from the same audio as a cloud recording.
export function mediaJobMatchesRecording(job, recording, facts = recordingFacts(recording)) {
  const lineCount = positive(job?.lineCount);
  if (lineCount === 0 || lineCount !== facts.lineCount) return false;
  if (!durationsClose(positive(job.durationSeconds), facts.duration)) return false;
  const created = timeOf(job.createdAt);
  return created !== null && facts.recordedAt !== null && created >= facts.recordedAt - MATCH_WINDOW_MS;
}

// Rule B: a cloud transcript made from the same audio as a cloud recording.
export function transcriptMatchesRecording(transcript, recording, facts = recordingFacts(recording)) {
  const count = positive(transcript?.lineCount);
  if (count === 0 || count !== facts.countForTranscripts) return false;
  const a = positive(transcript.durationSeconds ?? transcript.duration);
  if (!durationsClose(a, facts.duration)) return false;
  const ta = timeOf(transcript.createdAt ?? transcript.recordedAt);
  if (ta === null || facts.anyTime === null) return false;
  if (Math.abs(ta - facts.anyTime) > Math.max(MATCH_WINDOW_MS, (Math.max(a, facts.duration) + 90) * 1000)) return false;
  const sa = trimmed(transcript.sourceLanguage).toLowerCase();
  if (sa && facts.source && sa !== facts.source) return false;
  const transcriptLines = cloudLines(transcript);
  if (transcriptLines.length > 0 && facts.text !== null) {
    const x = joinedOriginals(transcriptLines);
    if (x && facts.text && x !== facts.text) return false;
  }
  return true;
}

// --- the merge ------------------------------------------------------------------------

function searchTermOf(parts) {
  return joinParts(parts.map((p) => trimmed(p)), ' ').toLowerCase();
}

function baseItem(type, id) {
  return {
    key: `${type}:${id}`,
    type,
    sessionId: null,
    cloudRecordingId: null,
    cloudTranscriptId: null,
    title: '',
    subtitle: '',
    rowMeta: '',
    dateMs: 0,
    syncState: null,
    syncError: null,
    hasCloudCopy: false,
    hasAiSummary: false,
    searchTerm: '',
    session: null,
    localRecording: null,
    cloudRaw: null,
    transcriptRaw: null,
    mediaRaw: null,
    callRaw: null,
  };
}

// The same few language names, labels and durations come up on every row;
// each is worked out once per merge.
function withNameCache(env) {
  const memo = (fn, keyOf) => {
    const known = new Map();
    return (...args) => {
      const key = keyOf(...args);
      if (!known.has(key)) known.set(key, fn(...args));
      return known.get(key);
    };
  };
  const valuesKey = (values) => (values ? Object.entries(values).map(([k, v]) => `${k}=${v}`).join('\u0000') : '');
  return {
    ...env,
    t: memo(env.t, (key) => key),
    format: memo(env.format, (key, values) => `${key}\u0001${valuesKey(values)}`),
    languageName: memo(env.languageName, (code) => code),
  };
}

// `sources`: sessions (history summaries, in list order), recordings (the
// owner's recordings-index entries), cloud, transcripts, jobs (completed),
// jobLinks (job id → history id), calls, aiSummaries (a Set of history ids).
export function mergeLibrary(sources, pageEnv) {
  const env = withNameCache(pageEnv);
  const sessions = sources.sessions ?? [];
  const recordings = sources.recordings ?? [];
  const cloud = sources.cloud ?? [];
  const transcripts = sources.transcripts ?? [];
  const jobs = (sources.jobs ?? []).filter((j) => j?.status === undefined || j.status === 'completed');
  const links = sources.jobLinks ?? {};
  const calls = sources.calls ?? [];
  const summaries = sources.aiSummaries ?? new Set();
  const taken = new Set();
  const items = [];
  const facts = cloud.map(recordingFacts);
  const matchesAnyRecording = (rule, record) => cloud.some((c, i) => rule(record, c, facts[i]));
  // First of each key wins, as a search in list order would find it.
  const firstBy = (list, keyOf) => {
    const map = new Map();
    for (const entry of list) {
      const key = keyOf(entry);
      if (key !== null && key !== undefined && key !== '' && !map.has(key)) map.set(key, entry);
    }
    return map;
  };
  const localBySession = firstBy(recordings, (r) => r?.historySessionId);
  const cloudByLocalId = firstBy(cloud, (c) => c?.localId);
  const cloudByServerId = firstBy(cloud, (c) => c?.serverId);
  const jobBySession = firstBy(jobs, (j) => links[j.id]);

  for (const session of sessions) {
    const id = text(session.id);
    const local = localBySession.get(id) ?? null;
    const remote = cloudByLocalId.get(id)
      ?? (local ? cloudByLocalId.get(local.id) : undefined)
      ?? (local?.serverId ? cloudByServerId.get(local.serverId) : undefined)
      ?? null;
    const job = jobBySession.get(id) ?? null;
    if (remote) taken.add(remote);
    const item = baseItem('session', id);
    const shown = localizedTitle(session.title, session.startedAtMs, env);
    const source = sourceLabel(session.source, env);
    const mode = modeLabel(session.mode, env);
    const seconds = (Number(session.endedAtMs) - Number(session.startedAtMs)) / 1000;
    const target = session.mode === 'transcribe_translate' && session.targetLanguage ? `→ ${env.languageName(session.targetLanguage)}` : '';
    Object.assign(item, {
      sessionId: id,
      cloudRecordingId: remote?.serverId ?? null,
      title: shown || env.t(UNTITLED_KEY),
      subtitle: joinParts([source, mode], ' • '),
      rowMeta: joinParts([durationText(seconds, env), target], ' · '),
      dateMs: Number(session.startedAtMs) || 0,
      syncState: local?.syncState ?? (remote || job ? 'synced' : null),
      syncError: local?.lastSyncError ?? null,
      hasCloudCopy: Boolean(remote || job),
      hasAiSummary: summaries.has(id),
      searchTerm: searchTermOf([shown, session.title, source, mode, session.summaryPreview]),
      session,
      localRecording: local,
      cloudRaw: remote,
      mediaRaw: job,
    });
    items.push(item);
  }

  for (const job of jobs) {
    if (links[job.id]) continue;
    if (matchesAnyRecording(mediaJobMatchesRecording, job)) continue;
    const item = baseItem('media', text(job.id));
    const title = trimmed(job.originalFilename) || env.t(UNTITLED_KEY);
    const mode = modeLabel(job.targetLanguage ? 'transcribe_translate' : 'transcribe_only', env);
    const source = sourceLabel('file', env);
    const seconds = positive(job.durationSeconds);
    Object.assign(item, {
      title,
      subtitle: joinParts([source, mode], ' • '),
      rowMeta: joinParts([seconds > 0 ? durationText(seconds, env) : '', languagePair(job.sourceLanguage, job.targetLanguage, env, { skipAuto: true })], ' · '),
      dateMs: timeOf(job.createdAt) ?? 0,
      syncState: 'synced',
      hasCloudCopy: true,
      searchTerm: searchTermOf([title, source, mode]),
      mediaRaw: job,
    });
    items.push(item);
  }

  for (const [index, recording] of cloud.entries()) {
    if (taken.has(recording)) continue;
    const item = baseItem('cloud', text(recording.serverId));
    const dateMs = timeOf(recording.recordedAt) ?? 0;
    const shown = localizedTitle(recording.title, dateMs, env);
    const mode = modeLabel(recording.mode, env);
    const codes = joinParts([trimmed(recording.languages?.source), trimmed(recording.languages?.target)], ' → ');
    const { lines } = facts[index];
    Object.assign(item, {
      cloudRecordingId: recording.serverId ?? null,
      title: shown || env.t(UNTITLED_KEY),
      subtitle: joinParts([mode, codes], ' • ') || env.t('history.cloudRecording'),
      rowMeta: positive(recording.duration) > 0 ? durationText(recording.duration, env) : '',
      dateMs,
      syncState: 'synced',
      hasCloudCopy: true,
      searchTerm: searchTermOf([shown, recording.title, mode, ...lines.map((l) => l.original)]),
      cloudRaw: recording,
    });
    items.push(item);
  }

  for (const transcript of transcripts) {
    if (matchesAnyRecording(transcriptMatchesRecording, transcript)) continue;
    const item = baseItem('transcript', text(transcript.id));
    const dateMs = timeOf(transcript.createdAt) ?? 0;
    const shown = localizedTitle(transcript.title, dateMs, env);
    const pair = languagePair(transcript.sourceLanguage, transcript.targetLanguage, env, { skipAuto: true });
    const count = positive(transcript.lineCount);
    Object.assign(item, {
      cloudTranscriptId: transcript.id ?? null,
      title: shown || env.t('settings.libraryKindCloud'),
      subtitle: joinParts([env.t('settings.libraryKindCloud'), pair, count > 0 ? env.format('history.lineCount', { count }) : ''], ' • '),
      dateMs,
      searchTerm: searchTermOf([shown, transcript.title, pair]),
      transcriptRaw: transcript,
    });
    items.push(item);
  }

  for (const call of calls) {
    const item = baseItem('call', text(call.id));
    const names = [...new Set((call.participants ?? []).map((p) => trimmed(p?.displayName)).filter(Boolean))];
    const title = names.length > 0 ? names.join(', ') : env.format('history.callRoomTitle', { code: text(call.roomCode) });
    const count = (call.participants ?? []).length;
    const lines = positive(call.lineCount);
    Object.assign(item, {
      title,
      subtitle: joinParts([
        callDurationText(call.durationSeconds, env.locale),
        env.format('history.callParticipantCount', { count }),
        lines > 0 ? env.format('history.lineCount', { count: lines }) : '',
      ], ' • '),
      dateMs: timeOf(call.startedAt) ?? timeOf(call.createdAt) ?? 0,
      searchTerm: searchTermOf([title, call.roomCode]),
      callRaw: call,
    });
    items.push(item);
  }
  return items;
}

// --- sources that come in pages or lists ---------------------------------------------

// Calls come in pages of 50: read until a short page, the announced total
// (a missing total reads one page) or ten pages.
export async function loadAllCalls(fetchPage) {
  const all = [];
  for (let page = 1; page <= CALL_PAGE_LIMIT; page += 1) {
    const answer = await fetchPage(page);
    const calls = Array.isArray(answer?.calls) ? answer.calls : [];
    all.push(...calls);
    const total = Number(answer?.total) || 0;
    if (calls.length < CALL_PAGE_SIZE || all.length >= total) break;
  }
  return all;
}

// The local list's query from the filter selects; the search box stays out.
export function historyQuery({ source, mode, targetLanguage, quickProfile } = {}) {
  const query = { limit: LIST_LIMIT };
  if (source) query.source = source;
  if (mode) query.mode = mode;
  if (targetLanguage) query.targetLanguage = targetLanguage;
  if (quickProfile) query.quickProfile = quickProfile;
  return query;
}
