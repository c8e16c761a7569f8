// The live captions screen in the page: builds the markup into the live
// section, binds its controls to the session controller and redraws from
// the store. The screen's state is one object (context.js) handed to the
// modules that draw and run each part of it.
import { refreshLanguageSelects, refreshLanguageBar } from '../../shared/settings-model.js';
import { registerLanguageRefresh } from '../../shared/language-switch.js';
import { buildElementRegistry } from '../registry.js';
import { requireHandedIn } from '../offers.js';
import { dismissWordMarks } from '../word-menu.js';
import { bindOverlayButtons } from '../overlay-bridge.js';
import { renderLiveScreen } from './markup.js';
import { $, createLiveContext } from './context.js';
import { setDisabled } from './dom-writes.js';
import { bindWordHostStore, configureWordHost } from './word-host.js';
import { showLiveNotice as showNotice } from './notices.js';
import { renderLanguageBar, renderSourceButtons, bindLanguageBar } from './language-bar.js';
import { loadInputSourceStatuses as loadStatuses, renderInputStatusCards } from './input-status.js';
import {
  checkInputSource as checkSource, applyInputSource as applySource, applySystemAudioFallback as fallBackToMicrophone,
  bindSourceButtons,
} from './input-source.js';
import { refreshAudioDevices as refreshDevices } from './audio-devices.js';
import { renderCaptureBanners, renderConnectionBanner, bindConnectionBanner } from './status-banners.js';
import { refreshStartControls as refreshStart, renderClock, renderMeta, bindSessionButtons } from './dock.js';
import { renderTranscript as drawTranscript, renderIdle, bindViewToggles } from './transcript-view.js';
import { exportTranscript as exportShown, bindTranscriptActions } from './transcript-actions.js';
import { renderSpeakerLabels as drawSpeakerLabels, renderSpeakerListOnChange } from './speaker-names.js';
import { bindWordMenu as bindWords } from './word-menu-binding.js';
import { createController, bindSessionEvents as bindEvents } from './session.js';

const live = createLiveContext();

// The window's store and the program's commands come in here, before the
// screen is bound, with the services of other screens (see context.js).
export const LIVE_HANDED_IN = Object.freeze([
  'invoke', 'wordMenuOpen', 'openRecap',
  'history.commitFinishedSession', 'history.adoptAutosavedEntry', 'history.sessionAudioSaved', 'history.filedWithoutPage',
  'history.notSavedText',
  'screenRecording.markup', 'screenRecording.startArmed', 'screenRecording.followStatus',
  'account.openConflict', 'account.dismissConflicts', 'account.trackUsage', 'account.recordSessionOrg',
  'speech.pause', 'speech.resume',
]);

export function configureLiveScreen(deps) {
  const { store, invoke, wordMenuOpen, history, openRecap, screenRecording, account, speech } = requireHandedIn(
    'the live screen', deps, LIVE_HANDED_IN,
  );
  live.store = store;
  live.invoke = invoke;
  bindWordHostStore(store);
  configureWordHost({ invoke });
  Object.assign(live, { isWordMenuOpen: wordMenuOpen, history, openRecap, screenRecording, account, speech });
}

// What every change of the store redraws (the transcript has its own frame).
function renderAll(state) {
  renderLanguageBar(state);
  renderSourceButtons(live, state);
  renderConnectionBanner(state);
  renderIdle(live, state);
  renderMeta(live, state);
  renderSpeakerListOnChange(live, state);
  renderClock(live, state);
  refreshStart(live);
  const clear = $('clear-transcript-btn');
  if (clear) setDisabled(clear, false);
}

// Everything the screen builds in code, drawn again in a new language: the
// store's own re-render runs before the language is switched.
function redrawInLanguage() {
  dismissWordMarks('language');
  const state = live.store.getState();
  renderAll(state);
  drawTranscript(live, state);
  renderCaptureBanners(live, live.banners);
  renderInputStatusCards(live);
  void refreshDevices(live, state.settings);
}

export function bindLiveScreenControls() {
  const section = document.querySelector('[data-screen-panel="live"]');
  if (!section) return;
  // The shell renders the screen with itself; a section without it gets it
  // here, and the registry learns the new elements.
  if (!section.querySelector('#transcript-container')) {
    section.classList.add('live-screen');
    section.innerHTML = renderLiveScreen(live.screenRecording.markup());
    buildElementRegistry();
  }
  if (!live.controller) live.controller = createController(live);
  refreshLanguageSelects();
  refreshLanguageBar();
  bindLanguageBar(live);
  bindSessionButtons(live);
  bindTranscriptActions(live);
  bindSourceButtons(live);
  bindConnectionBanner(live);
  bindViewToggles(live);
  bindOverlayButtons();
  live.lastRunning = null;
  if (!live.bound.controls) {
    live.bound.controls = true;
    live.store.subscribe(renderAll);
    registerLanguageRefresh('live-screen', redrawInLanguage);
  } else {
    renderAll(live.store.getState());
  }
  drawTranscript(live, live.store.getState());
}

// What the page holds for one account goes when another (or nobody) takes
// its place: the transcript with the archive its history entry is built
// from, the words still being recognised, the speakers listed for naming, an
// open conflict dialog and the entry its last session was saved as.
export function forgetOwnerBoundState() {
  live.account.dismissConflicts();
  live.words.lookup?.clear();
  dismissWordMarks('owner');
  live.controller?.forgetSavedEntry();
  if (!live.store) return;
  live.store.clearTranscript();
  drawSpeakerLabels(live.store.getState(), true);
}

// The screen's operations that index.js offers other screens.
export const bindSessionEvents = () => bindEvents(live);
export const liveController = () => live.controller;
export const showLiveNotice = (message, ms, kind) => showNotice(live, message, ms, kind);
export const bindWordMenu = () => bindWords(live);
export const loadInputSourceStatuses = () => loadStatuses(live);
export const checkInputSource = (value) => checkSource(live, value);
export const applyInputSource = (value) => applySource(live, value);
export const applySystemAudioFallback = () => fallBackToMicrophone(live);
export const refreshAudioDevices = (settings) => refreshDevices(live, settings);
export const renderLanguageFlags = () => {
  if (live.store) renderLanguageBar(live.store.getState());
};
export const renderTranscript = (state) => drawTranscript(live, state);
export const renderSpeakerLabels = (state = live.store?.getState(), force = false) => drawSpeakerLabels(state, force);
export const refreshStartControls = () => refreshStart(live);
export const exportTranscript = (format) => exportShown(live, format);
