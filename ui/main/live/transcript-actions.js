// What the user does with the whole transcript: copy it, export it to a file
// (the speakers by their names) and clear it.
import { translate, formatMessage, errorMessageOf } from '../../shared/index.js';
import { transcriptCopyText } from '../../shared/transcript-render.js';
import { writeClipboard } from '../clipboard.js';
import { $ } from './context.js';
import { confirmClearTranscript } from './dialogs.js';
import { showLiveNotice } from './notices.js';
import { stopSpeech } from './speech-output.js';
import { exportPayload } from './rules.js';

async function copyTranscript(live) {
  const state = live.store.getState();
  const text = transcriptCopyText(state.finalTokens, state.settings);
  if (!text) return;
  const status = $('export-status');
  try {
    await writeClipboard(text);
    if (status) status.textContent = translate('transcript.copied');
    showLiveNotice(live, translate('transcript.copied'), 2000, 'success');
  } catch (error) {
    console.warn('[Live] copy failed:', error);
  }
}

// Answers the command's result (the file written), or null when there was
// nothing to export or the export failed; the status line says which.
export async function exportTranscript(live, format) {
  const state = live.store.getState();
  const status = $('export-status');
  const say = (text, kind) => {
    if (status) {
      status.textContent = text;
      status.dataset.kind = kind;
    }
  };
  if (state.finalTokens.length === 0 && state.provisionalTokens.length === 0) {
    say(translate('transcript.nothingToExport'), 'error');
    return null;
  }
  const upper = String(format).toUpperCase();
  say(formatMessage('transcript.exporting', { format: upper }), 'info');
  try {
    const result = await live.invoke('export_transcript', { payload: exportPayload(format, state) });
    const text = formatMessage('transcript.exportSaved', { format: upper, path: result?.path ?? '' });
    say(text, 'success');
    showLiveNotice(live, text, 2800, 'success');
    return result;
  } catch (error) {
    const text = formatMessage('transcript.exportFailed', { error: errorMessageOf(error) });
    say(text, 'error');
    showLiveNotice(live, text, 3200, 'error');
    return null;
  }
}

// A transcript with words in it is cleared only after the user agrees.
async function clearTranscript(live) {
  const state = live.store.getState();
  if (state.finalTokens.length > 0 || state.provisionalTokens.length > 0) {
    if (!(await confirmClearTranscript())) return;
  }
  stopSpeech(live);
  try {
    await live.invoke('clear_transcript', {});
  } catch (error) {
    console.warn('[Live] clear_transcript failed:', error);
  }
  live.store.clearTranscript();
  const assist = $('assist-suggestions');
  if (assist) assist.textContent = translate('assist.waitingTranscript');
}

export function bindTranscriptActions(live) {
  $('copy-text-btn')?.addEventListener('click', () => void copyTranscript(live));
  $('clear-transcript-btn')?.addEventListener('click', () => void clearTranscript(live));
}
