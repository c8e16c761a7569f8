// Pictures sent to the account service as background jobs: sending one and
// following it until it ends, the history read (and polled while a job is
// unfinished) and a job deleted. Each takes the screen's parts `c`.
import { translate, formatMessage } from '../../shared/index.js';
import { normaliseResult, jobFailureKey, withJobFirst } from './logic.js';
import { HISTORY_LIMIT, HISTORY_POLL_MS, NOTICE_MS, historyJobs, jobOf, pollChange, endedJob } from './state.js';
import { failed } from './service.js';
import { status, failedStatus, setProcessing, drawHistory, showResult, languages } from './view.js';

const P = 'imageTranslateDesktop';

export function stopFollowing(c) {
  c.s.inFlight = null;
  if (c.s.notice !== null) c.d.clearInterval(c.s.notice);
  c.s.notice = null;
  setProcessing(c, 'image-translate-process', false);
}

// The seconds the followed job has run, while its picture is shown.
function noticeTick(c) {
  const job = c.s.inFlight;
  if (!job || job.previewToken !== c.s.previewToken) return;
  status(c, formatMessage(`${P}.backgroundNotice`, { s: Math.floor((c.d.now() - job.startedAt) / 1000) }));
}

function follow(c, job, previewToken, startedAt) {
  c.s.jobs = withJobFirst(c.s.jobs, job).slice(0, HISTORY_LIMIT);
  drawHistory(c);
  c.s.inFlight = { id: job.id, previewToken, startedAt };
  if (c.s.notice !== null) c.d.clearInterval(c.s.notice);
  c.s.notice = c.d.setInterval(() => noticeTick(c), NOTICE_MS);
  noticeTick(c);
}

function jobForm(file, { source, target }) {
  const form = new FormData();
  form.append('image', file);
  form.append('sourceLanguage', source);
  form.append('targetLanguage', target);
  form.append('layoutMode', 'auto');
  return form;
}

// The chosen picture sent as a job, then followed.
export async function recognize(c) {
  const file = c.$('image-translate-file')?.files?.[0] ?? null;
  if (!file) {
    status(c, translate(`${P}.pleaseSelectImage`));
    return;
  }
  const startedAt = c.d.now();
  const generation = c.d.generation();
  const { previewToken } = c.s;
  setProcessing(c, 'image-translate-process', true);
  status(c, translate(`${P}.sendingImage`));
  try {
    const job = jobOf(await c.d.images.createJob(jobForm(file, languages(c))).catch(failed));
    if (generation !== c.d.generation()) return;
    if (!job?.id) throw new Error(formatMessage(`${P}.requestFailed`, { status: 200 }));
    follow(c, job, previewToken, startedAt);
    void loadHistory(c);
  } catch (error) {
    if (generation !== c.d.generation()) return;
    setProcessing(c, 'image-translate-process', false);
    failedStatus(c, error);
  }
}

function repoll(c) {
  const change = pollChange(c.s.jobs, c.s.poll !== null);
  if (change === 'start') c.s.poll = c.d.setInterval(() => void loadHistory(c), HISTORY_POLL_MS);
  if (change === 'stop') {
    c.d.clearInterval(c.s.poll);
    c.s.poll = null;
  }
}

export async function loadHistory(c) {
  if (!c.d.hasSession()) return;
  const generation = c.d.generation();
  try {
    const body = await c.d.images.history(HISTORY_LIMIT).catch(failed);
    if (generation !== c.d.generation()) return;
    c.s.jobs = historyJobs(body);
    c.s.historyError = '';
  } catch (error) {
    if (generation !== c.d.generation()) return;
    console.warn('[Translate] history not loaded:', error);
    c.s.historyError = `${P}.historyLoadFailed`;
  }
  drawHistory(c);
  repoll(c);
  await checkInFlight(c);
}

// The followed job, once ended: its failure, or its result with the time
// it took, while its picture is still the one shown.
async function checkInFlight(c) {
  const followed = c.s.inFlight;
  const job = endedJob(c.s.jobs, followed);
  if (!job) return;
  stopFollowing(c);
  if (followed.previewToken !== c.s.previewToken) return;
  if (job.status !== 'completed') {
    status(c, translate(jobFailureKey(job)));
    return;
  }
  const generation = c.d.generation();
  try {
    const full = jobOf(await c.d.images.job(job.id).catch(failed));
    if (generation !== c.d.generation() || followed.previewToken !== c.s.previewToken) return;
    showResult(c, normaliseResult(full?.result ?? {}));
    const seconds = ((c.d.now() - followed.startedAt) / 1000).toFixed(1);
    status(c, formatMessage(`${P}.doneWithStats`, { s: seconds, count: c.s.result.blocks.length }));
  } catch (error) {
    failedStatus(c, error);
  }
}

export async function deleteJob(c, id) {
  const generation = c.d.generation();
  try {
    await c.d.images.removeJob(id).catch(failed);
    if (generation !== c.d.generation()) return;
    c.s.jobs = c.s.jobs.filter((job) => String(job.id) !== String(id));
    if (String(c.s.inFlight?.id) === String(id)) stopFollowing(c);
  } catch (error) {
    if (generation !== c.d.generation()) return;
    failedStatus(c, error);
  }
  c.s.confirmDelete = null;
  drawHistory(c);
}

// The history's poll and the followed job stop; the list is emptied.
export function resetJobs(c) {
  if (c.s.poll !== null) c.d.clearInterval(c.s.poll);
  c.s.poll = null;
  c.s.jobs = [];
  c.s.historyError = '';
  c.s.confirmDelete = null;
  stopFollowing(c);
  drawHistory(c);
}
