// Whether a piece of transcript asks something, in English or Vietnamese.
const WH_START = /^(what|why|how|who|whom|whose|when|where|which)\b/i;
// An auxiliary followed by a pronoun asks only where a sentence begins:
// "Is it raining" asks, "This is it." does not.
const AUX_PRONOUN = /(?:^|[.!?。！？…]\s*|\n\s*)(?:can|could|would|will|should|do|does|did|is|are|was|were)\s+(?:you|i|we|they|he|she|it)\b/i;
const VI_END = /(?:không|chưa)[.,!]?$/;
const VI_PHRASES = ['là gì', 'làm sao', 'thế nào', 'tại sao', 'vì sao', 'bao nhiêu', 'bao lâu', 'ở đâu', 'khi nào', 'ai là', 'có phải', 'phải không', 'đúng không', 'được không', 'hay không'];

export function isQuestion(text) {
  const trimmed = String(text ?? '').normalize('NFC').trim();
  if (!trimmed) return false;
  if (/[?？]\s*$/.test(trimmed)) return true;
  if (WH_START.test(trimmed) || AUX_PRONOUN.test(trimmed)) return true;
  const lower = trimmed.toLowerCase();
  return VI_END.test(lower) || VI_PHRASES.some((phrase) => lower.includes(phrase));
}
