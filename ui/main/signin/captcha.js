// The bot check the account service may ask for before a sign-in: its page
// opens in the system browser, and the service is asked every 2 s, for at
// most 5 minutes, whether the check was solved.
import { translate, getUiLanguage, invokeUnavailable } from '../../shared/index.js';

export const CAPTCHA_POLL_MS = 2000;
export const CAPTCHA_LIMIT_MS = 300 * 1000;

// Only web pages are opened: the address comes from the service.
export function isWebAddress(text) {
  try {
    const url = new URL(String(text));
    return url.protocol === 'http:' || url.protocol === 'https:';
  } catch {
    return false;
  }
}

// Opens a web page in the system browser; when the program cannot, the web
// view is asked for a new window, which the desktop shell hands to the
// system browser as well.
export async function openWebPage(url, deps = {}) {
  const call = deps.invoke ?? invokeUnavailable;
  try {
    await call('open_external_url', { url });
    return true;
  } catch (error) {
    console.warn('[Auth] open_external_url failed, asking the web view:', error);
    return Boolean((deps.openWindow ?? ((u) => globalThis.open?.(u, '_blank', 'noopener')))(url));
  }
}

function defaultDeps() {
  return {
    invoke: invokeUnavailable,
    openWindow: (url) => globalThis.open?.(url, '_blank', 'noopener'),
    isStoreDistribution: async () => false,
    now: () => Date.now(),
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    t: translate,
    language: getUiLanguage,
  };
}

// Answers the solved check's id; rejects with a text for the user. `auth`:
// the account client's sign-in resources.
export async function solveCaptcha(auth, overrides = {}) {
  const deps = { ...defaultDeps(), ...overrides };
  const startedAt = deps.now();
  const unavailable = () => new Error(deps.t('auth.otp.captchaUnavailable'));
  let start;
  try {
    start = await auth.captchaStart({ language: deps.language() });
  } catch {
    throw unavailable();
  }
  const { url, id } = start ?? {};
  if (!isWebAddress(url) || (typeof id !== 'string' && typeof id !== 'number') || String(id) === '') throw unavailable();
  const checkId = String(id);

  const store = await deps.isStoreDistribution();
  let settled = false;
  if (store) {
    Promise.resolve()
      .then(() => deps.invoke('web_auth_session', { url }))
      .catch(() => {})
      .finally(() => {
        settled = true;
      });
  } else {
    // A window the shell handed to the browser leaves no handle here.
    await openWebPage(url, deps);
  }

  while (deps.now() - startedAt < CAPTCHA_LIMIT_MS) {
    try {
      if ((await auth.captchaPoll(checkId))?.solved === true) return checkId;
    } catch {
      // The next poll asks again.
    }
    if (settled) break;
    await deps.sleep(CAPTCHA_POLL_MS);
  }
  if (store && !settled) await Promise.resolve(deps.invoke('web_auth_cancel', {})).catch(() => {});
  throw new Error(deps.t('auth.otp.captcha'));
}
