// "Translate files": upload an audio or video file to the cloud transcript
// service and manage the account's jobs (list, detail with lines, stored
// audio, export, delete, open in the live view). One controller for the
// page's life. Job names, file names and service texts go in as text only.
import {
  JOB_LIST_SIZE, JOB_POLL_MS, EXPORT_FORMATS, normalizeJobs, normalizeJob, normalizeLines,
  statusDisplay, isInProgress, failureReasonKey, lineStartText, languagesText, jobTitle,
} from './jobs-model.js';
import {
  UPLOAD_LIMIT_BYTES, UPLOAD_LIMIT_MB, fileNameOf, formatJobFileSize, formatSecondsShort, uploadProgressText,
  uploadPercent, uploadErrorMessage, contentDispositionName, exportFallbackName,
} from './media.js';

const i18n = (tag, key, t, attrs = '') => `<${tag} data-i18n="${key}"${attrs}>${t(key)}</${tag}>`;

// The screen's fixed markup (only string-table texts; everything else is
// filled in as text by the controller).
export function renderFileJobsScreen(t, esc) {
  const tx = (key) => esc(t(key));
  const text = (tag, key, attrs = '') => i18n(tag, key, tx, attrs);
  return `<header class="screen-head"><h1 class="title" data-i18n="nav.fileJobs">${tx('nav.fileJobs')}</h1></header>
    <div class="fj-screen" id="file-jobs-screen">
      ${text('p', 'fileJobs.subtitle', ' class="muted fj-subtitle"')}
      <section class="fj-panel" id="file-jobs-upload">
        ${text('h2', 'fileJobs.uploadTitle', ' class="fj-heading"')}
        <div id="file-jobs-mode" class="set-seg fj-mode" role="radiogroup" data-i18n-aria-label="fileJobs.modeAria" aria-label="${tx('fileJobs.modeAria')}">
          <button type="button" role="radio" data-mode="transcribe" aria-checked="true" data-i18n="fileJobs.modeTranscribe">${tx('fileJobs.modeTranscribe')}</button>
          <button type="button" role="radio" data-mode="translate" aria-checked="false" data-i18n="fileJobs.modeTranslate">${tx('fileJobs.modeTranslate')}</button>
        </div>
        <div class="fj-langs">
          <label class="fj-lang"><span class="small-text muted" data-i18n="fileJobs.sourceLangAria">${tx('fileJobs.sourceLangAria')}</span>
            <span class="fj-lang-row"><img id="file-jobs-source-flag" class="live-flag" src="/flags/auto.svg" width="20" height="15" alt=""><select id="file-jobs-source" class="set-select"></select></span></label>
          <label class="fj-lang" id="file-jobs-target-field" hidden><span class="small-text muted" data-i18n="fileJobs.targetLangAria">${tx('fileJobs.targetLangAria')}</span>
            <span class="fj-lang-row"><img id="file-jobs-target-flag" class="live-flag" src="/flags/auto.svg" width="20" height="15" alt=""><select id="file-jobs-target" class="set-select"></select></span></label>
        </div>
        <div class="fj-row">
          <button type="button" id="file-jobs-pick" class="live-btn" data-i18n="fileJobs.pick">${tx('fileJobs.pick')}</button>
          <span id="file-jobs-info" class="fj-info small-text"></span>
          <button type="button" id="file-jobs-start" class="live-btn primary" disabled></button>
        </div>
        ${text('p', 'fileJobs.dropHint', ' class="small-text muted"')}
        <div id="file-jobs-progress" class="fj-progress" hidden><div id="file-jobs-progress-text" class="small-text"></div>
          <div class="file-flow-track" role="progressbar" aria-valuemin="0" aria-valuemax="100"><span id="file-jobs-progress-bar" class="file-flow-bar"></span></div></div>
        <div id="file-jobs-notice" class="notice fj-notice" hidden></div>
      </section>
      <section class="fj-panel" id="file-jobs-list-panel">
        <div class="fj-panel-head">${text('h2', 'fileJobs.listTitle', ' class="fj-heading"')}
          <button type="button" id="file-jobs-refresh" class="live-icon-btn" data-i18n-title="fileJobs.refresh" data-i18n-aria-label="fileJobs.refresh" title="${tx('fileJobs.refresh')}" aria-label="${tx('fileJobs.refresh')}">↻</button></div>
        <div id="file-jobs-list" class="fj-list"></div>
      </section>
      <section class="fj-panel" id="file-jobs-detail" hidden></section>
    </div>`;
}

const noop = () => {};

// The controller; a no-op with the same operations when the screen is not in the page.
export function createFileJobsScreen(root, d) {
  const api = { open: noop, rerender: noop, reset: noop, selectPath: noop, selectForTranslation: noop };
  if (!root) return api;
  const doc = root.ownerDocument;
  const q = (id) => root.querySelector(`#${id}`);
  const ui = {
    upload: q('file-jobs-upload'), mode: q('file-jobs-mode'), source: q('file-jobs-source'), target: q('file-jobs-target'),
    sourceFlag: q('file-jobs-source-flag'), targetFlag: q('file-jobs-target-flag'), targetField: q('file-jobs-target-field'),
    pick: q('file-jobs-pick'), info: q('file-jobs-info'), start: q('file-jobs-start'), progress: q('file-jobs-progress'),
    progressText: q('file-jobs-progress-text'), progressBar: q('file-jobs-progress-bar'), notice: q('file-jobs-notice'),
    listPanel: q('file-jobs-list-panel'), refresh: q('file-jobs-refresh'), list: q('file-jobs-list'), detail: q('file-jobs-detail'),
  };
  const setTimer = d.setTimeout ?? ((fn, ms) => setTimeout(fn, ms));
  const clearTimer = d.clearTimeout ?? ((id) => clearTimeout(id));

  const s = {
    jobs: [], listState: 'idle', listText: '', loadedOnce: false,
    selectedId: null, lines: [], linesState: 'loading',
    mode: 'transcribe', file: null, uploading: false, progress: null, notice: null,
    audio: new Map(), // job id -> {state: 'loading'|'ready'|'error', url, reason}
    players: new Map(), // job id -> audio element
    listGen: 0, uploadGen: 0, detailGen: 0, timer: null,
  };

  const el = (tag, className, text) => {
    const node = doc.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  };
  const button = (text, className, onClick, attrs = {}) => {
    const b = el('button', className, text);
    b.type = 'button';
    for (const [k, v] of Object.entries(attrs)) b.setAttribute(k, v);
    b.addEventListener('click', onClick);
    return b;
  };
  const visible = () => root.isConnected && !root.closest('[hidden]') && root.getClientRects().length > 0;
  const selectedJob = () => s.jobs.find((job) => job.id === s.selectedId) ?? null;

  // --- selectors ------------------------------------------------------------------

  function fill(select, entries, fallback) {
    const keep = select.value || fallback;
    const options = entries.map((entry) => {
      const value = entry.code || 'auto';
      const option = el('option', '', value === 'auto' ? d.t('imageTranslateDesktop.autoDetectOption') : d.languageOptionLabel(entry));
      option.value = value;
      return option;
    });
    select.replaceChildren(...options);
    select.value = options.some((o) => o.value === keep) ? keep : (options[0]?.value ?? '');
  }

  function refillSelectors() {
    fill(ui.source, d.sourceLanguages, d.defaultSource ?? 'auto');
    fill(ui.target, d.targetLanguages.filter((entry) => entry.code), d.defaultTarget());
    drawFlags();
  }

  function drawFlags() {
    ui.sourceFlag.src = d.flagImagePath(ui.source.value);
    ui.targetFlag.src = d.flagImagePath(ui.target.value);
  }

  // --- upload panel ---------------------------------------------------------------------

  function infoText() {
    const file = s.file;
    if (!file) return d.format('fileJobs.sizeLimit', { limitMb: d.number(UPLOAD_LIMIT_MB) });
    if (file.checking) return `${file.name} · ${d.t('fileJobs.checking')}`;
    const parts = [file.name];
    if (file.sizeBytes !== null) parts.push(formatJobFileSize(file.sizeBytes, d.language()));
    if (file.durationMs !== null) parts.push(formatSecondsShort(file.durationMs / 1000, d.language()));
    return parts.join(' · ');
  }

  function problemOf(file) {
    if (!file || file.checking) return null;
    if (file.sizeBytes === null) return { key: 'recordingsAi.fileUnreadable', values: {} };
    if (file.sizeBytes > UPLOAD_LIMIT_BYTES) return { key: 'fileJobs.err.tooLarge', values: { limitMb: UPLOAD_LIMIT_MB } };
    return null;
  }

  function messageText(message) {
    const values = Object.fromEntries(Object.entries(message.values ?? {}).map(([k, v]) => [k, typeof v === 'number' ? d.number(v) : v]));
    return d.format(message.key, values);
  }

  function drawUpload() {
    const translate = s.mode === 'translate';
    for (const b of ui.mode.querySelectorAll('[data-mode]')) {
      b.setAttribute('aria-checked', b.dataset.mode === s.mode ? 'true' : 'false');
      b.classList.toggle('active', b.dataset.mode === s.mode);
      b.disabled = s.uploading;
    }
    ui.targetField.hidden = !translate;
    ui.source.disabled = s.uploading;
    ui.target.disabled = s.uploading;
    ui.pick.disabled = s.uploading;
    ui.info.textContent = infoText();
    ui.start.textContent = d.t(translate ? 'fileJobs.startTranslate' : 'fileJobs.startTranscribe');
    ui.start.disabled = !s.file || s.file.checking || Boolean(s.file.problem) || s.uploading;
    drawProgress();
    const problem = s.file?.problem ?? null;
    const notice = problem ? { ...problem, tone: 'error' } : s.notice;
    ui.notice.hidden = !notice;
    ui.notice.classList.toggle('error', notice?.tone === 'error');
    ui.notice.classList.toggle('good', notice?.tone === 'good');
    ui.notice.setAttribute('role', notice?.tone === 'error' ? 'alert' : 'status');
    ui.notice.textContent = notice ? messageText(notice) : '';
  }

  function drawProgress() {
    ui.progress.hidden = !s.uploading;
    if (!s.uploading) return;
    ui.progressText.textContent = uploadProgressText(s.progress ?? {}, d.language());
    ui.progressBar.style.width = `${uploadPercent(s.progress)}%`;
  }

  async function choose(path) {
    if (s.uploading || typeof path !== 'string' || path === '') return;
    const file = { path, name: fileNameOf(path), sizeBytes: null, durationMs: null, checking: true, problem: null };
    s.file = file;
    s.notice = null;
    drawUpload();
    const [sizeBytes, durationMs] = await Promise.all([d.fileSize(path), d.probeDurationMs(path)]);
    if (s.file !== file) return;
    file.sizeBytes = sizeBytes ?? null;
    file.durationMs = durationMs ?? null;
    file.checking = false;
    file.problem = problemOf(file);
    drawUpload();
  }

  async function pickAndChoose() {
    if (s.uploading) return;
    let path = await d.pickFile();
    if (Array.isArray(path)) path = path[0];
    await choose(path);
  }

  async function startUpload() {
    const file = s.file;
    if (!file || file.checking || file.problem || s.uploading) return;
    if (!d.hasSession()) {
      s.notice = { key: 'recordingsAi.cloudLoginRequired', values: {}, tone: 'error' };
      drawUpload();
      return;
    }
    s.uploadGen += 1;
    const gen = s.uploadGen;
    s.uploading = true;
    s.progress = null;
    s.notice = null;
    drawUpload();
    let stop = noop;
    try {
      stop = (await d.onUploadProgress(file.path, (progress) => {
        if (gen !== s.uploadGen) return;
        s.progress = progress;
        drawProgress();
      })) ?? noop;
    } catch {
      stop = noop;
    }
    try {
      await d.upload({
        path: file.path,
        sourceLanguage: ui.source.value || 'auto',
        processingMode: s.mode,
        targetLanguage: s.mode === 'translate' ? ui.target.value : null,
      });
      if (gen === s.uploadGen) {
        s.file = null;
        s.notice = { key: 'fileJobs.uploaded', values: {}, tone: 'good' };
        d.toast(d.t('fileJobs.uploaded'), 'success');
        void loadList(false);
      }
    } catch (error) {
      if (gen === s.uploadGen) {
        const mapped = uploadErrorMessage(error);
        s.notice = { key: mapped.key, values: mapped.values, tone: 'error' };
        if (mapped.staleOrg) d.onStaleOrg();
      }
    } finally {
      try {
        stop();
      } catch {
        // the subscription is gone either way
      }
      if (gen === s.uploadGen) {
        s.uploading = false;
        s.progress = null;
        drawUpload();
      }
    }
  }

  // --- list -----------------------------------------------------------------------------

  function metaText(job) {
    const parts = [];
    const created = d.formatDateTime(job.createdAt);
    if (created) parts.push(created);
    if (job.durationSeconds !== null) parts.push(formatSecondsShort(job.durationSeconds, d.language()));
    if (job.sizeBytes !== null) parts.push(formatJobFileSize(job.sizeBytes, d.language()));
    const languages = languagesText(job.sourceLanguage, job.targetLanguage, d.languageName);
    if (languages) parts.push(languages);
    return parts.join(' · ');
  }

  function pill(job) {
    const { key, tone } = statusDisplay(job.status);
    return el('span', `set-pill fj-pill ${tone === 'good' ? 'positive' : tone === 'bad' ? 'negative' : 'warning'}`, d.t(key));
  }

  function audioSlot(job) {
    const slot = el('div', 'fj-audio');
    slot.dataset.audioFor = job.id;
    return slot;
  }

  function jobRow(job) {
    const row = el('li', 'fj-job');
    row.dataset.jobId = job.id;
    const head = el('div', 'fj-job-head');
    const text = el('div', 'fj-job-text');
    const name = el('strong', 'fj-job-name', jobTitle(job));
    name.setAttribute('translate', 'no');
    text.append(name, el('div', 'small-text muted', metaText(job)));
    if (job.status === 'failed') text.append(el('div', 'small-text fj-failure', d.t(failureReasonKey(job.errorCode))));
    const actions = el('div', 'fj-actions');
    actions.append(pill(job));
    if (job.status === 'completed') {
      actions.append(button(d.t('fileJobs.open'), 'live-btn small', () => void openDetail(job.id), { 'data-action': 'open' }));
      if (job.hasAudio) actions.append(button('▶', 'live-icon-btn', () => void play(job.id), { 'data-action': 'play', title: d.t('fileJobs.play'), 'aria-label': d.t('fileJobs.play') }));
    }
    actions.append(button('🗑', 'live-icon-btn danger', () => void remove(job.id), { 'data-action': 'delete', title: d.t('fileJobs.delete'), 'aria-label': d.t('fileJobs.delete') }));
    head.append(text, actions);
    row.append(head);
    if (job.id !== s.selectedId) row.append(audioSlot(job));
    return row;
  }

  function listNodes() {
    if (!d.hasSession()) return [el('p', 'muted', d.t('fileJobs.signIn'))];
    if (s.jobs.length === 0) {
      if (s.listState === 'loading') return [el('p', 'muted', d.t('fileJobs.loading'))];
      if (s.listState === 'error') return [el('p', 'notice error', d.t('fileJobs.loadFailed'))];
      return [el('p', 'muted', d.t('fileJobs.empty'))];
    }
    const list = el('ul', 'fj-jobs');
    list.append(...s.jobs.map(jobRow));
    return [list];
  }

  // The list's markup is written again only when it changed; the players go back into their slots.
  function drawList() {
    const scratch = el('div');
    scratch.append(...listNodes());
    const markup = scratch.innerHTML;
    if (markup !== s.listText) {
      s.listText = markup;
      ui.list.replaceChildren(...scratch.childNodes);
    }
    placePlayers();
  }

  function drawPanels() {
    const detail = Boolean(s.selectedId);
    ui.upload.hidden = detail;
    ui.listPanel.hidden = detail;
    ui.detail.hidden = !detail;
  }

  function draw() {
    drawPanels();
    drawUpload();
    drawList();
    drawDetail();
  }

  function stopPolling() {
    if (s.timer !== null) clearTimer(s.timer);
    s.timer = null;
  }

  function schedulePolling() {
    stopPolling();
    if (!visible() || !s.jobs.some(isInProgress)) return;
    s.timer = setTimer(() => {
      s.timer = null;
      if (visible()) void loadList(true);
    }, JOB_POLL_MS);
  }

  async function loadList(silent) {
    if (!d.hasSession()) {
      s.jobs = [];
      s.listState = 'ready';
      draw();
      return;
    }
    s.listGen += 1;
    const gen = s.listGen;
    if (!silent) {
      s.listState = 'loading';
      drawList();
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
    if (jobs) {
      const changed = JSON.stringify(jobs) !== JSON.stringify(s.jobs);
      s.jobs = jobs;
      s.listState = 'ready';
      if (changed || !silent) drawList();
      const selected = selectedJob();
      if (changed && selected?.status === 'completed' && s.lines.length === 0) void loadDetail(selected.id);
      else if (changed) drawDetail();
    } else if (!silent) {
      s.listState = 'error';
      drawList();
    }
    schedulePolling();
  }

  // --- detail ---------------------------------------------------------------------------

  async function loadDetail(id) {
    s.detailGen += 1;
    const gen = s.detailGen;
    s.linesState = 'loading';
    drawDetail();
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
    drawDetail();
  }

  function openDetail(id) {
    s.selectedId = id;
    s.lines = [];
    draw();
    return loadDetail(id);
  }

  function closeDetail() {
    s.selectedId = null;
    s.detailGen += 1;
    s.lines = [];
    draw();
  }

  function linesNodes() {
    if (s.linesState === 'loading') return [el('p', 'muted', d.t('fileJobs.loading'))];
    if (s.linesState === 'error') return [el('p', 'notice error', d.t('fileJobs.loadFailed'))];
    if (s.lines.length === 0) return [el('p', 'muted', d.t('fileJobs.noLines'))];
    const list = el('ol', 'fj-lines');
    for (const line of s.lines) {
      const item = el('li', 'fj-line');
      item.append(el('span', 'fj-line-time small-text muted', lineStartText(line.startMs)));
      if (line.speaker) item.append(el('span', 'fj-line-speaker small-text', line.speaker));
      if (line.original) item.append(el('p', 'fj-line-original', line.original));
      if (line.translated) item.append(el('p', 'fj-line-translated muted', line.translated));
      list.append(item);
    }
    return [list];
  }

  function drawDetail() {
    const job = selectedJob();
    if (!job) {
      ui.detail.replaceChildren();
      return;
    }
    const head = el('div', 'fj-detail-head');
    head.append(button(d.t('fileJobs.back'), 'live-btn small', () => closeDetail(), { 'data-action': 'back' }), pill(job));
    const title = el('h2', 'fj-heading', jobTitle(job));
    title.setAttribute('translate', 'no');
    const actions = el('div', 'fj-actions fj-detail-actions');
    if (job.status === 'completed') {
      actions.append(button(d.t('fileJobs.openInLive'), 'live-btn small primary', () => d.openInTranscript(job.id), { 'data-action': 'open-live' }));
      if (job.hasAudio) actions.append(button(d.t('fileJobs.play'), 'live-btn small', () => void play(job.id), { 'data-action': 'play' }));
      if (s.lines.length > 0) {
        actions.append(el('span', 'small-text muted', d.t('fileJobs.export')));
        for (const format of EXPORT_FORMATS) {
          actions.append(button(format.toUpperCase(), 'live-btn small', () => void exportJob(job, format), { 'data-export': format }));
        }
      }
    }
    actions.append(button(d.t('fileJobs.delete'), 'live-btn small danger', () => void remove(job.id), { 'data-action': 'delete' }));
    ui.detail.replaceChildren(head, title, el('div', 'small-text muted', metaText(job)), actions, audioSlot(job), ...linesNodes());
    placePlayers();
  }

  // --- audio ----------------------------------------------------------------------------

  function player(job) {
    let audio = s.players.get(job.id);
    if (!audio) {
      audio = el('audio', 'fj-player');
      audio.controls = true;
      audio.preload = 'metadata';
      s.players.set(job.id, audio);
    }
    audio.setAttribute('aria-label', jobTitle(job));
    return audio;
  }

  function placePlayers() {
    for (const slot of root.querySelectorAll('[data-audio-for]')) {
      const job = s.jobs.find((j) => j.id === slot.dataset.audioFor);
      const state = job ? s.audio.get(job.id) : null;
      if (!job || !state) {
        slot.replaceChildren();
        continue;
      }
      if (state.state === 'loading') slot.replaceChildren(el('span', 'small-text muted', d.t('fileJobs.audioLoading')));
      else if (state.state === 'error') {
        slot.replaceChildren(el('span', 'small-text fj-failure', d.t(state.reason === 'expired' ? 'fileJobs.audioExpired' : 'fileJobs.audioFailed')));
      } else {
        const audio = player(job);
        if (audio.src !== state.url) audio.src = state.url;
        const nodes = [audio];
        if (job.retainFileUntil) {
          nodes.push(el('span', 'small-text muted', d.format('fileJobs.keptUntil', { date: d.formatDateTime(job.retainFileUntil, { dateStyle: 'medium' }) })));
        }
        slot.replaceChildren(...nodes);
      }
    }
  }

  async function play(id) {
    const job = s.jobs.find((j) => j.id === id);
    if (!job) return;
    const current = s.audio.get(id);
    if (current && (current.state === 'loading' || current.state === 'ready')) return;
    if (!job.hasAudio) {
      s.audio.set(id, { state: 'error', reason: 'expired' });
      placePlayers();
      return;
    }
    const entry = { state: 'loading' };
    s.audio.set(id, entry);
    placePlayers();
    try {
      const blob = await d.media.audio(id);
      if (s.audio.get(id) !== entry) return;
      const objectUrl = d.createObjectUrl(blob);
      s.audio.set(id, { state: 'ready', url: objectUrl });
    } catch {
      if (s.audio.get(id) !== entry) return;
      s.audio.set(id, { state: 'error', reason: 'load' });
    }
    placePlayers();
  }

  function releaseAudio(id) {
    const state = s.audio.get(id);
    if (state?.url) d.revokeObjectUrl(state.url);
    s.audio.delete(id);
    const audio = s.players.get(id);
    if (audio) {
      audio.pause?.();
      audio.removeAttribute('src');
      audio.remove();
    }
    s.players.delete(id);
  }

  function releaseAllAudio() {
    for (const id of [...s.audio.keys(), ...s.players.keys()]) releaseAudio(id);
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
    if (s.selectedId === id) {
      s.selectedId = null;
      s.detailGen += 1;
      s.lines = [];
    }
    d.toast(d.t('fileJobs.deleted'), 'success');
    draw();
  }

  // --- binding and operations -------------------------------------------------------------

  ui.mode.addEventListener('click', (event) => {
    const choice = event.target.closest?.('[data-mode]');
    if (!choice || s.uploading) return;
    s.mode = choice.dataset.mode === 'translate' ? 'translate' : 'transcribe';
    drawUpload();
  });
  ui.source.addEventListener('change', drawFlags);
  ui.target.addEventListener('change', drawFlags);
  ui.pick.addEventListener('click', () => void pickAndChoose());
  ui.start.addEventListener('click', () => void startUpload());
  ui.refresh.addEventListener('click', () => void loadList(false));

  d.onOrgChange(() => {
    if (!root.isConnected) return;
    s.listGen += 1;
    stopPolling();
    releaseAllAudio();
    s.jobs = [];
    s.selectedId = null;
    s.lines = [];
    if (s.file && !s.file.checking) s.file.problem = problemOf(s.file);
    draw();
    if (visible() && d.hasSession()) void loadList(false);
  });

  refillSelectors();
  draw();

  return {
    open() {
      refillSelectors();
      draw();
      void loadList(s.loadedOnce);
    },
    rerender() {
      refillSelectors();
      s.listText = '';
      draw();
    },
    reset() {
      s.listGen += 1;
      s.uploadGen += 1;
      s.detailGen += 1;
      stopPolling();
      releaseAllAudio();
      Object.assign(s, {
        jobs: [], listState: 'idle', listText: '', loadedOnce: false, selectedId: null, lines: [], file: null,
        notice: null, progress: null, uploading: false, mode: 'transcribe',
      });
      draw();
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
