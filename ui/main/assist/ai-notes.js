// AI notes of a transcript, one state per context key (a session id), made
// by the account service on request and kept in memory until the account
// owner changes. Every text from the service reaches the page escaped.
import { escapeHtml, formatTimestamp } from '../../shared/index.js';
import { notesRequestLines } from './lines.js';
import {
  NOTE_FAMILIES, INSTRUCTION_MAX, normalizeNoteOptions, familyDefault, normalizeNotes, notesErrorWord,
  notesErrorKey, notesCopyText,
} from './notes.js';
import { keyFormMarkup } from './recap.js';
import { ownKeyErrorKey } from './own-key.js';
import { AccountApiError } from '../account.js';

const COPIED_MS = 2000;

function freshState() {
  return {
    options: normalizeNoteOptions(), status: 'idle', notes: null, error: '', usedOwnKey: false, generatedLines: 0,
    collapsed: true, keyFormOpen: false, copied: false, keyDraft: '', keyError: '', clippedFrom: 0,
  };
}

// deps: recaps (the account client's recap and notes resources), ownKey
// {read(), save(key)}, ownerGeneration(), t,
// format, clipboard(text), setTimeout.
export function createAiNotes(deps) {
  const states = new Map();
  const attached = new Map(); // container -> context
  let resetCount = 0;

  const stateOf = (key) => {
    if (!states.has(key)) states.set(key, freshState());
    return states.get(key);
  };

  function redraw(key) {
    for (const [container, context] of attached) {
      if (!container.isConnected) {
        attached.delete(container);
        continue;
      }
      if (key === undefined || context.key === key) draw(container, context);
    }
  }

  async function generate(context) {
    const state = stateOf(context.key);
    if (state.status === 'loading') return;
    const { lines, total } = notesRequestLines(context.getLines?.() ?? []);
    if (lines.length === 0) {
      Object.assign(state, { status: 'error', error: 'empty' });
      redraw(context.key);
      return;
    }
    const generation = deps.ownerGeneration();
    const resets = resetCount;
    Object.assign(state, { status: 'loading', error: '', copied: false });
    redraw(context.key);
    const late = () => deps.ownerGeneration() !== generation || resets !== resetCount || states.get(context.key) !== state;
    try {
      const key = await deps.ownKey.read();
      if (late()) return;
      const body = { transcriptLines: lines, reportOptions: { ...state.options } };
      if (context.title) body.title = context.title;
      if (key) body.providerConfig = { provider: 'gemini', apiKey: key };
      let answer;
      let refusal = null;
      try {
        answer = await deps.recaps.notes(body);
      } catch (error) {
        if (!(error instanceof AccountApiError)) throw error;
        refusal = error;
      }
      if (late()) return;
      if (refusal) {
        Object.assign(state, { status: 'error', error: notesErrorWord(refusal.status, refusal.body?.code) });
      } else {
        const notes = normalizeNotes(answer?.notes);
        if (notes) {
          Object.assign(state, {
            status: 'ready', notes, usedOwnKey: Boolean(key), generatedLines: lines.length,
            clippedFrom: total > lines.length ? total : 0,
          });
        } else {
          Object.assign(state, { status: 'error', error: 'no_result' });
        }
      }
    } catch {
      if (late()) return;
      Object.assign(state, { status: 'error', error: 'failed' });
    }
    redraw(context.key);
  }

  async function saveKey(context, remove) {
    const state = stateOf(context.key);
    const draft = remove ? '' : state.keyDraft.trim();
    if (!remove && !draft) return;
    try {
      await deps.ownKey.save(draft);
      Object.assign(state, { keyFormOpen: false, keyDraft: '', keyError: '' });
    } catch (error) {
      state.keyError = deps.t(ownKeyErrorKey(error));
    }
    redraw(context.key);
  }

  function markup(context) {
    const { t, format } = deps;
    const state = stateOf(context.key);
    const tx = (k) => escapeHtml(t(k));
    const loading = state.status === 'loading';
    const off = loading ? ' disabled' : '';
    const title = `<button type="button" class="ai-notes-title" data-notes-action="toggle" aria-expanded="${!state.collapsed}">✦ ${tx('aiNotes.title')} ${state.collapsed ? '▸' : '▾'}</button>`;
    if (state.collapsed) return title;
    const pressed = (on) => `aria-pressed="${on ? 'true' : 'false'}"`;
    const families = ['summary', 'expand'].map((family) => `<button type="button" class="ai-chip" data-notes-family="${family}" ${pressed(state.options.family === family)}${off}>${tx(`aiNotes.family.${family}`)}</button>`).join('');
    const presets = NOTE_FAMILIES[state.options.family].map((preset) => `<button type="button" class="ai-chip" data-notes-preset="${preset}" ${pressed(state.options.preset === preset)}${off}>${tx(`aiNotes.preset.${preset}`)}</button>`).join('');
    const instruction = `<label class="ai-notes-field"><span>${tx('aiNotes.customLabel')}</span><textarea class="set-input" data-notes-instruction maxlength="${INSTRUCTION_MAX}" rows="2" placeholder="${tx('aiNotes.customPlaceholder')}"${off}>${escapeHtml(state.options.customInstruction)}</textarea></label>`;
    const create = state.status === 'ready' ? '' : `<button type="button" class="live-btn primary" data-notes-action="generate"${off}>${tx(state.status === 'error' ? 'aiNotes.retry' : 'aiNotes.generate')}</button>`;
    let result;
    if (loading) result = `<p class="small-text muted" role="status">${tx('aiNotes.generating')}</p>`;
    else if (state.status === 'error') {
      result = `<p class="notice error" role="alert">${tx(notesErrorKey(state.error))}</p>`;
      if (state.error === 'own_key_failed' && !state.keyFormOpen) result += `<button type="button" class="live-btn" data-notes-action="key">${tx('aiNotes.keyToggle')}</button>`;
    } else if (state.status === 'ready') result = notesMarkup(state, deps);
    else result = `<p class="small-text muted">${tx('aiNotes.emptyHint')}</p>`;
    const keyPart = state.keyFormOpen
      ? keyFormMarkup(t, 'aiNotes', state.keyError, 'data-notes-action')
      : `<button type="button" class="live-btn" data-notes-action="key">${tx('aiNotes.keyToggle')}</button>`;
    return `${title}<div class="ai-notes-body">
      <div class="ai-notes-styles" role="group">${families}</div><div class="ai-notes-styles" role="group">${presets}</div>
      ${instruction}${create}<div class="ai-notes-result">${result}</div>${state.status === 'error' && state.error === 'own_key_failed' ? '' : keyPart}
    </div>`;
  }

  function draw(container, context) {
    const saved = captureFocus(container);
    container.innerHTML = markup(context);
    const input = container.querySelector('[data-own-key-input]');
    if (input) input.value = stateOf(context.key).keyDraft;
    restoreFocus(container, saved);
  }

  function captureFocus(container) {
    const active = container.ownerDocument?.activeElement;
    if (!active || !container.contains(active)) return null;
    const which = active.matches('[data-notes-instruction]') ? '[data-notes-instruction]' : active.matches('[data-own-key-input]') ? '[data-own-key-input]' : null;
    return which ? { which, start: active.selectionStart, end: active.selectionEnd } : null;
  }

  function restoreFocus(container, saved) {
    if (!saved) return;
    const field = container.querySelector(saved.which);
    if (!field) return;
    field.focus();
    try {
      field.setSelectionRange(saved.start, saved.end);
    } catch {
      // Not a text field any more.
    }
  }

  function bind(container, context) {
    const onClick = (event) => {
      const state = stateOf(context.key);
      const family = event.target.closest('[data-notes-family]')?.getAttribute('data-notes-family');
      const preset = event.target.closest('[data-notes-preset]')?.getAttribute('data-notes-preset');
      const action = event.target.closest('[data-notes-action]')?.getAttribute('data-notes-action');
      if (family && state.status !== 'loading') {
        state.options = normalizeNoteOptions({ ...state.options, family, preset: familyDefault(family) });
      } else if (preset && state.status !== 'loading') {
        state.options = normalizeNoteOptions({ ...state.options, preset });
      } else if (action === 'toggle') state.collapsed = !state.collapsed;
      else if (action === 'generate' || action === 'again') {
        if (action === 'again') state.status = 'idle';
        void generate(context);
        return;
      } else if (action === 'copy' && state.notes) {
        void Promise.resolve(deps.clipboard(notesCopyText(state.notes, deps))).then(() => {
          state.copied = true;
          redraw(context.key);
          deps.setTimeout(() => {
            state.copied = false;
            redraw(context.key);
          }, COPIED_MS);
        }, () => {});
        return;
      } else if (action === 'key') state.keyFormOpen = true;
      else if (action === 'key-close') Object.assign(state, { keyFormOpen: false, keyDraft: '', keyError: '' });
      else if (action === 'key-save' || action === 'key-remove') {
        void saveKey(context, action === 'key-remove');
        return;
      } else return;
      redraw(context.key);
    };
    const onInput = (event) => {
      const state = stateOf(context.key);
      if (event.target.matches('[data-notes-instruction]')) state.options.customInstruction = event.target.value.slice(0, INSTRUCTION_MAX);
      if (event.target.matches('[data-own-key-input]')) state.keyDraft = event.target.value;
    };
    container.addEventListener('click', onClick);
    container.addEventListener('input', onInput);
    return () => {
      container.removeEventListener('click', onClick);
      container.removeEventListener('input', onInput);
    };
  }

  return {
    attach(container, context) {
      attached.set(container, context);
      const unbind = bind(container, context);
      draw(container, context);
      return () => {
        unbind();
        attached.delete(container);
      };
    },
    rerender: () => redraw(),
    reset() {
      resetCount += 1;
      states.clear();
      redraw();
    },
    generate,
    peek(key) {
      const state = states.get(key);
      return state ? { status: state.status, hasNotes: Boolean(state.notes) } : null;
    },
    markup,
    captureFocus,
    restoreFocus,
  };
}

function notesMarkup(state, { t, format }) {
  const tx = (k) => escapeHtml(t(k));
  const notes = state.notes;
  const time = (ms) => (ms === null ? '' : `<span class="note-time">${escapeHtml(formatTimestamp(ms))}</span> `);
  const block = (heading, items) => (items.length ? `<div class="recap-block"><h4>${heading}</h4><ul>${items.join('')}</ul></div>` : '');
  const plain = (key, list) => block(tx(key), list.map((item) => `<li>${time(item.timeMs)}${escapeHtml(item.text)}</li>`));
  let html = notes.summary ? `<p class="recap-summary">${escapeHtml(notes.summary)}</p>` : '';
  for (const section of notes.sections) html += block(escapeHtml(section.title), section.items.map((item) => `<li>${time(item.timeMs)}${escapeHtml(item.text)}</li>`));
  html += block(tx('aiNotes.timeline'), notes.timeline.map((item) => `<li>${time(item.timeMs)}<strong>${escapeHtml(item.title)}</strong> ${escapeHtml(item.detail)}</li>`));
  if (notes.mindMap) {
    html += block(tx('aiNotes.mindMap'), notes.mindMap.branches.map((branch) => `<li>• <strong>${escapeHtml(branch.title)}</strong> ${escapeHtml(branch.summary)}${branch.children.map((child) => `<div>– ${escapeHtml(child)}</div>`).join('')}</li>`));
  }
  html += plain('aiNotes.highlights', notes.highlights);
  html += plain('aiNotes.decisions', notes.decisions);
  html += block(tx('aiNotes.actionItems'), notes.actionItems.map((item) => {
    const meta = [item.owner ? format('aiNotes.owner', { owner: item.owner }) : '', item.due ? format('aiNotes.due', { due: item.due }) : ''].filter(Boolean).join(' · ');
    return `<li>${time(item.timeMs)}☐ ${escapeHtml(item.task)}${meta ? `<div class="small-text muted">${escapeHtml(meta)}</div>` : ''}</li>`;
  }));
  html += plain('aiNotes.openQuestions', notes.openQuestions);
  if (state.clippedFrom) html += `<p class="small-text muted">${escapeHtml(format('aiNotes.truncated', { used: state.generatedLines, total: state.clippedFrom }))}</p>`;
  if (state.usedOwnKey) html += `<p class="small-text muted">${tx('aiNotes.ownKeyBadge')}</p>`;
  html += `<p class="small-text muted">${tx('aiNotes.disclaimer')}</p>`;
  html += `<div class="recap-actions"><button type="button" class="live-btn" data-notes-action="copy">${tx(state.copied ? 'aiNotes.copied' : 'aiNotes.copy')}</button><button type="button" class="live-btn" data-notes-action="again">${tx('aiNotes.regenerate')}</button></div>`;
  return `<div class="ai-notes-notes">${html}</div>`;
}
