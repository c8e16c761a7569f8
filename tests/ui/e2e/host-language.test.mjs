// Switching the interface language leaves nothing of the old one on screen,
// against the real back end: after each switch every screen and settings
// area is shown in turn, and every visible text, label, tooltip, placeholder
// and choice is checked against the twelve string tables. A text (or a part
// of one) that only another language's table holds is a fault.
import { test, before, after, afterEach, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { launch, REPO_ROOT, WAIT_MS } from '../support/browser.mjs';
import { skipWithoutProgram as skip } from '../support/testhost.mjs';
import { startWorld, openShell, startCaptions, DEFAULT_SETTINGS } from '../support/live-world.mjs';

const I18N = join(REPO_ROOT, 'ui', 'i18n');
const TABLES = Object.fromEntries(readdirSync(I18N).filter((f) => f.endsWith('.json'))
  .map((f) => [f.slice(0, -5), JSON.parse(readFileSync(join(I18N, f), 'utf8'))]));
const SETTINGS_AREAS = ['audio', 'context', 'recognition', 'overlay', 'local', 'cleanup', 'assist', 'general', 'security'];
// Names that read the same in every language: the product and the
// languages' own names in the pickers.
const EVERYWHERE = new Set(['Parlevo', 'Tiếng Việt', 'English', 'Deutsch', '日本語', '中文', '한국어', 'Português', 'Español',
  'Français', 'Italiano', 'Bahasa Indonesia', 'ไทย']);
const LETTER = /\p{L}/u;
const WIDE = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Hangul}\p{Script=Thai}]/u;

// Every table's texts cut at their placeholders: the pieces a screen can show.
function piecesOf(table) {
  const pieces = new Set();
  for (const text of Object.values(table)) {
    for (const part of String(text).split(/\{[A-Za-z0-9_]+\}/)) {
      const piece = part.trim();
      if (piece.length >= 2 && LETTER.test(piece)) pieces.add(piece);
    }
  }
  return pieces;
}
const PIECES = Object.fromEntries(Object.entries(TABLES).map(([code, table]) => [code, piecesOf(table)]));
const BLOBS = Object.fromEntries(Object.entries(TABLES).map(([code, table]) => [code, Object.values(table).join('\n')]));

// The parts of a text that one table alone holds and `language`'s does not.
export function foreignParts(text, language) {
  const own = PIECES[language];
  const ownBlob = BLOBS[language];
  const segments = [text, ...text.split(/\s*[·()（）:：|…]\s*|\s+[-–—→]\s+/)].map((s) => s.trim()).filter((s) => s.length >= 2);
  const found = [];
  for (const [code, pieces] of Object.entries(PIECES)) {
    if (code === language) continue;
    for (const segment of segments) {
      if (EVERYWHERE.has(segment) || !pieces.has(segment) || own.has(segment) || ownBlob.includes(segment)) continue;
      found.push(`${code}: ${segment}`);
    }
    // Longer pieces inside a text built from several.
    for (const piece of pieces) {
      if (piece.length < (WIDE.test(piece) ? 3 : 12) || !text.includes(piece) || ownBlob.includes(piece)) continue;
      found.push(`${code}: …${piece}…`);
    }
  }
  return [...new Set(found)];
}

let browser;
const worlds = [];
before(async () => {
  if (skip) return;
  browser = await launch();
});
// Every test's program and pages end with it, failed or not.
afterEach(async () => {
  for (const world of worlds.splice(0)) await world.close();
});
after(async () => {
  await browser?.close();
});

// What the page shows: text, the accessible names and tooltips of visible
// elements, placeholders, and the choices of visible selects.
const shownTexts = (page) => page.evaluate(() => {
  const out = [];
  const visible = (el) => el?.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true });
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.textContent.trim();
    if (text && !node.parentElement.closest('option, script, style') && visible(node.parentElement)) out.push(text);
  }
  for (const el of document.querySelectorAll('[placeholder], [aria-label], [title]')) {
    if (!visible(el)) continue;
    for (const name of ['placeholder', 'aria-label', 'title']) if (el.getAttribute(name)) out.push(el.getAttribute(name).trim());
  }
  for (const select of document.querySelectorAll('select')) {
    if (visible(select)) for (const option of select.options) out.push(option.textContent.trim());
  }
  return [...new Set(out)];
});

async function expectOnly(page, language, where) {
  const faults = [];
  for (const text of await shownTexts(page)) {
    const parts = foreignParts(text, language);
    if (parts.length) faults.push(`${JSON.stringify(text)} (${parts.join('; ')})`);
  }
  assert.deepEqual(faults, [], `${where} in ${language}`);
}

// Shows every screen and settings area in turn and checks each.
async function expectEverywhere(page, language) {
  await expectOnly(page, language, 'the current screen');
  for (const screen of ['live', 'recordings', 'meetings', 'translate', 'fileJobs', 'call', 'tts', 'help']) {
    await page.click(`.app-sidebar [data-goto="${screen}"]`);
    await expectOnly(page, language, screen);
  }
  await page.click('#acct-btn');
  await expectOnly(page, language, 'the account menu');
  await page.click('#acct-menu [data-goto="account"]');
  await expectOnly(page, language, 'the account screen');
  await page.click('.app-sidebar [data-goto="settings"]');
  for (const area of SETTINGS_AREAS) {
    await page.click(`[data-settings-tab="${area}"]`);
    await page.waitForSelector(`[data-settings-panel="${area}"]:not([hidden])`);
    // The input cards, the device lists and the launch status are filled
    // from the back end.
    if (area === 'audio') await page.waitForFunction(() => document.querySelectorAll('#selected-input-device option').length > 1);
    await expectOnly(page, language, `the ${area} area`);
  }
  await page.click('.app-sidebar [data-goto="live"]');
}

async function chooseInSettings(page, language) {
  await page.click('.app-sidebar [data-goto="settings"]');
  await page.click('[data-settings-tab="general"]');
  await page.selectOption('#ui-language', language);
  await page.waitForFunction((code) => document.documentElement.lang === code, language);
}

async function chooseInMenu(page, language) {
  await page.click('#acct-btn');
  await page.selectOption('#am-locale', language);
  await page.waitForFunction((code) => document.documentElement.lang === code, language);
  await page.keyboard.press('Escape');
}

const faults = (page) => page.errors.filter((e) => !e.startsWith('404 https://account.parlevo.app/'));

describe('language switching', { skip }, () => {
  test('the table check finds another language\'s text, whole or inside a longer one', () => {
    const cases = [
      [TABLES.ja['settings.micAvailable'], 'de', true],
      [`Test tone (${TABLES.ja['settings.deviceDefaultTag']})`, 'de', true],
      [TABLES.en['settings.launchAtLoginEnabled'], 'de', true],
      [TABLES.de['settings.launchAtLoginEnabled'], 'de', false],
      [`Test tone (${TABLES.de['settings.deviceDefaultTag']})`, 'de', false],
      ['ann.lee@example.com', 'ja', false],
      ['日本語', 'de', false],
    ];
    for (const [text, language, foreign] of cases) assert.equal(foreignParts(text, language).length > 0, foreign, text);
  });

  test('ja → de → en while a session runs, with a toast up from the old language', async () => {
    const w = await startWorld({ browser, settings: { ...DEFAULT_SETTINGS, uiLanguage: 'ja' } });
    worlds.push(w);
    const page = await openShell(w);
    await startCaptions(page);
    await expectEverywhere(page, 'ja');

    // A notice that comes while another screen is shown is a toast.
    await page.click('.app-sidebar [data-goto="settings"]');
    await w.host.deepLink('parlevo://ruzado-key?key=old');
    await page.locator('.toast').first().waitFor({ state: 'visible', timeout: WAIT_MS });
    await chooseInSettings(page, 'de');
    await expectOnly(page, 'de', 'the toast over the general area');
    await expectEverywhere(page, 'de');

    await chooseInMenu(page, 'en');
    await expectEverywhere(page, 'en');
    assert.deepEqual(faults(page), []);
    await page.close();
  });

  test('en → de from a fresh start', async () => {
    const w = await startWorld({ browser });
    worlds.push(w);
    const page = await openShell(w);
    await expectEverywhere(page, 'en');
    await chooseInMenu(page, 'de');
    await expectEverywhere(page, 'de');
    assert.deepEqual(faults(page), []);
    await page.close();
  });
});
