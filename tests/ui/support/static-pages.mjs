// What the browser tests over the plain pages run on: the pages of ui/ from a
// static server (with the e2e fixtures under /fixtures/ when asked), one
// browser, and when asked a fake account service, all ended after the file.
// The page's back end is the shared fake bridge (fake-bridge.mjs).
import { before, after } from 'node:test';
import { join } from 'node:path';
import { launch, newPage, startStaticServer, gotoAndSettle, REPO_ROOT } from './browser.mjs';
import { startFakeAccount, routeAccountService } from './fake-account.mjs';
import { installFakeBridge, ACCOUNT_ORIGIN } from './fake-bridge.mjs';
const FIXTURES = join(REPO_ROOT, 'tests', 'ui', 'e2e', 'fixtures');

// Call once at the top of the file. `fixtures` mounts the e2e fixtures;
// `account` (startFakeAccount's options) starts the fake account service.
// Answers { server, browser, account }, filled in before the tests run;
// `take` is given them then and may do more set-up of its own (a before hook
// of the file's own may run before this one has finished).
export function useStaticPages({ fixtures = false, account = null } = {}, take = () => {}) {
  const started = {};
  before(async () => {
    started.server = await startStaticServer(fixtures ? { mounts: { '/fixtures/': FIXTURES } } : undefined);
    started.browser = await launch();
    if (account) started.account = await startFakeAccount(account);
    await take(started);
  });
  after(async () => {
    await started.browser?.close();
    await started.server?.close();
    await started.account?.close();
  });
  return started;
}

// A new page on the empty fixture page; `options` as newPage's.
export async function openBlankPage({ browser, server }, options) {
  const page = await newPage(browser, options);
  await gotoAndSettle(page, `${server.url}/fixtures/blank.html`);
  return page;
}

// A new page of the main window whose account requests go to `account`:
// `beforeBridge(page)` adds the test file's own routes, then the fake bridge is
// installed with `bridge` (installFakeBridge's options) before the page's
// scripts run, and index.html is loaded.
export async function openMainPage({ browser, server, account }, { page: options, beforeBridge, bridge }) {
  const page = await newPage(browser, options);
  await routeAccountService(page, ACCOUNT_ORIGIN, account);
  if (beforeBridge) await beforeBridge(page);
  await installFakeBridge(page, bridge);
  await gotoAndSettle(page, `${server.url}/index.html`);
  return page;
}
