// The screens table: every screen's binders and services by name, as start-up
// calls them in its fixed order and as the settings areas call another
// screen's service. main.js hands the table to the modules that call it.
import { liveScreenEntries } from './live/index.js';
import { settingsScreenEntries } from './settings/index.js';
import { updateBannerEntries } from './update-banner.js';

// Names that start-up and the settings areas call but whose screens are not
// built yet. Each does nothing and answers undefined, so the shell shows the
// screen's empty state. A name leaves this list when its screen is built.
export const NOT_BUILT = Object.freeze([
  // workspaces
  'bindWorkspaceControls', 'loadWorkspaces', 'selectWorkspace',
  // recordings and the history sync
  'loadDesktopRecordings', 'reloadRecordingsLibrary', 'startCloudHistorySync',
  // voice clone
  'bindVoiceClone', 'clonedVoiceState', 'refreshClonedVoiceState', 'refreshClonedVoiceHints',
  // screen recording and media transcription
  'bindScreenRecording', 'bindMediaTranscription',
  // translation calls and presence
  'bindTranslationCall', 'bindCallNotifications', 'createPresenceClient',
  // usage events
  'configureUsageEvents', 'reportAppOpen', 'reportSignInShown', 'reportSignedIn',
  // the admin overview
  'loadAdminOverview',
  // window and overlay buttons
  'refreshOverlayButtons', 'refreshPinButton',
  // live reading of new captions and the reply assistant, fed by the store
  'refreshLiveSpeech', 'watchReplyAssist',
]);

// A sign-in leaves the workspace choice pending for the workspace screen.
function markWorkspaceChoicePending() {
  try {
    globalThis.localStorage.setItem('parlevo.orgPickPending', '1');
  } catch {
    // Disabled storage: the choice is simply not asked.
  }
}

const built = { ...liveScreenEntries, ...settingsScreenEntries, ...updateBannerEntries, markWorkspaceChoicePending };

const notBuilt = () => undefined;
for (const name of NOT_BUILT) {
  if (Object.hasOwn(built, name)) throw new Error(`screens: ${name} is built and listed as not built`);
}

export const screens = Object.freeze({
  ...Object.fromEntries(NOT_BUILT.map((name) => [name, notBuilt])),
  ...built,
});
