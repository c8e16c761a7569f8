import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  normalizeJob, normalizeJobs, normalizeLines, statusDisplay, isInProgress, failureReasonKey, lineStartText, languagesText,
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
