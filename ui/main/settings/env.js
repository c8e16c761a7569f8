// What the settings areas share: the store, the debounced save, the
// restart-to-apply step, the session check, the bubble, the way back to the
// sign-in screen, the live screen's preparation modal, and the services of
// other screens (looked up by name on the screens table).
import { showToast, invokeUnavailable } from '../../shared/index.js';
import { scheduleSettingsSave } from '../../shared/settings-model.js';
import { elementById } from '../registry.js';

// The store, the program's commands, the screens table, the preparation
// modal and the sign-in screen come in through configureSettingsEnv, so
// these modules can load without the window's start-up.
const env = { store: null, invoke: invokeUnavailable, screens: {}, localPrep: {}, showSignInScreen: () => {} };

export function configureSettingsEnv(options) {
  Object.assign(env, options);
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

// Calls another screen's service when the table has it; answers undefined
// otherwise.
export function service(name, ...args) {
  const fn = env.screens[name];
  return typeof fn === 'function' ? fn(...args) : undefined;
}

// The preparation modal of the live screen, where the local area's setup
// shows its progress; each answers undefined before it is handed in.
const localPrep = (name) => (...args) => env.localPrep[name]?.(...args);
export const openLocalPrep = localPrep('openLocalPrep');
export const hideLocalPrep = localPrep('hideLocalPrep');
export const dismissLocalPrep = localPrep('dismissLocalPrep');
export const clearLocalPrepDismissal = localPrep('clearLocalPrepDismissal');
export const scheduleLocalPrepHide = localPrep('scheduleLocalPrepHide');
export const localPrepVisible = localPrep('localPrepVisible');
export const localPrepShowsNotice = localPrep('localPrepShowsNotice');

export function showSignInScreen(options) {
  env.showSignInScreen(options);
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
  if (typeof env.screens.showStatusBubble === 'function' && live && !live.hidden && el('mascot-bubble')) {
    env.screens.showStatusBubble(message, ms);
  } else {
    showToast(message, kind, ms);
  }
}

export const invoke = (command, args) => env.invoke(command, args);
