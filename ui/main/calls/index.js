// The call screen put together: the room client with its audio and local
// copy, drawn into the call panel, and the presence client that rings this
// device, drawn into the shell's banner, the direct-call block and the call
// settings.
import {
  translate, formatMessage, showToast, getUiLanguage, saveBlobAs, formatDateTime, invokeUnavailable,
} from '../../shared/index.js';
import { flagUrlFor } from '../../shared/settings-model.js';
import { registerLanguageRefresh } from '../../shared/language-switch.js';
import * as account from '../account.js';
import { isDesktopShell } from '../shell-services.js';
import { goToScreen, onScreenShown } from '../shell.js';
import { writeClipboard } from '../clipboard.js';
import { icon } from '../icons.js';
import { LANGUAGE_CATALOGUE } from '../../shared/language-catalogue.js';
import { nativeOutputId, NATIVE_OUTPUT_PREFIX } from '../../shared/devices.js';
import { renderCallScreen } from './markup.js';
import { createCallRoomClient, normalizeRoomCode } from './room-client.js';
import { createCallAudio } from './call-audio.js';
import { createLocalCopy } from './local-copy.js';
import { transcriptText } from './subtitles.js';
import { displayPair, readDisplayPair, keepDisplayPair } from '../../shared/display-pair.js';
import { createPresenceClient as createPresence, filterContacts, partyName, secondsLeft } from './presence.js';

const CLONED_VOICE_KEY = 'parlevo-call-use-cloned-voice';
const ECHO_KEY = 'parlevo-call-echo-cancellation';
const SHOW_ORIGINAL_KEY = 'call.showOriginal';
const SHOW_TRANSLATED_KEY = 'call.showTranslated';

const $ = (id) => document.getElementById(id);
const codes = () => LANGUAGE_CATALOGUE.map((l) => l.code).filter(Boolean);

function pageStorage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

let room = null;
let audio = null;
let localCopy = null;
let presence = null;
let hooks = { invoke: invokeUnavailable };
let bound = false;

// Start-up hands over the program's commands (`invoke`) and the services of
// other screens the call screen uses: the store (devices), history filing,
// the recordings library and the cloned-voice hint.
export function configureCalls(options) {
  hooks = { ...hooks, ...options };
}

function languageName(code) {
  if (!code) return translate('imageTranslateDesktop.autoDetectOption');
  try {
    const name = new Intl.DisplayNames([getUiLanguage()], { type: 'language' }).of(code);
    if (name && name !== code) return name;
  } catch {
    // falls back below
  }
  return LANGUAGE_CATALOGUE.find((l) => l.code === code)?.label || code;
}

function setText(id, text) {
  const element = $(id);
  if (element) element.textContent = text ?? '';
}

function show(id, visible) {
  const element = $(id);
  if (element) element.hidden = !visible;
}

// --- devices ---------------------------------------------------------------------

function settings() {
  return hooks.store?.getState().settings ?? {};
}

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

// --- drawing the room ------------------------------------------------------------

function statusText(state) {
  if (!state.statusKey) return '';
  const values = state.statusValues ?? {};
  if (state.statusKey === 'call.joined') return formatMessage('call.nameJoined', values);
  if (state.statusKey === 'call.left') return formatMessage('call.nameLeft', values);
  return translate(state.statusKey);
}

function translationLine(state) {
  if (state.view === 'setup') return '';
  const values = [...state.translationStates.values()];
  let key;
  if (audio.micError()) key = 'call.micError';
  else if (state.view !== 'active') key = 'call.translationIdle';
  else if (values.includes('error')) key = 'call.translationError';
  else if (values.includes('recovering')) key = 'call.translationRecovering';
  else if (values.length > 0 && values.every((v) => v === 'ready')) key = 'call.translationReady';
  else key = 'call.translationPreparing';
  const text = translate(key);
  return state.speechErrorKey ? `${text} · ${translate(state.speechErrorKey)}` : text;
}

function fillLanguageSelects() {
  const source = $('call-source-language');
  const target = $('call-language');
  if (!source || !target) return;
  const options = (withAuto) => [
    ...(withAuto ? [['', translate('imageTranslateDesktop.autoDetectOption')]] : []),
    ...codes().map((code) => [code, languageName(code)]),
  ];
  for (const [select, withAuto] of [[source, true], [target, false]]) {
    select.replaceChildren(...options(withAuto).map(([value, label]) => new Option(label, value)));
  }
  const { sourceLanguage, language } = room.state.languages;
  source.value = sourceLanguage;
  target.value = language;
}

function chosenLanguages() {
  const sourceLanguage = $('call-source-language')?.value ?? '';
  const same = $('call-same-language')?.checked && sourceLanguage;
  return { sourceLanguage, language: same ? sourceLanguage : $('call-language')?.value || room.state.languages.language };
}

function drawLanguageControls(state) {
  const inRoom = Boolean(state.roomCode) && state.view !== 'ended';
  const pending = state.languageUpdate.pending;
  const sameBox = $('call-same-language');
  const source = $('call-source-language');
  const target = $('call-language');
  if (!source || !target || !sameBox) return;
  if (!inRoom && !pending) {
    source.value = state.languages.sourceLanguage;
    target.value = state.languages.language;
  }
  if (!source.value) sameBox.checked = false;
  sameBox.disabled = pending || !source.value;
  if (sameBox.checked) target.value = source.value;
  source.disabled = pending;
  target.disabled = pending || sameBox.checked;
  show('call-language-section', state.view !== 'ended');
  show('call-apply-languages', inRoom);
  $('call-apply-languages').disabled = pending;
  const flag = $('call-language-flag');
  if (flag) flag.src = flagUrlFor(target.value);
  setText('call-language-status', state.languageUpdate.statusKey ? translate(state.languageUpdate.statusKey) : '');
}

function subtitleLine(line) {
  const row = document.createElement('div');
  row.className = 'call-subtitle-line';
  if (line.isSelf) row.classList.add('call-self');
  if (line.provisional) row.classList.add('call-subtitle-provisional');
  row.dataset.speaker = line.speaker;
  if (!line.provisional && line.target) row.dataset.target = line.target;
  row.style.setProperty('--speaker-color', line.color);
  if (line.language) {
    const flag = document.createElement('img');
    flag.className = 'live-flag';
    flag.alt = '';
    flag.width = 20;
    flag.height = 15;
    flag.src = flagUrlFor(line.language);
    row.append(flag);
  }
  const name = document.createElement('strong');
  name.className = 'call-subtitle-speaker';
  name.textContent = line.name;
  const original = document.createElement('span');
  original.className = 'call-subtitle-original';
  original.textContent = line.original;
  row.append(name, original);
  if (line.translated) {
    const translated = document.createElement('span');
    translated.className = 'call-subtitle-translated';
    translated.textContent = `→ ${line.translated}`;
    row.append(translated);
  }
  return row;
}

let drawnSubtitles = null;

function drawSubtitles(state) {
  const list = $('call-subtitles');
  if (!list || drawnSubtitles === state.subtitles) return;
  drawnSubtitles = state.subtitles;
  if (state.subtitles.length === 0) {
    const hint = document.createElement('p');
    hint.className = 'call-subtitle-hint small-text muted';
    hint.textContent = translate('call.startSpeaking');
    list.replaceChildren(hint);
    return;
  }
  list.replaceChildren(...state.subtitles.map(subtitleLine));
  list.scrollTop = list.scrollHeight;
}

function drawLocalSave(state) {
  const banner = $('call-local-save-banner');
  if (!banner) return;
  const shown = ['waiting', 'ringing', 'active'].includes(state.view);
  const notices = shown ? localCopy.notices() : [];
  banner.replaceChildren(...notices.map(([key, values]) => {
    const line = document.createElement('p');
    line.textContent = formatMessage(key, values);
    return line;
  }));
  banner.hidden = notices.length === 0;
}

function linkButtonText(state) {
  if (state.invite.request) return translate('call.generatingInviteLink');
  return state.invite.link || translate('call.createInviteLink');
}

function others(state) {
  return [...state.participants].filter(([id]) => id !== state.ownUserId && !state.blocked.has(id));
}

function drawRoom(state) {
  for (const view of ['setup', 'waiting', 'ringing', 'active', 'ended']) {
    const element = document.querySelector(`[data-call-view="${view}"]`);
    if (element) element.hidden = view !== state.view;
  }
  setText('call-status', state.statusKey || state.view !== 'setup' ? statusText(state) : '');
  setText('call-translation-status', translationLine(state));
  const setupError = $('call-setup-error');
  if (setupError) {
    setupError.hidden = !state.setupErrorKey;
    setupError.textContent = state.setupErrorKey ? translate(state.setupErrorKey) : '';
  }
  setText('call-waiting-code', state.roomCode);
  setText('call-active-code', state.roomCode);
  for (const id of ['call-invite-link', 'call-invite-chip']) {
    const button = $(id);
    if (!button) continue;
    button.textContent = linkButtonText(state);
    button.disabled = Boolean(state.invite.request);
  }
  setText('call-invite-status', state.invite.statusKey ? translate(state.invite.statusKey) : '');
  const names = [...state.participants.values()].filter(Boolean);
  setText('call-participants', names.length ? names.join(', ') : translate('call.waitingTitle'));
  show('call-report-btn', others(state).length > 0);
  setText('call-safety-status', state.safetyStatusKey ? translate(state.safetyStatusKey) : '');
  if (!state.safetyDialogOpen) $('call-safety-dialog')?.close?.();
  setText('call-end-btn', translate(state.isHost ? 'call.endForAll' : 'call.leaveRoom'));
  setText('call-end-status', state.endStatusKey ? translate(state.endStatusKey) : '');
  const mic = $('call-mic-btn');
  if (mic) {
    mic.innerHTML = icon(audio.isMuted() ? 'mic-off' : 'mic');
    mic.setAttribute('aria-pressed', String(!audio.isMuted()));
    mic.classList.toggle('is-off', audio.isMuted());
  }
  const tts = $('call-tts-btn');
  if (tts) {
    tts.innerHTML = icon(audio.speechEnabled() ? 'speaker' : 'speaker-off');
    tts.setAttribute('aria-pressed', String(audio.speechEnabled()));
  }
  const ear = $('call-original-btn');
  if (ear) {
    ear.setAttribute('aria-pressed', String(audio.original.enabled));
    ear.classList.toggle('is-off', !audio.original.enabled);
  }
  drawLanguageControls(state);
  drawSubtitles(state);
  drawLocalSave(state);
}

function redraw() {
  if (room) drawRoom(room.state);
}

// --- the display pair and the volumes --------------------------------------------

function bindDisplayPair(listId, originalId, translatedId, keys) {
  const storage = pageStorage();
  const list = $(listId);
  const originalBox = $(originalId);
  const translatedBox = $(translatedId);
  if (!list || !originalBox || !translatedBox) return;
  const apply = (pair) => {
    originalBox.checked = pair.showOriginal;
    translatedBox.checked = pair.showTranslated;
    list.classList.toggle('hide-original', !pair.showOriginal);
    list.classList.toggle('hide-translated', !pair.showTranslated);
    keepDisplayPair(storage, keys, pair);
  };
  apply(readDisplayPair(storage, keys));
  originalBox.addEventListener('change', () => apply(displayPair(originalBox.checked, translatedBox.checked, 'original')));
  translatedBox.addEventListener('change', () => apply(displayPair(originalBox.checked, translatedBox.checked, 'translated')));
}

function bindVolumes() {
  const pairs = [
    [['call-tts-volume', 'call-tts-volume-active'], (v) => audio.setSpeechVolume(v), () => audio.speech.volume],
    [['call-original-volume', 'call-original-volume-active'], (v) => audio.setOriginalVolume(v), () => audio.original.volume],
  ];
  for (const [ids, set, get] of pairs) {
    for (const id of ids) {
      $(id)?.addEventListener('input', (event) => {
        set(event.currentTarget.value);
        for (const other of ids) if ($(other)) $(other).value = String(get());
      });
    }
  }
}

// --- after the call --------------------------------------------------------------

const utcDate = () => new Date().toISOString().slice(0, 10);

async function downloadTranscript() {
  const text = transcriptText(room.state.subtitles);
  if (!text) {
    room.state.endStatusKey = 'call.noTranscript';
    redraw();
    return;
  }
  try {
    const saved = await saveBlobAs(new Blob([text], { type: 'text/plain;charset=utf-8' }), `call-transcript-${utcDate()}.txt`);
    if (saved) room.state.endStatusKey = 'call.fileSaved';
  } catch (error) {
    console.warn('[call] transcript download failed:', error);
    room.state.endStatusKey = 'call.callError';
  }
  redraw();
}

async function viewInRecordings() {
  const id = await room.lookupCallLogId();
  goToScreen('recordings');
  await hooks.screens?.reloadRecordingsLibrary?.();
  if (id) hooks.screens?.openRecordingsEntry?.(`call:${id}`);
}

// --- report and block ------------------------------------------------------------

function openSafetyDialog() {
  const dialog = $('call-safety-dialog');
  const select = $('call-safety-user');
  if (!dialog || !select) return;
  select.replaceChildren(...others(room.state).map(([id, name]) => new Option(name || id, id)));
  $('call-safety-details').value = '';
  $('call-safety-block').checked = true;
  room.state.safetyDialogOpen = true;
  dialog.showModal?.();
}

function closeSafetyDialog() {
  room.state.safetyDialogOpen = false;
  $('call-safety-dialog')?.close?.();
}

// --- binding ---------------------------------------------------------------------

function bindControls() {
  const storage = pageStorage();
  const on = (id, event, fn) => $(id)?.addEventListener(event, fn);
  $('call-use-cloned-voice').checked = storage?.getItem(CLONED_VOICE_KEY) === 'true';
  $('call-echo-cancellation').checked = storage?.getItem(ECHO_KEY) !== 'false';
  on('call-use-cloned-voice', 'change', (e) => {
    storage?.setItem(CLONED_VOICE_KEY, String(e.currentTarget.checked));
    hooks.screens?.refreshClonedVoiceHints?.();
  });
  on('call-echo-cancellation', 'change', (e) => storage?.setItem(ECHO_KEY, String(e.currentTarget.checked)));
  on('call-source-language', 'change', () => {
    drawLanguageControls(room.state);
    if (!room.state.roomCode) room.applyLanguages(chosenLanguages());
  });
  on('call-language', 'change', () => {
    drawLanguageControls(room.state);
    if (!room.state.roomCode) room.applyLanguages(chosenLanguages());
  });
  on('call-same-language', 'change', () => {
    drawLanguageControls(room.state);
    if (!room.state.roomCode) room.applyLanguages(chosenLanguages());
  });
  on('call-apply-languages', 'click', () => room.applyLanguages(chosenLanguages()));
  on('call-create-room', 'click', () => void room.createRoom(chosenLanguages()));
  on('call-show-join', 'click', (e) => {
    const block = $('call-join-block');
    block.hidden = !block.hidden;
    e.currentTarget.setAttribute('aria-expanded', String(!block.hidden));
    if (!block.hidden) $('call-room-code').focus();
  });
  on('call-room-code', 'input', (e) => {
    e.currentTarget.value = normalizeRoomCode(e.currentTarget.value);
  });
  const join = () => void room.joinByCode($('call-room-code').value, chosenLanguages());
  on('call-join-room', 'click', join);
  on('call-room-code', 'keydown', (e) => {
    if (e.key === 'Enter') join();
  });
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
    redraw();
  });
  on('call-end-btn', 'click', () => void room.endCall());
  on('call-report-btn', 'click', openSafetyDialog);
  on('call-safety-cancel', 'click', closeSafetyDialog);
  on('call-safety-block-only', 'click', () => room.blockUser($('call-safety-user').value));
  on('call-safety-send', 'click', () => {
    room.reportUser($('call-safety-user').value, $('call-safety-reason').value, $('call-safety-details').value, $('call-safety-block').checked);
  });
  on('call-save-transcript', 'click', () => void room.saveTranscript());
  on('call-download-transcript', 'click', () => void downloadTranscript());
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
  on('call-view-recordings', 'click', () => void viewInRecordings());
  on('call-new-call', 'click', () => room.newCall());
  bindVolumes();
  bindDisplayPair('call-subtitles', 'call-show-original', 'call-show-translated', [SHOW_ORIGINAL_KEY, SHOW_TRANSLATED_KEY]);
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

function callButton() {
  return document.querySelector('.nav-item[data-goto="call"]');
}

function createRoomClient() {
  const storage = pageStorage();
  let client = null;
  localCopy = createLocalCopy({
    invoke: (command, args) => hooks.invoke(command, args),
    saveCall: (saved, tokens, call) => hooks.screens?.saveCall?.(saved, tokens, call),
    languages: () => client.state.languages,
    onFailed: () => {
      client.markLocalSaveFailed();
      redraw();
    },
    ownUserId: () => client?.state.ownUserId ?? '',
  });
  audio = createCallAudio({
    invoke: (command, args) => hooks.invoke(command, args),
    devices,
    isActive: () => client?.state.view === 'active',
    echoCancellation: () => storage?.getItem(ECHO_KEY) !== 'false',
    sendFrame: (bytes) => client.sendBinary(bytes),
    localCopy,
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
    catalogue: codes(),
    storage,
    settings: readSetup,
    guestName: () => translate('settings.guestUser'),
    audio,
    localCopy,
    ui: {
      onChange: redraw,
      toast: (key, values, ms) => {
        const text = key === 'call.joinedCall' ? formatMessage('call.nameJoinedCall', values) : formatMessage(key, values);
        showToast(text, 'info', ms);
      },
      alert: (key) => globalThis.alert?.(translate(key)),
      setCallActive: (active) => callButton()?.classList.toggle('call-active', active),
      goToCallScreen: () => goToScreen('call'),
      copy: (text) => writeClipboard(text),
      saveBlob: (blob, name) => saveBlobAs(blob, name),
    },
  });
  return client;
}

function linkPresence() {
  if (room && presence) {
    presence.setHost(room.host);
    room.setPresence(presence);
  }
}

export function bindTranslationCall() {
  const section = document.querySelector('[data-screen-panel="call"]');
  if (!section) throw new Error('Missing element: [data-screen-panel="call"]');
  section.classList.add('call-screen');
  section.innerHTML = renderCallScreen();
  drawnSubtitles = null;
  if (!room) room = createRoomClient();
  bindControls();
  fillLanguageSelects();
  if (!bound) {
    bound = true;
    account.onSignOut(() => room?.leaveForSignOut());
    // Opening the screen without a room shows the start.
    onScreenShown('call', () => {
      if (room && !room.state.socket && room.state.view !== 'setup') room.showView('setup');
    });
    registerLanguageRefresh('call', () => {
      fillLanguageSelects();
      redraw();
      presence?.rerender();
    });
  }
  if (!room.state.socket && room.state.view !== 'setup') room.showView('setup');
  linkPresence();
  redraw();
}

// --- presence drawn into the page -------------------------------------------------

function relativeTime(iso) {
  const at = Date.parse(String(iso ?? ''));
  if (!Number.isFinite(at)) return '';
  const ago = Date.now() - at;
  if (ago > 24 * 3600 * 1000 || ago < 0) return formatDateTime(at);
  const format = new Intl.RelativeTimeFormat(getUiLanguage(), { numeric: 'auto' });
  if (ago < 60_000) return format.format(0, 'minute');
  if (ago < 3600_000) return format.format(-Math.floor(ago / 60_000), 'minute');
  return format.format(-Math.floor(ago / 3600_000), 'hour');
}

const DIRECTION_KEYS = { outgoing: 'call.direct.directionOutgoing', incoming: 'call.direct.directionIncoming', room: 'call.direct.directionRoom' };

function listEntry(name, secondLine, buttonLabel, onCall, extra = null) {
  const item = document.createElement('li');
  item.className = 'call-list-entry';
  const text = document.createElement('span');
  text.className = 'call-list-text';
  const strong = document.createElement('strong');
  strong.textContent = name;
  text.append(strong);
  if (secondLine) {
    const small = document.createElement('span');
    small.className = 'small-text muted';
    small.textContent = secondLine;
    text.append(small);
  }
  if (extra) text.append(extra);
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'set-btn small';
  button.textContent = translate('call.direct.callButton');
  button.setAttribute('aria-label', buttonLabel);
  button.addEventListener('click', (event) => {
    event.stopPropagation();
    onCall();
  });
  item.append(text, button);
  item.addEventListener('click', onCall);
  return item;
}

function drawLists(state) {
  const recent = $('call-direct-recent');
  const missed = $('call-direct-missed');
  if (!recent || !missed) return;
  const message = (key) => {
    const item = document.createElement('li');
    item.className = 'small-text muted';
    item.textContent = key === '…' ? '…' : translate(key);
    return item;
  };
  if (state.listState !== 'ready') {
    const [a, b] = state.listState === 'error' ? ['call.direct.recentLoadFailed', 'call.direct.missedLoadFailed'] : ['…', '…'];
    recent.replaceChildren(message(a));
    missed.replaceChildren(message(b));
    show('call-direct-more', false);
    return;
  }
  const typed = $('call-direct-target')?.value ?? '';
  const matching = filterContacts(state.contacts, typed);
  const shown = typed.trim() ? matching : matching.slice(0, state.shown);
  recent.replaceChildren(...(shown.length ? shown.map((c) => {
    const name = partyName(c);
    const direction = document.createElement('span');
    direction.className = 'small-text muted';
    direction.textContent = [translate(DIRECTION_KEYS[c.lastDirection] ?? 'call.direct.directionOutgoing'), relativeTime(c.lastCallAt)].filter(Boolean).join(' · ');
    const target = c.callHandle ? `@${c.callHandle}` : '';
    return listEntry(name, c.emailHint && c.emailHint !== name ? c.emailHint : '', formatMessage('call.direct.callContact', { name }),
      () => void presence.dial(target, name, target ? null : c.userId), direction);
  }) : [message('call.direct.recentEmpty')]));
  show('call-direct-more', !typed.trim() && matching.length > state.shown);
  const missedShown = state.missed.slice(0, 5);
  missed.replaceChildren(...(missedShown.length ? missedShown.map((invitation) => {
    const party = [invitation.peer, invitation.caller, invitation.callee].find((p) => p && typeof p === 'object') ?? invitation;
    const name = partyName(party);
    const handle = String(party.callHandle ?? '').replace(/^[@＠]/, '');
    const target = handle ? `@${handle}` : String(party.email ?? '');
    const userId = party !== invitation ? (party.userId ?? party.id ?? null) : null;
    return listEntry(formatMessage('call.direct.missedFrom', { name }), invitation.createdAt ? formatDateTime(invitation.createdAt) : '',
      formatMessage('call.direct.callContact', { name }), () => void presence.dial(target, name, userId));
  }) : [message('call.direct.missedEmpty')]));
}

function drawDirectStatus(state) {
  const status = $('call-direct-status');
  if (!status) return;
  status.replaceChildren();
  if (state.errorKey) {
    status.textContent = translate(state.errorKey);
    return;
  }
  const result = state.result;
  if (!result) return;
  const keys = { declined: 'call.direct.declined', unreachable: 'call.direct.unreachable', busy: 'call.direct.busy' };
  const text = document.createElement('span');
  text.textContent = formatMessage(keys[result.kind] ?? 'call.direct.declined', { name: result.name });
  const again = document.createElement('button');
  again.type = 'button';
  again.className = 'set-btn small';
  again.textContent = translate('call.direct.callAgain');
  again.addEventListener('click', () => void presence.dial(result.target, result.name, result.userId));
  status.append(text, ' ', again);
}

function drawRinging(state) {
  const ring = state.outgoing;
  if (!ring) return;
  setText('call-ringing-title', formatMessage('call.direct.ringing', { name: ring.name }));
  const seconds = secondsLeft(ring.expiresAt, Date.now());
  setText('call-ringing-clock', `${String(Math.floor(seconds / 60)).padStart(2, '0')}:${String(seconds % 60).padStart(2, '0')}`);
}

function drawBanner(state) {
  const banner = $('incoming-call-banner');
  if (!banner) return;
  const invitation = state.invitation;
  notifications.waiting = Boolean(invitation);
  banner.hidden = !invitation;
  if (!invitation) return;
  const name = partyName(invitation.caller);
  banner.querySelector('.incoming-call-title').textContent = formatMessage('call.incoming.callingYou', { name });
  const seconds = formatMessage('call.incoming.remaining', { seconds: secondsLeft(invitation.expiresAt, Date.now()) });
  const language = invitation.caller.language;
  banner.querySelector('.incoming-call-meta').textContent = language
    ? `${formatMessage('call.incoming.language', { language: languageName(language) })} · ${seconds}`
    : seconds;
  banner.querySelector('.incoming-call-save').textContent = invitation.localSave ? translate('call.incoming.savedOnCallerDevice') : '';
  const select = $('incoming-call-language');
  if (select && select.dataset.invitation !== invitation.invitationId) {
    select.dataset.invitation = invitation.invitationId;
    select.replaceChildren(...codes().map((code) => new Option(languageName(code), code)));
    const wanted = room?.host.getReceiveLanguage() || getUiLanguage();
    select.value = codes().includes(wanted) ? wanted : 'en';
    select.setAttribute('aria-label', translate('call.receiveLanguage'));
  }
  $('incoming-call-ring-toggle').checked = presence.ringPreference();
  setText('incoming-call-accept', translate('call.incoming.accept'));
  setText('incoming-call-decline', translate('call.incoming.decline'));
}

function drawNotice(state) {
  const notice = $('incoming-call-notice');
  if (!notice) return;
  notice.hidden = !state.notice;
  notice.textContent = state.notice ? formatMessage(state.notice.key, state.notice.values) : '';
}

// The two-tone ring, every 2 s until stopped.
function playRing() {
  const Context = globalThis.AudioContext;
  if (!Context) return null;
  const context = new Context();
  const cycle = () => {
    for (const offset of [0, 0.5]) {
      const at = context.currentTime + offset;
      const oscillator = context.createOscillator();
      const gain = context.createGain();
      oscillator.frequency.value = 880;
      gain.gain.setValueAtTime(0.0001, at);
      gain.gain.exponentialRampToValueAtTime(0.18, at + 0.02);
      gain.gain.exponentialRampToValueAtTime(0.0001, at + 0.38);
      oscillator.connect(gain).connect(context.destination);
      oscillator.start(at);
      oscillator.stop(at + 0.4);
    }
  };
  cycle();
  const timer = setInterval(cycle, 2000);
  return () => {
    clearInterval(timer);
    void context.close().catch(() => {});
  };
}

// The shell's banner gets its control styles and the ring switch its label.
function dressBanner() {
  const toggle = $('incoming-call-ring-toggle');
  if (toggle && !toggle.closest('label')) {
    const label = document.createElement('label');
    label.className = 'set-row set-check incoming-call-ring';
    const text = document.createElement('span');
    text.setAttribute('data-i18n', 'call.incoming.ringOnThisDevice');
    text.textContent = translate('call.incoming.ringOnThisDevice');
    toggle.replaceWith(label);
    label.append(toggle, text);
  }
  $('incoming-call-language')?.classList.add('set-select');
  $('incoming-call-accept')?.classList.add('set-btn', 'primary');
  $('incoming-call-decline')?.classList.add('set-btn');
}

let presenceBound = false;

function bindPresenceControls(client) {
  if (presenceBound) return;
  presenceBound = true;
  const on = (id, event, fn) => $(id)?.addEventListener(event, fn);
  const mark = () => presence?.noteInteraction();
  document.addEventListener('pointerdown', mark, true);
  document.addEventListener('keydown', mark, true);
  if (globalThis.navigator?.userActivation?.hasBeenActive) mark();
  on('incoming-call-accept', 'click', () => void presence.accept($('incoming-call-language')?.value));
  on('incoming-call-decline', 'click', () => void presence.decline());
  on('incoming-call-ring-toggle', 'change', (e) => {
    presence.setRingPreference(e.currentTarget.checked);
    if ($('call-settings-ring')) $('call-settings-ring').checked = e.currentTarget.checked;
  });
  on('call-settings-ring', 'change', (e) => presence.setRingPreference(e.currentTarget.checked));
  on('call-settings-save', 'click', () => void presence.saveSettings({
    callHandle: $('call-settings-handle')?.value ?? '',
    callReachability: $('call-settings-reachability')?.value ?? '',
    missedCallEmail: $('call-settings-missed-email')?.checked === true,
  }));
  void client;
}

function bindDirectControls() {
  const target = $('call-direct-target');
  if (!target || target.dataset.bound) return;
  target.dataset.bound = '1';
  const dial = () => void presence?.dial(target.value);
  $('call-direct-call')?.addEventListener('click', dial);
  target.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') dial();
  });
  target.addEventListener('input', () => presence && drawLists(presence.state));
  $('call-direct-more')?.addEventListener('click', () => presence?.showMore());
}

const presenceView = {
  bind: (client) => {
    dressBanner();
    bindPresenceControls(client);
    bindDirectControls();
    if ($('call-settings-ring')) $('call-settings-ring').checked = client.ringPreference();
  },
  banner: drawBanner,
  notice: drawNotice,
  status: drawDirectStatus,
  lists: drawLists,
  ringing: drawRinging,
  ringPreference: (state) => {
    if ($('incoming-call-ring-toggle')) $('incoming-call-ring-toggle').checked = presence.ringPreference();
    void state;
  },
  settings: ({ callHandle, callReachability, missedCallEmail }) => {
    if ($('call-settings-handle')) $('call-settings-handle').value = callHandle;
    if (callReachability && $('call-settings-reachability')) $('call-settings-reachability').value = callReachability;
    if ($('call-settings-missed-email')) $('call-settings-missed-email').checked = missedCallEmail;
  },
  settingsStatus: (key) => setText('call-settings-status', translate(key)),
};

export function createPresenceClient({ fetchWsTicket, bringToFront }) {
  presence = createPresence({
    get apiBase() {
      return account.AccountApiClient.apiBase;
    },
    calls: account.accountApi.calls,
    fetchWsTicket: fetchWsTicket ?? (() => account.fetchWsTicket()),
    bringToFront,
    WebSocket: globalThis.WebSocket,
    storage: pageStorage(),
    view: presenceView,
    ring: playRing,
  });
  const stop = presence.stop;
  const client = presence;
  client.stop = () => {
    stop();
    if (presence === client) presence = null;
  };
  linkPresence();
  return client;
}

// --- window focus while a call waits (desktop shell) ------------------------------

const notifications = { bound: false, waiting: false };

export async function bindCallNotifications() {
  if (notifications.bound || !isDesktopShell()) return;
  notifications.bound = true;
  const bringUp = async () => {
    if (!notifications.waiting) return;
    try {
      await hooks.invoke('show_main_window_cmd', {});
      window.dispatchEvent(new CustomEvent('call-direct:incoming'));
    } catch (error) {
      console.warn('[call] could not show the main window:', error);
    }
  };
  window.addEventListener('call-direct:cancelled', () => {
    notifications.waiting = false;
  });
  window.addEventListener('focus', () => void bringUp());
}

export const callEntries = Object.freeze({
  bindTranslationCall,
  createPresenceClient,
  bindCallNotifications,
});
