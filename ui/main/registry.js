// The main window's element registry: every named element of the shell,
// looked up once after each render. Screen code reads elements from here
// instead of querying the document; entries of screens whose markup is absent
// are simply missing. Each entry is written "id" or "id:registryKey" (the key
// defaults to the id in camelCase).
const REQUIRED = `
  start-btn clear-transcript-btn:clearBtn copy-text-btn tts-btn overlay-toggle-btn settings-btn
  close-settings:closeSettingsBtn settings-modal connection-indicator connection-status-text
  connection-detail-banner transcript-meta-status final-transcript provisional-transcript ws-log
  log-panel close-logs:closeLogsBtn selected-input-source selected-mode source-language test-mode
  target-language source-language-hints enable-speaker-diarization:speakerDiarization
  enable-language-identification:languageIdentification line-split-mode
  enable-auto-disconnect-on-silence:autoDisconnectOnSilence silence-timeout-seconds
  silence-threshold-percent ui-language ws-url context sample-rate-hz chunk-duration-ms
  overlay-opacity overlay-font-size overlay-line-spacing overlay-max-lines overlay-text-alignment
  overlay-text-view overlay-text-color overlay-click-through overlay-show-character mascot-img
  context-grid-container audio-source-options context-preset app-brand:brand api-key-source
  user-name user-avatar logout-btn current-password-input new-password-input confirm-password-input
  change-password-btn password-change-status add-email-section add-email-input add-email-btn
  add-email-status mascot-bubble main-center-btn main-pin-btn main-min-btn main-close-btn
  export-txt-btn export-json-btn export-status admin-section admin-overview-list admin-users-list
  admin-sessions-list admin-action-status
`;

const OPTIONAL = `
  start-context-modal start-context-preset close-start-context:closeStartContextBtn
  cancel-start-context:cancelStartContextBtn confirm-start-context:confirmStartContextBtn
  audio-source-intro-modal cancel-audio-source-intro:cancelAudioSourceIntroBtn
  confirm-audio-source-intro:confirmAudioSourceIntroBtn studio-btn image-translate-btn
  image-translate-modal close-image-translate:closeImageTranslateBtn image-translate-mode-text
  image-translate-mode-image image-translate-text-panel image-translate-image-panel
  image-translate-text-input image-translate-text-process image-translate-layer-controls
  image-translate-file image-translate-source image-translate-target image-translate-process
  image-translate-show-source image-translate-show-translation image-translate-status
  image-translate-preview image-translate-preview-image image-translate-overlay
  image-translate-source-text image-translate-translated-text image-translate-viewport
  image-translate-stage image-translate-zoom-in image-translate-zoom-out image-translate-zoom-fit
  image-translate-zoom-level image-translate-fullscreen image-translate-history
  image-translate-history-list image-translate-history-refresh theme-mode-select local-prep-modal
  local-prep-title local-prep-message local-prep-label local-prep-percent local-prep-bar
  local-prep-detail local-prep-close:localPrepCloseBtn local-prep-use-cloud:localPrepUseCloudBtn
  selected-input-device selected-output-device choose-output-device-btn refresh-audio-devices-btn
  audio-device-status speaker-label-refresh-btn speaker-label-list speaker-label-status
  launch-at-login-toggle launch-at-login-status
  call-system-notification-toggle:callSystemNotification local-ai-section local-model-controls
  auto-local-summary auto-local-status auto-local-recommendation prepare-auto-local-btn
  auto-local-progress-container auto-local-download-label auto-local-download-percent
  auto-local-download-bar auto-local-download-size media-transcription-select-btn
  media-transcription-progress media-transcription-progress-bar media-transcription-status
  download-local-model-btn delete-local-model-btn local-engine-type local-model-type
  local-model-status whisper-model-panel sherpa-model-panel sherpa-model-type
  download-sherpa-model-btn delete-sherpa-model-btn sherpa-model-status enable-audio-capture
  save-translated-voice save-translated-voice-hint tts-use-cloned-voice tts-cloned-voice-hint
  audio-capture-local-btn audio-capture-cloud-btn enable-text-cleanup assistant-overlay
  assistant-overlay-body assistant-overlay-close recordings-ai-main-btn recordings-ai-overlay
  recordings-ai-overlay-body recordings-ai-overlay-close meeting-recap-overlay
  meeting-recap-overlay-body meeting-recap-overlay-close history-search-input
  history-filter-toggle-btn history-filters-panel history-filter-source history-filter-mode
  history-filter-target-language history-filter-quick-profile history-date-from history-date-to
  history-sort history-retention-days history-refresh-btn history-sync-btn
  history-apply-retention-btn history-list history-detail-panel unified-detail-close-btn
  history-copy-preview-btn history-detail unified-ask-ai-btn history-replay-btn history-load-btn
  history-export-txt-btn history-export-json-btn history-export-srt-btn history-export-vtt-btn
  history-export-pdf-btn history-export-docx-btn unified-cloud-download-audio-btn
  unified-cloud-download-transcript-btn unified-cloud-copy-link-btn history-delete-btn
  history-status custom-context-list custom-context-name custom-context-description
  custom-context-instruction custom-context-terms custom-context-save-btn custom-context-new-btn
  custom-context-delete-btn custom-context-status enable-context-sync context-sync-push-btn
  context-sync-pull-btn context-sync-status desktop-queue-retry-btn tts-text-input tts-voice-select
  tts-language-select tts-speed-select tts-create-btn tts-refresh-btn tts-status tts-jobs-list
  tts-audio-player enable-ai-magic-assist assist-mode assist-refresh-btn assist-status
  assist-suggestions admin-active-session-filter admin-active-sessions-refresh-btn
  admin-active-sessions-list
`;

function entries(text) {
  return text.trim().split(/\s+/).map((item) => {
    const [id, key] = item.split(':');
    return { id, key: key ?? id.replace(/-([a-z0-9])/g, (_, c) => c.toUpperCase()) };
  });
}

const REQUIRED_ENTRIES = entries(REQUIRED);
const OPTIONAL_ENTRIES = entries(OPTIONAL);
const KEY_BY_ID = new Map([...REQUIRED_ENTRIES, ...OPTIONAL_ENTRIES].map((e) => [e.id, e.key]));

export const uiElements = {};
let built = false;

export function isRegistryBuilt() {
  return built;
}

// A key that starts with "#" or holds "." or a blank is a selector as it is;
// any other key is an id.
function selectorFor(key) {
  return key.startsWith('#') || key.includes('.') || /\s/.test(key) ? key : `#${key}`;
}

export function buildElementRegistry(doc = document) {
  console.info('[App] Initializing DOM elements...');
  for (const key of Object.keys(uiElements)) delete uiElements[key];
  for (const { id, key } of REQUIRED_ENTRIES) {
    const selector = selectorFor(id);
    const element = doc.querySelector(selector);
    if (element) uiElements[key] = element;
    else console.warn(`[App] Missing element: ${selector}`);
  }
  for (const { id, key } of OPTIONAL_ENTRIES) {
    const element = doc.querySelector(selectorFor(id));
    if (element) uiElements[key] = element;
  }
  uiElements.settingsTabButtons = [...doc.querySelectorAll('[data-settings-tab]')];
  uiElements.settingsTabPanels = [...doc.querySelectorAll('[data-settings-panel]')];
  if (uiElements.localAiSection) uiElements.localAiModeOptions = uiElements.localAiSection;
  built = true;
  return uiElements;
}

// The registry entry of an element id; elements that have no entry are looked
// up in the document.
export function elementById(id, doc = globalThis.document) {
  const key = KEY_BY_ID.get(id);
  const element = key ? uiElements[key] : undefined;
  if (element && element.isConnected) return element;
  return doc?.getElementById(id) ?? null;
}

export function requireElement(selector, doc = document) {
  const element = doc.querySelector(selectorFor(selector));
  if (!element) throw new Error(`Missing element: ${selector}`);
  return element;
}
