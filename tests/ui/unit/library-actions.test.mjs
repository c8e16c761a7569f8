import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createLibrary, MISSING_AUDIO_EVERY_MS, MISSING_AUDIO_KEY, mediaJobLinksKey } from '../../../ui/main/library/screen.js';
import { createLibraryExports } from '../../../ui/main/library/exports.js';
import { mergeLibrary } from '../../../ui/main/library/merge.js';
import { accountOver } from '../support/account-api.mjs';

const T0 = Date.UTC(2026, 2, 10, 9);
const DAY = 86_400_000;
const okJson = (body, status = 200) => ({ ok: status >= 200 && status < 300, status, json: async () => body, blob: async () => new Blob(['x']) });
const tok = (text, startMs, over = {}) => ({ text, isFinal: true, startMs, endMs: startMs + 500, speaker: '1', language: 'en', translationStatus: null, ...over });
const summary = (id, over = {}) => ({ id, title: `Talk ${id}`, startedAtMs: T0, endedAtMs: T0 + 90_500, source: 'microphone', mode: 'transcribe_only', targetLanguage: null, ...over });

function memoryStorage() {
  const data = new Map();
  return { getItem: (k) => (data.has(k) ? data.get(k) : null), setItem: (k, v) => data.set(k, String(v)), data };
}

function memoryFile(data = {}) {
  let saves = 0;
  return { data, saves: () => saves, get: async (k) => structuredClone(data[k]), set: async (k, v) => { data[k] = structuredClone(v); }, save: async () => { saves += 1; } };
}

// The status line's texts and kinds as [text, kind].
function statusLine(statuses) {
  return {
    set textContent(text) { statuses.push([text, 'idle']); },
    set className(name) {
      const kind = name.split(' ').at(-1);
      statuses.at(-1)[1] = kind === 'small-text' ? 'idle' : kind;
    },
  };
}

// What the history and the assistant hand the list, doing nothing here; a
// case that watches one hands its own.
const ELSEWHERE = {
  loadRecordings: async () => undefined, recordingEntries: () => [], syncRecordings: async () => undefined, loadReadyRecaps: async () => null,
};

// The library over a fake invoke and fetch: `routes` answers requests by
// "METHOD path", `commands` answers invokes by name.
function harness({ routes = {}, commands = {}, entries = [], signedIn = true, owner = 'u1', confirm = true, now = T0 } = {}) {
  const log = [];
  const statuses = [];
  const world = { owner, generation: 1, now, signedIn };
  const file = memoryFile();
  const storage = memoryStorage();
  const library = createLibrary({
    ...ELSEWHERE,
    invoke: async (name, args) => {
      log.push([name, args]);
      const answer = commands[name];
      return typeof answer === 'function' ? answer(args) : answer ?? null;
    },
    account: accountOver(async (url, init) => {
      const method = init?.method ?? 'GET';
      log.push([method, url, init?.body ? JSON.parse(init.body) : null]);
      const route = routes[`${method} ${url}`];
      return route ? route(init) : okJson({}, 404);
    }),
    isSignedIn: () => world.signedIn,
    isOnline: () => true,
    currentOwner: () => world.owner,
    ownerGeneration: () => world.generation,
    recordingEntries: () => entries,
    storeFile: () => file,
    storage,
    el: (id) => (id === 'history-status' ? statusLine(statuses) : null),
    now: () => world.now,
    format: (key, values) => (values && 'error' in values ? `${key}: ${values.error}` : key),
    confirm: async (question) => {
      log.push(['confirm', question]);
      return confirm;
    },
    log: { warn: () => {} },
  });
  return { library, log, statuses, world, file, storage };
}

describe('sync all', () => {
  test('uploads the sessions neither linked to the index nor already in the account, in one request', async () => {
    const details = { h1: { summary: { ...summary('h1'), createdAtMs: T0 + 5 }, finalTokens: [tok('Hello.', 0)], provisionalTokens: [], bookmarks: [{ id: 'b' }], highlights: [] } };
    const h = harness({
      entries: [{ id: 'r2', historySessionId: 'h2' }],
      commands: {
        list_history_sessions: [summary('h1'), summary('h2'), summary('h3')],
        get_history_session: ({ id }) => details[id],
      },
      routes: {
        'GET /account/recordings/sync': () => okJson({ recordings: [{ serverId: 'c3', localId: 'h3' }] }),
        'POST /account/recordings/sync': () => okJson({ results: [{ localId: 'h1', serverId: 'c1' }] }),
      },
    });
    await h.library.syncAll();
    const post = h.log.find((e) => e[0] === 'POST');
    assert.equal(post[2].deviceId, 'desktop-app');
    assert.deepEqual(post[2].recordings.map((r) => r.localId), ['h1']);
    const [record] = post[2].recordings;
    assert.equal(record.duration, 90);
    assert.equal(record.recordedAt, new Date(T0 + 5).toISOString());
    assert.deepEqual(record.languages, { source: 'auto', target: null });
    assert.deepEqual(record.transcript, [{ speaker: '1', original: 'Hello.', translated: '', timestamp: 0, language: 'en' }]);
    assert.deepEqual(h.statuses.at(-1), ['history.syncCompleted', 'success']);
  });

  const failures = [
    ['a bad status', () => okJson({}, 503), 'Cloud sync failed (503)'],
    ['an entry with an error', () => okJson({ results: [{ localId: 'h1', error: 'quota' }] }), 'Cloud sync failed (quota)'],
  ];
  for (const [name, post, detail] of failures) {
    test(`${name} fails the sync`, async () => {
      const h = harness({
        commands: { list_history_sessions: [summary('h1')], get_history_session: summary('h1') },
        routes: { 'GET /account/recordings/sync': () => okJson({ recordings: [] }), 'POST /account/recordings/sync': post },
      });
      await h.library.syncAll();
      assert.deepEqual(h.statuses.at(-1), [`history.syncFailed: ${detail}`, 'error']);
    });
  }

  test('no local session: says so and asks the account nothing', async () => {
    const h = harness({ commands: { list_history_sessions: [] } });
    await h.library.syncAll();
    assert.deepEqual(h.statuses.at(-1), ['history.noLocalSessions', 'info']);
    assert.equal(h.log.filter((e) => e[0] === 'GET' || e[0] === 'POST').length, 0);
  });

  test('an owner change during the run abandons it silently', async () => {
    const h = harness({
      commands: { list_history_sessions: [summary('h1')], get_history_session: () => { h.world.generation += 1; return summary('h1'); } },
      routes: { 'GET /account/recordings/sync': () => okJson({ recordings: [] }) },
    });
    await h.library.syncAll();
    assert.equal(h.log.some((e) => e[0] === 'POST'), false);
    assert.notEqual(h.statuses.at(-1)?.[1], 'error');
  });
});

describe('missing-audio restore', () => {
  const routes = (posts) => ({
    'GET /account/recordings/missing-audio': () => okJson({ recordings: [{ localId: 'r1' }, { localId: 'r2' }, { localId: 'gone' }] }),
    'POST /account/recordings/restore-audio': (init) => {
      posts.push(JSON.parse(init.body));
      return okJson({ ok: true }, JSON.parse(init.body).localId === 'r2' ? 500 : 200);
    },
  });

  test('supplies the audio it has, skips failures and runs at most every six hours per owner', async () => {
    const posts = [];
    const h = harness({
      routes: routes(posts),
      entries: [{ id: 'r1', audioPath: '/a/1.wav' }, { id: 'r2', audioPath: '/a/2.wav' }],
      commands: { read_audio_file_base64_cmd: ({ path }) => `b64:${path}` },
    });
    assert.equal(await h.library.restoreMissingAudio(), 1);
    assert.deepEqual(posts.map((p) => [p.localId, p.mimeType, p.audioBase64]), [['r1', 'audio/wav', 'b64:/a/1.wav'], ['r2', 'audio/wav', 'b64:/a/2.wav']]);
    assert.equal(h.storage.getItem(`${MISSING_AUDIO_KEY}u1`), String(T0));
    h.world.now = T0 + MISSING_AUDIO_EVERY_MS - 1;
    assert.equal(await h.library.restoreMissingAudio(), 0);
    assert.equal(posts.length, 2);
    h.world.owner = 'u2';
    await h.library.restoreMissingAudio();
    assert.equal(posts.length, 4);
  });

  test('a sign-out stops the run and leaves the time unset', async () => {
    const posts = [];
    const h = harness({
      routes: routes(posts),
      entries: [{ id: 'r1', audioPath: '/a/1.wav' }, { id: 'r2', audioPath: '/a/2.wav' }],
      commands: { read_audio_file_base64_cmd: () => { h.world.signedIn = false; return 'x'; } },
    });
    await h.library.restoreMissingAudio();
    assert.equal(posts.length, 0);
    assert.equal(h.storage.getItem(`${MISSING_AUDIO_KEY}u1`), null);
  });
});

describe('retention', () => {
  // The library with only the retention field and a listed session 40 days old.
  async function retention(value, answer = true) {
    const log = [];
    const input = { value };
    const lib = createLibrary({
      ...ELSEWHERE,
      invoke: async (name, args) => {
        log.push([name, args]);
        if (name === 'list_history_sessions') return [summary('h1', { startedAtMs: T0 - 40 * DAY })];
        return name === 'apply_history_retention' ? 2 : null;
      },
      el: (id) => (id === 'history-retention-input' ? input : null),
      confirm: async (question) => {
        log.push(['confirm', question]);
        return answer;
      },
      format: (key, values) => `${key} ${JSON.stringify(values)}`,
      now: () => T0,
    });
    await lib.reloadLocal();
    log.length = 0;
    await lib.applyRetention();
    return { log, input };
  }

  const cases = [
    ['0 deletes nothing and asks nothing', '0', null, null],
    ['an unreadable value counts as 0', 'soon', null, null],
    ['5000 is clamped to 3650', '5000', 3650, 0],
    ['30 asks with the count of older listed sessions and applies', '30', 30, 1],
  ];
  for (const [name, value, days, count] of cases) {
    test(name, async () => {
      const { log, input } = await retention(value);
      const asked = log.filter((e) => e[0] === 'confirm');
      const applied = log.filter((e) => e[0] === 'apply_history_retention');
      if (days === null) {
        assert.deepEqual(log, []);
        return;
      }
      assert.equal(asked.length, 1);
      assert.equal(asked[0][1].body, `recordings.retentionConfirmBody ${JSON.stringify({ days, count })}`);
      assert.deepEqual(applied[0][1], { retentionDays: days });
      assert.equal(input.value, String(days));
    });
  }

  test('declining the question deletes nothing', async () => {
    const { log } = await retention('7', false);
    assert.deepEqual(log.map((e) => e[0]), ['confirm']);
  });
});

describe('selection', () => {
  test('a selected cloud row that merges into its local session hands the selection to the session', async () => {
    const selected = [];
    const lib = createLibrary({
      ...ELSEWHERE,
      invoke: async (name) => (name === 'list_history_sessions' ? [summary('h1')] : null),
      account: accountOver(async () => okJson({ recordings: [{ serverId: 'c1', localId: 'h1', title: 'Talk h1', recordedAt: new Date(T0).toISOString() }] })),
      isSignedIn: () => true,
      currentOwner: () => 'u1',
      detail: { select: (item) => selected.push(item.key), refreshItem: () => {}, clear: () => selected.push('cleared') },
      log: { warn: () => {} },
    });
    await lib.refreshCloud();
    assert.deepEqual(selected, ['cloud:c1']);
    await lib.reloadLocal();
    assert.deepEqual(selected, ['cloud:c1', 'session:h1']);
    assert.equal(lib.selected().key, 'session:h1');
  });

  test('another screen opens an entry by its key; an unknown key leaves the selection', async () => {
    const selected = [];
    const lib = createLibrary({
      ...ELSEWHERE,
      invoke: async (name) => (name === 'list_history_sessions' ? [summary('h1'), summary('h2', { startedAtMs: T0 - DAY })] : null),
      detail: { select: (item) => selected.push(item.key), refreshItem: () => {}, clear: () => selected.push('cleared') },
      log: { warn: () => {} },
    });
    await lib.reloadLocal();
    assert.equal(lib.open('session:h2'), true);
    assert.equal(lib.open('call:k-404'), false);
    assert.deepEqual(selected, ['session:h1', 'session:h2']);
    assert.equal(lib.selected().key, 'session:h2');
  });
});

describe('ready recaps', () => {
  test('the full reload asks for its sessions\' ids; a failed lookup keeps the badges', async () => {
    const asked = [];
    const answers = [new Set(['h2']), null];
    const lib = createLibrary({
      ...ELSEWHERE,
      invoke: async (name) => (name === 'list_history_sessions' ? [summary('h1'), summary('h2')] : null),
      loadReadyRecaps: async (ids) => {
        asked.push(ids);
        return answers.shift();
      },
      log: { warn: () => {} },
    });
    const badged = () => lib.items().filter((i) => i.hasAiSummary).map((i) => i.key);
    await lib.reload();
    assert.deepEqual(badged(), ['session:h2']);
    await lib.reload();
    assert.deepEqual(badged(), ['session:h2']);
    assert.deepEqual(asked, [['h1', 'h2'], ['h1', 'h2']]);
  });
});

describe('media job links', () => {
  test('the link setter writes the owner\'s links back and saves the store file', async () => {
    const h = harness();
    h.file.data[mediaJobLinksKey('u1')] = { j0: 'h0' };
    await h.library.setMediaJobLink('j1', 'h1');
    assert.deepEqual(h.file.data[mediaJobLinksKey('u1')], { j0: 'h0', j1: 'h1' });
    assert.equal(h.file.saves(), 1);
    h.world.owner = null;
    await h.library.setMediaJobLink('j2', 'h2');
    assert.equal(h.file.saves(), 1);
  });
});

describe('exports of the selected item', () => {
  const cloudItem = mergeLibrary({
    cloud: [{ serverId: 'c1', title: 'Cloud: a/b?', recordedAt: new Date(T0).toISOString(), hasAudio: true, transcript: [{ speaker: 'Ann', original: 'Hi', translated: 'Chào', startMs: 65_250 }] }],
  }, { t: (k) => k, format: (k) => k, formatDate: () => '', languageName: (c) => c })[0];
  const sessionItem = mergeLibrary({ sessions: [summary('h1')] }, { t: (k) => k, format: (k) => k, formatDate: () => '', languageName: (c) => c })[0];

  function exportsHarness({ item = cloudItem, saveAnswer = true, confirm = true, routes = {}, detail = null, clipboard = null } = {}) {
    const log = [];
    const statuses = [];
    const saved = [];
    const api = createLibraryExports({
      invoke: async (name, args) => {
        log.push([name, args]);
        return name === 'get_history_session' ? structuredClone(detail) : null;
      },
      account: accountOver(async (url, init) => {
        log.push([init?.method ?? 'GET', url]);
        const route = routes[`${init?.method ?? 'GET'} ${url}`];
        return route ? route() : okJson({}, 404);
      }),
      isSignedIn: () => true,
      library: () => ({ status: (t, k) => statuses.push([t, k]), selected: () => item, fetchLines: async () => [] }),
      saveBlob: async (blob, name) => {
        saved.push([name, await blob.text()]);
        return saveAnswer;
      },
      writeClipboard: async (text) => {
        const value = await text;
        log.push(['clipboard', value]);
        if (clipboard) throw clipboard;
      },
      openExternal: async (url) => log.push(['open', url]),
      confirm: async () => confirm,
      setTimeout: () => {},
      now: () => T0,
      log: { warn: () => {} },
    });
    return { api, log, statuses, saved };
  }

  test('TXT of a cloud recording: its lines, a safe file name and the saved message', async () => {
    const h = exportsHarness();
    await h.api.exportItem('txt');
    assert.deepEqual(h.saved, [['Cloud- a-b--2026-03-10.txt', '[00:01:05,250] Ann: Hi\n  -> Chào']]);
    assert.deepEqual(h.statuses.at(-1), ['settings.exportSuccessFeedback: Cloud- a-b--2026-03-10.txt', 'success']);
  });

  test('a cancelled save dialog says nothing', async () => {
    const h = exportsHarness({ saveAnswer: false });
    await h.api.exportItem('srt');
    assert.deepEqual(h.statuses, []);
  });

  // Actions that show a progress line first: a cancelled save clears it.
  const fileAnswer = () => ({ ok: true, status: 200, blob: async () => new Blob(['x']) });
  for (const [name, run, progress] of [
    ['a PDF export', (api) => api.exportItem('pdf'), 'history.exportingServerFile'],
    ['a cloud audio download', (api) => api.downloadCloudAudio(), 'history.downloadingAudio'],
    ['a cloud transcript download', (api) => api.downloadCloudTranscript(), 'history.preparingTranscript'],
  ]) {
    test(`a cancelled save of ${name} clears its progress line`, async () => {
      const h = exportsHarness({
        saveAnswer: false,
        routes: { 'GET /account/recordings/c1/transcript/export?format=pdf': fileAnswer, 'GET /account/recordings/c1/audio': fileAnswer },
      });
      await run(h.api);
      assert.equal(h.saved.length, 1);
      assert.deepEqual(h.statuses, [[progress, 'info'], ['', 'idle']]);
    });
  }

  test('a speaker without tokens saves nothing and says so', async () => {
    const h = exportsHarness({ item: sessionItem, detail: { ...summary('h1'), finalTokens: [tok('a', 0)], provisionalTokens: [] } });
    await h.api.exportItem('txt', { speaker: '7' });
    assert.deepEqual(h.saved, []);
    assert.deepEqual(h.statuses.at(-1), ['history.noSpeakerTokens', 'info']);
  });

  test('side copies: JSON includes the provisional tokens, TXT does not', async () => {
    const detail = { summary: summary('h1'), finalTokens: [tok('a', 0)], provisionalTokens: [tok('b', 900, { isFinal: false })] };
    for (const [format, include] of [['json', true], ['txt', false]]) {
      const h = exportsHarness({ item: sessionItem, detail });
      await h.api.exportItem(format);
      await new Promise((r) => setImmediate(r));
      const [[, { payload }]] = h.log.filter((e) => e[0] === 'export_transcript');
      assert.equal(payload.includeProvisional, include);
      assert.equal(payload.provisionalTokens.length, 1);
      assert.equal(payload.format, format);
      if (format === 'json') {
        const doc = JSON.parse(h.saved[0][1]);
        assert.equal(doc.provisionalTokens.length, 1);
        assert.deepEqual([doc.sessionTitle, doc.startedAt], ['Talk h1', new Date(T0).toISOString()]);
      }
      assert.match(h.saved[0][0], /^Talk h1-2026-03-10\./);
    }
  });

  test('a share link is created only after the question', async () => {
    const routes = { 'POST /account/recordings/c1/share-link': () => okJson({ shareUrl: 'https://share.example/x' }) };
    const declined = exportsHarness({ confirm: false, routes });
    await declined.api.copyPublicLink();
    assert.equal(declined.log.length, 0);
    const h = exportsHarness({ routes });
    await h.api.copyPublicLink();
    assert.deepEqual(h.log.at(-1), ['clipboard', 'https://share.example/x']);
    assert.deepEqual(h.statuses.at(-1), ['history.publicLinkCopied', 'success']);
  });

  test('a share answer without a URL fails', async () => {
    const h = exportsHarness({ routes: { 'POST /account/recordings/c1/transcript/share-link': () => okJson({}) } });
    await h.api.copyTranscriptLink();
    assert.deepEqual(h.statuses.at(-1), ['history.shareLinkFailed', 'error']);
  });

  test('the AI hand-off copies the preface and the document, then opens the chat', async () => {
    const h = exportsHarness();
    await h.api.handOff('claude');
    const copied = h.log.find((e) => e[0] === 'clipboard')[1];
    assert.ok(copied.startsWith('recordings.aiHandoffPreface\n\n# Cloud: a/b?'));
    assert.ok(copied.endsWith('[00:01:05] Ann: Hi\n→ Chào'));
    assert.deepEqual(h.log.at(-1), ['open', 'https://claude.ai/new']);
  });

  test('an empty transcript hands off nothing', async () => {
    const h = exportsHarness({ item: sessionItem, detail: { ...summary('h1'), finalTokens: [], provisionalTokens: [] } });
    await h.api.handOff('gemini');
    assert.equal(h.log.some((e) => e[0] === 'open'), false);
    assert.deepEqual(h.statuses.at(-1), ['recordings.nothingToExport', 'info']);
  });
});

describe('search of what was said', () => {
  test('the box asks the history with the selects once typing pauses; a late answer for an earlier text is dropped', async () => {
    const input = Object.assign(new EventTarget(), { value: '' });
    const asked = [];
    const lib = createLibrary({
      ...ELSEWHERE,
      invoke: async (name, { query }) => {
        if (name !== 'list_history_sessions') return null;
        if (!query.search) return [summary('h1'), summary('h2')];
        let answer;
        const pending = new Promise((resolve) => { answer = resolve; });
        asked.push({ query, answer });
        return pending;
      },
      el: (id) => ({ 'history-search-input': input })[id] ?? null,
      log: { warn: () => {} },
    });
    lib.bind();
    await lib.reloadLocal();
    const type = async (text) => {
      input.value = text;
      input.dispatchEvent(new Event('input'));
      await new Promise((resolve) => setTimeout(resolve, 200));
    };
    await type(' Reg');
    await type('Regional');
    assert.deepEqual(asked.map((a) => a.query), [{ limit: 50, search: 'reg' }, { limit: 50, search: 'regional' }]);
    // The later text's answer: a session beyond the newest ones, and one of them.
    asked[1].answer([summary('h9', { startedAtMs: T0 - 400 * DAY, matchPreview: 'the regional numbers' }), summary('h2', { matchPreview: 'regional office' })]);
    await new Promise((resolve) => setTimeout(resolve, 10));
    asked[0].answer([summary('h7', { matchPreview: 'regular' })]);
    await new Promise((resolve) => setTimeout(resolve, 10));
    const found = () => lib.items().map((i) => [i.key, i.session.foundFor ?? null, i.session.matchPreview ?? null]);
    assert.deepEqual(found(), [['session:h1', null, null], ['session:h2', 'regional', 'regional office'], ['session:h9', 'regional', 'the regional numbers']]);

    await type('  ');
    assert.equal(asked.length, 2, 'an empty box asks nothing');
    assert.deepEqual(found(), [['session:h1', null, null], ['session:h2', null, null]]);
  });
});
