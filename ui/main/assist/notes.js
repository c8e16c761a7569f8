// AI notes as the service answers them, made safe to show: options, the
// notes' parts with every text cleaned, the copy text and the error words.
import { formatTimestamp } from '../../shared/index.js';

export const NOTE_FAMILIES = Object.freeze({
  summary: Object.freeze(['short', 'default', 'long', 'easy']),
  expand: Object.freeze(['action_items', 'timeline', 'key_points', 'mind_map', 'highlights', 'questions', 'counter_perspective']),
});
const FAMILY_DEFAULT = { summary: 'default', expand: 'key_points' };
export const INSTRUCTION_MAX = 1200;
const DAY_MS = 24 * 60 * 60 * 1000;

export function normalizeNoteOptions(options = {}) {
  const family = options?.family === 'expand' ? 'expand' : 'summary';
  const preset = NOTE_FAMILIES[family].includes(options?.preset) ? options.preset : FAMILY_DEFAULT[family];
  const customInstruction = String(options?.customInstruction ?? '').trim().slice(0, INSTRUCTION_MAX);
  return { family, preset, customInstruction };
}

export function familyDefault(family) {
  return FAMILY_DEFAULT[family === 'expand' ? 'expand' : 'summary'];
}

const clean = (value) => (typeof value === 'string' || typeof value === 'number' ? String(value).replace(/\s+/g, ' ').trim() : '');

// The first non-empty text among the fields, or the item itself when it is text.
function textOf(item, ...fields) {
  if (typeof item === 'string') return clean(item);
  if (!item || typeof item !== 'object') return '';
  for (const field of fields) {
    const text = clean(item[field]);
    if (text) return text;
  }
  return '';
}

function timeOf(item) {
  if (!item || typeof item !== 'object') return null;
  const raw = item.timeMs ?? item.startMs;
  if (typeof raw !== 'number' && typeof raw !== 'string') return null;
  if (typeof raw === 'string' && raw.trim() === '') return null;
  const n = Number(raw);
  if (!Number.isFinite(n) || n < 0 || n >= DAY_MS) return null;
  return Math.round(n);
}

const list = (value) => (Array.isArray(value) ? value : []);

function summaryText(value) {
  const raw = typeof value === 'string' ? value : typeof value?.text === 'string' ? value.text : '';
  return raw.split('\n').map((line) => line.replace(/\s+/g, ' ').trim()).join('\n').replace(/\n{3,}/g, '\n\n').trim();
}

// The notes with every part cleaned, or null when nothing is left.
export function normalizeNotes(raw) {
  if (!raw || typeof raw !== 'object') return null;
  const simple = (field, ...names) => list(raw[field]).map((item) => ({ text: textOf(item, ...names), timeMs: timeOf(item) })).filter((item) => item.text);
  const notes = {
    summary: summaryText(raw.summary),
    sections: list(raw.sections).map((section) => ({
      title: textOf(section, 'title', 'heading'),
      items: list(section?.items).map((item) => ({ text: textOf(item, 'text', 'title', 'detail'), timeMs: timeOf(item) })).filter((item) => item.text),
    })).filter((section) => section.title && section.items.length > 0),
    timeline: list(raw.timeline).map((item) => ({ title: textOf(item, 'title', 'label'), detail: typeof item === 'string' ? '' : textOf(item, 'detail', 'text'), timeMs: timeOf(item) }))
      .filter((item) => item.title || item.detail),
    decisions: simple('decisions', 'text', 'decision'),
    highlights: simple('highlights', 'text', 'title', 'quote'),
    openQuestions: simple('openQuestions', 'question', 'text'),
    actionItems: list(raw.actionItems).map((item) => ({
      task: textOf(item, 'task', 'text'),
      owner: typeof item === 'object' && item ? clean(item.owner) || null : null,
      due: typeof item === 'object' && item ? clean(item.due) || null : null,
      timeMs: timeOf(item),
    })).filter((item) => item.task),
    mindMap: null,
  };
  const map = raw.mindMap;
  if (map && typeof map === 'object') {
    const branches = list(map.branches).map((branch) => ({
      title: textOf(branch, 'title', 'label'),
      summary: typeof branch === 'string' ? '' : textOf(branch, 'summary', 'detail'),
      children: list(branch?.children).map((child) => textOf(child, 'text', 'title', 'detail')).filter(Boolean),
    })).filter((branch) => branch.title);
    if (branches.length > 0) notes.mindMap = { root: textOf(map.root, 'text', 'title', 'label'), branches };
  }
  const empty = !notes.summary && !notes.mindMap
    && ['sections', 'timeline', 'decisions', 'highlights', 'openQuestions', 'actionItems'].every((part) => notes[part].length === 0);
  return empty ? null : notes;
}

// What a failed request means for the user.
export function notesErrorWord(status, code) {
  if (code === 'OWN_AI_KEY_FAILED') return 'own_key_failed';
  if (code === 'TRANSCRIPT_EMPTY') return 'empty';
  if (status === 429) return 'rate_limited';
  if (status === 401) return 'signin_required';
  return 'failed';
}

const ERROR_KEYS = {
  signin_required: 'aiNotes.errSignIn',
  no_result: 'aiNotes.errNoResult',
  rate_limited: 'aiNotes.errRateLimited',
  own_key_failed: 'aiNotes.errOwnKey',
  empty: 'aiNotes.errEmpty',
};

export function notesErrorKey(word) {
  return ERROR_KEYS[word] ?? 'aiNotes.errFailed';
}

const timed = (item, text) => (item.timeMs === null ? text : `${formatTimestamp(item.timeMs)} ${text}`);

// The ownerDue texts of an action item: " (Owner: A, Due: B)" or nothing.
export function ownerDueSuffix(item, format, ownerKey, dueKey) {
  const parts = [];
  if (item.owner) parts.push(format(ownerKey, { owner: item.owner }));
  if (item.due) parts.push(format(dueKey, { due: item.due }));
  return parts.length ? ` (${parts.join(', ')})` : '';
}

// The notes as plain text for the clipboard.
export function notesCopyText(notes, { t, format }) {
  const out = [t('aiNotes.title')];
  const block = (heading, lines) => {
    if (lines.length === 0) return;
    out.push('', ...(heading ? [heading] : []), ...lines);
  };
  if (notes.summary) block('', [notes.summary]);
  for (const section of notes.sections) block(section.title, section.items.map((item) => `- ${timed(item, item.text)}`));
  block(t('aiNotes.timeline'), notes.timeline.map((item) => `- ${[formatTimestamp(item.timeMs), item.title, item.detail].filter(Boolean).join(' ')}`));
  if (notes.mindMap) {
    block(t('aiNotes.mindMap'), notes.mindMap.branches.flatMap((branch) => [
      `- ${branch.title}${branch.summary ? `: ${branch.summary}` : ''}`,
      ...branch.children.map((child) => `  - ${child}`),
    ]));
  }
  block(t('aiNotes.highlights'), notes.highlights.map((item) => `- ${timed(item, item.text)}`));
  block(t('aiNotes.decisions'), notes.decisions.map((item) => `- ${timed(item, item.text)}`));
  block(t('aiNotes.actionItems'), notes.actionItems.map((item) => `- [ ] ${timed(item, item.task)}${ownerDueSuffix(item, format, 'aiNotes.owner', 'aiNotes.due')}`));
  block(t('aiNotes.openQuestions'), notes.openQuestions.map((item) => `- ${timed(item, item.text)}`));
  return out.join('\n');
}
