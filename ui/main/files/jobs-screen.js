// "Translate files": upload an audio or video file to the cloud transcript
// service and manage the account's jobs (list, detail with lines, stored
// audio, export, delete, open in the live view). One controller for the
// page's life: it keeps the state and the parts that run the requests
// (jobs-upload.js, jobs-list.js, jobs-audio.js, jobs-actions.js); jobs-view.js
// draws, jobs-model.js holds the rules.
import { createJobsView } from './jobs-view.js';
import { createJobsUpload, problemOf } from './jobs-upload.js';
import { createJobsList } from './jobs-list.js';
import { createJobsAudio } from './jobs-audio.js';
import { createJobActions } from './jobs-actions.js';

// The shell builds the screen from this markup.
export { renderFileJobsScreen } from './jobs-view.js';

const noop = () => {};

function initialState() {
  return {
    jobs: [], listState: 'idle', loadedOnce: false,
    selectedId: null, lines: [], linesState: 'loading',
    mode: 'transcribe', file: null, uploading: false, progress: null, notice: null,
    audio: new Map(), // job id -> {state: 'loading'|'ready'|'error', url, reason}
    listGen: 0, uploadGen: 0, detailGen: 0, timer: null,
  };
}

// The screen's controls: the mode, the languages, picking, uploading and
// reading the list again.
function bindControls({ s, ui, view, upload, list }) {
  ui.mode.addEventListener('click', (event) => {
    const choice = event.target.closest?.('[data-mode]');
    if (!choice || s.uploading) return;
    s.mode = choice.dataset.mode === 'translate' ? 'translate' : 'transcribe';
    view.drawUpload();
  });
  ui.source.addEventListener('change', view.drawFlags);
  ui.target.addEventListener('change', view.drawFlags);
  ui.pick.addEventListener('click', () => void upload.pickAndChoose());
  ui.start.addEventListener('click', () => void upload.startUpload());
  ui.refresh.addEventListener('click', () => void list.loadList(false));
}

// Another organization: its jobs are read afresh, and the chosen file is checked again.
function followOrganization(j) {
  const { d, s, root, view, list, audio } = j;
  d.onOrgChange(() => {
    if (!root.isConnected) return;
    s.listGen += 1;
    list.stopPolling();
    audio.releaseAll();
    s.jobs = [];
    s.selectedId = null;
    s.lines = [];
    if (s.file && !s.file.checking) s.file.problem = problemOf(s.file);
    view.draw();
    if (j.visible() && d.hasSession()) void list.loadList(false);
  });
}

// The screen's operations for its callers.
function screenApi({ s, view, list, audio, upload }) {
  return {
    open() {
      view.refillSelectors();
      view.draw();
      void list.loadList(s.loadedOnce);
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
      list.stopPolling();
      audio.releaseAll();
      Object.assign(s, {
        jobs: [], listState: 'idle', loadedOnce: false, selectedId: null, lines: [], file: null,
        notice: null, progress: null, uploading: false, mode: 'transcribe',
      });
      view.forgetList();
      view.draw();
    },
    selectPath(path) {
      if (s.uploading) return;
      void upload.choose(path);
    },
    selectForTranslation(path) {
      if (s.uploading) return;
      s.mode = 'translate';
      if (s.selectedId) list.closeDetail();
      void upload.choose(path);
    },
  };
}

// The controller; a no-op with the same operations when the screen is not in the page.
export function createFileJobsScreen(root, d) {
  if (!root) return { open: noop, rerender: noop, reset: noop, selectPath: noop, selectForTranslation: noop };
  const s = initialState();
  // The parts the screen's modules share, each read when it is needed.
  const j = {
    d, s, root,
    setTimer: d.setTimeout ?? ((fn, ms) => setTimeout(fn, ms)),
    clearTimer: d.clearTimeout ?? ((id) => clearTimeout(id)),
    visible: () => root.isConnected && !root.closest('[hidden]') && root.getClientRects().length > 0,
    selectedJob: () => s.jobs.find((job) => job.id === s.selectedId) ?? null,
    loadList: (silent) => j.list.loadList(silent),
  };
  j.view = createJobsView(root, d, s, {
    openDetail: (id) => j.list.openDetail(id),
    closeDetail: () => j.list.closeDetail(),
    play: (id) => j.audio.play(id),
    remove: (id) => j.actions.remove(id),
    exportJob: (job, format) => j.actions.exportJob(job, format),
  });
  j.ui = j.view.ui;
  j.list = createJobsList(j);
  j.audio = createJobsAudio(j);
  j.upload = createJobsUpload(j);
  j.actions = createJobActions(j);
  bindControls(j);
  followOrganization(j);
  j.view.refillSelectors();
  j.view.draw();
  return screenApi(j);
}
