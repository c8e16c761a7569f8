// The speech studio: text of up to 5,000 characters rendered by the account
// service to an MP3 in the background, and the list of the last 30 jobs,
// polled while one is unfinished, played and downloaded.
import { translate, formatMessage, formatDateTime, getUiLanguage, escapeHtml } from '../../shared/index.js';
import { clipMime } from './output.js';
import { AccountApiError } from '../account.js';

export const STUDIO_MAX_CHARS = 5000;
export const STUDIO_POLL_MS = 2500;
export const STUDIO_SPEEDS = Object.freeze([0.75, 0.9, 1, 1.1, 1.25, 1.5, 1.75, 2]);
const JOB_LIMIT = 30;
const UNFINISHED = new Set(['queued', 'processing']);

export const DEFAULT_VOICES = Object.freeze([
  { id: 'vietnamese_north_female', key: 'tts.voiceNorthFemale' },
  { id: 'vietnamese_north_male', key: 'tts.voiceNorthMale' },
  { id: 'vietnamese_south_female', key: 'tts.voiceSouthFemale' },
  { id: 'vietnamese_south_male', key: 'tts.voiceSouthMale' },
]);

const STYLE_KEYS = {
  'Tự nhiên': 'tts.style.natural', 'Kể chuyện': 'tts.style.storytelling', 'Tin tức': 'tts.style.news',
  Balanced: 'tts.style.balanced', Expressive: 'tts.style.expressive', Mandarin: 'tts.style.mandarin',
};

export function voiceLabel(voice, t = translate) {
  const label = String(voice?.label ?? voice?.id ?? '');
  const style = String(voice?.style ?? '').trim();
  if (!style) return label;
  return `${label} - ${STYLE_KEYS[style] ? t(STYLE_KEYS[style]) : style}`;
}

export function speedLabel(speed, language = getUiLanguage()) {
  return `${new Intl.NumberFormat(language, { maximumFractionDigits: 2 }).format(speed)}×`;
}

// mm:ss of an audio length in seconds.
export function audioLength(seconds) {
  const total = Math.max(0, Math.round(Number(seconds) || 0));
  return `${String(Math.floor(total / 60)).padStart(2, '0')}:${String(total % 60).padStart(2, '0')}`;
}

// The catalogue of the service, keeping only languages that have voices.
export function voiceCatalogue(body) {
  const languages = Array.isArray(body?.languages) ? body.languages : [];
  return languages
    .filter((lang) => lang && Array.isArray(lang.voices) && lang.voices.length > 0)
    .map((lang) => ({ id: String(lang.id ?? ''), label: String(lang.label ?? lang.id ?? ''), voices: lang.voices }));
}

// The user's text of a failure.
export function studioErrorText(error, fallback, t = translate) {
  const message = String(error?.message ?? error ?? '');
  if (error instanceof TypeError || /failed to fetch|networkerror|load failed/i.test(message)) return t('tts.error.network');
  if (/output device|audio output|sink/i.test(message)) return t('error.audioOutputUnavailable');
  return fallback || t('tts.error.generic');
}

class StudioError extends Error {}

// A refused request as the service words it, else in the text of `key`;
// other failures pass on unchanged.
const failureAs = (key) => (error) => {
  if (!(error instanceof AccountApiError)) throw error;
  throw new StudioError(error.serverError || formatMessage(key, { status: error.status }));
};

export function studioMarkup() {
  const t = (key) => escapeHtml(translate(key));
  return `<div class="tts-studio">
  <div class="tts-form set-card">
    <label class="set-field"><span data-i18n="ttsScreen.textLabel">${t('ttsScreen.textLabel')}</span>
      <textarea id="tts-text-input" class="set-input tts-text" maxlength="${STUDIO_MAX_CHARS}" rows="8" data-i18n-placeholder="tts.placeholder" placeholder="${t('tts.placeholder')}"></textarea></label>
    <p id="tts-char-count" class="small-text muted"></p>
    <div class="tts-choices">
      <label class="set-field"><span data-i18n="tts.languageLabel">${t('tts.languageLabel')}</span><select id="tts-language-select" class="set-select"></select></label>
      <label class="set-field"><span data-i18n="tts.voiceLabel">${t('tts.voiceLabel')}</span><select id="tts-voice-select" class="set-select"></select></label>
      <label class="set-field"><span data-i18n="ttsScreen.speedLabel">${t('ttsScreen.speedLabel')}</span><select id="tts-speed-select" class="set-select"></select></label>
    </div>
    <div class="set-actions"><button type="button" id="tts-create-btn" class="set-btn primary" data-i18n="tts.create">${t('tts.create')}</button></div>
    <p id="tts-status" class="set-status small-text" aria-live="polite"></p>
  </div>
  <div class="tts-history set-card">
    <div class="tts-history-head"><h2 class="set-group-title" data-i18n="ttsScreen.historyTitle">${t('ttsScreen.historyTitle')}</h2>
      <button type="button" id="tts-refresh-btn" class="set-btn small" data-i18n="imageTranslateDesktop.refreshHistory">${t('imageTranslateDesktop.refreshHistory')}</button></div>
    <p class="small-text muted" data-i18n="ttsScreen.retention">${t('ttsScreen.retention')}</p>
    <audio id="tts-audio-player" controls hidden></audio>
    <ul id="tts-jobs-list" class="tts-jobs"></ul>
  </div>
</div>`;
}

// `deps`: root (the screen's section), studio (the account client's studio
// resources), hasSession(), generation()
// (the account owner's), nativePlayback() (use the back end's player),
// playNative(base64, format), routeToOutput(audio), saveBlob(blob, name),
// setInterval, clearInterval.
export function createStudio(deps) {
  const $ = (id) => deps.root.querySelector(`#${id}`);
  let languages = [];
  let voicesLoaded = false;
  let jobs = [];
  let followId = null;
  let poll = null;
  let playerUrl = '';
  let statusView = { text: '', kind: '' };

  const setStatus = (text, kind = '') => {
    statusView = { text, kind };
    const line = $('tts-status');
    if (!line) return;
    line.textContent = text;
    line.style.color = kind === 'error' ? 'var(--danger)' : kind === 'ok' ? 'var(--accent-cyan)' : '';
  };

  function fillSelect(select, items, keep) {
    if (!select) return;
    select.replaceChildren(...items.map(({ value, text }) => {
      const option = document.createElement('option');
      option.value = value;
      option.textContent = text;
      return option;
    }));
    select.value = items.some((item) => item.value === keep) ? keep : (items[0]?.value ?? '');
  }

  function voicesOf(languageId) {
    if (languages.length === 0) return DEFAULT_VOICES.map((v) => ({ value: v.id, text: translate(v.key) }));
    const language = languages.find((l) => l.id === languageId) ?? languages[0];
    return language.voices.map((voice) => ({ value: String(voice.id), text: voiceLabel(voice) }));
  }

  function renderVoices() {
    const languageSelect = $('tts-language-select');
    const items = languages.length > 0 ? languages.map((l) => ({ value: l.id, text: l.label })) : [{ value: 'vi', text: 'Tiếng Việt' }];
    fillSelect(languageSelect, items, languageSelect?.value);
    const voiceSelect = $('tts-voice-select');
    fillSelect(voiceSelect, voicesOf(languageSelect?.value), voiceSelect?.value);
    const speed = $('tts-speed-select');
    const keep = speed?.value || '1';
    fillSelect(speed, STUDIO_SPEEDS.map((s) => ({ value: String(s), text: speedLabel(s) })), keep);
  }

  function renderCount() {
    const count = $('tts-char-count');
    const input = $('tts-text-input');
    if (!count) return;
    const format = (n) => new Intl.NumberFormat(getUiLanguage()).format(n);
    count.textContent = formatMessage('ttsScreen.charCount', { count: format(input?.value.length ?? 0), max: format(STUDIO_MAX_CHARS) });
  }

  function voiceName(job) {
    for (const language of languages) {
      const voice = language.voices.find((v) => String(v.id) === String(job.voiceId));
      if (voice) return voiceLabel(voice);
    }
    const known = DEFAULT_VOICES.find((v) => v.id === job.voiceId);
    return known ? translate(known.key) : String(job.voiceId ?? '');
  }

  function renderJobs(errorText = '') {
    const list = $('tts-jobs-list');
    if (!list) return;
    if (errorText) {
      const row = document.createElement('li');
      row.className = 'tts-job-empty error';
      row.textContent = errorText;
      list.replaceChildren(row);
      return;
    }
    if (jobs.length === 0) {
      const row = document.createElement('li');
      row.className = 'tts-job-empty muted';
      row.textContent = translate('tts.empty');
      list.replaceChildren(row);
      return;
    }
    list.replaceChildren(...jobs.map((job) => {
      const row = document.createElement('li');
      row.className = 'tts-job';
      row.dataset.jobId = String(job.id);
      const name = document.createElement('strong');
      name.textContent = voiceName(job);
      const meta = document.createElement('span');
      meta.className = 'small-text muted';
      const parts = [];
      if (job.status === 'failed') parts.push(translate('tts.jobFailed'));
      else if (job.status === 'completed') parts.push(audioLength(job.durationSeconds ?? job.duration ?? job.audioDurationSeconds));
      parts.push(formatDateTime(job.createdAt));
      meta.textContent = parts.filter(Boolean).join(' · ');
      const pill = document.createElement('span');
      const cls = { completed: 'pos', failed: 'neg', processing: 'warn' }[job.status] ?? '';
      pill.className = `pill ${cls}`.trim();
      pill.textContent = translate(`tts.status.${job.status}`);
      const acts = document.createElement('span');
      acts.className = 'tts-job-acts';
      if (job.status === 'completed') {
        for (const [act, key] of [['play', 'tts.play'], ['download', 'tts.download']]) {
          const button = document.createElement('button');
          button.type = 'button';
          button.className = 'set-btn small';
          button.dataset.act = act;
          button.textContent = translate(key);
          acts.append(button);
        }
      }
      row.append(name, meta, pill, acts);
      return row;
    }));
  }

  function stopPoll() {
    if (poll !== null) deps.clearInterval(poll);
    poll = null;
  }

  async function loadVoices() {
    if (voicesLoaded) return;
    try {
      const answer = await deps.studio.voices().catch((error) => {
        if (error instanceof AccountApiError) return null;
        throw error;
      });
      if (!answer) return;
      languages = voiceCatalogue(answer);
      voicesLoaded = true;
      renderVoices();
      renderJobs();
    } catch (error) {
      console.warn('[TTS] voices not loaded:', error);
    }
  }

  async function loadJobs(follow = followId) {
    followId = follow;
    if (!deps.hasSession()) {
      stopPoll();
      setStatus(translate('tts.signInFirst'), 'error');
      return;
    }
    const generation = deps.generation();
    let body;
    try {
      body = await deps.studio.jobs(JOB_LIMIT).catch(failureAs('tts.historyFailed'));
    } catch (error) {
      if (generation !== deps.generation()) return;
      renderJobs(error instanceof StudioError ? error.message : studioErrorText(error, translate('tts.historyLoadFailed')));
      return;
    }
    if (generation !== deps.generation()) return;
    jobs = (Array.isArray(body?.jobs) ? body.jobs : []).slice(0, JOB_LIMIT);
    renderJobs();
    const unfinished = jobs.some((job) => UNFINISHED.has(job.status));
    if (unfinished && poll === null) poll = deps.setInterval(() => void loadJobs(), STUDIO_POLL_MS);
    if (!unfinished) stopPoll();
    const followed = followId === null ? null : jobs.find((job) => String(job.id) === String(followId));
    if (followed && !UNFINISHED.has(followed.status)) {
      followId = null;
      if (followed.status === 'failed') setStatus(translate('tts.jobFailed'), 'error');
      if (followed.status === 'completed') {
        setStatus(translate('tts.status.completed'), 'ok');
        await playJob(followed.id);
      }
    }
  }

  async function createJob() {
    const text = $('tts-text-input')?.value ?? '';
    if (text.trim() === '') {
      setStatus(translate('tts.emptyText'), 'error');
      return;
    }
    setStatus(translate('tts.creating'));
    const button = $('tts-create-btn');
    if (button) button.disabled = true;
    try {
      const body = await deps.studio.createJob({
        text: text.slice(0, STUDIO_MAX_CHARS),
        language: $('tts-language-select')?.value || 'vi',
        voiceId: $('tts-voice-select')?.value || 'vietnamese_north_female',
        speed: Number($('tts-speed-select')?.value) || 1,
      }).catch(failureAs('tts.createFailed'));
      setStatus(translate('tts.accepted'), 'ok');
      await loadJobs(body?.job?.id ?? body?.id ?? null);
    } catch (error) {
      setStatus(error instanceof StudioError ? error.message : studioErrorText(error), 'error');
    } finally {
      if (button) button.disabled = false;
    }
  }

  const fetchAudio = (id) => deps.studio.audio(id).catch(failureAs('tts.audioDownloadFailed'));

  function emptyPlayer(player) {
    player.pause?.();
    player.removeAttribute('src');
    player.load?.();
    if (playerUrl) URL.revokeObjectURL(playerUrl);
    playerUrl = '';
  }

  async function playJob(id) {
    const player = $('tts-audio-player');
    try {
      const blob = await fetchAudio(id);
      if (deps.nativePlayback()) {
        if (player) {
          emptyPlayer(player);
          player.hidden = true;
        }
        const bytes = new Uint8Array(await blob.arrayBuffer());
        let binary = '';
        for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        await deps.playNative(btoa(binary), /wav/i.test(blob.type) ? 'wav' : 'mp3');
        return;
      }
      if (!player) return;
      emptyPlayer(player);
      playerUrl = URL.createObjectURL(blob.type ? blob : new Blob([blob], { type: clipMime('mp3') }));
      player.src = playerUrl;
      player.hidden = false;
      deps.routeToOutput(player);
      await player.play();
    } catch (error) {
      setStatus(error instanceof StudioError ? error.message : studioErrorText(error), 'error');
    }
  }

  async function downloadJob(id) {
    try {
      await deps.saveBlob(await fetchAudio(id), `parlevo-tts-${id}.mp3`);
    } catch (error) {
      setStatus(error instanceof StudioError ? error.message : studioErrorText(error), 'error');
    }
  }

  function bind() {
    $('tts-text-input')?.addEventListener('input', renderCount);
    $('tts-language-select')?.addEventListener('change', () => {
      const voiceSelect = $('tts-voice-select');
      fillSelect(voiceSelect, voicesOf($('tts-language-select').value), voiceSelect?.value);
    });
    $('tts-create-btn')?.addEventListener('click', () => void createJob());
    $('tts-refresh-btn')?.addEventListener('click', () => void loadJobs());
    $('tts-jobs-list')?.addEventListener('click', (event) => {
      const button = event.target.closest('[data-act]');
      const id = button?.closest('[data-job-id]')?.dataset.jobId;
      if (!id) return;
      if (button.dataset.act === 'play') void playJob(id);
      else void downloadJob(id);
    });
  }

  return {
    bind,
    open() {
      void loadVoices();
      void loadJobs();
    },
    redraw() {
      renderVoices();
      renderCount();
      renderJobs();
      setStatus(statusView.text, statusView.kind);
    },
    forget() {
      stopPoll();
      jobs = [];
      followId = null;
      renderJobs();
      setStatus('');
    },
    stopPoll,
    loadJobs,
    createJob,
    playJob,
    downloadJob,
  };
}
