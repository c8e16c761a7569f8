import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { createFakeClock, FakeSocket } from '../../support/fake-clock.mjs';
import { createCallRoomClient } from '../../../../ui/main/calls/room-client.js';
import {
  normalizeRoomCode, socketUrl, readLanguageChoice, callErrorCode, LANGUAGES_KEY, ROOM_MESSAGE_LIMIT, ROOM_FRAME_LIMIT,
  closeOutcome, ringDeadline, speechWanted,
} from '../../../../ui/main/calls/room-rules.js';
import { createLocalCopy } from '../../../../ui/main/calls/local-copy.js';
import { applySubtitle, transcriptText } from '../../../../ui/main/calls/subtitles.js';
import { displayPair } from '../../../../ui/shared/display-pair.js';
import { accountOver } from '../../support/account-api.mjs';

const API = 'https://account.parlevo.app/api';

function memoryStorage(initial = {}) {
  const data = new Map(Object.entries(initial));
  return { getItem: (k) => (data.has(k) ? data.get(k) : null), setItem: (k, v) => data.set(k, String(v)), data };
}

const json = (body, status = 200) => ({ ok: status >= 200 && status < 300, status, json: async () => body });

function fakeAudio() {
  const calls = [];
  const audio = {
    calls,
    muted: false,
    speech: false,
    queued: [],
    startMic: () => calls.push('startMic'),
    stopMic: () => calls.push('stopMic'),
    isMuted: () => audio.muted,
    setMuted: (m) => { audio.muted = m; },
    clearMicError: () => {},
    playOriginal: (bytes) => calls.push(['playOriginal', bytes.byteLength]),
    stopOriginal: () => {},
    queueSpeech: (m) => audio.queued.push(m),
    stopSpeech: () => calls.push('stopSpeech'),
    speechEnabled: () => audio.speech,
    setSpeechEnabled: (on) => { audio.speech = on; },
  };
  return audio;
}

function harness({ routes = {}, settings = {}, storage = memoryStorage(), tickets = null } = {}) {
  FakeSocket.all = [];
  const clock = createFakeClock();
  const requests = [];
  const toasts = [];
  const alerts = [];
  const invoked = [];
  const filed = [];
  const audio = fakeAudio();
  let ticketNo = 0;
  const authFetch = async (url, init = {}) => {
    const path = url.slice(API.length);
    requests.push([init.method ?? 'GET', path, init.body ? JSON.parse(init.body) : null]);
    for (const [pattern, answer] of Object.entries(routes)) {
      const [method, prefix] = pattern.split(' ');
      if ((init.method ?? 'GET') === method && path.startsWith(prefix)) return typeof answer === 'function' ? answer(path) : answer;
    }
    return json({}, 404);
  };
  let client;
  const localCopy = createLocalCopy({
    invoke: async (name, args) => {
      invoked.push([name, args]);
      if (name === 'call_recording_finish') return { recordingId: 'r1', filePath: '/r.wav', durationMs: 5000, startedAtMs: clock.now() };
      return null;
    },
    now: clock.now,
    timers: clock,
    saveCall: async (...args) => filed.push(args),
    languages: () => client.state.languages,
    onFailed: () => client.markLocalSaveFailed(),
    ownUserId: () => client.state.ownUserId,
  });
  client = createCallRoomClient({
    apiBase: API,
    fetchWsTicket: async () => (tickets ? tickets.shift() ?? null : `t${(ticketNo += 1)}`),
    calls: accountOver(authFetch, API).calls,
    WebSocket: FakeSocket,
    timers: clock,
    now: clock.now,
    uiLocale: () => 'en',
    catalogue: ['en', 'vi', 'de', 'ja'],
    storage,
    settings: () => ({ displayName: ' Ann ', ttsEnabled: true, useClonedVoice: false, ...settings }),
    guestName: () => 'Guest User',
    audio,
    localCopy,
    ui: {
      onChange: () => {},
      toast: (key, values, ms) => toasts.push([key, values, ms]),
      alert: (key) => alerts.push(key),
      copy: async () => {},
      saveBlob: async () => true,
    },
  });
  const socket = () => FakeSocket.all.at(-1);
  // A room this user joined, with one other participant and the call running.
  async function inActiveRoom() {
    const joining = client.joinByCode('abc123xyz');
    await clock.settle();
    socket().open();
    await joining;
    socket().receive({ type: 'welcome', userId: 'me' });
    socket().receive({
      type: 'room_joined', roomCode: 'ABC-123-XYZ', creatorId: 'host-1', callActive: true,
      participants: [{ userId: 'me', displayName: 'Ann' }, { userId: 'bo', displayName: 'Bo' }],
    });
    await clock.settle();
    return socket();
  }
  return { client, clock, requests, toasts, alerts, invoked, filed, audio, storage, socket, inActiveRoom };
}

describe('room codes, addresses and stored choices', () => {
  test('typed codes are normalised on every keystroke', () => {
    const rows = [
      ['abc 123 xyz', 'ABC-123-XYZ'],
      ['a', 'A'],
      ['abcd', 'ABC-D'],
      ['ab-c1_23x!yz9999', 'ABC-123-XYZ'],
      ['ÄBC', 'BC'],
      ['', ''],
    ];
    for (const [typed, want] of rows) assert.equal(normalizeRoomCode(typed), want, typed);
  });

  test('the socket address follows the API base scheme and encodes the ticket', () => {
    assert.equal(socketUrl(API, '/ws/call', 'a+b/c'), 'wss://account.parlevo.app/ws/call?token=a%2Bb%2Fc');
    assert.equal(socketUrl('http://127.0.0.1:4100/api/', '/ws/presence', 't'), 'ws://127.0.0.1:4100/ws/presence?token=t');
  });

  test('a stored language choice is taken only when the catalogue has it', () => {
    const catalogue = ['en', 'vi', 'de'];
    const rows = [
      ['{"sourceLanguage":"","language":"vi"}', 'de', { sourceLanguage: '', language: 'vi' }],
      ['{"sourceLanguage":"de","language":"vi"}', 'de', { sourceLanguage: 'de', language: 'vi' }],
      ['{"sourceLanguage":"xx","language":"vi"}', 'de', { sourceLanguage: 'de', language: 'de' }],
      ['{"language":"xx"}', 'fr', { sourceLanguage: 'en', language: 'en' }],
      ['not json', 'vi', { sourceLanguage: 'vi', language: 'vi' }],
    ];
    for (const [stored, ui, want] of rows) assert.deepEqual(readLanguageChoice(stored, catalogue, ui), want, stored);
  });

  test('only CALL_ error codes are read from an error body', () => {
    assert.equal(callErrorCode({ code: 'CALL_TARGET_BUSY' }), 'CALL_TARGET_BUSY');
    assert.equal(callErrorCode({ code: 'nope', errorCode: 'CALL_SELF_CALL' }), 'CALL_SELF_CALL');
    assert.equal(callErrorCode({ error: 'CALL_x' }), null);
    assert.equal(callErrorCode(null), null);
  });

  test('a ten-character code is refused before any socket opens', async () => {
    const h = harness();
    await h.client.joinByCode('abc123xy');
    assert.equal(h.client.state.setupErrorKey, 'call.invalidRoomCode');
    assert.equal(FakeSocket.all.length, 0);
  });
});

describe('connecting', () => {
  test('create room sends the room settings with the locale and the local copy mark', async () => {
    const h = harness({ settings: { displayName: '  ', recording: true } });
    const creating = h.client.createRoom({ sourceLanguage: '', language: 'vi' });
    await h.clock.settle();
    assert.match(h.socket().url, /^wss:\/\/account\.parlevo\.app\/ws\/call\?token=t1$/);
    assert.equal(h.socket().binaryType, 'arraybuffer');
    h.socket().open();
    await creating;
    assert.deepEqual(h.socket().messages()[0], {
      type: 'create_room', sourceLanguage: '', language: 'vi', displayName: 'Guest User', ttsEnabled: true,
      useClonedVoice: false, saveTranscript: true, recording: true, clientApp: 'desktop', uiLocale: 'en', localSave: true,
    });
    assert.equal(h.client.state.view, 'waiting');
    assert.equal(h.storage.getItem(LANGUAGES_KEY), '{"sourceLanguage":"","language":"vi"}');
    await h.clock.advance(15_000);
    assert.deepEqual(h.socket().types().slice(1), ['keepalive']);
  });

  const failures = [
    ['times out after 10 s', (s, clock) => clock.advance(10_000)],
    ['errors before opening', (s) => s.fail()],
    ['closes before opening', (s) => s.drop(1006)],
  ];
  for (const [name, fail] of failures) {
    test(`a socket that ${name} shows the connection error`, async () => {
      const h = harness();
      const creating = h.client.createRoom();
      await h.clock.settle();
      await fail(h.socket(), h.clock);
      await creating;
      assert.equal(h.client.state.setupErrorKey, 'call.connectionError');
      assert.equal(h.client.state.socket, null);
    });
  }

  test('without a ticket the user is asked to sign in', async () => {
    const h = harness({ tickets: [] });
    await h.client.createRoom();
    assert.equal(h.client.state.setupErrorKey, 'call.loginRequired');
    assert.equal(FakeSocket.all.length, 0);
  });

  test('a socket that opens after a newer attempt is closed and changes nothing', async () => {
    const h = harness();
    const first = h.client.createRoom();
    await h.clock.settle();
    const stale = h.socket();
    // The user joins by code while the first socket still connects; the old
    // socket is closed by the new attempt, yet a late open must not count.
    stale.close = function close() { this.closedByClient = true; };
    const second = h.client.joinByCode('xyz-987-abc');
    await h.clock.settle();
    const current = h.socket();
    stale.readyState = 1;
    stale.onopen?.({});
    await first;
    current.open();
    await second;
    assert.equal(stale.closedByClient, true);
    assert.deepEqual(stale.sent, []);
    assert.equal(h.client.state.socket, current);
    assert.deepEqual(current.types(), ['join_room']);
    assert.equal(h.client.state.setupErrorKey, null);
  });
});

describe('received messages', () => {
  // Each row: the message in an active call → what the state, the view and
  // the frames sent look like afterwards.
  const rows = [
    ['room_created', { type: 'room_created', roomCode: 'qqq111www' }, (h) => {
      assert.equal(h.client.state.view, 'waiting');
      assert.equal(h.client.state.isHost, true);
      assert.equal(h.client.state.roomCode, 'QQQ-111-WWW');
      assert.deepEqual(h.requests.at(-1), ['POST', '/account/calls/invite', { roomCode: 'QQQ-111-WWW', expiresIn: '24h' }]);
    }],
    ['room_joined while waiting', { type: 'room_joined', roomCode: 'ABC-123-XYZ', creatorId: 'me', callActive: false, participants: [] }, (h) => {
      assert.equal(h.client.state.view, 'waiting');
      assert.equal(h.client.state.isHost, true);
      assert.equal(h.audio.calls.at(-1), 'stopMic');
      assert.deepEqual(h.client.state.subtitles, []);
    }],
    ['participant_joined', { type: 'participant_joined', userId: 'cy', displayName: 'Cy', localSave: true }, (h) => {
      assert.equal(h.client.state.participants.get('cy'), 'Cy');
      assert.deepEqual([h.client.state.statusKey, h.client.state.statusValues], ['call.joined', { name: 'Cy' }]);
      assert.deepEqual(h.toasts.at(-1), ['call.joinedCall', { name: 'Cy' }, 2000]);
      assert.deepEqual(h.client.state.view, 'active');
    }],
    ['participant_left leaving one', { type: 'participant_left', userId: 'bo', displayName: 'Bo' }, (h) => {
      assert.equal(h.client.state.view, 'waiting');
      assert.deepEqual(h.audio.calls.slice(-2), ['stopMic', 'stopSpeech']);
      assert.deepEqual(h.client.state.statusValues, { name: 'Bo' });
    }],
    ['translation_status', { type: 'translation_status', userId: 'bo', status: 'ready' }, (h) => {
      assert.deepEqual([...h.client.state.translationStates], [['bo', 'ready']]);
    }],
    ['tts_audio in the chosen language', { type: 'tts_audio', audio: 'AA==', language: 'en' }, (h) => {
      assert.equal(h.audio.queued.length, 1);
    }],
    ['tts_audio in another language', { type: 'tts_audio', audio: 'AA==', language: 'de' }, (h) => {
      assert.equal(h.audio.queued.length, 0);
    }],
    ['tts_skipped stale', { type: 'tts_skipped', reason: 'stale' }, (h) => {
      assert.equal(h.client.state.speechErrorKey, null);
    }],
    ['tts_skipped stale after synthesis', { type: 'tts_skipped', reason: 'stale_after_synthesis' }, (h) => {
      assert.equal(h.client.state.speechErrorKey, null);
    }],
    ['tts_skipped for another reason', { type: 'tts_skipped', reason: 'quota' }, (h) => {
      assert.equal(h.client.state.speechErrorKey, 'call.ttsUnavailable');
    }],
    ['own participant_languages_updated', { type: 'participant_languages_updated', userId: 'me', language: 'ja', sourceLanguage: 'auto' }, (h) => {
      assert.deepEqual(h.client.state.languages, { sourceLanguage: '', language: 'ja' });
      assert.equal(h.client.state.joinMessage.language, 'ja');
      assert.equal(h.client.state.languageUpdate.statusKey, 'call.languagesUpdated');
    }],
    ['another participant_languages_updated', { type: 'participant_languages_updated', userId: 'bo', language: 'ja' }, (h) => {
      assert.equal(h.client.state.languages.language, 'en');
      assert.equal(h.audio.calls.at(-1), 'stopSpeech');
    }],
    ['error with an invalid language', { type: 'error', code: 'CALL_INVALID_LANGUAGE' }, (h) => {
      assert.equal(h.client.state.statusKey, 'call.invalidLanguage');
      assert.deepEqual(h.toasts.at(-1), ['call.invalidLanguage', {}, 3000]);
    }],
    ['error with another code', { type: 'error', code: 'X' }, (h) => {
      assert.equal(h.client.state.statusKey, 'call.callError');
    }],
    ['safety_error rate_limited', { type: 'safety_error', code: 'rate_limited' }, (h) => {
      assert.equal(h.client.state.safetyStatusKey, 'call.safety.rateLimited');
    }],
    ['user_blocked', { type: 'user_blocked', userId: 'bo' }, (h) => {
      assert.ok(h.client.state.blocked.has('bo'));
    }],
    ['transcript_saved', { type: 'transcript_saved', callLogId: 'c-9', success: true }, (h) => {
      assert.equal(h.client.state.callLogId, 'c-9');
    }],
    ['room_closed', { type: 'room_closed' }, (h, s) => {
      assert.equal(h.client.state.view, 'ended');
      assert.equal(h.client.state.ended, true);
      assert.equal(s.types().at(-1), 'leave_room');
      assert.equal(s.readyState, 3);
      assert.deepEqual(h.toasts.at(-1), ['call.roomClosed', {}, 2000]);
    }],
    ['kicked', { type: 'kicked' }, (h) => {
      assert.equal(h.client.state.view, 'ended');
      assert.equal(h.client.state.endStatusKey, 'call.kickedByHost');
    }],
    ['a frame that is not JSON', '{"type":', (h) => {
      assert.equal(h.client.state.view, 'active');
    }],
  ];
  for (const [name, message, check] of rows) {
    test(name, async () => {
      const h = harness();
      const s = await h.inActiveRoom();
      h.audio.speech = true;
      s.receive(message);
      await h.clock.settle();
      check(h, s);
    });
  }

  test('a message or an audio frame larger than any real one is dropped unread', async () => {
    const h = harness();
    const s = await h.inActiveRoom();
    const played = () => h.audio.calls.filter((c) => c[0] === 'playOriginal').map((c) => c[1]);
    s.receive(JSON.stringify({ type: 'kicked', pad: 'x'.repeat(ROOM_MESSAGE_LIMIT) }));
    s.receive(new ArrayBuffer(ROOM_FRAME_LIMIT + 1));
    await h.clock.settle();
    assert.equal(h.client.state.view, 'active');
    assert.deepEqual(played(), []);
    // At the limits they still count.
    s.receive(new ArrayBuffer(ROOM_FRAME_LIMIT));
    const kicked = JSON.stringify({ type: 'kicked', pad: '' });
    s.receive(JSON.stringify({ type: 'kicked', pad: 'x'.repeat(ROOM_MESSAGE_LIMIT - kicked.length) }));
    await h.clock.settle();
    assert.deepEqual(played(), [ROOM_FRAME_LIMIT]);
    assert.equal(h.client.state.view, 'ended');
  });

  test('a message that is no room message is ignored and the call goes on', async () => {
    const h = harness();
    const s = await h.inActiveRoom();
    for (const data of ['not json', 'null', '[1]', '"kicked"', '{"type":"hasOwnProperty"}', '{"type":"__proto__"}', '{"type":"constructor"}', '{"type":"nonsense"}']) {
      assert.doesNotThrow(() => s.receive(data), data);
    }
    await h.clock.settle();
    assert.equal(h.client.state.view, 'active');
    assert.equal(h.client.state.participants.size, 2);
  });

  test('in a room the host created, one of two guests leaving keeps the call going', async () => {
    const h = harness();
    const creating = h.client.createRoom();
    await h.clock.settle();
    const s = h.socket();
    s.open();
    await creating;
    s.receive({ type: 'welcome', userId: 'me' });
    s.receive({ type: 'room_created', roomCode: 'ABC-123-XYZ' });
    s.receive({ type: 'participant_joined', userId: 'bo', displayName: 'Bo' });
    s.receive({ type: 'participant_joined', userId: 'cy', displayName: 'Cy' });
    s.receive({ type: 'participant_left', userId: 'cy', displayName: 'Cy' });
    assert.equal(h.client.state.view, 'active');
    s.receive({ type: 'participant_left', userId: 'bo', displayName: 'Bo' });
    assert.equal(h.client.state.view, 'waiting');
  });

  test('joining while muted tells the room at once', async () => {
    const h = harness();
    h.audio.muted = true;
    const s = await h.inActiveRoom();
    assert.deepEqual(s.messages().find((m) => m.type === 'toggle_mute'), { type: 'toggle_mute', muted: true, uiLocale: 'en' });
  });

  test('frames of a socket that is no longer current are ignored', async () => {
    const h = harness();
    const s = await h.inActiveRoom();
    s.receive({ type: 'room_closed' });
    s.receive({ type: 'subtitle', speaker: 'bo', isFinal: true, original: 'late' });
    s.receive(new ArrayBuffer(8));
    assert.deepEqual(h.client.state.subtitles, []);
    assert.equal(h.audio.calls.filter((c) => c[0] === 'playOriginal').length, 0);
  });

  test('a blocked speaker\'s subtitles are not shown', async () => {
    const h = harness();
    const s = await h.inActiveRoom();
    s.receive({ type: 'user_blocked', userId: 'bo' });
    s.receive({ type: 'subtitle', speaker: 'bo', isFinal: true, original: 'hi' });
    assert.deepEqual(h.client.state.subtitles, []);
  });
});

describe('reconnecting and closing', () => {
  test('an unexpected close reconnects after 1.2, 2.4, 3.6, 4.8 s and then every 5 s', async () => {
    const h = harness();
    await h.inActiveRoom();
    const micStops = h.audio.calls.filter((c) => c === 'stopMic').length;
    h.socket().drop(1006);
    assert.equal(h.client.state.translationStates.get('connection'), 'recovering');
    assert.deepEqual(h.toasts.at(-1), ['call.translationRecovering', {}, 2000]);
    const waits = [];
    for (let i = 0; i < 6; i += 1) {
      // The local copy drains every 250 ms; the reconnect wait is the other timer.
      waits.push(Math.min(...h.clock.pending().filter((ms) => ms > 250)));
      const before = FakeSocket.all.length;
      await h.clock.advance(waits.at(-1));
      assert.equal(FakeSocket.all.length, before + 1);
      h.socket().drop(1006);
      await h.clock.settle();
    }
    assert.deepEqual(waits, [1200, 2400, 3600, 4800, 5000, 5000]);
    // The microphone and the local copy go on across the reconnects.
    assert.equal(h.audio.calls.filter((c) => c === 'stopMic').length, micStops);
    assert.equal(h.invoked.filter(([name]) => name === 'call_recording_finish').length, 0);
  });

  test('a reconnect joins the same room again with the current languages', async () => {
    const h = harness();
    await h.inActiveRoom();
    h.client.state.languages = { sourceLanguage: 'de', language: 'vi' };
    h.socket().drop(1011);
    await h.clock.advance(1200);
    h.socket().open();
    await h.clock.settle();
    const rejoin = h.socket().messages()[0];
    assert.deepEqual(
      [rejoin.type, rejoin.roomCode, rejoin.sourceLanguage, rejoin.language, rejoin.localSave],
      ['join_room', 'ABC-123-XYZ', 'de', 'vi', true],
    );
  });

  test('close code 4001 ends the call as removed by the host, without reconnecting', async () => {
    const h = harness();
    await h.inActiveRoom();
    h.socket().drop(4001);
    await h.clock.advance(10_000);
    assert.equal(h.client.state.view, 'ended');
    assert.equal(h.client.state.endStatusKey, 'call.kickedByHost');
    assert.deepEqual(h.toasts.at(-1), ['call.kickedByHost', {}, 4000]);
    assert.equal(FakeSocket.all.length, 1);
  });

  test('close codes 1000 and 1001 end the call normally', async () => {
    for (const code of [1000, 1001]) {
      const h = harness();
      await h.inActiveRoom();
      h.socket().drop(code);
      await h.clock.advance(10_000);
      assert.equal(h.client.state.view, 'ended', String(code));
      assert.equal(FakeSocket.all.length, 1, String(code));
    }
  });

  test('the host ends for everyone: save, close, and 600 ms later leave', async () => {
    const h = harness();
    const s = await h.inActiveRoom();
    h.client.state.isHost = true;
    const ending = h.client.endCall();
    await h.clock.settle();
    assert.deepEqual(s.types().slice(-2), ['save_transcript', 'close_room']);
    await h.clock.advance(599);
    assert.notEqual(s.types().at(-1), 'leave_room');
    await h.clock.advance(1);
    assert.equal(s.types().at(-1), 'leave_room');
    assert.equal(h.client.state.view, 'ended');
    await h.clock.advance(5000);
    await ending;
  });

  test('a guest leaves at once', async () => {
    const h = harness();
    const s = await h.inActiveRoom();
    const ending = h.client.endCall();
    await h.clock.settle();
    assert.deepEqual(s.types().filter((t) => t !== 'toggle_mute').slice(-1), ['leave_room']);
    assert.ok(!s.types().includes('close_room'));
    await h.clock.advance(5000);
    await ending;
  });
});

describe('after the call', () => {
  const otherCall = { calls: [{ id: 'someone-elses-call', roomCode: 'OLD-000-OLD' }] };

  test('the call log is looked up by the ended room code', async () => {
    const h = harness({ routes: { 'GET /account/calls?roomCode=ABC-123-XYZ': json({ calls: [{ id: 'c-1' }] }) } });
    const s = await h.inActiveRoom();
    s.receive({ type: 'room_closed' });
    await h.clock.advance(100);
    await h.client.saveTranscript();
    assert.equal(h.client.state.endStatusKey, 'call.savedToCloud');
    assert.equal(h.client.state.callLogId, 'c-1');
    assert.deepEqual(h.requests.find(([, path]) => path.startsWith('/account/calls?')), ['GET', '/account/calls?roomCode=ABC-123-XYZ&limit=1', null]);
  });

  test('a call that ended before its room was known never takes the account\'s newest call', async () => {
    // The service answers the newest call of the account when no room code
    // is asked for.
    const h = harness({ routes: { 'GET /account/calls': json(otherCall) } });
    const joining = h.client.joinByCode('abc123xyz');
    await h.clock.settle();
    h.socket().open();
    await joining;
    h.socket().drop(1000);
    await h.clock.settle();
    const saving = h.client.saveTranscript();
    await h.clock.advance(5000);
    await saving;
    assert.equal(h.client.state.endStatusKey, 'call.noCallHistory');
    const recording = h.client.downloadRecording('2026-12-15');
    await h.clock.advance(5000);
    await recording;
    assert.equal(h.client.state.endStatusKey, 'call.callError');
    assert.deepEqual(h.requests.filter(([, path]) => path.startsWith('/account/calls')), []);
  });

  test('an answer naming another room is not taken', async () => {
    const h = harness({ routes: { 'GET /account/calls?': json(otherCall) } });
    const s = await h.inActiveRoom();
    s.receive({ type: 'room_closed' });
    const saving = h.client.saveTranscript();
    await h.clock.advance(10_000);
    await saving;
    assert.equal(h.client.state.endStatusKey, 'call.noCallHistory');
    assert.equal(h.requests.filter(([, path]) => path.startsWith('/account/calls?')).length, 16);
  });

  test('sharing needs an address with an at sign', async () => {
    const h = harness({ routes: { 'POST /account/calls/c-1/share': json({}) } });
    assert.equal(await h.client.shareByEmail('nobody'), false);
    assert.equal(h.client.state.endStatusKey, 'call.invalidEmail');
    h.client.state.callLogId = 'c-1';
    assert.equal(await h.client.shareByEmail('bo@example.com'), true);
    assert.equal(h.client.state.endStatusKey, 'call.transcriptSent');
    assert.deepEqual(h.requests.at(-1), ['POST', '/account/calls/c-1/share', { email: 'bo@example.com' }]);
  });
});

describe('languages in a room', () => {
  test('an applied change waits for the room and fails after 10 s', async () => {
    const h = harness();
    const s = await h.inActiveRoom();
    h.client.applyLanguages({ sourceLanguage: 'de', language: 'ja' });
    assert.equal(h.client.state.languageUpdate.pending, true);
    assert.deepEqual(s.messages().at(-1), { type: 'update_languages', sourceLanguage: 'de', language: 'ja', uiLocale: 'en' });
    s.receive({ type: 'tts_audio', audio: 'AA==', language: 'en' });
    assert.equal(h.audio.queued.length, 0);
    await h.clock.advance(10_000);
    assert.equal(h.client.state.languageUpdate.pending, false);
    assert.equal(h.client.state.languageUpdate.statusKey, 'call.languagesUpdateFailed');
    assert.equal(h.client.state.languages.language, 'en');
  });
});

describe('subtitles', () => {
  const sub = (over) => ({ type: 'subtitle', speaker: 'bo', speakerName: 'Bo', isFinal: true, targetLanguage: 'en', original: 'hallo', translated: 'hello', ...over });
  const run = (messages) => {
    const colors = new Map();
    return messages.reduce((lines, m) => applySubtitle(lines, m, colors), []);
  };

  test('lines as the messages arrive', () => {
    const rows = [
      ['appendToLast without an earlier line is a new line', [sub({ appendToLast: true, fullTranslated: 'x' })], [['Bo', 'hallo', 'hello']]],
      ['appendToLast replaces the translation of the latest line of that speaker and language',
        [sub({}), sub({ original: 'welt', translated: 'world' }), sub({ appendToLast: true, fullTranslated: 'world!' })],
        [['Bo', 'hallo', 'hello'], ['Bo', 'welt', 'world!']]],
      ['appendToLast for another target language is a new line',
        [sub({}), sub({ targetLanguage: 'vi', original: 'a', translated: 'b', appendToLast: true, fullTranslated: 'c' })],
        [['Bo', 'hallo', 'hello'], ['Bo', 'a', 'b']]],
      ['a provisional line is replaced by the next one of that speaker',
        [sub({ isFinal: false, original: 'ha' }), sub({ isFinal: false, original: 'hal' }), sub({})],
        [['Bo', 'hallo', 'hello']]],
      ['a missing name shows the speaker, else a question mark',
        [sub({ speakerName: '', speaker: 'u7' }), sub({ speakerName: '', speaker: '' })],
        [['u7', 'hallo', 'hello'], ['?', 'hallo', 'hello']]],
    ];
    for (const [name, messages, want] of rows) {
      assert.deepEqual(run(messages).map((l) => [l.name, l.original, l.translated]), want, name);
    }
  });

  test('speaker colours: own lines one colour, others in order of appearance', () => {
    const lines = run(['me', 'a', 'b', 'c', 'd', 'a'].map((speaker) => sub({ speaker, isSelf: speaker === 'me' })));
    assert.deepEqual(lines.map((l) => l.color), [
      'var(--speaker-b)', 'var(--speaker-a)', 'var(--speaker-c)', 'var(--speaker-d)', 'var(--speaker-a)', 'var(--speaker-a)',
    ]);
  });

  test('at least one of the two display checkboxes stays ticked', () => {
    const rows = [
      [false, true, 'original', { showOriginal: false, showTranslated: true }],
      [true, false, 'translated', { showOriginal: true, showTranslated: false }],
      [false, false, 'original', { showOriginal: false, showTranslated: true }],
      [false, false, 'translated', { showOriginal: true, showTranslated: false }],
    ];
    for (const [o, tr, changed, want] of rows) assert.deepEqual(displayPair(o, tr, changed), want);
  });

  test('the transcript file keeps final lines only', () => {
    const lines = run([sub({}), sub({ speaker: 'me', speakerName: 'Ann', original: 'ok', translated: '' }), sub({ isFinal: false, original: 'x' })]);
    assert.equal(transcriptText(lines), '[Bo] hallo\n→ hello\n\n[Ann] ok');
  });
});

describe('direct calls from the room client', () => {
  function withPresence(h) {
    const seen = [];
    h.client.setPresence({
      beginRinging: (name, at) => seen.push(['ring', name, at]),
      endRinging: () => seen.push(['end']),
      showResult: (kind, name) => seen.push(['result', kind, name]),
      showError: (code) => seen.push(['error', code]),
    });
    return seen;
  }

  test('a refused user id is dialled again by its target, then rings', async () => {
    let asked = 0;
    const h = harness({
      routes: {
        'POST /account/calls/direct': () => {
          asked += 1;
          return asked === 1 ? json({ message: 'bad id' }, 422) : json({ invitationId: 'inv-1', roomCode: 'abc123xyz', expiresAt: 'soon' });
        },
      },
    });
    const seen = withPresence(h);
    const dialling = h.client.dial('@bo', 'Bo', 'u-2');
    await h.clock.settle();
    h.socket().open();
    await dialling;
    const bodies = h.requests.filter(([, path]) => path === '/account/calls/direct').map(([, , body]) => body);
    assert.deepEqual(bodies.map((b) => [b.toUserId, b.to, b.localSave]), [['u-2', undefined, true], [undefined, '@bo', true]]);
    assert.equal(h.client.state.view, 'ringing');
    assert.deepEqual(seen, [['ring', 'Bo', h.clock.now() + 45_000]]);
    const join = h.socket().messages()[0];
    assert.deepEqual([join.type, join.roomCode], ['join_room', 'ABC-123-XYZ']);
    h.socket().receive({ type: 'call_declined' });
    assert.equal(h.client.state.view, 'setup');
    assert.deepEqual(seen.slice(1), [['end'], ['result', 'declined', 'Bo']]);
    assert.deepEqual(h.socket().types().slice(-2), ['close_room', 'leave_room']);
  });

  test('busy and unreachable targets show their result, other codes their text', async () => {
    const rows = [
      [{ code: 'CALL_TARGET_BUSY' }, ['result', 'busy', 'Bo']],
      [{ errorCode: 'CALL_TARGET_UNREACHABLE' }, ['result', 'unreachable', 'Bo']],
      [{ error: 'CALL_SELF_CALL' }, ['error', 'CALL_SELF_CALL']],
      [{ error: 'boom' }, ['error', null]],
    ];
    for (const [body, want] of rows) {
      const h = harness({ routes: { 'POST /account/calls/direct': json(body, 409) } });
      const seen = withPresence(h);
      await h.client.dial('@bo', 'Bo', null);
      assert.deepEqual(seen, [want], JSON.stringify(body));
      assert.equal(FakeSocket.all.length, 0);
    }
  });
});

describe('signing out', () => {
  test('leaves the room and finishes the local copy', async () => {
    const h = harness();
    const s = await h.inActiveRoom();
    await h.clock.advance(2000);
    h.client.leaveForSignOut();
    await h.clock.settle();
    assert.equal(s.types().at(-1), 'leave_room');
    assert.equal(s.readyState, 3);
    assert.equal(h.client.state.view, 'setup');
    assert.equal(h.client.host.isBusy(), false);
    assert.equal(h.invoked.at(-1)[0], 'call_recording_finish');
  });
});

describe('room rules', () => {
  test('what a closed socket means', () => {
    const rows = [
      [4001, { ended: false, hadRoom: true }, 'removed'],
      [1006, { ended: false, hadRoom: true }, 'reconnect'],
      [1000, { ended: false, hadRoom: true }, 'ended'],
      [1001, { ended: false, hadRoom: false }, 'setup'],
      [1006, { ended: true, hadRoom: true }, 'gone'],
      [1000, { ended: true, hadRoom: true }, 'gone'],
    ];
    for (const [code, at, want] of rows) assert.equal(closeOutcome(code, at), want, `${code} ${JSON.stringify(at)}`);
  });

  test('an outgoing ring ends at the invitation\'s expiry, else 45 s from now', () => {
    const nowMs = Date.UTC(2026, 0, 1);
    const rows = [
      [nowMs + 30_000, nowMs + 30_000],
      [new Date(nowMs + 20_000).toISOString(), nowMs + 20_000],
      ['soon', nowMs + 45_000],
      [undefined, nowMs + 45_000],
    ];
    for (const [expiresAt, want] of rows) assert.equal(ringDeadline(expiresAt, nowMs, 45_000), want, String(expiresAt));
  });

  test('translated speech plays only when on, not mid-change, and in the language listened to', () => {
    const rows = [
      [{ language: 'vi' }, { enabled: true, updating: false, language: 'vi' }, true],
      [{}, { enabled: true, updating: false, language: 'vi' }, true],
      [{ language: 'de' }, { enabled: true, updating: false, language: 'vi' }, false],
      [{ language: 'vi' }, { enabled: false, updating: false, language: 'vi' }, false],
      [{ language: 'vi' }, { enabled: true, updating: true, language: 'vi' }, false],
    ];
    for (const [message, at, want] of rows) assert.equal(speechWanted(message, at), want, `${JSON.stringify(message)} ${JSON.stringify(at)}`);
  });
});
