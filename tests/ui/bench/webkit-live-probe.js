// The main page's probe body for the live benchmark (an async function: it
// answers with `return`). Signed in through the stand-in account service
// (tests/lib/probes/account_stand_in.js), the main page starts a session and
// shows the overlay (unless the benchmark put `showOverlay` false before this
// body), prints "PARLEVO_STEP session" and answers once the captions show the
// line "Bench end". It notes when each transcript message arrives, and
// shows or hides the overlay when told by a message "Bench toggle overlay".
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
  if (showOverlay) q('#overlay-toggle-btn').click();
  // What the flood mode of the benchmark reads: where the "original" toggle
  // is, when a click on it has been drawn, when every fifth line's final
  // row shows, and how many elements the page holds.
  const where = () => {
    const toggle = q('#transcript-show-original').getBoundingClientRect();
    console.log('PARLEVO_STEP target ' + JSON.stringify({ x: Math.round(toggle.x + toggle.width / 2), y: Math.round(toggle.y + toggle.height / 2) }));
  };
  where();
  document.addEventListener('click', (event) => {
    if (!event.target.closest?.('#transcript-show-original')) return;
    requestAnimationFrame(() => console.log('PARLEVO_STEP clicked ' + JSON.stringify({ at: Date.now() })));
  }, true);
  const tagNumber = (tag) => [...tag].reduce((n, c) => n * 26 + (c.charCodeAt(0) - 97), 0);
  new MutationObserver((changes) => {
    const at = Date.now();
    for (const change of changes) {
      for (const row of change.addedNodes) {
        const tag = /^Line ([a-z]{3}) /.exec(row.querySelector?.('.live-line-source')?.textContent ?? '')?.[1];
        if (tag && tagNumber(tag) % 5 === 0) console.log('PARLEVO_STEP seen ' + JSON.stringify({ line: tagNumber(tag), at }));
      }
    }
  }).observe(q('#final-transcript'), { childList: true });
  setInterval(() => {
    where();
    console.log('PARLEVO_STEP nodes ' + JSON.stringify({ count: document.getElementsByTagName('*').length }));
  }, 10000);
  // When each of the service's transcript messages reached the page's
  // bridge, when the page had handled it and when the next frame began,
  // sent once a second: the benchmark keys them by their first token's text,
  // their token count and whether they are final.
  const ipc = window.__PARLEVO_IPC__;
  if (ipc) {
    const receive = ipc.receive;
    const clock = () => performance.timeOrigin + performance.now();
    let got = [];
    let waiting = [];
    ipc.receive = (message) => {
      const at = clock();
      const answer = receive(message);
      const handled = clock();
      const msg = typeof message === 'string' ? JSON.parse(message) : message;
      const tokens = msg?.kind === 'event' && msg.event === 'transcript-response' ? msg.payload?.tokens : null;
      // The benchmark's word to show or hide the overlay.
      if (tokens?.[0]?.text?.startsWith('Bench toggle overlay')) q('#overlay-toggle-btn').click();
      else if (tokens?.length) {
        const entry = [`${tokens[0].text}|${tokens.length}|${Boolean(tokens[0].isFinal)}`, at, handled, null];
        got.push(entry);
        if (waiting.length === 0) {
          requestAnimationFrame(() => {
            const now = clock();
            for (const e of waiting) e[3] = now;
            waiting = [];
          });
        }
        waiting.push(entry);
      }
      return answer;
    };
    setInterval(() => {
      const done = got.filter((e) => e[3] !== null);
      if (done.length === 0) return;
      got = got.filter((e) => e[3] === null);
      console.log('PARLEVO_STEP got ' + JSON.stringify({ list: done }));
    }, 1000);
  }
  console.log('PARLEVO_STEP session {}');
  const ended = () => [...document.querySelectorAll('#final-transcript .live-line-source')].some((e) => e.textContent.includes('Bench end'));
  await until('the end of the benchmark', ended, 3000000);
} catch (e) {
  out.error = String(e);
}
return JSON.stringify(out);
