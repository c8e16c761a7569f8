// The audio area: the input source, the devices and the cloned voice.
import { group, text, t, hint, switchRow, button, statusLine } from './kit.js';
import { patchSettings } from '../../shared/settings-model.js';
import { el, service, restartToApply, isSessionRunning, store } from './env.js';

const SOURCES = [
  ['microphone', 'settings.microphone', 'audioSourceIntro.microphoneDescription'],
  ['system_audio', 'settings.systemAudio', 'audioSourceIntro.systemDescription'],
  ['both', 'settings.both', 'audioSourceIntro.bothDescription'],
];

function sourceOption([value, titleKey, descKey]) {
  const checked = value === 'microphone' ? ' checked' : '';
  return `<label class="set-choice">
  <input type="radio" name="audio-source" value="${value}"${checked}>
  <span class="set-choice-text">${text('span', titleKey, 'class="set-row-title"')}${text('span', descKey, 'class="set-row-desc small-text muted"')}</span>
</label>`;
}

function statusCard(id, titleKey) {
  return `<div id="${id}" class="set-input-card">
  ${text('strong', titleKey)}
  <span id="${id}-detail" class="small-text muted"></span>
  <div id="${id}-actions" class="set-actions"></div>
  <p id="${id}-hint" class="small-text muted"></p>
</div>`;
}

export function markup() {
  return [
    group({ title: 'settings.audioSource', hintKey: 'settingsScreen.audioSourceHint' }, `
  <div id="audio-source-options" class="set-choices" role="radiogroup">${SOURCES.map(sourceOption).join('')}</div>
  <div id="input-status-grid" class="set-input-grid">
    ${statusCard('input-status-microphone', 'settings.microphone')}
    ${statusCard('input-status-system-audio', 'settings.systemAudio')}
  </div>`),
    group({ title: 'settingsScreen.devicesTitle', hintKey: 'settingsScreen.devicesHint' }, `
  <label class="set-field">${text('span', 'settings.inputDevice')}<select id="selected-input-device" class="set-select"><option value="" data-i18n="settings.defaultInputDevice">${t('settings.defaultInputDevice')}</option></select></label>
  <label class="set-field">${text('span', 'settings.outputDevice')}<select id="selected-output-device" class="set-select"><option value="" data-i18n="settings.defaultOutputDevice">${t('settings.defaultOutputDevice')}</option></select></label>
  <div class="set-actions">${button('choose-output-device-btn', 'settings.chooseOutputDevice', 'set-btn', 'hidden')}${button('refresh-audio-devices-btn', 'settings.refreshDevices')}</div>
  ${statusLine('audio-device-status', 'settings.deviceStatusChecking')}`),
    group({ title: 'voiceClone.title', hintKey: 'voiceClone.hint', id: 'voice-clone-group' }, `
  ${switchRow('tts-use-cloned-voice', 'settings.ttsUseClonedVoice', { extra: `<span id="tts-cloned-voice-hint" class="set-row-desc small-text muted"></span>` })}
  ${statusLine('voice-clone-status', 'voiceClone.statusUnknown')}
  <div class="set-actions">${button('voice-clone-create-btn', 'voiceClone.create', 'set-btn primary')}${button('voice-clone-delete-btn', 'voiceClone.delete', 'set-btn danger', 'hidden')}</div>`),
  ].join('\n');
}

// The two cloned-voice dialogs sit after the body; their behaviour belongs
// to the cloned-voice code.
export function dialogsMarkup() {
  return `<div id="voice-clone-modal" class="modal-overlay live-dialog hidden" role="dialog" aria-labelledby="voice-clone-title" hidden>
  <div class="live-dialog-card voice-clone-card">
    <div class="set-dialog-head">${text('h3', 'voiceClone.dialogTitle', 'id="voice-clone-title"')}<button type="button" id="voice-clone-close" class="set-icon-btn" data-i18n-aria-label="voiceClone.close" aria-label="${t('voiceClone.close')}">×</button></div>
    ${hint('voiceClone.dialogLead')}
    ${text('p', 'voiceClone.passage', 'id="voice-clone-passage" class="voice-clone-passage"')}
    <div class="voice-clone-recorder">
      ${button('voice-clone-record-btn', 'voiceClone.record', 'set-btn primary')}
      <span id="voice-clone-timer" class="voice-clone-timer">0:00 / 1:00</span>
      <div id="voice-clone-meter" class="voice-clone-meter" hidden><div id="voice-clone-level" class="voice-clone-level"></div></div>
      <audio id="voice-clone-preview" controls hidden></audio>
      ${button('voice-clone-redo-btn', 'voiceClone.redo', 'set-btn', 'hidden')}
      <p id="voice-clone-record-hint" class="small-text muted" aria-live="polite"></p>
    </div>
    <label class="set-row set-check"><input type="checkbox" id="voice-clone-consent"><span class="set-row-text">${text('span', 'voiceClone.consentLabel', 'class="set-row-title"')}${text('span', 'voiceClone.consentDetail', 'class="set-row-desc small-text muted"')}</span></label>
    <p id="voice-clone-error" class="set-status error" role="alert" hidden></p>
    ${text('p', 'voiceClone.progress', 'id="voice-clone-progress" class="small-text muted" hidden')}
    <div class="set-dialog-foot">${button('voice-clone-cancel', 'voiceClone.cancel')}${button('voice-clone-submit', 'voiceClone.createSubmit', 'set-btn primary', 'hidden disabled')}</div>
  </div>
</div>
<div id="voice-clone-delete-modal" class="modal-overlay live-dialog hidden" role="dialog" aria-labelledby="voice-clone-delete-title" hidden>
  <div class="live-dialog-card">
    ${text('h3', 'voiceClone.deleteTitle', 'id="voice-clone-delete-title"')}
    ${text('p', 'voiceClone.deleteBody')}
    <div class="set-dialog-foot">${button('voice-clone-delete-cancel', 'voiceClone.cancel')}${button('voice-clone-delete-confirm', 'voiceClone.deleteConfirm', 'set-btn danger-solid')}</div>
  </div>
</div>`;
}

export function bind() {
  const options = el('audio-source-options');
  options?.addEventListener('change', (event) => {
    const radio = event.target.closest?.('input[name="audio-source"]');
    if (!radio) return;
    void Promise.resolve(service('applyInputSourceChoice', radio.value)).catch((error) => {
      console.warn('[Settings] input source not applied:', error);
    });
    const running = service('sessionSourceAtStart') ?? store()?.getState().settings?.selectedInputSource;
    if (isSessionRunning() && running !== radio.value) void restartToApply('status.restartInputSource');
  });
  el('selected-input-device')?.addEventListener('change', () => void restartToApply('status.restartMicrophone'));
  el('refresh-audio-devices-btn')?.addEventListener('click', () => refreshDevices());
  bindOutputPicker();
  el('tts-use-cloned-voice')?.addEventListener('change', () => {
    service('refreshClonedVoiceHints');
    void service('refreshClonedVoiceState');
  });
}

export async function refreshDevices(outputDeviceId) {
  const settings = store()?.getState().settings ?? {};
  try {
    await service('refreshAudioDevices', outputDeviceId ? { ...settings, selectedOutputDeviceId: outputDeviceId } : settings);
  } catch (error) {
    const status = el('audio-device-status');
    if (status) {
      status.textContent = String(error?.message ?? error);
      status.classList.add('error');
    }
  }
}

let deviceWatch = false;

// Device-change notices of the web view refresh the lists (once per page).
export function watchDeviceChanges() {
  if (deviceWatch || !navigator.mediaDevices?.addEventListener) return;
  deviceWatch = true;
  navigator.mediaDevices.addEventListener('devicechange', () => {
    if (el('refresh-audio-devices-btn')) void refreshDevices();
  });
}

// Only a web view that offers the system output-device picker shows the
// choose button.
function bindOutputPicker() {
  const button = el('choose-output-device-btn');
  const pick = navigator.mediaDevices?.selectAudioOutput;
  if (!button || typeof pick !== 'function') return;
  button.hidden = false;
  button.addEventListener('click', async () => {
    try {
      const device = await navigator.mediaDevices.selectAudioOutput();
      if (!device?.deviceId) return;
      await refreshDevices(device.deviceId);
      void patchSettings({ selectedOutputDeviceId: device.deviceId });
    } catch (error) {
      console.info('[Settings] output device not chosen:', error);
    }
  });
}
