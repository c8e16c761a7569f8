// Cloud file transcription through the test host's real upload command,
// against a stand-in upload service on 127.0.0.1 and the account service's
// jobs answered by the test: a chunked upload shows its part and retry
// texts; a finished job is applied once and opened again without a second
// save; a job still processing after the last poll ends in the cloud files list.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, openSync, ftruncateSync, closeSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { WAIT_MS, screenshot } from '../support/browser.mjs';
import { skipWithoutProgram as skip } from '../support/testhost.mjs';
import { worldPerTest, openShell, invokeIn } from '../support/live-world.mjs';
import { routeMediaJobs, startFakeUpload, dropsHeard } from '../support/media-jobs.mjs';

const world = worldPerTest();

function sparse(path, bytes) {
  const fd = openSync(path, 'w');
  ftruncateSync(fd, bytes);
  closeSync(fd);
}

async function drop(w, paths) {
  await w.host.fileDrop('enter');
  await w.host.fileDrop('leave');
  await w.host.fileDrop('drop', paths);
}

describe('cloud file transcription through the test host', { skip }, () => {
  test('a chunked upload on the files screen shows its part and its retry', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'parlevo-cloud-'));
    let upload;
    try {
      let release;
      const held = new Promise((r) => { release = r; });
      // Part 2 is refused once, and its second attempt waits until the page showed it.
      upload = await startFakeUpload({ holdChunk: (index, attempt) => (index === 1 ? (attempt === 1 ? 503 : held) : null) });
      const w = await world({ env: { PARLEVO_MEDIA_TRANSCRIPT_UPLOAD_URL: upload.url } });
      const state = { jobs: [], lines: [], requests: [] };
      const page = await openShell(w);
      await routeMediaJobs(page, state);
      await dropsHeard(w.host, page, '.live-panel');
      await page.click('.app-sidebar [data-goto="fileJobs"]');
      await dropsHeard(w.host, page, '#file-jobs-screen');
      const big = join(dir, 'big talk.mp4');
      sparse(big, 25 * 1024 * 1024);
      await drop(w, [big]);
      await page.waitForFunction(() => /25 MB/.test(document.getElementById('file-jobs-info')?.innerText ?? ''), null, { timeout: WAIT_MS });
      await page.waitForFunction(() => !document.getElementById('file-jobs-start').disabled, null, { timeout: WAIT_MS });
      state.jobs = [{ id: 'up-1', originalFilename: 'big talk.mp4', status: 'uploaded' }];
      await page.click('#file-jobs-start');
      await page.waitForFunction(() => /Uploading part 2 of 3 \(40\s?%\) Retry 2\./.test(document.getElementById('file-jobs-progress-text')?.innerText ?? ''), null, { timeout: 20000 });
      assert.equal(await page.isDisabled('#file-jobs-pick'), true);
      await screenshot(page, 'file-jobs-uploading');
      release();
      await page.waitForFunction(() => /Uploaded/.test(document.getElementById('file-jobs-notice')?.innerText ?? ''), null, { timeout: 20000 });
      assert.equal(await page.isHidden('#file-jobs-progress'), true);
      await page.waitForSelector('.fj-job[data-job-id="up-1"]', { timeout: WAIT_MS });
      const paths = upload.requests.map((r) => r.path);
      assert.deepEqual(paths, [
        '/api/media-transcripts/uploads/chunked',
        ...Array(4).fill('/api/media-transcripts/uploads/chunked/u-1/chunks'),
        '/api/media-transcripts/uploads/chunked/u-1/complete',
      ]);
      assert.ok(upload.requests.every((r) => r.authorization === 'Bearer access-1'));
    } finally {
      await upload?.close();
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test('a finished cloud job is shown and saved once; opened again nothing new is saved', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'parlevo-cloud-'));
    let upload;
    try {
      upload = await startFakeUpload({ job: { id: 'c-1', status: 'uploaded' } });
      const w = await world({ env: { PARLEVO_MEDIA_TRANSCRIPT_UPLOAD_URL: upload.url } });
      const done = {
        id: 'c-1', status: 'completed', originalFilename: 'Team call.wav', sourceLanguage: 'vi', targetLanguage: 'en',
        createdAt: '2026-12-01T10:00:00Z',
        transcript: [{ speaker: 'A', original: 'Xin chào', translated: 'Hello', startMs: 0, endMs: 900 }],
      };
      const state = { jobs: [done], lines: done.transcript, requests: [], jobAnswers: { 'c-1': [{ ...done, status: 'processing', transcript: [] }, done] } };
      const page = await openShell(w);
      await routeMediaJobs(page, state);
      await dropsHeard(w.host, page, '.live-panel');
      const file = join(dir, 'Team call.wav');
      writeFileSync(file, Buffer.alloc(2048, 1));
      await drop(w, [file]);
      await page.waitForSelector('#file-flow-dialog .file-flow-mode[data-mode="cloud"]', { timeout: WAIT_MS });
      // The live screen's target is Vietnamese: the translate mode offers it.
      assert.match(await page.innerText('.file-flow-mode[data-mode="cloud-translate"]'), /Vietnamese/);
      await page.click('.file-flow-mode[data-mode="cloud"]');
      await page.waitForFunction(() => /Finished transcribing Team call\.wav\. Saved to History/.test(document.querySelector('.toast-container')?.innerText ?? ''), null, { timeout: 20000 });
      assert.match(await page.innerText('#final-transcript'), /Xin chào/);
      assert.deepEqual(state.requests.filter((r) => r.startsWith('GET /api/media-transcripts/c-1')), ['GET /api/media-transcripts/c-1', 'GET /api/media-transcripts/c-1']);
      const sessions = await invokeIn(page, 'list_history_sessions', {});
      assert.equal(sessions.length, 1);
      assert.equal(sessions[0].title, 'Team call.wav');

      // Again from the cloud files view: the linked session has tokens, so nothing is saved.
      await drop(w, [file]);
      await page.waitForSelector('#file-flow-dialog .file-flow-mode[data-mode="cloud"]', { timeout: WAIT_MS });
      await page.click('#file-flow-dialog .file-flow-links button:has-text("Cloud transcriptions")');
      await page.waitForSelector('#file-flow-dialog .file-flow-job', { timeout: WAIT_MS });
      assert.match(await page.innerText('#file-flow-dialog .file-flow-job'), /Team call\.wav\s+Completed · /);
      await screenshot(page, 'file-flow-cloud-files');
      await page.click('#file-flow-dialog .file-flow-job button:has-text("Open")');
      await page.waitForFunction(() => /Finished transcribing Team call\.wav\.(?! Saved)/.test(document.querySelector('.toast-container')?.innerText ?? ''), null, { timeout: WAIT_MS });
      assert.equal((await invokeIn(page, 'list_history_sessions', {})).length, 1);
    } finally {
      await upload?.close();
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test('a job still processing after the last poll ends in the cloud files list', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'parlevo-cloud-'));
    let upload;
    try {
      upload = await startFakeUpload({ job: { id: 'slow-1', status: 'uploaded' } });
      const w = await world({ env: { PARLEVO_MEDIA_TRANSCRIPT_UPLOAD_URL: upload.url } });
      const slow = { id: 'slow-1', status: 'processing', originalFilename: 'long.wav', createdAt: '2026-12-01T10:00:00Z' };
      const state = { jobs: [slow], lines: [], requests: [] };
      const page = await openShell(w, { beforeLoad: (p) => p.clock.install() });
      await routeMediaJobs(page, state);
      await dropsHeard(w.host, page, '.live-panel');
      const file = join(dir, 'long.wav');
      writeFileSync(file, Buffer.alloc(2048, 1));
      await drop(w, [file]);
      await page.waitForSelector('#file-flow-dialog .file-flow-mode[data-mode="cloud"]', { timeout: WAIT_MS });
      await page.click('.file-flow-mode[data-mode="cloud"]');
      const polls = () => state.requests.filter((r) => r === 'GET /api/media-transcripts/slow-1').length;
      for (let n = 1; n <= 200; n += 1) {
        const end = Date.now() + WAIT_MS;
        while (polls() < n) {
          if (Date.now() > end) throw new Error(`poll ${n} never came`);
          await new Promise((r) => setTimeout(r, 10));
        }
        if (n < 200) await page.clock.fastForward(3000);
      }
      await page.waitForFunction(() => /still working on this file/.test(document.querySelector('.toast-container')?.innerText ?? ''), null, { timeout: WAIT_MS });
      await page.waitForSelector('#file-flow-dialog .file-flow-job', { timeout: WAIT_MS });
      assert.match(await page.innerText('#media-transcription-status'), /still working on this file/);
      assert.equal(polls(), 200);
      assert.deepEqual(await invokeIn(page, 'list_history_sessions', {}), []);
    } finally {
      await upload?.close();
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
