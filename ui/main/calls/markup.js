// The call screen's markup. Every text comes from the string tables and is
// escaped; texts from the room are set as text when drawn.
import { translate, escapeHtml } from '../../shared/index.js';
import { icon } from '../icons.js';

const tx = (key) => escapeHtml(translate(key));
const i18n = (key) => `data-i18n="${key}">${tx(key)}`;
const ph = (key) => `data-i18n-placeholder="${key}" placeholder="${tx(key)}"`;

function toggle(id, key, checked = false) {
  return `<label class="set-row set-check"><input type="checkbox" id="${id}"${checked ? ' checked' : ''}><span ${i18n(key)}</span></label>`;
}

function slider(id, key, value) {
  return `<label class="set-field call-slider"><span ${i18n(key)}</span><input type="range" id="${id}" min="0" max="1" step="0.05" value="${value}"></label>`;
}

function roundButton(id, key, iconName, extra = '') {
  return `<button type="button" id="${id}" class="call-round-btn ${extra}" data-i18n-title="${key}" data-i18n-aria-label="${key}" title="${tx(key)}" aria-label="${tx(key)}">${icon(iconName)}</button>`;
}

function languageSection() {
  return `<section class="call-card call-languages" id="call-language-section">
      <div class="call-lang-row">
        <label class="set-field"><span ${i18n('call.spokenLanguage')}</span><select id="call-source-language" class="set-select"></select></label>
        <label class="set-field"><span ${i18n('call.receiveLanguage')}</span><span class="call-lang-pick"><img id="call-language-flag" class="live-flag" src="/flags/auto.svg" width="20" height="15" alt=""><select id="call-language" class="set-select"></select></span></label>
      </div>
      ${toggle('call-same-language', 'call.useSameLanguage')}
      <button type="button" id="call-apply-languages" class="set-btn" hidden ${i18n('call.applyLanguages')}</button>
      <p class="small-text muted" ${i18n('call.languagesHint')}</p>
      <p id="call-language-status" class="small-text" role="status"></p>
    </section>`;
}

function setupView() {
  return `<div class="call-view" data-call-view="setup">
      <section class="call-card call-settings">
        <label class="set-field"><span ${i18n('call.displayName')}</span><input type="text" id="call-display-name" class="set-input" maxlength="80" ${ph('call.displayNamePlaceholder')}></label>
        ${toggle('call-tts-enabled', 'call.enableTts')}
        ${toggle('call-use-cloned-voice', 'call.useClonedVoice')}
        <p id="call-cloned-voice-hint" class="small-text muted" hidden></p>
        ${toggle('call-echo-cancellation', 'call.echoCancellation', true)}
        ${toggle('call-save-transcript-enabled', 'call.autoSaveTranscript', true)}
        ${toggle('call-recording-enabled', 'call.enableRecording')}
        ${slider('call-tts-volume', 'call.ttsVolume', 0.8)}
        ${slider('call-original-volume', 'call.originalAudioVolume', 0.7)}
      </section>
      <section class="call-card call-start">
        <h2 ${i18n('call.start')}</h2>
        <p class="small-text muted" ${i18n('call.setupHint')}</p>
        <p id="call-setup-error" class="call-error" role="alert" hidden></p>
        <div class="call-direct" id="call-direct">
          <h3 ${i18n('call.direct.title')}</h3>
          <div class="call-direct-row">
            <input type="text" id="call-direct-target" class="set-input" autocomplete="off" ${ph('call.direct.targetPlaceholder')} data-i18n-aria-label="call.direct.targetLabel" aria-label="${tx('call.direct.targetLabel')}">
            <button type="button" id="call-direct-call" class="set-btn primary" ${i18n('call.direct.callButton')}</button>
          </div>
          <p id="call-direct-status" class="small-text" role="status"></p>
          <h4 ${i18n('call.direct.recentTitle')}</h4>
          <ul id="call-direct-recent" class="call-list"></ul>
          <button type="button" id="call-direct-more" class="set-btn small" hidden ${i18n('call.direct.showMore')}</button>
          <h4 ${i18n('call.direct.missedTitle')}</h4>
          <ul id="call-direct-missed" class="call-list"></ul>
        </div>
        <button type="button" id="call-create-room" class="set-btn primary" ${i18n('call.createRoom')}</button>
        <button type="button" id="call-show-join" class="set-btn link" aria-expanded="false" ${i18n('call.haveCode')}</button>
        <div id="call-join-block" class="call-join" hidden>
          <label class="set-field"><span ${i18n('call.roomCode')}</span><input type="text" id="call-room-code" class="set-input call-code-input" maxlength="11" placeholder="ABC-123-XYZ" autocomplete="off"></label>
          <button type="button" id="call-join-room" class="set-btn" ${i18n('call.joinRoom')}</button>
        </div>
      </section>
    </div>`;
}

function waitingView() {
  return `<div class="call-view" data-call-view="waiting" hidden>
      <section class="call-card call-waiting">
        <h2 ${i18n('call.waitingTitle')}</h2>
        <p id="call-waiting-code" class="call-code" translate="no"></p>
        <p class="small-text muted" ${i18n('call.shareRoomHint')}</p>
        <button type="button" id="call-copy-code" class="set-btn" ${i18n('call.copyRoomCode')}</button>
        <div class="call-link-card"><span ${i18n('call.callLink')}</span><button type="button" id="call-invite-link" class="set-btn small call-link-btn"></button><p id="call-invite-status" class="small-text" role="status"></p></div>
        <button type="button" id="call-cancel-waiting" class="set-btn" ${i18n('call.cancel')}</button>
      </section>
    </div>`;
}

function ringingView() {
  return `<div class="call-view" data-call-view="ringing" hidden>
      <section class="call-card call-ringing">
        <h2 id="call-ringing-title"></h2>
        <p class="small-text muted" ${i18n('call.direct.ringingHint')}</p>
        <p id="call-ringing-clock" class="call-clock" translate="no"></p>
        <button type="button" id="call-ringing-cancel" class="set-btn" ${i18n('call.direct.cancel')}</button>
      </section>
    </div>`;
}

function activeView() {
  return `<div class="call-view" data-call-view="active" hidden>
      <section class="call-card call-subtitles-card">
        <h2 ${i18n('callScreen.subtitles')}</h2>
        <div id="call-subtitles" class="call-subtitles" aria-live="polite"></div>
        <div class="call-controls">
          ${roundButton('call-mic-btn', 'call.micToggle', 'mic')}
          ${roundButton('call-tts-btn', 'call.enableTts', 'speaker')}
          ${roundButton('call-original-btn', 'call.originalToggle', 'headphones')}
          <button type="button" id="call-end-btn" class="set-btn danger"></button>
        </div>
      </section>
      <aside class="call-side">
        <section class="call-card"><h3 ${i18n('callScreen.inRoom')}</h3>
          <button type="button" id="call-report-btn" class="set-btn small" hidden ${i18n('callScreen.report')}</button>
          <p id="call-participants" class="small-text"></p>
          <p id="call-safety-status" class="small-text" role="status"></p>
        </section>
        <section class="call-card"><h3 ${i18n('callScreen.invite')}</h3>
          <p id="call-active-code" class="call-code small" translate="no"></p>
          <button type="button" id="call-invite-chip" class="set-btn small call-link-btn"></button>
        </section>
        <section class="call-card"><h3 ${i18n('callScreen.displayVolume')}</h3>
          <label class="set-row set-check"><input type="checkbox" id="call-show-original" checked><span ${i18n('call.showOriginal')}</span></label>
          <label class="set-row set-check"><input type="checkbox" id="call-show-translated" checked><span ${i18n('call.showTranslation')}</span></label>
          ${slider('call-tts-volume-active', 'call.ttsVolume', 0.8)}
          ${slider('call-original-volume-active', 'call.originalAudioVolume', 0.7)}
        </section>
      </aside>
    </div>`;
}

function endedView() {
  return `<div class="call-view" data-call-view="ended" hidden>
      <section class="call-card call-ended">
        <h2 ${i18n('call.endedTitle')}</h2>
        <div class="call-ended-actions">
          <button type="button" id="call-save-transcript" class="set-btn" ${i18n('call.saveTranscript')}</button>
          <button type="button" id="call-download-transcript" class="set-btn" ${i18n('call.downloadTranscript')}</button>
          <button type="button" id="call-download-recording" class="set-btn" ${i18n('call.downloadRecording')}</button>
          <button type="button" id="call-share-email" class="set-btn" aria-expanded="false" ${i18n('call.shareEmail')}</button>
        </div>
        <div id="call-share-form" class="call-share" hidden>
          <input type="email" id="call-share-address" class="set-input" ${ph('call.shareEmailPlaceholder')} data-i18n-aria-label="call.shareEmail" aria-label="${tx('call.shareEmail')}">
          <button type="button" id="call-share-send" class="set-btn" ${i18n('call.send')}</button>
        </div>
        <p id="call-end-status" class="small-text" role="status"></p>
        <button type="button" id="call-view-recordings" class="set-btn" ${i18n('call.viewInRecordings')}</button>
        <button type="button" id="call-new-call" class="set-btn primary" ${i18n('call.newCall')}</button>
      </section>
    </div>`;
}

function safetyDialog() {
  const reasons = [
    ['spam', 'call.safety.reasonSpam'], ['harassment', 'call.safety.reasonHarassment'], ['inappropriate', 'call.safety.reasonInappropriate'],
    ['hate', 'call.safety.reasonHate'], ['other', 'call.safety.reasonOther'],
  ];
  return `<dialog id="call-safety-dialog" class="call-dialog" aria-labelledby="call-safety-title">
      <h2 id="call-safety-title" ${i18n('call.safety.title')}</h2>
      <label class="set-field"><span ${i18n('call.safety.pickUser')}</span><select id="call-safety-user" class="set-select"></select></label>
      <label class="set-field"><span ${i18n('call.safety.reason')}</span><select id="call-safety-reason" class="set-select">${reasons
        .map(([value, key]) => `<option value="${value}"${value === 'harassment' ? ' selected' : ''} ${i18n(key)}</option>`)
        .join('')}</select></label>
      <label class="set-field"><span ${i18n('call.safety.details')}</span><textarea id="call-safety-details" class="set-input" maxlength="500" rows="3"></textarea></label>
      ${toggle('call-safety-block', 'call.safety.alsoBlock', true)}
      <p class="small-text muted" ${i18n('call.safety.blockHint')}</p>
      <div class="set-actions">
        <button type="button" id="call-safety-cancel" class="set-btn" ${i18n('call.cancel')}</button>
        <button type="button" id="call-safety-block-only" class="set-btn" ${i18n('call.safety.blockOnly')}</button>
        <button type="button" id="call-safety-send" class="set-btn primary" ${i18n('call.safety.submitReport')}</button>
      </div>
    </dialog>`;
}

export function renderCallScreen() {
  return `<header class="screen-head call-head">
      <h1 class="title" ${i18n('callScreen.startTitle')}</h1>
      <span id="call-status" class="small-text" role="status"></span>
      <span id="call-translation-status" class="small-text muted"></span>
    </header>
    <div id="call-local-save-banner" class="call-local-save" role="status" hidden></div>
    ${languageSection()}
    ${setupView()}
    ${waitingView()}
    ${ringingView()}
    ${activeView()}
    ${endedView()}
    ${safetyDialog()}`;
}
