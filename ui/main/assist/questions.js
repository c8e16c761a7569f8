// The side panel's questions about the live transcript: two presets, free
// questions and, for a signed-in user, the transcript's AI notes. Answers
// are service text and are shown as text.
import { escapeHtml } from '../../shared/index.js';
import { isTranslatedToken } from '../../shared/store.js';
import { buildTranscriptLines } from './lines.js';

const PRESETS = [['meeting_summary', 'recordingsAi.presetMeeting'], ['action_items', 'recordingsAi.presetActionItems']];

// The final tokens as the questions read them: translations left out, each
// text on its own line, a speaker named where the speaker changes.
export function questionTranscript(tokens) {
  const out = [];
  let lastSpeaker = null;
  for (const token of Array.isArray(tokens) ? tokens : []) {
    if (isTranslatedToken(token)) continue;
    const text = String(token?.text ?? '').trim();
    if (!text) continue;
    const speaker = token.speaker ?? null;
    if (speaker !== null && speaker !== undefined && speaker !== lastSpeaker) {
      out.push(`${speaker}: ${text}`);
      lastSpeaker = speaker;
    } else {
      out.push(text);
    }
  }
  return out.join('\n');
}

// deps: store, assist (the account client's assistant resources),
// isSignedIn(), ownKey {read()},
// ownerGeneration(), t, aiNotes, el(id), openLibrary().
export function createTranscriptQuestions(deps) {
  let messages = [];
  let busy = false;
  let detachNotes = null;
  let draft = '';
  const { t } = deps;

  const finals = () => deps.store.getState().finalTokens ?? [];

  async function send(path, body, userText) {
    const transcriptText = questionTranscript(finals());
    if (!transcriptText) {
      messages.push({ role: 'error', text: t('recordingsAi.noTranscript') });
      draw();
      return;
    }
    messages.push({ role: 'user', text: userText });
    busy = true;
    draw();
    const generation = deps.ownerGeneration();
    let reply;
    try {
      const key = await deps.ownKey.read();
      const payload = { transcriptText, ...body };
      if (key) payload.geminiApiKey = key;
      const answer = await deps.assist.recording(path, payload);
      reply = path === 'summarize' ? summaryReply(answer?.result) : textReply(answer?.answer);
    } catch (error) {
      reply = error?.body?.code === 'OWN_AI_KEY_FAILED'
        ? { role: 'error', text: t('aiNotes.errOwnKey') }
        : { role: 'error', text: t('recordingsAi.errorGeneric') };
    }
    if (generation !== deps.ownerGeneration()) return;
    messages.push(reply);
    busy = false;
    draw();
  }

  function summaryReply(result) {
    if (Array.isArray(result)) {
      const items = result.map((item) => String(item ?? '').trim()).filter(Boolean);
      return items.length ? { role: 'ai', text: items.map((item) => `• ${item}`).join('\n') } : { role: 'error', text: t('recordingsAi.errorGeneric') };
    }
    return textReply(result);
  }

  function textReply(text) {
    const value = typeof text === 'string' ? text.trim() : '';
    return value ? { role: 'ai', text: value } : { role: 'error', text: t('recordingsAi.errorGeneric') };
  }

  function askPreset(preset) {
    if (busy) return undefined;
    const label = PRESETS.find(([id]) => id === preset)?.[1];
    if (!label) return undefined;
    return send('summarize', { preset }, t(label));
  }

  function askQuestion() {
    if (busy) return undefined;
    const question = draft.trim();
    if (!question) return undefined;
    return send('ask', { question }, question);
  }

  function markup() {
    const off = busy ? ' disabled' : '';
    const presets = PRESETS.map(([id, key]) => `<button type="button" class="ai-chip" data-question-preset="${id}"${off}>${escapeHtml(t(key))}</button>`).join('');
    const conversation = messages.length
      ? messages.map((m) => `<div class="question-msg is-${m.role}">${escapeHtml(m.text)}</div>`).join('')
      : `<p class="small-text muted">${escapeHtml(t('recordingsAi.emptyState'))}</p>`;
    return `<div class="question-presets">${presets}</div><div class="question-log" aria-live="polite">${conversation}</div>
      <form class="question-form" data-question-form><input type="text" class="set-input" data-question-input placeholder="${escapeHtml(t('recordingsAi.inputPlaceholder'))}" aria-label="${escapeHtml(t('recordingsAi.inputPlaceholder'))}"${off}>
      <button type="submit" class="live-btn primary"${off}>${escapeHtml(t('recordingsAi.send'))}</button></form>
      <div data-question-notes></div>
      <button type="button" class="link-btn" data-question-library>${escapeHtml(t('recordingsAi.viewFileList'))}</button>`;
  }

  function draw() {
    const body = deps.el('recordings-ai-overlay-body');
    if (!body) return;
    const field = body.querySelector('[data-question-input]');
    const hadFocus = field && body.ownerDocument.activeElement === field;
    const caret = hadFocus ? field.selectionStart : null;
    const notesBox = body.querySelector('[data-question-notes]');
    const savedNotesFocus = notesBox ? deps.aiNotes.captureFocus(notesBox) : null;
    detachNotes?.();
    detachNotes = null;
    body.innerHTML = markup();
    const again = body.querySelector('[data-question-input]');
    again.value = draft;
    if (hadFocus && !busy) {
      again.focus();
      again.setSelectionRange(caret, caret);
    }
    const notes = body.querySelector('[data-question-notes]');
    if (deps.isSignedIn() && notes) {
      const generation = deps.store.getTranscriptGeneration();
      detachNotes = deps.aiNotes.attach(notes, {
        key: `live:${generation}`,
        title: '',
        getLines: () => buildTranscriptLines(deps.store.getState().finalTokens ?? []),
      });
      deps.aiNotes.restoreFocus(notes, savedNotesFocus);
    }
  }

  function bind() {
    const body = deps.el('recordings-ai-overlay-body');
    if (!body) return;
    body.addEventListener('click', (event) => {
      const preset = event.target.closest('[data-question-preset]');
      if (preset) void askPreset(preset.getAttribute('data-question-preset'));
      if (event.target.closest('[data-question-library]')) deps.openLibrary();
    });
    body.addEventListener('input', (event) => {
      if (event.target.matches('[data-question-input]')) draft = event.target.value;
    });
    body.addEventListener('submit', (event) => {
      if (!event.target.closest('[data-question-form]')) return;
      event.preventDefault();
      void askQuestion();
    });
  }

  return {
    bind,
    openTranscriptQuestions() {
      deps.el('recordings-ai-overlay')?.classList.remove('hidden');
      draw();
    },
    closeTranscriptQuestions() {
      deps.el('recordings-ai-overlay')?.classList.add('hidden');
    },
    askPreset,
    askQuestion,
    setDraft(text) {
      draft = String(text ?? '');
    },
    get messages() {
      return messages.slice();
    },
    redraw: draw,
    forget() {
      messages = [];
      busy = false;
      draft = '';
      draw();
    },
  };
}
