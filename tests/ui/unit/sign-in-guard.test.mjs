import { test } from 'node:test';
import assert from 'node:assert/strict';
import { beginPendingSignIn, takePendingSignIn, SIGN_IN_PENDING_LIMIT_MS } from '../../../ui/main/sign-in-guard.js';

test('a sign-in link is taken only while a fresh sign-in is pending, once', () => {
  const t0 = 1_000_000;
  const cases = [
    ['nothing pending', () => null, null, t0, 'none'],
    ['fresh, no state in the link', () => beginPendingSignIn(t0), () => null, t0 + 1000, 'accepted'],
    ['fresh, matching state', () => beginPendingSignIn(t0), (s) => s, t0 + SIGN_IN_PENDING_LIMIT_MS, 'accepted'],
    ['fresh, wrong state', () => beginPendingSignIn(t0), () => 'x', t0, 'state'],
    ['fresh, empty state', () => beginPendingSignIn(t0), () => '', t0, 'state'],
    ['older than ten minutes', () => beginPendingSignIn(t0), (s) => s, t0 + SIGN_IN_PENDING_LIMIT_MS + 1, 'none'],
  ];
  for (const [name, begin, linkState, at, expected] of cases) {
    takePendingSignIn(null, Number.MAX_SAFE_INTEGER); // start from nothing pending
    const state = begin();
    assert.equal(takePendingSignIn(typeof linkState === 'function' ? linkState(state) : linkState, at), expected, name);
  }
});

test('a used or refused-by-age sign-in cannot be used again; a wrong state keeps it', () => {
  const state = beginPendingSignIn(0);
  assert.equal(takePendingSignIn('nope', 1), 'state');
  assert.equal(takePendingSignIn(state, 2), 'accepted');
  assert.equal(takePendingSignIn(state, 3), 'none');
  const other = beginPendingSignIn(0);
  assert.notEqual(other, state, 'every sign-in has its own state');
});
