// The account session as the main window holds it: the two tokens (kept in
// the keychain through the back end), the session generation that every
// sign-out raises, the signed-in profile and the authorised fetch.
import { invoke, getUiLanguage } from '../shared/index.js';
import { storeFile } from './shell-services.js';
import { nextOwnerGeneration, queueAccountSettingsSwitch } from '../shared/account-settings.js';

export const ACCOUNT_SERVER = 'https://account.parlevo.app';
export const API_BASE = `${ACCOUNT_SERVER.replace(/\/+$/, '')}/api`;

const KEYCHAIN_WRITE_LIMIT_MS = 8000;
const REFRESH_LIMIT_MS = 45000;
const LEGACY_KEYS = ['app_token', 'app_refresh_token'];
const AUTH_STORE = 'auth-store.json';

let accessToken = null;
let refreshToken = null;
let generation = 0;
let profile = null;
let refreshInFlight = null;

function withTimeout(promise, ms, message) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(message)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

function pageStorage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

async function readLegacyTokens() {
  const store = storeFile(AUTH_STORE);
  let access = null;
  let refresh = null;
  try {
    access = (await store.get('app_token')) || null;
    refresh = (await store.get('app_refresh_token')) || null;
  } catch {
    // No store file: fall through to the page storage.
  }
  if (!access) {
    const storage = pageStorage();
    try {
      access = storage?.getItem('app_token') || null;
      refresh = storage?.getItem('app_refresh_token') || null;
    } catch {
      // Disabled storage holds nothing.
    }
  }
  return { access, refresh };
}

async function deleteLegacyTokens() {
  const store = storeFile(AUTH_STORE);
  for (const key of LEGACY_KEYS) {
    try {
      await store.delete(key);
    } catch {
      // Nothing stored there.
    }
    try {
      pageStorage()?.removeItem(key);
    } catch {
      // Disabled storage.
    }
  }
  try {
    await store.save();
  } catch {
    // Nothing to save.
  }
}

export function resolveApiUrl(url) {
  return /^https?:\/\//i.test(url) ? url : `${API_BASE}${url.startsWith('/') ? '' : '/'}${url}`;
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

export const AccountApiClient = {
  get accessToken() {
    return accessToken;
  },
  get refreshToken() {
    return refreshToken;
  },
  get generation() {
    return generation;
  },
  get profile() {
    return profile;
  },
  setProfile(next) {
    profile = next ?? null;
  },
  hasSession() {
    return Boolean(accessToken);
  },

  async restoreSession() {
    let secret = null;
    try {
      secret = await invoke('read_session_secret', {});
    } catch (error) {
      console.warn('[Auth] Stored session not readable:', error);
    }
    if (secret?.accessToken) {
      accessToken = secret.accessToken;
      refreshToken = secret.refreshToken || null;
      await deleteLegacyTokens();
      return;
    }
    if (secret?.refreshToken) refreshToken = secret.refreshToken;
    const legacy = await readLegacyTokens();
    if (legacy.access) await this.setSessionTokens(legacy.access, legacy.refresh);
    await deleteLegacyTokens();
  },

  // Holds the tokens and stores them in the keychain. When the keychain
  // cannot take them they stay in memory for this page only: tokens are
  // never written anywhere in clear.
  async setSessionTokens(access, refresh) {
    accessToken = access || null;
    refreshToken = refresh || null;
    try {
      await withTimeout(
        invoke('write_session_secret', { payload: { accessToken, refreshToken } }),
        KEYCHAIN_WRITE_LIMIT_MS,
        'session keychain timed out',
      );
      await deleteLegacyTokens();
    } catch (error) {
      console.warn('[Auth] Session kept for this run only, keychain write failed:', error);
    }
  },

  refreshAccessToken() {
    if (refreshInFlight) return refreshInFlight;
    refreshInFlight = (async () => {
      const sent = refreshToken;
      if (!sent) return null;
      const startedUnder = generation;
      const abort = new AbortController();
      const timer = setTimeout(() => abort.abort(), REFRESH_LIMIT_MS);
      let response;
      try {
        response = await fetch(resolveApiUrl('/auth/refresh'), {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ refreshToken: sent }),
          signal: abort.signal,
        });
      } finally {
        clearTimeout(timer);
      }
      if ([400, 401, 403].includes(response.status) && refreshToken === sent) {
        await clearStoredSession();
        return null;
      }
      if (!response.ok || generation !== startedUnder) return null;
      const body = await response.json().catch(() => ({}));
      const nextAccess = body.accessToken ?? body.token ?? null;
      if (!nextAccess) return null;
      await this.setSessionTokens(nextAccess, body.refreshToken ?? sent);
      return nextAccess;
    })().finally(() => {
      refreshInFlight = null;
    });
    return refreshInFlight;
  },

  // Adds the bearer token and the interface language; on 401 renews the
  // token once and repeats the request. HTTP errors are answered, not thrown.
  async fetch(url, options = {}) {
    const target = resolveApiUrl(url);
    const send = (token) => {
      const headers = new Headers(options.headers ?? {});
      if (token) headers.set('Authorization', `Bearer ${token}`);
      headers.set('Accept-Language', getUiLanguage());
      return fetch(target, { ...options, headers });
    };
    const response = await send(accessToken);
    if (response.status !== 401 || !refreshToken) return response;
    const renewed = await this.refreshAccessToken().catch(() => null);
    return renewed ? send(renewed) : response;
  },
};

async function clearStoredSession() {
  accessToken = null;
  refreshToken = null;
  try {
    await invoke('clear_session_secret', {});
  } catch (error) {
    console.warn('[Auth] Stored session not cleared:', error);
  }
  await deleteLegacyTokens();
  void setHistoryOwner('');
}

const signOutListeners = [];

export function onSignOut(listener) {
  signOutListeners.push(listener);
}

export async function signOutLocally() {
  generation += 1;
  profile = null;
  for (const listener of signOutListeners) {
    try {
      listener();
    } catch (error) {
      console.warn('[Auth] sign-out listener failed:', error);
    }
  }
  await clearStoredSession();
}

export const authFetch = (url, options) => AccountApiClient.fetch(url, options);
