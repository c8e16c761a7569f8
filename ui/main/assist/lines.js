// A stored transcript as the AI requests take it: one line per run of one
// speaker's words, translations left out, a line closed once it passed
// 400 characters.
const LINE_CHARS = 400;
export const NOTES_MAX_LINES = 2000;
export const NOTES_MAX_CHARS = 90000;

export function isTranslationToken(token) {
  const status = token?.translationStatus ?? token?.translation_status;
  return status === 'translation' || status === 'translated';
}

const finiteOrNull = (value) => {
  if (value === null || value === undefined || value === '' || typeof value === 'boolean') return null;
  const n = Number(value);
  return Number.isFinite(n) ? n : null;
};

// [{speaker, original, startMs}] from a session's final tokens.
export function buildTranscriptLines(tokens) {
  const lines = [];
  let current = null;
  for (const token of Array.isArray(tokens) ? tokens : []) {
    if (!token || isTranslationToken(token)) continue;
    const text = typeof token.text === 'string' ? token.text : '';
    if (!text.trim()) continue;
    const speaker = token.speaker === undefined || token.speaker === null || token.speaker === '' ? null : String(token.speaker);
    if (!current || current.speaker !== speaker || current.original.length > LINE_CHARS) {
      current = { speaker, original: '', startMs: finiteOrNull(token.startMs) };
      lines.push(current);
    }
    current.original += text;
  }
  return lines.map((line) => ({ ...line, original: line.original.trim() })).filter((line) => line.original);
}

// The lines an AI notes request carries: numbered, times of 0 or more only,
// at most 2,000 lines and about 90,000 characters (the line that crosses the
// limit is still sent). `total` is the count before clipping.
export function notesRequestLines(lines) {
  const all = Array.isArray(lines) ? lines : [];
  const sent = [];
  let chars = 0;
  for (const line of all) {
    if (sent.length >= NOTES_MAX_LINES || chars > NOTES_MAX_CHARS) break;
    const startMs = finiteOrNull(line.startMs);
    sent.push({ index: sent.length, speaker: line.speaker ?? null, original: line.original, startMs: startMs !== null && startMs >= 0 ? startMs : null });
    chars += line.original.length;
  }
  return { lines: sent, total: all.length };
}
