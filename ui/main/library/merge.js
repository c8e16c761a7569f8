// The recordings library's one list: local history sessions, the user's
// cloud recordings, cloud transcripts, completed media jobs and calls,
// merged so that one recording appears once. Pure functions of their
// inputs but for a merge's memo, which carries the items of one merge to the
// next; the texts come through `env` (t, format, formatDate, languageName,
// locale, and the interface language they are in).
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

// An automatic title's date part has at least four groups of digits, so a
// title with fewer is none without looking at the forms.
const FOUR_DIGIT_GROUPS = /\d+\D+\d+\D+\d+\D+\d/;

// The form ({prefix, suffix} around the date) of an automatic title, or null.
export function automaticTitleForm(title) {
  const value = text(title).trim();
  if (!FOUR_DIGIT_GROUPS.test(value)) return null;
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

// A session's length: under a minute in seconds ("5 s", never "0 min"),
// under ten minutes in minutes and seconds ("2 min 52 s"), longer in whole
// minutes, rounded ("{h} h {m} min", "{h} h", "{m} min").
export function durationText(seconds, env) {
  const whole = Math.round(positive(seconds));
  if (whole < 60) return env.format('account.durationS', { s: whole });
  if (whole < 600) {
    const [m, s] = [Math.floor(whole / 60), whole % 60];
    return s === 0 ? env.format('account.durationM', { m }) : env.format('account.durationMs', { m, s });
  }
  const minutes = Math.round(whole / 60);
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

// The words of a search term, trimmed, blanks left out, lower case.
function termOf(words) {
  let term = '';
  for (const word of words) {
    const part = trimmed(word);
    if (part !== '') term = term === '' ? part : `${term} ${part}`;
  }
  return term.toLowerCase();
}

// An item's search term; a term left for later (the words it is made of,
// see withTerm) is made when first asked for.
export function searchTermOf(item) {
  if (Array.isArray(item.searchTerm)) item.searchTerm = termOf(item.searchTerm);
  return String(item.searchTerm ?? '');
}

function joinTwo(a, b, separator) {
  if (a === '' || a === null || a === undefined) return b === '' || b === null || b === undefined ? '' : String(b);
  return b === '' || b === null || b === undefined ? String(a) : `${a}${separator}${b}`;
}

// An item of the list with nothing known of it yet; each kind sets what it has.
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
    searchTerm: null,
    session: null,
    localRecording: null,
    cloudRaw: null,
    transcriptRaw: null,
    mediaRaw: null,
    callRaw: null,
  };
}

// The item with the search term made of `words`; a merge for the page
// (`texts.later`) keeps the words as the term until a search needs it.
function withTerm(item, words, texts) {
  item.searchTerm = texts.later ? words : termOf(words);
  return item;
}

// `make(a, b)` worked out once for each pair of values.
function pairMemo(make) {
  const byFirst = new Map();
  return (a, b) => {
    let byB = byFirst.get(a);
    if (!byB) {
      byB = new Map();
      byFirst.set(a, byB);
    }
    let value = byB.get(b);
    if (value === undefined) {
      value = make(a, b);
      byB.set(b, value);
    }
    return value;
  };
}

const oneMemo = (make) => {
  const known = pairMemo(make);
  return (a) => known(a, '');
};

// The texts of one merge. The same few labels, durations and language names
// come up on every row: each is worked out once. `later`: the search terms
// are left for when a search needs them.
function mergeTexts(env, later) {
  const texts = {
    env,
    later,
    t: oneMemo((key) => env.t(key)),
    source: oneMemo((source) => sourceLabel(source, env)),
    mode: oneMemo((mode) => modeLabel(mode, env)),
    language: oneMemo((code) => env.languageName(code)),
    // Kept by whole seconds, as durationText reads them.
    wholeSeconds: oneMemo((seconds) => durationText(seconds, env)),
    duration: (seconds) => texts.wholeSeconds(Math.round(positive(seconds))),
    count: pairMemo((key, count) => env.format(key, { count })),
    // A session's row: "source • mode", and "duration · → target".
    sessionSubtitle: pairMemo((source, mode) => joinTwo(texts.source(source), texts.mode(mode), ' • ')),
    sessionMeta: pairMemo((seconds, target) => joinTwo(texts.duration(seconds), target ? `→ ${texts.language(target)}` : '', ' · ')),
  };
  return texts;
}

function languagePairOf(source, target, texts) {
  const from = trimmed(source);
  const to = trimmed(target);
  return joinTwo(from && from !== 'auto' ? texts.language(from) : '', to ? texts.language(to) : '', ' → ');
}

// A local session, with its recordings-index entry (`local`), its cloud copy
// (`remote`), the media job it was saved as (`job`) and whether it has a
// ready meeting recap.
function sessionItem(session, local, remote, job, summarized, texts) {
  const id = text(session.id);
  const shown = localizedTitle(session.title, session.startedAtMs, texts.env);
  const seconds = (Number(session.endedAtMs) - Number(session.startedAtMs)) / 1000;
  const target = session.mode === 'transcribe_translate' && session.targetLanguage ? session.targetLanguage : '';
  const item = baseItem('session', id);
  item.sessionId = id;
  item.cloudRecordingId = remote?.serverId ?? null;
  item.title = shown || texts.t(UNTITLED_KEY);
  item.subtitle = texts.sessionSubtitle(session.source, session.mode);
  item.rowMeta = texts.sessionMeta(Math.round(positive(seconds)), target);
  item.dateMs = Number(session.startedAtMs) || 0;
  item.syncState = local?.syncState ?? (remote || job ? 'synced' : null);
  item.syncError = local?.lastSyncError ?? null;
  item.hasCloudCopy = Boolean(remote || job);
  item.hasAiSummary = summarized;
  item.session = session;
  item.localRecording = local;
  item.cloudRaw = remote;
  item.mediaRaw = job;
  return withTerm(item, [shown, session.title, texts.source(session.source), texts.mode(session.mode), session.summaryPreview], texts);
}

// A live session whose history entry could not be saved (the history's key
// was out of reach): listed by its recordings-index entry, with no entry to
// open.
function unsavedSessionItem(local, texts) {
  const session = {
    id: null, title: local.title, startedAtMs: local.startedAtMs, endedAtMs: local.endedAtMs, source: 'microphone',
    mode: local.mode, targetLanguage: local.targetLanguage ?? null, summaryPreview: '',
  };
  const item = sessionItem(session, local, null, null, false, texts);
  item.key = `session:unsaved-${text(local.id)}`;
  item.sessionId = null;
  return item;
}

function mediaItem(job, texts) {
  const title = trimmed(job.originalFilename) || texts.t(UNTITLED_KEY);
  const mode = texts.mode(job.targetLanguage ? 'transcribe_translate' : 'transcribe_only');
  const source = texts.source('file');
  const seconds = positive(job.durationSeconds);
  const item = baseItem('media', text(job.id));
  item.title = title;
  item.subtitle = joinTwo(source, mode, ' • ');
  item.rowMeta = joinTwo(seconds > 0 ? texts.duration(seconds) : '', languagePairOf(job.sourceLanguage, job.targetLanguage, texts), ' · ');
  item.dateMs = timeOf(job.createdAt) ?? 0;
  item.syncState = 'synced';
  item.hasCloudCopy = true;
  item.mediaRaw = job;
  return withTerm(item, [title, source, mode], texts);
}

function cloudItem(recording, lines, texts) {
  const dateMs = timeOf(recording.recordedAt) ?? 0;
  const shown = localizedTitle(recording.title, dateMs, texts.env);
  const mode = texts.mode(recording.mode);
  const codes = joinTwo(trimmed(recording.languages?.source), trimmed(recording.languages?.target), ' → ');
  const item = baseItem('cloud', text(recording.serverId));
  item.cloudRecordingId = recording.serverId ?? null;
  item.title = shown || texts.t(UNTITLED_KEY);
  item.subtitle = joinTwo(mode, codes, ' • ') || texts.t('history.cloudRecording');
  item.rowMeta = positive(recording.duration) > 0 ? texts.duration(recording.duration) : '';
  item.dateMs = dateMs;
  item.syncState = 'synced';
  item.hasCloudCopy = true;
  item.cloudRaw = recording;
  return withTerm(item, [shown, recording.title, mode, ...lines.map((l) => l.original)], texts);
}

function transcriptItem(transcript, texts) {
  const dateMs = timeOf(transcript.createdAt) ?? 0;
  const shown = localizedTitle(transcript.title, dateMs, texts.env);
  const pair = languagePairOf(transcript.sourceLanguage, transcript.targetLanguage, texts);
  const count = positive(transcript.lineCount);
  const kind = texts.t('settings.libraryKindCloud');
  const item = baseItem('transcript', text(transcript.id));
  item.cloudTranscriptId = transcript.id ?? null;
  item.title = shown || kind;
  item.subtitle = joinTwo(joinTwo(kind, pair, ' • '), count > 0 ? texts.count('history.lineCount', count) : '', ' • ');
  item.dateMs = dateMs;
  item.transcriptRaw = transcript;
  return withTerm(item, [shown, transcript.title, pair], texts);
}

function callItem(call, texts) {
  const names = [...new Set((call.participants ?? []).map((p) => trimmed(p?.displayName)).filter(Boolean))];
  const lines = positive(call.lineCount);
  const item = baseItem('call', text(call.id));
  item.title = names.length > 0 ? names.join(', ') : texts.env.format('history.callRoomTitle', { code: text(call.roomCode) });
  item.subtitle = joinTwo(
    joinTwo(callDurationText(call.durationSeconds, texts.env.locale), texts.count('history.callParticipantCount', (call.participants ?? []).length), ' • '),
    lines > 0 ? texts.count('history.lineCount', lines) : '',
    ' • ',
  );
  item.dateMs = timeOf(call.startedAt) ?? timeOf(call.createdAt) ?? 0;
  item.callRaw = call;
  return withTerm(item, [item.title, call.roomCode], texts);
}

// First of each key wins, as a search in list order would find it.
function firstBy(list, keyOf) {
  const map = new Map();
  for (const entry of list) {
    const key = keyOf(entry);
    if (key !== null && key !== undefined && key !== '' && !map.has(key)) map.set(key, entry);
  }
  return map;
}

// What one merge leaves to the next (see mergeLibrary).
export const createMergeMemo = () => ({ page: null, made: { items: [], inputs: [] }, facts: new WeakMap() });

const sameInputs = (a, b) => a !== undefined && a.length === b.length && a.every((value, i) => value === b[i]);
const pageOf = (env) => ({
  t: env.t, format: env.format, formatDate: env.formatDate, languageName: env.languageName, locale: env.locale, language: env.language,
});
const samePage = (a, b) => a !== null && a.t === b.t && a.format === b.format && a.formatDate === b.formatDate
  && a.languageName === b.languageName && a.locale === b.locale && a.language === b.language;

// The items of the merge before, taken over where their inputs are the
// same ones: the record an item is made of (first), the records merged into
// it and the values of them that change in place, with the page's texts
// and language. An item is looked for where it was, then by its record; a
// taken item keeps the inputs it was made with, so a merge that changed
// nothing keeps what it had. `items` is the list this merge fills; done()
// is that list, or the one before when it holds the very same items.
function itemKeeper(memo, env, items) {
  if (!memo) return { take: () => -1, put: (item) => items.push(item), kept: () => null, done: () => items };
  const before = samePage(memo.page, env) ? memo.made : { items: [], inputs: [] };
  const inputs = [];
  let moved = false;
  let byRecord = null;
  // The place in the merge before of the item with inputs `now`, or -1.
  function take(now) {
    const at = items.length;
    if (sameInputs(before.inputs[at], now)) return at;
    if (!byRecord) {
      byRecord = new Map();
      before.inputs.forEach((was, i) => byRecord.has(was[0]) || byRecord.set(was[0], i));
    }
    const i = byRecord.get(now[0]);
    return i !== undefined && sameInputs(before.inputs[i], now) ? i : -1;
  }
  return {
    take,
    put(item, now) {
      moved ||= before.items[items.length] !== item;
      items.push(item);
      inputs.push(now);
    },
    // The item at `i` in the merge before, put in its place with its inputs.
    kept(i) {
      moved ||= i !== items.length;
      items.push(before.items[i]);
      inputs.push(before.inputs[i]);
    },
    done() {
      const list = moved || items.length !== before.items.length ? items : before.items;
      memo.page = pageOf(env);
      memo.made = list === items ? { items, inputs } : before;
      return list;
    },
  };
}

// Puts the item of `inputs` taken over from the merge before, else the one
// `make()` gives.
function keepOrMake(keep, inputs, make) {
  const at = keep.take(inputs);
  if (at >= 0) keep.kept(at);
  else keep.put(make(), inputs);
}

// The facts of a cloud recording, kept in the memo while its lines are the
// same ones (an edit replaces them).
function factsOf(memo, recording) {
  if (!memo || typeof recording !== 'object' || recording === null) return recordingFacts(recording);
  const kept = memo.facts.get(recording);
  if (kept && kept.transcript === recording.transcript) return kept.facts;
  const facts = recordingFacts(recording);
  memo.facts.set(recording, { transcript: recording.transcript, facts });
  return facts;
}

// `sources`: sessions (history summaries, in list order), recordings (the
// owner's recordings-index entries), cloud, transcripts, jobs (completed),
// jobLinks (job id → history id), calls, aiSummaries (a Set of history ids).
// `memo` (from createMergeMemo) carries unchanged items from one merge of a
// list to its next; with one the items' search terms are made when first
// read through searchTermOf.
export function mergeLibrary(sources, env, memo = null) {
  const texts = mergeTexts(env, memo !== null);
  const items = [];
  const keep = itemKeeper(memo, env, items);
  const sessions = sources.sessions ?? [];
  const recordings = sources.recordings ?? [];
  const cloud = sources.cloud ?? [];
  const jobs = (sources.jobs ?? []).filter((j) => j?.status === undefined || j.status === 'completed');
  const links = sources.jobLinks ?? {};
  const summaries = sources.aiSummaries ?? new Set();
  const facts = cloud.map((recording) => factsOf(memo, recording));
  const matchesAnyRecording = (rule, record) => cloud.some((c, i) => rule(record, c, facts[i]));
  const localBySession = firstBy(recordings, (r) => r?.historySessionId);
  const cloudByLocalId = firstBy(cloud, (c) => c?.localId);
  const cloudByServerId = firstBy(cloud, (c) => c?.serverId);
  const jobBySession = firstBy(jobs, (j) => links[j.id]);
  const taken = new Set();

  for (const session of sessions) {
    const id = text(session.id);
    const local = localBySession.get(id) ?? null;
    const remote = cloudByLocalId.get(id)
      ?? (local ? cloudByLocalId.get(local.id) : undefined)
      ?? (local?.serverId ? cloudByServerId.get(local.serverId) : undefined)
      ?? null;
    if (remote) taken.add(remote);
    const job = jobBySession.get(id) ?? null;
    const summarized = summaries.has(id);
    const inputs = [session, local, local?.syncState, local?.lastSyncError, remote, remote?.serverId, job, summarized];
    keepOrMake(keep, inputs, () => sessionItem(session, local, remote, job, summarized, texts));
  }
  for (const local of recordings) {
    if (local?.historySessionId || !local?.audioPath) continue;
    keepOrMake(keep, [local, local.syncState], () => unsavedSessionItem(local, texts));
  }
  for (const job of jobs) {
    if (links[job.id] || matchesAnyRecording(mediaJobMatchesRecording, job)) continue;
    keepOrMake(keep, [job], () => mediaItem(job, texts));
  }
  cloud.forEach((recording, i) => {
    if (taken.has(recording)) return;
    keepOrMake(keep, [recording, recording.transcript, recording.title], () => cloudItem(recording, facts[i].lines, texts));
  });
  for (const transcript of sources.transcripts ?? []) {
    if (!matchesAnyRecording(transcriptMatchesRecording, transcript)) keepOrMake(keep, [transcript], () => transcriptItem(transcript, texts));
  }
  for (const call of sources.calls ?? []) keepOrMake(keep, [call], () => callItem(call, texts));
  return keep.done();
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

// The local list's query from the filter selects; the search box's words
// are asked in a query of their own.
export function historyQuery({ source, mode, targetLanguage, quickProfile } = {}) {
  const query = { limit: LIST_LIMIT };
  if (source) query.source = source;
  if (mode) query.mode = mode;
  if (targetLanguage) query.targetLanguage = targetLanguage;
  if (quickProfile) query.quickProfile = quickProfile;
  return query;
}
