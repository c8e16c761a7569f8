// What the user does in a call: changing the languages (kept before a room,
// sent and waited for in one), muting the microphone, turning the translated
// voice off or on, blocking and reporting someone, ending or leaving the
// call.
import { REPORT_DETAILS_LIMIT } from './room-rules.js';

const LANGUAGE_UPDATE_LIMIT_MS = 10000;
const HOST_END_WAIT_MS = 600;

// room: the client's parts (state, t (timers), audio, changed, send,
// showView, storeLanguages, failLanguageUpdate, wait(ms), and the
// connection's socketOpen and leave, lookupCallLogId), read when needed.
export function createRoomActions(room) {
  const { state, t, audio } = room;

  function applyLanguages(choice) {
    if (state.view === 'ended') return;
    if (!state.roomCode && !room.socketOpen()) {
      room.storeLanguages(choice);
      room.changed();
      return;
    }
    if (!room.socketOpen() || state.languageUpdate.pending) return;
    state.languageUpdate.pending = true;
    state.languageUpdate.statusKey = 'call.languagesUpdating';
    audio.stopSpeech();
    room.send({ type: 'update_languages', sourceLanguage: choice.sourceLanguage, language: choice.language });
    state.languageUpdate.timer = t.setTimeout(() => {
      state.languageUpdate.timer = null;
      room.failLanguageUpdate();
      room.changed();
    }, LANGUAGE_UPDATE_LIMIT_MS);
    room.changed();
  }

  function toggleMute() {
    const muted = !audio.isMuted();
    audio.setMuted(muted);
    if (muted) audio.stopMic();
    else audio.startMic();
    room.send({ type: 'toggle_mute', muted });
    room.changed();
  }

  function toggleSpeech() {
    const enabled = !audio.speechEnabled();
    audio.setSpeechEnabled(enabled);
    if (!enabled) audio.stopSpeech();
    state.speechErrorKey = null;
    room.send({ type: 'toggle_tts', enabled });
    room.changed();
  }

  function blockUser(userId) {
    room.send({ type: 'block_user', userId });
  }

  function reportUser(userId, reason, details, block) {
    room.send({ type: 'report_user', userId, reason, details: String(details ?? '').trim().slice(0, REPORT_DETAILS_LIMIT), block: block === true });
  }

  // The host saves the transcript and closes the room for everyone first;
  // then the call's log is looked up for what comes after it.
  async function endCall() {
    state.endedRoomCode = state.roomCode;
    state.endStatusKey = 'call.loading';
    room.changed();
    if (state.isHost && room.socketOpen()) {
      const generation = state.generation;
      room.send({ type: 'save_transcript' });
      room.send({ type: 'close_room' });
      await room.wait(HOST_END_WAIT_MS);
      // A room_closed that came in meanwhile has ended the call already.
      if (generation !== state.generation) return;
    }
    room.leave();
    room.showView('ended');
    state.endStatusKey = 'call.loading';
    room.changed();
    await room.lookupCallLogId();
  }

  function cancelWaiting() {
    room.leave();
    room.showView('setup');
  }

  return { applyLanguages, toggleMute, toggleSpeech, blockUser, reportUser, endCall, cancelWaiting };
}
