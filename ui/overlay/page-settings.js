// The settings the overlay page reads from the program: all of them at
// start-up, and the speaker names again when they may have changed. Each
// takes the page's parts `o`.
import { setUiLanguage } from '../shared/index.js';
import { loadedSettings } from './page-rules.js';

export async function loadSettings(o) {
  const { page } = o;
  const loaded = await o.invoke('load_settings', {});
  page.settings = loadedSettings(page.settings, loaded?.settings);
  if (page.settings.uiLanguage) setUiLanguage(page.settings.uiLanguage);
  page.lastBroadcastView = o.overlay().textView;
}

export async function reloadSpeakerLabels(o) {
  try {
    const answer = await o.invoke('load_settings', {});
    o.page.settings.speakerLabels = answer?.settings?.speakerLabels ?? {};
  } catch {
    // the labels stay as they were
  }
}
