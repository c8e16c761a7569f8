// Calling someone from the direct-call block: the typed target checked, the
// call placed through the room client's host, its ringing clock, and what
// became of it (declined, unreachable, busy) or why it could not be placed.
import { CALL_ERROR_KEYS, CLOCK_TICK_MS, normalizeDialTarget } from './presence-rules.js';

// p: presence's parts (state, t (timers), draw); lists: the lists, read again
// after a call.
export function createPresenceDialing(p, lists) {
  const { state, t, draw } = p;

  async function dial(typed, name = '', userId = null) {
    if (state.dialing || state.host?.isBusy()) return;
    const target = normalizeDialTarget(typed);
    if (!target && !userId) {
      state.errorKey = 'call.direct.errorInvalidTarget';
      draw('status');
      return;
    }
    state.errorKey = null;
    state.result = null;
    draw('status');
    state.dialing = true;
    try {
      await state.host?.dial(target, name || target, userId);
    } finally {
      state.dialing = false;
    }
  }

  function beginRinging(name, expiresAtMs) {
    state.outgoing = { name, expiresAt: expiresAtMs };
    t.clearInterval(state.clockTimer);
    draw('ringing');
    state.clockTimer = t.setInterval(() => draw('ringing'), CLOCK_TICK_MS);
  }

  function endRinging() {
    state.outgoing = null;
    t.clearInterval(state.clockTimer);
    state.clockTimer = null;
    draw('ringing');
  }

  function showResult(kind, name, target, userId) {
    state.result = kind === 'cancelled' ? null : { kind, name: name || target, target, userId };
    draw('status');
    void lists.refreshLists();
  }

  function showError(code) {
    state.errorKey = CALL_ERROR_KEYS[code] ?? 'call.direct.errorGeneric';
    draw('status');
  }

  return { dial, beginRinging, endRinging, showResult, showError };
}
