// Renders the design gallery and the two pages in both themes and saves
// screenshots under build/screenshots/.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  launch, newPage, startStaticServer, gotoAndSettle, screenshot, REPO_ROOT, WAIT_MS,
} from '../support/browser.mjs';

let server;
let browser;
before(async () => {
  server = await startStaticServer({ mounts: { '/gallery/': join(REPO_ROOT, 'tests', 'ui', 'gallery') } });
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const GROUND = { light: 'rgb(243, 247, 253)', dark: 'rgb(14, 16, 19)' };

for (const scheme of ['light', 'dark']) {
  test(`gallery follows the system ${scheme} scheme`, { timeout: 60000 }, async () => {
    const page = await newPage(browser, { colorScheme: scheme });
    await gotoAndSettle(page, `${server.url}/gallery/gallery.html`);
    await page.waitForFunction(() => document.body.dataset.ready === '1', null, { timeout: WAIT_MS });
    const state = await page.evaluate(() => ({
      root: document.documentElement.dataset.theme,
      body: document.body.dataset.theme,
      ground: getComputedStyle(document.body).backgroundColor,
      fontLoaded: document.fonts.check('600 16px "Be Vietnam Pro"'),
      brokenImages: [...document.images].filter((i) => !i.naturalWidth).map((i) => i.src),
      strip: [...document.querySelectorAll('.set-seg button')].map((b) => [b.textContent, b.getAttribute('aria-checked')]),
    }));
    assert.equal(state.root, scheme);
    assert.equal(state.body, scheme);
    assert.equal(state.ground, GROUND[scheme]);
    assert.ok(state.fontLoaded, 'Be Vietnam Pro is loaded');
    assert.deepEqual(state.brokenImages, []);
    assert.deepEqual(state.strip, [['System', 'true'], ['Light', 'false'], ['Dark', 'false']]);
    await page.hover('#g-tooltip', { timeout: WAIT_MS });
    await page.waitForTimeout(300);
    await screenshot(page, `gallery-${scheme}`);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
}

test('choosing a theme overrides the system scheme and survives a reload', { timeout: 60000 }, async () => {
  const page = await newPage(browser, { colorScheme: 'light' });
  await gotoAndSettle(page, `${server.url}/gallery/gallery.html`);
  await page.waitForFunction(() => document.body.dataset.ready === '1', null, { timeout: WAIT_MS });
  await page.click('.set-seg button[data-value=dark]');
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.emulateMedia({ colorScheme: 'light' });
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => document.body.dataset.ready === '1', null, { timeout: WAIT_MS });
  assert.equal(await page.evaluate(() => localStorage.getItem('parlevo_theme')), 'dark');
  assert.equal(await page.evaluate(() => document.body.dataset.theme), 'dark');
  // Back to "system": the page follows the scheme again.
  await page.click('.set-seg button[data-value=system]');
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark', null, { timeout: WAIT_MS });
  await page.emulateMedia({ colorScheme: 'light' });
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'light', null, { timeout: WAIT_MS });
  assert.deepEqual(page.errors, []);
  await page.close();
});

for (const scheme of ['light', 'dark']) {
  test(`main page splash and theme (${scheme})`, { timeout: 60000 }, async () => {
    const page = await newPage(browser, { colorScheme: scheme, viewport: { width: 480, height: 320 } });
    await gotoAndSettle(page, `${server.url}/index.html`);
    await page.waitForFunction(() => document.documentElement.dataset.theme, null, { timeout: WAIT_MS });
    const state = await page.evaluate(() => ({
      theme: document.documentElement.dataset.theme,
      splash: getComputedStyle(document.querySelector('#app > div')).backgroundColor,
      mark: document.querySelector('#app img').naturalWidth,
    }));
    assert.deepEqual(state, { theme: scheme, splash: GROUND[scheme], mark: 48 });
    await screenshot(page, `splash-${scheme}`);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
}

test('overlay page loads its modules and style sheet', { timeout: 60000 }, async () => {
  const page = await newPage(browser);
  await gotoAndSettle(page, `${server.url}/overlay.html`);
  assert.equal(await page.title(), 'Transcript Overlay');
  const faces = await page.evaluate(async () => (await document.fonts.load('400 16px "Be Vietnam Pro"', 'Aă')).length);
  assert.ok(faces > 0, 'Be Vietnam Pro 400 is declared and loads');
  // Opened without the program, its start-up fails: the reader is told what to do, not the error's words.
  const en = JSON.parse(readFileSync(new URL('../../../ui/i18n/en.json', import.meta.url), 'utf8'));
  assert.equal(await page.evaluate(() => document.getElementById('overlay-status')?.textContent), en['overlay.startFailed']);
  assert.deepEqual(page.errors, []);
  await page.close();
});
