// The live screen's banners: the connection detail banner turns the status
// and the failure's code into the text the user reads, with an action button
// where a setting can fix it; the capture banners say which part of the
// chosen source records and which has been silent. Pure: the caller supplies the string
// lookup and renders the result.

// Organisation error codes the account service answers with; the last four
// say that the selected organisation is gone.
export const ORG_ERROR_CODES = Object.freeze([
  'org_concurrency_limit', 'org_member_removed', 'org_suspended', 'org_not_found', 'org_forbidden',
]);
export const STALE_ORG_CODES = Object.freeze(['org_member_removed', 'org_suspended', 'org_not_found', 'org_forbidden']);

export const SERVICE_ERROR_KEYS = Object.freeze([
  ['NO_AUDIO_RECEIVED', 'error.sessionNoAudio'],
  ['AUDIO_RATE_LIMIT', 'error.sessionAudioRateLimit'],
  ['BILLING_CHECK_FAILED', 'error.sessionBillingCheckFailed'],
  ['SESSION_ENDED', 'error.sessionEnded'],
  ['UPSTREAM_CONNECT_FAILED', 'error.sessionUpstreamFailed'],
  ['CLOSE_SESSIONS_FAILED', 'error.sessionCloseFailed'],
  ['INVALID_CONFIG', 'error.sessionConfigInvalid'],
  ['CONFIG_REQUIRED', 'error.sessionConfigInvalid'],
]);

// The code of a failure (the program's, or the page's own for a start that
// failed) and the text the user reads for it; `info` banners tell of an end
// the user chose elsewhere, `action` is the button that fixes it.
export const FAILURE_TEXTS = Object.freeze({
  ...Object.fromEntries(SERVICE_ERROR_KEYS.map(([code, key]) => [code, { key }])),
  sound_server_unavailable: { key: 'error.soundServerNotRunning' },
  no_microphone: { key: 'error.noMicrophoneDevice', action: 'use-system-audio', actionKey: 'error.useSystemAudio' },
  audio_init: { key: 'error.audioCaptureFailed' },
  connect_failed: { key: 'error.websocketMessage' },
  connection_lost: { key: 'error.connectionLost' },
  connection_closed: { key: 'error.connectionLost' },
  service_reply_unreadable: { key: 'error.connectionLost' },
  service_silent: { key: 'error.serviceSilent' },
  authentication: { key: 'error.authMessage' },
  config_rejected: { key: 'error.sessionConfigInvalid' },
  session_replaced: { key: 'error.sessionReplaced', info: true },
  paused_session_timed_out: { key: 'error.pausedSessionTimedOut', info: true },
  local_engine_failed: { key: 'error.localEngineFailed' },
  network: { key: 'auth.networkError' },
  start_failed: { key: 'error.sessionStartFailed' },
});
// A failure without a code the page knows.
export const FALLBACK_FAILURE_KEY = 'error.sessionFailed';

// The interface message of an organisation error code; stale codes add the
// note that the selection went back to the personal space.
export function orgErrorMessage(code, t) {
  const message = t(`org.err.${code}`);
  return STALE_ORG_CODES.includes(code) ? `${message} ${t('org.staleReset')}` : message;
}

// The text the user reads for a failure's code.
export function failureText(code, t) {
  const name = String(code ?? '');
  if (ORG_ERROR_CODES.includes(name)) return orgErrorMessage(name, t);
  return t(Object.hasOwn(FAILURE_TEXTS, name) ? FAILURE_TEXTS[name].key : FALLBACK_FAILURE_KEY);
}

// Answers { visible, text, info, action, actionLabel, clearOrg }. Shown only
// for the error status; its text is chosen by `code` from the string tables,
// never taken from `detail` (the program's words for the log) or from what
// a service wrote. `action` is "use-system-audio" or null.
export function describeConnectionBanner(status, code, t) {
  const hidden = { visible: false, text: '', info: false, action: null, actionLabel: null, clearOrg: false };
  if (status !== 'error') return hidden;
  const name = String(code ?? '');
  const known = Object.hasOwn(FAILURE_TEXTS, name) ? FAILURE_TEXTS[name] : {};
  return {
    ...hidden,
    visible: true,
    text: failureText(name, t),
    info: Boolean(known.info),
    action: known.action ?? null,
    actionLabel: known.actionKey ? t(known.actionKey) : null,
    clearOrg: STALE_ORG_CODES.includes(name),
  };
}

const CAPTURE_FALLBACK = { microphone: 'live.captureFallback.microphoneOnly', system_audio: 'live.captureFallback.systemAudioOnly' };
const SILENCE_KEYS = { microphone: 'live.silence.microphone', system_audio: 'live.silence.systemAudio', both: 'live.silence.both' };

// The capture banner of a source that records only in part: the key of its
// text, null when it is hidden.
export function captureBannerKey(banners) {
  return banners.degradation ? (CAPTURE_FALLBACK[banners.degradation.effective] ?? null) : null;
}

// The silence banner: waiting for a permission, else how long the source has
// been silent; '' hides it.
export function silenceBannerText(banners, t, format) {
  if (banners.permission) {
    return t(banners.permission.kind === 'screen_recording' ? 'live.permission.waitingScreenRecording' : 'live.permission.waitingSystemAudio');
  }
  if (!banners.silence) return '';
  const key = SILENCE_KEYS[banners.silence.source] ?? SILENCE_KEYS.microphone;
  return format(key, { seconds: Math.floor(Number(banners.silence.silentMs ?? 0) / 1000) });
}
