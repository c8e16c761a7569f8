// Recaps and AI notes: the transcript lines they are made from, the notes as
// the service answers them, the lines a notes request carries, the recap's
// polling limit and what a failed request tells the user.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { translate, formatMessage, formatTimestamp, formatSecondsShort } from '../../../ui/shared/index.js';
import { buildTranscriptLines, notesRequestLines } from '../../../ui/main/assist/lines.js';
import { normalizeNotes, normalizeNoteOptions, notesErrorWord, notesCopyText } from '../../../ui/main/assist/notes.js';
import { createRecapSession, recapCopyText, recapMarkup, RECAP_POLL_MS, RECAP_POLL_LIMIT_MS } from '../../../ui/main/assist/recap.js';
import { createAiNotes } from '../../../ui/main/assist/ai-notes.js';
import { createOwnKey } from '../../../ui/main/assist/own-key.js';
import { accountOver } from '../support/account-api.mjs';

const texts = { t: translate, format: formatMessage };
const okJson = (body, status = 200) => ({ ok: status >= 200 && status < 300, status, json: async () => body });

describe('transcript lines', () => {
  test('one speaker of 1,000 characters becomes three lines, each begun once the last passed 400', () => {
    const tokens = Array.from({ length: 100 }, (_, i) => ({ text: 'abcdefghi ', speaker: '1', startMs: i * 100 }));
    const lines = buildTranscriptLines(tokens);
    assert.deepEqual(lines.map((l) => l.original.length), [409, 409, 179]);
    assert.deepEqual(lines.map((l) => l.startMs), [0, 4100, 8200]);
  });

  test('translations, blank tokens and speaker changes', () => {
    const lines = buildTranscriptLines([
      { text: ' Hello', speaker: 'A', startMs: '5' },
      { text: 'Xin chào', speaker: 'A', translationStatus: 'translation' },
      { text: 'Bonjour', speaker: 'A', translation_status: 'translated' },
      { text: '   ', speaker: 'B' },
      { text: ' there ', speaker: 'A' },
      { text: 'Hi', speaker: 'B', startMs: null },
      { text: 'again', startMs: -3 },
    ]);
    assert.deepEqual(lines, [
      { speaker: 'A', original: 'Hello there', startMs: 5 },
      { speaker: 'B', original: 'Hi', startMs: null },
      { speaker: null, original: 'again', startMs: -3 },
    ]);
    assert.equal(notesRequestLines(lines).lines[2].startMs, null, 'notes send only times of 0 or more');
  });

  test('a notes request carries at most 2,000 lines, and stops once 90,000 characters are passed', () => {
    const many = Array.from({ length: 2500 }, (_, i) => ({ speaker: null, original: `line ${i}`, startMs: i }));
    const short = notesRequestLines(many);
    assert.equal(short.lines.length, 2000);
    assert.equal(short.total, 2500);
    assert.deepEqual(short.lines[1999], { index: 1999, speaker: null, original: 'line 1999', startMs: 1999 });
    const long = Array.from({ length: 2500 }, () => ({ speaker: null, original: 'x'.repeat(100), startMs: 0 }));
    assert.equal(notesRequestLines(long).lines.length, 901, 'the line that crosses 90,000 is still sent');
  });
});

describe('notes from the service', () => {
  test('sections without items and empty parts give no result', () => {
    for (const raw of [
      { sections: [{ title: 'Plan', items: [] }, { heading: 'Other' }], summary: '  ', timeline: [{}], mindMap: { branches: [{ summary: 'x' }] } },
      {}, null, 'text',
    ]) assert.equal(normalizeNotes(raw), null, JSON.stringify(raw));
  });

  test('texts are cleaned, alternative fields read, and times kept only under 24 hours', () => {
    const notes = normalizeNotes({
      summary: '  Line   one \n\n\n\n line  two ',
      sections: [{ heading: ' Risks ', items: ['  late   delivery ', { detail: 'cost', startMs: 0 }, {}] }],
      timeline: [{ label: 'Kick-off', text: 'start', timeMs: 86_400_000 }, { detail: 'only detail', timeMs: 86_399_999.4 }],
      decisions: [{ decision: 'Ship' }],
      highlights: [{ quote: '"Great"', timeMs: -1 }],
      openQuestions: [{ question: 'When?' }, { text: 'Who?' }],
      actionItems: [{ text: 'Email Ann', owner: ' Bo ', due: '' }, { owner: 'nobody' }],
      mindMap: { root: 'Topic', branches: [{ label: 'A', detail: 'about a', children: ['a1', { title: 'a2' }, {}] }, { summary: 'no title' }] },
    });
    assert.equal(notes.summary, 'Line one\n\nline two');
    assert.deepEqual(notes.sections, [{ title: 'Risks', items: [{ text: 'late delivery', timeMs: null }, { text: 'cost', timeMs: 0 }] }]);
    assert.deepEqual(notes.timeline, [{ title: 'Kick-off', detail: 'start', timeMs: null }, { title: '', detail: 'only detail', timeMs: 86_399_999 }]);
    assert.deepEqual(notes.highlights, [{ text: '"Great"', timeMs: null }]);
    assert.deepEqual(notes.openQuestions.map((q) => q.text), ['When?', 'Who?']);
    assert.deepEqual(notes.actionItems, [{ task: 'Email Ann', owner: 'Bo', due: null, timeMs: null }]);
    assert.deepEqual(notes.mindMap, { root: 'Topic', branches: [{ title: 'A', summary: 'about a', children: ['a1', 'a2'] }] });
    assert.equal(formatTimestamp(0), '00:00');
    assert.equal(formatTimestamp(3_723_000), '1:02:03');
  });

  test('the copy text lists every part under its heading', () => {
    const notes = normalizeNotes({
      summary: 'Short.', sections: [{ title: 'Risks', items: [{ text: 'cost', timeMs: 0 }] }],
      timeline: [{ title: 'Start', detail: 'hello', timeMs: 65_000 }],
      mindMap: { branches: [{ title: 'A', summary: 's', children: ['c'] }] },
      actionItems: [{ task: 'Mail', owner: 'Bo', due: 'Friday' }],
    });
    assert.equal(notesCopyText(notes, texts), [
      'AI Notes', '', 'Short.', '', 'Risks', '- 00:00 cost', '', 'Timeline', '- 01:05 Start hello', '', 'Mind map', '- A: s', '  - c',
      '', 'Action items', '- [ ] Mail (Owner: Bo, Due: Friday)',
    ].join('\n'));
  });

  test('options are normalised and failures become error words', () => {
    assert.deepEqual(normalizeNoteOptions({ family: 'other', preset: 'timeline' }), { family: 'summary', preset: 'default', customInstruction: '' });
    assert.deepEqual(normalizeNoteOptions({ family: 'expand', preset: 'long', customInstruction: ` ${'a'.repeat(1300)} ` }),
      { family: 'expand', preset: 'key_points', customInstruction: 'a'.repeat(1200) });
    const cases = [[400, 'OWN_AI_KEY_FAILED', 'own_key_failed'], [422, 'TRANSCRIPT_EMPTY', 'empty'], [429, undefined, 'rate_limited'],
      [401, undefined, 'signin_required'], [500, 'X', 'failed']];
    for (const [status, code, word] of cases) assert.equal(notesErrorWord(status, code), word, `${status} ${code}`);
  });

  test('short lengths', () => {
    const cases = [[0, '0 sec'], [44.6, '45 sec'], [90, '2 min'], [3600, '1 hr'], [3629, '1 hr'], [3690, '1 hr 2 min'], [7170, '2 hr']];
    for (const [seconds, text] of cases) assert.equal(formatSecondsShort(seconds, 'en-US'), text, String(seconds));
  });
});

// Timers that run only when the test moves the clock.
function fakeClock() {
  const clock = { now: 0, timers: [] };
  clock.setTimeout = (fn, ms) => {
    const timer = { at: clock.now + ms, fn };
    clock.timers.push(timer);
    return timer;
  };
  clock.clearTimeout = (timer) => {
    clock.timers = clock.timers.filter((t) => t !== timer);
  };
  clock.advance = async (ms) => {
    const end = clock.now + ms;
    for (;;) {
      clock.timers.sort((a, b) => a.at - b.at);
      const next = clock.timers[0];
      if (!next || next.at > end) break;
      clock.timers.shift();
      clock.now = next.at;
      next.fn();
      // The timer's work runs to its next wait.
      await new Promise((resolve) => setImmediate(resolve));
    }
    clock.now = end;
  };
  return clock;
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

describe('meeting recap', () => {
  test('a recap that stays pending fails with the time-out after 4 minutes of polls', async () => {
    const clock = fakeClock();
    const requests = [];
    const fetch = async (url, init) => {
      requests.push({ url, method: init?.method ?? 'GET', body: init?.body ? JSON.parse(init.body) : null });
      return okJson({ status: 'pending' });
    };
    const recap = createRecapSession({ sourceKey: 's/1', lines: [{ speaker: null, original: 'hi', startMs: 0 }], title: 'T', language: 'vi', autoStart: false },
      { recaps: accountOver(fetch, 'https://a.test/api').recaps, ownKey: async () => 'AIza-k', now: () => clock.now, setTimeout: clock.setTimeout, clearTimeout: clock.clearTimeout });
    await recap.start();
    assert.equal(requests[0].url, 'https://a.test/api/account/meeting-recaps/recording/s%2F1');
    assert.deepEqual(recap.view(), { kind: 'loading' });
    await clock.advance(RECAP_POLL_LIMIT_MS - RECAP_POLL_MS);
    await settle();
    assert.deepEqual(recap.view(), { kind: 'loading' }, 'still waiting before the limit');
    await clock.advance(RECAP_POLL_MS);
    await settle();
    assert.deepEqual(recap.view(), { kind: 'status', code: 'timeout' });
    assert.equal(recap.polling, false);
    assert.equal(requests.length, RECAP_POLL_LIMIT_MS / RECAP_POLL_MS, 'one GET at start and one every 3 s');
    assert.match(recapMarkup(recap.view(), texts), /data-recap-action="retry"/);

    await recap.regenerate();
    const post = requests.at(-1);
    assert.equal(post.method, 'POST');
    assert.deepEqual(post.body, { sourceType: 'recording', sourceKey: 's/1', transcriptLines: [{ speaker: null, original: 'hi', startMs: 0 }], title: 'T', language: 'vi', regenerate: true, geminiApiKey: 'AIza-k' });
    recap.dispose();
    assert.equal(clock.timers.length, 0, 'disposing stops the polls');
  });

  test('no recap starts one with autoStart; a ready recap is drawn as text and copied', async () => {
    const clock = fakeClock();
    const answers = [okJson(null, 404), okJson({ status: 'ready', byok: true, recap: {
      summary: '<b>Done</b>', keyPoints: [{ text: 'k' }], decisions: [], actionItems: [{ task: 'Mail <Ann>', owner: 'Bo', due: null }], openQuestions: [{ text: 'q?' }],
    } })];
    const recap = createRecapSession({ sourceKey: 's1', lines: [{ speaker: null, original: 'x', startMs: 0 }], title: '', language: 'en', autoStart: true },
      { recaps: accountOver(async () => answers.shift()).recaps, ownKey: async () => null, now: () => clock.now, setTimeout: clock.setTimeout, clearTimeout: clock.clearTimeout });
    await recap.start();
    const view = recap.view();
    assert.equal(view.kind, 'ready');
    const html = recapMarkup(view, texts);
    assert.ok(html.includes('&lt;b&gt;Done&lt;/b&gt;') && html.includes('Mail &lt;Ann&gt;') && !html.includes('<b>Done'));
    assert.equal(recapCopyText(view.recap, texts),
      'Meeting recap\n\n<b>Done</b>\n\nKey points\n- k\n\nAction items\n- [ ] Mail <Ann> (Owner: Bo)\n\nOpen questions\n- q?');
  });
});

describe('AI notes', () => {
  function notesWorld({ answer = okJson({ notes: { summary: 'S' } }), key = null } = {}) {
    const world = { generation: 1, requests: [] };
    world.notes = createAiNotes({
      ...texts, ownerGeneration: () => world.generation, clipboard: () => {}, setTimeout: () => 0,
      ownKey: { read: async () => key, save: async () => {} },
      recaps: accountOver(async (url, init) => {
        world.requests.push({ url, body: JSON.parse(init.body) });
        return typeof answer === 'function' ? answer() : answer;
      }, 'https://a.test/api').recaps,
    });
    return world;
  }

  test('2,500 lines are sent as the first 2,000, and the notes say so', async () => {
    const world = notesWorld({ key: 'AIza-own' });
    const lines = Array.from({ length: 2500 }, (_, i) => ({ speaker: 'A', original: `l${i}`, startMs: i }));
    const context = { key: 's1', title: 'Weekly', getLines: () => lines };
    await world.notes.generate(context);
    const { url, body } = world.requests[0];
    assert.equal(url, 'https://a.test/api/transcribe/ai-notes');
    assert.equal(body.transcriptLines.length, 2000);
    assert.deepEqual(body.reportOptions, { family: 'summary', preset: 'default', customInstruction: '' });
    assert.deepEqual(body.providerConfig, { provider: 'gemini', apiKey: 'AIza-own' });
    assert.equal(body.title, 'Weekly');
    assert.deepEqual(world.notes.peek('s1'), { status: 'ready', hasNotes: true });
    const html = world.notes.markup({ ...context }).replace(/\s+/g, ' ');
    assert.equal(html.includes('▸'), true, 'collapsed at first');
  });

  test('failures, empty transcripts and answers after an owner change', async () => {
    const cases = [
      [okJson({ code: 'OWN_AI_KEY_FAILED' }, 400), 'error'],
      [okJson({ notes: { sections: [{ title: 't', items: [] }] } }), 'error'],
      [() => { throw new Error('offline'); }, 'error'],
    ];
    for (const [answer, status] of cases) {
      const world = notesWorld({ answer });
      await world.notes.generate({ key: 'k', getLines: () => [{ speaker: null, original: 'x', startMs: 0 }] });
      assert.equal(world.notes.peek('k').status, status);
    }
    const empty = notesWorld();
    await empty.notes.generate({ key: 'k', getLines: () => [] });
    assert.equal(empty.requests.length, 0, 'no lines, no request');
    assert.deepEqual(empty.notes.peek('k'), { status: 'error', hasNotes: false });

    let release;
    const late = notesWorld({ answer: () => new Promise((resolve) => { release = () => resolve(okJson({ notes: { summary: 'old owner' } })); }) });
    const pending = late.notes.generate({ key: 'k', getLines: () => [{ speaker: null, original: 'x', startMs: 0 }] });
    await settle();
    late.generation = 2;
    late.notes.reset();
    release();
    await pending;
    assert.equal(late.notes.peek('k'), null, 'the late answer is dropped');
  });

  test('the own key goes to the keyring commands only', async () => {
    const calls = [];
    const invoke = async (command, args) => {
      calls.push([command, args]);
      if (command === 'write_own_ai_key' && args.key === 'refused') throw new Error('keychain write failed');
      return command === 'read_own_ai_key' ? 'AIza-1' : null;
    };
    const signedIn = createOwnKey({ invoke, owner: () => 'u1' });
    assert.equal(await signedIn.read(), 'AIza-1');
    await signedIn.save('  AIza-2 ');
    await signedIn.save('   ');
    await assert.rejects(signedIn.save('refused'), { reason: 'keyring' });
    assert.deepEqual(calls, [['read_own_ai_key', { ownerId: 'u1' }], ['write_own_ai_key', { ownerId: 'u1', key: 'AIza-2' }],
      ['clear_own_ai_key', { ownerId: 'u1' }], ['write_own_ai_key', { ownerId: 'u1', key: 'refused' }]]);
    const signedOut = createOwnKey({ invoke, owner: () => null });
    assert.equal(await signedOut.read(), null);
    await assert.rejects(signedOut.save('k'), { reason: 'no_owner' });
  });
});

describe('ready recaps for the library', () => {
  test('the first 200 ids are asked for; ready keys form the set; late or failed answers keep the old one', async () => {
    const { createRecaps } = await import('../../../ui/main/assist/recaps.js');
    const world = { generation: 1, signedIn: true, urls: [], answer: null };
    const recaps = createRecaps({
      ...texts, invoke: async () => null, owner: () => 'u1', el: () => null, clipboard: () => {},
      setTimeout, clearTimeout, now: Date.now, isSignedIn: () => world.signedIn, ownerGeneration: () => world.generation,
      recaps: accountOver(async (url) => {
        world.urls.push(url);
        return typeof world.answer === 'function' ? world.answer() : world.answer;
      }, 'https://a.test/api').recaps,
    });
    const ids = Array.from({ length: 250 }, (_, i) => `s ${i}`);
    world.answer = okJson([{ sourceKey: 's 0', status: 'ready' }, { sourceKey: 's 1', status: 'pending' }, { status: 'ready' }]);
    assert.deepEqual([...await recaps.loadReadyRecaps(ids)], ['s 0']);
    const keys = new URL(world.urls[0]).searchParams;
    assert.equal(keys.get('sourceType'), 'recording');
    assert.equal(keys.get('keys').split(',').length, 200);
    assert.ok(world.urls[0].includes('keys=s%200,s%201,'), 'each id encoded, joined by commas');

    world.answer = okJson({}, 500);
    assert.equal(await recaps.loadReadyRecaps(ids), null, 'a failure keeps the old set');
    world.answer = () => {
      world.generation += 1;
      return okJson([{ sourceKey: 's 0', status: 'ready' }]);
    };
    assert.equal(await recaps.loadReadyRecaps(ids), null, 'an answer after the owner changed is dropped');
    world.signedIn = false;
    assert.deepEqual([...await recaps.loadReadyRecaps(ids)], [], 'signed out: the set is emptied');
    assert.deepEqual([...await recaps.loadReadyRecaps([])], []);
  });

  // The library's lookup: its local sessions' ids, as the list holds them.
  test('recap keys are the first 200 ids, encoded', async () => {
    const { createRecaps } = await import('../../../ui/main/assist/recaps.js');
    const urls = [];
    const recaps = createRecaps({
      ...texts, invoke: async () => null, owner: () => 'u1', el: () => null, clipboard: () => {},
      setTimeout, clearTimeout, now: Date.now, isSignedIn: () => true, ownerGeneration: () => 1,
      recaps: accountOver(async (url) => {
        urls.push(url);
        return okJson({ recaps: [{ sourceKey: 'a,b/c', status: 'ready' }] });
      }, 'https://a.test/api').recaps,
    });
    const ids = Array.from({ length: 205 }, (_, i) => (i === 0 ? 'a,b/c' : `h${i}`));
    assert.deepEqual([...await recaps.loadReadyRecaps(ids)], ['a,b/c'], 'the answer may come wrapped in `recaps`');
    const keysText = urls[0].split('keys=')[1];
    assert.equal(keysText.split(',').length, 200);
    assert.ok(keysText.startsWith('a%2Cb%2Fc,h1,'));
  });
});
