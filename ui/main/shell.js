// The screen shell's behaviour: navigation, the account menu, the interface
// scale, the window's minimum size, the live side rail and the two error
// boundaries (its markup is shell-markup.js). The sign-in screen uses the
// scale, the minimum size and the error boundaries before the screens load.
import {
  translate, formatMessage, escapeHtml, errorMessageOf, UI_LANGUAGES,
  loadThemePreference, saveThemePreference, applyTheme,
} from '../shared/index.js';
import { uiElements, elementById } from './registry.js';
import { mainWindow } from './shell-services.js';

export const SIDEBAR_RAIL_KEY = 'parlevo_sidebar_rail';

// --- interface scale and minimum window size ------------------------------

export function uiScaleFor(width, height) {
  const scale = Math.min(width / 1320, height / 860);
  return Math.min(1.15, Math.max(0.72, scale)).toFixed(3);
}

let scalingStarted = false;

export function startUiScaling() {
  const apply = () => {
    document.documentElement.style.setProperty('--ui-scale', uiScaleFor(window.innerWidth, window.innerHeight));
  };
  apply();
  if (scalingStarted) return;
  scalingStarted = true;
  window.addEventListener('resize', apply);
}

export const MIN_WINDOW = { width: 1040, height: 700 };

export function minWindowSizeFor(monitor) {
  if (!monitor) return { ...MIN_WINDOW };
  const scale = Number(monitor.scaleFactor) || 1;
  const work = monitor.workArea?.size ?? monitor.size ?? {};
  const width = Number(work.width) / scale;
  const height = Number(work.height) / scale;
  return {
    width: Number.isFinite(width) && width > 0 ? Math.min(MIN_WINDOW.width, width) : MIN_WINDOW.width,
    height: Number.isFinite(height) && height > 0 ? Math.min(MIN_WINDOW.height, height) : MIN_WINDOW.height,
  };
}

export async function computeMinWindowSize() {
  let monitor = null;
  try {
    monitor = await mainWindow.currentMonitor();
  } catch {
    monitor = null;
  }
  return minWindowSizeFor(monitor);
}

let windowHandle = null;

export function setMainWindowHandle(handle) {
  windowHandle = handle;
}

export function mainWindowHandle() {
  return windowHandle;
}

export async function enforceMinWindowSize() {
  if (!windowHandle) return;
  try {
    const minimum = await computeMinWindowSize();
    await windowHandle.setMinSize(minimum.width, minimum.height);
    const inner = await windowHandle.innerSize();
    const scale = Number(await windowHandle.scaleFactor()) || 1;
    const width = Number(inner?.width) / scale;
    const height = Number(inner?.height) / scale;
    if (width < minimum.width || height < minimum.height) {
      await windowHandle.setSize(Math.max(width, minimum.width), Math.max(height, minimum.height));
    }
  } catch {
    // The minimum stays as the window was created with.
  }
}

let minSizeRunning = false;

export function watchMinWindowSize() {
  window.addEventListener('resize', () => {
    if (minSizeRunning) return;
    minSizeRunning = true;
    enforceMinWindowSize().finally(() => {
      minSizeRunning = false;
    });
  });
}

// --- navigation -------------------------------------------------------------

function readRail() {
  try {
    return globalThis.localStorage.getItem(SIDEBAR_RAIL_KEY) === '1';
  } catch {
    return false;
  }
}

function writeRail(rail) {
  try {
    globalThis.localStorage.setItem(SIDEBAR_RAIL_KEY, rail ? '1' : '0');
  } catch {
    // The rail state lasts for this run only.
  }
}

function applyRail(root, rail) {
  root.setAttribute('data-sidebar', rail ? 'rail' : 'expanded');
  root.querySelector('#sidebar-toggle-btn')?.setAttribute('aria-expanded', rail ? 'false' : 'true');
}

export function createScreenNavigator(root, actions = {}, onChange = () => {}) {
  applyRail(root, readRail());
  root.querySelector('#sidebar-toggle-btn')?.addEventListener('click', () => {
    const rail = root.getAttribute('data-sidebar') !== 'rail';
    applyRail(root, rail);
    writeRail(rail);
  });

  const goTo = (id) => {
    const panels = [...root.querySelectorAll('[data-screen-panel]')];
    const target = panels.find((p) => p.getAttribute('data-screen-panel') === id);
    if (!target) {
      const action = actions[id];
      if (!action) return;
      try {
        action();
      } catch (error) {
        console.error(`[Screen:${id}]`, error);
      }
      return;
    }
    root.setAttribute('data-screen', id);
    for (const panel of panels) panel.hidden = panel !== target;
    for (const item of root.querySelectorAll('.app-sidebar [data-goto]')) {
      if (item.getAttribute('data-goto') === id) item.setAttribute('aria-current', 'page');
      else item.removeAttribute('aria-current');
    }
    root.querySelector('#acct-btn')?.classList.toggle('is-current', id === 'account');
    onChange(id);
  };

  root.addEventListener('click', (event) => {
    const trigger = event.target.closest?.('[data-goto]');
    if (!trigger || !root.contains(trigger)) return;
    event.preventDefault();
    goTo(trigger.getAttribute('data-goto'));
    // A link that leads to a control (the skip link to Start) moves focus there.
    const focusId = trigger.getAttribute('data-goto-focus');
    if (focusId) root.querySelector(`#${CSS.escape(focusId)}`)?.focus();
  });
  return { goTo };
}

let navigator = null;
let currentSettingsArea = 'audio';
const screenChangeHandlers = new Map();

// Screens that need to know when they are shown register here (the file
// jobs and meetings controllers open on their screen).
export function onScreenShown(id, handler) {
  screenChangeHandlers.set(id, handler);
}

export function goToScreen(id) {
  navigator?.goTo(id);
}

export function currentSettingsAreaId() {
  return currentSettingsArea;
}

export function selectSettingsArea(area, afterSelect = () => {}) {
  currentSettingsArea = area;
  for (const tab of document.querySelectorAll('[data-settings-tab]')) {
    const on = tab.getAttribute('data-settings-tab') === area;
    tab.classList.toggle('active', on);
    tab.setAttribute('aria-selected', on ? 'true' : 'false');
  }
  for (const panel of document.querySelectorAll('[data-settings-panel]')) {
    const on = panel.getAttribute('data-settings-panel') === area;
    panel.classList.toggle('active', on);
    panel.hidden = !on;
  }
  afterSelect(area);
}

export function bindShellNavigation(options = {}) {
  const root = document.querySelector('.shell');
  if (!root) return null;
  root.addEventListener('click', (event) => {
    const trigger = event.target.closest?.('[data-goto="recordings"]');
    if (trigger && root.contains(trigger)) options.reloadRecordings?.();
  });
  navigator = createScreenNavigator(
    root,
    { studio: () => uiElements.studioBtn?.click() },
    (id) => screenChangeHandlers.get(id)?.(),
  );
  bindAccountMenu(root, options.accountMenu ?? {});
  return navigator;
}

// --- error boundaries ----------------------------------------------------------

export function showSectionError(screen, error, retry) {
  console.error(`[Screen:${screen}]`, error);
  const section = document.querySelector(`[data-screen-panel="${CSS.escape(screen)}"]`);
  if (!section) return;
  section.querySelector(':scope > .section-error')?.remove();
  const card = document.createElement('div');
  card.className = 'section-error';
  card.setAttribute('role', 'alert');
  card.innerHTML = `<strong>${escapeHtml(translate('errorBoundary.sectionTitle'))}</strong>
    <p>${escapeHtml(translate('errorBoundary.sectionBody'))}</p>
    <div class="section-error-acts">${retry ? `<button type="button" class="set-btn small" data-act="retry">${escapeHtml(translate('errorBoundary.retry'))}</button>` : ''}<button type="button" class="set-btn small" data-act="reload">${escapeHtml(translate('errorBoundary.reload'))}</button></div>`;
  card.querySelector('[data-act="retry"]')?.addEventListener('click', () => {
    card.remove();
    retry();
  });
  card.querySelector('[data-act="reload"]').addEventListener('click', () => location.reload());
  section.prepend(card);
}

export function clearSectionError(screen) {
  document.querySelector(`[data-screen-panel="${CSS.escape(screen)}"] > .section-error`)?.remove();
}

export function runScreenGuarded(screen, action, retry) {
  try {
    action();
    return true;
  } catch (error) {
    showSectionError(screen, error, retry);
    return false;
  }
}

export function showAppErrorBanner(message) {
  document.getElementById('app-error-banner')?.remove();
  const root = document.getElementById('app') ?? document.body;
  const banner = document.createElement('div');
  banner.id = 'app-error-banner';
  banner.className = 'app-error-banner';
  banner.setAttribute('role', 'alert');
  banner.title = String(message ?? '').slice(0, 300);
  banner.innerHTML = `<strong>${escapeHtml(translate('errorBoundary.appTitle'))}</strong>
    <span>${escapeHtml(translate('errorBoundary.appBody'))}</span>
    <button type="button" class="set-btn small" data-act="reload">${escapeHtml(translate('errorBoundary.reload'))}</button>
    <button type="button" class="set-btn small" data-act="dismiss">${escapeHtml(translate('errorBoundary.dismiss'))}</button>`;
  banner.querySelector('[data-act="reload"]').addEventListener('click', () => location.reload());
  banner.querySelector('[data-act="dismiss"]').addEventListener('click', () => banner.remove());
  root.appendChild(banner);
}

function rejectionText(reason) {
  if (reason instanceof Error) return reason.message || reason.name;
  if (reason && typeof reason === 'object' && (reason.message || reason.name)) return reason.message || reason.name;
  return String(reason);
}

let handlersInstalled = false;

export function installGlobalErrorHandlers() {
  if (handlersInstalled) return;
  handlersInstalled = true;
  window.addEventListener('error', (event) => {
    const message = String(event.message ?? '');
    if (/resizeobserver loop/i.test(message)) return;
    console.error('[App] Uncaught error', event.error ?? message);
    showAppErrorBanner(message);
  });
  window.addEventListener('unhandledrejection', (event) => {
    console.error('[App] Unhandled rejection', rejectionText(event.reason));
  });
}

// --- account button and menu -------------------------------------------

export const accountSummary = { email: '', emailIsPlaceholder: false, orgs: [], activeOrg: null };
let menuOptions = null;

export function accountDisplayName(email, placeholder, t = translate) {
  const address = String(email ?? '');
  if (placeholder || !address) return t('settings.noEmailShort');
  const at = address.indexOf('@');
  return at > 0 ? address.slice(0, at) : address;
}

export function accountInitials(name) {
  const words = String(name ?? '').split(/[^\p{L}\p{N}]+/u).filter(Boolean);
  if (words.length >= 2) return (Array.from(words[0])[0] + Array.from(words[1])[0]).toUpperCase();
  if (words.length === 1) return Array.from(words[0]).slice(0, 2).join('').toUpperCase();
  return '?';
}

export function updateAccountSummary(partial) {
  Object.assign(accountSummary, partial ?? {});
  renderAccountMenu();
}

// The titles of the window's and the dock's buttons, in the interface language.
const BUTTON_TITLES = [
  ['main-center-btn', 'ui.centerWindow'],
  ['main-min-btn', 'ui.minimizeWindow'],
  ['main-close-btn', 'ui.closeWindow'],
  ['settings-btn', 'ui.settings'],
  ['start-btn', 'ui.micButtonTitle'],
  ['copy-text-btn', 'ui.copyTranscript'],
  ['clear-transcript-btn', 'ui.clearTranscript'],
  ['call-btn', 'ui.translationCall'],
];

export function refreshButtonTitles() {
  if (!elementById('settings-btn')) return;
  for (const [id, key] of BUTTON_TITLES) {
    const element = elementById(id);
    if (element) element.title = translate(key);
  }
}

// The account's initials, name, small line and address wherever the shell
// shows them, and the account button's label.
function renderAccountLines(root, t) {
  const name = accountDisplayName(accountSummary.email, accountSummary.emailIsPlaceholder, t);
  const small = accountSummary.activeOrg?.name || t('org.personal');
  const email = accountSummary.emailIsPlaceholder ? '' : accountSummary.email;
  for (const el of root.querySelectorAll('[data-acct-initials]')) el.textContent = accountInitials(name);
  // The button's letters are drawn by the style sheet, so that its label
  // (the name and the small line) holds all of its text.
  for (const el of root.querySelectorAll('[data-acct-initials-badge]')) el.setAttribute('data-initials', accountInitials(name));
  // Shortened to fit the sidebar, each line keeps its whole text as its tooltip.
  for (const el of root.querySelectorAll('[data-acct-name]')) {
    el.textContent = name;
    el.title = name;
  }
  for (const el of root.querySelectorAll('[data-acct-small]')) {
    el.textContent = small;
    el.title = small;
  }
  for (const el of root.querySelectorAll('[data-acct-email]')) el.textContent = email;
  const button = root.querySelector('#acct-btn');
  if (button) {
    button.setAttribute('aria-label', (menuOptions.format ?? formatMessage)('accountMenu.aria', { 0: name, 1: small }));
    button.title = t('accountMenu.title');
  }
}

// The workspace choices: the personal one, then each organization.
function renderScopeChoices(root, t) {
  const field = root.querySelector('[data-acct-scope-field]');
  const orgs = Array.isArray(accountSummary.orgs) ? accountSummary.orgs : [];
  if (field) field.hidden = orgs.length === 0;
  const strip = root.querySelector('[data-acct-scope]');
  if (!strip) return;
  const activeId = accountSummary.activeOrg?.id ?? '';
  const choices = [{ id: '', name: t('org.personal') }, ...orgs];
  strip.replaceChildren(...choices.map((org) => {
    const radio = document.createElement('button');
    radio.type = 'button';
    radio.className = 'acct-scope-pick';
    radio.setAttribute('role', 'radio');
    radio.setAttribute('data-scope-pick', String(org.id ?? ''));
    radio.setAttribute('aria-checked', String(org.id ?? '') === String(activeId) ? 'true' : 'false');
    radio.textContent = org.name;
    return radio;
  }));
}

// The theme picked and the language of the pages.
function renderPreferenceChoices(root) {
  const mode = loadThemePreference();
  for (const radio of root.querySelectorAll('[data-theme-pick]')) {
    radio.setAttribute('aria-checked', radio.getAttribute('data-theme-pick') === mode ? 'true' : 'false');
  }
  const locale = root.querySelector('#am-locale');
  if (!locale) return;
  if (locale.options.length === 0) {
    locale.replaceChildren(...UI_LANGUAGES.map(({ code, name: label }) => {
      const option = document.createElement('option');
      option.value = code;
      option.textContent = label;
      return option;
    }));
  }
  locale.value = (menuOptions.getLanguage ?? (() => 'en'))();
}

export function renderAccountMenu() {
  if (!menuOptions) return;
  const root = document.querySelector('.shell');
  if (!root) return;
  const t = menuOptions.t ?? translate;
  renderAccountLines(root, t);
  renderScopeChoices(root, t);
  renderPreferenceChoices(root);
}

// Items inside a hidden part of the menu (the workspace field without
// workspaces) cannot take the focus and are skipped.
function menuFocusables(menu) {
  return [...menu.querySelectorAll('[role="menuitem"], [role="radio"], select')]
    .filter((item) => !item.closest('[hidden]') && !item.disabled);
}

const boundMenuRoots = new WeakSet();

// Escape closes the menu; the arrows move through its items, but not inside
// the language select, where they pick a language.
function onAccountMenuKey(menu, event, close) {
  if (event.key === 'Escape') {
    event.preventDefault();
    close(true);
    return;
  }
  if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
  if (document.activeElement?.tagName === 'SELECT') return;
  event.preventDefault();
  const items = menuFocusables(menu);
  const at = items.indexOf(document.activeElement);
  const step = event.key === 'ArrowDown' ? 1 : -1;
  items[(at + step + items.length) % items.length]?.focus();
}

function onAccountMenuClick(event, options, close) {
  const theme = event.target.closest('[data-theme-pick]');
  if (theme) {
    const mode = theme.getAttribute('data-theme-pick');
    saveThemePreference(mode);
    applyTheme(mode);
    options.onThemeChange?.();
    renderAccountMenu();
    return;
  }
  const scope = event.target.closest('[data-scope-pick]');
  if (scope) {
    const id = scope.getAttribute('data-scope-pick');
    const org = (accountSummary.orgs ?? []).find((o) => String(o.id) === id) ?? null;
    options.setScope?.(org);
    return;
  }
  if (event.target.closest('[data-goto]')) {
    close();
    return;
  }
  if (event.target.closest('[data-acct-signout]')) {
    // The confirmation hands the focus back to the account button, not to
    // the item of the menu gone from the screen.
    close(true);
    uiElements.logoutBtn?.click();
  }
}

export function bindAccountMenu(root, options) {
  menuOptions = options;
  const button = root.querySelector('#acct-btn');
  const menu = root.querySelector('#acct-menu');
  if (!button || !menu || boundMenuRoots.has(root)) {
    renderAccountMenu();
    return;
  }
  boundMenuRoots.add(root);

  const place = () => {
    const rect = button.getBoundingClientRect();
    menu.style.left = `${Math.max(8, rect.left)}px`;
    menu.style.bottom = `${Math.max(8, window.innerHeight - rect.top + 8)}px`;
  };
  const open = () => {
    renderAccountMenu();
    place();
    menu.hidden = false;
    button.setAttribute('aria-expanded', 'true');
    requestAnimationFrame(() => menuFocusables(menu)[0]?.focus({ preventScroll: true }));
  };
  // `refocus`: the focus, inside the menu that goes, goes back to its button.
  const close = (refocus = false) => {
    if (menu.hidden) return;
    menu.hidden = true;
    button.setAttribute('aria-expanded', 'false');
    if (refocus) button.focus();
  };

  button.addEventListener('click', (event) => {
    event.stopPropagation();
    if (menu.hidden) open();
    else close();
  });
  document.addEventListener('click', (event) => {
    if (!menu.isConnected || menu.hidden) return;
    if (menu.contains(event.target) || button.contains(event.target)) return;
    close();
  });
  window.addEventListener('resize', () => {
    if (menu.isConnected && !menu.hidden) place();
  });
  menu.addEventListener('keydown', (event) => onAccountMenuKey(menu, event, close));
  menu.addEventListener('click', (event) => onAccountMenuClick(event, options, close));
  menu.querySelector('#am-locale')?.addEventListener('change', (event) => {
    options.setLanguage?.(event.target.value);
  });
  renderAccountMenu();
}

// --- live side rail -------------------------------------------------------------

export function bindLiveSideRail(pageRoot, { openTab } = {}) {
  const q = (id) => pageRoot.querySelector(`#${id}`);
  const grid = q('live-grid');
  const rail = q('live-rail');
  const recap = q('meeting-recap-overlay');
  const toggle = q('live-rail-toggle');
  const panels = { ai: q('recordings-ai-overlay'), assist: q('assistant-overlay') };
  if (!grid || !rail || !panels.ai || !panels.assist) return;
  const isOpen = (el) => Boolean(el) && !el.classList.contains('hidden');
  const tabButtons = () => [...rail.querySelectorAll('[data-rail-tab]')];
  const current = () => (rail.getAttribute('data-tab') === 'assist' ? 'assist' : 'ai');
  const other = (tab) => (tab === 'ai' ? 'assist' : 'ai');

  const select = (tab) => {
    rail.setAttribute('data-tab', tab);
    for (const b of tabButtons()) {
      const on = b.getAttribute('data-rail-tab') === tab;
      b.setAttribute('aria-selected', on ? 'true' : 'false');
      b.tabIndex = on ? 0 : -1;
      if (on) b.removeAttribute('data-unread');
    }
  };
  const layout = () => {
    const tab = current();
    if (!isOpen(panels[tab]) && isOpen(panels[other(tab)])) select(other(tab));
    const side = isOpen(recap) ? 'recap' : isOpen(panels[current()]) ? 'rail' : 'none';
    grid.setAttribute('data-side', side);
    rail.hidden = side !== 'rail';
    toggle?.setAttribute('aria-pressed', side === 'rail' ? 'true' : 'false');
  };
  const openOrSelect = (tab) => {
    select(tab);
    if (!isOpen(panels[tab])) openTab?.(tab);
    layout();
  };

  // A panel that opens shows its tab, unless the assistant opens beside an
  // open panel: its tab is then marked unread.
  function followPanels() {
    const wasOpen = { ai: isOpen(panels.ai), assist: isOpen(panels.assist) };
    const observer = new MutationObserver(() => {
      for (const tab of ['ai', 'assist']) {
        const now = isOpen(panels[tab]);
        if (now && !wasOpen[tab]) {
          if (tab === 'ai' || !isOpen(panels[current()])) select(tab);
          else if (tab !== current()) tabButtons().find((b) => b.getAttribute('data-rail-tab') === tab)?.setAttribute('data-unread', 'true');
        }
        wasOpen[tab] = now;
      }
      layout();
    });
    for (const el of [panels.ai, panels.assist, recap].filter(Boolean)) {
      observer.observe(el, { attributes: true, attributeFilter: ['class'] });
    }
  }

  function bindRailControls() {
    rail.addEventListener('click', (event) => {
      const tab = event.target.closest('[data-rail-tab]');
      if (tab) {
        openOrSelect(tab.getAttribute('data-rail-tab'));
        return;
      }
      if (event.target.closest('[data-rail-close]')) {
        panels.ai.classList.add('hidden');
        panels.assist.classList.add('hidden');
      }
    });
    rail.querySelector('.live-tabs')?.addEventListener('keydown', (event) => {
      if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') return;
      event.preventDefault();
      const next = other(current());
      select(next);
      tabButtons().find((b) => b.getAttribute('data-rail-tab') === next)?.focus();
    });
    toggle?.addEventListener('click', () => {
      if (isOpen(recap)) q('meeting-recap-overlay-close')?.click();
      if (grid.getAttribute('data-side') === 'rail') {
        panels.ai.classList.add('hidden');
        panels.assist.classList.add('hidden');
      } else {
        openOrSelect(current());
      }
    });
  }

  followPanels();
  bindRailControls();
  select(current());
  layout();
}

export { errorMessageOf };
