// The main window's side of the caption overlay: what the main window
// believes about the overlay's visibility, the forwarding of the transcript
// and the session state to it, its buttons for the overlay and for its own
// window, and its answers to the overlay's requests.
import { invoke, emit, listen, translate, showToast, errorMessageOf } from '../shared/index.js';
import { setOverlayShown, isOverlayShown, saveSettingsNow, patchSettings } from '../shared/settings-model.js';
import { windowCall } from './shell-services.js';
import { transcriptMessage } from '../shared/transcript-delta.js';

export const VISIBILITY_CACHE_MS = 1000;
export const HIDDEN_RETRY_MS = 1000;
const TOAST_MS = 3500;

// The transcript sync and the session state, over injected parts so that
// tests can run them on a fake bus and a fake clock. `overlayVisible()`
// resolves the overlay window's visibility (it may reject).
export function createOverlaySync({ store, emit: send, overlayVisible, now = () => Date.now(), setTimer = setTimeout }) {
  let cache = null;
  let pending = false;
  let running = false;
  let retry = null;
  let lastStateKey = '';
  // The final list the overlay was last sent (null: it gets the whole list
  // next) and the number of that message.
  let sent = null;
  let seq = 0;

  async function visible() {
    if (cache && now() - cache.atMs < VISIBILITY_CACHE_MS) return cache.visible;
    let answer;
    try {
      answer = Boolean(await overlayVisible());
    } catch (error) {
      answer = !/window not found/i.test(String(error?.message ?? error));
    }
    cache = { visible: answer, atMs: now() };
    return answer;
  }

  async function loop() {
    running = true;
    try {
      while (pending) {
        if (!(await visible())) {
          if (retry === null) {
            retry = setTimer(() => {
              retry = null;
              if (!running && pending) void loop();
            }, HIDDEN_RETRY_MS);
          }
          return;
        }
        pending = false;
        const { finalTokens, provisionalTokens } = store.getState();
        seq += 1;
        const message = transcriptMessage(seq, sent, finalTokens, provisionalTokens);
        sent = finalTokens;
        await send('overlay-transcript-sync', message).catch(() => {
          // Not delivered: the next message carries the whole list.
          sent = null;
        });
      }
    } finally {
      running = false;
    }
  }

  return {
    request() {
      pending = true;
      if (!running) void loop();
    },
    // The overlay missed a message or has just started: it gets the whole
    // list next.
    requestWhole() {
      sent = null;
      this.request();
    },
    remember(shown) {
      cache = { visible: Boolean(shown), atMs: now() };
    },
    sendSessionState(force = false) {
      const { status, isRunning } = store.getState();
      const key = `${status}|${Boolean(isRunning)}`;
      if (!force && key === lastStateKey) return;
      lastStateKey = key;
      send('overlay-session-state', { status, isRunning: Boolean(isRunning) }).catch(() => {});
    },
  };
}

// Keeps `container`'s element children equal to `blocks` (HTML texts),
// rebuilding only the blocks that changed; a list that lost items at its head
// drops the matching children instead of rebuilding all of them.
export function updateBlockList(container, blocks) {
  for (const node of [...container.childNodes]) if (node.nodeType !== 1) node.remove();
  const held = (child) => child.__blockHtml;
  for (let i = 0; i < Math.min(3, blocks.length); i += 1) {
    const children = [...container.children];
    const at = children.findIndex((child) => held(child) === blocks[i]);
    if (at >= 0) {
      if (at >= i) for (const child of children.slice(i, at)) child.remove();
      break;
    }
  }
  const build = (html) => {
    const template = container.ownerDocument.createElement('template');
    template.innerHTML = html;
    const element = template.content.firstElementChild ?? container.ownerDocument.createElement('div');
    element.__blockHtml = html;
    return element;
  };
  blocks.forEach((html, i) => {
    const child = container.children[i];
    if (!child) container.appendChild(build(html));
    else if (held(child) !== html) child.replaceWith(build(html));
  });
  while (container.children.length > blocks.length) container.lastElementChild.remove();
}

// ---- the page's wiring ------------------------------------------------------------------

let store = null;
let sync = null;
const $ = (id) => globalThis.document?.getElementById(id) ?? null;

export function configureOverlayBridge({ store: windowStore }) {
  store = windowStore;
  sync = createOverlaySync({
    store,
    emit,
    overlayVisible: () => windowCall('is_visible', { label: 'overlay' }),
  });
}

export function requestOverlaySync() {
  sync?.request();
}

export function sendOverlaySessionState(force = false) {
  sync?.sendSessionState(force);
}

function setBelief(shown) {
  setOverlayShown(shown);
  sync?.remember(shown);
  refreshOverlayButtons();
}

export function refreshOverlayButtons() {
  const toggle = $('overlay-toggle-btn');
  if (toggle) {
    const shown = isOverlayShown();
    toggle.classList.toggle('active', shown);
    const title = translate(shown ? 'ui.hideOverlay' : 'ui.showOverlay');
    toggle.title = title;
    toggle.setAttribute('aria-label', title);
  }
  const speaker = $('overlay-speaker-toggle-btn');
  if (speaker && store) {
    const on = Boolean(store.getState().settings?.overlay?.showSpeakerNames);
    speaker.classList.toggle('active', on);
    speaker.setAttribute('aria-pressed', String(on));
    speaker.title = translate('live.showSpeakerNames');
    speaker.setAttribute('aria-label', translate('live.showSpeakerNames'));
  }
  refreshAppFullscreenButton();
}

export function refreshPinButton(onTop) {
  const pin = $('main-pin-btn');
  if (!pin) return;
  pin.classList.toggle('pinned', Boolean(onTop));
  const title = translate(onTop ? 'ui.disableAlwaysOnTop' : 'ui.enableAlwaysOnTop');
  pin.title = title;
  pin.setAttribute('aria-label', title);
}

const failed = (error) => showToast(`${translate('status.overlayToggleFailed')}: ${errorMessageOf(error)}`, TOAST_MS);

async function toggleOverlay() {
  const shown = !isOverlayShown();
  try {
    await invoke('set_overlay_visibility', { visible: shown });
  } catch (error) {
    failed(error);
    return;
  }
  setBelief(shown);
  if (shown) requestOverlaySync();
  saveSettingsNow().catch(() => {});
}

async function openSubtitlesFullscreen() {
  try {
    await invoke('set_overlay_visibility', { visible: true });
    setBelief(true);
    requestOverlaySync();
    await invoke('set_overlay_cover_screen', { enabled: true });
    sendOverlaySessionState(true);
    saveSettingsNow().catch(() => {});
  } catch (error) {
    failed(error);
  }
}

function toggleSpeakerNames() {
  const saved = patchSettings({ overlay: { showSpeakerNames: !store.getState().settings.overlay?.showSpeakerNames } }, { save: 'now' });
  refreshOverlayButtons();
  saved.catch(() => {});
}

const PREF_KEYS = ['fullscreenAutoFit', 'fullscreenFontSize', 'showSpeakerNames'];

function onOverlaySettings(payload) {
  if (!payload || typeof payload !== 'object' || !store) return;
  const settings = store.getState().settings;
  const current = settings.overlay ?? {};
  if (PREF_KEYS.every((key) => payload[key] === current[key])) return;
  const overlay = Object.fromEntries(PREF_KEYS.filter((key) => Object.hasOwn(payload, key)).map((key) => [key, payload[key]]));
  void patchSettings({ overlay }, { save: 'none' });
  refreshOverlayButtons();
}

// ---- the main window's own fullscreen ---------------------------------------------------

let appFullscreen = false;

function refreshAppFullscreenButton() {
  const button = $('app-fullscreen-btn');
  if (!button) return;
  button.classList.toggle('active', appFullscreen);
  button.setAttribute('aria-pressed', String(appFullscreen));
  const title = translate(appFullscreen ? 'live.appExitFullscreen' : 'live.appFullscreen');
  button.title = title;
  button.setAttribute('aria-label', title);
}

async function setAppFullscreen(on) {
  try {
    await windowCall('set_fullscreen', { value: on });
  } catch (error) {
    console.warn('[App] fullscreen toggle failed', error);
    return;
  }
  appFullscreen = on;
  const shell = globalThis.document?.querySelector('.shell');
  if (shell) shell.toggleAttribute('data-focus', on);
  refreshAppFullscreenButton();
}

function watchAppFullscreen() {
  const shell = globalThis.document?.querySelector('.shell');
  if (shell && typeof globalThis.MutationObserver === 'function') {
    new globalThis.MutationObserver(() => {
      if (appFullscreen && shell.getAttribute('data-screen') !== 'live') void setAppFullscreen(false);
    }).observe(shell, { attributes: true, attributeFilter: ['data-screen'] });
  }
  globalThis.addEventListener?.('resize', async () => {
    if (!appFullscreen) return;
    let still = true;
    try {
      still = Boolean(await windowCall('is_fullscreen'));
    } catch {
      still = true;
    }
    if (!still) {
      appFullscreen = false;
      shell?.removeAttribute('data-focus');
      refreshAppFullscreenButton();
    }
  });
}

// ---- binding --------------------------------------------------------------------------

let buttonsBound = false;

// Binds the live screen's overlay buttons and the app fullscreen button;
// called after the live screen's markup is in place.
export function bindOverlayButtons() {
  if (buttonsBound) return;
  const toggle = $('overlay-toggle-btn');
  if (!toggle) return;
  buttonsBound = true;
  toggle.addEventListener('click', () => void toggleOverlay());
  $('overlay-fullscreen-btn')?.addEventListener('click', () => void openSubtitlesFullscreen());
  $('overlay-speaker-toggle-btn')?.addEventListener('click', () => toggleSpeakerNames());
  $('app-fullscreen-btn')?.addEventListener('click', () => void setAppFullscreen(!appFullscreen));
  watchAppFullscreen();
  refreshOverlayButtons();
}

let eventsBound = false;

export async function bindOverlayEvents() {
  if (eventsBound) return;
  eventsBound = true;
  try {
    await listen('overlay-settings-updated', (event) => onOverlaySettings(event?.payload));
    await listen('overlay-visibility-changed', (event) => setBelief(Boolean(event?.payload?.visible)));
    await listen('overlay-request-session-state', () => sendOverlaySessionState(true));
    await listen('overlay-request-transcript', () => sync?.requestWhole());
  } catch (error) {
    eventsBound = false;
    console.warn('[App] Overlay events not subscribed:', error);
  }
}

export const offers = Object.freeze({
  overlay: {
    refreshOverlayButtons: () => refreshOverlayButtons(),
    refreshPinButton: (onTop) => refreshPinButton(onTop),
    pushTranscriptToOverlay: () => requestOverlaySync(),
  },
});
