// The detail panel's moves into the live screen: a stored session opened
// there, replayed a few lines at a time, or any row handed to the assistant.
// A running live session is stopped first, when the user agrees.
import { cleanHighlights } from '../../shared/word-marks.js';
import { cloudLines } from './merge.js';
import { errorText, linesAsTokens } from './detail-model.js';

export const REPLAY_BATCH = 3;
export const REPLAY_STEP_MS = 150;
export const LOADED_MARK_MS = 2000;

const asFinal = (token) => ({ ...token, isFinal: true });

// p: the panel's d (options), item(), status(text, kind), lib(), loadSession(id).
export function createDetailLive(p) {
  const { d } = p;
  const addFinals = (tokens) => d.store.addTranscriptResponse({ tokens: tokens.map(asFinal), endpoint: false, finished: false });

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

  // The open button says "loaded" for a moment.
  function markLoaded() {
    const button = d.el('history-open-live-btn');
    if (!button) return;
    const before = button.innerHTML;
    button.textContent = `✓ ${d.t('common.loaded').toUpperCase()}`;
    d.setTimeout(() => { button.innerHTML = before; }, LOADED_MARK_MS);
  }

  async function openInLive(target = p.item()) {
    if (target?.type !== 'session' || !(await stopRunningSession())) return;
    try {
      const detail = await p.loadSession(target.sessionId);
      const finals = detail?.finalTokens ?? [];
      if (finals.length > 0) {
        d.store.clearTranscript();
        for (const token of finals) addFinals([token]);
        d.store.setWordHighlights(cleanHighlights(detail.highlights ?? []));
        d.bindHighlights(target.sessionId);
      }
      markLoaded();
      const text = d.t('recordings.loadedIntoLive');
      d.toast(text, 'success', 3000);
      p.status(text, 'success');
      d.showLiveScreen();
    } catch (error) {
      p.status(d.format('history.loadFailed', { error: errorText(error) }), 'error');
    }
  }

  // Adds `finals` REPLAY_BATCH at a time, REPLAY_STEP_MS apart.
  function feed(finals) {
    return new Promise((resolve) => {
      let at = 0;
      const step = () => {
        addFinals(finals.slice(at, at + REPLAY_BATCH));
        at += REPLAY_BATCH;
        if (at < finals.length) d.setTimeout(step, REPLAY_STEP_MS);
        else resolve();
      };
      d.setTimeout(step, REPLAY_STEP_MS);
    });
  }

  async function replay(target = p.item()) {
    if (target?.type !== 'session' || !(await stopRunningSession())) return;
    try {
      const finals = (await p.loadSession(target.sessionId))?.finalTokens ?? [];
      if (finals.length === 0) {
        p.status(d.t('history.noTokensToReplay'), 'info');
        return;
      }
      d.store.clearTranscript();
      d.showLiveScreen();
      d.toast(d.t('status.historyReplaying'), 'info', 2000);
      await feed(finals);
      d.toast(d.t('recordings.replayComplete'), 'success', 2000);
    } catch (error) {
      p.status(d.format('history.replayFailed', { error: errorText(error) }), 'error');
    }
  }

  async function tokensOf(target) {
    if (target.type === 'session') return (await p.loadSession(target.sessionId))?.finalTokens ?? [];
    const fetched = target.type === 'transcript' || target.type === 'media' || target.type === 'call';
    const lines = fetched ? (await p.lib().fetchLines(target)) ?? [] : cloudLines(target.cloudRaw);
    return linesAsTokens(lines, fetched);
  }

  async function askAi(target = p.item()) {
    if (!target || !(await stopRunningSession())) return;
    try {
      const tokens = await tokensOf(target);
      d.store.clearTranscript();
      addFinals(tokens);
      d.showLiveScreen();
      d.openAssistant();
    } catch (error) {
      p.status(d.format('history.openAiFailed', { error: errorText(error) }), 'error');
    }
  }

  return { openInLive, replay, askAi };
}
