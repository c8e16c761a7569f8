// What this computer's input sources can do (get_input_source_statuses),
// read again when asked, and drawn into the dock's source buttons and the two
// input cards of the settings' audio area: whether the microphone and the
// system sound can be used, and what to do when the system sound cannot be
// reached.
import { translate, showToast } from '../../shared/index.js';
import { $ } from './context.js';
import { renderSourceButtons } from './language-bar.js';
import { systemAudioCard } from './rules.js';

export async function loadInputSourceStatuses(live) {
  try {
    live.inputStatus = await live.invoke('get_input_source_statuses', {});
  } catch (error) {
    console.warn('[Live] input statuses not read:', error);
  }
  renderSourceButtons(live, live.store?.getState());
  renderInputStatusCards(live);
  return live.inputStatus;
}

export function renderInputStatusCards(live) {
  const status = live.inputStatus;
  const micDetail = $('input-status-microphone-detail');
  if (micDetail && status) {
    micDetail.textContent = translate(status.microphoneAvailable ? 'settings.micAvailable' : 'settings.micUnavailable');
  }
  const detail = $('input-status-system-audio-detail');
  if (!detail || !status) return;
  const { key, missing } = systemAudioCard(status);
  detail.textContent = translate(key);
  const hint = $('input-status-system-audio-hint');
  if (hint) {
    hint.textContent = missing ? translate('settings.macPermissionRestartHint') : '';
    hint.hidden = !missing;
  }
  const actions = $('input-status-system-audio-actions');
  if (!actions) return;
  actions.replaceChildren();
  actions.hidden = !missing;
  if (missing) addPermissionActions(live, actions);
}

// The card's ways out of a missing permission: the system's settings, a new
// check, a restart of the program.
function addPermissionActions(live, actions) {
  const make = (labelKey, onClick) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'set-btn';
    b.textContent = translate(labelKey);
    b.addEventListener('click', () => onClick(b));
    actions.append(b);
  };
  make('settings.openSystemSettings', () => {
    live.invoke('open_screen_recording_settings', {}).catch((error) => console.warn('[Live] sound settings not opened:', error));
  });
  make('settings.recheckPermission', async (b) => {
    b.disabled = true;
    b.textContent = translate('settings.recheckChecking');
    await live.invoke('request_system_audio_access', {}).catch(() => {});
    await loadInputSourceStatuses(live);
  });
  make('settings.restartApp', async () => {
    try {
      await live.invoke('plugin:process|restart', {});
    } catch {
      showToast(translate('settings.macPermissionRelaunchManual'), 'warning', 5000);
    }
  });
}
