// History saving against the real back end: a live session stopped leaves
// one entry and, once its audio is saved, one recordings-index entry; the
// history follows the signed-in account from A to B and back; a voice memo
// is recorded from Chromium's fake microphone; and the folder-export card
// of the Recordings screen is drawn for a screenshot.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { launch, gotoAndSettle, screenshot, WAIT_MS } from '../support/browser.mjs';
import { skipWithoutProgram as skip } from '../support/testhost.mjs';
import {
  startWorld, openPage, signIn, openShell, startCaptions, invokeIn, waitUntil, DEFAULT_SETTINGS,
} from '../support/live-world.mjs';

const FAKE_MEDIA = ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'];
const ACCOUNTS = {
  'Bearer access-a': { id: 'u-a', email: 'ann.lee@example.com', preferredLocale: 'en' },
  'Bearer access-b': { id: 'u-b', email: 'bo.kim@example.com', preferredLocale: 'en' },
};

let browser;
const worlds = [];
before(async () => {
  if (skip) return;
  browser = await launch({ args: FAKE_MEDIA });
});
after(async () => {
  for (const w of worlds.splice(0)) await w.close();
  await browser?.close();
});

// Sessions keep their audio, so that the recordings index gets its entries.
const SETTINGS = { ...DEFAULT_SETTINGS, enableAudioCapture: true };

async function world(options = {}) {
  const w = await startWorld({ browser, settings: SETTINGS, ...options });
  worlds.push(w);
  return w;
}

const indexItems = (page) => page.evaluate(async () => {
  const { storeFile } = await import('/main/shell-services.js');
  return (await storeFile('desktop-recordings.json').get('items')) ?? [];
}, null, { timeout: WAIT_MS });

const sessions = (page) => invokeIn(page, 'list_history_sessions');

async function stopSession(page) {
  await page.click('#start-btn');
  await page.waitForFunction(() => !document.getElementById('start-btn').classList.contains('active'));
}

async function recordOnce(page) {
  await startCaptions(page);
  await stopSession(page);
}

describe('history saving', { skip }, () => {
  test('a live session stopped: one history entry, and an index entry once its audio is saved', async () => {
    const w = await world();
    const page = await openShell(w);
    await page.evaluate(async () => {
      const { listen } = await import('/shared/bridge.js');
      globalThis.audioSaved = [];
      await listen('session-audio-recording-saved', (e) => globalThis.audioSaved.push(e.payload));
    });
    await recordOnce(page);
    const [entry] = await waitUntil(async () => {
      const list = await sessions(page);
      return list.length > 0 ? list : null;
    }, 'the history entry');
    const saved = await waitUntil(() => page.evaluate(() => globalThis.audioSaved[0] ?? null), 'session-audio-recording-saved');
    const item = await waitUntil(async () => (await indexItems(page)).find((i) => i.historySessionId === entry.id) ?? null, 'the index entry');
    assert.equal(item.audioPath, saved.filePath);
    assert.equal(item.ownerId, 'u-1');
    assert.equal((await sessions(page)).length, 1);
    assert.equal((await indexItems(page)).length, 1);
    const detail = await invokeIn(page, 'get_history_session', { id: entry.id });
    assert.match(detail.finalTokens.map((t) => t.text).join(''), /Good morning everyone\./);
  });

  test('owners A → B → A: each account sees only its own entries', async () => {
    const profile = (request) => {
      const user = ACCOUNTS[request.authorization];
      return user ? [200, user] : [401, { error: 'unauthorized' }];
    };
    const w = await world({
      accountRoutes: {
        'GET /api/auth/me': profile,
        'GET /api/account/overview': (request) => {
          const [status, user] = profile(request);
          return [status, status === 200 ? { user } : user];
        },
      },
    });
    const page = await openPage(w);
    await page.waitForSelector('#auth-google-btn');
    const as = async (token) => {
      await invokeIn(page, 'write_session_secret', { payload: { accessToken: token, refreshToken: `refresh-${token}` } });
      await gotoAndSettle(page, w.host.page('/index.html'));
      await page.waitForSelector('#live-audio-source');
      await page.waitForFunction(() => document.getElementById('connection-status-text')?.textContent.length > 0);
    };
    const owned = async () => (await sessions(page)).map((s) => s.id);

    await as('access-a');
    await recordOnce(page);
    const a = await waitUntil(async () => ((await owned()).length === 1 ? owned() : null), 'A\'s entry');
    // Each index entry follows its saved audio a moment after the history
    // entry; the page is loaded anew for the next account only after it.
    await waitUntil(async () => (await indexItems(page)).some((i) => i.ownerId === 'u-a'), 'A\'s index entry');
    await as('access-b');
    await waitUntil(async () => (await owned()).length === 0, 'B\'s empty history');
    await recordOnce(page);
    const b = await waitUntil(async () => ((await owned()).length === 1 ? owned() : null), 'B\'s entry');
    assert.notDeepEqual(b, a);
    await waitUntil(async () => (await indexItems(page)).some((i) => i.ownerId === 'u-b'), 'B\'s index entry');
    await as('access-a');
    assert.deepEqual(await waitUntil(async () => {
      const ids = await owned();
      return ids.length === 1 && ids[0] === a[0] ? ids : null;
    }, 'A\'s history back'), a);
    const items = await indexItems(page);
    assert.deepEqual([...new Set(items.map((i) => i.ownerId))].sort(), ['u-a', 'u-b']);
  });

  test('a voice memo from the fake microphone is saved with its audio', async () => {
    const w = await world();
    const page = await openShell(w);
    await page.click('.app-sidebar [data-goto="recordings"]');
    await page.waitForSelector('#recordings-record-btn');
    await page.click('#recordings-record-btn');
    await page.waitForFunction(() => /\d/.test(document.getElementById('recordings-record-label').textContent));
    await page.waitForTimeout(1600);
    await page.click('#recordings-record-btn');
    const [memo] = await waitUntil(async () => {
      const list = await sessions(page);
      return list.length > 0 ? list : null;
    }, 'the memo entry');
    const item = await waitUntil(async () => (await indexItems(page)).find((i) => i.historySessionId === memo.id) ?? null, 'the memo index entry');
    assert.ok(item.audioPath.endsWith('.wav'), item.audioPath);
    const audio = await invokeIn(page, 'read_audio_file_base64_cmd', { path: item.audioPath });
    // A 16 kHz mono WAV of at least a second: header plus 32 000 bytes.
    assert.ok(Buffer.from(audio, 'base64').length > 32_000);
    await page.waitForSelector(`#history-list .history-row[data-key="session:${memo.id}"]`);
  });

  test('the folder-export card of the Recordings screen', async () => {
    const w = await world();
    const page = await openShell(w);
    // The list and its filters show once there is a recording.
    await recordOnce(page);
    await waitUntil(async () => (await sessions(page)).length === 1, 'the entry');
    await page.click('.app-sidebar [data-goto="recordings"]');
    await page.click('#history-filter-toggle');
    const card = page.locator('#folder-export-card');
    await card.waitFor({ state: 'visible' });
    assert.equal(await page.locator('#folder-export-state').innerText(), 'Off');
    assert.equal(await page.locator('#folder-export-choose-btn').isVisible(), true);
    await card.scrollIntoViewIfNeeded();
    const box = await card.boundingBox();
    await screenshot(page, 'history-folder-export-card', { fullPage: false, clip: box });
    // The fake account takes no uploads: the automatic sync of the new
    // recording is refused, which is not this card's concern.
    assert.deepEqual(page.errors.filter((e) => !e.startsWith('404 https://account.parlevo.app/')), []);
  });
});
