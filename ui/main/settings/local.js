// The local processing area: cloud or on-device recognition, the privacy
// switch, the automatic local setup with its progress, the media file card
// and the hidden technical package controls.
import {
  translate, errorMessageOf, showToast, normalizeStreamMode, setLocalizedText, localizeErrorCodes,
} from '../../shared/index.js';
import { switchEngineMode, refreshLanguageSelects, refreshLanguageBar, firstHint } from '../../shared/settings-model.js';
import { pushEngineModePreference } from '../../shared/account-settings.js';
import { group, text, t, switchRow, button, statusLine } from './kit.js';
import {
  el, scheduleSave, service, restartToApply, isSessionRunning, settingsNow, bubble, invoke,
  openLocalPrep, hideLocalPrep, dismissLocalPrep, clearLocalPrepDismissal, localPrepVisible,
} from './env.js';

const FAIL_COLOUR = '#ff5c8a';
const BUSY_COLOUR = '#00b4d8';

// What a failed preparation says, from the back end's reason (its own
// wording, in no interface language): the kind of failure as a string key,
// and whether the cloud can be offered instead (not when this computer
// reaches no server at all).
export function preparationFailure(reason) {
  const text = String(reason ?? '');
  if (/No space|ENOSPC|disk (is )?full|not enough (free )?space/i.test(text)) return { key: 'settings.localPrepFailedDisk', cloud: true };
  if (/resolve|could ?n.t connect|connection (refused|reset)|network|unreachable|timed? ?out|offline|no route/i.test(text)) {
    return { key: 'settings.localPrepFailedOffline', cloud: false };
  }
  if (/download|HTTP|mirror|source/i.test(text)) return { key: 'settings.localPrepFailedDownload', cloud: true };
  return { key: 'settings.localPrepFailedOther', cloud: true };
}

function modeChoice(value, titleKey, descKey) {
  return `<label class="set-choice">
  <input type="radio" name="local-ai-mode" value="${value}"${value === 'cloud' ? ' checked' : ''}>
  <span class="set-choice-text">${text('span', titleKey, 'class="set-row-title"')}${text('span', descKey, 'class="set-row-desc small-text muted"')}</span>
</label>`;
}

function engineProgress(prefix) {
  return `<div id="${prefix}-download-progress-container" class="set-progress" hidden>
        <span id="${prefix}-download-label"></span><span id="${prefix}-download-percent">0%</span>
        <div class="set-meter"><div id="${prefix}-download-bar" class="set-meter-bar"></div></div>
        <span id="${prefix}-download-size"></span>
      </div>`;
}

export function markup() {
  return [
    group({ title: 'settings.localAi', hintKey: 'settingsScreen.localHint' }, `
  <div id="local-ai-section" class="set-choices" role="radiogroup">
    ${modeChoice('cloud', 'settings.aiModeCloud', 'settingsScreen.cloudDesc')}
    ${modeChoice('local', 'settings.aiModeLocal', 'settingsScreen.localDesc')}
  </div>
  ${switchRow('privacy-mode-toggle', 'settings.privacyMode', { extra: `<span id="privacy-mode-badge" class="set-pill positive" data-i18n="settingsScreen.privateBadge" hidden>${t('settingsScreen.privateBadge')}</span><span id="privacy-mode-status" class="set-row-desc small-text muted"></span>` })}`),
    group({ title: 'settings.autoLocalTitle', hintKey: 'settings.autoLocalPrepareHint' }, `
  <div id="local-model-controls" hidden>
    <p id="auto-local-summary">${t('settings.autoLocalChecking')}</p>
    ${statusLine('auto-local-status', 'settings.autoLocalCheckingStatus')}
    <p id="auto-local-recommendation" class="small-text muted"></p>
    <div class="set-actions">${button('prepare-auto-local-btn', 'settings.autoLocalPrepare', 'set-btn primary')}</div>
    <div id="auto-local-progress-container" class="set-progress" hidden>
      <div class="set-progress-head"><span id="auto-local-download-label"></span><span id="auto-local-download-percent">0%</span></div>
      <div class="set-meter"><div id="auto-local-download-bar" class="set-meter-bar"></div></div>
      <span id="auto-local-download-size" class="small-text muted">0 MB / 0 MB</span>
      <div class="set-actions">${button('cancel-local-download-btn', 'settings.localAiCancelDownload', 'set-btn small', 'hidden')}</div>
    </div>
  </div>
  <div class="set-media-card">
    ${text('strong', 'settings.mediaTranscriptionTitle')}
    ${text('p', 'settings.mediaTranscriptionDesc', 'class="small-text muted"')}
    <div class="set-actions">${button('media-transcription-select-btn', 'settings.mediaTranscriptionSelect')}</div>
    <div id="media-transcription-progress" class="set-meter" hidden><div id="media-transcription-progress-bar" class="set-meter-bar"></div></div>
    ${statusLine('media-transcription-status', 'settings.mediaTranscriptionIdle')}
  </div>
  <div id="local-technical-controls" hidden>
    <select id="local-engine-type"><option value="sherpa">sherpa</option><option value="whisper">whisper</option></select>
    <div id="whisper-model-panel">
      <select id="local-model-type"><option value="tiny">tiny</option><option value="base">base</option><option value="small">small</option></select>
      <span id="local-model-status"></span>
      ${button('download-local-model-btn', 'settings.downloadModel')}${button('delete-local-model-btn', 'settings.deleteModel')}
      ${engineProgress('whisper')}
    </div>
    <div id="sherpa-model-panel">
      <select id="sherpa-model-type"><option value="" data-i18n="settings.loadingModels">${t('settings.loadingModels')}</option></select>
      <span id="sherpa-model-status"></span>
      ${button('download-sherpa-model-btn', 'settings.downloadModel')}${button('delete-sherpa-model-btn', 'settings.deleteModel')}
      ${engineProgress('sherpa')}
    </div>
  </div>`),
  ].join('\n');
}

// Shows the text of `key`, again after each language change.
function setText(id, key, colour) {
  const node = el(id);
  if (!node) return;
  setLocalizedText(node, () => translate(key));
  if (colour !== undefined) node.style.color = colour;
}

function chosenMode() {
  const radio = el('local-ai-section')?.querySelector('input[name="local-ai-mode"]:checked');
  return radio?.value === 'local' ? 'local' : 'cloud';
}

// The languages and the stream mode the local setup is prepared for.
export function profileArguments() {
  const settings = settingsNow();
  const target = settings.targetLanguage || 'vi';
  return {
    sourceLanguage: firstHint(settings) || 'auto',
    targetLanguage: target,
    streamMode: normalizeStreamMode(settings.selectedMode, target),
  };
}

export async function refreshLocalModelStatus() {
  if (!el('local-ai-section')) return null;
  setText('auto-local-status', 'settings.autoLocalCheckingStatus', '');
  try {
    const profile = await invoke('get_auto_local_ai_profile_cmd', profileArguments());
    service('showLocalAiProfile', profile);
    return profile;
  } catch (error) {
    console.warn('[Settings] local profile check failed:', error);
    setText('local-model-status', 'settings.localPackageStatusFailed');
    setText('auto-local-status', 'settings.autoLocalCheckFailed', FAIL_COLOUR);
    return null;
  }
}

export async function prepareLocalAi({ showDialog = true } = {}) {
  clearLocalPrepDismissal();
  const buttonEl = el('prepare-auto-local-btn');
  if (buttonEl) buttonEl.disabled = true;
  const progress = el('auto-local-progress-container');
  if (progress) progress.hidden = false;
  const detail = () => translate('settings.localPrepFirstRunHint');
  if (showDialog) {
    openLocalPrep({
      title: () => translate('settings.localPrepTitle'),
      message: () => translate('settings.localPrepChecking'),
      label: () => translate('settings.localPrepWorking'),
      detail,
      percent: null,
      indeterminate: true,
      state: 'active',
    });
  }
  setText('auto-local-status', 'settings.autoLocalPreparingStatus', BUSY_COLOUR);
  try {
    const prepared = await invoke('prepare_auto_local_ai_cmd', profileArguments());
    const profile = prepared?.profile ?? null;
    service('showLocalAiProfile', profile);
    if (profile?.ready) bubble(translate('settings.autoLocalReadyToast'), 2400, 'success');
    else bubble(String(service('localAiRecommendationText', profile) ?? ''), 3600);
    scheduleSave();
    return profile;
  } catch (error) {
    // The back end's own wording goes to the log; the person reads what
    // happened in the interface language, with the bar emptied.
    const reason = errorMessageOf(error);
    console.warn('[LocalAI] preparation failed:', reason);
    const failure = preparationFailure(reason);
    // A failure the back end names by its code (a cancel, a full disk) is
    // told by that code's text; any other by the kind of failure.
    const message = () => {
      const coded = localizeErrorCodes(reason);
      return coded !== reason ? coded : translate(failure.key);
    };
    setText('auto-local-status', 'settings.autoLocalPrepareFailed', FAIL_COLOUR);
    if (showDialog || localPrepVisible()) {
      openLocalPrep({
        title: () => translate('settings.localPrepTitle'),
        message,
        label: () => translate('settings.localPrepFailed'),
        detail,
        percent: 0,
        indeterminate: false,
        state: 'error',
        cloudOffer: failure.cloud,
      });
    }
    bubble(message(), 4200, 'error');
    return null;
  } finally {
    if (buttonEl) buttonEl.disabled = false;
  }
}

export async function fillPackageCatalogue() {
  const select = el('sherpa-model-type');
  if (!select) return;
  const keep = select.value || settingsNow().localModelType;
  try {
    const list = await invoke('list_sherpa_models_cmd', {});
    const options = (Array.isArray(list) ? list : []).map((pkg) => {
      const option = document.createElement('option');
      option.value = String(pkg?.id ?? '');
      const size = Number(pkg?.sizeMb ?? pkg?.size_mb ?? 0);
      option.textContent = `${pkg?.downloaded ? '✓ ' : ''}${translate('settings.localPackageOption')} (~${size}MB)`;
      return option;
    });
    select.replaceChildren(...options);
    if (options.some((o) => o.value === keep)) select.value = keep;
  } catch (error) {
    console.warn('[Settings] package list failed:', error);
    const option = document.createElement('option');
    option.value = '';
    option.textContent = translate('settings.localPackageListFailed');
    select.replaceChildren(option);
  }
}

export async function refreshSherpaModelStatus() {
  const id = el('sherpa-model-type')?.value ?? '';
  const download = el('download-sherpa-model-btn');
  const remove = el('delete-sherpa-model-btn');
  if (!id) {
    setText('sherpa-model-status', 'settings.localPackageChoose');
    return;
  }
  try {
    const available = Boolean(await invoke('is_sherpa_model_available', { modelId: id }));
    setText('sherpa-model-status', available ? 'settings.localPackageReady' : 'settings.localPackageMissing');
    if (download) download.hidden = available;
    if (remove) remove.hidden = !available;
  } catch (error) {
    console.warn('[Settings] package status failed:', error);
    setText('sherpa-model-status', 'settings.localPackageStatusFailed');
  }
}

export async function syncEngineModelPanels() {
  const engine = el('local-engine-type')?.value || settingsNow().localEngineType || 'sherpa';
  if (chosenMode() !== 'local' || engine !== 'sherpa') return;
  await fillPackageCatalogue();
  await refreshSherpaModelStatus();
}

function showPanel() {
  const panel = el('local-model-controls');
  if (panel) panel.hidden = chosenMode() !== 'local';
}

async function onModeChange(mode) {
  void switchEngineMode(mode);
  showPanel();
  void syncEngineModelPanels();
  if (mode !== 'local') {
    service('setPrivacyBadge', false);
    const toggle = el('privacy-mode-toggle');
    if (toggle) toggle.checked = false;
    hideLocalPrep();
  }
  void pushEngineModePreference(mode);
  if (mode === 'local' && !isSessionRunning()) {
    const profile = await refreshLocalModelStatus();
    if (!profile?.ready) await prepareLocalAi({ showDialog: true });
  }
  await restartToApply('status.restartRecognitionMode');
}

async function onPackageDownload(buttonEl) {
  clearLocalPrepDismissal();
  const id = el('sherpa-model-type')?.value ?? '';
  if (!id) return;
  setText('sherpa-model-status', 'settings.localPackageDownloading');
  buttonEl.disabled = true;
  try {
    await invoke('download_sherpa_model_cmd', { modelId: id });
    await refreshSherpaModelStatus();
    await fillPackageCatalogue();
    bubble(translate('status.sherpaDownloaded'), 3000, 'success');
  } catch (error) {
    const message = errorMessageOf(error);
    if (isCancelled(message)) {
      setText('sherpa-model-status', 'settings.localAiDownloadCancelled');
      bubble(translate('settings.localAiDownloadCancelled'), 3000, 'info');
      return;
    }
    setText('sherpa-model-status', 'settings.localAiDownloadFailedShort');
    bubble(`${translate('status.localPackageDownloadFailed')}: ${message}`, 4000, 'error');
  } finally {
    buttonEl.disabled = false;
  }
}

const isCancelled = (message) => String(message).includes('LOCAL_AI_DOWNLOAD_CANCELLED');

async function onPackageDelete() {
  const id = el('sherpa-model-type')?.value ?? '';
  if (!id) return;
  try {
    await invoke('delete_sherpa_model_cmd', { modelId: id });
    await refreshSherpaModelStatus();
    await fillPackageCatalogue();
    bubble(translate('status.localPackageDeleted'), 2000, 'success');
  } catch (error) {
    console.warn('[Settings] package delete failed:', error);
  }
}

async function onLegacyDownload(buttonEl) {
  clearLocalPrepDismissal();
  buttonEl.disabled = true;
  buttonEl.textContent = translate('settings.localAiStartingDownload');
  showToast(translate('settings.localAiDownloadStarting'), 'info');
  const progress = el('whisper-download-progress-container');
  if (progress) progress.hidden = false;
  setText('local-model-status', 'settings.localAiDownloadStatus');
  try {
    await invoke('download_local_model_cmd', { modelType: el('local-model-type')?.value || 'tiny' });
    await refreshLocalModelStatus();
  } catch (error) {
    console.warn('[Settings] legacy download failed:', error);
    setText('local-model-status', 'settings.localAiDownloadFailedShort');
  } finally {
    buttonEl.disabled = false;
    buttonEl.textContent = translate('settings.downloadModel');
  }
}

export function bind() {
  el('local-ai-section')?.addEventListener('change', (event) => {
    const radio = event.target.closest?.('input[name="local-ai-mode"]');
    if (radio?.checked) void onModeChange(radio.value === 'local' ? 'local' : 'cloud');
  });
  el('prepare-auto-local-btn')?.addEventListener('click', () => void prepareLocalAi({ showDialog: true }));
  el('local-prep-close')?.addEventListener('click', dismissLocalPrep);
  el('local-prep-use-cloud')?.addEventListener('click', () => {
    const cloud = el('local-ai-section')?.querySelector('input[value="cloud"]');
    if (cloud && !cloud.checked) {
      cloud.checked = true;
      cloud.dispatchEvent(new Event('change', { bubbles: true }));
    }
    dismissLocalPrep();
  });
  const download = el('download-sherpa-model-btn');
  download?.addEventListener('click', () => void onPackageDownload(download));
  el('delete-sherpa-model-btn')?.addEventListener('click', () => void onPackageDelete());
  const legacy = el('download-local-model-btn');
  legacy?.addEventListener('click', () => void onLegacyDownload(legacy));
  el('delete-local-model-btn')?.addEventListener('click', async () => {
    try {
      await invoke('delete_local_model_cmd', { modelType: el('local-model-type')?.value || 'tiny' });
      await refreshLocalModelStatus();
    } catch (error) {
      console.warn('[Settings] legacy delete failed:', error);
    }
  });
  el('local-engine-type')?.addEventListener('change', () => {
    void syncEngineModelPanels();
    void restartToApply('status.restartLocalAiSetting');
  });
  const packageChange = (refresh) => () => {
    refreshLanguageSelects();
    refreshLanguageBar();
    void refresh();
    void restartToApply('status.restartLocalAiPackage');
  };
  el('local-model-type')?.addEventListener('change', packageChange(refreshLocalModelStatus));
  el('sherpa-model-type')?.addEventListener('change', packageChange(refreshSherpaModelStatus));
  showPanel();
  void syncEngineModelPanels();
}

// The settings-to-form step runs this after it has filled the form.
export function refreshLocalModelPanels() {
  void syncEngineModelPanels();
  void refreshLocalModelStatus();
}

// Shows an engine mode that came from elsewhere (the account's synced
// preference) without saving it again.
export function applyEngineModeToForm(mode) {
  const radio = el('local-ai-section')?.querySelector(`input[name="local-ai-mode"][value="${mode === 'local' ? 'local' : 'cloud'}"]`);
  if (radio) radio.checked = true;
  showPanel();
}
