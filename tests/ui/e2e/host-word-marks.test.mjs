// Word marks in the live transcript against the program's test host, with
// the fake account service answering dictionary look-ups: a double click
// marks a word and opens its menu, the dictionary entry in the menu and in
// the tooltip, arrow keys between marks, Escape, click-to-copy and the
// selection's copy menu. Screenshot of marks with an open menu.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot } from '../support/browser.mjs';
import { skipWithoutProgram as skip } from '../support/testhost.mjs';
import { worldPerTest, openShell, startCaptions, waitUntil } from '../support/live-world.mjs';

const startWorld = worldPerTest();
const ENTRY = { ipa: 'ˈmɔːrnɪŋ', partOfSpeech: 'noun', meaning: 'buổi sáng' };
const lookups = (world) => world.account.requests.filter((r) => r.path === '/api/account/words/lookup').map((r) => JSON.parse(r.body));

// The centre of `word` in the final line that holds it.
const wordPoint = (page, word) => page.evaluate((w) => {
  for (const source of document.querySelectorAll('#final-transcript [data-word-source]')) {
    const walker = document.createTreeWalker(source, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const at = node.textContent.indexOf(w);
      if (at < 0) continue;
      const range = document.createRange();
      range.setStart(node, at);
      range.setEnd(node, at + w.length);
      const r = range.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    }
  }
  return null;
}, word);

async function openMarks(world) {
  const page = await openShell(world);
  await page.evaluate(() => {
    window.copied = [];
    navigator.clipboard.writeText = async (text) => { window.copied.push(text); };
  });
  await showCaptions(page);
  return page;
}

// Starts a session and waits for the source line and its translation: the
// words are measured once the line no longer changes.
async function showCaptions(page) {
  await startCaptions(page);
  await page.waitForFunction(() => document.querySelector('#final-transcript [data-word-source]')?.textContent === 'Good morning everyone.'
    && /Chào buổi sáng/.test(document.querySelector('#final-transcript .live-line-translated')?.textContent ?? ''));
}

// Signs out through the security area and back in through the browser
// sign-in link, on the same page (the shell is drawn anew).
async function signOutAndIn(page, world) {
  await page.click('.app-sidebar [data-goto="settings"]');
  await page.click('[data-settings-tab="security"]');
  await page.click('#logout-btn');
  await page.click('.set-dialog .danger-solid');
  await page.waitForSelector('#auth-google-btn');
  const seen = (await world.host.opened()).length;
  await page.click('#auth-google-btn');
  const link = await waitUntil(async () => (await world.host.opened()).slice(seen).find((u) => u.includes('/auth/google')), 'the sign-in page');
  const state = new URL(link).searchParams.get('state');
  await world.host.deepLink(`parlevo://auth?token=access-1&refreshToken=refresh-1&state=${state}`);
  await page.waitForSelector('#live-audio-source');
}

async function markWord(page, word) {
  const point = await wordPoint(page, word);
  assert.ok(point, word);
  await page.mouse.dblclick(point.x, point.y);
  await page.locator('.word-menu').waitFor();
}

const marks = (page) => page.locator('#final-transcript mark.word-hl').allInnerTexts();
const menuButtons = (page) => page.locator('.word-menu [data-word-action]').allInnerTexts();

describe('word marks in the live transcript', { skip }, () => {
  test('a double click marks the word and opens its menu with the dictionary entry; Escape closes it', async () => {
    const world = await startWorld({ accountRoutes: { 'POST /api/account/words/lookup': () => [200, ENTRY] } });
    const page = await openMarks(world);
    await markWord(page, 'morning');
    assert.deepEqual(await marks(page), ['morning']);
    assert.deepEqual(await menuButtons(page), ['Remove highlight', 'Copy', 'Speak']);
    assert.equal(await page.locator('.word-menu').getAttribute('aria-label'), 'Actions for “morning”');
    await page.waitForFunction(() => /buổi sáng/.test(document.querySelector('.word-menu-dict')?.textContent ?? ''));
    const parts = await page.locator('.word-menu-dict [class^="word-dict-"]:not(.word-dict-head)').evaluateAll(
      (l) => l.map((e) => [e.className, e.textContent, e.lang]),
    );
    assert.deepEqual(parts, [['word-dict-sound', '/ˈmɔːrnɪŋ/', 'en'], ['word-dict-pos', 'noun', ''], ['word-dict-meaning', 'buổi sáng', 'vi']]);
    assert.deepEqual(lookups(world), [{ word: 'morning', lang: 'en', targetLang: 'vi', context: 'Good morning everyone.' }]);
    // The double click's first click copies nothing.
    await page.waitForTimeout(450);
    assert.deepEqual(await page.evaluate(() => window.copied), []);
    // The first button has the focus; the arrow keys cycle the buttons.
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.wordAction), 'remove');
    await page.keyboard.press('ArrowUp');
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.wordAction), 'speak');
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      await screenshot(page, `host-word-marks-menu-${scheme}`);
    }
    await page.keyboard.press('Escape');
    await page.locator('.word-menu').waitFor({ state: 'detached' });
    assert.deepEqual(await marks(page), ['morning']);
    // The menu's Remove takes the mark away again.
    await page.locator('#final-transcript mark.word-hl').click();
    await page.locator('.word-menu').waitFor();
    await page.click('.word-menu [data-word-action="remove"]');
    await page.waitForFunction(() => document.querySelectorAll('#final-transcript mark.word-hl').length === 0);
    assert.equal(await page.locator('.word-menu').count(), 0);
    assert.deepEqual(page.errors.filter((e) => !e.startsWith('404 ')), []);
  });

  test('offline, the menu says the look-up failed, and Speak shows that it runs and then that it failed', async () => {
    const world = await startWorld({ accountRoutes: { 'POST /api/account/words/lookup': () => [500, { error: 'down' }] } });
    const page = await openMarks(world);
    // The service answers a failure first; then the window goes offline.
    await markWord(page, 'morning');
    await page.waitForFunction(() => document.querySelector('.word-menu-dict')?.textContent === 'Dictionary unavailable right now.');
    await page.keyboard.press('Escape');
    await page.evaluate(() => Object.defineProperty(navigator, 'onLine', { configurable: true, get: () => false }));
    await markWord(page, 'everyone');
    await page.waitForFunction(() => document.querySelector('.word-menu-dict')?.textContent === 'Dictionary unavailable right now.');
    assert.deepEqual(lookups(world).map((l) => l.word), ['morning'], 'nothing is asked while offline');

    // The spoken word goes to the account's speech, which cannot be reached.
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route('**/api/account/tts/synthesize', async (route) => {
      await held;
      await route.abort('internetdisconnected');
    });
    const speak = page.locator('.word-menu [data-word-action="speak"]');
    await speak.click();
    await page.waitForFunction(() => document.querySelector('.word-menu [data-word-action="speak"]')?.getAttribute('aria-busy') === 'true');
    assert.equal(await speak.textContent(), 'Speaking…');
    assert.equal(await page.locator('.word-menu').count(), 1, 'the menu stays open while the word is spoken');
    release();
    await page.locator('.word-menu-note').waitFor();
    assert.equal(await page.textContent('.word-menu-note'), 'Couldn\'t play this word.');
    assert.equal(await speak.textContent(), 'Speak');
    assert.equal(await speak.getAttribute('aria-busy'), null);
    await screenshot(page, 'host-word-menu-offline');
  });

  test('arrow keys move between marks; the tooltip shows the entry on focus and on rest', async () => {
    let answer = [200, ENTRY];
    const world = await startWorld({ accountRoutes: { 'POST /api/account/words/lookup': () => answer } });
    const page = await openMarks(world);
    for (const word of ['Good', 'everyone']) {
      await markWord(page, word);
      await page.keyboard.press('Escape');
    }
    assert.deepEqual(await marks(page), ['Good', 'everyone']);
    // One mark is in the tab order (set in the frame after the marks change).
    const tabOrder = () => page.locator('#final-transcript mark.word-hl').evaluateAll((l) => l.map((m) => m.tabIndex));
    await waitUntil(async () => (await tabOrder()).join() === '0,-1', 'one mark in the tab order');
    await page.locator('#final-transcript mark.word-hl').first().focus();
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'everyone');
    await page.locator('.word-tooltip').waitFor();
    await page.waitForFunction(() => /buổi sáng/.test(document.querySelector('.word-tooltip')?.textContent ?? ''));
    await page.keyboard.press('ArrowLeft');
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Good');
    await page.keyboard.press('Enter');
    await page.locator('.word-menu').waitFor();
    assert.equal(await page.locator('.word-menu-term').innerText(), 'Good');
    await page.keyboard.press('Escape');
    await page.locator('.word-menu').waitFor({ state: 'detached' });

    // Resting the pointer on a mark shows its entry, kept for that mark: the
    // service (now over its limit) is not asked again.
    answer = [429, { code: 'RATE' }];
    await page.mouse.move(5, 5);
    await page.locator('.word-tooltip').waitFor({ state: 'detached' });
    const before = lookups(world).length;
    await page.locator('#final-transcript mark.word-hl', { hasText: 'everyone' }).hover();
    await page.locator('.word-tooltip').waitFor();
    assert.match(await page.locator('.word-tooltip').innerText(), /buổi sáng/, 'cached for the mark');
    await page.mouse.move(5, 5);
    await page.locator('.word-tooltip').waitFor({ state: 'detached' });
    assert.equal(lookups(world).length, before);
  });

  test('after signing out and in again on the same page, a double click still opens the menu', async () => {
    const world = await startWorld({ accountRoutes: { 'POST /api/account/words/lookup': () => [200, ENTRY] } });
    const page = await openMarks(world);
    await page.click('#start-btn');
    await page.waitForFunction(() => !document.getElementById('start-btn').classList.contains('active'));
    await signOutAndIn(page, world);
    await showCaptions(page);
    await markWord(page, 'morning');
    assert.deepEqual(await marks(page), ['morning']);
  });

  test('click-to-copy of a line, and the selection\'s copy with timestamps', async () => {
    const world = await startWorld();
    const page = await openMarks(world);
    await page.locator('#final-transcript .live-line-translated').first().click();
    await waitUntil(() => page.evaluate(() => window.copied.length === 1), 'the copied line');
    assert.deepEqual(await page.evaluate(() => window.copied), ['Chào buổi sáng mọi người.']);
    await page.keyboard.press('Control+Shift+KeyL');
    await page.locator('#log-panel.open').waitFor();
    assert.match(await page.locator('#ws-log').innerText(), /\[clipboard\] Copied to clipboard/);
    await page.keyboard.press('Control+Shift+KeyL');

    await page.evaluate(() => {
      const source = document.querySelector('#final-transcript [data-word-source]');
      const range = document.createRange();
      range.selectNodeContents(source);
      getSelection().removeAllRanges();
      getSelection().addRange(range);
    });
    const box = await page.locator('#final-transcript [data-word-source]').first().boundingBox();
    await page.mouse.click(box.x + 10, box.y + box.height / 2, { button: 'right' });
    await page.locator('.selection-copy-menu').waitFor();
    assert.deepEqual(await page.locator('.selection-copy-menu button').allInnerTexts(), ['Copy text', 'Copy with timestamps', 'Copy with speakers']);
    await page.click('.selection-copy-menu [data-copy-action="copyWithTimestamps"]');
    await waitUntil(() => page.evaluate(() => window.copied.length === 2), 'the copy with timestamps');
    assert.equal(await page.evaluate(() => window.copied[1]), '[0:00] Good morning everyone.');
    assert.equal(await page.locator('.selection-copy-menu').count(), 0);
  });
});
