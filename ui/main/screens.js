// The screens table: what every screen offers, under the screen's name, as
// start-up calls it in its fixed order and as one screen calls another. Made
// and checked once, when the screens load: a name offered twice stops
// start-up. main.js hands the table to the modules that call it, and each
// takes from it only what it names as its needs (offers.js).
import { offers as live } from './live/index.js';
import { offers as settings } from './settings/index.js';
import { offers as notices } from './update-banner.js';
import { offers as account } from './account/entries.js';
import { offers as overlay } from './overlay-bridge.js';
import { offers as history } from './history/index.js';
import { offers as calls } from './calls/index.js';
import { offers as library } from './library/index.js';
import { offers as files } from './files/index.js';
import { offers as meetings } from './meetings/index.js';
import { offers as assist } from './assist/index.js';
import { offers as voiceClone } from './voice-clone/index.js';
import { offers as speech } from './speech/index.js';
import { offers as translate } from './translate/index.js';
import { offers as screenRecording } from './screen-recording/index.js';
import { offerTable } from './offers.js';

export { neededFrom, missingNeeds, offerTable, WiringError } from './offers.js';

export const SCREEN_OFFERS = Object.freeze([
  live, settings, notices, account, overlay, history, calls, library, files, meetings, assist, voiceClone, speech,
  translate, screenRecording,
]);

export const screens = offerTable(SCREEN_OFFERS);
