// Transcript time against video time of a screen recording, and the
// transcript lines shown beside the video. The video starts before the
// session's audio (its offset), and recorders that keep paused stretches in
// the video shift everything after a pause by the pause's length.
const NEW_LINE_GAP_MS = 2000;
const TRANSLATION_STATUSES = new Set(['translation', 'translated']);

const finite = (value) => typeof value === 'number' && Number.isFinite(value);

// Lines {startMs, endMs, speaker, original, translated} from final tokens.
export function buildVideoTranscriptLines(tokens) {
  const lines = [];
  let line = null;
  let latestEnd = 0;
  let translated = false;
  for (const token of Array.isArray(tokens) ? tokens : []) {
    const text = typeof token?.text === 'string' ? token.text : String(token?.text ?? '');
    if (text === '') continue;
    if (TRANSLATION_STATUSES.has(String(token.translationStatus ?? '').toLowerCase())) {
      if (line) {
        line.translated += text;
        translated = true;
      }
      continue;
    }
    const start = finite(token.startMs) ? token.startMs : latestEnd;
    const end = finite(token.endMs) ? token.endMs : start;
    const speaker = token.speaker === undefined || token.speaker === null ? '' : String(token.speaker);
    if (!line || translated || speaker !== line.speaker || start > latestEnd + NEW_LINE_GAP_MS) {
      line = { startMs: Math.max(0, start), endMs: Math.max(0, end), speaker, original: '', translated: '' };
      lines.push(line);
      translated = false;
    }
    line.original += text;
    if (end > line.endMs) line.endMs = end;
    if (end > latestEnd) latestEnd = end;
  }
  return lines
    .map((l) => ({ ...l, original: l.original.trim(), translated: l.translated.trim() }))
    .filter((l) => l.original !== '' || l.translated !== '');
}

function effectivePauses(timing) {
  const list = Array.isArray(timing?.pauses) ? timing.pauses : [];
  return list
    .filter((p) => finite(p?.atMs) && finite(p?.durationMs) && p.durationMs > 0)
    .sort((a, b) => a.atMs - b.atMs);
}

const offsetOf = (timing) => Math.max(0, Number(timing?.audioOffsetMs) || 0);

export function transcriptToVideoMs(transcriptMs, timing) {
  const v = Math.max(0, Number(transcriptMs) || 0) + offsetOf(timing);
  if (!timing?.pausesKeptInVideo) return v;
  let added = 0;
  for (const pause of effectivePauses(timing)) {
    if (!(v + added > pause.atMs)) break;
    added += pause.durationMs;
  }
  return v + added;
}

export function videoToTranscriptMs(videoMs, timing) {
  const v = Math.max(0, Number(videoMs) || 0);
  let t = v - offsetOf(timing);
  if (timing?.pausesKeptInVideo) {
    for (const pause of effectivePauses(timing)) {
      if (!(v > pause.atMs)) break;
      t -= Math.min(pause.durationMs, v - pause.atMs);
    }
  }
  return Math.max(0, t);
}

// The index of the line spoken at video time `videoMs`, or -1.
export function activeLineAt(lines, videoMs, timing) {
  if (!Array.isArray(lines) || lines.length === 0 || Number(videoMs) < offsetOf(timing)) return -1;
  const t = videoToTranscriptMs(videoMs, timing);
  if (t < lines[0].startMs) return -1;
  let low = 0;
  let high = lines.length - 1;
  while (low < high) {
    const mid = Math.ceil((low + high) / 2);
    if (lines[mid].startMs <= t) low = mid;
    else high = mid - 1;
  }
  return low;
}
