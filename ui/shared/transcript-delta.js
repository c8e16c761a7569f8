// The transcript as the main window hands it to the overlay: the whole
// token list once, then only what changed. The main window's list only
// loses tokens at its head (the cap) and changes at its tail (new, replaced
// or re-sorted tokens), so a change is told as: drop `drop` tokens at the
// head, keep the next `keep`, then append `tokens`. Every message carries the
// next number of its series; a receiver that misses one asks for the whole
// list again.

// The change from `sent` (the list the receiver holds) to `current`, or
// null when only the whole list tells it (the head of `current` is not in
// `sent`).
export function listChange(sent, current) {
  if (!Array.isArray(sent) || !Array.isArray(current)) return null;
  if (sent.length === 0) return { drop: 0, keep: 0, tokens: current.slice() };
  if (current.length === 0) return null;
  const drop = sent.indexOf(current[0]);
  if (drop < 0) return null;
  let keep = 0;
  while (keep < current.length && drop + keep < sent.length && sent[drop + keep] === current[keep]) keep += 1;
  return { drop, keep, tokens: current.slice(keep) };
}

// The message for `current` after `sent` was the last list sent (none:
// the whole list). `seq` is the message's number.
export function transcriptMessage(seq, sent, current, provisionalTokens) {
  const change = sent ? listChange(sent, current) : null;
  if (!change) return { seq, full: true, finalTokens: current, provisionalTokens };
  return { seq, full: false, ...change, provisionalTokens };
}

const count = (v, max) => Number.isInteger(v) && v >= 0 && v <= max;

// The receiver's side. `held` is { seq, finalTokens, provisionalTokens }
// (seq null before the first whole list). Answers the new held state, or
// null when the message cannot be applied: it is not the next of the series,
// or does not fit the list held; the receiver then asks for the whole list.
export function applyTranscriptMessage(held, message, limit = Infinity) {
  if (!message || typeof message !== 'object') return null;
  const provisional = Array.isArray(message.provisionalTokens) ? message.provisionalTokens : [];
  const tail = (list) => (list.length > limit ? list.slice(list.length - limit) : list);
  if (message.full === true || message.seq === undefined) {
    // A whole list (or one from a sender without numbers) starts a series.
    const finals = Array.isArray(message.finalTokens) ? message.finalTokens : [];
    return { seq: Number.isInteger(message.seq) ? message.seq : null, finalTokens: tail(finals), provisionalTokens: provisional };
  }
  if (held.seq === null || message.seq !== held.seq + 1) return null;
  const list = held.finalTokens;
  if (!count(message.drop, list.length) || !count(message.keep, list.length - message.drop) || !Array.isArray(message.tokens)) return null;
  const finals = list.slice(message.drop, message.drop + message.keep);
  for (const token of message.tokens) finals.push(token);
  return { seq: message.seq, finalTokens: tail(finals), provisionalTokens: provisional };
}
