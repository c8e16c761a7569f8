// The "Translate files" screen's drawing: its fixed markup, the upload
// panel, the jobs list and an opened job with its lines and player. Job
// names, file names and service texts go in as text only.
import {
  statusDisplay, failureReasonKey, lineStartText, languagesText, jobTitle, shownNotice, canStart, listContent, linesContent,
  jobActions, audioSlotState,
} from './jobs-model.js';
import { UPLOAD_LIMIT_MB, formatJobFileSize, formatSecondsShort, uploadProgressText, uploadPercent } from './media.js';
import { elementMakers } from './dom.js';

const i18n = (tag, key, t, attrs = '') => `<${tag} data-i18n="${key}"${attrs}>${t(key)}</${tag}>`;

// The screen's fixed markup (only string-table texts; everything else is
// filled in as text afterwards).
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

const TONE_CLASS = { good: 'positive', bad: 'negative' };

// The view of the screen under `root`: `s` is the controller's state, `act`
// its actions (openDetail, closeDetail, play, remove, exportJob).
export function createJobsView(root, d, s, act) {
  const doc = root.ownerDocument;
  const q = (id) => root.querySelector(`#${id}`);
  const ui = {
    upload: q('file-jobs-upload'), mode: q('file-jobs-mode'), source: q('file-jobs-source'), target: q('file-jobs-target'),
    sourceFlag: q('file-jobs-source-flag'), targetFlag: q('file-jobs-target-flag'), targetField: q('file-jobs-target-field'),
    pick: q('file-jobs-pick'), info: q('file-jobs-info'), start: q('file-jobs-start'), progress: q('file-jobs-progress'),
    progressText: q('file-jobs-progress-text'), progressBar: q('file-jobs-progress-bar'), notice: q('file-jobs-notice'),
    listPanel: q('file-jobs-list-panel'), refresh: q('file-jobs-refresh'), list: q('file-jobs-list'), detail: q('file-jobs-detail'),
  };
  const players = new Map(); // job id -> audio element
  let listText = '';

  const { el, button } = elementMakers(doc);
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

  function messageText(message) {
    const values = Object.fromEntries(Object.entries(message.values ?? {}).map(([k, v]) => [k, typeof v === 'number' ? d.number(v) : v]));
    return d.format(message.key, values);
  }

  function drawNotice() {
    const notice = shownNotice(s.file, s.notice);
    ui.notice.hidden = !notice;
    ui.notice.classList.toggle('error', notice?.tone === 'error');
    ui.notice.classList.toggle('good', notice?.tone === 'good');
    ui.notice.setAttribute('role', notice?.tone === 'error' ? 'alert' : 'status');
    ui.notice.textContent = notice ? messageText(notice) : '';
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
    ui.start.disabled = !canStart(s.file, s.uploading);
    drawProgress();
    drawNotice();
  }

  function drawProgress() {
    ui.progress.hidden = !s.uploading;
    if (!s.uploading) return;
    ui.progressText.textContent = uploadProgressText(s.progress ?? {}, d.language());
    ui.progressBar.style.width = `${uploadPercent(s.progress)}%`;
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
    return el('span', `set-pill fj-pill ${TONE_CLASS[tone] ?? 'warning'}`, d.t(key));
  }

  function audioSlot(job) {
    const slot = el('div', 'fj-audio');
    slot.dataset.audioFor = job.id;
    return slot;
  }

  function titleNode(tag, className, job) {
    const node = el(tag, className, jobTitle(job));
    node.setAttribute('translate', 'no');
    return node;
  }

  function jobRow(job) {
    const row = el('li', 'fj-job');
    row.dataset.jobId = job.id;
    const head = el('div', 'fj-job-head');
    const text = el('div', 'fj-job-text');
    text.append(titleNode('strong', 'fj-job-name', job), el('div', 'small-text muted', metaText(job)));
    if (job.status === 'failed') text.append(el('div', 'small-text fj-failure', d.t(failureReasonKey(job.errorCode))));
    const can = jobActions(job);
    const actions = el('div', 'fj-actions');
    actions.append(pill(job));
    if (can.open) actions.append(button(d.t('fileJobs.open'), 'live-btn small', () => void act.openDetail(job.id), { 'data-action': 'open' }));
    if (can.play) actions.append(button('▶', 'live-icon-btn', () => void act.play(job.id), { 'data-action': 'play', title: d.t('fileJobs.play'), 'aria-label': d.t('fileJobs.play') }));
    actions.append(button('🗑', 'live-icon-btn danger', () => void act.remove(job.id), { 'data-action': 'delete', title: d.t('fileJobs.delete'), 'aria-label': d.t('fileJobs.delete') }));
    head.append(text, actions);
    row.append(head);
    if (job.id !== s.selectedId) row.append(audioSlot(job));
    return row;
  }

  const LIST_LINES = {
    signIn: () => el('p', 'muted', d.t('fileJobs.signIn')),
    loading: () => el('p', 'muted', d.t('fileJobs.loading')),
    error: () => el('p', 'notice error', d.t('fileJobs.loadFailed')),
    empty: () => el('p', 'muted', d.t('fileJobs.empty')),
  };

  function listNodes() {
    const content = listContent(d.hasSession(), s.jobs, s.listState);
    if (content !== 'jobs') return [LIST_LINES[content]()];
    const list = el('ul', 'fj-jobs');
    list.append(...s.jobs.map(jobRow));
    return [list];
  }

  // The list's markup is written again only when it changed; the players go back into their slots.
  function drawList() {
    const scratch = el('div');
    scratch.append(...listNodes());
    const markup = scratch.innerHTML;
    if (markup !== listText) {
      listText = markup;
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

  // --- detail ---------------------------------------------------------------------------

  function lineNode(line) {
    const item = el('li', 'fj-line');
    item.append(el('span', 'fj-line-time small-text muted', lineStartText(line.startMs)));
    if (line.speaker) item.append(el('span', 'fj-line-speaker small-text', line.speaker));
    if (line.original) item.append(el('p', 'fj-line-original', line.original));
    if (line.translated) item.append(el('p', 'fj-line-translated muted', line.translated));
    return item;
  }

  function linesNodes() {
    const content = linesContent(s.linesState, s.lines);
    if (content === 'loading') return [el('p', 'muted', d.t('fileJobs.loading'))];
    if (content === 'error') return [el('p', 'notice error', d.t('fileJobs.loadFailed'))];
    if (content === 'empty') return [el('p', 'muted', d.t('fileJobs.noLines'))];
    const list = el('ol', 'fj-lines');
    list.append(...s.lines.map(lineNode));
    return [list];
  }

  function detailActions(job) {
    const can = jobActions(job, { opened: true, lineCount: s.lines.length });
    const actions = el('div', 'fj-actions fj-detail-actions');
    if (can.openInLive) actions.append(button(d.t('fileJobs.openInLive'), 'live-btn small primary', () => d.openInTranscript(job.id), { 'data-action': 'open-live' }));
    if (can.play) actions.append(button(d.t('fileJobs.play'), 'live-btn small', () => void act.play(job.id), { 'data-action': 'play' }));
    if (can.exports.length > 0) {
      actions.append(el('span', 'small-text muted', d.t('fileJobs.export')));
      for (const format of can.exports) {
        actions.append(button(format.toUpperCase(), 'live-btn small', () => void act.exportJob(job, format), { 'data-export': format }));
      }
    }
    actions.append(button(d.t('fileJobs.delete'), 'live-btn small danger', () => void act.remove(job.id), { 'data-action': 'delete' }));
    return actions;
  }

  function drawDetail() {
    const job = selectedJob();
    if (!job) {
      ui.detail.replaceChildren();
      return;
    }
    const head = el('div', 'fj-detail-head');
    head.append(button(d.t('fileJobs.back'), 'live-btn small', () => act.closeDetail(), { 'data-action': 'back' }), pill(job));
    ui.detail.replaceChildren(head, titleNode('h2', 'fj-heading', job), el('div', 'small-text muted', metaText(job)), detailActions(job), audioSlot(job), ...linesNodes());
    placePlayers();
  }

  // --- players --------------------------------------------------------------------------

  function player(job) {
    let audio = players.get(job.id);
    if (!audio) {
      audio = el('audio', 'fj-player');
      audio.controls = true;
      audio.preload = 'metadata';
      players.set(job.id, audio);
    }
    audio.setAttribute('aria-label', jobTitle(job));
    return audio;
  }

  function slotNodes(job, entry) {
    const shown = audioSlotState(entry);
    if (shown === 'loading') return [el('span', 'small-text muted', d.t('fileJobs.audioLoading'))];
    if (shown === 'expired' || shown === 'failed') return [el('span', 'small-text fj-failure', d.t(shown === 'expired' ? 'fileJobs.audioExpired' : 'fileJobs.audioFailed'))];
    const audio = player(job);
    if (audio.src !== entry.url) audio.src = entry.url;
    const nodes = [audio];
    if (job.retainFileUntil) {
      nodes.push(el('span', 'small-text muted', d.format('fileJobs.keptUntil', { date: d.formatDateTime(job.retainFileUntil, { dateStyle: 'medium' }) })));
    }
    return nodes;
  }

  function placePlayers() {
    for (const slot of root.querySelectorAll('[data-audio-for]')) {
      const job = s.jobs.find((j) => j.id === slot.dataset.audioFor);
      const entry = job ? s.audio.get(job.id) : null;
      slot.replaceChildren(...(job && entry ? slotNodes(job, entry) : []));
    }
  }

  // The job's player stops and leaves the page.
  function dropPlayer(id) {
    const audio = players.get(id);
    if (audio) {
      audio.pause?.();
      audio.removeAttribute('src');
      audio.remove();
    }
    players.delete(id);
  }

  return {
    ui, draw, drawUpload, drawProgress, drawList, drawDetail, placePlayers, refillSelectors, drawFlags, dropPlayer,
    playerIds: () => [...players.keys()],
    // The next drawing writes the list again (the page's texts changed).
    forgetList: () => {
      listText = '';
    },
  };
}
