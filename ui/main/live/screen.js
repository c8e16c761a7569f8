// The live captions screen in the page: builds the markup into the live
// section, binds its controls to the session controller and redraws from
// the store.
import {
  listen, emit, translate, formatMessage, showToast, formatClock, formatDateTime, errorMessageOf,
  showMessageText, setLocalizedText, getUiLanguage, invokeUnavailable,
} from '../../shared/index.js';
import {
  saveSettingsNow, refreshLanguageSelects, refreshLanguageBar, flagUrlFor, presetLabel,
  applySettingsToForm, setOverlayShown,
} from '../../shared/settings-model.js';
import { registerLanguageRefresh } from '../../shared/language-switch.js';
import { AccountApiClient, accountApi, fetchWsTicket } from '../account.js';
import { buildElementRegistry } from '../registry.js';
import { renderLiveScreen } from './markup.js';
import {
  openLocalPrep, hideLocalPrep, dismissLocalPrep, clearLocalPrepDismissal, localPrepDismissed,
} from './local-prep.js';
import { createSessionController, AUDIO_SOURCE_INTRO_KEY } from './controller.js';
import { describeConnectionBanner } from './banner.js';
import { speakerName, knownSpeakers, speakerNumberLabel, speakerFieldId, followsNewText } from './captions.js';
import { createRowBuilder, rowSignature, liveViewRows } from './transcript-rows.js';
import { transcriptCopyText } from '../../shared/transcript-render.js';
import {
  bindWordHostStore, configureWordHost, bindLiveTranscriptHost, createHighlightUploader, closeSelectionCopyMenu,
} from './word-host.js';
import { configureWordMenu, dismissWordMarks, noteInWordMenu } from '../word-menu.js';
import { displayPair, readDisplayPair, keepDisplayPair } from '../../shared/display-pair.js';
import { createWordLookupClient } from '../word-lookup.js';
import { createWordSpeech, playAudioClip } from '../word-speech.js';
import { writeClipboard } from '../clipboard.js';
import { restartNeededAfterSourceChange } from '../../shared/line-edits.js';
import { confirmClearTranscript, askLocalFallback } from './dialogs.js';
import { inputDeviceOptions, outputDeviceOptions } from '../../shared/devices.js';
import { requestOverlaySync, sendOverlaySessionState, bindOverlayButtons, refreshOverlayButtons } from '../overlay-bridge.js';

const PERMISSION_POLL_MS = 3000;
const $ = (id) => document.getElementById(id);

let store = null;
// The program's commands, handed in with the store.
let invoke = invokeUnavailable;
let isWordMenuOpen = () => false;
let controller = null;
let timerHandle = null;
let permissionPoll = null;
let inputStatus = null;
let toastTimer = null;
const view = { original: true, translated: true };
// Where the Original / Translation choice of the transcript is kept.
const VIEW_KEYS = ['transcript.showOriginal', 'transcript.showTranslated'];

function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

// The window's store comes in here, before the screen is bound, with the
// word menu's answer to whether it is open on the transcript.
// The history side of a session: its commit when it stops, the autosaved
// entry a page reloaded during it carries on with, and its saved audio
// recording.
let history = { commitFinishedSession: async () => null, adoptAutosavedEntry: () => {}, sessionAudioSaved: () => {} };
// The recap panel after a stopped session was saved.
let openRecap = () => {};
// The screen recorder's hooks: its bar and dialog in the screen's markup;
// the armed recording starts with a session and follows its statuses.
let screenRecording = { markup: () => ({ bar: '', dialog: '' }), startArmed: async () => {}, followStatus: () => {} };
// The account's side of a session: the dialog of a refused start for too
// many devices, the usage events, and the organization a saved session was
// made under.
let account = { openConflict: () => {}, dismissConflicts: () => {}, trackUsage: () => {}, recordSessionOrg: () => {} };
// Reading the translation aloud: paused while a word is spoken, then
// continued.
let liveSpeech = { pause: () => {}, resume: () => {} };

export function configureLiveScreen({
  store: windowStore, invoke: programInvoke, wordMenuOpen, history: historyHooks, openRecap: recapHook,
  screenRecording: recorderHooks, account: accountHooks, speech: speechHooks,
}) {
  store = windowStore;
  invoke = programInvoke;
  bindWordHostStore(windowStore);
  configureWordHost({ invoke: programInvoke });
  if (wordMenuOpen) isWordMenuOpen = wordMenuOpen;
  if (historyHooks) history = historyHooks;
  if (recapHook) openRecap = recapHook;
  if (recorderHooks) screenRecording = recorderHooks;
  if (accountHooks) account = accountHooks;
  if (speechHooks) liveSpeech = speechHooks;
}

// --- notices -----------------------------------------------------------------

export function showLiveNotice(message, ms = 3000, kind = 'info') {
  const bubble = $('mascot-bubble');
  const section = bubble?.closest('[data-screen-panel]');
  if (!bubble || !section || section.hidden) {
    showToast(typeof message === 'function' ? message : String(message ?? ''), kind, ms);
    return;
  }
  showMessageText(bubble, message, () => {
    bubble.hidden = true;
  });
  bubble.dataset.kind = kind;
  bubble.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    bubble.hidden = true;
  }, ms);
}

// --- the preparation modal -----------------------------------------------------

// The session start's use of the modal: the modal itself and its dismissal
// live in local-prep.js, shared with the local area.
function createPrepModal() {
  return {
    open: (view = {}) => openLocalPrep({ ...view, indeterminate: view.indeterminate ?? true }),
    update: ({ message, label }) => openLocalPrep({ message, label, indeterminate: true }),
    // A failed start answers the user's own press, so it shows even after
    // an earlier dismissal.
    error: (text, label) => {
      clearLocalPrepDismissal();
      openLocalPrep({
        message: text, label: label ?? translate('settings.localPrepNotReady'), indeterminate: true, state: 'error',
      });
    },
    close: hideLocalPrep,
    resetCancel: clearLocalPrepDismissal,
    cancelled: localPrepDismissed,
    cancel: dismissLocalPrep,
  };
}

// --- word marks ------------------------------------------------------------------

let wordLookup = null;
let unbindWordHost = null;
let wordHostContainer = null;

// The first source-language hint that is not "auto", and the target language.
function lookupLanguages() {
  const settings = store.getState().settings ?? {};
  const source = (settings.sourceLanguageHints ?? []).find((hint) => hint && String(hint).toLowerCase() !== 'auto') ?? null;
  return { source, target: settings.targetLanguage || null };
}

// The word menu of the live transcript: look-ups, word speech and the host
// of the final lines. Bound once the screen's elements exist, and again to
// the elements of a shell drawn anew (after signing out and in).
export function bindWordMenu() {
  const container = $('transcript-container');
  const finals = $('final-transcript');
  const provisional = $('provisional-transcript');
  if (!store || !container || !finals || !provisional || container === wordHostContainer) return;
  unbindWordHost?.();
  const signedIn = () => AccountApiClient.hasSession();
  const settings = () => store.getState().settings ?? {};
  wordLookup = createWordLookupClient({
    lookupWord: (body, signal) => accountApi.words.lookup(body, { signal }), signedIn,
    online: () => globalThis.navigator?.onLine !== false,
    privacyMode: () => settings().privacyMode === true,
  });
  const speech = createWordSpeech({
    synth: globalThis.speechSynthesis ?? null, Utterance: globalThis.SpeechSynthesisUtterance, settings,
    finalTokens: () => store.getState().finalTokens, signedIn,
    synthesize: (body, signal) => accountApi.speech.synthesize(body, { signal }), play: playAudioClip,
    interrupt: stopSpeech, resumeReading: () => liveSpeech.resume(), translate,
    notify: (text, kind) => noteInWordMenu(text, kind) || showLiveNotice(text, 3000, kind),
  });
  configureWordMenu({
    lookup: wordLookup, translate, format: formatMessage, writeClipboard, uiLanguage: getUiLanguage, closeOtherMenus: closeSelectionCopyMenu,
  });
  configureWordHost({
    speak: (text, lang) => speech.speak(text, lang),
    notify: (text, kind) => showLiveNotice(text, 3000, kind),
    log: (entry) => store.addLog({ tsMs: Date.now(), ...entry }),
    writeClipboard,
    translate,
    uploadHighlights: createHighlightUploader({ setHighlights: accountApi.recordings.setHighlights, signedIn }).upload,
  });
  unbindWordHost = bindLiveTranscriptHost({ container, finals, provisional, lookupLanguages });
  wordHostContainer = container;
}

// --- speech output --------------------------------------------------------------

function stopSpeech() {
  liveSpeech.pause();
  invoke('stop_tts_audio_native', {}).catch((error) => console.warn('[Live] native speech not stopped:', error));
  for (const audio of document.querySelectorAll('audio')) {
    try {
      audio.pause();
    } catch {
      // Not playing.
    }
  }
  try {
    globalThis.speechSynthesis?.cancel();
  } catch {
    // No speech synthesis in this page.
  }
}

// --- input source ----------------------------------------------------------------

export async function loadInputSourceStatuses() {
  try {
    inputStatus = await invoke('get_input_source_statuses', {});
  } catch (error) {
    console.warn('[Live] input statuses not read:', error);
  }
  renderSourceButtons(store?.getState());
  renderInputStatusCards();
  return inputStatus;
}

// The two input cards of the settings' audio area: whether the microphone
// and the system sound can be used, and what to do when the system sound
// cannot be reached.
function renderInputStatusCards() {
  const micDetail = $('input-status-microphone-detail');
  if (micDetail && inputStatus) {
    micDetail.textContent = translate(inputStatus.microphoneAvailable ? 'settings.micAvailable' : 'settings.micUnavailable');
  }
  const detail = $('input-status-system-audio-detail');
  const actions = $('input-status-system-audio-actions');
  const hint = $('input-status-system-audio-hint');
  if (!detail || !inputStatus) return;
  const supported = Boolean(inputStatus.systemAudioSupported);
  const granted = Boolean(inputStatus.systemAudioPermissionGranted);
  let key = 'settings.systemAudioAvailable';
  if (!supported) {
    key = /macos/i.test(String(inputStatus.systemAudioMessage ?? '')) ? 'settings.systemAudioUnsupportedPlatform' : 'settings.systemAudioUnavailable';
  } else if (!granted) {
    key = inputStatus.systemAudioPermissionKind === 'system_audio_recording'
      ? 'settings.systemAudioMissingPermissionAudio' : 'settings.systemAudioMissingPermission';
  }
  detail.textContent = translate(key);
  const missing = supported && !granted;
  if (hint) {
    hint.textContent = missing ? translate('settings.macPermissionRestartHint') : '';
    hint.hidden = !missing;
  }
  if (!actions) return;
  actions.replaceChildren();
  actions.hidden = !missing;
  if (!missing) return;
  const make = (labelKey, onClick) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'set-btn';
    b.textContent = translate(labelKey);
    b.addEventListener('click', () => onClick(b));
    actions.append(b);
    return b;
  };
  make('settings.openSystemSettings', () => {
    invoke('open_screen_recording_settings', {}).catch((error) => console.warn('[Live] sound settings not opened:', error));
  });
  make('settings.recheckPermission', async (b) => {
    b.disabled = true;
    b.textContent = translate('settings.recheckChecking');
    await invoke('request_system_audio_access', {}).catch(() => {});
    await loadInputSourceStatuses();
  });
  make('settings.restartApp', async () => {
    try {
      await invoke('plugin:process|restart', {});
    } catch {
      showToast(translate('settings.macPermissionRelaunchManual'), 'warning', 5000);
    }
  });
}

function setFormSource(value) {
  const select = $('selected-input-source');
  if (select) select.value = value;
  for (const radio of document.querySelectorAll('#audio-source-options input[type="radio"]')) radio.checked = radio.value === value;
}

function watchPermission() {
  if (permissionPoll !== null) return;
  permissionPoll = setInterval(async () => {
    const status = await loadInputSourceStatuses();
    if (!status?.systemAudioSupported || status.systemAudioPermissionGranted) {
      clearInterval(permissionPoll);
      permissionPoll = null;
      if (status?.systemAudioPermissionGranted) showLiveNotice(`✅ ${translate('permissions.screenDetected')}`, 3000, 'success');
    }
  }, PERMISSION_POLL_MS);
}

// Checks that the chosen source can run here: system audio is asked for
// and, where it is unsupported, the choice falls back to the microphone.
// Answers true when the source can run now.
export async function checkInputSource(value) {
  setFormSource(value);
  let usable = true;
  if (value !== 'microphone') {
    await invoke('request_system_audio_access', {}).catch(() => {});
    const status = await loadInputSourceStatuses();
    if (status && !status.systemAudioSupported) {
      setFormSource('microphone');
      const macOnly = /macos/i.test(String(status.systemAudioMessage ?? ''));
      showLiveNotice(translate(macOnly ? 'settings.systemAudioUnsupportedPlatform' : 'status.inputBothFallback'), 4500, 'warning');
    } else if (status && !status.systemAudioPermissionGranted) {
      const key = status.systemAudioPermissionKind === 'system_audio_recording'
        ? 'settings.systemAudioMissingPermissionAudio' : 'settings.systemAudioMissingPermission';
      showLiveNotice(translate(key), 4500, 'warning');
      watchPermission();
      usable = false;
    }
  } else {
    await loadInputSourceStatuses();
  }
  return usable;
}

// The source switch: check, save, and restart a session that runs with
// another source than it started with.
export async function applyInputSource(value) {
  const usable = await checkInputSource(value);
  try {
    await saveSettingsNow();
  } catch (error) {
    console.warn('[Live] input source not saved:', error);
  }
  const state = store.getState();
  if (restartNeededAfterSourceChange(state.isRunning, controller.sourceAtStart(), state.settings.selectedInputSource)) {
    void controller.requestRestart('status.restartInputSource');
  }
  return usable;
}

// Falls back to the microphone when system audio is not supported here.
export async function applySystemAudioFallback() {
  const source = store?.getState().settings.selectedInputSource;
  if (!inputStatus || inputStatus.systemAudioSupported || source === 'microphone' || !source) return false;
  setFormSource('microphone');
  try {
    await saveSettingsNow();
  } catch (error) {
    console.warn('[Live] microphone fall-back not saved:', error);
  }
  return true;
}

// --- devices --------------------------------------------------------------------------

function fillDeviceSelect(select, options, savedId) {
  select.replaceChildren(...options.map(({ id, label }) => {
    const option = document.createElement('option');
    option.value = id;
    option.textContent = label;
    return option;
  }));
  select.value = String(savedId ?? '');
}

async function browserOutputs() {
  try {
    const devices = await navigator.mediaDevices?.enumerateDevices?.();
    return (devices ?? []).filter((d) => d.kind === 'audiooutput');
  } catch {
    return [];
  }
}

export async function refreshAudioDevices(settings = store?.getState().settings) {
  const input = $('selected-input-device');
  const output = $('selected-output-device');
  if (!input && !output) return;
  let lists = { inputDevices: [], outputDevices: [] };
  try {
    lists = (await invoke('list_audio_devices', {})) ?? lists;
  } catch (error) {
    console.warn('[Live] devices not listed:', error);
  }
  if (input) fillDeviceSelect(input, inputDeviceOptions(lists.inputDevices, settings?.selectedInputDeviceId, translate), settings?.selectedInputDeviceId);
  if (output) {
    const options = outputDeviceOptions(await browserOutputs(), lists.outputDevices, settings?.selectedOutputDeviceId, translate);
    fillDeviceSelect(output, options, settings?.selectedOutputDeviceId);
    const status = $('audio-device-status');
    if (status) status.textContent = translate(options.length > 1 ? 'settings.outputDeviceReady' : 'settings.outputDeviceUnsupported');
  }
}

// --- the audio-source introduction ---------------------------------------------------

function openIntro() {
  const modal = $('audio-source-intro-modal');
  if (!modal) return Promise.resolve(true);
  const current = store.getState().settings.selectedInputSource;
  const preselect = current && current !== 'microphone' ? current : 'both';
  for (const radio of modal.querySelectorAll('input[name="audio-source-intro"]')) radio.checked = radio.value === preselect;
  modal.hidden = false;
  return new Promise((resolve) => {
    const done = async (go) => {
      modal.removeEventListener('click', onClick);
      modal.hidden = true;
      if (!go) {
        resolve(false);
        return;
      }
      const chosen = modal.querySelector('input[name="audio-source-intro"]:checked')?.value ?? 'both';
      storage()?.setItem(AUDIO_SOURCE_INTRO_KEY, '1');
      resolve(await applyInputSource(chosen));
    };
    const onClick = (event) => {
      if (event.target.closest('#cancel-audio-source-intro')) void done(false);
      else if (event.target.closest('#confirm-audio-source-intro')) void done(true);
    };
    modal.addEventListener('click', onClick);
  });
}

// --- rendering -----------------------------------------------------------------------

// Writes only what differs: the screen is refreshed on every response, and
// an unchanged text written again still costs the page a layout.
function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

function setAttr(element, name, value) {
  if (element.getAttribute(name) !== value) element.setAttribute(name, value);
}

function setHidden(element, hidden) {
  if (element.hidden !== hidden) element.hidden = hidden;
}

function setDisabled(element, disabled) {
  if (element.disabled !== disabled) element.disabled = disabled;
}

function optionText(select) {
  return select?.selectedOptions?.[0]?.textContent ?? '';
}

export function renderLanguageFlags() {
  if (store) renderLanguageBar(store.getState());
}

function renderLanguageBar(state) {
  const source = $('source-language');
  const target = $('target-language');
  const sourceFlag = $('source-language-flag');
  const targetFlag = $('target-language-flag');
  if (sourceFlag && source) setAttr(sourceFlag, 'src', flagUrlFor(source.value));
  if (targetFlag && target) setAttr(targetFlag, 'src', flagUrlFor(target.value));
  const pair = $('live-language-pair');
  if (pair && source) {
    const to = target?.value ? ` → ${optionText(target)}` : '';
    setText(pair, `${optionText(source)}${to}`);
  }
  const context = $('live-context-name');
  if (context) {
    const name = presetLabel(state.settings?.contextPreset ?? '');
    setText(context, name);
    // No preset, no chip: an empty pill would say nothing.
    const chip = $('live-context-chip');
    if (chip) setHidden(chip, name === '');
  }
}

function renderSourceButtons(state) {
  const group = $('live-audio-source');
  if (!group || !state) return;
  const current = state.settings?.selectedInputSource;
  const unsupported = inputStatus ? !inputStatus.systemAudioSupported : false;
  for (const button of group.querySelectorAll('[data-audio-source]')) {
    const value = button.getAttribute('data-audio-source');
    setAttr(button, 'aria-pressed', value === current ? 'true' : 'false');
    setDisabled(button, value !== 'microphone' && unsupported);
  }
}

const CAPTURE_FALLBACK = { microphone: 'live.captureFallback.microphoneOnly', system_audio: 'live.captureFallback.systemAudioOnly' };
const SILENCE_KEYS = { microphone: 'live.silence.microphone', system_audio: 'live.silence.systemAudio', both: 'live.silence.both' };

let lastBanners = {};

export function renderCaptureBanners(banners) {
  lastBanners = banners ?? {};
  const capture = $('audio-capture-banner');
  if (capture) {
    const key = banners.degradation ? CAPTURE_FALLBACK[banners.degradation.effective] : null;
    capture.hidden = !key;
    capture.textContent = key ? translate(key) : '';
  }
  const silence = $('audio-silence-banner');
  if (!silence) return;
  let text = '';
  if (banners.permission) {
    text = translate(banners.permission.kind === 'screen_recording' ? 'live.permission.waitingScreenRecording' : 'live.permission.waitingSystemAudio');
  } else if (banners.silence) {
    const key = SILENCE_KEYS[banners.silence.source] ?? SILENCE_KEYS.microphone;
    text = formatMessage(key, { seconds: Math.floor(Number(banners.silence.silentMs ?? 0) / 1000) });
  }
  silence.hidden = text === '';
  silence.textContent = text;
}

function renderConnectionBanner(state) {
  const banner = $('connection-detail-banner');
  if (!banner) return;
  const result = describeConnectionBanner(state.status, state.statusDetail, translate);
  if (result.clearOrg && AccountApiClient.getActiveOrg()) AccountApiClient.setActiveOrg(null);
  setHidden(banner, !result.visible);
  banner.classList.toggle('error', !result.info);
  banner.classList.toggle('info', result.info);
  if (!result.visible) {
    if (banner.firstChild) banner.replaceChildren();
    return;
  }
  const text = document.createElement('span');
  text.textContent = result.text;
  const parts = [text];
  if (result.action) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'live-btn small';
    button.dataset.bannerAction = result.action;
    button.textContent = result.actionLabel;
    parts.push(button);
  }
  if (result.code) {
    const code = document.createElement('small');
    code.className = 'live-banner-code';
    code.textContent = result.code;
    parts.push(code);
  }
  banner.replaceChildren(...parts);
}

async function runBannerAction(action) {
  if (action === 'open-screen-settings') await invoke('open_screen_recording_settings', {}).catch(() => {});
  else if (action === 'open-mic-settings') await invoke('open_microphone_privacy_settings', {}).catch(() => {});
  else if (action === 'use-system-audio') {
    if (await applyInputSource('system_audio')) await controller.start();
  }
}

const PAUSE_LOOK = {
  connected: ['ui.pauseSession', 'pause'],
  paused: ['ui.resumeSession', 'resume'],
  pausing: ['ui.pausingSession', 'pausing'],
  resuming: ['ui.resumingSession', 'resuming'],
};

function renderPauseButton(state) {
  const button = $('pause-btn');
  if (!button) return;
  const look = state.isRunning ? PAUSE_LOOK[state.status] : undefined;
  setHidden(button, !look);
  if (look) {
    setDisabled(button, state.status === 'pausing' || state.status === 'resuming');
    if (button.dataset.look !== look[1]) button.dataset.look = look[1];
    const label = translate(look[0]);
    setAttr(button, 'title', label);
    setAttr(button, 'aria-label', label);
    const text = button.querySelector('.live-pause-label');
    if (text) setText(text, label);
  }
  sendOverlaySessionState();
}

function renderTimer() {
  const timer = $('live-session-timer');
  if (!timer) return;
  const elapsed = store.getState().isRunning ? controller.elapsedMs() : null;
  setHidden(timer, elapsed === null);
  if (elapsed !== null) setText(timer.firstElementChild ?? timer, formatClock(elapsed));
}

function syncTimerInterval(running) {
  if (running && timerHandle === null) timerHandle = setInterval(renderTimer, 1000);
  if (!running && timerHandle !== null) {
    clearInterval(timerHandle);
    timerHandle = null;
  }
  renderTimer();
}

function renderMeta(state) {
  const meta = $('transcript-meta-status');
  if (!meta) return;
  const parts = [];
  const started = controller.timing().startMs;
  if (state.isRunning && started !== null) parts.push(formatMessage('live.sessionStartedAt', { 0: formatDateTime(started, { timeStyle: 'short' }) }));
  const hasTokens = state.finalTokens.length + state.provisionalTokens.length > 0;
  const speakers = hasTokens ? speakersOf(state) : [];
  if (speakers.length > 0) parts.push(formatMessage('history.speakerCount', { count: speakers.length }));
  setText(meta, parts.join(' · '));
}

function rowElement(row) {
  const element = document.createElement('div');
  element.className = `live-line ${row.colorClass}${row.provisional ? ' is-provisional' : ''}`;
  if (row.speakerText) {
    const who = document.createElement('span');
    who.className = 'live-line-speaker';
    who.textContent = row.speakerText;
    element.appendChild(who);
  }
  if (row.original || row.pending) {
    const original = document.createElement('p');
    original.className = 'live-line-original';
    if (row.original) {
      // The source text as drawn with its word marks (escaped markup).
      const source = document.createElement('span');
      source.className = 'live-line-source';
      source.setAttribute('data-copy-text', row.original);
      if (!row.provisional) {
        source.setAttribute('data-word-source', '1');
        source.setAttribute('data-lang', row.lang ?? '');
        source.setAttribute('data-line-key', row.lineKey ?? '');
      }
      source.innerHTML = row.marked;
      original.appendChild(source);
    }
    if (row.pending) {
      const tail = document.createElement('span');
      tail.className = 'live-line-pending';
      tail.setAttribute('data-copy-text', row.pending.trim());
      tail.textContent = row.pending;
      original.appendChild(tail);
    }
    element.appendChild(original);
  }
  if (row.translated) {
    const translated = document.createElement('p');
    translated.className = 'live-line-translated';
    translated.setAttribute('data-copy-text', row.translated);
    translated.textContent = row.translated;
    element.appendChild(translated);
  }
  return element;
}

// Keeps an area's rows in step with `rows`: a row whose key and signature
// are unchanged keeps its element, so a response redraws only the rows it
// changed (the token cap dropping the oldest words moves no other row).
function patchRows(area, rows) {
  const shown = drawnRows.get(area) ?? new Map();
  const next = new Map();
  for (const row of rows) {
    const held = shown.get(row.key);
    let element;
    if (held && held.row === row && held.element.parentNode === area) element = held.element;
    else if (held && held.element.parentNode === area && held.signature === rowSignature(row)) element = held.element;
    else element = rowElement(row);
    next.set(row.key, { row, signature: rowSignature(row), element });
  }
  for (const [key, { element }] of shown) {
    if (next.get(key)?.element !== element) element.remove();
  }
  let cursor = area.firstChild;
  for (const { element } of next.values()) {
    if (element === cursor) cursor = cursor.nextSibling;
    else area.insertBefore(element, cursor);
  }
  while (cursor) {
    const after = cursor.nextSibling;
    cursor.remove();
    cursor = after;
  }
  drawnRows.set(area, next);
}

const drawnRows = new WeakMap();
const rowBuilder = createRowBuilder();

// Whether the transcript follows new text: taken when the reader scrolls
// (the layout is done by then), never by measuring in the middle of a draw.
const follow = { container: null, stuck: true, observer: null };

function watchScrolling(container) {
  if (follow.container === container) return;
  follow.container = container;
  follow.stuck = true;
  container.addEventListener('scroll', () => {
    follow.stuck = followsNewText(container, false);
  }, { passive: true });
  // After the browser has laid out what a draw changed, a transcript that
  // follows new text is scrolled to its end: the size is read after layout,
  // not forced in the middle of it.
  const Observer = globalThis.ResizeObserver;
  if (typeof Observer !== 'function') return;
  follow.observer = new Observer(() => {
    if (follow.stuck && !isWordMenuOpen(container)) container.scrollTop = container.scrollHeight;
  });
  follow.observer.observe(container);
  for (const area of container.querySelectorAll('#final-transcript, #provisional-transcript')) follow.observer.observe(area);
}

function drawTranscript(state) {
  const finals = $('final-transcript');
  const provisional = $('provisional-transcript');
  const container = $('transcript-container');
  if (!finals || !provisional || !container) return;
  watchScrolling(container);
  const rows = rowBuilder.rows(state.finalTokens, state.provisionalTokens, state.settings, state.wordHighlights);
  const shown = liveViewRows(rows.finals, drawnRows.get(finals)?.keys().next().value);
  patchRows(finals, shown);
  patchRows(provisional, rows.provisional);
  if (typeof globalThis.ResizeObserver !== 'function' && follow.stuck) container.scrollTop = container.scrollHeight;
  renderIdle(state);
}

// Responses come many a second: the transcript is drawn once per frame, from
// the store's state at that moment.
let drawQueued = false;

export function renderTranscript(state = store?.getState()) {
  if (!state || drawQueued) return;
  const frame = globalThis.requestAnimationFrame;
  if (typeof frame !== 'function') {
    drawTranscript(state);
    return;
  }
  drawQueued = true;
  frame(() => {
    drawQueued = false;
    if (store) drawTranscript(store.getState());
  });
}

// The settings' list of speakers to name: one field per known speaker,
// holding its saved name. Unless forced it is left alone while one of its
// fields has the focus, so typing is never interrupted.
export function renderSpeakerLabels(state = store?.getState(), force = false) {
  const list = $('speaker-label-list');
  if (!list || !state) return;
  const focused = list.ownerDocument.activeElement;
  if (!force && focused !== list && list.contains(focused)) return;
  const speakers = knownSpeakers(state);
  if (speakers.length === 0) {
    const empty = document.createElement('p');
    empty.className = 'small-text muted';
    empty.setAttribute('data-i18n', 'settings.speakerNamesEmpty');
    empty.textContent = translate('settings.speakerNamesEmpty');
    list.replaceChildren(empty);
    return;
  }
  const labels = state.settings?.speakerLabels ?? {};
  const placeholder = translate('settings.speakerNamePlaceholder');
  list.replaceChildren(...speakers.map((key) => {
    const row = document.createElement('label');
    row.className = 'set-field set-speaker-row';
    const caption = document.createElement('span');
    caption.textContent = speakerNumberLabel(key, formatMessage);
    const input = document.createElement('input');
    input.type = 'text';
    input.className = 'set-input';
    input.id = speakerFieldId(key);
    input.maxLength = 80;
    input.setAttribute('data-speaker-id', key);
    input.setAttribute('data-i18n-placeholder', 'settings.speakerNamePlaceholder');
    input.placeholder = placeholder;
    input.value = labels[key] ?? '';
    row.append(caption, input);
    return row;
  }));
}

// What the page holds for one account goes when another (or nobody) takes
// its place: the transcript with the archive its history entry is built
// from, the words still being recognised, the speakers listed for naming, an
// open conflict dialog and the entry its last session was saved as.
export function forgetOwnerBoundState() {
  account.dismissConflicts();
  wordLookup?.clear();
  dismissWordMarks('owner');
  controller?.forgetSavedEntry();
  if (!store) return;
  store.clearTranscript();
  renderSpeakerLabels(store.getState(), true);
}

function renderIdle(state) {
  const container = $('transcript-container');
  if (!container) return;
  const idle = state.finalTokens.length === 0 && state.provisionalTokens.length === 0 && !state.isRunning;
  container.classList.toggle('is-idle', idle);
  const empty = $('live-empty-state');
  if (empty) setHidden(empty, !idle);
  container.classList.toggle('hide-original', !view.original);
  container.classList.toggle('hide-translated', !view.translated);
}

export function refreshStartControls() {
  if (!store || !controller) return;
  const state = store.getState();
  const start = $('start-btn');
  if (start) {
    setDisabled(start, controller.isStarting());
    start.classList.toggle('active', state.isRunning);
  }
  renderPauseButton(state);
}

let lastRunning = null;
const speakerListMemo = { settings: undefined, finals: undefined, provisional: undefined, keys: [], drawn: null };

// The known speakers of the state, worked out again only when its tokens or
// settings changed.
function speakersOf(state) {
  const memo = speakerListMemo;
  if (memo.settings !== state.settings || memo.finals !== state.finalTokens || memo.provisional !== state.provisionalTokens) {
    Object.assign(memo, { settings: state.settings, finals: state.finalTokens, provisional: state.provisionalTokens, keys: knownSpeakers(state) });
  }
  return memo.keys;
}

// The speaker list follows the speakers and the saved names.
function renderSpeakerListOnChange(state) {
  const drawn = `${speakersOf(state).join('\u0001')}\u0002${JSON.stringify(state.settings?.speakerLabels ?? {})}`;
  if (speakerListMemo.drawn === drawn) return;
  speakerListMemo.drawn = drawn;
  renderSpeakerLabels(state);
}

function renderAll(state) {
  renderLanguageBar(state);
  renderSourceButtons(state);
  renderConnectionBanner(state);
  renderIdle(state);
  renderMeta(state);
  renderSpeakerListOnChange(state);
  const level = $('live-audio-level');
  if (level) setHidden(level, !state.isRunning);
  if (state.isRunning !== lastRunning) {
    lastRunning = state.isRunning;
    syncTimerInterval(state.isRunning);
  } else {
    renderTimer();
  }
  refreshStartControls();
  const clear = $('clear-transcript-btn');
  if (clear) setDisabled(clear, false);
}

function setLevel(percent) {
  const fill = $('live-audio-level')?.querySelector('.live-level-fill');
  if (fill) fill.style.width = `${percent}%`;
}

// --- copy, export, clear ----------------------------------------------------------------

async function copyTranscript() {
  const state = store.getState();
  const text = transcriptCopyText(state.finalTokens, state.settings);
  if (!text) return;
  const status = $('export-status');
  try {
    await writeClipboard(text);
    if (status) status.textContent = translate('transcript.copied');
    showLiveNotice(translate('transcript.copied'), 2000, 'success');
  } catch (error) {
    console.warn('[Live] copy failed:', error);
  }
}

function namedSpeakers(tokens, settings) {
  return tokens.map((token) => {
    const name = speakerName(token.speaker, settings);
    return name ? { ...token, speaker: name } : token;
  });
}

export async function exportTranscript(format) {
  const state = store.getState();
  const status = $('export-status');
  const say = (text, kind) => {
    if (status) {
      status.textContent = text;
      status.dataset.kind = kind;
    }
  };
  if (state.finalTokens.length === 0 && state.provisionalTokens.length === 0) {
    say(translate('transcript.nothingToExport'), 'error');
    return null;
  }
  const upper = String(format).toUpperCase();
  say(formatMessage('transcript.exporting', { format: upper }), 'info');
  try {
    const result = await invoke('export_transcript', {
      payload: {
        format,
        finalTokens: namedSpeakers(state.finalTokens, state.settings),
        provisionalTokens: namedSpeakers(state.provisionalTokens, state.settings),
        includeProvisional: format === 'json',
      },
    });
    const text = formatMessage('transcript.exportSaved', { format: upper, path: result?.path ?? '' });
    say(text, 'success');
    showLiveNotice(text, 2800, 'success');
    return result;
  } catch (error) {
    const text = formatMessage('transcript.exportFailed', { error: errorMessageOf(error) });
    say(text, 'error');
    showLiveNotice(text, 3200, 'error');
    return null;
  }
}

async function clearTranscript() {
  const state = store.getState();
  if (state.finalTokens.length > 0 || state.provisionalTokens.length > 0) {
    if (!(await confirmClearTranscript())) return;
  }
  stopSpeech();
  try {
    await invoke('clear_transcript', {});
  } catch (error) {
    console.warn('[Live] clear_transcript failed:', error);
  }
  store.clearTranscript();
  const assist = $('assist-suggestions');
  if (assist) assist.textContent = translate('assist.waitingTranscript');
}

// --- overlay -------------------------------------------------------------------------------

export function pushTranscriptToOverlay() {
  requestOverlaySync();
}

// --- binding ---------------------------------------------------------------------------------

function createController(prep) {
  return createSessionController({
    store,
    invoke,
    t: translate,
    format: formatMessage,
    toast: (text, ms, kind) => showLiveNotice(text, ms, kind),
    saveSettings: () => saveSettingsNow(),
    isSignedIn: () => AccountApiClient.hasSession(),
    fetchTicket: () => fetchWsTicket(),
    selectedOrgId: () => AccountApiClient.getActiveOrg()?.id ?? null,
    askLocalFallback,
    openConflict: (sessions) => account.openConflict(sessions),
    trackUsage: (kind, data) => account.trackUsage(kind, data),
    prep,
    commitHistory: async ({ orgId, replaces, startedAtMs } = {}) => {
      const entry = await history.commitFinishedSession({ replaces, startedAtMs });
      if (entry?.id) account.recordSessionOrg(entry.id, orgId ?? null);
      return entry;
    },
    attachRecording: (recording) => history.sessionAudioSaved(recording),
    openRecap: (entry) => openRecap(entry),
    pushOverlay: pushTranscriptToOverlay,
    setOverlayShown,
    refreshOverlayButtons,
    stopSpeech,
    refreshBanners: renderCaptureBanners,
    setLevel,
    onStartingChange: () => refreshStartControls(),
    screenRecording,
  });
}

function bindLanguageBar() {
  const source = $('source-language');
  const target = $('target-language');
  const locked = () => {
    const s = store.getState();
    return s.isRunning || s.status === 'connecting';
  };
  const save = () => saveSettingsNow().catch((error) => console.warn('[Live] languages not saved:', error));
  const restore = () => applySettingsToForm(store.getState().settings);
  source?.addEventListener('change', () => {
    if (locked()) return restore();
    refreshLanguageBar();
    void save();
    return undefined;
  });
  const setMode = (mode) => {
    const select = $('selected-mode');
    if (select) select.value = mode;
    store.setSettings({ ...store.getState().settings, selectedMode: mode, targetLanguage: target?.value ?? '' });
  };
  target?.addEventListener('change', () => {
    if (locked()) return restore();
    setMode(target.value ? 'transcribe_translate' : 'transcribe_only');
    refreshLanguageBar();
    void save();
    return undefined;
  });
  $('language-bar-swap')?.addEventListener('click', () => {
    if (locked() || !source || !target) return;
    const from = source.value;
    source.value = target.value;
    target.value = from;
    setMode(target.value ? 'transcribe_translate' : 'transcribe_only');
    refreshLanguageBar();
    void save();
  });
  $('language-bar-notice')?.addEventListener('click', (event) => {
    if (!event.target.closest('.language-bar-disable-translation') || locked() || !target) return;
    target.value = '';
    setMode('transcribe_only');
    refreshLanguageBar();
    void save();
  });
}

function bindDock() {
  $('start-btn')?.addEventListener('click', () => {
    void controller.pressStart({ openIntro, storage: storage() }).finally(refreshStartControls);
  });
  $('pause-btn')?.addEventListener('click', () => void controller.togglePause());
  $('copy-text-btn')?.addEventListener('click', () => void copyTranscript());
  $('clear-transcript-btn')?.addEventListener('click', () => void clearTranscript());
  $('live-audio-source')?.addEventListener('click', (event) => {
    const button = event.target.closest('[data-audio-source]');
    if (button && !button.disabled) void applyInputSource(button.getAttribute('data-audio-source'));
  });
  $('connection-detail-banner')?.addEventListener('click', (event) => {
    const action = event.target.closest('[data-banner-action]')?.dataset.bannerAction;
    if (action) void runBannerAction(action);
  });
  const toggles = [['transcript-show-original', 'original'], ['transcript-show-translated', 'translated']];
  const showView = (pair) => {
    view.original = pair.showOriginal;
    view.translated = pair.showTranslated;
    for (const [id, key] of toggles) $(id)?.setAttribute('aria-pressed', String(view[key]));
    renderIdle(store.getState());
  };
  showView(readDisplayPair(storage(), VIEW_KEYS));
  for (const [id, key] of toggles) {
    $(id)?.addEventListener('click', () => {
      const next = { ...view, [key]: !view[key] };
      const pair = displayPair(next.original, next.translated, key);
      keepDisplayPair(storage(), VIEW_KEYS, pair);
      showView(pair);
    });
  }
}

let bound = false;
let prep = null;

// Everything the screen builds in code, drawn again in a new language: the
// store's own re-render runs before the language is switched.
function redrawInLanguage() {
  dismissWordMarks('language');
  const state = store.getState();
  renderAll(state);
  renderTranscript(state);
  renderCaptureBanners(lastBanners);
  renderInputStatusCards();
  void refreshAudioDevices(state.settings);
}

export function bindLiveScreenControls() {
  const section = document.querySelector('[data-screen-panel="live"]');
  if (!section) return;
  // The shell renders the screen with itself; a section without it gets it
  // here, and the registry learns the new elements.
  if (!section.querySelector('#transcript-container')) {
    section.classList.add('live-screen');
    section.innerHTML = renderLiveScreen(screenRecording.markup());
    buildElementRegistry();
  }
  prep = createPrepModal();
  if (!controller) controller = createController(prep);
  refreshLanguageSelects();
  refreshLanguageBar();
  bindLanguageBar();
  bindDock();
  bindOverlayButtons();
  lastRunning = null;
  if (!bound) {
    bound = true;
    store.subscribe(renderAll);
    registerLanguageRefresh('live-screen', redrawInLanguage);
  } else {
    renderAll(store.getState());
  }
  renderTranscript(store.getState());
}

let eventsBound = false;

export async function bindSessionEvents() {
  if (eventsBound || !controller) return;
  eventsBound = true;
  try {
    await controller.bindEvents(listen);
    await listen('overlay-request-pause-toggle', () => $('pause-btn')?.click());
    // Listening first, then asking: what the record holds includes every
    // event heard meanwhile.
    try {
      const live = await invoke('get_live_session', {});
      if (controller.adopt(live)) history.adoptAutosavedEntry(live.entryId);
    } catch (error) {
      console.warn('[Live] running session not read:', error);
    }
  } catch (error) {
    eventsBound = false;
    console.warn('[Live] session events not subscribed:', error);
  }
}

export function liveController() {
  return controller;
}

