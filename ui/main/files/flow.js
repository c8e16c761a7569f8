// The file transcription flow of the main window: one audio or video file,
// measured, transcribed on this computer or in the cloud (optionally
// translated), shown in the live view and kept in the local history. The
// small dialog shows the file card, the mode choice, progress, errors with a
// retry, and the account's recent cloud files. Every name and message goes in
// as text, never as markup.
import {
  fileNameOf, tokensFromSegments, tokensFromCloudJob, contentDispositionName,
} from './media.js';
import { failedWith, refusedAs } from '../account.js';

export const CLOUD_POLL_LIMIT = 200;
export const CLOUD_POLL_INTERVAL_MS = 3000;
export const CLOUD_JOBS_SHOWN = 10;
const DIALOG_ID = 'file-flow-dialog';
const CLOUD_EXPORTS = ['txt', 'srt', 'docx'];
const FINISHED = ['completed', 'failed', 'canceled'];
const KNOWN_STATUSES = ['uploaded', 'processing', 'completed', 'failed', 'canceled'];

// A language choice usable on this computer: one code, not detection, no pair.
export function isSingleLanguage(code) {
  return typeof code === 'string' && code !== '' && code !== 'auto' && !code.includes('+');
}

// The failure text of a cloud run: the rejection's code, an organization code
// in its message, else its message or text. `orgKey` answers a message key or null.
export function cloudFailureText(error, t, orgKey) {
  const code = typeof error?.code === 'string' ? error.code : '';
  if (code === 'not_signed_in') return { text: t('recordingsAi.cloudLoginRequired'), staleOrg: false };
  if (code === 'file_unreadable') return { text: t('recordingsAi.fileUnreadable'), staleOrg: false };
  if (code === 'upload_failed') return { text: t('recordingsAi.uploadFailed'), staleOrg: false };
  const message = typeof error?.message === 'string' ? error.message : typeof error === 'string' ? error : '';
  const key = orgKey(message.trim());
  if (key) return { text: t(key), staleOrg: true };
  return { text: message || String(error ?? ''), staleOrg: false };
}

export function createFileFlow(d) {
  const doc = d.doc;
  let pending = null; // the FilePick waiting for a mode
  let remembered = null; // {pick, mode, target} of the last mode started
  let view = null; // the dialog's current view, redrawn on a language change
  let dialog = null;

  // --- buttons, status line and the settings card's bar --------------------------

  function setButtonsDisabled(disabled) {
    for (const button of d.triggerButtons()) if (button) button.disabled = disabled;
  }

  function busy() {
    const card = d.triggerButtons()[0];
    return Boolean(card?.disabled);
  }

  function setStatus(text, kind = '') {
    const line = d.statusLine();
    if (!line) return;
    line.textContent = text;
    line.removeAttribute('data-status-key');
    line.classList.toggle('error', kind === 'error');
    line.classList.toggle('success', kind === 'success');
  }

  function setBar(percent) {
    const { track, bar } = d.progressBar();
    if (!track || !bar) return;
    track.hidden = false;
    bar.style.width = `${Math.max(0, Math.min(100, percent))}%`;
  }

  // --- the dialog -------------------------------------------------------------------

  const el = (tag, className, text) => {
    const node = doc.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  };
  const button = (text, className, onClick) => {
    const b = el('button', className, text);
    b.type = 'button';
    b.addEventListener('click', onClick);
    return b;
  };

  function ensureDialog() {
    if (dialog?.scrim.isConnected) return dialog;
    const scrim = el('div', 'set-scrim file-flow-scrim');
    scrim.id = DIALOG_ID;
    scrim.hidden = true;
    const box = el('div', 'set-dialog file-flow-dialog');
    box.setAttribute('role', 'dialog');
    box.setAttribute('aria-modal', 'true');
    box.setAttribute('aria-labelledby', `${DIALOG_ID}-title`);
    const head = el('div', 'file-flow-head');
    const title = el('h3', 'set-dialog-title', d.t('recordings.translateFile'));
    title.id = `${DIALOG_ID}-title`;
    const close = button('×', 'live-icon-btn file-flow-close', () => closeDialog());
    close.setAttribute('aria-label', d.t('settings.close'));
    head.append(title, close);
    const body = el('div', 'file-flow-body');
    box.append(head, body);
    scrim.append(box);
    scrim.addEventListener('click', (event) => {
      if (event.target === scrim) closeDialog();
    });
    doc.addEventListener('keydown', (event) => {
      if (event.key === 'Escape' && !scrim.hidden) {
        event.preventDefault();
        closeDialog();
      }
    });
    doc.body.append(scrim);
    dialog = { scrim, title, close, body };
    return dialog;
  }

  function isOpen() {
    return Boolean(dialog && dialog.scrim.isConnected && !dialog.scrim.hidden);
  }

  function show(next, { open = true } = {}) {
    const box = ensureDialog();
    if (!open && !isOpen()) return;
    view = next;
    box.title.textContent = d.t('recordings.translateFile');
    box.close.setAttribute('aria-label', d.t('settings.close'));
    box.body.replaceChildren(...next());
    box.scrim.hidden = false;
  }

  function closeDialog() {
    pending = null;
    view = null;
    if (dialog) dialog.scrim.hidden = true;
  }

  function fileCard(pick) {
    const card = el('div', 'file-flow-card');
    card.append(el('strong', 'file-flow-name', pick.fileName));
    if (pick.sizeBytes !== null) card.append(el('div', 'small-text', d.format('recordingsAi.sizeLabel', { size: d.formatFileSize(pick.sizeBytes) })));
    if (pick.durationMs !== null) {
      card.append(el('div', 'small-text', d.format('recordingsAi.durationLabel', { duration: d.formatDuration(pick.durationMs / 1000) })));
    }
    if (pick.checking) card.append(el('div', 'small-text muted', d.t('recordingsAi.probingDuration')));
    return card;
  }

  function languageLabel(code) {
    if (!code) return d.t('settings.anyAuto');
    return code.split('+').map((part) => d.languageName(part)).join(' + ');
  }

  function links() {
    const row = el('div', 'file-flow-links');
    row.append(
      button(d.t('recordingsAi.viewFileList'), 'live-btn small', () => {
        d.hideAiPanel();
        closeDialog();
        d.goTo('recordings');
      }),
      button(d.t('recordingsAi.cloudJobsTitle'), 'live-btn small', () => void showCloudFiles()),
    );
    return row;
  }

  function modeButton(mode, title, description, enabled, pick, target) {
    const b = el('button', 'file-flow-mode');
    b.type = 'button';
    b.dataset.mode = mode;
    b.disabled = !enabled;
    b.append(el('strong', '', title), el('span', 'small-text muted', description));
    b.addEventListener('click', () => chooseMode(pick, mode, target));
    return b;
  }

  function modeChoiceView(pick) {
    return () => {
      const nodes = [fileCard(pick)];
      const label = el('label', 'file-flow-field');
      label.append(el('span', 'small-text', d.t('recordingsAi.sourceLanguageLabel')));
      const select = el('select', 'set-select file-flow-language');
      for (const entry of d.languages) {
        const option = el('option', '', languageLabel(entry.code));
        option.value = entry.code;
        select.append(option);
      }
      select.value = pick.sourceLanguage === 'auto' ? '' : pick.sourceLanguage;
      select.addEventListener('change', () => {
        pick.sourceLanguage = select.value || 'auto';
        show(view);
        dialog.body.querySelector('.file-flow-language')?.focus();
      });
      label.append(select);
      nodes.push(label);
      const local = isSingleLanguage(pick.sourceLanguage);
      const withLength = pick.durationMs !== null;
      const duration = withLength ? d.formatDuration(pick.durationMs / 1000) : '';
      const modes = el('div', 'file-flow-modes');
      modes.append(
        modeButton('local', d.t('recordingsAi.modeLocal'),
          d.t(local ? 'recordingsAi.modeLocalDesc' : 'recordingsAi.localNeedsSource'), local, pick, null),
        modeButton('cloud', d.t('recordingsAi.modeCloud'),
          withLength ? d.format('recordingsAi.modeCloudDesc', { duration }) : d.t('recordingsAi.modeCloudDescNoDuration'), true, pick, null),
      );
      const target = d.liveTarget();
      if (target) {
        modes.append(modeButton('cloud-translate', d.format('recordingsAi.modeCloudTranslate', { language: languageLabel(target) }),
          withLength ? d.format('recordingsAi.modeCloudTranslateDesc', { duration }) : d.t('recordingsAi.modeCloudTranslateDescNoDuration'),
          true, pick, target));
      }
      nodes.push(modes, links());
      return nodes;
    };
  }

  function progressView({ title, detail, percent = null, hint = '' }) {
    return () => {
      const nodes = [el('strong', 'file-flow-progress-title', title), el('div', 'file-flow-detail', detail)];
      const track = el('div', 'file-flow-track');
      const bar = el('span', percent === null ? 'file-flow-bar indeterminate' : 'file-flow-bar');
      if (percent !== null) bar.style.width = `${Math.max(0, Math.min(100, percent))}%`;
      track.setAttribute('role', 'progressbar');
      track.setAttribute('aria-valuemin', '0');
      track.setAttribute('aria-valuemax', '100');
      if (percent !== null) track.setAttribute('aria-valuenow', String(Math.round(Math.max(0, Math.min(100, percent)))));
      track.append(bar);
      nodes.push(track);
      if (hint) nodes.push(el('p', 'small-text muted', hint));
      return nodes;
    };
  }

  function showProgress(options) {
    show(progressView(options), { open: false });
  }

  function errorView(message, retry) {
    return () => {
      const alert = el('div', 'notice error file-flow-error', message);
      alert.setAttribute('role', 'alert');
      const foot = el('div', 'live-dialog-foot');
      if (retry && remembered) {
        foot.append(
          button(d.t('recordingsAi.changeMode'), 'live-btn', () => {
            pending = remembered.pick;
            show(modeChoiceView(pending));
          }),
          button(d.t('recordingsAi.retry'), 'live-btn primary', () => runMode(remembered.pick, remembered.mode, remembered.target)),
        );
      } else {
        foot.append(button(d.t('settings.close'), 'live-btn primary', () => closeDialog()));
      }
      const row = el('div', 'file-flow-links');
      row.append(button(d.t('recordingsAi.cloudJobsTitle'), 'live-btn small', () => void showCloudFiles()));
      return [alert, row, foot];
    };
  }

  // "<failed>: <message>", the lead's own closing stop left out before the colon.
  function failureText(message) {
    return `${d.t('settings.mediaTranscriptionFailed').replace(/[.。]\s*$/u, '')}: ${d.localize(message)}`;
  }

  function fail(message, { retry, toastMs }) {
    const text = failureText(message);
    setStatus(text, 'error');
    show(errorView(text, retry));
    d.toast(text, 'error', toastMs);
  }

  // --- picking --------------------------------------------------------------------

  function startLanguage() {
    const candidates = [d.liveSource(), d.settings()?.sourceLanguageHints?.[0]];
    const first = candidates.find((c) => typeof c === 'string' && c !== '');
    if (first && d.languages.some((entry) => entry.code !== '' && entry.code === first)) return first;
    return 'auto';
  }

  async function openFileFlow(path, options = {}) {
    setButtonsDisabled(true);
    try {
      if (d.isLiveRunning()) {
        const text = d.t('settings.mediaTranscriptionStopLiveFirst');
        setStatus(text, 'error');
        show(errorView(text, false));
        return;
      }
      let chosen = typeof path === 'string' && path !== '' ? path : await d.pickFile();
      if (Array.isArray(chosen)) chosen = chosen[0];
      if (typeof chosen !== 'string' || chosen === '') return;
      const pick = {
        path: chosen,
        fileName: (typeof options.title === 'string' && options.title) || fileNameOf(chosen),
        targetSessionId: typeof options.sessionId === 'string' && options.sessionId ? options.sessionId : null,
        sizeBytes: null,
        durationMs: null,
        checking: true,
        sourceLanguage: startLanguage(),
      };
      pending = pick;
      show(() => [fileCard(pick)]);
      const [durationMs, sizeBytes] = await Promise.all([d.probeDuration(chosen), d.fileSize(chosen)]);
      if (pending !== pick) return;
      pick.durationMs = durationMs ?? null;
      pick.sizeBytes = sizeBytes ?? null;
      pick.checking = false;
      show(modeChoiceView(pick), { open: false });
    } catch (error) {
      const text = failureText(d.messageOf(error));
      setStatus(text, 'error');
      show(errorView(text, false));
      d.toast(text, 'error', 7000);
    } finally {
      setButtonsDisabled(false);
    }
  }

  function chooseMode(pick, mode, target) {
    if (!pending || pending !== pick || pick.checking) return;
    pending = null;
    void runMode(pick, mode, target);
  }

  function runMode(pick, mode, target) {
    remembered = { pick, mode, target: mode === 'cloud-translate' ? target : null };
    return mode === 'local' ? transcribeLocally(pick) : transcribeInCloud(pick, remembered.target);
  }

  // --- finishing ----------------------------------------------------------------------

  // `tone`: "success", "warning" (a file read only in part) or "error".
  function finish(text, tone) {
    setStatus(text, tone === 'success' ? 'success' : 'error');
    d.closeSettings();
    closeDialog();
    d.goTo('live');
    d.toast(text, tone, tone === 'success' ? 6000 : 9000);
    d.openAiPanel();
  }

  function showTokens(tokens) {
    d.store.replaceTranscript(tokens);
    d.clearAiConversation();
  }

  // --- local -------------------------------------------------------------------------

  async function transcribeLocally(pick) {
    setButtonsDisabled(true);
    try {
      setBar(4);
      const preparing = d.t('settings.mediaTranscriptionPreparing');
      setStatus(preparing);
      showProgress({ title: d.t('recordingsAi.modeLocal'), detail: preparing, percent: 4, hint: d.t('recordings.fileAutoSaves') });
      const result = await d.invoke('transcribe_media_file_cmd', { path: pick.path, sourceLanguage: pick.sourceLanguage });
      const tokens = tokensFromSegments(result?.segments, pick.sourceLanguage);
      if (tokens.length === 0) throw new Error(d.t('settings.mediaTranscriptionEmpty'));
      showTokens(tokens);
      setBar(100);
      const resultName = typeof result?.fileName === 'string' && result.fileName ? result.fileName : pick.fileName;
      let saved;
      if (pick.targetSessionId) saved = await d.history.replaceSessionTranscript(pick.targetSessionId, tokens);
      else saved = Boolean(await d.history.saveTranscribedFile(resultName, tokens, null));
      const file = pick.targetSessionId ? pick.fileName : resultName;
      if (result?.partial === true) {
        // Only the first part of the file could be decoded: say how much.
        const read = d.formatDuration(Number(result.durationMs) / 1000) || '…';
        const total = d.formatDuration(Number(result.expectedMs) / 1000) || '…';
        const key = saved ? 'settings.mediaTranscriptionPartialSaved' : 'settings.mediaTranscriptionPartialSaveFailed';
        finish(d.format(key, { file, read, total }), saved ? 'warning' : 'error');
      } else {
        finish(d.format(saved ? 'settings.mediaTranscriptionSavedToHistory' : 'settings.mediaTranscriptionSaveFailed', { file }), saved ? 'success' : 'error');
      }
    } catch (error) {
      fail(d.messageOf(error), { retry: true, toastMs: 7000 });
    } finally {
      setButtonsDisabled(false);
    }
  }

  // "media-transcription-progress", listened to once for the page's life.
  function onLocalProgress(payload) {
    const p = d.clampPercent(Number(payload?.percent ?? 0));
    const phase = payload?.phase;
    if (phase === 'preparing') {
      setBar(Math.max(6, p));
      const text = d.t('settings.mediaTranscriptionPreparing');
      setStatus(text);
      showProgress({ title: d.t('recordingsAi.modeLocal'), detail: text, percent: Math.max(6, p), hint: d.t('recordings.fileAutoSaves') });
    } else if (phase === 'transcribing') {
      setBar(p);
      const processed = d.formatDuration(Number(payload?.processedMs) / 1000) || '…';
      const total = d.formatDuration(Number(payload?.totalMs) / 1000) || '…';
      const text = d.format('settings.mediaTranscriptionRunning', { processed, total });
      setStatus(text);
      showProgress({ title: d.t('recordingsAi.modeLocal'), detail: text, percent: p, hint: d.t('recordings.fileAutoSaves') });
    } else if (phase === 'completed') {
      setBar(p);
    }
  }

  // --- cloud ------------------------------------------------------------------------------

  async function transcribeInCloud(pick, target) {
    setButtonsDisabled(true);
    let stops = [];
    try {
      const token = d.accessToken();
      if (!token) throw { code: 'not_signed_in', message: d.t('recordingsAi.cloudLoginRequired') };
      const title = target ? d.format('recordingsAi.modeCloudTranslate', { language: languageLabel(target) }) : d.t('recordingsAi.modeCloud');
      const uploading = d.t('recordingsAi.cloudUploading');
      setStatus(uploading);
      showProgress({ title, detail: pick.sizeBytes !== null ? d.format('recordingsAi.cloudUploadingSize', { size: d.formatFileSize(pick.sizeBytes) }) : uploading });
      const safe = (fn) => {
        try {
          return fn() ?? (() => {});
        } catch {
          return () => {};
        }
      };
      stops = [
        safe(() => d.watchUploadProgress(pick.path, (event) => {
          const total = Number(event?.total);
          showProgress({
            title,
            detail: d.format('recordingsAi.cloudUploadingSize', { size: d.formatFileSize(Number.isFinite(total) ? total : 0) }),
            percent: total > 0 ? (Number(event?.loaded) / total) * 100 : null,
          });
        })),
        safe(() => d.watchUploadTokenExpiry()),
      ];
      let uploaded;
      try {
        uploaded = await d.invoke('upload_media_transcript_cmd', {
          path: pick.path,
          accessToken: token,
          sourceLanguage: pick.sourceLanguage,
          organizationId: d.activeOrgId() ?? null,
          processingMode: target ? 'translate' : 'transcribe',
          targetLanguage: target ?? null,
        });
      } finally {
        stops.forEach((stop) => stop());
        stops = [];
      }
      const jobId = String(uploaded?.jobId ?? uploaded?.id ?? '');
      if (pick.targetSessionId && jobId) await d.history.linkMediaJob(jobId, pick.targetSessionId);
      const waiting = d.t(target ? 'recordingsAi.cloudTranscribingTranslate' : 'recordingsAi.cloudTranscribing');
      setStatus(waiting);
      showProgress({ title, detail: waiting, hint: d.t('recordingsAi.cloudCanClose') });
      let job = null;
      for (let i = 0; i < CLOUD_POLL_LIMIT; i += 1) {
        job = (await d.media.get(jobId).catch(failedWith('Job lookup failed')))?.job ?? null;
        if (FINISHED.includes(job?.status)) break;
        if (i < CLOUD_POLL_LIMIT - 1) await d.sleep(CLOUD_POLL_INTERVAL_MS);
      }
      if (job && (job.status === 'uploaded' || job.status === 'processing')) {
        const text = d.t('recordingsAi.cloudStillProcessing');
        setStatus(text);
        d.toast(text, 'info', 8000);
        await showCloudFiles();
        return;
      }
      if (!job || job.status !== 'completed') throw new Error(d.t('recordingsAi.cloudFailed'));
      await applyCloudJob(job, pick.sourceLanguage);
    } catch (error) {
      const { text, staleOrg } = cloudFailureText(error, d.t, d.orgErrorKey);
      if (staleOrg) d.clearActiveOrg();
      fail(text, { retry: true, toastMs: 8000 });
    } finally {
      stops.forEach((stop) => stop());
      setButtonsDisabled(false);
    }
  }

  // Shows a finished job's transcript and keeps it in the history once: a job
  // linked to a session that already holds tokens saves nothing new.
  async function applyCloudJob(job, fallbackLanguage) {
    const tokens = tokensFromCloudJob(job, fallbackLanguage);
    if (tokens.length === 0) throw new Error(d.t('settings.mediaTranscriptionEmpty'));
    showTokens(tokens);
    const generation = d.history.ownerGeneration();
    const links = d.history.currentOwner() ? await d.history.loadMediaJobLinks() : {};
    if (generation !== d.history.ownerGeneration()) return;
    const jobId = String(job.id ?? '');
    const sessionId = typeof links?.[jobId] === 'string' ? links[jobId] : null;
    const count = sessionId ? await d.history.countSessionTokens(sessionId) : null;
    if (generation !== d.history.ownerGeneration()) return;
    let outcome = 'none';
    if (sessionId && count === 0) {
      const ok = await d.history.replaceSessionTranscript(sessionId, tokens);
      if (generation !== d.history.ownerGeneration()) return;
      outcome = ok ? 'saved' : 'failed';
      if (ok) d.history.reloadCloudFiles();
    } else if (!sessionId || count === null) {
      const title = (typeof job.originalFilename === 'string' && job.originalFilename) || jobId;
      const saved = await d.history.saveTranscribedFile(title, tokens, job.targetLanguage || null);
      if (generation !== d.history.ownerGeneration()) return;
      outcome = saved ? 'saved' : 'failed';
      if (saved?.id) {
        await d.history.linkMediaJob(jobId, saved.id);
        d.history.reloadCloudFiles();
      }
    }
    const file = typeof job.originalFilename === 'string' ? job.originalFilename : '';
    if (outcome === 'none') finish(d.format('settings.mediaTranscriptionCompleted', { file }), 'success');
    else finish(d.format(outcome === 'saved' ? 'settings.mediaTranscriptionSavedToHistory' : 'settings.mediaTranscriptionSaveFailed', { file }), outcome === 'failed' ? 'error' : 'success');
  }

  // --- cloud files view -------------------------------------------------------------------

  function statusLabel(status) {
    const value = status || 'uploaded';
    return d.t(`recordingsAi.jobStatus.${KNOWN_STATUSES.includes(value) ? value : 'processing'}`);
  }

  async function openCloudJob(id) {
    try {
      const job = (await d.media.get(id).catch(refusedAs(d.t('recordingsAi.cloudFailed'))))?.job;
      await applyCloudJob(job ?? {}, d.liveSource() || 'auto');
    } catch (error) {
      d.toast(d.localize(d.messageOf(error)), 'error', 7000);
    }
  }

  async function exportCloudJob(id, format) {
    try {
      const file = await d.media.export(id, format.toLowerCase()).catch(refusedAs(d.t('recordingsAi.cloudExportFailed')));
      const name = contentDispositionName(file.contentDisposition) ?? `parlevo-${id}.${format.toLowerCase()}`;
      await d.saveBlobAs(file.blob, name);
    } catch (error) {
      d.toast(d.localize(d.messageOf(error)), 'error', 7000);
    }
  }

  function cloudFilesView(state) {
    return () => {
      const nodes = [el('strong', 'file-flow-progress-title', d.t('recordingsAi.cloudJobsTitle'))];
      if (state.kind === 'loading') nodes.push(el('p', 'small-text muted', d.t('recordingsAi.cloudJobsLoading')));
      else if (state.kind === 'failed') nodes.push(el('p', 'notice error', d.t('recordingsAi.cloudJobsFailed')));
      else if (state.jobs.length === 0) nodes.push(el('p', 'small-text muted', d.t('recordingsAi.cloudJobsEmpty')));
      else {
        const list = el('ul', 'file-flow-jobs');
        for (const job of state.jobs) {
          const id = String(job.id);
          const row = el('li', 'file-flow-job');
          const name = el('strong', '', (typeof job.originalFilename === 'string' && job.originalFilename) || id);
          name.setAttribute('translate', 'no');
          const meta = el('div', 'small-text muted', `${statusLabel(job.status)} · ${d.formatDateTime(job.createdAt)}`);
          const text = el('div', 'file-flow-job-text');
          text.append(name, meta);
          row.append(text);
          if (job.status === 'completed') {
            const actions = el('div', 'file-flow-job-actions');
            actions.append(button(d.t('recordingsAi.cloudJobOpen'), 'live-btn small primary', () => void openCloudJob(id)));
            for (const format of CLOUD_EXPORTS) actions.append(button(format.toUpperCase(), 'live-btn small', () => void exportCloudJob(id, format)));
            row.append(actions);
          }
          list.append(row);
        }
        nodes.push(list);
      }
      return nodes;
    };
  }

  async function showCloudFiles() {
    show(cloudFilesView({ kind: 'loading' }));
    if (!d.hasSession()) return;
    const generation = d.history.ownerGeneration();
    let state;
    try {
      const body = await d.media.list(CLOUD_JOBS_SHOWN);
      const jobs = (Array.isArray(body?.jobs) ? body.jobs : []).filter((job) => job && typeof job === 'object' && job.id !== undefined && job.id !== null && job.id !== '');
      state = { kind: 'ready', jobs };
    } catch {
      state = { kind: 'failed' };
    }
    if (generation !== d.history.ownerGeneration()) return;
    show(cloudFilesView(state), { open: false });
  }

  // --- the drop on the live panel --------------------------------------------------------

  function dropOnLive(paths, pickSupported) {
    const path = pickSupported(paths);
    if (!path) {
      d.toast(d.t('live.dropUnsupported'), 'error', 6000);
      return;
    }
    if (d.isLiveRunning()) {
      d.toast(d.t('settings.mediaTranscriptionStopLiveFirst'), 'error', 6000);
      return;
    }
    if (busy()) {
      d.toast(d.t('live.dropBusy'), 'warning', 6000);
      return;
    }
    void openFileFlow(path);
  }

  return {
    openFileFlow,
    startFileTranscription: (path, options = {}) => openFileFlow(path, options),
    onLocalProgress,
    applyCloudJob,
    openCloudJob,
    showCloudFiles,
    dropOnLive,
    closeDialog,
    isBusy: busy,
    redraw: () => {
      if (view && isOpen()) show(view);
    },
  };
}
