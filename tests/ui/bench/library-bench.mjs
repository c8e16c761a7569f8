// Prints the time the recordings library's merge and filter take for a
// full account: 500 local sessions, 300 cloud recordings, 100 cloud
// transcripts, 50 media jobs and 500 calls.
//   node tests/ui/bench/library-bench.mjs
// Not part of the test run.
import { performance } from 'node:perf_hooks';
import { mergeLibrary } from '../../../ui/main/library/merge.js';
import { visibleItems, kindCounts } from '../../../ui/main/library/filters.js';

const T0 = Date.UTC(2026, 0, 1);
const iso = (ms) => new Date(ms).toISOString();
const lines = (n) => Array.from({ length: n }, (_, i) => ({ speaker: String(i % 3), original: `line ${i} of the talk`, translated: '', timestamp: i * 2000 }));
const sessions = Array.from({ length: 500 }, (_, i) => ({
  id: `h${i}`, title: i % 2 ? `Session 1/${(i % 28) + 1}/26, 9:00 AM` : `Meeting ${i}`, startedAtMs: T0 + i * 3_600_000,
  endedAtMs: T0 + i * 3_600_000 + 1_800_000, source: 'microphone', mode: 'transcribe_translate', targetLanguage: 'vi', summaryPreview: `preview ${i}`,
}));
const recordings = sessions.slice(0, 200).map((s, i) => ({ id: `r${i}`, historySessionId: s.id, syncState: i % 2 ? 'synced' : 'local', serverId: i % 2 ? `c${i}` : null }));
const cloud = Array.from({ length: 300 }, (_, i) => ({
  serverId: `c${i}`, localId: i < 100 ? `h${i}` : null, title: `Cloud ${i}`, recordedAt: iso(T0 + i * 7_200_000), mode: 'transcribe_only',
  languages: { source: 'en', target: null }, duration: 600, transcript: lines(20),
}));
const transcripts = Array.from({ length: 100 }, (_, i) => ({ id: `t${i}`, title: `Transcript ${i}`, createdAt: iso(T0 + i * 7_200_000 + 30_000), sourceLanguage: 'en', lineCount: i % 2 ? 20 : 7, durationSeconds: 600 }));
const jobs = Array.from({ length: 50 }, (_, i) => ({ id: `j${i}`, status: 'completed', originalFilename: `f${i}.mp3`, durationSeconds: 900, sourceLanguage: 'auto', targetLanguage: 'vi', createdAt: iso(T0 + i * 1000), lineCount: 30 }));
const calls = Array.from({ length: 500 }, (_, i) => ({ id: `k${i}`, roomCode: `R${i}`, participants: [{ displayName: 'Ann' }, { displayName: 'Bo' }], durationSeconds: 40 + i, lineCount: 5, startedAt: iso(T0 + i * 60_000) }));
// The page's own date formatter is made once and kept.
const dates = new Intl.DateTimeFormat('en', { dateStyle: 'short', timeStyle: 'short' });
const env = {
  t: (k) => k, format: (k, v) => `${k} ${JSON.stringify(v)}`, formatDate: (ms) => dates.format(ms), languageName: (c) => c, locale: 'en',
};
const sources = { sessions, recordings, cloud, transcripts, jobs, calls, jobLinks: { j1: 'h1' }, aiSummaries: new Set(['h3']) };

function time(label, fn, runs = 20) {
  fn();
  const start = performance.now();
  let out;
  for (let i = 0; i < runs; i += 1) out = fn();
  console.log(`${label.padEnd(40)} ${((performance.now() - start) / runs).toFixed(2)} ms`);
  return out;
}

const items = time('merge of 1450 source records', () => mergeLibrary(sources, env));
time('kind counts', () => kindCounts(items));
time('filter and sort, no filter', () => visibleItems(items));
time('filter and sort, search and dates', () => visibleItems(items, { search: 'meeting 4', from: '2026-01-02', to: '2026-01-20', sort: 'oldest' }));
console.log(`${items.length} rows`);
