// The custom vocabulary editor of the clean-up area: the list, adding and
// removing terms, clearing, and the CSV export and import.
import { translate, formatMessage, escapeHtml, saveBlobAs, errorMessageOf } from '../../shared/index.js';
import { queueSettingsSave } from '../../shared/settings-model.js';
import { addVocabularyEntry, vocabularyToCsv, importVocabularyCsv } from '../../shared/context-presets.js';
import { el, settingsNow } from './env.js';

const EXPORT_NAME = 'parlevo-vocabulary.csv';

const entries = (settings = settingsNow()) => (Array.isArray(settings?.customVocabulary) ? settings.customVocabulary : []);

function showStatus(message, kind = '') {
  const line = el('vocab-status');
  if (!line) return;
  line.textContent = message;
  line.classList.toggle('error', kind === 'error');
  line.classList.toggle('success', kind === 'success');
}

export function renderVocabularyList(settings = settingsNow()) {
  const list = el('vocab-list');
  if (!list) return;
  const items = entries(settings);
  if (items.length === 0) {
    list.innerHTML = `<p class="small-text muted" data-i18n="settings.noVocabYet">${escapeHtml(translate('settings.noVocabYet'))}</p>`;
    return;
  }
  const remove = escapeHtml(translate('settings.delete'));
  list.innerHTML = items.map((entry, index) => {
    const replacement = entry?.replacement ? ` <span class="set-vocab-arrow">→ ${escapeHtml(entry.replacement)}</span>` : '';
    return `<div class="set-vocab-item"><span class="set-vocab-term">${escapeHtml(entry?.term ?? '')}${replacement}</span>`
      + `<button type="button" class="set-btn small" data-vocab-index="${index}" aria-label="${remove}" title="${remove}">×</button></div>`;
  }).join('');
}

// A failed save is only logged: the list on screen stays as it was.
async function saveVocabulary(list) {
  try {
    const saved = await queueSettingsSave(() => ({ ...settingsNow(), customVocabulary: list }));
    renderVocabularyList(saved);
    return saved;
  } catch (error) {
    console.warn('[Settings] vocabulary not saved:', error);
    return null;
  }
}

async function onAdd() {
  const termInput = el('vocab-term-input');
  const replacementInput = el('vocab-replacement-input');
  const result = addVocabularyEntry(entries(), termInput?.value, replacementInput?.value);
  if (result.duplicate) {
    showStatus(translate('settings.vocabDuplicate'), 'error');
    return;
  }
  if (!result.added) return;
  await saveVocabulary(result.list);
  if (termInput) termInput.value = '';
  if (replacementInput) replacementInput.value = '';
  showStatus(formatMessage('settings.vocabAdded', { term: result.added.term }), 'success');
}

async function onExport() {
  const items = entries();
  if (items.length === 0) {
    showStatus(translate('settings.vocabNothingToExport'), 'error');
    return;
  }
  try {
    const saved = await saveBlobAs(new Blob([vocabularyToCsv(items)], { type: 'text/csv' }), EXPORT_NAME);
    if (saved) showStatus(formatMessage('settings.vocabExported', { count: items.length }), 'success');
  } catch (error) {
    showStatus(errorMessageOf(error), 'error');
  }
}

function pickFile() {
  return new Promise((resolve) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = '.csv,.txt';
    input.hidden = true;
    input.addEventListener('change', () => {
      resolve(input.files?.[0] ?? null);
      input.remove();
    }, { once: true });
    input.addEventListener('cancel', () => {
      resolve(null);
      input.remove();
    }, { once: true });
    document.body.appendChild(input);
    input.click();
  });
}

async function onImport() {
  const file = await pickFile();
  if (!file) return;
  const { list, added } = importVocabularyCsv(entries(), await file.text());
  await saveVocabulary(list);
  showStatus(formatMessage('settings.vocabImported', { count: added }), 'success');
}

async function onClear() {
  if (!globalThis.confirm(translate('settings.vocabClearConfirm'))) return;
  await saveVocabulary([]);
  showStatus(translate('settings.vocabCleared'), 'success');
}

// The editor's controls, bound once each (the area binds them when its
// markup is built, start-up asks again).
const boundControls = new WeakSet();

export function bindVocabulary() {
  const add = el('vocab-add-btn');
  if (!add || boundControls.has(add)) return;
  boundControls.add(add);
  add.addEventListener('click', () => void onAdd());
  el('vocab-term-input')?.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') void onAdd();
  });
  el('vocab-export-btn')?.addEventListener('click', () => void onExport());
  el('vocab-import-btn')?.addEventListener('click', () => void onImport());
  el('vocab-clear-btn')?.addEventListener('click', () => void onClear());
  el('vocab-list')?.addEventListener('click', (event) => {
    const button = event.target.closest?.('[data-vocab-index]');
    if (!button) return;
    const index = Number(button.getAttribute('data-vocab-index'));
    void saveVocabulary(entries().filter((_, i) => i !== index));
  });
  renderVocabularyList();
}
