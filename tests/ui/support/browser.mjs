// Headless Chromium for front-end tests (playwright-core with the system
// browser). Every wait has a time-out.
import { mkdtemp, rm, mkdir } from 'node:fs/promises';
import { accessSync, constants } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';
import { chromium } from 'playwright-core';
import { REPO_ROOT } from './server.mjs';

export { startStaticServer, REPO_ROOT, UI_ROOT } from './server.mjs';

// The browser: PARLEVO_CHROMIUM, else the first on PATH of the headless shell
// (the same engine without the desktop browser around it: a third less work
// for a page load) and Chromium itself.
const onPath = (name) => (process.env.PATH ?? '').split(delimiter).filter(Boolean).map((dir) => join(dir, name)).find((path) => {
  try {
    accessSync(path, constants.X_OK);
    return true;
  } catch {
    return false;
  }
});
export const CHROMIUM_PATH = process.env.PARLEVO_CHROMIUM ?? onPath('chromium-headless-shell') ?? onPath('chromium') ?? '/usr/bin/chromium';
export const SCREENSHOT_DIR = join(REPO_ROOT, 'build', 'screenshots');
// A sanitized program answers several times slower: scripts/run-tests sets
// PARLEVO_TEST_WAIT_SCALE for it, and every wait grows by that factor.
const WAIT_SCALE = Math.max(1, Number(process.env.PARLEVO_TEST_WAIT_SCALE) || 1);
export const WAIT_MS = 15000 * WAIT_SCALE;

const ARGS = [
  '--no-sandbox',
  '--disable-background-networking',
  '--disable-gpu',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

// A microphone that needs no device and no permission prompt, and media that
// may play without a click.
const FAKE_MEDIA_ARGS = ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream', '--autoplay-policy=no-user-gesture-required'];

// Starts a browser on a fresh profile; close() ends it and removes the
// profile. `fakeMedia` gives it the fake microphone; `args` adds switches.
export async function launch({ args = [], fakeMedia = false } = {}) {
  const userDataDir = await mkdtemp(join(tmpdir(), 'parlevo-ui-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: CHROMIUM_PATH,
    headless: true,
    args: [...ARGS, ...(fakeMedia ? FAKE_MEDIA_ARGS : []), ...args],
    timeout: WAIT_MS,
    viewport: { width: 1200, height: 800 },
  });
  context.setDefaultTimeout(WAIT_MS);
  context.setDefaultNavigationTimeout(WAIT_MS);
  return {
    context,
    async close() {
      await context.close().catch(() => {});
      await rm(userDataDir, { recursive: true, force: true });
    },
  };
}

// Answers of 404 that are expected: a string table that is not there yet
// (the page falls back to English), and the account service's "no recap yet"
// for a recording.
const OPTIONAL = /\/i18n\/[a-z]{2}\.json$|\/api\/account\/meeting-recaps\/recording\/[^/]+$/;

// Opens a page that collects uncaught exceptions, console errors and failed
// requests in page.errors; the colour scheme is emulated when given ("light"
// or "dark").
export async function newPage(browser, { colorScheme, viewport } = {}) {
  const page = await browser.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error' && !m.text().startsWith('Failed to load resource')) errors.push(m.text());
  });
  page.on('response', (r) => {
    if (r.status() >= 400 && !OPTIONAL.test(new URL(r.url()).pathname)) errors.push(`${r.status()} ${r.url()}`);
  });
  if (colorScheme) await page.emulateMedia({ colorScheme });
  if (viewport) await page.setViewportSize(viewport);
  page.errors = errors;
  return page;
}

export async function gotoAndSettle(page, url) {
  await page.goto(url, { waitUntil: 'load', timeout: WAIT_MS });
  await page.evaluate(() => document.fonts.ready, null, { timeout: WAIT_MS });
}

// Writes build/screenshots/<name>.png and returns its path.
export async function screenshot(page, name, options = {}) {
  await mkdir(SCREENSHOT_DIR, { recursive: true });
  const path = join(SCREENSHOT_DIR, `${name}.png`);
  await page.screenshot({ path, fullPage: true, timeout: WAIT_MS, ...options });
  return path;
}
