// An incoming call on this device: the invitation shown in the banner with
// its countdown and ring tone, the messages that end it, and accepting or
// declining it. The call itself is joined through the room client's host.
import { AccountApiError } from '../account.js';
import { callErrorCode } from './room-rules.js';
import { CALL_ERROR_KEYS, CLOCK_TICK_MS, RING_PREF_KEY, partyName, secondsLeft } from './presence-rules.js';

const NOTICE_MS = 5000;

function invitationOf(message) {
  const caller = message.caller && typeof message.caller === 'object' ? message.caller : {};
  return {
    invitationId: String(message.invitationId),
    roomCode: String(message.roomCode ?? ''),
    caller: {
      userId: caller.userId ?? caller.id ?? null,
      displayName: caller.displayName ?? caller.name ?? '',
      callHandle: caller.callHandle ?? '',
      email: caller.email ?? '',
      language: typeof caller.language === 'string' ? caller.language : '',
    },
    expiresAt: message.expiresAt,
    localSave: message.localSave === true,
  };
}

// p: presence's parts (deps, state, t (timers), now, draw, ringPreference).
export function createInvitation(p) {
  const { deps, state, t, draw } = p;
  const callerName = () => partyName(state.invitation?.caller);

  function startRing() {
    if (state.ringStop || !state.invitation || !p.ringPreference() || !state.interacted) return;
    try {
      state.ringStop = deps.ring?.() ?? null;
    } catch {
      state.ringStop = null;
    }
  }

  function stopRing() {
    const stop = state.ringStop;
    state.ringStop = null;
    try {
      stop?.();
    } catch {
      // the tone is gone either way
    }
  }

  function clearBanner() {
    t.clearInterval(state.countdownTimer);
    state.countdownTimer = null;
    stopRing();
    state.invitation = null;
    draw('banner');
  }

  function showNotice(notice) {
    t.clearTimeout(state.noticeTimer);
    state.notice = notice ? { key: notice[0], values: notice[1] } : null;
    draw('notice');
    if (!notice) return;
    state.noticeTimer = t.setTimeout(() => {
      state.notice = null;
      state.noticeTimer = null;
      draw('notice');
    }, NOTICE_MS);
  }

  function endInvitation(notice) {
    clearBanner();
    showNotice(notice);
  }

  function tick() {
    if (!state.invitation) return;
    if (secondsLeft(state.invitation.expiresAt, p.now()) <= 0) {
      endInvitation(['call.incoming.missed', { name: callerName() }]);
      return;
    }
    draw('banner');
  }

  function incoming(message) {
    if (!message.invitationId) return;
    clearBanner();
    state.invitation = invitationOf(message);
    draw('banner');
    startRing();
    void Promise.resolve()
      .then(() => deps.bringToFront?.())
      .catch(() => {});
    state.countdownTimer = t.setInterval(tick, CLOCK_TICK_MS);
  }

  // Whether a message speaks of the invitation shown (one without an id
  // speaks of whichever is shown).
  function matches(message) {
    const id = message.invitationId;
    if (id === undefined || id === null || id === '') return Boolean(state.invitation);
    return state.invitation !== null && String(id) === state.invitation.invitationId;
  }

  function onMessage(message) {
    switch (message.type) {
      case 'incoming_call':
        incoming(message);
        break;
      case 'call_answered_elsewhere':
        if (state.accepting && (!message.invitationId || String(message.invitationId) === state.accepting)) return;
        if (matches(message)) endInvitation(['call.incoming.answeredElsewhere', {}]);
        break;
      case 'call_cancelled':
        if (matches(message)) endInvitation(['call.incoming.cancelledByCaller', {}]);
        break;
      case 'call_timeout':
        if (matches(message)) endInvitation(['call.incoming.missed', { name: callerName() }]);
        break;
      default:
        break;
    }
  }

  // The service's answer to an accept, as { body }; null when it refused
  // (a taken or expired invitation leaves the banner; each refusal says why).
  async function acceptedRoom(invitation) {
    try {
      return { body: await deps.calls.invitation(invitation.invitationId, 'accept') };
    } catch (error) {
      if (!(error instanceof AccountApiError)) throw error;
      const code = callErrorCode(error.body);
      if (code === 'CALL_INVITATION_TAKEN' || code === 'CALL_INVITATION_EXPIRED') clearBanner();
      showNotice([CALL_ERROR_KEYS[code] ?? 'call.incoming.acceptFailed', {}]);
      return null;
    }
  }

  async function accept(language) {
    const invitation = state.invitation;
    if (!invitation) return;
    state.accepting = invitation.invitationId;
    try {
      const accepted = await acceptedRoom(invitation);
      if (accepted === null) return;
      const { body } = accepted;
      clearBanner();
      if (language) state.host?.setReceiveLanguage(language);
      await state.host?.join(String(body?.roomCode || invitation.roomCode), invitation.invitationId);
    } catch (error) {
      console.warn('[call] accept failed:', error);
      showNotice(['call.incoming.acceptFailed', {}]);
    } finally {
      state.accepting = null;
    }
  }

  async function decline() {
    const invitation = state.invitation;
    if (!invitation) return;
    clearBanner();
    try {
      await deps.calls.invitation(invitation.invitationId, 'decline');
    } catch {
      // a failed decline changes nothing here
    }
  }

  function setRingPreference(on) {
    deps.storage?.setItem(RING_PREF_KEY, on ? 'true' : 'false');
    if (on) startRing();
    else stopRing();
    draw('ringPreference');
  }

  return { onMessage, clearBanner, accept, decline, setRingPreference };
}
