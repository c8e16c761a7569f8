// The overlay page's rules, without a page: the final tokens a render reads,
// the status line's text, the overlay settings after a broadcast, the
// settings as loaded, the style properties and which drawn line elements a
// render keeps. Pure functions.
import { translate, getUiLanguage } from '../shared/index.js';
import { localeFor } from '../shared/locale.js';
import { offeredRange } from '../shared/boundary.js';

export const VIEWS = ['both', 'translated', 'source'];
export const VIEW_KEYS = { both: 'overlay.viewBoth', translated: 'overlay.viewTranslated', source: 'overlay.viewSource' };
const PREF_KEYS = ['fullscreenAutoFit', 'fullscreenFontSize', 'showSpeakerNames'];
// The opacity the overlay is drawn with: the range the settings offer.
const OPACITY_RANGE = offeredRange('OverlaySettings', 'opacity');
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
    '--overlay-opacity': String(clamp(num(overlay.opacity, 1), ...OPACITY_RANGE)),
    '--overlay-font-size': `${Math.max(12, num(overlay.fontSize, 12))}px`,
    '--overlay-line-spacing': String(clamp(num(overlay.lineSpacing, 1), 1, 2.2)),
    '--overlay-align': String(overlay.textAlignment ?? 'left'),
    '--overlay-max-lines': String(clamp(lines === 0 ? 4 : lines, 1, 12)),
    '--overlay-text-color': String(overlay.textColorHex ?? '') || '#ffffff',
  };
}


// A view by its name; anything else reads as both.
export const viewOf = (value) => (VIEWS.includes(value) ? value : 'both');

// The page's settings with those the program loaded laid over them (the
// overlay's field by field).
export function loadedSettings(settings, loaded) {
  if (!loaded) return settings;
  return { ...settings, ...loaded, overlay: { ...settings.overlay, ...(loaded.overlay ?? {}) } };
}

// For each line's markup in `parts` (its shell, the markup less the text,
// in `shells`), the drawn line ({html, shell, element}) whose element it
// takes, as { element, retext }: one with the same markup, else one of the
// same shell that no line takes by its markup (its text is then written
// again: retext); null where a new element is made. Each drawn line is
// taken at most once, in order.
export function keptLines(drawn, parts, shells = []) {
  const byHtml = new Map();
  for (const line of drawn) byHtml.set(line.html, [...(byHtml.get(line.html) ?? []), line]);
  const same = parts.map((html) => byHtml.get(html)?.shift() ?? null);
  const taken = new Set(same);
  const spare = drawn.filter((line) => !taken.has(line));
  return same.map((line, i) => {
    if (line) return { element: line.element, retext: false };
    const at = shells[i] === undefined ? -1 : spare.findIndex((s) => s.shell === shells[i]);
    return at < 0 ? null : { element: spare.splice(at, 1)[0].element, retext: true };
  });
}
