// Texts that code writes into an element from the string tables. Each
// element remembers how its text is drawn, and every language refresh draws
// it again in the new language. An element that was written over since (by
// code that does not go through here) or left the page is forgotten.
import { translate, keyOfText, getUiLanguage } from './strings.js';

const drawn = new Map();
const staleHandlers = new Map();

function forget(element) {
  drawn.delete(element);
  staleHandlers.delete(element);
}

// Shows render() in `element` now and again after every language change.
export function setLocalizedText(element, render) {
  if (!element) return;
  forget(element);
  const text = String(render());
  element.textContent = text;
  drawn.set(element, { render, text });
}

// Shows a message that arrives as a ready text (or as a function that draws
// it). A whole text of the current table is drawn again from its key; any
// other text cannot be (it was put together from several texts, or came
// from outside), so on a language change `onStale` runs instead, once.
export function showMessageText(element, message, onStale = null) {
  if (!element) return;
  if (typeof message === 'function') {
    setLocalizedText(element, message);
    return;
  }
  const text = String(message ?? '');
  const key = keyOfText(text);
  if (key) {
    setLocalizedText(element, () => translate(key));
    return;
  }
  forget(element);
  element.textContent = text;
  if (onStale) staleHandlers.set(element, { text, language: getUiLanguage(), onStale });
}

export function redrawLocalizedTexts() {
  for (const [element, entry] of [...drawn]) {
    if (!element.isConnected || element.textContent !== entry.text) {
      drawn.delete(element);
      continue;
    }
    entry.text = String(entry.render());
    element.textContent = entry.text;
  }
  const language = getUiLanguage();
  for (const [element, entry] of [...staleHandlers]) {
    if (!element.isConnected || element.textContent !== entry.text) {
      staleHandlers.delete(element);
      continue;
    }
    if (entry.language === language) continue;
    staleHandlers.delete(element);
    entry.onStale();
  }
}

// Takes over the first texts of freshly rendered markup: every element with
// data-status-key shows that key's text until code writes another.
export function adoptStatusTexts(root) {
  for (const element of root.querySelectorAll('[data-status-key]')) {
    const key = element.getAttribute('data-status-key');
    setLocalizedText(element, () => translate(key));
  }
}
