// The translate screen and what it offers other screens.
import { getUiLanguage, invokeUnavailable } from '../../shared/index.js';
import { flagUrlFor, refreshLanguageSelects } from '../../shared/settings-model.js';
import { registerLanguageRefresh } from '../../shared/language-switch.js';
import { AccountApiClient, accountApi, onSignOut, onHistoryOwnerChange } from '../account.js';
import { onScreenShown } from '../shell.js';
import { writeClipboard } from '../clipboard.js';
import { createTranslateScreen } from './screen.js';
import { translateMarkup } from './markup.js';

let screen = null;
let hooks = false;
let invoke = invokeUnavailable;

// main.js hands over the program's commands.
export function configureTranslate(deps) {
  invoke = deps.invoke;
}

function readDataUrl(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result ?? ''));
    reader.onerror = () => reject(reader.error ?? new Error('the image could not be read'));
    reader.readAsDataURL(file);
  });
}

export function bindTranslateScreen() {
  const section = document.querySelector('[data-screen-panel="translate"]');
  if (!section) return;
  screen?.resetTranslate();
  section.querySelector(':scope > .screen-empty')?.remove();
  if (!section.querySelector('.translate-screen')) section.insertAdjacentHTML('beforeend', translateMarkup());
  screen = createTranslateScreen({
    root: section,
    invoke,
    images: accountApi.images,
    hasSession: () => AccountApiClient.hasSession(),
    generation: () => AccountApiClient.generation,
    uiLocale: () => getUiLanguage(),
    flagUrl: flagUrlFor,
    writeClipboard,
    now: () => Date.now(),
    setInterval: (fn, ms) => setInterval(fn, ms),
    clearInterval: (id) => clearInterval(id),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (id) => clearTimeout(id),
    readDataUrl,
    createObjectURL: (blob) => URL.createObjectURL(blob),
    revokeObjectURL: (url) => URL.revokeObjectURL(url),
  });
  screen.bind();
  refreshLanguageSelects();
  screen.renderFlags();
  onScreenShown('translate', () => screen.shown());
  if (!section.hidden) screen.shown();
  if (!hooks) {
    hooks = true;
    registerLanguageRefresh('translate-screen', () => screen?.renderHistory());
    onSignOut(() => screen?.resetTranslate());
    onHistoryOwnerChange(() => screen?.resetTranslate());
  }
}

export const offers = Object.freeze({
  translate: {
    bindTranslateScreen: () => bindTranslateScreen(),
  },
});
