// The overlay page's fixed markup and its elements.
import { overlayIcon } from './icons.js';
import { VIEWS } from './page-rules.js';

export function pageMarkup() {
  const pill = (id, extra = '') => `<button type="button" id="${id}" class="overlay-pill overlay-fs-only" ${extra}></button>`;
  const seg = (view) => `<button type="button" class="overlay-seg-btn" data-overlay-view="${view}" aria-pressed="false"></button>`;
  return `<div class="overlay-root" id="overlay-root">
  <header class="overlay-header">
    <span id="overlay-title" class="overlay-title overlay-fs-hide"></span>
    <span class="overlay-status-wrap"><span id="overlay-status-dot" class="overlay-status-dot" data-status="disconnected"></span><span id="overlay-status"></span></span>
    <span class="overlay-spacer"></span>
    ${pill('overlay-font-down-btn')}${pill('overlay-font-up-btn')}${pill('overlay-autofit-btn', 'aria-pressed="false"')}${pill('overlay-speaker-btn', 'aria-pressed="false"')}
    <div class="overlay-lang-toggle" role="group">${VIEWS.map(seg).join('')}
      <select id="overlay-lang-select" hidden>${VIEWS.map((v) => `<option value="${v}"></option>`).join('')}</select>
    </div>
    <button type="button" id="overlay-pin-btn" class="overlay-btn overlay-fs-hide" aria-pressed="false">${overlayIcon('pin')}</button>
    <button type="button" id="overlay-fullwidth-btn" class="overlay-btn overlay-fs-hide" aria-pressed="false">${overlayIcon('widen')}</button>
    <button type="button" id="overlay-cover-btn" class="overlay-btn" aria-pressed="false">${overlayIcon('expand')}</button>
    ${pill('overlay-pause-btn', 'hidden')}${pill('overlay-back-btn')}
  </header>
  <div class="overlay-body">
    <div id="overlay-content" class="overlay-content" aria-live="polite"><div id="overlay-stream" class="overlay-stream"></div></div>
    <img id="overlay-character" class="overlay-character" src="/mascot.png" alt="" />
    <div id="overlay-resize-handle" class="overlay-resize-handle" role="button">${overlayIcon('grip')}</div>
  </div>
</div>`;
}

// The page's elements by name, with its header, the view toggle and its
// buttons; a missing one is an error.
export function pageElements(doc, app) {
  const $ = (id) => doc.getElementById(id);
  const el = {
    root: $('overlay-root'), title: $('overlay-title'), status: $('overlay-status'), dot: $('overlay-status-dot'),
    fontDown: $('overlay-font-down-btn'), fontUp: $('overlay-font-up-btn'), autoFit: $('overlay-autofit-btn'),
    speaker: $('overlay-speaker-btn'), select: $('overlay-lang-select'), pin: $('overlay-pin-btn'),
    fullWidth: $('overlay-fullwidth-btn'), cover: $('overlay-cover-btn'), pause: $('overlay-pause-btn'),
    back: $('overlay-back-btn'), content: $('overlay-content'), stream: $('overlay-stream'),
    character: $('overlay-character'), resize: $('overlay-resize-handle'),
  };
  if (Object.values(el).some((e) => !e)) throw new Error('Overlay elements missing');
  const header = app.querySelector('.overlay-header');
  const toggle = app.querySelector('.overlay-lang-toggle');
  if (!header || !toggle) throw new Error('Overlay header missing');
  return { el, header, toggle, segButtons: [...toggle.querySelectorAll('.overlay-seg-btn')] };
}
