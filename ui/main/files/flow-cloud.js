// A file transcribed (optionally translated) in the cloud: the upload with
// its progress, the job followed until it finishes, its transcript shown in
// the live view and kept in the history once; and the account's recent cloud
// files, opened or exported from the dialog.
import { failedWith, refusedAs } from '../account.js';
import { tokensFromCloudJob, contentDispositionName } from './media.js';
import {
  CLOUD_POLL_LIMIT, CLOUD_POLL_INTERVAL_MS, CLOUD_JOBS_SHOWN, cloudFailureText, cloudSaveAction, cloudResultMessage,
  isFinishedJob, isRunningJob, cloudJobsOf,
} from './flow-rules.js';

// A watcher that cannot start stops nothing.
function safely(start) {
  try {
    return start() ?? (() => {});
  } catch {
    return () => {};
  }
}

// Uploads the file while its progress is drawn; answers the service's job id.
async function upload(f, pick, target, title) {
  const { d } = f;
  const token = d.accessToken();
  if (!token) throw { code: 'not_signed_in', message: d.t('recordingsAi.cloudLoginRequired') };
  const uploading = d.t('recordingsAi.cloudUploading');
  f.status.setStatus(uploading);
  f.showProgress({ title, detail: pick.sizeBytes !== null ? d.format('recordingsAi.cloudUploadingSize', { size: d.formatFileSize(pick.sizeBytes) }) : uploading });
  const stops = [
    safely(() => d.watchUploadProgress(pick.path, (event) => {
      const total = Number(event?.total);
      f.showProgress({
        title,
        detail: d.format('recordingsAi.cloudUploadingSize', { size: d.formatFileSize(Number.isFinite(total) ? total : 0) }),
        percent: total > 0 ? (Number(event?.loaded) / total) * 100 : null,
      });
    })),
    safely(() => d.watchUploadTokenExpiry()),
  ];
  try {
    const uploaded = await d.invoke('upload_media_transcript_cmd', {
      path: pick.path,
      accessToken: token,
      sourceLanguage: pick.sourceLanguage,
      organizationId: d.activeOrgId() ?? null,
      processingMode: target ? 'translate' : 'transcribe',
      targetLanguage: target ?? null,
    });
    return String(uploaded?.jobId ?? uploaded?.id ?? '');
  } finally {
    stops.forEach((stop) => stop());
  }
}

// The job read again until it finishes or the polls run out.
async function finishedJob(d, jobId) {
  let job = null;
  for (let i = 0; i < CLOUD_POLL_LIMIT; i += 1) {
    job = (await d.media.get(jobId).catch(failedWith('Job lookup failed')))?.job ?? null;
    if (isFinishedJob(job)) break;
    if (i < CLOUD_POLL_LIMIT - 1) await d.sleep(CLOUD_POLL_INTERVAL_MS);
  }
  return job;
}

// f: the flow's parts (d, views, status, showProgress, showTokens, finish, fail,
// dialog).
export async function transcribeInCloud(f, pick, target) {
  const { d } = f;
  f.status.setButtonsDisabled(true);
  try {
    const title = target ? d.format('recordingsAi.modeCloudTranslate', { language: f.views.labelOf(target) }) : d.t('recordingsAi.modeCloud');
    const jobId = await upload(f, pick, target, title);
    if (pick.targetSessionId && jobId) await d.history.linkMediaJob(jobId, pick.targetSessionId);
    const waiting = d.t(target ? 'recordingsAi.cloudTranscribingTranslate' : 'recordingsAi.cloudTranscribing');
    f.status.setStatus(waiting);
    f.showProgress({ title, detail: waiting, hint: d.t('recordingsAi.cloudCanClose') });
    const job = await finishedJob(d, jobId);
    if (isRunningJob(job)) {
      // Still running after every poll: it finishes in the cloud files.
      const text = d.t('recordingsAi.cloudStillProcessing');
      f.status.setStatus(text);
      d.toast(text, 'info', 8000);
      await showCloudFiles(f);
      return;
    }
    if (!job || job.status !== 'completed') throw new Error(d.t('recordingsAi.cloudFailed'));
    await applyCloudJob(f, job, pick.sourceLanguage);
  } catch (error) {
    const { text, staleOrg } = cloudFailureText(error, d.t, d.orgErrorKey);
    if (staleOrg) d.clearActiveOrg();
    f.fail(text, { retry: true, toastMs: 8000 });
  } finally {
    f.status.setButtonsDisabled(false);
  }
}

// Keeps a shown job's transcript as cloudSaveAction says; answers "none",
// "saved", "failed", or null when another account took the history meanwhile.
async function keepCloudTranscript(d, job, tokens) {
  const { history } = d;
  const generation = history.ownerGeneration();
  const stale = () => generation !== history.ownerGeneration();
  const links = history.currentOwner() ? await history.loadMediaJobLinks() : {};
  if (stale()) return null;
  const jobId = String(job.id ?? '');
  const sessionId = typeof links?.[jobId] === 'string' ? links[jobId] : null;
  const count = sessionId ? await history.countSessionTokens(sessionId) : null;
  if (stale()) return null;
  const action = cloudSaveAction(sessionId, count);
  if (action === 'replace') {
    const ok = await history.replaceSessionTranscript(sessionId, tokens);
    if (stale()) return null;
    if (ok) history.reloadCloudFiles();
    return ok ? 'saved' : 'failed';
  }
  if (action === 'none') return 'none';
  const title = (typeof job.originalFilename === 'string' && job.originalFilename) || jobId;
  const saved = await history.saveTranscribedFile(title, tokens, job.targetLanguage || null);
  if (stale()) return null;
  if (saved?.id) {
    await history.linkMediaJob(jobId, saved.id);
    history.reloadCloudFiles();
  }
  return saved ? 'saved' : 'failed';
}

// Shows a finished job's transcript and keeps it in the history once: a job
// linked to a session that already holds tokens saves nothing new.
export async function applyCloudJob(f, job, fallbackLanguage) {
  const { d } = f;
  const tokens = tokensFromCloudJob(job, fallbackLanguage);
  if (tokens.length === 0) throw new Error(d.t('settings.mediaTranscriptionEmpty'));
  f.showTokens(tokens);
  const outcome = await keepCloudTranscript(d, job, tokens);
  if (outcome === null) return;
  const file = typeof job.originalFilename === 'string' ? job.originalFilename : '';
  const { key, tone } = cloudResultMessage(outcome);
  f.finish(d.format(key, { file }), tone);
}

export async function openCloudJob(f, id) {
  const { d } = f;
  try {
    const job = (await d.media.get(id).catch(refusedAs(d.t('recordingsAi.cloudFailed'))))?.job;
    await applyCloudJob(f, job ?? {}, d.liveSource() || 'auto');
  } catch (error) {
    d.toast(d.localize(d.messageOf(error)), 'error', 7000);
  }
}

export async function exportCloudJob(f, id, format) {
  const { d } = f;
  try {
    const file = await d.media.export(id, format.toLowerCase()).catch(refusedAs(d.t('recordingsAi.cloudExportFailed')));
    const name = contentDispositionName(file.contentDisposition) ?? `parlevo-${id}.${format.toLowerCase()}`;
    await d.saveBlobAs(file.blob, name);
  } catch (error) {
    d.toast(d.localize(d.messageOf(error)), 'error', 7000);
  }
}

// The account's recent cloud files, drawn only for the account that asked.
export async function showCloudFiles(f) {
  const { d, dialog, views } = f;
  dialog.show(views.cloudFilesView({ kind: 'loading' }));
  if (!d.hasSession()) return;
  const generation = d.history.ownerGeneration();
  let state;
  try {
    state = { kind: 'ready', jobs: cloudJobsOf(await d.media.list(CLOUD_JOBS_SHOWN)) };
  } catch {
    state = { kind: 'failed' };
  }
  if (generation !== d.history.ownerGeneration()) return;
  dialog.show(views.cloudFilesView(state), { open: false });
}
