// Starting a call: creating a room, joining one by its code or by an
// invitation accepted through presence, and ringing someone directly (by
// user id, else by address) as the caller of a new room.
import { normalizeRoomCode, isFullRoomCode, callErrorCode, retryByTarget, dialRefusal, ringDeadline } from './room-rules.js';

const DIAL_RING_MS = 45000;

// room: the client's parts (deps, state, audio, localCopy, ui, changed, send,
// showView, storeLanguages, displayName, joinMessageFor, setStatus,
// presence(), handlers(), now, and the connection's newAttempt, ticket and
// connect), read when they are needed.
export function createRoomEntry(room) {
  const { deps, state, audio, localCopy, ui } = room;

  function roomSettings() {
    const s = deps.settings();
    audio.setSpeechEnabled(s.ttsEnabled === true);
    return s;
  }

  // Opens the room socket on a fresh ticket as a new attempt, then runs
  // `enter()`; a missing ticket or a failed connection goes to `fail(key)`.
  // Nothing happens once a newer attempt has begun.
  async function enterRoom(enter, fail) {
    const generation = room.newAttempt();
    try {
      const value = await room.ticket();
      if (generation !== state.generation) return;
      if (!value) {
        fail('call.loginRequired');
        return;
      }
      await room.connect(value, generation);
      enter();
    } catch (error) {
      if (generation !== state.generation) return;
      console.error('[call] connection error:', error);
      fail('call.connectionError');
    }
  }

  const setupFailed = (key) => {
    state.setupErrorKey = key;
    room.changed();
  };

  function createRoom(choice) {
    state.setupErrorKey = null;
    return enterRoom(() => {
      room.storeLanguages(choice ?? state.languages);
      const s = roomSettings();
      room.send({
        type: 'create_room', ...state.languages, displayName: room.displayName(), ttsEnabled: s.ttsEnabled === true,
        useClonedVoice: s.useClonedVoice === true, saveTranscript: s.saveTranscript !== false,
        recording: s.recording === true, clientApp: 'desktop',
      });
      room.setStatus('call.connecting');
      room.showView('waiting');
    }, setupFailed);
  }

  // Sends `message` as the room's join message and waits for the room.
  function joinWith(message) {
    state.joinMessage = message;
    room.send(message);
    room.setStatus('call.joining');
    room.changed();
  }

  async function joinByCode(typed, choice) {
    state.setupErrorKey = null;
    const roomCode = normalizeRoomCode(typed);
    if (!isFullRoomCode(roomCode)) {
      setupFailed('call.invalidRoomCode');
      return;
    }
    await enterRoom(() => {
      room.storeLanguages(choice ?? state.languages);
      roomSettings();
      joinWith(room.joinMessageFor(roomCode));
    }, setupFailed);
  }

  // Joins an invitation accepted through presence.
  function join(roomCode, invitationId) {
    ui.goToCallScreen?.();
    return enterRoom(() => {
      room.storeLanguages();
      const s = roomSettings();
      localCopy.setInvitation(invitationId);
      joinWith({
        type: 'join_room', roomCode: normalizeRoomCode(roomCode), ...state.languages, displayName: room.displayName(),
        ttsEnabled: s.ttsEnabled === true, clientApp: 'desktop', invitationId,
      });
    }, (key) => ui.alert(key));
  }

  async function postDirect(body) {
    const answer = await deps.calls.direct(body);
    return { ...answer, code: callErrorCode(answer.body) };
  }

  // Asks the service to ring a user (by id, else by address); null when
  // the user id was refused and there is no address to try.
  async function requestDirect(base, target, userId) {
    const answer = await postDirect(userId ? { ...base, toUserId: userId } : { ...base, to: target });
    if (!userId || !retryByTarget(answer)) return answer;
    return target ? postDirect({ ...base, to: target }) : null;
  }

  // Joins the ringing room as its caller.
  async function ring(answer, generation, { name, target, userId }) {
    const { invitationId, roomCode, expiresAt } = answer.body ?? {};
    if (!invitationId || !roomCode) throw new Error('direct call answer without an invitation');
    const value = await room.ticket();
    if (generation !== state.generation) return;
    if (!value) {
      ui.alert('call.loginRequired');
      return;
    }
    state.outgoingRing = { invitationId: String(invitationId), name, target, userId };
    localCopy.setInvitation(String(invitationId));
    await room.connect(value, generation);
    roomSettings();
    state.joinMessage = {
      type: 'join_room', roomCode: normalizeRoomCode(roomCode), ...state.languages, displayName: room.displayName(),
      ttsEnabled: audio.speechEnabled(), clientApp: 'desktop',
    };
    room.send(state.joinMessage);
    room.showView('ringing');
    room.presence()?.beginRinging(name, ringDeadline(expiresAt, room.now(), DIAL_RING_MS));
  }

  // What the service answered to a ring that it refused.
  function refused(answer, { name, target, userId }) {
    const presence = room.presence();
    const refusal = dialRefusal(answer.code);
    if (refusal.result) presence?.showResult(refusal.result, name, target, userId);
    else presence?.showError(refusal.error);
  }

  async function dial(target, name, userId) {
    const generation = room.newAttempt();
    room.storeLanguages();
    const s = deps.settings();
    const base = { ...state.languages, ttsEnabled: s.ttsEnabled === true, localSave: true };
    try {
      const answer = await requestDirect(base, target, userId);
      if (answer === null) {
        room.presence()?.showError('CALL_NEEDS_TARGET');
        return;
      }
      if (generation !== state.generation) return;
      if (!answer.ok) refused(answer, { name, target, userId });
      else await ring(answer, generation, { name, target, userId });
    } catch (error) {
      state.outgoingRing = null;
      if (generation !== state.generation) return;
      console.error('[call] direct call error:', error);
      room.presence()?.showError(null);
    }
  }

  async function cancelRinging() {
    const outgoing = state.outgoingRing;
    if (!outgoing) return;
    try {
      await deps.calls.invitation(outgoing.invitationId, 'cancel');
    } catch {
      // the ring ends either way
    }
    // Ends as when the room says the ring was cancelled.
    room.handlers().call_cancelled();
  }

  return { createRoom, joinByCode, join, dial, cancelRinging };
}
