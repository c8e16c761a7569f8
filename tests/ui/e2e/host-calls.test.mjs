// Translated calls against the real program: the test plays the other side
// of the room and presence sockets through a fake on 127.0.0.1 and answers
// the account service's call requests.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { statSync } from 'node:fs';
import { screenshot, WAIT_MS } from '../support/browser.mjs';
import { skipWithoutProgram } from '../support/testhost.mjs';
import { worldPerTest, openPage, signIn, invokeIn, waitUntil, ACCOUNT_ORIGIN } from '../support/live-world.mjs';
import { startFakeCall, routeCallSockets } from '../support/fake-call.mjs';
import { wavBytes } from '../support/wav.mjs';

const ROOM = 'ABC-123-XYZ';

// One second of a 440 Hz tone as 16-bit little-endian PCM at 16 kHz, in
// frames of 4,096 samples.
function toneFrames() {
  const frames = [];
  for (let start = 0; start < 16000; start += 4096) {
    const n = Math.min(4096, 16000 - start);
    const frame = Buffer.alloc(n * 2);
    for (let i = 0; i < n; i += 1) frame.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 440 * (start + i)) / 16000)), i * 2);
    frames.push(frame);
  }
  return frames;
}

// A tiny WAV clip as base64 (a tenth of a second of silence).
const silentWav = () => wavBytes(16000, 1600).toString('base64');

const CALL_ROUTES = {
  'POST /api/account/calls/invite': () => [200, { inviteUrl: 'https://parlevo.app/join/abc123xyz' }],
  'GET /api/account/calls/contacts': () => [200, { contacts: [{ userId: 'u-2', displayName: 'Bo Berg', callHandle: 'bo', lastDirection: 'outgoing' }] }],
  'GET /api/account/calls/invitations': () => [200, { invitations: [] }],
  'GET /api/account/call-settings': () => [200, { settings: { callHandle: 'ann', callReachability: 'everyone', missedCallEmail: true } }],
  'GET /api/account/calls': () => [200, { calls: [{ id: 'c-1', roomCode: ROOM }] }],
  'POST /api/account/calls/invitations/inv-7/accept': () => [200, { roomCode: 'QQQ111WWW' }],
};

describe('translated calls in the program', { skip: skipWithoutProgram }, () => {
  const world = worldPerTest();
  let calls;
  before(async () => {
    calls = await startFakeCall({ userId: 'u-1' });
  });
  after(async () => {
    await calls?.close();
  });

  async function openCallShell(w) {
    const page = await openPage(w);
    await routeCallSockets(page, ACCOUNT_ORIGIN, calls);
    await signIn(page, w);
    await page.click('.nav-item[data-goto="call"]');
    await page.waitForSelector('#call-create-room', { state: 'visible' });
    return page;
  }

  test('a room from creation to the local copy in the history', async () => {
    const w = await world({ accountRoutes: CALL_ROUTES });
    const page = await openCallShell(w);
    await page.fill('#call-display-name', 'Ann');
    await page.check('#call-tts-enabled');
    await page.waitForFunction(() => document.querySelectorAll('#call-direct-recent .call-list-entry').length === 1);
    await screenshot(page, 'call-setup');

    await page.click('#call-create-room');
    const room = await calls.waitFor(() => calls.room()?.messages.find((m) => m.type === 'create_room') && calls.room(), WAIT_MS, 'create_room');
    const created = room.messages.find((m) => m.type === 'create_room');
    assert.deepEqual(
      [created.displayName, created.ttsEnabled, created.clientApp, created.localSave, created.uiLocale],
      ['Ann', true, 'desktop', true, 'en'],
    );
    room.sendJson({ type: 'room_created', roomCode: 'abc123xyz' });
    await page.waitForSelector('[data-call-view="waiting"]:not([hidden])');
    assert.equal(await page.textContent('#call-waiting-code'), ROOM);
    await page.waitForFunction(() => document.getElementById('call-invite-link').textContent.includes('parlevo.app/join'));

    room.sendJson({ type: 'participant_joined', userId: 'u-2', displayName: '<b>Bo</b>', localSave: false });
    await page.waitForSelector('[data-call-view="active"]:not([hidden])');
    room.sendJson({
      type: 'subtitle', speaker: 'u-2', speakerName: '<img src=x onerror=alert(1)>Bo', isSelf: false, isFinal: true,
      language: 'de', original: 'Guten Morgen', translated: 'Good morning', targetLanguage: 'en',
    });
    for (const f of toneFrames()) room.sendBinary(f);
    room.sendJson({ type: 'tts_audio', audio: silentWav(), format: 'wav', estimatedDurationMs: 100, language: 'en' });
    await page.waitForFunction(() => document.querySelectorAll('#call-subtitles .call-subtitle-line').length === 1);
    // Names and texts from the service are text, never markup.
    assert.equal(await page.locator('#call-subtitles img:not(.live-flag)').count(), 0);
    assert.equal(await page.textContent('#call-subtitles .call-subtitle-speaker'), '<img src=x onerror=alert(1)>Bo');
    assert.equal(await page.textContent('#call-participants'), 'Ann, <b>Bo</b>');
    await screenshot(page, 'call-active');

    // Enough time for the mixer to write the tone out.
    await page.waitForTimeout(1500);
    await page.click('#call-end-btn');
    await calls.waitFor(() => room.types().includes('leave_room'), WAIT_MS, 'leave_room');
    const types = room.types();
    assert.ok(types.indexOf('save_transcript') < types.indexOf('close_room'));
    assert.ok(types.indexOf('close_room') < types.indexOf('leave_room'));
    await page.waitForSelector('[data-call-view="ended"]:not([hidden])');
    await page.click('#call-save-transcript');
    await page.waitForFunction(() => document.getElementById('call-end-status').textContent === 'Saved to cloud');
    const lookup = w.account.requests.find((r) => r.method === 'GET' && r.path === '/api/account/calls');
    assert.ok(lookup, 'the call log was looked up');
    await screenshot(page, 'call-ended');

    const session = await waitUntil(async () => {
      const sessions = await invokeIn(page, 'list_history_sessions');
      return sessions.find((s) => s.source === 'call');
    }, 'the call in the history');
    const saved = await invokeIn(page, 'get_history_session', { id: session.id });
    assert.deepEqual(saved.finalTokens.map((t) => [t.text, t.segmentId, t.translationStatus]), [
      ['Guten Morgen', 'call-0', 'none'],
      ['Good morning', 'call-0', 'translation'],
    ]);
    // The recording is listed with its file, which holds the whole call.
    const entry = await waitUntil(() => page.evaluate(async () => {
      const file = (await import('/main/shell-services.js')).storeFile('desktop-recordings.json');
      return ((await file.get('items')) ?? []).find((e) => e.call?.roomCode === 'ABC-123-XYZ');
    }), 'the recording entry');
    assert.equal(entry.historySessionId, session.id);
    assert.match(entry.audioPath, /\.wav$/);
    const size = statSync(entry.audioPath).size;
    assert.ok(size > 44 + 32000, `the recording holds the call: ${size} bytes`);
  });

  test('"View in Recordings" opens the ended call in the library', async () => {
    const now = Date.now();
    // The ended room's log, and a newer call that the list shows first.
    const ended = {
      id: 'c-1', roomCode: 'ABC123XYZ', participants: [{ displayName: 'Ann', language: 'en' }, { displayName: 'Bo Berg', language: 'de' }],
      durationSeconds: 75, lineCount: 1, startedAt: new Date(now - 120_000).toISOString(), isRecorded: true, hasTtsAudio: true,
    };
    const newer = { ...ended, id: 'c-2', roomCode: 'QQQ111WWW', participants: [{ displayName: 'Cy Chen', language: 'de' }], startedAt: new Date(now).toISOString() };
    const w = await world({
      accountRoutes: {
        ...CALL_ROUTES,
        'GET /api/account/calls': (request) => [200, request.query.roomCode ? { calls: [ended] } : { calls: [newer, ended], total: 2 }],
        'GET /api/account/calls/c-1': () => [200, { call: { ...ended, transcript: [{ speakerName: 'Bo Berg', original: 'Guten Morgen', translated: 'Good morning' }] } }],
      },
    });
    const page = await openCallShell(w);
    await page.click('#call-create-room');
    const room = await calls.waitFor(() => calls.room()?.messages.find((m) => m.type === 'create_room') && calls.room(), WAIT_MS, 'create_room');
    room.sendJson({ type: 'room_created', roomCode: 'abc123xyz' });
    room.sendJson({ type: 'participant_joined', userId: 'u-2', displayName: 'Bo Berg', localSave: false });
    await page.waitForSelector('[data-call-view="active"]:not([hidden])');
    await page.click('#call-end-btn');
    await page.waitForSelector('[data-call-view="ended"]:not([hidden])');

    await page.click('#call-view-recordings');
    await page.waitForSelector('[data-screen-panel="recordings"]:not([hidden])');
    await page.waitForSelector('#history-list .history-row.selected[data-key="call:c-1"]');
    await page.waitForSelector('#history-detail .history-detail-title:text("Ann, Bo Berg")');
    await page.waitForSelector('#history-transcript .history-line:has-text("Guten Morgen")');
    assert.match(await page.textContent('#history-detail'), /Participants: Ann \(EN\), Bo Berg \(DE\)/);
    assert.equal(await page.locator('#history-detail [data-call-download]').count(), 2);
    await screenshot(page, 'call-in-recordings');
  });

  test('an incoming call accepted into a room', async () => {
    const w = await world({ accountRoutes: CALL_ROUTES });
    const since = calls.connections.length;
    const page = await openCallShell(w);
    const presence = await calls.waitFor(() => calls.presence(since), WAIT_MS, 'the presence socket');
    await page.mouse.click(5, 400);
    presence.sendJson({
      type: 'incoming_call', invitationId: 'inv-7', roomCode: 'QQQ111WWW', localSave: true,
      caller: { userId: 'u-3', displayName: 'Cy Chen', language: 'de' }, expiresAt: Date.now() + 40_000,
    });
    await page.waitForSelector('#incoming-call-banner:not([hidden])');
    assert.equal(await page.textContent('.incoming-call-title'), 'Cy Chen is calling you');
    assert.match(await page.textContent('.incoming-call-meta'), /^Language: German · \d+ s left$/);
    await screenshot(page, 'call-incoming-banner');
    await page.selectOption('#incoming-call-language', 'vi');
    const before = calls.connections.filter((c) => c.kind === 'room').length;
    await page.click('#incoming-call-accept');
    const room = await calls.waitFor(() => {
      const rooms = calls.connections.filter((c) => c.kind === 'room');
      return rooms.length > before && rooms.at(-1).messages.find((m) => m.type === 'join_room') && rooms.at(-1);
    }, WAIT_MS, 'join_room');
    const join = room.messages.find((m) => m.type === 'join_room');
    assert.deepEqual([join.roomCode, join.invitationId, join.language, join.localSave], ['QQQ-111-WWW', 'inv-7', 'vi', true]);
    assert.equal(await page.locator('#incoming-call-banner').isHidden(), true);
    room.sendJson({
      type: 'room_joined', roomCode: 'QQQ111WWW', creatorId: 'u-3', callActive: true,
      participants: [{ userId: 'u-1', displayName: 'Ann' }, { userId: 'u-3', displayName: 'Cy Chen', localSave: true }],
    });
    await page.waitForSelector('[data-call-view="active"]:not([hidden])');
    assert.match(await page.textContent('#call-local-save-banner'), /saved on Cy Chen's device/);
    assert.equal(await page.textContent('#call-end-btn'), 'Leave room');
  });
});
