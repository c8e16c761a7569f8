import { localizeErrorCodes, translate } from './strings.js';
import { showMessageText } from './localized-text.js';

const ICONS = { success: '✅', error: '❌', warning: '⚠️', info: 'ℹ️' };
const OUT_MS = 300;

let container = null;
// The toasts on screen, each with what starts its timer again.
const restarts = new WeakMap();

// Toasts stand above the controls marked data-toast-clear that are on
// screen (the live screen's Start and Stop), never over them.
function keepClearOfControls(box) {
  const view = document.defaultView;
  let bottom = 0;
  for (const el of document.querySelectorAll('[data-toast-clear]')) {
    if (el.closest('[hidden]') || (typeof el.checkVisibility === 'function' && !el.checkVisibility())) continue;
    const rect = el.getBoundingClientRect();
    if (rect.height > 0) bottom = Math.max(bottom, view.innerHeight - rect.top);
  }
  box.style.setProperty('--toast-clear', `${Math.max(0, Math.round(bottom))}px`);
}

function toastContainer() {
  if (!container || !container.isConnected) {
    container = document.createElement('div');
    container.className = 'toast-container';
    document.body.appendChild(container);
  }
  keepClearOfControls(container);
  return container;
}

// The toast of `type` showing `text` that is not leaving, else null.
function sameOnScreen(box, type, text) {
  for (const toast of box.children) {
    if (toast.classList.contains('toast-out') || !toast.classList.contains(`toast-${type}`)) continue;
    if (toast.querySelector('.toast-message')?.textContent === text) return toast;
  }
  return null;
}

// A notice with the same text and kind as one on screen is not stacked: the
// one on screen stays for `duration` from now.
export function showToast(message, kind = 'info', duration = 4000) {
  const type = Object.hasOwn(ICONS, kind) ? kind : 'info';
  // A message drawn by a function, or a whole text of the tables, follows a
  // language change; any other text from the old language is taken down.
  const shown = typeof message === 'function' ? () => localizeErrorCodes(message()) : localizeErrorCodes(message);
  const box = toastContainer();
  const restart = restarts.get(sameOnScreen(box, type, String(typeof shown === 'function' ? shown() : shown ?? '')));
  if (restart) {
    restart(duration);
    return;
  }
  const toast = document.createElement('div');
  toast.className = `toast toast-${type}`;

  const icon = document.createElement('span');
  icon.className = 'toast-icon';
  icon.textContent = ICONS[type];
  const text = document.createElement('span');
  text.className = 'toast-message';
  const close = document.createElement('button');
  close.type = 'button';
  close.className = 'toast-close';
  close.textContent = '×';
  close.setAttribute('data-i18n-aria-label', 'settings.close');
  close.setAttribute('aria-label', translate('settings.close'));
  toast.append(icon, text, close);

  let timer = null;
  const dismiss = () => {
    if (toast.classList.contains('toast-out')) return;
    clearTimeout(timer);
    toast.classList.add('toast-out');
    setTimeout(() => toast.remove(), OUT_MS);
  };
  close.addEventListener('click', dismiss);
  showMessageText(text, shown, dismiss);
  box.appendChild(toast);
  restarts.set(toast, (ms) => {
    clearTimeout(timer);
    timer = setTimeout(dismiss, ms);
  });
  timer = setTimeout(dismiss, duration);
}
