import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { UiStateStore } from '../../../ui/shared/store.js';
import {
  createSessionController, levelFillPercent, contextKeyOf, STUCK_SESSION_DETAIL, AUDIO_SOURCE_INTRO_KEY,
} from '../../../ui/main/live/controller.js';

// What the controller reaches outside the live screen through, doing
// nothing here; a case that watches one hands its own.
const ELSEWHERE = {
  attachRecording: () => {}, openConflict: async () => 'cancel', pushOverlay: () => {}, refreshOverlayButtons: () => {},
  setOverlayShown: () => {}, isOverlayShown: () => false, stopSpeech: () => {}, openRecap: () => {},
  screenRecording: { startArmed: async () => {}, followStatus: () => {} },
};

// A fake bridge: answers come from `answers` (a value, or a function of the
// arguments that may throw); every call is recorded.
function harness({ settings = {}, answers = {}, signedIn = false, ticket = async () => 'tk', ...deps } = {}) {
  const store = new UiStateStore();
  store.setSettings({ selectedMode: 'transcribe_translate', targetLanguage: 'vi', sourceLanguageHints: ['en'], localAiMode: 'cloud', selectedInputSource: 'microphone', overlay: {}, ...settings });
  const calls = [];
  const toasts = [];
  const usage = [];
  const commits = [];
  const prep = [];
  let clock = 1_000_000;
  let sleeps = 0;
  const controller = createSessionController({
    ...ELSEWHERE,
    store,
    now: () => clock,
    sleep: async (ms) => {
      sleeps += 1;
      clock += ms;
      await new Promise((resolve) => setImmediate(resolve));
    },
    t: (key) => `[${key}]`,
    format: (key, values) => `[${key} ${JSON.stringify(values)}]`,
    invoke: async (name, args) => {
      calls.push([name, args]);
      const answer = answers[name];
      return typeof answer === 'function' ? answer(args) : answer ?? null;
    },
    toast: (text, ms, kind) => toasts.push([text, ms, kind]),
    isSignedIn: () => signedIn,
    fetchTicket: ticket,
    trackUsage: (kind, data) => usage.push([kind, data?.reason]),
    commitHistory: async () => {
      commits.push(store.getState().finalTokens.length);
      return { id: `h${commits.length}` };
    },
    prep: {
      open: (o) => prep.push(['open', typeof o.message === 'function' ? o.message() : o.message, ...(o.state ? [o.state] : [])]),
      update: (o) => prep.push(['update', o.message]),
      error: (text, label) => prep.push(['error', text, label]),
      close: () => prep.push(['close']),
      resetCancel: () => {},
      cancelled: () => false,
    },
    warn: () => {},
    ...deps,
  });
  const fire = (name, payload) => controller.handlers[name](payload);
  return {
    store, controller, calls, toasts, usage, commits, prep, fire,
    names: () => calls.map((c) => c[0]),
    argsOf: (name) => calls.filter((c) => c[0] === name).map((c) => c[1]),
    advance: (ms) => { clock += ms; },
    sleeps: () => sleeps,
  };
}

describe('start', () => {
  test('a signed-in cloud start saves, fetches the ticket and starts with it', async () => {
    const h = harness({ signedIn: true });
    await h.controller.start();
    assert.deepEqual(h.argsOf('start_session'), [{ token: 'tk', localAiModeOverride: null }]);
    assert.equal(h.store.getState().isRunning, true);
    assert.deepEqual(h.usage, [['first_session', undefined]]);
    assert.equal(h.controller.timing().startMs, 1_000_000);
    assert.equal(h.controller.sourceAtStart(), 'microphone');
  });

  test('without a sign-in there is no ticket', async () => {
    let asked = false;
    const h = harness({ ticket: async () => { asked = true; return 'x'; } });
    await h.controller.start();
    assert.equal(asked, false);
    assert.deepEqual(h.argsOf('start_session'), [{ token: null, localAiModeOverride: null }]);
  });

  // The user reads the text of the failure's code; the words of the error
  // itself go to the log and the status detail only.
  test('a failed start shows the text of its code', async () => {
    const cases = [
      ['refused ticket', new Error('Failed to issue websocket ticket (500)'), 'start_failed', '[error.sessionStartFailed]'],
      ['organisation code', Object.assign(new Error('[org.err.org_suspended]'), { code: 'org_suspended' }), 'org_suspended', '[org.err.org_suspended] [org.staleReset]'],
      ['back end refusal', 'targetLanguage is required in Transcribe + translation mode', 'start_failed', '[error.sessionStartFailed]'],
    ];
    for (const [name, failure, code, shown] of cases) {
      const h = harness({ signedIn: true, ticket: async () => { throw failure; } });
      await h.controller.start();
      assert.deepEqual(h.argsOf('start_session'), [], name);
      const { status, statusDetail, statusCode } = h.store.getState();
      const text = failure instanceof Error ? failure.message : failure;
      assert.deepEqual([status, statusDetail, statusCode], ['error', text, code], name);
      assert.deepEqual(h.usage, [['session_failed', text]], name);
      assert.deepEqual(h.prep.at(-1), ['error', shown, '[settings.localPrepFailed]'], name);
    }
  });

  test('a ticket request that never left shows the readable text; the engine text goes to the log', async () => {
    const unreached = Object.assign(new Error('Can\'t reach the server.', { cause: new TypeError('Failed to fetch') }), { code: 'network' });
    const h = harness({ signedIn: true, ticket: async () => { throw unreached; } });
    await h.controller.start();
    assert.deepEqual([h.store.getState().status, h.store.getState().statusCode], ['error', 'network']);
    assert.deepEqual(h.prep.at(-1), ['error', '[auth.networkError]', '[settings.localPrepFailed]']);
    const logged = h.store.getState().logs.map((e) => [e.level, e.category, e.message]);
    assert.deepEqual(logged, [['warn', 'start', 'Failed to fetch'], ['error', 'start', 'Can\'t reach the server.']]);
  });

  test('a refused ticket in local mode goes on without a ticket', async () => {
    const h = harness({
      signedIn: true,
      settings: { localAiMode: 'local' },
      answers: { get_auto_local_ai_profile_cmd: { ready: true } },
      ticket: async () => { throw new Error('offline'); },
    });
    await h.controller.start();
    assert.deepEqual(h.argsOf('start_session'), [{ token: null, localAiModeOverride: null }]);
    const entry = h.store.getState().logs.at(-1);
    assert.deepEqual([entry.level, entry.category, entry.message], ['warn', 'connection', '[localFallback.cloudStartFailed {"0":"offline"}]']);
    // The toast names the failure in the interface's words, not the error's.
    assert.deepEqual(h.toasts.at(-1), ['[localFallback.cloudStartFailed {"0":"[error.sessionStartFailed]"}]', 3600, 'warning']);
  });

  test('only one start runs at a time', async () => {
    let release;
    const h = harness({ answers: { start_session: () => new Promise((resolve) => { release = resolve; }) } });
    const states = [];
    const first = h.controller.start();
    const second = h.controller.pressStart({ storage: { getItem: () => '1' } });
    states.push(h.controller.isStarting());
    await new Promise((resolve) => setImmediate(resolve));
    release(null);
    await Promise.all([first, second]);
    states.push(h.controller.isStarting());
    assert.deepEqual(states, [true, false]);
    assert.equal(h.argsOf('start_session').length, 1);
  });

  // The session's own statuses can reach the page before start_session's
  // answer; the newest one says whether it runs.
  for (const [statuses, running] of [
    [[['connecting'], ['error', 'No microphone was found on this computer.']], false],
    [[['error', 'No microphone was found on this computer.']], false],
    [[['connecting'], ['connected']], true],
    [[], true],
  ]) {
    test(`statuses ${JSON.stringify(statuses.map(([st]) => st))} before the start's answer leave it ${running ? 'running' : 'stopped'}`, async () => {
      const h = harness({
        answers: {
          start_session: async () => {
            for (const [status, detail] of statuses) await h.fire('connection-status', { status, detail: detail ?? null });
            return null;
          },
        },
      });
      await h.controller.start();
      assert.equal(h.store.getState().isRunning, running);
      if (!running) assert.equal(h.store.getState().statusDetail, 'No microphone was found on this computer.');
    });
  }

  test('a stuck previous session is stopped and reported', async () => {
    const h = harness({ answers: { start_session: () => { throw 'Session is already running'; } } });
    h.store.setIsRunning(true);
    await h.controller.start();
    assert.deepEqual(h.names().filter((n) => n.endsWith('_session')), ['start_session', 'stop_session']);
    const s = h.store.getState();
    assert.deepEqual([s.isRunning, s.status, s.statusDetail], [false, 'disconnected', STUCK_SESSION_DETAIL]);
    assert.deepEqual(h.toasts.at(-1), ['[status.sessionRecovered]', 2600, 'info']);
  });

  const fallbackCases = [
    ['answer yes starts in the cloud', true, false, [null, 'cloud']],
    ['answer no starts nothing more', false, false, [null]],
    ['privacy mode passes the flag', false, true, [null]],
  ];
  for (const [name, answer, privacy, overrides] of fallbackCases) {
    test(`unsupported local language: ${name}`, async () => {
      const asked = [];
      const h = harness({
        settings: { localAiMode: 'local', privacyMode: privacy },
        answers: {
          get_auto_local_ai_profile_cmd: { ready: true },
          start_session: (args) => { if (!args.localAiModeOverride) throw 'LOCAL_LANGUAGE_UNSUPPORTED:tl please'; return null; },
        },
        askLocalFallback: async (lang, blocked) => { asked.push([lang, blocked]); return answer; },
      });
      await h.controller.start();
      assert.deepEqual(asked, [['tl', privacy]]);
      assert.deepEqual(h.argsOf('start_session').map((a) => a.localAiModeOverride), overrides);
    });
  }

  test('a profile without recognition support asks before any start', async () => {
    const asked = [];
    const h = harness({
      settings: { localAiMode: 'local' },
      answers: { get_auto_local_ai_profile_cmd: { ready: false }, prepare_auto_local_ai_cmd: { profile: { asrSupported: false, sourceLanguage: 'sw' } } },
      askLocalFallback: async (lang) => { asked.push(lang); return true; },
    });
    await h.controller.start();
    assert.deepEqual(asked, ['sw']);
    assert.deepEqual(h.argsOf('start_session'), [{ token: null, localAiModeOverride: 'cloud' }]);
    assert.deepEqual(h.argsOf('prepare_auto_local_ai_cmd'), [{ sourceLanguage: 'en', targetLanguage: 'vi', streamMode: 'transcribe_translate' }]);
  });

  test('a translation that never gets ready stops after the polls', async () => {
    const h = harness({
      settings: { localAiMode: 'local' },
      answers: {
        get_auto_local_ai_profile_cmd: { ready: false, translationRequired: true, message: 'loading translator' },
        prepare_auto_local_ai_cmd: { profile: { ready: false, translationRequired: true, asrSupported: true, message: 'loading translator' } },
      },
    });
    await h.controller.start();
    assert.equal(h.sleeps(), 300);
    assert.deepEqual(h.argsOf('start_session'), []);
    // The interface's own text, not the back end's.
    assert.deepEqual(h.prep.at(-1), ['error', '[settings.localPrepNotReady]', undefined]);
    assert.deepEqual(h.usage, [['session_failed', 'local_ai_not_ready']]);
  });

  test('a build that cannot translate starts at once, captions only, with one notice', async () => {
    const unavailable = { asrSupported: true, translationRequired: true, translationAvailable: false, translationReady: false };
    const cases = [
      ['speech package on disk', { ...unavailable, ready: true }, [['open', '[settings.localTranslationUnavailable]', 'notice']]],
      ['speech package fetched first', { ...unavailable, ready: false, needsAsrDownload: true },
        [['open', '[settings.localPrepChecking]'], ['close'], ['open', '[settings.localTranslationUnavailable]', 'notice']]],
    ];
    for (const [name, first, prep] of cases) {
      const h = harness({
        settings: { localAiMode: 'local' },
        answers: {
          get_auto_local_ai_profile_cmd: first,
          prepare_auto_local_ai_cmd: { profile: { ...unavailable, ready: true } },
        },
      });
      await h.controller.start();
      assert.equal(h.sleeps(), 0, name);
      assert.deepEqual(h.prep, prep, name);
      assert.equal(h.argsOf('start_session').length, 1, name);
      assert.deepEqual(h.usage, [['first_session', undefined]], name);
    }
  });

  test('a translation that gets ready starts', async () => {
    let polls = 0;
    const h = harness({
      settings: { localAiMode: 'local' },
      answers: {
        get_auto_local_ai_profile_cmd: () => ({ ready: polls++ >= 2, translationRequired: true }),
        prepare_auto_local_ai_cmd: { profile: { ready: false, translationRequired: true } },
      },
    });
    await h.controller.start();
    assert.equal(h.argsOf('start_session').length, 1);
    assert.deepEqual(h.prep.at(-1), ['close']);
  });

  test('a screen recording armed for a session that does not start is stopped', async () => {
    const followed = [];
    const cases = [
      [{ start_session: () => { throw new Error('SESSION_START_FAILED'); } }, ['disconnected']],
      [{}, []],
    ];
    for (const [answers, want] of cases) {
      followed.length = 0;
      const order = [];
      const h = harness({
        answers,
        screenRecording: { startArmed: async () => order.push('recording'), followStatus: (s) => followed.push(s) },
      });
      await h.controller.start();
      assert.deepEqual(order, ['recording']);
      assert.deepEqual(followed, want);
    }
  });

  test('a start with final tokens opens a new transcript epoch', async () => {
    const h = harness();
    h.store.addTranscriptResponse({ tokens: [{ text: 'a', isFinal: true, startMs: 5000 }] });
    await h.controller.start();
    assert.equal(h.store.pendingTranscriptEpochReset, true);
  });

  test('translation only with a translated-only overlay warns and goes on', async () => {
    const h = harness({ settings: { selectedMode: 'transcribe_only', overlay: { textView: 'translated' } } });
    await h.controller.start();
    assert.deepEqual(h.toasts[0], ['[status.translationOnlyConflict]', 4200, 'warning']);
    assert.equal(h.argsOf('start_session').length, 1);
  });
});

describe('restart', () => {
  test('two changes within the delay cause one restart with the second message', async () => {
    const h = harness();
    await h.controller.start();
    const first = h.controller.requestRestart('status.restartMicrophone');
    const second = h.controller.requestRestart('status.restartInputSource');
    assert.equal(first, second);
    await first;
    assert.deepEqual(h.names().filter((n) => n.endsWith('_session')), ['start_session', 'stop_session', 'start_session']);
    assert.deepEqual(h.toasts.map((x) => x[0]), ['[status.restartInputSource]']);
    assert.equal(h.store.getState().isRunning, true);
  });

  test('nothing restarts while no session runs', async () => {
    const h = harness();
    await h.controller.requestRestart('status.restartMicrophone');
    assert.deepEqual(h.calls, []);
  });

  test('the cloud override is kept only while the context is the same', async () => {
    const h = harness({ answers: { start_session: (a) => { if (!a.localAiModeOverride && h.store.getState().settings.localAiMode === 'local' && !h.once) { h.once = true; throw 'LOCAL_LANGUAGE_UNSUPPORTED:en'; } return null; } } });
    h.store.setSettings({ ...h.store.getState().settings, localAiMode: 'local' });
    await h.controller.start('cloud');
    await h.controller.requestRestart('status.restartMicrophone');
    assert.deepEqual(h.argsOf('start_session').map((a) => a.localAiModeOverride), ['cloud', 'cloud']);
    h.store.setSettings({ ...h.store.getState().settings, localAiMode: 'cloud' });
    await h.controller.requestRestart('status.restartLocalAiSetting');
    assert.deepEqual(h.argsOf('start_session').map((a) => a.localAiModeOverride), ['cloud', 'cloud', null]);
  });

  test('a failed stop before the restart is logged and the restart goes on', async () => {
    const h = harness({ answers: { stop_session: () => { throw 'gone'; } } });
    await h.controller.start();
    await h.controller.requestRestart('status.restartMicrophone');
    assert.ok(h.store.getState().logs.some((e) => e.category === 'restart' && e.message === 'Failed to stop before restart: gone'));
    assert.equal(h.argsOf('start_session').length, 2);
  });

  test('a restart does not commit the stopped session', async () => {
    const h = harness();
    await h.controller.start();
    await h.controller.requestRestart('status.restartMicrophone');
    assert.deepEqual(h.commits, []);
  });
});

describe('stop', () => {
  test('stop commits once, hides the overlay and a later error does not commit again', async () => {
    const recaps = [];
    const h = harness({ openRecap: (entry) => recaps.push(entry.id) });
    await h.controller.start();
    h.fire('connection-status', { status: 'connected', detail: null });
    await h.controller.stop({ recap: true });
    assert.deepEqual(h.argsOf('set_overlay_visibility'), [{ visible: false }]);
    const s = h.store.getState();
    assert.deepEqual([s.isRunning, s.status, s.statusDetail], [false, 'disconnected', 'Stopped']);
    await h.fire('connection-status', { status: 'error', detail: 'late' });
    assert.equal(h.commits.length, 1);
    assert.deepEqual(recaps, ['h1']);
  });

  // The overlay's belief kept as the page keeps it; `shown` is what the
  // person had before the first session.
  const overlayCases = [
    { name: 'shown when a session ended: back for the next one', shown: true, showFails: false, next: [true], shownAfter: true },
    { name: 'hidden when a session ended: stays hidden', shown: false, showFails: false, next: [], shownAfter: false },
    { name: 'shown again but the show fails: believed hidden', shown: true, showFails: true, next: [true], shownAfter: false },
  ];
  for (const { name, shown, showFails, next, shownAfter } of overlayCases) {
    test(`the overlay ${name}`, async () => {
      let belief = false;
      let failing = false;
      const h = harness({
        setOverlayShown: (on) => { belief = on; },
        isOverlayShown: () => belief,
        answers: { set_overlay_visibility: ({ visible }) => { if (visible && failing) throw new Error('overlay window not found'); } },
      });
      belief = shown;
      await h.controller.start();
      assert.equal(belief, shown, 'as it was when the first session starts');
      await h.controller.stop();
      assert.equal(belief, false, 'hidden at the stop');
      const before = h.argsOf('set_overlay_visibility').length;
      failing = showFails;
      await h.controller.start();
      assert.deepEqual(h.argsOf('set_overlay_visibility').slice(before).map((a) => a.visible), next);
      assert.equal(belief, shownAfter);
    });
  }

  // The program ends a stopped session once the service has sent its last
  // results; the commit waits for that end, so the history holds them.
  test('stop commits after the session has ended, with what came meanwhile', async () => {
    const last = { tokens: [{ text: 'Cảm ơn.', isFinal: true, startMs: 0, endMs: 300, translationStatus: 'translation' }] };
    const cases = [
      ['the end comes', true, [1]],
      ['no end within the wait', false, [0]],
    ];
    for (const [name, ends, commits] of cases) {
      let h;
      let release = () => {};
      h = harness({
        // The wait is over only when the test says so.
        sleep: () => new Promise((resolve) => { release = resolve; }),
        answers: {
          stop_session: () => {
            if (!ends) return;
            setTimeout(() => {
              h.fire('transcript-response', last);
              h.fire('connection-status', { status: 'disconnected', detail: 'Session finished' });
            }, 5);
          },
        },
      });
      await h.controller.start();
      h.fire('connection-status', { status: 'connected', detail: null });
      const stopped = h.controller.stop();
      if (!ends) {
        await new Promise((resolve) => setTimeout(resolve, 20));
        assert.deepEqual(h.commits, [], name);
        release();
      }
      await stopped;
      assert.deepEqual(h.commits, commits, name);
      assert.equal(h.store.getState().isRunning, false, name);
    }
  });

  // Stop waits up to seconds for the service's last results: meanwhile the
  // start button waits too, and a second press does not stop again.
  test('a stop waiting for the end is one stop, and the start button waits with it', async () => {
    let release = () => {};
    const busy = [];
    let h;
    h = harness({
      sleep: () => new Promise((resolve) => { release = resolve; }),
      onBusyChange: () => busy.push([h.controller.isStarting(), h.controller.isStopping()]),
    });
    await h.controller.start();
    h.fire('connection-status', { status: 'connected', detail: null });
    busy.length = 0;
    const first = h.controller.pressStart({ storage: { getItem: () => '1' } });
    const second = h.controller.pressStart({ storage: { getItem: () => '1' } });
    await new Promise((resolve) => setTimeout(resolve, 10));
    assert.deepEqual([h.controller.isStopping(), h.store.getState().isRunning], [true, true]);
    // The wait shows as the end of the session, not as listening.
    assert.equal(h.store.getState().status, 'stopping');
    release();
    await Promise.all([first, second]);
    assert.equal(h.argsOf('stop_session').length, 1);
    assert.equal(h.commits.length, 1);
    assert.deepEqual(busy, [[false, true], [false, false]]);
  });

  test('a session that ends by itself is committed once', async () => {
    const h = harness();
    await h.controller.start();
    await h.fire('connection-status', { status: 'connected', detail: null });
    await h.fire('connection-status', { status: 'disconnected', detail: null });
    await h.fire('connection-status', { status: 'disconnected', detail: null });
    assert.equal(h.commits.length, 1);
    assert.equal(h.controller.timing().startMs, null);
  });

  test('the start button stops a running session, and the intro comes first on first use', async () => {
    const h = harness();
    let intro = 0;
    await h.controller.pressStart({ storage: { getItem: () => null }, openIntro: async () => { intro += 1; return false; } });
    assert.deepEqual([intro, h.argsOf('start_session').length], [1, 0]);
    await h.controller.pressStart({ storage: { getItem: (k) => (k === AUDIO_SOURCE_INTRO_KEY ? '1' : null) } });
    assert.equal(h.store.getState().isRunning, true);
    await h.controller.pressStart({ storage: { getItem: () => '1' } });
    assert.equal(h.store.getState().isRunning, false);
  });
});

describe('a page that loads during a session', () => {
  const word = (text, startMs, extra = {}) => ({ text, startMs, endMs: startMs + 300, speaker: '1', isFinal: true, ...extra });

  test('shows the running session from the program\'s record; its stop saves it', async () => {
    const h = harness();
    const started = 1_000_000 - 65_000;
    const adopted = h.controller.adopt({
      running: true, status: 'connected', detail: '', startedAtMs: started,
      // The record keeps tokens as they came: a repeated one counts once.
      finalTokens: [word('Good morning', 0), word(' everyone.', 400, { isEndpoint: true }), word('Good morning', 0)],
      provisionalTokens: [word('Next', 1200, { isFinal: false })],
    });
    assert.equal(adopted, true);
    const state = h.store.getState();
    assert.deepEqual(state.finalTokens.map((t) => t.text), ['Good morning', ' everyone.']);
    assert.deepEqual(state.provisionalTokens.map((t) => t.text), ['Next']);
    assert.deepEqual([state.isRunning, state.status], [true, 'connected']);
    assert.equal(h.controller.elapsedMs(), 65_000);
    await h.controller.stop();
    assert.deepEqual(h.commits, [2]);
    assert.ok(h.names().includes('stop_session'));
    assert.equal(h.store.getState().isRunning, false);
  });

  const idle = [
    ['no session runs', { running: false, status: 'disconnected', finalTokens: [word('Old.', 0)] }],
    ['no answer', null],
  ];
  for (const [name, live] of idle) {
    test(`${name}: the page stays as it is`, () => {
      const h = harness();
      assert.equal(h.controller.adopt(live), false);
      assert.deepEqual([h.store.getState().isRunning, h.store.getState().finalTokens.length], [false, 0]);
    });
  }

  test('a running session whose last status is not a running one shows as connecting', () => {
    const h = harness();
    h.controller.adopt({ running: true, status: 'disconnected', finalTokens: [], provisionalTokens: [] });
    assert.deepEqual([h.store.getState().isRunning, h.store.getState().status], [true, 'connecting']);
  });
});

describe('pause, resume and the timer', () => {
  test('the timer does not advance during a pause and resumes where it stood', async () => {
    const h = harness();
    await h.controller.start();
    h.fire('connection-status', { status: 'connected' });
    h.advance(5000);
    await h.controller.togglePause();
    assert.equal(h.store.getState().status, 'pausing');
    h.fire('connection-status', { status: 'paused', detail: 'Session paused' });
    h.advance(60_000);
    assert.equal(h.controller.elapsedMs(), 5000);
    await h.controller.togglePause();
    assert.equal(h.store.getState().status, 'resuming');
    h.advance(1000);
    h.fire('connection-status', { status: 'connected' });
    h.advance(2000);
    assert.equal(h.controller.elapsedMs(), 7000);
  });

  test('a refused pause returns to connected, shows the interface text and counts no pause', async () => {
    const h = harness({ answers: { pause_session: () => { throw 'No active transcription session to pause'; } } });
    await h.controller.start();
    h.fire('connection-status', { status: 'connected' });
    h.advance(1000);
    await h.controller.togglePause();
    h.advance(1000);
    const s = h.store.getState();
    assert.deepEqual([s.status, s.statusDetail], ['connected', '']);
    assert.deepEqual(h.toasts.at(-1), ['[error.pauseFailed]', 3600, 'error']);
    assert.ok(s.logs.some((e) => e.message === 'No active transcription session to pause'));
    assert.equal(h.controller.elapsedMs(), 2000);
  });

  test('a refused resume returns to paused', async () => {
    const h = harness({ answers: { resume_session: () => { throw 'nope'; } } });
    await h.controller.start();
    h.fire('connection-status', { status: 'paused' });
    await h.controller.togglePause();
    assert.equal(h.store.getState().status, 'paused');
  });

  test('the press does nothing in other statuses', async () => {
    const h = harness();
    await h.controller.start();
    h.fire('connection-status', { status: 'connecting' });
    await h.controller.togglePause();
    assert.deepEqual(h.argsOf('pause_session'), []);
  });

  test('session-state pauses and resumes the store', async () => {
    const h = harness();
    await h.controller.start();
    h.fire('connection-status', { status: 'connected' });
    h.fire('session-state', { state: 'paused', activeMs: -5 });
    let s = h.store.getState();
    assert.deepEqual([s.isRunning, s.status, s.statusDetail], [true, 'paused', 'Session paused']);
    assert.equal(h.controller.timing().serviceActiveMs, 0);
    h.advance(3000);
    h.fire('session-state', { state: 'active', activeMs: 9000 });
    s = h.store.getState();
    assert.deepEqual([s.status, s.statusDetail], ['connected', 'Session resumed']);
    assert.equal(h.controller.timing().pausedTotal, 3000);
    assert.equal(h.controller.timing().serviceActiveMs, 9000);
  });
});

describe('session events', () => {
  test('the conflict answer is sent and a non-cancel answer restarts the clock', async () => {
    for (const [choice, moved] of [['replace', true], ['continue', true], ['cancel', false]]) {
      const h = harness({ openConflict: async (sessions) => { assert.equal(sessions.length, 2); return choice; } });
      await h.controller.start();
      h.advance(4000);
      await h.fire('active-sessions-conflict', { sessions: [{}, {}] });
      assert.deepEqual(h.argsOf('resolve_active_sessions'), [{ action: choice }], choice);
      assert.equal(h.controller.timing().startMs, moved ? 1_004_000 : 1_000_000, choice);
    }
  });

  test('the level meter follows the square root of the peak', () => {
    const cases = [[-5, 0], [0, 0], [1, 10], [25, 50], [100, 100], [400, 100], [undefined, 0]];
    for (const [peak, fill] of cases) assert.equal(levelFillPercent(peak), fill, String(peak));
  });

  test('capture banners are remembered and cleared when the running flag changes', async () => {
    const seen = [];
    const h = harness({ refreshBanners: (b) => seen.push(b) });
    await h.controller.start();
    h.fire('audio-silence', { active: true, source: 'microphone', silentMs: 20000 });
    h.fire('audio-capture-permission', { waiting: true, kind: 'system_audio' });
    h.fire('audio-capture-degraded', { requested: 'both', effective: 'microphone', reason: 'x' });
    assert.deepEqual(Object.keys(h.controller.banners()).filter((k) => h.controller.banners()[k]), ['degradation', 'silence', 'permission']);
    h.fire('audio-silence', { active: false });
    assert.equal(h.controller.banners().silence, null);
    await h.fire('connection-status', { status: 'disconnected' });
    assert.deepEqual(h.controller.banners(), { degradation: null, silence: null, permission: null });
  });

  test('transcripts reach the store with a first debug line and one usage event', async () => {
    const h = harness();
    await h.controller.start();
    h.fire('transcript-response', { tokens: [{ text: 'he', isFinal: false }, { text: ' ', isFinal: true, startMs: 0 }] });
    h.fire('transcript-response', { tokens: [{ text: 'hello', isFinal: true, startMs: 100 }] });
    h.fire('transcript-response', { tokens: [{ text: 'again', isFinal: true, startMs: 200 }] });
    const debug = h.store.getState().logs.filter((e) => e.category === 'transcript').map((e) => e.message);
    assert.deepEqual(debug, ['received tokens=2 final=1']);
    assert.deepEqual(h.usage.filter((u) => u[0] === 'first_transcribed').length, 1);
    assert.deepEqual(h.store.getState().finalTokens.map((x) => x.text), [' ', 'hello', 'again']);
  });

  test('ws-log entries go to the store log', () => {
    const h = harness();
    h.fire('ws-log', { tsMs: 1, level: 'info', category: 'connection', message: 'hi' });
    assert.equal(h.store.getState().logs.at(-1).message, 'hi');
  });

  test('a saved recording is attached to the last committed entry', async () => {
    const attached = [];
    const h = harness({ attachRecording: (rec, entry) => attached.push([rec.path, entry?.id]) });
    await h.controller.start();
    await h.controller.stop();
    h.fire('session-audio-recording-saved', { path: '/r/a.wav' });
    assert.deepEqual(attached, [['/r/a.wav', 'h1']]);
  });

  test('after an account change the next commit does not replace the entry saved before it', async () => {
    const replaced = [];
    let n = 0;
    const h = harness({
      commitHistory: async ({ replaces }) => {
        replaced.push(replaces);
        n += 1;
        return { id: `h${n}` };
      },
    });
    // A reconnecting session is committed at its break; the account then
    // changes while it goes on.
    await h.controller.start();
    h.fire('connection-status', { status: 'connected' });
    await h.fire('connection-status', { status: 'error', detail: 'dropped' });
    h.controller.forgetSavedEntry();
    h.fire('connection-status', { status: 'connecting' });
    h.fire('connection-status', { status: 'connected' });
    await h.fire('connection-status', { status: 'disconnected' });
    assert.deepEqual(replaced, [null, null]);
  });

  test('the context key holds mode, source, target and stream mode', () => {
    assert.equal(contextKeyOf({ selectedMode: 'transcribe_only' }), '["cloud","auto","vi","transcribe_only"]');
    assert.equal(contextKeyOf({ localAiMode: 'local', sourceLanguageHints: ['ja'], targetLanguage: 'en', selectedMode: 'x' }), '["local","ja","en","x"]');
  });
});
