// The user journeys: the desktop program in its real window (WebKitGTK on a
// virtual display under openbox, run through tests/support/env/with-pulse,
// with-x and with-keyring), against the fake account and cloud speech
// services, driven with the pointer and the keyboard as a person drives it.
// The pages are read through the web view's inspector. Each journey starts
// a program of its own in fresh folders; a failed journey leaves a capture of
// the screen and the program's output in the shots folder.
//
// Usage: journeys.mjs --program PATH --shots DIR --whisper-model-writer PATH
//        [--only NAME,...]
// (the writer is tests/ai's write_tiny_whisper_model, for the local journeys)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import {
  Program, Window, activeWindow, allBlack, capture, dragFileOnto, run, sleep, waitUntil, windowState, windowsTitled, xdotool,
} from './support/desktop.mjs';
import { InspectedPage } from './support/web-inspector.mjs';
import { UI_ROOT } from '../ui/support/server.mjs';
import { startWorld, PEOPLE } from './support/world.mjs';

const { values: options } = parseArgs({
  options: {
    program: { type: 'string' }, shots: { type: 'string' }, only: { type: 'string' }, 'whisper-model-writer': { type: 'string' },
    'tiny-translator': { type: 'string' },
  },
});
const SHOTS = options.shots;
mkdirSync(SHOTS, { recursive: true });

const HISTORY_KEY = Buffer.alloc(32, 7).toString('base64');

// A journey's program and services; `shot(name)` captures the main window.
// `prepare(root)` puts files in place before the program starts.
async function begin(name, prepare, env = {}) {
  const root = mkdtempSync(join(tmpdir(), `parlevo-journey-${name}-`));
  const world = await startWorld();
  let program;
  try {
    prepare?.(root);
    program = await Program.start(options.program, root, {
      PARLEVO_HISTORY_KEY_B64: HISTORY_KEY,
      RUZADO_TEST_CONFIG_PATH: join(root, 'config', 'settings.json'),
      RUZADO_PROXY_WS_URL: world.cloud.url,
      MESA_SHADER_CACHE_DISABLE: 'true',
      PARLEVO_TEST_ACCOUNT_SERVER: world.accountUrl,
      ...env,
    });
    // The program talks to the fake account service itself; its log is the requests it received.
    const bridge = {
      get requests() { return world.account.requests.map((r) => `${r.method} ${r.path}`); },
      stop: async () => {},
    };
    const main = new Window(program.main, 'Parlevo');
    const j = {
      name, root, world, program, bridge, main,
      shot: (step) => main.capture(join(SHOTS, `${name}-${step}.png`)),
      async end(failed) {
        if (failed) {
          try {
            capture(join(SHOTS, `${name}-failed.png`));
          } catch {
            // no display left to capture
          }
          writeFileSync(join(SHOTS, `${name}-failed.log`), `${program.output()}\n--- account requests\n${bridge.requests.join('\n')}\n`);
        }
        await bridge.stop();
        await program.stop();
        await world.close();
        try {
          rmSync(root, { recursive: true, force: true, maxRetries: 10 });
        } catch {
          // a web process that outlived the program still writes there
        }
      },
    };
    return j;
  } catch (error) {
    await program?.stop();
    await world.close();
    throw error;
  }
}

// Runs `body(j)` as the journey `name`, ending its program whatever happens.
// `env` is added to the program's environment.
function journey(name, body, { timeout = 120000, prepare, env } = {}) {
  const skip = options.only && !options.only.split(',').includes(name);
  test(name, { timeout, skip }, async () => {
    const j = await begin(name, prepare, env);
    let failed = true;
    try {
      await body(j);
      failed = false;
    } finally {
      await j.end(failed);
    }
  });
}

// What the sign-in screen's status line and code panel say, and the
// account name once the shell is shown.
const signInState = (page) => page.eval(() => ({
  status: document.querySelector('#auth-login-status')?.textContent.trim() ?? '',
  otp: !document.querySelector('#auth-otp-panel')?.hidden,
  otpStatus: document.querySelector('[data-otp-status]')?.textContent.trim() ?? '',
  account: document.querySelector('.shell [data-acct-name]')?.textContent ?? null,
}));

// Signs `person` in through the sign-in screen, as typed by hand; on a
// computer the address has not been confirmed on, with the mailed code.
async function signIn(j, person, { confirmed = false } = {}) {
  const { main, world } = j;
  if (confirmed) world.confirm(person);
  await main.page.waitFor('the sign-in screen', () => !document.querySelector('#login-box')?.hidden, { timeoutMs: 30000 });
  await main.typeInto('#auth-email', person.email);
  await main.typeInto('#auth-password', person.password);
  await main.click('#auth-login-btn');
  const first = await main.page.waitFor('the shell or the code panel', () => {
    if (document.querySelector('.shell')) return 'shell';
    if (!document.querySelector('#auth-otp-panel')?.hidden && document.querySelector('[data-otp-code]')) return 'code';
    return null;
  }, { timeoutMs: 20000 }).catch(async (e) => {
    throw new Error(`${e.message}; the screen shows ${JSON.stringify(await signInState(main.page))}`);
  });
  if (first === 'code') {
    await j.shot('code-panel');
    const code = await waitUntil('the mailed code', () => world.lastCode(person));
    await main.typeInto('[data-otp-code]', code);
    await main.click('[data-otp-submit]');
  }
  await main.page.waitFor('the signed-in shell with the profile', (email) => {
    const name = document.querySelector('[data-acct-name]')?.textContent ?? '';
    return document.querySelector('.shell') && name === email.slice(0, email.indexOf('@')) ? name : null;
  }, { args: [person.email], timeoutMs: 30000 }).catch(async (e) => {
    const shown = await signInState(main.page).catch(() => null);
    throw new Error(`${e.message}; the screen shows ${JSON.stringify(shown)}; the account service had ${j.bridge.requests.join(', ')}`);
  });
}

journey('first-start', async (j) => {
  const { main, program } = j;
  await main.page.waitFor('the sign-in screen', () => !document.querySelector('#login-box')?.hidden, { timeoutMs: 30000 });
  await j.shot('signin');
  await signIn(j, PEOPLE.ann);
  // The live screen, ready to start, with a sound source chosen and the
  // address the person signed in with in the account button.
  const live = await main.page.waitFor('the live screen', () => {
    const start = document.querySelector('#start-btn');
    const panel = document.querySelector('[data-screen-panel="live"]');
    if (!start || !panel || panel.hidden || start.disabled) return null;
    return {
      source: document.querySelector('#live-audio-source [aria-pressed="true"]')?.dataset.audioSource ?? null,
      account: document.querySelector('[data-acct-name]')?.textContent.trim(),
    };
  }, { timeoutMs: 20000 });
  assert.deepEqual(live, { source: 'both', account: 'ann.lee' });
  await j.shot('live');
  assert.ok(j.bridge.requests.includes('POST /api/auth/otp/verify'), 'the code was checked by the account service');

  // The overlay's first place beside the main window at its own place keeps
  // Start (then Stop) uncovered, and the page's skip link reaches it.
  await main.click('#overlay-toggle-btn');
  const overlay = new Window(program.overlay, 'Transcript Overlay');
  const overlayId = await overlay.id(20000);
  // From the moment it is mapped the overlay shows its page or nothing of
  // itself, never a box nothing has drawn into yet. Without the wait for the
  // first frame the box stood black for well over a second; a single black
  // capture while a loaded machine hands the drawn frame on to the window is
  // not that, so the box may not stay black for more than a few captures.
  const appearing = join(SHOTS, `${j.name}-overlay-appearing.png`);
  const mappedAt = Date.now();
  let blackSince = null;
  while (Date.now() - mappedAt < 2500) {
    capture(appearing, await overlay.geometry());
    const now = Date.now();
    blackSince = allBlack(appearing) ? (blackSince ?? now) : null;
    assert.ok(blackSince === null || now - blackSince < 400,
      `the overlay showed an undrawn black box from ${blackSince - mappedAt} to ${now - mappedAt} ms after it was mapped`);
  }
  await waitUntil('the overlay pinned above other windows', () => windowState(overlayId).includes('_NET_WM_STATE_ABOVE'));
  const start = await main.page.eval(() => {
    const r = document.getElementById('start-btn').getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
  });
  const g = await main.geometry();
  const o = await overlay.geometry();
  const covers = o.x < g.x + start.right && g.x + start.left < o.x + o.width && o.y < g.y + start.bottom && g.y + start.top < o.y + o.height;
  assert.equal(covers, false, `overlay ${JSON.stringify(o)} over Start at ${JSON.stringify(start)} of the main window at ${JSON.stringify(g)}`);
  capture(join(SHOTS, `${j.name}-overlay-first-place.png`));
  // The overlay, kept above, would stand in front of the dialogs' captures.
  await main.click('#overlay-toggle-btn');
  await waitUntil('the overlay hidden', () => windowsTitled('Transcript Overlay').length === 0, 20000);

  // The first Start asks which sound to caption; Escape cancels it, and no
  // session starts.
  await main.click('#start-btn');
  await dialogByKeyboard(j, '#audio-source-intro-modal [role="dialog"]', '#start-btn', 'sound-question');
  assert.equal(await main.page.eval(() => document.querySelector('#start-btn').classList.contains('active')), false, 'no session after Escape');
  assert.equal(j.world.cloud.connections.length, 0, 'no connection after Escape');
  // The sign-out confirmation, from the account menu; Escape keeps the person signed in.
  await main.click('#acct-btn');
  await main.click('#acct-menu [data-acct-signout]');
  await dialogByKeyboard(j, '[aria-labelledby="set-logout-title"]', '#acct-btn', 'signout-question');
  assert.equal(await main.page.eval(() => !!document.querySelector('.shell') && !document.querySelector('#login-box:not([hidden])')), true, 'still signed in after Escape');

  // The sign-in runs out: the service refuses the next ticket and its
  // renewal. Start brings back the sign-in screen, which says so, with the
  // address filled in, instead of an empty form.
  j.world.expire(PEOPLE.ann);
  await pressStartFor(j, '#login-box', 'the sign-in screen', 'system_audio');
  const expired = await main.page.waitFor('the expired sign-in', () => {
    const status = document.querySelector('#auth-login-status');
    if (document.querySelector('#login-box')?.hidden !== false || !status || status.hidden || !status.textContent.trim()) return null;
    return { status: status.textContent.trim(), email: document.querySelector('#auth-email')?.value ?? '' };
  }, { timeoutMs: 30000 });
  assert.deepEqual(expired, { status: stringTable('en')['auth.sessionExpired'], email: PEOPLE.ann.email });
  // The sign-in screen is the one explanation: no failed start is reported beside it.
  const toasts = await main.page.eval(() => [...document.querySelectorAll('.toast-container > *')].map((el) => el.textContent.trim()));
  assert.deepEqual(toasts.filter((text) => text.includes(stringTable('en')['error.sessionStartFailed'])), [], 'no failed-start toast');
  await j.shot('sign-in-expired');
});

// The keyboard rules of the open dialog `dialog` (a selector), pressed as a
// person presses them: focus is in it, Tab from its last control comes round
// to its first and Shift+Tab from the first goes to the last, never reaching
// the page behind it; it says it is modal while open. Escape closes it, gives
// the focus back to `opener`, and nothing on the page says it is modal after.
async function dialogByKeyboard(j, dialog, opener, step) {
  const { main } = j;
  // Each key's place of the focus, read once the key is let go: the index of
  // the focused element among those focused so far (-1: outside the dialog).
  await main.page.eval((d) => {
    const log = { seen: [], places: [] };
    Object.defineProperty(window, '__JOURNEY_FOCUS__', { value: log, configurable: true });
    log.place = () => {
      const e = document.activeElement;
      if (!document.querySelector(d)?.contains(e)) return { index: -1, at: e?.outerHTML.slice(0, 120) ?? null };
      if (!log.seen.includes(e)) log.seen.push(e);
      return { index: log.seen.indexOf(e), at: e.outerHTML.slice(0, 120) };
    };
    if (!window.__JOURNEY_KEYUP__) {
      Object.defineProperty(window, '__JOURNEY_KEYUP__', { value: true });
      window.addEventListener('keyup', () => window.__JOURNEY_FOCUS__.places.push(window.__JOURNEY_FOCUS__.place()), true);
    }
  }, dialog);
  const opened = await main.page.waitFor(`the focus in ${dialog}`, (d) => {
    const box = document.querySelector(d);
    const place = window.__JOURNEY_FOCUS__.place();
    return box && place.index === 0 ? { modal: box.getAttribute('aria-modal') } : null;
  }, { args: [dialog] });
  assert.equal(opened.modal, 'true', `${dialog} says it is modal while open`);
  await j.shot(`${step}-open`);
  const press = async (key) => {
    const before = await main.page.eval(() => window.__JOURNEY_FOCUS__.places.length);
    await main.key(key);
    return main.page.waitFor(`the page to take ${key}`, (n) => window.__JOURNEY_FOCUS__.places[n] ?? null, { args: [before] });
  };
  // Round the dialog with Tab: every stop inside it, back to the first.
  const walked = [0];
  for (;;) {
    const place = await press('Tab');
    assert.notEqual(place.index, -1, `Tab ${walked.length} from inside ${dialog} reached ${place.at}`);
    if (place.index === 0) break;
    assert.ok(!walked.includes(place.index) && walked.length < 20, `Tab went round ${dialog} without its first control: ${walked}, ${place.index}`);
    walked.push(place.index);
  }
  const last = walked.at(-1);
  const back = await press('shift+Tab');
  assert.equal(back.index, last, `Shift+Tab from the first control of ${dialog} reached ${back.at}`);
  await main.key('Escape');
  const closed = await main.page.waitFor(`${dialog} closed by Escape`, (d, o) => {
    const box = document.querySelector(d);
    if (box && !box.closest('[hidden]') && box.getClientRects().length > 0) return null;
    const e = document.activeElement;
    return { returned: e === document.querySelector(o), at: e?.outerHTML.slice(0, 120) ?? null, modal: document.querySelectorAll('[aria-modal="true"]').length };
  }, { args: [dialog, opener] });
  assert.deepEqual(closed, { returned: true, at: closed.at, modal: 0 }, `after Escape the focus is on ${opener} and nothing says it is modal`);
}

const stringTable = (code) => JSON.parse(readFileSync(join(UI_ROOT, 'i18n', `${code}.json`), 'utf8'));

// The interface texts of two languages: the texts of `from` that `to` says
// differently, without placeholders (a filled-in text never matches).
function textsOnlyIn(from, to) {
  const a = stringTable(from);
  const b = stringTable(to);
  return Object.keys(a).filter((k) => typeof a[k] === 'string' && b[k] !== a[k] && !/[{}<]/.test(a[k]) && a[k].trim().length > 1).map((k) => a[k].trim());
}

// What the page shows in the wrong language or cut off: the shown texts
// (text nodes, placeholders, button titles) that are texts of the other
// language, and the shown labels whose text runs past their box or past the
// window. Text marked translate="no" (the product's own names) is left out.
function screenFaults(otherTexts) {
  const other = new Set(otherTexts);
  const shown = (el) => {
    if (!el || el.closest('[hidden], [translate="no"]')) return false;
    const r = el.getBoundingClientRect();
    if (r.width < 1 || r.height < 1) return false;
    for (let e = el; e; e = e.parentElement) {
      const style = getComputedStyle(e);
      if (style.display === 'none' || style.visibility === 'hidden' || style.opacity === '0') return false;
    }
    return r.bottom > 0 && r.right > 0 && r.top < innerHeight && r.left < innerWidth;
  };
  const where = (el) => (el.id ? `#${el.id}` : `${el.tagName.toLowerCase()}.${[...el.classList].join('.')}`);
  const wrongLanguage = [];
  const clipped = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  const seen = new Set();
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.textContent.trim();
    const el = node.parentElement;
    if (!text || !shown(el) || el.closest('select, textarea, script, style')) continue;
    if (other.has(text)) wrongLanguage.push(`${where(el)}: ${text}`);
    if (seen.has(el)) continue;
    seen.add(el);
    const r = el.getBoundingClientRect();
    const style = getComputedStyle(el);
    const cut = (style.overflowX !== 'visible' || style.textOverflow === 'ellipsis') && el.scrollWidth > el.clientWidth + 1;
    if (cut || r.right > innerWidth + 0.5) clipped.push(`${where(el)}: ${text.slice(0, 40)}`);
  }
  for (const el of document.querySelectorAll('[placeholder], button[title]')) {
    if (!shown(el)) continue;
    for (const value of [el.getAttribute('placeholder'), el.tagName === 'BUTTON' ? el.getAttribute('title') : null]) {
      if (value && other.has(value.trim())) wrongLanguage.push(`${where(el)} [attribute]: ${value}`);
    }
  }
  return { wrongLanguage: [...new Set(wrongLanguage)], clipped: [...new Set(clipped)] };
}

// Walks every screen of the sidebar and every area of the settings, as a
// person clicks through them, and answers what each shows wrongly.
async function walkScreens(j, otherTexts, step) {
  const { main } = j;
  const faults = {};
  const screens = await main.page.eval(() => [...document.querySelectorAll('.app-sidebar .nav-item[data-goto]')]
    .map((b) => b.dataset.goto).filter((g) => g !== 'studio' && g !== 'help'));
  const look = async (name) => {
    const found = await main.page.eval(screenFaults, otherTexts);
    if (found.wrongLanguage.length || found.clipped.length) {
      faults[name] = found;
      await j.shot(`${step}-${name}`);
    }
  };
  for (const screen of screens) {
    await main.click(`.app-sidebar .nav-item[data-goto="${screen}"]`);
    await main.page.waitFor(`the ${screen} screen`, (s) => document.querySelector(`[data-screen-panel="${s}"]`)?.hidden === false, { args: [screen] });
    if (screen !== 'settings') {
      await look(screen);
      continue;
    }
    const areas = await main.page.eval(() => [...document.querySelectorAll('.set-nav-item[data-settings-tab]')].filter((b) => !b.hidden).map((b) => b.dataset.settingsTab));
    for (const area of areas) {
      await main.click(`.set-nav-item[data-settings-tab="${area}"]`);
      await main.page.waitFor(`the settings area ${area}`, (a) => document.querySelector(`.set-nav-item[data-settings-tab="${a}"]`)?.getAttribute('aria-selected') === 'true', { args: [area] });
      await look(`settings-${area}`);
    }
  }
  return faults;
}

// Picks the interface language in the settings' general area.
async function chooseInterfaceLanguage(j, code) {
  const { main } = j;
  await main.click('.app-sidebar .nav-item[data-goto="settings"]');
  await main.click('.set-nav-item[data-settings-tab="general"]');
  const switched = (limit) => main.page.waitFor(`the interface in ${code}`, (c) => document.documentElement.lang === c, { args: [code], timeoutMs: limit });
  await main.choose('#ui-language', code);
  // The web view's own menu of the select, when it opens late, can take the
  // choice back: the person chooses again.
  if (!(await switched(8000).catch(() => false))) {
    console.log(`# the choice of ${code} did not take: choosing again`);
    await main.choose('#ui-language', code);
    await switched(15000);
  }
}

journey('interface-language', async (j) => {
  const { main } = j;
  await signIn(j, PEOPLE.ann, { confirmed: true });
  // The smallest window the shell allows: a person drags the corner further
  // in than that, and the window stops at the least size.
  const opened = await main.page.eval(() => innerWidth);
  xdotool('windowsize', '--sync', await main.id(), 600, 400);
  const size = await main.page.waitFor('the window to shrink', (w) => (innerWidth < w ? [innerWidth, innerHeight] : null), { args: [opened] });
  const least = await main.page.eval(async () => Object.values((await import('/main/shell.js')).MIN_WINDOW));
  assert.deepEqual(size, least, 'the window stops at its least size');
  // The look-out sees the texts of a language the page does show.
  assert.notDeepEqual((await main.page.eval(screenFaults, textsOnlyIn('en', 'ja'))).wrongLanguage, []);
  const found = {};
  await chooseInterfaceLanguage(j, 'ja');
  found.ja = await walkScreens(j, textsOnlyIn('en', 'ja'), 'ja');
  await j.shot('settings-ja');
  await chooseInterfaceLanguage(j, 'en');
  found.en = await walkScreens(j, textsOnlyIn('ja', 'en'), 'en');
  assert.deepEqual(found, { ja: {}, en: {} });
}, { timeout: 180000 });

// No sound server answers: Start says so, in the interface language, with
// what to do; the settings' audio area does not offer the system sound.
journey('no-sound-server', async (j) => {
  const { main } = j;
  await signIn(j, PEOPLE.ann, { confirmed: true });
  const banner = () => main.page.waitFor('the error banner', () => {
    const b = document.querySelector('#connection-detail-banner');
    return b && !b.hidden && b.innerText.trim() ? b.innerText.trim() : null;
  }, { timeoutMs: 20000 });
  await pressStartFor(j, '#connection-detail-banner', 'the banner', 'microphone');
  const texts = { en: stringTable('en'), de: stringTable('de') };
  assert.equal(await banner(), texts.en['error.soundServerNotRunning']);
  await main.page.waitFor('the session ended', () => !document.querySelector('#start-btn')?.classList.contains('active'));
  assert.equal(j.world.cloud.connections.length, 0, 'no connection without sound');
  await j.shot('banner-en');

  const audioCard = async (code) => {
    await main.click('.app-sidebar .nav-item[data-goto="settings"]');
    await main.click('.set-nav-item[data-settings-tab="audio"]');
    const shown = await main.page.waitFor('the system sound card', (want) => {
      const text = document.querySelector('#input-status-system-audio-detail')?.innerText.trim();
      return text === want ? text : null;
    }, { args: [texts[code]['settings.soundServerNotRunning']], timeoutMs: 15000 });
    assert.notEqual(shown, texts[code]['settings.systemAudioAvailable']);
    await j.shot(`settings-${code}`);
  };
  await audioCard('en');

  await chooseInterfaceLanguage(j, 'de');
  await main.click('.app-sidebar .nav-item[data-goto="live"]');
  await main.click('#start-btn');
  await main.page.waitFor('the German banner', (want) => document.querySelector('#connection-detail-banner')?.innerText.trim() === want, {
    args: [texts.de['error.soundServerNotRunning']], timeoutMs: 20000,
  });
  await j.shot('banner-de');
  await audioCard('de');
}, { env: { PULSE_SERVER: 'unix:/nonexistent/parlevo-no-sound-server' } });

// What the fake cloud service answers to the spoken sentence: the words as
// recognised, one token a word as the service sends them, then the sentence
// in Vietnamese.
const SPOKEN = 'Good morning everyone, the quarterly meeting starts now.';
const TRANSLATED = 'Chào buổi sáng mọi người, cuộc họp quý bắt đầu ngay bây giờ.';
const tokensOf = (text, extra = {}, fromMs = 0) => text.split(/(?= )/).map((word, i) => ({
  text: word, is_final: true, start_ms: fromMs + i * 300, end_ms: fromMs + i * 300 + 280, speaker: '1', language: 'en', ...extra,
}));
const RECOGNISED = [
  { tokens: tokensOf(SPOKEN), endpoint: true },
  { tokens: tokensOf(TRANSLATED, { translation_status: 'translation', language: 'vi' }), endpoint: true },
];
const words = (text) => text.toLowerCase().match(/[\p{L}\p{N}']+/gu) ?? [];
// The session's last sentence, recognised before Stop; its translation comes
// from the service 300 ms after the end of audio, as the real service's does.
const LAST_SPOKEN = 'Thank you all for coming.';
const LAST_TRANSLATED = 'Cảm ơn tất cả mọi người đã đến dự.';
const lastWordsMissing = (text) => [...words(LAST_SPOKEN), ...words(LAST_TRANSLATED)].filter((w) => !words(text).includes(w));

// Speaks SPOKEN into the computer's sound output (the null sink the program
// captures the system sound from), with espeak-ng.
function speakIntoTheSink(j) {
  const wav = join(j.root, 'spoken.wav');
  run('espeak-ng', ['-v', 'en-us', '-w', wav, SPOKEN]);
  run('paplay', ['--device=parlevo_test_sink', wav], { timeout: 30000 });
}

// Runs a cloud session from the system sound until the captions of SPOKEN
// and its translation are shown; answers the caption lines' texts of the
// main window.
async function captionSession(j) {
  await startFromSystemSound(j);
  return cloudCaptions(j);
}

// The cloud session's captions of SPOKEN and its translation, once spoken
// into the computer's sound, which the session takes as `input`.
// `earlier`: the connection of an earlier session, which this one is not.
async function cloudCaptions(j, input = 'systemaudio', earlier = null) {
  const { main, world } = j;
  const conn = await waitUntil('the cloud connection', () => {
    const latest = world.cloud.latest();
    return latest !== earlier && latest?.admitted && latest;
  }, 20000);
  assert.equal(conn.init?.client_meta?.input_source, input);
  speakIntoTheSink(j);
  await waitUntil('the speech to reach the cloud service', () => conn.peak > 0.05, 20000);
  for (const message of RECOGNISED) conn.sendJson(message);
  return main.page.waitFor('both caption lines', () => {
    const lines = [...document.querySelectorAll('#final-transcript .live-line')].map((l) => l.innerText.replace(/\s+/g, ' ').trim());
    return lines.length >= 1 && lines.join(' ').includes('bây giờ') ? lines : null;
  }, { timeoutMs: 20000 });
}

// Starts a session from the computer's sound with the Start button, as the
// person does.
async function startFromSystemSound(j) {
  await chooseSystemSound(j);
  await j.main.click('#start-btn');
  await sessionStarted(j);
}

async function chooseSystemSound(j) {
  const { main } = j;
  await main.click('#live-audio-source [data-audio-source="system_audio"]');
  await main.page.waitFor('the system sound chosen', () => document.querySelector('#live-audio-source [data-audio-source="system_audio"]')?.getAttribute('aria-pressed') === 'true');
}

// Waits for the session the person started, answering the question of the
// sound the first start asks.
async function sessionStarted(j) {
  const { main } = j;
  // The first start asks once which sound to caption.
  const asked = await main.page.waitFor('the session or the question of the sound', () => {
    if (!document.querySelector('#audio-source-intro-modal')?.hidden) return 'asked';
    return document.querySelector('#start-btn')?.classList.contains('active') ? 'started' : null;
  }, { timeoutMs: 20000 });
  if (asked === 'asked') {
    await j.shot('sound-question');
    await main.click('#audio-source-intro-modal input[name="audio-source-intro"][value="system_audio"]');
    await main.click('#confirm-audio-source-intro');
  }
  await main.page.waitFor('the session running', () => document.querySelector('#start-btn')?.classList.contains('active'), { timeoutMs: 20000 });
}

// Presses Start where no session is to begin, until `shown` (a selector,
// named `what`) is on screen, answering with `source` the question of the
// sound the first start asks on the way.
async function pressStartFor(j, shown, what, source) {
  const { main } = j;
  await main.click('#start-btn');
  const step = await main.page.waitFor(`the question of the sound or ${what}`, (selector) => {
    if (!document.querySelector('#audio-source-intro-modal')?.hidden) return 'asked';
    return document.querySelector(selector)?.hidden === false ? 'shown' : null;
  }, { args: [shown], timeoutMs: 20000 });
  if (step === 'asked') {
    await main.click(`#audio-source-intro-modal input[name="audio-source-intro"][value="${source}"]`);
    await main.click('#confirm-audio-source-intro');
  }
}

async function stopSession(j) {
  await j.main.click('#start-btn');
  await j.main.page.waitFor('the session stopped', () => !document.querySelector('#start-btn')?.classList.contains('active'), { timeoutMs: 20000 });
}

// Clicks the element once the list drawing it has settled: the same element
// for 600 ms (the library draws its list again as the cloud's answers come).
// A list drawn again between the look and the click moves the row from under
// the pointer: the person looks again and clicks once more.
async function clickSettled(win, selector) {
  const settled = () => win.page.waitFor(`${selector} to settle`, async (s) => {
    const first = document.querySelector(s);
    await new Promise((r) => setTimeout(r, 600));
    return first && first === document.querySelector(s);
  }, { args: [selector], timeoutMs: 20000 });
  await settled();
  try {
    await win.click(selector);
  } catch (error) {
    if (!/^the click meant for/.test(error.message)) throw error;
    console.log(`# ${error.message.split('\n')[0].slice(0, 120)}: clicking again`);
    await settled();
    await win.click(selector);
  }
}

async function openRecordings(j) {
  await j.main.click('.app-sidebar .nav-item[data-goto="recordings"]');
  await j.main.page.waitFor('the recordings screen', () => document.querySelector('[data-screen-panel="recordings"]')?.hidden === false);
}

// Answers the shell's save dialog (the toolkit's own file chooser) with
// `file`: its name field takes a whole path.
async function saveThroughDialog(j, file) {
  const main = await j.main.id();
  const dialog = await waitUntil('the save dialog', () => {
    const active = activeWindow();
    return active && active !== main && !run('xdotool', ['getwindowname', active]).startsWith('Transcript Overlay') ? active : null;
  }, 15000);
  xdotool('windowactivate', '--sync', dialog);
  await sleep(300);
  xdotool('key', '--clearmodifiers', 'ctrl+a');
  xdotool('type', '--clearmodifiers', '--delay', 10, '--', file);
  xdotool('key', '--clearmodifiers', 'Return');
  await waitUntil(`${file} written`, () => existsSync(file) && statSync(file).size > 0, 15000);
}

journey('cloud-session', async (j) => {
  const { main, program, world } = j;
  await signIn(j, PEOPLE.ann, { confirmed: true });
  // The overlay, shown from the live screen's dock, stays above other windows.
  await main.click('#overlay-toggle-btn');
  const overlay = new Window(program.overlay, 'Transcript Overlay');
  const overlayId = await overlay.id(20000);
  await waitUntil('the overlay pinned above other windows', () => windowState(overlayId).includes('_NET_WM_STATE_ABOVE'));
  // The person puts the overlay under the main window, where it covers
  // nothing of it.
  xdotool('windowmove', '--sync', await main.id(), 0, 0);
  const { height } = await main.geometry();
  xdotool('windowmove', '--sync', overlayId, 0, height + 8);
  const lines = await captionSession(j);
  const shown = words(lines.join(' '));
  assert.deepEqual(words(SPOKEN).filter((w) => !shown.includes(w)), [], `main window: ${lines}`);
  assert.deepEqual(words(TRANSLATED).filter((w) => !shown.includes(w)), [], `main window: ${lines}`);
  const overlayLines = await overlay.page.waitFor('the overlay captions', (last) => {
    const texts = [...document.querySelectorAll('#overlay-stream .overlay-line .overlay-text')].map((e) => e.textContent);
    return texts.join(' ').includes(last) ? texts : null;
  }, { args: ['bây giờ'] });
  const onOverlay = words(overlayLines.join(' '));
  assert.deepEqual([...words(SPOKEN), ...words(TRANSLATED)].filter((w) => !onOverlay.includes(w)), [], `overlay: ${overlayLines}`);
  await j.shot('captions');
  // The overlay draws them: the area of its caption lines holds light text
  // on its dark ground.
  const area = await overlay.page.eval(() => {
    const r = [...document.querySelectorAll('#overlay-stream .overlay-line')].map((e) => e.getBoundingClientRect());
    return { x: Math.round(r[0].left), y: Math.round(r[0].top), width: Math.round(r[0].width), height: Math.round(r.at(-1).bottom - r[0].top) };
  });
  const file = join(SHOTS, `${j.name}-overlay.png`);
  await waitUntil('the overlay to draw its captions', async () => {
    await overlay.capture(file);
    const crop = `${area.width}x${area.height}+${area.x}+${area.y}`;
    return Number(run('convert', [file, '-crop', crop, '+repage', '-colorspace', 'gray', '-format', '%[fx:maxima]', 'info:'])) > 0.6;
  }, 10000);

  // The last sentence is recognised; its translation is still on its way
  // when the person presses Stop.
  const conn = j.world.cloud.latest();
  conn.sendJson({ tokens: tokensOf(LAST_SPOKEN, {}, 6000), endpoint: true });
  await main.page.waitFor('the last sentence', () => document.querySelector('#final-transcript')?.innerText.includes('coming'), { timeoutMs: 20000 });
  conn.answerEndOfAudio([{ tokens: tokensOf(LAST_TRANSLATED, { translation_status: 'translation', language: 'vi' }, 6000), endpoint: true }]);
  await stopSession(j);
  assert.ok(conn.lastWordsSent, 'the service sent the last translation after the end of audio');
  const shownAtEnd = await main.page.eval(() => document.querySelector('#final-transcript')?.innerText ?? '');
  assert.deepEqual(lastWordsMissing(shownAtEnd), [], `main window after Stop: ${shownAtEnd}`);
  await j.shot('last-translation');

  // The session in the history, its detail, and its subtitles exported.
  await openRecordings(j);
  const key = await main.page.waitFor('the session in the list', () => {
    const rows = [...document.querySelectorAll('#history-list .history-row[data-key^="session:"]')];
    return rows.length === 1 ? rows[0].dataset.key : null;
  }, { timeoutMs: 20000 });
  await clickSettled(main, `#history-list .history-row[data-key="${key}"]`);
  const detail = await main.page.waitFor('the detail', () => {
    const lines = [...document.querySelectorAll('#history-transcript .history-line-original')].map((e) => e.innerText);
    return lines.length ? lines.join(' ') : null;
  });
  assert.deepEqual(words(SPOKEN).filter((w) => !words(detail).includes(w)), [], `detail: ${detail}`);
  const wholeDetail = await main.page.eval(() => document.querySelector('#history-transcript')?.innerText ?? '');
  assert.deepEqual(lastWordsMissing(wholeDetail), [], `detail: ${wholeDetail}`);
  await j.shot('detail');
  for (const format of ['srt', 'vtt']) {
    const file = join(j.root, `meeting.${format}`);
    await main.click(`#history-detail-panel [data-export="${format}"]`);
    await saveThroughDialog(j, file);
    const parsed = run('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-i', file, '-f', 'srt', '-']);
    const cueText = parsed.replace(/^\d+$|[\d:,]+ --> [\d:,]+/gm, '');
    const cues = words(cueText);
    assert.deepEqual([...words(SPOKEN), ...words(TRANSLATED)].filter((w) => !cues.includes(w)), [], `${format}: ${parsed}`);
    assert.deepEqual(lastWordsMissing(cueText), [], `${format}: ${parsed}`);
  }
  const txt = join(j.root, 'meeting.txt');
  await main.click('#history-detail-panel [data-export="txt"]');
  await saveThroughDialog(j, txt);
  const plain = readFileSync(txt, 'utf8');
  assert.deepEqual([...words(SPOKEN), ...words(TRANSLATED)].filter((w) => !words(plain).includes(w)), [], `txt: ${plain}`);
  assert.deepEqual(lastWordsMissing(plain), [], `txt: ${plain}`);
  // Subtitles of the translation alone, as chosen beside the buttons.
  await main.page.eval(() => {
    const choice = document.getElementById('history-subtitle-languages');
    choice.scrollIntoView({ block: 'nearest' });
    choice.value = 'translation';
    choice.dispatchEvent(new Event('change'));
  });
  await j.shot('subtitle-choice');
  const translatedFile = join(j.root, 'meeting-translated.srt');
  await main.click('#history-detail-panel [data-export="srt"]');
  await saveThroughDialog(j, translatedFile);
  const translatedCues = words(run('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-i', translatedFile, '-f', 'srt', '-']));
  assert.deepEqual(words(TRANSLATED).filter((w) => !translatedCues.includes(w)), [], `translation: ${translatedCues}`);
  assert.ok(!translatedCues.includes('quarterly'), `translation: ${translatedCues}`);

  // Search finds it; a word that is not in it finds nothing; delete.
  await main.typeInto('#history-search-input', 'quarterly');
  await main.page.waitFor('the search to find the session', (k) => {
    const rows = [...document.querySelectorAll('#history-list .history-row')];
    return rows.length >= 1 && rows.some((r) => r.dataset.key === k);
  }, { args: [key] });
  // A word of the translation finds it too, with the words around it shown.
  await main.typeInto('#history-search-input', 'cuộc họp');
  const found = await main.page.waitFor('the words the search found', (k) => document.querySelector(`#history-list .history-row[data-key="${k}"] .history-row-match`)?.textContent ?? null, { args: [key] });
  assert.match(found, /cuộc họp/);
  await j.shot('search-said');
  await main.typeInto('#history-search-input', 'zebra');
  await main.page.waitFor('the search to find nothing', (k) => !document.querySelector(`#history-list .history-row[data-key="${k}"]`), { args: [key] });
  await main.typeInto('#history-search-input', '');
  await clickSettled(main, `#history-list .history-row[data-key="${key}"]`);
  await main.click('#history-more-btn');
  await main.click('#history-delete-btn');
  await main.click('#history-delete-confirm-btn');
  await main.page.waitFor('the session gone from the list', (k) => !document.querySelector(`#history-list .history-row[data-key="${k}"]`), { args: [key] });
  await j.shot('deleted');

  // A second session while the first one's captions are still shown. The
  // overlay, shown when the first one stopped, is shown again; the new
  // words start lines of their own, and a sentence still being recognised
  // stays one line in both windows, with the same words.
  await main.click('.app-sidebar .nav-item[data-goto="live"]');
  await main.page.waitFor('the live screen', () => document.querySelector('[data-screen-panel="live"]')?.hidden === false);
  const earlier = world.cloud.latest();
  await main.click('#start-btn');
  await sessionStarted(j);
  await waitUntil('the overlay shown again', () => windowsTitled('Transcript Overlay').length > 0, 20000);
  const again = await waitUntil('the second cloud connection', () => {
    const latest = world.cloud.latest();
    return latest !== earlier && latest?.admitted && latest;
  }, 20000);
  const said = (text, startMs, extra = {}) => ({ text, start_ms: startMs, end_ms: startMs + 280, speaker: '1', language: 'en', ...extra });
  again.sendJson({
    tokens: [
      said('And', 0, { is_final: true }), said(' the', 300, { is_final: true }),
      said(' warranty', 600, { is_final: false }), said(' terms', 900, { is_final: false }),
      said('và các điều khoản bảo hành', 0, { is_final: false, translation_status: 'translation', language: 'vi' }),
    ],
  });
  const mainLines = await main.page.waitFor('the second session\'s words', () => {
    const lines = [...document.querySelectorAll('#final-transcript .live-line, #provisional-transcript .live-line')]
      .map((l) => l.innerText.replace(/\s+/g, ' ').trim());
    return lines.some((l) => l.includes('warranty terms') && l.includes('điều khoản')) ? lines : null;
  }, { timeoutMs: 20000 });
  const firstLine = mainLines.find((l) => l.includes('bây giờ'));
  assert.ok(firstLine && !firstLine.includes('warranty') && !firstLine.includes('điều khoản'), `main window: ${mainLines}`);
  assert.ok(mainLines.some((l) => /And the warranty terms.*Và các điều khoản bảo hành/.test(l)), `main window: ${mainLines}`);
  const overlayTexts = await overlay.page.waitFor('the overlay\'s second session', () => {
    const texts = [...document.querySelectorAll('#overlay-stream .overlay-line .overlay-text')].map((e) => e.textContent);
    return texts.some((t) => t.includes('warranty')) ? texts : null;
  });
  assert.ok(overlayTexts.includes('And the warranty terms'), `overlay: ${overlayTexts}`);
  assert.ok(overlayTexts.includes('Và các điều khoản bảo hành'), `overlay: ${overlayTexts}`);
  assert.ok(!overlayTexts.some((t) => t.includes('bây giờ') && t.includes('điều khoản')), `overlay: ${overlayTexts}`);
  await j.shot('second-session');
  await overlay.capture(join(SHOTS, `${j.name}-overlay-second-session.png`));
  await stopSession(j);
}, { timeout: 280000 });

// The generated whisper model installed in the program's models folder under
// the names of the sizes the automatic choice picks for Portuguese (by the
// machine's threads), so a local session needs no download. Its words mean
// nothing: a caption is any text it hears in the speech.
function installWhisperModel(root) {
  const { identifier } = JSON.parse(readFileSync(join(UI_ROOT, '..', 'config', 'app.json'), 'utf8'));
  const models = join(root, 'data', identifier, 'models');
  mkdirSync(models, { recursive: true, mode: 0o700 });
  const model = join(models, 'ggml-base.bin');
  run(options['whisper-model-writer'], [model]);
  copyFileSync(model, join(models, 'ggml-small.bin'));
}

// The generated translator (tests/ai's letters model: each letter answered
// with its case swapped) installed as the translation pack, so a local session
// in "transcribe and translate" translates on this computer.
function installTranslator(root) {
  const pack = join(root, 'home', '.cache', 'parlevo', 'translation');
  const model = join(pack, 'nllb-200-distilled-600M-onnx-int8');
  const tokenizer = join(pack, 'nllb-200-distilled-600M-tokenizer');
  for (const dir of [model, tokenizer]) mkdirSync(dir, { recursive: true, mode: 0o700 });
  const from = options['tiny-translator'];
  for (const f of ['config.json', 'encoder_model_quantized.onnx', 'decoder_model_merged_quantized.onnx']) copyFileSync(join(from, f), join(model, f));
  copyFileSync(join(from, 'tokenizer.json'), join(tokenizer, 'tokenizer.json'));
  // The tokenizer's other files are part of the pack, but the translator reads none.
  for (const f of ['config.json', 'sentencepiece.bpe.model', 'special_tokens_map.json', 'tokenizer_config.json']) writeFileSync(join(tokenizer, f), '{}');
}

// The ASCII letters of a text, in lower case: the letters model's translation
// of a line has the same ones (their case swapped, then shown in the line's
// own sentence case).
const letters = (text) => text.replace(/[^A-Za-z]/g, '').toLowerCase();

// The caption lines the live screen shows once at least `count` are there.
const captionLines = (j, count, what) => j.main.page.waitFor(what, (n) => {
  const lines = [...document.querySelectorAll('#final-transcript .live-line')].map((l) => l.innerText.replace(/\s+/g, ' ').trim()).filter(Boolean);
  return lines.length >= n ? lines : null;
}, { args: [count], timeoutMs: 30000 });

journey('local-session', async (j) => {
  const { main, world } = j;
  await signIn(j, PEOPLE.ann, { confirmed: true });
  // Portuguese speech recognised on this computer, captions only (one
  // language at a time: a select's menu that opens late takes the next click).
  await main.choose('#source-language', 'pt');
  await main.click('.app-sidebar .nav-item[data-goto="settings"]');
  await main.click('.set-nav-item[data-settings-tab="local"]');
  await main.click('#local-ai-section input[name="local-ai-mode"][value="local"]');
  await main.page.waitFor('the local package ready', (ready) => {
    const status = document.querySelector('#auto-local-status');
    return !document.querySelector('#local-model-controls').hidden && status?.textContent.trim() === ready;
  }, { args: [stringTable('en')['settings.autoLocalReady']], timeoutMs: 30000 });
  await j.shot('local-ready');
  await main.click('.app-sidebar .nav-item[data-goto="live"]');
  await main.page.waitFor('the live screen', () => document.querySelector('[data-screen-panel="live"]')?.hidden === false);
  await main.choose('#target-language', '');

  await startFromSystemSound(j);
  speakIntoTheSink(j);
  await captionLines(j, 1, 'the local captions');
  await j.shot('local-captions');
  const notice = () => main.page.eval(() => !document.querySelector('#local-prep-modal')?.hidden);
  assert.equal(await notice(), false, 'captions only need no notice');
  await stopSession(j);

  // With a target language the session translates on this computer too: each
  // line shows its translation under it, no notice comes, and the history keeps both.
  await main.choose('#target-language', 'en');
  await main.click('#overlay-toggle-btn');
  const overlay = new Window(j.program.overlay, 'Transcript Overlay');
  const overlayId = await overlay.id(20000);
  // Under the main window, where it covers none of it.
  xdotool('windowmove', '--sync', await main.id(), 0, 0);
  const { height } = await main.geometry();
  xdotool('windowmove', '--sync', overlayId, 0, height + 8);
  await startFromSystemSound(j);
  speakIntoTheSink(j);
  const translated = await main.page.waitFor('a translated line', () => {
    const pairs = [...document.querySelectorAll('#final-transcript .live-line')].map((l) => [
      l.querySelector('.live-line-source')?.textContent ?? '', l.querySelector('.live-line-translated')?.textContent ?? '']);
    const done = pairs.filter(([, t]) => t.trim());
    return done.length ? done : null;
  }, { timeoutMs: 60000 });
  for (const [original, translation] of translated) assert.equal(letters(translation), letters(original), `${original} -> ${translation}`);
  assert.equal(await notice(), false, 'a session that translates needs no notice');
  // The overlay shows the translation too.
  await overlay.page.waitFor('the translation on the overlay', (wanted) => {
    const shown = [...document.querySelectorAll('#overlay-stream .overlay-line .overlay-text')].map((e) => e.textContent).join(' ');
    return shown.replace(/[^A-Za-z]/g, '').toLowerCase().includes(wanted) || null;
  }, { args: [letters(translated[0][1])], timeoutMs: 20000 });
  // The pointer off the controls, so no tooltip stands in front of the lines.
  xdotool('mousemove', '--sync', 5, 5);
  await j.shot('local-translated');
  await stopSession(j);
  assert.equal(world.cloud.connections.length, 0, 'nothing went to the cloud');

  await openRecordings(j);
  const key = await main.page.waitFor('the translated session in the list', () => {
    const rows = [...document.querySelectorAll('#history-list .history-row[data-key^="session:"]')];
    return rows.length >= 2 ? rows[0].dataset.key : null;
  }, { timeoutMs: 20000 });
  await clickSettled(main, `#history-list .history-row[data-key="${key}"]`);
  const kept = await main.page.waitFor('the translations in the detail', () => {
    const lines = [...document.querySelectorAll('#history-transcript .history-line-translated')].map((e) => e.innerText.trim());
    return lines.filter(Boolean).length ? lines : null;
  });
  assert.ok(kept.some((t) => translated.some(([, shown]) => shown.trim() === t)), `history: ${kept}`);
  await j.shot('local-history');
}, { timeout: 240000, prepare: (root) => { installWhisperModel(root); installTranslator(root); } });

// A minute of speech as an MP3: the spoken sentence again and again, so the
// transcription works through more than one stretch of the file.
function talkMp3(j, name) {
  const wav = join(j.root, 'talk.wav');
  run('espeak-ng', ['-v', 'en-us', '-w', wav, SPOKEN]);
  const file = join(j.root, name);
  run('ffmpeg', ['-nostdin', '-v', 'error', '-stream_loop', '-1', '-i', wav, '-t', '60', '-c:a', 'libmp3lame', '-b:a', '48k', file], { timeout: 60000 });
  return file;
}

journey('file-transcription', async (j) => {
  const { main } = j;
  await signIn(j, PEOPLE.ann, { confirmed: true });
  const file = talkMp3(j, 'Weekly sync.mp3');
  await dragFileOnto(file, main, {
    hovering: () => main.page.eval(() => !!document.querySelector('.live-panel.is-drop-target')),
    dropped: () => main.page.eval(() => {
      const dialog = document.querySelector('#file-flow-dialog');
      return dialog && !dialog.hidden && dialog.querySelector('.file-flow-mode[data-mode="local"]') !== null;
    }),
  });
  const card = await main.page.eval(() => document.querySelector('#file-flow-dialog .file-flow-card').innerText);
  assert.match(card, /Weekly sync\.mp3/);
  assert.match(card, /1 min/);
  await j.shot('file-dialog');
  await main.choose('#file-flow-dialog .file-flow-language', 'pt');
  await main.page.waitFor('transcription on this computer offered', () => document.querySelector('.file-flow-mode[data-mode="local"]')?.disabled === false);
  // Every percentage the dialog's progress bar shows, as it shows it.
  await main.page.eval(() => {
    const seen = [];
    Object.defineProperty(window, '__JOURNEY_PROGRESS__', { value: seen, configurable: true });
    const note = () => {
      const value = document.querySelector('#file-flow-dialog [role="progressbar"]')?.getAttribute('aria-valuenow');
      if (value !== undefined && value !== null && seen.at(-1) !== value) seen.push(value);
    };
    new MutationObserver(note).observe(document.querySelector('#file-flow-dialog'), { subtree: true, childList: true, attributes: true });
  });
  await main.click('.file-flow-mode[data-mode="local"]');
  const done = await main.page.waitFor('the transcription finished', () => {
    const toast = document.querySelector('.toast-container')?.innerText ?? '';
    const error = document.querySelector('#file-flow-dialog .file-flow-error')?.innerText;
    return error ? { error } : /Weekly sync\.mp3/.test(toast) ? { toast } : null;
  }, { timeoutMs: 60000 });
  assert.match(done.toast ?? done.error, /Finished transcribing Weekly sync\.mp3\. Saved to History/);
  const seen = (await main.page.eval(() => window.__JOURNEY_PROGRESS__)).map(Number);
  // It moves through the file: a step between the start and the end.
  assert.ok(seen.some((p) => p > 6 && p < 100) && new Set(seen).size >= 3, `progress shown: ${seen}`);
  await j.shot('file-done');

  // The transcript is in the library under the file's name and opens there.
  await openRecordings(j);
  const key = await main.page.waitFor('the file in the list', () => {
    const row = [...document.querySelectorAll('#history-list .history-row[data-key^="session:"]')]
      .find((r) => r.querySelector('.history-row-title')?.textContent === 'Weekly sync.mp3');
    return row?.dataset.key ?? null;
  }, { timeoutMs: 20000 });
  await clickSettled(main, `#history-list .history-row[data-key="${key}"]`);
  const opened = await main.page.waitFor('its detail', () => {
    const title = document.querySelector('#history-detail-panel .history-detail-title')?.textContent;
    const lines = [...document.querySelectorAll('#history-transcript .history-line-original')].map((e) => e.innerText.trim()).filter(Boolean);
    return title && lines.length ? { title, lines: lines.length } : null;
  });
  assert.equal(opened.title, 'Weekly sync.mp3');
  await j.shot('file-in-library');
}, { timeout: 180000, prepare: installWhisperModel });

// The files under `dir` whose names end with `suffix`, at any depth.
function filesUnder(dir, suffix) {
  return readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile() && e.name.endsWith(suffix))
    .map((e) => join(e.parentPath ?? e.path, e.name));
}

journey('screen-recording', async (j) => {
  const { main } = j;
  // The meeting's window, which the person records with the session's sound.
  const meeting = spawn('xmessage', ['-title', 'Team meeting', '-geometry', '480x320+40+40', 'Quarterly numbers: slide 3 of 12'], { stdio: 'ignore' });
  try {
    await waitUntil('the meeting window', () => windowsTitled('Team meeting')[0]);
    await signIn(j, PEOPLE.ann, { confirmed: true });
    await main.click('#screen-recording-btn');
    const source = await main.page.waitFor('the meeting window offered', () => {
      if (!document.querySelector('#screen-recording-modal.open')) return null;
      return [...document.querySelectorAll('#screen-recording-source option')].find((o) => o.value.startsWith('window:') && o.textContent.includes('Team meeting'))?.value;
    }, { timeoutMs: 20000 });
    await main.choose('#screen-recording-source', source);
    await j.shot('recording-dialog');
    // The recording starts the session and stops with it.
    await main.click('#screen-recording-confirm');
    await sessionStarted(j);
    // With the person's microphone, as the dialog offers it.
    await cloudCaptions(j, 'both');
    await main.page.waitFor('the recording running', () => /^Recording 0:0[2-9]|^Recording 0:[1-5]\d/.test(
      document.querySelector('#screen-recording-indicator.is-recording #screen-recording-indicator-text')?.textContent ?? ''), { timeoutMs: 20000 });
    await j.shot('recording');
    await stopSession(j);
    await main.page.waitFor('the recording saved', () => [...document.querySelectorAll('.toast-message')]
      .some((t) => /^Screen recording saved \(\d+ [kM]B\)\.$/.test(t.textContent)), { timeoutMs: 30000 });
    const [video] = filesUnder(j.root, '.mp4');
    const streams = JSON.parse(run('ffprobe', ['-v', 'error', '-print_format', 'json', '-show_streams', video])).streams.map((s) => s.codec_type);
    assert.deepEqual(streams.sort(), ['audio', 'video']);

    // It plays in the session's detail, from the line the person picks.
    await openRecordings(j);
    const key = await main.page.waitFor('the session in the list', () => document.querySelector('#history-list .history-row[data-key^="session:"]')?.dataset.key, { timeoutMs: 20000 });
    await clickSettled(main, `#history-list .history-row[data-key="${key}"]`);
    await main.page.waitFor('the video in the detail', () => document.querySelector('[data-screen-video] video')?.duration >= 1, { timeoutMs: 20000 });
    await main.click('[data-screen-video] [role="listitem"]');
    await main.page.waitFor('the video playing', () => {
      const player = document.querySelector('[data-screen-video] video');
      return !player.paused && player.currentTime > 0.5;
    }, { timeoutMs: 20000 });
    await j.shot('recording-playing');
  } finally {
    meeting.kill();
  }
}, { timeout: 180000 });

// The pids of the program's web processes: the WebKitWebProcess processes
// among the program's descendants.
function webProcessesOf(program) {
  const rows = run('ps', ['-e', '-o', 'pid=,ppid=,comm=']).trim().split('\n').map((l) => l.trim().split(/\s+/));
  const ours = new Set([String(program.child.pid)]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, ppid] of rows) {
      if (ours.has(ppid) && !ours.has(pid)) {
        ours.add(pid);
        grew = true;
      }
    }
  }
  const found = rows.filter(([pid, , comm]) => ours.has(pid) && comm.startsWith('WebKitWebProc')).map(([pid]) => Number(pid));
  assert.ok(found.length > 0, 'the program has a web process');
  return found;
}

// Kills the web process mid-session and checks what the program does: no
// audio reaches the service later than 3 s after, the page comes back with
// its notice in the interface language, and the history holds the session
// once. Answers the session's rows in the library.
async function pageKilledMidSession(j, notice, step, earlier = null) {
  const { program, world } = j;
  await cloudCaptions(j, 'systemaudio', earlier);
  const conn = world.cloud.latest();
  const killedAt = Date.now();
  for (const pid of webProcessesOf(program)) process.kill(pid, 'SIGKILL');
  await sleep(4000);
  assert.ok(conn.lastAudioAt <= killedAt + 3000, `audio ${conn.lastAudioAt - killedAt} ms after the kill`);
  await waitUntil('the service connection ended', () => conn.closed, 10000);
  // The page loaded again: read anew through the inspector.
  program.main?.close();
  program.main = await InspectedPage.open(program.port, 'index.html', 60000);
  j.main = new Window(program.main, 'Parlevo');
  const shown = await j.main.page.waitFor('the notice of the stopped window', () => {
    const texts = [...document.querySelectorAll('#mascot-bubble:not([hidden]), .toast .toast-message')].map((e) => e.textContent.trim());
    return texts.find((t) => t.length > 0) ?? null;
  }, { timeoutMs: 30000 });
  assert.equal(shown, notice);
  await j.shot(step);
  await openRecordings(j);
  const rows = await j.main.page.waitFor('the session in the list', () => {
    const keys = [...document.querySelectorAll('#history-list .history-row[data-key^="session:"]')].map((r) => r.dataset.key);
    return keys.length > 0 ? keys : null;
  }, { timeoutMs: 20000 });
  return { rows, conn };
}

// The live session belongs to the program: a page whose web process dies
// mid-session stops it at once, and the session is saved once.
journey('page-gone', async (j) => {
  await signIn(j, PEOPLE.ann, { confirmed: true });
  await startFromSystemSound(j);
  const strings = (code) => JSON.parse(readFileSync(join(UI_ROOT, 'i18n', `${code}.json`), 'utf8'));
  const first = await pageKilledMidSession(j, strings('en')['live.windowStoppedSaved'], 'notice-en');
  assert.equal(first.rows.length, 1, `the library: ${first.rows}`);
  await chooseInterfaceLanguage(j, 'de');
  await j.main.click('.app-sidebar .nav-item[data-goto="live"]');
  await j.main.click('#start-btn');
  await sessionStarted(j);
  const second = await pageKilledMidSession(j, strings('de')['live.windowStoppedSaved'], 'notice-de', first.conn);
  assert.equal(second.rows.length, 2, `the library: ${second.rows}`);
}, { timeout: 240000 });

// A page that stops answering (a script that never returns) is ended like
// one whose process died: the session stops, is saved, and the page comes
// back with the notice.
journey('page-hung', async (j) => {
  const { program, world } = j;
  await signIn(j, PEOPLE.ann, { confirmed: true });
  await startFromSystemSound(j);
  await cloudCaptions(j);
  const conn = world.cloud.latest();
  const hungAt = Date.now();
  await j.main.page.eval(() => {
    setTimeout(() => {
      for (;;);
    }, 500);
    return true;
  });
  // The page is given five seconds to answer.
  await waitUntil('the service connection ended', () => conn.closed, 30000);
  assert.ok(conn.lastAudioAt - hungAt < 9000, `audio ${conn.lastAudioAt - hungAt} ms after the page hung`);
  program.main?.close();
  program.main = await InspectedPage.open(program.port, 'index.html', 60000);
  j.main = new Window(program.main, 'Parlevo');
  const en = JSON.parse(readFileSync(join(UI_ROOT, 'i18n', 'en.json'), 'utf8'));
  await j.main.page.waitFor('the notice of the stopped window', (want) => [...document.querySelectorAll('#mascot-bubble:not([hidden]), .toast .toast-message')]
    .some((e) => e.textContent.trim() === want), { args: [en['live.windowStoppedSaved']], timeoutMs: 30000 });
  await j.shot('notice');
}, { timeout: 180000 });

// With the keyring locked the history cannot be encrypted: a finished
// session is not saved, the person is told why and how to unlock, in the
// interface language, and its audio is listed in Recordings all the same.
journey('keyring-locked', async (j) => {
  const { main, world } = j;
  await signIn(j, PEOPLE.ann, { confirmed: true });
  const strings = (code) => JSON.parse(readFileSync(join(UI_ROOT, 'i18n', `${code}.json`), 'utf8'));
  let earlier = null;
  for (const [code, count] of [['en', 1], ['de', 2]]) {
    if (code === 'en') {
      await startFromSystemSound(j);
    } else {
      await chooseInterfaceLanguage(j, code);
      await main.click('.app-sidebar .nav-item[data-goto="live"]');
      await main.click('#start-btn');
      await sessionStarted(j);
    }
    await cloudCaptions(j, 'systemaudio', earlier);
    earlier = world.cloud.latest();
    await stopSession(j);
    await main.page.waitFor('the notice of the unsaved session', (want) => [...document.querySelectorAll('.toast .toast-message')]
      .some((e) => e.textContent.trim() === want), { args: [strings(code)['history.notSavedKeyringLocked']], timeoutMs: 20000 });
    // Told once, however many saves of the session failed.
    const notices = await main.page.eval(() => [...document.querySelectorAll('.toast')].map((t) => `${t.className}|${t.textContent.trim()}`));
    assert.equal(notices.filter((n) => n.includes(strings(code)['history.notSavedKeyringLocked'])).length, 1, JSON.stringify(notices));
    await j.shot(`not-saved-${code}`);
    await openRecordings(j);
    await main.page.waitFor('the unsaved sessions in the list', (n) => document.querySelectorAll('#history-list .history-row[data-key^="session:unsaved-"]').length === n, { args: [count], timeoutMs: 20000 });
    const later = await main.page.eval(() => [...document.querySelectorAll('.toast')].map((t) => `${t.className}|${t.textContent.trim()}`));
    assert.equal(later.filter((n) => n.includes(strings(code)['history.notSavedKeyringLocked'])).length, 1, JSON.stringify(later));
    await j.shot(`not-saved-library-${code}`);
  }
  // Its detail says it was not saved and offers nothing that needs a history entry.
  await main.click('#history-list .history-row[data-key^="session:unsaved-"]');
  await main.page.waitFor('the unsaved session\'s detail', (want) => document.querySelector('#history-detail .history-status.error')?.textContent.trim() === want,
    { args: [strings('de')['history.notSaved']] });
  const offered = await main.page.eval(() => [...document.querySelectorAll('#history-detail-panel button')]
    .filter((b) => (b.id.startsWith('history-') || b.hasAttribute('data-export')) && !b.hidden && !b.disabled && !b.closest('[hidden]'))
    .map((b) => b.id || b.getAttribute('data-export')));
  assert.deepEqual(offered.filter((id) => id !== 'history-more-btn'), []);
  await j.shot('not-saved-detail-de');
}, {
  timeout: 240000,
  env: { PARLEVO_HISTORY_KEY_B64: '', PARLEVO_KEYRING_LOCKED: '1' },
  // The session's audio is recorded.
  prepare: (root) => {
    mkdirSync(join(root, 'config'), { recursive: true });
    writeFileSync(join(root, 'config', 'settings.json'), JSON.stringify({ enableAudioCapture: true }));
  },
});

// Signs the person out through the account menu, as they do.
async function signOut(j) {
  const { main } = j;
  await main.click('#acct-btn');
  await main.click('#acct-menu [data-acct-signout]');
  await main.click('[aria-labelledby="set-logout-title"] .set-btn.danger-solid');
  await main.page.waitFor('the sign-in screen', () => !document.querySelector('#login-box')?.hidden, { timeoutMs: 30000 });
}

// What the recordings library shows once it has loaded (its count of
// recordings found agrees with the rows drawn): its rows' titles.
async function libraryTitles(j) {
  await openRecordings(j);
  return j.main.page.waitFor('the library loaded', () => {
    const count = /^(\d+) /.exec(document.querySelector('#history-status')?.textContent.trim() ?? '')?.[1];
    const titles = [...document.querySelectorAll('#history-list .history-row .history-row-title')].map((e) => e.textContent);
    return count !== undefined && Number(count) === titles.length ? { titles } : null;
  }, { timeoutMs: 20000 });
}

const CONTEXT = 'Board meeting about the harbour project';

journey('second-account', async (j) => {
  const { main, root } = j;
  await signIn(j, PEOPLE.ann, { confirmed: true });
  // Ann's own things: a captioned session in the history and the context
  // she describes her meetings with.
  await captionSession(j);
  await stopSession(j);
  await main.click('.app-sidebar .nav-item[data-goto="settings"]');
  await main.click('.set-nav-item[data-settings-tab="context"]');
  await main.typeInto('#context', CONTEXT);
  await waitUntil('the context saved', () => readFileSync(join(root, 'config', 'settings.json'), 'utf8').includes(CONTEXT), 20000);
  // A silence time-out past its range: once the field is left it shows what
  // was saved, and the context stays saved beside it.
  await main.click('.set-nav-item[data-settings-tab="recognition"]');
  await main.click('[data-settings-panel="recognition"] .set-details summary');
  await main.typeInto('#silence-timeout-seconds', '900');
  // On past the next field's help mark, whose tip would cover this one.
  await main.key('Tab', 'Tab');
  await main.page.waitFor('the time-out shown as saved', () => document.querySelector('#silence-timeout-seconds').value === '600');
  await waitUntil('the time-out saved', () => {
    const saved = JSON.parse(readFileSync(join(root, 'config', 'settings.json'), 'utf8'));
    return saved.silenceTimeoutSeconds === 600 && saved.context === CONTEXT;
  }, 20000);
  await j.shot('second-account-recognition');
  const ann = await libraryTitles(j);
  assert.equal(ann.titles.length, 1, `ann's library: ${ann.titles}`);

  await signOut(j);
  await signIn(j, PEOPLE.bo);
  await j.shot('second-account');
  // Nothing of Ann's: the live screen, the library, the context.
  const live = await main.page.eval(() => document.querySelector('#final-transcript')?.innerText ?? '');
  assert.deepEqual(words(live).filter((w) => words(SPOKEN).includes(w) || words(TRANSLATED).includes(w)), [], `live screen: ${live}`);
  assert.deepEqual(await libraryTitles(j), { titles: [] });
  await j.shot('second-account-library');
  await main.click('.app-sidebar .nav-item[data-goto="settings"]');
  await main.click('.set-nav-item[data-settings-tab="context"]');
  assert.equal(await main.page.eval(() => document.querySelector('#context').value), '');
  await j.shot('second-account-settings');
}, { timeout: 180000 });
