// A file transcribed on this computer: the command's run with its progress
// events, the transcript shown in the live view and kept in the history
// (into the session it was picked for, else as a new one).
import { tokensFromSegments } from './media.js';
import { localResultMessage } from './flow-rules.js';

// f: the flow's parts (d, views, status, showProgress, showTokens, finish, fail).
export async function transcribeLocally(f, pick) {
  const { d, status } = f;
  status.setButtonsDisabled(true);
  try {
    status.setBar(4);
    const preparing = d.t('settings.mediaTranscriptionPreparing');
    status.setStatus(preparing);
    f.showProgress({ title: d.t('recordingsAi.modeLocal'), detail: preparing, percent: 4, hint: d.t('recordings.fileAutoSaves') });
    const result = await d.invoke('transcribe_media_file_cmd', { path: pick.path, sourceLanguage: pick.sourceLanguage });
    const tokens = tokensFromSegments(result?.segments, pick.sourceLanguage);
    if (tokens.length === 0) throw new Error(d.t('settings.mediaTranscriptionEmpty'));
    f.showTokens(tokens);
    status.setBar(100);
    const resultName = typeof result?.fileName === 'string' && result.fileName ? result.fileName : pick.fileName;
    let saved;
    if (pick.targetSessionId) saved = await d.history.replaceSessionTranscript(pick.targetSessionId, tokens);
    else saved = Boolean(await d.history.saveTranscribedFile(resultName, tokens, null));
    const file = pick.targetSessionId ? pick.fileName : resultName;
    const partial = result?.partial === true;
    const { key, tone } = localResultMessage({ partial, saved });
    // Only the first part of the file could be decoded: say how much.
    const values = partial
      ? { file, read: d.formatDuration(Number(result.durationMs) / 1000) || '…', total: d.formatDuration(Number(result.expectedMs) / 1000) || '…' }
      : { file };
    f.finish(d.format(key, values), tone);
  } catch (error) {
    f.fail(d.messageOf(error), { retry: true, toastMs: 7000 });
  } finally {
    status.setButtonsDisabled(false);
  }
}

// "media-transcription-progress", listened to once for the page's life.
export function onLocalProgress(f, payload) {
  const { d, status } = f;
  const p = d.clampPercent(Number(payload?.percent ?? 0));
  const phase = payload?.phase;
  const show = (text, percent) => {
    status.setStatus(text);
    f.showProgress({ title: d.t('recordingsAi.modeLocal'), detail: text, percent, hint: d.t('recordings.fileAutoSaves') });
  };
  if (phase === 'preparing') {
    status.setBar(Math.max(6, p));
    show(d.t('settings.mediaTranscriptionPreparing'), Math.max(6, p));
  } else if (phase === 'transcribing') {
    status.setBar(p);
    const processed = d.formatDuration(Number(payload?.processedMs) / 1000) || '…';
    const total = d.formatDuration(Number(payload?.totalMs) / 1000) || '…';
    show(d.format('settings.mediaTranscriptionRunning', { processed, total }), p);
  } else if (phase === 'completed') {
    status.setBar(p);
  }
}
