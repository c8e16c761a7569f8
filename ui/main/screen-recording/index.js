// What the screen recorder offers other screens, the hooks the live
// screen and the history call, and its configuration by the main window.
import * as shared from '../../shared/index.js';
import { registerLanguageRefresh } from '../../shared/language-switch.js';
import { confirmDialog } from '../../shared/confirm-dialogs.js';
import { AccountApiClient } from '../account.js';
import { requireHandedIn } from '../offers.js';
import { initScreenRecording, relabelScreenRecording, screenRecorder } from './view.js';
import { createHistoryVideo } from './history-video.js';
import { screenRecordingMarkup } from './markup.js';

export { formatClockDuration, formatByteSize } from './format.js';
export { initScreenRecording, relabelScreenRecording };

// `invoke` is the bridge's own until configureScreenRecording hands over the
// window's: the history player also runs in a page without the main window's
// start-up. The recorder itself is bound after it.
let services = {
  store: null,
  invoke: (command, args) => shared.invoke(command, args),
};

// `store` the main window's store, `invoke` the program's commands;
// `startSession`, `applyInputSource` and `saveEmptyHistory` come from the
// live screen and the history.
export const SCREEN_RECORDING_HANDED_IN = Object.freeze(['invoke', 'startSession', 'applyInputSource', 'saveEmptyHistory']);

export function configureScreenRecording(next) {
  services = { ...services, ...requireHandedIn('the screen recorder', next, SCREEN_RECORDING_HANDED_IN) };
  registerLanguageRefresh('screen-recording', () => relabelScreenRecording());
}

const settings = () => services.store?.getState().settings ?? {};

function confirmInPage(text) {
  return confirmDialog({
    id: 'screen-video-confirm-title',
    title: 'app.brand',
    body: text,
    cancel: 'settings.cancel',
    confirm: 'recordings.video.delete',
    confirmClass: 'danger',
  });
}

// `recordings`: the account client's recordings resources.
function hostFrom({ recordings, showToast = shared.showToast }) {
  return {
    recordings,
    hasCloudSync: () => AccountApiClient.hasSession(),
    getInputSource: () => settings().selectedInputSource,
    applyInputSource: (value) => services.applyInputSource(value),
    isSessionRunning: () => Boolean(services.store?.getState().isRunning),
    startSession: () => services.startSession(),
    saveEmptyHistory: (startMs, endMs) => services.saveEmptyHistory(startMs, endMs),
    getAudioSampleRateHz: () => settings().sampleRateHz,
    getLanguages: () => {
      const s = settings();
      return { source: s.sourceLanguageHints?.[0] || 'auto', target: s.targetLanguage ?? null, mode: s.selectedMode };
    },
    getOrganizationId: () => AccountApiClient.getActiveOrg()?.id ?? null,
    showToast,
    confirm: confirmInPage,
    invoke: (command, args) => services.invoke(command, args),
    openScreenRecordingSettings: () => services.invoke('open_screen_recording_settings', {}).catch((error) => {
      console.warn('[ScreenRecording] settings not opened:', error);
    }),
  };
}

const historyVideo = createHistoryVideo({
  invoke: (...args) => services.invoke(...args),
  t: (key) => shared.translate(key),
  format: (key, values) => shared.formatMessage(key, values),
  locale: () => shared.getUiLanguage(),
  toast: (text, kind) => shared.showToast(text, kind),
  confirm: (text) => confirmInPage(text),
  // The shell's local-file URL of a recording.
  assetUrl: (path) => shared.assetUrl?.(path) ?? '',
  userAgent: () => globalThis.navigator?.userAgent ?? '',
});

export const renderHistoryVideo = (container, historySessionId, stillShowing) => historyVideo(container, historySessionId, stillShowing);

// The Recordings detail draws one entry at a time into the same node: a
// slow answer for an entry the node no longer shows draws nothing.
const shownIn = new WeakMap();
function renderScreenRecordingPlayer(node, historySessionId) {
  if (!node) return Promise.resolve();
  shownIn.set(node, historySessionId);
  return renderHistoryVideo(node, historySessionId, () => node.isConnected && shownIn.get(node) === historySessionId);
}

// What the live screen's session controller calls.
export const liveScreenRecordingHooks = Object.freeze({
  markup: screenRecordingMarkup,
  startArmed: () => screenRecorder().startArmedRecording(),
  followStatus: (status) => screenRecorder().followSessionStatus(status),
});

// What the history calls (configureHistory's hooks).
export const historyScreenRecordingHooks = Object.freeze({
  screenRecordingPendingNear: (atMs) => screenRecorder().isRecordingNear(atMs),
  saveStandaloneScreenEntry: () => screenRecorder().attachEmptyHistory(),
  attachScreenRecording: (summary, startedAtMs) => screenRecorder().attachRecordingToSession(summary?.id, startedAtMs),
});

export const offers = Object.freeze({
  screenRecording: {
    bindScreenRecording: (partial) => initScreenRecording(hostFrom(partial ?? {})),
    renderScreenRecordingPlayer,
  },
});
