// Editing a stored transcript line by line: the user's edit rows turned into
// line edits, applied to the lines and the bookmarks, and carried back into
// the token list so that the line assembly rebuilds exactly the edited lines.
// Pure functions, except the editor's render into a given container.
import { escapeHtml } from './format.js';

const SENTENCE_END = /[.!?。！？…]\s*$/u;
const WALL_CLOCK_FROM = 100000000000;

const finite = (value) => typeof value === 'number' && Number.isFinite(value);
const trimmed = (value) => String(value ?? '').trim();

// A line's start and where it came from: `startMs`, else a `timestamp` that
// is a time within the recording (a larger one is a wall-clock time).
function startOf(line) {
  if (finite(line?.startMs)) return { ms: line.startMs, field: 'startMs' };
  if (finite(line?.timestamp) && line.timestamp < WALL_CLOCK_FROM) return { ms: line.timestamp, field: 'timestamp' };
  return null;
}

export function lineStartMs(line) {
  return startOf(line)?.ms ?? null;
}

// Seconds with one decimal, without trailing zeros: 12340 gives "12.3", 5000 gives "5".
function secondsText(ms) {
  return String(Math.round(ms / 100) / 10);
}

export function makeEditRows(lines) {
  return (Array.isArray(lines) ? lines : []).map((line) => {
    const start = lineStartMs(line);
    return {
      speaker: trimmed(line?.speaker),
      original: String(line?.original ?? ''),
      translated: String(line?.translated ?? ''),
      startSec: start === null ? '' : secondsText(start),
      timed: start !== null,
    };
  });
}

// The start field in milliseconds, or null for an empty, unreadable or
// negative value; the first comma counts as the decimal point.
export function parseStartSeconds(text) {
  const value = trimmed(text).replace(',', '.');
  if (value === '' || !/^\+?(\d+\.?\d*|\.\d+)$/.test(value)) return null;
  const seconds = Number(value);
  return Number.isFinite(seconds) && seconds >= 0 ? Math.round(seconds * 1000) : null;
}

export function computeLineEdits(lines, rows) {
  const edits = [];
  (Array.isArray(lines) ? lines : []).forEach((line, index) => {
    const row = Array.isArray(rows) ? rows[index] : undefined;
    if (!row) return;
    const original = trimmed(row.original);
    const translated = trimmed(row.translated);
    if (original === '' && translated === '') {
      edits.push({ index, remove: true });
      return;
    }
    const edit = { index, remove: false };
    const speaker = trimmed(row.speaker);
    if (speaker !== trimmed(line.speaker)) edit.speaker = speaker;
    if (original !== trimmed(line.original)) edit.original = original;
    if (translated !== trimmed(line.translated)) edit.translated = translated;
    const parsed = parseStartSeconds(row.startSec);
    const start = lineStartMs(line);
    if (parsed !== null && start !== null && Math.round(parsed / 100) !== Math.round(start / 100)) edit.startMs = parsed;
    if (Object.keys(edit).length > 2) edits.push(edit);
  });
  return edits;
}

const editsByIndex = (edits) => new Map((Array.isArray(edits) ? edits : []).map((edit) => [edit.index, edit]));

// Answers { lines, indexMap }: the edited lines, and per old index the new
// one (null for a removed line).
export function applyLineEdits(lines, edits) {
  const byIndex = editsByIndex(edits);
  const next = [];
  const indexMap = [];
  (Array.isArray(lines) ? lines : []).forEach((line, index) => {
    const edit = byIndex.get(index);
    if (edit?.remove) {
      indexMap.push(null);
      return;
    }
    indexMap.push(next.length);
    if (!edit) {
      next.push(line);
      return;
    }
    const copy = { ...line };
    for (const field of ['speaker', 'original', 'translated']) if (field in edit) copy[field] = edit[field];
    if ('startMs' in edit) {
      const start = startOf(line);
      copy[start?.field ?? 'startMs'] = edit.startMs;
      if (start && finite(line.endMs)) copy.endMs = Math.max(edit.startMs, line.endMs + (edit.startMs - start.ms));
    }
    next.push(copy);
  });
  return { lines: next, indexMap };
}

export function remapBookmarks(bookmarks, indexMap) {
  const map = Array.isArray(indexMap) ? indexMap : [];
  const result = [];
  for (const bookmark of Array.isArray(bookmarks) ? bookmarks : []) {
    const at = bookmark?.lineIndex;
    if (!Number.isInteger(at) || at < 0 || at >= map.length) {
      result.push(bookmark);
    } else if (map[at] !== null) {
      result.push(map[at] === at ? bookmark : { ...bookmark, lineIndex: map[at] });
    }
  }
  return result;
}

// The endpoint flags of a token that carries `text` in place of a group
// whose last token was `last` (none for an inserted token).
function endpointFlags(text, last) {
  if (last?.isSoftEndpoint === true && last?.isEndpoint !== true) return { isSoftEndpoint: true, isEndpoint: false };
  return { isSoftEndpoint: false, isEndpoint: last?.isEndpoint === true || !SENTENCE_END.test(String(text)) };
}

const indexesOf = (list, count) => (Array.isArray(list) ? list : []).filter((i) => Number.isInteger(i) && i >= 0 && i < count);

// The stored tokens with the edits carried in. `lines` are the lines with
// their token map, assembled from these tokens.
export function applyLineEditsToTokens(tokens, lines, edits, targetLanguage = null) {
  const work = (Array.isArray(tokens) ? tokens : []).map((token) => ({ ...token }));
  const removed = new Set();
  const replacement = new Map();
  const before = new Map();
  const after = new Map();
  const replace = (group, text) => {
    const first = work[group[0]];
    const starts = group.map((i) => work[i].startMs).filter(finite);
    const ends = group.map((i) => work[i].endMs).filter(finite);
    for (const i of group) removed.add(i);
    replacement.set(group[0], {
      ...first, text, startMs: starts.length ? Math.min(...starts) : null, endMs: ends.length ? Math.max(...ends) : null,
      confidence: null, ...endpointFlags(text, work[group.at(-1)]),
    });
  };
  for (const edit of Array.isArray(edits) ? edits : []) {
    const line = Array.isArray(lines) ? lines[edit.index] : undefined;
    if (!line) continue;
    const source = indexesOf(line.sourceTokens, work.length);
    const translated = indexesOf(line.translatedTokens, work.length);
    const all = [...source, ...translated];
    if (edit.remove) {
      for (const i of all) removed.add(i);
      continue;
    }
    if ('speaker' in edit) for (const i of all) work[i].speaker = edit.speaker === '' ? null : edit.speaker;
    const start = lineStartMs(line);
    if ('startMs' in edit && start !== null) {
      const shift = edit.startMs - start;
      for (const i of all) {
        if (finite(work[i].startMs)) work[i].startMs = Math.max(0, work[i].startMs + shift);
        if (finite(work[i].endMs)) work[i].endMs = Math.max(0, work[i].endMs + shift);
      }
    }
    if ('original' in edit) {
      if (source.length > 0) {
        replace(source, edit.original);
      } else if (edit.original !== '' && translated.length > 0) {
        const host = work[translated[0]];
        before.set(translated[0], {
          ...host, text: edit.original, translationStatus: null, language: host.sourceLanguage ?? null, confidence: null,
          ...endpointFlags(edit.original, null),
        });
      }
    }
    if ('translated' in edit) {
      if (translated.length > 0) {
        replace(translated, edit.translated);
      } else if (edit.translated !== '' && source.length > 0) {
        after.set(source.at(-1), {
          ...work[source[0]], text: edit.translated, translationStatus: 'translation', language: targetLanguage ?? null,
          confidence: null, ...endpointFlags(edit.translated, null),
        });
      }
    }
  }
  const result = [];
  work.forEach((token, i) => {
    if (before.has(i)) result.push(before.get(i));
    if (replacement.has(i)) result.push(replacement.get(i));
    else if (!removed.has(i)) result.push(token);
    if (after.has(i)) result.push(after.get(i));
  });
  return result;
}

const collapsed = (value) => String(value ?? '').replace(/\s+/gu, ' ').trim();

export function sameLines(a, b) {
  if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
  return a.every((line, i) => collapsed(line?.original) === collapsed(b[i]?.original)
    && collapsed(line?.translated) === collapsed(b[i]?.translated));
}

// Whether the lines rebuilt from the edited tokens are the ones the edits
// ask for: every kept line in order, each unedited field as it was.
export function rebuiltLinesMatch(lines, rebuilt, edits) {
  const byIndex = editsByIndex(edits);
  const built = Array.isArray(rebuilt) ? rebuilt : [];
  let at = 0;
  for (const [index, line] of (Array.isArray(lines) ? lines : []).entries()) {
    const edit = byIndex.get(index);
    if (edit?.remove) continue;
    const next = built[at];
    at += 1;
    if (!next) return false;
    for (const field of ['speaker', 'original', 'translated']) {
      if (edit && field in edit) continue;
      if (collapsed(line[field]) !== collapsed(next[field])) return false;
    }
  }
  return at === built.length;
}

export function renameSpeaker(tokens, oldName, newName) {
  const from = trimmed(oldName);
  const to = trimmed(newName);
  const list = Array.isArray(tokens) ? tokens : [];
  if (from === '' || to === '' || from === to) return list;
  return list.map((token) => (trimmed(token?.speaker) === from ? { ...token, speaker: to } : token));
}

// [{ line, index }]: every line, or only those a bookmark points to.
export function linesToShow(lines, bookmarks, onlyBookmarked) {
  const all = (Array.isArray(lines) ? lines : []).map((line, index) => ({ line, index }));
  if (!onlyBookmarked) return all;
  const marked = new Set((Array.isArray(bookmarks) ? bookmarks : []).map((b) => b?.lineIndex));
  return all.filter(({ index }) => marked.has(index));
}

export function restartNeededAfterSourceChange(running, sourceAtStart, chosen) {
  return Boolean(running) && sourceAtStart !== null && sourceAtStart !== undefined && sourceAtStart !== chosen;
}

const labelled = (label, n) => escapeHtml(`${label} (${n})`);

// The line editor in `container`: a tools row with save and cancel, then one
// row of fields per edit row. Typing writes into the edit rows.
export function renderLineEditor(container, rows, options = {}) {
  const { busy = false, labels = {}, speakerOptions = null, onSave = () => {}, onCancel = () => {} } = options;
  const l = { save: '', cancel: '', speaker: '', time: '', original: '', translated: '', ...labels };
  const disabled = busy ? ' disabled' : '';
  const rowHtml = rows.map((row, i) => {
    const n = i + 1;
    const speaker = Array.isArray(speakerOptions)
      ? `<select data-edit-field="speaker" aria-label="${labelled(l.speaker, n)}"${disabled}>${speakerOptions.map((option) => {
        const value = typeof option === 'object' ? option.value : option;
        const text = typeof option === 'object' ? option.label : option;
        return `<option value="${escapeHtml(value)}"${String(value) === row.speaker ? ' selected' : ''}>${escapeHtml(text)}</option>`;
      }).join('')}</select>`
      : '';
    const startDisabled = busy || !row.timed ? ' disabled' : '';
    return `<div class="history-transcript-line history-transcript-edit-line" data-edit-line="${i}">`
      + `<div class="history-edit-meta">${speaker}<input type="text" inputmode="decimal" data-edit-field="startSec" value="${escapeHtml(row.startSec)}"`
      + ` placeholder="${escapeHtml(l.time)}" title="${escapeHtml(l.time)}" aria-label="${labelled(l.time, n)}"${startDisabled}></div>`
      + `<div class="history-edit-texts"><textarea rows="2" data-edit-field="original" placeholder="${escapeHtml(l.original)}"`
      + ` aria-label="${labelled(l.original, n)}"${disabled}>${escapeHtml(row.original)}</textarea>`
      + `<textarea rows="2" data-edit-field="translated" placeholder="${escapeHtml(l.translated)}"`
      + ` aria-label="${labelled(l.translated, n)}"${disabled}>${escapeHtml(row.translated)}</textarea></div></div>`;
  }).join('');
  container.innerHTML = `<div class="history-transcript-tools">`
    + `<button type="button" class="mini-btn" data-transcript-edit-save aria-label="${escapeHtml(l.save)}"${disabled}>${escapeHtml(l.save)}</button>`
    + `<button type="button" class="mini-btn" data-transcript-edit-cancel aria-label="${escapeHtml(l.cancel)}"${disabled}>${escapeHtml(l.cancel)}</button></div>`
    + `<div class="history-transcript-lines">${rowHtml}</div>`;
  const list = container.querySelector('.history-transcript-lines');
  const write = (event) => {
    const field = event.target?.getAttribute?.('data-edit-field');
    const line = event.target?.closest?.('[data-edit-line]');
    const row = line ? rows[Number(line.getAttribute('data-edit-line'))] : null;
    if (field && row) row[field] = event.target.value;
  };
  list?.addEventListener('input', write);
  list?.addEventListener('change', write);
  container.querySelector('[data-transcript-edit-save]')?.addEventListener('click', () => onSave());
  container.querySelector('[data-transcript-edit-cancel]')?.addEventListener('click', () => onCancel());
}
