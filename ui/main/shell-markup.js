// The screen shell's markup: title bar, sidebar with the account button and
// menu, one section per screen with each screen's own markup, the activity
// log panel and the hidden controls.
import { translate, escapeHtml } from '../shared/index.js';
import { icon } from './icons.js';
import { renderSettingsScreen, renderHelpPanel, renderAccountPanel } from './settings/screen.js';
import { renderLiveScreen } from './live/markup.js';
import { screenRecordingMarkup } from './screen-recording/markup.js';
import { renderRecordingsScreen } from './library/markup.js';
import { renderFileJobsScreen } from './files/jobs-screen.js';

// Sidebar order; "studio" has no section and opens the web studio.
const NAV_ITEMS = [
  ['live', 'nav.live', 'mic'],
  ['recordings', 'nav.recordings', 'document'],
  ['meetings', 'nav.meetings', 'columns'],
  ['translate', 'nav.translate', 'translate'],
  ['fileJobs', 'nav.fileJobs', 'file'],
  ['call', 'nav.call', 'phone'],
  ['tts', 'nav.tts', 'speaker'],
];

// Section order, with each screen's title and its empty state until the
// screen's own content is there.
const SCREENS = [
  ['live', 'nav.live', 'mic', 'live.emptyTitle', 'live.emptyBody'],
  ['recordings', 'nav.recordings', 'document', 'recordings.emptyTitle', 'recordings.emptyBody'],
  ['meetings', 'nav.meetings', 'columns', 'meetings.emptyTitle', 'meetings.emptyDesc'],
  ['translate', 'nav.translate', 'translate', 'imageTranslateDesktop.noContentYet', null],
  ['fileJobs', 'nav.fileJobs', 'file', 'fileJobs.empty', null],
  ['tts', 'nav.tts', 'speaker', 'tts.empty', null],
  ['call', 'nav.call', 'phone', 'call.direct.recentEmpty', 'call.direct.recentEmptyHint'],
  ['settings', 'settings.title', 'gear', null, null],
  ['account', 'nav.account', 'person', null, null],
  ['help', 'nav.help', 'question', 'help.moreTitle', null],
];

function navItem(id, key, iconName) {
  const current = id === 'live' ? ' aria-current="page"' : '';
  return `<button type="button" class="nav-item" data-goto="${id}"${current} data-i18n-title="${key}" data-i18n-aria-label="${key}" title="${escapeHtml(translate(key))}" aria-label="${escapeHtml(translate(key))}">${icon(iconName)}<span class="nav-label" data-i18n="${key}">${escapeHtml(translate(key))}</span></button>`;
}

function emptyState(iconName, titleKey, bodyKey) {
  if (!titleKey) return '';
  const body = bodyKey ? `<p class="screen-empty-body" data-i18n="${bodyKey}">${escapeHtml(translate(bodyKey))}</p>` : '';
  return `<div class="screen-empty">${icon(iconName, 'screen-empty-icon')}<p class="screen-empty-title" data-i18n="${titleKey}">${escapeHtml(translate(titleKey))}</p>${body}</div>`;
}

function screenSection([id, titleKey, iconName, emptyTitle, emptyBody]) {
  const hidden = id === 'live' ? '' : ' hidden';
  if (id === 'settings') return `<section class="app-screen settings-screen" data-screen-panel="settings"${hidden}>${renderSettingsScreen()}</section>`;
  if (id === 'live') return `<section class="app-screen live-screen" data-screen-panel="live">${renderLiveScreen(screenRecordingMarkup())}</section>`;
  if (id === 'recordings') return `<section class="app-screen recordings-screen" data-screen-panel="recordings"${hidden}>${renderRecordingsScreen()}</section>`;
  if (id === 'account') return `<section class="app-screen" data-screen-panel="account"${hidden}><header class="screen-head"><h1 class="title" data-i18n="${titleKey}">${escapeHtml(translate(titleKey))}</h1></header>${renderAccountPanel()}</section>`;
  if (id === 'fileJobs') return `<section class="app-screen" data-screen-panel="fileJobs"${hidden}>${renderFileJobsScreen(translate, escapeHtml)}</section>`;
  if (id === 'meetings') return `<section class="app-screen meetings-screen" data-screen-panel="meetings"${hidden}><header class="screen-head"><h1 class="title" data-i18n="${titleKey}">${escapeHtml(translate(titleKey))}</h1></header><div id="meetings-root" class="meetings-root"></div></section>`;
  if (id === 'help') return `<section class="app-screen" data-screen-panel="help"${hidden}><header class="screen-head"><h1 class="title" data-i18n="${titleKey}">${escapeHtml(translate(titleKey))}</h1></header>${renderHelpPanel()}</section>`;
  return `<section class="app-screen" data-screen-panel="${id}"${hidden}>
      <header class="screen-head"><h1 class="title" data-i18n="${titleKey}">${escapeHtml(translate(titleKey))}</h1></header>
      ${emptyState(iconName, emptyTitle, emptyBody)}
    </section>`;
}

function themeRadio(mode, key, iconName) {
  return `<button type="button" role="radio" class="acct-theme-pick" data-theme-pick="${mode}" aria-checked="false" data-i18n-title="${key}">${icon(iconName)}<span data-i18n="${key}">${escapeHtml(translate(key))}</span></button>`;
}

function accountMenu() {
  // A popup of fields and items: a select has no place inside an ARIA menu,
  // so the popup is a dialog and only its items form the menu.
  return `<div id="acct-menu" class="acct-menu" role="dialog" data-i18n-aria-label="accountMenu.title" aria-label="${escapeHtml(translate('accountMenu.title'))}" hidden>
      <div class="acct-menu-head">
        <span class="acct-avatar" data-acct-initials></span>
        <span class="acct-menu-ident"><strong data-acct-name></strong><span class="small-text muted" data-acct-email></span></span>
      </div>
      <div class="acct-menu-field" data-acct-scope-field hidden>
        <span class="small-text muted" data-i18n="accountMenu.useHoursOf">${escapeHtml(translate('accountMenu.useHoursOf'))}</span>
        <div class="acct-scope" role="radiogroup" data-i18n-aria-label="accountMenu.useHoursOf" aria-label="${escapeHtml(translate('accountMenu.useHoursOf'))}" data-acct-scope></div>
      </div>
      <div class="acct-menu-field">
        <span class="small-text muted" data-i18n="accountMenu.theme">${escapeHtml(translate('accountMenu.theme'))}</span>
        <div class="acct-theme" role="radiogroup" data-i18n-aria-label="accountMenu.theme" aria-label="${escapeHtml(translate('accountMenu.theme'))}">
          ${themeRadio('light', 'settings.themeLight', 'sun')}${themeRadio('dark', 'settings.themeDark', 'moon')}${themeRadio('system', 'settings.themeSystem', 'monitor')}
        </div>
      </div>
      <div class="acct-menu-field" role="group" aria-labelledby="am-locale-label">
        <span id="am-locale-label" class="small-text muted" data-i18n="settings.uiLanguage">${escapeHtml(translate('settings.uiLanguage'))}</span>
        <select id="am-locale" class="set-select" aria-labelledby="am-locale-label"></select>
      </div>
      <div class="acct-menu-items" role="menu" data-i18n-aria-label="accountMenu.title" aria-label="${escapeHtml(translate('accountMenu.title'))}">
      <div class="acct-menu-sep" role="separator"></div>
      <button type="button" role="menuitem" class="acct-menu-item" data-goto="account">${icon('card')}<span data-i18n="nav.account">${escapeHtml(translate('nav.account'))}</span></button>
      <button type="button" role="menuitem" class="acct-menu-item" data-goto="settings" data-goto-area="security">${icon('shield')}<span data-i18n="accountMenu.security">${escapeHtml(translate('accountMenu.security'))}</span></button>
      <div class="acct-menu-sep" role="separator"></div>
      <button type="button" role="menuitem" class="acct-menu-item danger" data-acct-signout>${icon('signout')}<span data-i18n="settingsScreen.logout">${escapeHtml(translate('settingsScreen.logout'))}</span></button>
      </div>
    </div>`;
}

function windowButton(id, key, iconName, extraClass = '') {
  return `<button type="button" id="${id}" class="win-btn ${extraClass}" data-i18n-title="${key}" data-i18n-aria-label="${key}" title="${escapeHtml(translate(key))}">${icon(iconName)}</button>`;
}

export function renderAppShell() {
  return `<div class="shell" data-screen="live" data-sidebar="expanded">
  <a href="#start-btn" class="skip-link" data-goto="live" data-goto-focus="start-btn" data-i18n="nav.skipToSession">${escapeHtml(translate('nav.skipToSession'))}</a>
  <header class="app-header" data-window-drag-region>
    <button type="button" id="sidebar-toggle-btn" class="win-btn sidebar-toggle-btn" aria-controls="app-sidebar" aria-expanded="true" data-i18n-title="nav.toggleSidebar" data-i18n-aria-label="nav.toggleSidebar">${icon('sidebar')}</button>
    <img class="app-logo" src="/mark.svg" width="20" height="20" alt="" data-window-drag-region>
    <span id="app-brand" class="brand" data-i18n="app.brand" translate="no">Parlevo</span>
    <div class="app-header-spacer" data-window-drag-region></div>
    <div class="app-header-actions">
      <span class="app-header-divider" aria-hidden="true"></span>
      ${windowButton('main-center-btn', 'ui.centerWindow', 'center')}
      ${windowButton('main-pin-btn', 'ui.enableAlwaysOnTop', 'pin')}
      ${windowButton('main-min-btn', 'ui.minimizeWindow', 'minimize')}
      ${windowButton('main-close-btn', 'ui.closeWindow', 'close', 'danger')}
    </div>
  </header>
  <div id="incoming-call-banner" class="incoming-call-banner" role="dialog" hidden>
    <strong class="incoming-call-title"></strong><span class="incoming-call-meta"></span><span class="incoming-call-save"></span>
    <select id="incoming-call-language"></select>
    <input type="checkbox" id="incoming-call-ring-toggle" checked>
    <button type="button" id="incoming-call-accept"></button><button type="button" id="incoming-call-decline"></button>
  </div>
  <div id="incoming-call-notice" role="status" hidden></div>
  <div class="app-body">
    <nav id="app-sidebar" class="app-sidebar" data-i18n-aria-label="nav.main" aria-label="${escapeHtml(translate('nav.main'))}">
      ${NAV_ITEMS.map(([id, key, iconName]) => navItem(id, key, iconName)).join('\n      ')}
      <div class="nav-group" data-i18n="nav.onWeb">${escapeHtml(translate('nav.onWeb'))}</div>
      <button type="button" class="nav-item" data-goto="studio" data-i18n-title="nav.studioOpenWeb" data-i18n-aria-label="nav.studioOpenWeb" title="${escapeHtml(translate('nav.studioOpenWeb'))}">${icon('film')}<span class="nav-label" data-i18n="nav.studio" translate="no">${escapeHtml(translate('nav.studio'))}</span>${icon('external', 'nav-external')}</button>
      <div class="nav-bottom">
        ${navItem('settings', 'nav.settings', 'gear')}
        ${navItem('help', 'nav.help', 'question')}
        <div class="acct-wrap">
          <button type="button" id="acct-btn" class="acct-btn" aria-haspopup="dialog" aria-expanded="false" aria-controls="acct-menu">
            <span class="acct-avatar" data-acct-initials-badge aria-hidden="true"></span>
            <span class="acct-ident"><span class="acct-name" data-acct-name></span> <span class="acct-small small-text muted" data-acct-small></span></span>
            ${icon('chevron', 'acct-chevron')}
          </button>
        </div>
      </div>
    </nav>
    ${accountMenu()}
    <main class="app-content">
      <div id="maintenance-banner" class="maintenance-banner" role="status" aria-live="polite" hidden></div>
      ${SCREENS.map(screenSection).join('\n      ')}
    </main>
  </div>
  <div id="log-panel" class="log-panel">
    <div class="log-panel-head"><span data-i18n="settings.systemLogs">${escapeHtml(translate('settings.systemLogs'))}</span><button type="button" id="close-logs" class="set-btn small" data-i18n="settings.close">${escapeHtml(translate('settings.close'))}</button></div>
    <div id="ws-log" class="log-content"></div>
  </div>
  <div class="hidden" hidden>
    <button type="button" id="settings-btn" tabindex="-1" aria-hidden="true"></button>
    <button type="button" id="studio-btn" tabindex="-1" aria-hidden="true"></button>
    <select id="selected-input-source"><option value="microphone">Microphone</option><option value="system_audio">System Audio</option><option value="both">Both</option></select>
    <input type="hidden" id="source-language-hints">
    <select id="context-preset"></select>
    <select id="test-mode"><option value="mic_test">mic_test</option></select>
  </div>
</div>`;
}
