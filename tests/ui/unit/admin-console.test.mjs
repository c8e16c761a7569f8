// The administrators' console rows: counts, the first eight users and
// sessions, and the running sessions the filter keeps.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { overviewRows, userRows, sessionRows, activeSessionRows, errorTextForm } from '../../../ui/main/account/admin-console.js';

test('counts, users and closed sessions', () => {
  assert.deepEqual(overviewRows({ userCount: 12, sessionCount: 3 }), [['Users', '12'], ['Sessions', '3']]);
  assert.deepEqual(overviewRows(undefined), [['Users', '0'], ['Sessions', '0']]);
  assert.equal(userRows([]), 'No users found.');
  assert.equal(userRows(null), 'No users found.');
  const many = Array.from({ length: 10 }, (_, i) => ({ email: `u${i}@x.io` }));
  assert.deepEqual(userRows(many).map(([e]) => e), many.slice(0, 8).map((u) => u.email));
  assert.equal(sessionRows([]), 'No sessions found.');
  assert.deepEqual(sessionRows([
    { user: { email: '<b>ann@x.io</b>' }, durationSec: 61, closeReason: 'client <i>closed</i>' },
    { durationSec: 'soon' },
  ]), [['<b>ann@x.io</b>', '61s • client <i>closed</i>'], ['unknown', '0s • ']]);
});

test('the filter on running sessions', () => {
  const sessions = [
    { id: 's1', user: { email: 'Ann@Example.com' }, source: 'desktop', mode: 'translate', durationSec: 42 },
    { id: 's2', user: { email: 'bo@example.com' }, source: 'web', durationSec: 5 },
    { id: 's3' },
  ];
  const cases = [
    ['', ['s1', 's2', 's3']],
    ['  ANN ', ['s1']],
    ['web', ['s2']],
    ['desktop translate', ['s1']],
    ['nobody', 'No active sessions.'],
  ];
  for (const [filter, expected] of cases) {
    const rows = activeSessionRows(sessions, filter);
    assert.deepEqual(typeof rows === 'string' ? rows : rows.map((r) => r.id), expected, JSON.stringify(filter));
  }
  assert.deepEqual(activeSessionRows(sessions, 'bo').at(0), { id: 's2', email: 'bo@example.com', detail: 'web • ? • 5s' });
  assert.deepEqual(activeSessionRows([{ id: 7 }], '').at(0), { id: '7', email: 'unknown', detail: '? • ? • 0s' });
});

test('a failure reads as its kind and message', () => {
  assert.equal(errorTextForm(new Error('Admin overview request failed')), 'Error: Admin overview request failed');
  assert.equal(errorTextForm(new TypeError('Failed to fetch')), 'TypeError: Failed to fetch');
  assert.equal(errorTextForm('plain'), 'plain');
});
