// The context area: preset chips, the free context text, the personal
// presets editor and the account sync of the presets.
import { formatMessage, translate, escapeHtml, errorMessageOf } from '../../shared/index.js';
import {
  saveSettingsPatch, queueSettingsSave, patchSettings, contextPresetList, presetLabel, presetContextText,
} from '../../shared/settings-model.js';
import { currentOwnerGeneration } from '../../shared/account-settings.js';
import { presetFromAccount, presetSummary } from '../../shared/context-presets.js';
import { AccountApiClient, accountApi, failedWith } from '../account.js';
import { group, text, t, switchRow, button, statusLine, textInput } from './kit.js';
import { el, settingsNow } from './env.js';

let editingIndex = -1;

export function editingPresetIndex() {
  return editingIndex;
}

export function markup() {
  return [
    group({ title: 'settings.context', hintKey: 'settings.contextNote' }, `
  <div id="context-grid-container" class="set-context-grid">
    <div id="context-presets-row" class="set-chips"></div>
    <div id="entertainment-presets" class="set-chips" hidden></div>
    <div id="work-presets" class="set-chips" hidden></div>
    <p id="context-summary" class="small-text muted"></p>
  </div>
  <textarea id="context" class="set-input set-textarea" rows="3" data-i18n-placeholder="settings.contextExamplePlaceholder" placeholder="${t('settings.contextExamplePlaceholder')}"></textarea>`),
    group({ title: 'settings.personalPresets' }, `
  <div id="custom-context-list" class="set-preset-list"></div>
  <div class="set-preset-editor">
    ${textInput('custom-context-name', { placeholderKey: 'settings.presetNamePlaceholder' })}
    ${textInput('custom-context-description', { placeholderKey: 'settings.shortDescriptionPlaceholder' })}
    <textarea id="custom-context-instruction" class="set-input set-textarea" rows="3" data-i18n-placeholder="settings.contextInstructionPlaceholder" placeholder="${t('settings.contextInstructionPlaceholder')}"></textarea>
    ${textInput('custom-context-terms', { placeholderKey: 'settings.contextTermsPlaceholder' })}
  </div>
  <div class="set-actions">${button('custom-context-save-btn', 'settings.savePreset', 'set-btn primary')}${button('custom-context-new-btn', 'settings.new')}${button('custom-context-delete-btn', 'settings.delete', 'set-btn danger')}</div>
  ${statusLine('custom-context-status')}`),
    group({ title: 'settings.enableContextSync', hintKey: 'settingsScreen.contextSyncHint' }, `
  ${switchRow('enable-context-sync', 'settings.enableContextSync')}
  <div class="set-actions">${button('context-sync-push-btn', 'settings.pushLocalToCloud')}${button('context-sync-pull-btn', 'settings.pullCloudToApp')}</div>
  ${statusLine('context-sync-status')}`),
  ].join('\n');
}

function showStatus(id, message, kind = '') {
  const line = el(id);
  if (!line) return;
  line.textContent = message;
  line.classList.toggle('error', kind === 'error');
  line.classList.toggle('success', kind === 'success');
}

// The personal presets: each entry's name and its description, or the start
// of its instruction when it has none.
export function renderPresetList(settings = settingsNow()) {
  const list = el('custom-context-list');
  if (!list) return;
  const presets = Array.isArray(settings.customContexts) ? settings.customContexts : [];
  if (presets.length === 0) {
    list.innerHTML = `<p class="small-text muted" data-i18n="settings.noPersonalPresets">${escapeHtml(translate('settings.noPersonalPresets'))}</p>`;
    return;
  }
  list.innerHTML = presets.map((preset, index) => {
    const cls = index === editingIndex ? 'set-preset-item active' : 'set-preset-item';
    return `<button type="button" class="${cls}" data-custom-context-index="${index}"><span class="set-preset-name">${escapeHtml(preset?.name ?? '')}</span>`
      + `<span class="set-preset-summary small-text muted">${escapeHtml(presetSummary(preset))}</span></button>`;
  }).join('');
}

function fields() {
  return ['custom-context-name', 'custom-context-description', 'custom-context-instruction', 'custom-context-terms'].map(el);
}

function fillFields(preset) {
  const [name, description, instruction, terms] = fields();
  if (name) name.value = preset?.name ?? '';
  if (description) description.value = preset?.description ?? '';
  if (instruction) instruction.value = preset?.instruction ?? '';
  if (terms) terms.value = Array.isArray(preset?.terms) ? preset.terms.join(', ') : '';
}

export function readPresetFields() {
  const [name, description, instruction, terms] = fields();
  return {
    name: String(name?.value ?? '').trim(),
    description: String(description?.value ?? '').trim(),
    instruction: String(instruction?.value ?? '').trim(),
    terms: String(terms?.value ?? '').split(',').map((s) => s.trim()).filter(Boolean),
  };
}

// Where a saved preset goes: the edited entry, else the first of the same
// name, else the end.
export function upsertPreset(list, preset, index) {
  const next = Array.isArray(list) ? list.slice() : [];
  if (index >= 0 && index < next.length) next[index] = preset;
  else {
    const same = next.findIndex((p) => p?.name === preset.name);
    if (same >= 0) next[same] = preset;
    else next.push(preset);
  }
  return next;
}

async function savePresetList(list) {
  const saved = await queueSettingsSave(() => ({ ...settingsNow(), customContexts: list }));
  renderPresetList(saved);
  renderContextPresetRow(saved);
  refreshContextPresetSelects(saved);
  return saved;
}

async function onSave() {
  const preset = readPresetFields();
  if (!preset.name || !preset.instruction) {
    showStatus('custom-context-status', translate('settings.presetNameRequired'), 'error');
    return;
  }
  try {
    await savePresetList(upsertPreset(settingsNow().customContexts, preset, editingIndex));
    editingIndex = -1;
    renderPresetList();
    showStatus('custom-context-status', formatMessage('settings.presetSaved', { name: preset.name }), 'success');
  } catch (error) {
    showStatus('custom-context-status', saveFailureText(error), 'error');
  }
}

// A failed save always says so, with the program's reason when it gave one.
export function saveFailureText(error) {
  const plain = typeof error === 'string' || typeof error?.message === 'string';
  const reason = plain ? errorMessageOf(error).trim() : '';
  const text = translate('settings.presetSaveFailed');
  return reason ? `${text} ${reason}` : text;
}

async function onDelete() {
  const list = Array.isArray(settingsNow().customContexts) ? settingsNow().customContexts : [];
  if (editingIndex < 0 || editingIndex >= list.length) {
    showStatus('custom-context-status', translate('settings.presetSelectToDelete'), 'error');
    return;
  }
  const { name } = list[editingIndex];
  const next = list.filter((_, i) => i !== editingIndex);
  editingIndex = -1;
  try {
    await savePresetList(next);
    fillFields(null);
    showStatus('custom-context-status', formatMessage('settings.presetDeleted', { name }), 'success');
  } catch (error) {
    showStatus('custom-context-status', saveFailureText(error), 'error');
  }
}

async function onPush() {
  if (!AccountApiClient.hasSession()) {
    showStatus('context-sync-status', translate('settings.presetSyncSignIn'), 'error');
    return;
  }
  showStatus('context-sync-status', translate('settings.presetPushing'));
  try {
    const presets = Array.isArray(settingsNow().customContexts) ? settingsNow().customContexts : [];
    const body = await accountApi.account.pushContextPresets(presets).catch(failedWith('Push failed'));
    showStatus('context-sync-status', formatMessage('settings.presetPushed', { count: body?.count ?? 0 }), 'success');
  } catch (error) {
    showStatus('context-sync-status', formatMessage('settings.presetPushFailed', { error: errorMessageOf(error) }), 'error');
  }
}

// Replaces the personal presets with the account's. An answer that arrives
// after the account owner changed belongs to the previous owner: dropped.
async function onPull() {
  if (!AccountApiClient.hasSession()) {
    showStatus('context-sync-status', translate('settings.presetSyncSignIn'), 'error');
    return;
  }
  showStatus('context-sync-status', translate('settings.presetPulling'));
  const generation = currentOwnerGeneration();
  try {
    const body = await accountApi.account.contextPresets().catch(failedWith('Pull failed'));
    if (generation !== currentOwnerGeneration()) return;
    const presets = (Array.isArray(body) ? body : []).map(presetFromAccount);
    editingIndex = -1;
    await savePresetList(presets);
    if (generation !== currentOwnerGeneration()) return;
    showStatus('context-sync-status', formatMessage('settings.presetPulled', { count: presets.length }), 'success');
  } catch (error) {
    if (generation !== currentOwnerGeneration()) return;
    showStatus('context-sync-status', formatMessage('settings.presetPullFailed', { error: errorMessageOf(error) }), 'error');
  }
}

// The preset select offers the presets there are, the stored one chosen.
export function refreshContextPresetSelects(settings = settingsNow()) {
  const names = contextPresetList(settings).map((p) => String(p?.name ?? '')).filter(Boolean);
  const select = el('context-preset');
  if (!select) return;
  const doc = select.ownerDocument;
  select.replaceChildren(...names.map((name) => {
    const option = doc.createElement('option');
    option.value = name;
    option.textContent = presetLabel(name);
    return option;
  }));
  if (names.includes(settings.contextPreset)) select.value = settings.contextPreset;
}

export function renderContextPresetRow(settings = settingsNow()) {
  const row = el('context-presets-row');
  if (!row) return;
  const doc = row.ownerDocument;
  row.replaceChildren(...contextPresetList(settings).map((preset) => {
    const name = String(preset?.name ?? '');
    const chip = doc.createElement('button');
    chip.type = 'button';
    chip.className = name === settings.contextPreset ? 'preset-chip active' : 'preset-chip';
    chip.setAttribute('data-preset-name', name);
    chip.textContent = presetLabel(name);
    return chip;
  }));
}

// A preset chosen: its name and its text become the settings' (the form
// shows them from the store), its chips the active ones.
export function applyContextPreset(name) {
  const preset = contextPresetList().find((p) => p?.name === name);
  if (preset) void patchSettings({ contextPreset: name, context: presetContextText(preset).trim() });
  for (const element of document.querySelectorAll('[data-preset-name]')) {
    element.classList.toggle('active', element.getAttribute('data-preset-name') === name);
  }
}

export function bind() {
  const selectPreset = (name) => applyContextPreset(name);
  el('context-grid-container')?.addEventListener('click', (event) => {
    const chip = event.target.closest?.('.preset-chip[data-preset-name], .preset-card[data-preset-name]');
    if (chip) selectPreset(chip.getAttribute('data-preset-name'));
  });
  el('context-preset')?.addEventListener('change', (event) => selectPreset(event.target.value));
  el('custom-context-save-btn')?.addEventListener('click', () => void onSave());
  el('custom-context-new-btn')?.addEventListener('click', () => {
    editingIndex = -1;
    fillFields(null);
    renderPresetList();
    showStatus('custom-context-status', translate('settings.presetReadyNew'));
  });
  el('custom-context-delete-btn')?.addEventListener('click', () => void onDelete());
  el('custom-context-list')?.addEventListener('click', (event) => {
    const item = event.target.closest?.('[data-custom-context-index]');
    if (!item) return;
    const index = Number(item.getAttribute('data-custom-context-index'));
    const preset = settingsNow().customContexts?.[index];
    if (!preset) return;
    editingIndex = index;
    fillFields(preset);
    renderPresetList();
    showStatus('custom-context-status', formatMessage('settings.presetEditing', { name: preset.name }));
  });
  el('context-sync-push-btn')?.addEventListener('click', () => void onPush());
  el('context-sync-pull-btn')?.addEventListener('click', () => void onPull());
  // The form draws this switch; it saves its own key at once.
  const sync = el('enable-context-sync');
  if (sync) {
    sync.checked = settingsNow().enableContextSync === true;
    sync.addEventListener('change', () => void saveSettingsPatch({ enableContextSync: sync.checked }));
  }
  renderPresetList();
}
