// The AI helpers beside the live captions for the main window: the reply
// assistant, the transcript questions with their AI notes, the recap panel
// after a session, and the recap and notes services the history detail uses.
import { translate, formatMessage, showToast, invokeUnavailable } from '../../shared/index.js';
import { currentOwnerGeneration } from '../../shared/account-settings.js';
import { AccountApiClient, accountApi, currentHistoryOwner } from '../account.js';
import { bindLiveSideRail, goToScreen } from '../shell.js';
import { writeClipboard } from '../clipboard.js';
import { createReplyAssist } from './assistant.js';
import { createTranscriptQuestions } from './questions.js';
import { createRecaps } from './recaps.js';
import { buildTranscriptLines } from './lines.js';

const el = (id) => globalThis.document?.getElementById(id) ?? null;
const timers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (timer) => globalThis.clearTimeout(timer),
  now: () => Date.now(),
};
const shared = {
  assist: accountApi.assist,
  recaps: accountApi.recaps,
  isSignedIn: () => AccountApiClient.hasSession(),
  ownerGeneration: () => currentOwnerGeneration(),
  t: translate,
  format: formatMessage,
  clipboard: (text) => writeClipboard(text),
  el,
  ...timers,
};

// The program's commands, handed in with the store.
let invoke = invokeUnavailable;

export const recaps = createRecaps({
  ...shared, invoke: (command, args) => invoke(command, args), owner: () => currentHistoryOwner(),
});

let store = null;
let assist = null;
let questions = null;

export function configureAssist(deps) {
  store = deps.store;
  invoke = deps.invoke;
  assist = createReplyAssist({
    ...shared,
    store,
    toast: (text, ms) => showToast(text, 'info', ms),
    selectedMode: () => el('assist-mode')?.value ?? '',
  });
  questions = createTranscriptQuestions({
    ...shared, store, ownKey: recaps.ownKey, aiNotes: recaps.aiNotes, openLibrary: () => goToScreen('recordings'),
  });
}

// Called after every render of the shell: the side rail, its panels and the
// settings area's buttons.
export function bindLiveSidePanels() {
  if (!assist) return;
  questions.bind();
  recaps.bindAfterSessionPanel();
  const page = document.querySelector('[data-screen-panel="live"]');
  if (page) {
    bindLiveSideRail(page, {
      openTab: (tab) => {
        if (tab === 'ai') questions.openTranscriptQuestions();
        else {
          assist.renderSuggestionPanel();
          el('assistant-overlay')?.classList.remove('hidden');
        }
      },
    });
  }
  el('assist-refresh-btn')?.addEventListener('click', () => void assist.requestSuggestions());
  for (const box of [el('assist-suggestions'), el('assistant-overlay-body')]) {
    box?.addEventListener('click', (event) => {
      const copy = event.target.closest('[data-assist-copy]');
      if (copy) assist.copySuggestion(Number(copy.getAttribute('data-assist-copy')), copy);
    });
  }
  assist.renderSuggestionPanel();
}

export function watchReplyAssist(state, changed) {
  assist?.watch(state, changed);
}

// What the page holds for one account goes when the owner changes.
export function forgetAssistOwnerState() {
  recaps.aiNotes.reset();
  recaps.closeAfterSession();
  questions?.forget();
  assist?.forget();
}

// The recap and the AI notes of a saved session in the library's detail.
const recapWidgets = new WeakMap();
const notesBlocks = new WeakMap();

async function sessionLines(historyId) {
  const detail = await invoke('get_history_session', { id: historyId });
  return { detail, lines: buildTranscriptLines(detail?.finalTokens ?? []) };
}

async function renderMeetingRecapBlock(node, historyId) {
  recapWidgets.get(node)?.();
  recapWidgets.delete(node);
  if (!node || !historyId || !AccountApiClient.hasSession()) return;
  const { detail, lines } = await sessionLines(historyId);
  if (!node.isConnected) return;
  recapWidgets.set(node, recaps.mountRecap(node, {
    sourceKey: historyId, lines, title: detail?.summary?.title ?? '', language: detail?.summary?.targetLanguage ?? '', autoStart: false,
  }));
}

async function renderAiNotesBlock(node, historyId) {
  notesBlocks.get(node)?.();
  notesBlocks.delete(node);
  if (!node || !historyId || !AccountApiClient.hasSession()) return;
  const { detail, lines } = await sessionLines(historyId);
  if (!node.isConnected) return;
  notesBlocks.set(node, recaps.aiNotes.attach(node, { key: historyId, title: detail?.summary?.title ?? '', getLines: () => lines }));
}

export const offers = Object.freeze({
  assist: {
    renderMeetingRecapBlock,
    renderAiNotesBlock,
    openLiveAssistant: () => {
      goToScreen('live');
      questions?.openTranscriptQuestions();
    },
    bindLiveSidePanels,
    watchReplyAssist,
    loadReadyRecaps: (sessionIds) => recaps.loadReadyRecaps(sessionIds),
    showRecapAfterSession: (entry) => recaps.showRecapAfterSession(entry),
    openTranscriptQuestions: () => questions?.openTranscriptQuestions(),
    // A file's transcript replaces the live one: the questions about the
    // one before go, and the panel closes on the way to the file list.
    clearTranscriptQuestions: () => questions?.forget(),
    hideTranscriptQuestions: () => questions?.closeTranscriptQuestions(),
  },
});
