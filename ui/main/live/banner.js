// The live screen's banners: the connection detail banner turns the status
// and its detail into the text the user reads, with an action button where a
// setting can fix it; the capture banners say which part of the chosen source
// records and which has been silent. Pure: the caller supplies the string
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

const CLOSE_CODE = /connection closed \(Some\((\d+)\)\)/;
const ORG_WORD = /(?:^|[^A-Za-z0-9_])(org_[A-Za-z0-9_]+)/;
const AUDIO_PREFIXES = /^(audio initialization failed:\s*)(?:audio initialization failed:\s*)+/i;
const HEX_CODE = /0x[0-9a-f]{8}/i;

// The interface message of an organisation error code; stale codes add the
// note that the selection went back to the personal space.
export function orgErrorMessage(code, t) {
  const message = t(`org.err.${code}`);
  return STALE_ORG_CODES.includes(code) ? `${message} ${t('org.staleReset')}` : message;
}

export function closeCodeOf(detail) {
  const match = CLOSE_CODE.exec(String(detail ?? ''));
  return match ? Number(match[1]) : null;
}

// Answers { visible, text, info, action, actionLabel, code, clearOrg }.
// `action` is one of "open-screen-settings", "open-mic-settings",
// "use-system-audio" or null.
export function describeConnectionBanner(status, detail, t) {
  const hidden = { visible: false, text: '', info: false, action: null, actionLabel: null, code: null, clearOrg: false };
  let text = String(detail ?? '').trim();
  const closeCode = closeCodeOf(text);
  if (closeCode === 4000) text = t('error.sessionReplaced');
  else if (closeCode === 4002) text = t('error.pausedSessionTimedOut');
  if (status !== 'error' || text === '') return hidden;

  const result = { ...hidden, visible: true };
  const org = ORG_WORD.exec(text);
  if (org && ORG_ERROR_CODES.includes(org[1])) {
    result.clearOrg = STALE_ORG_CODES.includes(org[1]);
    text = orgErrorMessage(org[1], t);
  }
  const service = SERVICE_ERROR_KEYS.find(([code]) => text.includes(code));
  if (service) {
    // A message missing from the string tables leaves the service's own text.
    const message = t(service[1]);
    if (message !== service[1]) text = message;
  }

  const lower = text.toLowerCase();
  if (lower.includes('screen recording') && (lower.includes('permission') || lower.includes('system audio'))) {
    return { ...result, text: t('error.screenRecordingMissing'), action: 'open-screen-settings', actionLabel: t('settings.openSystemSettings') };
  }
  if ((lower.includes('0x80070005') || lower.includes('access is denied'))
    && (lower.includes('microphone') || lower.includes('audio initialization'))) {
    const code = HEX_CODE.exec(text)?.[0] ?? null;
    return { ...result, text: t('error.micAccessDenied'), action: 'open-mic-settings', actionLabel: t('error.openMicSettings'), code };
  }
  if (lower.includes('no microphone input device found')) {
    return { ...result, text: t('error.noMicrophoneDevice'), action: 'use-system-audio', actionLabel: t('error.useSystemAudio') };
  }
  text = text.replace(AUDIO_PREFIXES, '$1');
  return { ...result, text, info: closeCode === 4000 || closeCode === 4002 };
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
