import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { setUiLanguage, translate, formatMessage, formatDateTime, escapeHtml } from '../../../ui/shared/index.js';
import {
  mergeLibrary, isAutomaticTitle, localizedTitle, loadAllCalls, historyQuery,
  mediaJobMatchesRecording, transcriptMatchesRecording, cloudLines, durationText,
} from '../../../ui/main/library/merge.js';
import {
  visibleItems, sortedItems, kindCounts, badgeKeys, displayKind, markSearch, retentionDays, olderThanCount, localDayStart,
  syncErrorReasonKey,
} from '../../../ui/main/library/filters.js';
import { rowMarkup } from '../../../ui/main/library/list-view.js';

const env = {
  t: (key) => translate(key),
  format: (key, values) => formatMessage(key, values),
  formatDate: (ms) => formatDateTime(ms),
  languageName: (code) => code,
  locale: 'en',
};

const T0 = Date.UTC(2026, 2, 10, 9, 0, 0);
const iso = (ms) => new Date(ms).toISOString();
const lines = (...texts) => texts.map((t, i) => ({ speaker: '1', original: t, translated: '', timestamp: i * 1000 }));

const session = (id, over = {}) => ({
  id, title: `Talk ${id}`, startedAtMs: T0, endedAtMs: T0 + 600_000, source: 'microphone', mode: 'transcribe_only',
  targetLanguage: null, summaryPreview: '', ...over,
});
const cloudRec = (serverId, over = {}) => ({
  serverId, localId: null, title: `Cloud ${serverId}`, recordedAt: iso(T0), mode: 'transcribe_only',
  languages: { source: 'en', target: null }, duration: 60, transcript: lines('hello there', 'general kenobi'), ...over,
});
const transcript = (id, over = {}) => ({
  id, title: `Transcript ${id}`, createdAt: iso(T0 + 30_000), sourceLanguage: 'en', targetLanguage: null, lineCount: 2,
  durationSeconds: 62, ...over,
});
const job = (id, over = {}) => ({
  id, status: 'completed', originalFilename: `${id}.mp3`, durationSeconds: 60, sourceLanguage: 'auto', targetLanguage: null,
  createdAt: iso(T0 + 10_000), lineCount: 2, ...over,
});
const call = (id, over = {}) => ({
  id, roomCode: 'R1', participants: [{ displayName: 'Ann', language: 'en' }], durationSeconds: 40, lineCount: 3,
  startedAt: iso(T0), ...over,
});

const keys = (items) => items.map((i) => i.key);

afterEach(() => setUiLanguage('en'));

describe('merging the five sources', () => {
  test('each source is listed once, in the merge order', () => {
    const items = mergeLibrary({
      sessions: [session('h1')],
      cloud: [cloudRec('c1', { transcript: lines('other words') })],
      transcripts: [transcript('t1', { lineCount: 5 })],
      jobs: [job('j1', { lineCount: 7 })],
      calls: [call('k1')],
    }, env);
    assert.deepEqual(keys(items), ['session:h1', 'media:j1', 'cloud:c1', 'transcript:t1', 'call:k1']);
    assert.deepEqual(items.map(displayKind), ['local', 'cloud', 'synced', 'cloud', 'call']);
  });

  const cases = [
    ['by the cloud copy\'s localId', {}, [cloudRec('c1', { localId: 'h1' })]],
    ['by the local recording\'s id', { recordings: [{ id: 'r1', historySessionId: 'h1', syncState: 'synced', serverId: null }] }, [cloudRec('c1', { localId: 'r1' })]],
    ['by the local recording\'s server id', { recordings: [{ id: 'r1', historySessionId: 'h1', syncState: 'synced', serverId: 'c1' }] }, [cloudRec('c1')]],
  ];
  for (const [name, extra, cloud] of cases) {
    test(`an uploaded session is listed once, found ${name}`, () => {
      const items = mergeLibrary({ sessions: [session('h1')], cloud, ...extra }, env);
      assert.deepEqual(keys(items), ['session:h1']);
      assert.equal(items[0].cloudRecordingId, 'c1');
      assert.equal(items[0].syncState, 'synced');
      assert.equal(displayKind(items[0]), 'synced');
    });
  }

  test('a media job linked to a local session is not listed on its own and makes the session synced', () => {
    const items = mergeLibrary({ sessions: [session('h1')], jobs: [job('j1'), job('j2', { status: 'failed' })], jobLinks: { j1: 'h1' } }, env);
    assert.deepEqual(keys(items), ['session:h1']);
    assert.equal(items[0].syncState, 'synced');
    assert.equal(items[0].hasCloudCopy, true);
    assert.equal(items[0].mediaRaw.id, 'j1');
  });

  test('signed out, a session whose index entry says synced counts as on this device but shows the synced badge', () => {
    const items = mergeLibrary({ sessions: [session('h1')], recordings: [{ id: 'r1', historySessionId: 'h1', syncState: 'synced' }] }, env);
    assert.equal(displayKind(items[0]), 'local');
    assert.deepEqual(badgeKeys(items[0]), ['settings.libraryKindSynced']);
    assert.deepEqual(kindCounts(items), { all: 1, synced: 0, local: 1, cloud: 0, call: 0 });
  });

  test('a session that could not be saved is listed by its audio, once, with no entry to open', () => {
    const unsaved = {
      id: 'r2', historySessionId: null, title: 'Talk at nine', audioPath: '/rec/r2.wav', startedAtMs: T0, endedAtMs: T0 + 120_000,
      mode: 'transcribe_translate', targetLanguage: 'de', syncState: 'local',
    };
    const items = mergeLibrary({
      sessions: [session('h1')],
      recordings: [{ id: 'r1', historySessionId: 'h1', audioPath: '/rec/r1.wav', syncState: 'local' }, unsaved],
    }, env);
    assert.deepEqual(keys(items), ['session:h1', 'session:unsaved-r2']);
    assert.deepEqual([items[1].sessionId, items[1].title, items[1].localRecording], [null, 'Talk at nine', unsaved]);
  });

  test('calls are titled by distinct participant names, else by room', () => {
    const items = mergeLibrary({ calls: [
      call('k1', { participants: [{ displayName: ' Ann ' }, { displayName: 'Ann' }, { displayName: 'Bo' }] }),
      call('k2', { participants: [{ displayName: '' }], roomCode: 'XY12', startedAt: null, createdAt: iso(T0 + 5) }),
    ] }, env);
    assert.deepEqual(items.map((i) => i.title), ['Ann, Bo', formatMessage('history.callRoomTitle', { code: 'XY12' })]);
    assert.equal(items[1].dateMs, T0 + 5);
  });
});

describe('session lengths', () => {
  test('a short session is said in seconds, a few minutes with their seconds, a long one in rounded minutes', () => {
    const cases = [
      [0, 'en', '0 s'], [5, 'en', '5 s'], [59.6, 'en', '1 min'], [172, 'en', '2 min 52 s'], [180, 'en', '3 min'],
      [599, 'en', '9 min 59 s'], [629, 'en', '10 min'], [3570, 'en', '1 h'], [3690, 'en', '1 h 2 min'],
      [5, 'de', '5 Sek.'], [172, 'ja', '2分52秒'],
    ];
    for (const [seconds, language, expected] of cases) {
      setUiLanguage(language);
      assert.equal(durationText(seconds, env), expected, `${seconds} s in ${language}`);
    }
  });

  test('a session row says its length from its start and end', () => {
    const [item] = mergeLibrary({ sessions: [session('s1', { endedAtMs: T0 + 5_000 })] }, env);
    assert.equal(item.rowMeta, '5 s');
  });
});

describe('rule A: a media job made from a cloud recording', () => {
  const rows = [
    ['same lines, duration and time', {}, {}, true],
    ['no lines', { lineCount: 0 }, { transcript: [] }, false],
    ['another line count', { lineCount: 3 }, {}, false],
    ['duration off by more than 20%', { durationSeconds: 200 }, { duration: 100, transcript: lines('a', 'b') }, false],
    ['duration within 5 s of a short file', { durationSeconds: 4 }, { duration: 9 }, true],
    ['created more than 2 min before the recording', { createdAt: iso(T0 - 121_000) }, {}, false],
    ['an unparsable time', { createdAt: 'soon' }, {}, false],
  ];
  for (const [name, j, c, want] of rows) {
    test(name, () => assert.equal(mediaJobMatchesRecording(job('j', j), cloudRec('c', c)), want));
  }
});

describe('rule B: a cloud transcript made from a cloud recording', () => {
  const rows = [
    ['same count, duration, time and language', {}, true],
    ['same text carried by both', { transcript: lines('hello there', 'general kenobi') }, true],
    ['text that differs only in case and blanks', { transcript: lines(' Hello There', 'GENERAL kenobi ') }, true],
    ['a transcript that differs only in its text stays shown', { transcript: lines('hello there', 'general grievous') }, false],
    ['another source language', { sourceLanguage: 'de' }, false],
    ['an unknown source language', { sourceLanguage: '' }, true],
    ['times further apart than the window', { createdAt: iso(T0 + 200_000) }, false],
    ['a line count of 0', { lineCount: 0 }, false],
  ];
  for (const [name, over, hidden] of rows) {
    test(name, () => {
      assert.equal(transcriptMatchesRecording(transcript('t', over), cloudRec('c')), hidden);
      const items = mergeLibrary({ cloud: [cloudRec('c')], transcripts: [transcript('t', over)] }, env);
      assert.equal(items.some((i) => i.key === 'transcript:t'), !hidden);
    });
  }

  test('cloud lines are read from either layout and field name', () => {
    const a = cloudLines({ transcript: [{ speakerName: ' Ann ', text: 'hi', translation: 'chào' }] });
    const b = cloudLines({ transcript: { lines: [{ speaker: 'Bo', original: 'yo' }] } });
    assert.deepEqual([a[0].speaker, a[0].original, a[0].translated], ['Ann', 'hi', 'chào']);
    assert.deepEqual([b[0].speaker, b[0].original, b[0].translated], ['Bo', 'yo', '']);
  });
});

describe('automatic titles', () => {
  const rows = [
    ['Session 3/10/26, 9:00 AM', true],
    ['Sitzung 10.03.26, 09:00', true],
    ['Session du 10/03/2026 09:00', true],
    ['セッション 2026/03/10 9:00', true],
    ['세션 26. 3. 10. 오후 9:00', true],
    ['会话 2026/3/10 下午9:00', true],
    ['เซสชัน 10/3/2569 09:00', true],
    ['Phiên 09:00 10/3/2026', true],
    ['Session 10 Mar 2026', false],
    ['Sitzung 2026', false],
    ['Session with Anna', false],
    ['Weekly sync 10.03.26, 09:00', false],
  ];
  for (const [title, want] of rows) test(title, () => assert.equal(isAutomaticTitle(title), want));

  test('a German automatic title shows in Japanese after the language changes', () => {
    setUiLanguage('de');
    const stored = formatMessage('history.sessionTitle', { date: formatDateTime(T0) });
    const [item] = mergeLibrary({ sessions: [session('h1', { title: stored })] }, env);
    assert.equal(item.title, stored);
    setUiLanguage('ja');
    const [again] = mergeLibrary({ sessions: [session('h1', { title: stored })] }, env);
    assert.equal(again.title, `セッション ${formatDateTime(T0)}`);
    assert.match(again.title, /^セッション /);
    assert.equal(localizedTitle('Retro', T0, env), 'Retro');
  });
});

describe('filters and sort', () => {
  const item = (key, dateMs, over = {}) => ({ key, type: 'session', dateMs, hasCloudCopy: false, searchTerm: key, ...over });

  // Each date field means that day in the user's own time zone; "to" takes
  // its whole day. Read as UTC midnight, each row's item falls outside.
  const rows = [
    ['America/New_York', 'an evening item on the "to" day', { to: '2026-03-10' }, new Date('2026-03-10T20:00:00-05:00').getTime()],
    ['Asia/Tokyo', 'an early item on the "from" day', { from: '2026-03-10' }, new Date('2026-03-10T03:00:00+09:00').getTime()],
    ['America/Los_Angeles', 'an item on the day the clocks go forward', { from: '2026-03-08', to: '2026-03-08' }, new Date('2026-03-08T23:30:00-07:00').getTime()],
  ];
  for (const [zone, name, dates, at] of rows) {
    test(`${zone}: ${name} is shown`, (t) => {
      const saved = process.env.TZ;
      process.env.TZ = zone;
      t.after(() => { process.env.TZ = saved ?? ''; if (saved === undefined) delete process.env.TZ; });
      assert.deepEqual(keys(visibleItems([item('a', at)], dates)), ['a']);
    });
  }

  test('items outside the local days are left out', (t) => {
    const saved = process.env.TZ;
    process.env.TZ = 'Asia/Tokyo';
    t.after(() => { process.env.TZ = saved ?? ''; if (saved === undefined) delete process.env.TZ; });
    const before = new Date('2026-03-09T23:59:00+09:00').getTime();
    const after = new Date('2026-03-11T00:00:00+09:00').getTime();
    assert.deepEqual(keys(visibleItems([item('a', before), item('b', after)], { from: '2026-03-10', to: '2026-03-10' })), []);
    assert.equal(localDayStart('2026-3-1'), null);
  });

  test('kind, search and sort', () => {
    const items = [
      item('old meeting', 1), item('new meeting', 3, { hasCloudCopy: true }), item('call one', 2, { type: 'call' }),
    ];
    assert.deepEqual(keys(visibleItems(items)), ['new meeting', 'call one', 'old meeting']);
    assert.deepEqual(keys(visibleItems(items, { sort: 'oldest' })), ['old meeting', 'call one', 'new meeting']);
    assert.deepEqual(keys(visibleItems(items, { search: '  MEETING ' })), ['new meeting', 'old meeting']);
    assert.deepEqual(keys(visibleItems(items, { kind: 'synced' })), ['new meeting']);
    assert.deepEqual(kindCounts(items), { all: 3, synced: 1, local: 1, cloud: 0, call: 1 });
  });

  // A list already in either order is taken as it is or turned round; the
  // order of items of the same date is kept either way.
  const orders = [
    ['newest first already', [3, 2, 2, 1], 'newest', ['d3', 'd2a', 'd2b', 'd1']],
    ['oldest first, turned round', [1, 2, 3], 'newest', ['d3', 'd2', 'd1']],
    ['oldest first with a tie', [1, 2, 2, 3], 'newest', ['d3', 'd2a', 'd2b', 'd1']],
    ['newest first with a tie, for oldest', [3, 2, 2, 1], 'oldest', ['d1', 'd2a', 'd2b', 'd3']],
    ['no date reads as the oldest', [0, 5, undefined], 'newest', ['d5', 'd0', 'dundefined']],
    ['mixed', [2, 3, 1, 3], 'oldest', ['d1', 'd2', 'd3a', 'd3b']],
  ];
  for (const [name, dates, sort, expected] of orders) {
    test(`sort: ${name}`, () => {
      const seen = new Map();
      const items = dates.map((d) => {
        const n = (seen.get(d) ?? 0) + 1;
        seen.set(d, n);
        return item(dates.filter((x) => x === d).length > 1 ? `d${d}${' ab'[n]}` : `d${d}`, d);
      });
      const sorted = sortedItems(items, sort);
      assert.deepEqual(keys(sorted), expected);
      assert.notEqual(sorted, items);
    });
  }

  test('with more than 50 sessions the query asks for 50 and the search box is not sent', () => {
    assert.deepEqual(historyQuery({ source: 'microphone', mode: '', targetLanguage: 'vi', quickProfile: '' }), { limit: 50, source: 'microphone', targetLanguage: 'vi' });
    // The list holds only what the history returned; the 51st never matches.
    const listed = Array.from({ length: 50 }, (_, i) => session(`h${i}`, { title: `Talk ${i}` }));
    const items = mergeLibrary({ sessions: listed }, env);
    assert.equal(visibleItems(items, { search: 'talk 50' }).length, 0);
  });

  test('badges by kind and state', () => {
    const rows = [
      [{ type: 'call' }, ['history.kindCall']],
      [{ type: 'media' }, ['settings.libraryKindCloud']],
      [{ type: 'session', syncState: 'error', hasCloudCopy: true }, ['settings.badgeSyncError']],
      [{ type: 'session', syncState: 'pending' }, ['settings.badgeSyncing']],
      [{ type: 'cloud', hasCloudCopy: true, hasAiSummary: true }, ['settings.libraryKindSynced', 'settings.badgeAiSummary']],
      [{ type: 'session', syncState: 'local' }, ['settings.libraryKindLocal']],
    ];
    for (const [over, want] of rows) assert.deepEqual(badgeKeys({ hasCloudCopy: false, ...over }), want, JSON.stringify(over));
  });

  test('a failed sync says why, in the interface language, never with the failure\'s own text', () => {
    const reasons = [
      ['Error: Transcript sync failed (401)', 'signIn'], ['Error: Audio upload failed (403)', 'signIn'],
      ['Error: Audio upload failed (413)', 'tooLarge'], ['Error: Transcript sync failed (503)', 'server'],
      ['TypeError: Failed to fetch', 'offline'], ['TimeoutError: The request timed out', 'offline'],
      ['failed to read /home/a/rec.wav: No such file or directory', 'file'], ['', 'server'], [null, 'server'],
    ];
    for (const [error, kind] of reasons) assert.equal(syncErrorReasonKey(error), `recordings.syncReason.${kind}`, String(error));

    setUiLanguage('de');
    const d = { ...env, escape: escapeHtml, formatDay: () => '17.12' };
    const html = rowMarkup({ title: 'T', syncState: 'error', syncError: 'TypeError: Failed to fetch <x>', type: 'session', hasCloudCopy: false }, '', d);
    assert.match(html, /title="Keine Verbindung zum Kontodienst\."/);
    assert.doesNotMatch(html, /Failed to fetch|<x>/);
  });

  test('search marks wrap the longest words first and escape the rest', () => {
    assert.equal(markSearch('<b>Meet</b> meeting', 'meet meeting', escapeHtml),
      '&lt;b&gt;<mark class="history-search-mark">Meet</mark>&lt;/b&gt; <mark class="history-search-mark">meeting</mark>');
    assert.equal(markSearch('a.b', '.', escapeHtml), 'a<mark class="history-search-mark">.</mark>b');
    assert.equal(markSearch('plain', '', escapeHtml), 'plain');
  });
});

describe('retention and pages', () => {
  test('the retention field is clamped', () => {
    for (const [value, want] of [['0', 0], ['5000', 3650], ['30', 30], ['abc', 0], ['-4', 0], ['', 0]]) {
      assert.equal(retentionDays(value), want, value);
    }
    const now = T0 + 40 * 86_400_000;
    assert.equal(olderThanCount([session('a'), session('b', { startedAtMs: now })], 30, now), 1);
  });

  test('more than 500 calls: only ten pages of 50 are read', async () => {
    const pages = [];
    const calls = await loadAllCalls(async (n) => {
      pages.push(n);
      return { calls: Array.from({ length: 50 }, (_, i) => call(`${n}-${i}`)), total: 700 };
    });
    assert.equal(calls.length, 500);
    assert.deepEqual(pages, [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
  });

  test('a short page, the total or a missing total ends the reading', async () => {
    const rows = [
      [{ total: undefined }, 1],
      [{ total: 80 }, 2],
      [{ total: 1000, short: 2 }, 2],
    ];
    for (const [{ total, short }, want] of rows) {
      let read = 0;
      await loadAllCalls(async (n) => {
        read = n;
        return { calls: Array.from({ length: n === short ? 10 : 50 }, (_, i) => call(`${n}-${i}`)), total };
      });
      assert.equal(read, want);
    }
  });
});
