// The screen recorder's markup in the live screen: the status pill and the
// reminder for the dock, and the dialog that picks what to record. Texts
// are filled from the string tables and again on every language change.
import { translate, escapeHtml } from '../../shared/index.js';

const tx = (key) => escapeHtml(translate(key));
const i18n = (key) => `data-i18n="${key}">${tx(key)}`;

// Whether this system records the screen: the desktop builds for Mac,
// Windows and Linux (WebKitGTK names "X11; Linux") do.
export function screenRecordingAvailable(userAgent = globalThis.navigator?.userAgent ?? '') {
  return /mac|windows|linux/i.test(String(userAgent));
}

// On Linux the desktop session grants screen capture; there is no settings
// page to open for it.
export function hasSystemSettingsPage(userAgent = globalThis.navigator?.userAgent ?? '') {
  return /mac|windows/i.test(String(userAgent));
}

// The pill and the reminder, in one line above the dock; the line shows
// while either does.
export function renderScreenRecordingBar() {
  return `<div class="screen-recording-bar">
    <button type="button" id="screen-recording-indicator" class="screen-recording-indicator" hidden><span class="screen-recording-dot" aria-hidden="true"></span><span id="screen-recording-indicator-text"></span></button>
    <p id="screen-recording-reminder" class="screen-recording-reminder small-text muted" hidden ${i18n('live.screenRecording.reminder')}</p>
  </div>`;
}

const quality = (value, key, checked) => `<label class="screen-recording-choice"><input type="radio" name="screen-recording-quality" value="${value}"${checked ? ' checked' : ''}><span ${i18n(key)}</span></label>`;

export function renderScreenRecordingDialog() {
  return `<div id="screen-recording-modal" class="set-scrim live-modal screen-recording-modal" hidden>
    <div class="set-dialog live-dialog screen-recording-dialog" role="dialog" aria-labelledby="screen-recording-title">
      <div class="screen-recording-head">
        <h3 id="screen-recording-title" ${i18n('live.screenRecording.title')}</h3>
        <button type="button" id="screen-recording-close" class="live-icon-btn" data-i18n-aria-label="live.screenRecording.cancel" aria-label="${tx('live.screenRecording.cancel')}"><span aria-hidden="true">×</span></button>
      </div>
      <p class="muted" ${i18n('live.screenRecording.description')}</p>
      <div id="screen-recording-permission" class="notice warning screen-recording-block" hidden>
        <strong ${i18n('live.screenRecording.permissionTitle')}</strong>
        <p ${i18n('live.screenRecording.permissionBody')}</p>
        <div class="screen-recording-actions">
          <button type="button" id="screen-recording-request-permission" class="live-btn small primary" ${i18n('live.screenRecording.permissionRequest')}</button>
          <button type="button" id="screen-recording-open-settings" class="live-btn small"${hasSystemSettingsPage() ? '' : ' hidden'} ${i18n('live.screenRecording.permissionOpenSettings')}</button>
          <button type="button" id="screen-recording-recheck" class="live-btn small" ${i18n('live.screenRecording.permissionRetry')}</button>
        </div>
      </div>
      <div id="screen-recording-error" class="notice error screen-recording-block" role="alert" hidden>
        <p id="screen-recording-error-text"></p>
        <div class="screen-recording-actions">
          <button type="button" id="screen-recording-error-retry" class="live-btn small" ${i18n('live.screenRecording.retry')}</button>
        </div>
      </div>
      <div id="screen-recording-form" class="screen-recording-form">
        <label class="screen-recording-label" for="screen-recording-source" ${i18n('live.screenRecording.source')}</label>
        <div class="screen-recording-source-row">
          <select id="screen-recording-source" class="set-select"></select>
          <button type="button" id="screen-recording-refresh" class="live-btn small" ${i18n('live.screenRecording.refreshSources')}</button>
        </div>
        <fieldset class="screen-recording-quality">
          <legend class="screen-recording-label" ${i18n('live.screenRecording.quality')}</legend>
          ${quality('720p', 'live.screenRecording.quality720', true)}
          ${quality('1080p', 'live.screenRecording.quality1080', false)}
        </fieldset>
        <p id="screen-recording-quality-note" class="small-text muted"></p>
        <label class="screen-recording-choice"><input type="checkbox" id="screen-recording-mic" checked><span ${i18n('live.screenRecording.includeMic')}</span></label>
        <p class="small-text muted" ${i18n('live.screenRecording.includeMicHint')}</p>
        <p id="screen-recording-storage-note" class="small-text muted"></p>
        <p class="small-text" ${i18n('live.screenRecording.consent')}</p>
        <p id="screen-recording-session-note" class="notice warning small-text" hidden ${i18n('live.screenRecording.sessionRunning')}</p>
      </div>
      <div class="live-dialog-foot screen-recording-foot">
        <button type="button" id="screen-recording-disarm" class="live-btn danger" hidden ${i18n('live.screenRecording.disarm')}</button>
        <button type="button" id="screen-recording-cancel" class="live-btn" ${i18n('live.screenRecording.cancel')}</button>
        <button type="button" id="screen-recording-standalone" class="live-btn" ${i18n('live.screenRecording.startOnly')}</button>
        <button type="button" id="screen-recording-confirm" class="live-btn primary" ${i18n('live.screenRecording.start')}</button>
      </div>
    </div>
  </div>`;
}

// The bar and the dialog as the live screen places them.
export function screenRecordingMarkup() {
  return { bar: renderScreenRecordingBar(), dialog: renderScreenRecordingDialog() };
}
