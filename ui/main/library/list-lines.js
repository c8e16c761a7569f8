// The lines of the entries the list does not hold itself: cloud
// transcripts, media jobs and calls, fetched once per owner; an edit
// replaces them.
import { callLines, cloudLines, mediaJobLines } from './merge.js';
import { failedWith } from '../account.js';

// Where an entry's lines come from: the request to the account service and
// the reading of its answer; null for an entry whose lines the list holds.
export function lineSource(item, account) {
  if (item.type === 'transcript') {
    return {
      request: () => account.transcripts.get(item.cloudTranscriptId),
      // The answer has the transcript at its top or under `transcript`.
      read: (b) => cloudLines(b?.transcript && !Array.isArray(b.transcript) && !b.transcript.lines ? b.transcript : b),
    };
  }
  if (item.type === 'media') return { request: () => account.media.get(item.mediaRaw.id), read: (b) => mediaJobLines(b?.job ?? b) };
  if (item.type === 'call') return { request: () => account.calls.get(item.callRaw.id), read: (b) => callLines(b?.call ?? b) };
  return null;
}

// `forOwner(work)` runs a request for the owner of now (null when the owner
// changed meanwhile).
export function createLineCache(d, forOwner) {
  const cache = new Map();

  async function fetch(item) {
    if (cache.has(item.key)) return cache.get(item.key);
    const source = lineSource(item, d.account);
    if (!source) return null;
    const got = await forOwner(async () => source.read(await source.request().catch(failedWith('Transcript fetch failed'))));
    if (!got) return null;
    cache.set(item.key, got.answer);
    return got.answer;
  }

  return {
    fetch,
    replace: (key, lines) => cache.set(key, lines),
    cached: (key) => cache.get(key) ?? null,
    clear: () => cache.clear(),
  };
}
