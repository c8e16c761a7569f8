// The settings screen's behaviour: the area controller, the saved
// indicator, the form's fields and the listeners of every area, and the few
// controls the same binding step handles outside the screen (window
// buttons, activity log, the legacy opener), and what the screen offers
// other screens.
import { translate, applyTranslations, getUiLanguage, setLocalizedText } from '../../shared/index.js';
import { goToScreen, currentSettingsAreaId, selectSettingsArea, mainWindowHandle } from '../shell.js';
import { windowCall } from '../shell-services.js';
import { SETTINGS_AREAS, SETTINGS_AREA_IDS } from './screen.js';
import { el, store, bubble, service, configureSettingsEnv } from './env.js';
import { refreshOverlayPreview } from './overlay.js';
import { bindHelpLinks } from './help.js';
import { watchDeviceChanges } from './audio.js';
import { applySyncedEngineModePreference } from '../../shared/account-settings.js';
import { listen } from '../../shared/bridge.js';
import { renderAutoLocalProfile, recommendationText, setPrivacyBadge, bindLocalAiEvents } from './local-ai.js';
import { refreshLocalModelPanels } from './local.js';
import { bindVocabulary, renderVocabularyList } from './vocabulary.js';
import { renderPresetList } from './context.js';
import { bindSettingsForm, applySettingsToForm } from './form.js';

export { SETTINGS_AREAS, configureSettingsEnv, refreshOverlayPreview, applySettingsToForm };
export { showThemeMode } from './general.js';

const SAVED_VISIBLE_MS = 4000;
const LOG_MESSAGE_MAX = 500;

let nav = null;
let savedTimer = null;

// --- key caps ------------------------------------------------------------------

export function usesMacKeys(platformText) {
  return /Mac|iPhone|iPad/.test(String(platformText ?? ''));
}

export function keyCapTexts(platformText) {
  return usesMacKeys(platformText) ? { mod: '⌘', shift: '⇧' } : { mod: 'Ctrl', shift: 'Shift' };
}

function platformText() {
  return navigator.userAgentData?.platform || navigator.platform || navigator.userAgent || '';
}

export function applyKeyCaps(root = document, platform = platformText()) {
  const caps = keyCapTexts(platform);
  for (const node of root.querySelectorAll('[data-shortcut-mod]')) node.textContent = caps.mod;
  for (const node of root.querySelectorAll('[data-shortcut-shift]')) node.textContent = caps.shift;
}

// --- the area controller -----------------------------------------------------

function screenForArea(area) {
  if (area === 'account') return 'account';
  if (area === 'help') return 'help';
  return 'settings';
}

const controllerRoots = new WeakSet();

export function bindSettingsAreaController(pageRoot = document, navigator = defaultNavigator()) {
  nav = navigator;
  const modal = pageRoot.querySelector('#settings-modal');
  const shell = pageRoot.querySelector('.shell');
  if (!shell || controllerRoots.has(shell)) return;
  controllerRoots.add(shell);
  if (modal) {
    new MutationObserver(() => {
      if (!modal.classList.contains('open')) return;
      modal.classList.remove('open');
      const area = nav.currentArea();
      nav.selectArea(area);
      nav.goTo(screenForArea(area));
    }).observe(modal, { attributes: true, attributeFilter: ['class'] });
  }
  shell.addEventListener('click', (event) => {
    const trigger = event.target.closest?.('[data-goto]');
    if (!trigger || !shell.contains(trigger)) return;
    const target = trigger.getAttribute('data-goto');
    if (target === 'settings') {
      const wanted = trigger.getAttribute('data-goto-area');
      if (wanted && SETTINGS_AREA_IDS.has(wanted)) nav.selectArea(wanted);
      else {
        const current = nav.currentArea();
        nav.selectArea(SETTINGS_AREA_IDS.has(current) ? current : 'audio');
      }
    } else if (target === 'account' || target === 'help') {
      nav.selectArea(target);
    }
  });
  // The tabs answer as soon as the shell shows, before the later binders.
  for (const tabButton of shell.querySelectorAll('[data-settings-tab]')) {
    tabButton.addEventListener('click', () => nav.selectArea(tabButton.getAttribute('data-settings-tab')));
  }
  applyKeyCaps(pageRoot);
}

function defaultNavigator() {
  return {
    goTo: goToScreen,
    currentArea: currentSettingsAreaId,
    selectArea: (area) => selectSettingsArea(area),
    translate,
    language: getUiLanguage,
  };
}

// --- the saved indicator ----------------------------------------------------------

export function showSettingsSaved(now = new Date()) {
  if (!nav) return;
  // Drawn again in a new language while it is shown.
  const message = () => {
    let time;
    try {
      time = new Intl.DateTimeFormat(nav.language(), { timeStyle: 'short' }).format(now);
    } catch {
      time = now.toLocaleTimeString();
    }
    return nav.translate('settingsScreen.saved').split('{time}').join(time);
  };
  const marks = [...document.querySelectorAll('[data-settings-saved]')];
  for (const mark of marks) {
    setLocalizedText(mark, message);
    mark.classList.add('is-visible');
  }
  clearTimeout(savedTimer);
  savedTimer = setTimeout(() => {
    for (const mark of document.querySelectorAll('[data-settings-saved]')) mark.classList.remove('is-visible');
  }, SAVED_VISIBLE_MS);
}

// --- window buttons ------------------------------------------------------------------

const windowCalls = {
  minimize: () => windowCall('minimize'),
  center: () => windowCall('center'),
  close: () => windowCall('close'),
  isAlwaysOnTop: () => windowCall('is_always_on_top'),
  setAlwaysOnTop: (value) => windowCall('set_always_on_top', { value }),
};

async function windowAction(action) {
  if (!mainWindowHandle()) {
    console.warn('[Settings] Window not initialized');
    return false;
  }
  try {
    await action(windowCalls);
    return true;
  } catch (error) {
    console.warn('[Settings] window action failed:', error);
    return false;
  }
}

function bindWindowButtons() {
  el('main-min-btn')?.addEventListener('click', () => void windowAction((w) => w.minimize()));
  el('main-center-btn')?.addEventListener('click', async () => {
    if (await windowAction((w) => w.center())) bubble(translate('status.windowCentered'), 1200);
  });
  el('main-close-btn')?.addEventListener('click', () => void windowAction((w) => w.close()));
  el('main-pin-btn')?.addEventListener('click', async () => {
    let on = false;
    const done = await windowAction(async (w) => {
      on = !(await w.isAlwaysOnTop());
      await w.setAlwaysOnTop(on);
    });
    if (!done) return;
    service('refreshPinButton', on);
    bubble(translate(on ? 'status.alwaysOnTopOn' : 'status.alwaysOnTopOff'), 1400);
  });
  el('app-brand')?.addEventListener('dblclick', () => void windowAction((w) => w.center()));
}

// --- activity log -----------------------------------------------------------------------

export function logEntryText(value) {
  let message;
  if (value instanceof Error) message = value.stack || value.message;
  else if (value && typeof value === 'object' && (value.stack || value.message)) message = value.stack || value.message;
  else message = String(value);
  return String(message).slice(0, LOG_MESSAGE_MAX);
}

function addLog(category, level, message) {
  store()?.addLog({ tsMs: Date.now(), level, category, message });
}

let globalHandlers = false;

function installLogHandlers() {
  if (globalHandlers) return;
  globalHandlers = true;
  document.addEventListener('keydown', (event) => {
    if (!(event.ctrlKey && event.shiftKey && event.code === 'KeyL')) return;
    const panel = el('log-panel');
    if (!panel) return;
    event.preventDefault();
    panel.classList.toggle('open');
  });
  window.addEventListener('unhandledrejection', (event) => addLog('js', 'error', logEntryText(event.reason)));
  window.addEventListener('error', (event) => {
    const message = String(event.message ?? '');
    if (/resizeobserver loop/i.test(message)) return;
    addLog('js', 'error', logEntryText(event.error?.message ?? message));
  });
}

function bindActivityLog() {
  el('ws-log')?.addEventListener('dblclick', () => el('log-panel')?.classList.toggle('open'));
  el('close-logs')?.addEventListener('click', () => el('log-panel')?.classList.remove('open'));
  installLogHandlers();
}

// --- the binding step ------------------------------------------------------------------


function bindOpeners() {
  const modal = el('settings-modal');
  el('settings-btn')?.addEventListener('click', () => {
    if (!modal) return;
    applyTranslations(modal);
    selectSettingsArea(currentSettingsAreaId());
    modal.classList.add('open');
  });
  el('close-settings')?.addEventListener('click', () => modal?.classList.remove('open'));
}

const boundScreens = new WeakSet();

export function bindSettingsUiEvents() {
  const modal = el('settings-modal');
  if (!modal || boundScreens.has(modal)) return;
  boundScreens.add(modal);
  // The fields first: an area's own listener finds its field in the store.
  bindSettingsForm();
  for (const area of SETTINGS_AREAS) {
    try {
      area.module.bind();
    } catch (error) {
      console.error(`[Settings] ${area.id} area not bound:`, error);
    }
  }
  bindOpeners();
  bindWindowButtons();
  bindActivityLog();
  watchDeviceChanges();
  selectSettingsArea(currentSettingsAreaId());
}

// What the settings screen offers other screens.
export const offers = Object.freeze({
  settings: {
    bindSettingsAreaController: () => bindSettingsAreaController(document),
    bindMainWindowActions: bindSettingsUiEvents,
    bindHelpLinks: () => bindHelpLinks(document),
    showSettingsSaved: () => showSettingsSaved(),
    refreshOverlayPreview: () => refreshOverlayPreview(),
    syncLocalAiMode: () => applySyncedEngineModePreference(),
    // The automatic local setup's panel, its listeners and the privacy display.
    showLocalAiProfile: (profile) => renderAutoLocalProfile(profile),
    localAiRecommendationText: (profile) => recommendationText(profile),
    setPrivacyBadge: (on) => setPrivacyBadge(on),
    refreshLocalModelPanels: () => refreshLocalModelPanels(),
    bindLocalAiEvents: () => bindLocalAiEvents(listen),
    bindCustomVocabulary: () => bindVocabulary(),
    renderCustomVocabularyList: (settings) => renderVocabularyList(settings),
    // The personal presets and the vocabulary follow the saved settings.
    renderCustomContextList: (settings) => {
      renderPresetList(settings);
      renderVocabularyList(settings);
    },
  },
});
