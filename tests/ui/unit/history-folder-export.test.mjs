import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  createFolderExport, parseExportError, cleanTitle, itemFolder, monthFolder, isDue, exportSummary, retryWaitMs,
  metaJson, transcriptJson,
} from '../../../ui/main/history/folder-export.js';

process.env.TZ = 'UTC';
const MIN = 60_000;
const TEN = Date.UTC(2026, 2, 5, 10, 0);

const entry = (id, startedAtMs, over = {}) => ({
  id, historySessionId: `h-${id}`, title: `Talk ${id}`, audioPath: `/rec/${id}.wav`, startedAtMs, endedAtMs: startedAtMs + MIN,
  durationMs: MIN, sourceLanguage: 'en', targetLanguage: null, mode: 'transcribe_only', ownerId: 'u1', ...over,
});

// The export commands against a fake: `fail` maps a command to a function of
// its request that may throw; writes and timers are recorded.
function harness({ entries = [], fail = {}, stored = {}, answers = {}, pendingNear = () => false } = {}) {
  const data = structuredClone(stored);
  const world = { owner: 'u1', generation: 1, clock: TEN, timers: [], folder: '/drive' };
  const calls = [];
  const gates = {};
  const fx = createFolderExport({
    storeFile: () => ({
      get: async (key) => structuredClone(data[key]),
      set: async (key, value) => { data[key] = structuredClone(value); },
      save: async () => {},
    }),
    now: () => world.clock,
    setTimeout: (fn, ms) => { world.timers.push({ fn, ms, live: true }); return world.timers.length; },
    clearTimeout: (id) => { if (world.timers[id - 1]) world.timers[id - 1].live = false; },
    currentOwner: () => world.owner,
    ownerGeneration: () => world.generation,
    entries: () => entries,
    screenRecordingPendingNear: pendingNear,
    chooseFolder: async () => world.folder,
    t: (key) => (key === 'desktopQueue.untitled' ? 'Untitled' : key),
    format: (key, values) => `${key} ${JSON.stringify(values)}`,
    el: () => null,
    log: { warn() {} },
    invoke: async (name, args) => {
      calls.push([name, args]);
      if (gates[name]) await gates[name];
      if (fail[name]) fail[name](args.request ?? args);
      if (answers[name]) return answers[name](args);
      if (name === 'get_history_session') return { finalTokens: [], bookmarks: [] };
      if (name === 'recording_export_write') return { dir: `${args.request.root}/${args.request.month}/${args.request.folder}`, hasVideo: Boolean(args.request.videoPath) };
      return null;
    },
  });
  const written = () => calls.filter((c) => c[0] === 'recording_export_write').map((c) => c[1].request.id);
  const waits = () => world.timers.filter((t) => t.live).map((t) => t.ms);
  const fireTimer = async () => {
    const timer = world.timers.find((t) => t.live);
    timer.live = false;
    timer.fn();
    await settle();
  };
  const hold = (name) => {
    let release;
    gates[name] = new Promise((resolve) => { release = resolve; });
    return () => { delete gates[name]; release(); };
  };
  return { fx, data, world, calls, written, waits, fireTimer, hold };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

describe('which recordings are exported', () => {
  test('a folder chosen at 10:00 exports newer recordings at once and older ones on request', async () => {
    const h = harness({ entries: [entry('old', TEN - MIN), entry('new', TEN + MIN)] });
    await h.fx.chooseFolder();
    assert.deepEqual(h.written(), ['new']);
    assert.deepEqual(h.fx.state().records.items.old, undefined);
    await h.fx.run('all');
    assert.deepEqual(h.written(), ['new', 'old']);
    assert.equal(h.data['folderExportRecords:u1'].items.old.state, 'exported');
    assert.deepEqual(h.data['folderExportSettings:u1'], { folder: '/drive', enabledAtMs: TEN });
  });

  test('the same folder keeps its records, another folder exports again', async () => {
    const h = harness({ entries: [entry('a', TEN + MIN)] });
    await h.fx.chooseFolder();
    await h.fx.chooseFolder();
    assert.deepEqual(h.written(), ['a']);
    h.world.folder = '/other';
    await h.fx.chooseFolder();
    assert.deepEqual(h.written(), ['a', 'a']);
    assert.equal(h.calls.filter((c) => c[0] === 'recording_export_remember_folder').length, 3);
  });

  test('due rules by record and kind of run', () => {
    const e = entry('x', TEN);
    const cases = [
      [{ state: 'exported' }, 'all', false],
      [{ state: 'error', error: 'source_missing' }, 'new', false],
      [{ state: 'error', error: 'source_missing' }, 'all', true],
      [{ state: 'error', error: 'unknown' }, 'new', true],
      [{ state: 'pending' }, 'new', true],
      [undefined, 'new', true],
    ];
    for (const [record, kind, due] of cases) assert.equal(isDue(e, record, kind, TEN), due, JSON.stringify([record, kind]));
    assert.equal(isDue(e, undefined, 'new', TEN + 1), false);
    assert.equal(isDue(e, undefined, 'all', TEN + 1), true);
  });

  test('a deleted history entry is source_missing: no retry wait, and "all" tries it again', async () => {
    const h = harness({ entries: [entry('gone', TEN + MIN)], fail: { get_history_session: () => { throw new Error('not found'); } } });
    await h.fx.chooseFolder();
    assert.deepEqual(h.fx.state().records.items.gone, { state: 'error', error: 'source_missing', errorDetail: null });
    assert.deepEqual(h.waits(), []);
    assert.equal(h.fx.state().firstError, null);
    await h.fx.run('new');
    assert.equal(h.calls.filter((c) => c[0] === 'get_history_session').length, 1);
    await h.fx.run('all');
    assert.equal(h.calls.filter((c) => c[0] === 'get_history_session').length, 2);
  });
});

describe('the run and its waits', () => {
  test('failed runs wait 30 s, 1, 2, 5 and then 10 minutes; a good run resets the waits', async () => {
    let broken = true;
    const h = harness({ entries: [entry('a', TEN + MIN)], fail: { recording_export_check_folder: () => { if (broken) throw new Error('folder_missing'); } } });
    await h.fx.chooseFolder();
    const seen = [h.waits()[0]];
    for (let i = 0; i < 5; i += 1) {
      await h.fireTimer();
      seen.push(h.waits()[0]);
    }
    assert.deepEqual(seen, [30_000, 60_000, 120_000, 300_000, 600_000, 600_000]);
    assert.equal(h.fx.state().stopping, 'folder_missing');
    broken = false;
    await h.fireTimer();
    assert.deepEqual([h.waits(), h.fx.state().failures, h.fx.state().stopping], [[], 0, null]);
    assert.deepEqual(h.written(), ['a']);
  });

  test('a stopping code ends the item loop; other failures mark their item and the run goes on', async () => {
    const cases = [
      ['disk full stops', 'disk_full', ['a'], 'disk_full', null],
      ['not writable stops', 'not_writable: /drive', ['a'], 'not_writable', null],
      ['unknown goes on', 'io: broken pipe', ['a', 'b'], null, { code: 'unknown', detail: 'broken pipe' }],
      ['not built yet goes on', 'recording_export_write is not available yet', ['a', 'b'], null, { code: 'unknown', detail: 'recording_export_write is not available yet' }],
    ];
    for (const [name, text, tried, stopping, firstError] of cases) {
      const h = harness({ entries: [entry('a', TEN + MIN), entry('b', TEN + 2 * MIN)], fail: { recording_export_write: () => { throw new Error(text); } } });
      await h.fx.chooseFolder();
      assert.deepEqual(h.written(), tried, name);
      assert.deepEqual([h.fx.state().stopping, h.fx.state().firstError], [stopping, firstError], name);
      assert.deepEqual(h.waits(), [30_000], name);
      assert.equal(h.fx.state().records.items.a.state, 'error', name);
    }
  });

  test('requests made during a run become one run right after it, "all" beating "new"', async () => {
    const h = harness({ entries: [entry('old', TEN - MIN), entry('new', TEN + MIN)] });
    const release = h.hold('recording_export_check_folder');
    const first = h.fx.chooseFolder();
    await settle();
    void h.fx.run('new');
    void h.fx.run('all');
    void h.fx.run('new');
    release();
    await first;
    await settle();
    assert.equal(h.calls.filter((c) => c[0] === 'recording_export_check_folder').length, 2);
    assert.deepEqual(h.written(), ['new', 'old']);
  });

  test('an owner change stops the run quietly and writes nothing more', async () => {
    const h = harness({ entries: [entry('a', TEN + MIN), entry('b', TEN + 2 * MIN)] });
    const release = h.hold('recording_export_write');
    const run = h.fx.chooseFolder();
    await settle();
    await settle();
    h.world.generation += 1;
    release();
    await run;
    assert.deepEqual(h.written(), ['a']);
    assert.deepEqual(h.waits(), []);
  });

  test('stop keeps the records and clears the retry', async () => {
    const h = harness({ entries: [entry('a', TEN + MIN)], fail: { recording_export_check_folder: () => { throw new Error('folder_missing'); } } });
    await h.fx.chooseFolder();
    await h.fx.stop();
    assert.deepEqual([h.waits(), h.fx.state().config], [[], { folder: null, enabledAtMs: 0 }]);
    assert.deepEqual(h.data['folderExportRecords:u1'].folder, '/drive');
  });

  test('loading an owner turns an interrupted export back into pending and runs', async () => {
    const h = harness({
      entries: [entry('a', TEN - MIN)],
      stored: {
        'folderExportSettings:u1': { folder: '/drive', enabledAtMs: TEN - 5 * MIN },
        'folderExportRecords:u1': { folder: '/drive', items: { a: { state: 'exporting' } } },
      },
    });
    await h.fx.load();
    assert.deepEqual(h.written(), ['a']);
    assert.equal(h.data['folderExportRecords:u1'].items.a.state, 'exported');
  });
});

describe('screen videos', () => {
  test('a video still being recorded is waited for, added later, or given up after 15 minutes', async () => {
    const cases = [
      ['appears 10 minutes later', 10 * MIN, true, { hasVideo: true, videoPending: false }, 1],
      ['never appears', 16 * MIN, false, { hasVideo: false, videoPending: false }, 0],
    ];
    for (const [name, later, appears, want, adds] of cases) {
      let video = null;
      // A screen recording that started with the item is still being finished.
      const h = harness({
        entries: [entry('a', TEN + MIN)],
        answers: { screen_recording_for_history: () => video, screen_recording_list: () => [] },
        pendingNear: () => true,
      });
      await h.fx.chooseFolder();
      assert.deepEqual(h.waits(), [15_000], name);
      assert.equal(h.fx.state().records.items.a.videoPending, true, name);
      h.world.clock = TEN + 2 * MIN + later;
      if (appears) video = { filePath: '/rec/a.mp4' };
      await h.fireTimer();
      const record = h.fx.state().records.items.a;
      assert.deepEqual({ hasVideo: record.hasVideo, videoPending: record.videoPending }, want, name);
      assert.equal(h.calls.filter((c) => c[0] === 'recording_export_add_video').length, adds, name);
      assert.deepEqual(h.waits(), [], name);
    }
  });
});

describe('names and files', () => {
  test('folder names come from the local start time and the cleaned title', () => {
    const at = Date.UTC(2026, 0, 9, 7, 5);
    const cases = [
      ['Weekly sync', '2026-01-09 07.05 - Weekly sync'],
      ['a/b\\c:d*e?f"g<h>i|j', '2026-01-09 07.05 - a b c d e f g h i j'],
      ['  many   blanks\tand\nlines  ', '2026-01-09 07.05 - many blanks and lines'],
      ['/:*?', '2026-01-09 07.05 - Untitled'],
      ['ends with dots...  ', '2026-01-09 07.05 - ends with dots'],
      ['..', '2026-01-09 07.05 - Untitled'],
      ['x'.repeat(100), `2026-01-09 07.05 - ${'x'.repeat(80)}`],
    ];
    for (const [title, want] of cases) assert.equal(itemFolder(at, title, 'Untitled'), want, title);
    assert.equal(monthFolder(at), '2026-01');
    assert.equal(cleanTitle('', 'Untitled'), 'Untitled');
  });

  test('error codes read from a command text', () => {
    const cases = [
      ['folder_missing', 'folder_missing', null],
      ['disk_full: no space left', 'disk_full', null],
      ['  source_missing  ', 'source_missing', null],
      ['not_writable_now', 'unknown', 'not_writable_now'],
      ['io: permission denied', 'unknown', 'permission denied'],
      ['', 'unknown', null],
      ['x'.repeat(300), 'unknown', 'x'.repeat(200)],
    ];
    for (const [text, code, detail] of cases) assert.deepEqual(parseExportError(new Error(text)), { code, detail }, text);
  });

  test('the retry wait for each count of failed runs', () => {
    assert.deepEqual([1, 2, 3, 4, 5, 6, 20].map(retryWaitMs), [30_000, 60_000, 120_000, 300_000, 600_000, 600_000, 600_000]);
  });

  test('the meta and transcript files', () => {
    const call = entry('c', TEN, { call: { roomCode: 'R', invitationId: null }, targetLanguage: 'de' });
    const meta = JSON.parse(metaJson(call, false, TEN));
    assert.deepEqual(meta, {
      version: 1, recordingId: 'c', title: 'Talk c', startedAt: new Date(TEN).toISOString(), sourceLanguage: 'en', targetLanguage: 'de',
      app: 'Parlevo Desktop', endedAt: new Date(TEN + MIN).toISOString(), durationMs: MIN, mode: 'transcribe_only', hasVideo: false,
      source: 'call', roomCode: 'R', invitationId: null, localSave: true,
    });
    assert.equal(metaJson(call, true, TEN).split('\n')[1], '  "version": 1,');
    const doc = JSON.parse(transcriptJson(entry('t', TEN, { sourceLanguage: '' }), {
      finalTokens: [{ text: 'Hi.', isFinal: true, startMs: 3, speaker: '1', isEndpoint: true }], bookmarks: null,
    }, {}));
    assert.deepEqual([doc.sourceLanguage, doc.targetLanguage, doc.bookmarks], ['auto', null, []]);
    assert.deepEqual(doc.lines, [{ speaker: '1', original: 'Hi.', translated: '', startMs: 3, language: null }]);
  });

  test('the summary counts over the owner index', () => {
    const list = [entry('a', TEN), entry('b', TEN), entry('c', TEN), entry('d', TEN - 1), entry('e', TEN + 1)];
    const records = { a: { state: 'exported' }, b: { state: 'error' }, c: { state: 'pending' } };
    assert.deepEqual(exportSummary(list, records, TEN), { exported: 1, waiting: 2, failed: 1, older: 1 });
  });
});
