// The live screen's state: one object for the page's life, made by screen.js
// and handed to each of the screen's modules, which keep nothing of their own
// between calls.
import { invokeUnavailable } from '../../shared/bridge.js';
import { createRowBuilder } from './transcript-rows.js';
import { createSpeakerTally } from './captions.js';

export const $ = (id) => document.getElementById(id);

export function createLiveContext() {
  return {
    // Handed in by configureLiveScreen, which checks that each is there
    // (LIVE_HANDED_IN): the window's store, the program's commands and the
    // word menu's answer to whether it is open on the transcript.
    store: null,
    invoke: invokeUnavailable,
    // No word menu is open on a transcript drawn before the screen is wired.
    isWordMenuOpen: () => false,
    // The history side of a session: its commit when it stops, the autosaved
    // entry a page reloaded during it carries on with, and its saved audio
    // recording.
    history: null,
    // The recap panel after a stopped session was saved.
    openRecap: null,
    // The screen recorder's hooks: its bar and dialog in the screen's markup;
    // the armed recording starts with a session and follows its statuses.
    screenRecording: null,
    // The account's side of a session: the dialog of a refused start for too
    // many devices, the usage events, and the organization a saved session
    // was made under.
    account: null,
    // Reading the translation aloud: paused while a word is spoken, then
    // continued.
    speech: null,

    // The session controller, made when the controls are first bound.
    controller: null,
    // The last answer of get_input_source_statuses (null before it).
    inputStatus: null,
    // The banners the controller last asked for, drawn again in a new language.
    banners: {},
    // The Original / Translation choice of the transcript.
    view: { original: true, translated: true },
    timers: { notice: null, permissionPoll: null, clock: null },
    // Whether the session ran at the last redraw (null: draw the timer anew).
    lastRunning: null,
    // The session line above the transcript as drawn: its element and what it said.
    meta: { element: null, key: null },
    // The transcript as drawn: each area's rows in order, the row builder, a
    // draw waiting for its frame, and whether the view follows new text.
    transcript: {
      drawn: new WeakMap(),
      rows: createRowBuilder(),
      queued: false,
      follow: { container: null, stuck: true, observer: null, newest: null },
    },
    // The known speakers, worked out again only when the tokens or settings
    // changed (the final tokens' keys from their tally), and the list of
    // names as last drawn.
    speakers: { settings: undefined, finals: undefined, provisional: undefined, keys: [], drawn: null, tally: createSpeakerTally() },
    // The word menu's look-up client and the transcript it is bound to.
    words: { lookup: null, unbind: null, container: null },
    bound: { controls: false, events: false },
  };
}
