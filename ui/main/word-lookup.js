// The dictionary look-up of the word menu and tooltip: one client per window,
// with a cache of outcomes, shared requests in flight and a pause after the
// account's look-up limit is reached. Look-ups never throw: every answer is
// an outcome.
import { passesWordTest, readDictionaryEntry, languageKey, MAX_CONTEXT_LENGTH } from '../shared/word-marks.js';
import { AccountApiError } from './account/resources.js';

export const LOOKUP_CACHE_LIMIT = 300;
export const LIMIT_PAUSE_MS = 120000;
export const FAILURE_CACHE_MS = 30000;
const DAILY_LIMIT_CODE = 'WORD_LOOKUP_DAILY_LIMIT';

// Outcomes: { kind: 'entry', entry }, { kind: 'unavailable' }, { kind: 'limit' },
// { kind: 'offline' } (nothing was asked: no network), { kind: 'skipped' }
// (nothing was asked: signed out, privacy mode, or cleared meanwhile).
const UNAVAILABLE = Object.freeze({ kind: 'unavailable' });
const LIMIT = Object.freeze({ kind: 'limit' });
const OFFLINE = Object.freeze({ kind: 'offline' });
const SKIPPED = Object.freeze({ kind: 'skipped' });

export class WordLookupError extends Error {
  constructor(status, code) {
    super(`Word lookup HTTP ${status}${code ? ` (${code})` : ''}`);
    this.status = status;
    this.code = code ?? null;
  }
}

// The request for a word of a line: null when a language is missing.
// `anchor` (line key and occurrence) identifies a highlight's request.
export function lookupRequest({ word, lineLang, languages = {}, uiLanguage, context = '', anchor = null }) {
  const lang = languageKey(lineLang) ?? languageKey(languages.source);
  const targetLang = languageKey(languages.target) ?? languageKey(uiLanguage);
  if (!lang || !targetLang) return null;
  return { word, lang, targetLang, context: String(context ?? ''), anchor };
}

function cacheKey({ word, lang, targetLang, context, anchor }) {
  if (anchor) return ['occurrence', `${anchor.lineKey}#${anchor.occurrence}`, lang, word, targetLang].join('\u0000');
  return ['sentence', lang, word, targetLang, context].join('\u0000');
}

// `lookupWord(body, signal)` is the account client's look-up: the answer's
// body, or an AccountApiError when refused. A word leaves the
// machine only when signed in, online and not in privacy mode (which keeps
// everything on this machine).
export function createWordLookupClient({
  lookupWord, signedIn = () => true, online = () => true, privacyMode = () => false, now = () => Date.now(),
}) {
  const cache = new Map();
  const inFlight = new Map();
  let limitUntil = 0;
  let generation = 0;

  const remember = (key, outcome, ttl) => {
    cache.delete(key);
    cache.set(key, { outcome, expiresAt: ttl === null ? Infinity : now() + ttl });
    while (cache.size > LOOKUP_CACHE_LIMIT) cache.delete(cache.keys().next().value);
  };

  const cached = (key) => {
    const hit = cache.get(key);
    if (!hit) return null;
    cache.delete(key);
    if (hit.expiresAt <= now()) return null;
    cache.set(key, hit);
    return hit.outcome;
  };

  async function request(key, req) {
    const startedIn = generation;
    const abort = new AbortController();
    const entry = { abort, promise: null };
    entry.promise = (async () => {
      try {
        const body = await lookupWord({ word: req.word, lang: req.lang, targetLang: req.targetLang, context: req.context }, abort.signal)
          .catch((error) => {
            throw error instanceof AccountApiError ? new WordLookupError(error.status, error.code || null) : error;
          });
        if (startedIn !== generation) return SKIPPED;
        const outcome = { kind: 'entry', entry: readDictionaryEntry(body) };
        remember(key, outcome, null);
        return outcome;
      } catch (error) {
        if (startedIn !== generation || abort.signal.aborted) return SKIPPED;
        if (error instanceof WordLookupError && (error.status === 429 || error.code === DAILY_LIMIT_CODE)) {
          limitUntil = now() + LIMIT_PAUSE_MS;
          remember(key, LIMIT, LIMIT_PAUSE_MS);
          return LIMIT;
        }
        remember(key, UNAVAILABLE, FAILURE_CACHE_MS);
        return UNAVAILABLE;
      } finally {
        if (inFlight.get(key) === entry) inFlight.delete(key);
      }
    })();
    inFlight.set(key, entry);
    return entry.promise;
  }

  return {
    // The cached outcome of a request, without asking the service.
    peek(req) {
      if (!req) return null;
      return cached(cacheKey(req));
    },

    async lookup(req) {
      if (!req || !passesWordTest(req.word) || !req.lang || !req.targetLang || String(req.context ?? '').length > MAX_CONTEXT_LENGTH) return UNAVAILABLE;
      const key = cacheKey(req);
      const hit = cached(key);
      if (hit) return hit;
      if (!signedIn() || privacyMode()) return SKIPPED;
      if (!online()) return OFFLINE;
      if (now() < limitUntil) return LIMIT;
      const pending = inFlight.get(key);
      if (pending) return pending.promise;
      return request(key, req);
    },

    // Aborts the requests in flight, ends a limit pause and empties the cache.
    clear() {
      generation += 1;
      for (const { abort } of inFlight.values()) abort.abort();
      inFlight.clear();
      cache.clear();
      limitUntil = 0;
    },

    get size() {
      return cache.size;
    },
  };
}
