// The detail panel's controls: the clicks inside it (bookmarks, the tools
// above the transcript, the players), the speaker merge's choices, the
// menus, the moves into the live screen, the inline delete question and
// the file transcription buttons. `p` is the panel (see detail.js).
import { bindMenu } from './detail-view.js';
import { panelClick, deleteControls } from './detail-state.js';
import { showControl } from './detail-buttons.js';
import { drawTranscript } from './detail-draw.js';

function onAct(p, act) {
  const { view } = p.state;
  if (act === 'edit') p.writes.startEditing();
  else if (act === 'merge') void p.writes.mergeSpeakers();
  else if (act === 'only-bookmarked' && view) {
    view.onlyBookmarked = !view.onlyBookmarked;
    drawTranscript(p, p.state.item, view);
  }
}

// What each action of a click in the panel runs, with the clicked value.
const CLICK_RUNS = {
  bookmark: (p, value) => void p.writes.toggleBookmark(Number(value)),
  act: onAct,
  'track-mode': (p, value) => void p.audio.setTrackMode(value),
  'track-download': (p, value) => void p.audio.downloadTrack(value),
  'media-audio': (p, value) => void p.audio.mediaAudio(value),
  'call-download': (p, value) => void p.audio.callDownload(value),
};

function onPanelClick(p, event) {
  const click = panelClick((selector) => event.target.closest?.(selector) ?? null);
  if (click) CLICK_RUNS[click[0]](p, click[1]);
}

function onMergeChoice(p, event) {
  const which = event.target.getAttribute?.('data-merge');
  const { view } = p.state;
  if (!which || !view) return;
  if (which === 'from') view.mergeFrom = event.target.value;
  else view.mergeTo = event.target.value;
  drawTranscript(p, p.state.item, view);
}

// Deleting one local session: the button gives way to an inline question.
function bindDelete(p, on) {
  const { d } = p;
  const askDelete = (asking) => {
    const shown = deleteControls(asking, p.state.item);
    const box = d.el('history-delete-confirm');
    if (box) box.hidden = shown.questionHidden;
    showControl(d, 'history-delete-btn', shown.buttonShown);
  };
  on('history-delete-btn', () => askDelete(true));
  on('history-delete-cancel-btn', () => askDelete(false));
  on('history-delete-confirm-btn', async () => {
    const target = p.state.item;
    if (target?.type !== 'session') return;
    const box = d.el('history-delete-confirm');
    if (box) box.hidden = true;
    if (!(await p.lib().deleteSession(target))) askDelete(false);
  });
}

export function bindDetailPanel(p) {
  const { d } = p;
  const panel = d.el('history-detail-panel');
  if (!panel) return;
  panel.addEventListener('click', (event) => onPanelClick(p, event));
  panel.addEventListener('change', (event) => onMergeChoice(p, event));
  bindMenu(d.el('history-more-btn'), d.el('history-more-menu'));
  bindMenu(d.el('history-ai-menu-btn'), d.el('history-ai-menu'));
  const on = (id, fn) => d.el(id)?.addEventListener('click', () => void fn());
  on('history-open-live-btn', () => p.live.openInLive());
  on('history-replay-btn', () => p.live.replay());
  on('history-ask-ai-btn', () => p.live.askAi());
  on('history-clear-btn', () => p.lib().clearSelection());
  bindDelete(p, on);
  const item = () => p.state.item;
  const entry = () => p.audioEntry(item());
  on('history-transcribe-btn', () => d.openFileTranscription(entry()?.audioPath, item()?.sessionId, item()?.title, 'transcribe'));
  on('history-retranslate-btn', () => d.openFileTranscription(entry()?.audioPath, item()?.sessionId, item()?.title, 'translate'));
}
