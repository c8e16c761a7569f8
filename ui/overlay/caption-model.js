// The overlay's caption model: the tokens it holds, the lines it groups them
// into, which lines it shows and their markup. Pure functions over plain
// records; the page owns the one state record and the element it fills.
//
// The overlay groups more simply than the main window's transcript: a line is
// also split by a pause of more than 700 ms, and a translation finds its
// source line by segment id, then by its speaker and start, then by time.
// Its texts go through the main window's clean-up, so both windows show the
// same words.
import {
  tokenKind, speakerLabel, endsSentence, joinTexts, normalizeSpeakerId, cleanLineText, continuesLine, closedText, END_MARKERS,
} from '../shared/caption-lines.js';
import { markResponseEndpoints } from '../shared/store.js';

export const MAX_FINAL_TOKENS = 2000;
export const MAX_PROVISIONAL_TOKENS = 200;
export const DEFAULT_VISIBLE_LINES = 4;
export const MAX_VISIBLE_LINES = 12;
const LINE_GAP_MS = 700;
const SOFT_BREAK_PAUSE_MS = 600;

const finite = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const textOf = (v) => {
  const s = v === null || v === undefined ? '' : String(v).trim();
  return s === '' ? null : s;
};
const lastOf = (list, limit) => (list.length > limit ? list.slice(list.length - limit) : list);
const isTranslation = (token) => tokenKind(token) === 'translated';
const NO_CONTINUATION = Object.freeze({ source: false, translated: false });

// ---- token intake --------------------------------------------------------------------

export function createCaptionState() {
  return { finalTokens: [], provisionalTokens: [], synced: false };
}

export function applySync(state, payload) {
  state.synced = true;
  state.finalTokens = Array.isArray(payload?.finalTokens) ? lastOf(payload.finalTokens, MAX_FINAL_TOKENS) : [];
  state.provisionalTokens = Array.isArray(payload?.provisionalTokens)
    ? lastOf(payload.provisionalTokens, MAX_PROVISIONAL_TOKENS) : [];
}

// False when the response was ignored (the main window's sync rules).
export function applyResponse(state, payload) {
  if (state.synced) return false;
  const tokens = markResponseEndpoints(payload).filter((t) => t && typeof t === 'object');
  state.finalTokens = mergeFinalTokens(state.finalTokens, tokens.filter((t) => t.isFinal === true));
  if (tokens.some((t) => !isTranslation(t))) {
    const provisional = tokens.filter((t) => t.isFinal !== true);
    if (provisional.length > 0) state.provisionalTokens = lastOf(provisional, MAX_PROVISIONAL_TOKENS);
    else if (payload?.endpoint === true) state.provisionalTokens = [];
  }
  return true;
}

export function applyClear(state) {
  state.finalTokens = [];
  state.provisionalTokens = [];
}

const KEY_FIELDS = ['text', 'startMs', 'endMs', 'translationStatus', 'sourceLanguage', 'segmentId'];
const tokenKey = (t) => KEY_FIELDS.map((f) => (t[f] === null || t[f] === undefined ? '' : String(t[f]))).join('|');

export function mergeFinalTokens(existing, incoming) {
  const seen = new Set(existing.map(tokenKey));
  const merged = existing.slice();
  for (const token of incoming) {
    const key = tokenKey(token);
    if (seen.has(key)) continue;
    seen.add(key);
    merged.push(token);
  }
  if (!merged.some(isTranslation)) {
    const order = (t) => [finite(t.startMs) === null ? 1 : 0, finite(t.startMs) ?? 0];
    const keyed = merged.map((t, i) => ({ t, i, o: order(t) }));
    keyed.sort((a, b) => a.o[0] - b.o[0] || a.o[1] - b.o[1] || a.i - b.i);
    return lastOf(keyed.map((k) => k.t), MAX_FINAL_TOKENS);
  }
  return lastOf(merged, MAX_FINAL_TOKENS);
}

// ---- lines --------------------------------------------------------------------------

function viewTokens(tokens, view) {
  if (view === 'source') return tokens.filter((t) => !isTranslation(t));
  if (view !== 'translated') return tokens;
  let lastTranslation = -1;
  tokens.forEach((t, i) => {
    if (isTranslation(t)) lastTranslation = i;
  });
  if (lastTranslation < 0) return tokens.filter((t) => !isTranslation(t));
  const trailing = tokens.slice(lastTranslation + 1).filter((t) => !isTranslation(t));
  return trailing.length > 0 ? trailing : tokens.filter(isTranslation);
}

// A translation without a segment id whose times are both zero or missing
// was stamped by nobody: it has no place in time.
function tokenTime(token, kind) {
  const start = finite(token.startMs);
  if (kind === 1 && textOf(token.segmentId) === null && start === 0 && !finite(token.endMs)) return null;
  return start;
}

function sortedForLines(tokens) {
  const keyed = tokens.map((token, index) => {
    const kind = isTranslation(token) ? 1 : 0;
    return { token, index, kind, time: tokenTime(token, kind) };
  });
  keyed.sort((a, b) => {
    if (a.time !== null && b.time !== null && a.time !== b.time) return a.time - b.time;
    if ((a.time === null) !== (b.time === null)) return a.time === null ? 1 : -1;
    return a.kind - b.kind || a.index - b.index;
  });
  return keyed;
}

function finishLine(line, settings) {
  line.text = cleanLineText(line.text, settings, line.kind, line.language, !line.startsAfterSoftBreak);
  addClosingPeriod(line);
}

function addClosingPeriod(line) {
  line.text = closedText(line.text, line.endedByEndpoint);
}

// The lines of one kind's tokens, walked in time order. `continues`: the
// first line goes on with a line before it, so it keeps its first letter.
function linesOfKind(walk, settings, provisional, continues = false) {
  const lines = [];
  let current = null;
  let afterSoftBreak = continues;
  // The text of the next token with text, for each position.
  const nextText = new Array(walk.length).fill(null);
  for (let k = walk.length - 2; k >= 0; k -= 1) nextText[k] = walk[k + 1].text !== '' ? walk[k + 1].text : nextText[k + 1];

  const close = () => {
    if (current && current.text.trim() !== '') {
      finishLine(current, settings);
      lines.push(current);
    }
    current = null;
  };

  walk.forEach((t, k) => {
    const opens = !current
      || (t.kind === 0 && t.language !== current.language)
      || ((t.segmentId !== null || current.segmentId !== null) && t.segmentId !== current.segmentId)
      || ((t.speaker !== null || current.speaker !== null) && t.speaker !== current.speaker)
      || (current.segmentId === null && t.start !== null && current.endMs !== null && t.start - current.endMs > LINE_GAP_MS);
    if (opens) {
      close();
      const last = lines.at(-1);
      let promoted = false;
      if (last?.endedBySoftBreak && t.start !== null && last.endMs !== null && t.start - last.endMs > SOFT_BREAK_PAUSE_MS) {
        last.endedBySoftBreak = false;
        last.endedByEndpoint = true;
        addClosingPeriod(last);
        promoted = true;
      }
      current = {
        text: '', isTranslated: t.kind === 1, kind: t.kind === 1 ? 'translated' : 'source',
        language: t.kind === 0 ? t.language : null, speaker: t.speaker,
        segmentId: t.segmentId, startMs: null, endMs: null, endedByEndpoint: false, endedBySoftBreak: false,
        startsAfterSoftBreak: afterSoftBreak && !promoted, provisional, order: t.order,
      };
      afterSoftBreak = false;
    }
    current.text += t.text;
    if (t.start !== null) current.startMs = current.startMs === null ? t.start : Math.min(current.startMs, t.start);
    if (t.end !== null) current.endMs = current.endMs === null ? t.end : Math.max(current.endMs, t.end);

    if (t.token.isEndpoint === true || endsSentence(current.text, nextText[k])) {
      current.endedByEndpoint = t.token.isEndpoint === true;
      close();
      afterSoftBreak = false;
    } else if (t.token.isSoftEndpoint === true) {
      current.endedBySoftBreak = true;
      close();
      afterSoftBreak = true;
    }
  });
  close();
  return lines;
}

// The caption lines of one token list, oldest first. Source lines are built
// from the source tokens alone and translation lines from the translations
// alone: a translation stamped with its source's start sorts between the
// source's words and must not split them. `continues` ({source, translated}):
// the first line of that kind goes on with the newest final line of its kind
// (see `joinOpenLine`).
export function buildLines(tokens, settings = {}, view = 'both', provisional = false, continues = NO_CONTINUATION) {
  const walk = sortedForLines(viewTokens(Array.isArray(tokens) ? tokens.filter(Boolean) : [], view)).map((k, order) => {
    const { token, kind } = k;
    return {
      token, kind, order,
      text: String(token.text ?? '').replace(END_MARKERS, ''),
      language: kind === 0 ? textOf(token.language) ?? textOf(token.sourceLanguage) : null,
      speaker: textOf(token.speaker),
      segmentId: textOf(token.segmentId),
      start: finite(token.startMs),
      end: finite(token.endMs),
    };
  });
  const lines = [
    ...linesOfKind(walk.filter((t) => t.kind === 0), settings, provisional, Boolean(continues.source)),
    ...linesOfKind(walk.filter((t) => t.kind === 1), settings, provisional, Boolean(continues.translated)),
  ].sort((a, b) => a.order - b.order);
  for (const line of lines) delete line.order;
  return lines;
}

// ---- pairing and choice -------------------------------------------------------------------

function midpoint(line) {
  const start = line.startMs ?? line.endMs;
  const end = line.endMs ?? line.startMs;
  return start === null || end === null ? null : (start + end) / 2;
}

const sameSpeaker = (a, b) => {
  const x = normalizeSpeakerId(a);
  const y = normalizeSpeakerId(b);
  return x === null || y === null || x === y;
};

// The pair of the newest source line (by start, then order) that passes
// `test`; of lines starting together, one still without a translation. A
// translation stamped at or after a line's start is about that line or
// later speech, never about an older one.
function newestOf(pairs, test) {
  let best = null;
  for (const p of pairs) {
    if (!test(p.source)) continue;
    const start = p.source.startMs ?? -Infinity;
    const bestStart = best ? best.source.startMs ?? -Infinity : -Infinity;
    if (!best || start > bestStart || (start === bestStart && (!p.translated || best.translated))) best = p;
  }
  return best;
}

// Of the lines of one segment (a speaker change or a sentence end inside
// it), the first still without a translation, else the last.
function segmentPair(pairs, segmentId) {
  const own = pairs.filter((p) => p.source.segmentId === segmentId);
  return own.find((p) => !p.translated) ?? own.at(-1) ?? null;
}

// A second translation line of one source is joined to the first.
function joinTranslations(first, second) {
  const min = (a, b) => (a === null ? b : b === null ? a : Math.min(a, b));
  const max = (a, b) => (a === null ? b : b === null ? a : Math.max(a, b));
  return {
    ...first,
    text: joinTexts(first.text, String(second.text).trimStart()),
    startMs: min(first.startMs, second.startMs),
    endMs: max(first.endMs, second.endMs),
    endedByEndpoint: second.endedByEndpoint,
    endedBySoftBreak: second.endedBySoftBreak,
    provisional: first.provisional || second.provisional,
  };
}

// Every source line with its translation (or null), in source order; then
// the translations that found no source line. A translation belongs to the
// source line of its segment; else to the newest line of its speaker that
// starts at or before it (the service stamps a translation with its
// source's start); else to the source line nearest in time; else to the
// first source line still free.
export function pairLines(lines) {
  const pairs = lines.filter((l) => !l.isTranslated).map((source) => ({ source, translated: null }));
  const unpaired = [];
  let cursor = 0;
  for (const line of lines) {
    if (!line.isTranslated) continue;
    let pair = null;
    if (line.segmentId !== null) pair = segmentPair(pairs, line.segmentId);
    if (!pair && line.startMs !== null) {
      pair = newestOf(pairs, (s) => s.startMs !== null && s.startMs <= line.startMs && sameSpeaker(s.speaker, line.speaker));
    }
    const mid = midpoint(line);
    if (!pair && mid !== null) {
      let best = Infinity;
      for (const p of pairs) {
        const m = p.translated ? null : midpoint(p.source);
        if (m !== null && Math.abs(m - mid) < best) {
          best = Math.abs(m - mid);
          pair = p;
        }
      }
    }
    if (!pair) {
      while (cursor < pairs.length && pairs[cursor].translated) cursor += 1;
      pair = pairs[cursor] ?? null;
    }
    if (!pair) unpaired.push(line);
    else pair.translated = pair.translated ? joinTranslations(pair.translated, line) : line;
  }
  return { pairs, unpaired };
}

// The lines shown: `maxVisibleLines`, 4 when 0 or missing, at most 12 (the
// page sizes its text for that many).
export function visibleLineCount(settings) {
  const n = Number(settings?.overlay?.maxVisibleLines);
  return Number.isFinite(n) && n > 0 ? Math.min(MAX_VISIBLE_LINES, Math.floor(n)) || 1 : DEFAULT_VISIBLE_LINES;
}

// The blocks of view "both", oldest first: each source line with its
// translation directly under it; a translation without a source line stands
// alone at its time.
function blocksOf(lines) {
  const { pairs, unpaired } = pairLines(lines);
  const blocks = pairs.map((p) => (p.translated ? [p.source, p.translated] : [p.source]));
  for (const line of unpaired) {
    const at = line.startMs === null ? -1 : blocks.findIndex((b) => b[0].startMs !== null && b[0].startMs > line.startMs);
    blocks.splice(at < 0 ? blocks.length : at, 0, [line]);
  }
  return blocks;
}

// The lines to show, oldest first: the newest lines, a translation under its
// source and a pair never split, so every line newer than the oldest one
// shown is shown. `lastTwoPairs` is the auto-fitted fullscreen
// presentation: the newest two blocks.
export function chooseLines(lines, view, maxLines, lastTwoPairs = false) {
  if (view !== 'both' || !lines.some((l) => !l.isTranslated)) return lines.slice(-(lastTwoPairs ? 2 : maxLines));
  const blocks = blocksOf(lines);
  if (lastTwoPairs) return blocks.slice(-2).flat();
  const shown = [];
  for (let i = blocks.length - 1; i >= 0; i -= 1) {
    if (shown.length > 0 && shown.length + blocks[i].length > maxLines) break;
    shown.unshift(...blocks[i]);
  }
  return shown;
}

// ---- markup ---------------------------------------------------------------------------

const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
export const escapeHtml = (text) => String(text ?? '').replace(/[&<>"']/g, (c) => ENTITIES[c]);

export function lineSpeakerLabel(line, settings, view) {
  if (!settings?.overlay?.showSpeakerNames || line.speaker === null || (line.isTranslated && view === 'both')) return '';
  return speakerLabel(line.speaker, settings)?.label.trim() ?? '';
}

// A line's markup, that markup with its text left out (its shell: two lines
// of one shell differ in their texts only), the text, and the parts the
// markup is made of (its classes, the speaker label, the caret) for a page
// that makes the line's element itself.
function lineMarkup(line, settings, view) {
  const label = lineSpeakerLabel(line, settings, view);
  const classes = `overlay-line ${line.isTranslated ? 'kind-translated' : 'kind-source'} ${line.provisional ? 'provisional' : 'final'}`;
  const head = `<div class="${classes}">${label ? `<span class="overlay-speaker">${escapeHtml(label)}:</span>` : ''}<span class="overlay-text">`;
  const tail = `</span>${line.provisional ? '<span class="overlay-caret"></span>' : ''}</div>`;
  const text = String(line.text).trimStart();
  return { html: `${head}${escapeHtml(text)}${tail}`, shell: `${head}${tail}`, text, classes, label, caret: line.provisional };
}

// The lines a page built last, of its final and of its provisional tokens:
// most messages change one of the two lists only, and a list of the same
// tokens under the same settings and view has the same lines. The tokens
// are never changed in place (a changed token is a new record), and the
// settings record is the one the clean-up's options are kept for.
export function createLineMemo() {
  return { final: null, provisional: null, continuing: null };
}

function sameTokens(a, b) {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i += 1) if (a[i] !== b[i]) return false;
  return true;
}

function memoLines(memo, which, tokens, settings, view, continues = NO_CONTINUATION) {
  const list = Array.isArray(tokens) ? tokens : [];
  // The provisional lines that go on with final lines are kept apart.
  const slot = continues.source || continues.translated ? 'continuing' : which;
  const kept = memo?.[slot];
  if (kept && kept.settings === settings && kept.view === view && sameTokens(kept.tokens, list)
    && (slot !== 'continuing' || (kept.continues.source === continues.source && kept.continues.translated === continues.translated))) {
    return kept.lines;
  }
  const lines = buildLines(list, settings, view, which === 'provisional', continues);
  if (memo) memo[slot] = { tokens: list, settings, view, continues, lines };
  return lines;
}

const KINDS = ['source', 'translated'];

// What splits one list's tokens into two lines splits a final line from the
// provisional words after it too: another segment, or a pause of more than
// LINE_GAP_MS after a line without a segment id.
function splitsLine(last, next) {
  if ((last.segmentId !== null || next.segmentId !== null) && last.segmentId !== next.segmentId) return true;
  return last.segmentId === null && next.startMs !== null && last.endMs !== null && next.startMs - last.endMs > LINE_GAP_MS;
}

// The final and the provisional lines of one render. A sentence whose first
// words are final and whose next ones are still being recognised stays one
// line: the words still being recognised go on with the newest final line of
// their kind while it is open, keeping their letter case, and the line is
// shown as still being recognised.
function joinOpenLine(finals, provisional, settings, view, memo, state) {
  const lastOf = (kind) => finals.findLastIndex((l) => l.kind === kind);
  const firstOf = (lines, kind) => lines.findIndex((l) => l.kind === kind);
  const continues = {};
  for (const kind of KINDS) {
    const last = finals[lastOf(kind)];
    const next = provisional[firstOf(provisional, kind)];
    continues[kind] = continuesLine(last, next) && !splitsLine(last, next);
  }
  if (!continues.source && !continues.translated) return [...finals, ...provisional];
  const again = memoLines(memo, 'provisional', state.provisionalTokens, settings, view, continues);
  const joined = finals.slice();
  const taken = new Set();
  for (const kind of KINDS) {
    if (!continues[kind]) continue;
    const at = lastOf(kind);
    const next = again[firstOf(again, kind)];
    if (!next) continue;
    taken.add(next);
    joined[at] = {
      ...finals[at],
      text: joinTexts(finals[at].text, String(next.text).trimStart()),
      endMs: next.endMs ?? finals[at].endMs,
      endedByEndpoint: next.endedByEndpoint,
      endedBySoftBreak: next.endedBySoftBreak,
      provisional: true,
    };
  }
  return [...joined, ...again.filter((l) => !taken.has(l))];
}

// What one render shows: the markup (null: the waiting placeholder) and
// each line's part of it with its shell, text and parts, the layout
// signature and the shown text's length. With `memo` (createLineMemo) the
// lines of a token list the last render read are taken again.
export function renderCaptions(state, settings, { view = 'both', lastTwoPairs = false, memo = null } = {}) {
  const lines = joinOpenLine(
    memoLines(memo, 'final', state.finalTokens, settings, view),
    memoLines(memo, 'provisional', state.provisionalTokens, settings, view),
    settings, view, memo, state,
  );
  if (lines.length === 0) return { html: null, parts: [], shells: [], texts: [], marks: [], signature: '', textLength: 0, lines: [] };
  const shown = chooseLines(lines, view, lastTwoPairs ? 2 : visibleLineCount(settings), lastTwoPairs);
  const marked = shown.map((l) => lineMarkup(l, settings, view));
  const parts = marked.map((m) => m.html);
  return {
    html: parts.join(''),
    parts,
    shells: marked.map((m) => m.shell),
    texts: marked.map((m) => m.text),
    marks: marked,
    signature: shown.map((l, i) => `${l.isTranslated ? 't' : 's'}${l.segmentId ?? l.startMs ?? i}`).join('|'),
    textLength: shown.reduce((n, l) => n + String(l.text).length, 0),
    lines: shown,
  };
}
