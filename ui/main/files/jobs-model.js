// The "Translate files" screen's data rules: jobs and transcript lines as the
// screen keeps them, their status display, failure reasons and the texts of
// a job's meta line. Nothing here touches the page.
export const JOB_LIST_SIZE = 50;
export const JOB_POLL_MS = 5000;
export const EXPORT_FORMATS = Object.freeze(['txt', 'srt', 'vtt', 'json', 'docx', 'xlsx', 'pdf']);

const STATUS = Object.freeze({
  uploaded: ['recordingsAi.jobStatus.uploaded', 'warning'],
  processing: ['recordingsAi.jobStatus.processing', 'warning'],
  completed: ['recordingsAi.jobStatus.completed', 'good'],
  failed: ['recordingsAi.jobStatus.failed', 'bad'],
  canceled: ['recordingsAi.jobStatus.canceled', 'bad'],
});

const text = (value) => (typeof value === 'string' ? value : '');
const numberOrNull = (value) => {
  if (value === null || value === undefined || value === '') return null;
  const n = typeof value === 'number' ? value : Number(value);
  return Number.isFinite(n) ? n : null;
};

// A job of the service's JSON as the screen keeps it; null without a usable id.
export function normalizeJob(raw) {
  if (!raw || typeof raw !== 'object' || typeof raw.id !== 'string' || raw.id === '') return null;
  return {
    id: raw.id,
    name: text(raw.originalFilename),
    status: text(raw.status),
    sourceLanguage: text(raw.sourceLanguage),
    targetLanguage: text(raw.targetLanguage),
    sizeBytes: numberOrNull(raw.sizeBytes),
    durationSeconds: numberOrNull(raw.durationSeconds),
    lineCount: numberOrNull(raw.lineCount),
    hasAudio: raw.hasAudio !== false,
    retainFileUntil: text(raw.retainFileUntil),
    createdAt: text(raw.createdAt),
    errorCode: typeof raw.errorCode === 'string' && raw.errorCode !== '' ? raw.errorCode : null,
  };
}

export function normalizeJobs(body) {
  return (Array.isArray(body?.jobs) ? body.jobs : []).map(normalizeJob).filter(Boolean);
}

export function normalizeLines(lines) {
  return (Array.isArray(lines) ? lines : [])
    .map((line) => ({
      speaker: text(line?.speaker).trim(),
      original: text(line?.original),
      translated: text(line?.translated),
      startMs: numberOrNull(line?.startMs),
    }))
    .filter((line) => line.original || line.translated);
}

export function statusDisplay(status) {
  const [key, tone] = STATUS[status] ?? STATUS.processing;
  return { key, tone };
}

export const isInProgress = (job) => job?.status === 'uploaded' || job?.status === 'processing';

export function failureReasonKey(errorCode) {
  if (errorCode === 'MEDIA_JOB_FILE_MISSING') return 'fileJobs.err.fileMissing';
  if (errorCode === 'MEDIA_JOB_UNSUPPORTED_FILE') return 'fileJobs.err.unsupportedFile';
  return 'fileJobs.err.transcriptionFailed';
}

// "m:ss"-style start of a line: minutes and seconds as two digits, hours in front from one hour on.
export function lineStartText(startMs) {
  if (startMs === null || startMs === undefined || !Number.isFinite(startMs) || startMs < 0) return '';
  const total = Math.floor(startMs / 1000);
  const pad = (n) => String(n).padStart(2, '0');
  const hours = Math.floor(total / 3600);
  const clock = `${pad(Math.floor((total % 3600) / 60))}:${pad(total % 60)}`;
  return hours > 0 ? `${hours}:${clock}` : clock;
}

// The language part of a meta line: "source → target" when both have a name.
export function languagesText(source, target, nameOf) {
  const name = (code) => (!code || code === 'auto' ? '' : nameOf(code) || code);
  const a = name(source);
  const b = name(target);
  if (a && b) return `${a} → ${b}`;
  return a || b;
}

// The name the job is shown by: its file name, else its id.
export const jobTitle = (job) => job.name || job.id;
