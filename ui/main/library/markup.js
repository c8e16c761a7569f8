// The Recordings screen's markup: title row, list panel with its filters,
// the detail panel with its action bar and export footer, and the first-run
// panel. Texts carry their keys so that a language change redraws them.
import { translate, escapeHtml } from '../../shared/index.js';
import { icon } from '../icons.js';

const tx = (key) => escapeHtml(translate(key));
const label = (key) => `data-i18n="${key}">${tx(key)}`;

function button(id, key, extra = '', cls = 'rec-btn') {
  return `<button type="button" id="${id}" class="${cls}" ${extra} ${label(key)}</button>`;
}

function option(value, key) {
  return `<option value="${value}" ${label(key)}</option>`;
}

function select(id, labelKey, options) {
  return `<label class="history-filter-field"><span class="small-text muted" ${label(labelKey)}</span>
        <select id="${id}" class="set-select">${options.join('')}</select></label>`;
}

function dateField(id, labelKey) {
  return `<label class="history-filter-field"><span class="small-text muted" ${label(labelKey)}</span>
        <input type="date" id="${id}" class="set-input"></label>`;
}

function folderExportCard() {
  return `<div id="folder-export-card" class="set-card folder-export-card">
        <div class="folder-export-head"><strong ${label('settings.folderExport.title')}</strong>
          <span id="folder-export-state" class="set-pill"></span></div>
        <p class="small-text muted" ${label('settings.folderExport.hint')}</p>
        <div id="folder-export-status-row" class="folder-export-row" hidden><code id="folder-export-path"></code></div>
        <p id="folder-export-summary" class="small-text" hidden></p>
        <p id="folder-export-notice" class="small-text history-status error" role="alert" hidden></p>
        <div class="folder-export-acts">
          ${button('folder-export-choose-btn', 'settings.folderExport.choose', '', 'set-btn primary')}
          ${button('folder-export-change-btn', 'settings.folderExport.change', 'hidden', 'set-btn')}
          ${button('folder-export-older-btn', 'settings.folderExport.exportOlder', 'hidden', 'set-btn')}
          ${button('folder-export-retry-btn', 'settings.folderExport.retry', 'hidden', 'set-btn')}
          ${button('folder-export-stop-btn', 'settings.folderExport.stop', 'hidden', 'set-btn danger')}
        </div>
        <p class="small-text muted" ${label('settings.folderExport.layout')}</p>
        <p class="small-text muted" ${label('settings.folderExport.deleteNote')}</p>
      </div>`;
}

function exportButton(format, key) {
  return `<button type="button" class="rec-btn history-export-btn" data-export="${format}" data-i18n-title="${key}" title="${tx(key)}">${format.toUpperCase()}</button>`;
}

function menuItem(id, key, extra = '') {
  return `<button type="button" role="menuitem" id="${id}" class="history-menu-item" ${extra} ${label(key)}</button>`;
}

// The screen's markup in the order it shows, top to bottom; its repeated pieces are
// the helpers above.
export function renderRecordingsScreen() {
  return `<header class="screen-head history-head">
      <h1 class="title" ${label('nav.recordings')}</h1>
      <p id="history-status" class="history-status small-text" role="status" aria-live="polite"></p>
      <div class="history-head-acts">
        <button type="button" id="recordings-record-btn" class="rec-btn">${icon('mic')}<span id="recordings-record-label" ${label('recordings.record')}</span></button>
        ${button('recordings-translate-file-btn', 'recordings.translateFile', '', 'rec-btn primary')}
      </div>
    </header>
    <div id="recordings-file-dialog" class="recordings-file-dialog" role="dialog" hidden></div>
    <div id="recordings-first-run" class="screen-empty recordings-first-run" hidden>
      ${icon('document', 'screen-empty-icon')}
      <p class="screen-empty-title" ${label('recordings.emptyTitle')}</p>
      <p class="screen-empty-body" ${label('recordings.emptyBody')}</p>
      <div class="history-head-acts">
        <button type="button" class="rec-btn primary" data-goto="live" ${label('recordings.startLive')}</button>
        ${button('recordings-first-run-file-btn', 'recordings.translateFile')}
      </div>
    </div>
    <div id="history-grid" class="history-grid">
      <section class="history-list-panel" data-i18n-aria-label="nav.recordings" aria-label="${tx('nav.recordings')}">
        <div class="history-search-row">
          <input type="search" id="history-search-input" class="set-input" data-i18n-placeholder="recordings.searchPlaceholder" placeholder="${tx('recordings.searchPlaceholder')}" data-i18n-aria-label="recordings.searchLabel" aria-label="${tx('recordings.searchLabel')}">
          <button type="button" id="history-filter-toggle" class="rec-btn" aria-expanded="false" aria-controls="history-filter-panel" ${label('recordings.moreFilters')}</button>
          ${button('history-refresh-btn', 'recordings.refresh')}
        </div>
        <div id="history-kind-filter" class="history-kind-filter" role="group"></div>
        <div id="history-sync-failed" class="history-sync-failed" role="status" hidden><span class="small-text" ${label('recordings.syncFailedBar')}</span>${button('history-sync-retry-btn', 'recordings.syncRetry')}</div>
        <div id="history-filter-panel" class="history-filter-panel" hidden>
          <div class="history-filter-grid">
            ${select('history-filter-source', 'recordings.filterSource', [option('', 'settings.allSources'), option('microphone', 'settings.microphone'), option('system_audio', 'settings.systemAudio')])}
            ${select('history-filter-mode', 'recordings.filterMode', [option('', 'settings.allModes'), option('transcribe_only', 'settings.transcribeOnly'), option('transcribe_translate', 'history.modeTranscribeTranslate')])}
            ${dateField('history-filter-from', 'recordings.filterFrom')}
            ${dateField('history-filter-to', 'recordings.filterTo')}
            ${select('history-filter-target', 'recordings.filterTarget', [option('', 'settings.allTargetLanguages')])}
            ${select('history-filter-profile', 'recordings.filterProfile', [option('', 'settings.allProfiles'), option('meeting', 'settings.profileMeeting'), option('entertainment', 'settings.profileEntertainment'), option('custom', 'settings.profileCustom')])}
            ${select('history-sort', 'recordings.filterSort', [option('newest', 'settings.newestFirst'), option('oldest', 'settings.oldestFirst')])}
          </div>
          <div class="history-filter-acts">
            ${button('history-sync-all-btn', 'recordings.syncAll', `data-i18n-title="recordings.syncAllTitle" title="${tx('recordings.syncAllTitle')}"`)}
            ${button('history-retry-failed-btn', 'recordings.retryFailed')}
          </div>
          <div class="history-retention">
            <label class="history-filter-field"><span class="small-text muted" ${label('recordings.retentionLabel')}</span>
              <input type="number" id="history-retention-input" class="set-input" min="0" max="3650" step="1" value="0"></label>
            ${button('history-retention-apply-btn', 'recordings.retentionApply', '', 'rec-btn danger')}
            <p class="small-text muted" ${label('recordings.retentionHint')}</p>
          </div>
          ${folderExportCard()}
        </div>
        <div id="history-list" class="history-list" role="group" data-i18n-aria-label="nav.recordings" aria-label="${tx('nav.recordings')}"></div>
      </section>
      <section id="history-detail-panel" class="history-detail-panel">
        <div class="history-detail-bar">
          ${button('history-open-live-btn', 'recordings.openInLive', 'disabled')}
          ${button('history-replay-btn', 'recordings.replay', 'disabled')}
          ${button('history-ask-ai-btn', 'recordings.askAi', 'disabled')}
          ${button('history-transcribe-btn', 'recordings.transcribe', 'hidden')}
          ${button('history-retranslate-btn', 'recordings.retranslate', 'hidden')}
          <div class="history-menu-wrap">
            <button type="button" id="history-more-btn" class="rec-btn" aria-haspopup="menu" aria-expanded="false" aria-controls="history-more-menu" data-i18n-title="recordings.moreActions" title="${tx('recordings.moreActions')}">${icon('chevron')}<span ${label('recordings.moreActions')}</span></button>
            <div id="history-more-menu" class="history-menu" role="menu" hidden>
              ${menuItem('history-copy-btn', 'recordings.copyText', 'disabled')}
              ${menuItem('history-copy-transcript-link-btn', 'recordings.copyTranscriptLink', 'hidden')}
              ${menuItem('history-copy-public-link-btn', 'recordings.copyPublicLink', 'hidden')}
              ${menuItem('history-download-audio-btn', 'settings.downloadAudio', 'hidden')}
              ${menuItem('history-download-transcript-btn', 'settings.downloadTranscript', 'hidden')}
              ${menuItem('history-clear-btn', 'recordings.clearSelection')}
              ${menuItem('history-delete-btn', 'recordings.deleteLocalAsk', 'hidden disabled')}
            </div>
          </div>
        </div>
        <div id="history-delete-confirm" class="history-inline-confirm" role="alert" hidden>
          <p ${label('settings.deleteSessionConfirm')}</p>
          ${button('history-delete-confirm-btn', 'recordings.deleteLocal', '', 'rec-btn danger')}
          ${button('history-delete-cancel-btn', 'settings.cancel')}
        </div>
        <div id="history-detail" class="history-detail"><p class="muted" ${label('settings.selectSavedSessionDetail')}</p></div>
        <footer class="history-export-bar">
          <span class="small-text muted" ${label('recordings.exportTitle')}</span>
          ${exportButton('txt', 'settings.exportTxt')}${exportButton('json', 'settings.exportJson')}${exportButton('srt', 'history.exportSrt')}${exportButton('vtt', 'history.exportVtt')}
          <label class="history-subtitle-choice"><span class="small-text muted" ${label('recordings.subtitleLanguages')}</span>
            <select id="history-subtitle-languages" class="set-select">${[option('both', 'recordings.subtitleBoth'), option('source', 'recordings.subtitleSource'), option('translation', 'recordings.subtitleTranslation')].join('')}</select></label>
          ${exportButton('pdf', 'history.exportPdf')}${exportButton('docx', 'history.exportDocx')}
          <div class="history-menu-wrap">
            <button type="button" id="history-ai-menu-btn" class="rec-btn" aria-haspopup="menu" aria-expanded="false" aria-controls="history-ai-menu" disabled ${label('recordings.aiHandoff')}</button>
            <div id="history-ai-menu" class="history-menu" role="menu" hidden>
              <button type="button" role="menuitem" class="history-menu-item" data-ai-app="chatgpt" translate="no">ChatGPT</button>
              <button type="button" role="menuitem" class="history-menu-item" data-ai-app="claude" translate="no">Claude</button>
              <button type="button" role="menuitem" class="history-menu-item" data-ai-app="gemini" translate="no">Gemini</button>
              ${menuItem('history-ai-download-btn', 'recordings.aiHandoffDownload')}
            </div>
          </div>
        </footer>
      </section>
    </div>`;
}
