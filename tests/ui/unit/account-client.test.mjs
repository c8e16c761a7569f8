// The account client against a fake account service, a fake back end and a
// hand-driven clock: token renewal, the keychain copy and its legacy
// locations, where the bearer token and the organization may go, and the
// organization checks on 403 answers.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createAccountClient, isUnderBase } from '../../../ui/main/account.js';
import { translate } from '../../../ui/shared/index.js';

const BASE = 'https://account.example.test/api';

function memoryStorage(initial = {}) {
  const items = new Map(Object.entries(initial));
  return {
    items,
    getItem: (k) => (items.has(k) ? items.get(k) : null),
    setItem: (k, v) => items.set(k, String(v)),
    removeItem: (k) => items.delete(k),
  };
}

// Timers that fire only when the test says so.
function manualClock() {
  const timers = new Map();
  let next = 1;
  return {
    setTimeout: (fn, ms) => {
      const id = next++;
      timers.set(id, { fn, ms });
      return id;
    },
    clearTimeout: (id) => timers.delete(id),
    fire(ms) {
      for (const [id, t] of [...timers]) {
        if (t.ms === ms) {
          timers.delete(id);
          t.fn();
        }
      }
    },
    pending: (ms) => [...timers.values()].filter((t) => t.ms === ms).length,
  };
}

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const json = (status, body) => new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });

// `answer(request)` gives each response; every request is kept.
function world({ answer = () => json(200, {}), keychain = null, writeFails = null, store = {}, local = {} } = {}) {
  const requests = [];
  const calls = [];
  const state = { keychain, store: { ...store }, saved: 0 };
  const storage = memoryStorage(local);
  const clock = manualClock();
  const client = createAccountClient({
    apiBase: `${BASE}/`,
    fetch: async (url, init) => {
      const request = { url, method: init?.method ?? 'GET', headers: new Headers(init?.headers), body: init?.body, signal: init?.signal };
      requests.push(request);
      return answer(request);
    },
    invoke: async (command, args) => {
      calls.push([command, args]);
      if (command === 'read_session_secret') return state.keychain;
      if (command === 'write_session_secret') {
        if (writeFails) return writeFails();
        state.keychain = args.payload;
        return null;
      }
      if (command === 'clear_session_secret') {
        state.keychain = null;
        return null;
      }
      return null;
    },
    listen: async () => () => {},
    storeFile: () => ({
      get: async (k) => state.store[k],
      delete: async (k) => {
        delete state.store[k];
      },
      save: async () => {
        state.saved += 1;
      },
    }),
    storage: () => storage,
    uiLanguage: () => 'de',
    setTimeout: clock.setTimeout,
    clearTimeout: clock.clearTimeout,
    setHistoryOwner: async (owner) => calls.push(['owner', owner]),
    signInNeeded: () => calls.push(['sign-in']),
    signedOut: () => calls.push(['signed-out']),
  });
  return { client, requests, calls, state, storage, clock };
}

const bearerOf = (request) => request.headers.get('Authorization');
const refreshes = (requests) => requests.filter((r) => r.url === `${BASE}/auth/refresh`);

describe('renewing the access token', () => {
  test('two requests answered 401 at once share one refresh and are both sent again', async () => {
    const w = world({
      answer: (r) => {
        if (r.url.endsWith('/auth/refresh')) return json(200, { token: 'A2', refreshToken: 'R2' });
        return bearerOf(r) === 'Bearer A2' ? json(200, { ok: r.url }) : json(401, {});
      },
    });
    await w.client.setSessionTokens('A1', 'R1');
    const [a, b] = await Promise.all([w.client.authFetch('/one'), w.client.authFetch('/two')]);
    assert.deepEqual([a.status, b.status], [200, 200]);
    assert.equal(refreshes(w.requests).length, 1);
    assert.deepEqual(JSON.parse(refreshes(w.requests)[0].body), { refreshToken: 'R1' });
    assert.equal(bearerOf(refreshes(w.requests)[0]), null, 'the refresh carries no bearer token');
    const resent = w.requests.filter((r) => bearerOf(r) === 'Bearer A2').map((r) => r.url).sort();
    assert.deepEqual(resent, [`${BASE}/one`, `${BASE}/two`]);
    assert.deepEqual(w.state.keychain, { accessToken: 'A2', refreshToken: 'R2' });
  });

  test('a request answered 401 again after the refresh is returned unchanged', async () => {
    const w = world({
      answer: (r) => (r.url.endsWith('/auth/refresh') ? json(200, { token: 'A2' }) : json(401, { again: bearerOf(r) })),
    });
    await w.client.setSessionTokens('A1', 'R1');
    const response = await w.client.authFetch('/thing');
    assert.equal(response.status, 401);
    assert.deepEqual(await response.json(), { again: 'Bearer A2' });
    assert.equal(refreshes(w.requests).length, 1);
    assert.equal(w.requests.length, 3);
  });

  test('a refresh answer that arrives after sign-out is dropped and stores nothing', async () => {
    const gate = deferred();
    const w = world({ answer: (r) => (r.url.endsWith('/auth/refresh') ? gate.promise : json(401, {})) });
    await w.client.setSessionTokens('A1', 'R1');
    const pending = w.client.authFetch('/thing');
    await new Promise((r) => setImmediate(r));
    await w.client.clearAccountSession();
    const writesBefore = w.calls.filter(([c]) => c === 'write_session_secret').length;
    gate.resolve(json(200, { token: 'LATE', refreshToken: 'LATE-R' }));
    assert.equal((await pending).status, 401);
    assert.equal(w.client.accessToken, null);
    assert.equal(w.client.refreshToken, null);
    assert.equal(w.calls.filter(([c]) => c === 'write_session_secret').length, writesBefore);
    assert.equal(w.state.keychain, null);
    assert.ok(!w.calls.some(([c]) => c === 'sign-in'), 'a late 401 does not show the sign-in screen');
  });

  const answers = [
    { name: 'without refreshToken keeps the old one', body: { token: 'A2' }, refresh: 'R1' },
    { name: 'with refreshToken null clears it', body: { token: 'A2', refreshToken: null }, refresh: null },
    { name: 'with a new refreshToken takes it', body: { token: 'A2', refreshToken: 'R2' }, refresh: 'R2' },
  ];
  for (const c of answers) {
    test(`a refresh answer ${c.name}`, async () => {
      const w = world({ answer: () => json(200, c.body) });
      await w.client.setSessionTokens('A1', 'R1');
      assert.equal(await w.client.refreshSession(), 'A2');
      assert.equal(w.client.refreshToken, c.refresh);
      assert.deepEqual(w.state.keychain, { accessToken: 'A2', refreshToken: c.refresh });
    });
  }

  const refusals = [
    { status: 401, signedOut: true },
    { status: 400, signedOut: true },
    { status: 403, signedOut: true },
    { status: 500, signedOut: false },
  ];
  for (const c of refusals) {
    test(`a refresh refused with ${c.status} ${c.signedOut ? 'signs out' : 'keeps the tokens'}`, async () => {
      const w = world({ answer: (r) => (r.url.endsWith('/auth/refresh') ? json(c.status, {}) : json(401, {})) });
      await w.client.setSessionTokens('A1', 'R1');
      w.client.setProfile({ id: 'u1', email: 'ann@example.com' });
      const response = await w.client.authFetch('/thing');
      assert.equal(response.status, 401);
      assert.equal(w.client.hasSession(), !c.signedOut);
      assert.equal(w.state.keychain === null, c.signedOut);
      // Either way the sign-in screen is asked for now; a refusal also
      // hands it the address of the account that was signed in, once.
      assert.equal(w.calls.filter(([k]) => k === 'sign-in').length, 1);
      assert.deepEqual(w.client.takeExpiredSignIn(), c.signedOut ? { email: 'ann@example.com' } : null);
      assert.equal(w.client.takeExpiredSignIn(), null);
    });
  }

  test('a refresh that fails on the network rejects the request and frees the slot', async () => {
    let fail = true;
    const w = world({
      answer: (r) => {
        if (!r.url.endsWith('/auth/refresh')) return json(bearerOf(r) === 'Bearer A2' ? 200 : 401, {});
        if (fail) throw new TypeError('Failed to fetch');
        return json(200, { token: 'A2' });
      },
    });
    await w.client.setSessionTokens('A1', 'R1');
    await assert.rejects(w.client.authFetch('/thing'), /Failed to fetch/);
    fail = false;
    assert.equal((await w.client.authFetch('/thing')).status, 200);
  });
});

describe('the keychain copy', () => {
  test('an empty keychain token takes the legacy tokens into the keychain and out of the page', async () => {
    const w = world({
      keychain: { accessToken: '', refreshToken: null },
      store: { app_token: 'OLD-A' },
      local: { app_refresh_token: 'OLD-R', app_token: 'LOCAL-A', other: 'x' },
    });
    await w.client.restoreSessionTokens();
    assert.equal(w.client.accessToken, 'OLD-A');
    assert.equal(w.client.refreshToken, 'OLD-R');
    assert.deepEqual(w.state.keychain, { accessToken: 'OLD-A', refreshToken: 'OLD-R' });
    assert.deepEqual(w.state.store, {});
    assert.ok(w.state.saved > 0);
    assert.deepEqual([...w.storage.items.keys()], ['other']);
  });

  test('a keychain record wins and the legacy copies are removed', async () => {
    const w = world({ keychain: { accessToken: 'K-A', refreshToken: 'K-R' }, store: { app_token: 'OLD' }, local: { app_token: 'L' } });
    await w.client.restoreSessionTokens();
    assert.deepEqual([w.client.accessToken, w.client.refreshToken], ['K-A', 'K-R']);
    assert.ok(!w.calls.some(([c]) => c === 'write_session_secret'));
    assert.deepEqual(w.state.store, {});
    assert.equal(w.storage.getItem('app_token'), null);
  });

  test('without legacy copies in the store file it is read and left as it is', async () => {
    const cases = [
      ['a keychain record, a copy in the page storage', { accessToken: 'K-A', refreshToken: 'K-R' }, { app_token: 'L' }, 'K-A'],
      ['no session anywhere', null, {}, null],
    ];
    for (const [name, keychain, local, access] of cases) {
      const w = world({ keychain, store: { other: 'kept' }, local });
      await w.client.restoreSessionTokens();
      assert.equal(w.client.accessToken, access, name);
      assert.deepEqual(w.state.store, { other: 'kept' }, name);
      assert.equal(w.state.saved, 0, name);
      assert.equal(w.storage.getItem('app_token'), null, name);
    }
  });

  test('without a keyring service the tokens live in memory only and the page is told once', async () => {
    const w = world({
      writeFails: () => Promise.reject('failed to write keychain entry: The name is not activatable'),
      store: { app_token: 'OLD-A', app_refresh_token: 'OLD-R' },
    });
    const told = [];
    w.client.onSessionRememberedChange((value) => told.push(value));
    await w.client.restoreSessionTokens();
    await w.client.setSessionTokens('A2', 'R2');
    assert.equal(w.client.accessToken, 'A2');
    assert.equal(w.client.sessionRemembered, false);
    assert.deepEqual(told, [false]);
    assert.deepEqual(w.state.store, {}, 'the legacy copies are gone all the same');
    assert.deepEqual([...w.storage.items.keys()], [], 'nothing is written to the page storage');
  });

  test('a keychain write that takes longer than 8 s is given up; the session stays', async () => {
    const w = world({ writeFails: () => new Promise(() => {}) });
    const done = w.client.setSessionTokens('A1', 'R1');
    w.clock.fire(8000);
    await done;
    assert.equal(w.client.hasSession(), true);
    assert.equal(w.client.sessionRemembered, false);
  });

  test('sign-out raises the generation, clears the owner, the organization and then the keychain', async () => {
    const w = world({ local: { 'parlevo.activeOrg': '{"id":"o1","name":"Team"}' } });
    await w.client.setSessionTokens('A1', 'R1');
    const before = w.client.sessionGeneration;
    w.calls.length = 0;
    await w.client.clearAccountSession();
    assert.equal(w.client.sessionGeneration, before + 1);
    assert.deepEqual(w.calls.map(([c, a]) => (c === 'owner' ? `owner:${a}` : c)), ['signed-out', 'owner:', 'clear_session_secret']);
    assert.equal(w.client.getActiveOrg(), null);
    assert.equal(w.storage.getItem('parlevo.activeOrg'), null);
    assert.equal(w.client.hasSession(), false);
  });
});

describe('where the bearer token and the organization go', () => {
  const cases = [
    { url: '/auth/me', ours: true },
    { url: `${BASE}/orgs`, ours: true },
    { url: BASE, ours: true },
    { url: `${BASE}?x=1`, ours: true },
    { url: 'https://account.example.test/apifoo', ours: false },
    { url: 'https://account.example.test/other/api/x', ours: false },
    { url: 'https://account.example.test/api/../files/x', ours: false },
    { url: 'https://other.example.test/api/x', ours: false },
    { url: 'https://account.example.test.evil.test/api/x', ours: false },
    { url: 'http://account.example.test/api/x', ours: false },
    { url: 'https://account.example.test:8443/api/x', ours: false },
    { url: 'https://user@account.example.test/api/x', ours: false },
  ];
  for (const c of cases) {
    test(`${c.url} ${c.ours ? 'carries' : 'carries neither'} the bearer token and X-Org-Id`, async () => {
      const w = world({ local: { 'parlevo.activeOrg': '{"id":"o1","name":"Team"}' } });
      await w.client.setSessionTokens('A1', 'R1');
      await w.client.authFetch(c.url);
      const sent = w.requests.at(-1);
      assert.equal(bearerOf(sent), c.ours ? 'Bearer A1' : null);
      assert.equal(sent.headers.get('X-Org-Id'), c.ours ? 'o1' : null);
      assert.equal(sent.headers.get('Accept-Language'), 'de');
    });
  }

  test('a caller\'s own language and bearer are kept; the account\'s bearer replaces one sent to the service', async () => {
    const w = world();
    await w.client.setSessionTokens('A1');
    await w.client.authFetch('https://other.example.test/x', { headers: { 'Accept-Language': 'vi', Authorization: 'Bearer mine' } });
    assert.equal(bearerOf(w.requests.at(-1)), 'Bearer mine');
    assert.equal(w.requests.at(-1).headers.get('Accept-Language'), 'vi');
    await w.client.authFetch('/x', { headers: { Authorization: 'Bearer mine' } });
    assert.equal(bearerOf(w.requests.at(-1)), 'Bearer A1');
  });

  test('a 401 from another host is returned without a refresh', async () => {
    const w = world({ answer: () => json(401, {}) });
    await w.client.setSessionTokens('A1', 'R1');
    assert.equal((await w.client.authFetch('https://other.example.test/x')).status, 401);
    assert.equal(refreshes(w.requests).length, 0);
  });

  test('the base test', () => {
    assert.equal(isUnderBase('https://a.test/api/x', 'https://a.test/api'), true);
    assert.equal(isUnderBase('not a url', 'https://a.test/api'), false);
    assert.equal(isUnderBase('https://a.test/anything', 'https://a.test'), true);
  });
});

describe('time-outs and the caller\'s signal', () => {
  test('the time-out aborts the request; a given limit replaces 45 s', async () => {
    const w = world({
      answer: (r) => new Promise((_, reject) => r.signal.addEventListener('abort', () => reject(r.signal.reason))),
    });
    const pending = w.client.authFetch('/slow', {}, 600000);
    await new Promise((r) => setImmediate(r));
    assert.equal(w.clock.pending(600000), 1);
    w.clock.fire(600000);
    await assert.rejects(pending, /timed out/);
  });

  test('the caller\'s abort aborts the request', async () => {
    const w = world({
      answer: (r) => new Promise((_, reject) => r.signal.addEventListener('abort', () => reject(new Error('aborted')))),
    });
    const controller = new AbortController();
    const pending = w.client.authFetch('/slow', { signal: controller.signal });
    await new Promise((r) => setImmediate(r));
    controller.abort();
    await assert.rejects(pending, /aborted/);
  });
});

describe('403 answers under an organization', () => {
  const cases = [
    { name: 'a suspended organization is cleared', body: { error: 'org_suspended' }, cleared: true },
    { name: 'a removed membership is cleared', body: { error: 'org_member_removed' }, cleared: true },
    { name: 'another organization chosen meanwhile stays', body: { error: 'org_not_found' }, switchTo: { id: 'o2', name: 'B' }, cleared: false },
    { name: 'another error code changes nothing', body: { error: 'forbidden' }, cleared: false },
    { name: 'the concurrency limit changes nothing', body: { error: 'org_concurrency_limit' }, cleared: false },
    { name: 'a body that is not JSON changes nothing', raw: 'nope', cleared: false },
    { name: 'the same code with 500 changes nothing', status: 500, body: { error: 'org_forbidden' }, cleared: false },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const gate = deferred();
      const w = world({
        local: { 'parlevo.activeOrg': '{"id":"o1","name":"A"}' },
        answer: async () => {
          await gate.promise;
          return c.raw ? new Response(c.raw, { status: 403 }) : json(c.status ?? 403, c.body);
        },
      });
      const changes = [];
      w.client.onActiveOrgChange((org) => changes.push(org));
      await w.client.setSessionTokens('A1');
      const pending = w.client.authFetch('/meetings');
      await new Promise((r) => setImmediate(r));
      if (c.switchTo) w.client.setActiveOrg(c.switchTo);
      gate.resolve();
      const response = await pending;
      assert.equal(response.status, c.status ?? 403);
      if (!c.raw) assert.deepEqual(await response.json(), c.body, 'the caller can still read the body');
      const expected = c.cleared ? null : (c.switchTo ?? { id: 'o1', name: 'A' });
      assert.deepEqual(w.client.getActiveOrg(), expected);
      assert.equal(changes.at(-1) === null, c.cleared);
    });
  }
});

describe('the active organization in the page storage', () => {
  const stored = [
    ['{"id":7,"name":"Seven"}', { id: '7', name: 'Seven' }],
    ['{"id":"o1"}', { id: 'o1', name: '' }],
    ['{"name":"no id"}', null],
    ['not json', null],
    [null, null],
  ];
  for (const [text, org] of stored) {
    test(`${text} reads as ${JSON.stringify(org)}`, () => {
      const w = world({ local: text === null ? {} : { 'parlevo.activeOrg': text } });
      assert.deepEqual(w.client.getActiveOrg(), org);
    });
  }

  test('setting writes {id, name}, none removes the key; listeners run also without a change', () => {
    const w = world();
    const seen = [];
    w.client.onActiveOrgChange((org) => seen.push(org?.id ?? null));
    w.client.setActiveOrg({ id: 'o1', name: 'A', role: 'admin' });
    assert.equal(w.storage.getItem('parlevo.activeOrg'), '{"id":"o1","name":"A"}');
    w.client.setActiveOrg({ id: 'o1', name: 'A' });
    w.client.setActiveOrg(null);
    assert.equal(w.storage.getItem('parlevo.activeOrg'), null);
    assert.deepEqual(seen, ['o1', 'o1', null]);
  });
});

describe('upload watchers', () => {
  test('an expired upload token is renewed and handed to the upload; progress is filtered by path', async () => {
    const handlers = new Map();
    const stopped = [];
    const w = world({ answer: () => json(200, { token: 'A2' }) });
    const client = createAccountClient({
      apiBase: BASE,
      fetch: async (url, init) => {
        w.requests.push({ url, headers: new Headers(init?.headers) });
        return json(200, { token: 'UP-2' });
      },
      invoke: async (command, args) => {
        w.calls.push([command, args]);
        return null;
      },
      listen: async (event, handler) => {
        handlers.set(event, handler);
        return () => stopped.push(event);
      },
      storeFile: () => ({ get: async () => undefined, delete: async () => {}, save: async () => {} }),
      storage: () => memoryStorage(),
    });
    await client.setSessionTokens('A1', 'R1');
    const stopExpiry = client.watchUploadTokenExpiry();
    const seen = [];
    const stopProgress = client.watchUploadProgress('/tmp/a.wav', (p) => seen.push(p.sentBytes));
    await new Promise((r) => setImmediate(r));
    await handlers.get('media-upload-token-expired')({ event: 'media-upload-token-expired', payload: {} });
    assert.deepEqual(w.calls.at(-1), ['media_upload_set_token_cmd', { token: 'UP-2' }]);
    handlers.get('media-upload-progress')({ payload: { path: '/tmp/b.wav', sentBytes: 1 } });
    handlers.get('media-upload-progress')({ payload: { path: '/tmp/a.wav', sentBytes: 2 } });
    assert.deepEqual(seen, [2]);
    stopExpiry();
    stopProgress();
    assert.deepEqual(stopped.sort(), ['media-upload-progress', 'media-upload-token-expired']);
  });
});

describe('the WebSocket ticket of the signed-in account', () => {
  test('none without a session; with one, the ticket request carries the bearer and a refused organization is dropped', async () => {
    const { AccountApiClient, fetchWsTicket } = await import('../../../ui/main/account.js');
    const sent = [];
    const saved = globalThis.fetch;
    const savedTimer = globalThis.setTimeout;
    // The request limits of the shared client must not keep the test run alive.
    globalThis.setTimeout = (fn, ms) => savedTimer(fn, ms).unref();
    let answer = () => json(200, { ticket: ' tk-9 ' });
    globalThis.fetch = async (url, init) => {
      sent.push({ url: String(url), method: init.method, authorization: init.headers.get('Authorization') });
      return answer();
    };
    try {
      AccountApiClient.useServer('https://account.example.test');
      assert.equal(await fetchWsTicket(), null);
      assert.deepEqual(sent, [], 'nothing is asked without a session');
      await AccountApiClient.setSessionTokens('acc-1', 'ref-1');
      assert.equal(await fetchWsTicket(), 'tk-9');
      assert.deepEqual(sent, [{ url: `${AccountApiClient.apiBase}/auth/ws-ticket`, method: 'POST', authorization: 'Bearer acc-1' }]);
      AccountApiClient.setActiveOrg({ id: 'o-1', name: 'Org' });
      answer = () => json(403, { error: 'org_not_found' });
      await assert.rejects(fetchWsTicket(), { message: `${translate('org.err.org_not_found')} ${translate('org.staleReset')}` });
      assert.equal(AccountApiClient.getActiveOrg(), null);
    } finally {
      globalThis.fetch = saved;
      await AccountApiClient.clearAccountSession();
      globalThis.setTimeout = savedTimer;
    }
  });
});
