// Main window entry. The theme is applied as soon as this module runs, before
// the settings are read; the screens attach to #app.
import { initTheme, setUiLanguage, DEFAULT_SETTINGS } from '../shared/index.js';

initTheme();
setUiLanguage(DEFAULT_SETTINGS.uiLanguage);
