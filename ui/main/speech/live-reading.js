// Live reading: while captions arrive, every new piece of the speakable text
// is read aloud with the account's voices (one chunk synthesised ahead), or
// with the page's own speech engine when the cloud fails and a voice of the
// language exists. While the program speaks, the capture gate keeps its own
// voice out of the system-sound capture.
import {
  newTextSinceMark, shortenToSentences, splitChunks, speechLocale, speedBoost, clipPlaybackRate, webSpeechRate,
  pickWebVoice, liveReadingButton, NEW_TEXT_LIMIT,
} from './live-text.js';

export const VOICE_WAIT_MS = 1200;
const FIRST_LINES = 4;
const HELD_STATUSES = new Set(['pausing', 'paused', 'resuming']);

// The gate around the program's own speech. Only the desktop shell has one
// to set; the active flag is kept everywhere, as "something is speaking".
export function createCaptureGate({ insideShell, invoke }) {
  let counter = 0;
  let openId = null;
  let active = false;
  const send = (args) => {
    Promise.resolve(invoke('set_tts_capture_gate', args)).catch((error) => {
      console.warn('[TTS] Could not update system-audio capture gate:', error);
    });
  };
  return {
    open(inProcess) {
      active = true;
      if (!insideShell()) return null;
      counter += 1;
      openId = counter;
      send({ active: true, gateId: openId, inProcess: Boolean(inProcess) });
      return openId;
    },
    close() {
      active = false;
      if (openId === null) return;
      const id = openId;
      openId = null;
      send({ active: false, gateId: id, inProcess: false });
    },
    active: () => active,
  };
}

// `deps`: speakable(), hasSpeakable() (optional), lastLines(count), language() (a base code),
// sessionStatus(), signedIn(), synth (speechSynthesis or null), Utterance,
// synthesize(text, locale, mode, speedBoost) -> {audio, format,
// estimatedDurationMs, rate}, nativeForLive(), playNative(answer, rate),
// playElement(answer, rate, onStart), stopNative(), pauseElement(),
// keepClip(base64, rate), gate (createCaptureGate), toast(text, ms, kind),
// t(key), format(key, values), redraw(view), setTimeout, clearTimeout.
export function createLiveReading(deps) {
  let enabled = false;
  let generation = 0;
  let mark = '';

  const hasEngine = () => Boolean(deps.synth);
  const cancelWeb = () => {
    try {
      deps.synth?.cancel();
    } catch {
      // Nothing was being spoken.
    }
  };
  // The button needs only to know whether there is anything to read, which
  // `hasSpeakable()` answers without building the text.
  const anything = () => (deps.hasSpeakable ? deps.hasSpeakable() : deps.speakable().trim() !== '');
  const view = () => liveReadingButton({ signedIn: deps.signedIn(), hasEngine: hasEngine(), speakable: enabled || anything(), enabled });
  const redraw = () => deps.redraw(view());

  function voicesFor(locale) {
    const now = () => pickWebVoice(deps.synth.getVoices?.() ?? [], locale);
    if ((deps.synth.getVoices?.() ?? []).length > 0) return Promise.resolve(now());
    return new Promise((resolve) => {
      const done = () => {
        deps.clearTimeout(timer);
        deps.synth.removeEventListener?.('voiceschanged', done);
        resolve(now());
      };
      const timer = deps.setTimeout(done, VOICE_WAIT_MS);
      deps.synth.addEventListener?.('voiceschanged', done);
    });
  }

  async function readInCloud(chunks, locale, mine, native) {
    const unspoken = () => newTextSinceMark(deps.speakable(), mark).length;
    const ask = (i) => {
      const remaining = chunks.slice(i).join(' ').length + unspoken();
      const pending = Promise.resolve(deps.synthesize(chunks[i], locale, 'overlay', speedBoost(remaining)));
      pending.catch(() => {});
      return pending;
    };
    let next = ask(0);
    for (let i = 0; i < chunks.length; i += 1) {
      const answer = await next;
      if (mine !== generation) return false;
      if (i + 1 < chunks.length) next = ask(i + 1);
      const rate = clipPlaybackRate(answer.rate, chunks[i].length);
      if (native) {
        deps.keepClip(answer.audio, 1);
        await deps.playNative(answer, rate);
      } else {
        await deps.playElement(answer, rate, () => deps.keepClip(answer.audio, rate));
      }
      if (mine !== generation) return false;
    }
    return true;
  }

  function speakWithEngine(chunks, locale, voice, mine) {
    let index = 0;
    const speakNext = () => {
      if (mine !== generation) return;
      if (index >= chunks.length) {
        deps.gate.close();
        redraw();
        continueReading();
        return;
      }
      const chunk = chunks[index];
      index += 1;
      const utterance = new deps.Utterance(chunk);
      utterance.lang = locale;
      utterance.pitch = 1;
      utterance.voice = voice;
      utterance.rate = webSpeechRate(locale, chunk.length);
      utterance.onend = speakNext;
      utterance.onerror = () => {
        if (mine !== generation) return;
        deps.gate.close();
        redraw();
        deps.toast(deps.t('status.ttsPlaybackFailed'), 2600, 'error');
      };
      deps.synth.speak(utterance);
    };
    speakNext();
  }

  async function readText(text) {
    const chunks = splitChunks(text);
    if (chunks.length === 0) return;
    const locale = speechLocale(deps.language());
    generation += 1;
    const mine = generation;
    const signedIn = deps.signedIn();
    const native = signedIn && deps.nativeForLive();
    deps.gate.open(native);
    mark = deps.speakable();
    redraw();
    deps.pauseElement();
    cancelWeb();
    if (signedIn) {
      try {
        if (await readInCloud(chunks, locale, mine, native)) {
          deps.gate.close();
          redraw();
          continueReading();
        }
        return;
      } catch (error) {
        if (mine !== generation) return;
        console.warn('[TTS] Cloud TTS failed, checking safe local fallback:', error);
        deps.toast(deps.t('status.ttsCloudFallback'), 2200, 'warning');
      }
    }
    if (!hasEngine()) {
      deps.gate.close();
      redraw();
      deps.toast(deps.t('ui.ttsUnavailable'), 2600, 'warning');
      return;
    }
    const voice = await voicesFor(locale);
    if (mine !== generation) return;
    if (!voice) {
      deps.gate.close();
      redraw();
      deps.toast(deps.format('status.ttsCloudRequired', { lang: locale }), 3200, 'warning');
      return;
    }
    if (native) {
      deps.gate.close();
      deps.gate.open(false);
    }
    speakWithEngine(chunks, locale, voice, mine);
  }

  function silence() {
    generation += 1;
    deps.gate.close();
    deps.stopNative();
    deps.pauseElement();
    cancelWeb();
  }

  function stop() {
    silence();
    enabled = false;
    redraw();
  }

  function continueReading() {
    if (!enabled || !(deps.signedIn() || hasEngine())) return;
    if (HELD_STATUSES.has(deps.sessionStatus())) return;
    const fresh = newTextSinceMark(deps.speakable(), mark);
    if (fresh === '') return;
    if (deps.gate.active() || deps.synth?.speaking || deps.synth?.pending) return;
    void readText(shortenToSentences(fresh, NEW_TEXT_LIMIT));
  }

  return {
    toggle() {
      if (!deps.signedIn() && !hasEngine()) {
        deps.toast(deps.t('ui.ttsUnavailable'), 2600, 'warning');
        return;
      }
      if (enabled) {
        stop();
        deps.toast(deps.t('status.liveTtsStopped'), 1200, 'info');
        return;
      }
      const text = deps.speakable();
      if (text.trim() === '') {
        deps.toast(deps.t('status.noFinalTranscript'), 2200, 'info');
        return;
      }
      enabled = true;
      mark = text;
      deps.toast(deps.t('status.liveTtsEnabled'), 1200, 'info');
      void readText(deps.lastLines(FIRST_LINES));
    },
    stop,
    // Speech stops, reading stays on (a paused session).
    pause() {
      silence();
      redraw();
    },
    continueReading,
    redraw,
    view,
    enabled: () => enabled,
    mark: () => mark,
  };
}
