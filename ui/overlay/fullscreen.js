// The overlay's fullscreen presentation: its font arithmetic, the text fit,
// the delayed save of its three preferences, its colours and the pause pill.
// DOM-free; the page hands in the measuring, the timers and the bridge.

export const CONTROLS_HIDE_MS = 3000;
export const FIT_THROTTLE_MS = 250;
export const PREFS_SAVE_DELAY_MS = 300;
export const MIN_FONT_PX = 16;
export const MAX_FONT_PX = 300;
export const START_FONT_PX = 56;
const STEP = 1.12;
const KEEP_MARGIN = 0.1;

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
export const clampFont = (v) => clamp(v, MIN_FONT_PX, MAX_FONT_PX);

// A− / A+ from `base`.
export function steppedFontSize(base, larger) {
  return clampFont(Math.round(larger ? base * STEP : base / STEP));
}

// The largest size auto-fit may reach in a caption area `width` px wide.
export function autoFitCap(width) {
  return clamp(Math.floor(width / 10), 48, MAX_FONT_PX);
}

// The fitted size. `fits(u)` applies u px and tells whether the content then
// fits. Without a layout change the size can only shrink; with one it grows
// only by 10 % or more.
export function fitFontSize({ width, height, current, layoutChanged, fits }) {
  let low = MIN_FONT_PX;
  let high = clamp(Math.floor(height), MIN_FONT_PX, autoFitCap(width));
  const old = current;
  if (!layoutChanged) {
    high = Math.min(high, Math.max(MIN_FONT_PX, current));
    if (fits(high)) return high;
    high -= 1;
  }
  while (low < high) {
    const mid = Math.ceil((low + high) / 2);
    if (fits(mid)) low = mid;
    else high = mid - 1;
  }
  if (low > old && low < old * (1 + KEEP_MARGIN) && fits(old)) low = old;
  fits(low);
  return low;
}

// The size with auto-fit off.
export function fixedFontSize(overlay) {
  const size = Number(overlay?.fullscreenFontSize);
  return clampFont(Number.isFinite(size) && size !== 0 ? size : START_FONT_PX);
}

// Throttles fit requests: one fit at most every 250 ms, run in an animation
// frame, with the layout-changed flags of the requests in between added up.
export function createFitScheduler({ fit, now = () => Date.now(), setTimer = setTimeout, frame = (f) => setTimeout(f, 0) }) {
  let scheduled = false;
  let changed = false;
  let lastFit = -Infinity;
  return {
    request(layoutChanged) {
      changed = changed || Boolean(layoutChanged);
      if (scheduled) return;
      scheduled = true;
      setTimer(() => frame(() => {
        scheduled = false;
        lastFit = now();
        const flag = changed;
        changed = false;
        fit(flag);
      }), Math.max(0, FIT_THROTTLE_MS - (now() - lastFit)));
    },
  };
}

// The three preferences and their save: each change restarts a 300 ms timer;
// while it runs, settings broadcasts keep the page's values (pending()).
export function createPrefs({ overlay, fittedSize, invoke, setTimer = setTimeout, clearTimer = clearTimeout, warn = console.warn }) {
  let timer = null;
  const save = () => {
    clearTimer(timer);
    timer = setTimer(() => {
      timer = null;
      const o = overlay();
      invoke('patch_overlay_fullscreen_prefs', {
        autoFit: Boolean(o.fullscreenAutoFit), fontSize: Math.round(fixedFontSize(o)), showSpeakerNames: Boolean(o.showSpeakerNames),
      }).catch((error) => warn('[Overlay] fullscreen preferences not saved', error));
    }, PREFS_SAVE_DELAY_MS);
  };
  return {
    pending: () => timer !== null,
    step(larger) {
      const o = overlay();
      const base = o.fullscreenAutoFit ? fittedSize() : fixedFontSize(o);
      o.fullscreenFontSize = steppedFontSize(base, larger);
      o.fullscreenAutoFit = false;
      save();
    },
    toggleAutoFit() {
      const o = overlay();
      o.fullscreenAutoFit = !o.fullscreenAutoFit;
      if (!o.fullscreenAutoFit) o.fullscreenFontSize = fittedSize();
      save();
    },
    toggleSpeaker() {
      const o = overlay();
      o.showSpeakerNames = !o.showSpeakerNames;
      save();
    },
  };
}

// The presentation's colours for a resolved theme and the text colour setting.
export function fullscreenColors(theme, textColorHex) {
  const light = theme === 'light';
  const custom = String(textColorHex ?? '').trim().toLowerCase();
  const own = custom !== '' && custom !== '#ffffff' ? custom : null;
  return {
    '--fs-bg': light ? '#ffffff' : '#0e1013',
    '--fs-main': own ?? (light ? '#111827' : '#ffffff'),
    '--fs-trans': own ?? (light ? '#2563eb' : '#7db8ff'),
  };
}

// The pause pill: hidden (null), or its text key and whether it is disabled.
export function pausePill(status, isRunning) {
  if (!isRunning || !['connected', 'pausing', 'paused', 'resuming'].includes(status)) return null;
  return {
    key: status === 'paused' || status === 'resuming' ? 'overlay.resume' : 'overlay.pause',
    disabled: status === 'pausing' || status === 'resuming',
  };
}
