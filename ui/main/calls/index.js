// The call screen put together: the room client with its audio and local
// copy (room-setup.js), drawn into the call panel (room-view.js) and bound to
// its controls (room-bindings.js), and the presence client that rings this
// device, drawn into the shell's banner, the direct-call block and the call
// settings (presence-view.js). The screen's state is one object (context.js).
import { registerLanguageRefresh } from '../../shared/language-switch.js';
import { pageStorage } from '../../shared/page-storage.js';
import * as account from '../account.js';
import { isDesktopShell } from '../shell-services.js';
import { onScreenShown } from '../shell.js';
import { neededFrom } from '../offers.js';
import { createCallContext } from './context.js';
import { renderCallScreen } from './markup.js';
import { createRoomClient } from './room-setup.js';
import { fillLanguageSelects, redrawRoom } from './room-view.js';
import { bindRoomControls } from './room-bindings.js';
import { createPresenceClient as createPresence } from './presence.js';
import { createPresenceView } from './presence-view.js';
import { playRing } from './ring-tone.js';

const call = createCallContext();

// What the call screen calls on other screens: history filing, the
// recordings library and the cloned-voice hint.
export const CALL_NEEDS = Object.freeze([
  'history.saveCall', 'library.openRecordingsEntry', 'library.reloadRecordingsLibrary', 'voiceClone.refreshClonedVoiceHints',
]);

// Start-up hands over the program's commands (`invoke`), the store (devices)
// and the screens table, from which the screen takes its needs.
export function configureCalls({ screens, ...options }) {
  call.hooks = { ...call.hooks, ...options, screens: neededFrom(screens, 'calls', CALL_NEEDS) };
}

function linkPresence() {
  if (call.room && call.presence) {
    call.presence.setHost(call.room.host);
    call.room.setPresence(call.presence);
  }
}

// Bound once for the page: signing out leaves the room, opening the screen
// without a room shows the start, a new language redraws.
function bindScreenEvents() {
  account.onSignOut(() => call.room?.leaveForSignOut());
  onScreenShown('call', () => {
    const { room } = call;
    if (room && !room.state.socket && room.state.view !== 'setup') room.showView('setup');
  });
  registerLanguageRefresh('call', () => {
    fillLanguageSelects(call);
    redrawRoom(call);
    call.presence?.rerender();
  });
}

export function bindTranslationCall() {
  const section = document.querySelector('[data-screen-panel="call"]');
  if (!section) throw new Error('Missing element: [data-screen-panel="call"]');
  section.classList.add('call-screen');
  section.innerHTML = renderCallScreen();
  call.drawnSubtitles = null;
  if (!call.room) call.room = createRoomClient(call);
  bindRoomControls(call);
  fillLanguageSelects(call);
  if (!call.bound.screen) {
    call.bound.screen = true;
    bindScreenEvents();
  }
  if (!call.room.state.socket && call.room.state.view !== 'setup') call.room.showView('setup');
  linkPresence();
  redrawRoom(call);
}

export function createPresenceClient({ fetchWsTicket, bringToFront }) {
  const client = createPresence({
    get apiBase() {
      return account.AccountApiClient.apiBase;
    },
    calls: account.accountApi.calls,
    fetchWsTicket: fetchWsTicket ?? (() => account.fetchWsTicket()),
    bringToFront,
    WebSocket: globalThis.WebSocket,
    storage: pageStorage(),
    view: createPresenceView(call),
    ring: playRing,
  });
  call.presence = client;
  const stop = client.stop;
  client.stop = () => {
    stop();
    if (call.presence === client) call.presence = null;
  };
  linkPresence();
  return client;
}

// --- window focus while a call waits (desktop shell) ------------------------------

export async function bindCallNotifications() {
  if (call.bound.notifications || !isDesktopShell()) return;
  call.bound.notifications = true;
  const bringUp = async () => {
    if (!call.callWaiting) return;
    try {
      await call.hooks.invoke('show_main_window_cmd', {});
      window.dispatchEvent(new CustomEvent('call-direct:incoming'));
    } catch (error) {
      console.warn('[call] could not show the main window:', error);
    }
  };
  window.addEventListener('call-direct:cancelled', () => {
    call.callWaiting = false;
  });
  window.addEventListener('focus', () => void bringUp());
}

export const offers = Object.freeze({
  calls: {
    bindTranslationCall,
    createPresenceClient,
    bindCallNotifications,
  },
});
