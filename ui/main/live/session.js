// The session controller put together with what it reaches outside itself
// (the account, the history, the preparation modal, the overlay, the
// screen's banners and dock), and the session events it follows.
import { listen, translate, formatMessage } from '../../shared/index.js';
import { saveSettingsNow, setOverlayShown, isOverlayShown } from '../../shared/settings-model.js';
import { AccountApiClient, fetchWsTicket } from '../account.js';
import { requestOverlaySync, refreshOverlayButtons } from '../overlay-bridge.js';
import { $ } from './context.js';
import { createSessionController } from './controller.js';
import {
  openLocalPrep, hideLocalPrep, dismissLocalPrep, clearLocalPrepDismissal, localPrepDismissed,
} from './local-prep.js';
import { askLocalFallback } from './dialogs.js';
import { showLiveNotice } from './notices.js';
import { stopSpeech } from './speech-output.js';
import { renderCaptureBanners } from './status-banners.js';
import { refreshStartControls, setLevel } from './dock.js';

// The session start's use of the modal: the modal itself and its dismissal
// live in local-prep.js, shared with the local area.
function createPrepModal() {
  return {
    open: (view = {}) => openLocalPrep({ ...view, indeterminate: view.indeterminate ?? true }),
    update: ({ message, label }) => openLocalPrep({ message, label, indeterminate: true }),
    // A failed start answers the user's own press, so it shows even after
    // an earlier dismissal.
    error: (text, label) => {
      clearLocalPrepDismissal();
      openLocalPrep({
        message: text, label: label ?? translate('settings.localPrepNotReady'), indeterminate: true, state: 'error',
      });
    },
    close: hideLocalPrep,
    resetCancel: clearLocalPrepDismissal,
    cancelled: localPrepDismissed,
    cancel: dismissLocalPrep,
  };
}

// What a stopped session leaves in the history: its entry, filed under the
// organization it was made in, and its audio recording.
function historyOf(live) {
  return {
    commitHistory: async ({ orgId, replaces, startedAtMs } = {}) => {
      const entry = await live.history.commitFinishedSession({ replaces, startedAtMs });
      if (entry?.id) live.account.recordSessionOrg(entry.id, orgId ?? null);
      return entry;
    },
    attachRecording: (recording) => live.history.sessionAudioSaved(recording),
  };
}

export function createController(live) {
  return createSessionController({
    store: live.store,
    invoke: live.invoke,
    t: translate,
    format: formatMessage,
    toast: (text, ms, kind) => showLiveNotice(live, text, ms, kind),
    saveSettings: () => saveSettingsNow(),
    isSignedIn: () => AccountApiClient.hasSession(),
    fetchTicket: () => fetchWsTicket(),
    selectedOrgId: () => AccountApiClient.getActiveOrg()?.id ?? null,
    askLocalFallback,
    openConflict: (sessions) => live.account.openConflict(sessions),
    trackUsage: (kind, data) => live.account.trackUsage(kind, data),
    prep: createPrepModal(),
    ...historyOf(live),
    openRecap: (entry) => live.openRecap(entry),
    pushOverlay: requestOverlaySync,
    setOverlayShown,
    isOverlayShown,
    refreshOverlayButtons,
    stopSpeech: () => stopSpeech(live),
    refreshBanners: (banners) => renderCaptureBanners(live, banners),
    setLevel,
    onBusyChange: () => refreshStartControls(live),
    screenRecording: live.screenRecording,
  });
}

// What the page that comes back after its window stopped is told of the
// session the program ended and filed for it.
function tellEndedWithoutPage(live, notice) {
  const text = () => {
    if (notice.saved) return translate('live.windowStoppedSaved');
    if (!notice.failure) return translate('live.windowStoppedEmpty');
    return `${translate('live.windowStoppedNotSaved')} ${live.history.notSavedText(notice.failure)}`;
  };
  showLiveNotice(live, text, 20_000, notice.saved || !notice.failure ? 'info' : 'error');
  if (notice.saved || notice.failure) live.history.filedWithoutPage(notice);
}

// Listening first, then asking: what the running session's record holds
// includes every event heard meanwhile.
export async function bindSessionEvents(live) {
  const { controller, bound } = live;
  if (bound.events || !controller) return;
  bound.events = true;
  try {
    await controller.bindEvents(listen);
    await listen('overlay-request-pause-toggle', () => $('pause-btn')?.click());
    try {
      const running = await live.invoke('get_live_session', {});
      if (controller.adopt(running)) live.history.adoptAutosavedEntry(running.entryId);
      if (running?.notice) tellEndedWithoutPage(live, running.notice);
    } catch (error) {
      console.warn('[Live] running session not read:', error);
    }
  } catch (error) {
    bound.events = false;
    console.warn('[Live] session events not subscribed:', error);
  }
}
