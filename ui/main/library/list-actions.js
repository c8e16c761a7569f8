// The Recordings list's list-wide actions: the upload of local sessions not
// in the account yet ("Sync all"), the missing-audio restore, retention,
// deleting one session and the media-job link setter. Each run remembers
// the owner and generation at its start and stops quietly when they change.
import { retentionDays, olderThanCount } from './filters.js';
import { missingAudioDue, uploadRecord, jobLinksOf } from './list-rules.js';
import { flatDetail } from './detail-model.js';
import { transcriptLines } from '../../shared/transcript-render.js';
import { RECORDINGS_STORE } from '../shell-services.js';
import { failedWith } from '../account.js';

export const MISSING_AUDIO_KEY = 'parlevo-missing-audio-checked-at:';
export const DELETED_BUBBLE_MS = 2500;
const DEVICE_ID = 'desktop-app';

export const mediaJobLinksKey = (owner) => `mediaJobLinks:${owner}`;
export const errorText = (error) => (error instanceof Error ? error.message : String(error ?? ''));

// `list`: the list's own parts the actions use: status(text, kind),
// query(), reloadLocal(), refreshCloud(), clearSelection(), sessions() (the
// local sessions listed) and linksChanged(links).
export function createListActions(d, list) {
  // The owner of now, with a check that they still are.
  function run() {
    const owner = d.currentOwner();
    const generation = d.ownerGeneration();
    return { owner, ours: () => owner === d.currentOwner() && generation === d.ownerGeneration() };
  }

  async function uploadsFor(sessions, ours) {
    const listed = await d.account.recordings.list().catch(failedWith('Cloud recordings fetch failed'));
    if (!ours()) return null;
    const cloudIds = new Set((listed?.recordings ?? []).map((r) => r?.localId).filter(Boolean));
    const linked = new Set(d.recordingEntries().map((e) => e.historySessionId));
    const records = [];
    for (const summary of sessions) {
      if (linked.has(summary.id) || cloudIds.has(summary.id)) continue;
      const detail = flatDetail(await d.invoke('get_history_session', { id: summary.id }));
      if (!ours()) return null;
      records.push(uploadRecord(summary, detail, {
        transcript: transcriptLines(detail?.finalTokens, d.settings()), nowMs: d.now(), organizationId: d.workspaceOf(summary.id),
      }));
    }
    return records;
  }

  async function syncAll() {
    const { owner, ours } = run();
    try {
      const sessions = await d.invoke('list_history_sessions', { query: list.query() });
      if (!ours()) return;
      if (!Array.isArray(sessions) || sessions.length === 0) {
        list.status(d.t('history.noLocalSessions'), 'info');
        return;
      }
      if (!d.isSignedIn() || !owner) return;
      list.status(d.t('history.syncing'), 'info');
      const records = await uploadsFor(sessions, ours);
      if (!records) return;
      if (records.length > 0) {
        const answer = await d.account.recordings.sync(records, DEVICE_ID).catch(failedWith('Cloud sync failed'));
        const failed = (answer?.results ?? []).find((r) => r?.error);
        if (failed) throw new Error(`Cloud sync failed (${failed.error})`);
      }
      if (!ours()) return;
      list.status(d.t('history.syncCompleted'), 'success');
      void list.refreshCloud();
    } catch (error) {
      if (ours()) list.status(d.format('history.syncFailed', { error: errorText(error) }), 'error');
    }
  }

  // Supplies the audio of cloud recordings that lack it, at most every six
  // hours per owner.
  async function restoreMissingAudio() {
    const { owner, ours } = run();
    if (!owner || !d.isSignedIn() || !d.isOnline()) return 0;
    const key = `${MISSING_AUDIO_KEY}${owner}`;
    if (!missingAudioDue(d.storage?.getItem(key), d.now())) return 0;
    const going = () => ours() && d.isSignedIn();
    const body = await d.account.recordings.missingAudio().catch(failedWith('Missing audio fetch failed'));
    const wanted = Array.isArray(body?.recordings) ? body.recordings : [];
    let restored = 0;
    for (const record of wanted) {
      if (!going()) return restored;
      const entry = d.recordingEntries().find((e) => e.id === record?.localId && e.audioPath);
      if (!entry) continue;
      try {
        const audioBase64 = await d.invoke('read_audio_file_base64_cmd', { path: entry.audioPath });
        if (!going()) return restored;
        await d.account.recordings.restoreAudio({ localId: record.localId, mimeType: 'audio/wav', audioBase64 }).catch(failedWith('Restore failed'));
        restored += 1;
      } catch (error) {
        d.log.warn('[Library] audio not restored:', record?.localId, error);
      }
    }
    if (going()) d.storage?.setItem(key, String(d.now()));
    return restored;
  }

  async function applyRetention() {
    const input = d.el('history-retention-input');
    const days = retentionDays(input?.value);
    if (input) input.value = String(days);
    if (days <= 0) return;
    const count = olderThanCount(list.sessions(), days, d.now());
    const yes = await d.confirm({
      id: 'history-retention-title',
      title: 'recordings.retentionConfirmTitle',
      body: d.format('recordings.retentionConfirmBody', { days, count }),
      confirm: 'recordings.retentionConfirmOk',
      danger: true,
    });
    if (!yes) return;
    try {
      const removed = await d.invoke('apply_history_retention', { retentionDays: days });
      list.status(d.format('history.retentionApplied', { count: Number(removed) || 0 }), 'success');
      await list.reloadLocal();
    } catch (error) {
      list.status(d.format('history.retentionFailed', { error: errorText(error) }), 'error');
    }
  }

  async function deleteSession(item) {
    try {
      await d.invoke('delete_history_session', { id: item.sessionId });
      list.clearSelection();
      list.status(d.t('settings.sessionDeleted'), 'success');
      d.toast(d.t('settings.sessionDeleted'), 'success', DELETED_BUBBLE_MS);
      await list.reloadLocal();
      return true;
    } catch (error) {
      list.status(d.format('history.deleteFailed', { error: errorText(error) }), 'error');
      return false;
    }
  }

  async function readJobLinks() {
    const owner = d.currentOwner();
    if (!owner || !d.storeFile) return {};
    return jobLinksOf(await d.storeFile(RECORDINGS_STORE).get(mediaJobLinksKey(owner)));
  }

  // The link setter of the file transcription flow: the job id names the
  // local session it was saved as, or made for.
  async function setMediaJobLink(jobId, historyId) {
    const owner = d.currentOwner();
    if (!owner || !d.storeFile) return;
    const file = d.storeFile(RECORDINGS_STORE);
    const links = (await file.get(mediaJobLinksKey(owner))) ?? {};
    const next = { ...jobLinksOf(links), [String(jobId)]: String(historyId) };
    await file.set(mediaJobLinksKey(owner), next);
    await file.save();
    if (owner === d.currentOwner()) list.linksChanged(next);
  }

  return { syncAll, restoreMissingAudio, applyRetention, deleteSession, readJobLinks, setMediaJobLink };
}
