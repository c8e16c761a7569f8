// The local-AI preparation modal on the live screen. A view is
// { title, message, label, detail, percent, indeterminate, state }: texts that
// are absent or empty leave their element as it is; a text may also be a
// function, which draws it again when the interface language changes. The
// state "notice" shows a message without the progress parts; it stays until
// the user closes it or a view with another state replaces it.
// Once the user closes the modal it stays closed until the dismissal is
// cleared (a new preparation, a download button, a session start).
import { setLocalizedText, clampPercent } from '../../shared/index.js';
import { holdDialog } from '../../shared/dialog.js';
import { elementById } from '../registry.js';

let dismissed = false;
let hideTimer = null;
// The keyboard and focus rules while the modal is shown.
let release = null;

const modal = () => elementById('local-prep-modal');

function cancelHide() {
  if (hideTimer !== null) clearTimeout(hideTimer);
  hideTimer = null;
}

function writeText(id, text) {
  const node = elementById(id);
  if (!node || text === undefined || text === null) return;
  if (typeof text === 'function') {
    setLocalizedText(node, text);
    return;
  }
  if (String(text) === '') return;
  setLocalizedText(node, () => String(text));
}

// Renders the view without showing the modal.
export function updateLocalPrep(view = {}) {
  const m = modal();
  if (!m) return;
  m.classList.toggle('local-prep-done', view.state === 'done');
  m.classList.toggle('local-prep-error', view.state === 'error');
  m.classList.toggle('local-prep-notice', view.state === 'notice');
  writeText('local-prep-title', view.title);
  writeText('local-prep-message', view.message);
  writeText('local-prep-label', view.label);
  writeText('local-prep-detail', view.detail);
  // "Use cloud instead" only where the view does not say the cloud is out of reach.
  const cloud = elementById('local-prep-use-cloud');
  if (cloud && typeof view.cloudOffer === 'boolean') cloud.hidden = !view.cloudOffer;
  const hasPercent = view.percent !== null && view.percent !== undefined;
  const indeterminate = view.indeterminate ?? !hasPercent;
  const percent = clampPercent(view.percent);
  const percentEl = elementById('local-prep-percent');
  if (percentEl) percentEl.textContent = view.state === 'error' ? '' : indeterminate ? '...' : `${Math.round(percent)}%`;
  const bar = elementById('local-prep-bar');
  if (bar) {
    bar.classList.toggle('indeterminate', indeterminate);
    if (!indeterminate) {
      bar.style.width = `${percent}%`;
      bar.style.transform = '';
    }
  }
}

export function openLocalPrep(view = {}) {
  if (dismissed) return;
  const m = modal();
  if (!m) return;
  cancelHide();
  m.hidden = false;
  m.classList.remove('hidden');
  updateLocalPrep(view);
  // Escape is the close button: the preparation goes on behind it.
  release ??= holdDialog(m.querySelector('[role="dialog"]') ?? m, { layer: m, onCancel: dismissLocalPrep, initialFocus: '#local-prep-close' });
}

export function hideLocalPrep() {
  cancelHide();
  const m = modal();
  if (!m) return;
  m.hidden = true;
  m.classList.add('hidden');
  m.classList.remove('local-prep-done', 'local-prep-error', 'local-prep-notice');
  release?.();
  release = null;
}

export function dismissLocalPrep() {
  dismissed = true;
  hideLocalPrep();
}

export function scheduleLocalPrepHide(ms) {
  cancelHide();
  hideTimer = setTimeout(() => {
    hideTimer = null;
    hideLocalPrep();
  }, ms);
}

export function localPrepVisible() {
  const m = modal();
  return Boolean(m) && !m.hidden && !m.classList.contains('hidden');
}

// Whether the modal is showing a notice, which the progress of a preparation
// that downloads nothing leaves in place.
export function localPrepShowsNotice() {
  return localPrepVisible() && modal().classList.contains('local-prep-notice');
}

export function clearLocalPrepDismissal() {
  dismissed = false;
}

export function localPrepDismissed() {
  return dismissed;
}
