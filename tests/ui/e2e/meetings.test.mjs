// The meetings screen, the recap after a session, AI notes and the
// transcript questions in a real browser, against the shared fake bridge and a fake
// account service on 127.0.0.1. Screenshots of the meetings screen, the
// recap panel and the notes.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { launch, newPage, startStaticServer, gotoAndSettle, screenshot, WAIT_MS } from '../support/browser.mjs';
import { startFakeAccount, routeAccountService } from '../support/fake-account.mjs';
import { installFakeBridge, ACCOUNT_ORIGIN } from '../support/fake-bridge.mjs';
const OWN_KEY = 'AIza-own-test-key';

const MEETINGS = [
  { id: 'm1', title: 'Roadmap <b>review</b>', sourceType: 'recording', recordedAt: '2025-03-07T09:30:00Z', durationSec: 20, hasRecap: true },
  { id: 'm2', sourceType: 'call', recordedAt: '2025-03-06T15:00:00Z', durationSec: 1800, isOwn: false },
];
const LINES = [
  { startMs: 0, speaker: 'Ann', original: 'Good morning everyone.', translated: 'Chào buổi sáng mọi người.' },
  { startMs: 65_000, speaker: 'Bo', original: 'The pricing page ships on Friday.', translated: 'Trang giá ra mắt vào thứ Sáu.' },
  { startMs: 130_000, speaker: 'Ann', original: 'Great, thanks.', translated: 'Tuyệt, cảm ơn.' },
];
const ITEM = { id: 'a1', task: 'Send the pricing deck', owner: 'Bo', dueDate: '2025-03-14', startMs: 65_000, status: 'open', canEdit: true, meeting: { id: 'm1', title: 'Roadmap <b>review</b>' } };
const NOTES = {
  summary: 'The team agreed to ship the pricing page on Friday.',
  decisions: [{ text: 'Ship on Friday', timeMs: 65_000 }],
  actionItems: [{ task: 'Send the pricing deck', owner: 'Bo', due: 'Friday' }],
};
const RECAP = {
  status: 'ready', byok: true, sourceKey: 'h-1',
  recap: { summary: 'A short stand-up about the <i>roadmap</i>.', keyPoints: [{ text: 'Pricing page ready' }], decisions: [], actionItems: [{ task: 'Send the deck', owner: 'Bo', due: 'Friday' }], openQuestions: [] },
};

let server;
let browser;
let account;
before(async () => {
  server = await startStaticServer();
  browser = await launch();
  account = await startFakeAccount({
    routes: {
      'GET /api/meetings': () => [200, { meetings: MEETINGS, nextCursor: null }],
      'GET /api/meetings/search': () => [200, { results: [{ meetingId: 'm1', title: MEETINGS[0].title, sourceType: 'recording', recordedAt: MEETINGS[0].recordedAt, durationSec: 20, kind: 'transcript', startMs: 65_000, lines: [LINES[1]] }] }],
      'GET /api/meetings/m1': () => [200, { meeting: MEETINGS[0], lines: LINES }],
      'GET /api/meetings/action-items': () => [200, { items: [ITEM], nextCursor: null }],
      'PATCH /api/meetings/action-items/a1': (request) => [200, { item: { ...ITEM, status: JSON.parse(request.body).status } }],
      'GET /api/account/meeting-recaps/recording/h-1': () => [404, { error: 'none' }],
      'POST /api/account/meeting-recaps': () => [200, RECAP],
      'POST /api/transcribe/ai-notes': () => [200, { notes: NOTES }],
      'POST /api/account/recordings-ai/summarize': () => [200, { result: ['Pricing page ships Friday', 'Bo sends the deck'] }],
    },
  });
});
after(async () => {
  await browser?.close();
  await server?.close();
  await account?.close();
});

// This file's answers of the fake bridge: the own key in the keyring, a
// session that follows the session commands, and a saved session of two
// speakers.
function ownAnswers({ ownKey }) {
  localStorage.setItem('parlevo-audio-source-intro-v1', '1');
  window.copied = [];
  navigator.clipboard.writeText = async (text) => {
    window.copied.push(text);
  };
  const tokens = [
    { text: 'Good morning, the pricing page is ready.', isFinal: true, startMs: 0, speaker: '1', translationStatus: 'original' },
    { text: 'Trang giá đã sẵn sàng.', isFinal: true, startMs: 0, speaker: '1', translationStatus: 'translation' },
    { text: 'Great, ship it on Friday.', isFinal: true, startMs: 4000, speaker: '2', translationStatus: 'original' },
  ];
  const later = (status) => {
    setTimeout(() => window.__fire('connection-status', { status, detail: null }), 20);
    return null;
  };
  window.__answers = {
    save_settings: ({ payload }) => structuredClone({ ...window.__settings, ...payload }),
    read_own_ai_key: () => ownKey,
    get_input_source_statuses: () => ({ microphoneAvailable: true, systemAudioSupported: true, systemAudioPermissionGranted: true, systemAudioMessage: null, systemAudioPermissionKind: null }),
    start_session: () => later('connected'),
    stop_session: () => later('disconnected'),
    save_live_session: () => ({ id: 'h-1', title: 'Stand-up', targetLanguage: 'vi' }),
    get_history_session: () => ({ summary: { id: 'h-1', title: 'Stand-up', targetLanguage: 'vi' }, finalTokens: tokens, provisionalTokens: [] }),
  };
}

const SETTINGS = {
  uiLanguage: 'en', targetLanguage: 'vi', selectedMode: 'transcribe_translate', sourceLanguageHints: ['en'],
  localAiMode: 'cloud', selectedInputSource: 'microphone', overlay: {}, speakerLabels: {},
};

async function openApp() {
  const page = await newPage(browser, { viewport: { width: 1280, height: 860 } });
  await routeAccountService(page, ACCOUNT_ORIGIN, account);
  await page.route(`${ACCOUNT_ORIGIN}/api/auth/ws-ticket`, (route) => route.fulfill({
    status: 200, contentType: 'application/json', headers: { 'access-control-allow-origin': '*' }, body: JSON.stringify({ ticket: 'tk' }),
  }));
  await installFakeBridge(page, { settings: SETTINGS, answers: ownAnswers, args: { ownKey: OWN_KEY } });
  await gotoAndSettle(page, `${server.url}/index.html`);
  await page.waitForSelector('#live-audio-source');
  await page.waitForFunction(() => (window.__listeners['transcript-response'] ?? []).length > 0);
  return page;
}

const TOKEN = { text: 'We ship the pricing page on Friday.', isFinal: true, startMs: 0, endMs: 900, speaker: '1', language: 'en', confidence: 1, sourceLanguage: 'en', translationStatus: 'original', segmentId: null, isEndpoint: true, isSoftEndpoint: false };
const playToken = (page) => page.evaluate((token) => window.__fire('transcript-response', {
  tokens: [token], sourceLanguage: 'en', finished: false, endpoint: true, finalProcTimeMs: null, totalProcTimeMs: null, finalAudioProcMs: null, totalAudioProcMs: null,
}), TOKEN);
const sent = (method, path) => account.requests.filter((r) => r.method === method && r.path === path);
const unexpectedErrors = (page) => page.errors.filter((e) => !e.startsWith(`404 ${ACCOUNT_ORIGIN}/`));

describe('meetings and AI helpers', () => {
  test('meetings list, search, a detail at its target line and a toggled item', async () => {
    const page = await openApp();
    await page.click('.app-sidebar [data-goto="meetings"]');
    const rows = page.locator('#meetings-root .meeting-row');
    await rows.first().waitFor({ timeout: WAIT_MS });
    assert.deepEqual((await rows.allInnerTexts()).map((t) => t.split('\n')[0].trim()), ['Roadmap <b>review</b>', 'Call on Mar 6, 2025, 3:00 PM']);
    assert.equal(await rows.nth(0).locator('.badge').innerText(), 'Recap');
    assert.match(await rows.nth(0).innerText(), /1 min · Recordings/);
    assert.match(await rows.nth(1).innerText(), /30 min · Calls · A teammate's/);
    await screenshot(page, 'meetings-list');

    await page.fill('#meetings-root input[name="q"]', '  pricing  ');
    await page.press('#meetings-root input[name="q"]', 'Enter');
    await page.locator('#meetings-root [data-meetings-hit]').waitFor({ timeout: WAIT_MS });
    assert.ok(account.requests.some((r) => r.path === '/api/meetings/search'));
    await page.click('#meetings-root [data-meetings-hit="0"]');
    const target = page.locator('#meetings-root .meeting-line.is-target');
    await target.waitFor({ timeout: WAIT_MS });
    assert.match(await target.innerText(), /01:05 Bo: The pricing page ships on Friday\./);
    assert.equal(await target.getAttribute('aria-current'), 'true');
    assert.match(await page.locator('#meetings-root .meeting-item').innerText(), /Owner: Bo · Due: Mar 14, 2025/);
    await screenshot(page, 'meetings-detail');

    const check = page.locator('#meetings-root [data-meetings-toggle="a1"]');
    await check.click();
    await page.locator('#meetings-root .meeting-item.is-done').waitFor({ timeout: WAIT_MS });
    assert.equal(await page.locator('#meetings-root [data-meetings-toggle="a1"]').getAttribute('aria-checked'), 'true');
    assert.deepEqual(sent('PATCH', '/api/meetings/action-items/a1').map((r) => JSON.parse(r.body)), [{ status: 'done' }]);
    assert.deepEqual(unexpectedErrors(page), []);
    await page.close();
  });

  test('a recap after a stopped session, made with the own key', async () => {
    const page = await openApp();
    await page.click('#start-btn');
    await page.waitForFunction(() => document.getElementById('connection-status-text').textContent.includes('Listening'));
    await playToken(page);
    await page.click('#start-btn');
    const panel = page.locator('#meeting-recap-overlay');
    await panel.locator('.recap-summary').waitFor({ timeout: WAIT_MS });
    const text = await panel.innerText();
    assert.match(text, /A short stand-up about the <i>roadmap<\/i>\./, 'service text shows as text');
    assert.match(text, /Summary · Own Gemini key/);
    const post = JSON.parse(sent('POST', '/api/account/meeting-recaps').at(-1).body);
    assert.equal(post.geminiApiKey, OWN_KEY);
    assert.deepEqual(post.transcriptLines.map((l) => l.original), ['Good morning, the pricing page is ready.', 'Great, ship it on Friday.']);
    assert.equal(post.regenerate, false);
    await screenshot(page, 'meetings-recap-panel');
    await panel.locator('[data-recap-action="copy"]').click();
    await page.waitForFunction(() => window.copied.length > 0);
    assert.match(await page.evaluate(() => window.copied[0]), /^Meeting recap\n\nA short stand-up/);
    assert.deepEqual(unexpectedErrors(page), []);
    await page.close();
  });

  test('AI notes created and copied, and a preset answered in the questions panel', async () => {
    const page = await openApp();
    await playToken(page);
    await page.click('#live-rail-toggle');
    const rail = page.locator('#recordings-ai-overlay-body');
    await rail.locator('[data-question-preset="meeting_summary"]').click();
    await rail.locator('.question-msg.is-ai').waitFor({ timeout: WAIT_MS });
    assert.equal(await rail.locator('.question-msg.is-ai').innerText(), '• Pricing page ships Friday\n• Bo sends the deck');
    const ask = JSON.parse(sent('POST', '/api/account/recordings-ai/summarize').at(-1).body);
    assert.deepEqual(ask, { transcriptText: '1: We ship the pricing page on Friday.', preset: 'meeting_summary', geminiApiKey: OWN_KEY });

    await rail.locator('.ai-notes-title').click();
    await rail.locator('[data-notes-action="generate"]').click();
    await rail.locator('.ai-notes-notes').waitFor({ timeout: WAIT_MS });
    const notes = await rail.locator('.ai-notes-notes').innerText();
    assert.match(notes, /01:05 Ship on Friday/);
    assert.match(notes, /Own Gemini key/);
    const body = JSON.parse(sent('POST', '/api/transcribe/ai-notes').at(-1).body);
    assert.deepEqual(body.providerConfig, { provider: 'gemini', apiKey: OWN_KEY });
    await screenshot(page, 'meetings-ai-notes');
    await rail.locator('[data-notes-action="copy"]').click();
    await page.waitForFunction(() => window.copied.length > 0);
    assert.match(await page.evaluate(() => window.copied[0]), /^AI Notes\n\nThe team agreed/);
    await rail.locator('[data-notes-action="copy"]', { hasText: 'Copied' }).waitFor({ timeout: WAIT_MS });
    assert.deepEqual(unexpectedErrors(page), []);
    await page.close();
  });
});
