// The main window's model of the settings: the store holds the settings
// record, every change is a patch of named fields applied to it and saved
// through one ordered queue; the record-level rules of a save, the loaded
// settings' fallbacks, the language selects and bar, and the context
// presets' names and texts.
//
// The forms that show the settings draw them from the store; this module
// reads none of their controls. The language selects of the window come in
// through `languageControls`.
import { DEFAULT_SETTINGS } from './default-settings.js';
import { UI_LANGUAGES } from './languages.js';
import { translate, getUiLanguage } from './strings.js';
import { normalizeStreamMode } from './format.js';
import { localeFor } from './locale.js';
import { invoke as bridgeInvoke, emit as bridgeEmit } from './bridge.js';

export const SETTINGS_SAVE_DELAY_MS = 350;
export const UI_LANGUAGE_CODES = new Set(UI_LANGUAGES.map((l) => l.code));
export const OVERLAY_FULLSCREEN_KEYS = ['fullscreenAutoFit', 'fullscreenFontSize', 'showSpeakerNames'];

const ctx = {
  store: null,
  invoke: bridgeInvoke,
  emit: bridgeEmit,
  applyUiLanguage: () => {},
  showSettingsSaved: () => {},
  // The language selects wherever the window shows them, each null when
  // it is not on the page: {source, target, swap, notice, imageSource,
  // imageTarget}.
  languageControls: () => ({}),
  // The recognition language catalogue: {code} entries, the empty code
  // meaning "any language" (source) or "no translation" (target).
  languageCatalogue: [{ code: '' }, ...UI_LANGUAGES.map((l) => ({ code: l.code }))],
  // Built-in context presets: {name, instruction, terms}.
  builtInPresets: [],
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (id) => globalThis.clearTimeout(id),
};

export function configureSettingsModel(options) {
  Object.assign(ctx, options);
}

function settingsNow() {
  return ctx.store?.getState().settings ?? DEFAULT_SETTINGS;
}

// --- value rules -----------------------------------------------------------

export function parseClampedInt(text, minimum, maximum, fallback) {
  const value = Number.parseInt(String(text ?? ''), 10);
  if (Number.isNaN(value)) return fallback;
  return Math.min(maximum, Math.max(minimum, value));
}

export function parseClampedFloat(text, minimum, maximum, fallback) {
  const value = Number.parseFloat(String(text ?? ''));
  if (Number.isNaN(value)) return fallback;
  return Math.min(maximum, Math.max(minimum, value));
}

export function normalizeColorHex(text) {
  const value = String(text ?? '').trim();
  if (value.startsWith('#') && (value.length === 4 || value.length === 7)) return value.toLowerCase();
  return '#ffffff';
}

const PAIR_HINTS = new Set(['vi+en', 'en+vi', 'vi,en', 'en,vi']);

export function normalizeLanguageHint(text) {
  const value = String(text ?? '').trim();
  return PAIR_HINTS.has(value.toLowerCase().replace(/[-_]/g, '+')) ? 'vi+en' : value;
}

export function normalizeSpeakerId(id) {
  return String(id ?? '').trim();
}

export function prepareLoadedSettings(view) {
  const settings = { ...(view ?? {}) };
  settings.selectedInputDeviceId = settings.selectedInputDeviceId ?? '';
  settings.selectedOutputDeviceId = settings.selectedOutputDeviceId ?? '';
  settings.speakerLabels = settings.speakerLabels ?? {};
  for (const key of ['enableAudioCapture', 'saveTranslatedVoice', 'ttsUseClonedVoice', 'enableCallRecording']) {
    settings[key] = Boolean(settings[key]);
  }
  settings.audioCaptureStorageMode = 'local';
  settings.callRecordingStorageMode = settings.callRecordingStorageMode || 'local';
  settings.testMode = 'mic_test';
  settings.overlay = { ...(settings.overlay ?? {}), clickThroughEnabled: false };
  return settings;
}

// --- the main window's overlay-visible flag -----------------------------

let overlayShown = false;

export function setOverlayShown(shown) {
  overlayShown = Boolean(shown);
}

export function isOverlayShown() {
  return overlayShown;
}

// --- patches and saves ---------------------------------------------------------

export function firstHint(settings) {
  const hints = settings?.sourceLanguageHints;
  return Array.isArray(hints) && hints.length > 0 ? String(hints[0] ?? '') : '';
}

// A patch is a partial settings record; its `overlay` is merged into the
// record's overlay one key at a time.
export function applySettingsPatch(settings, patch) {
  const next = { ...(settings ?? {}), ...(patch ?? {}) };
  if (patch && Object.hasOwn(patch, 'overlay')) next.overlay = { ...(settings?.overlay ?? {}), ...(patch.overlay ?? {}) };
  return next;
}

// The rules every save of the whole record follows, whoever changed it.
export function settingsToSave(settings, shownOverlay = overlayShown) {
  const s = settings ?? {};
  const localAiMode = s.localAiMode === 'local' ? 'local' : 'cloud';
  const local = localAiMode === 'local' ? sourceForLocal(s) : null;
  return {
    ...s,
    ...(local === null ? {} : { sourceLanguageHints: [local], localSourceLanguage: local }),
    wsUrl: String(s.wsUrl ?? '').trim() || DEFAULT_SETTINGS.wsUrl,
    localAiMode,
    selectedMode: normalizeStreamMode(s.selectedMode, s.targetLanguage),
    enableAudioCapture: s.enableAudioCapture !== false,
    enableTextCleanup: s.enableTextCleanup !== false,
    callSystemNotification: s.callSystemNotification !== false,
    audioCaptureStorageMode: 'local',
    enableCallRecording: Boolean(s.enableCallRecording),
    callRecordingStorageMode: s.callRecordingStorageMode || 'local',
    privacyMode: localAiMode === 'local' && Boolean(s.privacyMode),
    showOverlayWindow: shownOverlay,
  };
}

// The fields patched since the last save took them: a save's answer is the
// back end's record of what it was sent, so these are laid over it again.
let unsent = null;
let saveTimer = null;

// Applies a patch to the store's settings. `save`: 'later' (the debounced
// save, as a control being edited), 'now' (answers the save) or 'none' (the
// next save carries it).
export function patchSettings(patch, { save = 'later' } = {}) {
  if (!ctx.store || !patch || typeof patch !== 'object') return Promise.resolve(null);
  ctx.store.setSettings(applySettingsPatch(settingsNow(), patch));
  unsent = applySettingsPatch(unsent ?? {}, patch);
  if (save === 'now') return saveSettingsNow();
  if (save === 'later') scheduleSettingsSave();
  return Promise.resolve(null);
}

// Forgets unsent patches of these keys (another owner's settings come in).
export function forgetUnsentSettings(keys) {
  if (!unsent) return;
  for (const key of keys) delete unsent[key];
  if (Object.keys(unsent).length === 0) unsent = null;
}

export function scheduleSettingsSave() {
  if (saveTimer !== null) ctx.clearTimeout(saveTimer);
  saveTimer = ctx.setTimeout(() => {
    saveTimer = null;
    saveSettingsNow().catch(() => {});
  }, SETTINGS_SAVE_DELAY_MS);
}

// Every save of the settings file goes through this queue: the saves run one
// after another, and each builds its payload only when its turn comes, so a
// save never carries settings older than the answer of the save before it (a
// debounced form save that started while a preset was being saved would
// otherwise drop the preset). Each answer becomes the store's settings, with
// the patches made since its payload was built laid over it.
let saveChain = Promise.resolve();

export function queueSettingsSave(buildPayload) {
  const run = saveChain.then(async () => {
    const saved = await ctx.invoke('save_settings', { payload: buildPayload() });
    ctx.store?.setSettings(unsent && saved && typeof saved === 'object' ? applySettingsPatch(saved, unsent) : saved);
    return saved;
  });
  saveChain = run.catch(() => {});
  return run;
}

export async function saveSettingsNow() {
  if (saveTimer !== null) {
    ctx.clearTimeout(saveTimer);
    saveTimer = null;
  }
  const saved = await queueSettingsSave(() => {
    unsent = null;
    return settingsToSave(settingsNow());
  });
  ctx.showSettingsSaved();
  ctx.applyUiLanguage();
  try {
    await ctx.emit('ui-language-updated', { language: saved?.uiLanguage });
  } catch (error) {
    console.warn('[Settings] ui-language-updated not sent:', error);
  }
  return saved;
}

export async function saveSettingsPatch(patch) {
  try {
    return await queueSettingsSave(() => applySettingsPatch(settingsNow(), patch));
  } catch (error) {
    console.error('[Settings] save failed:', error);
    return null;
  }
}

// --- recognition languages ---------------------------------------------------

export function isSessionActive(state = ctx.store?.getState()) {
  return Boolean(state?.isRunning) || state?.status === 'connecting';
}

function singleLanguageOfModel(modelId) {
  const id = String(modelId ?? '');
  if (id.includes('zipformer-en') || id.endsWith('.en')) return 'en';
  if (id.includes('zipformer-zh')) return 'zh';
  if (id.includes('zipformer-ko')) return 'ko';
  return null;
}

export function sourceLanguageChoices(settings = settingsNow()) {
  const catalogue = ctx.languageCatalogue ?? [];
  if (settings.localAiMode !== 'local') return catalogue.slice();
  const only = singleLanguageOfModel(settings.localModelType);
  return catalogue.filter((entry) => {
    const code = String(entry.code ?? '');
    if (!code || code.includes('+')) return false;
    return only === null || code === only;
  });
}

function firstAllowedLocalSource(settings, choices, extra = []) {
  const allowed = new Set(choices.map((c) => c.code));
  const candidates = [settings.localSourceLanguage, ...extra, firstHint(settings), settings.uiLanguage, 'en', choices[0]?.code];
  return candidates.find((code) => code && allowed.has(code)) ?? 'en';
}

// The source this computer's recognition is given: the stored one when
// the engine knows it, else the first it knows of the remembered ones.
export function sourceForLocal(settings) {
  const choices = sourceLanguageChoices(settings);
  const stored = normalizeLanguageHint(firstHint(settings));
  return choices.some((c) => c.code === stored) && stored ? stored : firstAllowedLocalSource(settings, choices);
}

// The source language as a patch: the hint, and the source remembered for
// the engine mode in use.
export function sourceLanguagePatch(code, settings = settingsNow()) {
  const normalized = normalizeLanguageHint(code);
  const patch = { sourceLanguageHints: normalized ? [normalized] : [] };
  if (settings.localAiMode === 'local') patch.localSourceLanguage = normalized;
  else patch.cloudSourceLanguage = normalized;
  return patch;
}

// Switches between the cloud and this computer, the source language moving
// to the one remembered for the new mode (or one the local engine knows),
// and saves at once. While a session runs the languages stay as they are
// and the mode goes with the next save (the restart that applies it).
export function switchEngineMode(mode) {
  if (!ctx.store) return Promise.resolve(null);
  if (isSessionActive()) return patchSettings({ localAiMode: mode });
  const current = settingsNow();
  const shown = normalizeLanguageHint(firstHint(current));
  const patch = current.localAiMode === 'local' ? { localSourceLanguage: shown } : { cloudSourceLanguage: shown };
  const next = { ...current, ...patch, localAiMode: mode };
  let source;
  if (mode === 'cloud') {
    source = next.cloudSourceLanguage || '';
  } else {
    const choices = sourceLanguageChoices(next);
    const allowed = new Set(choices.map((c) => c.code));
    source = [next.localSourceLanguage, shown, next.uiLanguage, 'en', choices[0]?.code]
      .find((code) => code && allowed.has(code)) ?? 'en';
  }
  const saved = patchSettings({ ...patch, localAiMode: mode, sourceLanguageHints: source ? [source] : [] }, { save: 'now' });
  refreshLanguageSelects();
  refreshLanguageBar();
  return saved.catch((error) => {
    console.warn('[Settings] engine mode not saved:', error);
    return null;
  });
}

// --- language selects and bar ---------------------------------------------

// Per interface language: the engine's display names and the names already
// asked for (a list of thousands of sessions asks for the same few again).
const displayNames = new Map();

export function languageName(code, language = getUiLanguage()) {
  if (!code) return '';
  let names = displayNames.get(language);
  if (!names) {
    names = { locale: localeFor(language) ?? 'en', known: new Map(), engine: null };
    displayNames.set(language, names);
  }
  let name = names.known.get(code);
  if (name === undefined) {
    try {
      names.engine ??= new Intl.DisplayNames([names.locale], { type: 'language' });
      name = names.engine.of(code) ?? code;
    } catch {
      name = code;
    }
    names.known.set(code, name);
  }
  return name;
}

export function flagUrlFor(code) {
  const value = String(code ?? '');
  if (value === '' || value === 'auto') return '/flags/auto.svg';
  return `/flags/${value.replace(/\+/g, '-').toLowerCase()}.svg`;
}

function fillSelect(select, entries, emptyText, keep) {
  const doc = select.ownerDocument;
  const options = entries.map(({ code }) => {
    const option = doc.createElement('option');
    option.value = code;
    option.textContent = code ? languageName(code) : emptyText;
    return option;
  });
  select.replaceChildren(...options);
  if (entries.some((e) => e.code === keep)) select.value = keep;
}

function languageControls() {
  return ctx.languageControls?.() ?? {};
}

// Fills the language selects from the store's settings, showing for this
// computer's recognition the source it will save.
export function refreshLanguageSelects() {
  const settings = settingsNow();
  const catalogue = ctx.languageCatalogue ?? [];
  const { source, target, imageSource, imageTarget } = languageControls();
  if (target) fillSelect(target, catalogue, translate('languageBar.disableTranslation'), settings.targetLanguage ?? '');
  if (source) {
    const choices = sourceLanguageChoices(settings);
    const stored = normalizeLanguageHint(firstHint(settings));
    fillSelect(source, choices, translate('settings.anyAuto'), stored);
    if (settings.localAiMode === 'local' && !choices.some((c) => c.code === stored)) source.value = sourceForLocal(settings);
  }
  if (imageSource) {
    const entries = [{ code: 'auto' }, ...catalogue.filter((c) => c.code)];
    fillSelect(imageSource, entries, '', imageSource.value || 'auto');
    const auto = imageSource.querySelector?.('option[value="auto"]');
    if (auto) auto.textContent = translate('settings.anyAuto');
  }
  if (imageTarget) fillSelect(imageTarget, catalogue.filter((c) => c.code), '', imageTarget.value || 'vi');
}

// Shows the store's languages in the bar's two selects (a choice refused
// while a session runs goes back to them).
export function showStoredLanguages() {
  const settings = settingsNow();
  const { source, target } = languageControls();
  if (source) source.value = normalizeLanguageHint(firstHint(settings));
  if (target) target.value = settings.targetLanguage ?? '';
  refreshLanguageBar();
}

export function refreshLanguageBar() {
  const settings = settingsNow();
  const locked = isSessionActive();
  const { source, target, swap, notice } = languageControls();
  for (const select of [source, target]) {
    if (!select) continue;
    select.disabled = locked;
    if (locked) select.title = translate('languageBar.locked');
    else select.removeAttribute?.('title');
  }
  const sourceCode = source ? source.value : firstHint(settings);
  const targetCode = target ? target.value : settings.targetLanguage ?? '';
  const translationOn = settings.selectedMode !== 'transcribe_only' && Boolean(targetCode);
  const targetCodes = new Set((ctx.languageCatalogue ?? []).map((c) => c.code).filter(Boolean));
  const sourceCodes = new Set(sourceLanguageChoices(settings).map((c) => c.code).filter(Boolean));

  if (swap) {
    swap.disabled = locked || !sourceCode || !translationOn || !targetCodes.has(sourceCode) || !sourceCodes.has(targetCode);
  }
  if (!notice) return;
  const doc = notice.ownerDocument;
  if (settings.localAiMode === 'local' && !sourceCode) {
    const text = doc.createElement('span');
    text.textContent = translate('languageBar.localHint');
    notice.replaceChildren(text);
    notice.hidden = false;
  } else if (translationOn && sourceCode && sourceCode === targetCode) {
    const text = doc.createElement('span');
    text.textContent = translate('languageBar.sameLanguage');
    const button = doc.createElement('button');
    button.type = 'button';
    button.className = 'language-bar-disable-translation';
    button.textContent = translate('languageBar.disableTranslation');
    notice.replaceChildren(text, button);
    notice.hidden = false;
  } else {
    notice.replaceChildren();
    notice.hidden = true;
  }
}

// --- context presets -----------------------------------------------------------

const PRESET_LABELS = [
  [['meeting', 'business'], 'context.presetMeeting'],
  [['technical', 'engineering'], 'context.presetTechnical'],
  [['study', 'education'], 'context.presetStudy'],
  [['movie', 'entertainment'], 'context.presetMovie'],
  [['gaming'], 'context.presetGaming'],
  [['medical', 'healthcare'], 'context.presetMedical'],
  [['legal', 'compliance'], 'context.presetLegal'],
  [['sales', 'closing'], 'context.presetSales'],
  [['support'], 'context.presetSupport'],
  [['interview'], 'context.presetInterview'],
  [['historical'], 'context.presetHistorical'],
  [['modern drama'], 'context.presetModernDrama'],
  [['workplace'], 'context.presetWorkplace'],
  [['family'], 'context.presetFamily'],
  [['school'], 'context.presetSchool'],
  [['custom'], 'context.presetCustom'],
];

export function presetLabelKey(name) {
  const lower = String(name ?? '').toLowerCase();
  return PRESET_LABELS.find(([words]) => words.some((w) => lower.includes(w)))?.[1] ?? null;
}

export function presetLabel(name) {
  const key = presetLabelKey(name);
  return key ? translate(key) : String(name ?? '');
}

export function contextPresetList(settings = settingsNow()) {
  const custom = Array.isArray(settings?.customContexts) ? settings.customContexts : [];
  return [...(ctx.builtInPresets ?? []), ...custom];
}

function keyTermsLine(terms) {
  const list = Array.isArray(terms) ? terms.map((t) => String(t ?? '').trim()).filter(Boolean) : [];
  return list.length ? `Key terms: ${list.join(', ')}` : '';
}

export function presetContextText(preset) {
  const instruction = String(preset?.instruction ?? '').trim();
  return [instruction, keyTermsLine(preset?.terms)].filter(Boolean).join('\n');
}

export function contextDisplayText(stored) {
  const text = String(stored ?? '');
  const trimmed = text.trim();
  if (!(trimmed.startsWith('{') && trimmed.endsWith('}'))) return text;
  try {
    const parsed = JSON.parse(trimmed);
    if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) return text;
    const body = typeof parsed.text === 'string' ? parsed.text.trim() : '';
    const terms = keyTermsLine(parsed.terms);
    const shown = [body, terms].filter(Boolean).join('\n');
    return shown || text;
  } catch {
    return text;
  }
}
