// Applying, changing and saving the interface language, and bringing every
// screen's code-built texts along. The store's `uiLanguage` is the one source.
import { setUiLanguage, getUiLanguage, applyTranslations, hasStringTable, loadStringTable } from './strings.js';
import { loadThemePreference } from './theme.js';
import { refreshSegmentedControls } from './segmented.js';
import { queueSettingsSave } from './settings-model.js';
import { redrawLocalizedTexts } from './localized-text.js';

export const LANGUAGE_REFRESH_EVENT = 'parlevo:ai-quota-language';

const ctx = {
  store: null,
  hasSession: () => false,
  // The account client's preferred-locale request (rejects when refused).
  sendPreferredLocale: null,
  isRegistryBuilt: () => false,
  // The titles of the window's buttons and the pin, overlay and speech
  // buttons drawn again.
  refreshWindowButtons: () => {},
  renderAccountMenu: () => {},
  // Whether the signed-in shell is on screen, and the theme choice of the
  // settings shown again (both handed in by the window).
  shellOnScreen: () => false,
  showThemeMode: () => {},
  // The sign-in screen's language picker shown again.
  showSignInLanguage: () => {},
};

const refreshers = [];
let lastApplied = 'none';
let requestedLanguage = null;
let lastSentLocale = '';
let knownAccountLocale = '';

export function configureLanguageSwitch(options) {
  Object.assign(ctx, options);
}

// Screens register their re-render once; it runs on every language refresh
// while the shell is on screen, in registration order.
export function registerLanguageRefresh(name, fn) {
  const existing = refreshers.findIndex((r) => r.name === name);
  if (existing >= 0) refreshers[existing] = { name, fn };
  else refreshers.push({ name, fn });
}

export function lastAppliedLanguage() {
  return lastApplied;
}

export function forgetSentPreferredLocale() {
  lastSentLocale = '';
  knownAccountLocale = '';
}

function shellOnScreen() {
  return Boolean(ctx.shellOnScreen());
}

function storeLanguage() {
  return ctx.store?.getState().settings?.uiLanguage || 'en';
}

function setDocumentLanguage(code, root) {
  setUiLanguage(code);
  const doc = globalThis.document;
  if (doc?.documentElement) doc.documentElement.lang = code;
  if (root) applyTranslations(root, code);
}

export function applyUiLanguage(root = globalThis.document) {
  const code = storeLanguage();
  setDocumentLanguage(code, root);
  if (shellOnScreen()) refreshWindowButtonTitles();
  lastApplied = code;
  refreshLanguageDependentViews();
}

export async function changeUiLanguage(code) {
  // The store holds the new language at once, and again when the save's turn
  // comes (the answer of a save still running before it carries the old one).
  const withLanguage = () => ({ ...(ctx.store?.getState().settings ?? {}), uiLanguage: code });
  ctx.store?.setSettings(withLanguage());
  const applyNow = (language) => {
    setDocumentLanguage(language, globalThis.document);
    lastApplied = language;
    ctx.showSignInLanguage(language);
    refreshLanguageDependentViews();
  };
  // The sign-in screen has only its own language's table until the shell
  // loads them all; a change asked for while it loaded is the one to apply.
  requestedLanguage = code;
  if (!hasStringTable(code)) {
    await loadStringTable(code);
    if (requestedLanguage !== code) return;
  }
  applyNow(code);
  void syncPreferredLocale();
  try {
    const saved = await queueSettingsSave(() => {
      const settings = withLanguage();
      ctx.store?.setSettings(settings);
      return settings;
    });
    applyNow(saved?.uiLanguage || code);
  } catch (error) {
    console.warn('[App] Failed to persist UI language:', error);
  }
}

export function refreshLanguageDependentViews() {
  globalThis.dispatchEvent?.(new Event(LANGUAGE_REFRESH_EVENT));
  if (globalThis.document) redrawLocalizedTexts();
  if (!ctx.isRegistryBuilt() || !shellOnScreen()) return;
  for (const { fn } of refreshers) fn();
}

// Tells the account service the interface language, once per new language.
// The account's own preferred locale counts as already sent.
export async function syncPreferredLocale(accountLocale) {
  if (!ctx.hasSession() || !ctx.sendPreferredLocale) return;
  if (accountLocale) knownAccountLocale = accountLocale;
  const language = storeLanguage();
  if (!language || language === knownAccountLocale || language === lastSentLocale) return;
  lastSentLocale = language;
  try {
    await ctx.sendPreferredLocale(language);
    knownAccountLocale = language;
  } catch {
    if (lastSentLocale === language) lastSentLocale = '';
  }
}

// The window's buttons (their titles, the pin, overlay and speech buttons)
// and the theme controls in the new language.
export function refreshWindowButtonTitles() {
  ctx.refreshWindowButtons();
  refreshThemeControls();
}

export function refreshThemeControls(_resolvedTheme) {
  ctx.showThemeMode(loadThemePreference());
  ctx.renderAccountMenu();
  if (globalThis.document) refreshSegmentedControls(globalThis.document);
}

export { getUiLanguage };
