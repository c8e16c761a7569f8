// The main window's model of the settings: the mapping between the stored
// settings and the settings controls (both ways, with every clamp and
// fallback), the ways a change is saved, the privacy rule, the engine-mode
// switch, the language selects and bar, and the context presets.
//
// Controls are reached by element id through `el`; a control that is not in
// the page leaves its key as it is unless a rule below says otherwise.
import { DEFAULT_SETTINGS } from './default-settings.js';
import { UI_LANGUAGES } from './languages.js';
import { translate, getUiLanguage } from './strings.js';
import { normalizeStreamMode } from './format.js';
import { localeFor } from './locale.js';
import { invoke as bridgeInvoke, emit as bridgeEmit } from './bridge.js';
import { offeredRange } from './boundary.js';

export const SETTINGS_SAVE_DELAY_MS = 350;
const SHERPA_MODEL_SELECT_DELAY_MS = 500;
const SPEAKER_LABEL_MAX_CHARS = 80;
const UI_LANGUAGE_CODES = new Set(UI_LANGUAGES.map((l) => l.code));
// The ranges the controls offer, as the program declares them.
const SETTING_RANGE = (key) => offeredRange('UpdateSettingsPayload', key);
const OVERLAY_RANGE = (key) => offeredRange('OverlaySettings', key);
export const OVERLAY_FULLSCREEN_KEYS = ['fullscreenAutoFit', 'fullscreenFontSize', 'showSpeakerNames'];

const ctx = {
  store: null,
  el: (id) => globalThis.document?.getElementById(id) ?? null,
  invoke: bridgeInvoke,
  emit: bridgeEmit,
  applyUiLanguage: () => {},
  showSettingsSaved: () => {},
  renderSpeakerLabels: () => {},
  refreshOverlayPreview: () => {},
  setPrivacyBadge: () => {},
  // The local area's model checks, run after the form is filled.
  refreshLocalModelPanels: () => {},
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

// The overlay's own fullscreen keys travel back with the next form save.
export function mergeOverlayFullscreenKeys(overlay) {
  if (!ctx.store || !overlay || typeof overlay !== 'object') return;
  const current = settingsNow();
  const next = { ...(current.overlay ?? {}) };
  for (const key of OVERLAY_FULLSCREEN_KEYS) {
    if (Object.hasOwn(overlay, key)) next[key] = overlay[key];
  }
  ctx.store.setSettings({ ...current, overlay: next });
}

// --- the main window's overlay-visible flag -----------------------------

let overlayShown = false;

export function setOverlayShown(shown) {
  overlayShown = Boolean(shown);
}

export function isOverlayShown() {
  return overlayShown;
}

// --- controls ----------------------------------------------------------------

function control(id) {
  return ctx.el(id) ?? null;
}

function valueOf(id) {
  const element = control(id);
  return element ? String(element.value ?? '') : undefined;
}

function checkedOf(id) {
  const element = control(id);
  return element ? Boolean(element.checked) : undefined;
}

function setValue(id, value) {
  const element = control(id);
  if (element) element.value = value === null || value === undefined ? '' : String(value);
}

function setChecked(id, checked) {
  const element = control(id);
  if (element) element.checked = Boolean(checked);
}

function firstHint(settings) {
  const hints = settings?.sourceLanguageHints;
  return Array.isArray(hints) && hints.length > 0 ? String(hints[0] ?? '') : '';
}

function checkedEngineRadio() {
  const section = control('local-ai-section');
  if (!section?.querySelectorAll) return null;
  return [...section.querySelectorAll('input[type="radio"]')].find((r) => r.checked) ?? null;
}

function cutChars(text, max) {
  const chars = Array.from(text);
  return chars.length > max ? chars.slice(0, max).join('') : text;
}

function readSpeakerLabels(current) {
  const labels = { ...(current ?? {}) };
  const list = control('speaker-label-list');
  const inputs = list?.querySelectorAll ? list.querySelectorAll('input[data-speaker-id]') : [];
  for (const input of inputs) {
    const id = normalizeSpeakerId(input.getAttribute('data-speaker-id'));
    if (!id) continue;
    const text = cutChars(String(input.value ?? '').trim(), SPEAKER_LABEL_MAX_CHARS);
    if (text) labels[id] = text;
    else delete labels[id];
  }
  return labels;
}

export function readSettingsFromForm(current = settingsNow()) {
  const cur = current ?? {};
  const next = { ...cur };
  const keep = (value, key) => (value === undefined ? cur[key] : value);

  const wsUrl = valueOf('ws-url');
  next.wsUrl = (wsUrl === undefined ? String(cur.wsUrl ?? '') : wsUrl).trim() || DEFAULT_SETTINGS.wsUrl;
  next.targetLanguage = keep(valueOf('target-language'), 'targetLanguage') ?? '';
  const context = valueOf('context');
  next.context = context === undefined ? cur.context : context.trim();
  const uiLanguage = valueOf('ui-language');
  if (uiLanguage !== undefined) next.uiLanguage = UI_LANGUAGE_CODES.has(uiLanguage) ? uiLanguage : 'en';
  next.sampleRateHz = parseClampedInt(valueOf('sample-rate-hz'), ...SETTING_RANGE('sampleRateHz'), cur.sampleRateHz);
  next.chunkDurationMs = parseClampedInt(valueOf('chunk-duration-ms'), ...SETTING_RANGE('chunkDurationMs'), cur.chunkDurationMs);
  next.selectedInputSource = keep(valueOf('selected-input-source'), 'selectedInputSource');
  next.selectedInputDeviceId = keep(valueOf('selected-input-device'), 'selectedInputDeviceId') || '';
  next.selectedOutputDeviceId = keep(valueOf('selected-output-device'), 'selectedOutputDeviceId') || '';
  // The select offers the presets there are; with none of them to choose
  // (an empty list reads as an empty value) the stored choice stands.
  next.contextPreset = valueOf('context-preset') || cur.contextPreset;

  const radio = checkedEngineRadio();
  if (radio) next.localAiMode = radio.value === 'local' ? 'local' : 'cloud';
  else next.localAiMode = cur.localAiMode === 'local' ? 'local' : 'cloud';

  const engine = valueOf('local-engine-type');
  if (engine === 'sherpa') next.localModelType = valueOf('sherpa-model-type') || cur.localModelType || DEFAULT_SETTINGS.localModelType;
  else next.localModelType = valueOf('local-model-type') || cur.localModelType || 'tiny';
  next.localEngineType = engine || cur.localEngineType || DEFAULT_SETTINGS.localEngineType;

  next.enableSpeakerDiarization = keep(checkedOf('enable-speaker-diarization'), 'enableSpeakerDiarization');
  next.enableLanguageIdentification = keep(checkedOf('enable-language-identification'), 'enableLanguageIdentification');
  next.enableAutoDisconnectOnSilence = keep(checkedOf('enable-auto-disconnect-on-silence'), 'enableAutoDisconnectOnSilence');
  next.speakerLabels = readSpeakerLabels(cur.speakerLabels);
  const lineSplit = valueOf('line-split-mode');
  next.lineSplitMode = (lineSplit === undefined ? cur.lineSplitMode : lineSplit) || DEFAULT_SETTINGS.lineSplitMode;
  next.silenceTimeoutSeconds = parseClampedInt(valueOf('silence-timeout-seconds'), ...SETTING_RANGE('silenceTimeoutSeconds'), cur.silenceTimeoutSeconds);
  next.silenceThresholdPercent = parseClampedFloat(valueOf('silence-threshold-percent'), ...SETTING_RANGE('silenceThresholdPercent'), cur.silenceThresholdPercent);

  const source = valueOf('source-language');
  if (source !== undefined) {
    const normalized = normalizeLanguageHint(source);
    next.sourceLanguageHints = normalized ? [normalized] : [];
    if (next.localAiMode === 'local') next.localSourceLanguage = normalized;
    else next.cloudSourceLanguage = normalized;
  }

  next.selectedMode = normalizeStreamMode(keep(valueOf('selected-mode'), 'selectedMode'), next.targetLanguage);
  next.testMode = keep(valueOf('test-mode'), 'testMode');
  next.enableAiMagicAssist = checkedOf('enable-ai-magic-assist') ?? false;
  next.assistMode = valueOf('assist-mode') || cur.assistMode || DEFAULT_SETTINGS.assistMode;
  next.enableAudioCapture = checkedOf('enable-audio-capture') ?? cur.enableAudioCapture !== false;
  next.saveTranslatedVoice = checkedOf('save-translated-voice') ?? Boolean(cur.saveTranslatedVoice);
  next.ttsUseClonedVoice = checkedOf('tts-use-cloned-voice') ?? Boolean(cur.ttsUseClonedVoice);
  next.audioCaptureStorageMode = 'local';
  next.enableCallRecording = Boolean(cur.enableCallRecording);
  next.callRecordingStorageMode = cur.callRecordingStorageMode || 'local';
  next.enableTextCleanup = checkedOf('enable-text-cleanup') ?? cur.enableTextCleanup !== false;
  next.callSystemNotification = checkedOf('call-system-notification-toggle') ?? cur.callSystemNotification !== false;
  const privacy = checkedOf('privacy-mode-toggle');
  next.privacyMode = next.localAiMode === 'local' && (privacy === undefined ? Boolean(cur.privacyMode) : privacy);
  next.showOverlayWindow = overlayShown;

  const o = cur.overlay ?? {};
  const color = valueOf('overlay-text-color');
  next.overlay = {
    ...o,
    opacity: parseClampedFloat(valueOf('overlay-opacity'), ...OVERLAY_RANGE('opacity'), o.opacity),
    fontSize: parseClampedInt(valueOf('overlay-font-size'), ...OVERLAY_RANGE('fontSize'), o.fontSize),
    lineSpacing: parseClampedFloat(valueOf('overlay-line-spacing'), ...OVERLAY_RANGE('lineSpacing'), o.lineSpacing),
    maxVisibleLines: parseClampedInt(valueOf('overlay-max-lines'), ...OVERLAY_RANGE('maxVisibleLines'), o.maxVisibleLines),
    textAlignment: valueOf('overlay-text-alignment') || o.textAlignment,
    textView: valueOf('overlay-text-view') || o.textView,
    clickThroughEnabled: checkedOf('overlay-click-through') ?? o.clickThroughEnabled,
    textColorHex: color === undefined || color.trim() === '' ? o.textColorHex : normalizeColorHex(color),
    showCharacter: checkedOf('overlay-show-character') ?? o.showCharacter,
  };
  return next;
}

export function applySettingsToForm(settings) {
  const s = settings ?? settingsNow();
  setValue('ws-url', s.wsUrl);
  setValue('target-language', s.targetLanguage ?? '');
  setValue('context', contextDisplayText(s.context));
  setValue('ui-language', s.uiLanguage);
  setValue('sample-rate-hz', s.sampleRateHz);
  setValue('chunk-duration-ms', s.chunkDurationMs);
  setValue('selected-mode', normalizeStreamMode(s.selectedMode, s.targetLanguage));
  setValue('source-language', normalizeLanguageHint(firstHint(s)));
  setValue('test-mode', s.testMode || DEFAULT_SETTINGS.testMode);
  setValue('selected-input-source', s.selectedInputSource);
  const sources = control('audio-source-options');
  if (sources?.querySelectorAll) {
    for (const radio of sources.querySelectorAll('input[type="radio"]')) radio.checked = radio.value === s.selectedInputSource;
  }
  setValue('selected-input-device', s.selectedInputDeviceId ?? '');
  setValue('selected-output-device', s.selectedOutputDeviceId ?? '');
  const engineSection = control('local-ai-section');
  if (engineSection?.querySelectorAll) {
    const wanted = s.localAiMode === 'local' ? 'local' : 'cloud';
    for (const radio of engineSection.querySelectorAll('input[type="radio"]')) radio.checked = radio.value === wanted;
  }
  setChecked('enable-speaker-diarization', s.enableSpeakerDiarization);
  setChecked('enable-language-identification', s.enableLanguageIdentification);
  setChecked('enable-auto-disconnect-on-silence', s.enableAutoDisconnectOnSilence);
  setValue('line-split-mode', s.lineSplitMode);
  setValue('silence-timeout-seconds', s.silenceTimeoutSeconds);
  setValue('silence-threshold-percent', s.silenceThresholdPercent);
  setChecked('enable-ai-magic-assist', s.enableAiMagicAssist);
  setValue('assist-mode', s.assistMode || DEFAULT_SETTINGS.assistMode);
  setChecked('enable-audio-capture', s.enableAudioCapture);
  setChecked('save-translated-voice', s.saveTranslatedVoice);
  setChecked('tts-use-cloned-voice', s.ttsUseClonedVoice);
  setChecked('enable-text-cleanup', s.enableTextCleanup !== false);
  setChecked('call-system-notification-toggle', s.callSystemNotification !== false);

  const engine = s.localEngineType || DEFAULT_SETTINGS.localEngineType;
  setValue('local-engine-type', engine);
  if (engine === 'whisper') setValue('local-model-type', s.localModelType || 'tiny');
  if (engine === 'sherpa') {
    // The sherpa list is filled asynchronously; select the model once it is.
    ctx.setTimeout(() => setValue('sherpa-model-type', s.localModelType), SHERPA_MODEL_SELECT_DELAY_MS);
  }
  const modelControls = control('local-model-controls');
  if (modelControls) modelControls.hidden = !(s.localAiMode === 'auto' || s.localAiMode === 'local');

  const o = s.overlay ?? {};
  setValue('overlay-opacity', o.opacity);
  setValue('overlay-font-size', o.fontSize);
  setValue('overlay-line-spacing', o.lineSpacing);
  setValue('overlay-max-lines', o.maxVisibleLines);
  setValue('overlay-text-alignment', o.textAlignment);
  setValue('overlay-text-view', o.textView);
  setChecked('overlay-click-through', o.clickThroughEnabled);
  setValue('overlay-text-color', normalizeColorHex(o.textColorHex));
  setChecked('overlay-show-character', o.showCharacter);

  refreshContextPresetSelects(s);
  setValue('context-preset', s.contextPreset);
  refreshLanguageSelects();
  refreshLanguageBar();
  renderContextPresetRow(s);
  ctx.renderSpeakerLabels(ctx.store?.getState(), true);
  ctx.refreshOverlayPreview();
  ctx.refreshLocalModelPanels();
}

// --- saving ------------------------------------------------------------------

let saveTimer = null;

export function scheduleSettingsSave() {
  if (saveTimer !== null) ctx.clearTimeout(saveTimer);
  saveTimer = ctx.setTimeout(() => {
    saveTimer = null;
    saveSettingsNow().catch(() => {});
  }, SETTINGS_SAVE_DELAY_MS);
}

// The form's settings while a change in it waits for its debounced save,
// else null: what the window shows and is about to write.
export function unsavedFormSettings() {
  return saveTimer === null ? null : readSettingsFromForm(settingsNow());
}

// Every save of the settings file goes through this queue: the saves run one
// after another, and each builds its payload only when its turn comes, so a
// save never carries settings older than the answer of the save before it (a
// debounced form save that started while a preset was being saved would
// otherwise drop the preset). Each answer becomes the store's settings.
let saveChain = Promise.resolve();

export function queueSettingsSave(buildPayload) {
  const run = saveChain.then(async () => {
    const saved = await ctx.invoke('save_settings', { payload: buildPayload() });
    ctx.store?.setSettings(saved);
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
  const saved = await queueSettingsSave(() => readSettingsFromForm(settingsNow()));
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
    return await queueSettingsSave(() => ({ ...settingsNow(), ...patch }));
  } catch (error) {
    console.error('[Settings] save failed:', error);
    return null;
  }
}

// --- privacy and engine mode ------------------------------------------------

const boundPrivacyToggles = new WeakSet();

export function initPrivacyToggle() {
  const toggle = control('privacy-mode-toggle');
  const settings = settingsNow();
  const effective = settings.localAiMode === 'local' && settings.privacyMode === true;
  if (toggle) toggle.checked = effective;
  ctx.setPrivacyBadge(effective);
  if (settings.privacyMode === true && settings.localAiMode !== 'local') void saveSettingsPatch({ privacyMode: false });
  if (!toggle || boundPrivacyToggles.has(toggle)) return;
  boundPrivacyToggles.add(toggle);
  toggle.addEventListener('change', () => {
    if (toggle.checked) {
      void saveSettingsPatch({ privacyMode: true, localAiMode: 'local', enableContextSync: false });
      const section = control('local-ai-section');
      for (const radio of section?.querySelectorAll?.('input[type="radio"]') ?? []) radio.checked = radio.value === 'local';
      const modelControls = control('local-model-controls');
      if (modelControls) modelControls.hidden = false;
      setChecked('enable-context-sync', false);
    } else {
      void saveSettingsPatch({ privacyMode: false });
    }
    ctx.setPrivacyBadge(toggle.checked);
  });
}

function isSessionActive() {
  const state = ctx.store?.getState();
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
  const engine = valueOf('local-engine-type') || settings.localEngineType;
  const selected = engine === 'sherpa' ? valueOf('sherpa-model-type') : valueOf('local-model-type');
  const only = singleLanguageOfModel(selected || settings.localModelType);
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

export function switchEngineMode(mode) {
  if (!ctx.store || isSessionActive()) return;
  const current = settingsNow();
  const onScreen = normalizeLanguageHint(valueOf('source-language') ?? firstHint(current));
  const next = { ...current };
  if (current.localAiMode === 'local') next.localSourceLanguage = onScreen;
  else next.cloudSourceLanguage = onScreen;
  next.localAiMode = mode;

  let source;
  if (mode === 'cloud') {
    source = next.cloudSourceLanguage || '';
  } else {
    const choices = sourceLanguageChoices(next);
    const allowed = new Set(choices.map((c) => c.code));
    source = [next.localSourceLanguage, onScreen, next.uiLanguage, 'en', choices[0]?.code]
      .find((code) => code && allowed.has(code)) ?? 'en';
  }
  next.sourceLanguageHints = source ? [source] : [];
  ctx.store.setSettings(next);
  refreshLanguageSelects();
  setValue('source-language', source);
  refreshLanguageBar();
  saveSettingsNow().catch((error) => console.warn('[Settings] engine mode not saved:', error));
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

export function refreshLanguageSelects() {
  const settings = settingsNow();
  const catalogue = ctx.languageCatalogue ?? [];
  const target = control('target-language');
  if (target) {
    fillSelect(target, catalogue, translate('languageBar.disableTranslation'), target.value || (settings.targetLanguage ?? ''));
  }
  const source = control('source-language');
  if (source) {
    const choices = sourceLanguageChoices(settings);
    const previous = source.options?.length ? source.value : normalizeLanguageHint(firstHint(settings));
    fillSelect(source, choices, translate('settings.anyAuto'), previous);
    if (settings.localAiMode === 'local' && !source.value) source.value = firstAllowedLocalSource(settings, choices);
  }
  const imageSource = control('image-translate-source');
  if (imageSource) {
    const entries = [{ code: 'auto' }, ...catalogue.filter((c) => c.code)];
    fillSelect(imageSource, entries, '', imageSource.value || 'auto');
    const auto = imageSource.querySelector?.('option[value="auto"]');
    if (auto) auto.textContent = translate('settings.anyAuto');
  }
  const imageTarget = control('image-translate-target');
  if (imageTarget) fillSelect(imageTarget, catalogue.filter((c) => c.code), '', imageTarget.value || 'vi');
}

export function refreshLanguageBar() {
  const settings = settingsNow();
  const locked = isSessionActive();
  const source = control('source-language');
  const target = control('target-language');
  for (const select of [source, target]) {
    if (!select) continue;
    select.disabled = locked;
    if (locked) select.title = translate('languageBar.locked');
    else select.removeAttribute?.('title');
  }
  const sourceCode = source ? source.value : firstHint(settings);
  const targetCode = target ? target.value : settings.targetLanguage ?? '';
  const mode = valueOf('selected-mode') ?? settings.selectedMode;
  const translationOn = mode !== 'transcribe_only' && Boolean(targetCode);
  const targetCodes = new Set((ctx.languageCatalogue ?? []).map((c) => c.code).filter(Boolean));
  const sourceCodes = new Set(sourceLanguageChoices(settings).map((c) => c.code).filter(Boolean));

  const swap = control('language-bar-swap');
  if (swap) {
    swap.disabled = locked || !sourceCode || !translationOn || !targetCodes.has(sourceCode) || !sourceCodes.has(targetCode);
  }
  const notice = control('language-bar-notice');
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

export function refreshContextPresetSelects(settings = settingsNow()) {
  const names = contextPresetList(settings).map((p) => String(p?.name ?? '')).filter(Boolean);
  for (const id of ['context-preset', 'start-context-preset']) {
    const select = control(id);
    if (!select) continue;
    const keep = select.value || settings.contextPreset;
    const doc = select.ownerDocument;
    select.replaceChildren(...names.map((name) => {
      const option = doc.createElement('option');
      option.value = name;
      option.textContent = presetLabel(name);
      return option;
    }));
    if (names.includes(keep)) select.value = keep;
  }
}

export function renderContextPresetRow(settings = settingsNow()) {
  const row = control('context-presets-row');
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

export function applyContextPreset(name) {
  const preset = contextPresetList().find((p) => p?.name === name);
  setValue('context-preset', name);
  if (preset) setValue('context', presetContextText(preset));
  const doc = control('context-preset')?.ownerDocument ?? globalThis.document;
  for (const element of doc?.querySelectorAll?.('[data-preset-name]') ?? []) {
    element.classList.toggle('active', element.getAttribute('data-preset-name') === name);
  }
}
