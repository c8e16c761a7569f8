// Organizations: when the choice is asked for, what a choice and a load
// change, the organization of each history session, the error messages, and
// the rows of the session conflict dialog.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createAccountClient, orgErrorMessageKey } from '../../../ui/main/account.js';
import { createOrganizations, usableOrganizations } from '../../../ui/main/account/organizations.js';
import { describeConflictSession } from '../../../ui/main/account/session-conflict.js';

function memoryStorage(initial = {}) {
  const items = new Map(Object.entries(initial));
  return {
    items,
    getItem: (k) => (items.has(k) ? items.get(k) : null),
    setItem: (k, v) => items.set(k, String(v)),
    removeItem: (k) => items.delete(k),
  };
}

// A page just large enough for the picker: elements with children,
// attributes, text and click listeners.
function fakePage() {
  const make = (tag) => {
    const node = {
      tag, id: '', className: '', textContent: '', children: [], attrs: {}, listeners: [], parent: null,
      append: (...kids) => kids.forEach((k) => {
        k.parent = node;
        node.children.push(k);
      }),
      setAttribute: (k, v) => { node.attrs[k] = String(v); },
      getAttribute: (k) => node.attrs[k] ?? null,
      addEventListener: (_type, fn) => node.listeners.push(fn),
      click: () => node.listeners.forEach((fn) => fn({})),
      remove: () => {
        if (node.parent) node.parent.children = node.parent.children.filter((k) => k !== node);
      },
    };
    return node;
  };
  const body = make('body');
  const all = (node) => [node, ...node.children.flatMap(all)];
  return {
    body,
    createElement: make,
    getElementById: (id) => all(body).find((n) => n.id === id) ?? null,
    all: () => all(body),
  };
}

const A = { id: 'a', name: 'Alpha' };
const B = { id: 'b', name: 'Beta' };

function setup({ local = {}, answer = () => new Response('{}'), user = { id: 'u1', email: 'ann@example.test' } } = {}) {
  const storage = memoryStorage(local);
  const requests = [];
  const client = createAccountClient({
    apiBase: 'https://account.example.test/api',
    fetch: async (url, init) => {
      requests.push({ url, headers: new Headers(init?.headers) });
      return answer(url);
    },
    invoke: async () => null,
    storeFile: () => ({ get: async () => undefined, delete: async () => {}, save: async () => {} }),
    storage: () => storage,
    setTimeout: () => 0,
    clearTimeout: () => {},
  });
  const menu = [];
  const page = fakePage();
  const orgs = createOrganizations(client, {
    storage: () => storage,
    doc: () => page,
    t: (key) => `[${key}]`,
    currentUser: () => user,
    showInAccountMenu: (list, active) => menu.push([list.map((o) => o.id), active?.id ?? null]),
  });
  const picker = () => page.getElementById('org-account-picker');
  return { client, orgs, storage, requests, menu, page, picker };
}

describe('needsOrganizationPick', () => {
  const cases = [
    { name: 'no user id', user: null, list: [A], pick: false },
    { name: 'no organizations clears the pending mark', list: [], local: { 'parlevo.orgPickPending': '1' }, pick: false, pendingAfter: null },
    { name: 'a pending mark asks even with a remembered choice', list: [A, B], local: { 'parlevo.orgPickPending': '1', 'parlevo.orgChoices': '{"u1":"a"}' }, pick: true },
    { name: 'the active organization in the list is remembered', list: [A, B], local: { 'parlevo.activeOrg': '{"id":"b","name":"Beta"}' }, pick: false, choicesAfter: { u1: 'b' } },
    { name: 'nothing remembered asks', list: [A], pick: true },
    { name: 'personal remembered asks nothing', list: [A], local: { 'parlevo.orgChoices': '{"u1":""}' }, pick: false, activeAfter: null },
    { name: 'a remembered organization still usable becomes active', list: [A, B], local: { 'parlevo.orgChoices': '{"u1":"b"}' }, pick: false, activeAfter: B },
    { name: 'a remembered organization gone asks', list: [A], local: { 'parlevo.orgChoices': '{"u1":"zz"}' }, pick: true },
    { name: 'another user\'s choice does not count', list: [A], local: { 'parlevo.orgChoices': '{"u2":""}' }, pick: true },
    { name: 'unreadable choices read as none', list: [A], local: { 'parlevo.orgChoices': '[broken' }, pick: true },
  ];
  for (const c of cases) {
    test(c.name, () => {
      const s = setup({ local: c.local });
      const userId = c.user === null ? null : 'u1';
      assert.equal(s.orgs.needsOrganizationPick(userId, c.list), c.pick);
      if ('pendingAfter' in c) assert.equal(s.storage.getItem('parlevo.orgPickPending'), c.pendingAfter);
      if (c.choicesAfter) assert.deepEqual(JSON.parse(s.storage.getItem('parlevo.orgChoices')), c.choicesAfter);
      if ('activeAfter' in c) assert.deepEqual(s.client.getActiveOrg(), c.activeAfter);
    });
  }
});

describe('choosing and loading', () => {
  test('a choice sets the active organization, remembers it per user and clears the pending mark', () => {
    const s = setup({ local: { 'parlevo.orgPickPending': '1', 'parlevo.orgChoices': '{"u2":"x"}' } });
    s.orgs.chooseOrganization('u1', B);
    assert.deepEqual(s.client.getActiveOrg(), B);
    assert.deepEqual(JSON.parse(s.storage.getItem('parlevo.orgChoices')), { u2: 'x', u1: 'b' });
    assert.equal(s.storage.getItem('parlevo.orgPickPending'), null);
    s.orgs.chooseOrganization('u1', null);
    assert.equal(s.client.getActiveOrg(), null);
    assert.deepEqual(JSON.parse(s.storage.getItem('parlevo.orgChoices')), { u2: 'x', u1: '' });
  });

  const orgsBody = {
    organizations: [
      { id: 'a', name: 'Alpha', status: 'active', role: 'admin' },
      { id: 'v', name: 'Viewer only', status: 'active', role: 'viewer' },
      { id: 's', name: 'Suspended', status: 'suspended', role: 'member' },
      { id: 7, name: 'Seven', status: 'active', role: 'member' },
    ],
  };

  test('only active organizations the user may use are listed, ids as text', () => {
    assert.deepEqual(usableOrganizations(orgsBody), [A, { id: '7', name: 'Seven' }]);
    assert.deepEqual(usableOrganizations({}), []);
  });

  test('after a sign-in, two usable organizations show the picker even with a choice remembered', async () => {
    const s = setup({
      local: { 'parlevo.orgChoices': '{"u1":"a"}' },
      answer: () => new Response(JSON.stringify(orgsBody)),
    });
    s.orgs.markPickPending();
    await s.orgs.loadOrganizations();
    assert.equal(s.requests[0].url, 'https://account.example.test/api/orgs');
    assert.ok(s.picker());
    assert.deepEqual(s.menu.at(-1), [['a', '7'], null]);
    const options = s.page.all().filter((n) => n.tag === 'button');
    const lines = options.map((b) => b.children.map((c) => c.textContent));
    assert.deepEqual(lines, [
      ['[org.personal]', 'ann@example.test', '[org.pickerPersonalDesc]'],
      ['Alpha', '[org.pickerOrgDesc]'],
      ['Seven', '[org.pickerOrgDesc]'],
    ]);
    s.orgs.showOrganizationPicker();
    assert.equal(s.page.all().filter((n) => n.id === 'org-account-picker').length, 1, 'one picker at most');
    options[2].click();
    assert.equal(s.picker(), null, 'a choice closes the picker');
    assert.deepEqual(s.client.getActiveOrg(), { id: '7', name: 'Seven' });
    assert.equal(s.storage.getItem('parlevo.orgPickPending'), null);
  });

  test('an organization name with markup stays text', async () => {
    const name = '<img src=x onerror=alert(1)>';
    const s = setup({ answer: () => new Response(JSON.stringify({ organizations: [{ id: 'x', name, status: 'active', role: 'member' }] })) });
    s.orgs.markPickPending();
    await s.orgs.loadOrganizations();
    const strong = s.page.all().filter((n) => n.tag === 'strong').map((n) => n.textContent);
    assert.ok(strong.includes(name));
    assert.ok(s.page.all().every((n) => n.innerHTML === undefined), 'nothing is set as markup');
  });

  test('an account whose only organization is a viewer membership is never asked; the mark goes', async () => {
    const s = setup({ answer: () => new Response(JSON.stringify({ organizations: [orgsBody.organizations[1]] })) });
    s.orgs.markPickPending();
    await s.orgs.loadOrganizations();
    assert.equal(s.picker(), null);
    assert.equal(s.storage.getItem('parlevo.orgPickPending'), null);
  });

  test('an active organization no longer listed is cleared; a refused list empties it', async () => {
    let status = 200;
    const s = setup({
      local: { 'parlevo.activeOrg': '{"id":"gone","name":"Gone"}' },
      answer: () => new Response(JSON.stringify(orgsBody), { status }),
    });
    await s.orgs.loadOrganizations();
    assert.equal(s.client.getActiveOrg(), null);
    assert.equal(s.orgs.organizations.length, 2);
    status = 500;
    await s.orgs.loadOrganizations();
    assert.deepEqual(s.orgs.organizations, []);
  });

  test('a load that fails on the network changes nothing', async () => {
    let fail = false;
    const s = setup({
      local: { 'parlevo.activeOrg': '{"id":"a","name":"Alpha"}' },
      answer: () => {
        if (fail) throw new TypeError('Failed to fetch');
        return new Response(JSON.stringify(orgsBody));
      },
    });
    await s.orgs.loadOrganizations();
    fail = true;
    await s.orgs.loadOrganizations();
    assert.deepEqual(s.orgs.organizations, [A, { id: '7', name: 'Seven' }]);
    assert.deepEqual(s.client.getActiveOrg(), A);
  });

  test('a choice puts X-Org-Id on the next request to the service', async () => {
    const s = setup();
    await s.client.authFetch('/meetings');
    s.orgs.chooseOrganization('u1', A);
    await s.client.authFetch('/meetings');
    assert.deepEqual(s.requests.map((r) => r.headers.get('X-Org-Id')), [null, 'a']);
  });
});

describe('the organization of each history session', () => {
  test('the 501st session id drops the oldest; writing an id again moves it to the end', () => {
    const s = setup();
    for (let i = 1; i <= 500; i += 1) s.orgs.recordSessionOrg(`s-${i}`, i % 2 ? 'a' : null);
    s.orgs.recordSessionOrg('s-1', 'b');
    s.orgs.recordSessionOrg('s-501', null);
    const kept = Object.keys(JSON.parse(s.storage.getItem('parlevo.sessionOrgs')));
    assert.equal(kept.length, 500);
    assert.equal(kept[0], 's-3');
    assert.deepEqual(kept.slice(-2), ['s-1', 's-501']);
    assert.equal(s.orgs.sessionOrgFor('s-2'), null, 'dropped');
    assert.equal(s.orgs.sessionOrgFor('s-1'), 'b');
    assert.equal(s.orgs.sessionOrgFor('s-3'), 'a');
    assert.equal(s.orgs.sessionOrgFor('s-4'), null);
  });

  test('unreadable stored values read as empty and are overwritten', () => {
    const s = setup({ local: { 'parlevo.sessionOrgs': 'not json' } });
    assert.equal(s.orgs.sessionOrgFor('x'), null);
    s.orgs.recordSessionOrg('x', 'a');
    assert.deepEqual(JSON.parse(s.storage.getItem('parlevo.sessionOrgs')), { x: 'a' });
  });
});

describe('orgErrorMessageKey', () => {
  const cases = [
    ['org_member_removed', 'org.err.org_member_removed'],
    ['org_suspended', 'org.err.org_suspended'],
    ['org_not_found', 'org.err.org_not_found'],
    ['org_forbidden', 'org.err.org_forbidden'],
    ['org_other', null],
    [null, null],
  ];
  for (const [code, key] of cases) test(`${code} -> ${key}`, () => assert.equal(orgErrorMessageKey(code), key));
});

describe('conflict rows', () => {
  const NOW = 50_000_000;
  const t = (key) => `[${key}]`;
  const format = (key, values) => (values ? `[${key} ${JSON.stringify(values)}]` : `[${key}]`);
  const CHROME_SAFARI_MAC = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_4) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 Safari/537.36';
  const cases = [
    ['Chrome and Safari both named: Chrome', { clientApp: 'web', userAgent: CHROME_SAFARI_MAC }, 'device', '[sessionConflict.app_web] (Chrome · macOS)'],
    ['90 minutes read as 2 hours', { startedAtMs: NOW - 90 * 60_000 }, 'detail', '[sessionConflict.started_hours {"0":2}] · [sessionConflict.pool_personal]'],
    ['the IPv4-mapped prefix goes', { ipAddress: '::ffff:192.0.2.4' }, 'detail', '[sessionConflict.ip {"0":"192.0.2.4"}] · [sessionConflict.pool_personal]'],
    ['no start time, no age', { startedAtMs: 0 }, 'detail', '[sessionConflict.pool_personal]'],
  ];
  for (const [name, session, field, expected] of cases) {
    test(name, () => assert.equal(describeConflictSession(session, NOW, t, format)[field], expected));
  }
  test('an organization\'s hours without its name read as the label alone', () => {
    const rows = [['Alpha', 'Hours: Alpha'], ['', 'Hours'], [null, 'Hours']];
    for (const [organizationName, expected] of rows) {
      assert.equal(describeConflictSession({ organizationId: 'o-1', organizationName }, NOW).detail, expected);
    }
  });
});
