// The screens table: every screen's binders and services by name, as start-up
// calls them in its fixed order and as the settings areas call another
// screen's service. main.js hands the table to the modules that call it.
import { liveScreenEntries } from './live/index.js';
import { settingsScreenEntries } from './settings/index.js';
import { updateBannerEntries } from './update-banner.js';
import { accountEntries } from './account/entries.js';
import { overlayBridgeEntries } from './overlay-bridge.js';
import { historyEntries } from './history/index.js';
import { screenRecordingEntries } from './screen-recording/index.js';

// Names that start-up and the settings areas call but whose screens are not
// built yet. Each does nothing and answers undefined, so the shell shows the
// screen's empty state. A name leaves this list when its screen is built.
export const NOT_BUILT = Object.freeze([
  // recordings and the history sync
  'reloadRecordingsLibrary',
  // voice clone
  'bindVoiceClone', 'clonedVoiceState', 'refreshClonedVoiceState', 'refreshClonedVoiceHints',
  // screen recording and media transcription
  'bindMediaTranscription',
  // translation calls and presence
  'bindTranslationCall', 'bindCallNotifications', 'createPresenceClient',
  // live reading of new captions and the reply assistant, fed by the store
  'refreshLiveSpeech', 'watchReplyAssist',
]);

const built = {
  ...liveScreenEntries, ...settingsScreenEntries, ...updateBannerEntries, ...accountEntries, ...overlayBridgeEntries,
  ...historyEntries, ...screenRecordingEntries,
};

const notBuilt = () => undefined;
for (const name of NOT_BUILT) {
  if (Object.hasOwn(built, name)) throw new Error(`screens: ${name} is built and listed as not built`);
}

export const screens = Object.freeze({
  ...Object.fromEntries(NOT_BUILT.map((name) => [name, notBuilt])),
  ...built,
});
