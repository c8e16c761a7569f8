// The "Translate files" screen's upload: a file chosen (picked or dropped)
// and measured, checked against the upload limit, sent with the chosen mode
// and languages while its progress is drawn; only the newest upload is drawn.
import { UPLOAD_LIMIT_MB, fileNameOf, uploadErrorMessage } from './media.js';
import { uploadProblem } from './jobs-model.js';

const noop = () => {};

export const problemOf = (file) => uploadProblem(file, UPLOAD_LIMIT_MB);

// j: the screen's parts (d, s (state), view, ui, loadList).
export function createJobsUpload(j) {
  const { d, s, view } = j;

  async function choose(path) {
    if (s.uploading || typeof path !== 'string' || path === '') return;
    const file = { path, name: fileNameOf(path), sizeBytes: null, durationMs: null, checking: true, problem: null };
    s.file = file;
    s.notice = null;
    view.drawUpload();
    const [sizeBytes, durationMs] = await Promise.all([d.fileSize(path), d.probeDurationMs(path)]);
    if (s.file !== file) return;
    file.sizeBytes = sizeBytes ?? null;
    file.durationMs = durationMs ?? null;
    file.checking = false;
    file.problem = problemOf(file);
    view.drawUpload();
  }

  async function pickAndChoose() {
    if (s.uploading) return;
    let path = await d.pickFile();
    if (Array.isArray(path)) path = path[0];
    await choose(path);
  }

  // Follows the upload's progress while `gen` is the current upload; the
  // answer stops following.
  async function followProgress(file, gen) {
    try {
      return (await d.onUploadProgress(file.path, (progress) => {
        if (gen !== s.uploadGen) return;
        s.progress = progress;
        view.drawProgress();
      })) ?? noop;
    } catch {
      return noop;
    }
  }

  async function send(file, gen) {
    try {
      await d.upload({
        path: file.path,
        sourceLanguage: j.ui.source.value || 'auto',
        processingMode: s.mode,
        targetLanguage: s.mode === 'translate' ? j.ui.target.value : null,
      });
      if (gen !== s.uploadGen) return;
      s.file = null;
      s.notice = { key: 'fileJobs.uploaded', values: {}, tone: 'good' };
      d.toast(d.t('fileJobs.uploaded'), 'success');
      void j.loadList(false);
    } catch (error) {
      if (gen !== s.uploadGen) return;
      const mapped = uploadErrorMessage(error);
      s.notice = { key: mapped.key, values: mapped.values, tone: 'error' };
      if (mapped.staleOrg) d.onStaleOrg();
    }
  }

  async function startUpload() {
    const file = s.file;
    if (!file || file.checking || file.problem || s.uploading) return;
    if (!d.hasSession()) {
      s.notice = { key: 'recordingsAi.cloudLoginRequired', values: {}, tone: 'error' };
      view.drawUpload();
      return;
    }
    s.uploadGen += 1;
    const gen = s.uploadGen;
    s.uploading = true;
    s.progress = null;
    s.notice = null;
    view.drawUpload();
    const stop = await followProgress(file, gen);
    try {
      await send(file, gen);
    } finally {
      try {
        stop();
      } catch {
        // the subscription is gone either way
      }
      if (gen === s.uploadGen) {
        s.uploading = false;
        s.progress = null;
        view.drawUpload();
      }
    }
  }

  return { choose, pickAndChoose, startUpload };
}
