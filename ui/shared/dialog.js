// Keyboard and focus rules shared by every dialog of the pages. While a
// dialog is open, focus is inside it: it moves in on open, Tab and Shift+Tab
// go round its own controls, and on close it returns to the control that had
// it before (when that is still on the page). A modal dialog makes the rest
// of the page inert, so what it says with `aria-modal` is true; Escape
// cancels where the opener gives a cancel. Dialogs opened over each other
// stack: only the newest one takes the keys.

const FOCUSABLE = [
  'a[href]', 'button:not([disabled])', 'input:not([disabled]):not([type="hidden"])', 'select:not([disabled])',
  'textarea:not([disabled])', '[tabindex]:not([tabindex="-1"])', 'audio[controls]', 'video[controls]',
  '[contenteditable="true"]',
].join(',');

const openDialogs = [];

function shown(el) {
  if (el.closest('[hidden]')) return false;
  if (typeof el.checkVisibility === 'function') return el.checkVisibility();
  return el.getClientRects().length > 0;
}

// The controls Tab reaches in `root`, in order. Of a radio group only the
// checked button (else the first) is a stop, as the browser does.
export function focusableIn(root) {
  const seenGroups = new Set();
  const out = [];
  const all = [...root.querySelectorAll(FOCUSABLE)].filter(shown);
  for (const el of all) {
    if (el.matches('input[type="radio"]') && el.name) {
      if (seenGroups.has(el.name)) continue;
      seenGroups.add(el.name);
      const group = all.filter((r) => r.matches('input[type="radio"]') && r.name === el.name);
      out.push(group.find((r) => r.checked) ?? el);
      continue;
    }
    out.push(el);
  }
  return out;
}

// Sets `inert` on everything of the page but the path to `keep`, remembering
// only what it changed.
function inertOutside(keep, doc) {
  const changed = [];
  for (let node = keep; node && node !== doc.body && node.parentElement; node = node.parentElement) {
    for (const sibling of node.parentElement.children) {
      if (sibling === node || sibling.inert || sibling.tagName === 'SCRIPT') continue;
      sibling.inert = true;
      changed.push(sibling);
    }
  }
  return changed;
}

function topDialog() {
  return openDialogs[openDialogs.length - 1] ?? null;
}

function onKeydown(event) {
  const top = topDialog();
  if (!top) return;
  if (event.key === 'Escape' && top.onCancel) {
    event.preventDefault();
    event.stopPropagation();
    top.onCancel();
    return;
  }
  // The web view names Shift+Tab's key "Unidentified" (the toolkit sends it
  // as a key of its own); its code still says Tab.
  if (event.key !== 'Tab' && event.code !== 'Tab') return;
  const stops = focusableIn(top.dialog);
  if (stops.length === 0) {
    event.preventDefault();
    top.dialog.focus();
    return;
  }
  const active = top.doc.activeElement;
  const index = stops.indexOf(active);
  const inside = top.dialog.contains(active);
  if (event.shiftKey && (index === 0 || !inside)) {
    event.preventDefault();
    stops[stops.length - 1].focus();
  } else if (!event.shiftKey && (index === stops.length - 1 || !inside)) {
    event.preventDefault();
    stops[0].focus();
  }
}

// Opens the rules for `dialog` (the element with the dialog role; `layer`,
// default the dialog, is what covers the page, and what is kept out of the
// inert rest). Options: `modal` (default true), `onCancel` (Escape calls it;
// none: Escape does nothing), `initialFocus` (an element or a selector in
// the dialog; default its first control, else the dialog itself). The rules
// hold while the layer is on screen: a dialog opened inside a screen that is
// not shown (the live screen's, while Settings shows) takes them when that
// screen comes back, and gives them up while it is away, so the page never
// turns inert behind a dialog nobody sees. Answers the function that ends
// them; calling it again does nothing.
export function holdDialog(dialog, { layer = dialog, modal = true, onCancel = null, initialFocus = null } = {}) {
  const doc = dialog?.ownerDocument;
  // A page without a document's keyboard and focus (a bare element model) has no rules to hold.
  if (typeof doc?.addEventListener !== 'function' || typeof dialog.querySelectorAll !== 'function') return () => {};
  const entry = { dialog, doc, onCancel, returnTo: null, inerted: [] };
  let active = false;
  if (!dialog.hasAttribute('tabindex')) dialog.setAttribute('tabindex', '-1');

  const activate = () => {
    if (active) return;
    active = true;
    entry.returnTo = doc.activeElement;
    if (modal) {
      dialog.setAttribute('aria-modal', 'true');
      entry.inerted = inertOutside(layer, doc);
    } else {
      dialog.removeAttribute('aria-modal');
    }
    if (openDialogs.length === 0) doc.addEventListener('keydown', onKeydown, true);
    openDialogs.push(entry);
    const target = typeof initialFocus === 'string' ? dialog.querySelector(initialFocus) : initialFocus;
    (target && shown(target) ? target : focusableIn(dialog)[0] ?? dialog).focus();
  };
  const deactivate = () => {
    if (!active) return;
    active = false;
    const at = openDialogs.indexOf(entry);
    if (at >= 0) openDialogs.splice(at, 1);
    if (openDialogs.length === 0) doc.removeEventListener('keydown', onKeydown, true);
    for (const el of entry.inerted) el.inert = false;
    entry.inerted = [];
    if (modal) dialog.removeAttribute('aria-modal');
  };
  const onScreen = () => layer.isConnected && !layer.hidden && shown(layer);

  const View = doc.defaultView;
  const watcher = typeof View?.ResizeObserver === 'function'
    ? new View.ResizeObserver(() => (onScreen() ? activate() : deactivate()))
    : null;
  watcher?.observe(layer);
  if (onScreen()) activate();

  let released = false;
  return function release() {
    if (released) return;
    released = true;
    watcher?.disconnect();
    const wasActive = active;
    deactivate();
    if (!wasActive) return;
    // Focus goes back only when it is still in this dialog (or nowhere):
    // a dialog closed from elsewhere does not pull it away from there.
    const focused = doc.activeElement;
    const focusLost = !focused || focused === doc.body || dialog.contains(focused) || !focused.isConnected;
    if (focusLost && entry.returnTo?.isConnected && typeof entry.returnTo.focus === 'function') entry.returnTo.focus();
  };
}

// Whether a dialog held by holdDialog is open on the page.
export function dialogOpen() {
  return openDialogs.length > 0;
}
