// Caption lines rebuilt from a session's tokens, and translated lines paired
// with the source lines they belong to. Pure functions of their inputs; the
// live transcript, copy, export, history saving and live speech all read the
// transcript through them.
import { cleanTranscriptText } from './transcript-cleanup.js';
import { formatMessage } from './strings.js';

const SOFT_BREAK_JOIN_MS = 600;
// The recognizer's end markers, never shown.
export const END_MARKERS = /<end>|<fin>/gi;
const SENTENCE_END = /[.!?。！？…]\s*$/;
// A line that ends in one of these needs no closing period.
const LINE_CLOSED = /[.!?,;:。！？…，；：]$/;
const FRAGMENT_END = /[,;:]\.?$/;

export function tokenKind(token) {
  const status = String(token?.translationStatus ?? '').toLowerCase();
  return status === 'translation' || status === 'translated' ? 'translated' : 'source';
}

export function normalizeSpeakerId(speaker) {
  const raw = String(speaker ?? '').trim();
  if (raw === '' || /^speaker[ _-]0$/i.test(raw)) return null;
  const id = raw.replace(/^speaker[\s_:-]*/i, '').replace(/^0+(\d)$/, '$1');
  return id === '' || id === '0' ? null : id;
}

// The shown name of a speaker: the user's name for it, else "Speaker N";
// a speaker of a later stream of the session ("s3_2") reads "Speaker 2 (#3)".
export function speakerLabel(speaker, settings, format = formatMessage) {
  const id = normalizeSpeakerId(speaker);
  if (id === null) return null;
  const alias = settings?.speakerLabels?.[id];
  if (typeof alias === 'string' && alias.trim() !== '') return { id, label: alias, isAlias: true };
  const later = /^s(\d+)_(\d+)$/.exec(id);
  let label = id;
  if (/^\d+$/.test(id)) label = format('history.speakerNumber', { 0: id });
  else if (later) label = `${format('history.speakerNumber', { 0: later[2] })} (#${later[1]})`;
  return { id, label, isAlias: false };
}

export function speakerColorClass(speaker) {
  const id = normalizeSpeakerId(speaker);
  if (id === null) return 'spk-a';
  const numbers = id.match(/\d+/g);
  let index;
  if (numbers) index = (Math.max(1, Number(numbers.at(-1))) - 1) % 4;
  else {
    let h = 0;
    for (let i = 0; i < id.length; i += 1) h = (Math.imul(h, 31) + id.charCodeAt(i)) >>> 0;
    index = h % 4;
  }
  return `spk-${'abcd'[index]}`;
}

const finite = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const nonEmpty = (v) => {
  const s = v === null || v === undefined ? '' : String(v).trim();
  return s === '' ? null : s;
};

function tokenLanguage(token, kind) {
  if (kind === 'translated') return nonEmpty(token.language);
  return nonEmpty(token.language) ?? nonEmpty(token.sourceLanguage);
}

function viewAllows(view, kind) {
  return view === 'both' || view === undefined || view === null || view === kind;
}

function firstHint(settings) {
  const hints = Array.isArray(settings?.sourceLanguageHints) ? settings.sourceLanguageHints : [];
  return nonEmpty(hints[0]) ?? '';
}

// The clean-up reads only these fields of the settings.
export const CLEANUP_FIELDS = Object.freeze([
  'enableTextCleanup', 'enablePhoneticAliases', 'localAiMode', 'privacyMode', 'sourceLanguage', 'sourceLanguageHints',
  'context', 'customVocabulary',
]);

function cleanupOptions(settings) {
  return Object.fromEntries(CLEANUP_FIELDS.map((field) => [field, settings?.[field]]));
}

// The clean-up's options for a line: a translated line's, or a source
// line's in `language` (the settings' first hint when the line has none).
// Every line of a render asks for them: they are made once per settings
// record and kind of line, and the clean-up knows them again by identity.
const optionsMemo = new WeakMap();
const NO_SETTINGS = {};

export function lineCleanupOptions(settings, kind, language, capitalizeInitial) {
  const owner = settings && typeof settings === 'object' ? settings : NO_SETTINGS;
  let memo = optionsMemo.get(owner);
  if (!memo) {
    memo = { base: cleanupOptions(settings), hint: firstHint(settings), made: new Map() };
    optionsMemo.set(owner, memo);
  }
  const lang = kind === 'translated' ? null : language ?? memo.hint;
  const key = `${kind === 'translated' ? 't' : 's'}${capitalizeInitial ? 1 : 0}${lang ?? ''}`;
  let options = memo.made.get(key);
  if (!options) {
    if (kind === 'translated') options = { ...memo.base, enablePhoneticAliases: false, capitalizeInitial };
    else {
      options = { ...memo.base, sourceLanguage: lang, capitalizeInitial };
      if (lang) options.sourceLanguageHints = [lang];
    }
    memo.made.set(key, Object.freeze(options));
  }
  return options;
}

// A line's text through the one clean-up both windows show: a translated
// line's, or a source line's in its language. A line that continues another
// keeps its first letter as recognised.
export function cleanLineText(text, settings, kind, language, capitalizeInitial = true) {
  return cleanTranscriptText(text, lineCleanupOptions(settings, kind, language, capitalizeInitial));
}

// True when `next` (the first line of a kind among the words still being
// recognised) goes on with `last` (the newest final line of that kind):
// `last` is still open (no endpoint, soft break or sentence end) and both are
// one speaker's.
export function continuesLine(last, next) {
  if (!last || !next || last.kind !== next.kind) return false;
  if (last.endedByEndpoint || last.endedBySoftBreak || SENTENCE_END.test(String(last.text ?? ''))) return false;
  const speaker = normalizeSpeakerId(next.speaker);
  return speaker === null || speaker === normalizeSpeakerId(last.speaker);
}

// The text of a line closed at an utterance's end: with a period unless it
// ends in punctuation already (a comma there is kept as it was said, never
// followed by a period).
export function closedText(text, endedByEndpoint) {
  const trimmed = String(text ?? '').trimEnd();
  return endedByEndpoint && trimmed !== '' && !LINE_CLOSED.test(trimmed) ? `${trimmed}.` : text;
}

function finishText(line, settings) {
  return closedText(cleanLineText(line.text, settings, line.kind, line.language, !line.startsAfterSoftBreak), line.endedByEndpoint);
}

// True when `text` ends a sentence, given the next token text of its kind (or
// null): a period before a digit or another period continues a number or an
// ellipsis.
export function endsSentence(text, next) {
  if (!SENTENCE_END.test(text)) return false;
  const tail = text.trimEnd();
  if (next !== null && tail.endsWith('.')) {
    if (next.startsWith('.') || next.startsWith('…')) return false;
    if (/\d\.$/.test(tail) && /^\d/.test(next)) return false;
  }
  return true;
}

// The lines of one kind's tokens, in order. `entries` hold the token, its
// input position and its text without end markers.
function linesOfKind(entries) {
  const lines = [];
  let current = null;
  let softBreak = false;
  // The text of the next token with text, for each position.
  const nextText = new Array(entries.length).fill(null);
  for (let k = entries.length - 2; k >= 0; k -= 1) nextText[k] = entries[k + 1].text !== '' ? entries[k + 1].text : nextText[k + 1];

  const close = (how) => {
    if (!current) return;
    current.endedByEndpoint = how === 'endpoint';
    current.endedBySoftBreak = how === 'soft';
    if (current.text.trim() !== '') lines.push(current);
    current = null;
  };

  for (let k = 0; k < entries.length; k += 1) {
    const { token, index, kind, text } = entries[k];
    const speaker = normalizeSpeakerId(token.speaker);
    const language = tokenLanguage(token, kind);
    const segmentId = nonEmpty(token.segmentId);
    const start = finite(token.startMs);
    const end = finite(token.endMs);
    // A token without text (an end marker) never opens a line of its own:
    // it only closes the current one.
    const opens = !current || (text !== '' && (speaker !== current.speaker || language !== current.language
      || ((segmentId !== null || current.segmentId !== null) && segmentId !== current.segmentId)));
    if (opens) {
      close('other');
      const previous = lines.at(-1);
      let promoted = false;
      if (softBreak && previous?.endedBySoftBreak && start !== null && previous.endMs !== null && start - previous.endMs > SOFT_BREAK_JOIN_MS) {
        previous.endedBySoftBreak = false;
        previous.endedByEndpoint = true;
        promoted = true;
      }
      current = {
        speaker, language, kind, text: '', startMs: null, endMs: null, segmentId,
        endedByEndpoint: false, endedBySoftBreak: false, startsAfterSoftBreak: softBreak && !promoted, tokenIndexes: [],
      };
      if (promoted) softBreak = false;
    }
    current.text += text;
    if (start !== null) current.startMs = current.startMs === null ? start : Math.min(current.startMs, start);
    if (end !== null) current.endMs = current.endMs === null ? end : Math.max(current.endMs, end);
    current.tokenIndexes.push(index);

    if (token.isEndpoint === true || endsSentence(current.text, nextText[k])) {
      close(token.isEndpoint === true ? 'endpoint' : 'sentence');
      softBreak = false;
    } else if (token.isSoftEndpoint === true) {
      close('soft');
      softBreak = true;
    }
  }
  close('other');
  return lines;
}

// Source lines are built from the source tokens alone and translated lines
// from the translations alone, so a translation that arrives (or is stamped)
// between the words of a source line never splits it. The lines stand in
// the order of their first tokens.
export function assembleCaptionLines(tokens, settings = {}, view = 'both', withTokenIndexes = false) {
  const byKind = { source: [], translated: [] };
  (Array.isArray(tokens) ? tokens : []).forEach((token, index) => {
    if (!token) return;
    const kind = tokenKind(token);
    if (viewAllows(view, kind)) byKind[kind].push({ token, index, kind, text: String(token.text ?? '').replace(END_MARKERS, '') });
  });
  const lines = [...linesOfKind(byKind.source), ...linesOfKind(byKind.translated)]
    .sort((a, b) => a.tokenIndexes[0] - b.tokenIndexes[0]);

  for (const line of lines) {
    line.text = finishText(line, settings);
    if (!withTokenIndexes) delete line.tokenIndexes;
  }
  return lines;
}

function normalizeLanguage(value) {
  let s = String(value ?? '').trim().toLowerCase().replace('_', '-');
  if (s === 'auto') s = '';
  return s.split(/[+-]/)[0];
}

// The test of a translatable source line for one settings record, with the
// settings' languages normalised once.
function translatableTest(settings) {
  const first = firstHint(settings);
  const hint = normalizeLanguage(first);
  const target = normalizeLanguage(settings?.targetLanguage);
  const memo = new Map();
  return (line) => {
    if (!line || line.kind !== 'source') return false;
    let known = memo.get(line);
    if (known !== undefined) return known;
    const lang = normalizeLanguage(line.language ?? first);
    if (hint && target && hint !== target) known = !lang || lang === hint || lang === target;
    else known = !lang || !target || lang !== target;
    memo.set(line, known);
    return known;
  };
}

export function isTranslatableSource(line, settings = {}) {
  return translatableTest(settings)(line);
}

export function isTranslationMode(lines, settings = {}) {
  return settings?.selectedMode === 'transcribe_translate'
    || lines.some((line) => line.kind === 'translated' && String(line.text ?? '').trim() !== '');
}

// "source" only when nothing is translated and the mode does not translate.
export function transcriptView(tokens, settings = {}) {
  if (settings?.selectedMode !== 'transcribe_only') return 'both';
  return (Array.isArray(tokens) ? tokens : []).some((t) => t && tokenKind(t) === 'translated') ? 'both' : 'source';
}

export function joinTexts(a, b) {
  const first = String(a ?? '');
  const second = String(b ?? '');
  if (first === '' || second === '') return first || second;
  if (/\s$/.test(first) || /^[\s,.;:!?。！？…)}\]]/.test(second)) return first + second;
  return `${first} ${second}`;
}

const isFragment = (line) => Boolean(line?.endedByEndpoint) && FRAGMENT_END.test(String(line.text ?? '').trimEnd());
const sameVoice = (a, b) => a.speaker === b.speaker && a.language === b.language;
const beforeLine = (source, translated) => source.startMs === null || translated.startMs === null || source.startMs <= translated.startMs;

function concatIndexes(a, b) {
  return a.tokenIndexes || b.tokenIndexes ? [...(a.tokenIndexes ?? []), ...(b.tokenIndexes ?? [])] : undefined;
}

function appendSource(first, second) {
  const text = joinTexts(String(first.text).replace(/([,;:])\.(\s*)$/, '$1$2'), second.text);
  const merged = {
    ...first, text, endMs: second.endMs ?? first.endMs,
    endedByEndpoint: second.endedByEndpoint, endedBySoftBreak: second.endedBySoftBreak,
  };
  const indexes = concatIndexes(first, second);
  if (indexes) merged.tokenIndexes = indexes;
  return merged;
}

function midpoint(line) {
  const start = line.startMs ?? line.endMs;
  const end = line.endMs ?? line.startMs;
  if (start === null || end === null) return null;
  return (start + end) / 2;
}

function nearestInTime(pairs, translated, translatable) {
  const mid = midpoint(translated);
  if (!mid) return null;
  let best = null;
  let bestDistance = Infinity;
  for (const pair of pairs) {
    const source = pair.source;
    if (!source || !translatable(source)) continue;
    const sourceMid = midpoint(source);
    if (sourceMid === null) continue;
    let distance;
    if (translated.startMs !== null && translated.endMs !== null && source.startMs !== null && source.endMs !== null) {
      distance = Math.abs(mid - sourceMid);
    } else {
      const [ts, te] = [translated.startMs ?? translated.endMs, translated.endMs ?? translated.startMs];
      const [ss, se] = [source.startMs ?? source.endMs, source.endMs ?? source.startMs];
      distance = Math.max(0, Math.max(ts, ss) - Math.min(te, se));
    }
    if (distance < bestDistance || (distance === bestDistance && best?.translated && !pair.translated)) {
      best = pair;
      bestDistance = distance;
    }
  }
  return best;
}

// Speakers match when both are known and equal, or either is unknown.
const sameSpeaker = (a, b) => a === null || a === undefined || b === null || b === undefined || a === b;

// The source line a translation belongs to by time: the newest line of its
// speaker that starts at or before the translation (the service stamps a
// translation with its source's start); of lines starting together, one
// still without a translation. A translation stamped at or after a line's
// start is about that line or later speech, never about an older one.
function ownLineInTime(pairs, translated, translatable) {
  const start = translated.startMs;
  if (start === null || start === undefined) return null;
  let best = null;
  for (const pair of pairs) {
    const source = pair.source;
    if (!source || source.startMs === null || source.startMs > start || !translatable(source)) continue;
    if (!sameSpeaker(source.speaker, translated.speaker)) continue;
    if (!best || source.startMs > best.source.startMs || (source.startMs === best.source.startMs && (!pair.translated || best.translated))) best = pair;
  }
  return best;
}

// Of the lines of one segment, the first still without a translation, else
// the last.
function segmentPair(list) {
  if (!list) return null;
  return list.find((p) => p.source && !p.translated) ?? list.findLast((p) => p.source) ?? null;
}

// A pair for each source line, in order, with the pairs of each segment.
function sourcePairs(all, translatable) {
  const pairs = [];
  const pairOf = new Map();
  const positionOf = new Map();
  const bySegment = new Map();
  for (const line of all) {
    if (line.kind !== 'source') continue;
    const pair = { source: line, translated: null };
    positionOf.set(pair, pairs.length);
    pairs.push(pair);
    pairOf.set(line, pair);
    // Lines of one segment (a speaker change or a sentence end inside it)
    // take its translations in turn.
    const id = line.segmentId;
    if (id === null || id === undefined || !translatable(line)) continue;
    if (!bySegment.has(id)) bySegment.set(id, []);
    bySegment.get(id).push(pair);
  }
  return { pairs, pairOf, positionOf, bySegment };
}

// The pair the translation `line` goes to, once fragments of one sentence
// around `pair` are one source.
function joinFragments(pairs, positionOf, pair, line) {
  // Back over fragments: a source cut at a comma belongs with what follows.
  for (;;) {
    const at = positionOf.get(pair);
    const before = pairs[at - 1];
    if (!before?.source || before.translated || pair.translated || !pair.source) break;
    if (!isFragment(before.source) || !sameVoice(before.source, pair.source) || !beforeLine(pair.source, line)) break;
    pair = before;
  }
  // Forward: join the fragments that follow into one source.
  for (;;) {
    if (!pair.source || !isFragment(pair.source)) break;
    const next = pairs[positionOf.get(pair) + 1];
    if (!next?.source || next.translated || !beforeLine(next.source, line) || !sameVoice(next.source, pair.source)) break;
    pair.source = appendSource(pair.source, next.source);
    next.source = null;
  }
  return pair;
}

// The translation of `pair`, with `line` added to what it has.
function withTranslation(pair, line) {
  if (!pair.translated) return { ...line, ...(line.tokenIndexes ? { tokenIndexes: [...line.tokenIndexes] } : {}) };
  const t = pair.translated;
  const merged = {
    ...t,
    text: joinTexts(t.text, line.text),
    startMs: t.startMs === null ? line.startMs : line.startMs === null ? t.startMs : Math.min(t.startMs, line.startMs),
    endMs: t.endMs === null ? line.endMs : line.endMs === null ? t.endMs : Math.max(t.endMs, line.endMs),
  };
  const indexes = concatIndexes(t, line);
  if (indexes) merged.tokenIndexes = indexes;
  return merged;
}

export function pairTranslations(lines, settings = {}) {
  const all = Array.isArray(lines) ? lines : [];
  if (!all.some((l) => l.kind === 'source')) return all.filter((l) => l.kind === 'translated').map((translated) => ({ source: null, translated }));
  const translatable = translatableTest(settings);
  const { pairs, pairOf, positionOf, bySegment } = sourcePairs(all, translatable);
  const orphans = [];
  // The pairs of the source lines seen since the last translation attached.
  let pending = [];
  let attached = false;
  let lastUsed = null;

  for (const line of all) {
    if (line.kind === 'source') {
      if (!translatable(line)) continue;
      if (attached) {
        pending = [];
        attached = false;
      }
      pending.push(pairOf.get(line));
      continue;
    }
    const language = normalizeLanguage(line.language);
    const found = (line.segmentId !== null && line.segmentId !== undefined ? segmentPair(bySegment.get(line.segmentId)) : null)
      ?? ownLineInTime(pairs, line, translatable)
      ?? nearestInTime(pairs, line, translatable)
      ?? pending.find((p) => p.source && !p.translated && sameSpeaker(p.source.speaker, line.speaker)
        && (!language || language !== normalizeLanguage(p.source.language)))
      ?? lastUsed;
    if (!found) {
      orphans.push({ source: null, translated: line });
      continue;
    }
    const pair = joinFragments(pairs, positionOf, found, line);
    pair.translated = withTranslation(pair, line);
    lastUsed = pair;
    attached = true;
  }
  // Each source line keeps its own pair: one still waiting for its
  // translation is never glued onto the pair before it.
  return [...orphans, ...pairs.filter((p) => p.source || p.translated)];
}
