// What the settings areas share: the store, the debounced save, the
// restart-to-apply step, the session check, the bubble, the way back to the
// sign-in screen, the live screen's preparation modal, and the services of
// other screens (the needs it names, taken from the screens table).
import { showToast, invokeUnavailable } from '../../shared/index.js';
import { scheduleSettingsSave } from '../../shared/settings-model.js';
import { elementById } from '../registry.js';
import { neededFrom } from '../offers.js';

// What the settings areas call on other screens (and on the settings
// screen's own offers, reached the same way from its areas).
export const SETTINGS_NEEDS = Object.freeze([
  'live.applyInputSourceChoice', 'live.dropPendingRestartOverride', 'live.exportShownTranscript', 'live.refreshAudioDevices',
  'live.refreshLanguageFlags', 'live.renderSpeakerLabels', 'live.restartSessionToApply', 'live.sessionSourceAtStart',
  'live.showStatusBubble', 'live.stopLiveSession',
  'overlay.refreshPinButton',
  'settings.localAiRecommendationText', 'settings.setPrivacyBadge', 'settings.showLocalAiProfile',
  'voiceClone.refreshClonedVoiceHints', 'voiceClone.refreshClonedVoiceState',
]);

// The store, the program's commands, the other screens' offers this screen
// needs, the preparation modal and the sign-in screen come in through
// configureSettingsEnv, so these modules can load without the window's
// start-up; what is used before it came in fails, naming it.
const env = { store: null, invoke: invokeUnavailable, screens: null, localPrep: null, showSignInScreen: null };

// `screens`: the screens table, from which this screen takes its needs.
export function configureSettingsEnv({ screens, ...options }) {
  Object.assign(env, options);
  if (screens) env.screens = neededFrom(screens, 'settings', SETTINGS_NEEDS);
}

function handedIn(holder, name) {
  const fn = holder?.[name];
  if (typeof fn !== 'function') throw new Error(`settings: ${name} was not handed in`);
  return fn;
}

export function store() {
  return env.store;
}

export function settingsNow() {
  return env.store?.getState().settings ?? {};
}

export const el = (id) => elementById(id);
export const scheduleSave = () => scheduleSettingsSave();

export function isSessionRunning() {
  return Boolean(env.store?.getState().isRunning);
}

export function isSessionActive() {
  const state = env.store?.getState();
  return Boolean(state?.isRunning) || state?.status === 'connecting';
}

// Calls another screen's service, one of SETTINGS_NEEDS.
export function service(name, ...args) {
  return handedIn(env.screens, name)(...args);
}

// The preparation modal of the live screen, where the local area's setup
// shows its progress.
const localPrep = (name) => (...args) => handedIn(env.localPrep, name)(...args);
export const openLocalPrep = localPrep('openLocalPrep');
export const hideLocalPrep = localPrep('hideLocalPrep');
export const dismissLocalPrep = localPrep('dismissLocalPrep');
export const clearLocalPrepDismissal = localPrep('clearLocalPrepDismissal');
export const scheduleLocalPrepHide = localPrep('scheduleLocalPrepHide');
export const localPrepVisible = localPrep('localPrepVisible');
export const localPrepShowsNotice = localPrep('localPrepShowsNotice');

export function showSignInScreen(options) {
  handedIn(env, 'showSignInScreen')(options);
}

export async function restartToApply(key) {
  if (!isSessionRunning()) return;
  try {
    await service('restartSessionToApply', key);
  } catch (error) {
    console.warn('[Settings] restart to apply failed:', error);
  }
}

// Short status texts go to the mascot bubble, or to a toast while the live
// screen is hidden.
export function bubble(message, ms = 2000, kind = 'info') {
  const live = document.querySelector('[data-screen-panel="live"]');
  if (live && !live.hidden && el('mascot-bubble')) {
    service('showStatusBubble', message, ms);
  } else {
    showToast(message, kind, ms);
  }
}

export const invoke = (command, args) => env.invoke(command, args);
