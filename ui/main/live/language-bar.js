// The live screen's language bar (the two languages with their flags, the
// pair and the context preset named above the transcript) and the dock's
// audio-source buttons.
import {
  patchSettings, sourceLanguagePatch, refreshLanguageBar, showStoredLanguages, flagUrlFor, presetLabel,
} from '../../shared/settings-model.js';
import { $ } from './context.js';
import { setText, setAttr, setHidden, setDisabled } from './dom-writes.js';
import { languagesLocked, modeForTarget, languagePairText, sourceButtonState } from './rules.js';

function optionText(select) {
  return select?.selectedOptions?.[0]?.textContent ?? '';
}

export function renderLanguageBar(state) {
  const source = $('source-language');
  const target = $('target-language');
  const sourceFlag = $('source-language-flag');
  const targetFlag = $('target-language-flag');
  if (sourceFlag && source) setAttr(sourceFlag, 'src', flagUrlFor(source.value));
  if (targetFlag && target) setAttr(targetFlag, 'src', flagUrlFor(target.value));
  const pair = $('live-language-pair');
  if (pair && source) setText(pair, languagePairText(optionText(source), target?.value, optionText(target)));
  const context = $('live-context-name');
  if (context) {
    const name = presetLabel(state.settings?.contextPreset ?? '');
    setText(context, name);
    // No preset, no chip: an empty pill would say nothing.
    const chip = $('live-context-chip');
    if (chip) setHidden(chip, name === '');
  }
}

export function renderSourceButtons(live, state) {
  const group = $('live-audio-source');
  if (!group || !state) return;
  const current = state.settings?.selectedInputSource;
  for (const button of group.querySelectorAll('[data-audio-source]')) {
    const { pressed, disabled } = sourceButtonState(button.getAttribute('data-audio-source'), current, live.inputStatus);
    setAttr(button, 'aria-pressed', pressed ? 'true' : 'false');
    setDisabled(button, disabled);
  }
}

// The choices of the bar, refused (the form shows the saved ones again)
// while a session runs or connects; each accepted one is saved at once.
export function bindLanguageBar(live) {
  const { store } = live;
  const source = $('source-language');
  const target = $('target-language');
  const locked = () => languagesLocked(store.getState());
  const restore = () => showStoredLanguages();
  const changed = (mode) => {
    const patch = { ...(source ? sourceLanguagePatch(source.value, store.getState().settings) : {}), targetLanguage: target?.value ?? '' };
    if (mode) patch.selectedMode = mode;
    const saved = patchSettings(patch, { save: 'now' });
    refreshLanguageBar();
    saved.catch((error) => console.warn('[Live] languages not saved:', error));
  };
  source?.addEventListener('change', () => (locked() ? restore() : changed(null)));
  target?.addEventListener('change', () => (locked() ? restore() : changed(modeForTarget(target.value))));
  $('language-bar-swap')?.addEventListener('click', () => {
    if (locked() || !source || !target) return;
    const from = source.value;
    source.value = target.value;
    target.value = from;
    changed(modeForTarget(target.value));
  });
  $('language-bar-notice')?.addEventListener('click', (event) => {
    if (!event.target.closest('.language-bar-disable-translation') || locked() || !target) return;
    target.value = '';
    changed('transcribe_only');
  });
}
