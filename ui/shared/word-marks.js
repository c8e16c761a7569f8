// Word highlights: a word or short phrase the user marked in a transcript
// line, anchored to one occurrence of its text in that line. The record, its
// normalisation and anchoring, the list operations and the render of a line
// with its marks. Pure functions; lists are never changed in place.

export const MAX_TERM_LENGTH = 60;
export const MAX_TERM_WORDS = 5;
export const MAX_HIGHLIGHTS = 500;
export const LINE_KEY_LENGTH = 32;
export const CONTEXT_LENGTH = 40;
export const LINE_KEY_TEXT_PREFIX = 24;
export const CONTEXT_TAIL = 6;
export const CONTEXT_TAIL_MIN_FOLLOWING = 8;
export const FORMAT_VERSION = 1;
export const LANGUAGE_LENGTH = 35;
export const TIME_LENGTH = 64;
export const JSON_LENGTH = 1200;
export const MAX_OCCURRENCE = 100000;
export const PATTERN_CACHE_LIMIT = 2000;

const EPOCH_ISO = new Date(0).toISOString();
const LETTER_OR_NUMBER = /[\p{L}\p{N}]/u;
const NO_SPACE_SCRIPT = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Thai}\p{Script=Lao}\p{Script=Khmer}\p{Script=Myanmar}]/u;

const length = (text) => [...text].length;
const collapse = (text) => String(text ?? '').normalize('NFC').replace(/\s+/gu, ' ');

function normalizeUncached(raw) {
  let term = collapse(raw);
  for (;;) {
    const before = term;
    term = term.replace(/^[^\p{L}\p{N}\p{M}#@]+/u, '').replace(/^[#@]+(?![\p{L}\p{N}\p{M}])/u, '');
    if (term === before) break;
  }
  term = term.replace(/^([#@])[#@]+/u, '$1');
  term = term.replace(/[^\p{L}\p{N}\p{M}+#]+$/u, '').replace(/(?<=[\p{L}\p{N}\p{M}])[+#]{4,}$/u, '');
  if (term === '' || length(term) > MAX_TERM_LENGTH) return null;
  if (term.split(' ').length > MAX_TERM_WORDS || !LETTER_OR_NUMBER.test(term)) return null;
  return term;
}

// Stored terms come back on every render: their normal forms are kept.
const normalized = new Map();

// The normalised term of a selected, clicked or stored text, or null.
export function normalizeTerm(raw) {
  if (typeof raw !== 'string') return null;
  if (normalized.has(raw)) return normalized.get(raw);
  const term = normalizeUncached(raw);
  if (normalized.size >= PATTERN_CACHE_LIMIT) normalized.clear();
  normalized.set(raw, term);
  return term;
}

// The form two terms are compared in.
export function comparisonForm(term) {
  return collapse(term).trim().toLowerCase();
}

// The language key of a tag ("pt_BR" and "pt-br" give "pt"), or null.
export function languageKey(tag) {
  if (typeof tag !== 'string') return null;
  const key = tag.trim().toLowerCase().replace(/_/g, '-').split('-')[0];
  return key === '' ? null : key;
}

export function compatibleLanguages(a, b) {
  const ka = languageKey(a);
  const kb = languageKey(b);
  return ka === null || kb === null || ka === kb;
}

// 32-bit FNV-1a over the first `n` UTF-16 code units of `text`, lower-cased:
// "{length}:{hex}".
export function fingerprint(text, n) {
  const lower = String(text ?? '').slice(0, Math.max(0, n)).toLowerCase();
  let hash = 2166136261;
  for (let i = 0; i < lower.length; i += 1) {
    hash ^= lower.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return `${lower.length}:${hash.toString(16)}`;
}

// The key of one line, before repeats are told apart.
export function baseLineKey(text, startMs) {
  if (typeof startMs === 'number' && Number.isFinite(startMs) && startMs > 0) return `t${Math.round(startMs)}`;
  return `x${fingerprint(String(text ?? '').normalize('NFC').replace(/^\s+/u, ''), LINE_KEY_TEXT_PREFIX)}`;
}

const lineTextOf = (line) => String(line?.text ?? line?.original ?? '');

// The key `base` takes in a list where `seen` counts the keys handed out
// before it (and then counts it too): a key handed out before gets "#1",
// "#2" and so on.
export function repeatedKey(seen, base) {
  const n = seen.get(base) ?? 0;
  seen.set(base, n + 1);
  return n === 0 ? base : `${base}#${n}`;
}

// One key per line in line order, null for a blank line; a key handed out
// before in the same list gets "#1", "#2" and so on.
export function lineKeys(lines) {
  const seen = new Map();
  return (Array.isArray(lines) ? lines : []).map((line) => {
    const text = lineTextOf(line);
    if (text.trim() === '') return null;
    return repeatedKey(seen, baseLineKey(text, line?.startMs));
  });
}

// The context check of a match from `a` to `b` of the NFC line text.
export function matchContext(text, a, b) {
  const tail = text.length - b >= CONTEXT_TAIL_MIN_FOLLOWING ? text.slice(b, b + CONTEXT_TAIL).toLowerCase() : '';
  return `${fingerprint(text, a)}|${tail}`;
}

const patterns = new Map();

function patternOf(term) {
  let entry = patterns.get(term);
  if (entry) return entry;
  const words = collapse(term).trim().split(' ').filter(Boolean);
  if (words.length === 0) return null;
  const body = words.map((w) => w.replace(/[\\^$.*+?()[\]{}|/-]/g, '\\$&')).join('\\s+');
  if (patterns.size >= PATTERN_CACHE_LIMIT) patterns.clear();
  // Outside the scripts written without spaces a hit must not touch a word
  // character; that is checked beside the pattern, which is much faster
  // than look-arounds.
  const single = words.length === 1 ? words[0] : null;
  const needle = single !== null && single.toLowerCase().length === single.length && single.toUpperCase().length === single.length
    && single.toLowerCase() === single.toUpperCase().toLowerCase() ? single.toLowerCase() : null;
  // The pattern is compiled only for a text the plain search cannot take.
  entry = { body, pattern: null, anywhere: NO_SPACE_SCRIPT.test(term), needle };
  patterns.set(term, entry);
  return entry;
}

export function patternCacheSize() {
  return patterns.size;
}

const WORD_AT_END = /[\p{L}\p{N}\p{M}]$/u;
const WORD_AT_START = /^[\p{L}\p{N}\p{M}]/u;

const touchesWord = (text, start, end) => WORD_AT_END.test(text.slice(Math.max(0, start - 2), start))
  || WORD_AT_START.test(text.slice(end, end + 2));

// The matches [{start, end}] of a term in an NFC text, in text order. A
// one-word term whose lower case keeps every length is found by plain
// search in the lower-cased text; other terms by their pattern.
export function termMatches(nfcText, term) {
  const entry = typeof term === 'string' ? patternOf(term) : null;
  if (!entry) return [];
  const text = String(nfcText);
  const found = [];
  const keep = (start, end) => {
    if (entry.anywhere || !touchesWord(text, start, end)) {
      found.push({ start, end });
      return true;
    }
    return false;
  };
  if (entry.needle !== null) {
    const lower = text.toLowerCase();
    if (lower.length === text.length) {
      const n = entry.needle.length;
      for (let at = lower.indexOf(entry.needle); at >= 0; at = lower.indexOf(entry.needle, keep(at, at + n) ? at + n : at + 1));
      return found;
    }
  }
  entry.pattern ??= new RegExp(entry.body, 'giu');
  const { pattern } = entry;
  pattern.lastIndex = 0;
  for (let m = pattern.exec(text); m; m = pattern.exec(text)) {
    if (!keep(m.index, m.index + m[0].length)) pattern.lastIndex = m.index + 1;
  }
  return found;
}

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const jsonOf = (value) => {
  try {
    return JSON.stringify(value);
  } catch {
    return null;
  }
};

export function isValidAnchor(entry) {
  return isObject(entry) && typeof entry.lineKey === 'string' && entry.lineKey !== '' && entry.lineKey.length <= LINE_KEY_LENGTH
    && Number.isInteger(entry.occurrence) && entry.occurrence >= 0 && entry.occurrence <= MAX_OCCURRENCE;
}

const versionAbsent = (v) => v === undefined || v === null;
const newerFormat = (entry) => !versionAbsent(entry.v) && !(typeof entry.v === 'number' && entry.v <= FORMAT_VERSION);

export function isValidHighlight(entry) {
  return isValidAnchor(entry) && !newerFormat(entry) && normalizeTerm(entry.term) !== null;
}

const nullOrString = (value, max) => value === undefined || value === null || (typeof value === 'string' && value.length <= max);

// An entry of another format (or one this version cannot read) that is
// still carried along untouched.
export function isForeignHighlight(entry) {
  if (!isObject(entry) || isValidHighlight(entry) || !isValidAnchor(entry)) return false;
  const { term } = entry;
  if (typeof term !== 'string' || term === '' || length(term) > MAX_TERM_LENGTH || !LETTER_OR_NUMBER.test(term)) return false;
  if (!nullOrString(entry.lang, LANGUAGE_LENGTH) || !nullOrString(entry.createdAt, TIME_LENGTH) || !nullOrString(entry.context, CONTEXT_LENGTH)) return false;
  const json = jsonOf(entry);
  return json !== null && json.length <= JSON_LENGTH;
}

// A stored list made safe to use: at most 500 entries, the valid ones
// normalised and without repeats, foreign ones carried once, the rest left out.
export function cleanHighlights(list) {
  if (!Array.isArray(list)) return [];
  const kept = [];
  const keptJson = new Set();
  const identities = new Set();
  for (const entry of list) {
    if (kept.length >= MAX_HIGHLIGHTS) break;
    if (!isObject(entry) || !isValidAnchor(entry)) continue;
    const term = newerFormat(entry) ? null : normalizeTerm(entry.term);
    if (term === null) {
      const json = jsonOf(entry);
      if (isForeignHighlight(entry) && !keptJson.has(json)) {
        kept.push(entry);
        keptJson.add(json);
      }
      continue;
    }
    const lang = languageKey(entry.lang);
    const fields = {
      term,
      lang: lang !== null && lang.length <= LANGUAGE_LENGTH ? lang : null,
      createdAt: typeof entry.createdAt === 'string' && entry.createdAt.length <= TIME_LENGTH ? entry.createdAt : EPOCH_ISO,
      lineKey: entry.lineKey,
      occurrence: entry.occurrence,
    };
    const identity = [comparisonForm(term), fields.lang ?? '', entry.lineKey, entry.occurrence].join('\u0000');
    if (identities.has(identity)) continue;
    identities.add(identity);
    const json = jsonOf(entry);
    const rest = json !== null && json.length <= JSON_LENGTH ? { ...entry } : {};
    delete rest.context;
    const cleaned = { ...rest, ...fields };
    if (typeof entry.context === 'string') cleaned.context = entry.context.slice(0, CONTEXT_LENGTH);
    kept.push(cleaned);
    keptJson.add(jsonOf(cleaned));
  }
  return kept;
}

const sameAnchor = (entry, anchor) => entry.lineKey === anchor?.lineKey && entry.occurrence === anchor?.occurrence;

function matchesHighlight(entry, term, lang, anchor) {
  return isValidHighlight(entry) && sameAnchor(entry, anchor) && compatibleLanguages(entry.lang, lang)
    && comparisonForm(entry.term) === comparisonForm(term);
}

export function findHighlight(list, term, lang, anchor) {
  if (!Array.isArray(list) || !anchor) return null;
  return list.find((entry) => matchesHighlight(entry, term, lang, anchor)) ?? null;
}

export function addHighlight(list, term, lang, anchor, now = Date.now()) {
  const current = Array.isArray(list) ? list : [];
  const normalized = normalizeTerm(term);
  if (!normalized || !isValidAnchor(anchor) || findHighlight(current, term, lang, anchor) || current.length >= MAX_HIGHLIGHTS) return current;
  const entry = {
    term: normalized,
    lang: languageKey(lang),
    createdAt: new Date(now).toISOString(),
    lineKey: anchor.lineKey,
    occurrence: anchor.occurrence,
  };
  if (typeof anchor.context === 'string') entry.context = anchor.context;
  return [...current, entry];
}

export function removeHighlight(list, term, lang, anchor) {
  const current = Array.isArray(list) ? list : [];
  return current.filter((entry) => !matchesHighlight(entry, term, lang, anchor));
}

// `list` followed by the entries of `stored` this version cannot read, each
// once: a save never loses what a newer version wrote.
export function keepForeignHighlights(list, stored) {
  const current = Array.isArray(list) ? [...list] : [];
  const present = new Set(current.map(jsonOf));
  for (const entry of Array.isArray(stored) ? stored : []) {
    if (!isObject(entry) || isValidHighlight(entry)) continue;
    const json = jsonOf(entry);
    if (json === null || present.has(json)) continue;
    present.add(json);
    current.push(entry);
  }
  return current;
}

function contextHolds(text, start, end, context) {
  if (typeof context !== 'string' || context === '') return true;
  const bar = context.indexOf('|');
  const before = bar < 0 ? context : context.slice(0, bar);
  const tail = bar < 0 ? '' : context.slice(bar + 1);
  if (fingerprint(text, start) !== before) return false;
  return tail === '' || text.slice(end, end + CONTEXT_TAIL).toLowerCase() === tail;
}

// The ranges of the line's highlights that still stand where they were made.
function visibleRanges(nfcText, list, lineLang, lineKey) {
  const ranges = [];
  for (const entry of list) {
    if (entry?.lineKey !== lineKey || !isValidHighlight(entry) || !compatibleLanguages(entry.lang, lineLang)) continue;
    const match = termMatches(nfcText, normalizeTerm(entry.term))[entry.occurrence];
    if (match && contextHolds(nfcText, match.start, match.end, entry.context)) ranges.push({ ...match, occurrence: entry.occurrence });
  }
  return ranges;
}

// Overlapping ranges: the longest wins, then the earliest; the result in text order.
function resolveOverlaps(ranges) {
  const order = [...ranges].sort((a, b) => (b.end - b.start) - (a.end - a.start) || a.start - b.start);
  const kept = [];
  for (const range of order) {
    if (!kept.some((k) => range.start < k.end && k.start < range.end)) kept.push(range);
  }
  return kept.sort((a, b) => a.start - b.start);
}

// Whether a new highlight would stay hidden behind one already drawn.
export function isHighlightBlocked(list, lineText, term, lang, anchor) {
  const current = Array.isArray(list) ? list : [];
  if (!anchor || findHighlight(current, term, lang, anchor)) return false;
  const text = String(lineText ?? '').normalize('NFC');
  const match = termMatches(text, normalizeTerm(term) ?? '')[anchor.occurrence];
  if (!match) return false;
  const candidate = { ...match, candidate: true };
  return !resolveOverlaps([...visibleRanges(text, current, lang, anchor.lineKey), candidate]).includes(candidate);
}

// NFC offset of a position in the original text.
const nfcOffset = (text, offset) => text.slice(0, Math.max(0, offset)).normalize('NFC').length;
const withoutSpace = (text) => text.replace(/\s+/gu, '');

// The anchor of a selection of `term` in a line, or null when the selection
// does not cover a whole occurrence.
export function anchorSelection(lineText, term, selectionStart, selectionEnd, lineKey) {
  const raw = String(lineText ?? '');
  const text = raw.normalize('NFC');
  const normalized = normalizeTerm(term);
  if (!normalized || typeof lineKey !== 'string' || lineKey === '') return null;
  const from = nfcOffset(raw, Math.min(selectionStart, selectionEnd));
  const to = nfcOffset(raw, Math.max(selectionStart, selectionEnd));
  let best = -1;
  let bestOverlap = 0;
  const matches = termMatches(text, normalized);
  matches.forEach((m, i) => {
    const overlap = Math.min(to, m.end) - Math.max(from, m.start);
    if (overlap > bestOverlap) {
      best = i;
      bestOverlap = overlap;
    }
  });
  if (best < 0) return null;
  const m = matches[best];
  const covered = text.slice(Math.max(from, m.start), Math.min(to, m.end));
  if (withoutSpace(covered).length < withoutSpace(normalized).length) return null;
  return { lineKey, occurrence: best, context: matchContext(text, m.start, m.end) };
}

// A line's text with its marks; everything escaped.
export function renderWordMarks(text, list, lineLang, escape, interactive, lineKey) {
  const raw = String(text ?? '');
  if (raw === '' || !lineKey || !Array.isArray(list) || !list.some((entry) => entry?.lineKey === lineKey)) return escape(raw);
  const nfc = raw.normalize('NFC');
  const ranges = resolveOverlaps(visibleRanges(nfc, list, lineLang, lineKey));
  if (ranges.length === 0) return escape(raw);
  const attrs = interactive ? ' tabindex="-1" aria-haspopup="menu"' : '';
  let html = '';
  let at = 0;
  for (const range of ranges) {
    html += `${escape(nfc.slice(at, range.start))}<mark class="word-hl" data-hl-occ="${range.occurrence}"${attrs}>${escape(nfc.slice(range.start, range.end))}</mark>`;
    at = range.end;
  }
  return html + escape(nfc.slice(at));
}

// Whether a normalised term reads as a phrase: it holds a blank, or it has
// at least two characters and one of a script written without spaces.
export function isPhraseLike(term) {
  return typeof term === 'string' && (term.includes(' ') || (length(term) >= 2 && NO_SPACE_SCRIPT.test(term)));
}

export function isSingleWord(term) {
  return typeof term === 'string' && term !== '' && !term.includes(' ');
}

const SENTENCE_END = /[.!?。！？…\n]/u;
export const MAX_CONTEXT_LENGTH = 300;
const OPEN_TAIL = 24;

// The sentence around a selection, at most 300 characters.
export function sentenceContext(lineText, selectionStart, selectionEnd) {
  const text = String(lineText ?? '');
  const from = Math.max(0, Math.min(selectionStart, selectionEnd));
  const to = Math.min(text.length, Math.max(selectionStart, selectionEnd));
  let left = from;
  while (left > 0 && !SENTENCE_END.test(text[left - 1])) left -= 1;
  let right = to;
  while (right < text.length && !SENTENCE_END.test(text[right])) right += 1;
  if (right < text.length) {
    right += 1;
  } else {
    right = Math.min(text.length, to + OPEN_TAIL);
    const blank = text.slice(to, right).search(/\s\S*$/u);
    if (blank > 0 && right < text.length) right = to + blank;
  }
  const whole = text.slice(left, right).replace(/\s+/gu, ' ').trim();
  if (whole.length <= MAX_CONTEXT_LENGTH) return whole;
  const before = text.slice(left, from).replace(/\s+/gu, ' ').trimStart().length;
  const centre = before + Math.floor((to - from) / 2);
  const start = Math.max(0, Math.min(whole.length - MAX_CONTEXT_LENGTH, centre - MAX_CONTEXT_LENGTH / 2));
  return whole.slice(start, start + MAX_CONTEXT_LENGTH);
}

const WORD_PIECE = /^(?=.*\p{L})[\p{L}\p{M}\p{N}'’-]{1,60}$/u;

// Whether a text may be looked up in the dictionary.
export function passesWordTest(word) {
  if (typeof word !== 'string') return false;
  const text = word.normalize('NFC').replace(/\p{Cf}/gu, '').trim();
  if (text === '' || length(text) > MAX_TERM_LENGTH) return false;
  const pieces = text.split(/\s+/u);
  return pieces.length <= MAX_TERM_WORDS && pieces.every((piece) => WORD_PIECE.test(piece));
}

const PARTS_OF_SPEECH = new Set(['noun', 'verb', 'adjective', 'adverb', 'pronoun', 'preposition', 'conjunction', 'interjection',
  'determiner', 'numeral', 'particle', 'other', 'phrase', 'idiom', 'phrasal verb']);

const shortText = (value, max) => {
  if (typeof value !== 'string') return null;
  const text = value.replace(/\s+/gu, ' ').trim();
  return text !== '' && length(text) <= max ? text : null;
};

// A dictionary answer as the page shows it.
export function readDictionaryEntry(body) {
  const source = isObject(body) ? body : {};
  const pos = typeof source.partOfSpeech === 'string' ? source.partOfSpeech.trim().toLowerCase() : '';
  return {
    ipa: shortText(source.ipa, 80),
    reading: shortText(source.reading, 80),
    partOfSpeech: PARTS_OF_SPEECH.has(pos) ? pos : null,
    meaning: shortText(source.meaning, 120),
  };
}

export function isEmptyDictionaryEntry(entry) {
  return !entry || (!entry.ipa && !entry.reading && !entry.meaning);
}
