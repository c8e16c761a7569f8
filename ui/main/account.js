// The account session as the main window holds it: the two tokens (kept in
// the keychain through the back end, never anywhere in clear), the session
// generation that every sign-out raises, the signed-in profile, the active
// organization, and the one client of the account service: its address, the
// authorised transport and a method per resource (./account/resources.js).
import { invoke, listen, getUiLanguage, translate } from '../shared/index.js';
import { storeFile } from './shell-services.js';
import { fetchWsTicket as requestWsTicket } from './ws-ticket.js';
import { nextOwnerGeneration, queueAccountSettingsSwitch } from '../shared/account-settings.js';
import { createAccountResources } from './account/resources.js';
import { pageStorage } from '../shared/page-storage.js';

export { AccountApiError, failedWith, refusedAs } from './account/resources.js';

// The account server's origin followed by "/api", without trailing slashes;
// '' for anything but an http or https origin.
export function apiBaseOf(server) {
  let url;
  try {
    url = new URL(String(server ?? ''));
  } catch {
    return '';
  }
  if ((url.protocol !== 'https:' && url.protocol !== 'http:') || url.username || url.password) return '';
  return `${url.origin}/api`;
}

// The rule of every request that carries the account's secrets to the
// account service (the tokens, the organization, a password or a one-time
// code): such a request never follows a redirect. A redirect ends it as a
// network failure, so neither its body nor its headers go on to wherever the
// redirect points (both Chromium and WebKitGTK refuse the redirect when the
// request's redirect mode is "error").
export const SECRET_REDIRECT_MODE = 'error';

export function secretRequest(init = {}) {
  return { ...init, redirect: SECRET_REDIRECT_MODE };
}

const REQUEST_LIMIT_MS = 45000;
const KEYCHAIN_WRITE_LIMIT_MS = 8000;
const LEGACY_KEYS = ['app_token', 'app_refresh_token'];
const AUTH_STORE = 'auth-store.json';
const ACTIVE_ORG_KEY = 'parlevo.activeOrg';
// After these the active organization is no longer usable.
export const ORG_ACCESS_CODES = Object.freeze(['org_member_removed', 'org_suspended', 'org_not_found', 'org_forbidden']);

// The message key of an organization error code, or null.
export function orgErrorMessageKey(code) {
  const text = String(code ?? '');
  return ORG_ACCESS_CODES.includes(text) ? `org.err.${text}` : null;
}

// True when `url` lies at or under `base` (an absolute "origin/path"): the
// same scheme, host and port, and the path equal to the base's or going on
// after it at a "/" (so ".../apifoo" is not under ".../api").
export function isUnderBase(url, base) {
  let target;
  let root;
  try {
    target = new URL(String(url));
    root = new URL(String(base));
  } catch {
    return false;
  }
  if (target.origin !== root.origin || target.username || target.password) return false;
  const path = root.pathname.replace(/\/+$/, '');
  return path === '' || target.pathname === path || target.pathname.startsWith(`${path}/`);
}

// Why the keyring could not keep a secret, from the back end's error text:
// "locked" when it names a locked keyring, else "absent" (no keyring service
// answered, or it failed in another way).
export function keyringProblem(error) {
  return /the keyring is locked/.test(String(error?.message ?? error ?? '')) ? 'locked' : 'absent';
}

// Everything the client reaches outside itself; tests replace any of it.
function defaultDeps() {
  return {
    // Unknown until the program names the account server (useServer).
    apiBase: '',
    fetch: (...args) => globalThis.fetch(...args),
    invoke,
    listen,
    storeFile,
    storage: pageStorage,
    uiLanguage: getUiLanguage,
    setTimeout: (...args) => globalThis.setTimeout(...args),
    clearTimeout: (...args) => globalThis.clearTimeout(...args),
    setHistoryOwner: (owner) => setHistoryOwner(owner),
    // A refresh that gave no token while the signed-in shell shows.
    signInNeeded: () => {},
    // After sign-out: what the page holds for the account goes.
    signedOut: () => {},
  };
}

function timeoutError(message) {
  const error = new Error(message);
  error.name = 'TimeoutError';
  return error;
}

export function createAccountClient(overrides = {}) {
  const deps = { ...defaultDeps(), ...overrides };
  let apiBase = String(deps.apiBase).replace(/\/+$/, '');

  let accessToken = null;
  let refreshToken = null;
  let generation = 0;
  let profile = null;
  // The sign-in the service refused to renew, for the sign-in screen that
  // follows: null, or { email } (the account's address when it was known);
  // taken once.
  let expired = null;
  // The generation whose session a refused renewal ended (-1: none).
  let refusedGeneration = -1;
  let refreshInFlight = null;
  // null until the first keychain write; then whether it kept the session,
  // and when it did not, why (keyringProblem).
  let remembered = null;
  let notRememberedBecause = null;
  const rememberedListeners = new Set();
  let activeOrg;
  let activeOrgLoaded = false;
  const orgListeners = new Set();

  const storage = () => {
    try {
      return deps.storage() ?? null;
    } catch {
      return null;
    }
  };

  function resolveUrl(url) {
    const text = String(url);
    if (/^https?:\/\//i.test(text)) return text;
    // Without the account server's address a path has nowhere to go: it is
    // never sent to the page's own origin.
    if (!apiBase) throw new TypeError('the account service address is not known');
    return `${apiBase}${text.startsWith('/') ? '' : '/'}${text}`;
  }

  function withLimit(promise, ms, message) {
    let timer;
    const limit = new Promise((_, reject) => {
      timer = deps.setTimeout(() => reject(timeoutError(message)), ms);
    });
    return Promise.race([promise, limit]).finally(() => deps.clearTimeout(timer));
  }

  // A signal that aborts after `ms` (never without it) or as soon as the
  // caller's does.
  function requestSignal(callerSignal, ms) {
    const controller = new AbortController();
    const timer = ms === undefined ? null : deps.setTimeout(() => controller.abort(timeoutError('request timed out')), ms);
    if (callerSignal) {
      if (callerSignal.aborted) controller.abort(callerSignal.reason);
      else callerSignal.addEventListener('abort', () => controller.abort(callerSignal.reason), { once: true });
    }
    if (timer !== null) controller.signal.addEventListener('abort', () => deps.clearTimeout(timer), { once: true });
    return controller.signal;
  }

  // `found`: what readLegacyTokens found; the store file is left alone when
  // it held neither key.
  async function deleteLegacyTokens(found = null) {
    let store = null;
    if (found?.inStore !== false) {
      try {
        store = deps.storeFile(AUTH_STORE);
        await Promise.all(LEGACY_KEYS.map((key) => store.delete(key)));
      } catch {
        // No store file: nothing held there.
      }
    }
    try {
      await store?.save();
    } catch {
      // Nothing to save.
    }
    for (const key of LEGACY_KEYS) {
      try {
        storage()?.removeItem(key);
      } catch {
        // Disabled storage.
      }
    }
  }

  async function readLegacyTokens() {
    const local = (key) => {
      try {
        return storage()?.getItem(key) || null;
      } catch {
        return null;
      }
    };
    try {
      const store = deps.storeFile(AUTH_STORE);
      const [access, refresh] = await Promise.all(LEGACY_KEYS.map((key) => store.get(key)));
      return {
        access: access || local('app_token'),
        refresh: refresh || local('app_refresh_token'),
        inStore: access !== undefined || refresh !== undefined,
      };
    } catch {
      return { access: local('app_token'), refresh: local('app_refresh_token'), inStore: true };
    }
  }

  function setRemembered(value, problem = null) {
    const changed = remembered !== value || notRememberedBecause !== problem;
    remembered = value;
    notRememberedBecause = problem;
    if (!changed) return;
    for (const listener of [...rememberedListeners]) {
      try {
        listener(value);
      } catch (error) {
        console.warn('[Auth] keychain listener failed:', error);
      }
    }
  }

  async function persistSessionTokens({ accessToken: access = accessToken, refreshToken: refresh = refreshToken } = {}) {
    try {
      await withLimit(
        deps.invoke('write_session_secret', { payload: { accessToken: access ?? '', refreshToken: refresh ?? null } }),
        KEYCHAIN_WRITE_LIMIT_MS,
        'session keychain timed out',
      );
    } catch (error) {
      // The tokens stay in memory for this run only: nothing is written to
      // a store file or to the page's storage in their place.
      console.warn('[Auth] Session kept for this run only, keychain write failed:', String(error?.message ?? error));
      setRemembered(false, keyringProblem(error));
      return;
    }
    setRemembered(true);
    await deleteLegacyTokens();
  }

  async function setSessionTokens(access, ...rest) {
    accessToken = access || null;
    if (rest.length > 0 && rest[0] !== undefined) refreshToken = rest[0] || null;
    await persistSessionTokens({ accessToken, refreshToken });
  }

  async function readSessionSecret() {
    try {
      return await deps.invoke('read_session_secret', {});
    } catch (error) {
      console.warn('[Auth] Stored session not readable:', String(error?.message ?? error));
      return null;
    }
  }

  async function restoreSessionTokens() {
    // The keychain's record and the legacy copies are read side by side.
    const [secret, legacy] = await Promise.all([readSessionSecret(), readLegacyTokens()]);
    if (secret && typeof secret.accessToken === 'string' && secret.accessToken !== '') {
      accessToken = secret.accessToken;
      refreshToken = typeof secret.refreshToken === 'string' && secret.refreshToken ? secret.refreshToken : null;
      await deleteLegacyTokens(legacy);
      return;
    }
    // A record without an access token still carries the refresh token the
    // start-up renews the session with.
    if (typeof secret?.refreshToken === 'string' && secret.refreshToken) refreshToken = secret.refreshToken;
    if (legacy.access) {
      accessToken = legacy.access;
      if (legacy.refresh) refreshToken = legacy.refresh;
      await persistSessionTokens({ accessToken, refreshToken });
    }
    await deleteLegacyTokens(legacy);
  }

  // --- the active organization --------------------------------------------

  function readActiveOrg() {
    try {
      const parsed = JSON.parse(storage()?.getItem(ACTIVE_ORG_KEY) ?? 'null');
      if (!parsed || typeof parsed !== 'object' || parsed.id === undefined || parsed.id === null || parsed.id === '') {
        return null;
      }
      return { id: String(parsed.id), name: parsed.name === undefined || parsed.name === null ? '' : String(parsed.name) };
    } catch {
      return null;
    }
  }

  function getActiveOrg() {
    if (!activeOrgLoaded) {
      activeOrg = readActiveOrg();
      activeOrgLoaded = true;
    }
    return activeOrg ? { ...activeOrg } : null;
  }

  function setActiveOrg(org) {
    const next = org && org.id !== undefined && org.id !== null && org.id !== ''
      ? { id: String(org.id), name: org.name === undefined || org.name === null ? '' : String(org.name) }
      : null;
    activeOrg = next;
    activeOrgLoaded = true;
    try {
      if (next) storage()?.setItem(ACTIVE_ORG_KEY, JSON.stringify(next));
      else storage()?.removeItem(ACTIVE_ORG_KEY);
    } catch {
      // Disabled storage: the choice lasts for this run.
    }
    for (const listener of [...orgListeners]) {
      try {
        listener(next ? { ...next } : null);
      } catch (error) {
        console.warn('[Org] change listener failed:', error);
      }
    }
  }

  function onActiveOrgChange(listener) {
    orgListeners.add(listener);
    return () => orgListeners.delete(listener);
  }

  async function checkOrgAccess(response, sentOrgId) {
    if (response.status !== 403) return;
    let body;
    try {
      body = await response.clone().json();
    } catch {
      return;
    }
    const code = String(body?.error ?? '');
    if (ORG_ACCESS_CODES.includes(code) && getActiveOrg()?.id === sentOrgId) setActiveOrg(null);
  }

  // --- requests -------------------------------------------------------------

  function refreshSession() {
    if (refreshInFlight) return refreshInFlight;
    refreshInFlight = (async () => {
      const startedUnder = generation;
      const sent = refreshToken;
      if (!sent) return null;
      const response = await deps.fetch(resolveUrl('/auth/refresh'), secretRequest({
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ refreshToken: sent }),
        signal: requestSignal(null, REQUEST_LIMIT_MS),
      }));
      if (response.status < 200 || response.status > 299) {
        if ([400, 401, 403].includes(response.status) && refreshToken === sent) {
          const address = profile?.emailIsPlaceholder ? '' : String(profile?.email ?? '');
          refusedGeneration = startedUnder;
          await clearAccountSession();
          expired = { email: address };
        }
        return null;
      }
      let body = null;
      try {
        body = await response.json();
      } catch {
        body = null;
      }
      if (generation !== startedUnder || refreshToken !== sent) return null;
      const token = typeof body?.token === 'string' ? body.token : '';
      if (!token) return null;
      if (Object.hasOwn(body, 'refreshToken')) await setSessionTokens(token, body.refreshToken ?? null);
      else await setSessionTokens(token);
      return token;
    })().finally(() => {
      refreshInFlight = null;
    });
    return refreshInFlight;
  }

  async function authFetch(url, init = {}, timeoutMs = REQUEST_LIMIT_MS) {
    const startedUnder = generation;
    const token = accessToken;
    const target = resolveUrl(url);
    const ours = isUnderBase(target, apiBase);
    const headers = new Headers(init?.headers ?? {});
    // The bearer token and the organization go to the account service only.
    if (ours && token) headers.set('Authorization', `Bearer ${token}`);
    if (!headers.has('Accept-Language')) headers.set('Accept-Language', deps.uiLanguage());
    const org = ours ? getActiveOrg() : null;
    const sentOrgId = org?.id ?? null;
    if (sentOrgId) headers.set('X-Org-Id', sentOrgId);
    // What goes to the account service carries its secrets: no redirect is
    // followed. Elsewhere (a download address) redirects are the address's own.
    const fields = () => ({ ...init, headers, signal: requestSignal(init?.signal, timeoutMs) });
    const send = () => deps.fetch(target, ours ? secretRequest(fields()) : fields());

    const response = await send();
    if (response.status !== 401) {
      if (sentOrgId) await checkOrgAccess(response, sentOrgId);
      return response;
    }
    if (!ours || generation !== startedUnder) return response;
    const renewed = await refreshSession();
    if (generation !== startedUnder) {
      // The service refused the renewal and the session ended with it (not
      // a sign-out or another sign-in meanwhile): the user signs in again.
      if (refusedGeneration === startedUnder && !accessToken) deps.signInNeeded();
      return response;
    }
    if (renewed) {
      headers.set('Authorization', `Bearer ${renewed}`);
      const second = await send();
      if (sentOrgId) await checkOrgAccess(second, sentOrgId);
      return second;
    }
    deps.signInNeeded();
    return response;
  }

  // How the resource methods send: "session" through authFetch; "token"
  // with the bearer token alone (no renewal, no organization, no time-out
  // unless one is given); "none" without any token. `secret` keeps a request
  // that carries a secret of its own off redirects.
  function transport(path, init, { auth = 'session', timeoutMs, secret = false } = {}) {
    if (auth === 'session') return authFetch(path, init, timeoutMs);
    const target = resolveUrl(path);
    const headers = new Headers(init?.headers ?? {});
    if (auth === 'token' && accessToken && isUnderBase(target, apiBase)) headers.set('Authorization', `Bearer ${accessToken}`);
    const fields = { ...init, headers, signal: requestSignal(init?.signal, timeoutMs) };
    return deps.fetch(target, secret ? secretRequest(fields) : fields);
  }

  const api = createAccountResources(transport);

  async function clearAccountSession() {
    generation += 1;
    profile = null;
    try {
      deps.signedOut();
    } catch (error) {
      console.warn('[Auth] sign-out clean-up failed:', error);
    }
    accessToken = null;
    refreshToken = null;
    try {
      await deps.setHistoryOwner('');
    } catch (error) {
      console.warn('[History] owner not cleared:', error);
    }
    setActiveOrg(null);
    try {
      await deps.invoke('clear_session_secret', {});
    } catch (error) {
      console.warn('[Auth] Stored session not cleared:', String(error?.message ?? error));
    }
    await deleteLegacyTokens();
  }

  // Stops watching when called; the subscription may still be on its way.
  function watch(event, handler) {
    let stopped = false;
    let unlisten = null;
    Promise.resolve()
      .then(() => deps.listen(event, handler))
      .then((stop) => {
        if (stopped) stop?.();
        else unlisten = stop;
      })
      .catch((error) => console.warn(`[Auth] ${event} not watched:`, error));
    return () => {
      stopped = true;
      unlisten?.();
      unlisten = null;
    };
  }

  function watchUploadTokenExpiry() {
    return watch('media-upload-token-expired', async () => {
      try {
        const token = await refreshSession();
        if (token) await deps.invoke('media_upload_set_token_cmd', { token });
      } catch {
        // The upload reports its own failure.
      }
    });
  }

  function watchUploadProgress(path, callback) {
    return watch('media-upload-progress', (event) => {
      const payload = event?.payload ?? event;
      if (payload?.path === path) callback(payload);
    });
  }

  return {
    get apiBase() {
      return apiBase;
    },
    // The account server's origin, as the program's configuration names it.
    useServer(server) {
      apiBase = apiBaseOf(server);
    },
    api,
    get accessToken() {
      return accessToken;
    },
    get refreshToken() {
      return refreshToken;
    },
    get generation() {
      return generation;
    },
    get sessionGeneration() {
      return generation;
    },
    get profile() {
      return profile;
    },
    // null until the session was first written; false when the keychain
    // could not keep it (it lasts for this run only).
    get sessionRemembered() {
      return remembered;
    },
    // "locked" or "absent" while the session is not remembered, else null.
    get sessionNotRememberedBecause() {
      return notRememberedBecause;
    },
    onSessionRememberedChange(listener) {
      rememberedListeners.add(listener);
      return () => rememberedListeners.delete(listener);
    },
    setProfile(next) {
      profile = next ?? null;
    },
    // After the service refused to renew the sign-in: { email } (the
    // address empty when the account was not known yet); else, and once
    // taken, null.
    takeExpiredSignIn() {
      const taken = expired;
      expired = null;
      return taken;
    },
    hasSession() {
      return Boolean(accessToken);
    },
    resolveUrl,
    setSessionTokens,
    persistSessionTokens,
    restoreSessionTokens,
    refreshSession,
    authFetch,
    clearAccountSession,
    getActiveOrg,
    setActiveOrg,
    onActiveOrgChange,
    watchUploadTokenExpiry,
    watchUploadProgress,
  };
}

// The owner the back end holds for the local history (it keeps the id
// trimmed); saves name it so that they land with the account they belong to.
let historyOwner = null;
// The owner last asked for: null while a signed-in account's id is not known
// yet, the empty id while signed out.
let requestedOwner = null;
const ownerChangeListeners = [];

export function currentHistoryOwner() {
  return historyOwner;
}

// `listener()` runs, synchronously, whenever the history passes from one
// account to another (or to nobody), before anything of the new owner is
// loaded: what the page holds for the previous account must go then.
export function onHistoryOwnerChange(listener) {
  ownerChangeListeners.push(listener);
}

function notifyOwnerChange() {
  for (const listener of ownerChangeListeners) {
    try {
      listener();
    } catch (error) {
      console.warn('[History] owner-change listener failed:', error);
    }
  }
}

// Whether moving from `previous` to `next` hands the page to someone else.
// A pending owner (null) that learns its id is the same account: what it
// recorded meanwhile is its own.
export function ownerChangeDropsPageState(previous, next) {
  if (previous === next) return false;
  return !(previous === null && typeof next === 'string' && next !== '');
}

export async function setHistoryOwner(ownerId) {
  const next = typeof ownerId === 'string' ? ownerId.trim() : null;
  const previous = requestedOwner;
  requestedOwner = next;
  if (ownerChangeDropsPageState(previous, next)) notifyOwnerChange();
  const generation = nextOwnerGeneration();
  try {
    await invoke('set_history_owner', { ownerId });
    historyOwner = typeof ownerId === 'string' ? ownerId.trim() : null;
  } catch (error) {
    historyOwner = null;
    console.warn('[History] owner not set:', error);
    return;
  }
  if (!ownerId) return;
  try {
    await queueAccountSettingsSwitch(ownerId, generation);
  } catch (error) {
    console.error('[Settings] Failed to switch account settings:', error);
  }
}

const signOutListeners = [];

// `listener()` runs at every sign-out, before the tokens are cleared.
export function onSignOut(listener) {
  signOutListeners.push(listener);
}

let signInNeededHandler = () => {};

// What a refused renewal does while the signed-in shell shows (start-up
// hands in the sign-in screen).
export function configureAccountClient({ signInNeeded } = {}) {
  if (typeof signInNeeded === 'function') signInNeededHandler = signInNeeded;
}

export const AccountApiClient = createAccountClient({
  signInNeeded: () => signInNeededHandler(),
  signedOut: () => {
    for (const listener of signOutListeners) {
      try {
        listener();
      } catch (error) {
        console.warn('[Auth] sign-out listener failed:', error);
      }
    }
  },
});

export const clearAccountSession = () => AccountApiClient.clearAccountSession();
export const authFetch = (url, init, timeoutMs) => AccountApiClient.authFetch(url, init, timeoutMs);
// The account service's resources, one method each (./account/resources.js).
export const accountApi = AccountApiClient.api;

// The short-lived WebSocket ticket that the live session, the call room and
// presence present to their services: the trimmed ticket, or null without a
// session or when the service issued none. Rejects with a text for the user.
export async function fetchWsTicket() {
  if (!AccountApiClient.hasSession()) return null;
  return requestWsTicket(accountApi.auth.wsTicket, translate);
}
