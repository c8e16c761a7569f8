// The main page's probe body (an async function: it answers with `return`).
// Walks the main window through the sign-in screen and the signed-in screens.
// At each screen it prints "PARLEVO_STEP <name> <what was wrong>" and waits
// for the test's pointer to rest at (2 + the step's number, 2) in the page, so
// that the test can capture the window first. What is wrong: an element that
// should show and is missing, hidden, outside the window or covered at its
// middle, a text area shorter than its rows, a page that scrolls sideways,
// a box that scrolls though it holds only its empty state, or one that
// scrolls sideways. It also names pairs of elements that the theme fills
// alike (a select and a text field) with a point inside each, for the test
// to compare in its capture. Needs account_stand_in.js as the start script.
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (what, check, limit = 15000) => {
  const end = Date.now() + limit;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await sleep(50);
  }
};
const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
const q = (selector) => document.querySelector(selector);
const problems = (selectors) => {
  const found = [];
  if (document.documentElement.scrollWidth > window.innerWidth) found.push('the page scrolls sideways: ' + document.documentElement.scrollWidth);
  for (const selector of selectors) {
    const el = q(selector);
    if (!el) { found.push(selector + ': missing'); continue; }
    const r = el.getBoundingClientRect();
    if (r.width < 1 || r.height < 1 || getComputedStyle(el).visibility === 'hidden') { found.push(selector + ': not shown'); continue; }
    if (r.left < 0 || r.top < 0 || r.right > window.innerWidth + 0.5 || r.bottom > window.innerHeight + 0.5) {
      found.push(selector + ': outside the window ' + JSON.stringify([r.left, r.top, r.right, r.bottom].map(Math.round)));
      continue;
    }
    if (el.matches('textarea[rows]')) {
      const style = getComputedStyle(el);
      const lineHeight = parseFloat(style.lineHeight) || parseFloat(style.fontSize) * 1.2;
      const rows = Number(el.getAttribute('rows'));
      if (el.clientHeight + 1 < rows * lineHeight) found.push(selector + ': shorter than its ' + rows + ' rows: ' + el.clientHeight);
    }
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    if (!hit || (hit !== el && !el.contains(hit))) found.push(selector + ': covered by ' + (hit ? hit.tagName + '.' + hit.className : 'nothing'));
  }
  return found;
};
// A point just inside an element's left edge, half-way down: its own fill.
const fillPoint = (selector) => {
  const r = q(selector)?.getBoundingClientRect();
  return r ? [Math.round(r.left + 4), Math.round(r.top + r.height / 2)] : null;
};
let index = 0;
const step = async (name, selectors, { sameFill = [], still = [], narrow = [] } = {}) => {
  await frames();
  const found = problems(selectors);
  for (const selector of still) {
    const el = q(selector);
    if (el && el.scrollHeight > el.clientHeight) found.push(selector + ': scrolls with nothing to scroll to: ' + (el.scrollHeight - el.clientHeight));
  }
  for (const selector of narrow) {
    const el = q(selector);
    if (el && el.scrollWidth > el.clientWidth) found.push(selector + ': scrolls sideways: ' + (el.scrollWidth - el.clientWidth));
  }
  const fills = sameFill.map(([a, b]) => ({ a, b, at: [fillPoint(a), fillPoint(b)] }));
  index += 1;
  const x = 2 + index;
  const rested = new Promise((resolve) => {
    const seen = (e) => {
      if (e.clientX !== x || e.clientY !== 2) return;
      window.removeEventListener('mousemove', seen, true);
      resolve();
    };
    window.addEventListener('mousemove', seen, true);
  });
  console.log('PARLEVO_STEP ' + name + ' ' + JSON.stringify({ x, problems: found, fills }));
  await Promise.race([rested, sleep(30000)]);
};
const setValue = (el, value, kind = 'change') => {
  el.value = value;
  el.dispatchEvent(new Event(kind, { bubbles: true }));
};
const out = {};
try {
  await until('the start-up', () => document.documentElement.dataset.startup === 'done', 60000);
  await until('the sign-in screen', () => q('#auth-login-btn'));
  await step('signin-en', ['.auth-card', '#auth-email', '#auth-password', '#auth-login-btn', '#auth-google-btn', '#auth-ui-language', '.auth-preview'], { sameFill: [['#auth-ui-language', '#auth-email']] });
  setValue(q('#auth-ui-language'), 'ja');
  await until('the Japanese texts', () => document.documentElement.lang === 'ja' && q('#auth-login-btn').textContent !== 'Log in');
  await step('signin-ja', ['.auth-card', '#auth-email', '#auth-login-btn', '#auth-forgot-btn', '#switch-to-register']);
  q('#auth-forgot-btn').click();
  await until('the code panel', () => q('#auth-otp-panel') && !q('#auth-otp-panel').hidden);
  await step('signin-code', ['#auth-otp-panel', '[data-otp-email]', '[data-otp-submit]', '[data-otp-back]']);
  // The code panel in Japanese in the smallest window, then the window as it was.
  const { mainWindowHandle, MIN_WINDOW } = await import('/main/shell.js');
  const resize = async (width, height) => {
    await mainWindowHandle().setSize(width, height);
    await until('the window size', () => window.innerWidth === width && window.innerHeight === height);
  };
  const opened = [window.innerWidth, window.innerHeight];
  await resize(MIN_WINDOW.width, MIN_WINDOW.height);
  await step('signin-code-small', ['#auth-otp-panel', '[data-otp-email]', '[data-otp-submit]', '[data-otp-back]', '#auth-ui-language']);
  await resize(...opened);
  q('[data-otp-back]').click();
  await until('the login form', () => !q('#login-box').hidden);
  setValue(q('#auth-ui-language'), 'en');
  await until('the English texts', () => document.documentElement.lang === 'en');
  setValue(q('#auth-email'), 'ann.lee@example.com', 'input');
  setValue(q('#auth-password'), 'Probe-pass-1234', 'input');
  q('#auth-login-btn').click();
  await until('the shell', () => q('.shell') && q('[data-acct-name]')?.textContent.length > 0, 30000);
  await step('live', ['#start-btn', '#live-audio-source', '#source-language', '#target-language'], { still: ['#transcript-container'] });

  const { currentHistoryOwner } = await import('/main/account.js');
  const { invoke } = await import('/shared/bridge.js');
  await until('the history owner', () => currentHistoryOwner() === 'u-1');
  const now = Date.now();
  const token = (text, startMs, speaker = '1') => ({ text, isFinal: true, startMs, endMs: startMs + 800, speaker, language: 'en', confidence: null, sourceLanguage: null, translationStatus: null, segmentId: null, isEndpoint: true, isSoftEndpoint: false });
  for (const [title, ago, tokens] of [
    ['Weekly sync', 2, [token('Good morning everyone.', 0), token('Numbers look fine this week, and the release is on track.', 2000, '2')]],
    ['Design review', 1, [token('The review starts now.', 0)]],
  ]) {
    await invoke('save_history_session', { payload: { ownerId: 'u-1', source: 'microphone', quickProfile: null, targetLanguage: null, context: '', provisionalTokens: [], includeProvisional: false, title, startedAtMs: now - ago * 86400000, endedAtMs: now - ago * 86400000 + 125000, mode: 'transcribe_only', finalTokens: tokens } });
  }
  q('.app-sidebar [data-goto="recordings"]').click();
  await until('the recordings', () => document.querySelectorAll('#history-list .history-row').length >= 4).catch((e) => { throw new Error(e.message + ': ' + q('#history-status')?.textContent + ' rows ' + document.querySelectorAll('#history-list .history-row').length); });
  await step('recordings', ['#history-list', '#history-list .history-row', '#history-search-input', '#history-kind-filter']);
  q('#history-list .history-row[data-key^="session:"]').click();
  await until('the detail', () => q('#history-transcript .history-line-original'));
  await step('recording-detail', ['#history-detail .history-detail-title', '#history-transcript .history-line-original', '#history-more-btn', '#history-more-btn svg']);
  await until('the menu button', () => !q('#history-more-btn').disabled);
  q('#history-more-btn').click();
  await until('the more menu', () => q('#history-more-menu')?.getBoundingClientRect().height > 0).catch((e) => { throw new Error(e.message + ' ' + q('#history-more-btn').disabled + ' ' + q('#history-more-menu').hidden + ' ' + JSON.stringify(q('#history-more-menu').getBoundingClientRect()) + getComputedStyle(q('#history-more-menu')).display); });
  await step('recording-more', ['#history-more-menu', '#history-more-menu [role="menuitem"]:not([hidden])']);
  q('#history-more-btn').click();
  q('.app-sidebar [data-goto="meetings"]').click();
  await until('the meetings', () => q('#meetings-root')?.children.length > 0);
  await step('meetings', ['[data-screen-panel="meetings"] .screen-head']);
  q('.app-sidebar [data-goto="translate"]').click();
  await until('the translate screen', () => q('#image-translate-text-input'));
  await step('translate', ['#image-translate-mode-text', '#image-translate-source', '#image-translate-target', '#image-translate-text-input'], { sameFill: [['#image-translate-source', '#image-translate-text-input']] });
  q('.app-sidebar [data-goto="tts"]').click();
  await until('the speech studio', () => q('#tts-text-input'));
  await step('speech', ['#tts-text-input', '#tts-language-select', '#tts-voice-select', '#tts-create-btn'], { sameFill: [['#tts-voice-select', '#tts-text-input']] });
  q('.app-sidebar [data-goto="call"]').click();
  await until('the call setup', () => q('#call-create-room'));
  await step('call-setup', ['#call-language', '#call-display-name', '#call-create-room', '#call-show-join'], { sameFill: [['#call-language', '#call-display-name']] });
  q('.app-sidebar [data-goto="settings"]').click();
  await until('the settings', () => !q('[data-screen-panel="settings"]').hidden && q('#selected-input-device')?.options.length > 0);
  await step('settings', ['.set-nav-item[aria-selected="true"]', '#selected-input-device']);
  q('#acct-btn').click();
  await until('the account menu', () => !q('#acct-menu').hidden);
  await step('account-menu', ['#acct-menu', '[data-theme-pick="dark"]', '#am-locale', '.acct-menu-item[data-acct-signout]']);
  q('.acct-menu-item[data-goto="account"]').click();
  await until('the account area', () => q('[data-screen-panel="account"]') && !q('[data-screen-panel="account"]').hidden);
  await step('account', ['[data-screen-panel="account"] .screen-head']);
  q('[data-theme-pick="dark"]').click();
  await until('the dark theme', () => document.documentElement.dataset.theme === 'dark');
  q('.app-sidebar [data-goto="call"]').click();
  await until('the call setup', () => !q('[data-screen-panel="call"]').hidden);
  // The call's report dialog, a modal <dialog> of the web view's own.
  q('#call-safety-dialog').showModal();
  await until('the report dialog', () => q('#call-safety-dialog').matches('[open]'));
  await step('call-dialog-dark', ['#call-safety-dialog', '#call-safety-reason', '#call-safety-details', '#call-safety-send'], { sameFill: [['#call-safety-reason', '#call-safety-details']] });
  q('#call-safety-dialog').close();
  await step('call-setup-dark', ['#call-language', '#call-display-name', '#call-create-room'], { sameFill: [['#call-language', '#call-display-name']] });
  q('.app-sidebar [data-goto="recordings"]').click();
  await until('the recordings', () => !q('[data-screen-panel="recordings"]').hidden);
  await step('recordings-dark', ['#history-list .history-row', '#history-search-input']);
  // The same screens in the smallest window the shell allows.
  await resize(MIN_WINDOW.width, MIN_WINDOW.height);
  for (const [screen, selectors, options] of [
    ['recordings', ['#history-list .history-row', '#history-more-btn', '#history-detail .history-detail-title'], { narrow: ['#history-detail-panel', '#history-detail'] }],
    ['translate', ['#image-translate-source', '#image-translate-target', '#image-translate-text-input']],
    ['tts', ['#tts-language-select', '#tts-voice-select', '#tts-speed-select', '#tts-create-btn']],
    ['call', ['#call-language', '#call-display-name']],
    ['meetings', ['[data-screen-panel="meetings"] .screen-head']],
  ]) {
    q(`.app-sidebar [data-goto="${screen}"]`).click();
    await until(screen, () => !q(`[data-screen-panel="${screen}"]`).hidden);
    await step('small-' + screen, selectors, options);
  }
  // Japanese labels in the smallest window.
  setValue(q('#am-locale'), 'ja');
  await until('the Japanese shell', () => document.documentElement.lang === 'ja');
  for (const [screen, selectors] of [
    ['recordings', ['#history-kind-filter', '#history-more-btn', '#history-detail .history-detail-title']],
    ['call', ['#call-language', '#call-display-name', '#call-create-room']],
    ['tts', ['#tts-voice-select', '#tts-create-btn']],
  ]) {
    q(`.app-sidebar [data-goto="${screen}"]`).click();
    await until(screen, () => !q(`[data-screen-panel="${screen}"]`).hidden);
    await step('small-ja-' + screen, ['.app-sidebar .nav-item[data-goto="' + screen + '"]', ...selectors], { narrow: ['.app-sidebar', '#history-detail'] });
  }
} catch (e) {
  out.error = String(e);
}
out.errors = window.__PARLEVO_PROBE_ERRORS__;
out.updateChecks = window.__PARLEVO_PROBE_UPDATE_CHECKS__;
return JSON.stringify(out);
