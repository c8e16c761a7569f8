// Whether what a page shows is worded by the string tables: a shown line is
// one of the English table's texts, or several of them side by side (a lead
// such as "Transcription failed." may give its full stop for a colon before
// the reason that follows), a placeholder standing for any words. Anything
// else on the screen is the program's, a service's or the system's own
// wording.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { UI_ROOT } from './server.mjs';

export const TABLE_TEXT = (() => {
  const escape = (t) => t.replace(/[.*+?^$()|[\]\\{}]/g, '\\$&').replace(/\\\{[A-Za-z]+\\\}/g, '.+');
  const texts = Object.values(JSON.parse(readFileSync(join(UI_ROOT, 'i18n', 'en.json'), 'utf8')))
    .filter((t) => typeof t === 'string' && t.trim()).map((t) => escape(t.trim())).sort((a, b) => b.length - a.length);
  const one = `(?:${texts.join('|')})`;
  const lead = `(?:${texts.filter((t) => t.endsWith('\\.')).map((t) => t.slice(0, -2)).join('|')}):`;
  return new RegExp(`^(?:${one}\\s+|${lead}\\s+)*${one}$`, 'su');
})();

// The shown lines of the elements matching `selectors` on a page of the
// browser tests that no table text words, each as "selector: line".
export async function outsideTables(page, selectors) {
  const lines = await Promise.all(selectors.map(async (s) => (await page.locator(s).innerText())
    .split('\n').map((line) => line.trim()).filter((line) => line && !TABLE_TEXT.test(line)).map((line) => `${s}: ${line}`)));
  return lines.flat();
}
