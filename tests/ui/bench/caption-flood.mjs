// The messages of a busy two-speaker session as the cloud service sends
// them, about ten a second: each line's words arrive provisional twice, then
// final with the endpoint; every third line's translation follows, stamped
// with its source's start and segment. Shared by the live-page benchmarks.
export const MESSAGE_INTERVAL_MS = 100;

const WORDS = ['we', 'ship', 'the', 'update', 'on', 'monday', 'after', 'review', 'with', 'the', 'team', 'and', 'then', 'measure'];

// The name of line `i` in letters ("Line bab"): the text clean-up leaves
// letters alone where it would write a number its own way.
export const lineTag = (i) => `Line ${[...i.toString(26).padStart(3, '0')].map((c) => 'abcdefghijklmnopqrstuvwxyz'[parseInt(c, 26)]).join('')} `;

// Line `i`: its text in two halves, who says it and when (a line every
// `stepMs`).
function lineOf(i, stepMs) {
  const pick = (k) => WORDS[(i * 7 + k * 3) % WORDS.length];
  const head = `${lineTag(i)}${pick(0)} ${pick(1)}`;
  const rest = ` ${pick(2)} ${pick(3)} ${pick(4)}.`;
  return { head, rest, speaker: String(1 + (i % 2)), at: i * stepMs, segment: `seg-${i}` };
}

const token = (text, startMs, endMs, speaker, segment, extra = {}) => ({
  text, is_final: true, start_ms: startMs, end_ms: endMs, speaker, language: 'en', segment_id: segment, ...extra,
});

// The service's messages for line `i`, in order. A line spans `stepMs`
// of the audio; the program drops a result timed past the audio it has sent,
// so a flood into the real program keeps its lines short.
export function lineMessages(i, stepMs = 1000) {
  const { head, rest, speaker, at, segment } = lineOf(i, stepMs);
  const half = (2 * stepMs) / 5;
  const end = 2 * half;
  const messages = [
    { tokens: [token(head, at, at + half, speaker, segment, { is_final: false })] },
    { tokens: [token(head, at, at + half, speaker, segment, { is_final: false }), token(rest, at + half, at + end, speaker, segment, { is_final: false })] },
    { tokens: [token(head, at, at + half, speaker, segment), token(rest, at + half, at + end, speaker, segment)], endpoint: true },
  ];
  if (i % 3 === 2) {
    messages.push({
      tokens: [token(`Dòng ${i} đã dịch xong.`, at, at + end, speaker, segment, { language: 'vi', source_language: 'en', translation_status: 'translation' })],
      endpoint: true,
    });
  }
  return messages;
}

// The final lines only (for filling the transcript up to the token cap).
export function finalOnly(i, stepMs = 1000) {
  return lineMessages(i, stepMs).filter((m) => m.tokens.every((t) => t.is_final));
}
