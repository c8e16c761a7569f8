// The meetings screen and the own AI key against the real back end: the
// program's test host serves the pages and carries the commands, a private
// keyring keeps the key, and a fake account service on 127.0.0.1 answers the
// account requests.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot, WAIT_MS } from '../support/browser.mjs';
import { skipWithoutProgram as skip } from '../support/testhost.mjs';
import { waitUntil } from '../support/live-world.mjs';
import { useProgramPages, signInThroughBrowser, invokeIn } from '../support/program-pages.mjs';

const MEETING = { id: 'm1', title: 'Weekly sync', sourceType: 'cloud', recordedAt: '2025-03-07T09:30:00Z', durationSec: 1250, hasRecap: true };
const LINES = [
  { startMs: 0, speaker: 'Ann', original: 'Let us begin.', translated: 'Bắt đầu nhé.' },
  { startMs: 42_000, speaker: 'Bo', original: 'The release moves to May.', translated: 'Bản phát hành dời sang tháng Năm.' },
];
const ITEM = { id: 'a1', task: 'Tell the customers', owner: 'Ann', due: 'next week', startMs: 42_000, status: 'open', canEdit: true, meeting: { id: 'm1', title: 'Weekly sync' } };

let account;
const program = useProgramPages({
  account: {
    routes: {
      'GET /api/meetings': () => [200, { meetings: [MEETING], nextCursor: null }],
      'GET /api/meetings/search': () => [200, { results: [{ meetingId: 'm1', ...MEETING, id: undefined, kind: 'recap', startMs: 42_000, lines: [] }] }],
      'GET /api/meetings/m1': () => [200, { meeting: MEETING, lines: LINES }],
      'GET /api/meetings/action-items': () => [200, { items: [ITEM], nextCursor: null }],
      'PATCH /api/meetings/action-items/a1': (request) => [200, { item: { ...ITEM, status: JSON.parse(request.body).status } }],
    },
  },
}, (started) => ({ account } = started));

async function signIn() {
  const { host, page } = await signInThroughBrowser(program, { page: { viewport: { width: 1280, height: 820 } } });
  // The account's own key is kept per owner: the profile names it.
  await waitUntil(() => page.evaluate(async () => (await import('/main/account.js')).currentHistoryOwner() === 'u-1'), 'the account owner');
  return { host, page };
}

describe('meetings and the own AI key in the program', { skip }, () => {
  test('meetings list, search, a detail at its target line and a toggled item', async () => {
    const { page } = await signIn();
    await page.click('.app-sidebar [data-goto="meetings"]');
    const row = page.locator('#meetings-root .meeting-row');
    await row.first().waitFor({ timeout: WAIT_MS });
    assert.match(await row.first().innerText(), /Weekly sync[\s\S]*21 min · Saved transcripts/);
    await page.fill('#meetings-root input[name="q"]', 'release');
    await page.press('#meetings-root input[name="q"]', 'Enter');
    await page.locator('#meetings-root [data-meetings-hit]', { hasText: 'From the recap' }).waitFor({ timeout: WAIT_MS });
    await page.click('#meetings-root [data-meetings-hit="0"]');
    const target = page.locator('#meetings-root .meeting-line.is-target');
    await target.waitFor({ timeout: WAIT_MS });
    assert.match(await target.innerText(), /00:42 Bo: The release moves to May\./);
    await page.click('#meetings-root [data-meetings-toggle="a1"]');
    await page.locator('#meetings-root .meeting-item.is-done').waitFor({ timeout: WAIT_MS });
    await screenshot(page, 'host-meetings-screen');
    const patch = account.requests.filter((r) => r.method === 'PATCH' && r.path === '/api/meetings/action-items/a1');
    assert.deepEqual(patch.map((r) => [JSON.parse(r.body), r.authorization]), [[{ status: 'done' }, 'Bearer T1']]);
  });

  test('an old key leaves meeting-recap.json for the keyring; the key form saves there only', async () => {
    const { host, page } = await signIn();
    // The old entry, written the way the page store writes its files.
    const rid = (await invokeIn(page, 'plugin:store|load', { path: 'meeting-recap.json' })).value;
    await invokeIn(page, 'plugin:store|set', { rid, key: 'geminiKey:u-1', value: 'AIza-old-key' });
    await invokeIn(page, 'plugin:store|set', { rid, key: 'other', value: 1 });
    assert.deepEqual(await invokeIn(page, 'plugin:store|save', { rid }), { value: null });
    assert.deepEqual(await invokeIn(page, 'read_own_ai_key', { ownerId: 'u-1' }), { value: 'AIza-old-key' });
    await invokeIn(page, 'plugin:store|reload', { rid });
    assert.deepEqual((await invokeIn(page, 'plugin:store|entries', { rid })).value, [['other', 1]], 'the entry left the file');

    await page.click('#live-rail-toggle');
    const rail = page.locator('#recordings-ai-overlay-body');
    await rail.locator('.ai-notes-title').click();
    await rail.locator('[data-notes-action="key"]').click();
    assert.match(await rail.locator('.own-key-form').innerText(), /stays in this computer's keyring and is sent only with your AI requests/);
    await rail.locator('[data-own-key-input]').fill('AIza-typed-key');
    await rail.locator('[data-notes-action="key-save"]').click();
    await rail.locator('.own-key-form').waitFor({ state: 'detached', timeout: WAIT_MS });
    assert.deepEqual(await invokeIn(page, 'read_own_ai_key', { ownerId: 'u-1' }), { value: 'AIza-typed-key' });
    assert.equal(await page.evaluate(() => JSON.stringify(localStorage).includes('AIza')), false, 'not in local storage');
    assert.equal(host.stderr().includes('AIza'), false, 'not in the log');

    await rail.locator('[data-notes-action="key"]').click();
    await rail.locator('[data-notes-action="key-remove"]').click();
    await rail.locator('.own-key-form').waitFor({ state: 'detached', timeout: WAIT_MS });
    assert.deepEqual(await invokeIn(page, 'read_own_ai_key', { ownerId: 'u-1' }), { value: null });
  });
});
