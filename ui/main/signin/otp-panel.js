// The one-time code panel of the sign-in screen: verifying a new account's
// e-mail address, and resetting a forgotten password in three steps (send a
// code, check it, set the new password). The flow itself holds no page; the
// panel draws it into its elements and feeds it the fields' input.
import { translate, formatMessage, getUiLanguage } from '../../shared/index.js';
import { isValidEmail, MIN_PASSWORD_LENGTH } from './rules.js';
import { AccountApiError } from '../account.js';

export const MAX_PASSWORD_LENGTH = 128;
const CODE_LENGTH = 6;
const TICK_MS = 1000;

const FAILURE_KEYS = { OTP_BLOCKED: 'auth.otp.blocked', OTP_INVALID: 'auth.otp.invalid' };

function failure(code) {
  const error = new Error(String(code || 'failed'));
  error.code = code;
  return error;
}

// Digits only, at most six: what the code field keeps of typed or pasted text.
export function codeDigits(text) {
  return String(text ?? '').replace(/\D+/g, '').slice(0, CODE_LENGTH);
}

function defaultDeps() {
  return {
    now: () => Date.now(),
    language: getUiLanguage,
    // Whether the panel is still part of the page.
    inPage: () => true,
    render: () => {},
  };
}

// `auth`: the account client's sign-in resources.
export function createOtpFlow(auth, overrides = {}) {
  const deps = { ...defaultDeps(), ...overrides };
  const state = {
    purpose: 'verify',
    email: '',
    challengeId: '',
    resetGrant: '',
    cooldownEnd: 0,
    busy: false,
    done: false,
    errorKey: '',
    onDone: null,
    attempt: 0,
    fields: { email: '', code: '', password: '', confirm: '' },
  };

  // One step of the service's code flow: its answer, or a failure with the
  // answer's code (none for an answer that is not JSON).
  async function post(step, body) {
    let answer;
    try {
      answer = await auth.otp(step, body, { language: deps.language() });
    } catch (error) {
      throw error instanceof AccountApiError ? failure(error.body?.code) : error;
    }
    if (!answer) throw failure('');
    return answer;
  }

  // One action at a time; a result overtaken by back, a new start or the
  // panel's removal changes nothing.
  async function act(run) {
    if (state.busy) return;
    state.busy = true;
    state.errorKey = '';
    deps.render();
    const attempt = state.attempt;
    try {
      await run(() => attempt === state.attempt);
    } catch (error) {
      if (attempt === state.attempt) state.errorKey = FAILURE_KEYS[error?.code] ?? 'auth.otp.failed';
    } finally {
      if (attempt === state.attempt) {
        state.busy = false;
        deps.render();
      }
    }
  }

  const sendCode = () => act(async (current) => {
    const email = state.email || state.fields.email.trim();
    const answer = await post('start', { email, purpose: state.purpose });
    if (!current() || !deps.inPage()) return;
    state.email = email;
    state.challengeId = answer.challengeId ? String(answer.challengeId) : '';
    state.fields.code = '';
    state.cooldownEnd = deps.now() + (Number(answer.retryAfterSec) || 0) * 1000;
  });

  const verifyCode = () => act(async (current) => {
    const answer = await post('verify', { challengeId: state.challengeId, code: state.fields.code, purpose: state.purpose });
    if (!current()) return;
    if (state.purpose === 'reset') {
      state.resetGrant = answer.resetGrant ? String(answer.resetGrant) : '';
      state.fields.code = '';
    } else {
      state.onDone?.();
    }
  });

  const savePassword = () => act(async (current) => {
    await post('reset', { resetGrant: state.resetGrant, password: state.fields.password });
    if (!current()) return;
    state.resetGrant = '';
    state.fields.password = '';
    state.fields.confirm = '';
    state.done = true;
  });

  function view(now = deps.now()) {
    const grant = state.resetGrant !== '';
    const challenge = state.challengeId !== '';
    let hint = '';
    if (state.done) hint = translate('auth.otp.success');
    else if (state.purpose === 'reset') {
      const [step, key] = grant ? [3, 'auth.otp.passwordRule'] : challenge ? [2, 'auth.otp.hint'] : [1, 'auth.otp.resetIntro'];
      hint = `${formatMessage('auth.otp.step', { 0: step })} · ${translate(key)}`;
    } else if (challenge && !grant) hint = translate('auth.otp.hint');

    const { code, password, confirm } = state.fields;
    const passwordLength = Array.from(password).length;
    let submitBlocked;
    if (challenge && !grant) submitBlocked = code.length !== CODE_LENGTH;
    else if (grant) submitBlocked = passwordLength < MIN_PASSWORD_LENGTH || passwordLength > MAX_PASSWORD_LENGTH || password !== confirm;
    else submitBlocked = !isValidEmail(state.email || state.fields.email);

    const waitMs = state.cooldownEnd - now;
    const wait = waitMs > 0 ? Math.ceil(waitMs / 1000) : 0;
    return {
      title: translate(state.purpose === 'reset' ? 'auth.otp.resetTitle' : 'auth.otp.verifyTitle'),
      hint,
      showEmail: !challenge && !state.done,
      showCode: challenge && !grant,
      showPasswords: grant,
      showSubmit: !state.done,
      submitDisabled: state.busy || submitBlocked,
      submitText: translate(grant ? 'auth.otp.save' : challenge ? 'auth.otp.verify' : 'auth.otp.send'),
      showResend: challenge && !grant && !state.done,
      resendDisabled: state.busy || wait > 0,
      resendText: wait > 0 ? formatMessage('auth.verification.cooldown', { 0: wait }) : translate('auth.otp.resend'),
      backText: translate('auth.otp.back'),
      fieldsDisabled: state.busy,
      backDisabled: state.busy,
      status: state.errorKey ? translate(state.errorKey) : '',
    };
  }

  return {
    state,
    view,
    setField(name, value) {
      state.fields[name] = name === 'code' ? codeDigits(value) : String(value ?? '');
      deps.render();
    },
    submit() {
      const current = view();
      if (!current.showSubmit || current.submitDisabled) return Promise.resolve();
      if (state.resetGrant) return savePassword();
      if (state.challengeId) return verifyCode();
      return sendCode();
    },
    resend() {
      const current = view();
      if (!current.showResend || current.resendDisabled) return Promise.resolve();
      return sendCode();
    },
    back() {
      state.attempt += 1;
      state.busy = false;
      state.fields.code = '';
      state.fields.password = '';
      state.fields.confirm = '';
    },
    start({ purpose = 'verify', email = '', challengeId = '', retryAfterSec = 0, onDone = null } = {}) {
      state.attempt += 1;
      state.purpose = purpose === 'reset' ? 'reset' : 'verify';
      state.email = String(email ?? '');
      state.challengeId = challengeId ? String(challengeId) : '';
      state.resetGrant = '';
      state.done = false;
      state.busy = false;
      state.errorKey = '';
      state.onDone = onDone;
      state.cooldownEnd = deps.now() + (Number(retryAfterSec) || 0) * 1000;
      state.fields = { email: state.email, code: '', password: '', confirm: '' };
      deps.render();
    },
    // The panel left the page: whatever is still running changes nothing.
    detach() {
      state.attempt += 1;
    },
  };
}

const part = (panel, name) => panel.querySelector(`[data-otp-${name}]`);

function showPart(element, shown) {
  if (!element) return;
  const row = element.closest('[data-otp-row]') ?? element;
  row.hidden = !shown;
}

// The panel on the page: `panel` holds the elements marked data-otp-*;
// `back()` runs after the back button. Answers {refresh, start}.
export function OtpPanel(panel, auth, back, overrides = {}) {
  const els = Object.fromEntries(
    ['title', 'hint', 'email', 'code', 'password', 'confirm', 'status', 'submit', 'resend', 'back'].map((n) => [n, part(panel, n)]),
  );
  let timer = null;
  const flow = createOtpFlow(auth, { ...overrides, inPage: () => panel.isConnected, render: () => draw() });

  function draw() {
    const v = flow.view();
    els.title.textContent = v.title;
    els.hint.textContent = v.hint;
    showPart(els.email, v.showEmail);
    showPart(els.code, v.showCode);
    showPart(els.password, v.showPasswords);
    showPart(els.confirm, v.showPasswords);
    for (const name of ['email', 'code', 'password', 'confirm']) {
      const input = els[name];
      if (!input) continue;
      if (input.value !== flow.state.fields[name]) input.value = flow.state.fields[name];
      input.disabled = v.fieldsDisabled;
    }
    els.submit.hidden = !v.showSubmit;
    els.submit.disabled = v.submitDisabled;
    els.submit.textContent = v.submitText;
    els.resend.hidden = !v.showResend;
    els.resend.disabled = v.resendDisabled;
    els.resend.textContent = v.resendText;
    els.back.textContent = v.backText;
    els.back.disabled = v.backDisabled;
    els.status.textContent = v.status;
    els.status.hidden = v.status === '';
  }

  function tick() {
    if (!panel.isConnected) {
      flow.detach();
      clearInterval(timer);
      timer = null;
      return;
    }
    draw();
  }

  for (const name of ['email', 'code', 'password', 'confirm']) {
    els[name]?.addEventListener('input', () => flow.setField(name, els[name].value));
  }
  els.code?.addEventListener('paste', (event) => {
    const pasted = event.clipboardData?.getData('text');
    if (pasted === undefined) return;
    event.preventDefault();
    flow.setField('code', pasted);
  });
  panel.addEventListener('submit', (event) => {
    event.preventDefault();
    void flow.submit();
  });
  els.submit.addEventListener('click', (event) => {
    event.preventDefault();
    void flow.submit();
  });
  els.resend.addEventListener('click', () => void flow.resend());
  els.back.addEventListener('click', () => {
    if (flow.state.busy) return;
    flow.back();
    panel.hidden = true;
    draw();
    back?.();
  });

  return {
    flow,
    refresh: () => draw(),
    start(options) {
      flow.start(options);
      panel.hidden = false;
      if (timer === null) timer = setInterval(tick, TICK_MS);
      (flow.state.challengeId ? els.code : els.email)?.focus();
    },
  };
}
