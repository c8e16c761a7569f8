import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { classifyUploadResponse, RecordingUploadQueue } from '../../../ui/main/screen-recording/upload.js';
import { accountAnswering } from '../support/account-api.mjs';

const SERVER_ID = 'srv-1';
const BASE = `/account/recordings/${SERVER_ID}`;
const part = (seq, isLast = false) => ({ seq, path: `/parts/p${seq}`, size: 10, isLast });

// A queue over a fake account: `answers` maps "METHOD path" to a list of
// answers used in turn (the last one repeats); an Error in the list is thrown.
function harness({ answers = {}, unreadable = [], ...options } = {}) {
  const requests = [];
  const sleeps = [];
  const discarded = [];
  const stops = [];
  const used = new Map();
  const recordings = accountAnswering(async (method, path, body) => {
    const key = `${method} ${path}`;
    requests.push(key);
    const list = answers[key] ?? [{ status: 200, body: null }];
    const n = used.get(key) ?? 0;
    used.set(key, n + 1);
    const answer = list[Math.min(n, list.length - 1)];
    if (answer instanceof Error) throw answer;
    if (method === 'PUT') assert.ok(body.bytes instanceof Uint8Array);
    return answer;
  }).recordings;
  const queue = new RecordingUploadQueue({
    video: {
      open: (video) => recordings.openVideo(SERVER_ID, video),
      part: (seq, bytes) => recordings.putVideoPart(SERVER_ID, seq, bytes),
      finalize: () => recordings.finalizeVideo(SERVER_ID),
    },
    readPart: async (path) => {
      if (unreadable.includes(path)) throw new Error('gone');
      return new Uint8Array([1, 2, 3]);
    },
    discardPart: async (path) => {
      discarded.push(path);
    },
    sleep: async (ms) => {
      sleeps.push(ms);
    },
    onStopped: (reason) => stops.push(reason),
    ...options,
  });
  const settle = async () => {
    while (queue.draining) await queue.draining;
  };
  return { queue, requests, sleeps, discarded, stops, settle };
}

const puts = (requests) => requests.filter((r) => r.startsWith('PUT')).map((r) => Number(r.split('/').pop()));

test('classifyUploadResponse', () => {
  const cases = [
    [{ status: 200, body: null }, 'ok'],
    [{ status: 204, body: null }, 'ok'],
    [{ status: 299, body: {} }, 'ok'],
    [{ status: 503, body: { error: 'VIDEO_STORAGE_UNAVAILABLE' } }, 'unavailable'],
    [{ status: 400, body: { error: null, code: 'VIDEO_STORAGE_UNAVAILABLE' } }, 'unavailable'],
    [{ status: 500, body: { error: 'OTHER', code: 'VIDEO_STORAGE_UNAVAILABLE' } }, 'retry'],
    [{ status: 503, body: ['VIDEO_STORAGE_UNAVAILABLE'] }, 'retry'],
    [{ status: 408, body: null }, 'retry'],
    [{ status: 425, body: null }, 'retry'],
    [{ status: 429, body: null }, 'retry'],
    [{ status: 599, body: null }, 'retry'],
    [{ status: 400, body: null }, 'rejected'],
    [{ status: 401, body: null }, 'rejected'],
    [{ status: 404, body: 'VIDEO_STORAGE_UNAVAILABLE' }, 'rejected'],
    [{ status: 302, body: null }, 'rejected'],
  ];
  for (const [response, want] of cases) assert.equal(classifyUploadResponse(response), want, JSON.stringify(response));
});

describe('retries of one part while the recording runs', () => {
  const cases = [
    ['503 then 200 is retried', [{ status: 503 }, { status: 200 }], [1000], []],
    ['429 three times then 200 waits 1, 2 and 4 s', [{ status: 429 }, { status: 429 }, { status: 429 }, { status: 200 }], [1000, 2000, 4000], []],
    ['a network failure is retried', [new Error('offline'), { status: 200 }], [1000], []],
    ['waits grow to 30 s and stay there, with no attempt limit', [...Array(8).fill({ status: 500 }), { status: 200 }],
      [1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000], []],
    ['400 stops at once', [{ status: 400 }], [], ['rejected']],
    ['the storage being unavailable stops at once', [{ status: 503, body: { error: 'VIDEO_STORAGE_UNAVAILABLE' } }], [], ['unavailable']],
  ];
  for (const [name, answers, wantSleeps, wantStops] of cases) {
    test(name, async () => {
      const h = harness({ answers: { [`PUT ${BASE}/video/parts/1`]: answers } });
      assert.equal(await h.queue.open({}), true);
      h.queue.enqueue(part(1));
      await h.settle();
      assert.deepEqual(h.sleeps, wantSleeps);
      assert.deepEqual(h.stops, wantStops);
      assert.deepEqual(h.discarded, ['/parts/p1'], 'the part file goes once sent or given up');
      assert.equal(h.queue.state, wantStops.length ? 'stopped' : 'uploading');
    });
  }
});

test('after finish a part gets the final attempts only, then the upload gives up', async () => {
  const h = harness({ answers: { [`PUT ${BASE}/video/parts/1`]: [{ status: 503 }] } });
  await h.queue.open({});
  h.queue.ended = true;
  h.queue.enqueue(part(1, true));
  assert.equal(await h.queue.finish(), false);
  assert.equal(puts(h.requests).length, 6);
  assert.deepEqual(h.sleeps, [1000, 2000, 4000, 8000, 16000]);
  assert.deepEqual(h.stops, ['gave_up']);
  assert.ok(!h.requests.includes(`POST ${BASE}/video/finalize`));
});

test('opening is sent once and a failed opening stops with its reason', async () => {
  const cases = [
    [[{ status: 201 }], true, []],
    [[{ status: 500 }], false, ['gave_up']],
    [[{ status: 403 }], false, ['rejected']],
    [[{ status: 503, body: { code: 'VIDEO_STORAGE_UNAVAILABLE' } }], false, ['unavailable']],
  ];
  for (const [answers, want, stops] of cases) {
    const h = harness({ answers: { [`POST ${BASE}/video`]: answers } });
    const first = h.queue.open({ localId: 'r1' });
    assert.equal(h.queue.open({ localId: 'again' }), first);
    assert.equal(await first, want);
    assert.deepEqual(h.stops, stops);
    assert.equal(h.requests.filter((r) => r === `POST ${BASE}/video`).length, want || stops[0] !== 'gave_up' ? 1 : 6);
  }
});

test('nothing is uploaded before opening, and parts go in seq order', async () => {
  const h = harness();
  for (const seq of [3, 1, 2]) h.queue.enqueue(part(seq, seq === 3));
  await h.settle();
  assert.deepEqual(puts(h.requests), []);
  await h.queue.open({});
  await h.settle();
  assert.deepEqual(puts(h.requests), [1, 2, 3]);
  assert.equal(await h.queue.finish(), true);
  assert.equal(h.queue.state, 'done');
  assert.equal(h.requests.at(-1), `POST ${BASE}/video/finalize`);
});

test('a part that cannot be read stops the upload and drops the rest', async () => {
  const h = harness({ unreadable: ['/parts/p1'] });
  h.queue.enqueue(part(1));
  h.queue.enqueue(part(2));
  await h.queue.open({});
  await h.settle();
  assert.deepEqual(h.stops, ['gave_up']);
  assert.deepEqual(puts(h.requests), []);
  assert.deepEqual(h.discarded.sort(), ['/parts/p1', '/parts/p2']);
  h.queue.enqueue(part(3));
  await h.settle();
  assert.ok(h.discarded.includes('/parts/p3'), 'a part after the stop is discarded on arrival');
  assert.deepEqual(h.stops, ['gave_up'], 'stopped once');
});

describe('finalizing only a whole copy', () => {
  const cases = [
    ['parts 1 to the last', [part(1), part(2), part(3, true)], true],
    ['a single last part', [part(1, true)], true],
    ['a part missing in the middle', [part(1), part(3, true)], false],
    ['the first part missing', [part(2), part(3, true)], false],
    ['the last part never announced', [part(1), part(2)], false],
    ['no part at all', [], false],
  ];
  for (const [name, parts, want] of cases) {
    test(name, async () => {
      const h = harness();
      await h.queue.open({});
      for (const p of parts) h.queue.enqueue(p);
      assert.equal(await h.queue.finish(), want);
      assert.equal(h.requests.includes(`POST ${BASE}/video/finalize`), want);
      assert.deepEqual(h.stops, want ? [] : ['gave_up']);
    });
  }
});

test('a failed finalize stops the queue', async () => {
  const h = harness({ answers: { [`POST ${BASE}/video/finalize`]: [{ status: 409 }] } });
  await h.queue.open({});
  h.queue.enqueue(part(1, true));
  assert.equal(await h.queue.finish(), false);
  assert.deepEqual(h.stops, ['rejected']);
  assert.equal(h.queue.state, 'stopped');
});
