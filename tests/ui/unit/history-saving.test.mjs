import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { UiStateStore } from '../../../ui/shared/store.js';
import {
  createHistorySaving, sessionSpan, AUTOSAVE_INTERVAL_MS,
} from '../../../ui/main/history/saving.js';
import { toExportTokens, transcriptLines } from '../../../ui/shared/transcript-render.js';
import { accountOver } from '../support/account-api.mjs';

const MIN = 60_000;
const START = 1_700_000_000_000;

const final = (text, startMs, extra = {}) => ({ text, isFinal: true, startMs, endMs: startMs + 400, speaker: '1', ...extra });
const provisional = (text, startMs) => ({ text, isFinal: false, startMs, endMs: startMs + 300, speaker: '1' });

// A fake back end with an owner, a clock, the live timing and gates that
// hold a command's answer until the test releases it.
function harness({ owner = 'u1', timing = {}, settings = {}, ...deps } = {}) {
  const store = new UiStateStore();
  store.setSettings({ selectedInputSource: 'microphone', selectedMode: 'transcribe_translate', targetLanguage: 'vi', contextPreset: 'Gaming', context: 'ctx', ...settings });
  const calls = [];
  const gates = {};
  const world = { owner, generation: 1, clock: START, saved: 0, intervals: [], entries: {} };
  const live = { startMs: START, pausedTotal: 0, pauseStart: null, serviceActiveMs: null, ...timing };
  const logs = [];
  const saving = createHistorySaving({
    store,
    now: () => world.clock,
    setInterval: (fn, ms) => { world.intervals.push([fn, ms]); return world.intervals.length; },
    clearInterval: () => {},
    currentOwner: () => world.owner,
    ownerGeneration: () => world.generation,
    sessionTiming: () => ({ ...live }),
    resetPauseTiming: () => Object.assign(live, { pausedTotal: 0, pauseStart: null, serviceActiveMs: null }),
    sessionTitle: (ms) => `title@${ms}`,
    invoke: async (name, args) => {
      calls.push([name, args]);
      if (gates[name]) await gates[name].promise;
      if (name === 'save_history_session') {
        world.saved += 1;
        return { id: `h${world.saved}`, title: args.payload.title, endedAtMs: args.payload.endedAtMs };
      }
      // The program keeps one entry per live session (told here by its title,
      // which names the session's start).
      if (name === 'save_live_session') {
        if (!world.entries[args.payload.title]) {
          world.saved += 1;
          world.entries[args.payload.title] = `h${world.saved}`;
        }
        return { id: world.entries[args.payload.title], title: args.payload.title, endedAtMs: args.payload.endedAtMs };
      }
      if (deps.answers?.[name]) return deps.answers[name](args);
      return null;
    },
    log: { info: (...a) => logs.push(a), warn: (...a) => logs.push(a), error: (...a) => logs.push(a) },
    ...deps,
  });
  const hold = (name) => {
    let release;
    gates[name] = { promise: new Promise((resolve) => { release = resolve; }) };
    return () => { delete gates[name]; release(); };
  };
  const of = (name) => calls.filter((c) => c[0] === name).map((c) => c[1]);
  const running = () => store.setIsRunning(true);
  const hear = (tokens) => store.addTranscriptResponse({ tokens });
  return { store, saving, calls, of, world, live, logs, hold, running, hear };
}

describe('the final commit', () => {
  test('a session stopped before its first autosave is saved once and nothing is deleted', async () => {
    const h = harness();
    h.running();
    h.hear([final('hello', 0)]);
    h.world.clock = START + 30_000;
    const summary = await h.saving.commitFinishedSession();
    assert.equal(summary.id, 'h1');
    assert.equal(h.of('save_live_session').length, 1);
    assert.deepEqual(h.of('delete_history_session'), []);
  });

  test('a reconnecting session: each break goes into the one entry and keeps its start', async () => {
    const h = harness();
    h.running();
    h.hear([final('hello', 0)]);
    h.world.clock = START + 30_000;
    const first = await h.saving.commitFinishedSession({ startedAtMs: START });
    // The reconnected attempt was paused for 20 s: alone, that would move the start.
    Object.assign(h.live, { pausedTotal: 20_000 });
    h.world.clock = START + 60_000;
    const second = await h.saving.commitFinishedSession({ replaces: first.id, startedAtMs: START });
    assert.deepEqual(h.of('delete_history_session'), []);
    assert.deepEqual(h.of('save_live_session').map((a) => a.payload.startedAtMs), [START, START]);
    assert.equal(second.id, first.id);
  });

  test('after an autosave the commit leaves exactly one entry, with provisional tokens and highlights', async () => {
    const marks = [{ word: 'hello' }];
    const h = harness({ wordHighlights: () => marks });
    h.running();
    h.hear([final('hello', 0)]);
    await h.saving.autosaveTick();
    h.hear([final('world', 500), provisional('and', 900)]);
    const summary = await h.saving.commitFinishedSession();
    assert.equal(summary.id, 'h1');
    assert.deepEqual(h.of('delete_history_session'), []);
    const payload = h.of('save_live_session')[1].payload;
    assert.deepEqual(payload.finalTokens.map((t) => t.text), ['hello', 'world']);
    assert.deepEqual(payload.provisionalTokens.map((t) => t.text), ['and']);
    assert.equal(payload.includeProvisional, true);
    assert.deepEqual(payload.highlights, marks);
    assert.equal(h.saving.autosaveRecord(), null);
  });

  test('what the store holds decides whether an entry is made', async () => {
    const cases = [
      ['only provisional tokens', [provisional('half', 0)], 1, 0],
      ['no tokens at all', [], 0, 1],
    ];
    for (const [name, tokens, saves, screenEntries] of cases) {
      const standalone = [];
      const h = harness({ screenRecording: { saveStandaloneEntry: async (s, e) => standalone.push([s, e]), attachToEntry: async () => {} } });
      h.running();
      if (tokens.length) h.hear(tokens);
      const summary = await h.saving.commitFinishedSession();
      assert.equal(h.of('save_live_session').length, saves, name);
      assert.equal(standalone.length, screenEntries, name);
      assert.equal(summary === null, saves === 0, name);
    }
  });

  test('pauses and the active time set the stored start, the title keeps the real one', async () => {
    const end = START + 20 * MIN;
    const cases = [
      ['5 minutes paused of 20', { pausedTotal: 5 * MIN }, end - 15 * MIN],
      ['a pause still open', { pausedTotal: MIN, pauseStart: end - 2 * MIN }, end - 17 * MIN],
      ['active time reported', { serviceActiveMs: 12 * MIN }, end - 12 * MIN],
      // Reported at a resume 3 minutes in (2 of them active for the service),
      // then 17 more minutes: the count grew meanwhile.
      ['active time reported early, the session ran on', { serviceActiveMs: 2 * MIN, serviceActiveAtMs: 3 * MIN }, end - 19 * MIN],
      ['active time reported at the end', { serviceActiveMs: 12 * MIN, serviceActiveAtMs: 20 * MIN }, end - 12 * MIN],
      ['no pause, no active time', {}, START],
      ['active time longer than the session', { serviceActiveMs: 30 * MIN }, START],
    ];
    for (const [name, timing, want] of cases) {
      const h = harness({ timing });
      h.running();
      h.hear([final('x', 0)]);
      h.world.clock = end;
      await h.saving.commitFinishedSession();
      const payload = h.of('save_live_session')[0].payload;
      assert.equal(payload.startedAtMs, want, name);
      assert.equal(payload.endedAtMs, end, name);
      assert.equal(payload.title, `title@${START}`, name);
      assert.deepEqual([h.live.pausedTotal, h.live.pauseStart, h.live.serviceActiveMs], [0, null, null], name);
    }
  });

  test('an owner switch while the save is awaited drops the result and deletes nothing', async () => {
    const h = harness();
    h.running();
    h.hear([final('a', 0)]);
    await h.saving.autosaveTick();
    const release = h.hold('save_live_session');
    const commit = h.saving.commitFinishedSession();
    h.world.generation += 1;
    release();
    assert.equal(await commit, null);
    assert.deepEqual(h.of('delete_history_session'), []);
  });

  test('the commit waits for an autosave in flight before it takes its record', async () => {
    const h = harness();
    h.running();
    h.hear([final('a', 0)]);
    const release = h.hold('save_live_session');
    const tick = h.saving.autosaveTick();
    const commit = h.saving.commitFinishedSession();
    release();
    await Promise.all([tick, commit]);
    assert.equal(h.of('save_live_session').length, 2);
    assert.deepEqual(h.of('delete_history_session'), []);
    assert.equal(h.saving.autosaveRecord(), null);
  });

  test('the saved entry is handed to the audio link and the screen recording', async () => {
    const linked = [];
    const attached = [];
    const h = harness({
      linkSessionAudio: (s) => linked.push(s.id),
      screenRecording: { saveStandaloneEntry: async () => {}, attachToEntry: async (s, at, win) => attached.push([s.id, at, win]) },
    });
    h.running();
    h.hear([final('a', 0)]);
    await h.saving.commitFinishedSession();
    assert.deepEqual(linked, ['h1']);
    assert.deepEqual(attached, [['h1', START, 120_000]]);
    assert.equal(h.saving.lastSavedEntry().id, 'h1');
  });

  test('a failed save answers nothing, keeps the autosaved entry and says why', async () => {
    const cases = [
      ['locked keyring', new Error('keyringLocked'), 'keyringLocked'],
      ['no keyring service', 'keyringUnavailable', 'keyringUnavailable'],
      ['anything else', new Error('disk full'), 'failed'],
    ];
    for (const [name, thrown, reason] of cases) {
      let fail = false;
      const told = [];
      const linked = [];
      const h = harness({
        notSaved: (why) => told.push(why),
        linkSessionAudio: (summary) => linked.push(summary),
        invoke: async (command, args) => {
          h.calls.push([command, args]);
          if (command === 'save_live_session') {
            if (fail) throw thrown;
            return { id: 'auto' };
          }
          return null;
        },
      });
      h.running();
      h.hear([final('a', 0)]);
      await h.saving.autosaveTick();
      fail = true;
      h.world.clock = START + 5_000;
      assert.equal(await h.saving.commitFinishedSession(), null, name);
      assert.deepEqual(h.of('delete_history_session'), [], name);
      assert.deepEqual(told, [reason], name);
      // Its audio is still listed, with no entry to open.
      assert.deepEqual(linked.map((s) => [s.id, s.endedAtMs, s.mode]), [[null, START + 5_000, 'transcribe_translate']], name);
      assert.equal(h.saving.lastSavedEntry(), null, name);
    }
  });
});

describe('the autosave', () => {
  test('runs every two minutes and skips what it must', async () => {
    const cases = [
      ['owner null', { owner: null }, 0],
      ['the empty owner after sign-out', { owner: '' }, 1],
      ['no session start', { timing: { startMs: null } }, 0],
      ['the store says nothing runs', { notRunning: true }, 0],
      ['no final token yet', { noTokens: true }, 0],
    ];
    for (const [name, { notRunning, noTokens, ...opts }, saves] of cases) {
      const h = harness(opts);
      if (!notRunning) h.running();
      if (!noTokens) h.hear([final('a', 0)]);
      h.saving.startAutosave();
      assert.deepEqual(h.world.intervals.map((i) => i[1]), [AUTOSAVE_INTERVAL_MS], name);
      await h.world.intervals[0][0]();
      await h.saving.autosaveTick();
      assert.equal(h.of('save_live_session').length, saves, name);
    }
  });

  test('a second tick updates the entry only when the archive grew', async () => {
    const h = harness();
    h.running();
    h.hear([final('a', 0)]);
    await h.saving.autosaveTick();
    await h.saving.autosaveTick();
    assert.deepEqual(h.of('update_history_session_edits'), []);
    h.hear([final('b', 600)]);
    h.world.clock += AUTOSAVE_INTERVAL_MS;
    await h.saving.autosaveTick();
    const [update] = h.of('update_history_session_edits');
    assert.deepEqual([update.id, update.ownerId, update.finalTokens.length, update.provisionalTokens, update.bookmarks], ['h1', 'u1', 2, [], null]);
    assert.equal(h.of('save_live_session')[0].payload.includeProvisional, false);
    assert.equal(h.saving.autosaveRecord().tokenCount, 2);
  });

  test('a restarted session gets an autosaved entry of its own', async () => {
    const h = harness();
    h.running();
    h.hear([final('a', 0)]);
    await h.saving.autosaveTick();
    h.live.startMs = START + 5 * MIN;
    await h.saving.autosaveTick();
    assert.equal(h.of('save_live_session').length, 2);
    assert.equal(h.saving.autosaveRecord().startedAtMs, START + 5 * MIN);
  });

  test('a page reloaded during the session carries on with the entry the program kept', async () => {
    const before = harness();
    before.running();
    before.hear([final('a', 0)]);
    await before.saving.autosaveTick();
    assert.equal(before.of('save_live_session').length, 1);

    const after = harness();
    after.running();
    after.hear([final('a', 0), final('b', 600)]);
    after.saving.adoptAutosavedEntry('h-before');
    await after.saving.autosaveTick();
    assert.equal(after.of('save_live_session').length, 0);
    assert.deepEqual(after.of('update_history_session_edits').map((u) => [u.id, u.finalTokens.length]), [['h-before', 2]]);
    await after.saving.commitFinishedSession();
    assert.deepEqual(after.of('delete_history_session'), []);
  });

  test('a tick during the commit does nothing', async () => {
    const h = harness();
    h.running();
    h.hear([final('a', 0)]);
    const release = h.hold('save_live_session');
    const commit = h.saving.commitFinishedSession();
    await h.saving.autosaveTick();
    release();
    await commit;
    assert.equal(h.of('save_live_session').length, 1);
  });
});

describe('other entries', () => {
  test('a transcribed file starts as long before its save as its last token ends', async () => {
    const cases = [
      ['a file of 90 s', [final('a', 0), { ...final('b', 80_000), endMs: 90_000 }], 'en', 90_000, 'transcribe_translate'],
      ['no tokens', [], null, 0, 'transcribe_only'],
      // A decoded file's length is seldom whole milliseconds; the entry's times are.
      ['18.7 s of an MP3', [{ ...final('a', 0), endMs: 18_720.0625 }], null, 18_720, 'transcribe_only'],
    ];
    for (const [name, tokens, target, longest, mode] of cases) {
      const reloads = [];
      const h = harness({ reloadHistoryList: () => reloads.push(1) });
      const summary = await h.saving.saveTranscribedFile('talk.mp3', tokens, target);
      const payload = h.of('save_history_session')[0].payload;
      assert.deepEqual([payload.startedAtMs, payload.endedAtMs, payload.source, payload.mode, payload.title], [START - longest, START, 'file', mode, 'talk.mp3'], name);
      assert.equal(payload.quickProfile, 'entertainment', name);
      assert.equal(summary.id, 'h1', name);
      assert.equal(reloads.length, 1, name);
    }
  });

  test('a transcript added to an entry goes to the cloud copy when the entry has one', async () => {
    const fetches = [];
    const h = harness({
      isSignedIn: () => true,
      recordingForHistory: (id) => (id === 'h9' ? { serverId: 's/9' } : null),
      recordings: accountOver(async (url, init) => { fetches.push([url, init.method, JSON.parse(init.body)]); return { ok: true, status: 200 }; }).recordings,
      answers: { get_history_session: () => ({ finalTokens: [final('hi', 0)] }) },
    });
    assert.equal(await h.saving.attachTranscriptToSession('h9', [final('hi', 0)]), true);
    assert.equal(await h.saving.attachTranscriptToSession('h8', [final('hi', 0)]), true);
    assert.equal(fetches.length, 1);
    assert.equal(fetches[0][0], '/account/recordings/s%2F9/transcript');
    assert.equal(fetches[0][1], 'PATCH');
    assert.deepEqual(fetches[0][2].transcript.map((l) => l.original), ['Hi']);
    const owner = harness({ owner: null });
    assert.equal(await owner.saving.attachTranscriptToSession('h1', []), false);
    assert.deepEqual(owner.calls, []);
  });

  test('final tokens are counted, a failed read answers null', async () => {
    const h = harness({ answers: { get_history_session: ({ id }) => { if (id === 'gone') throw new Error('missing'); return { finalTokens: [1, 2, 3] }; } } });
    assert.equal(await h.saving.countStoredFinalTokens('h1'), 3);
    assert.equal(await h.saving.countStoredFinalTokens('gone'), null);
  });

  test('a screen video entry is empty and answers its id, or null on failure', async () => {
    const h = harness();
    assert.equal(await h.saving.saveScreenVideoEntry(START, START + 1000), 'h1');
    const payload = h.of('save_history_session')[0].payload;
    assert.deepEqual([payload.finalTokens, payload.provisionalTokens, payload.includeProvisional], [[], [], true]);
    const broken = createHistorySaving({ invoke: async () => { throw new Error('x'); }, log: { warn() {} } });
    assert.equal(await broken.saveScreenVideoEntry(1, 2), null);
  });
});

describe('the owner switch', () => {
  test('the same owner does nothing; a new one is set, then its list and export settings load', async () => {
    const steps = [];
    let owner = 'a';
    const saving = createHistorySaving({
      currentOwner: () => owner,
      setHistoryOwner: async (id) => { steps.push(['set', id]); owner = id === null ? null : id.trim(); },
      reloadHistoryList: () => steps.push(['reload']),
      loadFolderExport: async () => steps.push(['export']),
    });
    await saving.switchHistoryOwner('a');
    assert.deepEqual(steps, []);
    await saving.switchHistoryOwner('b');
    await saving.switchHistoryOwner('a');
    assert.deepEqual(steps, [['set', 'b'], ['reload'], ['export'], ['set', 'a'], ['reload'], ['export']]);
  });

  test('a switch that did not take loads nothing of the new owner', async () => {
    const steps = [];
    const saving = createHistorySaving({
      currentOwner: () => null,
      setHistoryOwner: async () => {},
      reloadHistoryList: () => steps.push('reload'),
      loadFolderExport: async () => steps.push('export'),
    });
    await saving.switchHistoryOwner('b');
    assert.deepEqual(steps, []);
  });
});

describe('token and line forms', () => {
  test('export tokens carry twelve keys in order with their defaults', () => {
    const [full, bare] = toExportTokens([
      { text: 'hi', isFinal: true, startMs: 1, endMs: 2, speaker: '2', language: 'en', confidence: 0.5, sourceLanguage: 'en', translationStatus: 'original', segmentId: 's', isEndpoint: true, isSoftEndpoint: true, extra: 1 },
      { text: 7 },
    ]);
    const keys = ['text', 'isFinal', 'startMs', 'endMs', 'speaker', 'language', 'confidence', 'sourceLanguage', 'translationStatus', 'segmentId', 'isEndpoint', 'isSoftEndpoint'];
    assert.deepEqual(Object.keys(full), keys);
    assert.deepEqual(Object.values(bare), ['7', false, null, null, null, null, null, null, null, null, false, false]);
    assert.deepEqual(toExportTokens([{}])[0].text, '');
  });

  test('transcript lines have a timestamp and a language only when there is one', () => {
    const lines = transcriptLines([
      { text: 'Hello.', isFinal: true, startMs: 100, endMs: 500, speaker: '1', language: 'en', isEndpoint: true },
      { text: 'Bye.', isFinal: true, startMs: 900, endMs: 1200, speaker: '2', isEndpoint: true },
    ], { selectedMode: 'transcribe_only' });
    assert.deepEqual(lines, [
      { speaker: '1', original: 'Hello.', translated: '', timestamp: 100, language: 'en' },
      { speaker: '2', original: 'Bye.', translated: '', timestamp: 900 },
    ]);
  });

  test('the stored span of a session', () => {
    assert.deepEqual(sessionSpan({ startMs: 0, nowMs: 10_000, pausedMs: 0, activeMs: null }), { durationMs: 10_000, startedAtMs: 0 });
    assert.deepEqual(sessionSpan({ startMs: 0, nowMs: 10_000, pausedMs: 20_000, activeMs: null }), { durationMs: 0, startedAtMs: 10_000 });
  });
});
