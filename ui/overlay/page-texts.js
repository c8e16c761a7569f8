// The overlay page's header and styles drawn from its state: the status,
// the pin and full-width buttons, the view toggle, the fullscreen pills,
// the texts in the UI language and the overlay's style properties and
// colours. Each takes the page's parts `o`.
import { translate, getUiLanguage } from '../shared/index.js';
import { fullscreenColors, pausePill } from './fullscreen.js';
import { overlayIcon } from './icons.js';
import { VIEW_KEYS, statusText, styleProperties, viewOf } from './page-rules.js';
import { currentView, requestRender } from './page-render.js';

const label = (node, text) => {
  node.title = text;
  node.setAttribute('aria-label', text);
};

const pressed = (node, on) => {
  node.classList.toggle('active', on);
  node.setAttribute('aria-pressed', String(on));
};

export function refreshStatus({ el, page }) {
  el.status.textContent = statusText(page.status);
  el.dot.dataset.status = page.status;
}

export function refreshHeaderButtons({ el, page }) {
  label(el.pin, translate(page.pinned ? 'overlay.pinOff' : 'overlay.pinOn'));
  pressed(el.pin, page.pinned);
  label(el.fullWidth, translate(page.fullWidth ? 'overlay.restoreFloating' : 'overlay.toggleFullWidth'));
  pressed(el.fullWidth, page.fullWidth);
}

export function refreshToggle(o) {
  for (const b of o.segButtons) b.setAttribute('aria-pressed', String(b.dataset.overlayView === currentView(o)));
}

function refreshFontButtons({ el }) {
  el.fontDown.textContent = 'A−';
  el.fontUp.textContent = 'A+';
  label(el.fontDown, translate('overlay.fontSmaller'));
  label(el.fontUp, translate('overlay.fontLarger'));
  // The name holds what the button shows, so it can be asked for by it.
  el.fontDown.setAttribute('aria-label', `A− ${translate('overlay.fontSmaller')}`);
  el.fontUp.setAttribute('aria-label', `A+ ${translate('overlay.fontLarger')}`);
}

export function refreshControls(o) {
  const { el, page } = o;
  label(el.cover, translate(page.fullscreen ? 'overlay.exitFullscreen' : 'overlay.fullscreen'));
  el.cover.setAttribute('aria-pressed', String(page.fullscreen));
  el.cover.innerHTML = overlayIcon(page.fullscreen ? 'shrink' : 'expand');
  refreshFontButtons(o);
  el.autoFit.textContent = translate('overlay.autoFit');
  el.autoFit.setAttribute('aria-pressed', String(Boolean(o.overlay().fullscreenAutoFit)));
  el.speaker.textContent = translate('overlay.showSpeaker');
  el.speaker.setAttribute('aria-pressed', String(Boolean(o.overlay().showSpeakerNames)));
  el.back.textContent = translate('overlay.backToApp');
  const pill = pausePill(page.session.status, page.session.isRunning);
  el.pause.hidden = pill === null;
  if (pill) {
    el.pause.textContent = translate(pill.key);
    el.pause.disabled = pill.disabled;
  }
}

export function applyTexts(o) {
  const { doc, el, toggle } = o;
  doc.documentElement.lang = getUiLanguage();
  doc.title = translate('overlay.title');
  el.title.textContent = translate('overlay.title');
  refreshStatus(o);
  refreshHeaderButtons(o);
  refreshControls(o);
  label(el.resize, translate('overlay.resize'));
  toggle.setAttribute('aria-label', translate('overlay.langToggleTitle'));
  toggle.title = translate('overlay.langToggleTitle');
  for (const b of o.segButtons) b.textContent = translate(VIEW_KEYS[b.dataset.overlayView]);
  for (const option of el.select.options) option.textContent = translate(VIEW_KEYS[option.value]);
}

export function applyColors(o) {
  const theme = o.body.dataset.fsTheme === 'light' ? 'light' : 'dark';
  for (const [k, v] of Object.entries(fullscreenColors(theme, o.overlay().textColorHex))) o.doc.documentElement.style.setProperty(k, v);
}

function applyStyles(o) {
  const { el, doc } = o;
  for (const [k, v] of Object.entries(styleProperties(o.overlay()))) doc.documentElement.style.setProperty(k, v);
  const wanted = viewOf(o.overlay().textView);
  if (el.select.value !== wanted) el.select.value = wanted;
  refreshToggle(o);
  applyColors(o);
  refreshControls(o);
  const character = Boolean(o.overlay().showCharacter);
  el.character.style.display = character ? 'block' : 'none';
  el.content.classList.toggle('has-character', character);
}

export function applyAll(o) {
  applyTexts(o);
  applyStyles(o);
  requestRender(o);
}
