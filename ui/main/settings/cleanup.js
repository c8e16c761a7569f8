// The clean-up area: transcript clean-up and the custom vocabulary editor
// (the editor's behaviour is in vocabulary.js).
import { group, switchRow, button, statusLine, textInput, text } from './kit.js';
import { bindVocabulary } from './vocabulary.js';

export function markup() {
  return [
    group({ title: 'settings.transcriptCleanup', hintKey: 'settings.transcriptCleanupDesc' }, `
  ${switchRow('enable-text-cleanup', 'settings.transcriptCleanup', { checked: true })}`),
    group({ title: 'settings.customVocabulary' }, `
  <div class="set-vocab-row">
    ${textInput('vocab-term-input', { placeholderKey: 'settings.vocabTermPlaceholder' })}
    ${textInput('vocab-replacement-input', { placeholderKey: 'settings.vocabReplacementPlaceholder' })}
    ${button('vocab-add-btn', 'settings.vocabAdd', 'set-btn primary')}
  </div>
  <div id="vocab-list" class="set-vocab-list">${text('p', 'settings.noVocabYet', 'class="small-text muted"')}</div>
  <div class="set-actions">${button('vocab-import-btn', 'settings.vocabImportCsv')}${button('vocab-export-btn', 'settings.vocabExportCsv')}${button('vocab-clear-btn', 'settings.vocabClearAll', 'set-btn danger')}</div>
  ${statusLine('vocab-status')}`),
  ].join('\n');
}

// The clean-up switch is a field of the settings form.
export function bind() {
  bindVocabulary();
}
