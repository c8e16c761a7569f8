// The translate screen's state and the rules that read it, without a page:
// the history as drawn, when the history is polled, whether the followed
// job has ended, what the result boxes show, what is copied and where the
// viewport scrolls to on a zoom. Pure functions.
import { jobSnippet, jobStatusKey, jobPillClass, UNFINISHED_JOB } from './logic.js';

export const HISTORY_LIMIT = 20;
export const HISTORY_POLL_MS = 2500;
export const NOTICE_MS = 1000;
export const COPIED_MS = 2000;
const P = 'imageTranslateDesktop';

export function initialTranslateState() {
  return {
    // 'text' or 'image'.
    mode: 'text',
    // The shown result (normaliseResult's shape), null before one.
    result: null,
    // Counts the pictures chosen or opened: an answer for an older one is dropped.
    previewToken: 0,
    hasPicture: false,
    zoom: 1,
    // The history as last read, and the key of its failure ('' when read).
    jobs: [],
    historyError: '',
    // The id of the job whose deletion is being confirmed.
    confirmDelete: null,
    // The job being followed after it was sent: {id, previewToken, startedAt}.
    inFlight: null,
    // Timers: the history's poll, the notice's tick, the "Copied" label.
    poll: null,
    notice: null,
    copiedTimer: null,
    // The URL made for an opened job's picture.
    objectUrl: '',
    fullscreen: false,
  };
}

// The jobs of a history answer, at most HISTORY_LIMIT.
export function historyJobs(body) {
  return (Array.isArray(body?.jobs) ? body.jobs : []).slice(0, HISTORY_LIMIT);
}

// The job of an answer that carries it as `job` or is it.
export const jobOf = (body) => body?.job ?? body;

// Whether the history's poll starts ('start'), stops ('stop') or stays as it
// is (null): it runs while a job is unfinished.
export function pollChange(jobs, polling) {
  const unfinished = jobs.some((job) => UNFINISHED_JOB.has(job.status));
  if (unfinished && !polling) return 'start';
  if (!unfinished && polling) return 'stop';
  return null;
}

// The followed job once it has ended in the history, else null.
export function endedJob(jobs, followed) {
  if (!followed) return null;
  const job = jobs.find((j) => String(j.id) === String(followed.id));
  return !job || UNFINISHED_JOB.has(job.status) ? null : job;
}

// A history row's buttons: open and delete, or the question with confirm
// and cancel while its deletion is asked.
export function jobActions(job, confirmDelete) {
  if (String(confirmDelete) === String(job.id)) {
    return {
      ask: `${P}.deleteJobConfirm`,
      actions: [
        { act: 'confirm-delete', key: `${P}.deleteJob`, cls: 'set-btn small danger' },
        { act: 'cancel-delete', key: 'settings.cancel', cls: 'set-btn small' },
      ],
    };
  }
  const actions = job.status === 'completed' ? [{ act: 'open', key: `${P}.openJob`, cls: 'set-btn small' }] : [];
  actions.push({ act: 'delete', key: `${P}.deleteJob`, cls: 'set-btn small' });
  return { ask: '', actions };
}

// The history list as drawn: a note ({key, cls}) or its rows.
export function historyView({ jobs, historyError, confirmDelete }) {
  if (historyError) return { note: { key: historyError, cls: 'translate-job-empty error' } };
  if (jobs.length === 0) return { note: { key: `${P}.historyEmpty`, cls: 'translate-job-empty muted' } };
  return {
    rows: jobs.map((job) => ({
      id: String(job.id),
      snippet: jobSnippet(job),
      createdAt: job.createdAt,
      pill: `pill ${jobPillClass(job.status)}`.trim(),
      statusKey: jobStatusKey(job.status),
      ...jobActions(job, confirmDelete),
    })),
  };
}

// What the Original and Translation boxes show for a result: a text
// ({text}) or one of the screen's own by its key ({key}).
export function resultBoxes(result) {
  const translated = result.translatedText || result.sourceText;
  return {
    source: result.sourceText ? { text: result.sourceText } : { key: `${P}.noClearTextFound` },
    translated: translated ? { text: translated } : { key: `${P}.noTranslationAvailable` },
  };
}

// What Copy takes: the translation, else the original, never the
// placeholder; '' when there is nothing.
export function copyPick(translatedText, sourceText, placeholder) {
  return [translatedText, sourceText].map((text) => String(text ?? '').trim())
    .find((text) => text !== '' && text !== placeholder) ?? '';
}

// The viewport's scroll after the zoom goes from `before` to `next`, so the
// point at its centre stays where it is.
export function centredScroll({ scrollLeft, scrollTop, clientWidth, clientHeight }, before, next) {
  const cx = (scrollLeft + clientWidth / 2) / before;
  const cy = (scrollTop + clientHeight / 2) / before;
  return { left: cx * next - clientWidth / 2, top: cy * next - clientHeight / 2 };
}
