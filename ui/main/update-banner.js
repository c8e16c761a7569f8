// The notices that belong to no single screen: the application update
// (banner above the screens, card on the help screen), the maintenance
// notice of the account service, and the livestream card.
import { translate, escapeHtml, getUiLanguage, showToast, invoke, listen } from '../shared/index.js';
import { LANGUAGE_REFRESH_EVENT, registerLanguageRefresh } from '../shared/language-switch.js';
import { AccountApiClient, accountApi } from './account.js';
import { selectSettingsArea } from './shell.js';
import { isDesktopShell } from './shell-services.js';
import { siteUrl, LIVESTREAM_GUIDE_PATH } from './links.js';

export const FIRST_CHECK_MS = 5000;
export const CHECK_EVERY_MS = 4 * 60 * 60 * 1000;
export const MAINTENANCE_POLL_MS = 30000;
export const LIVESTREAM_DISMISSED_KEY = 'parlevo-livestream-promo-dismissed';

// --- the shell's updater, app and process services --------------------------

// The updater sends its download events to the window that asked for the
// download: {event: "Started", data: {contentLength}}, {event: "Progress",
// data: {chunkLength}} per chunk, then {event: "Finished"}.
export const DOWNLOAD_EVENT = 'updater://download-progress';

// The page-side wrappers: check answers null or {version,
// downloadAndInstall(onEvent)}; the download reports its events on
// DOWNLOAD_EVENT while it runs. The updater keeps the release its last check
// found, so the download names nothing.
export async function loadUpdaterFunctions(call = invoke, on = listen) {
  const check = async () => {
    const found = await call('plugin:updater|check', {});
    if (!found || typeof found !== 'object' || !found.version) return null;
    return {
      ...found,
      async downloadAndInstall(onEvent) {
        const stop = await on(DOWNLOAD_EVENT, (event) => onEvent(event?.payload ?? event));
        try {
          await call('plugin:updater|download_and_install', {});
        } finally {
          await stop?.();
        }
      },
    };
  };
  const getVersion = () => call('plugin:app|version', {});
  const relaunch = () => call('plugin:process|restart', {});
  return { check, getVersion, relaunch };
}

// --- state ------------------------------------------------------------------

const page = {
  state: { kind: 'idle' },
  version: '',
  update: null,
  dismissed: null,
  check: null,
  relaunch: null,
  listenersBound: false,
  timer: null,
  firstTimer: null,
};

export function updateState() {
  return page.state;
}

export function resetUpdaterForTests() {
  clearTimeout(page.firstTimer);
  clearInterval(page.timer);
  Object.assign(page, { state: { kind: 'idle' }, version: '', update: null, dismissed: null, check: null, relaunch: null, timer: null, firstTimer: null });
}

export function setUpdateState(next, version = page.version) {
  page.state = next;
  page.version = version ?? '';
  renderUpdateViews();
}

const ICONS = {
  download: '<path d="M12 4v11M7 10l5 5 5-5M5 20h14"/>',
  refresh: '<path d="M20 11a8 8 0 0 0-14.9-3M4 13a8 8 0 0 0 14.9 3"/><path d="M4 4v4h4M20 20v-4h-4"/>',
  close: '<path d="M6 6l12 12M18 6L6 18"/>',
  file: '<path d="M6 3h8l4 4v14H6z"/><path d="M14 3v4h4"/>',
};

function icon(name) {
  return `<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${ICONS[name]}</svg>`;
}

const tx = (key, values = {}) => {
  let textValue = translate(key);
  for (const [name, value] of Object.entries(values)) textValue = textValue.split(`{${name}}`).join(String(value));
  return escapeHtml(textValue);
};

export function percentText(percent, language = getUiLanguage()) {
  if (percent === null || percent === undefined) return '';
  try {
    return new Intl.NumberFormat(language, { style: 'percent', maximumFractionDigits: 0 }).format(percent / 100);
  } catch {
    return `${Math.round(percent)}%`;
  }
}

export function bannerShown(state, dismissed) {
  if (state.kind === 'available') return state.version !== dismissed;
  return state.kind === 'downloading' || state.kind === 'ready';
}

function actionButton(action, key, iconName, cls = 'upd-btn primary') {
  return `<button type="button" class="${cls}" data-update-action="${action}">${iconName ? icon(iconName) : ''}<span>${tx(key)}</span></button>`;
}

function meter(state) {
  const known = state.percent !== null && state.percent !== undefined;
  const width = known ? Math.round(state.percent) : 30;
  const now = known ? ` aria-valuenow="${Math.round(state.percent)}"` : '';
  return `<div class="upd-meter" role="progressbar" aria-label="${tx('update.downloading')}" aria-valuemin="0" aria-valuemax="100"${now}><div class="upd-meter-bar" style="width:${width}%"></div></div>`;
}

function bannerHtml(state) {
  const version = { version: state.version ?? '' };
  if (state.kind === 'available') {
    return `<div class="upd-text"><strong>${tx('update.availableTitle', version)}</strong> <span>${tx('update.availableBody', version)}</span></div>
<div class="upd-acts">${actionButton('install', 'update.install', 'download')}<button type="button" class="upd-icon-btn" data-update-action="dismiss" aria-label="${tx('update.dismiss')}" title="${tx('update.dismiss')}" data-tooltip="${tx('update.dismiss')}">${icon('close')}</button></div>`;
  }
  if (state.kind === 'downloading') {
    return `<div class="upd-text"><strong>${tx('update.downloading', version)}</strong> <span class="upd-percent">${escapeHtml(percentText(state.percent))}</span></div>${meter(state)}`;
  }
  const body = state.manualRestart ? 'update.restartManual' : 'update.readyBody';
  const acts = state.manualRestart ? '' : `<div class="upd-acts">${actionButton('restart', 'update.restart', 'refresh')}</div>`;
  return `<div class="upd-text"><strong>${tx('update.ready', version)}</strong> <span>${tx(body, version)}</span></div>${acts}`;
}

function cardStatus(state) {
  const version = { version: state.version ?? '' };
  switch (state.kind) {
    case 'checking': return tx('update.checking');
    case 'up-to-date': return tx('update.upToDate');
    case 'available': return `${tx('update.availableTitle', version)} ${tx('update.availableBody', version)}`;
    case 'downloading': return `${tx('update.downloading', version)} ${escapeHtml(percentText(state.percent))}`.trim();
    case 'ready': return `${tx('update.ready', version)} ${tx(state.manualRestart ? 'update.restartManual' : 'update.readyBody', version)}`;
    case 'error': return tx('update.error');
    default: return '';
  }
}

function cardAction(state) {
  switch (state.kind) {
    case 'idle':
    case 'up-to-date': return actionButton('check', 'update.check', 'refresh', 'upd-btn');
    case 'checking': return `<button type="button" class="upd-btn" disabled aria-busy="true"><span>${tx('update.checking')}</span></button>`;
    case 'available': return actionButton('install', 'update.install', 'download');
    case 'ready': return state.manualRestart ? '' : actionButton('restart', 'update.restart', 'refresh');
    case 'error': return actionButton('check', 'update.retry', 'refresh', 'upd-btn');
    default: return '';
  }
}

function cardHtml(state) {
  const version = page.version ? `<p class="upd-version">${tx('update.currentVersion', { version: page.version })}</p>` : '';
  const statusTextValue = cardStatus(state);
  const status = statusTextValue
    ? `<p class="upd-status${state.kind === 'error' ? ' is-error' : ''}" role="status">${statusTextValue}</p>`
    : '';
  const logs = actionButton('logs', 'update.openLogs', 'file', 'upd-btn ghost');
  return `<h2 id="app-update-title">${tx('update.helpTitle')}</h2>${version}${status}<div class="upd-acts">${cardAction(state)}${logs}</div>`;
}

export function renderUpdateViews() {
  const banner = document.getElementById('app-update-banner');
  if (banner) {
    const shown = bannerShown(page.state, page.dismissed);
    banner.hidden = !shown;
    banner.innerHTML = shown ? bannerHtml(page.state) : '';
  }
  const card = document.getElementById('app-update-card');
  if (card) card.innerHTML = cardHtml(page.state);
}

export function ensureUpdateElements(root = document) {
  const content = root.querySelector('.app-content');
  if (content && !content.querySelector('#app-update-banner')) {
    const banner = document.createElement('div');
    banner.id = 'app-update-banner';
    banner.className = 'upd-banner';
    banner.setAttribute('role', 'status');
    banner.setAttribute('aria-live', 'polite');
    banner.hidden = true;
    const maintenance = content.querySelector('#maintenance-banner');
    if (maintenance) maintenance.after(banner);
    else content.prepend(banner);
  }
  const help = root.querySelector('[data-settings-panel="help"]');
  if (help && !root.querySelector('#app-update-card')) {
    const card = document.createElement('section');
    card.id = 'app-update-card';
    card.className = 'upd-card';
    card.setAttribute('aria-labelledby', 'app-update-title');
    help.append(card);
  }
  if (!page.listenersBound) {
    page.listenersBound = true;
    document.addEventListener('click', handleUpdateAction);
    window.addEventListener(LANGUAGE_REFRESH_EVENT, () => renderUpdateViews());
  }
  renderUpdateViews();
}

export function handleUpdateAction(event) {
  const trigger = event.target?.closest?.('[data-update-action]');
  if (!trigger) return;
  const action = trigger.getAttribute('data-update-action');
  if (action === 'install') void installUpdate();
  else if (action === 'restart') void relaunchAfterUpdate();
  else if (action === 'check') void checkForUpdate({ asked: true });
  else if (action === 'logs') document.getElementById('log-panel')?.classList.toggle('open');
  else if (action === 'dismiss' && page.state.version) {
    page.dismissed = page.state.version;
    renderUpdateViews();
  }
}

// `asked`: the user asked for this check (the card's button). A check the
// timer ran that fails says nothing: the card goes back to what it showed,
// as no update was asked for; the next check tries again.
export async function checkForUpdate({ asked = false } = {}) {
  if (!page.check || page.state.kind === 'checking' || page.state.kind === 'downloading') return;
  const before = page.state;
  setUpdateState({ kind: 'checking' });
  console.info('[Updater] Checking for updates...');
  try {
    const update = await page.check();
    if (update) {
      page.update = update;
      console.info(`[Updater] Update available: v${update.version}`);
      setUpdateState({ kind: 'available', version: update.version });
    } else {
      setUpdateState({ kind: 'up-to-date' });
    }
  } catch (error) {
    console.warn('[Updater] Update check failed:', error);
    setUpdateState(asked ? { kind: 'error' } : before);
  }
}

export async function installUpdate() {
  const update = page.update;
  if (!update) return;
  const version = update.version;
  setUpdateState({ kind: 'downloading', version, percent: null });
  let total = 0;
  let received = 0;
  try {
    await update.downloadAndInstall((event) => {
      if (event?.event === 'Started') {
        total = Number(event.data?.contentLength) || 0;
      } else if (event?.event === 'Progress') {
        received += Number(event.data?.chunkLength) || 0;
        const percent = total > 0 ? Math.min(100, (received / total) * 100) : null;
        setUpdateState({ kind: 'downloading', version, percent });
      }
    });
    setUpdateState({ kind: 'ready', version, manualRestart: false });
  } catch (error) {
    console.warn('[Updater] Download / install failed:', error);
    setUpdateState({ kind: 'error' });
  }
}

export async function relaunchAfterUpdate() {
  try {
    if (!page.relaunch) throw new Error('restart unavailable');
    await page.relaunch();
  } catch (error) {
    console.warn('[Updater] Relaunch failed:', error);
    if (page.state.version) setUpdateState({ kind: 'ready', version: page.state.version, manualRestart: true });
  }
}

// `functions` replaces the shell's updater (tests); `force` skips the
// desktop-shell check.
export async function initializeUpdater({ functions = null, force = false, firstMs = FIRST_CHECK_MS, everyMs = CHECK_EVERY_MS } = {}) {
  try {
    if (!force && !isDesktopShell()) return;
    const loaded = functions ?? (await loadUpdaterFunctions());
    page.check = loaded.check;
    page.relaunch = loaded.relaunch;
    try {
      page.version = String((await loaded.getVersion()) ?? '');
    } catch {
      page.version = '';
    }
    ensureUpdateElements(document);
    if (page.timer !== null || page.firstTimer !== null) return;
    page.firstTimer = setTimeout(() => {
      void checkForUpdate();
      page.timer = setInterval(() => void checkForUpdate(), everyMs);
    }, firstMs);
  } catch (error) {
    console.error('[Updater] Failed to initialize auto-updater:', error);
  }
}

// --- maintenance notice -------------------------------------------------------------

let notice = null;
let pollStarted = false;

export function maintenanceText(current, t = translate) {
  if (!current) return null;
  const minutes = Number(current.minutes);
  if (current.minutes !== undefined && current.minutes !== null && minutes !== 0 && Number.isFinite(minutes)) {
    return t('maintenance.defaultMessage').split('{minutes}').join(String(current.minutes));
  }
  return typeof current.message === 'string' ? current.message : '';
}

export function renderMaintenanceBanner() {
  const banner = document.getElementById('maintenance-banner');
  if (!banner) return;
  const message = maintenanceText(notice);
  if (message === null) {
    banner.hidden = true;
    banner.replaceChildren();
    return;
  }
  const label = document.createElement('strong');
  label.textContent = translate('maintenance.label');
  banner.replaceChildren(label, document.createTextNode(` ${message}`));
  banner.hidden = false;
}

export async function fetchMaintenanceNotice() {
  try {
    const { body } = await accountApi.notices.maintenance();
    notice = body && body.active === true ? body : null;
  } catch {
    notice = null;
  }
  renderMaintenanceBanner();
}

export function startMaintenanceNoticePoll() {
  void fetchMaintenanceNotice();
  if (pollStarted) return;
  pollStarted = true;
  setInterval(() => void fetchMaintenanceNotice(), MAINTENANCE_POLL_MS);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState !== 'hidden') void fetchMaintenanceNotice();
  });
  registerLanguageRefresh('maintenance-banner', () => renderMaintenanceBanner());
}

// --- livestream card ------------------------------------------------------------------

let livestream = null;
// Before the voice screen is handed in there is none: read as 'none'.
let clonedVoice = () => undefined;

function livestreamDismissed() {
  try {
    return globalThis.localStorage.getItem(LIVESTREAM_DISMISSED_KEY) === 'true';
  } catch {
    return false;
  }
}

// The card's look for the cloned-voice state and the box.
export function livestreamView(voiceState, enabled) {
  if (voiceState === 'ready' && enabled) return { step: 'ready', textKey: 'livestreamPromo.ready', actionHidden: true, actionKey: 'livestreamPromo.enableVoice' };
  if (voiceState === 'ready') return { step: 'enable', textKey: 'livestreamPromo.body', actionHidden: false, actionKey: 'livestreamPromo.enableVoice' };
  if (voiceState === 'unknown') return { step: 'checking', textKey: 'livestreamPromo.body', actionHidden: true, actionKey: 'voiceClone.create' };
  return { step: 'create', textKey: 'livestreamPromo.body', actionHidden: false, actionKey: 'voiceClone.create' };
}

function voiceState() {
  const value = clonedVoice();
  return value === 'ready' || value === 'none' ? value : value === undefined ? 'none' : 'unknown';
}

export function renderLivestreamCard() {
  const card = document.getElementById('livestream-promo');
  const textNode = document.getElementById('livestream-promo-text');
  const action = document.getElementById('livestream-promo-action');
  if (!livestream || !card || !textNode || !action) return;
  if (livestreamDismissed() || !livestream.hasSession()) {
    card.hidden = true;
    return;
  }
  card.hidden = false;
  const view = livestreamView(voiceState(), Boolean(livestream.clonedVoiceEnabled()));
  card.setAttribute('data-step', view.step);
  textNode.textContent = translate(view.textKey);
  action.hidden = view.actionHidden;
  action.textContent = translate(view.actionKey);
}

export function bindLivestreamCard(options) {
  livestream = options;
  const card = document.getElementById('livestream-promo');
  if (!card || card.getAttribute('data-bound') === 'true') {
    renderLivestreamCard();
    return;
  }
  card.setAttribute('data-bound', 'true');
  document.getElementById('livestream-promo-action')?.addEventListener('click', () => {
    if (voiceState() === 'ready') livestream.enableClonedVoice();
    else livestream.openVoiceCloneSetup();
  });
  document.getElementById('livestream-promo-guide')?.addEventListener('click', () => {
    livestream.openUrl(siteUrl(LIVESTREAM_GUIDE_PATH, getUiLanguage()));
  });
  document.getElementById('livestream-promo-dismiss')?.addEventListener('click', () => {
    try {
      globalThis.localStorage.setItem(LIVESTREAM_DISMISSED_KEY, 'true');
    } catch {
      // Without page storage the card simply stays.
    }
    renderLivestreamCard();
  });
  renderLivestreamCard();
}

export function livestreamOptions({ hasSession, openSettingsArea }) {
  return {
    hasSession,
    clonedVoiceEnabled: () => Boolean(document.getElementById('tts-use-cloned-voice')?.checked),
    enableClonedVoice: () => {
      const box = document.getElementById('tts-use-cloned-voice');
      if (!box) return;
      box.checked = true;
      box.dispatchEvent(new Event('change', { bubbles: true }));
      showToast(translate('livestreamPromo.enabled'), 'success');
    },
    openVoiceCloneSetup: () => {
      openSettingsArea('audio');
      requestAnimationFrame(() => document.getElementById('voice-clone-create-btn')?.click());
    },
    openUrl: async (url) => {
      try {
        await invoke('open_external_url', { url });
      } catch {
        window.open(url, '_blank', 'noopener');
      }
    },
  };
}

// The voice screen's cloned-voice state comes in here: clonedVoiceState()
// answers 'ready' or 'none', undefined when there is no voice screen (read
// as 'none'), anything else while the state is not known yet.
export function configureUpdateBanner({ clonedVoiceState }) {
  clonedVoice = clonedVoiceState;
}

// What these notices offer other screens.
export const offers = Object.freeze({
  notices: {
    initializeUpdater: () => initializeUpdater(),
    startMaintenanceNoticePoll: () => startMaintenanceNoticePoll(),
    bindLivestreamCard: () => bindLivestreamCard(livestreamOptions({
      hasSession: () => AccountApiClient.hasSession(),
      openSettingsArea: (area) => {
        selectSettingsArea(area);
        document.getElementById('settings-btn')?.click();
      },
    })),
  },
});
