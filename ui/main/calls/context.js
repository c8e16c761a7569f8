// The call screen's state: one object for the page's life, made by index.js
// and handed to the modules that draw and bind the room and presence; and
// the small page helpers they share.
import { invokeUnavailable } from '../../shared/bridge.js';

export const $ = (id) => document.getElementById(id);

export function setText(id, text) {
  const element = $(id);
  if (element) element.textContent = text ?? '';
}

export function show(id, visible) {
  const element = $(id);
  if (element) element.hidden = !visible;
}

export function createCallContext() {
  return {
    // Start-up's hand-over (configureCalls): the program's commands
    // (`invoke`), the store (devices) and the services of other screens
    // (`screens`: history filing, the recordings library, the cloned-voice
    // hint).
    hooks: { invoke: invokeUnavailable },
    // The room client with its audio and local copy, made when the screen is
    // first bound, and the presence client while one runs.
    room: null,
    audio: null,
    localCopy: null,
    presence: null,
    // The subtitles list as last drawn.
    drawnSubtitles: null,
    bound: { screen: false, presence: false, notifications: false },
    // Whether an incoming call waits: the window comes forward on focus.
    callWaiting: false,
  };
}
