// Overlay window entry; the caption view attaches to #overlay-app.
import { startOverlayPage } from './page.js';
// Every language's strings before the page runs: it shows the main window's language.
import '../shared/string-tables.js';

startOverlayPage().catch((error) => console.error('[Overlay] start failed:', error));
