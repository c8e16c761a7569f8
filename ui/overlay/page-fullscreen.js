// The overlay's fullscreen presentation in the page: entering and leaving
// it, the controls that hide while the pointer rests, the way back to the
// main window, the pause pill, the font and speaker preferences and the
// theme's colours. Each takes the page's parts `o`.
import { loadThemePreference, resolveTheme, THEME_STORAGE_KEY } from '../shared/index.js';
import { CONTROLS_HIDE_MS } from './fullscreen.js';
import { requestRender, requestFit } from './page-render.js';
import { refreshControls, applyColors } from './page-texts.js';
import { reloadSpeakerLabels } from './page-settings.js';

export function bumpControls(o) {
  const { body, header, doc } = o;
  body.classList.remove('controls-hidden');
  clearTimeout(o.controlsTimer);
  o.controlsTimer = setTimeout(() => {
    if (o.page.fullscreen && !header.matches(':hover') && !header.contains(doc.activeElement)) body.classList.add('controls-hidden');
  }, CONTROLS_HIDE_MS);
}

const followTheme = (o) => {
  o.body.dataset.fsTheme = resolveTheme(loadThemePreference());
  applyColors(o);
};

export function setFullscreen(o, on) {
  o.page.fullscreen = on;
  o.body.classList.toggle('is-fullscreen', on);
  followTheme(o);
  if (on) void reloadSpeakerLabels(o).then(() => requestRender(o));
  requestFit(o, true);
  refreshControls(o);
  bumpControls(o);
  requestRender(o);
}

async function leaveFullscreen(o) {
  try {
    await o.invoke('set_overlay_cover_screen', { enabled: false });
    setFullscreen(o, false);
    return true;
  } catch (error) {
    console.warn('[Overlay] could not leave fullscreen', error);
    return false;
  }
}

async function toggleCover(o) {
  if (o.page.fullscreen) {
    await leaveFullscreen(o);
    return;
  }
  try {
    setFullscreen(o, Boolean(await o.invoke('set_overlay_cover_screen', { enabled: true })));
  } catch (error) {
    console.warn('[Overlay] could not enter fullscreen', error);
  }
}

async function backToApp(o) {
  await leaveFullscreen(o);
  try {
    await o.windowCall('unminimize', { label: 'main' });
    await o.windowCall('show', { label: 'main' });
    await o.windowCall('set_focus', { label: 'main' });
  } catch (error) {
    console.warn('[Overlay] could not focus the main window', error);
  }
}

// A− / A+, auto-fit and the speaker names: saved by the preferences, then
// drawn (and refitted for auto-fit).
function bindPreferences(o) {
  const { el, prefs } = o;
  const after = (change, refit = false) => () => {
    change();
    refreshControls(o);
    requestRender(o);
    if (refit) requestFit(o, true);
  };
  el.fontDown.addEventListener('click', after(() => prefs.step(false)));
  el.fontUp.addEventListener('click', after(() => prefs.step(true)));
  el.autoFit.addEventListener('click', after(() => prefs.toggleAutoFit(), true));
  el.speaker.addEventListener('click', after(() => prefs.toggleSpeaker()));
}

export function bindFullscreen(o) {
  const { el, doc, win } = o;
  el.cover.addEventListener('click', () => toggleCover(o));
  el.back.addEventListener('click', () => backToApp(o));
  el.pause.addEventListener('click', () => o.emit('overlay-request-pause-toggle').catch(() => {}));
  bindPreferences(o);
  // The controls hide in fullscreen only: outside it a move or a key has
  // nothing to show again.
  doc.addEventListener('mousemove', () => {
    if (o.page.fullscreen) bumpControls(o);
  });
  doc.addEventListener('keydown', (event) => {
    if (o.page.fullscreen) bumpControls(o);
    if (event.key === 'Escape' && o.page.fullscreen) void leaveFullscreen(o);
  });
  win.addEventListener('storage', (event) => {
    if (event.key === THEME_STORAGE_KEY) followTheme(o);
  });
  win.matchMedia?.('(prefers-color-scheme: dark)').addEventListener?.('change', () => followTheme(o));
}
