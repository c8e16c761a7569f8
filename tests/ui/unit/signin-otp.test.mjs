// The one-time code flow and the bot check against a scripted account
// service and a hand-moved clock: the code field, the resend countdown, the
// failure texts, overtaken answers, the reset steps, and the 300 s bot check.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { translate, formatMessage } from '../../../ui/shared/index.js';
import { createOtpFlow, codeDigits } from '../../../ui/main/signin/otp-panel.js';
import { solveCaptcha, CAPTCHA_LIMIT_MS } from '../../../ui/main/signin/captcha.js';
import { createAccountClient } from '../../../ui/main/account.js';

const BASE = 'https://acc.example/api';

// The account client's sign-in resources over `fetch`.
const authOver = (fetch) => createAccountClient({ apiBase: BASE, fetch, setTimeout: () => 0, clearTimeout: () => {} }).api.auth;

function deferred() {
  let resolve;
  const promise = new Promise((r) => { resolve = r; });
  return { promise, resolve };
}

const answer = (status, body) => (typeof body === 'string'
  ? new Response(body, { status })
  : new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } }));

// `replies` answers each request in turn: a Response, or a deferred whose
// promise gives one.
function service(replies) {
  const sent = [];
  const fetch = async (url, init) => {
    sent.push({ path: new URL(url).pathname.replace('/api', ''), body: init.body ? JSON.parse(init.body) : null, headers: init.headers });
    const next = replies.shift();
    if (!next) throw new Error(`unexpected request ${url}`);
    return next.promise ? next.promise : next;
  };
  return { sent, fetch };
}

function flowWith(replies, start = 0) {
  const clock = { now: start };
  const svc = service(replies);
  const flow = createOtpFlow(authOver(svc.fetch), { now: () => clock.now, language: () => 'de' });
  return { flow, clock, sent: svc.sent };
}

describe('one-time codes', () => {
  test('the code field keeps only the first six digits of what is typed or pasted', () => {
    const cases = [['123456', '123456'], ['12 34-56', '123456'], ['Code: 987654321', '987654'], ['abc', ''], ['１２3', '3']];
    for (const [input, kept] of cases) assert.equal(codeDigits(input), kept, input);
    const { flow } = flowWith([]);
    flow.start({ purpose: 'verify', email: 'a@b.cd', challengeId: 'c' });
    flow.setField('code', ' 42 42 42 42');
    assert.equal(flow.state.fields.code, '424242');
    assert.equal(flow.view().submitDisabled, false);
    flow.setField('code', '4242');
    assert.equal(flow.view().submitDisabled, true, 'fewer than six digits cannot be sent');
  });

  test('resend counts down once a second from the retry time and is usable at 0', () => {
    const { flow, clock } = flowWith([], 10_000);
    flow.start({ purpose: 'verify', email: 'a@b.cd', challengeId: 'c', retryAfterSec: 3 });
    const cases = [
      [10_000, formatMessage('auth.verification.cooldown', { 0: 3 }), true],
      [10_001, formatMessage('auth.verification.cooldown', { 0: 3 }), true],
      [11_000, formatMessage('auth.verification.cooldown', { 0: 2 }), true],
      [12_999, formatMessage('auth.verification.cooldown', { 0: 1 }), true],
      [13_000, translate('auth.otp.resend'), false],
    ];
    for (const [at, text, disabled] of cases) {
      clock.now = at;
      const view = flow.view();
      assert.deepEqual([view.resendText, view.resendDisabled], [text, disabled], `at ${at}`);
    }
  });

  test('failures show their own text and keep the code step', async () => {
    const cases = [
      ['OTP_INVALID', answer(400, { code: 'OTP_INVALID' }), 'auth.otp.invalid'],
      ['OTP_BLOCKED', answer(429, { code: 'OTP_BLOCKED' }), 'auth.otp.blocked'],
      ['another code', answer(500, { code: 'WHATEVER' }), 'auth.otp.failed'],
      ['an answer that is not JSON', answer(200, '<html>'), 'auth.otp.failed'],
    ];
    for (const [name, reply, key] of cases) {
      const { flow, sent } = flowWith([reply]);
      flow.start({ purpose: 'verify', email: 'a@b.cd', challengeId: 'ch-1' });
      flow.setField('code', '123456');
      await flow.submit();
      assert.deepEqual(sent.map((r) => [r.path, r.body]), [['/auth/otp/verify', { challengeId: 'ch-1', code: '123456', purpose: 'verify' }]], name);
      const view = flow.view();
      assert.equal(view.status, translate(key), name);
      assert.equal(view.showCode, true, `${name}: still on the code step`);
      assert.equal(view.submitDisabled, false, `${name}: may try again`);
    }
  });

  test('a verified code finishes the verification', async () => {
    const { flow, sent } = flowWith([answer(200, {})]);
    let done = 0;
    flow.start({ purpose: 'verify', email: 'a@b.cd', challengeId: 'ch', onDone: () => { done += 1; } });
    flow.setField('code', '000111');
    await flow.submit();
    assert.equal(done, 1);
    assert.equal(sent[0].headers.get('Accept-Language'), 'de');
  });

  test('the reset runs in three steps and never trims the new password', async () => {
    const { flow, sent } = flowWith([
      answer(200, { challengeId: 'ch-9', retryAfterSec: 60 }),
      answer(200, { resetGrant: 'g-1' }),
      answer(200, {}),
    ]);
    flow.start({ purpose: 'reset' });
    assert.equal(flow.view().hint, `${formatMessage('auth.otp.step', { 0: 1 })} · ${translate('auth.otp.resetIntro')}`);
    flow.setField('email', 'nobody');
    assert.equal(flow.view().submitDisabled, true, 'an invalid address cannot be sent');
    flow.setField('email', ' ann@example.com ');
    await flow.submit();
    assert.equal(flow.view().hint, `${formatMessage('auth.otp.step', { 0: 2 })} · ${translate('auth.otp.hint')}`);
    flow.setField('code', '654321');
    await flow.submit();
    assert.equal(flow.view().showPasswords, true);
    assert.equal(flow.view().submitText, translate('auth.otp.save'));
    for (const [password, confirm, blocked] of [['x'.repeat(129), 'x'.repeat(129), true], ['12345678', '12345679', true],
      ['1234567', '1234567', true], [' 8 chars', ' 8 chars', false], ['x'.repeat(128), 'x'.repeat(128), false]]) {
      flow.setField('password', password);
      flow.setField('confirm', confirm);
      assert.equal(flow.view().submitDisabled, blocked, `${password.length} characters, ${password === confirm ? 'same' : 'differ'}`);
    }
    flow.setField('password', ' new pass ');
    flow.setField('confirm', ' new pass ');
    await flow.submit();
    assert.deepEqual(sent.map((r) => [r.path, r.body]), [
      ['/auth/otp/start', { email: 'ann@example.com', purpose: 'reset' }],
      ['/auth/otp/verify', { challengeId: 'ch-9', code: '654321', purpose: 'reset' }],
      ['/auth/otp/reset', { resetGrant: 'g-1', password: ' new pass ' }],
    ]);
    const view = flow.view();
    assert.equal(view.hint, translate('auth.otp.success'));
    assert.deepEqual([view.showSubmit, view.showPasswords, flow.state.fields.password], [false, false, '']);
  });

  test('one action at a time; an answer overtaken by a new start or back changes nothing', async () => {
    for (const overtake of ['start', 'back']) {
      const slow = deferred();
      const { flow, sent } = flowWith([slow]);
      flow.start({ purpose: 'reset', email: 'ann@example.com', challengeId: 'old' });
      flow.setField('code', '111111');
      const running = flow.submit();
      assert.equal(flow.view().backDisabled, true, 'back is disabled while a request runs');
      await flow.submit();
      assert.equal(sent.length, 1, 'a second submit while busy sends nothing');
      if (overtake === 'start') flow.start({ purpose: 'verify', email: 'bo@example.com', challengeId: 'new' });
      else flow.back();
      slow.resolve(answer(200, { resetGrant: 'stale-grant' }));
      await running;
      assert.equal(flow.state.resetGrant, '', `${overtake}: the stale grant is not taken`);
      assert.equal(flow.state.busy, false, overtake);
      if (overtake === 'start') assert.equal(flow.state.challengeId, 'new');
    }
  });
});

describe('the bot check', () => {
  function captchaWorld({ start = answer(200, { url: 'https://check.example/c/1', id: 'c/1' }), solvedAfter = Infinity, openFails = false } = {}) {
    const clock = { now: 0 };
    const polls = [];
    const opened = [];
    const deps = {
      now: () => clock.now,
      sleep: async (ms) => { clock.now += ms; },
      invoke: async (command, args) => {
        if (command !== 'open_external_url') throw new Error(`unexpected ${command}`);
        if (openFails) throw new Error('no browser');
        opened.push(args.url);
      },
      openWindow: (url) => { opened.push(`window:${url}`); return null; },
      fetch: async (url, init) => {
        const path = new URL(url).pathname;
        if (path === '/api/auth/captcha/start') return typeof start === 'function' ? start() : start;
        polls.push({ path, at: clock.now, method: init.method });
        return answer(200, { solved: clock.now >= solvedAfter });
      },
    };
    return { deps, polls, opened, clock };
  }

  test('polls every 2 s until solved and answers the id', async () => {
    const w = captchaWorld({ solvedAfter: 6000 });
    assert.equal(await solveCaptcha(authOver(w.deps.fetch), w.deps), 'c/1');
    assert.deepEqual(w.opened, ['https://check.example/c/1']);
    assert.deepEqual(w.polls.map((p) => p.at), [0, 2000, 4000, 6000]);
    assert.equal(w.polls[0].path, '/api/auth/captcha/poll/c%2F1', 'the id is one path segment');
  });

  test('not solved within 300 s rejects with the bot-check text', async () => {
    const w = captchaWorld();
    await assert.rejects(solveCaptcha(authOver(w.deps.fetch), w.deps), { message: translate('auth.otp.captcha') });
    assert.equal(w.polls.length, CAPTCHA_LIMIT_MS / 2000);
    assert.ok(w.polls.at(-1).at < CAPTCHA_LIMIT_MS);
  });

  test('a failed start, or a page that is not a web address, rejects at once', async () => {
    const cases = [
      ['status 503', answer(503, {})],
      ['network', () => { throw new TypeError('Failed to fetch'); }],
      ['a file address', answer(200, { url: 'file:///etc/passwd', id: 'x' })],
      ['a script address', answer(200, { url: 'javascript:alert(1)', id: 'x' })],
      ['no id', answer(200, { url: 'https://check.example/' })],
    ];
    for (const [name, start] of cases) {
      const w = captchaWorld({ start });
      await assert.rejects(solveCaptcha(authOver(w.deps.fetch), w.deps), { message: translate('auth.otp.captchaUnavailable') }, name);
      assert.deepEqual([w.opened, w.polls], [[], []], name);
    }
  });

  test('when the browser cannot be started the web view is asked, and the check goes on', async () => {
    const w = captchaWorld({ openFails: true, solvedAfter: 2000 });
    assert.equal(await solveCaptcha(authOver(w.deps.fetch), w.deps), 'c/1');
    assert.deepEqual(w.opened, ['window:https://check.example/c/1']);
  });
});
