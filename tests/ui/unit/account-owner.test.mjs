import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { ownerChangeDropsPageState } from '../../../ui/main/account.js';

// null: signed in, the account's id not known yet; '': signed out.
describe('history owner changes that hand the page to someone else', () => {
  const cases = [
    ['signing out', 'u-a', '', true],
    ['another account signs in over this one', 'u-a', 'u-b', true],
    ['the shell waits for a new profile', 'u-a', null, true],
    ['the sign-in screen shows at start', null, '', true],
    ['a signed-out page gets a signed-in shell', '', null, true],
    ['a signed-out page gets an account', '', 'u-b', true],
    ['the pending account learns its id', null, 'u-a', false],
    ['the same account again', 'u-a', 'u-a', false],
    ['still signed out', '', '', false],
    ['still pending', null, null, false],
  ];
  for (const [name, previous, next, drops] of cases) {
    test(name, () => assert.equal(ownerChangeDropsPageState(previous, next), drops));
  }
});
