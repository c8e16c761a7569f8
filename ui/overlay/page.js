// The overlay window's page: header, caption area, the window commands behind
// its buttons, the fullscreen presentation and the geometry upkeep. The
// transcript comes from the main window; the page only renders it.
// The rules are in page-rules.js, the markup in page-markup.js, the drawing
// in page-render.js and page-texts.js, the window's commands in
// page-window.js and page-fullscreen.js, what the main window sends in
// page-events.js; this module puts them together in order.
import {
  invoke as bridgeInvoke, listen as bridgeListen, emit as bridgeEmit, translate, DEFAULT_SETTINGS,
} from '../shared/index.js';
import { createCaptionState } from './caption-model.js';
import { START_FONT_PX, createPrefs } from './fullscreen.js';
import { pageMarkup, pageElements } from './page-markup.js';
import { createDrawn, createFrames, render, followNewest, followFit } from './page-render.js';
import { refreshControls, applyAll } from './page-texts.js';
import { bindFullscreen, setFullscreen } from './page-fullscreen.js';
import { bindFullWidth, loadPinned, bindWindowControls, startUpkeep } from './page-window.js';
import { listenToMain, bindViewToggle, askWhole } from './page-events.js';
import { loadSettings } from './page-settings.js';

// The page's state: its settings, the captions, the window's modes and the
// session as last told.
function initialPage() {
  return {
    settings: structuredClone({ ...DEFAULT_SETTINGS, overlay: { ...DEFAULT_SETTINGS.overlay } }),
    captions: createCaptionState(),
    pinned: false, fullWidth: false, fullscreen: false,
    status: 'disconnected', session: { status: 'disconnected', isRunning: false },
    lastBroadcastView: DEFAULT_SETTINGS.overlay.textView,
    fitted: START_FONT_PX,
  };
}

// The page's parts that its modules share: the document and window, the
// bridge, the elements, the state and what was drawn.
function pageParts(doc, win, { invoke, listen, emit }) {
  const app = doc.getElementById('overlay-app');
  if (!app) throw new Error('#overlay-app root not found');
  app.innerHTML = pageMarkup();
  const o = {
    doc, win, invoke, listen, emit, body: doc.body,
    ...pageElements(doc, app),
    windowCall: (command, args = {}) => invoke(`plugin:window|${command}`, args),
    frame: (f) => (typeof win.requestAnimationFrame === 'function' ? win.requestAnimationFrame(f) : setTimeout(f, 16)),
    page: initialPage(),
    drawn: createDrawn(),
    controlsTimer: null,
  };
  o.overlay = () => o.page.settings.overlay;
  o.frames = createFrames(o);
  o.page.render = () => render(o);
  o.page.setFullscreen = (on) => setFullscreen(o, on);
  return o;
}

// Starts the page in `doc`. `bridge` and `timers` default to the real ones;
// tests hand in their own.
export async function startOverlayPage({
  doc = globalThis.document, win = globalThis.window,
  bridge = { invoke: bridgeInvoke, listen: bridgeListen, emit: bridgeEmit },
} = {}) {
  const o = pageParts(doc, win, bridge);
  followNewest(o);
  followFit(o);
  o.prefs = createPrefs({ overlay: o.overlay, fittedSize: () => o.page.fitted, invoke: o.invoke });
  bindFullscreen(o);
  try {
    bindFullWidth(o);
    await loadPinned(o);
    bindWindowControls(o);
    await loadSettings(o);
    applyAll(o);
    await listenToMain(o);
    bindViewToggle(o);
    o.emit('overlay-request-session-state').catch(() => {});
    askWhole(o);
    refreshControls(o);
    startUpkeep(o);
  } catch (error) {
    // The reader gets what to do; the error's own words go to the log.
    console.warn('[Overlay] start-up failed:', error);
    o.el.status.textContent = translate('overlay.startFailed');
  }
  // As the main page does: start-up is over, the page hears the main window.
  doc.documentElement.dataset.startup = 'done';
  return o.page;
}
