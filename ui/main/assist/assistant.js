// The reply assistant: while the transcript runs it asks the account service
// for replies that suit the chosen situation, and shows them in the settings
// area and the live screen's side panel. Suggestions are service text and
// reach the page as text only.
import { escapeHtml, DEFAULT_SETTINGS } from '../../shared/index.js';
import { isTranslatedToken } from '../../shared/store.js';
import { isQuestion } from './question.js';
import { wireNames } from '../../shared/boundary.js';
import { AccountApiError } from '../account.js';

export const DEFAULT_DELAY_MS = 1200;
export const QUESTION_DELAY_MS = 300;
export const TOGGLE_DELAY_MS = 250;
const SIGNATURE_TOKENS = 24;
const REQUEST_TOKENS = 120;
const ENABLED_TOAST_MS = 3000;
const COPIED_MS = 1600;
const MODES = wireNames('UpdateSettingsPayload', 'assistMode');

const str = (value) => (value === null || value === undefined ? '' : String(value));

export function transcriptSignature(mode, finals) {
  const tail = finals.slice(-SIGNATURE_TOKENS).map((t) => [str(t.text), str(t.speaker), str(t.language ?? t.sourceLanguage), str(t.translationStatus)].join('|'));
  return `${mode}::${tail.join('||')}`;
}

const orNull = (value) => (value === undefined ? null : value);

// A final token in the shape the service reads: missing values null,
// missing flags false.
export function requestToken(t) {
  return {
    text: str(t.text), isFinal: Boolean(t.isFinal ?? true), startMs: orNull(t.startMs), endMs: orNull(t.endMs), speaker: orNull(t.speaker),
    language: orNull(t.language), confidence: orNull(t.confidence), sourceLanguage: orNull(t.sourceLanguage),
    translationStatus: orNull(t.translationStatus), segmentId: orNull(t.segmentId), isEndpoint: Boolean(t.isEndpoint), isSoftEndpoint: Boolean(t.isSoftEndpoint),
  };
}

// deps: store, assist (the account client's assistant resources),
// isSignedIn(), ownerGeneration(), t, format,
// setTimeout, clearTimeout, toast(text, ms), clipboard(text),
// el(id) -> element or null, selectedMode() -> the select's value or ''.
export function createReplyAssist(deps) {
  const memory = { suggestions: [], signature: '', examined: 0, timer: null, lastFinals: 0, enabled: null, mode: null };
  const settings = () => deps.store.getState().settings ?? {};
  const finals = () => deps.store.getState().finalTokens ?? [];
  const mode = () => {
    const chosen = deps.selectedMode?.() || settings().assistMode;
    return MODES.includes(chosen) ? chosen : DEFAULT_SETTINGS.assistMode;
  };

  function setStatus(text) {
    const status = deps.el('assist-status');
    if (status) status.textContent = text;
  }
  function setListText(text) {
    const list = deps.el('assist-suggestions');
    if (list) list.innerHTML = `<p class="small-text muted">${escapeHtml(text)}</p>`;
  }

  function scheduleSuggestions(delayMs = DEFAULT_DELAY_MS) {
    if (memory.timer !== null) deps.clearTimeout(memory.timer);
    memory.timer = deps.setTimeout(() => {
      memory.timer = null;
      void requestSuggestions();
    }, delayMs);
  }

  async function requestSuggestions() {
    const { t } = deps;
    if (!settings().enableAiMagicAssist) {
      setStatus(t('settings.assistOff'));
      setListText(t('settings.assistOff'));
      memory.suggestions = [];
      renderSuggestionPanel([]);
      return;
    }
    if (!deps.isSignedIn()) {
      setStatus(t('assist.signInNeeded'));
      return;
    }
    const tokens = finals();
    if (tokens.length === 0) {
      setStatus(t('assist.waitingTranscript'));
      setListText(t('assist.waitingTranscript'));
      return;
    }
    setStatus(t('assist.loading'));
    const generation = deps.ownerGeneration();
    try {
      const body = await deps.assist.live({
        mode: mode(), targetLanguage: settings().targetLanguage || null, tokens: tokens.slice(-REQUEST_TOKENS).map(requestToken),
      }).catch((error) => {
        throw error instanceof AccountApiError ? new Error(`HTTP ${error.status}`) : error;
      });
      if (generation !== deps.ownerGeneration()) return;
      const list = (Array.isArray(body?.suggestions) ? body.suggestions : []).filter((s) => s && typeof s === 'object')
        .map((s) => ({ title: str(s.title).trim(), text: str(s.text), rationale: str(s.rationale).trim() }));
      memory.suggestions = list;
      if (list.length === 0) {
        setStatus(t('assist.none'));
        setListText(t('assist.none'));
      } else {
        renderSettingsList(list);
        setStatus(deps.format('assist.loaded', { count: list.length }));
      }
      renderSuggestionPanel(list);
    } catch (error) {
      if (generation !== deps.ownerGeneration()) return;
      memory.suggestions = [];
      setStatus(`${t('assist.failed')}: ${error?.message ?? error}`);
      renderSuggestionPanel([]);
    }
  }

  function cardMarkup(s, index, copyAttr) {
    const { t } = deps;
    return `<div class="assist-card"><strong>${escapeHtml(s.title || t('assist.suggestionTitle'))}</strong>
      <p class="assist-text">${escapeHtml(s.text)}</p>${s.rationale ? `<p class="small-text muted">${escapeHtml(s.rationale)}</p>` : ''}
      <button type="button" class="link-btn" ${copyAttr}="${index}">${escapeHtml(t('assist.copy'))}</button></div>`;
  }

  function renderSettingsList(list) {
    const box = deps.el('assist-suggestions');
    if (box) box.innerHTML = list.map((s, i) => cardMarkup(s, i, 'data-assist-copy')).join('');
  }

  function panelState() {
    if (!settings().enableAiMagicAssist) return 'disabled';
    if (!deps.isSignedIn()) return 'loginRequired';
    return memory.suggestions.length ? 'list' : 'panelReady';
  }

  function renderSuggestionPanel(list = memory.suggestions) {
    const body = deps.el('assistant-overlay-body');
    const panel = deps.el('assistant-overlay');
    if (!body) return;
    const { t } = deps;
    const kind = panelState();
    if (kind === 'list' && list.length) {
      body.innerHTML = list.map((s, i) => cardMarkup(s, i, 'data-assist-copy')).join('');
      panel?.classList.remove('hidden');
      return;
    }
    const prefix = kind === 'list' ? 'panelReady' : kind;
    const keys = prefix === 'panelReady' ? ['assist.panelReadyTitle', 'assist.panelReadyMessage', 'assist.panelReadyHint'] : [`assist.${prefix}Title`, `assist.${prefix}Message`, `assist.${prefix}Hint`];
    body.innerHTML = `<div class="assist-standby"><strong>${escapeHtml(t(keys[0]))}</strong><p>${escapeHtml(t(keys[1]))}</p><p class="small-text muted">${escapeHtml(t(keys[2]))}</p></div>`;
  }

  function copySuggestion(index, button) {
    const s = memory.suggestions[index];
    if (!s) return;
    void Promise.resolve(deps.clipboard(s.text)).then(() => {
      if (!button) return;
      const before = button.textContent;
      button.textContent = deps.t('assist.copied');
      deps.setTimeout(() => {
        button.textContent = before;
      }, COPIED_MS);
    }, () => {});
  }

  function resetMemory() {
    memory.signature = '';
    memory.examined = deps.store.getFinalTokenArchiveSize?.() ?? finals().length;
  }

  // The settings switch or the situation changed.
  function settingsChanged(now) {
    const enabled = Boolean(now.enableAiMagicAssist);
    const first = memory.enabled === null;
    const modeChanged = memory.mode !== null && memory.mode !== now.assistMode;
    const enabledChanged = !first && enabled !== memory.enabled;
    memory.enabled = enabled;
    memory.mode = now.assistMode ?? null;
    if (first) return;
    const { t } = deps;
    if (enabledChanged && enabled) {
      resetMemory();
      deps.toast(t('assist.enabled'), ENABLED_TOAST_MS);
      const list = deps.el('assist-suggestions');
      if (list && list.textContent.trim() === t('settings.assistOff')) {
        const text = deps.isSignedIn() ? t('assist.waitingTranscript') : t('assist.signInNeeded');
        setListText(text);
        if (!deps.el('assist-status')?.textContent) setStatus(text);
      }
      renderSuggestionPanel();
      scheduleSuggestions(TOGGLE_DELAY_MS);
    } else if (enabledChanged) {
      if (memory.timer !== null) deps.clearTimeout(memory.timer);
      memory.timer = null;
      memory.suggestions = [];
      setListText(t('settings.assistOff'));
      setStatus('');
      renderSuggestionPanel([]);
    } else if (modeChanged && enabled) {
      resetMemory();
      scheduleSuggestions(TOGGLE_DELAY_MS);
    }
  }

  // Runs on every store change.
  function watch(state, changed = {}) {
    if (changed.settings !== false) settingsChanged(state.settings ?? {});
    const list = state.finalTokens ?? [];
    if (list.length === 0 && memory.lastFinals > 0) {
      memory.suggestions = [];
      memory.signature = '';
      memory.examined = 0;
      setListText(deps.t('assist.waitingTranscript'));
      renderSuggestionPanel([]);
    }
    memory.lastFinals = list.length;
    if (!state.settings?.enableAiMagicAssist || !deps.isSignedIn()) return;
    if (changed.finals === false) return;
    const currentMode = mode();
    if (currentMode === 'interview') {
      const total = deps.store.getFinalTokenArchiveSize?.() ?? list.length;
      const added = Math.max(0, total - memory.examined);
      memory.examined = total;
      const fresh = added > 0 ? list.slice(-Math.min(added, list.length)) : [];
      const joined = (tokens) => tokens.map((t) => str(t.text)).join('');
      const all = joined(fresh);
      if (!all.trim()) return;
      const asks = [all, joined(fresh.filter((t) => !isTranslatedToken(t))), joined(fresh.filter(isTranslatedToken))].some(isQuestion);
      if (!asks) return;
      const signature = transcriptSignature(currentMode, list);
      if (signature === memory.signature) return;
      memory.signature = signature;
      setStatus(deps.t('assist.questionDetected'));
      scheduleSuggestions(QUESTION_DELAY_MS);
      return;
    }
    if (list.length === 0) return;
    const signature = transcriptSignature(currentMode, list);
    if (signature === memory.signature) return;
    memory.signature = signature;
    scheduleSuggestions(DEFAULT_DELAY_MS);
  }

  return {
    watch, scheduleSuggestions, requestSuggestions, renderSuggestionPanel, copySuggestion,
    forget() {
      memory.suggestions = [];
      memory.signature = '';
      renderSuggestionPanel([]);
    },
  };
}
