// A merge with a memo takes over the items of the one before that nothing
// changed; each case changes one thing and names the items made anew and
// what their rows say now.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setUiLanguage, translate, formatMessage, formatDateTime } from '../../../ui/shared/index.js';
import { mergeLibrary, createMergeMemo, searchTermOf } from '../../../ui/main/library/merge.js';
import { badgeKeys } from '../../../ui/main/library/filters.js';

const T0 = Date.UTC(2026, 2, 10, 9, 0, 0);
const env = {
  t: (key) => translate(key), format: (key, values) => formatMessage(key, values), formatDate: (ms) => formatDateTime(ms), languageName: (code) => code,
};
const inEnglish = { ...env, locale: 'en' };

function sources() {
  return {
    sessions: [
      { id: 'h1', title: formatMessage('history.sessionTitle', { date: formatDateTime(T0) }), startedAtMs: T0, endedAtMs: T0 + 60_000, source: 'microphone', mode: 'transcribe_only' },
      { id: 'h2', title: 'Retro', startedAtMs: T0 - 1, endedAtMs: T0, source: 'microphone', mode: 'transcribe_only' },
    ],
    recordings: [{ id: 'r2', historySessionId: 'h2', syncState: 'syncing', lastSyncError: null }],
    cloud: [
      { serverId: 'c1', title: 'Cloud talk', recordedAt: new Date(T0).toISOString(), duration: 60, transcript: [{ original: 'first words' }] },
      { serverId: 'c2', title: 'No lines yet', recordedAt: new Date(T0).toISOString(), duration: 60 },
    ],
    calls: [{ id: 'k1', roomCode: 'R1', participants: [{ displayName: 'Ann' }], durationSeconds: 40, startedAt: new Date(T0).toISOString() }],
  };
}

const cases = [
  ['nothing changed', () => {}, inEnglish, [], {}],
  ['the index entry\'s sync state changed in place', (s) => { s.recordings[0].syncState = 'synced'; }, inEnglish,
    ['session:h2'], { 'session:h2': (i) => assert.deepEqual(badgeKeys(i), ['settings.libraryKindSynced']) }],
  ['the cloud copy\'s lines replaced by an edit', (s) => { s.cloud[0].transcript = [{ original: 'Edited words' }]; }, inEnglish,
    ['cloud:c1'], { 'cloud:c1': (i) => assert.match(searchTermOf(i), /edited words/) }],
  ['a session answered anew, and one more before it', (s) => { s.sessions = [{ ...s.sessions[1], id: 'h3' }, { ...s.sessions[0] }, s.sessions[1]]; }, inEnglish,
    ['session:h3', 'session:h1'], {}],
  ['another interface language', () => setUiLanguage('de'), { ...env, locale: 'de' },
    ['session:h1', 'session:h2', 'cloud:c1', 'cloud:c2', 'call:k1'], { 'session:h1': (i) => assert.match(i.title, /^Sitzung /) }],
  // The page's own texts keep their functions and the locale they were set
  // up with when the language changes: the language alone makes new items.
  ['another interface language, the same locale', () => setUiLanguage('de'), { ...inEnglish, language: 'de' },
    ['session:h1', 'session:h2', 'cloud:c1', 'cloud:c2', 'call:k1'], { 'session:h1': (i) => assert.match(i.title, /^Sitzung /) }],
];

for (const [name, change, pageAfter, remade, checks] of cases) {
  test(name, (t) => {
    t.after(() => setUiLanguage('en'));
    const s = sources();
    const memo = createMergeMemo();
    const before = new Map(mergeLibrary(s, inEnglish, memo).map((i) => [i.key, i]));
    change(s);
    const after = mergeLibrary(s, pageAfter, memo);
    assert.deepEqual(after.filter((i) => before.get(i.key) !== i).map((i) => i.key), remade);
    for (const [key, check] of Object.entries(checks)) check(after.find((i) => i.key === key));
    // What is taken over is what a merge without a memo gives, the search
    // terms made when read.
    after.forEach(searchTermOf);
    assert.deepEqual(after, mergeLibrary(s, pageAfter));
  });
}

test('a merge that changed nothing gives the list of the one before; any change a new list', () => {
  const s = sources();
  const memo = createMergeMemo();
  const first = mergeLibrary(s, inEnglish, memo);
  assert.equal(mergeLibrary(s, inEnglish, memo), first);
  s.calls = [];
  const fewer = mergeLibrary(s, inEnglish, memo);
  assert.notEqual(fewer, first);
  assert.deepEqual(fewer.map((i) => i.key), first.map((i) => i.key).filter((k) => k !== 'call:k1'));
  s.recordings[0].syncState = 'synced';
  assert.notEqual(mergeLibrary(s, inEnglish, memo), fewer);
});
