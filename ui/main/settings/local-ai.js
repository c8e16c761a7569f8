// What the local area and the preparation modal show of the automatic local
// setup: the machine's profile, its recommendation, the preparation's phases
// and the download progress of speech packages and the translation pack. All
// texts are drawn from the string tables and follow a language change.
import {
  translate, formatMessage, setLocalizedText, formatByteSize, formatDurationText, clampPercent, localizeErrorCodes,
} from '../../shared/index.js';
import { sourceLanguageLine } from '../../shared/confirm-dialogs.js';
import { saveSettingsPatch, patchSettings } from '../../shared/settings-model.js';
import {
  el, invoke, settingsNow, openLocalPrep, localPrepVisible, localPrepShowsNotice, scheduleLocalPrepHide, clearLocalPrepDismissal,
} from './env.js';
import { syncEngineModelPanels, refreshLocalModelStatus, preparationFailure } from './local.js';

const FAIL_COLOUR = '#ff5c8a';
const READY_COLOUR = '#00ff88';
const WAIT_COLOUR = '#ffaa00';
const BUSY_COLOUR = '#00b4d8';
const READY_HIDE_MS = 1600;
const LATE_HIDE_MS = 2200;
const BUTTON_RESET_MS = 2000;
const NO_PERCENT_BAR = 12;
const TRANSLATION_PACK_MB = 1180;

const tr = (key) => () => translate(key);

function bind(id, render, colour) {
  const node = el(id);
  if (!node) return;
  setLocalizedText(node, render);
  if (colour !== undefined) node.style.color = colour;
}

export function currentLocalAiMode() {
  const radio = el('local-ai-section')?.querySelector('input[name="local-ai-mode"]:checked');
  const mode = radio?.value ?? settingsNow().localAiMode ?? 'cloud';
  return mode === 'local' ? 'local' : 'cloud';
}

// --- the profile ---------------------------------------------------------------

export function recommendationText(profile) {
  if (!profile?.asrSupported) return sourceLanguageLine(profile?.sourceLanguage ?? '');
  const parts = [translate('settings.autoLocalSelectedGeneric')];
  if (profile.needsAsrDownload) {
    const mb = Number(profile.estimatedDownloadMb) || Number(profile.modelSizeMb) || 0;
    parts.push(formatMessage('settings.autoLocalDownloadNeeded', { mb }));
  } else {
    parts.push(translate('settings.autoLocalAsrReady'));
  }
  if (!profile.translationRequired) parts.push(translate('settings.autoLocalTranslationNotNeeded'));
  else if (profile.translationAvailable === false) parts.push(translate('settings.autoLocalTranslationUnavailable'));
  else if (profile.translationReady) parts.push(translate('settings.autoLocalTranslationReady'));
  else if (profile.translationNeedsDownload) {
    const mb = Number(profile.translationModelSizeMb) || TRANSLATION_PACK_MB;
    parts.push(formatMessage('settings.autoLocalTranslationDownloadNeeded', { mb }));
  } else parts.push(translate('settings.autoLocalTranslationNotReady'));
  return parts.join(' ');
}

export function modelTypeOfId(id) {
  const text = String(id ?? '');
  if (text.includes('small')) return 'small';
  if (text.includes('tiny')) return 'tiny';
  return 'base';
}

function selectValue(id, value) {
  const select = el(id);
  if (!select || !value) return;
  if (![...select.options].some((option) => option.value === value)) select.append(new Option(value, value));
  select.value = value;
}

export function renderAutoLocalProfile(profile) {
  if (!profile || typeof profile !== 'object') return;
  bind('auto-local-summary', () => formatMessage('settings.autoLocalSummary', {
    os: profile.os ?? '', arch: profile.arch ?? '', cpu: profile.cpuThreads ?? '',
  }));
  bind('auto-local-recommendation', () => recommendationText(profile));
  if (!profile.asrSupported) bind('auto-local-status', tr('settings.autoLocalUnsupported'), FAIL_COLOUR);
  else if (profile.ready) bind('auto-local-status', tr('settings.autoLocalReady'), READY_COLOUR);
  else if (profile.needsAsrDownload) bind('auto-local-status', tr('settings.autoLocalNeedsDownload'), WAIT_COLOUR);
  else bind('auto-local-status', tr('settings.autoLocalNeedsTranslation'), WAIT_COLOUR);
  // The profile's engine and model are the settings' from now on (saved
  // with the next save).
  const engine = profile.engine || 'sherpa';
  const model = engine === 'whisper' ? modelTypeOfId(profile.modelId) : String(profile.modelId ?? '');
  selectValue('local-engine-type', engine);
  selectValue(engine === 'whisper' ? 'local-model-type' : 'sherpa-model-type', model);
  void patchSettings(model ? { localEngineType: engine, localModelType: model } : { localEngineType: engine }, { save: 'none' });
  void syncEngineModelPanels();
}

// --- the preparation's phases --------------------------------------------------

const PHASE_VIEWS = {
  detecting: { key: 'settings.localPrepDetecting', detail: 'settings.localPrepFirstRunHint', percent: 8 },
  selected: { key: 'settings.localPrepSelected', detail: 'settings.localPrepFirstRunHint', percent: 16 },
  downloading: { key: 'settings.localPrepDownloadingAsr', detail: 'settings.localPrepNoSize', percent: 20, indeterminate: true },
  'translation-downloading': {
    key: 'settings.localPrepDownloadingTranslation', detail: 'settings.localPrepNoSize', percent: 20, indeterminate: true,
  },
  'translation-starting': { key: 'settings.localPrepStartingTranslation', detail: 'settings.localPrepFirstRunHint' },
  'translation-started': { key: 'settings.localPrepStartingTranslation', detail: 'settings.localPrepFirstRunHint' },
  'translation-ready': { key: 'settings.localPrepReady', detail: 'settings.localPrepCompleted', percent: 100, state: 'done' },
  ready: { key: 'settings.localPrepReady', detail: 'settings.localPrepCompleted', percent: 100, state: 'done' },
  'translation-not-ready': { key: 'settings.localPrepNotReady', detail: 'settings.localPrepFirstRunHint' },
  failed: { key: 'settings.localPrepFailed', detail: 'settings.localPrepFirstRunHint', state: 'error' },
};

// The modal view of one phase. The back end's reason (the translator's
// start error) is the message where there is one; the phase's fixed
// message is the back end's wording of what the string tables say. A
// failure says what happened in the interface language, empties the bar
// and offers the cloud only where it can be reached.
export function phaseView(phase, profile = null, reason = '') {
  if (phase === 'unsupported') {
    return {
      message: () => (profile ? recommendationText(profile) : ''),
      label: tr('settings.autoLocalUnsupported'),
      detail: tr('settings.localPrepFirstRunHint'),
      percent: null,
      indeterminate: true,
      state: 'error',
    };
  }
  const v = Object.hasOwn(PHASE_VIEWS, phase) ? PHASE_VIEWS[phase] : { key: 'settings.localPrepWorking', detail: 'settings.localPrepFirstRunHint' };
  if (phase === 'failed') {
    const failure = preparationFailure(reason);
    return {
      message: tr(failure.key), label: tr(v.key), detail: tr(v.detail), percent: 0, indeterminate: false, state: 'error', cloudOffer: failure.cloud,
    };
  }
  const percent = v.percent ?? null;
  return {
    message: reason ? () => localizeErrorCodes(String(reason)) : tr(v.key),
    label: tr(v.key),
    detail: tr(v.detail),
    percent,
    indeterminate: v.indeterminate ?? percent === null,
    state: v.state ?? 'active',
    cloudOffer: true,
  };
}

function showInline({ label, percent, size }) {
  const container = el('auto-local-progress-container');
  if (container) container.hidden = false;
  bind('auto-local-download-label', label);
  const percentEl = el('auto-local-download-percent');
  if (percentEl) percentEl.textContent = percent === null ? '...' : `${Math.round(percent)}%`;
  const bar = el('auto-local-download-bar');
  if (bar) bar.style.width = `${percent === null ? NO_PERCENT_BAR : percent}%`;
  bind('auto-local-download-size', size);
}

// The local area's status line of a phase: its text and colour. A failed
// preparation says so (its own answer says it too, but may come first).
export function phaseStatus(phase) {
  if (phase === 'ready') return [tr('settings.autoLocalReady'), READY_COLOUR];
  if (phase === 'unsupported') return [tr('settings.autoLocalUnsupported'), FAIL_COLOUR];
  if (phase === 'failed') return [tr('settings.autoLocalPrepareFailed'), FAIL_COLOUR];
  return [tr('settings.autoLocalPreparingStatus'), BUSY_COLOUR];
}

// The summary line of a phase; none for a failure, which leaves the
// machine's line as it was rather than say that it still prepares.
export function phaseSummary(phase, profile) {
  if (phase === 'failed') return null;
  if (phase === 'detecting') return tr('settings.autoLocalChecking');
  if (phase === 'downloading' || phase === 'translation-downloading') return tr('settings.autoLocalProgressDownloading');
  if (phase === 'ready') return tr('settings.autoLocalReadyToast');
  if (phase === 'unsupported') return () => (profile ? recommendationText(profile) : '');
  return tr('settings.autoLocalPreparingStatus');
}

export function onPrepareStatus(payload) {
  const phase = String(payload?.phase ?? '');
  if (phase === 'failed' && payload?.reason) console.warn('[LocalAI] preparation failed:', String(payload.reason));
  const profile = payload?.profile && typeof payload.profile === 'object' ? payload.profile : null;
  if (phase === 'detecting') clearLocalPrepDismissal();
  const view = phaseView(phase, profile, payload?.reason ?? '');
  const downloadPhase = phase === 'downloading' || phase === 'translation-downloading';
  // A notice outlasts a preparation that has nothing to fetch (the session's
  // own, right after the start checked everything); a failure or a download
  // replaces it.
  const notice = localPrepShowsNotice();
  const shown = (localPrepVisible() && !notice) || (currentLocalAiMode() === 'local' && downloadPhase);
  if (shown || (notice && phase === 'failed')) openLocalPrep({ title: tr('settings.localPrepTitle'), ...view });
  bind('auto-local-status', ...phaseStatus(phase));
  const summary = phaseSummary(phase, profile);
  if (summary) bind('auto-local-summary', summary);
  if (profile) renderAutoLocalProfile(profile);
  showInline({ label: view.label, percent: view.percent, size: view.detail });
  if (localPrepShowsNotice()) return;
  if (phase === 'ready' || phase === 'translation-ready') scheduleLocalPrepHide(READY_HIDE_MS);
  if (phase === 'translation-started' || phase === 'translation-not-ready') scheduleLocalPrepHide(LATE_HIDE_MS);
}

// --- download progress ---------------------------------------------------------

export function sourceDisplayName(source) {
  if (source === 'parlevo' || source === 'parlevo-rescue') return 'Parlevo';
  if (source === 'huggingface') return 'HuggingFace';
  return String(source);
}

const number = (value) => {
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
};

// The parts of one progress event that the texts are drawn from.
export function readProgress(payload) {
  const engine = String(payload?.engine ?? '');
  const status = String(payload?.status ?? '');
  return {
    engine,
    kind: engine === 'translation' ? null : engine === 'whisper' ? 'whisper' : 'sherpa',
    completed: Boolean(payload?.completed),
    extracting: status === 'extracting',
    switching: status === 'switching-source',
    stalled: status === 'stalled',
    modelId: payload?.modelId ? String(payload.modelId) : '',
    unpackPercent: payload?.unpackPercent === undefined ? null : clampPercent(payload.unpackPercent),
    percent: clampPercent(payload?.percent),
    downloaded: number(payload?.downloaded),
    total: number(payload?.total),
    speed: number(payload?.bytesPerSecond),
    etaSeconds: payload?.etaSeconds,
    fileName: payload?.fileName ? String(payload.fileName) : '',
    source: payload?.source ? String(payload.source) : '',
    nextSource: payload?.nextSource ? String(payload.nextSource) : '',
  };
}

export function progressStageKey(p) {
  if (p.completed) return 'settings.localPrepCompleted';
  if (p.extracting) return 'settings.localPrepExtracting';
  if (p.switching) return 'settings.localPrepSwitchingSource';
  if (p.stalled) return 'settings.localPrepStalledRetrying';
  return p.engine === 'translation' ? 'settings.localPrepDownloadingTranslation' : 'settings.localPrepDownloadingAsr';
}

const sizes = (p) => `${formatByteSize(p.downloaded)} / ${formatByteSize(p.total)}`;
// The speed of a transfer that stopped is not its last figure.
const speedText = (p) => {
  if (p.stalled) return translate('settings.localAiSpeedStalled');
  return p.speed > 0 ? `${formatByteSize(p.speed)}/s` : '';
};
const etaText = (p) => {
  const time = formatDurationText(p.etaSeconds);
  return time ? formatMessage('settings.autoLocalEta', { time }) : '';
};

export function progressDetail(p) {
  const parts = [];
  if (p.fileName) parts.push(p.fileName);
  if (p.source) parts.push(formatMessage('settings.localPrepDownloadSource', { source: sourceDisplayName(p.source) }));
  if (p.nextSource) parts.push(formatMessage('settings.localPrepNextSource', { source: sourceDisplayName(p.nextSource) }));
  if (p.total > 0) parts.push(sizes(p));
  else if (p.downloaded > 0) parts.push(formatMessage('settings.localPrepDownloadedUnknownTotal', { size: formatByteSize(p.downloaded) }));
  const speed = speedText(p);
  if (speed) parts.push(speed);
  const eta = p.stalled ? '' : etaText(p);
  if (eta) parts.push(eta);
  return parts.length ? parts.join(' - ') : translate('settings.localPrepNoSize');
}

function inlineSize(p) {
  if (p.total <= 0) return progressDetail(p);
  let text = sizes(p);
  const speed = speedText(p);
  if (speed) text += ` • ${speed}`;
  const eta = p.stalled ? '' : etaText(p);
  if (eta) text += ` • ${eta}`;
  return text;
}

const BUTTONS = {
  whisper: { download: 'download-local-model-btn', remove: 'delete-local-model-btn', status: 'local-model-status' },
  sherpa: { download: 'download-sherpa-model-btn', remove: 'delete-sherpa-model-btn', status: 'sherpa-model-status' },
};

function showEngineGroup(p, stage) {
  const prefix = `${p.kind}-download`;
  const group = el(`${prefix}-progress-container`);
  if (group) group.hidden = false;
  const label = p.extracting ? tr('settings.localPrepExtracting') : p.completed ? tr('settings.localAiDownloadCompleted') : stage;
  bind(`${prefix}-label`, label);
  const percentEl = el(`${prefix}-percent`);
  if (percentEl) percentEl.textContent = `${Math.round(shownPercent(p))}%`;
  const bar = el(`${prefix}-bar`);
  if (bar) bar.style.width = `${shownPercent(p)}%`;
  const size = el(`${prefix}-size`);
  if (size) size.textContent = p.total > 0 ? sizes(p) : '';
}

function updateDownloadButton(p) {
  const ids = BUTTONS[p.kind];
  const button = el(ids.download);
  if (!button) return;
  if (!p.completed) {
    button.disabled = true;
    setLocalizedText(button, () => formatMessage('settings.localAiDownloadingPercent', { percent: Math.round(p.percent) }));
    return;
  }
  button.disabled = false;
  setLocalizedText(button, tr('settings.localAiDownloaded'));
  button.style.background = 'rgba(0,255,136,0.2)';
  setTimeout(() => {
    const group = el(`${p.kind}-download-progress-container`);
    if (group) group.hidden = true;
    setLocalizedText(button, tr('settings.downloadModel'));
    button.style.background = '';
    const remove = el(ids.remove);
    if (remove) {
      remove.hidden = false;
      remove.style.display = 'inline-block';
    }
    void refreshLocalModelStatus();
  }, BUTTON_RESET_MS);
}

// The package download the cancel buttons (the local area's and the
// preparation modal's) stop, while one runs.
let cancellable = '';
const CANCEL_BUTTONS = ['cancel-local-download-btn', 'local-prep-cancel-download'];

function showCancel(p) {
  const stoppable = p.kind === 'sherpa' || p.engine === 'translation';
  cancellable = stoppable && !p.completed && !p.extracting ? p.modelId : '';
  for (const id of CANCEL_BUTTONS) {
    const button = el(id);
    if (!button) continue;
    button.hidden = !cancellable;
    button.onclick = () => void cancelLocalDownload();
  }
}

export async function cancelLocalDownload() {
  if (!cancellable) return false;
  const id = cancellable;
  cancellable = '';
  for (const name of CANCEL_BUTTONS) {
    const button = el(name);
    if (button) button.hidden = true;
  }
  try {
    return Boolean(await invoke('cancel_sherpa_model_download_cmd', { modelId: id }));
  } catch (error) {
    console.warn('[Settings] cancel failed:', error);
    return false;
  }
}

// What the percent shows: the unpacking's own progress once a package is unpacked.
const shownPercent = (p) => (p.extracting && p.unpackPercent !== null ? p.unpackPercent : p.percent);

export function onDownloadProgress(payload) {
  const p = readProgress(payload);
  showCancel(p);
  const stage = tr(progressStageKey(p));
  const detail = () => progressDetail(p);
  if (p.kind) showEngineGroup(p, stage);
  if (currentLocalAiMode() === 'local' || localPrepVisible()) {
    openLocalPrep({
      title: tr('settings.localPrepTitle'),
      message: stage,
      label: stage,
      detail,
      percent: shownPercent(p),
      indeterminate: p.total <= 0 && !p.completed && !p.extracting,
      state: p.completed ? 'done' : 'active',
    });
  }
  const container = el('auto-local-progress-container');
  if (container) container.hidden = false;
  bind('auto-local-download-label', stage);
  const percentEl = el('auto-local-download-percent');
  if (percentEl) percentEl.textContent = `${Math.round(shownPercent(p))}%`;
  const bar = el('auto-local-download-bar');
  if (bar) bar.style.width = `${shownPercent(p)}%`;
  bind('auto-local-download-size', () => inlineSize(p));
  const statusId = p.kind ? BUTTONS[p.kind].status : 'auto-local-status';
  if (p.completed) bind(statusId, tr('settings.autoLocalReady'), READY_COLOUR);
  else if (p.extracting) bind(statusId, tr('settings.localPrepExtracting'), WAIT_COLOUR);
  else if (p.stalled) bind(statusId, tr('settings.localPrepStalledRetrying'), WAIT_COLOUR);
  else bind(statusId, () => `${Math.round(p.percent)}%`, BUSY_COLOUR);
  if (p.kind) updateDownloadButton(p);
  if (p.completed && localPrepVisible()) scheduleLocalPrepHide(LATE_HIDE_MS);
}

// --- privacy -------------------------------------------------------------------

export function setPrivacyBadge(on) {
  const toggle = el('privacy-mode-toggle');
  if (toggle) toggle.checked = Boolean(on);
  const badge = el('privacy-mode-badge');
  if (badge) badge.hidden = !on;
  bind('privacy-mode-status', tr(on ? 'privacy.enabledStatus' : 'privacy.disabledStatus'), on ? BUSY_COLOUR : 'var(--text-muted)');
}

const boundPrivacyToggles = new WeakSet();

// The privacy switch: on only with recognition on this computer; turning it
// on moves recognition here and stops the presets' account sync.
export function initPrivacyToggle() {
  const toggle = el('privacy-mode-toggle');
  const settings = settingsNow();
  const effective = settings.localAiMode === 'local' && settings.privacyMode === true;
  setPrivacyBadge(effective);
  if (settings.privacyMode === true && settings.localAiMode !== 'local') void saveSettingsPatch({ privacyMode: false });
  if (!toggle || boundPrivacyToggles.has(toggle)) return;
  boundPrivacyToggles.add(toggle);
  toggle.addEventListener('change', () => {
    if (toggle.checked) {
      void saveSettingsPatch({ privacyMode: true, localAiMode: 'local', enableContextSync: false });
      const modelControls = el('local-model-controls');
      if (modelControls) modelControls.hidden = false;
    } else {
      void saveSettingsPatch({ privacyMode: false });
    }
    setPrivacyBadge(toggle.checked);
  });
}

let listening = false;

// Both listeners, once, before the live session's own.
export async function bindLocalAiEvents(listen) {
  if (listening) return;
  listening = true;
  try {
    await listen('local-ai-prepare-status', (event) => onPrepareStatus(event?.payload ?? null));
    await listen('model-download-progress', (event) => onDownloadProgress(event?.payload ?? null));
  } catch (error) {
    listening = false;
    console.warn('[Settings] local AI events not subscribed:', error);
  }
}
