// Overlay window entry; the caption view attaches to #overlay-app.
import '../shared/index.js';
