// Presence: the socket that rings this device, the incoming-call banner with
// its ring tone and countdown, dialling people by e-mail or Parlevo ID, the
// recent contacts and missed calls, and the call settings. Calls themselves
// run in the room client, reached through its host interface. The rules live
// in presence-rules.js, the socket in presence-socket.js, the incoming call
// in presence-invitation.js, dialling in presence-dialing.js and the lists
// and settings in presence-lists.js.
import { RING_PREF_KEY, CONTACTS_PAGE } from './presence-rules.js';
import { createPresenceSocket } from './presence-socket.js';
import { createInvitation } from './presence-invitation.js';
import { createPresenceDialing } from './presence-dialing.js';
import { createPresenceLists } from './presence-lists.js';

function initialState() {
  return {
    started: false, socket: null, attempts: 0, reconnectTimer: null, pingTimer: null,
    invitation: null, countdownTimer: null, accepting: null, ringStop: null,
    notice: null, noticeTimer: null, host: null, outgoing: null, clockTimer: null,
    errorKey: null, result: null, contacts: [], missed: [], listState: 'loading', shown: CONTACTS_PAGE,
    dialing: false, interacted: false,
  };
}

// deps: apiBase (the account API base, read when a socket opens), calls (the
// account client's call resources), fetchWsTicket, bringToFront, WebSocket, timers,
// now, random, storage, view (the page's drawing of the banner, notice,
// lists, status and ringing clock; every method optional), ring (starts the
// ring tone, answers its stop action or null).
export function createPresenceClient(deps) {
  const view = deps.view ?? {};
  const state = initialState();
  // The parts the client's modules share.
  const p = {
    deps, state, view,
    t: deps.timers ?? globalThis,
    now: deps.now ?? Date.now,
    random: deps.random ?? Math.random,
    draw: (what) => view[what]?.(state),
    ringPreference: () => deps.storage?.getItem(RING_PREF_KEY) !== 'false',
  };
  const lists = createPresenceLists(p);
  const dialing = createPresenceDialing(p, lists);
  const invitation = createInvitation(p);
  const socket = createPresenceSocket(p, invitation.onMessage);

  function start() {
    view.bind?.(client);
    p.draw('lists');
    void lists.refreshLists();
    void lists.loadSettings();
    if (state.started) return;
    state.started = true;
    void socket.connect();
  }

  function stop() {
    state.started = false;
    socket.close();
    invitation.clearBanner();
    dialing.endRinging();
  }

  const client = {
    state,
    start,
    stop,
    rerender: () => {
      for (const what of ['banner', 'notice', 'ringing', 'status', 'lists']) p.draw(what);
    },
    setHost: (host) => {
      state.host = host;
    },
    refreshLists: lists.refreshLists,
    showMore: lists.showMore,
    saveSettings: lists.saveSettings,
    ...dialing,
    accept: invitation.accept,
    decline: invitation.decline,
    setRingPreference: invitation.setRingPreference,
    ringPreference: p.ringPreference,
    noteInteraction: () => {
      state.interacted = true;
    },
  };
  return client;
}
