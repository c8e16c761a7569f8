// The Recordings list's sources and their loading: the local history
// sessions (with the ones the search box finds in their words), the
// recordings index, the cloud recordings, cloud transcripts,
// completed media jobs with their links, calls and the ready meeting recaps.
// Every request remembers the owner generation at its start and drops its
// answer when the owner changed meanwhile.
import { loadAllCalls } from './merge.js';
import { failedWith } from '../account.js';
import { emptySources } from './list-rules.js';
import { errorText } from './list-actions.js';

// The redraws asked for as sources answer: at once, or while a full reload
// gathers them, one in a later task, so sources answered together are
// merged and drawn once (the reload's own redraw at the end makes it).
export function createArrivals(redraw) {
  let gathering = 0;
  let pending = null;
  return {
    arrived() {
      if (gathering === 0) redraw();
      else pending ??= setTimeout(() => {
        pending = null;
        redraw();
      }, 0);
    },
    // A redraw is under way: the one asked for is not needed.
    drawn() {
      clearTimeout(pending);
      pending = null;
    },
    async gathering(work) {
      gathering += 1;
      try {
        await work();
      } finally {
        gathering -= 1;
      }
    },
  };
}

// Each loader gets `s`: { d, list, src } (see createListSources).

// Runs `work` for the owner of now; its answer is dropped after a change.
async function forOwner(d, work) {
  const generation = d.ownerGeneration();
  const answer = await work();
  return generation === d.ownerGeneration() ? { answer } : null;
}

// Keeps the answer of `load` as source `name` and asks for a redraw.
async function take(s, name, load) {
  const got = await forOwner(s.d, load);
  if (!got) return false;
  s.src[name] = got.answer;
  s.list.arrived();
  return true;
}

const listed = (answer) => (Array.isArray(answer) ? answer : []);

// The sessions the list merges: the newest of the selects, each replaced by
// its search hit (which carries the matching words), then the hits that are
// not among them.
function combineSessions(s) {
  const { base, found } = s.local;
  if (found.sessions.length === 0) {
    s.src.sessions = base;
    return;
  }
  const hits = new Map(found.sessions.map((hit) => [hit.id, hit]));
  const combined = base.map((session) => hits.get(session.id) ?? session);
  const listedIds = new Set(base.map((session) => session.id));
  for (const hit of found.sessions) if (!listedIds.has(hit.id)) combined.push(hit);
  s.src.sessions = combined;
}

const noHits = () => ({ search: '', sessions: [] });

// The sessions whose words hold `needle` (the search box's text, trimmed
// and lower-cased), asked of the history's own index; each is marked with
// the text it was found for. An answer for a text the box no longer holds
// is dropped.
async function searchLocal(s, needle) {
  const { d, list } = s;
  const asked = (s.local.asked += 1);
  if (needle === '') {
    if (s.local.found.sessions.length === 0) return;
    s.local.found = noHits();
    combineSessions(s);
    list.arrived();
    return;
  }
  try {
    const got = await forOwner(d, () => d.invoke('list_history_sessions', { query: { ...list.query(), search: needle } }));
    if (!got || asked !== s.local.asked) return;
    s.local.found = { search: needle, sessions: listed(got.answer).map((hit) => ({ ...hit, foundFor: needle })) };
    combineSessions(s);
    list.arrived();
  } catch (error) {
    if (asked === s.local.asked) list.status(d.format('history.loadHistoryFailed', { error: errorText(error) }), 'error');
  }
}

async function loadLocal(s) {
  const { d, list } = s;
  try {
    const got = await forOwner(d, async () => listed(await d.invoke('list_history_sessions', { query: list.query() })));
    if (!got) return;
    s.local.base = got.answer;
    combineSessions(s);
    list.arrived();
  } catch (error) {
    list.status(d.format('history.loadHistoryFailed', { error: errorText(error) }), 'error');
    return;
  }
  // The selects narrow the hits too.
  const needle = list.needle();
  if (needle !== '' || s.local.found.search !== '') await searchLocal(s, needle);
}

const loadLocalRecordings = (s) => take(s, 'recordings', async () => {
  await s.d.loadRecordings();
  return s.d.recordingEntries() ?? [];
});

// Signed out, a source of the account service is empty.
function emptySignedOut(s, name) {
  if (s.d.isSignedIn()) return false;
  s.src[name] = [];
  return true;
}

async function loadCloud(s) {
  const { d, list } = s;
  if (emptySignedOut(s, 'cloud')) return;
  try {
    const took = await take(s, 'cloud', async () => {
      const body = await d.account.recordings.list().catch(failedWith('Cloud recordings fetch failed'));
      return Array.isArray(body?.recordings) ? body.recordings : [];
    });
    if (took) void list.restoreMissingAudio().catch((error) => d.log.warn('[Library] missing-audio restore failed:', error));
  } catch (error) {
    list.status(d.format('history.cloudLoadFailed', { error: errorText(error) }), 'error');
  }
}

// Cloud transcripts and calls: signed out there are none, and a failure is
// only logged.
async function loadQuiet(s, name, load) {
  if (emptySignedOut(s, name)) return;
  try {
    await take(s, name, load);
  } catch (error) {
    s.d.log.warn(`[Library] ${name} not loaded:`, error);
  }
}

const loadTranscripts = (s) => loadQuiet(s, 'transcripts', async () => {
  const body = await s.d.account.transcripts.list().catch(failedWith('Transcripts fetch failed'));
  return Array.isArray(body?.transcripts) ? body.transcripts : [];
});

const loadCalls = (s) => loadQuiet(s, 'calls', () => loadAllCalls((page) => s.d.account.calls.list(page).catch(failedWith('Calls fetch failed'))));

// The completed media jobs, with the stored links of jobs to sessions.
async function loadJobs(s) {
  const { d, list } = s;
  if (emptySignedOut(s, 'jobs')) return;
  try {
    const got = await forOwner(d, async () => {
      const links = await list.readJobLinks();
      const body = await d.account.media.list(50).catch(failedWith('Media jobs fetch failed'));
      return { links, jobs: (Array.isArray(body?.jobs) ? body.jobs : []).filter((j) => j?.status === 'completed') };
    });
    if (!got) return;
    s.src.jobLinks = got.answer.links;
    s.src.jobs = got.answer.jobs;
    list.arrived();
  } catch (error) {
    d.log.warn('[Library] media jobs not loaded:', error);
  }
}

// The sessions with a ready meeting recap; null (a failure or an answer for
// another owner) keeps the set as it was.
async function loadAiSummaries(s) {
  const ready = await s.d.loadReadyRecaps(s.src.sessions.map((session) => session.id));
  if (ready) s.src.aiSummaries = ready;
}

const LOADERS = [loadLocal, loadLocalRecordings, loadCloud, loadTranscripts, loadJobs, loadCalls];

// `list`: status(text, kind), arrived(), query() (the local list's query
// from the selects), needle() (the search box's text as searchNeedle reads
// it), readJobLinks() and restoreMissingAudio().
export function createListSources(d, list) {
  const emptyLocal = () => ({ base: [], found: noHits(), asked: 0 });
  const s = { d, list, src: emptySources(), local: emptyLocal() };
  return {
    // The sources as mergeLibrary reads them.
    current: () => s.src,
    reset() {
      s.src = emptySources();
      s.local = { ...emptyLocal(), asked: s.local.asked + 1 };
    },
    setJobLinks(links) {
      s.src.jobLinks = links;
    },
    forOwner: (work) => forOwner(d, work),
    loadAll: () => Promise.all(LOADERS.map((load) => load(s))),
    loadLocal: () => loadLocal(s),
    searchLocal: (needle) => searchLocal(s, needle),
    loadCloud: () => loadCloud(s),
    loadJobs: () => loadJobs(s),
    loadAiSummaries: () => loadAiSummaries(s),
  };
}
