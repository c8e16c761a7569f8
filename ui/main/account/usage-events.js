// Usage events of the main window for the account service: the program was
// opened, the sign-in screen shown, a user signed in, the first live session
// started and first gave text, a live session failed (with a coarse reason).
// Best effort: nothing waits for an event, nothing is retried, no failure is
// shown.
import { invokeUnavailable } from '../../shared/index.js';
import { isDesktopShell } from '../shell-services.js';

const PREFIX = 'parlevo_funnel_';
const INSTALL_ID_KEY = `${PREFIX}install_id`;
const ORIGIN_KEY = `${PREFIX}origin`;
const DISABLED_KEY = `${PREFIX}disabled`;
const DONE_PREFIX = `${PREFIX}done_`;
const FAILURES_PER_RUN = 5;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const VERSION = /^[A-Za-z0-9.+-]{1,32}$/;

// The coarse reason of a failed live session, from its error text; the
// first rule that matches wins.
const FAILURE_RULES = [
  ['local_ai', /LOCAL_/i],
  ['auth', /unauthor|\b401\b|\b403\b|token|login|sign.?in/i],
  ['network', /network|fetch|timeout|timed out|offline|econn|connect|dns/i],
  ['permission', /permission|notallowed|not allowed|access denied|denied/i],
  ['audio_device', /device|microphone|audio|capture/i],
];

export function classifyFailure(value) {
  const text = typeof value?.message === 'string' ? value.message : String(value ?? '');
  return FAILURE_RULES.find(([, pattern]) => pattern.test(text))?.[0] ?? 'other';
}

export function osOf(userAgent) {
  const agent = String(userAgent ?? '').toLowerCase();
  if (agent.includes('windows')) return 'windows';
  if (agent.includes('mac')) return 'mac';
  return 'linux';
}

function randomUuid(crypto) {
  if (typeof crypto?.randomUUID === 'function') return crypto.randomUUID().toLowerCase();
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

// The program's commands, handed in by main.js.
let invokeProgram = invokeUnavailable;

export function configureUsageReporter({ invoke }) {
  invokeProgram = invoke;
}

function defaultDeps() {
  return {
    storage: () => globalThis.localStorage ?? null,
    inDesktopShell: isDesktopShell,
    online: () => globalThis.navigator?.onLine !== false,
    userAgent: () => globalThis.navigator?.userAgent ?? '',
    appVersion: () => invokeProgram('plugin:app|version', {}),
    crypto: () => globalThis.crypto,
  };
}

export function createFunnelReporter(overrides = {}) {
  const deps = { ...defaultDeps(), ...overrides };
  let config = null;
  let otherKeysAtStart = false;
  let returning = false;
  let openReported = false;
  let loginShownReported = false;
  let failuresSent = 0;
  const attempted = new Set();
  let versionAsked = null;

  const storage = () => {
    try {
      return deps.storage() ?? null;
    } catch {
      return null;
    }
  };
  const read = (key) => {
    try {
      return storage()?.getItem(key) ?? null;
    } catch {
      return null;
    }
  };
  const write = (key, value) => {
    try {
      storage()?.setItem(key, value);
    } catch {
      // Disabled storage: the mark is simply not kept.
    }
  };

  const disabled = () => !config || config.disabled === true || read(DISABLED_KEY) === '1';

  function installId() {
    const stored = read(INSTALL_ID_KEY);
    if (stored && UUID.test(stored)) return stored;
    const id = randomUuid(deps.crypto());
    write(INSTALL_ID_KEY, id);
    return id;
  }

  function version() {
    versionAsked ??= Promise.resolve()
      .then(() => deps.appVersion())
      .then((v) => (typeof v === 'string' && VERSION.test(v) ? v : null))
      .catch(() => null);
    return versionAsked;
  }

  // Answers whether the service took the event (a 2xx answer).
  async function send(signedIn, event, extra = {}) {
    try {
      if (disabled() || !deps.inDesktopShell() || !deps.online()) return false;
      const known = await version();
      const body = signedIn ? { platform: 'desktop', event } : { event };
      body.installId = installId();
      body.os = osOf(deps.userAgent());
      if (known) body.version = known;
      Object.assign(body, extra);
      await config.sendEvent(body, { signedIn });
      return true;
    } catch {
      return false;
    }
  }

  async function once(key, signedIn, event) {
    if (attempted.has(key)) return;
    attempted.add(key);
    if (read(DONE_PREFIX + key) === '1') return;
    if (await send(signedIn, event)) write(DONE_PREFIX + key, '1');
  }

  const quietly = (work) => {
    try {
      void Promise.resolve(work()).catch(() => {});
    } catch {
      // Never felt by the caller.
    }
  };

  return {
    // `next`: {sendEvent(body, {signedIn}), the account client's event
    // request (rejects unless a 2xx answered), disabled}, or null.
    configure(next) {
      config = next ? { sendEvent: next.sendEvent, disabled: Boolean(next.disabled) } : null;
      otherKeysAtStart = false;
      try {
        const s = storage();
        for (let i = 0; i < (s?.length ?? 0); i += 1) {
          const key = s.key(i);
          if (key !== null && !key.startsWith(PREFIX)) otherKeysAtStart = true;
        }
      } catch {
        // Nothing known about an earlier install.
      }
    },
    trackAppOpen({ hadStoredSession = false } = {}) {
      quietly(() => {
        if (openReported || disabled()) return;
        openReported = true;
        if (hadStoredSession) returning = true;
        let origin = read(ORIGIN_KEY);
        if (origin !== 'new' && origin !== 'upgrade') {
          origin = otherKeysAtStart || hadStoredSession ? 'upgrade' : 'new';
          write(ORIGIN_KEY, origin);
        }
        void once('first_open', false, origin === 'upgrade' ? 'desktop_first_open_upgrade' : 'desktop_first_open');
        void send(false, 'desktop_open');
      });
    },
    trackLoginShown() {
      quietly(() => {
        if (loginShownReported) return;
        loginShownReported = true;
        return send(false, 'desktop_login_shown', returning ? { returning: 1 } : {});
      });
    },
    trackLoggedIn() {
      quietly(() => {
        returning = true;
        return send(true, 'desktop_logged_in');
      });
    },
    trackFirstSessionStarted() {
      quietly(() => once('first_session_started', true, 'desktop_first_session_started'));
    },
    trackFirstSessionOk() {
      quietly(() => once('first_session_ok', true, 'desktop_first_session_ok'));
    },
    trackSessionFailed(reasonOrError) {
      quietly(() => {
        if (failuresSent >= FAILURES_PER_RUN) return;
        failuresSent += 1;
        const reason = reasonOrError === 'local_ai_not_ready' ? reasonOrError : classifyFailure(reasonOrError);
        return send(true, 'desktop_session_failed', { reason });
      });
    },
  };
}

export const FunnelReporter = createFunnelReporter();

// The live screen's usage hook: what its session controller reports.
export function trackLiveUsage(kind, data) {
  if (kind === 'first_session') FunnelReporter.trackFirstSessionStarted();
  else if (kind === 'first_transcribed') FunnelReporter.trackFirstSessionOk();
  else if (kind === 'session_failed') FunnelReporter.trackSessionFailed(data?.reason);
}

export const usageEventOffers = {
  configureUsageEvents: (config) => FunnelReporter.configure(config),
  reportAppOpen: (options) => FunnelReporter.trackAppOpen(options),
  reportSignInShown: () => FunnelReporter.trackLoginShown(),
  reportSignedIn: () => FunnelReporter.trackLoggedIn(),
};
