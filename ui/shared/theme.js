// Light, dark or the system's choice. The preference lives in the page's
// local storage; the resolved theme is the data-theme attribute on the
// document element and the body, which the design tokens follow.
export const THEME_STORAGE_KEY = 'parlevo_theme';
const PREFERENCES = new Set(['light', 'dark', 'system']);
const DARK_QUERY = '(prefers-color-scheme: dark)';

export function loadThemePreference() {
  try {
    const value = globalThis.localStorage.getItem(THEME_STORAGE_KEY);
    return PREFERENCES.has(value) ? value : 'system';
  } catch {
    return 'system';
  }
}

export function saveThemePreference(preference) {
  try {
    globalThis.localStorage.setItem(THEME_STORAGE_KEY, preference);
  } catch {
    // The theme stays applied for this run only.
  }
}

export function systemTheme() {
  if (typeof globalThis.matchMedia !== 'function') return 'dark';
  return globalThis.matchMedia(DARK_QUERY).matches ? 'dark' : 'light';
}

export function resolveTheme(preference) {
  return preference === 'light' || preference === 'dark' ? preference : systemTheme();
}

export function applyTheme(preference) {
  const resolved = resolveTheme(preference);
  const doc = globalThis.document;
  if (doc) {
    doc.documentElement.setAttribute('data-theme', resolved);
    doc.body?.setAttribute('data-theme', resolved);
  }
  return resolved;
}

let watching = false;

// Applies the stored preference and, once per page, follows the system's
// colour scheme while the preference is "system". `onSystemChange` receives
// the newly resolved theme.
export function initTheme(onSystemChange) {
  const resolved = applyTheme(loadThemePreference());
  if (!watching && typeof globalThis.matchMedia === 'function') {
    watching = true;
    globalThis.matchMedia(DARK_QUERY).addEventListener('change', () => {
      if (loadThemePreference() !== 'system') return;
      const next = applyTheme('system');
      onSystemChange?.(next);
    });
  }
  return resolved;
}
