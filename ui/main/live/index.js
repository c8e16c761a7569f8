// What the live screen offers other screens, and its configuration.
import {
  bindLiveScreenControls, bindSessionEvents, refreshStartControls, renderTranscript,
  loadInputSourceStatuses, applySystemAudioFallback, showLiveNotice, liveController, refreshAudioDevices,
  checkInputSource, exportTranscript, renderLanguageFlags, configureLiveScreen, renderSpeakerLabels,
  forgetOwnerBoundState, bindWordMenu, applyInputSource,
} from './screen.js';
import { isWordMenuOpen } from '../word-menu.js';
import { currentWordHighlights, configureWordHost, createHighlightUploader } from './word-host.js';

export {
  configureLiveScreen, liveController, currentWordHighlights, configureWordHost, createHighlightUploader,
};

export const offers = Object.freeze({
  live: {
    bindLiveScreenControls,
    bindSessionEvents,
    refreshStartControls,
    renderTranscript,
    loadInputSourceStatuses,
    refreshAudioDevices,
    applySystemAudioFallback,
    showStatusBubble: (message, ms = 3000) => showLiveNotice(message, ms, 'info'),
    // Services the settings screen calls by name.
    restartSessionToApply: (messageKey) => liveController()?.requestRestart(messageKey),
    dropPendingRestartOverride: () => liveController()?.forgetRestartMemory(),
    applyInputSourceChoice: checkInputSource,
    // Sets the audio source, saves it and restarts a session that needs it.
    applyLiveInputSource: applyInputSource,
    exportShownTranscript: exportTranscript,
    refreshLanguageFlags: renderLanguageFlags,
    sessionSourceAtStart: () => liveController()?.sourceAtStart() ?? null,
    renderSpeakerLabels,
    forgetOwnerBoundState,
    bindWordMenu,
    isWordMenuOpen: (container) => isWordMenuOpen(container),
    // Stops a running session the way the start button does, so that its
    // transcript is saved for the account that recorded it.
    stopLiveSession: () => liveController()?.stop(),
  },
});
