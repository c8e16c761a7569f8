// When the overlay draws. Every frame of the see-through window costs the same
// whatever it shows, so it draws only what a reader needs: a change of the
// final text (or of settings, view or language) in the next animation frame;
// words still being recognised at most every PROVISIONAL_FRAME_MS, all the
// changes since the last frame in one; nothing while the page is hidden, and
// the latest state at once when it is shown again.
export const PROVISIONAL_FRAME_MS = 250;

// `frame(fn)` runs fn before the next paint, `draw()` draws the page's
// current state, `hidden()` says whether the page is hidden; `now`,
// `setTimer` and `clearTimer` are the clock.
export function createFrameSchedule({
  frame, draw, hidden = () => false,
  now = () => Date.now(), setTimer = setTimeout, clearTimer = clearTimeout,
}) {
  let queued = false;
  let timer = null;
  let lastDraw = -Infinity;
  let missed = false;

  const queue = () => {
    if (queued) return;
    queued = true;
    frame(() => {
      queued = false;
      if (hidden()) {
        missed = true;
        return;
      }
      lastDraw = now();
      draw();
    });
  };
  const stopTimer = () => {
    if (timer === null) return;
    clearTimer(timer);
    timer = null;
  };

  return {
    // A change a reader should see at once.
    now() {
      if (hidden()) {
        missed = true;
        return;
      }
      stopTimer();
      queue();
    },
    // A change of the provisional text only.
    provisional() {
      if (hidden()) {
        missed = true;
        return;
      }
      if (queued || timer !== null) return;
      const wait = lastDraw + PROVISIONAL_FRAME_MS - now();
      if (wait <= 0) {
        queue();
        return;
      }
      timer = setTimer(() => {
        timer = null;
        queue();
      }, wait);
    },
    // The page became hidden or shown.
    visibilityChanged() {
      if (hidden()) {
        if (queued || timer !== null) missed = true;
        stopTimer();
        return;
      }
      if (!missed) return;
      missed = false;
      queue();
    },
  };
}
