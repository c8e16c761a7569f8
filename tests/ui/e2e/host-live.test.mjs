// The live screen against the real back end: the program's test host with
// the tone microphone, a signed-in user whose tokens sit in the keyring, the
// fake account service issuing the WebSocket ticket and the fake cloud
// service answering the session. Start, captions, level, timer, pause,
// resume, stop and the history entry; a refused ticket and a service error,
// each told in the string tables' texts only; the conflict dialog;
// a double press of Start. Screenshots of the running and the paused screen
// in light and dark.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, readFileSync } from 'node:fs';
import { launch, newPage, gotoAndSettle, screenshot, WAIT_MS } from '../support/browser.mjs';
import { startTestHost, skipWithoutProgram as skip } from '../support/testhost.mjs';
import { startFakeAccount, routeAccountService } from '../support/fake-account.mjs';
import { startFakeCloud } from '../support/fake-cloud.mjs';
import { webSessionFromChromeOnWindows, expectWebSessionRow } from '../support/conflict.mjs';
import { waitUntil } from '../support/live-world.mjs';
import { outsideTables } from '../support/table-texts.mjs';

const ACCOUNT_ORIGIN = 'https://account.parlevo.app';
const TICKET = 'tk-live-0123456789';
const SETTINGS = {
  uiLanguage: 'en', sourceLanguageHints: ['en'], targetLanguage: 'vi', selectedMode: 'transcribe_translate',
  selectedInputSource: 'microphone',
};

const token = (text, startMs, extra = {}) => ({
  text, is_final: true, start_ms: startMs, end_ms: startMs + 300, speaker: '1', language: 'en', ...extra,
});
const CAPTIONS = [
  { tokens: [token('Good morning', 0), token(' everyone.', 400)], endpoint: true },
  { tokens: [token('Chào buổi sáng mọi người.', 0, { translation_status: 'translation', language: 'vi' })], endpoint: true },
  { tokens: [token("Let's start with the", 1200), token(' roadmap', 1600, { is_final: false })] },
];

let browser;
const closers = [];
before(async () => {
  if (skip) return;
  browser = await launch();
});
after(async () => {
  await browser?.close();
  for (const close of closers.reverse()) await close().catch(() => {});
});

// One program with its fakes: `ticket` is the account service's answer to
// the ticket request as [status, body]; `conflict` the sessions the cloud
// service reports as already running.
async function startWorld({ ticket = [200, { ticket: TICKET }], conflict = null, env = { PARLEVO_TEST_AUDIO: 'tone' } } = {}) {
  const cloud = await startFakeCloud({ tickets: [TICKET], script: CAPTIONS, conflict });
  closers.push(() => cloud.close());
  const world = { cloud, ticket };
  const account = await startFakeAccount({ routes: { 'POST /api/auth/ws-ticket': () => world.ticket } });
  closers.push(() => account.close());
  const host = await startTestHost({
    keyring: true,
    env: { ...env, RUZADO_PROXY_WS_URL: cloud.url },
  });
  closers.push(() => host.close());
  writeFileSync(host.settingsPath, JSON.stringify(SETTINGS));
  return Object.assign(world, { account, host });
}

const invoke = (page, command, args = {}) =>
  page.evaluate(async ([c, a]) => (await import('/shared/bridge.js')).invoke(c, a), [command, args], { timeout: WAIT_MS });

// Opens the main window signed in: the tokens go to the keyring through the
// back end first, then the shell loads and finds them.
async function openLive(world, { colorScheme } = {}) {
  const page = await newPage(browser, { colorScheme, viewport: { width: 1280, height: 820 } });
  await routeAccountService(page, ACCOUNT_ORIGIN, world.account);
  page.warnings = [];
  page.on('console', (m) => {
    if (m.type() === 'warning') page.warnings.push(m.text());
  });
  await page.addInitScript(() => localStorage.setItem('parlevo-audio-source-intro-v1', '1'));
  await gotoAndSettle(page, world.host.page('/index.html'));
  await invoke(page, 'write_session_secret', { payload: { accessToken: 'access-1', refreshToken: 'refresh-1' } });
  await gotoAndSettle(page, world.host.page('/index.html'));
  await page.waitForSelector('#live-audio-source');
  await page.waitForFunction(() => /Ready/.test(document.getElementById('connection-status-text')?.textContent ?? ''));
  // The presence client takes one ticket for its socket once the shell is up
  // (the socket then stays open); the tests count the session's after it.
  const before = world.presenceTickets ?? 0;
  const until = Date.now() + WAIT_MS;
  while (allTicketRequests(world).length <= before && Date.now() < until) await new Promise((r) => setTimeout(r, 50));
  world.presenceTickets = allTicketRequests(world).length;
  return page;
}

// On a failure, what the page and the program showed, to read beside the error.
async function explain(world, page, error) {
  const shown = await page?.evaluate(() => ({
    status: document.getElementById('connection-status-text')?.textContent,
    banner: document.getElementById('connection-detail-banner')?.innerText,
  })).catch(() => null);
  error.message += `\npage: ${JSON.stringify(shown)}\npage errors: ${JSON.stringify(page?.errors)}` +
    `\npage warnings: ${JSON.stringify(page?.warnings?.filter((w) => !w.startsWith('[App] Missing element')))}` +
    `\ncloud: ${JSON.stringify(world?.cloud.connections.map(({ token, init, texts, audioFrames, closed }) => ({ token, init, texts, audioFrames, closed })))}` +
    `\nprogram: ${world?.host.stderr().slice(-3000)}`;
  throw error;
}

const text = (page, selector) => page.locator(selector).innerText();

const allTicketRequests = (world) => world.account.requests.filter((r) => r.path === '/api/auth/ws-ticket');
// The session's ticket requests: those after the ones the signed-in shell's
// presence client made for its own socket (see openLive).
const ticketRequests = (world) => allTicketRequests(world).slice(world.presenceTickets ?? 0);

// Waits until the history holds `count` entries (polled from here: a page
// function's promise would count as a true answer at once).
const historyHolds = (page, count) => waitUntil(() => page.evaluate(
  async (n) => (await (await import('/shared/bridge.js')).invoke('list_history_sessions', {})).length === n,
  count,
), `${count} history entries`);
const listening = (page) =>
  page.waitForFunction(() => document.getElementById('connection-status-text').textContent.includes('Listening'));
const running = (page) => page.locator('#start-btn').evaluate((b) => b.classList.contains('active'));

// Runs `body(world, page)` on a fresh program and page; on a failure the
// error carries what the page and the program showed.
async function withLive(options, body) {
  const world = await startWorld(options);
  const page = await openLive(world);
  try {
    await body(world, page);
    // Other screens' requests to the account service are not these tests',
    // and refused tickets are what some tests ask for.
    const expected = (e) => e.startsWith(`404 ${ACCOUNT_ORIGIN}/`) || /^\d+ \S+\/api\/auth\/ws-ticket$/.test(e);
    assert.deepEqual(page.errors.filter((e) => !expected(e)), []);
  } catch (error) {
    await explain(world, page, error);
  } finally {
    await page.close();
    await world.host.close();
  }
}

async function shoot(page, name) {
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    await screenshot(page, `${name}-${scheme}`);
  }
  await page.emulateMedia({ colorScheme: 'light' });
}

describe('live session against the test host', { skip }, () => {
  test('start, captions, level, timer, pause, resume, stop and the history entry', () => withLive({}, async (world, page) => {
    // The program's one microphone is offered behind the default entry.
    await page.waitForFunction(() => document.querySelectorAll('#selected-input-device option').length > 1);
    assert.deepEqual(await page.locator('#selected-input-device option').allInnerTexts(), ['Default input', 'Test tone (Default)']);
    await page.click('#start-btn');
    await listening(page);
    await world.cloud.waitFor(() => world.cloud.latest()?.audioFrames >= 3, WAIT_MS, 'audio frames');
    const conn = world.cloud.latest();
    assert.equal(conn.token, TICKET);
    assert.equal(ticketRequests(world)[0].authorization, 'Bearer access-1');
    assert.equal(conn.init.client_meta?.input_source, 'microphone');
    assert.deepEqual(conn.init.translation, { type: 'two_way', language_a: 'en', language_b: 'vi' });
    // The tone is a third of full scale.
    assert.ok(conn.peak > 0.25 && conn.peak < 0.4, `peak ${conn.peak}`);

    await page.waitForFunction(() => document.querySelectorAll('#final-transcript .live-line').length === 2);
    const lines = await page.locator('#final-transcript .live-line').allInnerTexts();
    assert.match(lines[0], /Good morning everyone\.\s+Chào buổi sáng mọi người\./);
    assert.match(lines[1], /Let's start with the roadmap/);
    assert.equal(await page.locator('#final-transcript .live-line-pending').innerText(), ' roadmap');
    // A steady tone at a third of full scale fills the meter to about 58 %.
    await page.waitForFunction(() => parseFloat(document.querySelector('#live-audio-level .live-level-fill')?.style.width) > 40);
    await page.waitForFunction(() => /^00:00:0[2-9]$/.test(document.getElementById('live-session-timer').textContent), null, { timeout: 5000 });
    await shoot(page, 'host-live-running');

    await page.click('#pause-btn');
    await page.waitForFunction(() => document.getElementById('pause-btn').dataset.look === 'resume');
    assert.equal(await text(page, '#connection-status-text'), 'Paused');
    assert.ok(conn.texts.some((m) => m?.type === 'pause'));
    const framesAtPause = conn.audioFrames;
    const frozen = await text(page, '#live-session-timer');
    await page.waitForTimeout(1200);
    assert.equal(await text(page, '#live-session-timer'), frozen);
    // No audio goes out while paused.
    assert.ok(conn.audioFrames - framesAtPause <= 1, `${conn.audioFrames - framesAtPause} frames while paused`);
    await shoot(page, 'host-live-paused');

    await page.click('#pause-btn');
    await page.waitForFunction(() => document.getElementById('pause-btn').dataset.look === 'pause');
    assert.ok(conn.texts.some((m) => m?.type === 'resume'));
    await page.waitForFunction((f) => document.getElementById('live-session-timer').textContent > f, frozen, { timeout: 3000 });
    await world.cloud.waitFor(() => conn.audioFrames > framesAtPause + 2, WAIT_MS, 'audio after the resume');

    // The service's end comes a while after the end of audio: until then
    // the start button waits, disabled.
    conn.answerEndOfAudio([], { delayMs: 1500 });
    await page.click('#start-btn');
    await page.waitForFunction(() => document.getElementById('start-btn').getAttribute('aria-busy') === 'true');
    assert.equal(await page.locator('#start-btn').isDisabled(), true);
    await screenshot(page, 'host-live-stopping');
    await page.waitForFunction(() => !document.getElementById('start-btn').classList.contains('active'));
    assert.equal(conn.endOfAudio, true);
    await page.waitForFunction(() => !document.getElementById('start-btn').disabled);
    await world.cloud.waitFor(() => conn.closed, WAIT_MS, 'the socket to close');
    assert.equal(conn.endOfAudio, true);
    assert.equal(await page.locator('#pause-btn').isHidden(), true);
    // The window commits after the program has reported the end.
    await historyHolds(page, 1);
    const sessions = await invoke(page, 'list_history_sessions');
    assert.equal(sessions.length, 1, JSON.stringify(sessions));
    assert.equal(sessions[0].source, 'microphone');
    const saved = await invoke(page, 'get_history_session', { id: sessions[0].id });
    assert.deepEqual(saved.finalTokens.map((t) => t.text), ['Good morning', ' everyone.', 'Chào buổi sáng mọi người.', "Let's start with the"]);
  }));

  test('a session the service keeps replacing ends with its notice and one history entry', () => withLive({}, async (world, page) => {
    await page.click('#start-btn');
    await page.waitForFunction(() => document.querySelectorAll('#final-transcript .live-line').length === 2);
    // The program reconnects twice after a close, then gives up. The last
    // close comes while paused: with no audio going out, the close is what
    // ends the attempt.
    const firstBreak = Date.now();
    for (let attempt = 1; attempt <= 3; attempt += 1) {
      await world.cloud.waitFor(() => world.cloud.connections.length === attempt && world.cloud.latest().audioFrames > 0, WAIT_MS, `attempt ${attempt}`);
      const conn = world.cloud.latest();
      if (attempt === 3) {
        await listening(page);
        await page.click('#pause-btn');
        await world.cloud.waitFor(() => conn.texts.some((m) => m?.type === 'pause'), WAIT_MS, 'the pause');
        await page.waitForFunction(() => document.getElementById('pause-btn').dataset.look === 'resume');
      }
      conn.close(4000, 'replaced by another session');
    }
    const banner = page.locator('#connection-detail-banner');
    await page.waitForFunction(() => !document.getElementById('connection-detail-banner').hidden);
    assert.match(await banner.innerText(), /^This session was closed: your account started a session on another device/);
    assert.deepEqual(await banner.evaluate((b) => [b.classList.contains('info'), b.classList.contains('error')]), [true, false]);
    assert.equal(await running(page), false);
    await page.waitForTimeout(300);
    assert.equal(world.cloud.connections.length, 3);
    // Each break committed the transcript; the history keeps one entry,
    // started when the session started.
    await page.waitForTimeout(500);
    await historyHolds(page, 1);
    const sessions = await invoke(page, 'list_history_sessions');
    assert.equal(sessions.length, 1, JSON.stringify(sessions));
    assert.ok(sessions[0].startedAtMs < firstBreak, JSON.stringify(sessions[0]));
  }));

  test('a refused ticket shows the banner and starts nothing; refusals and service errors read in the tables\' texts only', () => withLive({}, async (world, page) => {
    const cases = [
      [[403, { error: 'org_suspended' }], /This organization is suspended\. The app switched back to your personal hours/],
      // The service's code and the program's refusal are for the log; the
      // user reads the interface's own text.
      [[429, { error: ' ticket_quota_exceeded ' }], /^The session could not start\./],
      [[502, null], /^The session could not start\./],
      [[500, { error: 'Internal Server Error', message: 'TypeError: undefined at /srv/ticket.js:41' }], /^The session could not start\./],
      // A blank ticket is no ticket: the program refuses a cloud start without one.
      [[200, { ticket: '  ' }], /^The session could not start\./],
    ];
    for (const [answer, shown] of cases) {
      world.ticket = answer;
      const asked = ticketRequests(world).length;
      await page.click('#start-btn');
      // The failed start also shows its text in the preparation dialog.
      await page.locator('#local-prep-modal').waitFor({ state: 'visible' });
      assert.match(await text(page, '#local-prep-message'), shown, JSON.stringify(answer));
      assert.match(await text(page, '#connection-detail-banner'), shown, JSON.stringify(answer));
      assert.deepEqual(await outsideTables(page, ['#local-prep-modal', '#connection-detail-banner', '#connection-status-text']), [],
        JSON.stringify(answer));
      assert.equal(ticketRequests(world).length, asked + 1);
      assert.equal(await page.locator('#connection-detail-banner [data-banner-action]').count(), 0);
      assert.equal(await running(page), false);
      assert.equal(await page.locator('#start-btn').isEnabled(), true);
      await page.click('#local-prep-close');
      await page.locator('#local-prep-modal').waitFor({ state: 'hidden' });
    }
    assert.equal(world.cloud.connections.length, 0);
    await screenshot(page, 'host-live-ticket-refused');
    // An error the service sends into a running session reads in the
    // interface's words too, never the service's.
    world.ticket = [200, { ticket: TICKET }];
    await page.click('#start-btn');
    await listening(page);
    await world.cloud.waitFor(() => world.cloud.latest()?.audioFrames >= 1, WAIT_MS, 'audio');
    world.cloud.latest().sendJson({ error_code: 503, error_message: 'shard-7 overloaded: upstream pool exhausted' });
    await page.waitForFunction(() => !document.getElementById('connection-detail-banner').hidden, null, { timeout: WAIT_MS });
    assert.deepEqual(await outsideTables(page, ['#connection-detail-banner', '#connection-status-text']), []);
  }));

  // No sound server answers: Start says so and what to do, and the settings
  // do not offer the system sound as available.
  test('without a sound server Start says that it is not running', () => withLive({
    env: { PULSE_SERVER: 'unix:/nonexistent/parlevo-no-sound-server' },
  }, async (world, page) => {
    await page.click('#start-btn');
    await page.waitForFunction(() => !document.getElementById('connection-detail-banner').hidden, null, { timeout: WAIT_MS });
    assert.match(await text(page, '#connection-detail-banner'), /^The sound server \(PipeWire or PulseAudio\) is not running/);
    assert.equal(await page.locator('#connection-detail-banner [data-banner-action]').count(), 0);
    await page.waitForFunction(() => !document.getElementById('start-btn').classList.contains('active'), null, { timeout: WAIT_MS });
    assert.equal(world.cloud.connections.length, 0);
    const status = await invoke(page, 'get_input_source_statuses');
    assert.deepEqual([status.soundServerRunning, status.microphoneAvailable], [false, false]);
    await page.waitForFunction(() => document.getElementById('input-status-system-audio-detail')?.textContent.startsWith('Sound server not running'), null, { timeout: WAIT_MS });
    await screenshot(page, 'host-live-no-sound-server');
  }));

  const savedTexts = async (page) => {
    const [entry] = await invoke(page, 'list_history_sessions');
    return (await invoke(page, 'get_history_session', { id: entry.id })).finalTokens.map((t) => t.text);
  };
  const SESSION_WORDS = ['Good morning', ' everyone.', 'Chào buổi sáng mọi người.', "Let's start with the"];

  test('a page reloaded during a session shows it again, and its Stop saves it', () => withLive({}, async (world, page) => {
    await page.click('#start-btn');
    await listening(page);
    await page.waitForFunction(() => document.querySelectorAll('#final-transcript .live-line').length === 2);
    const conn = world.cloud.latest();
    await gotoAndSettle(page, world.host.page('/index.html'));
    await page.waitForSelector('#live-audio-source');
    await listening(page);
    await page.waitForFunction(() => document.querySelectorAll('#final-transcript .live-line').length === 2);
    assert.equal(await running(page), true);
    assert.equal(await page.locator('#live-empty-state').isHidden(), true);
    assert.match((await page.locator('#final-transcript .live-line').allInnerTexts())[0], /Good morning everyone\./);
    await page.click('#start-btn');
    await world.cloud.waitFor(() => conn.closed, WAIT_MS, 'the socket to close');
    await historyHolds(page, 1);
    assert.deepEqual(await savedTexts(page), SESSION_WORDS);
    // Stop ended the session that ran; it started no other.
    assert.equal(world.cloud.connections.length, 1);
    assert.equal(await running(page), false);
  }));

  test('lines drawn response by response read as the same lines drawn at once', () => withLive({}, async (world, page) => {
    const conn = await startTwoSpeakers(world, page);
    const at = (i) => 4000 + i * 1000;
    const say = (i, text, extra = {}) => token(text, at(i), { speaker: String(1 + (i % 2)), segment_id: `seg-${i}`, ...extra });
    const steps = [];
    for (let i = 0; i < 6; i += 1) {
      steps.push(
        { tokens: [say(i, `Line ${i} starts`, { is_final: false })] },
        { tokens: [say(i, `Line ${i} starts`, { is_final: false }), say(i, ' and goes on', { is_final: false })] },
        { tokens: [say(i, `Line ${i} starts`), say(i, ' and goes on.')], endpoint: true },
      );
      if (i % 2 === 1) steps.push({ tokens: [say(i - 1, `Dòng ${i - 1} đã dịch.`, { language: 'vi', translation_status: 'translation' })], endpoint: true });
    }
    // A line left open, its words still being recognised after it.
    steps.push({ tokens: [say(6, 'An open line')] }, { tokens: [say(6, ' still', { is_final: false })] });
    // Each response is drawn before the next is sent.
    for (const step of steps) {
      const before = await page.locator('#transcript-container').innerText();
      conn.sendJson(step);
      await page.waitForFunction((was) => document.getElementById('transcript-container').innerText !== was, before);
    }
    const drawn = () => page.evaluate(() => ['final-transcript', 'provisional-transcript'].map((id) => document.getElementById(id).innerHTML));
    await page.waitForFunction(() => /An open line still/.test(document.getElementById('final-transcript').innerText));
    const stepwise = await drawn();
    assert.match(stepwise[0], /live-line-pending/);
    assert.match(stepwise[0], /Dòng 4 đã dịch/);
    await gotoAndSettle(page, world.host.page('/index.html'));
    await page.waitForFunction(() => /An open line still/.test(document.getElementById('final-transcript')?.innerText ?? ''), null, { timeout: WAIT_MS });
    assert.deepEqual(await drawn(), stepwise);
  }));

  test('a session whose page is gone is stopped and saved', () => withLive({
    env: { PARLEVO_TEST_AUDIO: 'tone', PARLEVO_TEST_ORPHANED_AFTER_MS: '1000' },
  }, async (world, page) => {
    await page.click('#start-btn');
    await page.waitForFunction(() => document.querySelectorAll('#final-transcript .live-line').length === 2);
    const conn = world.cloud.latest();
    // The tab shows something else: no main page listens any more.
    await page.goto(world.host.page('/mascot.svg'));
    await world.cloud.waitFor(() => conn.closed, WAIT_MS, 'the session to stop');
    await gotoAndSettle(page, world.host.page('/index.html'));
    await page.waitForSelector('#live-audio-source');
    await historyHolds(page, 1);
    assert.deepEqual(await savedTexts(page), SESSION_WORDS);
    assert.equal(await running(page), false);
  }));

  test('a conflict with a web session from Chrome on Windows is answered through the dialog', () => withLive({
    conflict: [webSessionFromChromeOnWindows('s-web')],
  }, async (world, page) => {
    await page.click('#start-btn');
    await expectWebSessionRow(page);
    await screenshot(page, 'host-live-conflict-dialog');
    await page.click('.session-conflict-choice[data-choice="replace"]');
    const conn = world.cloud.latest();
    await world.cloud.waitFor(() => conn.texts.some((m) => m?.type === 'resolve_active_sessions'), WAIT_MS, 'the answer');
    assert.deepEqual(conn.texts.filter((m) => m?.type === 'resolve_active_sessions'), [{ action: 'replace', type: 'resolve_active_sessions' }]);
    assert.equal(await page.locator('.session-conflict').count(), 0);
    // The session goes on: audio flows and the captions arrive.
    await page.waitForFunction(() => document.querySelectorAll('#final-transcript .live-line').length === 2);
    assert.equal(await running(page), true);
  }));

  test('a double press of Start starts one session', () => withLive({}, async (world, page) => {
    await page.evaluate(() => {
      const button = document.getElementById('start-btn');
      button.click();
      button.click();
    });
    await listening(page);
    await world.cloud.waitFor(() => world.cloud.latest()?.audioFrames >= 3, WAIT_MS, 'audio frames');
    await page.waitForTimeout(300);
    assert.equal(ticketRequests(world).length, 1);
    assert.equal(world.cloud.connections.length, 1);
    assert.equal(await running(page), true);
    assert.doesNotMatch(await text(page, '#connection-status-text'), /Recovered/);
  }));

  test('speakers are named in the settings and the names show in captions, copy and export', () => withLive({}, async (world, page) => {
    const conn = await startTwoSpeakers(world, page);
    await page.click('.app-sidebar [data-goto="settings"]');
    await page.click('[data-settings-tab="recognition"]');
    const rows = page.locator('#speaker-label-list .set-speaker-row');
    await page.waitForFunction(() => document.querySelectorAll('#speaker-label-list input[data-speaker-id]').length === 2);
    assert.deepEqual(await rows.allInnerTexts(), ['Speaker 1', 'Speaker 2']);
    await page.fill('#speaker-label-1', '  Ann  ');
    assert.equal(await text(page, '#speaker-label-status'), 'Speaker names saved');
    await page.fill('#speaker-label-2', 'Bo');
    const savedLabels = () => JSON.parse(readFileSync(world.host.settingsPath, 'utf8')).speakerLabels;
    await waitFor(() => JSON.stringify(savedLabels()) === JSON.stringify({ 1: 'Ann', 2: 'Bo' }), 'the saved names');

    // A new speaker while a field has the focus: the list stays as it is
    // until the refresh button draws it again.
    await page.focus('#speaker-label-2');
    conn.sendJson({ tokens: [token('Carla joins.', 2600, { speaker: '3' })], endpoint: true });
    await page.waitForFunction(() => /Carla joins/.test(document.getElementById('final-transcript').innerText));
    assert.equal(await page.locator('#speaker-label-list input').count(), 2);
    await page.click('#speaker-label-refresh-btn');
    assert.deepEqual(await rows.allInnerTexts(), ['Speaker 1', 'Speaker 2', 'Speaker 3']);
    assert.deepEqual(await page.locator('#speaker-label-list input').evaluateAll((l) => l.map((i) => i.value)), ['Ann', 'Bo', '']);
    await shoot(page, 'host-settings-speaker-names');

    await page.click('.app-sidebar [data-goto="live"]');
    assert.deepEqual(await page.locator('#final-transcript .live-line-speaker').allInnerTexts(), ['Ann', 'Ann', 'Bo', 'Speaker 3']);
    await page.evaluate(() => {
      navigator.clipboard.writeText = async (copied) => { window.copiedText = copied; };
    });
    await page.click('#copy-text-btn');
    await page.waitForFunction(() => typeof window.copiedText === 'string');
    assert.equal(await page.evaluate(() => window.copiedText),
      "[Ann] Good morning everyone.\nChào buổi sáng mọi người.\n\n[Ann] Let's start with the\n\n[Bo] Thanks, Ann.\n\n[Speaker 3] Carla joins.");
    await shoot(page, 'host-live-named-speakers');

    await page.evaluate(() => document.getElementById('export-txt-btn').click());
    await page.waitForFunction(() => /Saved TXT/i.test(document.getElementById('export-status').textContent));
    const path = (await text(page, '#export-status')).match(/(\/\S+\.txt)/)?.[1];
    assert.ok(path, await text(page, '#export-status'));
    const exported = readFileSync(path, 'utf8');
    // The export names the speakers the user named and keeps the others' keys.
    for (const speaker of ['Ann', 'Bo', '3']) assert.match(exported, new RegExp(`\\tis_final=true .*speaker=${speaker} `));
    assert.doesNotMatch(exported, /speaker=[12] /);
  }));

  test('the transcript follows new text within 120 px of its bottom, not further up', () => withLive({}, async (world, page) => {
    const conn = await startTwoSpeakers(world, page);
    const send = async (i) => {
      conn.sendJson({ tokens: [token(`Line number ${i} of the long talk.`, 4000 + i * 500, { speaker: String(1 + (i % 2)) })], endpoint: true });
      await page.waitForFunction((n) => document.getElementById('final-transcript').innerText.includes(`Line number ${n} `), i);
    };
    for (let i = 0; i < 40; i += 1) await send(i);
    const box = () => page.locator('#transcript-container').evaluate((c) => ({ below: c.scrollHeight - c.scrollTop - c.clientHeight, top: c.scrollTop }));
    assert.ok((await box()).below < 2, JSON.stringify(await box()));
    const cases = [[100, true], [200, false]];
    let i = 40;
    for (const [up, follows] of cases) {
      await page.locator('#transcript-container').evaluate((c, px) => { c.scrollTop = c.scrollHeight - c.clientHeight - px; }, up);
      const before = await box();
      await send(i);
      i += 1;
      const after = await box();
      if (follows) assert.ok(after.below < 2, `${up} px: ${JSON.stringify(after)}`);
      else assert.equal(after.top, before.top, `${up} px`);
    }
  }));

  test('the transcript keeps following when one response brings more lines than the view lets go of at once', () => withLive({}, async (world, page) => {
    const conn = await startTwoSpeakers(world, page);
    // Lines of one speaker and one length: a draw that drops as many rows
    // as it adds leaves the transcript as high as it was. Their times stay
    // within a minute past the audio sent, as a service's do (later ones
    // are dropped).
    const at = (n) => 10000 + n * 100;
    const batch = (from, count) => ({
      tokens: Array.from({ length: count }, (_, k) => token(`Sentence ${String(from + k).padStart(4, '0')} of the batch.`, at(from + k), { end_ms: at(from + k) + 90 })),
    });
    const shows = (n) => page.waitForFunction((tag) => {
      const c = document.getElementById('transcript-container');
      const last = [...c.querySelectorAll('#final-transcript .live-line-source')].at(-1);
      return last?.textContent.includes(tag) && c.scrollHeight - c.scrollTop - c.clientHeight < 2
        && last.getBoundingClientRect().bottom <= c.getBoundingClientRect().bottom + 1;
    }, `Sentence ${String(n).padStart(4, '0')} `, { timeout: WAIT_MS }).catch(async (error) => {
      const box = await page.locator('#transcript-container').evaluate((c) => ({ below: c.scrollHeight - c.scrollTop - c.clientHeight, rows: c.querySelectorAll('.live-line').length }));
      throw new Error(`sentence ${n} not in view: ${JSON.stringify(box)} (${error.message})`);
    });
    conn.sendJson(batch(0, 220));
    await shows(219);
    for (const [from, count] of [[220, 60], [280, 51], [331, 90]]) {
      conn.sendJson(batch(from, count));
      await shows(from + count - 1);
    }
  }));

  test('a ticket request that never reaches the service reads plainly; the preset stays', () => withLive({}, async (world, page) => {
    await page.route(`${ACCOUNT_ORIGIN}/api/auth/ws-ticket`, (route) => route.abort('internetdisconnected'));
    const chip = () => page.locator('#live-context-chip').innerText();
    assert.equal(await chip(), 'Meeting / Business');
    await page.click('#start-btn');
    await page.locator('#local-prep-modal').waitFor({ state: 'visible' });
    const readable = 'Unable to connect. Please try again.';
    assert.equal(await text(page, '#local-prep-message'), readable);
    assert.equal(await text(page, '#connection-detail-banner'), readable);
    await page.click('#local-prep-close');
    // The engine's own words are in the activity log, and only there.
    await page.keyboard.press('Control+Shift+KeyL');
    await page.locator('#log-panel.open').waitFor();
    assert.match(await text(page, '#ws-log'), /\[start\] Failed to fetch/);
    assert.doesNotMatch(await page.locator('.live-screen').innerText(), /Failed to fetch/);
    assert.equal(world.cloud.connections.length, 0);
    // The failed start saved the settings; the context chip still names
    // the preset, and so does the file.
    assert.equal(await chip(), 'Meeting / Business');
    assert.equal(await page.locator('#live-context-chip').isVisible(), true);
    assert.equal(JSON.parse(readFileSync(world.host.settingsPath, 'utf8')).contextPreset, 'Meeting / Business');
  }));
});

// Starts a session whose captions come from two speakers, and answers the
// cloud connection (which takes further messages through sendJson).
async function startTwoSpeakers(world, page) {
  await page.click('#start-btn');
  await listening(page);
  await world.cloud.waitFor(() => world.cloud.latest()?.audioFrames >= 1, WAIT_MS, 'audio');
  const conn = world.cloud.latest();
  await page.waitForFunction(() => document.querySelectorAll('#final-transcript .live-line').length === 2);
  conn.sendJson({ tokens: [token('Thanks, Ann.', 2000, { speaker: '2' })], endpoint: true });
  await page.waitForFunction(() => /Thanks, Ann/.test(document.getElementById('final-transcript').innerText));
  return conn;
}

async function waitFor(check, what) {
  const end = Date.now() + WAIT_MS;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}
