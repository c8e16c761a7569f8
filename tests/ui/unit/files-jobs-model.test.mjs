import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  normalizeJob, normalizeJobs, normalizeLines, statusDisplay, isInProgress, failureReasonKey, lineStartText, languagesText,
  uploadProblem, canStart, shownNotice, listContent, jobActions,
} from '../../../ui/main/files/jobs-model.js';

describe('jobs as the screen keeps them', () => {
  test('fields are read leniently and a job without a text id is dropped', () => {
    const jobs = normalizeJobs({
      jobs: [
        { id: 'j1', originalFilename: 'Team call.m4a', status: 'completed', sourceLanguage: 'vi', targetLanguage: 'en',
          sizeBytes: 2048, durationSeconds: '95', lineCount: '', hasAudio: false, retainFileUntil: '2026-12-31', createdAt: 5,
          errorCode: '' },
        { id: 7, status: 'completed' },
        { id: '', status: 'failed' },
        null,
        'j3',
        { id: 'j2', originalFilename: { x: 1 }, status: 'processing', sizeBytes: 'big', durationSeconds: null },
      ],
    });
    assert.deepEqual(jobs.map((j) => j.id), ['j1', 'j2']);
    assert.deepEqual(jobs[0], {
      id: 'j1', name: 'Team call.m4a', status: 'completed', sourceLanguage: 'vi', targetLanguage: 'en', sizeBytes: 2048,
      durationSeconds: 95, lineCount: null, hasAudio: false, retainFileUntil: '2026-12-31', createdAt: '', errorCode: null,
    });
    assert.equal(jobs[1].name, '');
    assert.equal(jobs[1].sizeBytes, null);
    assert.equal(jobs[1].hasAudio, true);
    assert.deepEqual(normalizeJobs({ jobs: 'no' }), []);
    assert.equal(normalizeJob(undefined), null);
  });

  test('lines with neither text are dropped; speakers are trimmed', () => {
    assert.deepEqual(normalizeLines([
      { speaker: ' A ', original: 'Hi', translated: '', startMs: 1200 },
      { speaker: 'B', original: '', translated: '' },
      { translated: 'Only', startMs: 'x' },
    ]), [
      { speaker: 'A', original: 'Hi', translated: '', startMs: 1200 },
      { speaker: '', original: '', translated: 'Only', startMs: null },
    ]);
  });
});

describe('status, failure and time texts', () => {
  const statuses = [
    ['uploaded', 'recordingsAi.jobStatus.uploaded', 'warning', true],
    ['processing', 'recordingsAi.jobStatus.processing', 'warning', true],
    ['completed', 'recordingsAi.jobStatus.completed', 'good', false],
    ['failed', 'recordingsAi.jobStatus.failed', 'bad', false],
    ['canceled', 'recordingsAi.jobStatus.canceled', 'bad', false],
    ['queued', 'recordingsAi.jobStatus.processing', 'warning', false],
  ];
  for (const [status, key, tone, running] of statuses) {
    test(status, () => {
      assert.deepEqual(statusDisplay(status), { key, tone });
      assert.equal(isInProgress({ status }), running);
    });
  }
  test('failure reasons', () => {
    assert.equal(failureReasonKey('MEDIA_JOB_FILE_MISSING'), 'fileJobs.err.fileMissing');
    assert.equal(failureReasonKey('MEDIA_JOB_UNSUPPORTED_FILE'), 'fileJobs.err.unsupportedFile');
    assert.equal(failureReasonKey('ANY'), 'fileJobs.err.transcriptionFailed');
    assert.equal(failureReasonKey(null), 'fileJobs.err.transcriptionFailed');
  });
  const times = [[0, '00:00'], [65_400, '01:05'], [3_599_999, '59:59'], [3_600_000, '1:00:00'], [36_125_000, '10:02:05'],
    [null, ''], [-1, '']];
  for (const [ms, want] of times) test(`line start ${ms}`, () => assert.equal(lineStartText(ms), want));

  test('languages of the meta line', () => {
    const names = { vi: 'Vietnamese', en: 'English' };
    const nameOf = (code) => names[code] ?? '';
    assert.equal(languagesText('vi', 'en', nameOf), 'Vietnamese → English');
    assert.equal(languagesText('auto', 'en', nameOf), 'English');
    assert.equal(languagesText('vi', '', nameOf), 'Vietnamese');
    assert.equal(languagesText('xx', 'en', nameOf), 'xx → English');
    assert.equal(languagesText('', '', nameOf), '');
  });
});

describe('what the screen offers', () => {
  const MB = 1024 * 1024;
  const files = [
    ['a checked file under the limit can be sent', { sizeBytes: 500 * MB, checking: false }, null, true],
    ['a file over the limit is refused before upload', { sizeBytes: 500 * MB + 1, checking: false }, 'fileJobs.err.tooLarge', false],
    ['a file whose size cannot be read is refused', { sizeBytes: null, checking: false }, 'recordingsAi.fileUnreadable', false],
    ['a file still being checked waits', { sizeBytes: null, checking: true }, null, false],
  ];
  for (const [name, file, key, startable] of files) {
    test(name, () => {
      const problem = uploadProblem(file, 500);
      assert.equal(problem?.key ?? null, key);
      assert.equal(canStart({ ...file, problem }, false), startable);
      assert.equal(canStart({ ...file, problem }, true), false);
      if (problem) assert.equal(shownNotice({ problem }, { key: 'fileJobs.uploaded', tone: 'good' }).tone, 'error');
    });
  }

  test('the list says why it is empty, and shows jobs it has even when a refresh failed', () => {
    const job = { id: 'j1' };
    const rows = [
      [false, [job], 'ready', 'signIn'],
      [true, [], 'loading', 'loading'],
      [true, [], 'error', 'error'],
      [true, [], 'ready', 'empty'],
      [true, [job], 'error', 'jobs'],
      [true, [job], 'loading', 'jobs'],
    ];
    for (const [signedIn, jobs, state, want] of rows) assert.equal(listContent(signedIn, jobs, state), want, `${signedIn} ${jobs.length} ${state}`);
  });

  test('a job\'s actions follow its status, its stored file and its lines', () => {
    const offered = (job, opened, lineCount) => {
      const can = jobActions(job, { opened, lineCount });
      return Object.keys(can).filter((k) => (Array.isArray(can[k]) ? can[k].length > 0 : can[k]));
    };
    const done = { status: 'completed', hasAudio: true };
    const rows = [
      [done, false, 0, ['open', 'play', 'remove']],
      [{ ...done, hasAudio: false }, false, 0, ['open', 'remove']],
      [done, true, 3, ['openInLive', 'play', 'exports', 'remove']],
      [done, true, 0, ['openInLive', 'play', 'remove']],
      [{ status: 'processing', hasAudio: true }, false, 0, ['remove']],
      [{ status: 'failed', hasAudio: true }, true, 2, ['remove']],
    ];
    for (const [job, opened, lines, want] of rows) assert.deepEqual(offered(job, opened, lines), want, `${job.status} ${opened} ${lines}`);
  });
});
