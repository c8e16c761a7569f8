// The picture's zoom, its pan by dragging, the wheel with Ctrl and the full
// screen view. Each takes the screen's parts `c` ({d, s, $}).
import { translate } from '../../shared/index.js';
import { wheelZoom, ZOOM_MIN } from './logic.js';
import { centredScroll } from './state.js';

const P = 'imageTranslateDesktop';

export function setZoom(c, next) {
  const viewport = c.$('image-translate-viewport');
  const stage = c.$('image-translate-stage');
  const before = c.s.zoom;
  c.s.zoom = next;
  if (stage) stage.style.width = `${next * 100}%`;
  const level = c.$('image-translate-zoom-level');
  if (level) level.textContent = `${Math.round(next * 100)}%`;
  if (!viewport) return;
  viewport.classList.toggle('zoomed', next > ZOOM_MIN);
  const scroll = centredScroll(viewport, before, next);
  viewport.scrollLeft = scroll.left;
  viewport.scrollTop = scroll.top;
}

export function setFullscreen(c, on) {
  c.s.fullscreen = on;
  c.$('image-translate-preview')?.classList.toggle('fullscreen', on);
  const button = c.$('image-translate-fullscreen');
  if (!button) return;
  const key = on ? `${P}.exitFullscreen` : `${P}.fullscreen`;
  button.setAttribute('data-i18n', key);
  button.textContent = translate(key);
}

// Ctrl (or Cmd) with the wheel zooms; a zoomed picture is dragged with the
// main button.
export function bindPan(c) {
  const viewport = c.$('image-translate-viewport');
  if (!viewport) return;
  let drag = null;
  viewport.addEventListener('wheel', (event) => {
    if (!event.ctrlKey && !event.metaKey) return;
    event.preventDefault();
    setZoom(c, wheelZoom(c.s.zoom, event.deltaY));
  }, { passive: false });
  viewport.addEventListener('pointerdown', (event) => {
    if (event.button !== 0 || c.s.zoom <= ZOOM_MIN) return;
    drag = { x: event.clientX, y: event.clientY, left: viewport.scrollLeft, top: viewport.scrollTop, id: event.pointerId };
    viewport.setPointerCapture?.(event.pointerId);
    viewport.classList.add('dragging');
  });
  viewport.addEventListener('pointermove', (event) => {
    if (!drag || event.pointerId !== drag.id) return;
    viewport.scrollLeft = drag.left - (event.clientX - drag.x);
    viewport.scrollTop = drag.top - (event.clientY - drag.y);
  });
  const end = (event) => {
    if (!drag || event.pointerId !== drag.id) return;
    viewport.releasePointerCapture?.(event.pointerId);
    viewport.classList.remove('dragging');
    drag = null;
  };
  viewport.addEventListener('pointerup', end);
  viewport.addEventListener('pointercancel', end);
}
