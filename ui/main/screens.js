// The screens table: every screen's binders and services by name, as start-up
// calls them in its fixed order and as the settings areas call another
// screen's service. main.js hands the table to the modules that call it.
import { liveScreenEntries } from './live/index.js';
import { settingsScreenEntries } from './settings/index.js';
import { updateBannerEntries } from './update-banner.js';
import { accountEntries } from './account/entries.js';
import { overlayBridgeEntries } from './overlay-bridge.js';
import { historyEntries } from './history/index.js';
import { callEntries } from './calls/index.js';
import { libraryEntries } from './library/index.js';
import { fileTranscriptionEntries } from './files/index.js';
import { meetingsEntries } from './meetings/index.js';
import { assistEntries } from './assist/index.js';
import { voiceCloneEntries } from './voice-clone/index.js';
import { speechEntries } from './speech/index.js';
import { translateEntries } from './translate/index.js';
import { screenRecordingEntries } from './screen-recording/index.js';

// Names that start-up and the settings areas may call before their screen is
// built. Each does nothing and answers undefined, so the shell shows the
// screen's empty state. Every screen is built now: the list is empty.
export const NOT_BUILT = Object.freeze([]);

const built = {
  ...liveScreenEntries, ...settingsScreenEntries, ...updateBannerEntries, ...accountEntries, ...overlayBridgeEntries,
  ...historyEntries, ...callEntries, ...libraryEntries, ...fileTranscriptionEntries, ...meetingsEntries, ...assistEntries,
  ...voiceCloneEntries, ...speechEntries, ...translateEntries,
  ...screenRecordingEntries,
};

const notBuilt = () => undefined;
for (const name of NOT_BUILT) {
  if (Object.hasOwn(built, name)) throw new Error(`screens: ${name} is built and listed as not built`);
}

export const screens = Object.freeze({
  ...Object.fromEntries(NOT_BUILT.map((name) => [name, notBuilt])),
  ...built,
});
