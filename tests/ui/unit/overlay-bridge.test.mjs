import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createOverlaySync } from '../../../ui/main/overlay-bridge.js';

const settle = () => new Promise((resolve) => setImmediate(resolve));

// A fake bus that records emits; `hold` keeps the next emit open until
// released. The overlay's visibility is `world.visible` (a value, or an
// error to throw); the clock and the retry timer are in the test's hands.
function harness({ afterFrame } = {}) {
  const state = { finalTokens: [], provisionalTokens: [], status: 'disconnected', isRunning: false };
  const store = { getState: () => state };
  const world = { visible: false, clock: 0, timers: [], sent: [], queries: 0, hold: null };
  const sync = createOverlaySync({
    store,
    emit: async (event, payload) => {
      world.sent.push([event, structuredClone(payload)]);
      if (world.hold) await world.hold;
    },
    overlayVisible: async () => {
      world.queries += 1;
      if (world.visible instanceof Error) throw world.visible;
      return world.visible;
    },
    now: () => world.clock,
    setTimer: (fn, ms) => world.timers.push({ fn, at: world.clock + ms }),
    afterFrame,
  });
  const advance = async (ms) => {
    world.clock += ms;
    const due = world.timers.filter((t) => t.at <= world.clock);
    world.timers = world.timers.filter((t) => t.at > world.clock);
    for (const t of due) t.fn();
    await settle();
  };
  const words = (...texts) => texts.map((text, i) => ({ text, isFinal: true, startMs: i * 100 }));
  return { store, sync, world, advance, words };
}

describe('the transcript sync to the overlay', () => {
  test('a hidden overlay receives nothing; once shown it gets the whole transcript once', async () => {
    const { store, sync, world, advance, words } = harness();
    for (const w of ['a', 'b', 'c']) {
      store.getState().finalTokens = words(w);
      sync.request();
      await settle();
    }
    assert.deepEqual(world.sent, []);
    assert.equal(world.timers.length, 1, 'one retry while hidden');
    world.visible = true;
    sync.remember(true);
    await advance(1000);
    assert.equal(world.sent.length, 1);
    assert.equal(world.sent[0][0], 'overlay-transcript-sync');
    assert.deepEqual(world.sent[0][1], { seq: 1, full: true, finalTokens: words('c'), provisionalTokens: [] });
  });

  test('a change during a send goes out right after it, in the same run', async () => {
    const { store, sync, world } = harness();
    world.visible = true;
    let release;
    world.hold = new Promise((resolve) => { release = resolve; });
    sync.request();
    await settle();
    assert.equal(world.sent.length, 1);
    store.getState().finalTokens = [{ text: 'late', isFinal: true }];
    sync.request();
    world.hold = null;
    release();
    await settle();
    await settle();
    assert.equal(world.sent.length, 2);
    assert.deepEqual(world.sent[1][1].tokens.map((t) => t.text), ['late']);
    assert.equal(world.timers.length, 0);
  });

  test('an answer about visibility is reused for one second', async () => {
    const { sync, world, advance } = harness();
    world.visible = true;
    sync.request();
    await settle();
    sync.request();
    await settle();
    assert.equal(world.queries, 1);
    await advance(1000);
    sync.request();
    await settle();
    assert.equal(world.queries, 2);
    assert.equal(world.sent.length, 3);
  });

  test('the changes of one frame of the main window go out after it, as one message', async () => {
    const frames = [];
    const { store, sync, world, words } = harness({ afterFrame: (fn) => frames.push(fn) });
    world.visible = true;
    for (const w of ['a', 'b', 'c']) {
      store.getState().finalTokens = words(w);
      sync.request();
      await settle();
    }
    assert.deepEqual(world.sent, [], 'nothing before the frame');
    assert.equal(frames.length, 1, 'one wait for the frame');
    frames.shift()();
    await settle();
    assert.equal(world.sent.length, 1);
    assert.deepEqual(world.sent[0][1].finalTokens, words('c'));
    store.getState().finalTokens = words('d');
    sync.request();
    assert.equal(frames.length, 1, 'the next change waits for the next frame');
  });

  const failures = [
    ['a failed query counts as visible', new Error('the window system is busy'), 1],
    ['a missing window counts as hidden', 'window not found: overlay', 0],
  ];
  for (const [name, error, sends] of failures) {
    test(name, async () => {
      const { sync, world } = harness();
      world.visible = error instanceof Error ? error : Object.assign(new Error(error), { message: error });
      sync.request();
      await settle();
      assert.equal(world.sent.length, sends);
    });
  }
});

describe('the session state for the overlay', () => {
  test('sent when it changes, and always when forced', () => {
    const { store, sync, world } = harness();
    sync.sendSessionState();
    sync.sendSessionState();
    sync.sendSessionState(true);
    store.getState().status = 'connected';
    sync.sendSessionState();
    assert.deepEqual(world.sent, [
      ['overlay-session-state', { status: 'disconnected', isRunning: false }],
      ['overlay-session-state', { status: 'disconnected', isRunning: false }],
      ['overlay-session-state', { status: 'connected', isRunning: false }],
    ]);
  });
});
