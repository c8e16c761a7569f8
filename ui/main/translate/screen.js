// The translate screen ("Text & images"): typed text translated on this
// computer first and by the account service when that gives nothing usable;
// pictures sent to the service as background jobs, followed in the history,
// opened with their recognised text laid over them, zoomed and panned.
import { translate, formatMessage, formatDateTime, escapeHtml } from '../../shared/index.js';
import { AccountApiError } from '../account.js';
import {
  deviceSourceLanguage, deviceAnswerUsable, serviceTextAnswer, isReadableBlock, showsTranslationLayer, normaliseResult,
  blockBox, zoomIn, zoomOut, wheelZoom, jobSnippet, jobStatusKey, jobPillClass, jobFailureKey, withJobFirst, UNFINISHED_JOB,
  ZOOM_MIN,
} from './logic.js';

export const HISTORY_LIMIT = 20;
export const HISTORY_POLL_MS = 2500;
export const NOTICE_MS = 1000;
export const COPIED_MS = 2000;
const P = 'imageTranslateDesktop';

export function translateMarkup() {
  const t = (key) => escapeHtml(translate(key));
  const tx = (tag, key, attrs = '') => `<${tag}${attrs ? ` ${attrs}` : ''} data-i18n="${key}">${t(key)}</${tag}>`;
  const btn = (id, key, cls = 'set-btn') => `<button type="button" id="${id}" class="${cls}" data-i18n="${key}">${t(key)}</button>`;
  const icon = (id, key, label) => `<button type="button" id="${id}" class="set-btn small" data-i18n-title="${key}" data-i18n-aria-label="${key}" title="${t(key)}" aria-label="${t(key)}">${label}</button>`;
  return `<div class="translate-screen">
  <div class="translate-bar">
    <div class="translate-tabs" role="tablist" data-i18n-aria-label="${P}.modeAria" aria-label="${t(`${P}.modeAria`)}">
      <button type="button" role="tab" id="image-translate-mode-text" class="translate-tab" aria-selected="true" data-i18n="${P}.tabText">${t(`${P}.tabText`)}</button>
      <button type="button" role="tab" id="image-translate-mode-image" class="translate-tab" aria-selected="false" data-i18n="${P}.tabImage">${t(`${P}.tabImage`)}</button>
    </div>
    <div class="translate-langs">
      <img id="image-translate-source-flag" class="translate-flag" alt="" width="20" height="14">
      <select id="image-translate-source" class="set-select" data-i18n-aria-label="${P}.sourceLangAria" aria-label="${t(`${P}.sourceLangAria`)}"></select>
      <span aria-hidden="true">→</span>
      <img id="image-translate-target-flag" class="translate-flag" alt="" width="20" height="14">
      <select id="image-translate-target" class="set-select" data-i18n-aria-label="${P}.targetLangAria" aria-label="${t(`${P}.targetLangAria`)}"></select>
    </div>
  </div>
  <div id="image-translate-text-panel" class="translate-panel">
    <textarea id="image-translate-text-input" class="set-input translate-input" rows="5" data-i18n-placeholder="${P}.textInputPlaceholder" placeholder="${t(`${P}.textInputPlaceholder`)}"></textarea>
    <div class="set-actions">${btn('image-translate-text-process', `${P}.translateTextBtn`, 'set-btn primary')}</div>
  </div>
  <div id="image-translate-image-panel" class="translate-panel" hidden>
    <label class="translate-file"><input type="file" id="image-translate-file" accept="image/png,image/jpeg,image/webp,image/gif">
      <span id="image-translate-file-label" class="small-text muted" data-i18n="${P}.fileHint">${t(`${P}.fileHint`)}</span></label>
    <div class="set-actions">${btn('image-translate-process', `${P}.recognizeTranslateBtn`, 'set-btn primary')}</div>
  </div>
  <div id="image-translate-layer-controls" class="translate-layers" hidden>
    <label><input type="checkbox" id="image-translate-show-source"> ${tx('span', `${P}.originalToggle`)}</label>
    <label><input type="checkbox" id="image-translate-show-translation"> ${tx('span', `${P}.translationToggle`)}</label>
  </div>
  <p id="image-translate-status" class="set-status small-text" aria-live="polite"></p>
  <div id="image-translate-preview" class="translate-preview" hidden>
    <div class="translate-zoom">
      ${icon('image-translate-zoom-out', `${P}.zoomOut`, '−')}<span id="image-translate-zoom-level" class="small-text">100%</span>${icon('image-translate-zoom-in', `${P}.zoomIn`, '+')}
      ${btn('image-translate-zoom-fit', `${P}.zoomFit`, 'set-btn small')}${btn('image-translate-fullscreen', `${P}.fullscreen`, 'set-btn small')}
      ${tx('span', `${P}.zoomHint`, 'class="small-text muted"')}
    </div>
    <div id="image-translate-viewport" class="translate-viewport">
      <div id="image-translate-stage" class="translate-stage">
        <img id="image-translate-preview-image" data-i18n-aria-label="${P}.previewAlt" alt="${t(`${P}.previewAlt`)}">
        <div id="image-translate-overlay" class="translate-overlay hide-source hide-translation"></div>
      </div>
    </div>
  </div>
  <div class="translate-results">
    <div class="translate-box">${tx('h3', `${P}.originalTextLabel`)}<div id="image-translate-source-text" class="translate-text" data-i18n="${P}.noContentYet">${t(`${P}.noContentYet`)}</div></div>
    <div class="translate-box">${tx('h3', `${P}.translationTextLabel`)}<div id="image-translate-translated-text" class="translate-text" data-i18n="${P}.noContentYet">${t(`${P}.noContentYet`)}</div>
      <div class="set-actions">${btn('image-translate-copy', 'translateScreen.copy', 'set-btn small')}</div></div>
  </div>
  <div id="image-translate-history" class="translate-history" hidden>
    <div class="translate-history-head">${tx('h2', `${P}.historyTitle`, 'class="set-group-title"')}${btn('image-translate-history-refresh', `${P}.refreshHistory`, 'set-btn small')}</div>
    <ul id="image-translate-history-list" class="translate-jobs"></ul>
  </div>
</div>`;
}

// `deps`: root, invoke, images (the account client's image-translate
// resources), hasSession(), generation(), uiLocale(),
// flagUrl(code), writeClipboard(text), now(), setInterval, clearInterval,
// setTimeout, clearTimeout, readDataUrl(file), createObjectURL,
// revokeObjectURL.
export function createTranslateScreen(deps) {
  const $ = (id) => deps.root.querySelector(`#${id}`);
  const s = {
    mode: 'text', result: null, previewToken: 0, hasPicture: false, zoom: 1, jobs: [], historyError: '',
    confirmDelete: null, inFlight: null, poll: null, notice: null, objectUrl: '', fullscreen: false, copiedTimer: null,
  };
  const status = (text, kind = '') => {
    const line = $('image-translate-status');
    if (!line) return;
    line.textContent = text;
    line.classList.toggle('error', kind === 'error');
  };
  // A refused request as the service words it, else "request failed";
  // other failures pass on unchanged.
  const failed = (error) => {
    if (!(error instanceof AccountApiError)) throw error;
    throw new Error(error.serverError || formatMessage(`${P}.requestFailed`, { status: error.status }));
  };
  // A box shows a text of the service or the user, or one of ours by its key
  // (which then follows language changes).
  const setText = (id, text) => {
    const box = $(id);
    if (!box) return;
    box.removeAttribute('data-i18n');
    box.textContent = text;
  };
  const setKey = (id, key) => {
    const box = $(id);
    if (!box) return;
    box.setAttribute('data-i18n', key);
    box.textContent = translate(key);
  };

  // --- modes -------------------------------------------------------------------

  function applyMode() {
    const text = s.mode === 'text';
    $('image-translate-mode-text')?.setAttribute('aria-selected', String(text));
    $('image-translate-mode-image')?.setAttribute('aria-selected', String(!text));
    $('image-translate-text-panel').hidden = !text;
    $('image-translate-image-panel').hidden = text;
    $('image-translate-layer-controls').hidden = text;
    $('image-translate-preview').hidden = text || !s.hasPicture;
    $('image-translate-history').hidden = text;
    setFullscreen(false);
    status(translate(text ? `${P}.enterTextToTranslate` : `${P}.selectImageToStart`));
    if (!text) void loadHistory();
  }

  // --- text ----------------------------------------------------------------------

  async function translateText() {
    const input = ($('image-translate-text-input')?.value ?? '').trim();
    if (input === '') {
      status(translate(`${P}.enterTextToTranslate`));
      return;
    }
    const button = $('image-translate-text-process');
    button.disabled = true;
    setText('image-translate-source-text', input);
    setKey('image-translate-translated-text', `${P}.translatingEllipsis`);
    status(translate(`${P}.translatingTextStatus`));
    const source = $('image-translate-source')?.value || 'auto';
    const target = $('image-translate-target')?.value || 'vi';
    const generation = deps.generation();
    const deviceSource = deviceSourceLanguage(source, target);
    let deviceAnswer = '';
    let deviceError = null;
    try {
      deviceAnswer = String(await deps.invoke('translate_text_cmd', {
        text: input, sourceLanguage: deviceSource, targetLanguage: target,
      }) ?? '').trim();
    } catch (error) {
      deviceError = error;
    }
    let result = deviceAnswer;
    let failure = null;
    if (!deviceAnswerUsable(deviceAnswer, input, deviceSource, target, deps.uiLocale())) {
      try {
        const answer = serviceTextAnswer(await deps.images.translateText({
          blocks: [{ id: 'typed-text', source: input }], sourceLanguage: source, targetLanguage: target,
        }).catch(failed) ?? {});
        if (answer) result = answer;
      } catch (error) {
        if (!deviceAnswer) failure = error?.message ? error : (deviceError ?? error);
      }
    }
    if (generation !== deps.generation()) return;
    button.disabled = false;
    if (failure) {
      // The service's own words stay in the log: the user reads ours, and the
      // Translation box holds no untranslated text that could pass for one.
      console.warn('[Translate] text not translated:', String(failure?.message ?? failure));
      setText('image-translate-translated-text', '');
      status(translate(`${P}.textTranslateFailed`), 'error');
      return;
    }
    setText('image-translate-translated-text', result || input);
    status(translate(`${P}.done`));
  }

  // --- the picture -----------------------------------------------------------------

  function stopFollowing() {
    s.inFlight = null;
    if (s.notice !== null) deps.clearInterval(s.notice);
    s.notice = null;
    const button = $('image-translate-process');
    if (button) button.disabled = false;
  }

  function clearOverlay() {
    $('image-translate-overlay')?.replaceChildren();
  }

  function showPreview(src) {
    const image = $('image-translate-preview-image');
    if (src) image.src = src;
    else image.removeAttribute('src');
    s.hasPicture = Boolean(src);
    $('image-translate-preview').hidden = !s.hasPicture || s.mode !== 'image';
  }

  async function pictureChosen() {
    const input = $('image-translate-file');
    const file = input?.files?.[0] ?? null;
    const label = $('image-translate-file-label');
    s.previewToken += 1;
    const token = s.previewToken;
    if (!file) {
      if (label) label.textContent = translate(`${P}.fileHint`);
      showPreview('');
      status(translate(`${P}.selectImageToStart`));
      return;
    }
    if (label) label.textContent = file.name;
    s.result = null;
    clearOverlay();
    setZoom(1);
    stopFollowing();
    setKey('image-translate-source-text', `${P}.noContentYet`);
    setKey('image-translate-translated-text', `${P}.noContentYet`);
    releaseObjectUrl();
    $('image-translate-preview').hidden = false;
    s.hasPicture = true;
    status(translate(`${P}.openingImage`));
    try {
      const url = await deps.readDataUrl(file);
      if (token !== s.previewToken) return;
      showPreview(url);
      status(translate(`${P}.readyToRecognize`));
    } catch {
      if (token === s.previewToken) status(translate(`${P}.cannotOpenImage`));
    }
  }

  function releaseObjectUrl() {
    if (s.objectUrl) deps.revokeObjectURL(s.objectUrl);
    s.objectUrl = '';
  }

  function noticeTick() {
    const job = s.inFlight;
    if (!job || job.previewToken !== s.previewToken) return;
    status(formatMessage(`${P}.backgroundNotice`, { s: Math.floor((deps.now() - job.startedAt) / 1000) }));
  }

  async function recognize() {
    const file = $('image-translate-file')?.files?.[0] ?? null;
    if (!file) {
      status(translate(`${P}.pleaseSelectImage`));
      return;
    }
    const startedAt = deps.now();
    const generation = deps.generation();
    const previewToken = s.previewToken;
    const button = $('image-translate-process');
    button.disabled = true;
    status(translate(`${P}.sendingImage`));
    try {
      const form = new FormData();
      form.append('image', file);
      form.append('sourceLanguage', $('image-translate-source')?.value || 'auto');
      form.append('targetLanguage', $('image-translate-target')?.value || 'vi');
      form.append('layoutMode', 'auto');
      const body = await deps.images.createJob(form).catch(failed);
      if (generation !== deps.generation()) return;
      const job = body?.job ?? body;
      if (!job?.id) throw new Error(formatMessage(`${P}.requestFailed`, { status: 200 }));
      s.jobs = withJobFirst(s.jobs, job).slice(0, HISTORY_LIMIT);
      renderHistory();
      s.inFlight = { id: job.id, previewToken, startedAt };
      if (s.notice !== null) deps.clearInterval(s.notice);
      s.notice = deps.setInterval(noticeTick, NOTICE_MS);
      noticeTick();
      void loadHistory();
    } catch (error) {
      if (generation !== deps.generation()) return;
      button.disabled = false;
      status(`${translate(`${P}.imageTranslateFailedPrefix`)} ${String(error?.message ?? error)}`);
    }
  }

  // --- history -----------------------------------------------------------------------

  async function loadHistory() {
    if (!deps.hasSession()) return;
    const generation = deps.generation();
    try {
      const body = await deps.images.history(HISTORY_LIMIT).catch(failed);
      if (generation !== deps.generation()) return;
      s.jobs = (Array.isArray(body?.jobs) ? body.jobs : []).slice(0, HISTORY_LIMIT);
      s.historyError = '';
    } catch (error) {
      if (generation !== deps.generation()) return;
      console.warn('[Translate] history not loaded:', error);
      s.historyError = `${P}.historyLoadFailed`;
    }
    renderHistory();
    const unfinished = s.jobs.some((job) => UNFINISHED_JOB.has(job.status));
    if (unfinished && s.poll === null) s.poll = deps.setInterval(() => void loadHistory(), HISTORY_POLL_MS);
    if (!unfinished && s.poll !== null) {
      deps.clearInterval(s.poll);
      s.poll = null;
    }
    await checkInFlight();
  }

  async function checkInFlight() {
    const followed = s.inFlight;
    if (!followed) return;
    const job = s.jobs.find((j) => String(j.id) === String(followed.id));
    if (!job || UNFINISHED_JOB.has(job.status)) return;
    stopFollowing();
    if (followed.previewToken !== s.previewToken) return;
    if (job.status !== 'completed') {
      status(translate(jobFailureKey(job)));
      return;
    }
    const generation = deps.generation();
    try {
      const body = await deps.images.job(job.id).catch(failed);
      if (generation !== deps.generation() || followed.previewToken !== s.previewToken) return;
      const full = body?.job ?? body;
      showResult(normaliseResult(full?.result ?? {}));
      const seconds = ((deps.now() - followed.startedAt) / 1000).toFixed(1);
      status(formatMessage(`${P}.doneWithStats`, { s: seconds, count: s.result.blocks.length }));
    } catch (error) {
      status(`${translate(`${P}.imageTranslateFailedPrefix`)} ${String(error?.message ?? error)}`);
    }
  }

  function renderHistory() {
    const list = $('image-translate-history-list');
    if (!list) return;
    const note = (key, cls) => {
      const row = document.createElement('li');
      row.className = cls;
      row.textContent = translate(key);
      return row;
    };
    if (s.historyError) {
      list.replaceChildren(note(s.historyError, 'translate-job-empty error'));
      return;
    }
    if (s.jobs.length === 0) {
      list.replaceChildren(note(`${P}.historyEmpty`, 'translate-job-empty muted'));
      return;
    }
    list.replaceChildren(...s.jobs.map((job) => {
      const row = document.createElement('li');
      row.className = 'translate-job';
      row.dataset.jobId = String(job.id);
      const snippet = jobSnippet(job);
      const text = document.createElement('span');
      text.className = 'translate-job-text';
      text.textContent = snippet.key ? translate(snippet.key) : snippet.text;
      const when = document.createElement('span');
      when.className = 'small-text muted';
      when.textContent = formatDateTime(job.createdAt);
      const pill = document.createElement('span');
      pill.className = `pill ${jobPillClass(job.status)}`.trim();
      pill.textContent = translate(jobStatusKey(job.status));
      const acts = document.createElement('span');
      acts.className = 'translate-job-acts';
      const action = (act, key, cls = 'set-btn small') => {
        const button = document.createElement('button');
        button.type = 'button';
        button.className = cls;
        button.dataset.act = act;
        button.textContent = translate(key);
        acts.append(button);
      };
      if (String(s.confirmDelete) === String(job.id)) {
        const ask = document.createElement('span');
        ask.className = 'small-text';
        ask.textContent = translate(`${P}.deleteJobConfirm`);
        acts.append(ask);
        action('confirm-delete', `${P}.deleteJob`, 'set-btn small danger');
        action('cancel-delete', 'settings.cancel');
      } else {
        if (job.status === 'completed') action('open', `${P}.openJob`);
        action('delete', `${P}.deleteJob`);
      }
      row.append(text, when, pill, acts);
      return row;
    }));
  }

  async function deleteJob(id) {
    const generation = deps.generation();
    try {
      await deps.images.removeJob(id).catch(failed);
      if (generation !== deps.generation()) return;
      s.jobs = s.jobs.filter((job) => String(job.id) !== String(id));
      if (String(s.inFlight?.id) === String(id)) stopFollowing();
    } catch (error) {
      if (generation !== deps.generation()) return;
      status(`${translate(`${P}.imageTranslateFailedPrefix`)} ${String(error?.message ?? error)}`);
    }
    s.confirmDelete = null;
    renderHistory();
  }

  async function openJob(id) {
    s.previewToken += 1;
    const token = s.previewToken;
    const generation = deps.generation();
    status(translate(`${P}.openingImage`));
    try {
      const body = await deps.images.job(id).catch(failed);
      const job = body?.job ?? body;
      if (generation !== deps.generation() || token !== s.previewToken || !job?.result) return;
      const input = $('image-translate-file');
      if (input) input.value = '';
      const label = $('image-translate-file-label');
      if (label) label.textContent = translate(`${P}.fileHint`);
      releaseObjectUrl();
      if (job.hasImage) {
        const blob = await deps.images.picture(id).catch((error) => {
          if (error instanceof AccountApiError) return null;
          throw error;
        });
        if (blob) {
          if (generation !== deps.generation() || token !== s.previewToken) return;
          s.objectUrl = deps.createObjectURL(blob);
        }
      }
      clearOverlay();
      setZoom(1);
      showPreview(s.objectUrl);
      showResult(normaliseResult(job.result));
      status(s.objectUrl ? '' : translate(`${P}.imageExpired`));
    } catch (error) {
      if (token === s.previewToken) status(`${translate(`${P}.imageTranslateFailedPrefix`)} ${String(error?.message ?? error)}`);
    }
  }

  // --- the result and its overlay -------------------------------------------------------

  function showResult(result) {
    s.result = result;
    if (result.sourceText) setText('image-translate-source-text', result.sourceText);
    else setKey('image-translate-source-text', `${P}.noClearTextFound`);
    if (result.translatedText || result.sourceText) setText('image-translate-translated-text', result.translatedText || result.sourceText);
    else setKey('image-translate-translated-text', `${P}.noTranslationAvailable`);
    drawOverlay();
  }

  function drawOverlay() {
    const overlay = $('image-translate-overlay');
    const image = $('image-translate-preview-image');
    if (!overlay || !image) return;
    overlay.replaceChildren();
    if (!s.result || !image.naturalWidth) return;
    const locale = deps.uiLocale();
    for (const block of s.result.blocks) {
      if (!isReadableBlock(block)) continue;
      const box = blockBox(block.bbox, image.naturalWidth, image.naturalHeight);
      const element = document.createElement('div');
      element.className = 'translate-block';
      element.style.left = `${box.left}%`;
      element.style.top = `${box.top}%`;
      element.style.width = `${box.width}%`;
      const source = document.createElement('span');
      source.className = 'translate-block-source';
      source.textContent = block.source.trim();
      element.append(source);
      if (showsTranslationLayer(block, locale)) {
        const translated = document.createElement('span');
        translated.className = 'translate-block-translation';
        translated.textContent = block.translated.trim();
        element.append(translated);
      }
      overlay.append(element);
    }
  }

  function applyLayers() {
    const overlay = $('image-translate-overlay');
    if (!overlay) return;
    overlay.classList.toggle('hide-source', !$('image-translate-show-source')?.checked);
    overlay.classList.toggle('hide-translation', !$('image-translate-show-translation')?.checked);
  }

  // --- zoom, pan, full screen ----------------------------------------------------------

  function setZoom(next) {
    const viewport = $('image-translate-viewport');
    const stage = $('image-translate-stage');
    const before = s.zoom;
    s.zoom = next;
    if (stage) stage.style.width = `${next * 100}%`;
    const level = $('image-translate-zoom-level');
    if (level) level.textContent = `${Math.round(next * 100)}%`;
    if (!viewport) return;
    viewport.classList.toggle('zoomed', next > ZOOM_MIN);
    // The point at the centre of the viewport stays where it is.
    const cx = (viewport.scrollLeft + viewport.clientWidth / 2) / before;
    const cy = (viewport.scrollTop + viewport.clientHeight / 2) / before;
    viewport.scrollLeft = cx * next - viewport.clientWidth / 2;
    viewport.scrollTop = cy * next - viewport.clientHeight / 2;
  }

  function setFullscreen(on) {
    s.fullscreen = on;
    $('image-translate-preview')?.classList.toggle('fullscreen', on);
    const button = $('image-translate-fullscreen');
    if (button) {
      const key = on ? `${P}.exitFullscreen` : `${P}.fullscreen`;
      button.setAttribute('data-i18n', key);
      button.textContent = translate(key);
    }
  }

  function bindPan() {
    const viewport = $('image-translate-viewport');
    if (!viewport) return;
    let drag = null;
    viewport.addEventListener('wheel', (event) => {
      if (!event.ctrlKey && !event.metaKey) return;
      event.preventDefault();
      setZoom(wheelZoom(s.zoom, event.deltaY));
    }, { passive: false });
    viewport.addEventListener('pointerdown', (event) => {
      if (event.button !== 0 || s.zoom <= ZOOM_MIN) return;
      drag = { x: event.clientX, y: event.clientY, left: viewport.scrollLeft, top: viewport.scrollTop, id: event.pointerId };
      viewport.setPointerCapture?.(event.pointerId);
      viewport.classList.add('dragging');
    });
    viewport.addEventListener('pointermove', (event) => {
      if (!drag || event.pointerId !== drag.id) return;
      viewport.scrollLeft = drag.left - (event.clientX - drag.x);
      viewport.scrollTop = drag.top - (event.clientY - drag.y);
    });
    const end = (event) => {
      if (!drag || event.pointerId !== drag.id) return;
      viewport.releasePointerCapture?.(event.pointerId);
      viewport.classList.remove('dragging');
      drag = null;
    };
    viewport.addEventListener('pointerup', end);
    viewport.addEventListener('pointercancel', end);
  }

  function copyResult() {
    const placeholder = translate(`${P}.noContentYet`);
    const pick = [$('image-translate-translated-text')?.textContent, $('image-translate-source-text')?.textContent]
      .map((text) => String(text ?? '').trim()).find((text) => text !== '' && text !== placeholder);
    if (!pick) return;
    void deps.writeClipboard(pick);
    const button = $('image-translate-copy');
    if (!button) return;
    button.textContent = translate('translateScreen.copied');
    deps.clearTimeout(s.copiedTimer);
    s.copiedTimer = deps.setTimeout(() => {
      button.textContent = translate('translateScreen.copy');
    }, COPIED_MS);
  }

  function renderFlags() {
    for (const id of ['image-translate-source', 'image-translate-target']) {
      const flag = $(`${id}-flag`);
      const select = $(id);
      if (flag && select) flag.src = deps.flagUrl(select.value);
    }
  }

  function bind() {
    $('image-translate-mode-text')?.addEventListener('click', () => {
      s.mode = 'text';
      applyMode();
    });
    $('image-translate-mode-image')?.addEventListener('click', () => {
      s.mode = 'image';
      applyMode();
    });
    $('image-translate-text-process')?.addEventListener('click', () => void translateText());
    $('image-translate-file')?.addEventListener('change', () => void pictureChosen());
    $('image-translate-process')?.addEventListener('click', () => void recognize());
    $('image-translate-history-refresh')?.addEventListener('click', () => void loadHistory());
    $('image-translate-history-list')?.addEventListener('click', (event) => {
      const button = event.target.closest('[data-act]');
      const id = button?.closest('[data-job-id]')?.dataset.jobId;
      if (!id) return;
      const act = button.dataset.act;
      if (act === 'open') void openJob(id);
      else if (act === 'delete') {
        s.confirmDelete = id;
        renderHistory();
      } else if (act === 'cancel-delete') {
        s.confirmDelete = null;
        renderHistory();
      } else if (act === 'confirm-delete') void deleteJob(id);
    });
    $('image-translate-preview-image')?.addEventListener('load', drawOverlay);
    $('image-translate-show-source')?.addEventListener('change', applyLayers);
    $('image-translate-show-translation')?.addEventListener('change', applyLayers);
    $('image-translate-zoom-in')?.addEventListener('click', () => setZoom(zoomIn(s.zoom)));
    $('image-translate-zoom-out')?.addEventListener('click', () => setZoom(zoomOut(s.zoom)));
    $('image-translate-zoom-fit')?.addEventListener('click', () => setZoom(1));
    $('image-translate-fullscreen')?.addEventListener('click', () => setFullscreen(!s.fullscreen));
    deps.root.addEventListener('keydown', (event) => {
      if (event.key === 'Escape' && s.fullscreen) setFullscreen(false);
    });
    $('image-translate-copy')?.addEventListener('click', copyResult);
    for (const id of ['image-translate-source', 'image-translate-target']) $(id)?.addEventListener('change', renderFlags);
    bindPan();
    applyLayers();
  }

  return {
    bind,
    shown: () => applyMode(),
    renderHistory: () => {
      renderHistory();
      renderFlags();
    },
    renderFlags,
    resetTranslate() {
      if (s.poll !== null) deps.clearInterval(s.poll);
      s.poll = null;
      s.jobs = [];
      s.historyError = '';
      s.confirmDelete = null;
      stopFollowing();
      renderHistory();
    },
    state: () => s,
  };
}
