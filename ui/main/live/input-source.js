// Choosing the audio source: the check that it can run here (the system sound
// asked for, a fall-back to the microphone where it is unsupported, a missing
// permission waited for), saving it, restarting a session that runs with
// another source, and the introduction that asks for it before the first
// session.
import { translate } from '../../shared/index.js';
import { patchSettings, saveSettingsNow } from '../../shared/settings-model.js';
import { restartNeededAfterSourceChange } from '../../shared/line-edits.js';
import { pageStorage } from '../../shared/page-storage.js';
import { holdDialog } from '../../shared/dialog.js';
import { $ } from './context.js';
import { AUDIO_SOURCE_INTRO_KEY } from './controller.js';
import { loadInputSourceStatuses } from './input-status.js';
import { showLiveNotice } from './notices.js';
import { sourceCheck, needsMicrophoneFallback } from './rules.js';

const PERMISSION_POLL_MS = 3000;

function setSource(value) {
  void patchSettings({ selectedInputSource: value }, { save: 'none' });
}

// Reads the statuses again until the permission is granted (or the system
// sound is gone), then says so.
function watchPermission(live) {
  if (live.timers.permissionPoll !== null) return;
  live.timers.permissionPoll = setInterval(async () => {
    const status = await loadInputSourceStatuses(live);
    if (!status?.systemAudioSupported || status.systemAudioPermissionGranted) {
      clearInterval(live.timers.permissionPoll);
      live.timers.permissionPoll = null;
      if (status?.systemAudioPermissionGranted) showLiveNotice(live, `✅ ${translate('permissions.screenDetected')}`, 3000, 'success');
    }
  }, PERMISSION_POLL_MS);
}

// Checks that the chosen source can run here. Answers true when it can run now.
export async function checkInputSource(live, value) {
  setSource(value);
  if (value !== 'microphone') await live.invoke('request_system_audio_access', {}).catch(() => {});
  const status = await loadInputSourceStatuses(live);
  const outcome = sourceCheck(value, status);
  if (outcome.source !== value) setSource(outcome.source);
  if (outcome.noticeKey) showLiveNotice(live, translate(outcome.noticeKey), 4500, 'warning');
  if (outcome.watch) watchPermission(live);
  return outcome.usable;
}

// The source switch: check, save, and restart a session that runs with
// another source than it started with.
export async function applyInputSource(live, value) {
  const usable = await checkInputSource(live, value);
  try {
    await saveSettingsNow();
  } catch (error) {
    console.warn('[Live] input source not saved:', error);
  }
  const state = live.store.getState();
  if (restartNeededAfterSourceChange(state.isRunning, live.controller.sourceAtStart(), state.settings.selectedInputSource)) {
    void live.controller.requestRestart('status.restartInputSource');
  }
  return usable;
}

// Falls back to the microphone when system audio is not supported here.
export async function applySystemAudioFallback(live) {
  if (!needsMicrophoneFallback(live.inputStatus, live.store?.getState().settings.selectedInputSource)) return false;
  setSource('microphone');
  try {
    await saveSettingsNow();
  } catch (error) {
    console.warn('[Live] microphone fall-back not saved:', error);
  }
  return true;
}

// The introduction before the first session: the chosen source is applied
// and the introduction not shown again. Answers whether the session may start.
export function openSourceIntro(live) {
  const modal = $('audio-source-intro-modal');
  if (!modal) return Promise.resolve(true);
  const current = live.store.getState().settings.selectedInputSource;
  const preselect = current && current !== 'microphone' ? current : 'both';
  for (const radio of modal.querySelectorAll('input[name="audio-source-intro"]')) radio.checked = radio.value === preselect;
  modal.hidden = false;
  return new Promise((resolve) => {
    let release = () => {};
    const done = async (go) => {
      modal.removeEventListener('click', onClick);
      modal.hidden = true;
      release();
      if (!go) {
        resolve(false);
        return;
      }
      const chosen = modal.querySelector('input[name="audio-source-intro"]:checked')?.value ?? 'both';
      pageStorage()?.setItem(AUDIO_SOURCE_INTRO_KEY, '1');
      resolve(await applyInputSource(live, chosen));
    };
    const onClick = (event) => {
      if (event.target.closest('#cancel-audio-source-intro')) void done(false);
      else if (event.target.closest('#confirm-audio-source-intro')) void done(true);
    };
    modal.addEventListener('click', onClick);
    // Focus starts on the chosen source; Escape is "cancel" (no session starts).
    release = holdDialog(modal.querySelector('[role="dialog"]') ?? modal, {
      layer: modal, onCancel: () => void done(false), initialFocus: 'input[name="audio-source-intro"]:checked',
    });
  });
}

// The dock's source buttons; a disabled one (no system sound here) does nothing.
export function bindSourceButtons(live) {
  $('live-audio-source')?.addEventListener('click', (event) => {
    const button = event.target.closest('[data-audio-source]');
    if (button && !button.disabled) void applyInputSource(live, button.getAttribute('data-audio-source'));
  });
}
