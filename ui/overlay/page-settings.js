// The settings the overlay page reads from the program: all of them at
// start-up, and the speaker names again when they may have changed. Each
// takes the page's parts `o`.
import { setUiLanguage } from '../shared/index.js';
import { loadedSettings } from './page-rules.js';
import { CLEANUP_FIELDS } from '../shared/caption-lines.js';

export async function loadSettings(o) {
  const { page } = o;
  const loaded = await o.invoke('load_settings', {});
  page.settings = loadedSettings(page.settings, loaded?.settings);
  if (page.settings.uiLanguage) setUiLanguage(page.settings.uiLanguage);
  page.lastBroadcastView = o.overlay().textView;
}

// After a save: the speaker names, and what the text clean-up reads, so the
// captions read as the main window's do. The settings record is a new one:
// the lines made under the old one are not taken again.
export async function reloadSpeakerLabels(o) {
  try {
    const answer = await o.invoke('load_settings', {});
    const loaded = answer?.settings ?? {};
    const next = { ...o.page.settings, speakerLabels: loaded.speakerLabels ?? {} };
    for (const field of CLEANUP_FIELDS) if (Object.hasOwn(loaded, field)) next[field] = loaded[field];
    o.page.settings = next;
  } catch {
    // the labels stay as they were
  }
}
