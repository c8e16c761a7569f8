// Overlay window entry; the caption view attaches to #overlay-app.
import { startOverlayPage } from './page.js';

startOverlayPage().catch((error) => console.error('[Overlay] start failed:', error));
