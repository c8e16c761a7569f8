// "Translate files": upload an audio or video file to the cloud transcript
// service and manage the account's jobs (list, detail with lines, stored
// audio, export, delete, open in the live view). One controller for the
// page's life: it keeps the state and runs the requests; jobs-view.js
// draws, jobs-model.js holds the rules.
import { JOB_LIST_SIZE, JOB_POLL_MS, normalizeJobs, normalizeJob, normalizeLines, isInProgress, jobTitle, uploadProblem } from './jobs-model.js';
import { UPLOAD_LIMIT_MB, fileNameOf, uploadErrorMessage, contentDispositionName, exportFallbackName } from './media.js';
import { createJobsView } from './jobs-view.js';

// The shell builds the screen from this markup.
export { renderFileJobsScreen } from './jobs-view.js';

const noop = () => {};

// The controller; a no-op with the same operations when the screen is not in the page.
export function createFileJobsScreen(root, d) {
  const api = { open: noop, rerender: noop, reset: noop, selectPath: noop, selectForTranslation: noop };
  if (!root) return api;
  const setTimer = d.setTimeout ?? ((fn, ms) => setTimeout(fn, ms));
  const clearTimer = d.clearTimeout ?? ((id) => clearTimeout(id));

  const s = {
    jobs: [], listState: 'idle', loadedOnce: false,
    selectedId: null, lines: [], linesState: 'loading',
    mode: 'transcribe', file: null, uploading: false, progress: null, notice: null,
    audio: new Map(), // job id -> {state: 'loading'|'ready'|'error', url, reason}
    listGen: 0, uploadGen: 0, detailGen: 0, timer: null,
  };
  const view = createJobsView(root, d, s, { openDetail, closeDetail, play, remove, exportJob });
  const { ui } = view;
  const visible = () => root.isConnected && !root.closest('[hidden]') && root.getClientRects().length > 0;
  const selectedJob = () => s.jobs.find((job) => job.id === s.selectedId) ?? null;
  const problemOf = (file) => uploadProblem(file, UPLOAD_LIMIT_MB);

  // --- upload ---------------------------------------------------------------------------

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
        sourceLanguage: ui.source.value || 'auto',
        processingMode: s.mode,
        targetLanguage: s.mode === 'translate' ? ui.target.value : null,
      });
      if (gen !== s.uploadGen) return;
      s.file = null;
      s.notice = { key: 'fileJobs.uploaded', values: {}, tone: 'good' };
      d.toast(d.t('fileJobs.uploaded'), 'success');
      void loadList(false);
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

  // --- list -----------------------------------------------------------------------------

  function stopPolling() {
    if (s.timer !== null) clearTimer(s.timer);
    s.timer = null;
  }

  // While the screen shows and a job is still in progress, the list is read again.
  function schedulePolling() {
    stopPolling();
    if (!visible() || !s.jobs.some(isInProgress)) return;
    s.timer = setTimer(() => {
      s.timer = null;
      if (visible()) void loadList(true);
    }, JOB_POLL_MS);
  }

  // Takes a fresh list: the open job's lines are fetched once it has finished.
  function takeJobs(jobs, silent) {
    const changed = JSON.stringify(jobs) !== JSON.stringify(s.jobs);
    s.jobs = jobs;
    s.listState = 'ready';
    if (changed || !silent) view.drawList();
    const selected = selectedJob();
    if (changed && selected?.status === 'completed' && s.lines.length === 0) void loadDetail(selected.id);
    else if (changed) view.drawDetail();
  }

  // Reads the list; a `silent` read (polling, reopening) shows no loading
  // or failure line. Only the newest read is drawn.
  async function loadList(silent) {
    if (!d.hasSession()) {
      s.jobs = [];
      s.listState = 'ready';
      view.draw();
      return;
    }
    s.listGen += 1;
    const gen = s.listGen;
    if (!silent) {
      s.listState = 'loading';
      view.drawList();
    }
    let jobs = null;
    try {
      const body = await d.media.list(JOB_LIST_SIZE);
      if (gen !== s.listGen) return;
      jobs = normalizeJobs(body);
    } catch {
      if (gen !== s.listGen) return;
    }
    s.loadedOnce = true;
    if (jobs) takeJobs(jobs, silent);
    else if (!silent) {
      s.listState = 'error';
      view.drawList();
    }
    schedulePolling();
  }

  // --- detail ---------------------------------------------------------------------------

  async function loadDetail(id) {
    s.detailGen += 1;
    const gen = s.detailGen;
    s.linesState = 'loading';
    view.drawDetail();
    try {
      const body = await d.media.get(id);
      if (gen !== s.detailGen || s.selectedId !== id) return;
      const fresh = normalizeJob(body?.job);
      if (fresh) s.jobs = s.jobs.map((job) => (job.id === id ? { ...job, ...fresh } : job));
      s.lines = normalizeLines(body?.job?.transcript);
      s.linesState = 'ready';
    } catch {
      if (gen !== s.detailGen || s.selectedId !== id) return;
      s.linesState = 'error';
    }
    view.drawDetail();
  }

  function openDetail(id) {
    s.selectedId = id;
    s.lines = [];
    view.draw();
    return loadDetail(id);
  }

  // No job is open; a detail read still on its way is not drawn.
  function forgetDetail() {
    s.selectedId = null;
    s.detailGen += 1;
    s.lines = [];
  }

  function closeDetail() {
    forgetDetail();
    view.draw();
  }

  // --- audio ----------------------------------------------------------------------------

  async function play(id) {
    const job = s.jobs.find((j) => j.id === id);
    if (!job) return;
    const current = s.audio.get(id);
    if (current && (current.state === 'loading' || current.state === 'ready')) return;
    if (!job.hasAudio) {
      s.audio.set(id, { state: 'error', reason: 'expired' });
      view.placePlayers();
      return;
    }
    const entry = { state: 'loading' };
    s.audio.set(id, entry);
    view.placePlayers();
    try {
      const blob = await d.media.audio(id);
      if (s.audio.get(id) !== entry) return;
      s.audio.set(id, { state: 'ready', url: d.createObjectUrl(blob) });
    } catch {
      if (s.audio.get(id) !== entry) return;
      s.audio.set(id, { state: 'error', reason: 'load' });
    }
    view.placePlayers();
  }

  function releaseAudio(id) {
    const state = s.audio.get(id);
    if (state?.url) d.revokeObjectUrl(state.url);
    s.audio.delete(id);
    view.dropPlayer(id);
  }

  function releaseAllAudio() {
    for (const id of [...s.audio.keys(), ...view.playerIds()]) releaseAudio(id);
  }

  // --- export and delete ---------------------------------------------------------------

  async function exportJob(job, format) {
    try {
      const file = await d.media.export(job.id, format);
      const name = contentDispositionName(file.contentDisposition) ?? exportFallbackName(job.name, job.id, format);
      await d.saveBlobAs(file.blob, name);
    } catch {
      d.toast(d.t('fileJobs.exportFailed'), 'error');
    }
  }

  async function remove(id) {
    const job = s.jobs.find((j) => j.id === id);
    if (!job) return;
    const confirmed = await d.confirm({
      title: d.t('fileJobs.deleteTitle'),
      body: d.format('fileJobs.deleteBody', { name: jobTitle(job) }),
      okLabel: d.t('fileJobs.delete'),
      danger: true,
    });
    if (!confirmed) return;
    try {
      await d.media.remove(id);
    } catch {
      d.toast(d.t('fileJobs.deleteFailed'), 'error');
      return;
    }
    releaseAudio(id);
    s.jobs = s.jobs.filter((j) => j.id !== id);
    if (s.selectedId === id) forgetDetail();
    d.toast(d.t('fileJobs.deleted'), 'success');
    view.draw();
  }

  // --- binding and operations -------------------------------------------------------------

  ui.mode.addEventListener('click', (event) => {
    const choice = event.target.closest?.('[data-mode]');
    if (!choice || s.uploading) return;
    s.mode = choice.dataset.mode === 'translate' ? 'translate' : 'transcribe';
    view.drawUpload();
  });
  ui.source.addEventListener('change', view.drawFlags);
  ui.target.addEventListener('change', view.drawFlags);
  ui.pick.addEventListener('click', () => void pickAndChoose());
  ui.start.addEventListener('click', () => void startUpload());
  ui.refresh.addEventListener('click', () => void loadList(false));

  // Another organization: its jobs are read afresh, and the chosen file is checked again.
  d.onOrgChange(() => {
    if (!root.isConnected) return;
    s.listGen += 1;
    stopPolling();
    releaseAllAudio();
    s.jobs = [];
    s.selectedId = null;
    s.lines = [];
    if (s.file && !s.file.checking) s.file.problem = problemOf(s.file);
    view.draw();
    if (visible() && d.hasSession()) void loadList(false);
  });

  view.refillSelectors();
  view.draw();

  return {
    open() {
      view.refillSelectors();
      view.draw();
      void loadList(s.loadedOnce);
    },
    rerender() {
      view.refillSelectors();
      view.forgetList();
      view.draw();
    },
    reset() {
      s.listGen += 1;
      s.uploadGen += 1;
      s.detailGen += 1;
      stopPolling();
      releaseAllAudio();
      Object.assign(s, {
        jobs: [], listState: 'idle', loadedOnce: false, selectedId: null, lines: [], file: null,
        notice: null, progress: null, uploading: false, mode: 'transcribe',
      });
      view.forgetList();
      view.draw();
    },
    selectPath(path) {
      if (s.uploading) return;
      void choose(path);
    },
    selectForTranslation(path) {
      if (s.uploading) return;
      s.mode = 'translate';
      if (s.selectedId) closeDetail();
      void choose(path);
    },
  };
}
