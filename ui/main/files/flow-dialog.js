// The file flow's small dialog: made once per page (again if the page lost
// it), it shows one view at a time and keeps it, so that a new language
// draws the same view again. Closed by its button, Escape or the scrim.
import { elementMakers } from './dom.js';
import { holdDialog } from '../../shared/dialog.js';

const DIALOG_ID = 'file-flow-dialog';

// onDismiss: the user closed the dialog.
export function createFlowDialog(d, onDismiss) {
  const doc = d.doc;
  const { el, button } = elementMakers(doc);
  let box = null;
  let view = null;
  let release = null;

  function build() {
    const scrim = el('div', 'set-scrim file-flow-scrim');
    scrim.id = DIALOG_ID;
    scrim.hidden = true;
    const dialog = el('div', 'set-dialog file-flow-dialog');
    dialog.setAttribute('role', 'dialog');
    dialog.setAttribute('aria-labelledby', `${DIALOG_ID}-title`);
    const head = el('div', 'file-flow-head');
    const title = el('h3', 'set-dialog-title', d.t('recordings.translateFile'));
    title.id = `${DIALOG_ID}-title`;
    const close = button('×', 'live-icon-btn file-flow-close', () => onDismiss());
    close.setAttribute('aria-label', d.t('settings.close'));
    head.append(title, close);
    const body = el('div', 'file-flow-body');
    dialog.append(head, body);
    scrim.append(dialog);
    scrim.addEventListener('click', (event) => {
      if (event.target === scrim) onDismiss();
    });
    doc.body.append(scrim);
    return { scrim, dialog, title, close, body };
  }

  function ensure() {
    if (!box?.scrim.isConnected) box = build();
    return box;
  }

  const isOpen = () => Boolean(box && box.scrim.isConnected && !box.scrim.hidden);

  // Shows `next` (a function answering the view's nodes); with `open` false
  // only into a dialog that is open already.
  function show(next, { open = true } = {}) {
    const shown = ensure();
    if (!open && !isOpen()) return;
    view = next;
    shown.title.textContent = d.t('recordings.translateFile');
    shown.close.setAttribute('aria-label', d.t('settings.close'));
    shown.body.replaceChildren(...next());
    shown.scrim.hidden = false;
    release ??= holdDialog(shown.dialog, { layer: shown.scrim, onCancel: () => onDismiss() });
  }

  function hide() {
    view = null;
    if (box) box.scrim.hidden = true;
    release?.();
    release = null;
  }

  return {
    show,
    hide,
    isOpen,
    // The shown view drawn again (the page's texts changed).
    redraw: () => {
      if (view && isOpen()) show(view);
    },
    // The view drawn again after one of its own fields changed.
    again: () => show(view),
    body: () => box?.body ?? null,
  };
}
