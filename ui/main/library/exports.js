// The library's exports and sharing: files written through the save dialog
// (TXT, JSON, SRT and VTT with the remembered choice of what subtitles hold,
// and the account service's PDF and DOCX), the side
// copy in the exports folder, copy text, cloud downloads, public links and
// the hand-off to an outside AI chat.
import {
  linesLayout, sessionExport, exportFileName, speakerTokens, withAliases, linesCopyText, markdownDocument,
  lineSpeakerName, sessionHandoffLines, todayUtc, subtitleLanguages, MARKDOWN_MIME, TEXT_MIME,
} from './export-layouts.js';
import { RECORDINGS_STORE } from '../shell-services.js';
import { cloudLines, durationText, callDurationText } from './merge.js';
import { speakerLabel } from '../../shared/caption-lines.js';
import { transcriptCopyText, toExportTokens } from '../../shared/transcript-render.js';
import { flatDetail } from './detail-model.js';
import { failedWith, refusedAs } from '../account.js';

// The outside chat applications' start addresses.
export const AI_CHAT_APPS = Object.freeze({
  chatgpt: 'https://chatgpt.com/',
  claude: 'https://claude.ai/new',
  gemini: 'https://gemini.google.com/app',
});
export const BUTTON_MARK_MS = 2000;
export const SAVED_BUBBLE_MS = 3000;
export const COPIED_BUBBLE_MS = 2500;
export const HANDOFF_BUBBLE_MS = 4000;
export const HANDOFF_PREFACE_KEY = 'recordings.aiHandoffPreface';
// The store file's key of what SRT and VTT files hold.
export const SUBTITLE_LANGUAGES_KEY = 'subtitleLanguages';
export const SUBTITLE_SELECT = 'history-subtitle-languages';

const errorText = (error) => (error instanceof Error ? error.message : String(error ?? ''));
const noop = () => {};

export function createLibraryExports(options) {
  const d = {
    invoke: async () => null,
    storeFile: null,
    // The account client's resources.
    account: null,
    isSignedIn: () => false,
    library: () => null,
    settings: () => ({}),
    saveBlob: async () => false,
    writeClipboard: async () => {},
    openExternal: async () => {},
    confirm: async () => false,
    toast: noop,
    t: (key) => key,
    format: (key) => key,
    formatDate: (ms) => new Date(ms).toLocaleString(),
    languageName: (code) => code,
    locale: undefined,
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    now: () => Date.now(),
    log: console,
    ...options,
  };

  // What SRT and VTT files hold, as last chosen.
  let subtitles = 'both';

  // The library is handed in as a function: it is made after the exports.
  const lib = () => d.library();
  const status = (text, kind = 'idle') => lib()?.status(text, kind);
  const env = () => ({ t: d.t, format: d.format, formatDate: d.formatDate, languageName: d.languageName, locale: d.locale });
  const selected = () => lib()?.selected() ?? null;

  // The lines of an item that is not a local session.
  async function itemLines(item) {
    if (item.type === 'transcript' || item.type === 'media' || item.type === 'call') return (await lib().fetchLines(item)) ?? [];
    return item.cloudRaw ? cloudLines(item.cloudRaw) : [];
  }

  function fileSaved(name) {
    const text = `${d.t('settings.exportSuccessFeedback')}: ${name}`;
    status(text, 'success');
    d.toast(text, 'success', SAVED_BUBBLE_MS);
  }

  function markButton(button, format) {
    if (!button) return;
    const before = button.innerHTML;
    button.textContent = `✓ ${format.toUpperCase()}`;
    d.setTimeout(() => { button.innerHTML = before; }, BUTTON_MARK_MS);
  }

  async function serverExport(item, format) {
    let request = null;
    if (item.cloudTranscriptId) request = () => d.account.transcripts.export(item.cloudTranscriptId, format);
    else if (item.cloudRaw) request = () => d.account.recordings.exportTranscript(item.cloudRaw.serverId, format);
    else if (item.type === 'media' && format === 'docx') request = async () => (await d.account.media.export(item.mediaRaw.id, 'docx')).blob;
    if (!request) return null;
    status(d.t('history.exportingServerFile'), 'info');
    const blob = await request().catch(refusedAs(d.t('history.serverExportFailed')));
    const name = exportFileName(item.session?.title ?? item.title, item.dateMs, format, { nowMs: d.now() });
    if (await d.saveBlob(blob, name)) return name;
    status('');
    return null;
  }

  // The label of a speaker of a session export.
  function speakerName(speaker) {
    const label = speakerLabel(speaker, d.settings(), d.format);
    if (label) return label.label;
    return String(speaker ?? '');
  }

  async function sessionFile(item, format, speaker, languages) {
    const detail = flatDetail(await d.invoke('get_history_session', { id: item.sessionId }));
    const settings = d.settings();
    let finals = detail?.finalTokens ?? [];
    let provisional = detail?.provisionalTokens ?? [];
    let label = null;
    if (speaker !== null && speaker !== undefined) {
      finals = speakerTokens(finals, speaker);
      provisional = speakerTokens(provisional, speaker);
      label = speakerName(speaker);
      if (finals.length === 0 && provisional.length === 0) {
        status(d.format('history.noSpeakerTokens', { speaker: label }), 'info');
        return null;
      }
    }
    finals = withAliases(finals, settings);
    provisional = withAliases(provisional, settings);
    const untitled = d.t('history.untitled');
    const { body, mime } = sessionExport(format, { ...detail, finalTokens: finals, provisionalTokens: provisional }, { settings, speaker: label, untitled, languages });
    const name = exportFileName(detail?.title ?? item.title, detail?.startedAtMs ?? item.dateMs, format, { speaker: label, nowMs: d.now() });
    if (!(await d.saveBlob(new Blob([body], { type: mime }), name))) return null;
    if (format === 'txt' || format === 'json') {
      const title = String(detail?.title ?? '').trim() || 'history';
      const side = {
        format,
        finalTokens: toExportTokens(finals),
        provisionalTokens: toExportTokens(provisional),
        includeProvisional: format === 'json',
      };
      if (label !== null) side.fileName = `${title}-${String(label).trim() || 'speaker'}`;
      d.invoke('export_transcript', { payload: side }).catch(() => {});
    }
    return name;
  }

  // `button` is the pressed export button (none for a speaker export).
  // `languages`: what SRT and VTT files hold, else the last choice.
  async function exportItem(format, { speaker = null, button = null, item = selected(), languages = subtitles } = {}) {
    if (!item) return;
    try {
      let name;
      if (format === 'pdf' || format === 'docx') name = await serverExport(item, format);
      else if (item.type === 'session') name = await sessionFile(item, format, speaker, languages);
      else {
        const { body, mime } = linesLayout(format, item.title || d.t('history.untitled'), await itemLines(item), languages);
        name = exportFileName(item.title, item.dateMs, format, { nowMs: d.now() });
        if (!(await d.saveBlob(new Blob([body], { type: mime }), name))) name = null;
      }
      if (!name) return;
      if (speaker === null) markButton(button, format);
      fileSaved(name);
    } catch (error) {
      status(d.format('history.exportFailed', { error: errorText(error) }), 'error');
    }
  }

  // The clipboard write starts at the click and takes the text when ready.
  async function copyText(item = selected(), menuItem = null) {
    if (!item) return;
    const pending = (async () => {
      if (item.type === 'session') {
        const detail = flatDetail(await d.invoke('get_history_session', { id: item.sessionId }));
        return transcriptCopyText(detail?.finalTokens ?? [], d.settings());
      }
      return linesCopyText(await itemLines(item));
    })();
    try {
      const text = await pending.catch((error) => { throw error; });
      if (!text) return;
      await d.writeClipboard(Promise.resolve(text));
      const done = d.t('settings.copiedTranscript');
      if (menuItem) {
        const before = menuItem.innerHTML;
        menuItem.textContent = `✓ ${done}`;
        d.setTimeout(() => { menuItem.innerHTML = before; }, BUTTON_MARK_MS);
      }
      d.toast(done, 'success', COPIED_BUBBLE_MS);
      status(done, 'success');
    } catch (error) {
      status(d.format('history.copyFailed', { error: errorText(error) }), 'error');
    }
  }

  async function downloadCloudAudio(item = selected()) {
    if (!item?.cloudRaw) return;
    if (!d.isSignedIn()) {
      status(d.t('history.signInToDownload'), 'info');
      return;
    }
    status(d.t('history.downloadingAudio'), 'info');
    try {
      const audio = await d.account.recordings.audio(item.cloudRaw.serverId).catch(failedWith('Download failed'));
      if (await d.saveBlob(audio, `cloud-recording-${todayUtc(d.now())}.wav`)) status(d.t('history.audioDownloaded'), 'success');
      else status('');
    } catch (error) {
      status(d.format('history.audioDownloadFailed', { error: errorText(error) }), 'error');
    }
  }

  async function downloadCloudTranscript(item = selected()) {
    if (!item?.cloudRaw) return;
    const lines = cloudLines(item.cloudRaw);
    if (lines.length === 0) {
      status(d.t('history.transcriptNotCached'), 'info');
      return;
    }
    status(d.t('history.preparingTranscript'), 'info');
    try {
      const name = `transcript-${item.cloudRaw.title || 'recording'}-${todayUtc(d.now())}.txt`;
      if (await d.saveBlob(new Blob([linesCopyText(lines)], { type: 'text/plain' }), name)) status(d.t('history.transcriptDownloaded'), 'success');
      else status('');
    } catch (error) {
      status(d.format('history.transcriptExportFailed', { error: errorText(error) }), 'error');
    }
  }

  async function confirmShare() {
    return d.confirm({
      id: 'history-share-title',
      title: 'recordings.shareConfirmTitle',
      body: d.t('recordings.shareConfirmBody'),
      confirm: 'recordings.shareConfirmOk',
    });
  }

  // `request()`: one of the account client's share-link requests.
  async function shareUrl(request) {
    const answer = await request().catch(failedWith('Share link failed'));
    const link = typeof answer?.shareUrl === 'string' ? answer.shareUrl : '';
    if (!link) throw new Error('Share URL not returned');
    await d.writeClipboard(link);
    return link;
  }

  // "Copy public link…": the cloud transcript when there is one, else the
  // recording's audio.
  async function copyPublicLink(item = selected()) {
    if (!item || !(await confirmShare())) return;
    if (item.cloudTranscriptId) {
      await transcriptLink(() => d.account.transcripts.shareLink(item.cloudTranscriptId));
      return;
    }
    if (!item.cloudRaw) return;
    try {
      await shareUrl(() => d.account.recordings.shareLink(item.cloudRaw.serverId));
      status(d.t('history.publicLinkCopied'), 'success');
    } catch (error) {
      status(d.format('history.linkCopyFailed', { error: errorText(error) }), 'error');
    }
  }

  async function transcriptLink(request) {
    try {
      await shareUrl(request);
      status(d.t('history.shareLinkCopied'), 'success');
    } catch (error) {
      d.log.warn('[Library] share link failed:', error);
      status(d.t('history.shareLinkFailed'), 'error');
    }
  }

  async function copyTranscriptLink(item = selected()) {
    if (!item?.cloudRaw || !(await confirmShare())) return;
    await transcriptLink(() => d.account.recordings.transcriptShareLink(item.cloudRaw.serverId));
  }

  // The Markdown document of the item; '' when it has no line.
  async function handoffDocument(item) {
    let lines;
    let facts;
    if (item.type === 'session') {
      const detail = flatDetail(await d.invoke('get_history_session', { id: item.sessionId }));
      lines = sessionHandoffLines(detail?.finalTokens ?? [], d.settings());
      const first = (detail?.finalTokens ?? []).find((t) => !t?.translationStatus && t?.language)?.language;
      facts = [
        d.formatDate(detail?.startedAtMs ?? item.dateMs),
        durationText((Number(detail?.endedAtMs) - Number(detail?.startedAtMs)) / 1000, env()),
        [first, detail?.targetLanguage].filter(Boolean).map((c) => d.languageName(c)).join(' → '),
      ];
    } else {
      lines = (await itemLines(item)).map((l) => ({ ...l, timestamp: l.timestamp ?? null }));
      const raw = item.callRaw ?? item.mediaRaw ?? item.transcriptRaw ?? item.cloudRaw ?? {};
      const from = raw.sourceLanguage ?? raw.languages?.source;
      const to = raw.targetLanguage ?? raw.languages?.target;
      const seconds = raw.durationSeconds ?? raw.duration;
      facts = [
        item.dateMs ? d.formatDate(item.dateMs) : '',
        item.type === 'call' ? callDurationText(seconds, d.locale) : Number(seconds) > 0 ? durationText(seconds, env()) : '',
        [from && from !== 'auto' ? from : '', to].filter(Boolean).map((c) => d.languageName(c)).join(' → '),
      ];
    }
    const speakerName = (s) => lineSpeakerName(s, { settings: d.settings(), t: d.t, format: d.format });
    return markdownDocument({ title: item.title, facts, lines, speakerName });
  }

  async function downloadMarkdown(item = selected()) {
    if (!item) return;
    try {
      const doc = await handoffDocument(item);
      if (!doc) {
        status(d.t('recordings.nothingToExport'), 'info');
        return;
      }
      const name = exportFileName(item.session?.title ?? item.title, item.dateMs, 'md', { nowMs: d.now() });
      if (await d.saveBlob(new Blob([doc], { type: MARKDOWN_MIME }), name)) fileSaved(name);
    } catch (error) {
      status(d.format('history.exportFailed', { error: errorText(error) }), 'error');
    }
  }

  async function handOff(app, item = selected()) {
    const address = AI_CHAT_APPS[app];
    if (!item || !address) return;
    let built = null;
    const pending = handoffDocument(item).then((doc) => {
      built = doc;
      if (!doc) throw new Error('empty');
      return `${d.t(HANDOFF_PREFACE_KEY)}\n\n${doc}`;
    });
    try {
      await d.writeClipboard(pending);
    } catch (error) {
      if (built === '') status(d.t('recordings.nothingToExport'), 'info');
      else if (built === null) status(d.format('history.exportFailed', { error: errorText(error) }), 'error');
      else status(d.t('recordings.aiHandoffCopyFailed'), 'error');
      return;
    }
    try {
      await d.openExternal(address);
    } catch {
      globalThis.open?.(address, '_blank', 'noopener');
    }
    const text = d.t('recordings.aiHandoffCopied');
    d.toast(text, 'success', HANDOFF_BUBBLE_MS);
    status(text, 'success');
  }

  // The subtitle choice: shown as stored, stored as changed.
  async function bindSubtitleChoice(select) {
    const file = d.storeFile?.(RECORDINGS_STORE);
    select.addEventListener('change', () => {
      subtitles = subtitleLanguages(select.value);
      if (file) void file.set(SUBTITLE_LANGUAGES_KEY, subtitles).then(() => file.save()).catch((error) => d.log.warn('[Library] subtitle choice not stored:', error));
    });
    try {
      const stored = file ? await file.get(SUBTITLE_LANGUAGES_KEY) : undefined;
      if (stored !== undefined) subtitles = subtitleLanguages(stored);
    } catch (error) {
      d.log.warn('[Library] subtitle choice not read:', error);
    }
    select.value = subtitles;
  }

  function bind(el) {
    const panel = el('history-detail-panel');
    if (!panel) return;
    const choice = el(SUBTITLE_SELECT);
    if (choice) void bindSubtitleChoice(choice);
    panel.addEventListener('click', (event) => {
      const t = event.target;
      const exportButton = t.closest?.('[data-export]');
      if (exportButton) return void exportItem(exportButton.getAttribute('data-export'), { button: exportButton });
      const speakerButton = t.closest?.('[data-speaker-export]');
      if (speakerButton) return void exportItem(speakerButton.getAttribute('data-speaker-export'), { speaker: speakerButton.getAttribute('data-speaker') });
      const app = t.closest?.('[data-ai-app]');
      if (app) return void handOff(app.getAttribute('data-ai-app'));
      return undefined;
    });
    const on = (id, fn) => el(id)?.addEventListener('click', (event) => void fn(event.currentTarget));
    on('history-copy-btn', (button) => copyText(selected(), button));
    on('history-copy-public-link-btn', () => copyPublicLink());
    on('history-copy-transcript-link-btn', () => copyTranscriptLink());
    on('history-download-audio-btn', () => downloadCloudAudio());
    on('history-download-transcript-btn', () => downloadCloudTranscript());
    on('history-ai-download-btn', () => downloadMarkdown());
  }

  return {
    bind,
    exportItem,
    copyText,
    downloadCloudAudio,
    downloadCloudTranscript,
    copyPublicLink,
    copyTranscriptLink,
    downloadMarkdown,
    handOff,
    handoffDocument,
    subtitleChoice: () => subtitles,
    TEXT_MIME,
  };
}
