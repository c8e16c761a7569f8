// The administrators' console of the account area: counts, the latest users
// and sessions, and the running sessions with a button that ends one. Its
// texts are English only. E-mails, close reasons and the other service
// values go into the page as text, never as markup.
import { translate, formatMessage, showToast } from '../../shared/index.js';
import { AccountApiClient, accountApi, failedWith, refusedAs } from '../account.js';
import { uiElements } from '../registry.js';

const LIST_LIMIT = 8;
const TOAST_MS = 2000;

// "Error: message": the kind of the failure and its message.
export function errorTextForm(error) {
  if (error instanceof Error) return `${error.name}: ${error.message}`;
  return String(error);
}

const seconds = (value) => `${Number.isFinite(Number(value)) ? Number(value) : 0}s`;
const emailOf = (record) => (record?.user?.email ? String(record.user.email) : 'unknown');

// Each row is [bold part, rest] (rest may be empty); an empty list is one
// plain line.
export function overviewRows(metrics) {
  return [['Users', String(metrics?.userCount ?? 0)], ['Sessions', String(metrics?.sessionCount ?? 0)]];
}

export function userRows(users) {
  const list = Array.isArray(users) ? users : [];
  if (list.length === 0) return 'No users found.';
  return list.slice(0, LIST_LIMIT).map((u) => [String(u?.email ?? ''), '']);
}

export function sessionRows(sessions) {
  const list = Array.isArray(sessions) ? sessions : [];
  if (list.length === 0) return 'No sessions found.';
  return list.slice(0, LIST_LIMIT).map((s) => [emailOf(s), `${seconds(s?.durationSec)} • ${String(s?.closeReason ?? '')}`]);
}

// The running sessions the filter keeps: the e-mail, source and mode, in
// lower case, must contain the filter's trimmed lower-case text.
export function activeSessionRows(sessions, filter) {
  const wanted = String(filter ?? '').trim().toLowerCase();
  const list = (Array.isArray(sessions) ? sessions : []).filter((s) => {
    if (!wanted) return true;
    return `${s?.user?.email ?? ''} ${s?.source ?? ''} ${s?.mode ?? ''}`.toLowerCase().includes(wanted);
  });
  if (list.length === 0) return 'No active sessions.';
  return list.map((s) => ({
    id: String(s?.id ?? ''),
    email: emailOf(s),
    detail: [String(s?.source || '?'), String(s?.mode || '?'), seconds(s?.durationSec)].join(' • '),
  }));
}

function fillList(list, rows) {
  if (!list) return;
  list.replaceChildren();
  if (typeof rows === 'string') {
    const line = document.createElement('div');
    line.className = 'admin-row small-text muted';
    line.textContent = rows;
    list.append(line);
    return;
  }
  for (const [bold, rest] of rows) {
    const line = document.createElement('div');
    line.className = 'admin-row small-text';
    const strong = document.createElement('strong');
    strong.textContent = bold;
    line.append(strong);
    if (rest) line.append(` ${rest}`);
    list.append(line);
  }
}

function showConsoleStatus(text, kind = '') {
  const status = uiElements.adminActionStatus;
  if (!status) return;
  status.textContent = text;
  status.classList.toggle('error', kind === 'error');
}

const isAdmin = () => AccountApiClient.profile?.isAdmin === true;

const listOf = (body) => (Array.isArray(body) ? body : []);

export async function loadAdminOverview() {
  if (!isAdmin() || !uiElements.adminSection) return;
  bindActiveSessions();
  try {
    const admin = accountApi.admin;
    const [overview, users, sessions] = await Promise.all([admin.overview(), admin.users(), admin.sessions()])
      .catch(refusedAs('Admin overview request failed'));
    fillList(uiElements.adminOverviewList, overviewRows(overview?.metrics));
    fillList(uiElements.adminUsersList, userRows(listOf(users)));
    fillList(uiElements.adminSessionsList, sessionRows(listOf(sessions)));
  } catch (error) {
    showConsoleStatus(errorTextForm(error), 'error');
  }
}

// The profile load shows the console to administrators and clears it for
// everybody else.
export async function showAdminConsole(user) {
  const section = uiElements.adminSection;
  if (!section) return;
  if (user?.isAdmin === true) {
    section.hidden = false;
    section.classList.remove('hidden');
    await loadAdminOverview();
    showConsoleStatus(translate('settings.adminToolsReady'));
    return;
  }
  section.hidden = true;
  section.classList.add('hidden');
  for (const list of [uiElements.adminOverviewList, uiElements.adminUsersList, uiElements.adminSessionsList]) list?.replaceChildren();
  showConsoleStatus('');
}

async function terminate(id) {
  try {
    await accountApi.admin.terminate(id).catch(failedWith('Terminate failed'));
    showToast(translate('status.sessionTerminated'), 'success', TOAST_MS);
    await loadActiveSessions();
  } catch (error) {
    showConsoleStatus(formatMessage('settings.adminTerminateFailed', { error: errorTextForm(error) }), 'error');
  }
}

export async function loadActiveSessions() {
  if (!isAdmin()) return;
  const list = uiElements.adminActiveSessionsList;
  if (!list) return;
  try {
    const active = await accountApi.admin.activeSessions().catch(failedWith('Failed'));
    const rows = activeSessionRows(listOf(active), uiElements.adminActiveSessionFilter?.value);
    list.replaceChildren();
    if (typeof rows === 'string') {
      fillList(list, rows);
      return;
    }
    for (const row of rows) {
      const line = document.createElement('div');
      line.className = 'admin-row small-text';
      const strong = document.createElement('strong');
      strong.textContent = row.email;
      const end = document.createElement('button');
      end.type = 'button';
      end.className = 'set-btn danger admin-terminate-btn';
      end.dataset.sessionId = row.id;
      end.textContent = 'TERMINATE';
      end.addEventListener('click', () => void terminate(row.id));
      line.append(strong, ` ${row.detail} `, end);
      list.append(line);
    }
  } catch (error) {
    fillList(list, errorTextForm(error));
  }
}

function bindActiveSessions() {
  const refresh = uiElements.adminActiveSessionsRefreshBtn;
  if (!refresh || refresh.dataset.bound === '1') return;
  refresh.dataset.bound = '1';
  refresh.addEventListener('click', () => void loadActiveSessions());
}
