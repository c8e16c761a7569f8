// The detail panel's markup: headers per kind of row, the speaker
// breakdown, the transcript with its tools, the audio blocks. Every text
// from a recording or the service goes through `v.escape`; `v` holds the
// page's texts and formats (t, format, escape, formatDate, languageName,
// locale).
import { renderWordMarks, languageKey } from '../../shared/word-marks.js';
import { linesToShow } from '../../shared/line-edits.js';
import { localizedTitle, sourceLabel, modeLabel, durationText, callDurationText, cloudLines } from './merge.js';
import { markSearch, markWords } from './filters.js';
import { linesCopyText } from './export-layouts.js';
import { sessionPreview, speakerBreakdown, talkTimeText, transcriptTools } from './detail-model.js';

export const PREVIEW_CUT = 3000;

const muted = (text, v) => `<p class="muted">${v.escape(text)}</p>`;

export function emptyDetailHtml(v) {
  return `<p class="muted" data-i18n="settings.selectSavedSessionDetail">${v.escape(v.t('settings.selectSavedSessionDetail'))}</p>`;
}

function tagsHtml(list, v) {
  return list.filter(Boolean).map((text) => `<span class="history-badge">${v.escape(text)}</span>`).join('');
}

function headHtml(title, dateMs, extra, search, v) {
  return `<header class="history-detail-head"><h2 class="history-detail-title">${markSearch(title, search, v.escape)}</h2>`
    + `<p class="small-text muted">${v.escape(dateMs ? v.formatDate(dateMs) : '')}</p>${extra}</header>`;
}

function pairText(from, to, v, skipAuto = true) {
  return [from && !(skipAuto && from === 'auto') ? v.languageName(from) : '', to ? v.languageName(to) : ''].filter(Boolean).join(' → ');
}

function previewHtml(text) {
  return `<p id="history-detail-preview" class="history-detail-preview">${text}</p>`;
}

const TRANSCRIPT_BOX = '<div id="history-transcript" class="history-transcript"></div>';

export function breakdownHtml(rows, v) {
  if (rows.length === 0) return '';
  const percent = new Intl.NumberFormat(v.locale, { style: 'percent', maximumFractionDigits: 0 });
  return `<section class="history-speakers"><h3 class="history-block-title">${v.escape(v.t('settings.speakerBreakdown'))}</h3>`
    + `<p class="small-text muted">${v.escape(v.t('recordings.speakerBreakdownHint'))}</p>`
    + rows.map((row) => `<div class="history-speaker-row"><span class="history-speaker-label">${v.escape(row.label)}</span>`
      + `<span class="small-text">${talkTimeText(row.ms)}</span><span class="small-text">${percent.format(row.share)}</span>`
      + `<span class="history-speaker-bar"><span style="width:${Math.round(row.share * 100)}%"></span></span>`
      + `<button type="button" class="mini-btn" data-speaker-export="txt" data-speaker="${v.escape(row.speaker)}">TXT</button>`
      + `<button type="button" class="mini-btn" data-speaker-export="json" data-speaker="${v.escape(row.speaker)}">JSON</button></div>`).join('')
    + '</section>';
}

// A stored session: length, languages, speakers and source, the preview
// around the search words, the breakdown, and the blocks filled in later.
export function sessionHeadHtml(detail, settings, search, v) {
  const finals = detail?.finalTokens ?? [];
  const breakdown = speakerBreakdown(finals, settings, v.format);
  const firstSource = finals.find((t) => !t?.translationStatus && t?.language)?.language ?? '';
  const meta = [
    durationText((Number(detail?.endedAtMs) - Number(detail?.startedAtMs)) / 1000, v),
    pairText(firstSource, detail?.targetLanguage, v, false),
    breakdown.length > 0 ? v.format('history.speakerCount', { count: breakdown.length }) : '',
    sourceLabel(detail?.source, v),
  ].filter(Boolean).join(' · ');
  const title = localizedTitle(detail?.title, detail?.startedAtMs, v) || v.t('history.untitled');
  const preview = sessionPreview(finals, markWords(search), settings);
  return headHtml(title, detail?.startedAtMs, `<p class="small-text">${v.escape(meta)}</p>`, search, v)
    + previewHtml(preview ? markSearch(preview, search, v.escape) : v.escape(v.t('settings.noPreview')))
    + breakdownHtml(breakdown, v)
    + '<div id="history-recap-block"></div><div id="history-ai-notes-block"></div>'
    + `${TRANSCRIPT_BOX}<div id="history-audio-block"></div><div id="history-media-audio"></div>`;
}

export function detailLoadFailedHtml(error, v) {
  return `<p class="history-status error">${v.escape(v.format('history.detailLoadFailed', { error }))}</p>`;
}

// A session listed by its audio alone: its entry could not be saved.
export function unsavedSessionHtml(v) {
  return `<p class="history-status error">${v.escape(v.t('history.notSaved'))}</p>`;
}

// A row of the cloud: a transcript, a media job or a cloud recording.
export function cloudHeadHtml(target, search, v) {
  const cloud = v.t('settings.libraryKindCloud');
  if (target.type === 'transcript') {
    const tr = target.transcriptRaw;
    return headHtml(target.title, target.dateMs, `<p>${tagsHtml([cloud, pairText(tr.sourceLanguage, tr.targetLanguage, v)], v)}</p>`, search, v)
      + previewHtml(v.escape(v.t('history.loading'))) + TRANSCRIPT_BOX;
  }
  if (target.type === 'media') {
    const job = target.mediaRaw;
    return headHtml(target.title, target.dateMs, `<p>${tagsHtml([cloud, v.t('history.sourceFile'), pairText(job.sourceLanguage, job.targetLanguage, v)], v)}</p>`, search, v)
      + `${TRANSCRIPT_BOX}<div id="history-media-audio"></div>`;
  }
  const rec = target.cloudRaw;
  const preview = linesCopyText(cloudLines(rec)).slice(0, PREVIEW_CUT);
  return headHtml(target.title, target.dateMs, `<p>${tagsHtml([cloud, pairText(rec.languages?.source, rec.languages?.target, v), modeLabel(rec.mode, v)], v)}</p>`, search, v)
    + previewHtml(v.escape(preview || v.t('settings.noPreview')))
    + `${TRANSCRIPT_BOX}<div id="history-audio-block"></div>`;
}

// A call: length, who took part (with their languages), its downloads.
export function callHeadHtml(target, search, v) {
  const call = target.callRaw;
  const names = (call.participants ?? []).map((p) => `${p?.displayName ?? ''}${p?.language ? ` (${String(p.language).toUpperCase()})` : ''}`).join(', ');
  const download = (track, key) => `<button type="button" class="rec-btn" data-call-download="${track}">${v.escape(v.t(key))}</button>`;
  const buttons = `${call.isRecorded ? download('recording', 'history.callDownloadRecording') : ''}`
    + `${call.hasTtsAudio ? download('tts', 'history.callDownloadTranslatedVoice') : ''}`;
  return headHtml(target.title, target.dateMs, `<p>${tagsHtml([v.t('history.kindCall')], v)}</p>`, search, v)
    + `<p class="small-text">${v.escape(v.format('history.callDuration', { duration: callDurationText(call.durationSeconds, v.locale) }))}</p>`
    + `<p class="small-text">${v.escape(v.format('history.callParticipants', { names }))}</p><div class="history-call-acts">${buttons}</div>`
    + `<div id="history-transcript" class="history-transcript">${muted(v.t('history.loading'), v)}</div>`;
}

// A call's lines; null when they could not be fetched.
export function callLinesHtml(lines, v) {
  if (lines === null) return muted(v.t('history.fetchTranscriptFailed'), v);
  if (lines.length === 0) return muted(v.t('settings.noPreview'), v);
  return lines.map((l) => `<div class="history-line"><span class="history-line-speaker">${v.escape(l.speaker)}</span><p>${v.escape(l.original)}</p>`
    + `${l.translated ? `<p class="history-line-translated">${v.escape(l.translated)}</p>` : ''}</div>`).join('');
}

function toolsHtml(tools, view, speakerShown, v) {
  const html = [];
  if (tools.edit) {
    html.push(`<button type="button" class="mini-btn" data-act="edit"${view.busy ? ' disabled' : ''}>${v.escape(v.t('transcriptEdit.edit'))}</button>`);
  }
  if (tools.canBookmark) {
    html.push(`<button type="button" class="mini-btn" data-act="only-bookmarked" aria-pressed="${view.onlyBookmarked}">${v.escape(v.t(view.onlyBookmarked ? 'history.bookmarksAll' : 'history.bookmarksOnly'))}</button>`);
  }
  if (tools.speakers.length > 0) {
    const opts = (chosen) => `<option value="">${v.escape(v.t('history.chooseSpeaker'))}</option>${tools.speakers.map((s) => `<option value="${v.escape(s)}"${s === chosen ? ' selected' : ''}>${v.escape(speakerShown(s))}</option>`).join('')}`;
    html.push(`<label class="small-text">${v.escape(v.t('history.speakerMergeFrom'))} <select data-merge="from">${opts(view.mergeFrom)}</select></label>`
      + `<label class="small-text">${v.escape(v.t('history.speakerMergeTo'))} <select data-merge="to">${opts(view.mergeTo)}</select></label>`
      + `<button type="button" class="mini-btn" data-act="merge"${tools.mergeReady ? '' : ' disabled'}>${v.escape(v.t('history.speakerMergeApply'))}</button>`);
  }
  return html.join('');
}

function lineHtml(line, index, marked, tools, view, speakerShown, v) {
  const on = marked.has(index);
  const star = tools.canBookmark
    ? `<button type="button" class="history-bookmark${on ? ' on' : ''}" data-bookmark="${index}" aria-pressed="${on}" aria-label="${v.escape(v.t(on ? 'history.bookmarkRemove' : 'history.bookmarkAdd'))}"${view.busy ? ' disabled' : ''}>${on ? '★' : '☆'}</button>`
    : '';
  const lang = languageKey(line.language) ?? '';
  const key = view.lineKeys[index] ?? '';
  const text = renderWordMarks(String(line.original ?? ''), view.highlights, lang, v.escape, true, key);
  return `<div class="history-line" data-line="${index}">${star}<span class="history-line-speaker">${v.escape(speakerShown(line.speaker))}</span>`
    + `<p class="history-line-original" data-word-source="1" data-lang="${v.escape(lang)}" data-line-key="${v.escape(key)}">${text}</p>`
    + `${line.translated ? `<p class="history-line-translated">${v.escape(line.translated)}</p>` : ''}</div>`;
}

// The transcript of `view` (its lines, bookmarks, word marks and merge
// choice) with the tools `target` allows.
export function transcriptHtml(target, view, speakerShown, v) {
  const tools = transcriptTools(target, view);
  const marked = new Set(view.bookmarks.map((b) => b?.lineIndex));
  const lines = linesToShow(view.lines, view.bookmarks, view.onlyBookmarked)
    .map(({ line, index }) => lineHtml(line, index, marked, tools, view, speakerShown, v));
  const emptyKey = view.onlyBookmarked ? 'history.noBookmarks' : 'settings.noPreview';
  return `<div class="history-transcript-tools">${toolsHtml(tools, view, speakerShown, v)}</div>`
    + `<div class="history-transcript-lines">${lines.length > 0 ? lines.join('') : muted(v.t(emptyKey), v)}</div>`;
}

// The original and translated voice tracks of a session, original first.
export function audioTracksHtml(v) {
  const mode = (m, key) => `<button type="button" class="mini-btn" data-track-mode="${m}" aria-pressed="${m === 'original'}">${v.escape(v.t(key))}</button>`;
  const row = (track, key) => `<div class="history-track" data-track="${track}"${track === 'tts' ? ' hidden' : ''}><span class="small-text">${v.escape(v.t(key))}</span>`
    + `<audio controls preload="none" data-player="${track}"></audio><button type="button" class="mini-btn" data-track-download="${track}">${v.escape(v.t('settings.voiceTrackDownload'))}</button></div>`;
  return `<section class="history-audio"><h3 class="history-block-title">${v.escape(v.t('settings.voiceTracksTitle'))}</h3>`
    + `<div class="history-track-modes" role="group">${mode('original', 'settings.voiceTrackOriginal')}${mode('tts', 'settings.voiceTrackTranslated')}${mode('both', 'settings.voiceTrackBoth')}</div>`
    + `${row('original', 'settings.voiceTrackOriginal')}${row('tts', 'settings.voiceTrackTranslated')}<p class="small-text muted" data-track-status></p></section>`;
}

// A media job's stored file: a player and a download while the service
// keeps it, with the date it goes; a line saying it has gone after that.
export function mediaAudioHtml(job, v) {
  const until = job.retainFileUntil ? v.format('history.mediaAudioKeptUntil', { date: v.formatDate(Date.parse(job.retainFileUntil)) }) : '';
  return `<section class="history-audio"><h3 class="history-block-title">${v.escape(v.t('history.mediaAudioTitle'))}</h3>`
    + (job.hasAudio === true
      ? `<button type="button" class="mini-btn" data-media-audio="play">${v.escape(v.t('history.mediaAudioLoad'))}</button><audio controls hidden data-player="media"></audio>`
        + `<button type="button" class="mini-btn" data-media-audio="download">${v.escape(v.t('settings.voiceTrackDownload'))}</button>${until ? `<p class="small-text muted">${v.escape(until)}</p>` : ''}`
      : `<p class="small-text muted">${v.escape(v.t('history.mediaAudioExpired'))}</p>`)
    + '</section>';
}

// A menu button opens its menu; an item, Escape or a click elsewhere
// closes it. A disabled button opens nothing.
export function bindMenu(button, menu) {
  if (!button || !menu) return;
  const close = () => {
    menu.hidden = true;
    button.setAttribute('aria-expanded', 'false');
  };
  button.addEventListener('click', (event) => {
    event.stopPropagation();
    if (button.disabled) return;
    const open = menu.hidden;
    menu.hidden = !open;
    button.setAttribute('aria-expanded', String(open));
    if (open) menu.querySelector('[role="menuitem"]:not([hidden]):not([disabled])')?.focus();
  });
  menu.addEventListener('click', (event) => {
    if (event.target.closest?.('[role="menuitem"]')) close();
  });
  menu.ownerDocument.addEventListener('click', (event) => {
    if (!menu.hidden && !menu.contains(event.target)) close();
  });
  menu.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') {
      close();
      button.focus();
    }
  });
}
