// The main window's one observable store: settings, key state, connection
// status, activity log and the live transcript. Listeners are called
// synchronously after every change. Token records handed in are never
// modified; time shifts and end-of-utterance marks are made on copies.
import { DEFAULT_SETTINGS } from './default-settings.js';

export const MAX_LOG_ENTRIES = 200;
export const MAX_FINAL_TOKENS = 1200;
export const MAX_PROVISIONAL_TOKENS = 200;
export const MAX_TRANSLATION_BATCH_FINGERPRINTS = 64;

// A restart of the service's clock is recognised only after the previous
// times were well past this point, and only while the new times are small.
const EPOCH_MIN_PREVIOUS_MS = 2000;
const EPOCH_MAX_RESTART_MS = 30000;
const EPOCH_RESTART_MARGIN_MS = 2000;
const EPOCH_GAP_MS = 50;

const IDENTITY_FIELDS = [
  'text', 'startMs', 'endMs', 'speaker', 'language', 'sourceLanguage', 'translationStatus', 'segmentId',
];

export function isTranslatedToken(token) {
  const status = token?.translationStatus;
  if (status === null || status === undefined) return false;
  const text = String(status).toLowerCase();
  return text === 'translation' || text === 'translated';
}

export function tokenStart(token) {
  const start = token?.startMs;
  return typeof start === 'number' && Number.isFinite(start) ? start : null;
}

export function tokenIdentityKey(token) {
  return IDENTITY_FIELDS.map((field) => {
    const value = token?.[field];
    return value === null || value === undefined ? '' : String(value);
  }).join('|');
}

// A merge walks every shown token for each response: what it reads of a
// token is worked out once per token (tokens are never changed in place).
const mergeFacts = new WeakMap();

function factsOf(token) {
  if (token === null || typeof token !== 'object') return { translated: isTranslatedToken(token), key: tokenIdentityKey(token) };
  let facts = mergeFacts.get(token);
  if (facts === undefined) {
    const translated = isTranslatedToken(token);
    facts = { translated, key: translated ? null : tokenIdentityKey(token) };
    mergeFacts.set(token, facts);
  }
  return facts;
}

function isFinalToken(token) {
  return Boolean(token?.isFinal);
}

function compareByStart(a, b) {
  const sa = tokenStart(a);
  const sb = tokenStart(b);
  if (sa !== null && sb !== null) return sa - sb;
  if (sa !== null) return -1;
  if (sb !== null) return 1;
  return 0;
}

function lastOf(list, limit) {
  if (!Number.isFinite(limit)) return list;
  return list.length > limit ? list.slice(list.length - limit) : list;
}

// Existing tokens win over incoming duplicates; translated tokens are never
// de-duplicated. Without any translated token the list is ordered by start
// (stable); with one, arrival order is kept.
export function mergeFinalTokens(existing, incoming, limit = MAX_FINAL_TOKENS) {
  const seen = new Set();
  const kept = [];
  let anyTranslated = false;
  for (const list of [existing ?? [], incoming ?? []]) {
    for (const token of list) {
      const { translated, key } = factsOf(token);
      if (translated) {
        anyTranslated = true;
        kept.push(token);
        continue;
      }
      if (seen.has(key)) continue;
      seen.add(key);
      kept.push(token);
    }
  }
  if (!anyTranslated) kept.sort(compareByStart);
  return lastOf(kept, limit);
}

// The store's merge of each response into the shown list, in time that
// grows with the response rather than with the 1,200 tokens shown: the
// identity keys of the list it made last are kept, with how many of its
// tokens are translated and whether it is in start order. Its answers are
// those of mergeFinalTokens; a list it did not make (replaced, cleared) is
// merged by mergeFinalTokens itself and read afresh.
function createShownIndex() {
  let list = null;
  let keys = new Set();
  let translated = 0;
  let sorted = true;

  function describe(next) {
    list = next;
    keys = new Set();
    translated = 0;
    sorted = true;
    next.forEach((token, i) => {
      const facts = factsOf(token);
      if (facts.translated) translated += 1;
      else keys.add(facts.key);
      if (i > 0 && compareByStart(next[i - 1], token) > 0) sorted = false;
    });
  }

  return {
    merge(existing, incoming, limit) {
      if (existing !== list) {
        describe(mergeFinalTokens(existing, incoming, limit));
        return list;
      }
      const added = [];
      for (const token of incoming ?? []) {
        const facts = factsOf(token);
        if (facts.translated) translated += 1;
        else if (keys.has(facts.key)) continue;
        else keys.add(facts.key);
        added.push(token);
      }
      let kept = added.length > 0 ? existing.concat(added) : existing;
      for (let i = Math.max(1, existing.length); i < kept.length && sorted; i += 1) sorted = compareByStart(kept[i - 1], kept[i]) <= 0;
      if (translated === 0 && !sorted) {
        kept = kept === existing ? kept.slice() : kept;
        kept.sort(compareByStart);
        sorted = true;
      }
      if (Number.isFinite(limit) && kept.length > limit) {
        const cut = kept.length - limit;
        for (let i = 0; i < cut; i += 1) {
          const facts = factsOf(kept[i]);
          if (facts.translated) translated -= 1;
          else keys.delete(facts.key);
        }
        kept = kept.slice(cut);
      }
      list = kept;
      return kept;
    },
    // `next` is the list with a token replaced by a copy of the same identity.
    replaced(previous, next) {
      if (previous === list) list = next;
    },
  };
}

// With `endpoint` set, the last final source token and the last final
// translated token of the payload carry the end-of-utterance mark.
export function markResponseEndpoints(payload) {
  const tokens = Array.isArray(payload?.tokens) ? payload.tokens : [];
  if (payload?.endpoint !== true) return tokens;
  const marked = tokens.slice();
  let lastSource = -1;
  let lastTranslated = -1;
  marked.forEach((token, i) => {
    if (!isFinalToken(token)) return;
    if (isTranslatedToken(token)) lastTranslated = i;
    else lastSource = i;
  });
  for (const i of [lastSource, lastTranslated]) {
    if (i >= 0) marked[i] = { ...marked[i], isEndpoint: true };
  }
  return marked;
}

// `tokens` with its last final source token and its last final translated
// token marked as ends of utterance (the same list when both are).
function closeLastLines(tokens) {
  let next = tokens;
  for (const translated of [false, true]) {
    for (let i = tokens.length - 1; i >= 0; i -= 1) {
      const token = tokens[i];
      if (!isFinalToken(token) || isTranslatedToken(token) !== translated) continue;
      if (token.isEndpoint !== true) {
        if (next === tokens) next = tokens.slice();
        next[i] = { ...token, isEndpoint: true };
      }
      break;
    }
  }
  return next;
}

function smallestStart(tokens) {
  let min = null;
  for (const token of tokens) {
    const start = tokenStart(token);
    if (start !== null && (min === null || start < min)) min = start;
  }
  return min;
}

function shiftedBy(tokens, offset) {
  if (offset === 0) return tokens;
  return tokens.map((token) => {
    const copy = { ...token };
    const start = tokenStart(token);
    if (start !== null) copy.startMs = start + offset;
    if (typeof token.endMs === 'number' && Number.isFinite(token.endMs)) copy.endMs = token.endMs + offset;
    return copy;
  });
}

function largestStart(tokens) {
  let max = null;
  for (const token of tokens) {
    const start = tokenStart(token);
    if (start !== null && (max === null || start > max)) max = start;
  }
  return max;
}

export class UiStateStore {
  constructor() {
    this.state = {
      settings: DEFAULT_SETTINGS,
      hasApiKey: false,
      apiKeySource: 'missing',
      configPath: '',
      status: 'disconnected',
      statusDetail: '',
      statusCode: null,
      logs: [],
      finalTokens: [],
      provisionalTokens: [],
      wordHighlights: [],
      wordHighlightsSessionId: null,
      isRunning: false,
    };
    this.listeners = [];
    this.shownIndex = createShownIndex();
    this.sessionArchive = [];
    this.transcriptTimeOffsetMs = 0;
    this.lastRawFinalStartMs = null;
    this.lastAdjustedFinalStartMs = null;
    this.pendingTranscriptEpochReset = false;
    this.transcriptGeneration = 0;
    this.recentTranslationBatchFingerprints = [];
    this.recentTranslationBatchFingerprintSet = new Set();
  }

  getState() {
    return this.state;
  }

  subscribe(listener) {
    listener(this.state);
    this.listeners.push(listener);
    return () => {
      const i = this.listeners.indexOf(listener);
      if (i >= 0) this.listeners.splice(i, 1);
    };
  }

  emit() {
    for (const listener of this.listeners.slice()) listener(this.state);
  }

  setSettings(settings) {
    this.state.settings = settings;
    this.emit();
  }

  setApiState(hasApiKey, apiKeySource, configPath) {
    this.state.hasApiKey = hasApiKey;
    this.state.apiKeySource = apiKeySource;
    this.state.configPath = configPath;
    this.emit();
  }

  // `code` names a failure (the banner's text is chosen by it); `detail`
  // is the program's own words, for the log.
  setConnectionStatus(status, detail, code = null) {
    this.state.status = status;
    this.state.statusDetail = detail;
    this.state.statusCode = code;
    this.emit();
  }

  addLog(entry) {
    this.state.logs.push(entry);
    if (this.state.logs.length > MAX_LOG_ENTRIES) this.state.logs.shift();
    this.emit();
  }

  setIsRunning(running) {
    const next = Boolean(running);
    if (next && !this.state.isRunning) this.state.wordHighlightsSessionId = null;
    this.state.isRunning = next;
    this.emit();
  }

  // A new session's words start lines of their own: the shown transcript's
  // last source and translated lines are closed, and the new session's
  // times continue after them. The archive, which is what a save of the
  // session holds, starts empty: the earlier session was saved at its end,
  // and its words stay only on screen.
  beginTranscriptEpoch() {
    this.sessionArchive = [];
    this.pendingTranscriptEpochReset = this.state.finalTokens.length > 0;
    if (!this.pendingTranscriptEpochReset) return;
    const shown = this.state.finalTokens;
    const next = closeLastLines(shown);
    if (next !== shown) {
      this.shownIndex.replaced(shown, next);
      this.state.finalTokens = next;
    }
  }

  setWordHighlights(list) {
    this.state.wordHighlights = list;
    this.emit();
  }

  bindWordHighlightsSession(sessionId, generation) {
    if (generation !== this.transcriptGeneration) return false;
    this.state.wordHighlightsSessionId = sessionId;
    return true;
  }

  getTranscriptGeneration() {
    return this.transcriptGeneration;
  }

  getFinalTokenArchiveSize() {
    return this.sessionArchive.length;
  }

  getFullFinalTokens() {
    return mergeFinalTokens([], this.sessionArchive, Infinity);
  }

  resetWordHighlights() {
    this.state.wordHighlights = [];
    this.state.wordHighlightsSessionId = null;
    this.transcriptGeneration += 1;
  }

  resetTranscriptEpochState() {
    this.transcriptTimeOffsetMs = 0;
    this.lastRawFinalStartMs = null;
    this.lastAdjustedFinalStartMs = null;
    this.pendingTranscriptEpochReset = false;
  }

  clearTranslationBatchHistory() {
    this.recentTranslationBatchFingerprints = [];
    this.recentTranslationBatchFingerprintSet = new Set();
  }

  // Answers true when the batch was seen before; otherwise remembers it,
  // forgetting the oldest beyond the limit.
  rememberTranslationBatch(fingerprint) {
    if (this.recentTranslationBatchFingerprintSet.has(fingerprint)) return true;
    this.recentTranslationBatchFingerprints.push(fingerprint);
    this.recentTranslationBatchFingerprintSet.add(fingerprint);
    while (this.recentTranslationBatchFingerprints.length > MAX_TRANSLATION_BATCH_FINGERPRINTS) {
      const oldest = this.recentTranslationBatchFingerprints.shift();
      this.recentTranslationBatchFingerprintSet.delete(oldest);
    }
    return false;
  }

  flagArchiveEndpoint() {
    for (let i = this.sessionArchive.length - 1; i >= 0; i--) {
      const token = this.sessionArchive[i];
      if (isTranslatedToken(token)) continue;
      if (token.isEndpoint !== true) this.sessionArchive[i] = { ...token, isEndpoint: true };
      return;
    }
  }

  // Shifts one payload's final tokens into the shown time line. A new epoch
  // (explicitly requested, or a service clock that restarted near zero)
  // places the batch's earliest token just after the largest shown start.
  normalizeFinalTokenTimes(tokens) {
    const min = smallestStart(tokens);
    const max = largestStart(tokens);
    const hasSource = tokens.some((t) => !isTranslatedToken(t));
    const lastRaw = this.lastRawFinalStartMs;

    const clockRestarted = hasSource
      && lastRaw !== null
      && lastRaw > EPOCH_MIN_PREVIOUS_MS
      && max < EPOCH_MAX_RESTART_MS
      && max + EPOCH_RESTART_MARGIN_MS < lastRaw;
    const newEpoch = min !== null
      && max !== null
      && this.lastAdjustedFinalStartMs !== null
      && (this.pendingTranscriptEpochReset || clockRestarted);

    if (newEpoch) {
      this.transcriptTimeOffsetMs = Math.max(
        this.transcriptTimeOffsetMs,
        this.lastAdjustedFinalStartMs + EPOCH_GAP_MS - min,
      );
      this.pendingTranscriptEpochReset = false;
      this.lastRawFinalStartMs = null;
    }

    const shifted = shiftedBy(tokens, this.transcriptTimeOffsetMs);

    if (max !== null) {
      this.lastRawFinalStartMs = this.lastRawFinalStartMs === null ? max : Math.max(this.lastRawFinalStartMs, max);
    }
    const shiftedMax = largestStart(shifted);
    if (shiftedMax !== null) {
      this.lastAdjustedFinalStartMs = this.lastAdjustedFinalStartMs === null
        ? shiftedMax
        : Math.max(this.lastAdjustedFinalStartMs, shiftedMax);
    }
    return shifted;
  }

  // The words still being recognised, in the shown time line: shifted as
  // the final tokens are, and, before a new session's first final words,
  // placed after the shown transcript as those will be. Unshifted, they
  // would stand among the earlier session's lines.
  placeProvisionalTokens(tokens) {
    let offset = this.transcriptTimeOffsetMs;
    const min = smallestStart(tokens);
    if (this.pendingTranscriptEpochReset && this.lastAdjustedFinalStartMs !== null && min !== null) {
      offset = Math.max(offset, this.lastAdjustedFinalStartMs + EPOCH_GAP_MS - min);
    }
    return shiftedBy(tokens, offset);
  }

  addTranscriptResponse(payload) {
    const tokens = markResponseEndpoints(payload);
    const finals = tokens.filter(isFinalToken);
    const provisional = tokens.filter((t) => !isFinalToken(t));
    const hasAnySource = tokens.some((t) => !isTranslatedToken(t));

    if (payload?.endpoint === true && !finals.some((t) => !isTranslatedToken(t))) {
      const shown = this.state.finalTokens;
      for (let i = shown.length - 1; i >= 0; i--) {
        if (isTranslatedToken(shown[i])) continue;
        if (shown[i].isEndpoint !== true) {
          const next = shown.slice();
          next[i] = { ...shown[i], isEndpoint: true };
          this.shownIndex.replaced(shown, next);
          this.state.finalTokens = next;
        }
        break;
      }
      this.flagArchiveEndpoint();
    }

    if (finals.length > 0) {
      let accepted = this.normalizeFinalTokenTimes(finals);
      const translated = accepted.filter(isTranslatedToken);
      if (translated.length > 0) {
        // The same translated batch can be delivered twice; the repeat adds
        // its source tokens only (they are de-duplicated by the merge).
        const fingerprint = translated.map(tokenIdentityKey).join('\n');
        if (this.rememberTranslationBatch(fingerprint)) {
          accepted = accepted.filter((t) => !isTranslatedToken(t));
        }
      }
      if (accepted.length > 0) {
        this.state.finalTokens = this.shownIndex.merge(this.state.finalTokens, accepted, MAX_FINAL_TOKENS);
        this.sessionArchive.push(...accepted);
      }
    }

    if (hasAnySource) {
      this.state.provisionalTokens = this.placeProvisionalTokens(lastOf(provisional, MAX_PROVISIONAL_TOKENS));
    } else if (payload?.finished === true) {
      this.state.provisionalTokens = [];
    }
    this.emit();
  }

  addTranscriptResponseAsync(payload, _sourceLanguage, _targetLanguage) {
    this.addTranscriptResponse(payload);
    return Promise.resolve();
  }

  clearTranscript() {
    this.sessionArchive = [];
    this.state.finalTokens = [];
    this.state.provisionalTokens = [];
    this.resetWordHighlights();
    this.resetTranscriptEpochState();
    this.clearTranslationBatchHistory();
    this.emit();
  }

  replaceTranscript(tokens, provisional = []) {
    const list = Array.isArray(tokens) ? tokens : [];
    const shown = list.slice(Math.max(0, list.length - MAX_FINAL_TOKENS));
    this.state.finalTokens = shown;
    this.sessionArchive = list.slice();
    this.state.provisionalTokens = (Array.isArray(provisional) ? provisional : []).slice(-MAX_PROVISIONAL_TOKENS);
    this.resetWordHighlights();
    this.resetTranscriptEpochState();
    this.clearTranslationBatchHistory();
    const max = largestStart(shown);
    this.lastRawFinalStartMs = max;
    this.lastAdjustedFinalStartMs = max;
    this.emit();
  }
}
