// The changes made from the detail panel: bookmarks, merging two speakers,
// corrected lines and word marks. A row with a cloud copy changes the copy
// first, then the stored session; every step checks that the same row is
// still shown for the same owner (`guard`), else the write stops silently.
import { makeEditRows, computeLineEdits, applyLineEdits, remapBookmarks, renameSpeaker } from '../../shared/line-edits.js';
import { Abandoned, toggledBookmarks, sessionEditPlan } from './detail-model.js';
import { failedWith } from '../account.js';

// A change of a cloud copy: its answer ({} when it has none).
const change = async (request) => (await request.catch(failedWith('Request failed'))) ?? {};

// p: the panel's d (options), view(), item(), guard(state), redraw(target,
// state), status(text, kind), lib().
export function createDetailWrites(p) {
  const { d } = p;

  function ownerOrThrow() {
    const ownerId = d.currentOwner();
    if (!ownerId) throw new Error('no owner');
    return ownerId;
  }

  const saveSession = (target, edits, ownerId = ownerOrThrow()) => d.invoke('update_history_session_edits', { id: target.sessionId, ownerId, ...edits });

  // The lines of a row without a stored session live in the list's copy.
  function keepLines(target, state, lines) {
    state.lines = lines;
    if (target.cloudRaw) target.cloudRaw.transcript = lines;
    else if (!target.sessionId) p.lib().replaceLines(target.key, lines);
  }

  function keepBookmarks(target, state, list) {
    state.bookmarks = list;
    if (target.cloudRaw) target.cloudRaw.bookmarks = list;
    if (state.detail) state.detail.bookmarks = list;
  }

  async function runBusy(state, target, work) {
    const check = p.guard(state);
    state.busy = true;
    p.redraw(target, state);
    try {
      await work(check);
    } catch (error) {
      if (!(error instanceof Abandoned)) {
        d.log.warn('[Library] change not saved:', error);
        p.status(d.t('history.editFailed'), 'error');
      }
    } finally {
      state.busy = false;
      if (p.view() === state) p.redraw(p.item(), state);
    }
  }

  async function toggleBookmark(lineIndex) {
    const state = p.view();
    const target = p.item();
    if (!state || !target || state.busy) return;
    await runBusy(state, target, async (check) => {
      let list = toggledBookmarks(state.bookmarks, state.lines[lineIndex], lineIndex, { nowMs: d.now(), uuid: d.uuid });
      if (target.cloudRaw) {
        const answer = await change(d.account.recordings.setBookmarks(target.cloudRaw.serverId, list));
        check();
        if (Array.isArray(answer?.bookmarks)) list = answer.bookmarks;
      }
      if (target.sessionId) {
        await saveSession(target, { bookmarks: list });
        check();
      }
      keepBookmarks(target, state, list);
    });
  }

  async function mergeSpeakers(from = p.view()?.mergeFrom, to = p.view()?.mergeTo) {
    const state = p.view();
    const target = p.item();
    const a = String(from ?? '').trim();
    const b = String(to ?? '').trim();
    if (!state || !target || state.busy || a === '' || b === '' || a === b) return false;
    let done = false;
    await runBusy(state, target, async (check) => {
      const lines = renameSpeaker(state.lines, a, b);
      if (target.cloudTranscriptId) await change(d.account.transcripts.update(target.cloudTranscriptId, lines));
      else if (target.cloudRaw) await change(d.account.recordings.setTranscript(target.cloudRaw.serverId, lines));
      check();
      if (target.sessionId && state.detail) {
        const finalTokens = renameSpeaker(state.detail.finalTokens, a, b);
        const provisionalTokens = renameSpeaker(state.detail.provisionalTokens, a, b);
        await saveSession(target, { finalTokens, provisionalTokens });
        check();
        state.detail = { ...state.detail, finalTokens, provisionalTokens };
      }
      keepLines(target, state, lines);
      state.mergeFrom = '';
      state.mergeTo = '';
      p.status(d.t('history.speakerMergeSaved'), 'success');
      done = true;
      void p.lib().reloadLocal();
    });
    return done;
  }

  function startEditing() {
    const state = p.view();
    if (!state || state.busy) return;
    state.editing = true;
    state.rows = makeEditRows(state.lines);
    p.redraw(p.item(), state);
  }

  // Sends the edited lines to the cloud copy, the moved bookmarks after
  // them, then the edited tokens to the stored session unless only the
  // cloud copy takes them. `saved.cloud` tells what went out before a failure.
  async function writeEdits(target, state, edits, check, saved) {
    const { lines, indexMap } = applyLineEdits(state.lines, edits);
    const moved = remapBookmarks(state.bookmarks, indexMap);
    const bookmarksMoved = JSON.stringify(moved) !== JSON.stringify(state.bookmarks);
    const ownerId = target.sessionId ? ownerOrThrow() : null;
    const plan = target.sessionId
      ? sessionEditPlan({ lines: state.lines, detail: state.detail, edits, cloudCopy: Boolean(target.cloudRaw || target.cloudTranscriptId), settings: d.settings() })
      : { finalTokens: null, cloudOnly: false };
    if (target.cloudTranscriptId) await change(d.account.transcripts.update(target.cloudTranscriptId, lines));
    else if (target.cloudRaw) await change(d.account.recordings.setTranscript(target.cloudRaw.serverId, lines));
    saved.cloud = Boolean(target.cloudTranscriptId || target.cloudRaw);
    check();
    let bookmarks = moved;
    if (bookmarksMoved && target.cloudRaw) {
      const answer = await change(d.account.recordings.setBookmarks(target.cloudRaw.serverId, moved));
      check();
      if (Array.isArray(answer?.bookmarks)) bookmarks = answer.bookmarks;
    }
    if (target.sessionId && !plan.cloudOnly) {
      await saveSession(target, { finalTokens: plan.finalTokens, provisionalTokens: null, bookmarks: bookmarksMoved ? bookmarks : null }, ownerId);
      check();
      state.detail = { ...state.detail, finalTokens: plan.finalTokens ?? state.detail.finalTokens, bookmarks };
    }
    keepLines(target, state, lines);
    keepBookmarks(target, state, bookmarks);
    return plan.cloudOnly;
  }

  // Saves the editor's rows (or `rows` handed in).
  async function saveEdits(rows = p.view()?.rows) {
    const state = p.view();
    const target = p.item();
    if (!state || !target || state.busy) return;
    const edits = computeLineEdits(state.lines, rows);
    if (edits.length === 0) {
      state.editing = false;
      p.redraw(target, state);
      return;
    }
    const check = p.guard(state);
    const saved = { cloud: false };
    state.busy = true;
    try {
      const cloudOnly = await writeEdits(target, state, edits, check, saved);
      state.editing = false;
      // The list is read again first: its "… found" line would otherwise
      // replace the save's confirmation at once.
      await p.lib().reloadLocal();
      p.status(d.t(cloudOnly ? 'transcriptEdit.savedCloudOnly' : 'transcriptEdit.saved'), cloudOnly ? 'info' : 'success');
    } catch (error) {
      if (!(error instanceof Abandoned)) {
        d.log.warn('[Library] edit not saved:', error);
        if (saved.cloud) {
          // The cloud copy has the lines: the panel shows what it holds.
          keepLines(target, state, applyLineEdits(state.lines, edits).lines);
          state.editing = false;
          p.status(d.t('transcriptEdit.savedCloudPartly'), 'error');
        } else p.status(d.t('history.editFailed'), 'error');
      }
    } finally {
      state.busy = false;
      if (p.view() === state) p.redraw(target, state);
    }
  }

  // A new list of word marks shows at once; it is kept only when saved.
  async function saveHighlights(list) {
    const state = p.view();
    const target = p.item();
    if (!state || !target) return;
    const previous = state.highlights;
    const check = p.guard(state);
    const apply = (next) => {
      state.highlights = next;
      if (target.sessionId && d.store?.getState().wordHighlightsSessionId === target.sessionId) d.store.setWordHighlights(next);
      if (p.view() === state) p.redraw(target, state);
    };
    apply(list);
    try {
      if (target.sessionId) {
        await saveSession(target, { highlights: list });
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
      p.status(d.t('history.editFailed'), 'error');
    }
  }

  return { toggleBookmark, mergeSpeakers, startEditing, saveEdits, saveHighlights };
}
