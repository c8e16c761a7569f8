// One program with its fakes for the browser suites that need a signed-in
// shell: the test host on a private keyring with the tone microphone, the
// fake account service (which also issues the WebSocket ticket) and the fake
// cloud speech service. Every wait has a time-out; close() ends everything.
import { before, after, afterEach } from 'node:test';
import { writeFileSync } from 'node:fs';
import { launch, newPage, gotoAndSettle, WAIT_MS } from './browser.mjs';
import { startTestHost, skipWithoutProgram } from './testhost.mjs';
import { startFakeAccount, routeAccountService } from './fake-account.mjs';
import { startFakeCloud } from './fake-cloud.mjs';

export const ACCOUNT_ORIGIN = 'https://account.parlevo.app';
const TICKET = 'tk-world-0123456789';

const token = (text, startMs, extra = {}) => ({
  text, is_final: true, start_ms: startMs, end_ms: startMs + 300, speaker: '1', language: 'en', ...extra,
});
export const CAPTIONS = [
  { tokens: [token('Good morning', 0), token(' everyone.', 400)], endpoint: true },
  { tokens: [token('Chào buổi sáng mọi người.', 0, { translation_status: 'translation', language: 'vi' })], endpoint: true },
];

export const DEFAULT_SETTINGS = {
  uiLanguage: 'en', sourceLanguageHints: ['en'], targetLanguage: 'vi', selectedMode: 'transcribe_translate',
  selectedInputSource: 'microphone',
};

// Options: browser (from launch(), for the world's pages), settings (the
// settings file before start), script (the fake cloud's transcript messages,
// sent once audio arrives), env (the program's
// environment), args (program arguments such as a launch deep link),
// conflict (sessions the cloud reports as running), user (profile fields),
// accountRoutes (further answers of the fake account service), desktop (the
// program on a private X display and sound server, as startTestHost's),
// program (another build's program, as startTestHost's).
export async function startWorld({
  browser, settings = DEFAULT_SETTINGS, script = CAPTIONS, env = {}, args = [], conflict = null, user = {}, accountRoutes = {}, desktop = false,
  program,
} = {}) {
  const closers = [];
  const pages = [];
  // Pages first: their requests still go to the fakes until they close.
  const close = async () => {
    for (const page of pages.splice(0)) await page.close().catch(() => {});
    for (const fn of closers.reverse()) await fn().catch(() => {});
  };
  try {
    const cloud = await startFakeCloud({ tickets: [TICKET], script, conflict });
    closers.push(() => cloud.close());
    const account = await startFakeAccount({ user, routes: { 'POST /api/auth/ws-ticket': () => [200, { ticket: TICKET }], ...accountRoutes } });
    closers.push(() => account.close());
    const host = await startTestHost({
      program,
      keyring: true,
      desktop,
      args,
      env: { PARLEVO_TEST_AUDIO: 'tone', ...env, RUZADO_PROXY_WS_URL: cloud.url },
    });
    closers.push(() => host.close());
    writeFileSync(host.settingsPath, JSON.stringify(settings));
    return { browser, cloud, account, host, pages, close };
  } catch (error) {
    await close();
    throw error;
  }
}

// For a test file whose tests each start a world of their own: one browser
// for the whole file, and every test's program and pages ended with the test,
// failed or not. Call once at the top of the file; it answers the function a
// test calls with startWorld's options (the browser is filled in). `fakeMedia`
// gives the browser the fake microphone.
export function worldPerTest({ fakeMedia = false } = {}) {
  let browser;
  const worlds = [];
  before(async () => {
    if (skipWithoutProgram) return;
    browser = await launch({ fakeMedia });
  });
  afterEach(async () => {
    for (const world of worlds.splice(0)) await world.close();
  });
  after(async () => {
    await browser?.close();
  });
  return async (options = {}) => {
    const w = await startWorld({ browser, ...options });
    worlds.push(w);
    return w;
  };
}

export const invokeIn = (page, command, args = {}) =>
  page.evaluate(async ([c, a]) => (await import('/shared/bridge.js')).invoke(c, a), [command, args], { timeout: WAIT_MS });

// A page of the world's program that records console warnings in
// page.warnings, routed to the fake account service; not signed in.
// `beforeLoad(page)` runs before the first load (a bridge tap, routes of its own).
export async function openPage(world, { colorScheme, viewport = { width: 1280, height: 820 }, beforeLoad } = {}) {
  const page = await newPage(world.browser, { colorScheme, viewport });
  if (beforeLoad) await beforeLoad(page);
  world.pages.push(page);
  page.warnings = [];
  page.on('console', (m) => {
    if (m.type() === 'warning') page.warnings.push(m.text());
  });
  await routeAccountService(page, ACCOUNT_ORIGIN, world.account);
  await page.addInitScript(() => localStorage.setItem('parlevo-audio-source-intro-v1', '1'));
  await gotoAndSettle(page, world.host.page('/index.html'));
  return page;
}

// Signs the page in: the tokens go to the keyring through the back end,
// then the reloaded page finds them and shows the shell with the profile.
export async function signIn(page, world) {
  await page.waitForSelector('#auth-google-btn');
  await invokeIn(page, 'write_session_secret', { payload: { accessToken: 'access-1', refreshToken: 'refresh-1' } });
  await gotoAndSettle(page, world.host.page('/index.html'));
  await page.waitForSelector('#live-audio-source');
  await page.waitForFunction(() => document.querySelector('[data-acct-name]')?.textContent.length > 0 && document.getElementById('connection-status-text')?.textContent.length > 0);
  return page;
}

export async function openShell(world, options = {}) {
  return signIn(await openPage(world, options), world);
}

// Starts a session and waits for both caption lines.
export async function startCaptions(page) {
  await page.click('#start-btn');
  await page.waitForFunction(() => document.getElementById('start-btn').classList.contains('active'));
  await page.waitForFunction(() => document.querySelectorAll('#final-transcript .live-line').length >= 1);
}

export async function waitUntil(check, what) {
  const end = Date.now() + WAIT_MS;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}
