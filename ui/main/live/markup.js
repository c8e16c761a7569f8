// The live screen's markup: title row, language bar with the audio-source
// switch, banners, the transcript panel, the dock and the dialogs that belong
// to the screen. Texts are filled from the string tables when rendered and
// again on every language change (data-i18n).
import { translate, escapeHtml } from '../../shared/index.js';

const tx = (key) => escapeHtml(translate(key));
const i18n = (key) => `data-i18n="${key}">${tx(key)}`;
// A first text that code replaces later.
const status = (key) => `data-status-key="${key}">${tx(key)}`;
const titled = (key) => `data-i18n-title="${key}" data-i18n-aria-label="${key}" title="${tx(key)}" aria-label="${tx(key)}"`;

const ICONS = {
  swap: '<path d="M7 7h12l-3-3M17 17H5l3 3"/>',
  mic: '<rect x="9" y="3" width="6" height="11" rx="3"/><path d="M5 11a7 7 0 0 0 14 0M12 18v3"/>',
  stop: '<rect x="7" y="7" width="10" height="10" rx="2"/>',
  pause: '<path d="M9 6v12M15 6v12"/>',
  play: '<path d="M8 5l11 7-11 7z"/>',
  record: '<circle cx="12" cy="12" r="7"/><circle cx="12" cy="12" r="3" fill="currentColor"/>',
  speaker: '<path d="M4 9v6h4l5 4V5L8 9z"/><path d="M16 9a4 4 0 0 1 0 6"/>',
  overlay: '<rect x="3" y="5" width="18" height="14" rx="2"/><path d="M6 15h12"/>',
  subtitles: '<rect x="3" y="5" width="18" height="14" rx="2"/><path d="M7 12h4M13 12h4M7 15h10"/>',
  person: '<circle cx="12" cy="8" r="4"/><path d="M4 21a8 8 0 0 1 16 0"/>',
  fullscreen: '<path d="M4 9V4h5M20 9V4h-5M4 15v5h5M20 15v5h-5"/>',
  rail: '<rect x="3" y="4" width="18" height="16" rx="2"/><path d="M15 4v16"/>',
  copy: '<rect x="8" y="8" width="12" height="12" rx="2"/><path d="M16 8V5a1 1 0 0 0-1-1H5a1 1 0 0 0-1 1v10a1 1 0 0 0 1 1h3"/>',
  trash: '<path d="M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13"/>',
};

export function liveIcon(name) {
  return `<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${ICONS[name] ?? ''}</svg>`;
}

function tool(id, key, iconName, extra = '') {
  return `<button type="button" id="${id}" class="live-icon-btn live-tool" ${titled(key)}${extra}>${liveIcon(iconName)}</button>`;
}

function sourceButton(value, key) {
  return `<button type="button" data-audio-source="${value}" aria-pressed="false" ${i18n(key)}</button>`;
}

function introChoice(value, titleKey, descKey) {
  return `<label class="live-intro-choice"><input type="radio" name="audio-source-intro" value="${value}">
      <span><strong ${i18n(titleKey)}</strong><span class="small-text muted" ${i18n(descKey)}</span></span></label>`;
}

// The screen's markup in the order it shows, top to bottom; its repeated pieces are
// the helpers above. `recording` holds the screen recorder's bar and dialog, drawn
// in the screen's flow.
export function renderLiveScreen(recording = { bar: '', dialog: '' }) {
  return `<header class="screen-head live-head">
    <h1 class="title" ${i18n('nav.live')}</h1>
    <span id="transcript-meta-status" class="live-meta small-text muted"></span>
    <button type="button" id="live-translate-file-btn" class="live-btn small live-file-btn" data-i18n-title="live.translateFileHint" title="${tx('live.translateFileHint')}" ${i18n('live.translateFile')}</button>
  </header>
  <div class="live-bar">
    <div class="live-languages" role="group" data-i18n-aria-label="live.languagePair" aria-label="${tx('live.languagePair')}">
      <span class="live-lang"><img id="source-language-flag" class="live-flag" src="/flags/auto.svg" width="20" height="15" alt=""><select id="source-language" class="set-select live-lang-select" data-i18n-aria-label="fileJobs.sourceLangAria" aria-label="${tx('fileJobs.sourceLangAria')}"></select></span>
      <button type="button" id="language-bar-swap" class="live-icon-btn" ${titled('languageBar.swap')}>${liveIcon('swap')}</button>
      <span class="live-lang"><img id="target-language-flag" class="live-flag" src="/flags/auto.svg" width="20" height="15" alt=""><select id="target-language" class="set-select live-lang-select" data-i18n-aria-label="fileJobs.targetLangAria" aria-label="${tx('fileJobs.targetLangAria')}"></select></span>
    </div>
    <div id="live-audio-source" class="set-seg live-source" role="group" data-i18n-aria-label="live.audioSource" aria-label="${tx('live.audioSource')}">
      ${sourceButton('microphone', 'settings.microphone')}${sourceButton('system_audio', 'settings.systemAudio')}${sourceButton('both', 'settings.both')}
    </div>
    <button type="button" id="live-context-chip" class="live-chip" data-goto="settings" data-goto-area="context" data-i18n-title="live.contextChipTitle" title="${tx('live.contextChipTitle')}"><span id="live-context-name"></span></button>
  </div>
  <div id="language-bar-notice" class="notice live-notice" hidden></div>
  <div id="connection-detail-banner" class="notice error live-notice" role="status" hidden></div>
  <div id="audio-capture-banner" class="notice warning live-notice" role="status" hidden></div>
  <div id="audio-silence-banner" class="notice warning live-notice" role="status" hidden></div>
  <div id="live-grid" class="live-grid" data-side="none">
  <section class="live-panel">
    <div class="live-panel-head">
      <span id="live-language-pair" class="live-pair"></span>
      <span class="live-panel-toggles">
        <button type="button" id="transcript-show-original" class="live-toggle" aria-pressed="true" ${i18n('transcriptEdit.original')}</button>
        <button type="button" id="transcript-show-translated" class="live-toggle" aria-pressed="true" ${i18n('transcriptEdit.translated')}</button>
      </span>
    </div>
    <div id="transcript-container" class="live-transcript is-idle" aria-live="polite">
      <div id="live-empty-state" class="screen-empty live-empty">
        ${liveIcon('mic').replace('<svg', '<svg class="screen-empty-icon"')}
        <p class="screen-empty-title" ${i18n('live.emptyTitle')}</p>
        <p class="screen-empty-body" ${i18n('live.emptyBody')}</p>
      </div>
      <div id="final-transcript" class="live-final"></div>
      <div id="provisional-transcript" class="live-provisional"></div>
    </div>
  </section>
  <aside id="live-rail" class="live-rail" data-tab="ai" hidden>
    <div class="live-rail-head">
      <div class="live-tabs" role="tablist">
        <button type="button" role="tab" data-rail-tab="ai" aria-selected="true" ${i18n('live.tabAi')}</button>
        <button type="button" role="tab" data-rail-tab="assist" aria-selected="false" tabindex="-1" ${i18n('live.tabAssist')}</button>
      </div>
      <button type="button" class="live-icon-btn" data-rail-close ${titled('settings.close')}>×</button>
    </div>
    <div id="recordings-ai-overlay" class="live-rail-panel hidden" role="tabpanel"><div id="recordings-ai-overlay-body" class="live-rail-body"></div></div>
    <div id="assistant-overlay" class="live-rail-panel hidden" role="tabpanel"><div id="assistant-overlay-body" class="live-rail-body"></div></div>
  </aside>
  <aside id="meeting-recap-overlay" class="live-recap hidden" data-i18n-aria-label="meetingRecap.title" aria-label="${tx('meetingRecap.title')}">
    <button type="button" id="meeting-recap-overlay-close" class="live-icon-btn live-recap-close" ${titled('meetingRecap.close')}>×</button>
    <div id="meeting-recap-overlay-body" class="live-rail-body"></div>
  </aside>
  </div>
  ${recording.bar}
  <div class="live-dock" data-toast-clear>
    <div class="live-dock-status">
      <img id="mascot-img" class="live-mascot" src="/mascot.png" width="32" height="32" alt="">
      <span id="connection-indicator" class="status-indicator disconnected" aria-hidden="true"></span>
      <span id="connection-status-text" class="live-status-text"></span>
      <span id="live-audio-level" class="live-level" hidden><span class="live-level-fill"></span></span>
      <span id="live-session-timer" class="live-timer" hidden><span class="live-timer-text">00:00:00</span></span>
    </div>
    <div class="live-dock-main">
      <button type="button" id="pause-btn" class="live-pause-btn" hidden><span class="live-pause-icon">${liveIcon('pause')}</span><span class="live-resume-icon">${liveIcon('play')}</span><span class="live-pause-label"></span></button>
      <button type="button" id="start-btn" class="live-start-btn" ${titled('ui.micButtonTitle')}><span class="live-start-idle">${liveIcon('mic')}</span><span class="live-start-stop">${liveIcon('stop')}</span></button>
    </div>
    <div class="live-dock-tools">
      ${tool('screen-recording-btn', 'live.screenRecording.openButton', 'record')}
      ${tool('tts-btn', 'ui.startLiveTts', 'speaker')}
      ${tool('overlay-toggle-btn', 'ui.showOverlay', 'overlay')}
      ${tool('overlay-fullscreen-btn', 'live.openSubtitlesFullscreen', 'subtitles')}
      ${tool('overlay-speaker-toggle-btn', 'live.showSpeakerNames', 'person')}
      ${tool('app-fullscreen-btn', 'live.appFullscreen', 'fullscreen')}
      ${tool('live-rail-toggle', 'live.railLabel', 'rail', ' aria-pressed="false"')}
      ${tool('copy-text-btn', 'ui.copyTranscript', 'copy', ' disabled')}
      ${tool('clear-transcript-btn', 'ui.clearTranscript', 'trash')}
    </div>
    <div id="mascot-bubble" class="live-toast" role="status" hidden></div>
  </div>
  <div id="local-prep-modal" class="set-scrim live-modal" hidden>
    <div class="set-dialog live-dialog" role="dialog" aria-labelledby="local-prep-title">
      <div class="small-text muted" ${i18n('settings.localPrepEyebrow')}</div>
      <h3 id="local-prep-title" ${i18n('settings.localPrepTitle')}</h3>
      <p id="local-prep-message" ${status('settings.localPrepChecking')}</p>
      <div class="live-prep-row local-prep-progress"><span id="local-prep-label" ${status('settings.localPrepWorking')}</span><span id="local-prep-percent">...</span></div>
      <div class="live-prep-track local-prep-progress"><span id="local-prep-bar" class="live-prep-bar indeterminate"></span></div>
      <p id="local-prep-detail" class="small-text muted local-prep-progress" ${status('settings.localPrepFirstRunHint')}</p>
      <p class="small-text muted local-prep-progress local-prep-cloud-hint" ${i18n('settings.localPrepCloudHint')}</p>
      <div class="live-dialog-foot">
        <button type="button" id="local-prep-cancel-download" class="live-btn" hidden ${i18n('settings.localAiCancelDownload')}</button>
        <button type="button" id="local-prep-use-cloud" class="live-btn" ${i18n('settings.localPrepUseCloud')}</button>
        <button type="button" id="local-prep-close" class="live-btn primary" ${i18n('settings.close')}</button>
      </div>
    </div>
  </div>
  <div id="audio-source-intro-modal" class="set-scrim live-modal" hidden>
    <div class="set-dialog live-dialog" role="dialog" aria-labelledby="audio-source-intro-title">
      <h3 id="audio-source-intro-title" ${i18n('audioSourceIntro.title')}</h3>
      <p class="muted" ${i18n('audioSourceIntro.description')}</p>
      ${introChoice('microphone', 'settings.microphone', 'audioSourceIntro.microphoneDescription')}
      ${introChoice('system_audio', 'settings.systemAudio', 'audioSourceIntro.systemDescription')}
      ${introChoice('both', 'settings.both', 'audioSourceIntro.bothDescription')}
      <p class="small-text muted" ${i18n('audioSourceIntro.macosPermission')}</p>
      <div class="live-dialog-foot">
        <button type="button" id="cancel-audio-source-intro" class="live-btn" ${i18n('audioSourceIntro.cancel')}</button>
        <button type="button" id="confirm-audio-source-intro" class="live-btn primary" ${i18n('audioSourceIntro.continue')}</button>
      </div>
    </div>
  </div>
  ${recording.dialog}`;
}
