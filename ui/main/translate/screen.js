// The translate screen ("Text & images"): typed text translated on this
// computer first and by the account service when that gives nothing usable;
// pictures sent to the service as background jobs, followed in the history,
// opened with their recognised text laid over them, zoomed and panned.
// The state and its rules are in state.js and logic.js, the drawing in
// view.js and zoom.js, the requests in text.js, jobs.js and picture.js; this
// module binds the controls to them.
import { translate } from '../../shared/index.js';
import { zoomIn, zoomOut } from './logic.js';
import { initialTranslateState, copyPick, COPIED_MS } from './state.js';
import { status, drawMode, drawHistory, drawOverlay, applyLayers, drawFlags } from './view.js';
import { setZoom, setFullscreen, bindPan } from './zoom.js';
import { translateText } from './text.js';
import { recognize, loadHistory, deleteJob, resetJobs } from './jobs.js';
import { pictureChosen, openJob } from './picture.js';

const P = 'imageTranslateDesktop';

function applyMode(c) {
  drawMode(c);
  setFullscreen(c, false);
  const text = c.s.mode === 'text';
  status(c, translate(text ? `${P}.enterTextToTranslate` : `${P}.selectImageToStart`));
  if (!text) void loadHistory(c);
}

function copyResult(c) {
  const pick = copyPick(c.$('image-translate-translated-text')?.textContent, c.$('image-translate-source-text')?.textContent,
    translate(`${P}.noContentYet`));
  if (!pick) return;
  void c.d.writeClipboard(pick);
  const button = c.$('image-translate-copy');
  if (!button) return;
  button.textContent = translate('translateScreen.copied');
  c.d.clearTimeout(c.s.copiedTimer);
  c.s.copiedTimer = c.d.setTimeout(() => {
    button.textContent = translate('translateScreen.copy');
  }, COPIED_MS);
}

// A history row's buttons: open, ask to delete, cancel, delete.
function historyClicked(c, event) {
  const button = event.target.closest('[data-act]');
  const id = button?.closest('[data-job-id]')?.dataset.jobId;
  if (!id) return;
  const act = button.dataset.act;
  if (act === 'open') void openJob(c, id);
  else if (act === 'confirm-delete') void deleteJob(c, id);
  else if (act === 'delete' || act === 'cancel-delete') {
    c.s.confirmDelete = act === 'delete' ? id : null;
    drawHistory(c);
  }
}

function bindControls(c) {
  const on = (id, type, fn) => c.$(id)?.addEventListener(type, fn);
  const mode = (next) => () => {
    c.s.mode = next;
    applyMode(c);
  };
  on('image-translate-mode-text', 'click', mode('text'));
  on('image-translate-mode-image', 'click', mode('image'));
  on('image-translate-text-process', 'click', () => void translateText(c));
  on('image-translate-file', 'change', () => void pictureChosen(c));
  on('image-translate-process', 'click', () => void recognize(c));
  on('image-translate-history-refresh', 'click', () => void loadHistory(c));
  on('image-translate-history-list', 'click', (event) => historyClicked(c, event));
  on('image-translate-preview-image', 'load', () => drawOverlay(c));
  on('image-translate-show-source', 'change', () => applyLayers(c));
  on('image-translate-show-translation', 'change', () => applyLayers(c));
  on('image-translate-zoom-in', 'click', () => setZoom(c, zoomIn(c.s.zoom)));
  on('image-translate-zoom-out', 'click', () => setZoom(c, zoomOut(c.s.zoom)));
  on('image-translate-zoom-fit', 'click', () => setZoom(c, 1));
  on('image-translate-fullscreen', 'click', () => setFullscreen(c, !c.s.fullscreen));
  c.d.root.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && c.s.fullscreen) setFullscreen(c, false);
  });
  on('image-translate-copy', 'click', () => copyResult(c));
  on('image-translate-source', 'change', () => drawFlags(c));
  on('image-translate-target', 'change', () => drawFlags(c));
}

// `deps`: root, invoke, images (the account client's image-translate
// resources), hasSession(), generation(), uiLocale(),
// flagUrl(code), writeClipboard(text), now(), setInterval, clearInterval,
// setTimeout, clearTimeout, readDataUrl(file), createObjectURL,
// revokeObjectURL.
export function createTranslateScreen(deps) {
  // The parts the screen's modules share: the services, the state and the
  // look-up of the screen's elements.
  const c = { d: deps, s: initialTranslateState(), $: (id) => deps.root.querySelector(`#${id}`) };
  return {
    bind() {
      bindControls(c);
      bindPan(c);
      applyLayers(c);
    },
    shown: () => applyMode(c),
    renderHistory: () => {
      drawHistory(c);
      drawFlags(c);
    },
    renderFlags: () => drawFlags(c),
    resetTranslate: () => resetJobs(c),
    state: () => c.s,
  };
}
