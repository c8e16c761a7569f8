// What the room client does with each message of the room: the room's
// people, the call's view, subtitles, translated speech, language changes,
// the saved transcript and the safety answers. Unknown types are ignored.
import { applySubtitle } from './subtitles.js';
import { normalizeRoomCode, emptyInvite, speechWanted, confirmedLanguages, roomErrorKey } from './room-rules.js';

// room: the client's parts (state, audio, localCopy, ui, presence(), send,
// showView, leave, storeLanguages, displayName, joinMessageFor, setStatus,
// clearLanguageUpdate, failLanguageUpdate, removedByHost, lookupCallLogId,
// createInviteLink), read when a message comes in.
export function createRoomHandlers(room) {
  const { state, audio, localCopy, ui } = room;

  function replaceParticipants(list) {
    state.participants.clear();
    for (const p of Array.isArray(list) ? list : []) {
      const id = String(p?.userId ?? '');
      if (id) state.participants.set(id, String(p?.displayName ?? ''));
    }
  }

  function clearAfterCall() {
    state.callLogId = null;
    state.endedRoomCode = '';
    state.invite = emptyInvite();
  }

  // A room entered: its join message is kept for reconnecting.
  function entered() {
    clearAfterCall();
    state.joinMessage = room.joinMessageFor(state.roomCode);
    state.reconnectCount = 0;
  }

  function endOutgoingRing(kind) {
    const ring = state.outgoingRing;
    if (!ring) return;
    state.outgoingRing = null;
    room.send({ type: 'close_room' });
    room.leave();
    room.showView('setup');
    room.presence()?.endRinging();
    room.presence()?.showResult(kind, ring.name, ring.target, ring.userId);
  }

  function endRingState() {
    if (!state.outgoingRing) return;
    state.outgoingRing = null;
    room.presence()?.endRinging();
  }

  const people = {
    welcome(m) {
      state.ownUserId = String(m.userId ?? '');
    },
    room_created(m) {
      state.isHost = true;
      state.roomCode = normalizeRoomCode(m.roomCode);
      // The host counts among the participants, so that one guest leaving
      // a room of three keeps the call going.
      state.participants.clear();
      if (state.ownUserId) state.participants.set(state.ownUserId, room.displayName());
      entered();
      room.showView('waiting');
      void room.createInviteLink().catch(() => {});
    },
    room_joined(m) {
      state.roomCode = normalizeRoomCode(m.roomCode) || state.roomCode;
      state.isHost = Boolean(state.ownUserId) && String(m.creatorId ?? '') === state.ownUserId;
      room.setStatus('call.roomConnected');
      if (audio.isMuted()) room.send({ type: 'toggle_mute', muted: true });
      entered();
      replaceParticipants(m.participants);
      state.translationStates.clear();
      localCopy.tracker.roomJoined(m);
      state.subtitles = [];
      state.speakerColors.clear();
      if (m.callActive === true) room.showView('active');
      else room.showView(state.outgoingRing ? 'ringing' : 'waiting');
      if (m.callActive === true) audio.startMic();
      else audio.stopMic();
    },
    participant_joined(m) {
      endRingState();
      const id = String(m.userId ?? '');
      const name = String(m.displayName ?? '');
      if (id) state.participants.set(id, name);
      localCopy.tracker.participantJoined(m);
      room.showView('active');
      room.setStatus('call.joined', { name });
      ui.toast('call.joinedCall', { name }, 2000);
      audio.startMic();
    },
    participant_left(m) {
      const id = String(m.userId ?? '');
      state.participants.delete(id);
      state.translationStates.delete(id);
      localCopy.tracker.participantLeft(m);
      if (state.participants.size < 2) {
        audio.stopMic();
        audio.stopSpeech();
        room.showView('waiting');
      }
      room.setStatus('call.left', { name: String(m.displayName ?? '') });
    },
    participants_sync(m) {
      localCopy.tracker.participantsSync(m.participants);
    },
    local_save_status(m) {
      localCopy.tracker.status(m);
    },
  };

  const ringing = {
    call_declined: () => endOutgoingRing('declined'),
    call_busy: () => endOutgoingRing('busy'),
    call_timeout: () => endOutgoingRing('unreachable'),
    call_cancelled: () => endOutgoingRing('cancelled'),
    call_active(m) {
      endRingState();
      room.setStatus('call.roomConnected');
      state.translationStates.delete('connection');
      if (Array.isArray(m.participants)) replaceParticipants(m.participants);
      room.showView('active');
      audio.startMic();
    },
  };

  const speech = {
    subtitle(m) {
      if (state.blocked.has(String(m.speaker ?? ''))) return;
      if (m.isFinal) localCopy.addSubtitle(m);
      state.subtitles = applySubtitle(state.subtitles, m, state.speakerColors);
    },
    translation_status(m) {
      state.translationStates.set(String(m.userId ?? ''), String(m.status ?? ''));
      state.translationStates.delete('connection');
    },
    tts_audio(m) {
      const wanted = speechWanted(m, { enabled: audio.speechEnabled(), updating: state.languageUpdate.pending, language: state.languages.language });
      if (wanted) audio.queueSpeech(m);
    },
    tts_skipped(m) {
      if (m.reason === 'stale' || m.reason === 'stale_after_synthesis') return;
      state.speechErrorKey = 'call.ttsUnavailable';
    },
    participant_languages_updated(m) {
      audio.stopSpeech();
      if (String(m.userId ?? '') !== state.ownUserId || !state.ownUserId) return;
      room.clearLanguageUpdate();
      room.storeLanguages(confirmedLanguages(m, state.languages));
      if (state.joinMessage) state.joinMessage = { ...state.joinMessage, ...state.languages };
      state.languageUpdate.statusKey = 'call.languagesUpdated';
    },
  };

  const ending = {
    transcript_saved(m) {
      if (m.callLogId) state.callLogId = String(m.callLogId);
      state.endStatusKey = m.success === false ? 'call.noTranscript' : 'call.savedToCloud';
    },
    transcript_shared(m) {
      state.endStatusKey = m.success ? 'call.transcriptSent' : 'call.transcriptSendFailed';
    },
    kicked: () => room.removedByHost(),
    room_closed() {
      state.endedRoomCode = state.roomCode || state.endedRoomCode;
      room.leave();
      room.showView('ended');
      void room.lookupCallLogId();
      ui.toast('call.roomClosed', {}, 2000);
    },
    error(m) {
      const key = roomErrorKey(m.code);
      room.setStatus(key);
      room.failLanguageUpdate();
      ui.toast(key, {}, 3000);
    },
  };

  const safety = {
    report_submitted() {
      state.safetyDialogOpen = false;
      state.safetyStatusKey = 'call.safety.reportSent';
    },
    user_blocked(m) {
      state.blocked.add(String(m.userId ?? ''));
      state.safetyDialogOpen = false;
      state.safetyStatusKey = 'call.safety.blocked';
    },
    safety_error(m) {
      state.safetyStatusKey = m.code === 'rate_limited' ? 'call.safety.rateLimited' : 'call.safety.failed';
    },
  };

  return { ...people, ...ringing, ...speech, ...ending, ...safety };
}
