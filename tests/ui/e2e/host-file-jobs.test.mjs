// The "Translate files" screen against the test host, with the account
// service's media jobs answered by the test: the list and its polling, a
// file that is too large, the detail with its lines, export, delete and two
// quick refreshes. The save dialog and the file write are answered on the
// page's bridge socket, since the test host has no dialogs.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, openSync, ftruncateSync, closeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { screenshot, WAIT_MS } from '../support/browser.mjs';
import { skipWithoutProgram as skip } from '../support/testhost.mjs';
import { worldPerTest, openShell } from '../support/live-world.mjs';
import { routeMediaJobs as routeJobs, dropsHeard } from '../support/media-jobs.mjs';

const world = worldPerTest();

// The page's bridge socket with the save dialog and the file write answered here.
function answerSaves(saves) {
  return (page) => page.routeWebSocket(/\/__parlevo\/ipc/, (ws) => {
    const server = ws.connectToServer();
    ws.onMessage((message) => {
      const msg = JSON.parse(message);
      if (msg.kind === 'invoke' && msg.cmd === 'plugin:dialog|save') {
        saves.push({ name: msg.args.options.defaultPath });
        ws.send(JSON.stringify({ kind: 'answer', id: msg.id, type: 'json', body: `/tmp/${msg.args.options.defaultPath}` }));
      } else if (msg.kind === 'invoke' && msg.cmd === 'save_file_base64_cmd') {
        saves[saves.length - 1].data = Buffer.from(msg.args.dataBase64, 'base64').toString();
        ws.send(JSON.stringify({ kind: 'answer', id: msg.id, type: 'json', body: null }));
      } else {
        server.send(message);
      }
    });
  });
}

const JOBS = () => [
  { id: 'j1', originalFilename: 'Team call.m4a', status: 'completed', sourceLanguage: 'vi', targetLanguage: 'en', sizeBytes: 1048576, durationSeconds: 125, createdAt: '2026-12-01T10:00:00Z', retainFileUntil: '2026-12-31T00:00:00Z' },
  { id: 'j2', originalFilename: '<b>Weekly</b>.mp4', status: 'processing', sourceLanguage: 'en', targetLanguage: '', createdAt: '2026-12-02T10:00:00Z' },
  { id: 'j3', originalFilename: 'clip.mkv', status: 'failed', errorCode: 'MEDIA_JOB_UNSUPPORTED_FILE', createdAt: '2026-12-03T10:00:00Z' },
];
const LINES = [
  { speaker: 'A', original: 'Xin chào', translated: 'Hello', startMs: 0 },
  { speaker: '', original: '', translated: '' },
  { speaker: 'B', original: 'Tạm biệt', translated: 'Goodbye', startMs: 3725000 },
];

const listCount = (state) => state.requests.filter((r) => r.startsWith('GET /api/media-transcripts?')).length;
async function waitFor(check, what, ms = WAIT_MS) {
  const end = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

describe('the Translate files screen through the test host', { skip }, () => {
  test('list, polling while shown, detail, export and delete of the open job', async () => {
    const w = await world();
    const state = { jobs: JOBS(), lines: LINES, requests: [] };
    const saves = [];
    const page = await openShell(w, { beforeLoad: answerSaves(saves) });
    await routeJobs(page, state);
    await dropsHeard(w.host, page, '.live-panel');
    await page.click('.app-sidebar [data-goto="fileJobs"]');
    await page.waitForSelector('#file-jobs-list .fj-job[data-job-id="j3"]', { timeout: WAIT_MS });
    assert.match(await page.innerText('.fj-job[data-job-id="j3"]'), /This file format is not supported\./);
    // A name is text, never markup.
    assert.equal(await page.innerText('.fj-job[data-job-id="j2"] .fj-job-name'), '<b>Weekly</b>.mp4');
    assert.equal(await page.locator('.fj-job[data-job-id="j2"] b').count(), 0);
    assert.match(await page.innerText('.fj-job[data-job-id="j1"]'), /2 min · 1 MB · Vietnamese → English/);
    await screenshot(page, 'file-jobs-list');

    // j2 is processing: one silent reload after 5 s, and none once the screen is left.
    const before = listCount(state);
    await waitFor(() => listCount(state) > before, 'the polling reload', 8000);
    await page.click('.app-sidebar [data-goto="live"]');
    const afterLeaving = listCount(state);
    await new Promise((r) => setTimeout(r, 6000));
    assert.equal(listCount(state), afterLeaving, 'no polling once the screen is hidden');

    await page.click('.app-sidebar [data-goto="fileJobs"]');
    await page.click('.fj-job[data-job-id="j1"] [data-action="open"]');
    await page.waitForSelector('#file-jobs-detail .fj-line', { timeout: WAIT_MS });
    assert.equal(await page.isHidden('#file-jobs-list-panel'), true);
    const lines = await page.locator('#file-jobs-detail .fj-line').allInnerTexts();
    assert.equal(lines.length, 2);
    assert.match(lines[0], /^00:00\s+A\s+Xin chào\s+Hello$/);
    assert.match(lines[1], /^1:02:05\s+B\s+Tạm biệt\s+Goodbye$/);
    assert.deepEqual(await page.locator('#file-jobs-detail [data-export]').allInnerTexts(), ['TXT', 'SRT', 'VTT', 'JSON', 'DOCX', 'XLSX', 'PDF']);
    await screenshot(page, 'file-jobs-detail');

    // Without a Content-Disposition name the export takes the job's name.
    await page.click('#file-jobs-detail [data-export="srt"]');
    await waitFor(() => saves[0]?.data, 'the export to be saved');
    assert.deepEqual(saves[0], { name: 'Team call.srt', data: '1\n00:00:00,000 --> 00:00:01,000\nXin chào\n' });
    assert.ok(state.requests.includes('GET /api/media-transcripts/j1/export?format=srt'));

    // Deleting the open job closes its detail and the list shows without it.
    await page.click('#file-jobs-detail [data-action="delete"]');
    await page.waitForSelector('.set-scrim [role="alertdialog"]', { timeout: WAIT_MS });
    assert.match(await page.innerText('.set-scrim [role="alertdialog"]'), /Team call\.m4a/);
    await page.click('.set-scrim [role="alertdialog"] .danger-solid');
    await page.waitForSelector('#file-jobs-list-panel:not([hidden])', { timeout: WAIT_MS });
    assert.equal(await page.isHidden('#file-jobs-detail'), true);
    assert.equal(await page.locator('.fj-job[data-job-id="j1"]').count(), 0);
    assert.ok(state.requests.includes('DELETE /api/media-transcripts/j1'));
    assert.match(await page.innerText('.toast-container'), /File deleted/);
  });

  test('a 600 MB file is refused before upload; of two quick refreshes only the second is drawn', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'parlevo-file-jobs-'));
    try {
      const w = await world();
      const state = { jobs: [], lines: [], requests: [] };
      const page = await openShell(w);
      await routeJobs(page, state);
      await dropsHeard(w.host, page, '.live-panel');
      await page.click('.app-sidebar [data-goto="fileJobs"]');
      await page.waitForFunction(() => /No files yet/.test(document.getElementById('file-jobs-list')?.innerText ?? ''), null, { timeout: WAIT_MS });
      assert.match(await page.innerText('#file-jobs-info'), /500 MB/);

      const big = join(dir, 'long meeting.mp4');
      const fd = openSync(big, 'w');
      ftruncateSync(fd, 600 * 1024 * 1024);
      closeSync(fd);
      await dropsHeard(w.host, page, '#file-jobs-screen');
      await w.host.fileDrop('drop', [big]);
      await page.waitForFunction(() => /larger than the 500 MB limit/.test(document.getElementById('file-jobs-notice')?.innerText ?? ''), null, { timeout: WAIT_MS });
      assert.match(await page.innerText('#file-jobs-info'), /^long meeting\.mp4 · 600 MB/);
      assert.equal(await page.isDisabled('#file-jobs-start'), true);
      assert.equal(await page.getAttribute('#file-jobs-notice', 'role'), 'alert');
      await screenshot(page, 'file-jobs-too-large');

      // The first answer is held back until the second one is drawn.
      let release;
      const first = { gate: new Promise((r) => { release = r; }), jobs: [{ id: 'old', originalFilename: 'old.mp3', status: 'completed' }] };
      const second = { gate: Promise.resolve(), jobs: [{ id: 'new', originalFilename: 'new.mp3', status: 'completed' }] };
      state.listAnswers = [first, second];
      await page.click('#file-jobs-refresh');
      await page.click('#file-jobs-refresh');
      await page.waitForSelector('.fj-job[data-job-id="new"]', { timeout: WAIT_MS });
      release();
      await new Promise((r) => setTimeout(r, 500));
      assert.equal(await page.locator('.fj-job[data-job-id="old"]').count(), 0);
      assert.equal(await page.locator('.fj-job[data-job-id="new"]').count(), 1);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test('the screen in dark', async () => {
    const w = await world();
    const state = { jobs: JOBS(), lines: LINES, requests: [] };
    const page = await openShell(w, { colorScheme: 'dark' });
    await routeJobs(page, state);
    await dropsHeard(w.host, page, '.live-panel');
    await page.click('.app-sidebar [data-goto="fileJobs"]');
    await page.waitForSelector('#file-jobs-list .fj-job[data-job-id="j3"]', { timeout: WAIT_MS });
    await screenshot(page, 'file-jobs-list-dark');
  });
});
