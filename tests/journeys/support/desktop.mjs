// The desktop the journeys run on (tests/support/env/with-pulse and with-x
// around the runner): the program started in private folders and a keyring
// of its own, with the web view's inspector on a loopback port, its windows
// found and measured with xdotool and xwininfo, the pointer and the keyboard
// driven with xdotool, and the screen captured with ImageMagick. Every wait
// has a time-out.
import { spawn, execFileSync } from 'node:child_process';
import { closeSync, mkdirSync, openSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { createServer } from 'node:net';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { InspectedPage } from './web-inspector.mjs';

const TOOL_LIMIT_MS = 20000;

export function run(command, args, { timeout = TOOL_LIMIT_MS, input } = {}) {
  return execFileSync(command, args, { encoding: 'utf8', timeout, input, stdio: ['pipe', 'pipe', 'pipe'] });
}

export const xdotool = (...args) => run('xdotool', args.map(String));

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// `check()`'s first true answer (it may be async), polled every 150 ms;
// rejects after `timeoutMs` naming `what`.
export async function waitUntil(what, check, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (error) {
      last = String(error.message ?? error);
    }
    if (Date.now() > end) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what} (last: ${JSON.stringify(last)?.slice(0, 300)})`);
    await sleep(150);
  }
}

// The shown top-level windows whose title is exactly `title`. The toolkit's
// own helper windows of a drag and drop, 1x1 and off the screen, carry the
// program's name too: they are left out.
export function windowsTitled(title) {
  let found;
  try {
    found = xdotool('search', '--onlyvisible', '--name', `^${title}$`).split(/\s+/).filter(Boolean);
  } catch {
    return [];
  }
  return found.filter((wid) => {
    try {
      const { x, y, width, height } = geometry(wid);
      return width > 1 && height > 1 && x + width > 0 && y + height > 0;
    } catch {
      // gone meanwhile
      return false;
    }
  });
}

// The active window's id, or null while none is active.
export function activeWindow() {
  try {
    return xdotool('getactivewindow').trim() || null;
  } catch {
    return null;
  }
}

// A window's { x, y, width, height } on the screen.
export function geometry(wid) {
  const info = run('xwininfo', ['-id', wid]);
  const field = (name) => Number(new RegExp(`${name}: +(-?\\d+)`).exec(info)[1]);
  return { x: field('Absolute upper-left X'), y: field('Absolute upper-left Y'), width: field('Width'), height: field('Height') };
}

export function windowState(wid) {
  return run('xprop', ['-id', wid, '_NET_WM_STATE']);
}

// Captures `area` of the screen ({ x, y, width, height }; the whole screen
// without one) into `file`. The program's windows have an alpha visual, which
// a capture of the window alone shows black: the screen is captured and cut.
export function capture(file, area) {
  const crop = area ? ['-crop', `${area.width}x${area.height}+${area.x}+${area.y}`, '+repage'] : [];
  run('import', ['-window', 'root', ...crop, '-define', 'png:compression-level=1', file], { timeout: 30000 });
  return file;
}

// Whether every pixel of the captured `file` is black: what a window shows
// before anything has drawn into it.
export const allBlack = (file) => run('convert', [file, '-format', '%[fx:maxima]', 'info:']).trim() === '0';

// A loopback port nobody listens on, for the program's inspector, held for
// this process by a claim file until `release()`: programs started by several
// test processes at once never get the same port. It is taken below the range
// the system hands out for outgoing connections and for servers that ask for
// any port, so that none of those takes it before the program binds it.
const PORT_CLAIMS = join(tmpdir(), 'parlevo-inspector-ports');

async function freePort() {
  mkdirSync(PORT_CLAIMS, { recursive: true });
  for (;;) {
    const port = 20000 + Math.floor(Math.random() * 12000);
    const claim = join(PORT_CLAIMS, String(port));
    try {
      closeSync(openSync(claim, 'wx'));
    } catch {
      continue;
    }
    const release = () => rmSync(claim, { force: true });
    const server = createServer();
    const free = await new Promise((resolve) => {
      server.once('error', () => resolve(false));
      server.listen(port, '127.0.0.1', () => resolve(true));
    });
    if (!free) {
      release();
      continue;
    }
    await new Promise((r) => server.close(r));
    return { port, release };
  }
}

// What the web view writes when another process holds the inspector's port;
// the pages listed there are then another program's.
const INSPECTOR_NOT_STARTED = 'Failed to start remote inspector';

// The program in the folders under `root` (created here): its own home, XDG
// folders and runtime folder, and a keyring of its own (with-keyring, whose
// own folders `env` puts back to the program's), as on a computer of its
// own. `env` adds to the environment.
const WITH_KEYRING = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'support', 'env', 'with-keyring');

export class Program {
  static async start(path, root, env = {}) {
    for (const d of ['home', 'config', 'data', 'cache', 'run']) mkdirSync(join(root, d), { recursive: true, mode: 0o700 });
    const folders = {
      HOME: join(root, 'home'),
      XDG_CONFIG_HOME: join(root, 'config'),
      XDG_DATA_HOME: join(root, 'data'),
      XDG_CACHE_HOME: join(root, 'cache'),
      XDG_RUNTIME_DIR: join(root, 'run'),
    };
    const argv = ['env', ...Object.entries(folders).map(([k, v]) => `${k}=${v}`), path];
    // A port taken by another program in the meantime: started again on another.
    for (let attempt = 1; ; attempt += 1) {
      const { port, release } = await freePort();
      const fullEnv = { ...process.env, WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}`, ...env };
      const program = new Program(spawn(WITH_KEYRING, argv, { env: fullEnv, stdio: ['ignore', 'pipe', 'pipe'] }), port, root);
      program.exited.then(release);
      try {
        program.main = await InspectedPage.open(port, 'index.html', 90000, () => program.output().includes(INSPECTOR_NOT_STARTED));
        program.overlay = await InspectedPage.open(port, 'overlay.html', 30000);
        if (program.output().includes(INSPECTOR_NOT_STARTED)) throw new Error(`the inspector's port ${port} was taken`);
      } catch (error) {
        await program.stop();
        if (program.output().includes(INSPECTOR_NOT_STARTED) && attempt < 3) continue;
        throw new Error(`${error.message}\nprogram: ${program.output().slice(-3000)}`);
      }
      return program;
    }
  }

  constructor(child, port, root) {
    this.child = child;
    this.port = port;
    this.root = root;
    this.log = '';
    const keep = (d) => {
      this.log += d;
      if (this.log.length > 400000) this.log = this.log.slice(-200000);
    };
    child.stdout.on('data', keep);
    child.stderr.on('data', keep);
    this.exited = new Promise((r) => child.once('exit', (code, signal) => r({ code, signal })));
  }

  running() {
    return this.child.exitCode === null && this.child.signalCode === null;
  }

  output() {
    return this.log;
  }

  // Ends the program: asked first, killed after 10 s.
  async stop() {
    this.main?.close();
    this.overlay?.close();
    if (!this.running()) return this.exited;
    this.child.kill('SIGTERM');
    const done = await Promise.race([this.exited, sleep(10000).then(() => null)]);
    if (done) return done;
    this.child.kill('SIGKILL');
    return this.exited;
  }
}

// One of the program's windows: its page (through the inspector) and its
// X window (found by title), driven with the pointer and the keyboard.
export class Window {
  constructor(page, title) {
    this.page = page;
    this.title = title;
  }

  async id(timeoutMs = 15000) {
    return waitUntil(`the window "${this.title}"`, () => windowsTitled(this.title)[0], timeoutMs);
  }

  async geometry() {
    return geometry(await this.id());
  }

  async activate() {
    xdotool('windowactivate', '--sync', await this.id());
  }

  // The centre of the first element matching `selector`, in screen
  // coordinates, once it is laid out, scrolled into view, still (the same
  // place a tenth of a second later: a page laying itself out moves it) and
  // not covered by another element at that point.
  async pointOf(selector, { timeoutMs = 15000 } = {}) {
    const at = await this.page.waitFor(`${selector} to be shown, still and uncovered`, async (s) => {
      const e = document.querySelector(s);
      if (!e) return null;
      e.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      const was = e.getBoundingClientRect();
      await new Promise((done) => setTimeout(done, 100));
      const r = e.getBoundingClientRect();
      if (!e.isConnected || r.left !== was.left || r.top !== was.top) return null;
      if (r.width < 1 || r.height < 1) return null;
      const x = r.left + r.width / 2;
      const y = r.top + r.height / 2;
      const top = document.elementFromPoint(x, y);
      if (!top || !(top === e || e.contains(top) || top.contains(e) && top.tagName === 'LABEL')) return null;
      return { x: Math.round(x), y: Math.round(y) };
    }, { args: [selector], timeoutMs });
    const g = await this.geometry();
    return { x: g.x + at.x, y: g.y + at.y };
  }

  // A pointer click on the element, as a person makes it; answers once the
  // page has taken the click, and fails when it reached another element
  // (the page moved under the pointer).
  async click(selector, options = {}) {
    const count = () => this.page.eval(() => {
      if (!window.__JOURNEY_CLICKS__) {
        const clicks = [];
        Object.defineProperty(window, '__JOURNEY_CLICKS__', { value: clicks });
        window.addEventListener('pointerdown', (e) => clicks.push(e.target), true);
      }
      return window.__JOURNEY_CLICKS__.length;
    });
    let before = await count();
    // The click the page took after `before`; null once the page has said
    // for `patienceMs` that it took none; a page slow to answer is waited for.
    const taken = async (patienceMs) => {
      const pressed = Date.now();
      const end = pressed + (options.timeoutMs ?? 30000);
      for (;;) {
        const answer = await this.page.evalWithin(3000, (s, n) => {
          const target = window.__JOURNEY_CLICKS__[n];
          if (!target) return { none: true };
          // An element the click replaced (a dialog drawn anew) is judged
          // by what the pointer reached, inside it or not.
          const e = document.querySelector(s);
          const inside = !!target.closest(s) || (!!e && (e === target || e.contains(target)));
          const around = !!e && target.contains(e);
          // A notice that slid over the element as the pointer came down
          // passes: the person clicks again once it is out of the way.
          const passing = !!target.closest('.toast');
          return { ok: inside || (around && target.tagName === 'LABEL'), beside: around || passing, got: target.outerHTML.slice(0, 160) };
        }, selector, before).catch(() => null);
        if (answer && !answer.none) return answer;
        if (answer && Date.now() - pressed > patienceMs) return null;
        if (Date.now() > end) throw new Error(`the page never took the click on ${selector}`);
        await sleep(150);
      }
    };
    const press = async () => {
      // The first click into a window that is not the active one only
      // focuses it; the person's window is brought forward first.
      const wid = await this.id();
      if (activeWindow() !== wid) xdotool('windowactivate', '--sync', wid);
      const { x, y } = await this.pointOf(selector, options);
      xdotool('mousemove', '--sync', x, y);
      await sleep(60);
      xdotool('click', options.button ?? 1);
    };
    await press();
    // Now and then the web view drops a click all the same; the person
    // clicks once more.
    let reached = await taken(4000);
    if (!reached) {
      console.log(`# the click on ${selector} was not taken: clicking again`);
      await press();
      reached = await taken(options.timeoutMs ?? 30000);
      if (!reached) throw new Error(`the page never took the click on ${selector}`);
    }
    // The element moved as the pointer came down (the page laid itself out
    // again) and the click fell beside it, on what holds it, or on a notice
    // passing over it: once more, where it is uncovered.
    if (!reached.ok && reached.beside) {
      console.log(`# the click on ${selector} fell beside it: clicking again`);
      before = await count();
      await press();
      reached = await taken(options.timeoutMs ?? 30000);
      if (!reached) throw new Error(`the page never took the click on ${selector}`);
    }
    if (!reached.ok) throw new Error(`the click meant for ${selector} reached ${reached.got}`);
  }

  // Clicks the field and types `text` into it, replacing what it held.
  async typeInto(selector, text) {
    await this.activate();
    await this.click(selector);
    await this.page.waitFor(`${selector} to have the focus`, (s) => document.activeElement === document.querySelector(s), { args: [selector] });
    xdotool('key', '--clearmodifiers', 'ctrl+a');
    xdotool('key', '--clearmodifiers', 'BackSpace');
    if (text) xdotool('type', '--clearmodifiers', '--delay', 15, '--', text);
    await this.page.waitFor(`${selector} to hold what was typed`, (s, t) => document.querySelector(s).value === t, { args: [selector, text] });
  }

  async key(...keys) {
    await this.activate();
    for (const k of keys) xdotool('key', '--clearmodifiers', k);
  }

  // Picks the option of a <select> whose value is `value`, as the keyboard
  // does: the field is focused and the option chosen through the page's own
  // change event (the web view draws a select's list as a menu of its own).
  async choose(selector, value) {
    await this.click(selector);
    await sleep(200);
    xdotool('key', 'Escape');
    await this.page.eval((s, v) => {
      const e = document.querySelector(s);
      if (![...e.options].some((o) => o.value === v)) throw new Error(`${s} has no option ${v}`);
      e.value = v;
      e.dispatchEvent(new Event('input', { bubbles: true }));
      e.dispatchEvent(new Event('change', { bubbles: true }));
    }, selector, value);
  }

  // Captures the window into `file`. A window that has not drawn its first
  // frame yet shows black: captured again a moment later, for up to 5 s.
  async capture(file) {
    for (let i = 0; ; i += 1) {
      capture(file, await this.geometry());
      if (i >= 20 || !allBlack(file)) return file;
      await sleep(250);
    }
  }
}

// The window of tests/platform/linux/shell/drag_source.py, whose label drags
// `file` as a file manager offers it. The hand drags it onto the middle of
// `target` in small steps and lets go once `hovering()` says the page sees
// the file over it (a drag the toolkit did not pick up is let go and made
// again); the source stays until `dropped()` says the page has the file.
const DRAG_SOURCE = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'platform', 'linux', 'shell', 'drag_source.py');

export async function dragFileOnto(file, target, { hovering, dropped }) {
  const source = spawn('/usr/bin/python3', [DRAG_SOURCE, pathToFileURL(file).href], { stdio: 'ignore' });
  try {
    const wid = await waitUntil('the drag source', () => windowsTitled('drag source')[0]);
    xdotool('windowmove', '--sync', wid, 1650, 40);
    for (let attempt = 1; ; attempt += 1) {
      const from = geometry(wid);
      const to = await target.geometry();
      const start = { x: from.x + Math.round(from.width / 2), y: from.y + Math.round(from.height / 2) };
      const end = { x: to.x + Math.round(to.width / 2), y: to.y + Math.round(to.height / 2) };
      xdotool('mousemove', '--sync', start.x, start.y);
      xdotool('mousedown', 1);
      for (let i = 1; i <= 20; i += 1) {
        xdotool('mousemove', start.x + Math.round(((end.x - start.x) * i) / 20), start.y + Math.round(((end.y - start.y) * i) / 20));
        await sleep(50);
      }
      const over = await waitUntil(`${file} dragged over the window`, hovering, 5000).catch((error) => {
        if (attempt >= 2) throw error;
        return false;
      });
      if (over) break;
      console.log(`# the drag of ${file} was not picked up: dragging again`);
      xdotool('mousemove', '--sync', start.x, start.y);
      xdotool('mouseup', 1);
    }
    xdotool('mouseup', 1);
    return await waitUntil(`${file} dropped`, dropped, 15000);
  } finally {
    source.kill();
  }
}
