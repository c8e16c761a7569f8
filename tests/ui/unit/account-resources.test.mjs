// The account service's resources: what each method sends (method, path,
// body, how it is authorised) and how the answers are read.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createAccountResources, AccountApiError } from '../../../ui/main/account/resources.js';
import { createAccountClient, apiBaseOf } from '../../../ui/main/account.js';

const json = (status, body) => new Response(body === undefined ? null : JSON.stringify(body), {
  status, headers: { 'content-type': 'application/json' },
});

// The resources over a transport that keeps what it is given and answers
// `answer` (200 {} by default).
function recorded(answer = () => json(200, {})) {
  const sent = [];
  const api = createAccountResources(async (path, init, options) => {
    sent.push({ path, init, options });
    return answer(path, init);
  });
  return { api, sent };
}

const bodyOf = (init) => (typeof init.body === 'string' ? JSON.parse(init.body) : init.body);

describe('the requests', () => {
  const bytes = new Uint8Array([1, 2]);
  // [call, method, path, body, transport options (auth defaults to session)]
  const rows = [
    [(a) => a.auth.login({ email: 'a@b.c', password: 'pw' }, { language: 'de' }), 'POST', '/auth/login', { email: 'a@b.c', password: 'pw' }, { auth: 'none', secret: true, timeoutMs: 45000 }],
    [(a) => a.auth.otp('verify', { code: '123456' }), 'POST', '/auth/otp/verify', { code: '123456' }, { auth: 'none', secret: true, timeoutMs: 15000 }],
    [(a) => a.auth.captchaPoll('c/1'), 'GET', '/auth/captcha/poll/c%2F1', undefined, { auth: 'none' }],
    [(a) => a.auth.wsTicket(), 'POST', '/auth/ws-ticket', undefined, {}],
    [(a) => a.auth.logout('R1'), 'POST', '/auth/logout', { refreshToken: 'R1' }, {}],
    [(a) => a.auth.appEvent({ e: 1 }, { signedIn: true }), 'POST', '/auth/app-event', { e: 1 }, { timeoutMs: 10000 }],
    [(a) => a.auth.appEvent({ e: 1 }, { signedIn: false }), 'POST', '/auth/app-event/anon', { e: 1 }, { auth: 'none', timeoutMs: 10000 }],
    [(a) => a.notices.maintenance(), 'GET', '/config/maintenance-notice', undefined, { auth: 'none' }],
    [(a) => a.account.setPreferredLocale('ja'), 'PATCH', '/account/preferred-locale', { locale: 'ja' }, {}],
    [(a) => a.account.saveSyncedSettings({ localAiMode: 'local' }, 'd-1'), 'POST', '/account/settings/sync', { settings: { localAiMode: 'local' }, deviceId: 'd-1' }, {}],
    [(a) => a.account.pushContextPresets([{ name: 'x' }]), 'POST', '/account/context-presets/sync', { presets: [{ name: 'x' }] }, {}],
    [(a) => a.voice.remove(), 'DELETE', '/account/tts/ruzado-voice', undefined, {}],
    [(a) => a.recaps.ready(['h 1', 'h2']), 'GET', '/account/meeting-recaps?sourceType=recording&keys=h%201,h2', undefined, {}],
    [(a) => a.recordings.audio('r/1', { track: 'tts' }), 'GET', '/account/recordings/r%2F1/audio?track=tts', undefined, {}],
    [(a) => a.recordings.audio('r1'), 'GET', '/account/recordings/r1/audio', undefined, {}],
    [(a) => a.recordings.putVideoPart('r1', 3, bytes), 'PUT', '/account/recordings/r1/video/parts/3', bytes, {}],
    [(a) => a.calls.recordingWithToken('c1'), 'GET', '/account/calls/c1/recording', undefined, { auth: 'token', secret: true }],
    [(a) => a.calls.invite('ABC'), 'POST', '/account/calls/invite', { roomCode: 'ABC', expiresIn: '24h' }, {}],
    [(a) => a.calls.ofRoom('A&B'), 'GET', '/account/calls?roomCode=A%26B&limit=1', undefined, {}],
    [(a) => a.calls.saveSettings({ ring: true }), 'PUT', '/account/call-settings', { ring: true }, {}],
    [(a) => a.media.audio('j1'), 'GET', '/media-transcripts/j1/audio', undefined, { timeoutMs: 600000 }],
    [(a) => a.media.export('j1', 'srt'), 'GET', '/media-transcripts/j1/export?format=srt', undefined, {}],
    [(a) => a.meetings.search({ q: 'price', source: '', cursor: null }), 'GET', '/meetings/search?q=price', undefined, {}],
    [(a) => a.meetings.setActionItem('a1', 'done'), 'PATCH', '/meetings/action-items/a1', { status: 'done' }, {}],
    [(a) => a.studio.jobs(20), 'GET', '/tts/jobs?limit=20', undefined, {}],
    [(a) => a.images.removeJob('i1'), 'DELETE', '/image-translate/history/i1', undefined, {}],
    [(a) => a.admin.terminate('s1'), 'POST', '/admin/sessions/s1/terminate', undefined, {}],
  ];
  for (const [call, method, path, body, options] of rows) {
    test(`${method} ${path}`, async () => {
      const { api, sent } = recorded();
      await call(api);
      assert.equal(sent.length, 1);
      assert.equal(sent[0].init.method, method);
      assert.equal(sent[0].path, path);
      assert.deepEqual(bodyOf(sent[0].init), body);
      assert.deepEqual(sent[0].options, { auth: 'session', secret: false, timeoutMs: undefined, ...options });
    });
  }

  test('languages and platforms go as headers; JSON and bytes say what they are', async () => {
    const { api, sent } = recorded();
    await api.auth.login({}, { language: 'de' });
    await api.auth.register({});
    await api.recordings.putVideoPart('r1', 1, new Uint8Array([1]));
    assert.equal(sent[0].init.headers['Accept-Language'], 'de');
    assert.equal(sent[0].init.headers['Content-Type'], 'application/json');
    assert.equal(sent[1].init.headers['X-Client-Platform'], 'desktop');
    assert.equal(sent[2].init.headers['Content-Type'], 'application/octet-stream');
  });
});

describe('the answers', () => {
  const cases = [
    ['a 2xx answer is its parsed body', (a) => a.account.overview(), json(200, { user: { id: 'u1' } }), { user: { id: 'u1' } }],
    ['an empty body is null', (a) => a.account.overview(), json(200), null],
    ['a body that is not JSON is null', (a) => a.account.overview(), new Response('<html>', { status: 200 }), null],
    ['a listed missing status is null', (a) => a.recaps.forRecording('h1'), json(404, { error: 'none' }), null],
    ['"none" reads nothing', (a) => a.voice.remove(), json(204), null],
    ['"reply" hands back every status', (a) => a.auth.login({}), json(429, { code: 'RATE' }), { ok: false, status: 429, body: { code: 'RATE' } }],
  ];
  for (const [name, call, response, expected] of cases) {
    test(name, async () => {
      const { api } = recorded(() => response);
      assert.deepEqual(await call(api), expected);
    });
  }

  test('a refused request rejects with its status and the service\'s texts', async () => {
    const { api } = recorded(() => json(403, { code: ' ORG_FORBIDDEN ', error: 'No access' }));
    const error = await api.orgs.list().catch((e) => e);
    assert.ok(error instanceof AccountApiError);
    assert.deepEqual([error.status, error.code, error.serverError, error.message], [403, 'ORG_FORBIDDEN', 'No access', 'No access']);
    const bare = await recorded(() => json(500)).api.orgs.list().catch((e) => e);
    assert.deepEqual([bare.status, bare.message, bare.body], [500, 'HTTP 500', null]);
  });

  test('a file comes with its Content-Disposition', async () => {
    const { api } = recorded(() => new Response('1\n', { status: 200, headers: { 'Content-Disposition': 'attachment; filename="a.srt"' } }));
    const file = await api.media.export('j1', 'srt');
    assert.equal(await file.blob.text(), '1\n');
    assert.equal(file.contentDisposition, 'attachment; filename="a.srt"');
  });

  test('a request without an answer rejects as the network did', async () => {
    const { api } = recorded(() => {
      throw new TypeError('Failed to fetch');
    });
    await assert.rejects(api.orgs.list(), TypeError);
  });
});

describe('the account server the program names', () => {
  const bases = [
    ['https://account.example.test', 'https://account.example.test/api'],
    ['https://account.example.test/', 'https://account.example.test/api'],
    ['http://127.0.0.1:4100', 'http://127.0.0.1:4100/api'],
    ['http://[::1]:4100', 'http://[::1]:4100/api'],
    ['', ''],
    [undefined, ''],
    ['account.example.test', ''],
    ['ftp://account.example.test', ''],
    ['javascript:alert(1)', ''],
    ['https://user:pw@account.example.test', ''],
  ];
  for (const [server, base] of bases) {
    test(`${JSON.stringify(server)} → ${JSON.stringify(base)}`, () => assert.equal(apiBaseOf(server), base));
  }

  test('before the server is named nothing is sent; afterwards the session goes there, and how each resource asks', async () => {
    const sent = [];
    const client = createAccountClient({
      fetch: async (url, init) => {
        sent.push({ url, headers: new Headers(init.headers), redirect: init.redirect });
        return json(200, {});
      },
      invoke: async () => null,
      listen: async () => () => {},
      storage: () => ({ getItem: () => '{"id":"o1","name":"Team"}', setItem() {}, removeItem() {} }),
      uiLanguage: () => 'en',
      setHistoryOwner: async () => {},
    });
    await client.setSessionTokens('A1', 'R1');
    await assert.rejects(client.authFetch('/auth/me'), TypeError);
    await assert.rejects(client.api.auth.login({}), TypeError);
    assert.deepEqual(sent, []);

    client.useServer('http://127.0.0.1:4100');
    await client.api.account.overview();
    await client.api.auth.login({ email: 'a@b.c' });
    await client.api.calls.recordingWithToken('c1');
    const seen = sent.map((s) => [s.url, s.headers.get('Authorization'), s.headers.get('X-Org-Id'), s.redirect]);
    assert.deepEqual(seen, [
      ['http://127.0.0.1:4100/api/account/overview', 'Bearer A1', 'o1', 'error'],
      ['http://127.0.0.1:4100/api/auth/login', null, null, 'error'],
      ['http://127.0.0.1:4100/api/account/calls/c1/recording', 'Bearer A1', null, 'error'],
    ]);
  });
});
