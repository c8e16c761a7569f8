// The screen recorder on the page: the dock button, the status pill, the
// reminder and the dialog, drawn from the controller's state. `initScreenRecording`
// is called by the shell at start with the main window's services.
import {
  listen, translate, formatMessage, formatDateTime, getUiLanguage, applyTranslations, showToast, invokeUnavailable,
} from '../../shared/index.js';
import { createScreenRecordingController, parseSourceValue } from './controller.js';
import { formatClockDuration, formatByteSize, recordingErrorCode, recordingErrorText } from './format.js';
import { screenRecordingAvailable } from './markup.js';
import { holdDialog } from '../../shared/dialog.js';

const $ = (id) => globalThis.document?.getElementById(id) ?? null;
// The dialog's keyboard and focus rules while it is open.
let releaseDialog = null;

let controller = null;
// The program's commands, from the host initScreenRecording is given.
let invoke = invokeUnavailable;
let bound = false;
let sources = null;
let permission = null;

function setHidden(element, hidden) {
  if (element) element.hidden = hidden;
}

function recorder() {
  if (controller) return controller;
  let host = null;
  controller = createScreenRecordingController({
    invoke: (command, args) => invoke(command, args),
    recordings: () => {
      if (!host?.recordings) throw new Error('screen recording is not initialised');
      return host.recordings;
    },
    toast: (text, kind, ms) => (host?.showToast ?? showToast)(text, kind, ms),
    t: translate,
    format: formatMessage,
    locale: getUiLanguage,
    sessionTitle: (ms) => formatMessage('history.sessionTitle', { date: formatDateTime(ms) }),
    redraw: () => {
      drawButton();
      drawIndicator();
      if (dialogOpen()) drawForm();
    },
  });
  const setHost = controller.setHost;
  controller.setHost = (next) => {
    host = next;
    setHost(next);
  };
  return controller;
}

// --- button, pill, reminder --------------------------------------------------------

function drawButton() {
  const button = $('screen-recording-btn');
  if (!button) return;
  button.hidden = !screenRecordingAvailable();
  const c = recorder();
  const active = c.active();
  const armed = c.armed();
  button.setAttribute('aria-pressed', String(Boolean(active || armed)));
  let key = 'live.screenRecording.openButton';
  if (active?.standalone) key = 'live.screenRecording.stopOnly';
  else if (armed && !active) key = 'live.screenRecording.armed';
  const text = translate(key);
  button.title = text;
  button.setAttribute('aria-label', text);
  // The language switch redraws through relabel; the bindings would
  // otherwise put the idle text back.
  button.removeAttribute('data-i18n-title');
  button.removeAttribute('data-i18n-aria-label');
}

function drawIndicator() {
  const pill = $('screen-recording-indicator');
  const text = $('screen-recording-indicator-text');
  const reminder = $('screen-recording-reminder');
  if (!pill || !text) return;
  const active = recorder().active();
  setHidden(pill, !active);
  setHidden(reminder, !active);
  if (!active) return;
  const paused = active.stats?.state === 'paused';
  pill.classList.toggle('is-clickable', active.standalone);
  pill.classList.toggle('is-recording', !paused && !active.saving);
  pill.classList.toggle('is-paused', paused);
  pill.title = active.standalone ? translate('live.screenRecording.stopOnly') : '';
  pill.disabled = !active.standalone;
  if (active.saving) {
    text.textContent = translate('live.screenRecording.indicatorSaving');
    return;
  }
  const locale = getUiLanguage();
  text.textContent = formatMessage(paused ? 'live.screenRecording.indicatorPaused' : 'live.screenRecording.indicatorRecording', {
    time: formatClockDuration(active.stats?.durationMs ?? 0, locale),
    size: formatByteSize(active.stats?.fileSize ?? 0, locale),
  });
  if (reminder) reminder.textContent = translate('live.screenRecording.reminder');
}

// --- the dialog ------------------------------------------------------------------------

const dialogOpen = () => Boolean($('screen-recording-modal')?.classList.contains('open'));

function showError(text) {
  const block = $('screen-recording-error');
  const line = $('screen-recording-error-text');
  if (line) line.textContent = text;
  setHidden(block, text === null);
}

function checkedQuality() {
  return globalThis.document?.querySelector('input[name="screen-recording-quality"]:checked')?.value ?? '720p';
}

function selectedChoice() {
  const parsed = parseSourceValue($('screen-recording-source')?.value);
  if (!parsed) return null;
  return { ...parsed, quality: checkedQuality(), includeMic: Boolean($('screen-recording-mic')?.checked) };
}

function option(value, text) {
  const element = globalThis.document.createElement('option');
  element.value = value;
  element.textContent = text;
  return element;
}

function fillSources() {
  const select = $('screen-recording-source');
  if (!select) return;
  const remembered = select.value;
  select.replaceChildren();
  const list = Array.isArray(sources?.sources) ? sources.sources : [];
  const displays = list.filter((s) => s?.kind === 'display');
  const windows = list.filter((s) => s?.kind === 'window');
  const group = (key, members, label) => {
    if (members.length === 0) return;
    const element = globalThis.document.createElement('optgroup');
    element.label = translate(key);
    members.forEach((source, index) => element.append(option(`${source.kind}:${source.id}`, label(source, index))));
    select.append(element);
  };
  group('live.screenRecording.groupDisplays', displays, (source, index) => formatMessage(
    source.isPrimary ? 'live.screenRecording.displayPrimary' : 'live.screenRecording.display',
    { n: index + 1 },
  ));
  group('live.screenRecording.groupWindows', windows, (source) => (source.appName && source.appName !== source.title
    ? formatMessage('live.screenRecording.windowWithApp', { title: source.title, app: source.appName })
    : String(source.title ?? '')));
  if (displays.length === 0 && windows.length === 0) {
    select.append(option('', translate('live.screenRecording.noSources')));
    return;
  }
  const offered = [...select.options].map((o) => o.value);
  const primary = displays.find((s) => s.isPrimary) ?? displays[0];
  if (offered.includes(remembered) && remembered !== '') select.value = remembered;
  else if (primary) select.value = `display:${primary.id}`;
  else select.selectedIndex = -1;
}

function drawForm() {
  const c = recorder();
  const host = c.host();
  const supported = permission?.supported !== false;
  const askPermission = supported && permission !== null && permission.granted === false;
  const running = Boolean(host?.isSessionRunning?.());
  setHidden($('screen-recording-permission'), !askPermission);
  setHidden($('screen-recording-request-permission'), !(askPermission && permission.requestable));
  setHidden($('screen-recording-form'), askPermission || !supported);
  setHidden($('screen-recording-session-note'), !running);
  const noChoice = selectedChoice() === null;
  const confirmOff = askPermission || running || noChoice || !supported;
  const confirm = $('screen-recording-confirm');
  const standalone = $('screen-recording-standalone');
  if (confirm) confirm.disabled = confirmOff;
  if (standalone) standalone.disabled = confirmOff || Boolean(c.active());
  setHidden($('screen-recording-disarm'), !c.armed());

  const note = $('screen-recording-quality-note');
  if (note) {
    const perHour = sources?.estimatedBytesPerHour?.[checkedQuality()];
    const size = Number.isFinite(Number(perHour)) && perHour !== null ? formatByteSize(perHour, getUiLanguage()) : null;
    const high = checkedQuality() === '1080p';
    note.classList.toggle('is-warning', size !== null && high);
    note.textContent = size === null ? '' : formatMessage(high ? 'live.screenRecording.warning1080' : 'live.screenRecording.sizeEstimate', { size });
  }
  const storage = $('screen-recording-storage-note');
  if (storage) {
    const local = translate('live.screenRecording.storageLocal');
    storage.textContent = host?.hasCloudSync?.() ? `${local} ${translate('live.screenRecording.storageCloud')}` : local;
  }
}

async function loadSources() {
  const select = $('screen-recording-source');
  if (select) select.replaceChildren(option('', translate('live.screenRecording.loadingSources')));
  showError(null);
  try {
    sources = await invoke('screen_recording_list_sources', {});
    permission = sources?.permission ?? null;
    if (permission?.supported === false) showError(translate('live.screenRecording.error.unsupported_platform'));
  } catch (error) {
    sources = null;
    if (recordingErrorCode(error) === 'PERMISSION_DENIED') {
      permission = { supported: true, granted: false, requestable: true };
    } else {
      permission = { supported: true, granted: true, requestable: false };
      showError(recordingErrorText(error));
    }
  }
  fillSources();
  drawForm();
}

async function requestPermission() {
  try {
    permission = await invoke('screen_recording_request_permission', {});
  } catch (error) {
    showError(recordingErrorText(error));
    return;
  }
  if (permission?.granted) await loadSources();
  else drawForm();
}

function openDialog() {
  const modal = $('screen-recording-modal');
  if (!modal) return;
  const c = recorder();
  const armed = c.armed();
  const mic = $('screen-recording-mic');
  if (mic) mic.checked = armed ? armed.includeMic : c.host()?.getInputSource?.() !== 'system_audio';
  const wanted = armed?.quality ?? '720p';
  for (const radio of modal.querySelectorAll('input[name="screen-recording-quality"]')) radio.checked = radio.value === wanted;
  applyTranslations(modal);
  modal.hidden = false;
  modal.classList.add('open');
  drawForm();
  releaseDialog ??= holdDialog(modal.querySelector('[role="dialog"]') ?? modal, { layer: modal, onCancel: closeDialog });
  void loadSources().then(() => {
    if (dialogOpen()) $('screen-recording-source')?.focus();
  });
}

function closeDialog() {
  const modal = $('screen-recording-modal');
  if (!modal) return;
  modal.classList.remove('open');
  modal.hidden = true;
  releaseDialog?.();
  releaseDialog = null;
}

// The controls are found from the document at each event: the shell draws
// the live screen anew at every sign-in, and the new button must work as
// the first one did.
const CLICKS = {
  'screen-recording-btn': (c) => (c.active()?.standalone ? void c.stopStandalone() : openDialog()),
  'screen-recording-indicator': (c) => {
    if (c.active()?.standalone) void c.stopStandalone();
  },
  'screen-recording-refresh': () => void loadSources(),
  'screen-recording-error-retry': () => void loadSources(),
  'screen-recording-recheck': () => void loadSources(),
  'screen-recording-open-settings': (c) => c.host()?.openScreenRecordingSettings?.(),
  'screen-recording-request-permission': () => void requestPermission(),
  'screen-recording-cancel': () => closeDialog(),
  'screen-recording-close': () => closeDialog(),
  'screen-recording-disarm': (c) => {
    c.disarm();
    closeDialog();
  },
  'screen-recording-confirm': (c) => {
    const choice = selectedChoice();
    if (!choice || c.host()?.isSessionRunning?.()) return;
    closeDialog();
    void c.arm(choice);
  },
  'screen-recording-standalone': (c) => {
    const choice = selectedChoice();
    if (!choice || c.active() || c.host()?.isSessionRunning?.()) return;
    closeDialog();
    void c.startStandalone(choice);
  },
};

function bindControls() {
  const doc = globalThis.document;
  const c = recorder();
  doc.addEventListener('click', (event) => {
    const button = event.target?.closest?.('button');
    if (button && !button.disabled && Object.hasOwn(CLICKS, button.id)) CLICKS[button.id](c);
  });
  doc.addEventListener('change', (event) => {
    const target = event.target;
    if (target?.id === 'screen-recording-source' || target?.name === 'screen-recording-quality') drawForm();
  });
}

export async function initScreenRecording(host) {
  invoke = host.invoke;
  const c = recorder();
  c.setHost(host);
  if (!bound) {
    bound = true;
    bindControls();
    try {
      await listen('screen-recording-stats', (event) => c.onStats(event?.payload));
      await listen('screen-recording-part', (event) => c.onPart(event?.payload));
    } catch (error) {
      console.warn('[ScreenRecording] events not subscribed:', error);
    }
  }
  drawButton();
  drawIndicator();
}

export function relabelScreenRecording() {
  drawButton();
  drawIndicator();
  if (dialogOpen()) {
    fillSources();
    drawForm();
  }
}

export function screenRecorder() {
  return recorder();
}
