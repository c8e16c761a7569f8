// The overlay window's own commands: full width, pin, resizing and dragging
// by the header, and the geometry upkeep that keeps the program's record of
// the window in step. Each takes the page's parts `o`.
import { refreshHeaderButtons } from './page-texts.js';

export const GEOMETRY_UPKEEP_MS = 4000;
const NO_DRAG = 'button, .overlay-pill, .overlay-lang-toggle, .overlay-seg-btn, select, option';

// In the full-width band the window resizes downwards only and is kept in
// the band after a drag.
const inBand = (o) => o.page.fullWidth;

export function bindFullWidth(o) {
  const { el, page, body } = o;
  el.fullWidth.addEventListener('click', async () => {
    try {
      page.fullWidth = Boolean(await o.invoke('show_overlay_full_width', {}));
      body.classList.toggle('is-fullwidth', page.fullWidth);
      refreshHeaderButtons(o);
    } catch {
      // the page stays as it was
    }
  });
}

export async function loadPinned(o) {
  try {
    o.page.pinned = Boolean(await o.invoke('get_overlay_pinned', {}));
  } catch (error) {
    console.warn('[Overlay] pin state unavailable', error);
  }
}

export function bindWindowControls(o) {
  const { el, page, header, doc } = o;
  el.pin.addEventListener('click', async () => {
    try {
      page.pinned = Boolean(await o.invoke('set_overlay_pinned', { pinned: !page.pinned }));
      refreshHeaderButtons(o);
    } catch {
      // the page stays as it was
    }
  });
  el.resize.addEventListener('mousedown', (event) => {
    event.preventDefault();
    o.windowCall('start_resize_dragging', { direction: inBand(o) ? 'South' : 'SouthEast' }).catch(() => {});
  });
  header.addEventListener('mousedown', (event) => {
    if (page.fullscreen || event.button !== 0 || event.target?.closest?.(NO_DRAG)) return;
    o.windowCall('start_dragging').catch(() => {});
  });
  doc.addEventListener('mouseup', () => {
    if (inBand(o)) o.invoke('maintain_overlay_full_width', {}).catch(() => {});
  });
}

async function upkeep(o) {
  // A hidden window neither moves nor changes size: nothing to report.
  if (o.page.fullscreen || o.doc.visibilityState === 'hidden') return;
  try {
    await o.invoke('maintain_overlay_full_width', {});
    const [position, size] = await Promise.all([o.windowCall('outer_position'), o.windowCall('outer_size')]);
    await o.invoke('sync_window_state', {
      payload: { label: 'overlay', position: { x: position.x, y: position.y }, size: { width: size.width, height: size.height } },
    });
  } catch {
    // the next round tries again
  }
}

export function startUpkeep(o) {
  void upkeep(o);
  setInterval(() => upkeep(o), GEOMETRY_UPKEEP_MS);
}
