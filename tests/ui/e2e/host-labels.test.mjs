// No label of the sidebar or of the settings areas runs past its box or is
// cut off at the smallest window (1040 × 700), and no menu or button of any
// screen is cut at 1280 × 720, in any of the twelve interface languages. One page: the language is switched in place and all
// nine areas are laid out at once, each at the width it has on screen.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot } from '../support/browser.mjs';
import { skipWithoutProgram as skip } from '../support/testhost.mjs';
import { UI_LANGUAGES } from '../../../ui/shared/languages.js';
import { worldPerTest, openShell } from '../support/live-world.mjs';

const world = worldPerTest();

// In the page: every shown element of the sidebar, the areas' tab strip and
// the areas that reaches out of its card (or strip), or whose own text is
// clipped (an ellipsis included: a label wraps instead). The areas are all
// shown while they are measured, then hidden again as they were.
function overflowingLabels() {
  // Serialised into the page on its own: everything it uses is inside it.
  function measure() {
    const out = [];
    const boxes = '.set-card, .set-nav, .app-sidebar, .set-panel-head';
    const roots = [...document.querySelectorAll('.app-sidebar, .set-nav, #settings-modal [data-settings-panel]')];
    const ownText = (e) => [...e.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent).join('').trim();
    for (const root of roots) {
      for (const e of root.querySelectorAll('*')) {
        const r = e.getBoundingClientRect();
        if (r.width === 0 || r.height === 0 || getComputedStyle(e).visibility === 'hidden') continue;
        const text = ownText(e);
        const name = `${e.tagName.toLowerCase()}${e.id ? `#${e.id}` : ''} "${(text || e.textContent.trim()).slice(0, 50)}"`;
        const box = e.parentElement.closest(boxes);
        if (box) {
          const b = box.getBoundingClientRect();
          if (r.right > b.right + 1 || r.left < b.left - 1) out.push(`${name} runs out of its box`);
        }
        if (!text) continue;
        const style = getComputedStyle(e);
        const clipped = (style.overflowX !== 'visible' && e.scrollWidth > e.clientWidth + 1)
          || (style.overflowY !== 'visible' && !/auto|scroll/.test(style.overflowY) && e.scrollHeight > e.clientHeight + 1);
        if (clipped) out.push(`${name} is cut off`);
      }
    }
    return out;
  }

  const panels = [...document.querySelectorAll('#settings-modal [data-settings-panel]')];
  const hidden = panels.map((p) => p.hidden);
  for (const p of panels) p.hidden = false;
  try {
    return measure();
  } finally {
    panels.forEach((p, i) => { p.hidden = hidden[i]; });
  }
}

// In the page: the shown menus (select) whose chosen text is wider than the
// room the menu gives it, and the shown buttons whose text is cut off.
function cutControls() {
  const out = [];
  const probe = document.createElement('span');
  probe.style.cssText = 'position:absolute;visibility:hidden;white-space:pre;left:-9999px';
  document.body.append(probe);
  try {
    for (const e of document.querySelectorAll('.app-content select, .app-content button')) {
      if (!e.checkVisibility() || e.closest('[hidden]')) continue;
      const style = getComputedStyle(e);
      if (e.tagName === 'SELECT') {
        const text = e.selectedOptions[0]?.textContent ?? '';
        if (!text) continue;
        probe.style.font = style.font;
        probe.textContent = text;
        // The arrow takes about one line's height beside the text.
        const room = e.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
        if (probe.getBoundingClientRect().width > room + 1) out.push(`select#${e.id} "${text}" is cut off`);
      } else if (style.overflowX !== 'visible' && e.scrollWidth > e.clientWidth + 1 && e.textContent.trim()) {
        out.push(`button#${e.id || e.className} "${e.textContent.trim().slice(0, 40)}" is cut off`);
      }
    }
  } finally {
    probe.remove();
  }
  return out;
}

describe('labels at the smallest window', { skip }, () => {
  test('the sidebar and every settings area in every language', async () => {
    const w = await world();
    const page = await openShell(w, { viewport: { width: 1040, height: 700 } });
    await page.waitForFunction(() => document.querySelector('.acct-name')?.textContent === 'ann.lee');
    await page.click('.app-sidebar [data-goto="settings"]');
    const found = [];
    for (const { code } of UI_LANGUAGES) {
      // The check is a separate call: code the page builds from a string is
      // refused by its content policy once a call has waited on anything.
      await page.evaluate(async (language) => {
        await (await import('/shared/language-switch.js')).changeUiLanguage(language);
        await document.fonts.ready;
      }, code);
      const overflowing = await page.evaluate(overflowingLabels);
      found.push(...overflowing.map((o) => `${code}: ${o}`));
    }
    await page.click('[data-settings-tab="overlay"]');
    await screenshot(page, 'host-labels-overlay-th', { fullPage: false });
    assert.deepEqual(found, []);

    // At 1280 × 720 no menu or button of any screen is cut, in any language.
    await page.setViewportSize({ width: 1280, height: 720 });
    const screens = await page.$$eval('.app-sidebar [data-goto]', (items) => items.map((i) => i.dataset.goto).filter((id) => document.querySelector(`[data-screen-panel="${id}"]`)));
    const cut = [];
    for (const { code } of UI_LANGUAGES) {
      await page.evaluate(async (language) => {
        await (await import('/shared/language-switch.js')).changeUiLanguage(language);
        await document.fonts.ready;
      }, code);
      for (const screen of screens) {
        await page.click(`.app-sidebar [data-goto="${screen}"]`);
        cut.push(...(await page.evaluate(cutControls)).map((c) => `${code} ${screen}: ${c}`));
      }
    }
    await page.click('.app-sidebar [data-goto="tts"]');
    await screenshot(page, 'host-labels-tts-th', { fullPage: false });
    assert.deepEqual(cut, []);
  });
});
