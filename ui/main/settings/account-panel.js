// The account screen's identity block: the badge letter of how the speech
// service is reached, who is signed in, and where the service key comes
// from. Start-up fills the three elements from the store and the profile.
import { t } from './kit.js';

export function markup() {
  return `<div class="settings-tab-panel set-panel account-panel" data-settings-panel="account" role="tabpanel" hidden>
  <div class="set-card account-identity">
    <span id="user-avatar" class="account-avatar" aria-hidden="true">?</span>
    <div class="account-ident">
      <strong id="user-name" class="account-name" data-status-key="settings.guestUser">${t('settings.guestUser')}</strong>
      <span id="api-key-source" class="account-key small-text"></span>
    </div>
  </div>
</div>`;
}
