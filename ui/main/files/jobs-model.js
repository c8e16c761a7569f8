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

// Why a chosen file cannot be sent, as a message ({key, values}), or null:
// its size could not be read, or it is over the upload limit (`limitMb`).
export function uploadProblem(file, limitMb) {
  if (!file || file.checking) return null;
  if (file.sizeBytes === null) return { key: 'recordingsAi.fileUnreadable', values: {} };
  if (file.sizeBytes > limitMb * 1024 * 1024) return { key: 'fileJobs.err.tooLarge', values: { limitMb } };
  return null;
}

// A file can be sent once it is checked, without a problem, and no upload runs.
export const canStart = (file, uploading) => Boolean(file) && !file.checking && !file.problem && !uploading;

// The notice under the upload panel: the chosen file's problem before
// anything else, else the last upload's outcome.
export function shownNotice(file, notice) {
  const problem = file?.problem ?? null;
  return problem ? { ...problem, tone: 'error' } : notice;
}

// What the jobs list shows: a sign-in line, the jobs, or while there are
// none a loading, failure or empty line.
export function listContent(signedIn, jobs, listState) {
  if (!signedIn) return 'signIn';
  if (jobs.length > 0) return 'jobs';
  if (listState === 'loading' || listState === 'error') return listState;
  return 'empty';
}

// What the open job's transcript shows.
export function linesContent(linesState, lines) {
  if (linesState === 'loading' || linesState === 'error') return linesState;
  return lines.length === 0 ? 'empty' : 'lines';
}

// The actions a job offers: a finished one opens and plays (while the
// service keeps its file) and, opened with lines, exports; any job deletes.
export function jobActions(job, { opened = false, lineCount = 0 } = {}) {
  const done = job.status === 'completed';
  return {
    open: done && !opened,
    openInLive: done && opened,
    play: done && job.hasAudio,
    exports: done && opened && lineCount > 0 ? EXPORT_FORMATS : [],
    remove: true,
  };
}

// A player slot's text: 'loading', 'expired' (the service no longer keeps
// the file), 'failed', or 'ready' with a player.
export function audioSlotState(entry) {
  if (!entry) return null;
  if (entry.state === 'error') return entry.reason === 'expired' ? 'expired' : 'failed';
  return entry.state;
}
