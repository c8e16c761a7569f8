// The word menu of the live transcript: look-ups, word speech and the host of
// the final lines, bound once the screen's elements exist, and again to the
// elements of a shell drawn anew (after signing out and in).
import { translate, formatMessage, getUiLanguage } from '../../shared/index.js';
import { AccountApiClient, accountApi } from '../account.js';
import { configureWordMenu, noteInWordMenu } from '../word-menu.js';
import { createWordLookupClient } from '../word-lookup.js';
import { createWordSpeech, playAudioClip } from '../word-speech.js';
import { writeClipboard } from '../clipboard.js';
import { $ } from './context.js';
import { configureWordHost, bindLiveTranscriptHost, createHighlightUploader, closeSelectionCopyMenu } from './word-host.js';
import { showLiveNotice } from './notices.js';
import { stopSpeech } from './speech-output.js';
import { lookupLanguages } from './rules.js';

function createSpeech(live, settings, signedIn) {
  return createWordSpeech({
    synth: globalThis.speechSynthesis ?? null, Utterance: globalThis.SpeechSynthesisUtterance, settings,
    finalTokens: () => live.store.getState().finalTokens, signedIn,
    synthesize: (body, signal) => accountApi.speech.synthesize(body, { signal }), play: playAudioClip,
    interrupt: () => stopSpeech(live), resumeReading: () => live.speech.resume(), translate,
    notify: (text, kind) => noteInWordMenu(text, kind) || showLiveNotice(live, text, 3000, kind),
  });
}

export function bindWordMenu(live) {
  const { store, words } = live;
  const container = $('transcript-container');
  const finals = $('final-transcript');
  const provisional = $('provisional-transcript');
  if (!store || !container || !finals || !provisional || container === words.container) return;
  words.unbind?.();
  const signedIn = () => AccountApiClient.hasSession();
  const settings = () => store.getState().settings ?? {};
  words.lookup = createWordLookupClient({
    lookupWord: (body, signal) => accountApi.words.lookup(body, { signal }), signedIn,
    online: () => globalThis.navigator?.onLine !== false,
    privacyMode: () => settings().privacyMode === true,
  });
  const speech = createSpeech(live, settings, signedIn);
  configureWordMenu({
    lookup: words.lookup, translate, format: formatMessage, writeClipboard, uiLanguage: getUiLanguage, closeOtherMenus: closeSelectionCopyMenu,
  });
  configureWordHost({
    speak: (text, lang) => speech.speak(text, lang),
    notify: (text, kind) => showLiveNotice(live, text, 3000, kind),
    log: (entry) => store.addLog({ tsMs: Date.now(), ...entry }),
    writeClipboard,
    translate,
    uploadHighlights: createHighlightUploader({ setHighlights: accountApi.recordings.setHighlights, signedIn }).upload,
  });
  words.unbind = bindLiveTranscriptHost({ container, finals, provisional, lookupLanguages: () => lookupLanguages(settings()) });
  words.container = container;
}
