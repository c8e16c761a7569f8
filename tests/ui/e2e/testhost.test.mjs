// The real front end against the real back end: the program's test host
// serves the embedded pages over loopback HTTP and carries the page messages
// over a WebSocket; headless Chromium loads the page, calls commands and
// receives events.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, newPage, WAIT_MS, screenshot } from '../support/browser.mjs';
import { startTestHost, skipWithoutProgram } from '../support/testhost.mjs';

let host;
let browser;
let base;
let token;

before(async () => {
  if (skipWithoutProgram) return;
  host = await startTestHost();
  ({ url: base, token } = host);
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await host?.close();
});

const skip = skipWithoutProgram;

test('requests without the token are refused', { skip }, async () => {
  for (const path of ['/index.html', '/shared/bridge.js', `/index.html?token=${'0'.repeat(64)}`]) {
    const res = await fetch(base + path, { signal: AbortSignal.timeout(WAIT_MS) });
    assert.equal(res.status, 403, path);
  }
  const ok = await fetch(`${base}/index.html?token=${token}`, { signal: AbortSignal.timeout(WAIT_MS) });
  assert.equal(ok.status, 200);
  assert.match(ok.headers.get('content-security-policy') ?? '', /script-src 'self'/);
});

test('the page invokes commands and receives events', { skip }, async () => {
  const main = await newPage(browser);
  await main.goto(`${base}/index.html?token=${token}`, { waitUntil: 'load', timeout: WAIT_MS });
  const calls = await main.evaluate(async () => {
    const bridge = await import('/shared/bridge.js');
    const out = {};
    const loaded = await bridge.invoke('load_settings');
    out.hasSettings = typeof loaded?.settings === 'object' && loaded.settings !== null;
    out.unknown = await bridge.invoke('no_such_command').then(() => 'resolved', (e) => e);
    out.acl = await bridge.invoke('plugin:process|exit').then(() => 'resolved', (e) => e);
    out.nullResult = await bridge.invoke('plugin:event|emit', { event: 'nobody-listens' });
    return out;
  }, null, { timeout: WAIT_MS });
  assert.deepEqual(calls, {
    hasSettings: true,
    unknown: 'Command no_such_command not found',
    acl: 'Command plugin:process|exit not allowed by ACL',
    nullResult: null,
  });

  // One page's event reaches the other window through the back end's bus.
  const overlay = await newPage(browser);
  await overlay.goto(`${base}/overlay.html`, { waitUntil: 'load', timeout: WAIT_MS });
  await overlay.evaluate(async () => {
    const bridge = await import('/shared/bridge.js');
    let got;
    window.received = new Promise((resolve) => { got = resolve; });
    await bridge.listen('parlevo-e2e-ping', (e) => got(e));
  }, null, { timeout: WAIT_MS });
  await main.evaluate(async () => {
    const bridge = await import('/shared/bridge.js');
    await bridge.emit('parlevo-e2e-ping', { n: 1, text: 'héllo' });
  }, null, { timeout: WAIT_MS });
  const event = await overlay.evaluate(() => window.received, null, { timeout: WAIT_MS });
  assert.deepEqual(event, { event: 'parlevo-e2e-ping', payload: { n: 1, text: 'héllo' } });

  await screenshot(main, 'testhost-main');
  await overlay.close();
  await main.close();
});

test('what the desktop would do is recorded or handed over, behind the token', { skip }, async () => {
  const call = (path, init = {}, auth = true) =>
    fetch(base + path, {
      ...init,
      headers: auth ? { authorization: `Bearer ${token}` } : {},
      signal: AbortSignal.timeout(WAIT_MS),
    });
  for (const [path, init] of [['/__parlevo/test/opened', {}], ['/__parlevo/test/deep-link', { method: 'POST', body: 'parlevo://x' }]]) {
    assert.equal((await call(path, init, false)).status, 403, path);
  }
  assert.equal((await call('/__parlevo/test/opened', { method: 'POST' })).status, 405);
  assert.equal((await call('/__parlevo/test/deep-link')).status, 405);

  const main = await newPage(browser);
  await main.goto(`${base}/index.html?token=${token}`, { waitUntil: 'load', timeout: WAIT_MS });
  const opened = await main.evaluate(async () => {
    const bridge = await import('/shared/bridge.js');
    let got;
    window.links = new Promise((resolve) => { got = resolve; });
    await bridge.listen('deep-link://new-url', (e) => got(e.payload));
    return Promise.all([
      bridge.invoke('open_external_url', { url: 'https://example.com/a?b=1' }),
      bridge.invoke('open_external_url', { url: 'file:///etc/passwd' }).catch((e) => e),
    ]);
  }, null, { timeout: WAIT_MS });
  assert.deepEqual(opened, [null, 'unsupported url scheme: file']);
  assert.deepEqual(await (await call('/__parlevo/test/opened')).json(), ['https://example.com/a?b=1']);

  const refused = await call('/__parlevo/test/deep-link', { method: 'POST', body: 'https://example.com/' });
  assert.equal(refused.status, 400);
  assert.equal((await call('/__parlevo/test/deep-link', { method: 'POST', body: 'parlevo://auth?token=t' })).status, 200);
  assert.deepEqual(await main.evaluate(() => window.links, null, { timeout: WAIT_MS }), ['parlevo://auth?token=t']);
  await main.close();
});
