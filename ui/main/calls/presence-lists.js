// The direct-call block's lists (the recent contacts and the missed calls,
// read together) and the account's call settings (handle, reachability,
// missed-call e-mail), read and saved through the account service.
import { callErrorCode } from './room-rules.js';
import { CALL_ERROR_KEYS, CONTACTS_PAGE, isValidHandle, normalizeContact, stripAt } from './presence-rules.js';

const REACHABILITY = ['everyone', 'contacts', 'nobody'];

// p: presence's parts (deps, state, view, draw).
export function createPresenceLists(p) {
  const { deps, state, view, draw } = p;

  async function refreshLists() {
    state.listState = 'loading';
    draw('lists');
    try {
      const [contacts, missed] = await Promise.all([
        deps.calls.contacts(),
        deps.calls.missed(),
      ]);
      state.contacts = (Array.isArray(contacts?.contacts) ? contacts.contacts : []).map(normalizeContact).filter(Boolean);
      state.missed = (Array.isArray(missed?.invitations) ? missed.invitations : []).filter((i) => i && typeof i === 'object');
      state.listState = 'ready';
    } catch (error) {
      console.warn('[call] could not load the call lists:', error);
      state.listState = 'error';
    }
    draw('lists');
  }

  function showMore() {
    state.shown += CONTACTS_PAGE;
    draw('lists');
  }

  async function loadSettings() {
    try {
      const body = await deps.calls.settings();
      const settings = body?.settings && typeof body.settings === 'object' ? body.settings : body;
      view.settings?.({
        callHandle: stripAt(settings?.callHandle),
        callReachability: REACHABILITY.includes(settings?.callReachability) ? settings.callReachability : '',
        missedCallEmail: settings?.missedCallEmail !== false,
      });
    } catch {
      view.settingsStatus?.('call.settings.loadFailed');
    }
  }

  async function saveSettings({ callHandle, callReachability, missedCallEmail }) {
    const handle = stripAt(callHandle);
    if (handle && !isValidHandle(handle)) {
      view.settingsStatus?.('call.settings.handleInvalid');
      return false;
    }
    view.settingsStatus?.('call.settings.saving');
    try {
      await deps.calls.saveSettings({
        callHandle: handle || null,
        callReachability: callReachability || 'everyone',
        missedCallEmail: missedCallEmail === true,
      });
      view.settingsStatus?.('call.settings.saved');
      return true;
    } catch (error) {
      view.settingsStatus?.(CALL_ERROR_KEYS[callErrorCode(error?.body)] ?? 'call.settings.saveFailed');
      return false;
    }
  }

  return { refreshLists, showMore, loadSettings, saveSettings };
}
