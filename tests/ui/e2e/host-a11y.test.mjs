// Accessibility of the main window against the real back end: axe-core on
// the sign-in screen, the shell, the live screen in use, every settings
// area and the overlay in both themes (no serious or critical violations); every icon-only button named by
// its tooltip; the first Tab stops named controls; and the settings menu's
// items kept apart when their labels take two lines (German).
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { REPO_ROOT, newPage, gotoAndSettle } from '../support/browser.mjs';
import { skipWithoutProgram as skip } from '../support/testhost.mjs';
import { worldPerTest, openPage, signIn, startCaptions, DEFAULT_SETTINGS } from '../support/live-world.mjs';

const AXE = readFileSync(join(REPO_ROOT, 'node_modules', 'axe-core', 'axe.min.js'), 'utf8');
const SETTINGS_AREAS = ['audio', 'context', 'recognition', 'overlay', 'local', 'cleanup', 'assist', 'general', 'security'];

const world = worldPerTest();

// Evaluated through the debugging protocol, the checker is not held back by
// the page's script policy.
async function ensureAxe(page) {
  if (await page.evaluate(() => typeof window.axe === 'object')) return;
  await page.evaluate(AXE);
}

// The serious and critical violations on what is shown now, one line each.
async function axeFaults(page) {
  await ensureAxe(page);
  return page.evaluate(async () => {
    // Colours are read once fades (a "Saved" mark coming in) have ended;
    // endless ones (spinners) are not waited for, the rest at most 2 s.
    const fades = document.getAnimations().filter((a) => Number.isFinite(a.effect?.getComputedTiming().endTime));
    await Promise.race([
      Promise.all(fades.map((a) => a.finished.catch(() => {}))),
      new Promise((resolve) => setTimeout(resolve, 2000)),
    ]);
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.target.join(' ')} — ${n.failureSummary.split('\n').slice(1, 2).join('')}`));
  });
}

async function expectClean(page, where) {
  assert.deepEqual(await axeFaults(page), [], where);
}

// The accessible names of elements, as the checker computes them.
async function namesOf(page, pick) {
  await ensureAxe(page);
  return page.evaluate((source) => {
    const chosen = new Function(`return (${source})();`)();
    window.axe.setup(document);
    try {
      return chosen.map((el) => ({
        what: el === document.body ? 'body' : `${el.tagName.toLowerCase()}#${el.id || el.className}`,
        name: el === document.body ? '' : window.axe.commons.text.accessibleText(el).trim(),
        title: el.getAttribute('title') ?? '',
      }));
    } finally {
      window.axe.teardown();
    }
  }, pick.toString());
}

// Visible buttons that show no text: each is named, by its tooltip when it has one.
const iconButtons = (page) => namesOf(page, () => [...document.querySelectorAll('button')]
  .filter((b) => b.checkVisibility() && b.textContent.trim() === ''));

describe('accessibility', { skip }, () => {
  test('the sign-in screen', async () => {
    const w = await world();
    const page = await openPage(w);
    await page.waitForSelector('#auth-google-btn');
    await expectClean(page, 'sign-in screen');
    await page.close();
  });

  test('the shell, the live screen in use and every settings area; icon buttons named by their tooltips', async () => {
    const w = await world();
    const page = await signIn(await openPage(w), w);
    await expectClean(page, 'shell');
    await page.click('#acct-btn');
    await expectClean(page, 'account menu');
    await page.keyboard.press('Escape');
    await startCaptions(page);
    await expectClean(page, 'live screen in use');
    const unnamed = (await iconButtons(page)).filter((b) => b.name === '' || (b.title && b.name !== b.title));
    assert.deepEqual(unnamed, [], 'icon-only buttons of the live screen');
    await page.click('#start-btn');
    await page.waitForFunction(() => !document.getElementById('start-btn').classList.contains('active'));
    await page.click('.app-sidebar [data-goto="settings"]');
    for (const area of SETTINGS_AREAS) {
      await page.click(`[data-settings-tab="${area}"]`);
      await page.waitForSelector(`[data-settings-panel="${area}"]:not([hidden])`);
      await expectClean(page, `settings area ${area}`);
    }
    for (const screen of ['recordings', 'meetings', 'translate', 'fileJobs', 'call', 'tts', 'help']) {
      await page.click(`.app-sidebar [data-goto="${screen}"]`);
      await expectClean(page, `screen ${screen}`);
    }
    await page.close();
  });

  test('the first Tab stops are named controls', async () => {
    const w = await world();
    const page = await signIn(await openPage(w), w);
    const stops = [];
    for (let i = 0; i < 8; i += 1) {
      await page.keyboard.press('Tab');
      stops.push(...await namesOf(page, () => [document.activeElement ?? document.body]));
    }
    const bad = stops.filter((s) => s.name === '');
    assert.deepEqual(bad, [], JSON.stringify(stops));
    assert.equal(stops[0].name, 'Skip to session controls', 'the first stop skips to the session controls');
    // From another screen, the skip link shows the live screen and focuses Start.
    await page.click('.app-sidebar [data-goto="settings"]');
    await page.focus('.skip-link');
    await page.keyboard.press('Enter');
    assert.deepEqual(await page.evaluate(() => [document.activeElement?.id, document.querySelector('[data-screen-panel="live"]').hidden]), ['start-btn', false]);
    await page.close();
  });

  test('in German the two-line items of the settings menu keep apart', async () => {
    const w = await world({ settings: { ...DEFAULT_SETTINGS, uiLanguage: 'de' } });
    const page = await signIn(await openPage(w, { viewport: { width: 1180, height: 760 } }), w);
    await page.click('.app-sidebar [data-goto="settings"]');
    const items = await page.evaluate(() => [...document.querySelectorAll('.set-nav-item')].filter((b) => b.checkVisibility()).map((b) => {
      const box = b.getBoundingClientRect();
      const range = document.createRange();
      range.selectNodeContents(b);
      const text = range.getBoundingClientRect();
      return { label: b.textContent.trim(), top: box.top, bottom: box.bottom, textTop: text.top, textBottom: text.bottom, lines: range.getClientRects().length };
    }));
    assert.ok(items.some((i) => i.lines > 1), `some label wraps at this width: ${JSON.stringify(items)}`);
    for (const [i, item] of items.entries()) {
      assert.ok(item.textTop >= item.top - 0.5 && item.textBottom <= item.bottom + 0.5, `${item.label}: its text leaves its box`);
      if (i > 0) assert.ok(item.top >= items[i - 1].bottom, `${item.label} overlaps ${items[i - 1].label}`);
    }
    await page.close();
  });
  test('the overlay, floating and in the fullscreen presentation, in both themes', async () => {
    const w = await world();
    for (const theme of ['dark', 'light']) {
      const page = await newPage(w.browser, { colorScheme: theme, viewport: { width: 900, height: 300 } });
      w.pages.push(page);
      await page.addInitScript((t) => localStorage.setItem('parlevo_theme', t), theme);
      await gotoAndSettle(page, w.host.page('/overlay.html'));
      await page.waitForSelector('#overlay-stream .overlay-empty');
      await expectClean(page, `overlay, ${theme}`);
      await page.click('#overlay-cover-btn');
      await page.waitForFunction((t) => document.body.classList.contains('is-fullscreen') && document.body.dataset.fsTheme === t, theme);
      await expectClean(page, `overlay fullscreen, ${theme}`);
    }
  });
});
