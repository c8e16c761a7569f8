// What the speech screen offers other screens: live reading on the live screen,
// the speech studio screen and the main window's link to the web studio.
import { saveBlobAs, invokeUnavailable } from '../../shared/index.js';
import { registerLanguageRefresh } from '../../shared/language-switch.js';
import { AccountApiClient, accountApi, onSignOut, onHistoryOwnerChange } from '../account.js';
import { isDesktopShell } from '../shell-services.js';
import { onScreenShown } from '../shell.js';
import { openExternal } from '../links.js';
import {
  refreshLiveSpeech, configureLiveSpeech as configureLiveReading, liveSpeechSettings, pauseLiveSpeech, continueLiveSpeech,
} from './live.js';
import { createStudio, studioMarkup } from './studio.js';
import { useNativePlayback, canChooseOutput, nativeOutputDeviceId, routeToSelectedOutput } from './output.js';

export { pauseLiveSpeech, continueLiveSpeech };

let invoke = invokeUnavailable;

// The window's store and the program's commands, from main.js.
export function configureLiveSpeech(deps) {
  invoke = deps.invoke;
  configureLiveReading(deps);
}

// The web studio: the account server's own pages, not its API.
export function webStudioUrl(apiBase = AccountApiClient.apiBase) {
  return `${String(apiBase).replace(/\/api\/?$/, '')}/dashboard/studio`;
}

let studio = null;
let ownerHooks = false;

export function bindSpeechStudio() {
  const section = document.querySelector('[data-screen-panel="tts"]');
  document.getElementById('studio-btn')?.addEventListener('click', () => void openExternal(webStudioUrl()));
  if (!section) return;
  studio?.stopPoll();
  section.querySelector(':scope > .screen-empty')?.remove();
  if (!section.querySelector('.tts-studio')) section.insertAdjacentHTML('beforeend', studioMarkup());
  const env = () => ({ insideShell: isDesktopShell(), settings: liveSpeechSettings(), canChoose: canChooseOutput() });
  studio = createStudio({
    root: section,
    studio: accountApi.studio,
    hasSession: () => AccountApiClient.hasSession(),
    generation: () => AccountApiClient.generation,
    nativePlayback: () => useNativePlayback(env()),
    playNative: (base64Audio, format) => invoke('play_tts_audio_native', {
      base64Audio, format, playbackRate: 1, volume: 1, outputDeviceId: nativeOutputDeviceId(liveSpeechSettings()),
    }),
    routeToOutput: (audio) => routeToSelectedOutput(audio, liveSpeechSettings()),
    saveBlob: (blob, name) => saveBlobAs(blob, name),
    setInterval: (fn, ms) => setInterval(fn, ms),
    clearInterval: (id) => clearInterval(id),
  });
  studio.bind();
  studio.redraw();
  onScreenShown('tts', () => studio.open());
  if (!section.hidden) studio.open();
  if (!ownerHooks) {
    ownerHooks = true;
    registerLanguageRefresh('speech-studio', () => studio?.redraw());
    onSignOut(() => studio?.forget());
    onHistoryOwnerChange(() => studio?.forget());
  }
}

export const offers = Object.freeze({
  speech: {
    refreshLiveSpeech: (state) => refreshLiveSpeech(state),
    bindSpeechStudio: () => bindSpeechStudio(),
  },
});
