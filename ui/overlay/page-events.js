// What the main window and the program tell the overlay page: the overlay
// settings, the UI language, the window's layout, the transcript (whole,
// then what changed), the connection status and the session's state; and
// the view toggle's choice. Each takes the page's parts `o`.
import { setUiLanguage } from '../shared/index.js';
import { applySync, applyResponse, applyClear, MAX_FINAL_TOKENS } from './caption-model.js';
import { applyTranscriptMessage } from '../shared/transcript-delta.js';
import { incomingOverlaySettings } from './page-rules.js';
import { requestRender, requestCaptions, currentView } from './page-render.js';
import { refreshStatus, refreshHeaderButtons, refreshToggle, refreshControls, applyTexts, applyAll } from './page-texts.js';
import { setFullscreen } from './page-fullscreen.js';
import { reloadSpeakerLabels } from './page-settings.js';

// The whole transcript asked for again.
export const askWhole = (o) => o.emit('overlay-request-transcript').catch(() => {});

function layoutUpdated(o, payload) {
  const { page, body } = o;
  page.fullWidth = Boolean(payload?.isFullWidth);
  body.classList.toggle('is-fullwidth', page.fullWidth);
  refreshHeaderButtons(o);
  if (typeof payload?.isFullscreen !== 'boolean') return;
  setFullscreen(o, payload.isFullscreen);
  o.invoke('get_overlay_pinned', {}).then((pinned) => {
    page.pinned = Boolean(pinned);
    refreshHeaderButtons(o);
  }).catch(() => {});
}

async function listenToSettings(o) {
  const { page, listen } = o;
  await listen('overlay-settings-updated', ({ payload }) => {
    if (!payload || typeof payload !== 'object') return;
    page.settings.overlay = incomingOverlaySettings(o.overlay(), payload, page.lastBroadcastView, o.prefs.pending());
    page.lastBroadcastView = payload.textView;
    void reloadSpeakerLabels(o).then(() => applyAll(o));
    applyAll(o);
  });
  await listen('ui-language-updated', ({ payload }) => {
    if (typeof payload?.language === 'string') setUiLanguage(payload.language);
    applyTexts(o);
    requestRender(o);
  });
  await listen('overlay-layout-updated', ({ payload }) => layoutUpdated(o, payload));
}

// The main window sends the whole transcript first, then what changed; a
// message that does not follow the last one asks for the whole again. The
// service's own responses are read only until the main window's first
// message: from then on the page no longer asks for them.
async function listenToTranscript(o) {
  const { page, listen } = o;
  let held = { seq: null, finalTokens: [], provisionalTokens: [] };
  let stopResponses = null;
  const synced = () => {
    stopResponses?.();
    stopResponses = null;
  };
  await listen('overlay-transcript-sync', ({ payload }) => {
    const next = applyTranscriptMessage(held, payload, MAX_FINAL_TOKENS);
    if (!next) {
      askWhole(o);
      return;
    }
    held = next;
    applySync(page.captions, next);
    synced();
    requestCaptions(o);
  });
  stopResponses = await listen('transcript-response', ({ payload }) => {
    if (applyResponse(page.captions, payload)) requestCaptions(o);
  });
  if (page.captions.synced) synced();
  await listen('transcript-clear', () => {
    applyClear(page.captions);
    requestRender(o);
  });
}

async function listenToSession(o) {
  const { page, listen } = o;
  await listen('connection-status', ({ payload }) => {
    page.status = String(payload?.status ?? 'disconnected');
    refreshStatus(o);
  });
  // The main window's answer tells an overlay opened during a session what
  // the session is doing before its next status change.
  await listen('overlay-session-state', ({ payload }) => {
    page.session = { status: String(payload?.status ?? 'disconnected'), isRunning: Boolean(payload?.isRunning) };
    page.status = page.session.status;
    refreshStatus(o);
    refreshControls(o);
  });
}

export async function listenToMain(o) {
  await listenToSettings(o);
  await listenToTranscript(o);
  await listenToSession(o);
}

// The view buttons set the hidden select, whose change is the choice; the
// toggle's presses do not reach the header (which drags the window).
export function bindViewToggle(o) {
  const { el, win, toggle } = o;
  for (const b of o.segButtons) {
    b.addEventListener('click', () => {
      el.select.value = b.dataset.overlayView || 'both';
      el.select.dispatchEvent(new win.Event('change'));
    });
  }
  el.select.addEventListener('change', () => {
    o.overlay().textView = currentView(o);
    refreshToggle(o);
    requestRender(o);
  });
  for (const node of [toggle, el.select]) {
    node.addEventListener('mousedown', (event) => event.stopPropagation());
    node.addEventListener('click', (event) => event.stopPropagation());
  }
}
