// The file transcription flow's rules, without a page: which language a file
// starts in and which modes it allows, how a failure reads, what a finished
// local or cloud run says, where a cloud transcript is kept, and the account's
// cloud files as listed.

export const CLOUD_POLL_LIMIT = 200;
export const CLOUD_POLL_INTERVAL_MS = 3000;
export const CLOUD_JOBS_SHOWN = 10;
export const CLOUD_EXPORTS = Object.freeze(['txt', 'srt', 'docx']);
const FINISHED = ['completed', 'failed', 'canceled'];
const KNOWN_STATUSES = ['uploaded', 'processing', 'completed', 'failed', 'canceled'];

// A language choice usable on this computer: one code, not detection, no pair.
export function isSingleLanguage(code) {
  return typeof code === 'string' && code !== '' && code !== 'auto' && !code.includes('+');
}

// The failure text of a cloud run: the rejection's code, an organization code
// in its message, else its message or text. `orgKey` answers a message key or null.
export function cloudFailureText(error, t, orgKey) {
  const code = typeof error?.code === 'string' ? error.code : '';
  if (code === 'not_signed_in') return { text: t('recordingsAi.cloudLoginRequired'), staleOrg: false };
  if (code === 'file_unreadable') return { text: t('recordingsAi.fileUnreadable'), staleOrg: false };
  if (code === 'upload_failed') return { text: t('recordingsAi.uploadFailed'), staleOrg: false };
  const message = typeof error?.message === 'string' ? error.message : typeof error === 'string' ? error : '';
  const key = orgKey(message.trim());
  if (key) return { text: t(key), staleOrg: true };
  return { text: message || String(error ?? ''), staleOrg: false };
}

// "<failed>: <message>", the lead's own closing stop left out before the colon.
export function failureText(lead, message) {
  return `${lead.replace(/[.。]\s*$/u, '')}: ${message}`;
}

// A language choice by its names: detection, one language, or a pair "A + B".
export function languageLabel(code, t, nameOf) {
  if (!code) return t('settings.anyAuto');
  return code.split('+').map((part) => nameOf(part)).join(' + ');
}

// The language a picked file starts in: the first of `candidates` the
// catalogue offers, else detection.
export function startLanguage(candidates, catalogue) {
  const first = candidates.find((c) => typeof c === 'string' && c !== '');
  if (first && catalogue.some((entry) => entry.code !== '' && entry.code === first)) return first;
  return 'auto';
}

// What a finished local run says: { key, tone } for the file, saved or not,
// read whole or only in part.
export function localResultMessage({ partial, saved }) {
  if (partial) {
    return saved
      ? { key: 'settings.mediaTranscriptionPartialSaved', tone: 'warning' }
      : { key: 'settings.mediaTranscriptionPartialSaveFailed', tone: 'error' };
  }
  return saved
    ? { key: 'settings.mediaTranscriptionSavedToHistory', tone: 'success' }
    : { key: 'settings.mediaTranscriptionSaveFailed', tone: 'error' };
}

// Where a finished cloud transcript is kept: into the session its job is
// linked to while that holds no words ("replace"), as a new session when the
// job has no session or its session cannot be counted ("save"), else nowhere
// ("none": the session has its words already).
export function cloudSaveAction(sessionId, storedTokens) {
  if (sessionId && storedTokens === 0) return 'replace';
  if (!sessionId || storedTokens === null) return 'save';
  return 'none';
}

// What a shown cloud transcript says: { key, tone } for the outcome of
// keeping it ("none", "saved" or "failed").
export function cloudResultMessage(outcome) {
  if (outcome === 'none') return { key: 'settings.mediaTranscriptionCompleted', tone: 'success' };
  if (outcome === 'saved') return { key: 'settings.mediaTranscriptionSavedToHistory', tone: 'success' };
  return { key: 'settings.mediaTranscriptionSaveFailed', tone: 'error' };
}

export const isFinishedJob = (job) => FINISHED.includes(job?.status);
export const isRunningJob = (job) => job?.status === 'uploaded' || job?.status === 'processing';

// The key of a cloud job's status: a missing one is "uploaded", one this
// page does not know is "processing".
export function jobStatusKey(status) {
  const value = status || 'uploaded';
  return `recordingsAi.jobStatus.${KNOWN_STATUSES.includes(value) ? value : 'processing'}`;
}

// The jobs of the service's list that have an id.
export function cloudJobsOf(body) {
  return (Array.isArray(body?.jobs) ? body.jobs : [])
    .filter((job) => job && typeof job === 'object' && job.id !== undefined && job.id !== null && job.id !== '');
}
