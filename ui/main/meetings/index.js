// The meetings screen for the main window: one controller for the whole run,
// drawn into the screen's section after every shell render.
import { translate, formatMessage } from '../../shared/index.js';
import { registerLanguageRefresh } from '../../shared/language-switch.js';
import { AccountApiClient, accountApi, onSignOut } from '../account.js';
import { onScreenShown } from '../shell.js';
import { createMeetingsController } from './controller.js';
import { bindMeetingsView, drawMeetings } from './view.js';

const texts = { t: translate, format: formatMessage };
let root = null;

const showing = () => Boolean(root?.isConnected && !root.closest('[data-screen-panel]')?.hidden);

const controller = createMeetingsController({
  meetings: accountApi.meetings,
  hasSession: () => AccountApiClient.hasSession(),
  t: translate,
  render: (state) => {
    if (root?.isConnected) drawMeetings(root, state, texts);
  },
});

export const meetingsController = controller;

let wired = false;

function wireOnce() {
  if (wired) return;
  wired = true;
  onSignOut(() => controller.reset());
  AccountApiClient.onActiveOrgChange(() => controller.reset({ reload: showing() && AccountApiClient.hasSession() }));
  registerLanguageRefresh('meetings', () => controller.rerender());
}

// Called after every render of the shell.
export function bindMeetingsScreen() {
  wireOnce();
  const section = document.querySelector('[data-screen-panel="meetings"]');
  root = section?.querySelector('#meetings-root') ?? null;
  if (!root) return;
  bindMeetingsView(root, controller);
  controller.rerender();
  onScreenShown('meetings', () => controller.open());
}

export const offers = Object.freeze({ meetings: { bindMeetingsScreen } });
