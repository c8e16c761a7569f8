// File transcription against the real back end: a file dragged onto the main
// window (the test host's stand-in for the shell's drag events) opens the
// dialog; local mode runs the program's own transcription with the test
// host's stand-in engine; the transcript shows in the live view and is kept
// as a history session. Local files reach the page only when dropped.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, mkdtempSync, rmSync, statSync, truncateSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { screenshot, WAIT_MS } from '../support/browser.mjs';
import { skipWithoutProgram as skip } from '../support/testhost.mjs';
import { worldPerTest, openShell, openPage, invokeIn, DEFAULT_SETTINGS } from '../support/live-world.mjs';
import { dropsHeard } from '../support/media-jobs.mjs';
import { wavBytes } from '../support/wav.mjs';
import { outsideTables } from '../support/table-texts.mjs';

const world = worldPerTest();

// A WAV file of `seconds` of a 440 Hz tone, 16 kHz mono.
const toneWav = (path, seconds) =>
  writeFileSync(path, wavBytes(16000, 16000 * seconds, (i) => Math.sin((2 * Math.PI * 440 * i) / 16000) * 8000));

const dialogText = (page) => page.evaluate(() => document.getElementById('file-flow-dialog')?.innerText ?? '');
const dialogOpen = (page) => page.waitForFunction(() => {
  const d = document.getElementById('file-flow-dialog');
  return d && !d.hidden;
}, null, { timeout: WAIT_MS });
const modeChoice = (page) => page.waitForSelector('#file-flow-dialog .file-flow-mode[data-mode="cloud"]', { timeout: WAIT_MS });

async function drop(w, paths) {
  await w.host.fileDrop('enter');
  await w.host.fileDrop('leave');
  await w.host.fileDrop('drop', paths);
}

describe('file transcription through the test host', { skip }, () => {
  test('a dropped file is transcribed on this computer into the live view and the history', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'parlevo-files-'));
    try {
      const w = await world({ settings: { ...DEFAULT_SETTINGS }, env: { PARLEVO_TEST_LOCAL_ENGINE: 'fake' } });
      const page = await openShell(w);
      const talk = join(dir, 'Team call.wav');
      toneWav(talk, 3);
      writeFileSync(join(dir, 'notes.txt'), 'not media');

      // Hovering marks the live panel; leaving unmarks it.
      await dropsHeard(w.host, page, '.live-panel');
      await w.host.fileDrop('enter');
      await page.waitForSelector('.live-panel.is-drop-target', { timeout: WAIT_MS });
      assert.equal(await page.getAttribute('.live-panel', 'data-drop-hint'), 'Drop an audio or video file to transcribe it');
      await w.host.fileDrop('leave');
      await page.waitForSelector('.live-panel:not(.is-drop-target)', { timeout: WAIT_MS });

      // Nothing supported: a toast, no dialog.
      await w.host.fileDrop('drop', [join(dir, 'notes.txt'), join(dir, '.mp3')]);
      await page.waitForFunction(() => /This file type is not supported\./.test(document.querySelector('.toast-container')?.innerText ?? ''), null, { timeout: WAIT_MS });
      assert.equal(await page.evaluate(() => document.getElementById('file-flow-dialog')?.hidden ?? true), true);

      // A question asked of the empty live transcript is answered in the
      // questions panel; the file's transcript starts a new conversation.
      await page.click('#live-rail-toggle');
      await page.click('#recordings-ai-overlay-body [data-question-preset="meeting_summary"]');
      await page.waitForSelector('#recordings-ai-overlay-body .question-msg.is-error', { timeout: WAIT_MS });
      await page.click('#live-rail-toggle');
      await page.waitForSelector('#recordings-ai-overlay.hidden', { state: 'attached', timeout: WAIT_MS });

      await drop(w, [join(dir, 'notes.txt'), talk]);
      await dialogOpen(page);
      await modeChoice(page);
      const card = await dialogText(page);
      assert.match(card, /Team call\.wav/);
      assert.match(card, /Size: 94 kB|Size: 93\.8 kB/);
      assert.match(card, /Duration: 3 sec/);
      await screenshot(page, 'file-flow-modes');

      // Detection cannot run on this computer; the cloud can.
      await page.selectOption('#file-flow-dialog .file-flow-language', '');
      assert.equal(await page.isDisabled('.file-flow-mode[data-mode="local"]'), true);
      assert.match(await page.innerText('.file-flow-mode[data-mode="local"]'), /Choose the spoken language to transcribe on this computer/);
      assert.equal(await page.isDisabled('.file-flow-mode[data-mode="cloud"]'), false);
      assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('file-flow-language')), true);
      await page.selectOption('#file-flow-dialog .file-flow-language', 'en');
      assert.equal(await page.isDisabled('.file-flow-mode[data-mode="local"]'), false);

      await page.click('.file-flow-mode[data-mode="local"]');
      await page.waitForFunction(() => /Finished transcribing Team call\.wav\. Saved to History/.test(document.querySelector('.toast-container')?.innerText ?? ''), null, { timeout: 30000 });
      assert.equal(await page.evaluate(() => document.getElementById('file-flow-dialog').hidden), true);
      assert.match(await page.innerText('#final-transcript'), /Good morning from the local engine\./);
      assert.equal(await page.getAttribute('[data-screen-panel="live"]', 'hidden'), null);
      assert.deepEqual(await page.evaluate(() => {
        const panel = document.getElementById('recordings-ai-overlay');
        return [panel.classList.contains('hidden'), panel.querySelectorAll('.question-msg').length];
      }), [false, 0]);
      const sessions = await invokeIn(page, 'list_history_sessions', {});
      assert.equal(sessions.length, 1);
      assert.equal(sessions[0].title, 'Team call.wav');
      const detail = await invokeIn(page, 'get_history_session', { id: sessions[0].id });
      assert.equal(detail.finalTokens[0].text, 'Good morning from the local engine.');
      assert.equal(await page.isDisabled('#live-translate-file-btn'), false);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test('a file that cannot be decoded ends in the error view with a retry, light and dark', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'parlevo-files-'));
    try {
      const w = await world({ env: { PARLEVO_TEST_LOCAL_ENGINE: 'fake' } });
      for (const scheme of ['light', 'dark']) {
        // The second page finds the sign-in of the first.
        const page = scheme === 'light' ? await openShell(w, { colorScheme: scheme }) : await openPage(w, { colorScheme: scheme });
        await page.waitForSelector('#live-audio-source', { timeout: WAIT_MS });
        await dropsHeard(w.host, page, '.live-panel');
        const broken = join(dir, `broken-${scheme}.mp3`);
        writeFileSync(broken, Buffer.alloc(4096, 0x5a));
        await drop(w, [broken]);
        await modeChoice(page);
        await screenshot(page, `file-flow-modes-${scheme}`);
        await page.click('.file-flow-mode[data-mode="local"]');
        await page.waitForSelector('#file-flow-dialog .file-flow-error', { timeout: 30000 });
        const text = await page.innerText('#file-flow-dialog .file-flow-error');
        assert.match(text, /^Transcription failed: \S/);
        assert.doesNotMatch(text, /LOCAL_AI_/);
        assert.deepEqual(await outsideTables(page, ['#file-flow-dialog .file-flow-error', '#media-transcription-status']), []);
        assert.equal(await page.innerText('#media-transcription-status'), text);
        await screenshot(page, `file-flow-error-${scheme}`);
        // "Change mode" brings the same file's choice back.
        await page.click('#file-flow-dialog button:has-text("Change mode")');
        await modeChoice(page);
        assert.match(await dialogText(page), new RegExp(`broken-${scheme}\\.mp3`));
        await page.keyboard.press('Escape');
        assert.equal(await page.evaluate(() => document.getElementById('file-flow-dialog').hidden), true);
        assert.deepEqual(await invokeIn(page, 'list_history_sessions', {}), []);
        await page.close();
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test('a file cut short says how much was read; a text file named .mp3 says it is no media file', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'parlevo-files-'));
    try {
      // 62 s of tone whose header states its length, cut to 30 % of its bytes: 18.7 s left.
      const cut = join(dir, 'cut.mp3');
      const made = spawnSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=f=440:r=16000:d=62',
        '-c:a', 'libmp3lame', '-b:a', '32k', cut], { timeout: WAIT_MS });
      assert.equal(made.status, 0, String(made.stderr));
      truncateSync(cut, Math.floor(statSync(cut).size * 0.302));
      const notes = join(dir, 'notes.mp3');
      writeFileSync(notes, 'these are not the sounds you are looking for\n');

      const w = await world({ settings: { ...DEFAULT_SETTINGS }, env: { PARLEVO_TEST_LOCAL_ENGINE: 'fake' } });
      const page = await openShell(w);
      await dropsHeard(w.host, page, '.live-panel');

      await drop(w, [cut]);
      await modeChoice(page);
      await page.selectOption('#file-flow-dialog .file-flow-language', 'en');
      await page.click('.file-flow-mode[data-mode="local"]');
      const partly = /Only 19 sec of 1 min 3 sec of cut\.mp3 could be read; the rest of the file is missing or damaged\. The part that was read is saved to History on this device\./;
      await page.waitForFunction((source) => new RegExp(source).test(document.querySelector('.toast-container')?.innerText ?? ''),
        partly.source, { timeout: 30000 });
      assert.match(await page.innerText('#media-transcription-status'), partly);
      assert.match(await page.innerText('#final-transcript'), /Good morning from the local engine\./);
      await screenshot(page, 'file-flow-partial-read');
      const sessions = await invokeIn(page, 'list_history_sessions', {});
      assert.equal(sessions.length, 1, 'what was read is kept');

      await drop(w, [notes]);
      await modeChoice(page);
      await page.selectOption('#file-flow-dialog .file-flow-language', 'en');
      await page.click('.file-flow-mode[data-mode="local"]');
      await page.waitForSelector('#file-flow-dialog .file-flow-error', { timeout: 30000 });
      assert.equal(await page.innerText('#file-flow-dialog .file-flow-error'),
        'Transcription failed: This is not an audio or video file the app can read.');
      await screenshot(page, 'file-flow-not-media');
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test('the page reads a local file only once it was dropped', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'parlevo-files-'));
    try {
      const w = await world();
      const page = await openShell(w);
      const dropped = join(dir, 'dropped.wav');
      const other = join(dir, 'other.wav');
      toneWav(dropped, 1);
      toneWav(other, 1);
      await dropsHeard(w.host, page, '.live-panel');
      const status = (path) => page.evaluate(async (p) => {
        const { assetUrl } = await import('/shared/bridge.js');
        return (await fetch(assetUrl(p))).status;
      }, path);
      assert.equal(await status(dropped), 404);
      await drop(w, [dropped]);
      await dialogOpen(page);
      assert.equal(await status(dropped), 200);
      assert.equal(await status(other), 404);
      assert.equal(await status('/etc/passwd'), 404);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
