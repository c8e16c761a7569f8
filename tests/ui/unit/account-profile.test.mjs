// Loading the account profile: which answer is used, the retries after 3, 6
// and 9 s, and an answer that arrives after a sign-out.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createProfileLoader } from '../../../ui/main/account/profile.js';
import { accountOver } from '../support/account-api.mjs';

const answer = (status, body = {}) => new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });

function world(reply) {
  const client = {
    generation: 0, session: true, profile: undefined,
    hasSession() { return this.session; },
    setProfile(user) { this.profile = user; },
  };
  client.api = accountOver(async (path) => reply(path, client));
  const log = { sleeps: [], adopted: [], shown: [], warnings: [] };
  const load = createProfileLoader({
    client,
    adopt: async (user) => { log.adopted.push(user); },
    show: async (user) => { log.shown.push(user); },
    sleep: async (ms) => { log.sleeps.push(ms); },
    log: (...args) => log.warnings.push(args.map(String).join(' ')),
  });
  return { client, log, load };
}

test('which answer names the user', async () => {
  const ann = { id: 7, email: 'ann@example.com' };
  const cases = [
    ['the overview wins', (p) => (p === '/account/overview' ? answer(200, { user: ann }) : answer(200, { id: 1 })), ann],
    ['only the profile answers', (p) => (p === '/auth/me' ? answer(200, ann) : answer(503)), ann],
    ['the profile answers, the overview is unreachable', (p) => {
      if (p === '/auth/me') return answer(200, ann);
      throw new TypeError('Failed to fetch');
    }, ann],
  ];
  for (const [name, reply, user] of cases) {
    const w = world(reply);
    await w.load();
    assert.deepEqual([w.client.profile, w.log.adopted, w.log.shown, w.log.sleeps], [user, [user], [user], []], name);
  }
});

test('both failing are tried four times in all, 3, 6 and 9 s apart, then given up', async () => {
  let calls = 0;
  const w = world((p) => {
    calls += 1;
    return answer(p === '/auth/me' ? 500 : 502);
  });
  await w.load();
  assert.deepEqual(w.log.sleeps, [3000, 6000, 9000]);
  assert.equal(calls, 8, 'two requests per attempt');
  assert.equal(w.log.warnings.length, 4);
  assert.match(w.log.warnings[0], /Profile fetch failed with 500\/502/);
  assert.equal(w.client.profile, undefined, 'the profile stays as it was');
});

test('a network failure of both names "network"; a later attempt that succeeds is used', async () => {
  let attempt = 0;
  const w = world((p) => {
    if (p === '/auth/me') attempt += 1;
    if (attempt < 3) throw new TypeError('Failed to fetch');
    return answer(200, { user: { id: 'u-3' } });
  });
  await w.load();
  assert.match(w.log.warnings[0], /Profile fetch failed with network\/network/);
  assert.deepEqual(w.log.sleeps, [3000, 6000]);
  assert.deepEqual(w.client.profile, { id: 'u-3' });
});

test('an answer that arrives after sign-out changes nothing', async () => {
  const cases = [
    ['signed out while the requests ran', (client) => { client.generation += 1; client.session = false; }],
    ['signed out and in again', (client) => { client.generation += 1; }],
  ];
  for (const [name, signOut] of cases) {
    const w = world((p, client) => {
      if (p === '/auth/me') signOut(client);
      return answer(200, { user: { id: 'late' } });
    });
    await w.load();
    assert.deepEqual([w.client.profile, w.log.adopted, w.log.shown, w.log.sleeps], [undefined, [], [], []], name);
  }
  const w = world(() => answer(200, { user: { id: 'x' } }));
  w.client.session = false;
  await w.load();
  assert.equal(w.client.profile, undefined, 'nothing is asked without a session');
});

test('a sign-out while the user is being taken in stops before it is shown', async () => {
  const w = world(() => answer(200, { user: { id: 'u' } }));
  const load = createProfileLoader({
    client: w.client,
    authFetch: async () => answer(200, { user: { id: 'u' } }),
    adopt: async () => { w.client.generation += 1; },
    show: async (user) => { w.log.shown.push(user); },
    sleep: async () => {},
  });
  await load();
  assert.deepEqual(w.log.shown, []);
});
