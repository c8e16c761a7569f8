// The screens' own binders and services as start-up calls them, in its fixed
// order. Each screen module replaces its entries when it is loaded; until
// then an entry does nothing, so the shell shows the screen's empty state.
import { liveScreenEntries } from './live/index.js';
// main.js creates the window's store; it is read only when a binder runs,
// after main.js has finished loading.
import { store } from './main.js';

const noop = () => {};
const resolved = async () => {};

export const screens = {
  bindLiveScreenControls: noop,
  bindWorkspaceControls: noop,
  bindSettingsAreaController: noop,
  bindHelpLinks: noop,
  bindMainWindowActions: noop,
  bindVoiceClone: noop,
  bindLivestreamCard: noop,
  bindScreenRecording: noop,
  bindMediaTranscription: noop,
  startCloudHistorySync: noop,
  loadDesktopRecordings: resolved,
  reloadRecordingsLibrary: noop,
  bindCustomVocabulary: noop,
  bindWordMenu: noop,
  bindTranslationCall: noop,
  createPresenceClient: () => null,
  initializeUpdater: resolved,
  startMaintenanceNoticePoll: noop,
  syncLocalAiMode: resolved,
  refreshAudioDevices: resolved,
  loadInputSourceStatuses: resolved,
  applySystemAudioFallback: async () => false,
  refreshStartControls: noop,
  bindSessionEvents: resolved,
  refreshOverlayButtons: noop,
  pushTranscriptToOverlay: noop,
  renderSpeakerLabels: noop,
  refreshOverlayPreview: noop,
  showSettingsSaved: noop,
  setPrivacyBadge: noop,
  refreshClonedVoiceState: resolved,
  loadWorkspaces: resolved,
  loadAdminOverview: resolved,
  renderTranscript: noop,
  showStatusBubble: noop,
  configureUsageEvents: noop,
  reportAppOpen: noop,
  reportSignInShown: noop,
  reportSignedIn: noop,
  markWorkspaceChoicePending: () => {
    try {
      globalThis.localStorage.setItem('parlevo.orgPickPending', '1');
    } catch {
      // Disabled storage: the choice is simply not asked.
    }
  },
  bindCallNotifications: resolved,
  selectWorkspace: noop,
  ...liveScreenEntries(() => store),
};
