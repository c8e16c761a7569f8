import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createFrameSchedule, PROVISIONAL_FRAME_MS } from '../../../ui/overlay/page-frames.js';
import { createFakeClock } from '../support/fake-clock.mjs';

const FRAME_MS = 16;

// Runs `events` ([time, what]; what is 'final', 'provisional', 'hide' or
// 'show') on a fake clock whose animation frames come 16 ms after they are
// asked for; answers the times the page drew, measured from the start.
async function drawsFor(events, until = 2000) {
  const clock = createFakeClock(0);
  let hidden = false;
  const draws = [];
  const frames = createFrameSchedule({
    frame: (f) => clock.setTimeout(f, FRAME_MS),
    draw: () => draws.push(clock.now()),
    hidden: () => hidden,
    now: clock.now, setTimer: clock.setTimeout, clearTimer: clock.clearTimeout,
  });
  for (const [at, what] of events) {
    await clock.advance(at - clock.now());
    if (what === 'final') frames.now();
    if (what === 'provisional') frames.provisional();
    if (what === 'hide' || what === 'show') {
      hidden = what === 'hide';
      frames.visibilityChanged();
    }
  }
  await clock.advance(until - clock.now());
  return draws;
}

const tenASecond = (what, from = 0, count = 10) => Array.from({ length: count }, (_, i) => [from + i * 100, what]);

describe('overlay frames', () => {
  const cases = [
    ['a final change is drawn in the next frame', [[0, 'final']], [16]],
    ['final changes are each drawn at once', tenASecond('final', 0, 3), [16, 116, 216]],
    ['two changes before a frame share it', [[0, 'final'], [5, 'provisional'], [10, 'final']], [16]],
    ['provisional text ten times a second is drawn four times a second', tenASecond('provisional'), [16, 282, 548, 814, 1080]],
    ['a final change does not wait for a provisional frame, and replaces it',
      [[0, 'provisional'], [50, 'provisional'], [100, 'final']], [16, 116]],
    ['provisional text after a final draw waits out the interval', [[0, 'final'], [20, 'provisional']], [16, 282]],
    ['nothing is drawn while hidden; the latest state once shown',
      [[0, 'hide'], [10, 'final'], [100, 'provisional'], [500, 'show']], [516]],
    ['a provisional frame waiting when the page hides is drawn once it is shown',
      [[0, 'provisional'], [100, 'provisional'], [150, 'hide'], [1000, 'show']], [16, 1016]],
    ['hiding and showing with nothing missed draws nothing', [[0, 'final'], [100, 'hide'], [200, 'show']], [16]],
  ];
  for (const [name, events, want] of cases) test(name, async () => assert.deepEqual(await drawsFor(events), want));

  test('no provisional text waits longer than 300 ms, however the messages fall', async () => {
    for (const step of [30, 70, 100, 130, 240, 260]) {
      const events = tenASecond('provisional').map(([, what], i) => [i * step, what]);
      const draws = await drawsFor(events, 4000);
      for (const [at] of events) {
        const shown = draws.find((d) => d >= at);
        assert.ok(shown - at <= 300, `every ${step} ms: the change at ${at} drawn at ${shown}`);
      }
      for (let i = 1; i < draws.length; i += 1) {
        assert.ok(draws[i] - draws[i - 1] >= PROVISIONAL_FRAME_MS, `every ${step} ms: frames at ${draws[i - 1]} and ${draws[i]}`);
      }
    }
  });
});
