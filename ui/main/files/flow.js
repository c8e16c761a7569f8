// The file transcription flow of the main window: one audio or video file,
// measured, transcribed on this computer or in the cloud (optionally
// translated), shown in the live view and kept in the local history. The
// small dialog shows the file card, the mode choice, progress, errors with a
// retry, and the account's recent cloud files. Every name and message goes in
// as text, never as markup. The rules live in flow-rules.js, the dialog in
// flow-dialog.js and its views in flow-views.js, the runs in flow-local.js
// and flow-cloud.js; this module holds the flow's parts and picking a file.
import { fileNameOf } from './media.js';
import { failureText, startLanguage } from './flow-rules.js';
import { createFlowStatus } from './flow-status.js';
import { createFlowDialog } from './flow-dialog.js';
import { createFlowViews } from './flow-views.js';
import { transcribeLocally, onLocalProgress } from './flow-local.js';
import {
  transcribeInCloud, applyCloudJob, openCloudJob, exportCloudJob, showCloudFiles,
} from './flow-cloud.js';

function newPick(path, options, sourceLanguage) {
  return {
    path,
    fileName: (typeof options.title === 'string' && options.title) || fileNameOf(path),
    targetSessionId: typeof options.sessionId === 'string' && options.sessionId ? options.sessionId : null,
    sizeBytes: null,
    durationMs: null,
    checking: true,
    sourceLanguage,
  };
}

// The parts the flow's modules share: `pending` is the pick waiting for a
// mode, `remembered` the last mode started ({pick, mode, target}).
function flowParts(d) {
  const f = { d, pending: null, remembered: null, status: createFlowStatus(d) };
  f.closeDialog = () => {
    f.pending = null;
    f.dialog.hide();
  };
  f.dialog = createFlowDialog(d, f.closeDialog);
  f.showProgress = (options) => f.dialog.show(f.views.progressView(options), { open: false });
  f.fail = (message, { retry, toastMs }) => {
    const text = failureText(d.t('settings.mediaTranscriptionFailed'), d.localize(message));
    f.status.setStatus(text, 'error');
    f.dialog.show(f.views.errorView(text, retry));
    d.toast(text, 'error', toastMs);
  };
  // `tone`: "success", "warning" (a file read only in part) or "error".
  f.finish = (text, tone) => {
    f.status.setStatus(text, tone === 'success' ? 'success' : 'error');
    d.closeSettings();
    f.closeDialog();
    d.goTo('live');
    d.toast(text, tone, tone === 'success' ? 6000 : 9000);
    d.openAiPanel();
  };
  f.showTokens = (tokens) => {
    d.store.replaceTranscript(tokens);
    d.clearAiConversation();
  };
  f.runMode = (pick, mode, target) => {
    f.remembered = { pick, mode, target: mode === 'cloud-translate' ? target : null };
    return mode === 'local' ? transcribeLocally(f, pick) : transcribeInCloud(f, pick, f.remembered.target);
  };
  f.chooseMode = (pick, mode, target) => {
    if (!f.pending || f.pending !== pick || pick.checking) return;
    f.pending = null;
    void f.runMode(pick, mode, target);
  };
  f.changeMode = () => {
    f.pending = f.remembered.pick;
    f.dialog.show(f.views.modeChoiceView(f.pending));
  };
  f.showCloudFiles = () => showCloudFiles(f);
  f.openCloudJob = (id) => openCloudJob(f, id);
  f.exportCloudJob = (id, format) => exportCloudJob(f, id, format);
  f.views = createFlowViews(f);
  return f;
}

// Picks a file (or takes `path`), shows it while it is measured, then offers
// the modes; refused while a live session runs.
async function openFileFlow(f, path, options = {}) {
  const { d, status, dialog, views } = f;
  status.setButtonsDisabled(true);
  try {
    if (d.isLiveRunning()) {
      const text = d.t('settings.mediaTranscriptionStopLiveFirst');
      status.setStatus(text, 'error');
      dialog.show(views.errorView(text, false));
      return;
    }
    let chosen = typeof path === 'string' && path !== '' ? path : await d.pickFile();
    if (Array.isArray(chosen)) chosen = chosen[0];
    if (typeof chosen !== 'string' || chosen === '') return;
    const pick = newPick(chosen, options, startLanguage([d.liveSource(), d.settings()?.sourceLanguageHints?.[0]], d.languages));
    f.pending = pick;
    dialog.show(views.checkingView(pick));
    const [durationMs, sizeBytes] = await Promise.all([d.probeDuration(chosen), d.fileSize(chosen)]);
    if (f.pending !== pick) return;
    pick.durationMs = durationMs ?? null;
    pick.sizeBytes = sizeBytes ?? null;
    pick.checking = false;
    dialog.show(views.modeChoiceView(pick), { open: false });
  } catch (error) {
    const text = failureText(d.t('settings.mediaTranscriptionFailed'), d.localize(d.messageOf(error)));
    status.setStatus(text, 'error');
    dialog.show(views.errorView(text, false));
    d.toast(text, 'error', 7000);
  } finally {
    status.setButtonsDisabled(false);
  }
}

// A file dropped on the live panel, unless the flow cannot take it now.
function dropOnLive(f, paths, pickSupported) {
  const { d } = f;
  const path = pickSupported(paths);
  let refusal = null;
  if (!path) refusal = ['live.dropUnsupported', 'error'];
  else if (d.isLiveRunning()) refusal = ['settings.mediaTranscriptionStopLiveFirst', 'error'];
  else if (f.status.busy()) refusal = ['live.dropBusy', 'warning'];
  if (refusal) d.toast(d.t(refusal[0]), refusal[1], 6000);
  else void openFileFlow(f, path);
}

export function createFileFlow(d) {
  const f = flowParts(d);
  const open = (path, options) => openFileFlow(f, path, options);
  return {
    openFileFlow: open,
    startFileTranscription: open,
    onLocalProgress: (payload) => onLocalProgress(f, payload),
    applyCloudJob: (job, fallbackLanguage) => applyCloudJob(f, job, fallbackLanguage),
    openCloudJob: f.openCloudJob,
    showCloudFiles: f.showCloudFiles,
    dropOnLive: (paths, pickSupported) => dropOnLive(f, paths, pickSupported),
    closeDialog: f.closeDialog,
    isBusy: f.status.busy,
    redraw: () => f.dialog.redraw(),
  };
}
