import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  historyView, historyJobs, pollChange, endedJob, resultBoxes, copyPick, centredScroll, HISTORY_LIMIT,
} from '../../../ui/main/translate/state.js';

const P = 'imageTranslateDesktop';

test('the history list: a note when failed or empty, else a row per job with its buttons', () => {
  assert.deepEqual(historyView({ jobs: [{ id: 1 }], historyError: `${P}.historyLoadFailed`, confirmDelete: null }).note,
    { key: `${P}.historyLoadFailed`, cls: 'translate-job-empty error' });
  assert.deepEqual(historyView({ jobs: [], historyError: '', confirmDelete: null }).note,
    { key: `${P}.historyEmpty`, cls: 'translate-job-empty muted' });
  const jobs = [
    { id: 7, status: 'completed', translatedText: 'Mở', createdAt: 5 },
    { id: 8, status: 'processing' },
    { id: 9, status: 'failed' },
  ];
  const rows = [
    ['nothing asked', null, [['open', 'delete'], ['delete'], ['delete']]],
    ['a deletion asked (ids compared as text)', '8', [['open', 'delete'], ['confirm-delete', 'cancel-delete'], ['delete']]],
  ];
  for (const [name, confirmDelete, acts] of rows) {
    const shown = historyView({ jobs, historyError: '', confirmDelete }).rows;
    assert.deepEqual(shown.map((row) => row.actions.map((a) => a.act)), acts, name);
    assert.deepEqual(shown.map((row) => Boolean(row.ask)), acts.map((a) => a[0] === 'confirm-delete'), name);
  }
  const [done, running] = historyView({ jobs, historyError: '', confirmDelete: null }).rows;
  assert.deepEqual({ ...done, actions: undefined }, {
    id: '7', snippet: { text: 'Mở' }, createdAt: 5, pill: 'pill pos', statusKey: `${P}.statusCompleted`, ask: '', actions: undefined,
  });
  assert.equal(running.pill, 'pill warn');
  assert.equal(historyView({ jobs: [{ id: 1, status: 'queued' }], historyError: '', confirmDelete: null }).rows[0].pill, 'pill');
});

test('a history answer read as at most the limit of jobs', () => {
  assert.deepEqual(historyJobs({ jobs: 'none' }), []);
  assert.deepEqual(historyJobs(null), []);
  assert.equal(historyJobs({ jobs: Array.from({ length: HISTORY_LIMIT + 5 }, (_, id) => ({ id })) }).length, HISTORY_LIMIT);
});

test('the history is polled while a job is unfinished, and the followed job noticed once it ended', () => {
  const rows = [
    ['queued, not polling', [{ status: 'queued' }], false, 'start'],
    ['processing, polling', [{ status: 'processing' }], true, null],
    ['all ended, polling', [{ status: 'completed' }, { status: 'failed' }], true, 'stop'],
    ['all ended, not polling', [{ status: 'completed' }], false, null],
    ['empty, polling', [], true, 'stop'],
  ];
  for (const [name, jobs, polling, change] of rows) assert.equal(pollChange(jobs, polling), change, name);
  const jobs = [{ id: 1, status: 'processing' }, { id: 2, status: 'failed' }];
  assert.equal(endedJob(jobs, null), null);
  assert.equal(endedJob(jobs, { id: '1' }), null, 'still running');
  assert.equal(endedJob(jobs, { id: 3 }), null, 'not in the list');
  assert.equal(endedJob(jobs, { id: '2' }), jobs[1]);
});

test('what the result boxes show', () => {
  const rows = [
    ['both texts', { sourceText: 'Exit', translatedText: 'Lối ra' }, { text: 'Exit' }, { text: 'Lối ra' }],
    ['no translation: the original again', { sourceText: 'Exit', translatedText: '' }, { text: 'Exit' }, { text: 'Exit' }],
    ['nothing recognised', { sourceText: '', translatedText: '' }, { key: `${P}.noClearTextFound` }, { key: `${P}.noTranslationAvailable` }],
  ];
  for (const [name, result, source, translated] of rows) assert.deepEqual(resultBoxes(result), { source, translated }, name);
});

test('Copy takes the translation, else the original, never the placeholder', () => {
  const rows = [
    [' Lối ra ', 'Exit', 'Lối ra'],
    ['No content yet', 'Exit', 'Exit'],
    ['  ', 'Exit', 'Exit'],
    ['No content yet', 'No content yet', ''],
    [undefined, null, ''],
  ];
  for (const [translated, source, pick] of rows) assert.equal(copyPick(translated, source, 'No content yet'), pick);
});

test('a zoom keeps the point at the viewport centre in place', () => {
  const view = { scrollLeft: 0, scrollTop: 0, clientWidth: 200, clientHeight: 100 };
  assert.deepEqual(centredScroll(view, 1, 2), { left: 100, top: 50 });
  assert.deepEqual(centredScroll({ ...view, scrollLeft: 100, scrollTop: 50 }, 2, 1), { left: 0, top: 0 });
});
