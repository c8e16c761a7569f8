// The overlay window's page: header, caption area, the window commands behind
// its buttons, the fullscreen presentation and the geometry upkeep. The
// transcript comes from the main window; the page only renders it.
import {
  invoke as bridgeInvoke, listen as bridgeListen, emit as bridgeEmit, translate, setUiLanguage, getUiLanguage,
  DEFAULT_SETTINGS, loadThemePreference, resolveTheme, THEME_STORAGE_KEY,
} from '../shared/index.js';
import { localeFor } from '../shared/locale.js';
import {
  createCaptionState, applySync, applyResponse, applyClear, renderCaptions, escapeHtml, visibleLineCount, MAX_FINAL_TOKENS,
} from './caption-model.js';
import { applyTranscriptMessage } from '../shared/transcript-delta.js';
import {
  CONTROLS_HIDE_MS, START_FONT_PX, createFitScheduler, createPrefs, fitFontSize, fixedFontSize, fullscreenColors, pausePill,
} from './fullscreen.js';
import { overlayIcon } from './icons.js';

export const GEOMETRY_UPKEEP_MS = 4000;
const VIEWS = ['both', 'translated', 'source'];
const VIEW_KEYS = { both: 'overlay.viewBoth', translated: 'overlay.viewTranslated', source: 'overlay.viewSource' };
const PREF_KEYS = ['fullscreenAutoFit', 'fullscreenFontSize', 'showSpeakerNames'];
const NO_DRAG = 'button, .overlay-pill, .overlay-lang-toggle, .overlay-seg-btn, select, option';
const SENTENCE_END = /[.!?。！？…]\s*$/;

// The newest final tokens that the shown lines can come from: those after
// enough closed lines (an endpoint or a sentence's end) that the lines shown
// never reach the first of them, whose start may lie before the cut. A render
// then reads tens of tokens, not the thousands the page holds.
export function captionWindow(tokens, lines) {
  const need = 2 * lines + 6;
  let closed = 0;
  for (let i = tokens.length - 1; i >= 0; i -= 1) {
    const t = tokens[i];
    const status = String(t?.translationStatus ?? '').toLowerCase();
    if (!t || t.isFinal === false || status === 'translation' || status === 'translated') continue;
    if (t.isEndpoint === true || SENTENCE_END.test(String(t.text ?? ''))) {
      closed += 1;
      if (closed > need) return tokens.slice(i + 1);
    }
  }
  return tokens;
}

// The status line's text for a connection status, capitalised in the UI
// language's locale ("idle" reads "Idle").
export function statusText(status, t = translate, language = getUiLanguage()) {
  let text;
  if (status === 'disconnected') text = t('overlay.idle');
  else if (status === 'connected') text = t('live.statusListening');
  else {
    const key = `status.${status}`;
    const found = t(key);
    text = found === key ? t('overlay.idle') : found;
  }
  const locale = localeFor(language);
  const lower = String(text).toLocaleLowerCase(locale);
  return lower.charAt(0).toLocaleUpperCase(locale) + lower.slice(1);
}

// The overlay settings after a broadcast: the view chosen in the page stays
// unless the broadcast brings a different view than the last one it brought,
// and a pending fullscreen save keeps the page's three preferences.
export function incomingOverlaySettings(current, payload, lastBroadcastView, prefsPending) {
  const next = { ...payload };
  if (payload.textView === lastBroadcastView) next.textView = current.textView;
  if (prefsPending) for (const key of PREF_KEYS) next[key] = current[key];
  return next;
}

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const num = (v, fallback) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

export function styleProperties(overlay) {
  const lines = num(overlay.maxVisibleLines, 0);
  return {
    '--overlay-opacity': String(clamp(num(overlay.opacity, 1), 0.2, 1)),
    '--overlay-font-size': `${Math.max(12, num(overlay.fontSize, 12))}px`,
    '--overlay-line-spacing': String(clamp(num(overlay.lineSpacing, 1), 1, 2.2)),
    '--overlay-align': String(overlay.textAlignment ?? 'left'),
    '--overlay-max-lines': String(clamp(lines === 0 ? 4 : lines, 1, 12)),
    '--overlay-text-color': String(overlay.textColorHex ?? '') || '#ffffff',
  };
}

function pageMarkup() {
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

// Starts the page in `doc`. `bridge` and `timers` default to the real ones;
// tests hand in their own.
export async function startOverlayPage({
  doc = globalThis.document, win = globalThis.window,
  bridge = { invoke: bridgeInvoke, listen: bridgeListen, emit: bridgeEmit },
} = {}) {
  const { invoke, listen, emit } = bridge;
  const windowCall = (command, args = {}) => invoke(`plugin:window|${command}`, args);
  const frame = (f) => (typeof win.requestAnimationFrame === 'function' ? win.requestAnimationFrame(f) : setTimeout(f, 16));

  const app = doc.getElementById('overlay-app');
  if (!app) throw new Error('#overlay-app root not found');
  app.innerHTML = pageMarkup();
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
  const segButtons = [...toggle.querySelectorAll('.overlay-seg-btn')];
  const body = doc.body;

  const page = {
    settings: structuredClone({ ...DEFAULT_SETTINGS, overlay: { ...DEFAULT_SETTINGS.overlay } }),
    captions: createCaptionState(),
    pinned: false, fullWidth: false, fullscreen: false,
    status: 'disconnected', session: { status: 'disconnected', isRunning: false },
    lastBroadcastView: DEFAULT_SETTINGS.overlay.textView,
    fitted: START_FONT_PX,
  };
  const overlay = () => page.settings.overlay;
  const view = () => (VIEWS.includes(el.select.value) ? el.select.value : 'both');

  // ---- render ---------------------------------------------------------------------
  let renderQueued = false;
  let lastHtml = null;
  let lastSignature = '';
  let lastLength = 0;
  const requestRender = () => {
    if (renderQueued) return;
    renderQueued = true;
    frame(() => {
      renderQueued = false;
      render();
    });
  };
  function render() {
    const lines = Math.max(2, visibleLineCount(page.settings));
    const shown = { ...page.captions, finalTokens: captionWindow(page.captions.finalTokens, lines) };
    const out = renderCaptions(shown, page.settings, {
      view: view(), lastTwoPairs: page.fullscreen && Boolean(overlay().fullscreenAutoFit),
    });
    if (out.html === null) {
      const waiting = translate('overlay.waiting');
      const shown = el.stream.firstElementChild;
      if (!(el.stream.childElementCount === 1 && shown.classList.contains('overlay-empty') && shown.textContent === waiting)) {
        el.stream.innerHTML = `<div class="overlay-empty">${escapeHtml(waiting)}</div>`;
      }
      drawn = [];
      lastHtml = null;
      return;
    }
    if (out.html !== lastHtml) {
      patchLines(out.parts);
      lastHtml = out.html;
    }
    if (typeof win.ResizeObserver !== 'function') toEnd();
    const changed = out.signature !== lastSignature || out.textLength < lastLength;
    lastSignature = out.signature;
    lastLength = out.textLength;
    requestFit(changed);
  }
  page.render = render;

  // The lines drawn, with their markup: a render replaces only the lines
  // whose markup changed; the others keep their elements.
  let drawn = [];
  const lineElement = (html) => {
    const template = doc.createElement('template');
    template.innerHTML = html;
    return template.content.firstElementChild;
  };
  function patchLines(parts) {
    const spare = new Map();
    for (const { html, element } of drawn) spare.set(html, [...(spare.get(html) ?? []), element]);
    const next = parts.map((html) => ({ html, element: spare.get(html)?.shift() ?? lineElement(html) }));
    let cursor = el.stream.firstChild;
    for (const { element } of next) {
      if (element === cursor) cursor = cursor.nextSibling;
      else el.stream.insertBefore(element, cursor);
    }
    while (cursor) {
      const after = cursor.nextSibling;
      cursor.remove();
      cursor = after;
    }
    drawn = next;
  }

  // The newest line is at the end: once the browser has laid out a change,
  // the captions are scrolled there (sizes read after layout, never forced
  // in the middle of a render).
  const toEnd = () => {
    el.content.scrollTop = el.content.scrollHeight;
  };
  if (typeof win.ResizeObserver === 'function') {
    const follow = new win.ResizeObserver(toEnd);
    follow.observe(el.stream);
    follow.observe(el.content);
  }

  // ---- fullscreen fit --------------------------------------------------------------
  const setFontSize = (px) => el.content.style.setProperty('--fs-font-size', `${px}px`);
  const overflows = () => el.content.scrollHeight > el.content.clientHeight + 1 || el.content.scrollWidth > el.content.clientWidth + 1;
  function fit(layoutChanged) {
    if (!page.fullscreen) return;
    if (!overlay().fullscreenAutoFit) {
      page.fitted = fixedFontSize(overlay());
      setFontSize(page.fitted);
      return;
    }
    if (el.stream.querySelector('.overlay-empty')) return;
    page.fitted = fitFontSize({
      width: el.content.clientWidth, height: el.content.clientHeight, current: page.fitted, layoutChanged,
      fits: (u) => {
        setFontSize(u);
        return !overflows();
      },
    });
  }
  const scheduler = createFitScheduler({ fit, frame });
  function requestFit(layoutChanged) {
    if (!page.fullscreen) return;
    if (!overlay().fullscreenAutoFit) {
      fit(false);
      return;
    }
    if (overflows()) fit(false);
    scheduler.request(layoutChanged);
  }
  if (typeof win.ResizeObserver === 'function') {
    new win.ResizeObserver(() => requestFit(true)).observe(el.content);
  }

  const prefs = createPrefs({ overlay, fittedSize: () => page.fitted, invoke });

  // ---- texts and styles ---------------------------------------------------------------
  const label = (node, text) => {
    node.title = text;
    node.setAttribute('aria-label', text);
  };
  const pressed = (node, on) => {
    node.classList.toggle('active', on);
    node.setAttribute('aria-pressed', String(on));
  };
  function refreshStatus() {
    el.status.textContent = statusText(page.status);
    el.dot.dataset.status = page.status;
  }
  function refreshHeaderButtons() {
    label(el.pin, translate(page.pinned ? 'overlay.pinOff' : 'overlay.pinOn'));
    pressed(el.pin, page.pinned);
    label(el.fullWidth, translate(page.fullWidth ? 'overlay.restoreFloating' : 'overlay.toggleFullWidth'));
    pressed(el.fullWidth, page.fullWidth);
  }
  function refreshToggle() {
    for (const b of segButtons) b.setAttribute('aria-pressed', String(b.dataset.overlayView === view()));
  }
  function refreshControls() {
    label(el.cover, translate(page.fullscreen ? 'overlay.exitFullscreen' : 'overlay.fullscreen'));
    el.cover.setAttribute('aria-pressed', String(page.fullscreen));
    el.cover.innerHTML = overlayIcon(page.fullscreen ? 'shrink' : 'expand');
    el.fontDown.textContent = 'A−';
    el.fontUp.textContent = 'A+';
    label(el.fontDown, translate('overlay.fontSmaller'));
    label(el.fontUp, translate('overlay.fontLarger'));
    // The name holds what the button shows, so it can be asked for by it.
    el.fontDown.setAttribute('aria-label', `A− ${translate('overlay.fontSmaller')}`);
    el.fontUp.setAttribute('aria-label', `A+ ${translate('overlay.fontLarger')}`);
    el.autoFit.textContent = translate('overlay.autoFit');
    el.autoFit.setAttribute('aria-pressed', String(Boolean(overlay().fullscreenAutoFit)));
    el.speaker.textContent = translate('overlay.showSpeaker');
    el.speaker.setAttribute('aria-pressed', String(Boolean(overlay().showSpeakerNames)));
    el.back.textContent = translate('overlay.backToApp');
    const pill = pausePill(page.session.status, page.session.isRunning);
    el.pause.hidden = pill === null;
    if (pill) {
      el.pause.textContent = translate(pill.key);
      el.pause.disabled = pill.disabled;
    }
  }
  function applyTexts() {
    doc.documentElement.lang = getUiLanguage();
    doc.title = translate('overlay.title');
    el.title.textContent = translate('overlay.title');
    refreshStatus();
    refreshHeaderButtons();
    refreshControls();
    label(el.resize, translate('overlay.resize'));
    toggle.setAttribute('aria-label', translate('overlay.langToggleTitle'));
    toggle.title = translate('overlay.langToggleTitle');
    for (const b of segButtons) b.textContent = translate(VIEW_KEYS[b.dataset.overlayView]);
    for (const o of el.select.options) o.textContent = translate(VIEW_KEYS[o.value]);
  }
  function applyColors() {
    const theme = body.dataset.fsTheme === 'light' ? 'light' : 'dark';
    for (const [k, v] of Object.entries(fullscreenColors(theme, overlay().textColorHex))) doc.documentElement.style.setProperty(k, v);
  }
  function applyStyles() {
    for (const [k, v] of Object.entries(styleProperties(overlay()))) doc.documentElement.style.setProperty(k, v);
    const wanted = VIEWS.includes(overlay().textView) ? overlay().textView : 'both';
    if (el.select.value !== wanted) el.select.value = wanted;
    refreshToggle();
    applyColors();
    refreshControls();
    const character = Boolean(overlay().showCharacter);
    el.character.style.display = character ? 'block' : 'none';
    el.content.classList.toggle('has-character', character);
  }
  const applyAll = () => {
    applyTexts();
    applyStyles();
    requestRender();
  };

  const reloadSpeakerLabels = async () => {
    try {
      const answer = await invoke('load_settings', {});
      page.settings.speakerLabels = answer?.settings?.speakerLabels ?? {};
    } catch {
      // the labels stay as they were
    }
  };

  // ---- fullscreen presentation ---------------------------------------------------------
  let controlsTimer = null;
  function bumpControls() {
    body.classList.remove('controls-hidden');
    clearTimeout(controlsTimer);
    controlsTimer = setTimeout(() => {
      if (page.fullscreen && !header.matches(':hover') && !header.contains(doc.activeElement)) body.classList.add('controls-hidden');
    }, CONTROLS_HIDE_MS);
  }
  function setFullscreen(on) {
    page.fullscreen = on;
    body.classList.toggle('is-fullscreen', on);
    body.dataset.fsTheme = resolveTheme(loadThemePreference());
    applyColors();
    if (on) void reloadSpeakerLabels().then(requestRender);
    requestFit(true);
    refreshControls();
    bumpControls();
    requestRender();
  }
  page.setFullscreen = setFullscreen;
  async function leaveFullscreen() {
    try {
      await invoke('set_overlay_cover_screen', { enabled: false });
      setFullscreen(false);
      return true;
    } catch (error) {
      console.warn('[Overlay] could not leave fullscreen', error);
      return false;
    }
  }
  el.cover.addEventListener('click', async () => {
    if (page.fullscreen) {
      await leaveFullscreen();
      return;
    }
    try {
      setFullscreen(Boolean(await invoke('set_overlay_cover_screen', { enabled: true })));
    } catch (error) {
      console.warn('[Overlay] could not enter fullscreen', error);
    }
  });
  el.back.addEventListener('click', async () => {
    await leaveFullscreen();
    try {
      await windowCall('unminimize', { label: 'main' });
      await windowCall('show', { label: 'main' });
      await windowCall('set_focus', { label: 'main' });
    } catch (error) {
      console.warn('[Overlay] could not focus the main window', error);
    }
  });
  el.pause.addEventListener('click', () => emit('overlay-request-pause-toggle').catch(() => {}));
  const afterPref = (refit) => {
    refreshControls();
    requestRender();
    if (refit) requestFit(true);
  };
  el.fontDown.addEventListener('click', () => {
    prefs.step(false);
    afterPref(false);
  });
  el.fontUp.addEventListener('click', () => {
    prefs.step(true);
    afterPref(false);
  });
  el.autoFit.addEventListener('click', () => {
    prefs.toggleAutoFit();
    afterPref(true);
  });
  el.speaker.addEventListener('click', () => {
    prefs.toggleSpeaker();
    afterPref(false);
  });
  doc.addEventListener('mousemove', bumpControls);
  doc.addEventListener('keydown', (event) => {
    bumpControls();
    if (event.key === 'Escape' && page.fullscreen) void leaveFullscreen();
  });
  win.addEventListener('storage', (event) => {
    if (event.key === THEME_STORAGE_KEY) {
      body.dataset.fsTheme = resolveTheme(loadThemePreference());
      applyColors();
    }
  });
  win.matchMedia?.('(prefers-color-scheme: dark)').addEventListener?.('change', () => {
    body.dataset.fsTheme = resolveTheme(loadThemePreference());
    applyColors();
  });

  // ---- start-up ------------------------------------------------------------------------
  const inBand = () => page.fullWidth;
  try {
    el.fullWidth.addEventListener('click', async () => {
      try {
        page.fullWidth = Boolean(await invoke('show_overlay_full_width', {}));
        body.classList.toggle('is-fullwidth', page.fullWidth);
        refreshHeaderButtons();
      } catch {
        // the page stays as it was
      }
    });
    try {
      page.pinned = Boolean(await invoke('get_overlay_pinned', {}));
    } catch (error) {
      console.warn('[Overlay] pin state unavailable', error);
    }
    el.pin.addEventListener('click', async () => {
      try {
        page.pinned = Boolean(await invoke('set_overlay_pinned', { pinned: !page.pinned }));
        refreshHeaderButtons();
      } catch {
        // the page stays as it was
      }
    });
    el.resize.addEventListener('mousedown', (event) => {
      event.preventDefault();
      windowCall('start_resize_dragging', { direction: inBand() ? 'South' : 'SouthEast' }).catch(() => {});
    });
    header.addEventListener('mousedown', (event) => {
      if (page.fullscreen || event.button !== 0 || event.target?.closest?.(NO_DRAG)) return;
      windowCall('start_dragging').catch(() => {});
    });
    doc.addEventListener('mouseup', () => {
      if (inBand()) invoke('maintain_overlay_full_width', {}).catch(() => {});
    });

    const loaded = await invoke('load_settings', {});
    if (loaded?.settings) {
      const s = loaded.settings;
      page.settings = { ...page.settings, ...s, overlay: { ...page.settings.overlay, ...(s.overlay ?? {}) } };
    }
    if (page.settings.uiLanguage) setUiLanguage(page.settings.uiLanguage);
    page.lastBroadcastView = overlay().textView;
    applyAll();

    await listen('overlay-settings-updated', ({ payload }) => {
      if (!payload || typeof payload !== 'object') return;
      page.settings.overlay = incomingOverlaySettings(overlay(), payload, page.lastBroadcastView, prefs.pending());
      page.lastBroadcastView = payload.textView;
      void reloadSpeakerLabels().then(applyAll);
      applyAll();
    });
    await listen('ui-language-updated', ({ payload }) => {
      if (typeof payload?.language === 'string') setUiLanguage(payload.language);
      applyTexts();
      requestRender();
    });
    await listen('overlay-layout-updated', ({ payload }) => {
      page.fullWidth = Boolean(payload?.isFullWidth);
      body.classList.toggle('is-fullwidth', page.fullWidth);
      refreshHeaderButtons();
      if (typeof payload?.isFullscreen === 'boolean') {
        setFullscreen(payload.isFullscreen);
        invoke('get_overlay_pinned', {}).then((pinned) => {
          page.pinned = Boolean(pinned);
          refreshHeaderButtons();
        }).catch(() => {});
      }
    });
    // The main window sends the whole transcript first, then what changed;
    // a message that does not follow the last one asks for the whole again.
    let held = { seq: null, finalTokens: [], provisionalTokens: [] };
    const askWhole = () => emit('overlay-request-transcript').catch(() => {});
    await listen('overlay-transcript-sync', ({ payload }) => {
      const next = applyTranscriptMessage(held, payload, MAX_FINAL_TOKENS);
      if (!next) {
        askWhole();
        return;
      }
      held = next;
      applySync(page.captions, next);
      requestRender();
    });
    await listen('transcript-response', ({ payload }) => {
      if (applyResponse(page.captions, payload)) requestRender();
    });
    await listen('transcript-clear', () => {
      applyClear(page.captions);
      requestRender();
    });
    await listen('connection-status', ({ payload }) => {
      page.status = String(payload?.status ?? 'disconnected');
      refreshStatus();
    });
    // The main window's answer tells an overlay opened during a session
    // what the session is doing before its next status change.
    await listen('overlay-session-state', ({ payload }) => {
      page.session = { status: String(payload?.status ?? 'disconnected'), isRunning: Boolean(payload?.isRunning) };
      page.status = page.session.status;
      refreshStatus();
      refreshControls();
    });

    for (const b of segButtons) {
      b.addEventListener('click', () => {
        el.select.value = b.dataset.overlayView || 'both';
        el.select.dispatchEvent(new win.Event('change'));
      });
    }
    el.select.addEventListener('change', () => {
      overlay().textView = view();
      refreshToggle();
      requestRender();
    });
    for (const node of [toggle, el.select]) {
      node.addEventListener('mousedown', (event) => event.stopPropagation());
      node.addEventListener('click', (event) => event.stopPropagation());
    }

    emit('overlay-request-session-state').catch(() => {});
    askWhole();
    refreshControls();
    const upkeep = async () => {
      if (page.fullscreen) return;
      try {
        await invoke('maintain_overlay_full_width', {});
        const [position, size] = await Promise.all([windowCall('outer_position'), windowCall('outer_size')]);
        await invoke('sync_window_state', {
          payload: { label: 'overlay', position: { x: position.x, y: position.y }, size: { width: size.width, height: size.height } },
        });
      } catch {
        // the next round tries again
      }
    };
    void upkeep();
    setInterval(upkeep, GEOMETRY_UPKEEP_MS);
  } catch (error) {
    el.status.textContent = `${translate('overlay.errorPrefix')}: ${String(error?.message ?? error)}`;
  }
  return page;
}
