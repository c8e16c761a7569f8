// The meetings screen: records made uniform, row texts, the requests of the
// list, search, detail and tracker, and the answers that must drop out.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { translate, formatMessage } from '../../../ui/shared/index.js';
import {
  normalizeMeeting, normalizeItem, formatMeetingDuration, formatDueDate, meetingTitle, meetingSubline, targetLineIndex,
} from '../../../ui/main/meetings/model.js';
import { createMeetingsController } from '../../../ui/main/meetings/controller.js';
import { meetingsMarkup } from '../../../ui/main/meetings/view.js';
import { accountOver } from '../support/account-api.mjs';

const texts = { t: translate, format: formatMessage, locale: 'en-US' };
const okJson = (body, status = 200) => ({ ok: status >= 200 && status < 300, status, json: async () => body });
const settle = () => new Promise((resolve) => setImmediate(resolve));
const item = (over = {}) => ({ id: 'a1', task: 'Send the deck', status: 'open', canEdit: true, meeting: { id: 'm1', title: 'Weekly' }, ...over });

// A fetch whose answers the test releases one by one, by request order.
function scriptedFetch() {
  const pending = [];
  const fetch = (url, init) => new Promise((resolve) => {
    pending.push({ url: url.replace('https://a.test/api', ''), method: init?.method ?? 'GET', body: init?.body ? JSON.parse(init.body) : null, resolve });
  });
  return { fetch, pending };
}

function world({ signedIn = true } = {}) {
  const net = scriptedFetch();
  let draws = 0;
  const controller = createMeetingsController({
    meetings: accountOver(net.fetch, 'https://a.test/api').meetings, hasSession: () => signedIn, t: translate, render: () => { draws += 1; },
  });
  return { controller, net, draws: () => draws };
}

describe('meeting records', () => {
  test('meetings and items are made uniform; records without ids are dropped', () => {
    assert.deepEqual(normalizeMeeting({ meetingId: 'm2', sourceType: 'zoom', durationSec: 'long', isOwn: null }),
      { id: 'm2', sourceType: 'recording', title: null, recordedAt: null, durationSec: 0, isOwn: true, hasRecap: false });
    assert.equal(normalizeMeeting({ title: 'no id' }), null);
    assert.equal(normalizeItem({ id: 'a1', meeting: {} }), null);
    assert.equal(normalizeItem({ meeting: { id: 'm1' } }), null);
    assert.deepEqual(normalizeItem(item({ status: 'blocked', canEdit: 'yes' })).status, 'open');
    assert.equal(normalizeItem(item({ canEdit: 'yes' })).canEdit, false);
  });

  test('row texts: durations of at least one minute, titles and the teammate mark', () => {
    for (const [seconds, text] of [[20, '1 min'], [0, '1 min'], [89, '1 min'], [90, '2 min'], [3600, '60 min']]) {
      assert.equal(formatMeetingDuration(seconds, 'en-US'), text, String(seconds));
    }
    const call = normalizeMeeting({ id: 'c', sourceType: 'call', recordedAt: 'garbage', durationSec: 20, isOwn: false });
    assert.equal(meetingTitle(call, texts), 'Call on ');
    assert.equal(meetingSubline(call, texts), "1 min · Calls · A teammate's");
    assert.equal(meetingTitle(normalizeMeeting({ id: 'x' }), texts), 'Untitled meeting');
  });

  test('a due date is that calendar day in a time zone west of UTC', () => {
    const zone = process.env.TZ;
    process.env.TZ = 'America/Los_Angeles';
    try {
      assert.equal(formatDueDate('2025-03-07'), 'Mar 7, 2025');
      assert.equal(formatDueDate(''), '');
    } finally {
      if (zone === undefined) delete process.env.TZ;
      else process.env.TZ = zone;
    }
  });

  test('the target line is the last at or before the time', () => {
    const lines = [{ startMs: 1000 }, { startMs: 5000 }, { startMs: null }, { startMs: 9000 }];
    for (const [target, index] of [[500, -1], [1000, 0], [8999, 1], [20_000, 3], [null, -1]]) {
      assert.equal(targetLineIndex(lines, target), index, String(target));
    }
  });
});

describe('meetings controller', () => {
  test('nothing is asked while signed out', () => {
    const { controller, net } = world({ signedIn: false });
    controller.open();
    void controller.search('x');
    assert.equal(net.pending.length, 0);
  });

  test('list, search and load more ask with their query; a late search answer is dropped', async () => {
    const { controller, net } = world();
    controller.open();
    assert.equal(net.pending[0].url, '/meetings');
    net.pending[0].resolve(okJson({ meetings: [{ id: 'm1', title: 'A' }, { title: 'dropped' }], nextCursor: 'c&2' }));
    await settle();
    assert.deepEqual(controller.state.list.rows.map((m) => m.id), ['m1']);
    void controller.loadMore();
    assert.equal(net.pending[1].url, '/meetings?cursor=c%262');
    net.pending[1].resolve(okJson({ meetings: [{ id: 'm2' }], nextCursor: null }));
    await settle();
    assert.deepEqual(controller.state.list.rows.map((m) => m.id), ['m1', 'm2']);

    void controller.search('  ngân hàng  ');
    assert.equal(net.pending[2].url, '/meetings/search?q=ng%C3%A2n%20h%C3%A0ng');
    void controller.setSource('call');
    assert.equal(net.pending[3].url, '/meetings/search?q=ng%C3%A2n%20h%C3%A0ng&source=call');
    net.pending[3].resolve(okJson({ results: [{ meetingId: 'm9', kind: 'recap', startMs: 4000, lines: [] }] }));
    await settle();
    net.pending[2].resolve(okJson({ results: [{ meetingId: 'stale' }] }));
    await settle();
    assert.deepEqual(controller.state.list.hits.map((h) => h.meeting.id), ['m9'], 'the answer of the older filter is ignored');
    assert.equal(controller.state.list.state, 'ready');
  });

  test('a failed first page shows the service message and empties the list; a failed page keeps the rows', async () => {
    const { controller, net } = world();
    controller.open();
    net.pending[0].resolve(okJson({ message: 'Workspace paused' }, 403));
    await settle();
    assert.deepEqual([controller.state.list.state, controller.state.list.error], ['error', 'Workspace paused']);
    controller.open();
    net.pending[1].resolve(okJson({ meetings: [{ id: 'm1' }], nextCursor: '2' }));
    await settle();
    void controller.loadMore();
    net.pending[2].resolve(okJson({}, 500));
    await settle();
    assert.deepEqual(controller.state.list.rows.map((m) => m.id), ['m1']);
    assert.equal(controller.state.list.error, 'Something went wrong. Please try again.');
  });

  test('marking an item done under the filter "open" removes it and lowers a cursor of 20 to 19', async () => {
    const { controller, net } = world();
    void controller.setTab('actions');
    const tracker = net.pending.find((r) => r.url.startsWith('/meetings/action-items'));
    assert.equal(tracker.url, '/meetings/action-items?status=open');
    tracker.resolve(okJson({ items: [item(), item({ id: 'a2', canEdit: false })], nextCursor: 20 }));
    await settle();
    void controller.toggle('a2');
    assert.equal(controller.state.toggling, false, 'an item that cannot be edited is not sent');
    void controller.toggle('a1');
    void controller.toggle('a1');
    const patches = net.pending.filter((r) => r.method === 'PATCH');
    assert.equal(patches.length, 1, 'one toggle at a time');
    assert.deepEqual([patches[0].url, patches[0].body], ['/meetings/action-items/a1', { status: 'done' }]);
    patches[0].resolve(okJson({ item: item({ status: 'done' }) }));
    await settle();
    assert.deepEqual(controller.state.tracker.items.map((i) => i.id), ['a2']);
    assert.equal(controller.state.tracker.cursor, 19);
  });

  test('a failed toggle leaves the item and shows the notice; under "all" the item is replaced', async () => {
    const { controller, net } = world();
    void controller.setTab('actions');
    void controller.setStatusFilter('all');
    net.pending.at(-1).resolve(okJson({ items: [item()], nextCursor: '1' }));
    await settle();
    void controller.toggle('a1');
    net.pending.at(-1).resolve(okJson({ error: 'forbidden' }, 403));
    await settle();
    assert.deepEqual([controller.state.tracker.items[0].status, controller.state.notice], ['open', 'forbidden']);
    void controller.toggle('a1');
    net.pending.at(-1).resolve(okJson({ item: item({ status: 'done' }) }));
    await settle();
    assert.deepEqual([controller.state.tracker.items[0].status, controller.state.tracker.cursor, controller.state.notice], ['done', '1', '']);
  });

  test('the detail loads the meeting and its items; going back drops a late answer', async () => {
    const { controller, net } = world();
    void controller.openDetail('m/1', 6000);
    assert.equal(net.pending[0].url, '/meetings/m%2F1');
    net.pending[0].resolve(okJson({ meeting: { id: 'm/1', title: '<i>Plan</i>' }, lines: [{ startMs: 0, original: 'a' }, { startMs: 5000, speaker: 'Ann', original: 'b', translated: 'B' }] }));
    await settle();
    assert.equal(net.pending[1].url, '/meetings/action-items?status=all&meetingId=m%2F1&limit=100');
    net.pending[1].resolve(okJson({ items: [item({ meeting: { id: 'm/1' } })] }));
    await settle();
    const html = meetingsMarkup(controller.state, texts);
    assert.ok(html.includes('&lt;i&gt;Plan&lt;/i&gt;') && !html.includes('<i>Plan'));
    assert.match(html, /class="meeting-line is-target" aria-current="true"><span class="meeting-time">00:05<\/span> <strong>Ann:<\/strong>/);

    void controller.openDetail('m2');
    controller.closeDetail();
    net.pending[2].resolve(okJson({ meeting: { id: 'm2' }, lines: [] }));
    await settle();
    assert.equal(controller.state.detail, null);
  });

  test('reset drops what is in flight and returns to the meetings tab', async () => {
    const { controller, net } = world();
    void controller.setTab('actions');
    controller.reset();
    net.pending[0].resolve(okJson({ items: [item()] }));
    await settle();
    assert.deepEqual([controller.state.tab, controller.state.tracker.items.length, controller.state.tracker.state], ['meetings', 0, 'idle']);
  });
});
