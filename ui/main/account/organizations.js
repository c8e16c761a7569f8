// Organizations of the account: the usable ones loaded from the service, the
// choice between the personal account and one organization (asked after a
// sign-in, remembered per user), the picker, the organization block of the
// account area, and the organization each local history session was made
// under.
import { translate, formatMessage } from '../../shared/index.js';
import { holdDialog } from '../../shared/dialog.js';
import { AccountApiError } from '../account.js';

const CHOICES_KEY = 'parlevo.orgChoices';
const PENDING_KEY = 'parlevo.orgPickPending';
const SESSION_ORGS_KEY = 'parlevo.sessionOrgs';
const SESSION_ORGS_KEPT = 500;
export const PICKER_ID = 'org-account-picker';

// {id, name} of each active organization the user may use, in the service's order.
export function usableOrganizations(body) {
  const list = Array.isArray(body?.organizations) ? body.organizations : [];
  return list
    .filter((org) => org && org.status === 'active' && org.role !== 'viewer' && org.id !== undefined && org.id !== null && org.id !== '')
    .map((org) => ({ id: String(org.id), name: String(org.name ?? '') }));
}

function defaultDeps() {
  return {
    storage: () => globalThis.localStorage ?? null,
    doc: () => globalThis.document,
    t: translate,
    format: formatMessage,
    // The current user: {id, email} or null.
    currentUser: () => null,
    // The account menu of the screen shell: the list and the active one.
    showInAccountMenu: () => {},
    openExternal: async () => {},
    openAccountSettings: () => {},
  };
}

export function createOrganizations(client, overrides = {}) {
  const deps = { ...defaultDeps(), ...overrides };
  let organizations = [];

  const storage = () => {
    try {
      return deps.storage() ?? null;
    } catch {
      return null;
    }
  };
  const readObject = (key) => {
    try {
      const value = JSON.parse(storage()?.getItem(key) ?? '{}');
      return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
    } catch {
      return {};
    }
  };
  const writeText = (key, value) => {
    try {
      if (value === null) storage()?.removeItem(key);
      else storage()?.setItem(key, value);
    } catch {
      // Disabled storage.
    }
  };
  const pending = () => {
    try {
      return storage()?.getItem(PENDING_KEY) === '1';
    } catch {
      return false;
    }
  };
  const inList = (id, list) => id !== undefined && id !== null && list.some((org) => org.id === String(id));

  function rememberChoice(userId, orgId) {
    if (!userId) return;
    const choices = readObject(CHOICES_KEY);
    choices[String(userId)] = orgId ? String(orgId) : '';
    writeText(CHOICES_KEY, JSON.stringify(choices));
  }

  function needsOrganizationPick(userId, list) {
    if (!userId) return false;
    if (!Array.isArray(list) || list.length === 0) {
      writeText(PENDING_KEY, null);
      return false;
    }
    if (pending()) return true;
    const active = client.getActiveOrg();
    if (active && inList(active.id, list)) {
      rememberChoice(userId, active.id);
      return false;
    }
    const choices = readObject(CHOICES_KEY);
    if (!Object.hasOwn(choices, String(userId))) return true;
    const remembered = choices[String(userId)];
    if (remembered === '') return false;
    const org = list.find((o) => o.id === String(remembered));
    if (org) {
      client.setActiveOrg(org);
      return false;
    }
    return true;
  }

  function chooseOrganization(userId, org) {
    client.setActiveOrg(org ?? null);
    rememberChoice(userId, org?.id ?? '');
    writeText(PENDING_KEY, null);
  }

  function markPickPending() {
    writeText(PENDING_KEY, '1');
  }

  function element(doc, tag, className, text) {
    const node = doc.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function showOrganizationPicker() {
    const doc = deps.doc();
    if (!doc || doc.getElementById(PICKER_ID)) return;
    const user = deps.currentUser();
    const backdrop = element(doc, 'div', 'org-picker-backdrop');
    backdrop.id = PICKER_ID;
    const card = element(doc, 'div', 'org-picker-card');
    card.setAttribute('role', 'dialog');
    card.setAttribute('aria-labelledby', `${PICKER_ID}-title`);
    const title = element(doc, 'h3', '', deps.t('org.pickerTitle'));
    title.id = `${PICKER_ID}-title`;
    card.append(title, element(doc, 'p', 'org-picker-subtitle', deps.t('org.pickerSubtitle')));
    let release = () => {};
    const option = (org, name, lines) => {
      const button = element(doc, 'button', 'org-picker-option');
      button.type = 'button';
      button.setAttribute('data-org-id', org?.id ?? '');
      button.append(element(doc, 'strong', '', name), ...lines.map((line) => element(doc, 'span', 'small-text muted', line)));
      button.addEventListener('click', () => {
        chooseOrganization(user?.id ?? null, org);
        release();
        backdrop.remove();
      });
      return button;
    };
    const email = user?.email ? [String(user.email)] : [];
    card.append(option(null, deps.t('org.personal'), [...email, deps.t('org.pickerPersonalDesc')]));
    for (const org of organizations) card.append(option(org, org.name, [deps.t('org.pickerOrgDesc')]));
    backdrop.append(card);
    doc.body.append(backdrop);
    // A choice is needed: Escape leaves the picker open.
    release = holdDialog(card, { layer: backdrop });
  }

  function updateOrganizationBlock(active = client.getActiveOrg()) {
    const doc = deps.doc();
    const byId = (id) => doc?.getElementById(id) ?? null;
    const block = byId('org-context-block');
    const select = byId('org-context-select');
    const notice = byId('org-context-notice');
    const badge = byId('org-context-badge');
    if (block && select && notice && badge) {
      block.hidden = organizations.length === 0;
      const choices = [{ id: '', name: deps.t('org.personal') }, ...organizations];
      select.replaceChildren(...choices.map((org) => {
        const item = element(doc, 'option', '', org.name);
        item.value = org.id;
        return item;
      }));
      select.value = active && inList(active.id, organizations) ? active.id : '';
      notice.textContent = active ? deps.format('org.orgNotice', { 0: active.name }) : deps.t('org.personalNotice');
      badge.hidden = !active;
      badge.textContent = active ? active.name : '';
    }
    deps.showInAccountMenu(organizations, active);
  }

  async function loadOrganizations() {
    let list;
    try {
      list = usableOrganizations(await client.api.orgs.list());
    } catch (error) {
      if (!(error instanceof AccountApiError)) {
        console.warn('[Org] organizations not loaded:', String(error?.message ?? error));
        return;
      }
      list = [];
    }
    organizations = list;
    const active = client.getActiveOrg();
    if (active && !inList(active.id, list)) client.setActiveOrg(null);
    deps.showInAccountMenu(organizations, client.getActiveOrg());
    const user = deps.currentUser();
    if (needsOrganizationPick(user?.id ?? null, organizations)) showOrganizationPicker();
    updateOrganizationBlock();
  }

  // The account area's controls, bound when the signed-in shell starts.
  function bindOrganizationControls() {
    const doc = deps.doc();
    const select = doc?.getElementById('org-context-select');
    select?.addEventListener('change', () => {
      const org = organizations.find((o) => o.id === select.value) ?? null;
      chooseOrganization(deps.currentUser()?.id ?? null, org);
    });
    doc?.getElementById('org-context-manage')?.addEventListener('click', (event) => {
      event.preventDefault();
      void deps.openExternal(`${client.apiBase.replace(/\/api$/, '')}/dashboard/org`);
    });
    doc?.getElementById('org-context-badge')?.addEventListener('click', () => deps.openAccountSettings());
    updateOrganizationBlock();
  }

  function recordSessionOrg(sessionId, orgId) {
    const key = String(sessionId);
    const entries = Object.entries(readObject(SESSION_ORGS_KEY)).filter(([id]) => id !== key);
    entries.push([key, orgId === undefined || orgId === null || orgId === '' ? null : String(orgId)]);
    writeText(SESSION_ORGS_KEY, JSON.stringify(Object.fromEntries(entries.slice(-SESSION_ORGS_KEPT))));
  }

  function sessionOrgFor(sessionId) {
    const value = readObject(SESSION_ORGS_KEY)[String(sessionId)];
    return value === undefined ? null : value;
  }

  return {
    get organizations() {
      return organizations.map((org) => ({ ...org }));
    },
    loadOrganizations,
    needsOrganizationPick,
    chooseOrganization,
    markPickPending,
    showOrganizationPicker,
    updateOrganizationBlock,
    bindOrganizationControls,
    recordSessionOrg,
    sessionOrgFor,
  };
}
