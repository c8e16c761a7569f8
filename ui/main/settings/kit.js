// Small builders for the settings screen's markup. Every visible text is a
// string key carried in a data-i18n attribute and filled in at build time.
import { translate, escapeHtml } from '../../shared/index.js';

export const t = (key) => escapeHtml(translate(key));

export function text(tag, key, attrs = '') {
  return `<${tag}${attrs ? ` ${attrs}` : ''} data-i18n="${key}">${t(key)}</${tag}>`;
}

export function hint(key, attrs = '') {
  return text('p', key, `class="set-hint small-text muted"${attrs ? ` ${attrs}` : ''}`);
}

// A titled group: label column (title, optional hint) and a card.
export function group({ title, hintKey = null, id = '', cls = '', hidden = false }, body) {
  const idAttr = id ? ` id="${id}"` : '';
  const hiddenAttr = hidden ? ' hidden' : '';
  return `<section class="set-group${cls ? ` ${cls}` : ''}"${idAttr}${hiddenAttr}>
  <div class="set-group-label">${text('h2', title, 'class="set-group-title"')}${hintKey ? hint(hintKey) : ''}</div>
  <div class="set-card">${body}</div>
</section>`;
}

export function switchRow(id, labelKey, { descKey = null, checked = false, extra = '' } = {}) {
  return `<label class="set-row set-switch-row">
  <span class="set-row-text">${text('span', labelKey, 'class="set-row-title"')}${descKey ? text('span', descKey, 'class="set-row-desc small-text muted"') : ''}${extra}</span>
  <input type="checkbox" role="switch" class="set-switch" id="${id}"${checked ? ' checked' : ''}>
</label>`;
}

export function options(list) {
  return list.map(([value, key]) => `<option value="${escapeHtml(value)}" data-i18n="${key}">${t(key)}</option>`).join('');
}

export function selectField(id, labelKey, list, { segmented = false, hintKey = null } = {}) {
  const seg = segmented ? ' data-segmented' : '';
  return `<label class="set-field">${labelKey ? text('span', labelKey) : ''}<select id="${id}" class="set-select"${seg}>${options(list)}</select>${hintKey ? hint(hintKey) : ''}</label>`;
}

export function rangeRow(id, labelKey, { min, max, step = 1, value }) {
  return `<div class="set-range">${text('label', labelKey, `for="${id}"`)}<input type="range" id="${id}" min="${min}" max="${max}" step="${step}" value="${value}"><output id="${id}-val" class="set-range-val" for="${id}"></output></div>`;
}

export function numberField(id, labelKey, { min, max, step = 1, value, tipKey }) {
  return `<label class="set-field set-number">
  <span>${text('span', labelKey)} <span class="set-help" tabindex="0" data-i18n-tooltip="${tipKey}" data-tooltip="${t(tipKey)}" data-i18n-aria-label="${tipKey}" aria-label="${t(tipKey)}">?</span></span>
  <input type="number" id="${id}" class="set-input" min="${min}" max="${max}" step="${step}" value="${value}">
</label>`;
}

export function button(id, key, cls = 'set-btn', attrs = '') {
  return `<button type="button" id="${id}" class="${cls}"${attrs ? ` ${attrs}` : ''} data-i18n="${key}">${t(key)}</button>`;
}

// A status line that code rewrites. Its first text names its key in
// data-status-key: that text follows language changes until code writes a
// status of its own (see adoptStatusTexts), which a language refresh never
// overwrites with the first text.
export function statusLine(id, key = null, attrs = '') {
  const first = key ? ` data-status-key="${key}"` : '';
  return `<p id="${id}" class="set-status small-text" aria-live="polite"${first}${attrs ? ` ${attrs}` : ''}>${key ? t(key) : ''}</p>`;
}

export function textInput(id, { placeholderKey = null, labelKey = null, type = 'text', max = null, attrs = '' } = {}) {
  const ph = placeholderKey ? ` data-i18n-placeholder="${placeholderKey}" placeholder="${t(placeholderKey)}"` : '';
  const maxAttr = max ? ` maxlength="${max}"` : '';
  const input = `<input type="${type}" id="${id}" class="set-input"${ph}${maxAttr}${attrs ? ` ${attrs}` : ''}>`;
  return labelKey ? `<label class="set-field">${text('span', labelKey)}${input}</label>` : input;
}

export function actions(...items) {
  return `<div class="set-actions">${items.join('')}</div>`;
}
