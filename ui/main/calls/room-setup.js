// The room client put together with its audio and local copy: the devices
// the settings chose, the setup view's fields, and what the client reaches
// in the page (toasts, the call screen, the clipboard, files).
import { translate, formatMessage, showToast, getUiLanguage, saveBlobAs } from '../../shared/index.js';
import { nativeOutputId, NATIVE_OUTPUT_PREFIX } from '../../shared/devices.js';
import { pageStorage } from '../../shared/page-storage.js';
import * as account from '../account.js';
import { isDesktopShell } from '../shell-services.js';
import { goToScreen } from '../shell.js';
import { writeClipboard } from '../clipboard.js';
import { $ } from './context.js';
import { createCallRoomClient } from './room-client.js';
import { createCallAudio } from './call-audio.js';
import { createLocalCopy } from './local-copy.js';
import { redrawRoom } from './room-view.js';
import { catalogueCodes } from './screen-rules.js';

export const ECHO_KEY = 'parlevo-call-echo-cancellation';

// The audio devices of the settings, as the call's audio uses them.
function createDevices(call) {
  const settings = () => call.hooks.store?.getState().settings ?? {};
  const devices = {
    async inputDeviceId() {
      const wanted = String(settings().selectedInputDevice ?? settings().inputDeviceId ?? '');
      if (!wanted || !globalThis.navigator?.mediaDevices?.enumerateDevices) return null;
      try {
        const inputs = (await navigator.mediaDevices.enumerateDevices()).filter((d) => d.kind === 'audioinput');
        return inputs.find((d) => d.deviceId === wanted || d.label === wanted)?.deviceId ?? null;
      } catch {
        return null;
      }
    },
    chosenOutput: () => String(settings().selectedOutputDevice ?? settings().outputDeviceId ?? ''),
    useNativePlayback() {
      if (!isDesktopShell()) return false;
      const canChoose = typeof globalThis.HTMLMediaElement?.prototype?.setSinkId === 'function';
      return devices.chosenOutput().startsWith(NATIVE_OUTPUT_PREFIX) || !canChoose;
    },
    nativeOutputId: () => nativeOutputId(devices.chosenOutput()),
    webOutputId() {
      const id = devices.chosenOutput();
      return id && !id.startsWith(NATIVE_OUTPUT_PREFIX) ? id : null;
    },
  };
  return devices;
}

function readSetup() {
  return {
    displayName: $('call-display-name')?.value ?? '',
    ttsEnabled: $('call-tts-enabled')?.checked === true,
    useClonedVoice: $('call-use-cloned-voice')?.checked === true,
    saveTranscript: $('call-save-transcript-enabled')?.checked !== false,
    recording: $('call-recording-enabled')?.checked === true,
    receiveSameAsSpoken: $('call-same-language')?.checked === true,
  };
}

function roomUi(call) {
  return {
    onChange: () => redrawRoom(call),
    toast: (key, values, ms) => {
      const text = key === 'call.joinedCall' ? formatMessage('call.nameJoinedCall', values) : formatMessage(key, values);
      showToast(text, 'info', ms);
    },
    alert: (key) => globalThis.alert?.(translate(key)),
    setCallActive: (active) => document.querySelector('.nav-item[data-goto="call"]')?.classList.toggle('call-active', active),
    goToCallScreen: () => goToScreen('call'),
    copy: (text) => writeClipboard(text),
    saveBlob: (blob, name) => saveBlobAs(blob, name),
  };
}

// Makes the room client with its local copy and audio into `call`.
export function createRoomClient(call) {
  const storage = pageStorage();
  const invoke = (command, args) => call.hooks.invoke(command, args);
  const redraw = () => redrawRoom(call);
  let client = null;
  call.localCopy = createLocalCopy({
    invoke,
    saveCall: (saved, tokens, entry) => call.hooks.screens.saveCall(saved, tokens, entry),
    languages: () => client.state.languages,
    onFailed: () => {
      client.markLocalSaveFailed();
      redraw();
    },
    ownUserId: () => client?.state.ownUserId ?? '',
  });
  call.audio = createCallAudio({
    invoke,
    devices: createDevices(call),
    isActive: () => client?.state.view === 'active',
    echoCancellation: () => storage?.getItem(ECHO_KEY) !== 'false',
    sendFrame: (bytes) => client.sendBinary(bytes),
    localCopy: call.localCopy,
    inDesktopShell: isDesktopShell,
    onChange: redraw,
    onSpeechError: () => {
      client.state.speechErrorKey = 'call.ttsUnavailable';
      redraw();
    },
  });
  client = createCallRoomClient({
    get apiBase() {
      return account.AccountApiClient.apiBase;
    },
    fetchWsTicket: () => account.fetchWsTicket(),
    calls: account.accountApi.calls,
    WebSocket: globalThis.WebSocket,
    uiLocale: getUiLanguage,
    catalogue: catalogueCodes(),
    storage,
    settings: readSetup,
    guestName: () => translate('settings.guestUser'),
    audio: call.audio,
    localCopy: call.localCopy,
    ui: roomUi(call),
  });
  return client;
}
