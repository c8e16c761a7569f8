// The front end's default settings: the store's content until the first
// load_settings answers (and while it fails), and the fallback for a few empty
// values. They are the settings of a new record as the program declares them,
// but for three the page starts with its own: translation shown, the overlay
// shown and the session audio saved (after the first load the file's values
// hold, under the start-up rules).
import { DEFAULT_SETTINGS as NEW_SETTINGS } from './boundary.generated.js';

function frozen(value) {
  if (value && typeof value === 'object') {
    for (const item of Object.values(value)) frozen(item);
    Object.freeze(value);
  }
  return value;
}

const PAGE_START = { selectedMode: 'transcribe_translate', showOverlayWindow: true, enableAudioCapture: true };

export const DEFAULT_SETTINGS = frozen({ ...structuredClone(NEW_SETTINGS), ...PAGE_START });

// The program's built-in proxy endpoint.
export const DEFAULT_WS_URL = DEFAULT_SETTINGS.wsUrl;
