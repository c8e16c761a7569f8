// The call panel drawn from the room client's state: the view of the call
// (setup, waiting, ringing, active, ended), its status lines, the invite
// button, the audio buttons, the language controls, the subtitles and the
// local copy's notices.
import { translate, formatMessage, getUiLanguage } from '../../shared/index.js';
import { flagUrlFor } from '../../shared/settings-model.js';
import { icon } from '../icons.js';
import { $, setText, show } from './context.js';
import { VIEWS } from './room-rules.js';
import {
  catalogueCodes, languageName, roomStatusText, translationLine, inviteButtonText, reportablePeople,
} from './screen-rules.js';

// The two language selects, filled in the interface language.
export function fillLanguageSelects(call) {
  const source = $('call-source-language');
  const target = $('call-language');
  if (!source || !target) return;
  const options = (withAuto) => [
    ...(withAuto ? [['', translate('imageTranslateDesktop.autoDetectOption')]] : []),
    ...catalogueCodes().map((code) => [code, languageName(code, getUiLanguage(), translate)]),
  ];
  for (const [select, withAuto] of [[source, true], [target, false]]) {
    select.replaceChildren(...options(withAuto).map(([value, label]) => new Option(label, value)));
  }
  const { sourceLanguage, language } = call.room.state.languages;
  source.value = sourceLanguage;
  target.value = language;
}

// Outside a room the selects show the stored choice; "same as spoken" needs
// a spoken language and fixes the heard one to it; a change waits while one
// is on its way.
export function drawLanguageControls(state) {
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

function subtitleFlag(language) {
  const flag = document.createElement('img');
  flag.className = 'live-flag';
  flag.alt = '';
  flag.width = 20;
  flag.height = 15;
  flag.src = flagUrlFor(language);
  return flag;
}

function subtitleLine(line) {
  const row = document.createElement('div');
  row.className = 'call-subtitle-line';
  if (line.isSelf) row.classList.add('call-self');
  if (line.provisional) row.classList.add('call-subtitle-provisional');
  row.dataset.speaker = line.speaker;
  if (!line.provisional && line.target) row.dataset.target = line.target;
  row.style.setProperty('--speaker-color', line.color);
  if (line.language) row.append(subtitleFlag(line.language));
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

// Drawn again only when the list of lines changed, then scrolled to its end.
function drawSubtitles(call, state) {
  const list = $('call-subtitles');
  if (!list || call.drawnSubtitles === state.subtitles) return;
  call.drawnSubtitles = state.subtitles;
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

function drawLocalSave(call, state) {
  const banner = $('call-local-save-banner');
  if (!banner) return;
  const shown = ['waiting', 'ringing', 'active'].includes(state.view);
  const notices = shown ? call.localCopy.notices() : [];
  banner.replaceChildren(...notices.map(([key, values]) => {
    const line = document.createElement('p');
    line.textContent = formatMessage(key, values);
    return line;
  }));
  banner.hidden = notices.length === 0;
}

function drawStatusLines(call, state) {
  setText('call-status', roomStatusText(state, translate, formatMessage));
  setText('call-translation-status', translationLine(state, call.audio.micError(), translate));
  const setupError = $('call-setup-error');
  if (setupError) {
    setupError.hidden = !state.setupErrorKey;
    setupError.textContent = state.setupErrorKey ? translate(state.setupErrorKey) : '';
  }
  setText('call-safety-status', state.safetyStatusKey ? translate(state.safetyStatusKey) : '');
  setText('call-end-status', state.endStatusKey ? translate(state.endStatusKey) : '');
}

function drawRoomFacts(state) {
  setText('call-waiting-code', state.roomCode);
  setText('call-active-code', state.roomCode);
  for (const id of ['call-invite-link', 'call-invite-chip']) {
    const button = $(id);
    if (!button) continue;
    button.textContent = inviteButtonText(state.invite, translate);
    button.disabled = Boolean(state.invite.request);
  }
  setText('call-invite-status', state.invite.statusKey ? translate(state.invite.statusKey) : '');
  const names = [...state.participants.values()].filter(Boolean);
  setText('call-participants', names.length ? names.join(', ') : translate('call.waitingTitle'));
  show('call-report-btn', reportablePeople(state).length > 0);
  if (!state.safetyDialogOpen) $('call-safety-dialog')?.close?.();
  setText('call-end-btn', translate(state.isHost ? 'call.endForAll' : 'call.leaveRoom'));
}

function drawAudioButtons(audio) {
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
}

function drawRoom(call, state) {
  for (const view of VIEWS) {
    const element = document.querySelector(`[data-call-view="${view}"]`);
    if (element) element.hidden = view !== state.view;
  }
  drawStatusLines(call, state);
  drawRoomFacts(state);
  drawAudioButtons(call.audio);
  drawLanguageControls(state);
  drawSubtitles(call, state);
  drawLocalSave(call, state);
}

export function redrawRoom(call) {
  if (call.room) drawRoom(call, call.room.state);
}
