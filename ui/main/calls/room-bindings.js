// The call panel's controls: the setup (languages, create, join), the call
// itself (code, invite, audio buttons and volumes, report and block, end),
// what comes after it (the transcript, the recording, sharing, the
// recordings library) and the Original / Translation pair of the subtitles.
import { translate, showToast, saveBlobAs } from '../../shared/index.js';
import { displayPair, readDisplayPair, keepDisplayPair } from '../../shared/display-pair.js';
import { pageStorage } from '../../shared/page-storage.js';
import { goToScreen } from '../shell.js';
import { writeClipboard } from '../clipboard.js';
import { $ } from './context.js';
import { normalizeRoomCode } from './room-rules.js';
import { transcriptText } from './subtitles.js';
import { drawLanguageControls, redrawRoom } from './room-view.js';
import { ECHO_KEY } from './room-setup.js';
import { chosenLanguages, reportablePeople } from './screen-rules.js';

const CLONED_VOICE_KEY = 'parlevo-call-use-cloned-voice';
const SUBTITLE_VIEW_KEYS = ['call.showOriginal', 'call.showTranslated'];

const on = (id, event, fn) => $(id)?.addEventListener(event, fn);
const utcDate = () => new Date().toISOString().slice(0, 10);

function fieldLanguages(room) {
  return chosenLanguages({
    source: $('call-source-language')?.value ?? '',
    same: $('call-same-language')?.checked,
    target: $('call-language')?.value,
  }, room.state.languages);
}

function bindSetup(call) {
  const { room } = call;
  const storage = pageStorage();
  $('call-use-cloned-voice').checked = storage?.getItem(CLONED_VOICE_KEY) === 'true';
  $('call-echo-cancellation').checked = storage?.getItem(ECHO_KEY) !== 'false';
  on('call-use-cloned-voice', 'change', (e) => {
    storage?.setItem(CLONED_VOICE_KEY, String(e.currentTarget.checked));
    call.hooks.screens.refreshClonedVoiceHints();
  });
  on('call-echo-cancellation', 'change', (e) => storage?.setItem(ECHO_KEY, String(e.currentTarget.checked)));
  // Before a room the choice is kept at once; in a room "apply" sends it.
  for (const id of ['call-source-language', 'call-language', 'call-same-language']) {
    on(id, 'change', () => {
      drawLanguageControls(room.state);
      if (!room.state.roomCode) room.applyLanguages(fieldLanguages(room));
    });
  }
  on('call-apply-languages', 'click', () => room.applyLanguages(fieldLanguages(room)));
  on('call-create-room', 'click', () => void room.createRoom(fieldLanguages(room)));
  on('call-show-join', 'click', (e) => {
    const block = $('call-join-block');
    block.hidden = !block.hidden;
    e.currentTarget.setAttribute('aria-expanded', String(!block.hidden));
    if (!block.hidden) $('call-room-code').focus();
  });
  on('call-room-code', 'input', (e) => {
    e.currentTarget.value = normalizeRoomCode(e.currentTarget.value);
  });
  const join = () => void room.joinByCode($('call-room-code').value, fieldLanguages(room));
  on('call-join-room', 'click', join);
  on('call-room-code', 'keydown', (e) => {
    if (e.key === 'Enter') join();
  });
}

function bindVolumes(audio) {
  const pairs = [
    [['call-tts-volume', 'call-tts-volume-active'], (v) => audio.setSpeechVolume(v), () => audio.speech.volume],
    [['call-original-volume', 'call-original-volume-active'], (v) => audio.setOriginalVolume(v), () => audio.original.volume],
  ];
  for (const [ids, set, get] of pairs) {
    for (const id of ids) {
      on(id, 'input', (event) => {
        set(event.currentTarget.value);
        for (const other of ids) if ($(other)) $(other).value = String(get());
      });
    }
  }
}

function openSafetyDialog(room) {
  const dialog = $('call-safety-dialog');
  const select = $('call-safety-user');
  if (!dialog || !select) return;
  select.replaceChildren(...reportablePeople(room.state).map(([id, name]) => new Option(name || id, id)));
  $('call-safety-details').value = '';
  $('call-safety-block').checked = true;
  room.state.safetyDialogOpen = true;
  dialog.showModal?.();
}

function bindSafety(room) {
  on('call-report-btn', 'click', () => openSafetyDialog(room));
  on('call-safety-cancel', 'click', () => {
    room.state.safetyDialogOpen = false;
    $('call-safety-dialog')?.close?.();
  });
  on('call-safety-block-only', 'click', () => room.blockUser($('call-safety-user').value));
  on('call-safety-send', 'click', () => {
    room.reportUser($('call-safety-user').value, $('call-safety-reason').value, $('call-safety-details').value, $('call-safety-block').checked);
  });
}

function bindInCall(call) {
  const { room, audio } = call;
  on('call-copy-code', 'click', async () => {
    const code = room.state.roomCode;
    if (!code) return;
    try {
      await writeClipboard(code);
      showToast(`${translate('call.copiedRoomCode')}: ${code}`, 'success', 2000);
    } catch (error) {
      console.warn('[call] copy failed:', error);
    }
  });
  for (const id of ['call-invite-link', 'call-invite-chip']) on(id, 'click', () => void room.copyInviteLink().catch(() => {}));
  on('call-cancel-waiting', 'click', () => room.cancelWaiting());
  on('call-ringing-cancel', 'click', () => void room.cancelRinging());
  on('call-mic-btn', 'click', () => room.toggleMute());
  on('call-tts-btn', 'click', () => room.toggleSpeech());
  on('call-original-btn', 'click', () => {
    audio.setOriginalEnabled(!audio.original.enabled);
    redrawRoom(call);
  });
  on('call-end-btn', 'click', () => void room.endCall());
  bindSafety(room);
  bindVolumes(audio);
}

async function downloadTranscript(call) {
  const { room } = call;
  const text = transcriptText(room.state.subtitles);
  if (!text) {
    room.state.endStatusKey = 'call.noTranscript';
    redrawRoom(call);
    return;
  }
  try {
    const saved = await saveBlobAs(new Blob([text], { type: 'text/plain;charset=utf-8' }), `call-transcript-${utcDate()}.txt`);
    if (saved) room.state.endStatusKey = 'call.fileSaved';
  } catch (error) {
    console.warn('[call] transcript download failed:', error);
    room.state.endStatusKey = 'call.callError';
  }
  redrawRoom(call);
}

async function viewInRecordings(call) {
  const id = await call.room.lookupCallLogId();
  goToScreen('recordings');
  await call.hooks.screens.reloadRecordingsLibrary();
  if (id) call.hooks.screens.openRecordingsEntry(`call:${id}`);
}

function bindAfterCall(call) {
  const { room } = call;
  on('call-save-transcript', 'click', () => void room.saveTranscript());
  on('call-download-transcript', 'click', () => void downloadTranscript(call));
  on('call-download-recording', 'click', () => void room.downloadRecording(utcDate()));
  on('call-share-email', 'click', (e) => {
    const form = $('call-share-form');
    form.hidden = !form.hidden;
    e.currentTarget.setAttribute('aria-expanded', String(!form.hidden));
  });
  const share = async () => {
    if (await room.shareByEmail($('call-share-address').value)) $('call-share-form').hidden = true;
  };
  on('call-share-send', 'click', () => void share());
  on('call-share-address', 'keydown', (e) => {
    if (e.key === 'Enter') void share();
  });
  on('call-view-recordings', 'click', () => void viewInRecordings(call));
  on('call-new-call', 'click', () => room.newCall());
}

function bindSubtitleView() {
  const storage = pageStorage();
  const list = $('call-subtitles');
  const originalBox = $('call-show-original');
  const translatedBox = $('call-show-translated');
  if (!list || !originalBox || !translatedBox) return;
  const apply = (pair) => {
    originalBox.checked = pair.showOriginal;
    translatedBox.checked = pair.showTranslated;
    list.classList.toggle('hide-original', !pair.showOriginal);
    list.classList.toggle('hide-translated', !pair.showTranslated);
    keepDisplayPair(storage, SUBTITLE_VIEW_KEYS, pair);
  };
  apply(readDisplayPair(storage, SUBTITLE_VIEW_KEYS));
  originalBox.addEventListener('change', () => apply(displayPair(originalBox.checked, translatedBox.checked, 'original')));
  translatedBox.addEventListener('change', () => apply(displayPair(originalBox.checked, translatedBox.checked, 'translated')));
}

export function bindRoomControls(call) {
  bindSetup(call);
  bindInCall(call);
  bindAfterCall(call);
  bindSubtitleView();
}
