// The interface languages, each named in its own language. This order (vi
// first) is the one of the sign-in picker and the account menu.
export const UI_LANGUAGES = Object.freeze([
  { code: 'vi', name: 'Tiếng Việt' },
  { code: 'en', name: 'English' },
  { code: 'de', name: 'Deutsch' },
  { code: 'ja', name: '日本語' },
  { code: 'zh', name: '中文' },
  { code: 'ko', name: '한국어' },
  { code: 'pt', name: 'Português' },
  { code: 'es', name: 'Español' },
  { code: 'fr', name: 'Français' },
  { code: 'it', name: 'Italiano' },
  { code: 'id', name: 'Bahasa Indonesia' },
  { code: 'th', name: 'ไทย' },
]);

// The settings screen lists English first.
export const SETTINGS_UI_LANGUAGE_ORDER = Object.freeze([
  'en', 'vi', 'de', 'ja', 'zh', 'ko', 'pt', 'es', 'fr', 'it', 'id', 'th',
]);
