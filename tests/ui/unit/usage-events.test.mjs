// Usage events against a fake service: which events go where, the
// once-per-install marks, the install id and the failure reasons.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createFunnelReporter, classifyFailure, osOf } from '../../../ui/main/account/usage-events.js';
import { accountOver } from '../support/account-api.mjs';

const BASE = 'https://account.example.test/api';
const settle = () => new Promise((r) => setTimeout(r, 5));

function memoryStorage(initial = {}) {
  const items = new Map(Object.entries(initial));
  return {
    items,
    get length() {
      return items.size;
    },
    key: (i) => [...items.keys()][i] ?? null,
    getItem: (k) => (items.has(k) ? items.get(k) : null),
    setItem: (k, v) => items.set(k, String(v)),
    removeItem: (k) => items.delete(k),
  };
}

// One run of the program: `status` answers every event; `storage` survives
// into the next run when handed over.
function run({ storage = memoryStorage(), status = () => 200, online = true, shell = true, version = '1.4.0', disabled = false } = {}) {
  const sent = [];
  // The account client's event request: with the session ("auth") or
  // without any token ("anon").
  const account = accountOver(async (url, init, { auth }) => {
    const body = JSON.parse(init.body);
    sent.push({ kind: auth === 'session' ? 'auth' : 'anon', url, body, keys: Object.keys(body) });
    return new Response('{}', { status: status(body.event) });
  }, BASE);
  const reporter = createFunnelReporter({
    storage: () => storage,
    inDesktopShell: () => shell,
    online: () => online,
    userAgent: () => 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15',
    appVersion: async () => version,
  });
  reporter.configure({ sendEvent: account.auth.appEvent, disabled });
  return { reporter, sent, storage, events: () => sent.map((s) => s.body.event) };
}

describe('classifyFailure', () => {
  const cases = [
    ['LOCAL_LANGUAGE_UNSUPPORTED: xx', 'local_ai'],
    ['Missing account token for proxy-mode session. Please sign in again.', 'auth'],
    ['request failed with 401', 'auth'],
    ['HTTP 403 Forbidden', 'auth'],
    ['error 4010 from the relay', 'other'],
    ['Unauthorized', 'auth'],
    ['please sign-in first', 'auth'],
    ['Failed to fetch', 'network'],
    ['connection timed out', 'network'],
    ['ECONNREFUSED 127.0.0.1', 'network'],
    ['NotAllowedError: Permission denied', 'permission'],
    ['Access denied by policy', 'permission'],
    ['No microphone device found', 'audio_device'],
    ['audio initialization failed', 'audio_device'],
    ['something else', 'other'],
    ['', 'other'],
  ];
  for (const [text, reason] of cases) {
    test(`${JSON.stringify(text)} -> ${reason}`, () => assert.equal(classifyFailure(text), reason));
  }
  test('an error is classified by its message', () => assert.equal(classifyFailure(new Error('dns lookup failed')), 'network'));
  test('the system from the user agent', () => {
    assert.deepEqual(['Windows NT 10.0', 'Macintosh; Intel Mac OS X', 'X11; Linux'].map(osOf), ['windows', 'mac', 'linux']);
  });
});

describe('events and their bodies', () => {
  test('the first start sends the first open and the open, anonymously, keys in order', async () => {
    const r = run();
    r.reporter.trackAppOpen({ hadStoredSession: false });
    r.reporter.trackAppOpen({ hadStoredSession: false });
    await settle();
    assert.deepEqual(r.events().sort(), ['desktop_first_open', 'desktop_open']);
    for (const s of r.sent) {
      assert.equal(s.kind, 'anon');
      assert.equal(s.url, `${BASE}/auth/app-event/anon`);
      assert.deepEqual(s.keys, ['event', 'installId', 'os', 'version']);
      assert.equal(s.body.os, 'linux');
    }
    assert.equal(r.storage.getItem('parlevo_funnel_origin'), 'new');
  });

  test('a start whose storage holds other keys reports the upgrade', async () => {
    const r = run({ storage: memoryStorage({ 'parlevo.activeOrg': '{}' }) });
    r.reporter.trackAppOpen({ hadStoredSession: false });
    await settle();
    assert.ok(r.events().includes('desktop_first_open_upgrade'));
  });

  test('signed-in events go through the account client with the platform first', async () => {
    const r = run({ version: 'not a version!' });
    r.reporter.trackLoggedIn();
    r.reporter.trackSessionFailed('local_ai_not_ready');
    await settle();
    assert.deepEqual(r.sent.map((s) => [s.kind, s.url, s.keys.join(',')]), [
      ['auth', `${BASE}/auth/app-event`, 'platform,event,installId,os'],
      ['auth', `${BASE}/auth/app-event`, 'platform,event,installId,os,reason'],
    ]);
    assert.equal(r.sent[1].body.reason, 'local_ai_not_ready');
  });

  test('the sign-in screen is reported once a run, as returning after a stored session', async () => {
    const r = run();
    r.reporter.trackAppOpen({ hadStoredSession: true });
    r.reporter.trackLoginShown();
    r.reporter.trackLoginShown();
    await settle();
    const shown = r.sent.filter((s) => s.body.event === 'desktop_login_shown');
    assert.equal(shown.length, 1);
    assert.equal(shown[0].body.returning, 1);
  });

  test('the sixth failure of a run sends nothing', async () => {
    const r = run();
    for (let i = 0; i < 6; i += 1) r.reporter.trackSessionFailed(new Error('Failed to fetch'));
    await settle();
    assert.equal(r.sent.length, 5);
    assert.ok(r.sent.every((s) => s.body.reason === 'network'));
  });

  const silent = [
    ['disabled by the stored mark', { storage: memoryStorage({ parlevo_funnel_disabled: '1' }) }],
    ['disabled by the configuration', { disabled: true }],
    ['outside the desktop shell', { shell: false }],
    ['while offline', { online: false }],
  ];
  for (const [name, options] of silent) {
    test(`nothing is sent ${name}`, async () => {
      const r = run(options);
      r.reporter.trackAppOpen({});
      r.reporter.trackLoginShown();
      r.reporter.trackLoggedIn();
      r.reporter.trackFirstSessionStarted();
      await settle();
      assert.deepEqual(r.sent, []);
      assert.equal(r.storage.getItem('parlevo_funnel_done_first_session_started'), null);
    });
  }

  test('nothing is sent before the configuration', async () => {
    const sent = [];
    const reporter = createFunnelReporter({ inDesktopShell: () => true, storage: () => memoryStorage() });
    reporter.trackAppOpen({});
    reporter.trackSessionFailed('x');
    await settle();
    reporter.configure({ sendEvent: async (body) => sent.push(body.event) });
    await settle();
    assert.deepEqual(sent, [], 'nor later');
  });
});

describe('once-per-install events', () => {
  test('are marked only after a 2xx answer and tried again at the next start', async () => {
    const storage = memoryStorage();
    const first = run({ storage, status: () => 503 });
    first.reporter.trackFirstSessionStarted();
    first.reporter.trackFirstSessionStarted();
    await settle();
    assert.deepEqual(first.events(), ['desktop_first_session_started'], 'attempted once a run');
    assert.equal(storage.getItem('parlevo_funnel_done_first_session_started'), null);

    const offline = run({ storage, online: false });
    offline.reporter.trackFirstSessionStarted();
    await settle();
    assert.equal(storage.getItem('parlevo_funnel_done_first_session_started'), null);

    const second = run({ storage });
    second.reporter.trackFirstSessionStarted();
    await settle();
    assert.equal(storage.getItem('parlevo_funnel_done_first_session_started'), '1');

    const third = run({ storage });
    third.reporter.trackFirstSessionStarted();
    third.reporter.trackFirstSessionOk();
    await settle();
    assert.deepEqual(third.events(), ['desktop_first_session_ok']);
  });
});

describe('the install id', () => {
  const stored = [
    ['kept when it is a UUID in either case', 'ABCDEF01-2345-4678-9abc-def012345678', true],
    ['replaced when malformed', 'not-a-uuid', false],
    ['replaced when too long', 'abcdef01-2345-4678-9abc-def0123456789', false],
    ['made when missing', null, false],
  ];
  for (const [name, value, kept] of stored) {
    test(name, async () => {
      const storage = memoryStorage(value === null ? {} : { parlevo_funnel_install_id: value });
      const r = run({ storage });
      r.reporter.trackLoggedIn();
      await settle();
      const id = r.sent[0].body.installId;
      if (kept) assert.equal(id, value);
      else {
        assert.match(id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
        assert.equal(storage.getItem('parlevo_funnel_install_id'), id, 'the new id is stored');
      }
    });
  }

  test('without randomUUID the id comes from random bytes with version and variant set', async () => {
    const storage = memoryStorage();
    const reporter = createFunnelReporter({
      storage: () => storage,
      inDesktopShell: () => true,
      online: () => true,
      appVersion: async () => null,
      crypto: () => ({ getRandomValues: (bytes) => bytes.fill(0xff) }),
    });
    const bodies = [];
    reporter.configure({ sendEvent: async (body) => bodies.push(body) });
    reporter.trackLoggedIn();
    await settle();
    assert.equal(bodies[0].installId, 'ffffffff-ffff-4fff-bfff-ffffffffffff');
  });
});
