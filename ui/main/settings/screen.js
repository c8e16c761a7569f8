// The settings screen's markup: the tab strip, one panel per area, and the
// help panel that the help screen shows. Kept free of behaviour so the shell
// can build it without loading the screen's controllers.
import { text, t } from './kit.js';
import * as audio from './audio.js';
import * as context from './context.js';
import * as recognition from './recognition.js';
import * as overlay from './overlay.js';
import * as local from './local.js';
import * as cleanup from './cleanup.js';
import * as assist from './assist.js';
import * as general from './general.js';
import * as security from './security.js';
import * as help from './help.js';
import * as account from './account-panel.js';

export const SETTINGS_AREAS = Object.freeze([
  { id: 'audio', title: 'settingsScreen.areaAudio', module: audio },
  { id: 'context', title: 'settingsScreen.areaContext', module: context },
  { id: 'recognition', title: 'settingsScreen.areaRecognition', module: recognition },
  { id: 'overlay', title: 'settingsScreen.areaOverlay', module: overlay },
  { id: 'local', title: 'settingsScreen.areaLocal', module: local },
  { id: 'cleanup', title: 'settingsScreen.areaCleanup', module: cleanup },
  { id: 'assist', title: 'settingsScreen.areaAssist', module: assist },
  { id: 'general', title: 'settingsScreen.areaGeneral', module: general },
  { id: 'security', title: 'settingsScreen.areaSecurity', module: security },
]);

export const SETTINGS_AREA_IDS = new Set(SETTINGS_AREAS.map((a) => a.id));

function tab(area, key, hidden = false) {
  const extra = hidden ? ' hidden tabindex="-1"' : '';
  return `<button type="button" class="settings-tab-btn set-nav-item" data-settings-tab="${area}" role="tab" aria-selected="false" data-i18n="${key}"${extra}>${t(key)}</button>`;
}

function panel(area) {
  return `<div class="settings-tab-panel set-panel" data-settings-panel="${area.id}" role="tabpanel" hidden>
  <header class="set-panel-head">
    ${text('span', 'nav.settings', 'class="set-crumb small-text muted"')}
    ${text('h1', area.title, 'class="title set-panel-title"')}
    <span class="set-saved small-text" data-settings-saved aria-live="polite"></span>
  </header>
  ${area.module.markup()}
</div>`;
}

export function renderSettingsScreen() {
  return `<div id="settings-modal" class="set-screen">
  <button type="button" id="close-settings" hidden tabindex="-1" aria-hidden="true"></button>
  <nav class="set-nav settings-tab-strip" role="tablist" data-i18n-aria-label="nav.settings" aria-label="${t('nav.settings')}">
    ${SETTINGS_AREAS.map((a) => tab(a.id, a.title)).join('\n    ')}
    ${tab('history', 'settings.tabHistory', true)}
    ${tab('tts', 'settings.tabTts', true)}
  </nav>
  <div class="set-body settings-content">
    ${SETTINGS_AREAS.map(panel).join('\n')}
  </div>
  ${audio.dialogsMarkup()}
</div>`;
}

export function renderHelpPanel() {
  return help.markup();
}

export function renderAccountPanel() {
  return account.markup();
}
