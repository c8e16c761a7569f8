// What the user does around a room through the account service: the guest
// invite link of the room, and after the call its saved transcript, its
// recording and sharing it by e-mail, all found by the ended room's call log.
import { AccountApiError } from '../account.js';
import { callLogIdFor } from './room-rules.js';

const LOOKUP_TRIES = 8;
const LOOKUP_GAP_MS = 500;

// room: the client's parts (deps, state, ui, changed, setStatus, wait(ms)).
export function createAfterCall(room) {
  const { deps, state, ui } = room;
  const accountAnswer = (fallback) => (error) => {
    if (error instanceof AccountApiError) return fallback;
    throw error;
  };

  // The id of the call that just ended, asked for by that room's code only:
  // without a code there is no call to name, and the account's newest call
  // may be another one.
  async function lookupCallLogId() {
    if (state.callLogId) return state.callLogId;
    const code = state.endedRoomCode || state.roomCode;
    if (!code) return null;
    for (let i = 0; i < LOOKUP_TRIES; i += 1) {
      if (i > 0) await room.wait(LOOKUP_GAP_MS);
      if (state.callLogId) return state.callLogId;
      if ((state.endedRoomCode || state.roomCode) !== code) return null;
      try {
        const id = callLogIdFor(await deps.calls.ofRoom(code).catch(accountAnswer(null)), code);
        if (id) {
          state.callLogId = id;
          return id;
        }
      } catch {
        // asked again below
      }
    }
    return null;
  }

  // Runs an after-call request; its answer is the status key shown.
  async function afterCall(run) {
    state.endStatusKey = 'call.loading';
    room.changed();
    try {
      state.endStatusKey = await run();
    } catch (error) {
      console.warn('[call] after-call request failed:', error);
      state.endStatusKey = 'call.callError';
    }
    room.changed();
  }

  async function callLogIdOrThrow() {
    const id = await lookupCallLogId();
    if (!id) throw new Error('no call log id');
    return id;
  }

  const saveTranscript = () => afterCall(async () => ((await lookupCallLogId()) ? 'call.savedToCloud' : 'call.noCallHistory'));

  const downloadRecording = (dateText) =>
    afterCall(async () => {
      const id = await callLogIdOrThrow();
      const info = await deps.calls.get(id);
      if (info?.isRecorded === false) return 'call.noRecording';
      const recording = await deps.calls.recordingWithToken(id);
      const saved = await ui.saveBlob(recording, `call-recording-${dateText}.wav`);
      return saved ? 'call.fileSaved' : null;
    });

  function shareByEmail(email) {
    if (!String(email ?? '').includes('@')) {
      state.endStatusKey = 'call.invalidEmail';
      room.changed();
      return Promise.resolve(false);
    }
    let sent = false;
    return afterCall(async () => {
      const id = await callLogIdOrThrow();
      sent = await deps.calls.share(id, String(email).trim()).then(() => true, accountAnswer(false));
      return sent ? 'call.transcriptSent' : 'call.transcriptSendFailed';
    }).then(() => sent);
  }

  async function requestInvite(roomCode) {
    const fallback = 'Could not create guest invite link';
    const body = await deps.calls.invite(roomCode).catch((error) => {
      throw error instanceof AccountApiError ? new Error(error.serverError || fallback) : error;
    });
    const link = typeof body?.inviteUrl === 'string' ? body.inviteUrl : '';
    if (!link) throw new Error(typeof body?.error === 'string' ? body.error : fallback);
    return link;
  }

  // The room's guest link: asked for once per room, one request at a time.
  async function createInviteLink() {
    const roomCode = state.roomCode;
    if (!roomCode) {
      state.invite.statusKey = 'call.invalidRoomCode';
      room.setStatus('call.invalidRoomCode');
      room.changed();
      throw new Error('no room code');
    }
    if (state.invite.link && state.invite.roomCode === roomCode) return state.invite.link;
    if (state.invite.request) return state.invite.request;
    const request = requestInvite(roomCode);
    state.invite.request = request;
    room.changed();
    try {
      const link = await request;
      if (state.roomCode !== roomCode) return link;
      state.invite.link = link;
      state.invite.roomCode = roomCode;
      state.invite.statusKey = 'call.inviteReady';
      return link;
    } catch (error) {
      console.warn('[call] invite link failed:', error);
      if (state.roomCode === roomCode) state.invite.statusKey = 'call.inviteFailed';
      throw error;
    } finally {
      if (state.invite.request === request) state.invite.request = null;
      room.changed();
    }
  }

  async function copyInviteLink() {
    const link = await createInviteLink();
    await ui.copy(link);
    state.invite.statusKey = 'call.inviteCopied';
    ui.toast('call.inviteCopied', {}, 2000);
    room.changed();
  }

  return { lookupCallLogId, saveTranscript, downloadRecording, shareByEmail, createInviteLink, copyInviteLink };
}
