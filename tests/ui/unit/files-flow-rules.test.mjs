// The file transcription flow's rules without a page: each table gives a
// file, a run or a job and what the user reads or where the transcript goes.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { translate, formatMessage } from '../../../ui/shared/strings.js';
import {
  isSingleLanguage, cloudFailureText, failureText, languageLabel, startLanguage, localResultMessage, cloudSaveAction,
  cloudResultMessage, jobStatusKey, cloudJobsOf,
} from '../../../ui/main/files/flow-rules.js';

const CATALOGUE = [{ code: '' }, { code: 'de' }, { code: 'en' }, { code: 'en+vi' }];
const names = { de: 'German', en: 'English', vi: 'Vietnamese' };

describe('choosing how a file is transcribed', () => {
  test('the language a picked file starts in', () => {
    const rows = [
      [['de', 'en'], 'de'],
      [['', 'en'], 'en'],
      [[undefined, 'fr'], 'auto'],
      [['xx', 'en'], 'auto'],
      [['', ''], 'auto'],
    ];
    for (const [candidates, want] of rows) assert.equal(startLanguage(candidates, CATALOGUE), want, JSON.stringify(candidates));
  });

  test('only one spoken language can be transcribed on this computer', () => {
    const rows = [['de', true], ['auto', false], ['', false], ['en+vi', false], [null, false]];
    for (const [code, want] of rows) assert.equal(isSingleLanguage(code), want, String(code));
  });

  test('a language choice by its names', () => {
    const rows = [['', 'Any (automatic)'], ['de', 'German'], ['en+vi', 'English + Vietnamese']];
    for (const [code, want] of rows) assert.equal(languageLabel(code, translate, (c) => names[c]), want, code);
  });
});

describe('what a run says', () => {
  test('a failure', () => {
    const orgKey = (message) => (message === 'org_suspended' ? 'org.err.org_suspended' : null);
    const rows = [
      [{ code: 'not_signed_in', message: 'x' }, 'Sign in to transcribe in the cloud.', false],
      [{ code: 'file_unreadable' }, "Can't read this file.", false],
      [{ code: 'upload_failed' }, 'Upload failed.', false],
      [new Error(' org_suspended '), 'This organization is suspended.', true],
      [new Error('disk full'), 'disk full', false],
      ['plain words', 'plain words', false],
    ];
    for (const [error, text, staleOrg] of rows) {
      const shown = cloudFailureText(error, translate, orgKey);
      assert.deepEqual([failureText(translate('settings.mediaTranscriptionFailed'), shown.text), shown.staleOrg],
        [`Transcription failed: ${text}`, staleOrg], String(error?.message ?? error?.code ?? error));
    }
  });

  test('a finished local run', () => {
    const values = { file: 'talk.mp3', read: '1:00', total: '2:00' };
    const rows = [
      [{ partial: false, saved: true }, 'Finished transcribing talk.mp3. Saved to History on this device.', 'success'],
      [{ partial: false, saved: false }, formatMessage('settings.mediaTranscriptionSaveFailed', values), 'error'],
      [{ partial: true, saved: true }, formatMessage('settings.mediaTranscriptionPartialSaved', values), 'warning'],
      [{ partial: true, saved: false }, formatMessage('settings.mediaTranscriptionPartialSaveFailed', values), 'error'],
    ];
    for (const [run, text, tone] of rows) {
      const { key, tone: shown } = localResultMessage(run);
      assert.deepEqual([formatMessage(key, values), shown], [text, tone], JSON.stringify(run));
    }
  });

  test('a shown cloud transcript', () => {
    const rows = [
      ['none', 'Finished transcribing talk.mp3.', 'success'],
      ['saved', 'Finished transcribing talk.mp3. Saved to History on this device.', 'success'],
      ['failed', formatMessage('settings.mediaTranscriptionSaveFailed', { file: 'talk.mp3' }), 'error'],
    ];
    for (const [outcome, text, tone] of rows) {
      const { key, tone: shown } = cloudResultMessage(outcome);
      assert.deepEqual([formatMessage(key, { file: 'talk.mp3' }), shown], [text, tone], outcome);
    }
  });
});

describe('the cloud jobs', () => {
  test('where a finished transcript is kept', () => {
    const rows = [
      [[null, null], 'save'],
      [['s1', 0], 'replace'],
      [['s1', null], 'save'],
      [['s1', 12], 'none'],
    ];
    for (const [[sessionId, count], want] of rows) assert.equal(cloudSaveAction(sessionId, count), want, `${sessionId} ${count}`);
  });

  test('a job status as listed', () => {
    const rows = [[undefined, 'Uploaded'], ['processing', 'Processing'], ['completed', 'Completed'], ['canceled', 'Canceled'], ['queued', 'Processing']];
    for (const [status, want] of rows) assert.equal(translate(jobStatusKey(status)), want, String(status));
  });

  test('the listed jobs are those with an id', () => {
    const rows = [
      [{ jobs: [{ id: 1 }, { id: '' }, null, { id: null }, 'x', { id: 'b' }] }, [1, 'b']],
      [{ jobs: 'none' }, []],
      [null, []],
    ];
    for (const [body, want] of rows) assert.deepEqual(cloudJobsOf(body).map((job) => job.id), want, JSON.stringify(body));
  });
});
