import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  listModel, shownItems, listFilters, querySelects, resetValues, statusClass,
} from '../../../ui/main/library/list-state.js';
import { lineSource } from '../../../ui/main/library/list-lines.js';

const item = (key, dateMs, over = {}) => ({ key, type: 'session', dateMs, hasCloudCopy: false, searchTerm: key, ...over });
const keys = (items) => items.map((i) => i.key);
const noFilter = { kind: 'all', search: '', from: '', to: '', sort: 'newest' };

describe('the rows a draw shows', () => {
  const items = [
    item('old talk', 1), item('call', 3, { type: 'call' }), item('new talk', 3, { hasCloudCopy: true }), item('undated', 0),
    item('quiet', 2, { session: { foundFor: 'regional', matchPreview: 'the regional numbers' } }),
  ];
  const cases = [
    ['everything, newest first; the same date keeps the merge order', {}, ['call', 'new talk', 'quiet', 'old talk', 'undated']],
    ['oldest first', { sort: 'oldest' }, ['undated', 'old talk', 'quiet', 'call', 'new talk']],
    ['the search over the sorted rows', { search: ' TALK ' }, ['new talk', 'old talk']],
    ['a session the history found by its words for this search', { search: 'Regional ' }, ['quiet']],
    ['a session the history found for another search', { search: 'region' }, []],
    ['a kind chip', { kind: 'call' }, ['call']],
    ['a kind and the oldest first', { kind: 'local', sort: 'oldest' }, ['undated', 'old talk', 'quiet']],
  ];
  for (const [name, filters, want] of cases) {
    test(name, () => assert.deepEqual(keys(shownItems(listModel(items), { ...noFilter, ...filters })), want));
  }

  test('one model gives each sort order again as the same rows, and keeps the counts of a merge with the same items', () => {
    const model = listModel(items);
    assert.equal(shownItems(model, noFilter), shownItems(model, { ...noFilter }));
    assert.deepEqual(keys(shownItems(model, { ...noFilter, search: 'talk' })), ['new talk', 'old talk']);
    assert.equal(listModel([...items], model), model);
    const changed = listModel([...items.slice(1), item('old talk', 1, { type: 'call' })], model);
    assert.notEqual(changed, model);
    assert.deepEqual(changed.counts, { all: 5, synced: 1, local: 2, cloud: 0, call: 2 });
  });
});

describe('the controls', () => {
  const value = (values) => (id) => values[id] ?? '';
  const cases = [
    ['nothing entered', 'all', {}, noFilter],
    ['search, dates and the oldest first', 'cloud', { 'history-search-input': 'Mo', 'history-filter-from': '2026-03-01', 'history-filter-to': '2026-03-02', 'history-sort': 'oldest' },
      { kind: 'cloud', search: 'Mo', from: '2026-03-01', to: '2026-03-02', sort: 'oldest' }],
    ['an unknown sort reads as newest first', 'all', { 'history-sort': 'alphabetical' }, noFilter],
  ];
  for (const [name, kind, values, want] of cases) test(`filters: ${name}`, () => assert.deepEqual(listFilters(kind, value(values)), want));

  test('the query selects', () => {
    const values = { 'history-filter-source': 'microphone', 'history-filter-target': 'vi', 'history-search-input': 'not sent' };
    assert.deepEqual(querySelects(value(values)), { source: 'microphone', mode: '', targetLanguage: 'vi', quickProfile: '' });
  });

  test('"Reset filters" empties every field and select and sorts newest first', () => {
    assert.deepEqual(resetValues(), {
      'history-search-input': '', 'history-filter-from': '', 'history-filter-to': '', 'history-filter-source': '',
      'history-filter-mode': '', 'history-filter-target': '', 'history-filter-profile': '', 'history-sort': 'newest',
    });
  });

  test('the status line\'s look by kind of message', () => {
    const cases = [['idle', 'history-status small-text'], ['error', 'history-status small-text error'], ['success', 'history-status small-text success']];
    for (const [kind, want] of cases) assert.equal(statusClass(kind), want, kind);
  });
});

describe('the lines the list fetches', () => {
  const account = {
    transcripts: { get: (id) => `transcript ${id}` },
    media: { get: (id) => `job ${id}` },
    calls: { get: (id) => `call ${id}` },
  };
  const line = (original, extra = {}) => ({ speaker: 'Ann', original, ...extra });
  const cases = [
    ['a transcript answered at the top', { type: 'transcript', cloudTranscriptId: 't1' }, { transcript: [line('a')] }, 'transcript t1', ['a']],
    ['a transcript answered under "transcript"', { type: 'transcript', cloudTranscriptId: 't1' }, { transcript: { title: 'x', transcript: [line('b')] } }, 'transcript t1', ['b']],
    ['a transcript with its lines under "lines"', { type: 'transcript', cloudTranscriptId: 't1' }, { transcript: { lines: [line('c')] } }, 'transcript t1', ['c']],
    ['a media job under "job"', { type: 'media', mediaRaw: { id: 'j1' } }, { job: { transcript: [line('d')] } }, 'job j1', ['d']],
    ['a call by its speakers\' names', { type: 'call', callRaw: { id: 'k1' } }, { call: { lines: [{ speakerName: 'Bo', text: 'e' }] } }, 'call k1', ['e']],
    ['an answer without lines', { type: 'media', mediaRaw: { id: 'j2' } }, null, 'job j2', []],
  ];
  for (const [name, target, answer, request, originals] of cases) {
    test(name, () => {
      const source = lineSource(target, account);
      assert.equal(source.request(), request);
      assert.deepEqual(source.read(answer).map((l) => l.original), originals);
    });
  }

  test('a local session or cloud recording holds its own lines', () => {
    for (const type of ['session', 'cloud']) assert.equal(lineSource({ type }, account), null, type);
  });
});
