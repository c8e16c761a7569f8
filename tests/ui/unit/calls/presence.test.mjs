import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createFakeClock, FakeSocket } from '../../support/fake-clock.mjs';
import { createPresenceClient } from '../../../../ui/main/calls/presence.js';
import {
  normalizeDialTarget, isValidHandle, maskEmail, foldText, filterContacts, normalizeContact,
  presenceBackoffMs, secondsLeft, partyName, RING_PREF_KEY, PRESENCE_MESSAGE_LIMIT,
} from '../../../../ui/main/calls/presence-rules.js';
import { accountOver } from '../../support/account-api.mjs';

const API = 'https://account.parlevo.app/api';
const json = (body, status = 200) => ({ ok: status >= 200 && status < 300, status, json: async () => body });

describe('dial targets, handles and names', () => {
  test('typed targets', () => {
    const rows = [
      ['@Demo.User', '@demo.user'],
      ['＠demo_user ', '@demo_user'],
      ['demo.user', ''],
      ['DemoUser', '@demouser'],
      [' Ann.Lee@Example.COM ', 'ann.lee@example.com'],
      ['ann@example', ''],
      ['a b@example.com', ''],
      ['@ab', ''],
      ['', ''],
    ];
    for (const [typed, want] of rows) assert.equal(normalizeDialTarget(typed), want, typed);
  });

  test('handles of 3 to 20 characters', () => {
    const rows = [['ab', false], ['a_b', true], ['A.b-c', true], ['_ab', false], ['a'.repeat(20), true], ['a'.repeat(21), false], ['a b', false]];
    for (const [handle, want] of rows) assert.equal(isValidHandle(handle), want, handle);
  });

  test('the e-mail mask', () => {
    const rows = [['ann@example.com', 'a***@example.com'], [' a*@x.io ', 'a*@x.io'], ['@x.io', ''], ['nobody', ''], ['a@b@c.io', 'a***@c.io']];
    for (const [email, want] of rows) assert.equal(maskEmail(email), want, email);
  });

  test('party names', () => {
    const rows = [[{ displayName: ' Bo ' }, 'Bo'], [{ name: 'Cy' }, 'Cy'], [{ callHandle: '@dee' }, '@dee'], [{ email: 'e@x.io' }, 'e@x.io'], [{}, 'Parlevo user']];
    for (const [party, want] of rows) assert.equal(partyName(party), want);
  });

  test('contacts are filtered on folded text', () => {
    const contacts = [
      { displayName: 'Đặng Thị Hoa', callHandle: 'hoa', emailHint: 'h***@x.io' },
      { displayName: 'José Núñez', callHandle: 'jose', emailHint: '' },
      { displayName: 'Ann', callHandle: 'ann.lee', emailHint: 'a***@example.com' },
    ].map(normalizeContact);
    const rows = [['dang', ['Đặng Thị Hoa']], ['NUNEZ', ['José Núñez']], ['@ann.', ['Ann']], ['example', ['Ann']], ['', ['Đặng Thị Hoa', 'José Núñez', 'Ann']], ['zzz', []]];
    for (const [typed, want] of rows) assert.deepEqual(filterContacts(contacts, typed).map((c) => c.displayName), want, typed);
    assert.equal(foldText(' ĐÔ '), 'do');
  });

  test('contact records are normalised', () => {
    assert.deepEqual(normalizeContact({ id: 7, name: ' Bo ', callHandle: '@bo', email: 'bo@x.io', lastDirection: 'sideways', callCount: 'x' }), {
      userId: '7', displayName: 'Bo', callHandle: 'bo', emailHint: 'b***@x.io', lastCallAt: null, lastDirection: '', callCount: 0,
    });
    assert.equal(normalizeContact('not a record'), null);
  });

  test('seconds left of an invitation', () => {
    const now = 1_000_000;
    const rows = [[now + 1500, 2], [String(now + 1000), 1], [new Date(now + 9000).toISOString(), 9], [now - 5000, 0], ['soon', 0]];
    for (const [expiresAt, want] of rows) assert.equal(secondsLeft(expiresAt, now), want, String(expiresAt));
  });

  test('reconnect waits double up to 30 s, within ±20 %', () => {
    const base = [1000, 2000, 4000, 8000, 16_000, 30_000, 30_000];
    base.forEach((ms, i) => {
      assert.equal(presenceBackoffMs(i + 1, 0), Math.round(ms * 0.8));
      assert.equal(presenceBackoffMs(i + 1, 0.5), ms);
      assert.ok(presenceBackoffMs(i + 1, 0.999999) <= ms * 1.2);
    });
  });
});

function harness({ routes = {}, storage = new Map() } = {}) {
  FakeSocket.all = [];
  const clock = createFakeClock(1_000_000);
  const requests = [];
  const drawn = [];
  const rings = [];
  const hostCalls = [];
  let busy = false;
  const client = createPresenceClient({
    apiBase: API,
    calls: accountOver(async (url, init = {}) => {
      const path = url.slice(API.length);
      requests.push([init.method ?? 'GET', path]);
      const answer = routes[`${init.method ?? 'GET'} ${path}`];
      if (answer instanceof Error) throw answer;
      return typeof answer === 'function' ? answer() : answer ?? json({ contacts: [], invitations: [] });
    }, API).calls,
    fetchWsTicket: async () => 'tk',
    bringToFront: () => {},
    WebSocket: FakeSocket,
    timers: clock,
    now: clock.now,
    random: () => 0.5,
    storage: { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => storage.set(k, v) },
    view: { banner: (s) => drawn.push(s.invitation?.invitationId ?? null), notice: () => {}, status: () => {}, lists: () => {}, ringing: () => {} },
    ring: () => {
      rings.push('start');
      return () => rings.push('stop');
    },
  });
  client.setHost({
    isBusy: () => busy,
    dial: async (...args) => hostCalls.push(['dial', ...args]),
    join: async (...args) => hostCalls.push(['join', ...args]),
    setReceiveLanguage: (code) => hostCalls.push(['lang', code]),
  });
  const invite = (id, over = {}) => ({ type: 'incoming_call', invitationId: id, roomCode: 'ABC-123-XYZ', caller: { displayName: 'Bo' }, expiresAt: clock.now() + 30_000, ...over });
  return { client, clock, requests, drawn, rings, hostCalls, setBusy: (b) => { busy = b; }, socket: () => FakeSocket.all.at(-1), invite };
}

describe('the presence client', () => {
  test('connects, pings every 25 s and backs off after a close', async () => {
    const h = harness();
    h.client.start();
    await h.clock.settle();
    assert.equal(h.socket().url, 'wss://account.parlevo.app/ws/presence?token=tk');
    h.socket().open();
    await h.clock.advance(25_000);
    assert.deepEqual(h.socket().messages(), [{ type: 'ping' }]);
    h.socket().drop(1006);
    await h.clock.advance(999);
    assert.equal(FakeSocket.all.length, 1);
    await h.clock.advance(1);
    assert.equal(FakeSocket.all.length, 2);
    h.client.stop();
    h.socket().drop(1006);
    await h.clock.advance(60_000);
    assert.equal(FakeSocket.all.length, 2);
  });

  test('a second invitation replaces the first, and an expired one leaves the missed notice', async () => {
    const h = harness();
    h.client.start();
    await h.clock.settle();
    h.socket().open();
    h.client.noteInteraction();
    h.socket().receive(h.invite('i1'));
    h.socket().receive(h.invite('i2', { caller: { name: 'Cy' }, expiresAt: h.clock.now() + 1000 }));
    assert.equal(h.client.state.invitation.invitationId, 'i2');
    assert.deepEqual(h.rings, ['start', 'stop', 'start']);
    // A cancellation of the replaced invitation no longer matches.
    h.socket().receive({ type: 'call_cancelled', invitationId: 'i1' });
    assert.equal(h.client.state.invitation.invitationId, 'i2');
    await h.clock.advance(1000);
    assert.equal(h.client.state.invitation, null);
    assert.deepEqual(h.client.state.notice, { key: 'call.incoming.missed', values: { name: 'Cy' } });
    assert.equal(h.rings.at(-1), 'stop');
  });

  test('a message larger than any real one is dropped unread', async () => {
    const h = harness();
    h.client.start();
    await h.clock.settle();
    h.socket().open();
    const invite = h.invite('i1');
    h.socket().receive(JSON.stringify({ ...invite, pad: 'x'.repeat(PRESENCE_MESSAGE_LIMIT) }));
    assert.equal(h.client.state.invitation, null);
    h.socket().receive(JSON.stringify(invite));
    assert.equal(h.client.state.invitation.invitationId, 'i1');
  });

  test('no ring before the user touched the page or with the preference off', async () => {
    const h = harness({ storage: new Map([[RING_PREF_KEY, 'false']]) });
    h.client.start();
    await h.clock.settle();
    h.socket().receive(h.invite('i1'));
    assert.deepEqual(h.rings, []);
    h.client.noteInteraction();
    h.client.setRingPreference(true);
    assert.deepEqual(h.rings, ['start']);
  });

  test('answered elsewhere while this device accepts keeps the banner', async () => {
    let answer;
    const h = harness({ routes: { 'POST /account/calls/invitations/i1/accept': () => new Promise((resolve) => { answer = resolve; }) } });
    h.client.start();
    await h.clock.settle();
    h.socket().receive(h.invite('i1'));
    const accepting = h.client.accept('vi');
    await h.clock.settle();
    h.socket().receive({ type: 'call_answered_elsewhere', invitationId: 'i1' });
    assert.equal(h.client.state.invitation?.invitationId, 'i1');
    answer(json({ roomCode: 'QQQ-111-WWW' }));
    await accepting;
    assert.equal(h.client.state.invitation, null);
    assert.deepEqual(h.hostCalls, [['lang', 'vi'], ['join', 'QQQ-111-WWW', 'i1']]);
  });

  test('answered elsewhere otherwise clears the banner with its notice', async () => {
    const h = harness();
    h.client.start();
    await h.clock.settle();
    h.socket().receive(h.invite('i1'));
    h.socket().receive({ type: 'call_answered_elsewhere' });
    assert.equal(h.client.state.invitation, null);
    assert.equal(h.client.state.notice.key, 'call.incoming.answeredElsewhere');
  });

  test('a taken invitation clears the banner with its text', async () => {
    const h = harness({ routes: { 'POST /account/calls/invitations/i1/accept': json({ code: 'CALL_INVITATION_TAKEN' }, 409) } });
    h.client.start();
    await h.clock.settle();
    h.socket().receive(h.invite('i1'));
    await h.client.accept('vi');
    assert.equal(h.client.state.invitation, null);
    assert.equal(h.client.state.notice.key, 'call.direct.errorTaken');
    assert.deepEqual(h.hostCalls, []);
  });

  test('dialling normalises the target and refuses while busy', async () => {
    const h = harness();
    await h.client.dial('demo.user');
    assert.equal(h.client.state.errorKey, 'call.direct.errorInvalidTarget');
    await h.client.dial('@Demo.User');
    await h.client.dial('', 'Bo', 'u-9');
    h.setBusy(true);
    await h.client.dial('bo@example.com');
    assert.deepEqual(h.hostCalls, [['dial', '@demo.user', '@demo.user', null], ['dial', '', 'Bo', 'u-9']]);
  });

  test('lists load together; one failure fails both', async () => {
    const h = harness({ routes: { 'GET /account/calls/contacts': json({ contacts: [{ userId: 'u1', displayName: 'Bo' }, 'x'] }), 'GET /account/calls/invitations?status=missed': json({}, 500) } });
    await h.client.refreshLists();
    assert.equal(h.client.state.listState, 'error');
  });

  test('call settings refuse an invalid handle without sending', async () => {
    const h = harness({ routes: { 'PUT /account/call-settings': json({}) } });
    assert.equal(await h.client.saveSettings({ callHandle: '@ab', callReachability: '', missedCallEmail: true }), false);
    assert.ok(!h.requests.some(([method]) => method === 'PUT'));
    assert.equal(await h.client.saveSettings({ callHandle: '＠A_b', callReachability: '', missedCallEmail: true }), true);
    assert.deepEqual(h.requests.at(-1), ['PUT', '/account/call-settings']);
  });
});
