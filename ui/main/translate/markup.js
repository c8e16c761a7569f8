// The translate screen's fixed markup: only string-table texts, each with its
// key so it follows language changes; everything else is filled in as text.
import { translate, escapeHtml } from '../../shared/index.js';

const P = 'imageTranslateDesktop';

export function translateMarkup() {
  const t = (key) => escapeHtml(translate(key));
  const tx = (tag, key, attrs = '') => `<${tag}${attrs ? ` ${attrs}` : ''} data-i18n="${key}">${t(key)}</${tag}>`;
  const btn = (id, key, cls = 'set-btn') => `<button type="button" id="${id}" class="${cls}" data-i18n="${key}">${t(key)}</button>`;
  const icon = (id, key, label) => `<button type="button" id="${id}" class="set-btn small" data-i18n-title="${key}" data-i18n-aria-label="${key}" title="${t(key)}" aria-label="${t(key)}">${label}</button>`;
  return `<div class="translate-screen">
  <div class="translate-bar">
    <div class="translate-tabs" role="tablist" data-i18n-aria-label="${P}.modeAria" aria-label="${t(`${P}.modeAria`)}">
      <button type="button" role="tab" id="image-translate-mode-text" class="translate-tab" aria-selected="true" data-i18n="${P}.tabText">${t(`${P}.tabText`)}</button>
      <button type="button" role="tab" id="image-translate-mode-image" class="translate-tab" aria-selected="false" data-i18n="${P}.tabImage">${t(`${P}.tabImage`)}</button>
    </div>
    <div class="translate-langs">
      <img id="image-translate-source-flag" class="translate-flag" alt="" width="20" height="14">
      <select id="image-translate-source" class="set-select" data-i18n-aria-label="${P}.sourceLangAria" aria-label="${t(`${P}.sourceLangAria`)}"></select>
      <span aria-hidden="true">→</span>
      <img id="image-translate-target-flag" class="translate-flag" alt="" width="20" height="14">
      <select id="image-translate-target" class="set-select" data-i18n-aria-label="${P}.targetLangAria" aria-label="${t(`${P}.targetLangAria`)}"></select>
    </div>
  </div>
  <div id="image-translate-text-panel" class="translate-panel">
    <textarea id="image-translate-text-input" class="set-input translate-input" rows="5" data-i18n-placeholder="${P}.textInputPlaceholder" placeholder="${t(`${P}.textInputPlaceholder`)}"></textarea>
    <div class="set-actions">${btn('image-translate-text-process', `${P}.translateTextBtn`, 'set-btn primary')}</div>
  </div>
  <div id="image-translate-image-panel" class="translate-panel" hidden>
    <label class="translate-file"><input type="file" id="image-translate-file" accept="image/png,image/jpeg,image/webp,image/gif">
      <span id="image-translate-file-label" class="small-text muted" data-i18n="${P}.fileHint">${t(`${P}.fileHint`)}</span></label>
    <div class="set-actions">${btn('image-translate-process', `${P}.recognizeTranslateBtn`, 'set-btn primary')}</div>
  </div>
  <div id="image-translate-layer-controls" class="translate-layers" hidden>
    <label><input type="checkbox" id="image-translate-show-source"> ${tx('span', `${P}.originalToggle`)}</label>
    <label><input type="checkbox" id="image-translate-show-translation"> ${tx('span', `${P}.translationToggle`)}</label>
  </div>
  <p id="image-translate-status" class="set-status small-text" aria-live="polite"></p>
  <div id="image-translate-preview" class="translate-preview" hidden>
    <div class="translate-zoom">
      ${icon('image-translate-zoom-out', `${P}.zoomOut`, '−')}<span id="image-translate-zoom-level" class="small-text">100%</span>${icon('image-translate-zoom-in', `${P}.zoomIn`, '+')}
      ${btn('image-translate-zoom-fit', `${P}.zoomFit`, 'set-btn small')}${btn('image-translate-fullscreen', `${P}.fullscreen`, 'set-btn small')}
      ${tx('span', `${P}.zoomHint`, 'class="small-text muted"')}
    </div>
    <div id="image-translate-viewport" class="translate-viewport">
      <div id="image-translate-stage" class="translate-stage">
        <img id="image-translate-preview-image" data-i18n-aria-label="${P}.previewAlt" alt="${t(`${P}.previewAlt`)}">
        <div id="image-translate-overlay" class="translate-overlay hide-source hide-translation"></div>
      </div>
    </div>
  </div>
  <div class="translate-results">
    <div class="translate-box">${tx('h3', `${P}.originalTextLabel`)}<div id="image-translate-source-text" class="translate-text" data-i18n="${P}.noContentYet">${t(`${P}.noContentYet`)}</div></div>
    <div class="translate-box">${tx('h3', `${P}.translationTextLabel`)}<div id="image-translate-translated-text" class="translate-text" data-i18n="${P}.noContentYet">${t(`${P}.noContentYet`)}</div>
      <div class="set-actions">${btn('image-translate-copy', 'translateScreen.copy', 'set-btn small')}</div></div>
  </div>
  <div id="image-translate-history" class="translate-history" hidden>
    <div class="translate-history-head">${tx('h2', `${P}.historyTitle`, 'class="set-group-title"')}${btn('image-translate-history-refresh', `${P}.refreshHistory`, 'set-btn small')}</div>
    <ul id="image-translate-history-list" class="translate-jobs"></ul>
  </div>
</div>`;
}
