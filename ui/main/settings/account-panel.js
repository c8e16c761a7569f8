// The account screen's identity block: the badge letter of how the speech
// service is reached, who is signed in, and where the service key comes
// from. Start-up fills the three elements from the store and the profile.
// Below it the organization block (hidden without organizations), the
// notice that the sign-in lasts for this run only (shown without a usable
// keyring) and the card of what a session keeps of its sound, whose two
// switches are fields of the settings form.
import { t, text, switchRow, hint } from './kit.js';

export function markup() {
  return `<div class="settings-tab-panel set-panel account-panel" data-settings-panel="account" role="tabpanel" hidden>
  <div class="set-card account-identity">
    <span id="user-avatar" class="account-avatar" aria-hidden="true">?</span>
    <div class="account-ident">
      <strong id="user-name" class="account-name" data-status-key="settings.guestUser">${t('settings.guestUser')}</strong>
      <span id="api-key-source" class="account-key small-text"></span>
    </div>
  </div>
  ${text('p', 'account.sessionNotRemembered', 'id="account-keyring-notice" class="set-hint small-text account-keyring-notice" role="status" hidden')}
  <div class="set-card org-context" id="org-context-block" hidden>
    <label class="set-row-title" for="org-context-select" data-i18n="org.contextTitle">${t('org.contextTitle')}</label>
    <select id="org-context-select" class="set-input"></select>
    <p id="org-context-notice" class="small-text muted"></p>
    <button type="button" id="org-context-badge" class="org-context-badge small-text" hidden></button>
    <a href="#" id="org-context-manage" class="small-text" data-i18n="org.manage">${t('org.manage')}</a>
  </div>
  <div class="set-card account-audio" id="account-audio-card">
    ${text('h2', 'settings.audioCapture', 'class="set-group-title"')}
    ${switchRow('enable-audio-capture', 'settings.enableAudioCapture', { checked: true })}
    ${switchRow('save-translated-voice', 'settings.saveTranslatedVoice', { extra: text('span', 'settings.saveTranslatedVoiceHint', 'id="save-translated-voice-hint" class="set-row-desc small-text muted"') })}
    ${hint('account.audioSaveLocalHint')}
  </div>
</div>`;
}
