// The overlay area: appearance controls of the caption overlay and a small
// preview that follows them.
import { group, text, t, switchRow, selectField, rangeRow } from './kit.js';
import { el } from './env.js';
import { offeredBounds, offeredRange } from '../../shared/boundary.js';
import { DEFAULT_SETTINGS } from '../../shared/default-settings.js';

// A control of an overlay field: the range it offers and its default.
const overlayControl = (key) => ({ ...offeredBounds('OverlaySettings', key), value: DEFAULT_SETTINGS.overlay[key] });

const HEX_COLOR = /^#?([0-9a-f]{6})$/i;

export function markup() {
  return group({ title: 'settings.overlayTechnical', hintKey: 'settingsScreen.overlayHint' }, `
  <div class="set-overlay-preview" aria-hidden="true">
    ${text('p', 'settingsScreen.overlayPreviewSource', 'class="set-overlay-src"')}
    ${text('p', 'settingsScreen.overlayPreviewTranslated', 'class="set-overlay-dst"')}
  </div>
  ${rangeRow('overlay-font-size', 'settings.overlayFontSize', overlayControl('fontSize'))}
  ${rangeRow('overlay-opacity', 'settings.opacity', { ...overlayControl('opacity'), step: 0.05 })}
  ${rangeRow('overlay-line-spacing', 'settings.lineSpacing', { ...overlayControl('lineSpacing'), step: 0.05 })}
  ${rangeRow('overlay-max-lines', 'settings.maxVisibleLines', overlayControl('maxVisibleLines'))}
  ${selectField('overlay-text-alignment', 'settings.textAlignment', [['left', 'settings.alignLeft'], ['center', 'settings.alignCenter'], ['right', 'settings.alignRight']], { segmented: true })}
  ${selectField('overlay-text-view', 'settings.textView', [['both', 'settings.showBoth'], ['source', 'settings.sourceOnly'], ['translated', 'settings.translationOnly']], { segmented: true })}
  <div class="set-field">${text('span', 'settings.textColor', 'id="overlay-text-color-label"')}
    <div class="set-color-row">
      <input type="color" id="overlay-text-color" value="#ffffff" aria-labelledby="overlay-text-color-label">
      <input type="text" id="overlay-text-color-hex" class="set-input set-hex" maxlength="7" value="#FFFFFF" data-i18n-aria-label="settingsScreen.overlayColorHex" aria-label="${t('settingsScreen.overlayColorHex')}">
    </div>
  </div>
  ${switchRow('overlay-click-through', 'settings.clickThroughOverlay', { descKey: 'settingsScreen.clickThroughDesc' })}
  ${switchRow('overlay-show-character', 'settings.showCharacter', { descKey: 'settingsScreen.showCharacterDesc', checked: true })}`);
}

// --- value labels and preview values ------------------------------------

export function fontSizeLabel(value) {
  return `${Math.round(Number(value))} px`;
}

export function opacityLabel(value) {
  return `${Math.round(Number(value) * 100)}%`;
}

// Two decimals with one trailing zero dropped: 1.25 → 1.25×, 1.5 → 1.5×, 1 → 1.0×.
export function lineSpacingLabel(value) {
  const fixed = Number(value).toFixed(2);
  return `${fixed.endsWith('0') ? fixed.slice(0, -1) : fixed}×`;
}

export function previewFontPx(fontSize) {
  return Math.min(32, Math.max(12, fontSize * 0.6));
}

export function previewOpacity(opacity) {
  const [lo, hi] = offeredRange('OverlaySettings', 'opacity');
  return Math.min(hi, Math.max(lo, opacity));
}

// The six-digit colour a typed hex text stands for, or null.
export function parseHexColor(textValue) {
  const match = HEX_COLOR.exec(String(textValue ?? '').trim());
  return match ? `#${match[1].toLowerCase()}` : null;
}

const numberOr = (element, fallback) => {
  if (!element) return fallback;
  const value = Number.parseFloat(element.value);
  return Number.isFinite(value) ? value : fallback;
};

export function refreshOverlayPreview() {
  const size = el('overlay-font-size');
  const opacity = el('overlay-opacity');
  const spacing = el('overlay-line-spacing');
  const lines = el('overlay-max-lines');
  const labels = [
    [size, 'overlay-font-size-val', fontSizeLabel],
    [opacity, 'overlay-opacity-val', opacityLabel],
    [spacing, 'overlay-line-spacing-val', lineSpacingLabel],
    [lines, 'overlay-max-lines-val', (v) => String(Math.round(Number(v)))],
  ];
  for (const [input, id, format] of labels) {
    const label = el(id);
    if (input && label) label.textContent = format(input.value);
  }
  const picker = el('overlay-text-color');
  const hex = el('overlay-text-color-hex');
  if (hex && picker && document.activeElement !== hex) {
    hex.value = String(picker.value).toUpperCase();
    hex.removeAttribute('aria-invalid');
  }
  const box = document.querySelector('.set-overlay-preview');
  if (!box) return;
  box.style.setProperty('--pv-font-size', `${previewFontPx(numberOr(size, 28))}px`);
  box.style.setProperty('--pv-color', picker?.value || '#ffffff');
  box.style.setProperty('--pv-line-height', String(numberOr(spacing, 1.25)));
  box.style.setProperty('--pv-align', el('overlay-text-alignment')?.value || 'center');
  box.style.opacity = String(previewOpacity(numberOr(opacity, 0.85)));
  const view = el('overlay-text-view')?.value;
  const src = box.querySelector('.set-overlay-src');
  const dst = box.querySelector('.set-overlay-dst');
  if (src) src.hidden = view === 'translated';
  if (dst) dst.hidden = view === 'source';
}

export function bindOverlayPreview() {
  const hex = el('overlay-text-color-hex');
  const picker = el('overlay-text-color');
  hex?.addEventListener('input', () => {
    const color = parseHexColor(hex.value);
    if (!color) {
      hex.setAttribute('aria-invalid', 'true');
      return;
    }
    hex.removeAttribute('aria-invalid');
    if (picker) {
      picker.value = color;
      picker.dispatchEvent(new Event('input', { bubbles: true }));
    }
  });
  hex?.addEventListener('blur', () => refreshOverlayPreview());
  const ids = ['overlay-font-size', 'overlay-opacity', 'overlay-line-spacing', 'overlay-max-lines', 'overlay-text-color', 'overlay-text-alignment', 'overlay-text-view'];
  for (const id of ids) {
    const input = el(id);
    input?.addEventListener('input', refreshOverlayPreview);
    input?.addEventListener('change', refreshOverlayPreview);
  }
  refreshOverlayPreview();
}

export function bind() {
  bindOverlayPreview();
}

