// The detail panel's header and transcript: a stored session's header from
// its stored detail, a cloud row's or a call's from the row, the lines
// (fetched for cloud transcripts, media jobs and calls), the word marks on
// them and the line editor. Each step runs `check()` after an answer, which
// throws Abandoned when the panel moved on. `p` is the panel (see detail.js).
import { transcriptExportRows } from '../../shared/transcript-render.js';
import { renderLineEditor } from '../../shared/line-edits.js';
import { linesCopyText, lineSpeakerName } from './export-layouts.js';
import { Abandoned, errorText, transcriptContent, transcriptTools, lineSpeakers } from './detail-model.js';
import { editorLabels, lookupLanguages } from './detail-state.js';
import {
  PREVIEW_CUT, sessionHeadHtml, detailLoadFailedHtml, unsavedSessionHtml, cloudHeadHtml, callHeadHtml, callLinesHtml, transcriptHtml,
} from './detail-view.js';

const noop = () => {};
const speakerShown = (d) => (speaker) => lineSpeakerName(speaker, { settings: d.settings(), t: d.t, format: d.format });

async function drawSessionHeader(p, target, view, draw, check) {
  const { d } = p;
  let detail;
  if (target.sessionId === null) {
    draw(unsavedSessionHtml(p.texts()), false);
    throw new Abandoned();
  }
  try {
    detail = await p.loadSession(target.sessionId);
  } catch (error) {
    check();
    draw(detailLoadFailedHtml(errorText(error), p.texts()), false);
    throw new Abandoned();
  }
  check();
  view.detail = detail;
  draw(sessionHeadHtml(detail, d.settings(), p.search(), p.texts()));
  if (d.isSignedIn()) {
    d.renderMeetingRecapBlock(d.el('history-recap-block'), target.sessionId);
    d.renderAiNotesBlock(d.el('history-ai-notes-block'), target.sessionId);
  }
}

async function drawCallLines(p, target, check) {
  let lines = null;
  try {
    lines = await p.lib().fetchLines(target);
  } catch {
    lines = null;
  }
  check();
  const box = p.d.el('history-transcript');
  if (box) box.innerHTML = callLinesHtml(lines, p.texts());
}

// `samePlayer`: the entry is drawn again. The screen recording's player the
// detail holds when the new header replaces it (whichever earlier draw put
// it there) goes back at once after the header's first element, so a redraw
// of the same entry neither stops nor rebuilds it.
export async function drawHeader(p, target, view, check, samePlayer = false) {
  const node = p.body();
  const draw = (html, keep = samePlayer) => {
    check();
    if (!node) return;
    const player = keep ? node.querySelector('[data-screen-video]') : null;
    node.innerHTML = html;
    if (player) node.insertBefore(player, node.firstElementChild?.nextSibling ?? null);
  };
  if (target.type === 'session') return drawSessionHeader(p, target, view, draw, check);
  if (target.type !== 'call') return draw(cloudHeadHtml(target, p.search(), p.texts()));
  draw(callHeadHtml(target, p.search(), p.texts()));
  return drawCallLines(p, target, check);
}

// Cloud transcripts and media jobs fetch their lines; their preview becomes
// the start of them. Null when the fetch failed.
async function fetchedLines(p, target, check) {
  const { d } = p;
  let lines;
  try {
    lines = (await p.lib().fetchLines(target)) ?? [];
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

export async function loadTranscript(p, target, view, check) {
  const { d } = p;
  let fetched = null;
  if (target.type === 'transcript' || target.type === 'media') {
    fetched = await fetchedLines(p, target, check);
    if (fetched === null) return;
  }
  const rows = view.detail ? transcriptExportRows(view.detail.finalTokens ?? [], d.settings(), true) : null;
  Object.assign(view, transcriptContent(target, view.detail, { fetched, rows, live: d.store?.getState() }));
  drawTranscript(p, target, view);
}

// Word marks on the shown lines; kept where a copy can store them.
function attachWords(p, area, target, view) {
  const { d } = p;
  const { canBookmark } = transcriptTools(target, view);
  return d.attachWordHost(area, {
    getHighlights: () => view.highlights,
    setHighlights: canBookmark ? (list) => void p.writes.saveHighlights(list) : undefined,
    speak: async () => {},
    notify: (text, kind) => d.toast(text, kind, kind === 'warning' ? 4000 : 1500),
    lookupLanguages: () => lookupLanguages(target, view),
  }) ?? noop;
}

function drawEditor(p, target, view, box) {
  const { d } = p;
  const speakers = lineSpeakers(view.lines);
  const shown = speakerShown(d);
  renderLineEditor(box, view.rows, {
    busy: view.busy,
    labels: editorLabels(d.t),
    speakerOptions: speakers.length > 0 ? speakers.map((s) => ({ value: s, label: shown(s) })) : null,
    onSave: () => void p.writes.saveEdits(),
    onCancel: () => {
      view.editing = false;
      drawTranscript(p, target, view);
    },
  });
}

// The lines (or the editor) of `target` as `view` holds them.
export function drawTranscript(p, target, view) {
  const box = p.d.el('history-transcript');
  if (!box) return;
  p.detachWords();
  if (view.editing) {
    drawEditor(p, target, view, box);
    return;
  }
  box.innerHTML = transcriptHtml(target, view, speakerShown(p.d), p.texts());
  const area = box.querySelector('.history-transcript-lines');
  if (area) p.state.detachHost = attachWords(p, area, target, view);
}
