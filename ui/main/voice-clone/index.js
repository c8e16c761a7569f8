// The settings section "My cloned voice", its recording and delete dialogs,
// and the hints that tell whether a chosen cloned voice exists. The status
// is read by live reading and by the call screen through clonedVoiceState().
import { translate, formatMessage } from '../../shared/index.js';
import { registerLanguageRefresh } from '../../shared/language-switch.js';
import { AccountApiClient, onSignOut, onHistoryOwnerChange } from '../account.js';
import { createClonedVoice, settingsHint, callHintShown, CloneRequestError } from './status.js';
import { createCloneRecorder } from './recorder.js';
import { renderLivestreamCard } from '../update-banner.js';
import { holdDialog } from '../../shared/dialog.js';

// The call screen's switch, kept in page storage by the call screen.
export const CALL_CLONED_VOICE_KEY = 'parlevo-call-use-cloned-voice';
const $ = (id) => document.getElementById(id);

let voice = null;
let recorder = null;
let options = null;

function readAsBase64(blob) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result ?? '');
      resolve(url.slice(url.indexOf(',') + 1));
    };
    reader.onerror = () => reject(reader.error ?? new Error('the recording could not be read'));
    reader.readAsDataURL(blob);
  });
}

function callSwitchOn() {
  try {
    return globalThis.localStorage?.getItem(CALL_CLONED_VOICE_KEY) === 'true';
  } catch {
    return false;
  }
}

function voiceName() {
  return voice?.name() || translate('voiceClone.defaultName');
}

function setShown(element, shown) {
  if (!element) return;
  element.hidden = !shown;
  element.classList.toggle('hidden', !shown);
}

// --- the section ------------------------------------------------------------------

function redrawSection() {
  const status = voice?.status() ?? 'unknown';
  const line = $('voice-clone-status');
  if (line) {
    line.removeAttribute('data-status-key');
    line.setAttribute('data-state', status);
    line.textContent = status === 'ready'
      ? formatMessage('voiceClone.statusReady', { name: voiceName() })
      : translate(status === 'none' ? 'voiceClone.statusNone' : 'voiceClone.statusUnknown');
  }
  const create = $('voice-clone-create-btn');
  if (create) {
    const key = status === 'ready' ? 'voiceClone.recreate' : 'voiceClone.create';
    create.setAttribute('data-i18n', key);
    create.textContent = translate(key);
  }
  const remove = $('voice-clone-delete-btn');
  if (remove) {
    remove.hidden = status !== 'ready';
    remove.disabled = Boolean(voice?.deleting());
  }
  const confirm = $('voice-clone-delete-confirm');
  if (confirm) confirm.disabled = Boolean(voice?.deleting());
}

export function refreshClonedVoiceHints() {
  const status = voice?.status() ?? 'unknown';
  const settingsLine = $('tts-cloned-voice-hint');
  if (settingsLine) {
    const key = settingsHint(Boolean($('tts-use-cloned-voice')?.checked), status);
    settingsLine.textContent = formatMessage(key, { name: voiceName() });
  }
  const callLine = $('call-cloned-voice-hint');
  if (callLine) {
    callLine.textContent = translate('call.clonedVoiceMissing');
    setShown(callLine, callHintShown(callSwitchOn(), status));
  }
  renderLivestreamCard();
  options?.onChange?.();
}

// --- the recording dialog -----------------------------------------------------------

// The take: its timer, level, hint, record button and preview.
function drawTake(v) {
  const timer = $('voice-clone-timer');
  if (timer) {
    timer.textContent = v.timer;
    timer.hidden = v.timerHidden;
  }
  setShown($('voice-clone-meter'), !v.meterHidden);
  const level = $('voice-clone-level');
  if (level) level.style.transform = `scaleX(${v.level})`;
  const hintLine = $('voice-clone-record-hint');
  if (hintLine) {
    hintLine.textContent = formatMessage(v.hint.key, v.hint.values);
    hintLine.classList.toggle('error', Boolean(v.hint.error));
  }
  const record = $('voice-clone-record-btn');
  if (record) {
    record.setAttribute('data-i18n', v.recordKey);
    record.textContent = translate(v.recordKey);
    record.hidden = v.recordHidden;
    record.disabled = v.recordDisabled;
  }
  const preview = $('voice-clone-preview');
  if (preview) {
    if (v.previewUrl && preview.getAttribute('src') !== v.previewUrl) preview.src = v.previewUrl;
    if (!v.previewUrl && preview.getAttribute('src')) {
      preview.pause?.();
      preview.removeAttribute('src');
      preview.load?.();
    }
    preview.hidden = v.previewHidden;
  }
}

// The dialog's buttons, its consent, its progress and its error.
function drawDialogActions(v) {
  const redo = $('voice-clone-redo-btn');
  if (redo) {
    redo.hidden = v.redoHidden;
    redo.disabled = v.redoDisabled;
  }
  const consent = $('voice-clone-consent');
  if (consent) {
    consent.checked = v.consent;
    consent.disabled = v.consentDisabled;
  }
  const submit = $('voice-clone-submit');
  if (submit) {
    submit.hidden = v.submitHidden;
    submit.disabled = v.submitDisabled;
    submit.setAttribute('data-i18n', v.submitKey);
    submit.textContent = translate(v.submitKey);
  }
  const cancel = $('voice-clone-cancel');
  if (cancel) cancel.disabled = v.cancelDisabled;
  const close = $('voice-clone-close');
  if (close) close.disabled = v.cancelDisabled;
  setShown($('voice-clone-progress'), !v.progressHidden);
  const error = $('voice-clone-error');
  if (error) {
    error.textContent = v.errorKey ? translate(v.errorKey) : '';
    error.hidden = !v.errorKey;
  }
}

function drawDialog() {
  if (!recorder) return;
  const v = recorder.view();
  drawTake(v);
  drawDialogActions(v);
}

// The two dialogs' keyboard and focus rules, held while each is shown.
const heldDialogs = new Map();

function showModal(id, shown, rules = {}) {
  const modal = $(id);
  setShown(modal, shown);
  if (shown && modal && !heldDialogs.has(id)) heldDialogs.set(id, holdDialog(modal, rules));
  if (!shown) {
    heldDialogs.get(id)?.();
    heldDialogs.delete(id);
  }
}

function openDialog() {
  recorder.open();
  drawDialog();
  showModal('voice-clone-modal', true, { onCancel: closeDialog, initialFocus: '#voice-clone-record-btn' });
}

// Refused while the voice is being created (the recorder says so).
function closeDialog() {
  if (!recorder.close()) return;
  showModal('voice-clone-modal', false);
}

function openDeleteDialog() {
  redrawSection();
  showModal('voice-clone-delete-modal', true, { onCancel: closeDeleteDialog, initialFocus: '#voice-clone-delete-cancel' });
}

function closeDeleteDialog() {
  if (voice.deleting()) return;
  showModal('voice-clone-delete-modal', false);
}

async function confirmDelete() {
  try {
    if (!(await voice.remove())) return;
    showModal('voice-clone-delete-modal', false);
    options.showToast(translate('voiceClone.deleted'), 'success');
  } catch (error) {
    const kind = error instanceof CloneRequestError ? error.kind : 'generic';
    options.showToast(translate(`voiceClone.error.${kind}`), 'error');
  }
}

function bindControls() {
  $('voice-clone-create-btn')?.addEventListener('click', openDialog);
  $('voice-clone-record-btn')?.addEventListener('click', () => void recorder.press());
  $('voice-clone-redo-btn')?.addEventListener('click', () => recorder.recordAgain());
  $('voice-clone-consent')?.addEventListener('change', (event) => recorder.setConsent(event.target.checked));
  $('voice-clone-submit')?.addEventListener('click', () => void recorder.create());
  $('voice-clone-cancel')?.addEventListener('click', closeDialog);
  $('voice-clone-close')?.addEventListener('click', closeDialog);
  $('voice-clone-delete-btn')?.addEventListener('click', openDeleteDialog);
  $('voice-clone-delete-cancel')?.addEventListener('click', closeDeleteDialog);
  $('voice-clone-delete-confirm')?.addEventListener('click', () => void confirmDelete());
}

function redrawAll() {
  redrawSection();
  drawDialog();
  refreshClonedVoiceHints();
}

// Once per page; later calls only redraw (the settings screen is drawn
// again with every shell).
export function initClonedVoice(deps) {
  options = deps;
  if (!voice) {
    voice = createClonedVoice({
      voice: deps.voice,
      hasSession: deps.hasSession,
      generation: () => AccountApiClient.generation,
      onChange: () => {
        redrawSection();
        refreshClonedVoiceHints();
      },
    });
    onSignOut(() => voice.forget());
    onHistoryOwnerChange(() => voice.forget());
    registerLanguageRefresh('cloned-voice', redrawAll);
  }
  const media = globalThis.navigator?.mediaDevices;
  recorder = createCloneRecorder({
    getUserMedia: typeof media?.getUserMedia === 'function' ? (c) => media.getUserMedia(c) : null,
    MediaRecorder: globalThis.MediaRecorder ?? null,
    AudioContext: globalThis.AudioContext ?? null,
    now: () => Date.now(),
    setInterval: (fn, ms) => setInterval(fn, ms),
    clearInterval: (id) => clearInterval(id),
    requestAnimationFrame: (fn) => requestAnimationFrame(fn),
    cancelAnimationFrame: (id) => cancelAnimationFrame(id),
    createObjectURL: (blob) => URL.createObjectURL(blob),
    revokeObjectURL: (url) => URL.revokeObjectURL(url),
    Blob,
    readBase64: readAsBase64,
    create: (base64, mime) => voice.create(base64, mime),
    onCreated: () => {
      showModal('voice-clone-modal', false);
      deps.showToast(translate('voiceClone.created'), 'success');
      void voice.load();
    },
    onRender: drawDialog,
  });
  const section = $('voice-clone-group');
  if (section && !section.dataset.bound) {
    section.dataset.bound = '1';
    bindControls();
  }
  redrawAll();
  void voice.load();
}

export function clonedVoiceStatus() {
  return voice?.status() ?? 'unknown';
}

export const offers = Object.freeze({
  voiceClone: {
    bindVoiceClone: (deps) => initClonedVoice(deps),
    // 'unknown', 'none' or 'ready'.
    clonedVoiceState: () => clonedVoiceStatus(),
    refreshClonedVoiceState: () => (voice ? voice.load() : Promise.resolve('unknown')),
    refreshClonedVoiceHints: () => refreshClonedVoiceHints(),
  },
});
