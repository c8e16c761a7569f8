// The dialog in which the user settles a conflict with sessions already
// running on the same account elsewhere: the other sessions, one row each,
// and the three answers (replace, continue, cancel). Texts that come from the
// service (user agents, addresses, organization names) are escaped: they
// reach the page as text only.
import { translate, formatMessage, escapeHtml } from '../../shared/index.js';
import { holdDialog } from '../../shared/dialog.js';

const APP_ICONS = { web: '🌐', chrome_extension: '🧩', ios: '📱', android: '📱', desktop: '🖥️' };
const KNOWN_APPS = new Set(['web', 'chrome_extension', 'ios', 'android', 'desktop']);

const SYSTEMS = [
  ['Windows', /windows/i],
  ['iOS', /iphone|ipad|ipod|\bios\b/i],
  ['Android', /android/i],
  ['macOS', /macintosh|mac os x|macos/i],
  ['Linux', /linux/i],
];
const BROWSERS = [
  ['Edge', /edg(e|a|ios)?\//i],
  ['Opera', /opr\/|opera/i],
  ['Firefox', /firefox\/|fxios\//i],
  ['Chrome', /chrome\/|crios\//i],
  ['Safari', /safari\//i],
];

const SOURCE_KEYS = {
  webdashboard: 'src_web_dashboard',
  quicknotes: 'src_quick_notes',
  tab: 'src_tab',
  mic: 'src_mic',
  microphone: 'src_mic',
  tabmic: 'src_tab_mic',
  mobileapp: 'src_mobile_app',
  systemaudio: 'src_system_audio',
  both: 'src_both',
};

const firstMatch = (list, text) => list.find(([, pattern]) => pattern.test(text))?.[0] ?? null;
const lettersOnly = (value) => String(value ?? '').toLowerCase().replace(/[^a-z]/g, '');

export function deviceLine(session, t = translate) {
  const app = String(session?.clientApp ?? '');
  const label = t(`sessionConflict.app_${KNOWN_APPS.has(app) ? app : 'unknown'}`);
  const agent = String(session?.userAgent ?? '');
  const system = firstMatch(SYSTEMS, agent);
  if (app === 'web') {
    const parts = [firstMatch(BROWSERS, agent), system].filter(Boolean);
    return parts.length ? `${label} (${parts.join(' · ')})` : label;
  }
  if (app === 'desktop' && system) return `${label} (${system})`;
  return label;
}

export function usageLine(session, t = translate) {
  const source = t(`sessionConflict.${SOURCE_KEYS[lettersOnly(session?.source)] ?? 'src_unknown'}`);
  const mode = lettersOnly(session?.mode).includes('translate') ? 'mode_translate' : 'mode_transcribe';
  return `${source} · ${t(`sessionConflict.${mode}`)}`;
}

// The organisation's hours, named; a session without the organisation's
// name reads as the label alone, without an empty pair of brackets or a
// colon before nothing.
function orgPoolText(name, format) {
  const shown = String(name ?? '').trim();
  const text = format('sessionConflict.pool_org', { 0: shown });
  return shown ? text : text.replace(/\s*[(（]\s*[)）]/u, '').replace(/\s*[:：]\s*$/u, '').trim();
}

export function detailLine(session, nowMs, format = formatMessage) {
  const parts = [];
  const started = session?.startedAtMs;
  if (typeof started === 'number' && Number.isFinite(started) && started > 0) {
    const elapsed = Math.max(0, nowMs - started);
    if (elapsed < 60_000) parts.push(format('sessionConflict.started_now'));
    else if (elapsed < 3_600_000) parts.push(format('sessionConflict.started_minutes', { 0: Math.floor(elapsed / 60_000) }));
    else parts.push(format('sessionConflict.started_hours', { 0: Math.round(elapsed / 3_600_000) }));
  }
  const ip = String(session?.ipAddress ?? '').replace(/^::ffff:/, '');
  if (ip) parts.push(format('sessionConflict.ip', { 0: ip }));
  if (session?.organizationId) parts.push(orgPoolText(session.organizationName, format));
  else parts.push(format('sessionConflict.pool_personal'));
  return parts.join(' · ');
}

export function describeConflictSession(session, nowMs, t = translate, format = formatMessage) {
  return {
    icon: APP_ICONS[String(session?.clientApp ?? '')] ?? '📡',
    device: deviceLine(session, t),
    usage: usageLine(session, t),
    detail: detailLine(session, nowMs, format),
  };
}

function rowMarkup(row) {
  return `<li class="session-conflict-row"><span class="session-conflict-icon" aria-hidden="true">${row.icon}</span>
    <span class="session-conflict-lines"><strong>${escapeHtml(row.device)}</strong><span>${escapeHtml(row.usage)}</span><span class="small-text muted">${escapeHtml(row.detail)}</span></span></li>`;
}

// Each open dialog's way to close it with an answer.
const openDialogs = new Set();

// Closes every open dialog as if cancelled: its rows describe the sessions
// of an account that is no longer the one on screen.
export function dismissConflictDialogs() {
  for (const close of [...openDialogs]) close('cancel');
}

// Shows the dialog and answers "replace", "continue" or "cancel".
export function showSessionConflictDialog(sessions, { now = Date.now, doc = document } = {}) {
  const list = Array.isArray(sessions) ? sessions : [];
  const rows = list.map((s) => describeConflictSession(s, now()));
  const backdrop = doc.createElement('div');
  backdrop.className = 'org-picker-backdrop session-conflict';
  backdrop.innerHTML = `<div class="org-picker-card session-conflict-card" role="dialog" aria-labelledby="session-conflict-title">
    <h3 id="session-conflict-title">${escapeHtml(translate('sessionConflict.title'))}</h3>
    <p class="org-picker-subtitle">${escapeHtml(translate('sessionConflict.body'))}</p>
    ${rows.length ? `<div class="session-conflict-label small-text muted">${escapeHtml(translate('sessionConflict.runningLabel'))}</div><ul class="session-conflict-list">${rows.map(rowMarkup).join('')}</ul>` : ''}
    <button type="button" class="session-conflict-choice is-primary" data-choice="replace"><strong>${escapeHtml(translate('sessionConflict.replaceTitle'))}</strong><span>${escapeHtml(translate('sessionConflict.replaceDesc'))}</span></button>
    <button type="button" class="session-conflict-choice" data-choice="continue"><strong>${escapeHtml(translate('sessionConflict.continueTitle'))}</strong><span>${escapeHtml(translate('sessionConflict.continueDesc'))}</span></button>
    <button type="button" class="session-conflict-cancel" data-choice="cancel">${escapeHtml(translate('sessionConflict.cancelTitle'))}</button>
  </div>`;
  return new Promise((resolve) => {
    let release = () => {};
    const close = (choice) => {
      openDialogs.delete(close);
      release();
      backdrop.remove();
      resolve(choice);
    };
    backdrop.addEventListener('click', (event) => {
      const choice = event.target.closest?.('[data-choice]')?.getAttribute('data-choice');
      if (choice) close(choice);
    });
    openDialogs.add(close);
    doc.body.appendChild(backdrop);
    // Escape is "cancel": nothing starts and no other session is touched.
    release = holdDialog(backdrop.firstElementChild, { layer: backdrop, onCancel: () => close('cancel') });
  });
}

export const openConflictDialog = showSessionConflictDialog;
