// The live screen's entries in the screens table, and its configuration.
import {
  bindLiveScreenControls, bindSessionEvents, refreshStartControls, renderTranscript, pushTranscriptToOverlay,
  loadInputSourceStatuses, applySystemAudioFallback, showLiveNotice, liveController, refreshAudioDevices,
  checkInputSource, exportTranscript, renderLanguageFlags, configureLiveScreen, renderSpeakerLabels,
  forgetOwnerBoundState, bindWordMenu, applyInputSource,
} from './screen.js';
import { isWordMenuOpen } from '../word-menu.js';
import { currentWordHighlights, configureWordHost, createHighlightUploader } from './word-host.js';

export {
  configureLiveScreen, liveController, currentWordHighlights, configureWordHost, createHighlightUploader,
};

export const liveScreenEntries = Object.freeze({
  bindLiveScreenControls,
  bindSessionEvents,
  refreshStartControls,
  renderTranscript: (state) => renderTranscript(state),
  pushTranscriptToOverlay,
  loadInputSourceStatuses,
  refreshAudioDevices: (settings) => refreshAudioDevices(settings),
  applySystemAudioFallback,
  showStatusBubble: (message, ms = 3000) => showLiveNotice(message, ms, 'info'),
  // Services the settings screen calls by name.
  restartSessionToApply: (messageKey) => liveController()?.requestRestart(messageKey),
  dropPendingRestartOverride: () => liveController()?.forgetRestartMemory(),
  applyInputSourceChoice: (value) => checkInputSource(value),
  // Sets the audio source, saves it and restarts a session that needs it.
  applyLiveInputSource: (value) => applyInputSource(value),
  exportShownTranscript: (format) => exportTranscript(format),
  refreshLanguageFlags: () => renderLanguageFlags(),
  sessionSourceAtStart: () => liveController()?.sourceAtStart() ?? null,
  renderSpeakerLabels: (state, force) => renderSpeakerLabels(state, force),
  forgetOwnerBoundState,
  bindWordMenu,
  isWordMenuOpen: (container) => isWordMenuOpen(container),
  // Stops a running session the way the start button does, so that its
  // transcript is saved for the account that recorded it.
  stopLiveSession: () => liveController()?.stop(),
});
