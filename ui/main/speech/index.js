// The speech entries of the screens table: live reading on the live screen
// and the speech studio screen.
import { refreshLiveSpeech, configureLiveSpeech } from './live.js';

export { configureLiveSpeech };

export const speechEntries = Object.freeze({
  refreshLiveSpeech: (state) => refreshLiveSpeech(state),
});
