// The general area: interface language and theme, start-up, calls, the
// service address, and the hidden export and management sections.
import {
  translate, errorMessageOf, escapeHtml, UI_LANGUAGES, SETTINGS_UI_LANGUAGE_ORDER,
  saveThemePreference, applyTheme, setLocalizedText,
} from '../../shared/index.js';
import { flagUrlFor } from '../../shared/settings-model.js';
import { changeUiLanguage, refreshThemeControls } from '../../shared/language-switch.js';
import { group, text, t, switchRow, selectField, button, statusLine, textInput, options } from './kit.js';
import { el, service, invoke } from './env.js';

const LANGUAGE_NAMES = new Map(UI_LANGUAGES.map((l) => [l.code, l.name]));

function languageOptions() {
  return SETTINGS_UI_LANGUAGE_ORDER.map((code) => `<option value="${code}">${escapeHtml(LANGUAGE_NAMES.get(code) ?? code)}</option>`).join('');
}

function keyCap(attr, fallback) {
  return `<kbd class="set-kbd" ${attr}>${fallback}</kbd>`;
}

function shortcut(letter, key) {
  return `<span class="set-shortcut">${keyCap('data-shortcut-mod', 'Ctrl')}${keyCap('data-shortcut-shift', 'Shift')}<kbd class="set-kbd">${letter}</kbd>${text('span', key, 'class="small-text muted"')}</span>`;
}

export function markup() {
  return [
    group({ title: 'settings.devSettings' }, `
  <label class="set-field">${text('span', 'settings.uiLanguage')}
    <span class="set-language-row"><img id="ui-language-flag" class="flag-icon" src="/flags/auto.svg" alt="" width="20" height="15"><select id="ui-language" class="set-select">${languageOptions()}</select></span>
  </label>
  ${selectField('theme-mode-select', 'settings.theme', [['system', 'settings.themeSystem'], ['light', 'settings.themeLight'], ['dark', 'settings.themeDark']], { segmented: true })}`),
    group({ title: 'settingsScreen.startupTitle' }, `
  ${switchRow('launch-at-login-toggle', 'settings.launchAtLogin')}
  ${statusLine('launch-at-login-status', 'settings.launchAtLoginChecking')}
  <div class="set-row set-shortcuts">${text('span', 'settings.globalShortcuts', 'class="set-row-title"')}${shortcut('A', 'settings.shortcutOpenApp')}${shortcut('O', 'settings.shortcutToggleOverlay')}</div>`),
    group({ title: 'call.settings.title' }, `
  ${switchRow('call-system-notification-toggle', 'settings.callSystemNotification', { descKey: 'settings.callSystemNotificationDesc', checked: true })}
  <div id="call-settings-block" class="set-call-block">
    ${textInput('call-settings-handle', { labelKey: 'call.settings.handleLabel', placeholderKey: 'call.settings.handlePlaceholder', max: 21 })}
    <label class="set-field">${text('span', 'call.settings.reachabilityLabel')}<select id="call-settings-reachability" class="set-select">${options([['everyone', 'call.settings.reachabilityEveryone'], ['contacts', 'call.settings.reachabilityContacts'], ['nobody', 'call.settings.reachabilityNobody']])}</select></label>
    <label class="set-row set-check"><input type="checkbox" id="call-settings-missed-email" checked>${text('span', 'call.settings.missedEmailLabel')}</label>
    <label class="set-row set-check"><input type="checkbox" id="call-settings-ring" checked>${text('span', 'call.settings.ringLabel')}</label>
    <div class="set-actions">${button('call-settings-save', 'call.settings.save', 'set-btn primary')}</div>
    ${statusLine('call-settings-status')}
  </div>`),
    group({ title: 'settings.websocketUrl' }, `
  <input type="url" id="ws-url" class="set-input" data-i18n-aria-label="settings.websocketUrl" aria-label="${t('settings.websocketUrl')}" spellcheck="false">`),
    group({ title: 'settings.export', hidden: true, cls: 'hidden' }, `
  <div class="set-actions">${button('export-txt-btn', 'settings.exportTxt')}${button('export-json-btn', 'settings.exportJson')}</div>
  ${statusLine('export-status')}`),
    `<section id="admin-section" class="set-group hidden" hidden>
  <div class="set-group-label">${text('h2', 'settings.adminConsole', 'class="set-group-title"')}</div>
  <div class="set-card">
    <div id="admin-overview-list"></div><div id="admin-users-list"></div><div id="admin-sessions-list"></div>
    <input type="search" id="admin-active-session-filter" class="set-input" data-i18n-placeholder="settings.adminActiveSessionFilterPlaceholder" placeholder="${t('settings.adminActiveSessionFilterPlaceholder')}">
    ${button('admin-active-sessions-refresh-btn', 'settings.refresh')}
    <div id="admin-active-sessions-list"></div>
    <p id="admin-action-status" class="small-text"></p>
  </div>
</section>`,
  ].join('\n');
}

export function refreshLanguageFlags() {
  const pairs = [['ui-language', 'ui-language-flag']];
  for (const [selectId, flagId] of pairs) {
    const select = el(selectId);
    const flag = el(flagId);
    if (select && flag) flag.src = flagUrlFor(select.value);
  }
  service('refreshLanguageFlags');
}

function setLaunchStatus(render, colour) {
  const status = el('launch-at-login-status');
  if (!status) return;
  setLocalizedText(status, render);
  status.style.color = colour;
}

async function onLaunchAtLogin(toggle) {
  const wanted = toggle.checked;
  toggle.disabled = true;
  try {
    const enabled = Boolean(await invoke('set_launch_at_login_enabled', { enabled: wanted }));
    toggle.checked = enabled;
    setLaunchStatus(() => translate(enabled ? 'settings.launchAtLoginEnabled' : 'settings.launchAtLoginDisabled'),
      enabled ? 'var(--accent-cyan)' : 'var(--text-muted)');
  } catch (error) {
    toggle.checked = !wanted;
    const detail = errorMessageOf(error);
    setLaunchStatus(() => `${translate('settings.launchAtLoginFailed')}: ${detail}`, 'var(--danger)');
  } finally {
    toggle.disabled = false;
  }
}

// The theme choice shown as it is stored.
export function showThemeMode(mode) {
  const select = el('theme-mode-select');
  if (select && select.value !== mode) select.value = mode;
}

export function bind() {
  el('ui-language')?.addEventListener('change', (event) => {
    refreshLanguageFlags();
    void changeUiLanguage(event.target.value);
  });
  el('theme-mode-select')?.addEventListener('change', (event) => {
    const mode = event.target.value || 'system';
    saveThemePreference(mode);
    applyTheme(mode);
    refreshThemeControls();
  });
  const toggle = el('launch-at-login-toggle');
  toggle?.addEventListener('change', () => void onLaunchAtLogin(toggle));
  for (const [id, format] of [['export-txt-btn', 'txt'], ['export-json-btn', 'json']]) {
    el(id)?.addEventListener('click', () => service('exportShownTranscript', format));
  }
  refreshLanguageFlags();
}
