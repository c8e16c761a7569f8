// The main page's probe body for the live benchmark (an async function: it
// answers with `return`). Signed in through the stand-in account service
// (tests/lib/probes/account_stand_in.js), the main page starts a session and
// shows the overlay, prints "PARLEVO_STEP session" and answers once the
// captions show the line "Bench end".
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (what, check, limit) => {
  const end = Date.now() + limit;
  for (;;) {
    if (check()) return;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await sleep(100);
  }
};
const q = (selector) => document.querySelector(selector);
const typeIn = (el, value) => { el.value = value; el.dispatchEvent(new Event('input', { bubbles: true })); };
const out = {};
try {
  await until('the start-up', () => document.documentElement.dataset.startup === 'done', 60000);
  await until('the sign-in screen', () => q('#auth-login-btn'), 15000);
  typeIn(q('#auth-email'), 'ann.lee@example.com');
  typeIn(q('#auth-password'), 'Probe-pass-1234');
  q('#auth-login-btn').click();
  await until('the shell', () => q('#start-btn') && q('[data-acct-name]')?.textContent.length > 0, 30000);
  localStorage.setItem('parlevo-audio-source-intro-v1', '1');
  q('#start-btn').click();
  await until('the first captions', () => q('#final-transcript .live-line'), 30000);
  q('#overlay-toggle-btn').click();
  console.log('PARLEVO_STEP session {}');
  const ended = () => [...document.querySelectorAll('#final-transcript .live-line-source')].some((e) => e.textContent.includes('Bench end'));
  await until('the end of the benchmark', ended, 1800000);
} catch (e) {
  out.error = String(e);
}
return JSON.stringify(out);
