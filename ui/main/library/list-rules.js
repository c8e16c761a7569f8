// The rules of the Recordings list that need no page: the empty sources,
// what the list shows and which entry stays selected after a draw, the
// stored media-job links, the missing-audio schedule and the record one
// local session is uploaded as. Pure functions.
export const MISSING_AUDIO_EVERY_MS = 6 * 3_600_000;

export const emptySources = () => ({
  sessions: [], recordings: [], cloud: [], transcripts: [], jobs: [], jobLinks: {}, calls: [], aiSummaries: new Set(),
});

// What the list's body holds: 'empty' (no entry at all), 'unmatched' (none
// passes the filters) or 'rows'.
export function listBody(items, shown) {
  if (items.length === 0) return 'empty';
  return shown.length === 0 ? 'unmatched' : 'rows';
}

// The selection after a draw: the selected entry again (`refresh`, its item
// may have changed), else the first shown entry (`select`), else none
// (`clear`, only when something was selected), or null for nothing to do.
// A selected row can merge into another as the sources arrive (a cloud copy
// into its local session): the selection then starts again.
export function selectionAfter(items, shown, selectedKey) {
  const current = selectedKey === null ? null : items.find((i) => i.key === selectedKey) ?? null;
  if (current) return { refresh: current };
  if (shown.length > 0) return { select: shown[0].key };
  return selectedKey !== null ? { clear: true } : null;
}

// The stored links of media jobs to local sessions (job id → history id);
// anything but a plain object reads as none.
export const jobLinksOf = (value) => (value && typeof value === 'object' && !Array.isArray(value) ? value : {});

// True when the audio restore may run again: never run, an unreadable time,
// or six hours since.
export function missingAudioDue(stored, nowMs) {
  const last = Number(stored);
  return !(Number.isFinite(last) && last > 0 && nowMs - last < MISSING_AUDIO_EVERY_MS);
}

// The upload of one local session: its detail's fields over the summary's;
// recorded at its creation time, else its start, else now.
export function uploadRecord(summary, detail, { transcript, nowMs, organizationId }) {
  const start = Number(detail?.startedAtMs ?? summary.startedAtMs) || 0;
  const end = Number(detail?.endedAtMs ?? summary.endedAtMs) || 0;
  const created = Number(detail?.createdAtMs ?? summary.createdAtMs);
  const recordedMs = Number.isFinite(created) && created > 0 ? created : start > 0 ? start : nowMs;
  return {
    localId: summary.id,
    title: detail?.title ?? summary.title,
    duration: Math.max(0, Math.floor((end - start) / 1000)),
    languages: { source: 'auto', target: detail?.targetLanguage ?? summary.targetLanguage ?? null },
    mode: detail?.mode ?? summary.mode,
    transcript,
    bookmarks: detail?.bookmarks ?? [],
    highlights: detail?.highlights ?? [],
    recordedAt: new Date(recordedMs).toISOString(),
    organizationId,
  };
}
