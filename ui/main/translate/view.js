// The translate screen's drawing: the status line, the result boxes, the
// mode's panels, the picture with its overlay and layers, the history list
// and the flags. Each takes the screen's parts `c` ({d, s, $}); texts of the
// service or the user go in as text only.
import { translate, formatDateTime } from '../../shared/index.js';
import { isReadableBlock, showsTranslationLayer, blockBox } from './logic.js';
import { historyView, resultBoxes } from './state.js';

const P = 'imageTranslateDesktop';

export function status(c, text, kind = '') {
  const line = c.$('image-translate-status');
  if (!line) return;
  line.textContent = text;
  line.classList.toggle('error', kind === 'error');
}

// A failed request on the status line.
export function failedStatus(c, error) {
  status(c, `${translate(`${P}.imageTranslateFailedPrefix`)} ${String(error?.message ?? error)}`);
}

// A box shows a text of the service or the user, or one of ours by its key
// (which then follows language changes).
export function setText(c, id, text) {
  const box = c.$(id);
  if (!box) return;
  box.removeAttribute('data-i18n');
  box.textContent = text;
}

export function setKey(c, id, key) {
  const box = c.$(id);
  if (!box) return;
  box.setAttribute('data-i18n', key);
  box.textContent = translate(key);
}

const showBox = (c, id, shown) => (shown.key ? setKey(c, id, shown.key) : setText(c, id, shown.text));

// The tabs and panels of the chosen mode.
export function drawMode(c) {
  const text = c.s.mode === 'text';
  c.$('image-translate-mode-text')?.setAttribute('aria-selected', String(text));
  c.$('image-translate-mode-image')?.setAttribute('aria-selected', String(!text));
  c.$('image-translate-text-panel').hidden = !text;
  c.$('image-translate-image-panel').hidden = text;
  c.$('image-translate-layer-controls').hidden = text;
  c.$('image-translate-preview').hidden = text || !c.s.hasPicture;
  c.$('image-translate-history').hidden = text;
}

export function setProcessing(c, id, busy) {
  const button = c.$(id);
  if (button) button.disabled = busy;
}

export function clearOverlay(c) {
  c.$('image-translate-overlay')?.replaceChildren();
}

export function showPreview(c, src) {
  const image = c.$('image-translate-preview-image');
  if (src) image.src = src;
  else image.removeAttribute('src');
  c.s.hasPicture = Boolean(src);
  c.$('image-translate-preview').hidden = !c.s.hasPicture || c.s.mode !== 'image';
}

export function setFileLabel(c, text) {
  const label = c.$('image-translate-file-label');
  if (label) label.textContent = text;
}

export function showResult(c, result) {
  c.s.result = result;
  const boxes = resultBoxes(result);
  showBox(c, 'image-translate-source-text', boxes.source);
  showBox(c, 'image-translate-translated-text', boxes.translated);
  drawOverlay(c);
}

function blockElement(block, box, locale) {
  const element = document.createElement('div');
  element.className = 'translate-block';
  element.style.left = `${box.left}%`;
  element.style.top = `${box.top}%`;
  element.style.width = `${box.width}%`;
  const source = document.createElement('span');
  source.className = 'translate-block-source';
  source.textContent = block.source.trim();
  element.append(source);
  if (showsTranslationLayer(block, locale)) {
    const translated = document.createElement('span');
    translated.className = 'translate-block-translation';
    translated.textContent = block.translated.trim();
    element.append(translated);
  }
  return element;
}

// The recognised blocks over the picture, once its size is known.
export function drawOverlay(c) {
  const overlay = c.$('image-translate-overlay');
  const image = c.$('image-translate-preview-image');
  if (!overlay || !image) return;
  overlay.replaceChildren();
  if (!c.s.result || !image.naturalWidth) return;
  const locale = c.d.uiLocale();
  for (const block of c.s.result.blocks) {
    if (!isReadableBlock(block)) continue;
    overlay.append(blockElement(block, blockBox(block.bbox, image.naturalWidth, image.naturalHeight), locale));
  }
}

export function applyLayers(c) {
  const overlay = c.$('image-translate-overlay');
  if (!overlay) return;
  overlay.classList.toggle('hide-source', !c.$('image-translate-show-source')?.checked);
  overlay.classList.toggle('hide-translation', !c.$('image-translate-show-translation')?.checked);
}

function element(tag, cls, text) {
  const node = document.createElement(tag);
  node.className = cls;
  node.textContent = text;
  return node;
}

function jobRow(row) {
  const item = document.createElement('li');
  item.className = 'translate-job';
  item.dataset.jobId = row.id;
  const acts = document.createElement('span');
  acts.className = 'translate-job-acts';
  if (row.ask) acts.append(element('span', 'small-text', translate(row.ask)));
  for (const { act, key, cls } of row.actions) {
    const button = element('button', cls, translate(key));
    button.type = 'button';
    button.dataset.act = act;
    acts.append(button);
  }
  item.append(
    element('span', 'translate-job-text', row.snippet.key ? translate(row.snippet.key) : row.snippet.text),
    element('span', 'small-text muted', formatDateTime(row.createdAt)),
    element('span', row.pill, translate(row.statusKey)),
    acts,
  );
  return item;
}

export function drawHistory(c) {
  const list = c.$('image-translate-history-list');
  if (!list) return;
  const shown = historyView(c.s);
  if (shown.note) list.replaceChildren(element('li', shown.note.cls, translate(shown.note.key)));
  else list.replaceChildren(...shown.rows.map(jobRow));
}

export function drawFlags(c) {
  for (const id of ['image-translate-source', 'image-translate-target']) {
    const flag = c.$(`${id}-flag`);
    const select = c.$(id);
    if (flag && select) flag.src = c.d.flagUrl(select.value);
  }
}

// The chosen languages ('auto' and 'vi' when a select is missing or empty).
export function languages(c) {
  return { source: c.$('image-translate-source')?.value || 'auto', target: c.$('image-translate-target')?.value || 'vi' };
}
