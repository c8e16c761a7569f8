// The main window's small confirmation dialogs. Each is built in code,
// appended to the page body while open, removed when answered, and answers
// a promise with a boolean.
import { translate, getUiLanguage } from './strings.js';
import { localeFor } from './locale.js';
import { holdDialog } from './dialog.js';

function node(doc, tag, className, textValue) {
  const element = doc.createElement(tag);
  if (className) element.className = className;
  if (textValue !== undefined) element.textContent = textValue;
  return element;
}

function dialogButton(doc, className, key) {
  const button = node(doc, 'button', className, translate(key));
  button.type = 'button';
  return button;
}

// Title, body and labels are string keys. Escape or the cancel button
// answers false, the confirm button true; focus starts on cancel.
export function confirmDialog({ id, title, body, cancel, confirm, confirmClass = '' }, doc = document) {
  return new Promise((resolve) => {
    const scrim = node(doc, 'div', 'set-scrim');
    const dialog = node(doc, 'div', 'set-dialog');
    dialog.setAttribute('role', 'alertdialog');
    dialog.setAttribute('aria-labelledby', id);
    const heading = node(doc, 'h3', 'set-dialog-title', translate(title));
    heading.id = id;
    const paragraph = node(doc, 'p', 'set-dialog-body', translate(body));
    const foot = node(doc, 'div', 'set-dialog-foot');
    const cancelButton = dialogButton(doc, 'set-btn', cancel);
    const confirmButton = dialogButton(doc, `set-btn${confirmClass ? ` ${confirmClass}` : ''}`, confirm);
    foot.append(cancelButton, confirmButton);
    dialog.append(heading, paragraph, foot);
    scrim.append(dialog);

    let release = () => {};
    const answer = (value) => {
      release();
      scrim.remove();
      resolve(value);
    };
    cancelButton.addEventListener('click', () => answer(false));
    confirmButton.addEventListener('click', () => answer(true));
    doc.body.append(scrim);
    release = holdDialog(dialog, { layer: scrim, onCancel: () => answer(false), initialFocus: cancelButton });
  });
}

export function confirmLogout() {
  return confirmDialog({
    id: 'set-logout-title',
    title: 'settingsScreen.logoutConfirmTitle',
    body: 'settingsScreen.logoutConfirmBody',
    cancel: 'settings.cancel',
    confirm: 'settingsScreen.logout',
    confirmClass: 'danger-solid',
  });
}

export function confirmReplaceLiveTranscript() {
  return confirmDialog({
    id: 'set-replace-live-title',
    title: 'settingsScreen.replaceLiveTitle',
    body: 'settingsScreen.replaceLiveBody',
    cancel: 'settings.cancel',
    confirm: 'settingsScreen.replaceLiveConfirm',
    confirmClass: 'primary',
  });
}

// Runs an action that replaces the live transcript: at once when no session
// runs, else only after confirmation and with the session stopped first.
export async function guardLiveTranscript(isRunning, stopSession, action) {
  if (isRunning()) {
    if (!(await confirmReplaceLiveTranscript())) return false;
    await stopSession();
  }
  await action();
  return true;
}

// --- the live screen's two dialogs --------------------------------------------

function frame(doc, role) {
  const backdrop = node(doc, 'div', 'org-picker-backdrop');
  const card = node(doc, 'div', 'org-picker-card session-conflict-card');
  card.setAttribute('role', role);
  backdrop.append(card);
  return { backdrop, card };
}

export function confirmClearTranscript(doc = document) {
  return new Promise((resolve) => {
    const { backdrop, card } = frame(doc, 'alertdialog');
    card.setAttribute('aria-labelledby', 'live-clear-title');
    const heading = node(doc, 'h3', '', translate('live.clearConfirmTitle'));
    heading.id = 'live-clear-title';
    const body = node(doc, 'p', 'org-picker-subtitle', translate('live.clearConfirmBody'));
    const foot = node(doc, 'div', 'live-dialog-foot');
    const cancel = dialogButton(doc, 'live-btn', 'live.clearConfirmCancel');
    const confirm = dialogButton(doc, 'live-btn danger', 'live.clearConfirmOk');
    foot.append(cancel, confirm);
    card.append(heading, body, foot);

    let release = () => {};
    const answer = (value) => {
      release();
      backdrop.remove();
      resolve(value);
    };
    cancel.addEventListener('click', () => answer(false));
    confirm.addEventListener('click', () => answer(true));
    doc.body.append(backdrop);
    release = holdDialog(card, { layer: backdrop, onCancel: () => answer(false), initialFocus: cancel });
  });
}

// "vi+en" → the names of both languages in the interface language, joined
// by " + "; without locale data the trimmed code stays as it is.
export function sourceLanguageLine(code, language = getUiLanguage()) {
  const trimmed = String(code ?? '').trim();
  if (!trimmed || trimmed === 'auto') return translate('localFallback.autoSource');
  let names = trimmed;
  try {
    const display = new Intl.DisplayNames([localeFor(language) ?? 'en'], { type: 'language' });
    names = trimmed.split('+').map((part) => {
      try {
        return display.of(part) || part;
      } catch {
        return part;
      }
    }).join(' + ');
  } catch {
    names = trimmed;
  }
  return translate('localFallback.unsupportedLanguage').split('{0}').join(names);
}

export function askLocalFallback(sourceLanguage, privacyBlocked, doc = document) {
  return new Promise((resolve) => {
    const { backdrop, card } = frame(doc, 'dialog');
    const heading = node(doc, 'h3', '', translate('localFallback.title'));
    const line = node(doc, 'p', 'org-picker-subtitle', sourceLanguageLine(sourceLanguage));
    const question = node(doc, 'p', 'org-picker-subtitle',
      translate(privacyBlocked ? 'localFallback.privacyBlocked' : 'localFallback.cloudQuestion'));
    card.append(heading, line, question);
    let release = () => {};
    const answer = (value) => {
      release();
      backdrop.remove();
      resolve(value);
    };
    if (!privacyBlocked) {
      const choice = node(doc, 'button', 'session-conflict-choice is-primary');
      choice.type = 'button';
      choice.append(node(doc, 'strong', '', translate('localFallback.useCloud')));
      choice.addEventListener('click', () => answer(true));
      card.append(choice);
    }
    const close = dialogButton(doc, 'session-conflict-cancel', privacyBlocked ? 'localFallback.ok' : 'localFallback.cancel');
    close.addEventListener('click', () => answer(false));
    card.append(close);
    doc.body.append(backdrop);
    // Escape is the cancel button: the session does not start, nothing is lost.
    release = holdDialog(card, { layer: backdrop, onCancel: () => answer(false) });
  });
}
