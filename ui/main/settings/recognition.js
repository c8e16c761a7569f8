// The recognition area: the transcript mode, the recogniser switches, the
// speaker names and the advanced audio parameters.
import { translate } from '../../shared/index.js';
import { group, text, switchRow, selectField, button, statusLine, numberField } from './kit.js';
import { el, service, restartToApply, store } from './env.js';
import { offeredBounds } from '../../shared/boundary.js';
import { DEFAULT_SETTINGS } from '../../shared/default-settings.js';

// A number control of a settings field: the range it offers and its default.
const settingControl = (key) => ({ ...offeredBounds('UpdateSettingsPayload', key), value: DEFAULT_SETTINGS[key] });

export function markup() {
  return [
    group({ title: 'settings.mode' }, `
  ${selectField('selected-mode', null, [['transcribe_only', 'settings.transcribeOnly'], ['transcribe_translate', 'settings.transcribeTranslate']], { segmented: true })}
  ${switchRow('enable-speaker-diarization', 'settings.enableSpeakerDiarization', { descKey: 'settingsScreen.diarizationDesc' })}
  ${switchRow('enable-language-identification', 'settings.enableLanguageIdentification', { descKey: 'settingsScreen.languageIdDesc' })}
  ${switchRow('enable-auto-disconnect-on-silence', 'settings.autoStopWhenSilent', { descKey: 'settingsScreen.autoStopDesc' })}
  ${selectField('line-split-mode', 'settings.lineSplit', [['sentence', 'settings.lineSplitSentence'], ['balanced', 'settings.lineSplitBalanced'], ['paragraph', 'settings.lineSplitParagraph']], { hintKey: 'settings.lineSplitHint' })}`),
    group({ title: 'settings.speakerNames' }, `
  <div id="speaker-label-list" class="set-speaker-list">${text('p', 'settings.speakerNamesEmpty', 'class="small-text muted"')}</div>
  <div class="set-actions">${button('speaker-label-refresh-btn', 'settings.refresh')}</div>
  ${statusLine('speaker-label-status')}`),
    group({ title: 'settingsScreen.advancedTitle', hintKey: 'settingsScreen.advancedHint' }, `
  <details class="set-details">
    <summary data-i18n="settingsScreen.advancedTitle">${translate('settingsScreen.advancedTitle')}</summary>
    <div class="set-number-grid">
      ${numberField('silence-timeout-seconds', 'settings.silenceTimeout', { ...settingControl('silenceTimeoutSeconds'), tipKey: 'settings.silenceTimeoutTip' })}
      ${numberField('silence-threshold-percent', 'settings.silenceThreshold', { ...settingControl('silenceThresholdPercent'), step: 0.1, tipKey: 'settings.silenceThresholdTip' })}
      ${numberField('sample-rate-hz', 'settings.sampleRate', { ...settingControl('sampleRateHz'), tipKey: 'settings.sampleRateTip' })}
      ${numberField('chunk-duration-ms', 'settings.chunkDuration', { ...settingControl('chunkDurationMs'), tipKey: 'settings.chunkMsTip' })}
    </div>
  </details>`),
  ].join('\n');
}

export function bind() {
  el('selected-mode')?.addEventListener('change', () => void restartToApply('status.restartTranscriptMode'));
  el('speaker-label-list')?.addEventListener('input', (event) => {
    if (!event.target.matches?.('input[data-speaker-id]')) return;
    const status = el('speaker-label-status');
    if (status) status.textContent = translate('settings.speakerNamesSaved');
  });
  el('speaker-label-refresh-btn')?.addEventListener('click', () => service('renderSpeakerLabels', store()?.getState(), true));
}
