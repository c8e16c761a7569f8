// The settings form as a view over the store's settings: one table per
// area maps each control to its field (how its text or state becomes a
// patch, how the field is shown); a change patches the store and queues the
// save, and the controls are drawn again from the store whenever its
// settings change (a save's answer included).
import { DEFAULT_SETTINGS, normalizeStreamMode } from '../../shared/index.js';
import {
  parseClampedInt, parseClampedFloat, normalizeColorHex, normalizeSpeakerId, contextDisplayText, patchSettings,
  UI_LANGUAGE_CODES, refreshLanguageSelects, showStoredLanguages,
} from '../../shared/settings-model.js';
import { el, store, service } from './env.js';
import { refreshOverlayPreview } from './overlay.js';
import { refreshLocalModelPanels } from './local.js';
import { renderContextPresetRow, refreshContextPresetSelects } from './context.js';
import { offeredRange } from '../../shared/boundary.js';

const SHERPA_MODEL_SELECT_DELAY_MS = 500;
const SPEAKER_LABEL_MAX_CHARS = 80;
// The ranges the controls offer, as the program declares them.
const SETTING_RANGE = (key) => offeredRange('UpdateSettingsPayload', key);
const OVERLAY_RANGE = (key) => offeredRange('OverlaySettings', key);

// A field: its control's id; `checked` for a switch; `read(text or
// checked, settings)` gives the patch; `show(settings)` what the control
// shows; `live` when typing saves (debounced) rather than only a change.
const text = (id, read, show, live = true) => ({ id, read, show, live });
const toggle = (id, key, show = (s) => Boolean(s[key])) => ({ id, checked: true, read: (on) => ({ [key]: on }), show, live: true });
const overlayField = (id, read, show) => text(id, (v, s) => ({ overlay: { [read[0]]: read[1](v, s.overlay ?? {}) } }), (s) => show(s.overlay ?? {}));

export const GENERAL_FIELDS = Object.freeze([
  text('ws-url', (v) => ({ wsUrl: v.trim() || DEFAULT_SETTINGS.wsUrl }), (s) => s.wsUrl),
  text('ui-language', (v) => ({ uiLanguage: UI_LANGUAGE_CODES.has(v) ? v : 'en' }), (s) => s.uiLanguage),
  text('test-mode', (v) => ({ testMode: v }), (s) => s.testMode || 'mic_test', false),
  toggle('call-system-notification-toggle', 'callSystemNotification', (s) => s.callSystemNotification !== false),
]);

export const ACCOUNT_FIELDS = Object.freeze([
  toggle('enable-audio-capture', 'enableAudioCapture', (s) => s.enableAudioCapture !== false),
  toggle('save-translated-voice', 'saveTranslatedVoice'),
]);

export const AUDIO_FIELDS = Object.freeze([
  text('selected-input-source', (v) => ({ selectedInputSource: v }), (s) => s.selectedInputSource, false),
  text('selected-input-device', (v) => ({ selectedInputDeviceId: v || '' }), (s) => s.selectedInputDeviceId ?? '', false),
  text('selected-output-device', (v) => ({ selectedOutputDeviceId: v || '' }), (s) => s.selectedOutputDeviceId ?? '', false),
  toggle('tts-use-cloned-voice', 'ttsUseClonedVoice'),
]);

export const RECOGNITION_FIELDS = Object.freeze([
  text('selected-mode', (v) => ({ selectedMode: v }), (s) => normalizeStreamMode(s.selectedMode, s.targetLanguage), false),
  toggle('enable-speaker-diarization', 'enableSpeakerDiarization'),
  toggle('enable-language-identification', 'enableLanguageIdentification'),
  toggle('enable-auto-disconnect-on-silence', 'enableAutoDisconnectOnSilence'),
  text('line-split-mode', (v) => ({ lineSplitMode: v || 'balanced' }), (s) => s.lineSplitMode, false),
  text('silence-timeout-seconds', (v, s) => ({ silenceTimeoutSeconds: parseClampedInt(v, ...SETTING_RANGE('silenceTimeoutSeconds'), s.silenceTimeoutSeconds) }), (s) => s.silenceTimeoutSeconds),
  text('silence-threshold-percent', (v, s) => ({ silenceThresholdPercent: parseClampedFloat(v, ...SETTING_RANGE('silenceThresholdPercent'), s.silenceThresholdPercent) }), (s) => s.silenceThresholdPercent),
  text('sample-rate-hz', (v, s) => ({ sampleRateHz: parseClampedInt(v, ...SETTING_RANGE('sampleRateHz'), s.sampleRateHz) }), (s) => s.sampleRateHz),
  text('chunk-duration-ms', (v, s) => ({ chunkDurationMs: parseClampedInt(v, ...SETTING_RANGE('chunkDurationMs'), s.chunkDurationMs) }), (s) => s.chunkDurationMs),
]);

export const OVERLAY_FIELDS = Object.freeze([
  overlayField('overlay-opacity', ['opacity', (v, o) => parseClampedFloat(v, ...OVERLAY_RANGE('opacity'), o.opacity)], (o) => o.opacity),
  overlayField('overlay-font-size', ['fontSize', (v, o) => parseClampedInt(v, ...OVERLAY_RANGE('fontSize'), o.fontSize)], (o) => o.fontSize),
  overlayField('overlay-line-spacing', ['lineSpacing', (v, o) => parseClampedFloat(v, ...OVERLAY_RANGE('lineSpacing'), o.lineSpacing)], (o) => o.lineSpacing),
  overlayField('overlay-max-lines', ['maxVisibleLines', (v, o) => parseClampedInt(v, ...OVERLAY_RANGE('maxVisibleLines'), o.maxVisibleLines)], (o) => o.maxVisibleLines),
  overlayField('overlay-text-alignment', ['textAlignment', (v, o) => v || o.textAlignment], (o) => o.textAlignment),
  overlayField('overlay-text-view', ['textView', (v, o) => v || o.textView], (o) => o.textView),
  overlayField('overlay-text-color', ['textColorHex', (v, o) => (v.trim() === '' ? o.textColorHex : normalizeColorHex(v))], (o) => normalizeColorHex(o.textColorHex)),
  { ...toggle('overlay-click-through', 'clickThroughEnabled'), read: (on) => ({ overlay: { clickThroughEnabled: on } }), show: (s) => Boolean(s.overlay?.clickThroughEnabled) },
  { ...toggle('overlay-show-character', 'showCharacter'), read: (on) => ({ overlay: { showCharacter: on } }), show: (s) => Boolean(s.overlay?.showCharacter) },
]);

export const ASSIST_FIELDS = Object.freeze([
  toggle('enable-ai-magic-assist', 'enableAiMagicAssist'),
  text('assist-mode', (v) => ({ assistMode: v || 'meeting_reply' }), (s) => s.assistMode || 'meeting_reply', false),
]);

export const CLEANUP_FIELDS = Object.freeze([
  toggle('enable-text-cleanup', 'enableTextCleanup', (s) => s.enableTextCleanup !== false),
]);

export const CONTEXT_FIELDS = Object.freeze([
  text('context', (v) => ({ context: v.trim() }), (s) => contextDisplayText(s.context)),
  // The select offers the presets there are; with none of them to choose
  // (an empty list reads as an empty value) the stored choice stands.
  text('context-preset', (v, s) => ({ contextPreset: v || s.contextPreset }), (s) => s.contextPreset, false),
  // Saved at once by the context area itself.
  { ...toggle('enable-context-sync', 'enableContextSync', (s) => s.enableContextSync === true), own: true },
]);

// The engine and its model: the package select that counts is the one of
// the engine chosen.
const modelOf = (engine, s) => {
  const id = engine === 'sherpa' ? 'sherpa-model-type' : 'local-model-type';
  return el(id)?.value || s.localModelType || (engine === 'sherpa' ? 'auto' : 'tiny');
};
const engineOf = (s) => s.localEngineType || 'sherpa';

export const LOCAL_FIELDS = Object.freeze([
  text('local-engine-type', (v, s) => {
    const engine = v || engineOf(s);
    return { localEngineType: engine, localModelType: modelOf(engine, s) };
  }, (s) => engineOf(s), false),
  text('sherpa-model-type', (v, s) => (engineOf(s) === 'sherpa' ? { localModelType: v || s.localModelType || 'auto' } : {}), null, false),
  text(
    'local-model-type',
    (v, s) => (engineOf(s) === 'sherpa' ? {} : { localModelType: v || s.localModelType || 'tiny' }),
    (s) => (engineOf(s) === 'whisper' ? s.localModelType || 'tiny' : null),
    false,
  ),
]);

export const SETTINGS_FIELDS = Object.freeze([
  ...GENERAL_FIELDS, ...ACCOUNT_FIELDS, ...AUDIO_FIELDS, ...RECOGNITION_FIELDS, ...OVERLAY_FIELDS,
  ...ASSIST_FIELDS, ...CLEANUP_FIELDS, ...CONTEXT_FIELDS, ...LOCAL_FIELDS,
]);

// The patch a control's present text or state makes.
export function fieldPatch(field, control, settings) {
  const input = field.checked ? Boolean(control.checked) : String(control.value ?? '');
  return field.read(input, settings);
}

// The speaker names: one input per speaker in the list; an emptied name
// takes the speaker's label away.
function cutChars(value, max) {
  const chars = Array.from(value);
  return chars.length > max ? chars.slice(0, max).join('') : value;
}

export function speakerLabelPatch(input, settings) {
  const labels = { ...(settings.speakerLabels ?? {}) };
  const id = normalizeSpeakerId(input.getAttribute('data-speaker-id'));
  if (!id) return null;
  const name = cutChars(String(input.value ?? '').trim(), SPEAKER_LABEL_MAX_CHARS);
  if (name) labels[id] = name;
  else delete labels[id];
  return { speakerLabels: labels };
}

const sameFields = (a, b) => JSON.stringify(a) === JSON.stringify(b);

// Draws one control from the settings. Unless `force`d (a change is
// committed), a control whose text already stands for the stored value (a
// number still being typed, a space at the end of an address) is left as it
// is.
function drawField(field, control, settings, force = false) {
  if (!field.show) return;
  const shown = field.show(settings);
  if (field.checked) {
    if (control.checked !== Boolean(shown)) control.checked = Boolean(shown);
    return;
  }
  if (shown === null) return;
  const textShown = shown === undefined ? '' : String(shown);
  if (control.value === textShown) return;
  if (!force && sameFields(fieldPatch(field, control, settings), field.read(textShown, settings))) return;
  control.value = textShown;
}

function drawRadios(container, value) {
  for (const radio of container?.querySelectorAll?.('input[type="radio"]') ?? []) radio.checked = radio.value === value;
}

// Draws every control of the form from the settings.
export function drawSettingsForm(settings = store()?.getState().settings) {
  if (!settings) return;
  for (const field of SETTINGS_FIELDS) {
    const control = el(field.id);
    if (control) drawField(field, control, settings);
  }
  drawRadios(el('audio-source-options'), settings.selectedInputSource);
  drawRadios(el('local-ai-section'), settings.localAiMode === 'local' ? 'local' : 'cloud');
}

// The loaded settings into the whole form: the controls, the lists built
// from the settings and the panels that follow them.
export function applySettingsToForm(settings = store()?.getState().settings) {
  if (!settings) return;
  drawSettingsForm(settings);
  const engine = engineOf(settings);
  if (engine === 'sherpa') {
    // The sherpa list is filled asynchronously; select the model once it is.
    setTimeout(() => {
      const select = el('sherpa-model-type');
      if (select) select.value = settings.localModelType ?? '';
    }, SHERPA_MODEL_SELECT_DELAY_MS);
  }
  const modelControls = el('local-model-controls');
  if (modelControls) modelControls.hidden = !(settings.localAiMode === 'auto' || settings.localAiMode === 'local');
  refreshContextPresetSelects(settings);
  refreshLanguageSelects();
  showStoredLanguages();
  renderContextPresetRow(settings);
  service('renderSpeakerLabels', store()?.getState(), true);
  refreshOverlayPreview();
  refreshLocalModelPanels();
}

let watching = null;

// Every control of the tables writes its field; the form follows the store.
export function bindSettingsForm() {
  for (const field of SETTINGS_FIELDS) {
    const control = el(field.id);
    if (!control || field.own) continue;
    const write = () => {
      const settings = store()?.getState().settings ?? {};
      void patchSettings(fieldPatch(field, control, settings));
    };
    control.addEventListener('change', () => {
      write();
      drawField(field, control, store()?.getState().settings ?? {}, true);
    });
    if (field.live && !field.checked) control.addEventListener('input', write);
  }
  el('audio-source-options')?.addEventListener('change', (event) => {
    const radio = event.target.closest?.('input[type="radio"]');
    if (radio?.checked) void patchSettings({ selectedInputSource: radio.value });
  });
  el('speaker-label-list')?.addEventListener('input', (event) => {
    if (!event.target.matches?.('input[data-speaker-id]')) return;
    const patch = speakerLabelPatch(event.target, store()?.getState().settings ?? {});
    if (patch) void patchSettings(patch);
  });
  const st = store();
  if (st && watching !== st) {
    watching = st;
    let drawn = st.getState().settings;
    st.subscribe((state) => {
      if (state.settings === drawn) return;
      drawn = state.settings;
      drawSettingsForm(drawn);
      refreshOverlayPreview();
    });
  }
}
