// The library's detail panel: the selected recording's header, preview or
// transcript lines, speaker breakdown, audio tracks, and the changes made
// from it (bookmarks, speaker merge, text correction, word marks), plus the
// moves into the live screen (open, replay, ask AI). Every write checks
// that the same item is still shown for the same owner generation.
import { transcriptExportRows } from '../../shared/transcript-render.js';
import { cleanHighlights, lineKeys as wordLineKeys, renderWordMarks, languageKey } from '../../shared/word-marks.js';
import {
  makeEditRows, computeLineEdits, applyLineEdits, remapBookmarks, applyLineEditsToTokens, sameLines, rebuiltLinesMatch,
  renameSpeaker, linesToShow, renderLineEditor,
} from '../../shared/line-edits.js';
import { localizedTitle, sourceLabel, modeLabel, durationText, callDurationText, cloudLines } from './merge.js';
import { markSearch, markWords } from './filters.js';
import { linesCopyText, lineSpeakerName, audioFileName } from './export-layouts.js';
import { sessionPreview, speakerBreakdown, talkTimeText, toggledBookmarks, lineSpeakers, flatDetail } from './detail-model.js';
import { failedWith } from '../account.js';

export const REPLAY_BATCH = 3;
export const REPLAY_STEP_MS = 150;
export const PREVIEW_CUT = 3000;
export const LOADED_MARK_MS = 2000;
const SEEK_TOLERANCE_S = 0.15;

const errorText = (error) => (error instanceof Error ? error.message : String(error ?? ''));
const noop = () => {};

// Thrown when the view changed under a write: the write stops silently.
class Abandoned extends Error {}

export function createDetailPanel(options) {
  const d = {
    invoke: async () => null,
    // The account client's resources.
    account: null,
    isSignedIn: () => false,
    currentOwner: () => null,
    ownerGeneration: () => 0,
    library: () => null,
    recordingFor: () => null,
    settings: () => ({}),
    store: null,
    stopLiveSession: async () => undefined,
    showLiveScreen: noop,
    bindHighlights: noop,
    openAssistant: noop,
    folderExportHint: noop,
    attachWordHost: () => noop,
    confirm: async () => false,
    toast: noop,
    t: (key) => key,
    format: (key) => key,
    formatDate: (ms) => new Date(ms).toLocaleString(),
    languageName: (code) => code,
    locale: undefined,
    escape: (s) => String(s),
    el: (id) => globalThis.document?.getElementById(id) ?? null,
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    now: () => Date.now(),
    uuid: () => globalThis.crypto?.randomUUID?.(),
    createObjectUrl: (blob) => URL.createObjectURL(blob),
    revokeObjectUrl: (url) => URL.revokeObjectURL(url),
    saveBlob: async () => false,
    uploadHighlights: async () => undefined,
    // Hooks of subsystems built elsewhere: each answers nothing until then.
    renderScreenRecordingPlayer: noop,
    renderMeetingRecapBlock: noop,
    renderAiNotesBlock: noop,
    openFileTranscription: noop,
    log: console,
    ...options,
  };

  // The library is handed in as a function: it is made after this panel.
  const lib = () => d.library();
  let item = null;
  let view = null;
  let audio = null;
  let detachHost = noop;

  const status = (text, kind = 'idle') => lib()?.status(text, kind);
  const search = () => String(d.el('history-search-input')?.value ?? '');
  const env = () => ({ t: d.t, format: d.format, formatDate: d.formatDate, languageName: d.languageName, locale: d.locale });
  const body = () => d.el('history-detail');

  function guard(state) {
    return () => {
      if (view !== state || item?.key !== state.key || d.ownerGeneration() !== state.generation) throw new Abandoned();
    };
  }

  // --- buttons -------------------------------------------------------------------------

  function show(id, on) {
    const node = d.el(id);
    if (node) node.hidden = !on;
  }

  function enable(id, on) {
    const node = d.el(id);
    if (node) node.disabled = !on;
  }

  function audioEntry(target) {
    return target?.sessionId ? d.recordingFor(target.sessionId) : null;
  }

  function refreshButtons(target) {
    const session = target?.type === 'session';
    const cloud = target?.cloudRaw ?? null;
    for (const id of ['history-copy-btn', 'history-ask-ai-btn', 'history-ai-menu-btn']) enable(id, Boolean(target));
    for (const id of ['history-replay-btn', 'history-open-live-btn', 'history-delete-btn']) {
      show(id, !target || session);
      enable(id, session);
    }
    const pdf = Boolean(cloud || target?.cloudTranscriptId);
    for (const button of d.el('history-detail-panel')?.querySelectorAll('[data-export]') ?? []) {
      const format = button.getAttribute('data-export');
      const visible = format === 'pdf' ? pdf : format === 'docx' ? pdf || target?.type === 'media' : true;
      button.hidden = !visible;
      button.disabled = !target;
    }
    show('history-copy-transcript-link-btn', Boolean(cloud));
    show('history-download-audio-btn', Boolean(cloud?.hasAudio));
    show('history-download-transcript-btn', Boolean(cloud));
    show('history-copy-public-link-btn', Boolean(cloud?.hasAudio || target?.cloudTranscriptId));
    const entry = audioEntry(target);
    const tokens = Number(target?.session?.tokenCount) || 0;
    show('history-transcribe-btn', session && tokens === 0 && Boolean(entry?.audioPath));
    show('history-retranslate-btn', session && tokens > 0 && Boolean(entry?.audioPath));
  }

  // --- selection -------------------------------------------------------------------------

  async function select(next, changed = true) {
    if (changed || !view) {
      detachHost();
      detachHost = noop;
      releaseAudio();
      view = { key: next.key, generation: d.ownerGeneration(), lines: [], bookmarks: [], lineKeys: [], highlights: [], detail: null, onlyBookmarked: false, busy: false, editing: false, mergeFrom: '', mergeTo: '', rows: null };
    }
    item = next;
    d.el('history-detail-panel')?.classList.add('open');
    d.el('history-delete-confirm')?.setAttribute('hidden', '');
    refreshButtons(next);
    const state = view;
    const check = guard(state);
    try {
      await drawHeader(next, state, check);
      if (next.type === 'call') return;
      await loadTranscriptView(next, state, check);
      check();
      await drawAudioTracks(next, state, check);
      check();
      drawMediaAudio(next);
      if (next.type === 'session') {
        d.renderScreenRecordingPlayer(body(), next.sessionId);
        d.folderExportHint(body(), next.sessionId);
      }
    } catch (error) {
      if (!(error instanceof Abandoned)) throw error;
    }
  }

  // The list re-rendered with fresh sources: the same row keeps its view.
  function refreshItem(next) {
    if (item && next.key === item.key) {
      item = next;
      refreshButtons(next);
    }
  }

  function clear() {
    detachHost();
    detachHost = noop;
    releaseAudio();
    item = null;
    view = null;
    d.el('history-detail-panel')?.classList.remove('open');
    const node = body();
    if (node) node.innerHTML = `<p class="muted" data-i18n="settings.selectSavedSessionDetail">${d.escape(d.t('settings.selectSavedSessionDetail'))}</p>`;
    for (const id of ['history-copy-btn', 'history-ask-ai-btn', 'history-ai-menu-btn', 'history-replay-btn', 'history-open-live-btn', 'history-delete-btn']) enable(id, false);
    for (const button of d.el('history-detail-panel')?.querySelectorAll('[data-export]') ?? []) button.disabled = true;
  }

  // --- headers -------------------------------------------------------------------------------

  function tags(list) {
    return list.filter(Boolean).map((t) => `<span class="history-badge">${d.escape(t)}</span>`).join('');
  }

  function headHtml(title, dateMs, extra = '') {
    const words = search();
    return `<header class="history-detail-head"><h2 class="history-detail-title">${markSearch(title, words, d.escape)}</h2>`
      + `<p class="small-text muted">${d.escape(dateMs ? d.formatDate(dateMs) : '')}</p>${extra}</header>`;
  }

  const pairText = (from, to, skipAuto = true) => [from && !(skipAuto && from === 'auto') ? d.languageName(from) : '', to ? d.languageName(to) : ''].filter(Boolean).join(' → ');

  async function loadSession(id) {
    return flatDetail(await d.invoke('get_history_session', { id }));
  }

  async function drawHeader(target, state, check) {
    const node = body();
    const draw = (html) => {
      check();
      if (node) node.innerHTML = html;
    };
    if (target.type === 'session') {
      let detail;
      try {
        detail = await loadSession(target.sessionId);
      } catch (error) {
        check();
        draw(`<p class="history-status error">${d.escape(d.format('history.detailLoadFailed', { error: errorText(error) }))}</p>`);
        throw new Abandoned();
      }
      check();
      state.detail = detail;
      const finals = detail?.finalTokens ?? [];
      const breakdown = speakerBreakdown(finals, d.settings(), d.format);
      const firstSource = finals.find((t) => !t?.translationStatus && t?.language)?.language ?? '';
      const meta = [
        durationText((Number(detail?.endedAtMs) - Number(detail?.startedAtMs)) / 1000, env()),
        pairText(firstSource, detail?.targetLanguage, false),
        breakdown.length > 0 ? d.format('history.speakerCount', { count: breakdown.length }) : '',
        sourceLabel(detail?.source, env()),
      ].filter(Boolean).join(' · ');
      const title = localizedTitle(detail?.title, detail?.startedAtMs, env()) || d.t('history.untitled');
      const preview = sessionPreview(finals, markWords(search()), d.settings());
      draw(`${headHtml(title, detail?.startedAtMs, `<p class="small-text">${d.escape(meta)}</p>`)}`
        + `<p id="history-detail-preview" class="history-detail-preview">${preview ? markSearch(preview, search(), d.escape) : d.escape(d.t('settings.noPreview'))}</p>`
        + breakdownHtml(breakdown)
        + '<div id="history-recap-block"></div><div id="history-ai-notes-block"></div>'
        + '<div id="history-transcript" class="history-transcript"></div><div id="history-audio-block"></div><div id="history-media-audio"></div>');
      if (d.isSignedIn()) {
        d.renderMeetingRecapBlock(d.el('history-recap-block'), target.sessionId);
        d.renderAiNotesBlock(d.el('history-ai-notes-block'), target.sessionId);
      }
      return;
    }
    if (target.type === 'transcript') {
      const tr = target.transcriptRaw;
      draw(`${headHtml(target.title, target.dateMs, `<p>${tags([d.t('settings.libraryKindCloud'), pairText(tr.sourceLanguage, tr.targetLanguage)])}</p>`)}`
        + `<p id="history-detail-preview" class="history-detail-preview">${d.escape(d.t('history.loading'))}</p>`
        + '<div id="history-transcript" class="history-transcript"></div>');
      return;
    }
    if (target.type === 'media') {
      const job = target.mediaRaw;
      draw(`${headHtml(target.title, target.dateMs, `<p>${tags([d.t('settings.libraryKindCloud'), d.t('history.sourceFile'), pairText(job.sourceLanguage, job.targetLanguage)])}</p>`)}`
        + '<div id="history-transcript" class="history-transcript"></div><div id="history-media-audio"></div>');
      return;
    }
    if (target.type === 'cloud') {
      const rec = target.cloudRaw;
      const preview = linesCopyText(cloudLines(rec)).slice(0, PREVIEW_CUT);
      draw(`${headHtml(target.title, target.dateMs, `<p>${tags([d.t('settings.libraryKindCloud'), pairText(rec.languages?.source, rec.languages?.target), modeLabel(rec.mode, env())])}</p>`)}`
        + `<p id="history-detail-preview" class="history-detail-preview">${d.escape(preview || d.t('settings.noPreview'))}</p>`
        + '<div id="history-transcript" class="history-transcript"></div><div id="history-audio-block"></div>');
      return;
    }
    const call = target.callRaw;
    const names = (call.participants ?? []).map((p) => `${p?.displayName ?? ''}${p?.language ? ` (${String(p.language).toUpperCase()})` : ''}`).join(', ');
    const buttons = `${call.isRecorded ? `<button type="button" class="rec-btn" data-call-download="recording">${d.escape(d.t('history.callDownloadRecording'))}</button>` : ''}`
      + `${call.hasTtsAudio ? `<button type="button" class="rec-btn" data-call-download="tts">${d.escape(d.t('history.callDownloadTranslatedVoice'))}</button>` : ''}`;
    draw(`${headHtml(target.title, target.dateMs, `<p>${tags([d.t('history.kindCall')])}</p>`)}`
      + `<p class="small-text">${d.escape(d.format('history.callDuration', { duration: callDurationText(call.durationSeconds, d.locale) }))}</p>`
      + `<p class="small-text">${d.escape(d.format('history.callParticipants', { names }))}</p><div class="history-call-acts">${buttons}</div>`
      + `<div id="history-transcript" class="history-transcript"><p class="muted">${d.escape(d.t('history.loading'))}</p></div>`);
    let lines = null;
    try {
      lines = await lib().fetchLines(target);
    } catch {
      lines = null;
    }
    check();
    const box = d.el('history-transcript');
    if (!box) return;
    if (lines === null) box.innerHTML = `<p class="muted">${d.escape(d.t('history.fetchTranscriptFailed'))}</p>`;
    else if (lines.length === 0) box.innerHTML = `<p class="muted">${d.escape(d.t('settings.noPreview'))}</p>`;
    else box.innerHTML = lines.map((l) => `<div class="history-line"><span class="history-line-speaker">${d.escape(l.speaker)}</span><p>${d.escape(l.original)}</p>${l.translated ? `<p class="history-line-translated">${d.escape(l.translated)}</p>` : ''}</div>`).join('');
  }

  function breakdownHtml(rows) {
    if (rows.length === 0) return '';
    const percent = new Intl.NumberFormat(d.locale, { style: 'percent', maximumFractionDigits: 0 });
    return `<section class="history-speakers"><h3 class="history-block-title">${d.escape(d.t('settings.speakerBreakdown'))}</h3>`
      + `<p class="small-text muted">${d.escape(d.t('recordings.speakerBreakdownHint'))}</p>`
      + rows.map((row) => `<div class="history-speaker-row"><span class="history-speaker-label">${d.escape(row.label)}</span>`
        + `<span class="small-text">${talkTimeText(row.ms)}</span><span class="small-text">${percent.format(row.share)}</span>`
        + `<span class="history-speaker-bar"><span style="width:${Math.round(row.share * 100)}%"></span></span>`
        + `<button type="button" class="mini-btn" data-speaker-export="txt" data-speaker="${d.escape(row.speaker)}">TXT</button>`
        + `<button type="button" class="mini-btn" data-speaker-export="json" data-speaker="${d.escape(row.speaker)}">JSON</button></div>`).join('')
      + '</section>';
  }

  // --- transcript view -------------------------------------------------------------------------

  function sessionRows(detail) {
    return transcriptExportRows(detail?.finalTokens ?? [], d.settings(), true);
  }

  function sessionLines(detail) {
    return sessionRows(detail).map((row) => ({ speaker: row.speaker, original: row.original, translated: row.translated, timestamp: row.startMs, language: row.language }));
  }

  async function loadTranscriptView(target, state, check) {
    let lines = [];
    if (target.type === 'transcript' || target.type === 'media') {
      try {
        lines = (await lib().fetchLines(target)) ?? [];
      } catch {
        check();
        const preview = d.el('history-detail-preview');
        if (preview) preview.textContent = d.t('history.fetchTranscriptFailed');
        return;
      }
      check();
      const preview = d.el('history-detail-preview');
      if (preview) preview.textContent = linesCopyText(lines).slice(0, PREVIEW_CUT) || d.t('settings.noPreview');
    } else if (target.cloudRaw && (target.type === 'cloud' || !state.detail)) {
      lines = cloudLines(target.cloudRaw);
    } else if (target.cloudRaw && cloudLines(target.cloudRaw).length > 0) {
      lines = cloudLines(target.cloudRaw);
    } else if (state.detail) {
      lines = sessionLines(state.detail);
    }
    state.lines = lines;
    state.bookmarks = target.cloudRaw ? (target.cloudRaw.bookmarks ?? []) : (state.detail?.bookmarks ?? []);
    const rows = state.detail ? sessionRows(state.detail) : null;
    state.lineKeys = rows && rows.length === lines.length
      ? wordLineKeys(rows.map((r) => ({ text: r.original, startMs: r.sourceStartMs ?? r.startMs })))
      : wordLineKeys(lines.map((l) => ({ text: l.original, startMs: l.startMs ?? l.timestamp })));
    const live = d.store?.getState();
    if (target.sessionId && live?.wordHighlightsSessionId === target.sessionId) state.highlights = [...(live.wordHighlights ?? [])];
    else state.highlights = cleanHighlights(state.detail?.highlights ?? target.cloudRaw?.highlights ?? []);
    drawTranscript(target, state);
  }

  function speakerShown(speaker) {
    return lineSpeakerName(speaker, { settings: d.settings(), t: d.t, format: d.format });
  }

  function drawTranscript(target, state) {
    const box = d.el('history-transcript');
    if (!box) return;
    detachHost();
    detachHost = noop;
    if (state.editing) {
      drawEditor(target, state, box);
      return;
    }
    const canBookmark = Boolean(target.sessionId || target.cloudRaw);
    const speakers = lineSpeakers(state.lines);
    const tools = [];
    if (target.type !== 'media' && state.lines.length > 0 && (target.sessionId || target.cloudRaw || target.cloudTranscriptId)) {
      tools.push(`<button type="button" class="mini-btn" data-act="edit"${state.busy ? ' disabled' : ''}>${d.escape(d.t('transcriptEdit.edit'))}</button>`);
    }
    if (canBookmark) {
      tools.push(`<button type="button" class="mini-btn" data-act="only-bookmarked" aria-pressed="${state.onlyBookmarked}">${d.escape(d.t(state.onlyBookmarked ? 'history.bookmarksAll' : 'history.bookmarksOnly'))}</button>`);
    }
    if (speakers.length > 1 && target.type !== 'media') {
      const opts = (chosen) => `<option value="">${d.escape(d.t('history.chooseSpeaker'))}</option>${speakers.map((s) => `<option value="${d.escape(s)}"${s === chosen ? ' selected' : ''}>${d.escape(speakerShown(s))}</option>`).join('')}`;
      const ready = state.mergeFrom && state.mergeTo && state.mergeFrom !== state.mergeTo && !state.busy;
      tools.push(`<label class="small-text">${d.escape(d.t('history.speakerMergeFrom'))} <select data-merge="from">${opts(state.mergeFrom)}</select></label>`
        + `<label class="small-text">${d.escape(d.t('history.speakerMergeTo'))} <select data-merge="to">${opts(state.mergeTo)}</select></label>`
        + `<button type="button" class="mini-btn" data-act="merge"${ready ? '' : ' disabled'}>${d.escape(d.t('history.speakerMergeApply'))}</button>`);
    }
    const shown = linesToShow(state.lines, state.bookmarks, state.onlyBookmarked);
    const marked = new Set(state.bookmarks.map((b) => b?.lineIndex));
    const lines = shown.map(({ line, index }) => {
      const on = marked.has(index);
      const star = canBookmark ? `<button type="button" class="history-bookmark${on ? ' on' : ''}" data-bookmark="${index}" aria-pressed="${on}" aria-label="${d.escape(d.t(on ? 'history.bookmarkRemove' : 'history.bookmarkAdd'))}"${state.busy ? ' disabled' : ''}>${on ? '★' : '☆'}</button>` : '';
      const lang = languageKey(line.language) ?? '';
      const key = state.lineKeys[index] ?? '';
      const text = renderWordMarks(String(line.original ?? ''), state.highlights, lang, d.escape, true, key);
      return `<div class="history-line" data-line="${index}">${star}<span class="history-line-speaker">${d.escape(speakerShown(line.speaker))}</span>`
        + `<p class="history-line-original" data-word-source="1" data-lang="${d.escape(lang)}" data-line-key="${d.escape(key)}">${text}</p>`
        + `${line.translated ? `<p class="history-line-translated">${d.escape(line.translated)}</p>` : ''}</div>`;
    });
    const emptyKey = state.onlyBookmarked ? 'history.noBookmarks' : 'settings.noPreview';
    box.innerHTML = `<div class="history-transcript-tools">${tools.join('')}</div>`
      + `<div class="history-transcript-lines">${lines.length > 0 ? lines.join('') : `<p class="muted">${d.escape(d.t(emptyKey))}</p>`}</div>`;
    const area = box.querySelector('.history-transcript-lines');
    if (area) {
      detachHost = d.attachWordHost(area, {
        getHighlights: () => state.highlights,
        setHighlights: canBookmark ? (list) => void saveHighlights(list) : undefined,
        speak: async () => {},
        notify: (text, kind) => d.toast(text, kind, kind === 'warning' ? 4000 : 1500),
        lookupLanguages: () => ({
          source: target.cloudRaw?.languages?.source ?? null,
          target: state.detail?.targetLanguage ?? target.cloudRaw?.languages?.target ?? null,
        }),
      }) ?? noop;
    }
  }

  function drawEditor(target, state, box) {
    const speakers = lineSpeakers(state.lines);
    renderLineEditor(box, state.rows, {
      busy: state.busy,
      labels: {
        save: d.t('transcriptEdit.save'), cancel: d.t('settings.cancel'), speaker: d.t('transcriptEdit.speaker'),
        time: d.t('transcriptEdit.time'), original: d.t('transcriptEdit.originalText'), translated: d.t('transcriptEdit.translated'),
      },
      speakerOptions: speakers.length > 0 ? speakers.map((s) => ({ value: s, label: speakerShown(s) })) : null,
      onSave: () => void saveEdits(),
      onCancel: () => {
        state.editing = false;
        drawTranscript(target, state);
      },
    });
  }

  // --- writes -----------------------------------------------------------------------------------

  // A change of a cloud copy: its answer ({} when it has none).
  const change = async (request) => (await request.catch(failedWith('Request failed'))) ?? {};

  async function runBusy(state, work) {
    const check = guard(state);
    state.busy = true;
    drawTranscript(item, state);
    try {
      await work(check);
    } catch (error) {
      if (!(error instanceof Abandoned)) {
        d.log.warn('[Library] change not saved:', error);
        status(d.t('history.editFailed'), 'error');
      }
    } finally {
      state.busy = false;
      if (view === state) drawTranscript(item, state);
    }
  }

  function storeBookmarks(target, state, list) {
    state.bookmarks = list;
    if (target.cloudRaw) target.cloudRaw.bookmarks = list;
    if (state.detail) state.detail.bookmarks = list;
  }

  async function toggleBookmark(lineIndex) {
    const state = view;
    const target = item;
    if (!state || !target || state.busy) return;
    await runBusy(state, async (check) => {
      let list = toggledBookmarks(state.bookmarks, state.lines[lineIndex], lineIndex, { nowMs: d.now(), uuid: d.uuid });
      if (target.cloudRaw) {
        const answer = await change(d.account.recordings.setBookmarks(target.cloudRaw.serverId, list));
        check();
        if (Array.isArray(answer?.bookmarks)) list = answer.bookmarks;
      }
      if (target.sessionId) {
        const ownerId = d.currentOwner();
        if (!ownerId) throw new Error('no owner');
        await d.invoke('update_history_session_edits', { id: target.sessionId, ownerId, bookmarks: list });
        check();
      }
      storeBookmarks(target, state, list);
    });
  }

  async function mergeSpeakers(from = view?.mergeFrom, to = view?.mergeTo) {
    const state = view;
    const target = item;
    const a = String(from ?? '').trim();
    const b = String(to ?? '').trim();
    if (!state || !target || state.busy || a === '' || b === '' || a === b) return false;
    let done = false;
    await runBusy(state, async (check) => {
      const lines = renameSpeaker(state.lines, a, b);
      if (target.cloudTranscriptId) await change(d.account.transcripts.update(target.cloudTranscriptId, lines));
      else if (target.cloudRaw) await change(d.account.recordings.setTranscript(target.cloudRaw.serverId, lines));
      check();
      if (target.sessionId && state.detail) {
        const ownerId = d.currentOwner();
        if (!ownerId) throw new Error('no owner');
        const finalTokens = renameSpeaker(state.detail.finalTokens, a, b);
        const provisionalTokens = renameSpeaker(state.detail.provisionalTokens, a, b);
        await d.invoke('update_history_session_edits', { id: target.sessionId, ownerId, finalTokens, provisionalTokens });
        check();
        state.detail = { ...state.detail, finalTokens, provisionalTokens };
      }
      state.lines = lines;
      if (target.cloudRaw) target.cloudRaw.transcript = lines;
      else if (!target.sessionId) lib().replaceLines(target.key, lines);
      state.mergeFrom = '';
      state.mergeTo = '';
      status(d.t('history.speakerMergeSaved'), 'success');
      done = true;
      void lib().reloadLocal();
    });
    return done;
  }

  function startEditing() {
    const state = view;
    if (!state || state.busy) return;
    state.editing = true;
    state.rows = makeEditRows(state.lines);
    drawTranscript(item, state);
  }

  // Saves the editor's rows (or `rows` handed in).
  async function saveEdits(rows = view?.rows) {
    const state = view;
    const target = item;
    if (!state || !target || state.busy) return;
    const edits = computeLineEdits(state.lines, rows);
    if (edits.length === 0) {
      state.editing = false;
      drawTranscript(target, state);
      return;
    }
    const check = guard(state);
    state.busy = true;
    let cloudSaved = false;
    let cloudOnly = false;
    try {
      const { lines, indexMap } = applyLineEdits(state.lines, edits);
      const moved = remapBookmarks(state.bookmarks, indexMap);
      const bookmarksMoved = JSON.stringify(moved) !== JSON.stringify(state.bookmarks);
      let finalTokens = null;
      const ownerId = d.currentOwner();
      if (target.sessionId) {
        if (!ownerId) throw new Error('no owner');
        const assembled = sessionRows(state.detail);
        const cloudCopy = Boolean(target.cloudRaw || target.cloudTranscriptId);
        if (sameLines(state.lines, assembled)) {
          finalTokens = applyLineEditsToTokens(state.detail.finalTokens, assembled, edits, state.detail.targetLanguage ?? null);
          if (!rebuiltLinesMatch(assembled, transcriptExportRows(finalTokens, d.settings(), false), edits)) {
            if (!cloudCopy) throw new Error('rebuild does not match');
            finalTokens = null;
            cloudOnly = true;
          }
        } else if (cloudCopy) cloudOnly = true;
        else throw new Error('lines differ from the tokens');
      }
      if (target.cloudTranscriptId) {
        await change(d.account.transcripts.update(target.cloudTranscriptId, lines));
        cloudSaved = true;
      } else if (target.cloudRaw) {
        await change(d.account.recordings.setTranscript(target.cloudRaw.serverId, lines));
        cloudSaved = true;
      }
      check();
      let bookmarks = moved;
      if (bookmarksMoved && target.cloudRaw) {
        const answer = await change(d.account.recordings.setBookmarks(target.cloudRaw.serverId, moved));
        check();
        if (Array.isArray(answer?.bookmarks)) bookmarks = answer.bookmarks;
      }
      if (target.sessionId && !cloudOnly) {
        await d.invoke('update_history_session_edits', {
          id: target.sessionId, ownerId, finalTokens, provisionalTokens: null, bookmarks: bookmarksMoved ? bookmarks : null,
        });
        check();
        state.detail = { ...state.detail, finalTokens: finalTokens ?? state.detail.finalTokens, bookmarks };
      }
      state.lines = lines;
      storeBookmarks(target, state, bookmarks);
      if (target.cloudRaw) target.cloudRaw.transcript = lines;
      else if (!target.sessionId) lib().replaceLines(target.key, lines);
      state.editing = false;
      // The list is read again first: its "… found" line would otherwise
      // replace the save's confirmation at once.
      await lib().reloadLocal();
      status(d.t(cloudOnly ? 'transcriptEdit.savedCloudOnly' : 'transcriptEdit.saved'), cloudOnly ? 'info' : 'success');
    } catch (error) {
      if (!(error instanceof Abandoned)) {
        d.log.warn('[Library] edit not saved:', error);
        if (cloudSaved) {
          const { lines } = applyLineEdits(state.lines, edits);
          state.lines = lines;
          if (target.cloudRaw) target.cloudRaw.transcript = lines;
          else if (!target.sessionId) lib().replaceLines(target.key, lines);
          state.editing = false;
          status(d.t('transcriptEdit.savedCloudPartly'), 'error');
        } else status(d.t('history.editFailed'), 'error');
      }
    } finally {
      state.busy = false;
      if (view === state) drawTranscript(target, state);
    }
  }

  // A new list of word marks shows at once; it is kept only when saved.
  async function saveHighlights(list) {
    const state = view;
    const target = item;
    if (!state || !target) return;
    const previous = state.highlights;
    const check = guard(state);
    const apply = (next) => {
      state.highlights = next;
      if (target.sessionId && d.store?.getState().wordHighlightsSessionId === target.sessionId) d.store.setWordHighlights(next);
      if (view === state) drawTranscript(target, state);
    };
    apply(list);
    try {
      if (target.sessionId) {
        const ownerId = d.currentOwner();
        if (!ownerId) throw new Error('no owner');
        await d.invoke('update_history_session_edits', { id: target.sessionId, ownerId, highlights: list });
        check();
        if (state.detail) state.detail.highlights = list;
        if (target.cloudRaw) {
          Promise.resolve(d.uploadHighlights(target.cloudRaw.serverId, list))
            .catch((error) => d.log.warn('[Library] highlights not sent:', error));
        }
      } else if (target.cloudRaw) {
        await d.uploadHighlights(target.cloudRaw.serverId, list);
        check();
        target.cloudRaw.highlights = list;
      }
    } catch (error) {
      if (error instanceof Abandoned) return;
      apply(previous);
      status(d.t('history.editFailed'), 'error');
    }
  }

  // --- audio -----------------------------------------------------------------------------------

  function releaseAudio() {
    for (const url of audio?.urls ?? []) d.revokeObjectUrl(url);
    audio = null;
    releaseMediaUrl();
  }

  // The media job's player holds one address at a time.
  let mediaUrl = null;
  function releaseMediaUrl() {
    if (mediaUrl) d.revokeObjectUrl(mediaUrl);
    mediaUrl = null;
  }

  async function base64Blob(path) {
    const data = String(await d.invoke('read_audio_file_base64_cmd', { path }) ?? '');
    const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
    return new Blob([bytes], { type: 'audio/wav' });
  }


  function trackSources(target) {
    const entry = audioEntry(target);
    if (entry?.ttsAudioPath && entry.audioPath) {
      return { original: () => base64Blob(entry.audioPath), tts: () => base64Blob(entry.ttsAudioPath) };
    }
    const rec = target.cloudRaw;
    if (rec?.hasTtsAudio && d.isSignedIn()) {
      const audio = (track) => d.account.recordings.audio(target.cloudRaw.serverId, { track }).catch(failedWith('Audio fetch failed'));
      return { original: () => audio(), tts: () => audio('tts') };
    }
    return null;
  }

  async function drawAudioTracks(target) {
    const box = d.el('history-audio-block');
    const sources = trackSources(target);
    if (!sources) {
      if (box) box.innerHTML = '';
      return;
    }
    releaseAudio();
    audio = { sources, blobs: {}, urls: [], mode: 'original' };
    if (!box) return;
    const mode = (m, key) => `<button type="button" class="mini-btn" data-track-mode="${m}" aria-pressed="${m === 'original'}">${d.escape(d.t(key))}</button>`;
    const row = (track, key) => `<div class="history-track" data-track="${track}"${track === 'tts' ? ' hidden' : ''}><span class="small-text">${d.escape(d.t(key))}</span>`
      + `<audio controls preload="none" data-player="${track}"></audio><button type="button" class="mini-btn" data-track-download="${track}">${d.escape(d.t('settings.voiceTrackDownload'))}</button></div>`;
    box.innerHTML = `<section class="history-audio"><h3 class="history-block-title">${d.escape(d.t('settings.voiceTracksTitle'))}</h3>`
      + `<div class="history-track-modes" role="group">${mode('original', 'settings.voiceTrackOriginal')}${mode('tts', 'settings.voiceTrackTranslated')}${mode('both', 'settings.voiceTrackBoth')}</div>`
      + `${row('original', 'settings.voiceTrackOriginal')}${row('tts', 'settings.voiceTrackTranslated')}<p class="small-text muted" data-track-status></p></section>`;
    linkPlayers(box);
    void loadTrack('original').catch(() => {});
  }

  async function loadTrack(track) {
    const state = audio;
    if (!state) return null;
    if (state.blobs[track]) return state.blobs[track];
    const blob = await state.sources[track]();
    if (audio !== state) return null;
    const url = d.createObjectUrl(blob);
    state.urls.push(url);
    state.blobs[track] = { blob, url };
    const player = body()?.querySelector(`[data-player="${track}"]`);
    if (player) player.src = url;
    return state.blobs[track];
  }

  async function setTrackMode(mode) {
    const state = audio;
    const box = d.el('history-audio-block');
    if (!state || !box) return;
    state.mode = mode;
    for (const button of box.querySelectorAll('[data-track-mode]')) button.setAttribute('aria-pressed', String(button.getAttribute('data-track-mode') === mode));
    const wanted = mode === 'both' ? ['original', 'tts'] : [mode];
    for (const row of box.querySelectorAll('[data-track]')) {
      const on = wanted.includes(row.getAttribute('data-track'));
      row.hidden = !on;
      if (!on) row.querySelector('audio')?.pause();
    }
    const line = box.querySelector('[data-track-status]');
    if (line) line.textContent = d.t('settings.voiceTrackLoading');
    try {
      for (const track of wanted) await loadTrack(track);
      if (line) line.textContent = '';
      if (mode === 'both') {
        const a = box.querySelector('[data-player="original"]');
        const b = box.querySelector('[data-player="tts"]');
        if (a && b) b.currentTime = a.currentTime;
      }
    } catch {
      if (line) line.textContent = d.t('settings.voiceTrackLoadFailed');
    }
  }

  // In "Both" the two players follow each other.
  function linkPlayers(box) {
    const a = box.querySelector('[data-player="original"]');
    const b = box.querySelector('[data-player="tts"]');
    if (!a || !b) return;
    const follow = (from, to) => {
      const both = () => audio?.mode === 'both';
      from.addEventListener('play', () => { if (both() && to.paused) void to.play().catch(() => {}); });
      from.addEventListener('pause', () => { if (both() && !from.ended && !to.paused) to.pause(); });
      from.addEventListener('seeked', () => { if (both() && Math.abs(from.currentTime - to.currentTime) > SEEK_TOLERANCE_S) to.currentTime = from.currentTime; });
      from.addEventListener('ratechange', () => { if (both() && to.playbackRate !== from.playbackRate) to.playbackRate = from.playbackRate; });
    };
    follow(a, b);
    follow(b, a);
  }

  async function downloadTrack(track) {
    try {
      const got = await loadTrack(track);
      if (!got) return;
      await d.saveBlob(got.blob, audioFileName(item?.title, track, got.blob.type));
    } catch {
      status(d.t('settings.voiceTrackLoadFailed'), 'error');
    }
  }

  function drawMediaAudio(target) {
    const box = d.el('history-media-audio');
    const job = target.mediaRaw;
    releaseMediaUrl();
    if (!box || !job || target.type !== 'media') {
      if (box) box.innerHTML = '';
      return;
    }
    const keeps = job.hasAudio === true;
    const until = job.retainFileUntil ? d.format('history.mediaAudioKeptUntil', { date: d.formatDate(Date.parse(job.retainFileUntil)) }) : '';
    box.innerHTML = `<section class="history-audio"><h3 class="history-block-title">${d.escape(d.t('history.mediaAudioTitle'))}</h3>`
      + (keeps
        ? `<button type="button" class="mini-btn" data-media-audio="play">${d.escape(d.t('history.mediaAudioLoad'))}</button><audio controls hidden data-player="media"></audio>`
          + `<button type="button" class="mini-btn" data-media-audio="download">${d.escape(d.t('settings.voiceTrackDownload'))}</button>${until ? `<p class="small-text muted">${d.escape(until)}</p>` : ''}`
        : `<p class="small-text muted">${d.escape(d.t('history.mediaAudioExpired'))}</p>`)
      + '</section>';
  }

  let mediaBlob = null;
  async function mediaAudio(action) {
    const target = item;
    const job = target?.mediaRaw;
    if (!job) return;
    try {
      if (!mediaBlob || mediaBlob.id !== job.id) mediaBlob = { id: job.id, blob: await d.account.media.audio(job.id).catch(failedWith('Audio fetch failed')) };
      if (action === 'download') await d.saveBlob(mediaBlob.blob, job.originalFilename || `parlevo-${job.id}`);
      else {
        const player = body()?.querySelector('[data-player="media"]');
        if (player) {
          player.hidden = false;
          releaseMediaUrl();
          mediaUrl = d.createObjectUrl(mediaBlob.blob);
          player.src = mediaUrl;
          void player.play?.().catch(() => {});
        }
      }
    } catch (error) {
      mediaBlob = null;
      status(d.format('history.audioDownloadFailed', { error: errorText(error) }), 'error');
    }
  }

  async function callDownload(track) {
    const call = item?.callRaw;
    if (!call) return;
    status(d.t('history.downloadingAudio'), 'info');
    try {
      const blob = await d.account.calls.recording(call.id, { track: track === 'tts' ? 'tts' : undefined }).catch(failedWith('Download failed'));
      const name = track === 'tts' ? `call-recording-${call.roomCode}-tts.mp3` : `call-recording-${call.roomCode}.wav`;
      // A cancelled save dialog saved nothing, which is no error.
      if (await d.saveBlob(blob, name)) status(d.t('history.audioDownloaded'), 'success');
      else status('');
    } catch (error) {
      status(d.format('history.audioDownloadFailed', { error: errorText(error) }), 'error');
    }
  }

  // --- moves into the live screen -------------------------------------------------------------

  // Makes sure no live session runs; false when the user keeps it running.
  async function stopRunningSession() {
    if (!d.store?.getState().isRunning) return true;
    const yes = await d.confirm({
      id: 'history-stop-to-open-title',
      title: 'recordings.stopToOpenTitle',
      body: d.t('recordings.stopToOpenBody'),
      confirm: 'recordings.stopToOpenConfirm',
      danger: true,
    });
    if (!yes) return false;
    await d.stopLiveSession();
    return true;
  }

  const asFinal = (token) => ({ ...token, isFinal: true });
  const addFinals = (tokens) => d.store.addTranscriptResponse({ tokens: tokens.map(asFinal), endpoint: false, finished: false });

  async function openInLive(target = item) {
    if (target?.type !== 'session' || !(await stopRunningSession())) return;
    try {
      const detail = await loadSession(target.sessionId);
      const finals = detail?.finalTokens ?? [];
      if (finals.length > 0) {
        d.store.clearTranscript();
        for (const token of finals) addFinals([token]);
        const list = cleanHighlights(detail.highlights ?? []);
        d.store.setWordHighlights(list);
        d.bindHighlights(target.sessionId);
      }
      const button = d.el('history-open-live-btn');
      if (button) {
        const before = button.innerHTML;
        button.textContent = `✓ ${d.t('common.loaded').toUpperCase()}`;
        d.setTimeout(() => { button.innerHTML = before; }, LOADED_MARK_MS);
      }
      const text = d.t('recordings.loadedIntoLive');
      d.toast(text, 'success', 3000);
      status(text, 'success');
      d.showLiveScreen();
    } catch (error) {
      status(d.format('history.loadFailed', { error: errorText(error) }), 'error');
    }
  }

  async function replay(target = item) {
    if (target?.type !== 'session' || !(await stopRunningSession())) return;
    try {
      const detail = await loadSession(target.sessionId);
      const finals = detail?.finalTokens ?? [];
      if (finals.length === 0) {
        status(d.t('history.noTokensToReplay'), 'info');
        return;
      }
      d.store.clearTranscript();
      d.showLiveScreen();
      d.toast(d.t('status.historyReplaying'), 'info', 2000);
      await new Promise((resolve) => {
        let at = 0;
        const step = () => {
          addFinals(finals.slice(at, at + REPLAY_BATCH));
          at += REPLAY_BATCH;
          if (at < finals.length) d.setTimeout(step, REPLAY_STEP_MS);
          else resolve();
        };
        d.setTimeout(step, REPLAY_STEP_MS);
      });
      d.toast(d.t('recordings.replayComplete'), 'success', 2000);
    } catch (error) {
      status(d.format('history.replayFailed', { error: errorText(error) }), 'error');
    }
  }

  async function askAi(target = item) {
    if (!target || !(await stopRunningSession())) return;
    try {
      let tokens;
      if (target.type === 'session') tokens = (await loadSession(target.sessionId))?.finalTokens ?? [];
      else {
        const fetched = target.type === 'transcript' || target.type === 'media' || target.type === 'call';
        const lines = fetched ? (await lib().fetchLines(target)) ?? [] : cloudLines(target.cloudRaw);
        tokens = lines.map((l) => ({
          text: l.original, isFinal: true, speaker: l.speaker || null,
          startMs: fetched ? Number(l.timestamp ?? l.startMs) || 0 : Number(l.startMs) || 0,
        }));
      }
      d.store.clearTranscript();
      addFinals(tokens);
      d.showLiveScreen();
      d.openAssistant();
    } catch (error) {
      status(d.format('history.openAiFailed', { error: errorText(error) }), 'error');
    }
  }

  // --- wiring ---------------------------------------------------------------------------------

  // A menu button opens its menu; an item, Escape or a click elsewhere
  // closes it. A disabled button opens nothing.
  function bindMenu(buttonId, menuId) {
    const button = d.el(buttonId);
    const menu = d.el(menuId);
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

  function bind() {
    const panel = d.el('history-detail-panel');
    if (!panel) return;
    panel.addEventListener('click', (event) => {
      const t = event.target;
      const star = t.closest?.('[data-bookmark]');
      if (star) return void toggleBookmark(Number(star.getAttribute('data-bookmark')));
      const act = t.closest?.('[data-act]')?.getAttribute('data-act');
      if (act === 'edit') return startEditing();
      if (act === 'merge') return void mergeSpeakers();
      if (act === 'only-bookmarked' && view) {
        view.onlyBookmarked = !view.onlyBookmarked;
        return drawTranscript(item, view);
      }
      const mode = t.closest?.('[data-track-mode]');
      if (mode) return void setTrackMode(mode.getAttribute('data-track-mode'));
      const download = t.closest?.('[data-track-download]');
      if (download) return void downloadTrack(download.getAttribute('data-track-download'));
      const media = t.closest?.('[data-media-audio]');
      if (media) return void mediaAudio(media.getAttribute('data-media-audio'));
      const callTrack = t.closest?.('[data-call-download]');
      if (callTrack) return void callDownload(callTrack.getAttribute('data-call-download'));
      return undefined;
    });
    panel.addEventListener('change', (event) => {
      const which = event.target.getAttribute?.('data-merge');
      if (!which || !view) return;
      if (which === 'from') view.mergeFrom = event.target.value;
      else view.mergeTo = event.target.value;
      drawTranscript(item, view);
    });
    bindMenu('history-more-btn', 'history-more-menu');
    bindMenu('history-ai-menu-btn', 'history-ai-menu');
    const on = (id, fn) => d.el(id)?.addEventListener('click', () => void fn());
    on('history-open-live-btn', () => openInLive());
    on('history-replay-btn', () => replay());
    on('history-ask-ai-btn', () => askAi());
    on('history-clear-btn', () => lib().clearSelection());
    // Deleting one local session: the button gives way to an inline question.
    const confirmBox = () => d.el('history-delete-confirm');
    const askDelete = (asking) => {
      const box = confirmBox();
      if (box) box.hidden = !asking;
      show('history-delete-btn', !asking && item?.type === 'session');
    };
    on('history-delete-btn', () => askDelete(true));
    on('history-delete-cancel-btn', () => askDelete(false));
    on('history-delete-confirm-btn', async () => {
      const target = item;
      if (target?.type !== 'session') return;
      if (confirmBox()) confirmBox().hidden = true;
      if (!(await lib().deleteSession(target))) askDelete(false);
    });
    const entry = () => audioEntry(item);
    on('history-transcribe-btn', () => d.openFileTranscription(entry()?.audioPath, item?.sessionId, item?.title, 'transcribe'));
    on('history-retranslate-btn', () => d.openFileTranscription(entry()?.audioPath, item?.sessionId, item?.title, 'translate'));
  }

  return {
    bind,
    select,
    refreshItem,
    clear,
    toggleBookmark,
    mergeSpeakers,
    startEditing,
    saveEdits,
    saveHighlights,
    openInLive,
    replay,
    askAi,
    setTrackMode,
    view: () => view,
    item: () => item,
  };
}
