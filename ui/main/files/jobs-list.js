// The "Translate files" screen's jobs: the account's list, read again while
// the screen shows a job still in progress, and one job opened with its
// lines. Only the newest read of each is drawn.
import { JOB_LIST_SIZE, JOB_POLL_MS, normalizeJobs, normalizeJob, normalizeLines, isInProgress } from './jobs-model.js';

// j: the screen's parts (d, s (state), view, visible(), selectedJob(),
// setTimer, clearTimer).
export function createJobsList(j) {
  const { d, s, view } = j;

  function stopPolling() {
    if (s.timer !== null) j.clearTimer(s.timer);
    s.timer = null;
  }

  // While the screen shows and a job is still in progress, the list is read again.
  function schedulePolling() {
    stopPolling();
    if (!j.visible() || !s.jobs.some(isInProgress)) return;
    s.timer = j.setTimer(() => {
      s.timer = null;
      if (j.visible()) void loadList(true);
    }, JOB_POLL_MS);
  }

  // Takes a fresh list: the open job's lines are fetched once it has finished.
  function takeJobs(jobs, silent) {
    const changed = JSON.stringify(jobs) !== JSON.stringify(s.jobs);
    s.jobs = jobs;
    s.listState = 'ready';
    if (changed || !silent) view.drawList();
    const selected = j.selectedJob();
    if (changed && selected?.status === 'completed' && s.lines.length === 0) void loadDetail(selected.id);
    else if (changed) view.drawDetail();
  }

  // Reads the list; a `silent` read (polling, reopening) shows no loading
  // or failure line.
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

  return { loadList, stopPolling, openDetail, forgetDetail, closeDetail };
}
