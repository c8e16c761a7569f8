// What the browser specs over the program's own pages share when each test
// starts a program of its own and signs in the way a person does: one browser
// and one fake account service for the file, the programs ended after each
// test, the browser sign-in with the link back, and commands invoked from the
// page with their refusals answered as values.
import { before, after, afterEach } from 'node:test';
import { launch, newPage, gotoAndSettle } from './browser.mjs';
import { startTestHost, skipWithoutProgram } from './testhost.mjs';
import { startFakeAccount, routeAccountService } from './fake-account.mjs';
import { waitUntil } from './live-world.mjs';

const ACCOUNT_ORIGIN = 'https://account.parlevo.app';

// Call once at the top of the file; `account` is startFakeAccount's options.
// Answers { browser, account, hosts }, filled in before the tests run, when
// `take` is also given them (nothing starts without the program).
export function useProgramPages({ account = {} } = {}, take = () => {}) {
  const started = { hosts: [] };
  before(async () => {
    if (skipWithoutProgram) return;
    started.browser = await launch();
    started.account = await startFakeAccount(account);
    await take(started);
  });
  afterEach(async () => {
    await Promise.all(started.hosts.splice(0).map((h) => h.close()));
  });
  after(async () => {
    await started.browser?.close();
    await started.account?.close();
    await Promise.all(started.hosts.splice(0).map((h) => h.close()));
  });
  return started;
}

// Starts a program (on a private keyring, with `env`) and signs in through
// the browser sign-in and its link back; answers { host, page } once the
// shell shows. `page` is newPage's options; `onSignInScreen(page)` runs
// while the sign-in screen shows.
export async function signInThroughBrowser({ browser, account, hosts }, { env = {}, page: options, onSignInScreen } = {}) {
  const host = await startTestHost({ keyring: true, env });
  hosts.push(host);
  const page = await newPage(browser, options);
  await routeAccountService(page, ACCOUNT_ORIGIN, account);
  await gotoAndSettle(page, host.page('/index.html'));
  await page.waitForSelector('#auth-google-btn');
  await onSignInScreen?.(page);
  await page.click('#auth-google-btn');
  const opened = await waitUntil(async () => (await host.opened()).at(0), 'the sign-in address');
  const state = new URL(opened).searchParams.get('state');
  await host.deepLink(`parlevo://auth?token=T1&refreshToken=R1&state=${state}`);
  await page.waitForSelector('.shell');
  return { host, page };
}

// Invokes `command` from the page: { value } or, when it is refused, { error }.
export const invokeIn = (page, command, args = {}) =>
  page.evaluate(async ([c, a]) => {
    try {
      return { value: await (await import('/shared/bridge.js')).invoke(c, a) };
    } catch (error) {
      return { error: String(error) };
    }
  }, [command, args]);
