import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { UiStateStore } from '../../../ui/shared/store.js';
import { mergeLibrary } from '../../../ui/main/library/merge.js';
import { createDetailPanel } from '../../../ui/main/library/detail.js';
import { REPLAY_STEP_MS } from '../../../ui/main/library/detail-live.js';
import {
  sessionPreview, speakerBreakdown, toggledBookmarks, detailButtons, transcriptContent,
} from '../../../ui/main/library/detail-model.js';
import { accountOver } from '../support/account-api.mjs';

const env = { t: (k) => k, format: (k) => k, formatDate: () => 'date', languageName: (c) => c };
const T0 = Date.UTC(2026, 2, 10, 9);
const tok = (text, startMs, over = {}) => ({
  text, isFinal: true, startMs, endMs: startMs + 500, speaker: '1', language: 'en', translationStatus: null, isEndpoint: true, ...over,
});
const SUMMARY = { id: 'h1', title: 'Standup', startedAtMs: T0, endedAtMs: T0 + 60_000, source: 'microphone', mode: 'transcribe_only', tokenCount: 2 };
const DETAIL = {
  ...SUMMARY, finalTokens: [tok('First line.', 0), tok('Second line.', 2000, { speaker: '2' })], provisionalTokens: [],
  bookmarks: [], highlights: [], targetLanguage: null,
};
const CLOUD = {
  serverId: 'c1', localId: 'h1', title: 'Standup', recordedAt: new Date(T0).toISOString(), duration: 60, bookmarks: [],
  transcript: [{ speaker: '1', original: 'First line.', translated: '', timestamp: 0 }, { speaker: '2', original: 'Second line.', translated: '', timestamp: 2000 }],
};

const okJson = (body, status = 200) => ({ ok: status >= 200 && status < 300, status, json: async () => body });

// What the other screens hand the panel, doing nothing here; a case that
// watches one hands its own through `extra`.
const ELSEWHERE = {
  recordingFor: () => null, stopLiveSession: async () => undefined, showLiveScreen: () => {}, openAssistant: () => {},
  folderExportHint: () => {}, attachWordHost: () => () => {}, uploadHighlights: async () => undefined,
  renderScreenRecordingPlayer: () => {}, renderMeetingRecapBlock: () => {}, renderAiNotesBlock: () => {},
  openFileTranscription: () => {},
};

// A detail panel over a fake invoke, fetch, store and timers; `log` holds
// every command and request in order.
function harness({ cloud = null, detail = DETAIL, fetchAnswer = () => okJson({}), running = false, confirm = false, owner = 'u1', extra = {} } = {}) {
  const log = [];
  const statuses = [];
  const timers = [];
  const store = new UiStateStore();
  store.setIsRunning(running);
  // The command's answer: the summary's fields under `summary`.
  const { finalTokens, provisionalTokens, bookmarks, highlights, ...summary } = detail;
  const details = { h1: structuredClone({ summary, finalTokens, provisionalTokens, bookmarks, highlights, context: null }) };
  const panel = createDetailPanel({
    ...ELSEWHERE,
    invoke: async (name, args) => {
      log.push([name, args]);
      if (name === 'get_history_session') return structuredClone(details[args.id]);
      return null;
    },
    account: accountOver(async (url, init) => {
      log.push([init?.method ?? 'GET', url, init?.body ? JSON.parse(init.body) : null]);
      return fetchAnswer(url, init);
    }),
    isSignedIn: () => true,
    currentOwner: () => owner,
    ownerGeneration: () => 1,
    library: () => ({
      status: (text, kind) => statuses.push([text, kind]),
      fetchLines: async () => [],
      replaceLines: () => {},
      // As the list does: read again, then its "… found" line.
      reloadLocal: async () => {
        await null;
        statuses.push(['settings.recordingsFound', 'idle']);
      },
      clearSelection: () => {},
    }),
    store,
    confirm: async () => confirm,
    stopLiveSession: async () => log.push(['stop']),
    setTimeout: (fn, ms) => timers.push({ fn, ms }),
    uuid: () => 'uuid-1',
    now: () => T0,
    log: { warn: () => {} },
    ...extra,
  });
  const [item] = mergeLibrary({ sessions: [SUMMARY], cloud: cloud ? [structuredClone(cloud)] : [] }, env);
  return { panel, item, log, statuses, timers, store };
}

const commands = (log, name) => log.filter((e) => e[0] === name);

test('a panel not handed what another screen offers names each missing one', () => {
  assert.throws(
    () => createDetailPanel({ ...ELSEWHERE, renderAiNotesBlock: undefined, openFileTranscription: undefined }),
    /the library's detail was not handed renderAiNotesBlock, openFileTranscription/,
  );
});

describe('bookmarks', () => {
  test('a bookmark on a synced session goes to the cloud copy first, then locally with the list the service returned', async () => {
    const returned = [{ id: 'srv-1', lineIndex: 1, label: 'Second line.' }];
    const h = harness({ cloud: CLOUD, fetchAnswer: () => okJson({ bookmarks: returned }) });
    await h.panel.select(h.item);
    await h.panel.toggleBookmark(1);
    const writes = h.log.filter((e) => e[0] === 'PATCH' || e[0] === 'update_history_session_edits');
    assert.deepEqual(writes.map((e) => e[0]), ['PATCH', 'update_history_session_edits']);
    assert.equal(writes[0][1], '/account/recordings/c1/bookmarks');
    assert.equal(writes[0][2].bookmarks[0].id, 'uuid-1');
    assert.deepEqual(writes[1][1], { id: 'h1', ownerId: 'u1', bookmarks: returned });
    assert.deepEqual(h.panel.view().bookmarks, returned);
  });

  test('a failed cloud write keeps the local copy as it was', async () => {
    const h = harness({ cloud: CLOUD, fetchAnswer: () => okJson({}, 500) });
    await h.panel.select(h.item);
    await h.panel.toggleBookmark(0);
    assert.equal(commands(h.log, 'update_history_session_edits').length, 0);
    assert.deepEqual(h.panel.view().bookmarks, []);
    assert.deepEqual(h.statuses.at(-1), ['history.editFailed', 'error']);
  });

  test('toggling twice removes the bookmark', () => {
    const line = { original: 'x'.repeat(600), timestamp: 40 };
    const once = toggledBookmarks([], line, 2, { nowMs: T0, uuid: () => '' });
    assert.equal(once[0].id, `bm-${T0}-2`);
    assert.equal(once[0].label.length, 500);
    assert.equal(once[0].timeMs, 40);
    assert.deepEqual(toggledBookmarks(once, line, 2), []);
  });
});

describe('text correction', () => {
  test('lines that no longer match the tokens, with a cloud copy, change only the cloud copy and say so', async () => {
    const cloud = { ...CLOUD, transcript: [{ speaker: '1', original: 'Edited elsewhere.', translated: '', timestamp: 0 }] };
    const h = harness({ cloud });
    await h.panel.select(h.item);
    await h.panel.saveEdits([{ speaker: '1', original: 'Edited again.', translated: '', startSec: '0', timed: true }]);
    assert.equal(commands(h.log, 'update_history_session_edits').length, 0);
    const patch = h.log.find((e) => e[0] === 'PATCH');
    assert.equal(patch[1], '/account/recordings/c1/transcript');
    assert.equal(patch[2].transcript[0].original, 'Edited again.');
    assert.deepEqual(h.statuses.at(-1), ['transcriptEdit.savedCloudOnly', 'info']);
  });

  test('a local session rebuilds its tokens and saves them without touching the provisional ones', async () => {
    const h = harness();
    await h.panel.select(h.item);
    const rows = h.panel.view().lines.map((l) => ({ speaker: l.speaker, original: l.original, translated: '', startSec: '', timed: false }));
    rows[0].original = 'First line, fixed.';
    await h.panel.saveEdits(rows);
    const [[, saved]] = commands(h.log, 'update_history_session_edits');
    assert.equal(saved.provisionalTokens, null);
    assert.equal(saved.bookmarks, null);
    assert.equal(saved.finalTokens[0].text, 'First line, fixed.');
    assert.deepEqual(h.statuses.at(-1), ['transcriptEdit.saved', 'success']);
  });

  test('without a known owner nothing is written', async () => {
    const h = harness({ owner: null });
    await h.panel.select(h.item);
    await h.panel.saveEdits([{ speaker: '1', original: 'Changed.', translated: '' }, { speaker: '2', original: 'Second line.', translated: '' }]);
    assert.equal(commands(h.log, 'update_history_session_edits').length, 0);
    assert.deepEqual(h.statuses.at(-1), ['history.editFailed', 'error']);
  });
});

describe('speaker merge', () => {
  const rows = [
    ['a speaker into itself', '1', '1', false],
    ['an empty choice', '', '2', false],
    ['two speakers', '2', '1', true],
  ];
  for (const [name, from, to, writes] of rows) {
    test(name, async () => {
      const h = harness();
      await h.panel.select(h.item);
      assert.equal(await h.panel.mergeSpeakers(from, to), writes);
      const saved = commands(h.log, 'update_history_session_edits');
      assert.equal(saved.length, writes ? 1 : 0);
      if (writes) assert.deepEqual(saved[0][1].finalTokens.map((t) => t.speaker), ['1', '1']);
    });
  }
});

describe('moves into the live screen', () => {
  test('replaying 10 tokens adds 3, 3, 3 and 1 at 150 ms steps, then reports completion', async () => {
    const finals = Array.from({ length: 10 }, (_, i) => tok(`w${i}`, i * 100, { isEndpoint: false }));
    const h = harness({ detail: { ...DETAIL, finalTokens: finals } });
    const done = h.panel.replay(h.item);
    const counts = [];
    const steps = [];
    for (let i = 0; i < 20 && (counts.length === 0 || counts.at(-1) < 10); i += 1) {
      await new Promise((r) => setImmediate(r));
      const timer = h.timers.shift();
      if (!timer) continue;
      steps.push(timer.ms);
      timer.fn();
      counts.push(h.store.getState().finalTokens.length);
    }
    await done;
    assert.deepEqual(counts, [3, 6, 9, 10]);
    assert.deepEqual(steps, [REPLAY_STEP_MS, REPLAY_STEP_MS, REPLAY_STEP_MS, REPLAY_STEP_MS]);
  });

  test('a session with nothing to replay says so', async () => {
    const h = harness({ detail: { ...DETAIL, finalTokens: [] } });
    await h.panel.replay(h.item);
    assert.deepEqual(h.statuses.at(-1), ['history.noTokensToReplay', 'info']);
  });

  test('opening while a session runs and declining leaves both untouched', async () => {
    const h = harness({ running: true, confirm: false });
    h.store.addTranscriptResponse({ tokens: [tok('live words', 0)] });
    await h.panel.openInLive(h.item);
    assert.deepEqual(h.log.filter((e) => e[0] === 'stop' || e[0] === 'get_history_session').length, 0);
    assert.deepEqual(h.store.getState().finalTokens.map((t) => t.text), ['live words']);
    assert.equal(h.store.getState().isRunning, true);
  });

  test('opening after confirming stops the session and loads the tokens one response each', async () => {
    const h = harness({ running: true, confirm: true });
    await h.panel.openInLive(h.item);
    assert.deepEqual(h.log.map((e) => e[0]).filter((n) => n === 'stop' || n === 'get_history_session'), ['stop', 'get_history_session']);
    assert.deepEqual(h.store.getState().finalTokens.map((t) => t.text), ['First line.', 'Second line.']);
  });
});

// The few page nodes the audio blocks and the call buttons touch: clicks go
// to the panel's handler, media addresses are counted as made and released.
function fakePage() {
  const handlers = {};
  const player = { hidden: true, src: '', play: async () => {} };
  const nodes = {
    'history-detail-panel': { addEventListener: (type, fn) => { handlers[type] = fn; }, querySelectorAll: () => [], classList: { add() {}, remove() {} } },
    'history-detail': { querySelector: (sel) => (sel === '[data-player="media"]' ? player : null), innerHTML: '' },
    'history-media-audio': { innerHTML: '' },
  };
  const urls = { made: [], released: [] };
  const extra = {
    el: (id) => nodes[id] ?? null,
    createObjectUrl: () => {
      urls.made.push(`blob:${urls.made.length + 1}`);
      return urls.made.at(-1);
    },
    revokeObjectUrl: (url) => urls.released.push(url),
    saveBlob: async () => false,
  };
  const click = async (attr, value) => {
    handlers.click({ target: { closest: (sel) => (sel === `[${attr}]` ? { getAttribute: () => value } : null) } });
    for (let i = 0; i < 5; i += 1) await new Promise((r) => setImmediate(r));
  };
  return { extra, urls, player, click };
}

describe('audio of media jobs and calls', () => {
  const blobAnswer = () => ({ ok: true, status: 200, blob: async () => new Blob(['RIFF']) });
  const job = { id: 'j1', originalFilename: 'talk.mp3', status: 'completed', hasAudio: true, createdAt: new Date(T0).toISOString(), durationSeconds: 60 };
  const call = { id: 'k1', roomCode: 'ABC', isRecorded: true, participants: [], startedAt: new Date(T0).toISOString() };

  test('playing the original file again releases the former address, and so does leaving the detail', async () => {
    const page = fakePage();
    const h = harness({ fetchAnswer: blobAnswer, extra: page.extra });
    h.panel.bind();
    const [media] = mergeLibrary({ jobs: [job] }, env);
    await h.panel.select(media);
    await page.click('data-media-audio', 'play');
    await page.click('data-media-audio', 'play');
    assert.deepEqual(page.urls, { made: ['blob:1', 'blob:2'], released: ['blob:1'] });
    assert.equal(page.player.src, 'blob:2');
    assert.equal(h.log.filter((e) => e[1] === '/media-transcripts/j1/audio').length, 1);
    h.panel.clear();
    assert.deepEqual(page.urls.released, ['blob:1', 'blob:2']);
  });

  for (const [name, saved, want] of [
    ['a saved call recording says so', true, ['history.audioDownloaded', 'success']],
    ['a cancelled save clears the downloading line', false, ['', 'idle']],
  ]) {
    test(name, async () => {
      const page = fakePage();
      const h = harness({ fetchAnswer: blobAnswer, extra: { ...page.extra, saveBlob: async () => saved } });
      h.panel.bind();
      const [row] = mergeLibrary({ calls: [call] }, env);
      await h.panel.select(row);
      await page.click('data-call-download', 'recording');
      assert.deepEqual(h.statuses.map((s) => s[0]), ['history.downloadingAudio', want[0]]);
      assert.deepEqual(h.statuses.at(-1), want);
    });
  }
});

describe('session preview and breakdown', () => {
  test('the preview shrinks marker runs and cuts around the first search word', () => {
    const long = `${'a'.repeat(400)} needle ${'b'.repeat(1200)}`;
    const text = sessionPreview([tok(long, 0, { speaker: null })], ['needle']);
    assert.ok(text.startsWith('... '));
    assert.ok(text.endsWith(' ...'));
    assert.equal(text.indexOf('needle'), 4 + 150);
    assert.equal(sessionPreview([tok('x', 0)], ['absent']), '[Speaker 1] X.');
    assert.equal(sessionPreview([tok('[1]  [2] [3]   hello   there', 0, { speaker: null })]), '[3] hello there.');
  });

  test('talk time per speaker, longest first, without translations', () => {
    const rows = speakerBreakdown([
      tok('a', 0, { endMs: 1000 }), tok('b', 1000, { speaker: '2', endMs: 4000 }), tok('t', 0, { endMs: 9000, translationStatus: 'translation' }),
    ], {}, (k, v) => `S${v[0]}`);
    assert.deepEqual(rows.map((r) => [r.label, r.ms, r.share]), [['S2', 3000, 0.75], ['S1', 1000, 0.25]]);
  });
});

describe('what the panel offers for a row', () => {
  const local = (tokenCount) => ({ type: 'session', sessionId: 'h1', session: { tokenCount }, cloudRaw: null });
  const ALWAYS = ['history-replay-btn', 'history-open-live-btn', 'history-delete-btn'];
  const rows = [
    ['nothing selected', null, null, ALWAYS, ['txt']],
    ['a session with audio but no text offers transcribing', local(0), { audioPath: '/a.wav' }, [...ALWAYS, 'history-transcribe-btn'], ['txt']],
    ['a session with text and audio offers translating again', local(5), { audioPath: '/a.wav' }, [...ALWAYS, 'history-retranslate-btn'], ['txt']],
    ['a session without audio offers neither', local(5), null, ALWAYS, ['txt']],
    ['a synced session adds the cloud downloads and PDF', { ...local(5), cloudRaw: { serverId: 'c1', hasAudio: true } }, null,
      [...ALWAYS, 'history-copy-transcript-link-btn', 'history-download-audio-btn', 'history-download-transcript-btn', 'history-copy-public-link-btn'], ['txt', 'pdf', 'docx']],
    ['a media job exports DOCX but not PDF', { type: 'media', mediaRaw: { id: 'm1' } }, null, [], ['txt', 'docx']],
    ['a cloud transcript has a public link and both documents', { type: 'transcript', cloudTranscriptId: 't1' }, null, ['history-copy-public-link-btn'], ['txt', 'pdf', 'docx']],
  ];
  for (const [name, target, entry, shown, formats] of rows) {
    test(name, () => {
      const buttons = detailButtons(target, entry);
      assert.deepEqual(Object.keys(buttons.shown).filter((id) => buttons.shown[id]).sort(), [...shown].sort());
      assert.deepEqual(['txt', 'pdf', 'docx'].filter(buttons.exports), formats);
      assert.equal(buttons.enabled['history-copy-btn'], Boolean(target));
      assert.equal(buttons.enabled['history-replay-btn'], target?.type === 'session');
      assert.equal(buttons.exportable, Boolean(target));
    });
  }

  // Listed by its audio alone, as the library merges it: no history entry
  // for the moves, the copies, the exports or a delete to act on.
  test('a session that could not be saved offers nothing that needs its entry', () => {
    const target = { type: 'session', key: 'session:unsaved-r2', sessionId: null, session: { tokenCount: 0 }, cloudRaw: null, localRecording: { audioPath: '/rec/r2.wav' } };
    const buttons = detailButtons(target, { audioPath: '/rec/r2.wav' });
    assert.deepEqual(Object.keys(buttons.enabled).filter((id) => buttons.enabled[id]), []);
    assert.deepEqual(Object.keys(buttons.shown).filter((id) => buttons.shown[id]).sort(), ['history-open-live-btn', 'history-replay-btn']);
    assert.equal(buttons.exportable, false);
  });
});

describe('which lines the transcript shows', () => {
  const stored = { finalTokens: [], bookmarks: [{ lineIndex: 0 }], highlights: [] };
  const rows = [{ speaker: '1', original: 'From the tokens.', translated: '', startMs: 0, language: 'en' }];
  const cloudLine = { speaker: '2', original: 'From the cloud.', translated: '', timestamp: 0 };
  const cases = [
    ['a synced session shows its cloud copy\'s lines and bookmarks',
      { type: 'session', sessionId: 'h1', cloudRaw: { transcript: [cloudLine], bookmarks: [] } }, stored, null, 'From the cloud.', 0],
    ['a synced session whose copy has no lines shows the stored ones',
      { type: 'session', sessionId: 'h1', cloudRaw: { transcript: [], bookmarks: [] } }, stored, null, 'From the tokens.', 0],
    ['a local session shows its tokens\' lines and its own bookmarks', { type: 'session', sessionId: 'h1', cloudRaw: null }, stored, null, 'From the tokens.', 1],
    ['a cloud recording shows its lines', { type: 'cloud', cloudRaw: { transcript: [cloudLine] } }, null, null, 'From the cloud.', 0],
    ['a media job shows the fetched lines', { type: 'media', mediaRaw: {} }, null, [{ original: 'Fetched.' }], 'Fetched.', 0],
  ];
  for (const [name, target, detail, fetched, first, bookmarks] of cases) {
    test(name, () => {
      const shown = transcriptContent(target, detail, { fetched, rows: detail ? rows : null });
      assert.equal(shown.lines[0]?.original, first);
      assert.equal(shown.bookmarks.length, bookmarks);
      assert.equal(shown.lineKeys.length, shown.lines.length);
    });
  }

  test('word marks made in the live view for the same session win over the stored ones', () => {
    const mark = { word: 'tokens', language: 'en' };
    const live = { wordHighlightsSessionId: 'h1', wordHighlights: [mark] };
    const target = { type: 'session', sessionId: 'h1', cloudRaw: null };
    assert.deepEqual(transcriptContent(target, stored, { rows, live }).highlights, [mark]);
    assert.deepEqual(transcriptContent({ ...target, sessionId: 'h2' }, stored, { rows, live }).highlights, []);
  });
});
