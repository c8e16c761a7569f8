// The local setup's view rules: the recommendation text of a profile, the
// modal view of each preparation phase, and the texts drawn from a download
// progress event (stage, detail, source names, sizes and time left).
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  recommendationText, phaseView, phaseStatus, phaseSummary, readProgress, progressStageKey, progressDetail, sourceDisplayName,
  modelTypeOfId,
} from '../../../ui/main/settings/local-ai.js';
import { clampPercent } from '../../../ui/shared/format.js';
import { setUiLanguage, translate, localizeErrorCodes } from '../../../ui/shared/strings.js';
import '../../../ui/shared/string-tables.js';

afterEach(() => setUiLanguage('en'));

const draw = (value) => (typeof value === 'function' ? value() : value);

test('the recommendation follows the profile flags', () => {
  const supported = { asrSupported: true, needsAsrDownload: false, translationRequired: false };
  const cases = [
    [{ asrSupported: false, sourceLanguage: 'auto' }, /^Local AI needs a specific spoken language\./],
    [{ asrSupported: false, sourceLanguage: 'xx' }, /^The on-device package doesn't support xx yet\.$/],
    [supported, /^A local pack was chosen for your language\. Speech recognition pack ready No translation pack needed$/],
    [{ ...supported, needsAsrDownload: true, estimatedDownloadMb: 778, modelSizeMb: 148 }, / About 778 MB needs to be downloaded\. /],
    [{ ...supported, needsAsrDownload: true, estimatedDownloadMb: 0, modelSizeMb: 148 }, / About 148 MB needs to be downloaded\. /],
    [{ ...supported, translationRequired: true, translationReady: true }, / Translation pack ready$/],
    [{ ...supported, translationRequired: true, translationNeedsDownload: true, translationModelSizeMb: 0 }, /About 1180 MB is needed for the local translation pack\.$/],
    [{ ...supported, translationRequired: true, translationNeedsDownload: false }, / Translation pack not downloaded$/],
    [{ ...supported, translationRequired: true, translationAvailable: false, translationNeedsDownload: false },
      / On-device translation isn't available in this build$/],
  ];
  for (const [profile, want] of cases) assert.match(recommendationText(profile), want, JSON.stringify(profile));
});

test('the local area\'s status and summary lines of each phase', () => {
  const profile = { sourceLanguage: 'xx', asrSupported: false };
  const cases = [
    ['detecting', 'Preparing Local AI…', '#00b4d8', 'Checking this computer…'],
    ['downloading', 'Preparing Local AI…', '#00b4d8', 'Downloading…'],
    ['ready', 'Local AI is ready.', '#00ff88', 'Local AI is ready to use.'],
    ['unsupported', 'Local AI doesn\'t support this language yet.', '#ff5c8a', 'The on-device package doesn\'t support xx yet.'],
    // A failure is not "preparing", and leaves the machine's line alone.
    ['failed', 'Local AI couldn\'t be prepared.', '#ff5c8a', null],
  ];
  for (const [phase, status, colour, summary] of cases) {
    const [text, shade] = phaseStatus(phase);
    const line = phaseSummary(phase, profile);
    assert.deepEqual([draw(text), shade, line === null ? null : draw(line)], [status, colour, summary], phase);
  }
});

test('each phase has its view', () => {
  const cases = [
    ['detecting', 'Detecting this computer…', 8, false, 'active'],
    ['selected', 'Pack selected', 16, false, 'active'],
    ['downloading', 'Downloading the speech recognition pack…', 20, true, 'active'],
    ['translation-downloading', 'Downloading the translation pack…', 20, true, 'active'],
    ['translation-starting', 'Starting the translator…', null, true, 'active'],
    ['translation-started', 'Starting the translator…', null, true, 'active'],
    ['translation-ready', 'Ready', 100, false, 'done'],
    ['ready', 'Ready', 100, false, 'done'],
    ['translation-not-ready', 'Not ready', null, true, 'active'],
    ['something-new', 'Working…', null, true, 'active'],
    ['constructor', 'Working…', null, true, 'active'],
  ];
  for (const [phase, label, percent, indeterminate, state] of cases) {
    const view = phaseView(phase);
    assert.deepEqual([draw(view.label), draw(view.message), view.percent, view.indeterminate, view.state],
      [label, label, percent, indeterminate, state], phase);
  }
  const unsupported = phaseView('unsupported', { asrSupported: false, sourceLanguage: 'auto' });
  assert.equal(draw(unsupported.label), "Local AI doesn't support this language yet.");
  assert.match(draw(unsupported.message), /^Local AI needs a specific spoken language/);
  assert.equal(unsupported.state, 'error');
  assert.equal(draw(phaseView('unsupported').message), '');

  // A failure says what happened in the interface language, never the back
  // end's own wording; the bar is emptied; the cloud is offered only where
  // this computer reaches a server.
  const failures = [
    ['Network error: connection refused', /no connection to the download servers/, false],
    ['Could not resolve host: models.example', /no connection to the download servers/, false],
    ['Không tải được model: HTTP 404 from every source', /could not be downloaded from any source/, true],
    ['write failed: No space left on device', /not enough free disk space/, true],
    ['Không tạo được thư mục model dịch local: Permission denied', /could not be prepared\. Try again/, true],
    ['', /could not be prepared\. Try again/, true],
  ];
  for (const [reason, message, cloud] of failures) {
    const failed = phaseView('failed', null, reason);
    assert.match(draw(failed.message), message, reason);
    assert.doesNotMatch(draw(failed.message), /Không|HTTP|resolve/, reason);
    assert.deepEqual([draw(failed.label), failed.percent, failed.indeterminate, failed.state, failed.cloudOffer],
      ['Preparation failed.', 0, false, 'error', cloud], reason);
  }
  const notReady = phaseView('translation-not-ready', null, 'CTranslate2 is not in this build');
  assert.deepEqual([draw(notReady.label), draw(notReady.message)], ['Not ready', 'CTranslate2 is not in this build']);
});

test('download progress texts', () => {
  const cases = [
    [{ engine: 'sherpa' }, 'settings.localPrepDownloadingAsr', 'Size unknown'],
    [{ engine: 'sherpa', downloaded: 1536 }, 'settings.localPrepDownloadingAsr', '1.5 KB downloaded'],
    [{ engine: 'whisper', status: 'extracting' }, 'settings.localPrepExtracting', 'Size unknown'],
    [{ engine: 'sherpa', completed: true, status: 'completed' }, 'settings.localPrepCompleted', 'Size unknown'],
    [{ engine: 'translation', fileName: 'model.bin', status: 'switching-source', source: 'parlevo', nextSource: 'huggingface' },
      'settings.localPrepSwitchingSource', 'model.bin - Source: Parlevo - Switching to: HuggingFace'],
    [{ engine: 'translation', fileName: 'config.json', source: 'parlevo-rescue', downloaded: 1048576, total: 3145728, bytesPerSecond: 2097152, etaSeconds: 1 },
      'settings.localPrepDownloadingTranslation', 'config.json - Source: Parlevo - 1 MB / 3 MB - 2 MB/s - 1 sec left'],
    [{ engine: 'translation', source: 'mirror-x', downloaded: 0, total: 10, etaSeconds: null },
      'settings.localPrepDownloadingTranslation', 'Source: mirror-x - 0 B / 10 B'],
  ];
  for (const [payload, stage, detail] of cases) {
    const p = readProgress(payload);
    assert.equal(progressStageKey(p), stage, JSON.stringify(payload));
    assert.equal(progressDetail(p).replace(/\s/g, ' '), detail, JSON.stringify(payload));
  }
  assert.deepEqual([readProgress({ engine: 'translation' }).kind, readProgress({ engine: 'whisper' }).kind, readProgress({}).kind],
    [null, 'whisper', 'sherpa']);
});

// What the screen says of a download that went wrong, in the interface
// language: a stall (never with its last speed or time left), and each
// failure the back end names by its code.
test('a stalled download and download failures in two languages', () => {
  const stalled = readProgress({
    engine: 'sherpa', modelId: 'pkg', status: 'stalled', downloaded: 1048576, total: 4194304, bytesPerSecond: 0, etaSeconds: null,
  });
  const failures = [
    'LOCAL_AI_DOWNLOAD_NO_SPACE: 146 MB',
    'LOCAL_AI_DISK_FULL',
    'LOCAL_AI_DOWNLOAD_STALLED',
    'LOCAL_AI_DOWNLOAD_CANCELLED',
    'Failed to extract archive: LOCAL_AI_ARCHIVE_TOO_MANY_ENTRIES: 10000',
    'Failed to extract archive: LOCAL_AI_ARCHIVE_ENTRY_TOO_LARGE: big.bin (4294967296)',
  ];
  const cases = {
    en: {
      stage: 'The server stopped sending; retrying…',
      detail: '1 MB / 4 MB - stalled',
      failures: [
        'Not enough free disk space: this download needs 146 MB free.',
        'The disk is full: the partial download was removed. Free some space and try again.',
        'The server stopped sending. Please try again later.',
        'The download was cancelled.',
        'Failed to extract archive: The package holds too many files (more than 10000) and was not unpacked.',
        'Failed to extract archive: A file in the package is larger than allowed and it was not unpacked: big.bin (4294967296)',
      ],
    },
    de: {
      stage: 'Der Server sendet nicht mehr; neuer Versuch…',
      detail: '1 MB / 4 MB - angehalten',
      failures: [
        'Nicht genug freier Speicherplatz: Dieser Download benötigt 146 MB freien Speicher.',
        'Der Datenträger ist voll: Der unvollständige Download wurde entfernt. Geben Sie Speicherplatz frei und versuchen Sie es erneut.',
        'Der Server hat aufgehört zu senden. Bitte versuchen Sie es später erneut.',
        'Der Download wurde abgebrochen.',
        'Failed to extract archive: Das Paket enthält zu viele Dateien (mehr als 10000) und wurde nicht entpackt.',
        'Failed to extract archive: Eine Datei im Paket ist größer als erlaubt, das Paket wurde nicht entpackt: big.bin (4294967296)',
      ],
    },
  };
  for (const [language, want] of Object.entries(cases)) {
    setUiLanguage(language);
    assert.equal(translate(progressStageKey(stalled)), want.stage, language);
    assert.equal(progressDetail(stalled).replace(/\s/g, ' '), want.detail, language);
    assert.deepEqual(failures.map((text) => localizeErrorCodes(text)), want.failures, language);
  }
  // Once bytes flow again the speed is a figure again.
  setUiLanguage('en');
  const moving = readProgress({ engine: 'sherpa', downloaded: 1048576, total: 4194304, bytesPerSecond: 2097152, etaSeconds: 1 });
  assert.equal(progressDetail(moving).replace(/\s/g, ' '), '1 MB / 4 MB - 2 MB/s - 1 sec left');
});

test('percents, source names and model types', () => {
  const percents = [[140, 100], [-3, 0], ['many', 0], [null, 0], [undefined, 0], [Infinity, 0], [42.4, 42.4]];
  for (const [input, want] of percents) assert.equal(clampPercent(input), want, String(input));
  const names = [['parlevo', 'Parlevo'], ['parlevo-rescue', 'Parlevo'], ['huggingface', 'HuggingFace'], ['other', 'other']];
  for (const [input, want] of names) assert.equal(sourceDisplayName(input), want);
  const types = [['local-ai-expanded-small', 'small'], ['expanded-tiny', 'tiny'], ['local-ai-expanded-base', 'base'], ['', 'base']];
  for (const [input, want] of types) assert.equal(modelTypeOfId(input), want);
});
