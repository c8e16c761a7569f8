// What the account offers other screens: the organizations and the usage
// events over the one account client, with the shell's account menu, the
// open tool and the account settings as their way to the page.
import { translate, showToast } from '../../shared/index.js';
import { AccountApiClient } from '../account.js';
import { accountSummary, updateAccountSummary, goToScreen, selectSettingsArea } from '../shell.js';
import { openExternal } from '../links.js';
import { createOrganizations } from './organizations.js';
import { usageEventOffers } from './usage-events.js';
import { showAdminConsole } from './admin-console.js';

const currentUser = () => {
  const profile = AccountApiClient.profile;
  return profile && profile.id !== undefined && profile.id !== null && profile.id !== ''
    ? { id: String(profile.id), email: profile.emailIsPlaceholder ? '' : String(profile.email ?? '') }
    : null;
};

export const Organizations = createOrganizations(AccountApiClient, {
  currentUser,
  showInAccountMenu: (orgs, activeOrg) => updateAccountSummary({ orgs, activeOrg }),
  openExternal,
  openAccountSettings: () => {
    selectSettingsArea('account');
    goToScreen('account');
  },
});

// The block and the account menu follow every change of the active
// organization (a choice, a sign-out, a refused request).
AccountApiClient.onActiveOrgChange((org) => {
  if (accountSummary.activeOrg?.id !== org?.id) updateAccountSummary({ activeOrg: org });
  Organizations.updateOrganizationBlock(org);
});

// Without a usable keyring the sign-in lasts for this run only: the account
// area says so, and a notice says it once after the sign-in. A locked
// keyring is told apart from none, since unlocking it helps.
let keyringNoticeShown = false;

const keyringNoticeKey = () => (AccountApiClient.sessionNotRememberedBecause === 'locked'
  ? 'account.sessionKeyringLocked' : 'account.sessionNotRemembered');

export function refreshKeyringNotice() {
  const notice = globalThis.document?.getElementById('account-keyring-notice');
  if (!notice) return;
  notice.hidden = AccountApiClient.sessionRemembered !== false;
  const key = keyringNoticeKey();
  notice.setAttribute('data-i18n', key);
  notice.textContent = translate(key);
}

AccountApiClient.onSessionRememberedChange(() => refreshKeyringNotice());

function noticeAfterSignIn() {
  refreshKeyringNotice();
  if (AccountApiClient.sessionRemembered !== false || keyringNoticeShown) return;
  keyringNoticeShown = true;
  showToast(translate(keyringNoticeKey()), 'warning', 8000);
}

export const offers = Object.freeze({
  account: {
    ...usageEventOffers,
    bindWorkspaceControls: () => {
      Organizations.bindOrganizationControls();
      refreshKeyringNotice();
    },
    loadWorkspaces: () => Organizations.loadOrganizations(),
    selectWorkspace: (userId, org) => Organizations.chooseOrganization(userId, org),
    markWorkspaceChoicePending: () => Organizations.markPickPending(),
    noticeAfterSignIn,
    showAdminConsole,
  },
});
