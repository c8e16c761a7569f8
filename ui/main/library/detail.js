// The library's detail panel: the selected recording's header, preview or
// transcript lines, speaker breakdown, audio tracks, and the changes made
// from it (bookmarks, speaker merge, text correction, word marks), plus the
// moves into the live screen (open, replay, ask AI). Every write checks
// that the same item is still shown for the same owner generation. The
// rules live in detail-model.js, the markup in detail-view.js, the players,
// writes and live moves in their own modules; this one holds the selection
// and wires them together.
import { transcriptExportRows } from '../../shared/transcript-render.js';
import { renderLineEditor } from '../../shared/line-edits.js';
import { linesCopyText, lineSpeakerName } from './export-layouts.js';
import { Abandoned, errorText, detailButtons, transcriptContent, transcriptTools, lineSpeakers, flatDetail } from './detail-model.js';
import {
  PREVIEW_CUT, bindMenu, emptyDetailHtml, sessionHeadHtml, detailLoadFailedHtml, cloudHeadHtml, callHeadHtml, callLinesHtml, transcriptHtml,
} from './detail-view.js';
import { createDetailAudio } from './detail-audio.js';
import { createDetailWrites } from './detail-writes.js';
import { createDetailLive } from './detail-live.js';

const noop = () => {};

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
  let detachHost = noop;

  const status = (text, kind = 'idle') => lib()?.status(text, kind);
  const search = () => String(d.el('history-search-input')?.value ?? '');
  const texts = () => ({ t: d.t, format: d.format, escape: d.escape, formatDate: d.formatDate, languageName: d.languageName, locale: d.locale });
  const body = () => d.el('history-detail');
  const audioEntry = (target) => (target?.sessionId ? d.recordingFor(target.sessionId) : null);
  const loadSession = async (id) => flatDetail(await d.invoke('get_history_session', { id }));
  const sessionRows = (detail) => transcriptExportRows(detail?.finalTokens ?? [], d.settings(), true);
  const speakerShown = (speaker) => lineSpeakerName(speaker, { settings: d.settings(), t: d.t, format: d.format });

  function guard(state) {
    return () => {
      if (view !== state || item?.key !== state.key || d.ownerGeneration() !== state.generation) throw new Abandoned();
    };
  }

  const parts = { d, item: () => item, view: () => view, body, status, lib, guard, audioEntry, loadSession };
  const audio = createDetailAudio({ ...parts, texts });
  const writes = createDetailWrites({ ...parts, redraw: (target, state) => drawTranscript(target, state) });
  const live = createDetailLive(parts);

  // --- buttons -------------------------------------------------------------------------

  function show(id, on) {
    const node = d.el(id);
    if (node) node.hidden = !on;
  }

  function enable(id, on) {
    const node = d.el(id);
    if (node) node.disabled = !on;
  }

  function refreshButtons(target) {
    const buttons = detailButtons(target, audioEntry(target));
    for (const [id, on] of Object.entries(buttons.enabled)) enable(id, on);
    for (const [id, on] of Object.entries(buttons.shown)) show(id, on);
    for (const button of d.el('history-detail-panel')?.querySelectorAll('[data-export]') ?? []) {
      button.hidden = !buttons.exports(button.getAttribute('data-export'));
      button.disabled = !target;
    }
  }

  // --- selection -------------------------------------------------------------------------

  function detach() {
    detachHost();
    detachHost = noop;
    audio.release();
  }

  async function select(next, changed = true) {
    if (changed || !view) {
      detach();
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
      audio.drawTracks(next);
      check();
      audio.drawMedia(next);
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
    detach();
    item = null;
    view = null;
    d.el('history-detail-panel')?.classList.remove('open');
    const node = body();
    if (node) node.innerHTML = emptyDetailHtml(texts());
    for (const id of ['history-copy-btn', 'history-ask-ai-btn', 'history-ai-menu-btn', 'history-replay-btn', 'history-open-live-btn', 'history-delete-btn']) enable(id, false);
    for (const button of d.el('history-detail-panel')?.querySelectorAll('[data-export]') ?? []) button.disabled = true;
  }

  // --- header and transcript -------------------------------------------------------------

  async function drawSessionHeader(target, state, draw, check) {
    let detail;
    try {
      detail = await loadSession(target.sessionId);
    } catch (error) {
      check();
      draw(detailLoadFailedHtml(errorText(error), texts()));
      throw new Abandoned();
    }
    check();
    state.detail = detail;
    draw(sessionHeadHtml(detail, d.settings(), search(), texts()));
    if (d.isSignedIn()) {
      d.renderMeetingRecapBlock(d.el('history-recap-block'), target.sessionId);
      d.renderAiNotesBlock(d.el('history-ai-notes-block'), target.sessionId);
    }
  }

  async function drawCallLines(target, check) {
    let lines = null;
    try {
      lines = await lib().fetchLines(target);
    } catch {
      lines = null;
    }
    check();
    const box = d.el('history-transcript');
    if (box) box.innerHTML = callLinesHtml(lines, texts());
  }

  async function drawHeader(target, state, check) {
    const node = body();
    const draw = (html) => {
      check();
      if (node) node.innerHTML = html;
    };
    if (target.type === 'session') return drawSessionHeader(target, state, draw, check);
    if (target.type !== 'call') return draw(cloudHeadHtml(target, search(), texts()));
    draw(callHeadHtml(target, search(), texts()));
    return drawCallLines(target, check);
  }

  // Cloud transcripts and media jobs fetch their lines; their preview
  // becomes the start of them.
  async function fetchedLines(target, check) {
    let lines;
    try {
      lines = (await lib().fetchLines(target)) ?? [];
    } catch {
      check();
      const preview = d.el('history-detail-preview');
      if (preview) preview.textContent = d.t('history.fetchTranscriptFailed');
      return null;
    }
    check();
    const preview = d.el('history-detail-preview');
    if (preview) preview.textContent = linesCopyText(lines).slice(0, PREVIEW_CUT) || d.t('settings.noPreview');
    return lines;
  }

  async function loadTranscriptView(target, state, check) {
    let fetched = null;
    if (target.type === 'transcript' || target.type === 'media') {
      fetched = await fetchedLines(target, check);
      if (fetched === null) return;
    }
    const rows = state.detail ? sessionRows(state.detail) : null;
    Object.assign(state, transcriptContent(target, state.detail, { fetched, rows, live: d.store?.getState() }));
    drawTranscript(target, state);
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
    box.innerHTML = transcriptHtml(target, state, speakerShown, texts());
    const area = box.querySelector('.history-transcript-lines');
    if (area) detachHost = attachWords(area, target, state);
  }

  // Word marks on the shown lines; kept where a copy can store them.
  function attachWords(area, target, state) {
    const { canBookmark } = transcriptTools(target, state);
    return d.attachWordHost(area, {
      getHighlights: () => state.highlights,
      setHighlights: canBookmark ? (list) => void writes.saveHighlights(list) : undefined,
      speak: async () => {},
      notify: (text, kind) => d.toast(text, kind, kind === 'warning' ? 4000 : 1500),
      lookupLanguages: () => ({
        source: target.cloudRaw?.languages?.source ?? null,
        target: state.detail?.targetLanguage ?? target.cloudRaw?.languages?.target ?? null,
      }),
    }) ?? noop;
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
      onSave: () => void writes.saveEdits(),
      onCancel: () => {
        state.editing = false;
        drawTranscript(target, state);
      },
    });
  }

  // --- wiring ---------------------------------------------------------------------------------

  function onAct(act) {
    if (act === 'edit') writes.startEditing();
    else if (act === 'merge') void writes.mergeSpeakers();
    else if (act === 'only-bookmarked' && view) {
      view.onlyBookmarked = !view.onlyBookmarked;
      drawTranscript(item, view);
    }
  }

  // Clicks inside the panel, by the data attribute of what was clicked.
  const PANEL_CLICKS = [
    ['data-bookmark', (value) => void writes.toggleBookmark(Number(value))],
    ['data-act', onAct],
    ['data-track-mode', (value) => void audio.setTrackMode(value)],
    ['data-track-download', (value) => void audio.downloadTrack(value)],
    ['data-media-audio', (value) => void audio.mediaAudio(value)],
    ['data-call-download', (value) => void audio.callDownload(value)],
  ];

  function onPanelClick(event) {
    for (const [name, run] of PANEL_CLICKS) {
      const node = event.target.closest?.(`[${name}]`);
      if (node) return run(node.getAttribute(name));
    }
    return undefined;
  }

  function onMergeChoice(event) {
    const which = event.target.getAttribute?.('data-merge');
    if (!which || !view) return;
    if (which === 'from') view.mergeFrom = event.target.value;
    else view.mergeTo = event.target.value;
    drawTranscript(item, view);
  }

  // Deleting one local session: the button gives way to an inline question.
  function bindDelete(on) {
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
  }

  function bind() {
    const panel = d.el('history-detail-panel');
    if (!panel) return;
    panel.addEventListener('click', onPanelClick);
    panel.addEventListener('change', onMergeChoice);
    bindMenu(d.el('history-more-btn'), d.el('history-more-menu'));
    bindMenu(d.el('history-ai-menu-btn'), d.el('history-ai-menu'));
    const on = (id, fn) => d.el(id)?.addEventListener('click', () => void fn());
    on('history-open-live-btn', () => live.openInLive());
    on('history-replay-btn', () => live.replay());
    on('history-ask-ai-btn', () => live.askAi());
    on('history-clear-btn', () => lib().clearSelection());
    bindDelete(on);
    const entry = () => audioEntry(item);
    on('history-transcribe-btn', () => d.openFileTranscription(entry()?.audioPath, item?.sessionId, item?.title, 'transcribe'));
    on('history-retranslate-btn', () => d.openFileTranscription(entry()?.audioPath, item?.sessionId, item?.title, 'translate'));
  }

  return {
    bind,
    select,
    refreshItem,
    clear,
    ...writes,
    ...live,
    setTrackMode: audio.setTrackMode,
    view: () => view,
    item: () => item,
  };
}
