// The module shared by both windows: interface strings, theme, text helpers,
// default settings and the bridge to the desktop program.
export * from './languages.js';
export * from './strings.js';
export * from './theme.js';
export * from './format.js';
export * from './toast.js';
export * from './localized-text.js';
export * from './forms.js';
export * from './segmented.js';
export * from './save.js';
export * from './bridge.js';
export * from './default-settings.js';
