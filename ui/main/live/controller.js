// The live session controller: start (with the local pre-check, the ticket
// and the fall-backs), the coalesced restart, stop, pause and resume, and the
// handlers of the session events that keep the store and the banners in
// step. Everything outside the controller comes in through `deps`, so the
// controller runs the same against the page and against a test double.
// Its state and rules are in controller-rules.js; starting and restarting
// in controller-start.js, stopping and pausing in controller-stop.js, the
// events in controller-events.js.
import { errorMessageOf } from '../../shared/format.js';
import { createSessionState, elapsedMs, resetPauses } from './controller-rules.js';
import { start, pressStart, requestRestart } from './controller-start.js';
import { stop, togglePause } from './controller-stop.js';
import { createHandlers, bindEvents, adopt } from './controller-events.js';
import { requireHandedIn } from '../offers.js';

export {
  RESTART_DELAY_MS, AUDIO_SOURCE_INTRO_KEY, STUCK_SESSION_DETAIL, SESSION_EVENTS, isRunningStatus, levelFillPercent,
  contextKeyOf,
} from './controller-rules.js';

const noop = () => {};

// What the controller reaches outside the live screen through: the history,
// the account's dialog and reports, the overlay, live reading, the screen
// recorder and the recap. Each must be handed in.
export const CONTROLLER_HANDED_IN = Object.freeze([
  'commitHistory', 'attachRecording', 'openConflict', 'trackUsage', 'pushOverlay', 'refreshOverlayButtons',
  'setOverlayShown', 'isOverlayShown', 'stopSpeech', 'screenRecording.startArmed', 'screenRecording.followStatus', 'openRecap',
]);

// The controller's own services; each one its caller leaves out does
// nothing (or answers nothing).
function withDefaults(options) {
  return {
    now: () => Date.now(),
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    t: (key) => key,
    format: (key) => key,
    toast: noop,
    saveSettings: async () => null,
    isSignedIn: () => false,
    fetchTicket: async () => null,
    selectedOrgId: () => null,
    askLocalFallback: async () => false,
    prep: { open: noop, update: noop, error: noop, close: noop, resetCancel: noop, cancelled: () => false },
    refreshBanners: noop,
    setLevel: noop,
    // Called when a start or a stop begins or ends.
    onBusyChange: noop,
    warn: (...args) => console.warn(...args),
    ...options,
  };
}

export function createSessionController(options) {
  const d = withDefaults(requireHandedIn('the session controller', options, CONTROLLER_HANDED_IN));
  const { store } = d;
  const log = (level, category, message) => store.addLog({ tsMs: d.now(), level, category, message });
  // The parts the controller's modules share. What the browser engine said
  // about a request that failed on its way goes to the log; the user reads
  // the error's own, readable text.
  const k = {
    d, store, log, s: createSessionState(),
    state: () => store.getState(),
    logCause: (error) => {
      if (error?.cause !== undefined) log('warn', 'start', errorMessageOf(error.cause));
    },
  };
  const { s } = k;
  const handlers = createHandlers(k);
  return {
    start: (override) => start(k, override),
    stop: (how) => stop(k, how),
    pressStart: (how) => pressStart(k, how),
    requestRestart: (message) => requestRestart(k, message),
    togglePause: () => togglePause(k),
    bindEvents: (listen) => bindEvents(handlers, listen),
    adopt: (live) => adopt(k, live),
    handlers,
    elapsedMs: (at = d.now()) => elapsedMs(s.timing, at),
    isStarting: () => s.inFlight !== null,
    isStopping: () => s.stopping !== null,
    sourceAtStart: () => s.sourceAtStart,
    forgetRestartMemory: () => {
      s.restartMemory = null;
    },
    // The entry and recording of the last commit belong to the account that
    // made them; a later commit under another account must not replace them.
    forgetSavedEntry: () => {
      s.lastEntry = null;
      s.lastRecording = null;
    },
    timing: () => ({ ...s.timing }),
    // The history commit takes the pauses and the service's active time
    // into the saved entry, then starts them afresh.
    resetPauseTiming: () => resetPauses(s.timing),
    banners: () => ({ ...s.banners }),
    lastRecording: () => s.lastRecording,
  };
}
