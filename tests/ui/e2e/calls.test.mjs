// The call screen in a real browser: the page talks to the shared fake bridge
// (with answers of the call recorder and history commands), to the fake account
// service, and to a fake room and presence socket server on 127.0.0.1 that
// the test plays as the other side.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { launch, newPage, startStaticServer, gotoAndSettle, screenshot, WAIT_MS } from '../support/browser.mjs';
import { startFakeAccount, routeAccountService } from '../support/fake-account.mjs';
import { startFakeCall, routeCallSockets } from '../support/fake-call.mjs';
import { installFakeBridge, ACCOUNT_ORIGIN } from '../support/fake-bridge.mjs';

let server;
let browser;
let account;
let calls;
before(async () => {
  server = await startStaticServer();
  browser = await launch();
  calls = await startFakeCall({ userId: 'u-1' });
  account = await startFakeAccount({
    routes: {
      'POST /api/account/calls/invite': () => [200, { inviteUrl: 'https://parlevo.app/join/abc123xyz' }],
      'GET /api/account/calls/contacts': () => [200, { contacts: [{ userId: 'u-2', displayName: 'Bo Berg', callHandle: 'bo', lastDirection: 'outgoing' }] }],
      'GET /api/account/calls': (request) => [200, { calls: request.query.roomCode === 'ABC-123-XYZ' ? [{ id: 'c-1', roomCode: 'ABC-123-XYZ' }] : [] }],
      'POST /api/account/calls/invitations/inv-7/accept': () => [200, { roomCode: 'QQQ111WWW' }],
    },
  });
});
after(async () => {
  await browser?.close();
  await server?.close();
  await account?.close();
  await calls?.close();
});

// This file's answers of the fake bridge: the call recorder and the history.
function ownAnswers() {
  window.__answers = {
    save_settings: ({ payload }) => structuredClone(payload),
    call_recording_finish: () => ({ recordingId: 'r-1', filePath: '/rec/call.wav', fileSize: 64044, sampleRateHz: 16000, durationMs: 2000, startedAtMs: Date.now() - 2000, endedAtMs: Date.now(), ttsFilePath: null }),
    save_history_session: ({ payload }) => ({ id: 'h-1', title: payload.title, startedAtMs: payload.startedAtMs, endedAtMs: payload.endedAtMs, targetLanguage: payload.targetLanguage }),
    list_history_sessions: () => [],
  };
}

async function openCallScreen() {
  const page = await newPage(browser);
  page.warnings = [];
  page.on('console', (m) => {
    if (m.type() === 'warning') page.warnings.push(m.text());
  });
  await routeAccountService(page, ACCOUNT_ORIGIN, account);
  await routeCallSockets(page, ACCOUNT_ORIGIN, calls);
  await installFakeBridge(page, {
    settings: { uiLanguage: 'en', targetLanguage: 'vi', selectedMode: 'transcribe_translate', overlay: {} },
    secret: { accessToken: 'T1', refreshToken: 'R1' },
    answers: ownAnswers,
  });
  await gotoAndSettle(page, `${server.url}/index.html`);
  await page.waitForSelector('.shell');
  await page.click('.nav-item[data-goto="call"]');
  try {
    await page.waitForSelector('#call-create-room', { state: 'visible' });
  } catch (error) {
    await screenshot(page, 'call-debug');
    throw new Error(`${error.message}\n${page.errors.join('\n')}\n${page.warnings.join('\n')}\n${await page.evaluate(() => document.querySelector('[data-screen-panel="call"]')?.outerHTML.slice(0, 600))}`);
  }
  return page;
}

const bridgeCalls = (page, name) => page.evaluate((n) => window.__calls.filter((c) => c[0] === n).map((c) => c[1]), name);
const roomCount = () => calls.connections.filter((c) => c.kind === 'room').length;
const newRoom = (before, type) => calls.waitFor(() => {
  const rooms = calls.connections.filter((c) => c.kind === 'room');
  return rooms.length > before && rooms.at(-1).messages.some((m) => m.type === type) && rooms.at(-1);
}, WAIT_MS, type);

describe('the call screen', () => {
  test('a room from creation to the filed local copy', async () => {
    const page = await openCallScreen();
    await page.fill('#call-display-name', 'Ann');
    await page.waitForFunction(() => document.querySelectorAll('#call-direct-recent .call-list-entry').length === 1);
    await page.click('#call-show-join');
    await page.fill('#call-room-code', 'abc 123 xyz');
    assert.equal(await page.inputValue('#call-room-code'), 'ABC-123-XYZ');
    await screenshot(page, 'call-setup');

    const before = roomCount();
    await page.click('#call-create-room');
    const room = await newRoom(before, 'create_room');
    const created = room.messages.find((m) => m.type === 'create_room');
    assert.deepEqual([created.displayName, created.clientApp, created.localSave, created.uiLocale], ['Ann', 'desktop', true, 'en']);
    room.sendJson({ type: 'room_created', roomCode: 'abc123xyz' });
    await page.waitForSelector('[data-call-view="waiting"]:not([hidden])');
    assert.equal(await page.textContent('#call-waiting-code'), 'ABC-123-XYZ');
    await page.waitForFunction(() => document.getElementById('call-invite-link').textContent === 'https://parlevo.app/join/abc123xyz');

    room.sendJson({ type: 'participant_joined', userId: 'u-2', displayName: '<b>Bo</b>', localSave: true });
    await page.waitForSelector('[data-call-view="active"]:not([hidden])');
    room.sendJson({
      type: 'subtitle', speaker: 'u-2', speakerName: '<img src=x onerror=alert(1)>Bo', isSelf: false, isFinal: true,
      language: 'de', original: 'Guten Morgen', translated: 'Good morning', targetLanguage: 'en',
    });
    room.sendJson({ type: 'subtitle', speaker: 'u-2', isFinal: true, appendToLast: true, fullTranslated: 'Good morning, all', targetLanguage: 'en' });
    room.sendBinary(Buffer.alloc(8192, 1));
    await page.waitForFunction(() => document.querySelector('#call-subtitles .call-subtitle-translated')?.textContent === '→ Good morning, all');
    // Names and texts from the service are text, never markup.
    assert.equal(await page.locator('#call-subtitles img:not(.live-flag)').count(), 0);
    assert.equal(await page.textContent('#call-subtitles .call-subtitle-speaker'), '<img src=x onerror=alert(1)>Bo');
    assert.match(await page.textContent('#call-participants'), /<b>Bo<\/b>/);
    assert.match(await page.textContent('#call-local-save-banner'), /saved on <b>Bo<\/b>'s device/);

    // Unticking both display boxes is impossible.
    await page.uncheck('#call-show-original');
    await page.uncheck('#call-show-translated');
    assert.equal(await page.isChecked('#call-show-original'), true);
    assert.equal(await page.getAttribute('#call-subtitles', 'class'), 'call-subtitles hide-translated');
    await page.check('#call-show-translated');
    await screenshot(page, 'call-active');

    await page.waitForFunction(() => window.__calls.some((c) => c[0] === 'call_recording_append'));
    await page.click('#call-end-btn');
    await calls.waitFor(() => room.types().includes('leave_room'), WAIT_MS, 'leave_room');
    const types = room.types();
    assert.ok(types.indexOf('save_transcript') < types.indexOf('close_room') && types.indexOf('close_room') < types.indexOf('leave_room'), types.join());
    await page.waitForSelector('[data-call-view="ended"]:not([hidden])');
    await page.click('#call-save-transcript');
    await page.waitForFunction(() => document.getElementById('call-end-status').textContent === 'Saved to cloud');
    await screenshot(page, 'call-ended');

    const [start] = await bridgeCalls(page, 'call_recording_start');
    assert.deepEqual(start, { sampleRateHz: 16000 });
    const [saved] = await bridgeCalls(page, 'save_history_session');
    assert.equal(saved.payload.source, 'call');
    assert.deepEqual(saved.payload.finalTokens.map((t) => [t.text, t.segmentId, t.translationStatus]), [
      ['Guten Morgen', 'call-0', 'none'],
      ['Good morning, all', 'call-0', 'translation'],
    ]);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('an incoming call accepted into a room', async () => {
    const since = calls.connections.length;
    const page = await openCallScreen();
    const presence = await calls.waitFor(() => calls.presence(since), WAIT_MS, 'the presence socket');
    presence.sendJson({
      type: 'incoming_call', invitationId: 'inv-7', roomCode: 'QQQ111WWW', localSave: true,
      caller: { userId: 'u-3', displayName: 'Cy <i>Chen</i>', language: 'de' }, expiresAt: Date.now() + 40_000,
    });
    await page.waitForSelector('#incoming-call-banner:not([hidden])');
    assert.equal(await page.textContent('.incoming-call-title'), 'Cy <i>Chen</i> is calling you');
    assert.match(await page.textContent('.incoming-call-meta'), /^Language: German · \d+ s left$/);
    await screenshot(page, 'call-incoming-banner', { fullPage: false });
    await page.selectOption('#incoming-call-language', 'vi');
    const before = roomCount();
    await page.click('#incoming-call-accept');
    const room = await newRoom(before, 'join_room');
    const join = room.messages.find((m) => m.type === 'join_room');
    assert.deepEqual([join.roomCode, join.invitationId, join.language, join.localSave], ['QQQ-111-WWW', 'inv-7', 'vi', true]);
    assert.equal(await page.locator('#incoming-call-banner').isHidden(), true);
    room.sendJson({
      type: 'room_joined', roomCode: 'QQQ111WWW', creatorId: 'u-3', callActive: true,
      participants: [{ userId: 'u-1', displayName: 'Ann' }, { userId: 'u-3', displayName: 'Cy Chen', localSave: true }],
    });
    await page.waitForSelector('[data-call-view="active"]:not([hidden])');
    assert.equal(await page.textContent('#call-end-btn'), 'Leave room');
    room.close(4001);
    await page.waitForSelector('[data-call-view="ended"]:not([hidden])');
    assert.equal(await page.textContent('#call-end-status'), 'The host removed you from the call.');
    await page.close();
  });
});
