// The live transcript's rows: the caption lines of the final tokens, each
// with the translation paired to it, and the words still being recognised,
// which continue the last row while its utterance is open. Each row carries a
// signature, so the screen redraws only the rows a response changed.
//
// A session sends many responses a second, most of them touching only the
// newest words: `createRowBuilder` keeps the rows of the last call and
// rebuilds only the tail where the final tokens changed (a response with
// provisional words only rebuilds no final row at all).
import {
  assembleCaptionLines, pairTranslations, speakerLabel, speakerColorClass, isTranslationMode, transcriptView, tokenKind, joinTexts,
  continuesLine, cleanLineText,
} from '../../shared/caption-lines.js';
import { baseLineKey, repeatedKey, renderWordMarks, languageKey } from '../../shared/word-marks.js';
import { escapeHtml } from '../../shared/format.js';

// Rows above the first changed token that are built again with it: the
// newest words may still join, split or pair with the rows just before them.
export const REBUILT_ROWS_ABOVE = 8;

// A row keeps its key while tokens come and go around it.
const rowKey = (line, provisional) => `${provisional ? 'p' : 'f'}|${line.startMs ?? ''}|${line.speaker ?? ''}|${line.segmentId ?? ''}|${line.kind}`;
const textOf = (line) => String(line?.text ?? '').trim();

function rowOf({ source, translated }, settings, provisional) {
  const line = source ?? translated;
  const label = speakerLabel(line.speaker, settings);
  return {
    key: rowKey(line, provisional),
    provisional,
    speaker: line.speaker,
    speakerText: label?.label ?? '',
    named: Boolean(label?.isAlias),
    colorClass: speakerColorClass(line.speaker),
    original: textOf(source),
    translated: textOf(translated),
    pending: '',
    // The source text's word marks: its language key, its line key and the
    // text as drawn with them (escaped).
    lang: languageKey(source?.language),
    lineKey: null,
    marked: escapeHtml(textOf(source)),
    // Where the row lies in the final tokens (set by the builder): the
    // positions of its first and last token, its start and segment and the
    // line of it that the walk over the tokens closed last. Every row has
    // them from the start, so the walks over the rows read one shape.
    first: Infinity,
    last: -1,
    startMs: null,
    segmentId: null,
    closing: null,
    // The key and line key before their counts (set when it is keyed).
    baseKey: undefined,
    lineBase: null,
    signature: undefined,
  };
}

// Rows that share a key (rows without times) or a line key (lines of the
// same start or, without one, of the same text) are told apart by a count
// behind it ("#1", "#2", ... in row order). `counts` holds how many rows of a
// list have each key and line key before the count, so a row added at the
// end of the list takes its keys without a walk over the rows above.
const newCounts = () => ({ keys: new Map(), lines: new Map() });

// A key no row holds any more leaves its map, so the maps hold no more
// keys than the rows do.
function drop(map, key) {
  const n = map.get(key) - 1;
  if (n > 0) map.set(key, n);
  else map.delete(key);
}

function count(row, counts) {
  repeatedKey(counts.keys, row.baseKey);
  if (row.lineBase !== null) repeatedKey(counts.lines, row.lineBase);
}

function uncount(row, counts) {
  drop(counts.keys, row.baseKey);
  if (row.lineBase !== null) drop(counts.lines, row.lineBase);
}

// `row` with the key and line key of the next row after those of `counts`
// (which then counts it too), its word marks drawn with that line key. A new
// row takes them itself; a row handed out before is copied when they
// change, as the screen keeps the element of a row it gets back.
function keyRow(row, counts, highlights) {
  const fresh = row.baseKey === undefined;
  if (fresh) {
    row.baseKey = row.key;
    row.lineBase = row.original ? baseLineKey(row.original, row.startMs) : null;
  }
  const key = repeatedKey(counts.keys, row.baseKey);
  const lineKey = row.lineBase === null ? null : repeatedKey(counts.lines, row.lineBase);
  if (!fresh && key === row.key && lineKey === row.lineKey) return row;
  const keyed = fresh ? row : { ...row };
  keyed.key = key;
  if (fresh || lineKey !== row.lineKey) {
    keyed.lineKey = lineKey;
    keyed.marked = renderWordMarks(keyed.original, highlights, keyed.lang, escapeHtml, true, lineKey);
  }
  keyed.signature = undefined;
  return keyed;
}

// The rows from `from` on keyed again after those above (counted in
// `counts`); answers `rows` itself when none of them changed.
function keyRowsFrom(rows, from, counts, highlights) {
  let keyed = rows;
  for (let i = from; i < rows.length; i += 1) {
    const row = keyRow(rows[i], counts, highlights);
    if (row === rows[i]) continue;
    if (keyed === rows) keyed = rows.slice();
    keyed[i] = row;
  }
  return keyed;
}

function pairsOf(lines, settings, translating) {
  if (translating) return pairTranslations(lines, settings);
  return lines.map((line) => (line.kind === 'translated' ? { source: null, translated: line } : { source: line, translated: null }));
}

export function rowSignature(row) {
  if (row.signature === undefined) {
    row.signature = [row.provisional ? 'p' : 'f', row.colorClass, row.named ? 1 : 0, row.speakerText, row.original, row.translated,
      row.pending, row.lang ?? '', row.lineKey ?? '', row.marked].join('\u0001');
  }
  return row.signature;
}

const END_MARKERS = /<end>|<fin>/gi;
const hasTranslatedText = (t) => t && tokenKind(t) === 'translated' && String(t.text ?? '').replace(END_MARKERS, '').trim() !== '';

// The final rows of `tokens` from position `from` on, each with the
// positions of its first and last token (counted from `base` at the head of
// `tokens`), its start and the line of it that the walk over the tokens
// closed last.
function finalRows(tokens, from, base, settings, view, translating) {
  const part = from === 0 ? tokens : tokens.slice(from);
  const lines = assembleCaptionLines(part, settings, view, true);
  const rows = pairsOf(lines, settings, translating).map((pair) => {
    const row = rowOf(pair, settings, false);
    const parts = [pair.source, pair.translated].filter(Boolean);
    let first = Infinity;
    let last = -1;
    for (const line of parts) {
      for (const i of line.tokenIndexes ?? []) {
        first = Math.min(first, i);
        last = Math.max(last, i);
      }
    }
    row.first = base + from + first;
    row.last = base + from + last;
    row.startMs = pair.source?.startMs ?? null;
    row.segmentId = pair.source?.segmentId ?? pair.translated?.segmentId ?? null;
    row.closing = parts.reduce((a, b) => ((b.tokenIndexes?.at(-1) ?? -1) > (a?.tokenIndexes?.at(-1) ?? -1) ? b : a), null);
    return row;
  });
  return rows;
}

// True when the walk over the tokens starts afresh after `line`: it was not
// closed by a soft break, and nothing of a soft break before it carries on.
const closesCleanly = (line) => Boolean(line) && !line.endedBySoftBreak && (line.endedByEndpoint || !line.startsAfterSoftBreak);

const segmentOf = (token) => {
  const s = token?.segmentId === null || token?.segmentId === undefined ? '' : String(token.segmentId).trim();
  return s === '' ? null : s;
};

// The index of the first row to build again (rows before it keep theirs),
// or -1 when every row is built again. `changedAt` is the position of the
// first token that changed; `translations` the changed translation tokens,
// whose source lines are built again with them.
function rebuildFrom(rows, changedAt, translations) {
  let b = rows.findIndex((row) => row.last >= changedAt);
  if (b < 0) b = rows.length;
  b -= REBUILT_ROWS_ABOVE;
  for (const t of translations) {
    const segment = segmentOf(t);
    const start = typeof t.startMs === 'number' && Number.isFinite(t.startMs) ? t.startMs : null;
    for (let i = Math.min(b, rows.length) - 1; i >= 0; i -= 1) {
      const row = rows[i];
      if (segment !== null ? row.segmentId === segment : start !== null && row.startMs !== null && row.startMs <= start) {
        b = Math.min(b, i - 1);
        break;
      }
    }
  }
  return b <= 0 ? -1 : cleanBoundary(rows, b, changedAt);
}

// The index at or before `b` where the rows split cleanly: every row above
// holds only tokens before those of the rows from there on (and before
// `changedAt`), and the walk over the tokens starts afresh there; -1 when
// there is none.
function cleanBoundary(rows, b, changedAt = Infinity) {
  // Mostly they split at `b` itself: that is checked without a list of the
  // rows' bounds.
  let below = changedAt;
  for (let i = rows.length - 1; i >= b; i -= 1) below = Math.min(below, rows[i].first);
  let top = -1;
  let closed = null;
  for (let i = 0; i < b; i += 1) {
    if (rows[i].last > top) {
      top = rows[i].last;
      closed = rows[i].closing;
    }
  }
  if (top < below && closesCleanly(closed)) return b;
  const lowest = new Array(rows.length + 1).fill(changedAt);
  for (let i = rows.length - 1; i >= 0; i -= 1) lowest[i] = Math.min(lowest[i + 1], rows[i].first);
  let highest = -1;
  let closing = null;
  const above = [];
  for (let i = 0; i < b; i += 1) {
    if (rows[i].last > highest) {
      highest = rows[i].last;
      closing = rows[i].closing;
    }
    above.push({ highest, closing });
  }
  for (let at = b; at > 0; at -= 1) {
    if (above[at - 1].highest < lowest[at] && closesCleanly(above[at - 1].closing)) return at;
  }
  return -1;
}

// The rows with the words still being recognised. They are paired together
// with the newest final lines (a translation still being recognised finds
// its source line there), so those final rows are read again with them; a
// final row that comes out as it was keeps its object. The pending words
// that continue the open last row join it; the rest make rows of their own.
// The newest final rows' lines, read again with the words still being
// recognised: from a token where the rows above end. They depend on the
// final rows alone, so they are read once for each set of final rows (a
// response with new provisional words only reads none).
const newestLines = new WeakMap();

function newestFinalLines(memo, finalTokens, settings, view) {
  let newest = newestLines.get(memo);
  if (!newest) {
    const rows = memo.rows;
    const newestFrom = Math.max(0, rows.length - REBUILT_ROWS_ABOVE);
    const b = newestFrom === 0 ? 0 : Math.max(0, cleanBoundary(rows, newestFrom));
    const from = b === 0 ? 0 : Math.min(...rows.slice(b).map((row) => row.first)) - memo.offset;
    newest = { b, lines: assembleCaptionLines(from === 0 ? finalTokens : finalTokens.slice(from), settings, view) };
    newestLines.set(memo, newest);
  }
  return newest;
}

// The first pending line of each kind that goes on with the newest final
// line of its kind keeps the letter case it was recognised in: it continues
// a sentence.
function goingOn(finalLines, pendingLines, pendingTokens, settings, view) {
  let raw = null;
  return pendingLines.map((line, i) => {
    const first = pendingLines.findIndex((l) => l.kind === line.kind) === i;
    if (!first || !continuesLine(finalLines.findLast((l) => l.kind === line.kind), line)) return line;
    raw ??= assembleCaptionLines(pendingTokens, { ...settings, enableTextCleanup: false }, view);
    const said = raw[i];
    return said ? { ...line, text: cleanLineText(said.text, settings, line.kind, said.language, false) } : line;
  });
}

function withPending(memo, finalTokens, provisionalTokens, settings, view, highlights) {
  const rows = memo.rows;
  const pendingTokens = provisionalTokens.map((t) => ({ ...t, isEndpoint: false }));
  const assembled = assembleCaptionLines(pendingTokens, settings, view).map((line) => ({ ...line, provisional: true }));
  if (assembled.length === 0) return { finals: rows, provisional: [] };
  const { b, lines: finalLines } = newestFinalLines(memo, finalTokens, settings, view);
  const pendingLines = goingOn(finalLines, assembled, pendingTokens, settings, view);
  const all = [...finalLines, ...pendingLines];
  const pairs = pairsOf(all, settings, memo.translating || isTranslationMode(all, settings));
  const isPending = (pair) => Boolean((pair.source ?? pair.translated).provisional);
  const finalPairs = pairs.filter((pair) => !isPending(pair));
  // A final row read again that comes out with its key and texts keeps its
  // object (told before the rest of a row is made).
  const newest = finalPairs.map((pair, i) => {
    const was = rows[b + i];
    if (was && was.baseKey === rowKey(pair.source ?? pair.translated, false) && was.original === textOf(pair.source)
      && was.translated === textOf(pair.translated)) return was;
    const row = rowOf(pair, settings, false);
    row.startMs = pair.source?.startMs ?? null;
    row.first = was?.first ?? Infinity;
    row.last = was?.last ?? -1;
    return row;
  });
  let finals = rows;
  if (newest.length !== rows.length - b || newest.some((row, i) => row !== rows[b + i])) {
    // The newest rows are keyed after the rows above them: the memo's counts
    // stand for those while the rows they replace are taken out of them.
    const { counts } = memo;
    for (let i = b; i < rows.length; i += 1) uncount(rows[i], counts);
    const keyed = newest.map((row) => keyRow(row, counts, highlights));
    for (const row of keyed) uncount(row, counts);
    for (let i = b; i < rows.length; i += 1) count(rows[i], counts);
    finals = rows.slice(0, b).concat(keyed);
  }
  let rest = pairs.filter(isPending);
  const last = finalPairs.at(-1)?.source;
  const first = rest[0]?.source;
  if (finals.length > 0 && continuesLine(last, first)) {
    const row = { ...finals.at(-1), signature: undefined };
    const tail = textOf(first);
    if (tail) row.pending = ` ${tail}`;
    const translated = textOf(rest[0].translated);
    if (translated) row.translated = joinTexts(row.translated, translated);
    finals = finals.slice(0, -1);
    finals.push(row);
    rest = rest.slice(1);
  }
  return { finals, provisional: uniqueKeys(rest.map((pair) => rowOf(pair, settings, true))) };
}

const NO_SETTINGS = Object.freeze({});
const NO_HIGHLIGHTS = Object.freeze([]);

// A builder that remembers its last answer: `rows(...)` answers
// { finals, provisional } like `transcriptRows`, and the final rows that did
// not change are the same objects as in the last answer. Token positions are
// counted from the first list it was given, so rows keep them while the
// oldest tokens drop off.
export function createRowBuilder() {
  let memo = null;

  function buildFinals(finalTokens, settings, view, highlights, translating) {
    const same = memo && memo.settings === settings && memo.highlights === highlights && memo.view === view && memo.translating === translating;
    if (same && memo.tokens === finalTokens) return memo;
    const built = same && finalTokens.length > 0 && memo.rows.length > 0 ? buildTail(finalTokens, settings, view, highlights, translating) : null;
    if (built) memo = { ...memo, tokens: finalTokens, ...built };
    else {
      const counts = newCounts();
      const rows = keyRowsFrom(finalRows(finalTokens, 0, 0, settings, view, translating), 0, counts, highlights);
      memo = { tokens: finalTokens, settings, highlights, view, translating, rows, offset: 0, counts };
    }
    return memo;
  }

  // The rows of `tokens` from those of the last call, or null when they
  // are to be built whole.
  function buildTail(tokens, settings, view, highlights, translating) {
    const old = memo.tokens;
    const dropped = old.indexOf(tokens[0]);
    if (dropped < 0) return null;
    let kept = 0;
    while (kept < tokens.length && dropped + kept < old.length && old[dropped + kept] === tokens[kept]) kept += 1;
    const offset = memo.offset + dropped;
    // A row goes with its first token: it is not shown cut.
    let rows = memo.rows;
    if (dropped > 0 && rows.some((row) => row.first < offset)) rows = rows.filter((row) => row.first >= offset);
    const changedAt = offset + kept;
    const translations = tokens.slice(kept).filter((t) => t && tokenKind(t) === 'translated');
    const b = rebuildFrom(rows, changedAt, translations);
    if (b <= 0) return null;
    let from = changedAt;
    for (let i = b; i < rows.length; i += 1) from = Math.min(from, rows[i].first);
    const tail = finalRows(tokens, Math.max(0, from - offset), offset, settings, view, translating);
    // The first rebuilt row is read from unchanged tokens: when it does not
    // come out as it was, the rows above may read differently too.
    const was = rows[b];
    const now = tail[0];
    if (was.last < changedAt && !(now && now.key === was.baseKey && now.original === was.original && now.translated === was.translated)) {
      return null;
    }
    // The rows that went and those built again leave the counts; when a row
    // that went shared its key with one that stays, the rows under it count
    // one less, so all are keyed again.
    const { counts } = memo;
    let again = false;
    if (rows !== memo.rows) {
      for (const row of memo.rows) {
        if (row.first >= offset) continue;
        uncount(row, counts);
        again ||= counts.keys.has(row.baseKey) || (row.lineBase !== null && counts.lines.has(row.lineBase));
      }
    }
    for (let i = b; i < rows.length; i += 1) uncount(rows[i], counts);
    const all = rows.slice(0, b).concat(tail);
    if (!again) return { rows: keyRowsFrom(all, b, counts, highlights), offset };
    const fresh = newCounts();
    return { rows: keyRowsFrom(all, 0, fresh, highlights), offset, counts: fresh };
  }

  // What the final tokens tell of the view and of translating, read again
  // only for another list of them (a response with provisional words only
  // keeps the list).
  let read = { tokens: null, settings: null, view: 'both', translating: false };

  return {
    rows(finalTokens, provisionalTokens, settings = NO_SETTINGS, wordHighlights = NO_HIGHLIGHTS) {
      const highlights = Array.isArray(wordHighlights) ? wordHighlights : NO_HIGHLIGHTS;
      if (read.tokens !== finalTokens || read.settings !== settings) {
        read = { tokens: finalTokens, settings, view: transcriptView(finalTokens, settings),
          translating: settings?.selectedMode === 'transcribe_translate' || finalTokens.some(hasTranslatedText) };
      }
      const { translating } = read;
      const view = read.view === 'source' && transcriptView(provisionalTokens, settings) === 'source' ? 'source' : 'both';
      const built = buildFinals(finalTokens, settings, view, highlights, translating);
      return withPending(built, finalTokens, provisionalTokens, settings, view, highlights);
    },
  };
}

// The live view holds the newest rows; older ones stay in the session (and
// its history entry), so a long session draws no more than its first
// minutes. Old rows go a batch at a time: a row taken from the top moves
// every row under it, and taking one for each new line would redraw the
// whole transcript on every line.
export const LIVE_VIEW_ROWS = 200;
export const LIVE_VIEW_SLACK = 50;

// The rows the live view shows, given the key of the first row it shows now:
// from that row on while that is no more than LIVE_VIEW_ROWS + LIVE_VIEW_SLACK
// rows, else the newest LIVE_VIEW_ROWS.
export function liveViewRows(rows, firstKey) {
  if (rows.length <= LIVE_VIEW_ROWS) return rows;
  // No two rows share a key: the row is looked for only where it may stay
  // the first one shown.
  if (firstKey != null) {
    for (let at = Math.max(0, rows.length - LIVE_VIEW_ROWS - LIVE_VIEW_SLACK); at < rows.length; at += 1) {
      if (rows[at].key === firstKey) return at === 0 ? rows : rows.slice(at);
    }
  }
  return rows.slice(-LIVE_VIEW_ROWS);
}

// Answers { finals, provisional }: the rows of the two areas. The final
// rows' source texts carry the word highlights. A translation still being
// recognised finds its source line among the final lines too.
export function transcriptRows(finalTokens, provisionalTokens, settings = {}, wordHighlights = []) {
  return createRowBuilder().rows(finalTokens, provisionalTokens, settings, wordHighlights);
}

// The rows still being recognised: rows without times share a key, the
// later ones get a count behind it.
function uniqueKeys(rows) {
  const seen = new Map();
  for (const row of rows) {
    row.baseKey = row.key;
    row.key = repeatedKey(seen, row.baseKey);
  }
  return rows;
}
